// MATHSTAT_135 "NORMALCDF" with selector 1 on 10^6 doubles, run as a
// language statement, beside a C++ loop over Boost's normal quantile on the
// same data in the same run: medians of interleaved fresh runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <boost/math/distributions/normal.hpp>

#include <zol/zol.h>

#include "../common/numlink_bench.h"
#include "numlink_int.h"
#include "sfuncs.hpp"

namespace {

constexpr long kN = 1000000;

double ms_of(void (*f)(void *), void *arg) {
    const auto t0 = std::chrono::steady_clock::now();
    f(arg);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Data {
    const double *p;
    std::vector<double> out;
};

void by_procedure(void *) {
    if (ZOL_ExecuteStr("MATHSTAT_135, 5, st, p, n, 1, 'NORMALCDF', r") != 0) std::fprintf(stderr, "call failed\n");
}

void by_boost(void *arg) {
    Data &d = *static_cast<Data *>(arg);
    const boost::math::normal_distribution<double> normal;
    for (long i = 0; i < kN; ++i) d.out[i] = boost::math::quantile(normal, d.p[i]);
}

// The same with numlib's back-end policy (errno on every error kind).
void by_boost_errno(void *arg) {
    Data &d = *static_cast<Data *>(arg);
    const boost::math::normal_distribution<double, numlib::SpecialPolicy> normal;
    for (long i = 0; i < kN; ++i) d.out[i] = boost::math::quantile(normal, d.p[i]);
}


}  // namespace

int main() {
    if (!StartCore()) return 1;
    if (ZOL_ExecuteStr("st = 0L & n = 1000000LL & p = (dindgen(n) + 0.5d) / n & r = dblarr(n)") != 0) return 1;
    ZOL_VPTR p = ZOL_GetVarAddr1("p", 0), r = ZOL_GetVarAddr1("r", 0);
    ZOL_MEMINT count = 0;
    char *pd = nullptr, *rd = nullptr;
    ZOL_VarGetData(p, &count, &pd, 0);
    ZOL_VarGetData(r, &count, &rd, 0);
    Data d{reinterpret_cast<const double *>(pd), std::vector<double>(kN)};
    // Warm up both and check they agree.
    by_procedure(nullptr);
    by_boost(&d);
    const double *rv = reinterpret_cast<const double *>(rd);
    for (long i = 0; i < kN; ++i)
        if (rv[i] != d.out[i]) {
            std::fprintf(stderr, "results differ at %ld: %.17g %.17g\n", i, rv[i], d.out[i]);
            break;
        }
    std::vector<double> proc, boost, boost_errno;
    for (int run = 0; run < 9; ++run) {
        proc.push_back(ms_of(by_procedure, nullptr));
        boost.push_back(ms_of(by_boost, &d));
        boost_errno.push_back(ms_of(by_boost_errno, &d));
    }
    const double a = Median(proc), b = Median(boost), c = Median(boost_errno);
    std::printf("MATHSTAT_135 NORMALCDF inverse vs boost quantile, n = 10^6: %.1f ms vs %.1f ms, ratio %.3f\n", a, b,
                a / b);
    std::printf("  against the quantile with numlib's back-end policy: %.1f ms, ratio %.3f\n", c, a / c);
    ZOL_Cleanup(0);
    return 0;
}
