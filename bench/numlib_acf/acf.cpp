// Autocorrelations of lags 0 to 100 of a series of 10^6 values: the library
// entry beside the reference (centre a copy, one cblas_ddot per lag),
// alternating, 15 runs each; prints both medians and their ratio.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/timeseries.h>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const int n = 1000000, lagmax = 100, runs = 15;
    std::vector<double> x(n), r(lagmax + 1), ref(lagmax + 1), d(n);
    std::mt19937_64 gen(255);
    std::normal_distribution<double> nd;
    double prev = 0;
    for (double &v : x) v = prev = 0.6 * prev + nd(gen);
    std::vector<double> lib, own;
    for (int k = 0; k < runs; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        if (!imsls_d_autocorrelation(n, x.data(), lagmax, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, r.data(), int64_t{0}))
            return 1;
        lib.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        double s = 0;
        for (double v : x) s += v;
        const double m = s / n;
        for (int t = 0; t < n; ++t) d[t] = x[t] - m;
        const double c0 = cblas_ddot(n, d.data(), 1, d.data(), 1);
        for (int l = 0; l <= lagmax; ++l) ref[l] = cblas_ddot(n - l, d.data(), 1, d.data() + l, 1) / c0;
        own.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    double err = 0;
    for (int l = 0; l <= lagmax; ++l) err = std::max(err, std::abs(r[l] - ref[l]));
    const double a = median(lib), b = median(own);
    std::printf("autocorrelation n=%d lagmax=%d: library %.4f s, cblas_ddot reference %.4f s, ratio %.3f (max diff %.1e)\n",
                n, lagmax, a, b, a / b, err);
    return 0;
}
