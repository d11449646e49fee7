// Linear programming: random feasible problems against scipy's HiGHS
// (golden/linprog.py), with feasibility and complementary slackness of the
// multipliers checked here; cycling and exponential-path classics; the
// outcomes and conditions the entry reports; the "no bound" conventions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

// One linear programme. trip lists the nonzero matrix entries as flat triples of row, column and
// value; bl always has m entries and c has n. The has_ flags say which of the optional arrays are
// passed to the entry. obj is the reference optimum.
struct Case {
    int m, n;
    bool has_bu, has_kinds, has_xlb, has_xub;
    std::vector<double> trip, bl, bu, c;
    std::vector<int64_t> kinds;
    std::vector<double> xlb, xub;
    double obj;
};

const std::vector<Case> kCases = {
#include "golden/linprog_golden.inc"
};

// From this size on, with either sign, a bound counts as absent.
constexpr double kBig = 1e30;

// Expands the triples to a full matrix stored by rows. The cast to size_t comes before the
// multiplication, so the size is not computed in int.
std::vector<double> dense(const Case &c) {
    std::vector<double> a(static_cast<size_t>(c.m) * c.n, 0.0);
    // The condition k + 2 < size keeps an incomplete last triple from being read, and an empty
    // list leaves a zero matrix. A repeated position overwrites the earlier value; the two are not
    // added.
    for (size_t k = 0; k + 2 < c.trip.size(); k += 3)
        a[static_cast<size_t>(c.trip[k]) * c.n + static_cast<size_t>(c.trip[k + 1])] = c.trip[k + 2];
    return a;
}

// Limits of the rows and bounds of the variables as the problem means them (+-inf: none).
void limits(const Case &c, std::vector<double> &rl, std::vector<double> &ru, std::vector<double> &xl,
            std::vector<double> &xu) {
    const double inf = INFINITY;
    rl.assign(c.m, 0);
    ru.assign(c.m, 0);
    for (int i = 0; i < c.m; ++i) {
        // Kinds: 1 has only an upper limit, 2 only a lower one, 3 both. Without an array each row
        // counts as kind 0.
        const int64_t k = c.has_kinds ? c.kinds[i] : 0;
        rl[i] = k == 1 ? -inf : c.bl[i];
        // Without separate upper limits bl serves as the upper limit too, which makes a row
        // without a kind an equality and gives a kind 1 row its limit from bl.
        ru[i] = k == 2 ? inf : (c.has_bu ? c.bu[i] : c.bl[i]);
    }
    // A variable without given bounds ranges from 0 upwards, not over the whole line.
    xl.assign(c.n, 0);
    xu.assign(c.n, inf);
    for (int j = 0; j < c.n; ++j) {
        // The size is tested regardless of sign, so a lower bound of +1e30 also means that there
        // is none.
        if (c.has_xlb) xl[j] = std::fabs(c.xlb[j]) >= kBig ? -inf : c.xlb[j];
        if (c.has_xub) xu[j] = std::fabs(c.xub[j]) >= kBig ? inf : c.xub[j];
    }
}

// Rows and bounds hold; a multiplier or reduced cost is nonzero only where
// its row or variable sits at the limit its sign names.
void expect_optimal(const Case &c, const std::vector<double> &a, const std::vector<double> &x,
                    const std::vector<double> &y, double tol) {
    // These conditions suffice for optimality by themselves: a feasible point whose multipliers
    // and reduced costs have the right signs, and vanish away from the limits, is optimal up to
    // the tolerance. The check therefore doesn't depend on the reference value.
    std::vector<double> rl, ru, xl, xu;
    limits(c, rl, ru, xl, xu);
    // Scales for deciding when a multiplier or reduced cost counts as zero; starting at 1 keeps
    // the threshold from shrinking below tol when all values are small.
    double ys = 1, cs = 1;
    for (double v : y) ys = std::max(ys, std::fabs(v));
    for (double v : c.c) cs = std::max(cs, std::fabs(v));
    for (int i = 0; i < c.m; ++i) {
        // size adds up the magnitudes of the terms, so that cancellation is allowed for. Terms of
        // 1e6 and -1e6 leave s near 0 but size near 2e6, and with tol 1e-9 the row may be off by
        // about 2e-3.
        double s = 0, size = 1;
        for (int j = 0; j < c.n; ++j) {
            s += a[static_cast<size_t>(i) * c.n + j] * x[j];
            size += std::fabs(a[static_cast<size_t>(i) * c.n + j] * x[j]);
        }
        EXPECT_GE(s, rl[i] - tol * size) << "row " << i;
        EXPECT_LE(s, ru[i] + tol * size) << "row " << i;
        // In a minimisation a positive multiplier belongs to the lower limit, since raising that
        // limit raises the optimum; a negative one belongs to the upper limit. If the named limit
        // is infinite the comparison fails, as it must.
        if (y[i] > tol * ys) {
            EXPECT_NEAR(s, rl[i], tol * size) << "multiplier " << y[i] << " of row " << i;
        }
        if (y[i] < -tol * ys) {
            EXPECT_NEAR(s, ru[i], tol * size) << "multiplier " << y[i] << " of row " << i;
        }
    }
    for (int j = 0; j < c.n; ++j) {
        const double scale = 1 + std::fabs(x[j]);
        EXPECT_GE(x[j], xl[j] - tol * scale) << "x " << j;
        EXPECT_LE(x[j], xu[j] + tol * scale) << "x " << j;
        // Reduced cost of x_j: its cost less what the rows' multipliers account for. If positive,
        // the variable must sit at its lower bound; if negative, at its upper bound.
        double d = c.c[j];
        for (int i = 0; i < c.m; ++i) d -= y[i] * a[static_cast<size_t>(i) * c.n + j];
        if (d > tol * cs * ys) {
            EXPECT_NEAR(x[j], xl[j], tol * scale) << "reduced cost " << d << " of x " << j;
        }
        if (d < -tol * cs * ys) {
            EXPECT_NEAR(x[j], xu[j], tol * scale) << "reduced cost " << d << " of x " << j;
        }
    }
}

// Runs one case through the entry of T's precision. The returned pointer is the entry's own
// result, left for the caller to compare with x; x, y and obj live with the caller, while the
// converted input arrays last only for this call.
template <class T>
T *solve(const Case &c, std::vector<T> &x, std::vector<T> &y, T &obj) {
    const std::vector<double> ad = dense(c);
    std::vector<T> a(ad.begin(), ad.end()), bl(c.bl.begin(), c.bl.end()), bu(c.bu.begin(), c.bu.end()),
        cc(c.c.begin(), c.c.end()), xl(c.xlb.begin(), c.xlb.end()), xu(c.xub.begin(), c.xub.end());
    std::vector<int64_t> kinds = c.kinds;
    x.assign(c.n, 0);
    y.assign(c.m, 0);
    // Only the options the case gives, in the order the procedure passes them.
    std::vector<int64_t> w;
    // Appends a code and an address as two integers, which takes for granted that an address fits
    // in 64 bits.
    auto opt = [&](bool on, int64_t code, void *p) {
        if (!on) return;
        w.push_back(code);
        w.push_back(reinterpret_cast<int64_t>(p));
    };
    opt(c.has_bu, NUMLIB_OPT_UPPER_LIMIT, bu.data());
    opt(c.has_kinds, NUMLIB_OPT_CONSTR_TYPE, kinds.data());
    opt(c.has_xlb, NUMLIB_OPT_LOWER_BOUND, xl.data());
    opt(c.has_xub, NUMLIB_OPT_UPPER_BOUND, xu.data());
    // At most four options of two slots each. Unused slots become zeros, and the first zero ends
    // the list, so one fixed form of the call serves every combination. With only upper bounds, w
    // is the code, the address and six zeros.
    w.resize(8, 0);
    // T decides at compile time which entry is called; the other branch is discarded, so its
    // pointer types need not match.
    auto f = [](int64_t m, int64_t n, T *a, T *b, T *cc, auto... rest) {
        if constexpr (sizeof(T) == sizeof(double))
            return imsl_d_lin_prog(m, n, a, b, cc, rest...);
        else
            return imsl_f_lin_prog(m, n, a, b, cc, rest...);
    };
    return f(c.m, c.n, a.data(), bl.data(), cc.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x.data(),
             int64_t{NUMLIB_OPT_DUAL}, y.data(), int64_t{NUMLIB_OPT_OBJ}, &obj, w[0], w[1], w[2], w[3], w[4],
             w[5], w[6], w[7], int64_t{0});
}

// Every golden case up to max_m rows: the optimal value within obj_tol
// relative; in double also the optimality conditions.
template <class T>
void check_cases(int max_m, double obj_tol) {
    for (const Case &c : kCases) {
        // Limits the single-precision run to small problems; the double test passes 1 << 30, which
        // in effect lets every case through.
        if (c.m > max_m) continue;
        SCOPED_TRACE(testing::Message() << "m " << c.m << " n " << c.n);
        RecordBoth();
        std::vector<T> x, y;
        T obj = 0;
        const T *r = solve(c, x, y, obj);
        // A failed assertion leaves check_cases at once, so the remaining cases are then not run.
        ASSERT_EQ(r, x.data());
        EXPECT_TRUE(g_deliveries.empty());
        EXPECT_NEAR(obj, c.obj, obj_tol * std::max(1.0, std::fabs(c.obj)));
        // Left out for float, whose resolution is far coarser than the 1e-9 used here.
        if constexpr (sizeof(T) == sizeof(double)) expect_optimal(c, dense(c), x, y, 1e-9);
    }
}

TEST(LinearProg, RandomProblemsMatchHighsAndMeetTheOptimalityConditions) { check_cases<double>(1 << 30, 1e-9); }

// The float data are a slightly different problem; its optimum lies close by.
TEST(LinearProg, SinglePrecisionEntryOnTheSmallerProblems) { check_cases<float>(50, 1e-4); }

// -x0 - 3 x1 with x0 + x1 <= 1.5 (kind 1), x0 + x1 >= 0.5 (kind 2), 0 <= x <= 1.
TEST(LinearProg, KindsAndBoundsWithTheirMultipliers) {
    RecordBoth();
    // The 0 in bl belongs to the row with only an upper limit and the 0 in bu to the row with only
    // a lower one. Neither may be read as a limit: an upper limit of 0 on row 1 would contradict
    // its lower limit of 0.5.
    double a[] = {1, 1, 1, 1}, bl[] = {0, 0.5}, bu[] = {1.5, 0}, c[] = {-1, -3}, xl[] = {0, 0}, xu[] = {1, 1}, x[2],
           y[2], obj = 0;
    int64_t kinds[] = {1, 2};
    ASSERT_NE(imsl_d_lin_prog(2, 2, a, bl, c, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_UPPER_LIMIT}, bu,
                              int64_t{NUMLIB_OPT_CONSTR_TYPE}, kinds, int64_t{NUMLIB_OPT_LOWER_BOUND}, xl,
                              int64_t{NUMLIB_OPT_UPPER_BOUND}, xu, int64_t{NUMLIB_OPT_DUAL}, y, int64_t{NUMLIB_OPT_OBJ},
                              &obj, int64_t{0}),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    // x1 earns more per unit and goes to its bound of 1; row 0 then leaves 0.5 for x0, and the
    // objective is -0.5 - 3 = -3.5.
    EXPECT_NEAR(x[0], 0.5, 1e-14);
    EXPECT_NEAR(x[1], 1, 1e-14);
    EXPECT_NEAR(obj, -3.5, 1e-14);
    // The upper limit 1.5 holds: raising it by t lowers the optimum by t.
    EXPECT_NEAR(y[0], -1, 1e-14);
    // The row's sum is 1.5, well above its lower limit of 0.5, so its multiplier is exactly zero.
    EXPECT_EQ(y[1], 0);
    // Without kinds every row is an equality A x = b: x0 + 2 x1 = 2, x0 - x1 = 0.5, x >= 0.
    double a2[] = {1, 2, 1, -1}, b2[] = {2, 0.5}, c2[] = {1, 1}, x2[2], y2[2];
    ASSERT_NE(imsl_d_lin_prog(2, 2, a2, b2, c2, int64_t{NUMLIB_OPT_RETURN_USER}, x2, int64_t{NUMLIB_OPT_DUAL}, y2,
                              int64_t{0}),
              nullptr);
    // Subtracting the second equation from the first gives 3 x1 = 1.5, so x1 = 0.5 and x0 = 1.
    EXPECT_NEAR(x2[0], 1, 1e-14);
    EXPECT_NEAR(x2[1], 0.5, 1e-14);
    // c = A'y: 1 = y0 + y1, 1 = 2 y0 - y1.
    EXPECT_NEAR(y2[0], 2.0 / 3, 1e-14);
    // Adding the two equations gives 3 y0 = 2, which leaves 1/3 for y1.
    EXPECT_NEAR(y2[1], 1.0 / 3, 1e-14);
    // The same in single precision, the result in a block handed out.
    float af[] = {1, 1, 1, 1}, blf[] = {0, 0.5f}, buf[] = {1.5f, 0}, cf[] = {-1, -3}, xlf[] = {0, 0}, xuf[] = {1, 1},
          objf = 0;
    // Without RETURN_USER the entry hands out a block of its own, which the caller has to release
    // with imsl_free_allocated_memory.
    float *r = imsl_f_lin_prog(2, 2, af, blf, cf, int64_t{NUMLIB_OPT_UPPER_LIMIT}, buf, int64_t{NUMLIB_OPT_CONSTR_TYPE},
                               kinds, int64_t{NUMLIB_OPT_LOWER_BOUND}, xlf, int64_t{NUMLIB_OPT_UPPER_BOUND}, xuf,
                               int64_t{NUMLIB_OPT_OBJ}, &objf, int64_t{0});
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r[0], 0.5f);
    EXPECT_FLOAT_EQ(r[1], 1);
    EXPECT_FLOAT_EQ(objf, -3.5f);
    imsl_free_allocated_memory(r);
}

// Beale's example (1955), which cycles under Dantzig's rule with the
// textbook choice of leaving row.
TEST(LinearProg, BealesCyclingExampleReachesItsOptimum) {
    // The two zero limits make the point x = 0 degenerate: steps of length zero are possible
    // there, and those are what allow cycling. At the optimum x0 = 0.04 and x2 = 1, so the
    // objective is -0.03 - 0.02 = -0.05.
    RecordBoth();
    double a[] = {0.25, -60, -1.0 / 25, 9, 0.5, -90, -1.0 / 50, 3, 0, 0, 1, 0}, bl[] = {0, 0, 0}, bu[] = {0, 0, 1},
           c[] = {-0.75, 150, -1.0 / 50, 6}, x[4], obj = 0;
    int64_t kinds[] = {1, 1, 1};
    ASSERT_NE(imsl_d_lin_prog(3, 4, a, bl, c, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_UPPER_LIMIT}, bu,
                              int64_t{NUMLIB_OPT_CONSTR_TYPE}, kinds, int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_NEAR(obj, -0.05, 1e-15);
    EXPECT_NEAR(x[0], 0.04, 1e-15);
    EXPECT_NEAR(x[1], 0, 1e-15);
    EXPECT_NEAR(x[2], 1, 1e-15);
    EXPECT_NEAR(x[3], 0, 1e-15);
}

// Klee and Minty's cube in 8 dimensions: max sum 2^(n-j) x_j subject to
// sum_(j<i) 2^(i-j+1) x_j + x_i <= 5^i; optimum 5^8 at (0, ..., 0, 5^8).
struct KleeMinty {
    static constexpr int n = 8;
    double a[n * n] = {}, b[n], c[n];
    int64_t kinds[n];
    // The costs are negated because the entry minimises. With indices from 0, row 1 reads 4 x0 +
    // x1 <= 25 and row 2 reads 8 x0 + 4 x1 + x2 <= 125; the costs run from -128 to -1. The matrix
    // and the costs are powers of two, hence exact.
    KleeMinty() {
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < i; ++j) a[i * n + j] = std::ldexp(1.0, i - j + 1);
            a[i * n + i] = 1;
            b[i] = std::pow(5.0, i + 1);
            c[i] = -std::ldexp(1.0, n - 1 - i);
            kinds[i] = 1;
        }
    }
};

TEST(LinearProg, KleeMintyCube) {
    RecordBoth();
    KleeMinty k;
    double x[KleeMinty::n], obj = 0;
    // k.b fills both limit arguments, but every row is of kind 1, so only the upper limit counts.
    ASSERT_NE(imsl_d_lin_prog(KleeMinty::n, KleeMinty::n, k.a, k.b, k.c, int64_t{NUMLIB_OPT_RETURN_USER}, x,
                              int64_t{NUMLIB_OPT_UPPER_LIMIT}, k.b, int64_t{NUMLIB_OPT_CONSTR_TYPE}, k.kinds,
                              int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_NEAR(obj, -390625, 1e-9 * 390625);
    for (int j = 0; j + 1 < KleeMinty::n; ++j) EXPECT_NEAR(x[j], 0, 1e-9);
    EXPECT_NEAR(x[KleeMinty::n - 1], 390625, 1e-9 * 390625);
}

TEST(LinearProg, IterationLimitStopsWithTheObjectiveStored) {
    RecordBoth();
    KleeMinty k;
    double x[KleeMinty::n], obj = 1;
    // No separate upper limits are passed here: the rows of kind 1 then take theirs from k.b. The
    // result is not null, because reaching the limit is a warning and the point reached is still
    // returned.
    ASSERT_NE(imsl_d_lin_prog(KleeMinty::n, KleeMinty::n, k.a, k.b, k.c, int64_t{NUMLIB_OPT_RETURN_USER}, x,
                              int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{1}, int64_t{NUMLIB_OPT_CONSTR_TYPE}, k.kinds,
                              int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              nullptr);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_TOO_MANY_ITN);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    double f = 0;
    for (int j = 0; j < KleeMinty::n; ++j) f += k.c[j] * x[j];
    // The stored objective must belong to the returned point to the last bit.
    EXPECT_EQ(obj, f);
    EXPECT_LT(obj, 0);  // one step was taken
    // Strictly above the optimum, so the limit really did cut the run short.
    EXPECT_GT(obj, -390625);
}

TEST(LinearProg, InfeasibleAndUnboundedWarnWithObjectiveZero) {
    // x0 + x1 >= 3 with 0 <= x <= 1.
    double a[] = {1, 1}, bl[] = {3}, c[] = {1, 1}, xu[] = {1, 1}, x[2], obj = 7;
    int64_t kind2[] = {2};
    RecordBoth();
    ASSERT_EQ(imsl_d_lin_prog(1, 2, a, bl, c, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_CONSTR_TYPE},
                              kind2, int64_t{NUMLIB_OPT_UPPER_BOUND}, xu, int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              x);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_PROB_INFEASIBLE);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    // obj was 7 before the call, so the zero has been written by the entry.
    EXPECT_EQ(obj, 0);
    EXPECT_EQ(x[0], 1);  // the last basic point: both at their upper bounds
    EXPECT_EQ(x[1], 1);
    // min -x0 with x0 - x1 <= 1, x >= 0.
    double a2[] = {1, -1}, b2[] = {1}, c2[] = {-1, 0};
    // Along x0 = 1 + t, x1 = t the row holds with equality for every t >= 0 while the objective -1
    // - t falls without end.
    int64_t kind1[] = {1};
    // Back to 7, since the infeasible case has left a 0 that would hide a missing store.
    obj = 7;
    RecordBoth();
    ASSERT_EQ(imsl_d_lin_prog(1, 2, a2, b2, c2, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_CONSTR_TYPE},
                              kind1, int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              x);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_PROB_UNBOUNDED);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_EQ(obj, 0);
}

TEST(LinearProg, BoundsOfTenToTheThirtyMeanNone) {
    double a[] = {1, 1}, b[] = {1}, c[] = {1, 0}, x[2], obj = 0;
    int64_t kind2[] = {2};
    // x0 over a lower bound of -1e30: unbounded, not x0 = -1e30.
    for (double lower : {-1e30, -1e31}) {
        // x1 has no upper bound and can satisfy the row however far x0 falls. Taken literally, the
        // lower bound would give a finite optimum and no warning.
        double xl[] = {lower, 0};
        RecordBoth();
        ASSERT_NE(imsl_d_lin_prog(1, 2, a, b, c, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_CONSTR_TYPE},
                                  kind2, int64_t{NUMLIB_OPT_LOWER_BOUND}, xl, int64_t{NUMLIB_OPT_OBJ}, &obj,
                                  int64_t{0}),
                  nullptr);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_PROB_UNBOUNDED);
    }
    // A lower bound of 1e30 with an upper bound of 5: x0 <= 5 and no conflict.
    double xl[] = {1e30, 0}, xu[] = {5, 1e30}, cmax[] = {-1, 0};
    // Read as a real bound, the 1e30 would exceed the upper bound of 5 and the problem would be
    // refused. The cost of -1 drives x0 up to 5.
    RecordBoth();
    ASSERT_NE(imsl_d_lin_prog(1, 2, a, b, cmax, int64_t{NUMLIB_OPT_RETURN_USER}, x, int64_t{NUMLIB_OPT_CONSTR_TYPE},
                              kind2, int64_t{NUMLIB_OPT_LOWER_BOUND}, xl, int64_t{NUMLIB_OPT_UPPER_BOUND}, xu,
                              int64_t{NUMLIB_OPT_OBJ}, &obj, int64_t{0}),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(x[0], 5);
    EXPECT_EQ(obj, -5);
    // The same in single precision, where 1e30 is not exact.
    float af[] = {1, 1}, bf[] = {1}, cf[] = {1, 0}, xlf[] = {-1e30f, 0}, objf = 0;
    RecordBoth();
    float *r = imsl_f_lin_prog(1, 2, af, bf, cf, int64_t{NUMLIB_OPT_CONSTR_TYPE}, kind2,
                               int64_t{NUMLIB_OPT_LOWER_BOUND}, xlf, int64_t{NUMLIB_OPT_OBJ}, &objf, int64_t{0});
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_MATH_PROB_UNBOUNDED);
    imsl_free_allocated_memory(r);
}

TEST(LinearProg, ConditionsCarryTheirNames) {
    // Inputs for the conflicts: a row with lower limit 1 over upper limit 0, and a first variable
    // with lower bound 2 over upper bound 1. They matter only in the cases that pass them.
    double a[] = {1, 1}, bl[] = {1}, bu[] = {0}, c[] = {1, 1}, x[2], xl[] = {2, 0}, xu[] = {1, 1};
    int64_t k4[] = {4}, k3[] = {3}, k0[] = {0};
    struct Bad {
        int64_t m, n;
        const int64_t *kinds;
        bool limits, bounds;
        int64_t code;
    };
    // The first two rows show that zero variables and zero rows are refused, not just negative
    // counts; 4 is the first kind beyond the valid 0 to 3.
    for (const Bad &t : {Bad{1, 0, k0, false, false, NUMLIB_MATH_NEGATIVE_ORDER},
                         Bad{0, 2, k0, false, false, NUMLIB_MATH_NEG_CONSTRAINT_VALUE},
                         Bad{1, 2, k4, false, false, NUMLIB_MATH_WRONG_CONSTRAINT_TYPE},
                         Bad{1, 2, k3, true, false, NUMLIB_MATH_BOUNDS_INCONSISTENT},
                         Bad{1, 2, k0, false, true, NUMLIB_MATH_BOUNDS_INCONSISTENT}}) {
        SCOPED_TRACE(t.code);
        RecordBoth();
        std::vector<int64_t> w = {NUMLIB_OPT_CONSTR_TYPE, reinterpret_cast<int64_t>(t.kinds)};
        if (t.limits) w.insert(w.end(), {NUMLIB_OPT_UPPER_LIMIT, reinterpret_cast<int64_t>(bu)});
        if (t.bounds)
            w.insert(w.end(), {NUMLIB_OPT_LOWER_BOUND, reinterpret_cast<int64_t>(xl), NUMLIB_OPT_UPPER_BOUND,
                               reinterpret_cast<int64_t>(xu)});
        // Six slots hold the kinds plus either the limits or the bounds, padded with zeros that
        // end the list. A case with both flags set would need eight, and resize would cut off its
        // last pair.
        w.resize(6, 0);
        EXPECT_EQ(imsl_d_lin_prog(t.m, t.n, a, bl, c, int64_t{NUMLIB_OPT_RETURN_USER}, x, w[0], w[1], w[2], w[3], w[4],
                                  w[5], int64_t{0}),
                  nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, t.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

}  // namespace
