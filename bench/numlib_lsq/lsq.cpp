// imsl_d_nonlin_least_squares with a C++ residual and Jacobian beside
// cminpack's lmder on the same problem and start: Gauss3's model on 100,000
// synthetic points (n = 8). Median of fresh runs, pinned to one core; the
// ratio of times and the largest relative difference of the solutions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <cminpack.h>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "../common/pin_cores.h"

namespace {

constexpr int kM = 100000, kN = 8;
std::vector<double> g_t, g_y;

void model(const double *b, double t, double *v, double *d) {
    const double e1 = std::exp(-b[1] * t);
    const double u = t - b[3], e2 = std::exp(-u * u / (b[4] * b[4]));
    const double w = t - b[6], e3 = std::exp(-w * w / (b[7] * b[7]));
    *v = b[0] * e1 + b[2] * e2 + b[5] * e3;
    if (!d) return;
    d[0] = e1;
    d[1] = -b[0] * t * e1;
    d[2] = e2;
    d[3] = b[2] * e2 * 2 * u / (b[4] * b[4]);
    d[4] = b[2] * e2 * 2 * u * u / (b[4] * b[4] * b[4]);
    d[5] = e3;
    d[6] = b[5] * e3 * 2 * w / (b[7] * b[7]);
    d[7] = b[5] * e3 * 2 * w * w / (b[7] * b[7] * b[7]);
}

void fcn(int64_t m, int64_t, double *b, double *f) {
    for (int64_t i = 0; i < m; ++i) {
        double v;
        model(b, g_t[i], &v, nullptr);
        f[i] = v - g_y[i];
    }
}
void jac(int64_t m, int64_t n, double *b, double *J, int64_t) {
    for (int64_t i = 0; i < m; ++i) {
        double v;
        model(b, g_t[i], &v, &J[i * n]);
    }
}
// lmder: column-major Jacobian.
int lm_fcn(void *, int m, int n, const double *b, double *f, double *J, int ldfjac, int iflag) {
    if (iflag == 1) {
        for (int i = 0; i < m; ++i) {
            double v;
            model(b, g_t[i], &v, nullptr);
            f[i] = v - g_y[i];
        }
    } else if (iflag == 2) {
        double d[kN];
        for (int i = 0; i < m; ++i) {
            double v;
            model(b, g_t[i], &v, d);
            for (int j = 0; j < n; ++j) J[static_cast<size_t>(j) * ldfjac + i] = d[j];
        }
    }
    return 0;
}

const double kStart[kN] = {94.9, 0.009, 90.1, 113.0, 20.0, 73.8, 140.0, 20.0};

double run_numlib(std::vector<double> &x) {
    const auto t0 = std::chrono::steady_clock::now();
    const double tol = 1e-10, zero = 0;
    imsl_d_nonlin_least_squares(fcn, kM, kN, int64_t{NUMLIB_OPT_XGUESS}, kStart, int64_t{NUMLIB_OPT_JACOBIAN}, jac,
                                int64_t{NUMLIB_OPT_REL_FCN_TOL}, &tol, int64_t{NUMLIB_OPT_STEP_TOL}, &tol,
                                int64_t{NUMLIB_OPT_GRAD_TOL}, &zero, int64_t{NUMLIB_OPT_ABS_FCN_TOL}, &zero,
                                int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), NUMLIB_END);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double run_lmder(std::vector<double> &x) {
    std::vector<double> f(kM), J(static_cast<size_t>(kM) * kN), diag(kN), qtf(kN), w1(kN), w2(kN), w3(kN), w4(kM);
    std::vector<int> ipvt(kN);
    int nfev = 0, njev = 0;
    std::copy(kStart, kStart + kN, x.begin());
    const auto t0 = std::chrono::steady_clock::now();
    lmder(lm_fcn, nullptr, kM, kN, x.data(), f.data(), J.data(), kM, 1e-10, 1e-10, 0, 1000, diag.data(), 1, 100, 0,
          &nfev, &njev, ipvt.data(), qtf.data(), w1.data(), w2.data(), w3.data(), w4.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    PinToCore(2);
    imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{3}, int64_t{0}, NUMLIB_END);
    const double b[kN] = {98.94, 0.0109, 100.7, 111.6, 23.3, 73.7, 147.8, 19.7};
    g_t.resize(kM);
    g_y.resize(kM);
    for (int i = 0; i < kM; ++i) {
        g_t[i] = 1 + 249.0 * i / (kM - 1);
        double v;
        model(b, g_t[i], &v, nullptr);
        g_y[i] = v + 2.5 * std::sin(0.37 * i);  // deterministic noise
    }
    std::vector<double> xa(kN), xb(kN), ta, tb;
    for (int r = 0; r < 7; ++r) {
        ta.push_back(run_numlib(xa));
        tb.push_back(run_lmder(xb));
    }
    std::sort(ta.begin(), ta.end());
    std::sort(tb.begin(), tb.end());
    double diff = 0;
    for (int j = 0; j < kN; ++j) diff = std::max(diff, std::fabs(xa[j] - xb[j]) / std::fabs(xb[j]));
    std::printf("numlib_lsq: nonlin_least_squares %.1f ms, lmder %.1f ms, ratio %.2f, largest relative difference %.1e\n",
                ta[3] * 1e3, tb[3] * 1e3, ta[3] / tb[3], diff);
    return 0;
}
