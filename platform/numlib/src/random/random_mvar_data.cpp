// Random vectors resembling a sample (Taylor and Thompson 1986): a sample
// point chosen at random, its k nearest neighbours (itself included) and
// their mean m; the vector m + sum u_i (x_i - m) with u_i uniform on
// 1/k -+ sqrt(3 (k - 1) / k^2), which keeps the local mean and covariance.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "errors.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;

// Returns n rows of d values, in the caller's block or one handed out, or null after a failed
// check. The sample x is row-major: component j of observation i is x[i * d + j].
template <class T>
T* from_data(const char* name, int64_t n64, int64_t d64, int64_t s64, const T* x, int64_t k64, va_list ap) {
    // The 5 counts n, d, s, x and k.
    void* user = rnd::return_user_option(name, 5, ap);
    const int32_t n = int32_arg(kStat, n64, "the number of vectors");
    const int32_t d = int32_arg(kStat, d64, "the vector length");
    const int32_t s = int32_arg(kStat, s64, "the number of observations");
    const int32_t k = int32_arg(kStat, k64, "the number of neighbours");
    if (n < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "The number of vectors is %d; it must not be negative.", n);
        return nullptr;
    }
    if (d < 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NVAR_GT_ZERO2, "The vector length is %d; it must be positive.", d);
        return nullptr;
    }
    if (s < 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NROW_LT_1, "The sample has %d observations; it needs at least 1.", s);
        return nullptr;
    }
    if (k < 1 || k > s) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_K_RANGE,
              "The number of neighbours is %d; it must lie in 1 to the %d observations.", k, s);
        return nullptr;
    }
    if (!x) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The sample is a null pointer.");
    const size_t ud = static_cast<size_t>(d), us = static_cast<size_t>(s), uk = static_cast<size_t>(k);
    auto at = [&](size_t row, size_t j) { return static_cast<double>(x[row * ud + j]); };
    // Neighbours of a point, found once per point chosen.
    std::unordered_map<size_t, std::vector<size_t>> near;
    std::vector<double> dist(us);
    std::vector<size_t> order(us);
    auto neighbours = [&](size_t c) -> const std::vector<size_t>& {
        // A point can be drawn repeatedly, and a search computes s distances over d components, so
        // the result is kept. References into the map stay valid when later points are added.
        auto it = near.find(c);
        if (it != near.end()) return it->second;
        for (size_t i = 0; i < us; ++i) {
            double q = 0;
            for (size_t j = 0; j < ud; ++j) q += (at(i, j) - at(c, j)) * (at(i, j) - at(c, j));
            // Duplicates of the point have distance 0; -1 still puts c ahead of them, so with k =
            // 1 the list is c alone.
            dist[i] = i == c ? -1 : q;  // the point itself first
        }
        std::iota(order.begin(), order.end(), size_t{0});
        // Ties go to the lower index, which makes the choice among equally distant points
        // repeatable.
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(uk), order.end(),
                          [&](size_t a, size_t b) { return dist[a] < dist[b] || (dist[a] == dist[b] && a < b); });
        return near.emplace(c, std::vector<size_t>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(uk)))
            .first->second;
    };
    const double kd = k;
    // For k = 4 this is 0.75, so the weights run from -0.5 to 1.
    const double half = std::sqrt(3 * (kd - 1) / (kd * kd));
    // The product is formed in 64 bits, since 50000 vectors of length 50000 already exceed an
    // int32_t.
    T* out = rnd::output<T>(user, int64_t{n} * d);
    std::vector<double> mean(ud), v(ud);
    for (int32_t r = 0; r < n; ++r) {
        const std::vector<size_t>& nb = neighbours(static_cast<size_t>(rnd::below(s)));
        std::fill(mean.begin(), mean.end(), 0.0);
        for (size_t i : nb)
            for (size_t j = 0; j < ud; ++j) mean[j] += at(i, j) / kd;
        v = mean;
        for (size_t i : nb) {
            // One weight per neighbour serves all d components, which carries their correlation
            // over to v. With k = 1 the mean is the point itself, so v reproduces it, and no
            // uniform is drawn.
            const double u = k == 1 ? 1.0 : 1 / kd - half + 2 * half * rnd::uniform();
            for (size_t j = 0; j < ud; ++j) v[j] += u * (at(i, j) - mean[j]);
        }
        for (size_t j = 0; j < ud; ++j) out[static_cast<size_t>(r) * ud + j] = static_cast<T>(v[j]);
    }
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The lambda takes n, d, s, x and k by name from the entry's parameter list, so those names must
// match.
#define NUMLIB_MVAR_BODY(T) [&](const char* name, va_list& v) { return from_data<T>(name, n, d, s, x, k, v); }
NUMLIB_RANDOM_ENTRY(float, imsls_f_random_mvar_from_data, (int64_t n, int64_t d, int64_t s, const float* x, int64_t k, ...),
                    k, NUMLIB_MVAR_BODY(float))
NUMLIB_RANDOM_ENTRY(double, imsls_d_random_mvar_from_data,
                    (int64_t n, int64_t d, int64_t s, const double* x, int64_t k, ...), k, NUMLIB_MVAR_BODY(double))
