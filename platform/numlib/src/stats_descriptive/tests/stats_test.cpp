// Summary statistics: small sets against numpy and scipy
// (golden/simple_stats.py), NIST's one-way analysis-of-variance sets
// through per-group variances, sets of the NumAcc kind with known exact
// statistics, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/statistics.h>

#include "recorder.h"
#include "strd_anova.h"

namespace {

// Inputs and expected statistics of one set. An empty f or w means that no frequencies or weights
// are passed, and stats holds rows of p values, one row for each statistic.
struct Golden {
    const char *name;
    int n, p;
    double conf_mean, conf_var;
    bool by_variable;
    std::vector<double> x, f, w, stats;
};

const std::vector<Golden> kGoldens = {
#include "golden/simple_stats_golden.inc"
};

// Digits of agreement with a certified value (NIST's log relative error).
double digits(double got, double want) {
    // Equality is handled first, since the logarithm of zero would give infinity. Otherwise 1.001
    // against 1 gives about 3 digits; a wanted value of 0 missed by any amount gives minus
    // infinity and fails every threshold.
    if (got == want) return 17;
    return -std::log10(std::fabs(got - want) / std::fabs(want));
}

// The number of rows selects the option: 14 for the plain statistics, 15 with the median, 17 with
// median and scale. The buffer is sized to match, so rows and option must change together.
std::vector<double> run_double(const Golden &g, int rows) {
    std::vector<double> out(static_cast<size_t>(rows) * g.p);
    // Copies, because g is const and the options take the arrays as writable pointers.
    std::vector<double> x = g.x, f = g.f, w = g.w;
    double cm = g.conf_mean, cv = g.conf_var;
    const int64_t kind = rows == 17 ? NUMLIB_STAT_MEDIAN_AND_SCALE : rows == 15 ? NUMLIB_STAT_MEDIAN : 0;
    // Options not wanted are replaced by a confidence level given again.
    auto go = [&](auto... tail) {
        // The option list has a fixed shape, so an absent array needs a harmless pair in its
        // place. The casts to void * give both branches of each conditional one type.
        return imsls_d_simple_statistics(
            g.n, g.p, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), int64_t{NUMLIB_STAT_CONF_MEAN}, &cm,
            int64_t{NUMLIB_STAT_CONF_VARIANCE}, &cv,
            int64_t{f.empty() ? NUMLIB_STAT_CONF_MEAN : NUMLIB_STAT_FREQUENCIES},
            f.empty() ? static_cast<void *>(&cm) : static_cast<void *>(f.data()),
            int64_t{w.empty() ? NUMLIB_STAT_CONF_MEAN : NUMLIB_STAT_WEIGHTS},
            w.empty() ? static_cast<void *>(&cm) : static_cast<void *>(w.data()), tail..., int64_t{0});
    };
    const int64_t by = NUMLIB_STAT_MISSING_BY_VARIABLE;
    // Each combination needs its own call: an unused option cannot be passed as 0, because a zero
    // code ends the list.
    double *r = kind && g.by_variable ? go(kind, by) : kind ? go(kind) : g.by_variable ? go(by) : go();
    EXPECT_EQ(r, out.data());
    return out;
}

TEST(SimpleStatistics, GoldensInBothPrecisions) {
    for (const Golden &g : kGoldens) {
        SCOPED_TRACE(g.name);
        // The golden table has one layout for all three sizes, so a shorter output is compared
        // with its leading rows.
        for (int rows : {14, 15, 17}) {
            RecordBoth();
            const std::vector<double> got = run_double(g, rows);
            for (int r = 0; r < rows; ++r)
                for (int j = 0; j < g.p; ++j) {
                    const double want = g.stats[static_cast<size_t>(r) * g.p + j], v = got[static_cast<size_t>(r) * g.p + j];
                    EXPECT_NEAR(v, want, 1e-12 * (1 + std::fabs(want))) << "row " << r << " column " << j;
                }
            const bool has_nan = std::string(g.name).find("NaN") != std::string::npos;
            // The exact number of deliveries is checked, so RecordBoth is called anew for each
            // size. Sets with missing values are recognised by "NaN" in their name; a new set must
            // follow that naming.
            ASSERT_EQ(g_deliveries.size(), has_nan ? 1u : 0u);
            if (has_nan) {
                EXPECT_EQ(g_deliveries[0].code, g.by_variable ? NUMLIB_STAT_VAR_IN_X_CONTAINED_NAN
                                                              : NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN);
            }
        }
        // Single precision, plain options: rounded double results.
        if (!g.f.empty() || !g.w.empty() || g.by_variable) continue;
        // Always the full 17 rows, since the call asks for median and scale.
        std::vector<float> xf(g.x.begin(), g.x.end()), out(static_cast<size_t>(17) * g.p);
        float cm = static_cast<float>(g.conf_mean), cv = static_cast<float>(g.conf_var);
        RecordBoth();
        ASSERT_EQ(imsls_f_simple_statistics(g.n, g.p, xf.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(),
                                            int64_t{NUMLIB_STAT_CONF_MEAN}, &cm, int64_t{NUMLIB_STAT_CONF_VARIANCE},
                                            &cv, int64_t{NUMLIB_STAT_MEDIAN_AND_SCALE}, int64_t{0}),
                  out.data());
        for (size_t k = 0; k < out.size(); ++k) {
            if (std::isnan(g.stats[k])) continue;
            EXPECT_NEAR(out[k], g.stats[k], 1e-5 * (1 + std::fabs(g.stats[k]))) << k;
        }
    }
}

// With a single variable the output has one value per row, so out[1] is row 1, the variance; rows
// 0 and 2 hold the mean and the standard deviation.
double variance_of(std::vector<double> v) {
    std::vector<double> out(14);
    double *r = imsls_d_simple_statistics(static_cast<int64_t>(v.size()), 1, v.data(),
                                          int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), int64_t{0});
    EXPECT_EQ(r, out.data());
    return out[1];
}

TEST(SimpleStatistics, NistAnovaSetsThroughGroupVariances) {
    RecordBoth();
    // The digits demanded fall from group to group of sets, so each set carries its own threshold.
    const struct {
        const char *name;
        double digits;
    } sets[] = {{"SiRstv", 12},  {"SmLs01", 12}, {"SmLs02", 12}, {"SmLs03", 12}, {"AtmWtAg", 9.5}, {"SmLs04", 9.5},
                {"SmLs05", 9.5}, {"SmLs06", 9.5}, {"SmLs07", 4},  {"SmLs08", 4},  {"SmLs09", 4}};
    for (const auto &s : sets) {
        SCOPED_TRACE(s.name);
        const StrdAnova a = ReadStrdAnova(NUMLIB_FIXTURES "/strd", s.name);
        ASSERT_FALSE(a.all.empty());
        double within = 0;
        // A group's variance times its size less one gives back its sum of squares about its own
        // mean; summed over the groups this is the within-group part.
        for (const auto &[g, ys] : a.groups) within += (static_cast<double>(ys.size()) - 1) * variance_of(ys);
        // The same step on all values pooled gives the total, which equals the within and between
        // parts together.
        const double total = (static_cast<double>(a.all.size()) - 1) * variance_of(a.all);
        EXPECT_GE(digits(within, a.within), s.digits);
        EXPECT_GE(digits(total, a.within + a.between), s.digits);
        // The between part comes from subtracting two rounded sums, which cancels leading digits,
        // so 1.5 fewer are demanded.
        EXPECT_GE(digits(total - within, a.between), s.digits - 1.5);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(SimpleStatistics, NumAccSetsKeepTheirDigits) {
    RecordBoth();
    // 1e7 + 1, + 3, + 2: mean 1e7 + 2, standard deviation 1.
    std::vector<double> a = {1e7 + 1, 1e7 + 3, 1e7 + 2}, out(14);
    ASSERT_NE(imsls_d_simple_statistics(3, 1, a.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), int64_t{0}),
              nullptr);
    EXPECT_GE(digits(out[0], 1e7 + 2), 14);
    // The deviations are -1, 1 and 0, so the variance is 2 / 2 = 1.
    EXPECT_GE(digits(out[2], 1), 14);
    // c + 0.2 then 500 pairs c + 0.1, c + 0.3: mean c + 0.2, standard deviation 0.1.
    for (const auto &[c, sd_digits] : {std::pair{1.0, 14.0}, std::pair{1e6, 9.0}, std::pair{1e7, 8.0}}) {
        std::vector<double> v = {c + 0.2};
        // The 1000 paired values each deviate by 0.1 and the first by nothing: 1000 · 0.01 / (1001
        // - 1) = 0.01, whose root is 0.1.
        for (int k = 0; k < 500; ++k) {
            v.push_back(c + 0.1);
            v.push_back(c + 0.3);
        }
        ASSERT_NE(imsls_d_simple_statistics(static_cast<int64_t>(v.size()), 1, v.data(),
                                            int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), int64_t{0}),
                  nullptr);
        EXPECT_GE(digits(out[0], c + 0.2), 14) << c;
        // The data themselves are rounded: doubles near 1e7 lie about 1.9e-9 apart, which against
        // a deviation of 0.1 leaves some 8 digits, however exact the summation.
        EXPECT_GE(digits(out[2], 0.1), sd_digits) << c;
    }
}

TEST(SimpleStatistics, ConditionsCarryTheirNames) {
    // The faulty frequency and weight stand second, so a check of the first element alone would
    // miss them.
    double x[] = {1, 2, 3, 4}, out[17 * 2], bad_level = 100, f[] = {1, -1}, w[] = {1, -2};
    struct Bad {
        int64_t n, p, code;
        int64_t option;
        void *address;
    };
    const Bad cases[] = {
        {0, 1, NUMLIB_STAT_NOBS_LESS_THAN_ONE, 0, nullptr},
        {2, 0, NUMLIB_STAT_NCOL_LT_1, 0, nullptr},
        {2, 2, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, NUMLIB_STAT_CONF_MEAN, &bad_level},
        {2, 2, NUMLIB_STAT_NEGATIVE_FREQUENCY, NUMLIB_STAT_FREQUENCIES, f},
        {2, 2, NUMLIB_STAT_NEG_WEIGHT, NUMLIB_STAT_WEIGHTS, w},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        // A case with option 0 uses the call without an extra option and address.
        double *r = c.option ? imsls_d_simple_statistics(c.n, c.p, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                                         c.option, c.address, int64_t{0})
                             : imsls_d_simple_statistics(c.n, c.p, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                                         int64_t{0});
        EXPECT_EQ(r, nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
    RecordBoth();
    // Each option is valid by itself and takes no argument; only the pair is refused, and the
    // message must name both.
    EXPECT_EQ(imsls_d_simple_statistics(2, 2, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out,
                                        int64_t{NUMLIB_STAT_MEDIAN}, int64_t{NUMLIB_STAT_MEDIAN_AND_SCALE}, int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_MUT_EXCLUSIVE);
    EXPECT_NE(g_deliveries.back().text.find("IMSLS_MEDIAN and IMSLS_MEDIAN_AND_SCALE"), std::string::npos);
}

}  // namespace
