// Round trip of a trivial statement through the bridge in process, beside a
// direct call of the interpreter core on the same interpreter. Rounds of the
// two alternate; the best round of each is compared.
#include <stdio.h>
#include <zol/zol.h>

#include <algorithm>
#include <chrono>

#include "bridgecore/bml.h"

namespace {
constexpr int kPerRound = 20000;
constexpr int kRounds = 7;
const char kStmt[] = "x = 1";

template <class F>
double NsPerCall(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPerRound; ++i)
        if (f() != 0) return -1;
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
           kPerRound;
}
}  // namespace

int main() {
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    if (c <= 0 || ZOL_BML_StartZOLInstance(c) != 0 || ZOL_BML_BeginTransaction(c) != 0) {
        fprintf(stderr, "bridge start failed: %s\n", ZOL_BML_GetLastError(nullptr));
        return 1;
    }
    double bridge = 1e300, direct = 1e300;
    for (int r = 0; r < kRounds; ++r) {
        double b = NsPerCall([&] { return ZOL_BML_ExecuteString(c, kStmt); });
        double d = NsPerCall([&] { return ZOL_ExecuteStr(kStmt); });
        if (b < 0 || d < 0) {
            fprintf(stderr, "statement failed: %s\n", ZOL_BML_GetLastError(nullptr));
            return 1;
        }
        bridge = std::min(bridge, b);
        direct = std::min(direct, d);
    }
    ZOL_BML_EndTransaction(c);
    ZOL_BML_ReleaseWrapper(c);
    ZOL_BML_Release();
    printf(
        "bridgecore ExecuteString '%s' in process: bridge %.0f ns, direct ZOL_ExecuteStr %.0f ns, ratio %.2f "
        "(aim < 2.00)\n",
        kStmt, bridge, direct, bridge / direct);
    return 0;
}
