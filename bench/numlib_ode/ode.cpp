// The ODE entries on C++ right-hand sides: Runge-Kutta on Lorenz over
// [0, 100] beside Boost.Odeint's integrate_adaptive with a controlled
// runge_kutta_dopri5, and Adams-Gear (BDF, dense Newton, difference
// quotients) on a 200-equation Brusselator beside a direct CVODE call with
// the same settings. Absolute tolerance tol on both sides (norm kind 1).
// Medians of interleaved runs in one process, pinned by the bench target.
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/numeric/odeint.hpp>

#include <numlib/numlib.h>
#include <numlib/ode.h>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- Lorenz ----
void lorenz(const double *y, double *f) {
    f[0] = 10 * (y[1] - y[0]);
    f[1] = y[0] * (28 - y[2]) - y[1];
    f[2] = y[0] * y[1] - 8.0 / 3.0 * y[2];
}
long g_evals = 0;
void lorenz_numlib(int64_t, double, double *y, double *f) {
    ++g_evals;
    lorenz(y, f);
}

double lorenz_numlib_run(double tol, double *end) {
    void *h = nullptr;
    int64_t norm = 1, steps = 10000000;
    imsl_d_ode_runge_kutta_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_TOL}, &tol, int64_t{NUMLIB_OPT_ODE_NORM}, norm,
                               int64_t{NUMLIB_OPT_ODE_MAX_STEPS}, steps, NUMLIB_END);
    double t = 0, y[3] = {10, 1, 1};
    const auto t0 = Clock::now();
    imsl_d_ode_runge_kutta(3, &t, 100.0, y, h, lorenz_numlib);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    imsl_d_ode_runge_kutta_mgr(int64_t{3}, &h, NUMLIB_END);
    *end = y[0];
    return s;
}

double lorenz_odeint_run(double tol, double *end, long *evals) {
    using namespace boost::numeric::odeint;
    using State = std::array<double, 3>;
    State y{10, 1, 1};
    long n = 0;
    auto sys = [&n](const State &x, State &dx, double) {
        ++n;
        lorenz(x.data(), dx.data());
    };
    const auto t0 = Clock::now();
    integrate_adaptive(make_controlled(tol, 0.0, runge_kutta_dopri5<State>()), sys, y, 0.0, 100.0, 0.01);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    *end = y[0];
    *evals = n;
    return s;
}

// ---- Brusselator: u, v on 100 interior points, interleaved ----
constexpr int kN = 100;
constexpr double kAlpha = 0.02;
void brusselator(const double *y, double *f) {
    const double dx = 1.0 / (kN + 1), c = kAlpha / (dx * dx);
    for (int i = 0; i < kN; ++i) {
        const double u = y[2 * i], v = y[2 * i + 1];
        const double ul = i > 0 ? y[2 * i - 2] : 1.0, ur = i < kN - 1 ? y[2 * i + 2] : 1.0;
        const double vl = i > 0 ? y[2 * i - 1] : 3.0, vr = i < kN - 1 ? y[2 * i + 3] : 3.0;
        f[2 * i] = 1 + u * u * v - 4 * u + c * (ul - 2 * u + ur);
        f[2 * i + 1] = 3 * u - u * u * v + c * (vl - 2 * v + vr);
    }
}
void brusselator_init(double *y) {
    for (int i = 0; i < kN; ++i) {
        const double x = (i + 1.0) / (kN + 1);
        y[2 * i] = 1 + std::sin(2 * M_PI * x);
        y[2 * i + 1] = 3;
    }
}
void bruss_numlib(int64_t, double, double *y, double *f) {
    ++g_evals;
    brusselator(y, f);
}

double bruss_numlib_run(double tol, double *end) {
    void *h = nullptr;
    int64_t norm = 1, steps = 1000000, method = 2, iter = 3;
    imsl_d_ode_adams_gear_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_TOL}, &tol, int64_t{NUMLIB_OPT_ODE_NORM}, norm,
                              int64_t{NUMLIB_OPT_ODE_MAX_STEPS}, steps, int64_t{NUMLIB_OPT_ODE_METHOD}, method,
                              int64_t{NUMLIB_OPT_ODE_ITERATION}, iter, NUMLIB_END);
    std::vector<double> y(2 * kN);
    brusselator_init(y.data());
    double t = 0;
    const auto t0 = Clock::now();
    imsl_d_ode_adams_gear(2 * kN, &t, 10.0, y.data(), h, bruss_numlib);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    imsl_d_ode_adams_gear_mgr(int64_t{3}, &h, NUMLIB_END);
    *end = y[0];
    return s;
}

int bruss_cvode_rhs(double, N_Vector y, N_Vector f, void *n) {
    ++*static_cast<long *>(n);
    brusselator(N_VGetArrayPointer(y), N_VGetArrayPointer(f));
    return 0;
}

double bruss_cvode_run(double tol, double *end, long *evals) {
    long n = 0;
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    N_Vector y = N_VNew_Serial(2 * kN, ctx);
    brusselator_init(N_VGetArrayPointer(y));
    void *mem = CVodeCreate(CV_BDF, ctx);
    CVodeInit(mem, bruss_cvode_rhs, 0.0, y);
    CVodeSetUserData(mem, &n);
    CVodeSStolerances(mem, 0.0, tol);
    CVodeSetMaxNumSteps(mem, 1000000);
    SUNMatrix a = SUNDenseMatrix(2 * kN, 2 * kN, ctx);
    SUNLinearSolver ls = SUNLinSol_Dense(y, a, ctx);
    CVodeSetLinearSolver(mem, ls, a);
    CVodeSetStopTime(mem, 10.0);
    double t = 0;
    const auto t0 = Clock::now();
    CVode(mem, 10.0, y, &t, CV_NORMAL);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    *end = N_VGetArrayPointer(y)[0];
    *evals = n;
    CVodeFree(&mem);
    SUNLinSolFree(ls);
    SUNMatDestroy(a);
    N_VDestroy(y);
    SUNContext_Free(&ctx);
    return s;
}

}  // namespace

int main() {
    const int runs = 9;
    const double tol = 1e-8;
    std::vector<double> a, b;
    double ya = 0, yb = 0;
    long ea = 0, eb = 0;
    for (int r = 0; r < runs; ++r) {
        g_evals = 0;
        a.push_back(lorenz_numlib_run(tol, &ya));
        ea = g_evals;
        b.push_back(lorenz_odeint_run(tol, &yb, &eb));
    }
    std::printf("Lorenz [0, 100], Runge-Kutta tol %g: numlib %.3f ms (%ld evaluations, y0 %.6g)   odeint %.3f ms (%ld "
                "evaluations, y0 %.6g)   ratio %.2f\n",
                tol, median(a) * 1e3, ea, ya, median(b) * 1e3, eb, yb, median(a) / median(b));
    a.clear(), b.clear();
    const double tol2 = 1e-6;
    for (int r = 0; r < runs; ++r) {
        g_evals = 0;
        a.push_back(bruss_numlib_run(tol2, &ya));
        ea = g_evals;
        b.push_back(bruss_cvode_run(tol2, &yb, &eb));
    }
    std::printf("Brusselator (200 equations) [0, 10], BDF tol %g: numlib %.3f ms (%ld evaluations, y0 %.6g)   CVODE "
                "%.3f ms (%ld evaluations, y0 %.6g)   ratio %.2f\n",
                tol2, median(a) * 1e3, ea, ya, median(b) * 1e3, eb, yb, median(a) / median(b));
    return 0;
}
