// Seconds per QAGS call of the integral from 0 to 1 of x^(-1/2) log(x)
// cos(200 x) through numlib: the median of `runs` timings of `reps` calls.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/quadrature.h>

namespace {
double integrand(double x) { return x > 0 ? std::log(x) * std::cos(200 * x) / std::sqrt(x) : 0.0; }
}  // namespace

int main(int argc, char **argv) {
    const int reps = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::vector<double> t;
    double r = 0;
    int64_t nev = 0;
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i)
            r = imsl_d_int_fcn_sing(integrand, 0.0, 1.0, int64_t{NUMLIB_OPT_ERR_ABS}, 0.0, int64_t{NUMLIB_OPT_ERR_REL},
                                    1e-10, int64_t{NUMLIB_OPT_MAX_SUBINTER}, int64_t{500},
                                    int64_t{NUMLIB_OPT_N_EVALS}, &nev, NUMLIB_END);
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps);
    }
    std::sort(t.begin(), t.end());
    std::printf("%.17g %lld %.9g\n", r, static_cast<long long>(nev), t[t.size() / 2]);
    return 0;
}
