// Shared frame of the special and distribution functions: the back-end
// policy (no exceptions, errno on every error), the per-call context that
// raises domain and range errors, and the entry wrappers of both precisions.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <type_traits>

#include <boost/math/policies/policy.hpp>

#include <numlib/sfuncs.h>

#include "errors.hpp"

namespace numlib {

namespace bmp = boost::math::policies;
// Every back-end error kind sets errno and returns; nothing throws.
using SpecialPolicy =
    bmp::policy<bmp::domain_error<bmp::errno_on_error>, bmp::pole_error<bmp::errno_on_error>,
                bmp::overflow_error<bmp::errno_on_error>, bmp::underflow_error<bmp::errno_on_error>,
                bmp::denorm_error<bmp::errno_on_error>, bmp::evaluation_error<bmp::errno_on_error>,
                bmp::rounding_error<bmp::errno_on_error>, bmp::indeterminate_result_error<bmp::errno_on_error>>;

constexpr double kMaxShape = 1e10;

// One evaluation: the half whose errors it raises, whether the result goes
// to a float (range judged against float), and the evaluation-failure code.
struct SpecialCall {
    Half half;
    bool single;

    double max() const {
        return single ? static_cast<double>(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
    }
    // An argument outside the domain: fatal, the result NaN.
    double domain(int64_t code, const char *fmt, ...) const __attribute__((format(printf, 3, 4)));
    // A result beyond the range: fatal, the result +-inf.
    double overflow(int64_t code, double sign, const char *fmt, ...) const __attribute__((format(printf, 4, 5)));
    // Checks a back-end result: a remaining EDOM is an evaluation failure
    // (NaN); an infinite result or one beyond the float range is overflow_code.
    double result(double v, int64_t overflow_code) const;
    // A shape parameter (a, b, degrees of freedom) above kMaxShape: the
    // back-end's incomplete gamma and beta functions lose their accuracy
    // beyond it (and their continued fractions may not end). Raises
    // A_IS_TOO_LARGE of the half and returns true.
    bool too_large(const char *what, double v) const;
    // Starts a back-end evaluation (clears errno).
    void begin() const { errno = 0; }
};

template <class T, class Fn, class... A>
T sfunc_entry(Half half, const char *name, Fn fn, A... args) {
    return run_entry<T>(half, name, std::numeric_limits<T>::quiet_NaN(), [&]() -> T {
        const SpecialCall c{half, std::is_same_v<T, float>};
        return static_cast<T>(fn(c, static_cast<double>(args)...));
    });
}

}  // namespace numlib

// Defines the float and double entry of a function `fn(const SpecialCall &,
// double...)` with one, two or three real arguments.
#define NUMLIB_DEFINE_SPECIAL1(half, f, d, fn)                                                             \
    extern "C" float f(float x) { return numlib::sfunc_entry<float>(half, #f, fn, x); }                  \
    extern "C" double d(double x) { return numlib::sfunc_entry<double>(half, #d, fn, x); }
#define NUMLIB_DEFINE_SPECIAL2(half, f, d, fn)                                                             \
    extern "C" float f(float x, float y) { return numlib::sfunc_entry<float>(half, #f, fn, x, y); }      \
    extern "C" double d(double x, double y) { return numlib::sfunc_entry<double>(half, #d, fn, x, y); }
#define NUMLIB_DEFINE_SPECIAL3(half, f, d, fn)                                                             \
    extern "C" float f(float x, float y, float z) {                                                        \
        return numlib::sfunc_entry<float>(half, #f, fn, x, y, z);                                        \
    }                                                                                                      \
    extern "C" double d(double x, double y, double z) { return numlib::sfunc_entry<double>(half, #d, fn, x, y, z); }
