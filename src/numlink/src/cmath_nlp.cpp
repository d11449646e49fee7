// Constrained minimisation: under linear constraints and bounds
// (MINCONGEN), under nonlinear constraints (CONSTRAINED_NLP). The unit's routine identifiers hold the last function and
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
void f_constrained_nlp_fcn(int64_t n, float *x, int64_t iact, float *result, int64_t *ierr);
void d_constrained_nlp_fcn(int64_t n, double *x, int64_t iact, double *result, int64_t *ierr);
void f_constrained_nlp_grad(int64_t n, float *x, int64_t iact, float *result);
void d_constrained_nlp_grad(int64_t n, double *x, int64_t iact, double *result);
}

namespace {

void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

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
    // CONSTRAINED_NLP
    {501, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {501, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {501, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {501, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {501, 6, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "initial guess"},
    {501, 7, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "scaling of x"},
    {501, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "kind of differences"},
    {501, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tau0"},
    {501, 10, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "del0"},
    {501, 11, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "smallw"},
    {501, 12, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "delmin"},
    {501, 13, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "scfmax"},
    {501, 14, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "epdi"},
    {501, 15, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "epsfcn"},
    {501, 16, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "taubnd"},
    {501, 17, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "gradient name"},
    {501, 18, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "bound type"},
    {501, 19, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of equalities"},
    {501, 20, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "objective value"},
    {501, 21, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "lower bounds"},
    {501, 22, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "upper bounds"},
    {501, 23, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "solution"},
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

// The procedure evaluates function `iact` into two undefined outputs: the
// value and the error flag (each must be set).
template <class T>
void constrained_nlp_fcn(bool dbl, int64_t n, T *x, int64_t iact, T *result, int64_t *ierr) {
    const CbArg in[2] = {numlink_cb_array_arg(n, x), numlink_cb_index_arg(iact)};
    double v = 0;
    int64_t flag = 0;
    const CbResult out[2] = {{CbOut::Real, 0, &v}, {CbOut::Int, 0, &flag}};
    const CbRequest rule{NUMLINK_ID_MAIN, dbl, false, false, 2, in, 2, out};
    if (numlink_cb_call(rule)) {
        *result = static_cast<T>(v);
        *ierr = flag;
    } else {
        *result = 0;
        *ierr = 0;  // the library stops at the request
    }
}

// The gradient procedure writes n values into one undefined output.
template <class T>
void constrained_nlp_grad(bool dbl, int64_t n, T *x, int64_t iact, T *result) {
    const CbArg in[2] = {numlink_cb_array_arg(n, x), numlink_cb_index_arg(iact)};
    const CbResult out[1] = {{CbOut::Array, n, result}};
    const CbRequest rule{NUMLINK_ID_2, dbl, false, false, 2, in, 1, out};
    numlink_cb_call(rule);
}

}  // namespace

extern "C" void f_constrained_nlp_fcn(int64_t n, float *x, int64_t iact, float *result, int64_t *ierr) {
    constrained_nlp_fcn(false, n, x, iact, result, ierr);
}
extern "C" void d_constrained_nlp_fcn(int64_t n, double *x, int64_t iact, double *result, int64_t *ierr) {
    constrained_nlp_fcn(true, n, x, iact, result, ierr);
}
extern "C" void f_constrained_nlp_grad(int64_t n, float *x, int64_t iact, float *result) {
    constrained_nlp_grad(false, n, x, iact, result);
}
extern "C" void d_constrained_nlp_grad(int64_t n, double *x, int64_t iact, double *result) {
    constrained_nlp_grad(true, n, x, iact, result);
}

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
    // The constraints and the start decide the active set: a NaN or an
    // infinity is refused, a NaN bound too (an infinite bound means none).
    const int64_t n = a.slot[3].i, c = a.slot[4].i;
    numlink_require_finite(a, 5, Elt::Real, c * n, "constraint matrix");
    numlink_require_finite(a, 6, Elt::Real, c, "right-hand sides");
    numlink_require_finite(a, 7, Elt::Real, n, "lower bounds", true);
    numlink_require_finite(a, 8, Elt::Real, n, "upper bounds", true);
    numlink_require_finite(a, 9, Elt::Real, n, "initial guess");
    const bool grad = a.slot[11].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, grad ? 11 : -1, "function name");
    // The library refuses a value or gradient that is not finite, naming the routine.
    ctx.library_judges = true;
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

extern "C" void MATHSTAT_501(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CONSTRAINED_NLP")) return;
    Args a;
    numlink_args_begin(a, argv, "CONSTRAINED_NLP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 501);
    {
        // The bound type 0 reads every bound, 3 the first; 1 and 2 write them.
        const int64_t n = a.slot[4].i, type = a.slot[18].i;
        numlink_require_finite(a, 6, Elt::Real, n, "initial guess");
        numlink_require_finite(a, 7, Elt::Real, n, "scaling of x");
        const int64_t nb = type == 0 ? n : (type == NUMLIB_BOUNDS_FIRST ? 1 : 0);
        numlink_require_finite(a, 21, Elt::Real, nb, "lower bounds", true);
        numlink_require_finite(a, 22, Elt::Real, nb, "upper bounds", true);
    }
    const bool grad = a.slot[17].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, grad ? 17 : -1, "function name");
    // The library refuses a value or gradient that is not finite, naming the routine.
    ctx.library_judges = true;
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_constrained_nlp_fcn)
                                              : reinterpret_cast<void (*)()>(f_constrained_nlp_fcn)));
    v.push(a.slot[3].i);
    v.push(a.slot[19].i);
    v.push(a.slot[4].i);
    v.push(a.slot[18].i);
    v.push(a.slot[21].data);
    v.push(a.slot[22].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[23].data);
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 6);
    numlink_push_given(a, v, NUMLIB_OPT_XSCALE, 7);
    numlink_push_given_int(a, v, NUMLIB_OPT_DIFFTYPE, 8);
    const int64_t reals[] = {NUMLIB_OPT_TAU0,   NUMLIB_OPT_DEL0,   NUMLIB_OPT_SMALLW, NUMLIB_OPT_DELMIN,
                             NUMLIB_OPT_SCFMAX, NUMLIB_OPT_EPSDIF, NUMLIB_OPT_EPSFCN, NUMLIB_OPT_TAUBND};
    for (int k = 0; k < 8; ++k) numlink_push_given(a, v, reals[k], 9 + k);
    numlink_push_given_int(a, v, NUMLIB_OPT_ITMAX, 5);
    numlink_push_given(a, v, NUMLIB_OPT_OBJ, 20);
    if (grad) {
        v.push(int64_t{NUMLIB_OPT_GRADIENT});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_constrained_nlp_grad)
                                                  : reinterpret_cast<void (*)()>(f_constrained_nlp_grad)));
    }
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_constrained_nlp)
                                            : reinterpret_cast<void (*)()>(imsl_f_constrained_nlp));
}
