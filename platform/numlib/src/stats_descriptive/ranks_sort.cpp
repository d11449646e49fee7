// Sorting the rows of a data matrix by keys, with the cells, counts and
// table of the key combinations; ranks and scores of a sample with tie
// rules (random tie scores drawn from the shared generator).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"
#include "random.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

constexpr Half kHalf = Half::Stat;
// Prefills the result of ranks, so the places of NaN observations, which never enter the sorted
// list, keep this value without a separate pass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using stat::address;

// ---- sorting ----

// Key order: NaN last in either direction, NaN equal to NaN.
int key_compare(double a, double b, bool descending) {
    // NaN is settled before any ordinary comparison because < and == are false for it. Without
    // this step the sorts below would get an inconsistent ordering, which the standard library
    // does not allow.
    const bool na = std::isnan(a), nb = std::isnan(b);
    // The direction is not consulted here, which is what keeps NaN at the end: NaN against 3 gives
    // 1 whether ascending or descending.
    if (na || nb) return na == nb ? 0 : na ? 1 : -1;
    if (a == b) return 0;
    // With a = 2 and b = 5, a < b is true: ascending gives true != false and so -1, descending
    // gives true != true and so 1.
    return (a < b) != descending ? -1 : 1;
}

// A view of a row-major n by p matrix with a lexicographic order on its rows; keys[0] is the most
// significant column and one direction serves every key. The matrix is borrowed, so it must
// outlive the view and stay unchanged while the view is being read.
template <class T>
struct Keyed {
    int64_t n, p;
    const T *x;
    std::vector<int64_t> keys;
    bool descending;

    // j indexes the list of keys, not the columns. With p = 3 and keys {2, 0}, at(1, 0) reads x[1
    // * 3 + 2], element 5.
    double at(int64_t row, std::size_t j) const { return static_cast<double>(x[row * p + keys[j]]); }
    // The first key that differs decides; later keys only break ties. Zero means that the two rows
    // belong to the same cell.
    int compare(int64_t r1, int64_t r2) const {
        for (std::size_t j = 0; j < keys.size(); ++j)
            if (int c = key_compare(at(r1, j), at(r2, j), descending)) return c;
        return 0;
    }
    // The stable order of the rows.
    std::vector<int64_t> order() const {
        std::vector<int64_t> o(static_cast<std::size_t>(n));
        std::iota(o.begin(), o.end(), int64_t{0});
        // Equal rows keep their input order, so the permutation is fully determined by the data. A
        // key column 3, 1, 3 gives {1, 0, 2} ascending and {0, 2, 1} descending.
        std::stable_sort(o.begin(), o.end(), [&](int64_t a, int64_t b) { return compare(a, b) < 0; });
        return o;
    }
    // The distinct values of key j, in the order of the sort.
    std::vector<double> distinct(std::size_t j) const {
        std::vector<double> v(static_cast<std::size_t>(n));
        for (int64_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = at(i, j);
        // The direction is applied here too, because sort_data later runs a binary search over
        // this list with the same comparison.
        std::sort(v.begin(), v.end(), [&](double a, double b) { return key_compare(a, b, descending) < 0; });
        // Equality goes through key_compare rather than == so that repeated NaN values collapse
        // into one entry: 2, NaN, 2, NaN becomes 2, NaN. The direction has no effect on equality,
        // hence the fixed false.
        v.erase(std::unique(v.begin(), v.end(), [&](double a, double b) { return key_compare(a, b, false) == 0; }),
                v.end());
        return v;
    }
};

// Checks n, p, m and the keys; false when any is out of range.
bool keys_in_range(int64_t n, int64_t p, int64_t m, const int64_t *keys) {
    if (n < 1 || p < 1 || m < 1 || m > p) return false;
    // Null keys stand for the columns 0 to m - 1, which m <= p has already shown to exist.
    if (keys)
        for (int64_t j = 0; j < m; ++j)
            if (keys[j] < 0 || keys[j] >= p) return false;
    return true;
}

// Counts the places where neighbouring rows differ, so order must be the sorted order of the same
// k; in an unsorted order one cell could be counted several times. Keys 1, 1, 2 give 2 cells.
int64_t cell_count(const std::vector<int64_t> &order, const auto &k) {
    int64_t c = order.empty() ? 0 : 1;
    for (std::size_t i = 1; i < order.size(); ++i)
        if (k.compare(order[i - 1], order[i]) != 0) ++c;
    return c;
}

// Clamps to the largest int64_t instead of wrapping, so a caller can compare the result with a
// limit and trust the outcome. The function returns at the first overflow, since t then holds a
// wrapped value. An empty list gives 1.
int64_t saturating_product(const std::vector<int64_t> &v) {
    int64_t t = 1;
    for (int64_t d : v)
        if (__builtin_mul_overflow(t, d, &t)) return std::numeric_limits<int64_t>::max();
    return t;
}

// Copies the key indices but borrows x. Nothing is validated here: the callers check n, p, m and
// the keys first, as an index out of range would make at read outside the matrix.
template <class T>
Keyed<T> keyed(int64_t n, int64_t p, const T *x, int64_t m, const int64_t *keys, bool descending) {
    Keyed<T> k{n, p, x, std::vector<int64_t>(static_cast<std::size_t>(m)), descending};
    for (int64_t j = 0; j < m; ++j) k.keys[static_cast<std::size_t>(j)] = keys ? keys[j] : j;
    return k;
}

// Computes the sizes a caller needs for the output arrays of sort_data; a null pointer skips that
// output. Two keys with 2 and 3 distinct values give total 5, the length of the packed list of
// values, and length 6, the full table. The cells count only combinations that occur, so they
// never exceed n.
template <class T>
void sort_shape(const Keyed<T> &k, int64_t *cells, int64_t *distinct, int64_t *total, int64_t *length) {
    const std::vector<int64_t> o = k.order();
    std::vector<int64_t> d(k.keys.size());
    for (std::size_t j = 0; j < d.size(); ++j) d[j] = static_cast<int64_t>(k.distinct(j).size());
    if (cells) *cells = cell_count(o, k);
    if (distinct) std::copy(d.begin(), d.end(), distinct);
    if (total) *total = std::accumulate(d.begin(), d.end(), int64_t{0});
    if (length) *length = saturating_product(d);
}

// Each option has as many letters as sort_data fetches addresses for it, with indices starting at
// 0. Adding an argument to an option means changing both places.
const OptionRule kSortOptions[] = {
    {NUMLIB_STAT_ASCENDING, ""},      {NUMLIB_STAT_DESCENDING, ""},    {NUMLIB_STAT_INDICES_KEYS, "a"},
    {NUMLIB_STAT_FREQUENCIES, "a"},   {NUMLIB_STAT_PERMUTATION, "a"},  {NUMLIB_STAT_N_CELL_COUNTS, "aa"},
    {NUMLIB_STAT_TABLE_COUNTS, "aaa"}, {NUMLIB_STAT_LIST_CELLS, "aaa"},
};

// Works in a fixed sequence: read the options, check the arguments, compute the requested outputs
// from the untouched matrix, then reorder x in place and return it. The caller provides the output
// arrays, whose sizes numlib_sort_data_shape reports.
template <class T>
T *sort_data(const char *entry, int64_t n, int64_t p, T *x, int64_t m, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 4, std::nullopt, ap, kSortOptions);
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (p < 1)
        terminal(kHalf, NUMLIB_STAT_NCOL_LT_1, "The number of variables is %lld; it must be at least 1.",
                 static_cast<long long>(p));
    int64_t np = 0;
    // The checked multiplication is needed because n * p could wrap in 64 bits and then look small
    // enough to pass the limit.
    if (__builtin_mul_overflow(n, p, &np) || np > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of data n*p is too large.");
    if (m < 1 || m > p)
        terminal(kHalf, NUMLIB_STAT_INEQUALITY_VIOLATION,
                 "The number of keys is %lld; it must lie in 1 to the number of variables, %lld.",
                 static_cast<long long>(m), static_cast<long long>(p));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data matrix is a null pointer.");
    // Ascending is the default, since desc alone sets the direction; asc serves only to detect the
    // conflict with desc.
    bool asc = false, desc = false;
    const int64_t *keys = nullptr;
    const T *freqs = nullptr;
    int64_t *perm = nullptr, *n_cells = nullptr, *cell_n = nullptr, *distinct_n = nullptr, *list_n = nullptr;
    T *distinct_v = nullptr, *table = nullptr, *cells = nullptr, *cell_f = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_ASCENDING: asc = true; break;
        case NUMLIB_STAT_DESCENDING: desc = true; break;
        case NUMLIB_STAT_INDICES_KEYS: keys = static_cast<const int64_t *>(address(o, 0, "key columns")); break;
        case NUMLIB_STAT_FREQUENCIES: freqs = static_cast<const T *>(address(o, 0, "frequencies")); break;
        case NUMLIB_STAT_PERMUTATION: perm = static_cast<int64_t *>(address(o, 0, "permutation")); break;
        case NUMLIB_STAT_N_CELL_COUNTS:
            n_cells = static_cast<int64_t *>(address(o, 0, "number of cells"));
            cell_n = static_cast<int64_t *>(address(o, 1, "cell counts"));
            break;
        case NUMLIB_STAT_TABLE_COUNTS:
            distinct_n = static_cast<int64_t *>(address(o, 0, "numbers of distinct values"));
            distinct_v = static_cast<T *>(address(o, 1, "distinct values"));
            table = static_cast<T *>(address(o, 2, "table of counts"));
            break;
        case NUMLIB_STAT_LIST_CELLS:
            list_n = static_cast<int64_t *>(address(o, 0, "number of cells"));
            cells = static_cast<T *>(address(o, 1, "list of cells"));
            cell_f = static_cast<T *>(address(o, 2, "cell frequencies"));
            break;
        }
    }
    if (asc && desc)
        terminal(kHalf, NUMLIB_STAT_MUT_EXCLUSIVE, "%s and %s are mutually exclusive.", "IMSLS_ASCENDING",
                 "IMSLS_DESCENDING");
    // Must follow the check of m, which bounds this loop.
    if (keys)
        for (int64_t j = 0; j < m; ++j)
            if (keys[j] < 0 || keys[j] >= p)
                terminal(kHalf, NUMLIB_STAT_INDKEY_RANGE, "Key %lld is column %lld; columns lie in 0 to %lld.",
                         static_cast<long long>(j), static_cast<long long>(keys[j]), static_cast<long long>(p - 1));
    // A zero frequency is accepted: such a row still counts in cell_n and still forms a cell, but
    // adds nothing to the table or to cell_f.
    if (freqs)
        for (int64_t i = 0; i < n; ++i)
            if (freqs[i] < 0)
                terminal(kHalf, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Frequency %lld is %g; frequencies must not be negative.",
                         static_cast<long long>(i), static_cast<double>(freqs[i]));
    // The view points into the caller's x, so every read through k has to finish before the rows
    // are moved at the end.
    const Keyed<T> k = keyed(n, p, static_cast<const T *>(x), m, keys, desc);
    const std::vector<int64_t> order = k.order();
    const std::size_t M = static_cast<std::size_t>(m);
    // With no frequencies each row weighs 1, which turns the table and the cell frequencies into
    // plain row counts.
    auto freq = [&](int64_t row) { return freqs ? static_cast<double>(freqs[row]) : 1.0; };
    // The table's size is checked before anything is written.
    std::vector<std::vector<double>> d(table ? M : 0);
    // Without a table d and sizes are empty, so the distinct values are not computed and the
    // length stays 0.
    std::vector<int64_t> sizes(d.size());
    for (std::size_t j = 0; j < d.size(); ++j) {
        d[j] = k.distinct(j);
        sizes[j] = static_cast<int64_t>(d[j].size());
    }
    const int64_t length = table ? saturating_product(sizes) : 0;
    if (length > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The table of counts would hold %lld entries.",
                 static_cast<long long>(length));
    // The outputs first, from the rows as given; then the rows reordered.
    if (table) {
        // Sums are kept in double and converted to T once at the end. Adding 1 repeatedly in float
        // would stop having an effect at 2^24.
        std::vector<double> t(static_cast<std::size_t>(length), 0.0);
        for (int64_t row = 0; row < n; ++row) {
            std::size_t at = 0;
            for (std::size_t j = 0; j < M; ++j) {
                const double v = k.at(row, j);
                // The search uses the order that distinct sorted by, and each value of the column
                // is in the list, so the result is an exact match, for NaN as well.
                const auto it = std::lower_bound(d[j].begin(), d[j].end(), v, [&](double a, double b) {
                    return key_compare(a, b, k.descending) < 0;
                });
                // A mixed-radix index in which the last key varies fastest. With sizes 2 and 3 and
                // positions 1 and 2, at becomes 1 and then 1 * 3 + 2 = 5, the last of the 6
                // entries.
                at = at * d[j].size() + static_cast<std::size_t>(it - d[j].begin());
            }
            t[at] += freq(row);
        }
        // The distinct values of the keys are packed end to end without padding, so a reader needs
        // distinct_n to find where each key starts.
        std::size_t w = 0;
        for (std::size_t j = 0; j < M; ++j) {
            distinct_n[j] = sizes[j];
            for (double v : d[j]) distinct_v[w++] = static_cast<T>(v);
        }
        // Combinations that do not occur in the data are written too, as zeros.
        for (std::size_t c = 0; c < t.size(); ++c) table[c] = static_cast<T>(t[c]);
    }
    // One walk over the sorted rows serves both options, since equal key combinations are adjacent
    // there.
    if (n_cells || list_n) {
        std::vector<int64_t> counts;
        std::vector<double> fsum;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const int64_t row = order[i];
            if (i == 0 || k.compare(order[i - 1], row) != 0) {
                // counts.size() is the index of the cell about to start, so the keys must be
                // stored before push_back increases it.
                if (cells)
                    for (std::size_t j = 0; j < M; ++j) cells[counts.size() * M + j] = static_cast<T>(k.at(row, j));
                counts.push_back(0);
                fsum.push_back(0);
            }
            ++counts.back();
            fsum.back() += freq(row);
        }
        // cell_n receives numbers of rows, regardless of frequencies, whereas cell_f below
        // receives the sums of the frequencies.
        if (n_cells) {
            *n_cells = static_cast<int64_t>(counts.size());
            std::copy(counts.begin(), counts.end(), cell_n);
        }
        if (list_n) {
            *list_n = static_cast<int64_t>(counts.size());
            for (std::size_t c = 0; c < fsum.size(); ++c) cell_f[c] = static_cast<T>(fsum[c]);
        }
    }
    // perm[i] is the original row that ends up at row i, not the destination of row i.
    if (perm) std::copy(order.begin(), order.end(), perm);
    // The rows are gathered from a copy because writing in place would overwrite rows that are
    // still to be read.
    std::vector<T> copy(x, x + np);
    const std::size_t P = static_cast<std::size_t>(p);
    // Whole rows of p values move, including the columns that are not keys.
    for (std::size_t i = 0; i < order.size(); ++i)
        std::memcpy(x + i * P, copy.data() + static_cast<std::size_t>(order[i]) * P, P * sizeof(T));
    return x;
}

// ---- ranks and scores ----

const OptionRule kRankOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_STAT_FUZZ, "a"},          {NUMLIB_STAT_AVERAGE_TIE, ""},
    {NUMLIB_STAT_HIGHEST, ""},          {NUMLIB_STAT_LOWEST, ""},         {NUMLIB_STAT_RANDOM_SPLIT, ""},
    {NUMLIB_STAT_RANKS, ""},            {NUMLIB_STAT_BLOM_SCORES, ""},    {NUMLIB_STAT_NORMAL_SCORES, ""},
    {NUMLIB_STAT_SAVAGE_SCORES, ""},    {NUMLIB_STAT_TUKEY_SCORES, ""},   {NUMLIB_STAT_VAN_DER_WAERDEN, ""},
};

// u must lie strictly between 0 and 1, as the quantile is infinite at the ends. The fractions
// formed from positions below stay inside that interval.
double normal_quantile(double u) { return boost::math::quantile(boost::math::normal(), u); }

// ln Phi(x), accurate in both tails.
double log_phi(double x) { return std::log(0.5 * std::erfc(-x / std::sqrt(2.0))); }

// Expected values of the order statistics of n standard normal values:
// E(r) = r C(n, r) ∫ x φ(x) Φ(x)^(r-1) (1 - Φ(x))^(n-r) dx by the trapezoid
// rule on a fine grid (exponentially convergent for these smooth bells) up
// to n = 2000, David and Johnson's expansion to order 1/n² above.
std::vector<double> expected_normal_order(int64_t n) {
    std::vector<double> e(static_cast<std::size_t>(n));
    const double N = static_cast<double>(n);
    if (n <= 2000) {
        // The grid has 4001 points from -10 to 10. The end points get full instead of half weight,
        // which does not matter because φ(10) is below 1e-22.
        const double h = 0.005, L = 10;
        const int g = static_cast<int>(2 * L / h) + 1;
        std::vector<double> xs(g), wphi(g), lp(g), lq(g);
        // The weights and logarithms do not depend on r, so they are tabulated once. lq uses 1 -
        // Φ(x) = Φ(-x), which avoids the cancellation of a subtraction in the upper tail.
        for (int k = 0; k < g; ++k) {
            const double x = -L + k * h;
            xs[k] = x;
            wphi[k] = x * std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI) * h;
            lp[k] = log_phi(x);
            lq[k] = log_phi(-x);
        }
        for (int64_t r = 1; r <= (n + 1) / 2; ++r) {
            const double R = static_cast<double>(r);
            // The logarithm of r C(n, r) = n! / ((r-1)! (n-r)!); for n = 3 and r = 2 it is ln 6.
            const double lc = std::lgamma(N + 1) - std::lgamma(R) - std::lgamma(N - R + 1);
            double s = 0;
            // The factors are combined as logarithms before exp, because for large n the
            // factorials overflow and the powers of Φ underflow although their product is
            // moderate.
            for (int k = 0; k < g; ++k) s += wphi[k] * std::exp(lc + (R - 1) * lp[k] + (N - R) * lq[k]);
            e[static_cast<std::size_t>(r - 1)] = s;
            // The normal density is symmetric, so E(n + 1 - r) = -E(r) and half of the integrals
            // suffice. For n = 4, r = 1 fills slots 0 and 3, and r = 2 fills slots 1 and 2.
            e[static_cast<std::size_t>(n - r)] = -s;
        }
        // For odd n the last r writes both s and -s to the middle slot; the exact value there is
        // 0.
        if (n % 2 == 1) e[static_cast<std::size_t>(n / 2)] = 0;
        return e;
    }
    for (int64_t r = 1; r <= n; ++r) {
        // The expansion is taken around the quantile at r / (n + 1), with f the density at that
        // point.
        const double p = static_cast<double>(r) / (N + 1), q = 1 - p;
        const double Q = normal_quantile(p), f = std::exp(-0.5 * Q * Q) / std::sqrt(2 * M_PI);
        // The second, third and fourth derivatives of the quantile function at p, written in terms
        // of Q and f.
        const double d2 = Q / (f * f), d3 = (1 + 2 * Q * Q) / (f * f * f), d4 = Q * (7 + 6 * Q * Q) / (f * f * f * f);
        e[static_cast<std::size_t>(r - 1)] =
            Q + p * q / (2 * (N + 2)) * d2 + p * q / ((N + 2) * (N + 2)) * ((q - p) / 3 * d3 + p * q / 8 * d4);
    }
    return e;
}

// Scores are first assigned to sorted positions, then adjusted within groups of ties, and finally
// carried back to the original positions through the index stored with each value. The result
// holds n values, in the user's array if one is given and otherwise in memory from hand_out.
template <class T>
T *ranks(const char *entry, int64_t n, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 2, std::nullopt, ap, kRankOptions);
    T *user = nullptr;
    double fuzz = 0;
    // One bit per rule, so giving the same option twice still leaves one bit set and only
    // different rules trigger the conflict below.
    unsigned ties = 0, scores = 0;
    int64_t tie = NUMLIB_STAT_AVERAGE_TIE, score = NUMLIB_STAT_RANKS;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(address(o, 0, "result")); break;
        // The fuzz is passed by address and read as T, so the float entry needs the address of a
        // float.
        case NUMLIB_STAT_FUZZ: fuzz = static_cast<double>(*static_cast<const T *>(address(o, 0, "fuzz"))); break;
        case NUMLIB_STAT_AVERAGE_TIE: ties |= 1; tie = o.code; break;
        case NUMLIB_STAT_HIGHEST: ties |= 2; tie = o.code; break;
        case NUMLIB_STAT_LOWEST: ties |= 4; tie = o.code; break;
        case NUMLIB_STAT_RANDOM_SPLIT: ties |= 8; tie = o.code; break;
        case NUMLIB_STAT_RANKS: scores |= 1; score = o.code; break;
        case NUMLIB_STAT_BLOM_SCORES: scores |= 2; score = o.code; break;
        case NUMLIB_STAT_NORMAL_SCORES: scores |= 4; score = o.code; break;
        case NUMLIB_STAT_SAVAGE_SCORES: scores |= 8; score = o.code; break;
        case NUMLIB_STAT_TUKEY_SCORES: scores |= 16; score = o.code; break;
        case NUMLIB_STAT_VAN_DER_WAERDEN: scores |= 32; score = o.code; break;
        }
    }
    if (__builtin_popcount(ties) > 1)
        terminal(kHalf, NUMLIB_STAT_MUT_EXC_TIE_OPTION, "Give at most one rule for ties.");
    if (__builtin_popcount(scores) > 1)
        terminal(kHalf, NUMLIB_STAT_MUT_EXC_SCORE_OPTION, "Give at most one kind of score.");
    if (n < 2)
        terminal(kHalf, NUMLIB_STAT_NOBS_MUST_BE_GE_TWO, "The number of observations is %lld; it must be at least 2.",
                 static_cast<long long>(n));
    // The positions are stored as int32_t beside the values, which sets this limit.
    if (n > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of observations %lld is too large.",
                 static_cast<long long>(n));
    // Written as a negation so that a NaN fuzz is rejected along with negative ones.
    if (!(fuzz >= 0))
        terminal(kHalf, NUMLIB_STAT_NEED_LARGER_FUZZ_VALUE, "The fuzz is %g; it must not be negative.", fuzz);
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The observations are a null pointer.");
    // NaN observations get NaN; the others are ranked among themselves.
    std::vector<std::pair<double, int32_t>> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(x[i]);
        // Leaving NaN out also keeps the pair comparison in the sort below consistent.
        if (!std::isnan(d)) v.emplace_back(d, static_cast<int32_t>(i));
    }
    // By value, then by position: a stable order.
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size();
    const double M = static_cast<double>(m);
    std::vector<double> s(m);  // the score of sorted position i + 1
    // The scores depend on m, the number of observations that are not NaN, rather than on n. The
    // three quantile formulas are symmetric: with m = 3, position 2 gives 1.625 / 3.25, (5/3) /
    // (10/3) and 2 / 4, each 0.5 and thus score 0.
    switch (score) {
    case NUMLIB_STAT_RANKS:
        for (std::size_t i = 0; i < m; ++i) s[i] = static_cast<double>(i + 1);
        break;
    case NUMLIB_STAT_BLOM_SCORES:
        for (std::size_t i = 0; i < m; ++i) s[i] = normal_quantile((static_cast<double>(i + 1) - 0.375) / (M + 0.25));
        break;
    case NUMLIB_STAT_TUKEY_SCORES:
        for (std::size_t i = 0; i < m; ++i)
            s[i] = normal_quantile((static_cast<double>(i + 1) - 1.0 / 3) / (M + 1.0 / 3));
        break;
    case NUMLIB_STAT_VAN_DER_WAERDEN:
        for (std::size_t i = 0; i < m; ++i) s[i] = normal_quantile(static_cast<double>(i + 1) / (M + 1));
        break;
    // Partial sums of 1/m + 1/(m-1) + ...; for m = 3 the scores are 1/3, 5/6 and 11/6.
    case NUMLIB_STAT_SAVAGE_SCORES: {
        double sum = 0, c = 0;  // Kahan
        for (std::size_t i = 0; i < m; ++i) {
            const double y = 1 / (M - static_cast<double>(i)) - c, t = sum + y;
            // Recovers the rounding error of the addition, to be subtracted from the next term. In
            // exact arithmetic it would be zero, so it must not be simplified away, and it has to
            // come before sum is updated.
            c = (t - sum) - y;
            sum = t;
            s[i] = sum;
        }
        break;
    }
    case NUMLIB_STAT_NORMAL_SCORES:
        if (m > 0) s = expected_normal_order(static_cast<int64_t>(m));
        break;
    }
    T *out = user ? user : static_cast<T *>(hand_out(static_cast<std::size_t>(n) * sizeof(T)));
    std::vector<double> r(static_cast<std::size_t>(n), kNaN);
    for (std::size_t a = 0; a < m;) {
        // Each value is compared with its neighbour, not with the first of the group, so ties
        // chain: with fuzz 1 the values 1, 2, 3 form one group although the ends differ by 2.
        std::size_t b = a + 1;  // the tie group is [a, b)
        while (b < m && v[b].first - v[b - 1].first <= fuzz) ++b;
        if (b - a == 1) {
            r[static_cast<std::size_t>(v[a].second)] = s[a];
        } else if (tie == NUMLIB_STAT_RANDOM_SPLIT) {
            // Fisher-Yates on the shared generator.
            for (std::size_t j = b - a - 1; j > 0; --j)
                std::swap(s[a + j], s[a + static_cast<std::size_t>(rnd::below(static_cast<int64_t>(j + 1)))]);
            // Shuffling the scores within the group gives each tied observation a different one
            // and leaves the group's total unchanged. The outcome depends on the state of the
            // shared generator.
            for (std::size_t i = a; i < b; ++i) r[static_cast<std::size_t>(v[i].second)] = s[i];
        } else {
            double g;
            if (tie == NUMLIB_STAT_HIGHEST) {
                // Scores increase with the sorted position, so the last one in the group is the
                // highest and the first one the lowest.
                g = s[b - 1];
            } else if (tie == NUMLIB_STAT_LOWEST) {
                g = s[a];
            } else if (score == NUMLIB_STAT_RANKS) {
                // The mean of the consecutive ranks a + 1 to b. A tie at ranks 2 and 3 has a = 1
                // and b = 3, which gives 2.5.
                g = 0.5 * (static_cast<double>(a + 1) + static_cast<double>(b));
            } else {
                // For other scores the scores themselves are averaged, which in general differs
                // from the score of the average rank.
                double sum = 0;
                for (std::size_t i = a; i < b; ++i) sum += s[i];
                g = sum / static_cast<double>(b - a);
            }
            for (std::size_t i = a; i < b; ++i) r[static_cast<std::size_t>(v[i].second)] = g;
        }
        a = b;
    }
    // The output is written last, after the observations have been read completely.
    for (std::size_t i = 0; i < r.size(); ++i) out[i] = static_cast<T>(r[i]);
    return out;
}

}  // namespace

}  // namespace numlib

// Reports the output sizes for sort_data so that a caller can allocate before sorting. Bad
// arguments give -1 rather than a terminal error, and x is not modified. The table length may be
// the clamped maximum, and sort_data refuses any above INT32_MAX.
extern "C" int numlib_sort_data_shape(int64_t n, int64_t p, const void *x, int is_double, int64_t m,
                                      const int64_t *keys, int64_t *cells, int64_t *distinct, int64_t *distinct_total,
                                      int64_t *table_length) {
    if (!x || !numlib::keys_in_range(n, p, m, keys)) return -1;
    int64_t np = 0;
    if (__builtin_mul_overflow(n, p, &np) || np > INT32_MAX) return -1;
    // is_double must match the real element type, since x arrives untyped. Ascending order is used
    // throughout because the counts are the same in either direction.
    if (is_double)
        numlib::sort_shape(numlib::keyed(n, p, static_cast<const double *>(x), m, keys, false), cells, distinct,
                           distinct_total, table_length);
    else
        numlib::sort_shape(numlib::keyed(n, p, static_cast<const float *>(x), m, keys, false), cells, distinct,
                           distinct_total, table_length);
    return 0;
}

// The float and double entries differ only in the element type and in the name passed on to the
// option reader. The argument after the parameter list names the last fixed parameter before the
// variable ones, m for sorting and x for ranks, and must change if that parameter does.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_sort_data, (int64_t n, int64_t p, float *x, int64_t m, ...), m,
                      numlib::sort_data<float>("imsls_f_sort_data", n, p, x, m, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_sort_data, (int64_t n, int64_t p, double *x, int64_t m, ...), m,
                      numlib::sort_data<double>("imsls_d_sort_data", n, p, x, m, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_ranks, (int64_t n, float *x, ...), x,
                      numlib::ranks<float>("imsls_f_ranks", n, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_ranks, (int64_t n, double *x, ...), x,
                      numlib::ranks<double>("imsls_d_ranks", n, x, ap))
