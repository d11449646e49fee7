/* numlib descriptive statistics (statistical half). See API.md. Integers in
 * option lists are int64_t words; "a" options take an address. */
#ifndef NUMLIB_STATISTICS_H
#define NUMLIB_STATISTICS_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_STAT_CONF_MEAN 10890      /* address: confidence level of the mean's interval, percent */
#define NUMLIB_STAT_CONF_VARIANCE 10920  /* address: confidence level of the variance's interval, percent */
#define NUMLIB_STAT_WEIGHTS 15400        /* address: n weights */
#define NUMLIB_STAT_FREQUENCIES 11790    /* address: n frequencies */
#define NUMLIB_STAT_MISSING_BY_VARIABLE 18011 /* nothing: NaN dropped per variable, not per row */
#define NUMLIB_STAT_MEDIAN 13150         /* nothing: add the median (15 rows) */
#define NUMLIB_STAT_MEDIAN_AND_SCALE 13160 /* nothing: add the median and two scale statistics (17 rows) */

/* Summary statistics of the p columns of x (n rows of p, by rows): a
 * matrix of 14, 15 or 17 rows of p (rows in API.md). */
float *imsls_f_simple_statistics(int64_t n, int64_t p, float *x, ...);
double *imsls_d_simple_statistics(int64_t n, int64_t p, double *x, ...);

#ifdef __cplusplus
}
#endif

#endif
