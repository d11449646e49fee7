// RAND_GEN_DISCR as language statements beside std::discrete_distribution in
// the same run: medians of interleaved fresh runs, reported as ratios.
#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "numlink_int.h"

namespace {

constexpr long kN = 10000000;
constexpr int kMass = 1000;

double ms_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const char* stmt) {
    if (ZOL_ExecuteStr(stmt) != 0) std::fprintf(stderr, "failed: %s\n", stmt);
}

void compare(const char* what, const std::function<void()>& proc, const std::function<void()>& ref) {
    std::vector<double> a, b;
    for (int r = 0; r < 7; ++r) {
        a.push_back(ms_of(proc));
        b.push_back(ms_of(ref));
    }
    const double ma = median(a), mb = median(b);
    std::printf("%s: %.1f ms vs %.1f ms, ratio %.3f\n", what, ma, mb, ma / mb);
}

}  // namespace

int main() {
    ZOL_INIT_DATA init{};
    init.options = ZOL_INIT_QUIET;
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) {
        std::fprintf(stderr, "the core or the module did not start\n");
        return 1;
    }
    // Probabilities proportional to 1 + (i mod 7), i = 0 .. 999.
    std::vector<double> p(kMass);
    for (int i = 0; i < kMass; ++i) p[i] = 1 + i % 7;
    double sum = 0;
    for (double x : p) sum += x;
    for (double& x : p) x /= sum;
    run("st = 0L & n = 10000000LL & k = lon64arr(n) & p = (1d + (dindgen(1000) mod 7))");
    run("p = p / total(p) & c = p & for i = 1, 999 do c[i] = c[i - 1] + p[i]");
    run("c[999] = 1d & t = dblarr(1000 + 64) & t[0:999] = c & lo = 0LL & nm = 1000LL");
    run("MATHSTAT_309, 5, st, '', 1d-12, 64LL, lo, nm, 1, t, 1064LL");
    run("MATHSTAT_182, 4, st, 1LL, 1LL, u, u, u");
    std::vector<int64_t> out(kN);
    std::minstd_rand0 g(1);
    std::discrete_distribution<int64_t> dist(p.begin(), p.end());
    auto reference = [&] {
        for (long i = 0; i < kN; ++i) out[i] = dist(g);
    };
    compare("RAND_GEN_DISCR with a table", [] { run("MATHSTAT_311, 5, st, n, 0LL, nm, t, 1, k"); }, reference);
    compare("RAND_GEN_DISCR, alias method", [] { run("MATHSTAT_311, 5, st, n, 0LL, nm, p, u, k"); }, reference);
    return 0;
}
