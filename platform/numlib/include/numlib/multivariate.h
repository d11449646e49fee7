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

#ifdef __cplusplus
}
#endif

#endif
