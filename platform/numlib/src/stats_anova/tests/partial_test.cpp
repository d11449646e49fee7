// Partial covariances and correlations: mtcars against lm() residuals in R
// (golden/partial.R), the role list, the test's p-values and its df written
// back, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <numlib/covariance.h>
#include <numlib/numlib.h>

#include "golden/partial_golden.inc"
#include "recorder.h"

namespace {

// Feeds a finished covariance matrix to the partial covariance entry, first with a role for each
// variable and then with the independent variables moved to the front, and expects the same result
// both ways. The refused calls are checked through the null they return and the last entry in
// g_deliveries, with RecordBoth called before them.
constexpr int64_t kEnd = 0;

TEST(PartialCovariances, AgainstRegressionResiduals) {
    std::vector<double> s = PARTIAL_COV_IN;
    const std::vector<double> want_cov = PARTIAL_COV_OUT, want_corr = PARTIAL_CORR_OUT, want_p = PARTIAL_P_OUT;
    // 1 marks an independent variable, whose effect is removed, and 0 a dependent one. The two
    // ones and three zeros must match the counts 2 and 3 in the call, and the result is 3 by 3
    // over variables 0, 2 and 4.
    int64_t roles[] = {0, 1, 0, 1, 0};
    double out[9], p[9];
    int64_t df = -1;
    RecordBoth();
    imsls_d_partial_covariances(2, 3, s.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_COV_ROLES},
                                roles, kEnd);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], want_cov[k], 1e-11 * (1 + std::fabs(want_cov[k]))) << k;
    imsls_d_partial_covariances(2, 3, s.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_COV_ROLES},
                                roles, int64_t{NUMLIB_COV_PARTIAL_CORR}, int64_t{NUMLIB_COV_TEST},
                                int64_t{PARTIAL_COV_N - 1}, &df, p, kEnd);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(out[k], want_corr[k], 1e-12) << k;
        // Relative for ordinary p-values, with a floor of 1e-13 as they approach zero.
        EXPECT_NEAR(p[k], want_p[k], 1e-10 * (1e-3 + want_p[k])) << k;
    }
    // Each independent variable costs one degree of freedom: with 32 rows, 31 goes in and 29 comes
    // back.
    EXPECT_EQ(df, PARTIAL_COV_N - 1 - 2);
    EXPECT_TRUE(g_deliveries.empty());
    // The default roles: the first n_independent are independent.
    std::vector<double> reordered(25);
    // Puts variables 1 and 3 first and keeps 0, 2, 4 in their order, so the stored covariances
    // apply without being permuted.
    const int order[] = {1, 3, 0, 2, 4};
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b) reordered[static_cast<std::size_t>(a * 5 + b)] = s[static_cast<std::size_t>(order[a] * 5 + order[b])];
    std::vector<float> rf(reordered.begin(), reordered.end());
    float of[9];
    imsls_f_partial_covariances(2, 3, rf.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, of, kEnd);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(of[k], want_cov[k], 1e-4 * (1 + std::fabs(want_cov[k]))) << k;
}

TEST(PartialCovariances, ConditionsCarryTheirNames) {
    // Variables 0 and 1 have correlation 1, and variable 2 is unrelated to both.
    double s[] = {1, 1, 0, 1, 1, 0, 0, 0, 1}, out[4], p[4];
    int64_t two_dep[] = {0, 0, 1}, df = 0;
    RecordBoth();
    // Only variable 2 is independent here, so the perfect correlation between the two dependent
    // ones does no harm and the call succeeds.
    EXPECT_EQ(imsls_d_partial_covariances(1, 2, s, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_COV_ROLES},
                                          two_dep, kEnd),
              out);
    RecordBoth();
    // Marks two variables as independent while the call announces one.
    int64_t bad[] = {1, 1, 0};
    EXPECT_EQ(imsls_d_partial_covariances(1, 2, s, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_COV_ROLES},
                                          bad, kEnd),
              nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_BAD_INDIND_1);
    RecordBoth();
    // Independent variables 0 and 1 perfectly correlated: not positive definite.
    EXPECT_EQ(imsls_d_partial_covariances(2, 1, s, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, kEnd), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_COV_NOT_POS_DEF);
    RecordBoth();
    // Two degrees of freedom with one independent variable are too few for the test, so the call
    // is refused and df reads 0 afterwards.
    EXPECT_EQ(imsls_d_partial_covariances(1, 2, s, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_COV_TEST},
                                          int64_t{2}, &df, p, kEnd),
              nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_DF_GT_0);
    EXPECT_EQ(df, 0);
}

}  // namespace
