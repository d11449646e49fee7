// The two error tables, generated from the library's error catalogue.
#include "numlink_int.h"

const cmast_err_entry cmath_err_table[978] = {
#include "cmath_err_rows.inc"
};

const cmast_err_entry cstat_err_table[1222] = {
#include "cstat_err_rows.inc"
};
