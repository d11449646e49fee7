// Constrained minimisation: under linear constraints and bounds
// (MINCONGEN). The unit's routine identifiers hold the last function and
// gradient routines set by one of its procedures. Every callback follows its
// entry's precision.
#include <initializer_list>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
void f_mincongen_fcn(int64_t n, float *x, float *f);
void d_mincongen_fcn(int64_t n, double *x, double *f);
void f_mincongen_grad(int64_t n, float *x, float *g);
void d_mincongen_grad(int64_t n, double *x, double *g);
}

namespace {

void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

constexpr ArgCount kNone{0, -1, -1, nullptr};
constexpr ArgCount kOne{1, -1, -1, nullptr};
constexpr ArgCount kCount(int p) { return {1, static_cast<int8_t>(p), -1, nullptr}; }
constexpr ArgCount kCount(int p, int q) { return {1, static_cast<int8_t>(p), static_cast<int8_t>(q), nullptr}; }

// MINCONGEN position 15: c + 2n constraint numbers (both at most 2^31 - 1).
int64_t c_plus_2n(const Args &a) {
    const int64_t c = a.slot[4].i > 0 ? a.slot[4].i : 0, n = a.slot[3].i > 0 ? a.slot[3].i : 0;
    return c + 2 * n;
}

const ArgRow kRows[] = {
    // MINCONGEN
    {218, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {218, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {218, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "c"},
    {218, 12, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of equalities"},
    {218, 5, ArgKind::Array, false, Elt::Real, kCount(4, 3), 0, -1, "constraint matrix"},
    {218, 6, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "right-hand sides"},
    {218, 7, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "lower bounds"},
    {218, 8, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "upper bounds"},
    {218, 9, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "initial guess"},
    {218, 10, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "accuracy"},
    {218, 11, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "gradient name"},
    {218, 13, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "function value"},
    {218, 14, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "number of active constraints"},
    {218, 15, ArgKind::Array, true, Elt::I64, {0, -1, -1, c_plus_2n}, 0, -1, "active constraints"},
    {218, 16, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "multipliers"},
    {218, 17, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of function evaluations"},
    {218, 18, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "solution"},
};

template <class T>
void mincongen_fcn(bool dbl, int64_t n, T *x, T *f) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    *f = static_cast<T>(numlink_cb_real(NUMLINK_ID_MAIN, dbl, 1, &arg));
}

template <class T>
void mincongen_grad(bool dbl, int64_t n, T *x, T *g) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_2, dbl, 1, &arg, n, g);
}

}  // namespace

extern "C" void f_mincongen_fcn(int64_t n, float *x, float *f) { mincongen_fcn(false, n, x, f); }
extern "C" void d_mincongen_fcn(int64_t n, double *x, double *f) { mincongen_fcn(true, n, x, f); }
extern "C" void f_mincongen_grad(int64_t n, float *x, float *g) { mincongen_grad(false, n, x, g); }
extern "C" void d_mincongen_grad(int64_t n, double *x, double *g) { mincongen_grad(true, n, x, g); }

extern "C" void MATHSTAT_218(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MINCONGEN")) return;
    Args a;
    numlink_args_begin(a, argv, "MINCONGEN", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 218);
    const bool grad = a.slot[11].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, grad ? 11 : -1, "function name");
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_mincongen_fcn)
                                              : reinterpret_cast<void (*)()>(f_mincongen_fcn)));
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[12].i);
    for (int pos : {5, 6, 7, 8}) v.push(a.slot[pos].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[18].data);
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 9);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_FCN, 17);
    numlink_push_given(a, v, NUMLIB_OPT_ACC, 10);
    numlink_push_given(a, v, NUMLIB_OPT_ACTIVE_NUM, 14);
    numlink_push_given(a, v, NUMLIB_OPT_ACTIVE_IDX, 15);
    numlink_push_given(a, v, NUMLIB_OPT_LAMBDA, 16);
    numlink_push_given(a, v, NUMLIB_OPT_OBJ, 13);
    if (grad) {
        v.push(int64_t{NUMLIB_OPT_GRADIENT});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_mincongen_grad)
                                                  : reinterpret_cast<void (*)()>(f_mincongen_grad)));
    }
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_min_con_gen_lin)
                                            : reinterpret_cast<void (*)()>(imsl_f_min_con_gen_lin));
}
