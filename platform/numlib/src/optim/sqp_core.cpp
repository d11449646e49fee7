/*
 * Supplies dense numerical steps for minimising a function under bounds and linear constraints: a
 * difference gradient that stays inside a box, a correction of a step towards chosen constraint
 * rows, a quadratic form, and an update of its matrix that keeps it positive definite. Matrices
 * are stored by rows, and the matrix damped_bfgs changes in place has the layout half_quadratic
 * reads. No state survives between calls; results go into the caller's arrays. A separate check
 * stops on values that are not finite.
 */
#include "sqp_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <lapacke.h>

#include <numlib/numlib_codes.h>

#include "errors.hpp"

namespace numlib::optim {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// fx must be f at the incoming x, because the one-sided formulas reuse it. x is changed during the
// evaluations and restored after each.
void box_gradient(const std::function<double(const double *)> &f, int kind, int n, double *x, double fx,
                  const double *lo, const double *hi, double eta, double *g) {
    // Higher-order formulas tolerate larger steps: eta = 1e-14 gives 1e-7, about 2.2e-5 and 1e-2.
    const double rel = kind == 1 ? std::sqrt(eta) : kind == 2 ? std::cbrt(eta) : std::pow(eta, 1.0 / 7.0);
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        const double l = lo ? lo[j] : -kInf, u = hi ? hi[j] : kInf;
        double h = rel * std::max(std::fabs(xj), 1.0);
        auto at = [&](double t) {
            x[j] = xj + t;
            const double v = f(x);
            x[j] = xj;
            return v;
        };
        // The exact step between the two points taken.
        auto exact = [&](double t) { return (xj + t) - xj; };
        const bool up1 = xj + h <= u, down1 = xj - h >= l;
        if (kind >= 2 && up1 && down1) {
            auto central = [&](double t) {
                const double e = exact(t);
                return (at(e) - at(-e)) / (2 * e);
            };
            if (kind == 2) {
                g[j] = central(h);
            } else {
                // Halving h divides the leading error by 4. With true slope 1, d1 = 1.4 and d2 =
                // 1.1 give r1 = (4.4 - 1.4) / 3 = 1; the weights 16 and 1 cancel the next error
                // term likewise.
                const double d1 = central(h), d2 = central(h / 2), d4 = central(h / 4);
                const double r1 = (4 * d2 - d1) / 3, r2 = (4 * d4 - d2) / 3;
                g[j] = (16 * r2 - r1) / 15;
            }
            continue;
        }
        if (kind >= 2) {
            // One-sided second order, towards the side with room for 2h.
            const double sgn = xj + 2 * h <= u ? 1.0 : xj - 2 * h >= l ? -1.0 : 0.0;
            if (sgn != 0) {
                const double e = exact(sgn * h);
                const double f1 = at(e), f2 = at(2 * e);
                // For f = x*x at x = 1 with e = 1, the values 1, 4 and 9 give (-3 + 16 - 9) / 2 =
                // 2, the exact slope.
                g[j] = (-3 * fx + 4 * f1 - f2) / (2 * e);
                continue;
            }
        }
        // Forward, or backward, or shortened to the larger room.
        double t;
        if (up1)
            t = h;
        else if (down1)
            t = -h;
        else
            t = (u - xj >= xj - l) ? u - xj : l - xj;
        const double e = exact(t);
        // Equal bounds leave no room to move, so e is 0 and the component is set to 0.
        g[j] = e != 0 ? (at(e) - fx) / e : 0.0;
    }
}

// Corrects d so that A_i d comes closer to r_i for the active rows, by the smallest change when
// several would do. d is left as it was if the solver reports failure.
void polish_active(int n, const double *a, const double *r, const std::vector<int> &active, double *d) {
    const int k = static_cast<int>(active.size());
    if (k == 0) return;
    // The solver takes k right-hand sides in and returns n unknowns in the same array, so it needs
    // the larger length.
    const int ld = std::max(n, k);
    std::vector<double> m(static_cast<size_t>(k) * n), res(static_cast<size_t>(ld), 0.0);
    for (int i = 0; i < k; ++i) {
        const double *row = a + static_cast<size_t>(active[i]) * n;
        double s = r[active[i]];
        for (int j = 0; j < n; ++j) {
            m[static_cast<size_t>(i) * n + j] = row[j];
            s -= row[j] * d[j];
        }
        res[i] = s;
    }
    if (LAPACKE_dgels(LAPACK_ROW_MAJOR, 'N', k, n, 1, m.data(), n, res.data(), 1) != 0) return;
    for (int j = 0; j < n; ++j)
        if (std::isfinite(res[j])) d[j] += res[j];
}

double half_quadratic(int n, const double *b, const double *d) {
    double s = 0;
    for (int i = 0; i < n; ++i) {
        double r = 0;
        for (int k = 0; k < n; ++k) r += b[static_cast<size_t>(i) * n + k] * d[k];
        s += d[i] * r;
    }
    return 0.5 * s;
}

void damped_bfgs(int n, double *b, const double *s, const double *y, double *work) {
    double *bs = work;
    double sbs = 0, sy = 0, ss = 0;
    for (int i = 0; i < n; ++i) {
        double r = 0;
        for (int k = 0; k < n; ++k) r += b[static_cast<size_t>(i) * n + k] * s[k];
        bs[i] = r;
        sbs += s[i] * r;
        sy += s[i] * y[i];
        ss += s[i] * s[i];
    }
    // Written as negations so that NaN also leaves b unchanged.
    if (!(ss > 0) || !(sbs > 0)) return;
    // With sbs = 1 and sy = -1, theta is 0.8 / 2 = 0.4 and sr = -0.4 + 0.6 = 0.2. Keeping sr at
    // 0.2 * sbs or more preserves positive definiteness.
    const double theta = sy >= 0.2 * sbs ? 1.0 : 0.8 * sbs / (sbs - sy);
    std::vector<double> r(static_cast<size_t>(n));
    double sr = 0;
    for (int i = 0; i < n; ++i) {
        r[i] = theta * y[i] + (1 - theta) * bs[i];
        sr += s[i] * r[i];
    }
    if (!(sr > 0) || !std::isfinite(sr)) return;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            b[static_cast<size_t>(i) * n + k] += r[i] * r[k] / sr - bs[i] * bs[k] / sbs;
}

// A negative index leaves the index out of the message, and a count of 1 leaves out the element.
void require_finite_result(const char *what, int64_t index, const double *v, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::isfinite(v[i])) continue;
        char where[64] = "";
        if (count > 1) std::snprintf(where, sizeof where, " in element %d", i);
        if (index >= 0)
            std::snprintf(where + std::strlen(where), sizeof where - std::strlen(where), " for index %lld",
                          static_cast<long long>(index));
        terminal(Half::Math, NUMLIB_MATH_NAN_NOT_ALLOWED, "The %s returned %s%s; every value must be finite.", what,
                 std::isnan(v[i]) ? "NaN" : "an infinity", where);
    }
}

}  // namespace numlib::optim
