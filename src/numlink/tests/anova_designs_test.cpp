// The designed-layout analyses of variance through the real core: ANOVAFACT,
// ANOVANESTED and ANOVABALANCED in both precisions against the library
// called directly, the stored result, and the hidden sizes and indices
// checked before the library reads or writes anything.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <numlib/anova_designs.h>

#include "anova_fixture.h"
#include "numlink_int.h"

namespace {

// A 2 x 3 x 2 layout of 12 responses; the nested view 2 / (2, 1) / (3, 4, 5).
constexpr const char *kSetup =
    "!QUIET = 0 & st = 9L & "
    "y = [10.2d, 11.5d, 9.8d, 10.9d, 12.1d, 13.0d, 12.4d, 9.1d, 8.7d, 9.9d, 10.0d, 9.4d] & "
    "lv = [2LL, 3, 2] & nc = [2LL, 2, 1, 3, 4, 5] & "
    "y2 = [10.2d, 11.5d, 14.8d, 15.9d, 8.1d, 9.0d, 12.4d, 12.1d, 16.7d, 15.9d, 9.0d, 9.4d]";

std::vector<double> Y() { return {10.2, 11.5, 9.8, 10.9, 12.1, 13.0, 12.4, 9.1, 8.7, 9.9, 10.0, 9.4}; }

class AnovaDesignProcedures : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec(kSetup).rc);
        ring_ = curr_fcn_idx;
    }
    void TearDown() override { EXPECT_EQ(ring_, curr_fcn_idx) << "the name ring moved"; }

    // Runs the call with code 5 and 4 (the data converted by `conv`) and
    // compares every named output with the direct library results.
    void Compare(const std::string &call, const std::vector<std::pair<const char *, std::vector<double>>> &want,
                 double p, const std::string &data = "y") {
        for (const bool dbl : {true, false}) {
            SCOPED_TRACE(dbl ? "double" : "float");
            std::string setup = "yy = " + (dbl ? data : "float(" + data + ")") + " & conf = " + (dbl ? "90d" : "90.0");
            for (const auto &[name, values] : want)
                setup += std::string(" & ") + name + " = " + (dbl ? "dblarr(" : "fltarr(") +
                         std::to_string(values.size()) + ")";
            ASSERT_EQ(0, Exec(setup + " & r = 0d").rc);
            std::string c = call;
            c.replace(c.find('#'), 1, dbl ? "5" : "4");
            const ExecResult r = Exec(c);
            ASSERT_EQ(0, r.rc) << r.err;
            EXPECT_EQ(MainLong("st"), 0);
            const double tol = dbl ? 1e-13 : 3e-5;
            for (const auto &[name, values] : want) {
                SCOPED_TRACE(name);
                std::vector<double> got;
                if (dbl) {
                    got = Data<double>(name);
                } else {
                    const std::vector<float> f = Data<float>(name);
                    got.assign(f.begin(), f.end());
                }
                ASSERT_EQ(got.size(), values.size());
                for (std::size_t k = 0; k < values.size(); ++k) {
                    if (std::isnan(values[k]))
                        EXPECT_TRUE(std::isnan(got[k])) << k;
                    else
                        EXPECT_NEAR(got[k], values[k], tol * (1 + std::fabs(values[k]))) << k;
                }
            }
            // The result is stored in the output's own type (a DOUBLE here).
            EXPECT_NEAR(Data<double>("r")[0], p, dbl ? 1e-15 : 1e-6);
        }
    }

    int64_t ring_;
};

TEST_F(AnovaDesignProcedures, FactorialEveryOutputInBothPrecisions) {
    std::vector<double> y = Y(), t(15), m(12), e(4 * 3);
    int64_t lv[] = {2, 3, 2};
    // Within cells, model order 1 given: two effects, the interaction pooled with error.
    double p = imsls_d_anova_factorial(3, lv, y.data(), int64_t{NUMLIB_FACT_MODEL_ORDER}, int64_t{1},
                                       int64_t{NUMLIB_ANOVA_TABLE}, t.data(), int64_t{NUMLIB_FACT_MEANS}, m.data(),
                                       int64_t{NUMLIB_FACT_TEST_EFFECTS}, e.data(), int64_t{NUMLIB_FACT_PURE_ERROR},
                                       int64_t{0});
    e.resize(8);
    Compare("MATHSTAT_102, #, st, lv, yy, 3LL, 1LL, u, 1, t, m, e, r", {{"t", t}, {"m", m}, {"e", e}}, p);
    // Pooled interactions by default: 3 factors, 6 effects, 3 x 4 x 3 means.
    std::vector<double> t2(15), m2(36), e2(24);
    p = imsls_d_anova_factorial(3, lv, y.data(), int64_t{NUMLIB_ANOVA_TABLE}, t2.data(), int64_t{NUMLIB_FACT_MEANS},
                                m2.data(), int64_t{NUMLIB_FACT_TEST_EFFECTS}, e2.data(), int64_t{0});
    Compare("MATHSTAT_102, #, st, lv, yy, 3LL, u, 1, u, t, m, e, r", {{"t", t2}, {"m", m2}, {"e", e2}}, p);
}

TEST_F(AnovaDesignProcedures, NestedEveryOutputInBothPrecisions) {
    std::vector<double> y = Y(), t(15), vc(27), ems(6), means(1 + 2 + 3);
    int64_t nc[] = {2, 2, 1, 3, 4, 5};
    const double p = imsls_d_anova_nested(3, 0, nc, y.data(), int64_t{NUMLIB_DESIGN_CONF}, 90.0,
                                          int64_t{NUMLIB_ANOVA_TABLE}, t.data(), int64_t{NUMLIB_DESIGN_VAR_COMPONENTS},
                                          vc.data(), int64_t{NUMLIB_DESIGN_EMS}, ems.data(),
                                          int64_t{NUMLIB_DESIGN_Y_MEANS}, means.data(), int64_t{0});
    Compare("MATHSTAT_275, #, st, 3LL, 0LL, nc, yy, conf, t, vc, ems, m, r",
            {{"t", t}, {"vc", vc}, {"ems", ems}, {"m", means}}, p);
}

TEST_F(AnovaDesignProcedures, BalancedEveryOutputInBothPrecisions) {
    // Factor 1 fixed, factor 2 random, factor 3 the replicates; restricted model.
    std::vector<double> y = {10.2, 11.5, 14.8, 15.9, 8.1, 9.0, 12.4, 12.1, 16.7, 15.9, 9.0, 9.4}, t(15), vc(36), ems(10), means(1 + 2 + 3 + 6);
    int64_t lv[] = {2, 3, 2}, rnd[] = {2}, per[] = {1, 1, 2}, idx[] = {1, 2, 1, 2};
    const double p = imsls_d_anova_balanced(3, lv, y.data(), 1, rnd, 3, per, idx, int64_t{NUMLIB_DESIGN_CONF}, 90.0,
                                            int64_t{NUMLIB_DESIGN_MODEL}, int64_t{1}, int64_t{NUMLIB_ANOVA_TABLE},
                                            t.data(), int64_t{NUMLIB_DESIGN_VAR_COMPONENTS}, vc.data(),
                                            int64_t{NUMLIB_DESIGN_EMS}, ems.data(), int64_t{NUMLIB_DESIGN_Y_MEANS},
                                            means.data(), int64_t{0});
    Compare("MATHSTAT_276, #, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, 1LL, yy, conf, t, vc, ems, m, r",
            {{"t", t}, {"vc", vc}, {"ems", ems}, {"m", means}}, p, "y2");
}

TEST_F(AnovaDesignProcedures, ResultStoredWithoutTheTable) {
    std::vector<double> y = Y();
    int64_t lv[] = {2, 3, 2};
    const double p = imsls_d_anova_factorial(3, lv, y.data(), int64_t{0});
    ASSERT_EQ(0, Exec("r = 0.0 & MATHSTAT_102, 5, st, lv, y, 3LL, u, u, u, u, u, u, r").rc);
    EXPECT_EQ(Data<float>("r")[0], static_cast<float>(p));
}

TEST_F(AnovaDesignProcedures, RefusedBeforeTheLibraryReadsAnything) {
    const RefusedCall cases[] = {
        {"yy = y[0:10]", "MATHSTAT_102, 5, st, lv, yy, 3LL, u, u, u, u, u, u, r",
         "ANOVAFACT: argument 3 (responses) must be DOUBLE with at least 12 elements; it has 11."},
        {"l2 = [2LL, 3]", "MATHSTAT_102, 5, st, l2, y, 3LL, u, u, u, u, u, u, r",
         "ANOVAFACT: argument 2 (levels) must be LONG64 with at least 3 elements; it has 2."},
        {"l2 = [2LL^40, 2LL^40, 1]", "MATHSTAT_102, 5, st, l2, y, 3LL, u, u, u, u, u, u, r",
         "ANOVAFACT: argument 2 (levels) describe more than 2147483647 cells"},
        // Means: (2 + 1)(3 + 1) within cells, (2 + 1)(3 + 1)(2 + 1) pooled.
        {"m = dblarr(11)", "MATHSTAT_102, 5, st, lv, y, 3LL, u, u, 1, u, m, u, r",
         "ANOVAFACT: argument 9 (means) must be DOUBLE with at least 12 elements; it has 11."},
        {"m = dblarr(35)", "MATHSTAT_102, 5, st, lv, y, 3LL, u, u, u, u, m, u, r",
         "ANOVAFACT: argument 9 (means) must be DOUBLE with at least 36 elements; it has 35."},
        // Effect tests: order 2 of 3 factors, 6 effects; order 1 of 2 factors, 2.
        {"e = dblarr(23)", "MATHSTAT_102, 5, st, lv, y, 3LL, u, u, u, u, u, e, r",
         "ANOVAFACT: argument 10 (effect tests) must be DOUBLE with at least 24 elements; it has 23."},
        {"e = dblarr(7)", "MATHSTAT_102, 5, st, lv, y, 3LL, 1LL, u, 1, u, u, e, r",
         "ANOVAFACT: argument 10 (effect tests) must be DOUBLE with at least 8 elements; it has 7."},
        {"yc = complex(y)", "MATHSTAT_102, 6, st, lv, yc, 3LL, u, u, u, u, u, u, r",
         "ANOVAFACT: argument 3 (responses) must be FLOAT with at least 12 elements; it is COMPLEX."},
        // Nested: the counts walked within their own length.
        {"yy = y[0:10]", "MATHSTAT_275, 5, st, 3LL, 0LL, nc, yy, 95d, u, u, u, u, r",
         "ANOVANESTED: argument 5 (responses) must be DOUBLE with at least 12 elements; it has 11."},
        {"c2 = [2LL, 2, 1, 3, 4]", "MATHSTAT_275, 5, st, 3LL, 0LL, c2, y, 95d, u, u, u, u, r",
         "ANOVANESTED: argument 4 (level counts) run past their end: level 3 needs 3 counts from element 3; "
         "there are 5"},
        {"c2 = [2LL, 2]", "MATHSTAT_275, 5, st, 3LL, 1LL, c2, y, 95d, u, u, u, u, r",
         "ANOVANESTED: argument 4 (level counts) must be LONG64 with at least 3 elements; it has 2."},
        {"m = dblarr(5)", "MATHSTAT_275, 5, st, 3LL, 0LL, nc, y, 95d, u, u, u, m, r",
         "ANOVANESTED: argument 10 (means) must be DOUBLE with at least 6 elements; it has 5."},
        {"v = dblarr(26)", "MATHSTAT_275, 5, st, 3LL, 0LL, nc, y, 95d, u, v, u, u, r",
         "ANOVANESTED: argument 8 (variance components) must be DOUBLE with at least 27 elements; it has 26."},
        {"v = dblarr(5)", "MATHSTAT_275, 5, st, 3LL, 0LL, nc, y, 95d, u, u, v, u, r",
         "ANOVANESTED: argument 9 (expected mean squares) must be DOUBLE with at least 6 elements; it has 5."},
        {"", "MATHSTAT_275, 5, st, 3LL, 0LL, nc, y, undefined_level, u, u, u, u, r",
         "Variable is undefined: UNDEFINED_LEVEL."},
        // Balanced: random indices |r|, factor indices the sum of the counts.
        {"yy = y[0:10]", "MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, yy, 95d, u, u, u, u, r",
         "ANOVABALANCED: argument 10 (responses) must be DOUBLE with at least 12 elements; it has 11."},
        {"", "MATHSTAT_276, 5, st, lv, -2LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, u, u, u, r",
         "ANOVABALANCED: argument 4 (random indices) must be LONG64 with at least 2 elements; it has 1."},
        {"", "MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1], 3LL, u, y, 95d, u, u, u, u, r",
         "ANOVABALANCED: argument 7 (factor indices) must be LONG64 with at least 4 elements; it has 3."},
        {"m = dblarr(11)", "MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, u, u, m, r",
         "ANOVABALANCED: argument 15 (means) must be DOUBLE with at least 12 elements; it has 11."},
        {"v = dblarr(35)", "MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, v, u, u, r",
         "ANOVABALANCED: argument 13 (variance components) must be DOUBLE with at least 36 elements; it has 35."},
        {"v = dblarr(9)", "MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, u, v, u, r",
         "ANOVABALANCED: argument 14 (expected mean squares) must be DOUBLE with at least 10 elements; it has 9."},
    };
    ExpectRefused(cases);
}

TEST_F(AnovaDesignProcedures, LibraryErrorsAreThrownAfterTheResultIsStored) {
    // Indices the procedure passes on unread: the library names them.
    const struct {
        const char *call, *message;
    } cases[] = {
        {"MATHSTAT_102, 5, st, lv, y, 3LL, u, 1, 1, u, u, u, r", "IMSL_ANOVAFACT: Terminal error: STAT_MUT_EXCLUSIVE"},
        {"MATHSTAT_102, 5, st, lv, y, 3LL, -1LL, u, u, u, u, u, r", "IMSL_ANOVAFACT: Terminal error: STAT_BAD_MODEL_ORDER"},
        {"MATHSTAT_275, 5, st, 3LL, 0LL, [2LL, 2, 0], y, 95d, u, u, u, u, r",
         "IMSL_ANOVANESTED: Terminal error: STAT_N_LEVELS_LT_ONE"},
        {"MATHSTAT_276, 5, st, lv, 1LL, [4LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, u, u, u, r",
         "IMSL_ANOVABALANCED: Terminal error: STAT_INDEX_RANDOM_FACTORS"},
        {"MATHSTAT_276, 5, st, lv, -9223372036854775807LL - 1, [1LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, "
         "u, u, u, u, r",
         "IMSL_ANOVABALANCED: Terminal error: STAT_INDEX_RANDOM_FACTORS"},
        {"MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 4, 1, 2], 3LL, u, y, 95d, u, u, u, dblarr(12), r",
         "IMSL_ANOVABALANCED: Terminal error: STAT_BAD_FACTOR_PER_EFFECT"},
        {"MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 9, 2], [1LL, 2, 1, 2], 3LL, u, y, 95d, u, u, u, dblarr(4), r",
         "IMSL_ANOVABALANCED: Terminal error: STAT_BAD_FACTORS_PER_EFFECT"},
        {"MATHSTAT_276, 5, st, lv, 1LL, [2LL], 3LL, [1LL, 1, 2], [1LL, 2, 1, 2], 3LL, 2LL, y, 95d, u, u, u, u, r",
         "IMSL_ANOVABALANCED: Terminal error: STAT_INVALID_MODEL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(0, Exec("r = 0d").rc);
        ExecResult r = Exec(c.call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_TRUE(std::isnan(Data<double>("r")[0]));
    }
}

}  // namespace
