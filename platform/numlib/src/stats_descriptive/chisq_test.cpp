// Chi-squared goodness of fit against a user distribution function. Cells
// are cut by k - 1 cutpoints within the range [a, b]; expected counts are
// N (F(c_i) - F(c_(i-1))) / (F(b) - F(a)). Equiprobable cutpoints invert F:
// a bracket grown outward from the data, then Brent's zero finder (1973).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"

namespace numlib {

namespace {

// Computes the p-value of a chi-squared test that a sample follows a distribution function
// supplied by the caller. The options are decoded first, then the arguments are checked, the
// cutpoints are read or solved for, the observations are counted into cells and the statistic is
// formed. Both ways of getting cutpoints fill the same two arrays, c and Fc, which counting and
// expected counts then share. Calls to the caller's function go through one lambda, which rejects
// values outside [0, 1]. Outputs are written at the end, after the last check.
constexpr Half kHalf = Half::Stat;

using stat::address;

// The letters give the arguments of an option: "a" is fetched below as an address and "i" as an
// integer, so the range takes two addresses and the parameter count one integer.
const OptionRule kOptions[] = {
    {NUMLIB_STAT_CUTPOINTS_USER, "a"}, {NUMLIB_STAT_RANGE, "aa"},     {NUMLIB_STAT_EQUAL_CUTPOINTS, ""},
    {NUMLIB_STAT_FREQUENCIES, "a"},    {NUMLIB_STAT_N_PARAMETERS, "i"}, {NUMLIB_STAT_CELL_COUNTS, "a"},
    {NUMLIB_STAT_CELL_EXPECTED, "a"},  {NUMLIB_STAT_CELL_CHI_SQ, "a"}, {NUMLIB_STAT_CHI_SQ_DF, "a"},
    {NUMLIB_STAT_CHI_SQUARED, "a"},
};

// Brent's zero of f on [a, b] with f(a) f(b) <= 0.
template <class F>
double brent_zero(F &&f, double a, double b, double fa, double fb) {
    const double eps = std::numeric_limits<double>::epsilon();
    // b is the best estimate so far, a the one before it and c the far end of the bracket; d is
    // the current step and e the one before.
    double c = a, fc = fa, d = b - a, e = d;
    for (int it = 0; it < 200; ++it) {
        // b and c must straddle the zero. When the last step left both on one side, the previous
        // point a is on the other and becomes c.
        if ((fb > 0) == (fc > 0)) {
            c = a;
            fc = fa;
            d = e = b - a;
        }
        if (std::fabs(fc) < std::fabs(fb)) {
            a = b;
            b = c;
            c = a;
            fa = fb;
            fb = fc;
            fc = fa;
        }
        // m is half the signed distance to c. The tiny constant keeps the tolerance positive when
        // b is 0.
        const double tol = 2 * eps * std::fabs(b) + 1e-300, m = 0.5 * (c - b);
        if (std::fabs(m) <= tol || fb == 0) return b;
        // Interpolation is tried only while steps are still large and the residual has shrunk;
        // otherwise the bracket is halved.
        if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
            double p, q, s = fb / fa;
            // With two distinct points this is a secant step. For f(v) = v - 3 on [0, 4], m = -2
            // and s = -1/3 give p = q = 4/3, so after the sign change d = -1 and b moves from 4 to
            // the zero at 3.
            if (a == c) {
                p = 2 * m * s;
                q = 1 - s;
            } else {
                const double qq = fa / fc, r = fb / fc;
                p = s * (2 * m * qq * (qq - r) - (b - a) * (r - 1));
                q = (qq - 1) * (r - 1) * (s - 1);
            }
            if (p > 0)
                q = -q;
            else
                p = -p;
            // The interpolated step is taken only if it stays within about three quarters of the
            // way to c and is below half the step e; otherwise a bisection replaces it.
            if (2 * p < std::min(3 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
                e = d;
                d = p / q;
            } else {
                d = m;
                e = m;
            }
        } else {
            d = m;
            e = m;
        }
        a = b;
        fa = fb;
        // Moves by at least tol, so that a minute step cannot stall the iteration.
        b += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
        fb = f(b);
    }
    return b;
}

template <class T>
T chi_squared_test(const char *entry, T (*cdf)(T), int64_t n, int64_t k, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 4, std::nullopt, ap, kOptions);
    T *cuts = nullptr, *counts_out = nullptr, *expected_out = nullptr, *contrib_out = nullptr, *df_out = nullptr,
      *chi_out = nullptr;
    const T *freqs = nullptr, *lo_at = nullptr, *hi_at = nullptr;
    bool equal = false;
    int64_t params = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_CUTPOINTS_USER: cuts = static_cast<T *>(address(o, 0, "cutpoints")); break;
        case NUMLIB_STAT_RANGE:
            lo_at = static_cast<const T *>(address(o, 0, "range"));
            hi_at = static_cast<const T *>(address(o, 1, "range"));
            break;
        case NUMLIB_STAT_EQUAL_CUTPOINTS: equal = true; break;
        case NUMLIB_STAT_FREQUENCIES: freqs = static_cast<const T *>(address(o, 0, "frequencies")); break;
        case NUMLIB_STAT_N_PARAMETERS: params = o.v[0].i; break;
        case NUMLIB_STAT_CELL_COUNTS: counts_out = static_cast<T *>(address(o, 0, "counts")); break;
        case NUMLIB_STAT_CELL_EXPECTED: expected_out = static_cast<T *>(address(o, 0, "expected counts")); break;
        case NUMLIB_STAT_CELL_CHI_SQ: contrib_out = static_cast<T *>(address(o, 0, "contributions")); break;
        case NUMLIB_STAT_CHI_SQ_DF: df_out = static_cast<T *>(address(o, 0, "degrees of freedom")); break;
        case NUMLIB_STAT_CHI_SQUARED: chi_out = static_cast<T *>(address(o, 0, "chi-squared")); break;
        }
    }
    if (!cdf) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The distribution function is a null pointer.");
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (k < 2)
        terminal(kHalf, NUMLIB_STAT_NEED_N_CATEGORIES_GE_TWO, "The number of cells is %lld; it must be at least 2.",
                 static_cast<long long>(k));
    if (k > INT32_MAX) terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of cells is too large.");
    if (params < 0)
        terminal(kHalf, NUMLIB_STAT_NEED_N_PARAMETERS_GE_ZERO,
                 "The number of estimated parameters is %lld; it must not be negative.", static_cast<long long>(params));
    // With 10 cells and 2 estimated parameters this is 7.
    const int64_t df = k - 1 - params;
    if (df <= 0)
        terminal(kHalf, NUMLIB_STAT_DF_LE_0, "The degrees of freedom k - 1 - parameters are %lld; they must be positive.",
                 static_cast<long long>(df));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The observations are a null pointer.");
    if (!cuts && !equal)
        terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "Give the cutpoints or ask for equiprobable ones.");
    // A NaN frequency passes here; its observation is left out of the counts later.
    for (int64_t i = 0; freqs && i < n; ++i)
        if (freqs[i] < 0)
            terminal(kHalf, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %lld is %g; frequencies must not be negative.",
                     static_cast<long long>(i), static_cast<double>(freqs[i]));
    const bool range = lo_at != nullptr;
    const double a = range ? static_cast<double>(*lo_at) : -INFINITY, b = range ? static_cast<double>(*hi_at) : INFINITY;
    if (range && !(a < b))
        terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_3, "The range [%g, %g] is empty.", a, b);
    auto F = [&](double v) {
        const double p = static_cast<double>(call_user([&] { return cdf(static_cast<T>(v)); }));
        // Written as a negation so that NaN is rejected too.
        if (!(p >= 0 && p <= 1))
            terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_1, "The distribution function at %g is %g, outside [0, 1].", v, p);
        return p;
    };
    // Without a range the function is not called at infinity; 0 and 1 are its limits there.
    const double Fa = range ? F(a) : 0, Fb = range ? F(b) : 1;
    if (!(Fb > Fa))
        terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_3, "The distribution function gives the range probability %g.",
                 Fb - Fa);
    const std::size_t K = static_cast<std::size_t>(k);
    std::vector<double> c(K - 1), Fc(K - 1);
    if (equal) {
        double lo = INFINITY, hi = -INFINITY;
        for (int64_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(x[i]);
            if (std::isnan(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (range) {
            lo = std::max(lo, a);
            hi = std::min(hi, b);
        }
        // Reached when no value is usable or the data miss the range: data in [10, 12] with range
        // [0, 5] give lo = 10, hi = 5, and the search starts at 2.5.
        if (!(lo <= hi)) lo = hi = range ? 0.5 * (a + b) : 0;
        double prev = range ? a : -INFINITY;
        for (std::size_t i = 1; i < K; ++i) {
            // Without a range and with k = 4 the targets are 0.25, 0.5 and 0.75.
            const double t = Fa + static_cast<double>(i) * (Fb - Fa) / static_cast<double>(k);
            // A bracket [l, h] with F(l) <= t <= F(h), grown outward.
            double l = std::max(lo, prev), h = std::max(hi, l), step = std::max(1.0, h - l);
            double Fl = F(l), Fh = F(h);
            // Walks left with doubling steps; the old lower end, already above t, becomes the
            // upper end.
            for (int tries = 0; Fl > t; ++tries) {
                if (tries == 100)
                    terminal(kHalf, NUMLIB_STAT_NO_BOUND_AFTER_100_TRYS,
                             "No point with the distribution function below %g was found.", t);
                h = l;
                Fh = Fl;
                l = range ? std::max(a, l - step) : l - step;
                step *= 2;
                Fl = F(l);
            }
            for (int tries = 0; Fh < t; ++tries) {
                if (tries == 100)
                    terminal(kHalf, NUMLIB_STAT_NO_BOUND_AFTER_100_TRYS,
                             "No point with the distribution function above %g was found.", t);
                l = h;
                Fl = Fh;
                h = range ? std::min(b, h + step) : h + step;
                step *= 2;
                Fh = F(h);
            }
            // Both loops end with F(l) <= t <= F(h), the sign change brent_zero needs. An exact
            // hit skips the solver.
            const double r = Fl == t ? l : Fh == t ? h : brent_zero([&](double v) { return F(v) - t; }, l, h, Fl - t, Fh - t);
            // A flat stretch of F at t: the inverse is not unique.
            const double delta = 1e-6 * (1 + std::fabs(r));
            if (F(r - delta) == t && F(r + delta) == t)
                raise(kHalf, NUMLIB_WARNING, NUMLIB_STAT_NO_UNIQUE_INVERSE_EXISTS,
                      "The distribution function equals %g on a stretch around %g; that point is taken.", t, r);
            c[i - 1] = r;
            // F at the point found, not t, so the expected counts match the cutpoints even if F
            // jumps over t.
            Fc[i - 1] = F(r);
            prev = r;
        }
    } else {
        for (std::size_t i = 0; i + 1 < K; ++i) {
            c[i] = static_cast<double>(cuts[i]);
            if (i > 0 && !(c[i] > c[i - 1]))
                terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_2, "The cutpoints must increase; cutpoint %zu is %g after %g.",
                         i, c[i], c[i - 1]);
            Fc[i] = F(c[i]);
            if (i > 0 && Fc[i] < Fc[i - 1])
                terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_2, "The distribution function decreases from %g to %g.",
                         c[i - 1], c[i]);
        }
        // Compared through F, so neither end cell can get a negative expected count.
        if (range && (Fc.front() < Fa || Fc.back() > Fb))
            terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_4, "The cutpoints do not lie within the range [%g, %g].", a, b);
    }
    // Observed counts: values outside the range fall in the end cells.
    std::vector<double> obs(K, 0.0);
    double N = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]), f = freqs ? static_cast<double>(freqs[i]) : 1.0;
        if (std::isnan(v) || std::isnan(f)) continue;
        // A cell holds its upper cutpoint: with cutpoints 1 and 2, the value 1 falls in cell 0,
        // 1.5 and 2 in cell 1, and 5 in cell 2.
        obs[static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), v) - c.begin())] += f;
        N += f;
    }
    std::vector<double> expct(K), contrib(K);
    double chi = 0;
    bool below5 = false, below1 = false;
    for (std::size_t i = 0; i < K; ++i) {
        // The end cells reach to the range limits, so the expected counts add up to N.
        const double lo = i == 0 ? Fa : Fc[i - 1], hi = i + 1 == K ? Fb : Fc[i];
        if (hi < lo) terminal(kHalf, NUMLIB_STAT_INCORRECT_CDF_5, "The distribution function decreases in cell %zu.", i);
        expct[i] = N * (hi - lo) / (Fb - Fa);
        // An expected count of 5 with 8 observed adds 9 / 5 = 1.8. With nothing expected, an empty
        // cell adds 0 and an occupied one makes the statistic infinite.
        contrib[i] = expct[i] > 0 ? (obs[i] - expct[i]) * (obs[i] - expct[i]) / expct[i] : (obs[i] > 0 ? INFINITY : 0);
        chi += contrib[i];
        below5 = below5 || expct[i] < 5;
        below1 = below1 || expct[i] < 1;
    }
    if (below1)
        raise(kHalf, NUMLIB_WARNING, NUMLIB_STAT_EXPECTED_VAL_LESS_THAN_1,
              "An expected count is below 1; the chi-squared approximation may be poor.");
    else if (below5)
        raise(kHalf, NUMLIB_WARNING, NUMLIB_STAT_EXPECTED_VAL_LESS_THAN_5,
              "An expected count is below 5; the chi-squared approximation may be poor.");
    // The complement computes the upper tail directly, which keeps small p-values accurate. An
    // infinite statistic is answered here because the library rejects it.
    const double p = std::isfinite(chi)
                         ? boost::math::cdf(boost::math::complement(boost::math::chi_squared(static_cast<double>(df)), chi))
                         : 0.0;
    // With both options given, the cutpoint array is an output and is not read.
    if (equal && cuts)
        for (std::size_t i = 0; i + 1 < K; ++i) cuts[i] = static_cast<T>(c[i]);
    for (std::size_t i = 0; i < K; ++i) {
        if (counts_out) counts_out[i] = static_cast<T>(obs[i]);
        if (expected_out) expected_out[i] = static_cast<T>(expct[i]);
        if (contrib_out) contrib_out[i] = static_cast<T>(contrib[i]);
    }
    if (df_out) *df_out = static_cast<T>(df);
    if (chi_out) *chi_out = static_cast<T>(chi);
    return static_cast<T>(p);
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_chi_squared_test,
                          (float (*cdf)(float), int64_t n, int64_t k, float *x, ...), x,
                          numlib::chi_squared_test<float>("imsls_f_chi_squared_test", cdf, n, k, x, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_chi_squared_test,
                          (double (*cdf)(double), int64_t n, int64_t k, double *x, ...), x,
                          numlib::chi_squared_test<double>("imsls_d_chi_squared_test", cdf, n, k, x, ap))
