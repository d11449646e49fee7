// Multivariate linear regression (pivoted Householder QR of the centred,
// weighted design) and its summary statistics, over the information record.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/regression.h>
#include <numlib/utilities.h>

#include "errors.hpp"
#include "linsys_lapack.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "regression.hpp"

namespace numlib::reg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The builtin reports overflow, so the result is negated: true means the product fits and r can be
// used. add follows the same convention.
bool mul(int64_t a, int64_t b, int64_t &r) { return !__builtin_mul_overflow(a, b, &r); }
bool add(int64_t a, int64_t b, int64_t &r) { return !__builtin_add_overflow(a, b, &r); }

}  // namespace

// Fixes the number of elements in each array of the record, and so their order. fit and
// read_record both step through count to find offsets, so a change here must be matched in fit's
// list of sources and in the array indices. Returns false for invalid dimensions or overflow, in
// which case count and total may be only partly set.
bool layout(const Dims &d, int64_t count[kArrays], int64_t &total) {
    if (d.q < 1 || d.p < 0 || d.k < 0) return false;
    int64_t pq = 0, qq = 0, pp = 0;
    if (!mul(d.p, d.q, pq) || !mul(d.q, d.q, qq) || !mul(d.p, d.p, pp)) return false;
    const int64_t c[kArrays] = {pq, qq, pp, d.p, pq, d.k, d.k, d.k, d.q, d.q, d.q};
    // Starting at 1 makes total one larger than the sum of the arrays. Example: q = 1, p = 3, k =
    // 2 needs 3 + 1 + 9 + 3 + 3 + 6 + 3 = 28 elements, and total is 29.
    total = 1;
    for (int i = 0; i < kArrays; ++i) {
        count[i] = c[i];
        if (!add(total, c[i], total)) return false;
    }
    // Up to 2^58 elements of 8 bytes is 2^61 bytes, so turning total into bytes and adding the
    // header stays within int64.
    return total <= (int64_t{1} << 58);
}

// Returns the inverse of R'R for the kept columns as a rank x rank matrix in pivot order, not
// parameter order; callers translate through perm. R is stored by rows with stride p although only
// its leading rank x rank part is used. The diagonal there must be nonzero, which read_record
// checks and the rank test in fit ensures.
std::vector<double> Model::rinv_gram() const {
    const int64_t r = rank, p = d.p;
    const std::vector<double> &R = a[kR];
    // Inverse of the leading r x r triangle by columns of the identity.
    std::vector<double> inv(static_cast<std::size_t>(r * r), 0.0);
    // Solves R * v = (column c of the identity) from the bottom up. Entries below the diagonal
    // stay 0 because the inverse of an upper triangle is upper triangular.
    for (int64_t c = 0; c < r; ++c) {
        inv[c * r + c] = 1.0 / R[c * p + c];
        for (int64_t i = c - 1; i >= 0; --i) {
            double s = 0;
            for (int64_t j = i + 1; j <= c; ++j) s += R[i * p + j] * inv[j * r + c];
            inv[i * r + c] = -s / R[i * p + i];
        }
    }
    // The inverse of R'R is inv * inv'. The sum starts at l = j because row j of inv is 0 before
    // that, and symmetry fills the other half. Example: R = [2 1; 0 4] gives inv = [0.5 -0.125; 0
    // 0.25] and g = [0.265625 -0.03125; -0.03125 0.0625].
    std::vector<double> g(static_cast<std::size_t>(r * r), 0.0);
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = i; j < r; ++j) {
            double s = 0;
            for (int64_t l = j; l < r; ++l) s += inv[i * r + l] * inv[j * r + l];
            g[i * r + j] = g[j * r + i] = s;
        }
    return g;
}

// Covariance of the coefficients of dependent variable resp, as a p x p matrix in parameter order.
// Rows and columns of dropped parameters stay 0. Reads only R, the residual crossproducts, perm,
// rank and df_error, so fit can call it on a Model with nothing else filled in.
std::vector<double> Model::covariance(int64_t resp) const {
    const int64_t p = d.p, r = rank;
    std::vector<double> cov(static_cast<std::size_t>(p * p), 0.0);
    // The residual variance is the diagonal crossproduct over its degrees of freedom. Without any,
    // the kept entries become NaN while the dropped ones remain 0.
    const double s2 = df_error > 0 ? a[kSscp][resp * d.q + resp] / df_error : kNaN;
    const std::vector<double> g = rinv_gram();
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < r; ++j) cov[perm[i] * p + perm[j]] = s2 * g[i * r + j];
    return cov;
}

// Turns a record written by fit back into a Model in double. Checks run from the outside in:
// header fields, then the array addresses, and only then the contents, because each stage uses
// numbers that the one before has checked.
Model read_record(Half half, const char *entry, const void *record, bool dbl) {
    if (!record) terminal(half, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The regression record is null.", entry);
    const auto *h = static_cast<const int64_t *>(record);
    Model m;
    // k is derived as p minus the intercept, so the header need not store it.
    m.d = {h[kQ], h[kP], h[kIntercept], h[kP] - h[kIntercept]};
    int64_t count[kArrays], total = 0;
    const int64_t es = dbl ? 8 : 4;
    // The conditions run left to right; layout must succeed before count may be used for offsets.
    bool ok = (m.d.icpt == 0 || m.d.icpt == 1) && m.d.p >= 1 && m.d.k >= 0 && layout(m.d, count, total) &&
              h[kRank] >= 0 && h[kRank] <= m.d.p && h[kRowsUsed] >= 0 && h[kRowsGiven] >= h[kRowsUsed];
    if (ok) {
        const char *base = static_cast<const char *>(record) + kHeaderBytes;
        int64_t off = 0;
        for (int i = 0; i < kArrays && ok; ++i) {
            // Each stored address has to equal the place computed from the counts. This ties the
            // record to the block it was created in and also exposes a record of the other
            // precision, whose offsets differ.
            ok = h[kAddr + i] == static_cast<int64_t>(reinterpret_cast<intptr_t>(base + off * es));
            off += count[i];
        }
    }
    if (!ok) terminal(half, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "%s: The regression record is not valid.", entry);
    m.rows_given = h[kRowsGiven];
    m.rows_used = h[kRowsUsed];
    m.rank = h[kRank];
    double df = 0;
    // The slot is 8 bytes wide, but fit stores the value in the record's own element type, so a
    // float record fills only the first 4 bytes.
    if (dbl)
        std::memcpy(&df, &h[kDfError], 8);
    else {
        float f = 0;
        std::memcpy(&f, &h[kDfError], 4);
        df = f;
    }
    m.df_error = df;
    for (int i = 0; i < kArrays; ++i) {
        m.a[i].resize(static_cast<std::size_t>(count[i]));
        // This address was compared above with the computed position, so it lies inside the
        // record.
        const char *src = reinterpret_cast<const char *>(static_cast<intptr_t>(h[kAddr + i]));
        for (int64_t j = 0; j < count[i]; ++j) {
            if (dbl) {
                double v;
                std::memcpy(&v, src + j * 8, 8);
                m.a[i][j] = v;
            } else {
                float v;
                std::memcpy(&v, src + j * 4, 4);
                m.a[i][j] = v;
            }
        }
    }
    // The permutation: each parameter once, the intercept first, and the
    // kept diagonal of R nonzero.
    std::vector<char> seen(static_cast<std::size_t>(m.d.p), 0);
    m.perm.resize(static_cast<std::size_t>(m.d.p));
    for (int64_t j = 0; j < m.d.p && ok; ++j) {
        // The permutation is stored as floating point like the other arrays. Range and wholeness
        // are tested before the cast, and NaN already fails v >= 0, so the index into seen is
        // valid.
        const double v = m.a[kPerm][j];
        ok = v >= 0 && v < static_cast<double>(m.d.p) && v == std::floor(v) && !seen[static_cast<int64_t>(v)];
        if (ok) {
            m.perm[j] = static_cast<int64_t>(v);
            seen[m.perm[j]] = 1;
        }
    }
    if (ok && m.d.icpt) ok = m.perm[0] == 0;
    // Only the first rank diagonal entries are divisors in rinv_gram; those after them may be 0.
    for (int64_t j = 0; j < m.rank && ok; ++j) ok = m.a[kR][j * m.d.p + j] != 0 && std::isfinite(m.a[kR][j * m.d.p + j]);
    if (!ok) terminal(half, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "%s: The regression record is not valid.", entry);
    return m;
}

// Fills the 15-value table of one dependent variable.
void anova_table(double *t, double df_reg, double df_err, double ss_tot, double ss_err, double ybar) {
    // Order of t: degrees of freedom (regression, error, total), sums of squares in the same
    // order, the two mean squares, F, its p-value, R-squared and adjusted R-squared in percent,
    // residual standard deviation, mean, coefficient of variation in percent. Example: df 1 and 8,
    // ss_tot 100, ss_err 20 give mean squares 80 and 2.5, F = 32, R-squared 80 and adjusted
    // R-squared 100 * (1 - 2.5 / 11.11) = 77.5.
    const double df_tot = df_reg + df_err;
    const double ss_reg = ss_tot - ss_err;
    t[0] = df_reg;
    t[1] = df_err;
    t[2] = df_tot;
    t[3] = ss_reg;
    t[4] = ss_err;
    t[5] = ss_tot;
    t[6] = df_reg > 0 ? ss_reg / df_reg : std::numeric_limits<double>::quiet_NaN();
    t[7] = df_err > 0 ? ss_err / df_err : std::numeric_limits<double>::quiet_NaN();
    // NaN in either mean square carries over. An error mean square of 0 makes F infinite, or NaN
    // if both are 0, and the test below then leaves the p-value NaN.
    t[8] = t[6] / t[7];
    t[9] = std::numeric_limits<double>::quiet_NaN();
    if (df_reg > 0 && df_err > 0 && std::isfinite(t[8]) && t[8] >= 0)
        t[9] = boost::math::cdf(boost::math::complement(boost::math::fisher_f_distribution<double>(df_reg, df_err), t[8]));
    t[10] = ss_tot > 0 ? 100 * ss_reg / ss_tot : std::numeric_limits<double>::quiet_NaN();
    t[11] = ss_tot > 0 && df_err > 0 && df_tot > 0 ? 100 * (1 - (ss_err / df_err) / (ss_tot / df_tot)) : std::numeric_limits<double>::quiet_NaN();
    t[12] = std::sqrt(t[7]);
    t[13] = ybar;
    t[14] = 100 * t[12] / ybar;
}

namespace {

const OptionRule kFitOptions[] = {
    {NUMLIB_OPT_REG_RETURN_USER, "a"},  {NUMLIB_OPT_REG_NO_INTERCEPT, ""},   {NUMLIB_OPT_REG_N_DEPENDENT, "i"},
    {NUMLIB_OPT_REG_TOLERANCE, "a"},    {NUMLIB_OPT_REG_WEIGHTS, "a"},       {NUMLIB_OPT_REG_FREQUENCIES, "a"},
    {NUMLIB_OPT_REG_ANOVA_TABLE, "a"},  {NUMLIB_OPT_REG_RESIDUAL, "a"},      {NUMLIB_OPT_REG_X_MEAN, "a"},
    {NUMLIB_OPT_REG_COEF_COVARIANCES, "a"}, {NUMLIB_OPT_REG_RANK, "a"},     {NUMLIB_OPT_REG_INFO, "a"},
};

const OptionRule kSummaryOptions[] = {{NUMLIB_OPT_REG_COEF_T_TESTS, "a"}, {NUMLIB_OPT_REG_COEF_VIF, "a"}};

// For options whose argument is an address; fit does not call it for the intercept switch or the
// number of dependent variables, which carry none.
void *nonnull(const char *entry, const Option &o) {
    if (!o.v[0].a)
        terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.",
                 entry, static_cast<long long>(o.code));
    return o.v[0].a;
}

// out must have room for v.size() values; for float this is where the double results are rounded.
template <class T>
void put(T *out, const std::vector<double> &v) {
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i]);
}

// Least squares for q dependent variables at once. Options and sizes are checked, rows chosen, the
// centred and weighted data factored by QR with column pivoting, and the intercept put back as an
// extra first row of R. Coefficients, residuals and statistics follow from that factor. All
// arithmetic is in double; T matters only for input, output and the default tolerance.
template <class T>
T *fit(const char *entry, int64_t n, int64_t k, const T *x, const T *y, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 4, std::nullopt, ap, kFitOptions);
    T *coef_user = nullptr, *anova_out = nullptr, *resid = nullptr, *xmean_out = nullptr, *cov_out = nullptr;
    const T *w_in = nullptr, *f_in = nullptr, *tol_in = nullptr;
    int64_t *rank_out = nullptr, q = 1, icpt = 1;
    void **info_out = nullptr;
    bool coef_given = false;
    for (const Option &o : opts) switch (o.code) {
            case NUMLIB_OPT_REG_RETURN_USER: coef_user = static_cast<T *>(nonnull(entry, o)); coef_given = true; break;
            case NUMLIB_OPT_REG_NO_INTERCEPT: icpt = 0; break;
            case NUMLIB_OPT_REG_N_DEPENDENT: q = o.v[0].i; break;
            case NUMLIB_OPT_REG_TOLERANCE: tol_in = static_cast<const T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_WEIGHTS: w_in = static_cast<const T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_FREQUENCIES: f_in = static_cast<const T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_ANOVA_TABLE: anova_out = static_cast<T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_RESIDUAL: resid = static_cast<T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_X_MEAN: xmean_out = static_cast<T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_COEF_COVARIANCES: cov_out = static_cast<T *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_RANK: rank_out = static_cast<int64_t *>(nonnull(entry, o)); break;
            case NUMLIB_OPT_REG_INFO: info_out = static_cast<void **>(nonnull(entry, o)); break;
            default: break;
        }
    if (n < 1)
        terminal(Half::Stat, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (k < 0 || q < 1)
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE,
                 "The numbers of independent (%lld) and dependent (%lld) variables must be at least 0 and 1.",
                 static_cast<long long>(k), static_cast<long long>(q));
    const int64_t p = k + icpt;
    if (p < 1) terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "A model without intercept needs at least one independent variable.");
    // With k = 0 the model is the intercept alone, x is never read, and null is accepted.
    if (!x && k > 0) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    if (!y) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "Y is null.");
    int64_t nk = 0, nq = 0, cnt[kArrays], total = 0;
    const Dims dims{q, p, icpt, k};
    // All size products are checked before any allocation. n and k are held to 32 bits because
    // they are cast to int for the LAPACK calls.
    if (!mul(n, k, nk) || !mul(n, q, nq) || !layout(dims, cnt, total) || nk > (int64_t{1} << 40) ||
        nq > (int64_t{1} << 40) || k > INT32_MAX || n > INT32_MAX)
        terminal(Half::Stat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The problem is too large.");
    // Uses the precision of T, not of the double arithmetic: about 1.2e-5 for float and 2.2e-14
    // for double, as float input carries no more accuracy.
    double tol = 100 * std::numeric_limits<T>::epsilon();
    if (tol_in) {
        tol = *tol_in;
        // Written as a negation so that a NaN tolerance is refused as well.
        if (!(tol >= 0 && tol < 1))
            terminal(Half::Stat, NUMLIB_STAT_TOLERANCE_RANGE, "The tolerance is %g; it must lie in [0, 1).", tol);
    }
    // Rows used: none of x, y, weight, frequency NaN.
    std::vector<int64_t> rows;
    double wsum = 0, nobs = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double w = w_in ? w_in[i] : 1.0, f = f_in ? f_in[i] : 1.0;
        bool nan = std::isnan(w) || std::isnan(f);
        for (int64_t j = 0; j < k && !nan; ++j) nan = std::isnan(x[i * k + j]);
        for (int64_t j = 0; j < q && !nan; ++j) nan = std::isnan(y[i * q + j]);
        // Dropped before the sign checks, so a row holding a NaN raises no error for its weight or
        // frequency.
        if (nan) continue;
        if (w < 0)
            terminal(Half::Stat, NUMLIB_STAT_NEG_WEIGHT, "Weight %lld is %g; weights must not be negative.",
                     static_cast<long long>(i), w);
        if (f < 0)
            terminal(Half::Stat, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %lld is %g; frequencies must not be negative.",
                     static_cast<long long>(i), f);
        if (f != std::floor(f) || !std::isfinite(f))
            terminal(Half::Stat, NUMLIB_STAT_INVALID_FREQUENCY, "Frequency %lld is %g; frequencies must be whole numbers.",
                     static_cast<long long>(i), f);
        rows.push_back(i);
        wsum += w * f;
        // A frequency of 3 counts as three observations. Rows with weight 0 add none, though they
        // stay in rows and still take part in the minima and maxima.
        if (w > 0) nobs += f;
    }
    if (!(wsum > 0))
        terminal(Half::Stat, NUMLIB_STAT_ZERO_SUM_OF_WEIGHTS, "No observation has a positive weight and frequency.");
    const int64_t m = static_cast<int64_t>(rows.size());
    // The extremes start as NaN. The negated comparisons below are true against NaN, so the first
    // row sets both; the data themselves hold no NaN, since such rows were dropped.
    std::vector<double> xmean(k, 0.0), ymean(q, 0.0), xmin(k, kNaN), xmax(k, kNaN), ymin(q, kNaN), ymax(q, kNaN);
    for (int64_t r : rows) {
        const double wf = (w_in ? w_in[r] : 1.0) * (f_in ? f_in[r] : 1.0);
        for (int64_t j = 0; j < k; ++j) {
            const double v = x[r * k + j];
            xmean[j] += wf * v;
            if (!(v >= xmin[j])) xmin[j] = v;
            if (!(v <= xmax[j])) xmax[j] = v;
        }
        for (int64_t j = 0; j < q; ++j) {
            const double v = y[r * q + j];
            ymean[j] += wf * v;
            if (!(v >= ymin[j])) ymin[j] = v;
            if (!(v <= ymax[j])) ymax[j] = v;
        }
    }
    for (double &v : xmean) v /= wsum;
    for (double &v : ymean) v /= wsum;
    // Centred (with intercept), weighted design and responses, by columns.
    std::vector<double> A(static_cast<std::size_t>(m * k)), Z(static_cast<std::size_t>(m * q));
    for (int64_t i = 0; i < m; ++i) {
        const int64_t r = rows[i];
        // Scaling a row by the square root of weight times frequency makes plain crossproducts of
        // A and Z equal the weighted ones.
        const double s = std::sqrt((w_in ? w_in[r] : 1.0) * (f_in ? f_in[r] : 1.0));
        // A and Z are stored by columns, as LAPACK is told below, while x and y come by rows.
        // Subtracting the weighted mean removes the intercept from the problem; without an
        // intercept the raw values are used.
        for (int64_t j = 0; j < k; ++j) A[j * m + i] = s * (x[r * k + j] - (icpt ? xmean[j] : 0.0));
        for (int64_t j = 0; j < q; ++j) Z[j * m + i] = s * (y[r * q + j] - (icpt ? ymean[j] : 0.0));
    }
    // Zeros on entry leave every column free to be pivoted. On return the entries are column
    // numbers counted from 1, hence the jpvt[j] - 1 further down.
    std::vector<int> jpvt(static_cast<std::size_t>(k), 0);
    const int64_t mk = std::min(m, k);
    std::vector<double> tau(static_cast<std::size_t>(std::max<int64_t>(mk, 1)));
    if (k > 0) {
        int mi = static_cast<int>(m), ki = static_cast<int>(k), qi = static_cast<int>(q);
        double wq = 0;
        // A work length of -1 only asks for the best workspace size, returned in wq; A is not
        // changed until the second call.
        LAPACKE_dgeqp3_work(LAPACK_COL_MAJOR, mi, ki, A.data(), mi, jpvt.data(), tau.data(), &wq, -1);
        std::vector<double> work(static_cast<std::size_t>(wq) + 1);
        if (LAPACKE_dgeqp3_work(LAPACK_COL_MAJOR, mi, ki, A.data(), mi, jpvt.data(), tau.data(), work.data(),
                                static_cast<int>(work.size())) != 0)
            terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The QR factorisation failed.");
        if (mk > 0) {
            // Asks for the workspace, then overwrites Z with Q'Z. Its first mk rows are the
            // right-hand sides of the triangular system.
            LAPACKE_dormqr_work(LAPACK_COL_MAJOR, 'L', 'T', mi, qi, static_cast<int>(mk), A.data(), mi, tau.data(),
                                Z.data(), mi, &wq, -1);
            work.assign(static_cast<std::size_t>(wq) + 1, 0.0);
            LAPACKE_dormqr_work(LAPACK_COL_MAJOR, 'L', 'T', mi, qi, static_cast<int>(mk), A.data(), mi, tau.data(),
                                Z.data(), mi, work.data(), static_cast<int>(work.size()));
        }
    }
    // Rank of the centred part.
    int64_t rank_c = 0;
    // A leading entry of 0 means every column is 0, for example when all variables are constant
    // and centred, and the rank of this part is 0.
    if (mk > 0 && A[0] != 0) {
        // Pivoting puts the diagonal in order of decreasing magnitude, so the first entry at or
        // below the limit ends the count. Example: a diagonal of 10, 3, 1e-15 with the default
        // double tolerance has limit 2.2e-13 and rank 2.
        const double lim = tol * std::fabs(A[0]);
        while (rank_c < mk && std::fabs(A[rank_c * m + rank_c]) > lim) ++rank_c;
    }
    const int64_t rank = rank_c + icpt;
    // The full factor in pivoted order, the intercept first.
    std::vector<double> R(static_cast<std::size_t>(p * p), 0.0), perm(static_cast<std::size_t>(p)),
        qty(static_cast<std::size_t>(p * q), 0.0);
    const double sw = std::sqrt(wsum);
    // Adds the row that centring took out. The weighted column of ones has length sw, and each raw
    // column and response projects onto it as sw times its mean. R'R is then the crossproduct of
    // the uncentred design, with wsum in its corner.
    if (icpt) {
        R[0] = sw;
        perm[0] = 0;
        for (int64_t j = 0; j < k; ++j) R[1 + j] = sw * xmean[jpvt[j] - 1];
        for (int64_t r = 0; r < q; ++r) qty[r * p] = sw * ymean[r];
    }
    for (int64_t j = 0; j < k; ++j) {
        // Turns LAPACK's column number into a parameter number. Example: jpvt[0] = 2 gives
        // parameter 2 with an intercept and parameter 1 without.
        perm[icpt + j] = static_cast<double>(jpvt[j] - 1 + icpt);
        // Only the upper triangle is copied, since A holds the Householder vectors below it. With
        // fewer rows than variables the remaining rows of R stay 0.
        for (int64_t i = 0; i <= j && i < m; ++i) R[(icpt + i) * p + icpt + j] = A[j * m + i];
    }
    for (int64_t r = 0; r < q; ++r)
        for (int64_t i = 0; i < mk; ++i) qty[r * p + icpt + i] = Z[r * m + i];
    if (rank < p)
        raise(Half::Stat, NUMLIB_WARNING, NUMLIB_STAT_RANK_DEFICIENT,
              "The model has rank %lld, fewer than its %lld coefficients; the coefficients of the dependent columns are 0.",
              static_cast<long long>(rank), static_cast<long long>(p));
    // Coefficients by back substitution on the kept columns.
    std::vector<double> coef(static_cast<std::size_t>(p * q), 0.0);
    // Solves the leading rank x rank triangle for each response. The divisors are nonzero: sw > 0,
    // and the others passed the rank test.
    for (int64_t r = 0; r < q; ++r) {
        std::vector<double> b(static_cast<std::size_t>(rank));
        for (int64_t i = rank - 1; i >= 0; --i) {
            double s = qty[r * p + i];
            for (int64_t j = i + 1; j < rank; ++j) s -= R[i * p + j] * b[j];
            b[i] = s / R[i * p + i];
        }
        // Stores the solution in parameter order; parameters past the rank keep the 0 they started
        // with.
        for (int64_t i = 0; i < rank; ++i) coef[r * p + static_cast<int64_t>(perm[i])] = b[i];
    }
    // Residuals, their weighted crossproducts, sums of squares.
    std::vector<double> sscp(static_cast<std::size_t>(q * q), 0.0), sst(static_cast<std::size_t>(q), 0.0), e(q);
    // Computed from the original x and y instead of the transformed Z, so it also works for rows
    // that were not used in the fit.
    auto residual = [&](int64_t i, int64_t r) {
        double f = icpt ? coef[r * p] : 0.0;
        for (int64_t j = 0; j < k; ++j) f += coef[r * p + icpt + j] * x[i * k + j];
        return y[i * q + r] - f;
    };
    for (int64_t i : rows) {
        const double wf = (w_in ? w_in[i] : 1.0) * (f_in ? f_in[i] : 1.0);
        for (int64_t r = 0; r < q; ++r) {
            e[r] = residual(i, r);
            // Centred on the mean only with an intercept, so the total sum of squares matches the
            // model and goes with rank - icpt regression degrees of freedom.
            const double d = y[i * q + r] - (icpt ? ymean[r] : 0.0);
            sst[r] += wf * d * d;
        }
        for (int64_t r = 0; r < q; ++r)
            for (int64_t s = 0; s < q; ++s) sscp[r * q + s] += wf * e[r] * e[s];
    }
    // Dropped columns cost no degrees of freedom. The result can be 0, which covariance and
    // anova_table answer with NaN.
    const double df_error = nobs - static_cast<double>(rank);
    // Outputs: everything computed; allocate, then write.
    Model model;
    model.d = dims;
    model.rank = rank;
    model.df_error = df_error;
    // Only the fields that covariance reads are filled in; the other arrays of this Model stay
    // empty.
    model.a[kR] = R;
    model.a[kSscp] = sscp;
    model.perm.resize(static_cast<std::size_t>(p));
    for (int64_t j = 0; j < p; ++j) model.perm[j] = static_cast<int64_t>(perm[j]);
    // Every one of the n rows gets a residual. NaN in x or y carries through, even where the
    // coefficient is 0; rows dropped only for a NaN weight or frequency get an ordinary value.
    if (resid)
        for (int64_t i = 0; i < n; ++i)
            for (int64_t r = 0; r < q; ++r) resid[i * q + r] = static_cast<T>(residual(i, r));
    if (anova_out)
        for (int64_t r = 0; r < q; ++r) {
            double t[15];
            anova_table(t, static_cast<double>(rank - icpt), df_error, sst[r], sscp[r * q + r], ymean[r]);
            for (int j = 0; j < 15; ++j) anova_out[r * 15 + j] = static_cast<T>(t[j]);
        }
    if (xmean_out) put(xmean_out, xmean);
    // One p x p block per dependent variable, so cov_out needs q * p * p values.
    if (cov_out)
        for (int64_t r = 0; r < q; ++r) put(cov_out + r * p * p, model.covariance(r));
    if (rank_out) *rank_out = rank;
    void *record = nullptr;
    if (info_out) {
        const std::size_t es = sizeof(T);
        // total comes from layout, which accepted these dimensions above, so the size cannot
        // overflow.
        record = hand_out(static_cast<std::size_t>(kHeaderBytes) + static_cast<std::size_t>(total) * es);
        auto *h = static_cast<int64_t *>(record);
        h[kRowsGiven] = n;
        h[kRowsUsed] = m;
        h[kQ] = q;
        h[kP] = p;
        h[kIntercept] = icpt;
        h[kRank] = rank;
        const T df = static_cast<T>(df_error);
        // Stored in type T inside a 64-bit header word; read_record picks the width by the
        // precision of the entry called.
        std::memcpy(&h[kDfError], &df, sizeof df);
        T *data = reinterpret_cast<T *>(static_cast<char *>(record) + kHeaderBytes);
        // The order must be that of the counts in layout, since off advances by cnt[i] while put
        // writes the full length of each vector.
        const std::vector<double> *src[kArrays] = {&coef, &sscp, &R, &perm, &qty, &xmean, &xmin, &xmax, &ymean, &ymin, &ymax};
        int64_t off = 0;
        for (int i = 0; i < kArrays; ++i) {
            // Absolute addresses into this block, which read_record compares with its own
            // calculation, so the record has to stay where it is.
            h[kAddr + i] = static_cast<int64_t>(reinterpret_cast<intptr_t>(data + off));
            put(data + off, *src[i]);
            off += cnt[i];
        }
    }
    T *out = coef_user;
    if (!coef_given) {
        // If the coefficients cannot be allocated, the record is given back before the error goes
        // on; *info_out is still untouched then.
        try {
            out = static_cast<T *>(hand_out(static_cast<std::size_t>(p * q) * sizeof(T)));
        } catch (...) {
            take_back(record);
            throw;
        }
    }
    // Coefficients lie by dependent variable, p values each in parameter order, so a caller's own
    // array needs p * q places.
    put(out, coef);
    if (info_out) *info_out = record;
    return out;
}

// Reads and checks the record once, then computes each requested table from it. The precision of
// the entry must be that of the fit that made the record.
template <class T>
void summary(const char *entry, void *record, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 1, std::nullopt, ap, kSummaryOptions);
    const Model m = read_record(Half::Stat, entry, record, sizeof(T) == 8);
    const int64_t p = m.d.p, icpt = m.d.icpt;
    for (const Option &o : opts) {
        T *out = static_cast<T *>(nonnull(entry, o));
        if (o.code == NUMLIB_OPT_REG_COEF_T_TESTS) {
            // The tests cover the first dependent variable only; its coefficients are the first p
            // values of the coefficient array.
            const std::vector<double> cov = m.covariance(0);
            for (int64_t j = 0; j < p; ++j) {
                const double b = m.a[kCoef][j], se = std::sqrt(cov[j * p + j]);
                // A dropped coefficient has standard error 0 and a saturated fit has NaN; both
                // fail se > 0, so t and the p-value are NaN.
                const double t = se > 0 ? b / se : kNaN;
                double pv = kNaN;
                // Two-sided probability from Student's t with the error degrees of freedom,
                // through the complement to keep small values accurate.
                if (std::isfinite(t) && m.df_error > 0)
                    pv = 2 * boost::math::cdf(boost::math::complement(boost::math::students_t_distribution<double>(m.df_error),
                                                                      std::fabs(t)));
                out[j * 4 + 0] = static_cast<T>(b);
                out[j * 4 + 1] = static_cast<T>(se);
                out[j * 4 + 2] = static_cast<T>(t);
                out[j * 4 + 3] = static_cast<T>(pv);
            }
        } else {
            // VIF_j = S_jj [(R'R)^-1]_jj over the variables (centred with an
            // intercept), 0 for the intercept, NaN for a dropped column.
            const std::vector<double> g = m.rinv_gram();
            const std::vector<double> &R = m.a[kR];
            // Filling with NaN first leaves dropped columns marked, since the loop below visits
            // only the kept positions.
            for (int64_t j = 0; j < p; ++j) out[j] = static_cast<T>(kNaN);
            if (icpt) out[0] = 0;
            for (int64_t j = icpt; j < m.rank; ++j) {
                double s = 0;
                // Starting at row icpt leaves out the intercept's row, so s is the variable's sum
                // of squares about its mean. For a variable uncorrelated with the rest, s = R_jj^2
                // and g_jj = 1 / R_jj^2, giving the smallest factor, 1.
                for (int64_t i = icpt; i <= j; ++i) s += R[i * p + j] * R[i * p + j];
                // The centred block's inverse Gram equals the full one's lower block.
                out[m.perm[j]] = static_cast<T>(s * g[j * m.rank + j]);
            }
        }
    }
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

// y is the last named parameter, where the option list starts. The float and double entries differ
// only in the type given to fit and the name used in messages.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_regression, (int64_t n, int64_t k, float *x, float *y, ...), y,
                      reg::fit<float>("imsls_f_regression", n, k, x, y, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_regression, (int64_t n, int64_t k, double *x, double *y, ...), y,
                      reg::fit<double>("imsls_d_regression", n, k, x, y, ap))

extern "C" void imsls_f_regression_summary(void *record, ...) {
    // The lambda captures ap by reference and summary reads the options from it, so va_end has to
    // wait until run_entry_void has returned.
    va_list ap;
    va_start(ap, record);
    run_entry_void(Half::Stat, "imsls_f_regression_summary",
                   [&] { reg::summary<float>("imsls_f_regression_summary", record, ap); });
    va_end(ap);
}

extern "C" void imsls_d_regression_summary(void *record, ...) {
    va_list ap;
    va_start(ap, record);
    run_entry_void(Half::Stat, "imsls_d_regression_summary",
                   [&] { reg::summary<double>("imsls_d_regression_summary", record, ap); });
    va_end(ap);
}

// Bytes taken by a record of these dimensions, as fit allocates it, or 0 when they are invalid or
// too large. Example: q = 1, p = 3 with an intercept and 8-byte elements gives 29 * 8 = 232 bytes
// plus the header.
extern "C" int64_t numlib_regression_record_bytes(int64_t q, int64_t p, int64_t intercept, int64_t elem) {
    int64_t count[reg::kArrays], total = 0, bytes = 0;
    // The tests run in order, so layout sees an intercept of 0 or 1 and p of at least 1, which
    // keeps p - intercept from going negative.
    if ((intercept != 0 && intercept != 1) || (elem != 4 && elem != 8) || p < 1 ||
        !reg::layout({q, p, intercept, p - intercept}, count, total) || !reg::mul(total, elem, bytes))
        return 0;
    return bytes + reg::kHeaderBytes;
}
