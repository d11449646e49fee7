// Linear programming (LINPROG): a linear cost under rows of four kinds and
// bounds on the variables, all data given as arrays.
#include <numlib/optimization.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const ArgRow kRows[] = {
    {154, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {154, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {154, 2, ArgKind::Array, false, Elt::Real, kCount(5, 6), 0, -1, "A"},
    {154, 3, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "lower limits"},
    {154, 4, ArgKind::Array, false, Elt::Real, kCount(6), 0, -1, "costs"},
    {154, 7, ArgKind::Array, true, Elt::Real, kCount(5), 0, -1, "upper limits"},
    {154, 8, ArgKind::Array, true, Elt::Real, kCount(5), 0, -1, "dual solution"},
    {154, 9, ArgKind::Array, true, Elt::I64, kCount(5), 0, -1, "constraint kinds"},
    {154, 10, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {154, 11, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "optimal value"},
    {154, 12, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "lower bounds"},
    {154, 13, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "upper bounds"},
    {154, 14, ArgKind::Array, false, Elt::Real, kCount(6), 0, -1, "x"},
};

}  // namespace

extern "C" void MATHSTAT_154(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("LINPROG")) return;
    Args a;
    numlink_args_begin(a, argv, "LINPROG", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 154);
    numlink_require_finite_rows(a, kRows, 154, {2, 4}, {3, 7, 12, 13});
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[6].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[14].data);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_ITN, 10);
    numlink_push_given(a, v, NUMLIB_OPT_UPPER_LIMIT, 7);
    numlink_push_given(a, v, NUMLIB_OPT_CONSTR_TYPE, 9);
    numlink_push_given(a, v, NUMLIB_OPT_LOWER_BOUND, 12);
    numlink_push_given(a, v, NUMLIB_OPT_UPPER_BOUND, 13);
    numlink_push_given(a, v, NUMLIB_OPT_DUAL, 8);
    numlink_push_given(a, v, NUMLIB_OPT_OBJ, 11);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_lin_prog) : NUMLINK_VFCN(imsl_f_lin_prog), v.w);
    numlink_check_math(a);
}
