// The radial-basis fit (np = 4000 points in 2-D, nc = 400 given centers,
// the built-in multiquadric) beside building the same matrix in C++ and
// calling LAPACKE_dgelsd; the evaluation at 10^6 points beside a plain C++
// loop over the same centers; both also with phi as a caller's function, and
// the evaluation with that function declared as the multiquadric (the
// module's path: its own multiquadric is declared so). Medians of fresh runs, pinned to one core; ratios
// ours / reference and the largest differences of the results.
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/scattered.h>

#include "../common/pin_cores.h"

namespace {

constexpr int kNp = 4000, kNc = 400, kNe = 1000000, kRuns = 3;
constexpr double kDelta = 0.1;

double phi(double r) { return std::sqrt(r * r + kDelta * kDelta); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double radical_inverse(int i, int base) {
    double f = 1, r = 0;
    for (; i > 0; i /= base) f /= base, r += f * (i % base);
    return r;
}

}  // namespace

int main() {
    PinToCore(2);
    std::vector<double> x(2 * kNp), f(kNp), z(2 * kNc), p(2 * kNe);
    for (int i = 0; i < kNp; ++i) {
        x[2 * i] = radical_inverse(i + 1, 2), x[2 * i + 1] = radical_inverse(i + 1, 3);
        f[i] = std::sin(6 * x[2 * i]) * std::cos(4 * x[2 * i + 1]);
    }
    for (int j = 0; j < kNc; ++j) z[2 * j] = x[20 * j], z[2 * j + 1] = x[20 * j + 1];
    for (int i = 0; i < kNe; ++i) p[2 * i] = radical_inverse(i + 7, 5), p[2 * i + 1] = radical_inverse(i + 7, 7);
    double delta = kDelta;

    // ---- fit ----
    std::vector<double> t_ours, t_phi, t_ref, c_ref;
    Imsl_d_radial_basis_fit *fit = nullptr;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<double> a(static_cast<size_t>(kNp) * kNc), b(f), s(kNc);
        for (int j = 0; j < kNc; ++j)
            for (int i = 0; i < kNp; ++i)
                a[static_cast<size_t>(j) * kNp + i] =
                    phi(std::hypot(x[2 * i] - z[2 * j], x[2 * i + 1] - z[2 * j + 1]));
        lapack_int rank;
        LAPACKE_dgelsd(LAPACK_COL_MAJOR, kNp, kNc, 1, a.data(), kNp, b.data(), kNp, s.data(),
                       static_cast<double>(kNp) * 2.220446049250313e-16, &rank);
        t_ref.push_back(seconds_since(t0));
        c_ref.assign(b.begin(), b.begin() + kNc);

        if (fit) imsl_free_allocated_memory(fit);
        t0 = std::chrono::steady_clock::now();
        fit = imsl_d_radial_scattered_fit(2, kNp, x.data(), f.data(), kNc, NUMLIB_OPT_CENTERS, z.data(),
                                          NUMLIB_OPT_RADIAL_DELTA, &delta, 0);
        t_ours.push_back(seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        Imsl_d_radial_basis_fit *g = imsl_d_radial_scattered_fit(2, kNp, x.data(), f.data(), kNc, NUMLIB_OPT_CENTERS,
                                                                 z.data(), NUMLIB_OPT_RADIAL_DELTA, &delta,
                                                                 NUMLIB_OPT_SUPPLY_BASIS, phi, 0);
        t_phi.push_back(seconds_since(t0));
        imsl_free_allocated_memory(g);
    }
    double dc = 0;
    for (int j = 0; j < kNc; ++j) dc = std::max(dc, std::fabs(fit->coefficients[j] - c_ref[j]));

    // ---- evaluation ----
    std::vector<double> e_ours, e_phi, e_decl, e_ref, v(kNe), w(kNe);
    Imsl_d_radial_basis_fit user = *fit;
    user.radial_function = phi;
    for (int run = 0; run < kRuns; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kNe; ++i) {
            double s = 0;
            for (int j = 0; j < kNc; ++j)
                s += fit->coefficients[j] * phi(std::sqrt((p[2 * i] - z[2 * j]) * (p[2 * i] - z[2 * j]) +
                                                          (p[2 * i + 1] - z[2 * j + 1]) * (p[2 * i + 1] - z[2 * j + 1])));
            w[i] = s;
        }
        e_ref.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        imsl_d_radial_evaluate(kNe, p.data(), fit, NUMLIB_OPT_RETURN_USER, v.data(), 0);
        e_ours.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        imsl_d_radial_evaluate(kNe, p.data(), &user, NUMLIB_OPT_RETURN_USER, v.data(), 0);
        e_phi.push_back(seconds_since(t0));
        numlib_radial_declare_multiquadric(nullptr, phi);
        t0 = std::chrono::steady_clock::now();
        imsl_d_radial_evaluate(kNe, p.data(), &user, NUMLIB_OPT_RETURN_USER, v.data(), 0);
        e_decl.push_back(seconds_since(t0));
        numlib_radial_declare_multiquadric(nullptr, nullptr);
    }
    double dv = 0;
    for (int i = 0; i < kNe; ++i) dv = std::max(dv, std::fabs(v[i] - w[i]));
    imsl_free_allocated_memory(fit);
    std::printf("radial fit %d x %d: numlib %.3f s, with a caller's phi %.3f s, C++ matrix + dgelsd %.3f s; "
                "ratios %.2f and %.2f (aim 1.2); largest coefficient difference %.2e\n",
                kNp, kNc, median(t_ours), median(t_phi), median(t_ref), median(t_ours) / median(t_ref),
                median(t_phi) / median(t_ref), dc);
    std::printf("radial evaluation at %d points, %d centers: numlib %.3f s, with a caller's phi %.3f s, with it "
                "declared as the multiquadric (the module's path) %.3f s, plain loop %.3f s; ratios %.2f, %.2f and "
                "%.2f (aim 1.2); largest difference %.2e\n",
                kNe, kNc, median(e_ours), median(e_phi), median(e_decl), median(e_ref), median(e_ours) / median(e_ref),
                median(e_phi) / median(e_ref), median(e_decl) / median(e_ref), dv);
    return 0;
}
