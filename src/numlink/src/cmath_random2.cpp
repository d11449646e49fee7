// Random numbers, part two: binomial quantities (BINOMIALCOEF, MATHSTAT_250;
// BINOMIALPDF, MATHSTAT_310), order statistics (RANDOM_ORDER, 300) and the
// generator's tables (RANDOM_TABLE, 301), two-way tables (RAND_TABLE_2WAY,
// 302) and orthogonal or correlation matrices (RAND_ORTH_MAT, 306).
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
    // RANDOM_TABLE: the four switches; position 2 is checked by the switches set.
    {301, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "set GFSR table"},
    {301, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "get GFSR table"},
    {301, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "set shuffled table"},
    {301, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "get shuffled table"},
    {30101, 2, ArgKind::Array, false, Elt::I64, {1565, -1, -1, nullptr}, 0, -1, "GFSR table"},
    {30102, 2, ArgKind::Array, false, Elt::Real, {128, -1, -1, nullptr}, 0, -1, "shuffled table"},
    // RAND_TABLE_2WAY: one entry for every type code.
    {302, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "rows"},
    {302, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "columns"},
    {302, 4, ArgKind::Array, false, Elt::I64, {1, 2, -1, nullptr}, 0, -1, "row totals"},
    {302, 5, ArgKind::Array, false, Elt::I64, {1, 3, -1, nullptr}, 0, -1, "column totals"},
    {302, 6, ArgKind::Array, false, Elt::I64, {1, 2, 3, nullptr}, 0, -1, "table"},
    // RAND_ORTH_MAT
    {306, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "order"},
    {306, 3, ArgKind::Array, true, Elt::Real, {1, 2, -1, nullptr}, 0, -1, "eigenvalues"},
    {306, 4, ArgKind::Array, true, Elt::Real, {1, 2, 2, nullptr}, 0, -1, "orthogonal matrix"},
    {306, 5, ArgKind::Array, false, Elt::Real, {1, 2, 2, nullptr}, 0, -1, "matrix"},
};

void check_stat(const Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
}

// A fatal or terminal error held by the last statistical call.
bool stat_failed() {
    const int t = imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

// Runs the check at once after a step that failed (status written, key
// popped, thrown).
void check_step(const Args &a) {
    if (stat_failed()) check_stat(a);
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

extern "C" void MATHSTAT_301(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANDOM_TABLE")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOM_TABLE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 301);
    const bool set_gfsr = a.slot[3].i != 0, get_gfsr = a.slot[4].i != 0;
    const bool set_shuffled = a.slot[5].i != 0, get_shuffled = a.slot[6].i != 0;
    // One table type per call: a GFSR and a shuffled switch together fail
    // one of the two checks.
    if (set_gfsr || get_gfsr) numlink_args_check(a, kRows, 30101);
    if (set_shuffled || get_shuffled) numlink_args_check(a, kRows, 30102);
    void *table = a.slot[2].data;
    if (set_gfsr) {
        imsls_random_GFSR_table_set(static_cast<const int64_t *>(table));
        check_step(a);
    }
    if (set_shuffled) {
        if (a.entry.dbl)
            imsls_d_random_table_set(static_cast<const double *>(table));
        else
            imsls_f_random_table_set(static_cast<const float *>(table));
        check_step(a);
    }
    CallVector v;
    v.clear();
    v.push(static_cast<const void *>(nullptr));
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(table);
    v.end();
    if (get_gfsr) {
        cmast_call_void_fcn(NUMLINK_V(imsls_random_GFSR_table_get), v.w);
        check_step(a);
    }
    if (get_shuffled) {
        cmast_call_void_fcn(a.entry.dbl ? NUMLINK_V(imsls_d_random_table_get) : NUMLINK_V(imsls_f_random_table_get),
                            v.w);
        check_step(a);
    }
    check_stat(a);
}

extern "C" void MATHSTAT_302(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_TABLE_2WAY")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_TABLE_2WAY", true);
    numlink_args_check(a, kRows, 302);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].data);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[6].data);
    v.end();
    cmast_call_void_fcn(NUMLINK_V(imsls_random_table_twoway), v.w);
    check_stat(a);
}

extern "C" void MATHSTAT_306(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_ORTH_MAT")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_ORTH_MAT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 306);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[5].data);
    if (a.slot[3].given) {
        v.push(int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES});
        v.push(a.slot[3].data);
    }
    if (a.slot[4].given) {
        v.push(int64_t{NUMLIB_OPT_RANDOM_A_MATRIX});
        v.push(a.slot[4].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_V(imsls_d_random_orthogonal_matrix)
                                    : NUMLINK_V(imsls_f_random_orthogonal_matrix),
                        v.w);
    check_stat(a);
}
