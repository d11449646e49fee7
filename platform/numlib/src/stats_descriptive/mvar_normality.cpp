// Mardia's tests of multivariate normality (1970, 1974) with frequencies and
// weights: multivariate skewness b1p and kurtosis b2p of the standardised
// observations, their chi-squared and normal statistics. Computed in double
// in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <numlib/gof_tests.h>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "gof_tests.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Tests whether rows of p variables look jointly normal and returns 13 numbers: skewness, kurtosis
// and a combined test. multivar_normality selects the usable rows, centres them by weighted means,
// factors their covariance with cholesky and solves for standardised rows y. skewness_sum and a
// sum of fourth powers of the row lengths are then taken from y. Each stage needs the one before,
// and a singular covariance ends the work before any output is written.
constexpr Half h = Half::Stat;
// Stands for a statistic whose small-sample formula has no usable denominator or variance; the
// tail functions pass it on as a NaN p-value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Sum = CompensatedSum;

const OptionRule kOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_MVN_WEIGHTS, "a"},     {NUMLIB_MVN_FREQUENCIES, "a"},
    {NUMLIB_MVN_N_USED, "a"},           {NUMLIB_MVN_SUM_WEIGHTS, "a"}, {NUMLIB_MVN_MEANS, "a"},
    {NUMLIB_MVN_R_MATRIX, "a"},         {NUMLIB_MVN_ROWS_MISSING, "a"},
};

using gof::chi2_upper;
using gof::normal_two_sided;

// Lower Cholesky factor of the p x p matrix a (row major) in place; false
// when a pivot is not clearly positive.
bool cholesky(std::vector<double> &a, std::size_t p) {
    // The threshold follows the largest variance and p, so multiplying all the data by one factor
    // does not change the verdict. With a largest variance of 4 and p = 2 a pivot must exceed
    // 8e-13.
    double scale = 0;
    for (std::size_t i = 0; i < p; ++i) scale = std::max(scale, a[i * p + i]);
    const double tiny = scale * 1e-13 * static_cast<double>(p);
    for (std::size_t j = 0; j < p; ++j) {
        double d = a[j * p + j];
        for (std::size_t k = 0; k < j; ++k) d -= a[j * p + k] * a[j * p + k];
        // Also catches NaN, and a matrix of zeros, where tiny is 0. The matrix is then left partly
        // overwritten and must not be used.
        if (!(d > tiny)) return false;
        const double l = std::sqrt(d);
        a[j * p + j] = l;
        for (std::size_t i = j + 1; i < p; ++i) {
            double s = a[i * p + j];
            for (std::size_t k = 0; k < j; ++k) s -= a[i * p + k] * a[j * p + k];
            a[i * p + j] = s / l;
        }
        // The caller fills both triangles, so the upper one is cleared to leave a true lower
        // factor.
        for (std::size_t k = j + 1; k < p; ++k) a[j * p + k] = 0;
    }
    return true;
}

// sum_ij f_i f_j (y_i . y_j)^3 over the m standardised rows y (m x p).
double skewness_sum(const std::vector<double> &y, const std::vector<double> &f, std::size_t m, std::size_t p) {
    // The number of triples a <= b <= c. Third moments cost about m * p3 steps, pairs of rows
    // about m * m * p / 2, so the moments are used when there are at least as many rows as
    // triples: from 10 rows on for p = 3.
    const double p3 = static_cast<double>(p) * static_cast<double>(p + 1) * static_cast<double>(p + 2) / 6;
    if (p3 <= static_cast<double>(m)) {
        // Third moments: sum_abc (sum_i f_i y_ia y_ib y_ic)^2, a <= b <= c
        // counted with their multiplicity.
        Sum total;
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = a; b < p; ++b)
                for (std::size_t c = b; c < p; ++c) {
                    Sum t;
                    for (std::size_t i = 0; i < m; ++i) t.add(f[i] * y[i * p + a] * y[i * p + b] * y[i * p + c]);
                    // The number of orderings of the triple: (1,1,1) has 1, (1,1,2) has 3 and
                    // (1,2,3) has 6. As a <= b <= c, comparing neighbours is enough.
                    const double mult = a == b && b == c ? 1 : (a == b || b == c) ? 3 : 6;
                    total.add(mult * t.value() * t.value());
                }
        return total.value();
    }
    Sum total;
    // The product is symmetric in i and j, so the diagonal is added once and each pair i < j
    // twice.
    for (std::size_t i = 0; i < m; ++i) {
        const double *yi = &y[i * p];
        double dii = 0;
        for (std::size_t a = 0; a < p; ++a) dii += yi[a] * yi[a];
        total.add(f[i] * f[i] * dii * dii * dii);
        double row = 0;
        for (std::size_t j = i + 1; j < m; ++j) {
            const double *yj = &y[j * p];
            double d = 0;
            for (std::size_t a = 0; a < p; ++a) d += yi[a] * yj[a];
            row += f[j] * d * d * d;
        }
        total.add(2 * f[i] * row);
    }
    return total.value();
}

// Returns the 13 statistics in the caller's array or in storage from hand_out; null follows a
// fatal error, when no row is usable or the covariance is singular.
template <class T>
T *multivar_normality(const char *entry, int64_t n64, int64_t p64, const T *x, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kOptions);
    T *user = nullptr, *means = nullptr, *rmat = nullptr, *n_used = nullptr, *sum_w = nullptr;
    const T *w_in = nullptr, *f_in = nullptr;
    int64_t *missing_out = nullptr;
    for (const Option &o : opts) {
        if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                                static_cast<long long>(o.code));
        // Right for every option but the count of missing rows, which is an int64_t and is cast
        // separately.
        T *a = static_cast<T *>(o.v[0].a);
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = a; break;
        case NUMLIB_MVN_WEIGHTS: w_in = a; break;
        case NUMLIB_MVN_FREQUENCIES: f_in = a; break;
        case NUMLIB_MVN_N_USED: n_used = a; break;
        case NUMLIB_MVN_SUM_WEIGHTS: sum_w = a; break;
        case NUMLIB_MVN_MEANS: means = a; break;
        case NUMLIB_MVN_R_MATRIX: rmat = a; break;
        case NUMLIB_MVN_ROWS_MISSING: missing_out = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (p64 < 1)
        terminal(h, NUMLIB_STAT_NVAR_LT_1, "The number of variables is %lld; it must be at least 1.",
                 static_cast<long long>(p64));
    int64_t np = 0;
    // 46340 is the largest p whose square fits in 32 bits, which bounds the p x p matrix even when
    // there are few rows.
    if (__builtin_mul_overflow(n64, p64, &np) || np > INT32_MAX || p64 > 46340)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data (%lld x %lld) are too large.",
                 static_cast<long long>(n64), static_cast<long long>(p64));
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    const std::size_t n = static_cast<std::size_t>(n64), p = static_cast<std::size_t>(p64);

    // Rows taking part: no NaN in the row, its weight or its frequency, and
    // a positive frequency and weight.
    std::vector<std::size_t> rows;
    // f and w are packed alongside rows: from here on index k means the k-th row taking part, and
    // rows[k] is its place in x.
    std::vector<double> f, w;
    int64_t missing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double fi = f_in ? static_cast<double>(f_in[i]) : 1.0;
        const double wi = w_in ? static_cast<double>(w_in[i]) : 1.0;
        // NaN is looked for before the signs, so a row with a NaN and a negative weight counts as
        // missing and is not an error.
        bool nan = std::isnan(fi) || std::isnan(wi);
        for (std::size_t j = 0; j < p && !nan; ++j) nan = std::isnan(static_cast<double>(x[i * p + j]));
        if (nan) {
            ++missing;
            continue;
        }
        if (fi < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %zu is %g; frequencies must not be negative.", i, fi);
        if (wi < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "Weight %zu is %g; weights must not be negative.", i, wi);
        // Such a row is left out without being counted as missing.
        if (fi == 0 || wi == 0) continue;
        rows.push_back(i);
        f.push_back(fi);
        w.push_back(wi);
    }
    const std::size_t m = rows.size();
    if (m == 0) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING,
              "No observation takes part (NaN, or a zero frequency or weight, in every row).");
        return nullptr;
    }
    Sum sn, sw;
    for (std::size_t k = 0; k < m; ++k) {
        sn.add(f[k]);
        sw.add(f[k] * w[k]);
    }
    // N counts observations and W is their total weight; the two agree when no weights are given.
    // Means divide by W, but the covariance and both moments divide by N.
    const double N = sn.value(), W = sw.value();

    // Means shifted by the first row, corrected by a second pass; then the
    // deviations, the covariance (divisor N) and its Cholesky factor.
    std::vector<double> mean(p), z(m * p);
    for (std::size_t j = 0; j < p; ++j) {
        // Subtracting a value from the data first keeps digits when the numbers are large and
        // close: 1000001, 1000002, 1000003 become 0, 1, 2.
        const double shift = static_cast<double>(x[rows[0] * p + j]);
        Sum s;
        for (std::size_t k = 0; k < m; ++k) s.add(f[k] * w[k] * (static_cast<double>(x[rows[k] * p + j]) - shift));
        const double m0 = s.value() / W;
        // The deviations from m0 would average zero in exact arithmetic; what they do average is
        // the rounding error of m0, and it is added back.
        Sum c;
        for (std::size_t k = 0; k < m; ++k)
            c.add(f[k] * w[k] * (static_cast<double>(x[rows[k] * p + j]) - shift - m0));
        const double mj = m0 + c.value() / W;
        mean[j] = shift + mj;
        // Shift and mj are taken off separately, since using mean[j] would bring the rounding of
        // their sum into the deviations.
        for (std::size_t k = 0; k < m; ++k) z[k * p + j] = static_cast<double>(x[rows[k] * p + j]) - shift - mj;
    }
    std::vector<double> L(p * p);
    for (std::size_t a = 0; a < p; ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            Sum s;
            for (std::size_t k = 0; k < m; ++k) s.add(f[k] * w[k] * z[k * p + a] * z[k * p + b]);
            L[a * p + b] = L[b * p + a] = s.value() / N;
        }
    // This fails for a constant variable, for variables that depend linearly on each other, and
    // whenever no more than p rows take part.
    if (!cholesky(L, p)) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_COV_NOT_POSDEF,
              "The covariance matrix of the %zu rows taking part is singular (not positive definite).", m);
        return nullptr;
    }
    // y_k = sqrt(w_k) L^-1 z_k: D_kl = y_k . y_l.
    std::vector<double> y(m * p);
    for (std::size_t k = 0; k < m; ++k) {
        const double sq = std::sqrt(w[k]);
        // Forward substitution reads the components of y already found, so the factor sqrt(w) is
        // applied only once the whole row is solved.
        for (std::size_t a = 0; a < p; ++a) {
            double s = z[k * p + a];
            for (std::size_t b = 0; b < a; ++b) s -= L[a * p + b] * y[k * p + b];
            y[k * p + a] = s / L[a * p + a];
        }
        for (std::size_t a = 0; a < p; ++a) y[k * p + a] *= sq;
    }
    Sum kurt;
    for (std::size_t k = 0; k < m; ++k) {
        double d = 0;
        for (std::size_t a = 0; a < p; ++a) d += y[k * p + a] * y[k * p + a];
        // d is the weighted squared distance of the row from the mean, measured by the covariance.
        kurt.add(f[k] * d * d);
    }
    const double b1 = skewness_sum(y, f, m, p) / (N * N), b2 = kurt.value() / N;

    // For p = 2, df is 4 and pp2, the kurtosis expected under normality, is 8.
    const double pd = static_cast<double>(p), df = pd * (pd + 1) * (pd + 2) / 6, pp2 = pd * (pd + 2);
    // Elements 0 to 5 belong to skewness, 6 to 10 to kurtosis, 11 and 12 to both together. Callers
    // rely on this order.
    double r[13];
    r[0] = b1;
    r[1] = N * b1 / 6;
    r[2] = df;
    r[3] = chi2_upper(r[1], df);
    // Not positive for very small samples: p = 1 and N = 2 give 2 * (3 * 2 - 6) = 0, and the
    // adjusted statistic becomes NaN.
    const double kden = N * ((N + 1) * (pd + 1) - 6);
    r[4] = kden > 0 ? N * b1 / 6 * (pd + 1) * (N + 1) * (N + 3) / kden : kNaN;
    r[5] = chi2_upper(r[4], df);
    r[6] = b2;
    // Large-sample form with variance 8 p(p + 2) / N: for p = 2, N = 100 and b2 = 9 it is 1 / 0.8
    // = 1.25.
    r[7] = (b2 - pp2) / std::sqrt(8 * pp2 / N);
    r[8] = normal_two_sided(r[7]);
    const double e2 = pp2 * (N - 1) / (N + 1);
    // The variance for finite N, paired with the mean e2. It is zero at N = 3, for example, and
    // then r[9] and r[10] are NaN.
    const double v2 = 8 * pp2 * (N - 3) * (N - pd - 1) * (N - pd + 1) / ((N + 1) * (N + 1) * (N + 3) * (N + 5));
    r[9] = v2 > 0 ? (b2 - e2) / std::sqrt(v2) : kNaN;
    r[10] = normal_two_sided(r[9]);
    // The square of a standard normal is chi-squared with one degree of freedom, hence df + 1 in
    // the next line.
    r[11] = r[1] + r[7] * r[7];
    r[12] = chi2_upper(r[11], df + 1);

    T *out = user ? user : static_cast<T *>(hand_out(13 * sizeof(T)));
    for (int k = 0; k < 13; ++k) out[k] = static_cast<T>(r[k]);
    if (means)
        for (std::size_t j = 0; j < p; ++j) means[j] = static_cast<T>(mean[j]);
    // Writes the transpose of L with zeros below the diagonal: the upper triangular R for which
    // R^T R is the covariance.
    if (rmat)
        for (std::size_t a = 0; a < p; ++a)
            for (std::size_t b = 0; b < p; ++b) rmat[a * p + b] = static_cast<T>(b >= a ? L[b * p + a] : 0.0);
    // Stored as T, not as an integer, because frequencies may be fractional.
    if (n_used) *n_used = static_cast<T>(N);
    if (sum_w) *sum_w = static_cast<T>(W);
    if (missing_out) *missing_out = missing;
    return out;
}

}  // namespace

}  // namespace numlib

// The float entry differs only in the type of its input and output; the work between is done in
// double.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_multivar_normality_test,
                      (int64_t n_observations, int64_t n_variables, float *x, ...), x,
                      numlib::multivar_normality<float>("imsls_f_multivar_normality_test", n_observations,
                                                        n_variables, x, ap))
NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_multivar_normality_test,
                      (int64_t n_observations, int64_t n_variables, double *x, ...), x,
                      numlib::multivar_normality<double>("imsls_d_multivar_normality_test", n_observations,
                                                         n_variables, x, ap))
