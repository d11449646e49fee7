/* numlib scattered-data fitting: radial-basis fits and their evaluation,
 * linear least squares with caller-supplied basis functions, and surfaces
 * interpolated from scattered points of the plane. See API.md. Integers in
 * option lists are int64_t words. */
#ifndef NUMLIB_SCATTERED_H
#define NUMLIB_SCATTERED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_SUPPLY_BASIS 11062    /* procedure: the radial function phi(r) */
#define NUMLIB_OPT_RADIAL_DELTA 11064    /* address: delta of the multiquadric */
#define NUMLIB_OPT_CENTERS 11065         /* address: d x nc centers */
#define NUMLIB_OPT_RANDOM_FRACTION 11067 /* address: fraction of the centers on a grid */
#define NUMLIB_OPT_RANDOM_SEED 11068     /* int64_t: seed of the random placement */
#define NUMLIB_OPT_RADIAL_QR 11081       /* nothing: pivoted QR instead of the SVD */
#define NUMLIB_OPT_INTERCEPT 10144       /* address: the constant term (adds it to the model) */
#ifndef NUMLIB_OPT_WEIGHTS
#define NUMLIB_OPT_WEIGHTS 10141         /* address: weights of the data points */
#endif
#ifndef NUMLIB_OPT_SSE
#define NUMLIB_OPT_SSE 10145             /* address: the weighted sum of squared errors */
#endif
#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260     /* address: the caller's result array */
#endif

/* A radial-basis fit: sum_j c_j phi(|x - z_j|) plus extra_terms terms
 * (0 none, 1 a constant c_nc, dimension + 1 a constant and c_(nc+i) x_i).
 * A fit the library returns is one block (the record, then the centers and
 * the coefficients) freed by imsl_free_allocated_memory. */
typedef struct {
    int64_t dimension;
    int64_t num_centers;
    int64_t extra_terms;
    float *centers;      /* dimension x num_centers, one center's coordinates together */
    float *coefficients; /* num_centers + extra_terms */
    float (*radial_function)(float r);
    float delta;
    void *data;
    float (*radial_function_with_data)(float r, void *data);
} Imsl_f_radial_basis_fit;

typedef struct {
    int64_t dimension;
    int64_t num_centers;
    int64_t extra_terms;
    double *centers;
    double *coefficients;
    double (*radial_function)(double r);
    double delta;
    void *data;
    double (*radial_function_with_data)(double r, void *data);
} Imsl_d_radial_basis_fit;

/* Weighted least-squares radial-basis fit of f at np points x (d x np).
 * Options 11064, 11065, 11067, 11068, 10141, 11081, 11062, 10260 (a record
 * the caller owns: its centers and coefficients are handed out). */
Imsl_f_radial_basis_fit *imsl_f_radial_scattered_fit(int64_t d, int64_t np, float *x, float *f, int64_t nc, ...);
Imsl_d_radial_basis_fit *imsl_d_radial_scattered_fit(int64_t d, int64_t np, double *x, double *f, int64_t nc, ...);

/* Values of a fit at n points (d x n). Option 10260. */
float *imsl_f_radial_evaluate(int64_t n, float *x, Imsl_f_radial_basis_fit *fit, ...);
double *imsl_d_radial_evaluate(int64_t n, double *x, Imsl_d_radial_basis_fit *fit, ...);

/* Coefficients of nb basis functions fcn(k, x), k = 1..nb, fitted to f at
 * the n abscissae x by weighted least squares. Options 10260, 10141, 10144,
 * 10145. */
float *imsl_f_user_fcn_least_squares(float (*fcn)(int64_t k, float x), int64_t nb, int64_t n, float *x, float *f,
                                     ...);
double *imsl_d_user_fcn_least_squares(double (*fcn)(int64_t k, double x), int64_t nb, int64_t n, double *x,
                                      double *f, ...);

/* Surface through values at n scattered points (x, y pairs) on the grid
 * xo[nx] x yo[ny]: element i*ny + j is the value at (xo[i], yo[j]).
 * Option 10260. */
float *imsl_f_scattered_2d_interp(int64_t n, float *xydata, float *fdata, int64_t nx, int64_t ny, float *xo,
                                  float *yo, ...);
double *imsl_d_scattered_2d_interp(int64_t n, double *xydata, double *fdata, int64_t nx, int64_t ny, double *xo,
                                   double *yo, ...);

/* Declares a caller's own functions that compute the multiquadric
 * sqrt(r*r + delta*delta) with the fit's delta (in double; the float one
 * rounds the result): a fit holding one of them is evaluated as holding the
 * built-in, without a call per term. Either may be null. */
void numlib_radial_declare_multiquadric(float (*f)(float), double (*d)(double));

#ifdef __cplusplus
}
#endif

#endif
