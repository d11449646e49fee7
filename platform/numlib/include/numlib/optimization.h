/* numlib zeros, unconstrained minimisation and nonlinear least squares.
 * See API.md. Integers in option lists are int64_t words; "a" options take
 * the address of a value of the entry's precision. */
#ifndef NUMLIB_OPTIMIZATION_H
#define NUMLIB_OPTIMIZATION_H

#include <stdint.h>

#include <numlib/linsys.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_OPT_ERR_ABS 10010   /* FMIN: double accuracy */
#define NUMLIB_OPT_OPT_ERR_REL 10011   /* FMIN derivative form: double tolerance on x */
#define NUMLIB_OPT_NUM_ROOTS 10018     /* int64_t: roots wanted */
#define NUMLIB_OPT_RANK 10049          /* int64_t *: numerical rank of the Jacobian */
#define NUMLIB_OPT_ITERATIONS 10099    /* int64_t *: iterations per root */
#define NUMLIB_OPT_XGUESS 10100        /* address (FMIN: double) */
#define NUMLIB_OPT_STEP 10101          /* FMIN: double first step */
#define NUMLIB_OPT_MAX_FCN 10103       /* int64_t */
#define NUMLIB_OPT_GRAD 10105          /* gradient procedure */
#define NUMLIB_OPT_XSCALE 10106        /* address: n positive values */
#define NUMLIB_OPT_FSCALE 10107        /* address: m positive values */
#define NUMLIB_OPT_GTOL 10108          /* FMIN derivative form: double */
#define NUMLIB_OPT_GOOD_DIGIT 10112    /* int64_t */
#define NUMLIB_OPT_MAX_ITN 10113       /* int64_t */
#define NUMLIB_OPT_MAX_GRAD 10114      /* int64_t */
#define NUMLIB_OPT_INIT_HESSIAN 10115  /* int64_t: 0 identity, else scaled diagonal */
#define NUMLIB_OPT_FVALUE 10116        /* address: f at the result */
#define NUMLIB_OPT_GVALUE 10117        /* address: f' at the result */
#define NUMLIB_OPT_JACOBIAN 10118      /* Jacobian procedure */
#define NUMLIB_OPT_FNORM 10119         /* address: sum of squares at the result */
#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260   /* address: the result into the caller's array */
#endif
#define NUMLIB_OPT_MAX_JACOBIAN 10291  /* int64_t */
#define NUMLIB_OPT_INTERN_SCALE 10292  /* nothing: scaling from the Jacobian's column norms */
#define NUMLIB_OPT_FVEC 10294          /* address: m residuals at the result */
#define NUMLIB_OPT_FJAC 10296          /* address: m x n Jacobian, row-major */
#define NUMLIB_OPT_JTJ_INVERSE 10299   /* address: n x n inverse of J'J */
#define NUMLIB_OPT_RANK_TOL 11003      /* address */
#define NUMLIB_OPT_ETA 11023           /* address: displacement off a found root */
#define NUMLIB_OPT_EPS 11024           /* address: distance that counts as meeting a root */
#define NUMLIB_OPT_FSCALE_SCALAR 11025 /* address */
#define NUMLIB_OPT_GRAD_TOL 11026      /* address */
#define NUMLIB_OPT_STEP_TOL 11027      /* address */
#define NUMLIB_OPT_REL_FCN_TOL 11028   /* address */
#define NUMLIB_OPT_MAX_STEP 11029      /* address */
#define NUMLIB_OPT_ABS_FCN_TOL 11033   /* address */
#define NUMLIB_OPT_TRUST_REGION 11034  /* address */
#define NUMLIB_OPT_ZERO_ERR_REL 11035  /* address */
#define NUMLIB_OPT_ZERO_ERR_ABS 11036  /* address */
#define NUMLIB_OPT_EIGEN 11082         /* nothing: zeros as companion-matrix eigenvalues */

/* Bound types of the bounded fit. */
#define NUMLIB_BOUNDS_GIVEN 0     /* lower and upper arrays as given */
#define NUMLIB_BOUNDS_NONNEG 1    /* every variable in [0, +inf) */
#define NUMLIB_BOUNDS_NONPOS 2    /* every variable in (-inf, 0] */
#define NUMLIB_BOUNDS_FIRST 3     /* every variable takes the first variable's bounds */

/* Nonlinear least squares: min 1/2 sum f_i(x)^2 over x (m >= n >= 1). */
float *imsl_f_nonlin_least_squares(void (*fcn)(int64_t m, int64_t n, float *x, float *f), int64_t m, int64_t n, ...);
double *imsl_d_nonlin_least_squares(void (*fcn)(int64_t m, int64_t n, double *x, double *f), int64_t m, int64_t n,
                                    ...);
float *imsl_f_bounded_least_squares(void (*fcn)(int64_t m, int64_t n, float *x, float *f), int64_t m, int64_t n,
                                    int64_t ibtype, float *xlb, float *xub, ...);
double *imsl_d_bounded_least_squares(void (*fcn)(int64_t m, int64_t n, double *x, double *f), int64_t m, int64_t n,
                                     int64_t ibtype, double *xlb, double *xub, ...);
/* Jacobian procedures (option 10118): m x n row-major into fjac. */
typedef void (*numlib_f_lsq_jac)(int64_t m, int64_t n, float *x, float *fjac, int64_t fjac_col_dim);
typedef void (*numlib_d_lsq_jac)(int64_t m, int64_t n, double *x, double *fjac, int64_t fjac_col_dim);

/* Unconstrained minimum of f of n variables (BFGS). */
float *imsl_f_min_uncon_multivar(float (*fcn)(int64_t n, float *x), int64_t n, ...);
double *imsl_d_min_uncon_multivar(double (*fcn)(int64_t n, double *x), int64_t n, ...);
/* Gradient procedures (option 10105). */
typedef void (*numlib_f_grad)(int64_t n, float *x, float *g);
typedef void (*numlib_d_grad)(int64_t n, double *x, double *g);

/* Minimum of f on [a, b]: values only, or values and derivatives. */
float imsl_f_min_uncon(float (*fcn)(float), float a, float b, ...);
double imsl_d_min_uncon(double (*fcn)(double), double a, double b, ...);
float imsl_f_min_uncon_deriv(float (*fcn)(float), float (*grad)(float), float a, float b, ...);
double imsl_d_min_uncon_deriv(double (*fcn)(double), double (*grad)(double), double a, double b, ...);

/* Real zeros of f (Muller's method); num_roots of them (default 1). */
float *imsl_f_zeros_fcn(float (*fcn)(float), ...);
double *imsl_d_zeros_fcn(double (*fcn)(double), ...);

/* A zero of n equations in n unknowns (Powell's hybrid method). The
 * Jacobian procedure (option 10118) writes n x n values, row-major. */
float *imsl_f_zeros_sys_eqn(void (*fcn)(int64_t n, float *x, float *f), int64_t n, ...);
double *imsl_d_zeros_sys_eqn(void (*fcn)(int64_t n, double *x, double *f), int64_t n, ...);
typedef void (*numlib_f_sys_jac)(int64_t n, float *x, float *fjac);
typedef void (*numlib_d_sys_jac)(int64_t n, double *x, double *fjac);

/* Zeros of sum coef[k] z^k, k = 0..ndeg (leading coefficient last). */
numlib_complex *imsl_f_zeros_poly(int64_t ndeg, float *coef, ...);
numlib_d_complex *imsl_d_zeros_poly(int64_t ndeg, double *coef, ...);
numlib_complex *imsl_c_zeros_poly(int64_t ndeg, numlib_complex *coef, ...);
numlib_d_complex *imsl_z_zeros_poly(int64_t ndeg, numlib_d_complex *coef, ...);

/* Linear and quadratic programming options. */
#define NUMLIB_OPT_OBJ 10125           /* address: the objective at the solution */
#define NUMLIB_OPT_DUAL 10126          /* address: m multipliers of the constraints */
#define NUMLIB_OPT_ADD_TO_DIAG_H 10131 /* address: what was added to H's diagonal */

/* min 1/2 x'Hx + g'x subject to A x = b (the first meq rows) and A x >= b
 * (the others); a (m x n) and h (n x n) by rows. */
float *imsl_f_quadratic_prog(int64_t m, int64_t n, int64_t meq, float *a, float *b, float *g, float *h, ...);
double *imsl_d_quadratic_prog(int64_t m, int64_t n, int64_t meq, double *a, double *b, double *g, double *h, ...);

#ifdef __cplusplus
}
#endif

#endif
