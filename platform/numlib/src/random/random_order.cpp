// Order statistics of uniform and normal samples: the first wanted one from
// its beta law, the next ones as successive conditional minima (Lurie and
// Hartley 1972), normal ones through the inverse normal. O(i2 - i1 + 1) work
// whatever n.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <cmath>
#include <cstdarg>
#include <limits>

#include "errors.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;

// 1 - V^(1/m) for a fresh uniform V: the minimum of m uniforms.
double min_of(double m) { return -std::expm1(std::log(rnd::uniform()) / m); }

template <class T>
T* order_entry(const char* name, int64_t first, int64_t last, int64_t size, bool normal, va_list ap) {
    void* user = rnd::return_user_option(name, 3, ap);
    const int32_t i1 = int32_arg(kStat, first, "the first order statistic");
    const int32_t i2 = int32_arg(kStat, last, "the last order statistic");
    const int32_t n = int32_arg(kStat, size, "the sample size");
    if (!(1 <= i1 && i1 <= i2 && i2 <= n)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_FIRST_LAST,
              "The order statistics %d to %d of a sample of %d are asked for; 1 <= first <= last <= "
              "sample size is required.",
              i1, i2, n);
        return nullptr;
    }
    const int64_t count = int64_t{i2} - i1 + 1;
    T* out = rnd::output<T>(user, count);
    constexpr double kTop = 1 - std::numeric_limits<double>::epsilon() / 2;
    double u = i1 == 1 ? min_of(n) : rnd::beta(i1, double(n) - i1 + 1);
    for (int64_t i = 0; i < count; ++i) {
        if (i > 0) u += (1 - u) * min_of(double(n) - i1 - i + 1);
        u = std::min(std::max(u, std::numeric_limits<double>::min()), kTop);
        if (normal)
            out[i] = static_cast<T>(rnd::normal_inverse(u));
        else if constexpr (std::is_same_v<T, float>)
            out[i] = rnd::to_float(u);
        else
            out[i] = u;
    }
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

#define NUMLIB_ORDER(R, NAME, NORMAL)                                                             \
    NUMLIB_RANDOM_ENTRY(R, NAME, (int64_t i1, int64_t i2, int64_t n, ...), n,                   \
                        [&](const char* name, va_list& v) { return order_entry<R>(name, i1, i2, n, NORMAL, v); })
NUMLIB_ORDER(float, imsls_f_random_order_uniform, false)
NUMLIB_ORDER(double, imsls_d_random_order_uniform, false)
NUMLIB_ORDER(float, imsls_f_random_order_normal, true)
NUMLIB_ORDER(double, imsls_d_random_order_normal, true)
