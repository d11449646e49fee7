// Fast Fourier transforms: a mixed-radix Stockham transform (radix 2, 3, 4,
// 5 and general odd factors up to kMaxFactor) and Bluestein's chirp-z
// algorithm over a power-of-two transform for lengths with a larger prime
// factor. Real data run through a complex transform of the same length; the
// sine and cosine transforms through the odd and even extensions of length
// 2(n + 1) and 2(n - 1).
//
// A work array holds a header of six reals exact in single precision
// (magic, layout version, kind, n's upper and lower 16 bits, a check value
// modulo 65521) and then cos and sin of 2 pi k / N for k = 0 .. N / 2, N
// the length of the complex transform run; Bluestein lengths keep only the
// header. Nothing in the array steers a loop or an index.
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <numlib/transforms.h>

#include "errors.hpp"
#include "fft.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Largest prime factor the mixed-radix stages handle directly. The general odd stage costs on the
// order of p operations for each output, so a length with a prime factor above 50, 53 being the
// smallest, goes to bluestein instead.
constexpr int64_t kMaxFactor = 50;
constexpr int64_t kMagic = 24877;
// Goes into element 1 of each work array header and is compared by check_header, so changing this
// number makes arrays written with the old number fail the check.
constexpr int64_t kVersion = 1;
// Offset of the cosine table in a work array. fill_work, run_complex, root_of, the locally built
// tables and Plan share this layout and must change together.
constexpr int64_t kHeader = 6;

// Length of the complex transform a kind of length n runs.
int64_t complex_length(int kind, int64_t n) {
    // Sine and cosine data are mirrored into a longer periodic sequence, which sets the length. A
    // cosine transform of one point has no such extension, so it gives 0 and fft_1d copies the
    // value instead.
    switch (kind) {
    case NUMLIB_FFT_SINE: return 2 * (n + 1);
    case NUMLIB_FFT_COSINE: return n > 1 ? 2 * (n - 1) : 0;
    default: return n;
    }
}

// Stage radices in the order stockham runs them, with powers of two taken as eights first, so at
// most one 4 or one 2 follows. For example, 360 gives 8, 3, 3, 5 and 12 gives 4, 3. A length of 1
// gives an empty list. n must be positive, because 0 is divisible by 8 forever and the first loop
// would not end.
std::vector<int64_t> factorise(int64_t n) {
    std::vector<int64_t> f;
    while (n % 8 == 0) {
        f.push_back(8);
        n /= 8;
    }
    while (n % 4 == 0) {
        f.push_back(4);
        n /= 4;
    }
    while (n % 2 == 0) {
        f.push_back(2);
        n /= 2;
    }
    for (int64_t p = 3; p * p <= n; p += 2)
        while (n % p == 0) {
            f.push_back(p);
            n /= p;
        }
    // What is left after trial division up to the square root is a single prime, possibly a large
    // one.
    if (n > 1) f.push_back(n);
    return f;
}

bool needs_bluestein(int64_t n) {
    // Length 1 has no factors, and max_element over an empty list must not be dereferenced.
    if (n < 2) return false;
    const std::vector<int64_t> f = factorise(n);
    return *std::max_element(f.begin(), f.end()) > kMaxFactor;
}

template <class T>
using Cx = std::complex<T>;

// The plain product (the library operator's checks for infinities cost more
// than the transform).
template <class T>
inline Cx<T> mul(Cx<T> a, Cx<T> b) {
    return Cx<T>(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
}

// Twiddles e^(-2 pi i k stride / N), k stride < N, read from the half
// table c, s of cos and sin of 2 pi j / N, j = 0 .. N / 2.
template <class T>
struct Twiddles {
    const T *c;
    const T *s;
    int64_t N;
    int64_t stride;
    Cx<T> operator[](int64_t k) const {
        // The table covers half the circle; the other half follows from symmetry, as cos is even
        // and sin is odd about N / 2. With N = 8 and j = 6, the entry at N - j = 2 gives (0, 1),
        // which is e^(-2 pi i 6 / 8) = i. A stride above 1 lets a shorter transform read the table
        // of a longer one.
        const int64_t j = k * stride;
        return 2 * j <= N ? Cx<T>(c[j], -s[j]) : Cx<T>(c[N - j], s[N - j]);
    }
};

template <class T>
void half_table(int64_t N, T *c, T *s) {
    for (int64_t k = 0; k <= N / 2; ++k) {
        // Each angle is computed afresh in double, even for a float table, so rounding does not
        // build up along the table as it would with a recurrence.
        const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(N);
        c[k] = static_cast<T>(std::cos(a));
        s[k] = static_cast<T>(std::sin(a));
    }
}

// One radix-p butterfly column: inputs in[q * is], q < p, times the stage
// twiddles t[q - 1] (none when t is null), outputs out[s * os].
template <class T, int P>
inline void butterfly(const Cx<T> *in, int64_t is, const Cx<T> *t, Cx<T> *out, int64_t os) {
    Cx<T> z[P];
    z[0] = in[0];
    // The inputs are copied to locals with twiddles applied, so the radix cases below work on
    // plain values. The null test serves column r = 0 of each stage, where every twiddle is 1.
    for (int q = 1; q < P; ++q) z[q] = t ? mul(in[q * is], t[q - 1]) : in[q * is];
    if constexpr (P == 2) {
        out[0] = z[0] + z[1];
        out[os] = z[0] - z[1];
    } else if constexpr (P == 4) {
        const Cx<T> t0 = z[0] + z[2], t1 = z[0] - z[2], t2 = z[1] + z[3], t3 = z[1] - z[3];
        const Cx<T> mt3(t3.imag(), -t3.real());  // -i t3
        out[0] = t0 + t2;
        out[os] = t1 + mt3;
        out[2 * os] = t0 - t2;
        out[3 * os] = t1 - mt3;
    } else if constexpr (P == 8) {
        // Two radix-4 halves after one radix-2 step and the eighth roots.
        const T h = static_cast<T>(0.70710678118654752440);
        Cx<T> a[4], c[4];
        // Decimation in frequency: the sums a feed the even outputs and the differences c, once
        // turned by the eighth roots, feed the odd ones.
        for (int k = 0; k < 4; ++k) {
            a[k] = z[k] + z[k + 4];
            c[k] = z[k] - z[k + 4];
        }
        c[1] = Cx<T>((c[1].real() + c[1].imag()) * h, (c[1].imag() - c[1].real()) * h);    // e^(-i pi/4)
        c[2] = Cx<T>(c[2].imag(), -c[2].real());                                            // -i
        c[3] = Cx<T>((c[3].imag() - c[3].real()) * h, -(c[3].imag() + c[3].real()) * h);   // e^(-3i pi/4)
        // Pass 0 writes outputs 0, 2, 4, 6 from a, and pass 1 writes 1, 3, 5, 7 from c. Both use
        // the same radix-4 pattern as the P == 4 case.
        for (int half = 0; half < 2; ++half) {
            const Cx<T> *v = half ? c : a;
            const Cx<T> t0 = v[0] + v[2], t1 = v[0] - v[2], t2 = v[1] + v[3], t3 = v[1] - v[3];
            const Cx<T> mt3(t3.imag(), -t3.real());
            out[half * os] = t0 + t2;
            out[(half + 2) * os] = t1 + mt3;
            out[(half + 4) * os] = t0 - t2;
            out[(half + 6) * os] = t1 - mt3;
        }
    } else if constexpr (P == 3) {
        const T s3 = static_cast<T>(0.86602540378443864676);
        const Cx<T> a = z[1] + z[2], d = z[1] - z[2];
        const Cx<T> u = z[0] - a * static_cast<T>(0.5);
        const Cx<T> v(d.imag() * s3, -d.real() * s3);  // -i sqrt(3)/2 d
        out[0] = z[0] + a;
        out[os] = u + v;
        out[2 * os] = u - v;
    } else {
        static_assert(P == 5);
        // c1, c2 are the cosines and s1, s2 the sines of 2 pi / 5 and 4 pi / 5. Outputs 1 and 4,
        // and likewise 2 and 3, share their cosine part and differ in the sign of the sine part,
        // which halves the multiplications.
        const T c1 = static_cast<T>(0.30901699437494742410), c2 = static_cast<T>(-0.80901699437494742410);
        const T s1 = static_cast<T>(0.95105651629515357212), s2 = static_cast<T>(0.58778525229247312917);
        const Cx<T> a1 = z[1] + z[4], b1 = z[1] - z[4], a2 = z[2] + z[3], b2 = z[2] - z[3];
        const Cx<T> r1 = z[0] + c1 * a1 + c2 * a2, r2 = z[0] + c2 * a1 + c1 * a2;
        const Cx<T> i1 = s1 * b1 + s2 * b2, i2 = s2 * b1 - s1 * b2;
        const Cx<T> mi1(i1.imag(), -i1.real()), mi2(i2.imag(), -i2.real());
        out[0] = z[0] + a1 + a2;
        out[os] = r1 + mi1;
        out[4 * os] = r1 - mi1;
        out[2 * os] = r2 + mi2;
        out[3 * os] = r2 - mi2;
    }
}

// One Stockham stage of radix P: a (m blocks of l) to b, twiddles tw[r (P - 1) + q - 1].
template <class T, int P>
void stage(int64_t l, int64_t m, const Cx<T> *a, Cx<T> *b, const Cx<T> *tw) {
    // Inputs of one butterfly lie N / P apart and its outputs l apart. Writing them in this spread
    // order puts the final result in natural order with no bit-reversal pass, but it means a and b
    // must be separate buffers. For N = 12, the first stage has l = 1, m = 3, P = 4 and the second
    // l = 4, m = 1, P = 3.
    const int64_t is = m * l, L = l * P;
    for (int64_t j = 0; j < m; ++j) {
        const Cx<T> *in = a + j * l;
        Cx<T> *out = b + j * L;
        // Column r = 0 has unit twiddles, so stockham leaves the first P - 1 slots of tw unset and
        // they must not be read here.
        butterfly<T, P>(in, is, nullptr, out, l);
        for (int64_t r = 1; r < l; ++r) butterfly<T, P>(in + r, is, tw + r * (P - 1), out + r, l);
    }
}

// A stage of a general odd radix p, roots[e] = e^(-2 pi i e / p), z scratch of p.
template <class T>
void stage_odd(int64_t p, int64_t l, int64_t m, const Cx<T> *a, Cx<T> *b, const Cx<T> *tw, const Cx<T> *roots,
               Cx<T> *z) {
    const int64_t is = m * l, L = l * p;
    for (int64_t j = 0; j < m; ++j)
        for (int64_t r = 0; r < l; ++r) {
            const Cx<T> *in = a + j * l + r;
            const Cx<T> *t = tw + r * (p - 1);
            z[0] = in[0];
            // As in stage, the twiddle slots for r = 0 are never filled, so that column takes its
            // inputs unmultiplied.
            for (int64_t q = 1; q < p; ++q) z[q] = r == 0 ? in[q * is] : mul(in[q * is], t[q - 1]);
            Cx<T> *out = b + j * L + r;
            for (int64_t s = 0; s < p; ++s) {
                Cx<T> acc = z[0];
                int64_t e = 0;
                for (int64_t q = 1; q < p; ++q) {
                    // e tracks s * q mod p without a division. Both e and s are below p, so one
                    // subtraction is enough. For p = 7 and s = 3 it runs 3, 6, 2, 5, 1, 4.
                    e += s;
                    if (e >= p) e -= p;
                    acc += mul(z[q], roots[e]);
                }
                out[s * l] = acc;
            }
        }
}

// Scratch a transform of length N needs: a second buffer of N, the largest
// stage's twiddles and the roots and values of a general odd factor.
int64_t stockham_scratch(int64_t N) {
    int64_t twn = 0, pmax = 0;
    // Must follow the same walk over the factors as stockham, which carves its pointers out of
    // this block. For N = 12 the stages need 3 and 8 twiddles and the largest radix is 4, so the
    // total is 12 + 8 + 2 * 4 = 28 elements.
    for (int64_t l = 1; int64_t p : factorise(N)) {
        twn = std::max(twn, l * (p - 1));
        pmax = std::max(pmax, p);
        l *= p;
    }
    return N + twn + 2 * pmax;
}

// Forward transform of x (length N, twiddle table w) in place, with
// stockham_scratch(N) elements of scratch.
template <class T>
void stockham(int64_t N, Cx<T> *x, const Twiddles<T> &w, Cx<T> *scratch) {
    // Also keeps lengths 0 and 1 away from factorise and its empty list.
    if (N < 2) return;
    const std::vector<int64_t> fs = factorise(N);
    int64_t twn = 0, pmax = 0;
    for (int64_t l = 1; int64_t p : fs) {
        twn = std::max(twn, l * (p - 1));
        pmax = std::max(pmax, p);
        l *= p;
    }
    // Scratch is split into the second data buffer (N), the stage twiddles (twn), the roots of a
    // general odd radix (pmax) and its input values (pmax). The two data buffers swap roles after
    // each stage.
    Cx<T> *a = x, *b = scratch, *tw = scratch + N, *roots = tw + twn, *z = roots + pmax;
    int64_t l = 1;
    // l is the length of the sub-transforms already finished. It starts at 1 and is multiplied by
    // each radix until it reaches N.
    for (int64_t p : fs) {
        const int64_t L = l * p, m = N / L;
        for (int64_t r = 1; r < l; ++r)
            for (int64_t q = 1; q < p; ++q) tw[r * (p - 1) + q - 1] = w[r * m * q];  // r m q < N
        switch (p) {
        case 2: stage<T, 2>(l, m, a, b, tw); break;
        case 3: stage<T, 3>(l, m, a, b, tw); break;
        case 4: stage<T, 4>(l, m, a, b, tw); break;
        case 5: stage<T, 5>(l, m, a, b, tw); break;
        case 8: stage<T, 8>(l, m, a, b, tw); break;
        default:
            // The p-th roots of unity are every (N / p)-th entry of the length-N twiddles. The
            // fixed radices have theirs as constants, so they skip this.
            for (int64_t e = 0; e < p; ++e) roots[e] = w[e * (N / p)];
            stage_odd<T>(p, l, m, a, b, tw, roots, z);
        }
        std::swap(a, b);
        l = L;
    }
    // After an odd number of stages the result sits in scratch and has to be copied back. After an
    // even number it is already in x.
    if (a != x) std::copy(a, a + N, x);
}

template <class T>
void bluestein(int64_t N, Cx<T> *x) {
    // Writing j k as (j^2 + k^2 - (k - j)^2) / 2 turns the transform into a convolution with the
    // chirp e^(i pi k^2 / N). M is a power of two of at least 2N - 1, so the cyclic convolution
    // does not wrap onto the N outputs wanted. N = 53 needs 105 points and gets M = 128. Being a
    // power of two, M never needs Bluestein itself.
    int64_t M = 1;
    while (M < 2 * N - 1) M *= 2;
    std::vector<T> tc(static_cast<std::size_t>(M / 2 + 1)), ts(tc.size());
    half_table<T>(M, tc.data(), ts.data());
    const Twiddles<T> wm{tc.data(), ts.data(), M, 1};
    std::vector<Cx<T>> buf(static_cast<std::size_t>(stockham_scratch(M)));
    std::vector<Cx<T>> chirp(static_cast<std::size_t>(N));
    const int64_t twoN = 2 * N;
    for (int64_t k = 0; k < N; ++k) {
        // The chirp has period 2N in k^2, so the square is reduced exactly in integers before it
        // becomes an angle. This keeps the angle below 2 pi, where cos and sin lose no accuracy to
        // a huge argument. For N = 53 and k = 52, 2704 mod 106 is 54. The 128-bit product rules
        // out overflow of k * k.
        const int64_t e = static_cast<int64_t>((static_cast<unsigned __int128>(k) * static_cast<unsigned __int128>(k)) %
                                               static_cast<unsigned __int128>(twoN));
        const double ang = M_PI * static_cast<double>(e) / static_cast<double>(N);
        chirp[static_cast<std::size_t>(k)] = Cx<T>(static_cast<T>(std::cos(ang)), static_cast<T>(std::sin(ang)));
    }
    std::vector<Cx<T>> a(static_cast<std::size_t>(M)), bb(static_cast<std::size_t>(M));
    for (int64_t k = 0; k < N; ++k) a[static_cast<std::size_t>(k)] = mul(x[k], std::conj(chirp[static_cast<std::size_t>(k)]));
    bb[0] = chirp[0];
    // The convolution needs the chirp at negative offsets too. It is even in k, so offset -k is
    // stored at M - k. The entries between N and M - N stay zero.
    for (int64_t k = 1; k < N; ++k) bb[static_cast<std::size_t>(k)] = bb[static_cast<std::size_t>(M - k)] = chirp[static_cast<std::size_t>(k)];
    stockham<T>(M, a.data(), wm, buf.data());
    stockham<T>(M, bb.data(), wm, buf.data());
    // Neither transform direction scales, so the round trip through length M has to be divided by
    // M here.
    const T inv = T(1) / static_cast<T>(M);
    for (int64_t k = 0; k < M; ++k) a[static_cast<std::size_t>(k)] = std::conj(mul(a[static_cast<std::size_t>(k)], bb[static_cast<std::size_t>(k)]));
    stockham<T>(M, a.data(), wm, buf.data());  // conj(F(conj(.))) is the backward transform
    for (int64_t k = 0; k < N; ++k)
        x[k] = mul(std::conj(a[static_cast<std::size_t>(k)]) * inv, std::conj(chirp[static_cast<std::size_t>(k)]));
}

// ---- work arrays ----

template <class T>
void write_header(T *wa, int kind, int64_t n) {
    // Splitting n keeps each part within 16 bits for lengths up to INT32_MAX, so a float holds it
    // exactly, which it could not do for n itself above 2^24. For n = 100000 the parts are 1 and
    // 34464.
    const int64_t hi = n >> 16, lo = n & 0xffff;
    wa[0] = static_cast<T>(kMagic);
    wa[1] = static_cast<T>(kVersion);
    wa[2] = static_cast<T>(kind);
    wa[3] = static_cast<T>(hi);
    wa[4] = static_cast<T>(lo);
    wa[5] = static_cast<T>((kMagic + kVersion + kind + hi + lo) % 65521);
}

template <class T>
void fill_work(T *wa, int kind, int64_t n) {
    write_header(wa, kind, n);
    const int64_t N = complex_length(kind, n);
    // The cosines start after the header and the sines N / 2 + 1 elements later. The table is for
    // the complex length N, not for n. wa must have room for kHeader + 2 * (N / 2 + 1) elements.
    if (N >= 2 && !needs_bluestein(N)) half_table<T>(N, wa + kHeader, wa + kHeader + N / 2 + 1);
}

template <class T>
void check_header(const T *wa, int kind, int64_t n) {
    const int64_t hi = n >> 16, lo = n & 0xffff;
    const T want[kHeader] = {static_cast<T>(kMagic), static_cast<T>(kVersion), static_cast<T>(kind),
                             static_cast<T>(hi), static_cast<T>(lo),
                             static_cast<T>((kMagic + kVersion + kind + hi + lo) % 65521)};
    // Exact comparison works because each header value is an integer that even a float holds
    // exactly. The negated == also rejects a NaN, which a != test would reject just as well but a
    // < or > test would let through. The table behind the header is not checked.
    for (int i = 0; i < kHeader; ++i)
        if (!(wa[i] == want[i]))
            terminal(Half::Math, NUMLIB_MATH_BAD_CHECKSUM,
                     "The work array was not made for this transform kind and length %lld.", static_cast<long long>(n));
}

int64_t checked_length(int64_t n, const char *what) {
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_SEQUENCE_LENGTH, "The %s is %lld; it must be at least 1.", what,
                        static_cast<long long>(n));
    return int32_arg(Half::Math, n, what);
}

// Complex transform of length N (forward) in place, twiddles from the table
// part of the work array wa (the half table of length N * stride), null for
// Bluestein lengths.
template <class T>
void run_complex(int64_t N, Cx<T> *x, const T *wa, int64_t stride = 1, std::vector<Cx<T>> *scratch = nullptr) {
    // A transform of length 0 or 1 is the identity, and in that case wa may be null.
    if (N < 2) return;
    if (needs_bluestein(N)) {
        bluestein<T>(N, x);
        return;
    }
    // The sine offset depends on the length the table was built for, not on N. real_even passes N
    // = n / 2 with stride 2, so the table is read as one of length n.
    const int64_t full = N * stride;
    const Twiddles<T> w{wa + kHeader, wa + kHeader + full / 2 + 1, full, stride};
    const auto need = static_cast<std::size_t>(stockham_scratch(N));
    if (scratch) {
        // The vector grows when needed and never shrinks, so a Plan that passes the same one each
        // time allocates at most once.
        if (scratch->size() < need) scratch->resize(need);
        stockham<T>(N, x, w, scratch->data());
        return;
    }
    // Written before read: raw storage spares clearing it.
    const std::unique_ptr<T[]> own(new T[2 * need]);
    stockham<T>(N, x, w, reinterpret_cast<Cx<T> *>(own.get()));
}

template <class T>
void backward(int64_t N, Cx<T> *x, const T *wa, int64_t stride = 1) {
    // Conjugating before and after a forward transform gives the backward one. The result is not
    // scaled: forward followed by backward multiplies the data by N.
    for (int64_t k = 0; k < N; ++k) x[k] = std::conj(x[k]);
    run_complex<T>(N, x, wa, stride);
    for (int64_t k = 0; k < N; ++k) x[k] = std::conj(x[k]);
}

const OptionRule kFourierOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_PARAMS, "a"},
    {NUMLIB_OPT_BACKWARD, ""},
};
// There is no backward option here, since each of these transforms is its own inverse up to a
// factor: 2(n + 1) for sine and 2(n - 1) for cosine.
const OptionRule kTrigOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_PARAMS, "a"},
};
// Two work arrays are taken: parse puts the first in work, which fft_2d uses for length n, and the
// second in work2, used for length m.
const OptionRule k2dOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_PARAMS, "aa"},
    {NUMLIB_OPT_BACKWARD, ""},
};

// Options gathered from the argument list. A null pointer means the option was not given, which is
// unambiguous because parse reports a null address as an error.
struct Parsed {
    void *result = nullptr;
    const void *work = nullptr;
    const void *work2 = nullptr;
    bool back = false;
};

// used is the number of named arguments before the options: 2 for the one-dimensional entries (n,
// x) and 3 for the two-dimensional ones (n, m, x).
Parsed parse(const char *entry, int used, va_list ap, std::span<const OptionRule> accepted) {
    OptionList opts;
    opts.read(Half::Math, entry, used, std::nullopt, ap, accepted);
    Parsed p;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_BACKWARD) {
            p.back = true;
            continue;
        }
        for (int i = 0; i < o.n; ++i)
            if (!o.v[i].a)
                terminal(Half::Math, NUMLIB_MATH_OPTIONAL_ARG_NULL_1, "The address after option %lld is null.",
                         static_cast<long long>(o.code));
        if (o.code == NUMLIB_OPT_RETURN_USER) p.result = o.v[0].a;
        if (o.code == NUMLIB_OPT_PARAMS) {
            p.work = o.v[0].a;
            if (o.n > 1) p.work2 = o.v[1].a;
        }
    }
    return p;
}

// The result: the caller's array or a new block of `count` elements.
template <class T>
T *result_block(const Parsed &p, int64_t count) {
    if (p.result) return static_cast<T *>(p.result);
    return static_cast<T *>(hand_out(static_cast<std::size_t>(count) * sizeof(T)));
}

// e^(-2 pi i k / n), k <= n / 2, from the work array's table, or computed
// as fill_work would (Bluestein lengths keep no table).
template <class T>
Cx<T> root_of(int64_t n, int64_t k, const T *wa) {
    // The sine is stored positive and negated here for the forward direction. No symmetry is
    // applied, so k must not exceed n / 2.
    if (wa) return Cx<T>(wa[kHeader + k], -wa[kHeader + n / 2 + 1 + k]);
    const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    return Cx<T>(static_cast<T>(std::cos(a)), -static_cast<T>(std::sin(a)));
}

// Real transform of even length n through a complex one of length n / 2.
template <class T>
void real_even(int64_t n, const T *x, T *y, const T *wa, bool back) {
    const int64_t h = n / 2;
    // Every element of z is written before it is read.
    const std::unique_ptr<T[]> zbuf(new T[static_cast<std::size_t>(2 * h)]);
    Cx<T> *const z = reinterpret_cast<Cx<T> *>(zbuf.get());
    const T half = T(0.5);
    if (!back) {
        // Even samples become real parts and odd samples imaginary parts, so one complex transform
        // of length n / 2 carries both halves of the data.
        for (int64_t k = 0; k < h; ++k) z[static_cast<std::size_t>(k)] = Cx<T>(x[2 * k], x[2 * k + 1]);
        run_complex<T>(h, z, wa, 2);
        // Terms 0 and n / 2 are both real and come from z[0] alone. They take the first and last
        // places of the packed layout r0, r1, i1, ..., r(n/2).
        y[0] = z[0].real() + z[0].imag();
        y[n - 1] = z[0].real() - z[0].imag();
        // Splits z into the spectra e of the even and o of the odd samples and joins them as e +
        // w^k o. For x = 1, 2, 3, 4, z becomes 4 + 6i, -2 - 2i, so y[0] = 10 and y[3] = -2. At k =
        // 1, e = -2 and o = -2, and w = -i gives -2 + 2i, so y = 10, -2, 2, -2.
        for (int64_t k = 1; k < h; ++k) {
            const Cx<T> a = z[static_cast<std::size_t>(k)], b = std::conj(z[static_cast<std::size_t>(h - k)]);
            const Cx<T> e = (a + b) * half, d = (a - b) * half;
            const Cx<T> o(d.imag(), -d.real());  // d / i
            const Cx<T> X = e + mul(root_of<T>(n, k, wa), o);
            y[2 * k - 1] = X.real();
            y[2 * k] = X.imag();
        }
        return;
    }
    // Reads term k of the packed spectrum. Terms 0 and h have no stored imaginary part.
    auto rule = [&](int64_t k) {
        if (k == 0) return Cx<T>(x[0], 0);
        if (k == h) return Cx<T>(x[n - 1], 0);
        return Cx<T>(x[2 * k - 1], x[2 * k]);
    };
    // Undoes the forward split without the factors of one half, so the result is n times the
    // original sequence: 10, -2, 2, -2 comes back as 4, 8, 12, 16.
    for (int64_t k = 0; k < h; ++k) {
        const Cx<T> a = rule(k), b = std::conj(rule(h - k));
        const Cx<T> e = a + b, o = mul(a - b, std::conj(root_of<T>(n, k, wa)));
        z[static_cast<std::size_t>(k)] = e + Cx<T>(-o.imag(), o.real());  // e + i o
    }
    backward<T>(h, z, wa, 2);
    for (int64_t k = 0; k < h; ++k) {
        y[2 * k] = z[static_cast<std::size_t>(k)].real();
        y[2 * k + 1] = z[static_cast<std::size_t>(k)].imag();
    }
}

template <class T>
T *fft_1d(const char *entry, int kind, int64_t n, const T *x, va_list ap) {
    const Parsed p = parse(entry, 2, ap,
                           kind == NUMLIB_FFT_SINE || kind == NUMLIB_FFT_COSINE ? std::span<const OptionRule>(kTrigOptions)
                                                                               : std::span<const OptionRule>(kFourierOptions));
    checked_length(n, "sequence length");
    if (!x) terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The sequence is null.");
    const T *wa = static_cast<const T *>(p.work);
    if (wa) check_header(wa, kind, n);
    const int64_t N = complex_length(kind, n);
    // A caller's array is checked above even when its table goes unused. Clearing wa here makes
    // root_of compute its values rather than read a table that was never written.
    if (N < 2 || needs_bluestein(N)) wa = nullptr;  // only the header was kept
    // Without a work array the same one is built in scratch, so results agree bit for bit.
    std::vector<T> own;
    if (!wa && N >= 2 && !needs_bluestein(N)) {
        own.assign(static_cast<std::size_t>(kHeader + 2 * (N / 2 + 1)), T(0));
        fill_work(own.data(), kind, n);
        wa = own.data();
    }
    const int64_t out_count = kind == NUMLIB_FFT_COMPLEX ? 2 * n : n;
    std::vector<Cx<T>> z;
    // The complex kind works directly in y and the even real kind has its own half-length buffer,
    // so this full-length buffer serves odd real, sine and cosine.
    if (kind != NUMLIB_FFT_COMPLEX && (kind != NUMLIB_FFT_REAL || n % 2))
        z.resize(static_cast<std::size_t>(std::max<int64_t>(N, 1)));
    // A caller's result array that does not overlap x takes the transform in
    // place; otherwise every element of a scratch y is written before it is read.
    const std::size_t out_bytes = static_cast<std::size_t>(out_count) * sizeof(T);
    const auto *rb = static_cast<const unsigned char *>(p.result), *xb = reinterpret_cast<const unsigned char *>(x);
    // Input and output have the same number of elements for these two kinds, so out_bytes measures
    // both ranges. They are disjoint when one ends before the other begins. std::less is used
    // because the built-in < gives no dependable order for pointers into different arrays.
    const bool direct = (kind == NUMLIB_FFT_COMPLEX || (kind == NUMLIB_FFT_REAL && n % 2 == 0)) && p.result &&
                        (std::less<const unsigned char *>()(rb + out_bytes - 1, xb) ||
                         std::less<const unsigned char *>()(xb + out_bytes - 1, rb));
    std::unique_ptr<T[]> ybuf;
    if (!direct) ybuf.reset(new T[static_cast<std::size_t>(out_count)]);
    T *const y = direct ? static_cast<T *>(p.result) : ybuf.get();
    if (kind == NUMLIB_FFT_COMPLEX) {
        // Interleaved pairs are complex numbers: transform a copy in place.
        std::memcpy(y, x, static_cast<std::size_t>(out_count) * sizeof(T));
        Cx<T> *const zy = reinterpret_cast<Cx<T> *>(y);
        if (p.back)
            backward<T>(n, zy, wa);
        else
            run_complex<T>(n, zy, wa);
    } else if (kind == NUMLIB_FFT_REAL && n % 2 == 0) {
        real_even<T>(n, x, y, wa, p.back);
    } else if (kind == NUMLIB_FFT_REAL) {
        if (!p.back) {
            // An odd length cannot be paired into half as many complex numbers, so the full-length
            // transform is run with zero imaginary parts, and terms 1 to (n - 1) / 2 are kept.
            for (int64_t k = 0; k < n; ++k) z[static_cast<std::size_t>(k)] = Cx<T>(x[k], 0);
            run_complex<T>(n, z.data(), wa);
            y[0] = z[0].real();
            for (int64_t k = 1; 2 * k - 1 < n; ++k) {
                y[static_cast<std::size_t>(2 * k - 1)] = z[static_cast<std::size_t>(k)].real();
                if (2 * k < n) y[static_cast<std::size_t>(2 * k)] = z[static_cast<std::size_t>(k)].imag();
            }
        } else {
            // Packed r0, r1, i1, ... to the full Hermitian spectrum.
            z[0] = Cx<T>(x[0], 0);
            for (int64_t k = 1; 2 * k - 1 < n; ++k) {
                const T re = x[2 * k - 1], im = 2 * k < n ? x[2 * k] : T(0);
                // The spectrum of real data satisfies z[n - k] = conj(z[k]), so the half that is
                // not stored is rebuilt from the packed one.
                z[static_cast<std::size_t>(k)] = Cx<T>(re, im);
                z[static_cast<std::size_t>(n - k)] = Cx<T>(re, -im);
            }
            backward<T>(n, z.data(), wa);
            for (int64_t k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = z[static_cast<std::size_t>(k)].real();
        }
    } else if (kind == NUMLIB_FFT_SINE) {
        // Odd extension: v = (0, x, 0, -reversed x); y_k = -Im V_(k+1).
        z[0] = Cx<T>(0, 0);
        z[static_cast<std::size_t>(n + 1)] = Cx<T>(0, 0);
        // For n = 3 the extension has length 8: 0, x0, x1, x2, 0, -x2, -x1, -x0. Its transform is
        // purely imaginary, which is why the imaginary part alone is read.
        for (int64_t j = 0; j < n; ++j) {
            z[static_cast<std::size_t>(j + 1)] = Cx<T>(x[j], 0);
            z[static_cast<std::size_t>(N - 1 - j)] = Cx<T>(-x[j], 0);
        }
        run_complex<T>(N, z.data(), wa);
        for (int64_t k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = -z[static_cast<std::size_t>(k + 1)].imag();
    } else if (n == 1) {
        y[0] = x[0];
    } else {
        // Even extension of length 2(n - 1); the transform is real.
        for (int64_t j = 0; j < n; ++j) z[static_cast<std::size_t>(j)] = Cx<T>(x[j], 0);
        for (int64_t j = 1; j < n - 1; ++j) z[static_cast<std::size_t>(N - j)] = Cx<T>(x[j], 0);
        run_complex<T>(N, z.data(), wa);
        for (int64_t k = 0; k < n; ++k) y[static_cast<std::size_t>(k)] = z[static_cast<std::size_t>(k)].real();
    }
    // In the direct case y is already the caller's array. Otherwise the result is copied out after
    // the whole transform is done, so a result array overlapping x does not disturb the input
    // while it is being read.
    if (direct) return y;
    T *out = result_block<T>(p, out_count);
    std::memcpy(out, y, out_bytes);
    return out;
}

template <class T>
T *fft_2d(const char *entry, int64_t n, int64_t m, const T *x, va_list ap) {
    const Parsed p = parse(entry, 3, ap, k2dOptions);
    checked_length(n, "number of rows");
    checked_length(m, "number of columns");
    if (!x) terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The sequence is null.");
    int64_t count = 0;
    // The product is checked for 64-bit overflow before it is compared with the limit. The buffer
    // sizes and the indices i * m + j below rely on this bound.
    if (__builtin_mul_overflow(n, m, &count) || count > INT32_MAX)
        terminal(Half::Math, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The number of elements n*m is too large.");
    const T *wn = static_cast<const T *>(p.work), *wm = static_cast<const T *>(p.work2);
    if (wn) check_header(wn, NUMLIB_FFT_COMPLEX, n);
    if (wm) check_header(wm, NUMLIB_FFT_COMPLEX, m);
    std::vector<T> own_n, own_m;
    // Builds the table the caller did not supply, and returns null where run_complex would not
    // read one. The vectors live outside the lambda because the returned pointer refers to their
    // storage.
    auto own = [](std::vector<T> &v, int64_t len) -> const T * {
        if (len < 2 || needs_bluestein(len)) return nullptr;
        v.assign(static_cast<std::size_t>(kHeader + 2 * (len / 2 + 1)), T(0));
        fill_work(v.data(), NUMLIB_FFT_COMPLEX, len);
        return v.data();
    };
    if (!wn) wn = own(own_n, n);
    if (!wm) wm = own(own_m, m);
    std::vector<Cx<T>> z(static_cast<std::size_t>(count));
    for (int64_t k = 0; k < count; ++k) z[static_cast<std::size_t>(k)] = Cx<T>(x[2 * k], x[2 * k + 1]);
    // One conjugation around the whole two-dimensional transform replaces one around each row and
    // column. As in backward, the result is unscaled, so a round trip multiplies the data by n *
    // m.
    if (p.back)
        for (auto &v : z) v = std::conj(v);
    // Rows are contiguous and can be transformed in place. Each column is m elements apart, so it
    // is gathered into col, transformed and scattered back.
    for (int64_t i = 0; i < n; ++i) run_complex<T>(m, z.data() + i * m, wm);
    std::vector<Cx<T>> col(static_cast<std::size_t>(n));
    for (int64_t j = 0; j < m; ++j) {
        for (int64_t i = 0; i < n; ++i) col[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(i * m + j)];
        run_complex<T>(n, col.data(), wn);
        for (int64_t i = 0; i < n; ++i) z[static_cast<std::size_t>(i * m + j)] = col[static_cast<std::size_t>(i)];
    }
    if (p.back)
        for (auto &v : z) v = std::conj(v);
    T *out = result_block<T>(p, 2 * count);
    for (int64_t k = 0; k < count; ++k) {
        out[2 * k] = z[static_cast<std::size_t>(k)].real();
        out[2 * k + 1] = z[static_cast<std::size_t>(k)].imag();
    }
    return out;
}

template <class T>
T *fft_init(int kind, int64_t n) {
    // Runs first because numlib_fft_work_length returns -1 for a length below 1, which would turn
    // into a huge size in the cast below.
    checked_length(n, "sequence length");
    const int64_t len = numlib_fft_work_length(kind, n);
    T *wa = static_cast<T *>(hand_out(static_cast<std::size_t>(len) * sizeof(T)));
    fill_work(wa, kind, n);
    return wa;
}

}  // namespace

// ---- plans for grid solvers ----

namespace fft {

namespace {

// The default covers Dct2, Dst2, Dct3 and Dst3. Their half-sample shifts need a grid twice as fine
// as a plain mirror extension, hence 4n points instead of 2n.
int64_t plan_length(Kind kind, int64_t n) {
    switch (kind) {
    case Kind::RealForward:
    case Kind::RealBackward: return n;
    case Kind::Dst1: return 2 * (n + 1);
    case Kind::Dct1: return 2 * (n - 1);
    default: return 4 * n;
    }
}

}  // namespace

Plan::Plan(Kind kind, int64_t n) : kind_(kind), n_(n), N_(0) {
    // The lower bound keeps the Dct1 length 2(n - 1) at 2 or more. The upper bound keeps the
    // largest length, 4n, at 2^30.
    if (n < 2 || n > (int64_t{1} << 28)) throw std::invalid_argument("transform length out of range");
    N_ = plan_length(kind, n);
    // The six header elements stay zero and are never checked here. They are there so that
    // run_complex finds the table at its usual offset.
    table_.assign(static_cast<std::size_t>(kHeader + 2 * (N_ / 2 + 1)), 0.0);
    half_table<double>(N_, table_.data() + kHeader, table_.data() + kHeader + N_ / 2 + 1);
    z_.resize(static_cast<std::size_t>(N_));
    // Bluestein lengths leave scratch_ empty, because run_complex returns before using it and
    // bluestein allocates its own buffers.
    if (!needs_bluestein(N_)) scratch_.resize(static_cast<std::size_t>(stockham_scratch(N_)));
}

// The factor left by a transform followed by its inverse; divide by it to get the data back. The
// pairs are RealForward with RealBackward, Dct2 with Dct3, Dst2 with Dst3, and Dst1 and Dct1 each
// with itself.
double Plan::scale() const {
    switch (kind_) {
    case Kind::RealForward:
    case Kind::RealBackward: return static_cast<double>(n_);
    case Kind::Dst1: return 2.0 * static_cast<double>(n_ + 1);
    case Kind::Dct1: return 2.0 * static_cast<double>(n_ - 1);
    default: return 2.0 * static_cast<double>(n_);
    }
}

// Overwrites the n values of x with their unscaled transform. The input is spread into z_ with the
// symmetry of the kind, one forward transform runs, and the wanted terms are read back. z_ and
// scratch_ belong to the plan and are overwritten by each call, so two threads must not call apply
// on the same plan at once.
void Plan::apply(double *x) {
    const int64_t n = n_, N = N_;
    std::complex<double> *z = z_.data();
    // z still holds the output of the previous call, and several kinds write some of its positions
    // and count on zeros in the rest.
    std::fill(z, z + N, std::complex<double>(0, 0));
    auto run = [&] { run_complex<double>(N, z, table_.data(), 1, &scratch_); };
    switch (kind_) {
    case Kind::RealForward:
        for (int64_t j = 0; j < n; ++j) z[j] = x[j];
        run();
        x[0] = z[0].real();
        // For even n the last term has a real part alone: with n = 4, k = 1 fills x[1] and x[2],
        // and k = 2 fills x[3].
        for (int64_t k = 1; 2 * k - 1 < n; ++k) {
            x[2 * k - 1] = z[k].real();
            if (2 * k < n) x[2 * k] = z[k].imag();
        }
        return;
    case Kind::RealBackward:
        z[0] = x[0];
        for (int64_t k = 1; 2 * k - 1 < n; ++k) {
            const double im = 2 * k < n ? x[2 * k] : 0.0;
            z[k] = std::complex<double>(x[2 * k - 1], -im);  // conjugated: forward of the conjugate
            z[n - k] = std::complex<double>(x[2 * k - 1], im);
        }
        run();
        // The spectrum is Hermitian, so the result is real and needs no second conjugation.
        for (int64_t j = 0; j < n; ++j) x[j] = z[j].real();
        return;
    case Kind::Dst1:
        for (int64_t j = 0; j < n; ++j) {
            z[j + 1] = x[j];
            z[N - 1 - j] = -x[j];
        }
        run();
        for (int64_t k = 0; k < n; ++k) x[k] = -z[k + 1].imag();
        return;
    case Kind::Dct1:
        for (int64_t j = 0; j < n; ++j) z[j] = x[j];
        for (int64_t j = 1; j < n - 1; ++j) z[N - j] = x[j];
        run();
        for (int64_t k = 0; k < n; ++k) x[k] = z[k].real();
        return;
    case Kind::Dct2:
    case Kind::Dst2: {
        const double sign = kind_ == Kind::Dct2 ? 1.0 : -1.0;
        // Samples go on the odd points of the fine grid, mirrored with the sign of the kind. For n
        // = 2, N = 8, Dct2 puts x0 at 1 and 7 and x1 at 3 and 5. The even points stay zero.
        for (int64_t j = 0; j < n; ++j) {
            z[2 * j + 1] = x[j];
            z[N - 2 * j - 1] = sign * x[j];
        }
        run();
        // The sine terms start at frequency 1, hence the shift to k + 1; frequency 0 of an odd
        // sequence is zero.
        for (int64_t k = 0; k < n; ++k) x[k] = kind_ == Kind::Dct2 ? z[k].real() : -z[k + 1].imag();
        return;
    }
    case Kind::Dct3:
        z[0] = x[0];
        // Here the shift is on the output side: the data are mirrored about 0 and the odd
        // frequencies 2k + 1 are read. x[0] has no mirror image and is stored once, so it counts
        // half as much as the others.
        for (int64_t j = 1; j < n; ++j) z[j] = z[N - j] = x[j];
        run();
        for (int64_t k = 0; k < n; ++k) x[k] = z[2 * k + 1].real();
        return;
    case Kind::Dst3:
        for (int64_t j = 0; j + 1 < n; ++j) {
            z[j + 1] = x[j];
            z[N - j - 1] = -x[j];
        }
        // The last sample has weight one where the others have two, which makes this the inverse
        // of Dst2 up to scale(). Position 3n is N - n, the mirror of n, so the two halves add up
        // to a single x[n - 1].
        z[n] = 0.5 * x[n - 1];
        z[3 * n] = -0.5 * x[n - 1];
        run();
        for (int64_t k = 0; k < n; ++k) x[k] = -z[2 * k + 1].imag();
        return;
    }
}

}  // namespace fft

}  // namespace numlib

using namespace numlib;

// Number of reals to allocate for a work array, or -1 for an unknown kind or a length outside 1 ..
// INT32_MAX. Each formula must stay at least as large as what fill_work writes: a complex n = 8
// gives 47, while the header and tables take 6 + 2 * 5 = 16.
extern "C" int64_t numlib_fft_work_length(int kind, int64_t n) {
    if (n < 1 || n > INT32_MAX) return -1;
    switch (kind) {
    case NUMLIB_FFT_REAL: return 2 * n + 15;
    case NUMLIB_FFT_COMPLEX: return 4 * n + 15;
    case NUMLIB_FFT_SINE: return (5 * n) / 2 + 15;
    case NUMLIB_FFT_COSINE: return 3 * n + 15;
    default: return -1;
    }
}

// Defines a pair: the variadic transform and an _init function that builds the matching work
// array. Both get the same T and kind, so an array from name_init passes check_header in name when
// n is the same too.
#define NUMLIB_FFT_1D(name, T, kind)                                                                                  \
    NUMLIB_VARIADIC_ENTRY(Math, T *, name, (int64_t n, const T *x, ...), x, fft_1d<T>(#name, kind, n, x, ap))         \
    extern "C" T *name##_init(int64_t n) {                                                                            \
        return run_entry<T *>(Half::Math, #name "_init", nullptr, [&] { return fft_init<T>(kind, n); });              \
    }

// The complex entries take and return plain arrays of float or double holding interleaved real and
// imaginary parts, so a length of n means 2n elements.
NUMLIB_FFT_1D(imsl_f_fft_real, float, NUMLIB_FFT_REAL)
NUMLIB_FFT_1D(imsl_d_fft_real, double, NUMLIB_FFT_REAL)
NUMLIB_FFT_1D(imsl_c_fft_complex, float, NUMLIB_FFT_COMPLEX)
NUMLIB_FFT_1D(imsl_z_fft_complex, double, NUMLIB_FFT_COMPLEX)
NUMLIB_FFT_1D(imsl_f_fft_sine, float, NUMLIB_FFT_SINE)
NUMLIB_FFT_1D(imsl_d_fft_sine, double, NUMLIB_FFT_SINE)
NUMLIB_FFT_1D(imsl_f_fft_cosine, float, NUMLIB_FFT_COSINE)
NUMLIB_FFT_1D(imsl_d_fft_cosine, double, NUMLIB_FFT_COSINE)

#define NUMLIB_FFT_2D(name, T)                                                      \
    NUMLIB_VARIADIC_ENTRY(Math, T *, name, (int64_t n, int64_t m, const T *x, ...), x, \
                          fft_2d<T>(#name, n, m, x, ap))

NUMLIB_FFT_2D(imsl_c_fft_2d_complex, float)
NUMLIB_FFT_2D(imsl_z_fft_2d_complex, double)
