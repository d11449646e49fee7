// Machine constants of the float, double and integer arithmetic.
#include <bit>
#include <cstddef>
#include <cstdint>

#include <numlib/utilities.h>

#include "errors.hpp"

namespace {

// Element 4 of the real sets is log10(2) by these bit patterns; the double is
// not the correctly rounded log10(2), and callers compare it by its bits.
constexpr uint32_t kFloatBits[8] = {
    0x00800000u,  // 2^-126
    0x7f7fffffu,  // largest finite
    0x33800000u,  // 2^-24
    0x34000000u,  // 2^-23
    0x3e9a209bu,  // log10(2)
    0x7fffffffu,  // quiet NaN, every bit but the sign
    0x7f800000u,  // +inf
    0xff800000u,  // -inf
};

constexpr uint64_t kDoubleBits[8] = {
    0x0010000000000000ull,  // 2^-1022
    0x7fefffffffffffffull,  // largest finite
    0x3ca0000000000000ull,  // 2^-53
    0x3cb0000000000000ull,  // 2^-52
    0x3fd344133fd34413ull,  // log10(2), as the callers expect it
    0x7fffffffffffffffull,  // quiet NaN, every bit but the sign
    0x7ff0000000000000ull,  // +inf
    0xfff0000000000000ull,  // -inf
};

// Bytes per word, integer base, 16-bit digits and largest value, 32-bit
// digits and largest value, floating base, then float digits, least and
// greatest exponent, and the same three for double.
constexpr int64_t kIntegers[13] = {8, 2, 15, 32767, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};

}  // namespace

using namespace numlib;

template <class T, class Bits, std::size_t N>
T real_machine(const char *entry, int64_t n, const Bits (&bits)[N]) {
    return run_entry<T>(Half::Math, entry, T(0), [&] {
        if (n < 1 || n > 8)
            terminal(Half::Math, NUMLIB_MATH_ARG_OUT_OF_RANGE, "the index is %lld; it must lie in 1 to 8",
                     static_cast<long long>(n));
        return std::bit_cast<T>(bits[n - 1]);
    });
}

extern "C" float imsl_f_machine(int64_t n) { return real_machine<float>("imsl_f_machine", n, kFloatBits); }

extern "C" double imsl_d_machine(int64_t n) { return real_machine<double>("imsl_d_machine", n, kDoubleBits); }

extern "C" int64_t imsl_i_machine(int64_t n) {
    return run_entry<int64_t>(Half::Math, "imsl_i_machine", 0, [&]() -> int64_t {
        if (n < 0 || n > 12)
            terminal(Half::Math, NUMLIB_MATH_ARG_OUT_OF_RANGE, "the index is %lld; it must lie in 0 to 12",
                     static_cast<long long>(n));
        return kIntegers[n];
    });
}
