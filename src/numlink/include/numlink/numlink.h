/* numlink: what the numerical module exports beside its load entry: the
 * error-table lookups and the bridge's 64-bit globals. */
#ifndef NUMLINK_NUMLINK_H
#define NUMLINK_NUMLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUMLINK_API __attribute__((visibility("default")))

/* which 1: the mathematical table, any other value: the statistical one.
 * Rows are scanned in order; the first match wins. */
NUMLINK_API const char *cmast_err_name_from_number(int64_t value, int which, int by_library_code);
NUMLINK_API int64_t cmast_imsl_num_wave_num(int64_t value, int which, int from_library_code);
NUMLINK_API int64_t cmast_err_number_from_name(const char *name, int which, int want_library_code);

/* 1: a fatal or terminal error also sets the status output to 1. */
NUMLINK_API extern int64_t cmath_continue_on_error;
NUMLINK_API extern int64_t cmath_print_level;
/* Second code of the last library error, -1 for a code in neither table,
 * 0 when the last check found none. */
NUMLINK_API extern int64_t cmast_opi_err_code;

#ifdef __cplusplus
}
#endif

#endif
