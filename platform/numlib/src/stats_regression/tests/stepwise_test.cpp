// Stepwise selection on Hald's cement data (golden/selection.R): the path
// x4, x1, x2 in and x4 out with p-in = p-out = 0.10, each step checked
// against the F tests of lm fits along it, the final statistics against lm,
// forward and backward directions, levels and forced variables, the step
// switches, the cross-products input, linear dependence and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/regression_select.h>

#include "recorder.h"

namespace {

#include "golden/selection_golden.inc"

constexpr int64_t kEnd = 0;

struct Result {
    std::vector<int64_t> in = std::vector<int64_t>(5, 0), hist = std::vector<int64_t>(5, 99);
    int64_t end = -1;
    std::set<int> model() const {
        std::set<int> s;
        for (int j = 0; j < 4; ++j)
            if (in[j] == 1) s.insert(j);
        return s;
    }
};

// Stepwise on the cement data with p-in = p-out = 0.10 and up to six
// further option words.
Result Step(std::vector<int64_t> extra = {}) {
    std::vector<double> x(kCementX, kCementX + 52), y(kCementY, kCementY + 13);
    const double p = 0.10;
    Result r;
    extra.resize(6, kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_P_IN, &p, NUMLIB_OPT_STEP_P_OUT, &p,
                                NUMLIB_OPT_STEP_IN_MODEL, r.in.data(), NUMLIB_OPT_STEP_HISTORY, r.hist.data(),
                                NUMLIB_OPT_STEP_END, &r.end, extra[0], extra[1], extra[2], extra[3], extra[4], extra[5],
                                kEnd);
    return r;
}

int64_t Ptr(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

TEST(Stepwise, CementPathFollowsTheFTests) {
    RecordBoth();
    const std::set<int> path[] = {{}, {3}, {0, 3}, {0, 1, 3}, {0, 1}};
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        const Result r = Step({NUMLIB_OPT_STEP_N_STEPS, k});
        ASSERT_EQ(r.model(), path[k]);
        EXPECT_EQ(r.end, 0);
        // The step from path[k - 1]: a leaving variable has the smallest F to
        // leave and p > 0.10; otherwise the entering one the largest F to
        // enter and p <= 0.10, and no variable qualified to leave.
        const auto &tab = kCementPath[k - 1];
        int moved = -1;
        for (int j = 0; j < 4; ++j)
            if (path[k].count(j) != path[k - 1].count(j)) moved = j;
        ASSERT_GE(moved, 0);
        const bool left = path[k - 1].count(moved) > 0;
        for (int j = 0; j < 4; ++j) {
            const bool was_in = path[k - 1].count(j) > 0;
            if (left && was_in) {
                EXPECT_GE(tab[j][2], tab[moved][2]);
            } else if (!left && !was_in) {
                EXPECT_LE(tab[j][0], tab[moved][0]);
            } else if (!left) {
                EXPECT_LE(tab[j][3], 0.10);
            }
        }
        EXPECT_TRUE(left ? tab[moved][3] > 0.10 : tab[moved][1] <= 0.10);
    }
    // Run to the end: nothing qualifies from {x1, x2}.
    const Result r = Step();
    EXPECT_EQ(r.model(), path[4]);
    EXPECT_EQ(r.end, 1);
    for (int j = 0; j < 4; ++j) {
        const auto &row = kCementPath[4][j];
        EXPECT_TRUE(path[4].count(j) ? row[3] <= 0.10 : row[1] > 0.10) << j;
    }
    const int64_t hist[] = {2, 3, 0, -4, 0};
    for (int j = 0; j < 5; ++j) EXPECT_EQ(r.hist[j], hist[j]) << j;
    EXPECT_EQ(r.in[4], -1);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Stepwise, FinalStatisticsMatchLm) {
    RecordBoth();
    std::vector<double> anova(15, NaN), tt(16, NaN), vif(4, NaN), swept(25, NaN);
    Step({NUMLIB_OPT_STEP_ANOVA_TABLE, Ptr(anova.data()), NUMLIB_OPT_STEP_COEF_T_TESTS, Ptr(tt.data()),
         NUMLIB_OPT_STEP_COEF_VIF, Ptr(vif.data())});
    EXPECT_TRUE(g_deliveries.empty());
    for (int j = 0; j < 2; ++j)
        for (int q = 0; q < 4; ++q)
            EXPECT_NEAR(tt[4 * j + q], kCementFinalCoef[4 * j + q], 1e-8 * std::fabs(kCementFinalCoef[4 * j + q]));
    // df (3), sums of squares (3), F, R-squared and adjusted in percent, s.
    const int at[] = {0, 1, 2, 3, 4, 5, 8, 10, 11, 12};
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(anova[at[i]], kCementFinalAnova[i], 1e-9 * std::fabs(kCementFinalAnova[i])) << at[i];
    // x3 and x4 as if entered next: t squared is their F to enter, with its p.
    for (int j : {2, 3}) {
        EXPECT_NEAR(tt[4 * j + 2] * tt[4 * j + 2], kCementPath[4][j][0], 1e-8 * kCementPath[4][j][0]);
        EXPECT_NEAR(tt[4 * j + 3], kCementPath[4][j][1], 1e-8);
    }
    // Two regressors: each VIF is 1 / (1 - r12^2).
    EXPECT_NEAR(vif[0], vif[1], 1e-12 * vif[0]);
    EXPECT_GT(vif[0], 1.0);
}

TEST(Stepwise, DirectionsSwitchesLevelsAndForcing) {
    RecordBoth();
    // Forward never removes: x4, x1, x2 and then x3 fails.
    Result r = Step({NUMLIB_OPT_STEP_FORWARD});
    EXPECT_EQ(r.model(), (std::set<int>{0, 1, 3}));
    // Backward from all four: x3 leaves, then x4.
    r = Step({NUMLIB_OPT_STEP_BACKWARD});
    EXPECT_EQ(r.model(), (std::set<int>{0, 1}));
    EXPECT_EQ(r.hist[2], -1);
    EXPECT_EQ(r.hist[3], -2);
    // The last of a group wins: forward then stepwise is stepwise.
    r = Step({NUMLIB_OPT_STEP_FORWARD, NUMLIB_OPT_STEP_STEPWISE});
    EXPECT_EQ(r.model(), (std::set<int>{0, 1}));
    // The first-step switch takes one step; all steps after it runs to the end.
    r = Step({NUMLIB_OPT_STEP_FIRST});
    EXPECT_EQ(r.model(), (std::set<int>{3}));
    r = Step({NUMLIB_OPT_STEP_FIRST, NUMLIB_OPT_STEP_ALL});
    EXPECT_EQ(r.model(), (std::set<int>{0, 1}));
    // x4 on a later level: x2 (the largest F among x1 to x3) enters first.
    std::vector<int64_t> lev = {1, 1, 1, 2, -1};
    r = Step({NUMLIB_OPT_STEP_LEVELS, Ptr(lev.data()), NUMLIB_OPT_STEP_N_STEPS, 1});
    EXPECT_EQ(r.model(), (std::set<int>{1}));
    // x3 forced (level 1 of one forced level): in from the start, never out.
    lev = {2, 2, 1, 2, -1};
    r = Step({NUMLIB_OPT_STEP_LEVELS, Ptr(lev.data()), NUMLIB_OPT_STEP_FORCE, 1});
    EXPECT_EQ(r.in[2], 1);
    EXPECT_EQ(r.hist[2], 0);
    // Level 0: x4 never enters.
    lev = {1, 1, 1, 0, -1};
    r = Step({NUMLIB_OPT_STEP_LEVELS, Ptr(lev.data())});
    EXPECT_EQ(r.in[3], -1);
    EXPECT_EQ(r.hist[3], 0);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Stepwise, CrossProductsFloatAndDependence) {
    RecordBoth();
    // The covariance matrix and the count give the same path.
    std::vector<double> mean(5, 0.0), cov(25, 0.0);
    auto val = [](int i, int j) { return j < 4 ? kCementX[i * 4 + j] : kCementY[i]; };
    for (int i = 0; i < 13; ++i)
        for (int j = 0; j < 5; ++j) mean[j] += val(i, j) / 13;
    for (int i = 0; i < 13; ++i)
        for (int a = 0; a < 5; ++a)
            for (int b = 0; b < 5; ++b) cov[a * 5 + b] += (val(i, a) - mean[a]) * (val(i, b) - mean[b]) / 12;
    const double p = 0.10;
    std::vector<int64_t> in(5, 0);
    imsls_d_regression_stepwise(0, 4, nullptr, nullptr, NUMLIB_OPT_SEL_COV_NOBS, int64_t{13}, cov.data(),
                                NUMLIB_OPT_STEP_P_IN, &p, NUMLIB_OPT_STEP_P_OUT, &p, NUMLIB_OPT_STEP_IN_MODEL, in.data(),
                                kEnd);
    EXPECT_EQ(in, (std::vector<int64_t>{1, 1, -1, -1, -1}));
    // The float entry.
    std::vector<float> xf(kCementX, kCementX + 52), yf(kCementY, kCementY + 13), tt(16);
    const float pf = 0.10f;
    imsls_f_regression_stepwise(13, 4, xf.data(), yf.data(), NUMLIB_OPT_STEP_P_IN, &pf, NUMLIB_OPT_STEP_P_OUT, &pf,
                                NUMLIB_OPT_STEP_IN_MODEL, in.data(), NUMLIB_OPT_STEP_COEF_T_TESTS, tt.data(), kEnd);
    EXPECT_EQ(in, (std::vector<int64_t>{1, 1, -1, -1, -1}));
    EXPECT_NEAR(tt[0], kCementFinalCoef[0], 1e-4);
    EXPECT_NEAR(tt[4], kCementFinalCoef[4], 1e-4);
    EXPECT_TRUE(g_deliveries.empty());
    // A fifth column x1 + x2: backward starts with it dependent, left out
    // with a warning.
    std::vector<double> x5(65), y(kCementY, kCementY + 13);
    for (int i = 0; i < 13; ++i) {
        for (int j = 0; j < 4; ++j) x5[i * 5 + j] = kCementX[i * 4 + j];
        x5[i * 5 + 4] = kCementX[i * 4] + kCementX[i * 4 + 1];
    }
    std::vector<int64_t> in5(6, 0);
    imsls_d_regression_stepwise(13, 5, x5.data(), y.data(), NUMLIB_OPT_STEP_BACKWARD, NUMLIB_OPT_STEP_IN_MODEL,
                                in5.data(), kEnd);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_LINEAR_DEPENDENCE_1");
    EXPECT_EQ(in5[4], -1);
}

TEST(Stepwise, Refusals) {
    RecordBoth();
    std::vector<double> x(kCementX, kCementX + 52), y(kCementY, kCementY + 13);
    const double zero = 0, big = 1.5, p2 = 0.2, p1 = 0.1;
    std::vector<int64_t> low = {1, 1, -2, 1, -1}, high = {1, 1, 9, 1, -1}, dep = {1, 1, 1, 1, 1};
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_P_IN, &zero, kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_P_OUT, &big, kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_P_IN, &p2, NUMLIB_OPT_STEP_P_OUT, &p1, kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_LEVELS, low.data(), kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_LEVELS, high.data(), kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_LEVELS, dep.data(), kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_TOLERANCE, &big, kEnd);
    imsls_d_regression_stepwise(13, 4, x.data(), y.data(), NUMLIB_OPT_STEP_N_STEPS, int64_t{-3}, kEnd);
    const char *want[] = {"STAT_P_IN_RANGE",     "STAT_P_OUT_RANGE",     "STAT_IN_GT_OUT",
                          "STAT_LEVEL_MINIMUM",  "STAT_LEVEL_MAXIMUM",   "STAT_LEVEL_DEPENDENT",
                          "STAT_TOLERANCE_RANGE", "STAT_ISTEP"};
    ASSERT_EQ(g_deliveries.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g_deliveries[i].type, NUMLIB_TERMINAL) << i;
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[i].code), want[i]) << i;
    }
}

}  // namespace
