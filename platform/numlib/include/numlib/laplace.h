/* numlib inverse Laplace transform by Weeks' method. See API.md ("Inverse
 * Laplace transform"). */
#ifndef NUMLIB_LAPLACE_H
#define NUMLIB_LAPLACE_H

#include <stdint.h>

#include <numlib/linsys.h> /* numlib_complex, numlib_d_complex */

#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260 /* address: the caller's result array */
#endif
#define NUMLIB_OPT_PSEUDO_ACCURACY 11124 /* double: strictly between 0 and 1 */
#define NUMLIB_OPT_SIGMA 11125           /* double: the abscissa sigma */
#define NUMLIB_OPT_BVALUE 11126          /* double: the Laguerre scale b */
#define NUMLIB_OPT_MAX_COEFFICIENTS 11127 /* int64_t: a multiple of 4, at least 8 */
#define NUMLIB_OPT_ERROR_EST 11128       /* T *: by-product 0, the total error estimate */
#define NUMLIB_OPT_DISC_ERROR 11129      /* T *: by-product 1, its discretisation part */
#define NUMLIB_OPT_TRUNC_ERROR 11130     /* T *: by-product 2, its truncation part */
#define NUMLIB_OPT_COND_ERROR 11131      /* T *: by-product 3, its conditioning part */
#define NUMLIB_OPT_SIGMA_USED 11132      /* T *: by-product 4, sigma used */
#define NUMLIB_OPT_BVALUE_USED 11133     /* T *: by-product 5, b used */
#define NUMLIB_OPT_N_COEFFICIENTS 11134  /* T *: by-product 6, coefficients used */
#define NUMLIB_OPT_LARGEST_COEF 11135    /* T *: by-product 7, largest coefficient magnitude */
#define NUMLIB_OPT_STATUS_ARRAY 11136    /* int32_t **: the n indicators, a block to free */

#ifdef __cplusplus
extern "C" {
#endif

/* f(t_i), i < n, from its transform fcn (abscissa of convergence below
 * sigma0); options above, closed by 0. The float entry computes in double
 * and calls fcn with single-precision values. */
float *imsl_f_inverse_laplace(numlib_complex (*fcn)(numlib_complex), float sigma0, int64_t n, const float *t, ...);
double *imsl_d_inverse_laplace(numlib_d_complex (*fcn)(numlib_d_complex), double sigma0, int64_t n, const double *t,
                               ...);

#ifdef __cplusplus
}
#endif

#endif
