// Nonlinear regression with a language model function: NONLINREGRESS
// (MATHSTAT_165) and its callback pair. The model is called once per
// observation with x (k values) and theta (p values); the Jacobian routine,
// when named, returns the p derivatives at one observation.
#include <numlib/nonlin_regression.h>
#include <numlib/numlib.h>

#include <cstdlib>
#include <cstring>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
float f_nonlinregress_fcn(int64_t k, float *x, int64_t p, float *theta);
double d_nonlinregress_fcn(int64_t k, double *x, int64_t p, double *theta);
void f_nonlinregress_jac(int64_t k, float *x, int64_t p, float *theta, float *row);
void d_nonlinregress_jac(int64_t k, double *x, int64_t p, double *theta, double *row);
}

namespace {

// The last routines named; each call copies them into its own context.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

constexpr ArgCount kP{1, 3, -1, nullptr};
constexpr ArgCount kN{1, 6, -1, nullptr};
constexpr ArgCount kNK{1, 6, 7, nullptr};
constexpr ArgCount kPP{1, 3, 3, nullptr};

#define R165(pos, kind, opt, elt, count, what) \
    { 165, pos, ArgKind::kind, opt, Elt::elt, count, 0, -1, what }

const ArgRow kRows[] = {
    R165(2, Text, false, I64, kNone, "model function name"),
    R165(3, Size, false, I64, kNone, "p"),
    R165(6, Size, false, I64, kNone, "n"),
    R165(7, Size, false, I64, kNone, "k"),
    R165(4, Array, false, Real, kNK, "x"),
    R165(5, Array, false, Real, kN, "y"),
    R165(8, Int, true, I64, kNone, "largest number of iterations"),
    R165(9, Int, true, I64, kNone, "good digits"),
    R165(10, Int, true, I64, kNone, "largest number of Jacobian evaluations"),
    R165(11, Int, true, I64, kNone, "largest number of sum-of-squares evaluations"),
    R165(12, Text, true, I64, kNone, "Jacobian name"),
    R165(13, Real, true, Real, kNone, "gradient tolerance"),
    R165(14, Real, true, Real, kNone, "step tolerance"),
    R165(15, Real, true, Real, kNone, "relative sum-of-squares tolerance"),
    R165(16, Real, true, Real, kNone, "absolute sum-of-squares tolerance"),
    R165(17, Real, true, Real, kNone, "largest step"),
    R165(18, Real, true, Real, kNone, "trust region radius"),
    R165(19, Real, true, Real, kNone, "tolerance"),
    R165(20, Array, true, Real, kP, "starting values"),
    R165(21, Array, true, Real, kP, "scaling of theta"),
    R165(22, Store, true, I64, kNone, "degrees of freedom"),
    R165(23, Store, true, I64, kNone, "rank"),
    R165(24, Store, true, Real, kNone, "sum of squares"),
    R165(25, Array, true, Real, kN, "predicted values"),
    R165(26, Array, true, Real, kN, "residuals"),
    R165(27, Array, true, Real, kPP, "R"),
    R165(28, Array, false, Real, kP, "parameters"),
};

struct Call {
    const CallVector *v;
    bool dbl;
    void *buffer;
};

void library_call(void *p) {
    const Call &c = *static_cast<Call *>(p);
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(c.dbl ? reinterpret_cast<void (*)()>(imsls_d_nonlinear_regression)
                                                           : reinterpret_cast<void (*)()>(imsls_f_nonlinear_regression)),
                        c.v->w);
}

void release_buffer(void *p) { std::free(static_cast<Call *>(p)->buffer); }

}  // namespace

// ---- callbacks ----

extern "C" float f_nonlinregress_fcn(int64_t k, float *x, int64_t p, float *theta) {
    const CbArg in[2] = {numlink_cb_array_arg(k, x), numlink_cb_array_arg(p, theta)};
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 2, in));
}
extern "C" double d_nonlinregress_fcn(int64_t k, double *x, int64_t p, double *theta) {
    const CbArg in[2] = {numlink_cb_array_arg(k, x), numlink_cb_array_arg(p, theta)};
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 2, in);
}
extern "C" void f_nonlinregress_jac(int64_t k, float *x, int64_t p, float *theta, float *row) {
    const CbArg in[2] = {numlink_cb_array_arg(k, x), numlink_cb_array_arg(p, theta)};
    numlink_cb_array(NUMLINK_ID_2, false, 2, in, p, row);
}
extern "C" void d_nonlinregress_jac(int64_t k, double *x, int64_t p, double *theta, double *row) {
    const CbArg in[2] = {numlink_cb_array_arg(k, x), numlink_cb_array_arg(p, theta)};
    numlink_cb_array(NUMLINK_ID_2, true, 2, in, p, row);
}

// ---- MATHSTAT_165 ----

extern "C" void MATHSTAT_165(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NONLINREGRESS")) return;
    Args a;
    numlink_args_begin(a, argv, "NONLINREGRESS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 165);
    const bool jac = a.slot[12].given, dbl = a.entry.dbl;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, 12, "model function name");
    // Without a Jacobian this call has no second routine, whatever an earlier one set.
    if (!jac) ctx.id[NUMLINK_ID_2] = nullptr;
    // A model value that is not finite rejects a trial point (NIST's MGH17
    // and BoxBOD pass through such points); a sum not finite where the fit
    // starts or ends is the library's LEAST_SQUARES_FAILED.
    ctx.library_judges = true;

    const int64_t p = a.slot[3].i, elt = dbl ? 8 : 4;
    union Local {
        float f;
        double d;
    } sse{};
    int64_t df = 0, rank = 0;
    // The fit goes into a buffer of its own; the parameters reach position
    // 28 only after a successful check.
    void *buffer = std::malloc(static_cast<size_t>(p > 0 ? p : 1) * elt);
    if (!buffer) numlink_refuse(a, 28, "parameters", "needs %lld bytes the allocator did not give", static_cast<long long>(p * elt));
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nonlinregress_fcn)
                                              : reinterpret_cast<void (*)()>(f_nonlinregress_fcn)));
    v.push(p);
    v.push(a.slot[6].i);
    v.push(a.slot[7].i);
    v.push(a.slot[4].data);
    v.push(a.slot[5].data);
    v.push(int64_t{NUMLIB_OPT_NLR_RETURN_USER});
    v.push(static_cast<const void *>(buffer));
    numlink_push_given(a, v, NUMLIB_OPT_NLR_SSE_ABS_EPS, 16);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_SSE_REL_EPS, 15);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_GRADIENT_EPS, 13);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_STEP_EPS, 14);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_TOLERANCE, 19);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_TRUST_REGION, 18);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_MAX_STEP, 17);
    numlink_push_given_int(a, v, NUMLIB_OPT_NLR_MAX_ITN, 8);
    numlink_push_given_int(a, v, NUMLIB_OPT_NLR_MAX_JACOBIAN, 10);
    numlink_push_given_int(a, v, NUMLIB_OPT_NLR_MAX_SSE_EVAL, 11);
    numlink_push_given_int(a, v, NUMLIB_OPT_NLR_DIGITS, 9);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_THETA_GUESS, 20);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_THETA_SCALE, 21);
    auto local = [&](int pos, int64_t code, void *where) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(where);
    };
    local(22, NUMLIB_OPT_NLR_DF, &df);
    local(23, NUMLIB_OPT_NLR_RANK, &rank);
    local(24, NUMLIB_OPT_NLR_SSE, &sse);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_PREDICTED, 25);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_RESIDUAL, 26);
    numlink_push_given(a, v, NUMLIB_OPT_NLR_R, 27);
    if (jac) {
        v.push(int64_t{NUMLIB_OPT_NLR_JACOBIAN});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nonlinregress_jac)
                                                  : reinterpret_cast<void (*)()>(f_nonlinregress_jac)));
    }
    v.end();
    Call call{&v, dbl, buffer};
    // On a jump the bracket frees the buffer (release_buffer).
    if (!numlink_cb_library_call(ctx, library_call, &call, release_buffer)) return;
    // The check throws on a fatal or terminal error: the buffer goes first.
    const int type = imsls_n1rty(1);
    const bool failed = type == 4 || type == 5 || type == 7;
    if (!failed) std::memcpy(a.slot[28].data, buffer, static_cast<size_t>(p) * elt);
    std::free(buffer);
    int64_t status = 0;
    cmast_opi_clear_errors(0, &status, a.status, 1);
    if (a.slot[22].given) numlink_store_int(a, 22, df);
    if (a.slot[23].given) numlink_store_int(a, 23, rank);
    if (a.slot[24].given) numlink_store_real(a, 24, dbl ? sse.d : sse.f);
}

// ---- MATHSTAT_283 ----

extern "C" {
float f_nonlinopt_fcn(int64_t k, float *x, int64_t p, float *theta);
double d_nonlinopt_fcn(int64_t k, double *x, int64_t p, double *theta);
void f_nonlinopt_jac(int64_t k, float *x, int64_t p, float *theta, float *row);
void d_nonlinopt_jac(int64_t k, double *x, int64_t p, double *theta, double *row);
}

// The same code as the regression's callbacks.
extern "C" float f_nonlinopt_fcn(int64_t k, float *x, int64_t p, float *theta) {
    return f_nonlinregress_fcn(k, x, p, theta);
}
extern "C" double d_nonlinopt_fcn(int64_t k, double *x, int64_t p, double *theta) {
    return d_nonlinregress_fcn(k, x, p, theta);
}
extern "C" void f_nonlinopt_jac(int64_t k, float *x, int64_t p, float *theta, float *row) {
    f_nonlinregress_jac(k, x, p, theta, row);
}
extern "C" void d_nonlinopt_jac(int64_t k, double *x, int64_t p, double *theta, double *row) {
    d_nonlinregress_jac(k, x, p, theta, row);
}

namespace {

constexpr ArgCount kP7{1, 7, -1, nullptr};
constexpr ArgCount kN4{1, 4, -1, nullptr};
constexpr ArgCount kNK4{1, 4, 6, nullptr};
constexpr ArgCount kCon{1, 5, -1, nullptr};
constexpr ArgCount kConP{1, 5, 7, nullptr};

#define R283(pos, kind, opt, elt, count, when, what) \
    { 283, pos, ArgKind::kind, opt, Elt::elt, count, 0, when, what }

// Positions read only with a partner are required with it (rows with
// `when`): left undefined they are refused before the library runs.
const ArgRow kOptRows[] = {
    R283(2, Text, false, I64, kNone, -1, "model function name"),
    R283(3, Text, true, I64, kNone, -1, "Jacobian name"),
    R283(4, Size, false, I64, kNone, -1, "n"),
    R283(6, Size, false, I64, kNone, -1, "k"),
    R283(7, Size, false, I64, kNone, -1, "p"),
    R283(17, Flag, true, I64, kNone, -1, "constraint matrix"),
    R283(5, Size, false, I64, kNone, 17, "number of constraints"),
    R283(8, Size, false, I64, kNone, 17, "number of equality constraints"),
    R283(9, Array, true, I64, kOne, -1, "largest number of evaluations"),
    R283(10, Array, false, Real, kNK4, -1, "x"),
    R283(11, Array, false, Real, kN4, -1, "y"),
    R283(12, Array, true, Real, kP7, -1, "starting values"),
    R283(13, Array, true, Real, kN4, -1, "weights"),
    R283(14, Array, true, Real, kN4, -1, "frequencies"),
    R283(15, Array, true, Real, kP7, -1, "scaling of theta"),
    R283(16, Array, true, Real, kP7, -1, "difference steps"),
    R283(17, Array, true, Real, kConP, -1, "constraint matrix"),
    R283(18, Array, false, Real, kCon, 17, "right-hand sides"),
    R283(19, Real, true, Real, kNone, -1, "accuracy"),
    R283(21, Array, true, Real, kP7, -1, "lower bounds"),
    R283(20, Array, false, Real, kP7, 21, "upper bounds"),
    R283(22, Array, false, I64, kOne, 21, "bound type"),
    R283(23, Array, true, Real, kP7, -1, "gradient"),
    R283(24, Array, true, Real, kN4, -1, "predicted values"),
    R283(25, Array, true, Real, kN4, -1, "residuals"),
    R283(26, Store, true, Real, kNone, -1, "sum of squares"),
    R283(27, Array, false, Real, kP7, -1, "parameters"),
};

void opt_call(void *p) {
    const Call &c = *static_cast<Call *>(p);
    cmast_call_void_fcn(
        reinterpret_cast<cmast_vfcn>(c.dbl ? reinterpret_cast<void (*)()>(imsls_d_nonlinear_optimization)
                                           : reinterpret_cast<void (*)()>(imsls_f_nonlinear_optimization)),
        c.v->w);
}

}  // namespace

extern "C" void MATHSTAT_283(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NONLINOPT")) return;
    Args a;
    numlink_args_begin(a, argv, "NONLINOPT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kOptRows, 283);
    // Linear constraints decide the active set: a NaN or an infinity in them is refused.
    if (a.slot[17].given) {
        const int64_t ncon = a.slot[5].i > 0 ? a.slot[5].i : 0, p = a.slot[7].i > 0 ? a.slot[7].i : 0;
        numlink_require_finite(a, 17, Elt::Real, ncon * p, "constraint matrix");
        numlink_require_finite(a, 18, Elt::Real, ncon, "right-hand sides");
    }
    const bool jac = a.slot[3].given, dbl = a.entry.dbl;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, 3, "model function name");
    // Without a Jacobian this call has no second routine, whatever an earlier one set.
    if (!jac) ctx.id[NUMLINK_ID_2] = nullptr;
    // A model value that is not finite rejects a trial point (NIST's MGH17
    // and BoxBOD pass through such points); a sum not finite where the fit
    // starts or ends is the library's LEAST_SQUARES_FAILED.
    ctx.library_judges = true;

    union {
        float f;
        double d;
    } sse{};
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nonlinopt_fcn)
                                              : reinterpret_cast<void (*)()>(f_nonlinopt_fcn)));
    v.push(a.slot[7].i);
    v.push(a.slot[4].i);
    v.push(a.slot[6].i);
    v.push(a.slot[10].data);
    v.push(a.slot[11].data);
    v.push(int64_t{NUMLIB_OPT_NLO_RETURN_USER});
    v.push(a.slot[27].data);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_THETA_GUESS, 12);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_THETA_SCALE, 15);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_DIFF_STEPS, 16);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_FREQUENCIES, 14);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_WEIGHTS, 13);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_ACCURACY, 19);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_MAX_FCN, 9);
    if (a.slot[26].given) {
        v.push(int64_t{NUMLIB_OPT_NLO_SSE});
        v.push(static_cast<const void *>(&sse));
    }
    numlink_push_given(a, v, NUMLIB_OPT_NLO_PREDICTED, 24);
    numlink_push_given(a, v, NUMLIB_OPT_NLO_RESIDUAL, 25);
    if (jac) {
        v.push(int64_t{NUMLIB_OPT_NLO_JACOBIAN});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_nonlinopt_jac)
                                                  : reinterpret_cast<void (*)()>(f_nonlinopt_jac)));
    }
    if (a.slot[17].given) {
        v.push(int64_t{NUMLIB_OPT_NLO_CONSTRAINTS});
        v.push(a.slot[5].i);
        v.push(a.slot[8].i);
        v.push(a.slot[17].data);
        v.push(a.slot[18].data);
    }
    numlink_push_given(a, v, NUMLIB_OPT_NLO_GRADIENT, 23);
    if (a.slot[21].given) {
        v.push(int64_t{NUMLIB_OPT_NLO_BOUNDS});
        v.push(a.slot[21].data);
        v.push(a.slot[20].data);
        v.push(a.slot[22].data);
    }
    v.end();
    Call call{&v, dbl, nullptr};
    if (!numlink_cb_library_call(ctx, opt_call, &call, nullptr)) return;
    int64_t status = 0;
    cmast_opi_clear_errors(0, &status, a.status, 1);
    if (a.slot[26].given) numlink_store_real(a, 26, dbl ? sse.d : sse.f);
}
