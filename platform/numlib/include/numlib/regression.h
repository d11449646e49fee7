/* numlib regression, part one: multivariate linear regression and its
 * information record, summary statistics. See API.md, "Regression". */
#ifndef NUMLIB_REGRESSION_H
#define NUMLIB_REGRESSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_REG_RETURN_USER 14280     /* address: the coefficients (p x q) go there */
#define NUMLIB_OPT_REG_NO_INTERCEPT 13350    /* no value: fit without intercept */
#define NUMLIB_OPT_REG_N_DEPENDENT 20900     /* integer: q, the number of dependent variables */
#define NUMLIB_OPT_REG_TOLERANCE 15050       /* address of a real: rank tolerance */
#define NUMLIB_OPT_REG_WEIGHTS 15400         /* address: n weights */
#define NUMLIB_OPT_REG_FREQUENCIES 11790     /* address: n frequencies */
#define NUMLIB_OPT_REG_ANOVA_TABLE 10090     /* address: 15 values per dependent variable */
#define NUMLIB_OPT_REG_RESIDUAL 14220        /* address: n x q residuals */
#define NUMLIB_OPT_REG_X_MEAN 15500          /* address: k means of the independent variables */
#define NUMLIB_OPT_REG_COEF_COVARIANCES 10700 /* address: q matrices p x p */
#define NUMLIB_OPT_REG_RANK 14110            /* address of an int64_t: the rank */
#define NUMLIB_OPT_REG_INFO 14140            /* address of a pointer: the information record */
#define NUMLIB_OPT_REG_COEF_T_TESTS 10720    /* address: p x 4 (estimate, s.e., t, p-value) */
#define NUMLIB_OPT_REG_COEF_VIF 10740        /* address: p variance inflation factors */
#define NUMLIB_OPT_REG_CONFIDENCE 18000      /* address of a real: level in percent (95) */
#define NUMLIB_OPT_REG_Y 15535               /* address: m observed values */
#define NUMLIB_OPT_REG_CI_MEAN 14425         /* two addresses: limits of the mean response */
#define NUMLIB_OPT_REG_PI_NEW 13830          /* two addresses: prediction limits of a new observation */
#define NUMLIB_OPT_REG_CI_SIMULTANEOUS 13810 /* two addresses: Working-Hotelling limits */
#define NUMLIB_OPT_REG_LEVERAGE 12750        /* address: m leverages */
#define NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL 14760
#define NUMLIB_OPT_REG_DELETED_RESIDUAL 11160
#define NUMLIB_OPT_REG_COOKSD 11010
#define NUMLIB_OPT_REG_DFFITS 11200
#define NUMLIB_OPT_HYP_HP 20947       /* address: h x p, the completely testable H (rows above the rank 0) */
#define NUMLIB_OPT_HYP_GP 20944       /* address: h x q, G of the testable part */
#define NUMLIB_OPT_HYP_G 20945        /* address: h x q input G (zeros without) */
#define NUMLIB_OPT_HYP_RANK_H 20946   /* address of an int64_t: the rank of H as given */
#define NUMLIB_OPT_HYP_G_SCPH 20943   /* address: h x u (h x q without U) input G */
#define NUMLIB_OPT_HYP_U 15180        /* integer u, address of U (q x u) */
#define NUMLIB_OPT_HYP_WILKS 20950    /* two addresses: statistic, p-value */
#define NUMLIB_OPT_HYP_ROY 20951
#define NUMLIB_OPT_HYP_HOTELLING 20952
#define NUMLIB_OPT_HYP_PILLAI 20953
#define NUMLIB_OPT_GLM_REGRESSORS 16000     /* address of a pointer: the n x r regressors (allocated) */
#define NUMLIB_OPT_GLM_CLASS_COLUMNS 16030  /* address: c zero-based columns of the classification variables */
#define NUMLIB_OPT_GLM_EFFECTS 12300        /* integer n_effects, address of counts, address of indices */
#define NUMLIB_OPT_GLM_MODEL_ORDER 13210    /* integer 1 or 2 */
#define NUMLIB_OPT_GLM_DUMMY_METHOD 11270   /* integer 2 (every level) or 3 (all but the last) */
#define NUMLIB_OPT_POLY_SSQ_POLY 14720       /* address: degree x 4 sequential (df, SS, F, p) */
#define NUMLIB_OPT_POLY_SSQ_LOF 14690        /* address: degree x 4 lack of fit (df, SS, F, p) */
#define NUMLIB_OPT_POLY_X_MEAN 15490         /* address of a real: weighted mean of x */
#define NUMLIB_OPT_POLY_X_VARIANCE 15520     /* address of a real: weighted variance of x */
#define NUMLIB_OPT_POLY_DF_PURE_ERROR 11210  /* address of an int64_t: pure-error df */
#define NUMLIB_OPT_POLY_SS_PURE_ERROR 14730  /* address of a real: pure-error sum of squares */
#define NUMLIB_OPT_POLY_INFO 13840           /* address of a pointer: the polynomial record */

/* The information record: an 18-word header and eleven arrays of the
 * entry's precision in one block (API.md gives the layout). */
typedef struct numlib_regression_record numlib_regression_record;

/* x: n x k by rows, y: n x q by rows. Returns the p x q coefficients (p
 * contiguous per dependent variable), allocated unless 14280 is given. */
float *imsls_f_regression(int64_t n, int64_t k, float *x, float *y, ...);
double *imsls_d_regression(int64_t n, int64_t k, double *x, double *y, ...);
void imsls_f_regression_summary(void *record, ...);
void imsls_d_regression_summary(void *record, ...);
/* m rows x (m x k, by rows) predicted from a record, dependent variable 1. */
float *imsls_f_regression_prediction(void *record, int64_t m, float *x, ...);
double *imsls_d_regression_prediction(void *record, int64_t m, double *x, ...);
/* Linear hypotheses H B U = G (H h x p, by rows). */
int64_t imsls_f_hypothesis_partial(void *record, int64_t h, float *H, ...);
int64_t imsls_d_hypothesis_partial(void *record, int64_t h, double *H, ...);
void imsls_f_hypothesis_scph(void *record, int64_t h, float *H, float *dfh, ...);
void imsls_d_hypothesis_scph(void *record, int64_t h, double *H, double *dfh, ...);
float imsls_f_hypothesis_test(void *record, float *scph, float dfh, ...);
double imsls_d_hypothesis_test(void *record, double *scph, double dfh, ...);
/* Regressors of x (n x (c + d), by rows); returns their number r. */
int64_t imsls_f_regressors_for_glm(int64_t n, float *x, int64_t c, int64_t d, ...);
int64_t imsls_d_regressors_for_glm(int64_t n, double *x, int64_t c, int64_t d, ...);
/* Polynomial fit of degree `degree`: degree + 1 coefficients in powers of x. */
float *imsls_f_poly_regression(int64_t n, float *x, float *y, int64_t degree, ...);
double *imsls_d_poly_regression(int64_t n, double *x, double *y, int64_t degree, ...);
float *imsls_f_poly_prediction(void *record, int64_t m, float *x, ...);
double *imsls_d_poly_prediction(void *record, int64_t m, double *x, ...);
/* Bytes of a polynomial record of output degree d, elements of elem bytes; 0 out of range. */
int64_t numlib_poly_record_bytes(int64_t d, int64_t elem);

/* Size in bytes of a record with q dependent variables, p coefficients and
 * the intercept flag, for elements of `elem` bytes; 0 when out of range. */
int64_t numlib_regression_record_bytes(int64_t q, int64_t p, int64_t intercept, int64_t elem);

#ifdef __cplusplus
}
#endif

#endif
