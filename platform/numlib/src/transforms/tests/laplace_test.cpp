// The inverse Laplace transform: closed forms and an mpmath golden in both
// precisions (where a point's indicator is 0 its error is within the
// pseudo-accuracy times e^(sigma t)), the outcome indicators, the
// by-products, the argument checks and a stop asked from the transform.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include <numlib/laplace.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

using cd = std::complex<double>;

bool caught(int64_t code) {
    for (const Delivery &d : g_deliveries)
        if (d.code == code) return true;
    return false;
}

class Laplace : public testing::Test {
protected:
    void SetUp() override { RecordHalf(NUMLIB_HALF_MATH); }
};

// The transform under test, for the plain function pointers the entries take.
std::function<cd(cd)> g_F;
int g_calls = 0;
numlib_d_complex dF(numlib_d_complex s) {
    ++g_calls;
    const cd v = g_F(cd(s.re, s.im));
    return {v.real(), v.imag()};
}
numlib_complex fF(numlib_complex s) {
    ++g_calls;
    const cd v = g_F(cd(s.re, s.im));
    return {static_cast<float>(v.real()), static_cast<float>(v.imag())};
}

struct Outcome {
    std::vector<double> f;
    std::vector<int32_t> ind;
    double by[8];
    bool ok;
    int type;  // imsl_n1rty(1) after the call (the free after it is a call of its own)
};

Outcome run(bool single, double sigma0, const std::vector<double> &t, double eps, int64_t maxn = 1024, double sigma = 0,
        double b = 0) {
    Outcome r;
    const int64_t n = static_cast<int64_t>(t.size());
    int32_t *status = nullptr;
    if (single) {
        std::vector<float> tf(t.begin(), t.end()), out(t.size());
        float by[8] = {};
        const float *p = imsl_f_inverse_laplace(
            fF, static_cast<float>(sigma0), n, tf.data(), int64_t{NUMLIB_OPT_RETURN_USER}, out.data(),
            int64_t{NUMLIB_OPT_PSEUDO_ACCURACY}, eps, int64_t{NUMLIB_OPT_SIGMA}, sigma, int64_t{NUMLIB_OPT_BVALUE}, b,
            int64_t{NUMLIB_OPT_MAX_COEFFICIENTS}, maxn, int64_t{NUMLIB_OPT_ERROR_EST}, &by[0],
            int64_t{NUMLIB_OPT_DISC_ERROR}, &by[1], int64_t{NUMLIB_OPT_TRUNC_ERROR}, &by[2],
            int64_t{NUMLIB_OPT_COND_ERROR}, &by[3], int64_t{NUMLIB_OPT_SIGMA_USED}, &by[4],
            int64_t{NUMLIB_OPT_BVALUE_USED}, &by[5], int64_t{NUMLIB_OPT_N_COEFFICIENTS}, &by[6],
            int64_t{NUMLIB_OPT_LARGEST_COEF}, &by[7], int64_t{NUMLIB_OPT_STATUS_ARRAY}, &status, NUMLIB_END);
        r.ok = p == out.data();
        r.f.assign(out.begin(), out.end());
        for (int k = 0; k < 8; ++k) r.by[k] = by[k];
    } else {
        r.f.assign(t.size(), 0.0);
        const double *p = imsl_d_inverse_laplace(
            dF, sigma0, n, t.data(), int64_t{NUMLIB_OPT_RETURN_USER}, r.f.data(), int64_t{NUMLIB_OPT_PSEUDO_ACCURACY},
            eps, int64_t{NUMLIB_OPT_SIGMA}, sigma, int64_t{NUMLIB_OPT_BVALUE}, b, int64_t{NUMLIB_OPT_MAX_COEFFICIENTS},
            maxn, int64_t{NUMLIB_OPT_ERROR_EST}, &r.by[0], int64_t{NUMLIB_OPT_DISC_ERROR}, &r.by[1],
            int64_t{NUMLIB_OPT_TRUNC_ERROR}, &r.by[2], int64_t{NUMLIB_OPT_COND_ERROR}, &r.by[3],
            int64_t{NUMLIB_OPT_SIGMA_USED}, &r.by[4], int64_t{NUMLIB_OPT_BVALUE_USED}, &r.by[5],
            int64_t{NUMLIB_OPT_N_COEFFICIENTS}, &r.by[6], int64_t{NUMLIB_OPT_LARGEST_COEF}, &r.by[7],
            int64_t{NUMLIB_OPT_STATUS_ARRAY}, &status, NUMLIB_END);
        r.ok = p == r.f.data();
    }
    r.type = imsl_n1rty(1);
    if (status) r.ind.assign(status, status + n);
    imsl_free_allocated_memory(status);
    return r;
}

std::vector<double> times() {
    std::vector<double> t;
    for (double x = 0; x <= 20; x += 0.5) t.push_back(x);
    return t;
}

struct Closed {
    const char *what;
    std::function<cd(cd)> F;
    std::function<double(double)> f;
    double sigma0;
};

const Closed kClosed[] = {
    {"1/(s+1)", [](cd s) { return 1.0 / (s + 1.0); }, [](double t) { return std::exp(-t); }, 0},
    {"1/(s^2+1)", [](cd s) { return 1.0 / (s * s + 1.0); }, [](double t) { return std::sin(t); }, 0},
    {"1/s^2", [](cd s) { return 1.0 / (s * s); }, [](double t) { return t; }, 0},
    {"s/(s^2+1)^2", [](cd s) { return s / ((s * s + 1.0) * (s * s + 1.0)); },
     [](double t) { return t * std::sin(t) / 2; }, 0},
    {"1/sqrt(s^2+1)", [](cd s) { return 1.0 / std::sqrt(s * s + 1.0); }, [](double t) { return j0(t); }, 0},
    {"e^(-1/s)/s", [](cd s) { return std::exp(-1.0 / s) / s; }, [](double t) { return j0(2 * std::sqrt(t)); }, 0},
    {"1/(s-1)", [](cd s) { return 1.0 / (s - 1.0); }, [](double t) { return std::exp(t); }, 1},
};

TEST_F(Laplace, ClosedFormsWithinThePseudoAccuracy) {
    const std::vector<double> t = times();
    for (int single = 0; single < 2; ++single) {
        const double eps = single ? 1e-4 : 1e-8;
        for (const Closed &c : kClosed) {
            SCOPED_TRACE(testing::Message() << c.what << (single ? " float" : " double"));
            g_F = c.F;
            g_deliveries.clear();
            const Outcome r = run(single, c.sigma0, t, eps);
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(t.size(), r.ind.size());
            int met = 0;
            for (size_t i = 0; i < t.size(); ++i) {
                if (r.ind[i] != 0) continue;
                ++met;
                EXPECT_LE(std::fabs(r.f[i] - c.f(t[i])), eps * std::exp(r.by[4] * t[i])) << "t = " << t[i];
            }
            EXPECT_EQ(static_cast<int>(t.size()), met);
            EXPECT_TRUE(g_deliveries.empty());
        }
    }
}

TEST_F(Laplace, MeetsTheMpmathGolden) {
    struct G {
        double t, f;
    };
    const G golden[] = {
#include "golden/laplace_golden.inc"
    };
    std::vector<double> t;
    for (const G &g : golden) t.push_back(g.t);
    g_F = [](cd s) { return 1.0 / (s * s * s + s + 1.0); };
    for (int single = 0; single < 2; ++single) {
        const double eps = single ? 1e-4 : 1e-9;
        const Outcome r = run(single, 0.5, t, eps);
        for (size_t i = 0; i < t.size(); ++i) {
            EXPECT_EQ(0, r.ind[i]) << t[i];
            EXPECT_LE(std::fabs(r.f[i] - golden[i].f), eps * std::exp(r.by[4] * t[i])) << t[i];
        }
    }
}

TEST_F(Laplace, ByProductsAndTheRaisedParameters) {
    g_F = [](cd s) { return 1.0 / (s + 1.0); };
    // sigma not above sigma0 becomes sigma0 + 0.7; b below 2 (sigma - sigma0) becomes 2.5 (sigma - sigma0).
    Outcome r = run(false, 0.25, {1.0}, 1e-8, 64, 0.1, 0.5);
    EXPECT_DOUBLE_EQ(0.95, r.by[4]);
    EXPECT_DOUBLE_EQ(1.75, r.by[5]);
    r = run(false, 0.0, {1.0}, 1e-8, 64, 2.0, 5.0);
    EXPECT_EQ(2.0, r.by[4]);
    EXPECT_EQ(5.0, r.by[5]);
    // the total estimate is the sum of its parts at the worst point, within the pseudo-accuracy
    EXPECT_LE(r.by[0], 1e-8);
    EXPECT_GE(r.by[0], r.by[1] + r.by[3]);
    EXPECT_GE(r.by[6], 8);
    EXPECT_LE(r.by[6], 64);
    EXPECT_EQ(0, std::fmod(r.by[6], 4.0));
    EXPECT_GT(r.by[7], 0);
}

TEST_F(Laplace, AUnitStepIsFlagged) {
    g_F = [](cd s) { return std::exp(-s) / s; };
    const Outcome r = run(false, 0, {0.5, 0.9, 1.0, 1.1, 1.5}, 1e-8, 256);
    EXPECT_EQ(NUMLIB_WARNING, r.type);
    EXPECT_TRUE(caught(NUMLIB_MATH_DECAY_RATE_SMALL) || caught(NUMLIB_MATH_DECAY_RATE_SMALL_2) ||
                caught(NUMLIB_MATH_ACCURACY_EXCEEDED));
    EXPECT_NE(0, r.ind[1]);
    EXPECT_NE(0, r.ind[2]);
    EXPECT_NE(0, r.ind[3]);
    EXPECT_EQ(256, r.by[6]);
}

TEST_F(Laplace, ATransformThatIsNotFiniteGivesNoBounds) {
    g_F = [](cd s) { return s.imag() > 0.5 ? cd(NAN, 0) : 1.0 / (s + 1.0); };
    const Outcome r = run(false, 0, {1.0, 2.0}, 1e-8);
    EXPECT_TRUE(caught(NUMLIB_MATH_NO_BOUNDS_RETURNED));
    EXPECT_EQ(4, r.ind[0]);
    EXPECT_TRUE(std::isnan(r.f[1]));
}

TEST_F(Laplace, TerminalChecks) {
    g_F = [](cd s) { return 1.0 / (s + 1.0); };
    struct Case {
        std::vector<double> t;
        double eps;
        int64_t maxn;
        int64_t code;
    };
    const Case cases[] = {
        {{1.0, -0.5}, 1e-8, 64, NUMLIB_MATH_TRANSFORM_POINTS_NEGATIVE},
        {{1.0}, 0, 64, NUMLIB_MATH_PSEUDO_ACC_NOT_POSITIVE},
        {{1.0}, 1, 64, NUMLIB_MATH_PSEUDO_ACC_GE_ONE},
        {{1.0}, 1e-8, 6, NUMLIB_MATH_BAD_MAX_COEFFICIENTS},
        {{1.0}, 1e-8, 10, NUMLIB_MATH_BAD_MAX_COEFFICIENTS},
    };
    for (const Case &c : cases) {
        for (int single = 0; single < 2; ++single) {
            g_deliveries.clear();
            g_calls = 0;
            const Outcome r = run(single, 0, c.t, c.eps, c.maxn);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.ind.empty());
            EXPECT_EQ(NUMLIB_TERMINAL, r.type);
            EXPECT_TRUE(caught(c.code)) << c.code;
            EXPECT_EQ(0, g_calls);
        }
    }
    double out[1];
    int32_t *status = nullptr;
    const double t1 = 1;
    EXPECT_EQ(nullptr, imsl_d_inverse_laplace(dF, 0.0, 0, &t1, int64_t{NUMLIB_OPT_STATUS_ARRAY}, &status, NUMLIB_END));
    EXPECT_TRUE(caught(NUMLIB_MATH_NUM_POINTS_NOT_POSITIVE));
    EXPECT_EQ(nullptr, status);
    // Without 10260 the values come in a block of their own.
    double *b = imsl_d_inverse_laplace(dF, 0.0, 1, &t1, NUMLIB_END);
    ASSERT_NE(nullptr, b);
    EXPECT_NEAR(std::exp(-1.0), b[0], 1e-7);
    imsl_free_allocated_memory(b);
    (void)out;
}

// A stop asked from inside the transform ends the call at once: nothing is
// handed out and the outputs are as they were.
int g_stop_at = 0, g_stop_calls = 0;
numlib_d_complex stopping(numlib_d_complex s) {
    if (++g_stop_calls == g_stop_at) numlib_request_stop();
    return dF(s);
}

TEST_F(Laplace, AStopFromTheTransformEndsTheCall) {
    g_F = [](cd s) { return 1.0 / (s + 1.0); };
    g_stop_calls = 0;
    g_stop_at = 10;
    double out[2] = {-7, -7}, e = -7;
    int32_t *status = nullptr;
    const double t[2] = {1, 2};
    EXPECT_EQ(nullptr, imsl_d_inverse_laplace(stopping, 0.0, 2, t, int64_t{NUMLIB_OPT_RETURN_USER}, out,
                                               int64_t{NUMLIB_OPT_ERROR_EST}, &e, int64_t{NUMLIB_OPT_STATUS_ARRAY},
                                               &status, NUMLIB_END));
    EXPECT_EQ(nullptr, status);
    EXPECT_EQ(-7, e);
    EXPECT_EQ(0, imsl_n1rty(1));
    EXPECT_EQ(10, g_stop_calls);
}

}  // namespace
