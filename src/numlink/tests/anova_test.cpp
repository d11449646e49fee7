// The analysis-of-variance procedures through the real core: ANOVA1 in both
// precisions against the library called directly, the stored result, the
// hidden sizes checked before the library sees an address, and l_binom.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <numlib/anova.h>

#include "anova_fixture.h"

extern "C" double l_binom(const int32_t *n, const int32_t *k);

namespace {

class AnovaProcedures : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & n = [4LL, 3, 5, 2] & "
                          "y = [10.2d, 11.5d, 9.8d, 10.9d, 12.1d, 13.0d, 12.4d, 9.1d, 8.7d, 9.9d, 10.0d, 9.4d, 11.0d, 11.8d]")
                         .rc);
    }
};

// Direct library results for the same layout.
struct Direct {
    double p, table[15], cmp[6][30], means[4], sds[4];
    int64_t counts[4];
    Direct(double conf) {
        int64_t n[] = {4, 3, 5, 2};
        double y[] = {10.2, 11.5, 9.8, 10.9, 12.1, 13.0, 12.4, 9.1, 8.7, 9.9, 10.0, 9.4, 11.0, 11.8};
        const int64_t codes[] = {NUMLIB_ANOVA_SCHEFFE, NUMLIB_ANOVA_BONFERRONI, NUMLIB_ANOVA_SIDAK, NUMLIB_ANOVA_LSD,
                                 NUMLIB_ANOVA_TUKEY};
        p = imsls_d_anova_oneway(4, n, y, int64_t{NUMLIB_ANOVA_TABLE}, table, int64_t{NUMLIB_ANOVA_GROUP_COUNTS},
                                 counts, int64_t{NUMLIB_ANOVA_GROUP_MEANS}, means,
                                 int64_t{NUMLIB_ANOVA_GROUP_STD_DEVS}, sds, int64_t{0});
        for (int m = 0; m < 5; ++m)
            imsls_d_anova_oneway(4, n, y, int64_t{NUMLIB_ANOVA_CONF}, &conf, codes[m], cmp[m], int64_t{0});
    }
};

}  // namespace

TEST(LBinom, MendedAtItsEdges) {
    const struct {
        int32_t n, k;
        double want;
    } cases[] = {{5, 2, 10}, {5, 3, 10}, {5, 0, 1}, {5, 5, 1}, {5, 6, 0}, {5, -1, 0}, {0, 0, 1}, {52, 5, 2598960},
                 {-1, 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(l_binom(&c.n, &c.k), c.want) << c.n << " " << c.k;
}

TEST_F(AnovaProcedures, EveryOutputInBothPrecisions) {
    const Direct d(90);
    for (const char *code : {"5", "4"}) {
        SCOPED_TRACE(code);
        const bool dbl = std::string(code) == "5";
        const std::string arr = dbl ? "dblarr" : "fltarr";
        const std::string yv = dbl ? "y" : "float(y)";
        ASSERT_EQ(0, Exec("t = " + arr + "(15) & s = " + arr + "(30) & b = s & sd = s & l = s & tk = s & c = lon64arr(4) & "
                          "m = " + arr + "(4) & v = m & r = -1d & yy = " + yv + " & conf = " +
                          (dbl ? "90d" : "90.0"))
                         .rc);
        // Group outputs with the Scheffe intervals, then one method at a time.
        ExecResult r = Exec(std::string("MATHSTAT_101, ") + code + ", st, n, yy, 4LL, conf, t, s, u, c, m, v, u, u, u, r");
        ASSERT_EQ(0, r.rc) << r.err;
        for (const char *call : {", st, n, yy, 4LL, conf, u, u, b, u, u, u, u, u, u, r",
                                 ", st, n, yy, 4LL, conf, u, u, u, u, u, u, sd, u, u, r",
                                 ", st, n, yy, 4LL, conf, u, u, u, u, u, u, u, l, u, r",
                                 ", st, n, yy, 4LL, conf, u, u, u, u, u, u, u, u, tk, r"}) {
            r = Exec(std::string("MATHSTAT_101, ") + code + call);
            ASSERT_EQ(0, r.rc) << r.err;
        }
        EXPECT_EQ(MainLong("st"), 0);
        const double tol = dbl ? 1e-13 : 2e-5;
        auto near = [&](const char *name, const double *want, std::size_t count) {
            SCOPED_TRACE(name);
            if (dbl) {
                const std::vector<double> got = Data<double>(name);
                ASSERT_EQ(got.size(), count);
                for (std::size_t k = 0; k < count; ++k) EXPECT_NEAR(got[k], want[k], tol * (1 + std::fabs(want[k]))) << k;
            } else {
                const std::vector<float> got = Data<float>(name);
                ASSERT_EQ(got.size(), count);
                for (std::size_t k = 0; k < count; ++k) EXPECT_NEAR(got[k], want[k], tol * (1 + std::fabs(want[k]))) << k;
            }
        };
        near("t", d.table, 15);
        near("s", d.cmp[0], 30);
        near("b", d.cmp[1], 30);
        near("sd", d.cmp[2], 30);
        near("l", d.cmp[3], 30);
        near("tk", d.cmp[4], 30);
        near("m", d.means, 4);
        near("v", d.sds, 4);
        EXPECT_EQ(Data<int64_t>("c"), std::vector<int64_t>(d.counts, d.counts + 4));
        // The result is stored in the output's own type (a DOUBLE here).
        EXPECT_NEAR(Data<double>("r")[0], d.p, dbl ? 1e-15 : 1e-6);
    }
}

TEST_F(AnovaProcedures, ResultStoredWithoutTheTable) {
    const Direct d(95);
    ASSERT_EQ(0, Exec("r = 0.0").rc);
    ExecResult r = Exec("MATHSTAT_101, 5, st, n, y, 4LL, u, u, u, u, u, u, u, u, u, u, r");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<float> got = Data<float>("r");
    EXPECT_EQ(got[0], static_cast<float>(d.p));
}

TEST_F(AnovaProcedures, RefusedBeforeTheLibraryReadsAnything) {
    const RefusedCall cases[] = {
        {"yy = y[0:12]", "MATHSTAT_101, 5, st, n, yy, 4LL, u, u, u, u, u, u, u, u, u, u, r",
         "ANOVA1: argument 3 (responses) must be DOUBLE with at least 14 elements; it has 13."},
        {"nn = [4LL, -3, 5, 2]", "MATHSTAT_101, 5, st, nn, y, 4LL, u, u, u, u, u, u, u, u, u, u, r",
         "ANOVA1: argument 2 (group counts) must not be negative; element 1 is -3."},
        {"nn = [4LL, 3, 5, 2]", "MATHSTAT_101, 5, st, nn, y, 5LL, u, u, u, u, u, u, u, u, u, u, r",
         "ANOVA1: argument 2 (group counts) must be LONG64 with at least 5 elements; it has 4."},
        {"nn = [2LL^62, 2LL^62, 5, 2]", "MATHSTAT_101, 5, st, nn, y, 4LL, u, u, u, u, u, u, u, u, u, u, r",
         "ANOVA1: argument 2 (group counts) must sum to at most 2147483647."},
        {"s = dblarr(29)", "MATHSTAT_101, 5, st, n, y, 4LL, u, u, u, u, u, u, u, u, u, s, r",
         "ANOVA1: argument 14 (Tukey-Kramer intervals) must be DOUBLE with at least 30 elements; it has 29."},
        {"yc = complex(y)", "MATHSTAT_101, 6, st, n, yc, 4LL, u, u, u, u, u, u, u, u, u, u, r",
         "ANOVA1: argument 3 (responses) must be FLOAT with at least 14 elements; it is COMPLEX."},
        {"", "MATHSTAT_101, 5, st, n, y, 4LL, u, u, u, u, u, u, u, u, u, u, undefined_result",
         "Variable is undefined: UNDEFINED_RESULT."},
    };
    ExpectRefused(cases);
}

TEST_F(AnovaProcedures, LibraryErrorsAreThrownAfterTheResultIsStored) {
    ASSERT_EQ(0, Exec("r = 0d & nn = [14LL, 0]").rc);
    ExecResult r = Exec("MATHSTAT_101, 5, st, nn, y, 2LL, u, u, u, u, u, u, u, u, u, u, r");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("IMSL_ANOVA1: Terminal error: STAT_NO_DEG_FREEDOM")) << r.err;
    EXPECT_TRUE(std::isnan(Data<double>("r")[0]));
}
