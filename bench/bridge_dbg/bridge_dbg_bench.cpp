// Prints, each beside the statement round trip "x = 1" of the same run:
//   an unchanged stack request of a stopped routine with 200 variables
//   (aim: no dearer than the statement), and a forced full request after
//   every variable was marked for resending by a value change.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bridgecore/BmlDbg.h"
#include "bridgecore/IZOLInteractive.h"
#include "bridgecore/bml.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kVars = 200;
constexpr int kRounds = 5000;

double Us(Clock::time_point t0, int n) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

}  // namespace

int main() {
    std::string src = "PRO BIG\n";
    for (int i = 0; i < kVars; ++i) src += "  v" + std::to_string(i) + " = " + std::to_string(i) + "L\n";
    src += "  x = 1\nEND\n";
    const int stopLine = kVars + 2;
    char path[] = "/tmp/bridge_dbg_bench_XXXXXX.pro";
    int fd = mkstemps(path, 4);
    if (fd < 0 || write(fd, src.data(), src.size()) != static_cast<ssize_t>(src.size())) return 1;
    close(fd);

    BML_INIT_DATA init{};
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_DML;
    if (ZOL_BML_Initialize(&init) != 0 || !init.pZOLInteractive) return 1;
    IZOLInteractive* ia = init.pZOLInteractive;
    ZOL_BML_COOKIE_T c = ia->CreateZolProcess("DBG_BENCH", nullptr);
    int rc = 1;
    if (c > 0 && ia->BeginTransaction(c) == 0 &&
        ia->ExecuteString(c, (std::string(".COMPILE ") + path).c_str(), nullptr) == 0) {
        ZOL_BML_BREAKPOINT_INFO bp{};
        bp.lineno = stopLine;
        bp.bkptflags = 1;
        IBmlDbgStack* st = nullptr;
        int r1 = ia->DbgUpdateBreakpoints(c, path, &bp, 1, 0);
        int r2 = r1 ? -1 : ia->ExecuteString(c, "BIG", nullptr);
        int r3 = r2 ? -1 : ia->DbgGetStackInfo(c, &st, -1, 1);
        if (r3 == 0 && st->GetNumFrames() != 2) r3 = -2;
        if (r1 || r2 || r3) fprintf(stderr, "bridge_dbg_bench: start %d %d %d\n", r1, r2, r3);
        if (!r1 && !r2 && !r3) {
            auto t0 = Clock::now();
            for (int i = 0; i < kRounds; ++i) ia->SilentExecuteString(c, "x = 1", nullptr);
            const double stmtUs = Us(t0, kRounds);
            // The statements ran in the stopped routine: its x is new.
            bool ok = ia->DbgGetStackInfo(c, &st, -1, 0) == 0;
            t0 = Clock::now();
            for (int i = 0; i < kRounds && ok; ++i)
                ok = ia->DbgGetStackInfo(c, &st, -1, 0) == 0 && !st->IsChanged();
            const double unchangedUs = Us(t0, kRounds);
            // Every variable changes: the next request carries them all.
            std::string bump;
            for (int i = 0; i < kVars; ++i) {
                const std::string v = "v" + std::to_string(i);
                bump += (i ? " & " : "") + v + "=" + v + "+1";
            }
            const int fullRounds = 200;
            double fullUs = 0;
            for (int i = 0; i < fullRounds && ok; ++i) {
                ok = ia->SilentExecuteString(c, bump.c_str(), nullptr) == 0;
                auto t1 = Clock::now();
                ok = ok && ia->DbgGetStackInfo(c, &st, -1, 0) == 0;
                fullUs += Us(t1, 1);
            }
            fullUs /= fullRounds;
            if (ok) {
                printf(
                    "unchanged stack request (%d variables): %.1f us; statement round trip: %.1f us; ratio "
                    "%.2f\n",
                    kVars, unchangedUs, stmtUs, unchangedUs / stmtUs);
                printf("stack request after a change: %.1f us; ratio to the statement %.2f\n", fullUs,
                       fullUs / stmtUs);
                rc = 0;
            }
        }
        ia->ExecuteString(c, "RETALL", nullptr);
    }
    if (rc) fprintf(stderr, "bridge_dbg_bench: %s\n", ia->GetLastError(nullptr));
    if (c > 0) ia->DestroyZolProcess(c);
    ZOL_BML_Release();
    unlink(path);
    return rc;
}
