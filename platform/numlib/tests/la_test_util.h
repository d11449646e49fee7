// Shared pieces of the LAPACK-backed entries' tests: element types, random
// values of a fixed seed, and a fixture catching the math half's errors.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include <numlib/numlib.h>

namespace la_test {

using cf = std::complex<float>;
using cd = std::complex<double>;
template <class T>
struct RealOf {
    using type = T;
};
template <class R>
struct RealOf<std::complex<R>> {
    using type = R;
};
template <class T>
using R_t = typename RealOf<T>::type;
template <class T>
constexpr bool kComplex = !std::is_same_v<T, R_t<T>>;

template <class T>
double Eps() {
    return std::numeric_limits<R_t<T>>::epsilon();
}

// Uniform in [-1, 1] (both parts for complex T).
template <class T>
T Random(std::mt19937_64 &g) {
    std::uniform_real_distribution<double> u(-1, 1);
    if constexpr (kComplex<T>)
        return T(static_cast<R_t<T>>(u(g)), static_cast<R_t<T>>(u(g)));
    else
        return static_cast<T>(u(g));
}

struct Caught {
    int type;
    int64_t code;
};
inline std::vector<Caught> &CaughtErrors() {
    static std::vector<Caught> v;
    return v;
}
inline void Catch(int type, int64_t code, const char *, const char *) { CaughtErrors().push_back({type, code}); }

// The last calls ended with exactly one error of this type and code.
inline void ExpectError(int type, int64_t code) {
    std::vector<Caught> &c = CaughtErrors();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].type, type);
    EXPECT_EQ(c[0].code, code);
    c.clear();
}
inline void ExpectClean() {
    for (const Caught &c : CaughtErrors()) ADD_FAILURE() << "error " << c.code << " of type " << c.type;
    CaughtErrors().clear();
}

// Every error type printed to Catch, none stopping the program.
class MathErrors : public testing::Test {
protected:
    void SetUp() override {
        for (int64_t t = 1; t <= 7; ++t)
            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_MATH_STOP}, t,
                               int64_t{0}, NUMLIB_END);
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, &Catch, NUMLIB_END);
        CaughtErrors().clear();
    }
    void TearDown() override {
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
    }
};

}  // namespace la_test
