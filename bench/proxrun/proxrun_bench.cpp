// Prints three lines, each a measurement beside its reference from the same run:
//   round trip of "x = 1" through the real proxrun vs. a raw one-byte pipe
//   ping-pong between two processes (aim: within 5x), both with the client on
//   one core and the other side on a second one (BENCH_CORES="a,b" chooses
//   them), each the median of several runs;
//   MB/s of PRINT output reaching the client's pipe vs. `cat` of a file of the
//   same size through a pipe;
//   a request for an unchanged list of 1000 heap variables (the server walks
//   and compares them all, and answers with one byte) vs. the statement round
//   trip, and the first, full request of that list vs. the same round trip.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "../common/cat_pipe.h"
#include "../common/pin_cores.h"
#include "../common/pipe_pingpong.h"
#include "zolops/zol_ops.h"


namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;
constexpr int kLines = 200000;
constexpr int kLineLen = 99;  // plus the newline: 20 MB in all

struct Server {
    ZOL_OPS_STATE_PTR st = nullptr;
    ZOL_OPS_RSPDATA* body = new ZOL_OPS_RSPDATA;
    ZOL_OPS_ERRSTATE err{};
    // With cores given, the server starts on the second (it inherits the
    // placement) and the client goes back to the first.
    bool Start(int client_core = -1, int server_core = -1) {
        ZOL_OPS_INIT_DATA ops{};
        ops.options = ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE;
        if (server_core >= 0 && !PinToCore(server_core)) return false;
        st = ZOL_OPSInit(&ops, nullptr, &err);
        if (client_core >= 0 && !PinToCore(client_core)) return false;
        return st && ZOL_OPSProcessResponseUntil(st, ZOL_OPS_RSP_CMD_INIT, body, &err);
    }
    bool Heap() {
        return ZOL_OPSCmdGetVarInfoHeap(st, &err) &&
               ZOL_OPSProcessResponseUntil(st, ZOL_OPS_RSP_CMD_GETVARINFO_HEAP, body, &err);
    }
    bool Run(const char* stmt) {
        return ZOL_OPSCmdZOLStmt(st, stmt, &err) && ZOL_OPSProcessResponseUntil(st, ZOL_OPS_RSP_CMD_ZOLSTMT, body, &err);
    }
    ~Server() {
        if (st) ZOL_OPSShutdown(st, 0, 0, nullptr);
        delete body;
    }
};

double StatementRoundTripUs(int client_core, int server_core) {
    Server s;
    if (!s.Start(client_core, server_core) || !s.Run("x = 1")) return -1;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        if (!s.Run("x = 1")) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kRounds;
}

constexpr int kHeapVars = 1000;
constexpr int kHeapRounds = 2000;

// Microseconds of the first heap-list request (every node new) and of an
// unchanged one; -1 on failure.
bool HeapListUs(int client_core, int server_core, double* full_us, double* unchanged_us) {
    Server s;
    if (!s.Start(client_core, server_core)) return false;
    const std::string make = "hp = PTRARR(" + std::to_string(kHeapVars) + ") & FOR i = 0L, " +
                             std::to_string(kHeapVars - 1) + " DO hp[i] = PTR_NEW(i)";
    if (!s.Run(make.c_str())) return false;
    auto t0 = Clock::now();
    if (!s.Heap() || s.body->cmd_getvarinfo_sysv_or_heap.num != kHeapVars) return false;
    *full_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!s.Heap()) return false;  // the first refresh after building
    t0 = Clock::now();
    for (int i = 0; i < kHeapRounds; ++i)
        if (!s.Heap() || s.body->cmd_getvarinfo_sysv_or_heap.changed) return false;
    *unchanged_us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kHeapRounds;
    return true;
}

// Reads the descriptor to end of file (or until `bytes` arrived); MB/s.
double Drain(int fd, size_t bytes, Clock::time_point t0, size_t* got) {
    static char buf[1 << 16];
    *got = 0;
    while (*got < bytes) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        *got += size_t(n);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return double(*got) / 1e6 / secs;
}

double ServerOutputMBs(size_t* total) {
    Server s;
    if (!s.Start()) return -1;
    int out = ZOL_OPSAccessPipeStdout(s.st);
    if (!s.Run(("line = STRING(REPLICATE(BYTE(65), " + std::to_string(kLineLen) + "))").c_str())) return -1;
    const size_t bytes = size_t(kLines) * (kLineLen + 1);
    const std::string stmt = "FOR i = 1L, " + std::to_string(kLines) + " DO PRINT, line";
    auto t0 = Clock::now();
    if (!ZOL_OPSCmdZOLStmt(s.st, stmt.c_str(), &s.err)) return -1;
    size_t got = 0;
    double mbs = Drain(out, bytes, t0, &got);
    if (!ZOL_OPSProcessResponseUntil(s.st, ZOL_OPS_RSP_CMD_ZOLSTMT, s.body, &s.err)) return -1;
    close(out);
    *total = got;
    return got == bytes ? mbs : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    cpu_set_t original;
    int client_core = -1, server_core = -1;
    if (sched_getaffinity(0, sizeof original, &original) != 0 || !ChooseTwoCores(&client_core, &server_core) ||
        !PinToCore(client_core)) {
        fprintf(stderr, "proxrun_bench: cannot place the two sides on two cores\n");
        return 1;
    }
    // Alternating runs, so that a change in the machine's load meets both.
    std::vector<double> raws, rts;
    for (int i = 0; i < 5; ++i) {
        raws.push_back(RawPingPongUs(kRounds, server_core));
        rts.push_back(StatementRoundTripUs(client_core, server_core));
        if (raws.back() <= 0 || rts.back() <= 0) {
            fprintf(stderr, "proxrun_bench: a round-trip run failed\n");
            return 1;
        }
    }
    const double raw = Median(raws), rt = Median(rts);
    printf("proxrun statement round trip (cores %d and %d): raw pipe ping-pong %.2f us, proxrun %.2f us, "
           "ratio %.2f (aim: 5 or less; median of 5)\n",
           client_core, server_core, raw, rt, rt / raw);
    double full = 0, unchanged = 0;
    if (!HeapListUs(client_core, server_core, &full, &unchanged)) {
        fprintf(stderr, "proxrun_bench: the heap-list run failed\n");
        return 1;
    }
    // The output comparison runs where the machine puts it.
    sched_setaffinity(0, sizeof original, &original);
    size_t bytes = 0;
    double srv = ServerOutputMBs(&bytes);
    double cat = CatThroughPipeMBs(kLineLen, kLines);
    if (srv <= 0 || cat <= 0) {
        fprintf(stderr, "proxrun_bench: an output run failed\n");
        return 1;
    }
    printf("proxrun output: %.1f MB printed; cat through a pipe %.1f MB/s, proxrun %.1f MB/s, ratio %.2f\n",
           double(bytes) / 1e6, cat, srv, srv / cat);
    printf("proxrun heap list of %d variables: statement round trip %.2f us; unchanged request %.2f us, ratio %.2f; "
           "first request %.2f us, ratio %.2f\n",
           kHeapVars, rt, unchanged, unchanged / rt, full, full / rt);
    return 0;
}
