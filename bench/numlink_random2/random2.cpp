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

#include "../common/numlink_bench.h"
#include "numlink_int.h"

namespace {

constexpr long kN = 10000000;
constexpr int kMass = 1000;

}  // namespace

int main() {
    if (!StartCore()) return 1;
    // Probabilities proportional to 1 + (i mod 7), i = 0 .. 999.
    std::vector<double> p(kMass);
    for (int i = 0; i < kMass; ++i) p[i] = 1 + i % 7;
    double sum = 0;
    for (double x : p) sum += x;
    for (double& x : p) x /= sum;
    Run("st = 0L & n = 10000000LL & k = lon64arr(n) & p = (1d + (dindgen(1000) mod 7))");
    Run("p = p / total(p) & c = p & for i = 1, 999 do c[i] = c[i - 1] + p[i]");
    Run("c[999] = 1d & t = dblarr(1000 + 64) & t[0:999] = c & lo = 0LL & nm = 1000LL");
    Run("MATHSTAT_309, 5, st, '', 1d-12, 64LL, lo, nm, 1, t, 1064LL");
    Run("MATHSTAT_182, 4, st, 1LL, 1LL, u, u, u");
    std::vector<int64_t> out(kN);
    std::minstd_rand0 g(1);
    std::discrete_distribution<int64_t> dist(p.begin(), p.end());
    auto reference = [&] {
        for (long i = 0; i < kN; ++i) out[i] = dist(g);
    };
    CompareMs("RAND_GEN_DISCR with a table", [] { Run("MATHSTAT_311, 5, st, n, 0LL, nm, t, 1, k"); }, reference);
    CompareMs("RAND_GEN_DISCR, alias method", [] { Run("MATHSTAT_311, 5, st, n, 0LL, nm, p, u, k"); }, reference);
    return 0;
}
