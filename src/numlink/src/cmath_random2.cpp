// Random numbers, part two: binomial quantities (BINOMIALCOEF, MATHSTAT_250;
// BINOMIALPDF, MATHSTAT_310), order statistics (RANDOM_ORDER, 300) and the
// generator's tables (RANDOM_TABLE, 301), two-way tables (RAND_TABLE_2WAY,
// 302), orthogonal or correlation matrices (RAND_ORTH_MAT, 306), and
// distributions from tables (CONT_TABLE 307, RAND_GEN_CONT 308, DISCR_TABLE
// 309, RAND_GEN_DISCR 311), and Poisson processes (MATHSTAT_303, under the key
// RAND_TABLE_2WAY), samples of rows (RANDOM_SAMPLE, 305) and ARMA series
// (RANDOM_ARMA, 268), vectors from data (RAND_FROM_DATA, 304). The unit's routine identifier holds the last
// function named by 307, 309 or 303.
#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
float f_cont_table_fcn(float x);
double d_cont_table_fcn(double x);
float f_discr_table_fcn(int64_t ix);
double d_discr_table_fcn(int64_t ix);
float f_random_npp_fcn(float t);
double d_random_npp_fcn(double t);
}

namespace {

void *s_idUserRoutine = nullptr;

// i2 - i1 + 1 order statistics (0 when negative, saturated on overflow).
int64_t count_order(const Args &a) {
    const int64_t i1 = a.slot[2].i, i2 = a.slot[3].i;
    int64_t d = 0;
    if (__builtin_sub_overflow(i2, i1, &d) || d == INT64_MAX) return INT64_MAX;
    return d < 0 ? 0 : d + 1;
}

// The largest lag of a lag array at `pos` (given and checked), else k.
int64_t top_lag(const Args &a, int pos, int64_t k) {
    if (!a.slot[pos].given) return k;
    const int64_t *l = static_cast<const int64_t *>(a.slot[pos].data);
    int64_t top = 0;
    for (int64_t i = 0; i < k; ++i) top = std::max(top, l[i]);
    return top;
}
// n + L innovations (L = q or the largest moving-average lag); P start values.
// (a lag may be any 64-bit value, n as low as -2^63: negatives count as 0)
int64_t count_noise(const Args &a) {
    return numlink_count_add(numlink_count_pos(a.slot[2].i), numlink_count_pos(top_lag(a, 12, a.slot[5].i)));
}
int64_t count_start(const Args &a) { return top_lag(a, 11, a.slot[3].i); }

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
    // CONT_TABLE
    {307, 2, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {307, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "option"},
    {307, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ndata"},
    {307, 5, ArgKind::Array, false, Elt::Real, {5, 4, -1, nullptr}, 0, -1, "table"},
    // RAND_GEN_CONT
    {308, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {308, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ndata"},
    {308, 4, ArgKind::Array, false, Elt::Real, {5, 3, -1, nullptr}, 0, -1, "table"},
    {308, 5, ArgKind::Array, false, Elt::Real, {1, 2, -1, nullptr}, 0, -1, "deviates"},
    // DISCR_TABLE: position 8 is checked only with position 7 (else replaced).
    {309, 2, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {309, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {309, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nndx"},
    {309, 5, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "imin"},
    {309, 6, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "nmass"},
    {309, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "table given"},
    {309, 9, ArgKind::Size, false, Elt::I64, kNone, 0, 7, "table length"},
    {309, 8, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "table"},  // the output without 7
    {309, 8, ArgKind::Array, false, Elt::Real, {1, 9, -1, nullptr}, 0, 7, "table"},
    // RAND_GEN_DISCR
    {311, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {311, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "imin"},
    {311, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nmass"},
    {311, 5, ArgKind::Array, false, Elt::Real, {1, 4, -1, nullptr}, 0, -1, "probabilities or table"},
    {311, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "table given"},
    {311, 7, ArgKind::Array, false, Elt::I64, {1, 2, -1, nullptr}, 0, -1, "deviates"},
    // MATHSTAT_303 (key RAND_TABLE_2WAY)
    {303, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "start time"},
    {303, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "end time"},
    {303, 4, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "intensity function name"},
    {303, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower bound"},
    {303, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper bound"},
    {303, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "largest number of events"},
    {303, 8, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "number of events"},
    {303, 9, ArgKind::Array, false, Elt::Real, {1, 7, -1, nullptr}, 0, -1, "times between events"},
    // RANDOM_SAMPLE: the run state with 6 or 7; the result (11) only
    // without 7, checked under 30501.
    {305, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "rows"},
    {305, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "variables"},
    {305, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "sample size"},
    {305, 2, ArgKind::Array, false, Elt::Real, {1, 3, 4, nullptr}, 0, -1, "population"},
    {305, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "first call"},
    {305, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "additional call"},
    {305, 8, ArgKind::Array, false, Elt::I64, {1, 5, -1, nullptr}, 0, 6, "row numbers"},
    {305, 9, ArgKind::Array, false, Elt::I64, kOne, 0, 6, "rows seen"},
    {305, 8, ArgKind::Array, false, Elt::I64, {1, 5, -1, nullptr}, 0, 7, "row numbers"},
    {305, 9, ArgKind::Array, false, Elt::I64, kOne, 0, 7, "rows seen"},
    {305, 10, ArgKind::Array, false, Elt::Real, {1, 5, 4, nullptr}, 0, 7, "sample so far"},
    {30501, 11, ArgKind::Array, false, Elt::Real, {1, 5, 4, nullptr}, 0, -1, "sample"},
    // RANDOM_ARMA: counts and lags first; the lag values are checked before
    // positions 9, 10 and 14 are sized from them (26801).
    {268, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {268, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "p"},
    {268, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "q"},
    {268, 4, ArgKind::Array, false, Elt::Real, {1, 3, -1, nullptr}, 0, -1, "autoregressive coefficients"},
    {268, 6, ArgKind::Array, false, Elt::Real, {1, 5, -1, nullptr}, 0, -1, "moving-average coefficients"},
    {268, 11, ArgKind::Array, true, Elt::I64, {1, 3, -1, nullptr}, 0, -1, "autoregressive lags"},
    {268, 12, ArgKind::Array, true, Elt::I64, {1, 5, -1, nullptr}, 0, -1, "moving-average lags"},
    {26801, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "constant"},
    {26801, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "variance"},
    {26801, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, count_noise}, 0, -1, "innovations"},
    {26801, 10, ArgKind::Array, true, Elt::Real, {0, -1, -1, count_start}, 0, -1, "start values"},
    {26801, 13, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "accept-reject"},
    {26801, 14, ArgKind::Array, true, Elt::Real, {0, -1, -1, count_noise}, 0, -1, "innovations drawn"},
    {26801, 15, ArgKind::Array, false, Elt::Real, {1, 2, -1, nullptr}, 0, -1, "series"},
    // RAND_FROM_DATA
    {304, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {304, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "neighbours"},
    {304, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "observations"},
    {304, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "vector length"},
    {304, 6, ArgKind::Array, false, Elt::Real, {1, 4, 5, nullptr}, 0, -1, "sample"},
    {304, 7, ArgKind::Array, false, Elt::Real, {1, 2, 5, nullptr}, 0, -1, "vectors"},
};

// A fatal or terminal error held by the last statistical call.
bool stat_failed() {
    const int t = imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

// Runs the check at once after a step that failed (status written, key
// popped, thrown).
void check_step(const Args &a) {
    if (stat_failed()) numlink_check_stat(a);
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
    numlink_check_stat(a);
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
    numlink_check_stat(a);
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
    cmast_call_void_fcn(a.entry.dbl ? (normal ? NUMLINK_VFCN(imsls_d_random_order_normal)
                                              : NUMLINK_VFCN(imsls_d_random_order_uniform))
                                    : (normal ? NUMLINK_VFCN(imsls_f_random_order_normal)
                                              : NUMLINK_VFCN(imsls_f_random_order_uniform)),
                        v.w);
    numlink_check_stat(a);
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
        cmast_call_void_fcn(NUMLINK_VFCN(imsls_random_GFSR_table_get), v.w);
        check_step(a);
    }
    if (get_shuffled) {
        cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_table_get)
                                        : NUMLINK_VFCN(imsls_f_random_table_get),
                            v.w);
        check_step(a);
    }
    numlink_check_stat(a);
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
    cmast_call_void_fcn(NUMLINK_VFCN(imsls_random_table_twoway), v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_306(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_ORTH_MAT")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_ORTH_MAT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 306);
    numlink_require_finite_rows(a, kRows, 306, {3, 4});
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[5].data);
    numlink_push_given(a, v, NUMLIB_OPT_RANDOM_EIGENVALUES, 3);
    numlink_push_given(a, v, NUMLIB_OPT_RANDOM_A_MATRIX, 4);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_orthogonal_matrix)
                                    : NUMLINK_VFCN(imsls_f_random_orthogonal_matrix),
                        v.w);
    numlink_check_stat(a);
}

// ---- distributions from tables ----

extern "C" float f_cont_table_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg, true));
}
extern "C" double d_cont_table_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg, true);
}
extern "C" float f_discr_table_fcn(int64_t ix) {
    const CbArg arg = numlink_cb_index_arg(ix);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg, true));
}
extern "C" double d_discr_table_fcn(int64_t ix) {
    const CbArg arg = numlink_cb_index_arg(ix);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg, true);
}

namespace {

// The name at `pos` always sets the unit's identifier (an empty name too);
// the context calls it. A call that will run the function is refused when
// the name gives no routine.
void routine_context(const Args &a, int pos, bool calls, CallContext &ctx) {
    numlink_set_identifier(a, pos, s_idUserRoutine);
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    if (calls) numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, pos, "function name");
}

void cont_setup_call(void *p) {
    const Args &a = *static_cast<const Args *>(p);
    if (a.entry.dbl)
        imsls_d_continuous_table_setup(d_cont_table_fcn, a.slot[3].i, a.slot[4].i, static_cast<double *>(a.slot[5].data),
                                       NUMLIB_END);
    else
        imsls_f_continuous_table_setup(f_cont_table_fcn, a.slot[3].i, a.slot[4].i, static_cast<float *>(a.slot[5].data),
                                       NUMLIB_END);
}

struct DiscrCall {
    const Args *a;
    void *table;  // the entry's result
};

void discr_setup_call(void *p) {
    DiscrCall &c = *static_cast<DiscrCall *>(p);
    const Args &a = *c.a;
    int64_t *imin = static_cast<int64_t *>(a.slot[5].data), *nmass = static_cast<int64_t *>(a.slot[6].data);
    const int64_t nndx = a.slot[4].i;
    if (a.slot[7].given) {
        const int64_t given = NUMLIB_OPT_TABLE_GIVEN, ret = NUMLIB_OPT_RANDOM_RETURN_USER;
        c.table = a.entry.dbl ? static_cast<void *>(imsls_d_discrete_table_setup(
                                    d_discr_table_fcn, a.real[3].d, nndx, imin, nmass, given, ret, a.slot[8].data,
                                    a.slot[9].i, NUMLIB_END))
                              : static_cast<void *>(imsls_f_discrete_table_setup(
                                    f_discr_table_fcn, a.real[3].f, nndx, imin, nmass, given, ret, a.slot[8].data,
                                    a.slot[9].i, NUMLIB_END));
    } else {
        c.table = a.entry.dbl ? static_cast<void *>(imsls_d_discrete_table_setup(d_discr_table_fcn, a.real[3].d, nndx,
                                                                                 imin, nmass, NUMLIB_END))
                              : static_cast<void *>(imsls_f_discrete_table_setup(f_discr_table_fcn, a.real[3].f, nndx,
                                                                                 imin, nmass, NUMLIB_END));
    }
}

// The library's own table, when a call does not go on (a given table is
// the caller's).
void discr_release(void *p) {
    DiscrCall &c = *static_cast<DiscrCall *>(p);
    if (c.table && !c.a->slot[7].given) imsl_free_allocated_memory(c.table);
    c.table = nullptr;
}

// Elements of the array at position `pos` (checked already).
int64_t element_count(const Args &a, int pos) {
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(a.slot[pos].var, &n, &data, 0);
    return n;
}

}  // namespace

extern "C" void MATHSTAT_307(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CONT_TABLE")) return;
    Args a;
    numlink_args_begin(a, argv, "CONT_TABLE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 307);
    CallContext ctx;
    routine_context(a, 2, a.slot[3].i == 0, ctx);
    if (!numlink_cb_library_call(ctx, cont_setup_call, &a, nullptr)) return;
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_308(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_GEN_CONT")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_GEN_CONT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 308);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[5].data);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_general_continuous)
                                    : NUMLINK_VFCN(imsls_f_random_general_continuous),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_309(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("DISCR_TABLE")) return;
    Args a;
    numlink_args_begin(a, argv, "DISCR_TABLE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 309);
    CallContext ctx;
    routine_context(a, 2, !a.slot[7].given, ctx);
    DiscrCall call{&a, nullptr};
    // A jump out of the function ends the entry, which frees its partial
    // table; a call refused after the entry returned frees the table.
    if (!numlink_cb_library_call(ctx, discr_setup_call, &call, discr_release)) return;
    const bool own = !a.slot[7].given && call.table;
    if (own && stat_failed()) {
        imsl_free_allocated_memory(call.table);
        call.table = nullptr;
    }
    if (stat_failed()) numlink_check_stat(a);
    if (own) {
        const int64_t count = a.slot[4].i + *static_cast<int64_t *>(a.slot[6].data);
        const int type = a.entry.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
        ZOL_VPTR tmp = nullptr;
        char *dst = ZOL_MakeTempVector(type, count, 0, &tmp);
        std::memcpy(dst, call.table, static_cast<size_t>(count) * (a.entry.dbl ? sizeof(double) : sizeof(float)));
        imsl_free_allocated_memory(call.table);
        ZOL_VarCopy(tmp, argv[8]);
    }
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_311(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_GEN_DISCR")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_GEN_DISCR", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 311);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[7].data);
    if (a.slot[6].given) v.push(int64_t{NUMLIB_OPT_RANDOM_TABLE});
    // The array's length, so the entry can check a table against it.
    v.push(int64_t{NUMLIB_OPT_TABLE_LENGTH});
    v.push(std::min<int64_t>(element_count(a, 5), INT32_MAX));
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_general_discrete)
                                    : NUMLINK_VFCN(imsls_f_random_general_discrete),
                        v.w);
    numlink_check_stat(a);
}

// ---- Poisson processes ----

extern "C" float f_random_npp_fcn(float t) {
    const CbArg arg = numlink_cb_real_arg(t);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg, true));
}
extern "C" double d_random_npp_fcn(double t) {
    const CbArg arg = numlink_cb_real_arg(t);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg, true);
}

namespace {

void npp_call(void *p) {
    const Args &a = *static_cast<const Args *>(p);
    int64_t *ne = static_cast<int64_t *>(a.slot[8].data);
    const int64_t ret = NUMLIB_OPT_RANDOM_RETURN_USER;
    if (a.entry.dbl)
        imsls_d_random_npp(d_random_npp_fcn, a.real[2].d, a.real[3].d, a.real[5].d, a.real[6].d, a.slot[7].i, ne, ret,
                           a.slot[9].data, NUMLIB_END);
    else
        imsls_f_random_npp(f_random_npp_fcn, a.real[2].f, a.real[3].f, a.real[5].f, a.real[6].f, a.slot[7].i, ne, ret,
                           a.slot[9].data, NUMLIB_END);
}

}  // namespace

extern "C" void MATHSTAT_303(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_TABLE_2WAY")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_TABLE_2WAY", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 303);
    CallContext ctx;
    routine_context(a, 4, true, ctx);
    if (!numlink_cb_library_call(ctx, npp_call, &a, nullptr)) return;
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_305(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANDOM_SAMPLE")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOM_SAMPLE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 305);
    const bool further = a.slot[7].given;
    if (!further) numlink_args_check(a, kRows, 30501);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[5].i);
    if (!further) {
        v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
        v.push(a.slot[11].data);
    }
    if (a.slot[6].given) {
        v.push(int64_t{NUMLIB_OPT_FIRST_CALL});
        v.push(a.slot[8].data);
        v.push(a.slot[9].data);
    }
    if (further) {
        v.push(int64_t{NUMLIB_OPT_ADDITIONAL_CALL});
        v.push(a.slot[8].data);
        v.push(a.slot[9].data);
        v.push(a.slot[10].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_sample)
                                    : NUMLINK_VFCN(imsls_f_random_sample),
                        v.w);
    numlink_check_stat(a);
}

// ---- ARMA series ----

namespace {

void check_lags(const Args &a, int pos, int count_pos, const char *what) {
    if (!a.slot[pos].given) return;
    const int64_t *l = static_cast<const int64_t *>(a.slot[pos].data);
    for (int64_t i = 0; i < a.slot[count_pos].i; ++i)
        if (l[i] < 1 || l[i] > INT32_MAX)
            numlink_refuse(a, pos, what, "must hold lags in 1 to 2147483647; element %lld is %lld",
                           static_cast<long long>(i), static_cast<long long>(l[i]));
}

void push_real(const Args &a, CallVector &v, int64_t code, int pos) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
}

}  // namespace

extern "C" void MATHSTAT_268(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANDOM_ARMA")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOM_ARMA", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 268);
    check_lags(a, 11, 3, "autoregressive lags");
    check_lags(a, 12, 5, "moving-average lags");
    numlink_args_check(a, kRows, 26801);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].data);
    v.push(a.slot[5].i);
    v.push(a.slot[6].data);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[15].data);
    if (a.slot[13].given) v.push(int64_t{NUMLIB_OPT_ACCEPT_REJECT});
    push_real(a, v, NUMLIB_OPT_ARMA_CONSTANT, 7);
    push_real(a, v, NUMLIB_OPT_ARMA_VAR, 8);
    push_real(a, v, NUMLIB_OPT_ARMA_INPUT_NOISE, 9);
    push_real(a, v, NUMLIB_OPT_ARMA_OUTPUT_NOISE, 14);
    push_real(a, v, NUMLIB_OPT_ARMA_AR_LAGS, 11);
    push_real(a, v, NUMLIB_OPT_ARMA_MA_LAGS, 12);
    push_real(a, v, NUMLIB_OPT_ARMA_START, 10);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_arma) : NUMLINK_VFCN(imsls_f_random_arma),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_304(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RAND_FROM_DATA")) return;
    Args a;
    numlink_args_begin(a, argv, "RAND_FROM_DATA", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 304);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[5].i);
    v.push(a.slot[4].i);
    v.push(a.slot[6].data);
    v.push(a.slot[3].i);
    v.push(int64_t{NUMLIB_OPT_RANDOM_RETURN_USER});
    v.push(a.slot[7].data);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_random_mvar_from_data)
                                    : NUMLINK_VFCN(imsls_f_random_mvar_from_data),
                        v.w);
    numlink_check_stat(a);
}
