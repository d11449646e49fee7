/* numlib analysis of variance (statistical half). See API.md. Integers in
 * option lists are int64_t words; "a" options take an address. */
#ifndef NUMLIB_ANOVA_H
#define NUMLIB_ANOVA_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_ANOVA_CONF 18000          /* address: confidence level of the comparisons, percent */
#define NUMLIB_ANOVA_TABLE 10090         /* address: the 15-value table */
#define NUMLIB_ANOVA_TUKEY 16057         /* address: pairs x 5, Tukey-Kramer intervals */
#define NUMLIB_ANOVA_BONFERRONI 16058    /* address: pairs x 5, Bonferroni intervals */
#define NUMLIB_ANOVA_SCHEFFE 16059       /* address: pairs x 5, Scheffe intervals */
#define NUMLIB_ANOVA_LSD 14440           /* address: pairs x 5, Fisher's LSD intervals */
#define NUMLIB_ANOVA_SIDAK 16061         /* address: pairs x 5, Sidak intervals */
#define NUMLIB_ANOVA_GROUP_COUNTS 12100  /* address: n_groups int64_t counts used */
#define NUMLIB_ANOVA_GROUP_MEANS 12120   /* address: n_groups means */
#define NUMLIB_ANOVA_GROUP_STD_DEVS 12140 /* address: n_groups standard deviations */

/* One-way analysis of variance: n[g] responses of group g in y, group after
 * group. Returns the p-value of the F test (table element 9), NaN on
 * failure. */
float imsls_f_anova_oneway(int64_t n_groups, int64_t *n, float *y, ...);
double imsls_d_anova_oneway(int64_t n_groups, int64_t *n, double *y, ...);

#define NUMLIB_MCOMP_ALPHA 10070 /* double by value: significance level, 0.01 (default) to 0.1 */

/* Student-Newman-Keuls comparisons of n_groups means with df degrees of
 * freedom and standard error std_error of a mean: n_groups - 1 integers
 * (14280 the caller's storage, else a handed-out block). */
int64_t *imsls_f_multiple_comparisons(int64_t n_groups, float *means, int64_t df, float std_error, ...);
int64_t *imsls_d_multiple_comparisons(int64_t n_groups, double *means, int64_t df, double std_error, ...);

#ifdef __cplusplus
}
#endif

#endif
