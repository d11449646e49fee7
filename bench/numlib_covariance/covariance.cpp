// imsls_d_covariances (kind 0, no missing values, n = 10^6, nv = 50) beside
// the plain route in the same run: column means, a centred copy, one
// cblas_dsyrk and a scale. Both with the same OpenBLAS threads (the bench
// sets 1), pinned to one core; medians of 5 runs each, as a ratio.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <numlib/covariance.h>
#include <numlib/numlib.h>

#include "../common/pin_cores.h"

namespace {

constexpr int kN = 1000000, kV = 50, kRuns = 5;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void reference(const std::vector<double> &x, std::vector<double> &c) {
    std::vector<double> m(kV, 0.0), d(x.size());
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kV; ++j) m[j] += x[static_cast<size_t>(i) * kV + j];
    for (double &v : m) v /= kN;
    for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kV; ++j) d[static_cast<size_t>(i) * kV + j] = x[static_cast<size_t>(i) * kV + j] - m[j];
    cblas_dsyrk(CblasRowMajor, CblasUpper, CblasTrans, kV, kN, 1.0 / (kN - 1), d.data(), kV, 0.0, c.data(), kV);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    PinToCore(3);
    std::mt19937_64 rng(5);
    std::normal_distribution<double> nd;
    std::vector<double> x(static_cast<size_t>(kN) * kV), c(kV * kV), r(kV * kV);
    for (double &v : x) v = 10 + nd(rng);
    std::vector<double> ours, ref;
    for (int k = 0; k < kRuns; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        imsls_d_covariances(kN, kV, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, c.data(), int64_t{0});
        ours.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        reference(x, r);
        ref.push_back(seconds_since(t0));
    }
    double diff = 0;
    for (int a = 0; a < kV; ++a)
        for (int b = a; b < kV; ++b) diff = std::max(diff, std::abs(c[a * kV + b] - r[a * kV + b]));
    std::printf("covariances n=%d nv=%d: %.3f s, centred copy + dsyrk %.3f s, ratio %.2f (max difference %.2e)\n", kN,
                kV, median(ours), median(ref), median(ours) / median(ref), diff);
    return 0;
}
