// One-sample Kolmogorov-Smirnov test against R's ks.test(exact = TRUE)
// (golden/kolmogorov_one.R) and scipy's kstwo (golden/kolmogorov_one_scipy.py),
// in both precisions, and its conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/timeseries.h>

#include "timeseries.hpp"
#include "recorder.h"

namespace {

// x is the sample and dist selects the distribution function it is tested against. d, dplus and
// dminus are the largest two-sided and one-sided differences, p2 and p1 the two-sided and
// one-sided probabilities.
struct Ks1Case {
    const char *name;
    int dist;  // 0 uniform, 1 standard normal
    std::vector<double> x;
    double d, dplus, dminus, p2, p1;
};
const Ks1Case kKs1[] = {
#include "golden/kolmogorov_one_golden.inc"
};

// Shared by the four distribution functions below. A test sets it to zero before a call to count
// the evaluations of that call alone.
int g_calls = 0;
double uniform_d(double x) { return ++g_calls, std::clamp(x, 0.0, 1.0); }
// erfc keeps its relative accuracy far in the lower tail, where 1 + erf would cancel to zero.
double normal_d(double x) { return ++g_calls, 0.5 * std::erfc(-x / std::sqrt(2.0)); }
float uniform_f(float x) { return ++g_calls, std::clamp(x, 0.0f, 1.0f); }
float normal_f(float x) { return ++g_calls, static_cast<float>(0.5 * std::erfc(-x / std::sqrt(2.0))); }

// The result has three entries: sqrt(n) * D, then the two-sided and the one-sided probability.
TEST(GofKolmogorovOne, AgainstKsTestInBothPrecisions) {
    for (const Ks1Case &c : kKs1) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> x = c.x;
        const int64_t n = static_cast<int64_t>(x.size());
        double out[3], diffs[3];
        int64_t missing = -1;
        g_calls = 0;
        ASSERT_EQ(imsls_d_kolmogorov_one(c.dist ? normal_d : uniform_d, n, x.data(),
                                         int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_GOF_DIFFERENCES},
                                         diffs, int64_t{NUMLIB_GOF_N_MISSING}, &missing, int64_t{0}),
                  out);
        // The distribution function must be evaluated exactly once per observation.
        EXPECT_EQ(g_calls, n);
        EXPECT_EQ(missing, 0);
        EXPECT_NEAR(diffs[0], c.d, 1e-14);
        EXPECT_NEAR(diffs[1], c.dplus, 1e-14);
        EXPECT_NEAR(diffs[2], c.dminus, 1e-14);
        EXPECT_NEAR(out[0], std::sqrt(static_cast<double>(n)) * c.d, 1e-12);
        // Exact up to n = 1000; Simard and L'Ecuyer's approximations above.
        const double tol = n <= 1000 ? 1e-10 : 1e-6;
        EXPECT_NEAR(out[1], c.p2, tol);
        EXPECT_NEAR(out[2], c.p1, tol);
        std::vector<float> xf(x.begin(), x.end());
        g_calls = 0;
        // No user array here, so the result is allocated by the entry and freed below.
        float *rf = imsls_f_kolmogorov_one(c.dist ? normal_f : uniform_f, n, xf.data(), int64_t{0});
        ASSERT_NE(rf, nullptr);
        EXPECT_EQ(g_calls, n);
        // Rounding the sample to float already shifts D, hence the wider tolerance.
        EXPECT_NEAR(rf[1], c.p2, 1e-5);
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

// p is the probability that D is at least d for a sample of size n.
struct ScipyCase {
    int64_t n;
    double d, p;
};
const ScipyCase kScipy[] = {
#include "golden/kolmogorov_one_scipy.inc"
};

TEST(GofKolmogorovOne, ExactDistributionAgainstScipy) {
    for (const ScipyCase &s : kScipy) {
        SCOPED_TRACE(testing::Message() << "n " << s.n << " d " << s.d);
        EXPECT_NEAR(numlib::kolmogorov_one_upper(s.n, s.d), s.p, 1e-10);
    }
}

TEST(GofKolmogorovOne, LargeSamplesStayProbabilities) {
    // Every branch above n = 1000 (matrix, Pelz-Good, doubled one-sided
    // tail) continues across its boundaries: p falls with d.
    for (int64_t n : {1001, 5000, 100000}) {
        double prev = 1;
        // Steps in z = sqrt(n) * d, so that each n covers the same part of the distribution.
        for (double z = 0.02; z < 3; z += 0.01) {
            const double p = numlib::kolmogorov_one_upper(n, z / std::sqrt(static_cast<double>(n)));
            // The slack admits tiny jumps where one method hands over to the next. With prev
            // starting at 1 it also bounds the first p from above.
            ASSERT_LE(p, prev + 2e-7) << n << " " << z;
            ASSERT_GE(p, 0);
            prev = p;
        }
    }
    // Far above 10^5: close to the limiting 1 - K(z) (error O(1/sqrt(n))).
    for (double z : {0.5, 1.0, 1.5}) {
        // Sums 2 * (exp(-2 z^2) - exp(-8 z^2) + ...), with the factor 2 carried in sign. For z = 1
        // this is about 0.27. The square root of 4000000 is 2000, hence z / 2000 below.
        double lim = 0, sign = 2;
        for (int k = 1; k < 200; ++k, sign = -sign) lim += sign * std::exp(-2.0 * k * k * z * z);
        EXPECT_NEAR(numlib::kolmogorov_one_upper(4000000, z / 2000), lim, 1e-3) << z;
    }
}

// Not a distribution function: it exceeds 1 for arguments above 0.5, which the value 0.7 in xc
// triggers.
double above_one(double x) { return x > 0.5 ? 1.5 : x; }

TEST(GofKolmogorovOne, MissingValuesAndConditions) {
    double x[] = {0.1, NAN, 0.7, 0.3}, xc[] = {0.1, 0.7, 0.3};
    double out[3], ref[3];
    int64_t missing = 0;
    RecordBoth();
    imsls_d_kolmogorov_one(uniform_d, 4, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_GOF_N_MISSING},
                           &missing, int64_t{0});
    imsls_d_kolmogorov_one(uniform_d, 3, xc, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, ref, int64_t{0});
    EXPECT_EQ(missing, 1);
    // Exact equality: the NaN must be dropped and n reduced to 3, so that both calls do the same
    // arithmetic.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], ref[k]);
    // One observation at c: D = max(c, 1 - c), P(D >= d) = 2 (1 - d).
    double one[] = {0.3};
    imsls_d_kolmogorov_one(uniform_d, 1, one, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{0});
    // With c = 0.3, D is 0.7, so the two-sided probability is 2 * 0.3 = 0.6 and the one-sided one
    // 0.3.
    EXPECT_NEAR(out[1], 0.6, 1e-15);
    EXPECT_NEAR(out[2], 0.3, 1e-15);
    double nan2[] = {NAN, NAN};
    double keep[3] = {7, 7, 7};
    struct Bad {
        double (*cdf)(double);
        int64_t n;
        double *x;
        // Bad arguments are terminal, while a sample with nothing but NaN or a function value
        // outside 0 to 1 is fatal.
        int64_t code, type;
    } cases[] = {
        {uniform_d, 0, xc, NUMLIB_STAT_NOBS_LESS_THAN_ONE, NUMLIB_TERMINAL},
        {nullptr, 3, xc, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, NUMLIB_TERMINAL},
        {uniform_d, 2, nan2, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING, NUMLIB_FATAL},
        {above_one, 3, xc, NUMLIB_STAT_INCORRECT_CDF_1, NUMLIB_FATAL},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_kolmogorov_one(c.cdf, c.n, c.x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, keep, int64_t{0}),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, c.type);
        EXPECT_EQ(keep[0], 7);
    }
}

}  // namespace
