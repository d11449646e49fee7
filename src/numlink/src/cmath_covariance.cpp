// Covariance-type matrices (COVARIANCES), pooled within-group covariances
// (POOLED_COV) and partial covariances (PARTIAL_COV).
#include <numlib/covariance.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const ArgRow kRows[] = {
    {126, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of observations"},
    {126, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {126, 2, ArgKind::Array, false, Elt::Real, kCount(3, 4), 0, -1, "data"},
    {126, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "correlation matrix"},
    {126, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "frequencies"},
    {126, 7, ArgKind::Array, true, Elt::Real, kCount(4, 4), 0, -1, "incidence matrix"},
    {126, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "means"},
    {126, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "missing value method"},
    {126, 10, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "rows missing"},
    {126, 11, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "corrected cross-products"},
    {126, 12, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "standard deviations and correlations"},
    {126, 13, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "covariance matrix"},
    {126, 14, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "weights"},
    {126, 15, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "observations used"},
    {126, 16, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of weights"},
    {126, 17, ArgKind::Array, false, Elt::Real, kCount(4, 4), 0, -1, "result"},
};

// POOLED_COV: data nr x x_col_dim; the variable columns (12) are required
// whenever the group layout (13) is given, as the library reads them.
const ArgRow kPooledRows[] = {
    {271, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of columns"},
    {271, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of rows"},
    {271, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {271, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {271, 2, ArgKind::Array, false, Elt::Real, kCount(4, 3), 0, -1, "data"},
    {271, 7, ArgKind::Array, true, Elt::I64, kCount(6), 0, -1, "group counts"},
    {271, 8, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "group sums of weights"},
    {271, 9, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of weights"},
    {271, 10, ArgKind::Array, true, Elt::Real, kCount(6, 5), 0, -1, "group means"},
    {271, 11, ArgKind::Array, true, Elt::Real, kCount(5, 5), 0, -1, "factor U"},
    {271, 13, ArgKind::Array, true, Elt::I64, {3, -1, -1, nullptr}, 0, -1, "group layout"},
    {271, 12, ArgKind::Array, false, Elt::I64, kCount(5), 0, 13, "variable columns"},
    {271, 14, ArgKind::Array, false, Elt::Real, kCount(5, 5), 0, -1, "result"},
};


// PARTIAL_COV: all variables n_independent + n_dependent; the covariance
// matrix their square, the outputs n_dependent squared (overflow refused).
int64_t partial_all(const Args &a) {
    int64_t n = 0;
    if (__builtin_add_overflow(a.slot[3].i, a.slot[4].i, &n))
        numlink_refuse(a, 3, "number of independent variables", "is too large");
    return n;
}

int64_t partial_square(const Args &a, int64_t n, int pos) {
    int64_t sq = 0;
    if (n > 0 && __builtin_mul_overflow(n, n, &sq)) numlink_refuse(a, pos, "size", "is too large");
    return sq;
}

int64_t partial_matrix(const Args &a) { return partial_square(a, partial_all(a), 2); }
int64_t partial_dependent(const Args &a) { return partial_square(a, a.slot[4].i, 4); }

constexpr ArgCount kPartialDep{0, -1, -1, partial_dependent};

const ArgRow kPartialRows[] = {
    {267, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of independent variables"},
    {267, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of dependent variables"},
    {267, 2, ArgKind::Array, false, Elt::Real, {0, -1, -1, partial_matrix}, 0, -1, "covariance matrix"},
    {267, 6, ArgKind::Array, true, Elt::I64, {0, -1, -1, partial_all}, 0, -1, "roles"},
    {267, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "partial correlations"},
    {267, 8, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "partial covariances"},
    {267, 9, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "degrees of freedom"},
    {267, 10, ArgKind::Array, false, Elt::Real, kPartialDep, 0, 9, "p-values"},
    {267, 11, ArgKind::Array, false, Elt::Real, kPartialDep, 0, -1, "result"},
};

}  // namespace

extern "C" void MATHSTAT_126(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("COVARIANCES")) return;
    Args a;
    numlink_args_begin(a, argv, "COVARIANCES", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 126);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[17].data);
    numlink_push_given(a, v, NUMLIB_COV_N_OBSERVATIONS, 15);
    numlink_push_given(a, v, NUMLIB_COV_SUM_WEIGHTS, 16);
    numlink_push_given(a, v, NUMLIB_COV_WEIGHTS, 14);
    numlink_push_given(a, v, NUMLIB_COV_FREQUENCIES, 6);
    numlink_push_flag(a, v, NUMLIB_COV_KIND_COVARIANCE, 13);
    numlink_push_flag(a, v, NUMLIB_COV_KIND_CSSCP, 11);
    numlink_push_flag(a, v, NUMLIB_COV_KIND_CORRELATION, 5);
    numlink_push_flag(a, v, NUMLIB_COV_KIND_STDEV_CORR, 12);
    numlink_push_given(a, v, NUMLIB_COV_INCIDENCE, 7);
    numlink_push_given(a, v, NUMLIB_COV_MEANS, 8);
    numlink_push_given_int(a, v, NUMLIB_COV_MISSING_METHOD, 9);
    numlink_push_given(a, v, NUMLIB_COV_ROWS_MISSING, 10);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_covariances) : NUMLINK_VFCN(imsls_f_covariances), v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_271(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("POOLED_COV")) return;
    Args a;
    numlink_args_begin(a, argv, "POOLED_COV", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kPooledRows, 271);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[6].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[14].data);
    v.push(int64_t{NUMLIB_COV_X_COL_DIM});
    v.push(a.slot[3].i);
    if (a.slot[13].given) {
        const int64_t *layout = static_cast<const int64_t *>(a.slot[13].data);
        v.push(int64_t{NUMLIB_COV_X_INDICES});
        v.push(layout[0]);
        v.push(a.slot[12].data);
        v.push(layout[1]);
        v.push(layout[2]);
    }
    numlink_push_given(a, v, NUMLIB_COV_GROUP_COUNTS, 7);
    numlink_push_given(a, v, NUMLIB_COV_GROUP_WEIGHTS, 8);
    numlink_push_given(a, v, NUMLIB_COV_GROUP_MEANS, 10);
    numlink_push_given(a, v, NUMLIB_COV_U, 11);
    numlink_push_given(a, v, NUMLIB_COV_SUM_WEIGHTS, 9);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_pooled_covariances) : NUMLINK_VFCN(imsls_f_pooled_covariances),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_267(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("PARTIAL_COV")) return;
    Args a;
    numlink_args_begin(a, argv, "PARTIAL_COV", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kPartialRows, 267);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[11].data);
    if (a.slot[9].given) {
        v.push(int64_t{NUMLIB_COV_TEST});
        v.push(*static_cast<const int64_t *>(a.slot[9].data));
        v.push(a.slot[9].data);
        v.push(a.slot[10].data);
    }
    numlink_push_flag(a, v, NUMLIB_COV_PARTIAL_CORR, 7);
    numlink_push_flag(a, v, NUMLIB_COV_PARTIAL_COV, 8);
    numlink_push_given(a, v, NUMLIB_COV_ROLES, 6);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_partial_covariances) : NUMLINK_VFCN(imsls_f_partial_covariances),
                        v.w);
    numlink_check_stat(a);
}
