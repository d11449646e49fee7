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
#define NUMLIB_OPT_MAX_MOMENTS 10271  /* int64_t: largest number of Chebyshev moments, >= 1 (default 21) */
#define NUMLIB_OPT_MAX_CYCLES 10275   /* int64_t: largest number of cycles, >= 3 (default 50) */
#define NUMLIB_OPT_N_CYCLES 10276     /* int64_t *: cycles used */
#define NUMLIB_OPT_MAX_EVALS 10277    /* int64_t: largest number of evaluations of the hyper-rectangle integrator */
#define NUMLIB_OPT_REL_BY_ADDR 11035  /* float * / double *: relative tolerance */
#define NUMLIB_OPT_ABS_BY_ADDR 11036  /* float * / double *: absolute tolerance */
#define NUMLIB_OPT_BASE 12100         /* int64_t: base of the Faure sequence of the quasi-Monte Carlo integrator */
#define NUMLIB_OPT_SKIP 12101         /* int64_t: points of the sequence skipped, >= 1 */

/* Weight options of the Gauss rules (the last one given wins); the default
 * is Legendre, w = 1 on [-1, 1]. */
#define NUMLIB_OPT_CHEBYSHEV_FIRST 10240  /* 1 / sqrt(1 - x^2) */
#define NUMLIB_OPT_CHEBYSHEV_SECOND 10241 /* sqrt(1 - x^2) */
#define NUMLIB_OPT_HERMITE 10242          /* exp(-x^2) on the real line */
#define NUMLIB_OPT_COSH 10243             /* 1 / cosh(x) on the real line */
#define NUMLIB_OPT_JACOBI 11013           /* T *alpha, T *beta: (1 - x)^alpha (1 + x)^beta */
#define NUMLIB_OPT_GEN_LAGUERRE 11014     /* T *alpha: x^alpha exp(-x) on (0, inf) */
#define NUMLIB_OPT_FIXED_POINT 11015      /* T *a: one fixed point (Gauss-Radau) */
#define NUMLIB_OPT_TWO_FIXED_POINTS 11016 /* T *a, T *b: two fixed points (Gauss-Lobatto) */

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

/* The integral over [a, b] with npts break points strictly inside it
 * (QAGP): the 21-point rule on the pieces they make, bisection and
 * extrapolation. */
float imsl_f_int_fcn_sing_pts(float (*fcn)(float), float a, float b, int64_t npts, const float points[], ...);
double imsl_d_int_fcn_sing_pts(double (*fcn)(double), double a, double b, int64_t npts, const double points[], ...);

/* Weight kinds: of the algebraico-logarithmic integrator, w = (x-a)^alpha
 * (b-x)^beta times 1, log(x-a), log(b-x), log(x-a) log(b-x); of the
 * oscillatory ones, cos(omega x) and sin(omega x). */
#define NUMLIB_ALG 1
#define NUMLIB_ALG_LEFT_LOG 2
#define NUMLIB_ALG_RIGHT_LOG 3
#define NUMLIB_ALG_LOG 4
#define NUMLIB_COS 8
#define NUMLIB_SIN 9

/* The integral over [a, b] (a < b) of f times an algebraico-logarithmic
 * end-point weight, alpha and beta > -1 (QAWS). */
float imsl_f_int_fcn_alg_log(float (*fcn)(float), float a, float b, float alpha, float beta, int64_t kind, ...);
double imsl_d_int_fcn_alg_log(double (*fcn)(double), double a, double b, double alpha, double beta, int64_t kind,
                              ...);

/* The integral over [a, b] of f times cos or sin of omega x (QAWO), with
 * Chebyshev moments (NUMLIB_OPT_MAX_MOMENTS levels kept). */
float imsl_f_int_fcn_trig(float (*fcn)(float), float a, float b, float omega, int64_t kind, ...);
double imsl_d_int_fcn_trig(double (*fcn)(double), double a, double b, double omega, int64_t kind, ...);

/* The integral from a to +infinity of f times cos or sin of omega x
 * (QAWF): cycles, extrapolated. Absolute tolerance only. */
float imsl_f_int_fcn_fourier(float (*fcn)(float), float a, float omega, int64_t kind, ...);
double imsl_d_int_fcn_fourier(double (*fcn)(double), double a, double omega, int64_t kind, ...);

/* The Cauchy principal value of the integral over [a, b] of f / (x - c)
 * (QAWC). */
float imsl_f_int_fcn_cauchy(float (*fcn)(float), float a, float b, float c, ...);
double imsl_d_int_fcn_cauchy(double (*fcn)(double), double a, double b, double c, ...);

/* The integral over [a, b] of a smooth integrand by the nested 21-, 43-
 * and 87-point rules, without subdivision (QNG). Options: tolerances and
 * the error estimate only. */
float imsl_f_int_fcn_smooth(float (*fcn)(float), float a, float b, ...);
double imsl_d_int_fcn_smooth(double (*fcn)(double), double a, double b, ...);

/* The integral of f(x, y) over a <= x <= b, g(x) <= y <= h(x): the 21-point
 * adaptive rule over y inside the same over x. */
float imsl_f_int_fcn_2d(float (*fcn)(float, float), float a, float b, float (*g)(float), float (*h)(float), ...);
double imsl_d_int_fcn_2d(double (*fcn)(double, double), double a, double b, double (*g)(double),
                         double (*h)(double), ...);

/* The integral over the hyper-rectangle [a[i], b[i]], n from 1 to 20, by
 * product Gauss-Legendre rules of 1, 2, 3, ... points per coordinate until
 * two successive ones agree; fcn(n, x) gets the point. */
float imsl_f_int_fcn_hyper_rect(float (*fcn)(int64_t, float *), int64_t n, const float a[], const float b[], ...);
double imsl_d_int_fcn_hyper_rect(double (*fcn)(int64_t, double *), int64_t n, const double a[], const double b[],
                                 ...);

/* The integral over the hyper-rectangle [a[i], b[i]] by means over Faure
 * points in doubling batches until two agree (quasi-Monte Carlo). */
float imsl_f_int_fcn_qmc(float (*fcn)(int64_t, float *), int64_t n, const float a[], const float b[], ...);
double imsl_d_int_fcn_qmc(double (*fcn)(int64_t, double *), int64_t n, const double a[], const double b[], ...);

/* The n points (ascending) and weights of the Gauss rule of a weight
 * function; a null weights or points skips that output. */
void imsl_f_gauss_quad_rule(int64_t n, float weights[], float points[], ...);
void imsl_d_gauss_quad_rule(int64_t n, double weights[], double points[], ...);

#ifdef __cplusplus
}
#endif

#endif
