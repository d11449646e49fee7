// Summary statistics of the columns of a data matrix: moments by the
// corrected two-pass algorithm (Chan, Golub and LeVeque 1983) with
// compensated sums, extremes, intervals for the mean (t) and the variance
// (chi-squared), and optionally the median and the median absolute
// deviation. Frequencies count observations, weights scale them. Computed
// in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/statistics.h>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Stands for a statistic that has no value for a column, such as the variance of a single
// observation.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The switch in simple_statistics reads an address for the first five options and no argument for
// the last three, so this table and the switch have to change together.
const OptionRule kSimpleOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_STAT_CONF_MEAN, "a"},   {NUMLIB_STAT_CONF_VARIANCE, "a"},
    {NUMLIB_STAT_WEIGHTS, "a"},         {NUMLIB_STAT_FREQUENCIES, "a"}, {NUMLIB_STAT_MISSING_BY_VARIABLE, ""},
    {NUMLIB_STAT_MEDIAN, ""},           {NUMLIB_STAT_MEDIAN_AND_SCALE, ""},
};

// The median of values v with frequencies f (pairs sorted by value), total n.
double weighted_median(std::vector<std::pair<double, double>> &vf, double n) {
    // The comparison needs values free of NaN, which the caller guarantees by collecting used
    // observations only. The order among equal values does not affect the result.
    std::sort(vf.begin(), vf.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const double half = 0.5 * n;
    double cum = 0;
    for (std::size_t k = 0; k < vf.size(); ++k) {
        cum += vf[k].second;
        if (cum > half) return vf[k].first;
        // Exactly half the total lies at or below this value, so the median is the midpoint to the
        // next one. Values 1, 2, 3 with frequencies 1, 1, 2 have n = 4 and half = 2; the sum
        // reaches 2 at the value 2, which gives (2 + 3) / 2 = 2.5.
        if (cum == half) {
            std::size_t j = k + 1;
            while (j < vf.size() && vf[j].second == 0) ++j;
            return j < vf.size() ? 0.5 * (vf[k].first + vf[j].first) : vf[k].first;
        }
    }
    // Reached when vf is empty or when n is more than twice the sum of its frequencies.
    return kNaN;
}

using Acc = TwoSumAccumulator;

// Column j of the data, read in place: observation i is used unless its row
// was left out, its value is NaN or its frequency is 0.
template <class T>
struct ColumnView {
    // Borrowed pointers: x holds n rows of p values, row by row, and row_out one flag per row. A
    // null f or w means that each frequency or weight is 1.
    const T *x;
    int64_t n, p, j;
    const T *f, *w;
    const char *row_out;
    double value(int64_t i) const { return static_cast<double>(x[i * p + j]); }
    double freq(int64_t i) const { return f ? static_cast<double>(f[i]) : 1.0; }
    double weight(int64_t i) const { return w ? static_cast<double>(w[i]) : 1.0; }
    // A weight of 0 does not exclude an observation: it still counts in n and in the extremes, and
    // adds nothing to the weighted sums.
    bool used(int64_t i, double v) const { return !row_out[i] && !std::isnan(v) && (!f || f[i] != 0); }
};

// The statistics of one column into out[row * p] (rows r).
template <class T>
void summarise(const ColumnView<T> &c, double conf_mean, double conf_var, int rows, double *out, int64_t p) {
    // The caller passes out already moved to column j, so a stride of p steps down the rows of
    // that column.
    auto put = [&](int row, double v) { out[static_cast<std::size_t>(row) * static_cast<std::size_t>(p)] = v; };
    // Filling the column with NaN first lets the early return and the conditional blocks below
    // simply skip what is undefined.
    for (int row = 0; row < rows; ++row) put(row, kNaN);
    // Two totals are kept apart: nsum counts observations and sets the degrees of freedom, while
    // wsum includes the weights and divides the sums.
    Acc nsum, wsum, wx;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int64_t i = 0; i < c.n; ++i) {
        const double v = c.value(i);
        if (!c.used(i, v)) continue;
        const double f = c.freq(i), fw = f * c.weight(i);
        nsum.add(f);
        wsum.add(fw);
        wx.add(fw * v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const double n = nsum.value(), W = wsum.value();
    put(9, n);
    // With nothing used, or with all weights 0, the column keeps its count in row 9 and NaN
    // elsewhere. The negated comparison also catches a NaN total.
    if (n <= 0 || !(W > 0)) return;
    // One more pass: power sums of the deviations from the first mean, then
    // moved to the corrected mean (the shift is of the order of rounding).
    const double mean0 = wx.value() / W;
    // In exact arithmetic s1 would be 0; what it holds is the rounding error left in mean0.
    Acc s1, s2, s3, s4;
    for (int64_t i = 0; i < c.n; ++i) {
        const double v = c.value(i);
        if (!c.used(i, v)) continue;
        const double fw = c.freq(i) * c.weight(i), d = v - mean0, d2 = d * d;
        s1.add(fw * d);
        s2.add(fw * d2);
        s3.add(fw * d2 * d);
        s4.add(fw * d2 * d2);
    }
    const double S1 = s1.value(), S2 = s2.value(), S3 = s3.value(), S4 = s4.value();
    // For 1, 2, 3, 4 and a first mean of 2.4, S1 = 0.4 and delta = 0.1, so the mean becomes 2.5;
    // S2 = 5.04 less 0.4 * 0.1 gives the sum of squares 5.
    const double delta = S1 / W, mean = mean0 + delta;
    // Rounding can push the difference slightly below 0, and the square root further down would
    // then be NaN.
    const double ss = std::max(0.0, S2 - S1 * delta);
    // m3 and m4 are the binomial expansions of the sums of (d - delta)^3 and (d - delta)^4, so no
    // third pass over the data is needed.
    const double m3 = S3 - 3 * delta * S2 + 3 * delta * delta * S1 - delta * delta * delta * W;
    const double m4 = S4 - 4 * delta * S3 + 6 * delta * delta * S2 - 4 * delta * delta * delta * S1 +
                      delta * delta * delta * delta * W;
    put(0, mean);
    put(5, lo);
    put(6, hi);
    put(7, hi - lo);
    // Skewness and excess kurtosis use the moment with divisor W, not the variance with n - 1. For
    // 1, 2, 3, 4, m2 = 1.25 and the kurtosis is 2.5625 / 1.5625 - 3 = -1.36. A constant column has
    // m2 = 0 and keeps NaN in both rows.
    const double m2 = ss / W;
    if (m2 > 0) {
        put(3, m3 / W / std::pow(m2, 1.5));
        put(4, m4 / W / (m2 * m2) - 3);
    }
    // n is the total frequency, so a single row with frequency 2 passes this test and gets
    // variance 0.
    if (n > 1) {
        const double var = ss / (n - 1), sd = std::sqrt(var);
        put(1, var);
        put(2, sd);
        put(8, mean != 0 ? sd / mean : kNaN);
        const double df = n - 1;
        // Two-sided quantile: a level of 95 percent gives 0.5 + 0.475 = 0.975.
        const double t = boost::math::quantile(boost::math::students_t(df), 0.5 + conf_mean / 200);
        // The standard error divides by the total weight W, which equals n when no weights are
        // given.
        put(10, mean - t * sd / std::sqrt(W));
        put(11, mean + t * sd / std::sqrt(W));
        const boost::math::chi_squared chi(df);
        const double a = 1 - conf_var / 100;
        // The larger quantile belongs to the lower limit because it is the divisor. At 95 percent
        // a = 0.05, so the probabilities are 0.975 here and 0.025 for the upper limit.
        put(12, df * var / boost::math::quantile(chi, 1 - a / 2));
        put(13, df * var / boost::math::quantile(chi, a / 2));
    }
    if (rows > 14) {
        // Medians use the frequencies but ignore the weights, and they need a copy of the column
        // because weighted_median sorts its input.
        std::vector<std::pair<double, double>> vf;
        for (int64_t i = 0; i < c.n; ++i) {
            const double v = c.value(i);
            if (c.used(i, v)) vf.emplace_back(v, c.freq(i));
        }
        const double med = weighted_median(vf, n);
        put(14, med);
        if (rows > 15) {
            // The values are overwritten by their distances from the median while each keeps its
            // frequency; weighted_median then sorts the pairs again.
            for (auto &e : vf) e.first = std::fabs(e.first - med);
            const double mad = weighted_median(vf, n);
            put(15, mad);
            // The normal quantile at 0.75 is about 0.6745, so a deviation of 1 becomes about
            // 1.4826, which estimates the standard deviation of normal data.
            put(16, mad / boost::math::quantile(boost::math::normal(), 0.75));
        }
    }
}

// Checks the arguments, summarises one column after another into a double table, and converts to T
// at the end. The checks rely on terminal not coming back, because the code after them uses the
// values they reject.
template <class T>
T *simple_statistics(const char *entry, int64_t n64, int64_t p64, const T *x, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kSimpleOptions);
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (p64 < 1)
        terminal(h, NUMLIB_STAT_NCOL_LT_1, "The number of variables is %lld; it must be at least 1.",
                 static_cast<long long>(p64));
    int64_t np = 0;
    // Both factors are at least 1 here, so the bound on the product also bounds n and p, and the
    // later casts to int lose nothing.
    if (__builtin_mul_overflow(n64, p64, &np) || np > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of data n*p is too large.");
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    T *user = nullptr;
    const T *weights = nullptr, *freqs = nullptr;
    double conf_mean = 95, conf_var = 95;
    bool by_variable = false, median = false, scale = false;
    for (const Option &o : opts) {
        auto addr = [&](const char *what) {
            if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
            return o.v[0].a;
        };
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(addr("result")); break;
        case NUMLIB_STAT_CONF_MEAN: conf_mean = static_cast<double>(*static_cast<const T *>(addr("confidence level"))); break;
        case NUMLIB_STAT_CONF_VARIANCE:
            conf_var = static_cast<double>(*static_cast<const T *>(addr("confidence level")));
            break;
        case NUMLIB_STAT_WEIGHTS: weights = static_cast<const T *>(addr("weights")); break;
        case NUMLIB_STAT_FREQUENCIES: freqs = static_cast<const T *>(addr("frequencies")); break;
        case NUMLIB_STAT_MISSING_BY_VARIABLE: by_variable = true; break;
        case NUMLIB_STAT_MEDIAN: median = true; break;
        case NUMLIB_STAT_MEDIAN_AND_SCALE: scale = true; break;
        }
    }
    // Tested after the loop because the options may come in any order.
    if (median && scale)
        terminal(h, NUMLIB_STAT_MUT_EXCLUSIVE, "%s and %s are mutually exclusive.", "IMSLS_MEDIAN",
                 "IMSLS_MEDIAN_AND_SCALE");
    // Written as a negation so that a NaN level is rejected too.
    for (double c : {conf_mean, conf_var})
        if (!(c > 0 && c < 100))
            terminal(h, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, "The confidence level is %g; it must lie in (0, 100).", c);
    const int n = static_cast<int>(n64), p = static_cast<int>(p64);
    // NaN compares false with 0, so a missing frequency or weight passes this loop and has its row
    // left out further down.
    for (int i = 0; i < n; ++i) {
        if (freqs && freqs[i] < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %d is %g; frequencies must not be negative.", i,
                     static_cast<double>(freqs[i]));
        if (weights && weights[i] < 0)
            terminal(h, NUMLIB_STAT_NEG_WEIGHT, "Weight %d is %g; weights must not be negative.", i,
                     static_cast<double>(weights[i]));
    }
    // Rows 0 to 13 are always there; the median adds row 14, and the scale option adds rows 14 to
    // 16. A caller's own result array must hold rows * p values.
    const int rows = scale ? 17 : median ? 15 : 14;
    // Rows left out: any NaN among the row's values, frequency or weight
    // (without by_variable); per variable otherwise.
    auto bad = [](double v) { return std::isnan(v); };
    std::vector<char> row_out(static_cast<std::size_t>(n), 0);
    bool dropped = false;
    for (int i = 0; i < n; ++i) {
        bool out = (freqs && bad(freqs[i])) || (weights && bad(weights[i]));
        if (!by_variable)
            for (int j = 0; j < p && !out; ++j) out = bad(static_cast<double>(x[static_cast<std::size_t>(i) * p + j]));
        row_out[static_cast<std::size_t>(i)] = out;
        dropped = dropped || out;
    }
    std::vector<double> res(static_cast<std::size_t>(rows) * static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j) {
        // Looks for a missing value just to decide on the warning, and stops at the first one
        // found; summarise skips the values by itself.
        if (by_variable && !dropped)
            for (int i = 0; i < n && !dropped; ++i)
                dropped = !row_out[static_cast<std::size_t>(i)] && bad(static_cast<double>(x[static_cast<std::size_t>(i) * p + j]));
        const ColumnView<T> view{x, n, p, j, freqs, weights, row_out.data()};
        summarise(view, conf_mean, conf_var, rows, res.data() + j, p);
    }
    if (dropped) {
        if (by_variable)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_VAR_IN_X_CONTAINED_NAN,
                  "Missing values (NaN) were left out of the statistics of their variables.");
        else
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN,
                  "Rows with a missing value (NaN) were left out of all statistics.");
    }
    // The caller's array is first written here, after all checks, so a rejected call leaves it
    // unchanged.
    T *out = user ? user : static_cast<T *>(hand_out(res.size() * sizeof(T)));
    for (std::size_t k = 0; k < res.size(); ++k) out[k] = static_cast<T>(res[k]);
    return out;
}

}  // namespace

}  // namespace numlib

// The float entry takes floats behind the option addresses as well: levels, weights, frequencies
// and the result array are all cast to T.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_simple_statistics, (int64_t n, int64_t p, float *x, ...), x,
                      numlib::simple_statistics<float>("imsls_f_simple_statistics", n, p, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_simple_statistics, (int64_t n, int64_t p, double *x, ...), x,
                      numlib::simple_statistics<double>("imsls_d_simple_statistics", n, p, x, ap))
