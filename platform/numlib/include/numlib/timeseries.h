/* numlib time-series preparation and correlation (statistical half). See
 * API.md. Integers in option lists are int64_t words; "a" options take an
 * address, reals by value are doubles. */
#ifndef NUMLIB_TIMESERIES_H
#define NUMLIB_TIMESERIES_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_TS_EXCLUDE_FIRST 11540 /* nothing: the lost observations are dropped from the front */
#define NUMLIB_TS_INCLUDE_FIRST 14500 /* nothing: the lost observations are NaN (the default) */
#define NUMLIB_TS_N_LOST 12840        /* address of an int64_t: observations lost by differencing */
#define NUMLIB_TS_ORDERS 13620        /* address of n_differences int64_t orders (default all 1) */
#define NUMLIB_TS_SHIFT 14560         /* double: shift added before the power transform */
#define NUMLIB_TS_INVERSE 25000       /* nothing: the inverse power transform */
#define NUMLIB_TS_ACV 30002           /* address: lagmax + 1 autocovariances */
#define NUMLIB_TS_SEAC 30004          /* address, integer: lagmax standard errors; 1 Bartlett, 2 Moran */
#define NUMLIB_TS_XMEAN_IN 30045      /* address of the mean to use */
#define NUMLIB_TS_XMEAN_OUT 30006     /* address: the mean used */
#define NUMLIB_TS_LAGMIN 30008        /* integer: first lag of the lack-of-fit sum (default 1) */

/* The series z differenced at periods[i], orders[i] times each. */
float *imsls_f_difference(int64_t n_observations, float *z, int64_t n_differences, int64_t *periods, ...);
double *imsls_d_difference(int64_t n_observations, double *z, int64_t n_differences, int64_t *periods, ...);

/* ((z + shift)^power - 1) / power, log(z + shift) at power 0; or the inverse. */
float *imsls_f_box_cox_transform(int64_t n_observations, float *z, float power, ...);
double *imsls_d_box_cox_transform(int64_t n_observations, double *z, double power, ...);

/* Sample autocorrelations of lags 0 to lagmax. */
float *imsls_f_autocorrelation(int64_t n_observations, float *x, int64_t lagmax, ...);
double *imsls_d_autocorrelation(int64_t n_observations, double *x, int64_t lagmax, ...);

/* Partial autocorrelations of lags 1 to lagmax from cf[0..lagmax]. */
float *imsls_f_partial_autocorrelation(int64_t lagmax, float *cf, ...);
double *imsls_d_partial_autocorrelation(int64_t lagmax, double *cf, ...);

/* Ljung-Box lack-of-fit test on cf[0..lagmax]: Q and its p-value. */
float *imsls_f_lack_of_fit(int64_t n_observations, float *cf, int64_t lagmax, int64_t npfree, ...);
double *imsls_d_lack_of_fit(int64_t n_observations, double *cf, int64_t lagmax, int64_t npfree, ...);

#define NUMLIB_GOF_DIFFERENCES 30019 /* address: D, D+, D- */
#define NUMLIB_GOF_N_MISSING_X 30020 /* address of an int64_t: NaN left out of the first sample */
#define NUMLIB_GOF_N_MISSING_Y 30021 /* address of an int64_t: NaN left out of the second sample */

/* Two-sample Kolmogorov-Smirnov test: Z, the two-sided and the one-sided
 * p-value. */
float *imsls_f_kolmogorov_two(int64_t n_x, float *x, int64_t n_y, float *y, ...);
double *imsls_d_kolmogorov_two(int64_t n_x, double *x, int64_t n_y, double *y, ...);

#define NUMLIB_GOF_N_MISSING 13440 /* address of an int64_t: NaN left out of the sample */

/* One-sample Kolmogorov-Smirnov test of x against the distribution function
 * cdf: Z, the two-sided and the one-sided p-value. */
float *imsls_f_kolmogorov_one(float (*cdf)(float), int64_t n_observations, float *x, ...);
double *imsls_d_kolmogorov_one(double (*cdf)(double), int64_t n_observations, double *x, ...);

#ifdef __cplusplus
}
#endif

#endif
