// Inverse Laplace transform unit: LAPLACE_INV, the inverse transform of a
// language function F(s) of one complex argument. The unit's routine
// identifier holds the last routine set by its procedure.
#include <numlib/laplace.h>
#include <numlib/numlib.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// The callback pair: the library's s in, F(s) out.
extern "C" numlib_complex f_laplace_inv_fcn(numlib_complex s);
extern "C" numlib_d_complex d_laplace_inv_fcn(numlib_d_complex s);

namespace {

void *s_idUserRoutine = nullptr;

constexpr ArgCount kN4{1, 4, -1, nullptr};

const ArgRow kRows[] = {
    {223, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {223, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "sigma0"},
    {223, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {223, 5, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "t"},
    {223, 6, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "pseudo-accuracy"},
    {223, 7, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "sigma"},
    {223, 8, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "b"},
    {223, 9, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of coefficients"},
    {223, 10, ArgKind::Array, true, Elt::I64, kN4, 0, -1, "status"},
    {223, 11, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "error estimate"},
    {223, 12, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "truncation error"},
    {223, 13, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "conditioning error"},
    {223, 14, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "discretisation error"},
    {223, 15, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "sigma used"},
    {223, 16, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "b used"},
    {223, 17, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "coefficients used"},
    {223, 18, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "largest coefficient"},
    {223, 19, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "result"},
};

struct LaplaceCall {
    Args *a;
    int32_t *status;  // the library's indicators, once handed over
};

void laplace_call(void *p) {
    LaplaceCall &c = *static_cast<LaplaceCall *>(p);
    const Args &a = *c.a;
    const int64_t n = a.slot[4].i;
    auto addr = [&](int pos) { return a.slot[pos].data; };
    // Options in the order the library documents: 10260, 11124 to 11127,
    // then the by-product addresses 11128 to 11135 and the status pointer.
#define NUMLINK_LAPLACE_OPTIONS                                                                                  \
    int64_t{NUMLIB_OPT_RETURN_USER}, addr(19), int64_t{NUMLIB_OPT_PSEUDO_ACCURACY}, a.real[6].d,                  \
        int64_t{NUMLIB_OPT_SIGMA}, a.real[7].d, int64_t{NUMLIB_OPT_BVALUE}, a.real[8].d,                          \
        int64_t{NUMLIB_OPT_MAX_COEFFICIENTS}, a.slot[9].i, int64_t{NUMLIB_OPT_ERROR_EST}, addr(11),              \
        int64_t{NUMLIB_OPT_DISC_ERROR}, addr(14), int64_t{NUMLIB_OPT_TRUNC_ERROR}, addr(12),                       \
        int64_t{NUMLIB_OPT_COND_ERROR}, addr(13), int64_t{NUMLIB_OPT_SIGMA_USED}, addr(15),                        \
        int64_t{NUMLIB_OPT_BVALUE_USED}, addr(16), int64_t{NUMLIB_OPT_N_COEFFICIENTS}, addr(17),                   \
        int64_t{NUMLIB_OPT_LARGEST_COEF}, addr(18), int64_t{NUMLIB_OPT_STATUS_ARRAY}, &c.status, NUMLIB_END
    if (a.entry.dbl)
        imsl_d_inverse_laplace(d_laplace_inv_fcn, a.real[3].d, n, static_cast<const double *>(addr(5)),
                               NUMLINK_LAPLACE_OPTIONS);
    else
        imsl_f_inverse_laplace(f_laplace_inv_fcn, a.real[3].f, n, static_cast<const float *>(addr(5)),
                               NUMLINK_LAPLACE_OPTIONS);
#undef NUMLINK_LAPLACE_OPTIONS
}

// The status array goes back to the library on every way out. Only when
// set: the free is a library call of its own and drops the held error.
void release_status(void *p) {
    LaplaceCall &c = *static_cast<LaplaceCall *>(p);
    if (!c.status) return;
    imsl_free_allocated_memory(c.status);
    c.status = nullptr;
}

}  // namespace

extern "C" numlib_complex f_laplace_inv_fcn(numlib_complex s) {
    const CbArg arg = numlink_cb_complex_arg(s.re, s.im);
    double r[2];
    numlink_cb_complex(NUMLINK_ID_MAIN, false, 1, &arg, r);
    return numlib_complex{static_cast<float>(r[0]), static_cast<float>(r[1])};
}

extern "C" numlib_d_complex d_laplace_inv_fcn(numlib_d_complex s) {
    const CbArg arg = numlink_cb_complex_arg(s.re, s.im);
    double r[2];
    numlink_cb_complex(NUMLINK_ID_MAIN, true, 1, &arg, r);
    return numlib_d_complex{r[0], r[1]};
}

extern "C" void MATHSTAT_223(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("LAPLACE_INV")) return;
    Args a;
    numlink_args_begin(a, argv, "LAPLACE_INV", true);
    a.entry.dbl = numlink_double_unless_4(a.type_code);
    numlink_args_check(a, kRows, 223);
    numlink_set_identifier(a, 2, s_idUserRoutine);
    CallContext ctx;
    numlink_ctx_init(ctx);
    // A transform not finite on the contour is the library's MATH_NO_BOUNDS_RETURNED: nothing returned.
    ctx.library_judges = true;
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 2, "function name");
    LaplaceCall call{&a, nullptr};
    if (!numlink_cb_library_call(ctx, laplace_call, &call, release_status)) {
        release_status(&call);
        return;
    }
    // A check that throws never returns here: free first. (The library hands
    // the array over only from a completed call, which holds no fatal or
    // terminal error, so this free never hides one.)
    const int t = imsl_n1rty(1);
    if (t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE) release_status(&call);
    numlink_check_math(a);
    if (call.status && a.slot[10].given) {
        int64_t *out = static_cast<int64_t *>(a.slot[10].data);
        for (int64_t i = 0; i < a.slot[4].i; ++i)
            if (call.status[i] >= 0 && call.status[i] <= 4) out[i] = call.status[i] + 1;
    }
    release_status(&call);
}
