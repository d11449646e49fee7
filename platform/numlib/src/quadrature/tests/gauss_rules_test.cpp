// Gauss rules against mpmath at 40 digits, exactness on monomials against
// closed-form moments, fixed points, outputs skipped, bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/quadrature.h>

#include "recorder.h"

namespace {

// Checks Gauss quadrature rules by passing each one through `rule`, which turns a small weight
// code into the option list of the library entry. `moment` reads the same code to get the exact
// integral, so the two switches must keep the same numbering. Each test calls RecordBoth() before
// the library and then reads `g_deliveries`, where an accepted call leaves nothing and a rejected
// one leaves a single entry. The reference rows, the moments and the bad-input table each drive
// one test.
struct GaussGolden {
    int weight;
    double alpha, beta;
    int64_t n;
    double x, w;
};

// One row per point: the n rows of a rule stand together, in the order the entry returns its
// points, and repeat the rule's parameters. The comparison walks them with a running index, so a
// missing or reordered row would shift everything after it.
const GaussGolden kGauss[] = {
#include "golden/gauss_golden.inc"
};

// Calls the double entry for weight 1 to 7 with its parameters and nfix
// fixed points.
void rule(int weight, double alpha, double beta, int64_t n, double *w, double *x, int nfix = 0, double fa = 0,
          double fb = 0) {
    // the weight's options, then the fixed points, then the closing 0
    auto call = [&](auto... weight_opts) {
        // The number of arguments is fixed at compile time, so each count of fixed points needs
        // its own call. Any nfix other than 0 or 1 takes the two-point branch. Fixed points go by
        // address, and fa and fb live until `rule` returns.
        if (nfix == 0)
            imsl_d_gauss_quad_rule(n, w, x, weight_opts..., NUMLIB_END);
        else if (nfix == 1)
            imsl_d_gauss_quad_rule(n, w, x, weight_opts..., int64_t{NUMLIB_OPT_FIXED_POINT}, &fa, NUMLIB_END);
        else
            imsl_d_gauss_quad_rule(n, w, x, weight_opts..., int64_t{NUMLIB_OPT_TWO_FIXED_POINTS}, &fa, &fb,
                                   NUMLIB_END);
    };
    // A code outside 1 to 7 makes no call and leaves w and x as they were.
    switch (weight) {
    case 1: call(); break;
    case 2: call(int64_t{NUMLIB_OPT_CHEBYSHEV_FIRST}); break;
    case 3: call(int64_t{NUMLIB_OPT_CHEBYSHEV_SECOND}); break;
    case 4: call(int64_t{NUMLIB_OPT_HERMITE}); break;
    case 5: call(int64_t{NUMLIB_OPT_JACOBI}, &alpha, &beta); break;
    case 6: call(int64_t{NUMLIB_OPT_GEN_LAGUERRE}, &alpha); break;
    case 7: call(int64_t{NUMLIB_OPT_COSH}); break;
    }
}

// Multiplies m, m - 2 and so on while the factor exceeds 1, so 5 gives 5 * 3 = 15. For m of 1 or
// less, including -1, the result is 1, which the zeroth Chebyshev moments rely on.
double double_factorial(int m) {
    double r = 1;
    for (int k = m; k > 1; k -= 2) r *= k;
    return r;
}

// The size of the terms the last moment summed (its rounding scale).
double g_moment_scale = 0;

// The integral of x^m against weight `weight`.
double moment(int weight, double alpha, double beta, int m) {
    // Weights 1 to 4 and 7 are even on a symmetric interval, so their odd moments vanish. Jacobi
    // and Laguerre ignore this flag.
    const bool odd = m % 2 == 1;
    switch (weight) {
    case 1: return odd ? 0 : 2.0 / (m + 1);
    // At m = 0 this is pi * 1 / 1, at m = 2 it is pi * 1 / 2.
    case 2: return odd ? 0 : M_PI * double_factorial(m - 1) / double_factorial(m);
    case 3: return odd ? 0 : M_PI * double_factorial(m - 1) / double_factorial(m + 2);
    case 4: return odd ? 0 : std::tgamma((m + 1) / 2.0);
    case 5: {
        // x^m = sum_j C(m, j) (1 + x)^j (-1)^(m-j)
        double s = 0, c = 1;
        for (int j = 0; j <= m; ++j) {
            // The beta function B(alpha + 1, beta + j + 1), taken through logarithms so that large
            // gamma values don't overflow. Both parameters must be above -1 to keep the arguments
            // positive.
            const double b =
                std::exp(std::lgamma(alpha + 1) + std::lgamma(beta + j + 1) - std::lgamma(alpha + beta + j + 2));
            const double t = c * std::pow(2.0, alpha + beta + j + 1) * b;
            s += (m - j) % 2 ? -t : t;
            // Adds the size of each term before its sign, because the signed sum can cancel. With
            // alpha = beta = 0 and m = 1 the terms are -2 and 2: the moment is 0 but the scale is
            // 4.
            g_moment_scale += t;
            // Steps C(m, j) to C(m, j + 1); for m = 4 it runs 1, 4, 6, 4, 1.
            c = c * (m - j) / (j + 1);
        }
        return s;
    }
    case 6: return std::tgamma(m + alpha + 1);
    default: {
        // Indexed by m / 2, so the nine entries reach m = 17, exactly the top degree of a 9-point
        // rule. A larger n in the monomial test needs more entries here.
        static const double kEuler[] = {1, 1, 5, 61, 1385, 50521, 2702765, 199360981, 19391512145.0};
        return odd ? 0 : 2 * kEuler[m / 2] * std::pow(M_PI / 2, m + 1);
    }
    }
}

}  // namespace

TEST(NumlibGaussRules, MatchMpmathAtFortyDigits) {
    RecordBoth();
    size_t i = 0;
    const size_t total = sizeof kGauss / sizeof kGauss[0];
    // No step of its own: the inner loop advances i by g.n, leaving it on the first row of the
    // next rule.
    while (i < total) {
        const GaussGolden &g = kGauss[i];
        SCOPED_TRACE(testing::Message() << "weight " << g.weight << " n " << g.n);
        std::vector<double> w(static_cast<size_t>(g.n)), x(static_cast<size_t>(g.n));
        rule(g.weight, g.alpha, g.beta, g.n, w.data(), x.data());
        const double wtol = g.n == 100 ? 1e-11 : 1e-12;
        for (int64_t k = 0; k < g.n; ++k, ++i) {
            const GaussGolden &p = kGauss[i];
            EXPECT_NEAR(x[static_cast<size_t>(k)], p.x, 1e-12 * std::max(1.0, std::fabs(p.x))) << k;
            // The bound is relative to the weight itself, so tiny outer weights are checked as
            // strictly as large ones.
            EXPECT_NEAR(w[static_cast<size_t>(k)], p.w, wtol * p.w) << k;
        }
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibGaussRules, ExactOnMonomialsWithAndWithoutFixedPoints) {
    struct Case {
        const char *what;
        int weight;
        double alpha, beta;
        int nfix;
        double fa, fb;
    };
    const Case kCases[] = {
        {"Legendre", 1, 0, 0, 0, 0, 0},
        {"Chebyshev first kind", 2, 0, 0, 0, 0, 0},
        {"Chebyshev second kind", 3, 0, 0, 0, 0, 0},
        {"Hermite", 4, 0, 0, 0, 0, 0},
        {"Jacobi", 5, 0.5, -0.25, 0, 0, 0},
        {"Laguerre", 6, 1.5, 0, 0, 0, 0},
        {"1/cosh", 7, 0, 0, 0, 0, 0},
        {"Radau at -1", 1, 0, 0, 1, -1, 0},
        {"Radau at 1.5", 1, 0, 0, 1, 1.5, 0},
        {"Lobatto at -1, 1", 1, 0, 0, 2, -1, 1},
        {"Lobatto at 1, -1.5", 1, 0, 0, 2, 1, -1.5},
        {"Jacobi Radau at 1", 5, 0.5, -0.25, 1, 1, 0},
        {"Jacobi Lobatto", 5, 0.5, -0.25, 2, -1, 1},
        {"Laguerre Radau at 0", 6, 1.5, 0, 1, 0, 0},
    };
    for (int64_t n : {1, 2, 5, 9}) {
        for (const Case &c : kCases) {
            // The entry rejects a rule without more points than fixed points, so the two-point
            // cases start at n = 5 here.
            if (c.nfix >= n) continue;
            SCOPED_TRACE(testing::Message() << c.what << " n " << n);
            RecordBoth();
            std::vector<double> w(static_cast<size_t>(n)), x(static_cast<size_t>(n));
            rule(c.weight, c.alpha, c.beta, n, w.data(), x.data(), c.nfix, c.fa, c.fb);
            EXPECT_TRUE(g_deliveries.empty());
            for (int64_t k = 1; k < n; ++k) EXPECT_LT(x[static_cast<size_t>(k - 1)], x[static_cast<size_t>(k)]);
            // An n-point rule is exact through degree 2n - 1, and each fixed point costs one
            // degree: n = 5 with two fixed points gives 7.
            const int degree = static_cast<int>(2 * n - 1 - c.nfix);
            for (int m = 0; m <= degree; ++m) {
                double s = 0, scale = 0;
                for (int64_t k = 0; k < n; ++k) {
                    const double t = w[static_cast<size_t>(k)] * std::pow(x[static_cast<size_t>(k)], m);
                    s += t;
                    // Odd moments cancel to about 0, so the tolerance follows the size of the
                    // summed terms, not the result.
                    scale += std::fabs(t);
                }
                // `moment` only adds to this, so a value left from the previous degree would
                // loosen the check.
                g_moment_scale = 0;
                const double exact = moment(c.weight, c.alpha, c.beta, m);
                EXPECT_NEAR(s, exact, 1e-12 * std::max(scale, g_moment_scale)) << "degree " << m;
            }
            for (int f = 0; f < c.nfix; ++f) {
                const double want = f == 0 ? c.fa : c.fb;
                bool found = false;
                // Compared with ==, so a fixed point must come back exactly, not merely close.
                for (double v : x) found = found || v == want;
                EXPECT_TRUE(found) << "fixed point " << want;
            }
        }
    }
}

TEST(NumlibGaussRules, OutputsSkippedLargeRulesAndBadInput) {
    RecordBoth();
    // a null weights address: the points only; and the reverse
    std::vector<double> x(5), w(5), x2(5);
    imsl_d_gauss_quad_rule(int64_t{5}, nullptr, x.data(), NUMLIB_END);
    imsl_d_gauss_quad_rule(int64_t{5}, w.data(), nullptr, NUMLIB_END);
    imsl_d_gauss_quad_rule(int64_t{5}, nullptr, x2.data(), NUMLIB_END);
    EXPECT_EQ(x, x2);
    EXPECT_NEAR(w[2], 128.0 / 225, 1e-15);
    // the last weight option wins
    imsl_d_gauss_quad_rule(int64_t{5}, w.data(), x.data(), int64_t{NUMLIB_OPT_HERMITE},
                           int64_t{NUMLIB_OPT_CHEBYSHEV_FIRST}, NUMLIB_END);
    // Every weight of the first-kind Chebyshev rule is pi / n, which tells it apart from the
    // Hermite rule named first.
    EXPECT_NEAR(w[0], M_PI / 5, 1e-14);
    // n = 10^4 in O(n) memory; the weights of the Hermite rule underflow to 0 far out
    std::vector<double> wl(10000), xl(10000);
    imsl_d_gauss_quad_rule(int64_t{10000}, wl.data(), xl.data(), NUMLIB_END);
    double s = 0;
    for (double v : wl) s += v;
    EXPECT_NEAR(s, 2.0, 1e-11);
    std::vector<double> wh(3000), xh(3000);
    imsl_d_gauss_quad_rule(int64_t{3000}, wh.data(), xh.data(), int64_t{NUMLIB_OPT_HERMITE}, NUMLIB_END);
    s = 0;
    for (double v : wh) s += v;
    EXPECT_NEAR(s, std::sqrt(M_PI), 1e-11);
    // The outermost point lies near sqrt(2 * 3000), about 77, where the weight is of the order of
    // exp(-6000), far below the smallest double.
    EXPECT_EQ(wh[0], 0.0);
    EXPECT_TRUE(g_deliveries.empty());
    // float entry
    std::vector<float> wf(3), xf(3);
    imsl_f_gauss_quad_rule(int64_t{3}, wf.data(), xf.data(), NUMLIB_END);
    EXPECT_NEAR(xf[2], std::sqrt(0.6), 1e-7);
    EXPECT_NEAR(wf[1], 8.0 / 9, 1e-7);

    // Parameters are passed by address, so these need names, and they must outlive the lambdas
    // below that capture them by reference.
    const double m1 = -1, m2 = -2, half = 0.5, one = 1, two = 2;
    struct Bad {
        const char *what;
        int64_t code;
        std::function<void()> call;
    };
    double *pw = w.data(), *px = x.data();
    const Bad kBad[] = {
        {"no points", NUMLIB_MATH_NUM_QUADRATURE_POINTS, [&] { imsl_d_gauss_quad_rule(int64_t{0}, pw, px, NUMLIB_END); }},
        {"as many fixed points as points", NUMLIB_MATH_NEED_MORE_QUAD_POINTS,
         [&] { imsl_d_gauss_quad_rule(int64_t{2}, pw, px, int64_t{NUMLIB_OPT_TWO_FIXED_POINTS}, &m1, &one, NUMLIB_END); }},
        {"Jacobi alpha -1", NUMLIB_MATH_WEIGHT_FCN_PARAMETER,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_JACOBI}, &m1, &half, NUMLIB_END); }},
        {"Jacobi beta -2", NUMLIB_MATH_WEIGHT_FCN_PARAMETER,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_JACOBI}, &half, &m2, NUMLIB_END); }},
        {"Laguerre alpha -1", NUMLIB_MATH_WEIGHT_FCN_PARAMETER,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_GEN_LAGUERRE}, &m1, NUMLIB_END); }},
        {"Hermite with a fixed point", NUMLIB_MATH_NO_FIXED_POINTS_ALLOWED,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_HERMITE}, int64_t{NUMLIB_OPT_FIXED_POINT}, &one, NUMLIB_END); }},
        {"1/cosh with a fixed point", NUMLIB_MATH_NO_FIXED_POINTS_ALLOWED,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_COSH}, int64_t{NUMLIB_OPT_FIXED_POINT}, &one, NUMLIB_END); }},
        {"Laguerre with two", NUMLIB_MATH_NFIX_CANNOT_EQUAL_TWO,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_GEN_LAGUERRE}, &half, int64_t{NUMLIB_OPT_TWO_FIXED_POINTS}, &m1, &m2, NUMLIB_END); }},
        {"fixed point inside", NUMLIB_MATH_A_MUST_BE_OUTSIDE_INTERVAL,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_FIXED_POINT}, &half, NUMLIB_END); }},
        {"second fixed point inside", NUMLIB_MATH_B_MUST_BE_OUTSIDE_INTERVAL,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_TWO_FIXED_POINTS}, &m1, &half, NUMLIB_END); }},
        {"both on one side", NUMLIB_MATH_A_AND_B_ON_OPPOSITE_SIDES,
         [&] { imsl_d_gauss_quad_rule(int64_t{3}, pw, px, int64_t{NUMLIB_OPT_TWO_FIXED_POINTS}, &one, &two, NUMLIB_END); }},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        // A marker value: finding it unchanged in w[0] after the call shows that a rejected rule
        // wrote nothing there.
        std::fill(w.begin(), w.end(), -7.0);
        b.call();
        // ASSERT rather than EXPECT, since the next lines index the first entry; a failure ends
        // the test, leaving later rows unrun.
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries[0].code, b.code);
        EXPECT_EQ(w[0], -7.0);
    }
}
