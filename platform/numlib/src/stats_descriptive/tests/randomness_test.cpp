// Randomness tests against exact run-count moments (enumerated permutations
// and joint run patterns), Knuth's limiting runs-test matrix, mpmath's
// squared-distance distribution functions and scipy's statistics of fixed
// sequences (golden/randomness.py), in both precisions; the conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/gof_tests.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace numlib {
// Declared by hand so that the two distribution functions can be called directly; the parameter
// types must match the library's definitions or the test does not link.
double square_distance_cdf(double s);
double cube_distance_cdf(double s);
}  // namespace numlib

namespace {

// One pair of n observations and k run classes, with the expected run counts and their covariance
// flattened to a plain list, compared index by index with the arrays the entry fills.
struct Moments {
    int64_t n, k;
    std::vector<double> mean, cov;
};
// The same golden file is included once for each table. The macro defined around the include picks
// the section, and undefining it keeps that section out of the next table.
const Moments kMoments[] = {
#define RANDOMNESS_RUN_MOMENTS
#include "golden/randomness_golden.inc"
#undef RANDOMNESS_RUN_MOMENTS
};

// The argument s is a squared distance, not a distance; square and cube are the expected
// probabilities for the unit square and the unit cube.
struct CdfPoint {
    double s, square, cube;
};
const CdfPoint kCdf[] = {
#define RANDOMNESS_CDFS
#include "golden/randomness_golden.inc"
#undef RANDOMNESS_CDFS
};

// The field test uses the numbering of run(): 1 runs, 2 pairs, 3 d-square, 4 d-cube. Only the
// pairs test passes lag on, and per_cell is not compared for the runs test.
struct Sequence {
    int test;
    int64_t k, lag;
    std::vector<double> x, counts;
    double chi2;
    int64_t df;
    double per_cell, p;
};
const Sequence kSequences[] = {
#define RANDOMNESS_SEQUENCES
#include "golden/randomness_golden.inc"
#undef RANDOMNESS_SEQUENCES
};

// Results of both precisions widened to double, so that a float run can be compared directly with
// a double run.
struct Result {
    double p = NAN, chi2 = NAN, df = NAN, per_cell = NAN;
    std::vector<double> counts, cov, expect;
};

// One test of x through the entry of precision T, every output asked for.
template <class T>
Result run(int test, const std::vector<double> &xd, int64_t k, int64_t lag = 1) {
    // For T = float this rounds the data, so the float entry works on slightly different numbers
    // from those in xd.
    std::vector<T> x(xd.begin(), xd.end());
    const int64_t n = static_cast<int64_t>(x.size());
    const size_t ku = static_cast<size_t>(k);
    // The pairs test counts in a k x k table, the others in k classes; with k = 3 that is 9 cells
    // against 3. Only the runs call hands over cov and expect, so they stay zero for the other
    // tests.
    std::vector<T> counts(test == 2 ? ku * ku : ku), cov(ku * ku), expect(ku);
    // The runs call does not ask for a cell expectation, so per_cell keeps its -1 there.
    T chi2 = -1, df = -1, per_cell = -1;
    T p;
    // Puts the options of one test in front of the outputs common to all four. Variadic arguments
    // are not converted to a declared type, so option codes and the closing zero are cast to
    // int64_t explicitly.
    auto call = [&](auto... opts) {
        // The pointers in the option list have type T*, which the compiler cannot check, so the
        // entry has to be chosen by the same T.
        if constexpr (sizeof(T) == sizeof(double))
            return imsls_d_randomness_test(n, x.data(), k, opts..., int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2,
                                           int64_t{NUMLIB_RND_DF}, &df, int64_t{0});
        else
            return imsls_f_randomness_test(n, x.data(), k, opts..., int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2,
                                           int64_t{NUMLIB_RND_DF}, &df, int64_t{0});
    };
    switch (test) {
    case 1:
        p = call(int64_t{NUMLIB_RND_RUNS}, counts.data(), cov.data(), int64_t{NUMLIB_RND_RUNS_EXPECT}, expect.data());
        break;
    case 2:
        // The pairs option is followed by two arguments, first the lag by value and then the table
        // of counts.
        p = call(int64_t{NUMLIB_RND_PAIRS}, lag, counts.data(), int64_t{NUMLIB_RND_CELL_EXPECT}, &per_cell);
        break;
    case 3: p = call(int64_t{NUMLIB_RND_DSQUARE}, counts.data(), int64_t{NUMLIB_RND_CELL_EXPECT}, &per_cell); break;
    default: p = call(int64_t{NUMLIB_RND_DCUBE}, counts.data(), int64_t{NUMLIB_RND_CELL_EXPECT}, &per_cell); break;
    }
    Result r;
    r.p = p;
    r.chi2 = chi2;
    r.df = df;
    r.per_cell = per_cell;
    r.counts.assign(counts.begin(), counts.end());
    r.cov.assign(cov.begin(), cov.end());
    r.expect.assign(expect.begin(), expect.end());
    return r;
}

// A strictly increasing sequence: any sequence of n values gives the moments.
std::vector<double> ramp(int64_t n) {
    std::vector<double> x(static_cast<size_t>(n));
    // The values climb from 0 to 6/7 and start again, so they stay inside [0, 1): i = 6 gives 6/7,
    // i = 7 gives 0 and i = 8 gives 1/7.
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 7) / 7;
    return x;
}

TEST(Randomness, RunCountMomentsAreExact) {
    for (const Moments &m : kMoments) {
        SCOPED_TRACE("n " + std::to_string(m.n) + " n_run " + std::to_string(m.k));
        RecordBoth();
        const Result r = run<double>(1, ramp(m.n), m.k);
        ASSERT_TRUE(std::isfinite(r.p));
        // The tolerance is absolute for small means and relative for large ones: a mean of 99 may
        // be off by 1e-11.
        for (size_t i = 0; i < m.mean.size(); ++i) EXPECT_NEAR(r.expect[i], m.mean[i], 1e-13 * (1 + m.mean[i])) << i;
        for (size_t i = 0; i < m.cov.size(); ++i) EXPECT_NEAR(r.cov[i], m.cov[i], 1e-13) << i;
    }
}

TEST(Randomness, RunsMatchKnuthsLimits) {
    // Knuth, TAOCP vol. 2, 3.3.2 (10): runs of length 1 to 5 and at least 6;
    // n times the inverse covariance tends to his matrix A, the means over n
    // to his b.
    const double A[6][6] = {{4529.4, 9044.9, 13568, 18091, 22615, 27892},
                            {9044.9, 18097, 27139, 36187, 45234, 55789},
                            {13568, 27139, 40721, 54281, 67852, 83685},
                            {18091, 36187, 54281, 72414, 90470, 111580},
                            {22615, 45234, 67852, 90470, 113262, 139476},
                            {27892, 55789, 83685, 111580, 139476, 172860}};
    const double b[6] = {1.0 / 6, 5.0 / 24, 11.0 / 120, 19.0 / 720, 29.0 / 5040, 1.0 / 840};
    // The matrix and the means are limits for large n, so n must be big enough for the remaining
    // difference to fit within the relative tolerances below.
    const int64_t n = 1000000;
    RecordBoth();
    const Result r = run<double>(1, ramp(n), 6);
    // Invert the covariance by Gauss-Jordan.
    double m[6][12];
    // The left half of the 6 x 12 array takes the covariance and the right half the identity; once
    // the left half is reduced to the identity, the right half holds the inverse.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 12; ++j) m[i][j] = j < 6 ? r.cov[static_cast<size_t>(6 * i + j)] : (j - 6 == i);
    // No rows are exchanged: a positive definite matrix keeps positive pivots throughout the
    // elimination.
    for (int c = 0; c < 6; ++c) {
        // Copied first, because the division below overwrites m[c][c] along with the rest of its
        // row.
        const double piv = m[c][c];
        for (double &v : m[c]) v /= piv;
        for (int i = 0; i < 6; ++i)
            if (i != c) {
                // Copied for the same reason: the inner loop sets m[i][c] to zero when j reaches
                // c, and the later columns still need the factor.
                const double f = m[i][c];
                for (int j = 0; j < 12; ++j) m[i][j] -= f * m[c][j];
            }
    }
    for (int i = 0; i < 6; ++i) {
        // Both checks scale by n: counts grow in proportion to n, and so does their covariance,
        // whose inverse shrinks as 1/n. A mean of about 166667 runs of length 1 gives 1/6.
        EXPECT_NEAR(r.expect[static_cast<size_t>(i)] / n, b[i], 1e-5 * b[i]) << i;
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][6 + j] * n, A[i][j], 2e-4 * A[i][j]) << i << "," << j;
    }
}

TEST(Randomness, SquaredDistanceDistributions) {
    for (const CdfPoint &c : kCdf) {
        EXPECT_NEAR(numlib::square_distance_cdf(c.s), c.square, 1e-14) << c.s;
        EXPECT_NEAR(numlib::cube_distance_cdf(c.s), c.cube, 1e-13) << c.s;
    }
    // The ends of the range are compared exactly. The largest squared distance in the unit cube is
    // 1 + 1 + 1 = 3, so the probability there is 1.
    EXPECT_EQ(numlib::square_distance_cdf(0), 0);
    EXPECT_EQ(numlib::cube_distance_cdf(3), 1);
}

TEST(Randomness, FixedSequencesInBothPrecisions) {
    for (const Sequence &s : kSequences) {
        SCOPED_TRACE("test " + std::to_string(s.test) + " n_run " + std::to_string(s.k));
        RecordBoth();
        const Result d = run<double>(s.test, s.x, s.k, s.lag);
        // An assertion rather than an expectation, because the loop below indexes both vectors up
        // to the same length.
        ASSERT_EQ(d.counts.size(), s.counts.size());
        for (size_t i = 0; i < s.counts.size(); ++i) EXPECT_EQ(d.counts[i], s.counts[i]) << i;
        EXPECT_NEAR(d.chi2, s.chi2, 1e-12 * s.chi2);
        EXPECT_EQ(d.df, static_cast<double>(s.df));
        EXPECT_NEAR(d.p, s.p, 1e-12);
        if (s.test != 1) {
            EXPECT_NEAR(d.per_cell, s.per_cell, 1e-13 * s.per_cell);
        }
        // The float entry: the same computation on the float data.
        std::vector<double> rounded;
        // Rounding to float and widening again gives the double entry exactly the values the float
        // entry sees. A value rounded across a class edge then moves in both runs, and the counts
        // can be required to be identical.
        for (double v : s.x) rounded.push_back(static_cast<float>(v));
        const Result ref = run<double>(s.test, rounded, s.k, s.lag);
        const Result f = run<float>(s.test, s.x, s.k, s.lag);
        EXPECT_EQ(f.counts, ref.counts);
        EXPECT_NEAR(f.p, ref.p, 1e-6);
        EXPECT_NEAR(f.chi2, ref.chi2, 1e-5 * ref.chi2);
    }
}

TEST(Randomness, FewExpectedCountsWarnAndStillAnswer) {
    RecordBoth();
    // Four values make one distance in the square, so 8 values give 2 distances, and 2 / 4 classes
    // = 0.5 expected in each.
    const Result r = run<double>(3, std::vector<double>(8, 0.5), 4);  // 2 distances, 4 classes
    EXPECT_EQ(r.counts, (std::vector<double>{2, 0, 0, 0}));             // both distances 0
    EXPECT_EQ(r.per_cell, 0.5);
    // One class holds 2 and three hold 0: (2 - 0.5)² / 0.5 + 3 · 0.5² / 0.5 = 4.5 + 1.5 = 6.
    EXPECT_NEAR(r.chi2, 6, 1e-15);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_EXPECTED_VALUE_LT_5);
}

TEST(Randomness, ConditionsWriteNothing) {
    // One faulty call and the code it must report; lag matters only to the plain pairs call, as
    // the combined calls pass 1 themselves.
    struct Bad {
        const char *what;
        std::vector<double> x;
        int64_t k;
        int test;  // 0 none, 5 runs and pairs, 6 runs with a cell expectation, 7 pairs with run expectations
        int64_t lag, code;
    };
    // Twelve values divide by both 4 and 3 and lie within [0, 1], so a case built on them fails
    // only for the reason it names.
    const std::vector<double> ok(12, 0.25);
    const Bad cases[] = {
        {"no test", ok, 3, 0, 1, NUMLIB_STAT_ONE_TESTING_METHOD},
        {"two tests", ok, 3, 5, 1, NUMLIB_STAT_ONE_TESTING_METHOD},
        {"cell expectation with runs", ok, 3, 6, 1, NUMLIB_STAT_RUNS_NOT_ALLOWED},
        {"run expectations with pairs", ok, 3, 7, 1, NUMLIB_STAT_EXPECT_NOT_ALLOWED},
        {"no observations", {}, 3, 1, 1, NUMLIB_STAT_NOBS_LESS_THAN_ONE},
        {"NaN", {0.1, NAN, 0.3}, 2, 1, 1, NUMLIB_STAT_X_CONTAINS_NAN},
        {"no run class", ok, 0, 1, 1, NUMLIB_STAT_N_RUN_LENGTH_1},
        {"more run classes than values", ok, 13, 1, 1, NUMLIB_STAT_N_RUN_LENGTH_2},
        {"every run length its own class", ok, 12, 1, 1, NUMLIB_STAT_COV_NOT_POSDEF},
        {"one cell", ok, 1, 2, 1, NUMLIB_STAT_N_CELL_VALUE},
        {"lag 0", ok, 3, 2, 0, NUMLIB_STAT_PAIRS_LAG_VALUE},
        {"lag n", ok, 3, 2, 12, NUMLIB_STAT_PAIRS_LAG_VALUE},
        {"above 1", {0.2, 1.5, 0.1, 0.3}, 3, 3, 1, NUMLIB_STAT_X_VALUE_GT_1},
        {"below 0", {0.2, -0.1, 0.1, 0.3}, 3, 3, 1, NUMLIB_STAT_X_VALUE_LT_0},
        {"d-square of 6", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 3, 3, 1, NUMLIB_STAT_NOBS_MULT_OF_4},
        {"d-cube of 8", std::vector<double>(8, 0.5), 3, 4, 1, NUMLIB_STAT_NOBS_NOT_MULT_OF_3},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        std::vector<double> x = b.x;
        // Each array has room for the largest request, a 13 x 13 covariance of 169 values, and is
        // filled with -7 so that any write shows.
        std::vector<double> c1(200, -7), c2(200, -7);
        double chi2 = -7, cell = -7;
        const int64_t n = static_cast<int64_t>(x.size());
        // Starts as an ordinary number, so the NaN expected below must come from the entry.
        double p = 0;
        switch (b.test) {
        case 0: p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2, int64_t{0}); break;
        case 1:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_RUNS}, c1.data(), c2.data(),
                                        int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2, int64_t{0});
            break;
        case 2:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_PAIRS}, b.lag, c1.data(),
                                        int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2, int64_t{0});
            break;
        case 3:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_DSQUARE}, c1.data(),
                                        int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2, int64_t{0});
            break;
        case 4:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_DCUBE}, c1.data(),
                                        int64_t{NUMLIB_RND_CHI_SQUARED}, &chi2, int64_t{0});
            break;
        case 5:
            // Names two tests in one list, which is the condition under trial; c1 can serve both
            // because nothing may be written to it.
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_RUNS}, c1.data(), c2.data(),
                                        int64_t{NUMLIB_RND_PAIRS}, int64_t{1}, c1.data(), int64_t{0});
            break;
        case 6:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_RUNS}, c1.data(), c2.data(),
                                        int64_t{NUMLIB_RND_CELL_EXPECT}, &cell, int64_t{0});
            break;
        default:
            p = imsls_d_randomness_test(n, x.data(), b.k, int64_t{NUMLIB_RND_PAIRS}, int64_t{1}, c1.data(),
                                        int64_t{NUMLIB_RND_RUNS_EXPECT}, c2.data(), int64_t{0});
            break;
        }
        EXPECT_TRUE(std::isnan(p));
        EXPECT_EQ(chi2, -7);
        EXPECT_EQ(cell, -7);
        for (double v : c1) ASSERT_EQ(v, -7);
        for (double v : c2) ASSERT_EQ(v, -7);
        // back() on an empty vector is undefined, so the record must be known to hold something
        // first.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, b.code);
    }
}

}  // namespace
