// Covariance-type matrices of the columns of a data matrix: covariances,
// corrected cross-products, correlations, or standard deviations with
// correlations, with frequencies, weights and four ways to treat NaN.
//
// Data are shifted by each column's first valid value; means come from
// compensated sums and deviations from them are corrected by their own sum
// (corrected two-pass form). Without missing values the cross-products of
// the centred data go through the BLAS (dsyrk), a block of rows at a time.
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <boost/math/distributions/students_t.hpp>

#include <numlib/covariance.h>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "group_layout.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Marks an entry that cannot be computed. Comparisons with NaN are false, so tests written as `>
// 0` further down also send NaN operands to the NaN branch.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Sum = CompensatedSum;

// A running sum s with its rounding errors kept in e (Knuth's two-sum, no
// branch, so a row's columns are summed side by side).
inline void two_sum_add(double &s, double &e, double v) {
    // With s = 1e16 and v = 1 the sum t rounds back to 1e16, bp is 0, and e gains (s - t) + (1 -
    // 0) = 1, the part that was lost. Readers must take s + e. Compiling with value-changing
    // floating-point options would cancel e to zero.
    const double t = s + v, bp = t - s;
    e += (s - (t - bp)) + (v - bp);
    s = t;
}

// Values of centred rows handed to dsyrk at a time (128 KiB).
constexpr std::size_t kBlockValues = 16384;

// The string after each code gives the kinds of its values in order: `a` is read below as an
// address (v[k].a), `i` as an integer (v[k].i), and an empty string means a bare flag. A new
// option needs both a row here and a matching case in the switch.
const OptionRule kCovOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},   {NUMLIB_COV_KIND_COVARIANCE, ""},  {NUMLIB_COV_KIND_CSSCP, ""},
    {NUMLIB_COV_KIND_CORRELATION, ""},    {NUMLIB_COV_KIND_STDEV_CORR, ""},  {NUMLIB_COV_FREQUENCIES, "a"},
    {NUMLIB_COV_WEIGHTS, "a"},            {NUMLIB_COV_MISSING_METHOD, "i"},  {NUMLIB_COV_INCIDENCE, "a"},
    {NUMLIB_COV_MEANS, "a"},              {NUMLIB_COV_ROWS_MISSING, "a"},    {NUMLIB_COV_N_OBSERVATIONS, "a"},
    {NUMLIB_COV_SUM_WEIGHTS, "a"},
};

// Mean of column j over rows where use(i) holds, with weights fw: shifted by
// `shift`, compensated, corrected by a second pass. Returns the mean minus
// the shift; `W` the weight total.
template <class Use>
double shifted_mean(const double *x, std::size_t nv, std::size_t j, const std::vector<double> &fw,
                    double shift, Use use, double &W) {
    // For the values 10, 12, 17 with unit weights and shift 10, the first pass sums 0 + 2 + 7 = 9
    // and gives m0 = 3. The second pass sums -3, -1 and 4 to 0, so 3 is returned and the caller
    // adds 10 back to get 13.
    Sum s, w;
    const std::size_t n = fw.size();
    for (std::size_t i = 0; i < n; ++i)
        if (use(i)) {
            s.add(fw[i] * (x[i * nv + j] - shift));
            w.add(fw[i]);
        }
    W = w.value();
    // No selected row, or only rows of zero weight: the mean is undefined, and returning here
    // avoids a division by zero. W is already set for the caller.
    if (!(W > 0)) return kNaN;
    const double m0 = s.value() / W;
    // In exact arithmetic this sum is zero. What is left is the rounding error of m0, which the
    // return line folds back in as a weighted average.
    Sum c;
    for (std::size_t i = 0; i < n; ++i)
        if (use(i)) c.add(fw[i] * ((x[i * nv + j] - shift) - m0));
    return m0 + c.value() / W;
}

// Reads the options, checks the arguments, then makes one pass over the rows for weights and
// missing values. Either the listwise or the pairwise branch then fills C with centred
// cross-products, not yet divided by anything, and cnt with the frequency total behind each entry.
// The loop over `kind` turns these into the result. Work is done in double for both T and narrowed
// at the end, and no caller array is written before that, so the result may share storage with the
// data.
template <class T>
T *covariances(const char *entry, int64_t n64, int64_t nv64, const T *xin, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kCovOptions);
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (nv64 < 1)
        terminal(h, NUMLIB_STAT_NVAR_LT_1, "The number of variables is %lld; it must be at least 1.",
                 static_cast<long long>(nv64));
    int64_t np = 0, vv = 0;
    // Besides guarding the index products, the limit on nv*nv keeps nv at 46340 or less (46341
    // squared exceeds INT32_MAX), so the casts to int for the BLAS call cannot overflow. np and vv
    // are compared only when their multiplication did not overflow.
    if (__builtin_mul_overflow(n64, nv64, &np) || np > INT32_MAX || __builtin_mul_overflow(nv64, nv64, &vv) ||
        vv > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data n*nv or the matrix nv*nv is too large.");
    if (!xin) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    T *user = nullptr, *incidence = nullptr, *means_out = nullptr, *sum_w_out = nullptr;
    const T *freqs = nullptr, *weights = nullptr;
    int64_t *rows_missing = nullptr, *n_obs = nullptr;
    // Kinds are 0 covariance (the default), 1 corrected cross-products, 2 correlation, 3
    // correlation with standard deviations on the diagonal. kinds counts the kind options met in
    // the list.
    int kind = 0, kinds = 0;
    int64_t method = 0;
    for (const Option &o : opts) {
        // For options whose first value is an address only; `what` names the array in the error
        // message.
        auto addr = [&](const char *what) {
            if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
            return o.v[0].a;
        };
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(addr("result")); break;
        case NUMLIB_COV_KIND_COVARIANCE: kind = 0, ++kinds; break;
        case NUMLIB_COV_KIND_CSSCP: kind = 1, ++kinds; break;
        case NUMLIB_COV_KIND_CORRELATION: kind = 2, ++kinds; break;
        case NUMLIB_COV_KIND_STDEV_CORR: kind = 3, ++kinds; break;
        case NUMLIB_COV_FREQUENCIES: freqs = static_cast<const T *>(addr("frequencies")); break;
        case NUMLIB_COV_WEIGHTS: weights = static_cast<const T *>(addr("weights")); break;
        case NUMLIB_COV_MISSING_METHOD: method = o.v[0].i; break;
        case NUMLIB_COV_INCIDENCE: incidence = static_cast<T *>(addr("incidence matrix")); break;
        case NUMLIB_COV_MEANS: means_out = static_cast<T *>(addr("means")); break;
        case NUMLIB_COV_ROWS_MISSING: rows_missing = static_cast<int64_t *>(addr("count of rows missing")); break;
        case NUMLIB_COV_N_OBSERVATIONS: n_obs = static_cast<int64_t *>(addr("count of observations")); break;
        case NUMLIB_COV_SUM_WEIGHTS: sum_w_out = static_cast<T *>(addr("sum of weights")); break;
        }
    }
    // This counts options, not distinct kinds, so one kind listed twice is refused as well.
    if (kinds > 1)
        terminal(h, NUMLIB_STAT_MUT_EXC_COV_OPTIONS,
                 "At most one of the four matrix kinds may be asked for; %d were.", kinds);
    // Method 0 drops each row with a missing value. Methods 1 to 3 work pair by pair: 1 centres on
    // each variable's own mean, 2 and 3 on the means over the pair's rows. 2 and 3 differ only in
    // how correlations are scaled.
    if (method < 0 || method > 3)
        terminal(h, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The missing-value method is %lld; it must be 0 to 3.",
                 static_cast<long long>(method));
    const std::size_t n = static_cast<std::size_t>(n64), nv = static_cast<std::size_t>(nv64);
    // Double data are read in place; float data through a double copy.
    std::vector<double> xcopy, fw(n), f(n);
    const double *x = nullptr;
    if constexpr (std::is_same_v<T, double>) {
        x = xin;
    } else {
        xcopy.resize(n * nv);
        for (std::size_t k = 0; k < n * nv; ++k) xcopy[k] = static_cast<double>(xin[k]);
        x = xcopy.data();
    }
    // Any constant would give the same cross-products, but one taken from the column keeps the
    // digits that matter: 1000001, 1000002, 1000003 become 0, 1, 2. A column that is entirely NaN
    // keeps shift 0. The shift is added back only to the means.
    std::vector<double> shift(nv, 0.0);
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(x[i * nv + j])) {
                shift[j] = x[i * nv + j];
                break;
            }
    // One pass over the rows: the checks, the rows with a missing value, and
    // the first sums of the listwise means (rows with every value valid and
    // a positive frequency), per column with the rounding errors kept.
    std::vector<char> row_ok(n, 1);
    // Counts rows, not frequencies: a row with frequency 5 and one NaN adds 1.
    int64_t n_missing = 0;
    std::vector<double> s1(nv, 0.0), e1(nv, 0.0);
    Sum nsum, wsum;
    for (std::size_t i = 0; i < n; ++i) {
        // Absent frequencies or weights count as 1. A NaN passes the two sign checks below, since
        // NaN < 0 is false, and is then handled as a missing value.
        const double fi = freqs ? static_cast<double>(freqs[i]) : 1, wi = weights ? static_cast<double>(weights[i]) : 1;
        if (fi < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %zu is %g; frequencies must not be negative.", i, fi);
        if (wi < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "Weight %zu is %g; weights must not be negative.", i, wi);
        const double *row = &x[i * nv];
        bool miss = std::isnan(fi) || std::isnan(wi);
        for (std::size_t j = 0; j < nv; ++j) miss |= std::isnan(row[j]);
        // A NaN frequency or weight zeroes both f and fw. With f at 0, valid() rejects the row for
        // each column, so the pairwise methods skip it too, even when its data are complete.
        f[i] = std::isnan(fi) || std::isnan(wi) ? 0 : fi;
        fw[i] = std::isnan(fi) || std::isnan(wi) ? 0 : fi * wi;
        if (miss) {
            ++n_missing;
            row_ok[i] = 0;
        } else if (f[i] > 0) {
            // A row with positive frequency and zero weight still counts in the number of
            // observations but adds nothing to the weight total or the sums. A row with frequency
            // 0 is left out of both.
            nsum.add(f[i]);
            wsum.add(fw[i]);
            for (std::size_t j = 0; j < nv; ++j) two_sum_add(s1[j], e1[j], fw[i] * (row[j] - shift[j]));
        }
    }
    // A zero frequency makes the whole row invalid; otherwise only the column's own value decides.
    auto valid = [&](std::size_t i, std::size_t j) { return f[i] > 0 && !std::isnan(x[i * nv + j]); };
    // C and mean start as NaN so that entries without any weight behind them stay undefined
    // without further code.
    std::vector<double> C(nv * nv, kNaN), cnt(nv * nv, 0), mean(nv, kNaN);
    std::vector<double> pair_ss_a(nv * nv, kNaN), pair_ss_b(nv * nv, kNaN);
    double N_all = 0, W_all = 0;
    // When no row has a missing value, each pair uses the same rows and the four methods agree, so
    // the faster block path serves them all.
    const bool listwise = method == 0 || n_missing == 0;
    if (listwise) {
        // Rows with every value valid, centred on the first means and scaled
        // by √(f·w), a block of rows at a time through dsyrk. The weighted
        // sums of the deviations correct the means and the cross-products
        // (corrected two-pass form).
        N_all = nsum.value();
        W_all = wsum.value();
        // Without positive total weight the block is skipped: C and the means stay NaN, while cnt
        // still receives N_all.
        if (W_all > 0) {
            std::vector<double> m0(nv), ds(nv, 0.0), de(nv, 0.0), S(nv * nv, 0.0);
            // s1 and e1 come from the checking pass, which used the same rows as the loop below.
            // The two row conditions must stay in step, or the mean and the deviations would refer
            // to different data.
            for (std::size_t j = 0; j < nv; ++j) m0[j] = (s1[j] + e1[j]) / W_all;
            // With nv = 100 a block holds 16384 / 100 = 163 rows. For nv above 16384 the division
            // gives 0, and the max keeps one row per block.
            const std::size_t block = std::max<std::size_t>(1, kBlockValues / nv);
            std::vector<double> D(block * nv);
            std::size_t rows = 0;
            bool any = false;
            // Adds D'D for the rows gathered so far to the upper triangle of S. The first call
            // uses beta 0 and overwrites S, later ones use beta 1 and accumulate. Setting rows to
            // 0 lets the next block reuse D.
            auto flush = [&] {
                if (rows == 0) return;
                cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, static_cast<int>(nv), static_cast<int>(rows), 1.0,
                            D.data(), static_cast<int>(nv), any ? 1.0 : 0.0, S.data(), static_cast<int>(nv));
                any = true;
                rows = 0;
            };
            for (std::size_t i = 0; i < n; ++i) {
                if (!row_ok[i] || !(f[i] > 0)) continue;
                // Both factors of a product carry the root, so D'D holds f·w times the product:
                // with f·w = 4 each deviation is doubled and the product gets its factor 4.
                const double r = std::sqrt(fw[i]), *row = &x[i * nv];
                double *d = &D[rows * nv];
                for (std::size_t j = 0; j < nv; ++j) {
                    const double v = (row[j] - shift[j]) - m0[j];
                    d[j] = r * v;
                    // The correction needs the sum weighted by f·w, not by its root, so it is
                    // built from v rather than from d[j].
                    two_sum_add(ds[j], de[j], fw[i] * v);
                }
                if (++rows == block) flush();
            }
            // Hands over the last, partly filled block; without it the trailing rows would be
            // missing from S.
            flush();
            if (any) {
                std::vector<double> dsum(nv);
                for (std::size_t j = 0; j < nv; ++j) dsum[j] = ds[j] + de[j];
                for (std::size_t a = 0; a < nv; ++a)
                    for (std::size_t b = a; b < nv; ++b) {
                        // dsyrk filled only the upper triangle, so S is read for b >= a alone and
                        // the value is mirrored into C. The subtracted term removes what the
                        // rounding error of m0 put into the products.
                        const double v = S[a * nv + b] - dsum[a] * dsum[b] / W_all;
                        // Rounding can push the sum of squares of a nearly constant column just
                        // below zero; clamping the diagonal keeps later square roots real.
                        C[a * nv + b] = C[b * nv + a] = a == b ? std::max(0.0, v) : v;
                    }
                for (std::size_t j = 0; j < nv; ++j) mean[j] = m0[j] + dsum[j] / W_all + shift[j];
            }
        }
        // All entries rest on the same rows here, so they share one count.
        std::fill(cnt.begin(), cnt.end(), N_all);
    } else {
        // Each entry from the rows where both its variables are valid.
        std::vector<double> own_m(nv), own_W(nv);
        for (std::size_t j = 0; j < nv; ++j) {
            own_m[j] = shifted_mean(x, nv, j, fw, shift[j], [&](std::size_t i) { return valid(i, j); }, own_W[j]);
            mean[j] = own_m[j] + shift[j];
        }
        // The overall totals take in each row with positive frequency and at least one valid
        // value, even if it serves no pair. They can therefore exceed each off-diagonal count in
        // cnt.
        Sum all_n, all_w;
        for (std::size_t i = 0; i < n; ++i)
            if (f[i] > 0) {
                bool any = false;
                for (std::size_t j = 0; j < nv && !any; ++j) any = valid(i, j);
                if (any) {
                    all_n.add(f[i]);
                    all_w.add(fw[i]);
                }
            }
        N_all = all_n.value();
        W_all = all_w.value();
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = a; b < nv; ++b) {
                // On the diagonal a and b are the same, so this reduces to the rows where that one
                // variable is valid.
                auto both = [&](std::size_t i) { return valid(i, a) && valid(i, b); };
                // Method 1: about each variable's own mean; 2 and 3: about
                // the means of the pair's rows.
                double Wa = 0, Wb = 0, ma = own_m[a], mb = own_m[b];
                // Take a = 1, 3, 8, NaN and b = 2, 4, NaN, 9. Own means are 4 and 5, so method 1
                // sums (-3)(-3) + (-1)(-1) = 10 over the two shared rows. The means over those
                // rows are 2 and 3, so methods 2 and 3 give 1 + 1 = 2.
                if (method >= 2) {
                    ma = shifted_mean(x, nv, a, fw, shift[a], both, Wa);
                    mb = shifted_mean(x, nv, b, fw, shift[b], both, Wb);
                }
                // sp is the cross-product, sa and sb the sums of deviations, qa and qb the sums of
                // squares over the pair's rows. nn adds frequencies only and ww frequency times
                // weight.
                Sum sp, sa, sb, qa, qb, nn, ww;
                for (std::size_t i = 0; i < n; ++i) {
                    if (!both(i)) continue;
                    const double da = (x[i * nv + a] - shift[a]) - ma, db = (x[i * nv + b] - shift[b]) - mb;
                    sp.add(fw[i] * da * db);
                    sa.add(fw[i] * da);
                    sb.add(fw[i] * db);
                    qa.add(fw[i] * da * da);
                    qb.add(fw[i] * db * db);
                    nn.add(f[i]);
                    ww.add(fw[i]);
                }
                const double W = ww.value();
                double v = kNaN, va = kNaN, vb = kNaN;
                if (W > 0 && method >= 2) {
                    // Here sa and sb hold only the rounding error of the pair means, so this is
                    // the same correction as in the listwise branch.
                    v = sp.value() - sa.value() * sb.value() / W;
                    va = std::max(0.0, qa.value() - sa.value() * sa.value() / W);
                    vb = std::max(0.0, qb.value() - sb.value() * sb.value() / W);
                } else if (W > 0) {
                    // With own means, sa and sb are real offsets, since those means also use rows
                    // outside the pair. Subtracting their product over W would turn method 1 into
                    // method 2: in the example above, 10 - (-4)(-4)/2 = 2.
                    v = sp.value();
                }
                if (a == b && W > 0) v = std::max(0.0, v);
                C[a * nv + b] = C[b * nv + a] = v;
                // Mirrored unchanged, so below the diagonal the two arrays have their roles
                // swapped. The correlation step uses only their product, which is the same either
                // way.
                pair_ss_a[a * nv + b] = pair_ss_a[b * nv + a] = va;
                pair_ss_b[a * nv + b] = pair_ss_b[b * nv + a] = vb;
                cnt[a * nv + b] = cnt[b * nv + a] = nn.value();
            }
    }
    // The kind asked for. Correlations: listwise and method 2 from the
    // pair's own sums of squares; methods 1 and 3 the covariance over the
    // variables' own standard deviations.
    std::vector<double> out(nv * nv, kNaN);
    bool too_few = false;
    // Uses the diagonal entry, that is all rows where variable j is valid. With a frequency total
    // of 1 or less there is no divisor and the result is NaN.
    auto own_sd = [&](std::size_t j) {
        const double N = cnt[j * nv + j];
        return N > 1 ? std::sqrt(C[j * nv + j] / (N - 1)) : kNaN;
    };
    for (std::size_t a = 0; a < nv; ++a)
        for (std::size_t b = 0; b < nv; ++b) {
            const double c = C[a * nv + b], N = cnt[a * nv + b];
            double v = kNaN;
            if (kind == 0) {
                // The divisor comes from the frequencies, not the weights: two rows with
                // frequencies 2 and 3 give N - 1 = 4 whatever their weights.
                v = N > 1 ? c / (N - 1) : kNaN;
            } else if (kind == 1) {
                v = c;
            } else if (a == b) {
                // A variable without spread has no correlation, not even with itself, so its
                // diagonal entry is NaN instead of 1. For kind 3 the standard deviation stands
                // there and may be 0.
                v = kind == 3 ? own_sd(a) : (C[a * nv + a] > 0 ? 1.0 : kNaN);
            } else if (listwise) {
                // All three cross-products share the same N, so N - 1 cancels and is not needed.
                const double d = C[a * nv + a] * C[b * nv + b];
                v = d > 0 ? c / std::sqrt(d) : kNaN;
            } else if (method == 2) {
                // Both sums of squares come from the pair's own rows, as c does. In the four-row
                // example this gives 2 / sqrt(2 · 2) = 1.
                const double d = pair_ss_a[a * nv + b] * pair_ss_b[a * nv + b];
                v = d > 0 ? c / std::sqrt(d) : kNaN;
            } else {
                // The scale comes from all valid rows of each variable and c from the shared rows
                // alone, so the value can fall outside -1 to 1. In the four-row example both
                // variances are 26 / 2 = 13, giving 10 / 13 for method 1 and 2 / 13 for method 3.
                const double d = own_sd(a) * own_sd(b);
                v = N > 1 && d > 0 ? c / (N - 1) / d : kNaN;
            }
            // Undefined cross-products (kind 1) are returned as NaN without this warning.
            if (std::isnan(v) && kind != 1) too_few = true;
            out[a * nv + b] = v;
        }
    if (n_missing > 0)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN,
              "%lld rows held a missing value (NaN); method %lld treated them.", static_cast<long long>(n_missing),
              static_cast<long long>(method));
    if (too_few)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_TOO_FEW_VALID_OBS_CORREL,
              "Some entries have too few observations or no spread and are NaN.");
    // A caller's array must hold nv*nv values and is itself the return value; storage is obtained
    // only when none was given.
    T *res = user ? user : static_cast<T *>(hand_out(out.size() * sizeof(T)));
    for (std::size_t k = 0; k < out.size(); ++k) res[k] = static_cast<T>(out[k]);
    // Like the result, this is an nv by nv array; it holds frequency totals rather than row
    // counts.
    if (incidence)
        for (std::size_t k = 0; k < cnt.size(); ++k) incidence[k] = static_cast<T>(cnt[k]);
    if (means_out)
        for (std::size_t j = 0; j < nv; ++j) means_out[j] = static_cast<T>(mean[j]);
    if (rows_missing) *rows_missing = n_missing;
    // The cast cuts off a fractional frequency total: 7.5 is reported as 7.
    if (n_obs) *n_obs = static_cast<int64_t>(N_all);
    if (sum_w_out) *sum_w_out = static_cast<T>(W_all);
    return res;
}

// In the `iaii` entry the four values are the group column, the list of variable columns, the
// frequency column and the weight column, read in that order below.
const OptionRule kPooledOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_COV_X_COL_DIM, "i"},     {NUMLIB_COV_X_INDICES, "iaii"},
    {NUMLIB_COV_GROUP_COUNTS, "a"},     {NUMLIB_COV_GROUP_WEIGHTS, "a"}, {NUMLIB_COV_GROUP_MEANS, "a"},
    {NUMLIB_COV_U, "a"},                {NUMLIB_COV_SUM_WEIGHTS, "a"},
};

// Reads the rows through GroupLayout, then makes three passes over the used ones: group means, the
// correction of those means, and cross-products about the corrected means. The products of all
// groups go into one matrix, which is divided by the pooled degrees of freedom and, on request,
// factored. Outputs are written last, after all checks.
template <class T>
T *pooled_covariances(const char *entry, int64_t nr64, int64_t nv64, const T *x, int64_t ng64, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kPooledOptions);
    check_group_counts(h, nr64, nv64, ng64);
    T *user = nullptr, *gweights = nullptr, *gmeans = nullptr, *U = nullptr, *sumw = nullptr;
    int64_t *gcounts = nullptr;
    GroupLayout lay;
    // Default row length, one column more than there are variables; the column dimension option
    // replaces it.
    lay.cols = nv64 + 1;
    for (const Option &o : opts) {
        // The two excluded options begin with an integer, so testing their address slot would be
        // meaningless. The column list of the indices option is checked in its own case instead.
        if (o.code != NUMLIB_COV_X_COL_DIM && o.code != NUMLIB_COV_X_INDICES && !o.v[0].a)
            terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                     static_cast<long long>(o.code));
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_COV_X_COL_DIM: lay.cols = o.v[0].i; break;
        case NUMLIB_COV_X_INDICES:
            lay.igrp = o.v[0].i;
            lay.ind = static_cast<const int64_t *>(o.v[1].a);
            lay.ifrq = o.v[2].i;
            lay.iwt = o.v[3].i;
            if (!lay.ind) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The list of variable columns is null.");
            break;
        case NUMLIB_COV_GROUP_COUNTS: gcounts = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_COV_GROUP_WEIGHTS: gweights = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_COV_GROUP_MEANS: gmeans = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_COV_U: U = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_COV_SUM_WEIGHTS: sumw = static_cast<T *>(o.v[0].a); break;
        }
    }
    int64_t cells = 0, vv = 0;
    // The first test stops a row length below 1 before it enters the products. The bound on nv*nv
    // also keeps nv within the integer type passed to LAPACK.
    if (lay.cols < 1 || __builtin_mul_overflow(nr64, lay.cols, &cells) || cells > INT32_MAX ||
        __builtin_mul_overflow(nv64, nv64, &vv) || vv > INT32_MAX || ng64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data, the matrix or the groups are too large.");
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    const std::size_t nr = static_cast<std::size_t>(nr64), nv = static_cast<std::size_t>(nv64),
                      ng = static_cast<std::size_t>(ng64), nc = static_cast<std::size_t>(lay.cols);
    lay.check(h, nv);
    // vc maps variable j to its column in x, so the code below indexes variables 0 to nv - 1 and
    // reaches the data only through vc.
    const std::vector<std::size_t> &vc = lay.vc;
    // Rows used: a group number 1 to ng, no NaN.
    std::vector<int64_t> grp(nr, -1);
    std::vector<double> f(nr, 0), fw(nr, 0);
    for (std::size_t i = 0; i < nr; ++i) {
        double fi = 0, wi = 0;
        // The value stored is used directly as an index into the per-group arrays, so groups count
        // from 0 here. A negative value marks a row to leave out, whose f and fw stay 0.
        grp[i] = lay.read(h, x + i * nc, i, ng64, false, fi, wi);
        if (grp[i] < 0) continue;
        f[i] = fi;
        fw[i] = fi * wi;
    }
    lay.warn(h, ng64, "Rows with a missing value (NaN) were left out.");
    // Per group: shifted means (compensated, corrected), then cross-products.
    std::vector<double> shift(nv, 0.0), m(ng * nv, kNaN), N(ng, 0), W(ng, 0);
    for (std::size_t j = 0; j < nv; ++j)
        for (std::size_t i = 0; i < nr; ++i)
            if (grp[i] >= 0) {
                shift[j] = static_cast<double>(x[i * nc + vc[j]]);
                break;
            }
    auto val = [&](std::size_t i, std::size_t j) { return static_cast<double>(x[i * nc + vc[j]]) - shift[j]; };
    // Sums per group and variable lie in row-major order: variable j of group g is at g * nv + j,
    // the same layout as the means handed to the caller.
    std::vector<Sum> s(ng * nv), nsum(ng), wsum(ng);
    for (std::size_t i = 0; i < nr; ++i) {
        if (grp[i] < 0 || f[i] == 0) continue;
        const std::size_t g = static_cast<std::size_t>(grp[i]);
        nsum[g].add(f[i]);
        wsum[g].add(fw[i]);
        for (std::size_t j = 0; j < nv; ++j) s[g * nv + j].add(fw[i] * val(i, j));
    }
    for (std::size_t g = 0; g < ng; ++g) {
        N[g] = nsum[g].value();
        W[g] = wsum[g].value();
        if (W[g] > 0)
            for (std::size_t j = 0; j < nv; ++j) m[g * nv + j] = s[g * nv + j].value() / W[g];
    }
    // d1 gathers the deviations from the first means, which would be zero without rounding. cp has
    // no group index: adding the products of all groups into it is what pools them.
    std::vector<Sum> d1(ng * nv), cp(nv * nv);
    for (std::size_t i = 0; i < nr; ++i) {
        if (grp[i] < 0 || f[i] == 0) continue;
        const std::size_t g = static_cast<std::size_t>(grp[i]);
        for (std::size_t j = 0; j < nv; ++j) d1[g * nv + j].add(fw[i] * (val(i, j) - m[g * nv + j]));
    }
    std::vector<double> corr(ng * nv, 0.0);
    for (std::size_t g = 0; g < ng; ++g)
        if (W[g] > 0)
            for (std::size_t j = 0; j < nv; ++j) corr[g * nv + j] = d1[g * nv + j].value() / W[g];
    std::vector<double> d(nv);
    for (std::size_t i = 0; i < nr; ++i) {
        if (grp[i] < 0 || f[i] == 0) continue;
        const std::size_t g = static_cast<std::size_t>(grp[i]);
        // The small correction is subtracted as a separate step. Added to m first, it could be
        // rounded away.
        for (std::size_t j = 0; j < nv; ++j) d[j] = val(i, j) - m[g * nv + j] - corr[g * nv + j];
        // For one variable with group values 1, 3 and 10, 14 the means are 2 and 12, and cp
        // collects 1 + 1 + 4 + 4 = 10. The distance between the two group means does not enter.
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = a; b < nv; ++b) cp[a * nv + b].add(fw[i] * d[a] * d[b]);
    }
    double Ntot = 0, Wtot = 0;
    std::size_t groups_used = 0;
    const double df = pooled_df(h, N, W, Ntot, Wtot, groups_used);
    std::vector<double> S(nv * nv);
    // Only the upper triangle was accumulated, so each entry is divided once and mirrored, which
    // makes S exactly symmetric.
    for (std::size_t a = 0; a < nv; ++a)
        for (std::size_t b = a; b < nv; ++b) S[a * nv + b] = S[b * nv + a] = cp[a * nv + b].value() / df;
    std::vector<double> R;
    // Factors a copy, because dpotrf overwrites its input and S is still to be returned. The
    // result satisfies U'U = S.
    if (U) {
        R = S;
        // dpotrf with 'U' leaves the lower triangle as it was, so it must be cleared for the
        // caller to get a true triangular matrix.
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < a; ++b) R[a * nv + b] = 0;
        if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', static_cast<lapack_int>(nv), R.data(), static_cast<lapack_int>(nv)) !=
            0) {
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_COV_NOT_POS_DEF,
                  "The pooled matrix is not positive definite; its factor U is NaN.");
            // A failed factorization leaves R partly overwritten, so all of it, the zeros below
            // the diagonal included, is replaced. The pooled matrix itself is still returned.
            std::fill(R.begin(), R.end(), kNaN);
        }
    }
    T *res = user ? user : static_cast<T *>(hand_out(S.size() * sizeof(T)));
    for (std::size_t k = 0; k < S.size(); ++k) res[k] = static_cast<T>(S[k]);
    if (U)
        for (std::size_t k = 0; k < R.size(); ++k) U[k] = static_cast<T>(R[k]);
    for (std::size_t g = 0; g < ng; ++g) {
        if (gcounts) gcounts[g] = static_cast<int64_t>(N[g]);
        if (gweights) gweights[g] = static_cast<T>(W[g]);
        // The three parts are joined only here: first mean, its correction, and the common shift.
        if (gmeans)
            for (std::size_t j = 0; j < nv; ++j)
                gmeans[g * nv + j] = static_cast<T>(m[g * nv + j] + corr[g * nv + j] + shift[j]);
    }
    if (sumw) *sumw = static_cast<T>(Wtot);
    return res;
}

const OptionRule kPartialOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_COV_PARTIAL_CORR, ""}, {NUMLIB_COV_PARTIAL_COV, ""},
    {NUMLIB_COV_TEST, "iaa"},           {NUMLIB_COV_ROLES, "a"},
};

// Works from a covariance matrix x, not from raw data. It sorts the variables into independent and
// dependent, removes from the dependent block what the independent ones explain, and scales the
// remainder to correlations. The test always uses the correlations, even when the covariances are
// returned.
template <class T>
T *partial_covariances(const char *entry, int64_t ni64, int64_t nd64, const T *x, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kPartialOptions);
    T *user = nullptr, *pvalues = nullptr;
    // The default of 100 matters only in form: df is read only when the test option is given, and
    // that option replaces it.
    int64_t *df_out = nullptr, df = 100;
    bool test = false, corr = false;
    const int64_t *roles = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(o.v[0].a); break;
        // Unlike the kinds in covariances(), these two are not counted; the later one in the list
        // decides, and covariances are the default.
        case NUMLIB_COV_PARTIAL_CORR: corr = true; break;
        case NUMLIB_COV_PARTIAL_COV: corr = false; break;
        case NUMLIB_COV_TEST:
            test = true;
            df = o.v[0].i;
            df_out = static_cast<int64_t *>(o.v[1].a);
            pvalues = static_cast<T *>(o.v[2].a);
            if (!df_out || !pvalues)
                terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An address of the test option is null.");
            break;
        case NUMLIB_COV_ROLES:
            roles = static_cast<const int64_t *>(o.v[0].a);
            if (!roles) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The role list is null.");
            break;
        }
    }
    if (ni64 < 0)
        terminal(h, NUMLIB_STAT_BAD_N_INDEPENDENT, "The number of independent variables is %lld; it must be at least 0.",
                 static_cast<long long>(ni64));
    if (nd64 < 1)
        terminal(h, NUMLIB_STAT_NVAR_LT_1, "The number of dependent variables is %lld; it must be at least 1.",
                 static_cast<long long>(nd64));
    int64_t nv64 = 0, cells = 0;
    if (__builtin_add_overflow(ni64, nd64, &nv64) || __builtin_mul_overflow(nv64, nv64, &cells) || cells > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The covariance matrix is too large.");
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The covariance matrix is a null pointer.");
    const std::size_t ni = static_cast<std::size_t>(ni64), nd = static_cast<std::size_t>(nd64),
                      nv = static_cast<std::size_t>(nv64);
    std::vector<std::size_t> xi, yi;
    for (std::size_t k = 0; k < nv; ++k) {
        // Without a role list the first ni variables are independent. With ni = 1, nd = 2 and
        // roles 0, 1, 0, xi becomes {1} and yi {0, 2}.
        const int64_t r = roles ? roles[k] : (k < ni ? 1 : 0);
        if (r == 1) xi.push_back(k);
        if (r == 0) yi.push_back(k);
    }
    // A role other than 0 or 1 puts its variable in neither list. As ni + nd equals nv, one of the
    // two size checks then fails, so such a value cannot pass unnoticed.
    if (xi.size() != ni)
        terminal(h, NUMLIB_STAT_BAD_INDIND_1, "The role list names %zu independent variables; %lld are expected.",
                 xi.size(), static_cast<long long>(ni64));
    if (yi.size() != nd)
        terminal(h, NUMLIB_STAT_BAD_INDIND_2, "The role list names %zu dependent variables; %lld are expected.",
                 yi.size(), static_cast<long long>(nd64));
    // Demanding at least 2 here leaves nu, which is one less, at 1 or more, as the t distribution
    // needs a positive parameter.
    if (test && df - ni64 < 2)
        terminal(h, NUMLIB_STAT_DF_GT_0, "%lld degrees of freedom less %lld independent variables leave too few.",
                 static_cast<long long>(df), static_cast<long long>(ni64));
    auto at = [&](std::size_t a, std::size_t b) { return static_cast<double>(x[a * nv + b]); };
    // P = Syy − Z'Z with L·Z = Sxy, L the Cholesky factor of Sxx.
    std::vector<double> P(nd * nd);
    for (std::size_t a = 0; a < nd; ++a)
        for (std::size_t b = 0; b < nd; ++b) P[a * nd + b] = at(yi[a], yi[b]);
    // With no independent variables P is already the answer, and LAPACK is not called with an
    // empty matrix.
    if (ni > 0) {
        std::vector<double> L(ni * ni), Z(ni * nd);
        for (std::size_t a = 0; a < ni; ++a)
            for (std::size_t b = 0; b < ni; ++b) L[a * ni + b] = at(xi[a], xi[b]);
        for (std::size_t a = 0; a < ni; ++a)
            for (std::size_t b = 0; b < nd; ++b) Z[a * nd + b] = at(xi[a], yi[b]);
        const lapack_int m = static_cast<lapack_int>(ni), k = static_cast<lapack_int>(nd);
        // Only the lower triangle of L is read and overwritten; the upper part keeps old
        // covariances, which the solve below ignores.
        if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', m, L.data(), m) != 0)
            terminal(h, NUMLIB_STAT_COV_NOT_POS_DEF,
                     "The covariance matrix of the independent variables is not positive definite.");
        // Replaces Z by the solution, so it must follow the factorization. A successful
        // factorization has a positive diagonal, so the triangular system is not singular.
        LAPACKE_dtrtrs(LAPACK_ROW_MAJOR, 'L', 'N', 'N', m, k, L.data(), m, Z.data(), k);
        for (std::size_t a = 0; a < nd; ++a)
            for (std::size_t b = 0; b < nd; ++b) {
                Sum s2;
                // With Sxx = 4, Sxy = (2, 6) and Syy = (5, 4; 4, 10), L is 2 and Z is (1, 3).
                // Subtracting Z'Z = (1, 3; 3, 9) leaves P = (4, 1; 1, 1).
                for (std::size_t c = 0; c < ni; ++c) s2.add(Z[c * nd + a] * Z[c * nd + b]);
                P[a * nd + b] -= s2.value();
            }
    }
    std::vector<double> R(nd * nd);
    for (std::size_t a = 0; a < nd; ++a)
        for (std::size_t b = 0; b < nd; ++b) {
            const double d = P[a * nd + a] * P[b * nd + b];
            // For the P of that example the off-diagonal value is 1 / sqrt(4 · 1) = 0.5. The
            // diagonal is set to 1 outright, even where the remaining variance is zero and the
            // other entries of that row are NaN.
            R[a * nd + b] = a == b ? 1.0 : d > 0 ? P[a * nd + b] / std::sqrt(d) : kNaN;
        }
    std::vector<double> pv;
    if (test) {
        // t = r·√(ν/(1 − r²)) with ν = df − n_independent − 1 degrees of freedom.
        const double nu = static_cast<double>(df - ni64 - 1);
        const boost::math::students_t t_dist(nu);
        pv.resize(nd * nd);
        for (std::size_t a = 0; a < nd; ++a)
            for (std::size_t b = 0; b < nd; ++b) {
                const double r = R[a * nd + b];
                if (a == b) {
                    pv[a * nd + b] = 0;
                } else if (std::isnan(r)) {
                    pv[a * nd + b] = kNaN;
                } else if (std::fabs(r) >= 1) {
                    // An exact or rounded-up correlation would make 1 - r² zero or negative in the
                    // formula below, so the limiting p-value 0 is set directly.
                    pv[a * nd + b] = 0;
                } else {
                    // For r = 0.5 and nu = 17, t is 0.5 · sqrt(17 / 0.75), about 2.38. The
                    // absolute value with the factor 2 makes the test two-sided, and the
                    // complement keeps small tail probabilities that 1 - cdf would round away.
                    const double t = std::fabs(r) * std::sqrt(nu / (1 - r * r));
                    pv[a * nd + b] = 2 * boost::math::cdf(boost::math::complement(t_dist, t));
                }
            }
    }
    const std::vector<double> &res = corr ? R : P;
    T *out = user ? user : static_cast<T *>(hand_out(res.size() * sizeof(T)));
    for (std::size_t k2 = 0; k2 < res.size(); ++k2) out[k2] = static_cast<T>(res[k2]);
    // The p-values form an nd by nd array like the result, in the order of the dependent variables
    // in yi.
    if (test) {
        for (std::size_t k2 = 0; k2 < pv.size(); ++k2) pvalues[k2] = static_cast<T>(pv[k2]);
        *df_out = df - ni64;
    }
    return out;
}

}  // namespace

}  // namespace numlib

// The name after the parameter list is the last one before the `...`, the one va_start needs: x
// here and for covariances, but ng for the pooled entries. Each function has a float and a double
// entry, differing only in the template argument and the name passed on.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_partial_covariances, (int64_t ni, int64_t nd, float *x, ...), x,
                      numlib::partial_covariances<float>("imsls_f_partial_covariances", ni, nd, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_partial_covariances, (int64_t ni, int64_t nd, double *x, ...), x,
                      numlib::partial_covariances<double>("imsls_d_partial_covariances", ni, nd, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_pooled_covariances,
                      (int64_t nr, int64_t nv, float *x, int64_t ng, ...), ng,
                      numlib::pooled_covariances<float>("imsls_f_pooled_covariances", nr, nv, x, ng, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_pooled_covariances,
                      (int64_t nr, int64_t nv, double *x, int64_t ng, ...), ng,
                      numlib::pooled_covariances<double>("imsls_d_pooled_covariances", nr, nv, x, ng, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_covariances, (int64_t n, int64_t nv, float *x, ...), x,
                      numlib::covariances<float>("imsls_f_covariances", n, nv, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_covariances, (int64_t n, int64_t nv, double *x, ...), x,
                      numlib::covariances<double>("imsls_d_covariances", n, nv, x, ap))
