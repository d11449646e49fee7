// ARMA series: w_t = mu + sum_i phi_i w_(t - l_i) + a_t - sum_j theta_j
// a_(t - m_j) for t = 1 .. n, from normal innovations (n + L of them, the
// first L before the series) and start values w_(1 - P) .. w_0, P the
// largest autoregressive lag.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <new>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

// Simulates an ARMA series in double and converts it to the caller's precision at the end. arma
// reads the options, checks the counts, and has read_lags turn each lag list into a vector and its
// largest lag. Those two maxima size the history kept in front of the innovations and the series,
// so the recursion can look back without special cases at the start. Innovations come from the
// caller or from the shared generator, whose stream is then consumed.
constexpr Half kStat = Half::Stat;

// Lags from the caller (default 1 .. k), each in 1 to 2^31 - 1; the largest
// through `top` (0 for none).
bool read_lags(const int64_t* given, int32_t k, int64_t code, const char* what, std::vector<int64_t>& lags,
               int64_t& top) {
    // k must not be negative here; arma checks the counts first. With k = 0 the list is empty, top
    // stays 0 and the result is true.
    lags.resize(static_cast<size_t>(k));
    top = 0;
    for (int32_t i = 0; i < k; ++i) {
        const int64_t l = given ? given[i] : i + 1;
        if (l < 1 || l > INT32_MAX) {
            raise(kStat, NUMLIB_FATAL, code, "%s lag %d is %lld; lags must lie in 1 to 2147483647.", what, i + 1,
                  static_cast<long long>(l));
            return false;
        }
        lags[static_cast<size_t>(i)] = l;
        // Lags may come in any order, so the maximum is tracked instead of taking the last: 12, 1
        // gives 12. Repeated lags are accepted, and their coefficients add up in the recursion.
        top = std::max(top, l);
    }
    return true;
}

// Returns null after raising for a negative count or a lag out of range. Coefficients, noise and
// start values are read through pointers of type T, so the caller's arrays must match the entry's
// precision.
template <class T>
T* arma(const char* name, int64_t n64, int64_t p64, const T* ar, int64_t q64, const T* ma, va_list ap) {
    static const OptionRule kRules[] = {
        {NUMLIB_OPT_RANDOM_RETURN_USER, "a"}, {NUMLIB_OPT_ACCEPT_REJECT, ""},    {NUMLIB_OPT_ARMA_CONSTANT, "a"},
        {NUMLIB_OPT_ARMA_VAR, "a"},           {NUMLIB_OPT_ARMA_INPUT_NOISE, "a"}, {NUMLIB_OPT_ARMA_OUTPUT_NOISE, "a"},
        {NUMLIB_OPT_ARMA_AR_LAGS, "a"},       {NUMLIB_OPT_ARMA_MA_LAGS, "a"},     {NUMLIB_OPT_ARMA_START, "a"}};
    OptionList list;
    list.read(kStat, name, 5, std::nullopt, ap, kRules);
    T* user = nullptr;
    bool kr = false, var_given = false;
    const T *constant = nullptr, *var = nullptr, *noise_in = nullptr, *start = nullptr;
    T* noise_out = nullptr;
    const int64_t *ar_lags = nullptr, *ma_lags = nullptr;
    for (const Option& o : list) {
        switch (o.code) {
            case NUMLIB_OPT_RANDOM_RETURN_USER: user = static_cast<T*>(o.v[0].a); break;
            case NUMLIB_OPT_ACCEPT_REJECT: kr = true; break;
            case NUMLIB_OPT_ARMA_CONSTANT: constant = static_cast<const T*>(o.v[0].a); break;
            // var_given records that the option was present, even with a null pointer; in that
            // case the variance stays 1.
            case NUMLIB_OPT_ARMA_VAR: var = static_cast<const T*>(o.v[0].a), var_given = true; break;
            case NUMLIB_OPT_ARMA_INPUT_NOISE: noise_in = static_cast<const T*>(o.v[0].a); break;
            case NUMLIB_OPT_ARMA_OUTPUT_NOISE: noise_out = static_cast<T*>(o.v[0].a); break;
            case NUMLIB_OPT_ARMA_AR_LAGS: ar_lags = static_cast<const int64_t*>(o.v[0].a); break;
            case NUMLIB_OPT_ARMA_MA_LAGS: ma_lags = static_cast<const int64_t*>(o.v[0].a); break;
            case NUMLIB_OPT_ARMA_START: start = static_cast<const T*>(o.v[0].a); break;
            default: break;
        }
    }
    const int32_t n = int32_arg(kStat, n64, "the length of the series");
    const int32_t p = int32_arg(kStat, p64, "the number of autoregressive parameters");
    const int32_t q = int32_arg(kStat, q64, "the number of moving-average parameters");
    if (n < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "The length is %d; it must not be negative.", n);
        return nullptr;
    }
    if (p < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_RNARM_NEG_NP, "p is %d; it must not be negative.", p);
        return nullptr;
    }
    if (q < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_RNARM_NEG_NQ, "q is %d; it must not be negative.", q);
        return nullptr;
    }
    // A null coefficient array is acceptable when its count is 0, because the recursion then never
    // reads it.
    if ((p > 0 && !ar) || (q > 0 && !ma))
        terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "A coefficient array is a null pointer.");
    std::vector<int64_t> al, ml;
    int64_t top_ar = 0, top_ma = 0;
    if (!read_lags(ar_lags, p, NUMLIB_STAT_RNARM_ILLEGAL_LAGAR, "Autoregressive", al, top_ar) ||
        !read_lags(ma_lags, q, NUMLIB_STAT_RNARM_ILLEGAL_LAGMA, "Moving-average", ml, top_ma))
        return nullptr;
    const int64_t big_l = top_ma;  // q, or the largest given lag
    double sigma2 = var ? static_cast<double>(*var) : 1.0;
    if (noise_in && noise_out) {
        raise(kStat, NUMLIB_WARNING, NUMLIB_STAT_RNARM_IO_NOISE,
              "Innovations are both given and asked for; the given ones are used.");
        // Clearing the pointer means the caller's output noise array is left unwritten.
        noise_out = nullptr;
    }
    if (noise_in && (kr || var_given))
        raise(kStat, NUMLIB_NOTE, NUMLIB_STAT_RNARM_INPUT_NOISE,
              "The innovations are given: the variance and the normal method are not used.");
    // Written as a negated comparison so that 0 and NaN also draw the warning. A variance of -4
    // becomes 4, a standard deviation of 2; 0 stays 0 and gives zero innovations.
    if (!noise_in && !(sigma2 > 0)) {
        raise(kStat, NUMLIB_WARNING, NUMLIB_STAT_RNARM_NEG_VAR,
              "The variance is %g; its absolute value is used.", sigma2);
        sigma2 = std::fabs(sigma2);
    }
    const double mu = constant ? static_cast<double>(*constant) : 0.0;
    // Innovations a_(1 - L) .. a_n at a[0 .. n + L - 1].
    const size_t na = static_cast<size_t>(n) + static_cast<size_t>(big_l);
    std::vector<double> a(na);
    if (noise_in) {
        // The caller's array must hold n + L values, oldest first. For n = 100 and moving-average
        // lags 1 and 12 that is 112, not 102.
        for (size_t i = 0; i < na; ++i) a[i] = noise_in[i];
    } else {
        const double sd = std::sqrt(sigma2);
        // The L values before the series are drawn first, so with the same seed a different
        // largest lag shifts which draws reach each time point.
        for (double& x : a) x = sd * (kr ? rnd::normal_kr() : rnd::normal());
    }
    // Start values w_(1 - P) .. w_0 at w[0 .. P - 1], the series after them.
    const size_t np = static_cast<size_t>(top_ar);
    std::vector<double> w(np + static_cast<size_t>(n));
    double phi_sum = 0;
    for (int32_t i = 0; i < p; ++i) phi_sum += ar[i];
    // The default start is the mean of the stationary process: mu = 2 with a single coefficient
    // 0.5 gives 4. When the coefficients sum to 1 or more the quotient has no such meaning, or
    // divides by zero, and mu is used.
    const double level = 1 - phi_sum > std::numeric_limits<double>::min() ? mu / (1 - phi_sum) : mu;
    // A given start array needs one value for each step back to the largest lag, oldest first,
    // even if only a few lags are used.
    for (size_t i = 0; i < np; ++i) w[i] = start ? static_cast<double>(start[i]) : level;
    for (int32_t t = 1; t <= n; ++t) {
        // Time t sits at offset L + t - 1. With L = 2, t = 1 reads a[2], and lag 2 reaches a[0],
        // the oldest value; no lag exceeds L, so the index cannot go below 0.
        double x = mu + a[static_cast<size_t>(big_l) + static_cast<size_t>(t) - 1];
        for (int32_t i = 0; i < p; ++i)
            x += ar[i] * w[np + static_cast<size_t>(t) - 1 - static_cast<size_t>(al[static_cast<size_t>(i)])];
        for (int32_t j = 0; j < q; ++j)
            x -= ma[j] * a[static_cast<size_t>(big_l) + static_cast<size_t>(t) - 1 -
                           static_cast<size_t>(ml[static_cast<size_t>(j)])];
        // Stored in double before the next step reads it, so float results are rounded once on
        // output and not fed back into the recursion.
        w[np + static_cast<size_t>(t) - 1] = x;
    }
    // Requested only once the series is complete, so the failures above leave no output array
    // behind. For n = 0 the size is still 1, and nothing is written to it.
    T* out = rnd::output<T>(user, std::max<int32_t>(n, 1));
    for (int32_t t = 0; t < n; ++t) out[t] = static_cast<T>(w[np + static_cast<size_t>(t)]);
    // The caller's array receives all n + L innovations, in the layout that the input noise option
    // expects.
    if (noise_out)
        for (size_t i = 0; i < na; ++i) noise_out[i] = static_cast<T>(a[i]);
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The lambda picks up n, p, ar, q and ma by name from the entry, so the parameter lists below have
// to keep those names.
#define NUMLIB_ARMA_BODY(T) [&](const char* name, va_list& v) { return arma<T>(name, n, p, ar, q, ma, v); }
NUMLIB_RANDOM_ENTRY(float, imsls_f_random_arma, (int64_t n, int64_t p, const float* ar, int64_t q, const float* ma, ...),
                    ma, NUMLIB_ARMA_BODY(float))
NUMLIB_RANDOM_ENTRY(double, imsls_d_random_arma,
                    (int64_t n, int64_t p, const double* ar, int64_t q, const double* ma, ...), ma,
                    NUMLIB_ARMA_BODY(double))
