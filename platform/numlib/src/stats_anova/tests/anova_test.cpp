// One-way analysis of variance: NIST's sets against their certified values
// and exact rational arithmetic on the stored doubles, the five interval
// methods and the studentized range against scipy (golden/anova.py), and
// the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <numlib/anova.h>
#include <numlib/numlib.h>

#include "anova.hpp"
#include "golden/anova_golden.inc"
#include "recorder.h"
#include "strd_anova.h"

namespace {

// Checks the analysis of variance entry, the studentized range functions and the multiple
// comparison entry, in double and where it applies in single precision. Reference sets are
// flattened into group counts plus one run of responses, passed through a variadic option list,
// and compared slot by slot with stored values. Tests that look at reported conditions call
// RecordBoth before the entry and read g_deliveries after it, so that order has to stay. Agreement
// with certified values is counted in significant digits, the negative log10 of the relative
// error: 99.9 against 100 gives 3. An exact match gives 17, which also keeps log10 away from zero.
double Digits(double got, double want) {
    if (got == want) return 17;
    return -std::log10(std::fabs(got - want) / std::fabs(want));
}

// The form the entry takes its data in: group sizes in n, and the responses of group after group
// without gaps in y. Groups {1, 2} and {3} become n = {2, 1} and y = {1, 2, 3}, so the sizes must
// sum to the length of y.
struct Layout {
    std::vector<int64_t> n;
    std::vector<double> y;
};

Layout FromStrd(const StrdAnova &a) {
    Layout l;
    // The size and the values are appended in the same pass, which keeps n and y in the same group
    // order. The group's key is not carried over.
    for (const auto &[g, ys] : a.groups) {
        l.n.push_back(static_cast<int64_t>(ys.size()));
        l.y.insert(l.y.end(), ys.begin(), ys.end());
    }
    return l;
}

// Ends each option list. Variadic arguments are not converted to a parameter type, so a bare 0
// would travel as an int; the same holds for the option codes, which is why they are wrapped in
// int64_t.
constexpr int64_t kEnd = 0;

TEST(AnovaOneway, NistSetsMeetTheirCertifiedDigits) {
    const struct {
        const char *name;
        double exact[5];  // between SS, within SS, F, R^2, residual sd
    } sets[] = {ANOVA_NIST_EXACT};
    // Digits asked for against the certified values, one entry per set in the order of the sets,
    // so a set added there needs one here. The low figures at the end reflect decimals that lose
    // digits when stored as doubles, not the arithmetic: the exact results for the stored doubles
    // are still met to 1e-12 below.
    const double want_digits[] = {12, 12, 12, 12, 9.5, 9.5, 9.5, 9.5, 3.8, 3.8, 3.8};
    RecordBoth();
    for (std::size_t s = 0; s < std::size(sets); ++s) {
        SCOPED_TRACE(sets[s].name);
        const StrdAnova a = ReadStrdAnova(NUMLIB_FIXTURES "/strd", sets[s].name);
        Layout l = FromStrd(a);
        // Slots read here: 0 and 1 the degrees of freedom between and within, 3 to 5 the sums of
        // squares between, within and total, 6 and 7 the mean squares, 8 F, 9 the p-value, 10 R^2
        // in percent, 12 the residual standard deviation.
        double t[15];
        const double p = imsls_d_anova_oneway(static_cast<int64_t>(l.n.size()), l.n.data(), l.y.data(),
                                              int64_t{NUMLIB_ANOVA_TABLE}, t, kEnd);
        EXPECT_EQ(p, t[9]);
        // Within groups this comes to observations less groups: 3 groups with 9 values give 2 and
        // 6.
        const double dfb = static_cast<double>(l.n.size()) - 1, dfw = static_cast<double>(l.y.size()) - dfb - 1;
        EXPECT_EQ(t[0], dfb);
        EXPECT_EQ(t[1], dfw);
        const double d = want_digits[s];
        EXPECT_GE(Digits(t[3], a.between), d);
        EXPECT_GE(Digits(t[4], a.within), d);
        EXPECT_GE(Digits(t[6], a.between / dfb), d);
        EXPECT_GE(Digits(t[7], a.within / dfw), d);
        EXPECT_GE(Digits(t[8], a.f), d);
        EXPECT_GE(Digits(t[10], 100 * a.r2), d);  // percent
        EXPECT_GE(Digits(t[12], a.sd), d);
        // Picks the five slots in the order of the exact array; R^2 is divided by 100 because the
        // stored value is a fraction.
        const double got[5] = {t[3], t[4], t[8], t[10] / 100, t[12]};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], sets[s].exact[k], 1e-12 * std::fabs(sets[s].exact[k])) << k;
        // The total may differ from the sum of its parts by a few units in the last place only.
        EXPECT_NEAR(t[5], t[3] + t[4], 1e-15 * t[5]);
        EXPECT_TRUE(t[9] >= 0 && t[9] <= 1);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(AnovaOneway, SinglePrecisionKeepsTheDigitsItsDataAllow) {
    const struct {
        const char *name;
        double digits;
    } sets[] = {{"SiRstv", 4}, {"SmLs01", 6}, {"SmLs02", 6}, {"SmLs03", 6}};
    RecordBoth();
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        const StrdAnova a = ReadStrdAnova(NUMLIB_FIXTURES "/strd", s.name);
        Layout l = FromStrd(a);
        // The responses are rounded to float before the call, so what the data lose there counts
        // against the result. That is why each set has its own, lower number of digits.
        std::vector<float> y(l.y.begin(), l.y.end());
        float t[15];
        const float p = imsls_f_anova_oneway(static_cast<int64_t>(l.n.size()), l.n.data(), y.data(),
                                             int64_t{NUMLIB_ANOVA_TABLE}, t, kEnd);
        EXPECT_EQ(p, t[9]);
        EXPECT_GE(Digits(t[3], a.between), s.digits);
        EXPECT_GE(Digits(t[4], a.within), s.digits);
        EXPECT_GE(Digits(t[8], a.f), s.digits);
        EXPECT_GE(Digits(t[10], 100 * a.r2), s.digits);
        EXPECT_GE(Digits(t[12], a.sd), s.digits);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(AnovaOneway, IntervalsByEveryMethodAndGroupSummaries) {
    std::vector<double> y = ANOVA_SMALL_DATA;
    std::vector<int64_t> n = ANOVA_SMALL_COUNTS;
    const struct {
        double conf;
        int method;
        // Six pairs of the four groups at five columns each, 30 numbers in row order.
        std::vector<double> rows;
    } cases[] = {ANOVA_SMALL_INTERVALS};
    // The stored cases give the method as an index into this array, so its order must match the
    // one the golden file was written with.
    const int64_t codes[] = {NUMLIB_ANOVA_TUKEY, NUMLIB_ANOVA_BONFERRONI, NUMLIB_ANOVA_SCHEFFE, NUMLIB_ANOVA_LSD,
                             NUMLIB_ANOVA_SIDAK};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " at " << c.conf);
        RecordBoth();
        // Filled with -1 so that a slot the call leaves unwritten stands out in the comparison.
        std::vector<double> out(30, -1);
        // The level is handed over by address, which needs a variable that is not const.
        double conf = c.conf;
        imsls_d_anova_oneway(4, n.data(), y.data(), int64_t{NUMLIB_ANOVA_CONF}, &conf, codes[c.method], out.data(),
                             kEnd);
        EXPECT_TRUE(g_deliveries.empty());
        // The tolerance is absolute near zero and relative for large values: 1e-9 for a wanted 0,
        // 1e-7 for a wanted 99.
        for (std::size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], c.rows[k], 1e-9 * (1 + std::fabs(c.rows[k]))) << k;
        // Single precision: the same intervals rounded.
        std::vector<float> yf(y.begin(), y.end()), of(30);
        float conff = static_cast<float>(c.conf);
        imsls_f_anova_oneway(4, n.data(), yf.data(), int64_t{NUMLIB_ANOVA_CONF}, &conff, codes[c.method], of.data(),
                             kEnd);
        for (std::size_t k = 0; k < of.size(); ++k) EXPECT_NEAR(of[k], c.rows[k], 2e-5 * (1 + std::fabs(c.rows[k]))) << k;
    }
    int64_t counts[4];
    double means[4], sds[4];
    RecordBoth();
    imsls_d_anova_oneway(4, n.data(), y.data(), int64_t{NUMLIB_ANOVA_GROUP_COUNTS}, counts,
                         int64_t{NUMLIB_ANOVA_GROUP_MEANS}, means, int64_t{NUMLIB_ANOVA_GROUP_STD_DEVS}, sds, kEnd);
    // Index of the current group's first response in y; it moves on by the group's size at the end
    // of each pass.
    std::size_t off = 0;
    for (int g = 0; g < 4; ++g) {
        EXPECT_EQ(counts[g], n[static_cast<std::size_t>(g)]);
        double s = 0, ss = 0;
        for (int64_t i = 0; i < n[static_cast<std::size_t>(g)]; ++i) s += y[off + static_cast<std::size_t>(i)];
        const double m = s / static_cast<double>(n[static_cast<std::size_t>(g)]);
        for (int64_t i = 0; i < n[static_cast<std::size_t>(g)]; ++i)
            ss += (y[off + static_cast<std::size_t>(i)] - m) * (y[off + static_cast<std::size_t>(i)] - m);
        EXPECT_NEAR(means[g], m, 1e-14 * std::fabs(m));
        // The sample standard deviation, with n - 1 as the divisor, so each group in the data
        // needs at least two values.
        EXPECT_NEAR(sds[g], std::sqrt(ss / static_cast<double>(n[static_cast<std::size_t>(g)] - 1)), 1e-13);
        off += static_cast<std::size_t>(n[static_cast<std::size_t>(g)]);
    }
}

TEST(AnovaOneway, MissingResponsesAndEmptyGroups) {
    // A NaN is left out with a warning; an empty group takes no part and its
    // intervals are NaN.
    std::vector<double> y = {1, 2, 3, std::nan(""), 5, 6, 7};
    // The count of the second group includes the NaN, since n describes how y is laid out and not
    // how many values are usable.
    std::vector<int64_t> n = {3, 4, 0};
    double t[15], cmp[15], means[3];
    RecordBoth();
    imsls_d_anova_oneway(3, n.data(), y.data(), int64_t{NUMLIB_ANOVA_TABLE}, t, int64_t{NUMLIB_ANOVA_LSD}, cmp,
                         int64_t{NUMLIB_ANOVA_GROUP_MEANS}, means, kEnd);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_AT_LEAST_ONE_NAN);
    // Two groups take part, which leaves 1 degree of freedom between them, and six valid responses
    // less two groups leave 4 within.
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[1], 4);
    // The means are 2 and 6 and the grand mean is 4, so the sum is 3 * 4 + 3 * 4 = 24.
    EXPECT_DOUBLE_EQ(t[3], 24);  // groups {1, 2, 3} and {5, 6, 7} about 4
    EXPECT_DOUBLE_EQ(means[1], 6);
    EXPECT_TRUE(std::isnan(means[2]));
    // Each pair fills five slots, starting with the two group numbers counted from 1 and the
    // difference of their means, here 2 - 6 = -4. The pairs run (1, 2), (1, 3), (2, 3), so they
    // start at slots 0, 5 and 10.
    EXPECT_EQ(cmp[0], 1);
    EXPECT_EQ(cmp[1], 2);
    EXPECT_DOUBLE_EQ(cmp[2], -4);
    EXPECT_TRUE(std::isnan(cmp[7]));
    // A pair with the empty group still gets its group numbers; the NaN is in the values, as slot
    // 7 shows for the pair (1, 3).
    EXPECT_EQ(cmp[10], 2);
    EXPECT_EQ(cmp[11], 3);
}

TEST(AnovaOneway, ConditionsCarryTheirNamesAndReturnNaN) {
    std::vector<double> y = {1, 2, 3, 4};
    double out[30], level = 100;
    // One refused call: the arguments, the code it must report, and two flags that choose which
    // options are passed.
    struct Bad {
        int64_t groups;
        std::vector<int64_t> n;
        int64_t code;
        bool two_methods, bad_level;
    };
    // {4, 0} leaves a single group with data and so nothing between groups, while {1, 1} leaves 2
    // - 2 = 0 degrees of freedom within. With INT64_MAX and 1 the total would overflow, so the
    // sizes have to be refused before y, which holds four values, is read by them.
    const Bad cases[] = {
        {1, {4}, NUMLIB_STAT_BAD_N_GROUPS, false, false},
        {2, {3, -1}, NUMLIB_STAT_BAD_NI_VALUE, false, false},
        {2, {2, 2}, NUMLIB_STAT_MORE_THAN_ONE_METHODS, true, false},
        {2, {2, 2}, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, false, true},
        {2, {4, 0}, NUMLIB_STAT_NO_DEG_FREEDOM, false, false},
        {2, {1, 1}, NUMLIB_STAT_NO_DEG_FREEDOM, false, false},
        {2, {INT64_MAX, 1}, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, false, false},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.code);
        RecordBoth();
        std::vector<int64_t> n = c.n;
        // Variadic options cannot be put together at run time, so each shape of call is written
        // out. Both methods may share one buffer because this call is expected to be refused.
        const double p = c.two_methods
                             ? imsls_d_anova_oneway(c.groups, n.data(), y.data(), int64_t{NUMLIB_ANOVA_TUKEY}, out,
                                                    int64_t{NUMLIB_ANOVA_LSD}, out, kEnd)
                         : c.bad_level ? imsls_d_anova_oneway(c.groups, n.data(), y.data(), int64_t{NUMLIB_ANOVA_CONF},
                                                              &level, kEnd)
                                       : imsls_d_anova_oneway(c.groups, n.data(), y.data(), kEnd);
        EXPECT_TRUE(std::isnan(p));
        ASSERT_FALSE(g_deliveries.empty());
        // The last delivery is the one checked, so a condition reported before the terminal one
        // would not fail the case.
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

TEST(StudentizedRange, AgreesWithScipy) {
    const struct {
        double k, df, p, q, cdf;
    } points[] = {STUDENTIZED_RANGE_POINTS};
    // Every probability; the quantile (some 20 probabilities each) at every
    // other point, which covers each k, df and p.
    for (std::size_t i = 0; i < std::size(points); ++i) {
        const auto &pt = points[i];
        SCOPED_TRACE(testing::Message() << "k " << pt.k << " df " << pt.df << " p " << pt.p);
        EXPECT_NEAR(numlib::studentized_range_cdf(pt.q, pt.k, pt.df), pt.cdf, 1e-7);
        // Takes alternate points and shifts the choice by one in each block of four: 0 and 2, then
        // 5 and 7, then 8 and 10. A plain i % 2 would pick the same positions in each block.
        if (i % 2 == (i / 4) % 2) {
            EXPECT_NEAR(numlib::studentized_range_quantile(pt.p, pt.k, pt.df), pt.q, 1e-6 * pt.q);
        }
    }
    EXPECT_EQ(numlib::studentized_range_cdf(0, 3, 10), 0);
    // One error degree of freedom (a heavy tail up to q = 900), many means.
    const struct {
        double k, df, p, q, cdf;
    } edges[] = {STUDENTIZED_RANGE_EDGE_POINTS};
    for (const auto &pt : edges) {
        SCOPED_TRACE(testing::Message() << "k " << pt.k << " df " << pt.df << " p " << pt.p);
        EXPECT_NEAR(numlib::studentized_range_cdf(pt.q, pt.k, pt.df), pt.cdf, 1e-9);
        EXPECT_NEAR(numlib::studentized_range_quantile(pt.p, pt.k, pt.df), pt.q, 1e-8 * pt.q);
    }
    // A probability of 1 is reached only at infinity, and the function answers NaN there.
    EXPECT_TRUE(std::isnan(numlib::studentized_range_quantile(1, 3, 10)));
}

// Large error degrees of freedom, 5000 to 2e14 and infinitely many, across
// the integral's changes of variable (df 1e4) and its end (1e14), against
// scipy (golden/studentized_range_large_df.py); quantiles at p = 0.95.
TEST(StudentizedRange, LargeDegreesOfFreedomAgreeWithScipy) {
    // The included rows are compiled inside this function, so they can write infinite degrees of
    // freedom with this name.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The golden file supplies only the initializers, so its columns must follow the order of
    // these fields.
    const struct {
        double k, df, q, cdf;
    } points[] = {
#include "golden/studentized_range_large_df_golden.inc"
    };
    for (const auto &pt : points) {
        SCOPED_TRACE(testing::Message() << "k " << pt.k << " df " << pt.df << " q " << pt.q);
        EXPECT_NEAR(numlib::studentized_range_cdf(pt.q, pt.k, pt.df), pt.cdf, 2e-10);
        // Inverting is limited to a few points. The cdf stored for q is inverted, not 0.95 itself,
        // so a rounded q in the table does not count as an error. The tests with == are exact
        // because k and df are whole numbers that a double holds exactly.
        if (std::fabs(pt.cdf - 0.95) < 1e-3 && (pt.k == 10 || pt.k == 1000) &&
            (pt.df == 1e5 || pt.df == 1e8 || pt.df == 1e14 || pt.df == 2e14))
            EXPECT_NEAR(numlib::studentized_range_quantile(pt.cdf, pt.k, pt.df), pt.q, 1e-9 * pt.q);
    }
}

// Two means, where Q is sqrt(2) |T| exactly (golden/studentized_range_k2.py):
// every df form to near the rounding, one ulp either side of 1e4 and 1e14.
TEST(StudentizedRange, TwoMeansEqualScaledT) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double df, q, cdf;
    } points[] = {
#include "golden/studentized_range_k2_golden.inc"
    };
    for (const auto &pt : points) {
        SCOPED_TRACE(testing::Message() << "df " << pt.df << " q " << pt.q);
        // The difference of two means has sqrt(2) times the spread of one, so the cdf at q is the
        // chance that |T| is at most q / sqrt(2); q = 2.828 corresponds to |T| of about 2.
        EXPECT_NEAR(numlib::studentized_range_cdf(pt.q, 2, pt.df), pt.cdf, 2e-14);
    }
}

}  // namespace

namespace {

TEST(MultipleComparisons, StudentNewmanKeulsSubsets) {
    const struct {
        std::vector<double> means;
        int64_t df;
        double se, alpha;
        std::vector<int64_t> want;
    } cases[] = {SNK_CASES};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.means.size() << " means, alpha " << c.alpha);
        RecordBoth();
        std::vector<double> m = c.means;
        // The result has one entry fewer than there are means.
        std::vector<int64_t> out(m.size() - 1, -1);
        const int64_t g = static_cast<int64_t>(m.size());
        // With a buffer from the caller, the entry returns that same pointer.
        EXPECT_EQ(imsls_d_multiple_comparisons(g, m.data(), c.df, c.se, int64_t{NUMLIB_OPT_STAT_RETURN_USER},
                                               out.data(), int64_t{NUMLIB_MCOMP_ALPHA}, c.alpha, kEnd),
                  out.data());
        EXPECT_EQ(out, c.want);
        std::vector<float> mf(m.begin(), m.end());
        // Without a buffer the entry allocates the result, which the caller must release with the
        // library's own function. Alpha stays a double here too, since a float passed as a
        // variadic argument is promoted to double anyway.
        int64_t *r = imsls_f_multiple_comparisons(g, mf.data(), c.df, static_cast<float>(c.se),
                                                  int64_t{NUMLIB_MCOMP_ALPHA}, c.alpha, kEnd);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::vector<int64_t>(r, r + g - 1), c.want);
        imsl_free_allocated_memory(r);
        EXPECT_TRUE(g_deliveries.empty());
    }
    // The default level is 0.01.
    std::vector<double> m = cases[1].means;
    std::vector<int64_t> out(4);
    imsls_d_multiple_comparisons(5, m.data(), 20, 3.0, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), kEnd);
    EXPECT_EQ(out, cases[1].want);
}

TEST(MultipleComparisons, ConditionsCarryTheirNames) {
    double m[] = {1, 2, 3};
    int64_t out[2];
    // Each row has one bad argument: a single group, no degrees of freedom, a standard error of
    // exactly 0, then an alpha above and one below the accepted range.
    const struct {
        int64_t g, df;
        double se, alpha;
        int64_t code;
    } cases[] = {
        {1, 10, 1, 0.05, NUMLIB_STAT_NUM_GROUPS_GT_1}, {3, 0, 1, 0.05, NUMLIB_STAT_DF_GT_0},
        {3, 10, 0, 0.05, NUMLIB_STAT_STD_ERR_NONNEGATIVE}, {3, 10, 1, 0.2, NUMLIB_STAT_ALPHA_OUT_OF_RANGE},
        {3, 10, 1, 0.005, NUMLIB_STAT_ALPHA_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        RecordBoth();
        // A refused call returns null even though the caller gave a buffer.
        EXPECT_EQ(imsls_d_multiple_comparisons(c.g, m, c.df, c.se, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                               int64_t{NUMLIB_MCOMP_ALPHA}, c.alpha, kEnd),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
}

}  // namespace
