// L1, Lp and least-maximum regression against scipy goldens
// (scripts/gen_lnorm_goldens.py): coefficients and criteria on stackloss and
// a random set, the L1 interpolation and least-maximum equioscillation
// properties, the float entry, the outputs and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/regression2.h>

#include "recorder.h"

namespace {

#include "fixtures/lnorm_goldens.inc"

constexpr int64_t kEnd = 0;

struct Data {
    const double *x, *y;
    int64_t n, k;
};
const Data kStack{kStackX, kStackY, 21, 3}, kRand{kRandX, kRandY, 40, 2};

std::vector<double> Residuals(const Data &d, const std::vector<double> &b) {
    std::vector<double> r(d.n);
    for (int64_t i = 0; i < d.n; ++i) {
        double s = d.y[i] - b[0];
        for (int64_t j = 0; j < d.k; ++j) s -= d.x[i * d.k + j] * b[j + 1];
        r[i] = s;
    }
    return r;
}

struct Case {
    const char *name;
    const Data *d;
    int crit;  // 0 L1, 1 Lp, 2 least maximum
    double p;
    const double *want;  // p coefficients, then the criterion's value
    double tol;
};

class Lnorm : public ::testing::TestWithParam<Case> {};

TEST_P(Lnorm, MatchesGolden) {
    const Case &c = GetParam();
    RecordBoth();
    const Data &d = *c.d;
    const int64_t p = d.k + 1;
    std::vector<double> b(p, 0.0), x(d.x, d.x + d.n * d.k), y(d.y, d.y + d.n);
    double crit = 0, sea = 0, aemax = 0;
    int64_t rank = -1;
    if (c.crit == 0)
        imsls_d_Lnorm_regression(d.n, d.k, x.data(), y.data(), NUMLIB_OPT_LNORM_LAV, 14280, b.data(), 14110, &rank,
                                 NUMLIB_OPT_LNORM_SEA, &sea, kEnd);
    else if (c.crit == 2)
        imsls_d_Lnorm_regression(d.n, d.k, x.data(), y.data(), NUMLIB_OPT_LNORM_LMV, 14280, b.data(), 14110, &rank,
                                 NUMLIB_OPT_LNORM_AEMAX, &aemax, kEnd);
    else
        imsls_d_Lnorm_regression(d.n, d.k, x.data(), y.data(), NUMLIB_OPT_LNORM_LLP, c.p, 14280, b.data(), 14110, &rank,
                                 NUMLIB_OPT_LNORM_RES_LP, &crit, NUMLIB_OPT_LNORM_TOLERANCE, 1e-12, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(rank, p);
    for (int64_t j = 0; j < p; ++j) EXPECT_NEAR(b[j], c.want[j], c.tol * (1 + std::fabs(c.want[j]))) << j;
    const std::vector<double> r = Residuals(d, b);
    if (c.crit == 0) {
        EXPECT_NEAR(sea, c.want[p], 1e-9 * c.want[p]);
        // An L1 fit passes through at least rank points.
        EXPECT_GE(std::count_if(r.begin(), r.end(), [](double v) { return std::fabs(v) < 1e-9; }), p);
    } else if (c.crit == 2) {
        EXPECT_NEAR(aemax, c.want[p], 1e-9 * c.want[p]);
    } else {
        EXPECT_NEAR(std::pow(crit, c.p), c.want[p], 1e-9 * c.want[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(Goldens, Lnorm,
                         ::testing::Values(Case{"StackL1", &kStack, 0, 1, kL1Stack, 1e-9},
                                           Case{"RandL1", &kRand, 0, 1, kL1Rand, 1e-9},
                                           Case{"StackLmv", &kStack, 2, 0, kLmvStack, 1e-9},
                                           Case{"RandLmv", &kRand, 2, 0, kLmvRand, 1e-9},
                                           Case{"StackLp15", &kStack, 1, 1.5, kLpStack15, 1e-6},
                                           Case{"StackLp3", &kStack, 1, 3.0, kLpStack30, 1e-6},
                                           Case{"RandLp15", &kRand, 1, 1.5, kLpRand15, 1e-6},
                                           Case{"RandLp3", &kRand, 1, 3.0, kLpRand30, 1e-6},
                                           Case{"StackLp1", &kStack, 1, 1.0, kL1Stack, 1e-9}),
                         [](const auto &i) { return std::string(i.param.name); });

// A cubic in x fitted to exp on 12 points: the least-maximum error is
// reached at k + 2 = 5 points with alternating signs.
TEST(LnormLmv, CubicEquioscillates) {
    RecordBoth();
    std::vector<double> x(kCubX, kCubX + 36), y(kCubY, kCubY + 12), b(4), res(12);
    double e = 0;
    double *got = imsls_d_Lnorm_regression(12, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LMV, NUMLIB_OPT_LNORM_AEMAX, &e,
                                           kEnd);
    ASSERT_NE(got, nullptr);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(got[j], kLmvCub[j], 1e-8);
    EXPECT_NEAR(e, kLmvCub[4], 1e-12);
    int sign = 0, alternations = 0;
    for (int i = 0; i < 12; ++i) {
        const double r = kCubY[i] - got[0] - got[1] * kCubX[3 * i] - got[2] * kCubX[3 * i + 1] - got[3] * kCubX[3 * i + 2];
        if (std::fabs(std::fabs(r) - e) < 1e-12) {
            const int s = r > 0 ? 1 : -1;
            if (s != sign) ++alternations;
            sign = s;
        }
    }
    EXPECT_GE(alternations, 5);
    imsl_free_allocated_memory(got);
}

TEST(LnormLp, FloatEntryAndOutputs) {
    RecordBoth();
    std::vector<float> x(kStackX, kStackX + 63), y(kStackY, kStackY + 21), w(21, 1.0f), f(21, 1.0f);
    float b[4], r[21], R[16], df = 0, scale = 0, norm = 0;
    int64_t itn = 0, missing = -1;
    y[5] = std::numeric_limits<float>::quiet_NaN();  // row 5 left out
    imsls_f_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LLP, 2.0, 14280, b, 15400, w.data(), 11790,
                             f.data(), NUMLIB_OPT_LNORM_RESIDUAL, r, NUMLIB_OPT_LNORM_R, R, NUMLIB_OPT_LNORM_DF, &df,
                             NUMLIB_OPT_LNORM_SCALE, &scale, NUMLIB_OPT_LNORM_RES_LP, &norm,
                             NUMLIB_OPT_LNORM_ITERATIONS, &itn, NUMLIB_OPT_LNORM_N_MISSING, &missing, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(df, 16.0f);
    EXPECT_TRUE(std::isnan(r[5]));
    // p = 2 is least squares: residuals orthogonal to the design, scale sigma.
    double ss = 0, sx = 0;
    for (int i = 0; i < 21; ++i)
        if (i != 5) {
            ss += double(r[i]) * r[i];
            sx += double(r[i]) * kStackX[3 * i];
        }
    EXPECT_NEAR(norm, std::sqrt(ss), 1e-4 * std::sqrt(ss));
    EXPECT_NEAR(scale, std::sqrt(ss / 16), 1e-4 * scale);
    EXPECT_NEAR(sx / 1000, 0, 1e-3);
    EXPECT_EQ(R[4], 0.0f);  // below the diagonal
    EXPECT_GT(std::fabs(R[0]), 0.0f);
    // The float L1 fit agrees with the golden to float accuracy.
    imsls_f_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LAV, 14280, b, kEnd);
    y[5] = float(kStackY[5]);
    imsls_f_Lnorm_regression(21, 3, x.data(), y.data(), 14280, b, kEnd);  // L1 by default
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(b[j], kL1Stack[j], 1e-3 * (1 + std::fabs(kL1Stack[j])));
}

TEST(LnormErrors, MismatchedOutputsAndBadSettingsRefused) {
    std::vector<double> x(kStackX, kStackX + 63), y(kStackY, kStackY + 21), w(21, 1.0);
    double v = 0, b[4];
    RecordBoth();
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LMV, NUMLIB_OPT_LNORM_SEA, &v, kEnd),
              nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LLP, 1.5, NUMLIB_OPT_LNORM_AEMAX, &v,
                                       kEnd),
              nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LAV, 15400, w.data(), kEnd), nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LMV, NUMLIB_OPT_LNORM_SCALE, &v, kEnd),
              nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LLP, 0.5, 14280, b, kEnd), nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LAV, NUMLIB_OPT_LNORM_LMV, kEnd),
              nullptr);
    w[2] = -1;
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 3, x.data(), y.data(), NUMLIB_OPT_LNORM_LLP, 2.0, 15400, w.data(), kEnd),
              nullptr);
    EXPECT_EQ(imsls_d_Lnorm_regression(21, 0, x.data(), y.data(), 13350, kEnd), nullptr);
    const char *want[] = {"STAT_BAD_SEA_OPTION", "STAT_BAD_LMV_OPTION", "STAT_BAD_LLP_OPTION", "STAT_BAD_LLP_OPTION",
                          "STAT_BAD_P_LPNORM",   "STAT_MUT_EXCLUSIVE",  "STAT_NEG_WEIGHT",     "STAT_NO_REGRESSORS"};
    ASSERT_EQ(g_deliveries.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(g_deliveries[i].type, NUMLIB_TERMINAL) << i;
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[i].code), want[i]) << i;
    }
}

}  // namespace

namespace {

// y = (1, 2) about a constant: every b in [1, 2] is optimal (the note);
// y = (1, 2, 3): the median alone.
TEST(LnormL1, NonUniqueSolutionNoted) {
    double y2[] = {1, 2}, y3[] = {1, 2, 3}, b = 0;
    RecordBoth();
    imsls_d_Lnorm_regression(2, 0, nullptr, y2, 14280, &b, kEnd);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_NOTE);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_NON_UNIQUE_SOLUTION");
    EXPECT_GE(b, 1.0);
    EXPECT_LE(b, 2.0);
    RecordBoth();
    imsls_d_Lnorm_regression(3, 0, nullptr, y3, 14280, &b, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_DOUBLE_EQ(b, 2.0);
}

// More rows interpolated than coefficients is no sign of other optima: five
// points on y = 1 + 2x and an outlier at either end or inside fit uniquely.
// The values 0 and 1 at each of x = 1, 2 leave a band of optimal lines.
TEST(LnormL1, DegenerateUniqueFitsAreNotNoted) {
    struct Case {
        std::vector<double> x, y;
        bool note;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, {3, 5, 7, 9, 11, 100}, false},
        {{1, 2, 3, 4, 5, 6}, {-50, 5, 7, 9, 11, 13}, false},
        {{1, 2, 3, 4, 5, 6, 7}, {3, 5, 7, 9, 11, 100, 15}, false},
        {{1, 1, 2, 2}, {0, 1, 0, 1}, true},
    };
    for (Case &c : cases) {
        double b[2] = {0, 0};
        RecordBoth();
        imsls_d_Lnorm_regression(static_cast<int>(c.x.size()), 1, c.x.data(), c.y.data(), 14280, b, kEnd);
        ASSERT_EQ(g_deliveries.size(), c.note ? 1u : 0u) << c.y[0];
        if (c.note) {
            EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_NON_UNIQUE_SOLUTION");
        } else {
            EXPECT_NEAR(b[0], 1.0, 1e-9);
            EXPECT_NEAR(b[1], 2.0, 1e-9);
        }
    }
}

}  // namespace

namespace {

// The least-squares start of y = (1, 3, 3, 3, 5) on x = 1 .. 5 fits the
// middle row exactly: with eps 0 its Lp weight has no bound and no step
// can be taken. That start is not the Lp optimum (0.3333, 0.8889 for p =
// 1.5, scipy), so it is returned with the warning, never as a fit; eps
// 1e-12 reaches the optimum.
TEST(LnormLp, NoFiniteStepIsReported) {
    double x[] = {1, 2, 3, 4, 5}, y[] = {1, 3, 3, 3, 5};
    for (double eps : {0.0, 1e-12}) {
        SCOPED_TRACE(eps);
        double b[2] = {0, 0};
        RecordBoth();
        imsls_d_Lnorm_regression(5, 1, x, y, NUMLIB_OPT_LNORM_LLP, 1.5, NUMLIB_OPT_LNORM_EPS, eps, 14280, b, kEnd);
        if (eps == 0) {
            ASSERT_EQ(g_deliveries.size(), 1u);
            EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
            EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_NO_CONVERGENCE_P");
        } else {
            EXPECT_TRUE(g_deliveries.empty());
            EXPECT_NEAR(b[0], 1.0 / 3, 1e-6);
            EXPECT_NEAR(b[1], 8.0 / 9, 1e-6);
        }
    }
}

}  // namespace
