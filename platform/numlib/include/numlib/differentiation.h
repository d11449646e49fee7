/* numlib numerical differentiation. See API.md. */
#ifndef NUMLIB_DIFFERENTIATION_H
#define NUMLIB_DIFFERENTIATION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of the derivative entries. */
#define NUMLIB_OPT_ORDER 10036            /* int64_t: 1, 2 or 3 (default 1) */
#define NUMLIB_OPT_INITIAL_STEPSIZE 11137 /* double: positive (default 0.01) */
#define NUMLIB_OPT_RELATIVE_ERROR 11138   /* double: in [0, 1) (default eps^(1/4)) */

/* The first, second or third derivative of fcn at x by central differences
 * at steps h, h/2, h/4, ... extrapolated in h^2; options above, closed by 0.
 * The float entry works in double and calls fcn with floats. */
float imsl_f_fcn_derivative(float (*fcn)(float), float x, ...);
double imsl_d_fcn_derivative(double (*fcn)(double), double x, ...);

#ifdef __cplusplus
}
#endif

#endif
