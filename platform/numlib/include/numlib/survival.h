/* numlib survival models for censored data (statistical half). See API.md,
 * "Survival models". Option codes shared with the categorical models keep
 * their meaning (numlib/catglm.h: 15470, 20130, 20120, 11380, 12970,
 * 13350, 20200, 20210, 20230, 20240, 20260, 20290, 20300, 13130, 20330,
 * 12690, 20370, 20400). */
#ifndef NUMLIB_SURVIVAL_H
#define NUMLIB_SURVIVAL_H

#include <stdint.h>

#include <numlib/catglm.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Models: 0 exponential, 1 linear hazard, then location-scale families of
 * log t (even numbers) or t (odd): 2 log-normal, 3 normal, 4 log-logistic,
 * 5 logistic, 6 log least extreme value (Weibull), 7 least extreme value,
 * 8 log greatest extreme value, 9 greatest extreme value; 10 Weibull with
 * the shape 1/scale reported in place of the scale. */
#define NUMLIB_SGLM_CENSORING 20680  /* integers icen, ilt, irt: columns of codes, lower and upper ends (-1 none) */
#define NUMLIB_SGLM_MODEL_OUT 20684  /* address of a void *: the fitted model, for the estimates */
#define NUMLIB_SGLM_LP_MAX 20170     /* integer: largest |linear predictor| a step may reach (default 500) */
#define NUMLIB_SGLM_HISTORY 20682    /* address of an int64_t (rows written), address: (maxit + 1) x 5 history */
#define NUMLIB_SGLM_ESTIMATES 14280  /* estimates: address of npt x (2 n + 1) values */
#define NUMLIB_SGLM_EST_LP 20686     /* estimates: address of n linear predictors */

/* Fits the model to the n_observations rows of x (by rows): class
 * variables, continuous variables, then the response (the time, or the
 * interval's default ends) in column n_class + n_continuous. Returns the
 * number of coefficients, the scale (or the linear hazard's slope)
 * included (0 on failure). */
int64_t imsls_f_survival_glm(int64_t n_observations, int64_t n_class, int64_t n_continuous, int64_t model,
                             float *x, ...);
int64_t imsls_d_survival_glm(int64_t n_observations, int64_t n_class, int64_t n_continuous, int64_t model,
                             double *x, ...);

/* S(t | x_i) of a fitted model for the first n_observations rows of x at
 * t0 + j delta, j = 0 to npt - 1: per time point the time, then each row's
 * S and -log S. Returns the estimates (14280's address, else handed out);
 * null on failure. */
float *imsls_f_survival_estimates(void *model, int64_t n_observations, float *x, float t0, int64_t npt, float delta,
                                  ...);
double *imsls_d_survival_estimates(void *model, int64_t n_observations, double *x, double t0, int64_t npt,
                                   double delta, ...);

/* numlib_categorical_glm_shape for the survival models: one more
 * coefficient for every model but 0. */
int64_t numlib_survival_glm_shape(int dbl, const void *x, int64_t n_observations, int64_t x_col_dim, int64_t n_class,
                                  int64_t n_continuous, int64_t n_effects, const int64_t *nvef, const int64_t *indef,
                                  int intercept, int64_t max_class, int64_t model, int64_t *n_class_values);

#ifdef __cplusplus
}
#endif

#endif
