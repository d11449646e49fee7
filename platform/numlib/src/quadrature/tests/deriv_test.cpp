// Numerical differentiation against closed forms, its option errors, and a
// stop requested from inside the function.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <numlib/differentiation.h>

#include "errors.hpp"
#include "recorder.h"

namespace {

std::function<double(double)> g_f;
int g_calls = 0;

double dfun(double x) {
    ++g_calls;
    return g_f(x);
}
float ffun(float x) {
    ++g_calls;
    return static_cast<float>(g_f(x));
}

double Deriv(bool dbl, double x, int64_t order, double step, double tol) {
    g_calls = 0;
    if (dbl)
        return imsl_d_fcn_derivative(dfun, x, int64_t{NUMLIB_OPT_ORDER}, order, int64_t{NUMLIB_OPT_INITIAL_STEPSIZE},
                                     step, int64_t{NUMLIB_OPT_RELATIVE_ERROR}, tol, NUMLIB_END);
    return imsl_f_fcn_derivative(ffun, static_cast<float>(x), int64_t{NUMLIB_OPT_ORDER}, order,
                                 int64_t{NUMLIB_OPT_INITIAL_STEPSIZE}, step, int64_t{NUMLIB_OPT_RELATIVE_ERROR}, tol,
                                 NUMLIB_END);
}

struct Case {
    const char *what;
    std::function<double(double)> f;
    double x;
    double d[3];  // closed forms of the first three derivatives at x
};

const Case kCases[] = {
    {"exp at 0", [](double t) { return std::exp(t); }, 0.0, {1, 1, 1}},
    {"sin at 1", [](double t) { return std::sin(t); }, 1.0, {std::cos(1.0), -std::sin(1.0), -std::cos(1.0)}},
    {"3x^2 + 2x + 1 at 0.5", [](double t) { return 3 * t * t + 2 * t + 1; }, 0.5, {5, 6, 0}},
};

}  // namespace

TEST(NumlibDerivative, OrdersOneToThreeAgainstClosedForms) {
    for (const Case &c : kCases) {
        for (int order = 1; order <= 3; ++order) {
            for (bool dbl : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.what << " order " << order << (dbl ? " double" : " float"));
                RecordBoth();
                g_f = c.f;
                // The float entry with float function values: a larger step.
                const double step = dbl ? 0.01 : 0.1;
                const double tol = dbl ? 1e-8 : 1e-3;
                const double r = Deriv(dbl, c.x, order, step, tol);
                const double exact = c.d[order - 1];
                const double allowed = dbl ? 1e-7 : (order == 3 ? 2e-2 : 2e-3);
                EXPECT_NEAR(exact, r, allowed * std::max(1.0, std::fabs(exact)));
                EXPECT_GT(g_calls, 0);
                for (const Delivery &d : g_deliveries) EXPECT_LT(d.type, NUMLIB_FATAL) << d.text;
            }
        }
    }
}

TEST(NumlibDerivative, DefaultsAndTheQuadraticsConstantSecondDerivative) {
    RecordBoth();
    g_f = [](double t) { return std::exp(t); };
    g_calls = 0;
    EXPECT_NEAR(1.0, imsl_d_fcn_derivative(dfun, 0.0, NUMLIB_END), 1.2e-4);
    EXPECT_NEAR(1.0, imsl_f_fcn_derivative(ffun, 0.0f, NUMLIB_END), 2e-2);
    g_f = [](double t) { return 3 * t * t + 2 * t + 1; };
    // The default tolerance, eps^(1/4), bounds the relative error.
    const double tol = std::sqrt(std::sqrt(2.220446049250313e-16));
    EXPECT_NEAR(6.0, Deriv(true, 0.5, 2, 0.01, tol), 6.0 * tol);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibDerivative, BadOrderStepAndToleranceAreTerminal) {
    struct Bad {
        int64_t order;
        double step, tol;
        int64_t code;
    };
    const Bad kBad[] = {
        {0, 0.01, 1e-4, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {4, 0.01, 1e-4, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {int64_t{1} << 33, 0.01, 1e-4, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {1, 0.0, 1e-4, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {1, -0.5, 1e-4, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {1, NAN, 1e-4, NUMLIB_MATH_REAL_OUT_OF_RANGE},
        {1, 0.01, -1e-3, NUMLIB_MATH_TOL_OUT_OF_RANGE},
        {1, 0.01, 1.0, NUMLIB_MATH_TOL_OUT_OF_RANGE},
    };
    g_f = [](double t) { return t; };
    for (const Bad &b : kBad) {
        for (bool dbl : {true, false}) {
            SCOPED_TRACE(testing::Message() << b.order << " " << b.step << " " << b.tol);
            RecordBoth();
            EXPECT_TRUE(std::isnan(Deriv(dbl, 1.0, b.order, b.step, b.tol)));
            EXPECT_EQ(0, g_calls);
            ASSERT_EQ(1u, g_deliveries.size());
            EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
            EXPECT_EQ(b.code, g_deliveries[0].code);
            EXPECT_EQ(NUMLIB_TERMINAL, imsl_n1rty(1));
        }
    }
}

TEST(NumlibDerivative, UnreachedToleranceWarnsWithTheBestEstimateOrFails) {
    RecordBoth();
    // t + t |t|^(1/2): its differences converge like h^(1/2), too slowly for
    // the stages to reach the tolerance: the best estimate, a warning.
    g_f = [](double t) { return t + t * std::sqrt(std::fabs(t)); };
    const double r = Deriv(true, 0.0, 1, 0.01, 1e-6);
    EXPECT_NEAR(1.0, r, 0.02);
    EXPECT_EQ(20, g_calls);
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_WARNING, g_deliveries[0].type);
    EXPECT_EQ(NUMLIB_MATH_BEST_ESTIMATE_RETURNED, g_deliveries[0].code);
    // A jump at the point never settles: fatal, no value.
    RecordBoth();
    g_f = [](double t) { return t < 0 ? -1.0 : 1.0; };
    EXPECT_TRUE(std::isnan(Deriv(true, 0.0, 1, 0.01, 1e-6)));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_FATAL, g_deliveries[0].type);
    EXPECT_EQ(NUMLIB_MATH_NOT_CONVERGENT, g_deliveries[0].code);
    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
}

// A stop requested from the function ends the entry when the function
// returns: no further call, no error, the entry's held warning dropped.
TEST(NumlibDerivative, StopRequestedFromTheFunctionEndsTheEntry) {
    RecordBoth();
    g_f = [](double t) {
        if (g_calls == 3) numlib_request_stop();
        return t;
    };
    EXPECT_TRUE(std::isnan(Deriv(true, 1.0, 1, 0.01, 0.0)));
    EXPECT_EQ(3, g_calls);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(0, imsl_n1rty(1));
    EXPECT_EQ(0, numlib::depth(numlib::Half::Math));
    // The request was taken: the next call runs to its end.
    g_f = [](double t) { return 2 * t; };
    EXPECT_NEAR(2.0, Deriv(true, 1.0, 1, 0.01, 1e-6), 1e-9);
}
