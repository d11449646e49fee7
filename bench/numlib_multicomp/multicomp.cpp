// Student-Newman-Keuls comparisons of 1000 means 0.01 apart (standard
// error 1, alpha 0.05): the time at large error degrees of freedom beside
// the time at 10^3, medians of 3 runs each; prints each ratio. The studentized
// range's cost should not grow with the degrees of freedom.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <numlib/anova.h>
#include <numlib/numlib.h>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double run(int64_t df, std::vector<int64_t> &out) {
    std::vector<double> m(1000);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.01 * static_cast<double>(i);
    const auto t0 = std::chrono::steady_clock::now();
    imsls_d_multiple_comparisons(static_cast<int64_t>(m.size()), m.data(), df, 1.0,
                                 int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), int64_t{NUMLIB_MCOMP_ALPHA}, 0.05,
                                 int64_t{0});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const int runs = 3;
    std::vector<int64_t> ref_out(999), out(999);
    std::vector<double> ref;
    for (int k = 0; k < runs; ++k) ref.push_back(run(1000, ref_out));
    const double base = median(ref);
    std::printf("multiple comparisons, 1000 means: df 1e3 (reference) %.3f s\n", base);
    for (const int64_t df : {int64_t{100000}, int64_t{10000000}, int64_t{100000000}, int64_t{1000000000}}) {
        std::vector<double> t;
        for (int k = 0; k < runs; ++k) t.push_back(run(df, out));
        const double a = median(t);
        std::printf("  df %.0e: %.3f s, ratio %.2f\n", static_cast<double>(df), a, a / base);
    }
    return 0;
}
