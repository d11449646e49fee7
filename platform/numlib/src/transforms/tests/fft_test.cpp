// Fast Fourier transforms: every kind against a direct transform in long
// double, conventions against scipy goldens, identities at large lengths,
// and work arrays made, reused and refused.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/transforms.h>

#include "fft.hpp"
#include "recorder.h"

namespace {

using LD = long double;
using CLD = std::complex<LD>;

// Messages from the library collect in g_deliveries once SetUp has called RecordHalf. A test makes
// its calls and then states what should have arrived with ExpectTerminal or ExpectClean, and both
// empty the list for the next step.
class Fft : public testing::Test {
protected:
    void SetUp() override { RecordHalf(NUMLIB_HALF_MATH); }
    static void ExpectTerminal(int64_t code) {
        // A failed ASSERT leaves this helper but not the test that called it. The list is then not
        // cleared, so later checks in the same test may fail as a consequence.
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_deliveries[0].code, code) << g_deliveries[0].text;
        g_deliveries.clear();
    }
    static void ExpectClean() {
        // The text is streamed only when the expectation fails, that is when the list has an
        // element 0.
        EXPECT_TRUE(g_deliveries.empty()) << g_deliveries[0].text;
        g_deliveries.clear();
    }
};

// Must be an int64_t: the argument goes through "..." without conversion to a declared type, and a
// plain 0 would be passed as an int. The option codes are wrapped in int64_t{...} in the calls for
// the same reason.
const int64_t E = 0;  // closes an option list

// Two unrelated frequencies, so the sequence has no symmetry that could hide swapped or mirrored
// outputs. The same numbers also serve as the packed spectrum for the backward real transform.
double input(int64_t j) { return std::sin(static_cast<double>(j) * 0.7 + 1.0) + 0.25 * std::cos(static_cast<double>(j) * 1.9); }
double input_im(int64_t j) { return std::cos(static_cast<double>(j) * 0.3 + 0.5); }

// e^(sign 2 pi i (jk mod n) / n) in long double, from a table of the last n.
CLD root(int64_t jk, int64_t n, int sign) {
    static std::vector<CLD> table[2];
    static int64_t made[2] = {0, 0};
    // Even lengths share slot 0 and odd ones slot 1. For a sine of length 97 the table of 196
    // roots is in slot 0 and is kept between outputs, as long as no other even length is asked
    // for.
    const int slot = n % 2;  // the sine and cosine references alternate lengths 2(n + 1) and n
    if (made[slot] != n) {
        table[slot].resize(static_cast<std::size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            const LD a = 2.0L * static_cast<LD>(M_PIl) * static_cast<LD>(k) / static_cast<LD>(n);
            table[slot][static_cast<std::size_t>(k)] = CLD(std::cos(a), std::sin(a));
        }
        made[slot] = n;
    }
    // Reducing jk first keeps the angle within one turn and exact in integers. jk must not be
    // negative, or the remainder would be a negative index.
    const CLD r = table[slot][static_cast<std::size_t>(jk % n)];
    return sign > 0 ? r : std::conj(r);
}

// Output indices compared: all for short lengths, a spread of 48 for long ones.
std::vector<int64_t> probe(int64_t n) {
    std::vector<int64_t> k;
    // Of the lengths in kLengths, 1000 and 1024 are still compared in full; 4096, 30030 and 65537
    // are sampled, because one reference output costs a sum over the whole input.
    if (n <= 1100) {
        for (int64_t i = 0; i < n; ++i) k.push_back(i);
    } else {
        // Scatters the indices over the range: for n = 4096, i = 1 gives 7950 mod 4096 = 3854. A
        // repeated index does no harm, since check_kind adds it to both the error and the
        // reference.
        for (int64_t i = 0; i < 48; ++i) k.push_back((i * 7919 + i * i * 31) % n);
        k.push_back(n - 1);
    }
    return k;
}

// Reference of one kind at output k (complex: both parts).
CLD reference(int kind, bool back, int64_t n, int64_t k) {
    CLD s = 0;
    if (kind == NUMLIB_FFT_COMPLEX) {
        // Backward changes just the sign of the exponent and does not divide by n, so a round trip
        // multiplies by n.
        for (int64_t j = 0; j < n; ++j) s += CLD(input(j), input_im(j)) * root(j * k, n, back ? 1 : -1);
        return s;
    }
    if (kind == NUMLIB_FFT_SINE) {
        // Sign -1 gives the conjugate root, whose imaginary part is minus the sine; the factor -1
        // turns it back. The table length 2(n+1) makes the angle (j+1)(k+1) pi/(n+1).
        for (int64_t j = 0; j < n; ++j) s += 2.0L * input(j) * root((j + 1) * (k + 1), 2 * (n + 1), -1).imag() * -1.0L;
        return s;
    }
    if (kind == NUMLIB_FFT_COSINE) {
        // A single point would ask root for a table of length 2(n-1) = 0 and a remainder by zero,
        // so its value is given directly.
        if (n == 1) return input(0);
        s = input(0) + ((k % 2) ? -1.0L : 1.0L) * input(n - 1);
        for (int64_t j = 1; j < n - 1; ++j) s += 2.0L * input(j) * root(j * k, 2 * (n - 1), 1).real();
        return s;
    }
    // real forward, packed: k is the packed index
    if (!back) {
        // Packed index 0 is r0, odd k holds the real part and even k the imaginary part of
        // frequency (k+1)/2. So k = 3 is r2 and k = 4 is i2; for even n the last index, n-1, is
        // the real value at n/2.
        const int64_t f = (k + 1) / 2;
        for (int64_t j = 0; j < n; ++j) s += LD(input(j)) * root(j * f, n, -1);
        return k == 0 ? CLD(s.real(), 0) : (k % 2 ? CLD(s.real(), 0) : CLD(s.imag(), 0));
    }
    // real backward of the packed input: Re sum of the Hermitian spectrum
    for (int64_t f = 0; f < n; ++f) {
        CLD c;
        if (f == 0) {
            c = input(0);
        } else {
            // Rebuilds the full spectrum from its packed half. For n = 8, f = 6 takes the pair at
            // indices 3 and 4 of frequency 2 and conjugates it; f = 4 has index 7 alone, as its
            // imaginary part would lie at index 8, past the end.
            const int64_t g = f <= n / 2 ? f : n - f;
            const LD re = input(2 * g - 1), im = 2 * g < n ? input(2 * g) : 0.0L;
            c = f <= n / 2 ? CLD(re, im) : CLD(re, -im);
        }
        s += c * root(f * k, n, 1);
    }
    // The spectrum is Hermitian, so what is left in the imaginary part is rounding.
    return CLD(s.real(), 0);
}

template <class T>
T *call(int kind, bool back, int64_t n, const T *x, T *y, const T *work) {
    // Complex sequences travel as plain arrays of T with real and imaginary parts in turn, which
    // lets one pointer type hold the real, complex, sine and cosine entries alike.
    const bool cplx = kind == NUMLIB_FFT_COMPLEX;
    T *(*fn)(int64_t, const T *, ...) = nullptr;
    if constexpr (sizeof(T) == 4)
        fn = kind == NUMLIB_FFT_REAL ? imsl_f_fft_real : cplx ? imsl_c_fft_complex : kind == NUMLIB_FFT_SINE ? imsl_f_fft_sine : imsl_f_fft_cosine;
    else
        fn = kind == NUMLIB_FFT_REAL ? imsl_d_fft_real : cplx ? imsl_z_fft_complex : kind == NUMLIB_FFT_SINE ? imsl_d_fft_sine : imsl_d_fft_cosine;
    // The four combinations are written out because a variable argument list cannot be put
    // together at run time.
    if (work && back) return fn(n, x, int64_t{NUMLIB_OPT_RETURN_USER}, y, int64_t{NUMLIB_OPT_PARAMS}, work, int64_t{NUMLIB_OPT_BACKWARD}, E);
    if (work) return fn(n, x, int64_t{NUMLIB_OPT_RETURN_USER}, y, int64_t{NUMLIB_OPT_PARAMS}, work, E);
    if (back) return fn(n, x, int64_t{NUMLIB_OPT_RETURN_USER}, y, int64_t{NUMLIB_OPT_BACKWARD}, E);
    return fn(n, x, int64_t{NUMLIB_OPT_RETURN_USER}, y, E);
}

// The block returned belongs to the caller, who frees it with imsl_free_allocated_memory.
template <class T>
T *init(int kind, int64_t n) {
    if constexpr (sizeof(T) == 4)
        return kind == NUMLIB_FFT_REAL ? imsl_f_fft_real_init(n) : kind == NUMLIB_FFT_COMPLEX ? imsl_c_fft_complex_init(n)
             : kind == NUMLIB_FFT_SINE ? imsl_f_fft_sine_init(n) : imsl_f_fft_cosine_init(n);
    else
        return kind == NUMLIB_FFT_REAL ? imsl_d_fft_real_init(n) : kind == NUMLIB_FFT_COMPLEX ? imsl_z_fft_complex_init(n)
             : kind == NUMLIB_FFT_SINE ? imsl_d_fft_sine_init(n) : imsl_d_fft_cosine_init(n);
}

template <class T>
std::vector<T> data(int kind, int64_t n) {
    std::vector<T> x;
    for (int64_t j = 0; j < n; ++j) {
        x.push_back(static_cast<T>(input(j)));
        if (kind == NUMLIB_FFT_COMPLEX) x.push_back(static_cast<T>(input_im(j)));
    }
    return x;
}

// Mixes the degenerate length 1, powers of two, products of small primes (30030 = 2·3·5·7·11·13)
// and the primes 97, 101 and 65537, which do not split into smaller factors.
const int64_t kLengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 30, 97, 101, 128, 210, 1000, 1024, 4096, 30030, 65537};

// Root-mean-square error over the probed outputs, relative to the reference's.
template <class T>
void check_kind(int kind, bool back, int64_t n, bool with_work) {
    const std::vector<T> x = data<T>(kind, n);
    std::vector<T> y(x.size());
    T *work = with_work ? init<T>(kind, n) : nullptr;
    // The entry must return the very array passed as NUMLIB_OPT_RETURN_USER, not a new block.
    ASSERT_EQ(call<T>(kind, back, n, x.data(), y.data(), work), y.data());
    // work is null when none was asked for, so this also calls the release with null.
    imsl_free_allocated_memory(work);
    LD err = 0, ref = 0;
    for (int64_t k : probe(n)) {
        const CLD r = reference(kind, back, n, k);
        const CLD got = kind == NUMLIB_FFT_COMPLEX ? CLD(y[2 * k], y[2 * k + 1]) : CLD(y[k], 0);
        err += std::norm(got - r);
        ref += std::norm(r);
    }
    const LD eps = std::numeric_limits<T>::epsilon();
    // Grows with log2(n), as fast transforms' rounding does; the max keeps it above zero at n = 1.
    // For n = 1024 it is 100 eps, about 2.2e-14 in double. In float it also has to cover the
    // narrowing of the input, since the reference sums the double values.
    const LD bound = 10.0L * std::max<LD>(1, std::log2(static_cast<LD>(n))) * eps;
    EXPECT_LE(std::sqrt(err / ref), bound) << "kind " << kind << " back " << back << " n " << n << " work " << with_work;
}

#ifdef NUMLIB_FFT_LARGE
// Round trips, Parseval and the shift theorem at large lengths.
TEST_F(Fft, IdentitiesAtLargeLengths) {
    // 2^20, 3^12 and 10^6 bring in radix 2, 3 and 5. The checks compare transforms with one
    // another, so no direct sums are needed at these sizes.
    for (int64_t n : {int64_t{1} << 20, int64_t{531441}, int64_t{1000000}}) {
        std::vector<double> x = data<double>(NUMLIB_FFT_COMPLEX, n), y(x.size()), z(x.size());
        imsl_z_fft_complex(n, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        imsl_z_fft_complex(n, y.data(), int64_t{NUMLIB_OPT_RETURN_USER}, z.data(), int64_t{NUMLIB_OPT_BACKWARD}, E);
        double e = 0, sx = 0, sy = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            e = std::max(e, std::fabs(z[i] / static_cast<double>(n) - x[i]));
            sx += x[i] * x[i];
            sy += y[i] * y[i];
        }
        EXPECT_LT(e, 1e-13) << n;
        // Parseval's relation for an unscaled transform: the squares of the output add up to n
        // times those of the input.
        EXPECT_NEAR(sy / static_cast<double>(n), sx, 1e-11 * sx) << n;
        // shift by one: X_k e^(-2 pi i k / n)
        std::vector<double> xs(x.size()), ys(x.size());
        for (int64_t j = 0; j < n; ++j) {
            // Element j takes the value of j-1, and element 0 that of n-1; adding n keeps the
            // remainder from going negative.
            const int64_t s = (j + n - 1) % n;
            xs[2 * j] = x[2 * s];
            xs[2 * j + 1] = x[2 * s + 1];
        }
        imsl_z_fft_complex(n, xs.data(), int64_t{NUMLIB_OPT_RETURN_USER}, ys.data(), E);
        for (int64_t k : probe(n)) {
            const std::complex<double> want = std::complex<double>(y[2 * k], y[2 * k + 1]) * std::complex<double>(root(k, n, -1));
            EXPECT_NEAR(ys[2 * k], want.real(), 1e-8) << n;
            EXPECT_NEAR(ys[2 * k + 1], want.imag(), 1e-8) << n;
        }
        // real equals complex on real data; real and trig round trips
        std::vector<double> r(static_cast<std::size_t>(n)), rr(r.size()), rb(r.size());
        for (int64_t j = 0; j < n; ++j) r[j] = x[2 * j];
        std::vector<double> c(x.size(), 0.0), cy(x.size());
        for (int64_t j = 0; j < n; ++j) c[2 * j] = r[j];
        imsl_d_fft_real(n, r.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rr.data(), E);
        imsl_z_fft_complex(n, c.data(), int64_t{NUMLIB_OPT_RETURN_USER}, cy.data(), E);
        // In packed form indices 1 and 2 are r1 and i1, which the complex result holds at 2 and 3.
        EXPECT_NEAR(rr[1], cy[2], 1e-9);
        EXPECT_NEAR(rr[2], cy[3], 1e-9);
        imsl_d_fft_real(n, rr.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rb.data(), int64_t{NUMLIB_OPT_BACKWARD}, E);
        double er = 0;
        for (int64_t j = 0; j < n; ++j) er = std::max(er, std::fabs(rb[j] / static_cast<double>(n) - r[j]));
        EXPECT_LT(er, 1e-13) << n;
        // The sine transform is its own inverse up to 2(n+1), the cosine below up to 2(n-1). rr
        // and rb are overwritten by each round trip, so the order of these blocks matters.
        imsl_d_fft_sine(n, r.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rr.data(), E);
        imsl_d_fft_sine(n, rr.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rb.data(), E);
        er = 0;
        for (int64_t j = 0; j < n; ++j) er = std::max(er, std::fabs(rb[j] / (2.0 * static_cast<double>(n + 1)) - r[j]));
        EXPECT_LT(er, 1e-13) << n;
        imsl_d_fft_cosine(n, r.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rr.data(), E);
        imsl_d_fft_cosine(n, rr.data(), int64_t{NUMLIB_OPT_RETURN_USER}, rb.data(), E);
        er = 0;
        for (int64_t j = 0; j < n; ++j) er = std::max(er, std::fabs(rb[j] / (2.0 * static_cast<double>(n - 1)) - r[j]));
        EXPECT_LT(er, 1e-13) << n;
    }
    ExpectClean();
}

#else

// Lines of the golden file: name, dimensions, input | output.
struct Golden {
    std::string name;
    std::vector<int64_t> dims;
    std::vector<double> in, out;
};

std::vector<Golden> goldens() {
    // A file that cannot be opened gives an empty list rather than an error here; the size check
    // in ConventionsMatchScipy catches that.
    std::ifstream f(NUMLIB_FIXTURES "/fft_goldens.txt");
    std::vector<Golden> g;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Golden r;
        s >> r.name;
        std::string w;
        bool after = false;
        // The number of dimensions has to be known beforehand, because nothing on the line
        // separates them from the input values.
        const int ndims = r.name == "fft2" ? 2 : 1;
        for (int i = 0; i < ndims; ++i) {
            int64_t d;
            s >> d;
            r.dims.push_back(d);
        }
        // Words are read as text so that the bar can be told from a number. A line "dst1 2 1 0 |
        // 1.732 1.732" gives dims {2}, in {1, 0} and out {1.732, 1.732}; std::stod throws on a
        // word that is not a number.
        while (s >> w) {
            if (w == "|") {
                after = true;
                continue;
            }
            (after ? r.out : r.in).push_back(std::stod(w));
        }
        g.push_back(r);
    }
    return g;
}

TEST_F(Fft, EveryKindAndLengthMatchesTheDirectTransform) {
    for (int64_t n : kLengths) {
        for (int kind = 0; kind < 4; ++kind)
            for (int back = 0; back < 2; ++back) {
                // Sine and cosine are their own inverses up to a factor and have no backward
                // reference here.
                if (back && (kind == NUMLIB_FFT_SINE || kind == NUMLIB_FFT_COSINE)) continue;
                // Even lengths use a work array in double and odd ones in float, so both ways of
                // calling are covered at every length without running each combination.
                check_kind<double>(kind, back, n, n % 2 == 0);
                check_kind<float>(kind, back, n, n % 2 == 1);
            }
    }
    ExpectClean();
}

TEST_F(Fft, ConventionsMatchScipy) {
    const std::vector<Golden> g = goldens();
    // Guards against a lost or cut-off golden file, with which the loop below would pass without
    // comparing anything.
    ASSERT_GE(g.size(), 20u);
    for (const Golden &r : g) {
        // These transforms give as many numbers as they take. A name matched by none of the
        // branches leaves y at zero and so fails unless the expected values are zero as well.
        std::vector<double> y(r.in.size());
        const int64_t n = r.dims[0];
        if (r.name == "rfft") imsl_d_fft_real(n, r.in.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        if (r.name == "irfft")
            imsl_d_fft_real(n, r.in.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_BACKWARD}, E);
        if (r.name == "dst1") imsl_d_fft_sine(n, r.in.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        if (r.name == "dct1") imsl_d_fft_cosine(n, r.in.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        if (r.name == "fft2")
            imsl_z_fft_2d_complex(n, r.dims[1], r.in.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        ASSERT_EQ(y.size(), r.out.size()) << r.name;
        // The tolerance is absolute near zero and relative for large values: about 1e-11 for an
        // expected 100.
        for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], r.out[i], 1e-13 * (1 + std::fabs(r.out[i]))) << r.name << " n " << n << " i " << i;
    }
    ExpectClean();
}

TEST_F(Fft, TwoDimensionsAreRowsThenColumns) {
    // The shapes with a side of 1 reduce to one transform along the other side; the rest tell rows
    // from columns because n and m differ.
    const int64_t shapes[][2] = {{1, 7}, {7, 1}, {6, 10}, {64, 48}};
    for (const auto &s : shapes) {
        const int64_t n = s[0], m = s[1];
        std::vector<double> x = data<double>(NUMLIB_FFT_COMPLEX, n * m), y(x.size()), t(x.size()), col(2 * n), out(2 * n);
        imsl_z_fft_2d_complex(n, m, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
        // The matrix is stored by rows, so element (i, j) starts at 2(i m + j). A row is
        // contiguous and is transformed where it lies; a column has stride m and is first gathered
        // into col.
        for (int64_t i = 0; i < n; ++i)
            imsl_z_fft_complex(m, x.data() + 2 * i * m, int64_t{NUMLIB_OPT_RETURN_USER}, t.data() + 2 * i * m, E);
        for (int64_t j = 0; j < m; ++j) {
            for (int64_t i = 0; i < n; ++i) {
                col[2 * i] = t[2 * (i * m + j)];
                col[2 * i + 1] = t[2 * (i * m + j) + 1];
            }
            imsl_z_fft_complex(n, col.data(), int64_t{NUMLIB_OPT_RETURN_USER}, out.data(), E);
            for (int64_t i = 0; i < n; ++i) {
                EXPECT_NEAR(y[2 * (i * m + j)], out[2 * i], 1e-12);
                EXPECT_NEAR(y[2 * (i * m + j) + 1], out[2 * i + 1], 1e-12);
            }
        }
        // backward of forward: n m x
        std::vector<double> b(x.size());
        // Neither direction divides, so the round trip gives n m times the input.
        imsl_z_fft_2d_complex(n, m, y.data(), int64_t{NUMLIB_OPT_RETURN_USER}, b.data(), int64_t{NUMLIB_OPT_BACKWARD}, E);
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(b[i] / static_cast<double>(n * m), x[i], 1e-13);
        // the same with two work arrays
        double *wn = imsl_z_fft_complex_init(n), *wm = imsl_z_fft_complex_init(m);
        std::vector<double> yw(x.size());
        // Two addresses follow the one option, the work array for n first and that for m second.
        // The results must agree bit for bit, not merely within a tolerance.
        imsl_z_fft_2d_complex(n, m, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, yw.data(), int64_t{NUMLIB_OPT_PARAMS}, wn, wm, E);
        EXPECT_EQ(0, std::memcmp(yw.data(), y.data(), y.size() * sizeof(double)));
        imsl_free_allocated_memory(wn);
        imsl_free_allocated_memory(wm);
    }
    ExpectClean();
}

TEST_F(Fft, WorkArraysGiveTheSameBits) {
    EXPECT_EQ(numlib_fft_work_length(NUMLIB_FFT_REAL, 16), 47);
    const int64_t lens[][5] = {{1, 2, 15, 16, 1001}};
    for (int64_t n : lens[0]) {
        EXPECT_EQ(numlib_fft_work_length(NUMLIB_FFT_REAL, n), 2 * n + 15);
        EXPECT_EQ(numlib_fft_work_length(NUMLIB_FFT_COMPLEX, n), 4 * n + 15);
        // The division is of whole numbers: n = 15 gives 75 / 2 = 37, plus 15 makes 52.
        EXPECT_EQ(numlib_fft_work_length(NUMLIB_FFT_SINE, n), (5 * n) / 2 + 15);
        EXPECT_EQ(numlib_fft_work_length(NUMLIB_FFT_COSINE, n), 3 * n + 15);
        for (int kind = 0; kind < 4; ++kind) {
            const std::vector<double> xd = data<double>(kind, n);
            std::vector<double> a(xd.size()), b(xd.size());
            double *wd = init<double>(kind, n);
            call<double>(kind, false, n, xd.data(), a.data(), nullptr);
            call<double>(kind, false, n, xd.data(), b.data(), wd);
            // Compares bytes, so a result that differs in the last bit, or in the sign of a zero,
            // fails. Preparing the tables beforehand must not change the arithmetic.
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double))) << kind << " " << n;
            imsl_free_allocated_memory(wd);
            const std::vector<float> xf = data<float>(kind, n);
            std::vector<float> af(xf.size()), bf(xf.size());
            float *wf = init<float>(kind, n);
            call<float>(kind, false, n, xf.data(), af.data(), nullptr);
            call<float>(kind, false, n, xf.data(), bf.data(), wf);
            EXPECT_EQ(0, std::memcmp(af.data(), bf.data(), af.size() * sizeof(float))) << kind << " " << n;
            imsl_free_allocated_memory(wf);
        }
    }
    // the result may be the input itself
    std::vector<double> x = data<double>(NUMLIB_FFT_REAL, 30), y(30);
    // The separate result has to be made first, because the next call overwrites its own input.
    imsl_d_fft_real(30, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), E);
    imsl_d_fft_real(30, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, x.data(), E);
    EXPECT_EQ(0, std::memcmp(x.data(), y.data(), y.size() * sizeof(double)));
    // without a result array, a block handed out
    double *r = imsl_d_fft_real(30, y.data(), E);
    ASSERT_NE(r, nullptr);
    imsl_free_allocated_memory(r);
    ExpectClean();
}

TEST_F(Fft, BadWorkArraysAndArgumentsAreRefused) {
    // 64 complex values are more than any call below needs, so the one sequence serves for all
    // lengths and kinds.
    std::vector<double> x = data<double>(NUMLIB_FFT_COMPLEX, 64), y(x.size());
    double *w16 = imsl_z_fft_complex_init(16);
    double *wr = imsl_d_fft_real_init(32);
    // made for another length or kind, or changed
    EXPECT_EQ(imsl_z_fft_complex(32, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_PARAMS}, w16, E), nullptr);
    ExpectTerminal(NUMLIB_MATH_BAD_CHECKSUM);
    EXPECT_EQ(imsl_z_fft_complex(32, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_PARAMS}, wr, E), nullptr);
    // Here the length 32 is right and the kind is wrong, so a check of the length alone would not
    // be enough.
    ExpectTerminal(NUMLIB_MATH_BAD_CHECKSUM);
    // Changes the first six entries one at a time and restores each, so that a refusal can come
    // from that entry alone.
    for (int i = 0; i < 6; ++i) {
        const double keep = w16[i];
        w16[i] += 1;
        imsl_z_fft_complex(16, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_PARAMS}, w16, E);
        ExpectTerminal(NUMLIB_MATH_BAD_CHECKSUM);
        w16[i] = keep;
    }
    // a tampered twiddle gives other numbers, never a fault
    w16[10] = 1e300;
    imsl_z_fft_complex(16, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_PARAMS}, w16, E);
    ExpectClean();
    // a float work array read as double: its header does not match
    float *wf = imsl_f_fft_real_init(16);
    // A float pointer can get here because variable arguments are not type checked; the refusal
    // has to come from what the array contains.
    imsl_d_fft_real(16, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_PARAMS}, wf, E);
    ExpectTerminal(NUMLIB_MATH_BAD_CHECKSUM);
    imsl_free_allocated_memory(wf);
    imsl_free_allocated_memory(w16);
    imsl_free_allocated_memory(wr);
    // lengths, null sequence, null addresses, unknown options
    EXPECT_EQ(imsl_d_fft_real(0, x.data(), E), nullptr);
    ExpectTerminal(NUMLIB_MATH_SEQUENCE_LENGTH);
    EXPECT_EQ(imsl_z_fft_2d_complex(3, 0, x.data(), E), nullptr);
    ExpectTerminal(NUMLIB_MATH_SEQUENCE_LENGTH);
    EXPECT_EQ(imsl_d_fft_sine(4, static_cast<const double *>(nullptr), E), nullptr);
    ExpectTerminal(NUMLIB_MATH_REQ_ARGUMENT_IS_NULL);
    // The cast makes the null a pointer in the argument list; a bare 0 would be passed as an int.
    imsl_d_fft_cosine(4, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, static_cast<double *>(nullptr), E);
    ExpectTerminal(NUMLIB_MATH_OPTIONAL_ARG_NULL_1);
    imsl_d_fft_real(4, x.data(), int64_t{NUMLIB_OPT_PARAMS}, static_cast<double *>(nullptr), E);
    ExpectTerminal(NUMLIB_MATH_OPTIONAL_ARG_NULL_1);
    // The option exists for the real and complex transforms but is not in the list the sine entry
    // accepts, so it counts as unknown.
    imsl_d_fft_sine(4, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, y.data(), int64_t{NUMLIB_OPT_BACKWARD}, E);
    ExpectTerminal(NUMLIB_MATH_UNKNOWN_OPTION);
    EXPECT_EQ(imsl_d_fft_real_init(-3), nullptr);
    ExpectTerminal(NUMLIB_MATH_SEQUENCE_LENGTH);
}

// The grid solvers' plans against their sums in long double, and each
// kind followed by its inverse.
LD plan_reference(numlib::fft::Kind kind, const std::vector<double> &x, int64_t k) {
    using numlib::fft::Kind;
    const int64_t n = static_cast<int64_t>(x.size());
    const LD pi = M_PIl;
    LD s = 0;
    // The angles are computed directly in long double, without the table in root. That is
    // affordable as the lengths used here go up to 256.
    switch (kind) {
    case Kind::Dst2:
        for (int64_t j = 0; j < n; ++j) s += 2 * x[j] * std::sin(pi * (k + 1) * (2 * j + 1) / (2.0L * n));
        return s;
    case Kind::Dct2:
        for (int64_t j = 0; j < n; ++j) s += 2 * x[j] * std::cos(pi * k * (2 * j + 1) / (2.0L * n));
        return s;
    case Kind::Dst3:
        s = (k % 2 ? -1 : 1) * LD(x[n - 1]);
        for (int64_t j = 0; j + 1 < n; ++j) s += 2 * x[j] * std::sin(pi * (j + 1) * (2 * k + 1) / (2.0L * n));
        return s;
    case Kind::Dct3:
        s = x[0];
        for (int64_t j = 1; j < n; ++j) s += 2 * x[j] * std::cos(pi * j * (2 * k + 1) / (2.0L * n));
        return s;
    // The remaining kinds have no sum here. The caller checks them against the library's entries
    // and must not ask for them, since the 0 is no reference value.
    default:
        return 0;
    }
}

TEST_F(Fft, GridPlansMatchTheirSumsAndInvert) {
    using numlib::fft::Kind;
    // Each first kind is followed by its inverse. The type II and III pairs appear in both orders,
    // so all four are compared with their sums.
    const std::pair<Kind, Kind> pairs[] = {{Kind::RealForward, Kind::RealBackward}, {Kind::Dst1, Kind::Dst1},
                                           {Kind::Dct1, Kind::Dct1}, {Kind::Dst2, Kind::Dst3},
                                           {Kind::Dst3, Kind::Dst2}, {Kind::Dct2, Kind::Dct3},
                                           {Kind::Dct3, Kind::Dct2}};
    // Starts at 2, the smallest length a Plan takes. 97 and 101 have a prime factor above 50, the
    // case in which applying a plan may allocate.
    for (int64_t n : {2, 3, 5, 8, 12, 97, 101, 256}) {
        std::vector<double> x = data<double>(NUMLIB_FFT_REAL, n);
        for (const auto &[fwd, inv] : pairs) {
            numlib::fft::Plan p(fwd, n), q(inv, n);
            std::vector<double> y = x;
            p.apply(y.data());
            // These four kinds are compared with direct sums; the other three have library entries
            // of their own and are compared with those further down.
            if (fwd == Kind::Dst2 || fwd == Kind::Dst3 || fwd == Kind::Dct2 || fwd == Kind::Dct3) {
                for (int64_t k = 0; k < n; ++k)
                    EXPECT_NEAR(y[k], static_cast<double>(plan_reference(fwd, x, k)), 1e-12 * n) << n << " " << k;
            }
            // the library's entries for the kinds they share
            std::vector<double> e(x.size());
            if (fwd == Kind::RealForward) imsl_d_fft_real(n, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, e.data(), E);
            if (fwd == Kind::Dst1) imsl_d_fft_sine(n, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, e.data(), E);
            if (fwd == Kind::Dct1) imsl_d_fft_cosine(n, x.data(), int64_t{NUMLIB_OPT_RETURN_USER}, e.data(), E);
            if (fwd == Kind::RealForward || fwd == Kind::Dst1 || fwd == Kind::Dct1) {
                for (int64_t k = 0; k < n; ++k) EXPECT_NEAR(y[k], e[k], 1e-12 * n) << n;
            }
            for (int pass = 0; pass < 2; ++pass) {  // the plan is reused
                // apply works in place, so the inverse gets a fresh copy and y is intact for the
                // second pass.
                std::vector<double> r = y;
                q.apply(r.data());
                // A pair must agree on its factor whichever of the two comes first: for n = 8 it
                // is 16 for the type II and III kinds, 18 for Dst1 and 14 for Dct1.
                EXPECT_DOUBLE_EQ(p.scale(), q.scale());
                for (int64_t k = 0; k < n; ++k) EXPECT_NEAR(r[k] / p.scale(), x[k], 1e-13 * n) << n;
            }
        }
    }
    // One point is below the minimum of 2; for Dct1 the factor 2(n-1) would be zero there and no
    // inverse would exist.
    EXPECT_THROW(numlib::fft::Plan(Kind::Dct1, 1), std::invalid_argument);
    ExpectClean();
}

#endif

}  // namespace
