// Robust within-group covariances (ROBUST_COV): the entry called directly
// with the percentage and the tolerance as doubles, then the words of a
// zero-filled local option vector.
#include <numlib/robust_covariance.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// Data nr (5) x x_col_dim (3); nv is position 4, ng position 6. The
// variable columns (8) are required with the layout (9) and the start
// covariances (17) with the start means (16), as the library reads both.
const ArgRow kRows[] = {
    {280, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of columns"},
    {280, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {280, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of rows"},
    {280, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {280, 2, ArgKind::Array, false, Elt::Real, kCount(5, 3), 0, -1, "data"},
    {280, 7, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "maximum number of iterations"},
    {280, 9, ArgKind::Array, true, Elt::I64, {3, -1, -1, nullptr}, 0, -1, "group layout"},
    {280, 8, ArgKind::Array, false, Elt::I64, kCount(4), 0, 9, "variable columns"},
    {280, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "weights without the divisor"},
    {280, 12, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "classical start"},
    {280, 13, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "median start"},
    {280, 14, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "percentage"},
    {280, 15, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {280, 16, ArgKind::Array, true, Elt::Real, kCount(6, 4), 0, -1, "start means"},
    {280, 17, ArgKind::Array, false, Elt::Real, kCount(4, 4), 0, 16, "start covariances"},
    {280, 18, ArgKind::Array, true, Elt::Real, {3, -1, -1, nullptr}, 0, -1, "weight constants"},
    {280, 19, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "last change"},
    {280, 20, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "group sums of weights"},
    {280, 21, ArgKind::Array, true, Elt::Real, kCount(6, 4), 0, -1, "group means"},
    {280, 22, ArgKind::Array, true, Elt::Real, kCount(4, 4), 0, -1, "factor U"},
    {280, 23, ArgKind::Array, true, Elt::I64, kCount(6), 0, -1, "group counts"},
    {280, 24, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of weights"},
    {280, 25, ArgKind::Array, false, Elt::Real, kCount(4, 4), 0, -1, "result"},
};

}  // namespace

// The first 36 words of a local option vector, as arguments.
#define NUMLINK_OPT36(w) (w)[0], (w)[1], (w)[2], (w)[3], (w)[4], (w)[5], NUMLINK_W10(w, 6), NUMLINK_W10(w, 16), NUMLINK_W10(w, 26)

extern "C" void MATHSTAT_280(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ROBUST_COV")) return;
    Args a;
    numlink_args_begin(a, argv, "ROBUST_COV", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 280);
    CallVector v;
    v.clear();
    if (a.slot[9].given) {
        const int64_t *layout = static_cast<const int64_t *>(a.slot[9].data);
        v.push(int64_t{NUMLIB_COV_X_INDICES});
        v.push(layout[0]);
        v.push(a.slot[8].data);
        v.push(layout[1]);
        v.push(layout[2]);
    }
    if (a.slot[18].given) {
        // Three consecutive elements at the working type's stride.
        char *c = static_cast<char *>(a.slot[18].data);
        const std::size_t step = a.entry.dbl ? sizeof(double) : sizeof(float);
        v.push(int64_t{NUMLIB_RBCOV_CONSTANTS});
        for (std::size_t k = 0; k < 3; ++k) v.push(c + k * step);
    }
    if (a.slot[12].given) v.push(int64_t{NUMLIB_RBCOV_START_CLASSICAL});
    if (a.slot[13].given) v.push(int64_t{NUMLIB_RBCOV_START_MEDIANS});
    if (a.slot[10].given) {
        v.push(int64_t{NUMLIB_RBCOV_RAW_WEIGHTS});
        v.push(int64_t{1});
    }
    numlink_push_given_int(a, v, NUMLIB_RBCOV_MAX_ITERATIONS, 7);
    numlink_push_given(a, v, NUMLIB_COV_GROUP_MEANS, 21);
    numlink_push_given(a, v, NUMLIB_COV_U, 22);
    numlink_push_given(a, v, NUMLIB_COV_SUM_WEIGHTS, 24);
    numlink_push_given(a, v, NUMLIB_RBCOV_CHANGE, 19);
    numlink_push_given(a, v, NUMLIB_COV_GROUP_WEIGHTS, 20);
    numlink_push_given(a, v, NUMLIB_COV_GROUP_COUNTS, 23);
    if (a.slot[16].given) {
        v.push(int64_t{NUMLIB_RBCOV_START_GIVEN});
        v.push(a.slot[16].data);
        v.push(a.slot[17].data);
    }
    v.end();
    const int64_t nr = a.slot[5].i, nv = a.slot[4].i, ng = a.slot[6].i;
    const int64_t cols = NUMLIB_COV_X_COL_DIM, ret = NUMLIB_OPT_STAT_RETURN_USER, pct = NUMLIB_RBCOV_PERCENTAGE,
                  tol = NUMLIB_RBCOV_TOLERANCE;
    if (a.entry.dbl)
        imsls_d_robust_covariances(nr, nv, static_cast<double *>(a.slot[2].data), ng, cols, a.slot[3].i, ret,
                                   a.slot[25].data, pct, a.real[14].d, tol, a.real[15].d, NUMLINK_OPT36(v.w));
    else
        imsls_f_robust_covariances(nr, nv, static_cast<float *>(a.slot[2].data), ng, cols, a.slot[3].i, ret,
                                   a.slot[25].data, pct, static_cast<double>(a.real[14].f), tol,
                                   static_cast<double>(a.real[15].f), NUMLINK_OPT36(v.w));
    numlink_check_stat(a);
}
