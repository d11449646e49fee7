// Robust within-group covariances: an M-estimate of the group means and of
// one scatter matrix pooled over the groups, with Huber-type weights.
//
// For row i of group g, d_i² = w_i·(x_i − μ_g)ᵀV⁻¹(x_i − μ_g), k² = c² the
// chosen percentage point of χ²_nv. Location weights u1 = min(1, k/d),
// scatter weights u2 = min(1, c²/d²)/β with β = E[min(χ², c²)]/nv under
// the normal, so V is consistent for the covariance there. The fixed point
//   μ_g = Σ f·w·u1·x / Σ f·w·u1,   V = Σ f·w·u2·(x − μ_g)(x − μ_g)ᵀ / (N − G)
// is reached by iterating from a start; with c² beyond every d² it is the
// pooled covariance matrix.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>

#include <numlib/robust_covariance.h>

#include "errors.hpp"
#include "group_layout.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Marks a value that does not exist: the mean of a group without observations, and a bound not yet
// found in weighted_median.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const OptionRule kRobustOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},  {NUMLIB_COV_X_COL_DIM, "i"},         {NUMLIB_COV_X_INDICES, "iaii"},
    {NUMLIB_RBCOV_PERCENTAGE, "d"},      {NUMLIB_RBCOV_TOLERANCE, "d"},       {NUMLIB_RBCOV_MAX_ITERATIONS, "i"},
    {NUMLIB_RBCOV_START_CLASSICAL, ""},  {NUMLIB_RBCOV_START_MEDIANS, ""},    {NUMLIB_RBCOV_START_GIVEN, "aa"},
    {NUMLIB_RBCOV_RAW_WEIGHTS, "i"},     {NUMLIB_RBCOV_CONSTANTS, "aaa"},     {NUMLIB_RBCOV_CHANGE, "a"},
    {NUMLIB_COV_GROUP_COUNTS, "a"},      {NUMLIB_COV_GROUP_WEIGHTS, "a"},     {NUMLIB_COV_GROUP_MEANS, "a"},
    {NUMLIB_COV_U, "a"},                 {NUMLIB_COV_SUM_WEIGHTS, "a"},
};

enum class Start { Classical, Medians, Given };

// The rows used, shifted by the first used row, in a dense copy.
struct Rows {
    // m stays 0 while the rows are being read and is set from g.size() afterwards, so nothing may
    // rely on it before then.
    std::size_t m = 0, nv = 0;
    // The shift is already subtracted here, so every mean compared with these values must be in
    // shifted coordinates too.
    std::vector<double> y;       // m x nv
    std::vector<std::size_t> g;  // group of each row, from 0
    std::vector<double> f, w;
    const double *row(std::size_t i) const { return &y[i * nv]; }
};

// Median of values v with frequencies f (as if each were repeated f times).
double weighted_median(std::vector<std::pair<double, double>> &vf) {
    // Sorts the caller's vector in place. Both callers pass only positive frequencies, so the last
    // running sum equals the total and exceeds half of it.
    std::sort(vf.begin(), vf.end());
    double total = 0;
    for (const auto &p : vf) total += p.second;
    const double half = total / 2;
    double cum = 0, lo = kNaN, hi = kNaN;
    // lo is the first value whose running sum reaches half, hi the first that passes it. Values 1,
    // 2, 3, 4 once each have half = 2, so lo = 2, hi = 3 and the median is 2.5. Value 1 three
    // times and 5 once also have half = 2, but the first sum is 3, so lo = hi = 1.
    for (const auto &p : vf) {
        cum += p.second;
        if (std::isnan(lo) && cum >= half) lo = p.first;
        if (cum > half) {
            hi = p.first;
            break;
        }
    }
    // hi is still NaN only when no running sum passed half, as with an empty list, where lo and
    // the result are NaN as well.
    return std::isnan(hi) ? lo : (lo + hi) / 2;
}

// Lower Cholesky factor of V in L (row major); false when V is not
// positive definite or not finite.
bool cholesky(const std::vector<double> &V, std::size_t nv, std::vector<double> &L) {
    for (double v : V)
        if (!std::isfinite(v)) return false;
    L = V;
    const lapack_int n = static_cast<lapack_int>(nv);
    // Only the lower triangle of V is read, so V must be symmetric on entry. Any nonzero status
    // counts as failure, and the callers turn it into their own terminal error.
    if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, L.data(), n) != 0) return false;
    // dpotrf leaves the entries of V above the diagonal in place. They are cleared because the
    // factor U is later copied out as the full transpose of L.
    for (std::size_t a = 0; a < nv; ++a)
        for (std::size_t b = a + 1; b < nv; ++b) L[a * nv + b] = 0;
    return true;
}

// Σ s_i·(y_i − μ_g)(y_i − μ_g)ᵀ / df through dsyrk on the scaled rows.
std::vector<double> scatter(const Rows &r, const std::vector<double> &mu, const std::vector<double> &s, double df) {
    const std::size_t nv = r.nv;
    // D starts at zero, so the rows skipped below enter the product as zero rows.
    std::vector<double> D(r.m * nv), V(nv * nv, 0.0);
    for (std::size_t i = 0; i < r.m; ++i) {
        if (!(s[i] > 0)) continue;  // a row without weight adds nothing (its group mean may be NaN)
        // The root is taken because dsyrk forms DᵀD, which squares the scale again: with s = 4 and
        // a deviation of 3 the scaled entry is 6, and 36 = 4·9.
        const double sc = std::sqrt(s[i]);
        const double *y = r.row(i), *m = &mu[r.g[i] * nv];
        for (std::size_t j = 0; j < nv; ++j) D[i * nv + j] = sc * (y[j] - m[j]);
    }
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, static_cast<int>(nv), static_cast<int>(r.m), 1.0 / df, D.data(),
                static_cast<int>(nv), 0.0, V.data(), static_cast<int>(nv));
    // dsyrk filled only the upper triangle, while cholesky reads the lower one and the result is
    // handed out as a full matrix.
    for (std::size_t a = 0; a < nv; ++a)
        for (std::size_t b = 0; b < a; ++b) V[a * nv + b] = V[b * nv + a];
    return V;
}

// Weighted group means Σ s·y / Σ s; a group whose total is 0 keeps `keep`.
std::vector<double> group_means(const Rows &r, std::size_t ng, const std::vector<double> &s,
                                const std::vector<double> &keep) {
    const std::size_t nv = r.nv;
    // Starting from keep settles the groups without weight: the start passes NaN means, the
    // iteration passes the current means.
    std::vector<double> sum(ng * nv, 0.0), tot(ng, 0.0), mu = keep;
    for (std::size_t i = 0; i < r.m; ++i) {
        if (!(s[i] > 0)) continue;
        tot[r.g[i]] += s[i];
        const double *y = r.row(i);
        for (std::size_t j = 0; j < nv; ++j) sum[r.g[i] * nv + j] += s[i] * y[j];
    }
    for (std::size_t g = 0; g < ng; ++g)
        if (tot[g] > 0)
            for (std::size_t j = 0; j < nv; ++j) mu[g * nv + j] = sum[g * nv + j] / tot[g];
    return mu;
}

// Works in double for both element types and converts only on output. The steps build on each
// other: options, checks, the shifted copy of the rows, a start for mu and V with its factor L,
// the iteration, then the results. The caller's arrays are not written before the iteration has
// ended, so a terminal error leaves them as they were.
template <class T>
T *robust_covariances(const char *entry, int64_t nr64, int64_t nv64, const T *x, int64_t ng64, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kRobustOptions);
    check_group_counts(h, nr64, nv64, ng64);
    T *user = nullptr, *gweights = nullptr, *gmeans = nullptr, *U = nullptr, *sumw = nullptr, *change_out = nullptr;
    T *constants[3] = {nullptr, nullptr, nullptr};
    const T *start_means = nullptr, *start_cov = nullptr;
    int64_t *gcounts = nullptr;
    // With raw = 0 the scatter weights are divided by β for consistency under the normal; with raw
    // = 1 β is set to 1.
    int64_t maxit = 30, raw = 0;
    double percentage = 95, tol = 1e-4;
    Start start = Start::Classical;
    GroupLayout lay;
    // The default matches GroupLayout: the group number in column 0 and the variables in columns 1
    // to nv. NUMLIB_COV_X_COL_DIM replaces it.
    lay.cols = nv64 + 1;
    // Options apply in the order given, so of several start options the last one decides.
    for (const Option &o : opts) {
        auto addr = [&](int k, const char *what) {
            if (!o.v[k].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
            return o.v[k].a;
        };
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(addr(0, "result")); break;
        case NUMLIB_COV_X_COL_DIM: lay.cols = o.v[0].i; break;
        case NUMLIB_COV_X_INDICES:
            lay.igrp = o.v[0].i;
            lay.ind = static_cast<const int64_t *>(addr(1, "list of variable columns"));
            lay.ifrq = o.v[2].i;
            lay.iwt = o.v[3].i;
            break;
        case NUMLIB_RBCOV_PERCENTAGE: percentage = o.v[0].d; break;
        case NUMLIB_RBCOV_TOLERANCE: tol = o.v[0].d; break;
        case NUMLIB_RBCOV_MAX_ITERATIONS: maxit = o.v[0].i; break;
        case NUMLIB_RBCOV_START_CLASSICAL: start = Start::Classical; break;
        case NUMLIB_RBCOV_START_MEDIANS: start = Start::Medians; break;
        case NUMLIB_RBCOV_START_GIVEN:
            start = Start::Given;
            start_means = static_cast<const T *>(addr(0, "start means"));
            start_cov = static_cast<const T *>(addr(1, "start covariance matrix"));
            break;
        case NUMLIB_RBCOV_RAW_WEIGHTS: raw = o.v[0].i; break;
        // All three addresses are required together, so the output step needs to test only
        // constants[0].
        case NUMLIB_RBCOV_CONSTANTS:
            for (int k = 0; k < 3; ++k) constants[k] = static_cast<T *>(addr(k, "weight constants"));
            break;
        case NUMLIB_RBCOV_CHANGE: change_out = static_cast<T *>(addr(0, "last change")); break;
        case NUMLIB_COV_GROUP_COUNTS: gcounts = static_cast<int64_t *>(addr(0, "group counts")); break;
        case NUMLIB_COV_GROUP_WEIGHTS: gweights = static_cast<T *>(addr(0, "group sums of weights")); break;
        case NUMLIB_COV_GROUP_MEANS: gmeans = static_cast<T *>(addr(0, "group means")); break;
        case NUMLIB_COV_U: U = static_cast<T *>(addr(0, "factor U")); break;
        case NUMLIB_COV_SUM_WEIGHTS: sumw = static_cast<T *>(addr(0, "sum of weights")); break;
        }
    }
    // The sizes are bounded before they are used for allocation or narrowed to the int arguments
    // of CBLAS and LAPACK. The built-ins catch a product that overflows 64 bits. For the matrix,
    // nv = 46340 gives 2147395600 and passes, while nv = 46341 gives 2147488281, above INT32_MAX.
    int64_t cells = 0, vv = 0, gv = 0;
    if (lay.cols < 1 || __builtin_mul_overflow(nr64, lay.cols, &cells) || cells > INT32_MAX ||
        __builtin_mul_overflow(nv64, nv64, &vv) || vv > INT32_MAX || __builtin_mul_overflow(ng64, nv64, &gv) ||
        gv > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data, the matrix or the groups are too large.");
    if (maxit < 1)
        terminal(h, NUMLIB_STAT_NEED_POSITIVE_MXITER, "The maximum number of iterations, maxit, is %lld; it must be at least 1.",
                 static_cast<long long>(maxit));
    // Written as a negated range so that a NaN, for which every comparison is false, is rejected
    // too; the tolerance check below does the same.
    if (!(percentage > 0 && percentage < 100))
        terminal(h, NUMLIB_STAT_RBCOV_1, "The percentage of the cut-off is %g; it must lie between 0 and 100.",
                 percentage);
    if (!(tol > 0))
        terminal(h, NUMLIB_STAT_RBCOV_2, "The tolerance is %g; it must be positive.", tol);
    if (raw != 0 && raw != 1)
        terminal(h, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The weight choice is %lld; it must be 0 or 1.",
                 static_cast<long long>(raw));
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    const std::size_t nr = static_cast<std::size_t>(nr64), nv = static_cast<std::size_t>(nv64),
                      ng = static_cast<std::size_t>(ng64), nc = static_cast<std::size_t>(lay.cols);
    // Must come before the first lay.read, which indexes the rows through the columns stored in
    // vc.
    lay.check(h, nv);
    // Rows used: a group number 1 to ng, every value finite; shifted by the
    // first one.
    Rows r;
    r.nv = nv;
    // Subtracting one common row keeps digits when the data lie far from zero: 1000001 and 1000003
    // become 0 and 2. Distances and covariances do not change under a common shift; only the means
    // need it added back.
    std::vector<double> shift;
    for (std::size_t i = 0; i < nr; ++i) {
        const T *row = x + i * nc;
        double fi = 0, wi = 0;
        const int64_t g = lay.read(h, row, i, ng64, true, fi, wi);
        if (g < 0) continue;
        if (shift.empty())
            for (std::size_t j = 0; j < nv; ++j) shift.push_back(static_cast<double>(row[lay.vc[j]]));
        for (std::size_t j = 0; j < nv; ++j) r.y.push_back(static_cast<double>(row[lay.vc[j]]) - shift[j]);
        r.g.push_back(static_cast<std::size_t>(g));
        r.f.push_back(fi);
        r.w.push_back(wi);
    }
    r.m = r.g.size();
    if (shift.empty()) shift.assign(nv, 0.0);
    // Comes before pooled_df, so the reasons for dropped rows are reported even when too few
    // observations remain and that call ends in a terminal error.
    lay.warn(h, ng64, "Rows with a missing or infinite value were left out.");
    // N counts frequencies alone, so a row with weight 0 and a positive frequency still counts
    // towards the degrees of freedom, though it adds nothing to means or scatter. Ten such counts
    // in two used groups give df = 8.
    std::vector<double> N(ng, 0.0), W(ng, 0.0), fw(r.m);
    for (std::size_t i = 0; i < r.m; ++i) {
        fw[i] = r.f[i] * r.w[i];
        N[r.g[i]] += r.f[i];
        W[r.g[i]] += fw[i];
    }
    double Ntot = 0, Wtot = 0;
    std::size_t groups_used = 0;
    const double df = pooled_df(h, N, W, Ntot, Wtot, groups_used);
    if (groups_used < ng)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_RBCOV_4, "%zu of the %zu groups have no observations; their means are NaN.",
              ng - groups_used, ng);
    // The start.
    std::vector<double> mu(ng * nv, kNaN), V, L;
    const std::vector<double> nanmeans(ng * nv, kNaN);
    if (start == Start::Given) {
        // The means are stored group by group, so k % nv is the variable; the shift brings them
        // into the coordinates of r.y.
        for (std::size_t k = 0; k < ng * nv; ++k) mu[k] = static_cast<double>(start_means[k]) - shift[k % nv];
        V.resize(nv * nv);
        // Averages each pair of mirrored entries, so a slightly asymmetric input such as 2.0 and
        // 2.2 becomes 2.1 on both sides.
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < nv; ++b)
                V[a * nv + b] = (static_cast<double>(start_cov[a * nv + b]) + static_cast<double>(start_cov[b * nv + a])) / 2;
        // Means given for a group without observations may be anything, since no row refers to
        // them.
        for (std::size_t g = 0; g < ng; ++g)
            for (std::size_t j = 0; j < nv; ++j)
                if (N[g] > 0 && !std::isfinite(mu[g * nv + j]))
                    terminal(h, NUMLIB_STAT_RBCOV_3, "Start mean %zu of group %zu is not finite.", j, g + 1);
        if (!cholesky(V, nv, L))
            terminal(h, NUMLIB_STAT_RBCOV_3, "The start covariance matrix is not positive definite.");
    } else {
        // The median start needs this too: V supplies the fallback variances, and groups without
        // observations keep the NaN means set here.
        mu = group_means(r, ng, fw, nanmeans);
        V = scatter(r, mu, fw, df);
        if (start == Start::Medians) {
            // Group medians; the spread of each variable as 1.4826 times the
            // median of the √w-scaled absolute deviations from them, pooled.
            std::vector<std::pair<double, double>> vf;
            for (std::size_t j = 0; j < nv; ++j) {
                for (std::size_t g = 0; g < ng; ++g) {
                    vf.clear();
                    for (std::size_t i = 0; i < r.m; ++i)
                        if (r.g[i] == g && r.f[i] > 0) vf.emplace_back(r.row(i)[j], r.f[i]);
                    if (!vf.empty()) mu[g * nv + j] = weighted_median(vf);
                }
                // Deviations are pooled over all groups, so the medians of every group for
                // variable j must be in mu first.
                vf.clear();
                for (std::size_t i = 0; i < r.m; ++i)
                    if (r.f[i] > 0)
                        vf.emplace_back(std::sqrt(r.w[i]) * std::fabs(r.row(i)[j] - mu[r.g[i] * nv + j]), r.f[i]);
                // The factor makes the median absolute deviation estimate the standard deviation
                // under the normal. A median deviation of 2 gives about 2.965, hence a variance of
                // about 8.79.
                const double mad = 1.482602218505602 * weighted_median(vf);
                // A variable without spread about its medians keeps its
                // classical variance.
                const double var = mad > 0 ? mad * mad : V[j * nv + j];
                // Clears row and column j including the diagonal, so the classical variance has to
                // be read into var beforehand. After the last variable V is diagonal.
                for (std::size_t b = 0; b < nv; ++b) V[j * nv + b] = V[b * nv + j] = 0;
                V[j * nv + j] = var;
            }
        }
        if (!cholesky(V, nv, L))
            terminal(h, NUMLIB_STAT_RBCOV_3, "The start covariance matrix is singular: a variable has no spread or the "
                                             "variables are linearly dependent.");
    }
    // Weight constants.
    const double nvd = static_cast<double>(nv);
    const boost::math::chi_squared chi(nvd), chi2(nvd + 2);
    const double c2 = boost::math::quantile(chi, percentage / 100), k = std::sqrt(c2);
    // Below the cut-off, E[χ²; χ² ≤ c²]/nv equals the χ² probability with nv + 2 degrees of
    // freedom; above it, c² is weighted by the upper tail, taken through complement to avoid the
    // subtraction 1 − cdf. For nv = 2 and 95 percent, c² ≈ 5.991 and β ≈ 0.800 + 2.996·0.05 ≈
    // 0.95.
    const double beta = raw ? 1.0
                            : boost::math::cdf(chi2, c2) + c2 / nvd * boost::math::cdf(boost::math::complement(chi, c2));
    // Iterate.
    std::vector<double> z(nv), u1(r.m), u2(r.m);
    double change = kNaN;
    int64_t it = 0;
    bool converged = false;
    // Since maxit is at least 1, one pass always runs, so change has been computed by the time it
    // is reported.
    while (it < maxit && !converged) {
        ++it;
        for (std::size_t i = 0; i < r.m; ++i) {
            u1[i] = u2[i] = 0;
            // Besides saving work, this keeps rows out whose group has no weight at all and may
            // still have a NaN mean.
            if (!(fw[i] > 0)) continue;
            const double *y = r.row(i), *m = &mu[r.g[i] * nv];
            for (std::size_t j = 0; j < nv; ++j) z[j] = y[j] - m[j];
            // Solves L·z = y − μ, so the sum of z² is the quadratic form in V⁻¹ without forming an
            // inverse. L must be the factor of the current V.
            cblas_dtrsv(CblasRowMajor, CblasLower, CblasNoTrans, CblasNonUnit, static_cast<int>(nv), L.data(),
                        static_cast<int>(nv), z.data(), 1);
            double d2 = 0;
            for (std::size_t j = 0; j < nv; ++j) d2 += z[j] * z[j];
            d2 *= r.w[i];
            const double d = std::sqrt(d2);
            // With c² ≈ 5.991 and k ≈ 2.448, a row at d = 4.896 gets half its weight for the mean
            // and a quarter, over β, for the scatter. At d = 0 both conditions are false, so
            // nothing is divided by zero.
            u1[i] = fw[i] * (d > k ? k / d : 1.0);
            u2[i] = fw[i] * (d2 > c2 ? c2 / d2 : 1.0) / beta;
        }
        // The weights come from the old means and scatter, but the new scatter is taken about the
        // new means, so this call must come first.
        const std::vector<double> mu_new = group_means(r, ng, u1, mu);
        const std::vector<double> V_new = scatter(r, mu_new, u2, df);
        // Measures the largest step free of units: means in old standard deviations, matrix
        // entries against the root of the product of the old variances. A variance going from 4 to
        // 4.1 counts as 0.025. The old mu and V are needed here, so they are replaced only
        // afterwards. A NaN difference leaves change as it is, because std::max keeps its first
        // argument then.
        change = 0;
        for (std::size_t g = 0; g < ng; ++g)
            if (N[g] > 0)
                for (std::size_t j = 0; j < nv; ++j)
                    change = std::max(change, std::fabs(mu_new[g * nv + j] - mu[g * nv + j]) / std::sqrt(V[j * nv + j]));
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < nv; ++b)
                change = std::max(change, std::fabs(V_new[a * nv + b] - V[a * nv + b]) /
                                              std::sqrt(V[a * nv + a] * V[b * nv + b]));
        mu = mu_new;
        V = V_new;
        // Runs in the last pass as well, so that L belongs to the V that is returned and the
        // factor U matches it.
        if (!cholesky(V, nv, L))
            terminal(h, NUMLIB_STAT_RBCOV_5, "The scatter matrix became singular in iteration %lld; the rows with weight "
                                             "lie in a lower-dimensional space.",
                     static_cast<long long>(it));
        converged = change <= tol;
    }
    // Only a warning: the last iterate is still written out below.
    if (!converged)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_MAXIT_EXCEEDED,
              "After maxit = %lld iterations the relative change is %g, above the tolerance %g; the last iterate is "
              "returned.",
              static_cast<long long>(maxit), change, tol);
    // A caller's own array must have room for nv·nv values and is itself the return value;
    // otherwise the block comes from hand_out.
    T *res = user ? user : static_cast<T *>(hand_out(V.size() * sizeof(T)));
    for (std::size_t q = 0; q < V.size(); ++q) res[q] = static_cast<T>(V[q]);
    // Copies the transpose, so U is upper triangular with V = UᵀU.
    if (U)
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < nv; ++b) U[a * nv + b] = static_cast<T>(L[b * nv + a]);
    for (std::size_t g = 0; g < ng; ++g) {
        // The conversion drops a fraction: a frequency sum of 2.5 is stored as 2.
        if (gcounts) gcounts[g] = static_cast<int64_t>(N[g]);
        if (gweights) gweights[g] = static_cast<T>(W[g]);
        // Undoes the shift. The test on N gives NaN for a group without observations even when a
        // start mean was supplied for it.
        if (gmeans)
            for (std::size_t j = 0; j < nv; ++j)
                gmeans[g * nv + j] = static_cast<T>(N[g] > 0 ? mu[g * nv + j] + shift[j] : kNaN);
    }
    // The sum of f·w over the rows used, not of the robust weights.
    if (sumw) *sumw = static_cast<T>(Wtot);
    // The order is c², β, then the number of iterations done.
    if (constants[0]) {
        *constants[0] = static_cast<T>(c2);
        *constants[1] = static_cast<T>(beta);
        *constants[2] = static_cast<T>(it);
    }
    if (change_out) *change_out = static_cast<T>(change);
    return res;
}

}  // namespace

}  // namespace numlib

// ng is the last named parameter, after which the options begin. Both entries run the same
// template and differ only in the element type of the data, the start values and the
// floating-point results.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_robust_covariances, (int64_t nr, int64_t nv, float *x, int64_t ng, ...), ng,
                      numlib::robust_covariances<float>("imsls_f_robust_covariances", nr, nv, x, ng, ap))
NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_robust_covariances, (int64_t nr, int64_t nv, double *x, int64_t ng, ...),
                      ng, numlib::robust_covariances<double>("imsls_d_robust_covariances", nr, nv, x, ng, ap))
