// Analysis of variance: the one-way layout with its 15-value table, group
// summaries and simultaneous intervals for all pairs of group means, and the
// studentized range distribution the Tukey-Kramer intervals need.
//
// Sums are taken on data shifted by the first valid value, in two passes
// with Neumaier-compensated sums and the corrected two-pass form, so the
// sums of squares keep their digits when the data share a large offset.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/math/tools/toms748_solve.hpp>

#include <numlib/anova.h>

#include "adaptive_gk.hpp"
#include "anova.hpp"
#include "compensated_sum.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

using Sum = CompensatedSum;

// Φ(b) − Φ(a) for a <= b, from the tail that keeps the digits.
double normal_mass(double a, double b) {
    const double r = 1 / std::sqrt(2.0);
    if (a >= 0) return 0.5 * (std::erfc(a * r) - std::erfc(b * r));
    if (b <= 0) return 0.5 * (std::erfc(-b * r) - std::erfc(-a * r));
    return 1 - 0.5 * (std::erfc(-a * r) + std::erfc(b * r));
}

// The integral of f over [a, b] to an absolute error tol by adaptive
// 21-point Gauss-Kronrod, at most `pieces` pieces. Unscaled, a narrow
// piece's error estimate was rounding noise far above tol: with many degrees
// of freedom every call took all its pieces.
template <class F>
double integrate_to(F f, double a, double b, double tol, int pieces) {
    return adaptive_gauss_kronrod<21>(f, a, b, [tol](double, double e) { return !(e > tol); }, pieces);
}

// The absolute error the integrals aim at: the k-th power of a rounded
// normal mass carries a relative error near k times the rounding unit.
double range_tolerance(double k) { return 1e-14 * std::max(k, 100.0); }

// P(Q <= q) for infinitely many degrees of freedom:
// k ∫ φ(z) (Φ(z + q) − Φ(z))^(k−1) dz; erf(q / 2) for two means.
double range_cdf_inf(double q, double k) {
    if (!(q > 0)) return 0;
    if (k == 2) return std::erf(0.5 * q);
    auto f = [&](double z) {
        const double m = normal_mass(z, z + q);
        if (m <= 0) return 0.0;
        return k * std::exp(-0.5 * z * z + (k - 1) * std::log(m)) * 0.3989422804014327;
    };
    // φ(z) < 1e-18 outside [-9, 9]; for small k the integrand peaks near -q/2.
    const double mid = std::clamp(-0.5 * q, -8.5, 8.5), tol = range_tolerance(k);
    const double v = integrate_to(f, -9.0, mid, tol, 200) + integrate_to(f, mid, 9.0, tol, 200);
    return std::min(1.0, v);
}

// The same for df = 2a > 1e4 in the variable u = (χ²_df − df)/√(2 df),
// near a standard normal: s = √(1 + d), d = u √(2/df). In s the density's
// width is 1/√(2 df), and rounding the rule's nodes to doubles near s = 1
// shifted the integral by some 1e-16 √(2 df) (4e-10 at df 1e14); u keeps
// the nodes exact and the cost independent of df. u's density is
// x^(a−1) e^(−x) √a / Γ(a) at x = a(1 + d), as exp(a (ln(1 + d) − d)) /
// ((1 + d) √(2π)) with Stirling's series for Γ(a); Wilson and Hilferty's
// cube root 9.5 standard deviations out bounds u (Boost's gamma inverse
// gives up for a near 1e12).
double range_cdf_large_df(double q, double k, double a, double tol) {
    const double df = 2 * a, r = std::sqrt(2 / df), c = 2 / (9 * df), z = 9.5 * std::sqrt(c);
    const double lo = (std::pow(1 - c - z, 3.0) - 1) / r, hi = (std::pow(1 - c + z, 3.0) - 1) / r;
    const double stirling = 1 / (12 * a) - 1 / (360 * a * a * a);
    auto f = [&](double u) {
        const double d = u * r;
        const double density = std::exp(a * boost::math::log1pmx(d) - stirling) / ((1 + d) * std::sqrt(2 * kPi));
        return density * range_cdf_inf(q * std::sqrt(1 + d), k);
    };
    const double v = integrate_to(f, lo, 0.0, tol, 200) + integrate_to(f, 0.0, hi, tol, 200);
    return std::clamp(v, 0.0, 1.0);
}

}  // namespace

// Copenhaver and Holland (1988): the infinite-df probability at q·s
// integrated against the density of s = χ_df / √df, taken from the gamma
// density so that it keeps its digits for large df. Past 1e14 the
// difference from infinitely many degrees of freedom, O(1/df), is below
// the rounding.
double studentized_range_cdf(double q, double k, double df) {
    if (std::isnan(q) || !(k >= 2) || !(df >= 1)) return kNaN;
    if (q <= 0) return 0;
    if (std::isinf(q)) return 1;
    if (df > 1e14) return range_cdf_inf(q, k);
    const double a = 0.5 * df, tol = 10 * range_tolerance(k);
    if (df > 1e4) return range_cdf_large_df(q, k, a, tol);
    const double lo = std::sqrt(2 * boost::math::gamma_p_inv(a, 1e-17) / df);
    const double hi = std::sqrt(2 * boost::math::gamma_q_inv(a, 1e-17) / df);
    auto f = [&](double s) {
        if (s <= 0) return 0.0;
        return boost::math::gamma_p_derivative(a, a * s * s) * df * s * range_cdf_inf(q * s, k);
    };
    const double mode = std::max(lo, std::sqrt((df - 1) / df));
    const double v = integrate_to(f, lo, mode, tol, 200) + integrate_to(f, mode, hi, tol, 200);
    return std::clamp(v, 0.0, 1.0);
}

// The inverse by bracketing and Alefeld-Potra-Shi steps to near full
// precision, from Lund and Lund's starting value's scale (q ≈ 3 to 6).
double studentized_range_quantile(double p, double k, double df) {
    if (!(p > 0 && p < 1) || !(k >= 2) || !(df >= 1)) return kNaN;
    auto g = [&](double q) { return studentized_range_cdf(q, k, df) - p; };
    double a = 0, b = 4;
    double gb = g(b);
    while (gb < 0 && b < 1e6) {
        a = b;
        b *= 2;
        gb = g(b);
    }
    if (gb < 0) return kInf;
    std::uintmax_t iters = 200;
    const auto r = boost::math::tools::toms748_solve(g, a, b, g(a), gb, boost::math::tools::eps_tolerance<double>(42),
                                                     iters);
    return 0.5 * (r.first + r.second);
}

namespace {

const OptionRule kOnewayOptions[] = {
    {NUMLIB_ANOVA_CONF, "a"},         {NUMLIB_ANOVA_TABLE, "a"},       {NUMLIB_ANOVA_TUKEY, "a"},
    {NUMLIB_ANOVA_BONFERRONI, "a"},   {NUMLIB_ANOVA_SCHEFFE, "a"},     {NUMLIB_ANOVA_LSD, "a"},
    {NUMLIB_ANOVA_SIDAK, "a"},        {NUMLIB_ANOVA_GROUP_COUNTS, "a"}, {NUMLIB_ANOVA_GROUP_MEANS, "a"},
    {NUMLIB_ANOVA_GROUP_STD_DEVS, "a"},
};

// The half-width factor of an interval for one pair by method 0 to 4, at
// confidence `conf` (a fraction) with `groups` means, `pairs` pairs and df.
double critical_value(int method, double conf, double groups, double pairs, double df) {
    using boost::math::quantile;
    const double alpha = 1 - conf;
    switch (method) {
    case 0: return studentized_range_quantile(conf, groups, df) / std::sqrt(2.0);
    case 1: return quantile(boost::math::students_t(df), 1 - alpha / (2 * pairs));
    case 2: return std::sqrt((groups - 1) * quantile(boost::math::fisher_f(groups - 1, df), conf));
    case 3: return quantile(boost::math::students_t(df), 1 - alpha / 2);
    default: {
        // Šidák: per-comparison level 1 − (1 − α)^(1/pairs).
        const double a1 = -std::expm1(std::log1p(-alpha) / pairs);
        return quantile(boost::math::students_t(df), 1 - a1 / 2);
    }
    }
}

template <class T>
T anova_oneway(const char *entry, int64_t g64, const int64_t *ni, const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kOnewayOptions);
    if (g64 < 2)
        terminal(h, NUMLIB_STAT_BAD_N_GROUPS, "The number of groups is %lld; it must be at least 2.",
                 static_cast<long long>(g64));
    if (g64 > INT32_MAX) terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of groups is too large.");
    if (!ni || !y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The counts or the responses are a null pointer.");
    T *table = nullptr, *cmp = nullptr, *means = nullptr, *sds = nullptr;
    int64_t *counts = nullptr;
    double conf = 95;
    int method = -1, methods = 0;
    for (const Option &o : opts) {
        if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                                static_cast<long long>(o.code));
        void *a = o.v[0].a;
        auto set_method = [&](int m) {
            ++methods;
            method = m;
            cmp = static_cast<T *>(a);
        };
        switch (o.code) {
        case NUMLIB_ANOVA_CONF: conf = static_cast<double>(*static_cast<const T *>(a)); break;
        case NUMLIB_ANOVA_TABLE: table = static_cast<T *>(a); break;
        case NUMLIB_ANOVA_TUKEY: set_method(0); break;
        case NUMLIB_ANOVA_BONFERRONI: set_method(1); break;
        case NUMLIB_ANOVA_SCHEFFE: set_method(2); break;
        case NUMLIB_ANOVA_LSD: set_method(3); break;
        case NUMLIB_ANOVA_SIDAK: set_method(4); break;
        case NUMLIB_ANOVA_GROUP_COUNTS: counts = static_cast<int64_t *>(a); break;
        case NUMLIB_ANOVA_GROUP_MEANS: means = static_cast<T *>(a); break;
        case NUMLIB_ANOVA_GROUP_STD_DEVS: sds = static_cast<T *>(a); break;
        }
    }
    if (methods > 1)
        terminal(h, NUMLIB_STAT_MORE_THAN_ONE_METHODS, "At most one comparison method may be asked for; %d were.",
                 methods);
    if (!(conf > 0 && conf < 100))
        terminal(h, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, "The confidence level is %g; it must lie in (0, 100).", conf);
    const int G = static_cast<int>(g64);
    int64_t total = 0;
    for (int g = 0; g < G; ++g) {
        if (ni[g] < 0)
            terminal(h, NUMLIB_STAT_BAD_NI_VALUE, "Group %d has %lld responses; counts must not be negative.", g + 1,
                     static_cast<long long>(ni[g]));
        if (__builtin_add_overflow(total, ni[g], &total) || total > INT32_MAX)
            terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of responses is too large.");
    }
    // Pass 1: shift, group sums of the shifted data; NaN left out.
    double shift = kNaN;
    for (int64_t i = 0; i < total && std::isnan(shift); ++i)
        if (!std::isnan(static_cast<double>(y[i]))) shift = static_cast<double>(y[i]);
    std::vector<double> n(static_cast<std::size_t>(G)), m(static_cast<std::size_t>(G)), ssw(static_cast<std::size_t>(G));
    bool missing = false;
    int64_t off = 0;
    Sum all;
    double N = 0;
    for (int g = 0; g < G; ++g) {
        Sum s;
        double c = 0;
        for (int64_t i = off; i < off + ni[g]; ++i) {
            const double v = static_cast<double>(y[i]);
            if (std::isnan(v)) {
                missing = true;
                continue;
            }
            s.add(v - shift);
            all.add(v - shift);
            ++c;
        }
        n[static_cast<std::size_t>(g)] = c;
        m[static_cast<std::size_t>(g)] = c > 0 ? s.value() / c : kNaN;
        N += c;
        off += ni[g];
    }
    // Pass 2: deviations from the first means, corrected by their sum.
    const double gm0 = N > 0 ? all.value() / N : kNaN;
    Sum grand_corr;
    off = 0;
    Sum within;
    int G_used = 0;
    for (int g = 0; g < G; ++g) {
        const std::size_t k = static_cast<std::size_t>(g);
        Sum d1, d2;
        for (int64_t i = off; i < off + ni[g]; ++i) {
            const double v = static_cast<double>(y[i]);
            if (std::isnan(v)) continue;
            const double d = (v - shift) - m[k];
            d1.add(d);
            d2.add(d * d);
            grand_corr.add((v - shift) - gm0);
        }
        off += ni[g];
        if (n[k] > 0) {
            ++G_used;
            const double corr = d1.value() / n[k];
            ssw[k] = std::max(0.0, d2.value() - d1.value() * corr);
            m[k] += corr;
            within.add(ssw[k]);
        } else {
            ssw[k] = kNaN;
        }
    }
    const double gm = gm0 + (N > 0 ? grand_corr.value() / N : 0);
    Sum between;
    for (int g = 0; g < G; ++g) {
        const std::size_t k = static_cast<std::size_t>(g);
        if (n[k] > 0) between.add(n[k] * (m[k] - gm) * (m[k] - gm));
    }
    if (missing)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_AT_LEAST_ONE_NAN, "Missing responses (NaN) were left out of the analysis.");
    const double dfb = G_used - 1, dfw = N - G_used;
    if (G_used < 2 || dfw < 1)
        terminal(h, NUMLIB_STAT_NO_DEG_FREEDOM,
                 "The data give %g groups with responses and %g degrees of freedom for error; at least 2 and 1 are "
                 "needed.",
                 static_cast<double>(G_used), dfw);
    const double ssb = between.value(), ssw_all = within.value(), sst = ssb + ssw_all;
    const double msb = ssb / dfb, msw = ssw_all / dfw;
    const double F = msb / msw;
    double p = kNaN;
    if (F == kInf)
        p = 0;
    else if (F >= 0)
        p = boost::math::cdf(boost::math::complement(boost::math::fisher_f(dfb, dfw), F));
    if (table) {
        const double t[15] = {dfb,
                              dfw,
                              N - 1,
                              ssb,
                              ssw_all,
                              sst,
                              msb,
                              msw,
                              F,
                              p,
                              sst > 0 ? 100 * ssb / sst : kNaN,
                              sst > 0 ? 100 * (1 - msw / (sst / (N - 1))) : kNaN,
                              std::sqrt(msw),
                              gm + shift,
                              gm + shift != 0 ? 100 * std::sqrt(msw) / (gm + shift) : kNaN};
        for (int k = 0; k < 15; ++k) table[k] = static_cast<T>(t[k]);
    }
    for (int g = 0; g < G; ++g) {
        const std::size_t k = static_cast<std::size_t>(g);
        if (counts) counts[k] = static_cast<int64_t>(n[k]);
        if (means) means[k] = static_cast<T>(m[k] + shift);
        if (sds) sds[k] = static_cast<T>(n[k] > 1 ? std::sqrt(ssw[k] / (n[k] - 1)) : kNaN);
    }
    if (cmp) {
        const double cv = critical_value(method, conf / 100, G_used, G_used * (G_used - 1.0) / 2, dfw);
        std::size_t r = 0;
        for (int i = 0; i < G; ++i)
            for (int j = i + 1; j < G; ++j, ++r) {
                const std::size_t a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(j);
                const double diff = m[a] - m[b];
                const double hw = cv * std::sqrt(msw * (1 / n[a] + 1 / n[b]));
                const bool ok = n[a] > 0 && n[b] > 0;
                const double row[5] = {i + 1.0, j + 1.0, ok ? diff : kNaN, ok ? diff - hw : kNaN, ok ? diff + hw : kNaN};
                for (int c = 0; c < 5; ++c) cmp[5 * r + static_cast<std::size_t>(c)] = static_cast<T>(row[c]);
            }
    }
    return static_cast<T>(p);
}

const OptionRule kMcompOptions[] = {{NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_MCOMP_ALPHA, "d"}};

template <class T>
int64_t *multiple_comparisons(const char *entry, int64_t g64, const T *means, int64_t df64, double se, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kMcompOptions);
    int64_t *user = nullptr;
    double alpha = 0.01;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_STAT_RETURN_USER) {
            if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the result is null.");
            user = static_cast<int64_t *>(o.v[0].a);
        } else {
            alpha = o.v[0].d;
        }
    }
    if (g64 < 2)
        terminal(h, NUMLIB_STAT_NUM_GROUPS_GT_1, "The number of groups is %lld; it must be at least 2.",
                 static_cast<long long>(g64));
    if (g64 > 100000) terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of groups is above 100000.");
    if (df64 < 1)
        terminal(h, NUMLIB_STAT_DF_GT_0, "The degrees of freedom are %lld; they must be at least 1.",
                 static_cast<long long>(df64));
    if (!(se > 0)) terminal(h, NUMLIB_STAT_STD_ERR_NONNEGATIVE, "The standard error is %g; it must be positive.", se);
    if (!(alpha >= 0.01 && alpha <= 0.1))
        terminal(h, NUMLIB_STAT_ALPHA_OUT_OF_RANGE, "The significance level is %g; it must lie in [0.01, 0.1].", alpha);
    if (!means) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The means are a null pointer.");
    const std::size_t g = static_cast<std::size_t>(g64);
    std::vector<double> m(g);
    for (std::size_t i = 0; i < g; ++i) {
        m[i] = static_cast<double>(means[i]);
        if (std::isnan(m[i])) terminal(h, NUMLIB_STAT_NAN_NOT_ALLOWED, "Mean %zu is NaN.", i);
    }
    std::sort(m.begin(), m.end());
    // Ranges of p sorted means from the widest down: one inside a range not
    // found different is not different; otherwise its span is tested
    // against q(1 − α; p, df)·se.
    // A critical value is found only for a span it decides: q grows with
    // p, so a span below the one for two means or at least the one for all
    // g means is decided without the others (each takes a root search).
    std::vector<double> crit(g + 1, -1.0);
    auto critical = [&](std::size_t p) {
        if (crit[p] < 0)
            crit[p] = studentized_range_quantile(1 - alpha, static_cast<double>(p), static_cast<double>(df64)) * se;
        return crit[p];
    };
    // Level p holds the ranges of p means (sorted means i to i + p - 1); a
    // level needs only the one above it, and each mean's widest range found
    // not different is the first one met from the top.
    std::vector<char> above(g + 1, 0), level(g + 1, 0);
    std::vector<std::size_t> widest(g, 0);
    for (std::size_t p = g; p >= 2; --p) {
        for (std::size_t i = 0; i + p <= g; ++i) {
            const std::size_t j = i + p - 1;
            const bool inside = p < g && ((i > 0 && above[i - 1]) || (j + 1 < g && above[i]));
            const double span = m[j] - m[i];
            level[i] = inside || span < critical(2) || (span < critical(g) && span < critical(p));
            if (level[i] && widest[i] == 0) widest[i] = j;
        }
        above.swap(level);
    }
    std::vector<int64_t> res(g - 1, 0);
    std::size_t covered = 0;  // subsets so far reach sorted mean covered − 1
    for (std::size_t i = 0; i + 1 < g; ++i) {
        const std::size_t j = widest[i];
        if (j > i && j + 1 > covered) {
            res[i] = static_cast<int64_t>(j - i + 1);
            covered = j + 1;
        }
    }
    int64_t *out = user ? user : static_cast<int64_t *>(hand_out(res.size() * sizeof(int64_t)));
    std::copy(res.begin(), res.end(), out);
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY(Stat, int64_t *, imsls_f_multiple_comparisons,
                      (int64_t n_groups, float *means, int64_t df, float std_error, ...), std_error,
                      numlib::multiple_comparisons<float>("imsls_f_multiple_comparisons", n_groups, means, df,
                                                          std_error, ap))

NUMLIB_VARIADIC_ENTRY(Stat, int64_t *, imsls_d_multiple_comparisons,
                      (int64_t n_groups, double *means, int64_t df, double std_error, ...), std_error,
                      numlib::multiple_comparisons<double>("imsls_d_multiple_comparisons", n_groups, means,
                                                           df, std_error, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_anova_oneway, (int64_t n_groups, int64_t *n, float *y, ...), y,
                          numlib::anova_oneway<float>("imsls_f_anova_oneway", n_groups, n, y, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_anova_oneway, (int64_t n_groups, int64_t *n, double *y, ...),
                          y, numlib::anova_oneway<double>("imsls_d_anova_oneway", n_groups, n, y, ap))
