/* numlib band linear systems: general band matrices (LU with partial
 * pivoting) and Hermitian positive definite band matrices (Cholesky).
 * Band layouts (stored by rows): a general matrix of order n with nlca lower
 * and nuca upper codiagonals is (nlca + nuca + 1) rows of n, A(r, c) in band
 * row nuca + r - c, column c; a positive definite one with ncoda
 * codiagonals is (ncoda + 1) rows of n, A(r, c), r <= c, in band row
 * ncoda + r - c, column c. Options follow the required arguments as a
 * zero-ended list; the option codes are those of linsys.h plus 11119. See
 * API.md for the factors' layouts. */
#ifndef NUMLIB_BAND_H
#define NUMLIB_BAND_H

#include <stdint.h>

#include <numlib/linsys.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_LS_BLOCK_SIZE 11119 /* integer: block size of the general band factorisation (f, d) */

float *imsl_f_lin_sol_gen_band(int64_t n, float *a, int64_t nlca, int64_t nuca, float *b, ...);
double *imsl_d_lin_sol_gen_band(int64_t n, double *a, int64_t nlca, int64_t nuca, double *b, ...);
numlib_complex *imsl_c_lin_sol_gen_band(int64_t n, numlib_complex *a, int64_t nlca, int64_t nuca, numlib_complex *b,
                                        ...);
numlib_d_complex *imsl_z_lin_sol_gen_band(int64_t n, numlib_d_complex *a, int64_t nlca, int64_t nuca,
                                          numlib_d_complex *b, ...);

float *imsl_f_lin_sol_posdef_band(int64_t n, float *a, int64_t ncoda, float *b, ...);
double *imsl_d_lin_sol_posdef_band(int64_t n, double *a, int64_t ncoda, double *b, ...);
numlib_complex *imsl_c_lin_sol_posdef_band(int64_t n, numlib_complex *a, int64_t ncoda, numlib_complex *b, ...);
numlib_d_complex *imsl_z_lin_sol_posdef_band(int64_t n, numlib_d_complex *a, int64_t ncoda, numlib_d_complex *b, ...);

#ifdef __cplusplus
}
#endif

#endif
