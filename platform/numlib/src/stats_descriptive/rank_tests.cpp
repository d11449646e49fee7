// Tests of normality (Shapiro-Wilk after Royston 1995, AS R94; Lilliefors
// with Dallal and Wilkinson's p-value and Stephens' modified statistic) and
// the Wilcoxon rank-sum and signed-rank tests (exact by counting when small
// and untied, else normal with tie-corrected variance and continuity
// correction). Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

constexpr Half kHalf = Half::Stat;
// Marks a statistic that was not computed, such as the exact p-value of tied samples.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using stat::address;

// The erfc form keeps relative accuracy far in the lower tail, where 1 + erf would cancel to zero.
double phi_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
// p must lie strictly between 0 and 1, since the quantile is infinite at both ends.
double phi_inv(double p) { return boost::math::quantile(boost::math::normal(), p); }

// Horner's rule with c[0] as the constant term: poly({-2.273, 0.459}, 2, 10) is -2.273 + 0.459 *
// 10 = 2.317.
double poly(const double *c, int n, double x) {
    double r = 0;
    for (int i = n - 1; i >= 0; --i) r = r * x + c[i];
    return r;
}

// NaN is looked for during the copy, before the sort, because a NaN breaks the strict ordering
// that std::sort requires.
template <class T>
std::vector<double> sorted_values(const T *x, int64_t n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        v[static_cast<std::size_t>(i)] = static_cast<double>(x[i]);
        if (std::isnan(v[static_cast<std::size_t>(i)]))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED, "Observation %lld is NaN.", static_cast<long long>(i));
    }
    std::sort(v.begin(), v.end());
    return v;
}

// ---- Shapiro-Wilk (AS R94) ----

// W and its upper-tail p-value for sorted x, 3 <= n <= 2000.
std::pair<double, double> shapiro_wilk(const std::vector<double> &x) {
    static const double g[2] = {-2.273, 0.459};
    // c1 and c2 are polynomials in 1/sqrt(n) with a zero constant term, so the corrections to the
    // two outer weights fade as n grows.
    static const double c1[6] = {0.0, 0.221157, -0.147981, -2.07119, 4.434685, -2.706056};
    static const double c2[6] = {0.0, 0.042981, -0.293762, -1.752461, 5.682633, -3.582633};
    // c3 and c4 give the mean and log standard deviation of the transformed W as polynomials in n,
    // for n of 4 to 11; c5 and c6 do so in log n for larger n.
    static const double c3[4] = {0.544, -0.39978, 0.025054, -6.714e-4};
    static const double c4[4] = {1.3822, -0.77857, 0.062767, -0.0020322};
    static const double c5[4] = {-1.5861, -0.31082, -0.083751, 0.0038915};
    static const double c6[3] = {-0.4803, -0.082676, 0.0030302};
    const std::size_t n = x.size(), half = n / 2;
    const double an = static_cast<double>(n);
    // The weights are antisymmetric, so half of them suffice; the middle observation of an odd n
    // has weight zero.
    std::vector<double> a(half + 1);  // a[1..half]
    if (n == 3) {
        // The weights are then -sqrt(0.5), 0 and sqrt(0.5), whose squares sum to 1.
        a[1] = std::sqrt(0.5);
    } else {
        std::vector<double> m(half + 1);
        double summ2 = 0;
        for (std::size_t i = 1; i <= half; ++i) {
            // Approximate normal scores of the lower half, all negative because the argument stays
            // below 0.5. For n = 10 and i = 1 it is 0.625 / 10.25, about 0.061.
            m[i] = phi_inv((static_cast<double>(i) - 0.375) / (an + 0.25));
            summ2 += m[i] * m[i];
        }
        // The upper half mirrors the lower one, so doubling gives the sum of squares over the
        // whole sample.
        summ2 *= 2;
        const double ssumm2 = std::sqrt(summ2), rsn = 1 / std::sqrt(an);
        const double a1 = poly(c1, 6, rsn) - m[1] / ssumm2;
        std::size_t first;
        double fac;
        // Above n = 5 the two outermost weights come from the polynomials; for 4 or 5 just the
        // outermost does. fac rescales the remaining scores so that the squares of the full set of
        // weights sum to 1.
        if (n > 5) {
            const double a2 = -m[2] / ssumm2 + poly(c2, 6, rsn);
            fac = std::sqrt((summ2 - 2 * m[1] * m[1] - 2 * m[2] * m[2]) / (1 - 2 * a1 * a1 - 2 * a2 * a2));
            a[2] = a2;
            first = 3;
        } else {
            fac = std::sqrt((summ2 - 2 * m[1] * m[1]) / (1 - 2 * a1 * a1));
            first = 2;
        }
        a[1] = a1;
        // The minus sign turns the negative lower scores into the positive weights of the upper
        // half.
        for (std::size_t i = first; i <= half; ++i) a[i] = -m[i] / fac;
    }
    // W from the data scaled by their range, about their mean.
    const double range = x[n - 1] - x[0];
    double mean = 0;
    for (double v : x) mean += v / range;
    mean /= an;
    double ssq = 0, num = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = x[i] / range - mean;
        ssq += d * d;
    }
    // Pairs the i-th largest with the i-th smallest value, which needs x sorted. For n = 5 the
    // pairs are x[4] - x[0] and x[3] - x[1].
    for (std::size_t i = 1; i <= half; ++i) num += a[i] * (x[n - i] - x[i - 1]) / range;
    // Rounding can lift the ratio just above 1, which would make the logarithm and the arcsine
    // below NaN.
    double w = std::min(1.0, num * num / ssq);
    // For n = 3 the p-value has a closed form: it is 0 at W = 0.75, where asin(sqrt(W)) = pi/3,
    // and 1 at W = 1. The max absorbs rounding at the lower end.
    if (n == 3) {
        const double pi6 = 6 / M_PI, stqr = M_PI / 3;
        return {w, std::max(0.0, pi6 * (std::asin(std::sqrt(w)) - stqr))};
    }
    // W = 1 makes w1 minus infinity, which carries through either branch to a p-value of 1.
    const double w1 = std::log(1 - w), xx = std::log(an);
    double m, s, y;
    if (n <= 11) {
        const double gamma = poly(g, 2, an);
        // At or past this bound the logarithm below has no finite real value, so a tiny positive
        // p-value stands for extreme non-normality.
        if (w1 >= gamma) return {w, 1e-99};
        y = -std::log(gamma - w1);
        m = poly(c3, 4, an);
        s = std::exp(poly(c4, 4, an));
    } else {
        m = poly(c5, 4, xx);
        s = std::exp(poly(c6, 3, xx));
        y = w1;
    }
    // A small W makes w1 and hence y large, so departure from normality lies in the upper tail.
    return {w, 1 - phi_cdf((y - m) / s)};
}

// ---- Lilliefors ----

std::pair<double, double> lilliefors(const std::vector<double> &x) {
    const std::size_t n = x.size();
    const double N = static_cast<double>(n);
    double mean = 0;
    for (double v : x) mean += v;
    mean /= N;
    double ss = 0;
    for (double v : x) ss += (v - mean) * (v - mean);
    const double sd = std::sqrt(ss / (N - 1));
    double d = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double p = phi_cdf((x[i] - mean) / sd);
        // The empirical distribution jumps from i/N to (i+1)/N at x[i], so both sides of the step
        // are compared. With N = 5, i = 0 and p = 0.3 the gaps are -0.1 and 0.3, and d becomes
        // 0.3.
        d = std::max({d, static_cast<double>(i + 1) / N - p, p - static_cast<double>(i) / N});
    }
    // Dallal and Wilkinson (1986); above 0.1 Stephens' modified statistic.
    const double kd = n <= 100 ? d : d * std::pow(N / 100, 0.49), nd = n <= 100 ? N : 100;
    // Above 100 observations the formula is evaluated at nd = 100 with d scaled up: for n = 400,
    // kd is d * 4^0.49, about 1.97 d.
    double p = std::exp(-7.01256 * kd * kd * (nd + 2.78019) + 2.99587 * kd * std::sqrt(nd + 2.78019) - 0.122119 +
                        0.974598 / std::sqrt(nd) + 1.67997 / nd);
    if (p > 0.1) {
        // k uses the unscaled d and the true N. With N = 25 and d = 0.15 it is 5.16 * 0.15 =
        // 0.774, which falls in the third range.
        const double k = (std::sqrt(N) - 0.01 + 0.85 / std::sqrt(N)) * d;
        // The quartic pieces take over from the constant without a jump: the first one is about
        // 1.000 at k = 0.302.
        if (k <= 0.302)
            p = 1;
        else if (k <= 0.5)
            p = 2.76773 - 19.828315 * k + 80.709644 * k * k - 138.55152 * k * k * k + 81.218052 * k * k * k * k;
        else if (k <= 0.9)
            p = -4.901232 + 40.662806 * k - 97.490286 * k * k + 94.029866 * k * k * k - 32.355711 * k * k * k * k;
        else if (k <= 1.31)
            p = 6.198765 - 19.558097 * k + 23.186922 * k * k - 12.234627 * k * k * k + 2.423045 * k * k * k * k;
        else
            p = 0;
    }
    return {d, p};
}

const OptionRule kNormalityOptions[] = {
    {NUMLIB_STAT_LILLIEFORS, "a"},
    {NUMLIB_STAT_SHAPIRO_WILK_W, "a"},
};

// Runs Shapiro-Wilk unless the Lilliefors option is given. Returns the p-value and stores the
// statistic at the option's address, if there is one.
template <class T>
T normality_test(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kNormalityOptions);
    T *out = nullptr;
    bool lillie = false;
    // Each option sets both the test and the destination, so with several options the last in the
    // list decides both.
    for (const Option &o : opts) {
        lillie = o.code == NUMLIB_STAT_LILLIEFORS;
        out = static_cast<T *>(address(o, 0, lillie ? "largest difference" : "W"));
    }
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The observations are a null pointer.");
    if (lillie && n < 5)
        terminal(kHalf, NUMLIB_STAT_NEED_AT_LEAST_5, "The Lilliefors test needs at least 5 observations; there are %lld.",
                 static_cast<long long>(n));
    if (!lillie && n < 3)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_THREE,
                 "The Shapiro-Wilk test needs at least 3 observations; there are %lld.", static_cast<long long>(n));
    if (!lillie && n > 2000)
        terminal(kHalf, NUMLIB_STAT_ARG_OUT_OF_RANGE,
                 "The Shapiro-Wilk test takes at most 2000 observations; there are %lld.", static_cast<long long>(n));
    const std::vector<double> v = sorted_values(x, n);
    // On sorted data equal ends mean a constant sample, which would give a zero range or standard
    // deviation as a divisor in the tests below.
    if (v.front() == v.back()) terminal(kHalf, NUMLIB_STAT_ALL_OBS_TIED, "All observations are equal.");
    const std::pair<double, double> r = lillie ? lilliefors(v) : shapiro_wilk(v);
    if (out) *out = static_cast<T>(r.first);
    return static_cast<T>(r.second);
}

// ---- Wilcoxon ----

// Average ranks (1-based) of v, ties chained within fuzz; the sum of t^3 - t
// over tie groups and the number of tied observations.
struct Ranked {
    // Indexed like the input, not in sorted order, so callers can match ranks to samples or signs.
    std::vector<double> rank;
    // A pair adds 2^3 - 2 = 6 and a triple 24; the variance formulas subtract a multiple of this.
    double tie_term = 0;
    // Counts the members of tie groups, not the groups; the exact p-values require it to be 0.
    int64_t tied = 0;
};

Ranked average_ranks(const std::vector<double> &v, double fuzz) {
    const std::size_t n = v.size();
    std::vector<std::size_t> o(n);
    std::iota(o.begin(), o.end(), std::size_t{0});
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    Ranked r;
    r.rank.assign(n, 0);
    for (std::size_t a = 0; a < n;) {
        std::size_t b = a + 1;
        while (b < n && v[o[b]] - v[o[b - 1]] <= fuzz) ++b;
        // The group holds ranks a + 1 to b, whose mean is that of the two ends: a = 2 and b = 5
        // give (3 + 5) / 2 = 4.
        const double avg = 0.5 * (static_cast<double>(a + 1) + static_cast<double>(b)), t = static_cast<double>(b - a);
        for (std::size_t i = a; i < b; ++i) r.rank[o[i]] = avg;
        if (b - a > 1) {
            r.tie_term += t * t * t - t;
            r.tied += static_cast<int64_t>(b - a);
        }
        a = b;
    }
    return r;
}

// Two-sided p from the normal approximation with continuity correction.
double normal_p(double stat, double mean, double var) {
    // The variance is zero when the pooled values of the rank-sum test form one tie group; there
    // is then no evidence of a difference, hence p = 1.
    if (!(var > 0)) return 1;
    // The correction moves the statistic half a unit towards the mean: a difference of 2 becomes
    // 1.5, and a difference of 0 stays 0.
    const double d = stat - mean, c = d > 0 ? 0.5 : d < 0 ? -0.5 : 0;
    const double z = (d - c) / std::sqrt(var);
    return std::min(1.0, 2 * std::min(phi_cdf(z), phi_cdf(-z)));
}

// 2 min(P(S <= s), P(S >= s)) from counts of the values 0..max of S.
double exact_p(const std::vector<double> &count, double total, int64_t s) {
    // s itself belongs to both tails, so twice the smaller one can exceed the total near the
    // centre. Counts {1, 1, 2, 1, 1} with s = 2 give 8/6, capped at 1; s = 0 gives 2/6.
    double lo = 0, hi = 0;
    for (std::size_t k = 0; k < count.size(); ++k) {
        if (static_cast<int64_t>(k) <= s) lo += count[k];
        if (static_cast<int64_t>(k) >= s) hi += count[k];
    }
    return std::min(1.0, 2 * std::min(lo, hi) / total);
}

// Counts of the Mann-Whitney U for samples of m and n: subsets of m of the
// ranks 1..m+n by their sum, less m(m+1)/2.
std::vector<double> rank_sum_counts(int64_t m, int64_t n, double &total) {
    // U ranges from 0 to m * n. For m = n = 2 the subset sums 3 to 7, less 3, give the counts {1,
    // 1, 2, 1, 1}.
    const std::size_t M = static_cast<std::size_t>(m), U = static_cast<std::size_t>(m * n);
    // c[j][u]: subsets of j ranks among those seen with sum - j(j+1)/2 = u.
    std::vector<std::vector<double>> c(M + 1, std::vector<double>(U + 1, 0));
    // The empty subset is the one starting point from which the others are built.
    c[0][0] = 1;
    for (int64_t i = 1; i <= m + n; ++i) {
        // j runs downwards so that row j - 1 still describes the ranks before i; going upwards
        // would let rank i be chosen twice.
        for (std::size_t j = std::min<std::size_t>(M, static_cast<std::size_t>(i)); j >= 1; --j) {
            // Adding rank i as the j-th smallest chosen raises u by i - j.
            const int64_t shift = i - static_cast<int64_t>(j);
            if (shift < 0) continue;
            for (std::size_t u = U + 1; u-- > static_cast<std::size_t>(shift);) c[j][u] += c[j - 1][u - static_cast<std::size_t>(shift)];
        }
    }
    // The total is the binomial coefficient of m + n over m. Doubles are needed for size: at m = n
    // = 49 it is about 2.5e28, beyond 64-bit integers.
    total = std::accumulate(c[M].begin(), c[M].end(), 0.0);
    return c[M];
}

// Counts of the signed-rank sum of n untied, nonzero differences.
std::vector<double> signed_rank_counts(int64_t n, double &total) {
    // The largest sum, reached when every difference is positive.
    const std::size_t S = static_cast<std::size_t>(n * (n + 1) / 2);
    std::vector<double> c(S + 1, 0);
    c[0] = 1;
    // One array serves all steps, so s must run downwards: c[s - i] then still excludes rank i.
    // For n = 3 the counts are {1, 1, 1, 2, 1, 1, 1}.
    for (int64_t i = 1; i <= n; ++i)
        for (std::size_t s = S + 1; s-- > static_cast<std::size_t>(i);) c[s] += c[s - static_cast<std::size_t>(i)];
    // Each rank is either in the positive sum or not, giving 2^n sign patterns, a power of two
    // that a double holds exactly.
    total = std::ldexp(1.0, static_cast<int>(n));
    return c;
}

// The tolerance follows the largest magnitude and the precision of T, so float input gets a wider
// one than double. Samples of zeros give 0, that is, exact comparison. The pointers are read here,
// so check_sample must come first.
template <class T>
double default_fuzz(std::initializer_list<std::pair<const T *, int64_t>> samples) {
    double m = 0;
    for (const auto &s : samples)
        for (int64_t i = 0; i < s.second; ++i) m = std::max(m, std::fabs(static_cast<double>(s.first[i])));
    return 100 * std::numeric_limits<T>::epsilon() * m;
}

template <class T>
void check_sample(const T *x, int64_t n, const char *what) {
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The %s is a null pointer.", what);
    for (int64_t i = 0; i < n; ++i)
        if (std::isnan(static_cast<double>(x[i])))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED, "Observation %lld of the %s is NaN.", static_cast<long long>(i),
                     what);
}

const OptionRule kRankSumOptions[] = {
    {NUMLIB_STAT_FUZZ, "a"},
    {NUMLIB_STAT_WILCOXON_STATS, "a"},
};

// Ranks the pooled samples and tests the rank sum of the first. The p-value is exact for two
// untied samples below 50 observations each, otherwise from the normal approximation.
template <class T>
T wilcoxon_rank_sum(const char *entry, int64_t n1, const T *x1, int64_t n2, const T *x2, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 4, std::nullopt, ap, kRankSumOptions);
    T *stats = nullptr;
    const T *fuzz_at = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_STAT_FUZZ) fuzz_at = static_cast<const T *>(address(o, 0, "fuzz"));
        if (o.code == NUMLIB_STAT_WILCOXON_STATS) stats = static_cast<T *>(address(o, 0, "statistics"));
    }
    if (n1 < 1 || n2 < 1)
        terminal(kHalf, NUMLIB_STAT_NOBSX_NOBSY_LT_ONE, "Each sample needs at least 1 observation; they have %lld and %lld.",
                 static_cast<long long>(n1), static_cast<long long>(n2));
    // The separate limits are tested first, so the sum n1 + n2 is not formed from values that
    // could overflow it.
    if (n1 > INT32_MAX || n2 > INT32_MAX || n1 + n2 > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The samples are too large.");
    check_sample(x1, n1, "first sample");
    check_sample(x2, n2, "second sample");
    const double fuzz = fuzz_at ? static_cast<double>(*fuzz_at) : default_fuzz<T>({{x1, n1}, {x2, n2}});
    // Written as a negation so that a NaN fuzz is rejected too.
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    std::vector<double> all;
    all.reserve(static_cast<std::size_t>(n1 + n2));
    for (int64_t i = 0; i < n1; ++i) all.push_back(static_cast<double>(x1[i]));
    for (int64_t i = 0; i < n2; ++i) all.push_back(static_cast<double>(x2[i]));
    // The first sample occupies the first n1 places of the pooled vector, which lets the loop
    // below pick out its ranks by index.
    const Ranked r = average_ranks(all, fuzz);
    double w = 0;
    for (int64_t i = 0; i < n1; ++i) w += r.rank[static_cast<std::size_t>(i)];
    const double N1 = static_cast<double>(n1), N2 = static_cast<double>(n2), N = N1 + N2;
    // Subtracting the smallest possible rank sum gives u from 0 to n1 * n2. For {1, 3} against {2,
    // 4}, w = 4, u = 1 and the mean is 2; the exact p-value is 2 * 2 / 6, about 0.67.
    const double u = w - N1 * (N1 + 1) / 2, mean = N1 * N2 / 2;
    // N is at least 2, so the divisor is not zero. A single tie group makes tie_term / (N (N - 1))
    // equal N + 1 and the variance 0.
    const double var = N1 * N2 / 12 * ((N + 1) - r.tie_term / (N * (N - 1)));
    const double p_normal = normal_p(u, mean, var);
    // The counts assume distinct ranks, so one tie rules them out. The limit of 49 per sample also
    // keeps the table at 2402 columns or fewer.
    const bool exact = n1 < 50 && n2 < 50 && r.tied == 0;
    double p_exact = kNaN;
    if (exact) {
        double total;
        const std::vector<double> c = rank_sum_counts(n1, n2, total);
        p_exact = exact_p(c, total, static_cast<int64_t>(std::llround(u)));
    }
    const double p = exact ? p_exact : p_normal;
    if (stats) {
        // Applies the same continuity correction as normal_p, but reports NaN where normal_p falls
        // back to 1.
        const double d = u - mean, z = var > 0 ? (d - (d > 0 ? 0.5 : d < 0 ? -0.5 : 0)) / std::sqrt(var) : kNaN;
        // The caller's array must hold ten values. The third is the mean of w, not of u, hence the
        // added offset; p_exact stays NaN when the exact count was not used.
        const double s[10] = {w, u, mean + N1 * (N1 + 1) / 2, var, z, p, p_exact, p_normal,
                              static_cast<double>(r.tied), exact ? 1.0 : 0.0};
        for (int k = 0; k < 10; ++k) stats[k] = static_cast<T>(s[k]);
    }
    return static_cast<T>(p);
}

// The fuzz is passed by value here, as a double in both precisions, whereas the rank-sum test
// takes its address.
const OptionRule kSignRankOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_STAT_FUZZ_VALUE, "d"},
    {NUMLIB_STAT_WILCOXON_STATS, "a"},
};

// Returns two p-values, the first with zero differences dropped and the second with them ranked.
// They agree when there are no zeros.
template <class T>
T *wilcoxon_sign_rank(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kSignRankOptions);
    T *user = nullptr, *stats = nullptr;
    double fuzz = kNaN;
    // A separate flag is needed because a NaN passed by the caller must be rejected below, not
    // replaced by the default.
    bool fuzz_given = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_STAT_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
        if (o.code == NUMLIB_STAT_WILCOXON_STATS) stats = static_cast<T *>(address(o, 0, "statistics"));
        if (o.code == NUMLIB_STAT_FUZZ_VALUE) {
            fuzz = o.v[0].d;
            fuzz_given = true;
        }
    }
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (n > INT32_MAX) terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The sample is too large.");
    check_sample(x, n, "sample");
    if (!fuzz_given) fuzz = default_fuzz<T>({{x, n}});
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    // Zero differences: |x| within the fuzz.
    std::vector<double> all(static_cast<std::size_t>(n)), nonzero;
    for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        // Near-zero values become exactly 0 and keep their place, so the later tests against 0
        // find the same observations that were left out of nonzero.
        all[static_cast<std::size_t>(i)] = std::fabs(v) <= fuzz ? 0.0 : v;
        if (std::fabs(v) > fuzz) nonzero.push_back(v);
    }
    const int64_t n0 = n - static_cast<int64_t>(nonzero.size());
    // Zero differences dropped.
    std::vector<double> abs_nz(nonzero.size());
    for (std::size_t i = 0; i < nonzero.size(); ++i) abs_nz[i] = std::fabs(nonzero[i]);
    // Magnitudes are ranked and the signs applied in the sum: {3, -1, 2} has ranks 3, 1, 2 and v =
    // 5. Of the 8 sign patterns 2 reach 5 or more, so the exact p-value is 0.5.
    const Ranked r = average_ranks(abs_nz, fuzz);
    double v = 0;
    for (std::size_t i = 0; i < nonzero.size(); ++i)
        if (nonzero[i] > 0) v += r.rank[i];
    const double m = static_cast<double>(nonzero.size());
    // The sum of squared ranks over 4, less the tie term over 48.
    const double mean = m * (m + 1) / 4, var = m * (m + 1) * (2 * m + 1) / 24 - r.tie_term / 48;
    double p;
    if (nonzero.empty()) {
        p = 1;
    } else if (m < 50 && r.tied == 0 && n0 == 0) {
        double total;
        const std::vector<double> c = signed_rank_counts(static_cast<int64_t>(m), total);
        p = exact_p(c, total, static_cast<int64_t>(std::llround(v)));
    } else {
        p = normal_p(v, mean, var);
    }
    // Zero differences ranked with the others and their ranks then left out
    // (Pratt); the mean and variance adjusted for them.
    double v_pratt = v, p_pratt = p, z_pratt = kNaN;
    // Without zeros the second p-value and sum stay copies of the first, and z_pratt stays NaN.
    if (n0 > 0) {
        std::vector<double> abs_all(all.size());
        for (std::size_t i = 0; i < all.size(); ++i) abs_all[i] = std::fabs(all[i]);
        // Nonzero magnitudes exceed fuzz, so none chains to the zeros, which take up ranks 1 to
        // n0.
        const Ranked ra = average_ranks(abs_all, fuzz);
        std::vector<double> nz_ranks;
        v_pratt = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == 0) continue;
            nz_ranks.push_back(ra.rank[i]);
            if (all[i] > 0) v_pratt += ra.rank[i];
        }
        // Tied values already share the same average rank, so exact comparison regroups them; the
        // large tie group of the zeros is left out this way.
        const Ranked rr = average_ranks(nz_ranks, 0);
        const double N = static_cast<double>(n), Z = static_cast<double>(n0);
        // The zeros' ranks are taken out of both moments. For n = 4 with one zero the ranks 2, 3,
        // 4 remain: the mean is 5 - 0.5 = 4.5 and the variance (180 - 6) / 24 = 7.25.
        const double mp = N * (N + 1) / 4 - Z * (Z + 1) / 4;
        const double vp = (N * (N + 1) * (2 * N + 1) - Z * (Z + 1) * (2 * Z + 1) - 0.5 * rr.tie_term) / 24;
        p_pratt = nonzero.empty() ? 1 : normal_p(v_pratt, mp, vp);
        const double d = v_pratt - mp;
        z_pratt = vp > 0 ? (d - (d > 0 ? 0.5 : d < 0 ? -0.5 : 0)) / std::sqrt(vp) : kNaN;
    }
    // A caller's own array must have room for two values; otherwise the result is obtained from
    // hand_out and returned.
    T *out = user ? user : static_cast<T *>(hand_out(2 * sizeof(T)));
    out[0] = static_cast<T>(p);
    out[1] = static_cast<T>(p_pratt);
    if (stats) {
        const double d = v - mean, z = var > 0 ? (d - (d > 0 ? 0.5 : d < 0 ? -0.5 : 0)) / std::sqrt(var) : kNaN;
        const double s[10] = {v, m, mean, var, z, p, v_pratt, z_pratt, p_pratt, static_cast<double>(n0)};
        for (int k = 0; k < 10; ++k) stats[k] = static_cast<T>(s[k]);
    }
    return out;
}

}  // namespace

}  // namespace numlib

// The entry points bind the templates to float and double. The argument after the parameter list
// names the last fixed parameter, behind which the options start: x here, x2 for the rank-sum
// test.
NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_normality_test, (int64_t n, float *x, ...), x,
                          numlib::normality_test<float>("imsls_f_normality_test", n, x, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_normality_test, (int64_t n, double *x, ...), x,
                          numlib::normality_test<double>("imsls_d_normality_test", n, x, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_wilcoxon_rank_sum,
                          (int64_t n1, float *x1, int64_t n2, float *x2, ...), x2,
                          numlib::wilcoxon_rank_sum<float>("imsls_f_wilcoxon_rank_sum", n1, x1, n2, x2, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_wilcoxon_rank_sum,
                          (int64_t n1, double *x1, int64_t n2, double *x2, ...), x2,
                          numlib::wilcoxon_rank_sum<double>("imsls_d_wilcoxon_rank_sum", n1, x1, n2, x2, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_wilcoxon_sign_rank, (int64_t n, float *x, ...), x,
                      numlib::wilcoxon_sign_rank<float>("imsls_f_wilcoxon_sign_rank", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_wilcoxon_sign_rank, (int64_t n, double *x, ...), x,
                      numlib::wilcoxon_sign_rank<double>("imsls_d_wilcoxon_sign_rank", n, x, ap))
