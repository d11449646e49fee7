/* numlib tests of multivariate normality and of randomness (statistical
 * half). See API.md. Integers in option lists are int64_t words; "a" options
 * take an address. */
#ifndef NUMLIB_GOF_TESTS_H
#define NUMLIB_GOF_TESTS_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_MVN_WEIGHTS 15400       /* address: n weights */
#define NUMLIB_MVN_FREQUENCIES 11790   /* address: n frequencies */
#define NUMLIB_MVN_N_USED 20800        /* address of a scalar: the sum of the frequencies used */
#define NUMLIB_MVN_SUM_WEIGHTS 30035   /* address of a scalar: the sum of frequency times weight */
#define NUMLIB_MVN_MEANS 13130         /* address: p means */
#define NUMLIB_MVN_R_MATRIX 16069      /* address: p x p upper Cholesky factor of the covariance */
#define NUMLIB_MVN_ROWS_MISSING 20400  /* address of an int64_t: rows left out for NaN */

/* Mardia's multivariate skewness and kurtosis tests on the n x p matrix x
 * (rows are observations): 13 values (API.md). */
float *imsls_f_multivar_normality_test(int64_t n_observations, int64_t n_variables, float *x, ...);
double *imsls_d_multivar_normality_test(int64_t n_observations, int64_t n_variables, double *x, ...);

#define NUMLIB_RND_RUNS 30029          /* addresses: n_run run counts, n_run x n_run covariances */
#define NUMLIB_RND_PAIRS 30027         /* integer lag, address: n_run x n_run pair counts */
#define NUMLIB_RND_DSQUARE 30025       /* address: n_run counts of squared distances in the square */
#define NUMLIB_RND_DCUBE 30023         /* address: n_run counts of squared distances in the cube */
#define NUMLIB_RND_RUNS_EXPECT 30032   /* address: n_run expected run counts (runs test only) */
#define NUMLIB_RND_CHI_SQUARED 10450   /* address of a scalar: the chi-squared statistic */
#define NUMLIB_RND_DF 11185            /* address of a scalar: its degrees of freedom */
#define NUMLIB_RND_CELL_EXPECT 30030   /* address of a scalar: expected count per cell (not with runs) */

/* One randomness test of x (the option chosen); returns the chi-squared
 * p-value. */
float imsls_f_randomness_test(int64_t n_observations, float *x, int64_t n_run, ...);
double imsls_d_randomness_test(int64_t n_observations, double *x, int64_t n_run, ...);

#ifdef __cplusplus
}
#endif

#endif
