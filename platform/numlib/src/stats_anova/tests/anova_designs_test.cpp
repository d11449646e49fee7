// Factorial, nested and balanced mixed-model analyses of variance against R
// (golden/anova_designs.R: aov, lme4's REML fits on balanced data, closed
// forms of the unbalanced nested expected mean squares), exact fractions
// (golden/anova_nested_ems.py, by quadratic forms), NIST's one-way sets laid
// out as designs, and the conditions each entry reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <numlib/anova_designs.h>
#include <numlib/numlib.h>

#include "golden/anova_designs_golden.inc"
#include "golden/anova_nested_ems_golden.inc"
#include "recorder.h"
#include "strd_anova.h"

namespace {

// Closes the option list of each call below. It is typed as int64_t, as the option codes are at
// the calls, because a variadic argument is passed with the type it is written with and is not
// converted for the callee.
constexpr int64_t kEnd = 0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using V = std::vector<double>;
using I = std::vector<int64_t>;

// Counts the significant digits on which two values agree, as minus the log of the relative error:
// 1.001 against 1 gives about 3. Equal values return 17 early, which also keeps 0 against 0 from
// becoming 0/0. A NaN result stays NaN and so fails any EXPECT_GE on it.
double Digits(double got, double want) {
    if (got == want) return 17;
    return -std::log10(std::fabs(got - want) / std::fabs(want));
}

// Compares element by element with a relative tolerance. A tol of 0 demands equality, and a NaN in
// want demands a NaN in got. The function returns void because ASSERT_EQ needs that; a size
// mismatch leaves this helper only, and the calling test goes on.
void ExpectRel(const V &got, const V &want, double tol, const char *what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        if (std::isnan(want[k])) {
            EXPECT_TRUE(std::isnan(got[k])) << k;
            continue;
        }
        // The 1e-300 keeps the bound from being exactly zero where want is 0, but it is so small
        // that such an element must in practice come out as 0.
        EXPECT_NEAR(got[k], want[k], tol * (std::fabs(want[k]) + 1e-300)) << k;
    }
}

// Takes the mean first and then sums squared deviations from it, so the reference total does not
// suffer the cancellation of a raw sum of squares less a correction.
double TotalSS(const V &y) {
    const double m = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
    double s = 0;
    for (double v : y) s += (v - m) * (v - m);
    return s;
}

// Column c of rows of width w.
V Column(const V &rows, std::size_t w, std::size_t c) {
    V out;
    // With w = 9 and c = 5, a 27-element array yields elements 5, 14 and 23, one from each row.
    for (std::size_t k = c; k < rows.size(); k += w) out.push_back(rows[k]);
    return out;
}

// ---- factorial ----

struct FactorialCase {
    const char *name;
    // The last entry is the number of replicates, not a factor: {2, 3, 9} is a 2 x 3 layout with 9
    // responses a cell, 54 in all.
    I levels;
    V y;
    int64_t error_code;  // 15620, 13980 or 0 (the default)
    int64_t order;       // -1: the default
    // tests holds four values per effect, beginning with degrees of freedom, sum of squares and F;
    // resid holds the error's degrees of freedom and sum of squares.
    V tests, resid;
};

// Runs one case with just the options it names and returns the p-value. Each combination needs a
// call of its own because the argument list is fixed at compile time. An error_code of 0 cannot
// simply be passed along: it equals kEnd and would close the list at that point.
double Factorial(const FactorialCase &c, double *table, double *tests, double *means) {
    // Local copies, since the case is const and its vectors would hand out pointers to const.
    I lv = c.levels;
    V y = c.y;
    std::vector<int64_t> w;  // option words
    auto call = [&](auto... rest) {
        return imsls_d_anova_factorial(static_cast<int64_t>(lv.size()), lv.data(), y.data(), rest...);
    };
    const int64_t T = NUMLIB_ANOVA_TABLE, E = NUMLIB_FACT_TEST_EFFECTS, M = NUMLIB_FACT_MEANS;
    const int64_t O = NUMLIB_FACT_MODEL_ORDER;
    if (c.order < 0 && c.error_code == 0) return call(T, table, E, tests, M, means, kEnd);
    if (c.order < 0) return call(T, table, E, tests, M, means, c.error_code, kEnd);
    if (c.error_code == 0) return call(O, c.order, T, table, E, tests, M, means, kEnd);
    // Here the error term and the order come ahead of the outputs, while the second call puts the
    // error term last, so the cases also vary the position of the options.
    return call(c.error_code, O, c.order, T, table, E, tests, M, means, kEnd);
}

// Each case is checked twice over: the effects and the error line against R, then the overall
// table against sums rebuilt from those effects and from the responses. The means are requested
// here too, but their values are checked in the next test.
TEST(AnovaFactorial, AgainstAovWithBothErrorTerms) {
    const FactorialCase cases[] = {
        {"warpbreaks within cells", {2, 3, 9}, WARP_Y, NUMLIB_FACT_PURE_ERROR, -1, WARP_CELLS_TESTS, WARP_CELLS_RESID},
        {"warpbreaks main effects", {2, 3, 9}, WARP_Y, NUMLIB_FACT_PURE_ERROR, 1, WARP_CELLS1_TESTS, WARP_CELLS1_RESID},
        {"warpbreaks pooled", {2, 3, 9}, WARP_Y, NUMLIB_FACT_POOL_INTERACTIONS, -1, WARP_POOLED_TESTS,
         WARP_POOLED_RESID},
        {"warpbreaks pooled by default", {2, 3, 9}, WARP_Y, 0, 2, WARP_POOLED_TESTS, WARP_POOLED_RESID},
        {"npk within cells", {2, 2, 2, 3}, NPK_Y, NUMLIB_FACT_PURE_ERROR, -1, NPK_CELLS_TESTS, NPK_CELLS_RESID},
        {"npk order 2", {2, 2, 2, 3}, NPK_Y, NUMLIB_FACT_PURE_ERROR, 2, NPK_CELLS2_TESTS, NPK_CELLS2_RESID},
        {"npk pooled", {2, 2, 2, 3}, NPK_Y, 0, -1, NPK_POOLED_TESTS, NPK_POOLED_RESID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        double table[15];
        // Four spare elements, one effect's worth, hold the marker -7 so that a write past the
        // expected effects shows up.
        V tests(c.tests.size() + 4, -7), means(200, -7);
        const double p = Factorial(c, table, tests.data(), means.data());
        EXPECT_TRUE(g_deliveries.empty());
        // In the main-effects case, for example, a row for the interaction would begin at this
        // element.
        EXPECT_EQ(tests[c.tests.size()], -7);  // nothing past the tested effects
        tests.resize(c.tests.size());
        ExpectRel(tests, c.tests, 1e-10, "effects");
        EXPECT_EQ(table[1], c.resid[0]);
        EXPECT_NEAR(table[4], c.resid[1], 1e-11 * c.resid[1]);
        // The layout is balanced, so the effects are orthogonal and their sums of squares add up
        // to the model's. For warpbreaks with the interaction, the degrees of freedom add to 1 + 2
        // + 2 = 5.
        double dfm = 0, ssm = 0;
        for (std::size_t k = 0; k < c.tests.size(); k += 4) {
            dfm += c.tests[k];
            ssm += c.tests[k + 1];
        }
        EXPECT_EQ(table[0], dfm);
        // The total line depends on the responses alone, so it is the same for each error term and
        // model order: 54 responses give 53 degrees of freedom.
        EXPECT_EQ(table[2], static_cast<double>(c.y.size() - 1));
        EXPECT_NEAR(table[3], ssm, 1e-11 * ssm);
        EXPECT_NEAR(table[5], TotalSS(c.y), 1e-11 * TotalSS(c.y));
        // F is the model mean square over the error mean square, rebuilt here from the golden sums
        // rather than from other table elements.
        EXPECT_NEAR(table[8], (ssm / dfm) / (c.resid[1] / c.resid[0]), 1e-10 * table[8]);
        // The returned value and table element 9 are the same p-value, so they must agree to the
        // last bit.
        EXPECT_EQ(p, table[9]);
        EXPECT_NEAR(table[13], std::accumulate(c.y.begin(), c.y.end(), 0.0) / static_cast<double>(c.y.size()), 1e-12 * table[13]);
    }
}

TEST(AnovaFactorial, EveryMarginalMeanAndSinglePrecision) {
    I lv = {2, 3, 9};
    V y = WARP_Y;
    V want = WARP_MEANS;  // 3 x 4: entry 2 (wool) or 3 (tension) the mean over it
    // A 3 x 4 array has 12 means: 6 cells, 2 for wool, 3 for tension and the overall one. The
    // thirteenth element is a marker that must survive the call.
    V means(want.size() + 1, -7);
    RecordBoth();
    imsls_d_anova_factorial(3, lv.data(), y.data(), int64_t{NUMLIB_FACT_PURE_ERROR}, int64_t{NUMLIB_FACT_MEANS},
                            means.data(), kEnd);
    EXPECT_EQ(means.back(), -7);
    means.pop_back();
    ExpectRel(means, want, 1e-14, "means");
    // Single precision: the same analysis rounded.
    std::vector<float> yf(y.begin(), y.end()), tf(15), ef(12);
    const float p = imsls_f_anova_factorial(3, lv.data(), yf.data(), int64_t{NUMLIB_FACT_PURE_ERROR},
                                            int64_t{NUMLIB_ANOVA_TABLE}, tf.data(), int64_t{NUMLIB_FACT_TEST_EFFECTS},
                                            ef.data(), kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(p, tf[9]);
    const V tests = WARP_CELLS_TESTS;
    // Twelve values are three effects of four each. The tolerance of 2e-6 is about 17 times the
    // spacing of floats near 1.
    ExpectRel(V(ef.begin(), ef.end()), tests, 2e-6, "float effects");
}

TEST(AnovaFactorial, KeepsItsDigitsUnderALargeOffset) {
    // warpbreaks + 1e9 is stored exactly: the sums of squares must not move.
    I lv = {2, 3, 9};
    V y = WARP_Y, tests(12), shifted_tests(12);
    double table[15], shifted[15];
    imsls_d_anova_factorial(3, lv.data(), y.data(), int64_t{NUMLIB_FACT_PURE_ERROR}, int64_t{NUMLIB_ANOVA_TABLE},
                            table, int64_t{NUMLIB_FACT_TEST_EFFECTS}, tests.data(), kEnd);
    // Shifts y in place, so the unshifted reference has to be computed before this line. Squares
    // of the shifted responses are near 1e18, where neighbouring doubles are 128 apart, so an
    // analysis built on raw sums of squares would lose the digits compared below.
    for (double &v : y) v += 1e9;
    imsls_d_anova_factorial(3, lv.data(), y.data(), int64_t{NUMLIB_FACT_PURE_ERROR}, int64_t{NUMLIB_ANOVA_TABLE},
                            shifted, int64_t{NUMLIB_FACT_TEST_EFFECTS}, shifted_tests.data(), kEnd);
    // Element 13, the grand mean, is left out because it moves with the offset; the elements
    // listed should not depend on it.
    for (int k : {3, 4, 5, 8, 9, 10, 12}) EXPECT_NEAR(shifted[k], table[k], 1e-12 * std::fabs(table[k])) << k;
    ExpectRel(shifted_tests, tests, 1e-12, "effects");
}

// ---- NIST's one-way sets as a factorial with replicates, a two-level
// nested design and a balanced model of one effect ----

TEST(AnovaDesigns, NistSetsMeetTheirCertifiedDigits) {
    // The least number of digits asked of each set. It falls from 12 to 3.8 because the harder
    // sets carry many constant leading digits: rounding the data to double already uses up
    // precision before any arithmetic is done.
    const struct {
        const char *name;
        double digits;
    } sets[] = {{"SiRstv", 12},  {"SmLs01", 12}, {"SmLs02", 12}, {"SmLs03", 12}, {"AtmWtAg", 9.5}, {"SmLs04", 9.5},
                {"SmLs05", 9.5}, {"SmLs06", 9.5}, {"SmLs07", 3.8}, {"SmLs08", 3.8}, {"SmLs09", 3.8}};
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        const StrdAnova a = ReadStrdAnova(NUMLIB_FIXTURES "/strd", s.name);
        // Two subscripts, group and replicate. The replicate count is read from the first group,
        // and the loop below asserts that the other groups match it, since all three entries
        // assume a rectangular layout.
        I lv = {static_cast<int64_t>(a.groups.size()), static_cast<int64_t>(a.groups.begin()->second.size())};
        V y;
        for (const auto &[g, ys] : a.groups) {
            ASSERT_EQ(static_cast<int64_t>(ys.size()), lv[1]);
            // Appending group by group makes the replicate the fastest-moving subscript, the order
            // that the level array describes.
            y.insert(y.end(), ys.begin(), ys.end());
        }
        RecordBoth();
        double t[3][15];
        // One effect, made of factor 1 alone, which is also the one random factor. The replicate
        // subscript appears in no effect and so becomes error, which makes this model the same
        // one-way analysis as the other two.
        I per = {1}, idx = {1}, rnd = {1};
        imsls_d_anova_factorial(2, lv.data(), y.data(), int64_t{NUMLIB_FACT_PURE_ERROR}, int64_t{NUMLIB_ANOVA_TABLE},
                                t[0], kEnd);
        imsls_d_anova_nested(2, 1, lv.data(), y.data(), int64_t{NUMLIB_ANOVA_TABLE}, t[1], kEnd);
        imsls_d_anova_balanced(2, lv.data(), y.data(), 1, rnd.data(), 1, per.data(), idx.data(),
                               int64_t{NUMLIB_ANOVA_TABLE}, t[2], kEnd);
        EXPECT_TRUE(g_deliveries.empty());
        for (int e = 0; e < 3; ++e) {
            SCOPED_TRACE(e);
            EXPECT_GE(Digits(t[e][3], a.between), s.digits);
            EXPECT_GE(Digits(t[e][4], a.within), s.digits);
            EXPECT_GE(Digits(t[e][8], a.f), s.digits);
            // Element 10 is R-squared as a percentage, hence the factor of 100 on the certified
            // fraction.
            EXPECT_GE(Digits(t[e][10], 100 * a.r2), s.digits);
            EXPECT_GE(Digits(t[e][12], a.sd), s.digits);
        }
    }
}

// ---- nested ----

struct NestedOut {
    double p, table[15];
    V comp, ems, means;
};

// Runs the nested entry with all outputs requested. f counts the replicate level too, so there is
// one row per source with the error last. equal selects how lv is read: one number per level when
// 1, a count for each cell when 0. The vectors are taken by value to give the entry writable
// pointers.
NestedOut Nested(int64_t f, int64_t equal, I lv, V y, std::size_t n_means, double conf = 95) {
    NestedOut o;
    // Nine values per source. The tests below read degrees of freedom at 0, sum of squares at 1, F
    // at 3, its p-value at 4, the variance component at 5, its share in percent at 6 and its
    // interval at 7 and 8.
    o.comp.assign(9 * static_cast<std::size_t>(f), -7);
    // The coefficients form an upper triangle stored by rows, as a source's mean square involves
    // only itself and the sources after it: f = 3 gives rows of 3, 2 and 1, six values.
    o.ems.assign(static_cast<std::size_t>(f * (f + 1) / 2), -7);
    o.means.assign(n_means, -7);
    o.p = imsls_d_anova_nested(f, equal, lv.data(), y.data(), int64_t{NUMLIB_DESIGN_CONF}, conf,
                               int64_t{NUMLIB_ANOVA_TABLE}, o.table, int64_t{NUMLIB_DESIGN_VAR_COMPONENTS},
                               o.comp.data(), int64_t{NUMLIB_DESIGN_EMS}, o.ems.data(), int64_t{NUMLIB_DESIGN_Y_MEANS},
                               o.means.data(), kEnd);
    return o;
}

TEST(AnovaNested, BalancedAgainstAovAndReml) {
    // Equal levels, and the same layout as a count of every cell.
    I counts = {10};
    counts.insert(counts.end(), 10, 3);
    counts.insert(counts.end(), 30, 2);
    for (const bool equal : {true, false}) {
        SCOPED_TRACE(equal ? "equal" : "counts");
        RecordBoth();
        // The 41 means are the overall one, 10 batches and 30 casks.
        const NestedOut o = equal ? Nested(3, 1, {10, 3, 2}, PASTES_Y, 41) : Nested(3, 0, counts, PASTES_Y, 41);
        EXPECT_TRUE(g_deliveries.empty());
        const V tests = PASTES_TESTS, resid = PASTES_RESID;
        // Degrees of freedom are whole numbers and must match exactly: 10 - 1 = 9, 10 * 2 = 20 and
        // 30 * 1 = 30. The first two make up the model's 29 in the table below.
        ExpectRel(Column(o.comp, 9, 0), {tests[0], tests[4], resid[0]}, 0, "df");
        ExpectRel(Column(o.comp, 9, 1), {tests[1], tests[5], resid[1]}, 1e-12, "SS");
        // Components: lme4's REML equals the ANOVA estimates when all are positive.
        ExpectRel(Column(o.comp, 9, 5), PASTES_COMPONENTS, 1e-5, "components");
        const V fb = PASTES_F_BATCH, ci = PASTES_ERR_INTERVAL95;
        EXPECT_NEAR(o.comp[3], fb[0], 1e-12 * fb[0]);  // batch over cask: exact
        EXPECT_NEAR(o.comp[4], fb[1], 1e-10 * fb[1]);
        EXPECT_NEAR(o.comp[12], tests[6], 1e-12 * tests[6]);  // cask over error
        EXPECT_TRUE(std::isnan(o.comp[21]));                  // no test of the error
        EXPECT_NEAR(o.comp[25], ci[0], 1e-10 * ci[0]);
        EXPECT_NEAR(o.comp[26], ci[1], 1e-10 * ci[1]);
        // Elements 6 of the three rows are the shares of the total variance, so together they make
        // 100.
        EXPECT_NEAR(o.comp[6] + o.comp[15] + o.comp[24], 100, 1e-12);
        // Read by rows: batch is 6, 2, 1, cask is 2, 1 and error is 1. The 6 is 3 casks of 2
        // responses. Without its own component the batch row equals the cask row, which is why
        // batch is tested over cask.
        ExpectRel(o.ems, {6, 2, 1, 2, 1, 1}, 1e-15, "ems");
        ExpectRel(o.means, PASTES_MEANS, 1e-14, "means");
        EXPECT_EQ(o.p, o.table[9]);
        EXPECT_EQ(o.table[0], 29);
        EXPECT_EQ(o.table[1], 30);
    }
}

TEST(AnovaNested, UnbalancedAgainstClosedForms) {
    RecordBoth();
    const NestedOut o = Nested(3, 0, UNBAL_LEVELS, UNBAL_Y, 10);
    EXPECT_TRUE(g_deliveries.empty());
    const V tests = UNBAL_TESTS, resid = UNBAL_RESID, a_test = UNBAL_A_TEST;
    ExpectRel(Column(o.comp, 9, 1), {tests[1], tests[5], resid[1]}, 1e-12, "SS (sequential, as aov)");
    ExpectRel(o.ems, UNBAL_EMS, 1e-14, "ems");
    // The A component is negative here: reported as estimated, 0 % of the total.
    ExpectRel(Column(o.comp, 9, 5), UNBAL_COMPONENTS, 1e-11, "components");
    EXPECT_EQ(o.comp[6], 0);
    // A negative estimate gets no interval, so its lower limit is NaN.
    EXPECT_TRUE(std::isnan(o.comp[7]));
    // A tested against a synthesized denominator.
    EXPECT_NEAR(o.comp[3], a_test[0], 1e-11 * a_test[0]);
    // Unequal counts give B different coefficients in the A and B rows, so no single mean square
    // serves as A's denominator. The p-value is allowed a wider tolerance than the F it is
    // computed from.
    EXPECT_NEAR(o.comp[4], a_test[1], 1e-9 * a_test[1]);
    EXPECT_NEAR(o.comp[12], tests[6], 1e-11 * tests[6]);
    // Float entry, widened confidence level.
    const V y = UNBAL_Y;
    std::vector<float> yy(y.begin(), y.end()), comp(27);
    I lv = UNBAL_LEVELS;
    // The level affects only the intervals, so the components compared below are the same as at
    // 95. It is passed as a double even to the float entry, because a float would be promoted in a
    // variadic call anyway.
    imsls_f_anova_nested(3, 0, lv.data(), yy.data(), int64_t{NUMLIB_DESIGN_CONF}, 90.0,
                         int64_t{NUMLIB_DESIGN_VAR_COMPONENTS}, comp.data(), kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    ExpectRel(Column(V(comp.begin(), comp.end()), 9, 5), UNBAL_COMPONENTS, 1e-5, "float components");
}

TEST(AnovaNested, UnbalancedExpectedMeanSquaresInExactFractions) {
    // Two and three levels of nesting above the replicates.
    const struct {
        const char *name;
        int64_t factors;
        I counts;
        V ems;
    } cases[] = {{"two", 3, NESTED2_EMS_LEVELS, NESTED2_EMS}, {"three", 4, NESTED3_EMS_LEVELS, NESTED3_EMS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Walks the counts one level at a time to find the number of responses. Each level reads
        // one count per current cell, and their sum is the number of cells at the next. Counts {2,
        // 3, 1, 2, 2, 1, 3} would go from 1 cell to 2, to 4, to 8 responses.
        int64_t cells = 1, pos = 0;
        for (int64_t l = 0; l < c.factors; ++l) {
            int64_t next = 0;
            for (int64_t k = 0; k < cells; ++k) next += c.counts[static_cast<std::size_t>(pos++)];
            cells = next;
        }
        const int64_t n = cells;
        V y(static_cast<std::size_t>(n));
        // The expected mean squares depend on the counts alone, so the responses need only vary
        // enough for the analysis to run without a condition.
        for (std::size_t k = 0; k < y.size(); ++k) y[k] = std::sin(3.0 * static_cast<double>(k)) + 0.1 * static_cast<double>(k % 3);
        RecordBoth();
        // Each count belongs to one cell above the replicates, the whole sample included, so there
        // are as many means as counts.
        const NestedOut o = Nested(c.factors, 0, c.counts, y, c.counts.size());
        EXPECT_TRUE(g_deliveries.empty());
        ExpectRel(o.ems, c.ems, 1e-14, "ems");
        EXPECT_EQ(o.table[2], static_cast<double>(n - 1));
    }
}

// ---- balanced mixed models ----

struct BalancedOut {
    double p, table[15];
    V comp, ems, means;
};

// Runs the balanced entry with all outputs requested. per gives the number of factors in each
// effect and idx lists those factors end to end. A positive r counts random factors in rnd; a
// negative one counts random effects. The error adds one row, so three effects need 36 values in
// comp and 10 in ems.
BalancedOut Balanced(I lv, V y, I rnd, int64_t r, I per, I idx, int64_t model, std::size_t n_means, double conf = 95) {
    BalancedOut o;
    const std::size_t e = per.size();
    o.comp.assign(9 * (e + 1), -7);
    o.ems.assign((e + 1) * (e + 2) / 2, -7);
    o.means.assign(n_means, -7);
    o.p = imsls_d_anova_balanced(static_cast<int64_t>(lv.size()), lv.data(), y.data(), r, rnd.data(),
                                 static_cast<int64_t>(e), per.data(), idx.data(), int64_t{NUMLIB_DESIGN_CONF}, conf,
                                 int64_t{NUMLIB_DESIGN_MODEL}, model, int64_t{NUMLIB_ANOVA_TABLE}, o.table,
                                 int64_t{NUMLIB_DESIGN_VAR_COMPONENTS}, o.comp.data(), int64_t{NUMLIB_DESIGN_EMS},
                                 o.ems.data(), int64_t{NUMLIB_DESIGN_Y_MEANS}, o.means.data(), kEnd);
    return o;
}

TEST(AnovaBalanced, MixedModelRestrictedAndUnrestricted) {
    // Machine (fixed) x worker (random), 3 replicates.
    const V tests = MACH_TESTS, resid = MACH_RESID, unres = MACH_UNRESTRICTED_F, res = MACH_RESTRICTED_W;
    const V ci = MACH_W_INTERVAL90;
    // Effect 1 is factor 1, effect 2 is factor 2 and effect 3 takes the last two indices, their
    // interaction.
    const I per = {1, 1, 2}, idx = {1, 2, 1, 2};
    RecordBoth();
    // Random factor 2, or random effects 2 and 3: the same model.
    for (const auto &[r, rnd] : {std::pair<int64_t, I>{1, {2}}, std::pair<int64_t, I>{-2, {2, 3}}}) {
        SCOPED_TRACE(r);
        // The 28 means are the overall one, 3 machines, 6 workers and 18 cells.
        const BalancedOut o = Balanced({3, 6, 3}, MACH_Y, rnd, r, per, idx, 0, 28, 90);
        EXPECT_TRUE(g_deliveries.empty());
        ExpectRel(Column(o.comp, 9, 1), {tests[1], tests[5], tests[9], resid[1]}, 1e-12, "SS");
        V comp = Column(o.comp, 9, 5);
        EXPECT_TRUE(std::isnan(comp[0]));  // fixed
        // The golden components cover only worker, interaction and error, so the fixed effect's
        // NaN has to go before the sizes can match.
        comp.erase(comp.begin());
        ExpectRel(comp, MACH_COMPONENTS, 1e-5, "components against REML");
        ExpectRel({o.comp[3], o.comp[4], o.comp[12], o.comp[13]}, unres, 1e-10, "F tests");
        EXPECT_NEAR(o.comp[16], ci[0], 1e-9 * ci[0]);
        EXPECT_NEAR(o.comp[17], ci[1], 1e-9 * ci[1]);
        // Rows of 4, 3, 2 and 1. The machine's 18 is 6 workers times 3 replicates and the worker's
        // 9 is 3 machines times 3. Both rows also hold 3 of the interaction, so both effects are
        // tested over it.
        ExpectRel(o.ems, {18, 0, 3, 1, 9, 3, 1, 3, 1, 1}, 1e-15, "ems");
        ExpectRel(o.means, MACH_MEANS, 1e-14, "means");
        EXPECT_EQ(o.p, o.table[9]);
    }
    // Restricted: the interaction leaves the worker's mean square.
    const BalancedOut o = Balanced({3, 6, 3}, MACH_Y, {2}, 1, per, idx, 1, 28);
    // Only the worker's row changes, from 9, 3, 1 to 9, 0, 1. Its denominator is then the error,
    // which alters the component, F and p-value checked next.
    ExpectRel(o.ems, {18, 0, 3, 1, 9, 0, 1, 3, 1, 1}, 1e-15, "restricted ems");
    EXPECT_NEAR(o.comp[14], res[0], 1e-11 * res[0]);
    EXPECT_NEAR(o.comp[12], res[1], 1e-11 * res[1]);
    EXPECT_NEAR(o.comp[13], res[2], 1e-9 * res[2]);
    EXPECT_NEAR(o.comp[3], unres[0], 1e-10 * unres[0]);  // machines still over the interaction
}

TEST(AnovaBalanced, NestedAsEffectsAndASynthesizedTest) {
    // Pastes: batch, cask within batch; the replicate factor is error.
    const BalancedOut o = Balanced({10, 3, 2}, PASTES_Y, {1, 2}, 2, {1, 2}, {1, 1, 2}, 0, 41);
    const V tests = PASTES_TESTS, fb = PASTES_F_BATCH;
    const V resid = PASTES_RESID;
    ExpectRel(Column(o.comp, 9, 1), {tests[1], tests[5], resid[1]}, 1e-12, "SS");
    ExpectRel(Column(o.comp, 9, 5), PASTES_COMPONENTS, 1e-5, "components");
    ExpectRel(o.ems, {6, 2, 1, 2, 1, 1}, 1e-15, "ems");
    EXPECT_NEAR(o.comp[3], fb[0], 1e-12 * fb[0]);
    ExpectRel(o.means, PASTES_MEANS, 1e-14, "means");
    // A fixed, B and C random, crossed: A has no exact test.
    const V abc = ABC_TESTS, abc_resid = ABC_RESID, want = ABC_A_TEST;
    V abc_ss = Column(abc, 4, 1);
    abc_ss.push_back(abc_resid[1]);
    // A's expected mean square holds AB, AC, ABC and error. No other single row does, but AB plus
    // AC minus ABC has the same expectation. This is so under either model, so both must give the
    // same test of A.
    for (int64_t model : {0, 1}) {
        SCOPED_TRACE(model);
        RecordBoth();
        // Seven effects in order: A, B, C, AB, AC, BC and ABC. The sum counts the means by subset
        // of factors, from the overall mean to the 24 cells, 60 in all.
        const BalancedOut q = Balanced({2, 3, 4, 2}, ABC_Y, {2, 3}, 2, {1, 1, 1, 2, 2, 2, 3},
                                       {1, 2, 3, 1, 2, 1, 3, 2, 3, 1, 2, 3}, model, 1 + 2 + 3 + 4 + 6 + 8 + 12 + 24);
        EXPECT_TRUE(g_deliveries.empty());
        ExpectRel(Column(q.comp, 9, 1), abc_ss, 1e-12, "SS");
        EXPECT_NEAR(q.comp[3], want[0], 1e-11 * want[0]);
        EXPECT_NEAR(q.comp[4], want[1], 1e-9 * want[1]);
    }
}

// ---- conditions ----

struct Condition {
    const char *what;
    int64_t code;
    std::function<double(double *)> call;  // writes the table when it can
};

// Each call must return NaN, deliver the expected code last as a terminal condition and leave the
// table alone. The -7 fill makes a write to its first element visible.
void ExpectConditions(const std::vector<Condition> &cases) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        double table[15];
        std::fill(table, table + 15, -7.0);
        EXPECT_TRUE(std::isnan(c.call(table)));
        // Must be an ASSERT, because back() on an empty container is undefined. A failure here
        // ends the helper, so the remaining cases are not run.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
        EXPECT_EQ(table[0], -7);
    }
}

TEST(AnovaDesigns, ConditionsCarryTheirNamesAndReturnNaN) {
    V y(60, 1.0);
    // Only 60 responses exist, while some cases declare billions of cells; those have to be
    // refused before the responses are read.
    for (std::size_t k = 0; k < y.size(); ++k) y[k] = static_cast<double>(k % 7);
    V ynan = y;
    ynan[5] = kNaN;
    const int64_t T = NUMLIB_ANOVA_TABLE;
    // Builds a deferred factorial call with the given options ahead of the table. The levels are
    // copied into the closure, which is mutable so that data() gives a writable pointer. The
    // responses are captured by reference and must outlive it, as y and ynan do here.
    auto fact = [&](I lv, V &yy, auto... opts) {
        return [=, &yy](double *t) mutable {
            return imsls_d_anova_factorial(static_cast<int64_t>(lv.size()), lv.data(), yy.data(), opts..., T, t, kEnd);
        };
    };
    auto nest = [&](int64_t f, int64_t eq, I lv, double conf = 95) {
        return [=, &y](double *t) mutable {
            return imsls_d_anova_nested(f, eq, lv.data(), y.data(), int64_t{NUMLIB_DESIGN_CONF}, conf, T, t, kEnd);
        };
    };
    auto bal = [&](I lv, int64_t r, I rnd, I per, I idx, int64_t model = 0) {
        return [=, &y](double *t) mutable {
            return imsls_d_anova_balanced(static_cast<int64_t>(lv.size()), lv.data(), y.data(), r, rnd.data(),
                                          static_cast<int64_t>(per.size()), per.data(), idx.data(),
                                          int64_t{NUMLIB_DESIGN_MODEL}, model, T, t, kEnd);
        };
    };
    const int64_t pool = NUMLIB_FACT_POOL_INTERACTIONS, pure = NUMLIB_FACT_PURE_ERROR, order = NUMLIB_FACT_MODEL_ORDER;
    // Some cases turn on the arithmetic. With pure error {2, 3, 2} has two factors, as the last
    // subscript is replicates, so order 3 is too high. 65536 * 65536 is 2^32, beyond a 32-bit
    // integer. In the saturated case the effects use 1 + 29 + 29 = 59 degrees of freedom, all that
    // 60 responses have.
    ExpectConditions({
        {"both error terms", NUMLIB_STAT_MUT_EXCLUSIVE, fact({2, 3}, y, pool, pure)},
        {"one subscript", NUMLIB_STAT_BAD_N_FACTORS, fact({6}, y)},
        {"one-level factor", NUMLIB_STAT_TWO_LEVELS_PER_FACTOR, fact({1, 6}, y)},
        {"no replicates", NUMLIB_STAT_N_LEVELS_LT_ONE, fact({2, 0}, y, pure)},
        {"order 0", NUMLIB_STAT_BAD_MODEL_ORDER, fact({2, 3}, y, order, int64_t{0})},
        {"order above the factors", NUMLIB_STAT_BAD_MODEL_ORDER, fact({2, 3, 2}, y, pure, order, int64_t{3})},
        {"no error left", NUMLIB_STAT_NO_DEG_FREEDOM, fact({2, 3}, y, order, int64_t{2})},
        {"single cells", NUMLIB_STAT_NO_DEG_FREEDOM, fact({2, 3, 1}, y, pure)},
        {"too many cells", NUMLIB_STAT_INTEGER_OUT_OF_RANGE, fact({65536, 65536}, y)},
        {"NaN response", NUMLIB_STAT_NAN_NOT_ALLOWED, fact({2, 3}, ynan)},
        {"nested: one factor", NUMLIB_STAT_BAD_N_FACTORS, nest(1, 1, {6})},
        {"nested: zero count", NUMLIB_STAT_N_LEVELS_LT_ONE, nest(3, 0, {2, 2, 0, 1, 1, 1})},
        {"nested: zero level", NUMLIB_STAT_N_LEVELS_LT_ONE, nest(2, 1, {0, 3})},
        {"nested: one response a cell", NUMLIB_STAT_NO_DEG_FREEDOM, nest(2, 1, {6, 1})},
        {"nested: level 100", NUMLIB_STAT_ILLEGAL_CONF_LEVEL, nest(2, 1, {2, 3}, 100)},
        {"nested: too many", NUMLIB_STAT_INTEGER_OUT_OF_RANGE, nest(2, 1, {INT32_MAX, 2})},
        {"balanced: one factor", NUMLIB_STAT_BAD_N_FACTORS, bal({6}, 0, {0}, {1}, {1})},
        {"balanced: zero level", NUMLIB_STAT_N_LEVELS_LT_ONE, bal({2, 0}, 0, {0}, {1}, {1})},
        {"balanced: no effects", NUMLIB_STAT_BAD_FACTORS, bal({2, 3}, 0, {0}, {}, {})},
        {"balanced: empty effect", NUMLIB_STAT_BAD_FACTORS_PER_EFFECT, bal({2, 3}, 0, {0}, {0}, {1})},
        {"balanced: effect of 3 of 2", NUMLIB_STAT_BAD_FACTORS_PER_EFFECT, bal({2, 3}, 0, {0}, {3}, {1, 2, 1})},
        {"balanced: factor 0", NUMLIB_STAT_BAD_FACTOR_PER_EFFECT, bal({2, 3}, 0, {0}, {1}, {0})},
        {"balanced: factor 3 of 2", NUMLIB_STAT_BAD_FACTOR_PER_EFFECT, bal({2, 3}, 0, {0}, {1}, {3})},
        {"balanced: factor twice", NUMLIB_STAT_BAD_FACTOR_PER_EFFECT, bal({2, 3, 2}, 0, {0}, {2}, {1, 1})},
        {"balanced: interaction first", NUMLIB_STAT_EFFECTS_ORDER, bal({2, 3, 2}, 0, {0}, {2, 1}, {1, 2, 1})},
        {"balanced: effect twice", NUMLIB_STAT_EFFECTS_ORDER, bal({2, 3, 2}, 0, {0}, {1, 1}, {2, 2})},
        {"balanced: 3 random of 2", NUMLIB_STAT_INDEX_RANDOM_FACTORS, bal({2, 30}, 3, {1, 2, 1}, {1}, {1})},
        {"balanced: 2 random effects of 1", NUMLIB_STAT_INDEX_RANDOM_FACTORS, bal({2, 30}, -2, {1, 1}, {1}, {1})},
        {"balanced: most negative count", NUMLIB_STAT_INDEX_RANDOM_FACTORS, bal({2, 30}, INT64_MIN, {1}, {1}, {1})},
        {"balanced: random factor 3", NUMLIB_STAT_INDEX_RANDOM_FACTORS, bal({2, 30}, 1, {3}, {1}, {1})},
        {"balanced: random effect 0", NUMLIB_STAT_INDEX_RANDOM_FACTORS, bal({2, 30}, -1, {0}, {1}, {1})},
        {"balanced: model 2", NUMLIB_STAT_INVALID_MODEL, bal({2, 30}, 0, {0}, {1}, {1}, 2)},
        {"balanced: saturated", NUMLIB_STAT_NO_DEG_FREEDOM, bal({2, 30}, 0, {0}, {1, 1, 2}, {1, 2, 1, 2})},
    });
}

// An infinite response leaves no finite sum within its cell: the error sum
// of squares and what follows from it are not finite, in the factorial
// (within cells) and the nested layout alike.
TEST(AnovaDesigns, AnInfiniteResponseLeavesTheErrorSumNotFinite) {
    // The infinity is the second response of the second cell. That cell's mean is infinite too,
    // and infinity minus infinity is NaN, so the error sum cannot be finite.
    V y = {1, 2, 3, std::numeric_limits<double>::infinity(), 5, 6, 7, 8};
    I lv = {2, 2, 2};
    double t[15];
    imsls_d_anova_factorial(3, lv.data(), y.data(), int64_t{NUMLIB_FACT_PURE_ERROR}, int64_t{NUMLIB_ANOVA_TABLE}, t,
                            kEnd);
    // Elements 4 and 5 are the error and total sums of squares, 7 the error mean square and 12 its
    // square root. Either infinity or NaN is accepted, since the order of the arithmetic decides
    // which one appears.
    for (int k : {4, 5, 7, 12}) EXPECT_FALSE(std::isfinite(t[k])) << "table element " << k;
    imsls_d_anova_nested(3, 1, lv.data(), y.data(), int64_t{NUMLIB_ANOVA_TABLE}, t, kEnd);
    for (int k : {4, 5, 7, 12}) EXPECT_FALSE(std::isfinite(t[k])) << "nested table element " << k;
}

}  // namespace
