// Minimisation under linear constraints: Hock and Schittkowski's problems
// with linear constraints (Test Examples for Nonlinear Programming Codes,
// 1981) from their starts to their published optima, with and without a
// gradient, in both precisions; feasibility of every point the function
// sees, the active set and its multipliers, and the conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// Stands for "no bound" in the problem tables. It also fits in a float, so the single precision
// test can convert the same tables.
constexpr double kBig = 1e30;

// One test problem: minimise f over the rows a·x <= b and lo <= x <= hi. There are n variables and
// c rows, and the first e rows are equalities.
struct Problem {
    const char *name;
    int n, c, e;
    // The matrix a is stored by rows, n values each. A >= constraint is entered with its signs
    // turned: 10 x0 - x1 >= 10 in HS21 becomes the row {-10, 1} with right side -10.
    std::vector<double> a, b, lo, hi, x0, xstar;
    double fstar;
    std::function<double(const double *)> f;
    std::function<void(const double *, double *)> g;
    // Numbers start at 1: rows are 1 to c, lower bounds c+1 to c+n, upper bounds c+n+1 to c+2n. In
    // HS36, with c = 1 and n = 3, 5 and 6 are the upper bounds of x0 and x1, met at 20 and 11.
    std::vector<int64_t> active;  // constraint numbers active at the solution (sorted); empty: not checked
};

const double r3 = std::sqrt(3.0);

const std::vector<Problem> &problems() {
    // Built on the first call and never changed, so pointers and references into it, g_p among
    // them, stay valid for the whole run. Some tests pick a problem by position: 0 must stay HS21
    // and 3 must stay HS35.
    static const std::vector<Problem> p = {
        {"HS21", 2, 1, 0, {-10, 1}, {-10}, {2, -50}, {50, 50}, {-1, -1}, {2, 0}, -99.96,
         [](const double *x) { return 0.01 * x[0] * x[0] + x[1] * x[1] - 100; },
         [](const double *x, double *g) { g[0] = 0.02 * x[0], g[1] = 2 * x[1]; },
         {2}},
        {"HS24", 2, 3, 0, {-1 / r3, 1, -1, -r3, 1, r3}, {0, 0, 6}, {0, 0}, {kBig, kBig}, {1, 0.5}, {3, r3}, -1,
         [](const double *x) { return ((x[0] - 3) * (x[0] - 3) - 9) * x[1] * x[1] * x[1] / (27 * r3); },
         [](const double *x, double *g) {
             g[0] = 2 * (x[0] - 3) * x[1] * x[1] * x[1] / (27 * r3);
             // The 3 from differentiating the cube of x1 cancels against 27, which leaves 9 in the
             // divisor.
             g[1] = ((x[0] - 3) * (x[0] - 3) - 9) * x[1] * x[1] / (9 * r3);
         },
         {}},
        {"HS28", 3, 1, 1, {1, 2, 3}, {1}, {-kBig, -kBig, -kBig}, {kBig, kBig, kBig}, {-4, 1, 1}, {0.5, -0.5, 0.5}, 0,
         [](const double *x) { return (x[0] + x[1]) * (x[0] + x[1]) + (x[1] + x[2]) * (x[1] + x[2]); },
         [](const double *x, double *g) {
             // Both squares vanish at the optimum, so the gradient is zero there and the equality
             // row holds with a zero multiplier.
             g[0] = 2 * (x[0] + x[1]);
             g[1] = 2 * (x[0] + x[1]) + 2 * (x[1] + x[2]);
             g[2] = 2 * (x[1] + x[2]);
         },
         {1}},
        {"HS35", 3, 1, 0, {1, 1, 2}, {3}, {0, 0, 0}, {kBig, kBig, kBig}, {0.5, 0.5, 0.5}, {4.0 / 3, 7.0 / 9, 4.0 / 9},
         1.0 / 9,
         [](const double *x) {
             return 9 - 8 * x[0] - 6 * x[1] - 4 * x[2] + 2 * x[0] * x[0] + 2 * x[1] * x[1] + x[2] * x[2] +
                    2 * x[0] * x[1] + 2 * x[0] * x[2];
         },
         [](const double *x, double *g) {
             g[0] = -8 + 4 * x[0] + 2 * x[1] + 2 * x[2];
             g[1] = -6 + 4 * x[1] + 2 * x[0];
             g[2] = -4 + 2 * x[2] + 2 * x[0];
         },
         {1}},
        {"HS36", 3, 1, 0, {1, 2, 2}, {72}, {0, 0, 0}, {20, 11, 42}, {10, 10, 10}, {20, 11, 15}, -3300,
         [](const double *x) { return -x[0] * x[1] * x[2]; },
         [](const double *x, double *g) { g[0] = -x[1] * x[2], g[1] = -x[0] * x[2], g[2] = -x[0] * x[1]; },
         {1, 5, 6}},
        {"HS48", 5, 2, 2, {1, 1, 1, 1, 1, 0, 0, 1, -2, -2}, {5, -3}, std::vector<double>(5, -kBig),
         std::vector<double>(5, kBig), {3, 5, -3, 2, -2}, {1, 1, 1, 1, 1}, 0,
         [](const double *x) {
             return (x[0] - 1) * (x[0] - 1) + (x[1] - x[2]) * (x[1] - x[2]) + (x[3] - x[4]) * (x[3] - x[4]);
         },
         [](const double *x, double *g) {
             // The variables enter as the pairs x1, x2 and x3, x4 through their differences, so
             // the partials within a pair are equal and opposite.
             g[0] = 2 * (x[0] - 1);
             g[1] = 2 * (x[1] - x[2]);
             g[2] = -2 * (x[1] - x[2]);
             g[3] = 2 * (x[3] - x[4]);
             g[4] = -2 * (x[3] - x[4]);
         },
         {1, 2}},
        {"HS76", 4, 3, 0, {1, 2, 1, 1, 3, 1, 2, -1, 0, -1, -4, 0}, {5, 4, -1.5}, {0, 0, 0, 0}, {kBig, kBig, kBig, kBig},
         {0.5, 0.5, 0.5, 0.5}, {3.0 / 11, 23.0 / 11, 0, 6.0 / 11}, -103.0 / 22,
         [](const double *x) {
             // The third row of this problem is x1 + 4 x2 >= 1.5 with its signs turned. At the
             // optimum the first row holds with equality, (3 + 46 + 6) / 11 = 5, and so does the
             // lower bound of x2, which is number 6.
             return x[0] * x[0] + 0.5 * x[1] * x[1] + x[2] * x[2] + 0.5 * x[3] * x[3] - x[0] * x[2] + x[2] * x[3] -
                    x[0] - 3 * x[1] + x[2] - x[3];
         },
         [](const double *x, double *g) {
             g[0] = 2 * x[0] - x[2] - 1;
             g[1] = x[1] - 3;
             g[2] = 2 * x[2] - x[0] + x[3] + 1;
             g[3] = x[3] + x[2] - 1;
         },
         {1, 6}},
    };
    return p;
}

// The problem that the callbacks evaluate. Every solve needs it set beforehand, since the
// callbacks are given only the point.
const Problem *g_p = nullptr;
bool g_check_feasible = false;
double g_worst = 0;  // largest violation seen by the function
int g_calls = 0;
int g_stop_at = -1;  // the call that requests a stop

// Counts the call and, when asked, raises g_worst to the largest violation at x. For the HS21
// start (-1, -1) the bound on x0 is missed by 2 - (-1) = 3 and the row by 9 - (-10) = 19, so
// g_worst would become 19.
void note_point(const double *x) {
    const Problem &p = *g_p;
    ++g_calls;
    if (!g_check_feasible) return;
    for (int j = 0; j < p.n; ++j) g_worst = std::max({g_worst, p.lo[j] - x[j], x[j] - p.hi[j]});
    for (int i = 0; i < p.c; ++i) {
        double s = 0;
        for (int j = 0; j < p.n; ++j) s += p.a[static_cast<size_t>(i) * p.n + j] * x[j];
        const double v = s - p.b[i];
        // An equality is violated on either side, an inequality only when the row exceeds its
        // right side. Negative slack never counts, because g_worst starts at 0.
        g_worst = std::max(g_worst, i < p.e ? std::fabs(v) : v);
    }
}

// note_point comes first, so g_calls already includes this call when it is compared with
// g_stop_at. The value is still stored after a stop request. Gradient calls are not counted.
void d_fcn(int64_t, double *x, double *f) {
    note_point(x);
    if (g_calls == g_stop_at) numlib_request_stop();
    *f = g_p->f(x);
}
void d_grad(int64_t, double *x, double *g) { g_p->g(x, g); }
// Evaluates in double and rounds the result. It counts calls but does not look at feasibility, so
// g_worst says nothing about single precision runs.
void f_fcn(int64_t n, float *x, float *f) {
    std::vector<double> xd(x, x + n);
    ++g_calls;
    *f = static_cast<float>(g_p->f(xd.data()));
}
void f_grad(int64_t n, float *x, float *g) {
    std::vector<double> xd(x, x + n), gd(static_cast<size_t>(n));
    g_p->g(xd.data(), gd.data());
    for (int64_t j = 0; j < n; ++j) g[j] = static_cast<float>(gd[j]);
}

// Relative error for references larger than 1 in size, absolute error below that, so an optimum of
// 0 can be compared without dividing by zero.
double rel(double v, double ref) { return std::fabs(v - ref) / std::max(1.0, std::fabs(ref)); }

TEST(MinConGenLin, HockSchittkowskiOptimaInDoubleWithAndWithoutGradient) {
    for (const Problem &p : problems()) {
        for (bool with_grad : {true, false}) {
            SCOPED_TRACE(std::string(p.name) + (with_grad ? " gradient" : " differences"));
            RecordBoth();
            g_p = &p;
            // Difference steps move one variable at a time, which by itself leaves an equality
            // row: in HS28 a step h in x0 changes the row by h. Feasibility at every point is
            // therefore checked only with an exact gradient.
            g_check_feasible = with_grad;
            g_worst = 0;
            // The solver takes pointers to non-const data, so it gets copies and the shared table
            // stays intact.
            std::vector<double> a = p.a, b = p.b, lo = p.lo, hi = p.hi, x0 = p.x0, x(static_cast<size_t>(p.n));
            double f = 0;
            double *r = with_grad
                            ? imsl_d_min_con_gen_lin(d_fcn, p.n, p.c, p.e, a.data(), b.data(), lo.data(), hi.data(),
                                                     int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ},
                                                     &f, int64_t{NUMLIB_OPT_GRADIENT}, d_grad,
                                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                            : imsl_d_min_con_gen_lin(d_fcn, p.n, p.c, p.e, a.data(), b.data(), lo.data(), hi.data(),
                                                     int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ},
                                                     &f, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0});
            ASSERT_EQ(r, x.data());
            for (const Delivery &d : g_deliveries) EXPECT_LE(d.type, NUMLIB_NOTE) << d.text;
            EXPECT_LE(rel(f, p.fstar), 1e-8) << f;
            // Evaluating again at the returned x shows that the reported value belongs to that
            // point.
            EXPECT_LE(rel(p.f(x.data()), p.fstar), 1e-8);
            // Difference gradients (forward steps near the square root of the
            // precision) place x to about 1e-8 at best; how close depends on
            // the BLAS kernels' rounding, so they are checked to 1e-7.
            const double xtol = with_grad ? 1e-8 : 1e-7;
            for (int j = 0; j < p.n; ++j) EXPECT_LE(rel(x[j], p.xstar[j]), xtol) << "x " << j;
            if (with_grad) {
                // HS21 starts outside its bounds, so this also requires that the start is moved to
                // a feasible point before the function is first called.
                EXPECT_LE(g_worst, 1e-10);
            }
        }
    }
}

TEST(MinConGenLin, HockSchittkowskiOptimaInSingle) {
    for (const Problem &p : problems()) {
        for (bool with_grad : {true, false}) {
            SCOPED_TRACE(std::string(p.name) + (with_grad ? " gradient" : " differences"));
            RecordBoth();
            g_p = &p;
            std::vector<float> a(p.a.begin(), p.a.end()), b(p.b.begin(), p.b.end()), lo(p.lo.begin(), p.lo.end()),
                hi(p.hi.begin(), p.hi.end()), x0(p.x0.begin(), p.x0.end()), x(static_cast<size_t>(p.n));
            float f = 0;
            float *r = with_grad
                           ? imsl_f_min_con_gen_lin(f_fcn, p.n, p.c, p.e, a.data(), b.data(), lo.data(), hi.data(),
                                                    int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ}, &f,
                                                    int64_t{NUMLIB_OPT_GRADIENT}, f_grad,
                                                    int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0})
                           : imsl_f_min_con_gen_lin(f_fcn, p.n, p.c, p.e, a.data(), b.data(), lo.data(), hi.data(),
                                                    int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ}, &f,
                                                    int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0});
            ASSERT_EQ(r, x.data());
            for (const Delivery &d : g_deliveries) EXPECT_LE(d.type, NUMLIB_NOTE) << d.text;
            // Where the gradient vanishes, an error in x enters f squared, so a deviation of 1e-2
            // in x goes with about 1e-4 in f. The two limits follow that ratio.
            EXPECT_LE(rel(f, p.fstar), 1e-4) << f;
            for (int j = 0; j < p.n; ++j) EXPECT_LE(rel(x[j], p.xstar[j]), 1e-2) << "x " << j;
        }
    }
}

// The active set names the constraints that hold with equality, and its
// multipliers satisfy ∇f + Σ λ_i a_i = 0 with every row and bound read as
// a_i·x <= b_i, λ_i >= 0 for the inequalities.
TEST(MinConGenLin, ActiveSetAndMultipliers) {
    for (const Problem &p : problems()) {
        if (p.active.empty()) continue;
        SCOPED_TRACE(p.name);
        RecordBoth();
        g_p = &p;
        std::vector<double> a = p.a, b = p.b, lo = p.lo, hi = p.hi, x0 = p.x0, x(static_cast<size_t>(p.n)),
                            lam(static_cast<size_t>(p.n), -7);
        // Room for each row and both bounds of each variable. The -7 fill makes entries that the
        // solver leaves untouched visible in the checks for zeros at the end.
        std::vector<int64_t> iact(static_cast<size_t>(p.c + 2 * p.n), -7);
        int64_t nact = -7;
        ASSERT_NE(imsl_d_min_con_gen_lin(d_fcn, p.n, p.c, p.e, a.data(), b.data(), lo.data(), hi.data(),
                                         int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_GRADIENT}, d_grad,
                                         int64_t{NUMLIB_OPT_ACTIVE_NUM}, &nact, int64_t{NUMLIB_OPT_ACTIVE_IDX},
                                         iact.data(), int64_t{NUMLIB_OPT_LAMBDA}, lam.data(),
                                         int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                  nullptr);
        ASSERT_EQ(nact, static_cast<int64_t>(p.active.size()));
        // Sorting works on a copy, because lam[k] belongs to iact[k] in the order the solver
        // returned them.
        std::vector<int64_t> got(iact.begin(), iact.begin() + nact);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, p.active);
        // Starts as the gradient at x, then collects each multiplier times its row, and must end
        // near zero. In HS36 the gradient is (-165, -300, -220); multiplier 110 on the row (1, 2,
        // 2) leaves (-55, -80, 0), which 55 and 80 on the two upper bounds cancel.
        std::vector<double> r(static_cast<size_t>(p.n));
        p.g(x.data(), r.data());
        for (int k = 0; k < nact; ++k) {
            const int64_t id = iact[k];
            std::vector<double> ai(static_cast<size_t>(p.n), 0.0);
            if (id <= p.c) {
                for (int j = 0; j < p.n; ++j) ai[j] = p.a[static_cast<size_t>(id - 1) * p.n + j];
                // The multiplier of an equality may have either sign, so only the rows after the
                // first e are checked.
                if (id > p.e) {
                    EXPECT_GE(lam[k], 0) << "constraint " << id;
                }
            } else if (id <= p.c + p.n) {
                // A lower bound x_j >= lo_j reads -x_j <= -lo_j in the common form, hence the -1.
                ai[id - p.c - 1] = -1;
                EXPECT_GE(lam[k], 0) << "lower bound " << id;
            } else {
                ai[id - p.c - p.n - 1] = 1;
                EXPECT_GE(lam[k], 0) << "upper bound " << id;
            }
            for (int j = 0; j < p.n; ++j) r[j] += lam[k] * ai[j];
        }
        // The limit grows with the size of the objective: about 3.3e-3 for HS36, whose optimum is
        // -3300, and 1e-6 where the optimum is 0.
        for (int j = 0; j < p.n; ++j) EXPECT_NEAR(r[j], 0, 1e-6 * (1 + std::fabs(p.fstar))) << "stationarity " << j;
        for (int k = static_cast<int>(nact); k < p.n; ++k) EXPECT_EQ(lam[k], 0);
        for (size_t k = static_cast<size_t>(nact); k < iact.size(); ++k) EXPECT_EQ(iact[k], 0);
    }
}

TEST(MinConGenLin, ConditionsCarryTheirNames) {
    const Problem &p = problems()[0];
    // Needed although the cases below bring their own constraints, since d_fcn evaluates the
    // objective through it.
    g_p = &p;
    struct Case {
        const char *what;
        int c, e;
        std::vector<double> a, b, lo, hi;
        int64_t code;
        int type;
    };
    // Constraints that contradict each other are expected as fatal errors, arguments that are
    // wrong in themselves as terminal ones. In the third case two variables of at most 5 reach a
    // sum of 10, never 30.
    const std::vector<Case> cases = {
        {"x0 <= 0 and x0 >= 1", 2, 0, {1, 0, -1, 0}, {0, -1}, {-5, -5}, {5, 5}, NUMLIB_MATH_CONSTRAINTS_INCONSISTENT,
         NUMLIB_FATAL},
        {"x0 + x1 = 1 and = 2", 2, 2, {1, 1, 1, 1}, {1, 2}, {-5, -5}, {5, 5}, NUMLIB_MATH_L2ONF_EQUALITY_CONSTRAINTS,
         NUMLIB_FATAL},
        {"x0 + x1 >= 30 in [-5, 5]", 1, 0, {-1, -1}, {-30}, {-5, -5}, {5, 5}, NUMLIB_MATH_VAR_BOUNDS_INCONSISTENT,
         NUMLIB_FATAL},
        {"a lower bound above its upper", 0, 0, {}, {}, {1, -5}, {0, 5}, NUMLIB_MATH_XLB_LESS_XUB, NUMLIB_TERMINAL},
        {"more equalities than constraints", 1, 2, {1, 1}, {1}, {-5, -5}, {5, 5}, NUMLIB_MATH_NEQ_LESS_EQUAL_NCON,
         NUMLIB_TERMINAL},
        {"negative constraint count", -1, 0, {1, 1}, {1}, {-5, -5}, {5, 5}, NUMLIB_MATH_NCON_NOT_NEGATIVE,
         NUMLIB_TERMINAL},
        {"negative equality count", 1, -1, {1, 1}, {1}, {-5, -5}, {5, 5}, NUMLIB_MATH_NEQ_NOT_NEGATIVE,
         NUMLIB_TERMINAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        std::vector<double> a = c.a, b = c.b, lo = c.lo, hi = c.hi, x(2, 99);
        EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 2, c.c, c.e, a.data(), b.data(), lo.data(), hi.data(),
                                         int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                  nullptr);
        // The checks below read the last delivery, and back() on an empty vector is undefined, so
        // an empty record has to stop the test here.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code) << g_deliveries.back().text;
        EXPECT_EQ(g_deliveries.back().type, c.type);
    }
    std::vector<double> a = p.a, b = p.b, lo = p.lo, hi = p.hi, x0 = p.x0, x(2);
    // Settings out of range.
    double acc = -1;
    RecordBoth();
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 0, 1, 0, a.data(), b.data(), lo.data(), hi.data(), int64_t{0}), nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NVAR_NEED_POSITIVE);
    RecordBoth();
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 2, 1, 0, a.data(), b.data(), lo.data(), hi.data(), int64_t{NUMLIB_OPT_ACC},
                                     &acc, int64_t{0}),
              nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_ACC_NOT_NEGATIVE);
    RecordBoth();
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 2, 1, 0, a.data(), b.data(), lo.data(), hi.data(),
                                     int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{0}, int64_t{0}),
              nullptr);
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_MAXFCN_NOT_NEGATIVE);
    // The evaluation limit: fatal, the last feasible point and its value stored.
    RecordBoth();
    // The limit is compared with an absolute count, so the count restarts here. No gradient is
    // passed, so evaluations at difference points use up the limit too.
    g_calls = 0;
    double f = 0;
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 2, 1, 0, a.data(), b.data(), lo.data(), hi.data(),
                                     int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{4},
                                     int64_t{NUMLIB_OPT_OBJ}, &f, int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
              nullptr);
    EXPECT_EQ(g_calls, 4);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_FCN_EVAL_EXCEEDED_MAXFCN);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
    // The error return is null, yet x and f are filled. The bound on x0 must hold exactly, while
    // the row gets 1e-12 for rounding.
    EXPECT_GE(x[0], 2);
    EXPECT_GE(10 * x[0] - x[1], 10 - 1e-12);
    // Exact equality is intended: the same function at the same point gives the same bits, so f
    // must come from the stored x and not from a later trial point.
    EXPECT_EQ(f, p.f(x.data()));
}

// A value or gradient that is NaN or infinite ends the entry with the
// terminal NAN_NOT_ALLOWED, nothing stored: at the start, later in the
// iteration (difference points included) and from the gradient.
double g_bad = 0;
int g_bad_from = 1;  // the first call of the function that returns it; 0: the gradient does
void bad_fcn(int64_t n, double *x, double *f) {
    d_fcn(n, x, f);
    // d_fcn has already advanced g_calls, so a threshold of 1 spoils the very first value. Every
    // later value is spoiled as well.
    if (g_bad_from > 0 && g_calls >= g_bad_from) *f = g_bad;
}
void bad_grad(int64_t n, double *x, double *g) {
    d_grad(n, x, g);
    // Only the second component is spoiled, so a check that looked at the first alone would not
    // notice.
    if (g_bad_from == 0) g[1] = g_bad;
}

TEST(MinConGenLin, NonFiniteValuesAndGradientsEndTheEntry) {
    const Problem &p = problems()[0];
    const double inf = std::numeric_limits<double>::infinity();
    // 1 spoils the value at the start, 2 and 6 spoil later evaluations, and 0 leaves the values
    // alone and spoils the gradient.
    for (int from : {1, 2, 6, 0})
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE("from call " + std::to_string(from) + ": " + std::to_string(bad));
            RecordBoth();
            g_p = &p;
            g_calls = 0, g_bad = bad, g_bad_from = from;
            // The 99s here and the 7 in f are markers: they must survive the call, which shows
            // that nothing was stored.
            std::vector<double> a = p.a, b = p.b, lo = p.lo, hi = p.hi, x0 = p.x0, x = {99, 99};
            double f = 7;
            EXPECT_EQ(imsl_d_min_con_gen_lin(bad_fcn, 2, 1, 0, a.data(), b.data(), lo.data(), hi.data(),
                                             int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_OBJ}, &f,
                                             int64_t{NUMLIB_OPT_GRADIENT}, from == 0 ? bad_grad : nullptr,
                                             int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
                      nullptr);
            ASSERT_FALSE(g_deliveries.empty());
            EXPECT_EQ(g_deliveries.back().code, NUMLIB_MATH_NAN_NOT_ALLOWED) << g_deliveries.back().text;
            EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
            EXPECT_EQ(x, (std::vector<double>{99, 99}));
            EXPECT_EQ(f, 7);
        }
}

// A stop requested from the function ends the entry when the function
// returns: no further call, no error; the next call runs to its end.
TEST(MinConGenLin, StopRequestedFromTheFunctionEndsTheEntry) {
    const Problem &p = problems()[3];
    RecordBoth();
    g_p = &p;
    g_calls = 0;
    g_stop_at = 3;
    std::vector<double> a = p.a, b = p.b, lo = p.lo, hi = p.hi, x(3);
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 3, 1, 0, a.data(), b.data(), lo.data(), hi.data(),
                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
              nullptr);
    EXPECT_EQ(g_calls, 3);
    // A null result alone could also mean an error. The empty record and the held type of 0 tell a
    // requested stop from a failure.
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(imsl_n1rty(1), 0);
    // Without this the request would stay armed, and a later test that restarts g_calls at 0 would
    // be stopped at its third call.
    g_stop_at = -1;
    EXPECT_EQ(imsl_d_min_con_gen_lin(d_fcn, 3, 1, 0, a.data(), b.data(), lo.data(), hi.data(),
                                     int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), int64_t{0}),
              x.data());
    EXPECT_NEAR(x[0], 4.0 / 3, 1e-7);
}

}  // namespace
