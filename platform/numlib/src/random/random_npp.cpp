// Nonhomogeneous Poisson processes by thinning (Lewis and Shedler 1979):
// candidates at the rate of the upper bound, each kept at once when a
// uniform is at most lower / upper, else with probability intensity / upper.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <vector>

#include "errors.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;

// Returns the waiting times between kept events, the first measured from t0, not the event times
// themselves; *ne gets their count and is written only on success.
template <class T>
T* npp(const char* name, T (*ftheta)(T), double t0, double t1, double lo, double hi, int64_t m64, int64_t* ne,
       va_list ap) {
    // The 7 counts the arguments from ftheta to ne.
    void* user = rnd::return_user_option(name, 7, ap);
    const int32_t m = int32_arg(kStat, m64, "the largest number of events");
    // The negated condition makes NaN times fail too.
    if (!(t0 >= 0 && t1 > t0 && std::isfinite(t1))) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_TIME1,
              "The times are %g and %g; the start must be at least 0 and the end after it.", t0, t1);
        return nullptr;
    }
    if (!(lo >= 0 && hi > lo && std::isfinite(hi))) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_TIME2,
              "The intensity bounds are %g and %g; the lower must be at least 0 and the upper above it.", lo, hi);
        return nullptr;
    }
    if (m < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "The largest number of events is %d; it must not be negative.",
              m);
        return nullptr;
    }
    if (!ne || !ftheta) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An argument is a null pointer.");
    // A mean gap below the spacing of doubles at t1 would leave the
    // candidate times standing still, and the loop would never end.
    if (1 / hi <= std::nextafter(t1, HUGE_VAL) - t1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_TIME2,
              "The upper bound %g is too large for times up to %g: the candidate times would not advance.", hi, t1);
        return nullptr;
    }
    constexpr int64_t kMaxEvaluations = int64_t{1} << 24;
    int64_t evaluations = 0;
    // The gaps are collected here first, so a failure halfway leaves the caller's block and *ne
    // unwritten.
    std::vector<double> gaps;
    double t = t0, last = t0;
    // The intensity is taken to be at least lo, so a u at or below lo / hi would be kept anyway
    // and ftheta is not called: with lo = 2 and hi = 8 that spares about a quarter of the
    // candidates.
    const double sure = lo / hi;
    while (static_cast<int32_t>(gaps.size()) < m) {
        t += rnd::exponential() / hi;
        // A candidate exactly at t1 still counts.
        if (t > t1) break;
        const double u = rnd::uniform();
        if (u > sure) {
            if (++evaluations > kMaxEvaluations) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_TIME2,
                      "The intensity was evaluated %lld times before time %g; the upper bound %g is too far above it.",
                      static_cast<long long>(kMaxEvaluations), t, hi);
                return nullptr;
            }
            const T at = static_cast<T>(t);
            const double rate = static_cast<double>(call_user([&] { return ftheta(at); }));
            if (!(rate >= 0)) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_RATE_FCN1,
                      "The intensity at %g is %g; it must not be negative.", t, rate);
                return nullptr;
            }
            // Thinning cannot represent a rate above hi, since the probability of keeping the
            // candidate would exceed 1.
            if (rate > hi) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_RATE_FCN2,
                      "The intensity at %g is %g; it exceeds the upper bound %g.", t, rate, hi);
                return nullptr;
            }
            // The same u decides here. With hi = 8 and rate 4, u = 0.6 gives 4.8 and is dropped, u
            // = 0.4 gives 3.2 and is kept. After a drop last stays put, so the next gap spans the
            // dropped candidate.
            if (u * hi > rate) continue;
        }
        gaps.push_back(t - last);
        last = t;
    }
    // The block has room for m values though fewer may be written; those past *ne are not filled
    // in here. With m = 0 it still holds one value.
    T* out = rnd::output<T>(user, std::max<int64_t>(m, 1));
    for (size_t i = 0; i < gaps.size(); ++i) out[i] = static_cast<T>(gaps[i]);
    *ne = static_cast<int64_t>(gaps.size());
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The times and bounds of the float entry widen to double in this call; T sets the type of ftheta
// and of the output.
#define NUMLIB_NPP_BODY(T) \
    [&](const char* name, va_list& v) { return npp<T>(name, ftheta, t0, t1, theta_min, theta_max, m, ne, v); }
NUMLIB_RANDOM_ENTRY(float, imsls_f_random_npp,
                    (float (*ftheta)(float), float t0, float t1, float theta_min, float theta_max, int64_t m,
                     int64_t* ne, ...),
                    ne, NUMLIB_NPP_BODY(float))
NUMLIB_RANDOM_ENTRY(double, imsls_d_random_npp,
                    (double (*ftheta)(double), double t0, double t1, double theta_min, double theta_max, int64_t m,
                     int64_t* ne, ...),
                    ne, NUMLIB_NPP_BODY(double))
