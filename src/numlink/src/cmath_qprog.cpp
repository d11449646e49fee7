// Quadratic programming (QUADPROG): a strictly convex quadratic objective
// under linear equalities and inequalities, all data given as arrays.
#include <numlib/optimization.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const ArgRow kRows[] = {
    {178, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {178, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {178, 11, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of equalities"},
    {178, 2, ArgKind::Array, false, Elt::Real, kCount(6, 7), 0, -1, "A"},
    {178, 3, ArgKind::Array, false, Elt::Real, kCount(6), 0, -1, "b"},
    {178, 4, ArgKind::Array, false, Elt::Real, kCount(7), 0, -1, "g"},
    {178, 5, ArgKind::Array, false, Elt::Real, kCount(7, 7), 0, -1, "H"},
    {178, 8, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "objective value"},
    {178, 9, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "multipliers"},
    {178, 10, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "added diagonal"},
    {178, 12, ArgKind::Array, false, Elt::Real, kCount(7), 0, -1, "x"},
};

}  // namespace

extern "C" void MATHSTAT_178(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("QUADPROG")) return;
    Args a;
    numlink_args_begin(a, argv, "QUADPROG", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 178);
    numlink_require_finite_rows(a, kRows, 178, {2, 3, 4, 5});
    CallVector v;
    v.clear();
    v.push(a.slot[6].i);
    v.push(a.slot[7].i);
    v.push(a.slot[11].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[4].data);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[12].data);
    numlink_push_given(a, v, NUMLIB_OPT_ADD_TO_DIAG_H, 10);
    numlink_push_given(a, v, NUMLIB_OPT_DUAL, 9);
    numlink_push_given(a, v, NUMLIB_OPT_OBJ, 8);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_quadratic_prog) : NUMLINK_VFCN(imsl_f_quadratic_prog), v.w);
    numlink_check_math(a);
}
