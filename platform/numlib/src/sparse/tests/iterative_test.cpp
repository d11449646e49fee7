// Conjugate gradients and restarted GMRES with C++ operators, in both
// precisions, against closed forms and direct solves (LAPACKE).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include <lapacke.h>

#include <numlib/iterative.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

using Vec = std::vector<double>;
using Op = std::function<void(const double *, double *)>;

// The solver entries take plain function pointers with no context argument, so the operator and
// preconditioner under test live in these globals. A test sets g_op, and g_pre if it is used,
// before solving.
Op g_op, g_pre;
// Length of the vectors the callbacks handle. Solve and Residual set it from b; a test that calls
// an entry directly sets it itself, since run would otherwise copy the wrong number of elements.
int64_t g_n = 0;
// Counts operator calls only: preconditioner calls and the direct call in Residual leave it alone.
// Solve resets it at its start.
int g_op_calls = 0;
// When true, run overwrites the input vector after producing the output, so a solver that still
// relied on that vector would go wrong.
bool g_scribble = false;

// Bridges both precisions to one double-precision Op: the input is widened into x, f works on
// local vectors, and only the result is rounded to T. The input is spoiled last, with 1e30, which
// is still finite in float.
template <class T>
void run(const Op &f, T *in, T *out) {
    Vec x(in, in + g_n), y(static_cast<std::size_t>(g_n));
    f(x.data(), y.data());
    for (int64_t i = 0; i < g_n; ++i) out[i] = static_cast<T>(y[static_cast<std::size_t>(i)]);
    if (g_scribble)
        for (int64_t i = 0; i < g_n; ++i) in[i] = static_cast<T>(1e30);
}
void d_op(double *in, double *out) { ++g_op_calls, run(g_op, in, out); }
void f_op(float *in, float *out) { ++g_op_calls, run(g_op, in, out); }
void d_pre(double *in, double *out) { run(g_pre, in, out); }
void f_pre(float *in, float *out) { run(g_pre, in, out); }

// A dense row-major matrix as an operator.
Op Dense(const Vec &a, int64_t n) {
    // The matrix is captured by value, so the operator stays valid when Dense was given a
    // temporary, as in Dense({4, 1, 1, 3}, 2).
    return [a, n](const double *x, double *y) {
        for (int64_t i = 0; i < n; ++i) {
            double s = 0;
            for (int64_t j = 0; j < n; ++j) s += a[static_cast<std::size_t>(i * n + j)] * x[j];
            y[i] = s;
        }
    };
}

// The 5-point Laplacian on a k x k grid, and an upwind convection-diffusion
// operator on it (velocity c along both axes).
Vec Laplacian(int k, double c = 0) {
    // Unknown i = r * k + s is the grid point in row r, column s. With c = 2.5 the diagonal is 9,
    // the two upwind neighbours are -3.5 and the other two -1, so an interior row sums to 0. Any
    // nonzero c makes the matrix nonsymmetric.
    const int n = k * k;
    Vec a(static_cast<std::size_t>(n) * n, 0.0);
    auto at = [&](int i, int j) -> double & { return a[static_cast<std::size_t>(i) * n + j]; };
    for (int r = 0; r < k; ++r)
        for (int s = 0; s < k; ++s) {
            const int i = r * k + s;
            at(i, i) = 4 + 2 * c;
            if (r > 0) at(i, i - k) = -1 - c;
            if (r + 1 < k) at(i, i + k) = -1;
            // The guards on s matter as much as those on r: for k = 8, unknowns 7 and 8 are
            // adjacent in number but lie at opposite ends of two grid rows and must not be
            // coupled.
            if (s > 0) at(i, i - 1) = -1 - c;
            if (s + 1 < k) at(i, i + 1) = -1;
        }
    return a;
}

// Both arguments are by value because dgesv overwrites them, the matrix with its LU factors and b
// with the solution. In row-major layout the leading dimension of b is the number of right-hand
// sides, here 1.
Vec DirectSolve(Vec a, Vec b) {
    const int n = static_cast<int>(b.size());
    std::vector<lapack_int> piv(static_cast<std::size_t>(n));
    EXPECT_EQ(0, LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), 1));
    return b;
}

// Both GMRES variants use the same library entry; Solve tells them apart by adding the Householder
// option word.
enum class Method { Cg, GmresMgs, GmresHouseholder };

// Describes one solver call. A field left at its default makes Solve omit that option altogether,
// so the library's own default applies.
struct SolveSpec {
    Method method = Method::Cg;
    bool dbl = true;
    // Two negative values differ: -1 omits the option, while -2 makes Solve pass the invalid
    // tolerance -1e-3.
    double tol = -1;          // < 0: the default
    int64_t max_iter = 0;     // 0: the default
    int64_t kdmax = 0;        // 0: the default
    bool pre = false;
    // Borrowed, so the vector must live until Solve returns. It holds the diagonal in double;
    // Solve makes the float copy.
    const Vec *jacobi = nullptr;
};

// x is a copy of the output array whatever the outcome, and returned says whether the entry gave
// back the caller's own array.
struct Result {
    Vec x;
    int64_t count = -1;
    bool returned = false;
};

// Builds the option list at run time, calls the entry for the chosen method and precision, and
// collects the outcome. It reports no failure itself; tests look at g_deliveries.
Result Solve(const SolveSpec &r, const Vec &b) {
    g_n = static_cast<int64_t>(b.size());
    g_op_calls = 0;
    const int64_t n = g_n;
    Result res;
    // Passed by address when max_iter is set: it carries the limit in and the iteration count out.
    // With max_iter 0 it is not passed and the result's count stays 0.
    int64_t count = r.max_iter;
    std::vector<int64_t> w;
    // The -7 fill makes an untouched output array recognisable. These vectors are declared before
    // the option list so that the addresses stored in it stay valid through the call.
    std::vector<float> fb(b.begin(), b.end()), fx(b.size(), -7.0f), ftol(1), fj;
    Vec db(b), dx(b.size(), -7.0), dtol(1), dj;
    void *x = r.dbl ? static_cast<void *>(dx.data()) : static_cast<void *>(fx.data());
    // Each option is a code word, followed by a value or an address stored as an integer where it
    // takes one.
    w.push_back(NUMLIB_OPT_RETURN_USER), w.push_back(reinterpret_cast<intptr_t>(x));
    if (r.tol >= 0 || r.tol == -2) {
        dtol[0] = r.tol == -2 ? -1e-3 : r.tol;
        ftol[0] = static_cast<float>(dtol[0]);
        w.push_back(r.method == Method::Cg ? NUMLIB_OPT_REL_ERR : NUMLIB_OPT_GMRES_TOL);
        // The tolerance goes by address, so the pointer must match the precision of the entry: it
        // reads a double or a float there.
        w.push_back(r.dbl ? reinterpret_cast<intptr_t>(dtol.data()) : reinterpret_cast<intptr_t>(ftol.data()));
    }
    if (r.max_iter != 0) w.push_back(NUMLIB_OPT_MAX_ITER), w.push_back(reinterpret_cast<intptr_t>(&count));
    if (r.kdmax != 0) w.push_back(NUMLIB_OPT_KDMAX), w.push_back(r.kdmax);
    if (r.method == Method::GmresHouseholder) w.push_back(NUMLIB_OPT_HOUSEHOLDER);
    if (r.jacobi) {
        dj = *r.jacobi;
        fj.assign(dj.begin(), dj.end());
        w.push_back(NUMLIB_OPT_JACOBI);
        w.push_back(r.dbl ? reinterpret_cast<intptr_t>(dj.data()) : reinterpret_cast<intptr_t>(fj.data()));
    }
    if (r.pre) {
        w.push_back(NUMLIB_OPT_PRECOND);
        w.push_back(r.dbl ? reinterpret_cast<intptr_t>(&d_pre) : reinterpret_cast<intptr_t>(&f_pre));
    }
    while (w.size() < 16) w.push_back(0);
    const bool cg = r.method == Method::Cg;
// A variadic call needs a fixed number of arguments in the source, so sixteen words are always
// passed. The fullest list takes 2 + 2 + 2 + 2 + 1 + 2 + 2 = 13, which leaves at least three zeros
// to end it.
#define W w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]
    if (r.dbl) {
        double *p = cg ? imsl_d_lin_sol_def_cg(n, d_op, db.data(), W) : imsl_d_lin_sol_gen_min_residual(n, d_op, db.data(), W);
        res.returned = p == dx.data();
        // Copied even when the entry returns null, so tests can inspect the last iterate after a
        // warning or a fatal error.
        res.x = dx;
    } else {
        float *p = cg ? imsl_f_lin_sol_def_cg(n, f_op, fb.data(), W) : imsl_f_lin_sol_gen_min_residual(n, f_op, fb.data(), W);
        res.returned = p == fx.data();
        res.x.assign(fx.begin(), fx.end());
    }
#undef W
    res.count = count;
    return res;
}

// Relative residual |b - Ax| / |b| in the 2-norm, computed in double even for a float solution. It
// calls op directly, bypassing run, and needs a nonzero b.
double Residual(const Op &op, const Vec &x, const Vec &b) {
    Vec ax(b.size());
    g_n = static_cast<int64_t>(b.size());
    op(x.data(), ax.data());
    double s = 0, t = 0;
    for (std::size_t i = 0; i < b.size(); ++i) s += (b[i] - ax[i]) * (b[i] - ax[i]), t += b[i] * b[i];
    return std::sqrt(s / t);
}

const Method kMethods[] = {Method::Cg, Method::GmresMgs, Method::GmresHouseholder};
const char *Name(Method m) { return m == Method::Cg ? "CG" : m == Method::GmresMgs ? "GMRES-MGS" : "GMRES-HH"; }

Vec Ramp(std::size_t n) {
    Vec b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = 1.0 + std::sin(0.7 * static_cast<double>(i));
    return b;
}

// Warnings count as failures here too, since every recorded delivery is reported.
void ExpectNoErrors() {
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << d.type << " " << d.code << " " << d.text;
}

}  // namespace

TEST(NumlibIterative, TwoByTwoSystemInBothPrecisions) {
    // The determinant is 4 * 3 - 1 * 1 = 11, so for b = (1, 2) the solution is ((3 - 2) / 11, (8 -
    // 1) / 11) = (1/11, 7/11).
    g_op = Dense({4, 1, 1, 3}, 2);
    g_scribble = false;
    for (Method m : kMethods)
        for (bool dbl : {true, false}) {
            SCOPED_TRACE(testing::Message() << Name(m) << (dbl ? " double" : " float"));
            RecordBoth();
            SolveSpec r;
            // The tolerance is left out, so this also exercises the default in each precision.
            r.method = m, r.dbl = dbl, r.max_iter = 100;
            const Result res = Solve(r, {1, 2});
            EXPECT_TRUE(res.returned);
            const double tol = dbl ? 1e-7 : 1e-3;
            EXPECT_NEAR(1.0 / 11, res.x[0], tol);
            EXPECT_NEAR(7.0 / 11, res.x[1], tol);
            EXPECT_GE(res.count, 1);
            // With two unknowns, both CG and GMRES finish within two steps in exact arithmetic.
            EXPECT_LE(res.count, 2);
            ExpectNoErrors();
        }
}

TEST(NumlibIterative, KDistinctEigenvaluesConvergeWithinKPlusOneSteps) {
    // Three 2 x 2 blocks of eigenvalues {1, 3} and a diagonal of 2, 5: k = 4.
    const int64_t n = 10;
    Vec a(n * n, 0.0);
    for (int blk = 0; blk < 3; ++blk) {
        const int64_t i = 2 * blk;
        a[i * n + i] = 2, a[i * n + i + 1] = 1, a[(i + 1) * n + i] = 1, a[(i + 1) * n + i + 1] = 2;
    }
    // Entries 6 and 7 are 2, entries 8 and 9 are 5, so the distinct eigenvalues are 1, 2, 3 and 5.
    for (int64_t i = 6; i < n; ++i) a[i * n + i] = i < 8 ? 2 : 5;
    g_op = Dense(a, n);
    for (Method m : kMethods) {
        SCOPED_TRACE(Name(m));
        RecordBoth();
        SolveSpec r;
        // A Krylov space of size n = 10 keeps GMRES from restarting before the step bound; a
        // restart would discard the space and void the eigenvalue argument.
        r.method = m, r.tol = 1e-10, r.max_iter = 100, r.kdmax = m == Method::Cg ? 0 : n;
        const Vec b = Ramp(n);
        const Result res = Solve(r, b);
        // Four steps suffice in exact arithmetic; the fifth allows for rounding.
        EXPECT_LE(res.count, 5);
        EXPECT_LE(Residual(g_op, res.x, b), 1e-10);
        ExpectNoErrors();
    }
}

TEST(NumlibIterative, LaplacianAndConvectionDiffusionAgainstDirectSolves) {
    struct Case {
        const char *what;
        double c;
        bool spd;
    };
    for (const Case &c : {Case{"Laplacian", 0, true}, Case{"convection-diffusion", 2.5, false}}) {
        const Vec a = Laplacian(8, c.c);
        g_op = Dense(a, 64);
        const Vec b = Ramp(64);
        const Vec exact = DirectSolve(a, b);
        for (Method m : kMethods) {
            // CG requires a symmetric matrix, which the convection term destroys.
            if (m == Method::Cg && !c.spd) continue;
            for (bool dbl : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.what << " " << Name(m) << (dbl ? " double" : " float"));
                RecordBoth();
                SolveSpec r;
                r.method = m, r.dbl = dbl, r.max_iter = 2000, r.tol = dbl ? 1e-10 : 1e-5;
                const Result res = Solve(r, b);
                ExpectNoErrors();
                // The float bound is twice the requested 1e-5, because the residual is recomputed
                // in double and shows the rounding of the float iteration.
                EXPECT_LE(Residual(g_op, res.x, b), dbl ? 1e-10 : 2e-5);
                double err = 0, scale = 0;
                for (std::size_t i = 0; i < b.size(); ++i)
                    err = std::max(err, std::fabs(res.x[i] - exact[i])), scale = std::max(scale, std::fabs(exact[i]));
                // The error can exceed the residual by up to the condition number, so this bound
                // is 100 times looser than the requested tolerance.
                EXPECT_LE(err, (dbl ? 1e-8 : 1e-3) * scale);
            }
        }
    }
}

TEST(NumlibIterative, GramSchmidtAndHouseholderAgree) {
    const Vec a = Laplacian(6, 1.0);
    g_op = Dense(a, 36);
    const Vec b = Ramp(36);
    RecordBoth();
    SolveSpec r;
    // kdmax = 10 is well below the 36 unknowns, so a solve needing more than ten steps has to
    // restart.
    r.tol = 1e-12, r.max_iter = 1000, r.kdmax = 10;
    r.method = Method::GmresMgs;
    const Result mgs = Solve(r, b);
    r.method = Method::GmresHouseholder;
    const Result hh = Solve(r, b);
    ExpectNoErrors();
    for (std::size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(mgs.x[i], hh.x[i], 1e-10);
}

TEST(NumlibIterative, JacobiAndExactInversePreconditioners) {
    // A diagonal operator: Jacobi with its own diagonal and the exact inverse
    // as preconditioner routine each solve it in one step.
    const int64_t n = 20;
    Vec d(n);
    // The diagonal runs from 1 to 191, so without preconditioning one step would not be enough.
    for (int64_t i = 0; i < n; ++i) d[i] = 1.0 + 10.0 * i;
    g_op = [d](const double *x, double *y) {
        for (std::size_t i = 0; i < d.size(); ++i) y[i] = d[i] * x[i];
    };
    g_pre = [d](const double *x, double *y) {
        for (std::size_t i = 0; i < d.size(); ++i) y[i] = x[i] / d[i];
    };
    const Vec b = Ramp(n);
    for (bool dbl : {true, false}) {
        RecordBoth();
        SolveSpec r;
        r.dbl = dbl, r.max_iter = 100, r.tol = dbl ? 1e-10 : 1e-5;
        r.jacobi = &d;
        EXPECT_EQ(1, Solve(r, b).count);
        r.jacobi = nullptr, r.pre = true;
        EXPECT_EQ(1, Solve(r, b).count);
        // The routine wins over a diagonal that would be refused.
        const Vec bad(n, 0.0);
        // An all-zero diagonal would be refused if it were used, so a clean solve here shows that
        // the routine takes precedence.
        r.jacobi = &bad;
        EXPECT_EQ(1, Solve(r, b).count);
        r.jacobi = nullptr;
        r.method = Method::GmresMgs;
        EXPECT_EQ(1, Solve(r, b).count);
        r.method = Method::GmresHouseholder;
        EXPECT_EQ(1, Solve(r, b).count);
        ExpectNoErrors();
    }
}

TEST(NumlibIterative, ToleranceSweepMetAndCountsDoNotGrowAsItLoosens) {
    g_op = Dense(Laplacian(8, 0), 64);
    const Vec b = Ramp(64);
    for (Method m : kMethods) {
        // Starts above the limit of 5000, so the first comparison passes. Tolerances then run from
        // tightest to loosest, and each count may not exceed the one before.
        int64_t last = 1 << 30;
        for (double tol : {1e-12, 1e-9, 1e-6, 1e-3, 1e-1}) {
            SCOPED_TRACE(testing::Message() << Name(m) << " " << tol);
            RecordBoth();
            SolveSpec r;
            r.method = m, r.tol = tol, r.max_iter = 5000;
            const Result res = Solve(r, b);
            ExpectNoErrors();
            EXPECT_LE(Residual(g_op, res.x, b), tol);
            EXPECT_LE(res.count, last);
            last = res.count;
        }
    }
}

TEST(NumlibIterative, ConditionsKeepTheLastIterateAndTheCount) {
    const Vec b = Ramp(8);
    // Indefinite under CG: fatal.
    {
        RecordBoth();
        Vec a(64, 0.0);
        // The diagonal alternates -2, 1. With b as the first search direction, the product b'Ab is
        // about -13.5 + 6.6 = -6.9, so CG meets negative curvature in its first step and the count
        // is 1.
        for (int i = 0; i < 8; ++i) a[i * 8 + i] = i % 2 ? 1.0 : -2.0;
        g_op = Dense(a, 8);
        SolveSpec r;
        r.max_iter = 100;
        const Result res = Solve(r, b);
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_FATAL, g_deliveries[0].type);
        EXPECT_EQ(NUMLIB_MATH_NOT_POSITIVE_DEFINITE_A, g_deliveries[0].code);
        EXPECT_EQ(1, res.count);
        EXPECT_EQ(0.0, res.x[0]);  // written: the first iterate is 0
    }
    // The limit reached: a warning, the last iterate and the limit.
    g_op = Dense(Laplacian(8, 0), 64);
    const Vec b64 = Ramp(64);
    for (Method m : kMethods) {
        SCOPED_TRACE(Name(m));
        RecordBoth();
        SolveSpec r;
        r.method = m, r.max_iter = 3, r.tol = 1e-12;
        const Result res = Solve(r, b64);
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_WARNING, g_deliveries[0].type);
        EXPECT_EQ(NUMLIB_MATH_NO_CONVERGENCE, g_deliveries[0].code);
        EXPECT_EQ(3, res.count);
        // The zero vector has a relative residual of exactly 1, so three steps must have made some
        // progress.
        EXPECT_LT(Residual(g_op, res.x, b64), 1.0);
    }
    // A singular, inconsistent system stagnates under GMRES.
    for (Method m : {Method::GmresMgs, Method::GmresHouseholder}) {
        SCOPED_TRACE(Name(m));
        RecordBoth();
        Vec a(64, 0.0);
        for (int i = 0; i < 7; ++i) a[i * 8 + i] = 1.0 + i;  // last row and column 0
        g_op = Dense(a, 8);
        SolveSpec r;
        r.method = m, r.max_iter = 1000, r.tol = 1e-8;
        const Result res = Solve(r, b);
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_WARNING, g_deliveries[0].type);
        EXPECT_EQ(NUMLIB_MATH_GMRES_STAGNATION, g_deliveries[0].code);
        // The residual cannot fall below b's part outside the range.
        double bnorm = 0;
        for (double v : b) bnorm += v * v;
        // No x can change the last component of Ax, which is 0. Here b[7] = 1 + sin(4.9), about
        // 0.0175, and |b| is about 3.65, so the residual stops near 0.0048, far above the
        // tolerance of 1e-8.
        EXPECT_GE(Residual(g_op, res.x, b), 0.99 * std::fabs(b[7]) / std::sqrt(bnorm));
        EXPECT_LT(Residual(g_op, res.x, b), 1.01 * std::fabs(b[7]) / std::sqrt(bnorm));
        // The run must end because stagnation was detected, not because the limit was reached.
        EXPECT_LT(res.count, 1000);
    }
}

TEST(NumlibIterative, ZeroRightHandSideAndScribblingOperator) {
    g_op = Dense(Laplacian(4, 0), 16);
    for (Method m : kMethods) {
        SCOPED_TRACE(Name(m));
        RecordBoth();
        SolveSpec r;
        r.method = m, r.max_iter = 50;
        const Result zero = Solve(r, Vec(16, 0.0));
        // The count must be overwritten from the limit of 50 to 0, and the solution set to zero
        // without calling the operator.
        EXPECT_EQ(0, zero.count);
        EXPECT_EQ(0, g_op_calls);
        for (double v : zero.x) EXPECT_EQ(0.0, v);
        // The operator overwrites its input after reading it.
        g_scribble = true;
        r.tol = 1e-10;
        const Vec b = Ramp(16);
        const Result res = Solve(r, b);
        // The flag is global, so it is cleared before the next method and later tests.
        g_scribble = false;
        EXPECT_LE(Residual(g_op, res.x, b), 1e-10);
        ExpectNoErrors();
    }
}

TEST(NumlibIterative, BadArgumentsAreTerminal) {
    g_op = Dense({4, 1, 1, 3}, 2);
    struct Bad {
        const char *what;
        Method m;
        int64_t n, max_iter, kdmax;
        // Uses the codes of SolveSpec::tol: -1 omits the option, -2 passes a negative tolerance.
        double tol;
        Vec jacobi;
        int64_t code;
    };
    const Bad kBad[] = {
        {"n 0", Method::Cg, 0, 10, 0, -1, {}, NUMLIB_MATH_NEGATIVE_ORDER},
        {"n -1", Method::GmresMgs, -1, 10, 0, -1, {}, NUMLIB_MATH_NEGATIVE_ORDER},
        {"iterations 0", Method::Cg, 2, -5, 0, -1, {}, NUMLIB_MATH_BAD_MAX_ITERATIONS},
        {"iterations -5", Method::GmresHouseholder, 2, -5, 0, -1, {}, NUMLIB_MATH_BAD_MAX_ITERATIONS},
        {"tolerance", Method::Cg, 2, 10, 0, -2, {}, NUMLIB_MATH_TOL_OUT_OF_RANGE},
        {"tolerance", Method::GmresMgs, 2, 10, 0, -2, {}, NUMLIB_MATH_TOL_OUT_OF_RANGE},
        {"kdmax", Method::GmresMgs, 2, 10, -3, -1, {}, NUMLIB_MATH_BAD_KDMAX},
        {"jacobi zero", Method::Cg, 2, 10, 0, -1, {1, 0}, NUMLIB_MATH_BAD_JACOBI_PRECONDITION},
        {"jacobi signs", Method::Cg, 2, 10, 0, -1, {1, -1}, NUMLIB_MATH_BAD_JACOBI_PRECONDITION},
    };
    for (const Bad &c : kBad)
        for (bool dbl : {true, false}) {
            SCOPED_TRACE(c.what);
            RecordBoth();
            SolveSpec r;
            r.method = c.m, r.dbl = dbl, r.max_iter = c.max_iter, r.kdmax = c.kdmax, r.tol = c.tol;
            if (!c.jacobi.empty()) r.jacobi = &c.jacobi;
            Vec b(static_cast<std::size_t>(std::max<int64_t>(c.n, 0)), 1.0);
            // An order below 1 still gets a real two-element b, so the order is the only bad
            // argument.
            if (c.n < 1) b.assign(2, 1.0);
            g_n = 2;
            g_op_calls = 0;
            int64_t count = c.max_iter;
            // Solve takes n from the size of b and cannot express an order of 0 or -1, so these
            // rows call the entry directly.
            if (c.n < 1) {
                double x[2];
                if (c.m == Method::Cg)
                    EXPECT_EQ(nullptr, imsl_d_lin_sol_def_cg(c.n, d_op, b.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x, 0));
                else
                    EXPECT_EQ(nullptr, imsl_d_lin_sol_gen_min_residual(c.n, d_op, b.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x, 0));
            } else {
                EXPECT_FALSE(Solve(r, b).returned);
            }
            (void)count;
            // Bad arguments must be rejected before the operator is first called.
            EXPECT_EQ(0, g_op_calls);
            ASSERT_EQ(1u, g_deliveries.size());
            EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
            EXPECT_EQ(c.code, g_deliveries[0].code);
        }
}

TEST(NumlibIterative, WithoutAnOutputArrayTheSolutionIsHandedOut) {
    g_op = Dense({4, 1, 1, 3}, 2);
    // Solve is bypassed here, so the length used by d_op and f_op is set by hand.
    g_n = 2;
    RecordBoth();
    double b[2] = {1, 2};
    double *x = imsl_d_lin_sol_def_cg(2, d_op, b, 0);
    ASSERT_NE(nullptr, x);
    EXPECT_NEAR(1.0 / 11, x[0], 1e-7);
    // Without a caller's array the library allocates the result, and the caller must release it
    // with the library's own function.
    imsl_free_allocated_memory(x);
    float fb[2] = {1, 2};
    float *fx = imsl_f_lin_sol_gen_min_residual(2, f_op, fb, 0);
    ASSERT_NE(nullptr, fx);
    EXPECT_NEAR(7.0f / 11, fx[1], 1e-4);
    imsl_free_allocated_memory(fx);
    // A fatal error hands nothing out.
    g_op = Dense({-1, 0, 0, 1}, 2);
    // Checked before the failing call, so the single delivery counted below can only come from
    // that call.
    EXPECT_TRUE(g_deliveries.empty());
    // For A = diag(-1, 1) and b = (1, 2), the first CG direction gives -1 + 4 = 3, which is
    // positive. The second, (40/9, 20/9), gives (-1600 + 400) / 81, so the failure only shows
    // after one good step.
    EXPECT_EQ(nullptr, imsl_d_lin_sol_def_cg(2, d_op, b, 0));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_MATH_NOT_POSITIVE_DEFINITE_A, g_deliveries[0].code);
}

// A stop requested from the operator ends the entry after that call.
TEST(NumlibIterative, StopRequestedFromTheOperatorEndsTheEntry) {
    int calls = 0;
    g_op = [&calls](const double *x, double *y) {
        y[0] = 4 * x[0] + x[1], y[1] = x[0] + 3 * x[1];
        // Requested during the first product, whose output is already written; the solver must not
        // ask for a second.
        if (++calls == 1) numlib_request_stop();
    };
    RecordBoth();
    SolveSpec r;
    r.method = Method::GmresMgs, r.max_iter = 100;
    Solve(r, {1, 2});
    EXPECT_EQ(1, calls);
    // A requested stop is not reported as an error or a warning.
    EXPECT_TRUE(g_deliveries.empty());
}
