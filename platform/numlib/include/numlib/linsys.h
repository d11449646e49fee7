/* numlib dense linear systems and least squares: LU, Cholesky and
 * non-negative definite factorization and solution, inverse, pivoted QR
 * least squares, singular value decomposition and least squares with linear
 * constraints. Matrices are stored by rows (row i of an m x n matrix is
 * elements i*n to i*n + n - 1). Options follow the required arguments as a
 * zero-ended list; integers as int64_t words, addresses as pointers. See
 * API.md for the kept factors' layout. */
#ifndef NUMLIB_LINSYS_H
#define NUMLIB_LINSYS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Complex elements: real part, then imaginary part. */
typedef struct {
    float re, im;
} numlib_complex;
typedef struct {
    double re, im;
} numlib_d_complex;

#define NUMLIB_LS_TRANSPOSE 10001     /* solve the transposed (complex: conjugate transposed) system */
#define NUMLIB_LS_FACTOR_ONLY 10006   /* factor only */
#define NUMLIB_LS_SOLVE_ONLY 10007    /* solve with the factorization given by NUMLIB_LS_FACTOR_USER */
#define NUMLIB_LS_FACTOR_USER 10151   /* LU: pivots, factor; Cholesky: factor; QR: auxiliary array, factor */
#define NUMLIB_LS_INVERSE_USER 10153  /* the inverse (SVD: the generalized inverse) into this array */
#define NUMLIB_LS_INVERSE_ONLY 10155  /* compute the inverse only */
#define NUMLIB_LS_RETURN_USER 10260   /* the solution (SVD: the singular values) into this array */
#define NUMLIB_LS_CONDITION 10270     /* address of a real: the 1-norm condition number */
#define NUMLIB_LS_PIVOT 10171         /* int64_t array: QR column pivoting */
#define NUMLIB_LS_RESIDUAL 10173      /* array: the residual b - A x */
#define NUMLIB_LS_Q_USER 10178        /* array: the m x m orthogonal factor Q */
#define NUMLIB_LS_SVD_RANK 11001      /* address of the tolerance, int64_t * receiving the rank */
#define NUMLIB_LS_QR_RANK 11002       /* address of the tolerance, int64_t * receiving the rank */
#define NUMLIB_LS_NONNEG_TOL 11003    /* address of the tolerance */
#define NUMLIB_LS_U_USER 10200        /* array: m x min(m, n) left singular vectors */
#define NUMLIB_LS_V_USER 10203        /* array: n x min(m, n) right singular vectors */
#define NUMLIB_LS_RANK_TOL 10110      /* double by value: rank tolerance of A */
#define NUMLIB_LS_FEAS_TOL 10290      /* double by value: feasibility tolerance */
#define NUMLIB_LS_ITMAX 10305         /* int64_t: iteration limit of the non-negative least squares */

/* A x = b for a general n x n matrix (LU with partial pivoting). Returns x
 * (null when no right-hand side is solved, or after a fatal error). */
float *imsl_f_lin_sol_gen(int64_t n, float *a, float *b, ...);
double *imsl_d_lin_sol_gen(int64_t n, double *a, double *b, ...);
numlib_complex *imsl_c_lin_sol_gen(int64_t n, numlib_complex *a, numlib_complex *b, ...);
numlib_d_complex *imsl_z_lin_sol_gen(int64_t n, numlib_d_complex *a, numlib_d_complex *b, ...);

/* A x = b for a Hermitian positive definite matrix (Cholesky). */
float *imsl_f_lin_sol_posdef(int64_t n, float *a, float *b, ...);
double *imsl_d_lin_sol_posdef(int64_t n, double *a, double *b, ...);
numlib_complex *imsl_c_lin_sol_posdef(int64_t n, numlib_complex *a, numlib_complex *b, ...);
numlib_d_complex *imsl_z_lin_sol_posdef(int64_t n, numlib_d_complex *a, numlib_d_complex *b, ...);

/* A x = b for a symmetric non-negative definite matrix. */
float *imsl_f_lin_sol_nonnegdef(int64_t n, float *a, float *b, ...);
double *imsl_d_lin_sol_nonnegdef(int64_t n, double *a, double *b, ...);

/* Least squares min |A x - b| for an m x n matrix (QR with column pivoting). */
float *imsl_f_lin_least_squares_gen(int64_t m, int64_t n, float *a, float *b, ...);
double *imsl_d_lin_least_squares_gen(int64_t m, int64_t n, double *a, double *b, ...);

/* Singular values of an m x n matrix (min(m, n) of them, descending). */
float *imsl_f_lin_svd_gen(int64_t m, int64_t n, float *a, ...);
double *imsl_d_lin_svd_gen(int64_t m, int64_t n, double *a, ...);
float *imsl_c_lin_svd_gen(int64_t m, int64_t n, numlib_complex *a, ...);
double *imsl_z_lin_svd_gen(int64_t m, int64_t n, numlib_d_complex *a, ...);

/* min |A x - b| subject to the ncon rows of C x (kinds in types: 0 bl <=
 * C x <= bu, 1 C x <= bu, 2 C x >= bl, 3 bl <= C x <= bu) and xlb <= x <= xub;
 * a bound of magnitude 1e30 or more is no bound. */
float *imsl_f_lin_lsq_lin_constraints(int64_t nra, int64_t nca, int64_t ncon, float *a, float *b, float *c,
                                      float *bl, float *bu, int64_t *types, float *xlb, float *xub, ...);
double *imsl_d_lin_lsq_lin_constraints(int64_t nra, int64_t nca, int64_t ncon, double *a, double *b, double *c,
                                       double *bl, double *bu, int64_t *types, double *xlb, double *xub, ...);

#ifdef __cplusplus
}
#endif

#endif
