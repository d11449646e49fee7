// Inference on one and two normal samples (t, chi-squared and F tests and
// intervals) and the sign test. Moments by the corrected two-pass
// algorithm with compensated sums, in double in both precisions; the two
// samples share one origin so that close means keep their difference.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"

namespace numlib {

namespace {

// Computes means, variances, confidence intervals and p-values for one or two samples, and a
// binomial tail probability for the signs of one sample. The two normal routines walk the option
// list twice: the first pass collects the settings and puts the output addresses through
// address(), the second computes and stores what was asked for. Between the passes the settings
// are checked and moments() supplies the mean and sum of squares on which the results rest. The
// exported functions at the end are produced by a macro that opens the variable arguments and runs
// the template through run_entry.
constexpr Half kHalf = Half::Stat;

using stat::Sum;

using stat::address;

// Real options arrive by address in the precision of the entry, so the pointer must be read as T
// before widening; reading a float as a double would give garbage.
template <class T>
double real_at(const Option &o, int i, const char *what) {
    return static_cast<double>(*static_cast<const T *>(address(o, i, what)));
}

// Mean (about `origin`, not added back) and sum of squared deviations.
template <class T>
void moments(const T *x, int64_t n, double origin, double &mean, double &ss) {
    Sum s;
    for (int64_t i = 0; i < n; ++i) s.add(static_cast<double>(x[i]) - origin);
    const double m0 = s.value() / static_cast<double>(n);
    Sum d1, d2;
    for (int64_t i = 0; i < n; ++i) {
        // Second pass, about m0. For 100, 102, 107 with origin 100, m0 is 3, the deviations are
        // -3, -1, 4 and ss is 26.
        const double d = static_cast<double>(x[i]) - origin - m0;
        d1.add(d);
        d2.add(d * d);
    }
    // In exact arithmetic d1 is zero; its value is the rounding error left in m0 and corrects both
    // results.
    mean = m0 + d1.value() / static_cast<double>(n);
    // Rounding could take the difference just below zero, and a square root follows in the
    // callers.
    ss = std::max(0.0, d2.value() - d1.value() * d1.value() / static_cast<double>(n));
}

double two_sided_t(double t, double df) {
    // A constant sample whose mean equals the hypothesis gives 0 / 0; the NaN is passed on, since
    // the distribution would reject it.
    if (std::isnan(t)) return t;
    return 2 * boost::math::cdf(boost::math::complement(boost::math::students_t(df), std::fabs(t)));
}

// p = 2 min(F(x), 1 - F(x)), capped at 1.
template <class Dist>
double two_tails(const Dist &d, double x) {
    if (std::isnan(x)) return x;
    // Each tail is computed on its own, because 1 - lo would lose the digits of a small upper
    // tail.
    const double lo = boost::math::cdf(d, x), hi = boost::math::cdf(boost::math::complement(d, x));
    return std::min(1.0, 2 * std::min(lo, hi));
}

// conf is a percentage: 95 asks for the 0.975 quantile, leaving 2.5 percent in each tail.
double t_quantile(double conf, double df) {
    return boost::math::quantile(boost::math::students_t(df), 0.5 + conf / 200);
}

void check_level(double c) {
    // Written as a negation so that NaN is refused as well. The open ends matter: 100 would ask
    // for an infinite quantile.
    if (!(c > 0 && c < 100))
        terminal(kHalf, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, "The confidence level is %g; it must lie in (0, 100).", c);
}

void check_variance(double v) {
    if (!(v > 0))
        terminal(kHalf, NUMLIB_STAT_VARIANCE_POSITIVE, "The hypothesised variance is %g; it must be positive.", v);
}

// Interval of a variance with df degrees of freedom from ss = df * s^2.
void variance_interval(double ss, double df, double conf, double &lo, double &hi) {
    const boost::math::chi_squared chi(df);
    const double a = 1 - conf / 100;
    // The larger quantile divides for the lower end. With ss = 20, df = 10 and 95 percent, the
    // quantiles 20.48 and 3.247 give about 0.98 and 6.16.
    lo = ss / boost::math::quantile(chi, 1 - a / 2);
    hi = ss / boost::math::quantile(chi, a / 2);
}

template <class T>
void put(void *p, double v) {
    *static_cast<T *>(p) = static_cast<T>(v);
}
// Integer degrees of freedom are stored as int64_t whatever T is, so the caller's variable must
// have that type.
void put_df(void *p, int64_t v) { *static_cast<int64_t *>(p) = v; }

// ---- one sample ----

const OptionRule kOneOptions[] = {
    {NUMLIB_STAT_HYP_VARIANCE, "a"}, {NUMLIB_STAT_CHI_SQ_TEST, "aaa"}, {NUMLIB_STAT_CI_MEAN, "aa"},
    {NUMLIB_STAT_CI_VARIANCE, "aa"}, {NUMLIB_STAT_CONF_MEAN_2, "a"},   {NUMLIB_STAT_CONF_VAR_2, "a"},
    {NUMLIB_STAT_STD_DEV, "a"},      {NUMLIB_STAT_HYP_MEAN, "a"},      {NUMLIB_STAT_T_TEST, "aaa"},
};

// Returns the sample mean. A setting also applies to outputs listed before it, because the
// settings are all read before any result is formed.
template <class T>
T normal_one_sample(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kOneOptions);
    if (n < 2)
        terminal(kHalf, NUMLIB_STAT_NOBS_MUST_BE_GE_TWO, "The number of observations is %lld; it must be at least 2.",
                 static_cast<long long>(n));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The observations are a null pointer.");
    double conf_mean = 95, conf_var = 95, mu0 = 0, var0 = 1;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_HYP_VARIANCE: var0 = real_at<T>(o, 0, "hypothesised variance"); break;
        case NUMLIB_STAT_CONF_MEAN_2: conf_mean = real_at<T>(o, 0, "confidence level"); break;
        case NUMLIB_STAT_CONF_VAR_2: conf_var = real_at<T>(o, 0, "confidence level"); break;
        case NUMLIB_STAT_HYP_MEAN: mu0 = real_at<T>(o, 0, "hypothesised mean"); break;
        default:
            // Puts each output address through address() before anything is written; the second
            // pass then uses the stored pointers directly.
            for (int i = 0; i < o.n; ++i) address(o, i, "output");
        }
    }
    check_level(conf_mean);
    check_level(conf_var);
    check_variance(var0);
    const double N = static_cast<double>(n), df = N - 1;
    double mean = 0, ss = 0;
    // The first observation serves as origin. It is added back to the mean; ss does not depend on
    // it.
    moments(x, n, static_cast<double>(x[0]), mean, ss);
    mean += static_cast<double>(x[0]);
    // For 100, 102, 107: ss = 26 and df = 2 give var = 13 and se = sqrt(13 / 3), about 2.08.
    const double var = ss / df, sd = std::sqrt(var), se = sd / std::sqrt(N);
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_CHI_SQ_TEST: {
            // Under the hypothesis ss / var0 is chi-squared with n - 1 degrees of freedom; both
            // large and small values count against it.
            const double chi = ss / var0;
            put_df(o.v[0].a, n - 1);
            put<T>(o.v[1].a, chi);
            put<T>(o.v[2].a, two_tails(boost::math::chi_squared(df), chi));
            break;
        }
        case NUMLIB_STAT_CI_MEAN: {
            const double h = t_quantile(conf_mean, df) * se;
            put<T>(o.v[0].a, mean - h);
            put<T>(o.v[1].a, mean + h);
            break;
        }
        case NUMLIB_STAT_CI_VARIANCE: {
            double lo, hi;
            variance_interval(ss, df, conf_var, lo, hi);
            put<T>(o.v[0].a, lo);
            put<T>(o.v[1].a, hi);
            break;
        }
        case NUMLIB_STAT_STD_DEV: put<T>(o.v[0].a, sd); break;
        case NUMLIB_STAT_T_TEST: {
            // A mean of 103 against mu0 = 99 with se = 2.08 gives t of about 1.92.
            const double t = (mean - mu0) / se;
            put_df(o.v[0].a, n - 1);
            put<T>(o.v[1].a, t);
            put<T>(o.v[2].a, two_sided_t(t, df));
            break;
        }
        }
    }
    return static_cast<T>(mean);
}

// ---- two samples ----

const OptionRule kTwoOptions[] = {
    {NUMLIB_STAT_CONF_MEAN_2, "a"},       {NUMLIB_STAT_HYP_MEAN, "a"},         {NUMLIB_STAT_CONF_VAR_2, "a"},
    {NUMLIB_STAT_HYP_VARIANCE, "a"},      {NUMLIB_STAT_MEANS, "aa"},           {NUMLIB_STAT_CI_DIFF_EQUAL, "aa"},
    {NUMLIB_STAT_CI_DIFF_UNEQUAL, "aa"},  {NUMLIB_STAT_T_TEST_EQUAL, "aaa"},   {NUMLIB_STAT_T_TEST_UNEQUAL, "aaa"},
    {NUMLIB_STAT_POOLED_VARIANCE, "a"},   {NUMLIB_STAT_CI_COMMON_VAR, "aa"},   {NUMLIB_STAT_CHI_SQ_TEST, "aaa"},
    {NUMLIB_STAT_STD_DEVS, "aa"},         {NUMLIB_STAT_CI_RATIO_VAR, "aa"},    {NUMLIB_STAT_F_TEST, "aaaa"},
};

// Returns the mean of the first sample less that of the second.
template <class T>
T normal_two_sample(const char *entry, int64_t n1, const T *x1, int64_t n2, const T *x2, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 4, std::nullopt, ap, kTwoOptions);
    if (n1 < 2)
        terminal(kHalf, NUMLIB_STAT_NOBSX_LT_ONE, "The first sample has %lld observations; it needs at least 2.",
                 static_cast<long long>(n1));
    if (n2 < 2)
        terminal(kHalf, NUMLIB_STAT_NOBSY_LT_ONE, "The second sample has %lld observations; it needs at least 2.",
                 static_cast<long long>(n2));
    if (!x1 || !x2) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "A sample is a null pointer.");
    double conf_mean = 95, conf_var = 95, delta0 = 0, var0 = 1;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_CONF_MEAN_2: conf_mean = real_at<T>(o, 0, "confidence level"); break;
        case NUMLIB_STAT_HYP_MEAN: delta0 = real_at<T>(o, 0, "hypothesised difference"); break;
        case NUMLIB_STAT_CONF_VAR_2: conf_var = real_at<T>(o, 0, "confidence level"); break;
        case NUMLIB_STAT_HYP_VARIANCE: var0 = real_at<T>(o, 0, "hypothesised variance"); break;
        default:
            for (int i = 0; i < o.n; ++i) address(o, i, "output");
        }
    }
    check_level(conf_mean);
    check_level(conf_var);
    check_variance(var0);
    // One origin for both samples, so diff needs no correction: 1000, 1002 and 1001, 1005 give m1
    // = 1, m2 = 3 and diff = -2.
    const double origin = static_cast<double>(x1[0]);
    const double N1 = static_cast<double>(n1), N2 = static_cast<double>(n2);
    double m1, ss1, m2, ss2;
    moments(x1, n1, origin, m1, ss1);
    moments(x2, n2, origin, m2, ss2);
    const double diff = m1 - m2;
    const double v1 = ss1 / (N1 - 1), v2 = ss2 / (N2 - 1);
    const double dfp = N1 + N2 - 2, pooled = (ss1 + ss2) / dfp;
    const double se_eq = std::sqrt(pooled * (1 / N1 + 1 / N2));
    const double a1 = v1 / N1, a2 = v2 / N2, se_w = std::sqrt(a1 + a2);
    // Welch-Satterthwaite degrees of freedom, in general not whole. Two samples of 5 with v1 = v2
    // = 10 have a1 = a2 = 2 and get 16 / (1 + 1) = 8, the pooled value; with v2 = 0 it falls to 4
    // / 1 = 4.
    const double df_w = (a1 + a2) * (a1 + a2) / (a1 * a1 / (N1 - 1) + a2 * a2 / (N2 - 1));
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_MEANS:
            put<T>(o.v[0].a, m1 + origin);
            put<T>(o.v[1].a, m2 + origin);
            break;
        case NUMLIB_STAT_CI_DIFF_EQUAL: {
            const double h = t_quantile(conf_mean, dfp) * se_eq;
            put<T>(o.v[0].a, diff - h);
            put<T>(o.v[1].a, diff + h);
            break;
        }
        case NUMLIB_STAT_CI_DIFF_UNEQUAL: {
            const double h = t_quantile(conf_mean, df_w) * se_w;
            put<T>(o.v[0].a, diff - h);
            put<T>(o.v[1].a, diff + h);
            break;
        }
        case NUMLIB_STAT_T_TEST_EQUAL: {
            const double t = (diff - delta0) / se_eq;
            put_df(o.v[0].a, n1 + n2 - 2);
            put<T>(o.v[1].a, t);
            put<T>(o.v[2].a, two_sided_t(t, dfp));
            break;
        }
        case NUMLIB_STAT_T_TEST_UNEQUAL: {
            const double t = (diff - delta0) / se_w;
            // Stored as T because df_w is fractional; the pooled test above stores an int64_t in
            // the same slot.
            put<T>(o.v[0].a, df_w);
            put<T>(o.v[1].a, t);
            put<T>(o.v[2].a, two_sided_t(t, df_w));
            break;
        }
        case NUMLIB_STAT_POOLED_VARIANCE: put<T>(o.v[0].a, pooled); break;
        case NUMLIB_STAT_CI_COMMON_VAR: {
            double lo, hi;
            variance_interval(ss1 + ss2, dfp, conf_var, lo, hi);
            put<T>(o.v[0].a, lo);
            put<T>(o.v[1].a, hi);
            break;
        }
        case NUMLIB_STAT_CHI_SQ_TEST: {
            const double chi = (ss1 + ss2) / var0;
            put_df(o.v[0].a, n1 + n2 - 2);
            put<T>(o.v[1].a, chi);
            put<T>(o.v[2].a, two_tails(boost::math::chi_squared(dfp), chi));
            break;
        }
        case NUMLIB_STAT_STD_DEVS:
            put<T>(o.v[0].a, std::sqrt(v1));
            put<T>(o.v[1].a, std::sqrt(v2));
            break;
        case NUMLIB_STAT_CI_RATIO_VAR: {
            const boost::math::fisher_f f(N1 - 1, N2 - 1);
            const double a = 1 - conf_var / 100, ratio = v1 / v2;
            put<T>(o.v[0].a, ratio / boost::math::quantile(f, 1 - a / 2));
            put<T>(o.v[1].a, ratio / boost::math::quantile(f, a / 2));
            break;
        }
        case NUMLIB_STAT_F_TEST: {
            const double F = v1 / v2;
            put_df(o.v[0].a, n1 - 1);
            put_df(o.v[1].a, n2 - 1);
            put<T>(o.v[2].a, F);
            // Two-tailed, so swapping the samples turns F into 1 / F and leaves the p-value the
            // same.
            put<T>(o.v[3].a, two_tails(boost::math::fisher_f(N1 - 1, N2 - 1), F));
            break;
        }
        }
    }
    return static_cast<T>(diff);
}

// ---- sign test ----

const OptionRule kSignOptions[] = {
    {NUMLIB_STAT_N_POSITIVE, "a"},
    {NUMLIB_STAT_N_ZERO, "a"},
    {NUMLIB_STAT_PERCENTILE, "a"},
    {NUMLIB_STAT_PERCENTAGE, "a"},
};

// Tests whether q is the p-quantile, with q = 0 and p = 0.5, the median, by default. The result is
// the probability of at least the observed number of positives.
template <class T>
T sign_test(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kSignOptions);
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The observations are a null pointer.");
    int64_t *n_pos = nullptr, *n_zero = nullptr;
    double q = 0, p = 0.5;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_N_POSITIVE: n_pos = static_cast<int64_t *>(address(o, 0, "positive count")); break;
        case NUMLIB_STAT_N_ZERO: n_zero = static_cast<int64_t *>(address(o, 0, "zero count")); break;
        case NUMLIB_STAT_PERCENTILE: q = real_at<T>(o, 0, "percentile"); break;
        case NUMLIB_STAT_PERCENTAGE: p = real_at<T>(o, 0, "probability"); break;
        }
    }
    if (!(p > 0 && p < 1))
        terminal(kHalf, NUMLIB_STAT_PROB_OUT_OF_RANGE, "The probability is %g; it must lie in (0, 1).", p);
    // NaN observations take no part.
    int64_t pos = 0, zero = 0, used = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]) - q;
        if (std::isnan(d)) continue;
        ++used;
        if (d > 0) ++pos;
        if (d == 0) ++zero;
    }
    // Counts are stored before the early return below, so they are set even when no value is
    // positive.
    if (n_pos) *n_pos = pos;
    if (n_zero) *n_zero = zero;
    // Ties with q carry no sign and are dropped from the trials.
    const int64_t trials = used - zero;
    // At least zero positives is certain. The return also covers zero trials and keeps pos - 1
    // from becoming -1.
    if (pos == 0) return T(1);
    // If q is the p-quantile, a value lies above it with probability 1 - p.
    const boost::math::binomial b(static_cast<double>(trials), 1 - p);
    // The complement at pos - 1 is P(X >= pos): 8 positives in 10 trials with p = 0.5 give (45 +
    // 10 + 1) / 1024, about 0.055.
    return static_cast<T>(boost::math::cdf(boost::math::complement(b, static_cast<double>(pos - 1))));
}

}  // namespace

}  // namespace numlib

// LAST is not a parameter: it is expanded where the macro is used and must then name the last
// fixed argument, as va_start requires. That is why it is redefined before the two-sample entries.
// call is evaluated when run_entry invokes the lambda, so ap must stay open until run_entry
// returns.
#define NUMLIB_REAL_ENTRY(T, name, call, ...)                                                         \
    extern "C" T name(__VA_ARGS__, ...) {                                                             \
        va_list ap;                                                                                   \
        va_start(ap, LAST);                                                                           \
        T r = numlib::run_entry(numlib::Half::Stat, #name, static_cast<T>(NAN), [&] { return call; }); \
        va_end(ap);                                                                                   \
        return r;                                                                                     \
    }

#define LAST x
NUMLIB_REAL_ENTRY(float, imsls_f_normal_one_sample, numlib::normal_one_sample<float>("imsls_f_normal_one_sample", n, x, ap), int64_t n,
                  float *x)
NUMLIB_REAL_ENTRY(double, imsls_d_normal_one_sample, numlib::normal_one_sample<double>("imsls_d_normal_one_sample", n, x, ap), int64_t n,
                  double *x)
NUMLIB_REAL_ENTRY(float, imsls_f_sign_test, numlib::sign_test<float>("imsls_f_sign_test", n, x, ap), int64_t n, float *x)
NUMLIB_REAL_ENTRY(double, imsls_d_sign_test, numlib::sign_test<double>("imsls_d_sign_test", n, x, ap), int64_t n, double *x)
#undef LAST
#define LAST x2
NUMLIB_REAL_ENTRY(float, imsls_f_normal_two_sample,
                  numlib::normal_two_sample<float>("imsls_f_normal_two_sample", n1, x1, n2, x2, ap), int64_t n1, float *x1, int64_t n2,
                  float *x2)
NUMLIB_REAL_ENTRY(double, imsls_d_normal_two_sample,
                  numlib::normal_two_sample<double>("imsls_d_normal_two_sample", n1, x1, n2, x2, ap), int64_t n1, double *x1, int64_t n2,
                  double *x2)
#undef LAST
