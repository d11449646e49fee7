// Contingency tables against chisq.test, vcd::assocstats, vcd::Kappa,
// mcnemar.test, cor on the expanded tables and definitional measures with
// delta-method standard errors (golden/contingency.R), in both precisions;
// the 2 x 2 identities; the conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/statistics.h>

#include "recorder.h"

namespace {

// One golden table: the r x c counts row by row in x, and the values wanted for them. expected and
// contrib hold just the r * c inner cells, and measures holds 23 rows of 5 columns. NaN stands for
// a value the reference does not have.
struct Case {
    int64_t r, c;
    std::vector<double> x, tests, expected, contrib, summaries, measures;
};
const std::vector<Case> kCases = {
#include "golden/contingency_golden.inc"
};

// The results of one call widened to double, so that check() serves both precisions. Unlike the
// goldens, expected and contrib carry a margin row and a margin column here.
struct Out {
    int64_t df[2];
    std::vector<double> st, expected, contrib, summaries, measures;
    double p;
};

// Runs one table in precision T and collects every output check() compares from a single call. The
// counts are copied into T first because each entry takes pointers of its own precision.
template <class T>
Out run(const Case &k) {
    std::vector<T> x(k.x.begin(), k.x.end());
    // The library writes the margins along with the cells, so these two outputs need one row and
    // one column more than the table: 3 * 4 = 12 elements for a 2 x 3 table.
    const size_t b = static_cast<size_t>((k.r + 1) * (k.c + 1));
    std::vector<T> e(b), ct(b), s(5), m(23 * 5);
    T st[4];
    Out o;
    T p;
    // The option list is variadic, so nothing converts its arguments: option codes and the closing
    // 0 are cast to int64_t by hand, and the output pointers must already have the type of the
    // entry called. Keep the two branches alike, or the precisions stop testing the same outputs.
    if constexpr (sizeof(T) == sizeof(double))
        p = imsls_d_contingency_table(k.r, k.c, x.data(), int64_t{NUMLIB_STAT_CHI_SQUARED}, &o.df[0], &st[0], &st[1],
                                      int64_t{NUMLIB_STAT_LR_CHI_SQUARED}, &o.df[1], &st[2], &st[3],
                                      int64_t{NUMLIB_STAT_EXPECTED}, e.data(), int64_t{NUMLIB_STAT_CHI_SQ_CONTRIB},
                                      ct.data(), int64_t{NUMLIB_STAT_CHI_SQ_STATS}, s.data(),
                                      int64_t{NUMLIB_STAT_ASSOCIATION}, m.data(), int64_t{0});
    else
        p = imsls_f_contingency_table(k.r, k.c, x.data(), int64_t{NUMLIB_STAT_CHI_SQUARED}, &o.df[0], &st[0], &st[1],
                                      int64_t{NUMLIB_STAT_LR_CHI_SQUARED}, &o.df[1], &st[2], &st[3],
                                      int64_t{NUMLIB_STAT_EXPECTED}, e.data(), int64_t{NUMLIB_STAT_CHI_SQ_CONTRIB},
                                      ct.data(), int64_t{NUMLIB_STAT_CHI_SQ_STATS}, s.data(),
                                      int64_t{NUMLIB_STAT_ASSOCIATION}, m.data(), int64_t{0});
    o.p = p;
    o.st.assign(st, st + 4);
    o.expected.assign(e.begin(), e.end());
    o.contrib.assign(ct.begin(), ct.end());
    o.summaries.assign(s.begin(), s.end());
    o.measures.assign(m.begin(), m.end());
    return o;
}

// Relative comparison with a small absolute floor, so that a wanted 0 still leaves room for
// rounding: with tol 1e-10 the floor is 1e-13. A NaN want passes whatever got is, so callers that
// expect NaN must test for it themselves.
void near(double got, double want, double tol, const std::string &what) {
    if (std::isnan(want)) return;  // no reference
    EXPECT_NEAR(got, want, tol * std::fabs(want) + tol * 1e-3) << what;
}

// Columns of a measure row: value, standard error, that under independence,
// their ratio, p-value. Reference values use their own tolerances: the
// standard errors come from a numerical gradient.
void check(const Case &k, const Out &o, double tol) {
    RecordBoth();
    EXPECT_EQ(o.df[0], (k.r - 1) * (k.c - 1));
    EXPECT_EQ(o.df[1], (k.r - 1) * (k.c - 1));
    near(o.st[0], k.tests[1], tol, "chi-squared");
    near(o.st[1], k.tests[2], tol, "p");
    near(o.p, k.tests[2], tol, "returned p");
    near(o.st[2], k.tests[4], tol, "G2");
    near(o.st[3], k.tests[5], tol, "G2 p");
    double total = 0;
    for (double v : k.x) total += v;
    // Row stride of the outputs with margins; the goldens and the counts use k.c instead. In a 2 x
    // 3 table cell (1, 0) is element 4 of the output and element 3 of the golden.
    const int64_t w = k.c + 1;
    for (int64_t i = 0; i <= k.r; ++i)
        for (int64_t j = 0; j <= k.c; ++j) {
            const size_t at = static_cast<size_t>(i * w + j);
            if (i < k.r && j < k.c) {
                const size_t s = static_cast<size_t>(i * k.c + j);
                near(o.expected[at], k.expected[s], tol, "expected " + std::to_string(s));
                near(o.contrib[at], k.contrib[s], tol, "contribution " + std::to_string(s));
            }
        }
    // Margins: expected ones equal the observed; contributions sum to chi-squared.
    for (int64_t i = 0; i < k.r; ++i) {
        double rs = 0;
        for (int64_t j = 0; j < k.c; ++j) rs += k.x[static_cast<size_t>(i * k.c + j)];
        near(o.expected[static_cast<size_t>(i * w + k.c)], rs, tol, "row margin");
    }
    for (int64_t j = 0; j < k.c; ++j) {
        double cs = 0;
        for (int64_t i = 0; i < k.r; ++i) cs += k.x[static_cast<size_t>(i * k.c + j)];
        near(o.expected[static_cast<size_t>(k.r * w + j)], cs, tol, "column margin");
    }
    near(o.expected[static_cast<size_t>(k.r * w + k.c)], total, tol, "total");
    near(o.contrib[static_cast<size_t>(k.r * w + k.c)], k.tests[1], tol, "contributions' sum");
    for (size_t s = 0; s < 5; ++s) {
        // near() would accept anything against a NaN, so an undefined summary is tested
        // explicitly.
        if (std::isnan(k.summaries[s]))
            EXPECT_TRUE(std::isnan(o.summaries[s])) << "summary " << s;
        else
            near(o.summaries[s], k.summaries[s], tol, "summary " + std::to_string(s));
    }
    for (size_t m = 0; m < 23; ++m) {
        const double *want = &k.measures[5 * m];
        const double *got = &o.measures[5 * m];
        const std::string row = "measure " + std::to_string(m);
        // A NaN value means the measure does not exist for this shape; the other four columns are
        // then not compared.
        if (std::isnan(want[0])) {
            EXPECT_TRUE(std::isnan(got[0])) << row;
            continue;
        }
        // Every column is filled where the reference is, NaN where it is not.
        for (int col = 0; col < 5; ++col)
            EXPECT_EQ(std::isnan(got[col]), std::isnan(want[col])) << row << " column " << col;
        // The value keeps the caller's tolerance. The derived columns are loosened in double, from
        // 1e-10 to 1e-7 or 1e-9, while in float the 1e-5 passed in is already the larger and
        // stays.
        near(got[0], want[0], tol, row);
        near(got[1], want[1], std::max(tol, 1e-7), row + " ASE");
        near(got[2], want[2], std::max(tol, 1e-7), row + " ASE0");
        near(got[3], want[3], std::max(tol, 1e-7), row + " z");
        near(got[4], want[4], std::max(tol, 1e-9), row + " p");
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Contingency, MatchesReferencesInBothPrecisions) {
    for (const Case &k : kCases) {
        SCOPED_TRACE(std::to_string(k.r) + "x" + std::to_string(k.c) + " first " + std::to_string(k.x[0]));
        check(k, run<double>(k), 1e-10);
        check(k, run<float>(k), 1e-5);
    }
}

TEST(Contingency, TwoByTwoIdentities) {
    for (const Case &k : kCases) {
        // The identities hold for 2 x 2 tables alone. They are tried in double only, since
        // tolerances such as 1e-14 are far below what float resolves.
        if (k.r != 2 || k.c != 2) continue;
        const Out o = run<double>(k);
        // Element 5 * row + column: column 0 is the value, 1 its standard error, 2 the one under
        // independence, 3 the ratio, 4 the p-value.
        const auto &m = o.measures;
        const double n = k.x[0] + k.x[1] + k.x[2] + k.x[3];
        EXPECT_NEAR(m[0 * 5], m[21 * 5], 1e-14) << "gamma = Yule's Q";
        EXPECT_NEAR(m[0 * 5 + 1], m[21 * 5 + 1], 1e-14) << "their standard errors";
        // tau_b has a sign and phi as reported has none, hence the absolute value.
        EXPECT_NEAR(std::fabs(m[1 * 5]), o.summaries[0], 1e-14) << "|tau_b| = phi";
        EXPECT_NEAR(o.st[0], n * o.summaries[0] * o.summaries[0], 1e-12) << "chi2 = N phi^2";
        EXPECT_NEAR(m[18 * 5], m[19 * 5], 1e-14) << "McNemar = Bowker";
        // Under independence: r sqrt(N) and McNemar's signed root square to
        // their chi-squared statistics.
        EXPECT_NEAR(m[6 * 5 + 2], 1 / std::sqrt(n), 1e-15) << "Pearson ASE0";
        // With N = 100 the error under independence is 0.1, so the ratio is 10 r and its square
        // 100 r^2, which is the chi-squared statistic.
        EXPECT_NEAR(m[6 * 5 + 3] * m[6 * 5 + 3], o.st[0], 1e-12) << "r^2 N = chi2";
        EXPECT_NEAR(m[18 * 5 + 3] * m[18 * 5 + 3], m[18 * 5], 1e-12) << "McNemar z^2";
        // The two-sided normal tail of z equals the chi-squared tail of z^2 on one degree of
        // freedom.
        EXPECT_NEAR(m[6 * 5 + 4], o.p, 1e-12) << "the same test";
    }
}

TEST(Contingency, ShapesWithoutAMeasureGiveNaN) {
    // 2 x 3: no kappa, symmetry test or odds ratio; no Yates correction.
    const Case &k = kCases.back();
    // The test depends on the last golden table having three columns; this stops it if the goldens
    // are reordered.
    ASSERT_EQ(k.c, 3);
    const Out o = run<double>(k);
    for (int m : {16, 17, 18, 19, 20, 21, 22})
        for (int col = 0; col < 5; ++col) EXPECT_TRUE(std::isnan(o.measures[static_cast<size_t>(5 * m + col)])) << m;
    EXPECT_TRUE(std::isnan(o.summaries[3]));
    EXPECT_TRUE(std::isnan(o.summaries[4]));
}

TEST(Contingency, ConditionsCarryTheirNames) {
    struct Bad {
        const char *what;
        int64_t r, c;
        std::vector<double> x;
        int64_t code;
    };
    // Zero cells are not what the last two cases complain of: the code expected there is the one
    // for a margin that sums to zero.
    const Bad cases[] = {
        {"one row", 1, 3, {1, 2, 3}, NUMLIB_STAT_DIM_OF_TABLE_GT_1},
        {"one column", 3, 1, {1, 2, 3}, NUMLIB_STAT_DIM_OF_TABLE_GT_1},
        {"negative count", 2, 2, {1, -2, 3, 4}, NUMLIB_STAT_TABLE_VALUES_GT_0},
        {"NaN count", 2, 2, {1, NAN, 3, 4}, NUMLIB_STAT_TABLE_VALUES_GT_0},
        {"empty row", 2, 2, {0, 0, 3, 4}, NUMLIB_STAT_MARG_TOTAL_NEAR_ZERO},
        {"empty column", 2, 2, {0, 1, 0, 4}, NUMLIB_STAT_MARG_TOTAL_NEAR_ZERO},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        std::vector<double> x = c.x;
        // No degrees of freedom or chi-squared can be -7, so finding it afterwards shows that the
        // refused call left the output alone.
        int64_t df = -7;
        double st[2] = {-7, -7};
        EXPECT_TRUE(std::isnan(imsls_d_contingency_table(c.r, c.c, x.data(), int64_t{NUMLIB_STAT_CHI_SQUARED}, &df,
                                                         &st[0], &st[1], int64_t{0})));
        EXPECT_EQ(df, -7);
        EXPECT_EQ(st[0], -7);
        // Fatal to the test, because back() on an empty list is undefined.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
}

}  // namespace
