/* numlib random numbers: the shared generator, its settings and the
 * distributions drawn from it. See API.md, "Random numbers". */
#ifndef NUMLIB_RANDOM_H
#define NUMLIB_RANDOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_RANDOM_RETURN_USER 14280 /* address: the sample goes there */
#define NUMLIB_OPT_ACCEPT_REJECT 20430      /* normal by Kinderman-Ramage (no value) */
#define NUMLIB_OPT_WEIBULL_SCALE 20670      /* double: the Weibull scale */

/* Generator settings. A seed of 0 takes one from the clock. */
void imsls_random_seed_set(int64_t seed);
int64_t imsls_random_seed_get(void);
void imsls_random_option(int64_t option);
int64_t imsls_random_option_get(void);
int64_t imsls_random_substream_seed_get(int64_t seed);

/* Continuous distributions: n deviates of the entry's precision. */
float* imsls_f_random_uniform(int64_t n, ...);
double* imsls_d_random_uniform(int64_t n, ...);
float* imsls_f_random_normal(int64_t n, ...);
double* imsls_d_random_normal(int64_t n, ...);
float* imsls_f_random_exponential(int64_t n, ...);
double* imsls_d_random_exponential(int64_t n, ...);
float* imsls_f_random_gamma(int64_t n, float a, ...);
double* imsls_d_random_gamma(int64_t n, double a, ...);
float* imsls_f_random_beta(int64_t n, float pin, float qin, ...);
double* imsls_d_random_beta(int64_t n, double pin, double qin, ...);
/* n vectors of length k, each z R, R (k x k, by rows) upper triangular. */
float* imsls_f_random_normal_multivariate(int64_t n, int64_t k, float* r, ...);
double* imsls_d_random_normal_multivariate(int64_t n, int64_t k, double* r, ...);
float* imsls_f_random_triangular(int64_t n, ...);
double* imsls_d_random_triangular(int64_t n, ...);
float* imsls_f_random_cauchy(int64_t n, ...);
double* imsls_d_random_cauchy(int64_t n, ...);
float* imsls_f_random_chi_squared(int64_t n, float df, ...);
double* imsls_d_random_chi_squared(int64_t n, double df, ...);
float* imsls_f_random_von_mises(int64_t n, float c, ...);
double* imsls_d_random_von_mises(int64_t n, double c, ...);
float* imsls_f_random_lognormal(int64_t n, float mean, float sd, ...);
double* imsls_d_random_lognormal(int64_t n, double mean, double sd, ...);
float* imsls_f_random_weibull(int64_t n, float a, ...);
double* imsls_d_random_weibull(int64_t n, double a, ...);
float* imsls_f_random_student_t(int64_t n, float df, ...);
double* imsls_d_random_student_t(int64_t n, double df, ...);
float* imsls_f_random_exponential_mix(int64_t n, float theta1, float theta2, float p, ...);
double* imsls_d_random_exponential_mix(int64_t n, double theta1, double theta2, double p, ...);
/* n points on the unit sphere in k dimensions (n x k). */
float* imsls_f_random_sphere(int64_t n, int64_t k, ...);
double* imsls_d_random_sphere(int64_t n, int64_t k, ...);
float* imsls_f_random_stable(int64_t n, float alpha, float beta, ...);
double* imsls_d_random_stable(int64_t n, double alpha, double beta, ...);

/* Discrete distributions: n 64-bit integers. */
int64_t* imsls_random_poisson(int64_t n, float theta, ...);
int64_t* imsls_f_random_uniform_discrete(int64_t n, int64_t k, ...);
int64_t* imsls_d_random_uniform_discrete(int64_t n, int64_t k, ...);
int64_t* imsls_f_random_geometric(int64_t n, float p, ...);
int64_t* imsls_d_random_geometric(int64_t n, double p, ...);
int64_t* imsls_f_random_logarithmic(int64_t n, float a, ...);
int64_t* imsls_d_random_logarithmic(int64_t n, double a, ...);
int64_t* imsls_d_random_neg_binomial(int64_t n, double r, double p, ...);
/* Special items among `drawn` taken from a population of `population`
 * holding `special`. */
int64_t* imsls_f_random_hypergeometric(int64_t n, int64_t drawn, int64_t special, int64_t population, ...);
int64_t* imsls_d_random_hypergeometric(int64_t n, int64_t drawn, int64_t special, int64_t population, ...);
int64_t* imsls_f_random_binomial(int64_t n, int64_t trials, float p, ...);
int64_t* imsls_d_random_binomial(int64_t n, int64_t trials, double p, ...);
/* A permutation of 1 to k. */
int64_t* imsls_random_permutation(int64_t k, ...);
/* n distinct indices of 1 to population, ascending. */
int64_t* imsls_random_sample_indices(int64_t n, int64_t population, ...);
/* n draws (n x k) of `trials` trials over k categories. */
int64_t* imsls_f_random_multinomial(int64_t n, int64_t trials, int64_t k, float* p, ...);

#ifdef __cplusplus
}
#endif

#endif
