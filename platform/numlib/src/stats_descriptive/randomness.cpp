// Tests of randomness, one per call: runs up (counts of run lengths against
// their exact means and covariances, Knuth TAOCP vol. 2, 3.3.2), pairs at a
// lag in n_run x n_run equiprobable cells, and the squared distance between
// two points of the unit square (d-square) or cube (d-cube) in n_run
// equiprobable classes. Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/quadrature/tanh_sinh.hpp>
#include <boost/math/tools/toms748_solve.hpp>

#include <numlib/gof_tests.h>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "gof_tests.hpp"
#include "options.hpp"

namespace numlib {

// Distribution functions of the squared distance between two independent
// uniform points of the unit square and of the unit cube (randomness.cpp).
double square_distance_cdf(double s);
double cube_distance_cdf(double s);

namespace {

constexpr Half h = Half::Stat;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Sum = CompensatedSum;

const OptionRule kOptions[] = {
    {NUMLIB_RND_RUNS, "aa"},       {NUMLIB_RND_PAIRS, "ia"},         {NUMLIB_RND_DSQUARE, "a"},
    {NUMLIB_RND_DCUBE, "a"},       {NUMLIB_RND_RUNS_EXPECT, "a"},    {NUMLIB_RND_CHI_SQUARED, "a"},
    {NUMLIB_RND_DF, "a"},          {NUMLIB_RND_CELL_EXPECT, "a"},
};

using gof::chi2_upper;

// ---- runs up ----

// 1/k! (0 once it underflows).
double inv_factorial(int64_t k) {
    double r = 1;
    for (int64_t i = 2; i <= k && r > 0; ++i) r /= static_cast<double>(i);
    return r;
}

// Means and covariances of R_k, the number of runs up of length at least k
// (k = 1 .. K), in a sequence of n independent continuous values. I(i, k):
// a run of length >= k starts at i (i = 1, or x[i-1] > x[i]) with
// x[i] < ... < x[i+k-1]. Two such indicators are dependent only when their
// windows [i-1, i+k-1] overlap: the same start (the longer run), a start
// inside the other run (impossible: an ascent there), or a start just
// after it (a descent between two ascending stretches).
struct RunMoments {
    std::vector<double> mean;  // R_1 .. R_K
    std::vector<double> cov;   // K x K
};

RunMoments run_moments(int64_t n, int64_t K) {
    auto u1 = [](int64_t k) { return inv_factorial(k); };                           // start at 1
    auto u2 = [](int64_t k) { return inv_factorial(k) - inv_factorial(k + 1); };  // start after 1
    // Runs of p then q starting at i and i + p: from the first position, or later.
    auto v1 = [](int64_t p, int64_t q) { return inv_factorial(p) * inv_factorial(q) - inv_factorial(p + q); };
    auto v2 = [](int64_t p, int64_t q) {
        return inv_factorial(p) * inv_factorial(q) - inv_factorial(p + 1) * inv_factorial(q) - inv_factorial(p + q) +
               inv_factorial(p + q + 1);
    };
    auto starts = [n](int64_t k) { return n - k + 1; };  // possible starts of a run of length >= k
    auto pos = [](int64_t v) { return static_cast<double>(std::max<int64_t>(0, v)); };
    RunMoments m;
    const size_t Ks = static_cast<size_t>(K);
    m.mean.assign(Ks, 0);
    m.cov.assign(Ks * Ks, 0);
    for (int64_t k = 1; k <= K; ++k)
        if (starts(k) >= 1) m.mean[static_cast<size_t>(k - 1)] = u1(k) + static_cast<double>(starts(k) - 1) * u2(k);
    for (int64_t p = 1; p <= K; ++p)
        for (int64_t q = p; q <= K; ++q) {
            const int64_t Np = starts(p), Nq = starts(q);
            if (Np < 1 || Nq < 1) continue;
            const double a = u2(p) * u2(q);
            Sum s;
            // Same start: the run of the longer length.
            s.add(u1(q) - u1(p) * u1(q));
            s.add(static_cast<double>(Nq - 1) * (u2(q) - a));
            // j = i + d inside the run of length p (d < p), and i = j + d inside q's.
            for (int64_t d = 1; d < p; ++d) {
                if (1 + d <= Nq) s.add(-u1(p) * u2(q));
                s.add(-pos(std::min(Np, Nq - d) - 1) * a);
            }
            for (int64_t d = 1; d < q; ++d) {
                if (1 + d <= Np) s.add(-u1(q) * u2(p));
                s.add(-pos(std::min(Nq, Np - d) - 1) * a);
            }
            // The second run starts right after the first ends.
            if (1 + p <= Nq) s.add(v1(p, q) - u1(p) * u2(q));
            s.add(pos(std::min(Np, Nq - p) - 1) * (v2(p, q) - a));
            if (1 + q <= Np) s.add(v1(q, p) - u1(q) * u2(p));
            s.add(pos(std::min(Nq, Np - q) - 1) * (v2(q, p) - a));
            const size_t i = static_cast<size_t>(p - 1), j = static_cast<size_t>(q - 1);
            m.cov[i * Ks + j] = m.cov[j * Ks + i] = s.value();
        }
    return m;
}

// Lower Cholesky factor in place; false when not positive definite.
bool cholesky(std::vector<double> &a, size_t k) {
    for (size_t j = 0; j < k; ++j) {
        double d = a[j * k + j];
        for (size_t l = 0; l < j; ++l) d -= a[j * k + l] * a[j * k + l];
        if (!(d > 1e-12 * std::fabs(a[j * k + j]))) return false;
        const double r = std::sqrt(d);
        a[j * k + j] = r;
        for (size_t i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (size_t l = 0; l < j; ++l) s -= a[i * k + l] * a[j * k + l];
            a[i * k + j] = s / r;
        }
    }
    return true;
}

// ---- cells ----

// The class of a value of [0, 1] among k equal intervals.
size_t cell(double x, size_t k) {
    return std::min(static_cast<size_t>(x * static_cast<double>(k)), k - 1);
}

// Points q_1 < ... < q_{k-1} with cdf(q_i) = i/k on [0, hi].
std::vector<double> quantiles(double (*cdf)(double), double hi, size_t k) {
    std::vector<double> q;
    for (size_t i = 1; i < k; ++i) {
        const double target = static_cast<double>(i) / static_cast<double>(k);
        boost::uintmax_t iters = 200;
        const auto r = boost::math::tools::toms748_solve([&](double s) { return cdf(s) - target; }, 0.0, hi,
                                                         -target, 1 - target,
                                                         boost::math::tools::eps_tolerance<double>(52), iters);
        q.push_back((r.first + r.second) / 2);
    }
    return q;
}

template <class T>
void put(T *out, const std::vector<double> &v) {
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i]);
}

template <class T>
T randomness(const char *entry, int64_t n64, const T *x, int64_t nrun64, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kOptions);
    const Option *test = nullptr;
    int tests = 0;
    T *runs_expect = nullptr, *chi_out = nullptr, *df_out = nullptr, *cell_out = nullptr;
    for (const Option &o : opts) {
        for (int k = 0; k < o.n; ++k)
            if (o.code != NUMLIB_RND_PAIRS || k == 1)
                if (!o.v[k].a)
                    terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An address of option %lld is null.",
                             static_cast<long long>(o.code));
        switch (o.code) {
        case NUMLIB_RND_RUNS:
        case NUMLIB_RND_PAIRS:
        case NUMLIB_RND_DSQUARE:
        case NUMLIB_RND_DCUBE:
            ++tests;
            test = &o;
            break;
        case NUMLIB_RND_RUNS_EXPECT: runs_expect = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_RND_CHI_SQUARED: chi_out = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_RND_DF: df_out = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_RND_CELL_EXPECT: cell_out = static_cast<T *>(o.v[0].a); break;
        }
    }
    if (tests != 1)
        terminal(h, NUMLIB_STAT_ONE_TESTING_METHOD,
                 "Exactly one of the runs, pairs, d-square and d-cube tests must be chosen; %d were.", tests);
    const bool runs = test->code == NUMLIB_RND_RUNS;
    if (runs_expect && !runs)
        terminal(h, NUMLIB_STAT_EXPECT_NOT_ALLOWED, "The expected run counts belong to the runs test only.");
    if (cell_out && runs)
        terminal(h, NUMLIB_STAT_RUNS_NOT_ALLOWED, "The runs test has no common expected count per cell.");
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The sample is a null pointer.");
    const size_t n = static_cast<size_t>(n64);
    for (size_t i = 0; i < n; ++i)
        if (std::isnan(static_cast<double>(x[i])))
            terminal(h, NUMLIB_STAT_X_CONTAINS_NAN, "Observation %zu is NaN.", i);

    std::vector<double> counts, expect;
    double chi2 = 0, df = 0, per_cell = kNaN;
    if (runs) {
        if (nrun64 < 1)
            terminal(h, NUMLIB_STAT_N_RUN_LENGTH_1, "n_run is %lld; it must be at least 1.",
                     static_cast<long long>(nrun64));
        if (nrun64 > n64)
            terminal(h, NUMLIB_STAT_N_RUN_LENGTH_2, "n_run is %lld; it must not exceed the %lld observations.",
                     static_cast<long long>(nrun64), static_cast<long long>(n64));
        if (nrun64 > 200)
            terminal(h, NUMLIB_STAT_N_RUN_LENGTH_2, "n_run is %lld; at most 200 run lengths are counted.",
                     static_cast<long long>(nrun64));
        const size_t K = static_cast<size_t>(nrun64);
        // Runs up: lengths 1 .. K - 1, the last class K or more.
        counts.assign(K, 0);
        size_t len = 1;
        for (size_t i = 1; i <= n; ++i) {
            if (i < n && static_cast<double>(x[i]) > static_cast<double>(x[i - 1])) {
                ++len;
                continue;
            }
            counts[std::min(len, K) - 1] += 1;
            len = 1;
        }
        // Class k is R_k - R_{k+1}, the last R_K: means and covariances so.
        const RunMoments rm = run_moments(n64, nrun64);
        const size_t K1 = K;
        auto coef = [&](size_t cls, size_t r) -> double {  // class cls from R_{r+1}
            if (r == cls) return 1;
            return r == cls + 1 && cls + 1 < K ? -1 : 0;
        };
        expect.assign(K, 0);
        std::vector<double> cov(K * K, 0);
        for (size_t a = 0; a < K; ++a) {
            for (size_t r = 0; r < K1; ++r) expect[a] += coef(a, r) * rm.mean[r];
            for (size_t b = 0; b < K; ++b) {
                double s = 0;
                for (size_t r = a; r <= a + 1 && r < K1; ++r)
                    for (size_t t = b; t <= b + 1 && t < K1; ++t) s += coef(a, r) * rm.cov[r * K1 + t] * coef(b, t);
                cov[a * K + b] = s;
            }
        }
        std::vector<double> L = cov;
        if (!cholesky(L, K)) {
            raise(h, NUMLIB_FATAL, NUMLIB_STAT_COV_NOT_POSDEF,
                  "The covariance matrix of the run counts is not positive definite (n_run %lld is too large for "
                  "%lld observations).",
                  static_cast<long long>(nrun64), static_cast<long long>(n64));
            return static_cast<T>(kNaN);
        }
        // chi2 = (c - mu)' cov^-1 (c - mu) = |L^-1 (c - mu)|^2.
        std::vector<double> y(K);
        for (size_t a = 0; a < K; ++a) {
            double s = counts[a] - expect[a];
            for (size_t b = 0; b < a; ++b) s -= L[a * K + b] * y[b];
            y[a] = s / L[a * K + a];
            chi2 += y[a] * y[a];
        }
        df = static_cast<double>(K);
        if (*std::min_element(expect.begin(), expect.end()) < 5)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_EXPECTED_VALUE_LT_5,
                  "An expected run count is below 5; the chi-squared approximation may be poor.");
        put(static_cast<T *>(test->v[0].a), counts);
        put(static_cast<T *>(test->v[1].a), cov);
        if (runs_expect) put(runs_expect, expect);
    } else {
        if (nrun64 < 2 || nrun64 > 46340)
            terminal(h, NUMLIB_STAT_N_CELL_VALUE, "n_run is %lld; the cell tests need 2 to 46340 classes.",
                     static_cast<long long>(nrun64));
        for (size_t i = 0; i < n; ++i) {
            const double v = static_cast<double>(x[i]);
            if (v < 0) terminal(h, NUMLIB_STAT_X_VALUE_LT_0, "Observation %zu is %g; it must be in [0, 1].", i, v);
            if (v > 1) terminal(h, NUMLIB_STAT_X_VALUE_GT_1, "Observation %zu is %g; it must be in [0, 1].", i, v);
        }
        const size_t k = static_cast<size_t>(nrun64);
        double m = 0;  // number of classified items
        if (test->code == NUMLIB_RND_PAIRS) {
            const int64_t lag = test->v[0].i;
            if (lag < 1 || lag >= n64)
                terminal(h, NUMLIB_STAT_PAIRS_LAG_VALUE, "The lag is %lld; it must be 1 to n - 1 = %lld.",
                         static_cast<long long>(lag), static_cast<long long>(n64 - 1));
            const size_t L = static_cast<size_t>(lag);
            counts.assign(k * k, 0);
            for (size_t i = 0; i + L < n; ++i)
                counts[cell(static_cast<double>(x[i]), k) * k + cell(static_cast<double>(x[i + L]), k)] += 1;
            m = static_cast<double>(n - L);
        } else {
            const bool cube = test->code == NUMLIB_RND_DCUBE;
            const size_t dim = cube ? 3 : 2, group = 2 * dim;
            if (n % group != 0)
                terminal(h, cube ? NUMLIB_STAT_NOBS_NOT_MULT_OF_3 : NUMLIB_STAT_NOBS_MULT_OF_4,
                         "The number of observations is %zu; the %s test needs a multiple of %zu.", n,
                         cube ? "d-cube" : "d-square", group);
            const std::vector<double> q =
                cube ? quantiles(cube_distance_cdf, 3.0, k) : quantiles(square_distance_cdf, 2.0, k);
            counts.assign(k, 0);
            for (size_t g = 0; g + group <= n; g += group) {
                double d = 0;
                for (size_t c = 0; c < dim; ++c) {
                    const double e = static_cast<double>(x[g + c]) - static_cast<double>(x[g + dim + c]);
                    d += e * e;
                }
                counts[static_cast<size_t>(std::upper_bound(q.begin(), q.end(), d) - q.begin())] += 1;
            }
            m = static_cast<double>(n / group);
        }
        per_cell = m / static_cast<double>(counts.size());
        Sum s;
        for (double c : counts) s.add((c - per_cell) * (c - per_cell) / per_cell);
        chi2 = s.value();
        df = static_cast<double>(counts.size() - 1);
        if (per_cell < 5)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_EXPECTED_VALUE_LT_5,
                  "The expected count per cell is %g; the chi-squared approximation may be poor.", per_cell);
        put(static_cast<T *>(test->v[test->code == NUMLIB_RND_PAIRS ? 1 : 0].a), counts);
        if (cell_out) *cell_out = static_cast<T>(per_cell);
    }
    if (chi_out) *chi_out = static_cast<T>(chi2);
    if (df_out) *df_out = static_cast<T>(df);
    return static_cast<T>(chi2_upper(chi2, df));
}

}  // namespace

// Two points of the unit square: the coordinate differences have density
// 2(1 - u) on [0, 1]; closed forms on [0, 1] and [1, 2].
double square_distance_cdf(double s) {
    if (!(s > 0)) return 0;
    if (s >= 2) return 1;
    if (s <= 1) return M_PI * s - 8.0 / 3.0 * s * std::sqrt(s) + s * s / 2;
    const double a = std::sqrt(s - 1);
    const double A = 2 * s * (std::asin(1 / std::sqrt(s)) - std::acos(1 / std::sqrt(s)));
    const double B = 4.0 / 3.0 * (a * a * a - 1);
    const double C = -2 * (s - 1.0 / 3.0 - s * a + a * a * a / 3);
    const double D = s - 0.5 - s * a * a + a * a * a * a / 2;
    return std::clamp(2 * a - a * a + A + B + C + D, 0.0, 1.0);
}

// Two points of the unit cube: the square's distribution mixed over the third
// coordinate difference, integrated piece by piece between the breaks of the
// square's formula.
double cube_distance_cdf(double s) {
    if (!(s > 0)) return 0;
    if (s >= 3) return 1;
    const double top = std::min(1.0, std::sqrt(s));
    std::vector<double> br = {0.0};
    for (double c : {2.0, 1.0})
        if (s > c && std::sqrt(s - c) < top) br.push_back(std::sqrt(s - c));
    br.push_back(top);
    boost::math::quadrature::tanh_sinh<double> integrator;
    double total = 0;
    for (size_t i = 0; i + 1 < br.size(); ++i) {
        const double lo = br[i], hi = br[i + 1];
        if (!(hi > lo)) continue;
        if (s - hi * hi >= 2) {
            total += (2 * hi - hi * hi) - (2 * lo - lo * lo);  // the square's part is 1 here
            continue;
        }
        total += integrator.integrate([s](double z) { return 2 * (1 - z) * square_distance_cdf(s - z * z); }, lo, hi,
                                     1e-13);
    }
    return std::clamp(total, 0.0, 1.0);
}

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_randomness_test,
                          (int64_t n_observations, float *x, int64_t n_run, ...), n_run,
                          numlib::randomness<float>("imsls_f_randomness_test", n_observations, x, n_run, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_randomness_test,
                          (int64_t n_observations, double *x, int64_t n_run, ...), n_run,
                          numlib::randomness<double>("imsls_d_randomness_test", n_observations, x, n_run, ap))
