// Least squares under constraints in both precisions: scipy's goldens (the
// active set SLSQP finds, solved exactly), the constraints checked on the
// fit, soft ones dropped, infeasible hard ones, and every bad record by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/splines.h>

#include "la_test_util.h"

namespace {

// One constraint in double precision, as the fixtures store it; Records casts it to the precision
// under test. The kind selects what is bounded: 0 to 3 the derivative of order der at x, 4 to 7
// the integral from x to the x of the next record, 9 the equality of that derivative at two
// points. Holds applies these meanings to a finished fit.
struct ConRec {
    double x;
    int64_t der, kind;
    double lo, hi;
};
// One golden case: kClN ordinates, m records and the kClDim coefficients the fit has to reach.
struct ConCase {
    const char *name;
    const double *y;
    int weighted;
    int64_t m;
    const ConRec *r;
    const double *c;
    int active;
};

#include "fixtures/conlsq_goldens.inc"

// Ends the option lists. It is an int64_t like the option codes, because a variadic function has
// to read an argument with the type it was passed.
constexpr int64_t kEnd = 0;

// Declared without a body, so a type that has no specialisation below fails to compile.
template <class T>
struct P;
// Maps a scalar type to its C entry points by pasting X into their names: f gives
// imsl_f_spline_value. The packs go on to variadic functions unconverted, so callers must pass
// int64_t and pointers of the right type and end with kEnd.
#define NUMLIB_P(TYPE, X, TOL)                                                                               \
    template <>                                                                                              \
    struct P<TYPE> {                                                                                         \
        using S = Imsl_##X##_spline;                                                                         \
        using C = Imsl_##X##_constraint_struct;                                                              \
        static constexpr double tol = TOL;                                                                   \
        template <class... A>                                                                                \
        static S *fit(int64_t n, const TYPE *x, const TYPE *y, int64_t dim, int64_t m, const C *c, A... a) { \
            return imsl_##X##_spline_lsq_constrained(n, x, y, dim, m, c, a...);                              \
        }                                                                                                    \
        template <class... A>                                                                                \
        static TYPE value(TYPE x, const S *s, A... a) {                                                      \
            return imsl_##X##_spline_value(x, s, a...);                                                      \
        }                                                                                                    \
        static TYPE integral(TYPE a, TYPE b, const S *s) { return imsl_##X##_spline_integral(a, b, s); }      \
    };
// The tests multiply these base tolerances, for instance by 100 for a coefficient: 1e-3 in float
// and 1e-10 in double.
NUMLIB_P(float, f, 1e-5)
NUMLIB_P(double, d, 1e-12)

using la_test::Caught;
// A reference, not a copy: clear() in a test empties the list that CaughtErrors() hands out.
std::vector<Caught> &g_caught = la_test::CaughtErrors();

template <class T>
class ConstrainedSplines : public la_test::MathErrors {
protected:
    using S = typename P<T>::S;
    using C = typename P<T>::C;
    // The base runs first, since overriding SetUp would otherwise skip its preparation.
    void SetUp() override {
        MathErrors::SetUp();
        x_.assign(cl_x, cl_x + kClN);
    }
    static std::vector<C> Records(const ConRec *r, int64_t m) {
        std::vector<C> c(static_cast<std::size_t>(m));
        // The braces follow the C struct's order xval, der, type, bl, bu. The casts are needed
        // because braces refuse a narrowing from double to float.
        for (int64_t i = 0; i < m; ++i)
            c[static_cast<std::size_t>(i)] = {static_cast<T>(r[i].x), r[i].der, r[i].kind, static_cast<T>(r[i].lo),
                                              static_cast<T>(r[i].hi)};
        return c;
    }
    // Value of D^d s at x (d >= 0) and of the integral from a to b.
    static double At(const S *sp, double x, int64_t d) {
        return P<T>::value(static_cast<T>(x), sp, int64_t{NUMLIB_OPT_DERIV}, d, kEnd);
    }
    // Each record holds on the fit to tol.
    static void Holds(const S *sp, const std::vector<C> &c, double tol) {
        for (std::size_t i = 0; i < c.size(); ++i) {
            const C &r = c[i];
            double v;
            // Type 9 takes two records in a row and asks for the same derivative at both points.
            // This step and the loop's own move past the pair.
            if (r.type == 9) {
                EXPECT_NEAR(At(sp, r.xval, r.der), At(sp, c[i + 1].xval, r.der), tol) << "record " << i;
                ++i;
                continue;
            }
            // Types 4 to 7 bound an integral whose upper limit is the xval of the next record, so
            // a partner must follow.
            if (r.type >= 4) {
                v = P<T>::integral(r.xval, c[i + 1].xval, sp);
            } else {
                v = At(sp, r.xval, r.der);
            }
            // The remainder maps 4 to 7 onto 0 to 3: 1 has just an upper bound, 2 just a lower
            // one, 0 and 3 both. Type 6 gives 2, so bl is checked and bu ignored.
            const int64_t rel = r.type % 4;
            if (rel != 1) {
                EXPECT_GE(v, r.bl - tol) << "record " << i;
            }
            if (rel != 2) {
                EXPECT_LE(v, r.bu + tol) << "record " << i;
            }
            // The partner holds just the end of the integral and is no constraint of its own.
            if (r.type >= 4) ++i;
        }
    }
    // The call returned null after exactly one error of this code and type.
    static void Refused(S *sp, int64_t code, int type = 5) {
        EXPECT_EQ(sp, nullptr);
        // ASSERT leaves this helper when the count is wrong, before g_caught[0] is read.
        ASSERT_EQ(g_caught.size(), 1u);
        EXPECT_EQ(g_caught[0].code, code);
        EXPECT_EQ(g_caught[0].type, type);
        // Emptied so that the next refusal again counts from zero.
        g_caught.clear();
        if (sp) imsl_free_allocated_memory(sp);
    }
    std::vector<T> x_;
};
using Types = testing::Types<float, double>;
TYPED_TEST_SUITE(ConstrainedSplines, Types);

TYPED_TEST(ConstrainedSplines, MatchScipyActiveSets) {
    using T = TypeParam;
    using Fix = ConstrainedSplines<T>;
    std::vector<T> w(cl_w, cl_w + kClN);
    for (const ConCase &cc : kConCases) {
        SCOPED_TRACE(cc.name);
        std::vector<T> y(cc.y, cc.y + kClN);
        std::vector<typename Fix::C> rec = Fix::Records(cc.r, cc.m);
        // unsorted data give the same fit
        std::vector<T> xr(this->x_.rbegin(), this->x_.rend()), yr(y.rbegin(), y.rend()), wr(w.rbegin(), w.rend());
        // The weights are reversed along with the points, so each one stays with its own ordinate.
        typename Fix::S *sp =
            cc.weighted ? P<T>::fit(kClN, xr.data(), yr.data(), kClDim, cc.m, rec.data(), int64_t{NUMLIB_OPT_WEIGHTS},
                                    wr.data(), kEnd)
                        : P<T>::fit(kClN, xr.data(), yr.data(), kClDim, cc.m, rec.data(), kEnd);
        ASSERT_NE(sp, nullptr);
        EXPECT_TRUE(g_caught.empty());
        g_caught.clear();
        ASSERT_EQ(sp->num_coef[0], kClDim);
        ASSERT_EQ(sp->order[0], kClOrder);
        // The bound of 1e-15 holds in float too, where numbers near 1 are about 1e-7 apart, so
        // knots of that size must match the golden ones exactly.
        for (int64_t i = 0; i < kClDim + kClOrder; ++i) EXPECT_NEAR(sp->knots[0][i], cl_t[i], 1e-15) << i;
        // Relative for coefficients above 1 in size, absolute below: a coefficient of 5 may be off
        // by 5e-3 in float, one of 0.01 by 1e-3.
        for (int64_t i = 0; i < kClDim; ++i)
            EXPECT_NEAR(sp->coef[0][i], cc.c[i], P<T>::tol * 100 * std::max(1.0, std::fabs(cc.c[i]))) << i;
        Fix::Holds(sp, rec, P<T>::tol * 1000);
        imsl_free_allocated_memory(sp);
    }
}

// Soft records dropped from the last back with a warning; hard ones kept.
TYPED_TEST(ConstrainedSplines, SoftConstraintsDropped) {
    using T = TypeParam;
    using Fix = ConstrainedSplines<T>;
    std::vector<T> y(cl_y_wave, cl_y_wave + kClN);
    // s(1) = 0.5 (hard), s(1) >= 0.8 and s(2) <= 0 (soft): the first soft one
    // contradicts the hard one; removing the last soft one is not enough.
    std::vector<typename Fix::C> rec = {{T(1), 0, 0, T(0.5), T(0.5)}, {T(1), 0, 2, T(0.8), T(0)},
                                        {T(2), 0, 1, T(0), T(0)}};
    // NHARD 1 makes the first record hard and leaves the other two soft.
    auto *sp = P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 3, rec.data(), int64_t{NUMLIB_OPT_NHARD}, int64_t{1},
                         kEnd);
    ASSERT_NE(sp, nullptr);
    // Both soft records have to go here, yet a single warning is expected.
    ASSERT_EQ(g_caught.size(), 1u);
    EXPECT_EQ(g_caught[0].code, NUMLIB_MATH_CONSTR_REMOVED);
    EXPECT_EQ(g_caught[0].type, 3);
    g_caught.clear();
    EXPECT_NEAR(Fix::At(sp, 1.0, 0), 0.5, P<T>::tol * 100);
    imsl_free_allocated_memory(sp);
    // only the last soft one is in the way: the other soft one still holds
    rec = {{T(1), 0, 0, T(0.5), T(0.5)}, {T(2), 0, 1, T(0), T(0)}, {T(1), 0, 2, T(0.8), T(0)}};
    // Now the contradicting record is last, so dropping it alone ends the conflict and s(2) <= 0
    // survives. With NHARD 3 further down there is nothing to drop, and the same records give an
    // error of type 4.
    sp = P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 3, rec.data(), int64_t{NUMLIB_OPT_NHARD}, int64_t{1},
                   kEnd);
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(g_caught.size(), 1u);
    g_caught.clear();
    EXPECT_NEAR(Fix::At(sp, 1.0, 0), 0.5, P<T>::tol * 100);
    EXPECT_LE(Fix::At(sp, 2.0, 0), P<T>::tol * 100);
    imsl_free_allocated_memory(sp);
    // the same records all hard: no fit
    Fix::Refused(P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 3, rec.data(), int64_t{NUMLIB_OPT_NHARD},
                           int64_t{3}, kEnd),
                 NUMLIB_MATH_NO_FIT_OBTAINED, 4);
}

TYPED_TEST(ConstrainedSplines, RefuseByName) {
    using T = TypeParam;
    using Fix = ConstrainedSplines<T>;
    using C = typename Fix::C;
    std::vector<T> y(cl_y_wave, cl_y_wave + kClN);
    // By default nhard is 0, so the records are soft and the refusals show that a malformed soft
    // record is reported, not dropped. The vector is taken by value to allow brace lists.
    auto fit = [&](std::vector<C> rec, int64_t nhard = 0) {
        return P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, static_cast<int64_t>(rec.size()), rec.data(),
                         int64_t{NUMLIB_OPT_NHARD}, nhard, kEnd);
    };
    const C ok = {T(1), 0, 2, T(0), T(0)};
    // The kinds run from 0 to 9; 10 and -1 lie just outside.
    Fix::Refused(fit({ok, {T(1), 0, 10, T(0), T(0)}}), NUMLIB_MATH_BAD_CNSTR_TYPE);
    Fix::Refused(fit({ok, {T(1), 0, -1, T(0), T(0)}}), NUMLIB_MATH_BAD_CNSTR_TYPE);
    // An 8 with no integral record before it, a 4 with no 8 after it, and a 9 with no second 9.
    Fix::Refused(fit({{T(1), 0, 8, T(0), T(0)}, ok}), NUMLIB_MATH_BAD_TYPE_PAIR);
    Fix::Refused(fit({ok, {T(1), 0, 4, T(0), T(1)}}), NUMLIB_MATH_BAD_TYPE_PAIR);
    Fix::Refused(fit({{T(1), 0, 9, T(0), T(0)}, ok}), NUMLIB_MATH_BAD_TYPE_PAIR);
    // The lower bound 2 exceeds the upper bound 1 in kinds that use both: 3, 0 and 7.
    Fix::Refused(fit({{T(1), 0, 3, T(2), T(1)}}), NUMLIB_MATH_BAD_RANGE);
    Fix::Refused(fit({{T(1), 0, 0, T(2), T(1)}}), NUMLIB_MATH_BAD_RANGE);
    Fix::Refused(fit({{T(1), 0, 7, T(2), T(1)}, {T(2), 0, 8, T(0), T(0)}}), NUMLIB_MATH_BAD_RANGE);
    // bounds that do not count are not compared
    auto *sp = fit({{T(1), 0, 1, T(2), T(1.5)}, {T(1), 0, 2, T(0.7), T(0.1)}});
    // An error from this accepted fit would stay in the list and make the next Refused count two.
    ASSERT_NE(sp, nullptr);
    imsl_free_allocated_memory(sp);
    Fix::Refused(fit({{T(1), -1, 2, T(0), T(0)}}), NUMLIB_MATH_DER_GE_ZERO);
    Fix::Refused(fit({{T(3.5), 0, 2, T(0), T(0)}}), NUMLIB_MATH_XVAL_WITHIN_KNOTS);
    // The partner's x is checked as well: the integral starts inside the knots at 1 and ends
    // outside at -0.5.
    Fix::Refused(fit({{T(1), 0, 4, T(0), T(1)}, {T(-0.5), 0, 8, T(0), T(0)}}), NUMLIB_MATH_XVAL_WITHIN_KNOTS);
    // An integral record with der 1 is refused, and so is one that runs backwards, from 2 to 1.
    Fix::Refused(fit({{T(1), 1, 4, T(0), T(1)}, {T(2), 0, 8, T(0), T(0)}}), NUMLIB_MATH_BAD_INTGR_DER);
    Fix::Refused(fit({{T(2), 0, 4, T(0), T(1)}, {T(1), 0, 8, T(0), T(0)}}), NUMLIB_MATH_BAD_INTGR_RANGE);
    Fix::Refused(fit({ok}, 2), NUMLIB_MATH_NHARD_GT_TOTAL);
    Fix::Refused(fit({}), NUMLIB_MATH_NXVAL_POSITIVE);
    std::vector<T> w(static_cast<std::size_t>(kClN), T(1));
    // One negative weight among ones is enough; index 7 needs kClN to be at least 8.
    w[7] = T(-1);
    std::vector<C> one = {ok};
    Fix::Refused(P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 1, one.data(), int64_t{NUMLIB_OPT_WEIGHTS},
                           w.data(), kEnd),
                 NUMLIB_MATH_NEGATIVE_WEIGHTS);
    Fix::Refused(P<T>::fit(kClN, this->x_.data(), y.data(), 3, 1, one.data(), kEnd), NUMLIB_MATH_SPLINE_MORE_COEF_REQ);
    Fix::Refused(P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 1, one.data(), int64_t{NUMLIB_OPT_ORDER},
                           int64_t{0}, kEnd),
                 NUMLIB_MATH_KORDER_NOT_POSITIVE);
    Fix::Refused(P<T>::fit(kClN, this->x_.data(), y.data(), kClDim, 1, one.data(), int64_t{NUMLIB_OPT_CONCAVE}, kEnd),
                 NUMLIB_MATH_UNKNOWN_OPTION);
    EXPECT_TRUE(g_caught.empty());
}

// Order 2 with given knots: the fit under an equality at a data point and a
// periodic first derivative of a piecewise line.
TYPED_TEST(ConstrainedSplines, GivenKnotsAndOrder) {
    using T = TypeParam;
    using Fix = ConstrainedSplines<T>;
    std::vector<T> x = {T(0), T(1), T(2), T(3), T(4)}, y = {T(0), T(2), T(1), T(3), T(2)};
    // Seven knots for five coefficients of order 2. The B-splines are then hat functions that are
    // 1 at their own knot, so coefficient i is the value of the fit at x = i.
    std::vector<T> t = {T(0), T(0), T(1), T(2), T(3), T(4), T(4)};
    std::vector<typename Fix::C> rec = {{T(2), 0, 0, T(1.5), T(1.5)}};
    // With five coefficients for five points the free fit would pass through the data. The
    // equality turns the 1 at x = 2 into 1.5, and the other coefficients keep their values, since
    // each data point involves one coefficient.
    auto *sp = P<T>::fit(5, x.data(), y.data(), 5, 1, rec.data(), int64_t{NUMLIB_OPT_ORDER}, int64_t{2},
                         int64_t{NUMLIB_OPT_KNOTS}, t.data(), kEnd);
    ASSERT_NE(sp, nullptr);
    // order 2 interpolates at the knots, except where the equality holds
    const double want[] = {0, 2, 1.5, 3, 2};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(sp->coef[0][i], want[i], P<T>::tol * 10) << i;
    imsl_free_allocated_memory(sp);
    EXPECT_TRUE(g_caught.empty());
}

}  // namespace
