// Discriminant analysis: group means and covariances from weighted,
// frequency-counted rows; linear (pooled covariance) or quadratic (group
// covariances) rules; resubstitution or leave-one-out classification with
// posterior probabilities; Mahalanobis distances and Box's M test.
// Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include <numlib/multivariate.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An "i" in a pattern is read below as the integer o.v[k].i and an "a" as the address o.v[k].a, k
// being its position. So in "iaii" slot 0 is the group column, 1 the variable list, 2 the
// frequency and 3 the weight column.
const OptionRule kDaOptions[] = {
    {NUMLIB_DA_X_COL_DIM, "i"},     {NUMLIB_DA_X_INDICES, "iaii"},     {NUMLIB_DA_METHOD, "i"},
    {NUMLIB_DA_PRIOR_EQUAL, ""},    {NUMLIB_DA_PRIOR_PROPORTIONAL, ""}, {NUMLIB_DA_PRIOR_INPUT, "a"},
    {NUMLIB_DA_PRIOR_OUTPUT, "a"},  {NUMLIB_DA_GROUP_COUNTS, "a"},      {NUMLIB_DA_MEANS, "a"},
    {NUMLIB_DA_COVARIANCES, "a"},   {NUMLIB_DA_COEFFICIENTS, "a"},      {NUMLIB_DA_CLASS_MEMBERSHIP, "a"},
    {NUMLIB_DA_CLASS_TABLE, "a"},   {NUMLIB_DA_PROB, "a"},              {NUMLIB_DA_MAHALANOBIS, "a"},
    {NUMLIB_DA_STATS, "a"},         {NUMLIB_DA_N_ROWS_MISSING, "a"},
};

// Cholesky factor of a V x V symmetric matrix (by rows); false when it is
// not positive definite.
struct Chol {
    // The factor l is lower triangular, stored by rows. quad and solve divide by its diagonal, so
    // they need a factor call that returned true.
    int v = 0;
    std::vector<double> l;
    double logdet = kNaN;
    bool factor(const double *s, int n) {
        v = n;
        l.assign(static_cast<std::size_t>(n) * n, 0.0);
        logdet = 0;
        for (int j = 0; j < n; ++j) {
            double d = s[j * n + j];
            for (int k = 0; k < j; ++k) d -= l[j * n + k] * l[j * n + k];
            // Written as a negation so that a NaN pivot fails too, which is how a covariance
            // filled with NaN gets rejected.
            if (!(d > 0)) {
                logdet = kNaN;
                return false;
            }
            const double r = std::sqrt(d);
            l[j * n + j] = r;
            // The determinant is the product of the squared pivots. For [[4, 2], [2, 5]] the
            // pivots are 2 and 2, so logdet is log 16.
            logdet += 2 * std::log(r);
            for (int i = j + 1; i < n; ++i) {
                // Reads s on and below the diagonal; the upper triangle is taken to mirror it.
                double t = s[i * n + j];
                for (int k = 0; k < j; ++k) t -= l[i * n + k] * l[j * n + k];
                l[i * n + j] = t / r;
            }
        }
        return true;
    }
    // y' S^-1 y.
    double quad(const double *y) const {
        // With S = LL', the form equals z'z where Lz = y, so forward substitution is enough and no
        // inverse is built. For S = [[4, 2], [2, 5]] and y = (2, 3), z is (1, 1) and the result 2.
        std::vector<double> z(static_cast<std::size_t>(v));
        double q = 0;
        for (int i = 0; i < v; ++i) {
            double t = y[i];
            for (int k = 0; k < i; ++k) t -= l[i * v + k] * z[k];
            z[i] = t / l[i * v + i];
            q += z[i] * z[i];
        }
        return q;
    }
    // x = S^-1 b.
    void solve(const double *b, double *x) const {
        std::vector<double> z(static_cast<std::size_t>(v));
        for (int i = 0; i < v; ++i) {
            double t = b[i];
            for (int k = 0; k < i; ++k) t -= l[i * v + k] * z[k];
            z[i] = t / l[i * v + i];
        }
        // Back substitution with L', hence the swapped index l[k * v + i]. It must run from the
        // last unknown down, since x[i] uses the later entries of x.
        for (int i = v - 1; i >= 0; --i) {
            double t = z[i];
            for (int k = i + 1; k < v; ++k) t -= l[k * v + i] * x[k];
            x[i] = t / l[i * v + i];
        }
    }
};

// One input row in double. g is meaningful only where the matching entry of used is set, so loops
// over rows test used first.
struct Row {
    int g;           // group, from 0
    double f, w;     // frequency, weight
    std::vector<double> x;
};

// Fetches address slot k of an option. A null address ends the call through terminal, so the
// output code can take a non-null pointer to mean that the option was given.
template <class T>
T *out_addr(const Option &o, int k = 0) {
    if (!o.v[k].a) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                            static_cast<long long>(o.code));
    return static_cast<T *>(o.v[k].a);
}

// Runs in one pass from options to outputs: rows are read and screened, group moments formed,
// matrices factored, rows classified, statistics computed, and the requested arrays filled last. T
// is only the type of the caller's arrays; the arithmetic is in double. Invalid input ends the
// call through terminal before an output array is written.
template <class T>
void discriminant_analysis(const char *entry, int64_t r64, int64_t v64, const T *x, int64_t g64, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kDaOptions);
    if (r64 < 1) terminal(h, NUMLIB_STAT_BAD_NROW_1, "The number of rows is %lld; it must be at least 1.",
                          static_cast<long long>(r64));
    if (v64 < 1) terminal(h, NUMLIB_STAT_BAD_X_COL_DIM_2, "The number of variables is %lld; it must be at least 1.",
                          static_cast<long long>(v64));
    if (g64 < 2 || g64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_EMPTY_GROUP, "The number of groups is %lld; it must be at least 2.",
                 static_cast<long long>(g64));
    // Default layout: the variables come first and the group number follows them. With 3
    // variables, columns 0 to 2 are data, column 3 is the group and ldx is 4. A column of -1 means
    // that frequencies or weights are all 1.
    int64_t ldx = v64 + 1, gcol = v64, fcol = -1, wcol = -1, method = 1;
    const int64_t *vcols = nullptr;
    int prior_kind = 0;  // 0 equal, 1 proportional, 2 given
    const T *prior_in = nullptr;
    T *prior_out = nullptr, *means_out = nullptr, *cov_out = nullptr, *coef_out = nullptr, *table_out = nullptr,
      *prob_out = nullptr, *maha_out = nullptr, *stats_out = nullptr;
    int64_t *counts_out = nullptr, *class_out = nullptr, *missing_out = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_DA_X_COL_DIM: ldx = o.v[0].i; break;
        case NUMLIB_DA_X_INDICES:
            gcol = o.v[0].i;
            vcols = out_addr<const int64_t>(o, 1);
            fcol = o.v[2].i;
            wcol = o.v[3].i;
            break;
        case NUMLIB_DA_METHOD: method = o.v[0].i; break;
        case NUMLIB_DA_PRIOR_EQUAL: prior_kind = 0; break;
        case NUMLIB_DA_PRIOR_PROPORTIONAL: prior_kind = 1; break;
        case NUMLIB_DA_PRIOR_INPUT:
            prior_kind = 2;
            prior_in = out_addr<const T>(o);
            break;
        case NUMLIB_DA_PRIOR_OUTPUT: prior_out = out_addr<T>(o); break;
        case NUMLIB_DA_GROUP_COUNTS: counts_out = out_addr<int64_t>(o); break;
        case NUMLIB_DA_MEANS: means_out = out_addr<T>(o); break;
        case NUMLIB_DA_COVARIANCES: cov_out = out_addr<T>(o); break;
        case NUMLIB_DA_COEFFICIENTS: coef_out = out_addr<T>(o); break;
        case NUMLIB_DA_CLASS_MEMBERSHIP: class_out = out_addr<int64_t>(o); break;
        case NUMLIB_DA_CLASS_TABLE: table_out = out_addr<T>(o); break;
        case NUMLIB_DA_PROB: prob_out = out_addr<T>(o); break;
        case NUMLIB_DA_MAHALANOBIS: maha_out = out_addr<T>(o); break;
        case NUMLIB_DA_STATS: stats_out = out_addr<T>(o); break;
        case NUMLIB_DA_N_ROWS_MISSING: missing_out = out_addr<int64_t>(o); break;
        }
    }
    if (ldx < 1) terminal(h, NUMLIB_STAT_BAD_X_COL_DIM_1, "The column dimension of the data is %lld.",
                          static_cast<long long>(ldx));
    int64_t cells = 0;
    // These bounds make the narrowing to int below valid: as ldx is at least 1, r64 cannot exceed
    // cells. The limit of 4096 variables keeps V * V, at most 16777216, within int for the index
    // arithmetic.
    if (__builtin_mul_overflow(r64, ldx, &cells) || cells > INT32_MAX || v64 > 4096)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data matrix is too large.");
    if (method < 1 || method > 6)
        terminal(h, NUMLIB_STAT_METHODS_MIXED, "The method is %lld; it must lie in 1 to 6.",
                 static_cast<long long>(method));
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    const int R = static_cast<int>(r64), V = static_cast<int>(v64), G = static_cast<int>(g64);
    std::vector<int64_t> col(static_cast<std::size_t>(V));
    for (int j = 0; j < V; ++j) {
        col[j] = vcols ? vcols[j] : j;
        if (col[j] < 0 || col[j] >= ldx)
            terminal(h, NUMLIB_STAT_INDEX_VAR_1, "Column number %d of the variables is %lld; it must lie in 0 to %lld.",
                     j, static_cast<long long>(col[j]), static_cast<long long>(ldx - 1));
    }
    if (gcol < 0 || gcol >= ldx)
        terminal(h, NUMLIB_STAT_INDEX_VAR_2, "The group column is %lld; it must lie in 0 to %lld.",
                 static_cast<long long>(gcol), static_cast<long long>(ldx - 1));
    if (fcol < -1 || fcol >= ldx)
        terminal(h, NUMLIB_STAT_IFRQ_RANGE_1, "The frequency column is %lld; it must lie in -1 to %lld.",
                 static_cast<long long>(fcol), static_cast<long long>(ldx - 1));
    if (wcol < -1 || wcol >= ldx)
        terminal(h, NUMLIB_STAT_IWT_RANGE_1, "The weight column is %lld; it must lie in -1 to %lld.",
                 static_cast<long long>(wcol), static_cast<long long>(ldx - 1));
    // Methods 1 to 3 classify by resubstitution and 4 to 6 leave the row out. In both runs the
    // second is quadratic and the others linear; the third also skips the group factors and
    // returns just the pooled covariance.
    const bool quadratic = method == 2 || method == 5, loo = method >= 4, pooled_only = method == 3 || method == 6;

    // Rows: missing values counted, group numbers rounded and checked.
    std::vector<Row> rows(static_cast<std::size_t>(R));
    // Stays 0 for rows with missing values, a group number out of range, or zero frequency or
    // weight. Such rows enter neither the moments nor the classification.
    std::vector<char> used(static_cast<std::size_t>(R), 0);
    int64_t missing = 0;
    bool bad_group = false;
    for (int i = 0; i < R; ++i) {
        const T *xr = x + static_cast<std::size_t>(i) * static_cast<std::size_t>(ldx);
        Row &row = rows[i];
        row.x.resize(V);
        bool miss = false;
        for (int j = 0; j < V; ++j) {
            row.x[j] = static_cast<double>(xr[col[j]]);
            miss = miss || std::isnan(row.x[j]);
        }
        const double gv = static_cast<double>(xr[gcol]);
        row.f = fcol >= 0 ? static_cast<double>(xr[fcol]) : 1.0;
        row.w = wcol >= 0 ? static_cast<double>(xr[wcol]) : 1.0;
        miss = miss || std::isnan(gv) || std::isnan(row.f) || std::isnan(row.w);
        // Comes before the sign and group checks, so a row with a missing value is counted and
        // skipped even if its frequency is negative.
        if (miss) {
            ++missing;
            continue;
        }
        if (row.f < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %d is %g; it must not be negative.", i,
                     row.f);
        if (row.w < 0)
            terminal(h, NUMLIB_STAT_NEG_WEIGHT, "The weight of row %d is %g; it must not be negative.", i, row.w);
        const double gr = std::round(gv);
        // Compared while still a double, so a huge value cannot overflow the cast. A group value
        // of 2.4 rounds to 2 and is stored as index 1; 0.4 rounds to 0 and is left out.
        if (!(gr >= 1 && gr <= G)) {
            bad_group = true;
            continue;
        }
        row.g = static_cast<int>(gr) - 1;
        used[i] = row.f > 0 && row.w > 0;
    }
    if (bad_group)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_BAD_OBS_1,
              "Rows whose group number does not lie in 1 to %d were left out.", G);

    // Group sums.
    const std::size_t VV = static_cast<std::size_t>(V) * V;
    // cov holds G + 1 matrices of V * V entries, group g at offset g * VV and the pooled one last.
    std::vector<double> nf(G, 0.0), sw(G, 0.0), mean(static_cast<std::size_t>(G) * V, 0.0),
        cov(static_cast<std::size_t>(G + 1) * VV, 0.0);
    for (int i = 0; i < R; ++i) {
        if (!used[i]) continue;
        const Row &row = rows[i];
        // Frequencies alone make up the number of observations, while the means use frequency
        // times weight. A row with frequency 2 and weight 0.5 adds 2 to nf and 1 to sw.
        nf[row.g] += row.f;
        sw[row.g] += row.f * row.w;
        for (int j = 0; j < V; ++j) mean[row.g * V + j] += row.f * row.w * row.x[j];
    }
    double ntot = 0;
    for (int g = 0; g < G; ++g) {
        if (!(nf[g] > 0))
            terminal(h, NUMLIB_STAT_EMPTY_GROUP, "Group %d has no rows.", g + 1);
        for (int j = 0; j < V; ++j) mean[g * V + j] /= sw[g];
        ntot += nf[g];
    }
    // A second pass, because the deviations need the finished means.
    for (int i = 0; i < R; ++i) {
        if (!used[i]) continue;
        const Row &row = rows[i];
        double *s = cov.data() + static_cast<std::size_t>(row.g) * VV;
        for (int a = 0; a < V; ++a)
            for (int b = 0; b < V; ++b)
                s[a * V + b] += row.f * row.w * (row.x[a] - mean[row.g * V + a]) * (row.x[b] - mean[row.g * V + b]);
    }
    double *pooled = cov.data() + static_cast<std::size_t>(G) * VV;
    for (int g = 0; g < G; ++g) {
        double *s = cov.data() + static_cast<std::size_t>(g) * VV;
        for (std::size_t k = 0; k < VV; ++k) {
            // The raw sums must be added to pooled before s is scaled on the next line. A group
            // with at most one observation gets a NaN covariance, yet its sums still count in the
            // pooled matrix.
            pooled[k] += s[k];
            s[k] = nf[g] > 1 ? s[k] / (nf[g] - 1) : kNaN;
        }
    }
    if (!(ntot - G > 0))
        terminal(h, NUMLIB_STAT_COV_SINGULAR_4, "The pooled covariance matrix has %g degrees of freedom.", ntot - G);
    for (std::size_t k = 0; k < VV; ++k) pooled[k] /= ntot - G;

    // Priors.
    std::vector<double> prior(G);
    for (int g = 0; g < G; ++g) prior[g] = prior_kind == 1 ? nf[g] / ntot : 1.0 / G;
    if (prior_kind == 2) {
        double sum = 0;
        for (int g = 0; g < G; ++g) {
            prior[g] = static_cast<double>(prior_in[g]);
            if (!(prior[g] > 0))
                terminal(h, NUMLIB_STAT_PRIOR_TOO_SMALL, "Prior %d is %g; priors must be positive.", g, prior[g]);
            sum += prior[g];
        }
        // Priors within the tolerance are used as given, without rescaling to a sum of exactly 1.
        if (std::fabs(sum - 1) > 1e-4)
            terminal(h, NUMLIB_STAT_PRIOR_ERROR_1, "The priors sum to %g; they must sum to 1.", sum);
    }

    // Factors.
    Chol pch;
    // Needed by the quadratic methods too, because the coefficients, the Mahalanobis distances and
    // Box's M all use the pooled factor.
    if (!pch.factor(pooled, V))
        terminal(h, NUMLIB_STAT_COV_SINGULAR_4, "The pooled covariance matrix is singular.");
    std::vector<Chol> gch(static_cast<std::size_t>(G));
    if (!pooled_only)
        for (int g = 0; g < G; ++g) {
            // A singular group matrix stops only the quadratic rules, which are the ones that
            // score with gch; a linear method carries on.
            const bool ok = nf[g] > 1 && gch[g].factor(cov.data() + static_cast<std::size_t>(g) * VV, V);
            if (!ok && quadratic)
                terminal(h, NUMLIB_STAT_COV_SINGULAR_3, "The covariance matrix of group %d is singular.", g + 1);
        }

    // Classification: log posterior scores up to a constant.
    std::vector<double> score(G), d(V), post(static_cast<std::size_t>(R) * G, kNaN), table(static_cast<std::size_t>(G) * G, 0.0);
    std::vector<int64_t> cls(static_cast<std::size_t>(R), 0);
    std::vector<double> s2(VV), m2(V);
    double ncls = 0, nwrong = 0;
    for (int i = 0; i < R; ++i) {
        if (!used[i]) continue;
        const Row &row = rows[i];
        const int gi = row.g;
        // Leave-one-out: the row's own group without it (its whole mass).
        const bool drop = loo;
        const double mw = row.f * row.w;
        for (int g = 0; g < G; ++g) {
            const double *m = mean.data() + static_cast<std::size_t>(g) * V;
            if (drop && g == gi) {
                if (!(sw[g] - mw > 0)) {
                    score[g] = -std::numeric_limits<double>::infinity();
                    continue;
                }
                // Takes the row out of the weighted mean. With mass 4, mean 5 and a row of mass 1
                // at 8, the new mean is (20 - 8) / 3 = 4.
                for (int j = 0; j < V; ++j) m2[j] = (sw[g] * m[j] - mw * row.x[j]) / (sw[g] - mw);
                m = m2.data();
            }
            for (int j = 0; j < V; ++j) d[j] = row.x[j] - m[j];
            const Chol *c = quadratic ? &gch[g] : &pch;
            Chol down;
            // A linear rule needs the reduced matrix for every group, since the row is part of the
            // pooled one. A quadratic rule needs it just for the row's own group, as the other
            // matrices do not contain the row.
            if (drop && (g == gi || !quadratic)) {
                // Remove the row's contribution from the sums of squares.
                const double *s = quadratic ? cov.data() + static_cast<std::size_t>(gi) * VV : pooled;
                const double dfo = quadratic ? nf[gi] - 1 : ntot - G, dfn = dfo - row.f;
                // The factor lets the deviations be taken from the full mean mo. For values 2, 4
                // and 9 of mass 1 the mean is 5 and the sum of squares 26; dropping 9 subtracts
                // 1.5 * 16 = 24 and leaves 2, the sum of squares of 2 and 4 about 3.
                const double k = mw * sw[gi] / (sw[gi] - mw);
                const double *mo = mean.data() + static_cast<std::size_t>(gi) * V;
                for (int a = 0; a < V; ++a)
                    for (int b = 0; b < V; ++b)
                        s2[a * V + b] = (s[a * V + b] * dfo - k * (row.x[a] - mo[a]) * (row.x[b] - mo[b])) / dfn;
                if (!(dfn > 0) || !down.factor(s2.data(), V)) {
                    if (quadratic)
                        terminal(h, NUMLIB_STAT_COV_SINGULAR_3,
                                 "The covariance matrix of group %d without row %d is singular.", gi + 1, i);
                    terminal(h, NUMLIB_STAT_COV_SINGULAR_4, "The pooled covariance matrix without row %d is singular.",
                             i);
                }
                c = &down;
            }
            // The log-determinant is left out of the linear rules because it is the same for all
            // groups there and cancels in the posteriors.
            score[g] = std::log(prior[g]) - 0.5 * c->quad(d.data()) - (quadratic ? 0.5 * c->logdet : 0.0);
        }
        // Subtracting the largest score keeps the exponentials from all underflowing. Scores of
        // -1000 and -1001 become 1 and 0.368, giving posteriors of about 0.731 and 0.269.
        const double top = *std::max_element(score.begin(), score.end());
        double sum = 0;
        for (int g = 0; g < G; ++g) sum += std::exp(score[g] - top);
        int best = 0;
        for (int g = 0; g < G; ++g) {
            post[static_cast<std::size_t>(i) * G + g] = std::exp(score[g] - top) / sum;
            // The strict comparison gives a tie to the lower group number.
            if (score[g] > score[best]) best = g;
        }
        cls[i] = best + 1;
        // Rows of the table are the true groups and columns the assigned ones. Entries add up
        // frequency times weight, not row counts.
        table[static_cast<std::size_t>(gi) * G + best] += mw;
        ncls += mw;
        if (best != gi) nwrong += mw;
    }

    // Statistics: [0] classified mass, [1] percent misclassified, [2 .. G + 2]
    // log-determinants (groups, pooled), [G + 3] Box's M chi-squared,
    // [G + 4] its degrees of freedom, [G + 5] its probability, [G + 6 ..
    // 2G + 5] group sizes.
    std::vector<double> stats(static_cast<std::size_t>(2 * G + 6), kNaN);
    stats[0] = ncls;
    stats[1] = ncls > 0 ? 100 * nwrong / ncls : kNaN;
    for (int g = 0; g < G; ++g) {
        Chol c;
        // Factored here again because gch is not filled for methods 3 and 6. A group without a
        // usable factor keeps NaN, and that switches Box's test off below.
        if (nf[g] > 1 && c.factor(cov.data() + static_cast<std::size_t>(g) * VV, V)) stats[2 + g] = c.logdet;
    }
    stats[2 + G] = pch.logdet;
    bool box = true;
    double mstat = (ntot - G) * pch.logdet, inv = 0;
    for (int g = 0; g < G; ++g) {
        box = box && !std::isnan(stats[2 + g]);
        if (!box) break;
        mstat -= (nf[g] - 1) * stats[2 + g];
        inv += 1 / (nf[g] - 1);
    }
    if (box) {
        // The scale correction of Box's chi-squared approximation. With 2 variables and 3 groups
        // of 11, inv is 0.3, c is 13/36 * (0.3 - 1/30), about 0.096, and df is 6.
        const double c = (2.0 * V * V + 3.0 * V - 1) / (6.0 * (V + 1) * (G - 1)) * (inv - 1 / (ntot - G));
        const double chi = mstat * (1 - c), df = 0.5 * V * (V + 1) * (G - 1);
        stats[G + 3] = chi;
        stats[G + 4] = df;
        // The complement gives the upper tail directly, so small probabilities are not lost to
        // rounding as in 1 - cdf. A negative chi lies outside the distribution's domain and yields
        // NaN.
        stats[G + 5] = chi >= 0 ? boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), chi)) : kNaN;
    }
    for (int g = 0; g < G; ++g) stats[G + 6 + g] = nf[g];

    // Outputs.
    if (prior_out)
        for (int g = 0; g < G; ++g) prior_out[g] = static_cast<T>(prior[g]);
    // Fractional frequencies are rounded in this integer output; stats keeps the sums as they are.
    if (counts_out)
        for (int g = 0; g < G; ++g) counts_out[g] = std::llround(nf[g]);
    if (means_out)
        for (std::size_t k = 0; k < mean.size(); ++k) means_out[k] = static_cast<T>(mean[k]);
    // The length the caller must provide depends on the method: V * V values for methods 3 and 6,
    // (G + 1) * V * V for the others.
    if (cov_out) {
        if (pooled_only)
            for (std::size_t k = 0; k < VV; ++k) cov_out[k] = static_cast<T>(pooled[k]);
        else
            for (std::size_t k = 0; k < cov.size(); ++k) cov_out[k] = static_cast<T>(cov[k]);
    }
    if (coef_out) {
        std::vector<double> b(V);
        for (int g = 0; g < G; ++g) {
            const double *m = mean.data() + static_cast<std::size_t>(g) * V;
            // The linear score of a group is a constant plus b'x with b = S^-1 m; the term in x
            // alone is common to the groups and dropped. One row of V + 1 values per group,
            // constant first, from the pooled matrix whatever the method.
            pch.solve(m, b.data());
            double q = 0;
            for (int j = 0; j < V; ++j) q += m[j] * b[j];
            coef_out[static_cast<std::size_t>(g) * (V + 1)] = static_cast<T>(std::log(prior[g]) - 0.5 * q);
            for (int j = 0; j < V; ++j) coef_out[static_cast<std::size_t>(g) * (V + 1) + 1 + j] = static_cast<T>(b[j]);
        }
    }
    if (class_out)
        for (int i = 0; i < R; ++i) class_out[i] = cls[i];
    if (table_out)
        for (std::size_t k = 0; k < table.size(); ++k) table_out[k] = static_cast<T>(table[k]);
    if (prob_out)
        for (std::size_t k = 0; k < post.size(); ++k) prob_out[k] = static_cast<T>(post[k]);
    if (maha_out)
        for (int g = 0; g < G; ++g)
            for (int k = 0; k < G; ++k) {
                for (int j = 0; j < V; ++j) d[j] = mean[g * V + j] - mean[k * V + j];
                // These are squared distances, with no root taken.
                maha_out[static_cast<std::size_t>(g) * G + k] = static_cast<T>(g == k ? 0.0 : pch.quad(d.data()));
            }
    if (stats_out)
        for (std::size_t k = 0; k < stats.size(); ++k) stats_out[k] = static_cast<T>(stats[k]);
    if (missing_out) *missing_out = missing;
}

}  // namespace

}  // namespace numlib

extern "C" void imsls_f_discriminant_analysis(int64_t n_rows, int64_t n_variables, float *x, int64_t n_groups, ...) {
    va_list ap;
    va_start(ap, n_groups);
    // The argument list is opened and closed in this function because va_start needs its last
    // named parameter. The lambda uses ap by reference, so va_end has to wait until run_entry_void
    // is back.
    numlib::run_entry_void(numlib::Half::Stat, "imsls_f_discriminant_analysis", [&] {
        numlib::discriminant_analysis<float>("imsls_f_discriminant_analysis", n_rows, n_variables, x, n_groups, ap);
    });
    va_end(ap);
}

extern "C" void imsls_d_discriminant_analysis(int64_t n_rows, int64_t n_variables, double *x, int64_t n_groups,
                                              ...) {
    va_list ap;
    va_start(ap, n_groups);
    numlib::run_entry_void(numlib::Half::Stat, "imsls_d_discriminant_analysis", [&] {
        numlib::discriminant_analysis<double>("imsls_d_discriminant_analysis", n_rows, n_variables, x, n_groups, ap);
    });
    va_end(ap);
}
