/* numlib analysis of variance of designed layouts (statistical half):
 * balanced complete factorials, nested random designs and balanced mixed
 * models. See API.md. Integers in option lists are int64_t words; "a"
 * options take an address, 10860 a double by value. Each entry returns the
 * p-value of the table's F test (table element 9), NaN on failure. */
#ifndef NUMLIB_ANOVA_DESIGNS_H
#define NUMLIB_ANOVA_DESIGNS_H

#include <stdint.h>

#include <numlib/anova.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_FACT_MODEL_ORDER 13210    /* integer: highest order of the effects in the model */
#define NUMLIB_FACT_MEANS 13130          /* address: every marginal mean, prod(n_levels[i] + 1) of the factors */
#define NUMLIB_FACT_TEST_EFFECTS 14980   /* address: df, SS, F, p of each effect in the model */
#define NUMLIB_FACT_POOL_INTERACTIONS 15620 /* no value: every subscript a factor, error the pooled interactions */
#define NUMLIB_FACT_PURE_ERROR 13980     /* no value: the last subscript the replicates, error within cells */

#define NUMLIB_DESIGN_CONF 10860         /* double: confidence level of the component intervals, percent */
#define NUMLIB_DESIGN_VAR_COMPONENTS 15320 /* address: 9 per source: df, SS, MS, F, p, component, %, lower, upper */
#define NUMLIB_DESIGN_EMS 11360          /* address: expected mean square coefficients, packed by rows */
#define NUMLIB_DESIGN_Y_MEANS 30034      /* address: the grand mean and the means of every cell of each source */
#define NUMLIB_DESIGN_MODEL 20100        /* integer: 0 unrestricted (default), 1 restricted mixed model */

/* Balanced complete factorial: n_subscripts subscripts with n_levels[i]
 * levels each; y holds prod(n_levels) responses, the last subscript
 * varying fastest. */
float imsls_f_anova_factorial(int64_t n_subscripts, int64_t *n_levels, float *y, ...);
double imsls_d_anova_factorial(int64_t n_subscripts, int64_t *n_levels, double *y, ...);

/* Nested random design of n_factors levels of nesting, the last the
 * replicates. equal_levels nonzero: n_levels[i] children of every cell at
 * level i; zero: the child count of every cell, level after level. */
float imsls_f_anova_nested(int64_t n_factors, int64_t equal_levels, int64_t *n_levels, float *y, ...);
double imsls_d_anova_nested(int64_t n_factors, int64_t equal_levels, int64_t *n_levels, double *y, ...);

/* Balanced complete layout of n_factors factors analysed by a model of
 * n_model_effects effects (each a list of factor indices from 1); n_random
 * > 0 lists random factors, < 0 random effects, by index from 1. */
float imsls_f_anova_balanced(int64_t n_factors, int64_t *n_levels, float *y, int64_t n_random, int64_t *index_random,
                             int64_t n_model_effects, int64_t *n_factors_per_effect, int64_t *index_factor_per_effect,
                             ...);
double imsls_d_anova_balanced(int64_t n_factors, int64_t *n_levels, double *y, int64_t n_random, int64_t *index_random,
                              int64_t n_model_effects, int64_t *n_factors_per_effect,
                              int64_t *index_factor_per_effect, ...);

#ifdef __cplusplus
}
#endif

#endif
