// Nonparametric tests: tie statistics of a sorted sample, Friedman's test
// (chi-squared with tie correction, Iman and Davenport's F form, Page's L
// for ordered treatments, Conover's least significant difference),
// Cochran's Q and the Kruskal-Wallis test (chi-squared and Wallace's beta
// approximation), Jonckheere and Terpstra's k-sample trends test (exact
// for small untied samples, else normal with tie-corrected variance), Cox
// and Stuart's sign tests for trend and Noether's test
// for cyclical trend on triples (exact binomial tails). Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/nonparam.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "stat_common.hpp"

namespace numlib {

namespace {

// Each test here follows one path: read the optional arguments into local pointers and settings,
// validate the input, compute in double, and convert to T only when storing results. Rejected
// input goes to terminal under kHalf, while a statistic that is undefined for valid input, such as
// one with zero variance, comes out as NaN. Friedman's and Cochran's tests return a p-value
// directly and write extras to arrays the caller supplied; the others return an array obtained
// through result. The rank tests share rank_block, the sign tests share binomial_tails, and
// nothing is kept between calls. The entry points at the end instantiate each template for float
// and double.
constexpr Half kHalf = Half::Stat;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using stat::address;

// Upper tails; NaN in, NaN out.
double chi2_upper(double x, double df) {
    // The ends are answered before Boost is called, because its default policy raises an error for
    // a nonfinite argument. Writing the test as !(df > 0) also catches a NaN df. For example, x =
    // 4 with df = 2 gives exp(-2), about 0.135.
    if (std::isnan(x) || !(df > 0)) return kNaN;
    if (x <= 0) return 1;
    if (std::isinf(x)) return 0;
    return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x));
}

// Follows chi2_upper, with both degrees of freedom checked. Friedman's test relies on two of these
// cases: a single block gives df2 = 0 and so NaN, and an infinite F gives a tail of 0.
double f_upper(double x, double df1, double df2) {
    if (std::isnan(x) || !(df1 > 0) || !(df2 > 0)) return kNaN;
    if (x <= 0) return 1;
    if (std::isinf(x)) return 0;
    return boost::math::cdf(boost::math::complement(boost::math::fisher_f(df1, df2), x));
}

double normal_upper(double z) {
    if (std::isnan(z)) return kNaN;
    // Using erfc directly keeps small tails accurate, where 1 minus the lower tail would cancel to
    // zero for large z. For example, z = 1.96 gives about 0.025.
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// n_rows × n_cols as a checked element count.
int64_t table_size(int64_t rows, int64_t cols) {
    int64_t n = 0;
    // The overflow test comes first so that n is compared only when the product is valid. There is
    // no lower bound here, so callers must reject nonpositive dimensions beforehand. The cap keeps
    // later indices of the form i * cols + j well inside 64 bits.
    if (__builtin_mul_overflow(rows, cols, &n) || n > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data of %lld by %lld values are too large.",
                 static_cast<long long>(rows), static_cast<long long>(cols));
    return n;
}

template <class T>
void check_data(const T *x, int64_t n) {
    // The null test applies even when n is 0. The loop below dereferences x, so this code depends
    // on terminal not returning.
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data are a null pointer.");
    // NaN has to be refused before any sorting, since it compares false with everything and would
    // break the strict ordering std::sort and std::stable_sort require.
    for (int64_t i = 0; i < n; ++i)
        if (std::isnan(static_cast<double>(x[i])))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED, "Value %lld of the data is NaN.", static_cast<long long>(i));
}

// Average ranks (1-based) of the k values of one block, neighbours within
// fuzz tied; adds t^3 - t of each tie group to tie_term.
void rank_block(const double *v, std::size_t k, double fuzz, double *rank, double &tie_term) {
    // Sorts positions rather than values so that each rank can be written back to its original
    // place. For v = {3, 1, 3} with fuzz 0 the sorted order is 1, 3, 3, the ranks become {2.5, 1,
    // 2.5}, and tie_term grows by 2^3 - 2 = 6. The caller must set tie_term to zero first, because
    // it is only added to.
    std::vector<std::size_t> o(k);
    std::iota(o.begin(), o.end(), std::size_t{0});
    std::stable_sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    for (std::size_t a = 0; a < k;) {
        // Ties chain through neighbours, so a group can span more than fuzz: 0, 1, 2 with fuzz 1
        // form one group of rank 2, although the ends differ by 2.
        std::size_t b = a + 1;
        while (b < k && v[o[b]] - v[o[b - 1]] <= fuzz) ++b;
        // The group fills sorted places a + 1 to b, counted from 1, so its average rank is the
        // midpoint of those two. An untied value has b = a + 1, which gives rank a + 1 and adds
        // nothing to tie_term.
        const double avg = 0.5 * (static_cast<double>(a + 1) + static_cast<double>(b)), t = static_cast<double>(b - a);
        for (std::size_t i = a; i < b; ++i) rank[o[i]] = avg;
        tie_term += t * t * t - t;
        a = b;
    }
}

// ---- Friedman ----

const OptionRule kFriedmanOptions[] = {
    {NUMLIB_NP_FUZZ, "d"},
    {NUMLIB_NP_LEVEL, "d"},
    {NUMLIB_NP_LSD, "a"},
    {NUMLIB_NP_STATS, "a"},
    {NUMLIB_NP_SUM_RANK, "a"},
};

// Ranks the treatments within each block, sums the ranks per treatment and derives all statistics
// from those sums and from A, the sum of squared ranks. x is stored by rows, one block of nt
// values after another. The chi-squared p-value is the return value, and everything else goes out
// only through optional pointers. In the worked numbers below, two blocks both hold 1, 2, 3.
template <class T>
T friedmans_test(const char *entry, int64_t nb, int64_t nt, const T *x, va_list ap) {
    OptionList opts;
    // The number 3 equals the count of fixed arguments in the entry points ahead of the variable
    // ones. Options marked "d" in the rule table are read from v[0].d and those marked "a" through
    // address, so table and loop must be changed together.
    opts.read(kHalf, entry, 3, std::nullopt, ap, kFriedmanOptions);
    double fuzz = kNaN, level = 0.05;
    bool fuzz_given = false;
    T *lsd_out = nullptr, *stats = nullptr, *sums = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NP_FUZZ) {
            fuzz = o.v[0].d;
            fuzz_given = true;
        }
        if (o.code == NUMLIB_NP_LEVEL) level = o.v[0].d;
        if (o.code == NUMLIB_NP_LSD) lsd_out = static_cast<T *>(address(o, 0, "least significant difference"));
        if (o.code == NUMLIB_NP_STATS) stats = static_cast<T *>(address(o, 0, "statistics"));
        if (o.code == NUMLIB_NP_SUM_RANK) sums = static_cast<T *>(address(o, 0, "rank sums"));
    }
    if (nb < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of blocks is %lld; it must be at least 1.",
                 static_cast<long long>(nb));
    if (nt < 2)
        terminal(kHalf, NUMLIB_STAT_NUM_LEVELS_GT_ONE, "The number of treatments is %lld; it must be at least 2.",
                 static_cast<long long>(nt));
    const int64_t n = table_size(nb, nt);
    check_data(x, n);
    // The default fuzz depends on the data, which is why a flag records whether one was given. It
    // scales with the largest magnitude and with the precision of T, not of double: for float data
    // reaching 1000 it is about 0.012. Data that are all zero give a fuzz of 0.
    if (!fuzz_given) {
        double m = 0;
        for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(static_cast<double>(x[i])));
        fuzz = 100 * std::numeric_limits<T>::epsilon() * m;
    }
    // Written as a negated comparison so that a NaN supplied by the caller is rejected as well;
    // the level test below works the same way.
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    if (!(level > 0 && level < 1))
        terminal(kHalf, NUMLIB_STAT_BAD_ALPHA, "The level is %g; it must lie in (0, 1).", level);

    const std::size_t k = static_cast<std::size_t>(nt);
    // R must start at zero and persist over all blocks, while row and rank are overwritten for
    // each block. Two blocks of 1, 2, 3 give R = {2, 4, 6} and A = 28.
    std::vector<double> row(k), rank(k), R(k, 0.0);
    double tie_term = 0, A = 0;
    for (int64_t i = 0; i < nb; ++i) {
        for (std::size_t j = 0; j < k; ++j) row[j] = static_cast<double>(x[i * nt + static_cast<int64_t>(j)]);
        rank_block(row.data(), k, fuzz, rank.data(), tie_term);
        for (std::size_t j = 0; j < k; ++j) {
            R[j] += rank[j];
            A += rank[j] * rank[j];
        }
    }
    const double b = static_cast<double>(nb), K = static_cast<double>(nt);
    // This equals the number of ranks times the squared mean rank, here 6 * 2^2 = 24. Average
    // ranks keep the mean at (K + 1) / 2 whether or not there are ties, so only A changes with
    // ties.
    const double C = b * K * (K + 1) * (K + 1) / 4;  // A under no treatment differences and no ties
    double S = 0, R2 = 0, L = 0;
    for (std::size_t j = 0; j < k; ++j) {
        // b(K + 1) / 2 is the rank sum each treatment would have if all were alike. With R = {2,
        // 4, 6} the deviations are -2, 0, 2 and S = 8. L weights each sum by its treatment number,
        // giving 2 + 8 + 18 = 28, so it depends on the order of the columns.
        const double d = R[j] - b * (K + 1) / 2;
        S += d * d;
        R2 += R[j] * R[j];
        L += static_cast<double>(j + 1) * R[j];
    }
    // Sum over blocks of the squared deviations of the ranks from their mean.
    const double spread = A - C;
    // Dividing by the observed spread builds the tie correction in. The example gives 2 * 8 / 4 =
    // 4. When every block is completely tied the spread is 0 and the statistic is undefined, so
    // NaN passes on to the F form and the p-values.
    const double chi2 = spread > 0 ? (K - 1) * S / spread : kNaN;
    const double df1 = K - 1, df2 = (b - 1) * (K - 1);
    double F = kNaN;
    if (!std::isnan(chi2) && nb > 1) {
        // b(K - 1) is the largest value chi2 can take, reached when all blocks rank the treatments
        // identically. The example reaches it, 4 - 4 = 0, so F becomes infinite and f_upper
        // returns 0 instead of the code dividing by zero.
        const double den = b * (K - 1) - chi2;
        F = den > 0 ? (b - 1) * chi2 / den : std::numeric_limits<double>::infinity();
    }
    const double p_chi2 = chi2_upper(chi2, df1), p_f = f_upper(F, df1, df2);
    // The variance is the spread per degree of freedom, spread / (K - 1), times the sum of squared
    // deviations of 1 to K, which is K(K^2 - 1) / 12. In the example the mean is 24 and the
    // variance 4, so L = 28 gives z = 2 and p of about 0.023. The tail is one-sided: only ranks
    // that rise with the treatment number make it small.
    const double page_mean = b * K * (K + 1) * (K + 1) / 4, page_var = spread * K * (K + 1) / 12;
    const double p_page = page_var > 0 ? normal_upper((L - page_mean) / std::sqrt(page_var)) : kNaN;
    if (stats) {
        const double s[NUMLIB_NP_FRIEDMAN_STATS] = {chi2, F, L, p_chi2, p_f, p_page};
        for (int m = 0; m < NUMLIB_NP_FRIEDMAN_STATS; ++m) stats[m] = static_cast<T>(s[m]);
    }
    if (sums)
        for (std::size_t j = 0; j < k; ++j) sums[j] = static_cast<T>(R[j]);
    if (lsd_out) {
        double lsd = kNaN;
        // For a single block df2 is 0 and this quotient is meaningless, so the nb > 1 test below
        // must stay ahead of the quantile call. The result is on the scale of the rank sums: two
        // treatments differ at the given level when their sums in R lie further apart than lsd.
        // Perfect agreement between blocks makes v zero, as in the example where 2 * 28 - 56 = 0.
        const double v = 2 * (b * A - R2) / df2;
        if (nb > 1 && v >= 0) {
            const double t = boost::math::quantile(boost::math::students_t(df2), 1 - level / 2);
            lsd = t * std::sqrt(v);
        }
        *lsd_out = static_cast<T>(lsd);
    }
    return static_cast<T>(p_chi2);
}

// ---- Cochran's Q ----

const OptionRule kCochranOptions[] = {
    {NUMLIB_NP_Q, "a"},
};

// Compares the success counts of the columns, with each row acting as one matched subject. Rows
// {1,0}, {1,0}, {1,1} give column counts 3 and 1, N = 4 and squared row totals summing to 6, so Q
// = 1 * (2 * 10 - 16) / (2 * 4 - 6) = 2 on one degree of freedom.
template <class T>
T cochran_q_test(const char *entry, int64_t nobs, int64_t nvar, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kCochranOptions);
    T *q_out = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_NP_Q) q_out = static_cast<T *>(address(o, 0, "Q statistic"));
    // Stored before the checks, so that a rejected call leaves NaN here and not whatever the
    // caller's variable held.
    if (q_out) *q_out = static_cast<T>(kNaN);
    if (nobs < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(nobs));
    if (nvar < 2)
        terminal(kHalf, NUMLIB_STAT_NUM_LEVELS_GT_ONE, "The number of variables is %lld; it must be at least 2.",
                 static_cast<long long>(nvar));
    const int64_t n = table_size(nobs, nvar);
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data are a null pointer.");
    // NaN differs from both 0 and 1, so this test rejects it too and check_data is not needed.
    for (int64_t i = 0; i < n; ++i)
        if (x[i] != T(0) && x[i] != T(1))
            terminal(kHalf, NUMLIB_STAT_ALL_0_OR_1, "Value %lld of the data is %g; every value must be 0 or 1.",
                     static_cast<long long>(i), static_cast<double>(x[i]));
    // Whole counts, kept exact in 64 bits.
    std::vector<int64_t> col(static_cast<std::size_t>(nvar), 0);
    int64_t total = 0, row_sq = 0;
    for (int64_t i = 0; i < nobs; ++i) {
        int64_t r = 0;
        for (int64_t j = 0; j < nvar; ++j)
            if (x[i * nvar + j] == T(1)) {
                ++r;
                ++col[static_cast<std::size_t>(j)];
            }
        total += r;
        // This cannot overflow: each r is at most nvar and the table holds at most INT32_MAX
        // values, so the sum stays below 2^62.
        row_sq += r * r;
    }
    const double k = static_cast<double>(nvar), N = static_cast<double>(total);
    double col_sq = 0;
    for (int64_t c : col) col_sq += static_cast<double>(c) * static_cast<double>(c);
    // Each row contributes r(k - r), which is zero when it is all 0 or all 1. Such rows carry no
    // information about differences between columns, and if there are no others Q is NaN.
    const double den = k * N - static_cast<double>(row_sq);
    const double q = den > 0 ? (k - 1) * (k * col_sq - N * N) / den : kNaN;
    if (q_out) *q_out = static_cast<T>(q);
    return static_cast<T>(chi2_upper(q, k - 1));
}

// ---- Tie statistics ----

const OptionRule kTieOptions[] = {
    {NUMLIB_NP_RETURN_USER, "a"},
    {NUMLIB_NP_FUZZ, "d"},
};

// A handed-out block unless the caller gave one; taken after every check.
template <class T>
T *result(T *user, std::size_t n) {
    // A buffer supplied by the caller must have room for n values of T; its size cannot be checked
    // here.
    return user ? user : static_cast<T *>(hand_out(n * sizeof(T)));
}

// Makes one pass over sorted data and accumulates four sums over the tie groups. Unlike the
// ranking tests, the fuzz here defaults to 0, so only equal values tie unless the caller widens
// it. The input is never sorted here; unsorted data are an error.
template <class T>
T *tie_statistics(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kTieOptions);
    T *user = nullptr;
    double fuzz = 0;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NP_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
        if (o.code == NUMLIB_NP_FUZZ) fuzz = o.v[0].d;
    }
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    check_data(x, n);
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    // This must follow check_data, because a NaN would make the comparison false and slip through
    // as sorted.
    for (int64_t i = 1; i < n; ++i)
        if (x[i] < x[i - 1])
            terminal(kHalf, NUMLIB_STAT_X_NOT_MONOTONIC,
                     "The observations are not sorted: value %lld (%g) is less than value %lld (%g).",
                     static_cast<long long>(i), static_cast<double>(x[i]), static_cast<long long>(i - 1),
                     static_cast<double>(x[i - 1]));
    double s[4] = {0, 0, 0, 0};
    for (int64_t a = 0; a < n;) {
        int64_t b = a + 1;
        while (b < n && static_cast<double>(x[b]) - static_cast<double>(x[b - 1]) <= fuzz) ++b;
        // A group of t = 3 adds 3, 2, 66 and 6 to the four sums in order. An untied value has t =
        // 1 and adds zero to each, so a sample without ties returns four zeros.
        const double t = static_cast<double>(b - a);
        s[0] += t * (t - 1) / 2;
        s[1] += t * (t - 1) * (t + 1) / 12;
        s[2] += t * (t - 1) * (2 * t + 5);
        s[3] += t * (t - 1) * (t - 2);
        a = b;
    }
    T *out = result(user, 4);
    for (int m = 0; m < 4; ++m) out[m] = static_cast<T>(s[m]);
    return out;
}

// ---- Kruskal-Wallis ----

const OptionRule kKruskalOptions[] = {
    {NUMLIB_NP_FUZZ, "d"},
    {NUMLIB_NP_RETURN_USER, "a"},
};

// Ranks all observations together, then compares the rank sums of the groups, which lie one after
// another in y with lengths ni. Groups {1, 2} and {3, 4} have rank sums 3 and 7, so the
// uncorrected H is 12 / 20 * 29 - 15 = 2.4.
template <class T>
T *kruskal_wallis_test(const char *entry, int64_t n_groups, const int64_t *ni, const T *y, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kKruskalOptions);
    T *user = nullptr;
    double fuzz = kNaN;
    bool fuzz_given = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NP_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
        if (o.code == NUMLIB_NP_FUZZ) {
            fuzz = o.v[0].d;
            fuzz_given = true;
        }
    }
    if (n_groups < 2)
        terminal(kHalf, NUMLIB_STAT_NUM_GROUPS_GT_1, "The number of groups is %lld; it must be at least 2.",
                 static_cast<long long>(n_groups));
    if (!ni) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The group sizes are a null pointer.");
    int64_t N = 0, nonempty = 0;
    for (int64_t g = 0; g < n_groups; ++g) {
        if (ni[g] < 0)
            terminal(kHalf, NUMLIB_STAT_BAD_GROUP_1, "Group %lld has %lld observations; a size must not be negative.",
                     static_cast<long long>(g), static_cast<long long>(ni[g]));
        if (__builtin_add_overflow(N, ni[g], &N) || N > INT32_MAX)
            terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The groups are too large.");
        // Empty groups are allowed but do not count towards the degrees of freedom. At least two
        // nonempty groups also means N is at least 2, so the divisions by N^3 - N below are sound.
        if (ni[g] > 0) ++nonempty;
    }
    if (nonempty < 2)
        terminal(kHalf, NUMLIB_STAT_NUM_GROUPS_GT_1, "Only %lld group(s) hold observations; at least 2 must.",
                 static_cast<long long>(nonempty));
    check_data(y, N);
    if (!fuzz_given) {
        double m = 0;
        for (int64_t i = 0; i < N; ++i) m = std::max(m, std::fabs(static_cast<double>(y[i])));
        fuzz = 100 * std::numeric_limits<T>::epsilon() * m;
    }
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    const std::size_t n = static_cast<std::size_t>(N);
    std::vector<double> v(n), rank(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<double>(y[i]);
    double tie_term = 0;
    rank_block(v.data(), n, fuzz, rank.data(), tie_term);
    const double dN = static_cast<double>(N), k = static_cast<double>(nonempty);
    double sum = 0, inv = 0, cubes = 0;
    std::size_t at = 0;
    for (int64_t g = 0; g < n_groups; ++g) {
        // An empty group takes no ranks, so the running position at stays right, and skipping it
        // avoids dividing by m = 0.
        if (ni[g] == 0) continue;
        double R = 0;
        for (int64_t i = 0; i < ni[g]; ++i) R += rank[at++];
        const double m = static_cast<double>(ni[g]);
        sum += R * R / m;
        inv += 1 / m;
        cubes += m * m * m;
    }
    const double h_raw = 12 / (dN * (dN + 1)) * sum - 3 * (dN + 1);
    // If all values tie, tie_term equals N^3 - N and the factor is 0, leaving H undefined.
    // Otherwise the factor is at most 1, so the corrected H is never smaller in size than h_raw.
    const double correction = 1 - tie_term / (dN * dN * dN - dN);
    const double h = correction > 0 ? h_raw / correction : kNaN;
    const double p_chi2 = chi2_upper(h, k - 1);
    // Wallace's approximation: H / max H as a beta variable with the first
    // two moments of H under the null hypothesis (untied).
    double p_beta = kNaN;
    // This is the value H reaches when the groups separate completely in rank. For sizes 2 and 2
    // it is (64 - 16) / 20 = 2.4, as in the example above. The variance for those sizes works out
    // to 2 + 0.24 - 1.2 = 1.04.
    const double h_max = (dN * dN * dN - cubes) / (dN * (dN + 1));
    const double mean = k - 1;
    const double var = 2 * (k - 1) - 2 * (3 * k * k - 6 * k + dN * (2 * k * k - 6 * k + 1)) / (5 * dN * (dN + 1)) -
                       1.2 * inv;
    if (!std::isnan(h) && h_max > 0 && var > 0) {
        // Matches a beta variable on (0, 1) by moments: mu and s2 are the scaled mean and
        // variance, and the shape parameters are mu * c and (1 - mu) * c. Both must be positive
        // for Boost, hence the checks on mu and c; otherwise p_beta stays NaN.
        const double mu = mean / h_max, s2 = var / (h_max * h_max), c = mu * (1 - mu) / s2 - 1;
        if (mu > 0 && mu < 1 && c > 0) {
            // The tie correction can lift h above h_max, which was derived without ties, so x may
            // pass 1 and is answered with 0 rather than handed to Boost.
            const double x = h / h_max;
            p_beta = x <= 0 ? 1
                     : x >= 1
                         ? 0
                         : boost::math::cdf(boost::math::complement(boost::math::beta_distribution<>(mu * c, (1 - mu) * c), x));
        }
    }
    T *out = result(user, 4);
    // The order of these four values is what callers index by, with the uncorrected H last.
    const double s[4] = {h, p_chi2, p_beta, h_raw};
    for (int m = 0; m < 4; ++m) out[m] = static_cast<T>(s[m]);
    return out;
}

// ---- Noether's cyclical trend ----

const OptionRule kNoetherOptions[] = {
    {NUMLIB_NP_RETURN_USER, "a"},
    {NUMLIB_NP_FUZZ, "d"},
    {NUMLIB_NP_N_MISSING, "a"},
    {NUMLIB_NP_STATS, "a"},
};

// P(M >= m) and P(M <= m) for M binomial(n, p).
void binomial_tails(int64_t m, int64_t n, double p, double &upper, double &lower) {
    // With no trials neither tail holds any evidence, so both are 1. Callers rely on this when
    // every pair or triple is tied or the series is too short to form one.
    if (n == 0) {
        upper = lower = 1;
        return;
    }
    const boost::math::binomial_distribution<> b(static_cast<double>(n), p);
    lower = boost::math::cdf(b, static_cast<double>(m));
    // Both tails include m itself, so they add up to more than 1. The complement is taken at m -
    // 1, which would be negative and outside the domain for m = 0. For m = 3, n = 4, p = 0.5 the
    // upper tail is 5/16 and the lower 15/16.
    upper = m == 0 ? 1 : boost::math::cdf(boost::math::complement(b, static_cast<double>(m - 1)));
}

// ---- Jonckheere and Terpstra ----

const OptionRule kTrendsOptions[] = {
    {NUMLIB_NP_RETURN_USER, "a"},
};

// Probabilities of the Mann-Whitney count for samples of m and n, untied:
// p[u], u = 0 .. m·n.
std::vector<double> mann_whitney_pmf(int64_t m, int64_t n) {
    // Counts, for each u, how many ways m of the ranks 1 to m + n give that value, then divides by
    // the total. For m = n = 2 the counts are 1, 1, 2, 1, 1 out of 6. Counts are doubles because
    // with 50 and 50 the total is near 1e29, beyond a 64-bit integer.
    const std::size_t M = static_cast<std::size_t>(m), U = static_cast<std::size_t>(m * n);
    // c[j][u]: subsets of j of the ranks seen, u = sum - j(j + 1)/2.
    std::vector<std::vector<double>> c(M + 1, std::vector<double>(U + 1, 0));
    c[0][0] = 1;
    // Rank i is the largest seen so far, so adding it makes it the j-th member of the subset and
    // raises u by i - j. j must run downwards so that c[j - 1] still holds only subsets without
    // rank i; running upwards would use the same rank twice.
    for (int64_t i = 1; i <= m + n; ++i)
        for (std::size_t j = std::min<std::size_t>(M, static_cast<std::size_t>(i)); j >= 1; --j) {
            const int64_t shift = i - static_cast<int64_t>(j);
            for (std::size_t u = U + 1; u-- > static_cast<std::size_t>(shift);)
                c[j][u] += c[j - 1][u - static_cast<std::size_t>(shift)];
        }
    double total = 0;
    for (double v : c[M]) total += v;
    for (double &v : c[M]) v /= total;
    return c[M];
}

// Counts how often a value in a later group exceeds one in an earlier group, so the order of the
// groups matters. Groups {1, 3} and {2, 4} give three increases and one decrease: J = 3 against a
// mean of 2 and a variance of 120 / 72, or 1.67. Ties are exact equality here; there is no fuzz
// option.
template <class T>
T *k_trends_test(const char *entry, int64_t n_groups, const int64_t *ni, const T *y, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kTrendsOptions);
    T *user = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_NP_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
    if (n_groups < 2)
        terminal(kHalf, NUMLIB_STAT_NUM_GROUPS_GT_1, "The number of groups is %lld; it must be at least 2.",
                 static_cast<long long>(n_groups));
    if (!ni) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The group sizes are a null pointer.");
    int64_t N = 0;
    for (int64_t g = 0; g < n_groups; ++g) {
        if (ni[g] < 0)
            terminal(kHalf, NUMLIB_STAT_BAD_GROUP_1, "Group %lld has %lld observations; a size must not be negative.",
                     static_cast<long long>(g), static_cast<long long>(ni[g]));
        if (__builtin_add_overflow(N, ni[g], &N) || N > INT32_MAX)
            terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The groups are too large.");
    }
    if (N < 2) terminal(kHalf, NUMLIB_STAT_NOT_ENOUGH_OBSERVATIONS, "The groups hold %lld observations; at least 2 are needed.",
                        static_cast<long long>(N));
    check_data(y, N);
    // Pairs (a in an earlier group, b in a later one): increases, decreases, ties.
    double up = 0, down = 0, tied_pairs = 0;
    // start[g] is the offset of group g in y and start[n_groups] equals N. An empty group has
    // equal neighbouring offsets and so contributes no pairs. The pair loops visit every
    // cross-group pair, so time grows with the square of N.
    std::vector<int64_t> start(static_cast<std::size_t>(n_groups) + 1, 0);
    for (int64_t g = 0; g < n_groups; ++g) start[static_cast<std::size_t>(g) + 1] = start[static_cast<std::size_t>(g)] + ni[g];
    for (int64_t g = 1; g < n_groups; ++g)
        for (int64_t b = start[static_cast<std::size_t>(g)]; b < start[static_cast<std::size_t>(g) + 1]; ++b)
            for (int64_t a = 0; a < start[static_cast<std::size_t>(g)]; ++a) {
                if (y[b] > y[a]) ++up;
                else if (y[b] < y[a]) ++down;
                else ++tied_pairs;
            }
    const double J = up + 0.5 * tied_pairs, dN = static_cast<double>(N);
    // Tie groups of the pooled sample.
    std::vector<double> all(y, y + N);
    std::sort(all.begin(), all.end());
    double t1 = 0, t2 = 0, t3 = 0;  // sums of t(t-1), t(t-1)(t-2), t(t-1)(2t+5)
    for (std::size_t a = 0; a < all.size();) {
        std::size_t b = a + 1;
        while (b < all.size() && all[b] == all[a]) ++b;
        const double t = static_cast<double>(b - a);
        t1 += t * (t - 1);
        t2 += t * (t - 1) * (t - 2);
        t3 += t * (t - 1) * (2 * t + 5);
        a = b;
    }
    double s2 = 0, n1 = 0, n2 = 0, n3 = 0;
    for (int64_t g = 0; g < n_groups; ++g) {
        const double m = static_cast<double>(ni[g]);
        s2 += m * m;
        n1 += m * (m - 1);
        n2 += m * (m - 1) * (m - 2);
        n3 += m * (m - 1) * (2 * m + 5);
    }
    // Half the number of cross-group pairs, since each is equally likely to rise or fall when
    // there is no trend. Sizes 2 and 2 give (16 - 8) / 4 = 2.
    const double mean = (dN * dN - s2) / 4;
    const double var0 = (dN * (dN - 1) * (2 * dN + 5) - n3) / 72;
    double var = (dN * (dN - 1) * (2 * dN + 5) - n3 - t3) / 72;
    // For N = 2 the divisor would be 0. Nothing is lost by leaving the term out, as n2 and t2 are
    // both zero then.
    if (N > 2) var += n2 * t2 / (36 * dN * (dN - 1) * (dN - 2));
    var += n1 * t1 / (8 * dN * (dN - 1));
    const double z0 = var0 > 0 ? (J - mean) / std::sqrt(var0) : kNaN;
    const double z = var > 0 ? (J - mean) / std::sqrt(var) : kNaN;
    const double p_up = normal_upper(z), p_down = normal_upper(-z);
    // Exact when untied and small: J is the sum of independent Mann-Whitney
    // counts of each group against all before it.
    double e_up = kNaN, e_down = kNaN;
    // The exact distribution assumes distinct ranks, so t1 must be zero too, which rules out ties
    // within a group. Without ties J is a whole number and can index dist directly. The limit on N
    // bounds the cost of the tables.
    if (tied_pairs == 0 && t1 == 0 && N <= 100) {
        std::vector<double> dist{1.0};
        int64_t before = ni[0];
        for (int64_t g = 1; g < n_groups; ++g) {
            if (ni[g] > 0 && before > 0) {
                const std::vector<double> mw = mann_whitney_pmf(ni[g], before);
                // Convolves the distribution so far with that of the new group, whose count is
                // independent of the earlier ones. Starting from {1.0} makes the first convolution
                // a plain copy. If only one group holds data, dist stays {1.0}, J is 0 and both
                // exact tails are 1.
                std::vector<double> next(dist.size() + mw.size() - 1, 0.0);
                for (std::size_t i = 0; i < dist.size(); ++i)
                    for (std::size_t j = 0; j < mw.size(); ++j) next[i + j] += dist[i] * mw[j];
                dist.swap(next);
            }
            // The running size grows for every group, including those skipped above, so a leading
            // empty group simply passes the role of first sample on to the next one.
            before += ni[g];
        }
        const std::size_t j = static_cast<std::size_t>(std::llround(J));
        e_up = e_down = 0;
        for (std::size_t i = 0; i < dist.size(); ++i) {
            // Both sums include the observed value. In the example with J = 3 they are 2/6 and
            // 5/6. The caps below only remove rounding excess above 1.
            if (i >= j) e_up += dist[i];
            if (i <= j) e_down += dist[i];
        }
        e_up = std::min(1.0, e_up);
        e_down = std::min(1.0, e_down);
    }
    // The positions are fixed for callers: the normal results first, then the exact ones, then the
    // counts. The exact entries are NaN when that branch was not taken, and the last entry counts
    // the groups as passed, empty ones included.
    const double r[17] = {J,
                          mean,
                          var0,
                          var,
                          z0,
                          z,
                          p_up,
                          p_down,
                          std::isnan(z) ? kNaN : std::min(1.0, 2 * std::min(p_up, p_down)),
                          e_up,
                          e_down,
                          std::isnan(e_up) ? kNaN : std::min(1.0, 2 * std::min(e_up, e_down)),
                          up,
                          down,
                          tied_pairs,
                          dN,
                          static_cast<double>(n_groups)};
    T *out = result(user, 17);
    for (int m = 0; m < 17; ++m) out[m] = static_cast<T>(r[m]);
    return out;
}

// ---- Cox and Stuart ----

const OptionRule kCoxStuartOptions[] = {
    {NUMLIB_NP_RETURN_USER, "a"},
    {NUMLIB_NP_FUZZ, "d"},
    {NUMLIB_NP_N_MISSING, "a"},
    {NUMLIB_NP_STATS, "a"},
    {NUMLIB_NP_DISPERSION, "ii"},
};

// Pairs each value in the first half of the series with one in the second half and tests the signs
// of the differences as fair coin tosses. With the dispersion option the same test runs on the
// spread of successive groups instead of the values themselves, so it detects a trend in
// variability.
template <class T>
T *cox_stuart_trends_test(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kCoxStuartOptions);
    T *user = nullptr;
    int64_t *missing_out = nullptr, *counts_out = nullptr, k = 0, measure = 0;
    double fuzz = 0;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NP_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
        if (o.code == NUMLIB_NP_FUZZ) fuzz = o.v[0].d;
        if (o.code == NUMLIB_NP_N_MISSING) missing_out = static_cast<int64_t *>(address(o, 0, "missing count"));
        if (o.code == NUMLIB_NP_STATS) counts_out = static_cast<int64_t *>(address(o, 0, "counts"));
        if (o.code == NUMLIB_NP_DISPERSION) {
            // The first integer is the group size and the second picks the range (0) or the
            // standard deviation (1). A size of at least 2 also keeps the k - 1 divisor below
            // nonzero. Without the option k stays 0, which switches the dispersion step off.
            k = o.v[0].i;
            measure = o.v[1].i;
            if (k < 2)
                terminal(kHalf, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The group size is %lld; it must be at least 2.",
                         static_cast<long long>(k));
            if (measure != 0 && measure != 1)
                terminal(kHalf, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The dispersion measure is %lld; it must be 0 or 1.",
                         static_cast<long long>(measure));
        }
    }
    if (n < 2)
        terminal(kHalf, NUMLIB_STAT_NOT_ENOUGH_OBSERVATIONS,
                 "The number of observations is %lld; it must be at least 2.", static_cast<long long>(n));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The series is a null pointer.");
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    // NaN counts as missing here, so check_data is not used. Dropping values closes the gaps, and
    // pairing then goes by position among the values that remain.
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        if (!std::isnan(static_cast<double>(x[i]))) v.push_back(static_cast<double>(x[i]));
    const int64_t used_obs = static_cast<int64_t>(v.size()), missing = n - used_obs;
    // Dispersion: the range or standard deviation of each group of k.
    int64_t groups = 0;
    if (k > 0) {
        // Whole division leaves out up to k - 1 values at the end of the series. If fewer than k
        // remain there are no groups, v becomes empty, and the tests below return 1 with a NaN z.
        groups = used_obs / k;
        std::vector<double> d(static_cast<std::size_t>(groups));
        for (int64_t g = 0; g < groups; ++g) {
            const double *a = &v[static_cast<std::size_t>(g * k)];
            double lo = a[0], hi = a[0], mean = 0;
            for (int64_t i = 0; i < k; ++i) {
                lo = std::min(lo, a[i]);
                hi = std::max(hi, a[i]);
                mean += a[i];
            }
            mean /= static_cast<double>(k);
            double ss = 0;
            for (int64_t i = 0; i < k; ++i) ss += (a[i] - mean) * (a[i] - mean);
            d[static_cast<std::size_t>(g)] = measure == 0 ? hi - lo : std::sqrt(ss / static_cast<double>(k - 1));
        }
        v.swap(d);
    }
    // Value i against value i + c, c = ceil(m/2); the middle one of an odd
    // count takes no part.
    const int64_t m = static_cast<int64_t>(v.size()), c = (m + 1) / 2, pairs = m / 2;
    int64_t plus = 0, minus = 0, ties = 0;
    for (int64_t i = 0; i < pairs; ++i) {
        const double d = v[static_cast<std::size_t>(i + c)] - v[static_cast<std::size_t>(i)];
        // The tie test must come first, so that differences within the fuzz are not counted as a
        // sign.
        if (std::fabs(d) <= fuzz)
            ++ties;
        else if (d > 0)
            ++plus;
        else
            ++minus;
    }
    const int64_t untied = plus + minus;
    double up, down, up_c, down_c, tmp;
    binomial_tails(plus, untied, 0.5, up, down);
    // Ties counted against the alternative.
    binomial_tails(plus, pairs, 0.5, up_c, tmp);
    // With 4 plus, 1 minus and 1 tie, dropping the tie gives an upper tail of 6/32, while keeping
    // it as a nonincrease gives 22/64. For the downward test the tie counts as an increase, hence
    // plus + ties and a lower tail of 63/64.
    binomial_tails(plus + ties, pairs, 0.5, tmp, down_c);
    // Normal approximation to the sign count without a continuity correction, based on untied
    // pairs only. If all pairs tie it is NaN, while the binomial tails above remain 1.
    const double z = untied > 0 ? (static_cast<double>(plus) - 0.5 * static_cast<double>(untied)) /
                                      std::sqrt(0.25 * static_cast<double>(untied))
                                : kNaN;
    const double pz = std::isnan(z) ? kNaN : std::erfc(std::fabs(z) / std::sqrt(2.0));
    T *out = result(user, 8);
    const double r[8] = {up, down, std::min(1.0, 2 * std::min(up, down)), up_c, down_c,
                         std::min(1.0, 2 * std::min(up_c, down_c)), z, pz};
    for (int j = 0; j < 8; ++j) out[j] = static_cast<T>(r[j]);
    if (missing_out) *missing_out = missing;
    if (counts_out) {
        // The caller's array must hold eight values. k and groups are 0 when no dispersion option
        // was given, and pairs then refers to the observations themselves.
        const int64_t cnt[8] = {used_obs, pairs, plus, minus, ties, k, groups, c};
        for (int j = 0; j < 8; ++j) counts_out[j] = cnt[j];
    }
    return out;
}

// Cuts the series into separate triples and counts those that rise or fall throughout. Of the six
// equally likely orders of three distinct values two are monotone, hence the probability 1/3. A
// small upper tail means more monotone triples than chance would give.
template <class T>
T *noether_cyclical_trend(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kNoetherOptions);
    T *user = nullptr;
    int64_t *missing_out = nullptr, *counts_out = nullptr;
    double fuzz = 0;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NP_RETURN_USER) user = static_cast<T *>(address(o, 0, "result"));
        if (o.code == NUMLIB_NP_FUZZ) fuzz = o.v[0].d;
        if (o.code == NUMLIB_NP_N_MISSING) missing_out = static_cast<int64_t *>(address(o, 0, "missing count"));
        if (o.code == NUMLIB_NP_STATS) counts_out = static_cast<int64_t *>(address(o, 0, "counts"));
    }
    if (n < 3)
        terminal(kHalf, NUMLIB_STAT_NOT_ENOUGH_OBSERVATIONS,
                 "The number of observations is %lld; it must be at least 3.", static_cast<long long>(n));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The series is a null pointer.");
    if (!(fuzz >= 0)) terminal(kHalf, NUMLIB_STAT_NEGATIVE_FUZZ, "The fuzz is %g; it must not be negative.", fuzz);
    // NaN observations are left out; the rest form consecutive triples.
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        if (!std::isnan(static_cast<double>(x[i]))) v.push_back(static_cast<double>(x[i]));
    const int64_t missing = n - static_cast<int64_t>(v.size());
    // One or two values left over at the end are ignored. If missing values leave fewer than
    // three, there are no triples and all three results are 1.
    const int64_t triples = static_cast<int64_t>(v.size() / 3);
    int64_t tied = 0, up = 0, down = 0;
    for (int64_t t = 0; t < triples; ++t) {
        const double *a = &v[static_cast<std::size_t>(3 * t)];
        const double d1 = a[1] - a[0], d2 = a[2] - a[1];
        // The ends are compared as well as the neighbours, because any tie among the three leaves
        // their order undecided. Such a triple is removed from the trials instead of counting as
        // nonmonotone.
        if (std::fabs(d1) <= fuzz || std::fabs(d2) <= fuzz || std::fabs(a[2] - a[0]) <= fuzz) {
            ++tied;
            continue;
        }
        if (d1 > 0 && d2 > 0) ++up;
        if (d1 < 0 && d2 < 0) ++down;
    }
    const int64_t used = triples - tied, monotone = up + down;
    double upper, lower;
    // For 1, 2, 3, 5, 4, 6, 7 there are two triples, one of them monotone, and the 7 is unused.
    // The upper tail is 5/9 and the lower 8/9, so the doubled value is capped at 1.
    binomial_tails(monotone, used, 1.0 / 3, upper, lower);
    T *out = result(user, 3);
    out[0] = static_cast<T>(upper);
    out[1] = static_cast<T>(lower);
    out[2] = static_cast<T>(std::min(1.0, 2 * std::min(upper, lower)));
    if (missing_out) *missing_out = missing;
    if (counts_out) {
        const int64_t c[6] = {triples, tied, used, monotone, up, down};
        for (int m = 0; m < 6; ++m) counts_out[m] = c[m];
    }
    return out;
}

}  // namespace

}  // namespace numlib

// The name given as a string goes on to the option reader and must match the entry's own name. The
// two tests that return a plain p-value use the _NAN form of the macro, and those that return an
// array use the other form.
NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_friedmans_test,
                          (int64_t n_blocks, int64_t n_treatments, float *x, ...), x,
                          numlib::friedmans_test<float>("imsls_f_friedmans_test", n_blocks, n_treatments, x,
                                                        ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_friedmans_test,
                          (int64_t n_blocks, int64_t n_treatments, double *x, ...), x,
                          numlib::friedmans_test<double>("imsls_d_friedmans_test", n_blocks, n_treatments, x,
                                                         ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_cochran_q_test,
                          (int64_t n_observations, int64_t n_variables, float *x, ...), x,
                          numlib::cochran_q_test<float>("imsls_f_cochran_q_test", n_observations, n_variables,
                                                        x, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_cochran_q_test,
                          (int64_t n_observations, int64_t n_variables, double *x, ...), x,
                          numlib::cochran_q_test<double>("imsls_d_cochran_q_test", n_observations,
                                                         n_variables, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_tie_statistics, (int64_t n, float *x, ...), x,
                      numlib::tie_statistics<float>("imsls_f_tie_statistics", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_tie_statistics, (int64_t n, double *x, ...), x,
                      numlib::tie_statistics<double>("imsls_d_tie_statistics", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_kruskal_wallis_test, (int64_t n_groups, int64_t ni[], float *y, ...), y,
                      numlib::kruskal_wallis_test<float>("imsls_f_kruskal_wallis_test", n_groups, ni, y, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_kruskal_wallis_test, (int64_t n_groups, int64_t ni[], double *y, ...), y,
                      numlib::kruskal_wallis_test<double>("imsls_d_kruskal_wallis_test", n_groups, ni, y, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_noether_cyclical_trend, (int64_t n, float *x, ...), x,
                      numlib::noether_cyclical_trend<float>("imsls_f_noether_cyclical_trend", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_noether_cyclical_trend, (int64_t n, double *x, ...), x,
                      numlib::noether_cyclical_trend<double>("imsls_d_noether_cyclical_trend", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_cox_stuart_trends_test, (int64_t n, float *x, ...), x,
                      numlib::cox_stuart_trends_test<float>("imsls_f_cox_stuart_trends_test", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_cox_stuart_trends_test, (int64_t n, double *x, ...), x,
                      numlib::cox_stuart_trends_test<double>("imsls_d_cox_stuart_trends_test", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_k_trends_test, (int64_t n_groups, int64_t ni[], float *y, ...), y,
                      numlib::k_trends_test<float>("imsls_f_k_trends_test", n_groups, ni, y, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_k_trends_test, (int64_t n_groups, int64_t ni[], double *y, ...), y,
                      numlib::k_trends_test<double>("imsls_d_k_trends_test", n_groups, ni, y, ap))
