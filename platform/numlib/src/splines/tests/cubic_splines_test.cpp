// Cubic splines with end conditions in both precisions: scipy's goldens,
// exact cubics, and every condition by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/splines.h>

#include "la_test_util.h"

namespace {

// One golden fit. The doubles are narrowed to the tested precision at use, and v holds three
// blocks of npts numbers in turn: values, first derivatives, second derivatives. The integral runs
// from a to b.
struct CubicCase {
    const char *name;
    // A nonzero lo or ro is passed by address to the left or right end option together with lv or
    // rv; 0 means that the end's option is left out.
    int64_t lo;
    double lv;
    int64_t ro;
    double rv;
    int periodic;
    int64_t n;
    const double *x, *y;
    int64_t npts;
    const double *pts, *v;
    double a, b, integral;
};

// One golden smoothing fit. The data, weights and evaluation points are shared arrays (sm_x, sm_y,
// sm_w, sm_pts), so a case holds just its parameter and results. A negative lam means that no
// parameter is passed, and weighted is then not looked at.
struct SmoothCase {
    const char *name;
    double lam;
    int weighted;
    int64_t npts;
    const double *v;
    double a, b, integral;
};

#include "fixtures/cubic_goldens.inc"

// Ends the option lists here. The wrappers in P deduce each argument's type, so this constant's
// type fixes the width of the terminator that is forwarded.
constexpr int64_t kEnd = 0;
// Turns an int subscript into the vectors' unsigned index type. The argument must not be negative,
// since it would wrap to a huge index.
std::size_t z(int i) { return static_cast<std::size_t>(i); }

// Only declared, so a typed test instantiated for a type without a specialization below fails to
// compile.
template <class T>
struct P;
// X is pasted into the library's names, so that P<float> reaches the imsl_f_ entries and P<double>
// the imsl_d_ ones. The packs forward the options by value in the types the caller wrote, which is
// why codes and integer values at the calls are spelled int64_t{...}.
#define NUMLIB_P(TYPE, X, TOL)                                                         \
    template <>                                                                        \
    struct P<TYPE> {                                                                   \
        using S = Imsl_##X##_ppoly;                                                    \
        static constexpr double tol = TOL;                                             \
        template <class... A>                                                          \
        static S *ecnd(int64_t n, const TYPE *x, const TYPE *y, A... a) {              \
            return imsl_##X##_cub_spline_interp_e_cnd(n, x, y, a...);                  \
        }                                                                              \
        template <class... A>                                                          \
        static S *shape(int64_t n, const TYPE *x, const TYPE *y, A... a) {             \
            return imsl_##X##_cub_spline_interp_shape(n, x, y, a...);                  \
        }                                                                              \
        template <class... A>                                                          \
        static S *smooth(int64_t n, const TYPE *x, const TYPE *y, A... a) {            \
            return imsl_##X##_cub_spline_smooth(n, x, y, a...);                        \
        }                                                                              \
        template <class... A>                                                          \
        static TYPE *data(int64_t n, const TYPE *x, const TYPE *y, A... a) {           \
            return imsl_##X##_smooth_1d_data(n, x, y, a...);                           \
        }                                                                              \
        template <class... A>                                                          \
        static TYPE value(TYPE x, const S *s, A... a) {                                \
            return imsl_##X##_cub_spline_value(x, s, a...);                            \
        }                                                                              \
        static TYPE integral(TYPE a, TYPE b, const S *s) {                             \
            return imsl_##X##_cub_spline_integral(a, b, s);                            \
        }                                                                              \
    };
// The last argument is the base tolerance that the tests scale. With a factor of 10, float results
// may be off by 1e-4 and double results by 1e-11.
NUMLIB_P(float, f, 1e-5)
NUMLIB_P(double, d, 1e-12)

using la_test::Caught;
// A reference, not a copy: clearing it empties the helper's own list. An expected error must be
// cleared here, or the next Clean reports it as a failure.
std::vector<Caught> &g_caught = la_test::CaughtErrors();

// The typed tests derive from this template with a dependent base, so they have to reach its
// helpers through this-> or a qualified name.
template <class T>
class CubicSplines : public la_test::MathErrors {
protected:
    using S = typename P<T>::S;
    // Reports each caught error without stopping the test, then empties the list so that the same
    // error does not fail a later check again.
    static void Clean() {
        for (const Caught &c : g_caught) ADD_FAILURE() << "error " << c.code;
        g_caught.clear();
    }
    // The call returned null after exactly one error of this code and type.
    static void Refused(S *sp, int64_t code, int type) {
        EXPECT_EQ(sp, nullptr);
        // Guards the indexing below. A failed ASSERT returns from this helper only; the calling
        // test goes on.
        ASSERT_EQ(g_caught.size(), 1u);
        EXPECT_EQ(g_caught[0].code, code);
        EXPECT_EQ(g_caught[0].type, type);
        g_caught.clear();
        // A spline that came back in spite of the expected refusal has already failed the null
        // check; it still has to be released.
        if (sp) imsl_free_allocated_memory(sp);
    }
    // Values and two derivatives at the case's points, and its integral.
    static void Against(S *sp, const CubicCase &c) {
        ASSERT_NE(sp, nullptr);
        Clean();
        // Each of the n - 1 pieces between neighbouring breakpoints is a cubic with four
        // coefficients, so n = 5 gives 16. The breakpoints are the data abscissae themselves,
        // without repeated end knots.
        EXPECT_EQ(sp->order[0], 4);
        EXPECT_EQ(sp->num_knots[0], c.n);
        EXPECT_EQ(sp->num_coef[0], 4 * (c.n - 1));
        // Must hold for shuffled data too, as the evaluation and the coefficient blocks refer to
        // pieces from left to right.
        EXPECT_TRUE(std::is_sorted(sp->knots[0], sp->knots[0] + c.n));
        for (int64_t d = 0; d < 3; ++d)
            for (int64_t i = 0; i < c.npts; ++i) {
                // The derivative order picks the block: with npts = 20, d = 2 and i = 3 the golden
                // is v[43].
                const double want = c.v[d * c.npts + i];
                const T got = P<T>::value(static_cast<T>(c.pts[i]), sp, int64_t{NUMLIB_OPT_DERIV}, d, kEnd);
                // The bound is absolute for goldens up to 1 in size and relative above that: in
                // double, a golden of 50 may be missed by 5e-10.
                EXPECT_NEAR(got, want, P<T>::tol * 10 * std::max(1.0, std::fabs(want))) << "d=" << d << " i=" << i;
            }
        EXPECT_NEAR(P<T>::integral(static_cast<T>(c.a), static_cast<T>(c.b), sp), c.integral, P<T>::tol * 10);
        // Takes over the spline: after Against returns, the caller must not use or free it.
        imsl_free_allocated_memory(sp);
        // Catches errors raised by the evaluations and the integral, which came after the first
        // Clean.
        Clean();
    }
};
using Types = testing::Types<float, double>;
// Runs every TYPED_TEST of the suite once in float and once in double.
TYPED_TEST_SUITE(CubicSplines, Types);

TYPED_TEST(CubicSplines, MatchScipyCubicSpline) {
    using T = TypeParam;
    for (const CubicCase &c : kCubicCases) {
        SCOPED_TRACE(c.name);
        // The goldens are stored in double, so the float run fits abscissae and ordinates rounded
        // to float.
        std::vector<T> x(c.x, c.x + c.n), y(c.y, c.y + c.n);
        // The end options take addresses, so the order and value need named variables of the exact
        // types, int64_t and T.
        int64_t lo = c.lo, ro = c.ro;
        T lv = static_cast<T>(c.lv), rv = static_cast<T>(c.rv);
        typename P<T>::S *sp;
        // The periodic flag is looked at first, because it excludes end conditions: RefuseByName
        // checks that the two together are refused. The last branch passes no options and so tests
        // the default ends.
        if (c.periodic)
            sp = P<T>::ecnd(c.n, x.data(), y.data(), int64_t{NUMLIB_OPT_PERIODIC}, kEnd);
        else if (lo && ro)
            sp = P<T>::ecnd(c.n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &lo, &lv, int64_t{NUMLIB_OPT_RIGHT},
                            &ro, &rv, kEnd);
        else if (lo)
            sp = P<T>::ecnd(c.n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &lo, &lv, kEnd);
        else
            sp = P<T>::ecnd(c.n, x.data(), y.data(), kEnd);
        this->Against(sp, c);
    }
}

// Data given in order (used in place in double) and the same data shuffled
// give the same fit, bit for bit.
TYPED_TEST(CubicSplines, OrderOfTheDataDoesNotMatter) {
    using T = TypeParam;
    const CubicCase &c = kCubicCases[1];  // clamped
    std::vector<int> idx(static_cast<std::size_t>(c.n));
    for (int i = 0; i < c.n; ++i) idx[z(i)] = i;
    // Sorts positions rather than values, so that each y stays with its x. Abscissae {2, 0, 1}
    // would give idx = {1, 2, 0}.
    std::sort(idx.begin(), idx.end(), [&](int a, int b) { return c.x[a] < c.x[b]; });
    std::vector<T> xs, ys, x(c.x, c.x + c.n), y(c.y, c.y + c.n);
    for (int i : idx) {
        xs.push_back(static_cast<T>(c.x[i]));
        ys.push_back(static_cast<T>(c.y[i]));
    }
    int64_t lo = c.lo, ro = c.ro;
    T lv = static_cast<T>(c.lv), rv = static_cast<T>(c.rv);
    auto *a = P<T>::ecnd(c.n, xs.data(), ys.data(), int64_t{NUMLIB_OPT_LEFT}, &lo, &lv, int64_t{NUMLIB_OPT_RIGHT}, &ro,
                         &rv, kEnd);
    auto *b = P<T>::ecnd(c.n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &lo, &lv, int64_t{NUMLIB_OPT_RIGHT}, &ro,
                         &rv, kEnd);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Exact equality is meant, not a tolerance: both calls must do the same arithmetic in the same
    // order once the data are sorted.
    for (int64_t i = 0; i < a->num_coef[0]; ++i) EXPECT_EQ(a->coef[0][i], b->coef[0][i]) << i;
    imsl_free_allocated_memory(a);
    imsl_free_allocated_memory(b);
    this->Clean();
}

// Without the concavity option the shape entry gives Akima's fit, which has the same layout of
// breakpoints and coefficients, so Against serves here as well.
TYPED_TEST(CubicSplines, MatchScipyAkima) {
    using T = TypeParam;
    for (const CubicCase &c : kAkimaCases) {
        SCOPED_TRACE(c.name);
        std::vector<T> x(c.x, c.x + c.n), y(c.y, c.y + c.n);
        this->Against(P<T>::shape(c.n, x.data(), y.data(), kEnd), c);
    }
}

// Akima's fit reproduces a straight line, also with its end extrapolation.
TYPED_TEST(CubicSplines, AkimaLine) {
    using T = TypeParam;
    // Out of order on purpose, so that the fit has to sort x and carry y along.
    std::vector<T> x = {T(3), T(-1), T(0.5), T(1), T(2.25)}, y(5);
    for (int i = 0; i < 5; ++i) y[z(i)] = static_cast<T>(2 - 0.75 * x[z(i)]);
    auto *sp = P<T>::shape(5, x.data(), y.data(), kEnd);
    ASSERT_NE(sp, nullptr);
    // The data span -1 to 3, so the first and last two points test extrapolation on each side. The
    // step 0.25 is exact in binary, so the loop reaches 3.5 without drift.
    for (double t = -1.5; t <= 3.5; t += 0.25) {
        EXPECT_NEAR(P<T>::value(static_cast<T>(t), sp, kEnd), 2 - 0.75 * t, P<T>::tol * 10) << t;
        // A second derivative magnifies rounding in the data by division through the spacing,
        // hence ten times the tolerance of the value.
        EXPECT_NEAR(P<T>::value(static_cast<T>(t), sp, int64_t{NUMLIB_OPT_DERIV}, int64_t{2}, kEnd), 0.0,
                    P<T>::tol * 100) << t;
    }
    imsl_free_allocated_memory(sp);
    this->Clean();
}

// The concavity-preserving fit: the data interpolated, a line reproduced,
// every piece bending as the data on both its sides do; breakpoints added
// where one cubic cannot; the iteration limit's warning.
TYPED_TEST(CubicSplines, ConcavityPreserving) {
    using T = TypeParam;
    using S = typename P<T>::S;
    // 1e-3 in float and 1e-10 in double; the bend checks below allow ten times and the slope check
    // a hundred times this.
    const double tol = P<T>::tol * 100;
    // The concavity option stands alone, while the iteration limit is followed by its value. The
    // caller owns the result and checks the errors.
    auto fit = [](const std::vector<T> &x, const std::vector<T> &y, int64_t itmax) {
        return P<T>::shape(static_cast<int64_t>(x.size()), x.data(), y.data(), int64_t{NUMLIB_OPT_CONCAVE},
                           int64_t{NUMLIB_OPT_CONCAVE_ITMAX}, itmax, kEnd);
    };
    // s'' at both ends of every piece, with the piece's left breakpoint
    auto bends = [](const S *sp, std::vector<double> &lo, std::vector<double> &hi) {
        const int64_t l = sp->num_knots[0] - 1;
        lo.clear();
        hi.clear();
        for (int64_t i = 0; i < l; ++i) {
            const double h = sp->knots[0][i + 1] - sp->knots[0][i];
            // A piece's coefficients are the value and three derivatives at its left breakpoint,
            // so s'' is c[2] there and c[2] + h * c[3] at the right end. Since s'' is linear
            // within the piece, the signs at the two ends settle its sign in between.
            lo.push_back(sp->coef[0][4 * i + 2]);
            hi.push_back(sp->coef[0][4 * i + 2] + h * sp->coef[0][4 * i + 3]);
        }
    };
    auto interpolates = [&](const S *sp, const std::vector<T> &x, const std::vector<T> &y) {
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_NEAR(P<T>::value(x[i], sp, kEnd), y[i], tol * std::max(1.0, std::fabs(double(y[i])))) << i;
    };
    std::vector<double> lo, hi;
    // convex data that the C2 spline overshoots: a kink and a steep end
    std::vector<T> x = {T(0), T(0.5), T(1), T(1.25), T(1.5), T(2), T(3), T(3.25), T(4)};
    // The chord slopes are -4, -2, -2, -1, -0.1, 0.1, 4.8 and 6. They never decrease, so the data
    // are convex and a fit without negative s'' exists.
    std::vector<T> y = {T(4), T(2), T(1), T(0.5), T(0.25), T(0.2), T(0.3), T(1.5), T(6)};
    // A limit of 1 still has to return a usable spline, which passes the same interpolation, bend
    // and slope checks as the converged one.
    for (int64_t itmax : {int64_t{25}, int64_t{1}}) {
        S *sp = fit(x, y, itmax);
        ASSERT_NE(sp, nullptr);
        // one sweep does not settle these slopes: the limit's warning
        ASSERT_EQ(g_caught.size(), itmax == 1 ? 1u : 0u);
        if (itmax == 1) {
            EXPECT_EQ(g_caught[0].code, NUMLIB_MATH_MAX_ITERATIONS_REACHED);
            EXPECT_EQ(g_caught[0].type, 3);
        }
        // Drops the expected warning before the evaluations, so that whatever they raise is left
        // for the Clean at the end.
        g_caught.clear();
        interpolates(sp, x, y);
        bends(sp, lo, hi);
        for (std::size_t i = 0; i < lo.size(); ++i) {
            // Allows rounding just below zero, down to -1e-9 in double and -1e-2 in float.
            EXPECT_GE(lo[i], -tol * 10) << "piece " << i;
            EXPECT_GE(hi[i], -tol * 10) << "piece " << i;
        }
        // C1: slopes agree at every breakpoint
        for (int64_t i = 1; i + 1 < sp->num_knots[0]; ++i) {
            const double h = sp->knots[0][i] - sp->knots[0][i - 1];
            const T *c = &sp->coef[0][4 * (i - 1)];
            // The left piece's slope carried to its right end, c1 + h * c2 + h^2 / 2 * c3, against
            // the slope with which the next piece starts.
            EXPECT_NEAR(c[1] + h * c[2] + 0.5 * h * h * c[3], sp->coef[0][4 * i + 1], tol * 100) << i;
        }
        // At least the nine data abscissae; the fit may add breakpoints, so the count has no upper
        // bound here.
        EXPECT_GE(sp->num_knots[0], 9);
        imsl_free_allocated_memory(sp);
    }
    // the same data reversed in sign: concave throughout
    std::vector<T> yn(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) yn[i] = -y[i];
    S *sp = fit(x, yn, 25);
    ASSERT_NE(sp, nullptr);
    bends(sp, lo, hi);
    for (std::size_t i = 0; i < lo.size(); ++i) EXPECT_LE(std::max(lo[i], hi[i]), tol * 10) << i;
    imsl_free_allocated_memory(sp);
    // a line, unsorted
    std::vector<T> xl = {T(3), T(-1), T(0.5), T(1), T(2.25)}, yl(5);
    for (int i = 0; i < 5; ++i) yl[z(i)] = static_cast<T>(2 - 0.75 * xl[z(i)]);
    sp = fit(xl, yl, 25);
    ASSERT_NE(sp, nullptr);
    // Stays within the data, from -1 to 3, unlike the Akima test, which also checks beyond the
    // ends.
    for (double t = -1.0; t <= 3.0; t += 0.25)
        EXPECT_NEAR(P<T>::value(static_cast<T>(t), sp, kEnd), 2 - 0.75 * t, tol) << t;
    imsl_free_allocated_memory(sp);
    // convex, then concave: each side keeps its bend, the data interpolated
    std::vector<T> xs = {T(0), T(1), T(2), T(2.5), T(3), T(4), T(5), T(6)};
    // The chord slopes are 0.1, 0.4, 3, 3, 0.4, 0.1 and 0.05: they rise up to x = 2 and fall from
    // x = 3. The points at 2, 2.5 and 3 lie on one line, and the bend changes somewhere there.
    std::vector<T> ys = {T(0), T(0.1), T(0.5), T(2), T(3.5), T(3.9), T(4), T(4.05)};
    sp = fit(xs, ys, 25);
    ASSERT_NE(sp, nullptr);
    interpolates(sp, xs, ys);
    bends(sp, lo, hi);
    for (int64_t i = 0; i + 1 < sp->num_knots[0]; ++i) {
        const double a = sp->knots[0][i], b = sp->knots[0][i + 1];
        const std::size_t p = static_cast<std::size_t>(i);
        // Pieces between 2 and 3 are left unchecked because the sign of s'' has to change among
        // them. Added breakpoints do not disturb the choice, as it goes by position and not by
        // index.
        if (b <= 2.0) {
            EXPECT_GE(std::min(lo[p], hi[p]), -tol * 10) << i;
        }
        if (a >= 3.0) {
            EXPECT_LE(std::max(lo[p], hi[p]), tol * 10) << i;
        }
    }
    imsl_free_allocated_memory(sp);
    this->Clean();
}

// A cubic is reproduced by not-a-knot ends and by its exact end derivatives.
TYPED_TEST(CubicSplines, ReproduceCubics) {
    using T = TypeParam;
    // f1 and f2 are the exact derivatives of f. They give the end conditions: slopes 5.5 at -1 and
    // 9.5 at 3, second derivatives -5 and 7.
    auto f = [](double t) { return 0.5 * t * t * t - t * t + 2 * t - 1; };
    auto f1 = [](double t) { return 1.5 * t * t - 2 * t + 2; };
    auto f2 = [](double t) { return 3 * t - 2; };
    std::vector<T> x = {T(-1), T(-0.5), T(0.25), T(1), T(1.5), T(2.75), T(3)};
    std::vector<T> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = static_cast<T>(f(x[i]));
    const int64_t n = static_cast<int64_t>(x.size());
    // The order of the derivative prescribed at an end: 1 for the slope, 2 for the second
    // derivative.
    int64_t one = 1, two = 2;
    T l1 = static_cast<T>(f1(-1)), r1 = static_cast<T>(f1(3)), l2 = static_cast<T>(f2(-1)), r2 = static_cast<T>(f2(3));
    // In turn: no options, slopes at both ends, second derivatives at both ends, and a slope on
    // the left with a second derivative on the right. All four must be the same cubic.
    typename P<T>::S *fits[] = {
        P<T>::ecnd(n, x.data(), y.data(), kEnd),
        P<T>::ecnd(n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &one, &l1, int64_t{NUMLIB_OPT_RIGHT}, &one, &r1, kEnd),
        P<T>::ecnd(n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &two, &l2, int64_t{NUMLIB_OPT_RIGHT}, &two, &r2, kEnd),
        P<T>::ecnd(n, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &one, &l1, int64_t{NUMLIB_OPT_RIGHT}, &two, &r2, kEnd)};
    // Comes before the null checks, so that the error behind a missing fit is reported before
    // ASSERT ends the test.
    this->Clean();
    for (auto *sp : fits) {
        ASSERT_NE(sp, nullptr);
        for (double t = -1; t <= 3; t += 0.125) {
            EXPECT_NEAR(P<T>::value(static_cast<T>(t), sp, kEnd), f(t), P<T>::tol * 50) << t;
            EXPECT_NEAR(P<T>::value(static_cast<T>(t), sp, int64_t{NUMLIB_OPT_DERIV}, int64_t{2}, kEnd), f2(t),
                        P<T>::tol * 500)
                << t;
        }
        imsl_free_allocated_memory(sp);
    }
    this->Clean();
}

TYPED_TEST(CubicSplines, MatchScipySmoothing) {
    using T = TypeParam;
    std::vector<T> x(sm_x, sm_x + 25), y(sm_y, sm_y + 25), w(sm_w, sm_w + 25);
    for (const SmoothCase &c : kSmoothCases) {
        SCOPED_TRACE(c.name);
        T lam = static_cast<T>(c.lam);
        typename P<T>::S *sp;
        // Passing no parameter leaves its choice to the routine's cross-validation.
        if (c.lam < 0)
            sp = P<T>::smooth(25, x.data(), y.data(), kEnd);
        else if (c.weighted)
            sp = P<T>::smooth(25, x.data(), y.data(), int64_t{NUMLIB_OPT_WEIGHTS}, w.data(), int64_t{NUMLIB_OPT_SMPAR},
                              &lam, kEnd);
        else
            sp = P<T>::smooth(25, x.data(), y.data(), int64_t{NUMLIB_OPT_SMPAR}, &lam, kEnd);
        ASSERT_NE(sp, nullptr);
        this->Clean();
        // the cross-validated fit to 1e-6 (double)
        const double tol = c.lam < 0 ? std::max(P<T>::tol, 1e-7) : P<T>::tol;
        for (int64_t d = 0; d < 3; ++d)
            for (int64_t i = 0; i < c.npts; ++i) {
                const double want = c.v[d * c.npts + i];
                const T got = P<T>::value(static_cast<T>(sm_pts[i]), sp, int64_t{NUMLIB_OPT_DERIV}, d, kEnd);
                EXPECT_NEAR(got, want, tol * 10 * std::max(1.0, std::fabs(want))) << "d=" << d << " i=" << i;
            }
        EXPECT_NEAR(P<T>::integral(static_cast<T>(c.a), static_cast<T>(c.b), sp), c.integral, tol * 10);
        imsl_free_allocated_memory(sp);
        this->Clean();
    }
}

// lam -> 0 interpolates; lam -> infinity gives the weighted least-squares line.
TYPED_TEST(CubicSplines, SmoothingLimits) {
    using T = TypeParam;
    std::vector<T> x(sm_x, sm_x + 25), y(sm_y, sm_y + 25), w(sm_w, sm_w + 25);
    // 1e9 stands in for infinity, so the fit is only close to the limiting line. The tolerance for
    // it below is therefore looser than the one for interpolation.
    T zero = 0, huge = static_cast<T>(1e9);
    auto *sp = P<T>::smooth(25, x.data(), y.data(), int64_t{NUMLIB_OPT_SMPAR}, &zero, kEnd);
    ASSERT_NE(sp, nullptr);
    for (int i = 0; i < 25; ++i) EXPECT_NEAR(P<T>::value(x[z(i)], sp, kEnd), y[z(i)], P<T>::tol * 10) << i;
    imsl_free_allocated_memory(sp);
    sp = P<T>::smooth(25, x.data(), y.data(), int64_t{NUMLIB_OPT_WEIGHTS}, w.data(), int64_t{NUMLIB_OPT_SMPAR}, &huge,
                      kEnd);
    ASSERT_NE(sp, nullptr);
    // Summed in double for both precisions, so that the reference line does not suffer from float
    // rounding in the sums.
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < 25; ++i) {
        const double wi = w[z(i)], xi = x[z(i)], yi = y[z(i)];
        sw += wi, sx += wi * xi, sy += wi * yi, sxx += wi * xi * xi, sxy += wi * xi * yi;
    }
    // The solution of the weighted normal equations. Points (0, 1) and (1, 3) with unit weights
    // give sums 2, 1, 4, 1, 3, hence slope (6 - 4) / (2 - 1) = 2 and intercept (4 - 2) / 2 = 1.
    const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx), icpt = (sy - slope * sx) / sw;
    const double tol = sizeof(T) == 4 ? 1e-3 : 1e-6;
    for (int i = 0; i < 25; ++i) EXPECT_NEAR(P<T>::value(x[z(i)], sp, kEnd), icpt + slope * x[z(i)], tol) << i;
    imsl_free_allocated_memory(sp);
    this->Clean();
}

// Data smoothing: a cubic is left alone; one spike, at an end, next to one
// or inside, goes to the cubic with proportion 1 and halfway with 0.5 and a
// limit of 1 (warning); a criterion above every departure changes nothing.
TYPED_TEST(CubicSplines, SmoothData) {
    using T = TypeParam;
    const int64_t n = 12;
    auto cubic = [](double t) { return 0.25 * t * t * t - t * t + 0.5 * t + 2; };
    // unsorted abscissae, uneven spacing
    std::vector<T> x = {T(0.5), T(0), T(1.25), T(2), T(1.5), T(2.75), T(3), T(3.5), T(4.25), T(4.5), T(5), T(6)};
    std::vector<T> y(z(n)), out(z(n));
    for (int i = 0; i < n; ++i) y[z(i)] = static_cast<T>(cubic(x[z(i)]));
    // Writes into the shared out, so each run overwrites the previous result. The proportion and
    // criterion are passed as double for float data as well.
    auto run = [&](const std::vector<T> &f, double prop, int64_t itmax, double crit) {
        return P<T>::data(n, x.data(), f.data(), int64_t{NUMLIB_OPT_RETURN_USER}, out.data(),
                          int64_t{NUMLIB_OPT_SMOOTH_ITMAX}, itmax, int64_t{NUMLIB_OPT_PROPORTION}, prop,
                          int64_t{NUMLIB_OPT_CRITERION}, crit, kEnd);
    };
    const double tol = sizeof(T) == 4 ? 2e-4 : 1e-10;
    // With the caller's buffer given, the return value must be that buffer and not a new block.
    EXPECT_EQ(run(y, 1.0, 500, 0.0), out.data());
    this->Clean();
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[z(i)], y[z(i)]) << i;
    // x[1] = 0 is the first point, x[0] the second, x[5] inside
    for (int at : {1, 0, 5, 11}) {
        SCOPED_TRACE(at);
        std::vector<T> f = y;
        // Only this one ordinate is off the cubic, by 3; f is a fresh copy each time, so spikes do
        // not add up.
        f[z(at)] += T(3);
        EXPECT_EQ(run(f, 1.0, 500, 0.0), out.data());
        this->Clean();
        for (int i = 0; i < n; ++i) EXPECT_NEAR(out[z(i)], y[z(i)], tol) << i;
        // One pass with proportion 0.5 removes half of the spike of 3, so 1.5 is left at this
        // point, and the limit of 1 brings exactly one warning.
        EXPECT_EQ(run(f, 0.5, 1, 0.0), out.data());
        ASSERT_EQ(g_caught.size(), 1u);
        EXPECT_EQ(g_caught[0].code, NUMLIB_MATH_ITMAX_EXCEEDED);
        EXPECT_EQ(g_caught[0].type, NUMLIB_WARNING);
        g_caught.clear();
        for (int i = 0; i < n; ++i) EXPECT_NEAR(out[z(i)], i == at ? y[z(i)] + 1.5 : y[z(i)], tol) << i;
        // The criterion of 100 is far above the departure of 3, so the spike stays and the values
        // are compared with f for exact equality.
        EXPECT_EQ(run(f, 1.0, 500, 100.0), out.data());
        this->Clean();
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[z(i)], f[z(i)]) << i;
    }
    // without 10260 the values come in a new block
    T *got = P<T>::data(n, x.data(), y.data(), kEnd);
    ASSERT_NE(got, nullptr);
    EXPECT_NEAR(got[3], y[3], tol);
    // This block was allocated by the library and belongs to the caller; out must never be passed
    // here.
    imsl_free_allocated_memory(got);
    this->Clean();
}

// Each refused call breaks a rule, and Refused expects exactly one error, then clears it for the
// next call.
TYPED_TEST(CubicSplines, RefuseByName) {
    using T = TypeParam;
    using Fix = CubicSplines<T>;
    // The ends, 1 and 1.5, differ clearly, which makes these data unfit for the periodic option
    // below.
    std::vector<T> x = {T(0), T(1), T(2), T(3)}, y = {T(1), T(2), T(0), T(1.5)};
    int64_t three = 3, zero = 0, one = 1;
    T v = T(0);
    Fix::Refused(P<T>::ecnd(1, x.data(), y.data(), kEnd), NUMLIB_MATH_NEED_AT_LEAST_2_PTS, 5);
    Fix::Refused(P<T>::ecnd(4, x.data(), y.data(), int64_t{NUMLIB_OPT_LEFT}, &three, &v, kEnd),
                 NUMLIB_MATH_WRONG_ILEFT_VALUE, 5);
    Fix::Refused(P<T>::ecnd(4, x.data(), y.data(), int64_t{NUMLIB_OPT_RIGHT}, &zero, &v, kEnd),
                 NUMLIB_MATH_WRONG_IRIGHT_VALUE, 5);
    Fix::Refused(P<T>::ecnd(4, x.data(), y.data(), int64_t{NUMLIB_OPT_PERIODIC}, int64_t{NUMLIB_OPT_LEFT}, &one, &v,
                            kEnd),
                 NUMLIB_MATH_INVALID_OPTION_VALUE, 5);
    // not periodic: fatal
    Fix::Refused(P<T>::ecnd(4, x.data(), y.data(), int64_t{NUMLIB_OPT_PERIODIC}, kEnd), NUMLIB_MATH_NOT_PERIODIC, 4);
    std::vector<T> xd = {T(0), T(1), T(1), T(3)};
    Fix::Refused(P<T>::ecnd(4, xd.data(), y.data(), kEnd), NUMLIB_MATH_DUPLICATE_XDATA_VALUES, 5);
    Fix::Refused(P<T>::ecnd(4, x.data(), y.data(), int64_t{12345}, kEnd), NUMLIB_MATH_UNKNOWN_OPTION, 5);
    Fix::Refused(P<T>::shape(3, x.data(), y.data(), kEnd), NUMLIB_MATH_NEED_AT_LEAST_4_PTS, 5);
    // A limit of 0 is refused even though the concavity option itself is not given.
    Fix::Refused(P<T>::shape(4, x.data(), y.data(), int64_t{NUMLIB_OPT_CONCAVE_ITMAX}, int64_t{0}, kEnd),
                 NUMLIB_MATH_NEED_LARGER_ITMAX, 5);
    Fix::Refused(P<T>::shape(4, xd.data(), y.data(), kEnd), NUMLIB_MATH_DUPLICATE_XDATA_VALUES, 5);
    T neg = T(-1);
    // A single zero is enough; weights for the smoothing spline have to be positive.
    std::vector<T> wz = {T(1), T(0), T(1), T(1)};
    Fix::Refused(P<T>::smooth(2, x.data(), y.data(), kEnd), NUMLIB_MATH_NEED_AT_LEAST_3_PTS, 5);
    Fix::Refused(P<T>::smooth(4, x.data(), y.data(), int64_t{NUMLIB_OPT_SMPAR}, &neg, kEnd),
                 NUMLIB_MATH_NEGATIVE_SMPAR_VALUE, 5);
    Fix::Refused(P<T>::smooth(4, x.data(), y.data(), int64_t{NUMLIB_OPT_WEIGHTS}, wz.data(), kEnd),
                 NUMLIB_MATH_WEIGHT_LE_ZERO, 5);
    Fix::Refused(P<T>::smooth(4, xd.data(), y.data(), kEnd), NUMLIB_MATH_DUPLICATE_XDATA_VALUES, 5);
    // Seven points, the least that data smoothing accepts; the call with n = 6 reads a part of the
    // same arrays.
    std::vector<T> x7 = {T(0), T(1), T(2), T(3), T(4), T(5), T(6)}, y7 = x7;
    auto data = [&](int64_t n, double prop, double crit) -> int64_t {
        T *r = P<T>::data(n, x7.data(), y7.data(), int64_t{NUMLIB_OPT_PROPORTION}, prop, int64_t{NUMLIB_OPT_CRITERION},
                          crit, kEnd);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(g_caught.size(), 1u);
        // Zero stands for no error, so a call that fails silently shows up as a wrong code and not
        // as an access to an empty list.
        const int64_t code = g_caught.empty() ? 0 : g_caught[0].code;
        g_caught.clear();
        if (r) imsl_free_allocated_memory(r);
        return code;
    };
    EXPECT_EQ(data(6, 1.0, 0.0), NUMLIB_MATH_NDATA_GE_SEVEN);
    EXPECT_EQ(data(7, -0.1, 0.0), NUMLIB_MATH_PROPORTION_PARAM);
    EXPECT_EQ(data(7, 1.5, 0.0), NUMLIB_MATH_PROPORTION_PARAM);
    EXPECT_EQ(data(7, 1.0, -1.0), NUMLIB_MATH_SC_RANGE);
    // rounding-level difference of the ends is periodic; two points give a constant
    std::vector<T> yp = {T(1), T(2), T(0), T(1)};
    // nextafter works in T, so the ends differ by one unit in the last place of the tested
    // precision.
    yp[3] = std::nextafter(yp[3], T(2));
    auto *sp = P<T>::ecnd(4, x.data(), yp.data(), int64_t{NUMLIB_OPT_PERIODIC}, kEnd);
    ASSERT_NE(sp, nullptr);
    // A periodic spline has equal slopes at both ends, which shows that the condition was applied
    // and not merely accepted.
    EXPECT_NEAR(P<T>::value(T(0), sp, int64_t{NUMLIB_OPT_DERIV}, int64_t{1}, kEnd),
                P<T>::value(T(3), sp, int64_t{NUMLIB_OPT_DERIV}, int64_t{1}, kEnd), P<T>::tol * 100);
    imsl_free_allocated_memory(sp);
    this->Clean();
}

}  // namespace
