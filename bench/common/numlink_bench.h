// Shared pieces of the numerical module's benchmarks: starting the core,
// arrays made here and named in the core, timing, and the median ratio report.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <zol/zol.h>

#include "numlink_int.h"

// Starts the core quietly and loads the module's objects; false, with a
// message, when either fails.
inline bool StartCore() {
    ZOL_INIT_DATA init{};
    init.options = ZOL_INIT_QUIET;
    if (ZOL_Initialize(&init) && ZOL_Load() == 1) return true;
    std::fprintf(stderr, "the core or the module did not start\n");
    return false;
}

// Runs a statement, saying so when it fails.
inline void Run(const char *stmt) {
    if (ZOL_ExecuteStr(stmt) != 0) std::fprintf(stderr, "failed: %s\n", stmt);
}

// A DOUBLE array of d0 (x d1 when d1 > 0) elements named in the core.
inline double *ImportDoubles(const char *name, ZOL_MEMINT d0, ZOL_MEMINT d1) {
    ZOL_MEMINT dims[2] = {d0, d1};
    const std::size_t n = static_cast<std::size_t>(d0 * (d1 > 0 ? d1 : 1));
    double *data = static_cast<double *>(std::malloc(n * sizeof(double)));
    ZOL_ImportNamedArray(name, d1 > 0 ? 2 : 1, dims, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR *>(data),
                         [](UCHAR *p) { std::free(p); }, nullptr);
    return data;
}

template <class F>
double Seconds(F &&f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void Report(const char *what, const std::vector<double> &proc, const std::vector<double> &ref) {
    const double p = Median(proc), r = Median(ref);
    std::printf("%s: %.4f s vs %.4f s, ratio %.3f\n", what, p, r, p / r);
}

inline double Milliseconds(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Seven interleaved runs of each; the medians in milliseconds and their ratio.
inline void CompareMs(const char *what, const std::function<void()> &proc, const std::function<void()> &ref) {
    std::vector<double> a, b;
    for (int r = 0; r < 7; ++r) {
        a.push_back(Milliseconds(proc));
        b.push_back(Milliseconds(ref));
    }
    const double ma = Median(a), mb = Median(b);
    std::printf("%s: %.1f ms vs %.1f ms, ratio %.3f\n", what, ma, mb, ma / mb);
}
