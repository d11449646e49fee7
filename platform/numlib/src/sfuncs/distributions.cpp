// Distribution functions of the statistical half over Boost.Math's
// distributions (the bivariate normal is the library's own): domain checks
// first, the support handled here (0 or 1 outside it), results checked after.
#include <algorithm>
#include <cmath>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/hypergeometric.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/math/constants/constants.hpp>

#include "sfuncs.hpp"
#include "sfuncs_own.hpp"

using namespace numlib;

namespace {

using Pol = SpecialPolicy;
// Returned for a NaN argument, which raises no error, and after one of the bad_ checks or
// too_large has already raised its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Arguments left out default to 0 and so cannot count as NaN. The callers test for NaN before the
// range checks, because those are mostly written as conditions that must hold: a NaN fails df > 0
// and would be reported as a domain error instead of passing through quietly.
bool any_nan(double a, double b = 0, double c = 0) { return std::isnan(a) || std::isnan(b) || std::isnan(c); }

// A probability for an inverse: strictly between 0 and 1.
bool bad_p(const SpecialCall &c, double p) {
    // The ends are refused too: the quantile at 0 or 1 is an end of the support, which for several
    // of these distributions is infinite.
    if (p > 0 && p < 1) return false;
    c.domain(NUMLIB_STAT_P_OUTSIDE_OPEN_INTERVAL, "p = %.17g; it must lie strictly between 0 and 1", p);
    return true;
}

// Returns true once the error is raised, so callers can chain checks with || and stop at the first
// failure. An infinite df passes here; the chi-squared functions catch it with too_large straight
// after, while the central t functions set no upper limit.
bool bad_df(const SpecialCall &c, double df) {
    if (df > 0) return false;
    c.domain(NUMLIB_STAT_NEED_ARGUMENT_GT_ZERO, "the degrees of freedom are %.17g; they must be positive", df);
    return true;
}

// The one route from a distribution object to a checked probability. begin() stands directly
// before the evaluation and result() directly after, since result() reads errno to recognise a
// failed evaluation. Callers have already dealt with bad parameters and with x outside the
// support.
template <class Dist>
double checked_cdf(const SpecialCall &c, const Dist &d, double x) {
    c.begin();
    return c.result(boost::math::cdf(d, x), NUMLIB_STAT_LARGE_ARG_OVERFLOW);
}

// The quantile by bisection on the distribution function: where the
// back-end's own root finders give up (they throw from inside, whatever the
// policy: the F and beta quantiles at p = 1/2 with equal degrees of
// freedom, for one).
template <class Dist>
double bisect_quantile(const Dist &d, double p) {
    // The ends of the support serve as the first bracket. An end that is already finite, such as 0
    // for chi-squared or 0 and 1 for beta, is kept as it stands.
    const auto range = boost::math::support(d);
    // An unbounded side may be given as infinity or as the largest finite double; the comparisons
    // with >= and <= below catch both forms.
    const double big = std::numeric_limits<double>::max();
    // Relies on the distribution function not decreasing: below is true to the left of the
    // quantile and false from there on. The loops keep the quantile between lo and hi on the
    // strength of this.
    auto below = [&](double x) { return boost::math::cdf(d, x) < p; };
    double lo = range.first, hi = range.second;
    // Unbounded sides: widen from +-1 by doubling.
    if (hi >= big) {
        // For a support from 0 upwards and a quantile of 37, hi runs 1, 2, 4 and on to 64, where
        // below first fails. Stopping at big / 2 keeps the last doubling from reaching infinity.
        hi = std::max(1.0, lo + 1);
        while (below(hi) && hi < big / 2) hi *= 2;
    }
    // Done after the upper side, so hi is finite here and hi - 1 is a usable start. For a quantile
    // of -37, lo runs -1, -2, -4 and on to -64, the first point whose probability is less than p.
    if (lo <= -big) {
        lo = std::min(-1.0, hi - 1);
        while (!below(lo) && lo > -big / 2) lo *= 2;
    }
    // The count is only a backstop: halving from the largest double down to the smallest subnormal
    // takes about 2098 steps. Once lo is positive the geometric mean is quicker: between 1 and 1e8
    // it tries 1e4, where the arithmetic mean would try 5e7. The two square roots are taken
    // separately because lo * hi could overflow or underflow.
    for (int i = 0; i < 2200; ++i) {
        // Geometric steps while the bracket spans orders of magnitude.
        double mid = lo > 0 && hi > 4 * lo ? std::sqrt(lo) * std::sqrt(hi) : lo + (hi - lo) / 2;
        // The usual way out: when no double is left between lo and hi, mid rounds to one of them
        // and the bracket cannot shrink further. The negated form also stops on a NaN mid.
        if (!(mid > lo && mid < hi)) break;
        (below(mid) ? lo : hi) = mid;
    }
    // With lo and hi next to each other this rounds to one of the two, so the answer is as fine as
    // double and the distribution function allow.
    return lo + (hi - lo) / 2;
}

// Three routes lead to a quantile: the back-end's value, bisection when that value fails the
// check, and bisection when the back-end throws. Callers have ensured 0 < p < 1 and valid
// parameters. The distribution function called by the check and by the bisection is the back-end's
// own.
template <class Dist>
double checked_quantile(const SpecialCall &c, const Dist &d, double p) {
    c.begin();
    double v;
    try {
        // The check that follows is relative to p: at p = 1e-100 the probability at v may differ
        // by at most 1e-106, which an absolute tolerance could not enforce. Its negated <= also
        // sends a NaN probability to the bisection. For p of 0.5 and above the back-end's value is
        // taken as it is.
        v = boost::math::quantile(d, p);
        // For a small p the back-end's root finder can stop far from the
        // root with no error (the beta quantile at p = 1e-100 came back as
        // 5.7e-38, whose probability is 8e-93): checked, else bisected.
        if (p < 0.5 && !(std::fabs(boost::math::cdf(d, v) - p) <= 1e-6 * p)) {
            // The bisection counts as a new evaluation, so that whatever state the rejected
            // attempt left is not held against the new value.
            c.begin();
            v = bisect_quantile(d, p);
        }
    } catch (const std::exception &) {
        // The exception may come from quantile or from the distribution function called in the
        // check. In either case v is not to be relied on and is computed afresh.
        c.begin();
        v = bisect_quantile(d, p);
    }
    // All routes end here, so an infinite or too large quantile raises the overflow error
    // whichever way it was found.
    return c.result(v, NUMLIB_STAT_LARGE_ARG_OVERFLOW);
}

// The unused first parameter gives this the same shape as the other bodies handed to the
// NUMLIB_DEFINE_SPECIAL macros. It goes straight to the library's normal_cdf, without begin() and
// result().
double normal_cdf_fn(const SpecialCall &, double x) { return std::isnan(x) ? x : normal_cdf(x); }

// The default-constructed distribution is the standard normal, with mean 0 and standard deviation
// 1.
double normal_inverse_fn(const SpecialCall &c, double p) {
    if (std::isnan(p)) return p;
    if (bad_p(c, p)) return kNaN;
    return checked_quantile(c, boost::math::normal_distribution<double, Pol>(), p);
}

// The parameters are checked before x is compared with the support, so x = -5 with df = 0 is an
// error and not a probability of 0.
double chi_squared_cdf_fn(const SpecialCall &c, double x, double df) {
    if (any_nan(x, df)) return kNaN;
    if (bad_df(c, df) || c.too_large("the degrees of freedom", df)) return kNaN;
    // Settled here because the back-end treats a negative or infinite x as a domain error, where
    // the probability is plainly 0 or 1.
    if (x <= 0) return 0;
    if (x == HUGE_VAL) return 1;
    return checked_cdf(c, boost::math::chi_squared_distribution<double, Pol>(df), x);
}

// The || chain raises at most one error per call: df = -1 with p = 2 reports the degrees of
// freedom and does not look at p.
double chi_squared_inverse_fn(const SpecialCall &c, double p, double df) {
    if (any_nan(p, df)) return kNaN;
    if (bad_df(c, df) || c.too_large("the degrees of freedom", df) || bad_p(c, p)) return kNaN;
    return checked_quantile(c, boost::math::chi_squared_distribution<double, Pol>(df), p);
}

// The back-end sums Poisson terms from an int index at lambda/2: above
// 2^32 the index overflows and the sum never ends.
constexpr double kMaxLambda = 1e9;

// Zero is allowed and gives the central distribution. An infinite lambda takes the first branch
// and is reported as too large; callers have filtered NaN, so the second branch is left with
// negative values.
bool bad_lambda(const SpecialCall &c, double lambda) {
    if (lambda >= 0 && lambda <= kMaxLambda) return false;
    if (lambda > kMaxLambda)
        c.domain(NUMLIB_STAT_ARG_OUT_OF_RANGE, "the non-centrality is %.17g; it must be at most %g", lambda, kMaxLambda);
    else
        c.domain(NUMLIB_STAT_ARG_LESS_THAN_ZERO, "the non-centrality is %.17g; it must not be negative", lambda);
    return true;
}

// Same order as the central version, with the limit on lambda checked before any evaluation
// because an oversized one would keep the back-end's sum running.
double nc_chi_squared_fn(const SpecialCall &c, double x, double df, double lambda) {
    if (any_nan(x, df, lambda)) return kNaN;
    if (bad_df(c, df) || c.too_large("the degrees of freedom", df) || bad_lambda(c, lambda)) return kNaN;
    if (x <= 0) return 0;
    if (x == HUGE_VAL) return 1;
    return checked_cdf(c, boost::math::non_central_chi_squared_distribution<double, Pol>(df, lambda), x);
}

// The limit on lambda matters more here than for the probability: a fall back to bisection
// evaluates the back-end's sum once for every step.
double nc_chi_squared_inverse_fn(const SpecialCall &c, double p, double df, double lambda) {
    if (any_nan(p, df, lambda)) return kNaN;
    if (bad_df(c, df) || c.too_large("the degrees of freedom", df) || bad_lambda(c, lambda) || bad_p(c, p))
        return kNaN;
    return checked_quantile(c, boost::math::non_central_chi_squared_distribution<double, Pol>(df, lambda), p);
}

// The degrees of freedom may be any positive real number here, unlike nct_cdf, which takes an
// integer.
double t_cdf_fn(const SpecialCall &c, double t, double df) {
    if (any_nan(t, df)) return kNaN;
    if (bad_df(c, df)) return kNaN;
    // The support is the whole line, so only the infinities need an answer of their own.
    if (std::isinf(t)) return t > 0 ? 1 : 0;
    return checked_cdf(c, boost::math::students_t_distribution<double, Pol>(df), t);
}

double t_inverse_fn(const SpecialCall &c, double p, double df) {
    if (any_nan(p, df)) return kNaN;
    if (bad_df(c, df) || bad_p(c, p)) return kNaN;
    return checked_quantile(c, boost::math::students_t_distribution<double, Pol>(df), p);
}

// This is the regularised lower incomplete gamma function P(a, x) with unit scale. For a = 1 it is
// 1 - e^-x, so x = 1 gives about 0.632. It is called directly and not through a distribution
// object, hence its own begin() and result().
double gamma_cdf_fn(const SpecialCall &c, double x, double a) {
    if (any_nan(x, a)) return kNaN;
    // domain() raises the error and returns NaN, so one statement does both. An infinite a passes
    // this test and is caught by too_large below.
    if (!(a > 0)) return c.domain(NUMLIB_STAT_SHAPE_PARAMETER_NEGATIVE, "a = %.17g; it must be positive", a);
    if (c.too_large("a", a)) return kNaN;
    if (x <= 0) return 0;
    if (x == HUGE_VAL) return 1;
    c.begin();
    return c.result(boost::math::gamma_p(a, x, Pol()), NUMLIB_STAT_LARGE_ARG_OVERFLOW);
}

// When both values are positive the result is that of the upper limits, and the numerator is
// reported first. Otherwise one message names both values, since they share an error code.
bool bad_dfn_dfd(const SpecialCall &c, double dfn, double dfd) {
    if (dfn > 0 && dfd > 0) return c.too_large("the numerator degrees of freedom", dfn) ||
                                   c.too_large("the denominator degrees of freedom", dfd);
    c.domain(NUMLIB_STAT_DFN_OR_DFD_IS_NEGATIVE, "the degrees of freedom are %.17g and %.17g; both must be positive",
             dfn, dfd);
    return true;
}

double f_cdf_fn(const SpecialCall &c, double x, double dfn, double dfd) {
    if (any_nan(x, dfn, dfd)) return kNaN;
    if (bad_dfn_dfd(c, dfn, dfd)) return kNaN;
    if (x <= 0) return 0;
    if (x == HUGE_VAL) return 1;
    return checked_cdf(c, boost::math::fisher_f_distribution<double, Pol>(dfn, dfd), x);
}

// With equal degrees of freedom the median is 1. If the bisection is used for it, the bracket is 0
// to 1 and the midpoints run 0.5, 0.75, 0.875 and on up.
double f_inverse_fn(const SpecialCall &c, double p, double dfn, double dfd) {
    if (any_nan(p, dfn, dfd)) return kNaN;
    if (bad_dfn_dfd(c, dfn, dfd) || bad_p(c, p)) return kNaN;
    return checked_quantile(c, boost::math::fisher_f_distribution<double, Pol>(dfn, dfd), p);
}

// Tested first for size, so an infinite shape is reported as too large, and zero and negative
// values are left for the tests below. Each shape has its own error code there.
bool bad_shapes(const SpecialCall &c, double a, double b) {
    if (c.too_large("a", a) || c.too_large("b", b)) return true;
    if (!(a > 0 && a < HUGE_VAL)) {
        c.domain(NUMLIB_STAT_PIN_MUST_BE_POSITIVE, "a = %.17g; it must be positive and finite", a);
        return true;
    }
    if (!(b > 0 && b < HUGE_VAL)) {
        c.domain(NUMLIB_STAT_QIN_MUST_BE_POSITIVE, "b = %.17g; it must be positive and finite", b);
        return true;
    }
    return false;
}

// Both ends of the support are finite, so x >= 1 also covers +inf and x <= 0 covers -inf.
double beta_cdf_fn(const SpecialCall &c, double x, double a, double b) {
    if (any_nan(x, a, b)) return kNaN;
    if (bad_shapes(c, a, b)) return kNaN;
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    return checked_cdf(c, boost::math::beta_distribution<double, Pol>(a, b), x);
}

// Bisection needs no widening here. With a = b = 1 the probability equals x, so for p = 1e-100 the
// midpoints halve from 0.5 until 2^-333 is the first below p; from then on lo is positive.
double beta_inverse_fn(const SpecialCall &c, double p, double a, double b) {
    if (any_nan(p, a, b)) return kNaN;
    if (bad_shapes(c, a, b) || bad_p(c, p)) return kNaN;
    return checked_quantile(c, boost::math::beta_distribution<double, Pol>(a, b), p);
}

// A correlation of exactly -1 or 1 is accepted and passed on to bivariate_normal. Infinite x and y
// are passed on too, as only NaN is filtered.
double bivariate_normal_fn(const SpecialCall &c, double x, double y, double rho) {
    if (any_nan(x, y, rho)) return kNaN;
    if (!(std::fabs(rho) <= 1))
        return c.domain(NUMLIB_STAT_NEED_ABS_RHO_LE_1, "rho = %.17g; it must lie in -1 to 1", rho);
    return bivariate_normal(x, y, rho);
}

// ---- integer arguments ----

template <class T, class F>
T stat_entry(const char *name, F body) {
    // The body works in double for both types. The second member of SpecialCall tells result()
    // whether the caller wants a float, so a value beyond the float range is reported there before
    // the cast would turn it into infinity.
    return run_entry<T>(Half::Stat, name, std::numeric_limits<T>::quiet_NaN(), [&]() -> T {
        const SpecialCall c{Half::Stat, std::is_same_v<T, float>};
        return static_cast<T>(body(c));
    });
}

// Beyond this the back-end's Poisson index (delta^2 / 2) leaves the int
// range, and its sums grow long well before.
constexpr double kMaxDelta = 1000;

// The non-central t's lower tail for t < 0 < delta, where the back-end
// forms 1 - F(-t; -delta) and loses every digit of a small result (even its
// sign): F = integral over s > 0 of Phi(t s - delta) times the density of
// s = sqrt(chi^2_df / df), each factor evaluated without cancellation.
// From df = 100 the density's logarithm is taken as ln(2h / sqrt(2 pi h) / s)
// + h (ln(1 + d) - d), d = s^2 - 1, with Stirling's series for ln Gamma(h):
// its terms in h ln h and h s^2 cancel (at df 2e9 the result was off by
// 2e-7).
double nct_lower_tail(int32_t df, double t, double delta) {
    // The density of s is 2 h^h / Gamma(h) * s^(df-1) * e^(-h s^2) with h = df / 2. For df = 2
    // that is 2 s e^(-s^2).
    const double h = df / 2.0;
    // Logarithm of the density's constant factor. The switch at df = 100 fits the length of
    // Stirling's series: at h = 50 the first term left out, 1 / (1680 h^7), is about 8e-16. The
    // same limit must be used in log_density, since the two forms of log_norm leave out different
    // terms.
    const double log_norm = df < 100 ? std::log(2.0) + h * std::log(h) - boost::math::lgamma(h, Pol())
                                    : std::log(2 * h / std::sqrt(2 * boost::math::constants::pi<double>() * h)) -
                                          1 / (12 * h) + 1 / (360 * h * h * h) - 1 / (1260 * std::pow(h, 5));
    auto f = [&](double s) -> double {
        // At s = 0 the factor s^(df-1) is 1 for df = 1 and 0 for larger df. The case is taken
        // apart because (df - 1) * log(s) would be 0 times -inf, a NaN, for df = 1.
        if (!(s > 0)) return df == 1 ? std::exp(log_norm) * normal_cdf(-delta) : 0.0;
        // The exponential sends the density to 0 here, whereas the formula below would subtract
        // infinities.
        if (!std::isfinite(s)) return 0.0;
        // The product (s - 1) * (s + 1) keeps the digits that s * s - 1 loses near s = 1, where
        // the density gathers for large df. log1pmx(d) gives ln(1 + d) - d without cancellation,
        // and it is 0 at s = 1.
        const double log_density = df < 100 ? log_norm + (df - 1) * std::log(s) - df * s * s / 2
                                           : log_norm - std::log(s) + h * boost::math::log1pmx((s - 1) * (s + 1));
        // With t < 0 < delta both parts of the argument are negative and add up: t = -2, s = 1,
        // delta = 3 gives Phi(-5), with nothing cancelled.
        return normal_cdf(t * s - delta) * std::exp(log_density);
    };
    // Split at the density's mode, where the integrand is largest.
    const double mode = df > 1 ? std::sqrt((df - 1.0) / df) : 0.5;
    using GK = boost::math::quadrature::gauss_kronrod<double, 61>;
    // The mode solves (df - 1) / s = df * s; for df = 4 it is sqrt(0.75), about 0.866. For df = 1
    // the density falls from s = 0 on, and 0.5 is simply an inner point. Each half may be
    // subdivided to depth 12 and aims at a relative error of 1e-14.
    return GK::integrate(f, 0.0, mode, 12, 1e-14) + GK::integrate(f, mode, HUGE_VAL, 12, 1e-14);
}

// df goes through int32_arg before anything else, so its range is dealt with even when t or delta
// is NaN.
double nct_cdf(const SpecialCall &c, double t, int64_t df64, double delta) {
    const int32_t df = int32_arg(Half::Stat, df64, "the degrees of freedom");
    if (any_nan(t, delta)) return kNaN;
    if (bad_df(c, df)) return kNaN;
    if (!(std::fabs(delta) <= kMaxDelta))
        return c.domain(NUMLIB_STAT_ARG_OUT_OF_RANGE, "the non-centrality is %.17g; it must lie in -%g to %g", delta,
                        kMaxDelta, kMaxDelta);
    if (std::isinf(t)) return t > 0 ? 1 : 0;
    // Only this combination of signs needs the integral. It comes after the infinite t are
    // answered, because t * s with s = 0 would be NaN.
    if (t < 0 && delta > 0) return nct_lower_tail(df, t, delta);
    return checked_cdf(c, boost::math::non_central_t_distribution<double, Pol>(df, delta), t);
}

double nct_inverse(const SpecialCall &c, double p, int64_t df64, double delta) {
    const int32_t df = int32_arg(Half::Stat, df64, "the degrees of freedom");
    if (any_nan(p, delta)) return kNaN;
    if (bad_df(c, df) || bad_p(c, p)) return kNaN;
    if (!(std::fabs(delta) <= kMaxDelta))
        return c.domain(NUMLIB_STAT_ARG_OUT_OF_RANGE, "the non-centrality is %.17g; it must lie in -%g to %g", delta,
                        kMaxDelta, kMaxDelta);
    return checked_quantile(c, boost::math::non_central_t_distribution<double, Pol>(df, delta), p);
}

// Gives the probability of at most k events. theta is checked before the sign of k, so a bad theta
// is an error even where the answer would be 0.
double poisson_cdf(const SpecialCall &c, int64_t k64, double theta) {
    const int32_t k = int32_arg(Half::Stat, k64, "k");
    if (std::isnan(theta)) return theta;
    if (!(theta > 0 && theta < HUGE_VAL))
        return c.domain(NUMLIB_STAT_THETA_MUST_BE_POSITIVE, "theta = %.17g; it must be positive and finite", theta);
    if (k < 0) return 0;
    return checked_cdf(c, boost::math::poisson_distribution<double, Pol>(theta), k);
}

double hyper_cdf(const SpecialCall &c, int64_t k64, int64_t n64, int64_t m64, int64_t l64) {
    const int32_t k = int32_arg(Half::Stat, k64, "k");
    const int32_t n = int32_arg(Half::Stat, n64, "the sample size");
    const int32_t m = int32_arg(Half::Stat, m64, "the number of marked items");
    const int32_t l = int32_arg(Half::Stat, l64, "the lot size");
    if (n <= 0 || m <= 0)
        return c.domain(NUMLIB_STAT_NEED_N_GREATER_THAN_ZERO, "n = %d and m = %d; both must be positive", n, m);
    // As n and m are positive by now, this also guarantees a positive lot size.
    if (l < n || l < m)
        return c.domain(NUMLIB_STAT_LOT_SIZE_TOO_SMALL, "the lot size is %d; it must be at least n = %d and m = %d", l,
                        n, m);
    // The fewest marked items a sample can hold. With a lot of 10, a sample of 7 and 6 marked,
    // only 4 are unmarked, so at least 3 marked ones are drawn. The sum is formed in 64 bits
    // because n + m can exceed the int32 range.
    const int64_t low = std::max<int64_t>(0, int64_t{n} + m - l);
    if (k < low) return 0;
    // A sample cannot hold more marked items than it has items or than the lot has marked ones: at
    // most 6 in the same example.
    if (k >= std::min(n, m)) return 1;
    // The back-end expects the marked count, then the sample size, then the lot size, which
    // differs from this function's own order of n before m.
    return checked_cdf(c, boost::math::hypergeometric_distribution<double, Pol>(m, n, l), k);
}

// Unlike bad_p for the inverses, p = 0 and p = 1 are valid here. Only k from 0 to n - 1 reaches
// the back-end; n = 2, k = 1, p = 0.5 gives 0.75.
double binomial_cdf(const SpecialCall &c, int64_t k64, int64_t n64, double p) {
    const int32_t k = int32_arg(Half::Stat, k64, "k");
    const int32_t n = int32_arg(Half::Stat, n64, "the number of trials");
    if (std::isnan(p)) return p;
    if (n <= 0) return c.domain(NUMLIB_STAT_NEED_N_GREATER_THAN_ZERO, "n = %d; it must be positive", n);
    if (!(p >= 0 && p <= 1))
        return c.domain(NUMLIB_STAT_BAD_PROBABILITY_VALUE, "p = %.17g; it must lie in 0 to 1", p);
    if (k < 0) return 0;
    if (k >= n) return 1;
    return checked_cdf(c, boost::math::binomial_distribution<double, Pol>(n, p), k);
}

}  // namespace

// Each line ties a float and a double entry point to one body above, which works in double for
// both. The argument order of the body is therefore the order of the public function.
NUMLIB_DEFINE_SPECIAL1(Half::Stat, imsls_f_normal_cdf, imsls_d_normal_cdf, normal_cdf_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Stat, imsls_f_normal_inverse_cdf, imsls_d_normal_inverse_cdf, normal_inverse_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Stat, imsls_f_chi_squared_cdf, imsls_d_chi_squared_cdf, chi_squared_cdf_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Stat, imsls_f_chi_squared_inverse_cdf, imsls_d_chi_squared_inverse_cdf,
                       chi_squared_inverse_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_non_central_chi_sq, imsls_d_non_central_chi_sq, nc_chi_squared_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_non_central_chi_sq_inv, imsls_d_non_central_chi_sq_inv,
                       nc_chi_squared_inverse_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Stat, imsls_f_t_cdf, imsls_d_t_cdf, t_cdf_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Stat, imsls_f_t_inverse, imsls_d_t_inverse, t_inverse_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Stat, imsls_f_gamma_cdf, imsls_d_gamma_cdf, gamma_cdf_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_F_cdf, imsls_d_F_cdf, f_cdf_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_F_inverse_cdf, imsls_d_F_inverse_cdf, f_inverse_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_beta_cdf, imsls_d_beta_cdf, beta_cdf_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_beta_inverse_cdf, imsls_d_beta_inverse_cdf, beta_inverse_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Stat, imsls_f_bivariate_normal_cdf, imsls_d_bivariate_normal_cdf, bivariate_normal_fn)

extern "C" float imsls_f_non_central_t_cdf(float t, int64_t df, float delta) {
    // The integer stays int64_t up to int32_arg. Passed as a float, 16777217 would already have
    // become 16777216 before its range was checked.
    return stat_entry<float>("imsls_f_non_central_t_cdf", [&](const SpecialCall &c) { return nct_cdf(c, t, df, delta); });
}
extern "C" double imsls_d_non_central_t_cdf(double t, int64_t df, double delta) {
    return stat_entry<double>("imsls_d_non_central_t_cdf", [&](const SpecialCall &c) { return nct_cdf(c, t, df, delta); });
}
extern "C" float imsls_f_non_central_t_inv_cdf(float p, int64_t df, float delta) {
    return stat_entry<float>("imsls_f_non_central_t_inv_cdf",
                             [&](const SpecialCall &c) { return nct_inverse(c, p, df, delta); });
}
extern "C" double imsls_d_non_central_t_inv_cdf(double p, int64_t df, double delta) {
    return stat_entry<double>("imsls_d_non_central_t_inv_cdf",
                              [&](const SpecialCall &c) { return nct_inverse(c, p, df, delta); });
}
extern "C" float imsls_f_poisson_cdf(int64_t k, float theta) {
    return stat_entry<float>("imsls_f_poisson_cdf", [&](const SpecialCall &c) { return poisson_cdf(c, k, theta); });
}
extern "C" double imsls_d_poisson_cdf(int64_t k, double theta) {
    return stat_entry<double>("imsls_d_poisson_cdf", [&](const SpecialCall &c) { return poisson_cdf(c, k, theta); });
}
extern "C" float imsls_f_hyper_cdf(int64_t k, int64_t n, int64_t m, int64_t l) {
    return stat_entry<float>("imsls_f_hyper_cdf", [&](const SpecialCall &c) { return hyper_cdf(c, k, n, m, l); });
}
extern "C" double imsls_d_hyper_cdf(int64_t k, int64_t n, int64_t m, int64_t l) {
    return stat_entry<double>("imsls_d_hyper_cdf", [&](const SpecialCall &c) { return hyper_cdf(c, k, n, m, l); });
}
extern "C" float imsls_f_binomial_cdf(int64_t k, int64_t n, float p) {
    return stat_entry<float>("imsls_f_binomial_cdf", [&](const SpecialCall &c) { return binomial_cdf(c, k, n, p); });
}
extern "C" double imsls_d_binomial_cdf(int64_t k, int64_t n, double p) {
    return stat_entry<double>("imsls_d_binomial_cdf", [&](const SpecialCall &c) { return binomial_cdf(c, k, n, p); });
}
