// The cost per model call of NONLINREGRESS: Misra1a's model as a one-line
// language function (calls counted in a common block) fitted to 10^4
// synthetic points, beside a language loop calling the same function as
// many times with an observation and the parameters as arrays. Both sides
// run as one statement each in the same process; medians of interleaved
// runs, pinned to one core by the bench target.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "../common/numlink_bench.h"
#include "numlink_int.h"

namespace fs = std::filesystem;

namespace {

void quiet(int, char *s, int n) { if (getenv("BENCH_VERBOSE")) fwrite(s, 1, n, stderr); }

double seconds(const std::string &stmt) {
    return Seconds([&] {
        if (ZOL_ExecuteStr(stmt.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", stmt.c_str());
    });
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("numlink_nonlinreg_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "bmodel.pro") << "function bmodel, x, b\n  common bcnt, n\n  n = n + 1\n"
                                         "  return, b[0]*(1 - exp(-b[1]*x[0]))\nend\n";
    std::ofstream(dir / "bcount_reset.pro") << "pro bcount_reset\n  common bcnt, n\n  n = 0L\nend\n";
    std::ofstream(dir / "bcount_get.pro") << "function bcount_get\n  common bcnt, n\n  return, n\nend\n";
    ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) return 1;
    ZOL_ExecuteStr(("!PATH = '" + dir.string() + "'").c_str());
    // 10^4 points of Misra1a's curve over its x range with a small
    // deterministic disturbance.
    ZOL_ExecuteStr("N = 10000L & X = 77.6d + dindgen(N)*(790d - 77.6d)/(N - 1) & "
                   "Y = 238.94d*(1 - exp(-5.5d-4*X)) + 0.1d*sin(dindgen(N))");
    const std::string fit = "st = 0L & b = dblarr(2) & MATHSTAT_165, 5, st, 'bmodel', 2LL, X, Y, 10000LL, 1LL, u, u, "
                            "u, u, '', u, u, u, u, u, u, u, [500d, 1d-4], u, u, u, u, u, u, u, b";
    ZOL_ExecuteStr("bcount_reset");
    ZOL_ExecuteStr(fit.c_str());
    ZOL_ExecuteStr("nn = bcount_get()");
    const long calls = static_cast<long>(ZOL_DoubleScalar(ZOL_GetVarAddr1("nn", 0)));
    std::printf("%ld model calls in one fit of 10^4 points\n", calls);
    const std::string loop = "xa = [X[0]] & ba = [500d, 1d-4] & FOR k = 1L, " + std::to_string(calls) +
                             " DO v = bmodel(xa, ba)";
    std::vector<double> a, b;
    for (int r = 0; r < 7; ++r) {
        a.push_back(seconds(fit));
        b.push_back(seconds(loop));
    }
    const double pa = Median(a) / calls * 1e9, pb = Median(b) / calls * 1e9;
    std::printf("NONLINREGRESS per model call %8.1f ns   language loop %8.1f ns/call   ratio %.2f\n", pa, pb, pa / pb);
    ZOL_Cleanup(0);
    fs::remove_all(dir);
    return 0;
}
