// Real zeros of functions by Müller's method: three zeros of a cubic from
// one start, a function without real zeros, and the refused settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// Counts calls of the double cubic only; cubic_f leaves it alone.
int g_calls = 0;
// Nested form of x^3 - 6x^2 + 11x - 6 = (x - 1)(x - 2)(x - 3).
double cubic(double x) {
    ++g_calls;
    return ((x - 6) * x + 11) * x - 6;
}
float cubic_f(float x) { return ((x - 6) * x + 11) * x - 6; }
// Never below 1, so any search for a real zero must run into its iteration limit.
double no_real(double x) { return x * x + 1; }
double shifted_cos(double x) { return std::cos(x) - x; }

class ZerosFcn : public ::testing::Test {
protected:
    void SetUp() override { RecordBoth(); }
};

TEST_F(ZerosFcn, CubicThreeZerosFromTheOrigin) {
    double z[3];
    int64_t it[3];
    g_calls = 0;
    ASSERT_EQ(imsl_d_zeros_fcn(cubic, int64_t{NUMLIB_OPT_NUM_ROOTS}, int64_t{3}, int64_t{NUMLIB_OPT_RETURN_USER}, z,
                               int64_t{NUMLIB_OPT_ITERATIONS}, it, 0),
              z);
    EXPECT_TRUE(g_deliveries.empty());
    // The zeros may be found in any order, so a sorted copy is compared with 1, 2 and 3.
    std::vector<double> s(z, z + 3);
    std::sort(s.begin(), s.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[k], k + 1, 1e-7);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(it[k], 0);
        EXPECT_LE(it[k], 100);
    }
    // Finding three zeros must take more than one evaluation each.
    EXPECT_GT(g_calls, 3);

    float zf[3];
    ASSERT_EQ(imsl_f_zeros_fcn(cubic_f, int64_t{NUMLIB_OPT_NUM_ROOTS}, int64_t{3}, int64_t{NUMLIB_OPT_RETURN_USER},
                               zf, 0),
              zf);
    std::sort(zf, zf + 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(zf[k], k + 1, 1e-3);
}

TEST_F(ZerosFcn, TolerancesAndGuesses) {
    const double tol = 1e-14, guess = 2.0;
    // The number of zeros is left at its default and one value is read. With no array supplied the
    // library allocates the result, which is freed below.
    double *z = imsl_d_zeros_fcn(shifted_cos, int64_t{NUMLIB_OPT_ZERO_ERR_ABS}, &tol, int64_t{NUMLIB_OPT_ZERO_ERR_REL},
                                 &tol, int64_t{NUMLIB_OPT_XGUESS}, &guess, 0);
    ASSERT_NE(z, nullptr);
    EXPECT_NEAR(*z, 0.739085133215160641655, 1e-13);
    imsl_free_allocated_memory(z);
}

TEST_F(ZerosFcn, NoRealZeroReportsTheLimit) {
    double z[1];
    int64_t it[1] = {0};
    imsl_d_zeros_fcn(no_real, int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{50}, int64_t{NUMLIB_OPT_RETURN_USER}, z,
                     int64_t{NUMLIB_OPT_ITERATIONS}, it, 0);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NO_CONVERGE_MAX_ITER);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
    // An iteration count one above the limit of 50 marks a zero that did not converge.
    EXPECT_EQ(it[0], 51);
    // The array supplied by the caller must still hold a finite number after the failure.
    EXPECT_TRUE(std::isfinite(z[0]));
}

TEST_F(ZerosFcn, RefusedSettings) {
    const double neg = -1;
    // A setting is passed by address when addr is set and as an integer otherwise, so value is
    // ignored in the rows for real settings.
    struct Case {
        int64_t code;
        int64_t value;
        const void *addr;
        int64_t error;
    } cases[] = {
        {NUMLIB_OPT_NUM_ROOTS, 0, nullptr, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {NUMLIB_OPT_MAX_ITN, -3, nullptr, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {NUMLIB_OPT_ZERO_ERR_ABS, 0, &neg, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {NUMLIB_OPT_ZERO_ERR_REL, 0, &neg, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {NUMLIB_OPT_ETA, 0, &neg, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {NUMLIB_OPT_EPS, 0, &neg, NUMLIB_MATH_REAL_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        // Without clearing, a row that delivered nothing could be judged by the previous row's
        // error.
        g_deliveries.clear();
        // The two calls cannot be merged, because the variadic argument has to have the type that
        // belongs to its option: a pointer for reals, int64_t for integers.
        double *z = c.addr ? imsl_d_zeros_fcn(cubic, c.code, c.addr, 0) : imsl_d_zeros_fcn(cubic, c.code, c.value, 0);
        EXPECT_EQ(z, nullptr);
        ASSERT_FALSE(g_deliveries.empty()) << c.code;
        EXPECT_EQ(g_deliveries.back().code, c.error) << c.code;
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL) << c.code;
    }
}

}  // namespace
