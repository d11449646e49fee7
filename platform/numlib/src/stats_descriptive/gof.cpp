// Goodness-of-fit tests (statistical half): the two-sample
// Kolmogorov-Smirnov test, exact by Kim and Jennrich's lattice recursion for
// small samples without ties, by the limiting distribution otherwise.
// Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <numlib/timeseries.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "timeseries.hpp"

namespace numlib {

namespace {

constexpr Half h = Half::Stat;

// P(sqrt(m) D_m > x) in the limit: 1 - K(x), Kolmogorov's distribution.
double kolmogorov_upper(double x) {
    if (!(x > 0)) return 1;
    if (x < 1) {
        // K(x) = sqrt(2 pi)/x sum exp(-(2k-1)^2 pi^2 / (8 x^2)).
        const double z = -(M_PI * M_PI / 8) / (x * x);
        double s = 0;
        for (int k = 1; k < 40; k += 2) s += std::exp(k * k * z);
        return 1 - std::sqrt(2 * M_PI) / x * s;
    }
    // 1 - K(x) = 2 sum (-1)^(k-1) exp(-2 k^2 x^2).
    double s = 0, sign = 1;
    for (int k = 1; k < 100; ++k) {
        const double t = std::exp(-2.0 * k * k * x * x);
        s += sign * t;
        sign = -sign;
        if (t < 1e-300) break;
    }
    return std::clamp(2 * s, 0.0, 1.0);
}

// P(D < d) for samples of m and n without ties (Kim and Jennrich 1973):
// lattice paths from (0, 0) to (m, n) that stay strictly inside the band
// |i/m - j/n| < d (one-sided: i/m - j/n < d), each step weighted so the
// count stays a probability.
double smirnov_below(double d, int64_t m, int64_t n, bool two_sided) {
    if (m > n) std::swap(m, n);
    const double md = static_cast<double>(m), nd = static_cast<double>(n);
    // The largest attainable difference below d (differences are k/(mn)).
    const double q = (0.5 + std::floor(d * md * nd - 1e-7)) / (md * nd);
    std::vector<double> u(static_cast<std::size_t>(n) + 1);
    for (int64_t j = 0; j <= n; ++j) u[static_cast<std::size_t>(j)] = two_sided && static_cast<double>(j) / nd > q ? 0 : 1;
    for (int64_t i = 1; i <= m; ++i) {
        const double w = static_cast<double>(i) / static_cast<double>(i + n);
        const double xi = static_cast<double>(i) / md;
        u[0] = xi > q ? 0 : w * u[0];
        for (int64_t j = 1; j <= n; ++j) {
            const std::size_t k = static_cast<std::size_t>(j);
            const double gap = xi - static_cast<double>(j) / nd;
            u[k] = (two_sided ? std::fabs(gap) : gap) > q ? 0 : w * u[k] + u[k - 1];
        }
    }
    return u[static_cast<std::size_t>(n)];
}

const OptionRule kTwoOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_GOF_DIFFERENCES, "a"},
    {NUMLIB_GOF_N_MISSING_X, "a"},
    {NUMLIB_GOF_N_MISSING_Y, "a"},
};

template <class T>
std::vector<double> valid(const T *p, int64_t n, int64_t &missing) {
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n));
    missing = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(p[i]);
        if (std::isnan(x))
            ++missing;
        else
            v.push_back(x);
    }
    std::sort(v.begin(), v.end());
    return v;
}

template <class T>
T *kolmogorov_two(const char *entry, int64_t nx64, const T *x, int64_t ny64, const T *y, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kTwoOptions);
    T *user = nullptr, *diffs = nullptr;
    int64_t *miss_x = nullptr, *miss_y = nullptr;
    for (const Option &o : opts) {
        if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An output address is null.");
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_GOF_DIFFERENCES: diffs = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_GOF_N_MISSING_X: miss_x = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_GOF_N_MISSING_Y: miss_y = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    if (nx64 < 1 || nx64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_NOBSX_LT_ONE, "The first sample has %lld observations; it needs 1 to 2147483647.",
                 static_cast<long long>(nx64));
    if (ny64 < 1 || ny64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_NOBSY_LT_ONE, "The second sample has %lld observations; it needs 1 to 2147483647.",
                 static_cast<long long>(ny64));
    if (!x || !y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "A sample is a null pointer.");
    int64_t mx = 0, my = 0;
    const std::vector<double> a = valid(x, nx64, mx), b = valid(y, ny64, my);
    if (a.empty()) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_NO_VALID_X_VALUES, "Every observation of the first sample is NaN.");
        return nullptr;
    }
    if (b.empty()) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_NO_VALID_Y_VALUES, "Every observation of the second sample is NaN.");
        return nullptr;
    }
    // Empirical distribution functions compared at the end of each run of
    // equal values of the pooled sample.
    const double na = static_cast<double>(a.size()), nb = static_cast<double>(b.size());
    std::size_t i = 0, j = 0;
    double dplus = 0, dminus = 0;
    bool ties = false;
    while (i < a.size() || j < b.size()) {
        const double v = j >= b.size() || (i < a.size() && a[i] <= b[j]) ? a[i] : b[j];
        std::size_t run = 0;
        while (i < a.size() && a[i] == v) ++i, ++run;
        while (j < b.size() && b[j] == v) ++j, ++run;
        ties = ties || run > 1;
        const double diff = static_cast<double>(i) / na - static_cast<double>(j) / nb;
        dplus = std::max(dplus, diff);
        dminus = std::max(dminus, -diff);
    }
    const double d = std::max(dplus, dminus);
    const double m = na * nb / (na + nb);
    const int64_t ia = static_cast<int64_t>(a.size()), ib = static_cast<int64_t>(b.size());
    // One-sided: D+ and D- share one null distribution, so the probability
    // of the larger of the two.
    double p2sided, p1sided;
    if (!ties && na * nb < 1e4) {
        p2sided = std::clamp(1 - smirnov_below(d, ia, ib, true), 0.0, 1.0);
        p1sided = std::clamp(1 - smirnov_below(d, ia, ib, false), 0.0, 1.0);
    } else {
        p2sided = kolmogorov_upper(std::sqrt(m) * d);
        p1sided = std::min(1.0, std::exp(-2 * m * d * d));
    }
    T *out = user ? user : static_cast<T *>(hand_out(3 * sizeof(T)));
    out[0] = static_cast<T>(std::sqrt(m) * d);
    out[1] = static_cast<T>(p2sided);
    out[2] = static_cast<T>(p1sided);
    if (diffs) {
        diffs[0] = static_cast<T>(d);
        diffs[1] = static_cast<T>(dplus);
        diffs[2] = static_cast<T>(dminus);
    }
    if (miss_x) *miss_x = mx;
    if (miss_y) *miss_y = my;
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_TS_ENTRY(float, imsls_f_kolmogorov_two, (int64_t n_x, float *x, int64_t n_y, float *y, ...), y,
                numlib::kolmogorov_two<float>("imsls_f_kolmogorov_two", n_x, x, n_y, y, ap))
NUMLIB_TS_ENTRY(double, imsls_d_kolmogorov_two, (int64_t n_x, double *x, int64_t n_y, double *y, ...), y,
                numlib::kolmogorov_two<double>("imsls_d_kolmogorov_two", n_x, x, n_y, y, ap))
