/* numlib robust within-group covariances (statistical half). See API.md.
 * Integers in option lists are int64_t words; "a" options take an address.
 * The layout, count, weight, means and U options share the pooled
 * covariances' codes (numlib/covariance.h). */
#ifndef NUMLIB_ROBUST_COVARIANCE_H
#define NUMLIB_ROBUST_COVARIANCE_H

#include <stdint.h>

#include <numlib/covariance.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_RBCOV_PERCENTAGE 13720     /* double: percentage point of chi-square(nv) for the cut-off (default 95) */
#define NUMLIB_RBCOV_TOLERANCE 15040      /* double: largest relative change that ends the iteration (default 1e-4) */
#define NUMLIB_RBCOV_MAX_ITERATIONS 12970 /* integer: at most this many iterations (default 30) */
#define NUMLIB_RBCOV_START_CLASSICAL 20830 /* nothing: start from the group means and the pooled covariances (default) */
#define NUMLIB_RBCOV_START_MEDIANS 20840  /* nothing: start from the group medians and pooled scaled MADs */
#define NUMLIB_RBCOV_START_GIVEN 20210    /* address ng x nv means, address nv x nv covariances: the start */
#define NUMLIB_RBCOV_RAW_WEIGHTS 25450    /* integer: 1 scatter weights without the consistency divisor, 0 with */
#define NUMLIB_RBCOV_CONSTANTS 20850      /* three addresses: the cut-off c^2, the divisor beta, the iterations */
#define NUMLIB_RBCOV_CHANGE 20870         /* address: the relative change of the last iteration */

/* Robust covariances of nv variables pooled over ng groups from x (nrow
 * rows of x_col_dim columns): the nv x nv matrix (14280 the caller's
 * storage, else a handed-out block). */
float *imsls_f_robust_covariances(int64_t nrow, int64_t nv, float *x, int64_t ng, ...);
double *imsls_d_robust_covariances(int64_t nrow, int64_t nv, double *x, int64_t ng, ...);

#ifdef __cplusplus
}
#endif

#endif
