// Approximation and quadrature unit: numerical differentiation of a language
// function (FCN_DERIV). The unit's routine identifiers hold the last routine
// set by one of its procedures.
#include <numlib/differentiation.h>
#include <numlib/numlib.h>

#include "callbacks.h"
#include "cmath_4.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// The callback pair of FCN_DERIV: the library's x in, the function's value out.
extern "C" float f_fcn_deriv_fcn(float x);
extern "C" double d_fcn_deriv_fcn(double x);

// These outlive a call: the function name of FCN_DERIV is optional, and a call without it runs the
// routine kept here by an earlier one.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;
void *s_idUserRoutine_G = nullptr;
void *s_idUserRoutine_H = nullptr;

namespace {

const ArgRow kRows[] = {
    // FCN_DERIV
    {219, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {219, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "x"},
    {219, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "step size"},
    {219, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {219, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "order"},
    {219, 7, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "derivative"},
};

// numlink_cb_library_call hands its function a single untyped pointer, so the arguments and the
// callback context travel together.
struct DerivCall {
    Args *a;
    CallContext *ctx;
};

void deriv_call(void *p) {
    DerivCall &c = *static_cast<DerivCall *>(p);
    const Args &a = *c.a;
    const int64_t order = a.slot[6].i;
    double r;
    // The flag also tells which member of the real union the check filled. Step size and tolerance
    // go as double in both branches, because a variable argument list promotes float to double.
    if (a.entry.dbl)
        r = imsl_d_fcn_derivative(d_fcn_deriv_fcn, a.real[3].d, int64_t{NUMLIB_OPT_ORDER}, order,
                                  int64_t{NUMLIB_OPT_INITIAL_STEPSIZE}, a.real[4].d,
                                  int64_t{NUMLIB_OPT_RELATIVE_ERROR}, a.real[5].d, NUMLIB_END);
    else
        r = imsl_f_fcn_derivative(f_fcn_deriv_fcn, a.real[3].f, int64_t{NUMLIB_OPT_ORDER}, order,
                                  int64_t{NUMLIB_OPT_INITIAL_STEPSIZE}, static_cast<double>(a.real[4].f),
                                  int64_t{NUMLIB_OPT_RELATIVE_ERROR}, static_cast<double>(a.real[5].f), NUMLIB_END);
    // A fatal or terminal error (no estimate, or one past the precision)
    // stores nothing.
    const int t = imsl_n1rty(1);
    // After a jump r holds no result. Codes 4, 5 and 7 leave position 7 as it was, while any other
    // code, such as 3, still stores the estimate.
    if (!c.ctx->jumped && t != 4 && t != 5 && t != 7) numlink_store_real(a, 7, r);
}

}  // namespace

extern "C" float f_fcn_deriv_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    // The language function is called with one argument in single precision (false), and its
    // double result is narrowed for the library.
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}

extern "C" double d_fcn_deriv_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

extern "C" void MATHSTAT_219(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FCN_DERIV")) return;
    Args a;
    numlink_args_begin(a, argv, "FCN_DERIV", true);
    // Here only code 4 selects float; code 3, for one, runs in double, unlike in procedures that
    // use numlink_double_if_5.
    a.entry.dbl = numlink_double_unless_4(a.type_code);
    numlink_args_check(a, kRows, 219);
    // This must come before the context copies s_idUserRoutine, or the call would run the routine
    // of the previous one.
    numlink_set_identifier(a, 2, s_idUserRoutine);
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 2, "function name");
    DerivCall call{&a, &ctx};
    // A false return ends the procedure at once, without the error check. There is nothing to
    // release, hence the null.
    if (!numlink_cb_library_call(ctx, deriv_call, &call, nullptr)) return;
    numlink_check_math(a);
}
