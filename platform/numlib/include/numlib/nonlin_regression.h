/* numlib nonlinear regression with a caller's model function.
 * See API.md, "Nonlinear regression". */
#ifndef NUMLIB_NONLIN_REGRESSION_H
#define NUMLIB_NONLIN_REGRESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Integers are words; reals are addresses of values of the entry's precision. */
#define NUMLIB_OPT_NLR_MAX_ITN 12970       /* integer: iterations (default 100) */
#define NUMLIB_OPT_NLR_DIGITS 12030        /* integer: good digits of the model values */
#define NUMLIB_OPT_NLR_MAX_JACOBIAN 13000  /* integer: Jacobian evaluations (default 400) */
#define NUMLIB_OPT_NLR_MAX_SSE_EVAL 13060  /* integer: sum-of-squares evaluations (default 400) */
#define NUMLIB_OPT_NLR_GRADIENT_EPS 20009  /* real: scaled gradient tolerance */
#define NUMLIB_OPT_NLR_STEP_EPS 20010      /* real: scaled step tolerance */
#define NUMLIB_OPT_NLR_SSE_REL_EPS 20011   /* real: relative sum-of-squares tolerance */
#define NUMLIB_OPT_NLR_SSE_ABS_EPS 20012   /* real: absolute sum-of-squares tolerance */
#define NUMLIB_OPT_NLR_MAX_STEP 13090      /* real: largest scaled step */
#define NUMLIB_OPT_NLR_TRUST_REGION 20014  /* real: first trust-region radius */
#define NUMLIB_OPT_NLR_TOLERANCE 15050     /* real: rank tolerance */
#define NUMLIB_OPT_NLR_THETA_GUESS 15000   /* address: p starting values (default 0) */
#define NUMLIB_OPT_NLR_THETA_SCALE 15010   /* address: p positive scales of theta */
#define NUMLIB_OPT_NLR_DF 11185            /* address of an int64_t: n - rank */
#define NUMLIB_OPT_NLR_RANK 16070          /* address of an int64_t: rank of the Jacobian */
#define NUMLIB_OPT_NLR_SSE 14640           /* address of a real: residual sum of squares */
#define NUMLIB_OPT_NLR_PREDICTED 16080     /* address: n predicted values */
#define NUMLIB_OPT_NLR_RESIDUAL 14220      /* address: n residuals y - predicted */
#define NUMLIB_OPT_NLR_R 16069             /* address: p x p upper triangular R, R'R = J'J */
#define NUMLIB_OPT_NLR_JACOBIAN 12520      /* procedure: jac(k, x, p, theta, row) */
#define NUMLIB_OPT_NLR_RETURN_USER 14280   /* address: the p parameters go there */

/* fcn(k, x, p, theta): the model at one observation x (k values).
 * x: n x k by rows, y: n. Returns the p fitted parameters, allocated unless
 * 14280 gives an address; null after a fatal error. */
float *imsls_f_nonlinear_regression(float (*fcn)(int64_t, float *, int64_t, float *), int64_t p, int64_t n,
                                    int64_t k, float *x, float *y, ...);
double *imsls_d_nonlinear_regression(double (*fcn)(int64_t, double *, int64_t, double *), int64_t p, int64_t n,
                                     int64_t k, double *x, double *y, ...);

/* The fit under linear constraints and bounds: the same model function. */
#define NUMLIB_OPT_NLO_THETA_GUESS 15000  /* address: p starting values (default 0), projected onto the feasible set */
#define NUMLIB_OPT_NLO_THETA_SCALE 20470  /* address: p positive typical sizes' reciprocals */
#define NUMLIB_OPT_NLO_DIFF_STEPS 20480   /* address: p relative difference steps (0: sqrt(eps)) */
#define NUMLIB_OPT_NLO_FREQUENCIES 11790  /* address: n frequencies */
#define NUMLIB_OPT_NLO_WEIGHTS 15400      /* address: n weights */
#define NUMLIB_OPT_NLO_ACCURACY 20491     /* address of a real: relative change of the sum that stops */
#define NUMLIB_OPT_NLO_MAX_FCN 13060      /* address of an int64_t: the limit in (default 400), evaluations out */
#define NUMLIB_OPT_NLO_SSE 14640          /* address of a real: weighted residual sum of squares */
#define NUMLIB_OPT_NLO_PREDICTED 16080    /* address: n predicted values */
#define NUMLIB_OPT_NLO_RESIDUAL 14220     /* address: n residuals y - predicted */
#define NUMLIB_OPT_NLO_JACOBIAN 12520     /* procedure: jac(k, x, p, theta, row) */
#define NUMLIB_OPT_NLO_CONSTRAINTS 20540  /* integers m, meq, addresses A (m x p by rows), b (m) */
#define NUMLIB_OPT_NLO_GRADIENT 20500     /* address: p values, the gradient of half the sum at the solution */
#define NUMLIB_OPT_NLO_BOUNDS 20520       /* addresses: lower (p), upper (p), the bound type (one int64_t) */
#define NUMLIB_OPT_NLO_RETURN_USER 14280  /* address: the p parameters go there */

/* Constraints: rows i < meq A_i theta = b_i, the others A_i theta <= b_i.
 * Returns the p parameters, allocated unless 14280 gives an address; null
 * after a fatal error. */
float *imsls_f_nonlinear_optimization(float (*fcn)(int64_t, float *, int64_t, float *), int64_t p, int64_t n,
                                      int64_t k, float *x, float *y, ...);
double *imsls_d_nonlinear_optimization(double (*fcn)(int64_t, double *, int64_t, double *), int64_t p, int64_t n,
                                       int64_t k, double *x, double *y, ...);

#ifdef __cplusplus
}
#endif

#endif
