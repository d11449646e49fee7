// Random numbers, part two: binomial quantities (BINOMIALCOEF, MATHSTAT_250;
// BINOMIALPDF, MATHSTAT_310) and order statistics (RANDOM_ORDER, 300).
#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kNone{0, -1, -1, nullptr};
// i2 - i1 + 1 order statistics (0 when negative, saturated on overflow).
int64_t count_order(const Args &a) {
    const int64_t i1 = a.slot[2].i, i2 = a.slot[3].i;
    int64_t d = 0;
    if (__builtin_sub_overflow(i2, i1, &d) || d == INT64_MAX) return INT64_MAX;
    return d < 0 ? 0 : d + 1;
}

using GenericFcn = void (*)();
cmast_vfcn as_vfcn(GenericFcn f) { return reinterpret_cast<cmast_vfcn>(f); }
#define NUMLINK_V(f) as_vfcn(reinterpret_cast<GenericFcn>(f))

constexpr uint32_t kFloatOrDouble = NUMLINK_CODE(4) | NUMLINK_CODE(5);

const ArgRow kRows[] = {
    // BINOMIALCOEF
    {250, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {250, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "m"},
    {250, 4, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "coefficient"},
    // BINOMIALPDF: only codes 4 and 5 call an entry.
    {310, 2, ArgKind::Int, false, Elt::I64, kNone, kFloatOrDouble, -1, "k"},
    {310, 3, ArgKind::Int, false, Elt::I64, kNone, kFloatOrDouble, -1, "n"},
    {310, 4, ArgKind::Real, false, Elt::Real, kNone, kFloatOrDouble, -1, "p"},
    {310, 5, ArgKind::Store, false, Elt::Real, kNone, kFloatOrDouble, -1, "probability"},
    // RANDOM_ORDER
    {300, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "first order statistic"},
    {300, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "last order statistic"},
    {300, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "sample size"},
    {300, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "normal switch"},
    {300, 6, ArgKind::Array, false, Elt::Real, {0, -1, -1, count_order}, 0, -1, "order statistics"},
};

void check_stat(const Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
}

}  // namespace

extern "C" void MATHSTAT_250(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("BINOMIALCOEF")) return;
    Args a;
    numlink_args_begin(a, argv, "BINOMIALCOEF", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 250);
    const int64_t n = a.slot[2].i, m = a.slot[3].i;
    numlink_store_real(a, 4,
                       a.entry.dbl ? imsls_d_binomial_coefficient(n, m) : imsls_f_binomial_coefficient(n, m));
    check_stat(a);
}

extern "C" void MATHSTAT_310(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("BINOMIALPDF")) return;
    Args a;
    numlink_args_begin(a, argv, "BINOMIALPDF", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 310);
    const int64_t k = a.slot[2].i, n = a.slot[3].i;
    if (a.type_code == ZOL_TYP_FLOAT)
        numlink_store_real(a, 5, imsls_f_binomial_pdf(k, n, a.real[4].f));
    else if (a.type_code == ZOL_TYP_DOUBLE)
        numlink_store_real(a, 5, imsls_d_binomial_pdf(k, n, a.real[4].d));
    check_stat(a);
}

extern "C" void MATHSTAT_300(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANDOM_ORDER")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOM_ORDER", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 300);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[6].data);
    v.end();
    const bool normal = a.slot[5].i != 0;
    cmast_call_void_fcn(a.entry.dbl ? (normal ? NUMLINK_V(imsls_d_random_order_normal)
                                              : NUMLINK_V(imsls_d_random_order_uniform))
                                    : (normal ? NUMLINK_V(imsls_f_random_order_normal)
                                              : NUMLINK_V(imsls_f_random_order_uniform)),
                        v.w);
    check_stat(a);
}
