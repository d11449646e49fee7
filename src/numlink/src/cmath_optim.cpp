// Optimisation unit: minimisation in one variable (FMIN) and in n variables
// (FMINV), nonlinear least squares (NLINLSQ). The unit's routine identifiers
// hold the last function and derivative routines set by one of its
// procedures. Every callback follows its entry's precision.
#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
// The library calls these through plain pointers, so they have C linkage and a float and a double
// form each. They are declared here because fmin_call takes the addresses of the FMIN ones before
// their definitions.
float f_fmin_fcn(float x);
double d_fmin_fcn(double x);
float f_fmin_grad(float x);
double d_fmin_grad(double x);
float f_fminv_fcn(int64_t n, float *x);
double d_fminv_fcn(int64_t n, double *x);
void f_fminv_grad(int64_t n, float *x, float *g);
void d_fminv_grad(int64_t n, double *x, double *g);
void f_nlinlsq_fcn(int64_t m, int64_t n, float *x, float *f);
void d_nlinlsq_fcn(int64_t m, int64_t n, double *x, double *f);
void f_nlinlsq_jac(int64_t m, int64_t n, float *x, float *fjac, int64_t ld);
void d_nlinlsq_jac(int64_t m, int64_t n, double *x, double *fjac, int64_t ld);
}

namespace {

// Both identifiers outlive a call and are shared by FMIN, FMINV and NLINLSQ: a name given to one
// procedure replaces the one another had set. That is why the name positions are optional in the
// table.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

// A count is the leading factor times the values in the slots named by the next two members, with
// -1 for no slot; the last member is for a counting function and is unused in this unit.
constexpr ArgCount kN3{1, 3, -1, nullptr};   // FMINV: n
constexpr ArgCount kM3{1, 3, -1, nullptr};   // NLINLSQ: m
constexpr ArgCount kN4{1, 4, -1, nullptr};   // NLINLSQ: n
// For m = 10 and n = 3 this gives 30 elements for the Jacobian, and kNN below gives 9 for the
// inverse.
constexpr ArgCount kMN{1, 3, 4, nullptr};    // NLINLSQ: m·n
constexpr ArgCount kNN{1, 4, 4, nullptr};    // NLINLSQ: n·n

// Procedure numbers: 142 FMIN's common positions, 1420 its form without
// derivative, 1421 its derivative form.
const ArgRow kRows[] = {
    // FMIN
    {142, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {142, 5, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "derivative name"},
    {142, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "a"},
    {142, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "b"},
    {142, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of evaluations"},
    {142, 13, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "initial guess"},
    {142, 14, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "minimum"},
    {1420, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "accuracy"},
    {1420, 11, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "initial step"},
    {1421, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "relative tolerance"},
    {1421, 8, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "function value"},
    {1421, 9, ArgKind::Array, false, Elt::Real, kOne, 0, -1, "derivative value"},
    {1421, 12, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "derivative tolerance"},
    // FMINV
    {143, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {143, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {143, 4, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "gradient name"},
    {143, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of function evaluations"},
    {143, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {143, 7, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of gradient evaluations"},
    {143, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "good digits"},
    {143, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "function scaling"},
    {143, 10, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "initial Hessian"},
    {143, 11, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "largest step"},
    {143, 12, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "gradient tolerance"},
    {143, 13, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "relative function tolerance"},
    {143, 14, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "step tolerance"},
    {143, 15, ArgKind::Array, true, Elt::Real, kN3, 0, -1, "initial guess"},
    {143, 16, ArgKind::Array, true, Elt::Real, kN3, 0, -1, "scaling of x"},
    {143, 17, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "function value"},
    {143, 18, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "minimum"},
    // NLINLSQ
    {163, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "residual function name"},
    {163, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {163, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {163, 5, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "Jacobian name"},
    {163, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "internal scaling"},
    {163, 7, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of function evaluations"},
    {163, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {163, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "good digits"},
    {163, 10, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of Jacobian evaluations"},
    {163, 11, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "largest step"},
    {163, 12, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "absolute function tolerance"},
    {163, 13, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "gradient tolerance"},
    {163, 14, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "relative function tolerance"},
    {163, 15, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "step tolerance"},
    {163, 16, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "initial guess"},
    {163, 17, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "rank tolerance"},
    {163, 18, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "trust region radius"},
    {163, 19, ArgKind::Array, true, Elt::Real, kM3, 0, -1, "scaling of f"},
    {163, 20, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "scaling of x"},
    {163, 21, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "rank"},
    {163, 22, ArgKind::Array, true, Elt::Real, kMN, 0, -1, "Jacobian"},
    {163, 23, ArgKind::Array, true, Elt::Real, kM3, 0, -1, "residuals"},
    {163, 24, ArgKind::Array, true, Elt::Real, kNN, 0, -1, "inverse of J'J"},
    {163, 25, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "lower bounds"},
    {163, 26, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "upper bounds"},
    // Both bound arrays or neither: the missing one is undefined.
    {163, 26, ArgKind::Array, false, Elt::Real, kN4, 0, 25, "upper bounds"},
    {163, 25, ArgKind::Array, false, Elt::Real, kN4, 0, 26, "lower bounds"},
    {163, 27, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "solution"},
};

// What fmin_call needs, handed through the void pointer of numlink_cb_library_call. Both pointers
// refer to locals of MATHSTAT_142, which stay alive for the whole library call.
struct Call {
    Args *a;
    CallContext *ctx;
};

// ---- FMIN ----

void fmin_call(void *p) {
    // Runs the search inside the bracket set up by numlink_cb_library_call, which is what lets the
    // callbacks reach the language routines. The four branches differ in precision and in whether
    // a derivative is used.
    Call &c = *static_cast<Call *>(p);
    const Args &a = *c.a;
    // This must be the same test that MATHSTAT_142 used to choose between the rows of 1420 and
    // 1421. Positions 6 and 11 are checked only without a derivative, and 7, 8, 9 and 12 only with
    // one, so each branch may read its own set alone.
    const bool deriv = a.slot[5].given;
    const int64_t maxfcn = a.slot[10].i;
    double r;
    if (a.entry.dbl) {
        // The options travel in a variable argument list, where no prototype converts them. The
        // int64_t braces fix the width of each code, and the end mark closes the list.
        if (deriv)
            r = imsl_d_min_uncon_deriv(d_fmin_fcn, d_fmin_grad, a.real[3].d, a.real[4].d, int64_t{NUMLIB_OPT_XGUESS},
                                       a.real[13].d, int64_t{NUMLIB_OPT_OPT_ERR_REL}, a.real[7].d,
                                       int64_t{NUMLIB_OPT_GTOL}, a.real[12].d, int64_t{NUMLIB_OPT_MAX_FCN}, maxfcn,
                                       int64_t{NUMLIB_OPT_FVALUE}, a.slot[8].data, int64_t{NUMLIB_OPT_GVALUE},
                                       a.slot[9].data, NUMLIB_END);
        else
            r = imsl_d_min_uncon(d_fmin_fcn, a.real[3].d, a.real[4].d, int64_t{NUMLIB_OPT_XGUESS}, a.real[13].d,
                                 int64_t{NUMLIB_OPT_OPT_ERR_ABS}, a.real[6].d, int64_t{NUMLIB_OPT_STEP}, a.real[11].d,
                                 int64_t{NUMLIB_OPT_MAX_FCN}, maxfcn, NUMLIB_END);
    } else {
        // In the float entries only the interval ends a and b are fixed float parameters. The real
        // options are cast to double, the type a float takes in a variable argument list anyway.
        if (deriv)
            r = imsl_f_min_uncon_deriv(f_fmin_fcn, f_fmin_grad, a.real[3].f, a.real[4].f, int64_t{NUMLIB_OPT_XGUESS},
                                       static_cast<double>(a.real[13].f), int64_t{NUMLIB_OPT_OPT_ERR_REL},
                                       static_cast<double>(a.real[7].f), int64_t{NUMLIB_OPT_GTOL},
                                       static_cast<double>(a.real[12].f), int64_t{NUMLIB_OPT_MAX_FCN}, maxfcn,
                                       int64_t{NUMLIB_OPT_FVALUE}, a.slot[8].data, int64_t{NUMLIB_OPT_GVALUE},
                                       a.slot[9].data, NUMLIB_END);
        else
            r = imsl_f_min_uncon(f_fmin_fcn, a.real[3].f, a.real[4].f, int64_t{NUMLIB_OPT_XGUESS},
                                 static_cast<double>(a.real[13].f), int64_t{NUMLIB_OPT_OPT_ERR_ABS},
                                 static_cast<double>(a.real[6].f), int64_t{NUMLIB_OPT_STEP},
                                 static_cast<double>(a.real[11].f), int64_t{NUMLIB_OPT_MAX_FCN}, maxfcn, NUMLIB_END);
    }
    // After a callback has jumped the search was cut short, so r is not stored and position 14 is
    // left as it was.
    if (!c.ctx->jumped) numlink_store_real(a, 14, r);
}

}  // namespace

// The library hands over x alone, so the language routine is found by its place in the call's
// context: NUMLINK_ID_MAIN for the function, NUMLINK_ID_2 for the derivative. The helper answers
// in double, and the float forms narrow the result to the type the library expects.
extern "C" float f_fmin_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}
extern "C" double d_fmin_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}
// Called only when position 5 was given, because fmin_call passes the derivative routines to the
// library in that case alone.
extern "C" float f_fmin_grad(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_2, false, 1, &arg));
}
extern "C" double d_fmin_grad(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_2, true, 1, &arg);
}

// FMIN checks its arguments in two passes, since which positions are needed depends on whether a
// derivative name was given. The library call then runs through fmin_call, and the error check
// comes last.
extern "C" void MATHSTAT_142(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FMIN")) return;
    Args a;
    numlink_args_begin(a, argv, "FMIN", true);
    // FMIN finds its precision with another helper than FMINV and NLINLSQ, so the three must not
    // be folded into one start without keeping that difference. The choice has to stand before the
    // first check, because the Real positions follow it.
    a.entry.dbl = numlink_double_unless_4(a.type_code);
    numlink_args_check(a, kRows, 142);
    const bool deriv = a.slot[5].given;
    // The second pass can run only now: slot 5 is known from the first one. A call with a
    // derivative name goes on with rows 1421, one without with rows 1420.
    numlink_args_check(a, kRows, deriv ? 1421 : 1420);
    CallContext ctx;
    // Passing -1 means this call has no derivative position, so a derivative routine kept from an
    // earlier call plays no part in it.
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, deriv ? 5 : -1, "function name");
    // The search steps back from a function value that is NaN or +Infinity
    // (a trial point outside the function's domain); -Infinity and a
    // derivative are refused.
    ctx.library_judges_main = true;
    // Set for FMIN and FMINV, whose main function returns the value being minimised. NLINLSQ
    // leaves it unset, as its function returns residuals and the search there steps back from any
    // value that is not finite.
    ctx.minimum_of_main = true;
    Call call{&a, &ctx};
    // The last argument is null because FMIN owns no buffers that would need releasing. A false
    // result ends the procedure here, without the error check.
    if (!numlink_cb_library_call(ctx, fmin_call, &call, nullptr)) return;
    numlink_check_math(a);
}

// ---- FMINV ----

extern "C" float f_fminv_fcn(int64_t n, float *x) {
    // x becomes one array argument of n elements. The language function therefore gets a single
    // argument and learns n from the length of the array.
    const CbArg arg = numlink_cb_array_arg(n, x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}
extern "C" double d_fminv_fcn(int64_t n, double *x) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}
extern "C" void f_fminv_grad(int64_t n, float *x, float *g) {
    // The same single input as the function, but the answer is an array: n values are written
    // straight into g, the library's own buffer.
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_2, false, 1, &arg, n, g);
}
extern "C" void d_fminv_grad(int64_t n, double *x, double *g) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_2, true, 1, &arg, n, g);
}

// With so many optional positions a direct call would need a branch for each combination. The
// arguments are gathered in a vector instead: the required words first, then an option code and
// its value for each position in use, then the end mark.
extern "C" void MATHSTAT_143(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FMINV")) return;
    Args a;
    numlink_args_begin(a, argv, "FMINV", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 143);
    const bool grad = a.slot[4].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, grad ? 4 : -1, "function name");
    // The search steps back from a function value that is NaN or +Infinity
    // (a trial point outside the function's domain); -Infinity and a
    // derivative are refused.
    ctx.library_judges_main = true;
    ctx.minimum_of_main = true;
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    // Both forms are cast to one plain function pointer type so that the conditional expression
    // has a single type. The same dbl picks the function, the gradient and the library entry; they
    // have to agree, or float data would be read as double.
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_fminv_fcn)
                                              : reinterpret_cast<void (*)()>(f_fminv_fcn)));
    v.push(a.slot[3].i);
    // Pushed without a condition, since position 18 is required: the minimum goes straight into
    // the caller's array and no result has to be copied afterwards.
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[18].data);
    // The options may stand in another order than the positions because each value travels with
    // its code. What matters is the pairing of code and position, for instance step tolerance with
    // 14 and relative function tolerance with 13. Real scalars and arrays both go through this
    // helper.
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 15);
    numlink_push_given(a, v, NUMLIB_OPT_XSCALE, 16);
    numlink_push_given(a, v, NUMLIB_OPT_FSCALE_SCALAR, 9);
    numlink_push_given(a, v, NUMLIB_OPT_GRAD_TOL, 12);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_TOL, 14);
    numlink_push_given(a, v, NUMLIB_OPT_REL_FCN_TOL, 13);
    numlink_push_given(a, v, NUMLIB_OPT_MAX_STEP, 11);
    // Integer positions have their own helper, as their values are held in the slot as int64_t and
    // do not depend on the entry's precision.
    numlink_push_given_int(a, v, NUMLIB_OPT_GOOD_DIGIT, 8);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_ITN, 6);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_GRAD, 7);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_FCN, 5);
    numlink_push_given_int(a, v, NUMLIB_OPT_INIT_HESSIAN, 10);
    // Position 17 is an output: a one-element array in which the library leaves the function value
    // at the minimum.
    numlink_push_given(a, v, NUMLIB_OPT_FVALUE, 17);
    // Tied to slot 4 and not to the stored identifier, so a gradient routine left from an earlier
    // call is not used by a call that names none.
    if (grad) {
        v.push(int64_t{NUMLIB_OPT_GRAD});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_fminv_grad)
                                                  : reinterpret_cast<void (*)()>(f_fminv_grad)));
    }
    // The end mark closes the option list, so a new option has to be pushed above this line.
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_min_uncon_multivar)
                                            : reinterpret_cast<void (*)()>(imsl_f_min_uncon_multivar));
}

// ---- NLINLSQ ----

extern "C" void f_nlinlsq_fcn(int64_t m, int64_t n, float *x, float *f) {
    // The residual function gets m as a number and x as an array of n elements, and must answer
    // with m values. n is not passed by itself, since the length of x gives it.
    const CbArg in[2] = {numlink_cb_index_arg(m), numlink_cb_array_arg(n, x)};
    numlink_cb_array(NUMLINK_ID_MAIN, false, 2, in, m, f);
}
extern "C" void d_nlinlsq_fcn(int64_t m, int64_t n, double *x, double *f) {
    const CbArg in[2] = {numlink_cb_index_arg(m), numlink_cb_array_arg(n, x)};
    numlink_cb_array(NUMLINK_ID_MAIN, true, 2, in, m, f);
}
extern "C" void f_nlinlsq_jac(int64_t m, int64_t n, float *x, float *fjac, int64_t) {
    // The inputs are those of the residual function; the answer is the whole Jacobian, m * n
    // values in one run, 30 for m = 10 and n = 3. The leading dimension has no name because the
    // block is filled without gaps.
    const CbArg in[2] = {numlink_cb_index_arg(m), numlink_cb_array_arg(n, x)};
    numlink_cb_array(NUMLINK_ID_2, false, 2, in, m * n, fjac);
}
extern "C" void d_nlinlsq_jac(int64_t m, int64_t n, double *x, double *fjac, int64_t) {
    const CbArg in[2] = {numlink_cb_index_arg(m), numlink_cb_array_arg(n, x)};
    numlink_cb_array(NUMLINK_ID_2, true, 2, in, m * n, fjac);
}

// Works like FMINV, through an argument vector, but serves two library routines: one with bounds
// on x and one without. The bounds decide both the required words and the entry, and the two
// choices have to stay in step.
extern "C" void MATHSTAT_163(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NLINLSQ")) return;
    Args a;
    numlink_args_begin(a, argv, "NLINLSQ", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 163);
    const bool jac = a.slot[5].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, jac ? 5 : -1, "residual function name");
    // The search steps back from a function value that is not finite (a
    // trial point outside the function's domain); a derivative is refused.
    ctx.library_judges_main = true;
    // Testing the lower bounds alone is enough. The last two rows of the table ask for position 26
    // when 25 is given and for 25 when 26 is given, so a call that passes the check has both or
    // neither.
    const bool dbl = a.entry.dbl, bounded = a.slot[25].given;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nlinlsq_fcn)
                                              : reinterpret_cast<void (*)()>(f_nlinlsq_fcn)));
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    // The bounds are required arguments of the bounded entry, not options, so they stand right
    // after n and before the first option code. The unbounded entry expects its options at this
    // place.
    if (bounded) {
        v.push(int64_t{NUMLIB_BOUNDS_GIVEN});
        v.push(a.slot[25].data);
        v.push(a.slot[26].data);
    }
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[27].data);
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 16);
    numlink_push_given(a, v, NUMLIB_OPT_XSCALE, 20);
    // The scaling of f is an array of m values here, one for each residual. FMINV has a single
    // number for it and uses the separate code NUMLIB_OPT_FSCALE_SCALAR.
    numlink_push_given(a, v, NUMLIB_OPT_FSCALE, 19);
    numlink_push_given(a, v, NUMLIB_OPT_GRAD_TOL, 13);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_TOL, 15);
    numlink_push_given(a, v, NUMLIB_OPT_ABS_FCN_TOL, 12);
    numlink_push_given(a, v, NUMLIB_OPT_REL_FCN_TOL, 14);
    numlink_push_given(a, v, NUMLIB_OPT_MAX_STEP, 11);
    numlink_push_given(a, v, NUMLIB_OPT_TRUST_REGION, 18);
    numlink_push_given(a, v, NUMLIB_OPT_RANK_TOL, 17);
    numlink_push_given_int(a, v, NUMLIB_OPT_GOOD_DIGIT, 9);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_ITN, 8);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_JACOBIAN, 10);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_FCN, 7);
    // This option is a bare code without a value. A word pushed after it would be read as the next
    // option code.
    if (a.slot[6].given) v.push(int64_t{NUMLIB_OPT_INTERN_SCALE});
    // From here to the rank the options are outputs, each pushed as the address of the caller's
    // array: m residuals, m * n Jacobian values, n * n for the inverse and one element for the
    // rank.
    numlink_push_given(a, v, NUMLIB_OPT_FVEC, 23);
    numlink_push_given(a, v, NUMLIB_OPT_FJAC, 22);
    numlink_push_given(a, v, NUMLIB_OPT_JTJ_INVERSE, 24);
    // The rank array holds int64_t in both precisions. It goes through the general helper and not
    // the integer one because the library needs its address to write to, not its value.
    numlink_push_given(a, v, NUMLIB_OPT_RANK, 21);
    if (jac) {
        v.push(int64_t{NUMLIB_OPT_JACOBIAN});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nlinlsq_jac)
                                                  : reinterpret_cast<void (*)()>(f_nlinlsq_jac)));
    }
    v.end();
    void (*entry)();
    // The same flag that pushed the bounds picks the entry. An unbounded entry given the bound
    // words, or a bounded one without them, would read its arguments out of place.
    if (bounded)
        entry = dbl ? reinterpret_cast<void (*)()>(imsl_d_bounded_least_squares)
                    : reinterpret_cast<void (*)()>(imsl_f_bounded_least_squares);
    else
        entry = dbl ? reinterpret_cast<void (*)()>(imsl_d_nonlin_least_squares)
                    : reinterpret_cast<void (*)()>(imsl_f_nonlin_least_squares);
    numlink_run_vector(a, ctx, v, entry);
}
