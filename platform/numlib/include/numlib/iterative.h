/* numlib iterative solvers with operators given as callbacks. See API.md. */
#ifndef NUMLIB_ITERATIVE_H
#define NUMLIB_ITERATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of the iterative solvers. */
#define NUMLIB_OPT_JACOBI 10244         /* address: n diagonal elements (CG) */
#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260    /* address: the caller's solution array */
#endif
#define NUMLIB_OPT_MAX_ITER 10305       /* address of int64_t: limit in, count out */
#define NUMLIB_OPT_PRECOND 10306        /* procedure: z solves M z = r */
#define NUMLIB_OPT_REL_ERR 10307        /* address of a working-precision scalar (CG) */
#define NUMLIB_OPT_KDMAX 11120          /* int64_t: Krylov dimension (GMRES) */
#define NUMLIB_OPT_HOUSEHOLDER 11121    /* none: Householder orthogonalisation (GMRES) */
#define NUMLIB_OPT_GMRES_TOL 11200      /* address of a working-precision scalar (GMRES) */

/* An operator or preconditioner: reads n elements of in, writes n of out. */
typedef void (*imsl_f_iter_fcn)(float *in, float *out);
typedef void (*imsl_d_iter_fcn)(double *in, double *out);

/* Preconditioned conjugate gradients for a symmetric positive definite
 * operator. Returns the solution: the caller's array with 10260, else a block
 * freed by imsl_free_allocated_memory. Options closed by 0. */
float *imsl_f_lin_sol_def_cg(int64_t n, imsl_f_iter_fcn amultp, float *b, ...);
double *imsl_d_lin_sol_def_cg(int64_t n, imsl_d_iter_fcn amultp, double *b, ...);

/* Restarted GMRES, preconditioned on the right. */
float *imsl_f_lin_sol_gen_min_residual(int64_t n, imsl_f_iter_fcn amultp, float *b, ...);
double *imsl_d_lin_sol_gen_min_residual(int64_t n, imsl_d_iter_fcn amultp, double *b, ...);

#ifdef __cplusplus
}
#endif

#endif
