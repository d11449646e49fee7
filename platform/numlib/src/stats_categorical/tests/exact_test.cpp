// Exact tests on contingency tables: enumeration against exact fractions
// (golden/exact_fractions.py), both methods against fisher.test
// (golden/exact.R), the network with the chi-squared shortcut against
// fisher.test(hybrid = TRUE), the network against enumeration on tables
// where both run, the workspace controls and the refusals, in both
// precisions.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <numlib/exact.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

struct FractionCase {
    int64_t r, c;
    std::vector<double> x;
    double p_table, p, p_chi;
};
const std::vector<FractionCase> kFractions = {
#include "golden/exact_fractions_golden.inc"
};

struct FisherCase {
    int64_t r, c;
    std::vector<double> x;
    double p;
    std::vector<double> pars;
    double hybrid;
};
const std::vector<FisherCase> kFisher = {
#include "golden/exact_golden.inc"
};

template <class T>
void expect_unchanged(const std::vector<T> &t, const std::vector<double> &x) {
    for (size_t k = 0; k < x.size(); ++k)
        EXPECT_TRUE(static_cast<double>(t[k]) == x[k] || (std::isnan(t[k]) && std::isnan(x[k])))
            << "the table is left as it was";
}

struct Probs {
    double ret, table, p, chi;
    int64_t attempts;
};

template <class T>
Probs enumerate(int64_t r, int64_t c, const std::vector<double> &x) {
    std::vector<T> t(x.begin(), x.end());
    T pt = -1, p = -1, pc = -1;
    T ret;
    if constexpr (sizeof(T) == sizeof(double))
        ret = imsls_d_exact_enumeration(r, c, t.data(), int64_t{NUMLIB_EXACT_PROB_TABLE}, &pt,
                                        int64_t{NUMLIB_EXACT_P_VALUE}, &p, int64_t{NUMLIB_EXACT_P_CHI_SQUARED}, &pc,
                                        int64_t{0});
    else
        ret = imsls_f_exact_enumeration(r, c, t.data(), int64_t{NUMLIB_EXACT_PROB_TABLE}, &pt,
                                        int64_t{NUMLIB_EXACT_P_VALUE}, &p, int64_t{NUMLIB_EXACT_P_CHI_SQUARED}, &pc,
                                        int64_t{0});
    expect_unchanged(t, x);
    return {ret, pt, p, pc, 0};
}

// The network with Cochran's conditions (expect DBL_MAX: fully exact) and
// workspace factors f1, f2, attempts.
template <class T>
Probs network(int64_t r, int64_t c, const std::vector<double> &x, std::vector<double> pars, int64_t f1 = 100,
              int64_t f2 = 3000, int64_t attempts = 10, bool no_approx = false) {
    std::vector<T> t(x.begin(), x.end());
    T pt = -1, p = -1;
    int64_t ws[4] = {f1, f2, attempts, -5};
    T ret;
    const int64_t last = no_approx ? NUMLIB_EXACT_NO_APPROXIMATION : 0;
    if constexpr (sizeof(T) == sizeof(double))
        ret = imsls_d_exact_network(r, c, t.data(), int64_t{NUMLIB_EXACT_PROB_TABLE}, &pt, int64_t{NUMLIB_EXACT_P_VALUE},
                                    &p, int64_t{NUMLIB_EXACT_COCHRAN}, pars[0], pars[1], pars[2],
                                    int64_t{NUMLIB_EXACT_WORKSPACE}, ws[0], ws[1], ws[2], &ws[3], last, int64_t{0});
    else
        ret = imsls_f_exact_network(r, c, t.data(), int64_t{NUMLIB_EXACT_PROB_TABLE}, &pt, int64_t{NUMLIB_EXACT_P_VALUE},
                                    &p, int64_t{NUMLIB_EXACT_COCHRAN}, pars[0], pars[1], pars[2],
                                    int64_t{NUMLIB_EXACT_WORKSPACE}, ws[0], ws[1], ws[2], &ws[3], last, int64_t{0});
    expect_unchanged(t, x);
    return {ret, pt, p, 0, ws[3]};
}

const std::vector<double> kExact = {DBL_MAX, 80, 1};

void rel(double got, double want, double tol, const std::string &what) {
    EXPECT_NEAR(got, want, tol * std::fabs(want)) << what;
}

// "table RxC starting a,b" for messages.
std::string label(int64_t r, int64_t c, const std::vector<double> &x) {
    return "table " + std::to_string(r) + "x" + std::to_string(c) + " starting " + std::to_string(x[0]) + "," +
           std::to_string(x[1]);
}

// Tables small enough to list in a moment.
bool small(int64_t r, int64_t c, const std::vector<double> &x) {
    double n = 0;
    for (double v : x) n += v;
    return r * c <= 12 && n <= 80;
}

TEST(ExactTests, EnumerationMatchesExactFractionsInBothPrecisions) {
    RecordBoth();
    for (const auto &k : kFractions) {
        const std::string what = label(k.r, k.c, k.x);
        const Probs d = enumerate<double>(k.r, k.c, k.x);
        rel(d.table, k.p_table, 1e-12, what + " P(table)");
        rel(d.p, k.p, 1e-12, what + " p");
        rel(d.chi, k.p_chi, 1e-12, what + " chi-squared p");
        EXPECT_EQ(d.ret, d.p) << what;
        const Probs f = enumerate<float>(k.r, k.c, k.x);
        rel(f.table, k.p_table, 1e-5, what + " float P(table)");
        rel(f.p, k.p, 1e-5, what + " float p");
        rel(f.chi, k.p_chi, 1e-5, what + " float chi-squared p");
        // The network agrees where both run.
        const Probs n = network<double>(k.r, k.c, k.x, kExact);
        rel(n.table, k.p_table, 1e-12, what + " network P(table)");
        rel(n.p, k.p, 1e-10, what + " network p");
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(ExactTests, BothMethodsMatchFisherTest) {
    RecordBoth();
    for (const auto &k : kFisher) {
        const std::string what = label(k.r, k.c, k.x);
        const Probs n = network<double>(k.r, k.c, k.x, kExact);
        rel(n.p, k.p, 1e-8, what + " network");
        EXPECT_EQ(n.ret, n.p);
        EXPECT_EQ(n.attempts, 1) << what;
        rel(network<float>(k.r, k.c, k.x, kExact).p, k.p, 1e-5, what + " float network");
        // 20660 makes the test exact whatever the conditions say.
        rel(network<double>(k.r, k.c, k.x, k.pars, 100, 3000, 10, true).p, k.p, 1e-8, what + " network, 20660");
        if (small(k.r, k.c, k.x)) {
            const Probs e = enumerate<double>(k.r, k.c, k.x);
            rel(e.p, k.p, 1e-8, what + " enumeration");
            rel(e.table, n.table, 1e-12, what + " P(table)");
        }
    }
    EXPECT_TRUE(g_deliveries.empty());
}

// The shortcut sums sub-tables meeting Cochran's conditions by the
// chi-squared tail. Where no sub-table meets them the result is exact;
// where some do it is fisher.test(hybrid = TRUE)'s approximation (on 2 x 2
// tables, where only the root could qualify, the exact value).
TEST(ExactTests, ShortcutMatchesTheHybridGoldens) {
    RecordBoth();
    for (const auto &k : kFisher) {
        const std::string what = label(k.r, k.c, k.x) + " expect " + std::to_string(k.pars[0]);
        const double h = network<double>(k.r, k.c, k.x, k.pars).p;
        if (k.hybrid == k.p) rel(h, k.p, 1e-8, what + ": no sub-table qualifies");
        rel(h, k.p, 0.3, what + " against the exact value");
        rel(h, k.hybrid, 1e-6, what + " against fisher.test's shortcut");
        rel(network<float>(k.r, k.c, k.x, k.pars).p, k.hybrid, 1e-5, what + " (float)");
    }
    // Conditions nobody meets: exact. expect 0 or infinite: no shortcut.
    const auto &big = kFisher[11];  // 3 x 4, 164 observations
    ASSERT_EQ(big.r * big.c, 12);
    for (double expect : {1e300, 0.0, -1.0, std::numeric_limits<double>::infinity()})
        rel(network<double>(big.r, big.c, big.x, {expect, 80, 1}).p, big.p, 1e-8, "expect " + std::to_string(expect));
    rel(network<double>(big.r, big.c, big.x, {5, 80, 1e6}).p, big.p, 1e-8, "emin too large");
    // The root never takes the shortcut: a 2 x 2 table meeting the
    // conditions gets its exact hypergeometric tail.
    const std::vector<double> x = {30, 10, 10, 30};
    rel(network<double>(2, 2, x, {5, 80, 1}).p, network<double>(2, 2, x, kExact).p, 1e-12, "2 x 2");
    EXPECT_TRUE(g_deliveries.empty());
}

// Workspace: factors bound the stage tables; a failing attempt doubles
// them; element 3 counts the attempts whatever it held; a workspace that
// stays too small is a fatal error with NaN results, never a crash.
TEST(ExactTests, WorkspaceControls) {
    const auto &k = kFisher[9];  // 5 x 6, 60 observations
    ASSERT_EQ(k.r, 5);
    RecordBoth();
    const Probs grown = network<double>(k.r, k.c, k.x, kExact, 1, 1, 12);
    EXPECT_GT(grown.attempts, 1);
    rel(grown.p, k.p, 1e-8, "after doubling");
    EXPECT_TRUE(g_deliveries.empty());
    struct Fail {
        int64_t attempts;
        int64_t code;
    } fails[] = {{1, NUMLIB_STAT_HASH_TABLE_ERROR_3}, {3, NUMLIB_STAT_MAX_ATTEMPTS_EXCEEDED}};
    for (const Fail &f : fails) {
        RecordBoth();
        const Probs d = network<double>(k.r, k.c, k.x, kExact, 1, 1, f.attempts);
        EXPECT_TRUE(std::isnan(d.ret) && std::isnan(d.p) && std::isnan(d.table));
        EXPECT_EQ(d.attempts, f.attempts);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_FATAL);
        EXPECT_EQ(g_deliveries[0].code, f.code) << g_deliveries[0].text;
        const Probs s = network<float>(k.r, k.c, k.x, kExact, 1, 1, f.attempts);
        EXPECT_TRUE(std::isnan(s.ret) && std::isnan(s.p) && std::isnan(s.table));
    }
    // The node tables' limit by name (factor 1).
    const auto &wide = kFisher[13];  // 4 x 4, 120 observations
    ASSERT_EQ(wide.r, 4);
    RecordBoth();
    network<double>(wide.r, wide.c, wide.x, kExact, 1, 1000000, 1);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_TRUE(g_deliveries[0].code == NUMLIB_STAT_HASH_TABLE_ERROR_1 ||
                g_deliveries[0].code == NUMLIB_STAT_HASH_TABLE_ERROR_2)
        << g_deliveries[0].text;
}

// Refusals carry their names; the probability outputs given are NaN and so
// is the result; the table is read, never written.
TEST(ExactTests, RefusalsLeaveNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int64_t r, c;
        std::vector<double> x;
        int64_t code;
    } cases[] = {
        {2, 2, {1, -1, 2, 3}, NUMLIB_STAT_INVALID_DATA_9},
        {2, 2, {1, nan, 2, 3}, NUMLIB_STAT_INVALID_DATA_9},
        {2, 2, {1, std::numeric_limits<double>::infinity(), 2, 3}, NUMLIB_STAT_INVALID_DATA_9},
        {2, 2, {1, 2.5, 2, 3}, NUMLIB_STAT_INVALID_DATA_10},
        {2, 2, {1, 3e9, 2, 3}, NUMLIB_STAT_INVALID_DATA_10},
        {2, 3, {0, 0, 0, 0, 0, 0}, NUMLIB_STAT_NO_COUNTS_IN_TABLE},
        {1, 3, {1, 2, 3}, NUMLIB_STAT_DIM_OF_TABLE_GT_1},
        {3, 0, {}, NUMLIB_STAT_DIM_OF_TABLE_GT_1},
    };
    for (const Case &c : cases) {
        for (int method = 0; method < 2; ++method) {
            RecordBoth();
            const Probs d = method ? network<double>(c.r, c.c, c.x, kExact) : enumerate<double>(c.r, c.c, c.x);
            EXPECT_TRUE(std::isnan(d.ret) && std::isnan(d.p) && std::isnan(d.table));
            if (!method) {
                EXPECT_TRUE(std::isnan(d.chi));
            }
            ASSERT_EQ(g_deliveries.size(), 1u);
            EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
            EXPECT_EQ(g_deliveries[0].code, c.code) << g_deliveries[0].text;
        }
    }
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsls_d_exact_enumeration(2, 2, nullptr, int64_t{0})));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_UNEXPECTED_NULL_POINTER);
    // Bad workspace settings.
    RecordBoth();
    const Probs w = network<double>(2, 2, {1, 2, 3, 4}, kExact, 0, 3000, 10);
    EXPECT_TRUE(std::isnan(w.p));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_INTEGER_OUT_OF_RANGE);
}

// A table whose rows or columns are all empty but one has a single table
// with its margins.
TEST(ExactTests, SingleTableMargins) {
    RecordBoth();
    const std::vector<double> x = {0, 4, 0, 0, 7, 0};
    const Probs e = enumerate<double>(2, 3, x);
    EXPECT_EQ(e.p, 1.0);
    EXPECT_EQ(e.chi, 1.0);
    EXPECT_EQ(e.table, 1.0);
    const Probs n = network<double>(2, 3, x, kExact);
    EXPECT_EQ(n.p, 1.0);
    EXPECT_EQ(n.table, 1.0);
    EXPECT_EQ(n.attempts, 1);
    EXPECT_TRUE(g_deliveries.empty());
}

}  // namespace

namespace {

// Long tables recurse once per column: 2 x 5000 runs on a stack made for
// it. Row 0 holds 2 in the first column, row 1 2 in every other: the
// tables put row 0's two counts in one column (weight 1) or split them
// over two (weight 4), so P = 1 / (c (2c - 1)) and p = 1 / (2c - 1).
TEST(ExactTests, LongTablesRunOnTheirOwnStack) {
    RecordBoth();
    constexpr int64_t c = 5000;
    std::vector<double> x(2 * c, 0.0);
    x[0] = 2;
    for (int64_t j = 1; j < c; ++j) x[c + j] = 2;
    const Probs n = network<double>(2, c, x, kExact);
    rel(n.p, 1.0 / (2 * c - 1), 1e-8, "network p");
    rel(n.table, 1.0 / (c * (2 * c - 1)), 1e-10, "P(table)");
    // Every column total 1: the c tables are equally probable.
    std::vector<double> ones(2 * c, 0.0);
    ones[0] = 1;
    for (int64_t j = 1; j < c; ++j) ones[c + j] = 1;
    const Probs e = enumerate<double>(2, c, ones);
    rel(e.p, 1.0, 1e-12, "enumeration p");
    rel(e.table, 1.0 / c, 1e-10, "enumeration P(table)");
    EXPECT_TRUE(g_deliveries.empty());
}

}  // namespace
