// Unconstrained minimisation on Moré, Garbow and Hillstrom's functions (ACM
// TOMS 7, 1981) from their standard starts, every minimum 0; minimisation
// in one variable against closed forms, end-point minima and the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// One row of the problem table. The name selects the branch in mgh, and start must hold n values,
// because the minimiser is given only a pointer to them and n separately.
struct Problem {
    const char *name;
    int n;
    std::vector<double> start;
};

// The callbacks receive only n and x, so the problem is chosen through this global. It must be set
// before a minimiser runs or fcn_d is called directly.
std::string g_name;
int g_grad_calls = 0;

// Each branch works out the value and the full gradient, and the gradient is copied out only when
// g is not null. A name that matches no branch gives 0 with a zero gradient, which looks like a
// minimum already reached, so a new table row needs its own branch here.
double mgh(const std::string &name, int n, const double *x, double *g) {
    std::vector<double> gg(n, 0.0);
    double f = 0;
    if (name == "rosenbrock" || name == "ext_rosenbrock") {
        // Variables are taken in independent pairs (0,1), (2,3) and so on, so n has to be even for
        // all of them to count. At (-1.2, 1) a is -4.4 and b is 2.2, so f is 19.36 + 4.84 = 24.2
        // and the gradient is (-215.6, -88).
        for (int i = 0; i + 1 < n; i += 2) {
            const double a = 10 * (x[i + 1] - x[i] * x[i]), b = 1 - x[i];
            f += a * a + b * b;
            gg[i] += -40 * x[i] * a - 2 * b;
            gg[i + 1] += 20 * a;
        }
    } else if (name == "powell_singular") {
        // At the start (3, -1, 0, 1) these are -7, -1, -1 and 2, so f is 49 + 5 + 1 + 160 = 215.
        // Because c and d enter only as fourth powers, the Hessian is singular at the minimum, and
        // f can be tiny while x is still some way off.
        const double a = x[0] + 10 * x[1], b = x[2] - x[3], c = x[1] - 2 * x[2], d = x[0] - x[3];
        f = a * a + 5 * b * b + c * c * c * c + 10 * d * d * d * d;
        gg[0] = 2 * a + 40 * d * d * d;
        gg[1] = 20 * a + 4 * c * c * c;
        gg[2] = 10 * b - 8 * c * c * c;
        gg[3] = -10 * b - 40 * d * d * d;
    } else if (name == "wood") {
        // All six terms vanish at (1, 1, 1, 1). At the start t1 and t3 are -10, t2 and t4 are 4,
        // t5 is -4 and t6 is 0, which gives 10000 + 16 + 9000 + 16 + 160 = 19192.
        const double t1 = x[1] - x[0] * x[0], t2 = 1 - x[0], t3 = x[3] - x[2] * x[2], t4 = 1 - x[2];
        const double t5 = x[1] + x[3] - 2, t6 = x[1] - x[3];
        f = 100 * t1 * t1 + t2 * t2 + 90 * t3 * t3 + t4 * t4 + 10 * t5 * t5 + 0.1 * t6 * t6;
        gg[0] = -400 * x[0] * t1 - 2 * t2;
        gg[1] = 200 * t1 + 20 * t5 + 0.2 * t6;
        gg[2] = -360 * x[2] * t3 - 2 * t4;
        gg[3] = 180 * t3 + 20 * t5 - 0.2 * t6;
    } else if (name == "helical_valley") {
        const double pi = 3.14159265358979323846;
        // The angle is measured in turns. atan covers only a quarter turn either way, so half a
        // turn is added for negative x[0]. At the start (-1, 0, 0) th becomes 0.5, f1 is -50 and f
        // is 2500.
        double th = std::atan(x[1] / x[0]) / (2 * pi);
        if (x[0] < 0) th += 0.5;
        const double r = std::hypot(x[0], x[1]);
        const double f1 = 10 * (x[2] - 10 * th), f2 = 10 * (r - 1), f3 = x[2];
        f = f1 * f1 + f2 * f2 + f3 * f3;
        const double r2 = x[0] * x[0] + x[1] * x[1];
        // The half turn added above is a constant and drops out of the derivatives, so one formula
        // serves both signs of x[0].
        const double dth0 = -x[1] / (2 * pi * r2), dth1 = x[0] / (2 * pi * r2);
        gg[0] = 2 * f1 * (-100 * dth0) + 2 * f2 * 10 * x[0] / r;
        gg[1] = 2 * f1 * (-100 * dth1) + 2 * f2 * 10 * x[1] / r;
        gg[2] = 2 * f1 * 10 + 2 * f3;
    } else if (name == "brown_badly_scaled") {
        // All three terms vanish at (1e6, 2e-6), where the product is 2, so the two variables
        // differ in size by more than eleven orders of magnitude.
        const double a = x[0] - 1e6, b = x[1] - 2e-6, c = x[0] * x[1] - 2;
        f = a * a + b * b + c * c;
        gg[0] = 2 * a + 2 * c * x[1];
        gg[1] = 2 * b + 2 * c * x[0];
    }
    if (g)
        for (int i = 0; i < n; ++i) g[i] = gg[i];
    return f;
}

double fcn_d(int64_t n, double *x) { return mgh(g_name, static_cast<int>(n), x, nullptr); }
void grad_d(int64_t n, double *x, double *g) {
    ++g_grad_calls;
    mgh(g_name, static_cast<int>(n), x, g);
}
// The point is widened to double and only the result is rounded, so both precisions share one set
// of formulas.
float fcn_f(int64_t n, float *x) {
    std::vector<double> xd(x, x + n);
    return static_cast<float>(mgh(g_name, static_cast<int>(n), xd.data(), nullptr));
}
void grad_f(int64_t n, float *x, float *g) {
    std::vector<double> xd(x, x + n), gd(n);
    mgh(g_name, static_cast<int>(n), xd.data(), gd.data());
    for (int64_t i = 0; i < n; ++i) g[i] = static_cast<float>(gd[i]);
}

// The names must match the branches of mgh. The extended problem repeats the two-variable start
// fifty times, with -1.2 at even and 1 at odd indices.
std::vector<Problem> problems() {
    std::vector<double> ext(100);
    for (int i = 0; i < 100; ++i) ext[i] = i % 2 ? 1.0 : -1.2;
    return {{"rosenbrock", 2, {-1.2, 1}},           {"ext_rosenbrock", 100, ext},
            {"powell_singular", 4, {3, -1, 0, 1}},  {"wood", 4, {-3, -1, -3, -1}},
            {"helical_valley", 3, {-1, 0, 0}},      {"brown_badly_scaled", 2, {1, 1}}};
}

}  // namespace

TEST(NumlibMinUnconMultivar, MoreGarbowHillstromMinimaWithAndWithoutGradient) {
    for (const Problem &p : problems()) {
        for (bool with_grad : {true, false}) {
            // The differences call below passes no largest step, and this problem cannot be
            // reached with the default one.
            if (!with_grad && std::string(p.name) == "brown_badly_scaled") continue;
            SCOPED_TRACE(std::string(p.name) + (with_grad ? " gradient" : " differences"));
            RecordBoth();
            g_name = p.name;
            std::vector<double> x0 = p.start, x(p.n);
            // Real option values go to this entry by address, so they need named variables that
            // outlive the call. Integer values go by value and are spelled int64_t, because
            // nothing converts a variadic argument to the width the callee reads.
            const double gtol = 1e-10, rtol = 1e-20;
            // Brown's minimum lies 1e6 away: the default largest step (1000 × ‖x0‖) would stop it as unbounded.
            const double stepmx = std::string(p.name) == "brown_badly_scaled" ? 1e7 : 1e3 * std::sqrt(p.n) * 2;
            // Every problem is a sum of squares and cannot be negative, so a -1 left untouched
            // would fail the comparison with fcn_d below.
            double fmin = -1;
            double *r;
            if (with_grad)
                r = imsl_d_min_uncon_multivar(fcn_d, p.n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                              int64_t{NUMLIB_OPT_GRAD_TOL}, &gtol, int64_t{NUMLIB_OPT_REL_FCN_TOL},
                                              &rtol, int64_t{NUMLIB_OPT_MAX_STEP}, &stepmx, int64_t{NUMLIB_OPT_MAX_ITN},
                                              int64_t{10000}, int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{100000},
                                              int64_t{NUMLIB_OPT_MAX_GRAD}, int64_t{100000}, int64_t{NUMLIB_OPT_FVALUE},
                                              &fmin, int64_t{NUMLIB_OPT_GRAD}, grad_d,
                                              int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), NUMLIB_END);
            else
                r = imsl_d_min_uncon_multivar(fcn_d, p.n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                              int64_t{NUMLIB_OPT_GRAD_TOL}, &gtol, int64_t{NUMLIB_OPT_REL_FCN_TOL},
                                              &rtol, int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{10000},
                                              int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{1000000},
                                              int64_t{NUMLIB_OPT_FVALUE}, &fmin, int64_t{NUMLIB_OPT_RETURN_USER},
                                              x.data(), NUMLIB_END);
            // With a caller's array supplied, success means getting that same pointer back. On
            // failure the last recorded code is printed, or 0 if nothing was recorded.
            ASSERT_EQ(r, x.data()) << (g_deliveries.empty() ? 0 : g_deliveries.back().code);
            // The bound is looser without a gradient, since difference quotients carry their own
            // error into the stopping point.
            EXPECT_LE(fmin, with_grad ? 1e-10 : 1e-6);
            // The reported value must belong to the returned point, not to some other trial point.
            EXPECT_DOUBLE_EQ(fmin, fcn_d(p.n, x.data()));
        }
    }
}

TEST(NumlibMinUnconMultivar, SinglePrecision) {
    for (const Problem &p : problems()) {
        const std::string name = p.name;
        if (name != "rosenbrock" && name != "wood" && name != "helical_valley") continue;
        SCOPED_TRACE(name);
        RecordBoth();
        g_name = name;
        std::vector<float> x0(p.start.begin(), p.start.end());
        float fmin = -1;
        // No array is supplied here, so the result is the library's allocation and is released
        // below, after the null check.
        float *r = imsl_f_min_uncon_multivar(fcn_f, p.n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                             int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{1000}, int64_t{NUMLIB_OPT_MAX_FCN},
                                             int64_t{10000}, int64_t{NUMLIB_OPT_MAX_GRAD}, int64_t{10000},
                                             int64_t{NUMLIB_OPT_FVALUE}, &fmin, int64_t{NUMLIB_OPT_GRAD}, grad_f,
                                             NUMLIB_END);
        ASSERT_NE(r, nullptr);
        EXPECT_LE(fmin, 1e-4);
        imsl_free_allocated_memory(r);
    }
}

TEST(NumlibMinUnconMultivar, LimitsAndBadOptions) {
    RecordBoth();
    g_name = "rosenbrock";
    double x0[2] = {-1.2, 1}, x[2] = {0, 0};
    // The function limit is fatal; the best point reaches the caller's array.
    double *r = imsl_d_min_uncon_multivar(fcn_d, 2, int64_t{NUMLIB_OPT_XGUESS}, x0, int64_t{NUMLIB_OPT_MAX_FCN},
                                          int64_t{10}, int64_t{NUMLIB_OPT_RETURN_USER}, x, NUMLIB_END);
    // A fatal end returns null even though the caller supplied an array, so the pointer alone
    // tells failure from success.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(imsl_n1rty(1), 4);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_TOO_MANY_FCN_EVAL);
    // The start has the value 24.2, which the point left in x must improve on.
    EXPECT_LT(fcn_d(2, x), fcn_d(2, x0));
    // A bad value is a warning: the default is used and the minimum found.
    RecordBoth();
    const double bad = -1;
    r = imsl_d_min_uncon_multivar(fcn_d, 2, int64_t{NUMLIB_OPT_XGUESS}, x0, int64_t{NUMLIB_OPT_FSCALE_SCALAR}, &bad,
                                  int64_t{NUMLIB_OPT_GRAD}, grad_d, int64_t{NUMLIB_OPT_RETURN_USER}, x, NUMLIB_END);
    EXPECT_EQ(r, x);
    ASSERT_FALSE(g_deliveries.empty());
    // The first delivery is checked rather than the last, so the warning about the option has to
    // precede anything the minimisation itself reports.
    EXPECT_EQ(g_deliveries.front().code, NUMLIB_MATH_FSCALE_VALUE_TOO_SMALL);
    EXPECT_NEAR(x[0], 1, 1e-4);
    // n below 1 is terminal.
    RecordBoth();
    EXPECT_EQ(imsl_d_min_uncon_multivar(fcn_d, 0, NUMLIB_END), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_N_MUST_BE_POSITIVE);
}

namespace {
// Counts evaluations made through f1 only; gr1 does not add to it. A test that relies on the count
// resets it first.
int g_calls1 = 0;
// The one-variable callbacks take nothing but x, so f1 and gr1 forward to these pointers. Both
// start null and must be set before an entry is given the wrappers.
double (*g_f1)(double) = nullptr;
double (*g_g1)(double) = nullptr;
double f1(double x) {
    ++g_calls1;
    return g_f1(x);
}
double gr1(double x) { return g_g1(x); }
double dcos(double x) { return std::cos(x); }
double dmsin(double x) { return -std::sin(x); }
// This and neglin are monotone, so on an interval their minimum lies at an end: the lower one
// here, the upper one for neglin.
double lin(double x) { return x; }
double one(double) { return 1; }
double neglin(double x) { return -x; }
double minus_one(double) { return -1; }
double quad(double x) { return (x - 1) * (x - 1); }
double dquad(double x) { return 2 * (x - 1); }
}  // namespace

TEST(NumlibMinUncon, ClosedFormsEndsAndLimits) {
    const double pi = 3.14159265358979323846;
    struct Case {
        double (*f)(double);
        double (*g)(double);
        double a, b, guess, want;
        int64_t warning;  // expected warning code per form: values, derivatives
        int64_t warning_d;
    };
    // A code of 0 means that nothing may be delivered. For a minimum at an end the form using
    // values has one code for both ends, while the form using derivatives says which end it was:
    // lin on [-1, 2] stops at -1 with the lower bound code, neglin at 2 with the upper one.
    const Case cases[] = {
        {dcos, dmsin, 0, 2 * pi, 1, pi, 0, 0},
        {quad, dquad, 0, 3, 2, 1, 0, 0},
        {lin, one, -1, 2, 0.5, -1, NUMLIB_MATH_MIN_AT_BOUND, NUMLIB_MATH_MIN_AT_LOWERBOUND},
        {neglin, minus_one, -1, 2, 0.5, 2, NUMLIB_MATH_MIN_AT_BOUND, NUMLIB_MATH_MIN_AT_UPPERBOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        g_f1 = c.f;
        g_g1 = c.g;
        RecordBoth();
        // The one-variable entries take real option values directly in the list, unlike the
        // multivariate entry, which takes their addresses.
        const double x = imsl_d_min_uncon(f1, c.a, c.b, int64_t{NUMLIB_OPT_XGUESS}, c.guess,
                                          int64_t{NUMLIB_OPT_OPT_ERR_ABS}, 1e-8, NUMLIB_END);
        EXPECT_NEAR(x, c.want, 1e-6);
        EXPECT_EQ(g_deliveries.empty() ? 0 : g_deliveries.back().code, c.warning);
        RecordBoth();
        // No case has -9 as its value or slope at the answer, so an output that was never written
        // shows up below.
        double fv = -9, gv = -9;
        const double xd = imsl_d_min_uncon_deriv(f1, gr1, c.a, c.b, int64_t{NUMLIB_OPT_XGUESS}, c.guess,
                                                 int64_t{NUMLIB_OPT_OPT_ERR_REL}, 1e-10, int64_t{NUMLIB_OPT_FVALUE},
                                                 &fv, int64_t{NUMLIB_OPT_GVALUE}, &gv, NUMLIB_END);
        EXPECT_NEAR(xd, c.want, 1e-6);
        // Value and slope are recomputed at the returned point, which catches outputs kept from a
        // different trial point.
        EXPECT_DOUBLE_EQ(fv, c.f(xd));
        EXPECT_DOUBLE_EQ(gv, c.g(xd));
        EXPECT_EQ(g_deliveries.empty() ? 0 : g_deliveries.back().code, c.warning_d);
    }
    // Single precision.
    g_f1 = dcos;
    // Lambdas without captures convert to the plain function pointers the entries expect.
    float (*ff)(float) = [](float x) { return std::cos(x); };
    float (*fg)(float) = [](float x) { return -std::sin(x); };
    RecordBoth();
    // The guess is written as a double because a float in a variadic list is promoted to double
    // anyway. The tolerance is coarse because cos is flat at pi: moving x by 3.5e-4 changes it by
    // only about 6e-8, the spacing of floats just below 1.
    EXPECT_NEAR(imsl_f_min_uncon(ff, 0.0f, 6.2831855f, int64_t{NUMLIB_OPT_XGUESS}, 1.0, NUMLIB_END), pi, 1e-3);
    EXPECT_NEAR(imsl_f_min_uncon_deriv(ff, fg, 0.0f, 6.2831855f, int64_t{NUMLIB_OPT_XGUESS}, 1.0, NUMLIB_END), pi, 1e-3);
    // An accuracy not below the larger distance to an end; guesses outside.
    RecordBoth();
    // The guess 0.5 is 0.5 and 1.5 away from the ends of [0, 2], so an accuracy of 1.5 equals the
    // larger distance and is refused. These entries return a number, not a pointer, so refusal
    // shows as NaN.
    EXPECT_TRUE(std::isnan(imsl_d_min_uncon(f1, 0, 2, int64_t{NUMLIB_OPT_XGUESS}, 0.5, int64_t{NUMLIB_OPT_OPT_ERR_ABS},
                                            1.5, NUMLIB_END)));
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_INTERVAL_TOO_SMALL);
    EXPECT_TRUE(std::isnan(imsl_d_min_uncon(f1, 0, 2, int64_t{NUMLIB_OPT_XGUESS}, 3.0, NUMLIB_END)));
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_INIT_GUESS_OUT_BOUNDS);
    // The derivative form has its own code for a guess outside the interval, here below the lower
    // end.
    EXPECT_TRUE(std::isnan(imsl_d_min_uncon_deriv(f1, gr1, 0, 2, int64_t{NUMLIB_OPT_XGUESS}, -1.0, NUMLIB_END)));
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NEED_A_LE_XGUESS_LE_B);
    // The evaluation limit holds.
    RecordBoth();
    g_calls1 = 0;
    imsl_d_min_uncon(f1, 0, 2 * pi, int64_t{NUMLIB_OPT_XGUESS}, 1.0, int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{5},
                     NUMLIB_END);
    // Equality checks both sides: the limit is not exceeded, and the search does not give up
    // before using it.
    EXPECT_EQ(g_calls1, 5);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_TOO_MANY_FCN_EVAL);
}

namespace {
double nan1(double) { return std::nan(""); }
double nan_n(int64_t, double *) { return std::nan(""); }
}  // namespace

// A function that is nowhere finite leaves nothing minimised: each of the
// three minimisers ends with a fatal error, never the start as an answer.
TEST(NumlibMinUncon, NowhereFiniteIsNoMinimum) {
    // The empty check must come first, since back() on an empty container is undefined. The code
    // is compared through its printed name, so the name lookup is exercised too.
    auto fatal = [] {
        return !g_deliveries.empty() && g_deliveries.back().type == NUMLIB_FATAL &&
               std::string(numlib_error_name(NUMLIB_HALF_MATH, g_deliveries.back().code)) == "MATH_FALSE_CONVERGENCE";
    };
    g_f1 = nan1;
    g_g1 = nan1;
    RecordBoth();
    imsl_d_min_uncon(f1, 0.0, 3.0, int64_t{NUMLIB_OPT_XGUESS}, 2.0, NUMLIB_END);
    EXPECT_TRUE(fatal());
    // Exactly one delivery is allowed, so a warning such as a minimum at a bound must not
    // accompany the fatal error.
    EXPECT_EQ(g_deliveries.size(), 1u);
    RecordBoth();
    imsl_d_min_uncon_deriv(f1, gr1, 0.0, 3.0, int64_t{NUMLIB_OPT_XGUESS}, 2.0, NUMLIB_END);
    EXPECT_TRUE(fatal());
    EXPECT_EQ(g_deliveries.size(), 1u);
    RecordBoth();
    double x0[2] = {-1.2, 1};
    EXPECT_EQ(imsl_d_min_uncon_multivar(nan_n, 2, int64_t{NUMLIB_OPT_XGUESS}, x0, NUMLIB_END), nullptr);
    EXPECT_TRUE(fatal());
    EXPECT_EQ(g_deliveries.size(), 1u);
}
