/* numlib regression, part two: L1, Lp and least-maximum regression.
 * See API.md, "Regression, part two". */
#ifndef NUMLIB_REGRESSION2_H
#define NUMLIB_REGRESSION2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_LNORM_LAV 30009        /* no value: least absolute values (the default) */
#define NUMLIB_OPT_LNORM_LLP 30010        /* double p >= 1: the Lp criterion */
#define NUMLIB_OPT_LNORM_LMV 30011        /* no value: least maximum value */
#define NUMLIB_OPT_LNORM_SEA 30012        /* address of a real: sum of the absolute residuals (LAV) */
#define NUMLIB_OPT_LNORM_AEMAX 30013      /* address of a real: largest absolute residual (LMV) */
#define NUMLIB_OPT_LNORM_RES_LP 30014     /* address of a real: Lp norm of the residuals (LLP) */
#define NUMLIB_OPT_LNORM_TOLERANCE 15040  /* double: convergence tolerance (LLP) */
#define NUMLIB_OPT_LNORM_EPS 11370        /* double: floor of |r| in the weights (LLP) */
#define NUMLIB_OPT_LNORM_ITERATIONS 20681 /* address of an int64_t: iterations (simplex steps or Newton steps) */
#define NUMLIB_OPT_LNORM_N_MISSING 20400  /* address of an int64_t: rows left out for NaN */
#define NUMLIB_OPT_LNORM_R 16069          /* address: p x p upper triangle R (LLP) */
#define NUMLIB_OPT_LNORM_DF 11140         /* address of a real: error degrees of freedom (LLP) */
#define NUMLIB_OPT_LNORM_RESIDUAL 25580   /* address: n residuals (LLP) */
#define NUMLIB_OPT_LNORM_SCALE 14400      /* address of a real: scale (LLP) */

/* x: n x k by rows, y: n. Returns the p = k + 1 (k without intercept)
 * coefficients, allocated unless 14280 gives an address. */
float *imsls_f_Lnorm_regression(int64_t n, int64_t k, float *x, float *y, ...);
double *imsls_d_Lnorm_regression(int64_t n, int64_t k, double *x, double *y, ...);

#ifdef __cplusplus
}
#endif

#endif
