// Cubic spline interpolation with end conditions, after de Boor's CUBSPL
// (A Practical Guide to Splines, ch. IV): the slopes at the data solve a
// tridiagonal system (cyclic for periodic ends); the result is a piecewise
// polynomial with breakpoints at the data.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

#include <numlib/splines.h>

#include "errors.hpp"
#include "options.hpp"
#include "spline_core.hpp"

namespace numlib::spline {

namespace {

using Vec = std::vector<double>;
using LL = long long;

std::size_t z(int64_t i) { return static_cast<std::size_t>(i); }

const OptionRule kECndOptions[] = {{NUMLIB_OPT_LEFT, "aa"}, {NUMLIB_OPT_RIGHT, "aa"}, {NUMLIB_OPT_PERIODIC, ""}};
const OptionRule kSmoothOptions[] = {{NUMLIB_OPT_WEIGHTS, "a"}, {NUMLIB_OPT_SMPAR, "a"}};
const OptionRule kShapeOptions[] = {{NUMLIB_OPT_CONCAVE, ""}, {NUMLIB_OPT_CONCAVE_ITMAX, "i"}};

constexpr int64_t kMaxPoints = int64_t{1} << 28;

// Data widened to double, sorted by abscissa (stable), distinct abscissae.
template <class T>
void sorted_data(int64_t n, const T *xp, const T *yp, Vec &x, Vec &y) {
    if (!xp || !yp) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the abscissae or values are null");
    x.assign(xp, xp + n);
    y.assign(yp, yp + n);
    for (int64_t i = 0; i < n; ++i)
        if (std::isnan(x[z(i)]) || std::isnan(y[z(i)]))
            fail(NUMLIB_MATH_SPLINE_BAD_XYDATA, "data point %lld holds a NaN", static_cast<LL>(i));
    if (!std::is_sorted(x.begin(), x.end())) {
        std::vector<int64_t> idx(z(n));
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) { return x[z(a)] < x[z(b)]; });
        Vec xs(z(n)), ys(z(n));
        for (int64_t i = 0; i < n; ++i) {
            xs[z(i)] = x[z(idx[z(i)])];
            ys[z(i)] = y[z(idx[z(i)])];
        }
        x.swap(xs);
        y.swap(ys);
    }
    for (int64_t i = 0; i + 1 < n; ++i)
        if (x[z(i)] == x[z(i + 1)])
            fail(NUMLIB_MATH_DUPLICATE_XDATA_VALUES, "the abscissa %g occurs more than once", x[z(i)]);
}

// Solves the tridiagonal system lo[i] s[i-1] + d[i] s[i] + up[i] s[i+1] = r[i]
// in r (Thomas; the systems here are diagonally dominant or made so by the
// end rows).
void tridiag(const Vec &lo, const Vec &d, const Vec &up, Vec &r) {
    const std::size_t n = d.size();
    Vec c(n);  // the eliminated upper diagonal
    double den = d[0];
    c[0] = up[0] / den;
    r[0] /= den;
    for (std::size_t i = 1; i < n; ++i) {
        den = d[i] - lo[i] * c[i - 1];
        c[i] = up[i] / den;
        r[i] = (r[i] - lo[i] * r[i - 1]) / den;
    }
    for (std::size_t i = n - 1; i-- > 0;) r[i] -= c[i] * r[i + 1];
}

// The cyclic system: as tridiag, with lo[0] coupling s[n-1] and up[n-1]
// coupling s[0] (Sherman-Morrison). n >= 3.
void cyclic(const Vec &lo, const Vec &d, const Vec &up, Vec &r) {
    const std::size_t n = d.size();
    const double alpha = up[n - 1], beta = lo[0];
    const double gamma = -d[0];
    Vec dd = d;
    dd[0] -= gamma;
    dd[n - 1] -= alpha * beta / gamma;
    Vec u(n, 0.0);
    u[0] = gamma;
    u[n - 1] = alpha;
    tridiag(lo, dd, up, r);
    tridiag(lo, dd, up, u);
    const double fact = (r[0] + beta * r[n - 1] / gamma) / (1.0 + u[0] + beta * u[n - 1] / gamma);
    for (std::size_t i = 0; i < n; ++i) r[i] -= fact * u[i];
}

struct EndCond {
    int64_t order;  // 0: not-a-knot; 1 or 2: the derivative given
    double value;
};

// The end rows of the slopes' tridiagonal system: d s_end + off s_next = r.
struct EndRow {
    double d, off, r;
};
EndRow left_row(const double *x, const double *y, EndCond c) {
    const double h0 = x[1] - x[0], m0 = (y[1] - y[0]) / h0;
    if (c.order == 1) return {1.0, 0.0, c.value};
    if (c.order == 2) return {2.0, 1.0, 3.0 * m0 - 0.5 * h0 * c.value};
    const double h1 = x[2] - x[1], m1 = (y[2] - y[1]) / h1, w = x[2] - x[0];
    return {h1, w, ((h0 + 2.0 * w) * h1 * m0 + h0 * h0 * m1) / w};
}
EndRow right_row(const double *x, const double *y, int64_t n, EndCond c) {
    const int64_t e = n - 1;
    const double hl = x[e] - x[e - 1], ml = (y[e] - y[e - 1]) / hl;
    if (c.order == 1) return {1.0, 0.0, c.value};
    if (c.order == 2) return {2.0, 1.0, 3.0 * ml + 0.5 * hl * c.value};
    const double hp = x[e - 1] - x[e - 2], mp = (y[e - 1] - y[e - 2]) / hp, w = x[e] - x[e - 2];
    return {hp, w, (hl * hl * mp + (2.0 * w + hl) * hp * ml) / w};
}

// Slopes of the C2 cubic interpolant at n >= 4 sorted distinct x with end
// conditions (not periodic): the tridiagonal rows made as the elimination
// reaches them, so only the eliminated upper diagonal and the slopes are
// stored.
Vec slopes_stream(const double *x, const double *y, int64_t n, EndCond left, EndCond right) {
    Vec cp(z(n)), s(z(n));
    double h0 = x[1] - x[0], m0 = (y[1] - y[0]) / h0;
    const EndRow lr = left_row(x, y, left);
    cp[0] = lr.off / lr.d;
    s[0] = lr.r / lr.d;
    // row i: h0, m0 the segment left of x_i, hi, mi the one right of it
    for (int64_t i = 1; i + 1 < n; ++i) {
        const double hi = x[i + 1] - x[i], mi = (y[i + 1] - y[i]) / hi;
        const double den = 2.0 * (h0 + hi) - hi * cp[z(i - 1)];
        cp[z(i)] = h0 / den;
        s[z(i)] = (3.0 * (hi * m0 + h0 * mi) - hi * s[z(i - 1)]) / den;
        h0 = hi;
        m0 = mi;
    }
    // the last row, from the last two segments
    const int64_t e = n - 1;
    const EndRow rr = right_row(x, y, n, right);
    s[z(e)] = (rr.r - rr.off * s[z(e - 1)]) / (rr.d - rr.off * cp[z(e - 1)]);
    for (int64_t i = e - 1; i >= 0; --i) s[z(i)] -= cp[z(i)] * s[z(i + 1)];
    return s;
}

// Slopes s[0..n-1] of the C2 cubic interpolant at sorted distinct x.
Vec slopes(const Vec &x, const Vec &y, EndCond left, EndCond right, bool periodic) {
    const int64_t n = static_cast<int64_t>(x.size());
    if (!periodic && n >= 4) return slopes_stream(x.data(), y.data(), n, left, right);
    Vec h(z(n - 1)), m(z(n - 1));
    for (int64_t i = 0; i + 1 < n; ++i) {
        h[z(i)] = x[z(i + 1)] - x[z(i)];
        m[z(i)] = (y[z(i + 1)] - y[z(i)]) / h[z(i)];
    }
    if (periodic) {
        // unknowns s[0..n-2], s[n-1] = s[0]; row i joins the pieces at x_i
        const int64_t p = n - 1;
        if (p == 1) return Vec(z(n), 0.0);
        Vec lo(z(p)), d(z(p)), up(z(p)), r(z(p));
        for (int64_t i = 0; i < p; ++i) {
            const int64_t im = (i + p - 1) % p;
            lo[z(i)] = h[z(i)];
            up[z(i)] = h[z(im)];
            d[z(i)] = 2.0 * (h[z(im)] + h[z(i)]);
            r[z(i)] = 3.0 * (h[z(i)] * m[z(im)] + h[z(im)] * m[z(i)]);
        }
        if (p == 2) {
            // both neighbours are the other unknown
            const double a00 = d[0], a01 = lo[0] + up[0], a10 = lo[1] + up[1], a11 = d[1];
            const double det = a00 * a11 - a01 * a10;
            const double s0 = (r[0] * a11 - a01 * r[1]) / det, s1 = (a00 * r[1] - a10 * r[0]) / det;
            return Vec{s0, s1, s0};
        }
        cyclic(lo, d, up, r);
        r.push_back(r[0]);
        return r;
    }
    if (n == 2) {
        // a not-a-knot end with two points is the chord's slope
        if (left.order == 0) left = {1, m[0]};
        if (right.order == 0) right = {1, m[0]};
    }
    if (n == 3 && left.order == 0 && right.order == 0) {
        // the parabola through the three points
        const double c = (m[1] - m[0]) / (x[2] - x[0]);
        return Vec{m[0] - c * h[0], m[0] + c * h[0], m[1] + c * h[1]};
    }
    Vec lo(z(n), 0.0), d(z(n), 0.0), up(z(n), 0.0), r(z(n), 0.0);
    for (int64_t i = 1; i + 1 < n; ++i) {
        lo[z(i)] = h[z(i)];
        d[z(i)] = 2.0 * (h[z(i - 1)] + h[z(i)]);
        up[z(i)] = h[z(i - 1)];
        r[z(i)] = 3.0 * (h[z(i)] * m[z(i - 1)] + h[z(i - 1)] * m[z(i)]);
    }
    const EndRow lr = left_row(x.data(), y.data(), left), rr = right_row(x.data(), y.data(), n, right);
    d[0] = lr.d;
    up[0] = lr.off;
    r[0] = lr.r;
    d[z(n - 1)] = rr.d;
    lo[z(n - 1)] = rr.off;
    r[z(n - 1)] = rr.r;
    if (n == 3 && (left.order == 0 || right.order == 0)) {
        // a 3 x 3 system whose not-a-knot row is not tridiagonal-friendly: dense elimination
        double a[3][4] = {{d[0], up[0], 0.0, r[0]}, {lo[1], d[1], up[1], r[1]}, {0.0, lo[2], d[2], r[2]}};
        for (int c = 0; c < 3; ++c) {
            int p = c;
            for (int i = c + 1; i < 3; ++i)
                if (std::fabs(a[i][c]) > std::fabs(a[p][c])) p = i;
            std::swap(a[c], a[p]);
            for (int i = c + 1; i < 3; ++i) {
                const double f = a[i][c] / a[c][c];
                for (int j = c; j < 4; ++j) a[i][j] -= f * a[c][j];
            }
        }
        Vec s(3);
        for (int i = 2; i >= 0; --i) {
            double v = a[i][3];
            for (int j = i + 1; j < 3; ++j) v -= a[i][j] * s[z(j)];
            s[z(i)] = v / a[i][i];
        }
        return s;
    }
    tridiag(lo, d, up, r);
    return r;
}

// A piecewise cubic from values and slopes at the breakpoints.
template <class T>
Spline<T> *hermite_ppoly(const double *x, const double *y, const double *s, int64_t n) {
    const int64_t k = 4;
    Spline<T> *pp = create<T>(NUMLIB_SPLINE_PPOLY, 1, 1, &k, &n);
    for (int64_t i = 0; i < n; ++i) pp->knots[0][i] = static_cast<T>(x[i]);
    T *c = pp->coef[0];
    for (int64_t i = 0; i + 1 < n; ++i) {
        const double h = x[i + 1] - x[i], m = (y[i + 1] - y[i]) / h;
        const double s0 = s[i], s1 = s[i + 1];
        c[4 * i] = static_cast<T>(y[i]);
        c[4 * i + 1] = static_cast<T>(s0);
        c[4 * i + 2] = static_cast<T>(2.0 * (3.0 * m - 2.0 * s0 - s1) / h);
        c[4 * i + 3] = static_cast<T>(6.0 * (s0 + s1 - 2.0 * m) / (h * h));
    }
    return pp;
}
template <class T>
Spline<T> *hermite_ppoly(const Vec &x, const Vec &y, const Vec &s) {
    return hermite_ppoly<T>(x.data(), y.data(), s.data(), static_cast<int64_t>(x.size()));
}

template <class T>
EndCond end_cond(const Option &o, int64_t code, const char *side) {
    const auto *ord = static_cast<const int64_t *>(o.v[0].a);
    const auto *val = static_cast<const T *>(o.v[1].a);
    if (!ord || !val) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the %s end condition's addresses are null", side);
    if (*ord != 1 && *ord != 2)
        fail(code, "the %s end condition's derivative order is %lld; it must be 1 or 2", side, static_cast<LL>(*ord));
    const double v = static_cast<double>(*val);
    if (!std::isfinite(v)) fail(NUMLIB_MATH_SPLINE_BAD_XYDATA, "the %s end condition's value is not finite", side);
    return {*ord, v};
}

template <class T>
Spline<T> *e_cnd_entry(const char *entry, int64_t n, const T *xp, const T *yp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kECndOptions);
    EndCond left{0, 0.0}, right{0, 0.0};
    bool periodic = false, ends = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_LEFT) {
            left = end_cond<T>(o, NUMLIB_MATH_WRONG_ILEFT_VALUE, "left");
            ends = true;
        }
        if (o.code == NUMLIB_OPT_RIGHT) {
            right = end_cond<T>(o, NUMLIB_MATH_WRONG_IRIGHT_VALUE, "right");
            ends = true;
        }
        if (o.code == NUMLIB_OPT_PERIODIC) periodic = true;
    }
    if (periodic && ends)
        fail(NUMLIB_MATH_INVALID_OPTION_VALUE, "periodic ends exclude the left and right end conditions");
    if (n < 2) fail(NUMLIB_MATH_NEED_AT_LEAST_2_PTS, "there are %lld data points; at least 2 are needed", static_cast<LL>(n));
    if (n > kMaxPoints) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are too many data points (%lld)", static_cast<LL>(n));
    if constexpr (std::is_same_v<T, double>) {
        // double data already in order are used where they are
        bool in_order = !periodic && n >= 4 && xp && yp;
        for (int64_t i = 0; in_order && i < n; ++i)
            in_order = !std::isnan(yp[i]) && (i + 1 == n || xp[i] < xp[i + 1]);
        if (in_order) {
            const Vec s = slopes_stream(xp, yp, n, left, right);
            return hermite_ppoly<T>(xp, yp, s.data(), n);
        }
    }
    Vec x, y;
    sorted_data(n, xp, yp, x, y);
    if (periodic) {
        double big = 0.0;
        for (double v : y) big = std::max(big, std::fabs(v));
        const double tol = 64.0 * std::numeric_limits<T>::epsilon() * big;
        if (std::fabs(y.front() - y.back()) > tol) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_NOT_PERIODIC,
                  "periodic ends need equal first and last values; they are %g and %g", y.front(), y.back());
            return nullptr;
        }
        y.back() = y.front();
    }
    const Vec s = slopes(x, y, left, right, periodic);
    return hermite_ppoly<T>(x, y, s);
}

// Akima's slopes: segment slopes extended by two on each side by linear
// extrapolation; at x_i the weighted mean of the neighbouring segment slopes
// with weights |m_{i+1} - m_i| and |m_{i-1} - m_{i-2}|, their plain mean
// where both weights vanish (relative to the largest).
Vec akima_slopes(const Vec &x, const Vec &y) {
    const int64_t n = static_cast<int64_t>(x.size());
    Vec m(z(n + 3));
    for (int64_t i = 0; i + 1 < n; ++i) m[z(i + 2)] = (y[z(i + 1)] - y[z(i)]) / (x[z(i + 1)] - x[z(i)]);
    m[1] = 2.0 * m[2] - m[3];
    m[0] = 2.0 * m[1] - m[2];
    m[z(n + 1)] = 2.0 * m[z(n)] - m[z(n - 1)];
    m[z(n + 2)] = 2.0 * m[z(n + 1)] - m[z(n)];
    Vec f(z(n + 2));
    double big = 0.0;
    for (int64_t i = 0; i + 1 < n + 3; ++i) f[z(i)] = std::fabs(m[z(i + 1)] - m[z(i)]);
    for (int64_t i = 0; i < n; ++i) big = std::max(big, f[z(i + 2)] + f[z(i)]);
    Vec s(z(n));
    for (int64_t i = 0; i < n; ++i) {
        const double w1 = f[z(i + 2)], w2 = f[z(i)], w = w1 + w2;
        s[z(i)] = w > 1e-9 * big ? (w1 * m[z(i + 1)] + w2 * m[z(i + 2)]) / w : 0.5 * (m[z(i + 1)] + m[z(i + 2)]);
    }
    return s;
}

// The smoothing spline of Reinsch: values g and second derivatives c
// (c_0 = c_{n-1} = 0) of the natural cubic spline minimising
// sum w_i (y_i - g_i)^2 + lam * int s''^2. With Q^T g = R c (Q n x (n-2),
// R (n-2) x (n-2) tridiagonal): (R + lam Q^T W^-1 Q) c = Q^T y and
// g = y - lam W^-1 Q c. The pentadiagonal matrix is factored as L D L^T.
class Smoother {
public:
    Smoother(const Vec &x, const Vec &y, const Vec &w) : x_(x), y_(y), w_(w), n_(static_cast<int64_t>(x.size())) {
        const int64_t m = n_ - 2;
        h_.resize(z(n_ - 1));
        for (int64_t i = 0; i + 1 < n_; ++i) h_[z(i)] = x[z(i + 1)] - x[z(i)];
        // R's diagonals, B = Q^T W^-1 Q's three diagonals, Q^T y
        r0_.assign(z(m), 0.0);
        r1_.assign(z(m), 0.0);
        b0_.assign(z(m), 0.0);
        b1_.assign(z(m), 0.0);
        b2_.assign(z(m), 0.0);
        qty_.assign(z(m), 0.0);
        for (int64_t j = 0; j < m; ++j) {
            const double a = 1.0 / h_[z(j)], c = 1.0 / h_[z(j + 1)], b = -a - c;
            r0_[z(j)] = (h_[z(j)] + h_[z(j + 1)]) / 3.0;
            if (j + 1 < m) r1_[z(j)] = h_[z(j + 1)] / 6.0;
            qty_[z(j)] = a * y[z(j)] + b * y[z(j + 1)] + c * y[z(j + 2)];
            // column j of Q has a, b, c in rows j, j+1, j+2
            b0_[z(j)] = a * a / w[z(j)] + b * b / w[z(j + 1)] + c * c / w[z(j + 2)];
            if (j + 1 < m) {
                const double a1 = 1.0 / h_[z(j + 1)], c1 = 1.0 / h_[z(j + 2)], bb1 = -a1 - c1;
                b1_[z(j)] = b * a1 / w[z(j + 1)] + c * bb1 / w[z(j + 2)];
            }
            if (j + 2 < m) b2_[z(j)] = c * (1.0 / h_[z(j + 2)]) / w[z(j + 2)];
        }
    }

    // Solves for lam; g and c are then the fit's values and second derivatives.
    void solve(double lam) {
        const int64_t m = n_ - 2;
        factor(lam);
        c_ = qty_;
        for (int64_t i = 0; i < m; ++i) {
            if (i >= 1) c_[z(i)] -= l1_[z(i - 1)] * c_[z(i - 1)];
            if (i >= 2) c_[z(i)] -= l2_[z(i - 2)] * c_[z(i - 2)];
        }
        for (int64_t i = 0; i < m; ++i) c_[z(i)] /= d_[z(i)];
        for (int64_t i = m - 1; i >= 0; --i) {
            if (i + 1 < m) c_[z(i)] -= l1_[z(i)] * c_[z(i + 1)];
            if (i + 2 < m) c_[z(i)] -= l2_[z(i)] * c_[z(i + 2)];
        }
        g_ = y_;
        for (int64_t j = 0; j < m; ++j) {
            const double a = 1.0 / h_[z(j)], c = 1.0 / h_[z(j + 1)], b = -a - c, cj = lam * c_[z(j)];
            g_[z(j)] -= a * cj / w_[z(j)];
            g_[z(j + 1)] -= b * cj / w_[z(j + 1)];
            g_[z(j + 2)] -= c * cj / w_[z(j + 2)];
        }
    }

    // The cross-validation score (1/n) sum w (y - g)^2 / (1 - tr A / n)^2,
    // tr(I - A) = lam tr(B M^-1) from the central bands of M^-1
    // (Hutchinson and de Hoog).
    double gcv(double lam) {
        solve(lam);
        const int64_t m = n_ - 2;
        Vec s0(z(m)), s1(z(m), 0.0), s2(z(m), 0.0);
        for (int64_t i = m - 1; i >= 0; --i) {
            const double l1 = i + 1 < m ? l1_[z(i)] : 0.0, l2 = i + 2 < m ? l2_[z(i)] : 0.0;
            const double s11 = i + 1 < m ? s0[z(i + 1)] : 0.0, s22 = i + 2 < m ? s0[z(i + 2)] : 0.0;
            const double s12 = i + 2 < m ? s1[z(i + 1)] : 0.0;
            if (i + 2 < m) s2[z(i)] = -l1 * s12 - l2 * s22;
            if (i + 1 < m) s1[z(i)] = -l1 * s11 - l2 * s12;
            s0[z(i)] = 1.0 / d_[z(i)] - l1 * s1[z(i)] - l2 * s2[z(i)];
        }
        double t = 0.0;
        for (int64_t i = 0; i < m; ++i) t += b0_[z(i)] * s0[z(i)] + 2.0 * (b1_[z(i)] * s1[z(i)] + b2_[z(i)] * s2[z(i)]);
        const double nn = static_cast<double>(n_), den = lam * t / nn;  // 1 - tr A / n
        double rss = 0.0;
        for (int64_t i = 0; i < n_; ++i) rss += w_[z(i)] * (y_[z(i)] - g_[z(i)]) * (y_[z(i)] - g_[z(i)]);
        if (!(den > 1e-14)) return std::numeric_limits<double>::infinity();
        return rss / nn / (den * den);
    }

    // A scale for lam: tr R / tr B.
    double scale() const {
        double a = 0.0, b = 0.0;
        for (std::size_t i = 0; i < r0_.size(); ++i) {
            a += r0_[i];
            b += b0_[i];
        }
        return b > 0.0 ? a / b : 1.0;
    }

    // Slopes at the data of the fit last solved.
    Vec slopes() const {
        Vec c(z(n_), 0.0), s(z(n_));
        for (int64_t j = 0; j + 2 < n_; ++j) c[z(j + 1)] = c_[z(j)];
        for (int64_t i = 0; i + 1 < n_; ++i)
            s[z(i)] = (g_[z(i + 1)] - g_[z(i)]) / h_[z(i)] - h_[z(i)] * (2.0 * c[z(i)] + c[z(i + 1)]) / 6.0;
        const int64_t e = n_ - 1;
        s[z(e)] = (g_[z(e)] - g_[z(e - 1)]) / h_[z(e - 1)] + h_[z(e - 1)] * (c[z(e - 1)] + 2.0 * c[z(e)]) / 6.0;
        return s;
    }
    const Vec &values() const { return g_; }

private:
    void factor(double lam) {
        const int64_t m = n_ - 2;
        d_.assign(z(m), 0.0);
        l1_.assign(z(m), 0.0);
        l2_.assign(z(m), 0.0);
        // M = R + lam B: diagonals a0, a1, a2
        for (int64_t i = 0; i < m; ++i) {
            const double a0 = r0_[z(i)] + lam * b0_[z(i)];
            const double a1m = i >= 1 ? r1_[z(i - 1)] + lam * b1_[z(i - 1)] : 0.0;
            const double a2m = i >= 2 ? lam * b2_[z(i - 2)] : 0.0;
            // row i of L: l2_[i-2] (column i-2), l1_[i-1] (column i-1)
            double e2 = 0.0, e1 = a1m;
            if (i >= 2) {
                e2 = a2m / d_[z(i - 2)];
                l2_[z(i - 2)] = e2;
                e1 -= e2 * d_[z(i - 2)] * l1_[z(i - 2)];
            }
            if (i >= 1) {
                e1 /= d_[z(i - 1)];
                l1_[z(i - 1)] = e1;
            }
            double di = a0;
            if (i >= 1) di -= e1 * e1 * d_[z(i - 1)];
            if (i >= 2) di -= e2 * e2 * d_[z(i - 2)];
            d_[z(i)] = di;
        }
    }

    const Vec &x_, &y_, &w_;
    int64_t n_;
    Vec h_, r0_, r1_, b0_, b1_, b2_, qty_, d_, l1_, l2_, c_, g_;
};

// lam minimising the cross-validation score: a grid over lam/scale in
// 10^-12 .. 10^12, then golden sections on the log around the best point.
double gcv_lambda(Smoother &sm) {
    const double sc = sm.scale();
    auto score = [&](double p) { return sm.gcv(sc * std::pow(10.0, p)); };
    double best = -12.0, fbest = score(best);
    for (double p = -11.75; p <= 12.0; p += 0.25) {
        const double f = score(p);
        if (f < fbest) {
            fbest = f;
            best = p;
        }
    }
    double a = best - 0.25, b = best + 0.25;
    const double g = 0.5 * (std::sqrt(5.0) - 1.0);
    double c = b - g * (b - a), d = a + g * (b - a), fc = score(c), fd = score(d);
    while (b - a > 1e-10) {
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = score(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = score(d);
        }
    }
    return sc * std::pow(10.0, 0.5 * (a + b));
}

template <class T>
Spline<T> *smooth_entry(const char *entry, int64_t n, const T *xp, const T *yp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kSmoothOptions);
    const T *wp = nullptr, *lp = nullptr;
    bool weighted = false, given = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_WEIGHTS) {
            wp = static_cast<const T *>(o.v[0].a);
            weighted = true;
        }
        if (o.code == NUMLIB_OPT_SMPAR) {
            lp = static_cast<const T *>(o.v[0].a);
            given = true;
        }
    }
    if (n < 3) fail(NUMLIB_MATH_NEED_AT_LEAST_3_PTS, "there are %lld data points; at least 3 are needed", static_cast<LL>(n));
    if (n > kMaxPoints) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are too many data points (%lld)", static_cast<LL>(n));
    if ((weighted && !wp) || (given && !lp)) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an option's address is null");
    double lam = 0.0;
    if (given) {
        lam = static_cast<double>(*lp);
        if (!(lam >= 0.0) || std::isinf(lam))
            fail(NUMLIB_MATH_NEGATIVE_SMPAR_VALUE, "the smoothing parameter is %g; it must be finite and not negative", lam);
    }
    Vec w(z(n), 1.0);
    if (weighted) {
        for (int64_t i = 0; i < n; ++i) {
            w[z(i)] = static_cast<double>(wp[i]);
            if (!(w[z(i)] > 0.0) || std::isinf(w[z(i)]))
                fail(NUMLIB_MATH_WEIGHT_LE_ZERO, "weight %lld is %g; weights must be positive", static_cast<LL>(i), w[z(i)]);
        }
    }
    Vec x, y;
    sorted_data(n, xp, yp, x, y);
    // the weights in the same (stable) order
    std::vector<int64_t> idx(z(n));
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) { return xp[a] < xp[b]; });
    Vec ws(z(n));
    for (int64_t i = 0; i < n; ++i) ws[z(i)] = w[z(idx[z(i)])];
    Smoother sm(x, y, ws);
    if (!given) lam = gcv_lambda(sm);
    sm.solve(lam);
    return hermite_ppoly<T>(x, sm.values(), sm.slopes());
}

// The concavity-preserving C1 cubic interpolant, after the idea of Irvine,
// Marin and Smith: each piece whose data on both sides bend the same way
// (second differences of one sign, within rounding) must bend that way
// throughout. The second derivative is linear on a Hermite piece, so a
// convex piece with a = m - s0 >= 0, b = s1 - m >= 0 needs b/2 <= a <= 2b
// (concave: mirrored). The slopes start at the C2 not-a-knot spline's, are
// clipped to the bounds the bending pieces set (convex: s0 <= m <= s1), then
// moved by Gauss-Seidel sweeps (at most the iteration limit) into the ratio
// windows of both neighbouring pieces. A piece still outside after the
// sweeps gets a breakpoint at
// h b / (a + b) and two quadratics meeting there with slope m, which bend
// the right way for any a, b >= 0.
template <class T>
Spline<T> *concave_ppoly(const Vec &x, const Vec &y, int64_t itmax) {
    const int64_t n = static_cast<int64_t>(x.size()), np = n - 1;
    Vec h(z(np)), m(z(np));
    double big = 0.0;
    for (int64_t j = 0; j < np; ++j) {
        h[z(j)] = x[z(j + 1)] - x[z(j)];
        m[z(j)] = (y[z(j + 1)] - y[z(j)]) / h[z(j)];
        big = std::max(big, std::fabs(m[z(j)]));
    }
    // bend of each piece: 1 convex, -1 concave, 2 straight, 0 free
    const double zero = 64.0 * std::numeric_limits<T>::epsilon() * big;
    auto sgn = [&](int64_t i) {  // second difference at interior point i
        const double d = m[z(i)] - m[z(i - 1)];
        return std::fabs(d) <= zero ? 0 : (d > 0 ? 1 : -1);
    };
    std::vector<int> bend(z(np), 0);
    for (int64_t j = 0; j < np; ++j) {
        const int l = j >= 1 ? sgn(j) : sgn(j + 1), r = j + 1 <= n - 2 ? sgn(j + 1) : sgn(j);
        if (l == 0 && r == 0)
            bend[z(j)] = 2;
        else if (l >= 0 && r >= 0)
            bend[z(j)] = 1;
        else if (l <= 0 && r <= 0)
            bend[z(j)] = -1;
    }
    // bounds of the slopes from the bending pieces
    const double inf = std::numeric_limits<double>::infinity();
    Vec lo(z(n), -inf), hi(z(n), inf);
    for (int64_t j = 0; j < np; ++j) {
        const double mj = m[z(j)];
        if (bend[z(j)] == 1 || bend[z(j)] == 2) {
            hi[z(j)] = std::min(hi[z(j)], mj);
            lo[z(j + 1)] = std::max(lo[z(j + 1)], mj);
        }
        if (bend[z(j)] == -1 || bend[z(j)] == 2) {
            lo[z(j)] = std::max(lo[z(j)], mj);
            hi[z(j + 1)] = std::min(hi[z(j + 1)], mj);
        }
    }
    Vec s = slopes(x, y, EndCond{0, 0.0}, EndCond{0, 0.0}, false);
    for (int64_t i = 0; i < n; ++i) {
        // a slope beyond a bound is reflected inside it, then clipped
        const double v = s[z(i)];
        if (v < lo[z(i)]) s[z(i)] = lo[z(i)] + 0.5 * (lo[z(i)] - v);
        if (v > hi[z(i)]) s[z(i)] = hi[z(i)] - 0.5 * (v - hi[z(i)]);
        s[z(i)] = std::clamp(s[z(i)], lo[z(i)], hi[z(i)]);
    }
    // window of slope i: its bounds, as the right end of piece i - 1 and as
    // the left end of piece i
    auto window = [&](int64_t i, double &wlo, double &whi) {
        wlo = lo[z(i)];
        whi = hi[z(i)];
        if (i >= 1) {
            const int64_t j = i - 1;
            const double mj = m[z(j)], a = std::fabs(mj - s[z(j)]);
            if (bend[z(j)] == 1) {
                wlo = std::max(wlo, mj + 0.5 * a);
                whi = std::min(whi, mj + 2.0 * a);
            } else if (bend[z(j)] == -1) {
                wlo = std::max(wlo, mj - 2.0 * a);
                whi = std::min(whi, mj - 0.5 * a);
            }
        }
        if (i + 1 < n) {
            const double mi = m[z(i)], b = std::fabs(s[z(i + 1)] - mi);
            if (bend[z(i)] == 1) {
                wlo = std::max(wlo, mi - 2.0 * b);
                whi = std::min(whi, mi - 0.5 * b);
            } else if (bend[z(i)] == -1) {
                wlo = std::max(wlo, mi + 0.5 * b);
                whi = std::min(whi, mi + 2.0 * b);
            }
        }
    };
    auto fits = [&](int64_t j) {
        if (bend[z(j)] != 1 && bend[z(j)] != -1) return true;
        const double a = std::fabs(m[z(j)] - s[z(j)]), b = std::fabs(s[z(j + 1)] - m[z(j)]);
        const double tol = 1e-12 * (a + b);
        return b <= 2.0 * a + tol && a <= 2.0 * b + tol;
    };
    auto misfits = [&] {
        int64_t c = 0;
        for (int64_t j = 0; j < np; ++j) c += fits(j) ? 0 : 1;
        return c;
    };
    // The sweeps end when every piece fits, when the slopes stop moving, or
    // when three sweeps in a row leave no fewer misfits than the best so far
    // (the rest get breakpoints); the limit reached before that is warned.
    int64_t best = misfits(), stalled = 0;
    bool settled = best == 0;
    for (int64_t it = 0; it < itmax && !settled; ++it) {
        double moved = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            double wlo, whi;
            window(i, wlo, whi);
            double v = s[z(i)];
            // windows that miss each other: halfway between them
            v = wlo <= whi ? std::clamp(v, wlo, whi) : 0.5 * (wlo + whi);
            v = std::clamp(v, lo[z(i)], hi[z(i)]);
            moved = std::max(moved, std::fabs(v - s[z(i)]));
            s[z(i)] = v;
        }
        const int64_t now = misfits();
        if (now < best) {
            best = now;
            stalled = 0;
        } else {
            ++stalled;
        }
        settled = now == 0 || moved <= 1e-15 * big || stalled >= 3;
    }
    // A bending piece with one side at zero and the other not (the sweeps
    // stopped early) must be straight: its other slope is set to m, which
    // the bounds allow; the change may pass on to the neighbour.
    for (int64_t pass = 0; pass < 2 * n; ++pass) {
        bool changed = false;
        for (int64_t j = 0; j < np; ++j) {
            if (bend[z(j)] != 1 && bend[z(j)] != -1) continue;
            const double a = std::fabs(m[z(j)] - s[z(j)]), b = std::fabs(s[z(j + 1)] - m[z(j)]);
            const double tiny = 1e-9 * (a + b);
            if (a + b == 0.0 || (a > tiny && b > tiny) || (a <= tiny && b <= tiny)) continue;
            s[z(a > tiny ? j : j + 1)] = m[z(j)];
            changed = true;
        }
        if (!changed) break;
    }
    // pieces: breakpoints and de Boor's coefficients (value and derivatives)
    Vec bx, cf;
    bx.reserve(z(2 * n));
    cf.reserve(z(8 * n));
    for (int64_t j = 0; j < np; ++j) {
        const double hj = h[z(j)], mj = m[z(j)], s0 = s[z(j)], s1 = s[z(j + 1)];
        bx.push_back(x[z(j)]);
        if (!fits(j)) {
            const double a = std::fabs(mj - s0), b = std::fabs(s1 - mj);
            const T at = static_cast<T>(x[z(j)] + hj * b / (a + b));
            if (at > static_cast<T>(x[z(j)]) && at < static_cast<T>(x[z(j + 1)])) {
                const double k = static_cast<double>(at) - x[z(j)];
                const double sig = 2.0 * mj - s1 - k * (s0 - s1) / hj;  // joins value and slope
                cf.insert(cf.end(), {y[z(j)], s0, (sig - s0) / k, 0.0});
                bx.push_back(static_cast<double>(at));
                cf.insert(cf.end(), {y[z(j)] + 0.5 * k * (s0 + sig), sig, (s1 - sig) / (hj - k), 0.0});
                continue;
            }
        }
        cf.insert(cf.end(), {y[z(j)], s0, 2.0 * (3.0 * mj - 2.0 * s0 - s1) / hj, 6.0 * (s0 + s1 - 2.0 * mj) / (hj * hj)});
    }
    bx.push_back(x.back());
    const int64_t nb = static_cast<int64_t>(bx.size()), k = 4;
    Spline<T> *pp = create<T>(NUMLIB_SPLINE_PPOLY, 1, 1, &k, &nb);
    for (int64_t i = 0; i < nb; ++i) pp->knots[0][i] = static_cast<T>(bx[z(i)]);
    for (std::size_t i = 0; i < cf.size(); ++i) pp->coef[0][i] = static_cast<T>(cf[i]);
    if (!settled)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_MAX_ITERATIONS_REACHED,
              "the slopes did not settle within %lld iterations; breakpoints were added where a cubic could not "
              "keep the bend", static_cast<LL>(itmax));
    return pp;
}

template <class T>
Spline<T> *shape_entry(const char *entry, int64_t n, const T *xp, const T *yp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kShapeOptions);
    bool concave = false;
    int64_t itmax = 25;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_CONCAVE) concave = true;
        if (o.code == NUMLIB_OPT_CONCAVE_ITMAX) itmax = o.v[0].i;
    }
    if (itmax < 1)
        fail(NUMLIB_MATH_NEED_LARGER_ITMAX, "the iteration limit is %lld; it must be at least 1", static_cast<LL>(itmax));
    if (n < 4) fail(NUMLIB_MATH_NEED_AT_LEAST_4_PTS, "there are %lld data points; at least 4 are needed", static_cast<LL>(n));
    if (n > kMaxPoints) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are too many data points (%lld)", static_cast<LL>(n));
    Vec x, y;
    sorted_data(n, xp, yp, x, y);
    if (concave) return concave_ppoly<T>(x, y, itmax);
    return hermite_ppoly<T>(x, y, akima_slopes(x, y));
}

}  // namespace

}  // namespace numlib::spline

using namespace numlib;
using namespace numlib::spline;

NUMLIB_VA_ENTRY(Imsl_f_ppoly *, imsl_f_cub_spline_interp_e_cnd, (int64_t n, const float *x, const float *y, ...), y,
                e_cnd_entry<float>("imsl_f_cub_spline_interp_e_cnd", n, x, y, ap))
NUMLIB_VA_ENTRY(Imsl_d_ppoly *, imsl_d_cub_spline_interp_e_cnd, (int64_t n, const double *x, const double *y, ...), y,
                e_cnd_entry<double>("imsl_d_cub_spline_interp_e_cnd", n, x, y, ap))
NUMLIB_VA_ENTRY(Imsl_f_ppoly *, imsl_f_cub_spline_interp_shape, (int64_t n, const float *x, const float *y, ...), y,
                shape_entry<float>("imsl_f_cub_spline_interp_shape", n, x, y, ap))
NUMLIB_VA_ENTRY(Imsl_d_ppoly *, imsl_d_cub_spline_interp_shape, (int64_t n, const double *x, const double *y, ...), y,
                shape_entry<double>("imsl_d_cub_spline_interp_shape", n, x, y, ap))
NUMLIB_VA_ENTRY(Imsl_f_ppoly *, imsl_f_cub_spline_smooth, (int64_t n, const float *x, const float *y, ...), y,
                smooth_entry<float>("imsl_f_cub_spline_smooth", n, x, y, ap))
NUMLIB_VA_ENTRY(Imsl_d_ppoly *, imsl_d_cub_spline_smooth, (int64_t n, const double *x, const double *y, ...), y,
                smooth_entry<double>("imsl_d_cub_spline_smooth", n, x, y, ap))
