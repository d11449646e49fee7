// MULTIREGRESS (MATHSTAT_162, double, coefficients only, n = 10^6, k = 20)
// from a statement on arrays named with ZOL_ImportNamedArray, beside
// LAPACKE_dgelsy (the same pivoted QR) on a freshly made column-major copy
// of [1, X] and y. Runs are interleaved and the medians compared.
#define lapack_complex_float float _Complex
#include <cblas.h>
#include <lapacke.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <zol/zol.h>

#include "../common/numlink_bench.h"
#include "numlink_int.h"

int main(int argc, char **argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
    openblas_set_num_threads(threads);
    if (!StartCore()) return 1;
    std::printf("OpenBLAS threads: %d on both sides\n", openblas_get_num_threads());
    constexpr ZOL_MEMINT kN = 1000000, kK = 20;
    const std::size_t N = kN, K = kK;
    double *x = ImportDoubles("X", kK, kN);  // by rows: k values per observation
    double *y = ImportDoubles("Y", kN, 0);
    ImportDoubles("B", kK + 1, 0);
    std::mt19937_64 gen(162);
    std::normal_distribution<double> z(0, 1);
    for (std::size_t i = 0; i < N; ++i) {
        double s = 1;
        for (std::size_t j = 0; j < K; ++j) {
            x[i * K + j] = z(gen);
            s += (j + 1) * x[i * K + j];
        }
        y[i] = s + z(gen);
    }
    if (ZOL_ExecuteStr("st = 0L & n = 1000000LL & k = 20LL") != 0) return 1;
    const char *fit = "MATHSTAT_162, 5, st, X, Y, n, k, u, u, u, u, u, u, u, u, u, u, u, u, u, B";
    std::vector<double> coef(K + 1);
    auto ref = [&] {
        std::vector<double> a(N * (K + 1)), b(y, y + N);
        for (std::size_t i = 0; i < N; ++i) a[i] = 1;
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < K; ++j) a[(j + 1) * N + i] = x[i * K + j];
        std::vector<lapack_int> jpvt(K + 1, 0);
        lapack_int rank = 0;
        LAPACKE_dgelsy(LAPACK_COL_MAJOR, kN, kK + 1, 1, a.data(), kN, b.data(), kN, jpvt.data(), 100 * DBL_EPSILON,
                       &rank);
        for (std::size_t j = 0; j <= K; ++j) coef[j] = b[j];
    };
    if (ZOL_ExecuteStr(fit) != 0) return 1;
    ref();
    ZOL_VPTR bv = ZOL_GetVarAddr1("B", 0);
    ZOL_MEMINT nb = 0;
    char *bd = nullptr;
    ZOL_VarGetData(bv, &nb, &bd, 0);
    double worst = 0;
    for (std::size_t j = 0; j <= K; ++j)
        worst = std::max(worst, std::fabs(reinterpret_cast<double *>(bd)[j] - coef[j]) / std::max(1.0, std::fabs(coef[j])));
    std::printf("largest relative difference of the coefficients: %.2e\n", worst);
    std::vector<double> p, r;
    for (int i = 0; i < 5; ++i) {
        r.push_back(Seconds(ref));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(fit); }));
    }
    Report("MATHSTAT_162 (double, n = 10^6, k = 20, coefficients) vs LAPACKE_dgelsy", p, r);
    return 0;
}
