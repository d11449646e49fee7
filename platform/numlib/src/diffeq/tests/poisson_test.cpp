// The fast Poisson solver with C++ right-hand sides: manufactured solutions
// over every boundary-type combination (every transform), the convergence
// orders, the layout, the side numbers, the singular cases and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/pde.h>

#include "recorder.h"

namespace {

const double kPi = 3.14159265358979323846;

// u, its gradient and its Laplacian at (x, y).
struct Exact {
    // lap feeds the right-hand side, u the sides of type 1, and ux and uy the derivative data, so
    // the four must agree or the measured error stops shrinking with the grid.
    double u, ux, uy, lap;
};
using Solution = Exact (*)(double x, double y);

Exact cubic(double x, double y) {
    // fourth derivatives vanish: the five-point scheme is exact
    return {x * x * x + x * y * y - 2 * y * y * y + x - y + 1, 3 * x * x + y * y + 1, 2 * x * y - 6 * y * y - 1,
            6 * x + 2 * x - 12 * y};
}
Exact smooth(double x, double y) {
    // The factors in the Laplacian come from differentiating twice: 0.25 is 0.5 squared and 1.69
    // is 1.3 squared, while cos(xy) contributes -(x^2 + y^2) cos(xy).
    const double e = std::exp(0.5 * x), s = std::sin(1.3 * y + 0.4), c = std::cos(1.3 * y + 0.4);
    const double q = std::cos(x * y);
    return {e * s + q, 0.5 * e * s - y * std::sin(x * y), 1.3 * e * c - x * std::sin(x * y),
            0.25 * e * s - 1.69 * e * s - (x * x + y * y) * q};
}
// period 1 in x
Exact periodic_x(double x, double y) {
    // The period equals the width of kBox in x, so a change to that box must be matched here.
    const double w = 2 * kPi, a = std::sin(w * x + 0.3), b = std::cos(w * x);
    const double e = std::exp(0.5 * y);
    return {a * e + b * y * y, w * std::cos(w * x + 0.3) * e - w * std::sin(w * x) * y * y,
            0.5 * a * e + 2 * b * y, -w * w * a * e + 0.25 * a * e - w * w * b * y * y + 2 * b};
}
// period 1.5 in y
Exact periodic_y(double x, double y) {
    // The period 1.5 is the height of kBox in y, as the periodic sides require.
    const double w = 2 * kPi / 1.5, a = std::sin(w * y - 0.7), e = std::exp(0.4 * x);
    return {a * e + std::cos(w * y) * x, 0.4 * a * e + std::cos(w * y), w * std::cos(w * y - 0.7) * e -
            w * std::sin(w * y) * x, -w * w * a * e + 0.16 * a * e - w * w * std::cos(w * y) * x};
}

// The running problem, read by the callbacks.
Solution g_sol = nullptr;
// g_sol, g_c and g_types must be set before the solver runs with d_rhs or d_bc. g_types only
// points at the caller's array, which must outlive the call.
double g_c = 0;
const int32_t *g_types = nullptr;
int64_t g_rhs_calls = 0, g_fail_at = 0;

// Builds f so that the chosen solution satisfies u_xx + u_yy + c u = f. With c = -3 this is lap -
// 3u. The c given to the solver must therefore equal g_c.
double d_rhs(double x, double y) {
    ++g_rhs_calls;
    if (g_fail_at && g_rhs_calls == g_fail_at) numlib_request_stop();
    const Exact e = g_sol(x, y);
    return e.lap + g_c * e.u;
}
// A side of type 1 gets the value of u. Otherwise it gets the derivative along the axis, not along
// the outward normal: ux keeps its sign on both x = ax and x = bx.
double d_bc(int32_t side, double x, double y) {
    const Exact e = g_sol(x, y);
    if (g_types[side] == 1) return e.u;
    return side == 0 || side == 2 ? e.ux : e.uy;
}
// The float callbacks go through the double ones, so they share the call counter and the stop.
float f_rhs(float x, float y) { return static_cast<float>(d_rhs(x, y)); }
float f_bc(int32_t side, float x, float y) { return static_cast<float>(d_bc(side, x, y)); }

struct Domain {
    double ax, bx, ay, by;
};
const Domain kBox{0, 1, 0, 1.5};

// Largest error on the grid; -1 when the call failed.
double MaxError(Solution s, const int32_t types[4], double c, int64_t nx, int64_t ny, int64_t order,
                const Domain &d = kBox, bool dbl = true) {
    // Sets the callbacks' problem from the same arguments the solver receives, which keeps the two
    // consistent.
    g_sol = s, g_c = c, g_types = types;
    std::vector<double> u(static_cast<std::size_t>(nx * ny));
    std::vector<float> uf(u.size());
    if (dbl) {
        // Option 10036 carries the order and 10260 the array for the result, so the returned
        // pointer is only tested for null.
        if (!imsl_d_fast_poisson_2d(d_rhs, d_bc, c, nx, ny, d.ax, d.bx, d.ay, d.by, types, int64_t{10036}, order,
                                    int64_t{10260}, u.data(), NUMLIB_END))
            return -1;
    } else {
        if (!imsl_f_fast_poisson_2d(f_rhs, f_bc, static_cast<float>(c), nx, ny, static_cast<float>(d.ax),
                                    static_cast<float>(d.bx), static_cast<float>(d.ay), static_cast<float>(d.by),
                                    types, int64_t{10036}, order, int64_t{10260}, uf.data(), NUMLIB_END))
            return -1;
        // Widening the float result lets both precisions share the error computation below.
        for (std::size_t k = 0; k < u.size(); ++k) u[k] = uf[k];
    }
    // With c = 0 and no side of type 1 the solution is fixed up to a constant.
    const bool free = c == 0 && types[0] != 1 && types[1] != 1 && types[2] != 1 && types[3] != 1;
    std::vector<double> diff(u.size());
    double shift = 0;
    for (int64_t i = 0; i < nx; ++i)
        for (int64_t j = 0; j < ny; ++j) {
            const double x = d.ax + (d.bx - d.ax) * static_cast<double>(i) / static_cast<double>(nx - 1);
            const double y = d.ay + (d.by - d.ay) * static_cast<double>(j) / static_cast<double>(ny - 1);
            const std::size_t k = static_cast<std::size_t>(i * ny + j);
            diff[k] = u[k] - s(x, y).u;
            // Accumulates the mean difference. If the result were the exact solution plus 5
            // everywhere, shift would be 5 and, in the free case, the error would be 0.
            shift += diff[k] / static_cast<double>(u.size());
        }
    double err = 0;
    for (double v : diff) err = std::max(err, std::fabs(v - (free ? shift : 0)));
    return err;
}

class Poisson : public ::testing::Test {
protected:
    void SetUp() override {
        RecordBoth();
        g_fail_at = 0;
        g_rhs_calls = 0;
    }
};

struct Combo {
    const char *name;
    // Type 1 prescribes the value, 2 the derivative and 3 periodicity. Type 3 must stand on both
    // opposite sides, 0 with 2 or 1 with 3.
    int32_t types[4];  // sides 0: x = bx, 1: y = ay, 2: x = ax, 3: y = by
    Solution sol;
    int64_t nx, ny;  // coarse grid; the fine one halves the spacing
};

// Only the last row has no side of type 1, so with c = 0 it alone takes the free-constant path in
// MaxError. Its 18 points in y give 17 intervals, a prime, as nx = 14 gives 13 in x.
const Combo kCombos[] = {
    {"all Dirichlet", {1, 1, 1, 1}, smooth, 17, 13},
    {"Neumann on both x-sides", {2, 1, 2, 1}, smooth, 17, 13},
    {"Dirichlet left, Neumann right", {2, 1, 1, 1}, smooth, 17, 13},
    {"Neumann left, Dirichlet right", {1, 1, 2, 1}, smooth, 17, 13},
    {"Neumann in y", {1, 2, 1, 2}, smooth, 13, 17},
    {"mixed in y", {1, 2, 1, 1}, smooth, 13, 17},
    {"Neumann everywhere but one side", {2, 2, 2, 1}, smooth, 17, 17},
    {"periodic in x", {3, 1, 3, 1}, periodic_x, 17, 13},
    {"periodic in x, nx - 1 prime", {3, 2, 3, 1}, periodic_x, 14, 13},
    {"periodic in y", {1, 3, 1, 3}, periodic_y, 13, 17},
    {"periodic in y, Neumann in x", {2, 3, 2, 3}, periodic_y, 13, 18},
};

TEST_F(Poisson, ConvergesAtOrderTwoAndFourOnEveryTransform) {
    for (const Combo &k : kCombos)
        for (double c : {0.0, -3.0}) {
            SCOPED_TRACE(std::string(k.name) + " c = " + std::to_string(c));
            // Doubles the number of intervals, not of points: 17 points have 16 intervals, so the
            // fine grid has 33 points and exactly half the spacing.
            const int64_t fx = 2 * (k.nx - 1) + 1, fy = 2 * (k.ny - 1) + 1;
            const double e2 = MaxError(k.sol, k.types, c, k.nx, k.ny, 2);
            const double e2f = MaxError(k.sol, k.types, c, fx, fy, 2);
            const double e4 = MaxError(k.sol, k.types, c, k.nx, k.ny, 4);
            const double e4f = MaxError(k.sol, k.types, c, fx, fy, 4);
            // Only the free constant's warning: Neumann data meet the discrete
            // compatibility condition to the order of the scheme.
            for (const Delivery &d : g_deliveries) EXPECT_EQ(NUMLIB_MATH_INCONSISTENT_EQUATIONS, d.code) << d.text;
            g_deliveries.clear();
            // MaxError returns -1 on failure, and a negative or zero divisor would make the ratios
            // below meaningless.
            ASSERT_GT(e2f, 0);
            // Halving the spacing should divide the error by about 4 at order two and 16 at order
            // four; 3.5 and 12 leave slack for coarse grids.
            EXPECT_GE(e2 / e2f, 3.5) << e2 << " " << e2f;
            EXPECT_GE(e4 / e4f, 12) << e4 << " " << e4f;
            EXPECT_LT(e2, 0.05);
            // the float entry computes in double and rounds
            const double ef = MaxError(k.sol, k.types, c, fx, fy, 4, kBox, false);
            EXPECT_LT(ef, e4f + 1e-4);
        }
}

TEST_F(Poisson, CubicIsExactAtOrderTwo) {
    const int32_t types[4] = {1, 1, 1, 1};
    // The box starts away from the origin and has unequal spacings, 3/8 in x and 0.75/11 in y, so
    // a mix-up of offsets or steps would show. Only rounding error is left to bound.
    for (double c : {0.0, -3.0}) EXPECT_LT(MaxError(cubic, types, c, 9, 12, 2, {-1, 2, 0.5, 1.25}), 1e-11);
}

TEST_F(Poisson, LayoutIsYFastestAndSidesAreNumbered) {
    // Every side returns its own constant; f = 0, c = 0.
    const int32_t types[4] = {1, 1, 1, 1};
    auto rhs = [](double, double) { return 0.0; };
    auto bc = [](int32_t side, double, double) { return 10.0 + side; };
    const int64_t nx = 5, ny = 7;
    // The fill of -1 matches no boundary constant, so an edge entry that was never written would
    // be noticed.
    std::vector<double> u(nx * ny, -1);
    ASSERT_NE(nullptr, imsl_d_fast_poisson_2d(rhs, bc, 0, nx, ny, 0, 2, 0, 3, types, int64_t{10260}, u.data(),
                                              NUMLIB_END));
    for (int64_t j = 0; j < ny; ++j) {
        // The x-sides own the corners: u at (ax, ay) is 12, not 11. That is why the loop over the
        // y-sides leaves out i = 0 and i = nx - 1.
        EXPECT_EQ(u[static_cast<std::size_t>(0 * ny + j)], 12.0);         // x = ax: side 2, with the corners
        EXPECT_EQ(u[static_cast<std::size_t>((nx - 1) * ny + j)], 10.0);  // x = bx: side 0
    }
    for (int64_t i = 1; i < nx - 1; ++i) {
        EXPECT_EQ(u[static_cast<std::size_t>(i * ny)], 11.0);           // y = ay: side 1
        EXPECT_EQ(u[static_cast<std::size_t>(i * ny + ny - 1)], 13.0);  // y = by: side 3
    }
    // A linear solution on a non-square grid puts x_i, y_j at i * ny + j.
    const int32_t lin_types[4] = {1, 1, 1, 1};
    auto lrhs = [](double, double) { return 0.0; };
    auto lbc = [](int32_t, double x, double y) { return 100 * x + y; };
    // With 5 by 7 points on a 4 by 6 box both spacings are 1, so the value at (i, j) is 100i + j.
    // For i = 2, j = 3, index 17 must hold 203.
    double *v = imsl_d_fast_poisson_2d(lrhs, lbc, 0, nx, ny, 0, 4, 0, 6, lin_types, NUMLIB_END);
    ASSERT_NE(nullptr, v);
    for (int64_t i = 0; i < nx; ++i)
        for (int64_t j = 0; j < ny; ++j)
            EXPECT_NEAR(v[static_cast<std::size_t>(i * ny + j)], 100.0 * i + j, 1e-9);
    // Without option 10260 the library allocates the result and the caller has to free it.
    imsl_free_allocated_memory(v);
}

TEST_F(Poisson, PureNeumannGivesTheZeroMeanSolution) {
    const int32_t types[4] = {2, 2, 2, 2};
    // The added 5 changes neither the gradient nor the Laplacian, so the solver's data are the
    // same as for u alone.
    auto sol = [](double x, double y) -> Exact {
        const double u = std::cos(kPi * x) * std::cos(kPi * y);
        return {u + 5, -kPi * std::sin(kPi * x) * std::cos(kPi * y), -kPi * std::cos(kPi * x) * std::sin(kPi * y),
                -2 * kPi * kPi * u};
    };
    // Compatible data: the constant 5 is not seen, the zero-mean one returned.
    g_sol = sol, g_c = 0, g_types = types;
    const int64_t n = 33;
    std::vector<double> u(n * n);
    ASSERT_NE(nullptr,
              imsl_d_fast_poisson_2d(d_rhs, d_bc, 0, n, n, 0, 1, 0, 1, types, int64_t{10260}, u.data(), NUMLIB_END));
    EXPECT_TRUE(g_deliveries.empty()) << g_deliveries[0].text;
    double err = 0, mean = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const double x = static_cast<double>(i) / (n - 1), y = static_cast<double>(j) / (n - 1);
            err = std::max(err, std::fabs(u[static_cast<std::size_t>(i * n + j)] - (sol(x, y).u - 5)));
            mean += u[static_cast<std::size_t>(i * n + j)];
        }
    // No order is passed, so this also pins the default. A second-order scheme would leave an
    // error near pi^2 h^2 / 12, about 8e-4 for h = 1/32, far above this bound.
    EXPECT_LT(err, 2e-5);
    // The plain average over all nodes is tested, edges weighted like interior points. The
    // cosine's samples cancel in pairs about the middle, so the exact solution has zero mean in
    // this sense too.
    EXPECT_LT(std::fabs(mean) / (n * n), 1e-14);
    // f = 1 with zero fluxes breaks the condition: a warning, a solution.
    auto one = [](double, double) { return 1.0; };
    auto zero = [](int32_t, double, double) { return 0.0; };
    double *v = imsl_d_fast_poisson_2d(one, zero, 0, 9, 9, 0, 1, 0, 1, types, NUMLIB_END);
    ASSERT_NE(nullptr, v);
    imsl_free_allocated_memory(v);
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_WARNING, g_deliveries[0].type);
    EXPECT_EQ(NUMLIB_MATH_INCONSISTENT_EQUATIONS, g_deliveries[0].code);
}

TEST_F(Poisson, CoefficientAtAnEigenvalueIsSingular) {
    const int32_t types[4] = {1, 1, 1, 1};
    const int64_t n = 9;
    const double h = 1.0 / (n - 1), s = std::sin(kPi / (2 * (n - 1)));
    // Each direction of the five-point Laplacian contributes 4 s^2 / h^2. For n = 9 the sum is
    // about 19.49, while the continuous value 2 pi^2 is about 19.74; the discrete one is needed to
    // make the system singular.
    const double c = 2 * 4 * s * s / (h * h);  // minus the lowest eigenvalue
    auto zero = [](double, double) { return 0.0; };
    auto bzero = [](int32_t, double, double) { return 0.0; };
    // Zero data do not rescue the call: unlike the pure Neumann case, which only warns, this one
    // is fatal and returns null.
    EXPECT_EQ(nullptr, imsl_d_fast_poisson_2d(zero, bzero, c, n, n, 0, 1, 0, 1, types, NUMLIB_END));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_FATAL, g_deliveries[0].type);
    EXPECT_EQ(NUMLIB_MATH_SINGULAR_MATRIX, g_deliveries[0].code);
}

TEST_F(Poisson, ChecksTheArguments) {
    auto zero = [](double, double) { return 0.0; };
    auto bzero = [](int32_t, double, double) { return 0.0; };
    // t0 and t4 hold a type just below and just above the range 1 to 3. half and half_y mark one
    // side periodic while the opposite side is not.
    const int32_t ok[4] = {1, 1, 1, 1}, t0[4] = {1, 0, 1, 1}, t4[4] = {1, 1, 4, 1}, half[4] = {3, 1, 1, 1},
                  half_y[4] = {1, 1, 1, 3};
    // ax and ay are fixed at 0 in the call, so bx = 0 tests an empty interval and by = -1 a
    // reversed one. Each row has a single fault, which keeps the expected code independent of the
    // order of the checks.
    struct Case {
        const int32_t *types;
        int64_t nx, ny, order;
        double bx, by;
        int64_t code;
    } cases[] = {
        {ok, 3, 5, 2, 1, 1, NUMLIB_MATH_NX_GTE_FOUR},
        {ok, 5, 3, 2, 1, 1, NUMLIB_MATH_NY_GTE_FOUR},
        {ok, 5, 5, 3, 1, 1, NUMLIB_MATH_IORDER_TWO_OR_FOUR},
        {t0, 5, 5, 2, 1, 1, NUMLIB_MATH_BOUNDARY_COND_ERROR},
        {t4, 5, 5, 2, 1, 1, NUMLIB_MATH_BOUNDARY_COND_ERROR},
        {half, 5, 5, 2, 1, 1, NUMLIB_MATH_BOUNDARY_COND_ERROR},
        {half_y, 5, 5, 2, 1, 1, NUMLIB_MATH_BOUNDARY_COND_ERROR},
        {ok, 5, 5, 2, 0, 1, NUMLIB_MATH_BX_GT_AX},
        {ok, 5, 5, 2, 1, -1, NUMLIB_MATH_BY_GT_AY},
    };
    for (const Case &k : cases) {
        g_deliveries.clear();
        EXPECT_EQ(nullptr, imsl_d_fast_poisson_2d(zero, bzero, 0, k.nx, k.ny, 0, k.bx, 0, k.by, k.types,
                                                  int64_t{10036}, k.order, NUMLIB_END));
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
        EXPECT_EQ(k.code, g_deliveries[0].code) << g_deliveries[0].text;
    }
}

TEST_F(Poisson, StopInTheRightHandSideEndsTheCall) {
    const int32_t types[4] = {1, 1, 1, 1};
    g_fail_at = 5;
    // A negative value is MaxError's sign that the solver returned null. The count of 5 shows that
    // no right-hand side call follows the request, and the empty list that a stop is not reported
    // as an error.
    EXPECT_LT(MaxError(smooth, types, 0, 9, 9, 4), 0);
    EXPECT_EQ(5, g_rhs_calls);
    EXPECT_TRUE(g_deliveries.empty());
}

}  // namespace
