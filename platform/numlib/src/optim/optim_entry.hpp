// Helpers the optimisation and zero-finding entries share: options read as
// addresses of values of the entry's precision, checked settings that fall
// back to their default with a warning, and the result array.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <numlib/numlib_codes.h>

#include "errors.hpp"
#include "optim_core.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib::optim {

template <class T>
struct Prec {
    static constexpr double eps = std::numeric_limits<T>::epsilon();
    static constexpr int digits = std::numeric_limits<T>::digits10;  // 6 / 15
};

// A non-null address of an option, or the terminal null-pointer error.
inline void *option_address(const Option &o, const char *what) {
    if (!o.v[0].a)
        terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The address given for the %s is null.", what);
    return o.v[0].a;
}

// The scalar of the entry's precision an option's address points at.
template <class T>
double option_real(const Option &o, const char *what) {
    return static_cast<double>(*static_cast<const T *>(option_address(o, what)));
}

// A setting that falls back to its default with a warning when `ok` fails.
inline void checked(double &setting, double value, bool ok, double fallback, int64_t code, const char *what) {
    if (ok) {
        setting = value;
        return;
    }
    raise(Half::Math, NUMLIB_WARNING, code, "The %s is %g; the default %g is used.", what, value, fallback);
    setting = fallback;
}

inline void checked_int(int &setting, int64_t value, int fallback, int64_t code, const char *what) {
    if (value > 0) {
        setting = static_cast<int>(value);
        return;
    }
    raise(Half::Math, NUMLIB_WARNING, code, "The %s is %lld; it must be positive; the default %d is used.", what,
          static_cast<long long>(value), fallback);
    setting = fallback;
}

// n values of the entry's precision widened into a vector.
template <class T>
std::vector<double> widen(const T *p, int64_t n) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<double>(p[i]);
    return v;
}

// A scaling of n elements widened; when an element is not positive, the
// warning `text` under `code` and 1 for every element.
template <class T>
std::vector<double> positive_scale(Half h, const T *s, int64_t n, int64_t code, const char *text) {
    std::vector<double> v = widen(s, n);
    if (std::any_of(v.begin(), v.end(), [](double x) { return !(x > 0); })) {
        raise(h, NUMLIB_WARNING, code, "%s", text);
        v.assign(static_cast<size_t>(n), 1.0);
    }
    return v;
}

template <class T>
void narrow(const double *v, int64_t n, T *out) {
    for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(v[i]);
}

// The result: the caller's array (10260) or a block handed out.
template <class T>
T *result_array(T *user, int64_t n) {
    return user ? user : static_cast<T *>(hand_out(static_cast<size_t>(n) * sizeof(T)));
}

// The result, or null after a fatal error (a block handed out is taken
// back; the caller's own array keeps the values reached).
template <class T>
T *result_or_null(Half h, T *user, T *out) {
    if (!failed(h)) return out;
    if (!user) take_back(out);
    return nullptr;
}

// Eta, the relative noise of function values with `digits` good digits.
inline double noise_from_digits(double eps, int digits) { return std::max(eps, std::pow(10.0, -digits)); }

// Reports how the Levenberg-Marquardt driver stopped, by the names of half h:
// success quietly, warnings for the tolerances, fatal errors for the limits,
// false convergence and an unbounded sum.
inline void report_lsq_stop(Half h, LsqStop stop, const LsqSettings &st) {
    switch (stop) {
    case LsqStop::AbsFcn:
    case LsqStop::Gradient: break;
    case LsqStop::RelFcn:
        raise(h, NUMLIB_WARNING, by_half(h, NUMLIB_MATH_LITTLE_FCN_CHANGE, NUMLIB_STAT_LITTLE_FCN_CHANGE),
              "Both the actual and the predicted relative reduction of the sum of squares are at most the relative "
              "function tolerance %g.",
              st.rel_fcn_tol);
        break;
    case LsqStop::StepTol:
        raise(h, NUMLIB_WARNING, by_half(h, NUMLIB_MATH_STEP_TOLERANCE, NUMLIB_STAT_STEP_TOLERANCE),
              "The scaled step is at most the step tolerance %g: x may be an approximate local minimiser, or the "
              "algorithm is making very slow progress.",
              st.step_tol);
        break;
    case LsqStop::FalseConv:
        raise(h, NUMLIB_FATAL, by_half(h, NUMLIB_MATH_FALSE_CONVERGENCE, NUMLIB_STAT_FALSE_CONVERGENCE),
              "False convergence: the trust region collapsed without a better point; the Jacobian may be wrong or "
              "the residuals discontinuous or too noisy.");
        break;
    case LsqStop::MaxItn:
        raise(h, NUMLIB_FATAL, by_half(h, NUMLIB_MATH_TOO_MANY_ITN, NUMLIB_STAT_TOO_MANY_ITN), "The largest number of iterations %d was reached.", st.max_itn);
        break;
    case LsqStop::MaxFcn:
        raise(h, NUMLIB_FATAL, by_half(h, NUMLIB_MATH_TOO_MANY_FCN_EVAL, NUMLIB_STAT_TOO_MANY_FCN_EVAL), "The largest number of function evaluations %d was reached.",
              st.max_fcn);
        break;
    case LsqStop::MaxJac:
        raise(h, NUMLIB_FATAL, by_half(h, NUMLIB_MATH_TOO_MANY_JACOBIAN_EVAL, NUMLIB_STAT_TOO_MANY_JACOBIAN_EVAL),
              "The largest number of Jacobian evaluations %d was reached.", st.max_jac);
        break;
    case LsqStop::Unbounded:
        raise(h, NUMLIB_FATAL, by_half(h, NUMLIB_MATH_UNBOUNDED, NUMLIB_STAT_UNBOUNDED),
              "Five consecutive steps of the largest length were taken: the function may be unbounded below or "
              "approach its infimum asymptotically, or the largest step is too small.");
        break;
    }
}

}  // namespace numlib::optim
