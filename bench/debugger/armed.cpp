// A routine's loop timed unarmed (the reference), with a breakpoint on a
// line of another file, and with breakpoints on the loop's own line numbers
// in another file; prints each time and its ratio to the reference.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <zol/zol.h>

namespace {

double best_of(int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (ZOL_ExecuteStr("bench_loop, 300000") != 0) std::exit(1);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main() {
    char dir[] = "/tmp/zol_bench_dbg_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string d = dir;
    std::ofstream(d + "/bench_loop.pro") << "pro bench_loop, n\n"
                                            "  x = 0L\n"
                                            "  for i = 1L, n do begin\n"
                                            "    x = x + 1\n"
                                            "    x = x - 1\n"
                                            "  endfor\n"
                                            "end\n";
    std::ofstream(d + "/other.pro") << "pro other\n  a = 1\n  b = 2\n  c = 3\n  e = 5\nend\n";
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init)) return 1;
    ZOL_ToutPush([](int, char*, int) {});
    ZOL_ExecuteStr(("!PATH = '" + d + "'").c_str());
    ZOL_ExecuteStr(".compile bench_loop other");
    double ref = best_of(5);
    ZOL_DebugSetBreakpoint((d + "/other.pro").c_str(), 2, 0, 0, nullptr, 1, 0);
    double elsewhere = best_of(5);
    ZOL_DebugSetBreakpoint((d + "/other.pro").c_str(), 4, 0, 0, nullptr, 1, 0);
    ZOL_DebugSetBreakpoint((d + "/other.pro").c_str(), 5, 0, 0, nullptr, 1, 0);
    double same_lines = best_of(5);
    ZOL_DebugClearAllBreakpoints();
    ZOL_ToutPop();
    ZOL_Cleanup(0);
    std::system(("rm -rf '" + d + "'").c_str());
    std::printf("debugger: loop of 300000 passes, best of 5\n");
    std::printf("  unarmed (reference)              %.4f s\n", ref);
    std::printf("  breakpoint on another line       %.4f s  ratio %.2f\n", elsewhere, elsewhere / ref);
    std::printf("  breakpoints on the loop's lines  %.4f s  ratio %.2f\n", same_lines, same_lines / ref);
    std::printf("    (in another file)\n");
    return 0;
}
