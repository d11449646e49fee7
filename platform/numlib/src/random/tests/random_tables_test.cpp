// Random numbers, part two: binomial quantities against exact and mpmath
// values (golden/binomial_golden.inc); the samplers by goodness of fit
// against the library's distribution functions (fixed seeds).
#include <gtest/gtest.h>
#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/random_tables.h>
#include <numlib/sfuncs.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "gof.h"
#include "recorder.h"

namespace {

// One row of kCoefficientGolden, with c the value wanted in double precision and f the one wanted
// in float. In either column a zero is the mark of an expected overflow, not a value: the test
// takes its overflow branch on it before it compares anything.
struct BinomialCoefficientGolden {
    int64_t n, m;
    double c;
    double f;  // rounded to float; 0 beyond the float range
};
// One row of kPdfGolden: v is the probability of k successes in n trials at success probability p.
// The test divides by v, so a row needs a nonzero v, however far out in the tail it lies.
struct BinomialPdfGolden {
    int64_t k, n;
    double p, v;
};
#include "golden/binomial_golden.inc"

// Smallest p-value a sampler may show. Seeds are fixed, so the draws repeat from run to run. A
// changed seed, or an added draw ahead of a check, gives a new sample, which a correct sampler
// fails about once in ten thousand checks.
constexpr double kMinP = 1e-4;
// Held as int64_t because it travels through a variadic argument list, where nothing converts an
// argument to the type the callee reads. The int64_t{...} around the other option codes in the
// calls is there for the same reason.
constexpr int64_t kRet = NUMLIB_OPT_RANDOM_RETURN_USER;

// Puts the library's shared generator into a known state. Without it the draws of a test would
// depend on the tests run before it, and a p-value seen once could not be reproduced by running
// one test alone.
void Reset(int option, int64_t seed) {
    imsls_random_option(option);
    imsls_random_seed_set(seed);
}

}  // namespace

// Every golden pair in both precisions: exact below 2^64, within two roundings
// above, and a fatal overflow where math.comb leaves the result's range.
TEST(NumlibBinomial, CoefficientsExactBelow2To64CloseAboveAndOverflowBeyondTheRange) {
    for (const auto& g : kCoefficientGolden) {
        SCOPED_TRACE(std::to_string(g.n) + " " + std::to_string(g.m));
        for (const bool dbl : {true, false}) {
            // Starts a new recording for each precision. One golden pair may overflow in float and
            // fit in double, and the check for no deliveries below must not see the message of an
            // earlier call.
            RecordBoth();
            const double want = dbl ? g.c : g.f;
            const double got = dbl ? imsls_d_binomial_coefficient(g.n, g.m)
                                   : static_cast<double>(imsls_f_binomial_coefficient(g.n, g.m));
            // Overflow has to show in three ways: an infinite result, the named message and the
            // fatal level. The continue is needed because the quotient further down would divide
            // by zero.
            if (want == 0) {
                EXPECT_TRUE(std::isinf(got)) << got << (dbl ? " double" : " float");
                EXPECT_EQ(LastName(), "STAT_BINOMIAL_OVERFLOW");
                EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
                continue;
            }
            // The bound is 2^64. Below it the result must equal the golden value bit for bit.
            // Above it the quotient is compared, since an absolute tolerance could not serve
            // values of such different size; 4e-16 is a little under two double steps above 1,
            // which are 2.2e-16 each.
            if (want < 18446744073709551616.0)
                EXPECT_EQ(got, dbl ? want : static_cast<float>(want));
            else
                EXPECT_NEAR(got / want, 1, dbl ? 4e-16 : 1e-7);
            EXPECT_TRUE(g_deliveries.empty());
        }
    }
}

// Keeps three outcomes apart: m outside 0..n is an ordinary zero with no message, a result too
// large is a fatal infinity, and a negative n is a fatal NaN.
TEST(NumlibBinomial, CoefficientOutsideTheRangeIsZeroAndOverflowIsFatal) {
    RecordBoth();
    EXPECT_EQ(imsls_d_binomial_coefficient(5, 6), 0);
    EXPECT_EQ(imsls_d_binomial_coefficient(5, -1), 0);
    EXPECT_EQ(imsls_f_binomial_coefficient(0, 1), 0);
    EXPECT_TRUE(g_deliveries.empty());
    // The pair (132, 66) sits just past the float limit: C(132, 66) is about 3.77e38 and the
    // largest float about 3.40e38. The two double cases are far beyond 1.8e308.
    struct Case {
        bool dbl;
        int64_t n, m;
    } cases[] = {{true, 1100, 550}, {false, 132, 66}, {true, 2000, 1000}};
    for (const Case& c : cases) {
        RecordBoth();
        const double v = c.dbl ? imsls_d_binomial_coefficient(c.n, c.m) : imsls_f_binomial_coefficient(c.n, c.m);
        EXPECT_TRUE(std::isinf(v)) << c.n;
        EXPECT_EQ(LastName(), "STAT_BINOMIAL_OVERFLOW");
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
    }
    // The neighbour that still fits: C(131, 65) is half of C(132, 66), about 1.89e38. The float
    // result must be the double result rounded once, so an intermediate product that overflowed or
    // rounded early in float would show here.
    EXPECT_EQ(imsls_f_binomial_coefficient(131, 65), static_cast<float>(imsls_d_binomial_coefficient(131, 65)));
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsls_d_binomial_coefficient(-1, 0)));
    EXPECT_EQ(LastName(), "STAT_NEED_N_GE_ZERO");
}

TEST(NumlibBinomial, ProbabilitiesMatchMpmathIncludingFarTails) {
    RecordBoth();
    for (const auto& g : kPdfGolden) {
        SCOPED_TRACE(std::to_string(g.k) + " " + std::to_string(g.n) + " " + std::to_string(g.p));
        const double v = imsls_d_binomial_pdf(g.k, g.n, g.p);
        // The relative error is what counts. In a far tail the probability is so small that a
        // plain difference of 1e-13 would accept zero as an answer.
        EXPECT_NEAR(v / g.v, 1, 1e-13);
    }
    // By hand: 120 * 0.3^3 * 0.7^7 = 120 * 0.027 * 0.0823543, about 0.266828.
    EXPECT_NEAR(imsls_f_binomial_pdf(3, 10, 0.3f) / 0.266827932f, 1, 1e-6);
    EXPECT_EQ(imsls_d_binomial_pdf(-1, 10, 0.3), 0);
    EXPECT_EQ(imsls_d_binomial_pdf(11, 10, 0.3), 0);
    // At p = 0 the whole mass is on k = 0, at p = 1 it is on k = n, and with n = 0 it is on k = 0
    // for whatever p. A formula through logarithms would meet 0 * log 0 here and give NaN, so
    // exact results are asked for.
    EXPECT_EQ(imsls_d_binomial_pdf(0, 10, 0), 1);
    EXPECT_EQ(imsls_d_binomial_pdf(10, 10, 1), 1);
    EXPECT_EQ(imsls_d_binomial_pdf(9, 10, 1), 0);
    EXPECT_EQ(imsls_d_binomial_pdf(0, 0, 0.4), 1);
    EXPECT_TRUE(g_deliveries.empty());
    // Arguments that must give NaN and a fatal message, all called with k = 1. The NaN probability
    // has its own row because a test written as p < 0 or p > 1 is false for NaN and would let it
    // through.
    struct Bad {
        int64_t n;
        double p;
        const char* name;
    } bad[] = {{-1, 0.5, "STAT_NEED_N_GE_ZERO"},
               {10, -0.1, "STAT_BAD_PROBABILITY_VALUE"},
               {10, 1.5, "STAT_BAD_PROBABILITY_VALUE"},
               {10, std::numeric_limits<double>::quiet_NaN(), "STAT_BAD_PROBABILITY_VALUE"}};
    for (const Bad& b : bad) {
        RecordBoth();
        EXPECT_TRUE(std::isnan(imsls_d_binomial_pdf(1, b.n, b.p)));
        EXPECT_EQ(LastName(), b.name);
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
    }
}

TEST(NumlibRandomOrder, TheLargestOfNFollowsXToTheN) {
    RecordBoth();
    Reset(1, 4242);
    const int n = 7;
    std::vector<double> x(20000);
    // Arguments are the first and last order statistic wanted and the sample size. With 7, 7, 7 a
    // call writes one value, the largest of seven uniforms, which is at most t when all seven are:
    // probability t^7.
    for (double& v : x) imsls_d_random_order_uniform(n, n, n, kRet, &v, NUMLIB_END);
    EXPECT_GT(ks_pvalue(x, [](double t) { return std::pow(t, n); }), kMinP);
    // The third of 10: Beta(3, 8); and normal ones through the inverse normal.
    for (double& v : x) imsls_d_random_order_uniform(3, 3, 10, kRet, &v, NUMLIB_END);
    EXPECT_GT(ks_pvalue(x, [](double t) { return imsls_d_beta_cdf(t, 3, 8); }), kMinP);
    for (double& v : x) imsls_d_random_order_normal(1, 1, 5, kRet, &v, NUMLIB_END);
    // The smallest of five normals exceeds t only if all five do, which has probability (1 -
    // Phi(t))^5; the distribution function is one minus that.
    EXPECT_GT(ks_pvalue(x, [](double t) { return 1 - std::pow(1 - imsls_d_normal_cdf(t), 5); }), kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrder, RunsAreSortedAndEachPositionHasItsLaw) {
    RecordBoth();
    Reset(3, 99);
    // Statistics 4 to 9 of 12, by rows; column j follows Beta(4 + j, 9 - j).
    const int rows = 20000, k = 6;
    // One call writes last - first + 1 values, here 9 - 4 + 1 = 6, so row r starts at r * k.
    std::vector<double> all(rows * k);
    for (int r = 0; r < rows; ++r) imsls_d_random_order_uniform(4, 9, 12, kRet, &all[r * k], NUMLIB_END);
    // The i-th smallest of n uniforms follows Beta(i, n + 1 - i). Column 0 holds the 4th of 12,
    // hence Beta(4, 9), and column 5 the 9th, hence Beta(9, 4). Testing by column catches a
    // generator whose rows are sorted but whose positions have the wrong spread.
    for (int j = 0; j < k; ++j) {
        std::vector<double> col(rows);
        for (int r = 0; r < rows; ++r) col[r] = all[r * k + j];
        EXPECT_GT(ks_pvalue(col, [j](double t) { return imsls_d_beta_cdf(t, 4 + j, 9 - j); }), kMinP) << j;
    }
    // The order is checked within a row only, since separate calls are independent. ASSERT stops
    // at the first break instead of reporting up to 100000 of them.
    for (int r = 0; r < rows; ++r)
        for (int j = 1; j < k; ++j) ASSERT_LE(all[r * k + j - 1], all[r * k + j]);
    float f[3];
    imsls_f_random_order_normal(1, 3, 3, kRet, f, NUMLIB_END);
    EXPECT_TRUE(f[0] <= f[1] && f[1] <= f[2]);
    // A block handed out when 14280 is left out.
    double* h = imsls_d_random_order_uniform(2, 5, 5, NUMLIB_END);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h[0] > 0 && h[3] < 1);
    imsl_free_allocated_memory(h);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrder, HugeSamplesReturnAtOnceAndBadOrdersAreFatal) {
    RecordBoth();
    Reset(1, 5);
    float lo = -1;
    // The sample size is 2^31 - 1, so the smallest value is about 4.7e-10 on average. It exceeds
    // 1e-7 with probability near exp(-214), which makes the upper bound a firm check. A method
    // that drew and sorted the whole sample would need gigabytes.
    imsls_f_random_order_uniform(1, 1, 2147483647, kRet, &lo, NUMLIB_END);
    EXPECT_GT(lo, 0);
    EXPECT_LT(lo, 1e-7);
    double top = 0;
    // Done in double because the largest value lies about 4.7e-10 below 1. Floats just below 1 are
    // 6e-8 apart, so in float it could hardly be told from 1.
    imsls_d_random_order_uniform(2147483647, 2147483647, 2147483647, kRet, &top, NUMLIB_END);
    EXPECT_GT(top, 1 - 1e-7);
    EXPECT_LT(top, 1);
    EXPECT_TRUE(g_deliveries.empty());
    // Rows are first, last, n: first below 1, first past last, last past n, and an empty sample.
    // The 7 put into out shows that a refused call writes nothing.
    const int64_t bad[][3] = {{0, 1, 5}, {3, 2, 5}, {2, 6, 5}, {1, 1, 0}};
    for (const auto& b : bad) {
        RecordBoth();
        double out = 7;
        EXPECT_EQ(imsls_d_random_order_uniform(b[0], b[1], b[2], kRet, &out, NUMLIB_END), nullptr);
        EXPECT_EQ(out, 7);
        EXPECT_EQ(LastName(), "STAT_BAD_FIRST_LAST");
    }
    RecordBoth();
    double out = 0;
    // 2^32 does not fit 32 bits. Cut down silently it would become a sample size of 0, so the size
    // must be refused as out of range and not as a bad order.
    imsls_d_random_order_uniform(1, 1, int64_t{1} << 32, kRet, &out, NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_INTEGER_OUT_OF_RANGE");
}

namespace {

// Takes the next n uniforms from the current stream and so moves the generator on. The tests below
// compare two such vectors with ==, which asks for bitwise equal streams and not merely close
// ones.
std::vector<double> Draws(int n) {
    std::vector<double> u(static_cast<size_t>(n));
    imsls_d_random_uniform(n, kRet, u.data(), NUMLIB_END);
    return u;
}

}  // namespace

TEST(NumlibGeneratorTables, SavedStateRestoresTheStream) {
    RecordBoth();
    for (int option : {2, 4, 7}) {
        SCOPED_TRACE(option);
        Reset(option, 123457);
        // Drawing first matters: a table saved directly after seeding would not show that a state
        // in mid-stream can be restored.
        Draws(10);  // the tables filled and moved on
        // Seed and tables together make up the saved state. They must be taken at the same point,
        // before the reference draws, because those draws move both on.
        const int64_t seed = imsls_random_seed_get();
        std::vector<int64_t> g(1565);
        std::vector<double> s(128);
        imsls_random_GFSR_table_get(nullptr, kRet, g.data(), NUMLIB_END);
        imsls_d_random_table_get(nullptr, kRet, s.data(), NUMLIB_END);
        const std::vector<double> first = Draws(1000);
        // The seed goes in first and the table after it, as seeding leaves the generator with
        // tables still to be filled. Option 7 draws from the GFSR register, while options 2 and 4
        // are restored through the table of 128 values.
        imsls_random_seed_set(seed);
        if (option == 7)
            imsls_random_GFSR_table_set(g.data());
        else
            imsls_d_random_table_set(s.data());
        EXPECT_EQ(Draws(1000), first);
    }
    // Under option 7 a register never filled is saved as zeros, which
    // restores as "rebuild from the seed".
    Reset(7, 99);
    // Starts out as fives, so that the zero found in g[0] must have been written by the call.
    std::vector<int64_t> g(1565, 5);
    imsls_random_GFSR_table_get(nullptr, kRet, g.data(), NUMLIB_END);
    EXPECT_EQ(g[0], 0);
    const std::vector<double> first = Draws(100);
    imsls_random_seed_set(99);
    // Moves the generator off its fresh state. The equality below then has to come from the seed
    // together with the zero table, not from a register that was still untouched.
    Draws(3);
    imsls_random_seed_set(99);
    imsls_random_GFSR_table_set(g.data());
    EXPECT_EQ(Draws(100), first);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibGeneratorTables, GetReturnsWhatWasSetInBothForms) {
    RecordBoth();
    Reset(2, 777);
    std::vector<double> s(128);
    // Values run from 1/130 to 128/130, strictly inside (0, 1) as the table requires, and are
    // distinct, so a shifted or reordered table would be noticed.
    for (int i = 0; i < 128; ++i) s[i] = (i + 1) / 130.0;
    imsls_d_random_table_set(s.data());
    std::vector<double> back(128);
    imsls_d_random_table_get(nullptr, kRet, back.data(), NUMLIB_END);
    // The table is kept on a grid of step 1/2147483647, about 4.7e-10, so a value can come back
    // slightly moved; 1e-9 allows about two steps.
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(back[i], s[i], 1e-9);
    // Float: rounded toward zero, so never 1 even for the top state.
    s[5] = 2147483646.0 / 2147483647.0;
    imsls_d_random_table_set(s.data());
    float* f = nullptr;
    imsls_f_random_table_get(&f, NUMLIB_END);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f[5], 1.0f);
    EXPECT_NEAR(f[7], s[7], 1e-7);
    imsl_free_allocated_memory(f);
    // The register: words plus 1, lag positions 96 apart.
    std::vector<int64_t> g(1565);
    // Fills the 1563 words with scattered values from 1 to 2^31. The product stays near 4e12 at
    // most, well inside int64_t, and the 1 is added after the remainder because a stored zero is
    // not a valid word.
    for (int i = 0; i < 1563; ++i) g[i] = 1 + (int64_t{i} * 2654435761LL) % 2147483648LL;
    g[1563] = 1500;
    // Positions count from 1 and wrap at 1563. Going forward 1467 is the same as going back 96:
    // 1499 + 1467 = 2966, less 1563 is 1403, plus 1 gives 1404, which is 1500 - 96.
    g[1564] = (1499 + 1467) % 1563 + 1;
    imsls_random_GFSR_table_set(g.data());
    std::vector<int64_t> gb(1565);
    imsls_random_GFSR_table_get(nullptr, kRet, gb.data(), NUMLIB_END);
    EXPECT_EQ(gb, g);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibGeneratorTables, BadTablesAreRefusedAndLeaveTheStateAlone) {
    Reset(7, 31);
    std::vector<int64_t> good(1565);
    imsls_random_GFSR_table_get(nullptr, kRet, good.data(), NUMLIB_END);
    // One draw fills the register. Until then a saved table is zeros, which could not serve as the
    // valid base that the cases below spoil in a single entry.
    Draws(1);
    imsls_random_GFSR_table_get(nullptr, kRet, good.data(), NUMLIB_END);
    // Entry `at` of a valid table is replaced by `value`. Words must lie in 1 to 2^31, so 2^31 + 1
    // is the first one too large; entry 1563 is a position and must lie in 1 to 1563. The last row
    // gives a position that is in range by itself but does not fit the other one.
    struct Case {
        int at;
        int64_t value;
        const char* name;
    } cases[] = {{7, 0, "STAT_NONPOSITIVE_TABLE"},
                 {1562, -4, "STAT_NONPOSITIVE_TABLE"},
                 {3, (int64_t{1} << 31) + 1, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1563, 0, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1563, 1564, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1564, 1, "STAT_INTEGER_OUT_OF_RANGE"}};
    for (const Case& c : cases) {
        RecordBoth();
        std::vector<int64_t> t = good;
        t[c.at] = c.value;
        // The valid table may already hold 1 in this entry, and then the case would change
        // nothing. It moves one place on, wrapping from 1563 to 1, so the distance between the two
        // positions is wrong for certain.
        if (c.at == 1564 && t[1564] == good[1564]) t[1564] = good[1564] % 1563 + 1;
        imsls_random_GFSR_table_set(t.data());
        EXPECT_EQ(LastName(), c.name) << c.at;
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
        std::vector<int64_t> now(1565);
        imsls_random_GFSR_table_get(nullptr, kRet, now.data(), NUMLIB_END);
        // Refusal must come before anything is stored: the register still equals the valid one in
        // full, including the words ahead of the bad entry.
        EXPECT_EQ(now, good);
    }
    // The table takes values strictly between 0 and 1, so both ends are refused as well as a
    // negative value and NaN. The remaining 127 entries are valid, which leaves s[9] as the only
    // cause.
    for (double bad : {0.0, 1.0, -0.5, std::nan("")}) {
        RecordBoth();
        std::vector<double> s(128, 0.5);
        s[9] = bad;
        imsls_d_random_table_set(s.data());
        EXPECT_EQ(LastName(), "STAT_STRICTLY_POS_TABLE_ELMNTS") << bad;
    }
    RecordBoth();
    imsls_d_random_table_set(nullptr);
    EXPECT_EQ(LastName(), "STAT_UNEXPECTED_NULL_POINTER");
}

TEST(NumlibTwoWayTables, MarginsAreExactAndA2x2CellIsHypergeometric) {
    RecordBoth();
    Reset(1, 8080);
    // Both margins add up to 29. The zero row and the zero column force zero cells, which a
    // sampler has to pass through without dividing by an empty total.
    const int64_t rows[] = {3, 0, 17, 9}, cols[] = {5, 11, 0, 6, 7};
    std::vector<int64_t> t(20);
    for (int rep = 0; rep < 2000; ++rep) {
        ASSERT_NE(imsls_random_table_twoway(4, 5, rows, cols, kRet, t.data(), NUMLIB_END), nullptr);
        for (int i = 0; i < 4; ++i) {
            int64_t s = 0;
            for (int j = 0; j < 5; ++j) {
                ASSERT_GE(t[i * 5 + j], 0);
                s += t[i * 5 + j];
            }
            ASSERT_EQ(s, rows[i]);
        }
        for (int j = 0; j < 5; ++j) {
            int64_t s = 0;
            for (int i = 0; i < 4; ++i) s += t[i * 5 + j];
            ASSERT_EQ(s, cols[j]);
        }
    }
    // With margins fixed a 2 x 2 table has one free cell, so t[0] determines the other three and
    // its law is the law of the table.
    const int64_t r2[] = {40, 25}, c2[] = {30, 35};
    std::vector<int64_t> cell(100000);
    int64_t four[4];
    for (int64_t& x : cell) {
        imsls_random_table_twoway(2, 2, r2, c2, kRet, four, NUMLIB_END);
        x = four[0];
    }
    // Of 65 items 40 belong to row one and 30 to column one, so the cell counts how many are in
    // both. At most 25 of the 30 can fall in row two, which makes 30 - 25 = 5 the smallest
    // possible value and the start of the chi-squared cells.
    EXPECT_GT(chi2_pvalue(cell, [](int64_t k) { return imsls_d_hyper_cdf(k, 40, 30, 65); }, 5), kMinP);
    // Huge totals: nothing is sized by them.
    const int64_t big_r[] = {int64_t{1} << 40, 3}, big_c[] = {5, (int64_t{1} << 40) - 2};
    int64_t* h = imsls_random_table_twoway(2, 2, big_r, big_c, NUMLIB_END);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0] + h[1], int64_t{1} << 40);
    EXPECT_EQ(h[0] + h[2], 5);
    imsl_free_allocated_memory(h);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibTwoWayTables, BadTotalsAreFatalAndAFixedTableWarns) {
    // The negative margin still adds up to 5 like the valid one, so the sign is the only thing
    // wrong with it. `other` adds up to 4, and `huge` would overflow int64_t while being summed,
    // which has to be noticed before the sum is used.
    const int64_t ok[] = {2, 3}, neg[] = {-1, 6}, other[] = {1, 3}, huge[] = {INT64_MAX, 1};
    struct Case {
        int64_t r, c;
        const int64_t *rt, *ct;
        const char* name;
    } cases[] = {{2, 2, neg, ok, "STAT_BAD_ROW_TOTALS"},
                 {2, 2, ok, neg, "STAT_BAD_COL_TOTALS"},
                 {2, 2, ok, other, "STAT_NE_ROW_COL_TOTALS"},
                 {2, 2, huge, ok, "STAT_BAD_SUM_ROW_TOTALS"},
                 {1, 2, ok, ok, "STAT_INTEGER_OUT_OF_RANGE"}};
    for (const Case& c : cases) {
        RecordBoth();
        // Nines mark the output as untouched; a refused call must return null and leave them.
        int64_t t[4] = {9, 9, 9, 9};
        EXPECT_EQ(imsls_random_table_twoway(c.r, c.c, c.rt, c.ct, kRet, t, NUMLIB_END), nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(t[0], 9);
    }
    RecordBoth();
    // The first row total is 0, so the second row has to equal the column totals 2 and 3. Only one
    // table fits, and the call warns about that but still returns it.
    const int64_t one[] = {0, 5}, split[] = {2, 3};
    int64_t t[4];
    EXPECT_NE(imsls_random_table_twoway(2, 2, one, split, kRet, t, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_ONLY_ONT_TABLE");
    EXPECT_EQ(imsls_n1rty(1), NUMLIB_WARNING);
    EXPECT_EQ(t[0] + t[1] + t[2] + t[3], 5);
    EXPECT_EQ(t[2], 2);
    EXPECT_EQ(t[3], 3);
}

namespace {

// max |Q^T Q - I| of an n x n matrix by rows.
template <class T>
double OrthogonalityError(const T* q, int n) {
    // Takes scalar products of columns i and j, which should be 1 for i = j and 0 otherwise. Sums
    // are kept in double for float matrices too, so the figure shows the matrix's own error and
    // not that of the check.
    double worst = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += double(q[k * n + i]) * double(q[k * n + j]);
            worst = std::max(worst, std::fabs(s - (i == j ? 1 : 0)));
        }
    return worst;
}

// Takes the matrix by value because LAPACK overwrites its input. With 'N' no vectors are computed,
// and with 'U' only the upper triangle is read, so symmetry has to be checked separately by the
// caller.
std::vector<double> SymmetricEigenvalues(std::vector<double> a, int n) {
    std::vector<double> w(static_cast<size_t>(n));
    EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'U', n, a.data(), n, w.data()), 0);
    return w;  // ascending
}

}  // namespace

TEST(NumlibRandomOrthogonal, HaarMatricesAreOrthogonalWithTheRightLaw) {
    RecordBoth();
    Reset(1, 31337);
    const int n = 20;
    std::vector<double> q(n * n);
    ASSERT_NE(imsls_d_random_orthogonal_matrix(n, kRet, q.data(), NUMLIB_END), nullptr);
    EXPECT_LT(OrthogonalityError(q.data(), n), 1e-13);
    std::vector<float> qf(n * n);
    imsls_f_random_orthogonal_matrix(n, kRet, qf.data(), NUMLIB_END);
    EXPECT_LT(OrthogonalityError(qf.data(), n), 1e-5);
    // The squared first entry of a Haar matrix of order 5 is Beta(1/2, 2).
    std::vector<double> first(20000);
    double m[25];
    for (double& x : first) {
        imsls_d_random_orthogonal_matrix(5, kRet, m, NUMLIB_END);
        x = m[0] * m[0];
    }
    EXPECT_GT(ks_pvalue(first, [](double t) { return imsls_d_beta_cdf(t, 0.5, 2); }), kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrthogonal, CorrelationMatricesHaveUnitDiagonalAndTheEigenvalues) {
    RecordBoth();
    Reset(1, 2718);
    const int n = 12;
    std::vector<double> lambda(n);
    double s = 0;
    // Assigns and sums in one step. The offset 0.05 keeps the first eigenvalue positive, since i *
    // i is 0 there.
    for (int i = 0; i < n; ++i) s += lambda[i] = 0.05 + i * i;
    // A correlation matrix of order n has trace n, so the eigenvalues must add up to n. The raw
    // sum is 506 + 0.6 = 506.6, and the factor 12 / 506.6 brings it to 12.
    for (double& l : lambda) l *= n / s;
    std::sort(lambda.begin(), lambda.end());
    std::vector<double> c(n * n);
    ASSERT_NE(imsls_d_random_orthogonal_matrix(n, kRet, c.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                               lambda.data(), NUMLIB_END),
              nullptr);
    for (int i = 0; i < n; ++i) {
        // Exact equality is intended, both for the unit diagonal and for the symmetry. Results
        // that were merely rounded close to 1 would fail.
        EXPECT_EQ(c[i * n + i], 1);
        for (int j = 0; j < n; ++j) EXPECT_EQ(c[i * n + j], c[j * n + i]);
    }
    std::vector<double> w = SymmetricEigenvalues(c, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], lambda[i], 1e-12) << i;
    // A given orthogonal matrix (a permutation) in place of a random one.
    std::vector<double> p(n * n, 0);
    // Row i has its single 1 in column (i + 3) mod 12. Such a matrix is orthogonal without
    // rounding error, and a change of orthogonal matrix must leave the eigenvalues as they were.
    for (int i = 0; i < n; ++i) p[i * n + (i + 3) % n] = 1;
    imsls_d_random_orthogonal_matrix(n, kRet, c.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES}, lambda.data(),
                                     int64_t{NUMLIB_OPT_RANDOM_A_MATRIX}, p.data(), NUMLIB_END);
    w = SymmetricEigenvalues(c, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], lambda[i], 1e-12) << i;
    std::vector<float> lf(lambda.begin(), lambda.end()), cf(n * n);
    float fs = 0;
    for (float x : lf) fs += x;
    // Rounding the eigenvalues to float moves their sum slightly off 12, so the difference is put
    // on the first one. That is the smallest, about 0.0012, and a correction at float rounding
    // level leaves it positive.
    lf[0] += n - fs;
    ASSERT_NE(imsls_f_random_orthogonal_matrix(n, kRet, cf.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                               lf.data(), NUMLIB_END),
              nullptr);
    EXPECT_EQ(cf[0], 1.0f);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrthogonal, TheFourEigenvalueConditions) {
    // Each set breaks one rule only. `negative` still adds up to 3, `off` adds up to 3.1, and
    // `equal` has the right sum but no two different values: with every eigenvalue 1 the identity
    // is the only possible matrix.
    const double negative[] = {2.5, -0.5, 1}, off[] = {1, 1, 1.1}, equal[] = {1, 1, 1}, ok[] = {0.5, 1, 1.5};
    const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The last row supplies an orthogonal matrix without eigenvalues. The matrix itself is valid,
    // being the identity; it is refused because the option has a meaning only together with
    // eigenvalues.
    struct Case {
        const double* eig;
        const double* given;
        const char* name;
    } cases[] = {{negative, nullptr, "STAT_EIGENVALUE_NOT_POS"},
                 {off, nullptr, "STAT_BAD_EIG_SUM"},
                 {equal, nullptr, "STAT_EIGS_NOT_DIFFERENT"},
                 {nullptr, a, "STAT_EIG_AND_A_MATRIX"}};
    for (const Case& c : cases) {
        RecordBoth();
        double out[9] = {7};
        double* r = c.eig ? imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                                             c.eig, NUMLIB_END)
                          : imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_A_MATRIX},
                                                             c.given, NUMLIB_END);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(out[0], 7);
    }
    // The given matrix must be orthogonal within rounding and finite: a
    // sheared one, a NaN, an infinity are refused with nothing written; a
    // rotation perturbed at rounding level is taken.
    const double c6 = std::cos(0.6), s6 = std::sin(0.6);
    const double sheared[9] = {1, 0, 0, 0, 1, 0, 0, 5, 1}, nan[9] = {1, 0, 0, 0, NAN, 0, 0, 0, 1},
                 inf[9] = {1, 0, 0, 0, 1, 0, 0, 0, INFINITY},
                 rot[9] = {c6, -s6 * (1 + 1e-16), 0, s6, c6, 0, 0, 0, 1};
    for (const double* given : {sheared, nan, inf, rot}) {
        RecordBoth();
        double out[9] = {7};
        double* r = imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES}, ok,
                                                     int64_t{NUMLIB_OPT_RANDOM_A_MATRIX}, given, NUMLIB_END);
        // Compares pointers, not contents, to pick out the one matrix that must be accepted. For
        // it no message at all may be delivered.
        if (given == rot) {
            EXPECT_NE(r, nullptr);
            EXPECT_TRUE(g_deliveries.empty());
            continue;
        }
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(LastName(), "STAT_EIG_AND_A_MATRIX");
        EXPECT_EQ(out[0], 7);
    }
    RecordBoth();
    double out[9];
    EXPECT_EQ(imsls_d_random_orthogonal_matrix(1, kRet, out, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_BAD_MATRIX_ORDER");
    RecordBoth();
    // The counterpart to the refusals: 0.5, 1 and 1.5 are positive, different and add up to 3, so
    // the same call now succeeds without a message.
    EXPECT_NE(imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES}, ok, NUMLIB_END),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
}

namespace {

// The setup routine takes plain function pointers, which cannot carry state, so the count of
// evaluations has to live outside the function. A test sets it to zero before the call it wants to
// measure.
int g_cdf_calls = 0;
double ExpCdf(double x) {
    ++g_cdf_calls;
    // expm1 keeps full relative accuracy for small x, where 1 - exp(-x) would lose digits by
    // cancellation.
    return x <= 0 ? 0 : -std::expm1(-x);
}
float ExpCdfF(float x) { return static_cast<float>(ExpCdf(x)); }
double g_end = 1;  // what the distribution function gives at the last abscissa
// Scales the whole curve by g_end and not just its last point, so the column stays nondecreasing
// and the value at the end is the only fault the setup can find.
double ShortCdf(double x) { return x >= 40 ? g_end : g_end * ExpCdf(x); }
float ShortCdfF(float x) { return static_cast<float>(ShortCdf(x)); }

// Makes a table of nd rows by 5 columns with equally spaced abscissas from 0 to 40 in column 0 and
// zeros elsewhere. It needs nd of at least 2, because the spacing divides by nd - 1.
template <class T>
std::vector<T> ExpTable(int nd) {
    std::vector<T> t(static_cast<size_t>(nd) * 5, 0);
    for (int i = 0; i < nd; ++i) t[static_cast<size_t>(i) * 5] = static_cast<T>(40.0 * i / (nd - 1));
    return t;
}

// Works through logarithms so that neither 5^k nor k! can overflow for large k. Negative k gives
// 0, so a search running below the support finds no mass.
double Poisson5(int64_t k) { return k < 0 ? 0 : std::exp(k * std::log(5.0) - 5 - std::lgamma(k + 1.0)); }
float Poisson5F(int64_t k) { return static_cast<float>(Poisson5(k)); }

}  // namespace

TEST(NumlibContinuousTables, ExponentialTablePassesKsAndStaysInside) {
    RecordBoth();
    Reset(1, 60601);
    std::vector<double> t = ExpTable<double>(200);
    g_cdf_calls = 0;
    imsls_d_continuous_table_setup(ExpCdf, 0, 200, t.data(), NUMLIB_END);
    // One evaluation per row and no more. The distribution function comes from the user and may be
    // costly.
    EXPECT_EQ(g_cdf_calls, 200);
    EXPECT_EQ(t[1], 0);
    // The exponential tail beyond 40 is about 4e-18, so the function already rounds to 1 at the
    // last abscissa. No correction is needed there, and the cut cannot be seen by a test on 100000
    // draws.
    EXPECT_EQ(t[199 * 5 + 1], 1);
    std::vector<double> x(100000);
    ASSERT_NE(imsls_d_random_general_continuous(100000, 200, t.data(), kRet, x.data(), NUMLIB_END), nullptr);
    EXPECT_GT(ks_pvalue(x, [](double v) { return -std::expm1(-v); }), kMinP);
    EXPECT_GE(*std::min_element(x.begin(), x.end()), 0);
    EXPECT_LE(*std::max_element(x.begin(), x.end()), 40);
    // Option 1: column 1 given, the function never called.
    g_cdf_calls = 0;
    imsls_d_continuous_table_setup(ExpCdf, 1, 200, t.data(), NUMLIB_END);
    EXPECT_EQ(g_cdf_calls, 0);
    std::vector<float> tf = ExpTable<float>(200);
    imsls_f_continuous_table_setup(ExpCdfF, 0, 200, tf.data(), NUMLIB_END);
    std::vector<float> xf(100000);
    imsls_f_random_general_continuous(100000, 200, tf.data(), kRet, xf.data(), NUMLIB_END);
    std::vector<double> xd(xf.begin(), xf.end());
    EXPECT_GT(ks_pvalue(xd, [](double v) { return -std::expm1(-v); }), kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibContinuousTables, EndsCloseToOneAreSetWithAWarningOthersAreFatal) {
    // The distance from 1 that is forgiven depends on the precision: 1e-6 passes in float and
    // 1e-13 in double, with a warning and the last entry set to exactly 1. An end of 0.9 is fatal
    // in both.
    struct Case {
        bool dbl;
        double end;
        int type;
        const char* name;
    } cases[] = {{false, 1 - 1e-6, NUMLIB_WARNING, "STAT_SECOND_COL_TABLE3"},
                 {true, 1 - 1e-13, NUMLIB_WARNING, "STAT_SECOND_COL_TABLE3"},
                 {true, 0.9, NUMLIB_FATAL, "STAT_SECOND_COL_TABLE"},
                 {false, 0.9, NUMLIB_FATAL, "STAT_SECOND_COL_TABLE"}};
    for (const Case& c : cases) {
        RecordBoth();
        g_end = c.end;
        if (c.dbl) {
            std::vector<double> t = ExpTable<double>(50);
            imsls_d_continuous_table_setup(ShortCdf, 0, 50, t.data(), NUMLIB_END);
            if (c.type == NUMLIB_WARNING) {
                EXPECT_EQ(t[49 * 5 + 1], 1);
            }
        } else {
            std::vector<float> t = ExpTable<float>(50);
            imsls_f_continuous_table_setup(ShortCdfF, 0, 50, t.data(), NUMLIB_END);
            if (c.type == NUMLIB_WARNING) {
                EXPECT_EQ(t[49 * 5 + 1], 1.0f);
            }
        }
        EXPECT_EQ(LastName(), c.name) << c.end;
        EXPECT_EQ(imsls_n1rty(1), c.type);
    }
    // Puts the shared end value back to 1, so later users of ShortCdf do not inherit the last
    // case's 0.9.
    g_end = 1;
    RecordBoth();
    std::vector<double> t = ExpTable<double>(50);
    // Exchanging two neighbouring abscissas breaks the increasing order of column 0 and nothing
    // else.
    std::swap(t[10 * 5], t[11 * 5]);
    imsls_d_continuous_table_setup(ExpCdf, 0, 50, t.data(), NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_FIRST_COL_TABLE");
    // The generator checks columns 0 and 1 again.
    RecordBoth();
    t = ExpTable<double>(50);
    imsls_d_continuous_table_setup(ExpCdf, 0, 50, t.data(), NUMLIB_END);
    // Row 20 lies near x = 16.3, where the function is almost 1; 0.01 makes the column fall. The
    // table was valid after setup, so only a second check inside the generator can find this.
    t[20 * 5 + 1] = 0.01;
    double x[4] = {-7, -7, -7, -7};
    EXPECT_EQ(imsls_d_random_general_continuous(4, 50, t.data(), kRet, x, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_SECOND_COL_TABLE");
    EXPECT_EQ(x[0], -7);
}

TEST(NumlibDiscreteTables, PoissonTableMatchesThePmfAndBothSamplersPass) {
    RecordBoth();
    Reset(1, 1234);
    int64_t imin = 0, nmass = 0;
    double* t = imsls_d_discrete_table_setup(Poisson5, 1e-12, 20, &imin, &nmass, NUMLIB_END);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(imin, 0);
    EXPECT_GT(nmass, 15);
    // Stops one short of the end, because the last cumulative value is set to exactly 1 and so
    // differs from the Poisson value by the tail left out.
    for (int64_t i = 0; i + 1 < nmass; ++i) EXPECT_NEAR(t[i], imsls_d_poisson_cdf(i, 5), 1e-13) << i;
    EXPECT_EQ(t[nmass - 1], 1);
    // The layout is nmass cumulative values, then the number of index entries, then the entries
    // that let a lookup start close to its target. The count stored with them is how the sampler
    // knows where the index ends.
    EXPECT_EQ(t[nmass], 20);
    std::vector<int64_t> k(100000);
    // With the table option the array is read as cumulative values plus index. Without it, as in
    // the second call below, the same argument is read as plain probabilities.
    imsls_d_random_general_discrete(100000, imin, nmass, t, kRet, k.data(), int64_t{NUMLIB_OPT_RANDOM_TABLE},
                                    NUMLIB_END);
    EXPECT_GT(chi2_pvalue(k, [](int64_t v) { return imsls_d_poisson_cdf(v, 5); }, 0), kMinP);
    EXPECT_GE(*std::min_element(k.begin(), k.end()), imin);
    EXPECT_LE(*std::max_element(k.begin(), k.end()), imin + nmass - 1);
    // The alias method from the probabilities themselves (shifted by imin 3).
    std::vector<double> p(static_cast<size_t>(nmass));
    for (int64_t i = 0; i < nmass; ++i) p[i] = Poisson5(i);
    // The probabilities stop at nmass - 1 and so fall short of 1 by the remaining tail. Adding it
    // to the last one makes the sum right, which the sampler checks.
    p.back() += 1 - std::accumulate(p.begin(), p.end(), 0.0);
    imsls_d_random_general_discrete(100000, 3, nmass, p.data(), kRet, k.data(), NUMLIB_END);
    // Values start at imin = 3, so v stands for the Poisson value v - 3 and the chi-squared cells
    // start at 3.
    EXPECT_GT(chi2_pvalue(k, [](int64_t v) { return imsls_d_poisson_cdf(v - 3, 5); }, 3), kMinP);
    EXPECT_GE(*std::min_element(k.begin(), k.end()), 3);
    EXPECT_LE(*std::max_element(k.begin(), k.end()), 3 + nmass - 1);
    imsl_free_allocated_memory(t);
    // A wide tolerance leaves tails out: imin moves up.
    imin = 0;
    float* tf = imsls_f_discrete_table_setup(Poisson5F, 0.02f, 5, &imin, &nmass, NUMLIB_END);
    ASSERT_NE(tf, nullptr);
    // P(0) = e^-5 is about 0.0067, below the tolerance of 0.02, while P(0) + P(1) is about 0.040.
    // Only the value 0 is dropped at the low end.
    EXPECT_EQ(imin, 1);
    EXPECT_EQ(tf[nmass - 1], 1.0f);
    imsl_free_allocated_memory(tf);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibDiscreteTables, GivenCumulativeValuesAreCompletedInPlaceOrRefused) {
    RecordBoth();
    // Filled with -1 to show how far the call writes: 5 cumulative values and 4 further entries
    // take up 9 places, so t[9] must still be -1.
    std::vector<double> t(12, -1);
    // Holds a tie at 0.35, which stands for a value of probability zero and is allowed, and an end
    // 1e-10 below 1, inside the tolerance of 1e-8, which is raised to exactly 1.
    const double cum[] = {0.1, 0.35, 0.35, 0.8, 1 - 1e-10};
    std::copy(cum, cum + 5, t.begin());
    int64_t imin = 7, nmass = 5;
    EXPECT_EQ(imsls_d_discrete_table_setup(nullptr, 1e-8, 4, &imin, &nmass, int64_t{NUMLIB_OPT_TABLE_GIVEN}, kRet,
                                           t.data(), int64_t{12}, NUMLIB_END),
              t.data());
    EXPECT_EQ(t[4], 1);
    EXPECT_EQ(t[5], 4);
    EXPECT_EQ(t[6], 1);  // level 0
    EXPECT_EQ(t[7], 2);  // level 1/3: first reaching it is 0.35
    // Entries count from 1: 0.35 does not reach 2/3, and 0.8 is the fourth value.
    EXPECT_EQ(t[8], 4);  // level 2/3
    EXPECT_EQ(t[9], -1);
    EXPECT_TRUE(g_deliveries.empty());
    // The third row asks for 3 + 11 = 14 places in an array of 12. The fourth says that values are
    // given but passes no array of the caller's holding them.
    struct Case {
        double cum[3];
        int64_t nndx, length;
        bool given;
        const char* name;
    } cases[] = {{{0.2, 0.1, 1}, 2, 12, true, "STAT_CUMPR_NOT_INCREASING"},
                 {{0.2, 0.5, 0.9}, 2, 12, true, "STAT_CUMPR_NOT_DEL_FROM_ONE"},
                 {{0.2, 0.5, 1}, 11, 12, true, "STAT_BAD_CUMPR_LENGTH"},
                 {{0.2, 0.5, 1}, 2, 12, false, "STAT_INDEX_AND_RETURN_USER"}};
    for (const Case& c : cases) {
        RecordBoth();
        std::vector<double> u(12, 0);
        std::copy(c.cum, c.cum + 3, u.begin());
        int64_t lo = 0, m = 3;
        double* r = c.given ? imsls_d_discrete_table_setup(nullptr, 1e-3, c.nndx, &lo, &m,
                                                           int64_t{NUMLIB_OPT_TABLE_GIVEN}, kRet, u.data(), c.length,
                                                           NUMLIB_END)
                            : imsls_d_discrete_table_setup(nullptr, 1e-3, c.nndx, &lo, &m,
                                                           int64_t{NUMLIB_OPT_TABLE_GIVEN}, NUMLIB_END);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(LastName(), c.name);
    }
}

TEST(NumlibDiscreteTables, TamperedTablesAreRefusedBeforeAnyLookup) {
    int64_t imin = 0, nmass = 0;
    double* good = imsls_d_discrete_table_setup(Poisson5, 1e-10, 8, &imin, &nmass, NUMLIB_END);
    ASSERT_NE(good, nullptr);
    // The table takes nmass + 8 places: the cumulative values, the count 8 and 7 index entries.
    // Reading it by this length makes an exact copy for the cases to spoil.
    const int64_t len = nmass + 8;
    // One entry is changed, or the claimed nmass or length. An index entry has to be a whole
    // number from 1 to nmass, so 0, nmass + 1 and 2.5 all fail. A count of 9 would reach past the
    // given length, and 1e300 does not even fit an integer. The two rows that rewrite good[0] with
    // itself leave the table intact and lie only about its size.
    struct Case {
        int64_t at;
        double value;
        int64_t nmass_delta, length;
        const char* name;
    } cases[] = {{nmass + 3, 0, 0, len, "STAT_BAD_CUMPR_VAL"},
                 {nmass + 3, double(nmass + 1), 0, len, "STAT_BAD_CUMPR_VAL"},
                 {nmass + 3, 2.5, 0, len, "STAT_BAD_CUMPR_VAL"},
                 {nmass, 9, 0, len, "STAT_BAD_CUMPR_LENGTH"},
                 {nmass, 1e300, 0, len, "STAT_BAD_CUMPR_LENGTH"},
                 {4, 0.001, 0, len, "STAT_BAD_CUMPR_VAL"},
                 {nmass - 1, 0.999, 0, len, "STAT_BAD_CUMPR_VAL"},
                 {0, good[0], 0, nmass - 1, "STAT_BAD_CUMPR_LENGTH"},
                 {0, good[0], 3, len, "STAT_BAD_CUMPR_VAL"}};
    for (const Case& c : cases) {
        RecordBoth();
        std::vector<double> t(good, good + len);
        t[static_cast<size_t>(c.at)] = c.value;
        int64_t out[3] = {-9, -9, -9};
        EXPECT_EQ(imsls_d_random_general_discrete(3, imin, nmass + c.nmass_delta, t.data(), kRet, out,
                                                  int64_t{NUMLIB_OPT_RANDOM_TABLE}, int64_t{NUMLIB_OPT_TABLE_LENGTH},
                                                  c.length, NUMLIB_END),
                  nullptr)
            << c.at;
        EXPECT_EQ(LastName(), c.name) << c.at;
        EXPECT_EQ(out[0], -9);
    }
    imsl_free_allocated_memory(good);
    // The first set adds up to 1 in spite of its negative entry, so only a check of the single
    // values can refuse it. The second is nonnegative but adds up to 0.9.
    const double neg[] = {0.5, -0.1, 0.6}, off[] = {0.5, 0.2, 0.2};
    RecordBoth();
    int64_t out[2];
    EXPECT_EQ(imsls_d_random_general_discrete(2, 0, 3, neg, kRet, out, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_PROBS_LT_ZERO");
    RecordBoth();
    EXPECT_EQ(imsls_d_random_general_discrete(2, 0, 3, off, kRet, out, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_PROBS_SUM_NOT_ONE");
}

namespace {

// Counts the evaluations of Two, to show that the intensity function is really consulted and not
// replaced by its bounds.
int g_rate_calls = 0;
double Two(double) {
    ++g_rate_calls;
    return 2;
}
double Linear(double t) { return t; }
float LinearF(float t) { return t; }
// Stays under the upper bound of 10 used in the test until t passes 5 and then breaks it, so the
// fault appears only after the process has run for a while.
double TooHigh(double t) { return t > 5 ? 11 : 1; }

}  // namespace

TEST(NumlibPoissonProcess, ConstantIntensityGivesPoissonCountsAndExponentialGaps) {
    RecordBoth();
    Reset(1, 909);
    std::vector<int64_t> counts(4000);
    std::vector<double> gaps;
    std::vector<double> out(400);
    g_rate_calls = 0;
    for (int64_t& c : counts) {
        // Rate 2 over 50 time units gives a mean of 100 and a standard deviation of 10. The limit
        // of 400 events is thus 30 deviations away and does not cut the counts.
        imsls_d_random_npp(Two, 0, 50, 1.5, 2.5, 400, &c, kRet, out.data(), NUMLIB_END);
    }
    EXPECT_GT(g_rate_calls, 0);
    EXPECT_GT(chi2_pvalue(counts, [](int64_t k) { return imsls_d_poisson_cdf(k, 100); }, 0), kMinP);
    // Gaps away from the end of the window (m events always reached first).
    for (int rep = 0; rep < 2000; ++rep) {
        int64_t ne = 0;
        // The output holds the gaps between events, not their times. Fifty events at rate 2 take
        // about 25 units, so a window of 1e9 never ends first. Gaps cut short by the end of a
        // window would bias the sample.
        imsls_d_random_npp(Two, 0, 1e9, 1.5, 2.5, 50, &ne, kRet, out.data(), NUMLIB_END);
        ASSERT_EQ(ne, 50);
        gaps.insert(gaps.end(), out.begin(), out.begin() + 50);
    }
    EXPECT_GT(ks_pvalue(gaps, [](double x) { return -std::expm1(-2 * x); }), kMinP);
    // Intensity t on (0, 10]: Poisson(50) counts; m caps the count.
    for (int64_t& c : counts) imsls_d_random_npp(Linear, 0, 10, 0, 10, 400, &c, kRet, out.data(), NUMLIB_END);
    EXPECT_GT(chi2_pvalue(counts, [](int64_t k) { return imsls_d_poisson_cdf(k, 50); }, 0), kMinP);
    int64_t ne = 0;
    float of[5];
    imsls_f_random_npp(LinearF, 0, 10, 0, 10, 5, &ne, kRet, of, NUMLIB_END);
    // With 50 events expected the limit of 5 is practically certain to be reached, and ne then
    // reports the limit and not the events that would have followed.
    EXPECT_EQ(ne, 5);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibPoissonProcess, BadTimesBoundsAndIntensitiesAreFatal) {
    struct Case {
        double t0, t1, lo, hi;
        double (*f)(double);
        const char* name;
    } cases[] = {{-1, 5, 0, 1, Linear, "STAT_BAD_TIME1"},
                 {5, 5, 0, 1, Linear, "STAT_BAD_TIME1"},
                 {0, 5, 2, 1, Linear, "STAT_BAD_TIME2"},
                 {0, 5, -1, 1, Linear, "STAT_BAD_TIME2"},
                 {0, 10, 0, 10, TooHigh, "STAT_BAD_RATE_FCN2"},
                 {1, 10, 0, 10, [](double) { return -1.0; }, "STAT_BAD_RATE_FCN1"},
                 // candidate gaps below the spacing of doubles at t1
                 {6, 8, 0, 6.4e293, Linear, "STAT_BAD_TIME2"},
                 // 10^8 candidates expected, each rejected: ends after 2^24 evaluations
                 {0, 1, 0, 1e8, [](double) { return 0.0; }, "STAT_BAD_TIME2"}};
    for (const Case& c : cases) {
        RecordBoth();
        int64_t ne = -5;
        double out[100] = {-3};
        EXPECT_EQ(imsls_d_random_npp(c.f, c.t0, c.t1, c.lo, c.hi, 100, &ne, kRet, out, NUMLIB_END), nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(ne, -5);
        // In the TooHigh case candidates come at rate 10 and about one in ten is accepted up to t
        // = 5, so several events exist before the fault is found. Still nothing may have reached
        // the caller's array.
        EXPECT_EQ(out[0], -3);
    }
}

namespace {

// Rows (j + 1, -(j + 1)), j from `from`.
std::vector<double> Rows(int count, int from) {
    std::vector<double> p;
    for (int j = from; j < from + count; ++j) p.insert(p.end(), {double(j + 1), -double(j + 1)});
    return p;
}

}  // namespace

TEST(NumlibRandomSample, TwoPartRunsAreUniformAndRowsMatchTheirNumbers) {
    RecordBoth();
    Reset(1, 77);
    const int s = 5, r1 = 8, r2 = 12;
    const std::vector<double> a = Rows(r1, 0), b = Rows(r2, r1);
    std::vector<int> hits(r1 + r2, 0);
    for (int run = 0; run < 10000; ++run) {
        int64_t index[s], seen = -1;
        double smp[2 * s];
        // The first call starts a run: it fills index and sets seen to the rows read so far. Both
        // belong to the caller and must be handed unchanged to the next call, which has no other
        // memory of the first part.
        imsls_d_random_sample(r1, 2, a.data(), s, kRet, smp, int64_t{NUMLIB_OPT_FIRST_CALL}, index, &seen, NUMLIB_END);
        ASSERT_EQ(seen, r1);
        // Here the sample array follows seen within the same option, not through the return
        // option, because the call updates the sample already in it.
        imsls_d_random_sample(r2, 2, b.data(), s, int64_t{NUMLIB_OPT_ADDITIONAL_CALL}, index, &seen, smp, NUMLIB_END);
        ASSERT_EQ(seen, r1 + r2);
        std::vector<int64_t> sorted(index, index + s);
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (int k = 0; k < s; ++k) {
            ASSERT_GE(index[k], 1);
            ASSERT_LE(index[k], r1 + r2);
            // Row numbers count from 1 across both parts, so a row taken from b has an index of 9
            // to 20. Checking both columns shows that a replaced row was copied whole and that its
            // index moved with it.
            ASSERT_EQ(smp[2 * k], double(index[k]));
            ASSERT_EQ(smp[2 * k + 1], -double(index[k]));
            ++hits[index[k] - 1];
        }
    }
    // Each row is in the sample with probability s / 20: chi-squared over rows.
    double chi = 0;
    // The expected count is 10000 * 5 / 20 = 2500 for a row of either part. Favouring the first
    // part or the second would push the two groups away from it in opposite directions.
    const double expect = 10000.0 * s / (r1 + r2);
    for (int h : hits) chi += (h - expect) * (h - expect) / expect;
    EXPECT_GT(1 - imsls_d_chi_squared_cdf(chi, r1 + r2 - 1), kMinP);
    // A first part smaller than the sample: the reservoir fills first.
    int64_t index[s], seen = 0;
    double smp[2 * s];
    const std::vector<double> c = Rows(3, 0), d = Rows(4, 3);
    // Three rows cannot fill five places, so two stay open and seen is 3. The second call has to
    // fill these with its first rows before it starts replacing others.
    imsls_d_random_sample(3, 2, c.data(), s, kRet, smp, int64_t{NUMLIB_OPT_FIRST_CALL}, index, &seen, NUMLIB_END);
    imsls_d_random_sample(4, 2, d.data(), s, int64_t{NUMLIB_OPT_ADDITIONAL_CALL}, index, &seen, smp, NUMLIB_END);
    EXPECT_EQ(seen, 7);
    for (int k = 0; k < s; ++k) EXPECT_EQ(smp[2 * k], double(index[k]));
    // One part: s rows, in order.
    float f[2 * 4];
    const std::vector<float> pf = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    imsls_f_random_sample(6, 2, pf.data(), 4, kRet, f, NUMLIB_END);
    // Strictly increasing first columns show that the input order is kept and also that no row was
    // taken twice.
    for (int k = 1; k < 4; ++k) EXPECT_LT(f[2 * (k - 1)], f[2 * k]);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomSample, BadSizesAndTamperedRunStatesAreRefused) {
    const std::vector<double> a = Rows(6, 0);
    double out[12] = {-8};
    struct Case {
        int64_t r, v, s;
        const char* name;
    } cases[] = {{-1, 2, 2, "STAT_NROW_NONNEGATIVE"},
                 {6, 0, 2, "STAT_NVAR_LT_ONE"},
                 {6, 2, 0, "STAT_BAD_SAMPLE_SIZE2"},
                 {6, 2, 7, "STAT_BAD_SAMPLE_SIZE"}};
    for (const Case& c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_random_sample(c.r, c.v, a.data(), c.s, kRet, out, NUMLIB_END), nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(out[0], -8);
    }
    // A run state as a caller might hand it back. In the second row only two rows were seen, so
    // the third place is legitimately empty, but index 3 is more than 2. The last row would
    // overflow int64_t when the 6 new rows are added to seen.
    struct Run {
        int64_t seen, index[3];
    } runs[] = {{-1, {1, 2, 3}}, {2, {1, 3, 0}}, {10, {1, 0, 3}}, {10, {1, 11, 3}}, {INT64_MAX - 2, {1, 2, 3}}};
    for (const Run& run : runs) {
        RecordBoth();
        // The call takes index and seen through pointers it may write to, so it works on a copy
        // that can then be compared with the original.
        Run copy = run;
        double smp[6] = {-8};
        EXPECT_EQ(imsls_d_random_sample(6, 2, a.data(), 3, int64_t{NUMLIB_OPT_ADDITIONAL_CALL}, copy.index, &copy.seen,
                                        smp, NUMLIB_END),
                  nullptr);
        EXPECT_EQ(LastName(), "STAT_BAD_NROW_NSAMP") << run.seen;
        EXPECT_EQ(copy.seen, run.seen);
        EXPECT_EQ(smp[0], -8);
    }
    RecordBoth();
    int64_t index[3] = {1, 2, 3}, seen = 3;
    // The additional call already names the array of the sample, so the return option beside it
    // would give a second destination. The two exclude each other.
    EXPECT_EQ(imsls_d_random_sample(6, 2, a.data(), 3, kRet, out, int64_t{NUMLIB_OPT_ADDITIONAL_CALL}, index, &seen,
                                    out, NUMLIB_END),
              nullptr);
    EXPECT_EQ(LastName(), "STAT_MUT_EXCLUSIVE");
}

TEST(NumlibRandomArma, GivenInnovationsFollowTheRecurrence) {
    RecordBoth();
    const int n = 300;
    const double ar[] = {0.5, -0.2}, ma[] = {0.4, 0.3, -0.1};
    const int64_t al[] = {1, 4}, ml[] = {2, 3, 7};
    const double mu = 1.5;
    const int L = 7, P = 4;
    // The innovations start L = 7 places before the series, since the longest moving average lag
    // reaches that far back from the first value. The innovation of time t is at a[L + t - 1].
    std::vector<double> a(n + L);
    for (int i = 0; i < n + L; ++i) a[i] = std::sin(0.37 * i) + 0.1 * i / n;
    std::vector<double> w(n);
    imsls_d_random_arma(n, 2, ar, 3, ma, kRet, w.data(), int64_t{NUMLIB_OPT_ARMA_CONSTANT}, &mu,
                        int64_t{NUMLIB_OPT_ARMA_INPUT_NOISE}, a.data(), int64_t{NUMLIB_OPT_ARMA_AR_LAGS}, al,
                        int64_t{NUMLIB_OPT_ARMA_MA_LAGS}, ml, NUMLIB_END);
    // The test's own recurrence, start values mu / (1 - sum phi).
    std::vector<double> ref(P + n, mu / (1 - 0.3));
    // Autoregressive terms are added and moving average terms subtracted. The lag arrays pick the
    // terms: ar[1] multiplies the value four steps back, not two.
    for (int t = 1; t <= n; ++t) {
        double x = mu + a[L + t - 1];
        for (int i = 0; i < 2; ++i) x += ar[i] * ref[P + t - 1 - al[i]];
        for (int j = 0; j < 3; ++j) x -= ma[j] * a[L + t - 1 - ml[j]];
        ref[P + t - 1] = x;
    }
    for (int t = 0; t < n; ++t) EXPECT_NEAR(w[t], ref[P + t], 1e-14 * std::max(1.0, std::fabs(ref[P + t]))) << t;
    // Given start values.
    const double st[] = {1, 2, 3, 4};
    imsls_d_random_arma(n, 2, ar, 3, ma, kRet, w.data(), int64_t{NUMLIB_OPT_ARMA_INPUT_NOISE}, a.data(),
                        int64_t{NUMLIB_OPT_ARMA_AR_LAGS}, al, int64_t{NUMLIB_OPT_ARMA_MA_LAGS}, ml,
                        int64_t{NUMLIB_OPT_ARMA_START}, st, NUMLIB_END);
    // Start values run from oldest to newest: lag 1 finds 4 and lag 4 finds 1. No constant is
    // passed this time, so none enters the sum, and the last term is positive because its
    // coefficient is -0.1.
    EXPECT_NEAR(w[0], a[L] + 0.5 * 4 - 0.2 * 1 - 0.4 * a[L - 2] - 0.3 * a[L - 3] + 0.1 * a[L - 7], 1e-14);
    EXPECT_TRUE(g_deliveries.empty());
    // Drawn innovations come back through 25050; variance scales them.
    Reset(1, 31);
    // Without given lags one moving average term means lag 1, so one innovation before the series
    // is needed: n + 1 in all, with noise[0] the early one.
    std::vector<double> noise(n + 1), w2(n);
    const double var = 4;
    imsls_d_random_arma(n, 1, ar, 1, ma, kRet, w2.data(), int64_t{NUMLIB_OPT_ARMA_VAR}, &var,
                        int64_t{NUMLIB_OPT_ARMA_OUTPUT_NOISE}, noise.data(), NUMLIB_END);
    // The same seed again yields the same normal values, which shows that the innovations are
    // drawn in order starting with the early one. A variance of 4 scales them by its root, 2.
    Reset(1, 31);
    std::vector<double> z(n + 1);
    imsls_d_random_normal(n + 1, kRet, z.data(), NUMLIB_END);
    for (int i = 0; i <= n; ++i) EXPECT_NEAR(noise[i], 2 * z[i], 1e-14);
    EXPECT_NEAR(w2[0], 0 + noise[1] + 0.5 * 0 - 0.4 * noise[0], 1e-14);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomArma, TheThreeConditionsAndBadLags) {
    const double ar[] = {0.5}, ma[] = {0.4};
    double w[10], a[11] = {0}, out_noise[11] = {-5};
    RecordBoth();
    const double neg = -4;
    imsls_d_random_arma(10, 1, ar, 1, ma, kRet, w, int64_t{NUMLIB_OPT_ARMA_VAR}, &neg, NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_RNARM_NEG_VAR");
    EXPECT_EQ(imsls_n1rty(1), NUMLIB_WARNING);
    RecordBoth();
    imsls_d_random_arma(10, 1, ar, 1, ma, kRet, w, int64_t{NUMLIB_OPT_ARMA_INPUT_NOISE}, a,
                        int64_t{NUMLIB_OPT_ARMA_OUTPUT_NOISE}, out_noise, NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_RNARM_IO_NOISE");
    EXPECT_EQ(out_noise[0], -5);
    RecordBoth();
    const double one = 1;
    // A variance beside given innovations earns only a note, while asking for input and output of
    // innovations at once is an error of its own kind, checked above.
    imsls_d_random_arma(10, 1, ar, 1, ma, kRet, w, int64_t{NUMLIB_OPT_ARMA_INPUT_NOISE}, a,
                        int64_t{NUMLIB_OPT_ARMA_VAR}, &one, NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_RNARM_INPUT_NOISE");
    EXPECT_EQ(imsls_n1rty(1), NUMLIB_NOTE);
    // A lag of 0 would make a value depend on itself, and 2^31 is one more than the largest signed
    // 32-bit integer.
    const int64_t bad_lag[] = {0}, huge_lag[] = {int64_t{1} << 31};
    RecordBoth();
    EXPECT_EQ(imsls_d_random_arma(10, 1, ar, 1, ma, kRet, w, int64_t{NUMLIB_OPT_ARMA_AR_LAGS}, bad_lag, NUMLIB_END),
              nullptr);
    EXPECT_EQ(LastName(), "STAT_RNARM_ILLEGAL_LAGAR");
    RecordBoth();
    EXPECT_EQ(imsls_d_random_arma(10, 1, ar, 1, ma, kRet, w, int64_t{NUMLIB_OPT_ARMA_MA_LAGS}, huge_lag, NUMLIB_END),
              nullptr);
    EXPECT_EQ(LastName(), "STAT_RNARM_ILLEGAL_LAGMA");
    RecordBoth();
    EXPECT_EQ(imsls_d_random_arma(10, -1, ar, 1, ma, kRet, w, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_RNARM_NEG_NP");
    RecordBoth();
    float wf[5];
    const float arf[] = {0.5f};
    // With no moving average terms the coefficient pointer may be null, and no message is
    // delivered.
    EXPECT_NE(imsls_f_random_arma(5, 1, arf, 0, nullptr, kRet, wf, NUMLIB_END), nullptr);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomFromData, OneNeighbourReproducesPointsAndMoreKeepTheMean) {
    RecordBoth();
    Reset(1, 4040);
    const int s = 40, d = 3;
    std::vector<double> x(s * d);
    for (int i = 0; i < s * d; ++i) x[i] = std::sin(1.7 * i) * (1 + i % 3);
    std::vector<double> out(500 * d);
    imsls_d_random_mvar_from_data(500, d, s, x.data(), 1, kRet, out.data(), NUMLIB_END);
    for (int r = 0; r < 500; ++r) {
        // With a single neighbour there is nothing to mix, so an output row must be an exact copy
        // of a data row. Comparing whole rows also catches coordinates taken from different
        // points.
        bool found = false;
        for (int i = 0; i < s && !found; ++i)
            found = std::equal(out.begin() + r * d, out.begin() + (r + 1) * d, x.begin() + i * d);
        ASSERT_TRUE(found) << r;
    }
    // With every point as a neighbour the expected vector is the sample mean.
    const int many = 20000;
    std::vector<double> big(static_cast<size_t>(many) * d);
    imsls_d_random_mvar_from_data(many, d, s, x.data(), s, kRet, big.data(), NUMLIB_END);
    for (int j = 0; j < d; ++j) {
        double m = 0, mx = 0, v = 0;
        for (int i = 0; i < s; ++i) mx += x[i * d + j] / s;
        for (int i = 0; i < s; ++i) v += (x[i * d + j] - mx) * (x[i * d + j] - mx) / s;
        for (int r = 0; r < many; ++r) m += big[r * d + j] / many;
        // The tolerance is five standard errors of a mean of 20000 values, with v the variance of
        // column j in the data. It adapts to the columns, whose scales are 1, 2 and 3.
        EXPECT_NEAR(m, mx, 5 * std::sqrt(v / many)) << j;
    }
    float f[6];
    const std::vector<float> xf(x.begin(), x.end());
    EXPECT_NE(imsls_f_random_mvar_from_data(2, d, s, xf.data(), 3, kRet, f, NUMLIB_END), nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    // The number of neighbours must lie between 1 and the 40 points of the sample; these are the
    // nearest values outside on either side.
    for (int64_t k : {0, 41}) {
        RecordBoth();
        EXPECT_EQ(imsls_d_random_mvar_from_data(2, d, s, x.data(), k, kRet, out.data(), NUMLIB_END), nullptr);
        EXPECT_EQ(LastName(), "STAT_BAD_K_RANGE");
    }
}
