/* numlib matrix norms of real matrices in dense (stored by rows),
 * coordinate and band form: Frobenius (no option), one norm (10323) or
 * infinity norm (10324); both given: the one norm. The coordinate and band
 * forms also take 11150: symmetric, one triangle stored. Options follow the
 * required arguments as a zero-ended list of int64_t words. See API.md. */
#ifndef NUMLIB_MATRIX_NORM_H
#define NUMLIB_MATRIX_NORM_H

#include <stdint.h>

#include <numlib/sparse.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_NORM_ONE 10323
#define NUMLIB_NORM_INF 10324
#define NUMLIB_NORM_SYMMETRIC 11150

/* An nrows x ncols matrix stored by rows. */
float imsl_f_matrix_norm(int64_t nrows, int64_t ncols, float *a, ...);
double imsl_d_matrix_norm(int64_t nrows, int64_t ncols, double *a, ...);

/* nz elements with 0-based row and column; a position given twice is summed. */
float imsl_f_matrix_norm_coordinate(int64_t nrows, int64_t ncols, int64_t nz, imsl_f_sparse_elem *a, ...);
double imsl_d_matrix_norm_coordinate(int64_t nrows, int64_t ncols, int64_t nz, imsl_d_sparse_elem *a, ...);

/* Order n, nlca lower and nuca upper codiagonals: (nlca + nuca + 1) rows of
 * n elements stored by rows, A(r, c) in band row nuca + r - c, column c.
 * Symmetric: band rows 0 to nuca only. */
float imsl_f_matrix_norm_band(int64_t n, float *a, int64_t nlca, int64_t nuca, ...);
double imsl_d_matrix_norm_band(int64_t n, double *a, int64_t nlca, int64_t nuca, ...);

#ifdef __cplusplus
}
#endif

#endif
