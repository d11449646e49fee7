// MATHSTAT_158 (LU, double, n = 2000, one right-hand side) and MATHSTAT_193
// (SVD with U and V, double, n = 2000), each run from a statement on arrays
// made here and named with ZOL_ImportNamedArray, beside LAPACKE_dgesv and
// LAPACKE_dgesdd (job 'S') on a freshly allocated copy of the same matrix.
// OpenBLAS runs the same number of threads on both sides; the runs are
// interleaved and the medians compared.
#define lapack_complex_float float _Complex
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "../common/numlink_bench.h"
#include "numlink_int.h"

namespace {
constexpr ZOL_MEMINT kN = 2000;
}  // namespace


int main(int argc, char **argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    openblas_set_num_threads(threads);
    if (!StartCore()) return 1;
    std::printf("OpenBLAS threads: %d on both sides\n", openblas_get_num_threads());
    const std::size_t nn = static_cast<std::size_t>(kN * kN);
    double *a = ImportDoubles("A", kN, kN);
    double *b = ImportDoubles("B", kN, 0);
    ImportDoubles("X", kN, 0);
    ImportDoubles("S", kN, 0);
    ImportDoubles("UU", kN, kN);
    ImportDoubles("VV", kN, kN);
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (std::size_t i = 0; i < nn; ++i) a[i] = u(gen);
    for (ZOL_MEMINT i = 0; i < kN; ++i) b[i] = u(gen);
    if (ZOL_ExecuteStr("st = 0L & rk = 0LL & n = 2000LL") != 0) return 1;
    const char *solve = "MATHSTAT_158, 5, st, B, A, n, u, u, u, u, u, u, 0LL, X";
    const char *svd = "MATHSTAT_193, 5, st, A, n, n, u, 0d, rk, UU, VV, S";

    std::vector<lapack_int> ipiv(static_cast<std::size_t>(kN));
    std::vector<double> s(static_cast<std::size_t>(kN)), uu(nn), vt(nn);
    auto ref_solve = [&] {
        double *copy = static_cast<double *>(std::malloc(nn * sizeof(double)));
        std::vector<double> rhs(b, b + kN);
        std::memcpy(copy, a, nn * sizeof(double));
        LAPACKE_dgesv(LAPACK_COL_MAJOR, kN, 1, copy, kN, ipiv.data(), rhs.data(), kN);
        std::free(copy);
    };
    auto ref_svd = [&] {
        double *copy = static_cast<double *>(std::malloc(nn * sizeof(double)));
        std::memcpy(copy, a, nn * sizeof(double));
        LAPACKE_dgesdd(LAPACK_COL_MAJOR, 'S', kN, kN, copy, kN, s.data(), uu.data(), kN, vt.data(), kN);
        std::free(copy);
    };
    // Warm both up.
    ZOL_ExecuteStr(solve);
    ref_solve();
    std::vector<double> p, r;
    for (int i = 0; i < 9; ++i) {
        r.push_back(Seconds(ref_solve));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(solve); }));
    }
    Report("MATHSTAT_158 (LU, n = 2000) vs LAPACKE_dgesv", p, r);
    p.clear();
    r.clear();
    ZOL_ExecuteStr(svd);
    for (int i = 0; i < 5; ++i) {
        r.push_back(Seconds(ref_svd));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(svd); }));
    }
    Report("MATHSTAT_193 (SVD with U and V, n = 2000) vs LAPACKE_dgesdd", p, r);
    ZOL_Cleanup(0);
    return 0;
}
