// Bessel functions of complex argument and real order: the sequences
// f_{nu+k}(z), k = 0 .. count - 1, of I, J, K and Y, kept in scaled form so
// that overflow and underflow are known from exponents before any value is
// formed.
#pragma once

#include <complex>
#include <cstdint>

namespace numlib::bessel {

using cd = std::complex<double>;

// The value m * e^ez * 2^b. ez carries the exact exponential factor of the
// argument (e^(+-Re z)); b the binary scale of recurrences.
struct Scaled {
    cd m;
    double ez = 0;
    int64_t b = 0;
};

enum class Kind { I, J, K, Y };

// Members nu to nu + count - 1 of the kind at z (principal branches; a zero
// imaginary part of either sign on the negative real axis is arg z = pi).
// Needs nu >= 0, count >= 1, z finite and nonzero. False when a continued
// fraction did not converge.
bool sequence(Kind kind, double nu, cd z, int64_t count, Scaled *out);

// log |s| (-inf for 0).
double log_abs(const Scaled &s);
// The value of s (subnormal or 0 where it underflows). The caller has ruled
// out overflow with log_abs.
cd value(const Scaled &s);

}  // namespace numlib::bessel
