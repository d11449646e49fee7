// Two-sample Kolmogorov-Smirnov test against R's ks.test
// (golden/kolmogorov_two.R) and scipy's exact ks_2samp
// (golden/kolmogorov_two_scipy.py), in both precisions, and its conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/timeseries.h>

#include "recorder.h"

namespace {

// Checks a two-sample Kolmogorov-Smirnov routine against tables of reference results and against
// small samples worked by hand. Rows from the golden files fill the case tables by position, so
// the field order of the structs has to match the rows. The first test compares both precisions
// with the R rows, the second finds the same samples by name for another set of p-values, and the
// third covers NaN and refused input. Conditions raised by the library are read from the
// recorder's g_deliveries after RecordBoth.
struct Ks2Case {
    const char *name;
    std::vector<double> x, y;
    double d, dplus, dminus, p2, p1;
};
const Ks2Case kKs2[] = {
#include "golden/kolmogorov_two_golden.inc"
};

TEST(GofKolmogorovTwo, AgainstKsTestInBothPrecisions) {
    for (const Ks2Case &c : kKs2) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> x = c.x, y = c.y;
        const int64_t nx = static_cast<int64_t>(x.size()), ny = static_cast<int64_t>(y.size());
        double out[3], diffs[3];
        // Starting at -1 makes the later comparison with 0 prove that the call wrote both counts.
        int64_t mx = -1, my = -1;
        ASSERT_EQ(imsls_d_kolmogorov_two(nx, x.data(), ny, y.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                         int64_t{NUMLIB_GOF_DIFFERENCES}, diffs, int64_t{NUMLIB_GOF_N_MISSING_X}, &mx,
                                         int64_t{NUMLIB_GOF_N_MISSING_Y}, &my, int64_t{0}),
                  out);
        // The cast comes first so that product and quotient are floating point. With 8 and 9
        // values m is 72/17, about 4.235, and a difference of 4/9 scales to about 0.915 in out[0].
        const double m = static_cast<double>(nx) * ny / (nx + ny);
        EXPECT_NEAR(diffs[0], c.d, 1e-14);
        EXPECT_NEAR(diffs[1], c.dplus, 1e-14);
        // The golden column may go below zero, while the routine is expected to report zero as its
        // smallest one-sided difference.
        EXPECT_NEAR(diffs[2], std::max(0.0, c.dminus), 1e-14);
        EXPECT_NEAR(out[0], std::sqrt(m) * c.d, 1e-13);
        // With ties R's limiting series stops at a tolerance of 1e-6; the
        // limiting value itself is checked below.
        const bool ties = std::string(c.name).find("ties") != std::string::npos;
        EXPECT_NEAR(out[1], c.p2, ties ? 1e-5 : 1e-12);
        // The constant belongs to one set of sizes and one difference, so a golden row with "ties"
        // in its name must lead to this same limiting value.
        if (ties) {
            EXPECT_NEAR(out[1], 0.3728112843797194, 1e-14);  // scipy 1.10.1 kstwobign.sf(sqrt(72/17) * 4/9)
        }
        EXPECT_NEAR(out[2], c.p1, 1e-13);
        EXPECT_EQ(mx, 0);
        EXPECT_EQ(my, 0);
        std::vector<float> xf(x.begin(), x.end()), yf(y.begin(), y.end());
        // Without a user array the library hands out the result, which the test must release with
        // imsl_free_allocated_memory.
        float *rf = imsls_f_kolmogorov_two(nx, xf.data(), ny, yf.data(), int64_t{0});
        ASSERT_NE(rf, nullptr);
        EXPECT_NEAR(rf[1], c.p2, 1e-5);
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

struct ScipyCase {
    const char *name;
    double p2, p1;
};
const ScipyCase kScipy[] = {
#include "golden/kolmogorov_two_scipy.inc"
};

TEST(GofKolmogorovTwo, ExactAgainstScipy) {
    for (const ScipyCase &s : kScipy)
        for (const Ks2Case &c : kKs2) {
            // The two golden tables are joined by name, so the names have to agree for a row to be
            // compared.
            if (std::string(c.name) != s.name) continue;
            SCOPED_TRACE(c.name);
            std::vector<double> x = c.x, y = c.y;
            double out[3];
            ASSERT_EQ(imsls_d_kolmogorov_two(static_cast<int64_t>(x.size()), x.data(), static_cast<int64_t>(y.size()),
                                             y.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{0}),
                      out);
            EXPECT_NEAR(out[1], s.p2, 1e-12);
            EXPECT_NEAR(out[2], s.p1, 1e-12);
        }
}

TEST(GofKolmogorovTwo, MissingValuesAndConditions) {
    // NaN are counted and left out: the same answer as without them.
    double x[] = {0.1, NAN, 0.7, 0.3}, y[] = {0.2, 0.9, NAN, NAN, 0.8};
    double xc[] = {0.1, 0.7, 0.3}, yc[] = {0.2, 0.9, 0.8};
    double out[3], ref[3];
    int64_t mx = 0, my = 0;
    RecordBoth();
    imsls_d_kolmogorov_two(4, x, 5, y, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{NUMLIB_GOF_N_MISSING_X}, &mx,
                           int64_t{NUMLIB_GOF_N_MISSING_Y}, &my, int64_t{0});
    imsls_d_kolmogorov_two(3, xc, 3, yc, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, ref, int64_t{0});
    EXPECT_EQ(mx, 1);
    EXPECT_EQ(my, 2);
    // Equality is exact: once the NaN are dropped, the same values in the same order must go
    // through the same arithmetic.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[k], ref[k]);
    // Exact: one sample entirely above the other, P = 2 / C(6, 3).
    double lo[] = {1, 2, 3}, hi[] = {4, 5, 6};
    imsls_d_kolmogorov_two(3, lo, 3, hi, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, int64_t{0});
    EXPECT_NEAR(out[1], 2.0 / 20, 1e-15);
    double nan2[] = {NAN, NAN};
    // The sevens mark the caller's array, so a refused call that still wrote its first element
    // would show.
    double keep[3] = {7, 7, 7};
    struct Bad {
        int64_t nx;
        double *x;
        int64_t ny;
        double *y;
        int64_t code, type;
    } cases[] = {
        {0, xc, 3, yc, NUMLIB_STAT_NOBSX_LT_ONE, NUMLIB_TERMINAL},
        {3, xc, 0, yc, NUMLIB_STAT_NOBSY_LT_ONE, NUMLIB_TERMINAL},
        {2, nan2, 3, yc, NUMLIB_STAT_NO_VALID_X_VALUES, NUMLIB_FATAL},
        {3, xc, 2, nan2, NUMLIB_STAT_NO_VALID_Y_VALUES, NUMLIB_FATAL},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_kolmogorov_two(c.nx, c.x, c.ny, c.y, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, keep, int64_t{0}),
                  nullptr);
        // Stops the test before back() is called on an empty container, which would be undefined.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, c.type);
        EXPECT_EQ(keep[0], 7);
    }
}

}  // namespace
