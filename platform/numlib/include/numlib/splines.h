/* numlib splines: B-splines and piecewise polynomials in one and two
 * dimensions; creation, knots, interpolation, least squares, values,
 * derivatives and integrals. See API.md. */
#ifndef NUMLIB_SPLINES_H
#define NUMLIB_SPLINES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A library spline is one block, freed with imsl_free_allocated_memory. The
 * first seven fields are the layout callers rely on; the rest is the
 * library's own. */
#define NUMLIB_SPLINE_FIELDS(T)                                                     \
    int64_t domain_dim;  /* independent variables: 1 or 2 */                        \
    int64_t target_dim;  /* dependent components: 1 */                              \
    int64_t *order;      /* domain_dim orders */                                    \
    int64_t *num_coef;   /* domain_dim coefficient counts */                        \
    int64_t *num_knots;  /* domain_dim knot counts (breakpoint counts) */           \
    T **knots;           /* domain_dim sequences (breakpoints: one after another) */ \
    T **coef;            /* target_dim coefficient blocks */                        \
    int64_t kind;        /* NUMLIB_SPLINE_BSPLINE or NUMLIB_SPLINE_PPOLY */         \
    int64_t elt_size;    /* sizeof(T) */                                            \
    int64_t knot_space[2]; /* knot (breakpoint) elements allocated per variable */  \
    int64_t coef_space     /* coefficient elements allocated per component */

#define NUMLIB_SPLINE_BSPLINE 0x42535031 /* B-spline */
#define NUMLIB_SPLINE_PPOLY 0x50505031   /* piecewise polynomial */

typedef struct {
    NUMLIB_SPLINE_FIELDS(float);
} Imsl_f_spline;
typedef struct {
    NUMLIB_SPLINE_FIELDS(double);
} Imsl_d_spline;
/* A piecewise polynomial has the same fields: breakpoints ξ0 < ... < ξl,
 * piece i holding D^j s(ξi+) at coef[0][i*order + j], j = 0 .. order-1. */
typedef Imsl_f_spline Imsl_f_ppoly;
typedef Imsl_d_spline Imsl_d_ppoly;

/* Option codes. */
#define NUMLIB_OPT_KNOTS 10035            /* address per variable: the knots */
#define NUMLIB_OPT_ORDER 10036            /* integer per variable: the order */
#define NUMLIB_OPT_OPTIMUM_KNOTS 10037    /* nothing: optimal knots */
#define NUMLIB_OPT_WEIGHTS 10141          /* address per variable: weights */
#define NUMLIB_OPT_OPTIMIZE 10143         /* nothing: least squares with variable knots */
#define NUMLIB_OPT_SSE 10145              /* address: the weighted sum of squared errors */
#define NUMLIB_OPT_KNOTS_ITMAX 10148      /* integer: iteration limit of optimal knots */
#define NUMLIB_OPT_DERIV 10028            /* integer per variable: derivative order */
#define NUMLIB_OPT_RETURN_USER 10260      /* address: the caller's result array */
#define NUMLIB_OPT_GRID 11051             /* n, x, values; or nx, x, ny, y, values */

/* Creation: knots (breakpoints) and coefficients zeroed. Closed by 0. */
Imsl_f_spline *imsl_f_spline_create(int64_t domain_dim, int64_t target_dim, const int64_t *orders,
                                    const int64_t *num_coef, ...);
Imsl_d_spline *imsl_d_spline_create(int64_t domain_dim, int64_t target_dim, const int64_t *orders,
                                    const int64_t *num_coef, ...);
Imsl_f_ppoly *imsl_f_ppoly_create(int64_t domain_dim, int64_t target_dim, const int64_t *orders,
                                  const int64_t *num_breakpoints, ...);
Imsl_d_ppoly *imsl_d_ppoly_create(int64_t domain_dim, int64_t target_dim, const int64_t *orders,
                                  const int64_t *num_breakpoints, ...);

/* Knots for interpolating at x[0..n-1]: n + order of them. Options 10036,
 * 10037, 10148, 10260. */
float *imsl_f_spline_knots(int64_t n, const float *x, ...);
double *imsl_d_spline_knots(int64_t n, const double *x, ...);

/* Interpolation. 1-D options 10036, 10035; 2-D (values f[i*ny + j])
 * 10036 (kx, ky), 10035 (x knots, y knots). */
Imsl_f_spline *imsl_f_spline_interp(int64_t n, const float *x, const float *y, ...);
Imsl_d_spline *imsl_d_spline_interp(int64_t n, const double *x, const double *y, ...);
Imsl_f_spline *imsl_f_spline_2d_interp(int64_t nx, const float *x, int64_t ny, const float *y, const float *f, ...);
Imsl_d_spline *imsl_d_spline_2d_interp(int64_t nx, const double *x, int64_t ny, const double *y, const double *f,
                                       ...);

/* Least squares in a spline space of the given dimension(s). 1-D options
 * 10036, 10035, 10141, 10143, 10145; 2-D 10036, 10035, 10141 (wx, wy), 10145. */
Imsl_f_spline *imsl_f_spline_least_squares(int64_t n, const float *x, const float *y, int64_t dim, ...);
Imsl_d_spline *imsl_d_spline_least_squares(int64_t n, const double *x, const double *y, int64_t dim, ...);
Imsl_f_spline *imsl_f_spline_2d_least_squares(int64_t nx, const float *x, int64_t ny, const float *y, const float *f,
                                              int64_t dimx, int64_t dimy, ...);
Imsl_d_spline *imsl_d_spline_2d_least_squares(int64_t nx, const double *x, int64_t ny, const double *y,
                                              const double *f, int64_t dimx, int64_t dimy, ...);

/* Values: options 10028 (derivative order(s)), 11051 (values at many points
 * into the caller's array; then 0 is returned). */
float imsl_f_spline_value(float x, const Imsl_f_spline *sp, ...);
double imsl_d_spline_value(double x, const Imsl_d_spline *sp, ...);
float imsl_f_spline_2d_value(float x, float y, const Imsl_f_spline *sp, ...);
double imsl_d_spline_2d_value(double x, double y, const Imsl_d_spline *sp, ...);
float imsl_f_cub_spline_value(float x, const Imsl_f_ppoly *pp, ...);
double imsl_d_cub_spline_value(double x, const Imsl_d_ppoly *pp, ...);

/* Integrals from a to b (and c to d). */
float imsl_f_spline_integral(float a, float b, const Imsl_f_spline *sp);
double imsl_d_spline_integral(double a, double b, const Imsl_d_spline *sp);
float imsl_f_spline_2d_integral(float a, float b, float c, float d, const Imsl_f_spline *sp);
double imsl_d_spline_2d_integral(double a, double b, double c, double d, const Imsl_d_spline *sp);
float imsl_f_cub_spline_integral(float a, float b, const Imsl_f_ppoly *pp);
double imsl_d_cub_spline_integral(double a, double b, const Imsl_d_ppoly *pp);

/* ---- cubic splines with end conditions, shape-preserving and smoothing ---- */
#define NUMLIB_OPT_LEFT 11009       /* two addresses: derivative order (int64_t), value */
#define NUMLIB_OPT_RIGHT 11010      /* the same at the right end */
#define NUMLIB_OPT_PERIODIC 10030   /* nothing: periodic ends */
#define NUMLIB_OPT_CONCAVE 10029    /* nothing: the concavity-preserving fit */
#define NUMLIB_OPT_CONCAVE_ITMAX 10149 /* integer: its iteration limit */
#define NUMLIB_OPT_SMPAR 11012      /* address: the smoothing parameter */
#define NUMLIB_OPT_SMOOTH_ITMAX 10016 /* integer: iteration limit of data smoothing */
#define NUMLIB_OPT_PROPORTION 12001 /* double: proportion moved toward the local cubic */
#define NUMLIB_OPT_CRITERION 12002  /* double: the stopping criterion */

/* The C2 cubic interpolant (piecewise polynomial, breakpoints at the data):
 * not-a-knot ends unless 11009, 11010 or 10030 say otherwise. */
Imsl_f_ppoly *imsl_f_cub_spline_interp_e_cnd(int64_t n, const float *x, const float *y, ...);
Imsl_d_ppoly *imsl_d_cub_spline_interp_e_cnd(int64_t n, const double *x, const double *y, ...);

/* Shape-preserving cubic interpolation: Akima's method (10029, 10149). */
Imsl_f_ppoly *imsl_f_cub_spline_interp_shape(int64_t n, const float *x, const float *y, ...);
Imsl_d_ppoly *imsl_d_cub_spline_interp_shape(int64_t n, const double *x, const double *y, ...);

/* The smoothing cubic spline: sum w_i (y_i - s(x_i))^2 + lam int s''^2 least;
 * options 10141 (weights), 11012 (lam; else by cross-validation). */
Imsl_f_ppoly *imsl_f_cub_spline_smooth(int64_t n, const float *x, const float *y, ...);
Imsl_d_ppoly *imsl_d_cub_spline_smooth(int64_t n, const double *x, const double *y, ...);

/* Data smoothing: the values moved toward local cubics, in the caller's
 * order (10260: into the caller's array). Options 10016, 12001, 12002. */
float *imsl_f_smooth_1d_data(int64_t n, const float *x, const float *y, ...);
double *imsl_d_smooth_1d_data(int64_t n, const double *x, const double *y, ...);

/* ---- least squares under constraints ---- */
#define NUMLIB_OPT_NHARD 11080 /* integer: the first so many constraints are hard */

/* A constraint on the coefficients. Kinds 0 to 3 bound D^der s(xval): 0
 * bl <= . <= bu (an equality when bl == bu), 1 . <= bu, 2 . >= bl, 3
 * bl <= . <= bu; 4 to 7 the same relations for the integral of s from xval
 * to the next record's xval, that record having kind 8 (der 0); 9 D^der s
 * equal at xval and at the next record's xval (kind 8). 32 bytes (float) or
 * 40 bytes (double). */
typedef struct {
    float xval;
    int64_t der;
    int64_t type;
    float bl;
    float bu;
} Imsl_f_constraint_struct;
typedef struct {
    double xval;
    int64_t der;
    int64_t type;
    double bl;
    double bu;
} Imsl_d_constraint_struct;

/* Weighted least squares in a spline space of dimension dim under m
 * constraints: options 11080, 10036, 10035, 10141. */
Imsl_f_spline *imsl_f_spline_lsq_constrained(int64_t n, const float *x, const float *y, int64_t dim, int64_t m,
                                             const Imsl_f_constraint_struct *c, ...);
Imsl_d_spline *imsl_d_spline_lsq_constrained(int64_t n, const double *x, const double *y, int64_t dim, int64_t m,
                                             const Imsl_d_constraint_struct *c, ...);

#ifdef __cplusplus
}
#endif

#endif
