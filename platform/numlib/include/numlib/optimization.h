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

/* Minimum of f under linear constraints and bounds (feasible-point SQP):
 * the first neq rows of a (ncon x nvar, by rows) are equalities a_i.x = b_i,
 * the others a_i.x <= b_i; xlb <= x <= xub. fcn stores f(x) through f. */
#define NUMLIB_OPT_GRADIENT 10250   /* gradient procedure (n, x, g) */
#define NUMLIB_OPT_ACC 11003        /* address: accuracy (predicted decrease) */
#define NUMLIB_OPT_ACTIVE_IDX 11141 /* int64_t *: ncon + 2 nvar numbers of the active constraints */
#define NUMLIB_OPT_ACTIVE_NUM 11142 /* int64_t *: how many are active */
#define NUMLIB_OPT_LAMBDA 11144     /* address: nvar multipliers in the order of 11141 */
float *imsl_f_min_con_gen_lin(void (*fcn)(int64_t n, float *x, float *f), int64_t nvar, int64_t ncon, int64_t neq,
                              float *a, float *b, float *xlb, float *xub, ...);
double *imsl_d_min_con_gen_lin(void (*fcn)(int64_t n, double *x, double *f), int64_t nvar, int64_t ncon,
                               int64_t neq, double *a, double *b, double *xlb, double *xub, ...);

/* Minimum of f under m nonlinear constraints (the first meq g_i(x) = 0, the
 * others g_i(x) >= 0) and bounds, by SQP. fcn(n, x, i, &v, &ierr) evaluates
 * the objective (i = 0) or constraint i (1 to m) and sets ierr nonzero when
 * it cannot; grad(n, x, i, g) its gradient. ibtype: the bound types above. */
#define NUMLIB_OPT_ITMAX 10016     /* int64_t: largest number of iterations */
#define NUMLIB_OPT_DIFFTYPE 13009  /* int64_t: differences 1 forward, 2 central, 3 sixth order */
#define NUMLIB_OPT_TAU0 13010      /* address: largest violation accepted at a trial point */
#define NUMLIB_OPT_DEL0 13011      /* address: activity threshold seeding each QP */
#define NUMLIB_OPT_SMALLW 13012    /* address: multiplier below which a penalty weight is dropped */
#define NUMLIB_OPT_DELMIN 13013    /* address: final feasibility tolerance */
#define NUMLIB_OPT_SCFMAX 13014    /* address: bound of the objective's scaling factor */
#define NUMLIB_OPT_EPSDIF 13015    /* address: relative noise the difference steps assume */
#define NUMLIB_OPT_EPSFCN 13016    /* address: relative precision of the function values */
#define NUMLIB_OPT_TAUBND 13017    /* address: how far difference points may leave the bounds */
float *imsl_f_constrained_nlp(void (*fcn)(int64_t n, float *x, int64_t iact, float *result, int64_t *ierr), int64_t m,
                              int64_t meq, int64_t n, int64_t ibtype, float *xlb, float *xub, ...);
double *imsl_d_constrained_nlp(void (*fcn)(int64_t n, double *x, int64_t iact, double *result, int64_t *ierr),
                               int64_t m, int64_t meq, int64_t n, int64_t ibtype, double *xlb, double *xub, ...);

/* Linear and quadratic programming options. */
#define NUMLIB_OPT_OBJ 10125           /* address: the objective at the solution */
#define NUMLIB_OPT_DUAL 10126          /* address: m multipliers of the constraints */
#define NUMLIB_OPT_ADD_TO_DIAG_H 10131 /* address: what was added to H's diagonal */

/* min 1/2 x'Hx + g'x subject to A x = b (the first meq rows) and A x >= b
 * (the others); a (m x n) and h (n x n) by rows. */
float *imsl_f_quadratic_prog(int64_t m, int64_t n, int64_t meq, float *a, float *b, float *g, float *h, ...);
double *imsl_d_quadratic_prog(int64_t m, int64_t n, int64_t meq, double *a, double *b, double *g, double *h, ...);

/* Linear programming options (with 10113, 10125, 10126 and 10260 above). */
#define NUMLIB_OPT_UPPER_LIMIT 10121   /* address: m upper limits of the constraints */
#define NUMLIB_OPT_CONSTR_TYPE 10122   /* address: m int64_t kinds of the constraints (0 to 3) */
#define NUMLIB_OPT_LOWER_BOUND 10123   /* address: n lower bounds of the variables */
#define NUMLIB_OPT_UPPER_BOUND 10124   /* address: n upper bounds of the variables */

/* min c'x subject to bl <= A x <= bu by kinds and bounds on x; a (m x n)
 * by rows, bl the lower limits or right-hand sides. */
float *imsl_f_lin_prog(int64_t m, int64_t n, float *a, float *bl, float *c, ...);
double *imsl_d_lin_prog(int64_t m, int64_t n, double *a, double *bl, double *c, ...);

#ifdef __cplusplus
}
#endif

#endif
