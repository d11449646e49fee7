// Real zeros of a real function of one variable: Müller's method (1956) in
// real arithmetic on f(x) / prod (x - r_j), the zeros found so far divided
// out; an iterate that meets a found zero is moved off it. Runs in double.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/optimization.h>

#include "optim_entry.hpp"

namespace numlib {

namespace {

// Finds the wanted zeros one after another: each search starts from three points around a guess,
// steps to a zero of the parabola through the latest three, and ends on a small function value, a
// small step or the iteration limit. A converged zero joins the list found, which alters later
// searches through deflated and off_found. A search that reaches the limit does not stop the next
// ones; such failures are reported together at the end.
const OptionRule kFcnOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_NUM_ROOTS, "i"},
                                  {NUMLIB_OPT_ZERO_ERR_REL, "a"}, {NUMLIB_OPT_ZERO_ERR_ABS, "a"},
                                  {NUMLIB_OPT_ETA, "a"},          {NUMLIB_OPT_EPS, "a"},
                                  {NUMLIB_OPT_MAX_ITN, "i"},      {NUMLIB_OPT_XGUESS, "a"},
                                  {NUMLIB_OPT_ITERATIONS, "a"}};

// The test is written as !(v >= 0) so that NaN is refused along with negative values; 0 is
// allowed.
double nonneg(const Option &o, double v, const char *what) {
    if (!(v >= 0))
        terminal(Half::Math, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The %s is %g; it must not be negative.", what, v);
    (void)o;
    return v;
}

template <class T>
T *zeros_fcn(const char *entry, T (*fcn)(T), va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 1, std::nullopt, ap, kFcnOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    const double eps_m = optim::Prec<T>::eps;
    double errrel = std::sqrt(eps_m), errabs = std::sqrt(eps_m), eta = 0.01, meet = 1e-5;
    int64_t nroots = 1, itmax = 100;
    T *user = nullptr, *guess = nullptr;
    int64_t *iters = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "zeros")); break;
        case NUMLIB_OPT_NUM_ROOTS: nroots = o.v[0].i; break;
        case NUMLIB_OPT_ZERO_ERR_REL: errrel = nonneg(o, optim::option_real<T>(o, "relative tolerance"), "relative tolerance"); break;
        case NUMLIB_OPT_ZERO_ERR_ABS: errabs = nonneg(o, optim::option_real<T>(o, "absolute tolerance"), "absolute tolerance"); break;
        case NUMLIB_OPT_ETA: eta = nonneg(o, optim::option_real<T>(o, "displacement"), "displacement"); break;
        case NUMLIB_OPT_EPS: meet = nonneg(o, optim::option_real<T>(o, "meeting distance"), "meeting distance"); break;
        case NUMLIB_OPT_MAX_ITN: itmax = o.v[0].i; break;
        case NUMLIB_OPT_XGUESS: guess = static_cast<T *>(optim::option_address(o, "initial guesses")); break;
        case NUMLIB_OPT_ITERATIONS: iters = static_cast<int64_t *>(optim::option_address(o, "iteration counts")); break;
        default: break;
        }
    }
    if (nroots < 1)
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The number of zeros wanted is %lld; it must be at least 1.",
                 static_cast<long long>(nroots));
    if (itmax < 1)
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE,
                 "The largest number of iterations is %lld; it must be at least 1.", static_cast<long long>(itmax));
    T *out = optim::result_array(user, nroots);
    std::vector<double> found;  // zeros divided out
    auto f = [&](double x) { return static_cast<double>(call_user([&] { return fcn(static_cast<T>(x)); })); };
    // Takes the value already computed, so the raw value stays available for the stopping test.
    // With 1 found for x^2 - 1, x = 3 gives 8 / (3 - 1) = 4, the value of x + 1.
    auto deflated = [&](double x, double fx) {
        for (double r : found) fx /= (x - r);
        return fx;
    };
    // An iterate within `meet` of a found zero is moved by eta.
    auto off_found = [&](double x) {
        // With the defaults and a found zero at 2, 2.000001 becomes 2.010001, which keeps the
        // divisor in deflated from being tiny.
        for (double r : found)
            if (std::fabs(x - r) < meet) return x + eta;
        return x;
    };
    int64_t missed = 0;
    double failed_at = 0;
    for (int64_t j = 0; j < nroots; ++j) {
        const double x = guess ? static_cast<double>(guess[j]) : 0.0;
        // A guess of 0 gives the points -0.5, 0.5 and 0; a guess of 20 gives 18, 22 and 20. The
        // guess goes last, as the newest point.
        const double s = x == 0 ? 0.5 : 0.1 * std::fabs(x);
        double xs[3] = {off_found(x - s), off_found(x + s), off_found(x)}, gs[3];
        bool done = false;
        double xn = xs[2];
        for (int k = 0; k < 3 && !done; ++k) {
            const double fx = f(xs[k]);
            // Only the guess itself can end the search here, with 0 iterations; the side points
            // just feed the parabola.
            if (k == 2 && std::fabs(fx) < errabs) done = true;
            gs[k] = deflated(xs[k], fx);
        }
        int64_t it = 0;
        while (!done) {
            if (it >= itmax) break;
            ++it;
            const double h1 = xs[1] - xs[0], h2 = xs[2] - xs[1];
            const double d1 = (gs[1] - gs[0]) / h1, d2 = (gs[2] - gs[1]) / h2;
            // b is the parabola's slope at xs[2]. For x^2 - 2 from guess 1, the points 0.9, 1.1
            // and 1 give a = 1, b = 2, disc = 8 and a step of 0.4142.
            const double a = (d2 - d1) / (h2 + h1), b = a * h2 + d2;
            // Clipping at 0 keeps the iteration real when the parabola misses the axis; the step
            // is then -2 gs[2] / b.
            const double disc = std::max(0.0, b * b - 4 * gs[2] * a);
            const double sq = std::sqrt(disc);
            // The denominator of larger size gives the zero nearer to xs[2] and avoids
            // cancellation.
            const double den = std::fabs(b + sq) >= std::fabs(b - sq) ? b + sq : b - sq;
            double dx = den != 0 && std::isfinite(den) ? -2 * gs[2] / den : (h2 != 0 ? h2 : 1.0);
            if (!std::isfinite(dx)) dx = h2 != 0 ? h2 : 1.0;
            xn = off_found(xs[2] + dx);
            const double fx = f(xn);
            // The size test uses the undivided fx. The step test is strict and relative, so it
            // cannot pass at xn = 0 or with errrel = 0.
            if (std::fabs(fx) < errabs || std::fabs(xn - xs[2]) < errrel * std::fabs(xn)) {
                done = true;
                break;
            }
            xs[0] = xs[1], gs[0] = gs[1];
            xs[1] = xs[2], gs[1] = gs[2];
            xs[2] = xn, gs[2] = deflated(xn, fx);
            // Two equal points would make h2 zero and the next divided difference undefined.
            if (xs[2] == xs[1]) xs[2] = off_found(xs[2] + (eta != 0 ? eta : 0.5));
        }
        out[j] = static_cast<T>(xn);
        if (done) {
            if (iters) iters[j] = it;
            // Keeps the double xn, not the narrowed out[j]; a point that did not converge is never
            // divided out.
            found.push_back(xn);
        } else {
            // One more than the limit marks a zero that was not found, 101 by default; out[j]
            // still holds the last iterate.
            if (iters) iters[j] = itmax + 1;
            if (!missed) failed_at = xn;
            ++missed;
        }
    }
    if (missed)
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_NO_CONVERGE_MAX_ITER,
              "%lld of the %lld zeros were not found within %lld iterations (the first near %g).",
              static_cast<long long>(missed), static_cast<long long>(nroots), static_cast<long long>(itmax), failed_at);
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

// The float and double entries differ only in T and in the name passed on.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_zeros_fcn, (float (*fcn)(float), ...), fcn,
                      numlib::zeros_fcn<float>("imsl_f_zeros_fcn", fcn, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_zeros_fcn, (double (*fcn)(double), ...), fcn,
                      numlib::zeros_fcn<double>("imsl_d_zeros_fcn", fcn, ap))
