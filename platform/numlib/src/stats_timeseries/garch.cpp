// GARCH(p, q) by maximum likelihood (statistical half): the Gaussian
// log-likelihood with the pre-sample squares and variances set to the
// sample variance, maximised over the box omega in [tiny, upper], the other
// parameters in [0, 1] by a projected quasi-Newton method (Bertsekas, 1982:
// variables at a bound with the gradient pointing out are held, the others
// take a BFGS step, the trial point is projected onto the box). Computed in
// double in both precisions.
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <numlib/garch.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "stat_common.hpp"
#include "timeseries.hpp"

namespace numlib {

namespace {

constexpr Half h = Half::Stat;
constexpr double kEps = std::numeric_limits<double>::epsilon();
// Log of 2 pi. It shifts every likelihood value equally, so it does not move the maximiser, but
// the reported log-likelihood and AIC depend on it.
constexpr double kLog2Pi = 1.8378770664093454836;

// The letter has to agree with how garch reads the option: the "d" entry through v[0].d, the "a"
// entries through stat::address.
const OptionRule kGarchOptions[] = {{NUMLIB_GARCH_UPPER, "d"},
                                    {NUMLIB_GARCH_LOGLIK, "a"},
                                    {NUMLIB_GARCH_AIC, "a"},
                                    {NUMLIB_GARCH_VAR, "a"},
                                    {NUMLIB_OPT_STAT_RETURN_USER, "a"}};

// The parameter vector has length k = p + q + 1: x[0] is the constant, x[1..q] weigh lagged
// squares and x[q+1..q+p] weigh lagged variances. Gradient, bounds, estimates and variance matrix
// all share this order.
struct Garch {
    std::size_t p, q, k;
    std::vector<double> y2;  // squared observations
    double v0;               // pre-sample value of squares and variances

    // -log L at x; its gradient into g when not null. Infinite when some
    // variance is not positive.
    double nll(const double *x, double *g) const {
        const std::size_t m = y2.size();
        // The derivatives of every variance are kept, m * k doubles, because the recursion looks
        // back up to p steps. Without a gradient request nothing is stored for them, which keeps
        // line-search evaluations cheap.
        std::vector<double> s2(m), ds(g ? m * k : 0, 0.0);
        double f = 0;
        if (g) std::fill(g, g + k, 0.0);
        for (std::size_t t = 0; t < m; ++t) {
            double s = x[0];
            // With p = q = 1, v0 = 2, y2[0] = 1 and x = {0.2, 0.1, 0.8}, the first variance is 0.2
            // + 0.1*2 + 0.8*2 = 2.0 and the second 0.2 + 0.1*1 + 0.8*2.0 = 1.9.
            for (std::size_t i = 1; i <= q; ++i) s += x[i] * (t >= i ? y2[t - i] : v0);
            for (std::size_t j = 1; j <= p; ++j) s += x[q + j] * (t >= j ? s2[t - j] : v0);
            // The negated test also catches NaN. Returning here leaves g only partly summed.
            if (!(s > 0) || !std::isfinite(s)) return std::numeric_limits<double>::infinity();
            s2[t] = s;
            f += 0.5 * (kLog2Pi + std::log(s) + y2[t] / s);
            if (g) {
                double *d = &ds[t * k];
                d[0] = 1;
                for (std::size_t i = 1; i <= q; ++i) d[i] = t >= i ? y2[t - i] : v0;
                for (std::size_t j = 1; j <= p; ++j) d[q + j] = t >= j ? s2[t - j] : v0;
                // Chain rule through the lagged variances, which depend on the parameters
                // themselves. Terms with t < j drop out because v0 is a constant.
                for (std::size_t j = 1; j <= p; ++j)
                    if (t >= j)
                        for (std::size_t c = 0; c < k; ++c) d[c] += x[q + j] * ds[(t - j) * k + c];
                // Derivative of 0.5 * (log s + y2/s) with respect to s; for s = 2 and y2 = 1 it is
                // 0.5 * (0.5 - 0.25) = 0.125.
                const double w = 0.5 * (1 / s - y2[t] / (s * s));
                for (std::size_t c = 0; c < k; ++c) g[c] += w * d[c];
            }
        }
        return f;
    }
};

// Projected quasi-Newton minimisation of -log L over [lo, hi].
void minimise(const Garch &gm, std::vector<double> &x, const std::vector<double> &lo, const std::vector<double> &hi) {
    const std::size_t k = gm.k;
    auto project = [&](std::vector<double> &z) {
        for (std::size_t i = 0; i < k; ++i) z[i] = std::min(hi[i], std::max(lo[i], z[i]));
    };
    // The starting point may lie outside the box, so it is clamped before the first evaluation.
    project(x);
    std::vector<double> g(k), gn(k), xn(k), d(k), hinv(k * k, 0.0);
    double f = gm.nll(x.data(), g.data());
    auto reset = [&] {
        std::fill(hinv.begin(), hinv.end(), 0.0);
        // The diagonal scaling limits a first step -hinv*g to under 1% of max(|x|, 1e-3) in each
        // coordinate, however steep the gradient. For x = 0.5 and g = 100 the step is about
        // 0.00495.
        for (std::size_t i = 0; i < k; ++i) hinv[i * k + i] = 1e-2 * std::max(std::fabs(x[i]), 1e-3) / (1 + std::fabs(g[i]));
    };
    reset();
    // Counts failed line searches and accepted steps with negligible gain together; an accepted
    // step that makes real progress sets it back to zero.
    int quiet = 0;
    for (int it = 0; it < 2000; ++it) {
        // Held: at a bound with the gradient pointing out of the box.
        std::vector<bool> held(k);
        const double tol_b = 1e-12;
        double pg = 0;
        for (std::size_t i = 0; i < k; ++i) {
            held[i] = (x[i] <= lo[i] + tol_b * (1 + std::fabs(lo[i])) && g[i] > 0) ||
                      (x[i] >= hi[i] - tol_b * (1 + std::fabs(hi[i])) && g[i] < 0);
            // Length of a unit gradient step after clamping, used as the stationarity measure. At
            // x = lo = 0 with g = 3 it is 0, so a parameter resting on its bound does not prevent
            // convergence.
            const double step = std::min(hi[i], std::max(lo[i], x[i] - g[i])) - x[i];
            pg = std::max(pg, std::fabs(step));
        }
        if (pg <= 1e-10) break;
        for (std::size_t i = 0; i < k; ++i) {
            d[i] = 0;
            if (held[i]) continue;
            // Only the free rows and columns of the inverse enter, so a held variable neither
            // moves nor influences the direction of the others.
            for (std::size_t j = 0; j < k; ++j)
                if (!held[j]) d[i] -= hinv[i * k + j] * g[j];
        }
        double slope = 0;
        for (std::size_t i = 0; i < k; ++i) slope += d[i] * g[i];
        // The direction must go downhill for the line search to work. If it does not, or the slope
        // is NaN, the curvature is dropped for the scaled gradient, whose slope is a sum of
        // -hinv_ii * g_i^2 over the free variables.
        if (!(slope < 0)) {
            reset();
            for (std::size_t i = 0; i < k; ++i) d[i] = held[i] ? 0 : -hinv[i * k + i] * g[i];
        }
        // Armijo backtracking along the projected path.
        double alpha = 1, fn = f;
        bool ok = false;
        for (int ls = 0; ls < 60; ++ls, alpha *= 0.5) {
            for (std::size_t i = 0; i < k; ++i) xn[i] = x[i] + alpha * d[i];
            project(xn);
            double dec = 0;
            // The predicted decrease uses the displacement after projection, not alpha * slope.
            // With x = 0.9, hi = 1 and d = 0.5, the full step really moves 0.1.
            for (std::size_t i = 0; i < k; ++i) dec += g[i] * (xn[i] - x[i]);
            fn = gm.nll(xn.data(), nullptr);
            // An infinite likelihood rejects the trial point, so the step is halved until the
            // variances are valid again.
            if (std::isfinite(fn) && fn <= f + 1e-4 * dec) {
                ok = true;
                break;
            }
        }
        if (!ok) {
            // No decrease along the quasi-Newton path: restart once from a
            // scaled gradient step, then stop.
            if (quiet++ > 2) break;
            reset();
            continue;
        }
        // The gradient is computed only for the accepted point; the trials needed just the value.
        gm.nll(xn.data(), gn.data());
        std::vector<double> s(k), yv(k);
        double sy = 0;
        for (std::size_t i = 0; i < k; ++i) {
            s[i] = xn[i] - x[i];
            yv[i] = gn[i] - g[i];
            sy += s[i] * yv[i];
        }
        const double fold = f;
        x = xn;
        g = gn;
        f = fn;
        // Positive curvature along the step keeps the updated inverse positive definite and the
        // divisions by sy well scaled. Otherwise the previous matrix is kept unchanged.
        if (sy > 1e-12 * std::sqrt(std::inner_product(s.begin(), s.end(), s.begin(), 0.0) *
                                    std::inner_product(yv.begin(), yv.end(), yv.begin(), 0.0))) {
            // BFGS update of the inverse: H += (1 + y'Hy/sy) ss'/sy - (Hys' + sy'H)/sy.
            std::vector<double> hy(k, 0.0);
            // The product is completed before hinv is overwritten. Since hinv is symmetric, hy
            // serves for both Hy and y'H in the update.
            for (std::size_t i = 0; i < k; ++i)
                for (std::size_t j = 0; j < k; ++j) hy[i] += hinv[i * k + j] * yv[j];
            double yhy = 0;
            for (std::size_t i = 0; i < k; ++i) yhy += yv[i] * hy[i];
            for (std::size_t i = 0; i < k; ++i)
                for (std::size_t j = 0; j < k; ++j)
                    hinv[i * k + j] += (1 + yhy / sy) * s[i] * s[j] / sy - (hy[i] * s[j] + s[i] * hy[j]) / sy;
        }
        quiet = std::fabs(fold - f) <= 1e-15 * (1 + std::fabs(f)) ? quiet + 1 : 0;
        // Four such events in succession end the search, so one flat step alone does not.
        if (quiet > 3) break;
    }
}

// Reads the series and guesses as T, works in double throughout, and narrows to T only when
// storing results. Outputs are written after the last fatal return, so a fatal error leaves the
// caller's arrays untouched.
template <class T>
T *garch(const char *entry, int64_t p64, int64_t q64, int64_t m64, const T *y, const T *xguess, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 5, std::nullopt, ap, kGarchOptions);
    double upper = 10;
    T *loglik_out = nullptr, *aic_out = nullptr, *var_out = nullptr, *user = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_GARCH_UPPER: upper = o.v[0].d; break;
        case NUMLIB_GARCH_LOGLIK: loglik_out = static_cast<T *>(stat::address(o, 0, "log-likelihood")); break;
        case NUMLIB_GARCH_AIC: aic_out = static_cast<T *>(stat::address(o, 0, "information criterion")); break;
        case NUMLIB_GARCH_VAR: var_out = static_cast<T *>(stat::address(o, 0, "variance matrix")); break;
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(stat::address(o, 0, "estimates")); break;
        }
    }
    if (p64 < 0) terminal(h, NUMLIB_STAT_P_TOO_SMALL, "p is %lld; it must be at least 0.", static_cast<long long>(p64));
    if (q64 < 0) terminal(h, NUMLIB_STAT_Q_TOO_SMALL, "q is %lld; it must be at least 0.", static_cast<long long>(q64));
    // Bounding p and q first means p + q + 1 cannot overflow in 64 bits.
    if (p64 > INT32_MAX || q64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "p and q must be at most 2147483647.");
    const int64_t k64 = p64 + q64 + 1;
    if (m64 < k64 || m64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_M_TOO_SMALL, "m is %lld; it must be at least p + q + 1 = %lld.",
                 static_cast<long long>(m64), static_cast<long long>(k64));
    // Smallest positive normal double. As the lower bound of x[0] it keeps the variance positive
    // even when every other parameter is zero.
    const double tiny = std::numeric_limits<double>::min();
    // Written as a negation so that a NaN bound is refused too.
    if (!(upper > tiny) || !std::isfinite(upper))
        terminal(h, NUMLIB_STAT_XLB_NONNEGATIVE, "The upper bound of the first parameter is %g; it must be positive "
                 "and finite.", upper);
    if (!y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The series is a null pointer.");
    if (!xguess) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The initial values are a null pointer.");
    Garch gm;
    gm.p = static_cast<std::size_t>(p64);
    gm.q = static_cast<std::size_t>(q64);
    gm.k = static_cast<std::size_t>(k64);
    const std::size_t m = static_cast<std::size_t>(m64), k = gm.k;
    gm.y2.resize(m);
    double mean = 0;
    for (std::size_t t = 0; t < m; ++t) {
        const double v = static_cast<double>(y[t]);
        if (!std::isfinite(v)) terminal(h, NUMLIB_STAT_Z_HAS_MISSING_VALUES, "Observation %zu is not finite.", t);
        // The raw square goes into the likelihood; the mean computed alongside serves only the
        // pre-sample variance.
        gm.y2[t] = v * v;
        mean += v;
    }
    mean /= static_cast<double>(m);
    double var = 0;
    for (std::size_t t = 0; t < m; ++t) {
        const double d = static_cast<double>(y[t]) - mean;
        var += d * d;
    }
    // The divisor is m, not m - 1. For the series 1, -1, 3 the mean is 1 and v0 = (0 + 4 + 4) / 3,
    // about 2.67.
    gm.v0 = var / static_cast<double>(m);
    if (!(gm.v0 > 0)) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_CONSTANT_SERIES, "The series has no variance; the model is undefined.");
        return nullptr;
    }
    std::vector<double> x(k), lo(k, 0.0), hi(k, 1.0);
    lo[0] = tiny;
    hi[0] = upper;
    for (std::size_t i = 0; i < k; ++i) {
        x[i] = static_cast<double>(xguess[i]);
        if (!std::isfinite(x[i]))
            terminal(h, NUMLIB_STAT_NO_INITIAL_VALUES, "Initial value %zu is not finite.", i);
    }
    minimise(gm, x, lo, hi);
    const double f = gm.nll(x.data(), nullptr);
    if (!std::isfinite(f)) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_NONLIN_NO_CONVERGENCE, "No parameters with a finite likelihood were found.");
        return nullptr;
    }
    // f is minus the log-likelihood, so AIC is 2f + 2k; f = 100 with k = 3 gives 206.
    const double loglik = -f, aic = 2 * f + 2 * static_cast<double>(k);
    // Inverse of minus the Hessian of log L, by central differences of the
    // gradient (one-sided at a bound).
    std::vector<double> inv;
    if (var_out) {
        std::vector<double> hess(k * k), gp(k), gmn(k), xs = x;
        for (std::size_t j = 0; j < k; ++j) {
            // The cube root of epsilon balances truncation and rounding error in a central
            // difference. The 1e-2 floor keeps the step nonzero for a parameter at 0.
            const double hj = std::cbrt(kEps) * std::max(std::fabs(x[j]), 1e-2);
            const double up = std::min(hi[j], x[j] + hj), dn = std::max(lo[j], x[j] - hj);
            xs[j] = up;
            gm.nll(xs.data(), gp.data());
            xs[j] = dn;
            gm.nll(xs.data(), gmn.data());
            xs[j] = x[j];
            // Dividing by the actual distance up - dn stays correct when a bound has cut one side.
            // The gradient is that of -log L, so no sign change is needed.
            for (std::size_t i = 0; i < k; ++i) hess[i * k + j] = (gp[i] - gmn[i]) / (up - dn);
        }
        // Differencing leaves the two triangles slightly different; averaging them restores
        // symmetry.
        for (std::size_t i = 0; i < k; ++i)
            for (std::size_t j = 0; j < i; ++j) hess[i * k + j] = hess[j * k + i] = 0.5 * (hess[i * k + j] + hess[j * k + i]);
        inv.assign(k * k, 0.0);
        for (std::size_t i = 0; i < k; ++i) inv[i * k + i] = 1;
        std::vector<lapack_int> piv(k);
        const lapack_int kl = static_cast<lapack_int>(k);
        // Solves hess * X = I, overwriting hess with its factors and the identity in inv with the
        // inverse. An exactly zero pivot gives a nonzero return; the loop below catches overflow
        // from a nearly singular matrix.
        bool ok = LAPACKE_dgesv(LAPACK_ROW_MAJOR, kl, kl, hess.data(), kl, piv.data(), inv.data(), kl) == 0;
        for (double v : inv) ok = ok && std::isfinite(v);
        if (!ok) {
            // Only a warning: the estimates, log-likelihood and AIC do not depend on the inverse
            // and are still delivered.
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_HESSIAN_NOT_POS_DEF,
                  "The Hessian of the log-likelihood at the estimates is singular; its inverse is NaN.");
            std::fill(inv.begin(), inv.end(), std::numeric_limits<double>::quiet_NaN());
        }
    }
    // A caller's array must hold k values, and var_out k * k. Without a caller's array the result
    // comes from hand_out.
    T *out = user ? user : static_cast<T *>(hand_out(k * sizeof(T)));
    for (std::size_t i = 0; i < k; ++i) out[i] = static_cast<T>(x[i]);
    if (loglik_out) *loglik_out = static_cast<T>(loglik);
    if (aic_out) *aic_out = static_cast<T>(aic);
    if (var_out)
        for (std::size_t i = 0; i < k * k; ++i) var_out[i] = static_cast<T>(inv[i]);
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_TS_ENTRY(float, imsls_f_garch, (int64_t p, int64_t q, int64_t m, float *y, float *xguess, ...), xguess,
                numlib::garch<float>("imsls_f_garch", p, q, m, y, xguess, ap))
NUMLIB_TS_ENTRY(double, imsls_d_garch, (int64_t p, int64_t q, int64_t m, double *y, double *xguess, ...), xguess,
                numlib::garch<double>("imsls_d_garch", p, q, m, y, xguess, ap))
