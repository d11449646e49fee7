// Time-series preparation and correlation (statistical half): differencing,
// the Box-Cox power transform, sample autocorrelations with their standard
// errors, partial autocorrelations (Durbin-Levinson) and the Ljung-Box
// lack-of-fit test. Computed in double in both precisions.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/special_functions/gamma.hpp>

#include <numlib/timeseries.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "timeseries.hpp"

namespace numlib {

namespace {

// Implements five routines as templates over the caller's type T and exposes each as a float and a
// double entry at the end. They share one path: read the option list, check the arguments, widen
// the input to double, compute in local vectors, and convert the result to T in result_block.
// Outputs are written last, so a refused call leaves the caller's buffers as they were. Bad
// arguments go to terminal, after which the code carries on as if it cannot return; conditions of
// the series itself go to raise, followed by an explicit null return.
constexpr Half h = Half::Stat;
// Marks the positions that differencing cannot fill when the result keeps the length of the
// series.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores a result in the caller's buffer or, when user is null, in a block from hand_out that
// becomes the return value. A caller's buffer must have room for res.size() values, as its length
// is not known here. The size is raised to at least one element so that a zero-byte block is not
// requested. Narrowing to T happens here and not during the computation.
template <class T>
T *result_block(T *user, const std::vector<double> &res) {
    T *out = user ? user : static_cast<T *>(hand_out(std::max<std::size_t>(res.size(), 1) * sizeof(T)));
    for (std::size_t k = 0; k < res.size(); ++k) out[k] = static_cast<T>(res[k]);
    return out;
}

// Returns the first value of an option as an address and refuses null, so a non-null output
// pointer later on means that the option was given.
void *need_address(const Option &o, const char *what) {
    if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
    return o.v[0].a;
}

// The caller goes on to dereference p, so this check has to come before the first read of the
// array.
void need_data(const void *p, const char *what) {
    if (!p) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The %s is a null pointer.", what);
}

// ---- differencing ----

const OptionRule kDifferenceOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_TS_EXCLUDE_FIRST, ""}, {NUMLIB_TS_INCLUDE_FIRST, ""},
    {NUMLIB_TS_N_LOST, "a"},            {NUMLIB_TS_ORDERS, "a"},
};

// Applies the differences one period after another, each as often as its order says, in a working
// copy of the series. The result has n values with the lost ones as NaN, or n minus the lost ones
// when they are excluded.
template <class T>
T *difference(const char *entry, int64_t n64, const T *z, int64_t nd64, const int64_t *periods, va_list ap) {
    OptionList opts;
    // The 4 equals the number of fixed arguments ahead of the options; the other routines pass
    // their own count in the same place.
    opts.read(h, entry, 4, std::nullopt, ap, kDifferenceOptions);
    T *user = nullptr;
    int64_t *n_lost_out = nullptr;
    const int64_t *orders = nullptr;
    bool exclude = false;
    // Options take effect in the order given, so when both EXCLUDE_FIRST and INCLUDE_FIRST occur
    // the later one decides.
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(need_address(o, "result")); break;
        case NUMLIB_TS_EXCLUDE_FIRST: exclude = true; break;
        case NUMLIB_TS_INCLUDE_FIRST: exclude = false; break;
        case NUMLIB_TS_N_LOST: n_lost_out = static_cast<int64_t *>(need_address(o, "count of lost observations")); break;
        case NUMLIB_TS_ORDERS: orders = static_cast<const int64_t *>(need_address(o, "orders")); break;
        }
    }
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (n64 > INT32_MAX) terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of observations is too large.");
    if (nd64 < 1 || nd64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                 "The number of differences is %lld; it must be at least 1 and at most 2147483647.",
                 static_cast<long long>(nd64));
    need_data(z, "series");
    need_data(periods, "array of periods");
    // Observations lost: the sum of period times order, capped at n.
    int64_t lost = 0;
    // This pass validates every period and order before any data is touched. Without orders each
    // period counts once: periods 1 and 12 lose 13 observations, so at least 14 are needed.
    for (int64_t i = 0; i < nd64; ++i) {
        const int64_t ord = orders ? orders[i] : 1;
        if (periods[i] < 1)
            terminal(h, NUMLIB_STAT_PERIODS_LT_ZERO, "Period %lld is %lld; periods must be at least 1.",
                     static_cast<long long>(i), static_cast<long long>(periods[i]));
        if (ord < 0)
            terminal(h, NUMLIB_STAT_ORDER_NEGATIVE, "Order %lld is %lld; orders must not be negative.",
                     static_cast<long long>(i), static_cast<long long>(ord));
        int64_t add = 0;
        // Huge periods or orders can overflow 64 bits, so overflow counts as losing too much. Once
        // lost is n + 1 it stays there, because later terms are not negative and push it above n
        // again. The loop still runs on, so a bad period or order further along is reported under
        // its own code.
        if (__builtin_mul_overflow(periods[i], ord, &add) || __builtin_add_overflow(lost, add, &lost) || lost > n64)
            lost = n64 + 1;
    }
    // Equality is refused too, as at least one difference must remain. This also guarantees done <
    // n in the loops below.
    if (lost >= n64)
        terminal(h, NUMLIB_STAT_LARGER_NOBS_REQUIRED,
                 "Differencing loses every observation; the %lld observations must exceed the sum of periods times "
                 "orders.",
                 static_cast<long long>(n64));
    const std::size_t n = static_cast<std::size_t>(n64);
    std::vector<double> w(n);
    for (std::size_t t = 0; t < n; ++t) w[t] = static_cast<double>(z[t]);
    std::size_t done = 0;  // leading observations already lost
    for (int64_t i = 0; i < nd64; ++i) {
        const std::size_t p = static_cast<std::size_t>(periods[i]);
        const int64_t ord = orders ? orders[i] : 1;
        for (int64_t k = 0; k < ord; ++k) {
            // Runs from the end downwards so that w[t - p] still holds the value from the previous
            // round; going upwards would subtract values already differenced. The last t is done +
            // p, whose partner w[done] is the first valid value. With 1, 4, 9, 16, 25 and period 1
            // the first round leaves 3, 5, 7, 9 from index 1, and the second leaves 2, 2, 2 from
            // index 2.
            for (std::size_t t = n; t-- > done + p;) w[t] -= w[t - p];
            done += p;
        }
    }
    std::vector<double> res;
    if (exclude) {
        res.assign(w.begin() + static_cast<std::ptrdiff_t>(done), w.end());
    } else {
        // The leading positions still hold original or partly differenced values, for example w[0]
        // = 1 in the series of squares, and must not pass for results.
        std::fill(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(done), kNaN);
        res = std::move(w);
    }
    T *out = result_block(user, res);
    if (n_lost_out) *n_lost_out = static_cast<int64_t>(done);
    return out;
}

// ---- Box-Cox ----

const OptionRule kBoxCoxOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_TS_SHIFT, "d"},
    {NUMLIB_TS_INVERSE, ""},
};

// Forward, this computes ((x + shift)^lambda - 1) / lambda, or log(x + shift) for lambda 0; the
// inverse solves the same formula for x. The first bad observation ends the call before anything
// is stored.
template <class T>
T *box_cox(const char *entry, int64_t n64, const T *z, double lambda, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kBoxCoxOptions);
    T *user = nullptr;
    double shift = 0;
    bool inverse = false;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(need_address(o, "result")); break;
        // Read as a double for both precisions, because variadic floating-point arguments arrive
        // as double.
        case NUMLIB_TS_SHIFT: shift = o.v[0].d; break;
        case NUMLIB_TS_INVERSE: inverse = true; break;
        }
    }
    if (n64 < 1 || n64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_BCTR_ILLEGAL_NOBS,
                 "The number of observations is %lld; it must be at least 1 and at most 2147483647.",
                 static_cast<long long>(n64));
    need_data(z, "data");
    // The power and the shift are checked together and share one condition code. An infinite or
    // NaN value would otherwise spread to the whole result.
    if (!std::isfinite(lambda) || !std::isfinite(shift))
        terminal(h, NUMLIB_STAT_BCTR_ILLEGAL_SHIFT, "The power (%g) and the shift (%g) must be finite.", lambda,
                 shift);
    const std::size_t n = static_cast<std::size_t>(n64);
    std::vector<double> res(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(z[i]);
        if (std::isnan(x))
            terminal(h, NUMLIB_STAT_BCTR_CONTAINS_NAN, "Observation %zu is NaN; the data must not contain NaN.", i);
        if (inverse) {
            // log1p(lambda * x) / lambda is the logarithm of the shifted value. With lambda 0.5
            // and x = 2 it is log(2) / 0.5, about 1.386, whose exponential is 4; the shift then
            // comes off.
            res[i] = (lambda == 0 ? std::exp(x) : std::exp(std::log1p(lambda * x) / lambda)) - shift;
        } else {
            const double xs = x + shift;
            // Zero is refused along with negative values, since the logarithm below needs a
            // positive argument. The inverse direction has no such test because there the shift is
            // applied last.
            if (!(xs > 0))
                terminal(h, NUMLIB_STAT_BCTR_ILLEGAL_SHIFT,
                         "Observation %zu plus the shift is %g; every shifted observation must be positive.", i, xs);
            // expm1 keeps the digits that a power minus 1 would cancel when lambda * log(xs) is
            // small. With lambda 0.5 and xs = 4 it gives (2 - 1) / 0.5 = 2, the value the inverse
            // above starts from.
            res[i] = lambda == 0 ? std::log(xs) : std::expm1(lambda * std::log(xs)) / lambda;
        }
    }
    return result_block(user, res);
}

// ---- autocorrelations ----

const OptionRule kAutocorrelationOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_TS_ACV, "a"},       {NUMLIB_TS_SEAC, "ai"},
    {NUMLIB_TS_XMEAN_IN, "a"},          {NUMLIB_TS_XMEAN_OUT, "a"},
};

// Bartlett's large-lag variance of r_k, the sum over |i| <= lagmax with the
// correlations beyond lagmax taken as 0.
double bartlett_se(const std::vector<double> &r, int64_t k, double n) {
    const int64_t L = static_cast<int64_t>(r.size()) - 1;
    // Correlations are symmetric in the lag, so negative lags read the same entry, and lags
    // outside the computed range count as 0 instead of reading past r.
    auto rho = [&](int64_t j) { return std::llabs(j) > L ? 0.0 : r[static_cast<std::size_t>(std::llabs(j))]; };
    const double rk = r[static_cast<std::size_t>(k)];
    double s = 0;
    // For a series without correlation, r = 1, 0, 0, ..., just the i = 0 term survives and s is 1,
    // so 100 observations give a standard error of 0.1. The work per call grows with L, and a full
    // set of lags grows with its square.
    for (int64_t i = -L; i <= L; ++i) {
        const double ri = rho(i);
        s += ri * ri + rho(i - k) * rho(i + k) - 4 * ri * rk * rho(i - k) + 2 * ri * ri * rk * rk;
    }
    // Cutting the sum off at L, or rounding, can leave it slightly negative; the clamp keeps the
    // square root from returning NaN.
    return std::sqrt(std::max(0.0, s) / n);
}

// Computes autocovariances about the mean, scales them by lag 0 and, on request, derives standard
// errors from the scaled values. The main result and the autocovariances hold lagmax + 1 values
// from lag 0, the standard errors lagmax values from lag 1.
template <class T>
T *autocorrelation(const char *entry, int64_t n64, const T *x, int64_t lagmax, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kAutocorrelationOptions);
    T *user = nullptr, *acv_out = nullptr, *seac_out = nullptr, *mean_out = nullptr;
    const T *mean_in = nullptr;
    int64_t se_option = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(need_address(o, "result")); break;
        case NUMLIB_TS_ACV: acv_out = static_cast<T *>(need_address(o, "autocovariances")); break;
        case NUMLIB_TS_SEAC:
            seac_out = static_cast<T *>(need_address(o, "standard errors"));
            // The second value of the option selects the formula; it is checked further down, and
            // just when standard errors are wanted.
            se_option = o.v[1].i;
            break;
        case NUMLIB_TS_XMEAN_IN: mean_in = static_cast<const T *>(need_address(o, "mean")); break;
        case NUMLIB_TS_XMEAN_OUT: mean_out = static_cast<T *>(need_address(o, "mean")); break;
        }
    }
    if (n64 < 2 || n64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE,
                 "The number of observations is %lld; it must be at least 2 and at most 2147483647.",
                 static_cast<long long>(n64));
    // A lag below n leaves at least one product in every autocovariance sum.
    if (lagmax < 1 || lagmax >= n64)
        terminal(h, NUMLIB_STAT_MAXLAG_OUT_OF_RANGE, "The largest lag is %lld; it must lie in [1, %lld].",
                 static_cast<long long>(lagmax), static_cast<long long>(n64 - 1));
    if (seac_out && se_option != 1 && se_option != 2)
        terminal(h, NUMLIB_STAT_WRONG_ISEOPT_VALUE,
                 "The standard-error option is %lld; it must be 1 (Bartlett) or 2 (Moran).",
                 static_cast<long long>(se_option));
    need_data(x, "series");
    const std::size_t n = static_cast<std::size_t>(n64), L = static_cast<std::size_t>(lagmax);
    std::vector<double> d(n);
    double mean = 0;
    for (std::size_t t = 0; t < n; ++t) {
        d[t] = static_cast<double>(x[t]);
        if (std::isnan(d[t])) {
            // Bad data is raised as fatal rather than terminal, so this path has to return null
            // itself.
            raise(h, NUMLIB_FATAL, NUMLIB_STAT_X_CONTAINS_NAN, "Observation %zu is NaN; the series must not contain NaN.",
                  t);
            return nullptr;
        }
    }
    if (mean_in) {
        // A supplied mean replaces the sample mean and is also what XMEAN_OUT reports back.
        mean = static_cast<double>(*mean_in);
    } else {
        // Mean with a correction pass.
        double s = 0;
        for (double v : d) s += v;
        mean = s / static_cast<double>(n);
        // The deviations would sum to zero in exact arithmetic. What is left in c comes from
        // rounding, and its average is added back to the mean.
        double c = 0;
        for (double v : d) c += v - mean;
        mean += c / static_cast<double>(n);
    }
    for (double &v : d) v -= mean;
    std::vector<double> acv(L + 1), r(L + 1);
    // The limit on n makes this cast fit the int length that the BLAS call takes.
    const int ni = static_cast<int>(n);
    // Each sum is divided by n and not by its n - k terms, which keeps the sequence positive
    // semidefinite. For 1, 3, 2, 5 the mean is 2.75, acv[0] is 8.75 / 4 = 2.1875 and acv[1] is
    // -2.3125 / 4, about -0.578, so r[1] is about -0.264.
    for (std::size_t k = 0; k <= L; ++k)
        acv[k] = cblas_ddot(ni - static_cast<int>(k), d.data(), 1, d.data() + k, 1) / static_cast<double>(n);
    // Written as a negation so that NaN fails as well. Infinite observations pass the NaN test
    // above but end here, because they make the variance infinite or NaN.
    if (!(acv[0] > 0) || !std::isfinite(acv[0])) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_CONSTANT_SERIES,
              "The series has no variance about its mean; its autocorrelations are undefined.");
        return nullptr;
    }
    for (std::size_t k = 0; k <= L; ++k) r[k] = acv[k] / acv[0];
    std::vector<double> se;
    if (seac_out) {
        se.resize(L);
        const double dn = static_cast<double>(n);
        // Lag k goes to index k - 1, as lag 0 has no standard error. Moran's formula needs just n
        // and k: with n = 100 and k = 1 it is sqrt(99 / 10200), about 0.0985.
        for (std::size_t k = 1; k <= L; ++k)
            se[k - 1] = se_option == 1 ? bartlett_se(r, static_cast<int64_t>(k), dn)
                                       : std::sqrt((dn - static_cast<double>(k)) / (dn * (dn + 2)));
    }
    // Nothing is written before this point, so both null returns above leave the caller's arrays
    // alone.
    T *out = result_block(user, r);
    if (acv_out) result_block(acv_out, acv);
    if (seac_out) result_block(seac_out, se);
    if (mean_out) *mean_out = static_cast<T>(mean);
    return out;
}

// ---- partial autocorrelations ----

const OptionRule kResultOnly[] = {{NUMLIB_OPT_STAT_RETURN_USER, "a"}};

// Correlations r[0..lagmax] = cf / cf[0]; each within [-1, 1].
std::vector<double> correlations(const char *what, const double *cf0, std::size_t L, int64_t bad_code) {
    std::vector<double> r(L + 1);
    const double c0 = cf0[0];
    // Stated so that NaN fails along with zero and negative values. The caller supplies the code,
    // which lets the two routines using this helper report the same fault under their own
    // conditions.
    if (!(c0 > 0) || !std::isfinite(c0))
        terminal(h, bad_code, "The %s at lag 0 is %g; it must be positive.", what, c0);
    for (std::size_t k = 0; k <= L; ++k) {
        // Dividing by lag 0 lets callers pass autocovariances as well: 2, 1 becomes 1, 0.5.
        r[k] = cf0[k] / c0;
        // The bound has no rounding allowance, and a NaN at any lag fails the negated comparison
        // too.
        if (!(std::fabs(r[k]) <= 1))
            terminal(h, bad_code, "The %s at lag %zu is %g times its value at lag 0; it must lie in [-1, 1].", what, k,
                     r[k]);
    }
    return r;
}

// Reads n values from p. Both callers ask for lagmax + 1, so the caller's array must include lag
// 0.
template <class T>
std::vector<double> widen(const T *p, std::size_t n) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(p[i]);
    return v;
}

// Solves the Yule-Walker equations one order at a time; the last coefficient of the order-k fit is
// the partial autocorrelation at lag k.
template <class T>
T *partial_autocorrelation(const char *entry, int64_t lagmax, const T *cf, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kResultOnly);
    T *user = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_OPT_STAT_RETURN_USER) user = static_cast<T *>(need_address(o, "result"));
    // The upper limit lies one below INT32_MAX so that the lagmax + 1 values read from cf still
    // count within 32 bits.
    if (lagmax < 1 || lagmax >= INT32_MAX)
        terminal(h, NUMLIB_STAT_MAXLAG_OUT_OF_RANGE, "The largest lag is %lld; it must lie in [1, 2147483646].",
                 static_cast<long long>(lagmax));
    need_data(cf, "array of autocorrelations");
    const std::size_t L = static_cast<std::size_t>(lagmax);
    const std::vector<double> c = widen(cf, L + 1);
    const std::vector<double> r = correlations("autocorrelation", c.data(), L, NUMLIB_STAT_CORR_FCN_OUT_OF_RANGE);
    // Durbin-Levinson: phi holds the coefficients of the order-k fit, v its
    // innovation variance relative to lag 0.
    std::vector<double> pac(L), phi(L + 1, 0.0), prev(L + 1, 0.0);
    double v = 1;
    for (std::size_t k = 1; k <= L; ++k) {
        // num is the part of r[k] that the previous fit does not explain. For r = 1, 0.5, 0.4 the
        // first order gives a = 0.5 and v = 0.75; at k = 2 num is 0.4 - 0.5 * 0.5 = 0.15, so a =
        // 0.2.
        double num = r[k];
        for (std::size_t j = 1; j < k; ++j) num -= prev[j] * r[k - j];
        // A partial autocorrelation of 1 or -1 makes v zero, and one beyond that makes it
        // negative. The test runs before v is used as a divisor, so v reaching zero at the last
        // lag is no error: correlations 1, 1 with lagmax 1 return 1. The message names k - 1, the
        // last order that could be fitted.
        if (!(v > 0)) {
            raise(h, NUMLIB_FATAL, NUMLIB_STAT_YULE_WALKER_SINGULAR,
                  "The autocorrelations up to lag %zu are not positive definite; the partial autocorrelations are "
                  "undefined.",
                  k - 1);
            return nullptr;
        }
        const double a = num / v;
        phi[k] = a;
        // Reads the old coefficients from prev because phi[j] and phi[k - j] depend on each
        // other's former values; updating in place would mix two orders. In the example phi[1]
        // becomes 0.5 - 0.2 * 0.5 = 0.4.
        for (std::size_t j = 1; j < k; ++j) phi[j] = prev[j] - a * prev[k - j];
        v *= 1 - a * a;
        pac[k - 1] = a;
        prev = phi;
    }
    return result_block(user, pac);
}

// ---- Ljung-Box lack of fit ----

const OptionRule kLackOfFitOptions[] = {{NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_TS_LAGMIN, "i"}};

// Returns two values, the statistic and its p-value, so a caller's buffer needs room for two.
template <class T>
T *lack_of_fit(const char *entry, int64_t n64, const T *cf, int64_t lagmax, int64_t npfree, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kLackOfFitOptions);
    T *user = nullptr;
    int64_t lagmin = 1;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(need_address(o, "result")); break;
        case NUMLIB_TS_LAGMIN: lagmin = o.v[0].i; break;
        }
    }
    if (n64 < 2 || n64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE,
                 "The number of observations is %lld; it must be at least 2 and at most 2147483647.",
                 static_cast<long long>(n64));
    // Besides ordering the lags, this keeps the divisor n - k in the sum at 1 or more.
    if (lagmin < 1 || lagmin > lagmax || lagmax >= n64)
        terminal(h, NUMLIB_STAT_BAD_LAGS,
                 "The lags run from %lld to %lld; they must satisfy 1 <= first <= largest < %lld (the observations).",
                 static_cast<long long>(lagmin), static_cast<long long>(lagmax), static_cast<long long>(n64));
    // The lags are checked, so lagmax - lagmin + 1 fits; npfree is not yet.
    const int64_t df = npfree < 0 ? 0 : lagmax - lagmin + 1 - npfree;
    if (npfree < 0 || df < 1)
        terminal(h, NUMLIB_STAT_BAD_NPFREE,
                 "The number of free parameters is %lld; it must lie in [0, %lld] for lags %lld to %lld.",
                 static_cast<long long>(npfree), static_cast<long long>(lagmax - lagmin), static_cast<long long>(lagmin),
                 static_cast<long long>(lagmax));
    need_data(cf, "array of autocorrelations");
    const std::size_t L = static_cast<std::size_t>(lagmax);
    const std::vector<double> c = widen(cf, L + 1);
    // All lags from 0 are checked, including those below lagmin that the sum leaves out.
    const std::vector<double> r = correlations("autocorrelation", c.data(), L, NUMLIB_STAT_BAD_CF);
    const double n = static_cast<double>(n64);
    double s = 0;
    // Dividing by n - k gives more weight to the higher lags, whose correlations rest on fewer
    // products.
    for (std::size_t k = static_cast<std::size_t>(lagmin); k <= L; ++k) s += r[k] * r[k] / (n - static_cast<double>(k));
    const double q = n * (n + 2) * s;
    // The upper tail of a chi-square distribution with df degrees of freedom is the regularized
    // incomplete gamma function at df / 2 and q / 2. For df = 2 it reduces to exp(-q / 2), and q =
    // 0 gives 1.
    const double p = boost::math::gamma_q(0.5 * static_cast<double>(df), 0.5 * q);
    return result_block(user, std::vector<double>{q, p});
}

}  // namespace

}  // namespace numlib

// Each float and double pair runs the same template. The name after the parameter list is the last
// fixed parameter, the one from which variadic arguments are counted, so it must change with the
// signature. The string passed on must match the entry's own name.
NUMLIB_TS_ENTRY(float, imsls_f_difference, (int64_t n, float *z, int64_t nd, int64_t *periods, ...), periods,
                numlib::difference<float>("imsls_f_difference", n, z, nd, periods, ap))
NUMLIB_TS_ENTRY(double, imsls_d_difference, (int64_t n, double *z, int64_t nd, int64_t *periods, ...), periods,
                numlib::difference<double>("imsls_d_difference", n, z, nd, periods, ap))
NUMLIB_TS_ENTRY(float, imsls_f_box_cox_transform, (int64_t n, float *z, float power, ...), power,
                numlib::box_cox<float>("imsls_f_box_cox_transform", n, z, static_cast<double>(power), ap))
NUMLIB_TS_ENTRY(double, imsls_d_box_cox_transform, (int64_t n, double *z, double power, ...), power,
                numlib::box_cox<double>("imsls_d_box_cox_transform", n, z, power, ap))
NUMLIB_TS_ENTRY(float, imsls_f_autocorrelation, (int64_t n, float *x, int64_t lagmax, ...), lagmax,
                numlib::autocorrelation<float>("imsls_f_autocorrelation", n, x, lagmax, ap))
NUMLIB_TS_ENTRY(double, imsls_d_autocorrelation, (int64_t n, double *x, int64_t lagmax, ...), lagmax,
                numlib::autocorrelation<double>("imsls_d_autocorrelation", n, x, lagmax, ap))
NUMLIB_TS_ENTRY(float, imsls_f_partial_autocorrelation, (int64_t lagmax, float *cf, ...), cf,
                numlib::partial_autocorrelation<float>("imsls_f_partial_autocorrelation", lagmax, cf, ap))
NUMLIB_TS_ENTRY(double, imsls_d_partial_autocorrelation, (int64_t lagmax, double *cf, ...), cf,
                numlib::partial_autocorrelation<double>("imsls_d_partial_autocorrelation", lagmax, cf, ap))
NUMLIB_TS_ENTRY(float, imsls_f_lack_of_fit, (int64_t n, float *cf, int64_t lagmax, int64_t npfree, ...), npfree,
                numlib::lack_of_fit<float>("imsls_f_lack_of_fit", n, cf, lagmax, npfree, ap))
NUMLIB_TS_ENTRY(double, imsls_d_lack_of_fit, (int64_t n, double *cf, int64_t lagmax, int64_t npfree, ...), npfree,
                numlib::lack_of_fit<double>("imsls_d_lack_of_fit", n, cf, lagmax, npfree, ap))
