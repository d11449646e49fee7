// Descriptive statistics: summary statistics of the columns of a data
// matrix (SIMPLESTAT).
#include <numlib/statistics.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

int64_t positive(const Args &a, int pos) { return a.slot[pos].i > 0 ? a.slot[pos].i : 0; }

// 17 rows with position 9, else 15 with 10, else 14; by p columns.
int64_t simple_rows(const Args &a) {
    const int64_t r = numlink_given(a.argv[9]) ? 17 : numlink_given(a.argv[10]) ? 15 : 14;
    return r * positive(a, 4);
}

const ArgRow kRows[] = {
    {187, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {187, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "p"},
    {187, 2, ArgKind::Array, false, Elt::Real, kCount(3, 4), 0, -1, "data"},
    {187, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "confidence level of the mean"},
    {187, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "confidence level of the variance"},
    {187, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "missing values by variable"},
    {187, 8, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "frequencies"},
    {187, 9, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "median and scale"},
    {187, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "median"},
    {187, 11, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "weights"},
    {187, 12, ArgKind::Array, false, Elt::Real, {0, -1, -1, simple_rows}, 0, -1, "statistics"},
};

}  // namespace

extern "C" void MATHSTAT_187(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SIMPLESTAT")) return;
    Args a;
    numlink_args_begin(a, argv, "SIMPLESTAT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 187);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[12].data);
    v.push(int64_t{NUMLIB_STAT_CONF_MEAN});
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_STAT_CONF_VARIANCE});
    v.push(a.slot[6].data);
    numlink_push_given(a, v, NUMLIB_STAT_WEIGHTS, 11);
    numlink_push_given(a, v, NUMLIB_STAT_FREQUENCIES, 8);
    numlink_push_flag(a, v, NUMLIB_STAT_MISSING_BY_VARIABLE, 7);
    numlink_push_flag(a, v, NUMLIB_STAT_MEDIAN, 10);
    numlink_push_flag(a, v, NUMLIB_STAT_MEDIAN_AND_SCALE, 9);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_simple_statistics) : NUMLINK_VFCN(imsls_f_simple_statistics),
                        v.w);
    numlink_check_stat(a);
}
