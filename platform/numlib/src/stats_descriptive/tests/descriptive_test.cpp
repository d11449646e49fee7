// Frequency tables against R's table(cut(...)) (golden/freq_tables.R),
// sorting against Python's stable sorted and ranks against scipy's rankdata
// (golden/sort_ranks.py), in both precisions, identities of the scores, and
// the conditions the entries report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/statistics.h>

#include "recorder.h"

namespace {

// An empty y makes the case one-way, with kx counts; otherwise it is two-way with kx * ky. The
// layout of opt depends on how: lower and upper bound for 1, kx - 1 values for 2, kx values for 3.
// A two-way case appends the same for y, so kx = 3 and ky = 2 with cutpoints need 2 + 1 values.
struct TableCase {
    const char *name;
    int how;  // 0 data, 1 bounds, 2 cutpoints, 3 marks
    std::vector<double> x, y;
    int64_t kx, ky;
    std::vector<double> opt, counts;
};

const std::vector<TableCase> kTables = {
#include "golden/freq_tables_golden.inc"
};

// Kept as an int64_t constant so that it has the same type as the other option codes and the
// closing zero in the argument lists. Being at namespace scope, it can also be used in lambdas
// that capture nothing.
constexpr int64_t kUser = NUMLIB_OPT_STAT_RETURN_USER;

// Runs one case in precision T, with the data and options converted to T first. The choice between
// one-way and two-way comes from y, the choice of option from c.how, and the table is returned for
// the caller to compare.
template <class T>
std::vector<T> run_table(const TableCase &c) {
    std::vector<T> x(c.x.begin(), c.x.end()), y(c.y.begin(), c.y.end()), o(c.opt.begin(), c.opt.end());
    const int64_t n = static_cast<int64_t>(x.size());
    constexpr bool dbl = sizeof(T) == sizeof(double);
    if (c.y.empty()) {
        // A count is never negative, so a cell that the call leaves unwritten stays at -1 and
        // fails the comparison.
        std::vector<T> out(static_cast<size_t>(c.kx), T(-1));
        // Stays null when c.how matches no case below, which makes the pointer check after the
        // switch fail.
        T *r = nullptr;
        // Puts the optional arguments between the fixed ones and the zero that ends the list. The
        // branch for the other precision is discarded at compile time; otherwise T pointers would
        // be handed to a function of the wrong type and not compile.
        auto one = [&](auto... opts) {
            if constexpr (dbl)
                return imsls_d_table_oneway(n, x.data(), c.kx, kUser, out.data(), opts..., int64_t{0});
            else
                return imsls_f_table_oneway(n, x.data(), c.kx, kUser, out.data(), opts..., int64_t{0});
        };
        switch (c.how) {
        case 0: r = one(); break;
        // These bounds go by value and as double in both precisions, hence c.opt and not the
        // converted copy o. The two-way call below takes addresses instead, and those must point
        // at values of type T.
        case 1: r = one(int64_t{NUMLIB_STAT_DATA_BOUNDS}, c.opt[0], c.opt[1]); break;
        case 2: r = one(int64_t{NUMLIB_STAT_CUTPOINTS}, o.data()); break;
        case 3: r = one(int64_t{NUMLIB_STAT_CLASS_MARKS}, o.data()); break;
        }
        // With a user array the entry returns that same array, not one of its own.
        EXPECT_EQ(r, out.data());
        return out;
    }
    std::vector<T> out(static_cast<size_t>(c.kx * c.ky), T(-1));
    auto two = [&](auto... opts) {
        if constexpr (dbl)
            return imsls_d_table_twoway(n, x.data(), y.data(), c.kx, c.ky, kUser, out.data(), opts..., int64_t{0});
        else
            return imsls_f_table_twoway(n, x.data(), y.data(), c.kx, c.ky, kUser, out.data(), opts..., int64_t{0});
    };
    // Options for y follow those for x: bounds (2 + 2), cutpoints (kx - 1), marks (kx).
    T *r = nullptr;
    switch (c.how) {
    case 0: r = two(); break;
    // The order is x lower, x upper, y lower, y upper.
    case 1: r = two(int64_t{NUMLIB_STAT_DATA_BOUNDS_2}, &o[0], &o[1], &o[2], &o[3]); break;
    case 2: r = two(int64_t{NUMLIB_STAT_CUTPOINTS}, o.data(), o.data() + c.kx - 1); break;
    case 3: r = two(int64_t{NUMLIB_STAT_CLASS_MARKS}, o.data(), o.data() + c.kx); break;
    }
    EXPECT_EQ(r, out.data());
    return out;
}

// Counts are whole numbers, so both precisions are compared exactly and without a tolerance.
TEST(FrequencyTables, MatchTableOfCutInBothPrecisions) {
    for (const TableCase &c : kTables) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        const std::vector<double> d = run_table<double>(c);
        const std::vector<float> f = run_table<float>(c);
        EXPECT_TRUE(g_deliveries.empty());
        // Fatal, because the loop indexes c.counts by the size of d. f needs no check of its own:
        // run_table sizes it from the same kx and ky.
        ASSERT_EQ(d.size(), c.counts.size());
        for (size_t j = 0; j < d.size(); ++j) {
            EXPECT_EQ(d[j], c.counts[j]) << j;
            EXPECT_EQ(f[j], static_cast<float>(c.counts[j])) << j;
        }
    }
}

// Without the user-array option the entry allocates the table and the caller has to release it. Of
// the values 1 to 4 in two intervals, 1 and 2 fall in the first and 3 and 4 in the second.
TEST(FrequencyTables, HandsOutATableWithoutAUserArray) {
    double x[] = {1, 2, 3, 4};
    RecordBoth();
    double *t = imsls_d_table_oneway(4, x, 2, int64_t{0});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0], 2);
    EXPECT_EQ(t[1], 2);
    imsl_free_allocated_memory(t);
}

// Each case breaks one rule of the table entries and must return null, deliver the expected code
// as a terminal condition and leave the output array alone. The inputs are shared: y holds a NaN,
// cuts do not increase, marks fall at the end, and lo lies above hi.
TEST(FrequencyTables, ConditionsCarryTheirNamesAndWriteNothing) {
    double x[] = {1, 2, 3, 4}, y[] = {1, 2, NAN, 4}, cuts[] = {2, 2}, marks[] = {1, 3, 2}, lo = 1, hi = 0, one = 1;
    double out[16];
    struct Bad {
        const char *what;
        int64_t code;
        // A plain function pointer accepts only lambdas without captures, so the shared inputs
        // come in as parameters: x, y, cuts, marks, lo, hi, one, out. Each lambda names just those
        // it uses.
        double *(*call)(double *, double *, double *, double *, double *, double *, double *, double *);
    };
    const Bad cases[] = {
        {"no intervals", NUMLIB_STAT_N_INTERVALS_LT_1,
         [](double *x, double *, double *, double *, double *, double *, double *, double *o) {
             return imsls_d_table_oneway(4, x, 0, kUser, o, int64_t{0});
         }},
        {"no observations", NUMLIB_STAT_NOBS_LESS_THAN_ONE,
         [](double *x, double *, double *, double *, double *, double *, double *, double *o) {
             return imsls_d_table_oneway(0, x, 2, kUser, o, int64_t{0});
         }},
        {"two choices", NUMLIB_STAT_MUT_EXC_TALLY_OPT,
         [](double *x, double *, double *c, double *m, double *, double *, double *, double *o) {
             // Both lists are also faulty in themselves, the cutpoints equal and the marks
             // decreasing. The expected code therefore requires the conflict between the options
             // to be reported rather than either list.
             return imsls_d_table_oneway(4, x, 3, kUser, o, int64_t{NUMLIB_STAT_CUTPOINTS}, c,
                                         int64_t{NUMLIB_STAT_CLASS_MARKS}, m, int64_t{0});
         }},
        {"equal cutpoints", NUMLIB_STAT_DIV_NOT_MONOTONIC,
         [](double *x, double *, double *c, double *, double *, double *, double *, double *o) {
             // Three intervals take two cutpoints, here 2 and 2: equal neighbours are refused, not
             // only decreasing ones.
             return imsls_d_table_oneway(4, x, 3, kUser, o, int64_t{NUMLIB_STAT_CUTPOINTS}, c, int64_t{0});
         }},
        {"decreasing marks", NUMLIB_STAT_DIV_NOT_MONOTONIC,
         [](double *x, double *, double *, double *m, double *, double *, double *, double *o) {
             return imsls_d_table_oneway(4, x, 3, kUser, o, int64_t{NUMLIB_STAT_CLASS_MARKS}, m, int64_t{0});
         }},
        {"bounds reversed", NUMLIB_STAT_XHI_LT_XLO,
         [](double *x, double *, double *, double *, double *, double *, double *, double *o) {
             // The bounds are equal, not reversed. An interval of zero width gets the same code as
             // an upper bound below the lower one.
             return imsls_d_table_oneway(4, x, 3, kUser, o, int64_t{NUMLIB_STAT_DATA_BOUNDS}, 1.0, 1.0, int64_t{0});
         }},
        {"NaN in y", NUMLIB_STAT_NAN_NOT_ALLOWED_Y,
         [](double *x, double *y, double *, double *, double *, double *, double *, double *o) {
             return imsls_d_table_twoway(4, x, y, 2, 2, kUser, o, int64_t{0});
         }},
        {"NaN in x", NUMLIB_STAT_NAN_NOT_ALLOWED_X,
         [](double *x, double *y, double *, double *, double *, double *, double *, double *o) {
             // The arrays are swapped, so the one with the NaN stands in the place of x and the
             // code must name x.
             return imsls_d_table_twoway(4, y, x, 2, 2, kUser, o, int64_t{0});
         }},
        {"two-way y bounds reversed", NUMLIB_STAT_XHI_LT_XLO_Y,
         [](double *x, double *, double *, double *, double *lo, double *hi, double *one, double *o) {
             // The bounds for x are 0 and 1 and valid; those for y are 1 and 0, so only y is at
             // fault.
             return imsls_d_table_twoway(4, x, x, 2, 2, kUser, o, int64_t{NUMLIB_STAT_DATA_BOUNDS_2}, hi, one, lo,
                                         hi, int64_t{0});
         }},
        {"two-way bounds and cutpoints", NUMLIB_STAT_MUT_EXC_TALLY_OPT,
         [](double *x, double *, double *c, double *, double *lo, double *, double *one, double *o) {
             // Both pairs of bounds are 1 and 1, which would be refused on their own, yet the
             // clash of the two options is what must be reported.
             return imsls_d_table_twoway(4, x, x, 2, 2, kUser, o, int64_t{NUMLIB_STAT_DATA_BOUNDS_2}, lo, one, lo,
                                         one, int64_t{NUMLIB_STAT_CUTPOINTS}, c, c, int64_t{0});
         }},
        {"two-way x cutpoints equal", NUMLIB_STAT_NOT_MONOTONIC_X,
         [](double *x, double *, double *c, double *, double *, double *, double *, double *o) {
             // The same array serves both directions. With kx = 3 its two equal values are read
             // for x, while ky = 2 needs a single cutpoint, which cannot be out of order.
             return imsls_d_table_twoway(4, x, x, 3, 2, kUser, o, int64_t{NUMLIB_STAT_CUTPOINTS}, c, c, int64_t{0});
         }},
        {"two-way y marks decreasing", NUMLIB_STAT_NOT_MONOTONIC_Y,
         [](double *x, double *, double *, double *m, double *, double *, double *, double *o) {
             // With kx = 2 only the marks 1 and 3 are read for x, and they increase. With ky = 3
             // the marks 1, 3, 2 are read for y and fall at the end.
             return imsls_d_table_twoway(4, x, x, 2, 3, kUser, o, int64_t{NUMLIB_STAT_CLASS_MARKS}, m, m, int64_t{0});
         }},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        // Refilled for each case, so that a write in one case is not blamed on the next.
        for (double &v : out) v = -7;
        RecordBoth();
        EXPECT_EQ(c.call(x, y, cuts, marks, &lo, &hi, &one, out), nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
        for (double v : out) EXPECT_EQ(v, -7);
    }
}

// An n x p matrix, stored by rows, to be sorted on m key columns, with the expected output of
// every option. Empty keys or freqs mean that the option is not passed. distinct holds the values
// of all keys one after another, distinct_n says how many belong to each, and table has one entry
// per combination: 2 and 3 distinct values give 5 entries in distinct and 6 in table.
struct SortCase {
    const char *name;
    int64_t n, p, m;
    std::vector<int64_t> keys;
    bool descending;
    std::vector<double> freqs, x, sorted;
    std::vector<int64_t> perm;
    std::vector<double> cells;
    std::vector<int64_t> cell_n;
    std::vector<double> cell_f;
    std::vector<int64_t> distinct_n;
    std::vector<double> distinct, table;
};

// The golden file is included twice, here and for kRanks, and the macro defined around the include
// selects which of its cases are taken.
const std::vector<SortCase> kSorts = {
#define SORT_CASES
#include "golden/sort_ranks_golden.inc"
#undef SORT_CASES
};

// tie and score are positions in kTieCode and kScoreCode, not option codes. want is in double and
// serves both precisions.
struct RankCase {
    const char *name;
    std::vector<double> x;
    double fuzz;
    int tie, score;
    std::vector<double> want;
};

const std::vector<RankCase> kRanks = {
#define RANK_CASES
#include "golden/sort_ranks_golden.inc"
#undef RANK_CASES
};

// Equal, NaN equal to NaN.
void expect_same(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
    // Stops this helper before it indexes past the shorter vector. The caller carries on with its
    // remaining comparisons, and what tells them apart in the output.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN compares unequal to itself, so EXPECT_EQ would fail on a matching pair.
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << what << " " << i;
        else
            EXPECT_EQ(got[i], want[i]) << what << " " << i;
    }
}

// Asks for the shape first and checks it against the golden sizes, then sorts with all outputs
// requested in one call and compares each of them. x is sorted in place, so each precision works
// on its own copy.
template <class T>
void check_sort(const SortCase &c) {
    std::vector<T> x(c.x.begin(), c.x.end()), f(c.freqs.begin(), c.freqs.end());
    // perm and cell_n have n entries because there cannot be more cells than rows. How many
    // entries of cell_n count is known only after the sort.
    std::vector<int64_t> keys = c.keys, perm(c.n), cell_n(c.n), distinct_n(c.m);
    // The two cell counts come from different options of the same call. Starting at -1 shows
    // whether each was written.
    int64_t cells_a = -1, cells_b = -1, shape_cells = 0, shape_total = 0, shape_length = 0;
    std::vector<int64_t> shape_distinct(c.m);
    ASSERT_EQ(numlib_sort_data_shape(c.n, c.p, x.data(), sizeof(T) == sizeof(double), c.m,
                                     keys.empty() ? nullptr : keys.data(), &shape_cells, shape_distinct.data(),
                                     &shape_total, &shape_length),
              0);
    EXPECT_EQ(shape_cells, static_cast<int64_t>(c.cell_n.size()));
    EXPECT_EQ(shape_distinct, c.distinct_n);
    EXPECT_EQ(shape_total, static_cast<int64_t>(c.distinct.size()));
    EXPECT_EQ(shape_length, static_cast<int64_t>(c.table.size()));
    // Sized from the golden results, which the shape call above has just been compared with.
    std::vector<T> cells(c.cells.size()), cell_f(c.cell_f.size()), distinct(c.distinct.size()), table(c.table.size());
    const int64_t order = c.descending ? NUMLIB_STAT_DESCENDING : NUMLIB_STAT_ASCENDING;
    // Options not wanted are replaced by the order given again.
    const int64_t kcode = keys.empty() ? order : NUMLIB_STAT_INDICES_KEYS;
    const int64_t fcode = f.empty() ? order : NUMLIB_STAT_FREQUENCIES;
    // Taking the arguments by value with their own types keeps codes as int64_t and pointers as
    // pointers to T on the way into the option list.
    auto go = [&](auto... tail) {
        if constexpr (sizeof(T) == sizeof(double))
            return imsls_d_sort_data(c.n, c.p, x.data(), c.m, tail..., int64_t{0});
        else
            return imsls_f_sort_data(c.n, c.p, x.data(), c.m, tail..., int64_t{0});
    };
    T *r;
    const int64_t pcode = NUMLIB_STAT_PERMUTATION, ncode = NUMLIB_STAT_N_CELL_COUNTS,
                  tcode = NUMLIB_STAT_TABLE_COUNTS, lcode = NUMLIB_STAT_LIST_CELLS;
    // An option code and the pointer that follows it must be present or absent together, hence a
    // separate argument list for each combination instead of null pointers.
    if (keys.empty() && f.empty())
        r = go(order, pcode, perm.data(), ncode, &cells_a, cell_n.data(), tcode, distinct_n.data(), distinct.data(),
               table.data(), lcode, &cells_b, cells.data(), cell_f.data());
    else if (keys.empty())
        r = go(order, fcode, f.data(), pcode, perm.data(), ncode, &cells_a, cell_n.data(), tcode, distinct_n.data(),
               distinct.data(), table.data(), lcode, &cells_b, cells.data(), cell_f.data());
    else
        r = go(order, kcode, keys.data(), pcode, perm.data(), ncode, &cells_a, cell_n.data(), tcode,
               distinct_n.data(), distinct.data(), table.data(), lcode, &cells_b, cells.data(), cell_f.data());
    EXPECT_EQ(r, x.data());
    auto wide = [](const std::vector<T> &v) { return std::vector<double>(v.begin(), v.end()); };
    // Rounds golden values to T and widens them again, so that exact comparison also works in
    // float: 0.1 stored as float and widened is not the double 0.1. For double it changes nothing.
    auto narrow = [](const std::vector<double> &v) {
        std::vector<double> o;
        for (double d : v) o.push_back(static_cast<double>(static_cast<T>(d)));
        return o;
    };
    expect_same(wide(x), narrow(c.sorted), "sorted data");
    EXPECT_EQ(perm, c.perm);
    EXPECT_EQ(cells_a, static_cast<int64_t>(c.cell_n.size()));
    EXPECT_EQ(cells_b, cells_a);
    // Drops the unused tail, as with 5 rows in 3 cells only 3 entries count. The lower limit of 0
    // keeps a count still at -1 from turning into a huge size.
    cell_n.resize(static_cast<size_t>(std::max<int64_t>(cells_a, 0)));
    EXPECT_EQ(cell_n, c.cell_n);
    expect_same(wide(cells), narrow(c.cells), "cells");
    // Frequencies and table entries are compared without narrowing, so the golden values must be
    // exact in float, as small whole numbers are.
    expect_same(wide(cell_f), c.cell_f, "cell frequencies");
    EXPECT_EQ(distinct_n, c.distinct_n);
    expect_same(wide(distinct), narrow(c.distinct), "distinct values");
    expect_same(wide(table), c.table, "table");
}

TEST(SortData, MatchesStableSortedInBothPrecisions) {
    for (const SortCase &c : kSorts) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        check_sort<double>(c);
        check_sort<float>(c);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

// x and perm are shared by all cases and never reset, which works because a refused call changes
// neither. A sort on the first column would bring the row starting with 1 to the top, so x[0] == 3
// shows that nothing moved.
TEST(SortData, ConditionsRefuseBeforeReordering) {
    double x[] = {3, 1, 2, 0, 1, 5};  // 3 x 2
    // Columns count from 0, so 2 is one past the last column of the 3 x 2 matrix.
    int64_t bad_key[] = {0, 2}, perm[3] = {-1, -1, -1};
    double freq[] = {1, -1, 1};
    struct Bad {
        const char *what;
        int64_t m, code;
        int64_t option;
        // Null for an option that takes no argument.
        void *address;
    };
    const Bad cases[] = {
        {"no keys", 0, NUMLIB_STAT_INEQUALITY_VIOLATION, NUMLIB_STAT_ASCENDING, nullptr},
        {"too many keys", 3, NUMLIB_STAT_INEQUALITY_VIOLATION, NUMLIB_STAT_ASCENDING, nullptr},
        {"key outside the matrix", 2, NUMLIB_STAT_INDKEY_RANGE, NUMLIB_STAT_INDICES_KEYS, bad_key},
        {"negative frequency", 1, NUMLIB_STAT_NEGATIVE_FREQUENCY, NUMLIB_STAT_FREQUENCIES, freq},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        // The address is passed only for options that expect one. After NUMLIB_STAT_ASCENDING a
        // pointer would stand where the next option code is read.
        EXPECT_EQ(c.address ? imsls_d_sort_data(3, 2, x, c.m, c.option, c.address, int64_t{NUMLIB_STAT_PERMUTATION},
                                                perm, int64_t{0})
                            : imsls_d_sort_data(3, 2, x, c.m, c.option, int64_t{NUMLIB_STAT_PERMUTATION}, perm,
                                                int64_t{0}),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(x[0], 3);
        EXPECT_EQ(perm[0], -1);
    }
    RecordBoth();
    EXPECT_EQ(imsls_d_sort_data(3, 2, x, 1, int64_t{NUMLIB_STAT_ASCENDING}, int64_t{NUMLIB_STAT_DESCENDING}, int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_MUT_EXCLUSIVE);
    int64_t cells = 0, total = 0, length = 0;
    // The shape function reports bad keys through its return value of -1: first a column outside
    // the matrix, then three keys for two columns.
    EXPECT_EQ(numlib_sort_data_shape(3, 2, x, 1, 2, bad_key, &cells, nullptr, &total, &length), -1);
    EXPECT_EQ(numlib_sort_data_shape(3, 2, x, 1, 3, nullptr, &cells, nullptr, &total, &length), -1);
}

TEST(SortData, TableLengthSaturatesAndIsRefused) {
    // 40 keys of 3 distinct values each: 3^40 overflows 64 bits.
    const int64_t n = 3, p = 40;
    std::vector<double> x(n * p);
    // Every column holds 0, 1, 2 and the rows are all different. That gives 3 cells, 40 * 3 = 120
    // distinct values in total and a table of 3^40 entries, about 1.2e19 against an INT64_MAX of
    // about 9.2e18. With 39 keys the length would still fit.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < p; ++j) x[i * p + j] = static_cast<double>(i);
    int64_t cells = 0, total = 0, length = 0;
    ASSERT_EQ(numlib_sort_data_shape(n, p, x.data(), 1, p, nullptr, &cells, nullptr, &total, &length), 0);
    EXPECT_EQ(cells, 3);
    EXPECT_EQ(total, 120);
    EXPECT_EQ(length, INT64_MAX);
    std::vector<int64_t> dn(p);
    // One element is enough for the table because the call must refuse before writing to it.
    std::vector<double> dv(120), table(1, -7);
    RecordBoth();
    EXPECT_EQ(imsls_d_sort_data(n, p, x.data(), p, int64_t{NUMLIB_STAT_TABLE_COUNTS}, dn.data(), dv.data(),
                                table.data(), int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_INTEGER_OUT_OF_RANGE);
    EXPECT_EQ(table[0], -7);
    EXPECT_EQ(dn[0], 0);
}

// Indexed by RankCase::tie, so the order must agree with the golden file. The random rule is left
// out, since it has no fixed result to compare with, and has a test of its own below.
constexpr int64_t kTieCode[] = {NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_HIGHEST, NUMLIB_STAT_LOWEST};
constexpr int64_t kScoreCode[] = {NUMLIB_STAT_RANKS,           NUMLIB_STAT_BLOM_SCORES,    NUMLIB_STAT_TUKEY_SCORES,
                                  NUMLIB_STAT_VAN_DER_WAERDEN, NUMLIB_STAT_SAVAGE_SCORES, NUMLIB_STAT_NORMAL_SCORES};

// x is taken by value, so callers can pass constant vectors or braced lists while the entry gets a
// pointer to a private copy. The pointer check is not fatal because gtest's fatal checks need a
// function returning void.
std::vector<double> ranks_d(std::vector<double> x, double fuzz, int64_t tie, int64_t score) {
    std::vector<double> out(x.size());
    EXPECT_EQ(imsls_d_ranks(static_cast<int64_t>(x.size()), x.data(), kUser, out.data(), int64_t{NUMLIB_STAT_FUZZ},
                            &fuzz, tie, score, int64_t{0}),
              out.data());
    return out;
}

// The tolerances are absolute near zero and relative for large values: in double, 1e-13 for a
// score of 0 and 1e-12 for a rank of 9.
TEST(Ranks, MatchRankdataAndScoresInBothPrecisions) {
    for (const RankCase &c : kRanks) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        const std::vector<double> got = ranks_d(c.x, c.fuzz, kTieCode[c.tie], kScoreCode[c.score]);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.want[i], 1e-13 * (1 + std::fabs(c.want[i]))) << i;
        std::vector<float> xf(c.x.begin(), c.x.end()), out(c.x.size());
        // The fuzz is passed by address, so it has to be a variable of the precision of the call.
        float fuzz = static_cast<float>(c.fuzz);
        ASSERT_EQ(imsls_f_ranks(static_cast<int64_t>(xf.size()), xf.data(), kUser, out.data(),
                                int64_t{NUMLIB_STAT_FUZZ}, &fuzz, kTieCode[c.tie], kScoreCode[c.score], int64_t{0}),
                  out.data());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.want[i], 1e-5 * (1 + std::fabs(c.want[i]))) << i;
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Ranks, Identities) {
    const double rpi = 1 / std::sqrt(M_PI);
    // Expected normal order statistics: n = 2 and n = 3 in closed form.
    std::vector<double> e2 = ranks_d({5, 1}, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_NORMAL_SCORES);
    // Scores come back in the order of the data, not sorted: 5 is the larger value and gets the
    // positive score.
    EXPECT_NEAR(e2[0], rpi, 1e-14);
    EXPECT_NEAR(e2[1], -rpi, 1e-14);
    std::vector<double> e3 = ranks_d({2, 3, 1}, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_NORMAL_SCORES);
    EXPECT_NEAR(e3[0], 0, 1e-15);
    EXPECT_NEAR(e3[1], 1.5 * rpi, 1e-14);
    EXPECT_NEAR(e3[2], -1.5 * rpi, 1e-14);
    // Both sides of n = 2000 (quadrature, then the expansion): symmetric, and the
    // largest close to its neighbour's.
    for (int64_t n : {2000, 2001}) {
        std::vector<double> x(static_cast<size_t>(n));
        // Distinct increasing values, so the first element has the lowest score and the last the
        // highest.
        std::iota(x.begin(), x.end(), 0.0);
        const std::vector<double> e = ranks_d(x, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_NORMAL_SCORES);
        EXPECT_NEAR(e[0] + e[static_cast<size_t>(n - 1)], 0, 1e-12);
        EXPECT_NEAR(e[static_cast<size_t>(n - 1)], 3.4, 0.1) << n;
        EXPECT_NEAR(std::accumulate(e.begin(), e.end(), 0.0), 0, 1e-9);
    }
    // Rank sums with averaged ties; Savage scores as harmonic sums.
    const std::vector<double> tied = {3, 1, 3, 2, 2, 2, 7, 3};
    const std::vector<double> r = ranks_d(tied, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_RANKS);
    // Averaging keeps the sum at n (n + 1) / 2. Here 1 gets rank 1, the three 2s get 3, the three
    // 3s get 6 and 7 gets 8: 1 + 9 + 18 + 8 = 36.
    EXPECT_EQ(std::accumulate(r.begin(), r.end(), 0.0), 8 * 9 / 2);
    const std::vector<double> sav = ranks_d({4, 1, 3, 2}, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_SAVAGE_SCORES);
    // Rank r sums the first r terms of 1/4, 1/3, 1/2, 1. The value 4 has rank 4 and takes them
    // all; the value 1 takes only 1/4.
    EXPECT_NEAR(sav[0], 1 + 0.5 + 1.0 / 3 + 0.25, 1e-15);
    EXPECT_NEAR(sav[1], 0.25, 1e-15);
    // The defaults: plain ranks with averaged ties; a fuzz chains neighbours.
    std::vector<double> x = {3, 1, 3}, out(3);
    double fuzz = 0;
    ASSERT_NE(imsls_d_ranks(3, x.data(), kUser, out.data(), int64_t{NUMLIB_STAT_FUZZ}, &fuzz, int64_t{0}), nullptr);
    EXPECT_EQ(out, (std::vector<double>{2.5, 1, 2.5}));
    EXPECT_EQ(ranks_d({1.0, 1.4, 3}, 0.5, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_RANKS),
              (std::vector<double>{1.5, 1.5, 3}));
    // A gap equal to the fuzz still ties, and 0.25 is exact in binary, so the limit is met
    // exactly. 1.0 and 1.5 are further apart than the fuzz but are joined through 1.25, and all
    // three get the mean of 1, 2 and 3.
    EXPECT_EQ(ranks_d({1.0, 1.25, 1.5, 3}, 0.25, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_RANKS),
              (std::vector<double>{2, 2, 2, 4}));
    // NaN keeps NaN; the others are ranked among themselves.
    const std::vector<double> nan = ranks_d({2, NAN, 1}, 0, NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_RANKS);
    EXPECT_EQ(nan[0], 2);
    EXPECT_TRUE(std::isnan(nan[1]));
    EXPECT_EQ(nan[2], 1);
}

// Setting the same seed before each call must repeat the split of the ties exactly, which shows
// that the ranks draw on the generator that imsls_random_seed_set controls.
TEST(Ranks, RandomTieScoresComeFromTheSharedGenerator) {
    const std::vector<double> x = {5, 1, 5, 5, 2, 5, 9};
    imsls_random_seed_set(1234);
    const std::vector<double> a = ranks_d(x, 0, NUMLIB_STAT_RANDOM_SPLIT, NUMLIB_STAT_RANKS);
    imsls_random_seed_set(1234);
    const std::vector<double> b = ranks_d(x, 0, NUMLIB_STAT_RANDOM_SPLIT, NUMLIB_STAT_RANKS);
    EXPECT_EQ(a, b);
    // The four 5s share ranks 3 to 6 in some order; the rest as usual.
    std::vector<double> fives = {a[0], a[2], a[3], a[5]};
    std::sort(fives.begin(), fives.end());
    EXPECT_EQ(fives, (std::vector<double>{3, 4, 5, 6}));
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[4], 2);
    EXPECT_EQ(a[6], 7);
    // Over seeds every order turns up.
    std::vector<int> seen(4, 0);
    for (int64_t s = 1; s <= 200; ++s) {
        imsls_random_seed_set(s);
        const std::vector<double> r = ranks_d(x, 0, NUMLIB_STAT_RANDOM_SPLIT, NUMLIB_STAT_RANKS);
        // Counts which of the ranks 3 to 6 the first 5 receives, at positions 0 to 3. An even
        // split of 200 seeds gives about 50 each, so the limit of 20 is loose, and with fixed
        // seeds the outcome does not vary between runs.
        ++seen[static_cast<size_t>(r[0] - 3)];
    }
    for (int k : seen) EXPECT_GT(k, 20);
}

// Every call passes two further options, a and b. The first two cases repeat NUMLIB_STAT_RANKS as
// a filler that must not hide the expected condition; the last two use the pair to name
// conflicting rules.
TEST(Ranks, ConditionsCarryTheirNames) {
    double x[] = {1, 2, 3}, out[3] = {-7, -7, -7}, fuzz = 0, neg = -1;
    struct Bad {
        const char *what;
        int64_t n, code;
        double *fz;
        int64_t a, b;
    };
    const Bad cases[] = {
        {"one observation", 1, NUMLIB_STAT_NOBS_MUST_BE_GE_TWO, &fuzz, NUMLIB_STAT_RANKS, NUMLIB_STAT_RANKS},
        {"negative fuzz", 3, NUMLIB_STAT_NEED_LARGER_FUZZ_VALUE, &neg, NUMLIB_STAT_RANKS, NUMLIB_STAT_RANKS},
        {"two tie rules", 3, NUMLIB_STAT_MUT_EXC_TIE_OPTION, &fuzz, NUMLIB_STAT_HIGHEST, NUMLIB_STAT_LOWEST},
        {"two scores", 3, NUMLIB_STAT_MUT_EXC_SCORE_OPTION, &fuzz, NUMLIB_STAT_RANKS, NUMLIB_STAT_BLOM_SCORES},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        EXPECT_EQ(imsls_d_ranks(c.n, x, kUser, out, int64_t{NUMLIB_STAT_FUZZ}, c.fz, c.a, c.b, int64_t{0}), nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(out[0], -7);
    }
}

}  // namespace
