// Zeros unit: real zeros of a function (ZEROFCN), a zero of a system
// (ZEROSYS) and zeros of polynomials (ZEROPOLY). The unit's routine
// identifiers hold the last function and Jacobian routines set by one of its
// procedures; every callback follows its entry's precision.
#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
float f_zerofcn_fcn(float x);
double d_zerofcn_fcn(double x);
void f_zerosys_fcn(int64_t n, float *x, float *f);
void d_zerosys_fcn(int64_t n, double *x, double *f);
void f_zerosys_jac(int64_t n, float *x, float *fjac);
void d_zerosys_jac(int64_t n, double *x, double *fjac);
}

namespace {

void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;

int64_t roots(const Args &a) { return a.slot[3].given ? a.slot[3].i : 1; }
constexpr ArgCount kRoots{0, -1, -1, roots};
constexpr ArgCount kN3{1, 3, -1, nullptr};

int64_t degree(const Args &a) { return numlink_count_pos(a.slot[3].i) - 1; }

constexpr ArgCount kM3{1, 3, -1, nullptr};
constexpr ArgCount kDeg{0, -1, -1, degree};

// 1970: the zeros, complex of the entry's precision whatever the coefficients.
const ArgRow kRows[] = {
    {197, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of coefficients"},
    {197, 2, ArgKind::Array, false, Elt::Work, kM3, 0, -1, "coefficients"},
    {197, 4, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "companion matrix"},
    {197, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "iterative method"},
    {1970, 6, ArgKind::Array, false, Elt::Work, kDeg, 0, -1, "zeros"},
    // ZEROFCN
    {196, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {196, 3, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "number of zeros"},
    {196, 4, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {196, 5, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "meeting distance"},
    {196, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "absolute tolerance"},
    {196, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "relative tolerance"},
    {196, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "displacement"},
    {196, 9, ArgKind::Array, true, Elt::Real, kRoots, 0, -1, "initial guesses"},
    {196, 10, ArgKind::Array, true, Elt::I64, kRoots, 0, -1, "iterations"},
    {196, 11, ArgKind::Array, false, Elt::Real, kRoots, 0, -1, "zeros"},
    // ZEROSYS
    {198, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {198, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {198, 4, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "Jacobian name"},
    {198, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of iterations"},
    {198, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "relative tolerance"},
    {198, 7, ArgKind::Array, true, Elt::Real, kN3, 0, -1, "initial guess"},
    {198, 8, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of squares"},
    {198, 9, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "solution"},
};


}  // namespace

extern "C" void MATHSTAT_197(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ZEROPOLY")) return;
    Args a;
    numlink_args_begin(a, argv, "ZEROPOLY", true);
    const int64_t c = a.type_code;
    a.entry.call = c == ZOL_TYP_FLOAT || c == ZOL_TYP_DOUBLE || c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
    a.entry.dbl = c == ZOL_TYP_DOUBLE || c == ZOL_TYP_DCOMPLEX;
    a.entry.cplx = c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
    numlink_args_check(a, kRows, 197);
    a.entry.cplx = true;
    numlink_args_check(a, kRows, 1970);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        // the degree; the lowest count stays itself (any negative one is refused)
        v.push(a.slot[3].i == INT64_MIN ? INT64_MIN : a.slot[3].i - 1);
        v.push(a.slot[2].data);
        v.push(int64_t{NUMLIB_OPT_RETURN_USER});
        v.push(a.slot[6].data);
        if (!(a.slot[5].given && !a.slot[4].given)) v.push(int64_t{NUMLIB_OPT_EIGEN});
        v.end();
        void (*entry)();
        switch (c) {
        case ZOL_TYP_FLOAT: entry = reinterpret_cast<void (*)()>(imsl_f_zeros_poly); break;
        case ZOL_TYP_DOUBLE: entry = reinterpret_cast<void (*)()>(imsl_d_zeros_poly); break;
        case ZOL_TYP_COMPLEX: entry = reinterpret_cast<void (*)()>(imsl_c_zeros_poly); break;
        default: entry = reinterpret_cast<void (*)()>(imsl_z_zeros_poly); break;
        }
        cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(entry), v.w);
    }
    numlink_check_math(a);
}

extern "C" float f_zerofcn_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}
extern "C" double d_zerofcn_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

extern "C" void MATHSTAT_196(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ZEROFCN")) return;
    Args a;
    numlink_args_begin(a, argv, "ZEROFCN", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 196);
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, -1, "function name");
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_zerofcn_fcn)
                                              : reinterpret_cast<void (*)()>(f_zerofcn_fcn)));
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[11].data);
    numlink_push_given_int(a, v, NUMLIB_OPT_NUM_ROOTS, 3);
    numlink_push_given(a, v, NUMLIB_OPT_ZERO_ERR_REL, 7);
    numlink_push_given(a, v, NUMLIB_OPT_ZERO_ERR_ABS, 6);
    numlink_push_given(a, v, NUMLIB_OPT_ETA, 8);
    numlink_push_given(a, v, NUMLIB_OPT_EPS, 5);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_ITN, 4);
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 9);
    numlink_push_given(a, v, NUMLIB_OPT_ITERATIONS, 10);
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_zeros_fcn)
                                            : reinterpret_cast<void (*)()>(imsl_f_zeros_fcn));
}

extern "C" void f_zerosys_fcn(int64_t n, float *x, float *f) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_MAIN, false, 1, &arg, n, f);
}
extern "C" void d_zerosys_fcn(int64_t n, double *x, double *f) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_MAIN, true, 1, &arg, n, f);
}
extern "C" void f_zerosys_jac(int64_t n, float *x, float *fjac) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_2, false, 1, &arg, n * n, fjac);
}
extern "C" void d_zerosys_jac(int64_t n, double *x, double *fjac) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    numlink_cb_array(NUMLINK_ID_2, true, 1, &arg, n * n, fjac);
}

extern "C" void MATHSTAT_198(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ZEROSYS")) return;
    Args a;
    numlink_args_begin(a, argv, "ZEROSYS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 198);
    const bool jac = a.slot[4].given;
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, jac ? 4 : -1, "function name");
    // Both callbacks follow the entry's precision (code 5 double, else float).
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_zerosys_fcn)
                                              : reinterpret_cast<void (*)()>(f_zerosys_fcn)));
    v.push(a.slot[3].i);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[9].data);
    numlink_push_given(a, v, NUMLIB_OPT_ZERO_ERR_REL, 6);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_ITN, 5);
    numlink_push_given(a, v, NUMLIB_OPT_XGUESS, 7);
    numlink_push_given(a, v, NUMLIB_OPT_FNORM, 8);
    if (jac) {
        v.push(int64_t{NUMLIB_OPT_JACOBIAN});
        v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_zerosys_jac)
                                                  : reinterpret_cast<void (*)()>(f_zerosys_jac)));
    }
    v.end();
    numlink_run_vector(a, ctx, v, dbl ? reinterpret_cast<void (*)()>(imsl_d_zeros_sys_eqn)
                                            : reinterpret_cast<void (*)()>(imsl_f_zeros_sys_eqn));
}
