// MATHSTAT_133 (symmetric, double, n = 1000, with vectors) beside
// LAPACKE_dsyevr on a column-major copy of the same matrix, and
// MATHSTAT_204 (double, n = 10^6, nlca = nuca = 8, factoring) beside
// LAPACKE_dgbsv on a copy of the same matrix already in LAPACK's band
// layout. The procedures run from statements on arrays named with
// ZOL_ImportNamedArray; runs are interleaved and the medians compared.
#define lapack_complex_float float _Complex
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::mt19937_64 gen(133);
    std::uniform_real_distribution<double> u(-1, 1);

    // ---- symmetric eigensystem ----
    constexpr ZOL_MEMINT kN = 1000;
    const std::size_t N = kN, NN = N * N;
    double *a = ImportDoubles("A", kN, kN);
    ImportDoubles("W", kN, 0);
    ImportDoubles("V", kN, kN);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j <= i; ++j) a[i * N + j] = a[j * N + i] = u(gen);
    if (ZOL_ExecuteStr("st = 0L & n = 1000LL") != 0) return 1;
    const char *eig = "MATHSTAT_133, 5, st, A, n, 1, u, u, u, V, W";
    std::vector<double> w(N), z(NN);
    std::vector<lapack_int> isuppz(2 * N);
    auto ref_eig = [&] {
        std::vector<double> copy(NN);
        for (std::size_t c = 0; c < N; ++c)
            for (std::size_t r = 0; r < N; ++r) copy[r + c * N] = a[r * N + c];
        lapack_int m = 0;
        LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'A', 'L', kN, copy.data(), kN, 0, 0, 0, 0, 0.0, &m, w.data(), z.data(),
                       kN, isuppz.data());
    };
    ZOL_ExecuteStr(eig);
    ref_eig();
    std::vector<double> p, r;
    for (int i = 0; i < 7; ++i) {
        r.push_back(Seconds(ref_eig));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(eig); }));
    }
    Report("MATHSTAT_133 (symmetric, n = 1000, vectors) vs LAPACKE_dsyevr", p, r);

    // ---- general band solve ----
    constexpr ZOL_MEMINT kB = 1000000;
    constexpr int kl = 8, ku = 8, ld = 2 * kl + ku + 1;
    const std::size_t B = kB;
    double *band = ImportDoubles("BA", kB, kl + ku + 1);
    double *rhs = ImportDoubles("BB", kB, 0);
    ImportDoubles("BX", kB, 0);
    std::vector<double> lab(static_cast<std::size_t>(ld) * B, 0.0);
    for (std::size_t c = 0; c < B; ++c)
        for (int k = 0; k <= kl + ku; ++k) {
            const long r0 = static_cast<long>(c) + k - ku;  // row of band row k in column c
            double v = u(gen) + (k == ku ? 20.0 : 0.0);
            band[static_cast<std::size_t>(k) * B + c] = v;
            if (r0 >= 0 && r0 < kB) lab[static_cast<std::size_t>(kl + k) + c * ld] = v;
        }
    for (std::size_t i = 0; i < B; ++i) rhs[i] = u(gen);
    if (ZOL_ExecuteStr("nb = 1000000LL") != 0) return 1;
    const char *solve = "MATHSTAT_204, 5, st, BB, BA, nb, 8LL, 8LL, u, u, u, u, u, u, BX";
    std::vector<lapack_int> ipiv(B);
    auto ref_solve = [&] {
        std::vector<double> copy(lab), x(rhs, rhs + B);
        LAPACKE_dgbsv(LAPACK_COL_MAJOR, kB, kl, ku, 1, copy.data(), ld, ipiv.data(), x.data(), kB);
    };
    ZOL_ExecuteStr(solve);
    ref_solve();
    p.clear();
    r.clear();
    for (int i = 0; i < 7; ++i) {
        r.push_back(Seconds(ref_solve));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(solve); }));
    }
    Report("MATHSTAT_204 (n = 10^6, nlca = nuca = 8, factoring) vs LAPACKE_dgbsv", p, r);
    ZOL_Cleanup(0);
    return 0;
}
