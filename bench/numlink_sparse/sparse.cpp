// (a) MATHSTAT_208 (double, factor and solve) on the 2-D Laplacian of
// 500 x 500 unknowns, called from the language, beside SuperLU's dgssv on
// the same matrix with the same ordering and pivoting settings.
// (b) MATHSTAT_211 on the 3-D Laplacian, both numeric paths: at 20^3 beside
// a dense dpotrf of the same matrix, at 40^3 beside the factorisation's
// operation count at the dgemm rate measured in this run. Medians of fresh
// runs, interleaved, pinned to one core, one BLAS thread.
#include <cblas.h>
#include <sched.h>
#include <superlu/slu_ddefs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "../common/numlink_bench.h"
#include "numlink_int.h"

extern "C" void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Coo {
    int64_t n = 0;
    std::vector<int64_t> r, c;
    std::vector<double> v;
};

Coo laplacian(int dims, int k, bool lower_only) {
    Coo m;
    m.n = 1;
    for (int d = 0; d < dims; ++d) m.n *= k;
    const int zk = dims == 3 ? k : 1;
    auto id = [&](int x, int y, int z) { return static_cast<int64_t>(x) + k * (y + static_cast<int64_t>(k) * z); };
    auto add = [&](int64_t i, int64_t j, double v) {
        if (lower_only && i < j) return;
        m.r.push_back(i);
        m.c.push_back(j);
        m.v.push_back(v);
    };
    for (int z = 0; z < zk; ++z)
        for (int y = 0; y < k; ++y)
            for (int x = 0; x < k; ++x) {
                const int64_t i = id(x, y, z);
                add(i, i, 2.0 * dims);
                if (x > 0) add(i, id(x - 1, y, z), -1);
                if (x < k - 1) add(i, id(x + 1, y, z), -1);
                if (y > 0) add(i, id(x, y - 1, z), -1);
                if (y < k - 1) add(i, id(x, y + 1, z), -1);
                if (dims == 3 && z > 0) add(i, id(x, y, z - 1), -1);
                if (dims == 3 && z < k - 1) add(i, id(x, y, z + 1), -1);
            }
    return m;
}

bool run(const std::string &s) {
    if (ZOL_ExecuteStr(s.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", s.c_str());
        return false;
    }
    return true;
}

char *data_of(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *d = nullptr;
    ZOL_VarGetData(v, &n, &d, 0);
    return d;
}

// The matrix as a language array of IMSL_D_SP_ELEM named e.
bool to_language(const Coo &m) {
    if (!run("e = replicate({IMSL_D_SP_ELEM}, " + std::to_string(m.v.size()) + "LL) & n = " + std::to_string(m.n) +
             "LL & nz = " + std::to_string(m.v.size()) + "LL"))
        return false;
    ZOL_VPTR e = ZOL_GetVarAddr1("e", 0);
    char *d = reinterpret_cast<char *>(e->value.s.arr->data);
    for (std::size_t k = 0; k < m.v.size(); ++k) {
        std::memcpy(d + 24 * k, &m.r[k], 8);
        std::memcpy(d + 24 * k + 8, &m.c[k], 8);
        std::memcpy(d + 24 * k + 16, &m.v[k], 8);
    }
    return true;
}

// dgssv on the compressed columns of m: ordering MMD on A^T + A, symmetric
// mode, diagonal pivot threshold 0.1. Returns seconds; x receives the solution.
double superlu_dgssv(const Coo &m, const std::vector<double> &b, std::vector<double> &x) {
    const int n = static_cast<int>(m.n), nz = static_cast<int>(m.v.size());
    std::vector<int> start(static_cast<std::size_t>(n) + 1, 0), row(static_cast<std::size_t>(nz));
    std::vector<double> val(static_cast<std::size_t>(nz));
    for (int k = 0; k < nz; ++k) ++start[m.c[k] + 1];
    for (int j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<int> next(start.begin(), start.end() - 1);
    for (int k = 0; k < nz; ++k) {
        const int p = next[m.c[k]]++;
        row[p] = static_cast<int>(m.r[k]);
        val[p] = m.v[k];
    }
    x = b;
    const auto t0 = Clock::now();
    SuperMatrix A, L, U, B;
    dCreate_CompCol_Matrix(&A, n, n, nz, val.data(), row.data(), start.data(), SLU_NC, SLU_D, SLU_GE);
    dCreate_Dense_Matrix(&B, n, 1, x.data(), n, SLU_DN, SLU_D, SLU_GE);
    superlu_options_t opt;
    set_default_options(&opt);
    opt.ColPerm = MMD_AT_PLUS_A;
    opt.SymmetricMode = YES;
    opt.DiagPivotThresh = 0.1;
    std::vector<int> pc(static_cast<std::size_t>(n)), pr(static_cast<std::size_t>(n));
    SuperLUStat_t stat;
    StatInit(&stat);
    int info = 0;
    dgssv(&opt, &A, pc.data(), pr.data(), &L, &U, &B, &stat, &info);
    const double t = seconds(t0);
    if (info) std::fprintf(stderr, "dgssv info %d\n", info);
    Destroy_SuperNode_Matrix(&L);
    Destroy_CompCol_Matrix(&U);
    Destroy_SuperMatrix_Store(&A);
    Destroy_SuperMatrix_Store(&B);
    StatFree(&stat);
    return t;
}

void bench_lu(int runs) {
    const Coo m = laplacian(2, 500, false);
    if (!to_language(m)) return;
    std::vector<double> b(static_cast<std::size_t>(m.n));
    for (int64_t i = 0; i < m.n; ++i) b[i] = 1.0 + (i % 7);
    run("b = dblarr(n) & x = dblarr(n) & st = 0L & nzf = 0LL");
    std::memcpy(data_of("b"), b.data(), b.size() * 8);
    const std::string call =
        "MATHSTAT_208, 5, st, b, e, n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u, u, u, u, u, x";
    std::vector<double> ours, ref, xr;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        if (!run(call)) return;
        ours.push_back(seconds(t0));
        ref.push_back(superlu_dgssv(m, b, xr));
    }
    const double *x = reinterpret_cast<const double *>(data_of("x"));
    double diff = 0;
    for (int64_t i = 0; i < m.n; ++i) diff = std::max(diff, std::abs(x[i] - xr[i]) / (1 + std::abs(xr[i])));
    const double a = median(ours), s = median(ref);
    std::printf("MATHSTAT_208 vs dgssv, 2-D Laplacian n = %lld: %.3f s vs %.3f s, ratio %.3f (solutions agree to %.1e)\n",
                static_cast<long long>(m.n), a, s, a / s, diff);
}

double dgemm_rate() {
    const int n = 1000;
    std::vector<double> a(static_cast<std::size_t>(n) * n, 1.0), b(a), c(a.size());
    std::vector<double> t;
    for (int r = 0; r < 5; ++r) {
        auto t0 = Clock::now();
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
        t.push_back(seconds(t0));
    }
    return 2.0 * n * n * n / median(t);
}

// Seconds of MATHSTAT_211 on m, general sparse or multifrontal; flops of the
// factorisation from the returned value starts.
double chol_211(bool multifrontal, double &flops) {
    auto t0 = Clock::now();
    run(std::string("MATHSTAT_211, 5, st, e, n, nz, nzl, xs, xl, pe, dg, sb, od, u, u, ") + (multifrontal ? "1" : "u") +
        ", u, u, u, u, u, u, u");
    const double t = seconds(t0);
    ZOL_VPTR xl = ZOL_GetVarAddr1("xl", 0);
    ZOL_MEMINT cnt = 0;
    char *d = nullptr;
    ZOL_VarGetData(xl, &cnt, &d, 0);
    const int64_t *x = reinterpret_cast<const int64_t *>(d);
    flops = 0;
    for (ZOL_MEMINT j = 0; j + 1 < cnt; ++j) {
        const double c = static_cast<double>(x[j + 1] - x[j]);  // below the diagonal
        flops += c * c + 2 * c + 1;                            // updates, scaling, square root
    }
    return t;
}

void bench_chol(int runs) {
    // 20^3: beside dense dpotrf of the same matrix.
    {
        const Coo m = laplacian(3, 20, true);
        if (!to_language(m)) return;
        run("st = 0L & nzl = 0LL & xs = 0 & xl = 0 & pe = 0 & dg = 0 & sb = 0 & od = 0");
        const int n = static_cast<int>(m.n);
        std::vector<double> dense;
        std::vector<double> gs, mf, dp;
        double flops = 0;
        for (int r = 0; r < runs; ++r) {
            gs.push_back(chol_211(false, flops));
            mf.push_back(chol_211(true, flops));
            dense.assign(static_cast<std::size_t>(n) * n, 0.0);
            for (std::size_t k = 0; k < m.v.size(); ++k) dense[m.r[k] + m.c[k] * n] = m.v[k];
            auto t0 = Clock::now();
            int info = 0;
            dpotrf_("L", &n, dense.data(), &n, &info, 1);
            dp.push_back(seconds(t0));
        }
        std::printf("MATHSTAT_211 vs dense dpotrf, 3-D Laplacian n = %d: general sparse %.3f s, multifrontal %.3f s, dpotrf %.3f s; ratios %.4f, %.4f\n",
                    n, median(gs), median(mf), median(dp), median(gs) / median(dp), median(mf) / median(dp));
    }
    // 40^3: beside the operation count at the measured dgemm rate.
    {
        const Coo m = laplacian(3, 40, true);
        if (!to_language(m)) return;
        const double rate = dgemm_rate();
        std::vector<double> gs, mf;
        double flops = 0;
        for (int r = 0; r < runs; ++r) {
            gs.push_back(chol_211(false, flops));
            mf.push_back(chol_211(true, flops));
        }
        const double bound = flops / rate;
        std::printf("MATHSTAT_211, 3-D Laplacian n = %lld: %.3g flops, dgemm rate %.2f Gflop/s, bound %.3f s; general sparse %.3f s (ratio %.2f), multifrontal %.3f s (ratio %.2f)\n",
                    static_cast<long long>(m.n), flops, rate / 1e9, bound, median(gs), median(gs) / bound, median(mf),
                    median(mf) / bound);
    }
}

}  // namespace

int main() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) {
            CPU_ZERO(&set);
            CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
            break;
        }
    if (!StartCore()) return 1;
    bench_lu(5);
    bench_chol(5);
    ZOL_Cleanup(0);
    return 0;
}
