// One-sample Kolmogorov-Smirnov test against a caller's distribution
// function. P(D_n < d) exactly by Marsaglia, Tsang and Wang's matrix power
// up to n = 1000; above, Simard and L'Ecuyer's choice between that matrix
// (small n d^1.5, n up to 10^5) and Pelz and Good's expansion. Upper tails
// where n d^2 >= 4 come from twice Smirnov's exact one-sided tail (the two
// tails overlap with probability about 2 exp(-8 n d^2)). Computed in double in both precisions.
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

// Measures how far a sample's empirical distribution lies from the caller's function and turns the
// distance into one- and two-sided p-values. kolmogorov_one drops NaN, sorts, evaluates the
// function at each value and hands the largest distance to kolmogorov_one_upper and smirnov_upper.
// kolmogorov_one_upper chooses among three methods by n and d; two of them return lower
// probabilities, which it subtracts from 1. The numerical routines share no state.
constexpr Half h = Half::Stat;

// P(D+_n >= d), Smirnov's exact sum; all terms positive.
double smirnov_upper(int64_t n, double d) {
    // D+ is never negative, so the tail is 1 here; the negated test sends a NaN the same way.
    if (!(d > 0)) return 1;
    if (d >= 1) return 0;
    const double nd = static_cast<double>(n);
    // Beyond n(1 - d) the base a would be negative. For n = 10 and d = 0.25 the sum runs over j =
    // 0 to 7.
    const int64_t jmax = static_cast<int64_t>(std::floor(nd * (1 - d)));
    const double lgn = std::lgamma(nd + 1);
    double s = 0;
    for (int64_t j = 0; j <= jmax; ++j) {
        const double jd = static_cast<double>(j);
        const double a = 1 - d - jd / nd, b = d + jd / nd;
        // Rounding can bring a to zero or just below, where its logarithm is unusable. Such a term
        // is zero unless j = n, when a has exponent 0 and only the power of b remains.
        if (a <= 0) {
            if (j == n) s += std::exp((jd - 1) * std::log(b));
            continue;
        }
        // The term is C(n, j) a^(n-j) b^(j-1), formed in logarithms so that large binomials do not
        // overflow. For n = 1 and d = 0.3 only j = 0 counts: 0.7 / 0.3, times the d taken outside
        // the sum, gives 0.7.
        s += std::exp(lgn - std::lgamma(jd + 1) - std::lgamma(nd - jd + 1) + (nd - jd) * std::log(a) +
                      (jd - 1) * std::log(b));
    }
    return std::clamp(d * s, 0.0, 1.0);
}

// Square m x m matrices with a power-of-ten exponent kept beside them.
struct Scaled {
    // The matrix meant is v times 10^e.
    std::vector<double> v;
    int e = 0;
};

// The product is built in r and swapped in at the end, so c may be the same object as a or b, as
// it is in every call from mtw_below.
void multiply(const Scaled &a, const Scaled &b, Scaled &c, int m) {
    std::vector<double> r(static_cast<std::size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k) {
            const double aik = a.v[static_cast<std::size_t>(i) * m + k];
            if (aik == 0) continue;
            const double *bk = &b.v[static_cast<std::size_t>(k) * m];
            double *ri = &r[static_cast<std::size_t>(i) * m];
            for (int j = 0; j < m; ++j) ri[j] += aik * bk[j];
        }
    c.v.swap(r);
    c.e = a.e + b.e;
    // The centre is the element mtw_below finally reads, so it decides when to rescale. Moving 140
    // decimal orders into e leaves room for the next squaring.
    const double centre = c.v[static_cast<std::size_t>(m / 2) * m + m / 2];
    if (centre > 1e140) {
        for (double &x : c.v) x *= 1e-140;
        c.e += 140;
    }
}

// P(D_n < d), Marsaglia, Tsang and Wang (2003): the (k, k) element of H^n
// times n!/n^n, k = floor(n d) + 1.
double mtw_below(int64_t n, double d) {
    const double nd = static_cast<double>(n);
    // For n = 10 and d = 0.25, n d = 2.5, so k = 3, m = 5 and hh = 0.5.
    const int k = static_cast<int>(nd * d) + 1, m = 2 * k - 1;
    const double hh = k - nd * d;
    Scaled H;
    H.v.assign(static_cast<std::size_t>(m) * m, 0.0);
    auto at = [&](std::vector<double> &v, int i, int j) -> double & { return v[static_cast<std::size_t>(i) * m + j]; };
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) at(H.v, i, j) = i - j + 1 >= 0 ? 1 : 0;
    for (int i = 0; i < m; ++i) {
        // The bottom left corner loses hh^m twice, once from the first column and once from the
        // last row; the line after the loop adds its remaining term.
        at(H.v, i, 0) -= std::pow(hh, i + 1);
        at(H.v, m - 1, i) -= std::pow(hh, m - i);
    }
    at(H.v, m - 1, 0) += 2 * hh - 1 > 0 ? std::pow(2 * hh - 1, m) : 0;
    // Divides element (i, j) by (i - j + 1)!, one factor at a time. It has to follow the
    // corrections above, which are divided by the same factorial.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            for (int g = 1; g <= i - j + 1; ++g) at(H.v, i, j) /= g;
    // H^n by squaring.
    Scaled Q, P = H;
    // Q has no value until the first set bit, which saves starting from an identity matrix. For n
    // = 10 the bits pick H^2 and H^8.
    bool have = false;
    for (int64_t e = n; e > 0; e >>= 1) {
        if (e & 1) {
            if (have)
                multiply(Q, P, Q, m);
            else
                Q = P, have = true;
        }
        if (e > 1) multiply(P, P, P, m);
    }
    double s = at(Q.v, k - 1, k - 1);
    int eq = Q.e;
    // n!/n^n goes in one factor i/n at a time, and s is lifted by 1e140 whenever it gets small,
    // because the whole quotient would underflow for large n.
    for (int64_t i = 1; i <= n; ++i) {
        s *= static_cast<double>(i) / nd;
        if (s < 1e-140) {
            s *= 1e140;
            eq -= 140;
        }
    }
    return std::clamp(s * std::pow(10.0, eq), 0.0, 1.0);
}

// P(D_n <= x) by Pelz and Good's expansion in 1/sqrt(n) (1976), the form
// for small z = x sqrt(n) of Li-Chien's and Korolyuk's terms.
double pelz_good_below(int64_t n, double x) {
    const double z = std::sqrt(static_cast<double>(n)) * x;
    const double z2 = z * z, z4 = z2 * z2, z6 = z4 * z2;
    const double pi2 = M_PI * M_PI, pi4 = pi2 * pi2, pi6 = pi4 * pi2;
    const double qlog = -pi2 / 8 / z2;
    // exp of anything lower is zero in double, and so is the probability.
    if (qlog < -745) return 0;
    const double q = std::exp(qlog);
    // The letters a to d mark the coefficients of m^0, m^2, m^4 and m^6 in each term's polynomial.
    const double k1a = -z2, k1b = pi2 / 4;
    const double k2a = 6 * z6 + 2 * z4, k2b = (2 * z4 - 5 * z2) * pi2 / 4, k2c = pi4 * (1 - 2 * z2) / 16;
    const double k3d = pi6 * (5 - 30 * z2) / 64, k3c = pi4 * (-60 * z2 + 212 * z4) / 16,
                 k3b = pi2 * (135 * z4 - 96 * z6) / 4, k3a = -30 * z6 - 90 * z4 * z4;
    // Sums over odd m = 2k - 1 of c(m) q^(m^2), by Horner in q^(8k).
    double K[4] = {0, 0, 0, 0};
    // More terms are needed as z grows, because q then approaches 1; z = 1 takes 6.
    const int kmax = static_cast<int>(std::ceil(16 * z / M_PI));
    for (int k = kmax; k >= 1; --k) {
        const double mm = 2.0 * k - 1, m2 = mm * mm, m4 = m2 * m2, m6 = m4 * m2;
        // Neighbouring odd squares differ by (2k + 1)^2 - (2k - 1)^2 = 8k, so this factor carries
        // the sum from term k + 1 to term k. The q left over for m = 1 is multiplied in after the
        // loop.
        const double qp = std::pow(q, 8.0 * k);
        const double c[4] = {1, k1a + k1b * m2, k2a + k2b * m2 + k2c * m4, k3a + k3b * m2 + k3c * m4 + k3d * m6};
        for (int t = 0; t < 4; ++t) K[t] = K[t] * qp + c[t];
    }
    const double s2pi = std::sqrt(2 * M_PI);
    const double div[4] = {z, 6 * z4, 72 * z6 * z, 6480 * z6 * z4};
    for (int t = 0; t < 4; ++t) K[t] *= q * s2pi / div[t];
    // The terms over all integers k of K2 and K3.
    const double r = std::exp(-pi2 / 2 / z2);
    // Terms for k and -k are equal and k = 0 contributes nothing, so positive k suffice and the
    // constants below include the doubling.
    double e2 = 0, e3 = 0;
    for (int k = kmax; k >= 1; --k) {
        const double kk = static_cast<double>(k) * k, w = std::pow(r, kk);
        e2 += kk * w;
        e3 += (3 * z2 - pi2 * kk) * kk * w;
    }
    K[2] += e2 * pi2 * s2pi / (-36 * z2 * z);
    K[3] += e3 * pi2 * s2pi / (216 * z6);
    const double sn = std::sqrt(static_cast<double>(n));
    return std::clamp(K[0] + K[1] / sn + K[2] / (sn * sn) + K[3] / (sn * sn * sn), 0.0, 1.0);
}

}  // namespace

// P(D_n >= d). The order of the tests matters: the tail formula is taken before the matrix even
// for small n, since it avoids the digits lost in 1 - P when P is near 1.
double kolmogorov_one_upper(int64_t n, double d) {
    const double nd = static_cast<double>(n);
    // D_n cannot be below 1/(2n): the empirical function jumps by at least 1/n, and one side of
    // the jump is at least half that away.
    if (d <= 0.5 / nd) return 1;
    if (d >= 1) return 0;
    // From d = 0.5 on, both one-sided distances cannot reach d together except with probability 0,
    // so doubling is right for any n.
    if (nd * d * d >= 4 || d >= 0.5) return std::min(1.0, 2 * smirnov_upper(n, d));
    // The matrix has order 2 floor(n d) + 1, so its cost rises with n d. For n = 10000, d = 0.002
    // gives 0.89 and order 41, while d = 0.01 gives 10 and goes to the expansion.
    if (n <= 1000 || (n <= 100000 && nd * std::pow(d, 1.5) < 1.4)) return std::clamp(1 - mtw_below(n, d), 0.0, 1.0);
    return std::clamp(1 - pelz_good_below(n, d), 0.0, 1.0);
}

namespace {

// Every option is an address, which lets one null check in kolmogorov_one cover them all.
const OptionRule kOneOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_GOF_DIFFERENCES, "a"},
    {NUMLIB_GOF_N_MISSING, "a"},
};

template <class T>
T *kolmogorov_one(const char *entry, T (*cdf)(T), int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kOneOptions);
    T *user = nullptr, *diffs = nullptr;
    int64_t *missing_out = nullptr;
    for (const Option &o : opts) {
        if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An output address is null.");
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_GOF_DIFFERENCES: diffs = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_GOF_N_MISSING: missing_out = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    if (!cdf) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The distribution function is a null pointer.");
    if (n < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The sample is a null pointer.");
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n));
    int64_t missing = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(x[i]);
        if (std::isnan(t))
            ++missing;
        else
            v.push_back(t);
    }
    if (v.empty()) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING, "Every observation is NaN.");
        return nullptr;
    }
    // The index i stands for the empirical distribution below, which holds only in increasing
    // order.
    std::sort(v.begin(), v.end());
    const double m = static_cast<double>(v.size());
    double dplus = 0, dminus = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double F = static_cast<double>(call_user([&] { return cdf(static_cast<T>(v[i])); }));
        // A NaN from the caller's function fails this test too.
        if (!(F >= 0 && F <= 1)) {
            raise(h, NUMLIB_FATAL, NUMLIB_STAT_INCORRECT_CDF_1,
                  "The distribution function at %g is %g, outside [0, 1].", v[i], F);
            return nullptr;
        }
        // At v[i] the empirical function jumps from i/m to (i + 1)/m, and both ends are compared.
        // With m = 4, i = 1 and F = 0.3, D+ gets 0.2 and D- gets 0.05. Ties need no special care:
        // the last of a run gives its largest D+, the first its largest D-.
        dplus = std::max(dplus, static_cast<double>(i + 1) / m - F);
        dminus = std::max(dminus, F - static_cast<double>(i) / m);
    }
    const double d = std::max(dplus, dminus);
    const int64_t nv = static_cast<int64_t>(v.size());
    // Both use the number of values left after dropping NaN, not n. p1 belongs to the larger of
    // the two one-sided distances.
    const double p2 = kolmogorov_one_upper(nv, d), p1 = smirnov_upper(nv, d);
    T *out = user ? user : static_cast<T *>(hand_out(3 * sizeof(T)));
    out[0] = static_cast<T>(std::sqrt(m) * d);
    out[1] = static_cast<T>(p2);
    out[2] = static_cast<T>(p1);
    if (diffs) {
        diffs[0] = static_cast<T>(d);
        diffs[1] = static_cast<T>(dplus);
        diffs[2] = static_cast<T>(dminus);
    }
    // The optional outputs, like the result, are written only on success; a fatal return leaves
    // them untouched.
    if (missing_out) *missing_out = missing;
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_TS_ENTRY(float, imsls_f_kolmogorov_one, (float (*cdf)(float), int64_t n, float *x, ...), x,
                numlib::kolmogorov_one<float>("imsls_f_kolmogorov_one", cdf, n, x, ap))
NUMLIB_TS_ENTRY(double, imsls_d_kolmogorov_one, (double (*cdf)(double), int64_t n, double *x, ...), x,
                numlib::kolmogorov_one<double>("imsls_d_kolmogorov_one", cdf, n, x, ap))
