// The method of lines with C++ callbacks: closed forms, second order in the
// break-point spacing, u_t through option 11151, the set-up and step
// conditions, and the stop channel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/pde.h>

#include "recorder.h"

namespace {

const double kPi = 3.14159265358979323846;

// These globals are the only channel into the callbacks, which take no user pointer. g_ut_calls
// counts the calls to heat, and g_stop_at names the call on which a stop is requested, with 0
// meaning no stop.
int64_t g_ut_calls = 0, g_stop_at = 0;
int g_bc_kind = 0;  // 0 Dirichlet 0, 1 Neumann 0, 2 alpha = beta = 0

// The solver passes the second derivatives of all np equations at one point, and copying them into
// ut states u_t = u_xx. A stop request does not cut the call short: ut is still filled.
void heat(int64_t np, double, double, double *, double *, double *uxx, double *ut) {
    ++g_ut_calls;
    if (g_stop_at && g_ut_calls == g_stop_at) numlib_request_stop();
    for (int64_t i = 0; i < np; ++i) ut[i] = uxx[i];
}
// Fills the coefficients of alpha * u + beta * u_x = gamma for each equation. Kind 0 gives 1 * u =
// 0, kind 1 gives 1 * u_x = 0, and kind 2 leaves both coefficients zero, so no condition remains.
void bc(int64_t np, double *a, double *b, double *g, double, double) {
    for (int64_t i = 0; i < np; ++i) {
        a[i] = g_bc_kind == 0 ? 1 : 0;
        b[i] = g_bc_kind == 1 ? 1 : 0;
        g[i] = 0;
    }
}
void fheat(int64_t np, float, float, float *, float *, float *uxx, float *ut) {
    for (int64_t i = 0; i < np; ++i) ut[i] = uxx[i];
}
void fbc(int64_t np, float *a, float *b, float *g, float, float) {
    for (int64_t i = 0; i < np; ++i) a[i] = 1, b[i] = 0, g[i] = 0;
}

class Mol : public ::testing::Test {
protected:
    // The globals outlive a test, so they are put back here; otherwise a stop or boundary kind set
    // by one test would leak into the next.
    void SetUp() override {
        RecordBoth();
        g_ut_calls = 0, g_stop_at = 0, g_bc_kind = 0;
    }
    // Every handle must be released before the test ends. An ASSERT returns from the test body at
    // once, so the release has to come before it.
    void TearDown() override { EXPECT_EQ(0, numlib_pde_live_states()); }
};

// Heat equation u_t = u_xx on [0, 1], u(0) = u(1) = 0 from sin(pi x):
// the largest error at t = 0.1 on nx uniform break points.
double HeatError(int64_t nx, std::vector<double> *deriv = nullptr) {
    std::vector<double> x(nx), y(nx);
    for (int64_t j = 0; j < nx; ++j) x[j] = static_cast<double>(j) / (nx - 1), y[j] = std::sin(kPi * x[j]);
    void *h = nullptr;
    if (deriv) {
        // The vector is sized before its address goes into the handle, and it must not be resized
        // until the handle is released.
        deriv->assign(nx, 0.0);
        imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_TOL}, 1e-10,
                                       int64_t{NUMLIB_OPT_PDE_DERIV}, deriv->data(), NUMLIB_END);
    } else {
        imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_TOL}, 1e-10, NUMLIB_END);
    }
    double t = 0;
    // Both steps share the handle, y and t: the second starts from the solution and time the first
    // left behind, here 0.05.
    for (double te : {0.05, 0.1}) imsl_d_pde_method_of_lines(1, &t, nx, x.data(), y.data(), h, te, heat, bc);
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(0.1, t);
    double err = 0;
    // The closed form is exp(-pi^2 t) sin(pi x), so at t = 0.1 the peak has fallen from 1 to about
    // 0.373.
    for (int64_t j = 0; j < nx; ++j) err = std::max(err, std::fabs(y[j] - std::exp(-kPi * kPi * 0.1) * std::sin(kPi * x[j])));
    return err;
}

TEST_F(Mol, HeatEquationIsSecondOrderInTheSpacing) {
    // The spacings are 0.1, 0.05 and 0.025. Each halving should divide a second-order error by
    // about 4, and 3.5 leaves some slack. The tolerance of 1e-10 keeps the time error from hiding
    // this.
    const double e1 = HeatError(11), e2 = HeatError(21), e3 = HeatError(41);
    EXPECT_TRUE(g_deliveries.empty()) << g_deliveries[0].text;
    EXPECT_LT(e1, 1e-2);
    EXPECT_GE(e1 / e2, 3.5);
    EXPECT_GE(e2 / e3, 3.5);
}

TEST_F(Mol, WritesTheDerivativeThroughTheOption) {
    std::vector<double> d;
    HeatError(41, &d);
    // Differentiating the closed form in t brings down -pi^2, so the value at the midpoint is
    // about -3.68 and the bound there is about 5.7e-3. The absolute part of the bound matters near
    // the ends, where the sine is small.
    const double decay = -kPi * kPi * std::exp(-kPi * kPi * 0.1);
    for (int64_t j = 1; j < 40; ++j) {
        const double want = decay * std::sin(kPi * j / 40.0);
        EXPECT_NEAR(d[j], want, 1e-3 * std::fabs(want) + 2e-3) << j;
    }
}

TEST_F(Mol, FloatEntryComputesInDouble) {
    const int64_t nx = 21;
    std::vector<float> x(nx), y(nx);
    for (int64_t j = 0; j < nx; ++j) x[j] = static_cast<float>(j) / (nx - 1), y[j] = std::sin(kPi * x[j]);
    void *h = nullptr;
    // The tolerance is a double here too, because a float passed through variadic arguments is
    // promoted to double.
    imsl_f_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_TOL}, 1e-6, NUMLIB_END);
    float t = 0;
    imsl_f_pde_method_of_lines(1, &t, nx, x.data(), y.data(), h, 0.1f, fheat, fbc);
    imsl_f_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
    EXPECT_TRUE(g_deliveries.empty()) << g_deliveries[0].text;
    // Index 10 of 21 points is x = 0.5, where the sine is 1 and only the decay factor remains.
    EXPECT_NEAR(y[10], std::exp(-kPi * kPi * 0.1), 5e-3);
}

TEST_F(Mol, SetUpConditionsAreTerminal) {
    // Starting from a non-null value shows that a failed set-up itself writes null to the handle.
    // There is then nothing to release.
    void *h = reinterpret_cast<void *>(1);
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_TOL}, 0.0, NUMLIB_END);
    EXPECT_EQ(nullptr, h);
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_HINIT}, -1.0, NUMLIB_END);
    EXPECT_EQ(nullptr, h);
    ASSERT_EQ(2u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_MATH_TOL_GT_ZERO, g_deliveries[0].code);
    EXPECT_EQ(NUMLIB_MATH_HINIT_NON_NEG, g_deliveries[1].code);
    EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[1].type);
}

TEST_F(Mol, StepConditions) {
    // Each row breaks one condition. The repeated 1 in the fourth row shows that break points must
    // increase strictly.
    struct Case {
        int64_t np, nx;
        std::vector<double> x;
        int bc_kind;
        int64_t code;
    } cases[] = {
        {0, 4, {0, 1, 2, 3}, 0, NUMLIB_MATH_NPDES_GTE_ONE},
        {1, 0, {0}, 0, NUMLIB_MATH_NX_GTE_ONE},
        {1, 2, {0, 1}, 0, NUMLIB_MATH_GRID_SIZE_ERROR},
        {1, 4, {0, 1, 1, 3}, 0, NUMLIB_MATH_XBREAK_INCREASING},
        {1, 4, {0, 1, 2, 3}, 2, NUMLIB_MATH_BOUNDARY_COND_ERROR},
    };
    for (const Case &k : cases) {
        g_deliveries.clear();
        g_bc_kind = k.bc_kind;
        void *h = nullptr;
        imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, NUMLIB_END);
        std::vector<double> y(8, 0.5), x(k.x);
        double t = 0;
        imsl_d_pde_method_of_lines(k.np, &t, k.nx, x.data(), y.data(), h, 1.0, heat, bc);
        imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
        // Exactly one delivery is expected, so a bad argument must not set off further messages.
        ASSERT_EQ(1u, g_deliveries.size()) << k.code;
        EXPECT_EQ(k.code, g_deliveries[0].code) << g_deliveries[0].text;
        EXPECT_GE(g_deliveries[0].type, NUMLIB_FATAL);
    }
    // Later steps: another size, another time.
    g_bc_kind = 0;
    // One handle serves three calls. The first reaches t = 0.01; the second changes nx from 5 to
    // 4; the third keeps the size but passes t = 0.005 instead of the time reached. Each refusal
    // adds one delivery, in that order.
    void *h = nullptr;
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, NUMLIB_END);
    std::vector<double> x{0, 0.25, 0.5, 0.75, 1}, y{0, 0.7, 1, 0.7, 0};
    double t = 0;
    g_deliveries.clear();
    imsl_d_pde_method_of_lines(1, &t, 5, x.data(), y.data(), h, 0.01, heat, bc);
    EXPECT_TRUE(g_deliveries.empty());
    imsl_d_pde_method_of_lines(1, &t, 4, x.data(), y.data(), h, 0.02, heat, bc);
    double t2 = 0.005;
    imsl_d_pde_method_of_lines(1, &t2, 5, x.data(), y.data(), h, 0.02, heat, bc);
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
    ASSERT_EQ(2u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_MATH_MAJOR_ERROR, g_deliveries[0].code);
    EXPECT_EQ(NUMLIB_MATH_T_CHANGED, g_deliveries[1].code);
}

TEST_F(Mol, StopRequestEndsTheStep) {
    g_stop_at = 30;
    void *h = nullptr;
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, NUMLIB_END);
    std::vector<double> x{0, 0.25, 0.5, 0.75, 1}, y{0, 0.7, 1, 0.7, 0};
    double t = 0;
    imsl_d_pde_method_of_lines(1, &t, 5, x.data(), y.data(), h, 1.0, heat, bc);
    // The count equals g_stop_at, so the integrator evaluates nothing more after the request. The
    // stop leaves no message, and the state stays live until the caller releases it.
    EXPECT_EQ(30, g_ut_calls);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(1, numlib_pde_live_states());
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
}

}  // namespace
