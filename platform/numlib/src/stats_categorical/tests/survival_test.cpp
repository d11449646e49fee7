// Survival models against R's survreg (golden/survival.R): seven families
// on right-, left- and interval-censored data with a class variable,
// frequencies, an offset, no intercept and effects; the other models by
// their symmetries with the fitted ones; the estimates against psurvreg;
// the model block; refusals and a failing fit handing out nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/survival.h>

#include "registry.hpp"
#include "recorder.h"

namespace {

#include "fixtures/survival_goldens.inc"
#include "fixtures/linear_hazard_golden.inc"

// Ends an option list. It is a typed constant because a plain 0 would go through the variadic call
// as an int, not as the 64-bit word the other options use.
constexpr int64_t kEnd = 0;
constexpr int64_t kCols = 8;  // c1, x1, t, censoring, lower, upper, frequency, offset

// Builds the data row by row, kCols values to a row. The tests name columns by position (2 the
// time, 3 to 5 the censoring, 6 the frequency, 7 the offset), so the order here must not change
// alone.
std::vector<double> Data() {
    std::vector<double> x;
    for (int i = 0; i < kSN; ++i)
        for (double v : {kSC1[i], kSX1[i], kST[i], kSCens[i], kSLo[i], kSHi[i], kSFrq[i], kSOff[i]}) x.push_back(v);
    return x;
}

// The outputs of one fit. stat has four numbers per parameter, the estimate first and its standard
// error second; cov is a packed p x p matrix; p is the call's return value, the number of
// parameters.
struct Out {
    std::vector<double> stat, cov, grad;
    double ll = 0;
    int64_t p = 0;
};

// A fit of model `model` on x with the censoring columns 3, 4, 5; `extra`
// up to 8 further option words before the outputs.
Out FitD(int64_t model, std::vector<double> &x, int64_t n_class, int64_t n_cont, std::vector<int64_t> extra = {}) {
    Out o;
    // Room for 8 parameters in each output; the largest fit made through here, the log-normal with
    // effects, has 7.
    o.stat.assign(4 * 8, 0.0);
    o.cov.assign(64, 0.0);
    o.grad.assign(8, 0.0);
    // The call below passes exactly eight extra words, so short lists are padded with kEnd and the
    // first one ends the options. That is why the extras come last in the call: an output listed
    // after them would not be read. A list longer than eight would be cut.
    extra.resize(8, kEnd);
    o.p = imsls_d_survival_glm(kSN, n_class, n_cont, model, x.data(), NUMLIB_CGLM_X_COL_DIM, kCols,
                               NUMLIB_SGLM_CENSORING, int64_t{3}, int64_t{4}, int64_t{5}, NUMLIB_CGLM_COEF_STAT,
                               o.stat.data(), NUMLIB_CGLM_COV, o.cov.data(), NUMLIB_CGLM_CRITERION, &o.ll,
                               NUMLIB_CGLM_GRADIENT, o.grad.data(), extra[0], extra[1], extra[2], extra[3], extra[4],
                               extra[5], extra[6], extra[7], kEnd);
    return o;
}

// Compares a fit with its golden. The 1 + |want| scale is relative for large values and absolute
// near zero: a coefficient of 2 may be off by 3e-7. Standard errors are checked against the roots
// of the golden covariance's diagonal, element j * p + j.
void ExpectGolden(const Out &o, int p, const double *coef, const double *cov, const double *ll) {
    // cov is indexed with p as its stride, so a wrong count would make the comparisons below
    // meaningless. The assertion leaves this helper only; the calling test goes on.
    ASSERT_EQ(o.p, p);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(o.stat[4 * j], coef[j], 1e-7 * (1 + std::fabs(coef[j]))) << "coefficient " << j;
    for (int k = 0; k < p * p; ++k) EXPECT_NEAR(o.cov[k], cov[k], 1e-5 * (1 + std::fabs(cov[k]))) << "covariance " << k;
    EXPECT_NEAR(o.ll, *ll, 1e-7 * std::fabs(*ll));
    for (int j = 0; j < p; ++j) EXPECT_NEAR(o.stat[4 * j + 1], std::sqrt(cov[j * p + j]), 1e-5) << "standard error " << j;
}

// The exponential has 4 parameters: the intercept, two for the class variable and one for x1. The
// other families add a scale as the fifth, after the coefficients.
TEST(SurvivalGlm, FamiliesMatchSurvreg) {
    const struct {
        const char *name;
        int64_t model;
        const double *coef, *cov, *ll;
        int p;
    } cases[] = {
        {"exponential", 0, kExpCoef, kExpCov, kExpLogLik, 4},   {"Weibull", 6, kWeibCoef, kWeibCov, kWeibLogLik, 5},
        {"log-normal", 2, kLnormCoef, kLnormCov, kLnormLogLik, 5}, {"log-logistic", 4, kLlogisCoef, kLlogisCov, kLlogisLogLik, 5},
        {"normal", 3, kGaussCoef, kGaussCov, kGaussLogLik, 5},   {"logistic", 5, kLogisCoef, kLogisCov, kLogisLogLik, 5},
        {"extreme value", 7, kExtremeCoef, kExtremeCov, kExtremeLogLik, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> x = Data();
        const Out o = FitD(c.model, x, 1, 1);
        EXPECT_TRUE(g_deliveries.empty()) << (g_deliveries.empty() ? "" : g_deliveries[0].text);
        ExpectGolden(o, c.p, c.coef, c.cov, c.ll);
        // At an interior maximum the gradient vanishes, which checks convergence independently of
        // the goldens.
        for (int j = 0; j < c.p; ++j) EXPECT_NEAR(o.grad[j], 0.0, 1e-6) << "gradient " << j;
    }
}

TEST(SurvivalGlm, FrequenciesOffsetNoInterceptAndEffects) {
    RecordBoth();
    std::vector<double> x = Data();
    // 6 and 7 are the frequency and offset columns of Data().
    ExpectGolden(FitD(6, x, 1, 1, {NUMLIB_CGLM_IFRQ, 6, NUMLIB_CGLM_IFIX, 7}), 5, kWeibFrqCoef, kWeibFrqCov,
                 kWeibFrqLogLik);
    // No intercept, x1 and x2: x2 goes in the response's column 1 place.
    std::vector<double> y = x;
    // Covariates fill the leading n_class + n_cont columns and the response follows. With no class
    // variable and two continuous ones, x1 and x2 take columns 0 and 1, and the time stays in
    // column 2.
    for (int i = 0; i < kSN; ++i) y[i * kCols] = kSX1[i], y[i * kCols + 1] = kSX2[i];
    ExpectGolden(FitD(6, y, 0, 2, {NUMLIB_CGLM_NO_INTERCEPT}), 3, kWeibNoIntCoef, kWeibNoIntCov, kWeibNoIntLogLik);
    // nvef gives the number of variables in each effect and indef lists their columns end to end:
    // {0}, {1} and {0, 1}, that is c1, x1 and their interaction. The interaction adds two
    // parameters to the usual five, hence 7.
    const int64_t nvef[] = {1, 1, 2}, indef[] = {0, 1, 0, 1};
    // Pointers travel as integer words like the other options, so the arrays must stay alive until
    // the call returns.
    ExpectGolden(FitD(2, x, 1, 1,
                      {NUMLIB_CGLM_EFFECTS, 3, reinterpret_cast<intptr_t>(nvef), reinterpret_cast<intptr_t>(indef)}),
                 7, kLnormEffCoef, kLnormEffCov, kLnormEffLogLik);
    EXPECT_TRUE(g_deliveries.empty());
}

// Greatest extreme value on -t is least extreme value on t mirrored; on
// log(1/t) likewise; model 10 reports the Weibull shape 1/scale.
TEST(SurvivalGlm, OtherModelsByTheirSymmetries) {
    RecordBoth();
    std::vector<double> x = Data(), neg = x, inv = x;
    for (int i = 0; i < kSN; ++i) {
        double *r = &neg[i * kCols], *q = &inv[i * kCols];
        const int c = static_cast<int>(kSCens[i]);
        r[2] = -kST[i];
        q[2] = 1 / kST[i];
        // Both transformations reverse the order of time, so a bound from below becomes a bound
        // from above: codes 1 and 2 change places, while exact and interval rows keep theirs.
        const int swap = c == 1 ? 2 : c == 2 ? 1 : c;
        r[3] = q[3] = swap;
        // The ends of an interval trade places too: (2, 5) becomes (-5, -2) here and (0.2, 0.5)
        // under the reciprocal. Without the exchange the lower bound would exceed the upper.
        r[4] = -kSHi[i], r[5] = -kSLo[i];
        q[4] = 1 / kSHi[i], q[5] = 1 / kSLo[i];
    }
    const Out ev = FitD(7, x, 1, 1), gev = FitD(9, neg, 1, 1), weib = FitD(6, x, 1, 1), lgev = FitD(8, inv, 1, 1),
              shape = FitD(10, x, 1, 1);
    EXPECT_TRUE(g_deliveries.empty());
    // The four regression coefficients change sign under the mirror; the scale, the fifth
    // parameter at stat[16], does not and is compared separately.
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(gev.stat[4 * j], -ev.stat[4 * j], 1e-7) << j;
        EXPECT_NEAR(lgev.stat[4 * j], -weib.stat[4 * j], 1e-7) << j;
        EXPECT_NEAR(shape.stat[4 * j], weib.stat[4 * j], 1e-7) << j;
    }
    EXPECT_NEAR(gev.stat[16], ev.stat[16], 1e-7);
    EXPECT_NEAR(gev.ll, ev.ll, 1e-7 * std::fabs(ev.ll));
    EXPECT_NEAR(lgev.stat[16], weib.stat[16], 1e-7);
    EXPECT_NEAR(shape.stat[16], 1 / weib.stat[16], 1e-7);
    // Delta method: the derivative of 1/s is -1/s^2, so a scale of 0.5 with standard error 0.1
    // gives a shape of 2 with standard error 0.4.
    EXPECT_NEAR(shape.stat[17], weib.stat[17] / (weib.stat[16] * weib.stat[16]), 1e-6);
    EXPECT_NEAR(shape.ll, weib.ll, 1e-9 * std::fabs(weib.ll));
}

// The linear hazard nests the exponential (slope 0): on exponential
// quantiles with a drift its maximum is at least as high, the slope not
// negative, the gradient zero. On the golden data the constant part of
// the hazard vanishes (the intercept diverges): a warning, not a failure.
TEST(SurvivalGlm, LinearHazardNestsTheExponential) {
    RecordBoth();
    std::vector<double> x;
    for (int i = 0; i < kSN; ++i) {
        // The midpoints keep u strictly between 0 and 1, so the logarithm is finite and each time
        // positive. xi cycles through 0, 0.25, 0.5, 0.75 and 1, and the last factor of t through
        // 1, 1.2 and 1.4.
        const double u = (i + 0.5) / kSN, xi = (i % 5) / 4.0;
        const double t = -std::log(u) * std::exp(0.3 * xi) * (1 + 0.2 * ((i * 7) % 3));
        // Eight values to match kCols. With one covariate the response is column 1; the fits on
        // these rows pass no censoring option, so each time counts as exact.
        for (double v : {xi, t, 0.0, t, t, 1.0, 0.0, 0.0}) x.push_back(v);
    }
    std::vector<double> se(20), le(20);
    double lle = 0, lll = 0, g[3];
    EXPECT_EQ(imsls_d_survival_glm(kSN, 0, 1, 0, x.data(), NUMLIB_CGLM_X_COL_DIM, kCols, NUMLIB_CGLM_COEF_STAT,
                                   se.data(), NUMLIB_CGLM_CRITERION, &lle, kEnd), 2);
    EXPECT_EQ(imsls_d_survival_glm(kSN, 0, 1, 1, x.data(), NUMLIB_CGLM_X_COL_DIM, kCols, NUMLIB_CGLM_COEF_STAT,
                                   le.data(), NUMLIB_CGLM_CRITERION, &lll, NUMLIB_CGLM_GRADIENT, g, kEnd), 3);
    EXPECT_TRUE(g_deliveries.empty()) << (g_deliveries.empty() ? "" : g_deliveries[0].text);
    // A nested model cannot have the higher maximum; the slack is for rounding.
    EXPECT_GE(lll, lle - 1e-9);
    // Element 8 is the estimate of the third parameter, the slope of the hazard, after the
    // intercept and the coefficient of xi.
    EXPECT_GE(le[8], 0.0);
    EXPECT_NEAR(g[0], 0.0, 1e-6);
    EXPECT_NEAR(g[1], 0.0, 1e-6);
    // The golden data: the exponential's log-likelihood exceeded, the fit warned.
    std::vector<double> d = Data();
    const Out e = FitD(0, d, 1, 1), l = FitD(1, d, 1, 1);
    // A fit that ends with a warning still fills its outputs, so the log-likelihoods can be
    // compared.
    EXPECT_GE(l.ll, e.ll);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_NO_CONVERGE_MAX_ITER);
}

// The linear hazard on exact, right- and left-censored rows against the
// maximum of the written-out likelihood (golden/linear_hazard.py).
TEST(SurvivalGlm, LinearHazardMatchesTheLikelihoodMaximum) {
    RecordBoth();
    std::vector<double> x;
    for (int i = 0; i < kSN; ++i) {
        const double u = (i + 0.5) / kSN, xi = (i % 5) / 4.0;
        const double t = -std::log(u) * std::exp(0.3 * xi) * (1 + 0.2 * ((i * 7) % 3)) + 0.05 * xi * xi * (i % 4);
        // The first condition wins where both hold: i = 3 gets code 2, i = 17 gets code 1. The
        // goldens belong to exactly these rows, so a change to the data here needs new ones.
        const double cens = i % 4 == 1 ? 1 : (i % 7 == 3 ? 2 : 0);
        for (double v : {xi, t, cens, t, t, 0.0, 0.0, 0.0}) x.push_back(v);
    }
    double stat[12], ll = 0;
    EXPECT_EQ(imsls_d_survival_glm(kSN, 0, 1, 1, x.data(), NUMLIB_CGLM_X_COL_DIM, kCols, NUMLIB_SGLM_CENSORING,
                                   int64_t{2}, int64_t{3}, int64_t{4}, NUMLIB_CGLM_COEF_STAT, stat,
                                   NUMLIB_CGLM_CRITERION, &ll, kEnd),
              3);
    EXPECT_TRUE(g_deliveries.empty()) << (g_deliveries.empty() ? "" : g_deliveries[0].text);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(stat[4 * j], kLinHazCoef[j], 1e-6) << j;
    EXPECT_NEAR(ll, kLinHazLogLik, 1e-9 * std::fabs(kLinHazLogLik));
}

TEST(SurvivalGlm, EstimatesMatchPsurvreg) {
    RecordBoth();
    std::vector<double> x = Data();
    // Number of library blocks outstanding; the test compares it after the fit and after the frees
    // to see that nothing is leaked.
    const size_t before = numlib::blocks_out();
    void *model = nullptr;
    int64_t rows = -1;
    // Space for 31 rows of 5, the start and 30 iterations. Column 0 is the iteration number and
    // column 1 the log-likelihood.
    std::vector<double> hist(31 * 5, -1.0);
    const int64_t p = imsls_d_survival_glm(kSN, 1, 1, 6, x.data(), NUMLIB_CGLM_X_COL_DIM, kCols, NUMLIB_SGLM_CENSORING,
                                           int64_t{3}, int64_t{4}, int64_t{5}, NUMLIB_SGLM_MODEL_OUT, &model,
                                           NUMLIB_SGLM_HISTORY, &rows, hist.data(), kEnd);
    ASSERT_EQ(p, 5);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(numlib::blocks_out(), before + 1);
    // History: row 0 the start, the log-likelihood never falling.
    ASSERT_GE(rows, 2);
    EXPECT_LE(rows, 31);
    for (int64_t r = 1; r < rows; ++r) {
        EXPECT_EQ(hist[5 * r], static_cast<double>(r));
        EXPECT_GE(hist[5 * r + 1], hist[5 * (r - 1) + 1] - 1e-9);
    }
    EXPECT_NEAR(hist[5 * (rows - 1) + 1], *kWeibLogLik, 1e-7 * std::fabs(*kWeibLogLik));
    // Three rows of x at four times, 0.5, 1.5, 2.5 and 3.5. Each line of est is the time followed
    // by a pair for each row of x, so 1 + 2 * 3 = 7 numbers.
    double est[4 * 7], lp[3];
    double *got = imsls_d_survival_estimates(model, 3, x.data(), 0.5, 4, 1.0, NUMLIB_SGLM_ESTIMATES, est,
                                             NUMLIB_SGLM_EST_LP, lp, kEnd);
    // Given an array of the caller's, the function returns that same array, so there is nothing to
    // free.
    EXPECT_EQ(got, est);
    EXPECT_TRUE(g_deliveries.empty());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lp[i], kWeibLp[i], 1e-7);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(est[7 * j], 0.5 + j);
        for (int i = 0; i < 3; ++i) {
            // est runs by time and the golden by row of x: for i = 2, j = 1 they are est[12] and
            // kWeibSurv[9]. The second number of a pair is the cumulative hazard, -log of the
            // survival probability.
            EXPECT_NEAR(est[7 * j + 1 + 2 * i], kWeibSurv[4 * i + j], 1e-7) << i << " " << j;
            EXPECT_NEAR(est[7 * j + 2 + 2 * i], -std::log(kWeibSurv[4 * i + j]), 1e-6) << i << " " << j;
        }
    }
    // The float entry on the same model (the block is precision-free).
    std::vector<float> xf(x.begin(), x.end());
    // No output array is passed this time, so the result is allocated by the library and has to be
    // freed below. The single time 1.5 corresponds to kWeibSurv[1].
    float *ef = imsls_f_survival_estimates(model, 1, xf.data(), 1.5f, 1, 1.0f, kEnd);
    ASSERT_NE(ef, nullptr);
    EXPECT_NEAR(ef[1], kWeibSurv[1], 1e-5);
    imsl_free_allocated_memory(ef);
    imsl_free_allocated_memory(model);
    EXPECT_EQ(numlib::blocks_out(), before);
    // A block the fit did not make, and a freed one: refused.
    RecordBoth();
    double fake[40] = {};
    EXPECT_EQ(imsls_d_survival_estimates(fake, 1, x.data(), 0.5, 1, 1.0, kEnd), nullptr);
    // model still holds the old address; a freed block must be turned down with the same code as
    // one the fit did not make.
    EXPECT_EQ(imsls_d_survival_estimates(model, 1, x.data(), 0.5, 1, 1.0, kEnd), nullptr);
    ASSERT_EQ(g_deliveries.size(), 2u);
    for (const Delivery &d : g_deliveries) EXPECT_EQ(d.code, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1);
}

TEST(SurvivalGlm, RefusalsHandOutNothing) {
    const size_t before = numlib::blocks_out();
    std::vector<double> x = Data(), bad = x;
    bad[5 * kCols + 3] = 4;  // a censoring code of 4
    // Lives outside the table because a case stores its address as an option word.
    double neg = -1;
    void *model = nullptr;
    struct {
        const char *what;
        std::vector<double> *x;
        // Option words passed by position; those not listed are zero, which equals kEnd, so each
        // list ends by itself.
        int64_t w[6];
        int64_t code;
    } cases[] = {
        {"ipar", &x, {NUMLIB_CGLM_IPAR, 3, kEnd}, NUMLIB_STAT_ILLEGAL_OPT_ARG},
        {"censoring code", &bad, {NUMLIB_SGLM_CENSORING, 3, 4, 5, kEnd}, NUMLIB_STAT_INVALID_CENSORING_CODE},
        {"icen column", &x, {NUMLIB_SGLM_CENSORING, 8, -1, -1, kEnd}, NUMLIB_STAT_WRONG_COLUMN_3},
        {"negative eps", &x, {NUMLIB_CGLM_EPS, reinterpret_cast<intptr_t>(&neg), kEnd}, NUMLIB_STAT_NEGATIVE_EPS},
        {"model 11", &x, {kEnd}, NUMLIB_STAT_INVALID_MODEL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        model = nullptr;
        // The model is a fixed argument and not an option, so this case is picked by its label;
        // renaming the label would turn it into a valid fit.
        const int64_t m = std::string(c.what) == "model 11" ? 11 : 6;
        EXPECT_EQ(imsls_d_survival_glm(kSN, 1, 1, m, c.x->data(), NUMLIB_CGLM_X_COL_DIM, kCols, NUMLIB_SGLM_MODEL_OUT,
                                       &model, c.w[0], c.w[1], c.w[2], c.w[3], c.w[4], c.w[5], kEnd),
                  0);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code) << g_deliveries.back().text;
        // The code alone does not say which argument was wrong, so the text has to name it.
        if (c.code == NUMLIB_STAT_WRONG_COLUMN_3) {
            EXPECT_NE(g_deliveries.back().text.find("icen"), std::string::npos);
        }
        EXPECT_EQ(model, nullptr);
        // Whatever the call allocated before refusing must have been given back.
        EXPECT_EQ(numlib::blocks_out(), before);
    }
}

}  // namespace
