/* numlib eigensystems: the standard problem A x = lambda x for general, real
 * symmetric and complex Hermitian matrices, the generalized problem
 * A x = lambda B x for general pairs and for a symmetric A with a symmetric
 * positive definite B. Matrices are stored by rows; eigenvector j is column j
 * of an n x n matrix stored by rows. Options follow the required arguments
 * as a zero-ended list (int64_t words, addresses as pointers). See API.md. */
#ifndef NUMLIB_EIGEN_H
#define NUMLIB_EIGEN_H

#include <stdint.h>

#include <numlib/linsys.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_EIG_VALUES_USER 10260  /* array: the eigenvalues into the caller's array */
#define NUMLIB_EIG_VECTORS_USER 10095 /* array: the eigenvectors into the caller's array */
#define NUMLIB_EIG_RANGE 11008        /* addresses of lower and upper: eigenvalues in (lower, upper] */
#define NUMLIB_EIG_NUMBER 10259       /* int64_t *: how many eigenvalues were returned */

/* General matrices: n complex eigenvalues in LAPACK's order (conjugate
 * pairs adjacent); eigenvectors complex, unit 2-norm, largest component real. */
numlib_complex *imsl_f_eig_gen(int64_t n, float *a, ...);
numlib_d_complex *imsl_d_eig_gen(int64_t n, double *a, ...);
numlib_complex *imsl_c_eig_gen(int64_t n, numlib_complex *a, ...);
numlib_d_complex *imsl_z_eig_gen(int64_t n, numlib_d_complex *a, ...);

/* Symmetric (Hermitian) matrices from their lower triangle (imaginary parts
 * on the diagonal ignored): real eigenvalues, ascending. */
float *imsl_f_eig_sym(int64_t n, float *a, ...);
double *imsl_d_eig_sym(int64_t n, double *a, ...);
float *imsl_c_eig_herm(int64_t n, numlib_complex *a, ...);
double *imsl_z_eig_herm(int64_t n, numlib_d_complex *a, ...);

/* A x = lambda B x, A symmetric, B symmetric positive definite (lower
 * triangles): ascending eigenvalues; eigenvectors with V^T B V = I. */
float *imsl_f_eig_symgen(int64_t n, float *a, float *b, ...);
double *imsl_d_eig_symgen(int64_t n, double *a, double *b, ...);

/* beta A x = alpha B x for general pairs: alpha complex, beta real for the
 * real entries and complex for the complex ones; eigenvectors complex, unit
 * 2-norm. */
void imsl_f_geneig(int64_t n, float *a, float *b, numlib_complex *alpha, float *beta, ...);
void imsl_d_geneig(int64_t n, double *a, double *b, numlib_d_complex *alpha, double *beta, ...);
void imsl_c_geneig(int64_t n, numlib_complex *a, numlib_complex *b, numlib_complex *alpha, numlib_complex *beta, ...);
void imsl_z_geneig(int64_t n, numlib_d_complex *a, numlib_d_complex *b, numlib_d_complex *alpha,
                   numlib_d_complex *beta, ...);

#ifdef __cplusplus
}
#endif

#endif
