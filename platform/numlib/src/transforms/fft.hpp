// Transforms for grid solvers, in double, any length from 2 on: a plan per
// length, made once and applied in place to many grid lines. Lengths
// without a prime factor above 50 apply without allocating.
#pragma once

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace numlib::fft {

// With x of length n (sums over j from 0 to n - 1):
//   RealForward   periodic sides: the real DFT, packed r0, r1, i1, r2, i2, ...
//   RealBackward  its inverse times n (from the packed form)
//   Dst1  Dirichlet on both sides: y_k = 2 sum x_j sin((j+1)(k+1) pi/(n+1)), inverse itself / 2(n+1)
//   Dct1  Neumann on both sides: y_k = x_0 + (-1)^k x_(n-1) + 2 sum_(0<j<n-1) x_j cos(jk pi/(n-1)),
//         inverse itself / 2(n-1)
//   Dst2  y_k = 2 sum x_j sin(pi (k+1)(2j+1)/(2n)), inverse Dst3 / 2n
//   Dst3  y_k = (-1)^k x_(n-1) + 2 sum_(j<n-1) x_j sin(pi (j+1)(2k+1)/(2n)), inverse Dst2 / 2n
//   Dct2  y_k = 2 sum x_j cos(pi k (2j+1)/(2n)), inverse Dct3 / 2n
//   Dct3  y_k = x_0 + 2 sum_(j>0) x_j cos(pi j (2k+1)/(2n)), inverse Dct2 / 2n
// (Dirichlet on one side, Neumann on the other: the type II and III pairs.)
enum class Kind { RealForward, RealBackward, Dst1, Dct1, Dst2, Dst3, Dct2, Dct3 };

class Plan {
public:
    // n from 2 to 2^28; std::invalid_argument otherwise.
    Plan(Kind kind, int64_t n);
    void apply(double *x);
    // A transform followed by its inverse multiplies by scale().
    double scale() const;
    int64_t size() const { return n_; }

private:
    Kind kind_;
    int64_t n_;
    int64_t N_;  // the complex length run
    std::vector<double> table_;
    std::vector<std::complex<double>> z_;
    std::vector<std::complex<double>> scratch_;
};

}  // namespace numlib::fft
