/* numlib exact tests on two-way contingency tables (statistical half): full
 * enumeration and the network algorithm. See API.md. Integers in option
 * lists are int64_t words; "a" options take an address, "d" options a
 * double by value. */
#ifndef NUMLIB_EXACT_H
#define NUMLIB_EXACT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_EXACT_PROB_TABLE 20610    /* address: probability of the observed table */
#define NUMLIB_EXACT_P_VALUE 20620       /* address: p-value of Fisher's exact test */
#define NUMLIB_EXACT_P_CHI_SQUARED 20630 /* address: exact p-value of Pearson's chi-squared (enumeration) */
/* Three integers (factor1, factor2, max_attempts) and an int64_t address
 * receiving the attempts made (network). */
#define NUMLIB_EXACT_WORKSPACE 20640
/* Three doubles: expect, percent, emin, the conditions for the chi-squared
 * shortcut in sub-tables (network). */
#define NUMLIB_EXACT_COCHRAN 20650
#define NUMLIB_EXACT_NO_APPROXIMATION 20660 /* nothing: expect becomes the largest finite double */

/* Fisher's exact test on the n_rows x n_columns table (by rows) by listing
 * every table with its margins: the p-value. */
float imsls_f_exact_enumeration(int64_t n_rows, int64_t n_columns, float *table, ...);
double imsls_d_exact_enumeration(int64_t n_rows, int64_t n_columns, double *table, ...);

/* The same by the network algorithm: the p-value. */
float imsls_f_exact_network(int64_t n_rows, int64_t n_columns, float *table, ...);
double imsls_d_exact_network(int64_t n_rows, int64_t n_columns, double *table, ...);

#ifdef __cplusplus
}
#endif

#endif
