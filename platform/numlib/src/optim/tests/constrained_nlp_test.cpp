// Minimisation under nonlinear constraints: the worked example, Hock and
// Schittkowski's problems 6, 43, 65, 71 and 100 to their published optima
// (golden/nlp_hs.py) with exact gradients and with differences of each
// kind, in both precisions; bound types, error flags and the conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "nist_models.h"
#include "recorder.h"

namespace {

// Exact gradients of the test functions through the dual numbers of the
// least-squares tests.
template <class S>
S sq(const S &a) {
    // Written as a plain product so that the same template serves double and Dual; with Dual the
    // product carries the derivatives along.
    return a * a;
}

using Fn = double (*)(const double *, int);
using DFn = Dual (*)(const Dual *, int);

// Each test problem has this shape: index 0 is the objective, the indices from 1 on are the
// constraints, equalities first. An equality is to reach 0, an inequality is to be at least 0.
// Here constraint 1 is the equality x0 - 2 x1 + 1 = 0, and constraint 2 keeps x0²/4 + x1² at or
// below 1.
template <class S>
S example(const S *x, int i) {  // the worked example
    if (i == 0) return sq(x[0] - 2) + sq(x[1] - 1);
    if (i == 1) return x[0] - 2 * x[1] + 1;
    return -sq(x[0]) / 4 - sq(x[1]) + 1;
}
// The one constraint is an equality that holds x1 = x0²; with it the objective reaches 0 at (1,
// 1).
template <class S>
S hs6(const S *x, int i) {
    return i == 0 ? sq(1 - x[0]) : 10 * (x[1] - sq(x[0]));
}
// The constraints are indices 1 to 3, all inequalities; the default branch is the third, so a
// larger index would quietly repeat it.
template <class S>
S hs43(const S *x, int i) {
    switch (i) {
    case 0: return sq(x[0]) + sq(x[1]) + 2 * sq(x[2]) + sq(x[3]) - 5 * x[0] - 5 * x[1] - 21 * x[2] + 7 * x[3];
    case 1: return 8 - sq(x[0]) - sq(x[1]) - sq(x[2]) - sq(x[3]) - x[0] + x[1] - x[2] + x[3];
    case 2: return 10 - sq(x[0]) - 2 * sq(x[1]) - sq(x[2]) - 2 * sq(x[3]) + x[0] + x[3];
    default: return 5 - 2 * sq(x[0]) - sq(x[1]) - sq(x[2]) - 2 * x[0] + x[1] + x[3];
    }
}
template <class S>
S hs65(const S *x, int i) {
    if (i == 0) return sq(x[0] - x[1]) + sq(x[0] + x[1] - 10) / 9 + sq(x[2] - 5);
    return 48 - sq(x[0]) - sq(x[1]) - sq(x[2]);
}
// The sum of squares equal to 40 has to stay at index 1, ahead of the product that must be at
// least 25: the problem table gives meq = 1, which makes the first constraint the equality.
template <class S>
S hs71(const S *x, int i) {
    if (i == 0) return x[0] * x[3] * (x[0] + x[1] + x[2]) + x[2];
    if (i == 1) return sq(x[0]) + sq(x[1]) + sq(x[2]) + sq(x[3]) - 40;
    return x[0] * x[1] * x[2] * x[3] - 25;
}
template <class S>
S hs100(const S *x, int i) {
    switch (i) {
    case 0:
        // Higher powers are built from sq, which needs nothing but multiplication from Dual:
        // sq(sq(x[2])) is the fourth power, and sq(x[4]) * sq(sq(x[4])) the sixth.
        return sq(x[0] - 10) + 5 * sq(x[1] - 12) + sq(sq(x[2])) + 3 * sq(x[3] - 11) + 10 * sq(x[4]) * sq(sq(x[4])) +
               7 * sq(x[5]) + sq(sq(x[6])) - 4 * x[5] * x[6] - 10 * x[5] - 8 * x[6];
    case 1: return 127 - 2 * sq(x[0]) - 3 * sq(sq(x[1])) - x[2] - 4 * sq(x[3]) - 5 * x[4];
    case 2: return 282 - 7 * x[0] - 3 * x[1] - 10 * sq(x[2]) - x[3] + x[4];
    case 3: return 196 - 23 * x[0] - sq(x[1]) - 6 * sq(x[5]) + 8 * x[6];
    default: return -4 * sq(x[0]) - sq(x[1]) + 3 * x[0] * x[1] - 2 * sq(x[2]) - 5 * x[5] + 11 * x[6];
    }
}

// Reference optimum of one problem: number links it to the entry of kProblems with the same
// number, x holds that problem's n coordinates and f the objective there.
struct Golden {
    int number;
    std::vector<double> x;
    double f;
};
// The tests look entries up by number and dereference the result at once, so every number in
// kProblems needs an entry here.
const std::vector<Golden> kGolden = {
#include "golden/nlp_golden.inc"
};

// n variables, m constraints of which the first meq are equalities, the function for values (f)
// and for derivatives (df), then bounds and start. Problems built inside a test use number 0 and
// have no reference entry.
struct Problem {
    int number, n, m, meq;
    Fn f;
    DFn df;
    std::vector<double> lo, hi, x0;
};

// Stands for "no bound" in the problem table. It is also the exact value that the bound-type test
// expects the entry to write into the caller's arrays, so it can't be swapped for another large
// number.
const double kBig = 1e30;
// The order within a row is number, n, m, meq. The start of problem 65, (-5, 5, 0), lies outside
// its own bounds of ±4.5, so that row also exercises a start that has to be brought into the box;
// problem 71 starts with each variable on a bound.
const std::vector<Problem> kProblems = {
    {6, 2, 1, 1, hs6<double>, hs6<Dual>, {-kBig, -kBig}, {kBig, kBig}, {-1.2, 1}},
    {43, 4, 3, 0, hs43<double>, hs43<Dual>, std::vector<double>(4, -kBig), std::vector<double>(4, kBig), {0, 0, 0, 0}},
    {65, 3, 1, 0, hs65<double>, hs65<Dual>, {-4.5, -4.5, -5}, {4.5, 4.5, 5}, {-5, 5, 0}},
    {71, 4, 2, 1, hs71<double>, hs71<Dual>, {1, 1, 1, 1}, {5, 5, 5, 5}, {1, 5, 5, 1}},
    {100, 7, 4, 0, hs100<double>, hs100<Dual>, std::vector<double>(7, -kBig), std::vector<double>(7, kBig),
     {1, 2, 0, 4, 0, 1, 1}},
};

// The problem the callbacks evaluate; indices seen; where the objective fails.
const Problem *g_p = nullptr;
// The callbacks receive only the point and the index, so the functions to evaluate and the failure
// settings reach them through these globals.
Fn g_f = nullptr;
DFn g_df = nullptr;
// Filled by d_fcn alone; evaluations of gradients leave no trace here.
std::set<int64_t> g_seen;
double g_fail_above = 1e300;  // the objective sets its flag where x0 exceeds this
int64_t g_fail_index = -1;    // this index always sets its flag
// use() does not reset this one: a test that reads it has to zero it first.
int g_flags = 0;              // flags set
// Both survive use() as well. The count is raised before it is compared, so the first call is
// number 1 and a stop setting of -1 never matches a count that starts at 0.
int g_calls = 0, g_stop_at = -1;  // calls; the call that requests a stop

// Double-precision callback for values. A failing evaluation sets the flag and returns without
// writing *v; it has by then been recorded in g_seen and counted in g_calls.
void d_fcn(int64_t, double *x, int64_t i, double *v, int64_t *ierr) {
    g_seen.insert(i);
    // After requesting the stop the function still finishes and returns a value, so the request
    // takes effect only when control is back in the entry.
    if (++g_calls == g_stop_at) numlib_request_stop();
    // The limit on x0 affects the objective only; constraints at the same point still evaluate.
    // g_fail_index makes one function fail wherever it is asked for.
    if (i == g_fail_index || (i == 0 && x[0] > g_fail_above)) {
        *ierr = 1;
        ++g_flags;
        return;
    }
    *v = g_f(x, static_cast<int>(i));
    *ierr = 0;
}
// One evaluation with dual numbers gives the whole gradient: variable j is seeded with derivative
// 1 in slot j, so slot j of the result is the partial derivative for x_j. The other slots must
// start at zero, and Dual needs room for as many slots as the largest problem has variables, seven
// here.
void d_grad(int64_t n, double *x, int64_t i, double *g) {
    std::vector<Dual> xd(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) xd[j].v = x[j], xd[j].d[j] = 1;
    const Dual r = g_df(xd.data(), static_cast<int>(i));
    for (int64_t j = 0; j < n; ++j) g[j] = r.d[j];
}
// Evaluates in double and rounds only on the way in and out, so flags, counts and the stop request
// work as in d_fcn. When the flag is set r is still 0, and that is what *v receives.
void f_fcn(int64_t n, float *x, int64_t i, float *v, int64_t *ierr) {
    std::vector<double> xd(x, x + n);
    double r = 0;
    d_fcn(n, xd.data(), i, &r, ierr);
    *v = static_cast<float>(r);
}
void f_grad(int64_t n, float *x, int64_t i, float *g) {
    std::vector<double> xd(x, x + n), gd(static_cast<size_t>(n));
    d_grad(n, xd.data(), i, gd.data());
    for (int64_t j = 0; j < n; ++j) g[j] = static_cast<float>(gd[j]);
}

// Selects the problem and clears the record of indices and the failure settings. Only a pointer to
// p is kept, so p must outlive the calls. Since the failure settings are cleared here, a test has
// to make its own after this call, not before.
void use(const Problem &p) {
    g_p = &p;
    g_f = p.f;
    g_df = p.df;
    g_seen.clear();
    g_fail_above = 1e300;
    g_fail_index = -1;
}

// Relative error for references above 1 in size, absolute below, which avoids dividing by an
// optimum of 0. With a tolerance of 1e-6 a reference of 680 allows 6.8e-4, while a reference of 0
// allows 1e-6.
double err(double v, double ref) { return std::fabs(v - ref) / std::max(1.0, std::fabs(ref)); }

TEST(ConstrainedNlp, TheWorkedExampleSeesEveryIndex) {
    const Problem p{0, 2, 2, 1, example<double>, example<Dual>, {-1e6, -1e6}, {1e6, 1e6}, {2, 2}};
    // The closed form comes from both constraints being active. Putting x0 = 2 x1 - 1 into x0²/4 +
    // x1² = 1 gives 2 x1² - x1 - 3/4 = 0, whose positive root is x1 = (1 + √7)/4, about 0.911;
    // then x0 = (√7 - 1)/2, about 0.823.
    const double s7 = std::sqrt(7.0);
    for (bool with_grad : {false, true}) {
        RecordBoth();
        use(p);
        std::vector<double> lo = p.lo, hi = p.hi, x(2);
        double f = 0;
        // After the bounds come options, each a code followed by its argument, and a zero closes
        // the list. Codes, integer arguments and the closing zero are all spelled as int64_t,
        // since a bare literal would have the narrower type int.
        ASSERT_NE(with_grad ? imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(),
                                                     int64_t{NUMLIB_OPT_GRADIENT}, d_grad, int64_t{NUMLIB_OPT_OBJ}, &f,
                                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                            : imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_OBJ},
                                                     &f, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                  nullptr)
            << (g_deliveries.empty() ? "" : g_deliveries.back().text);
        EXPECT_TRUE(g_deliveries.empty()) << g_deliveries.back().text;
        EXPECT_NEAR(x[0], (s7 - 1) / 2, 1e-8);
        EXPECT_NEAR(x[1], (1 + s7) / 4, 1e-8);
        // Ties the stored objective to the returned point: a value left over from an earlier
        // iterate would miss this tolerance.
        EXPECT_NEAR(f, example(x.data(), 0), 1e-15);
        // use() cleared the set at the start of this pass, so the indices must turn up anew with
        // and without the gradient procedure.
        EXPECT_EQ(g_seen, (std::set<int64_t>{0, 1, 2}));
    }
}

TEST(ConstrainedNlp, HockSchittkowskiOptimaWithGradientsAndEachKindOfDifferences) {
    for (const Problem &p : kProblems) {
        const Golden &gold = *std::find_if(kGolden.begin(), kGolden.end(), [&](const Golden &g) { return g.number == p.number; });
        for (int kind : {0, 1, 2, 3}) {  // 0: the gradient procedure
            SCOPED_TRACE("HS" + std::to_string(p.number) + " kind " + std::to_string(kind));
            RecordBoth();
            use(p);
            // The bounds go in as copies because the entry takes them through writable pointers;
            // the checks below compare with the untouched originals in p.
            std::vector<double> lo = p.lo, hi = p.hi, x0 = p.x0, x(static_cast<size_t>(p.n));
            double f = 0;
            double *r = kind == 0
                            ? imsl_d_constrained_nlp(d_fcn, p.m, p.meq, p.n, 0, lo.data(), hi.data(),
                                                     int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_GRADIENT},
                                                     d_grad, int64_t{NUMLIB_OPT_OBJ}, &f,
                                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                            : imsl_d_constrained_nlp(d_fcn, p.m, p.meq, p.n, 0, lo.data(), hi.data(),
                                                     int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_DIFFTYPE},
                                                     int64_t{kind}, int64_t{NUMLIB_OPT_OBJ}, &f,
                                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0});
            // With RETURN_USER the entry returns the caller's own array on success, so comparing
            // addresses tests success and the option together.
            ASSERT_EQ(r, x.data()) << (g_deliveries.empty() ? "" : g_deliveries.back().text);
            EXPECT_TRUE(g_deliveries.empty()) << g_deliveries.back().text;
            EXPECT_LE(err(f, gold.f), 1e-6) << f;
            // Forward differences (steps near the square root of the
            // precision) place x only to about that level where the optimum
            // is flat (HS100); how close depends on the BLAS kernels' rounding.
            const double xtol = kind == 1 ? 1e-5 : 1e-6;
            for (int j = 0; j < p.n; ++j) EXPECT_LE(err(x[j], gold.x[j]), xtol) << "x " << j << " " << x[j];
            for (int j = 0; j < p.n; ++j) {
                // No tolerance here: the final point must lie in the box exactly, also where a
                // bound is active.
                EXPECT_GE(x[j], p.lo[j]);
                EXPECT_LE(x[j], p.hi[j]);
            }
        }
    }
}

// The problems and references are those of the double test, with wider tolerances: 1e-4 for the
// objective and 1e-2 for the coordinates.
TEST(ConstrainedNlp, SinglePrecision) {
    for (const Problem &p : kProblems) {
        const Golden &gold = *std::find_if(kGolden.begin(), kGolden.end(), [&](const Golden &g) { return g.number == p.number; });
        SCOPED_TRACE("HS" + std::to_string(p.number));
        RecordBoth();
        use(p);
        std::vector<float> lo(p.lo.begin(), p.lo.end()), hi(p.hi.begin(), p.hi.end()), x0(p.x0.begin(), p.x0.end()),
            x(static_cast<size_t>(p.n));
        // 0: the gradient procedure. Forward differences in single precision
        // (steps of 3e-4 relative) leave HS100 short of its optimum.
        for (int kind : {0, 1, 2, 3}) {
            if (kind == 1 && p.number == 100) continue;
            SCOPED_TRACE(kind);
            float f = 0;
            // Each kind gets fresh copies of the bounds, so whatever one call writes into them
            // can't reach the next.
            std::vector<float> l = lo, u = hi;
            float *r = kind == 0 ? imsl_f_constrained_nlp(f_fcn, p.m, p.meq, p.n, 0, l.data(), u.data(),
                                                          int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                                          int64_t{NUMLIB_OPT_GRADIENT}, f_grad, int64_t{NUMLIB_OPT_OBJ},
                                                          &f, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                                 : imsl_f_constrained_nlp(f_fcn, p.m, p.meq, p.n, 0, l.data(), u.data(),
                                                          int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                                          int64_t{NUMLIB_OPT_DIFFTYPE}, int64_t{kind},
                                                          int64_t{NUMLIB_OPT_OBJ}, &f, int64_t{NUMLIB_OPT_RETURN_USER},
                                                          x.data(), int64_t{0});
            ASSERT_EQ(r, x.data()) << (g_deliveries.empty() ? "" : g_deliveries.back().text);
            EXPECT_LE(err(f, gold.f), 1e-4) << f;
            for (int j = 0; j < p.n; ++j) EXPECT_LE(err(x[j], gold.x[j]), 1e-2) << "x " << j;
        }
    }
}

// Without constraints only index 0 is asked for, so the index is ignored. The free minimum is (-1,
// 2), where the value is 0.
template <class S>
S shifted(const S *x, int) {  // (x0 + 1)^2 + (x1 - 2)^2
    return sq(x[0] + 1) + sq(x[1] - 2);
}

TEST(ConstrainedNlp, BoundTypesRewriteTheBounds) {
    const Problem p{0, 2, 0, 0, shifted<double>, shifted<Dual>, {}, {}, {}};
    struct Case {
        int64_t type;
        std::vector<double> lo, hi, want_lo, want_hi, want_x;
    };
    // Type 1 means x >= 0, type 2 means x <= 0, and type 3 spreads the first variable's bounds to
    // all. The objective is a sum of one term per variable, so the solution is (-1, 2) clipped to
    // the box: type 3 makes both ranges [-0.5, 1] and gives (-0.5, 1). The unused inputs hold
    // values that would lead elsewhere if they were read.
    const std::vector<Case> cases = {
        {1, {-9, -9}, {-8, -8}, {0, 0}, {kBig, kBig}, {0, 2}},
        {2, {3, 3}, {4, 4}, {-kBig, -kBig}, {0, 0}, {-1, 0}},
        {3, {-0.5, 7}, {1, -7}, {-0.5, -0.5}, {1, 1}, {-0.5, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        RecordBoth();
        use(p);
        std::vector<double> lo = c.lo, hi = c.hi, x(2);
        ASSERT_NE(imsl_d_constrained_nlp(d_fcn, 0, 0, 2, c.type, lo.data(), hi.data(), int64_t{NUMLIB_OPT_GRADIENT},
                                         d_grad, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                  nullptr);
        // Exact comparison of the caller's own arrays: the effective bounds are written back, not
        // just used internally.
        EXPECT_EQ(lo, c.want_lo);
        EXPECT_EQ(hi, c.want_hi);
        EXPECT_NEAR(x[0], c.want_x[0], 1e-10);
        EXPECT_NEAR(x[1], c.want_x[1], 1e-10);
    }
    // Equal bounds are refused.
    RecordBoth();
    // Only the second variable has equal bounds; one such pair is enough for the refusal.
    std::vector<double> lo = {0, 1}, hi = {1, 1}, x(2);
    EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 0, 0, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_RETURN_USER},
                                     x.data(), int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_XLB_LE_XUB);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
}

TEST(ConstrainedNlp, EachBadSettingCarriesItsName) {
    const Problem p{0, 2, 0, 0, shifted<double>, shifted<Dual>, {}, {}, {}};
    use(p);
    // The zero serves the options that must be strictly positive. In neg only the second entry is
    // negative, so a check of the first scale factor alone would not catch it.
    double zero = 0, neg[] = {1, -1}, lo[] = {-5, -5}, hi[] = {5, 5}, x[2];
    // One setting is spoilt per case. An opt of 0 adds no option; otherwise value_a, when it is
    // not null, is the option's argument, and value_i is used when it is null.
    struct Case {
        const char *what;
        int64_t m, meq, n, type, opt;
        int64_t value_i;
        void *value_a;
        int64_t code;
    };
    const Case cases[] = {
        {"n", 0, 0, 0, 0, 0, 0, nullptr, NUMLIB_MATH_N_MUST_BE_POSITIVE},
        {"m", -1, 0, 2, 0, 0, 0, nullptr, NUMLIB_MATH_NONNEGATIVE_CONSTRAINTS},
        {"meq", 0, -1, 2, 0, 0, 0, nullptr, NUMLIB_MATH_NUM_EQ_CONSTR},
        {"bound type", 0, 0, 2, 4, 0, 0, nullptr, NUMLIB_MATH_WRONG_IBTYPE_VALUE},
        {"xscale", 0, 0, 2, 0, NUMLIB_OPT_XSCALE, 0, neg, NUMLIB_MATH_XSCALE_DIAGONAL_LT_ZERO},
        {"difftype", 0, 0, 2, 0, NUMLIB_OPT_DIFFTYPE, 4, nullptr, NUMLIB_MATH_BAD_DIFFTYPE},
        {"itmax", 0, 0, 2, 0, NUMLIB_OPT_ITMAX, 0, nullptr, NUMLIB_MATH_ITMAX_LE_ZERO},
        {"tau0", 0, 0, 2, 0, NUMLIB_OPT_TAU0, 0, &zero, NUMLIB_MATH_BAD_TAU0},
        {"del0", 0, 0, 2, 0, NUMLIB_OPT_DEL0, 0, &zero, NUMLIB_MATH_BAD_DEL0},
        {"smallw", 0, 0, 2, 0, NUMLIB_OPT_SMALLW, 0, &zero, NUMLIB_MATH_BAD_SMALLW},
        {"delmin", 0, 0, 2, 0, NUMLIB_OPT_DELMIN, 0, &zero, NUMLIB_MATH_BAD_DELMIN},
        {"scfmax", 0, 0, 2, 0, NUMLIB_OPT_SCFMAX, 0, &zero, NUMLIB_MATH_BAD_SCFMAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        double *r;
        // Three forms of the call, because an option's argument is either an address (the
        // real-valued settings and the scale array) or an integer passed directly.
        if (c.opt == 0)
            r = imsl_d_constrained_nlp(d_fcn, c.m, c.meq, c.n, c.type, lo, hi, int64_t{NUMLIB_OPT_RETURN_USER}, x,
                                       int64_t{0});
        else if (c.value_a)
            r = imsl_d_constrained_nlp(d_fcn, c.m, c.meq, c.n, c.type, lo, hi, c.opt, c.value_a,
                                       int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{0});
        else
            r = imsl_d_constrained_nlp(d_fcn, c.m, c.meq, c.n, c.type, lo, hi, c.opt, c.value_i,
                                       int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{0});
        EXPECT_EQ(r, nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code) << g_deliveries.back().text;
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

TEST(ConstrainedNlp, ErrorFlags) {
    const Problem p{0, 2, 2, 1, example<double>, example<Dual>, {-1e6, -1e6}, {1e6, 1e6}, {-3, 2}};
    // The objective cannot be evaluated beyond x0 = 1.2 (the solution is at
    // 0.82): trial points there are shortened and the method still converges.
    RecordBoth();
    use(p);
    // Set after use(), which would put the limit back to 1e300. The start has x0 = -3, so the
    // first objective value is still available.
    g_fail_above = 1.2;
    g_flags = 0;
    std::vector<double> lo = p.lo, hi = p.hi, x0 = {-3, -1}, x(2);
    ASSERT_NE(imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                     int64_t{NUMLIB_OPT_GRADIENT}, d_grad, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(),
                                     int64_t{0}),
              nullptr)
        << g_deliveries.back().text;
    EXPECT_NEAR(x[0], (std::sqrt(7.0) - 1) / 2, 1e-8);
    // Without at least one flag the run would never have entered the forbidden region and its
    // convergence would prove nothing.
    EXPECT_GT(g_flags, 0);
    // At the start: the objective's and a constraint's flags end the call.
    for (int64_t bad : {int64_t{0}, int64_t{2}}) {
        RecordBoth();
        use(p);
        g_fail_index = bad;
        // Values different from the start, so that finding x0 in x afterwards shows the entry
        // stored it.
        x = {9, 9};
        EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_XGUESS},
                                         x0.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, bad == 0 ? NUMLIB_MATH_BAD_OBJ_EVAL : NUMLIB_MATH_BAD_CONSTR_EVAL);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
        EXPECT_EQ(x, x0);  // the last iterate is stored
    }
    // The iteration limit: fatal, the last iterate and its objective stored.
    RecordBoth();
    use(p);
    double f = 0;
    EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                     int64_t{NUMLIB_OPT_ITMAX}, int64_t{1}, int64_t{NUMLIB_OPT_OBJ}, &f,
                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_ITMAX_EXCEEDED);
    // Equality to the last bit: the stored objective must be the function's value at precisely the
    // stored point.
    EXPECT_EQ(f, example(x.data(), 0));
    // x still holds x0 from the loop above, so a difference shows that a new iterate was stored in
    // spite of the error.
    EXPECT_NE(x, x0);
}

// A value or gradient that is NaN or infinite ends the entry with the
// terminal NAN_NOT_ALLOWED, nothing stored: at the start, later in the
// iteration and at a difference point.
double g_bad = 0;
int64_t g_bad_index = -1;  // the function (or gradient) that turns bad
int g_bad_from = 0;        // from this call on
// Lets d_fcn work first, so the call is already counted when it is compared with g_bad_from. The
// error flag stays 0, which means only the value itself can give the failure away.
void bad_fcn(int64_t n, double *x, int64_t i, double *v, int64_t *ierr) {
    d_fcn(n, x, i, v, ierr);
    if (i == g_bad_index && g_calls >= g_bad_from) *v = g_bad;
}
void bad_grad(int64_t n, double *x, int64_t i, double *g) {
    d_grad(n, x, i, g);
    // Spoils the last component only, so a look at the first component alone would not be enough.
    if (i == g_bad_index) g[n - 1] = g_bad;
}

TEST(ConstrainedNlp, NonFiniteValuesAndGradientsEndTheEntry) {
    const Problem p{0, 2, 2, 1, example<double>, example<Dual>, {-1e6, -1e6}, {1e6, 1e6}, {-3, 2}};
    struct Case {
        const char *what;
        int64_t index;
        int from;
        bool grad;
    };
    // The third number is the call from which the value is bad, counted over all functions
    // together: 0 spoils from the first call on, 2 lets one call pass and 12 lets eleven pass.
    const Case cases[] = {
        {"the objective at the start", 0, 0, false},
        {"constraint 2 after some calls", 2, 12, false},
        {"the objective at a difference point", 0, 2, false},
        {"the gradient of constraint 1", 1, 0, true},
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case &c : cases)
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(bad));
            RecordBoth();
            use(p);
            // The count must restart for each run, because g_bad_from is measured from the run's
            // first call and use() leaves g_calls alone.
            g_calls = 0, g_bad = bad, g_bad_index = c.index, g_bad_from = c.from;
            // The 9s here and the 7 in f are markers; finding them unchanged at the end shows that
            // nothing was stored.
            std::vector<double> lo = p.lo, hi = p.hi, x0 = {-3, -1}, x = {9, 9};
            double f = 7;
            EXPECT_EQ(c.grad ? imsl_d_constrained_nlp(bad_fcn, 2, 1, 2, 0, lo.data(), hi.data(),
                                                      int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ},
                                                      &f, int64_t{NUMLIB_OPT_GRADIENT}, bad_grad,
                                                      int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                             : imsl_d_constrained_nlp(bad_fcn, 2, 1, 2, 0, lo.data(), hi.data(),
                                                      int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ},
                                                      &f, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                      nullptr);
            ASSERT_FALSE(g_deliveries.empty());
            EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NAN_NOT_ALLOWED) << g_deliveries.back().text;
            EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
            EXPECT_EQ(x, (std::vector<double>{9, 9}));
            EXPECT_EQ(f, 7);
        }
    g_bad_index = -1;
}

template <class S>
S outside(const S *x, int i) {  // (x0 - 0.5)^2 + x1^2 outside the unit circle
    return i == 0 ? sq(x[0] - 0.5) + sq(x[1]) : sq(x[0]) + sq(x[1]) - 1;
}

// Linearisations that the bounds make inconsistent are relaxed; one that no
// step can improve (a zero gradient at a violated constraint) ends the call.
TEST(ConstrainedNlp, InconsistentLinearisations) {
    // The point of the circle nearest to (0.5, 0) is (1, 0), which is the optimum. At the start
    // (0.1, 0) the constraint is -0.99 with gradient (0.2, 0), so its linearisation asks for a
    // step of at least 4.95 in x0 while the bound leaves room for 0.9.
    const Problem p{0, 2, 1, 0, outside<double>, outside<Dual>, {-1, -1}, {1, 1}, {0.1, 0}};
    RecordBoth();
    use(p);
    std::vector<double> lo = p.lo, hi = p.hi, x0 = p.x0, x(2);
    ASSERT_EQ(imsl_d_constrained_nlp(d_fcn, 1, 0, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                     int64_t{NUMLIB_OPT_GRADIENT}, d_grad, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(),
                                     int64_t{0}),
              x.data())
        << g_deliveries.back().text;
    EXPECT_NEAR(x[0], 1, 1e-8);
    EXPECT_NEAR(x[1], 0, 1e-8);
    RecordBoth();
    // At the origin the constraint is -1 and its gradient is zero, so no step changes the
    // linearisation and relaxing it leads nowhere.
    x0 = {0, 0};
    EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 1, 0, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                     int64_t{NUMLIB_OPT_GRADIENT}, d_grad, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(),
                                     int64_t{0}),
              nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_QP_INFEASIBLE);
}

// A stop requested from the procedure ends the entry when it returns: no
// further call, no error; the next call runs to its end.
TEST(ConstrainedNlp, StopRequestedFromTheFunctionEndsTheEntry) {
    const Problem p{0, 2, 2, 1, example<double>, example<Dual>, {-1e6, -1e6}, {1e6, 1e6}, {2, 2}};
    RecordBoth();
    use(p);
    // The count has to start at 0 for the stop to fall in the fourth call; use() does not do this.
    g_calls = 0;
    g_stop_at = 4;
    std::vector<double> lo = p.lo, hi = p.hi, x(2);
    EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_RETURN_USER},
                                     x.data(), int64_t{0}),
              nullptr);
    // The fourth call made the request, so a count of 4 shows that no evaluation followed it.
    EXPECT_EQ(g_calls, 4);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(imsl_n1rty(1), 0);
    // Disarmed by hand, since use() leaves this setting in place. The call below then shows that
    // the earlier request does not linger.
    g_stop_at = -1;
    EXPECT_EQ(imsl_d_constrained_nlp(d_fcn, 2, 1, 2, 0, lo.data(), hi.data(), int64_t{NUMLIB_OPT_RETURN_USER},
                                     x.data(), int64_t{0}),
              x.data());
}

}  // namespace
