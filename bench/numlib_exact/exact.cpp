// imsls_d_exact_network on a 5 x 6 table of 60 observations beside the
// full enumeration of the tables with its margins (25 million), and on a
// 2 x 2 table beside a direct sum of the hypergeometric probabilities at
// most the observed one's. Medians of fresh runs, pinned to one core; the
// ratios show what the network saves and what its set-up costs where
// there is nothing to save.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <numlib/exact.h>
#include <numlib/numlib.h>

#include "../common/pin_cores.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double network(int64_t r, int64_t c, std::vector<double> &t) {
    return imsls_d_exact_network(r, c, t.data(), int64_t{NUMLIB_EXACT_NO_APPROXIMATION}, int64_t{0});
}

// Two-sided p of the 2 x 2 table [a b; c d]: the hypergeometric terms of
// the first cell over its range, those at most the observed one's.
double direct_2x2(double a, double b, double c, double d) {
    const double r1 = a + b, c1 = a + c, n = a + b + c + d;
    const double k = std::lgamma(r1 + 1) + std::lgamma(n - r1 + 1) + std::lgamma(c1 + 1) + std::lgamma(n - c1 + 1) -
                     std::lgamma(n + 1);
    auto ln_p = [&](double x) {
        return k - std::lgamma(x + 1) - std::lgamma(r1 - x + 1) - std::lgamma(c1 - x + 1) -
               std::lgamma(n - r1 - c1 + x + 1);
    };
    const double obs = ln_p(a) + std::log1p(1e-7);
    double p = 0;
    for (double x = std::max(0.0, r1 + c1 - n); x <= std::min(r1, c1); ++x) {
        const double l = ln_p(x);
        if (l <= obs) p += std::exp(l);
    }
    return p;
}

}  // namespace

int main() {
    PinToCore(3);
    imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, int64_t{3}, int64_t{0}, NUMLIB_END);
    const std::vector<double> x5 = {26, 8, 3, 2, 1, 0, 5, 2, 1, 1, 0, 1, 2, 1, 1, 0, 1, 0,
                                    1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0};
    std::vector<double> tn, te;
    double pn = 0, pe = 0;
    for (int run = 0; run < 5; ++run) {
        std::vector<double> t = x5;
        auto t0 = std::chrono::steady_clock::now();
        pn = network(5, 6, t);
        tn.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        pe = imsls_d_exact_enumeration(5, 6, t.data(), int64_t{0});
        te.push_back(seconds_since(t0));
    }
    std::printf("numlib_exact: 5 x 6, 60 observations: network %.2f ms, enumeration %.1f ms, ratio %.4f (p %.12g, %.12g)\n",
                median(tn) * 1e3, median(te) * 1e3, median(tn) / median(te), pn, pe);
    const std::vector<double> x2 = {120, 85, 95, 140};
    constexpr int kCalls = 2000;
    std::vector<double> t2n, t2d;
    double p2n = 0, p2d = 0;
    for (int run = 0; run < 7; ++run) {
        std::vector<double> t = x2;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) p2n = network(2, 2, t);
        t2n.push_back(seconds_since(t0) / kCalls);
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) p2d = direct_2x2(t[0], t[1], t[2], t[3]);
        t2d.push_back(seconds_since(t0) / kCalls);
    }
    std::printf("numlib_exact: 2 x 2, 440 observations: network %.2f us, direct sum %.2f us, ratio %.2f (p %.12g, %.12g)\n",
                median(t2n) * 1e6, median(t2d) * 1e6, median(t2n) / median(t2d), p2n, p2d);
    return 0;
}
