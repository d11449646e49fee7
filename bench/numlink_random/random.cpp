// RANDOM and FAURE_NEXT_PT run as language statements beside C++ loops doing
// the same work in the same run: medians of interleaved fresh runs.
#include <zol/zol.h>

#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <boost/random/faure.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numlink_int.h"

namespace {

constexpr long kN = 10000000;
constexpr long kPoints = 1000000;
constexpr int kDim = 5;

double ms_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string random_call(int selector) {
    std::string s = "MATHSTAT_181, 5, st, n";
    for (int p = 3; p <= 34; ++p) s += p == 9 ? ", x" : ", u";
    return s + ", " + std::to_string(selector) + "LL";
}

void run(const char* stmt) {
    if (ZOL_ExecuteStr(stmt) != 0) std::fprintf(stderr, "failed: %s\n", stmt);
}

const double* data_of(const char* name) {
    ZOL_MEMINT count = 0;
    char* d = nullptr;
    ZOL_VarGetData(ZOL_GetVarAddr1(name, 0), &count, &d, 0);
    return reinterpret_cast<const double*>(d);
}

void compare(const char* what, const std::function<void()>& proc, const std::function<void()>& ref) {
    std::vector<double> a, b;
    for (int r = 0; r < 7; ++r) {
        a.push_back(ms_of(proc));
        b.push_back(ms_of(ref));
    }
    const double ma = median(a), mb = median(b);
    std::printf("%s: %.1f ms vs %.1f ms, ratio %.3f\n", what, ma, mb, ma / mb);
}

}  // namespace

int main() {
    ZOL_INIT_DATA init{};
    init.options = ZOL_INIT_QUIET;
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) {
        std::fprintf(stderr, "the core or the module did not start\n");
        return 1;
    }
    run("st = 0L & n = 10000000LL & x = dblarr(n)");
    std::vector<double> out(kN);
    const std::string uniform = random_call(1), normal = random_call(2);

    // selector 1 against minstd_rand0 / 2147483647 from the same seed
    run("MATHSTAT_182, 4, st, 1LL, 1LL, u, u, u");
    run(uniform.c_str());
    std::minstd_rand0 g(1);
    for (long i = 0; i < kN; ++i) out[i] = static_cast<double>(g()) / 2147483647.0;
    if (!std::equal(out.begin(), out.end(), data_of("x"))) std::fprintf(stderr, "uniform streams differ\n");
    compare(
        "RANDOM selector 1 (10^7 doubles) vs std::minstd_rand0 loop", [&] { run(uniform.c_str()); },
        [&] {
            for (long i = 0; i < kN; ++i) out[i] = static_cast<double>(g()) / 2147483647.0;
        });

    // selector 2 against the same loop through Boost's normal quantile
    const boost::math::normal_distribution<double> nd;
    compare(
        "RANDOM selector 2 (10^7 doubles) vs minstd_rand0 through boost quantile",
        [&] { run(normal.c_str()); },
        [&] {
            for (long i = 0; i < kN; ++i)
                out[i] = boost::math::quantile(nd, static_cast<double>(g()) / 2147483647.0);
        });

    // FAURE_NEXT_PT against Boost.Random's faure on the same points
    run("d = 5LL & k = 0LL & bad = 0LL & MATHSTAT_313, d, ub, k, bad & "
        "skip = 0LL & dig = lon64arr(d*k) & nd = 0LL & base = 0LL & cnt = lon64arr(k) & bin = lon64arr(k*k) "
        "& "
        "pw = lon64arr(2*d*k) & sc = 0d & MATHSTAT_314, st, d, ub, ub, skip, dig, nd, base, cnt, bin, pw, sc "
        "& "
        "dig0 = dig & cnt0 = cnt & p = dblarr(d, 1000000) & so = 0LL");
    const char* faure =
        "dig = dig0 & cnt = cnt0 & "
        "MATHSTAT_315, 5, st, 1000000LL, so, skip, dig, d, nd, base, cnt, bin, pw, sc, p";
    const int64_t skip = static_cast<int64_t>(*reinterpret_cast<const int64_t*>(data_of("skip")));
    std::vector<double> fp(static_cast<size_t>(kPoints * kDim));
    auto boost_faure = [&] {
        boost::random::faure q(kDim);
        q.seed(static_cast<uint64_t>(skip + 1));
        for (double& v : fp) v = q();
    };
    run(faure);
    boost_faure();
    const double* pts = data_of("p");
    double worst = 0;
    for (size_t i = 0; i < fp.size(); ++i) worst = std::max(worst, std::abs(pts[i] - fp[i]));
    if (worst > 1e-14) std::fprintf(stderr, "Faure points differ by %g\n", worst);
    compare(
        "FAURE_NEXT_PT (10^6 points, d = 5) vs boost::random::faure", [&] { run(faure); }, boost_faure);
    ZOL_Cleanup(0);
    return 0;
}
