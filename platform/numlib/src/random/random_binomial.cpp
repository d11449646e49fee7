// Binomial quantities: the probability function and the coefficient (exact in 128-bit integers while below 2^64, else a
// long double product).
#include <numlib/random_tables.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>


#include "errors.hpp"
#include "sfuncs.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loader's saddle-point form of the binomial probability (Loader 2000):
// exact in the parts that cancel, so far tails and p near 0 or 1 keep their
// relative accuracy.

// ln(n!) - ((n + 1/2) ln n - n + ln sqrt(2 pi)), n >= 0.
double stirlerr(double n) {
    if (n <= 15) {
        const long double x = n;
        return static_cast<double>(std::lgammal(x + 1) - (x + 0.5L) * std::log(x) + x -
                                   0.918938533204672741780329736405617639861L);
    }
    const double nn = n * n;
    constexpr double s0 = 1.0 / 12, s1 = 1.0 / 360, s2 = 1.0 / 1260, s3 = 1.0 / 1680, s4 = 1.0 / 1188;
    if (n > 500) return (s0 - s1 / nn) / n;
    if (n > 80) return (s0 - (s1 - s2 / nn) / nn) / n;
    if (n > 35) return (s0 - (s1 - (s2 - s3 / nn) / nn) / nn) / n;
    return (s0 - (s1 - (s2 - (s3 - s4 / nn) / nn) / nn) / nn) / n;
}

// x ln(x / m) + m - x, by its series when x is near m.
double bd0(double x, double m) {
    if (std::fabs(x - m) < 0.1 * (x + m)) {
        double v = (x - m) / (x + m);
        double sum = (x - m) * v;
        double ej = 2 * x * v;
        v *= v;
        for (int j = 1; j < 1000; ++j) {
            ej *= v;
            const double next = sum + ej / (2 * j + 1);
            if (next == sum) return next;
            sum = next;
        }
        return sum;
    }
    return x * std::log(x / m) + m - x;
}

double binomial_pdf(int64_t k, int64_t n, double p) {
    if (n < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO,
              "The number of trials is %lld; it must not be negative.", static_cast<long long>(n));
        return kNaN;
    }
    if (!(p >= 0 && p <= 1)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_PROBABILITY_VALUE,
              "The probability is %.17g; it must lie in 0 to 1.", p);
        return kNaN;
    }
    if (k < 0 || k > n) return 0;
    if (p == 0) return k == 0 ? 1 : 0;
    if (p == 1) return k == n ? 1 : 0;
    const double q = 1 - p, nd = static_cast<double>(n), x = static_cast<double>(k);
    if (k == 0) return std::exp(p < 0.1 ? -bd0(nd, nd * q) - nd * p : nd * std::log1p(-p));
    if (k == n) return std::exp(q < 0.1 ? -bd0(nd, nd * p) - nd * q : nd * std::log(p));
    const double lc = stirlerr(nd) - stirlerr(x) - stirlerr(nd - x) - bd0(x, nd * p) - bd0(nd - x, nd * q);
    const double lf = std::log(2 * std::numbers::pi) + std::log(x) + std::log(nd - x) - std::log(nd);
    return std::exp(lc - 0.5 * lf);
}

using u128 = unsigned __int128;

// C(n, m), 0 <= m <= n, when it is below 2^64: C(n - j + i, i) for i = 1 .. j
// (j = min(m, n - m)), each step exact and at least doubling, so the loop
// is short.
bool exact_coefficient(int64_t n, int64_t m, u128& r) {
    const int64_t j = std::min(m, n - m);
    const u128 limit = static_cast<u128>(1) << 64;
    r = 1;
    for (int64_t i = 1; i <= j; ++i) {
        r = r * static_cast<u128>(n - j + i) / static_cast<u128>(i);
        if (r >= limit) return false;
    }
    return true;
}

// C(n, m) beyond 2^64: the same product in long double (64-bit significand,
// so the error stays far below a double's rounding for the few hundred steps
// a result within the double range can take), +inf once it passes the double
// range. C(n, i) grows with i up to j, so the loop stops after at most about
// a thousand steps even for n near 2^63.
long double large_coefficient(int64_t n, int64_t m) {
    const int64_t j = std::min(m, n - m);
    const long double top = std::numeric_limits<double>::max();
    long double r = 1;
    for (int64_t i = 1; i <= j; ++i) {
        r = r * static_cast<long double>(n - j + i) / static_cast<long double>(i);
        if (r > top) return std::numeric_limits<long double>::infinity();
    }
    return r;
}

template <class T>
T coefficient_entry(const char* name, int64_t n, int64_t m) {
    return run_entry<T>(kStat, name, std::numeric_limits<T>::quiet_NaN(), [&]() -> T {
        if (n < 0) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "n is %lld; it must not be negative.",
                  static_cast<long long>(n));
            return std::numeric_limits<T>::quiet_NaN();
        }
        if (m < 0 || m > n) return 0;
        u128 r = 0;
        if (exact_coefficient(n, m, r)) return static_cast<T>(r);  // rounded once
        const long double v = large_coefficient(n, m);
        if (v > static_cast<long double>(std::numeric_limits<T>::max())) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BINOMIAL_OVERFLOW,
                  "The binomial coefficient C(%lld, %lld) overflows the result's precision.",
                  static_cast<long long>(n), static_cast<long long>(m));
            return std::numeric_limits<T>::infinity();
        }
        return static_cast<T>(v);
    });
}

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" float imsls_f_binomial_pdf(int64_t k, int64_t n, float p) {
    return run_entry<float>(kStat, "imsls_f_binomial_pdf", std::numeric_limits<float>::quiet_NaN(),
                            [&] { return static_cast<float>(binomial_pdf(k, n, p)); });
}
extern "C" double imsls_d_binomial_pdf(int64_t k, int64_t n, double p) {
    return run_entry<double>(kStat, "imsls_d_binomial_pdf", kNaN, [&] { return binomial_pdf(k, n, p); });
}
extern "C" float imsls_f_binomial_coefficient(int64_t n, int64_t m) {
    return coefficient_entry<float>("imsls_f_binomial_coefficient", n, m);
}
extern "C" double imsls_d_binomial_coefficient(int64_t n, int64_t m) {
    return coefficient_entry<double>("imsls_d_binomial_coefficient", n, m);
}
