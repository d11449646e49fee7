/* numlib special functions and distribution functions. See API.md
 * ("Special and distribution functions") for definitions, argument orders
 * and the errors of each entry. Float entries evaluate in double and round. */
#ifndef NUMLIB_SPECIAL_H
#define NUMLIB_SPECIAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Mathematical half: one real argument. */
#define NUMLIB_SPECIAL1(f, d) \
    float f(float x);         \
    double d(double x);
NUMLIB_SPECIAL1(imsl_f_gamma, imsl_d_gamma)
NUMLIB_SPECIAL1(imsl_f_log_gamma, imsl_d_log_gamma)
NUMLIB_SPECIAL1(imsl_f_erf, imsl_d_erf)
NUMLIB_SPECIAL1(imsl_f_erfc, imsl_d_erfc)
NUMLIB_SPECIAL1(imsl_f_erf_inverse, imsl_d_erf_inverse)
NUMLIB_SPECIAL1(imsl_f_erfc_inverse, imsl_d_erfc_inverse)
NUMLIB_SPECIAL1(imsl_f_airy_Ai, imsl_d_airy_Ai)
NUMLIB_SPECIAL1(imsl_f_airy_Bi, imsl_d_airy_Bi)
NUMLIB_SPECIAL1(imsl_f_airy_Ai_derivative, imsl_d_airy_Ai_derivative)
NUMLIB_SPECIAL1(imsl_f_airy_Bi_derivative, imsl_d_airy_Bi_derivative)
NUMLIB_SPECIAL1(imsl_f_elliptic_integral_K, imsl_d_elliptic_integral_K)
NUMLIB_SPECIAL1(imsl_f_elliptic_integral_E, imsl_d_elliptic_integral_E)
NUMLIB_SPECIAL1(imsl_f_fresnel_integral_S, imsl_d_fresnel_integral_S)
NUMLIB_SPECIAL1(imsl_f_fresnel_integral_C, imsl_d_fresnel_integral_C)
NUMLIB_SPECIAL1(imsl_f_bessel_exp_I0, imsl_d_bessel_exp_I0)
NUMLIB_SPECIAL1(imsl_f_bessel_exp_I1, imsl_d_bessel_exp_I1)
NUMLIB_SPECIAL1(imsl_f_bessel_exp_K0, imsl_d_bessel_exp_K0)
NUMLIB_SPECIAL1(imsl_f_bessel_exp_K1, imsl_d_bessel_exp_K1)

/* Two real arguments. */
#define NUMLIB_SPECIAL2(f, d)  \
    float f(float x, float y); \
    double d(double x, double y);
NUMLIB_SPECIAL2(imsl_f_beta, imsl_d_beta)                   /* (a, b) */
NUMLIB_SPECIAL2(imsl_f_log_beta, imsl_d_log_beta)           /* (a, b) */
NUMLIB_SPECIAL2(imsl_f_gamma_incomplete, imsl_d_gamma_incomplete) /* (a, x) */
NUMLIB_SPECIAL2(imsl_f_elliptic_integral_RC, imsl_d_elliptic_integral_RC) /* (x, y) */

/* Three real arguments. */
#define NUMLIB_SPECIAL3(f, d)           \
    float f(float x, float y, float z); \
    double d(double x, double y, double z);
NUMLIB_SPECIAL3(imsl_f_beta_incomplete, imsl_d_beta_incomplete) /* (x, a, b) */
NUMLIB_SPECIAL3(imsl_f_elliptic_integral_RF, imsl_d_elliptic_integral_RF)
NUMLIB_SPECIAL3(imsl_f_elliptic_integral_RD, imsl_d_elliptic_integral_RD)

float imsl_f_elliptic_integral_RJ(float x, float y, float z, float rho);
double imsl_d_elliptic_integral_RJ(double x, double y, double z, double rho);

/* Statistical half. */
NUMLIB_SPECIAL1(imsls_f_normal_cdf, imsls_d_normal_cdf)
NUMLIB_SPECIAL1(imsls_f_normal_inverse_cdf, imsls_d_normal_inverse_cdf)
NUMLIB_SPECIAL2(imsls_f_chi_squared_cdf, imsls_d_chi_squared_cdf)                 /* (x, df) */
NUMLIB_SPECIAL2(imsls_f_chi_squared_inverse_cdf, imsls_d_chi_squared_inverse_cdf) /* (p, df) */
NUMLIB_SPECIAL3(imsls_f_non_central_chi_sq, imsls_d_non_central_chi_sq)         /* (x, df, lambda) */
NUMLIB_SPECIAL3(imsls_f_non_central_chi_sq_inv, imsls_d_non_central_chi_sq_inv) /* (p, df, lambda) */
NUMLIB_SPECIAL2(imsls_f_t_cdf, imsls_d_t_cdf)         /* (t, df) */
NUMLIB_SPECIAL2(imsls_f_t_inverse, imsls_d_t_inverse) /* (p, df) */
NUMLIB_SPECIAL2(imsls_f_gamma_cdf, imsls_d_gamma_cdf) /* (x, a) */
NUMLIB_SPECIAL3(imsls_f_F_cdf, imsls_d_F_cdf)                 /* (x, dfn, dfd) */
NUMLIB_SPECIAL3(imsls_f_F_inverse_cdf, imsls_d_F_inverse_cdf) /* (p, dfn, dfd) */
NUMLIB_SPECIAL3(imsls_f_beta_cdf, imsls_d_beta_cdf)                 /* (x, a, b) */
NUMLIB_SPECIAL3(imsls_f_beta_inverse_cdf, imsls_d_beta_inverse_cdf) /* (p, a, b) */
NUMLIB_SPECIAL3(imsls_f_bivariate_normal_cdf, imsls_d_bivariate_normal_cdf) /* (x, y, rho) */

#undef NUMLIB_SPECIAL1
#undef NUMLIB_SPECIAL2
#undef NUMLIB_SPECIAL3

/* Distribution functions with integer arguments (whole 64-bit words; a value
 * outside 32 bits is the terminal STAT_INTEGER_OUT_OF_RANGE). */
float imsls_f_non_central_t_cdf(float t, int64_t df, float delta);
double imsls_d_non_central_t_cdf(double t, int64_t df, double delta);
float imsls_f_non_central_t_inv_cdf(float p, int64_t df, float delta);
double imsls_d_non_central_t_inv_cdf(double p, int64_t df, double delta);
float imsls_f_poisson_cdf(int64_t k, float theta);
double imsls_d_poisson_cdf(int64_t k, double theta);
/* k of n drawn without replacement from a lot of l holding m marked. */
float imsls_f_hyper_cdf(int64_t k, int64_t n, int64_t m, int64_t l);
double imsls_d_hyper_cdf(int64_t k, int64_t n, int64_t m, int64_t l);
float imsls_f_binomial_cdf(int64_t k, int64_t n, float p);
double imsls_d_binomial_cdf(int64_t k, int64_t n, double p);

#ifdef __cplusplus
}
#endif

#endif
