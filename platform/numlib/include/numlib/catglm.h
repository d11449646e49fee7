/* numlib generalized linear models for categorical responses (statistical
 * half). See API.md, "Generalized linear models for categorical data".
 * Integers in option lists are int64_t words; "a" options take an address. */
#ifndef NUMLIB_CATGLM_H
#define NUMLIB_CATGLM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Models: the response column holds y; the parameter column (20150) holds
 * each row's exposure (0), negative-binomial parameter theta (1) or number
 * of trials (2 to 5), 1 without the column. */
#define NUMLIB_CGLM_POISSON 0
#define NUMLIB_CGLM_NEG_BINOMIAL 1
#define NUMLIB_CGLM_LOGISTIC 2
#define NUMLIB_CGLM_PROBIT 3
#define NUMLIB_CGLM_CLOGLOG 4
#define NUMLIB_CGLM_LOGLOG 5

#define NUMLIB_CGLM_X_COL_DIM 15470   /* integer: columns of x (default n_class + n_continuous + 1) */
#define NUMLIB_CGLM_IFRQ 20130        /* integer: column of frequencies (-1 none) */
#define NUMLIB_CGLM_IFIX 20120        /* integer: column of an offset added to the linear predictor (-1 none) */
#define NUMLIB_CGLM_IPAR 20150        /* integer: column of exposures, thetas or trials (-1 none) */
#define NUMLIB_CGLM_EPS 11380         /* address of a real: convergence tolerance (default 1e-12) */
#define NUMLIB_CGLM_MAX_ITER 12970    /* integer: largest number of iterations (default 30) */
#define NUMLIB_CGLM_NO_INTERCEPT 13350 /* nothing: no intercept */
#define NUMLIB_CGLM_EFFECTS 20200     /* integer n_effects, address nvef (n_effects), address indef (sum nvef) */
#define NUMLIB_CGLM_INIT_EST 20210    /* integer count, address: initial coefficients */
#define NUMLIB_CGLM_MAX_CLASS 20230   /* integer: largest number of distinct values of a class variable */
#define NUMLIB_CGLM_CLASS_INFO 20240  /* address: n_class int64_t counts; address: the distinct values */
#define NUMLIB_CGLM_COEF_STAT 20260   /* address: ncoef x 4 (estimate, standard error, z, p) */
#define NUMLIB_CGLM_CRITERION 20290   /* address of a real: the log-likelihood */
#define NUMLIB_CGLM_COV 20300         /* address: ncoef x ncoef covariance of the estimates */
#define NUMLIB_CGLM_MEANS 13130       /* address: ncoef - intercept means of the regressor columns */
#define NUMLIB_CGLM_CASE 20330        /* address: n_observations x 5 case analysis */
#define NUMLIB_CGLM_GRADIENT 12690    /* address: ncoef values of the log-likelihood's gradient at the estimate */
#define NUMLIB_CGLM_OBS_STATUS 20370  /* address: n_observations int64_t: 0 used, 1 missing value, 2 zero frequency */
#define NUMLIB_CGLM_N_MISSING 20400   /* address of an int64_t: rows left out for a missing value */

/* Fits the model to the n_observations rows of x (by rows, x_col_dim
 * columns): the class variables in columns 0 to n_class - 1, the
 * continuous ones next, the response in column n_class + n_continuous.
 * Returns the number of coefficients (0 on failure). */
int64_t imsls_f_categorical_glm(int64_t n_observations, int64_t n_class, int64_t n_continuous, int64_t model,
                                float *x, ...);
int64_t imsls_d_categorical_glm(int64_t n_observations, int64_t n_class, int64_t n_continuous, int64_t model,
                                double *x, ...);

/* The sizes the outputs of a fit need, without raising: the coefficient
 * count (the return value) and in *n_class_values the number of distinct
 * class values (20240's second array). x is double when dbl, else float.
 * n_effects < 0: main effects of every variable. Returns -1 when the entry
 * would refuse the call (its error then names the fault). */
int64_t numlib_categorical_glm_shape(int dbl, const void *x, int64_t n_observations, int64_t x_col_dim,
                                     int64_t n_class, int64_t n_continuous, int64_t n_effects, const int64_t *nvef,
                                     const int64_t *indef, int intercept, int64_t max_class, int64_t model,
                                     int64_t *n_class_values);

#ifdef __cplusplus
}
#endif

#endif
