/* numlib ARMA estimation and forecasting (statistical half). See API.md.
 * Integers in option lists are int64_t words; "a" options take an address,
 * reals are passed by address in the entry's precision. */
#ifndef NUMLIB_ARMA_H
#define NUMLIB_ARMA_H

#include <stdint.h>

#include <numlib/utilities.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_ARMA_COEFFS 14280        /* addresses of the constant (1), AR (p) and MA (q) estimates */
#define NUMLIB_ARMA_AR_LAGS 10110       /* address of p int64_t AR lags (least squares; default 1..p) */
#define NUMLIB_ARMA_MA_LAGS 13110       /* address of q int64_t MA lags (least squares; default 1..q) */
#define NUMLIB_ARMA_MEAN_ESTIMATE 10930 /* nothing: least squares estimates the constant (the default) */
#define NUMLIB_ARMA_NO_MEAN 13340       /* nothing: least squares keeps the mean fixed */
#define NUMLIB_ARMA_RELERR 20019        /* address: relative precision of the iterations */
#define NUMLIB_ARMA_MAX_ITN 12970       /* integer: maximum number of iterations (default 200) */
#define NUMLIB_ARMA_LEAST_SQUARES 12700 /* nothing: conditional least squares */
#define NUMLIB_ARMA_MOMENTS 13180       /* nothing: method of moments (the default) */
#define NUMLIB_ARMA_CONV_TOL 20018      /* address: relative sum-of-squares tolerance (least squares) */
#define NUMLIB_ARMA_MOMENTS_OUT 16055   /* address: p + q + 2 values, the mean and autocovariances 0..p+q */
#define NUMLIB_ARMA_COV 16053           /* address: k x k covariance of the least-squares estimates */
#define NUMLIB_ARMA_RESIDUALS 14220     /* address: n residuals of the least-squares fit */
#define NUMLIB_ARMA_SIGMA2 14740        /* address: innovation variance of the least-squares fit */
#define NUMLIB_ARMA_MODEL 16056         /* address of a void *: receives the fitted model record */
#define NUMLIB_ARMA_BACKCAST 20017      /* integer length, address of a tolerance (least squares; checked) */
#define NUMLIB_ARMA_MEAN 16051          /* address: the mean to use; receives the final mean */

#define NUMLIB_ARMA_CONFIDENCE 18000 /* address: confidence level of the limits in percent (default 95) */
#define NUMLIB_ARMA_BACK_ORIGIN 10210 /* integer: forecasts also from up to this many origins back */

/* Constant, AR and MA estimates (1 + p + q values) of an ARMA(p, q) model of
 * the n observations w. */
float *imsls_f_arma(int64_t n_observations, float *w, int64_t p, int64_t q, ...);
double *imsls_d_arma(int64_t n_observations, double *w, int64_t p, int64_t q, ...);

/* Forecasts of a model record from imsls_?_arma (16056): n_predict rows of
 * back_origin + 3 values. */
float *imsls_f_arma_forecast(void *model, int64_t n_predict, ...);
double *imsls_d_arma_forecast(void *model, int64_t n_predict, ...);

#ifdef __cplusplus
}
#endif

#endif
