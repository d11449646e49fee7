// Differential equations unit: initial-value problems (ODE) stepped over a
// list of output times by the library's Runge-Kutta or Adams-Gear manager.
// The unit's routine identifiers hold the last routines set by one of its
// procedures.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <numlib/numlib.h>
#include <numlib/ode.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// The callback pairs of ODE: the right-hand side (t, y) -> y' and the
// Jacobian (t, y, y') -> d f_i / d y_j, row-major.
extern "C" void f_ode_fcn(int64_t neq, float t, float *y, float *yprime);
extern "C" void d_ode_fcn(int64_t neq, double t, double *y, double *yprime);
extern "C" void f_ode_jac(int64_t neq, float *y, float *yprime, float *dfdy, float t);
extern "C" void d_ode_jac(int64_t neq, double *y, double *yprime, double *dfdy, double t);

namespace {

// Local to this file, so separate from the identifiers of the same names in cmath_4.h; including
// that header here would make the names ambiguous.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

constexpr ArgCount kNt{1, 5, -1, nullptr};
constexpr ArgCount kNeq{1, 6, -1, nullptr};
// One column of neq values for each time point: nt = 5 and neq = 3 ask for 15 elements.
constexpr ArgCount kNtNeq{1, 5, 6, nullptr};

const ArgRow kRows[] = {
    // ODE: the sizes first, since the arrays' counts come from them.
    {171, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nt"},
    {171, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "neq"},
    {171, 2, ArgKind::Array, false, Elt::Real, kNt, 0, -1, "time points"},
    {171, 3, ArgKind::Array, false, Elt::Real, kNeq, 0, -1, "initial values"},
    {171, 4, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {171, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "floor"},
    {171, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "initial step size"},
    {171, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "largest step size"},
    {171, 10, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "smallest step size"},
    {171, 11, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "Jacobian name"},
    {171, 12, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of evaluations"},
    {171, 13, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest order"},
    {171, 14, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of steps"},
    {171, 15, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "method"},
    {171, 16, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "iteration kind"},
    {171, 17, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "norm kind"},
    {171, 18, ArgKind::Array, false, Elt::I64, kNt, 0, -1, "evaluation counts"},
    {171, 19, ArgKind::Array, true, Elt::I64, kNt, 0, -1, "Jacobian counts"},
    {171, 20, ArgKind::Array, false, Elt::I64, kNt, 0, -1, "step counts"},
    {171, 21, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "Runge-Kutta"},
    {171, 22, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "scale"},
    {171, 23, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tolerance"},
    {171, 24, ArgKind::Array, false, Elt::Real, kNtNeq, 0, -1, "solution"},
};

// Managers and steps, indexed by (Runge-Kutta ? 0 : 2) + (double ? 1 : 0).
const cmast_vfcn mgr_functions[4] = {imsl_f_ode_runge_kutta_mgr, imsl_d_ode_runge_kutta_mgr,
                                     imsl_f_ode_adams_gear_mgr, imsl_d_ode_adams_gear_mgr};
// As plain function addresses: clang casts no object address to a function.
using ode_step = void (*)();
// Must keep the order of mgr_functions: one index picks from both tables, and a handle set up by
// one manager goes to the step at the same index.
const ode_step ode_functions[4] = {reinterpret_cast<ode_step>(imsl_f_ode_runge_kutta),
                                   reinterpret_cast<ode_step>(imsl_d_ode_runge_kutta),
                                   reinterpret_cast<ode_step>(imsl_f_ode_adams_gear),
                                   reinterpret_cast<ode_step>(imsl_d_ode_adams_gear)};

// State shared by set-up, loop and release. The manager is given the addresses of handle, steps,
// evals and jacobians, so the object must stay in place until the release.
struct OdeCall {
    const Args *a;
    CallContext *ctx;
    int index;
    void *handle;
    int64_t nt, neq;
    int64_t steps, evals, jacobians;
    char *saved;  // the caller's values of the column being computed
    union {
        float f;
        double d;
    } time;
};

// The loop over the output intervals; ends after a step that raised any
// condition or whose callback jumped.
void ode_loop(void *p) {
    OdeCall &c = *static_cast<OdeCall *>(p);
    const Args &a = *c.a;
    const bool dbl = a.entry.dbl;
    const std::size_t elt = dbl ? sizeof(double) : sizeof(float);
    char *sol = static_cast<char *>(a.slot[24].data);
    // Bytes of one solution column: 24 for neq = 3 in double, so column 2 starts at byte 48.
    const std::size_t block = static_cast<std::size_t>(c.neq) * elt;
    auto *evals = static_cast<int64_t *>(a.slot[18].data);
    auto *jacs = a.slot[19].given ? static_cast<int64_t *>(a.slot[19].data) : nullptr;
    auto *steps = static_cast<int64_t *>(a.slot[20].data);
    // Column 0 holds the initial values stored by MATHSTAT_171, so stepping starts at 1; with nt =
    // 1 no step is taken.
    for (int64_t k = 1; k < c.nt; ++k) {
        char *yk = sol + static_cast<std::size_t>(k) * block;
        if (c.saved) std::memcpy(c.saved, yk, block);
        // The step works on y in place, so column k must first hold the solution of column k - 1.
        // The caller's values were saved just before, since this overwrites them.
        std::memcpy(yk, yk - block, block);
        if (dbl) {
            // The table holds plain function addresses; the entry has to be called through its own
            // signature, with doubles passed as doubles.
            auto step = reinterpret_cast<void (*)(int64_t, double *, double, double *, void *, imsl_d_ode_fcn)>(
                ode_functions[c.index]);
            // The step goes from c.time to time point k. The time is passed by address and kept in
            // c, so that the next step continues from there.
            step(c.neq, &c.time.d, static_cast<const double *>(a.slot[2].data)[k], reinterpret_cast<double *>(yk),
                 c.handle, d_ode_fcn);
        } else {
            auto step = reinterpret_cast<void (*)(int64_t, float *, float, float *, void *, imsl_f_ode_fcn)>(
                ode_functions[c.index]);
            step(c.neq, &c.time.f, static_cast<const float *>(a.slot[2].data)[k], reinterpret_cast<float *>(yk),
                 c.handle, f_ode_fcn);
        }
        if (c.ctx->jumped) {
            // The column holds the start of a step that never ended: the
            // caller's values are put back.
            if (c.saved) std::memcpy(yk, c.saved, block);
            return;
        }
        // The library counts into c; the loop copies the counts to the element of the finished
        // step. Element 0 of the count arrays is not written here.
        evals[k] = c.evals;
        steps[k] = c.steps;
        if (jacs) jacs[k] = c.jacobians;
        // Even a warning ends the loop, but only after column k and its counts are stored. Later
        // columns keep the caller's values.
        if (imsl_n1rty(1) != 0) return;
    }
}

void ode_release(void *p) {
    OdeCall &c = *static_cast<OdeCall *>(p);
    mgr_functions[c.index](int64_t{NUMLIB_ODE_RELEASE}, &c.handle, NUMLIB_END);
    std::free(c.saved);
    // Cleared because this function can run twice, in the bracket and again at the end of
    // MATHSTAT_171; freeing a null pointer does nothing.
    c.saved = nullptr;
}

}  // namespace

extern "C" void f_ode_fcn(int64_t neq, float t, float *y, float *yprime) {
    // The language routine gets t as a scalar and y as an array of neq elements, and must give neq
    // values, which go into yprime.
    const CbArg in[2] = {numlink_cb_real_arg(t), numlink_cb_array_arg(neq, y)};
    numlink_cb_array(NUMLINK_ID_MAIN, false, 2, in, neq, yprime);
}

extern "C" void d_ode_fcn(int64_t neq, double t, double *y, double *yprime) {
    const CbArg in[2] = {numlink_cb_real_arg(t), numlink_cb_array_arg(neq, y)};
    numlink_cb_array(NUMLINK_ID_MAIN, true, 2, in, neq, yprime);
}

extern "C" void f_ode_jac(int64_t neq, float *y, float *yprime, float *dfdy, float t) {
    // The library passes t last, but the language routine takes it first, as the right-hand side
    // does.
    const CbArg in[3] = {numlink_cb_real_arg(t), numlink_cb_array_arg(neq, y), numlink_cb_array_arg(neq, yprime)};
    // The matrix has neq * neq elements, 9 for neq = 3. MATHSTAT_171 has already refused a neq
    // whose square exceeds 2^31 - 1, so the product cannot overflow.
    numlink_cb_array(NUMLINK_ID_2, false, 3, in, neq * neq, dfdy);
}

extern "C" void d_ode_jac(int64_t neq, double *y, double *yprime, double *dfdy, double t) {
    const CbArg in[3] = {numlink_cb_real_arg(t), numlink_cb_array_arg(neq, y), numlink_cb_array_arg(neq, yprime)};
    numlink_cb_array(NUMLINK_ID_2, true, 3, in, neq * neq, dfdy);
}

extern "C" void MATHSTAT_171(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ODE")) return;
    Args a;
    numlink_args_begin(a, argv, "ODE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 171);
    const int64_t nt = a.slot[5].i, neq = a.slot[6].i;
    // At least one time point is needed, since element 0 is read below as the starting time.
    if (nt < 1) numlink_refuse(a, 5, "nt", "must be at least 1; it is %lld", static_cast<long long>(nt));
    int64_t count = 0;
    // Each size alone may pass the row check while the product is too large: 70000 x 40000 gives
    // 2800000000 and is refused.
    if (neq > 0 && (__builtin_mul_overflow(nt, neq, &count) || count > INT32_MAX))
        numlink_refuse(a, 24, "solution", "would need %lld x %lld elements, more than 2147483647",
                       static_cast<long long>(nt), static_cast<long long>(neq));
    const bool jacobian = a.slot[11].given;
    // The largest neq accepted with a Jacobian is 46340, whose square is 2147395600; 46341 gives
    // 2147488281. Without a Jacobian no such matrix is needed, so the limit is not applied.
    if (jacobian && neq > 0 && (__builtin_mul_overflow(neq, neq, &count) || count > INT32_MAX))
        numlink_refuse(a, 11, "Jacobian name", "would need a matrix of %lld x %lld elements, more than 2147483647",
                       static_cast<long long>(neq), static_cast<long long>(neq));
    // Set only after the size refusals above, so a call refused there leaves the routines of
    // earlier calls in place.
    numlink_set_identifier(a, 4, s_idUserRoutine);
    if (jacobian) numlink_set_identifier(a, 11, s_idUserRoutine_2);
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    // This may be a Jacobian from an earlier call. It stays unused unless position 11 is given,
    // because only then is the Jacobian option pushed.
    ctx.id[NUMLINK_ID_2] = s_idUserRoutine_2;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 4, "function name");

    const bool dbl = a.entry.dbl;
    // The zeros matter: a null handle after set-up means that none was made, and a null saved can
    // be freed.
    OdeCall c{};
    c.a = &a;
    c.ctx = &ctx;
    // Runge-Kutta in double gives 1, Adams-Gear in float gives 2.
    c.index = (a.slot[21].given ? 0 : 2) + (dbl ? 1 : 0);
    c.nt = nt;
    c.neq = neq;

    CallVector v;
    v.clear();
    v.push(int64_t{NUMLIB_ODE_SET_UP});
    v.push(static_cast<const void *>(&c.handle));
    // For a real option the vector carries the address of a local in the entry's precision, for an
    // integer option the value itself, so that every word stays an integer. With all options given
    // the vector takes 2 + 24 + 6 + 2 + 1 = 35 of its 61 words.
    static const struct {
        int pos;
        int64_t code;
        bool real;
    } kOptions[] = {
        {23, NUMLIB_OPT_ODE_TOL, true},        {8, NUMLIB_OPT_ODE_H0, true},
        {10, NUMLIB_OPT_ODE_HMIN, true},       {9, NUMLIB_OPT_ODE_HMAX, true},
        {22, NUMLIB_OPT_ODE_SCALE, true},      {7, NUMLIB_OPT_ODE_FLOOR, true},
        {14, NUMLIB_OPT_ODE_MAX_STEPS, false}, {17, NUMLIB_OPT_ODE_NORM, false},
        {15, NUMLIB_OPT_ODE_METHOD, false},    {13, NUMLIB_OPT_ODE_MAX_ORDER, false},
        {12, NUMLIB_OPT_ODE_MAX_EVALS, false}, {16, NUMLIB_OPT_ODE_ITERATION, false},
    };
    for (const auto &o : kOptions) {
        if (!a.slot[o.pos].given) continue;
        v.push(o.code);
        if (o.real)
            v.push(a.slot[o.pos].data);
        else
            v.push(a.slot[o.pos].i);
    }
    // The counters of c are registered, not the caller's arrays, because the library keeps one
    // running address while the loop needs one element per time point.
    if (a.slot[20].given) v.push(int64_t{NUMLIB_OPT_ODE_N_STEPS}), v.push(static_cast<const void *>(&c.steps));
    if (a.slot[18].given) v.push(int64_t{NUMLIB_OPT_ODE_N_EVALS}), v.push(static_cast<const void *>(&c.evals));
    if (a.slot[19].given) v.push(int64_t{NUMLIB_OPT_ODE_N_JACOBIANS}), v.push(static_cast<const void *>(&c.jacobians));
    if (jacobian) {
        // Both members follow the entries' precision.
        v.push(int64_t{NUMLIB_OPT_ODE_JACOBIAN});
        v.push(dbl ? reinterpret_cast<const void *>(d_ode_jac) : reinterpret_cast<const void *>(f_ode_jac));
    }
    v.end();
    mgr_functions[c.index](NUMLINK_WORDS_0_TO_60(v.w));
    const int setup = imsl_n1rty(1);
    // A warning from set-up still lets the integration run; a null handle or code 4, 5 or 7 skips
    // it.
    const bool set_up = c.handle && setup != 4 && setup != 5 && setup != 7;

    const std::size_t elt = dbl ? sizeof(double) : sizeof(float);
    if (dbl)
        c.time.d = static_cast<const double *>(a.slot[2].data)[0];
    else
        c.time.f = static_cast<const float *>(a.slot[2].data)[0];
    // Must precede the loop, which copies column 0 into column 1. It is done even when set-up
    // failed, so the initial values are stored in that case too.
    if (neq > 0) std::memcpy(a.slot[24].data, a.slot[3].data, static_cast<std::size_t>(neq) * elt);

    if (set_up) {
        cmast_opi_err_code = 0;
        // Room for one column, with at least 1 byte requested because malloc(0) may return null.
        c.saved = static_cast<char *>(std::malloc(std::max<std::size_t>(static_cast<std::size_t>(neq) * elt, 1)));
        // ode_release is handed over as well, since a false return leaves here without reaching
        // the release below.
        if (!numlink_cb_library_call(ctx, ode_loop, &c, ode_release)) return;
    }
    // Released before the check, which throws fatal and terminal errors;
    // the release keeps the held error the check reads.
    ode_release(&c);
    // After a bracket that has already settled the arguments this has no effect. It must come
    // before the check, which may raise an error and not return.
    numlink_args_settle(a);  // a failed set-up ran no bracket
    numlink_check_math(a);
}
