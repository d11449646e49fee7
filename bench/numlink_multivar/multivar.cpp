// MATHSTAT_175 (double, V = 2000, a correlation matrix, with the
// eigenvectors) beside LAPACKE_dsyevr on a column-major copy of the same
// matrix. The procedure runs from a statement on arrays named with
// ZOL_ImportNamedArray; runs are interleaved and the medians compared.
#include <cblas.h>
#include <lapacke.h>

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
    constexpr ZOL_MEMINT kV = 2000;
    const std::size_t V = kV, VV = V * V;
    // A correlation matrix: the normalised cross products of random rows.
    std::mt19937_64 gen(175);
    std::normal_distribution<double> nd;
    const std::size_t K = 2 * V;
    std::vector<double> z(K * V);
    for (double &x : z) x = nd(gen);
    double *r = ImportDoubles("R", kV, kV);
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, kV, kV, static_cast<int>(K), 1.0, z.data(), kV, z.data(), kV,
                0.0, r, kV);
    std::vector<double> d(V);
    for (std::size_t i = 0; i < V; ++i) d[i] = 1 / std::sqrt(r[i * V + i]);
    for (std::size_t i = 0; i < V; ++i)
        for (std::size_t j = 0; j < V; ++j) r[i * V + j] *= d[i] * d[j];
    ImportDoubles("E", kV, 0);
    ImportDoubles("EV", kV, kV);
    if (ZOL_ExecuteStr("st = 0L & n = 2000LL") != 0) return 1;
    const char *pc = "MATHSTAT_175, 5, st, R, n, u, 1, u, EV, u, u, u, E";
    std::vector<double> w(V), zz(VV);
    std::vector<lapack_int> isuppz(2 * V);
    auto ref = [&] {
        std::vector<double> copy(r, r + VV);  // symmetric: either layout
        lapack_int m = 0;
        LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'A', 'U', kV, copy.data(), kV, 0, 0, 0, 0, 0.0, &m, w.data(), zz.data(),
                       kV, isuppz.data());
    };
    ZOL_ExecuteStr(pc);
    ref();
    std::vector<double> p, q;
    for (int i = 0; i < 5; ++i) {
        q.push_back(Seconds(ref));
        p.push_back(Seconds([&] { ZOL_ExecuteStr(pc); }));
    }
    Report("MATHSTAT_175 (correlation, V = 2000, vectors) vs LAPACKE_dsyevr", p, q);
    return 0;
}
