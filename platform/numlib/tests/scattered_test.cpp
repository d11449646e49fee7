// Scattered-data fitting: least squares with caller basis functions against
// the NIST StRD certified values, its call order, dependence warnings,
// weights and conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/numlib_codes.h>
#include <numlib/scattered.h>

#include "recorder.h"
#include "strd.h"

namespace {

// ---- least squares with caller basis functions ----

bool g_shift = false;  // basis x^k instead of x^(k-1)
std::vector<std::pair<int64_t, double>> g_calls;

double power_basis(int64_t k, double x) {
    g_calls.emplace_back(k, x);
    return std::pow(x, static_cast<double>(g_shift ? k : k - 1));
}
float power_basis_f(int64_t k, float x) { return static_cast<float>(power_basis(k, x)); }

int64_t CodeOf(int64_t code) {
    for (const Delivery &d : g_deliveries)
        if (d.code == code) return code;
    return 0;
}

struct StrdCase {
    const char *name;
    int degree;
    double digits;  // certified parameters
    double sse;     // certified residual sum of squares
};

TEST(FcnLeastSquares, CertifiedValuesInBothBases) {
    const StrdCase cases[] = {
        {"Norris", 1, 9, 26.6173985294224},
        {"Wampler1", 5, 9, 0},
        {"Wampler2", 5, 9, 0},
        {"Filip", 10, 7, 0.795851382172941e-03},
    };
    for (const StrdCase &c : cases) {
        const std::string name = c.name;
        StrdSet s = name == "Wampler1" ? Wampler(1) : name == "Wampler2" ? Wampler(2) : ReadStrd(NUMLIB_FIXTURES "/strd", name);
        const int64_t n = static_cast<int64_t>(s.y.size());
        std::vector<double> x(s.x.size());
        for (size_t i = 0; i < x.size(); ++i) x[i] = s.x[i][0];
        double y2 = 0;
        for (double v : s.y) y2 += v * v;
        for (bool shift : {false, true}) {
            RecordHalf(NUMLIB_HALF_MATH);
            g_shift = shift;
            g_calls.clear();
            const int64_t nb = shift ? c.degree : c.degree + 1;
            std::vector<double> coef(static_cast<size_t>(nb));
            double b0 = 0, sse = -1;
            if (shift)
                imsl_d_user_fcn_least_squares(power_basis, nb, n, x.data(), s.y.data(), NUMLIB_OPT_RETURN_USER,
                                              coef.data(), NUMLIB_OPT_INTERCEPT, &b0, NUMLIB_OPT_SSE, &sse, 0);
            else
                imsl_d_user_fcn_least_squares(power_basis, nb, n, x.data(), s.y.data(), NUMLIB_OPT_RETURN_USER,
                                              coef.data(), NUMLIB_OPT_SSE, &sse, 0);
            EXPECT_TRUE(g_deliveries.empty()) << name << ": " << (g_deliveries.empty() ? "" : g_deliveries[0].text);
            std::vector<double> b = coef;
            if (shift) b.insert(b.begin(), b0);
            for (size_t j = 0; j < b.size(); ++j)
                EXPECT_GE(Digits(b[j], s.certified[j]), c.digits) << name << (shift ? " x^k" : " x^(k-1)") << " B" << j;
            if (c.sse > 0)
                EXPECT_GE(Digits(sse, c.sse), c.digits - 2) << name;
            else
                EXPECT_LT(sse, 1e-20 * y2) << name;
            // Point by point, k from 1 to nb, each pair once.
            ASSERT_EQ(static_cast<size_t>(nb * n), g_calls.size()) << name;
            for (int64_t i = 0; i < n; ++i)
                for (int64_t k = 1; k <= nb; ++k) {
                    EXPECT_EQ(k, g_calls[static_cast<size_t>(i * nb + k - 1)].first);
                    EXPECT_EQ(x[static_cast<size_t>(i)], g_calls[static_cast<size_t>(i * nb + k - 1)].second);
                }
        }
    }
    g_shift = false;
}

TEST(FcnLeastSquares, FloatEntryGetsFloatsAndRounds) {
    RecordHalf(NUMLIB_HALF_MATH);
    StrdSet s = ReadStrd(NUMLIB_FIXTURES "/strd", "Norris");
    std::vector<float> x, y;
    for (size_t i = 0; i < s.y.size(); ++i) x.push_back(static_cast<float>(s.x[i][0])), y.push_back(static_cast<float>(s.y[i]));
    float sse = 0;
    float *c = imsl_f_user_fcn_least_squares(power_basis_f, 2, static_cast<int64_t>(x.size()), x.data(), y.data(),
                                             NUMLIB_OPT_SSE, &sse, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_NEAR(s.certified[0], c[0], 1e-2);
    EXPECT_NEAR(s.certified[1], c[1], 1e-5);
    EXPECT_NEAR(26.6173985294224, sse, 1e-3);
    imsl_free_allocated_memory(c);
}

double repeated(int64_t k, double x) { return k == 3 ? x : std::pow(x, static_cast<double>(k - 1)); }
double with_one(int64_t k, double x) { return k == 1 ? 1.0 : x; }
double line(int64_t k, double x) { return k == 1 ? 1.0 : x; }

TEST(FcnLeastSquares, DependentColumnsGetZeroAndAWarning) {
    const double x[] = {0, 1, 2, 3, 4}, y[] = {1, 3, 5, 7, 9.5};
    RecordHalf(NUMLIB_HALF_MATH);
    double c[3];
    imsl_d_user_fcn_least_squares(repeated, 3, 5, const_cast<double *>(x), const_cast<double *>(y),
                                  NUMLIB_OPT_RETURN_USER, c, 0);
    EXPECT_EQ(NUMLIB_MATH_LINEAR_DEPENDENCE, CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE));
    // The fit itself is the straight line; one of the two equal columns is 0.
    EXPECT_TRUE(c[1] == 0 || c[2] == 0);
    EXPECT_NEAR(2.1, c[1] + c[2], 1e-12);
    EXPECT_NEAR(0.9, c[0], 1e-12);

    RecordHalf(NUMLIB_HALF_MATH);
    double b0 = 7, c2[2];
    imsl_d_user_fcn_least_squares(with_one, 2, 5, const_cast<double *>(x), const_cast<double *>(y),
                                  NUMLIB_OPT_RETURN_USER, c2, NUMLIB_OPT_INTERCEPT, &b0, 0);
    EXPECT_TRUE(CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE_CONST) || CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE));
    EXPECT_NEAR(0.9, b0 + c2[0], 1e-12);
    EXPECT_NEAR(2.1, c2[1], 1e-12);
}

TEST(FcnLeastSquares, IntegerWeightsEqualRepeatedRows) {
    const double x[] = {0, 1, 2, 3, 4}, y[] = {1, 2.5, 5, 7.5, 9};
    const double w[] = {1, 3, 0, 2, 1};
    std::vector<double> xr, yr;
    for (int i = 0; i < 5; ++i)
        for (int r = 0; r < static_cast<int>(w[i]); ++r) xr.push_back(x[i]), yr.push_back(y[i]);
    RecordHalf(NUMLIB_HALF_MATH);
    double cw[2], cr[2], sw = 0, sr = 0;
    imsl_d_user_fcn_least_squares(line, 2, 5, const_cast<double *>(x), const_cast<double *>(y), NUMLIB_OPT_RETURN_USER,
                                  cw, NUMLIB_OPT_WEIGHTS, w, NUMLIB_OPT_SSE, &sw, 0);
    imsl_d_user_fcn_least_squares(line, 2, static_cast<int64_t>(xr.size()), xr.data(), yr.data(),
                                  NUMLIB_OPT_RETURN_USER, cr, NUMLIB_OPT_SSE, &sr, 0);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_NEAR(cr[0], cw[0], 1e-13);
    EXPECT_NEAR(cr[1], cw[1], 1e-13);
    EXPECT_NEAR(sr, sw, 1e-12);
}

TEST(FcnLeastSquares, Conditions) {
    const double x[] = {0, 1, 2}, y[] = {1, 2, 3}, wneg[] = {1, -1, 1};
    struct Case {
        int64_t nb, n;
        const double *w;
        int64_t code;
    } cases[] = {
        {0, 3, nullptr, NUMLIB_MATH_NBASIS_FCNS_TOO_SMALL},
        {2, 0, nullptr, NUMLIB_MATH_NEED_AT_LEAST_1_PT},
        {2, 3, wneg, NUMLIB_MATH_NEGATIVE_WEIGHTS},
    };
    for (const Case &c : cases) {
        RecordHalf(NUMLIB_HALF_MATH);
        g_calls.clear();
        double out[2] = {5, 5};
        double *r = c.w ? imsl_d_user_fcn_least_squares(power_basis, c.nb, c.n, const_cast<double *>(x),
                                                        const_cast<double *>(y), NUMLIB_OPT_RETURN_USER, out,
                                                        NUMLIB_OPT_WEIGHTS, c.w, 0)
                        : imsl_d_user_fcn_least_squares(power_basis, c.nb, c.n, const_cast<double *>(x),
                                                        const_cast<double *>(y), NUMLIB_OPT_RETURN_USER, out, 0);
        EXPECT_EQ(nullptr, r);
        EXPECT_EQ(c.code, CodeOf(c.code)) << c.code;
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(5, out[0]);
    }
}

}  // namespace
