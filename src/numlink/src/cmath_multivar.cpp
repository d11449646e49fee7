// Multivariate analysis: principal components (PRINC_COMP), factor
// analysis (FACTOR_ANALYSIS), k-means clustering (K_MEANS) and
// discriminant analysis (DISCR_ANALYSIS).
#include <cstdint>

#include <numlib/multivariate.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

int64_t positive(const Args &a, int pos) { return a.slot[pos].i > 0 ? a.slot[pos].i : 0; }

// a * b * c, saturating (a refused count, never a wrapped one).
int64_t product(int64_t a, int64_t b, int64_t c = 1) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r) || __builtin_mul_overflow(r, c, &r)) return INT64_MAX;
    return r;
}

// DISCR_ANALYSIS: covariances V x V x k, k = 1 for methods 3 and 6, else G + 1.
int64_t da_covariances(const Args &a) {
    const int64_t method = a.slot[9].given ? a.slot[9].i : 1;
    const int64_t k = method == 3 || method == 6 ? 1 : positive(a, 6) + 1;
    return product(positive(a, 4), positive(a, 4), k);
}
int64_t da_coefficients(const Args &a) { return product(positive(a, 6), positive(a, 4) + 1); }
int64_t da_stats(const Args &a) { return product(positive(a, 6), 2) + 6; }

const ArgRow kRows[] = {
    // PRINC_COMP
    {175, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {175, 2, ArgKind::Array, false, Elt::Real, kCount(3, 3), 0, -1, "matrix"},
    {175, 4, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "covariance matrix"},
    {175, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "correlation matrix"},
    {175, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "cumulative proportions"},
    {175, 7, ArgKind::Array, true, Elt::Real, kCount(3, 3), 0, -1, "eigenvectors"},
    {175, 8, ArgKind::Array, true, Elt::Real, kCount(3, 3), 0, -1, "correlations"},
    {175, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "degrees of freedom"},
    {175, 10, ArgKind::Array, false, Elt::Real, kCount(3), 0, 9, "standard errors"},
    {175, 11, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "eigenvalues"},
    // FACTOR_ANALYSIS
    {137, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {137, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_factors"},
    {137, 2, ArgKind::Array, false, Elt::Real, kCount(3, 3), 0, -1, "matrix"},
    {137, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "generalized least squares df"},
    {137, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "principal components on unique variances"},
    {137, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "principal components"},
    {137, 8, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "unweighted least squares"},
    {137, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "maximum likelihood df"},
    {137, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "image analysis"},
    {137, 11, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "alpha factor analysis df"},
    {137, 12, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "initial unique variances"},
    {137, 13, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {137, 14, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of step halvings"},
    {137, 15, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "convergence tolerance"},
    {137, 16, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "second convergence tolerance"},
    {137, 17, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "unique variances"},
    {137, 18, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "eigenvalues"},
    {137, 19, ArgKind::Array, true, Elt::Real, {3, -1, -1, nullptr}, 0, -1, "test"},
    {137, 20, ArgKind::Array, true, Elt::Real, {1, -1, -1, nullptr}, 0, -1, "reliability coefficient"},
    {137, 21, ArgKind::Array, true, Elt::I64, {1, -1, -1, nullptr}, 0, -1, "number of iterations"},
    {137, 22, ArgKind::Array, true, Elt::Real, {1, -1, -1, nullptr}, 0, -1, "criterion"},
    {137, 23, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "derivatives"},
    {137, 24, ArgKind::Array, false, Elt::Real, kCount(3, 4), 0, -1, "loadings"},
    // K_MEANS
    {153, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "x_col_dim"},
    {153, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {153, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {153, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_clusters"},
    {153, 2, ArgKind::Array, false, Elt::Real, kCount(4, 3), 0, -1, "data"},
    {153, 6, ArgKind::Array, false, Elt::Real, kCount(7, 5), 0, -1, "cluster seeds"},
    {153, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "weights"},
    {153, 9, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "frequencies"},
    {153, 10, ArgKind::Array, true, Elt::I64, kCount(5), 0, -1, "column numbers"},
    {153, 12, ArgKind::Array, true, Elt::Real, kCount(7, 5), 0, -1, "cluster means"},
    {153, 13, ArgKind::Array, true, Elt::Real, kCount(7), 0, -1, "cluster sums of squares"},
    {153, 14, ArgKind::Array, true, Elt::I64, kCount(7), 0, -1, "cluster counts"},
    {153, 15, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "cluster membership"},
    // DISCR_ANALYSIS
    {281, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "x_col_dim"},
    {281, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {281, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_rows"},
    {281, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_groups"},
    {281, 2, ArgKind::Array, false, Elt::Real, kCount(5, 3), 0, -1, "data"},
    {281, 8, ArgKind::Array, true, Elt::I64, {3, -1, -1, nullptr}, 0, -1, "group, frequency and weight columns"},
    {281, 7, ArgKind::Array, false, Elt::I64, kCount(4), 0, 8, "variable columns"},
    {281, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "method"},
    {281, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "equal priors"},
    {281, 11, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "proportional priors"},
    {281, 12, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "priors"},
    {281, 13, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "priors used"},
    {281, 14, ArgKind::Array, true, Elt::I64, kCount(6), 0, -1, "group counts"},
    {281, 15, ArgKind::Array, true, Elt::Real, kCount(6, 4), 0, -1, "means"},
    {281, 16, ArgKind::Array, true, Elt::Real, {0, -1, -1, da_covariances}, 0, -1, "covariances"},
    {281, 17, ArgKind::Array, true, Elt::Real, {0, -1, -1, da_coefficients}, 0, -1, "coefficients"},
    {281, 18, ArgKind::Array, true, Elt::I64, kCount(5), 0, -1, "classification"},
    {281, 19, ArgKind::Array, true, Elt::Real, kCount(6, 6), 0, -1, "classification table"},
    {281, 20, ArgKind::Array, true, Elt::Real, kCount(5, 6), 0, -1, "posterior probabilities"},
    {281, 21, ArgKind::Array, true, Elt::Real, kCount(6, 6), 0, -1, "Mahalanobis distances"},
    {281, 22, ArgKind::Array, true, Elt::Real, {0, -1, -1, da_stats}, 0, -1, "statistics"},
    {281, 23, ArgKind::Array, true, Elt::I64, {1, -1, -1, nullptr}, 0, -1, "rows with missing values"},
};

}  // namespace

extern "C" void MATHSTAT_175(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("PRINC_COMP")) return;
    Args a;
    numlink_args_begin(a, argv, "PRINC_COMP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 175);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[11].data);
    if (a.slot[4].given) v.push(int64_t{NUMLIB_PC_COVARIANCE});
    if (a.slot[5].given) v.push(int64_t{NUMLIB_PC_CORRELATION});
    numlink_push_given(a, v, NUMLIB_PC_CUM_PERCENT, 6);
    numlink_push_given(a, v, NUMLIB_PC_EIGENVECTORS, 7);
    numlink_push_given(a, v, NUMLIB_PC_CORRELATIONS, 8);
    if (a.slot[9].given) {
        v.push(int64_t{NUMLIB_PC_STD_DEV});
        v.push(a.slot[9].i);
        v.push(a.slot[10].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_principal_components)
                                    : NUMLINK_VFCN(imsls_f_principal_components),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_153(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("K_MEANS")) return;
    Args a;
    numlink_args_begin(a, argv, "K_MEANS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 153);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[7].i);
    v.push(a.slot[6].data);
    v.push(int64_t{NUMLIB_KM_X_COL_DIM});
    v.push(a.slot[3].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[15].data);
    numlink_push_given(a, v, NUMLIB_KM_WEIGHTS, 8);
    numlink_push_given(a, v, NUMLIB_KM_FREQUENCIES, 9);
    numlink_push_given(a, v, NUMLIB_KM_X_INDICES, 10);
    numlink_push_given(a, v, NUMLIB_KM_CLUSTER_MEANS, 12);
    numlink_push_given(a, v, NUMLIB_KM_CLUSTER_SSQ, 13);
    numlink_push_given(a, v, NUMLIB_KM_CLUSTER_COUNTS, 14);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_cluster_k_means) : NUMLINK_VFCN(imsls_f_cluster_k_means),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_281(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("DISCR_ANALYSIS")) return;
    Args a;
    numlink_args_begin(a, argv, "DISCR_ANALYSIS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 281);
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[6].i);
    v.push(int64_t{NUMLIB_DA_X_COL_DIM});
    v.push(a.slot[3].i);
    if (a.slot[8].given) {
        const int64_t *cols = static_cast<const int64_t *>(a.slot[8].data);
        v.push(int64_t{NUMLIB_DA_X_INDICES});
        v.push(cols[0]);
        v.push(a.slot[7].data);
        v.push(cols[1]);
        v.push(cols[2]);
    }
    numlink_push_given_int(a, v, NUMLIB_DA_METHOD, 9);
    if (a.slot[10].given) v.push(int64_t{NUMLIB_DA_PRIOR_EQUAL});
    if (a.slot[11].given) v.push(int64_t{NUMLIB_DA_PRIOR_PROPORTIONAL});
    numlink_push_given(a, v, NUMLIB_DA_PRIOR_INPUT, 12);
    numlink_push_given(a, v, NUMLIB_DA_PRIOR_OUTPUT, 13);
    numlink_push_given(a, v, NUMLIB_DA_GROUP_COUNTS, 14);
    numlink_push_given(a, v, NUMLIB_DA_MEANS, 15);
    numlink_push_given(a, v, NUMLIB_DA_COVARIANCES, 16);
    numlink_push_given(a, v, NUMLIB_DA_COEFFICIENTS, 17);
    numlink_push_given(a, v, NUMLIB_DA_CLASS_MEMBERSHIP, 18);
    numlink_push_given(a, v, NUMLIB_DA_CLASS_TABLE, 19);
    numlink_push_given(a, v, NUMLIB_DA_PROB, 20);
    numlink_push_given(a, v, NUMLIB_DA_MAHALANOBIS, 21);
    numlink_push_given(a, v, NUMLIB_DA_STATS, 22);
    numlink_push_given(a, v, NUMLIB_DA_N_ROWS_MISSING, 23);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_discriminant_analysis)
                                    : NUMLINK_VFCN(imsls_f_discriminant_analysis),
                        v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_137(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FACTOR_ANALYSIS")) return;
    Args a;
    numlink_args_begin(a, argv, "FACTOR_ANALYSIS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    // The test's three values: the library writes them into these locals.
    int64_t test_df = 0;
    union {
        float f;
        double d;
    } chi{}, prob{};
    chi.d = 0;
    prob.d = 0;
    numlink_args_check(a, kRows, 137);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(a.slot[4].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[24].data);
    auto value = [&](int pos, int64_t code) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(a.slot[pos].i);
    };
    auto flag = [&](int pos, int64_t code) {
        if (a.slot[pos].given) v.push(code);
    };
    value(5, NUMLIB_FA_GLS);
    flag(6, NUMLIB_FA_PC_UNIQUE);
    flag(7, NUMLIB_FA_PC);
    flag(8, NUMLIB_FA_ULS);
    flag(10, NUMLIB_FA_IMAGE);
    value(9, NUMLIB_FA_ML);
    value(11, NUMLIB_FA_ALPHA);
    numlink_push_given(a, v, NUMLIB_FA_UNIQUE_IN, 12);
    value(13, NUMLIB_FA_MAX_ITERATIONS);
    value(14, NUMLIB_FA_MAX_HALVINGS);
    numlink_push_given(a, v, NUMLIB_FA_EPS, 15);
    numlink_push_given(a, v, NUMLIB_FA_EPS2, 16);
    numlink_push_given(a, v, NUMLIB_FA_UNIQUE_OUT, 17);
    numlink_push_given(a, v, NUMLIB_FA_EIGENVALUES, 18);
    if (a.slot[19].given) {
        v.push(int64_t{NUMLIB_FA_TEST});
        v.push(&test_df);
        v.push(&chi);
        v.push(&prob);
    }
    numlink_push_given(a, v, NUMLIB_FA_RELIABILITY, 20);
    numlink_push_given(a, v, NUMLIB_FA_ITERATIONS, 21);
    numlink_push_given(a, v, NUMLIB_FA_CRITERION, 22);
    numlink_push_given(a, v, NUMLIB_FA_DERIVATIVES, 23);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_factor_analysis) : NUMLINK_VFCN(imsls_f_factor_analysis),
                        v.w);
    numlink_check_stat(a);
    if (a.slot[19].given) {
        if (a.entry.dbl) {
            double *t = static_cast<double *>(a.slot[19].data);
            t[0] = static_cast<double>(test_df);
            t[1] = chi.d;
            t[2] = prob.d;
        } else {
            float *t = static_cast<float *>(a.slot[19].data);
            t[0] = static_cast<float>(test_df);
            t[1] = chi.f;
            t[2] = prob.f;
        }
    }
}
