/* numlib regression: best-subset and stepwise selection of regressors.
 * See API.md, "Regression, variable selection". */
#ifndef NUMLIB_REGRESSION_SELECT_H
#define NUMLIB_REGRESSION_SELECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of both entries. */
#define NUMLIB_OPT_SEL_WEIGHTS 15400     /* address: n weights */
#define NUMLIB_OPT_SEL_FREQUENCIES 11790 /* address: n frequencies */
#define NUMLIB_OPT_SEL_COV_NOBS 15670    /* integer nobs, address of (c + 1) x (c + 1) cross-products */

/* Best subsets. */
#define NUMLIB_OPT_SEL_NO_PRINT 15660        /* no value: accepted, nothing is printed anyway */
#define NUMLIB_OPT_SEL_R_SQUARED 14370       /* integer: R-squared, sizes 1 .. this value */
#define NUMLIB_OPT_SEL_ADJ_R_SQUARED 10050   /* no value: adjusted R-squared */
#define NUMLIB_OPT_SEL_MALLOWS_CP 12890      /* no value: Mallows' Cp */
#define NUMLIB_OPT_SEL_MAX_N_BEST 13040      /* integer: best regressions (1) */
#define NUMLIB_OPT_SEL_MAX_N_GOOD 13050      /* integer: regressions kept per size (10) */
#define NUMLIB_OPT_SEL_CRITERIONS 16065      /* two addresses: int64 index, criterion values */
#define NUMLIB_OPT_SEL_VARIABLES 16066       /* two addresses: int64 index, int64 variable numbers */
#define NUMLIB_OPT_SEL_COEF_STATISTICS 16067 /* two addresses: int64 index, rows of 5 reals */

/* Stepwise. */
#define NUMLIB_OPT_STEP_FIRST 10060        /* no value: one step by default */
#define NUMLIB_OPT_STEP_INTERMEDIATE 11630 /* no value: one step by default */
#define NUMLIB_OPT_STEP_LAST 12410         /* no value: steps until done */
#define NUMLIB_OPT_STEP_ALL 12680          /* no value: steps until done (the default) */
#define NUMLIB_OPT_STEP_FORWARD 11770      /* no value */
#define NUMLIB_OPT_STEP_BACKWARD 10200     /* no value */
#define NUMLIB_OPT_STEP_STEPWISE 14860     /* no value (the default) */
#define NUMLIB_OPT_STEP_N_STEPS 13490      /* integer: steps at most (-1: until done) */
#define NUMLIB_OPT_STEP_FORCE 11760        /* integer: levels 1 .. this value are forced in */
#define NUMLIB_OPT_STEP_LEVELS 15680       /* address: c + 1 int64 levels */
#define NUMLIB_OPT_STEP_P_IN 20007         /* address of a real: p-value to enter (0.05) */
#define NUMLIB_OPT_STEP_P_OUT 20008        /* address of a real: p-value to leave (0.10) */
#define NUMLIB_OPT_STEP_TOLERANCE 15050    /* address of a real: dependence tolerance */
#define NUMLIB_OPT_STEP_ANOVA_TABLE 10090  /* address: 15 reals */
#define NUMLIB_OPT_STEP_COEF_T_TESTS 10720 /* address: c x 4 reals */
#define NUMLIB_OPT_STEP_COEF_VIF 10740     /* address: c reals */
#define NUMLIB_OPT_STEP_IN_MODEL 15880     /* address: c + 1 int64 (1 in the model, -1 not) */
#define NUMLIB_OPT_STEP_HISTORY 15890      /* address: c + 1 int64 */
#define NUMLIB_OPT_STEP_SWEPT 15900        /* address: (c + 1) x (c + 1) reals */
#define NUMLIB_OPT_STEP_END 15910          /* address of an int64: 1 when no step is left */

/* x: n x c by rows, y: n. */
void imsls_f_regression_selection(int64_t n, int64_t c, float *x, float *y, ...);
void imsls_d_regression_selection(int64_t n, int64_t c, double *x, double *y, ...);
void imsls_f_regression_stepwise(int64_t n, int64_t c, float *x, float *y, ...);
void imsls_d_regression_stepwise(int64_t n, int64_t c, double *x, double *y, ...);

#ifdef __cplusplus
}
#endif

#endif
