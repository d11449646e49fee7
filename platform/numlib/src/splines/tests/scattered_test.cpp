// Scattered-data fitting: least squares with caller basis functions against
// the NIST StRD certified values, its call order, dependence warnings,
// weights and conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
// Basis number and abscissa of each call, in call order. The callback's signature has no room for
// user data, so the log is global and must be cleared before a fit whose calls are checked.
std::vector<std::pair<int64_t, double>> g_calls;

// k counts from 1. Unshifted, k = 1 gives x^0 = 1, also at x = 0; shifted, it gives x, and the
// constant has to come from the intercept option.
double power_basis(int64_t k, double x) {
    g_calls.emplace_back(k, x);
    return std::pow(x, static_cast<double>(g_shift ? k : k - 1));
}
// Goes through the double version, so it logs too; the abscissa is widened exactly and only the
// result is rounded.
float power_basis_f(int64_t k, float x) { return static_cast<float>(power_basis(k, x)); }

// Looks through all recorded deliveries, so other messages do not matter. It returns the code
// itself or 0, which makes a failed comparison print the code that was expected.
int64_t CodeOf(int64_t code) {
    for (const Delivery &d : g_deliveries)
        if (d.code == code) return code;
    return 0;
}

// A polynomial of this degree has degree + 1 certified parameters. An sse of 0 marks data that the
// polynomial fits exactly, where digits of agreement mean nothing and an absolute bound is used
// instead.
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
        // The sum of squares of y gives the scale against which the residual of an exact fit is
        // judged.
        double y2 = 0;
        for (double v : s.y) y2 += v * v;
        for (bool shift : {false, true}) {
            RecordHalf(NUMLIB_HALF_MATH);
            g_shift = shift;
            g_calls.clear();
            // The intercept takes the place of one basis function: Filip's degree 10 needs 11
            // functions, or 10 and the intercept.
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
            // Puts the intercept in front, so that b[j] is the coefficient of x^j in both bases
            // and lines up with the certified values.
            if (shift) b.insert(b.begin(), b0);
            for (size_t j = 0; j < b.size(); ++j)
                EXPECT_GE(Digits(b[j], s.certified[j]), c.digits) << name << (shift ? " x^k" : " x^(k-1)") << " B" << j;
            // The residual sum may lose two digits more than the parameters. For exact data the
            // bound 1e-20 * y2 means a residual norm of at most 1e-10 of that of y.
            if (c.sse > 0)
                EXPECT_GE(Digits(sse, c.sse), c.digits - 2) << name;
            else
                EXPECT_LT(sse, 1e-20 * y2) << name;
            // Point by point, k from 1 to nb, each pair once.
            ASSERT_EQ(static_cast<size_t>(nb * n), g_calls.size()) << name;
            for (int64_t i = 0; i < n; ++i)
                for (int64_t k = 1; k <= nb; ++k) {
                    // The log is laid out by point and then by function: with nb = 6, point i = 2
                    // and k = 3 are entry 14.
                    EXPECT_EQ(k, g_calls[static_cast<size_t>(i * nb + k - 1)].first);
                    // Exact, because the abscissae must reach the callback unchanged.
                    EXPECT_EQ(x[static_cast<size_t>(i)], g_calls[static_cast<size_t>(i * nb + k - 1)].second);
                }
        }
    }
    // The flag is global, so it goes back to the unshifted basis for tests that use power_basis
    // later.
    g_shift = false;
}

TEST(FcnLeastSquares, FloatEntryGetsFloatsAndRounds) {
    RecordHalf(NUMLIB_HALF_MATH);
    StrdSet s = ReadStrd(NUMLIB_FIXTURES "/strd", "Norris");
    std::vector<float> x, y;
    for (size_t i = 0; i < s.y.size(); ++i) x.push_back(static_cast<float>(s.x[i][0])), y.push_back(static_cast<float>(s.y[i]));
    float sse = 0;
    // No result buffer is given, so the coefficients come in a new block that the test frees. The
    // callback, the data and the sse address are all float here.
    float *c = imsl_f_user_fcn_least_squares(power_basis_f, 2, static_cast<int64_t>(x.size()), x.data(), y.data(),
                                             NUMLIB_OPT_SSE, &sse, 0);
    ASSERT_NE(nullptr, c);
    EXPECT_NEAR(s.certified[0], c[0], 1e-2);
    EXPECT_NEAR(s.certified[1], c[1], 1e-5);
    EXPECT_NEAR(26.6173985294224, sse, 1e-3);
    imsl_free_allocated_memory(c);
}

// k = 2 gives x^1 and k = 3 gives x, so the second and third columns are equal.
double repeated(int64_t k, double x) { return k == 3 ? x : std::pow(x, static_cast<double>(k - 1)); }
// Its first function is the constant 1, which repeats the intercept when that option is on.
double with_one(int64_t k, double x) { return k == 1 ? 1.0 : x; }
// The same two functions, but used without the intercept, where they are independent.
double line(int64_t k, double x) { return k == 1 ? 1.0 : x; }

TEST(FcnLeastSquares, DependentColumnsGetZeroAndAWarning) {
    // The least-squares line follows by hand: the means are 2 and 5.1, the slope is 21 / 10 = 2.1
    // and the intercept 5.1 - 2 * 2.1 = 0.9.
    const double x[] = {0, 1, 2, 3, 4}, y[] = {1, 3, 5, 7, 9.5};
    RecordHalf(NUMLIB_HALF_MATH);
    double c[3];
    imsl_d_user_fcn_least_squares(repeated, 3, 5, const_cast<double *>(x), const_cast<double *>(y),
                                  NUMLIB_OPT_RETURN_USER, c, 0);
    EXPECT_EQ(NUMLIB_MATH_LINEAR_DEPENDENCE, CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE));
    // The fit itself is the straight line; one of the two equal columns is 0.
    EXPECT_TRUE(c[1] == 0 || c[2] == 0);
    // The sum is compared because either of the equal columns may be the one that is dropped.
    EXPECT_NEAR(2.1, c[1] + c[2], 1e-12);
    EXPECT_NEAR(0.9, c[0], 1e-12);

    RecordHalf(NUMLIB_HALF_MATH);
    double b0 = 7, c2[2];
    imsl_d_user_fcn_least_squares(with_one, 2, 5, const_cast<double *>(x), const_cast<double *>(y),
                                  NUMLIB_OPT_RETURN_USER, c2, NUMLIB_OPT_INTERCEPT, &b0, 0);
    // Either warning will do: the dependence may be reported as one with the constant or as a
    // general one.
    EXPECT_TRUE(CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE_CONST) || CodeOf(NUMLIB_MATH_LINEAR_DEPENDENCE));
    // The constant may end up in the intercept or in the first coefficient, so just their sum is
    // determined.
    EXPECT_NEAR(0.9, b0 + c2[0], 1e-12);
    EXPECT_NEAR(2.1, c2[1], 1e-12);
}

TEST(FcnLeastSquares, IntegerWeightsEqualRepeatedRows) {
    const double x[] = {0, 1, 2, 3, 4}, y[] = {1, 2.5, 5, 7.5, 9};
    // The third point has weight 0 and drops out, so the repeated data have 1 + 3 + 0 + 2 + 1 = 7
    // rows.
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
    // The weighted residual sum counts w times the squared residual, which equals w equal rows in
    // the repeated fit.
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
        // Filled beforehand so that a refused call which wrote to the caller's buffer would be
        // noticed.
        double out[2] = {5, 5};
        double *r = c.w ? imsl_d_user_fcn_least_squares(power_basis, c.nb, c.n, const_cast<double *>(x),
                                                        const_cast<double *>(y), NUMLIB_OPT_RETURN_USER, out,
                                                        NUMLIB_OPT_WEIGHTS, c.w, 0)
                        : imsl_d_user_fcn_least_squares(power_basis, c.nb, c.n, const_cast<double *>(x),
                                                        const_cast<double *>(y), NUMLIB_OPT_RETURN_USER, out, 0);
        EXPECT_EQ(nullptr, r);
        EXPECT_EQ(c.code, CodeOf(c.code)) << c.code;
        // The arguments have to be checked before the first call of the basis function.
        EXPECT_TRUE(g_calls.empty());
        EXPECT_EQ(5, out[0]);
    }
}

}  // namespace

namespace {

// ---- radial-basis fits ----

double gauss(double r) { return std::exp(-r * r); }

TEST(RadialEvaluate, ExtraTermsAddAConstantAndALinearPart) {
    // Two centers, (0, 0) and (1, 2), stored point by point. The coefficients are one weight per
    // center, then the constant 0.5, then 3 and -4 for the two coordinates.
    double z[] = {0, 0, 1, 2}, c[] = {2, -1, 0.5, 3, -4};
    // Filled in by hand with pointers to local arrays, so this record is not passed to the
    // library's free.
    Imsl_d_radial_basis_fit fit{};
    fit.dimension = 2;
    fit.num_centers = 2;
    fit.centers = z;
    fit.coefficients = c;
    fit.radial_function = gauss;
    double p[] = {0.5, 1.5, -1, 2};
    // None, a constant, or a constant and a linear part, which in two dimensions makes 1 + 2 = 3.
    // The coefficient array stays the same, and the count decides how much of it is used.
    for (int64_t extra : {0, 1, 3}) {
        RecordHalf(NUMLIB_HALF_MATH);
        fit.extra_terms = extra;
        double v[2];
        ASSERT_NE(nullptr, imsl_d_radial_evaluate(2, p, &fit, NUMLIB_OPT_RETURN_USER, v, 0));
        for (int i = 0; i < 2; ++i) {
            const double *x = p + 2 * i;
            // Weight 2 at the first center and -1 at the second, each times the Gaussian of the
            // distance to the point.
            double want = 2 * gauss(std::hypot(x[0], x[1])) - gauss(std::hypot(x[0] - 1, x[1] - 2));
            if (extra >= 1) want += 0.5;
            if (extra == 3) want += 3 * x[0] - 4 * x[1];
            EXPECT_NEAR(want, v[i], 1e-15) << extra;
        }
    }
}

// Shows whether the evaluation went through the callback; values alone could not tell.
int g_declared_calls = 0;
// The constant is 0.5 squared and must agree with the delta that the test below puts into the
// record, or the two evaluations differ.
double declared_mq(double r) {
    ++g_declared_calls;
    return std::sqrt(r * r + 0.25);
}

TEST(RadialEvaluate, ADeclaredMultiquadricIsEvaluatedInPlaceWithTheFitsDelta) {
    RecordHalf(NUMLIB_HALF_MATH);
    double z[] = {0, 0, 1, 2}, c[] = {2, -1}, p[] = {0.5, 1.5, -1, 2}, v[2], u[2];
    Imsl_d_radial_basis_fit fit{};
    fit.dimension = 2;
    fit.num_centers = 2;
    fit.centers = z;
    fit.coefficients = c;
    fit.radial_function = declared_mq;
    fit.delta = 0.5;
    ASSERT_NE(nullptr, imsl_d_radial_evaluate(2, p, &fit, NUMLIB_OPT_RETURN_USER, u, 0));
    EXPECT_EQ(g_declared_calls, 4);  // undeclared: called once per term
    // From here on the function is known to be a multiquadric, so the next evaluation uses the
    // record's delta and makes no calls: the count stays at 2 points * 2 centers = 4.
    numlib_radial_declare_multiquadric(nullptr, declared_mq);
    ASSERT_NE(nullptr, imsl_d_radial_evaluate(2, p, &fit, NUMLIB_OPT_RETURN_USER, v, 0));
    // The declaration lasts beyond a single evaluation, so it is replaced by null before the test
    // ends.
    numlib_radial_declare_multiquadric(nullptr, nullptr);
    EXPECT_EQ(g_declared_calls, 4);
    // The formula computed in place may round differently from the callback, so the last digits
    // are not compared.
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(u[i], v[i], 1e-14);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(RadialEvaluate, Conditions) {
    // One center and four coefficients, enough for every row of the table including its extra
    // terms.
    double z[] = {0, 0}, c[] = {1, 1, 1, 1}, p[] = {1, 1};
    // Each row has one fault in an otherwise valid call; the three flags choose between a real
    // pointer and null.
    struct Case {
        const char *what;
        int64_t d, nc, extra, n;
        bool centers, coef, fcn;
        int64_t code;
    } cases[] = {
        {"extra 2 in 2-D", 2, 1, 2, 1, true, true, true, NUMLIB_MATH_INVALID_RADIAL_STRUCT},
        {"dimension 0", 0, 1, 0, 1, true, true, true, NUMLIB_MATH_DIM_LESS_THAN_ONE},
        {"no centers", 2, 0, 0, 1, true, true, true, NUMLIB_MATH_NUM_CENTERS_LESS_THAN_ONE},
        {"centers null", 2, 1, 0, 1, false, true, true, NUMLIB_MATH_INVALID_CENTERS_POINTER},
        {"coefficients null", 2, 1, 0, 1, true, false, true, NUMLIB_MATH_INVALID_COEFF_POINTER},
        {"function null", 2, 1, 0, 1, true, true, false, NUMLIB_MATH_INVALID_RAD_FUNC_POINTER},
        {"no points", 2, 1, 0, 0, true, true, true, NUMLIB_MATH_NUM_POINTS_LESS_THAN_ONE},
    };
    for (const Case &k : cases) {
        RecordHalf(NUMLIB_HALF_MATH);
        Imsl_d_radial_basis_fit fit{};
        fit.dimension = k.d;
        fit.num_centers = k.nc;
        fit.extra_terms = k.extra;
        fit.centers = k.centers ? z : nullptr;
        fit.coefficients = k.coef ? c : nullptr;
        fit.radial_function = k.fcn ? gauss : nullptr;
        EXPECT_EQ(nullptr, imsl_d_radial_evaluate(k.n, p, &fit, 0)) << k.what;
        EXPECT_EQ(k.code, CodeOf(k.code)) << k.what;
    }
    RecordHalf(NUMLIB_HALF_MATH);
    // A null record is reported with the same code as a wrong number of extra terms.
    EXPECT_EQ(nullptr, imsl_d_radial_evaluate(1, p, nullptr, 0));
    EXPECT_EQ(NUMLIB_MATH_INVALID_RADIAL_STRUCT, CodeOf(NUMLIB_MATH_INVALID_RADIAL_STRUCT));
}

TEST(RadialFit, DefaultMultiquadricPlacementAndOneBlock) {
    // 40 points on a curve in the plane, 10 placed centers.
    std::vector<double> x, f;
    for (int i = 0; i < 40; ++i) {
        const double t = i / 39.0;
        x.push_back(t);
        x.push_back(std::sin(5 * t));
        f.push_back(std::cos(3 * t) + t);
    }
    RecordHalf(NUMLIB_HALF_MATH);
    double delta = 0.4;
    // Both fits use the same data and seed, so their centers must be identical, including the
    // randomly chosen ones.
    Imsl_d_radial_basis_fit *a = imsl_d_radial_scattered_fit(2, 40, x.data(), f.data(), 10, NUMLIB_OPT_RADIAL_DELTA,
                                                             &delta, NUMLIB_OPT_RANDOM_SEED, int64_t{5}, 0);
    Imsl_d_radial_basis_fit *b = imsl_d_radial_scattered_fit(2, 40, x.data(), f.data(), 10, NUMLIB_OPT_RADIAL_DELTA,
                                                             &delta, NUMLIB_OPT_RANDOM_SEED, int64_t{5}, 0);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(0, a->extra_terms);
    // The fit keeps the caller's delta in the record, since a later evaluation has nothing else to
    // take it from.
    EXPECT_EQ(0.4, a->delta);
    // round(0.5 * 10) = 5 -> a 2 x 2 grid, then 6 data points.
    for (int j = 0; j < 20; ++j) EXPECT_EQ(a->centers[j], b->centers[j]);
    // The first abscissae run from 0 to 39 / 39 = 1, so the grid starts at the lower end. Entry 2
    // is the first coordinate of the second center, which shows that this coordinate varies
    // fastest.
    EXPECT_EQ(a->centers[0], 0.0);
    EXPECT_EQ(a->centers[2], 1.0);
    for (int j = 4; j < 10; ++j) {
        bool hit = false;
        // Centers 4 to 9 are picked from the data, so both coordinates must match one point
        // exactly.
        for (int i = 0; i < 40; ++i) hit = hit || (x[2 * i] == a->centers[2 * j] && x[2 * i + 1] == a->centers[2 * j + 1]);
        EXPECT_TRUE(hit) << j;
    }
    // The built-in function evaluates with the record's delta.
    double v[40];
    ASSERT_NE(nullptr, imsl_d_radial_evaluate(40, x.data(), a, NUMLIB_OPT_RETURN_USER, v, 0));
    double want = 0;
    for (int j = 0; j < 10; ++j) {
        const double dx = x[0] - a->centers[2 * j], dy = x[1] - a->centers[2 * j + 1];
        // The built-in multiquadric written out: 0.16 is the delta 0.4 squared.
        want += a->coefficients[j] * std::sqrt(dx * dx + dy * dy + 0.16);
    }
    EXPECT_NEAR(want, v[0], 1e-12);
    imsl_free_allocated_memory(a);
    imsl_free_allocated_memory(b);
}

TEST(RadialFit, Conditions) {
    double x[] = {0, 1, 2, 3}, f[] = {1, 2, 3, 4}, wneg[] = {1, -1, 1, 1}, frac = 1.5;
    // A row sets at most one of w and frac; the call below tests w first and would ignore frac if
    // both were given.
    struct Case {
        const char *what;
        int64_t d, np, nc, seed;
        const double *w, *frac;
        int64_t code;
    } cases[] = {
        {"dimension 0", 0, 4, 2, 1, nullptr, nullptr, NUMLIB_MATH_DIM_LESS_THAN_ONE},
        {"no points", 1, 0, 2, 1, nullptr, nullptr, NUMLIB_MATH_NUM_POINTS_LESS_THAN_ONE},
        {"no centers", 1, 4, 0, 1, nullptr, nullptr, NUMLIB_MATH_NUM_CENTERS_LESS_THAN_ONE},
        {"more centers than points", 1, 4, 5, 1, nullptr, nullptr, NUMLIB_MATH_CENTERS_GT_POINTS},
        {"seed -1", 1, 4, 2, -1, nullptr, nullptr, NUMLIB_MATH_SEED_NEGATIVE},
        {"negative weight", 1, 4, 2, 1, wneg, nullptr, NUMLIB_MATH_NEGATIVE_WEIGHTS},
        {"fraction 1.5", 1, 4, 2, 1, nullptr, &frac, NUMLIB_MATH_PROPORTION_PARAM},
    };
    for (const Case &k : cases) {
        RecordHalf(NUMLIB_HALF_MATH);
        Imsl_d_radial_basis_fit *r =
            k.w ? imsl_d_radial_scattered_fit(k.d, k.np, x, f, k.nc, NUMLIB_OPT_RANDOM_SEED, k.seed, NUMLIB_OPT_WEIGHTS, k.w, 0)
            : k.frac ? imsl_d_radial_scattered_fit(k.d, k.np, x, f, k.nc, NUMLIB_OPT_RANDOM_SEED, k.seed,
                                                   NUMLIB_OPT_RANDOM_FRACTION, k.frac, 0)
                     : imsl_d_radial_scattered_fit(k.d, k.np, x, f, k.nc, NUMLIB_OPT_RANDOM_SEED, k.seed, 0);
        EXPECT_EQ(nullptr, r) << k.what;
        EXPECT_EQ(k.code, CodeOf(k.code)) << k.what;
    }
}

}  // namespace

namespace {

// ---- surfaces over scattered points ----

double radical_inverse(int i, int base) {
    double f = 1, r = 0;
    // Mirrors the digits of i at the radix point, with f shrunk before each digit is added: 6 is
    // 110 in base 2 and gives 0.011, that is 0.25 + 0.125 = 0.375.
    for (; i > 0; i /= base) f /= base, r += f * (i % base);
    return r;
}

// Halton points 1..n (bases 2 and 3), x and y together.
std::vector<double> Halton(int n) {
    std::vector<double> xy;
    // Starts at 1, because index 0 would give the corner (0, 0). The first point is (1/2, 1/3).
    for (int i = 1; i <= n; ++i) xy.push_back(radical_inverse(i, 2)), xy.push_back(radical_inverse(i, 3));
    return xy;
}

// A well-known smooth test surface with humps and a dip on the unit square. The interpolant cannot
// reproduce it exactly, so it serves to measure how the error falls.
double Franke(double x, double y) {
    return 0.75 * std::exp(-((9 * x - 2) * (9 * x - 2) + (9 * y - 2) * (9 * y - 2)) / 4) +
           0.75 * std::exp(-((9 * x + 1) * (9 * x + 1)) / 49 - (9 * y + 1) / 10) +
           0.5 * std::exp(-((9 * x - 7) * (9 * x - 7) + (9 * y - 3) * (9 * y - 3)) / 4) -
           0.2 * std::exp(-(9 * x - 4) * (9 * x - 4) - (9 * y - 7) * (9 * y - 7));
}

// m evenly spaced values with both ends included; m must be at least 2, as m - 1 divides. Grid(9,
// -1, 2) has steps of 0.375.
std::vector<double> Grid(int m, double lo, double hi) {
    std::vector<double> g;
    for (int i = 0; i < m; ++i) g.push_back(lo + (hi - lo) * i / (m - 1));
    return g;
}

// Interpolates fn at n Halton points and returns the largest absolute error on a 33 by 33 grid.
// The grid covers 0.1 to 0.9 only, which keeps it away from the edge of the point set.
double MaxError(int n, double (*fn)(double, double)) {
    std::vector<double> xy = Halton(n), f;
    for (int i = 0; i < n; ++i) f.push_back(fn(xy[2 * i], xy[2 * i + 1]));
    const std::vector<double> g = Grid(33, 0.1, 0.9);
    std::vector<double> s(33 * 33);
    EXPECT_NE(nullptr, imsl_d_scattered_2d_interp(n, xy.data(), f.data(), 33, 33, const_cast<double *>(g.data()),
                                                  const_cast<double *>(g.data()), NUMLIB_OPT_RETURN_USER, s.data(), 0));
    double e = 0;
    // The result is stored with x as the slow index: entry i * 33 + j belongs to (g[i], g[j]).
    for (int i = 0; i < 33; ++i)
        for (int j = 0; j < 33; ++j) e = std::max(e, std::fabs(s[i * 33 + j] - fn(g[i], g[j])));
    return e;
}

double Plane(double x, double y) { return 2 + 3 * x - 4 * y; }

TEST(Scattered2d, PlaneReproducedInsideAndOut) {
    RecordHalf(NUMLIB_HALF_MATH);
    EXPECT_LT(MaxError(40, Plane), 1e-12);
    // Outside the hull the extension of a plane is the plane.
    std::vector<double> xy = Halton(40), f;
    for (int i = 0; i < 40; ++i) f.push_back(Plane(xy[2 * i], xy[2 * i + 1]));
    // The data lie in the unit square, so much of this grid from -1 to 2 needs extrapolation.
    const std::vector<double> g = Grid(9, -1, 2);
    std::vector<double> s(81);
    imsl_d_scattered_2d_interp(40, xy.data(), f.data(), 9, 9, const_cast<double *>(g.data()),
                               const_cast<double *>(g.data()), NUMLIB_OPT_RETURN_USER, s.data(), 0);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) EXPECT_NEAR(Plane(g[i], g[j]), s[i * 9 + j], 1e-11) << g[i] << " " << g[j];
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Scattered2d, FrankeConvergesAndDataAreReproduced) {
    RecordHalf(NUMLIB_HALF_MATH);
    const double e100 = MaxError(100, Franke), e400 = MaxError(400, Franke);
    std::printf("franke max errors: 100 points %.4g, 400 points %.4g\n", e100, e400);
    EXPECT_LT(e100, 0.04);  // the bounds documented in API.md
    EXPECT_LT(e400, 0.012);
    // Four times the points halve the spacing, which would quarter a second-order error. A factor
    // of 3 leaves room for the uneven points.
    EXPECT_LT(3 * e400, e100) << e100 << " " << e400;
    // Grid points on data points: a lattice, co-circular everywhere.
    std::vector<double> xy, f;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) xy.push_back(i / 9.0), xy.push_back(j / 9.0), f.push_back(Franke(i / 9.0, j / 9.0));
    // Computes the same i / 9 as the lattice above, so that the output points fall on the data
    // points.
    const std::vector<double> g = Grid(10, 0, 1);
    std::vector<double> s(100);
    ASSERT_NE(nullptr, imsl_d_scattered_2d_interp(100, xy.data(), f.data(), 10, 10, const_cast<double *>(g.data()),
                                                  const_cast<double *>(g.data()), NUMLIB_OPT_RETURN_USER, s.data(), 0));
    // Data and output both run over j fastest, so one index serves for both.
    for (int k = 0; k < 100; ++k) EXPECT_NEAR(f[k], s[k], 1e-13);
    // Steps of 1/36 split each lattice cell in four along each axis, so most of these points lie
    // between the data.
    const std::vector<double> h = Grid(37, 0, 1);
    std::vector<double> t(37 * 37);
    imsl_d_scattered_2d_interp(100, xy.data(), f.data(), 37, 37, const_cast<double *>(h.data()),
                               const_cast<double *>(h.data()), NUMLIB_OPT_RETURN_USER, t.data(), 0);
    double e = 0;
    for (int i = 0; i < 37; ++i)
        for (int j = 0; j < 37; ++j) e = std::max(e, std::fabs(t[i * 37 + j] - Franke(h[i], h[j])));
    EXPECT_LT(e, 0.05);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Scattered2d, FloatEntryAndLayout) {
    RecordHalf(NUMLIB_HALF_MATH);
    float xy[] = {0, 0, 1, 0, 0, 1, 1, 1, 0.5f, 0.4f}, f[5];
    // With x + 10 * y an exchange of the axes changes the values and is noticed.
    for (int i = 0; i < 5; ++i) f[i] = xy[2 * i] + 10 * xy[2 * i + 1];
    // Three abscissae and five ordinates, so a wrong row length shows as well. Entry 1 * 5 + 2
    // belongs to (0.5, 0.5) and must be 5.5.
    float x[] = {0, 0.5f, 1}, y[] = {0, 0.25f, 0.5f, 0.75f, 1};
    float *s = imsl_f_scattered_2d_interp(5, xy, f, 3, 5, x, y, 0);
    ASSERT_NE(nullptr, s);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(x[i] + 10 * y[j], s[i * 5 + j], 1e-5);
    imsl_free_allocated_memory(s);
}

TEST(Scattered2d, Conditions) {
    // dup ends with its second point (1, 0) again, and the points of line all have y = x.
    double four[] = {0, 0, 1, 0, 0, 1, 1, 1}, dup[] = {0, 0, 1, 0, 0, 1, 1, 0}, line[] = {0, 0, 1, 1, 2, 2, 3, 3};
    double f[] = {1, 2, 3, 4}, g[] = {0.5};
    struct Case {
        const char *what;
        int64_t n, nx, ny;
        double *xy;
        int64_t code;
    } cases[] = {
        {"three points", 3, 1, 1, four, NUMLIB_MATH_NEED_AT_LEAST_4_PTS},
        {"nx 0", 4, 0, 1, four, NUMLIB_MATH_NEED_NXOUT_GT_ZERO},
        {"ny 0", 4, 1, 0, four, NUMLIB_MATH_NEED_NYOUT_GT_ZERO},
        {"a repeated point", 4, 1, 1, dup, NUMLIB_MATH_DUPLICATE_XYDATA_VALUES},
        {"on a line", 4, 1, 1, line, NUMLIB_MATH_ALL_POINTS_COLLINEAR},
    };
    for (const Case &k : cases) {
        RecordHalf(NUMLIB_HALF_MATH);
        // Must still be 7 after the refusal: a failed call leaves the caller's buffer as it was.
        double out = 7;
        EXPECT_EQ(nullptr, imsl_d_scattered_2d_interp(k.n, k.xy, f, k.nx, k.ny, g, g, NUMLIB_OPT_RETURN_USER, &out, 0))
            << k.what;
        EXPECT_EQ(k.code, CodeOf(k.code)) << k.what;
        EXPECT_EQ(7, out);
    }
}

}  // namespace
