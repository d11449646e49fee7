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

#include "../common/numlink_bench.h"
#include "numlink_int.h"

namespace {

constexpr long kN = 10000000;
constexpr long kPoints = 1000000;
constexpr int kDim = 5;

std::string random_call(int selector) {
    std::string s = "MATHSTAT_181, 5, st, n";
    for (int p = 3; p <= 34; ++p) s += p == 9 ? ", x" : ", u";
    return s + ", " + std::to_string(selector) + "LL";
}

const double* data_of(const char* name) {
    ZOL_MEMINT count = 0;
    char* d = nullptr;
    ZOL_VarGetData(ZOL_GetVarAddr1(name, 0), &count, &d, 0);
    return reinterpret_cast<const double*>(d);
}

}  // namespace

int main() {
    if (!StartCore()) return 1;
    Run("st = 0L & n = 10000000LL & x = dblarr(n)");
    std::vector<double> out(kN);
    const std::string uniform = random_call(1), normal = random_call(2);

    // selector 1 against minstd_rand0 / 2147483647 from the same seed
    Run("MATHSTAT_182, 4, st, 1LL, 1LL, u, u, u");
    Run(uniform.c_str());
    std::minstd_rand0 g(1);
    for (long i = 0; i < kN; ++i) out[i] = static_cast<double>(g()) / 2147483647.0;
    if (!std::equal(out.begin(), out.end(), data_of("x"))) std::fprintf(stderr, "uniform streams differ\n");
    CompareMs(
        "RANDOM selector 1 (10^7 doubles) vs std::minstd_rand0 loop", [&] { Run(uniform.c_str()); },
        [&] {
            for (long i = 0; i < kN; ++i) out[i] = static_cast<double>(g()) / 2147483647.0;
        });

    // selector 2 against the same loop through Boost's normal quantile
    const boost::math::normal_distribution<double> nd;
    CompareMs(
        "RANDOM selector 2 (10^7 doubles) vs minstd_rand0 through boost quantile",
        [&] { Run(normal.c_str()); },
        [&] {
            for (long i = 0; i < kN; ++i)
                out[i] = boost::math::quantile(nd, static_cast<double>(g()) / 2147483647.0);
        });

    // FAURE_NEXT_PT against Boost.Random's faure on the same points
    Run("d = 5LL & k = 0LL & bad = 0LL & MATHSTAT_313, d, ub, k, bad & "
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
    Run(faure);
    boost_faure();
    const double* pts = data_of("p");
    double worst = 0;
    for (size_t i = 0; i < fp.size(); ++i) worst = std::max(worst, std::abs(pts[i] - fp[i]));
    if (worst > 1e-14) std::fprintf(stderr, "Faure points differ by %g\n", worst);
    CompareMs(
        "FAURE_NEXT_PT (10^6 points, d = 5) vs boost::random::faure", [&] { Run(faure); }, boost_faure);
    ZOL_Cleanup(0);
    return 0;
}
