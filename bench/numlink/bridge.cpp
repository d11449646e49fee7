// Library notes through the error bridge (test entry, lookups, formatting,
// ring) against quiet messages issued directly, with !QUIET set, in one run.
// The note carries the code of the last table row: the longest lookups.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <numlib/numlib.h>
#include <zol/zol.h>

#include "numlib_test_entry.h"
#include "numlink_int.h"

namespace {

constexpr int kCalls = 100000;
constexpr int kRuns = 7;

void sink(int, char *, int) {}

void BENCH_NOTES(int, ZOL_VPTR argv[], char *) {
    const ZOL_MEMINT n = ZOL_MEMINTScalar(argv[0]);
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        int32_t status = 0;
        int64_t code = 0;
        cmast_init("NORM");
        numlib_test_raise(NUMLIB_HALF_MATH, NUMLIB_NOTE, 63006, "the library's text");
        cmast_opi_clear_errors(1, &code, &status, 1);
    }
}

void BENCH_DIRECT(int, ZOL_VPTR argv[], char *) {
    const ZOL_MEMINT n = ZOL_MEMINTScalar(argv[0]);
    for (ZOL_MEMINT i = 0; i < n; ++i)
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_LIBRARYERROR, ZOL_MSG_INFO | ZOL_MSG_ATTR_QUIET,
                             "NORM", "Note", "MATH_BAD_IOP_VALUE_2", "the library's text");
}

ZOL_SYSFUN_DEF2 procs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(BENCH_NOTES), "BENCH_NOTES", 1, 1, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(BENCH_DIRECT), "BENCH_DIRECT", 1, 1, 0, nullptr},
};

double Seconds(const char *stmt) {
    auto t0 = std::chrono::steady_clock::now();
    if (ZOL_ExecuteStr(stmt) != 0) {
        std::fprintf(stderr, "failed: %s\n", stmt);
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    ZOL_ToutPush(sink);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init) || !ZOL_Load() || !ZOL_SysRtnAdd(procs, 0, 2)) return 1;
    char notes[64], direct[64];
    std::snprintf(notes, sizeof notes, "BENCH_NOTES, %d", kCalls);
    std::snprintf(direct, sizeof direct, "BENCH_DIRECT, %d", kCalls);
    Seconds("!QUIET = 1");
    Seconds("BENCH_NOTES, 1000");  // first call's set-up, warm caches
    Seconds("BENCH_DIRECT, 1000");
    std::vector<double> a, b;
    for (int i = 0; i < kRuns; ++i) {
        a.push_back(Seconds(notes));
        b.push_back(Seconds(direct));
    }
    const double ta = Median(a), tb = Median(b);
    std::printf("numlink bridge: %d quiet library notes %.2f ms, %d quiet messages direct %.2f ms, ratio %.2f\n", kCalls,
                ta * 1e3, kCalls, tb * 1e3, ta / tb);
    ZOL_Cleanup(0);
    return 0;
}
