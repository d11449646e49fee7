// Pooled within-group covariances: iris by species against per-group cov()
// pooled in R (golden/pooled.R), the column layout, group numbers out of
// range, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <numlib/covariance.h>
#include <numlib/numlib.h>

#include "golden/pooled_golden.inc"
#include "recorder.h"

namespace {

// Pools the covariances of the iris measurements within species, once with the columns named
// through an index option and once with the group number moved to the front, and expects the same
// matrix from both. Other tests pass bad column numbers or too few rows and look for a null result
// and the code reported last. Options travel in a variadic list that this zero ends.
constexpr int64_t kEnd = 0;

std::vector<double> Iris() {
    std::vector<double> x(150 * 5);
    // EXPECT is used because ASSERT can only appear in a function that returns void. On failure
    // the test goes on with whatever x holds.
    EXPECT_EQ(imsls_d_data_sets(1, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, x.data(), kEnd), x.data());
    return x;
}

TEST(PooledCovariances, IrisBySpecies) {
    std::vector<double> x = Iris();
    const std::vector<double> want = POOLED_IRIS, want_means = POOLED_IRIS_MEANS, want_u = POOLED_IRIS_U;
    // The index option takes the group column, this list of variable columns, then the frequency
    // and weight columns, where -1 means there is none. The column dimension of 5 is the step from
    // row to row and is larger than the 4 variables used.
    int64_t cols[] = {0, 1, 2, 3}, counts[3];
    double out[16], means[12], u[16], gw[3], sw = 0;
    RecordBoth();
    // Species in column 4, the measurements in 0 to 3.
    ASSERT_EQ(imsls_d_pooled_covariances(150, 4, x.data(), 3, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                         int64_t{NUMLIB_COV_X_COL_DIM}, int64_t{5}, int64_t{NUMLIB_COV_X_INDICES},
                                         int64_t{4}, cols, int64_t{-1}, int64_t{-1}, int64_t{NUMLIB_COV_GROUP_COUNTS},
                                         counts, int64_t{NUMLIB_COV_GROUP_MEANS}, means, int64_t{NUMLIB_COV_U}, u,
                                         int64_t{NUMLIB_COV_GROUP_WEIGHTS}, gw, int64_t{NUMLIB_COV_SUM_WEIGHTS}, &sw,
                                         kEnd),
              out);
    EXPECT_TRUE(g_deliveries.empty());
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(out[k], want[k], 1e-14 * (1 + std::fabs(want[k]))) << k;
        EXPECT_NEAR(u[k], want_u[k], 1e-13) << k;
    }
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(means[k], want_means[k], 1e-14 * std::fabs(want_means[k])) << k;
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(counts[g], 50);
        // With no weight column each row weighs 1, so the group weights equal the counts and their
        // sum is 150.
        EXPECT_EQ(gw[g], 50);
    }
    EXPECT_EQ(sw, 150);
    // The default layout: group in column 0, the variables after it; a
    // group number outside 1..ng (here 4) is left out with a warning.
    std::vector<double> y;
    for (int i = 0; i < 150; ++i) {
        y.push_back(x[static_cast<std::size_t>(i) * 5 + 4]);
        for (int j = 0; j < 4; ++j) y.push_back(x[static_cast<std::size_t>(i) * 5 + static_cast<std::size_t>(j)]);
    }
    // Row 151, with values far from any iris measurement, so that using it by mistake would
    // visibly change the matrix.
    y.insert(y.end(), {4, 100, 100, 100, 100});
    double out2[16];
    RecordBoth();
    imsls_d_pooled_covariances(151, 4, y.data(), 3, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out2, kEnd);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out2[k], want[k], 1e-14 * (1 + std::fabs(want[k]))) << k;
    // Exactly one report, for the one row left out.
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_BAD_GROUP_1);
    // Single precision.
    std::vector<float> yf(y.begin(), y.end());
    float of[16];
    // Passes 150 rows, so the extra row at the end of yf is not part of this run.
    imsls_f_pooled_covariances(150, 4, yf.data(), 3, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, of, kEnd);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(of[k], want[k], 1e-5 * (1 + std::fabs(want[k]))) << k;
}

TEST(PooledCovariances, ColumnsCheckedBeforeUse) {
    // Four rows of three columns, with the group in column 0, the variables in 1 and 2, and two
    // rows in each group.
    double x[] = {1, 1, 2, 1, 2, 3, 2, 5, 1, 2, 4, 6}, out[4];
    // Valid columns are 0 to 2. Each row breaks one entry: the group column, the first variable
    // column past the end and then negative, the frequency column, and the weight column. There -1
    // stands for none, so it takes -2 to be refused.
    const struct {
        int64_t igrp, col, ifrq, iwt, code;
    } cases[] = {
        {3, 1, -1, -1, NUMLIB_STAT_WRONG_COLUMN_3},  {0, 3, -1, -1, NUMLIB_STAT_WRONG_COLUMN_3},
        {0, -1, -1, -1, NUMLIB_STAT_WRONG_COLUMN_3}, {0, 1, 7, -1, NUMLIB_STAT_WRONG_COLUMN_3},
        {0, 1, -1, -2, NUMLIB_STAT_WRONG_COLUMN_3},
    };
    for (const auto &c : cases) {
        RecordBoth();
        // Only the first variable column varies; the second stays at a valid 2, so the reported
        // code comes from the entry under test.
        int64_t cols[] = {c.col, 2};
        EXPECT_EQ(imsls_d_pooled_covariances(4, 2, x, 2, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                             int64_t{NUMLIB_COV_X_COL_DIM}, int64_t{3}, int64_t{NUMLIB_COV_X_INDICES},
                                             c.igrp, cols, c.ifrq, c.iwt, kEnd),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
    RecordBoth();
    // One observation per group: no degrees of freedom.
    double one_each[] = {1, 1, 2, 2, 2, 3};
    EXPECT_EQ(imsls_d_pooled_covariances(2, 2, one_each, 2, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, kEnd), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_NO_DEG_FREEDOM);
}

}  // namespace
