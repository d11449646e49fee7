/* numlib nonparametric tests on blocked data (statistical half). See
 * API.md. Integers in option lists are int64_t words; "a" options take an
 * address, "d" options a double by value. */
#ifndef NUMLIB_NONPARAM_H
#define NUMLIB_NONPARAM_H

#include <stdint.h>

#include <numlib/statistics.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_NP_FUZZ 11870        /* double: ties within this distance */
#define NUMLIB_NP_LEVEL 10070       /* double: level of the multiple comparisons, in (0, 1) */
#define NUMLIB_NP_LSD 11230         /* address: one value, the least significant difference */
#define NUMLIB_NP_STATS 14810       /* address: the entry's statistics (layout in API.md) */
#define NUMLIB_NP_SUM_RANK 30016    /* address: k rank sums */
#define NUMLIB_NP_Q 20600           /* address: one value, Cochran's Q (NaN until computed) */
#define NUMLIB_NP_FRIEDMAN_STATS 6  /* values written through NUMLIB_NP_STATS */
#define NUMLIB_NP_N_MISSING 13440   /* address: one int64_t, the NaN observations left out */
#define NUMLIB_NP_DISPERSION 30017  /* two int64_t: group size k >= 2, measure 0 range / 1 standard deviation */
#define NUMLIB_NP_RETURN_USER 14280 /* address: the entry's result array, else a handed-out block */

/* Friedman's test on x (n_blocks rows of n_treatments): the chi-squared
 * p-value. */
float imsls_f_friedmans_test(int64_t n_blocks, int64_t n_treatments, float *x, ...);
double imsls_d_friedmans_test(int64_t n_blocks, int64_t n_treatments, double *x, ...);

/* Cochran's Q on 0/1 data x (n_observations rows of n_variables): its
 * chi-squared p-value; Q through NUMLIB_NP_Q. */
float imsls_f_cochran_q_test(int64_t n_observations, int64_t n_variables, float *x, ...);
double imsls_d_cochran_q_test(int64_t n_observations, int64_t n_variables, double *x, ...);

/* Tie statistics of x sorted ascending: 4 values (API.md). */
float *imsls_f_tie_statistics(int64_t n, float *x, ...);
double *imsls_d_tie_statistics(int64_t n, double *x, ...);

/* Kruskal-Wallis test of n_groups samples of sizes ni, y group after
 * group: 4 values (API.md). */
float *imsls_f_kruskal_wallis_test(int64_t n_groups, int64_t ni[], float *y, ...);
double *imsls_d_kruskal_wallis_test(int64_t n_groups, int64_t ni[], double *y, ...);

/* Jonckheere and Terpstra's test for ordered groups (sizes ni, y group
 * after group): 17 values (API.md). */
float *imsls_f_k_trends_test(int64_t n_groups, int64_t ni[], float *y, ...);
double *imsls_d_k_trends_test(int64_t n_groups, int64_t ni[], double *y, ...);

/* Cox and Stuart's sign test for trend in location (or, with
 * NUMLIB_NP_DISPERSION, in dispersion) of the series x: 8 values; counts
 * (8 int64_t) through NUMLIB_NP_STATS (API.md). */
float *imsls_f_cox_stuart_trends_test(int64_t n, float *x, ...);
double *imsls_d_cox_stuart_trends_test(int64_t n, double *x, ...);

/* Noether's test for cyclical trend on the series x: 3 p-values; counts
 * (6 int64_t) through NUMLIB_NP_STATS (API.md). */
float *imsls_f_noether_cyclical_trend(int64_t n, float *x, ...);
double *imsls_d_noether_cyclical_trend(int64_t n, double *x, ...);

#ifdef __cplusplus
}
#endif

#endif
