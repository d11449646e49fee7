// A zero of n nonlinear equations in n unknowns by Powell's hybrid method
// (cminpack's hybrd with differences, hybrj with the caller's Jacobian).
// Runs in double; float entries call their procedures on float copies.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <exception>
#include <limits>
#include <type_traits>
#include <vector>

#include <cminpack.h>

#include <numlib/optimization.h>

#include "optim_entry.hpp"

namespace numlib {

namespace {

// The letter gives the kind of argument each option carries: zeros_sys_eqn reads an "i" value as
// an integer and a "p" value as a procedure pointer, and passes an "a" option to option_address or
// option_real.
const OptionRule kSysOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_ZERO_ERR_REL, "a"},
                                  {NUMLIB_OPT_MAX_ITN, "i"},      {NUMLIB_OPT_XGUESS, "a"},
                                  {NUMLIB_OPT_FNORM, "a"},        {NUMLIB_OPT_JACOBIAN, "p"}};

// The state that cminpack hands back to fcn_nn or fcnder_nn through its void pointer. xt, ft and
// jt hold the arguments and results in the caller's type T, while the solver works on doubles; jt
// is sized only when a Jacobian procedure was given.
template <class T>
struct System {
    void (*fcn)(int64_t, T *, T *) = nullptr;
    void (*jac)(int64_t, T *, T *) = nullptr;
    int64_t n = 0;
    int64_t itmax = 0;
    int64_t iterations = 0;
    bool over_limit = false;
    std::exception_ptr error;
    std::vector<T> xt, ft, jt;

    void values(const double *x, double *f) {
        // The procedure gets a copy, refilled on each call, so nothing it writes to its argument
        // reaches the solver's x.
        for (int64_t i = 0; i < n; ++i) xt[i] = static_cast<T>(x[i]);
        call_user([&] { fcn(n, xt.data(), ft.data()); });
        for (int64_t i = 0; i < n; ++i) f[i] = static_cast<double>(ft[i]);
    }
    // The row-major Jacobian into cminpack's column-major fjac.
    void jacobian(const double *x, double *fjac, int ld) {
        for (int64_t i = 0; i < n; ++i) xt[i] = static_cast<T>(x[i]);
        call_user([&] { jac(n, xt.data(), jt.data()); });
        // For n = 2 and ld = 2, jt[1] (row 0, column 1) goes to fjac[2].
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) fjac[i + j * ld] = static_cast<double>(jt[i * n + j]);
    }
    // The per-iteration call: counts iterations against the limit.
    bool next_iteration() {
        // The count goes up before the test: with itmax 200 the 201st call is the first to return
        // false.
        if (++iterations > itmax) {
            over_limit = true;
            return false;
        }
        return true;
    }
};

// Exceptions stop at cminpack's boundary: kept, the solver asked to stop.
template <class T>
int fcn_nn(void *p, int, const double *x, double *f, int iflag) {
    System<T> &s = *static_cast<System<T> *>(p);
    try {
        // cminpack makes this iflag 0 call because nprint is passed as 1; x and f are only to be
        // looked at then, and a negative return ends the solve.
        if (iflag == 0) return s.next_iteration() ? 0 : -1;
        s.values(x, f);
        return 0;
    } catch (...) {
        s.error = std::current_exception();
        return -1;
    }
}

template <class T>
int fcnder_nn(void *p, int, const double *x, double *f, double *fjac, int ld, int iflag) {
    System<T> &s = *static_cast<System<T> *>(p);
    try {
        if (iflag == 0) return s.next_iteration() ? 0 : -1;
        // iflag 1 asks for the function values and 2 for the Jacobian. cminpack requires that the
        // array not asked for stays unchanged, so each branch writes just one.
        if (iflag == 1)
            s.values(x, f);
        else
            s.jacobian(x, fjac, ld);
        return 0;
    } catch (...) {
        s.error = std::current_exception();
        return -1;
    }
}

template <class T>
T *zeros_sys_eqn(const char *entry, void (*fcn)(int64_t, T *, T *), int64_t n, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kSysOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    if (n < 1)
        terminal(h, NUMLIB_MATH_NUMBER_EQUN_UNKN_LT_1, "The number of equations and unknowns is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    // 46340 squared is 2147395600, below the largest int 2147483647, while 46341 squared is above
    // it. The bound also makes the casts of n and of the packed length lr to int exact.
    if (n > 46340)  // n * n Jacobian values within a 32-bit count
        terminal(h, NUMLIB_MATH_NUMBER_EQUN_UNKN_LT_1, "The number of equations and unknowns %lld is too large.",
                 static_cast<long long>(n));
    double xtol = std::is_same_v<T, float> ? 1e-5 : std::sqrt(optim::Prec<double>::eps);
    int64_t itmax = 200;
    T *user = nullptr, *guess = nullptr, *fnorm = nullptr;
    void (*jac)(int64_t, T *, T *) = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "solution")); break;
        case NUMLIB_OPT_ZERO_ERR_REL: xtol = optim::option_real<T>(o, "relative tolerance"); break;
        case NUMLIB_OPT_MAX_ITN: itmax = o.v[0].i; break;
        case NUMLIB_OPT_XGUESS: guess = static_cast<T *>(optim::option_address(o, "initial guess")); break;
        case NUMLIB_OPT_FNORM: fnorm = static_cast<T *>(optim::option_address(o, "sum of squares output")); break;
        case NUMLIB_OPT_JACOBIAN:
            // A null procedure has to be refused here, because a null jac later selects the
            // difference method and the mistake would pass unnoticed.
            if (!o.v[0].p) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The Jacobian procedure is a null pointer.");
            jac = reinterpret_cast<void (*)(int64_t, T *, T *)>(o.v[0].p);
            break;
        default: break;
        }
    }
    // Written as a negated comparison so that a NaN tolerance is refused too.
    if (!(xtol >= 0))
        terminal(h, NUMLIB_MATH_ERRREL_LESS_THAN_ZERO, "The relative tolerance %g must not be negative.", xtol);
    if (itmax < 1)
        terminal(h, NUMLIB_MATH_ITMAX_LESS_THAN_ZERO, "The largest number of iterations %lld must be positive.",
                 static_cast<long long>(itmax));
    const size_t nn = static_cast<size_t>(n);
    System<T> sys;
    sys.fcn = fcn, sys.jac = jac, sys.n = n, sys.itmax = itmax;
    sys.xt.resize(nn);
    sys.ft.resize(nn);
    if (jac) sys.jt.resize(nn * nn);
    // Without a guess the search starts at the origin. r holds the upper triangle of the n by n
    // factor R, packed: 6 values for n = 3.
    std::vector<double> x(nn, 0.0), f(nn), fjac(nn * nn), r(nn * (nn + 1) / 2), qtf(nn), diag(nn, 1.0), w1(nn),
        w2(nn), w3(nn), w4(nn);
    if (guess)
        for (size_t i = 0; i < nn; ++i) x[i] = static_cast<double>(guess[i]);
    const int ni = static_cast<int>(n), lr = static_cast<int>(nn * (nn + 1) / 2);
    int nfev = 0, njev = 0, info;
    if (jac) {
        // The evaluation limit grows with both n and itmax: n = 10 and itmax = 200 give 1100 +
        // 20000 = 21100. The cap of 2^30 keeps it within an int. Mode 1 lets cminpack choose the
        // scaling in diag itself.
        info = __cminpack_func__(hybrj)(fcnder_nn<T>, &sys, ni, x.data(), f.data(), fjac.data(), ni, xtol,
                                        static_cast<int>(std::min<int64_t>(100 * (n + 1) + 100 * itmax, 1 << 30)),
                                        diag.data(), 1, 100.0, 1, &nfev, &njev, r.data(), lr, qtf.data(), w1.data(),
                                        w2.data(), w3.data(), w4.data());
    } else {
        // Band widths of n - 1 mean a full Jacobian. The difference step is sized by the precision
        // of T, not of double: for float, a step near the square root of double's epsilon would
        // mostly vanish when values() rounds x to float, leaving zero columns.
        info = __cminpack_func__(hybrd)(fcn_nn<T>, &sys, ni, x.data(), f.data(), xtol,
                                        static_cast<int>(std::min<int64_t>(200 * (n + 1) + 100 * itmax, 1 << 30)),
                                        ni - 1, ni - 1, optim::Prec<T>::eps, diag.data(), 1, 100.0, 1, &nfev,
                                        fjac.data(), ni, r.data(), lr, qtf.data(), w1.data(), w2.data(), w3.data(),
                                        w4.data());
    }
    // Rethrown once cminpack's frames are gone and before any output is written, so a failing
    // procedure leaves the caller's solution and sum of squares untouched.
    if (sys.error) std::rethrow_exception(sys.error);
    // The point reached goes to the caller first, whatever the outcome.
    T *out = optim::result_array(user, n);
    double ss = 0;
    for (size_t i = 0; i < nn; ++i) {
        out[i] = static_cast<T>(x[i]);
        // Summed in double from the residuals; only the stored copy is narrowed to T.
        ss += f[i] * f[i];
    }
    if (fnorm) *fnorm = static_cast<T>(ss);
    // Tested before info, because a stop asked for by the callback makes info negative, which none
    // of the later branches match. info 1, convergence, raises nothing.
    if (sys.over_limit) {
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_TOO_MANY_FCN_EVALS,
              "The largest number of iterations %lld was reached; the sum of squares there is %g.",
              static_cast<long long>(itmax), ss);
    } else if (info == 2) {
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_TOO_MANY_FCN_EVALS,
              "The largest number of function evaluations %d was reached; the sum of squares there is %g.", nfev, ss);
    } else if (info == 3) {
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_NO_BETTER_POINT,
              "No better point was found: the relative tolerance %g is too small; the sum of squares is %g.", xtol,
              ss);
    } else if (info == 4 || info == 5) {
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_NO_PROGRESS,
              "The iteration is not making good progress; the sum of squares at the point reached is %g.", ss);
    }
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

// ap is not declared here, so the macro has to supply it under that name to the call expression.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_zeros_sys_eqn,
                      (void (*fcn)(int64_t, float *, float *), int64_t n, ...), n,
                      numlib::zeros_sys_eqn<float>("imsl_f_zeros_sys_eqn", fcn, n, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_zeros_sys_eqn,
                      (void (*fcn)(int64_t, double *, double *), int64_t n, ...), n,
                      numlib::zeros_sys_eqn<double>("imsl_d_zeros_sys_eqn", fcn, n, ap))
