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

const OptionSpec kECndOptions[] = {{NUMLIB_OPT_LEFT, "aa"}, {NUMLIB_OPT_RIGHT, "aa"}, {NUMLIB_OPT_PERIODIC, ""}};
const OptionSpec kShapeOptions[] = {{NUMLIB_OPT_CONCAVE, ""}, {NUMLIB_OPT_CONCAVE_ITMAX, "i"}};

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
// (Thomas; the systems here are diagonally dominant or made so by the end rows).
void tridiag(Vec lo, Vec d, Vec up, Vec &r) {
    const std::size_t n = d.size();
    for (std::size_t i = 1; i < n; ++i) {
        const double f = lo[i] / d[i - 1];
        d[i] -= f * up[i - 1];
        r[i] -= f * r[i - 1];
    }
    r[n - 1] /= d[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) r[i] = (r[i] - up[i] * r[i + 1]) / d[i];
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

// Slopes s[0..n-1] of the C2 cubic interpolant at sorted distinct x.
Vec slopes(const Vec &x, const Vec &y, EndCond left, EndCond right, bool periodic) {
    const int64_t n = static_cast<int64_t>(x.size());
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
    if (left.order == 1) {
        d[0] = 1.0;
        r[0] = left.value;
    } else if (left.order == 2) {
        d[0] = 2.0;
        up[0] = 1.0;
        r[0] = 3.0 * m[0] - 0.5 * h[0] * left.value;
    } else {
        const double s = x[2] - x[0];
        d[0] = h[1];
        up[0] = s;
        r[0] = ((h[0] + 2.0 * s) * h[1] * m[0] + h[0] * h[0] * m[1]) / s;
    }
    const int64_t e = n - 1;
    if (right.order == 1) {
        d[z(e)] = 1.0;
        r[z(e)] = right.value;
    } else if (right.order == 2) {
        lo[z(e)] = 1.0;
        d[z(e)] = 2.0;
        r[z(e)] = 3.0 * m[z(e - 1)] + 0.5 * h[z(e - 1)] * right.value;
    } else {
        const double s = x[z(e)] - x[z(e - 2)];
        lo[z(e)] = s;
        d[z(e)] = h[z(e - 2)];
        r[z(e)] = (h[z(e - 1)] * h[z(e - 1)] * m[z(e - 2)] + (2.0 * s + h[z(e - 1)]) * h[z(e - 2)] * m[z(e - 1)]) / s;
    }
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
Spline<T> *hermite_ppoly(const Vec &x, const Vec &y, const Vec &s) {
    const int64_t n = static_cast<int64_t>(x.size()), k = 4;
    Spline<T> *pp = create<T>(NUMLIB_SPLINE_PPOLY, 1, 1, &k, &n);
    for (int64_t i = 0; i < n; ++i) pp->knots[0][i] = static_cast<T>(x[z(i)]);
    T *c = pp->coef[0];
    for (int64_t i = 0; i + 1 < n; ++i) {
        const double h = x[z(i + 1)] - x[z(i)], m = (y[z(i + 1)] - y[z(i)]) / h;
        const double s0 = s[z(i)], s1 = s[z(i + 1)];
        c[4 * i] = static_cast<T>(y[z(i)]);
        c[4 * i + 1] = static_cast<T>(s0);
        c[4 * i + 2] = static_cast<T>(2.0 * (3.0 * m - 2.0 * s0 - s1) / h);
        c[4 * i + 3] = static_cast<T>(6.0 * (s0 + s1 - 2.0 * m) / (h * h));
    }
    return pp;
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
    if (concave) fail(NUMLIB_MATH_UNKNOWN_OPTION, "the concavity-preserving fit is not available in this library");
    Vec x, y;
    sorted_data(n, xp, yp, x, y);
    return hermite_ppoly<T>(x, y, akima_slopes(x, y));
}

}  // namespace

}  // namespace numlib::spline

using namespace numlib;
using namespace numlib::spline;

extern "C" Imsl_f_ppoly *imsl_f_cub_spline_interp_e_cnd(int64_t n, const float *x, const float *y, ...) {
    va_list ap;
    va_start(ap, y);
    Imsl_f_ppoly *r = run_entry<Imsl_f_ppoly *>(Half::Math, "imsl_f_cub_spline_interp_e_cnd", nullptr,
                                                [&] { return e_cnd_entry<float>("imsl_f_cub_spline_interp_e_cnd", n, x, y, ap); });
    va_end(ap);
    return r;
}

extern "C" Imsl_d_ppoly *imsl_d_cub_spline_interp_e_cnd(int64_t n, const double *x, const double *y, ...) {
    va_list ap;
    va_start(ap, y);
    Imsl_d_ppoly *r = run_entry<Imsl_d_ppoly *>(Half::Math, "imsl_d_cub_spline_interp_e_cnd", nullptr,
                                                [&] { return e_cnd_entry<double>("imsl_d_cub_spline_interp_e_cnd", n, x, y, ap); });
    va_end(ap);
    return r;
}

extern "C" Imsl_f_ppoly *imsl_f_cub_spline_interp_shape(int64_t n, const float *x, const float *y, ...) {
    va_list ap;
    va_start(ap, y);
    Imsl_f_ppoly *r = run_entry<Imsl_f_ppoly *>(Half::Math, "imsl_f_cub_spline_interp_shape", nullptr,
                                                [&] { return shape_entry<float>("imsl_f_cub_spline_interp_shape", n, x, y, ap); });
    va_end(ap);
    return r;
}

extern "C" Imsl_d_ppoly *imsl_d_cub_spline_interp_shape(int64_t n, const double *x, const double *y, ...) {
    va_list ap;
    va_start(ap, y);
    Imsl_d_ppoly *r = run_entry<Imsl_d_ppoly *>(Half::Math, "imsl_d_cub_spline_interp_shape", nullptr,
                                                [&] { return shape_entry<double>("imsl_d_cub_spline_interp_shape", n, x, y, ap); });
    va_end(ap);
    return r;
}
