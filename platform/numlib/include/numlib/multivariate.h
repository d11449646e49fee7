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

#ifdef __cplusplus
}
#endif

#endif
