// Quadrature procedures: INTFCN (ten adaptive methods over an interval or a
// plane region), INTFCNHYPER and INTFCN_QMC (hyper-rectangles) and GQUAD
// (Gauss rules). The integrands are language routines named by the caller;
// their identifiers are the approximation and quadrature unit's.
#include <cstring>
#include <initializer_list>
#include <utility>
#include <type_traits>

#include <numlib/numlib.h>
#include <numlib/quadrature.h>

#include "callbacks.h"
#include "cmath_4.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

// The callback pairs: the library's arguments in, the routine's value out.
extern "C" {
float f_intfcn_fcn(float x);
double d_intfcn_fcn(double x);
float f_intfcn_2d_fcn(float x, float y);
double d_intfcn_2d_fcn(double x, double y);
float f_intfcn_g_fcn(float x);
double d_intfcn_g_fcn(double x);
float f_intfcn_h_fcn(float x);
double d_intfcn_h_fcn(double x);
float f_intfcnhyper_fcn(int64_t n, float *x);
double d_intfcnhyper_fcn(int64_t n, double *x);
float f_intfcn_qmc_fcn(int64_t n, float *x);
double d_intfcn_qmc_fcn(int64_t n, double *x);
}

extern "C" float f_intfcn_qmc_fcn(int64_t n, float *x) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}

extern "C" double d_intfcn_qmc_fcn(int64_t n, double *x) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

extern "C" float f_intfcnhyper_fcn(int64_t n, float *x) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}

extern "C" double d_intfcnhyper_fcn(int64_t n, double *x) {
    const CbArg arg = numlink_cb_array_arg(n, x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

extern "C" float f_intfcn_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}

extern "C" double d_intfcn_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

extern "C" float f_intfcn_2d_fcn(float x, float y) {
    const CbArg args[2] = {numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 2, args));
}

extern "C" double d_intfcn_2d_fcn(double x, double y) {
    const CbArg args[2] = {numlink_cb_real_arg(x), numlink_cb_real_arg(y)};
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 2, args);
}

extern "C" float f_intfcn_g_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_G, false, 1, &arg));
}

extern "C" double d_intfcn_g_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_G, true, 1, &arg);
}

extern "C" float f_intfcn_h_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_H, false, 1, &arg));
}

extern "C" double d_intfcn_h_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_H, true, 1, &arg);
}

namespace {

// Pseudo-procedure numbers of INTFCN's rows: 150 for the rows every method
// reads, 1500 + m for method m's own.
constexpr int kIntfcnMethod = 1500;

const ArgRow kRows[] = {
    // INTFCN: the name (a string sets the integrand), the selector, the result
    {150, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {150, 36, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "method"},
    // method 0: QAGS
    {1500, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1500, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    // method 1: QAG
    {1501, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1501, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1501, 30, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "rule"},
    // method 2: QAGP
    {1502, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1502, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1502, 33, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of break points"},
    {1502, 32, ArgKind::Array, false, Elt::Real, {1, 33, -1, nullptr}, 0, -1, "break points"},
    // method 3: QAWS
    {1503, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1503, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1503, 8, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "alpha"},
    {1503, 9, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "beta"},
    {1503, 12, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "weight flag"},
    {1503, 13, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "left log weight flag"},
    {1503, 14, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "two log weight flag"},
    {1503, 15, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "right log weight flag"},
    // method 4: QAGI; flags undefined read as 0
    {1504, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "bound"},
    {1504, 16, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "bound to infinity flag"},
    {1504, 22, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "infinity to bound flag"},
    {1504, 23, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "whole line flag"},
    // method 5: QAWO
    {1505, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1505, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1505, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "omega"},
    {1505, 18, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "cosine flag"},
    {1505, 31, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "sine flag"},
    // method 6: QAWF with its own options
    {1506, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1506, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "omega"},
    {1506, 18, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "cosine flag"},
    {1506, 31, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "sine flag"},
    {1506, 19, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "absolute tolerance"},
    {1506, 20, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "error estimate"},
    {1506, 24, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of cycles"},
    {1506, 25, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of moments"},
    {1506, 26, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of subintervals"},
    {1506, 27, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "number of cycles"},
    {1506, 28, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "number of evaluations"},
    // method 7: QAWC
    {1507, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1507, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1507, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "c"},
    // method 8: QNG, tolerances and the error estimate only
    {1508, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1508, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1508, 19, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "absolute tolerance"},
    {1508, 20, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "error estimate"},
    {1508, 21, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "relative tolerance"},
    // method 9: the plane region between g(x) and h(x)
    {1509, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1509, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1509, 10, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "lower limit function name"},
    {1509, 11, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "upper limit function name"},
    // the common options (methods 0 to 5, 7 and 9)
    {1510, 19, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "absolute tolerance"},
    {1510, 20, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "error estimate"},
    {1510, 21, ArgKind::Real, false, Elt::F64, kNone, 0, -1, "relative tolerance"},
    {1510, 26, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "largest number of subintervals"},
    {1510, 28, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "number of evaluations"},
    {1510, 29, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "number of subintervals"},
    {150, 37, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
    // GQUAD: outputs optional (a null word when undefined), flags read as 0
    {148, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of points"},
    {148, 3, ArgKind::Array, true, Elt::Real, {1, 2, -1, nullptr}, 0, -1, "weights"},
    {148, 4, ArgKind::Array, true, Elt::Real, {1, 2, -1, nullptr}, 0, -1, "points"},
    {148, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "Chebyshev first kind flag"},
    {148, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "Chebyshev second kind flag"},
    {148, 7, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "1/cosh flag"},
    {148, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "Hermite flag"},
    {148, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "number of fixed points"},
    {148, 12, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "Jacobi alpha"},
    {148, 13, ArgKind::Real, false, Elt::Real, kNone, 0, 12, "Jacobi beta"},
    {148, 14, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "Laguerre alpha"},
    // the fixed points, by the value of position 9
    {1481, 10, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "first fixed point"},
    {1482, 10, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "first fixed point"},
    {1482, 11, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "second fixed point"},
    // INTFCNHYPER
    {151, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {151, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of dimensions"},
    {151, 3, ArgKind::Array, false, Elt::Real, {1, 5, -1, nullptr}, 0, -1, "lower limits"},
    {151, 4, ArgKind::Array, false, Elt::Real, {1, 5, -1, nullptr}, 0, -1, "upper limits"},
    {151, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of evaluations"},
    {151, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "absolute tolerance"},
    {151, 8, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "error estimate"},
    {151, 9, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "relative tolerance"},
    {151, 10, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
    // INTFCN_QMC
    {401, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {401, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of dimensions"},
    {401, 3, ArgKind::Array, false, Elt::Real, {1, 5, -1, nullptr}, 0, -1, "lower limits"},
    {401, 4, ArgKind::Array, false, Elt::Real, {1, 5, -1, nullptr}, 0, -1, "upper limits"},
    {401, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "largest number of evaluations"},
    {401, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "absolute tolerance"},
    {401, 8, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "error estimate"},
    {401, 9, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "relative tolerance"},
    {401, 10, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "base"},
    {401, 11, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "skip"},
    {401, 12, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

constexpr int kCommonRows = 1510;

// The library call just made ended with a fatal or terminal error.
bool failed() {
    const int t = imsl_n1rty(1);
    return t == 4 || t == 5 || t == 7;
}

template <class T>
T rv(const Args &a, int pos) {
    if constexpr (std::is_same_v<T, float>)
        return a.real[pos].f;
    else
        return a.real[pos].d;
}

// The integrator's outputs, kept in locals of the entry's types and stored
// converted after the call.
template <class T>
struct Outputs {
    T err = 0;
    int64_t nsub = 0, neval = 0, ncycles = 0;
};

struct IntfcnCall {
    Args *a;
    CallContext *ctx;
    int64_t method, kind;
};

template <class T>
struct Entries;

template <>
struct Entries<float> {
    static constexpr auto fcn = f_intfcn_fcn;
    static constexpr auto sing = imsl_f_int_fcn_sing;
    static constexpr auto plain = imsl_f_int_fcn;
    static constexpr auto inf = imsl_f_int_fcn_inf;
    static constexpr auto pts = imsl_f_int_fcn_sing_pts;
    static constexpr auto alg = imsl_f_int_fcn_alg_log;
    static constexpr auto trig = imsl_f_int_fcn_trig;
    static constexpr auto fourier = imsl_f_int_fcn_fourier;
    static constexpr auto cauchy = imsl_f_int_fcn_cauchy;
    static constexpr auto smooth = imsl_f_int_fcn_smooth;
    static constexpr auto plane = imsl_f_int_fcn_2d;
    static constexpr auto fcn2 = f_intfcn_2d_fcn;
    static constexpr auto g = f_intfcn_g_fcn;
    static constexpr auto h = f_intfcn_h_fcn;
};

template <>
struct Entries<double> {
    static constexpr auto fcn = d_intfcn_fcn;
    static constexpr auto sing = imsl_d_int_fcn_sing;
    static constexpr auto plain = imsl_d_int_fcn;
    static constexpr auto inf = imsl_d_int_fcn_inf;
    static constexpr auto pts = imsl_d_int_fcn_sing_pts;
    static constexpr auto alg = imsl_d_int_fcn_alg_log;
    static constexpr auto trig = imsl_d_int_fcn_trig;
    static constexpr auto fourier = imsl_d_int_fcn_fourier;
    static constexpr auto cauchy = imsl_d_int_fcn_cauchy;
    static constexpr auto smooth = imsl_d_int_fcn_smooth;
    static constexpr auto plane = imsl_d_int_fcn_2d;
    static constexpr auto fcn2 = d_intfcn_2d_fcn;
    static constexpr auto g = d_intfcn_g_fcn;
    static constexpr auto h = d_intfcn_h_fcn;
};

// The common options: tolerances, subinterval limit and counters, the error
// estimate, the closing 0.
#define NUMLINK_QUAD_COMMON(a, o)                                                                                 \
    int64_t{NUMLIB_OPT_ERR_ABS}, a.real[19].d, int64_t{NUMLIB_OPT_ERR_REL}, a.real[21].d,                         \
        int64_t{NUMLIB_OPT_MAX_SUBINTER}, a.slot[26].i, int64_t{NUMLIB_OPT_N_SUBINTER}, &o.nsub,                  \
        int64_t{NUMLIB_OPT_N_EVALS}, &o.neval, int64_t{NUMLIB_OPT_ERR_EST}, &o.err, NUMLIB_END

template <class T>
void intfcn(IntfcnCall &c) {
    using E = Entries<T>;
    const Args &a = *c.a;
    Outputs<T> o;
    T r = 0;
    switch (c.method) {
    case 0: r = E::sing(E::fcn, rv<T>(a, 3), rv<T>(a, 4), NUMLINK_QUAD_COMMON(a, o)); break;
    case 1:
        r = E::plain(E::fcn, rv<T>(a, 3), rv<T>(a, 4), int64_t{NUMLIB_OPT_RULE}, a.slot[30].i,
                     NUMLINK_QUAD_COMMON(a, o));
        break;
    case 2:
        r = E::pts(E::fcn, rv<T>(a, 3), rv<T>(a, 4), a.slot[33].i, static_cast<const T *>(a.slot[32].data),
                   NUMLINK_QUAD_COMMON(a, o));
        break;
    case 3:
        r = E::alg(E::fcn, rv<T>(a, 3), rv<T>(a, 4), rv<T>(a, 8), rv<T>(a, 9), c.kind, NUMLINK_QUAD_COMMON(a, o));
        break;
    case 4: r = E::inf(E::fcn, rv<T>(a, 7), c.kind, NUMLINK_QUAD_COMMON(a, o)); break;
    case 5: r = E::trig(E::fcn, rv<T>(a, 3), rv<T>(a, 4), rv<T>(a, 6), c.kind, NUMLINK_QUAD_COMMON(a, o)); break;
    case 6:
        r = E::fourier(E::fcn, rv<T>(a, 3), rv<T>(a, 6), c.kind, int64_t{NUMLIB_OPT_N_CYCLES}, &o.ncycles,
                       int64_t{NUMLIB_OPT_MAX_CYCLES}, a.slot[24].i, int64_t{NUMLIB_OPT_MAX_MOMENTS}, a.slot[25].i,
                       int64_t{NUMLIB_OPT_ERR_ABS}, a.real[19].d, int64_t{NUMLIB_OPT_MAX_SUBINTER}, a.slot[26].i,
                       int64_t{NUMLIB_OPT_N_EVALS}, &o.neval, int64_t{NUMLIB_OPT_ERR_EST}, &o.err, NUMLIB_END);
        break;
    case 7: r = E::cauchy(E::fcn, rv<T>(a, 3), rv<T>(a, 4), rv<T>(a, 5), NUMLINK_QUAD_COMMON(a, o)); break;
    case 8:
        r = E::smooth(E::fcn, rv<T>(a, 3), rv<T>(a, 4), int64_t{NUMLIB_OPT_ERR_ABS}, a.real[19].d,
                      int64_t{NUMLIB_OPT_ERR_REL}, a.real[21].d, int64_t{NUMLIB_OPT_ERR_EST}, &o.err, NUMLIB_END);
        break;
    case 9: r = E::plane(E::fcn2, rv<T>(a, 3), rv<T>(a, 4), E::g, E::h, NUMLINK_QUAD_COMMON(a, o)); break;
    default: break;
    }
    // Outputs are written on success and with a warning; a fatal or terminal
    // error leaves them as they were.
    if (c.ctx->jumped || failed()) return;
    numlink_store_real(a, 37, r);
    numlink_store_real(a, 20, o.err);
    // Positions a method does not pass are not written.
    if (c.method != 8) numlink_store_int(a, 28, o.neval);
    if (c.method != 6 && c.method != 8) numlink_store_int(a, 29, o.nsub);
    if (c.method == 6) numlink_store_int(a, 27, o.ncycles);
}

void intfcn_call(void *p) {
    IntfcnCall &c = *static_cast<IntfcnCall *>(p);
    if (c.a->entry.dbl)
        intfcn<double>(c);
    else
        intfcn<float>(c);
}

// The kind a method takes from its flag positions: the last nonzero one
// tested; 0 when none is.
int64_t kind_from_flags(const Args &a, std::initializer_list<std::pair<int, int64_t>> tests) {
    int64_t kind = 0;
    for (const auto &t : tests)
        if (a.slot[t.first].i != 0) kind = t.second;
    return kind;
}

struct HyperCall {
    Args *a;
    CallContext *ctx;
    CallVector *v;
    double *err;  // the estimate's local, of the entry's type
    bool qmc;     // INTFCN_QMC: result in 12
};

template <class T>
void hyper(HyperCall &c) {
    const int64_t *w = c.v->w;
    T r;
#define NUMLINK_HYPER_WORDS(w)                                                                                   \
    w[1], reinterpret_cast<const T *>(w[2]), reinterpret_cast<const T *>(w[3]), w[4], w[5], w[6], w[7], w[8], w[9], \
        w[10], NUMLINK_W10(w, 11), w[21], w[22], w[23], w[24]
    if constexpr (std::is_same_v<T, float>)
        r = c.qmc ? imsl_f_int_fcn_qmc(f_intfcn_qmc_fcn, NUMLINK_HYPER_WORDS(w))
                  : imsl_f_int_fcn_hyper_rect(f_intfcnhyper_fcn, NUMLINK_HYPER_WORDS(w));
    else
        r = c.qmc ? imsl_d_int_fcn_qmc(d_intfcn_qmc_fcn, NUMLINK_HYPER_WORDS(w))
                  : imsl_d_int_fcn_hyper_rect(d_intfcnhyper_fcn, NUMLINK_HYPER_WORDS(w));
#undef NUMLINK_HYPER_WORDS
    const Args &a = *c.a;
    if (c.ctx->jumped || failed()) return;
    numlink_store_real(a, c.qmc ? 12 : 10, r);
    if (a.slot[8].given) numlink_store_real(a, 8, *reinterpret_cast<T *>(c.err));
}

void hyper_call(void *p) {
    HyperCall &c = *static_cast<HyperCall *>(p);
    if (c.a->entry.dbl)
        hyper<double>(c);
    else
        hyper<float>(c);
}

}  // namespace

namespace {

// INTFCNHYPER and INTFCN_QMC: the callback wraps the library's point; the
// tolerances go by address, the other options only when defined.
void hyper_procedure(ZOL_VPTR argv[], const char *key, int procedure, bool qmc) {
    if (cmast_init(key)) return;
    Args a;
    numlink_args_begin(a, argv, key, true);
    a.entry.dbl = numlink_double_unless_4(a.type_code);
    numlink_args_check(a, kRows, procedure);
    numlink_set_identifier(a, 2, s_idUserRoutine);
    // A non-finite limit leaves nothing to sample: refused before any evaluation.
    numlink_require_finite_rows(a, kRows, procedure, {3, 4});
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 2, "function name");
    double err = 0;  // holds a float or a double
    CallVector v;
    v.clear();
    v.push(int64_t{0});  // the callback, passed by its own type
    v.push(a.slot[5].i);
    v.push(a.slot[3].data);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_OPT_REL_BY_ADDR});
    v.push(a.slot[9].data);
    v.push(int64_t{NUMLIB_OPT_ABS_BY_ADDR});
    v.push(a.slot[7].data);
    numlink_push_given_int(a, v, NUMLIB_OPT_MAX_EVALS, 6);
    if (a.slot[8].given) {
        v.push(int64_t{NUMLIB_OPT_ERR_EST});
        v.push(&err);
    }
    if (qmc && a.slot[10].given) {
        v.push(int64_t{NUMLIB_OPT_BASE});
        v.push(a.slot[10].i);
    }
    if (qmc && a.slot[11].given) {
        v.push(int64_t{NUMLIB_OPT_SKIP});
        v.push(a.slot[11].i);
    }
    v.end();
    HyperCall call{&a, &ctx, &v, &err, qmc};
    if (!numlink_cb_library_call(ctx, hyper_call, &call, nullptr)) return;
    numlink_check_math(a);
}

}  // namespace

extern "C" void MATHSTAT_151(int, ZOL_VPTR argv[], char *) { hyper_procedure(argv, "INTFCNHYPER", 151, false); }

extern "C" void MATHSTAT_401(int, ZOL_VPTR argv[], char *) { hyper_procedure(argv, "INTFCN_QMC", 401, true); }

extern "C" void MATHSTAT_150(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("INTFCN")) return;
    Args a;
    numlink_args_begin(a, argv, "INTFCN", true);
    a.entry.dbl = numlink_double_unless_4(a.type_code);
    numlink_args_check(a, kRows, 150);
    const int64_t method = a.slot[36].i;
    if (method < 0 || method > 9)
        numlink_refuse(a, 36, "method", "must be 0 to 9; it is %lld", static_cast<long long>(method));
    numlink_args_check(a, kRows, kIntfcnMethod + static_cast<int>(method));
    if (method != 6 && method != 8) numlink_args_check(a, kRows, kCommonRows);
    int64_t kind = 0;
    switch (method) {
    case 3:
        kind = kind_from_flags(a, {{12, 1}, {13, 2}, {14, 4}, {15, 3}});
        if (!kind) numlink_refuse(a, 12, "weight flag", "is 0 as are positions 13 to 15; one of them must select the weight");
        break;
    case 4:
        kind = kind_from_flags(a, {{23, 7}, {22, 5}, {16, 6}});
        if (!kind)
            numlink_refuse(a, 16, "bound to infinity flag",
                           "is 0 as are positions 22 and 23; one of them must select the interval");
        break;
    case 5:
    case 6:
        kind = kind_from_flags(a, {{31, 9}, {18, 8}});
        if (!kind) numlink_refuse(a, 18, "cosine flag", "is 0 as is position 31; one of them must select the weight");
        break;
    default: break;
    }
    // Limits, break points and the weight's parameters must be finite (the
    // infinite intervals are method 4's flags): refused before any evaluation.
    const int rows_of = kIntfcnMethod + static_cast<int>(method);
    for (const ArgRow &r : kRows)
        if (r.procedure == rows_of && r.kind == ArgKind::Real && r.elt == Elt::Real)
            numlink_require_finite(a, r.pos, Elt::Real, 1, r.what);
    numlink_require_finite_rows(a, kRows, rows_of, {32});
    numlink_set_identifier(a, 2, s_idUserRoutine);
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = s_idUserRoutine;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 2, "function name");
    if (method == 9) {
        numlink_set_identifier(a, 10, s_idUserRoutine_G);
        numlink_set_identifier(a, 11, s_idUserRoutine_H);
        ctx.id[NUMLINK_ID_G] = s_idUserRoutine_G;
        ctx.id[NUMLINK_ID_H] = s_idUserRoutine_H;
        numlink_ctx_require(a, ctx, NUMLINK_ID_G, 10, "lower limit function name");
        numlink_ctx_require(a, ctx, NUMLINK_ID_H, 11, "upper limit function name");
    }
    IntfcnCall call{&a, &ctx, method, kind};
    if (!numlink_cb_library_call(ctx, intfcn_call, &call, nullptr)) return;
    numlink_check_math(a);
}

extern "C" void MATHSTAT_148(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("GQUAD")) return;
    Args a;
    numlink_args_begin(a, argv, "GQUAD", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 148);
    const int64_t nfix = a.slot[9].i;  // 0 when undefined
    if (nfix < 0 || nfix > 2)
        numlink_refuse(a, 9, "number of fixed points", "must be 0, 1 or 2; it is %lld", static_cast<long long>(nfix));
    if (nfix > 0) numlink_args_check(a, kRows, 1480 + static_cast<int>(nfix));
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    // An undefined output is a null word: the library skips it.
    v.push(a.slot[3].given ? a.slot[3].data : nullptr);
    v.push(a.slot[4].given ? a.slot[4].data : nullptr);
    if (a.slot[5].i != 0) v.push(int64_t{NUMLIB_OPT_CHEBYSHEV_FIRST});
    if (a.slot[6].i != 0) v.push(int64_t{NUMLIB_OPT_CHEBYSHEV_SECOND});
    if (a.slot[8].i != 0) v.push(int64_t{NUMLIB_OPT_HERMITE});
    if (a.slot[7].i != 0) v.push(int64_t{NUMLIB_OPT_COSH});
    numlink_push_given(a, v, NUMLIB_OPT_GEN_LAGUERRE, 14);
    if (a.slot[12].given) {
        v.push(int64_t{NUMLIB_OPT_JACOBI});
        v.push(a.slot[12].data);
        v.push(a.slot[13].data);
    }
    if (nfix == 1) {
        v.push(int64_t{NUMLIB_OPT_FIXED_POINT});
        v.push(a.slot[10].data);
    } else if (nfix == 2) {
        v.push(int64_t{NUMLIB_OPT_TWO_FIXED_POINTS});
        v.push(a.slot[10].data);
        v.push(a.slot[11].data);
    }
    v.end();
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(a.entry.dbl ? reinterpret_cast<void (*)()>(imsl_d_gauss_quad_rule)
                                                                  : reinterpret_cast<void (*)()>(imsl_f_gauss_quad_rule)),
                        v.w);
    numlink_check_math(a);
}
