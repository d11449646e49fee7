// ARMA estimation and forecasts: conditional least squares against R's
// arima(method = "CSS") and pure-AR moments against ar.yw
// (golden/arma.R), the MA(1) moment estimate against its closed form, AR(1)
// and ARMA(1, 1) forecasts and psi-weights against their closed forms, and
// the conditions, which write nothing and hand out nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include <numlib/arma.h>
#include <numlib/numlib.h>

#include "recorder.h"
#include "registry.hpp"

namespace {

// Runs the ARMA estimation and forecast entries through their variadic C interface and compares
// the results with golden tables or with formulas worked out in the test itself. A scenario starts
// with RecordBoth, makes its calls, then looks at g_deliveries, either expecting it empty or
// searching it with has_code. A fitted model is passed from estimation to forecast as an opaque
// pointer, which the test frees along with the estimates. Several tests also compare
// numlib::blocks_out before and after, to show that no block is left behind. The constant here
// ends each option list.
constexpr int64_t kEnd = 0;
// Option codes are passed as int64_t, here and through the int64_t{...} casts, because a variadic
// call does not widen a plain int to 64 bits by itself.
constexpr int64_t kLs = NUMLIB_ARMA_LEAST_SQUARES;

// coef holds the constant, then p AR and q MA coefficients, 1 + p + q in all. var_phi is the
// reference variance of the first AR coefficient and is only compared when q is 0.
struct CssCase {
    const char *name;
    int64_t p, q;
    std::vector<double> x, coef;
    double sigma2, var_phi;
};
// The golden file is included once per table, with the macro defined around it choosing which rows
// appear. Later tests take kCss[0], kCss[1] and kCss[2] by position, so the order of the rows
// matters.
const CssCase kCss[] = {
#define ARMA_CSS_CASES
#include "golden/arma_golden.inc"
#undef ARMA_CSS_CASES
};

// coef holds the constant followed by the p AR coefficients.
struct YwCase {
    const char *name;
    int64_t p;
    std::vector<double> x, coef;
};
const YwCase kYw[] = {
#define ARMA_YW_CASES
#include "golden/arma_golden.inc"
#undef ARMA_YW_CASES
};

// Looks through the whole record, so a code is found even if other messages came after it.
bool has_code(int64_t code) {
    for (const Delivery &d : g_deliveries)
        if (d.code == code) return true;
    return false;
}

TEST(Arma, LeastSquaresMatchesConditionalSumOfSquares) {
    for (const CssCase &c : kCss) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        // k counts the constant as a parameter, so cov is k by k with the constant in row and
        // column 0.
        const int64_t n = static_cast<int64_t>(c.x.size()), k = 1 + c.p + c.q;
        std::vector<double> x = c.x, cov(static_cast<std::size_t>(k * k)), res(c.x.size());
        double s2 = 0;
        double *est = imsls_d_arma(n, x.data(), c.p, c.q, kLs, int64_t{NUMLIB_ARMA_SIGMA2}, &s2,
                                   int64_t{NUMLIB_ARMA_COV}, cov.data(), int64_t{NUMLIB_ARMA_RESIDUALS}, res.data(), kEnd);
        ASSERT_NE(est, nullptr);
        EXPECT_TRUE(g_deliveries.empty());
        for (int64_t i = 0; i < k; ++i) EXPECT_NEAR(est[i], c.coef[i], 1e-5) << i;
        EXPECT_NEAR(s2, c.sigma2, 1e-6 * c.sigma2);
        // sigma2 is the mean square of the n - p residuals after the first p zeros.
        double ss = 0;
        // The first p residuals must be exactly zero, so they add nothing to ss and the divisor is
        // n - p. With n = 100 and p = 1, 99 squares are averaged.
        for (int64_t t = 0; t < n; ++t) {
            if (t < c.p) {
                EXPECT_EQ(res[t], 0.0);
            }
            ss += res[t] * res[t];
        }
        EXPECT_NEAR(ss / static_cast<double>(n - c.p), s2, 1e-12 * s2);
        // For pure AR the residuals are linear in the parameters, so R's
        // Hessian (a difference approximation, scaled by n rather than
        // n - p) and sigma2 (J'J)^-1 agree.
        if (c.q == 0) {
            // Element k + 1 of a k by k matrix stored by rows is the one at row 1, column 1, the
            // variance of the first AR coefficient: index 3 for AR(1), index 4 for AR(2). The
            // factor (n - p) / n brings it to the reference's scaling.
            const double scaled = cov[static_cast<std::size_t>(k + 1)] * static_cast<double>(n - c.p) / n;
            EXPECT_NEAR(scaled, c.var_phi, 1e-3 * c.var_phi);
        }
        imsl_free_allocated_memory(est);

        // The same data rounded to float must still give the reference coefficients to the same
        // 1e-5.
        std::vector<float> xf(c.x.begin(), c.x.end());
        float *ef = imsls_f_arma(n, xf.data(), c.p, c.q, kLs, kEnd);
        ASSERT_NE(ef, nullptr);
        for (int64_t i = 0; i < k; ++i) EXPECT_NEAR(ef[i], c.coef[i], 1e-5) << i;
        imsl_free_allocated_memory(ef);
    }
}

TEST(Arma, MomentsOfPureArEqualYuleWalker) {
    for (const YwCase &c : kYw) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        const int64_t n = static_cast<int64_t>(c.x.size());
        std::vector<double> x = c.x, out(static_cast<std::size_t>(1 + c.p));
        double cst = 0;
        double ma_unused = -1;
        // No method option is passed, so this checks that moments are the default. The AR part is
        // written from out[1] on, which makes out[i] line up with c.coef[i]; out[0] is not used,
        // as the constant goes to cst.
        imsls_d_arma(n, x.data(), c.p, 0, int64_t{NUMLIB_ARMA_COEFFS}, &cst, out.data() + 1, &ma_unused, kEnd);
        EXPECT_TRUE(g_deliveries.empty());
        EXPECT_NEAR(cst, c.coef[0], 1e-10);
        for (int64_t i = 1; i <= c.p; ++i) EXPECT_NEAR(out[i], c.coef[i], 1e-10) << i;
        // With q = 0 there are no MA coefficients, so the sentinel has to survive.
        EXPECT_EQ(ma_unused, -1);
        std::vector<float> xf(c.x.begin(), c.x.end());
        float *ef = imsls_f_arma(n, xf.data(), c.p, 0, kEnd);
        ASSERT_NE(ef, nullptr);
        for (int64_t i = 0; i <= c.p; ++i) EXPECT_NEAR(ef[i], c.coef[i], 1e-5 * (1 + std::fabs(c.coef[i]))) << i;
        imsl_free_allocated_memory(ef);
    }
}

// A deterministic MA(1) series w_t = 5 + e_t - 0.4 e_(t-1).
std::vector<double> ma1_series(int n) {
    // One more noise value than observations, because w[0] already needs a predecessor: it is
    // built from e[1] and e[0].
    std::vector<double> e(n + 1), w(n);
    // The fixed seed gives the same series on every run. The multiplication wraps modulo 2^64,
    // which is well defined for unsigned integers.
    uint64_t s = 12345;
    for (double &v : e) {
        double u = 0;
        // Each term is the top 53 bits of s divided by 2^53, a uniform value in [0, 1). Twelve of
        // them have mean 6 and variance 1, so subtracting 6 gives roughly standard normal noise.
        for (int k = 0; k < 12; ++k) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            u += static_cast<double>(s >> 11) / 9007199254740992.0;
        }
        v = u - 6;
    }
    for (int t = 0; t < n; ++t) w[t] = 5 + e[t + 1] - 0.4 * e[t];
    return w;
}

TEST(Arma, MomentsOfMa1EqualTheClosedForm) {
    RecordBoth();
    std::vector<double> w = ma1_series(400);
    const double n = 400, mean = std::accumulate(w.begin(), w.end(), 0.0) / n;
    double c0 = 0, c1 = 0;
    for (int t = 0; t < 400; ++t) c0 += (w[t] - mean) * (w[t] - mean);
    // This sum has one term fewer than c0, yet both are divided by n, the usual autocovariance
    // convention that the library's start values are checked against.
    for (int t = 0; t + 1 < 400; ++t) c1 += (w[t] - mean) * (w[t + 1] - mean);
    c0 /= n;
    c1 /= n;
    // For w_t = e_t - theta e_(t-1) the lag-1 autocorrelation is rho = -theta / (1 + theta^2).
    // This is the root with |theta| below 1. For theta = 0.4, rho is -0.3448, the square root is
    // 0.7241, and (-1 + 0.7241) / -0.6897 gives 0.4 back; the other root would be 2.5.
    const double rho = c1 / c0, theta = (-1 + std::sqrt(1 - 4 * rho * rho)) / (2 * rho);
    std::vector<double> start(3);
    double *est = imsls_d_arma(400, w.data(), 0, 1, int64_t{NUMLIB_ARMA_MOMENTS_OUT}, start.data(), kEnd);
    ASSERT_NE(est, nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_NEAR(est[0], mean, 1e-12);
    EXPECT_NEAR(est[1], theta, 1e-10);
    // Checks the sign convention and the generator: 400 observations only come near the true 0.4,
    // hence the wide tolerance.
    EXPECT_NEAR(est[1], 0.4, 0.1);
    // The values the moments start from: the mean, then lags 0 and 1.
    EXPECT_NEAR(start[0], mean, 1e-12);
    EXPECT_NEAR(start[1], c0, 1e-12 * c0);
    // Scaled by c0 rather than c1, since c1 may be small or negative.
    EXPECT_NEAR(start[2], c1, 1e-12 * c0);
    imsl_free_allocated_memory(est);
}

TEST(Arma, Ar1ForecastsAndLimitsFollowTheClosedForm) {
    RecordBoth();
    const CssCase &c = kCss[0];  // lh, AR(1)
    const int64_t n = static_cast<int64_t>(c.x.size());
    std::vector<double> x = c.x;
    // Taken before the fit, so the final comparison covers both the model and the estimates.
    const std::size_t before = numlib::blocks_out();
    void *model = nullptr;
    double s2 = 0, mean = 0;
    double *est = imsls_d_arma(n, x.data(), 1, 0, kLs, int64_t{NUMLIB_ARMA_SIGMA2}, &s2, int64_t{NUMLIB_ARMA_MODEL},
                               &model, int64_t{NUMLIB_ARMA_MEAN}, &mean, kEnd);
    ASSERT_NE(est, nullptr);
    ASSERT_NE(model, nullptr);
    // est[0] is the constant of x_t = c + phi x_(t-1) + a_t, not the mean, which is c / (1 - phi).
    const double phi = est[1], mu = est[0] / (1 - phi);
    EXPECT_NEAR(mean, mu, 1e-12);
    // A row holds one forecast for each of the origin + 1 starting points, then the half-width of
    // the limits, then the psi-weight: 5 columns for origin 2.
    constexpr int64_t H = 6, origin = 2, cols = origin + 3;
    std::vector<double> fc(H * cols);
    // Confidence 90 leaves 5% in each tail, which is why z below is the 95% point. The value is
    // passed by address.
    const double conf = 90;
    double *got = imsls_d_arma_forecast(model, H, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, fc.data(),
                                        int64_t{NUMLIB_ARMA_CONFIDENCE}, &conf, int64_t{NUMLIB_ARMA_BACK_ORIGIN},
                                        origin, kEnd);
    // The result lands in the caller's buffer, so got must not be freed.
    EXPECT_EQ(got, fc.data());
    EXPECT_TRUE(g_deliveries.empty());
    const double z = 1.6448536269514722;  // the 95% point of the normal
    for (int64_t h = 1; h <= H; ++h) {
        const double *row = &fc[static_cast<std::size_t>((h - 1) * cols)];
        for (int64_t j = 0; j <= origin; ++j) {
            // Columns run from the oldest origin to the newest: j = 0 forecasts from x[n - 3] and
            // j = 2 from the last value, x[n - 1].
            const double last = x[static_cast<std::size_t>(n - origin + j - 1)];
            EXPECT_NEAR(row[j], mu + std::pow(phi, h) * (last - mu), 1e-12) << h << " " << j;
        }
        // The h-step error variance is s2 times the sum of phi^(2i) for i from 0 to h - 1, in
        // closed form. At h = 1 it reduces to s2.
        const double var = s2 * (1 - std::pow(phi, 2 * h)) / (1 - phi * phi);
        EXPECT_NEAR(row[cols - 2], z * std::sqrt(var), 1e-12);
        EXPECT_NEAR(row[cols - 1], std::pow(phi, h), 1e-14);
    }
    imsl_free_allocated_memory(model);
    imsl_free_allocated_memory(est);
    EXPECT_EQ(numlib::blocks_out(), before);
}

TEST(Arma, Arma11PsiWeightsAndFloatForecasts) {
    RecordBoth();
    const CssCase &c = kCss[1];  // lh, ARMA(1, 1)
    const int64_t n = static_cast<int64_t>(c.x.size());
    std::vector<float> x(c.x.begin(), c.x.end());
    void *model = nullptr;
    float *est = imsls_f_arma(n, x.data(), 1, 1, kLs, int64_t{NUMLIB_ARMA_MODEL}, &model, kEnd);
    ASSERT_NE(est, nullptr);
    float *fc = imsls_f_arma_forecast(model, 4, kEnd);
    ASSERT_NE(fc, nullptr);
    const double phi = est[1], theta = est[2];
    // Without a back origin a row has 3 columns, so the weight for lead h is at (h - 1) * 3 + 2.
    // The first weight is phi - theta, and each later one is phi times the one before.
    for (int h = 1; h <= 4; ++h) EXPECT_NEAR(fc[(h - 1) * 3 + 2], (phi - theta) * std::pow(phi, h - 1), 1e-6);
    // Lead 1 from the end: c + phi x_n - theta a_n, lead 2: c + phi x^(1).
    EXPECT_NEAR(fc[3], est[0] + phi * fc[0], 1e-5);
    // A record of the float entry is refused by the double forecast.
    double *d = imsls_d_arma_forecast(model, 4, kEnd);
    EXPECT_EQ(d, nullptr);
    EXPECT_TRUE(has_code(NUMLIB_STAT_ILLEGAL_OPT_ARG));
    imsl_free_allocated_memory(fc);
    imsl_free_allocated_memory(model);
    imsl_free_allocated_memory(est);
}

TEST(Arma, LagsOneToPAndAHeldMeanGiveTheDefaultModel) {
    RecordBoth();
    const CssCase &c = kCss[2];  // log lynx, AR(2)
    const int64_t n = static_cast<int64_t>(c.x.size());
    std::vector<double> x = c.x;
    // Given in reverse, so that b[1] belongs to lag 2 and b[2] to lag 1. The comparisons below are
    // crossed for that reason: coefficients follow the order of the lags array.
    int64_t lags[] = {2, 1};
    double *a = imsls_d_arma(n, x.data(), 2, 0, kLs, kEnd);
    double *b = imsls_d_arma(n, x.data(), 2, 0, kLs, int64_t{NUMLIB_ARMA_AR_LAGS}, lags, kEnd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b[0], a[0], 1e-7);
    EXPECT_NEAR(b[1], a[2], 1e-7);
    EXPECT_NEAR(b[2], a[1], 1e-7);
    // The mean held at the value the full fit found: the same estimates.
    double mu = a[0] / (1 - a[1] - a[2]);
    const double held = mu;
    // Together with the no-mean option, the mean argument is an input and must come back
    // unchanged, whereas in the AR(1) test it receives the estimate. m[0] is still the constant,
    // derived from the held mean.
    double *m = imsls_d_arma(n, x.data(), 2, 0, kLs, int64_t{NUMLIB_ARMA_NO_MEAN}, int64_t{NUMLIB_ARMA_MEAN}, &mu, kEnd);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mu, held);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i], a[i], 1e-6) << i;
    EXPECT_TRUE(g_deliveries.empty());
    for (double *p : {a, b, m}) imsl_free_allocated_memory(p);
}

TEST(Arma, ConditionsWriteNothingAndHandOutNothing) {
    std::vector<double> lh = kCss[0].x;
    const int64_t n = static_cast<int64_t>(lh.size());
    std::vector<double> nan_series = lh;
    nan_series[5] = NAN;
    struct Bad {
        const char *what;
        int64_t code;
        int type;
        // A plain function pointer, so the lambdas below cannot capture. They get the model and
        // sigma2 destinations as arguments, which lets the loop check that neither was written.
        double *(*call)(std::vector<double> &, int64_t, void **, double *);
    };
    const Bad cases[] = {
        {"mean estimated and held", NUMLIB_STAT_CENTER_OPT, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *s) {
             return imsls_d_arma(n, x.data(), 1, 0, kLs, int64_t{NUMLIB_ARMA_MEAN_ESTIMATE},
                                 int64_t{NUMLIB_ARMA_NO_MEAN}, int64_t{NUMLIB_ARMA_MODEL}, m,
                                 int64_t{NUMLIB_ARMA_SIGMA2}, s, kEnd);
         }},
        {"two methods", NUMLIB_STAT_MORE_THAN_ONE_METHODS, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             return imsls_d_arma(n, x.data(), 1, 0, kLs, int64_t{NUMLIB_ARMA_MOMENTS}, int64_t{NUMLIB_ARMA_MODEL}, m,
                                 kEnd);
         }},
        {"least-squares option with moments", NUMLIB_STAT_CHECK_OPT, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *s) {
             // sigma2 belongs to least squares, and no method is named here, so the default
             // moments method clashes with it.
             return imsls_d_arma(n, x.data(), 1, 0, int64_t{NUMLIB_ARMA_SIGMA2}, s, int64_t{NUMLIB_ARMA_MODEL}, m,
                                 kEnd);
         }},
        {"negative p", NUMLIB_STAT_NUM_AR_PARS_TOO_SMALL, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             return imsls_d_arma(n, x.data(), -1, 0, int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
        {"negative q", NUMLIB_STAT_NUM_MA_PARS_TOO_SMALL, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             return imsls_d_arma(n, x.data(), 0, -2, int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
        {"too few observations", NUMLIB_STAT_LARGER_NOBS_REQUIRED, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t, void **m, double *) {
             // Passes 3 as the count in place of n, too few for a model with p = 2 and q = 1.
             return imsls_d_arma(3, x.data(), 2, 1, int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
        {"lag 0", NUMLIB_STAT_LAGAR_GT_ONE, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             static int64_t lag[] = {0};
             return imsls_d_arma(n, x.data(), 1, 0, kLs, int64_t{NUMLIB_ARMA_AR_LAGS}, lag,
                                 int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
        {"a lag twice", NUMLIB_STAT_SAME_MA_LAGS, NUMLIB_TERMINAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             static int64_t lags[] = {1, 1};
             return imsls_d_arma(n, x.data(), 0, 2, kLs, int64_t{NUMLIB_ARMA_MA_LAGS}, lags,
                                 int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
        // lh's lag-1 autocorrelation is above 1/2: no invertible MA(1).
        {"no MA(1) with these moments", NUMLIB_STAT_NONLIN_NO_CONVERGENCE, NUMLIB_FATAL,
         [](std::vector<double> &x, int64_t n, void **m, double *) {
             // The closed form needs 1 - 4 rho^2 to be at least 0. A rho of 0.6, say, gives -0.44
             // and no real theta. The arguments themselves are valid, and the expected type is
             // fatal rather than terminal.
             return imsls_d_arma(n, x.data(), 0, 1, int64_t{NUMLIB_ARMA_MODEL}, m, kEnd);
         }},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        const std::size_t before = numlib::blocks_out();
        // The address of lh is just a recognisable non-null value that a stray write would change,
        // as is -7 for s2.
        void *model = &lh;  // not touched on failure
        double s2 = -7;
        std::vector<double> x = lh;
        EXPECT_EQ(b.call(x, n, &model, &s2), nullptr);
        EXPECT_EQ(model, static_cast<void *>(&lh));
        EXPECT_EQ(s2, -7);
        EXPECT_EQ(numlib::blocks_out(), before);
        EXPECT_EQ(imsls_n1rty(1), b.type);
        EXPECT_TRUE(has_code(b.code));
    }
    RecordBoth();
    // Stands outside the table because the loop there always passes a copy of the clean series.
    EXPECT_EQ(imsls_d_arma(n, nan_series.data(), 1, 0, kEnd), nullptr);
    EXPECT_TRUE(has_code(NUMLIB_STAT_Z_HAS_MISSING_VALUES));
}

TEST(Arma, ForecastConditions) {
    std::vector<double> x = kCss[0].x;
    const int64_t n = static_cast<int64_t>(x.size());
    RecordBoth();
    void *model = nullptr;
    double *est = imsls_d_arma(n, x.data(), 1, 0, int64_t{NUMLIB_ARMA_MODEL}, &model, kEnd);
    ASSERT_NE(model, nullptr);
    // Ordinary stack memory that the library did not hand out; it must be refused as a model.
    double not_a_record[16] = {};
    const double conf100 = 100;
    // Counted after the fit, so the model and est are in both counts and only blocks left by the
    // failing calls would show.
    const std::size_t before = numlib::blocks_out();
    RecordBoth();
    double *r1 = imsls_d_arma_forecast(nullptr, 3, kEnd);
    // Each result is saved at once, since the next RecordBoth starts a new record.
    const bool c1 = has_code(NUMLIB_STAT_UNEXPECTED_NULL_POINTER);
    RecordBoth();
    double *r2 = imsls_d_arma_forecast(not_a_record, 3, kEnd);
    const bool c2 = has_code(NUMLIB_STAT_ILLEGAL_OPT_ARG);
    // A block the library handed out that is too small for a record.
    RecordBoth();
    // An AR(1) fit returns only the constant and one coefficient.
    double *r2b = imsls_d_arma_forecast(est, 3, kEnd);
    const bool c2b = has_code(NUMLIB_STAT_ILLEGAL_OPT_ARG);
    RecordBoth();
    double *r3 = imsls_d_arma_forecast(model, 0, kEnd);
    const bool c3 = has_code(NUMLIB_STAT_N_PREDICT_TOO_SMALL);
    RecordBoth();
    // Moving the origin back by n would leave no observation to forecast from.
    double *r4 = imsls_d_arma_forecast(model, 3, int64_t{NUMLIB_ARMA_BACK_ORIGIN}, n, kEnd);
    const bool c4 = has_code(NUMLIB_STAT_WRONG_BACK_ORIGIN);
    RecordBoth();
    // At 100% the normal quantile would be infinite.
    double *r5 = imsls_d_arma_forecast(model, 3, int64_t{NUMLIB_ARMA_CONFIDENCE}, &conf100, kEnd);
    const bool c5 = has_code(NUMLIB_STAT_ILLEGAL_CONF_LEVEL);
    for (double *r : {r1, r2, r2b, r3, r4, r5}) EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(c1 && c2 && c2b && c3 && c4 && c5) << c1 << c2 << c2b << c3 << c4 << c5;
    EXPECT_EQ(numlib::blocks_out(), before);
    imsl_free_allocated_memory(model);
    imsl_free_allocated_memory(est);
}

}  // namespace
