/* numlib utilities: calendar dates, named constants, machine constants,
 * vector norms and built-in data sets. See API.md. */
#ifndef NUMLIB_UTILITIES_H
#define NUMLIB_UTILITIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Day numbers count from 1 January 1900 = 0; Gregorian from 15 October 1582,
 * Julian before; years run ..., -2, -1, 1, 2, ... (no year 0). */
int64_t imsl_date_to_days(int64_t day, int64_t month, int64_t year);
void imsl_days_to_date(int64_t days, int64_t *day, int64_t *month, int64_t *year);

/* A named constant, in SI units, or in units (null or "": SI), such as
 * "km/hour" or "g*cm^2". Names match without regard to case. */
float imsl_f_constant(const char *name, const char *units);
double imsl_d_constant(const char *name, const char *units);

/* Machine constants: real 1 to 8, integer 0 to 12. */
float imsl_f_machine(int64_t n);
double imsl_d_machine(int64_t n);
int64_t imsl_i_machine(int64_t n);

/* Options of the vector norms. */
#define NUMLIB_OPT_ONE_NORM 10323 /* nothing follows */
#define NUMLIB_OPT_INF_NORM 10324 /* int64_t *: 0-based index of the largest magnitude */
#define NUMLIB_OPT_SECOND_VECTOR 10325 /* y: the norm of x - y */

/* Euclidean norm of x[0..n-1]; options above, closed by 0. With both the
 * 1-norm and the infinity norm asked for, the 1-norm and no index. */
float imsl_f_vector_norm(int32_t n, const float *x, ...);
double imsl_d_vector_norm(int32_t n, const double *x, ...);

/* Results into the caller's array (an address follows). */
#define NUMLIB_OPT_STAT_RETURN_USER 14280

/* Data set `number` (from 1), rows × columns stored by rows. Options closed
 * by 0: with NUMLIB_OPT_STAT_RETURN_USER the caller's array receives it and
 * is returned; without, a block freed with imsl_free_allocated_memory. Null
 * after an error. */
float *imsls_f_data_sets(int64_t number, ...);
double *imsls_d_data_sets(int64_t number, ...);

/* Shape of data set `number`: 1, or 0 (and 0 × 0) for an unknown number. */
int numlib_data_set_shape(int64_t number, int64_t *rows, int64_t *columns);

#ifdef __cplusplus
}
#endif

#endif
