// Faure sequences against the direct definition, their limits and errors;
// the quasi-Monte Carlo integrator.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <numlib/faure.h>
#include <numlib/numlib.h>
#include <numlib/quadrature.h>

#include "recorder.h"

namespace {

// Recomputes Faure points straight from their definition and holds the stepping generator to them,
// then checks defaults, exhaustion, refused arguments and the quasi-Monte Carlo integrator. The
// reference takes base, digit count and skip from the generator's own state, so both sides work on
// the same index. The integrator tests count integrand calls in globals, which have to be zeroed
// before each integration whose count is checked.
int64_t binom(int64_t n, int64_t r) {
    int64_t c = 1;
    // The division is exact, because after step i the value is C(n - r + i, i). For binom(5, 2) it
    // goes 1, 4, then 4 * 5 / 2 = 10.
    for (int64_t i = 1; i <= r; ++i) c = c * (n - r + i) / i;
    return c;
}

// Coordinate j of point `index`: its base-b digits times the j-th power of
// the Pascal matrix modulo b.
double direct(int64_t index, int64_t j, int64_t b, int64_t k) {
    std::vector<int64_t> a(static_cast<size_t>(k));
    // Digits are stored lowest first: index 16385 in base 2 sets a[0] and a[14].
    for (int64_t m = 0; m < k; ++m, index /= b) a[static_cast<size_t>(m)] = index % b;
    int64_t v = 0, bk = 1;
    for (int64_t m = 0; m < k; ++m) {
        int64_t y = 0;
        // Starting at r = m leaves out only zero terms, since C(r, m) is 0 for r < m.
        for (int64_t r = m; r < k; ++r) {
            // The power j^(r - m) starts at 1, so coordinate 0 keeps just the term r = m and its
            // digits pass through unchanged.
            int64_t jp = 1;
            for (int64_t e = 0; e < r - m; ++e) jp = jp * j % b;
            y = (y + binom(r, m) % b * jp % b * a[static_cast<size_t>(r)]) % b;
        }
        // The lowest digit ends up most significant, which mirrors the index about the radix
        // point. Index 16385 with b = 2, k = 30 and j = 0 gives v = 2^29 + 2^15, hence 0.5 +
        // 2^-15.
        v = v * b + y;
        bk *= b;
    }
    return static_cast<double>(v) / static_cast<double>(bk);
}

}  // namespace

TEST(NumlibFaure, StepsEqualTheDirectDefinition) {
    for (int64_t d = 1; d <= 5; ++d) {
        SCOPED_TRACE(d);
        RecordBoth();
        Imsls_faure *s = imsls_faure_sequence_init(d, NUMLIB_END);
        ASSERT_NE(s, nullptr);
        const int64_t b = s->base, k = s->ndigits, skip = s->skip;
        std::vector<double> p(static_cast<size_t>(d));
        for (int64_t i = 1; i <= 10000; ++i) {
            ASSERT_EQ(imsls_d_faure_next_point(s, int64_t{NUMLIB_OPT_RETURN_USER}, p.data(), NUMLIB_END), p.data());
            for (int64_t j = 0; j < d; ++j) {
                // Exact equality is intended: with b^k far below 2^53, numerator and denominator
                // convert without loss and the quotient is rounded once.
                ASSERT_EQ(p[static_cast<size_t>(j)], direct(skip + i, j, b, k)) << "point " << i << " coordinate " << j;
                ASSERT_GE(p[static_cast<size_t>(j)], 0.0);
                ASSERT_LT(p[static_cast<size_t>(j)], 1.0);
            }
        }
        EXPECT_TRUE(g_deliveries.empty());
        imsls_faure_sequence_free(s);
    }
}

TEST(NumlibFaure, DefaultsStateAndExhaustion) {
    RecordBoth();
    Imsls_faure *s = imsls_faure_sequence_init(int64_t{2}, NUMLIB_END);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->base, 2);
    EXPECT_EQ(s->ndigits, 30);
    EXPECT_EQ(s->skip, 16384);
    EXPECT_EQ(s->scale, 1073741824.0);
    EXPECT_EQ(s->dimension, 2);
    // The table is stored by rows of ndigits entries, so this is row 5, column 2: C(5, 2) = 10.
    EXPECT_EQ(s->binomial[5 * 30 + 2], 10);
    // The counter starts at the skip itself, and 16384 = 2^14 has its single 1 in digit 14.
    EXPECT_EQ(s->counter[14], 1);
    // a point handed out, and the skip reported
    int64_t skip = 0;
    // Without the user-buffer option the point comes back in library memory, which the caller has
    // to free.
    float *f = imsls_f_faure_next_point(s, int64_t{NUMLIB_OPT_FAURE_SKIP_OUT}, &skip, NUMLIB_END);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(skip, 16384);
    EXPECT_FLOAT_EQ(f[0], static_cast<float>(direct(16385, 0, 2, 30)));
    imsl_free_allocated_memory(f);
    imsls_faure_sequence_free(s);
    // d = 5: base 5, 13 digits; one point from the end, the next is fatal
    Imsls_faure *e = imsls_faure_sequence_init(int64_t{5}, int64_t{NUMLIB_OPT_FAURE_SKIP}, int64_t{1220703123},
                                               NUMLIB_END);
    ASSERT_NE(e, nullptr);
    // 13 digits in base 5 cover indices up to 5^13 - 1 = 1220703124, the very point a skip of
    // 1220703123 yields first.
    EXPECT_EQ(e->ndigits, 13);
    std::vector<double> p(5, -1.0);
    ASSERT_NE(imsls_d_faure_next_point(e, int64_t{NUMLIB_OPT_RETURN_USER}, p.data(), NUMLIB_END), nullptr);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(p[static_cast<size_t>(j)], direct(1220703124, j, 5, 13));
    EXPECT_TRUE(g_deliveries.empty());
    // The -1 fill shows afterwards that the refused call did not write the first coordinate.
    std::vector<double> q(5, -1.0);
    EXPECT_EQ(imsls_d_faure_next_point(e, int64_t{NUMLIB_OPT_RETURN_USER}, q.data(), NUMLIB_END), nullptr);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_FATAL);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_ARG_OUT_OF_RANGE);
    EXPECT_EQ(q[0], -1.0);
    imsls_faure_sequence_free(e);

    // A zero base or skip means the option is not passed at all, so -7 stands for passing a skip
    // of 0.
    struct Bad {
        const char *what;
        int64_t d, base, skip;
    };
    const Bad kBad[] = {
        {"dimension 0", 0, 0, 0}, {"base 4", 3, 4, 0}, {"base below d", 5, 3, 0},
        {"skip 0", 2, 0, -7},     {"skip b^k", 5, 5, 1220703125},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        // The count of exactly one delivery below relies on each case starting with an empty list.
        RecordBoth();
        Imsls_faure *r;
        if (b.base && b.skip)
            r = imsls_faure_sequence_init(b.d, int64_t{NUMLIB_OPT_FAURE_BASE}, b.base, int64_t{NUMLIB_OPT_FAURE_SKIP},
                                          b.skip, NUMLIB_END);
        else if (b.base)
            r = imsls_faure_sequence_init(b.d, int64_t{NUMLIB_OPT_FAURE_BASE}, b.base, NUMLIB_END);
        else if (b.skip)
            r = imsls_faure_sequence_init(b.d, int64_t{NUMLIB_OPT_FAURE_SKIP}, b.skip == -7 ? 0 : b.skip, NUMLIB_END);
        else
            r = imsls_faure_sequence_init(b.d, NUMLIB_END);
        EXPECT_EQ(r, nullptr);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_ARG_OUT_OF_RANGE);
    }
}

namespace {
int64_t g_qmc_calls = 0;
// Each factor 2x integrates to 1 over [0, 1], so the integral over the unit cube is 1 in any
// dimension.
double product2x(int64_t n, double *x) {
    ++g_qmc_calls;
    double p = 1;
    for (int64_t i = 0; i < n; ++i) p *= 2 * x[i];
    return p;
}
float product2x_f(int64_t n, float *x) {
    float p = 1;
    for (int64_t i = 0; i < n; ++i) p *= 2 * x[i];
    return p;
}
}  // namespace

TEST(NumlibFaure, QuasiMonteCarloIntegrals) {
    RecordBoth();
    const double lo[5] = {}, hi[5] = {1, 1, 1, 1, 1}, tol = 1e-3;
    double err = -1;
    g_qmc_calls = 0;
    const double r = imsl_d_int_fcn_qmc(product2x, int64_t{5}, lo, hi, int64_t{NUMLIB_OPT_REL_BY_ADDR}, &tol,
                                        int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &tol, int64_t{NUMLIB_OPT_ERR_EST}, &err,
                                        NUMLIB_END);
    // The tolerances bound the integrator's own error estimate; the true error is allowed ten
    // times as much.
    EXPECT_NEAR(r, 1.0, 10 * tol);
    EXPECT_LE(err, tol);
    EXPECT_TRUE(g_deliveries.empty());
    const float lf[5] = {}, hf[5] = {1, 1, 1, 1, 1}, tolf = 1e-3f;
    EXPECT_NEAR(imsl_f_int_fcn_qmc(product2x_f, int64_t{5}, lf, hf, int64_t{NUMLIB_OPT_REL_BY_ADDR}, &tolf,
                                   int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &tolf, NUMLIB_END),
                1.0, 1e-2);
    // 100 evaluations at most: batches of 64 then 128 do not fit
    RecordBoth();
    g_qmc_calls = 0;
    const double tiny = 1e-12;
    imsl_d_int_fcn_qmc(product2x, int64_t{5}, lo, hi, int64_t{NUMLIB_OPT_REL_BY_ADDR}, &tiny,
                       int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &tiny, int64_t{NUMLIB_OPT_MAX_EVALS}, int64_t{100}, NUMLIB_END);
    // The first batch of 64 fits the limit of 100, but a further 128 would bring the total to 192,
    // so the run stops after one batch.
    EXPECT_EQ(g_qmc_calls, 64);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_NOT_CONVERGENT);
    // The option and its value are passed as given, and code is the error that pair, or the
    // dimension n, must raise.
    struct Bad {
        const char *what;
        int64_t n, code, option, value;
    };
    const Bad kBad[] = {
        {"dimension 0", 0, NUMLIB_MATH_DIM_OF_HYPER_REC_0, NUMLIB_OPT_MAX_EVALS, 10},
        {"base 4", 3, NUMLIB_MATH_BASE_NOT_PRIME, NUMLIB_OPT_BASE, 4},
        {"base 3 for 5 dimensions", 5, NUMLIB_MATH_BASE_NOT_PRIME, NUMLIB_OPT_BASE, 3},
        {"skip 0", 3, NUMLIB_MATH_SKIP_NEG, NUMLIB_OPT_SKIP, 0},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        g_qmc_calls = 0;
        EXPECT_TRUE(std::isnan(imsl_d_int_fcn_qmc(product2x, b.n, lo, hi, b.option, b.value, NUMLIB_END)));
        // Arguments are refused before the integrand is evaluated even once.
        EXPECT_EQ(g_qmc_calls, 0);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries[0].code, b.code);
    }
}

namespace {

int64_t g_nan_calls = 0;
double nan_integrand(int64_t, double *) {
    ++g_nan_calls;
    return std::nan("");
}

}  // namespace

// An integrand NaN on the whole region: the first batch settles it (a
// sum that is not finite stays so), not 2^31 - 1 evaluations.
TEST(NumlibFaure, QuasiMonteCarloEndsOnASumThatIsNotFinite) {
    RecordBoth();
    // The integrand ignores its point, so these bounds only have to form a valid region.
    const double lo[1] = {-2}, hi[1] = {-1}, tol = 1e-3;
    g_nan_calls = 0;
    const double r = imsl_d_int_fcn_qmc(nan_integrand, int64_t{1}, lo, hi, int64_t{NUMLIB_OPT_REL_BY_ADDR}, &tol,
                                        int64_t{NUMLIB_OPT_ABS_BY_ADDR}, &tol, NUMLIB_END);
    EXPECT_TRUE(std::isnan(r));
    EXPECT_EQ(g_nan_calls, 64);
    // Reading back() on an empty list would be undefined, so the test stops here if nothing was
    // delivered.
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NOT_CONVERGENT);
}
