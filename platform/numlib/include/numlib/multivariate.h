/* numlib multivariate analysis (statistical half). See API.md. Integers in
 * option lists are int64_t words; "a" options take an address. */
#ifndef NUMLIB_MULTIVARIATE_H
#define NUMLIB_MULTIVARIATE_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_PC_COVARIANCE 15820       /* nothing: the matrix is a covariance matrix (the default) */
#define NUMLIB_PC_CORRELATION 11030      /* nothing: the matrix is a correlation matrix */
#define NUMLIB_PC_CUM_PERCENT 15780      /* address: V cumulative proportions of the total variance */
#define NUMLIB_PC_EIGENVECTORS 15790     /* address: V x V eigenvectors, column j for eigenvalue j */
#define NUMLIB_PC_CORRELATIONS 15800     /* address: V x V correlations of components and variables */
#define NUMLIB_PC_STD_DEV 15810          /* integer df, address: V standard errors of the eigenvalues */

/* Principal components of a V x V covariance or correlation matrix (by
 * rows): the V eigenvalues, largest first. */
float *imsls_f_principal_components(int64_t n_variables, float *covariances, ...);
double *imsls_d_principal_components(int64_t n_variables, double *covariances, ...);

#define NUMLIB_KM_X_COL_DIM 15470        /* integer: columns of the data matrix (default V) */
#define NUMLIB_KM_WEIGHTS 15400          /* address: N positive weights */
#define NUMLIB_KM_FREQUENCIES 11790      /* address: N positive frequencies */
#define NUMLIB_KM_X_INDICES 15750        /* address: V int64_t data columns of the variables, from 0 */
#define NUMLIB_KM_CLUSTER_MEANS 15740    /* address: K x V cluster means */
#define NUMLIB_KM_CLUSTER_SSQ 10670      /* address: K within-cluster sums of squares */
#define NUMLIB_KM_CLUSTER_COUNTS 15770   /* address: K int64_t observation counts */

/* Hartigan and Wong's k-means of the N rows of x (by rows) from the K x V
 * centres: each row's cluster, numbered from 1 (14280 into the caller's
 * int64_t array, else handed out). Inputs are read only. */
int64_t *imsls_f_cluster_k_means(int64_t n_observations, int64_t n_variables, float *x, int64_t n_clusters,
                                 float *cluster_seeds, ...);
int64_t *imsls_d_cluster_k_means(int64_t n_observations, int64_t n_variables, double *x, int64_t n_clusters,
                                 double *cluster_seeds, ...);

#define NUMLIB_DA_X_COL_DIM 15470        /* integer: columns of the data matrix (default V + 1) */
#define NUMLIB_DA_X_INDICES 20443        /* integer group column, address of V int64_t variable columns,
                                            integer frequency column, integer weight column (-1: none) */
#define NUMLIB_DA_METHOD 13170           /* integer 1 to 6 (table in API.md; default 1) */
#define NUMLIB_DA_PRIOR_EQUAL 20460      /* nothing: priors 1/G (the default) */
#define NUMLIB_DA_PRIOR_PROPORTIONAL 20444 /* nothing: priors proportional to the group sizes */
#define NUMLIB_DA_PRIOR_INPUT 20445      /* address: G priors */
#define NUMLIB_DA_PRIOR_OUTPUT 20447     /* address: G priors used */
#define NUMLIB_DA_GROUP_COUNTS 12100     /* address: G int64_t group sizes */
#define NUMLIB_DA_MEANS 13130            /* address: G x V group means */
#define NUMLIB_DA_COVARIANCES 20300      /* address: V x V x k covariances (k = 1 for methods 3 and 6, else G + 1) */
#define NUMLIB_DA_COEFFICIENTS 20449     /* address: G x (V + 1) linear discriminant functions */
#define NUMLIB_DA_CLASS_MEMBERSHIP 20451 /* address: R int64_t groups classified into (0: row left out) */
#define NUMLIB_DA_CLASS_TABLE 20453      /* address: G x G classification table */
#define NUMLIB_DA_PROB 20459             /* address: R x G posterior probabilities */
#define NUMLIB_DA_MAHALANOBIS 20455      /* address: G x G squared distances between the means */
#define NUMLIB_DA_STATS 20457            /* address: 2G + 6 statistics (layout in API.md) */
#define NUMLIB_DA_N_ROWS_MISSING 20400   /* address: int64_t rows with a missing value */

/* Linear or quadratic discriminant analysis of the R rows of x (by rows)
 * into G groups; every result through an option. */
void imsls_f_discriminant_analysis(int64_t n_rows, int64_t n_variables, float *x, int64_t n_groups, ...);
void imsls_d_discriminant_analysis(int64_t n_rows, int64_t n_variables, double *x, int64_t n_groups, ...);

#define NUMLIB_FA_GLS 12900              /* integer df: method 3, generalized least squares */
#define NUMLIB_FA_PC_UNIQUE 13890        /* nothing: method 0 on the matrix less unique variances */
#define NUMLIB_FA_PC 13880               /* nothing: method 0, principal components */
#define NUMLIB_FA_ULS 15240              /* nothing: method 1, unweighted least squares (the default) */
#define NUMLIB_FA_IMAGE 12280            /* nothing: method 4, image analysis */
#define NUMLIB_FA_ML 11940               /* integer df: method 2, maximum likelihood */
#define NUMLIB_FA_ALPHA 10070            /* integer df: method 5, alpha factor analysis */
#define NUMLIB_FA_UNIQUE_IN 15210        /* address: V initial unique variances */
#define NUMLIB_FA_MAX_ITERATIONS 12970   /* integer (default 60) */
#define NUMLIB_FA_MAX_HALVINGS 13080     /* integer (default 10) */
#define NUMLIB_FA_EPS 20015              /* address: convergence tolerance (default 1e-4) */
#define NUMLIB_FA_EPS2 20016             /* address: gradient tolerance (default 0.1) */
#define NUMLIB_FA_UNIQUE_OUT 15220       /* address: V unique variances */
#define NUMLIB_FA_EIGENVALUES 11310      /* address: V eigenvalues */
#define NUMLIB_FA_TEST 10510             /* three addresses: int64_t df, chi-squared, probability */
#define NUMLIB_FA_RELIABILITY 15080      /* address: Tucker and Lewis's coefficient */
#define NUMLIB_FA_ITERATIONS 13430       /* address: int64_t iterations */
#define NUMLIB_FA_CRITERION 11860        /* address: the criterion at the end */
#define NUMLIB_FA_DERIVATIVES 12690      /* address: V derivatives of the criterion */

/* F common factors of a V x V covariance or correlation matrix (by rows):
 * the V x F loadings (14280 into the caller's array, else handed out). */
float *imsls_f_factor_analysis(int64_t n_variables, float *covariances, int64_t n_factors, ...);
double *imsls_d_factor_analysis(int64_t n_variables, double *covariances, int64_t n_factors, ...);

#ifdef __cplusplus
}
#endif

#endif
