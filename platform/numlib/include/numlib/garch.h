/* numlib GARCH(p, q) estimation (statistical half). See API.md. Integers in
 * option lists are int64_t words; "a" options take an address, reals by
 * value are doubles. */
#ifndef NUMLIB_GARCH_H
#define NUMLIB_GARCH_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_GARCH_UPPER 30043  /* double: upper bound of omega (default 10) */
#define NUMLIB_GARCH_LOGLIK 30041 /* address: the maximum log-likelihood */
#define NUMLIB_GARCH_AIC 30042    /* address: -2 log L + 2k */
#define NUMLIB_GARCH_VAR 30039    /* address: k x k inverse of minus the Hessian of log L */

/* Maximum-likelihood estimates (omega, alpha_1..alpha_q, beta_1..beta_p) of
 * sigma2_t = omega + sum alpha_i y_(t-i)^2 + sum beta_j sigma2_(t-j) from
 * the m observations y, starting at xguess (k = p + q + 1 values). */
float *imsls_f_garch(int64_t p, int64_t q, int64_t m, float *y, float *xguess, ...);
double *imsls_d_garch(int64_t p, int64_t q, int64_t m, double *y, double *xguess, ...);

#ifdef __cplusplus
}
#endif

#endif
