/* numlib Bessel functions of complex argument and the Kelvin functions.
 * See API.md ("Complex Bessel sequences and Kelvin functions"). */
#ifndef NUMLIB_BESSEL_H
#define NUMLIB_BESSEL_H

#include <stdint.h>

#include <numlib/linsys.h> /* numlib_complex, numlib_d_complex */

#ifndef NUMLIB_OPT_RETURN_USER
#define NUMLIB_OPT_RETURN_USER 10260 /* address: the caller's result array */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* f_{nu+k}(z), k = 0 .. n-1, nu >= 0 read through its address; options
 * closed by 0: NUMLIB_OPT_RETURN_USER. Without it the sequence comes back
 * in a block freed with imsl_free_allocated_memory. */
#define NUMLIB_BESSEL_SEQ(c, z)                                                  \
    numlib_complex *c(const float *xnu, const numlib_complex *arg, int64_t n, ...); \
    numlib_d_complex *z(const double *xnu, const numlib_d_complex *arg, int64_t n, ...);
NUMLIB_BESSEL_SEQ(imsl_c_bessel_Ix_adr, imsl_z_bessel_Ix_adr)
NUMLIB_BESSEL_SEQ(imsl_c_bessel_Jx_adr, imsl_z_bessel_Jx_adr)
NUMLIB_BESSEL_SEQ(imsl_c_bessel_Kx_adr, imsl_z_bessel_Kx_adr)
NUMLIB_BESSEL_SEQ(imsl_c_bessel_Yx_adr, imsl_z_bessel_Yx_adr)
#undef NUMLIB_BESSEL_SEQ

/* Kelvin functions of order 0 and their derivatives. */
#define NUMLIB_KELVIN(f, d) \
    float f(float x);       \
    double d(double x);
NUMLIB_KELVIN(imsl_f_kelvin_ber0, imsl_d_kelvin_ber0)
NUMLIB_KELVIN(imsl_f_kelvin_bei0, imsl_d_kelvin_bei0)
NUMLIB_KELVIN(imsl_f_kelvin_ker0, imsl_d_kelvin_ker0)
NUMLIB_KELVIN(imsl_f_kelvin_kei0, imsl_d_kelvin_kei0)
NUMLIB_KELVIN(imsl_f_kelvin_ber0_derivative, imsl_d_kelvin_ber0_derivative)
NUMLIB_KELVIN(imsl_f_kelvin_bei0_derivative, imsl_d_kelvin_bei0_derivative)
NUMLIB_KELVIN(imsl_f_kelvin_ker0_derivative, imsl_d_kelvin_ker0_derivative)
NUMLIB_KELVIN(imsl_f_kelvin_kei0_derivative, imsl_d_kelvin_kei0_derivative)
#undef NUMLIB_KELVIN

#ifdef __cplusplus
}
#endif

#endif
