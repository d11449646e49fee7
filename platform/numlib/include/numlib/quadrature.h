/* numlib quadrature: adaptive integration of a function of one variable.
 * See API.md. */
#ifndef NUMLIB_QUADRATURE_H
#define NUMLIB_QUADRATURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of the integrators, closed by 0. */
#define NUMLIB_OPT_ERR_ABS 10010      /* double: absolute tolerance, >= 0 (default sqrt(eps)) */
#define NUMLIB_OPT_ERR_REL 10011      /* double: relative tolerance, in [0, 1) (default sqrt(eps)) */
#define NUMLIB_OPT_RULE 10019         /* int64_t: Gauss-Kronrod rule 1 to 6 (default 2) */
#define NUMLIB_OPT_ERR_EST 10020      /* float * / double *: the estimate of the absolute error */
#define NUMLIB_OPT_MAX_SUBINTER 10021 /* int64_t: largest number of subintervals, >= 1 (default 500) */
#define NUMLIB_OPT_N_SUBINTER 10022   /* int64_t *: subintervals used */
#define NUMLIB_OPT_N_EVALS 10023      /* int64_t *: integrand evaluations */

/* Interval kinds of the infinite-range integrator. */
#define NUMLIB_INF_BELOW 5  /* (-inf, bound] */
#define NUMLIB_INF_ABOVE 6  /* [bound, +inf) */
#define NUMLIB_INF_BOTH 7   /* the whole line */

/* The integral over [a, b] with 21-point Gauss-Kronrod rules on bisected
 * subintervals and extrapolation by the epsilon algorithm (end-point
 * singularities). */
float imsl_f_int_fcn_sing(float (*fcn)(float), float a, float b, ...);
double imsl_d_int_fcn_sing(double (*fcn)(double), double a, double b, ...);

/* The integral over [a, b] with the Gauss-Kronrod rule NUMLIB_OPT_RULE on
 * bisected subintervals, no extrapolation. */
float imsl_f_int_fcn(float (*fcn)(float), float a, float b, ...);
double imsl_d_int_fcn(double (*fcn)(double), double a, double b, ...);

/* The integral over an infinite range (interval kind 5, 6 or 7; the bound
 * is not read for 7), mapped onto (0, 1], with extrapolation. */
float imsl_f_int_fcn_inf(float (*fcn)(float), float bound, int64_t interval, ...);
double imsl_d_int_fcn_inf(double (*fcn)(double), double bound, int64_t interval, ...);

#ifdef __cplusplus
}
#endif

#endif
