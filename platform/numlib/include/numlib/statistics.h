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

/* Frequency tables. Intervals are right-closed, the end ones open below and
 * above; without options k equal intervals over [min, max] of the data. */
#define NUMLIB_STAT_CLASS_MARKS 10630    /* one-way: address of k marks; two-way: addresses of kx and ky marks */
#define NUMLIB_STAT_CUTPOINTS 11090      /* one-way: address of k - 1 cutpoints; two-way: kx - 1 and ky - 1 */
#define NUMLIB_STAT_DATA_BOUNDS 12620    /* one-way: lo, hi as two doubles by value */
#define NUMLIB_STAT_DATA_BOUNDS_2 20954  /* two-way: addresses of lo x, hi x, lo y, hi y */

/* One-way table of the n values of x in k intervals (NaN skipped). */
float *imsls_f_table_oneway(int64_t n, float *x, int64_t k, ...);
double *imsls_d_table_oneway(int64_t n, double *x, int64_t k, ...);
/* Two-way table of the pairs (x, y): kx rows of ky counts. */
float *imsls_f_table_twoway(int64_t n, float *x, float *y, int64_t kx, int64_t ky, ...);
double *imsls_d_table_twoway(int64_t n, double *x, double *y, int64_t kx, int64_t ky, ...);

/* Sorting the rows of a data matrix by key columns (sort_data). */
#define NUMLIB_STAT_ASCENDING 10120      /* nothing: ascending order (the default) */
#define NUMLIB_STAT_DESCENDING 11180     /* nothing: descending order */
#define NUMLIB_STAT_INDICES_KEYS 12310   /* address: m key columns (int64_t), from 0 */
#define NUMLIB_STAT_PERMUTATION 13760    /* address: n int64_t, the original row of each sorted row */
#define NUMLIB_STAT_N_CELL_COUNTS 13510  /* addresses: c (int64_t), observations per cell (c int64_t) */
#define NUMLIB_STAT_TABLE_COUNTS 14960   /* addresses: distinct values per key (m int64_t), the distinct
                                            values key after key, the table of counts */
#define NUMLIB_STAT_LIST_CELLS 12810     /* addresses: c (int64_t), cells (c x m), cell frequencies (c) */

/* Sorts the n rows of x (n x p by rows) in place by m keys (stable, NaN
 * keys last); the outputs in API.md. Returns x, or null on an error. */
float *imsls_f_sort_data(int64_t n, int64_t p, float *x, int64_t m, ...);
double *imsls_d_sort_data(int64_t n, int64_t p, double *x, int64_t m, ...);

/* The sizes sort_data writes for these data and keys (keys null: the first
 * m columns): cells, the distinct values of each key (distinct may be null;
 * else m entries), their sum and the length of the table of counts (the
 * product, INT64_MAX when it overflows). x is double when is_double, else
 * float. Returns 0, or -1 (nothing written) when n, p, m or a key is out of
 * range. */
int numlib_sort_data_shape(int64_t n, int64_t p, const void *x, int is_double, int64_t m, const int64_t *keys,
                           int64_t *cells, int64_t *distinct, int64_t *distinct_total, int64_t *table_length);

/* Ranks and scores (ranks). */
#define NUMLIB_STAT_FUZZ 11880           /* address: ties within this distance */
#define NUMLIB_STAT_AVERAGE_TIE 10160    /* nothing: a tie group gets the mean of its scores (default) */
#define NUMLIB_STAT_HIGHEST 12190        /* nothing: ... the highest */
#define NUMLIB_STAT_LOWEST 12860         /* nothing: ... the lowest */
#define NUMLIB_STAT_RANDOM_SPLIT 14080   /* nothing: ... its scores in random order */
#define NUMLIB_STAT_RANKS 14120          /* nothing: plain ranks 1 to n (default) */
#define NUMLIB_STAT_BLOM_SCORES 10260    /* nothing: inverse normal of (i - 3/8) / (n + 1/4) */
#define NUMLIB_STAT_NORMAL_SCORES 11560  /* nothing: expected normal order statistics */
#define NUMLIB_STAT_SAVAGE_SCORES 14390  /* nothing: sum over j <= i of 1 / (n - j + 1) */
#define NUMLIB_STAT_TUKEY_SCORES 15100   /* nothing: inverse normal of (i - 1/3) / (n + 1/3) */
#define NUMLIB_STAT_VAN_DER_WAERDEN 15300 /* nothing: inverse normal of i / (n + 1) */

/* Ranks or scores of the n observations of x, in their order. */
float *imsls_f_ranks(int64_t n, float *x, ...);
double *imsls_d_ranks(int64_t n, double *x, ...);

/* Classical tests. Triples are (degrees of freedom as int64_t *, statistic,
 * p-value) unless noted; p-values are two-sided. */
#define NUMLIB_STAT_CONF_MEAN_2 20001    /* address: confidence level of the mean intervals, percent */
#define NUMLIB_STAT_HYP_MEAN 20002       /* address: hypothesised mean (difference of the means) */
#define NUMLIB_STAT_CONF_VAR_2 20003     /* address: confidence level of the variance intervals, percent */
#define NUMLIB_STAT_HYP_VARIANCE 20004   /* address: hypothesised (common) variance */
#define NUMLIB_STAT_CHI_SQ_TEST 10510    /* triple: chi-squared test of the (common) variance */
#define NUMLIB_STAT_CI_MEAN 10560        /* two addresses: interval of the mean */
#define NUMLIB_STAT_CI_VARIANCE 10590    /* two addresses: interval of the variance */
#define NUMLIB_STAT_STD_DEV 14830        /* address: standard deviation */
#define NUMLIB_STAT_T_TEST 15130         /* triple: t test of the mean */
#define NUMLIB_STAT_MEANS 13120          /* two addresses: the two means */
#define NUMLIB_STAT_CI_DIFF_EQUAL 16076  /* two addresses: interval of the difference, equal variances */
#define NUMLIB_STAT_CI_DIFF_UNEQUAL 16077 /* two addresses: ... unequal variances */
#define NUMLIB_STAT_T_TEST_EQUAL 16073   /* triple: t test, equal variances */
#define NUMLIB_STAT_T_TEST_UNEQUAL 16074 /* three reals: Welch-Satterthwaite df, t, p */
#define NUMLIB_STAT_POOLED_VARIANCE 13850 /* address: pooled variance */
#define NUMLIB_STAT_CI_COMMON_VAR 10530  /* two addresses: interval of the common variance */
#define NUMLIB_STAT_STD_DEVS 14840       /* two addresses: the two standard deviations */
#define NUMLIB_STAT_CI_RATIO_VAR 16075   /* two addresses: interval of the ratio of the variances */
#define NUMLIB_STAT_F_TEST 11920         /* int64_t *, int64_t *, F, p: F test of equal variances */
#define NUMLIB_STAT_N_POSITIVE 13460     /* int64_t *: deviations above the percentile */
#define NUMLIB_STAT_N_ZERO 15830         /* int64_t *: deviations of 0 */
#define NUMLIB_STAT_PERCENTILE 20006     /* address: hypothesised percentile (default 0) */
#define NUMLIB_STAT_PERCENTAGE 20005     /* address: probability below it (default 0.5) */

/* One normal sample: returns the mean. */
float imsls_f_normal_one_sample(int64_t n, float *x, ...);
double imsls_d_normal_one_sample(int64_t n, double *x, ...);
/* Two normal samples: returns the first mean minus the second. */
float imsls_f_normal_two_sample(int64_t n1, float *x1, int64_t n2, float *x2, ...);
double imsls_d_normal_two_sample(int64_t n1, double *x1, int64_t n2, double *x2, ...);
/* Sign test: returns P(B >= n+), B binomial with n - n0 trials and 1 - p. */
float imsls_f_sign_test(int64_t n, float *x, ...);
double imsls_d_sign_test(int64_t n, double *x, ...);

/* Normality: the p-value of Shapiro-Wilk (14550, the default; 3 to 2000
 * observations) or Lilliefors (12780; at least 5); the later option runs. */
#define NUMLIB_STAT_LILLIEFORS 12780     /* address: the largest absolute difference */
#define NUMLIB_STAT_SHAPIRO_WILK_W 14550 /* address: W */
float imsls_f_normality_test(int64_t n, float *x, ...);
double imsls_d_normality_test(int64_t n, double *x, ...);

/* Wilcoxon tests (two-sided). The statistics array (14810) holds 10 values
 * (API.md). The signed-rank entry returns its 2 p-values (zero differences
 * dropped, then ranked) through 14280, else a handed-out block. */
#define NUMLIB_STAT_WILCOXON_STATS 14810  /* address: 10 statistics */
#define NUMLIB_STAT_FUZZ_VALUE 11870      /* double by value: ties within this distance */
float imsls_f_wilcoxon_rank_sum(int64_t n1, float *x1, int64_t n2, float *x2, ...);
double imsls_d_wilcoxon_rank_sum(int64_t n1, double *x1, int64_t n2, double *x2, ...);
float *imsls_f_wilcoxon_sign_rank(int64_t n, float *x, ...);
double *imsls_d_wilcoxon_sign_rank(int64_t n, double *x, ...);

/* Chi-squared goodness of fit against a distribution function: returns the
 * p-value. Cells are cut by k - 1 cutpoints (11110; with 11100 written as
 * equiprobable ones, computed by inverting cdf) within the range (10300). */
#define NUMLIB_STAT_CUTPOINTS_USER 11110  /* address: k - 1 cutpoints */
#define NUMLIB_STAT_EQUAL_CUTPOINTS 11100 /* nothing: write equiprobable cutpoints */
#define NUMLIB_STAT_RANGE 10300           /* two addresses: lower and upper end of the range */
#define NUMLIB_STAT_N_PARAMETERS 13450    /* integer: parameters estimated from the data */
#define NUMLIB_STAT_CELL_COUNTS 10370     /* address: k observed counts */
#define NUMLIB_STAT_CELL_EXPECTED 10390   /* address: k expected counts */
#define NUMLIB_STAT_CELL_CHI_SQ 10350     /* address: k contributions */
#define NUMLIB_STAT_CHI_SQ_DF 11140       /* address: degrees of freedom */
#define NUMLIB_STAT_CHI_SQUARED 10450     /* address: the statistic */
float imsls_f_chi_squared_test(float (*cdf)(float), int64_t n, int64_t k, float *x, ...);
double imsls_d_chi_squared_test(double (*cdf)(double), int64_t n, int64_t k, double *x, ...);

/* Two-way contingency table of r x c counts: returns the p-value of
 * Pearson's chi-squared test. 10450 and 12880 take triples (int64_t *,
 * statistic, p-value); the layouts of the others in API.md. */
#define NUMLIB_STAT_LR_CHI_SQUARED 12880  /* triple: likelihood-ratio test */
#define NUMLIB_STAT_EXPECTED 11570        /* address: (r + 1) x (c + 1) expected values with margins */
#define NUMLIB_STAT_CHI_SQ_CONTRIB 10480  /* address: (r + 1) x (c + 1) contributions with margins */
#define NUMLIB_STAT_CHI_SQ_STATS 10500    /* address: 5 summaries */
#define NUMLIB_STAT_ASSOCIATION 14790     /* address: 23 x 5 measures of association */
float imsls_f_contingency_table(int64_t r, int64_t c, float *x, ...);
double imsls_d_contingency_table(int64_t r, int64_t c, double *x, ...);

#ifdef __cplusplus
}
#endif

#endif
