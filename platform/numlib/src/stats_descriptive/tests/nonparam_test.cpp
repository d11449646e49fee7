// Friedman's test, Cochran's Q, the Kruskal-Wallis test and tie statistics
// against R (golden/nonparam.R), Noether's and Cox and Stuart's tests
// against brute-force counts and exact binomial tails (golden/noether.py,
// golden/cox_stuart.py), the k-sample trends test against the enumeration
// of group assignments (golden/k_trends.py), in both precisions; ties
// within the fuzz; the conditions by name.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <numlib/nonparam.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

// Compares a family of rank and sign tests with golden tables, in double and float, then checks
// the conditions raised for refused input. A table row is copied into local arrays, passed to the
// library with its options, and the results are compared by position with the want vectors, whose
// order is given beside each field. Tolerances are tight for double and wider for float, because
// the float run starts from rounded data. The matching tests also require that g_deliveries stays
// empty, while the final test requires a named condition there.
struct FriedmanCase {
    int64_t b, k;
    std::vector<double> x;
    double level;
    std::vector<double> want;  // chi2, F, L, p chi2, p F, p L, lsd, rank sums
};
// One golden file holds the rows of several tables, and the macro defined before the include picks
// the section. It has to be undefined again before the next include, or that table would receive
// these rows too.
const std::vector<FriedmanCase> kFriedman = {
#define FRIEDMAN
#include "golden/nonparam_golden.inc"
#undef FRIEDMAN
};

struct CochranCase {
    int64_t n, k;
    std::vector<double> x;
    std::vector<double> want;  // Q, p
};
const std::vector<CochranCase> kCochran = {
#define COCHRAN
#include "golden/nonparam_golden.inc"
#undef COCHRAN
};

// No group labels are stored: ni gives the group sizes and y the observations, group after group,
// so the sizes must add up to the length of y.
struct KruskalCase {
    std::vector<int64_t> ni;
    std::vector<double> y;
    std::vector<double> want;  // H, p chi2, p beta, H untied
};
const std::vector<KruskalCase> kKruskal = {
#define KRUSKAL
#include "golden/nonparam_golden.inc"
#undef KRUSKAL
};

struct TieCase {
    std::vector<double> x;
    double fuzz;
    // Four counts, compared for equality and not within a tolerance.
    std::vector<double> want;
};
const std::vector<TieCase> kTies = {
#define TIES
#include "golden/nonparam_golden.inc"
#undef TIES
};

struct NoetherCase {
    std::vector<double> x;
    double fuzz;
    std::vector<double> p;        // upper, lower, two-sided
    // The first six are compared with the array from NUMLIB_NP_STATS; the seventh comes back
    // through a separate option.
    std::vector<int64_t> counts;  // triples, tied, used, monotone, up, down, missing
};
const std::vector<NoetherCase> kNoether = {
#include "golden/noether_golden.inc"
};

struct CoxStuartCase {
    std::vector<double> x;
    double fuzz;
    // When k is zero the dispersion option is not passed at all, and measure is then ignored.
    int64_t k, measure;
    std::vector<double> want;     // 8 values
    std::vector<int64_t> counts;  // 8 counts, missing
};
const std::vector<CoxStuartCase> kCoxStuart = {
#include "golden/cox_stuart_golden.inc"
};

struct TrendsCase {
    std::vector<int64_t> ni;
    std::vector<double> y;
    // The exact tails may be NaN in a row, which tells the test to expect NaN from the library as
    // well.
    std::vector<double> want;  // J, mean, variance, exact up, exact down, increases, decreases, ties
};
const std::vector<TrendsCase> kTrends = {
#include "golden/k_trends_golden.inc"
};

// The tolerance is relative: an expected 3 with tol 1e-10 allows 3e-10. The tiny added term keeps
// it above zero when the expected value is 0, which then demands practically an exact zero. A NaN
// on either side fails, so tests that expect NaN must check for it separately.
void expect_rel(double got, double want, double tol, const std::string &what) {
    EXPECT_NEAR(got, want, tol * std::fabs(want) + 1e-300) << what;
}

// Returns everything in the order of FriedmanCase::want: the statistics array, then the least
// significant difference, then one rank sum for each treatment. Changing the order of the pushes
// would misalign all later comparisons.
template <class T>
std::vector<double> run_friedman(const FriedmanCase &c, double fuzz) {
    std::vector<T> x(c.x.begin(), c.x.end()), stats(NUMLIB_NP_FRIEDMAN_STATS), sums(static_cast<std::size_t>(c.k));
    T lsd = -1;
    // Both arms of the conditional are compiled for either T, which is why the casts are needed;
    // only the arm matching the real element type is run. Fuzz and level are passed as double in
    // both arms.
    const T p = sizeof(T) == sizeof(double)
                    ? static_cast<T>(imsls_d_friedmans_test(
                          c.b, c.k, reinterpret_cast<double *>(x.data()), int64_t{NUMLIB_NP_FUZZ}, fuzz,
                          int64_t{NUMLIB_NP_LEVEL}, c.level, int64_t{NUMLIB_NP_STATS}, stats.data(),
                          int64_t{NUMLIB_NP_SUM_RANK}, sums.data(), int64_t{NUMLIB_NP_LSD}, &lsd, int64_t{0}))
                    : static_cast<T>(imsls_f_friedmans_test(
                          c.b, c.k, reinterpret_cast<float *>(x.data()), int64_t{NUMLIB_NP_FUZZ}, fuzz,
                          int64_t{NUMLIB_NP_LEVEL}, c.level, int64_t{NUMLIB_NP_STATS}, stats.data(),
                          int64_t{NUMLIB_NP_SUM_RANK}, sums.data(), int64_t{NUMLIB_NP_LSD}, &lsd, int64_t{0}));
    // The function value must be identical to the chi-squared p-value at position 3 of the
    // statistics.
    EXPECT_EQ(p, stats[3]);
    std::vector<double> got(stats.begin(), stats.end());
    got.push_back(lsd);
    got.insert(got.end(), sums.begin(), sums.end());
    return got;
}

TEST(Friedman, MatchesFriedmanTestInBothPrecisions) {
    for (const FriedmanCase &c : kFriedman) {
        SCOPED_TRACE(std::to_string(c.b) + " blocks of " + std::to_string(c.k));
        RecordBoth();
        const std::vector<double> d = run_friedman<double>(c, 0.0), f = run_friedman<float>(c, 0.0);
        // Stops before the loop could index past the end of want if a golden row had a different
        // length.
        ASSERT_EQ(d.size(), c.want.size());
        for (std::size_t m = 0; m < d.size(); ++m) {
            expect_rel(d[m], c.want[m], 1e-10, "double " + std::to_string(m));
            expect_rel(f[m], c.want[m], 1e-5, "float " + std::to_string(m));
        }
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Friedman, FuzzJoinsNearValuesAndOptionsAreOptional) {
    // Block 1 differs only by 1e-3 between treatments 1 and 2: a fuzz of 0.01
    // ties them, which is the third golden's data with 4 4 in the first block.
    FriedmanCase c = kFriedman[2];
    // The values are now 4.001 and 4, a gap of 0.001. That is inside the fuzz of 0.01, so the
    // ranks and hence chi-squared return to those of the golden row.
    c.x[1] = 4.001;
    const std::vector<double> untied = run_friedman<double>(c, 0.0), tied = run_friedman<double>(c, 0.01);
    expect_rel(tied[0], kFriedman[2].want[0], 1e-12, "chi2 with fuzz");
    // Shows that the changed value matters without fuzz, so the agreement above is really due to
    // the fuzz.
    EXPECT_NE(untied[0], tied[0]);
    // No options: the default level and fuzz, just the p-value.
    std::vector<double> x = kFriedman[0].x;
    expect_rel(imsls_d_friedmans_test(kFriedman[0].b, kFriedman[0].k, x.data(), int64_t{0}), kFriedman[0].want[3],
               1e-10, "p without options");
    // Level 0.05 given equals the default.
    double lsd_default = 0, lsd_05 = 0;
    imsls_d_friedmans_test(kFriedman[0].b, kFriedman[0].k, x.data(), int64_t{NUMLIB_NP_LSD}, &lsd_default, int64_t{0});
    imsls_d_friedmans_test(kFriedman[0].b, kFriedman[0].k, x.data(), int64_t{NUMLIB_NP_LEVEL}, 0.05,
                           int64_t{NUMLIB_NP_LSD}, &lsd_05, int64_t{0});
    // Exact equality, because the same level on the same data must follow the same arithmetic.
    EXPECT_EQ(lsd_default, lsd_05);
    expect_rel(lsd_05, kFriedman[0].want[6], 1e-10, "lsd at 0.05");
}

TEST(Friedman, DegenerateDataGiveNaNNotAnError) {
    // Every block all tied: no spread, no statistic.
    double x[] = {1, 1, 1, 2, 2, 2};
    double st[NUMLIB_NP_FRIEDMAN_STATS];
    RecordBoth();
    // With each block tied throughout, every treatment gets the same average rank and the
    // statistic becomes zero over zero. The result is NaN, and the check below requires that no
    // condition is raised.
    EXPECT_TRUE(std::isnan(imsls_d_friedmans_test(2, 3, x, int64_t{NUMLIB_NP_STATS}, st, int64_t{0})));
    EXPECT_TRUE(std::isnan(st[0]));
    EXPECT_TRUE(g_deliveries.empty());
    // One block: chi-squared defined, F and the difference are not.
    double y[] = {3, 1, 2}, lsd = 0;
    // The ranks 3, 1, 2 give a chi-squared of 2 on 2 degrees of freedom, so p is exp(-1), about
    // 0.368. The usual F form divides (b-1) times chi-squared, here 0, by b(k-1) minus
    // chi-squared, here 2 - 2, and is undefined.
    EXPECT_FALSE(std::isnan(imsls_d_friedmans_test(1, 3, y, int64_t{NUMLIB_NP_STATS}, st, int64_t{NUMLIB_NP_LSD},
                                                   &lsd, int64_t{0})));
    EXPECT_TRUE(std::isnan(st[1]));
    EXPECT_TRUE(std::isnan(lsd));
}

TEST(Cochran, MatchesFormulaAndMcNemar) {
    for (const CochranCase &c : kCochran) {
        SCOPED_TRACE(std::to_string(c.n) + " by " + std::to_string(c.k));
        RecordBoth();
        std::vector<double> x = c.x;
        double q = 0;
        // The function value is the p-value and Q arrives through the option, so q may be read
        // only after this statement.
        expect_rel(imsls_d_cochran_q_test(c.n, c.k, x.data(), int64_t{NUMLIB_NP_Q}, &q, int64_t{0}), c.want[1], 1e-10,
                   "p");
        expect_rel(q, c.want[0], 1e-12, "Q");
        std::vector<float> xf(c.x.begin(), c.x.end());
        float qf = 0;
        expect_rel(imsls_f_cochran_q_test(c.n, c.k, xf.data(), int64_t{NUMLIB_NP_Q}, &qf, int64_t{0}), c.want[1], 1e-5,
                   "float p");
        expect_rel(qf, c.want[0], 1e-6, "float Q");
        EXPECT_TRUE(g_deliveries.empty());
        // Data are read, never written.
        EXPECT_EQ(x, c.x);
    }
}

TEST(Kruskal, MatchesKruskalTestInBothPrecisions) {
    for (const KruskalCase &c : kKruskal) {
        SCOPED_TRACE(std::to_string(c.y.size()) + " observations");
        RecordBoth();
        std::vector<int64_t> ni = c.ni;
        std::vector<double> y = c.y, out(4);
        // With a user array the function must return that same pointer and not an allocated one.
        EXPECT_EQ(imsls_d_kruskal_wallis_test(static_cast<int64_t>(ni.size()), ni.data(), y.data(),
                                              int64_t{NUMLIB_NP_FUZZ}, 0.0, int64_t{NUMLIB_NP_RETURN_USER}, out.data(),
                                              int64_t{0}),
                  out.data());
        for (int m = 0; m < 4; ++m) expect_rel(out[m], c.want[static_cast<std::size_t>(m)], 1e-10, std::to_string(m));
        // Float, handed out.
        std::vector<float> yf(c.y.begin(), c.y.end());
        // No fuzz is given here, while the double call passes 0.0. Both are held to the same
        // golden values, so the default fuzz must not join any values in these data.
        float *f = imsls_f_kruskal_wallis_test(static_cast<int64_t>(ni.size()), ni.data(), yf.data(), int64_t{0});
        ASSERT_NE(f, nullptr);
        for (int m = 0; m < 4; ++m) expect_rel(f[m], c.want[static_cast<std::size_t>(m)], 1e-5, "float " + std::to_string(m));
        imsl_free_allocated_memory(f);
        EXPECT_TRUE(g_deliveries.empty());
        // The routine takes a non-const pointer, and this confirms that ranking did not reorder or
        // overwrite the caller's data.
        EXPECT_EQ(y, c.y);
    }
}

TEST(TieStatistics, MatchCountsOfTiedPairs) {
    for (const TieCase &c : kTies) {
        SCOPED_TRACE(std::to_string(c.x.size()) + " values, fuzz " + std::to_string(c.fuzz));
        RecordBoth();
        // Values must be in nondecreasing order for this routine; the conditions test below shows
        // 1, 3, 2 being refused.
        std::vector<double> x = c.x;
        double *d = imsls_d_tie_statistics(static_cast<int64_t>(x.size()), x.data(), int64_t{NUMLIB_NP_FUZZ}, c.fuzz,
                                           int64_t{0});
        ASSERT_NE(d, nullptr);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(d[m], c.want[static_cast<std::size_t>(m)]) << m;
        imsl_free_allocated_memory(d);
        std::vector<float> xf(c.x.begin(), c.x.end());
        float out[4];
        EXPECT_EQ(imsls_f_tie_statistics(static_cast<int64_t>(xf.size()), xf.data(), int64_t{NUMLIB_NP_FUZZ}, c.fuzz,
                                         int64_t{NUMLIB_NP_RETURN_USER}, out, int64_t{0}),
                  out);
        // The golden value is rounded to float too, so equality holds even for a count that float
        // cannot represent exactly.
        for (int m = 0; m < 4; ++m) EXPECT_EQ(out[m], static_cast<float>(c.want[static_cast<std::size_t>(m)])) << m;
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Noether, MatchesExactBinomialTails) {
    for (const NoetherCase &c : kNoether) {
        SCOPED_TRACE(std::to_string(c.x.size()) + " observations");
        RecordBoth();
        std::vector<double> x = c.x;
        // The -1 marks would show any count the call failed to write, because a real count cannot
        // be negative.
        int64_t counts[6] = {-1, -1, -1, -1, -1, -1}, missing = -1;
        double *p = imsls_d_noether_cyclical_trend(static_cast<int64_t>(x.size()), x.data(), int64_t{NUMLIB_NP_FUZZ},
                                                   c.fuzz, int64_t{NUMLIB_NP_N_MISSING}, &missing,
                                                   int64_t{NUMLIB_NP_STATS}, counts, int64_t{0});
        ASSERT_NE(p, nullptr);
        for (int m = 0; m < 3; ++m) expect_rel(p[m], c.p[static_cast<std::size_t>(m)], 1e-12, std::to_string(m));
        imsl_free_allocated_memory(p);
        for (int m = 0; m < 6; ++m) EXPECT_EQ(counts[m], c.counts[static_cast<std::size_t>(m)]) << m;
        EXPECT_EQ(missing, c.counts[6]);
        std::vector<float> xf(c.x.begin(), c.x.end());
        float pf[3];
        EXPECT_EQ(imsls_f_noether_cyclical_trend(static_cast<int64_t>(xf.size()), xf.data(), int64_t{NUMLIB_NP_FUZZ},
                                                 c.fuzz, int64_t{NUMLIB_NP_RETURN_USER}, pf, int64_t{0}),
                  pf);
        for (int m = 0; m < 3; ++m) expect_rel(pf[m], c.p[static_cast<std::size_t>(m)], 1e-5, "float " + std::to_string(m));
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(CoxStuart, MatchesExactBinomialTailsForLocationAndDispersion) {
    for (const CoxStuartCase &c : kCoxStuart) {
        SCOPED_TRACE(std::to_string(c.x.size()) + " observations, k " + std::to_string(c.k));
        RecordBoth();
        std::vector<double> x = c.x, out(8);
        int64_t counts[8], missing = -1;
        // Naming the codes as int64_t gives them the full width in the option list, where
        // arguments are not converted to a declared parameter type.
        const int64_t n = static_cast<int64_t>(x.size()), ret = NUMLIB_NP_RETURN_USER, fz = NUMLIB_NP_FUZZ,
                      nm = NUMLIB_NP_N_MISSING, st = NUMLIB_NP_STATS, disp = NUMLIB_NP_DISPERSION;
        // The dispersion option is followed by two values, k and measure. Leaving it out shortens
        // the list by three arguments, hence two separate calls for dispersion and location.
        if (c.k > 0)
            imsls_d_cox_stuart_trends_test(n, x.data(), ret, out.data(), fz, c.fuzz, nm, &missing, st, counts, disp, c.k,
                                           c.measure, int64_t{0});
        else
            imsls_d_cox_stuart_trends_test(n, x.data(), ret, out.data(), fz, c.fuzz, nm, &missing, st, counts,
                                           int64_t{0});
        for (int m = 0; m < 8; ++m) expect_rel(out[static_cast<std::size_t>(m)], c.want[static_cast<std::size_t>(m)], 1e-12, std::to_string(m));
        for (int m = 0; m < 8; ++m) EXPECT_EQ(counts[m], c.counts[static_cast<std::size_t>(m)]) << m;
        EXPECT_EQ(missing, c.counts[8]);
        std::vector<float> xf(c.x.begin(), c.x.end());
        float *f = c.k > 0 ? imsls_f_cox_stuart_trends_test(n, xf.data(), fz, c.fuzz, disp, c.k, c.measure, int64_t{0})
                           : imsls_f_cox_stuart_trends_test(n, xf.data(), fz, c.fuzz, int64_t{0});
        ASSERT_NE(f, nullptr);
        for (int m = 0; m < 8; ++m) expect_rel(f[m], c.want[static_cast<std::size_t>(m)], 1e-5, "float " + std::to_string(m));
        imsl_free_allocated_memory(f);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(KTrends, MatchesEnumerationOfAssignments) {
    for (const TrendsCase &c : kTrends) {
        SCOPED_TRACE(std::to_string(c.y.size()) + " observations");
        RecordBoth();
        std::vector<int64_t> ni = c.ni;
        std::vector<double> y = c.y, r(17);
        const int64_t k = static_cast<int64_t>(ni.size());
        imsls_d_k_trends_test(k, ni.data(), y.data(), int64_t{NUMLIB_NP_RETURN_USER}, r.data(), int64_t{0});
        // Compared exactly, unlike the mean and the variances that follow.
        EXPECT_EQ(r[0], c.want[0]);
        expect_rel(r[1], c.want[1], 1e-14, "mean");
        // The tie-corrected variance is the permutation variance.
        expect_rel(r[3], c.want[2], 1e-12, "variance");
        // Rows without exact tails expect NaN at r[9]. Rows with them also require the untied
        // variance r[2] to equal the permutation variance, which the tie-corrected r[3] already
        // matched, so such rows must hold data where the tie correction has no effect.
        if (std::isnan(c.want[3])) {
            EXPECT_TRUE(std::isnan(r[9]));
        } else {
            expect_rel(r[2], c.want[2], 1e-12, "untied variance");
            expect_rel(r[9], c.want[3], 1e-10, "exact upper");
            expect_rel(r[10], c.want[4], 1e-10, "exact lower");
        }
        EXPECT_EQ(r[12], c.want[5]);
        EXPECT_EQ(r[13], c.want[6]);
        EXPECT_EQ(r[14], c.want[7]);
        // Upper normal tail of z = (J - mean) / sd, written as erfc(z / sqrt(2)) / 2 with no
        // continuity correction. A z of 0 gives 0.5 and a z of 1 gives about 0.159. Using erfc
        // keeps precision far out in the tail, where 1 minus the distribution function would
        // cancel.
        expect_rel(r[6], 0.5 * std::erfc((c.want[0] - c.want[1]) / std::sqrt(c.want[2]) / std::sqrt(2.0)), 1e-10,
                   "normal upper");
        std::vector<float> yf(c.y.begin(), c.y.end());
        float *f = imsls_f_k_trends_test(k, ni.data(), yf.data(), int64_t{0});
        ASSERT_NE(f, nullptr);
        expect_rel(f[3], c.want[2], 1e-5, "float variance");
        // The golden rows hold no normal tail, so the float result is held to the double one,
        // itself checked just above.
        expect_rel(f[6], r[6], 1e-5, "float normal upper");
        imsl_free_allocated_memory(f);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Nonparam, ConditionsCarryTheirNames) {
    // The six values serve as a 2 by 3 table, a 3 by 2 table or a plain series, depending on the
    // call. The final 2 is there for the check on 0/1 data.
    double x[] = {1, 0, 1, 1, 0, 2}, nan[] = {1, NAN, 3, 4};
    struct Bad {
        const char *what;
        int64_t code;
        // A plain function pointer, so the lambdas cannot capture and get their data as arguments.
        // Each returns true when the call signalled failure in its own way: NaN where a p-value is
        // returned, null where an array is.
        bool (*call)(double *, double *);
    };
    // Each row aims at one condition. The huge table has INT64_MAX / 2 blocks of 3, whose product
    // does not fit in int64_t, so it must be refused before the data are walked: only six values
    // exist.
    const Bad cases[] = {
        {"no blocks", NUMLIB_STAT_NOBS_LESS_THAN_ONE,
         [](double *x, double *) { return std::isnan(imsls_d_friedmans_test(0, 3, x, int64_t{0})); }},
        {"one treatment", NUMLIB_STAT_NUM_LEVELS_GT_ONE,
         [](double *x, double *) { return std::isnan(imsls_d_friedmans_test(3, 1, x, int64_t{0})); }},
        {"negative fuzz", NUMLIB_STAT_NEGATIVE_FUZZ,
         [](double *x, double *) {
             return std::isnan(imsls_d_friedmans_test(2, 3, x, int64_t{NUMLIB_NP_FUZZ}, -1.0, int64_t{0}));
         }},
        {"level 1", NUMLIB_STAT_BAD_ALPHA,
         [](double *x, double *) {
             // The level must lie strictly below 1, so the boundary value itself is refused.
             return std::isnan(imsls_d_friedmans_test(2, 3, x, int64_t{NUMLIB_NP_LEVEL}, 1.0, int64_t{0}));
         }},
        {"NaN", NUMLIB_STAT_NAN_NOT_ALLOWED,
         [](double *, double *n) { return std::isnan(imsls_d_friedmans_test(2, 2, n, int64_t{0})); }},
        {"huge table", NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
         [](double *x, double *) { return std::isnan(imsls_d_friedmans_test(INT64_MAX / 2, 3, x, int64_t{0})); }},
        {"null rank sums", NUMLIB_STAT_UNEXPECTED_NULL_POINTER,
         [](double *x, double *) {
             return std::isnan(imsls_d_friedmans_test(2, 3, x, int64_t{NUMLIB_NP_SUM_RANK}, nullptr, int64_t{0}));
         }},
        {"a 2 among 0/1", NUMLIB_STAT_ALL_0_OR_1,
         [](double *x, double *) {
             double q = 0;
             // The p-value is stored first so that q is read after the call. Since q starts at 0,
             // the NaN shows that the routine sets its optional output on failure as well.
             const bool nan_p = std::isnan(imsls_d_cochran_q_test(3, 2, x, int64_t{NUMLIB_NP_Q}, &q, int64_t{0}));
             return nan_p && std::isnan(q);
         }},
        {"decreasing pair", NUMLIB_STAT_X_NOT_MONOTONIC,
         [](double *, double *) {
             double y[] = {1, 3, 2};
             return imsls_d_tie_statistics(3, y, int64_t{0}) == nullptr;
         }},
        {"negative tie fuzz", NUMLIB_STAT_NEGATIVE_FUZZ,
         [](double *, double *) {
             double y[] = {1, 2, 3};
             return imsls_d_tie_statistics(3, y, int64_t{NUMLIB_NP_FUZZ}, -0.5, int64_t{0}) == nullptr;
         }},
        {"one group", NUMLIB_STAT_NUM_GROUPS_GT_1,
         [](double *x, double *) {
             int64_t ni[] = {6};
             return imsls_d_kruskal_wallis_test(1, ni, x, int64_t{0}) == nullptr;
         }},
        {"one nonempty group", NUMLIB_STAT_NUM_GROUPS_GT_1,
         [](double *x, double *) {
             // The list names two groups but only one has observations, so the empty one does not
             // count towards the two that are required.
             int64_t ni[] = {0, 6};
             return imsls_d_kruskal_wallis_test(2, ni, x, int64_t{0}) == nullptr;
         }},
        {"negative group size", NUMLIB_STAT_BAD_GROUP_1,
         [](double *x, double *) {
             // The sizes add up to 5, a plausible total within the six values, so each size has to
             // be checked and not just the sum.
             int64_t ni[] = {3, -1, 3};
             return imsls_d_kruskal_wallis_test(3, ni, x, int64_t{0}) == nullptr;
         }},
        {"group sizes overflow", NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
         [](double *x, double *) {
             // Adding 2 to INT64_MAX would overflow, so the total has to be tested before it is
             // formed or used to read y.
             int64_t ni[] = {INT64_MAX, 2};
             return imsls_d_kruskal_wallis_test(2, ni, x, int64_t{0}) == nullptr;
         }},
        {"two observations", NUMLIB_STAT_NOT_ENOUGH_OBSERVATIONS,
         [](double *x, double *) { return imsls_d_noether_cyclical_trend(2, x, int64_t{0}) == nullptr; }},
        {"negative trend fuzz", NUMLIB_STAT_NEGATIVE_FUZZ,
         [](double *x, double *) {
             return imsls_d_noether_cyclical_trend(6, x, int64_t{NUMLIB_NP_FUZZ}, -1.0, int64_t{0}) == nullptr;
         }},
        {"group of one", NUMLIB_STAT_ILLEGAL_OPT_ARG,
         [](double *x, double *) {
             // Here k is 1 with measure 0, so the refusal is about the group size. The next case
             // keeps k at 2 and spoils the measure instead.
             return imsls_d_cox_stuart_trends_test(6, x, int64_t{NUMLIB_NP_DISPERSION}, int64_t{1}, int64_t{0},
                                                   int64_t{0}) == nullptr;
         }},
        {"unknown measure", NUMLIB_STAT_ILLEGAL_OPT_ARG,
         [](double *x, double *) {
             return imsls_d_cox_stuart_trends_test(6, x, int64_t{NUMLIB_NP_DISPERSION}, int64_t{2}, int64_t{2},
                                                   int64_t{0}) == nullptr;
         }},
        {"one observation", NUMLIB_STAT_NOT_ENOUGH_OBSERVATIONS,
         [](double *x, double *) { return imsls_d_cox_stuart_trends_test(1, x, int64_t{0}) == nullptr; }},
        {"trends with one group", NUMLIB_STAT_NUM_GROUPS_GT_1,
         [](double *x, double *) {
             int64_t ni[] = {6};
             return imsls_d_k_trends_test(1, ni, x, int64_t{0}) == nullptr;
         }},
        {"trends with a negative size", NUMLIB_STAT_BAD_GROUP_1,
         [](double *x, double *) {
             int64_t ni[] = {2, -2};
             return imsls_d_k_trends_test(2, ni, x, int64_t{0}) == nullptr;
         }},
        {"one variable", NUMLIB_STAT_NUM_LEVELS_GT_ONE,
         [](double *x, double *) { return std::isnan(imsls_d_cochran_q_test(5, 1, x, int64_t{0})); }},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        EXPECT_TRUE(c.call(x, nan));
        ASSERT_FALSE(g_deliveries.empty());
        // Only the latest delivery is compared, after the assertion above has made sure that there
        // is one.
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
}

}  // namespace
