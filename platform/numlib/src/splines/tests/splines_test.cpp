// Splines in both precisions: interpolation, least squares, knots, values,
// derivatives and integrals against scipy's goldens and exact identities;
// piecewise polynomials; every condition by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/splines.h>

namespace {

// Expected results for one order k of interpolation: interp_n + k knots in t, interp_n
// coefficients in c, and in v one row of interp_ne values for each derivative from 0 to k. The
// integral runs from a to b.
struct Golden1 {
    int k;
    const double *t, *c, *v;
    double a, b, integral;
};
// As for interpolation, but with dim coefficients and dim + k knots, since a least squares fit has
// fewer coefficients than points. sse is the sum of squares the library reports through its SSE
// option.
struct GoldenLsq {
    int k, dim;
    const double *t, *c, *v;
    double a, b, integral, sse;
};
// A tensor product case: ncx + kx knots in x, ncy + ky in y and ncx * ncy coefficients. v holds
// five grids of values one after the other, and lim is the rectangle as x from, x to, y from, y
// to. An sse of exactly 0 marks a case of interpolation.
struct Golden2 {
    int kx, ky, ncx, ncy;
    const double *tx, *ty, *c, *v;
    double lim[4];
    double integral, sse;
};

#include "fixtures/spline_goldens.inc"

// Only the first n - k entries of xi count. The largest count, order 7 with 15 sites, fills its 8
// places.
struct OptimalKnotsGolden {
    int k, n;
    double xi[8];
};
#include "fixtures/optimal_knots_goldens.inc"

// Closes the option lists of the variadic entries. The type matters as much as the value: a plain
// 0 would be passed as an int, narrower than the int64_t codes around it.
constexpr int64_t kEnd = 0;

// ---- the two precisions ----

template <class T>
struct P;

// Gives the tests one name per operation for both precisions: X is pasted into the C names, so
// P<double>::lsq calls imsl_d_spline_least_squares. The option packs are forwarded as they come,
// without checks, so the caller supplies int64_t values, pointers to TYPE and the closing kEnd.
// create and ppcreate take no options and close the list themselves; the integrals are not
// variadic.
#define NUMLIB_P(TYPE, X, TOL)                                                                               \
    template <>                                                                                              \
    struct P<TYPE> {                                                                                         \
        using S = Imsl_##X##_spline;                                                                         \
        static constexpr double tol = TOL;                                                                   \
        template <class... A>                                                                                \
        static S *interp(int64_t n, const TYPE *x, const TYPE *y, A... a) {                                  \
            return imsl_##X##_spline_interp(n, x, y, a...);                                                  \
        }                                                                                                    \
        template <class... A>                                                                                \
        static S *interp2(int64_t nx, const TYPE *x, int64_t ny, const TYPE *y, const TYPE *f, A... a) {     \
            return imsl_##X##_spline_2d_interp(nx, x, ny, y, f, a...);                                       \
        }                                                                                                    \
        template <class... A>                                                                                \
        static S *lsq(int64_t n, const TYPE *x, const TYPE *y, int64_t d, A... a) {                          \
            return imsl_##X##_spline_least_squares(n, x, y, d, a...);                                        \
        }                                                                                                    \
        template <class... A>                                                                                \
        static S *lsq2(int64_t nx, const TYPE *x, int64_t ny, const TYPE *y, const TYPE *f, int64_t dx,      \
                       int64_t dy, A... a) {                                                                 \
            return imsl_##X##_spline_2d_least_squares(nx, x, ny, y, f, dx, dy, a...);                        \
        }                                                                                                    \
        template <class... A>                                                                                \
        static TYPE *knots(int64_t n, const TYPE *x, A... a) {                                               \
            return imsl_##X##_spline_knots(n, x, a...);                                                      \
        }                                                                                                    \
        template <class... A>                                                                                \
        static TYPE value(TYPE x, const S *s, A... a) {                                                      \
            return imsl_##X##_spline_value(x, s, a...);                                                      \
        }                                                                                                    \
        template <class... A>                                                                                \
        static TYPE value2(TYPE x, TYPE y, const S *s, A... a) {                                             \
            return imsl_##X##_spline_2d_value(x, y, s, a...);                                                \
        }                                                                                                    \
        template <class... A>                                                                                \
        static TYPE ppvalue(TYPE x, const S *s, A... a) {                                                    \
            return imsl_##X##_cub_spline_value(x, s, a...);                                                  \
        }                                                                                                    \
        static TYPE integral(TYPE a, TYPE b, const S *s) { return imsl_##X##_spline_integral(a, b, s); }     \
        static TYPE integral2(TYPE a, TYPE b, TYPE c, TYPE d, const S *s) {                                  \
            return imsl_##X##_spline_2d_integral(a, b, c, d, s);                                             \
        }                                                                                                    \
        static TYPE ppintegral(TYPE a, TYPE b, const S *s) { return imsl_##X##_cub_spline_integral(a, b, s); } \
        static S *create(int64_t d, const int64_t *k, const int64_t *n) {                                    \
            return imsl_##X##_spline_create(d, int64_t{1}, k, n, kEnd);                                      \
        }                                                                                                    \
        static S *ppcreate(int64_t d, const int64_t *k, const int64_t *n) {                                  \
            return imsl_##X##_ppoly_create(d, int64_t{1}, k, n, kEnd);                                       \
        }                                                                                                    \
    };
// The unit of the comparisons below, scaled by the size of the expected numbers. In float 1e-5 is
// some 80 times the spacing of numbers at 1, in double 1e-12 is some 4500 times.
NUMLIB_P(float, f, 1e-5)
NUMLIB_P(double, d, 1e-12)

struct Caught {
    // The severity, compared below with NUMLIB_WARNING and NUMLIB_TERMINAL.
    int type = 0;
    int64_t code = 0;
    // An own copy, so the message can be shown after the handler has returned.
    std::string text;
};
// Global because the handler is a plain function that receives no pointer to the fixture. Errors
// are appended in the order they are raised, and the tests check the count as well as the content.
std::vector<Caught> g_caught;

// Installed as the library's message printer by SetUp. A null text becomes an empty one, since
// building a std::string from a null pointer is undefined.
void Catch(int type, int64_t code, const char *, const char *text) { g_caught.push_back({type, code, text ? text : ""}); }

// Copies n doubles of a fixture into the precision under test; in float each is rounded, so the
// goldens are met to a tolerance, not exactly.
template <class T>
std::vector<T> Cast(const double *p, int64_t n) {
    return std::vector<T>(p, p + n);
}

// The scale for relative tolerances. It is 0 for an empty or all-zero range, which Near then
// raises to 1.
double MaxAbs(const double *p, int64_t n) {
    double m = 0;
    for (int64_t i = 0; i < n; ++i) m = std::max(m, std::fabs(p[i]));
    return m;
}

// Puts the library's error handling into a state the tests can observe and offers the shared
// checks. A test calls the library, then either Clean or Terminal, which both empty the list of
// errors for the next call.
template <class T>
class Splines : public testing::Test {
protected:
    using S = typename P<T>::S;
    void SetUp() override {
        // For the error types 1 to 7 printing is switched on, so that messages reach the handler,
        // and stopping is switched off. Without the latter a terminal error could end the test
        // program before the test looks at it.
        for (int64_t t = 1; t <= 7; ++t)
            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_MATH_STOP}, t,
                               int64_t{0}, kEnd);
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, &Catch, kEnd);
        // A test that stopped at an ASSERT can leave entries behind, and the count in Terminal
        // would include them.
        g_caught.clear();
    }
    void TearDown() override {
        // Takes Catch out again. The cast makes the argument a real null pointer of pointer size
        // in the variable list.
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, static_cast<void *>(nullptr), kEnd);
    }
    // got[i] against want[i] to the precision's tolerance of the scale.
    static void Near(const T *got, const double *want, int64_t n, double scale, const char *what) {
        // Relative above a scale of 1, absolute below: with a scale of 40 float allows 4e-4, with
        // a scale of 0.01 it allows 1e-5.
        const double tol = P<T>::tol * std::max(scale, 1.0);
        for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(static_cast<double>(got[i]), want[i], tol) << what << " " << i;
    }
    static void Clean() {
        // Reports each collected error with its text instead of just the count, so a failing log
        // names the cause.
        for (const Caught &c : g_caught) ADD_FAILURE() << "error " << c.code << ": " << c.text;
        // The library's own record of the last error type has to agree: 0 where nothing was
        // raised. The optimal knots test reads NUMLIB_WARNING from the same call.
        EXPECT_EQ(imsl_n1rty(1), 0);
        g_caught.clear();
    }
    static void Terminal(int64_t code, const char *what) {
        // Exactly one error is wanted, so a condition reported twice fails as well. ASSERT returns
        // here on a wrong count, before the first entry is read.
        ASSERT_EQ(g_caught.size(), 1u) << what;
        EXPECT_EQ(g_caught[0].type, NUMLIB_TERMINAL) << what;
        EXPECT_EQ(g_caught[0].code, code) << what << ": " << g_caught[0].text;
        g_caught.clear();
    }
    // Values of derivatives 0 .. k at points xe through option 11051 against want (k+1 rows).
    static void Values(const S *s, int k, const std::vector<T> &xe, const double *want) {
        const int64_t ne = static_cast<int64_t>(xe.size());
        std::vector<T> got(xe.size());
        // The loop goes up to k itself. A spline of order k consists of polynomials of degree k -
        // 1, so that last row is 0 and the tolerance falls back to its floor.
        for (int d = 0; d <= k; ++d) {
            // With the GRID option the results go to got for the ne points in xe, and the scalar
            // argument is a mere placeholder.
            P<T>::value(T(0), s, int64_t{NUMLIB_OPT_GRID}, ne, xe.data(), got.data(), int64_t{NUMLIB_OPT_DERIV},
                        int64_t{d}, kEnd);
            // The coefficients' rounding (the working precision's, and in double
            // the solver's own order of operations against scipy's) grows by
            // about 1/h per derivative (h the knot spacing, here above 1/8).
            const double scale = MaxAbs(want + d * ne, ne) * std::pow(8.0, d);
            // For example, a second derivative of size 5 gives the scale 5 * 64 = 320, hence
            // 3.2e-3 in float and 3.2e-10 in double.
            Near(got.data(), want + d * ne, ne, scale, "derivative");
            // one point at a time, as the scalar argument
            EXPECT_NEAR(P<T>::value(xe[2], s, int64_t{NUMLIB_OPT_DERIV}, int64_t{d}, kEnd), got[2],
                        P<T>::tol * std::max(1.0, scale));
        }
    }
};

using Types = testing::Types<float, double>;
TYPED_TEST_SUITE(Splines, Types);

// Checks one spline from several sides: its knots and coefficients, its derivatives and integral,
// and then the two other ways to the same knots. The later steps compare with the golden numbers
// again and not just with the first spline, so an error common to both calls still shows.
TYPED_TEST(Splines, InterpolationMeetsScipyInEveryOrder) {
    using T = TypeParam;
    const auto x = Cast<T>(interp_x, interp_n), y = Cast<T>(interp_y, interp_n), xe = Cast<T>(interp_xe, interp_ne);
    for (const Golden1 &g : interp_cases) {
        SCOPED_TRACE(testing::Message() << "order " << g.k);
        auto *s = P<T>::interp(interp_n, x.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{g.k}, kEnd);
        ASSERT_NE(s, nullptr);
        this->Clean();
        // The sizes are asserted before the arrays are compared, because the loops in Near run
        // over the expected counts and would read past a shorter array.
        ASSERT_EQ(s->domain_dim, 1);
        ASSERT_EQ(s->order[0], g.k);
        ASSERT_EQ(s->num_coef[0], interp_n);
        ASSERT_EQ(s->num_knots[0], interp_n + g.k);
        this->Near(s->knots[0], g.t, interp_n + g.k, 3, "knot");
        this->Near(s->coef[0], g.c, interp_n, MaxAbs(g.c, interp_n), "coefficient");
        this->Values(s, g.k, xe, g.v);
        EXPECT_NEAR(P<T>::integral(T(g.a), T(g.b), s), g.integral, P<T>::tol * 10);
        // the same knots, given
        std::vector<T> t(s->knots[0], s->knots[0] + interp_n + g.k);
        // The knots are handed over as a copy in t, so the second spline does not depend on the
        // storage of the first.
        auto *s2 = P<T>::interp(interp_n, x.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{g.k},
                                int64_t{NUMLIB_OPT_KNOTS}, t.data(), kEnd);
        ASSERT_NE(s2, nullptr);
        this->Near(s2->coef[0], g.c, interp_n, MaxAbs(g.c, interp_n), "coefficient, knots given");
        // the default knots entry gives them too
        T *kn = P<T>::knots(interp_n, x.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{g.k}, kEnd);
        // This entry returns a bare array of interp_n + k numbers that belongs to the caller, so
        // it is released like a spline.
        ASSERT_NE(kn, nullptr);
        this->Near(kn, g.t, interp_n + g.k, 3, "default knot");
        this->Clean();
        imsl_free_allocated_memory(kn);
        imsl_free_allocated_memory(s2);
        imsl_free_allocated_memory(s);
    }
}

TYPED_TEST(Splines, WeightedLeastSquaresMeetsScipy) {
    using T = TypeParam;
    const auto x = Cast<T>(lsq_x, lsq_n), y = Cast<T>(lsq_y, lsq_n), w = Cast<T>(lsq_w, lsq_n),
               xe = Cast<T>(lsq_xe, lsq_ne);
    for (const GoldenLsq &g : lsq_cases) {
        SCOPED_TRACE(testing::Message() << "order " << g.k << " dimension " << g.dim);
        // A sum of squares cannot be negative, so -1 left in place shows that the option did not
        // write its result.
        T sse = -1;
        // Order, weights and SSE are independent options in one list, each code followed directly
        // by its own arguments: a number, an array and the address for the result.
        auto *s = P<T>::lsq(lsq_n, x.data(), y.data(), int64_t{g.dim}, int64_t{NUMLIB_OPT_ORDER}, int64_t{g.k},
                            int64_t{NUMLIB_OPT_WEIGHTS}, w.data(), int64_t{NUMLIB_OPT_SSE}, &sse, kEnd);
        ASSERT_NE(s, nullptr);
        this->Clean();
        // A fit with dim coefficients has dim + k knots, whatever the number of data points.
        this->Near(s->knots[0], g.t, g.dim + g.k, 4, "knot");
        this->Near(s->coef[0], g.c, g.dim, MaxAbs(g.c, g.dim), "coefficient");
        this->Values(s, g.k, xe, g.v);
        EXPECT_NEAR(P<T>::integral(T(g.a), T(g.b), s), g.integral, P<T>::tol * 10);
        EXPECT_NEAR(sse, g.sse, P<T>::tol * 10);
        imsl_free_allocated_memory(s);
    }
}

TYPED_TEST(Splines, GridInterpolationAndLeastSquaresMeetScipy) {
    using T = TypeParam;
    // f has one value per grid point, with y running fastest: the point (i, j) is at i * grid_ny +
    // j.
    const auto x = Cast<T>(grid_x, grid_nx), y = Cast<T>(grid_y, grid_ny), f = Cast<T>(grid_f, grid_nx * grid_ny);
    const auto wx = Cast<T>(grid_wx, grid_nx), wy = Cast<T>(grid_wy, grid_ny);
    const auto ex = Cast<T>(grid_ex, grid_nex), ey = Cast<T>(grid_ey, grid_ney);
    for (const Golden2 &g : grid_cases) {
        // Least squares and interpolation share one table. A fit that leaves a residual has an sse
        // other than 0, and that decides which entry is called.
        const bool lsq = g.sse != 0.0;
        SCOPED_TRACE(testing::Message() << (lsq ? "least squares " : "interpolation ") << g.kx << " x " << g.ky);
        T sse = -1;
        // ORDER and WEIGHTS take two arguments here, first the one for x and then the one for y.
        // Both arms give the same type of spline, so the checks that follow need no distinction.
        typename P<T>::S *s = lsq ? P<T>::lsq2(grid_nx, x.data(), grid_ny, y.data(), f.data(), int64_t{g.ncx}, int64_t{g.ncy},
                                int64_t{NUMLIB_OPT_ORDER}, int64_t{g.kx}, int64_t{g.ky}, int64_t{NUMLIB_OPT_WEIGHTS},
                                wx.data(), wy.data(), int64_t{NUMLIB_OPT_SSE}, &sse, kEnd)
                   : P<T>::interp2(grid_nx, x.data(), grid_ny, y.data(), f.data(), int64_t{NUMLIB_OPT_ORDER},
                                   int64_t{g.kx}, int64_t{g.ky}, kEnd);
        ASSERT_NE(s, nullptr);
        this->Clean();
        ASSERT_EQ(s->domain_dim, 2);
        ASSERT_EQ(s->num_coef[0], g.ncx);
        ASSERT_EQ(s->num_coef[1], g.ncy);
        this->Near(s->knots[0], g.tx, g.ncx + g.kx, 4, "x knot");
        this->Near(s->knots[1], g.ty, g.ncy + g.ky, 4, "y knot");
        // The coefficients of both variables lie in one block behind coef[0], so a single
        // comparison covers ncx * ncy numbers.
        this->Near(s->coef[0], g.c, g.ncx * g.ncy, MaxAbs(g.c, g.ncx * g.ncy), "coefficient");
        const int64_t ne = grid_nex * grid_ney;
        std::vector<T> got(static_cast<std::size_t>(ne));
        for (int r = 0; r < 5; ++r) {
            // A negative entry in the table stands for the order in x of the case at hand. A
            // derivative of that order is 0, and since kx changes from case to case the table
            // cannot hold the number itself.
            const int64_t dx = grid_derivs[r][0] < 0 ? g.kx : grid_derivs[r][0], dy = grid_derivs[r][1];
            // GRID takes the two axes with their lengths and fills got with grid_nex * grid_ney
            // values; the two scalars in front are placeholders.
            P<T>::value2(T(0), T(0), s, int64_t{NUMLIB_OPT_GRID}, int64_t{grid_nex}, ex.data(), int64_t{grid_ney},
                         ey.data(), got.data(), int64_t{NUMLIB_OPT_DERIV}, dx, dy, kEnd);
            const double *want = g.v + r * ne;
            this->Near(got.data(), want, ne, MaxAbs(want, ne), "grid value");
            // The same number through the scalar arguments. The point (ex[1], ey[2]) is at 1 *
            // grid_ney + 2, which also pins down that y runs fastest in the output.
            EXPECT_NEAR(P<T>::value2(ex[1], ey[2], s, int64_t{NUMLIB_OPT_DERIV}, dx, dy, kEnd), want[1 * grid_ney + 2],
                        P<T>::tol * std::max(1.0, MaxAbs(want, ne)));
        }
        EXPECT_NEAR(P<T>::integral2(T(g.lim[0]), T(g.lim[1]), T(g.lim[2]), T(g.lim[3]), s), g.integral,
                    P<T>::tol * 10);
        if (lsq) {
            // An interpolation does not ask for the sum, so sse still holds its starting value
            // there and is not compared.
            EXPECT_NEAR(sse, g.sse, P<T>::tol * 10);
        }
        this->Clean();
        imsl_free_allocated_memory(s);
    }
}

// p(x) = sum of a_j x^j for j < degree + 1 and its integral
double Poly(int deg, double x) {
    // Horner's scheme from the highest power down, with a_j = 0.5 - 0.25 j. For degree 3 at x = 2,
    // s goes through -0.25, -0.5, -0.75 and -1, which is 0.5 + 0.25 * 2 + 0 - 0.25 * 8.
    double s = 0;
    for (int j = deg; j >= 0; --j) s = s * x + (0.5 - 0.25 * j);
    return s;
}
// Integrates term by term with the same a_j as Poly, so the two must be changed together. For
// degree 1 from 0 to 2 it gives 0.5 * 2 + 0.25 * 4 / 2 = 1.5.
double PolyIntegral(int deg, double a, double b) {
    double s = 0;
    for (int j = 0; j <= deg; ++j) s += (0.5 - 0.25 * j) * (std::pow(b, j + 1) - std::pow(a, j + 1)) / (j + 1);
    return s;
}

// A spline of order k contains the polynomials of degree k - 1, so both interpolation and least
// squares must give them back up to rounding. That needs no golden numbers: Poly and PolyIntegral
// supply the expected values.
TYPED_TEST(Splines, PolynomialsOfLowerDegreeAreReproduced) {
    using T = TypeParam;
    std::vector<T> x, y, xs;
    // Uneven but increasing sites: the steps are 5/32, 5/32 and 2/32 in turn. They are multiples
    // of 1/32, so float holds them exactly.
    for (int i = 0; i < 15; ++i) x.push_back(T(-1.0 + 0.125 * i + 0.03125 * (i % 3)));
    // The last site is 0.8125, so the probe at 0.95 lies beyond the data and checks that the end
    // piece continues as the same polynomial.
    const std::vector<T> probe = {T(-0.9), T(-0.3), T(0.05), T(0.6), T(0.95)};
    for (int k = 1; k <= 6; ++k) {
        const int deg = k - 1;
        SCOPED_TRACE(testing::Message() << "order " << k);
        y.clear();
        for (T v : x) y.push_back(T(Poly(deg, v)));
        auto *si = P<T>::interp(15, x.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, kEnd);
        // The dimension must be at least the order. The maximum is 7 for the orders 1 to 6 used
        // here, well below the 15 points, so this is a true least squares fit.
        auto *sl = P<T>::lsq(15, x.data(), y.data(), int64_t{std::max(k, 7)}, int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, kEnd);
        ASSERT_NE(si, nullptr);
        ASSERT_NE(sl, nullptr);
        for (T p : probe) {
            // Order 1 is checked through the least squares fits alone, here and in the integral
            // and the grid below.
            if (k > 1) {
                EXPECT_NEAR(P<T>::value(p, si, kEnd), Poly(deg, p), P<T>::tol * 10);
            }
            EXPECT_NEAR(P<T>::value(p, sl, kEnd), Poly(deg, p), P<T>::tol * 10);
        }
        if (k > 1) {
            EXPECT_NEAR(P<T>::integral(T(-0.75), T(0.5), si), PolyIntegral(deg, -0.75, 0.5), P<T>::tol * 10);
        }
        EXPECT_NEAR(P<T>::integral(T(-0.75), T(0.5), sl), PolyIntegral(deg, -0.75, 0.5), P<T>::tol * 10);
        // tensor products p(x) p(y) on a grid
        const int ny = 11;
        std::vector<T> gy(x.begin(), x.begin() + ny), f;
        // The loop over x is the outer one, which gives the layout the grid entries expect, with y
        // running fastest.
        for (T a : x)
            for (T b : gy) f.push_back(T(Poly(deg, a) * Poly(deg, b)));
        auto *s2 = P<T>::interp2(15, x.data(), ny, gy.data(), f.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{k},
                                 int64_t{k}, kEnd);
        // The dimensions differ between x and y, so a mix-up of the two would not go unnoticed.
        auto *l2 = P<T>::lsq2(15, x.data(), ny, gy.data(), f.data(), int64_t{std::max(k, 6)}, int64_t{std::max(k, 5)},
                              int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, int64_t{k}, kEnd);
        ASSERT_NE(s2, nullptr);
        ASSERT_NE(l2, nullptr);
        // The integrand is a product of a function of x and one of y, so its integral over a
        // rectangle is the product of two integrals in one variable.
        const double want = PolyIntegral(deg, -0.5, 0.25) * PolyIntegral(deg, -0.75, 0.125);
        for (auto *s : {s2, l2}) {
            if (s == s2 && k == 1) continue;  // order 1 interpolates a step function
            EXPECT_NEAR(P<T>::value2(T(-0.3), T(0.05), s, kEnd), Poly(deg, -0.3) * Poly(deg, 0.05), P<T>::tol * 10);
            EXPECT_NEAR(P<T>::integral2(T(-0.5), T(0.25), T(-0.75), T(0.125), s), want, P<T>::tol * 10);
        }
        this->Clean();
        for (auto *s : {si, sl, s2, l2}) imsl_free_allocated_memory(s);
    }
}

// A B-spline converted to pp form (de Boor's BSPLPP: derivatives at the left
// end of each piece) evaluates and integrates alike.
TYPED_TEST(Splines, PiecewisePolynomialFormAgrees) {
    using T = TypeParam;
    // The B-spline from the interpolation data is the reference here; the piecewise polynomial is
    // filled in by hand from its derivatives and then compared with it.
    const auto x = Cast<T>(interp_x, interp_n), y = Cast<T>(interp_y, interp_n), xe = Cast<T>(interp_xe, interp_ne);
    for (int k : {2, 3, 4, 6}) {
        SCOPED_TRACE(testing::Message() << "order " << k);
        auto *s = P<T>::interp(interp_n, x.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, kEnd);
        ASSERT_NE(s, nullptr);
        std::vector<T> brk;
        // The knots k - 1 to interp_n span the basic interval. A knot is taken only when it
        // exceeds the last one, so repeated knots do not make pieces of length 0.
        for (int64_t i = k - 1; i <= interp_n; ++i)
            if (brk.empty() || s->knots[0][i] > brk.back()) brk.push_back(s->knots[0][i]);
        const int64_t order = k, nb = static_cast<int64_t>(brk.size());
        // Here the count is the number of breakpoints, not of coefficients: nb breakpoints bound
        // nb - 1 pieces, with k coefficients each.
        auto *pp = P<T>::ppcreate(1, &order, &nb);
        ASSERT_NE(pp, nullptr);
        EXPECT_EQ(pp->num_coef[0], k * (nb - 1));
        std::copy(brk.begin(), brk.end(), pp->knots[0]);
        // Coefficient i * k + d is the derivative of order d at the left end of piece i, without
        // division by a factorial: for order 3 a piece is c0 + c1 h + c2 h^2 / 2. The last
        // breakpoint starts no piece, so the loop stops before it.
        for (int64_t i = 0; i + 1 < nb; ++i)
            for (int d = 0; d < k; ++d)
                pp->coef[0][i * k + d] = P<T>::value(brk[static_cast<std::size_t>(i)], s, int64_t{NUMLIB_OPT_DERIV}, int64_t{d}, kEnd);
        std::vector<T> a(xe.size()), b(xe.size());
        // The derivative of order k is included; both forms must give 0 there.
        for (int d = 0; d <= k; ++d) {
            P<T>::value(T(0), s, int64_t{NUMLIB_OPT_GRID}, int64_t{interp_ne}, xe.data(), a.data(),
                        int64_t{NUMLIB_OPT_DERIV}, int64_t{d}, kEnd);
            P<T>::ppvalue(T(0), pp, int64_t{NUMLIB_OPT_GRID}, int64_t{interp_ne}, xe.data(), b.data(),
                          int64_t{NUMLIB_OPT_DERIV}, int64_t{d}, kEnd);
            // The scale starts at 1 and grows with the largest value of this derivative, so small
            // derivatives get an absolute tolerance and large ones a relative one.
            double scale = 1;
            for (T v : a) scale = std::max(scale, std::fabs(double(v)));
            for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], P<T>::tol * 100 * scale) << d << " " << i;
        }
        // The third pair runs from the larger limit to the smaller, so the two forms must also
        // agree on the sign of a reversed integral.
        for (auto lim : {std::pair{-2.25, 3.2}, std::pair{0.3, 1.1}, std::pair{2.9, -0.4}})
            EXPECT_NEAR(P<T>::ppintegral(T(lim.first), T(lim.second), pp), P<T>::integral(T(lim.first), T(lim.second), s),
                        P<T>::tol * 100);
        this->Clean();
        imsl_free_allocated_memory(pp);
        imsl_free_allocated_memory(s);
    }
}

// The integral of h (+-1, changing sign at the interior knots xi) times
// each B-spline of order k on the data sites, through the library's own
// spline integrals of unit coefficient vectors. B-spline i of the sites is
// B-spline i + k - 1 of the sites with k-fold ends, whose integrals the
// library takes inside its basic interval.
template <class T>
std::vector<double> OptimalityResiduals(const std::vector<T> &tau, const T *t, int k) {
    // With n sites there are m = n - k interior knots and as many conditions. For 12 sites and
    // order 4, m is 8 and ne is 14, which fits the 18 knots in te: 14 + 4.
    const int64_t n = static_cast<int64_t>(tau.size()), m = n - k, ne = n + k - 2;
    // The first and last site are already in tau, so k - 1 more copies at each end make them
    // k-fold.
    std::vector<T> te(static_cast<std::size_t>(k - 1), tau.front());
    te.insert(te.end(), tau.begin(), tau.end());
    te.insert(te.end(), static_cast<std::size_t>(k - 1), tau.back());
    std::vector<double> r(static_cast<std::size_t>(m));
    const int64_t kk = k;
    for (int64_t i = 0; i < m; ++i) {
        auto *b = P<T>::create(1, &kk, &ne);
        std::copy(te.begin(), te.end(), b->knots[0]);
        // One coefficient is set to 1 to pick out a single B-spline. This counts on create
        // returning the other coefficients as 0, and is why a new spline is made for each i.
        b->coef[0][i + k - 1] = 1;
        double s = 0, sign = 1;
        T a = tau.front();
        // The m interior knots cut the range into m + 1 parts, so j runs up to m, and the last
        // part ends at the final site. The sign starts at +1 and flips at each knot; starting at
        // -1 would only negate a sum that should be 0.
        for (int64_t j = 0; j <= m; ++j) {
            const T e = j < m ? t[k + j] : tau.back();
            s += sign * P<T>::integral(a, e, b);
            sign = -sign;
            a = e;
        }
        r[static_cast<std::size_t>(i)] = s;
        imsl_free_allocated_memory(b);
    }
    return r;
}

// Optimal knots are tested by their properties: k-fold ends, interlacing with the sites, symmetry
// for symmetric sites and the integral conditions. The knots must then also serve for an
// interpolation, and a run with too few iterations must end in a warning with usable knots.
TYPED_TEST(Splines, OptimalKnotsInterlaceAreSymmetricAndMeetTheirConditions) {
    using T = TypeParam;
    std::vector<T> tau;
    for (int i = 0; i < 12; ++i) {
        const double u = -1.0 + 2.0 * i / 11.0;
        tau.push_back(T(u * std::fabs(u) * 0.75 + 0.25 * u));  // symmetric about 0, uneven
    }
    for (int k : {2, 3, 4, 5}) {
        SCOPED_TRACE(testing::Message() << "order " << k);
        T *t = P<T>::knots(12, tau.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, int64_t{NUMLIB_OPT_OPTIMUM_KNOTS},
                           int64_t{NUMLIB_OPT_KNOTS_ITMAX}, int64_t{30}, kEnd);
        ASSERT_NE(t, nullptr);
        this->Clean();
        const int n = 12, m = n - k;
        for (int i = 0; i < k; ++i) {
            // The end knots are copies of the end sites, so exact equality is right even in float.
            EXPECT_EQ(t[i], tau.front());
            EXPECT_EQ(t[n + i], tau.back());
        }
        for (int i = 0; i < m; ++i) {
            EXPECT_LT(tau[i], t[k + i]);  // Schoenberg-Whitney: tau_i < t_{k+i} < tau_{i+k}
            EXPECT_LT(t[k + i], tau[i + k]);
            // Knot i mirrors knot m - 1 - i: for order 4 with 8 interior knots, the first pairs
            // with the eighth.
            EXPECT_NEAR(t[k + i], -t[k + m - 1 - i], P<T>::tol * 100);
        }
        // The bound of 1e-10 is far below what float can resolve, so the conditions are checked in
        // double alone.
        if constexpr (std::is_same_v<T, double>) {
            for (double r : OptimalityResiduals(tau, t, k)) {
                EXPECT_NEAR(r, 0.0, 1e-10);
            }
        }
        // interpolation with them
        std::vector<T> y;
        for (T v : tau) y.push_back(T(std::sin(3 * double(v))));
        // The interpolation reads the knots from t, so t is released after it, at the end of the
        // loop body.
        auto *s = P<T>::interp(12, tau.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{k}, int64_t{NUMLIB_OPT_KNOTS}, t, kEnd);
        ASSERT_NE(s, nullptr);
        // An interpolating spline has to return the data at the sites themselves, which needs no
        // golden coefficients.
        for (int i = 0; i < n; ++i) EXPECT_NEAR(P<T>::value(tau[i], s, kEnd), y[i], P<T>::tol * 10);
        this->Clean();
        imsl_free_allocated_memory(s);
        imsl_free_allocated_memory(t);
    }
    // an iteration limit too small leaves a warning and the last knots
    T out[16];
    // RETURN_USER places the 12 + 4 knots in out, and the returned pointer is out itself, so there
    // is nothing to release.
    T *t = P<T>::knots(12, tau.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{4}, int64_t{NUMLIB_OPT_OPTIMUM_KNOTS},
                       int64_t{NUMLIB_OPT_KNOTS_ITMAX}, int64_t{1}, int64_t{NUMLIB_OPT_RETURN_USER}, out, kEnd);
    EXPECT_EQ(t, out);
    // One iteration is too few, but that is a warning: the result is not null and the knots are
    // still in order.
    ASSERT_EQ(g_caught.size(), 1u);
    EXPECT_EQ(g_caught[0].type, NUMLIB_WARNING);
    EXPECT_EQ(g_caught[0].code, NUMLIB_MATH_NO_CONV_NEWTON);
    EXPECT_EQ(imsl_n1rty(1), NUMLIB_WARNING);
    for (int i = 0; i + 1 < 16; ++i) EXPECT_LE(out[i], out[i + 1]);
    g_caught.clear();
}

// Orders 1 to 7 with n from order + 1 to 2 order + 1 sites, so also with
// fewer interior knots than the order: the knots scipy finds, written into
// a caller's array of exactly n + order elements.
TYPED_TEST(Splines, OptimalKnotsForEveryCountAboveTheOrder) {
    using T = TypeParam;
    // The smallest cases have a single interior knot, the largest k + 1 of them.
    for (const auto &g : kOptimalKnotsGolden) {
        SCOPED_TRACE(testing::Message() << "order " << g.k << ", " << g.n << " sites");
        // The cases share one list of sites, and each uses its first g.n.
        const std::vector<T> tau = Cast<T>(kOptimalKnotSites, g.n);
        // Sized to the element, so a write beyond n + order would fall outside the vector.
        std::vector<T> out(static_cast<std::size_t>(g.n + g.k));
        T *t = P<T>::knots(g.n, tau.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{g.k}, int64_t{NUMLIB_OPT_OPTIMUM_KNOTS},
                           int64_t{NUMLIB_OPT_KNOTS_ITMAX}, int64_t{30}, int64_t{NUMLIB_OPT_RETURN_USER}, out.data(), kEnd);
        EXPECT_EQ(t, out.data());
        this->Clean();
        for (int i = 0; i < g.k; ++i) {
            EXPECT_EQ(out[static_cast<std::size_t>(i)], tau.front());
            EXPECT_EQ(out[static_cast<std::size_t>(g.n + i)], tau.back());
        }
        // The interior knots follow the k copies of the first site. The scale of 10 allows 1e-4 in
        // float and 1e-11 in double.
        this->Near(out.data() + g.k, g.xi, g.n - g.k, 10, "interior knot");
    }
}

// Variable knots (10143): noise-free data drawn from a known cubic spline;
// started from the knots moved by up to a quarter of their spacing, or from
// the default equally spaced ones, the interior knots come back.
TYPED_TEST(Splines, VariableKnotsRecoverTheSplinesKnots) {
    using T = TypeParam;
    using Fix = Splines<T>;
    using S = typename Fix::S;
    // Order 4 with fourfold ends at 0 and 3 and the interior knots 0.7, 1.6 and 2.1: 11 knots for
    // 7 coefficients.
    const double knots[] = {0, 0, 0, 0, 0.7, 1.6, 2.1, 3, 3, 3, 3};
    const double coef[] = {1.0, -0.5, 2.0, 0.3, 1.7, -1.2, 0.4};
    const int64_t k = 4, nc = 7, n = 120;
    std::vector<T> tt(knots, knots + 11), cc(coef, coef + 7);
    S *truth = P<T>::create(1, &k, &nc);
    ASSERT_NE(truth, nullptr);
    std::copy(tt.begin(), tt.end(), truth->knots[0]);
    std::copy(cc.begin(), cc.end(), truth->coef[0]);
    std::vector<T> x(static_cast<std::size_t>(n)), y(x.size());
    for (int64_t i = 0; i < n; ++i) {
        // unevenly spaced, given in reverse
        const double u = static_cast<double>(n - 1 - i) / static_cast<double>(n - 1);
        // Maps u from 0 to 1 onto 0 to 3 with steps that grow to the right: u = 0.5 gives 1.2, not
        // 1.5. The data thus arrive in falling order and the fit has to cope with it.
        x[static_cast<std::size_t>(i)] = static_cast<T>(3.0 * u * (0.6 + 0.4 * u));
        y[static_cast<std::size_t>(i)] = P<T>::value(x[static_cast<std::size_t>(i)], truth, kEnd);
    }
    imsl_free_allocated_memory(truth);
    // Finding knots is an iteration and far less exact than a linear fit, so the tolerance is set
    // here and not taken from P.
    const double tol = sizeof(T) == 4 ? 2e-3 : 1e-6;
    // The ends are the true ones; the interior knots are moved by -0.15, +0.12 and -0.12. The
    // largest relative shift is 0.12 against the gap of 0.5 between 1.6 and 2.1.
    std::vector<T> start = {T(0), T(0), T(0), T(0), T(0.7 - 0.15), T(1.6 + 0.12), T(2.1 - 0.12), T(3), T(3), T(3), T(3)};
    for (int from_default = 0; from_default < 2; ++from_default) {
        SCOPED_TRACE(from_default ? "default knots" : "moved knots");
        T sse = T(-1);
        // OPTIMIZE stands alone in the list, with no argument after it. Given KNOTS, it starts
        // from them; otherwise it starts from the default knots.
        S *sp = from_default ? P<T>::lsq(n, x.data(), y.data(), nc, int64_t{NUMLIB_OPT_OPTIMIZE},
                                         int64_t{NUMLIB_OPT_SSE}, &sse, kEnd)
                             : P<T>::lsq(n, x.data(), y.data(), nc, int64_t{NUMLIB_OPT_KNOTS}, start.data(),
                                         int64_t{NUMLIB_OPT_OPTIMIZE}, int64_t{NUMLIB_OPT_SSE}, &sse, kEnd);
        ASSERT_NE(sp, nullptr);
        Fix::Clean();
        for (int i = 0; i < 11; ++i) EXPECT_NEAR(sp->knots[0][i], knots[i], tol) << i;
        for (int i = 0; i < 7; ++i) EXPECT_NEAR(sp->coef[0][i], coef[i], tol * 100) << i;
        // The data come from a spline of the same order and dimension, so at the right knots
        // nothing but rounding remains.
        EXPECT_LT(sse, sizeof(T) == 4 ? 1e-9 : 1e-20);
        // the start knots are the caller's and stay as they were
        EXPECT_EQ(start[4], T(0.7 - 0.15));
        imsl_free_allocated_memory(sp);
    }
    // repeated interior knots cannot move apart
    std::vector<T> stacked = {T(0), T(0), T(0), T(0), T(1), T(1), T(2), T(3), T(3), T(3), T(3)};
    // The interior knot 1 appears twice. That is refused as a terminal error with a null result,
    // not treated as a poor starting point.
    EXPECT_EQ(P<T>::lsq(n, x.data(), y.data(), nc, int64_t{NUMLIB_OPT_KNOTS}, stacked.data(),
                        int64_t{NUMLIB_OPT_OPTIMIZE}, kEnd),
              nullptr);
    Fix::Terminal(NUMLIB_MATH_OPT_KNOTS_STACKED_1, "stacked");
}

// Variable knots on noisy data against scipy (least_squares on the knots of
// make_lsq_spline from the same start).
#include "fixtures/varknots_goldens.inc"
// Here the data carry noise, so the best knots are not known in advance and the sum of squares
// does not vanish. The start is fixed by vk_start, because a search for knots can end in different
// minima from different starts.
TYPED_TEST(Splines, VariableKnotsMeetScipy) {
    using T = TypeParam;
    using Fix = Splines<T>;
    // The count comes from the fixture array, so changing the data needs no change here.
    const int64_t n = static_cast<int64_t>(sizeof vk_x / sizeof vk_x[0]), nc = 7;
    std::vector<T> x(vk_x, vk_x + n), y(vk_y, vk_y + n);
    std::vector<T> start = {T(0), T(0), T(0), T(0), T(vk_start[0]), T(vk_start[1]), T(vk_start[2]),
                            T(3), T(3), T(3), T(3)};
    T sse = T(0);
    auto *sp = P<T>::lsq(n, x.data(), y.data(), nc, int64_t{NUMLIB_OPT_KNOTS}, start.data(),
                         int64_t{NUMLIB_OPT_OPTIMIZE}, int64_t{NUMLIB_OPT_SSE}, &sse, kEnd);
    ASSERT_NE(sp, nullptr);
    Fix::Clean();
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-7;
    // The first four knots are the fixed end at 0, so the interior ones sit at 4 to 6.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(sp->knots[0][4 + i], vk_knots[i], tol) << i;
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(sp->coef[0][i], vk_coef[i], tol * 10) << i;
    EXPECT_NEAR(sse, vk_sse, sizeof(T) == 4 ? 1e-5 : 1e-12);
    imsl_free_allocated_memory(sp);
}

// Runs a table of calls that break one rule each, and then the value and integral entries, which
// cannot return null and give 0 instead. Since 0 is also a possible value, the caught error is
// what tells a refusal from a result.
TYPED_TEST(Splines, ConditionsAreTerminalWithTheirNames) {
    using T = TypeParam;
    // Seven sites, to go with the default order 4: a list of given knots therefore has 11 entries.
    const std::vector<T> x = {0, 1, 2, 3, 4, 5, 6}, y = {1, 0, 2, 1, 3, 0, 1};
    const std::vector<T> dup = {0, 1, 2, 2, 4, 5, 6}, down = {0, 1, 3, 2, 4, 5, 6};
    // The grid calls use 7 by 7 points, hence 49 values.
    const std::vector<T> f(49, T(1)), neg = {1, 1, -1, 1, 1, 1, 1};
    // Falls from 3 to 2 in the interior.
    std::vector<T> knots_down = {0, 0, 0, 0, 3, 2, 6, 6, 6, 6, 6};
    // Five equal knots at the left end, one more than order 4 allows.
    std::vector<T> knots_multi = {0, 0, 0, 0, 0, 3, 6, 6, 6, 6, 6};
    // B-spline 1 lives on the knots 1 to 5, from 0 to 0.75. No site lies inside, so its
    // coefficient cannot be determined, neither by interpolation nor by least squares with 7
    // coefficients.
    std::vector<T> knots_apart = {0, 0, 0, 0, 0.5, 0.75, 1, 6, 6, 6, 6};  // three knots between x0 and x2
    T sink = 0;
    // Splines and knot arrays have different pointer types; void * lets one table hold both, as
    // the test just compares the result with null.
    struct Case {
        const char *what;
        int64_t code;
        std::function<void *()> call;
    };
    const Case cases[] = {
        {"order 0", NUMLIB_MATH_KORDER_NOT_POSITIVE, [&]() -> void * { return P<T>::interp(7, x.data(), y.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{0}, kEnd); }},
        {"equal abscissae", NUMLIB_MATH_DUPLICATE_XDATA_VALUES, [&]() -> void * { return P<T>::interp(7, dup.data(), y.data(), kEnd); }},
        {"x grid not increasing", NUMLIB_MATH_XDATA_NOT_INCREASING, [&]() -> void * { return P<T>::interp2(7, down.data(), 7, x.data(), f.data(), kEnd); }},
        {"y grid not increasing", NUMLIB_MATH_YDATA_NOT_INCREASING, [&]() -> void * { return P<T>::interp2(7, x.data(), 7, dup.data(), f.data(), kEnd); }},
        {"knots decreasing", NUMLIB_MATH_KNOT_NOT_INCREASING, [&]() -> void * { return P<T>::interp(7, x.data(), y.data(), int64_t{NUMLIB_OPT_KNOTS}, knots_down.data(), kEnd); }},
        {"knot repeated", NUMLIB_MATH_KNOT_MULTIPLICITY, [&]() -> void * { return P<T>::interp(7, x.data(), y.data(), int64_t{NUMLIB_OPT_KNOTS}, knots_multi.data(), kEnd); }},
        {"not interlacing", NUMLIB_MATH_KNOT_DATA_INTERLACING, [&]() -> void * { return P<T>::interp(7, x.data(), y.data(), int64_t{NUMLIB_OPT_KNOTS}, knots_apart.data(), kEnd); }},
        {"least squares not interlacing", NUMLIB_MATH_KNOT_DATA_INTERLACING, [&]() -> void * { return P<T>::lsq(7, x.data(), y.data(), int64_t{7}, int64_t{NUMLIB_OPT_KNOTS}, knots_apart.data(), kEnd); }},
        {"negative weight", NUMLIB_MATH_NEGATIVE_WEIGHTS, [&]() -> void * { return P<T>::lsq(7, x.data(), y.data(), int64_t{5}, int64_t{NUMLIB_OPT_WEIGHTS}, neg.data(), kEnd); }},
        {"negative weight in y", NUMLIB_MATH_NEGATIVE_WEIGHTS, [&]() -> void * { return P<T>::lsq2(7, x.data(), 7, x.data(), f.data(), int64_t{5}, int64_t{5}, int64_t{NUMLIB_OPT_WEIGHTS}, y.data(),
                    neg.data(), kEnd); }},
        {"too few points", NUMLIB_MATH_SPLINE_NEED_DATA_PTS, [&]() -> void * { return P<T>::interp(3, x.data(), y.data(), kEnd); }},
        {"knots: order 0", NUMLIB_MATH_KORDER_NOT_POSITIVE, [&]() -> void * { return P<T>::knots(7, x.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{-2}, kEnd); }},
        {"create: order 0", NUMLIB_MATH_KORDER_NOT_POSITIVE, [&]() -> void * { return [] {
             const int64_t k = 0, n = 5;
             return P<T>::create(1, &k, &n);
         }(); }},
        {"unknown option", NUMLIB_MATH_UNKNOWN_OPTION, [&]() -> void * { return P<T>::interp(7, x.data(), y.data(), int64_t{NUMLIB_OPT_WEIGHTS}, y.data(), kEnd); }},
    };
    // The call comes first and the error is checked right after it, so each condition is matched
    // with its own case; Terminal empties the list before the next one.
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), nullptr) << c.what;
        this->Terminal(c.code, c.what);
    }
    // a negative derivative order, in each variable
    auto *s = P<T>::interp(7, x.data(), y.data(), kEnd);
    auto *s2 = P<T>::interp2(7, x.data(), 7, x.data(), f.data(), kEnd);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s2, nullptr);
    // The options are read before the value is computed, and a negative order yields 0 with an
    // error that names the variable concerned.
    EXPECT_EQ(P<T>::value(T(1), s, int64_t{NUMLIB_OPT_DERIV}, int64_t{-1}, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_SPLINE_DERIV_X, "derivative");
    EXPECT_EQ(P<T>::value2(T(1), T(1), s2, int64_t{NUMLIB_OPT_DERIV}, int64_t{-1}, int64_t{0}, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_SPLINE_DERIV_X, "derivative in x");
    EXPECT_EQ(P<T>::value2(T(1), T(1), s2, int64_t{NUMLIB_OPT_DERIV}, int64_t{0}, int64_t{-3}, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_SPLINE_DERIV_Y, "derivative in y");
    // a derivative of order k or more is 0; outside the interval the end pieces continue
    EXPECT_EQ(P<T>::value(T(2.5), s, int64_t{NUMLIB_OPT_DERIV}, int64_t{4}, kEnd), T(0));
    // A derivative of order 4 of this cubic spline is a legitimate 0, so no error may accompany
    // it.
    this->Clean();
    // the wrong kind, dimension or a spread spline are refused
    EXPECT_EQ(P<T>::value2(T(1), T(1), s, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_ARG_OUT_OF_RANGE, "1-D spline to the 2-D entry");
    // The two forms share one struct type, so the compiler accepts a B-spline here and the library
    // has to notice the difference at run time.
    EXPECT_EQ(P<T>::ppvalue(T(1), s, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_ARG_OUT_OF_RANGE, "B-spline as piecewise polynomial");
    EXPECT_EQ(P<T>::integral(T(0), T(1), nullptr), T(0));
    this->Terminal(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "null spline");
    // The fields of the spline are open to the caller, so a knot can be spoilt after the fit. The
    // refusal shows that evaluation checks the knots again and does not rely on the state left by
    // interp.
    s->knots[0][5] = T(-1);
    EXPECT_EQ(P<T>::value(T(1), s, kEnd), T(0));
    this->Terminal(NUMLIB_MATH_KNOT_NOT_INCREASING, "knots spoilt");
    s->knots[0][5] = s->knots[0][4];
    s->knots[0][4] = s->knots[0][3];  // 3 equal interior knots at most, order 4: still fine
    // Seven coefficients of order 4 need 11 knots, so a count of 12 contradicts the other fields.
    s->num_knots[0] = 12;
    EXPECT_EQ(P<T>::integral(T(0), T(1), s), T(0));
    this->Terminal(NUMLIB_MATH_SPLINE_BAD_COEFFS, "counts disagree");
    (void)sink;
    imsl_free_allocated_memory(s);
    imsl_free_allocated_memory(s2);
}

}  // namespace
