// The PDE entries on C++ callbacks.
//   poisson: imsl_d_fast_poisson_2d, all sides type 1, order 2, on an
//     n x n grid (f and g evaluated through the callbacks inside the
//     timing); prints the median seconds and the largest error.
//   mol: imsl_d_pde_method_of_lines on u_t = u_xx, u = 0 at both ends from
//     sin(pi x), nx break points, to t = 0.1 at tol 1e-6, beside a direct
//     IDA call (same band solver, tolerances and consistent start) on a
//     hand-written residual of the same three-point discretisation.
// Medians of interleaved runs in one process, pinned by the bench target.
#include <ida/ida.h>
#include <ida/ida_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_band.h>
#include <sunmatrix/sunmatrix_band.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/pde.h>

namespace {

using Clock = std::chrono::steady_clock;
const double kPi = 3.14159265358979323846;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// u = sin(pi x) sinh(pi y) / sinh(pi) + x y on [0, 1]^2: f = 0... with a
// source: u = sin(pi x) sin(2 pi y), f = -5 pi^2 u, g = 0.
double rhs(double x, double y) { return -5 * kPi * kPi * std::sin(kPi * x) * std::sin(2 * kPi * y); }
double bc(int32_t, double, double) { return 0; }

int poisson(int64_t n, int runs) {
    const int32_t types[4] = {1, 1, 1, 1};
    std::vector<double> u(static_cast<std::size_t>(n * n));
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = Clock::now();
        imsl_d_fast_poisson_2d(rhs, bc, 0, n, n, 0, 1, 0, 1, types, int64_t{10036}, int64_t{2}, int64_t{10260},
                               u.data(), NUMLIB_END);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    double err = 0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            const double x = static_cast<double>(i) / (n - 1), y = static_cast<double>(j) / (n - 1);
            err = std::max(err, std::fabs(u[i * n + j] - std::sin(kPi * x) * std::sin(2 * kPi * y)));
        }
    std::printf("%.6f %.3e\n", median(times), err);
    return 0;
}

// ---- method of lines ----
void ut(int64_t np, double, double, double *, double *, double *uxx, double *out) {
    for (int64_t i = 0; i < np; ++i) out[i] = uxx[i];
}
void bcd(int64_t np, double *a, double *b, double *g, double, double) {
    for (int64_t i = 0; i < np; ++i) a[i] = 1, b[i] = 0, g[i] = 0;
}

double mol_numlib(int64_t nx, double *err) {
    std::vector<double> x(nx), y(nx);
    for (int64_t j = 0; j < nx; ++j) x[j] = static_cast<double>(j) / (nx - 1), y[j] = std::sin(kPi * x[j]);
    const auto t0 = Clock::now();
    void *h = nullptr;
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_SET_UP, &h, int64_t{NUMLIB_OPT_PDE_TOL}, 1e-6, NUMLIB_END);
    double t = 0;
    imsl_d_pde_method_of_lines(1, &t, nx, x.data(), y.data(), h, 0.1, ut, bcd);
    imsl_d_pde_method_of_lines_mgr(NUMLIB_PDE_RELEASE, &h, NUMLIB_END);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    *err = 0;
    for (int64_t j = 0; j < nx; ++j)
        *err = std::max(*err, std::fabs(y[j] - std::exp(-kPi * kPi * 0.1) * std::sin(kPi * x[j])));
    return s;
}

struct Grid {
    std::vector<double> x;
};

// The same residual written by hand: boundary rows u = 0, interior
// u' - (three-point u_xx).
int residual(double, N_Vector yy, N_Vector yp, N_Vector rr, void *user) {
    const auto &x = static_cast<Grid *>(user)->x;
    const double *y = N_VGetArrayPointer(yy), *p = N_VGetArrayPointer(yp);
    double *r = N_VGetArrayPointer(rr);
    const std::size_t n = x.size();
    r[0] = y[0];
    r[n - 1] = y[n - 1];
    for (std::size_t j = 1; j + 1 < n; ++j) {
        const double h1 = x[j] - x[j - 1], h2 = x[j + 1] - x[j];
        const double uxx = 2 / (h1 * (h1 + h2)) * y[j - 1] - 2 / (h1 * h2) * y[j] + 2 / (h2 * (h1 + h2)) * y[j + 1];
        r[j] = p[j] - uxx;
    }
    return 0;
}

double mol_ida(int64_t nx, double *err) {
    Grid g;
    g.x.resize(nx);
    for (int64_t j = 0; j < nx; ++j) g.x[j] = static_cast<double>(j) / (nx - 1);
    const auto t0 = Clock::now();
    SUNContext ctx;
    SUNContext_Create(nullptr, &ctx);
    N_Vector y = N_VNew_Serial(nx, ctx), yp = N_VNew_Serial(nx, ctx), id = N_VNew_Serial(nx, ctx);
    double *py = N_VGetArrayPointer(y), *pp = N_VGetArrayPointer(yp), *pid = N_VGetArrayPointer(id);
    for (int64_t j = 0; j < nx; ++j) {
        py[j] = std::sin(kPi * g.x[j]);
        pp[j] = 0;
        pid[j] = j == 0 || j == nx - 1 ? 0 : 1;
    }
    void *mem = IDACreate(ctx);
    IDAInit(mem, residual, 0.0, y, yp);
    IDASetUserData(mem, &g);
    IDASStolerances(mem, 1e-6, 1e-6);
    IDASetId(mem, id);
    IDASetMaxNumSteps(mem, 50000);
    SUNMatrix a = SUNBandMatrix(nx, 2, 2, ctx);
    SUNLinearSolver ls = SUNLinSol_Band(y, a, ctx);
    IDASetLinearSolver(mem, ls, a);
    IDACalcIC(mem, IDA_YA_YDP_INIT, 0.1);
    IDAGetConsistentIC(mem, y, yp);
    IDASetStopTime(mem, 0.1);
    double tret = 0;
    IDASolve(mem, 0.1, &tret, y, yp, IDA_NORMAL);
    *err = 0;
    for (int64_t j = 0; j < nx; ++j)
        *err = std::max(*err, std::fabs(py[j] - std::exp(-kPi * kPi * 0.1) * std::sin(kPi * g.x[j])));
    IDAFree(&mem);
    SUNLinSolFree(ls);
    SUNMatDestroy(a);
    N_VDestroy(y);
    N_VDestroy(yp);
    N_VDestroy(id);
    SUNContext_Free(&ctx);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int mol(int64_t nx, int runs) {
    std::vector<double> a, b;
    double ea = 0, eb = 0;
    for (int r = 0; r < runs; ++r) {
        a.push_back(mol_numlib(nx, &ea));
        b.push_back(mol_ida(nx, &eb));
    }
    std::printf("method of lines, heat equation, nx = %lld, tol 1e-6: numlib %.1f ms (error %.2e), direct IDA %.1f ms "
                "(error %.2e), ratio %.2f\n",
                static_cast<long long>(nx), median(a) * 1e3, ea, median(b) * 1e3, eb, median(a) / median(b));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "poisson" && argc > 3) return poisson(std::atoll(argv[2]), std::atoi(argv[3]));
    if (what == "mol" && argc > 3) return mol(std::atoll(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: %s poisson N RUNS | mol NX RUNS\n", argv[0]);
    return 2;
}
