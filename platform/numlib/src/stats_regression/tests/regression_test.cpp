// Linear regression against the NIST StRD certified values and R goldens
// (scripts/gen_regression_goldens.R): coefficients, covariances, tests,
// analysis of variance, VIF, rank deficiency, the record and its checks.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/regression.h>

#include "recorder.h"
#include "strd.h"

namespace {

#include "fixtures/regression_goldens.inc"

// Closes the option list of the library calls. It is an int64_t, like the inline option values
// such as int64_t{3}, because arguments passed through an ellipsis are not converted to a
// parameter type: a plain 0 would travel as an int.
constexpr int64_t kEnd = 0;

// Certified standard deviations, residual standard deviation and R^2.
struct Certified {
    // One entry per coefficient line in file order, so sd[j] belongs to Bj.
    std::vector<double> sd;
    double sigma = 0, r2 = 0;
};
// Scans a NIST .dat file line by line and picks lines out by their shape, not by their position. A
// coefficient line such as "B1 1.002 0.0004" has a B followed by digits, then two numbers, of
// which the second is the deviation. Prose and data lines fail that pattern and are passed over.
Certified ReadCertified(const std::string &name) {
    std::ifstream in(std::string(NUMLIB_FIXTURES) + "/strd/" + name + ".dat");
    Certified c;
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string a, b;
        double e, s;
        std::string last;
        // Leaves the last blank-separated token in last, or an empty string for a blank line. The
        // certified figure stands at the end of its line, after a label of varying length.
        for (std::istringstream t(line); t >> a;) last = a;
        // The cast is needed because isdigit is undefined for a negative char, which a non-ASCII
        // byte can give.
        const bool number = !last.empty() && (std::isdigit(static_cast<unsigned char>(last[0])) || last[0] == '-');
        // The words "Standard Deviation" also occur in lines that end in text, such as column
        // headings. The number test keeps those away from stod, which throws on a word.
        if (line.find("Standard Deviation") != std::string::npos && number) c.sigma = std::stod(last);
        else if (line.find("R-Squared") != std::string::npos) c.r2 = std::stod(last);
        else if (f >> a && a.size() > 1 && a[0] == 'B' && a.find_first_not_of("0123456789", 1) == std::string::npos &&
                 f >> e >> s)
            c.sd.push_back(s);
    }
    return c;
}

// One data set with the accuracy asked of it. The digit fields are lower limits on the agreeing
// digits that Digits reports. The type serves both the general and the polynomial suite; the
// latter does not read tol.
struct StrdCase {
    const char *name;
    int degree;
    double digits;     // coefficients
    double sd_digits;  // standard deviations, sigma and R^2
    double tol;        // 0: the default
};

class StrdRegression : public ::testing::TestWithParam<StrdCase> {};

// Fits one data set and compares it with the certified values. The Wampler sets come from the
// Wampler helper and the others from fixture files. The two fitting calls differ only in the
// tolerance option, which is passed only when the case sets one, so the other cases exercise the
// library's default.
TEST_P(StrdRegression, CertifiedValues) {
    const StrdCase c = GetParam();
    const std::string name = c.name;
    StrdSet s = name == "Wampler1" ? Wampler(1) : name == "Wampler2" ? Wampler(2) : ReadStrd(NUMLIB_FIXTURES "/strd", name);
    int64_t k = 0;
    std::vector<double> x = Predictors(s, c.degree, k);
    // p is one more than the number of predictors because the intercept is fitted too. With Filip,
    // degree 10 gives 11 coefficients and an 11 by 11 covariance matrix.
    const int64_t n = static_cast<int64_t>(s.y.size()), p = k + 1;
    std::vector<double> coef(p), anova(15), cov(p * p);
    int64_t rank = 0;
    double tol = c.tol;
    RecordBoth();
    if (c.tol > 0)
        imsls_d_regression(n, k, x.data(), s.y.data(), NUMLIB_OPT_REG_RETURN_USER, coef.data(), NUMLIB_OPT_REG_TOLERANCE,
                           &tol, NUMLIB_OPT_REG_ANOVA_TABLE, anova.data(), NUMLIB_OPT_REG_COEF_COVARIANCES, cov.data(),
                           NUMLIB_OPT_REG_RANK, &rank, kEnd);
    else
        imsls_d_regression(n, k, x.data(), s.y.data(), NUMLIB_OPT_REG_RETURN_USER, coef.data(),
                           NUMLIB_OPT_REG_ANOVA_TABLE, anova.data(), NUMLIB_OPT_REG_COEF_COVARIANCES, cov.data(),
                           NUMLIB_OPT_REG_RANK, &rank, kEnd);
    ASSERT_EQ(imsls_n1rty(1), 0) << name;
    // Full rank is expected even for the nearly collinear power columns. A dropped column would
    // appear here as a rank below p, which explains the coefficient failures that would follow.
    EXPECT_EQ(rank, p);
    for (int64_t j = 0; j < p; ++j) EXPECT_GE(Digits(coef[j], s.certified[j]), c.digits) << name << " B" << j;
    if (name.rfind("Wampler", 0) == 0) return;  // certified deviations are 0 (exact fits) or by formula
    const Certified cert = ReadCertified(name);
    // The variances lie on the diagonal of the p by p matrix: with p = 7, that of B2 is cov[2 * 7
    // + 2] = cov[16]. The certified values are standard deviations, hence the square root.
    for (int64_t j = 0; j < p; ++j)
        EXPECT_GE(Digits(std::sqrt(cov[j * p + j]), cert.sd[j]), c.sd_digits) << name << " sd B" << j;
    // Element 12 of the analysis of variance table is the residual standard deviation. Element 10,
    // used next, is R^2 in percent, so it is divided by 100 before the comparison.
    EXPECT_GE(Digits(anova[12], cert.sigma), c.sd_digits) << name;
    EXPECT_GE(Digits(anova[10] / 100, cert.r2), c.sd_digits) << name;
}

// The zero sd_digits of the Wampler cases are never compared, since the test returns before
// reaching them. Filip, a polynomial of degree 10 that is badly conditioned in raw powers, gets a
// tolerance of 1e-20 and has to reach 6 digits only.
INSTANTIATE_TEST_SUITE_P(Nist, StrdRegression,
                         ::testing::Values(StrdCase{"Longley", 0, 9, 9, 0}, StrdCase{"Norris", 0, 9, 9, 0},
                                           StrdCase{"Wampler1", 5, 8, 0, 0}, StrdCase{"Wampler2", 5, 8, 0, 0},
                                           StrdCase{"Filip", 10, 6, 6, 1e-20}),
                         [](const auto &i) { return std::string(i.param.name); });

// Single precision carries about seven decimal digits and the data are rounded to float before the
// fit, so four digits are asked here against nine in the double run. Without RETURN_USER the
// coefficients come back in library memory, which the test must free.
TEST(Regression, NorrisInFloat) {
    StrdSet s = ReadStrd(NUMLIB_FIXTURES "/strd", "Norris");
    std::vector<float> x, y;
    for (std::size_t i = 0; i < s.y.size(); ++i) {
        x.push_back(static_cast<float>(s.x[i][0]));
        y.push_back(static_cast<float>(s.y[i]));
    }
    RecordBoth();
    float *b = imsls_f_regression(static_cast<int64_t>(y.size()), 1, x.data(), y.data(), kEnd);
    ASSERT_NE(b, nullptr);
    EXPECT_GE(Digits(b[0], s.certified[0]), 4);
    EXPECT_GE(Digits(b[1], s.certified[1]), 4);
    imsl_free_allocated_memory(b);
}

// Interleaves separate columns into the row-by-row layout that the fitting calls take: columns
// {a0, a1} and {b0, b1} with n = 2 give a0, b0, a1, b1. Each pointer must have at least n readable
// elements. The result is a copy, so callers may change it without touching the fixtures.
std::vector<double> Rows(std::initializer_list<const double *> cols, int64_t n) {
    std::vector<double> v;
    for (int64_t i = 0; i < n; ++i)
        for (const double *c : cols) v.push_back(c[i]);
    return v;
}

// The tolerance is relative for values above 1 in size and absolute below. With rel = 1e-10, an
// expected 250 allows 2.5e-8, while an expected 0.003 allows 1e-10. Mismatches do not stop the
// loop, so one run reports each element that is off.
void ExpectNear(const double *got, const double *want, std::size_t n, double rel, const char *what) {
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::fabs(want[i]))) << what << "[" << i << "]";
}

// Rows taken from each of the kX, kY, kW and kFr fixture columns, and the length of the per-row
// output buffers. A larger value would read past the ends of columns that hold 12 elements.
constexpr int64_t kN = 12;

TEST(Regression, WeightsAgainstR) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN), w(kW, kW + kN);
    // With an intercept and two predictors there are three coefficients, which makes cov 3 by 3
    // and gives tests four values per coefficient.
    double coef[3], cov[9], anova[15], resid[kN], tests[12], vif[3];
    void *rec = nullptr;
    RecordBoth();
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_WEIGHTS, w.data(),
                       NUMLIB_OPT_REG_COEF_COVARIANCES, cov, NUMLIB_OPT_REG_ANOVA_TABLE, anova,
                       NUMLIB_OPT_REG_RESIDUAL, resid, NUMLIB_OPT_REG_INFO, &rec, kEnd);
    ASSERT_NE(rec, nullptr);
    ExpectNear(coef, kWCoef, 3, 1e-10, "coef");
    ExpectNear(cov, kWCov, 9, 1e-10, "cov");
    ExpectNear(anova, kWAnova, 15, 1e-10, "anova");
    ExpectNear(resid, kWResid, kN, 1e-10, "resid");
    // The summary gets neither x, y nor the weights. It works from the record alone, so this also
    // checks that the weighted fit was stored completely.
    imsls_d_regression_summary(rec, NUMLIB_OPT_REG_COEF_T_TESTS, tests, NUMLIB_OPT_REG_COEF_VIF, vif, kEnd);
    EXPECT_EQ(imsls_n1rty(1), 0);
    ExpectNear(tests, kWTests, 12, 1e-10, "tests");
    // The intercept keeps a slot in the VIF output, but the slot is exactly 0. The values of the
    // two predictors therefore start at vif + 1.
    EXPECT_EQ(vif[0], 0);
    ExpectNear(vif + 1, kWVif, 2, 1e-10, "vif");
    imsl_free_allocated_memory(rec);
}

// A row with frequency 3 has to count as three equal rows. Comparing the covariances and the
// analysis of variance matters here: they depend on the number of observations, whereas the
// coefficients alone would come out the same if the frequencies were treated as weights.
TEST(Regression, FrequenciesEqualReplicatedRows) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN), f(kFr, kFr + kN);
    double coef[3], cov[9], anova[15];
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_FREQUENCIES,
                       f.data(), NUMLIB_OPT_REG_COEF_COVARIANCES, cov, NUMLIB_OPT_REG_ANOVA_TABLE, anova, kEnd);
    ExpectNear(coef, kFCoef, 3, 1e-10, "coef");
    ExpectNear(cov, kFCov, 9, 1e-10, "cov");
    ExpectNear(anova, kFAnova, 15, 1e-10, "anova");
}

// Without an intercept the outputs have no leading slot for it: coef[0] belongs to the first
// predictor, the covariance matrix is 2 by 2 and the tests take 2 * 4 = 8 values. Of the analysis
// of variance only sigma and R^2 are compared.
TEST(Regression, NoIntercept) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN);
    double coef[2], cov[4], anova[15], tests[8];
    void *rec = nullptr;
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_NO_INTERCEPT,
                       NUMLIB_OPT_REG_COEF_COVARIANCES, cov, NUMLIB_OPT_REG_ANOVA_TABLE, anova, NUMLIB_OPT_REG_INFO,
                       &rec, kEnd);
    ExpectNear(coef, kNCoef, 2, 1e-10, "coef");
    ExpectNear(cov, kNCov, 4, 1e-10, "cov");
    EXPECT_NEAR(anova[12], kNSigmaR2[0], 1e-10);
    EXPECT_NEAR(anova[10] / 100, kNSigmaR2[1], 1e-10);
    imsls_d_regression_summary(rec, NUMLIB_OPT_REG_COEF_T_TESTS, tests, kEnd);
    ExpectNear(tests, kNTests, 8, 1e-10, "tests");
    imsl_free_allocated_memory(rec);
}

// With three responses y is also laid out row by row, three values per observation, and the
// coefficient output grows to 3 * 3 = 9 values.
TEST(Regression, ThreeResponsesOneFactorisation) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y = Rows({kY1, kY2, kY3}, kN);
    double coef[9];
    void *rec = nullptr;
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_N_DEPENDENT,
                       int64_t{3}, NUMLIB_OPT_REG_INFO, &rec, kEnd);
    ExpectNear(coef, kMCoef, 9, 1e-10, "coef");
    // Array 2 of the record: the residual crossproducts.
    const auto *h = static_cast<const int64_t *>(rec);
    // Words 2 and 3 both hold 3 in this fit, which has three responses and three coefficients.
    EXPECT_EQ(h[2], 3);
    EXPECT_EQ(h[3], 3);
    // The record keeps the addresses of its arrays as integers, so word 8 must be cast back to a
    // pointer. The array has to be read before the record is freed.
    const double *sscp = reinterpret_cast<const double *>(static_cast<intptr_t>(h[8]));
    ExpectNear(sscp, kMSscp, 9, 1e-10, "sscp");
    imsl_free_allocated_memory(rec);
}

// The third predictor is exactly twice the first, so the fit has one column too many. The call
// must still return usable coefficients, with a lower rank and a single warning.
TEST(Regression, DuplicatedColumnIsDroppedWithWarning) {
    std::vector<double> x3(kN);
    for (int64_t i = 0; i < kN; ++i) x3[i] = 2 * kX1[i];
    std::vector<double> x = Rows({kX1, kX2, x3.data()}, kN), y(kY1, kY1 + kN);
    double coef[4];
    int64_t rank = 0;
    RecordBoth();
    imsls_d_regression(kN, 3, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_RANK, &rank, kEnd);
    EXPECT_EQ(rank, kDRank);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_RANK_DEFICIENT");
    // One of the two aliased coefficients is 0; together they give R's.
    EXPECT_TRUE(coef[1] == 0 || coef[3] == 0);
    // Because x3 = 2 * x1, the two terms add up to (coef[1] + 2 * coef[3]) * x1, and only this sum
    // is determined by the data. If R's slope were 3, either (3, 0) or (0, 1.5) would pass, so the
    // test does not depend on which column is dropped.
    EXPECT_NEAR(coef[1] + 2 * coef[3], kDCoef[1], 1e-10);
    EXPECT_NEAR(coef[0], kDCoef[0], 1e-10);
    EXPECT_NEAR(coef[2], kDCoef[2], 1e-10);
}

// Compares two fits of the same data byte by byte, which also catches bytes left unset, something
// a comparison of values would miss.
TEST(Regression, RecordIsZeroFilledAndDeterministic) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN);
    void *r1 = nullptr, *r2 = nullptr;
    double *b1 = imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_INFO, &r1, kEnd);
    double *b2 = imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_INFO, &r2, kEnd);
    const int64_t bytes = numlib_regression_record_bytes(1, 3, 1, 8);
    // The 144 bytes are 18 header words of 8 bytes. The 29 doubles after them take 232 bytes, for
    // 376 in all.
    EXPECT_EQ(bytes, 144 + 29 * 8);
    // Equal apart from the address words 7 to 17.
    EXPECT_EQ(std::memcmp(r1, r2, 56), 0);
    EXPECT_EQ(std::memcmp(static_cast<char *>(r1) + 144, static_cast<char *>(r2) + 144, bytes - 144), 0);
    // The spare element is zero.
    EXPECT_EQ(reinterpret_cast<double *>(static_cast<char *>(r1) + bytes)[-1], 0.0);
    for (void *p : {static_cast<void *>(b1), static_cast<void *>(b2), r1, r2}) imsl_free_allocated_memory(p);
}

// Damages one field of a valid record at a time and expects the summary to refuse it with the same
// error. h and perm point into the live record, so the writes through them reach the memory that
// the library reads.
TEST(Regression, AlteredRecordIsRefused) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN);
    void *rec = nullptr;
    double b[3], tests[12];
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, b, NUMLIB_OPT_REG_INFO, &rec, kEnd);
    auto *h = static_cast<int64_t *>(rec);
    auto *perm = reinterpret_cast<double *>(static_cast<intptr_t>(h[10]));
    // A change touches either an integer word or a double; the pointer for the other kind stays
    // null and is skipped. The permutation entries need the second form because they are stored as
    // doubles.
    struct Change {
        int64_t *word;
        int64_t value;
        double *real;
        double rvalue;
    } changes[] = {{&h[2], 2, nullptr, 0}, {&h[3], 4, nullptr, 0}, {&h[4], 2, nullptr, 0}, {&h[5], 4, nullptr, 0},
                   {&h[12], h[12] + 8, nullptr, 0}, {nullptr, 0, &perm[1], 2}, {nullptr, 0, &perm[0], 1}};
    RecordBoth();
    for (const Change &c : changes) {
        // The old value is put back after each call, so a refusal can come only from the change
        // under test. The deliveries are cleared for the same reason: the count of 1 then belongs
        // to this call.
        int64_t saved = c.word ? *c.word : 0;
        double rsaved = c.real ? *c.real : 0;
        if (c.word) *c.word = c.value;
        if (c.real) *c.real = c.rvalue;
        g_deliveries.clear();
        imsls_d_regression_summary(rec, NUMLIB_OPT_REG_COEF_T_TESTS, tests, kEnd);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_BAD_STRUCTURE_INPUT_1");
        if (c.word) *c.word = saved;
        if (c.real) *c.real = rsaved;
    }
    // With everything restored the summary must go through silently. This shows that the refusals
    // came from the changes and that no refused call left the record altered.
    g_deliveries.clear();
    imsls_d_regression_summary(rec, NUMLIB_OPT_REG_COEF_T_TESTS, tests, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    imsl_free_allocated_memory(rec);
}

// Each call breaks one rule: a negative weight, a fractional frequency, a tolerance of 2, no rows,
// and a model with neither predictors nor intercept.
TEST(Regression, BadInputsAreTerminalAndHandOutNothing) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN), w(kW, kW + kN), f(kFr, kFr + kN);
    w[3] = -1;
    f[4] = 1.5;
    const double tol = 2;
    struct Case {
        const char *name;
        double *out;
    };
    RecordBoth();
    void *rec = nullptr;
    // A braced initializer list is evaluated from left to right, so delivery i belongs to entry i.
    // The loop below relies on this when it pairs error names with results.
    std::vector<std::pair<const char *, double *>> got = {
        {"STAT_NEG_WEIGHT", imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_WEIGHTS, w.data(),
                                               NUMLIB_OPT_REG_INFO, &rec, kEnd)},
        {"STAT_INVALID_FREQUENCY", imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_FREQUENCIES, f.data(),
                                                      NUMLIB_OPT_REG_INFO, &rec, kEnd)},
        {"STAT_TOLERANCE_RANGE", imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_TOLERANCE, &tol, kEnd)},
        {"STAT_NOBS_LESS_THAN_ONE", imsls_d_regression(0, 2, x.data(), y.data(), kEnd)},
        {"STAT_ARG_OUT_OF_RANGE", imsls_d_regression(kN, 0, x.data(), y.data(), NUMLIB_OPT_REG_NO_INTERCEPT, kEnd)},
    };
    ASSERT_EQ(g_deliveries.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].second, nullptr);
        EXPECT_EQ(g_deliveries[i].type, NUMLIB_TERMINAL);
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[i].code), got[i].first);
    }
    // The first two calls ask for a record through the same rec. It must stay null, so a caller
    // has nothing to free after a terminal error.
    EXPECT_EQ(rec, nullptr);
}

// Appends a 13th row with a NaN predictor and expects the coefficients of the 12 complete rows.
// The limit of 1e-13 is tighter than for the R comparisons because both sides come from the
// library.
TEST(Regression, RowsWithNaNAreLeftOut) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN);
    x.push_back(NAN);
    x.push_back(1);
    y.push_back(3);
    double coef[3], resid[kN + 1];
    imsls_d_regression(kN + 1, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_RESIDUAL, resid,
                       kEnd);
    double ref[3];
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, ref, kEnd);
    ExpectNear(coef, ref, 3, 1e-13, "coef");
    // The left-out row keeps its place in the residuals and is marked NaN, so the output still
    // lines up with the input rows.
    EXPECT_TRUE(std::isnan(resid[kN]));
}

}  // namespace

namespace {

// Predicts at the rows used for the fit, with the same weights, so that intervals and case
// diagnostics can be compared with R's for the fitted model. y has to be passed again because the
// residual outputs need the observed values.
TEST(RegressionPrediction, WeightedFitRowsAgainstR) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y(kY1, kY1 + kN), w(kW, kW + kN);
    void *rec = nullptr;
    double coef[3];
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_WEIGHTS, w.data(),
                       NUMLIB_OPT_REG_INFO, &rec, kEnd);
    ASSERT_NE(rec, nullptr);
    double fit[kN], cl[kN], ch[kN], pl[kN], ph[kN], wl[kN], wh[kN], hat[kN], rs[kN], rd[kN], cook[kN], dff[kN], res[kN];
    // The level is given in percent and by address. One value serves the three interval pairs:
    // mean, new observation and simultaneous.
    const double conf = 90;
    RecordBoth();
    imsls_d_regression_prediction(rec, kN, x.data(), NUMLIB_OPT_REG_RETURN_USER, fit, NUMLIB_OPT_REG_WEIGHTS, w.data(),
                                  NUMLIB_OPT_REG_CONFIDENCE, &conf, NUMLIB_OPT_REG_Y, y.data(), NUMLIB_OPT_REG_CI_MEAN,
                                  cl, ch, NUMLIB_OPT_REG_PI_NEW, pl, ph, NUMLIB_OPT_REG_CI_SIMULTANEOUS, wl, wh,
                                  NUMLIB_OPT_REG_LEVERAGE, hat, NUMLIB_OPT_REG_RESIDUAL, res,
                                  NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL, rs, NUMLIB_OPT_REG_DELETED_RESIDUAL, rd,
                                  NUMLIB_OPT_REG_COOKSD, cook, NUMLIB_OPT_REG_DFFITS, dff, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    ExpectNear(fit, kPFit, kN, 1e-10, "fit");
    ExpectNear(cl, kPCiLo, kN, 1e-10, "ci lo");
    ExpectNear(ch, kPCiHi, kN, 1e-10, "ci hi");
    ExpectNear(pl, kPPiLo, kN, 1e-10, "pi lo");
    ExpectNear(ph, kPPiHi, kN, 1e-10, "pi hi");
    ExpectNear(wl, kPWhLo, kN, 1e-10, "wh lo");
    ExpectNear(wh, kPWhHi, kN, 1e-10, "wh hi");
    ExpectNear(hat, kPHat, kN, 1e-10, "hat");
    // Uses the same expected values as the residuals of the fitting call in WeightsAgainstR, so
    // both routes must agree.
    ExpectNear(res, kWResid, kN, 1e-10, "residual");
    ExpectNear(rs, kPRstd, kN, 1e-10, "rstandard");
    ExpectNear(rd, kPRstu, kN, 1e-10, "rstudent");
    ExpectNear(cook, kPCook, kN, 1e-10, "cook");
    ExpectNear(dff, kPDffits, kN, 1e-10, "dffits");
    // Residual outputs without y: terminal, nothing handed out.
    double *none = imsls_d_regression_prediction(rec, kN, x.data(), NUMLIB_OPT_REG_COOKSD, cook, kEnd);
    EXPECT_EQ(none, nullptr);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_SPECIFY_OBSERVED");
    imsl_free_allocated_memory(rec);
}

TEST(RegressionPrediction, FloatRecordPredictsFittedValues) {
    std::vector<float> x, y;
    for (int64_t i = 0; i < kN; ++i) {
        x.push_back(static_cast<float>(kX1[i]));
        x.push_back(static_cast<float>(kX2[i]));
        y.push_back(static_cast<float>(kY1[i]));
    }
    void *rec = nullptr;
    float resid[kN];
    float *b = imsls_f_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RESIDUAL, resid, NUMLIB_OPT_REG_INFO, &rec,
                                  kEnd);
    float *fit = imsls_f_regression_prediction(rec, kN, x.data(), kEnd);
    ASSERT_NE(fit, nullptr);
    // Fitted value plus residual must give back the observation. This ties the prediction to the
    // fit without needing separate R values for float.
    for (int64_t i = 0; i < kN; ++i) EXPECT_NEAR(fit[i] + resid[i], y[i], 1e-4);
    // A float record read as double is refused.
    RecordBoth();
    // The refusal has to come before x is used: the vector holds 24 floats, 96 bytes, while 12
    // rows of two doubles would take 192.
    EXPECT_EQ(imsls_d_regression_prediction(rec, kN, reinterpret_cast<double *>(x.data()), kEnd), nullptr);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_BAD_STRUCTURE_INPUT_1");
    for (void *p : {static_cast<void *>(b), static_cast<void *>(fit), rec}) imsl_free_allocated_memory(p);
}

}  // namespace

namespace {

// Tests two hypothesis rows on a fit with three responses. H has 2 rows of 3 coefficients, U
// combines the three responses into two, and G gives the 2 by 2 right-hand side, so ssph is 2 by
// 2.
TEST(RegressionHypothesis, ScphAndTestsAgainstR) {
    std::vector<double> x = Rows({kX1, kX2}, kN), y = Rows({kY1, kY2, kY3}, kN);
    void *rec = nullptr;
    double coef[9];
    imsls_d_regression(kN, 2, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_N_DEPENDENT,
                       int64_t{3}, NUMLIB_OPT_REG_INFO, &rec, kEnd);
    ASSERT_NE(rec, nullptr);
    std::vector<double> H(kHH, kHH + 6), U(kHU, kHU + 6), G(kHG, kHG + 4);
    double ssph[4], dfh = 0, ssph0[9];
    RecordBoth();
    imsls_d_hypothesis_scph(rec, 2, H.data(), &dfh, NUMLIB_OPT_REG_RETURN_USER, ssph, NUMLIB_OPT_HYP_U, int64_t{2},
                            U.data(), NUMLIB_OPT_HYP_G_SCPH, G.data(), kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(dfh, 2);
    ExpectNear(ssph, kHSsph, 4, 1e-10, "ssph");
    // Without U the three responses stay separate and the result is 3 by 3, hence the nine
    // elements of ssph0.
    imsls_d_hypothesis_scph(rec, 2, H.data(), &dfh, NUMLIB_OPT_REG_RETURN_USER, ssph0, kEnd);
    ExpectNear(ssph0, kHSsph0, 9, 1e-10, "ssph without U, G");
    double st[4][2];
    // Row i of st holds a statistic and its p-value. The options are listed in the order of the
    // expected arrays: Wilks, Roy, Hotelling, Pillai. The return value is checked below to be
    // Wilks' p-value.
    const double wp = imsls_d_hypothesis_test(rec, ssph, dfh, NUMLIB_OPT_HYP_U, int64_t{2}, U.data(), NUMLIB_OPT_HYP_WILKS,
                                              &st[0][0], &st[0][1], NUMLIB_OPT_HYP_ROY, &st[1][0], &st[1][1],
                                              NUMLIB_OPT_HYP_HOTELLING, &st[2][0], &st[2][1], NUMLIB_OPT_HYP_PILLAI,
                                              &st[3][0], &st[3][1], kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(st[i][0], kHStat[i], 1e-10 * std::max(1.0, kHStat[i])) << i;
        // The p-values are compared as ratios because they can be very small. For an expected
        // 1e-13, an absolute limit of 1e-10 would accept even 0.
        EXPECT_NEAR(st[i][1] / kHP[i], 1, 1e-8) << i;
    }
    EXPECT_EQ(wp, st[0][1]);
    imsl_free_allocated_memory(rec);
}

// Uses the rank-deficient model again, with coefficients in the order intercept, x1, x2, x3. Of
// the two rows in H only the one for x2 can be tested, so one row is returned although H itself
// has rank 2.
TEST(RegressionHypothesis, PartialKeepsTheEstimablePart) {
    std::vector<double> x3(kN);
    for (int64_t i = 0; i < kN; ++i) x3[i] = 2 * kX1[i];
    std::vector<double> x = Rows({kX1, kX2, x3.data()}, kN), y(kY1, kY1 + kN);
    void *rec = nullptr;
    double coef[4];
    RecordBoth();
    imsls_d_regression(kN, 3, x.data(), y.data(), NUMLIB_OPT_REG_RETURN_USER, coef, NUMLIB_OPT_REG_INFO, &rec, kEnd);
    // beta1 alone is not estimable (x3 = 2 x1); beta2 is; beta1 + 2 beta3 is.
    double H[] = {0, 1, 0, 0, 0, 0, 1, 0}, Hp[8], Gp[2], G[] = {0.5, 0.25};
    int64_t rank_h = 0;
    int64_t t = imsls_d_hypothesis_partial(rec, 2, H, NUMLIB_OPT_HYP_HP, Hp, NUMLIB_OPT_HYP_GP, Gp, NUMLIB_OPT_HYP_G, G,
                                           NUMLIB_OPT_HYP_RANK_H, &rank_h, kEnd);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(rank_h, 2);
    // The kept row is +-(0, 0, 1, 0) with its G.
    EXPECT_NEAR(std::fabs(Hp[2]), 1, 1e-12);
    // A sum of squares below 1e-20 keeps each of the other three entries within 1e-10 of zero.
    EXPECT_NEAR(Hp[0] * Hp[0] + Hp[1] * Hp[1] + Hp[3] * Hp[3], 0, 1e-20);
    // The sign of the kept row is free, and its right-hand side must follow it: the row (0, 0, -1,
    // 0) goes with -0.25.
    EXPECT_NEAR(Gp[0], 0.25 * Hp[2], 1e-12);
    for (int j = 4; j < 8; ++j) EXPECT_EQ(Hp[j], 0);
    double H2[] = {0, 1, 0, 2};
    EXPECT_EQ(imsls_d_hypothesis_partial(rec, 1, H2, kEnd), 1);
    // Removes what the fit and the earlier calls delivered, such as the rank warning, so that the
    // count of 1 below refers to the untestable hypothesis alone.
    g_deliveries.clear();
    double H1[] = {0, 1, 0, 0};
    EXPECT_EQ(imsls_d_hypothesis_partial(rec, 1, H1, kEnd), 0);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_FATAL);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_HYP_NOT_TESTABLE");
    imsl_free_allocated_memory(rec);
}

}  // namespace

namespace {

// Builds the model matrix from two classification columns and one continuous column. Method 0
// leaves the option out and expects the same matrix as method 2, which pins down the default.
TEST(Regressors, ModelMatrixOrderAgainstR) {
    constexpr int64_t n = 8;
    std::vector<double> x = Rows({kGA, kGB, kGZ}, n);
    struct Case {
        int64_t method;  // 0: no 11270
        int64_t r;
        const double *want;
    };
    for (const Case &c : {Case{0, kGR1, kGM1}, Case{2, kGR1, kGM1}, Case{3, kGR2, kGM2}}) {
        SCOPED_TRACE(c.method);
        double *m = nullptr;
        RecordBoth();
        const int64_t r = c.method ? imsls_d_regressors_for_glm(n, x.data(), 2, 1, NUMLIB_OPT_GLM_REGRESSORS, &m,
                                                               NUMLIB_OPT_GLM_MODEL_ORDER, int64_t{2},
                                                               NUMLIB_OPT_GLM_DUMMY_METHOD, c.method, kEnd)
                                   : imsls_d_regressors_for_glm(n, x.data(), 2, 1, NUMLIB_OPT_GLM_REGRESSORS, &m,
                                                               NUMLIB_OPT_GLM_MODEL_ORDER, int64_t{2}, kEnd);
        EXPECT_TRUE(g_deliveries.empty());
        ASSERT_EQ(r, c.r);
        ASSERT_NE(m, nullptr);
        // Both matrices are stored row by row with r columns, and the entries must match exactly,
        // without a tolerance.
        for (int64_t i = 0; i < n * r; ++i) EXPECT_EQ(m[i], c.want[i]) << i;
        imsl_free_allocated_memory(m);
    }
    // Explicit effects z and A:B, the classification columns named.
    std::vector<double> xr = Rows({kGZ, kGA, kGB}, n);
    // Column numbers start at 0, and z now comes first, so the classification columns are 1 and 2.
    // nvar gives the length of each effect and idx lists their columns end to end: the first
    // effect takes {0}, which is z, and the second takes {1, 2}, which is A:B.
    const int64_t cls[] = {1, 2}, nvar[] = {1, 2}, idx[] = {0, 1, 2};
    float *fm = nullptr;
    std::vector<float> xf(xr.begin(), xr.end());
    const int64_t r = imsls_f_regressors_for_glm(n, xf.data(), 2, 1, NUMLIB_OPT_GLM_REGRESSORS, &fm,
                                                 NUMLIB_OPT_GLM_CLASS_COLUMNS, cls, NUMLIB_OPT_GLM_EFFECTS, int64_t{2},
                                                 nvar, idx, kEnd);
    ASSERT_EQ(r, kGR3);
    for (int64_t i = 0; i < n * r; ++i) EXPECT_EQ(fm[i], static_cast<float>(kGM3[i])) << i;
    imsl_free_allocated_memory(fm);
}

TEST(Regressors, ErrorsHandOutNothing) {
    constexpr int64_t n = 8;
    std::vector<double> x = Rows({kGA, kGB, kGZ}, n);
    // The data have columns 0 to 2, so 3 and 5 are out of range.
    const int64_t bad_cls[] = {0, 3}, nvar[] = {1}, bad_idx[] = {5};
    double *m = nullptr;
    RecordBoth();
    EXPECT_EQ(imsls_d_regressors_for_glm(n, x.data(), 2, 1, NUMLIB_OPT_GLM_REGRESSORS, &m, NUMLIB_OPT_GLM_CLASS_COLUMNS,
                                         bad_cls, kEnd), 0);
    EXPECT_EQ(imsls_d_regressors_for_glm(n, x.data(), 2, 1, NUMLIB_OPT_GLM_REGRESSORS, &m, NUMLIB_OPT_GLM_EFFECTS,
                                         int64_t{1}, nvar, bad_idx, kEnd), 0);
    // With no classification and no continuous columns there is nothing to build a matrix from. As
    // in the other failures, the count returned is 0 and m stays null.
    EXPECT_EQ(imsls_d_regressors_for_glm(n, x.data(), 0, 0, NUMLIB_OPT_GLM_REGRESSORS, &m, kEnd), 0);
    EXPECT_EQ(m, nullptr);
    const char *want[] = {"STAT_INDEX_ERROR_1", "STAT_INDEX_ERROR_1", "STAT_NO_REGRESSORS"};
    ASSERT_EQ(g_deliveries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[i].code), want[i]);
}

}  // namespace

namespace {

class StrdPoly : public ::testing::TestWithParam<StrdCase> {};

// Passes the plain x values, since the polynomial routine takes the degree and forms the terms
// itself. The certified coefficients refer to powers of x, so the result must be returned in that
// form whatever basis is used inside.
TEST_P(StrdPoly, CertifiedValues) {
    const StrdCase c = GetParam();
    const std::string name = c.name;
    StrdSet s = name == "Wampler1" ? Wampler(1) : name == "Wampler2" ? Wampler(2) : ReadStrd(NUMLIB_FIXTURES "/strd", name);
    std::vector<double> x;
    for (const auto &row : s.x) x.push_back(row[0]);
    std::vector<double> b(c.degree + 1), anova(15);
    RecordBoth();
    imsls_d_poly_regression(static_cast<int64_t>(x.size()), x.data(), s.y.data(), c.degree, NUMLIB_OPT_REG_RETURN_USER,
                            b.data(), NUMLIB_OPT_REG_ANOVA_TABLE, anova.data(), kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    for (int j = 0; j <= c.degree; ++j) EXPECT_GE(Digits(b[j], s.certified[j]), c.digits) << name << " B" << j;
    if (name.rfind("Wampler", 0) == 0) return;
    const Certified cert = ReadCertified(name);
    EXPECT_GE(Digits(anova[12], cert.sigma), c.sd_digits) << name;
    EXPECT_GE(Digits(anova[10] / 100, cert.r2), c.sd_digits) << name;
}

// The degree must be the real one here, so Norris has 1 instead of 0. Filip has to reach 9 digits
// without a tolerance option, against 6 in the general regression.
INSTANTIATE_TEST_SUITE_P(Nist, StrdPoly,
                         ::testing::Values(StrdCase{"Norris", 1, 9, 9, 0}, StrdCase{"Wampler1", 5, 9, 0, 0},
                                           StrdCase{"Wampler2", 5, 9, 0, 0}, StrdCase{"Filip", 10, 9, 8, 0}),
                         [](const auto &i) { return std::string(i.param.name); });

// The sequential and lack-of-fit tables hold four values for each of the three degrees, 12 in all.
// The casts only remove const to suit the parameter types.
TEST(PolyRegression, SequentialLackOfFitAndPredictionAgainstR) {
    constexpr int64_t n = 12;
    double b[4], seq[12], lof[12], anova[15], sspe = 0;
    int64_t dfpe = 0;
    void *rec = nullptr;
    RecordBoth();
    imsls_d_poly_regression(n, const_cast<double *>(kQX), const_cast<double *>(kQY), 3, NUMLIB_OPT_REG_RETURN_USER, b,
                            NUMLIB_OPT_POLY_SSQ_POLY, seq, NUMLIB_OPT_POLY_SSQ_LOF, lof, NUMLIB_OPT_REG_ANOVA_TABLE, anova,
                            NUMLIB_OPT_POLY_DF_PURE_ERROR, &dfpe, NUMLIB_OPT_POLY_SS_PURE_ERROR, &sspe,
                            NUMLIB_OPT_POLY_INFO, &rec, kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    ExpectNear(b, kQCoef, 4, 1e-10, "coef");
    ExpectNear(seq, kQSeq, 12, 1e-10, "sequential");
    ExpectNear(lof, kQLof, 12, 1e-10, "lack of fit");
    EXPECT_EQ(dfpe, static_cast<int64_t>(kQPure[0]));
    EXPECT_NEAR(sspe, kQPure[1], 1e-12);
    EXPECT_NEAR(anova[12], kQSigma[0], 1e-12);
    EXPECT_EQ(numlib_poly_record_bytes(3, 8), 32 * 3 + 128);
    double fit[3], lo[3], hi[3];
    imsls_d_poly_prediction(rec, 3, const_cast<double *>(kQNx), NUMLIB_OPT_REG_RETURN_USER, fit, NUMLIB_OPT_REG_CI_MEAN,
                            lo, hi, kEnd);
    for (int i = 0; i < 3; ++i) {
        // The expected values come in threes per point: fit, lower limit, upper limit. Point 2
        // uses elements 6, 7 and 8.
        EXPECT_NEAR(fit[i], kQPred[3 * i], 1e-10);
        EXPECT_NEAR(lo[i], kQPred[3 * i + 1], 1e-10);
        EXPECT_NEAR(hi[i], kQPred[3 * i + 2], 1e-10);
    }
    // An address word changed: refused.
    int64_t saved;
    // Bytes 64 to 71 hold one of the record's addresses. memcpy reads and writes them without
    // treating the untyped memory as an int64_t object.
    std::memcpy(&saved, static_cast<char *>(rec) + 64, 8);
    const int64_t other = saved + 8;
    std::memcpy(static_cast<char *>(rec) + 64, &other, 8);
    EXPECT_EQ(imsls_d_poly_prediction(rec, 3, const_cast<double *>(kQNx), kEnd), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries.back().code), "STAT_BAD_STRUCTURE_INPUT_1");
    imsl_free_allocated_memory(rec);
}

// Six observations share three distinct x values, which determine a polynomial of degree 2 at
// most. The requested degree 4 must be lowered with one warning, while the outputs keep the size
// for degree 4.
TEST(PolyRegression, FewDistinctXLowersTheDegree) {
    const double x[] = {1, 2, 2, 1, 3, 3}, y[] = {1, 4.1, 3.9, 1.2, 9, 9.1};
    double b[5], seq[16];
    void *rec = nullptr;
    RecordBoth();
    imsls_d_poly_regression(6, const_cast<double *>(x), const_cast<double *>(y), 4, NUMLIB_OPT_REG_RETURN_USER, b,
                            NUMLIB_OPT_POLY_SSQ_POLY, seq, NUMLIB_OPT_POLY_INFO, &rec, kEnd);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[0].code), "STAT_FEW_DISTINCT_XVALUES");
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(b[4], 0);
    // The table has four values per degree, so the rows of degrees 3 and 4, which were not fitted,
    // are elements 8 to 15.
    for (int k = 8; k < 16; ++k) EXPECT_EQ(seq[k], 0);
    int64_t d;
    // The record stores the degree actually fitted at byte 96, which is 2 here and not the 4 asked
    // for.
    std::memcpy(&d, static_cast<char *>(rec) + 96, 8);
    EXPECT_EQ(d, 2);
    // Exact through the three group means.
    for (int i = 0; i < 6; ++i) {
        const double f = b[0] + b[1] * x[i] + b[2] * x[i] * x[i];
        // A parabola passes through any three points with distinct x, so least squares reproduces
        // the group means: (1 + 1.2) / 2 = 1.1, (4.1 + 3.9) / 2 = 4.0 and (9 + 9.1) / 2 = 9.05.
        EXPECT_NEAR(f, x[i] == 1 ? 1.1 : x[i] == 2 ? 4.0 : 9.05, 1e-12);
    }
    imsl_free_allocated_memory(rec);
}

}  // namespace
