// Smoothing of 1-D data by moving outliers toward local cubics: each value is
// compared with the cubic fitted by least squares to the six nearest other
// points (a seven-point window, shifted inward at the ends, without the point
// itself); the worst value, by its departure scaled by the spread of the
// estimate, moves part of the way to that cubic, until every departure is
// within the criterion or the limit is reached.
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
#include "registry.hpp"
#include "spline_core.hpp"

namespace numlib::spline {

namespace {

using Vec = std::vector<double>;
using LL = long long;

std::size_t z(int64_t i) { return static_cast<std::size_t>(i); }

const OptionRule kSmoothDataOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"},
                                         {NUMLIB_OPT_SMOOTH_ITMAX, "i"},
                                         {NUMLIB_OPT_PROPORTION, "d"},
                                         {NUMLIB_OPT_CRITERION, "d"}};

// The weights c (6) with p(t0) = sum c_j f_j for the least-squares cubic p
// through (t_j, f_j): A = QR by modified Gram-Schmidt (twice) on the powers
// of t, c = Q R^-T phi(t0), phi = (1, t0, t0^2, t0^3).
void cubic_weights(const double *t, double t0, double *c) {
    double q[4][6], r[4][4] = {};
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 6; ++j) q[k][j] = std::pow(t[j], k);
        for (int pass = 0; pass < 2; ++pass)
            for (int m = 0; m < k; ++m) {
                double d = 0.0;
                for (int j = 0; j < 6; ++j) d += q[m][j] * q[k][j];
                r[m][k] += d;
                for (int j = 0; j < 6; ++j) q[k][j] -= d * q[m][j];
            }
        double nn = 0.0;
        for (int j = 0; j < 6; ++j) nn += q[k][j] * q[k][j];
        nn = std::sqrt(nn);
        r[k][k] = nn;
        for (int j = 0; j < 6; ++j) q[k][j] /= nn;
    }
    double v[4];
    for (int k = 0; k < 4; ++k) {
        double s = std::pow(t0, k);
        for (int m = 0; m < k; ++m) s -= r[m][k] * v[m];
        v[k] = s / r[k][k];
    }
    for (int j = 0; j < 6; ++j) {
        c[j] = 0.0;
        for (int k = 0; k < 4; ++k) c[j] += q[k][j] * v[k];
    }
}

template <class T>
T *smooth_entry(const char *entry, int64_t n, const T *xp, const T *yp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kSmoothDataOptions);
    T *user = nullptr;
    bool to_user = false;
    int64_t itmax = 500;
    double prop = 1.0, crit = 0.0;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_RETURN_USER) {
            user = static_cast<T *>(o.v[0].a);
            to_user = true;
        }
        if (o.code == NUMLIB_OPT_SMOOTH_ITMAX) itmax = o.v[0].i;
        if (o.code == NUMLIB_OPT_PROPORTION) prop = o.v[0].d;
        if (o.code == NUMLIB_OPT_CRITERION) crit = o.v[0].d;
    }
    if (n < 7) fail(NUMLIB_MATH_NDATA_GE_SEVEN, "there are %lld data points; at least 7 are needed", static_cast<LL>(n));
    if (n > (int64_t{1} << 28)) fail(NUMLIB_MATH_NDATA_GE_SEVEN, "there are too many data points (%lld)", static_cast<LL>(n));
    if (!(prop >= 0.0 && prop <= 1.0))
        fail(NUMLIB_MATH_PROPORTION_PARAM, "the proportion is %g; it must lie in [0, 1]", prop);
    if (!(crit >= 0.0) || std::isinf(crit))
        fail(NUMLIB_MATH_SC_RANGE, "the stopping criterion is %g; it must be finite and not negative", crit);
    if (itmax < 0)
        fail(NUMLIB_MATH_INVALID_OPTION_VALUE, "the iteration limit is %lld; it must not be negative", static_cast<LL>(itmax));
    if (!xp || !yp || (to_user && !user)) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an array's address is null");
    Vec x(xp, xp + n), f(yp, yp + n);
    double big = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[z(i)]) || !std::isfinite(f[z(i)]))
            fail(NUMLIB_MATH_SPLINE_BAD_XYDATA, "data point %lld is not finite", static_cast<LL>(i));
        big = std::max(big, std::fabs(f[z(i)]));
    }
    std::vector<int64_t> idx(z(n));
    std::iota(idx.begin(), idx.end(), 0);
    std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) { return x[z(a)] < x[z(b)]; });
    Vec xs(z(n)), fs(z(n));
    for (int64_t i = 0; i < n; ++i) {
        xs[z(i)] = x[z(idx[z(i)])];
        fs[z(i)] = f[z(idx[z(i)])];
    }
    for (int64_t i = 0; i + 1 < n; ++i)
        if (xs[z(i)] == xs[z(i + 1)])
            fail(NUMLIB_MATH_DUPLICATE_XDATA_VALUES, "the abscissa %g occurs more than once", xs[z(i)]);
    crit = std::max(crit, 64.0 * std::numeric_limits<T>::epsilon() * big);
    // per point: its window's start, the weights and their scale
    std::vector<int64_t> start(z(n));
    Vec w(z(6 * n)), scale(z(n));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t s = std::clamp<int64_t>(i - 3, 0, n - 7);
        start[z(i)] = s;
        // abscissae measured from the window's middle, scaled to [-1, 1]
        const double mid = 0.5 * (xs[z(s)] + xs[z(s + 6)]), half = 0.5 * (xs[z(s + 6)] - xs[z(s)]);
        double t[6];
        int k = 0;
        for (int64_t j = s; j < s + 7; ++j)
            if (j != i) t[k++] = (xs[z(j)] - mid) / half;
        cubic_weights(t, (xs[z(i)] - mid) / half, &w[z(6 * i)]);
        double ss = 1.0;
        for (int j = 0; j < 6; ++j) ss += w[z(6 * i + j)] * w[z(6 * i + j)];
        scale[z(i)] = std::sqrt(ss);
    }
    auto estimate = [&](int64_t i) {
        double p = 0.0;
        int k = 0;
        for (int64_t j = start[z(i)]; j < start[z(i)] + 7; ++j)
            if (j != i) p += w[z(6 * i + k++)] * fs[z(j)];
        return p;
    };
    Vec est(z(n)), score(z(n));
    auto update = [&](int64_t i) {
        est[z(i)] = estimate(i);
        score[z(i)] = std::fabs(fs[z(i)] - est[z(i)]) / scale[z(i)];
    };
    for (int64_t i = 0; i < n; ++i) update(i);
    bool done = false;
    for (int64_t it = 0;; ++it) {
        const int64_t worst = std::max_element(score.begin(), score.end()) - score.begin();
        if (score[z(worst)] <= crit) {
            done = true;
            break;
        }
        if (it >= itmax) break;
        fs[z(worst)] += prop * (est[z(worst)] - fs[z(worst)]);
        // the points whose windows hold the moved one
        for (int64_t i = std::max<int64_t>(0, worst - 6); i <= std::min(n - 1, worst + 6); ++i) update(i);
    }
    T *out = to_user ? user : static_cast<T *>(hand_out(z(n) * sizeof(T)));
    for (int64_t i = 0; i < n; ++i) out[idx[z(i)]] = static_cast<T>(fs[z(i)]);
    if (!done)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_ITMAX_EXCEEDED,
              "the largest departure exceeds the criterion after %lld iterations; the values are returned as they stand",
              static_cast<LL>(itmax));
    return out;
}

}  // namespace

}  // namespace numlib::spline

using namespace numlib;
using namespace numlib::spline;

NUMLIB_VA_ENTRY(float *, imsl_f_smooth_1d_data, (int64_t n, const float *x, const float *y, ...), y,
                smooth_entry<float>("imsl_f_smooth_1d_data", n, x, y, ap))
NUMLIB_VA_ENTRY(double *, imsl_d_smooth_1d_data, (int64_t n, const double *x, const double *y, ...), y,
                smooth_entry<double>("imsl_d_smooth_1d_data", n, x, y, ap))
