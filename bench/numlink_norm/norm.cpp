// MATHSTAT_166 (double, Euclidean norm) called directly with argument
// variables made once, beside cblas_dnrm2 on the same data: the fixed cost of
// frame, checks and option reading per call (n = 16), and the ratio at
// n = 10^6. Medians of fresh runs, pinned to one core.
#include <cblas.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "procedures.h"
#include "../common/numlink_bench.h"
#include "numlink_int.h"

namespace {

volatile double g_sink;

template <class F>
double median_ns_per_call(F &&f, long calls, int runs) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i) f();
        t.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

ZOL_VPTR var(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    if (!v) std::fprintf(stderr, "no variable %s\n", name);
    return v;
}

void compare(long n, long calls, int runs) {
    std::string setup = "code = 5L & st = 0L & x = dindgen(" + std::to_string(n) + ") / " + std::to_string(n) +
                        " & nn = " + std::to_string(n) + "LL & v = 0d";
    if (ZOL_ExecuteStr(setup.c_str()) != 0) return;
    ZOL_VARIABLE undef{};
    ZOL_VPTR argv[9] = {var("code"), var("st"), var("x"), &undef, var("nn"), &undef, &undef, &undef, var("v")};
    ZOL_MEMINT count = 0;
    char *data = nullptr;
    ZOL_VarGetData(argv[2], &count, &data, 0);
    const double *x = reinterpret_cast<const double *>(data);
    const int ni = static_cast<int>(n);
    // Warm both up, and check they agree.
    MATHSTAT_166(9, argv, nullptr);
    const double ref = cblas_dnrm2(ni, x, 1);
    if (argv[8]->value.d != ref) std::fprintf(stderr, "results differ: %.17g %.17g\n", argv[8]->value.d, ref);
    double proc = 0, blas = 0;
    // Interleave the two, so both see the same machine state.
    std::vector<double> p, b;
    for (int r = 0; r < runs; ++r) {
        p.push_back(median_ns_per_call([&] { MATHSTAT_166(9, argv, nullptr); }, calls, 1));
        b.push_back(median_ns_per_call([&] { g_sink = cblas_dnrm2(ni, x, 1); }, calls, 1));
    }
    std::sort(p.begin(), p.end());
    std::sort(b.begin(), b.end());
    proc = p[p.size() / 2];
    blas = b[b.size() / 2];
    std::printf("MATHSTAT_166 vs cblas_dnrm2, n = %ld: %.1f ns vs %.1f ns per call, ratio %.3f, fixed cost %.1f ns\n", n,
                proc, blas, proc / blas, proc - blas);
}

}  // namespace

int main() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) {
            CPU_ZERO(&set);
            CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
            break;
        }
    if (!StartCore()) return 1;
    compare(16, 200000, 9);
    compare(1000000, 40, 9);
    ZOL_Cleanup(0);
    return 0;
}
