// The cost of one call back into language code: FCN_DERIV on a one-line
// language function with a zero tolerance (many evaluations, counted in a
// common block), beside a language loop calling the same function as many
// times; and the same with the built-in EXP named by FCN_DERIV beside a loop
// calling EXP. Both sides run as one statement each in the same process;
// medians of interleaved runs, pinned to one core by the bench target.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "numlink_int.h"

namespace fs = std::filesystem;

namespace {

void quiet(int, char *, int) {}

double seconds(const std::string &stmt) {
    const auto t0 = std::chrono::steady_clock::now();
    if (ZOL_ExecuteStr(stmt.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", stmt.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare(const char *what, const std::string &callbacks, const std::string &loop, long evaluations, int runs) {
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
        a.push_back(seconds(callbacks));
        b.push_back(seconds(loop));
    }
    const double pa = median(a) / evaluations * 1e9, pb = median(b) / evaluations * 1e9;
    std::printf("%-44s callback %8.1f ns/call   language loop %8.1f ns/call   ratio %.2f\n", what, pa, pb, pa / pb);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("numlink_callback_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "bcount.pro") << "function bcount, x\n  common bcnt, n\n  n = n + 1\n  return, exp(x)\nend\n";
    std::ofstream(dir / "bcount_reset.pro") << "pro bcount_reset\n  common bcnt, n\n  n = 0L\nend\n";
    std::ofstream(dir / "bcount_get.pro") << "function bcount_get\n  common bcnt, n\n  return, n\nend\n";
    ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) return 1;
    ZOL_ExecuteStr(("!PATH = '" + dir.string() + "'").c_str());

    const long kCalls = 2000;  // procedure calls per run
    // Count the evaluations of one run: order 3 at a zero tolerance.
    const std::string deriv = "st = 0L & d = 0d & FOR k = 1L, " + std::to_string(kCalls) +
                              " DO MATHSTAT_219, 5, st, 'NAME', 0.3d, 0.01d, 0d, 3LL, d";
    auto with = [&](const char *name) {
        std::string s = deriv;
        s.replace(s.find("NAME"), 4, name);
        return s;
    };
    ZOL_ExecuteStr("bcount_reset");
    ZOL_ExecuteStr(with("bcount").c_str());
    ZOL_ExecuteStr("nn = bcount_get()");
    const long evaluations = static_cast<long>(ZOL_DoubleScalar(ZOL_GetVarAddr1("nn", 0)));
    std::printf("%ld evaluations in %ld procedure calls\n", evaluations, kCalls);
    const std::string loop_user = "FOR k = 1L, " + std::to_string(evaluations) + " DO y = bcount(0.3d)";
    const std::string loop_exp = "FOR k = 1L, " + std::to_string(evaluations) + " DO y = exp(0.3d)";
    const int runs = 7;
    compare("one-line language function", with("bcount"), loop_user, evaluations, runs);
    compare("built-in EXP by name", with("EXP"), loop_exp, evaluations, runs);
    ZOL_Cleanup(0);
    fs::remove_all(dir);
    return 0;
}
