// Numerical differentiation: central differences at halving steps,
// extrapolated by Richardson's method in h^2.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>

#include <numlib/differentiation.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// Bounds the halvings and sizes the two tableau rows; the last stage uses step / 512.
constexpr int kMaxStages = 10;
// Successive extrapolated values closer than this (relative) have settled:
// a best estimate, not a failure, when the tolerance is not reached.
constexpr double kSettled = 0.1;

// The step and the tolerance are read as doubles by value in both precisions, unlike the
// tolerances of the cubature, which come by address.
const OptionRule kDerivOptions[] = {
    {NUMLIB_OPT_ORDER, "i"},
    {NUMLIB_OPT_INITIAL_STEPSIZE, "d"},
    {NUMLIB_OPT_RELATIVE_ERROR, "d"},
};

// Each stage adds a row to a Richardson tableau, of which only the previous row is kept. The
// newest diagonal value is returned once it agrees with the one before; failing that, the best
// value seen is returned with a warning, or NaN with a fatal error.
template <class T>
double derivative(const char *entry, T (*fcn)(T), double x, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kDerivOptions);
    int64_t order = 1;
    double step = 0.01;
    // The default is the fourth root of the precision: about 1.2e-4 for double and 0.019 for
    // float.
    double tol = std::sqrt(std::sqrt(static_cast<double>(std::numeric_limits<T>::epsilon())));
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) order = o.v[0].i;
        if (o.code == NUMLIB_OPT_INITIAL_STEPSIZE) step = o.v[0].d;
        if (o.code == NUMLIB_OPT_RELATIVE_ERROR) tol = o.v[0].d;
    }
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    if (order < 1 || order > 3)
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The order of the derivative is %lld; it must be 1, 2 or 3.",
                 static_cast<long long>(order));
    // Written as a negated comparison so that a NaN is refused too; the tolerance below is tested
    // the same way.
    if (!(step > 0) || !std::isfinite(step))
        terminal(h, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The initial step size is %g; it must be positive.", step);
    if (!(tol >= 0 && tol < 1))
        terminal(h, NUMLIB_MATH_TOL_OUT_OF_RANGE, "The relative tolerance is %g; it must be at least 0 and below 1.",
                 tol);

    auto f = [&](double t) { return static_cast<double>(call_user([&] { return fcn(static_cast<T>(t)); })); };
    const double eps = static_cast<double>(std::numeric_limits<T>::epsilon());
    // Only the second difference uses the value at x, so it is computed once and shared by all
    // stages.
    const double fx = order == 2 ? f(x) : 0.0;
    // One central difference at step s (x + s represents exactly), and the
    // rounding error of the function values it carries: differences that
    // agree within it agree as well as they can (a derivative of 0).
    double noise = 0;
    auto difference = [&](double s) {
        double a, b, c, d;
        // These symmetric differences have errors in even powers of s only, which is what the
        // factors of 4 in the extrapolation rely on.
        switch (order) {
        case 1:
            a = f(x + s), b = f(x - s);
            noise = eps * (std::fabs(a) + std::fabs(b)) / (2 * s);
            return (a - b) / (2 * s);
        case 2:
            a = f(x + s), b = f(x - s);
            noise = eps * (std::fabs(a) + 2 * std::fabs(fx) + std::fabs(b)) / (s * s);
            return (a - 2 * fx + b) / (s * s);
        default:
            a = f(x + 2 * s), b = f(x + s), c = f(x - s), d = f(x - 2 * s);
            noise = eps * (std::fabs(a) + 2 * std::fabs(b) + 2 * std::fabs(c) + std::fabs(d)) / (2 * s * s * s);
            return (a - 2 * b + 2 * c - d) / (2 * s * s * s);
        }
    };

    double prev[kMaxStages], cur[kMaxStages];
    double best = std::numeric_limits<double>::quiet_NaN(), best_err = 0, best_noise = 0;
    bool have_best = false;
    int stages = 0;
    for (int i = 0; i < kMaxStages; ++i) {
        // The step is the distance to x + step / 2^i after rounding to T, so the divisor matches
        // the points really used. For a float x of 1e8 a step of 0.01 rounds away, s is 0 and no
        // stage runs.
        const double s = static_cast<double>(static_cast<T>(x + std::ldexp(step, -i))) - x;
        if (!(s > 0)) break;  // below the resolution of x
        cur[0] = difference(s);
        double factor = 1;
        // Column j removes the s^(2j) term of the error. For x^3 at 1 with steps 0.5 and 0.25 the
        // differences are 3.25 and 3.0625, and 3.0625 + (3.0625 - 3.25) / 3 = 3.
        for (int j = 1; j <= i; ++j) {
            factor *= 4;
            cur[j] = cur[j - 1] + (cur[j - 1] - prev[j - 1]) / (factor - 1);
        }
        stages = i + 1;
        // A value that is not finite ends the stages, but a best estimate from earlier ones can
        // still be returned.
        if (!std::isfinite(cur[i])) break;
        if (i > 0) {
            // Extrapolation at most doubles the rounding error of a stage.
            const double err = std::fabs(cur[i] - prev[i - 1]);
            // The noise term lets a derivative of 0 finish, where the relative part of the bound
            // vanishes.
            if (err <= tol * std::fabs(cur[i]) + 4 * noise) return cur[i];
            if (!have_best || err < best_err) {
                best = cur[i];
                best_err = err;
                best_noise = noise;
                have_best = true;
            } else if (err > 2 * best_err) {
                break;  // rounding error grows from here on
            }
        }
        // The next row reads prev[0] to prev[i], just the entries filled here; those beyond are
        // still unset.
        for (int j = 0; j <= i; ++j) prev[j] = cur[j];
    }
    // The noise is that of the stage that gave best, not of the last one, whose smaller step
    // carries more of it.
    if (have_best && best_err <= kSettled * std::fabs(best) + 4 * best_noise) {
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_BEST_ESTIMATE_RETURNED,
              "The relative tolerance %g was not reached after %d stages; the best estimate %.17g has an estimated "
              "relative error of %g.",
              tol, stages, best, best == 0 ? 0.0 : best_err / std::fabs(best));
        return best;
    }
    // Also reached with no estimate to compare, as when x swallows the first step or the first
    // difference is not finite.
    raise(h, NUMLIB_FATAL, NUMLIB_MATH_NOT_CONVERGENT,
          "The extrapolated differences did not settle in %d stages: the function may not be smooth near %g, or "
          "the initial step size %g may be too small.",
          stages, x, step);
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_fcn_derivative, (float (*fcn)(float), float x, ...), x,
                          numlib::result_in_precision<float>(numlib::Half::Math, "derivative",
                                                             numlib::derivative<float>("imsl_f_fcn_derivative", fcn,
                                                                                       x, ap)))

NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_fcn_derivative, (double (*fcn)(double), double x, ...), x,
                          numlib::derivative<double>("imsl_d_fcn_derivative", fcn, x, ap))
