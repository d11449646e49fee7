// One Kalman filter step: a local-level and an AR(2) filter against R
// (golden/kalman.R: by hand, checked against KalmanLike and KalmanRun), in
// both precisions; a block of observations against scalar steps; the
// steady state of the local level; and the conditions that leave the state
// as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <numlib/kalman.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

// Drives imsls_d_kalman and imsls_f_kalman one step at a time, with the caller's b, p, n and
// totals carried from call to call as a real filter would. Expected values come from the golden
// table, from closed forms, or from a second run that reaches the same state by another path. A
// test calls RecordBoth first and then reads g_deliveries, which must be empty after good steps
// and hold the expected code after bad ones.
constexpr int64_t kEnd = 0;
constexpr int64_t kTol = NUMLIB_KALMAN_TOLERANCE, kUpd = NUMLIB_KALMAN_UPDATE, kT = NUMLIB_KALMAN_T,
                  kQ = NUMLIB_KALMAN_Q, kV = NUMLIB_KALMAN_V, kF = NUMLIB_KALMAN_COVV;

// h is the observation variance, passed as the 1 by 1 matrix R. ss and sumlog are the totals after
// the last step.
struct KalmanCase {
    const char *name;
    int64_t nb;
    std::vector<double> t, q, z;
    double h;
    std::vector<double> b0, p0, y, b, p;  // b and p after every step, row major
    double ss, sumlog;
};
const KalmanCase kCases[] = {
#define KALMAN_CASES
#include "golden/kalman_golden.inc"
#undef KALMAN_CASES
};

template <class T>
void run_case(const KalmanCase &c, double tol) {
    const size_t nb = static_cast<size_t>(c.nb);
    std::vector<T> b(c.b0.begin(), c.b0.end()), p(c.p0.begin(), c.p0.end()), t(c.t.begin(), c.t.end()),
        q(c.q.begin(), c.q.end()), z(c.z.begin(), c.z.end());
    T h = static_cast<T>(c.h), ss = 0, sl = 0;
    int64_t n = 0;
    for (size_t s = 0; s < c.y.size(); ++s) {
        // Both outputs start at -1, so the check that f is positive also shows that it was
        // written.
        T y = static_cast<T>(c.y[s]), v = -1, f = -1;
        // The tolerance is a double in the float call too, as the option table reads it that way.
        if constexpr (sizeof(T) == 8)
            imsls_d_kalman(c.nb, b.data(), p.data(), &n, &ss, &sl, kTol, 1e-12, kUpd, int64_t{1}, &y, z.data(), &h,
                           kT, t.data(), kQ, q.data(), kV, &v, kF, &f, kEnd);
        else
            imsls_f_kalman(c.nb, b.data(), p.data(), &n, &ss, &sl, kTol, 1e-12, kUpd, int64_t{1}, &y, z.data(), &h,
                           kT, t.data(), kQ, q.data(), kV, &v, kF, &f, kEnd);
        // Stops at the first failed step; later ones would start from a state that was not
        // updated.
        ASSERT_TRUE(g_deliveries.empty()) << s;
        // The call applies T and Q after the update, so row s of the reference is the state
        // predicted for the next step.
        for (size_t i = 0; i < nb; ++i)
            EXPECT_NEAR(b[i], c.b[s * nb + i], tol * (1 + std::fabs(c.b[s * nb + i]))) << s;
        for (size_t i = 0; i < nb * nb; ++i)
            EXPECT_NEAR(p[i], c.p[s * nb * nb + i], tol * (1 + std::fabs(c.p[s * nb * nb + i]))) << s;
        EXPECT_GT(f, 0);
    }
    EXPECT_EQ(n, static_cast<int64_t>(c.y.size()));
    EXPECT_NEAR(ss, c.ss, tol * (1 + c.ss));
    EXPECT_NEAR(sl, c.sumlog, tol * (1 + std::fabs(c.sumlog)));
}

TEST(Kalman, AgainstRInBothPrecisions) {
    for (const KalmanCase &c : kCases) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        run_case<double>(c, 1e-10);
        // Looser because the state and the totals are rounded to float after each step, and that
        // rounding carries forward.
        run_case<float>(c, 1e-5);
    }
}

TEST(Kalman, LocalLevelReachesItsSteadyState) {
    // Predicted variance p solves p^2 - q p - q h = 0; gain p / (p + h).
    RecordBoth();
    // One step maps p to p h / (p + h) + q, and setting this equal to p gives the quadratic. Here
    // want = (2 + sqrt(44)) / 2, about 4.3166, and the gain is about 0.4633.
    const double q = 2.0, h = 5.0, want = (q + std::sqrt(q * q + 4 * q * h)) / 2;
    double b = 0, p = 100, ss = 0, sl = 0, z = 1, y = 1;
    int64_t n = 0;
    // No T is passed, so the level carries over unchanged. The covariance does not depend on y,
    // and a constant observation will do.
    for (int s = 0; s < 200; ++s)
        imsls_d_kalman(1, &b, &p, &n, &ss, &sl, kUpd, int64_t{1}, &y, &z, &h, kQ, &q, kEnd);
    EXPECT_NEAR(p, want, 1e-12 * want);
    // One more step: the innovation variance is p + h and b moves by the gain.
    double v = 0, f = 0;
    const double b_before = b;
    // Makes the innovation exactly 1, up to rounding, so the change in b is the gain itself.
    y = b + 1;
    imsls_d_kalman(1, &b, &p, &n, &ss, &sl, kUpd, int64_t{1}, &y, &z, &h, kQ, &q, kV, &v, kF, &f, kEnd);
    EXPECT_NEAR(f, want + h, 1e-12 * f);
    EXPECT_NEAR(b - b_before, want / (want + h), 1e-12);
    EXPECT_EQ(n, 201);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Kalman, ABlockOfObservationsEqualsScalarSteps) {
    // Two observations with a diagonal R at once, or one after the other.
    RecordBoth();
    // The scalar steps use row i of z and the diagonal element r[3 * i], 0.7 and then 1.9. They
    // cannot see an off-diagonal element, so the two ways agree only because R is diagonal.
    const double z[] = {1, 0.5, -0.3, 2}, r[] = {0.7, 0, 0, 1.9}, y[] = {1.3, -0.4};
    double b1[] = {0.2, -0.1}, p1[] = {2, 0.3, 0.3, 1.5}, ss1 = 0, sl1 = 0;
    double b2[] = {0.2, -0.1}, p2[] = {2, 0.3, 0.3, 1.5}, ss2 = 0, sl2 = 0;
    int64_t n1 = 0, n2 = 0;
    double v[2], f[4];
    // Neither T nor Q is passed: the scalar path would otherwise propagate twice and the block
    // once.
    imsls_d_kalman(2, b1, p1, &n1, &ss1, &sl1, kUpd, int64_t{2}, y, z, r, kV, v, kF, f, kEnd);
    for (int i = 0; i < 2; ++i)
        imsls_d_kalman(2, b2, p2, &n2, &ss2, &sl2, kUpd, int64_t{1}, &y[i], &z[2 * i], &r[3 * i], kEnd);
    ASSERT_TRUE(g_deliveries.empty());
    EXPECT_EQ(n1, 2);
    EXPECT_EQ(n2, 2);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(b1[i], b2[i], 1e-14);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(p1[i], p2[i], 1e-14);
    EXPECT_NEAR(ss1, ss2, 1e-13);
    // The determinant of F is the product of the successive scalar innovation variances, so the
    // sums of logs agree.
    EXPECT_NEAR(sl1, sl2, 1e-13);
    // The innovations and their covariance at the prior state.
    EXPECT_NEAR(v[0], 1.3 - (0.2 - 0.05), 1e-15);
    EXPECT_NEAR(f[1], f[2], 1e-15);
    // Row 0 of z is (1, 0.5), so Z P Z' + R is 2 + 0.3 + 0.375 + 0.7 = 3.375.
    EXPECT_NEAR(f[0], 2 + 2 * 0.5 * 0.3 + 0.25 * 1.5 + 0.7, 1e-14);
}

TEST(Kalman, WithoutObservationsOnlyPropagatesAndTotalsAccumulate) {
    RecordBoth();
    const double t[] = {0.5, 1, 0, 2}, q[] = {1, 0, 0, 3};
    double b[] = {1, 2}, p[] = {1, 0, 0, 1}, ss = 4, sl = -1;
    int64_t n = 7;
    // T b is (0.5 * 1 + 1 * 2, 2 * 2) = (2.5, 4). P is the identity, so T P T' is T T' = {1.25, 2,
    // 2, 4}, and Q adds 1 and 3 on the diagonal.
    imsls_d_kalman(2, b, p, &n, &ss, &sl, kT, t, kQ, q, kEnd);
    ASSERT_TRUE(g_deliveries.empty());
    EXPECT_EQ(b[0], 2.5);
    EXPECT_EQ(b[1], 4);
    const double want[] = {0.25 + 1 + 1, 2, 2, 4 + 3};
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(p[i], want[i]);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(ss, 4);
    EXPECT_EQ(sl, -1);
    // The totals carry on from what the caller left.
    double y = 3, z[] = {1, 0}, h = 1;
    imsls_d_kalman(2, b, p, &n, &ss, &sl, kUpd, int64_t{1}, &y, z, &h, kEnd);
    EXPECT_EQ(n, 8);
    // The state left by the first call gives v = 3 - 2.5 = 0.5 and F = 2.25 + 1 = 3.25, so ss
    // grows by 0.25 / 3.25 and sl by log 3.25.
    EXPECT_NEAR(ss, 4 + 0.25 / 3.25, 1e-15);
    EXPECT_NEAR(sl, -1 + std::log(3.25), 1e-15);
}

TEST(Kalman, FailingStepsLeaveTheStateAsItWas) {
    struct Bad {
        const char *name;
        int64_t nb, ny;
        double y0, r0, tol;
        int64_t code;
    };
    // Each row breaks one condition and keeps the other arguments valid. In the last one P[0] = 1
    // and R = -5 give F = -4, which only the Cholesky test can catch, after the update has begun
    // on the local copies.
    const Bad bad[] = {
        {"nb 0", 0, 1, 1, 1, 1e-10, NUMLIB_STAT_NB_GT_ONE},
        {"ny negative", 2, -1, 1, 1, 1e-10, NUMLIB_STAT_NY_GT_ZERO},
        {"NaN observation", 2, 1, NAN, 1, 1e-10, NUMLIB_STAT_KALMAN_CONTAINS_NAN},
        {"tolerance 1", 2, 1, 1, 1, 1, NUMLIB_STAT_ILLEGAL_TOL},
        {"tolerance negative", 2, 1, 1, 1, -1e-3, NUMLIB_STAT_ILLEGAL_TOL},
        {"F not positive", 2, 1, 1, -5, 1e-10, NUMLIB_STAT_CHOLESKY_TOL},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        // The totals start at distinct nonzero values and v at -9, so a reset to zero or a partial
        // write would show up below.
        double b[] = {1, 2}, p[] = {1, 0, 0, 1}, ss = 4, sl = -1, y = c.y0, z[] = {1, 0}, r = c.r0, v = -9;
        int64_t n = 7;
        imsls_d_kalman(c.nb, b, p, &n, &ss, &sl, kTol, c.tol, kUpd, c.ny, &y, z, &r, kV, &v, kEnd);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 2);
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(n, 7);
        EXPECT_EQ(ss, 4);
        EXPECT_EQ(sl, -1);
        EXPECT_EQ(v, -9);
    }
}

}  // namespace
