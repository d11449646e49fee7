// GARCH(p, q) estimation: against tseries::garch and fGarch::garchFit on a
// simulated GARCH(1, 1) series and DAX returns (golden/garch.R): our
// log-likelihood at our estimates is at least its value at either
// reference's estimates, the estimates within 1e-2 of both; the constant
// variance model's closed form; a binding bound; the conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <numlib/garch.h>
#include <numlib/numlib.h>

#include "recorder.h"
#include "registry.hpp"

namespace {

constexpr int64_t kEnd = 0;

struct GarchCase {
    const char *name;
    std::vector<double> y, tseries, fgarch;
};
const GarchCase kCases[] = {
#define GARCH_CASES
#include "golden/garch_golden.inc"
#undef GARCH_CASES
};

// Log-likelihood of GARCH(1, 1) as the library defines it: the pre-sample
// square and variance are the sample variance (divisor m).
double loglik11(const std::vector<double> &y, const double *x) {
    const double m = static_cast<double>(y.size());
    double mean = 0, v = 0;
    for (double a : y) mean += a;
    mean /= m;
    for (double a : y) v += (a - mean) * (a - mean);
    v /= m;
    double s2 = v, prev2 = v, ll = 0;
    for (double a : y) {
        s2 = x[0] + x[1] * prev2 + x[2] * s2;
        ll -= 0.5 * (std::log(2 * M_PI) + std::log(s2) + a * a / s2);
        prev2 = a * a;
    }
    return ll;
}

// x0: omega as a multiple of the mean square, alpha_1, beta_1.
template <class T>
void fit(const GarchCase &c, const double (&start)[3]) {
    RecordBoth();
    std::vector<T> y(c.y.begin(), c.y.end());
    double var = 0;
    for (double a : c.y) var += a * a;
    var /= static_cast<double>(c.y.size());
    std::vector<T> x0 = {static_cast<T>(start[0] * var), static_cast<T>(start[1]), static_cast<T>(start[2])}, est(3),
                   cov(9);
    T ll = 0, aic = 0;
    const int64_t m = static_cast<int64_t>(y.size());
    T *r;
    if constexpr (sizeof(T) == 8)
        r = imsls_d_garch(1, 1, m, y.data(), x0.data(), int64_t{NUMLIB_GARCH_UPPER}, 10.0, int64_t{NUMLIB_GARCH_LOGLIK},
                          &ll, int64_t{NUMLIB_GARCH_AIC}, &aic, int64_t{NUMLIB_GARCH_VAR}, cov.data(),
                          int64_t{NUMLIB_OPT_STAT_RETURN_USER}, est.data(), kEnd);
    else
        r = imsls_f_garch(1, 1, m, y.data(), x0.data(), int64_t{NUMLIB_GARCH_UPPER}, 10.0, int64_t{NUMLIB_GARCH_LOGLIK},
                          &ll, int64_t{NUMLIB_GARCH_AIC}, &aic, int64_t{NUMLIB_GARCH_VAR}, cov.data(),
                          int64_t{NUMLIB_OPT_STAT_RETURN_USER}, est.data(), kEnd);
    ASSERT_EQ(r, est.data());
    EXPECT_TRUE(g_deliveries.empty());
    const double ours[] = {est[0], est[1], est[2]};
    const double at_ours = loglik11(c.y, ours);
    const double tol = sizeof(T) == 8 ? 1e-9 : 1e-3;
    EXPECT_NEAR(ll, at_ours, tol * (1 + std::fabs(at_ours)));
    EXPECT_GE(at_ours, loglik11(c.y, c.tseries.data()) - tol * std::fabs(at_ours));
    EXPECT_GE(at_ours, loglik11(c.y, c.fgarch.data()) - tol * std::fabs(at_ours));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(est[i], c.tseries[i], 1e-2) << i;
        EXPECT_NEAR(est[i], c.fgarch[i], 1e-2) << i;
    }
    EXPECT_NEAR(aic, -2 * static_cast<double>(ll) + 6, tol * (1 + std::fabs(aic)));
    // The inverse of minus the Hessian: symmetric with a positive diagonal.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GT(cov[i * 3 + i], 0) << i;
        for (int j = 0; j < i; ++j) EXPECT_NEAR(cov[i * 3 + j], cov[j * 3 + i], 1e-6 * std::fabs(cov[i * 3 + i])) << i;
    }
}

TEST(Garch, AgainstTseriesAndFGarch) {
    for (const GarchCase &c : kCases) {
        SCOPED_TRACE(c.name);
        // Starts inside the box, on its lower faces and near its corner.
        const double starts[][3] = {{0.1, 0.1, 0.5}, {0.5, 0.1, 0.5}, {1, 0, 0}, {0.01, 0.5, 0.45}, {0.2, 1, 1}};
        for (const auto &s : starts) {
            SCOPED_TRACE(s[0]);
            SCOPED_TRACE(s[2]);
            fit<double>(c, s);
        }
        fit<float>(c, starts[0]);
    }
}

TEST(Garch, LargerOrdersFitAtLeastAsWell) {
    // GARCH(1, 1) is GARCH(2, 1) and GARCH(1, 2) with a zero parameter, so
    // their maxima are at least its own; the parameter order is
    // (omega, alpha_1..alpha_q, beta_1..beta_p).
    RecordBoth();
    std::vector<double> y = kCases[0].y;
    const int64_t m = static_cast<int64_t>(y.size());
    double x11[] = {0.1, 0.1, 0.5}, ll11 = 0;
    double *e11 = imsls_d_garch(1, 1, m, y.data(), x11, int64_t{NUMLIB_GARCH_LOGLIK}, &ll11, kEnd);
    ASSERT_NE(e11, nullptr);
    struct Order {
        int64_t p, q;
        std::vector<double> x0;
    } orders[] = {{2, 1, {0.1, 0.1, 0.5, 0.05}}, {1, 2, {0.1, 0.1, 0.05, 0.5}}};
    for (const Order &o : orders) {
        SCOPED_TRACE(o.p * 10 + o.q);
        double ll = 0;
        std::vector<double> x0 = o.x0;
        double *e = imsls_d_garch(o.p, o.q, m, y.data(), x0.data(), int64_t{NUMLIB_GARCH_LOGLIK}, &ll, kEnd);
        ASSERT_NE(e, nullptr);
        EXPECT_GE(ll, ll11 - 1e-9 * std::fabs(ll11));
        imsl_free_allocated_memory(e);
    }
    imsl_free_allocated_memory(e11);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Garch, ConstantVarianceIsTheMeanSquare) {
    RecordBoth();
    const std::vector<double> y = {0.3, -1.2, 0.8, 2.1, -0.4, 0.0, 1.5, -0.9};
    double ms = 0;
    for (double a : y) ms += a * a;
    ms /= 8;
    double x0 = 1, ll = 0;
    std::vector<double> yy = y;
    double *est = imsls_d_garch(0, 0, 8, yy.data(), &x0, int64_t{NUMLIB_GARCH_LOGLIK}, &ll, kEnd);
    ASSERT_NE(est, nullptr);
    EXPECT_NEAR(est[0], ms, 1e-8);
    EXPECT_NEAR(ll, -4 * (std::log(2 * M_PI) + std::log(ms) + 1), 1e-10);
    imsl_free_allocated_memory(est);
    // The bound binds: the estimate is the bound itself.
    est = imsls_d_garch(0, 0, 8, yy.data(), &x0, int64_t{NUMLIB_GARCH_UPPER}, 0.25 * ms, kEnd);
    ASSERT_NE(est, nullptr);
    EXPECT_EQ(est[0], 0.25 * ms);
    imsl_free_allocated_memory(est);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Garch, ConditionsWriteNothing) {
    std::vector<double> y = {0.3, -1.2, 0.8, 2.1}, ynan = {0.3, NAN, 0.8, 2.1}, zeros(4, 0.0);
    double x0[3] = {0.1, 0.1, 0.5};
    struct Bad {
        const char *what;
        int64_t p, q, m;
        double *y;
        double upper;
        int64_t code;
        int type;
    } cases[] = {
        {"m below k", 2, 2, 4, y.data(), 10, NUMLIB_STAT_M_TOO_SMALL, NUMLIB_TERMINAL},
        {"negative p", -1, 1, 4, y.data(), 10, NUMLIB_STAT_P_TOO_SMALL, NUMLIB_TERMINAL},
        {"negative q", 1, -1, 4, y.data(), 10, NUMLIB_STAT_Q_TOO_SMALL, NUMLIB_TERMINAL},
        {"NaN", 1, 1, 4, ynan.data(), 10, NUMLIB_STAT_Z_HAS_MISSING_VALUES, NUMLIB_TERMINAL},
        {"upper bound 0", 1, 1, 4, y.data(), 0, NUMLIB_STAT_XLB_NONNEGATIVE, NUMLIB_TERMINAL},
        {"no variance", 1, 1, 4, zeros.data(), 10, NUMLIB_STAT_CONSTANT_SERIES, NUMLIB_FATAL},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        const std::size_t before = numlib::blocks_out();
        double ll = -7, aic = -7;
        EXPECT_EQ(imsls_d_garch(b.p, b.q, b.m, b.y, x0, int64_t{NUMLIB_GARCH_UPPER}, b.upper,
                                int64_t{NUMLIB_GARCH_LOGLIK}, &ll, int64_t{NUMLIB_GARCH_AIC}, &aic, kEnd),
                  nullptr);
        EXPECT_EQ(ll, -7);
        EXPECT_EQ(aic, -7);
        EXPECT_EQ(numlib::blocks_out(), before);
        EXPECT_EQ(imsls_n1rty(1), b.type);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, b.code);
    }
}

}  // namespace
