/* numlib random numbers, part two: binomial quantities, distributions from
 * tables, random processes, samples, matrices and the generator's tables.
 * See API.md, "Random numbers, part two". */
#ifndef NUMLIB_RANDOM_TABLES_H
#define NUMLIB_RANDOM_TABLES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_RANDOM_EIGENVALUES 11300 /* address: n eigenvalues, a correlation matrix wanted */
#define NUMLIB_OPT_RANDOM_A_MATRIX 10180    /* address: the orthogonal matrix to use (with 11300) */

#define NUMLIB_OPT_TABLE_GIVEN 40004      /* discrete set-up: the cumulative values are in the table */
#define NUMLIB_OPT_RANDOM_TABLE 14950     /* general discrete: the array is a table from the set-up */
#define NUMLIB_OPT_FIRST_CALL 40008      /* sample run, first part: index array, count seen */
#define NUMLIB_OPT_ADDITIONAL_CALL 40009 /* sample run, a further part: index array, count seen, sample */
#define NUMLIB_OPT_ARMA_CONSTANT 25015   /* address: the constant term */
#define NUMLIB_OPT_ARMA_VAR 25025        /* address: the innovations' variance */
#define NUMLIB_OPT_ARMA_INPUT_NOISE 25030  /* address: n + L innovations to use */
#define NUMLIB_OPT_ARMA_OUTPUT_NOISE 25050 /* address: n + L innovations drawn */
#define NUMLIB_OPT_ARMA_AR_LAGS 25060    /* address: p 64-bit lags */
#define NUMLIB_OPT_ARMA_MA_LAGS 25070    /* address: q 64-bit lags */
#define NUMLIB_OPT_ARMA_START 25080      /* address: one start value per AR lag up to the largest */
#define NUMLIB_OPT_TABLE_LENGTH 90001     /* ours, int: elements the caller's table holds */

/* The probability of k successes in n trials of probability p. */
float imsls_f_binomial_pdf(int64_t k, int64_t n, float p);
double imsls_d_binomial_pdf(int64_t k, int64_t n, double p);
/* The binomial coefficient C(n, m); 0 for m < 0 or m > n. */
float imsls_f_binomial_coefficient(int64_t n, int64_t m);
double imsls_d_binomial_coefficient(int64_t n, int64_t m);

/* Order statistics i1 to i2 (1 <= i1 <= i2 <= n) of one sample of size n,
 * uniform on (0, 1) or standard normal; option 14280 (address). */
float* imsls_f_random_order_uniform(int64_t i1, int64_t i2, int64_t n, ...);
double* imsls_d_random_order_uniform(int64_t i1, int64_t i2, int64_t n, ...);
float* imsls_f_random_order_normal(int64_t i1, int64_t i2, int64_t n, ...);
double* imsls_d_random_order_normal(int64_t i1, int64_t i2, int64_t n, ...);

/* The generator's tables in their saved forms. GFSR: 1565 integers, the
 * 1563 register words plus 1, then the two lag positions (1-based). The
 * shuffle table: 128 values in (0, 1). A table set whose first element is
 * 0 or less is rebuilt at the next draw. The gets take option 14280 (the
 * address the table goes to); without it a block is handed out into *table. */
void imsls_random_GFSR_table_set(const int64_t* table);
void imsls_random_GFSR_table_get(int64_t** table, ...);
void imsls_f_random_table_set(const float* table);
void imsls_d_random_table_set(const double* table);
void imsls_f_random_table_get(float** table, ...);
void imsls_d_random_table_get(double** table, ...);

/* A random r x c table of counts (by rows) with the given row and column
 * totals; option 14280 (address). */
int64_t* imsls_random_table_twoway(int64_t nrow, int64_t ncol, const int64_t* row_totals,
                                   const int64_t* col_totals, ...);

/* A random n x n orthogonal matrix (Haar), or with 11300 a random
 * correlation matrix with the given eigenvalues; options 14280, 11300,
 * 10180 (addresses). */
float* imsls_f_random_orthogonal_matrix(int64_t n, ...);
double* imsls_d_random_orthogonal_matrix(int64_t n, ...);

/* Continuous tables: ndata rows of 5 (x, F(x), three coefficients of the
 * inverse interpolant). iopt 0: F is computed by cdf at column 0; 1: given. */
void imsls_f_continuous_table_setup(float (*cdf)(float), int64_t iopt, int64_t ndata, float* table, ...);
void imsls_d_continuous_table_setup(double (*cdf)(double), int64_t iopt, int64_t ndata, double* table, ...);
float* imsls_f_random_general_continuous(int64_t n, int64_t ndata, const float* table, ...);
double* imsls_d_random_general_continuous(int64_t n, int64_t ndata, const double* table, ...);
/* Discrete tables: nmass cumulative probabilities of imin, imin + 1, ...,
 * then nndx guide entries, the first holding nndx. Options 40004 (the
 * cumulative values given), 14280 (address, length). Returns the table
 * (handed out without 14280). */
float* imsls_f_discrete_table_setup(float (*prf)(int64_t), float del, int64_t nndx, int64_t* imin, int64_t* nmass,
                                    ...);
double* imsls_d_discrete_table_setup(double (*prf)(int64_t), double del, int64_t nndx, int64_t* imin,
                                     int64_t* nmass, ...);
/* n deviates in imin .. imin + nmass - 1 from nmass probabilities (alias
 * method) or, with 14950, from a discrete table. Options 14280, 14950,
 * 90001 (int: the table's length). */
int64_t* imsls_f_random_general_discrete(int64_t n, int64_t imin, int64_t nmass, const float* probs, ...);
int64_t* imsls_d_random_general_discrete(int64_t n, int64_t imin, int64_t nmass, const double* probs, ...);

/* Event gaps of a nonhomogeneous Poisson process on (t0, t1] with intensity
 * ftheta between theta_min and theta_max, at most m events; *ne receives
 * their number. Option 14280 (address, m values). */
float* imsls_f_random_npp(float (*ftheta)(float), float t0, float t1, float theta_min, float theta_max, int64_t m,
                          int64_t* ne, ...);
double* imsls_d_random_npp(double (*ftheta)(double), double t0, double t1, double theta_min, double theta_max,
                           int64_t m, int64_t* ne, ...);

/* A simple random sample of nsamp of the nrow rows (nvar values each, by
 * rows), or a run over a population in parts (40008, then 40009). */
float* imsls_f_random_sample(int64_t nrow, int64_t nvar, const float* population, int64_t nsamp, ...);
double* imsls_d_random_sample(int64_t nrow, int64_t nvar, const double* population, int64_t nsamp, ...);

/* An ARMA(p, q) series of n values: w_t = mu + sum phi_i w_(t - l_i) + a_t
 * - sum theta_j a_(t - m_j). Options 14280, 20430, 25015, 25025, 25030,
 * 25050, 25060, 25070, 25080. */
float* imsls_f_random_arma(int64_t n, int64_t p, const float* ar, int64_t q, const float* ma, ...);
double* imsls_d_random_arma(int64_t n, int64_t p, const double* ar, int64_t q, const double* ma, ...);

/* n vectors of length d resembling the s x d sample x (by rows), each from
 * the k nearest neighbours of a sample point chosen at random. Option 14280. */
float* imsls_f_random_mvar_from_data(int64_t n, int64_t d, int64_t s, const float* x, int64_t k, ...);
double* imsls_d_random_mvar_from_data(int64_t n, int64_t d, int64_t s, const double* x, int64_t k, ...);

#ifdef __cplusplus
}
#endif

#endif
