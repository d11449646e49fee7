// The adaptive integrators against scipy's QUADPACK (values and counts) and
// closed forms, the Gauss-Kronrod rules, option errors and warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <numlib/numlib.h>
#include <numlib/quadrature.h>

#include "recorder.h"

namespace {

// One reference row. The kind picks the entry: "sing" integrates over the finite [a, b], while the
// infinite-range kinds pass only a and leave b unused. The value, neval and last fields are what
// the run must reproduce, exact is the true integral, and a nonzero ier means one warning is
// expected.
struct Golden {
    const char *id, *kind;
    double a, b, epsabs, epsrel;
    int64_t limit;
    double value;
    int64_t neval, last;
    int ier;
    double exact;
};

// The rows are pasted in as aggregate initializers, so the field order of Golden must match the
// column order of the included table.
const Golden kGolden[] = {
#include "golden/quad_golden.inc"
};

// The integrators call back with x alone, so the choice of function and the call count travel
// through these globals. A test sets g_id before it integrates and zeroes g_calls wherever it
// compares counts.
const char *g_id = "";
int64_t g_calls = 0;

double integrand(double x) {
    ++g_calls;
    const std::string id = g_id;
    // The guard gives 0 at the singular end x = 0, where the log would be minus infinity and spoil
    // a sum.
    if (id == "log_over_sqrt") return x > 0 ? std::log(x) / std::sqrt(x) : 0.0;
    if (id == "sin") return std::sin(x);
    if (id == "gauss") return std::exp(-x * x);
    if (id == "lorentz") return 1 / (1 + x * x);
    if (id == "exp_neg") return std::exp(-x);
    if (id == "exp_neg_mirror") return std::exp(x);
    if (id == "osc_sing") return x > 0 ? std::pow(x, -0.5) * std::log(x) * std::cos(200 * x) : 0.0;
    if (id == "sqrt") return std::sqrt(x);
    // An id without a branch gives NaN, which fails the near comparisons instead of passing
    // unnoticed.
    return NAN;
}
// Evaluates in double and narrows only the result; these calls also advance g_calls.
float integrand_f(float x) { return static_cast<float>(integrand(x)); }

}  // namespace

TEST(NumlibQuadrature, ExtrapolatingIntegratorsMatchQuadpackValuesAndCounts) {
    for (const Golden &g : kGolden) {
        SCOPED_TRACE(testing::Message() << g.id << " " << g.kind << " limit " << g.limit);
        RecordBoth();
        g_id = g.id;
        g_calls = 0;
        // No real error estimate or count is -1, so an output the integrator leaves unwritten
        // makes the comparisons with the table fail.
        double err = -1;
        int64_t nsub = -1, nev = -1;
        double r;
        // The options are tag and value pairs closed by NUMLIB_END. Variadic arguments are not
        // converted to a declared parameter type, so the braces give every tag its 64-bit width
        // explicitly.
        if (std::strcmp(g.kind, "sing") == 0)
            r = imsl_d_int_fcn_sing(integrand, g.a, g.b, int64_t{NUMLIB_OPT_ERR_ABS}, g.epsabs,
                                    int64_t{NUMLIB_OPT_ERR_REL}, g.epsrel, int64_t{NUMLIB_OPT_MAX_SUBINTER}, g.limit,
                                    int64_t{NUMLIB_OPT_ERR_EST}, &err, int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub,
                                    int64_t{NUMLIB_OPT_N_EVALS}, &nev, NUMLIB_END);
        else
            r = imsl_d_int_fcn_inf(integrand, g.a,
                                   int64_t{std::strcmp(g.kind, "above") == 0   ? NUMLIB_INF_ABOVE
                                           : std::strcmp(g.kind, "below") == 0 ? NUMLIB_INF_BELOW
                                                                                : NUMLIB_INF_BOTH},
                                   int64_t{NUMLIB_OPT_ERR_ABS}, g.epsabs, int64_t{NUMLIB_OPT_ERR_REL}, g.epsrel,
                                   int64_t{NUMLIB_OPT_MAX_SUBINTER}, g.limit, int64_t{NUMLIB_OPT_ERR_EST}, &err,
                                   int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub, int64_t{NUMLIB_OPT_N_EVALS}, &nev,
                                   NUMLIB_END);
        EXPECT_NEAR(r, g.value, 1e-13 * std::fabs(g.value));
        EXPECT_EQ(nev, g.neval);
        // The reported count is held to the table and also to the calls really made.
        EXPECT_EQ(nev, g_calls);
        EXPECT_EQ(nsub, g.last);
        if (g.ier == 0) {
            EXPECT_TRUE(g_deliveries.empty());
            // The true error must lie within the integrator's own estimate; the 1e-14 floor leaves
            // room for rounding when the estimate is smaller still.
            EXPECT_LE(std::fabs(r - g.exact), std::max(err, 1e-14));
        } else {
            // ASSERT stops the test here if the record is empty, before element 0 is read.
            ASSERT_EQ(g_deliveries.size(), 1u);
            EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
            EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_MAX_SUBINTERVALS);
        }
    }
}

TEST(NumlibQuadrature, EveryGaussKronrodRuleIntegratesSineAndItsDegree) {
    g_id = "sin";
    // Rules 1 to 6 are the whole accepted range: BadInputIsTerminal shows 0 and 7 refused.
    for (int64_t rule = 1; rule <= 6; ++rule) {
        SCOPED_TRACE(testing::Message() << "rule " << rule);
        RecordBoth();
        int64_t nev = 0, nsub = 0;
        g_calls = 0;
        const double r = imsl_d_int_fcn(integrand, 0.0, M_PI, int64_t{NUMLIB_OPT_RULE}, rule,
                                        int64_t{NUMLIB_OPT_ERR_REL}, 1e-12, int64_t{NUMLIB_OPT_N_EVALS}, &nev,
                                        int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub, NUMLIB_END);
        EXPECT_NEAR(r, 2.0, 1e-12);
        // This comparison has to come before the float call below, since integrand_f advances the
        // same counter.
        EXPECT_EQ(nev, g_calls);
        EXPECT_TRUE(g_deliveries.empty());
        const float rf = imsl_f_int_fcn(integrand_f, 0.0f, static_cast<float>(M_PI), int64_t{NUMLIB_OPT_RULE}, rule,
                                        NUMLIB_END);
        EXPECT_NEAR(rf, 2.0f, 1e-5f);
    }
}

TEST(NumlibQuadrature, FloatEntriesAndDefaults) {
    RecordBoth();
    g_id = "log_over_sqrt";
    float err = -1;
    // Only the error estimate is requested, so the tolerances and the subinterval limit stay at
    // their defaults. With x = t^2 the integral becomes 4 times that of log t over [0, 1], which
    // is -4.
    const float r = imsl_f_int_fcn_sing(integrand_f, 0.0f, 1.0f, int64_t{NUMLIB_OPT_ERR_EST}, &err, NUMLIB_END);
    EXPECT_NEAR(r, -4.0f, 1e-3f);
    EXPECT_GE(err, 0.0f);
    EXPECT_LT(err, 1e-2f);
    g_id = "gauss";
    const float g = imsl_f_int_fcn_inf(integrand_f, 0.0f, int64_t{NUMLIB_INF_BOTH}, NUMLIB_END);
    // The integral of exp(-x^2) over the whole line is sqrt(pi), about 1.77245.
    EXPECT_NEAR(g, std::sqrt(M_PI), 1e-4);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibQuadrature, BadInputIsTerminal) {
    struct Bad {
        const char *what;
        double epsabs, epsrel;
        int64_t limit, rule;
        int64_t code;
    };
    // A row spoils one setting, or one combination, and leaves the others acceptable, so the code
    // can be tied to its cause. The 1e-20 row sets the absolute tolerance to 0 so that the
    // relative one stands alone.
    const Bad kBad[] = {
        {"negative absolute tolerance", -1, 1e-6, 500, 2, NUMLIB_MATH_ERR_ABS_SMALL},
        {"negative relative tolerance", 0, -1e-6, 500, 2, NUMLIB_MATH_ERR_REL_SMALL},
        {"both tolerances 0", 0, 0, 500, 2, NUMLIB_MATH_ERR_TOL_ZERO},
        {"relative tolerance 1", 0, 1, 500, 2, NUMLIB_MATH_ERR_REL_BIG},
        {"tiny relative tolerance alone", 0, 1e-20, 500, 2, NUMLIB_MATH_ERR_REL_SMALL},
        {"no subintervals", 1e-6, 1e-6, 0, 2, NUMLIB_MATH_MAX_SUBINTER_SMALL},
        {"rule 7", 1e-6, 1e-6, 500, 7, NUMLIB_MATH_RULE_SMALL},
        {"rule 0", 1e-6, 1e-6, 500, 0, NUMLIB_MATH_RULE_SMALL},
    };
    g_id = "sin";
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        g_calls = 0;
        const double r = imsl_d_int_fcn(integrand, 0.0, 1.0, int64_t{NUMLIB_OPT_ERR_ABS}, b.epsabs,
                                        int64_t{NUMLIB_OPT_ERR_REL}, b.epsrel, int64_t{NUMLIB_OPT_MAX_SUBINTER},
                                        b.limit, int64_t{NUMLIB_OPT_RULE}, b.rule, NUMLIB_END);
        EXPECT_TRUE(std::isnan(r));
        // Options are checked before the first evaluation, so a refused call never reaches the
        // integrand.
        EXPECT_EQ(g_calls, 0);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries[0].code, b.code);
    }
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsl_d_int_fcn_sing(nullptr, 0.0, 1.0, NUMLIB_END)));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL);
    RecordBoth();
    // 4 is not an accepted interval kind.
    EXPECT_TRUE(std::isnan(imsl_d_int_fcn_inf(integrand, 0.0, int64_t{4}, NUMLIB_END)));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_INTERVAL_BOUNDS);
    // The rule is the plain integrator's option only.
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsl_d_int_fcn_sing(integrand, 0.0, 1.0, int64_t{NUMLIB_OPT_RULE}, int64_t{2}, NUMLIB_END)));
    ASSERT_EQ(g_deliveries.size(), 1u);
}

TEST(NumlibQuadrature, AHugeSubintervalLimitReservesNothing) {
    RecordBoth();
    g_id = "sqrt";
    int64_t nsub = 0;
    // At one double per subinterval, a workspace sized from this limit of 2^31 - 1 would take
    // about 16 GB, yet the run needs fewer than 50 subintervals.
    const double r = imsl_d_int_fcn_sing(integrand, 0.0, 1.0, int64_t{NUMLIB_OPT_MAX_SUBINTER}, int64_t{2147483647},
                                         int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub, NUMLIB_END);
    EXPECT_NEAR(r, 2.0 / 3.0, 1e-9);
    EXPECT_LT(nsub, 50);
}

namespace {

// 3e38 is just below the largest float, about 3.4e38, so the interval length alone decides whether
// the integral fits.
float big_f(float) { return 3e38f; }

}  // namespace

// Single precision: an integral past the float range (6e38 from values
// that fit) is a fatal MATH_REAL_OUT_OF_RANGE and NaN, not an infinity
// returned as success; one inside it is returned.
TEST(QuadratureSingle, ResultPastTheFloatRangeIsAnError) {
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsl_f_int_fcn(big_f, 0.0f, 2.0f, NUMLIB_END)));
    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
    // Only the last delivery is checked, so earlier ones would be tolerated here.
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_REAL_OUT_OF_RANGE);
    RecordBoth();
    // Floats near 3e38 are about 2e31 apart, so the tolerance of 3e32 allows some 15 steps.
    EXPECT_NEAR(imsl_f_int_fcn(big_f, 0.0f, 1.0f, NUMLIB_END), 3e38f, 3e32f);
    // A zero type after the good call shows that the fatal state from the first half has not
    // lingered.
    EXPECT_EQ(0, imsl_n1rty(1));
}
