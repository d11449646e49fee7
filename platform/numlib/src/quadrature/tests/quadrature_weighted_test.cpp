// The integrators with break points and weights against scipy's QUADPACK
// (values and counts) and mpmath, their float entries and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <numlib/numlib.h>
#include <numlib/quadrature.h>

#include "recorder.h"

namespace {

// One reference row shared by five kinds of integrator, so p1, p2 and ikind change meaning with
// kind. For "alg" p1 and p2 are the end-point exponents and ikind the weight; for "trig" and
// "fourier" p1 is the frequency and ikind picks sine or cosine; for Cauchy p1 is the singular
// point. The last field counts cycles for "fourier" and subintervals otherwise.
struct Golden {
    const char *id, *kind;
    double a, b, p1, p2;
    int64_t ikind;
    double epsabs, epsrel;
    int64_t limit, limlst, maxp1;
    double value;
    int64_t neval, last;
    int ier;
    double exact;
};

// The included rows fill Golden by position, so fields and table columns must be reordered
// together.
const Golden kGolden[] = {
#include "golden/quad_weighted_golden.inc"
};

// Selector and counter behind integrand: the callback receives only x, so a test sets g_id first
// and clears g_calls before it checks a count.
const char *g_id = "";
int64_t g_calls = 0;

double integrand(double x) {
    ++g_calls;
    const std::string id = g_id;
    // The logarithm is singular at 1 and sqrt(2), inside the range of integration, and there is no
    // guard here. Callers name those two points as break points instead.
    if (id == "cubic_log") return x * x * x * std::log(std::fabs((x * x - 1) * (x * x - 2)));
    if (id == "log_over_sqrt") return x > 0 ? std::log(x) / std::sqrt(x) : 0.0;
    if (id == "one") return 1.0;
    if (id == "sin") return std::sin(x);
    if (id == "exp" || id == "cauchy_exp") return std::exp(x);
    if (id == "log") return x > 0 ? std::log(x) : 0.0;
    if (id == "exp_neg") return std::exp(-x);
    if (id == "inv_sqrt1p") return 1 / std::sqrt(1 + x);
    // The weight 1/(x - c) belongs to the Cauchy entry, so only the smooth factor is written here.
    // Its own pole is near -1.063, just outside the [-1, 5] used in the float test, where the
    // denominator at -1 is 1.
    if (id == "cauchy_cubic") return 1 / (5 * x * x * x + 6);
    return NAN;
}
float integrand_f(float x) { return static_cast<float>(integrand(x)); }

const double kBreaksCubic[] = {1.0, M_SQRT2};
// Deliberately in descending order, so these rows also exercise unsorted break points.
const double kBreaksLog[] = {0.5, 0.25};

// One golden case through the double entry; err, counts out.
double run(const Golden &g, double &err, int64_t &nev, int64_t &nsub) {
    const std::string kind = g.kind;
    // Puts the arguments peculiar to an entry between the integrand and the options shared by all
    // the entries called through it. The outputs are captured by reference, so they reach the
    // caller of run.
    const auto common = [&](auto entry, auto... named) {
        return entry(integrand, named..., int64_t{NUMLIB_OPT_ERR_ABS}, g.epsabs, int64_t{NUMLIB_OPT_ERR_REL}, g.epsrel,
                     int64_t{NUMLIB_OPT_MAX_SUBINTER}, g.limit, int64_t{NUMLIB_OPT_ERR_EST}, &err,
                     int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub, int64_t{NUMLIB_OPT_N_EVALS}, &nev, NUMLIB_END);
    };
    if (kind == "pts") {
        // Both arrays hold two points, which is why the count passed below is fixed at 2.
        const double *b = std::strcmp(g.id, "cubic_log") == 0 ? kBreaksCubic : kBreaksLog;
        return common(imsl_d_int_fcn_sing_pts, g.a, g.b, int64_t{2}, b);
    }
    if (kind == "alg") return common(imsl_d_int_fcn_alg_log, g.a, g.b, g.p1, g.p2, g.ikind);
    // Written out because this entry also takes the limit on moments, which the shared list lacks.
    if (kind == "trig")
        return imsl_d_int_fcn_trig(integrand, g.a, g.b, g.p1, g.ikind, int64_t{NUMLIB_OPT_ERR_ABS}, g.epsabs,
                                   int64_t{NUMLIB_OPT_ERR_REL}, g.epsrel, int64_t{NUMLIB_OPT_MAX_SUBINTER}, g.limit,
                                   int64_t{NUMLIB_OPT_MAX_MOMENTS}, g.maxp1, int64_t{NUMLIB_OPT_ERR_EST}, &err,
                                   int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub, int64_t{NUMLIB_OPT_N_EVALS}, &nev,
                                   NUMLIB_END);
    // The range has no upper end, so g.b is not passed, and epsrel is left out because this entry
    // rejects a relative tolerance as an unknown option. The cycle count comes back through nsub.
    if (kind == "fourier")
        return imsl_d_int_fcn_fourier(integrand, g.a, g.p1, g.ikind, int64_t{NUMLIB_OPT_ERR_ABS}, g.epsabs,
                                      int64_t{NUMLIB_OPT_MAX_SUBINTER}, g.limit, int64_t{NUMLIB_OPT_MAX_CYCLES},
                                      g.limlst, int64_t{NUMLIB_OPT_MAX_MOMENTS}, g.maxp1, int64_t{NUMLIB_OPT_ERR_EST},
                                      &err, int64_t{NUMLIB_OPT_N_CYCLES}, &nsub, int64_t{NUMLIB_OPT_N_EVALS}, &nev,
                                      NUMLIB_END);
    // The remaining kind is Cauchy; a misspelt kind would also end up here.
    return common(imsl_d_int_fcn_cauchy, g.a, g.b, g.p1);
}

}  // namespace

TEST(NumlibQuadratureWeighted, MatchQuadpackValuesAndCounts) {
    for (const Golden &g : kGolden) {
        SCOPED_TRACE(testing::Message() << g.id << " " << g.kind << " kind " << g.ikind << " limit " << g.limit
                                        << " p1 " << g.p1);
        RecordBoth();
        g_id = g.id;
        g_calls = 0;
        double err = -1;
        int64_t nsub = -1, nev = -1;
        const double r = run(g, err, nev, nsub);
        // The tolerance is relative to the reference value, so a reference of exactly 0 would
        // demand an exact 0.
        EXPECT_NEAR(r, g.value, 1e-13 * std::fabs(g.value));
        EXPECT_EQ(nev, g.neval);
        EXPECT_EQ(nev, g_calls);
        EXPECT_EQ(nsub, g.last);
        if (g.ier == 0) {
            EXPECT_TRUE(g_deliveries.empty());
            // The floor scales with the integral: for 52.74 it is about 5e-13, where a fixed 1e-14
            // would be close to one rounding step.
            EXPECT_LE(std::fabs(r - g.exact), std::max(err, 1e-14 * std::fabs(g.exact)));
        } else {
            ASSERT_EQ(g_deliveries.size(), 1u);
            // Only the severity is compared; the table's ier is not matched to a particular
            // warning code.
            EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
        }
    }
}

TEST(NumlibQuadratureWeighted, FloatEntriesAgainstClosedForms) {
    RecordBoth();
    g_id = "cubic_log";
    const float pts[] = {static_cast<float>(M_SQRT2), 1.0f};
    EXPECT_NEAR(imsl_f_int_fcn_sing_pts(integrand_f, 0.0f, 3.0f, int64_t{2}, pts, NUMLIB_END), 52.74074838347144,
                1e-3);
    g_id = "one";
    // The integrand is 1 and the weight does the work: (1 + x)^-0.5 times (1 - x)^-0.5 over [-1,
    // 1] integrates to pi.
    EXPECT_NEAR(imsl_f_int_fcn_alg_log(integrand_f, -1.0f, 1.0f, -0.5f, -0.5f, int64_t{NUMLIB_ALG}, NUMLIB_END), M_PI,
                1e-5);
    // Here the weight is x^-0.5 log x on [0, 1], whose integral is -4.
    EXPECT_NEAR(imsl_f_int_fcn_alg_log(integrand_f, 0.0f, 1.0f, -0.5f, 0.0f, int64_t{NUMLIB_ALG_LEFT_LOG}, NUMLIB_END),
                -4.0, 1e-5);
    g_id = "log";
    EXPECT_NEAR(imsl_f_int_fcn_trig(integrand_f, 0.0f, 1.0f, static_cast<float>(10 * M_PI), int64_t{NUMLIB_SIN},
                                    NUMLIB_END),
                -0.1281368483991673, 1e-5);
    g_id = "exp_neg";
    // The integral of exp(-x) cos x from 0 to infinity is 1/2.
    EXPECT_NEAR(imsl_f_int_fcn_fourier(integrand_f, 0.0f, 1.0f, int64_t{NUMLIB_COS}, NUMLIB_END), 0.5, 1e-4);
    g_id = "cauchy_cubic";
    // Principal value at c = 0. An antiderivative of 1/(x(5x^3 + 6)) is log|x^3/(5x^3 + 6)|/18; at
    // 5 this gives log(125/631)/18 and at -1 it gives log(1) = 0, so only the upper end
    // contributes.
    EXPECT_NEAR(imsl_f_int_fcn_cauchy(integrand_f, -1.0f, 5.0f, 0.0f, NUMLIB_END), std::log(125.0 / 631.0) / 18, 1e-5);
    EXPECT_TRUE(g_deliveries.empty());
    // The break points may come in any order; a > b turns the sign.
    g_id = "cubic_log";
    const double dpts[] = {M_SQRT2, 1.0};
    EXPECT_NEAR(imsl_d_int_fcn_sing_pts(integrand, 3.0, 0.0, int64_t{2}, dpts, NUMLIB_END), -52.74074838347144, 1e-9);
    // omega = 0: the cosine integral is the plain one from a to infinity.
    g_id = "exp_neg";
    EXPECT_NEAR(imsl_d_int_fcn_fourier(integrand, 0.0, 0.0, int64_t{NUMLIB_COS}, NUMLIB_END), 1.0, 1e-9);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibQuadratureWeighted, BadInputIsTerminal) {
    g_id = "one";
    const double inside[] = {0.5}, outside[] = {1.5}, at_end[] = {1.0};
    // Starts a fresh record and count before the call, so what is checked afterwards belongs to
    // that case alone.
    auto run_bad = [&](auto &&call) {
        RecordBoth();
        g_calls = 0;
        return call();
    };
    // The entries take different arguments, so a case stores its complete call as a closure
    // returning the result.
    struct Case {
        const char *what;
        int64_t code;
        std::function<double()> call;
    };
    const Case kCases[] = {
        {"negative break count", NUMLIB_MATH_NUM_BREAK_POINTS,
         [&] { return imsl_d_int_fcn_sing_pts(integrand, 0.0, 1.0, int64_t{-1}, inside, NUMLIB_END); }},
        {"break point outside", NUMLIB_MATH_NUM_BREAK_POINTS,
         [&] { return imsl_d_int_fcn_sing_pts(integrand, 0.0, 1.0, int64_t{1}, outside, NUMLIB_END); }},
        {"break point at an end", NUMLIB_MATH_NUM_BREAK_POINTS,
         [&] { return imsl_d_int_fcn_sing_pts(integrand, 0.0, 1.0, int64_t{1}, at_end, NUMLIB_END); }},
        {"fewer subintervals than pieces", NUMLIB_MATH_MAX_SUBINTER_SMALL,
         [&] {
             // One interior break point makes two pieces, so a limit of 1 subinterval cannot hold
             // even the starting partition.
             return imsl_d_int_fcn_sing_pts(integrand, 0.0, 1.0, int64_t{1}, inside, int64_t{NUMLIB_OPT_MAX_SUBINTER},
                                            int64_t{1}, NUMLIB_END);
         }},
        {"alpha -1", NUMLIB_MATH_ALPHA_ARGUMENT,
         [&] { return imsl_d_int_fcn_alg_log(integrand, 0.0, 1.0, -1.0, 0.0, int64_t{1}, NUMLIB_END); }},
        {"beta -2", NUMLIB_MATH_BETA_ARGUMENT,
         [&] { return imsl_d_int_fcn_alg_log(integrand, 0.0, 1.0, 0.0, -2.0, int64_t{1}, NUMLIB_END); }},
        {"b below a", NUMLIB_MATH_INTEGRATION_LIMITS,
         [&] { return imsl_d_int_fcn_alg_log(integrand, 1.0, 0.0, 0.0, 0.0, int64_t{1}, NUMLIB_END); }},
        {"weight kind 5", NUMLIB_MATH_BAD_WEIGHT_CHOICE,
         [&] { return imsl_d_int_fcn_alg_log(integrand, 0.0, 1.0, 0.0, 0.0, int64_t{5}, NUMLIB_END); }},
        {"one subinterval", NUMLIB_MATH_MAX_SUBINTER_SMALL,
         [&] {
             // The first int64_t{1} is the weight kind and the second the subinterval limit; a
             // single subinterval is too few for this entry even without break points.
             return imsl_d_int_fcn_alg_log(integrand, 0.0, 1.0, 0.0, 0.0, int64_t{1}, int64_t{NUMLIB_OPT_MAX_SUBINTER},
                                           int64_t{1}, NUMLIB_END);
         }},
        {"trig kind 7", NUMLIB_MATH_BAD_WEIGHT_CHOICE,
         [&] { return imsl_d_int_fcn_trig(integrand, 0.0, 1.0, 3.0, int64_t{7}, NUMLIB_END); }},
        {"no moments", NUMLIB_MATH_INTEGER_OUT_OF_RANGE,
         [&] {
             return imsl_d_int_fcn_trig(integrand, 0.0, 1.0, 3.0, int64_t{8}, int64_t{NUMLIB_OPT_MAX_MOMENTS},
                                        int64_t{0}, NUMLIB_END);
         }},
        {"two cycles", NUMLIB_MATH_INTEGER_OUT_OF_RANGE,
         [&] {
             // Kind 8 is valid, as in the calls around it, so the limit of two cycles is what gets
             // refused.
             return imsl_d_int_fcn_fourier(integrand, 0.0, 3.0, int64_t{8}, int64_t{NUMLIB_OPT_MAX_CYCLES}, int64_t{2},
                                           NUMLIB_END);
         }},
        {"fourier absolute tolerance 0", NUMLIB_MATH_ERR_ABS_SMALL,
         [&] {
             // With no relative tolerance to fall back on, an absolute tolerance of 0 would leave
             // this entry without a stopping target.
             return imsl_d_int_fcn_fourier(integrand, 0.0, 3.0, int64_t{8}, int64_t{NUMLIB_OPT_ERR_ABS}, 0.0,
                                           NUMLIB_END);
         }},
        {"fourier relative tolerance", NUMLIB_MATH_UNKNOWN_OPTION,
         [&] {
             return imsl_d_int_fcn_fourier(integrand, 0.0, 3.0, int64_t{8}, int64_t{NUMLIB_OPT_ERR_REL}, 1e-3,
                                           NUMLIB_END);
         }},
        {"c at a", NUMLIB_MATH_C_AND_A_DIFFERENT,
         [&] { return imsl_d_int_fcn_cauchy(integrand, 0.0, 1.0, 0.0, NUMLIB_END); }},
        {"c at b", NUMLIB_MATH_C_AND_B_DIFFERENT,
         [&] { return imsl_d_int_fcn_cauchy(integrand, 0.0, 1.0, 1.0, NUMLIB_END); }},
        {"null integrand", NUMLIB_MATH_REQ_ARGUMENT_IS_NULL,
         [&] { return imsl_d_int_fcn_cauchy(nullptr, 0.0, 1.0, 0.5, NUMLIB_END); }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const double r = run_bad(c.call);
        EXPECT_TRUE(std::isnan(r));
        // The argument checks come before the integration, so not one evaluation is spent on a
        // refused call.
        EXPECT_EQ(g_calls, 0);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries[0].code, c.code);
    }
}

namespace {
double sq(double x) {
    ++g_calls;
    return x * x;
}
double root(double x) {
    ++g_calls;
    return std::sqrt(x);
}
// On [0, 1] the integral is atan(5)/5, about 0.2747. The peak at 0 is narrow enough that 21 points
// miss the tolerance below.
double runge(double x) {
    ++g_calls;
    return 1 / (1 + 25 * x * x);
}
double one2(double, double) {
    ++g_calls;
    return 1.0;
}
double xy(double x, double y) {
    ++g_calls;
    return x * y;
}
// Unlike one2, this leaves g_calls alone, so the float plane integral cannot be checked by count.
float one2f(float, float) { return 1.0f; }
// The clamp keeps the square root real if x lands slightly outside [-1, 1] through rounding, as
// can happen after the conversion from float.
double lower_disc(double x) { return -std::sqrt(std::max(0.0, 1 - x * x)); }
double upper_disc(double x) { return std::sqrt(std::max(0.0, 1 - x * x)); }
float lower_discf(float x) { return static_cast<float>(lower_disc(x)); }
float upper_discf(float x) { return static_cast<float>(upper_disc(x)); }
double zero(double) { return 0.0; }
double unit(double) { return 1.0; }
}  // namespace

// The expected counts 21, 43 and 87 are totals: a later rule reuses the earlier points, so moving
// from 21 to 43 costs 22 new evaluations.
TEST(NumlibQuadratureWeighted, SmoothRuleStopsAtTheFirstNestedRuleThatMeetsTheTolerance) {
    struct Case {
        const char *what;
        double (*f)(double);
        double epsrel, exact;
        int64_t neval;
        bool warning;
    };
    const Case kCases[] = {
        {"x^2 by 21 points", sq, 1e-10, 1.0 / 3, 21, false},
        {"Runge's function by 43 points", runge, 1e-10, std::atan(5.0) / 5, 43, false},
        {"sqrt misses with 87", root, 1e-12, 2.0 / 3, 87, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        g_calls = 0;
        double err = -1;
        // A zero absolute tolerance leaves the relative one as the sole criterion.
        const double r = imsl_d_int_fcn_smooth(c.f, 0.0, 1.0, int64_t{NUMLIB_OPT_ERR_ABS}, 0.0,
                                               int64_t{NUMLIB_OPT_ERR_REL}, c.epsrel, int64_t{NUMLIB_OPT_ERR_EST},
                                               &err, NUMLIB_END);
        // The count comes from the integrand itself because this entry refuses the option that
        // would report it, as the end of this test shows.
        EXPECT_EQ(g_calls, c.neval);
        // This holds for the warning case too: running out of rules still returns an estimate
        // whose error bound covers the true error.
        EXPECT_LE(std::fabs(r - c.exact), std::max(err, 1e-15));
        if (c.warning) {
            ASSERT_EQ(g_deliveries.size(), 1u);
            EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
            EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_MAX_STEPS_ALLOWED);
        } else {
            EXPECT_TRUE(g_deliveries.empty());
        }
    }
    RecordBoth();
    int64_t n = 0;
    EXPECT_TRUE(std::isnan(imsl_d_int_fcn_smooth(sq, 0.0, 1.0, int64_t{NUMLIB_OPT_N_EVALS}, &n, NUMLIB_END)));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_UNKNOWN_OPTION);
}

TEST(NumlibQuadratureWeighted, IteratedPlaneIntegrals) {
    RecordBoth();
    g_calls = 0;
    int64_t nev = 0, nsub = 0;
    double err = -1;
    // Integrating 1 between the two half circles gives the area of the unit disc, pi. The inner
    // bounds are functions of the outer variable x.
    const double disc = imsl_d_int_fcn_2d(one2, -1.0, 1.0, lower_disc, upper_disc, int64_t{NUMLIB_OPT_ERR_REL}, 1e-10,
                                          int64_t{NUMLIB_OPT_N_EVALS}, &nev, int64_t{NUMLIB_OPT_N_SUBINTER}, &nsub,
                                          int64_t{NUMLIB_OPT_ERR_EST}, &err, NUMLIB_END);
    EXPECT_NEAR(disc, M_PI, 1e-9);
    // The reported count covers the evaluations of the two-variable integrand across all the inner
    // integrals. It is compared before the xy call below, which advances g_calls as well.
    EXPECT_EQ(nev, g_calls);
    EXPECT_GT(nsub, 1);
    EXPECT_TRUE(g_deliveries.empty());
    // The constant bounds make the unit square, and the integral splits into 1/2 times 1/2.
    EXPECT_NEAR(imsl_d_int_fcn_2d(xy, 0.0, 1.0, zero, unit, NUMLIB_END), 0.25, 1e-14);
    EXPECT_NEAR(imsl_f_int_fcn_2d(one2f, -1.0f, 1.0f, lower_discf, upper_discf, NUMLIB_END), M_PI, 1e-3);
    RecordBoth();
    // The bound functions are required arguments just like the integrand.
    EXPECT_TRUE(std::isnan(imsl_d_int_fcn_2d(xy, 0.0, 1.0, zero, nullptr, NUMLIB_END)));
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL);
}

namespace {
int64_t g_hyper_calls = 0;
// The function is a product of exp(-x[i]), so over the unit cube its integral is (1 - 1/e)^n, a
// closed form for every dimension.
double exp_sum(int64_t n, double *x) {
    ++g_hyper_calls;
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += x[i];
    return std::exp(-s);
}
double cubic_product(int64_t n, double *x) {
    ++g_hyper_calls;
    double p = 1;
    for (int64_t i = 0; i < n; ++i) p *= 1 + x[i] + x[i] * x[i] * x[i];
    return p;
}
// The widened copy has room for 20 coordinates, so n must not exceed 20; the test passes 3.
float exp_sum_f(int64_t n, float *x) {
    double d[20];
    for (int64_t i = 0; i < n; ++i) d[i] = x[i];
    return static_cast<float>(exp_sum(n, d));
}
}  // namespace

TEST(NumlibQuadratureWeighted, HyperRectangles) {
    // One pair of bounds serves every unit-cube case: a call with dimension d uses the first d
    // entries.
    const double lo[20] = {}, hi[20] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const double tol = 1e-8;
    for (int64_t d : {1, 3, 6}) {
        SCOPED_TRACE(d);
        RecordBoth();
        double err = -1;
        // These options take the tolerance by address, so tol must be a double that outlives the
        // call. The same variable serves both.
        const double r = imsl_d_int_fcn_hyper_rect(exp_sum, d, lo, hi, int64_t{NUMLIB_OPT_REL_BY_ADDR}, &tol,
                                                   int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &tol, int64_t{NUMLIB_OPT_ERR_EST},
                                                   &err, NUMLIB_END);
        const double exact = std::pow(1 - std::exp(-1.0), static_cast<double>(d));
        EXPECT_NEAR(r, exact, 1e-9);
        // With no warning delivered, the estimate itself must meet the tolerance.
        EXPECT_LE(err, tol);
        EXPECT_TRUE(g_deliveries.empty());
    }
    // A cubic in each of 12 coordinates on [-1, 2]: exact from two points on,
    // so the three-point rule agrees (1 + 4096 + 531441 evaluations).
    double l12[12], h12[12];
    for (int i = 0; i < 12; ++i) l12[i] = -1, h12[i] = 2;
    RecordBoth();
    g_hyper_calls = 0;
    // Small but not zero: the 1e-10 serves as both tolerances for an integral of about 1e11.
    const double zero_tol = 1e-10;
    const double r12 = imsl_d_int_fcn_hyper_rect(cubic_product, int64_t{12}, l12, h12, int64_t{NUMLIB_OPT_REL_BY_ADDR},
                                                 &zero_tol, int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &zero_tol, NUMLIB_END);
    // one coordinate: 3 + 3/2 + 15/4 = 8.25
    EXPECT_NEAR(r12, std::pow(8.25, 12), 1e-9 * std::pow(8.25, 12));
    // One, two and three points per coordinate cost 1^12, 2^12 and 3^12 evaluations. The exact
    // total shows that the run stops at the three-point rule and that no rule reuses points from
    // another.
    EXPECT_EQ(g_hyper_calls, 1 + 4096 + 531441);
    EXPECT_TRUE(g_deliveries.empty());
    // d = 20: the two-point rule alone needs 2^20 evaluations, past the
    // default limit: the one-point estimate with a warning.
    RecordBoth();
    double err = -1;
    const double r20 = imsl_d_int_fcn_hyper_rect(exp_sum, int64_t{20}, lo, hi, int64_t{NUMLIB_OPT_ERR_EST}, &err,
                                                 NUMLIB_END);
    // The single point is the centre of the cube: twenty coordinates of 0.5 sum to 10 and the
    // volume is 1, so the estimate is exp(-10), about 4.54e-5.
    EXPECT_NEAR(r20, std::exp(-10.0), 1e-15);
    // There is no second rule to compare with, so the error estimate is the size of the result
    // itself.
    EXPECT_EQ(err, r20);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_NOT_CONVERGENT);
    // float entry; bad dimensions
    const float lf[3] = {}, hf[3] = {1, 1, 1};
    EXPECT_NEAR(imsl_f_int_fcn_hyper_rect(exp_sum_f, int64_t{3}, lf, hf, NUMLIB_END),
                std::pow(1 - std::exp(-1.0), 3.0), 1e-3);
    // These two values sit just outside the accepted range of 1 to 20, both ends of which are used
    // above. The bound arrays have 20 entries, so 21 has to be refused before the bounds are read.
    for (int64_t d : {0, 21}) {
        RecordBoth();
        EXPECT_TRUE(std::isnan(imsl_d_int_fcn_hyper_rect(exp_sum, d, lo, hi, NUMLIB_END)));
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_DIM_OF_HYPER_REC);
    }
}
