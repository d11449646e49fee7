// imsl_d_quadratic_prog on a dense strictly convex problem (n = 400, 100
// equalities, 700 inequalities) beside the cost of its own final step done
// directly: one LAPACK solve of the KKT system for the optimal active set.
// Medians of fresh runs, pinned to one core; the ratio shows what the
// active-set iterations cost over a single factorisation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <lapacke.h>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "../common/pin_cores.h"

namespace {

constexpr int kN = 400, kEq = 100, kM = 800;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    PinToCore(2);
    std::mt19937_64 rng(17);
    std::normal_distribution<double> nd;
    std::vector<double> h(kN * kN, 0.0), g(kN), a(static_cast<size_t>(kM) * kN), b(kM), x0(kN);
    {
        std::vector<double> m(kN * kN);
        for (double &v : m) v = nd(rng);
        for (int i = 0; i < kN; ++i)
            for (int j = 0; j < kN; ++j) {
                double s = i == j ? 1.0 : 0.0;
                for (int k = 0; k < kN; ++k) s += m[k * kN + i] * m[k * kN + j] / kN;
                h[i * kN + j] = s;
            }
    }
    for (double &v : g) v = 3 * nd(rng);
    for (double &v : a) v = nd(rng);
    for (double &v : x0) v = nd(rng);
    for (int i = 0; i < kM; ++i) {
        double s = 0;
        for (int j = 0; j < kN; ++j) s += a[static_cast<size_t>(i) * kN + j] * x0[j];
        b[i] = i < kEq ? s : s - std::fabs(nd(rng));
    }
    std::vector<double> x(kN), lam(kM), tq, tk;
    double diff = 0;
    int active = 0;
    imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{3}, int64_t{0}, NUMLIB_END);
    for (int r = 0; r < 7; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        imsl_d_quadratic_prog(kM, kN, kEq, a.data(), b.data(), g.data(), h.data(), int64_t{NUMLIB_OPT_RETURN_USER},
                              x.data(), int64_t{NUMLIB_OPT_DUAL}, lam.data(), NUMLIB_END);
        tq.push_back(seconds_since(t0));
        // The KKT system of the active set: [H  -A_act'; A_act  0] [x; l] = [-g; b_act].
        std::vector<int> act;
        for (int i = 0; i < kM; ++i)
            if (i < kEq || lam[i] > 0) act.push_back(i);
        active = static_cast<int>(act.size());
        const int k = kN + active;
        t0 = std::chrono::steady_clock::now();
        std::vector<double> kkt(static_cast<size_t>(k) * k, 0.0), rhs(k);
        for (int i = 0; i < kN; ++i) {
            for (int j = 0; j < kN; ++j) kkt[static_cast<size_t>(i) * k + j] = h[i * kN + j];
            for (int c = 0; c < active; ++c) {
                const double v = a[static_cast<size_t>(act[c]) * kN + i];
                kkt[static_cast<size_t>(i) * k + kN + c] = -v;
                kkt[static_cast<size_t>(kN + c) * k + i] = v;
            }
            rhs[i] = -g[i];
        }
        for (int c = 0; c < active; ++c) rhs[kN + c] = b[act[c]];
        std::vector<lapack_int> piv(k);
        LAPACKE_dgesv(LAPACK_ROW_MAJOR, k, 1, kkt.data(), k, piv.data(), rhs.data(), 1);
        tk.push_back(seconds_since(t0));
        diff = 0;
        for (int j = 0; j < kN; ++j) diff = std::max(diff, std::fabs(rhs[j] - x[j]) / (1 + std::fabs(x[j])));
    }
    std::sort(tq.begin(), tq.end());
    std::sort(tk.begin(), tk.end());
    std::printf("numlib_qp: quadratic_prog %.1f ms, KKT solve %.1f ms (%d active), ratio %.1f, largest difference %.1e\n",
                tq[3] * 1e3, tk[3] * 1e3, active, tq[3] / tk[3], diff);
    return 0;
}
