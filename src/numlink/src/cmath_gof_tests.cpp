// Mardia's tests of multivariate normality (MVAR_NORMALITY) and the
// randomness tests (RANDOMNESS_TEST). Double for type code 5, float for every
// other code; each entry called directly with words 0 to 40 of the call
// vector. Scalars the entry writes go to locals of its precision and are
// stored, converted, after the error check.
#include <cstdint>

#include <numlib/gof_tests.h>

#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kFixed(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kMvnRows[] = {
    {270, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {270, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {270, 2, ArgKind::Array, false, Elt::Real, {1, 3, 4, nullptr}, 0, -1, "data"},
    {270, 5, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "weights"},
    {270, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "frequencies"},
    {270, 7, ArgKind::Array, true, Elt::Real, {1, 4, 4, nullptr}, 0, -1, "r_matrix"},
    {270, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "means"},
    {270, 9, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "observations used"},
    {270, 10, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "sum of weights"},
    {270, 11, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "rows with missing values"},
    {270, 12, ArgKind::Array, false, Elt::Real, kFixed(13), 0, -1, "results"},
};

// RANDOMNESS_TEST: the positions every kind uses, then each kind's own; only
// the chosen kind's positions are read (n_run sizes them all).
const ArgRow kRndRows[] = {
    {277, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {277, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_run"},
    {277, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "test kind"},
    {277, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "sample"},
    {277, 12, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "runs_expect"},
    {277, 13, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "chi-squared"},
    {277, 14, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "degrees of freedom"},
    {277, 15, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "expected count per cell"},
    {277, 16, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},
};
const ArgRow kRunsRows[] = {
    {277, 6, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "runs_counts"},
    {277, 7, ArgKind::Array, false, Elt::Real, {1, 4, 4, nullptr}, 0, -1, "covariances"},
};
const ArgRow kPairsRows[] = {
    {277, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "lag"},
    {277, 9, ArgKind::Array, false, Elt::Real, {1, 4, 4, nullptr}, 0, -1, "pairs_counts"},
};
const ArgRow kDsquareRows[] = {
    {277, 10, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "dsquare_counts"},
};
const ArgRow kDcubeRows[] = {
    {277, 11, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "dcube_counts"},
};

union Real {
    float f;
    double d;
};

double real_value(const Args &a, const Real &r) { return a.entry.dbl ? r.d : static_cast<double>(r.f); }

// An option code and a local's address, when position `pos` is given.
void push_local(CallVector &v, const Args &a, int pos, int64_t code, const void *local) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(local);
}

void finish(Args &a) {
    numlink_check_stat(a);
}

}  // namespace

extern "C" void MATHSTAT_270(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MVAR_NORMALITY")) return;
    Args a;
    numlink_args_begin(a, argv, "MVAR_NORMALITY", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kMvnRows, 270);
    Real used{}, weights{};
    int64_t missing = 0;
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[12].data);
    numlink_push_given(a, v, NUMLIB_MVN_WEIGHTS, 5);
    numlink_push_given(a, v, NUMLIB_MVN_FREQUENCIES, 6);
    push_local(v, a, 9, NUMLIB_MVN_N_USED, &used);
    push_local(v, a, 10, NUMLIB_MVN_SUM_WEIGHTS, &weights);
    numlink_push_given(a, v, NUMLIB_MVN_MEANS, 8);
    numlink_push_given(a, v, NUMLIB_MVN_R_MATRIX, 7);
    push_local(v, a, 11, NUMLIB_MVN_ROWS_MISSING, &missing);
    v.end();
    if (a.entry.dbl)
        imsls_d_multivar_normality_test(v.w[0], v.w[1], reinterpret_cast<double *>(v.w[2]), NUMLINK_W10(v.w, 3),
                                        NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35],
                                        v.w[36], v.w[37], v.w[38], v.w[39], v.w[40]);
    else
        imsls_f_multivar_normality_test(v.w[0], v.w[1], reinterpret_cast<float *>(v.w[2]), NUMLINK_W10(v.w, 3),
                                        NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35],
                                        v.w[36], v.w[37], v.w[38], v.w[39], v.w[40]);
    finish(a);
    numlink_store_real(a, 9, real_value(a, used));
    numlink_store_real(a, 10, real_value(a, weights));
    numlink_store_int(a, 11, missing);
}

extern "C" void MATHSTAT_277(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANDOMNESS_TEST")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOMNESS_TEST", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRndRows, 277);
    const int64_t kind = a.slot[5].i;
    switch (kind) {
    case 1: numlink_args_check(a, kRunsRows, 277); break;
    case 2: numlink_args_check(a, kPairsRows, 277); break;
    case 3: numlink_args_check(a, kDsquareRows, 277); break;
    case 4: numlink_args_check(a, kDcubeRows, 277); break;
    default: break;  // no test option: the entry refuses the call
    }
    Real chi2{}, df{}, per_cell{};
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(a.slot[4].i);
    switch (kind) {
    case 1:
        v.push(int64_t{NUMLIB_RND_RUNS});
        v.push(a.slot[6].data);
        v.push(a.slot[7].data);
        break;
    case 2:
        v.push(int64_t{NUMLIB_RND_PAIRS});
        v.push(a.slot[8].i);
        v.push(a.slot[9].data);
        break;
    case 3:
        v.push(int64_t{NUMLIB_RND_DSQUARE});
        v.push(a.slot[10].data);
        break;
    case 4:
        v.push(int64_t{NUMLIB_RND_DCUBE});
        v.push(a.slot[11].data);
        break;
    default: break;
    }
    push_local(v, a, 14, NUMLIB_RND_DF, &df);
    numlink_push_given(a, v, NUMLIB_RND_RUNS_EXPECT, 12);
    push_local(v, a, 13, NUMLIB_RND_CHI_SQUARED, &chi2);
    push_local(v, a, 15, NUMLIB_RND_CELL_EXPECT, &per_cell);
    v.end();
    const double p =
        a.entry.dbl
            ? imsls_d_randomness_test(v.w[0], reinterpret_cast<double *>(v.w[1]), v.w[2], NUMLINK_W10(v.w, 3),
                                      NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35], v.w[36],
                                      v.w[37], v.w[38], v.w[39], v.w[40])
            : imsls_f_randomness_test(v.w[0], reinterpret_cast<float *>(v.w[1]), v.w[2], NUMLINK_W10(v.w, 3),
                                      NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35], v.w[36],
                                      v.w[37], v.w[38], v.w[39], v.w[40]);
    finish(a);
    numlink_store_real(a, 13, real_value(a, chi2));
    numlink_store_real(a, 14, real_value(a, df));
    numlink_store_real(a, 15, real_value(a, per_cell));
    numlink_store_real(a, 16, p);
}
