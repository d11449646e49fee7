/* numlib covariance and correlation matrices (statistical half). See
 * API.md. Integers in option lists are int64_t words; "a" options take an
 * address. */
#ifndef NUMLIB_COVARIANCE_H
#define NUMLIB_COVARIANCE_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_COV_KIND_COVARIANCE 15330  /* nothing: variances and covariances (kind 0, the default) */
#define NUMLIB_COV_KIND_CSSCP 11020       /* nothing: corrected sums of squares and cross-products (kind 1) */
#define NUMLIB_COV_KIND_CORRELATION 11030 /* nothing: correlations (kind 2) */
#define NUMLIB_COV_KIND_STDEV_CORR 14820  /* nothing: standard deviations on the diagonal, correlations off it (kind 3) */
#define NUMLIB_COV_FREQUENCIES 11790      /* address: n frequencies */
#define NUMLIB_COV_WEIGHTS 15400          /* address: n weights */
#define NUMLIB_COV_MISSING_METHOD 16078   /* integer: 0 listwise, 1 elementwise, 2 pairwise, 3 pairwise with own variances */
#define NUMLIB_COV_INCIDENCE 16082        /* address: nv x nv counts of the observations each entry used */
#define NUMLIB_COV_MEANS 13130            /* address: nv means */
#define NUMLIB_COV_ROWS_MISSING 15640     /* address: int64_t rows with a missing value */
#define NUMLIB_COV_N_OBSERVATIONS 20800   /* address: int64_t observations used (sum of frequencies) */
#define NUMLIB_COV_SUM_WEIGHTS 20400      /* address: the sum of frequency times weight */

/* The nv x nv matrix of the kind asked for from x (n rows of nv, by rows);
 * 14280 the caller's storage, else a handed-out block. */
float *imsls_f_covariances(int64_t n, int64_t nv, float *x, ...);
double *imsls_d_covariances(int64_t n, int64_t nv, double *x, ...);

#define NUMLIB_COV_X_COL_DIM 15470     /* integer: columns of the data matrix (default nv + 1) */
#define NUMLIB_COV_X_INDICES 20443     /* integer igrp, address of nv int64_t columns, integer ifrq, integer iwt */
#define NUMLIB_COV_GROUP_COUNTS 12100  /* address: ng int64_t observations per group (sum of frequencies) */
#define NUMLIB_COV_GROUP_WEIGHTS 20820 /* address: ng sums of frequency times weight */
#define NUMLIB_COV_GROUP_MEANS 13130   /* address: ng x nv group means */
#define NUMLIB_COV_U 15280             /* address: nv x nv upper triangular U with U'U the pooled matrix */

/* Pooled within-group covariances of nv variables over ng groups from x
 * (nrow rows of x_col_dim columns): the nv x nv matrix (14280 the caller's
 * storage, else a handed-out block). */
float *imsls_f_pooled_covariances(int64_t nrow, int64_t nv, float *x, int64_t ng, ...);
double *imsls_d_pooled_covariances(int64_t nrow, int64_t nv, double *x, int64_t ng, ...);

#define NUMLIB_COV_PARTIAL_CORR 20690  /* nothing: partial correlations */
#define NUMLIB_COV_PARTIAL_COV 20691   /* nothing: partial covariances (the default) */
#define NUMLIB_COV_TEST 20693          /* integer df, address of int64_t (df - n_independent written), address: p-values */
#define NUMLIB_COV_ROLES 20443         /* address: n_independent + n_dependent int64_t roles, 1 independent, 0 dependent */

/* Partial covariances (or correlations) of n_dependent variables given
 * n_independent others from the covariance matrix x of all of them: the
 * n_dependent x n_dependent matrix (14280 the caller's storage, else a
 * handed-out block). */
float *imsls_f_partial_covariances(int64_t n_independent, int64_t n_dependent, float *x, ...);
double *imsls_d_partial_covariances(int64_t n_independent, int64_t n_dependent, double *x, ...);

#ifdef __cplusplus
}
#endif

#endif
