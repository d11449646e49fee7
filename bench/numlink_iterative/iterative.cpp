// SP_CG with a language 2-D Laplacian operator (n = 10^6) beside a language
// loop applying the operator as many times as the solve did; SP_MVMULBAND
// (10^6 columns, five band rows) and SP_MVMULCOORD (10^7 elements) beside
// scipy's DIA and COO products on the same arrays (run by python3 in the
// same process tree). Medians of interleaved runs; the bench target pins
// the program to one core.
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

double value(const char *expr) {
    ZOL_ExecuteStr((std::string("zz__ = double(") + expr + ")").c_str());
    ZOL_VPTR v = ZOL_GetVarAddr1("zz__", 0);
    return v ? ZOL_DoubleScalar(v) : -1;
}

const char *const kLaplacian =
    "function lap2, p\n"
    "  common lapmask, k, ml, mr\n"
    "  n = n_elements(p)\n"
    "  r = 4*p\n"
    "  r[1:n-1] = r[1:n-1] - p[0:n-2] * ml[1:n-1]\n"
    "  r[0:n-2] = r[0:n-2] - p[1:n-1] * mr[0:n-2]\n"
    "  r[k:n-1] = r[k:n-1] - p[0:n-k-1]\n"
    "  r[0:n-k-1] = r[0:n-k-1] - p[k:n-1]\n"
    "  return, r\n"
    "end\n";
const char *const kInit =
    "pro lapinit, kk\n"
    "  common lapmask, k, ml, mr\n"
    "  k = kk & i = lindgen(kk*kk)\n"
    "  ml = double((i mod kk) ne 0) & mr = double((i mod kk) ne kk-1)\n"
    "end\n";

}  // namespace

int main(int argc, char **argv) {
    const fs::path dir = fs::temp_directory_path() / ("numlink_iterative_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "lap2.pro") << kLaplacian;
    std::ofstream(dir / "lapinit.pro") << kInit;
    ZOL_ToutPush(quiet);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) return 1;
    ZOL_ExecuteStr(("!PATH = '" + dir.string() + "'").c_str());
    const int runs = 5;

    // (a) 100 iterations of CG on the 1000 x 1000 grid.
    ZOL_ExecuteStr("lapinit, 1000L & b = 1 + sin(dindgen(1000000L)) & st = 0L");
    const std::string solve =
        "it = 100LL & x = dblarr(1000000L) & MATHSTAT_205, 5, st, 'lap2', b, 1000000LL, it, 1d-12, '', jac, x";
    ZOL_ExecuteStr(solve.c_str());
    const long applications = static_cast<long>(value("it"));
    const std::string loop = "p = b & FOR j = 1L, " + std::to_string(applications) + " DO q = lap2(p)";
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
        a.push_back(seconds(solve));
        b.push_back(seconds(loop));
    }
    std::printf("SP_CG, n = 10^6, %ld operator calls: solve %.3f s   language loop %.3f s   ratio %.2f\n",
                applications, median(a), median(b), median(a) / median(b));

    // (b) the products, on the arrays scipy builds with the same formulas.
    ZOL_ExecuteStr("band = sin(dindgen(5000000L)) & xv = cos(dindgen(1000000L)) & yb = dblarr(1000000L)");
    ZOL_ExecuteStr(
        "i = l64indgen(10000000L) & e = replicate({IMSL_D_SP_ELEM}, 10000000L) & e.row = (i * 7919) mod 1000000 & "
        "e.col = i mod 1000000 & e.val = sin(double(i)) & i = 0 & yc = dblarr(1000000L)");
    const std::string band = "MATHSTAT_209, 5, st, 1000000LL, 1000000LL, 2LL, 2LL, band, xv, yb";
    const std::string coord = "MATHSTAT_210, 5, st, 1000000LL, 1000000LL, 10000000LL, e, xv, u, yc";
    std::vector<double> tb, tc;
    for (int r = 0; r < runs; ++r) {
        tb.push_back(seconds(band));
        tc.push_back(seconds(coord));
    }
    const double sb = value("total(yb)"), sc = value("total(yc)");
    ZOL_Cleanup(0);
    fs::remove_all(dir);
    if (argc < 2) return 0;
    const std::string cmd = "/usr/bin/python3 " + std::string(argv[1]) + " " + std::to_string(runs);
    FILE *p = popen(cmd.c_str(), "r");
    double t_dia = 0, t_coo = 0, s_dia = 0, s_coo = 0;
    if (!p || std::fscanf(p, "%lf %lf %lf %lf", &t_dia, &t_coo, &s_dia, &s_coo) != 4) {
        std::fprintf(stderr, "the scipy reference did not run\n");
        return 1;
    }
    pclose(p);
    std::printf("SP_MVMULBAND, 10^6 columns, 5 band rows: %.4f s   scipy DIA %.4f s   ratio %.2f   (sums %.6f %.6f)\n",
                median(tb), t_dia, median(tb) / t_dia, sb, s_dia);
    std::printf("SP_MVMULCOORD, 10^7 elements: %.4f s   scipy COO %.4f s   ratio %.2f   (sums %.6f %.6f)\n", median(tc),
                t_coo, median(tc) / t_coo, sc, s_coo);
    return 0;
}
