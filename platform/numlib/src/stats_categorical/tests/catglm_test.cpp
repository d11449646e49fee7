// Generalized linear models for categorical responses against R's glm
// (golden/catglm.R): coefficients, standard errors, covariance and
// log-likelihood of six models with class variables, effects, exposure,
// frequencies, an offset column and no intercept; the case analysis; the
// float entry; missing values; separation; the shape helper; refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <numlib/catglm.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

#include "fixtures/catglm_goldens.inc"

// Ends the variadic option lists. The type matters as much as the value: a plain 0 would be passed
// as an int, while the options are read as 64-bit values. That is also why numbers in the lists
// below are written int64_t{4} and not 4.
constexpr int64_t kEnd = 0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The allowance is tol * (1 + |want|), so it acts as an absolute tolerance near zero and a
// relative one for large values. With tol 1e-8, a golden of 0 allows 1e-8 and a golden of 99
// allows 1e-6.
void ExpectClose(const double *got, const double *want, int n, double tol, const char *what) {
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(got[i], want[i], tol * (1 + std::fabs(want[i]))) << what << " " << i;
}

// One fit with its options and expected results. The golden pointers refer to arrays of the
// fixture, so copying a Case is cheap and leaves them valid.
struct Case {
    const char *name;
    // The model codes run from 0 to 5: Poisson, negative binomial, logit, probit, complementary
    // log-log and log-log, as the names in Cases() pair them.
    int64_t model, n_class, n_cont;
    // The order fixes the column indices that ipar, ifrq and ifix refer to. A null entry stands
    // for a column holding kTheta in every row, which Data() fills in.
    std::vector<const double *> cols;  // class, continuous, response, then the extra columns
    int64_t ipar, ifrq, ifix;          // column indices, -1 none
    bool intercept;
    // nvef holds the number of variables in each effect, and indef holds their indices one effect
    // after another. So {1, 1, 1, 2} with {0, 1, 2, 0, 1} reads as 0, then 1, then 2, then the
    // pair 0 and 1.
    std::vector<int64_t> nvef, indef;  // effects; empty: main effects
    const double *coef, *se, *cov, *ll;
    // The number of coefficients, which sizes the outputs: p rows of 4 statistics and a p x p
    // covariance. A class variable with three values adds two, so intercept + 2 + one continuous
    // variable gives 4.
    int p;
};

// The tests below pick cases by position (0 Poisson, 4 logit, 8 effects), so a new case belongs at
// the end. The effects case has 7 coefficients: 1 for the intercept, 2 for c1, 1 for c2, 1 for x1
// and 2 x 1 for the interaction.
std::vector<Case> Cases() {
    return {
        {"Poisson", 0, 1, 1, {kC1, kX1, kYP, kExpo}, 3, -1, -1, true, {}, {}, kPoisCoef, kPoisSe, kPoisCov, kPoisLogLik, 4},
        {"PoissonFreqOffset", 0, 1, 1, {kC1, kX1, kYP, kExpo, kFrq, kOff}, 3, 4, 5, true, {}, {}, kPoisFrqCoef,
         kPoisFrqSe, kPoisFrqCov, kPoisFrqLogLik, 4},
        {"PoissonNoIntercept", 0, 0, 2, {kX1, kX2, kYP}, -1, -1, -1, false, {}, {}, kPoisNoIntCoef, kPoisNoIntSe,
         kPoisNoIntCov, kPoisNoIntLogLik, 2},
        {"NegBinomial", 1, 1, 1, {kC1, kX1, kYNB, nullptr}, 3, -1, -1, true, {}, {}, kNegBinCoef, kNegBinSe,
         kNegBinCov, kNegBinLogLik, 4},
        {"Logit", 2, 1, 1, {kC1, kX1, kYB, kTrials}, 3, -1, -1, true, {}, {}, kLogitCoef, kLogitSe, kLogitCov,
         kLogitLogLik, 4},
        {"Probit", 3, 1, 1, {kC1, kX1, kYB, kTrials}, 3, -1, -1, true, {}, {}, kProbitCoef, kProbitSe, kProbitCov,
         kProbitLogLik, 4},
        {"Cloglog", 4, 1, 1, {kC1, kX1, kYB, kTrials}, 3, -1, -1, true, {}, {}, kCloglogCoef, kCloglogSe,
         kCloglogCov, kCloglogLogLik, 4},
        {"Loglog", 5, 1, 1, {kC1, kX1, kYB, kTrials}, 3, -1, -1, true, {}, {}, kLoglogCoef, kLoglogSe, kLoglogCov,
         kLoglogLogLik, 4},
        // Effects c1, c2, x1, c1 x c2 (variables 0, 1, 2).
        {"Effects", 2, 2, 1, {kC1, kC2, kX1, kYB, kTrials}, 4, -1, -1, true, {1, 1, 1, 2}, {0, 1, 2, 0, 1},
         kEffectsCoef, kEffectsSe, kEffectsCov, kEffectsLogLik, 7},
    };
}

// Lays the columns out row by row, as the entry reads them: column j of row i lands at i *
// cols.size() + j.
std::vector<double> Data(const Case &c) {
    std::vector<double> theta(kN, kTheta);
    // The list is copied because null entries are replaced by a pointer to the local theta, which
    // is valid only until this function returns.
    std::vector<const double *> cols = c.cols;
    for (auto &p : cols)
        if (!p) p = theta.data();
    std::vector<double> x;
    for (int i = 0; i < kN; ++i)
        for (const double *col : cols) x.push_back(col[i]);
    return x;
}

// Calls the entry of precision T with the case's options and the outputs.
template <class T>
int64_t Fit(const Case &c, std::vector<T> &x, T *stat, T *cov, T *ll, int64_t effects = -1, T *case_out = nullptr) {
    const int64_t ncol = static_cast<int64_t>(c.cols.size());
    // The option list is built at run time, but a variadic call needs a fixed number of arguments.
    // The list is therefore padded with terminators and a fixed 26 entries are passed. The longest
    // list possible here takes 21, so at least one terminator always gets through; new options
    // must keep that true.
    int64_t w[40];
    int k = 0;
    w[k++] = NUMLIB_CGLM_X_COL_DIM;
    w[k++] = ncol;
    // The comma operator keeps the option and its value under the same if, so neither can be
    // written without the other.
    if (c.ipar >= 0) w[k++] = NUMLIB_CGLM_IPAR, w[k++] = c.ipar;
    if (c.ifrq >= 0) w[k++] = NUMLIB_CGLM_IFRQ, w[k++] = c.ifrq;
    if (c.ifix >= 0) w[k++] = NUMLIB_CGLM_IFIX, w[k++] = c.ifix;
    if (!c.intercept) w[k++] = NUMLIB_CGLM_NO_INTERCEPT;
    // With no effects listed the option is left out, and the entry falls back to main effects.
    if (!c.nvef.empty() && effects != 0) {
        w[k++] = NUMLIB_CGLM_EFFECTS;
        w[k++] = static_cast<int64_t>(c.nvef.size());
        // Pointers travel as 64-bit integers, which relies on a platform that passes both the same
        // way in variadic calls. Only addresses are stored, so the vectors of c must outlive the
        // call.
        w[k++] = reinterpret_cast<intptr_t>(c.nvef.data());
        w[k++] = reinterpret_cast<intptr_t>(c.indef.data());
    }
    w[k++] = NUMLIB_CGLM_COEF_STAT;
    w[k++] = reinterpret_cast<intptr_t>(stat);
    w[k++] = NUMLIB_CGLM_COV;
    w[k++] = reinterpret_cast<intptr_t>(cov);
    w[k++] = NUMLIB_CGLM_CRITERION;
    w[k++] = reinterpret_cast<intptr_t>(ll);
    if (case_out) w[k++] = NUMLIB_CGLM_CASE, w[k++] = reinterpret_cast<intptr_t>(case_out);
    while (k < 40) w[k++] = kEnd;
    // The two entries take the same options but write through the pointers in their own precision,
    // so stat, cov, ll and case_out must have the element type T.
    if constexpr (sizeof(T) == 8)
        return imsls_d_categorical_glm(kN, c.n_class, c.n_cont, c.model, x.data(), w[0], w[1], w[2], w[3], w[4], w[5],
                                       w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16], w[17],
                                       w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25]);
    else
        return imsls_f_categorical_glm(kN, c.n_class, c.n_cont, c.model, x.data(), w[0], w[1], w[2], w[3], w[4], w[5],
                                       w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16], w[17],
                                       w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25]);
}

TEST(CategoricalGlm, ModelsMatchGlmInBothPrecisions) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> x = Data(c), stat(4 * c.p), cov(c.p * c.p);
        double ll = 0;
        // The entry returns the number of coefficients. A mismatch stops the test here, since the
        // comparisons below index by c.p.
        ASSERT_EQ(Fit(c, x, stat.data(), cov.data(), &ll), c.p);
        EXPECT_TRUE(g_deliveries.empty()) << (g_deliveries.empty() ? "" : g_deliveries[0].text);
        for (int j = 0; j < c.p; ++j) {
            EXPECT_NEAR(stat[4 * j], c.coef[j], 1e-8 * (1 + std::fabs(c.coef[j]))) << "coefficient " << j;
            EXPECT_NEAR(stat[4 * j + 1], c.se[j], 1e-8 * c.se[j]) << "standard error " << j;
            // Each row of stat holds the coefficient, its standard error, their ratio z and the
            // p-value. The ratio carries the errors of both its parts, hence a tolerance ten times
            // wider.
            EXPECT_NEAR(stat[4 * j + 2], c.coef[j] / c.se[j], 1e-7 * (1 + std::fabs(c.coef[j] / c.se[j])));
            // erfc(|z| / sqrt(2)) is the two-sided p-value of a standard normal statistic; z =
            // 1.96 gives about 0.05.
            EXPECT_NEAR(stat[4 * j + 3], std::erfc(std::fabs(c.coef[j] / c.se[j]) / std::sqrt(2.0)), 1e-7);
        }
        ExpectClose(cov.data(), c.cov, c.p * c.p, 1e-8, "covariance");
        EXPECT_NEAR(ll, *c.ll, 1e-8 * std::fabs(*c.ll));
        // The float entry on the same data.
        std::vector<float> xf(x.begin(), x.end()), sf(4 * c.p), cf(c.p * c.p);
        float llf = 0;
        ASSERT_EQ(Fit(c, xf, sf.data(), cf.data(), &llf), c.p);
        for (int j = 0; j < c.p; ++j) {
            // The same double goldens serve the float entry. The tolerance is wider because both
            // the data and the results are rounded to about seven digits.
            EXPECT_NEAR(sf[4 * j], c.coef[j], 1e-5 * (1 + std::fabs(c.coef[j]))) << "float coefficient " << j;
            EXPECT_NEAR(sf[4 * j + 1], c.se[j], 1e-5 * (1 + c.se[j])) << "float standard error " << j;
        }
        EXPECT_NEAR(llf, *c.ll, 1e-5 * std::fabs(*c.ll));
    }
}

TEST(CategoricalGlm, CaseAnalysisMatchesGlm) {
    const std::vector<Case> cases = Cases();
    // Each pair joins a position in Cases() with its golden table of five values per observation.
    for (const auto &[idx, want] : {std::pair{0, kPoisCase}, std::pair{4, kLogitCase}}) {
        const Case &c = cases[idx];
        SCOPED_TRACE(c.name);
        std::vector<double> x = Data(c), stat(4 * c.p), cov(c.p * c.p), ca(5 * kN);
        double ll = 0;
        // The -1 is the default of effects, spelled out only to reach case_out behind it.
        ASSERT_EQ(Fit(c, x, stat.data(), cov.data(), &ll, -1, ca.data()), c.p);
        ExpectClose(ca.data(), want, 5 * kN, 1e-8, "case analysis");
    }
}

// A NaN row is left out, counted and marked; class values, means of the
// regressors and the gradient (0 at the estimate) come out with it.
TEST(CategoricalGlm, MissingValuesClassValuesMeansAndGradient) {
    RecordBoth();
    const Case c = Cases()[0];
    std::vector<double> x = Data(c);
    // Rows are four wide with the response in column 2, so this is element 30.
    x[4 * 7 + 2] = kNaN;  // row 7's response
    // The outputs start at -1, a value no count can have, so one that is never written fails its
    // check.
    int64_t counts[1] = {-1}, status[kN], missing = -1;
    // Three class values, three means (the four coefficients less the intercept), four gradient
    // components and 4 x 4 statistics.
    double values[3], means[3], grad[4], stat[16];
    const int64_t p = imsls_d_categorical_glm(kN, 1, 1, 0, x.data(), NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_IPAR,
                                              int64_t{3}, NUMLIB_CGLM_CLASS_INFO, counts, values, NUMLIB_CGLM_MEANS,
                                              means, NUMLIB_CGLM_GRADIENT, grad, NUMLIB_CGLM_OBS_STATUS, status,
                                              NUMLIB_CGLM_N_MISSING, &missing, NUMLIB_CGLM_COEF_STAT, stat, kEnd);
    ASSERT_EQ(p, 4);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(missing, 1);
    for (int i = 0; i < kN; ++i) EXPECT_EQ(status[i], i == 7 ? 1 : 0) << i;
    // Dropping row 7 must not lose a class value: all three are still found, in ascending order.
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(values[0], 1.0);
    EXPECT_EQ(values[1], 2.0);
    EXPECT_EQ(values[2], 3.0);
    // The regressors are indicators of class values 1 and 2, then x1; the third value has no
    // column of its own. The mean of an indicator is the share of rows with that value, so counts
    // are enough for m1 and m2.
    double m1 = 0, m2 = 0, mx = 0;
    for (int i = 0; i < kN; ++i)
        if (i != 7) {
            m1 += kC1[i] == 1;
            m2 += kC1[i] == 2;
            mx += kX1[i];
        }
    // The divisor is kN - 1 because the row left out counts in neither the sum nor the number of
    // rows.
    EXPECT_NEAR(means[0], m1 / (kN - 1), 1e-15);
    EXPECT_NEAR(means[1], m2 / (kN - 1), 1e-15);
    EXPECT_NEAR(means[2], mx / (kN - 1), 1e-15);
    for (double g : grad) EXPECT_NEAR(g, 0.0, 1e-9);
    // The fit without row 7 differs from the golden on all rows.
    EXPECT_GT(std::fabs(stat[0] - kPoisCoef[0]), 1e-6);
}

// Starting at the golden estimates with no iteration gives the golden
// log-likelihood and standard errors.
TEST(CategoricalGlm, InitialEstimatesWithNoIteration) {
    RecordBoth();
    // A copy, because the vector returned by Cases() is gone at the end of this statement.
    const Case c = Cases()[4];
    std::vector<double> x = Data(c), init(kLogitCoef, kLogitCoef + 4), stat(16);
    double ll = 0;
    // No iteration is accepted only together with initial estimates; the refusals below cover the
    // call without them.
    EXPECT_EQ(imsls_d_categorical_glm(kN, 1, 1, 2, x.data(), NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_IPAR,
                                      int64_t{3}, NUMLIB_CGLM_MAX_ITER, int64_t{0}, NUMLIB_CGLM_INIT_EST, int64_t{4},
                                      init.data(), NUMLIB_CGLM_CRITERION, &ll, NUMLIB_CGLM_COEF_STAT, stat.data(), kEnd),
              4);
    EXPECT_TRUE(g_deliveries.empty());
    // The log-likelihood is flat at its maximum, so rounding in the golden coefficients enters
    // only to second order and a tighter tolerance holds.
    EXPECT_NEAR(ll, *kLogitLogLik, 1e-10 * std::fabs(*kLogitLogLik));
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(stat[4 * j + 1], kLogitSe[j], 1e-8 * kLogitSe[j]);
}

// Completely separated binary data: a warning, the last iterate returned.
TEST(CategoricalGlm, SeparationWarnsAndReturnsTheLastIterate) {
    RecordBoth();
    // Pairs of x and response. Every negative x has response 0 and every positive x has 1, so the
    // likelihood keeps rising as the slope grows and has no finite maximum.
    double x[] = {-2, 0, -1, 0, -0.5, 0, 0.5, 1, 1, 1, 2, 1};
    double stat[8];
    // The row width is not given, so the default must fit one variable plus the response. A
    // warning still returns the coefficient count, here intercept and slope, unlike a refusal,
    // which returns 0.
    EXPECT_EQ(imsls_d_categorical_glm(6, 0, 1, 2, x, NUMLIB_CGLM_COEF_STAT, stat, kEnd), 2);
    bool warned = false;
    // Searches all deliveries, so other messages before or after the warning do not matter.
    for (const Delivery &d : g_deliveries)
        warned = warned || (d.type == NUMLIB_WARNING && d.code == NUMLIB_STAT_NONESTIMABLE);
    EXPECT_TRUE(warned);
    EXPECT_GT(stat[4], 5.0);  // the slope
    EXPECT_TRUE(std::isfinite(stat[4]));
}

// Sizes before the call: coefficients and class values, -1 where the entry refuses.
TEST(CategoricalGlm, ShapeHelper) {
    const Case c = Cases()[8];
    std::vector<double> x = Data(c);
    std::vector<float> xf(x.begin(), x.end());
    int64_t nv = -1;
    // The leading 1 goes with double data and 0 with float. The -1 before the model sets no bound
    // on class values. The 5 class values are 3 of c1 and 2 of c2.
    EXPECT_EQ(numlib_categorical_glm_shape(1, x.data(), kN, 5, 2, 1, 4, c.nvef.data(), c.indef.data(), 1, -1, 2, &nv), 7);
    EXPECT_EQ(nv, 5);
    EXPECT_EQ(numlib_categorical_glm_shape(0, xf.data(), kN, 5, 2, 1, -1, nullptr, nullptr, 0, -1, 0, &nv), 4);  // 2 + 1 + 1 columns, no intercept
    // Variables are numbered 0 to 2 here, so index 3 names the response column.
    const int64_t bad_index[] = {0, 1, 3, 0, 1};
    struct {
        int64_t ncol, max_class, model;
        // In order: a class value bound that is too small, rows of 3 columns where three variables
        // and a response need 4, a model past 5, an effect on the response, and a bound of 0.
        const int64_t *indef;
    } refused[] = {{5, 2, 2, c.indef.data()}, {3, -1, 2, c.indef.data()}, {5, -1, 6, c.indef.data()},
                   {5, -1, 2, bad_index}, {5, 0, 2, c.indef.data()}};
    for (const auto &r : refused)
        EXPECT_EQ(numlib_categorical_glm_shape(1, x.data(), kN, r.ncol, 2, 1, 4, c.nvef.data(), r.indef, 1, r.max_class,
                                               r.model, &nv),
                  -1);
}

TEST(CategoricalGlm, RefusalsAreTerminalWithTheirNames) {
    const Case c = Cases()[4];
    std::vector<double> x = Data(c);
    // With one class and one continuous variable the valid indices are 0 and 1; 2 is the response.
    const int64_t nvef[] = {1}, bad_var[] = {2};
    double stat[16], neg_eps = -1, init[3] = {0, 0, 0};
    struct Refusal {
        const char *what;
        int64_t code;
        // Lambdas convert to a function pointer only without captures, so the test's locals come
        // in as parameters: x, nvef, bad_var, neg_eps, init and stat.
        int64_t (*call)(double *, const int64_t *, const int64_t *, double *, double *, double *);
    } refusals[] = {
        {"model 6", NUMLIB_STAT_INVALID_MODEL,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 6, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, kEnd);
         }},
        {"ifrq outside the columns", NUMLIB_STAT_WRONG_COLUMN_3,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             // The four columns are numbered 0 to 3, so index 4 is the first one outside.
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_IFRQ,
                                            int64_t{4}, kEnd);
         }},
        {"negative eps", NUMLIB_STAT_NEGATIVE_EPS,
         [](double *x, const int64_t *, const int64_t *, double *e, double *, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_EPS, e, kEnd);
         }},
        {"no iteration without estimates", NUMLIB_STAT_MAXIT_INIT,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_MAX_ITER,
                                            int64_t{0}, kEnd);
         }},
        {"three initial estimates for four coefficients", NUMLIB_STAT_MAXIT_NCOEF,
         [](double *x, const int64_t *, const int64_t *, double *, double *init, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_INIT_EST,
                                            int64_t{3}, init, kEnd);
         }},
        {"three class values above a bound of 2", NUMLIB_STAT_MAX_CLASS_TOO_SMALL,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             // c1 has three values. A bound that is valid but too low has its own code, apart from
             // the invalid bound of 0 in the next entry.
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_MAX_CLASS,
                                            int64_t{2}, kEnd);
         }},
        {"a bound of 0 class values", NUMLIB_STAT_INVALID_MAX_CLASS,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_MAX_CLASS,
                                            int64_t{0}, kEnd);
         }},
        {"an effect naming the response", NUMLIB_STAT_NOT_A_VARIABLE,
         [](double *x, const int64_t *nv, const int64_t *iv, double *, double *, double *) {
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_EFFECTS,
                                            int64_t{1}, nv, iv, kEnd);
         }},
        {"x narrower than the variables and response", NUMLIB_STAT_CTGLM_DIM_ERROR_2,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             // One class variable, one continuous variable and the response need three columns.
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{2}, kEnd);
         }},
        {"more successes than trials", NUMLIB_STAT_INVALID_DATA_4,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             // Without the trials column every row has one trial.
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, kEnd);
         }},
        {"a negative frequency", NUMLIB_STAT_NEGATIVE_FREQUENCY,
         [](double *x, const int64_t *, const int64_t *, double *, double *, double *) {
             // Column 1 is x1, used here as the frequency; the refusal depends on x1 holding a
             // negative value.
             return imsls_d_categorical_glm(kN, 1, 1, 2, x, NUMLIB_CGLM_X_COL_DIM, int64_t{4}, NUMLIB_CGLM_IPAR,
                                            int64_t{3}, NUMLIB_CGLM_IFRQ, int64_t{1}, kEnd);
         }},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        RecordBoth();
        for (double &s : stat) s = 7;
        EXPECT_EQ(r.call(x.data(), nvef, bad_var, &neg_eps, init, stat), 0);
        // Must stop the test when nothing was delivered, because back() on an empty container is
        // undefined.
        ASSERT_FALSE(g_deliveries.empty());
        // The terminal message is expected last, so the refusal is judged by the final delivery.
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries.back().code, r.code) << g_deliveries.back().text;
    }
}

}  // namespace
