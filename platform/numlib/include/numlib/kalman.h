/* numlib Kalman filter step (statistical half). See API.md. Integers in
 * option lists are int64_t words; "a" options take an address, reals by
 * value are doubles. */
#ifndef NUMLIB_KALMAN_H
#define NUMLIB_KALMAN_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_KALMAN_TOLERANCE 15040 /* double: Cholesky pivot tolerance, 0 <= tol < 1 (default 100 eps) */
#define NUMLIB_KALMAN_UPDATE 25920    /* integer ny, then addresses of y (ny), Z (ny x nb), R (ny x ny) */
#define NUMLIB_KALMAN_T 40015         /* address: nb x nb transition matrix (default identity) */
#define NUMLIB_KALMAN_Q 14000         /* address: nb x nb state noise covariance (default zero) */
#define NUMLIB_KALMAN_V 15380         /* address: ny innovations y - Z b */
#define NUMLIB_KALMAN_COVV 40013      /* address: ny x ny innovation covariance Z P Z' + R */

/* One step of the covariance-form filter on the state b (nb), P (nb x nb,
 * row major) and the running totals n, ss and alndet, all updated in place
 * only when the step succeeds. */
void imsls_f_kalman(int64_t nb, float *b, float *covb, int64_t *n, float *ss, float *alndet, ...);
void imsls_d_kalman(int64_t nb, double *b, double *covb, int64_t *n, double *ss, double *alndet, ...);

#ifdef __cplusplus
}
#endif

#endif
