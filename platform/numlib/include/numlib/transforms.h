/* numlib transforms: real, complex, sine and cosine fast Fourier transforms
 * with their work arrays. See API.md. Complex data are interleaved pairs
 * (real, imaginary) of the entry's precision. */
#ifndef NUMLIB_TRANSFORMS_H
#define NUMLIB_TRANSFORMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLIB_OPT_PARAMS 10009   /* address: a work array made by the _init entry */
#define NUMLIB_OPT_BACKWARD 10008 /* nothing follows: the backward transform */
#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260 /* address: the caller's result array */
#endif

/* Kinds of work array. */
#define NUMLIB_FFT_REAL 0
#define NUMLIB_FFT_COMPLEX 1
#define NUMLIB_FFT_SINE 2
#define NUMLIB_FFT_COSINE 3

/* Length in real elements of the work array of a transform of length n:
 * 2n + 15, 4n + 15, floor(2.5 n) + 15, 3n + 15; -1 for n < 1 or an unknown kind. */
int64_t numlib_fft_work_length(int kind, int64_t n);

/* Transforms of x[0..n-1]; options closed by 0: NUMLIB_OPT_RETURN_USER,
 * NUMLIB_OPT_PARAMS, NUMLIB_OPT_BACKWARD (real and complex only). Without a
 * result array the result is a block freed with imsl_free_allocated_memory.
 * Null after an error. */
float *imsl_f_fft_real(int64_t n, const float *x, ...);
double *imsl_d_fft_real(int64_t n, const double *x, ...);
float *imsl_c_fft_complex(int64_t n, const float *x, ...);
double *imsl_z_fft_complex(int64_t n, const double *x, ...);
float *imsl_f_fft_sine(int64_t n, const float *x, ...);
double *imsl_d_fft_sine(int64_t n, const double *x, ...);
float *imsl_f_fft_cosine(int64_t n, const float *x, ...);
double *imsl_d_fft_cosine(int64_t n, const double *x, ...);
/* n rows by m columns stored by rows; NUMLIB_OPT_PARAMS takes two work
 * arrays, complex of length n and of length m. */
float *imsl_c_fft_2d_complex(int64_t n, int64_t m, const float *x, ...);
double *imsl_z_fft_2d_complex(int64_t n, int64_t m, const double *x, ...);

/* Work arrays, numlib_fft_work_length(kind, n) real elements. */
float *imsl_f_fft_real_init(int64_t n);
double *imsl_d_fft_real_init(int64_t n);
float *imsl_c_fft_complex_init(int64_t n);
double *imsl_z_fft_complex_init(int64_t n);
float *imsl_f_fft_sine_init(int64_t n);
double *imsl_d_fft_sine_init(int64_t n);
float *imsl_f_fft_cosine_init(int64_t n);
double *imsl_d_fft_cosine_init(int64_t n);

#ifdef __cplusplus
}
#endif

#endif
