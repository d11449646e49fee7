// Powell's hybrid method on Moré, Garbow and Hillstrom's systems (ACM TOMS
// 7, 1981) from their standard starts, with and without the Jacobian; the
// trigonometric system's stall; the refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// Drives the solver through callbacks that carry only n, x and an output array, so the global
// g_name selects the system and a test sets it before calling the solver. The double and float
// callbacks all end in mgh, and the tests call mgh again on the returned point, so a result is
// judged by residuals computed here as well as by the solver's own report. Messages are read from
// g_deliveries, which is cleared where a check must see one call alone.
std::string g_name;
int g_jac_calls = 0;

// Values and (when j is not null) the row-major Jacobian of system g_name.
void mgh(int n, const double *x, double *f, double *j) {
    // Built even when j is null, so the branches can store derivatives without a test. Entries
    // that are zero everywhere may be left out: for Rosenbrock at(1, 1) stays 0 because f[1] does
    // not depend on x[1].
    std::vector<double> J(static_cast<size_t>(n * n), 0.0);
    auto at = [&](int r, int c) -> double & { return J[static_cast<size_t>(r * n + c)]; };
    if (g_name == "rosenbrock") {
        f[0] = 10 * (x[1] - x[0] * x[0]);
        f[1] = 1 - x[0];
        at(0, 0) = -20 * x[0], at(0, 1) = 10, at(1, 0) = -1;
    } else if (g_name == "powell_badly_scaled") {
        f[0] = 1e4 * x[0] * x[1] - 1;
        f[1] = std::exp(-x[0]) + std::exp(-x[1]) - 1.0001;
        at(0, 0) = 1e4 * x[1], at(0, 1) = 1e4 * x[0], at(1, 0) = -std::exp(-x[0]), at(1, 1) = -std::exp(-x[1]);
    } else if (g_name == "helical_valley") {
        const double pi = 3.14159265358979323846, r2 = x[0] * x[0] + x[1] * x[1], r = std::sqrt(r2);
        // atan covers half a turn, so th lies between -0.25 and 0.25 until the left half plane
        // adds 0.5. At the start (-1, 0, 0) th is 0.5 and r is 1, which gives f = (-50, 0, 0).
        double th = std::atan(x[1] / x[0]) / (2 * pi);
        if (x[0] < 0) th += 0.5;
        f[0] = 10 * (x[2] - 10 * th);
        f[1] = 10 * (r - 1);
        f[2] = x[2];
        at(0, 0) = 100 * x[1] / (2 * pi * r2), at(0, 1) = -100 * x[0] / (2 * pi * r2), at(0, 2) = 10;
        at(1, 0) = 10 * x[0] / r, at(1, 1) = 10 * x[1] / r, at(2, 2) = 1;
    } else if (g_name == "brown_almost_linear") {
        double s = 0, p = 1;
        for (int i = 0; i < n; ++i) s += x[i], p *= x[i];
        for (int i = 0; i + 1 < n; ++i) {
            // s already contains x[i], so x[i] counts twice here and the diagonal derivative is 2.
            // With all x equal to 1, f[i] is 1 + n - (n + 1) = 0.
            f[i] = x[i] + s - (n + 1);
            for (int c = 0; c < n; ++c) at(i, c) = c == i ? 2 : 1;
        }
        f[n - 1] = p - 1;
        for (int c = 0; c < n; ++c) {
            // The product without x[c] is formed afresh instead of as p / x[c], which would fail
            // for a component equal to 0.
            double q = 1;
            for (int k = 0; k < n; ++k)
                if (k != c) q *= x[k];
            at(n - 1, c) = q;
        }
    } else if (g_name == "discrete_boundary") {
        const double hh = 1.0 / (n + 1);
        for (int i = 0; i < n; ++i) {
            const double t = (i + 1) * hh, xm = i > 0 ? x[i - 1] : 0, xp = i + 1 < n ? x[i + 1] : 0;
            const double u = x[i] + t + 1;
            f[i] = 2 * x[i] - xm - xp + hh * hh * u * u * u / 2;
            at(i, i) = 2 + 1.5 * hh * hh * u * u;
            if (i > 0) at(i, i - 1) = -1;
            if (i + 1 < n) at(i, i + 1) = -1;
        }
    } else if (g_name == "broyden_tridiagonal") {
        for (int i = 0; i < n; ++i) {
            const double xm = i > 0 ? x[i - 1] : 0, xp = i + 1 < n ? x[i + 1] : 0;
            // At the start of all -1 an inner equation gives -5 + 1 + 2 + 1 = -1.
            f[i] = (3 - 2 * x[i]) * x[i] - xm - 2 * xp + 1;
            at(i, i) = 3 - 4 * x[i];
            if (i > 0) at(i, i - 1) = -1;
            if (i + 1 < n) at(i, i + 1) = -2;
        }
    } else if (g_name == "trigonometric") {
        double sc = 0;
        for (int i = 0; i < n; ++i) sc += std::cos(x[i]);
        for (int i = 0; i < n; ++i) {
            f[i] = n - sc + (i + 1) * (1 - std::cos(x[i])) - std::sin(x[i]);
            for (int c = 0; c < n; ++c) at(i, c) = std::sin(x[c]);
            // The loop above stores the derivative of -sc, the same in each row; the row's own
            // cosine and sine terms add to the diagonal only.
            at(i, i) += (i + 1) * std::sin(x[i]) - std::cos(x[i]);
        }
    }
    if (j)
        for (size_t k = 0; k < J.size(); ++k) j[k] = J[k];
}

void fcn_d(int64_t n, double *x, double *f) { mgh(static_cast<int>(n), x, f, nullptr); }
void jac_d(int64_t n, double *x, double *j) {
    ++g_jac_calls;
    std::vector<double> f(static_cast<size_t>(n));
    mgh(static_cast<int>(n), x, f.data(), j);
}
// Widens x, evaluates in double and narrows the result, so the float runs see single-precision
// arguments and values but no single-precision rounding inside the formulas.
void fcn_f(int64_t n, float *x, float *f) {
    std::vector<double> xd(x, x + n), fd(static_cast<size_t>(n));
    mgh(static_cast<int>(n), xd.data(), fd.data(), nullptr);
    for (int64_t i = 0; i < n; ++i) f[i] = static_cast<float>(fd[static_cast<size_t>(i)]);
}
void jac_f(int64_t n, float *x, float *j) {
    std::vector<double> xd(x, x + n), fd(static_cast<size_t>(n)), jd(static_cast<size_t>(n * n));
    mgh(static_cast<int>(n), xd.data(), fd.data(), jd.data());
    for (int64_t i = 0; i < n * n; ++i) j[i] = static_cast<float>(jd[static_cast<size_t>(i)]);
}

struct Sys {
    const char *name;
    std::vector<double> start;
    bool in_float;  // also checked in single precision
};

std::vector<Sys> systems() {
    return {
        {"rosenbrock", {-1.2, 1}, true},
        {"powell_badly_scaled", {0, 1}, false},
        {"helical_valley", {-1, 0, 0}, true},
        {"brown_almost_linear", std::vector<double>(10, 0.5), true},
        {"discrete_boundary", [] {
             std::vector<double> s(10);
             // This is t (t - 1) at the grid points t = (i + 1) / 11; the first value is 1/11 *
             // -10/11, about -0.083.
             for (int i = 0; i < 10; ++i) s[i] = (i + 1) / 11.0 * ((i + 1) / 11.0 - 1);
             return s;
         }(), false},
        {"broyden_tridiagonal", std::vector<double>(10, -1), false},
    };
}

class ZerosSys : public ::testing::Test {
protected:
    void SetUp() override { RecordBoth(); }
};

TEST_F(ZerosSys, MoreGarbowHillstromToTheirZeros) {
    for (const Sys &s : systems()) {
        g_name = s.name;
        const int64_t n = static_cast<int64_t>(s.start.size());
        for (bool with_jac : {false, true}) {
            std::vector<double> x(static_cast<size_t>(n)), guess = s.start;
            double fnorm = -1;
            g_deliveries.clear();
            g_jac_calls = 0;
            const double tol = 1e-12;
            if (with_jac)
                imsl_d_zeros_sys_eqn(fcn_d, n, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                                     guess.data(), int64_t{NUMLIB_OPT_FNORM}, &fnorm, int64_t{NUMLIB_OPT_ZERO_ERR_REL},
                                     &tol, int64_t{NUMLIB_OPT_JACOBIAN}, jac_d, 0);
            else
                imsl_d_zeros_sys_eqn(fcn_d, n, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                                     guess.data(), int64_t{NUMLIB_OPT_FNORM}, &fnorm, int64_t{NUMLIB_OPT_ZERO_ERR_REL},
                                     &tol, 0);
            std::vector<double> f(static_cast<size_t>(n));
            mgh(static_cast<int>(n), x.data(), f.data(), nullptr);
            double worst = 0;
            for (double v : f) worst = std::max(worst, std::fabs(v));
            EXPECT_LE(worst, 1e-10) << s.name << (with_jac ? " with Jacobian" : "");
            // fnorm is a sum of squares, as the trigonometric test checks, so 1e-20 corresponds to
            // a single residual of 1e-10.
            EXPECT_LE(fnorm, 1e-20) << s.name;
            // With a Jacobian supplied the solver must have called it at least once; without one
            // the count must still be 0.
            EXPECT_EQ(g_jac_calls > 0, with_jac) << s.name;
            for (const Delivery &d : g_deliveries) EXPECT_LT(d.type, NUMLIB_FATAL) << s.name << ": " << d.text;
        }
        if (!s.in_float) continue;
        for (bool with_jac : {false, true}) {
            std::vector<float> x(static_cast<size_t>(n)), guess(s.start.begin(), s.start.end());
            g_deliveries.clear();
            if (with_jac)
                imsl_f_zeros_sys_eqn(fcn_f, n, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                                     guess.data(), int64_t{NUMLIB_OPT_JACOBIAN}, jac_f, 0);
            else
                imsl_f_zeros_sys_eqn(fcn_f, n, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                                     guess.data(), 0);
            std::vector<double> xd(x.begin(), x.end()), f(static_cast<size_t>(n));
            // The float result is widened and judged in double. The bound is looser than above,
            // and no tolerance option is passed in these runs.
            mgh(static_cast<int>(n), xd.data(), f.data(), nullptr);
            for (double v : f) EXPECT_LE(std::fabs(v), 1e-4) << s.name << " float" << (with_jac ? " with Jacobian" : "");
        }
    }
}

TEST_F(ZerosSys, TrigonometricStallsWithThePointStored) {
    g_name = "trigonometric";
    // The filler -7 gives large residuals, with f[0] about 3.4, so an x left unwritten would fail
    // the comparison with fnorm at the end.
    std::vector<double> x(10, -7), guess(10, 0.1);
    double fnorm = -1;
    imsl_d_zeros_sys_eqn(fcn_d, int64_t{10}, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                         guess.data(), int64_t{NUMLIB_OPT_FNORM}, &fnorm, int64_t{NUMLIB_OPT_JACOBIAN}, jac_d, 0);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NO_PROGRESS);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
    EXPECT_NEAR(fnorm, 2.8e-5, 0.2e-5);
    std::vector<double> f(10);
    mgh(10, x.data(), f.data(), nullptr);
    double ss = 0;
    for (double v : f) ss += v * v;
    // Ties fnorm to the sum of squares and not to its root, which would be about 5.3e-3, and to
    // the point left in x despite the fatal message.
    EXPECT_NEAR(ss, fnorm, 1e-12);
}

TEST_F(ZerosSys, IterationLimitAndRefusals) {
    g_name = "rosenbrock";
    std::vector<double> x(2), guess = {-1.2, 1};
    imsl_d_zeros_sys_eqn(fcn_d, int64_t{2}, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_XGUESS},
                         guess.data(), int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{2}, 0);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_TOO_MANY_FCN_EVALS);
    EXPECT_NE(x[0], 0.0);  // the point reached is stored

    // The tolerance option takes an address, so the bad value needs a variable. The list is
    // cleared once; each refusal is then read from the back as the newest message, and the three
    // expected codes differ.
    const double neg = -1;
    g_deliveries.clear();
    EXPECT_EQ(imsl_d_zeros_sys_eqn(fcn_d, int64_t{0}, 0), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NUMBER_EQUN_UNKN_LT_1);
    EXPECT_EQ(imsl_d_zeros_sys_eqn(fcn_d, int64_t{2}, int64_t{NUMLIB_OPT_ZERO_ERR_REL}, &neg, 0), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_ERRREL_LESS_THAN_ZERO);
    // A limit of 0 must be refused too, not just a negative one.
    EXPECT_EQ(imsl_d_zeros_sys_eqn(fcn_d, int64_t{2}, int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{0}, 0), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_ITMAX_LESS_THAN_ZERO);
}

}  // namespace
