// Quadratic programming: random strictly convex problems against
// quadprog::solve.QP (golden/qp.R), with the optimality conditions checked
// here as well; the small cases with known answers, indefinite H, and the
// conditions the entry reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <lapacke.h>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// Matrices are stored by rows: h is n by n and a is m by n. The first meq rows of a are equalities
// and the rest mean row times x >= b. x, lambda and obj are the reference solution, with one
// multiplier per row.
struct Case {
    int n, m, meq;
    std::vector<double> h, g, a, b, x, lambda;
    double obj;
};

const std::vector<Case> kCases = {
#include "golden/qp_golden.inc"
};

double dot(const double *u, const double *v, int n) {
    double s = 0;
    for (int k = 0; k < n; ++k) s += u[k] * v[k];
    return s;
}

// Feasibility, stationarity H x + g = sum lambda_i A_i, signs and
// complementary slackness, each relative to the size of its terms.
void expect_kkt(const Case &c, const std::vector<double> &x, const std::vector<double> &lam, double tol) {
    const int n = c.n;
    for (int i = 0; i < c.m; ++i) {
        // The slack of row i, which is zero when the constraint is active and positive when an
        // inequality has room to spare. The index is widened before it is multiplied.
        const double s = dot(&c.a[static_cast<size_t>(i) * n], x.data(), n) - c.b[i];
        const double scale = 1 + std::fabs(c.b[i]);
        // An equality needs only a zero slack. Its multiplier may have either sign, so that is
        // left to the stationarity check.
        if (i < c.meq)
            EXPECT_NEAR(s, 0, tol * scale) << "equality " << i;
        else {
            EXPECT_GE(s, -tol * scale) << "inequality " << i;
            // The sign is checked without tolerance: an inactive constraint has to report 0 or
            // more, not a small negative remainder.
            EXPECT_GE(lam[i], 0) << "multiplier " << i;
            // Either the slack or the multiplier must vanish. An error in the slack is magnified
            // by the multiplier, so the tolerance grows with it.
            EXPECT_NEAR(lam[i] * s, 0, tol * scale * (1 + std::fabs(lam[i]))) << "slackness " << i;
        }
    }
    for (int j = 0; j < n; ++j) {
        // r sums the signed terms, which should cancel, while size sums their magnitudes to show
        // how much rounding is to be expected. With h = 2I, g = (-2, 0), x = (1, 0) and zero
        // multipliers, the first component gives r = -2 + 2 = 0 and size = 4.
        double r = c.g[j], size = std::fabs(c.g[j]);
        for (int k = 0; k < n; ++k) {
            r += c.h[static_cast<size_t>(j) * n + k] * x[k];
            size += std::fabs(c.h[static_cast<size_t>(j) * n + k] * x[k]);
        }
        for (int i = 0; i < c.m; ++i) {
            r -= lam[i] * c.a[static_cast<size_t>(i) * n + j];
            size += std::fabs(lam[i] * c.a[static_cast<size_t>(i) * n + j]);
        }
        EXPECT_NEAR(r, 0, tol * (1 + size)) << "stationarity " << j;
    }
}

TEST(QuadraticProg, RandomProblemsMatchQuadprogAndMeetTheOptimalityConditions) {
    RecordBoth();
    for (const Case &c0 : kCases) {
        // A mutable copy supplies the non-const data pointers and leaves the golden table
        // untouched.
        Case c = c0;
        SCOPED_TRACE(testing::Message() << "n " << c.n << " m " << c.m << " meq " << c.meq);
        std::vector<double> x(c.n), lam(c.m);
        // added starts at -1 so that the later comparison with 0 shows the entry really wrote it.
        double obj = 0, added = -1;
        double *r = imsl_d_quadratic_prog(c.m, c.n, c.meq, c.a.data(), c.b.data(), c.g.data(), c.h.data(),
                                          int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{NUMLIB_OPT_DUAL},
                                          lam.data(), int64_t{NUMLIB_OPT_OBJ}, &obj,
                                          int64_t{NUMLIB_OPT_ADD_TO_DIAG_H}, &added, int64_t{0});
        ASSERT_EQ(r, x.data());
        EXPECT_TRUE(g_deliveries.empty());
        EXPECT_EQ(added, 0);
        // Starting from 1 keeps the tolerance from shrinking towards zero when the whole solution
        // is small.
        double xs = 1;
        for (double v : c.x) xs = std::max(xs, std::fabs(v));
        for (int j = 0; j < c.n; ++j) EXPECT_NEAR(x[j], c.x[j], 1e-9 * xs) << "x " << j;
        EXPECT_NEAR(obj, c.obj, 1e-9 * (1 + std::fabs(c.obj)));
        // Multipliers: unique except over the repeated last pair of rows;
        // quadprog's signs of those of equalities follow its own internal
        // orientation, so magnitudes are compared (signs: the stationarity check).
        const bool repeated = c.m - c.meq >= 4;
        double ls = 1;
        for (double v : c.lambda) ls = std::max(ls, std::fabs(v));
        // With m = 6 and meq = 2 there are four inequalities, so rows 0 to 3 are compared singly
        // and rows 4 and 5 only by their sum.
        for (int i = 0; i < c.m - (repeated ? 2 : 0); ++i) {
            const double ours = i < c.meq ? std::fabs(lam[i]) : lam[i];
            const double theirs = i < c.meq ? std::fabs(c.lambda[i]) : c.lambda[i];
            EXPECT_NEAR(ours, theirs, 1e-8 * ls) << "lambda " << i;
        }
        if (repeated) {
            // Identical rows pull in the same direction, so only the total is determined:
            // multipliers 3 and 0 satisfy stationarity just as well as 1 and 2.
            EXPECT_NEAR(lam[c.m - 2] + lam[c.m - 1], c.lambda[c.m - 2] + c.lambda[c.m - 1], 1e-8 * ls);
        }
        expect_kkt(c, x, lam, 1e-9);
    }
}

TEST(QuadraticProg, KnownAnswers) {
    RecordBoth();
    // x0^2 + x1^2 - 2 x0 subject to x0 + x1 = 1: (1, 0), value -1, nothing added.
    double a[] = {1, 1}, b[] = {1}, g[] = {-2, 0}, h[] = {2, 0, 0, 2}, x[2], obj = 0, added = -1, lam[1];
    ASSERT_NE(imsl_d_quadratic_prog(1, 2, 1, a, b, g, h, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_OBJ},
                                    &obj, int64_t{NUMLIB_OPT_ADD_TO_DIAG_H}, &added, int64_t{NUMLIB_OPT_DUAL}, lam,
                                    int64_t{0}),
              nullptr);
    // The objective is half x'Hx plus g'x, so squares with coefficient 1 put 2 on the diagonal of
    // H.
    EXPECT_NEAR(x[0], 1, 1e-14);
    EXPECT_NEAR(x[1], 0, 1e-14);
    EXPECT_NEAR(obj, -1, 1e-14);
    EXPECT_EQ(added, 0);
    EXPECT_NEAR(lam[0], 0, 1e-14);  // the unconstrained minimum (1, 0) lies on the line
    // m = 0: the unconstrained minimum -H^-1 g.
    double h2[] = {4, 1, 1, 3}, g2[] = {1, 2}, x2[2];
    // Without constraints the matrix and right-hand side may be null. H has determinant 11 and
    // H^-1 g is (3 - 2, -1 + 8) / 11, hence the answer (-1/11, -7/11).
    ASSERT_NE(imsl_d_quadratic_prog(0, 2, 0, nullptr, nullptr, g2, h2, int64_t{NUMLIB_OPT_RETURN_USER}, x2, int64_t{0}),
              nullptr);
    EXPECT_NEAR(x2[0], -1.0 / 11, 1e-15);
    EXPECT_NEAR(x2[1], -7.0 / 11, 1e-15);
    // Consistent dependent equalities, and a bound that becomes active: min |x - (2, 2)|^2, x0 + x1 = 1
    // twice over, x0 >= 0.8.
    double a3[] = {1, 1, 2, 2, 1, 0}, b3[] = {1, 2, 0.8}, g3[] = {-4, -4}, h3[] = {2, 0, 0, 2}, x3[2], l3[3];
    ASSERT_NE(imsl_d_quadratic_prog(3, 2, 2, a3, b3, g3, h3, int64_t{NUMLIB_OPT_RETURN_USER}, x3,
                                    int64_t{NUMLIB_OPT_DUAL}, l3, int64_t{0}),
              nullptr);
    // On the line alone the nearest point to (2, 2) is (0.5, 0.5), which breaks x0 >= 0.8, so the
    // bound moves the answer to (0.8, 0.2).
    EXPECT_NEAR(x3[0], 0.8, 1e-14);
    EXPECT_NEAR(x3[1], 0.2, 1e-14);
    // Stationarity gives -3.6 for the equalities together and -2.4 + 3.6 = 1.2 for the bound. The
    // first two multipliers are not checked, because dependent rows can share -3.6 in many ways.
    EXPECT_GT(l3[2], 0);
    EXPECT_TRUE(g_deliveries.empty());
    // Single precision computes in double and rounds.
    float af[] = {1, 1}, bf[] = {1}, gf[] = {-2, 0}, hf[] = {2, 0, 0, 2}, xf[2], objf = 0;
    ASSERT_NE(imsl_f_quadratic_prog(1, 2, 1, af, bf, gf, hf, int64_t{NUMLIB_OPT_RETURN_USER}, xf,
                                    int64_t{NUMLIB_OPT_OBJ}, &objf, int64_t{0}),
              nullptr);
    EXPECT_FLOAT_EQ(xf[0], 1);
    EXPECT_FLOAT_EQ(objf, -1);
}

TEST(QuadraticProg, IndefiniteHessianIsShiftedUntilPositiveDefinite) {
    RecordBoth();
    // Eigenvalues 3 and -1; 0 <= x <= 1 in both variables.
    double h[] = {1, 2, 2, 1}, g[] = {-1, 0.5}, a[] = {1, 0, 0, 1, -1, 0, 0, -1}, b[] = {0, 0, -1, -1}, x[2],
           added = 0;
    ASSERT_NE(imsl_d_quadratic_prog(4, 2, 0, a, b, g, h, int64_t{NUMLIB_OPT_RETURN_USER}, x,
                                    int64_t{NUMLIB_OPT_ADD_TO_DIAG_H}, &added, int64_t{0}),
              nullptr);
    // The smallest eigenvalue is -1, so only a shift above 1 makes every eigenvalue positive.
    EXPECT_GT(added, 1);
    double s[] = {h[0] + added, h[1], h[2], h[3] + added};
    // The Cholesky factorisation returns 0 only if it completes, which confirms that the reported
    // shift really gives a positive definite matrix. It overwrites s.
    EXPECT_EQ(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', 2, s, 2), 0);
    for (double v : x) {
        // The bounds are met up to rounding only. Rows three and four state x <= 1 as -x >= -1.
        EXPECT_GE(v, -1e-14);
        EXPECT_LE(v, 1 + 1e-14);
    }
}

TEST(QuadraticProg, ConditionsCarryTheirNames) {
    double a[] = {1, -1}, b[] = {1, 0}, g[] = {0}, h[] = {1}, x[1];
    RecordBoth();
    // x >= 1 and -x >= 0: nothing is feasible.
    EXPECT_EQ(imsl_d_quadratic_prog(2, 1, 0, a, b, g, h, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_SYSTEM_INCONSISTENT);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
    // Dependent equalities that disagree.
    double a2[] = {1, 1, 2, 2}, b2[] = {1, 3}, g2[] = {0, 0}, h2[] = {1, 0, 0, 1}, x2[2];
    RecordBoth();
    // The second row is twice the first, but 3 is not twice 1, so the sum of the variables would
    // have to be both 1 and 1.5.
    EXPECT_EQ(imsl_d_quadratic_prog(2, 2, 2, a2, b2, g2, h2, int64_t{NUMLIB_OPT_RETURN_USER}, x2, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_SYSTEM_INCONSISTENT);
    struct Bad {
        int64_t m, n, meq, code;
    };
    // In the second row meq = 0 also exceeds m = -1, yet the negative constraint count is the
    // error that must be reported.
    for (const Bad &c : {Bad{1, 0, 0, NUMLIB_MATH_N_MUST_BE_POSITIVE}, Bad{-1, 1, 0, NUMLIB_MATH_LINEAR_CONSTRAINT_VALUE},
                         Bad{1, 1, 2, NUMLIB_MATH_NEQ_CANNOT_BE_GT_NCON}}) {
        RecordBoth();
        EXPECT_EQ(imsl_d_quadratic_prog(c.m, c.n, c.meq, a, b, g, h, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{0}),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        // Arguments that make no sense are terminal, whereas a well-formed problem without a
        // feasible point is fatal.
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

}  // namespace
