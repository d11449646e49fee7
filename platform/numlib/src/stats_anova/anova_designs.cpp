// Analysis of variance of designed layouts: balanced complete factorials,
// nested random designs (equal or unequal numbers of levels) and balanced
// mixed models given as a list of effects.
//
// Balanced layouts go through their table of marginal means: an array with
// n_i + 1 entries along factor i, entry n_i the mean over that factor. One
// centring step along every axis turns it into the orthogonal effects of
// every subset of the factors, whose sums of squares make up the total
// exactly. Sums are in double on data shifted by the first response, with
// compensated sums and the corrected two-pass form within cells.
//
// Expected mean squares, variance components by the analysis-of-variance
// method, Satterthwaite intervals and F tests (with a synthesized
// denominator where no single mean square fits) come from one routine over
// the upper-triangular matrix of expected-mean-square coefficients.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>

#include <numlib/anova_designs.h>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// NaN marks a result that is undefined for the given data, such as a mean square with no degrees
// of freedom, so one table can mix valid and undefined entries.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Half kHalf = Half::Stat;

using Sum = CompensatedSum;
using Mask = uint64_t;

// Upper tail probability of the F distribution. The negated comparisons also turn NaN degrees of
// freedom into a NaN result. An infinite F, which arises when the error mean square is 0 and the
// model's is not, is answered with 0 before the distribution is called.
double f_upper(double F, double d1, double d2) {
    if (std::isnan(F) || !(d1 > 0) || !(d2 > 0) || F < 0) return kNaN;
    if (F == kInf) return 0;
    return boost::math::cdf(boost::math::complement(boost::math::fisher_f(d1, d2), F));
}

// The 15-value table (layout of the one-way entry); returns its p-value.
template <class T>
double write_table(T *table, double dfm, double dfe, double ssm, double sse, double mean) {
    // Callers have already made sure that dfe is at least 1, while dfm may be 0, for instance in a
    // nested design whose upper levels all have one branch; msm, F and p are then NaN. With dfm 2,
    // dfe 3, ssm 6 and sse 4, msm is 3, mse 1.333 and F 2.25.
    const double dft = dfm + dfe, sst = ssm + sse;
    const double msm = dfm > 0 ? ssm / dfm : kNaN, mse = sse / dfe;
    const double F = msm / mse;
    const double p = f_upper(F, dfm, dfe);
    if (table) {
        const double sd = std::sqrt(mse);
        // A total of 0 (constant responses) gives NaN for both percentages. For ssm 6 and sse 4 on
        // 2 and 3 degrees of freedom they are 60 and 100 * (1 - 1.333 / 2) = 33.3. The last entry
        // keeps the sign of the mean and is NaN when the mean is 0.
        const double t[15] = {dfm,  dfe, dft, ssm, sse, sst, msm, mse, F, p, sst > 0 ? 100 * ssm / sst : kNaN,
                              sst > 0 ? 100 * (1 - mse / (sst / dft)) : kNaN, sd, mean,
                              mean != 0 ? 100 * sd / mean : kNaN};
        // Everything is computed in double and narrowed only here, so the float entry loses
        // precision only in the stored values. Callers get p even when they asked for no table.
        for (int k = 0; k < 15; ++k) table[k] = static_cast<T>(t[k]);
    }
    return p;
}

// Written as a negated range test so that a NaN level is rejected too.
void check_conf(double conf) {
    if (!(conf > 0 && conf < 100))
        terminal(kHalf, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, "The confidence level is %g; it must lie in (0, 100).", conf);
}

void *address(const Option &o) {
    // An output option given with a null address is an error, not a request to skip that output.
    // The pointer comes back untyped, and the caller must cast it to the element type of its
    // entry.
    if (!o.v[0].a)
        terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                 static_cast<long long>(o.code));
    return o.v[0].a;
}

// Rejects NaN responses and returns the shift used by all later sums. It reads all n responses, so
// n must already be the checked size of the layout.
template <class T>
double shift_of(const T *y, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (std::isnan(static_cast<double>(y[i])))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED, "Response %lld is NaN; the design needs every response.",
                     static_cast<long long>(i));
    // Subtracting the first response keeps the digits that matter when the data are large but
    // close together: 1000001, 1000002, 1000003 become 0, 1, 2. Sums of squares about means don't
    // change, but every mean that is reported must have the shift added back.
    return n > 0 ? static_cast<double>(y[0]) : 0;
}

// Means of groups of `size` consecutive responses (shifted), and the sum of
// squares within them by the corrected two-pass form.
template <class T>
double group_means(const T *y, const std::vector<int64_t> &size, double shift, std::vector<double> &mean) {
    // Each size must be at least 1, or the division by n below yields NaN, and the sizes must add
    // up to the number of responses. The returned means are still shifted.
    mean.assign(size.size(), 0);
    Sum within;
    int64_t off = 0;
    for (std::size_t g = 0; g < size.size(); ++g) {
        Sum s;
        for (int64_t i = off; i < off + size[g]; ++i) s.add(static_cast<double>(y[i]) - shift);
        const double n = static_cast<double>(size[g]), m = s.value() / n;
        // Second pass. In exact arithmetic d1 would be 0; what remains of it measures the rounding
        // error of m and is used to correct both results. If m came out as 2.1 for 1, 2, 3, then
        // d1 = -0.3 and d2 = 2.03, giving the mean 2.1 - 0.3 / 3 = 2 and the sum of squares 2.03 -
        // 0.09 / 3 = 2.
        Sum d1, d2;
        for (int64_t i = off; i < off + size[g]; ++i) {
            const double d = (static_cast<double>(y[i]) - shift) - m;
            d1.add(d);
            d2.add(d * d);
        }
        mean[g] = m + d1.value() / n;
        // Rounding below 0 is clamped; a NaN (an infinite response) is kept.
        const double w = d2.value() - d1.value() * d1.value() / n;
        within.add(w < 0 ? 0.0 : w);
        off += size[g];
    }
    return within.value();
}

// The table of marginal means of a balanced layout of cells (levels n,
// the last varying fastest) and the pure effect sums of squares of every
// subset of the factors (bit i: factor i), each cell standing for `reps`
// responses.
struct Margins {
    // For levels 2 and 3 the strides are 4 and 1 and the extended array has 12 entries. Cell (1,
    // 2) is entry 6 and the mean over both factors is entry 11, which is why callers read the
    // grand mean with mean.back().
    std::vector<int64_t> n, stride;  // levels; strides of the extended array
    std::vector<double> mean;        // extended array, shifted
    // Key 0 is filled as well. It holds the square of the shifted grand mean times the number of
    // responses, which depends on the shift and is no effect, so users of this map must skip it.
    std::unordered_map<Mask, double> ss;

    Margins(const std::vector<int64_t> &levels, const std::vector<double> &cell, int64_t reps) : n(levels) {
        const std::size_t f = n.size();
        stride.assign(f, 1);
        // Needs at least one factor, and relies on check_levels having bounded the product of all
        // n_i + 1, so neither the strides nor M can overflow.
        for (std::size_t i = f; i-- > 1;) stride[i - 1] = stride[i] * (n[i] + 1);
        const int64_t M = stride[0] * (n[0] + 1);
        mean.assign(static_cast<std::size_t>(M), 0.0);
        // Cells into place.
        std::vector<int64_t> c(f, 0);
        // c counts like an odometer with the last factor turning fastest, which matches the order
        // of the input cells. The marginal positions are passed over and stay 0 until the next
        // step fills them.
        for (std::size_t k = 0; k < cell.size(); ++k) {
            int64_t p = 0;
            for (std::size_t i = 0; i < f; ++i) p += c[i] * stride[i];
            mean[static_cast<std::size_t>(p)] = cell[k];
            for (std::size_t i = f; i-- > 0;) {
                if (++c[i] < n[i]) break;
                c[i] = 0;
            }
        }
        // Margins, one axis at a time.
        each_line([&](std::size_t i, int64_t p) {
            // A line at a margin not yet computed averages zeros, and its result is overwritten
            // when that later axis is processed. Once the last axis is done, margins of margins
            // are right too, because in a balanced layout the mean of equally sized group means is
            // the overall mean.
            Sum s;
            for (int64_t j = 0; j < n[i]; ++j) s.add(mean[static_cast<std::size_t>(p + j * stride[i])]);
            mean[static_cast<std::size_t>(p + n[i] * stride[i])] = s.value() / static_cast<double>(n[i]);
        });
        // Effects: centre along every axis; entry c then holds the effect of
        // the factors whose index is below n_i.
        std::vector<double> e = mean;
        // Works on the copy e, since the means themselves are still needed for output. The
        // marginal entry of a line is subtracted from the others but is not changed along that
        // axis. For two factors, entry (i, j) ends as cell - row mean - column mean + grand mean,
        // and entry (i, n_1) as row mean - grand mean.
        each_line([&](std::size_t i, int64_t p) {
            const double m = e[static_cast<std::size_t>(p + n[i] * stride[i])];
            for (int64_t j = 0; j < n[i]; ++j) e[static_cast<std::size_t>(p + j * stride[i])] -= m;
        });
        std::unordered_map<Mask, Sum> acc;
        std::fill(c.begin(), c.end(), 0);
        // Here the odometer runs through n_i inclusive, so it visits margins as well as cells. An
        // index below n_i means factor i takes part in the effect, which sets its bit in the mask.
        for (int64_t p = 0; p < M; ++p) {
            Mask mask = 0;
            for (std::size_t i = 0; i < f; ++i)
                if (c[i] < n[i]) mask |= Mask{1} << i;
            const double v = e[static_cast<std::size_t>(p)];
            acc[mask].add(v * v);
            for (std::size_t i = f; i-- > 0;) {
                if (++c[i] <= n[i]) break;
                c[i] = 0;
            }
        }
        double N = static_cast<double>(reps);
        for (int64_t v : n) N *= static_cast<double>(v);
        // Each entry of an effect stands for N / cells(mask) responses. For a 2 × 2 layout with
        // cells 1, 2, 3, 6 and one response each, the rows give 4.5 * 4 / 2 = 9, the columns 2 * 4
        // / 2 = 4 and the interaction 1 * 4 / 4 = 1, together 14, the total about the mean 3.
        for (const auto &[mask, s] : acc) ss[mask] = s.value() * N / cells(mask);
    }

    // Number of level combinations of the factors in mask; the empty mask gives 1.
    double cells(Mask mask) const {
        double k = 1;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (mask >> i & 1) k *= static_cast<double>(n[i]);
        return k;
    }
    // Degrees of freedom of the pure effect. Levels 3 and 4 give 2, 3 and 6, which add up to 12 -
    // 1. A factor with a single level makes the product 0.
    double df(Mask mask) const {
        double k = 1;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (mask >> i & 1) k *= static_cast<double>(n[i] - 1);
        return k;
    }
    double pure_ss(Mask mask) const {
        const auto it = ss.find(mask);
        return it == ss.end() ? 0 : it->second;
    }
    // The means of the cells of `mask`, factor indices ascending, the last fastest.
    void cell_means(Mask mask, double shift, std::vector<double> &out) const {
        std::vector<std::size_t> axes;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (mask >> i & 1) axes.push_back(i);
        // Every factor outside mask is pinned at index n_i, where the mean over that factor is
        // stored. For levels 2 and 3 and the second factor alone, base is 2 * 4 = 8 and the means
        // come from entries 8, 9 and 10.
        int64_t base = 0;
        for (std::size_t i = 0; i < n.size(); ++i)
            if (!(mask >> i & 1)) base += n[i] * stride[i];
        std::vector<int64_t> c(axes.size(), 0);
        const double k = cells(mask);
        // q is a double only because cells returns one; the counts are small enough to be exact.
        // Results are appended, so the caller can gather several effects in one vector.
        for (double q = 0; q < k; ++q) {
            int64_t p = base;
            for (std::size_t a = 0; a < axes.size(); ++a) p += c[a] * stride[axes[a]];
            out.push_back(mean[static_cast<std::size_t>(p)] + shift);
            for (std::size_t a = axes.size(); a-- > 0;) {
                if (++c[a] < n[axes[a]]) break;
                c[a] = 0;
            }
        }
    }

private:
    // Calls fn(axis, start) for the start of every line along every axis,
    // axis after axis.
    template <class F>
    void each_line(F &&fn) {
        // A line along axis i starts wherever index i is 0. For levels 2 and 3, axis 0 has starts
        // 0, 1, 2, 3 and axis 1 has starts 0, 4, 8. Only the size of mean is used here, so fn may
        // work on any array of the same shape, as the centring step does with e.
        const int64_t M = static_cast<int64_t>(mean.size());
        for (std::size_t i = 0; i < n.size(); ++i) {
            const int64_t block = stride[i] * (n[i] + 1);
            for (int64_t outer = 0; outer < M; outer += block)
                for (int64_t inner = 0; inner < stride[i]; ++inner) fn(i, outer + inner);
        }
    }
};

// Level counts: each at least 1 (factors at least `min_factor`), their
// product and that of (n_i + 1) within 32 bits.
void check_levels(const int64_t *n, int64_t count, int64_t min_level, const char *what) {
    // The product of n_i + 1 is the tighter bound, as it is the size of the extended array in
    // Margins. Since each such factor is at least 2, it also limits the number of factors: 3^19
    // still fits, so 19 factors of two levels pass and 20 do not.
    int64_t prod = 1, ext = 1;
    for (int64_t i = 0; i < count; ++i) {
        if (n[i] < 1)
            terminal(kHalf, NUMLIB_STAT_N_LEVELS_LT_ONE, "The number of levels of %s %lld is %lld; it must be at least 1.",
                     what, static_cast<long long>(i + 1), static_cast<long long>(n[i]));
        if (n[i] < min_level)
            terminal(kHalf, NUMLIB_STAT_TWO_LEVELS_PER_FACTOR,
                     "Factor %lld has %lld level; every factor needs at least 2.", static_cast<long long>(i + 1),
                     static_cast<long long>(n[i]));
        // The order of these tests matters: a huge n[i] is caught by prod before n[i] + 1 is
        // formed, so that addition cannot overflow.
        if (__builtin_mul_overflow(prod, n[i], &prod) || prod > INT32_MAX ||
            __builtin_mul_overflow(ext, n[i] + 1, &ext) || ext > INT32_MAX)
            terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The layout has too many cells.");
    }
}

// ---- expected mean squares, components, tests ----

// Sources 0 to s - 1, the last the error. c is s × s, row i the
// coefficients of the components j >= i in the expected mean square of
// source i (on the diagonal of a fixed source: its quadratic form).
struct Sources {
    // All four vectors are parallel over the sources. s() is taken from df, so df must be sized
    // before at() is used. The error, as the last source, must be flagged random, because analyse
    // subtracts its component from the other sources.
    std::vector<double> df, ss;
    std::vector<char> random;
    std::vector<double> c;
    std::size_t s() const { return df.size(); }
    double &at(std::size_t i, std::size_t j) { return c[i * s() + j]; }
    double at(std::size_t i, std::size_t j) const { return c[i * s() + j]; }
};

// Estimate and Satterthwaite degrees of freedom of Σ b_k MS_k.
void combine(const std::vector<double> &b, const std::vector<double> &ms, const std::vector<double> &df, double &est,
             double &nu) {
    // The estimate is the weighted sum of mean squares and nu its square over Σ (b_k MS_k)² /
    // df_k. Terms 5 on 4 and -1 on 10 degrees of freedom give 4 and 16 / (6.25 + 0.1) = 2.52. A
    // single term gives back its own degrees of freedom.
    Sum e, d;
    for (std::size_t k = 0; k < b.size(); ++k) {
        // Not just a shortcut: the mean square of a source without degrees of freedom is NaN, and
        // 0 times NaN would spoil the sum. If every weight is 0, est is 0 and nu NaN, which
        // callers filter out by testing est > 0.
        if (b[k] == 0) continue;
        const double t = b[k] * ms[k];
        e.add(t);
        d.add(t * t / df[k]);
    }
    est = e.value();
    nu = est * est / d.value();
}

// Rows of 9 per source: df, SS, MS, F, p, component, percent of the total,
// lower and upper limits at conf percent.
std::vector<double> analyse(const Sources &src, double conf) {
    // All output starts as NaN, so a column that does not apply to a source, or cannot be
    // computed, needs no further handling.
    const std::size_t s = src.s();
    std::vector<double> ms(s), comp(s, kNaN), out(9 * s, kNaN);
    for (std::size_t i = 0; i < s; ++i) ms[i] = src.df[i] > 0 ? src.ss[i] / src.df[i] : kNaN;
    // Components: back substitution, each a combination a_i of mean squares.
    std::vector<std::vector<double>> a(s);
    // Runs from the error upwards so that a[j] is final for each later source j. With rows (3, 1)
    // and (1) and mean squares 16 and 4, the error component is 4 and the other is (16 - 4) / 3 =
    // 4, held as weights 1/3 and -1/3. Keeping the weights, not just the value, is what makes the
    // interval below possible.
    for (std::size_t i = s; i-- > 0;) {
        if (!src.random[i]) continue;
        a[i].assign(s, 0);
        a[i][i] = 1;
        for (std::size_t j = i + 1; j < s; ++j) {
            const double cij = src.at(i, j);
            if (cij == 0 || !src.random[j]) continue;
            for (std::size_t k = 0; k < s; ++k) a[i][k] -= cij * a[j][k];
        }
        for (double &v : a[i]) v /= src.at(i, i);
        Sum e;
        for (std::size_t k = 0; k < s; ++k)
            if (a[i][k] != 0) e.add(a[i][k] * ms[k]);
        comp[i] = e.value();
    }
    // Negative estimates are reported as they are but count as 0 in the percentages. Components 3,
    // -1 and 1 give a total of 4 and percentages 75, 0 and 25.
    Sum total;
    for (std::size_t i = 0; i < s; ++i)
        if (src.random[i] && comp[i] > 0) total.add(comp[i]);
    const double alpha = 1 - conf / 100;
    for (std::size_t i = 0; i < s; ++i) {
        double *r = &out[9 * i];
        r[0] = src.df[i];
        r[1] = src.ss[i];
        r[2] = ms[i];
        // The error is the last source and has nothing to be tested against, so its F and p stay
        // NaN.
        if (i + 1 < s) {
            // Denominator: the expected mean square less this source's own
            // term, as a combination of the later random sources.
            std::vector<double> b(s, 0);
            // Solves for b column by column, so that the weighted expected mean squares reproduce
            // each coefficient c_ij. With rows (4, 2, 2, 1), (2, 0, 1), (2, 1) and (1), b becomes
            // 1, 1 and 1 - 1 - 1 = -1: the first source is tested against MS_2 + MS_3 - MS_4.
            // Fixed sources keep weight 0.
            for (std::size_t j = i + 1; j < s; ++j) {
                if (!src.random[j]) continue;
                double d = src.at(i, j);
                for (std::size_t k = i + 1; k < j; ++k) d -= b[k] * src.at(k, j);
                b[j] = d / src.at(j, j);
            }
            double den, nu;
            combine(b, ms, src.df, den, nu);
            // A combination with negative weights can come out at or below 0, and then there is no
            // F test and both columns stay NaN. When one mean square fits alone, nu is simply its
            // degrees of freedom; otherwise it is usually not a whole number.
            if (den > 0 && nu > 0) {
                r[3] = ms[i] / den;
                r[4] = f_upper(r[3], src.df[i], nu);
            }
        }
        // Fixed sources have no variance component, so their last four columns stay NaN.
        if (!src.random[i]) continue;
        r[5] = comp[i];
        r[6] = total.value() > 0 ? 100 * std::max(comp[i], 0.0) / total.value() : kNaN;
        double est, nu;
        combine(a[i], ms, src.df, est, nu);
        // A component estimated at 0 or below gets no interval. The upper quantile belongs to the
        // lower limit, being the larger divisor: an estimate of 4 on 10 degrees of freedom at 95
        // percent gives 40 / 20.48 = 1.95 and 40 / 3.25 = 12.3.
        if (est > 0 && nu > 0 && std::isfinite(nu)) {
            const boost::math::chi_squared chi(nu);
            r[7] = nu * est / boost::math::quantile(boost::math::complement(chi, alpha / 2));
            r[8] = nu * est / boost::math::quantile(chi, alpha / 2);
        }
    }
    return out;
}

// The destination must have room for all of src; no length is passed in by the user of the
// library.
template <class T>
void copy_out(T *dst, const std::vector<double> &src) {
    for (std::size_t k = 0; k < src.size(); ++k) dst[k] = static_cast<T>(src[k]);
}

// The packed rows j >= i of the coefficient matrix.
template <class T>
void write_ems(T *dst, const Sources &src) {
    // Writes s(s + 1) / 2 values, row after row: for three sources (0,0), (0,1), (0,2), (1,1),
    // (1,2), (2,2).
    std::size_t k = 0;
    for (std::size_t i = 0; i < src.s(); ++i)
        for (std::size_t j = i; j < src.s(); ++j) dst[k++] = static_cast<T>(src.at(i, j));
}

// ---- factorial ----

const OptionRule kFactorialOptions[] = {
    {NUMLIB_FACT_MODEL_ORDER, "i"}, {NUMLIB_ANOVA_TABLE, "a"},           {NUMLIB_FACT_MEANS, "a"},
    {NUMLIB_FACT_TEST_EFFECTS, "a"}, {NUMLIB_FACT_POOL_INTERACTIONS, ""}, {NUMLIB_FACT_PURE_ERROR, ""},
};

// Subsets of f factors of sizes 1 to m: by size, then in lexicographic order.
std::vector<Mask> effects_to_order(int f, int m) {
    // Requires m <= f. For f = 3 and m = 2 the masks are 1, 2, 4, 3, 5, 6. This order is also the
    // row order of the test table in anova_factorial.
    std::vector<Mask> out;
    for (int size = 1; size <= m; ++size) {
        std::vector<int> idx(static_cast<std::size_t>(size));
        for (int k = 0; k < size; ++k) idx[static_cast<std::size_t>(k)] = k;
        for (;;) {
            Mask mask = 0;
            for (int v : idx) mask |= Mask{1} << v;
            out.push_back(mask);
            // Finds the rightmost index that can still grow; position k can reach f - size + k at
            // most. For f = 4 and size 2, {0, 3} has its last index at the limit, so the first
            // moves up and the rest follow it: {1, 2}. When none can move, this size is finished.
            int k = size - 1;
            while (k >= 0 && idx[static_cast<std::size_t>(k)] == f - size + k) --k;
            if (k < 0) break;
            ++idx[static_cast<std::size_t>(k)];
            for (int q = k + 1; q < size; ++q) idx[static_cast<std::size_t>(q)] = idx[static_cast<std::size_t>(q - 1)] + 1;
        }
    }
    return out;
}

template <class T>
T anova_factorial(const char *entry, int64_t k64, const int64_t *levels, const T *y, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kFactorialOptions);
    T *table = nullptr, *means = nullptr, *tests = nullptr;
    int64_t order = 0;
    bool order_given = false, pool = false, pure = false;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_FACT_MODEL_ORDER:
            order = o.v[0].i;
            order_given = true;
            break;
        case NUMLIB_ANOVA_TABLE: table = static_cast<T *>(address(o)); break;
        case NUMLIB_FACT_MEANS: means = static_cast<T *>(address(o)); break;
        case NUMLIB_FACT_TEST_EFFECTS: tests = static_cast<T *>(address(o)); break;
        case NUMLIB_FACT_POOL_INTERACTIONS: pool = true; break;
        case NUMLIB_FACT_PURE_ERROR: pure = true; break;
        }
    }
    // With neither option the error is made of the interactions above the model order, so only
    // naming both is a conflict.
    if (pool && pure)
        terminal(kHalf, NUMLIB_STAT_MUT_EXCLUSIVE,
                 "The error may be the pooled interactions or the variation within cells, not both.");
    if (k64 < 2)
        terminal(kHalf, NUMLIB_STAT_BAD_N_FACTORS, "The number of subscripts is %lld; it must be at least 2.",
                 static_cast<long long>(k64));
    if (!levels || !y) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The levels or the responses are a null pointer.");
    // Checked before the narrowing to int and before factor numbers are used as shifts in a 64-bit
    // mask.
    if (k64 > 64) terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The layout has too many cells.");
    const int k = static_cast<int>(k64);
    // With pure error the last subscript numbers the replicates within a cell and is not a factor.
    // It is therefore left out of check_levels, which demands two levels, and may be 1.
    const int f = pure ? k - 1 : k;
    check_levels(levels, f, 2, "factor");
    const int64_t reps = pure ? levels[k - 1] : 1;
    if (reps < 1)
        terminal(kHalf, NUMLIB_STAT_N_LEVELS_LT_ONE, "The number of replicates is %lld; it must be at least 1.",
                 static_cast<long long>(reps));
    int64_t cells = 1, N = 0;
    for (int i = 0; i < f; ++i) cells *= levels[i];
    if (__builtin_mul_overflow(cells, reps, &N) || N > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The layout has too many responses.");
    // The default k - 1 has two meanings. Without pure error it leaves the highest interaction for
    // the error; with it, k - 1 equals f and the model is complete. A 3 × 4 layout without
    // replicates gets order 1, with 5 degrees of freedom for the model and 6 for error.
    const int64_t m = order_given ? order : k - 1;
    if (m < 1 || m > f)
        terminal(kHalf, NUMLIB_STAT_BAD_MODEL_ORDER, "The model order is %lld; it must lie in [1, %d].",
                 static_cast<long long>(m), f);
    const double shift = shift_of(y, N);
    std::vector<double> cell;
    // Every cell has the same count. With one replicate, within is 0 and cell holds the shifted
    // responses themselves.
    const double within = group_means(y, std::vector<int64_t>(static_cast<std::size_t>(cells), reps), shift, cell);
    const Margins mg(std::vector<int64_t>(levels, levels + f), cell, reps);
    const std::vector<Mask> eff = effects_to_order(f, static_cast<int>(m));
    Sum ssm, sse;
    double dfm = 0;
    for (Mask e : eff) {
        ssm.add(mg.pure_ss(e));
        dfm += mg.df(e);
    }
    // The error is the variation within cells plus every effect of more than m factors, so a
    // reduced order under pure error pools both. Mask 0, the grand mean, must stay out.
    sse.add(within);
    for (const auto &[mask, v] : mg.ss)
        if (mask != 0 && std::popcount(mask) > m) sse.add(v);
    // Found by subtraction, which matches the pooled sums because all effects and the variation
    // within cells share N - 1. Asking for order f without replicates gives 0 here and is refused.
    const double dfe = static_cast<double>(N - 1) - dfm;
    if (!(dfe >= 1))
        terminal(kHalf, NUMLIB_STAT_NO_DEG_FREEDOM, "The model leaves no degrees of freedom for error.");
    const double mse = sse.value() / dfe;
    const double p = write_table(table, dfm, dfe, ssm.value(), sse.value(), mg.mean.back() + shift);
    // One row of df, SS, F and p per effect, all tested against the same error mean square. Every
    // factor has at least two levels, so df is never 0.
    if (tests)
        for (std::size_t q = 0; q < eff.size(); ++q) {
            const double df = mg.df(eff[q]), ss = mg.pure_ss(eff[q]), F = ss / df / mse;
            const double row[4] = {df, ss, F, f_upper(F, df, dfe)};
            for (int c = 0; c < 4; ++c) tests[4 * q + static_cast<std::size_t>(c)] = static_cast<T>(row[c]);
        }
    // Writes the whole extended array, cells and margins together, so the caller's array needs
    // room for the product of all n_i + 1. The grand mean comes last.
    if (means)
        for (std::size_t q = 0; q < mg.mean.size(); ++q) means[q] = static_cast<T>(mg.mean[q] + shift);
    return static_cast<T>(p);
}

// ---- nested ----

const OptionRule kNestedOptions[] = {
    {NUMLIB_DESIGN_CONF, "d"},           {NUMLIB_ANOVA_TABLE, "a"}, {NUMLIB_DESIGN_VAR_COMPONENTS, "a"},
    {NUMLIB_DESIGN_EMS, "a"},            {NUMLIB_DESIGN_Y_MEANS, "a"},
};

// Options and output for both the nested and the balanced design. The struct is no template, so it
// keeps untyped pointers; write must be called with the same T as the entry, or the casts there
// would be wrong.
struct DesignOutputs {
    double conf = 95;
    void *table = nullptr, *components = nullptr, *ems = nullptr, *means = nullptr;
    int64_t model = 0;

    void take(const Option &o) {
        switch (o.code) {
        case NUMLIB_DESIGN_CONF: conf = o.v[0].d; break;
        case NUMLIB_ANOVA_TABLE: table = address(o); break;
        case NUMLIB_DESIGN_VAR_COMPONENTS: components = address(o); break;
        case NUMLIB_DESIGN_EMS: ems = address(o); break;
        case NUMLIB_DESIGN_Y_MEANS: means = address(o); break;
        // Listed only in the options of the balanced design; for a nested design the value stays
        // 0.
        case NUMLIB_DESIGN_MODEL: model = o.v[0].i; break;
        }
    }

    // Writes what was asked for; returns the table's p-value.
    template <class T>
    double write(const Sources &src, const std::vector<double> &y_means, double grand) const {
        // Relies on the error being the last source; all others are summed into the model. The
        // table is worked out even without a destination because its p-value is the return value,
        // while the components are analysed only on request.
        const std::size_t e = src.s() - 1;
        Sum ssm;
        double dfm = 0;
        for (std::size_t i = 0; i < e; ++i) {
            ssm.add(src.ss[i]);
            dfm += src.df[i];
        }
        const double p = write_table(static_cast<T *>(table), dfm, src.df[e], ssm.value(), src.ss[e], grand);
        if (components) copy_out(static_cast<T *>(components), analyse(src, conf));
        if (ems) write_ems(static_cast<T *>(ems), src);
        if (means) copy_out(static_cast<T *>(means), y_means);
        return p;
    }
};

template <class T>
T anova_nested(const char *entry, int64_t f64, int64_t equal, const int64_t *lev, const T *y, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 4, std::nullopt, ap, kNestedOptions);
    DesignOutputs out;
    for (const Option &o : opts) out.take(o);
    check_conf(out.conf);
    if (f64 < 2)
        terminal(kHalf, NUMLIB_STAT_BAD_N_FACTORS, "The number of factors is %lld; it must be at least 2.",
                 static_cast<long long>(f64));
    if (!lev || !y) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The levels or the responses are a null pointer.");
    // The tree: kids[l][c] children of cell c at level l (level 0 the whole
    // layout; the children of the last level are responses).
    const std::size_t f = static_cast<std::size_t>(f64);
    // With equal counts 2, 3, 4 the tree is {2}, {3, 3} and six times 4, so there are 24
    // responses. With the unequal list 2, 3, 1, 4, 2, 2, 5 it is {2}, {3, 1} and {4, 2, 2, 5},
    // with 13 responses.
    std::vector<std::vector<int64_t>> kids(f);
    int64_t cells = 1, pos = 0, total_cells = 0;
    for (std::size_t l = 0; l < f; ++l) {
        // The sum over all levels is limited, not just the size of one, because a deep tree of
        // single children never grows wide but still needs a cell at every level.
        if (__builtin_add_overflow(total_cells, cells, &total_cells) || total_cells > INT32_MAX)
            terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The design has too many cells.");
        kids[l].resize(static_cast<std::size_t>(cells));
        int64_t next = 0;
        for (int64_t c = 0; c < cells; ++c) {
            // Equal designs have one count per level. Otherwise the counts are read one per cell,
            // level by level and left to right, so the list must hold as many values as the tree
            // has cells.
            const int64_t v = equal ? lev[l] : lev[pos++];
            if (v < 1)
                terminal(kHalf, NUMLIB_STAT_N_LEVELS_LT_ONE, "Level count %lld is %lld; it must be at least 1.",
                         static_cast<long long>(equal ? static_cast<int64_t>(l) : pos - 1), static_cast<long long>(v));
            kids[l][static_cast<std::size_t>(c)] = v;
            if (__builtin_add_overflow(next, v, &next) || next > INT32_MAX)
                terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The design has too many cells.");
            if (equal && c == 0 && cells > 1) {
                // Same count everywhere: no need to read it again.
                std::fill(kids[l].begin(), kids[l].end(), v);
                if (__builtin_mul_overflow(v, cells, &next) || next > INT32_MAX)
                    terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The design has too many cells.");
                break;
            }
        }
        // The children of this level are the cells of the next. After the last level the value is
        // the number of responses.
        cells = next;
    }
    const int64_t N = cells;
    const double shift = shift_of(y, N);
    // Counts and means of every cell, from the last level up.
    std::vector<std::vector<double>> n(f), mean(f);
    std::vector<std::vector<int64_t>> parent(f);
    // Children of one cell lie next to each other, so parents can be numbered in a single run:
    // counts {3, 1} give parents 0, 0, 0, 1. The top level has no parent and its entry stays
    // empty.
    for (std::size_t l = 0; l < f; ++l) {
        n[l].assign(kids[l].size(), 0);
        if (l > 0) {
            parent[l].resize(kids[l].size());
            std::size_t q = 0;
            for (std::size_t c = 0; c < kids[l - 1].size(); ++c)
                for (int64_t k = 0; k < kids[l - 1][c]; ++k) parent[l][q++] = static_cast<int64_t>(c);
        }
    }
    const double within = group_means(y, kids[f - 1], shift, mean[f - 1]);
    for (std::size_t c = 0; c < kids[f - 1].size(); ++c) n[f - 1][c] = static_cast<double>(kids[f - 1][c]);
    // Goes from the level above the cells to the root, as each level needs the counts and means of
    // the one below. Means are weighted by counts, since unequal children do not contribute
    // equally; n[0][0] ends as N and mean[0][0] as the shifted grand mean.
    for (std::size_t l = f - 1; l-- > 0;) {
        std::vector<Sum> s(kids[l].size());
        for (std::size_t c = 0; c < kids[l + 1].size(); ++c) {
            const std::size_t p = static_cast<std::size_t>(parent[l + 1][c]);
            n[l][p] += n[l + 1][c];
            s[p].add(n[l + 1][c] * mean[l + 1][c]);
        }
        mean[l].resize(kids[l].size());
        for (std::size_t c = 0; c < kids[l].size(); ++c) mean[l][c] = s[c].value() / n[l][c];
    }
    // Sources: levels 1 to f - 1, then the error.
    Sources src;
    // Level l is stored as source l - 1, because level 0, the whole layout, is no source. The last
    // place is the error, and every source of a nested design is random.
    src.df.assign(f, 0);
    src.ss.assign(f, 0);
    src.random.assign(f, 1);
    src.c.assign(f * f, 0);
    for (std::size_t l = 1; l < f; ++l) {
        Sum ss;
        for (std::size_t c = 0; c < kids[l].size(); ++c) {
            // The shift cancels in this difference. The deviation counts once for each response
            // below the cell.
            const double d = mean[l][c] - mean[l - 1][static_cast<std::size_t>(parent[l][c])];
            ss.add(n[l][c] * d * d);
        }
        src.ss[l - 1] = ss.value();
        // Cells at this level less cells one level up. The tree {2}, {3, 1}, {4, 2, 2, 5} has 1, 2
        // and 4 cells, so 1 and 2 degrees of freedom, and 13 - 4 = 9 for error.
        src.df[l - 1] = static_cast<double>(kids[l].size() - kids[l - 1].size());
    }
    src.ss[f - 1] = within;
    src.df[f - 1] = static_cast<double>(N) - static_cast<double>(kids[f - 1].size());
    if (!(src.df[f - 1] >= 1))
        terminal(kHalf, NUMLIB_STAT_NO_DEG_FREEDOM, "Every cell has one response; there are no degrees of freedom for error.");
    // K[l][m] = Σ over cells c at level l of Σ over cells d at level m
    // within c of n_d² / n_c (N when m <= l).
    const double Nd = static_cast<double>(N);
    std::vector<double> K(f * f, Nd);
    for (std::size_t m = 1; m < f; ++m) {
        std::vector<double> agg(kids[m].size());
        for (std::size_t d = 0; d < agg.size(); ++d) agg[d] = n[m][d] * n[m][d];
        // agg holds the sums of n_d² for each cell of the level reached so far. Climbing one level
        // at a time adds them up by parent, so each K needs one pass and no search for
        // descendants.
        for (std::size_t l = m; l-- > 0;) {
            std::vector<double> up(kids[l].size(), 0);
            for (std::size_t d = 0; d < agg.size(); ++d) up[static_cast<std::size_t>(parent[l + 1][d])] += agg[d];
            Sum k;
            for (std::size_t c = 0; c < up.size(); ++c) k.add(up[c] / n[l][c]);
            K[l * f + m] = k.value();
            agg.swap(up);
        }
    }
    for (std::size_t l = 1; l < f; ++l) {
        const double df = src.df[l - 1];
        // For two groups of 1 and 3 responses, K is 4 at the group level and (1 + 9) / 4 = 2.5 at
        // the top, so the coefficient is 1.5, below the average size of 2. With 2 × 3 × 4 equal
        // counts the first source gets (24 - 12) / 1 = 12 and (8 - 4) / 1 = 4.
        for (std::size_t m = l; m < f; ++m) src.at(l - 1, m - 1) = (K[l * f + m] - K[(l - 1) * f + m]) / df;
        src.at(l - 1, f - 1) = 1;
    }
    src.at(f - 1, f - 1) = 1;
    std::vector<double> y_means;
    // The means are listed level by level, beginning with the grand mean, and within a level in
    // the order of the cells.
    if (out.means)
        for (std::size_t l = 0; l < f; ++l)
            for (double v : mean[l]) y_means.push_back(v + shift);
    return static_cast<T>(out.write<T>(src, y_means, mean[0][0] + shift));
}

// ---- balanced mixed model ----

const OptionRule kBalancedOptions[] = {
    {NUMLIB_DESIGN_CONF, "d"},  {NUMLIB_DESIGN_MODEL, "i"},  {NUMLIB_ANOVA_TABLE, "a"},
    {NUMLIB_DESIGN_VAR_COMPONENTS, "a"}, {NUMLIB_DESIGN_EMS, "a"}, {NUMLIB_DESIGN_Y_MEANS, "a"},
};

// The layout has one response per combination of levels, so replicates must be declared as a
// factor of their own; leaving that factor out of the effects puts it into the error. The checks
// run in order, since per, idx and rnd are each read only after the sizes that bound them are
// accepted.
template <class T>
T anova_balanced(const char *entry, int64_t f64, const int64_t *levels, const T *y, int64_t r, const int64_t *rnd,
                 int64_t e64, const int64_t *per, const int64_t *idx, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 8, std::nullopt, ap, kBalancedOptions);
    DesignOutputs out;
    for (const Option &o : opts) out.take(o);
    check_conf(out.conf);
    if (out.model != 0 && out.model != 1)
        terminal(kHalf, NUMLIB_STAT_INVALID_MODEL, "The model value is %lld; it must be 0 or 1.",
                 static_cast<long long>(out.model));
    if (f64 < 2)
        terminal(kHalf, NUMLIB_STAT_BAD_N_FACTORS, "The number of factors is %lld; it must be at least 2.",
                 static_cast<long long>(f64));
    if (e64 < 1)
        terminal(kHalf, NUMLIB_STAT_BAD_FACTORS, "The number of model effects is %lld; it must be at least 1.",
                 static_cast<long long>(e64));
    if (!levels || !y || !per || !idx || (r != 0 && !rnd))
        terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An input array is a null pointer.");
    check_levels(levels, f64, 1, "factor");  // bounds f64 by 30 (2^f extended cells)
    const std::size_t f = static_cast<std::size_t>(f64);
    for (int64_t k = 0; k < e64; ++k)
        if (per[k] < 1 || per[k] > f64)
            terminal(kHalf, NUMLIB_STAT_BAD_FACTORS_PER_EFFECT,
                     "Effect %lld has %lld factors; each effect has 1 to %lld.", static_cast<long long>(k + 1),
                     static_cast<long long>(per[k]), static_cast<long long>(f64));
    const std::size_t e = static_cast<std::size_t>(e64);
    std::vector<Mask> eff(e, 0);
    // idx is one flat list, and q runs on from effect to effect: per = 1, 1, 2 with idx = 1, 2, 1,
    // 2 gives the masks 1, 2 and 3. Factor numbers start at 1 in the input and at bit 0 in the
    // masks.
    for (std::size_t k = 0, q = 0; k < e; ++k)
        for (int64_t j = 0; j < per[k]; ++j, ++q) {
            const int64_t v = idx[q];
            if (v < 1 || v > f64 || (eff[k] >> (v - 1) & 1))
                terminal(kHalf, NUMLIB_STAT_BAD_FACTOR_PER_EFFECT,
                         "Factor index %lld of effect %zu must lie in [1, %lld] and appear once in the effect.",
                         static_cast<long long>(v), k + 1, static_cast<long long>(f64));
            eff[k] |= Mask{1} << (v - 1);
        }
    // Also rejects a repeated effect. The order is needed twice below: a later effect takes only
    // what earlier ones left, and the matrix of expected mean squares is upper triangular only if
    // containing effects come later.
    for (std::size_t k = 1; k < e; ++k)
        for (std::size_t l = 0; l < k; ++l)
            if ((eff[k] & eff[l]) == eff[k])
                terminal(kHalf, NUMLIB_STAT_EFFECTS_ORDER,
                         "Effect %zu lies within the earlier effect %zu; an effect must come after those it contains.",
                         k + 1, l + 1);
    if (r > f64 || r < -e64)
        terminal(kHalf, NUMLIB_STAT_INDEX_RANDOM_FACTORS, "The number of random terms is %lld; it must lie in [%lld, %lld].",
                 static_cast<long long>(r), static_cast<long long>(-e64), static_cast<long long>(f64));
    // The sign of r chooses what rnd lists: factors when positive, effects when negative. The
    // other set of flags is derived further down. Listing an index twice only sets its flag again.
    const int64_t nr = r < 0 ? -r : r, top = r < 0 ? e64 : f64;
    std::vector<char> rfactor(f, 0), reff(e, 0);
    for (int64_t k = 0; k < nr; ++k) {
        if (rnd[k] < 1 || rnd[k] > top)
            terminal(kHalf, NUMLIB_STAT_INDEX_RANDOM_FACTORS, "Random %s index %lld must lie in [1, %lld].",
                     r < 0 ? "effect" : "factor", static_cast<long long>(rnd[k]), static_cast<long long>(top));
        (r < 0 ? reff : rfactor)[static_cast<std::size_t>(rnd[k] - 1)] = 1;
    }
    const int64_t N = [&] {
        int64_t p = 1;
        for (std::size_t i = 0; i < f; ++i) p *= levels[i];
        return p;
    }();
    const double shift = shift_of(y, N);
    std::vector<double> cell(static_cast<std::size_t>(N));
    for (int64_t i = 0; i < N; ++i) cell[static_cast<std::size_t>(i)] = static_cast<double>(y[i]) - shift;
    const Margins mg(std::vector<int64_t>(levels, levels + f), cell, 1);
    // Nesting read from the model: a is nested in b when every effect
    // holding a holds b, and not the reverse. A factor is a nesting
    // (dead) subscript of an effect when another of its factors is nested
    // in it.
    auto nested = [&](std::size_t a, std::size_t b) {
        // A factor that occurs in no effect is not nested in anything, which is what in records.
        // With the effects A and AB only, each effect holding B also holds A, but A stands alone
        // once, so B is nested in A.
        bool in = false;
        for (Mask m : eff)
            if (m >> a & 1) {
                in = true;
                if (!(m >> b & 1)) return false;
            }
        return in;
    };
    std::vector<char> nest(f * f, 0);
    // Two factors that always occur together would each be nested in the other; the test in both
    // directions treats them as crossed instead.
    for (std::size_t a = 0; a < f; ++a)
        for (std::size_t b = 0; b < f; ++b) nest[a * f + b] = a != b && nested(a, b) && !nested(b, a);
    // Removes the nesting subscripts: when B is nested in A, the effect AB keeps only B. All tests
    // use the original m, so the result does not depend on the order of the factors.
    auto live = [&](Mask m) {
        Mask l = m;
        for (std::size_t j = 0; j < f; ++j)
            for (std::size_t i = 0; i < f; ++i)
                if ((m >> i & 1) && (m >> j & 1) && nest[i * f + j]) l &= ~(Mask{1} << j);
        return l;
    };
    if (r < 0) {
        // A factor is random when every effect holding it live is random.
        for (std::size_t j = 0; j < f; ++j) {
            // A factor that is live in no effect stays fixed; any prevents the empty case from
            // counting as all random.
            bool any = false, all = true;
            for (std::size_t k = 0; k < e; ++k)
                if (live(eff[k]) >> j & 1) {
                    any = true;
                    all = all && reff[k];
                }
            rfactor[j] = any && all;
        }
    } else {
        // One random factor makes the whole effect random, even if it is only a nesting subscript
        // there.
        for (std::size_t k = 0; k < e; ++k)
            for (std::size_t j = 0; j < f; ++j)
                if ((eff[k] >> j & 1) && rfactor[j]) reff[k] = 1;
    }
    // Sums of squares: each effect takes the pure components within it
    // that no earlier effect took; the rest is error.
    Sources src;
    const std::size_t s = e + 1;
    src.df.assign(s, 0);
    src.ss.assign(s, 0);
    src.random.assign(s, 0);
    src.c.assign(s * s, 0);
    std::unordered_map<Mask, char> taken;
    for (std::size_t k = 0; k < e; ++k) {
        Sum ss;
        double df = 0;
        // Steps through the subsets of the effect from the largest down to 0; for 5 these are 5,
        // 4, 1, 0. If B with 3 levels is nested in A with 2, the effect AB takes both the pure B
        // and the pure AB parts, 2 + 2 = 4 degrees of freedom, which is 2 * (3 - 1).
        for (Mask u = eff[k];; u = (u - 1) & eff[k]) {
            if (u != 0 && !taken[u]) {
                taken[u] = 1;
                ss.add(mg.pure_ss(u));
                df += mg.df(u);
            }
            if (u == 0) break;
        }
        src.ss[k] = ss.value();
        src.df[k] = df;
        src.random[k] = reff[k];
    }
    Sum sse;
    double dfm = 0;
    for (std::size_t k = 0; k < e; ++k) dfm += src.df[k];
    // Whatever no effect has taken is error, apart from mask 0. Its degrees of freedom follow by
    // subtraction and are 0 if the model takes everything.
    for (const auto &[mask, v] : mg.ss)
        if (mask != 0 && !taken[mask]) sse.add(v);
    src.ss[e] = sse.value();
    src.df[e] = static_cast<double>(N - 1) - dfm;
    src.random[e] = 1;
    if (!(src.df[e] >= 1))
        terminal(kHalf, NUMLIB_STAT_NO_DEG_FREEDOM, "The model leaves no degrees of freedom for error.");
    // Expected mean squares: term T (T containing S, random) enters the
    // mean square of S with N / cells(T); the restricted model leaves it
    // out when a live factor of T outside S is fixed.
    for (std::size_t i = 0; i < e; ++i) {
        src.at(i, i) = static_cast<double>(N) / mg.cells(eff[i]);
        for (std::size_t j = i + 1; j < e; ++j) {
            if (!reff[j] || (eff[j] & eff[i]) != eff[i]) continue;
            if (out.model == 1) {
                const Mask extra = live(eff[j]) & ~eff[i];
                bool all_random = true;
                for (std::size_t q = 0; q < f; ++q)
                    if ((extra >> q & 1) && !rfactor[q]) all_random = false;
                if (!all_random) continue;
            }
            src.at(i, j) = static_cast<double>(N) / mg.cells(eff[j]);
        }
        src.at(i, e) = 1;
    }
    src.at(e, e) = 1;
    // The grand mean comes first, then the cell means of each effect in model order, all with the
    // shift added back.
    std::vector<double> y_means;
    if (out.means) {
        y_means.push_back(mg.mean.back() + shift);
        for (Mask m : eff) mg.cell_means(m, shift, y_means);
    }
    return static_cast<T>(out.write<T>(src, y_means, mg.mean.back() + shift));
}

}  // namespace

}  // namespace numlib

// Each computation is a template, and the entries only fix the element type and pass on the name
// used when reading options. LAST is the last named parameter, after which the options begin, and
// CALL takes them as ap. The calls are qualified because the entries stand outside the namespace.
#define NUMLIB_ANOVA_ENTRY(R, NAME, PARAMS, LAST, CALL) \
    NUMLIB_VARIADIC_ENTRY_NAN(Stat, R, NAME, PARAMS, LAST, CALL)

NUMLIB_ANOVA_ENTRY(float, imsls_f_anova_factorial, (int64_t n_subscripts, int64_t *n_levels, float *y, ...), y,
                   numlib::anova_factorial<float>("imsls_f_anova_factorial", n_subscripts, n_levels, y, ap))
NUMLIB_ANOVA_ENTRY(double, imsls_d_anova_factorial, (int64_t n_subscripts, int64_t *n_levels, double *y, ...), y,
                   numlib::anova_factorial<double>("imsls_d_anova_factorial", n_subscripts, n_levels, y, ap))
NUMLIB_ANOVA_ENTRY(float, imsls_f_anova_nested,
                   (int64_t n_factors, int64_t equal_levels, int64_t *n_levels, float *y, ...), y,
                   numlib::anova_nested<float>("imsls_f_anova_nested", n_factors, equal_levels, n_levels, y, ap))
NUMLIB_ANOVA_ENTRY(double, imsls_d_anova_nested,
                   (int64_t n_factors, int64_t equal_levels, int64_t *n_levels, double *y, ...), y,
                   numlib::anova_nested<double>("imsls_d_anova_nested", n_factors, equal_levels, n_levels, y, ap))
NUMLIB_ANOVA_ENTRY(float, imsls_f_anova_balanced,
                   (int64_t n_factors, int64_t *n_levels, float *y, int64_t n_random, int64_t *index_random,
                    int64_t n_model_effects, int64_t *n_factors_per_effect, int64_t *index_factor_per_effect, ...),
                   index_factor_per_effect,
                   numlib::anova_balanced<float>("imsls_f_anova_balanced", n_factors, n_levels, y, n_random,
                                                 index_random, n_model_effects, n_factors_per_effect,
                                                 index_factor_per_effect, ap))
NUMLIB_ANOVA_ENTRY(double, imsls_d_anova_balanced,
                   (int64_t n_factors, int64_t *n_levels, double *y, int64_t n_random, int64_t *index_random,
                    int64_t n_model_effects, int64_t *n_factors_per_effect, int64_t *index_factor_per_effect, ...),
                   index_factor_per_effect,
                   numlib::anova_balanced<double>("imsls_d_anova_balanced", n_factors, n_levels, y, n_random,
                                                  index_random, n_model_effects, n_factors_per_effect,
                                                  index_factor_per_effect, ap))
