// Prints two lines, each a measurement beside its reference from the same run:
//   round trip of "x = 1" through ZOL_BML_ExecuteString to a server process
//   vs. a raw one-byte pipe ping-pong between two processes (aim: within 5x);
//   MB/s of PRINT output reaching the bridge's output callback vs. `cat` of a
//   file of the same size through a pipe, each the median of alternating runs.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../common/cat_pipe.h"
#include "../common/pipe_pingpong.h"
#include "bridgecore/bml.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
constexpr int kLines = 200000;
constexpr int kLineLen = 99;  // plus the newline: 20 MB in all

std::atomic<size_t> g_bytes{0};
extern "C" void CountOutput(ZOL_BML_COOKIE_T, const char* text) { g_bytes += strlen(text); }

double BridgeRoundTripUs(ZOL_BML_COOKIE_T c) {
    if (ZOL_BML_ExecuteString(c, "x = 1") != 0) return -1;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        if (ZOL_BML_ExecuteString(c, "x = 1") != 0) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRounds;
}

double BridgeOutputMBs(ZOL_BML_COOKIE_T c, size_t* total) {
    const size_t bytes = size_t(kLines) * (kLineLen + 1);
    const std::string stmt = "FOR i = 1L, " + std::to_string(kLines) + " DO PRINT, line";
    g_bytes = 0;
    auto t0 = Clock::now();
    // The statement returns once its output has reached the callback.
    if (ZOL_BML_ExecuteString(c, stmt.c_str()) != 0) return -1;
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    *total = g_bytes.load();
    return *total == bytes ? double(*total) / 1e6 / secs : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    double raw = RawPingPongUs(kRounds);
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("BENCH_OPS", nullptr);
    if (c <= 0) {
        fprintf(stderr, "bridge_ops_bench: no server: %s\n", ZOL_BML_GetLastError(nullptr));
        return 1;
    }
    ZOL_BML_RegisterOutputCallback(CountOutput);
    ZOL_BML_BeginTransaction(c);
    double rt = BridgeRoundTripUs(c);
    // Alternating runs, so that a change in the machine's load meets both.
    std::vector<double> srvs, cats;
    size_t bytes = 0;
    const bool line_set =
        ZOL_BML_ExecuteString(c, ("line = STRING(REPLICATE(BYTE(65), " + std::to_string(kLineLen) + "))").c_str()) == 0;
    for (int i = 0; line_set && i < 5; ++i) {
        srvs.push_back(BridgeOutputMBs(c, &bytes));
        cats.push_back(CatThroughPipeMBs(kLineLen, kLines));
        if (srvs.back() <= 0 || cats.back() <= 0) break;
    }
    ZOL_BML_EndTransaction(c);
    ZOL_BML_DestroyZOLProcess(c);
    if (raw <= 0 || rt <= 0 || srvs.size() != 5 || srvs.back() <= 0 || cats.back() <= 0) {
        fprintf(stderr, "bridge_ops_bench: a run failed (%s)\n", ZOL_BML_GetLastError(nullptr));
        return 1;
    }
    printf(
        "bridge statement round trip to a server: raw pipe ping-pong %.2f us, bridge %.2f us, ratio %.2f "
        "(aim: 5 or less)\n",
        raw, rt, rt / raw);
    const double srv = Median(srvs), cat = Median(cats);
    printf(
        "bridge server output: %.1f MB printed; cat through a pipe %.1f MB/s, bridge callback %.1f MB/s, "
        "ratio %.2f (aim: 0.3 or more; median of 5)\n",
        double(bytes) / 1e6, cat, srv, srv / cat);
    return 0;
}
