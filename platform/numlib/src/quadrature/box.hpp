// What the integrators over hyper-rectangles share: their options, the
// checks of the tolerances and the limit, and the end of a run.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <span>

#include <numlib/quadrature.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

template <class T>
struct BoxOptions {
    double epsabs, epsrel;
    int64_t max_evals;
    T *err_est = nullptr;
    int64_t base = 0, skip = 0;
    bool base_given = false, skip_given = false;
};

// Reads the options (4 named words), checks a null integrand or limits, the
// tolerances (tol by default) and the limit of evaluations.
template <class T>
BoxOptions<T> read_box_options(const char *entry, va_list ap, std::span<const OptionRule> accepted, double tol,
                               int64_t max_evals, bool have_fcn, bool have_limits) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, accepted);
    BoxOptions<T> b{tol, tol, max_evals};
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_REL_BY_ADDR: b.epsrel = static_cast<double>(*static_cast<const T *>(o.v[0].a)); break;
        case NUMLIB_OPT_ABS_BY_ADDR: b.epsabs = static_cast<double>(*static_cast<const T *>(o.v[0].a)); break;
        case NUMLIB_OPT_MAX_EVALS: b.max_evals = o.v[0].i; break;
        case NUMLIB_OPT_ERR_EST: b.err_est = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_OPT_BASE: b.base = o.v[0].i, b.base_given = true; break;
        case NUMLIB_OPT_SKIP: b.skip = o.v[0].i, b.skip_given = true; break;
        }
    }
    if (!have_fcn) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The integrand is a null pointer.");
    if (!have_limits) terminal(h, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The limits are a null pointer.");
    if (!(b.epsabs >= 0))
        terminal(h, NUMLIB_MATH_ERR_ABS_SMALL, "The absolute tolerance is %g; it must not be negative.", b.epsabs);
    if (!(b.epsrel >= 0))
        terminal(h, NUMLIB_MATH_ERR_REL_SMALL, "The relative tolerance is %g; it must not be negative.", b.epsrel);
    if (b.max_evals < 1)
        terminal(h, NUMLIB_MATH_MAX_EVALS_TOO_LARGE,
                 "The largest number of evaluations is %lld; it must be at least 1.",
                 static_cast<long long>(b.max_evals));
    return b;
}

// Takes a new estimate: the error estimate is its difference from the
// previous one (|est| for the first); true when the two agree within the
// tolerances. prev becomes est.
template <class T>
bool next_estimate(const BoxOptions<T> &b, double est, bool first, double &prev, double &err) {
    err = first ? std::fabs(est) : std::fabs(est - prev);
    prev = est;
    return !first && err <= std::max(b.epsabs, b.epsrel * std::fabs(est));
}

// Stores the error estimate; an unmet tolerance is the warning
// MATH_NOT_CONVERGENT naming what stopped the run.
template <class T>
double finish_box(const BoxOptions<T> &b, double est, double err, bool converged, const char *stop) {
    if (b.err_est) *b.err_est = static_cast<T>(err);
    if (!converged)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_NOT_CONVERGENT,
              "%s; the estimate %.17g has an estimated error of %g.", stop, est, err);
    return est;
}

}  // namespace numlib
