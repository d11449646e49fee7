// The one-sample Kolmogorov-Smirnov test against a distribution function
// written in the language (KOLMOGOROV1). Double for type code 5, float for
// every other code; the routine gets a scalar of the entry's precision.
#include <cstdint>

#include <numlib/timeseries.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
float f_kolmogorov1_fcn(float x);
double d_kolmogorov1_fcn(double x);
}

namespace {

// The distribution function last named in a KOLMOGOROV1 call.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;  // unused: one routine

constexpr ArgCount kFixed(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kRows[] = {
    {269, 2, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {269, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {269, 3, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "sample"},
    {269, 5, ArgKind::Array, true, Elt::Real, kFixed(3), 0, -1, "differences"},
    {269, 6, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "missing observations"},
    {269, 7, ArgKind::Array, false, Elt::Real, kFixed(3), 0, -1, "results"},
};

// Words 3 to 43 of the call vector: the option list and the zeros after it.
#define K1_WORDS(w) NUMLINK_W10(w, 3), NUMLINK_W10(w, 13), NUMLINK_W10(w, 23), NUMLINK_W10(w, 33), (w)[43]

struct Ks1Call {
    const CallVector *v;
    bool dbl;
};

void ks1_call(void *p) {
    const Ks1Call &c = *static_cast<const Ks1Call *>(p);
    const int64_t *w = c.v->w;
    if (c.dbl)
        imsls_d_kolmogorov_one(d_kolmogorov1_fcn, w[1], reinterpret_cast<double *>(w[2]), K1_WORDS(w));
    else
        imsls_f_kolmogorov_one(f_kolmogorov1_fcn, w[1], reinterpret_cast<float *>(w[2]), K1_WORDS(w));
}

}  // namespace

extern "C" float f_kolmogorov1_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg, true));
}
extern "C" double d_kolmogorov1_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg, true);
}

extern "C" void MATHSTAT_269(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("KOLMOGOROV1")) return;
    Args a;
    numlink_args_begin(a, argv, "KOLMOGOROV1", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 269);
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, -1, "function name");
    int64_t missing = 0;
    CallVector v;
    v.clear();
    v.push(int64_t{0});  // word 0: the routine, passed by the call itself
    v.push(a.slot[4].i);
    v.push(a.slot[3].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[7].data);
    numlink_push_given(a, v, NUMLIB_GOF_DIFFERENCES, 5);
    if (a.slot[6].given) {
        v.push(int64_t{NUMLIB_GOF_N_MISSING});
        v.push(&missing);
    }
    v.end();
    Ks1Call call{&v, a.entry.dbl};
    if (!numlink_cb_library_call(ctx, ks1_call, &call, nullptr)) return;
    numlink_check_stat(a);
    numlink_store_int(a, 6, missing);
}
