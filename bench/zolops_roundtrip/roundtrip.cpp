// Prints one line: the mean round trip of a raw one-byte pipe ping-pong between
// two processes, that of a statement and its reply through libzol_ops, and
// their ratio. Argument: the directory of the minimal server program.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "../common/pipe_pingpong.h"
#include "zolops/zol_ops.h"

namespace {

constexpr int kRounds = 20000;
using Clock = std::chrono::steady_clock;

double OpsRoundTripUs(const char* server_dir) {
    ZOL_OPS_INIT_DATA ops{};
    ops.options = ZOL_OPS_OPT_SERVER_DIR | ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE;
    ops.server_dir = server_dir;
    ZOL_INIT_DATA init{0x1040, 0, nullptr, nullptr};
    ZOL_OPS_ERRSTATE err{};
    ZOL_OPS_STATE_PTR s = ZOL_OPSInit(&ops, &init, &err);
    if (!s) return -1;
    static ZOL_OPS_RSPDATA body;
    ZOL_OPS_RSP_T code;
    if (!ZOL_OPSGetResponseCode(s, 0, &code, &err) || !ZOL_OPSGetResponseBody(s, code, &body, &err)) return -1;
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        if (!ZOL_OPSCmdZOLStmt(s, "x = 1", &err) || !ZOL_OPSGetResponseCode(s, 0, &code, &err) ||
            !ZOL_OPSGetResponseBody(s, code, &body, &err))
            return -1;
    }
    auto t1 = Clock::now();
    ZOL_OPSShutdown(s, 0, 0, &err);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s <server directory>\n", argv[0]);
        return 2;
    }
    double raw = RawPingPongUs(kRounds);
    double ops = OpsRoundTripUs(argv[1]);
    if (raw <= 0 || ops <= 0) {
        fprintf(stderr, "bench_zolops_roundtrip: a run failed\n");
        return 1;
    }
    printf("zolops statement round trip: raw pipe ping-pong %.2f us, libzol_ops %.2f us, ratio %.2f\n", raw, ops,
           ops / raw);
    return 0;
}
