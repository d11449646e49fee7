// Band linear systems: fixed-seed systems of each type and band shape
// against their residuals, kept factors, block sizes, the Laplacian's exact
// condition number, the Cholesky factor's layout, and untrusted factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <numlib/band.h>
#include <numlib/numlib.h>

#include "la_test_util.h"

namespace {

using namespace la_test;

// Maps an element type to the entries for it, so one typed test body covers the four precisions.
// The primary template has no definition, so an unsupported type fails to compile.
template <class T>
struct Lib;
template <>
struct Lib<float> {
    using C = float;
    static constexpr auto gen = imsl_f_lin_sol_gen_band;
    static constexpr auto pd = imsl_f_lin_sol_posdef_band;
};
template <>
struct Lib<double> {
    using C = double;
    static constexpr auto gen = imsl_d_lin_sol_gen_band;
    static constexpr auto pd = imsl_d_lin_sol_posdef_band;
};
// For complex types C is the library's own struct, while the tests compute with std::complex; C()
// below converts between the two views.
template <>
struct Lib<cf> {
    using C = numlib_complex;
    static constexpr auto gen = imsl_c_lin_sol_gen_band;
    static constexpr auto pd = imsl_c_lin_sol_posdef_band;
};
template <>
struct Lib<cd> {
    using C = numlib_d_complex;
    static constexpr auto gen = imsl_z_lin_sol_gen_band;
    static constexpr auto pd = imsl_z_lin_sol_posdef_band;
};
template <class T>
typename Lib<T>::C *C(std::vector<T> &v) {
    // Reinterprets the vector's storage without copying, which relies on both types having the
    // same layout. The pointer is valid as long as v is not resized.
    return reinterpret_cast<typename Lib<T>::C *>(v.data());
}

// The plain fixture serves the double-only tests and BandT the typed ones; both inherit the error
// checks from MathErrors.
class Band : public MathErrors {};
template <class T>
class BandT : public Band {};
using AllTypes = testing::Types<float, double, cf, cd>;
TYPED_TEST_SUITE(BandT, AllTypes);

// These codes travel through the variadic part of the entries, where no prototype converts an
// argument, so their width is fixed here. Integer option values are written as int64_t for the
// same reason.
const int64_t kTranspose = NUMLIB_LS_TRANSPOSE, kFactorOnly = NUMLIB_LS_FACTOR_ONLY, kSolveOnly = NUMLIB_LS_SOLVE_ONLY,
              kFactor = NUMLIB_LS_FACTOR_USER, kReturn = NUMLIB_LS_RETURN_USER, kCond = NUMLIB_LS_CONDITION,
              kBlock = NUMLIB_LS_BLOCK_SIZE;

// A random diagonally weighted band matrix: dense (by rows) and in band
// form, NaN outside the matrix.
template <class T>
struct BandMatrix {
    // Order, lower codiagonals and upper codiagonals. dense holds n * n elements, band holds l + u
    // + 1 rows of n.
    std::size_t n, l, u;
    std::vector<T> dense, band;
};
template <class T>
BandMatrix<T> MakeBand(std::mt19937_64 &g, std::size_t n, std::size_t l, std::size_t u) {
    // The corners of the band array that lie outside the matrix keep their NaN, so a routine that
    // used one in its arithmetic would spread NaN into the solution.
    BandMatrix<T> m{n, l, u, std::vector<T>(n * n, T(0)),
                    std::vector<T>((l + u + 1) * n, T(std::numeric_limits<R_t<T>>::quiet_NaN()))};
    // The band test adds l and u instead of subtracting indices, because r - c would wrap in
    // unsigned arithmetic when c > r. The draws go row by row; another order would give other
    // matrices for the same seed.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            if (c + l >= r && r + u >= c) {
                T v = Random<T>(g);
                if (r == c) v += T(2);
                m.dense[r * n + c] = v;
                // With l = 5 and u = 2, A(0, 2) lands in band row 0 (2 + 0 - 2), the diagonal in
                // row 2 and A(5, 0) in row 7, the last one.
                m.band[(u + r - c) * n + c] = v;
            }
    return m;
}

// |op(A) x - b| / (|A|_1 |x|), op the transpose when asked.
template <class T>
double Residual(const std::vector<T> &a, const std::vector<T> &x, const std::vector<T> &b, std::size_t n, bool t) {
    double num = 0, an = 0, xn = 0;
    for (std::size_t r = 0; r < n; ++r) {
        // The sum runs in double complex for each element type, so in the float cases the rounding
        // of the check is small beside the error it measures.
        cd s = 0;
        double col = 0;
        for (std::size_t c = 0; c < n; ++c) {
            // a[c * n + r] is A(c, r), the transpose without conjugation.
            s += cd(t ? a[c * n + r] : a[r * n + c]) * cd(x[c]);
            // This sums column r of A whether or not t is set, so the scale is the 1-norm of A
            // itself in both cases.
            col += std::abs(cd(a[c * n + r]));
        }
        num = std::max(num, std::abs(s - cd(b[r])));
        an = std::max(an, col);
        xn = std::max(xn, std::abs(cd(x[r])));
    }
    // The quotient needs a nonzero matrix and a nonzero solution.
    return num / (an * xn);
}

TYPED_TEST(BandT, GeneralBandShapesFactorsAndBlockSizes) {
    using T = TypeParam;
    std::mt19937_64 g(204);
    // Diagonal, tridiagonal, lower only, upper only, and an uneven band. With n = 6 the 5 lower
    // codiagonals are the largest number allowed, a full lower triangle.
    const std::size_t shapes[][2] = {{0, 0}, {1, 1}, {3, 0}, {0, 4}, {5, 2}};
    for (std::size_t n : {1u, 6u, 100u})
        for (const auto &s : shapes) {
            // Order 1 admits no codiagonals, since each count must be below n.
            if (n == 1 && (s[0] || s[1])) continue;
            SCOPED_TRACE(testing::Message() << "n " << n << " nlca " << s[0] << " nuca " << s[1]);
            BandMatrix<T> m = MakeBand<T>(g, n, s[0], s[1]);
            const std::vector<T> band0 = m.band;
            // Row exchanges can push elements of U up to nlca diagonals above the original band,
            // so the factor needs nlca more rows than the matrix: for {5, 2} that is 13 rows
            // against 8.
            std::vector<T> b(n), x(n), x2(n), fac((2 * s[0] + s[1] + 1) * n);
            std::vector<int64_t> piv(n);
            for (T &v : b) v = Random<T>(g);
            for (bool t : {false, true}) {
                if (t)
                    Lib<T>::gen(n, C(m.band), s[0], s[1], C(b), kReturn, C(x), kTranspose, 0);
                else
                    Lib<T>::gen(n, C(m.band), s[0], s[1], C(b), kReturn, C(x), 0);
                ExpectClean();
                EXPECT_LE(Residual(m.dense, x, b, n, t), 10 * n * Eps<T>());
            }
            // Factor, then solve from it: the same solution, bit for bit.
            Lib<T>::gen(n, C(m.band), s[0], s[1], C(b), kReturn, C(x), 0);
            // Factor-only takes a null right-hand side and returns null even on success, so
            // ExpectClean below is what tells success from failure.
            EXPECT_EQ(Lib<T>::gen(n, C(m.band), s[0], s[1], static_cast<typename Lib<T>::C *>(nullptr), kFactorOnly,
                                  kFactor, piv.data(), C(fac), 0),
                      nullptr);
            // Solve-only takes the matrix as null, so the answer can come only from piv and fac.
            Lib<T>::gen(n, static_cast<typename Lib<T>::C *>(nullptr), s[0], s[1], C(b), kReturn, C(x2), kSolveOnly,
                        kFactor, piv.data(), C(fac), 0);
            ExpectClean();
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(x[i], x2[i]);
            // Pivots are 1-based row numbers. Step i can choose its own row i + 1 or one of the
            // nlca rows below it: with nlca = 5, step 0 may pick rows 1 to 6.
            for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(piv[i] >= int64_t(i) + 1 && piv[i] <= int64_t(i + 1 + s[0]));
            // The matrix is only read (NaN corners compare unequal: bytes).
            EXPECT_EQ(0, std::memcmp(band0.data(), m.band.data(), band0.size() * sizeof(T)));
            // Block sizes: the same solution to rounding, accepted by f and d.
            if constexpr (!kComplex<T>) {
                // The sizes cover 0, the smallest blocks, both sides of the lower bandwidth, and a
                // block far larger than the matrix.
                for (int64_t bs : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t(s[0]), int64_t(s[0] + 1),
                                   int64_t{1000}}) {
                    Lib<T>::gen(n, C(m.band), s[0], s[1], C(b), kReturn, C(x2), kBlock, bs, 0);
                    ExpectClean();
                    EXPECT_LE(Residual(m.dense, x2, b, n, false), 10 * n * Eps<T>()) << bs;
                }
            } else {
                // The complex entries do not know the block-size option and must refuse it, not
                // ignore it.
                Lib<T>::gen(n, C(m.band), s[0], s[1], C(b), kReturn, C(x2), kBlock, int64_t{2}, 0);
                ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
            }
        }
}

TYPED_TEST(BandT, PositiveDefiniteBandAndItsFactorLayout) {
    using T = TypeParam;
    using R = R_t<T>;
    std::mt19937_64 g(202);
    for (std::size_t n : {1u, 6u, 100u})
        for (std::size_t k : {0u, 1u, 3u}) {
            // The number of codiagonals must be below the order, so n = 1 runs with k = 0 alone.
            if (k >= n) continue;
            SCOPED_TRACE(testing::Message() << "n " << n << " ncoda " << k);
            // Hermitian, diagonally dominant: the upper band, NaN outside.
            std::vector<T> dense(n * n, T(0)), band((k + 1) * n, T(std::numeric_limits<R>::quiet_NaN()));
            // Only the upper triangle is drawn and then mirrored. The start row is clipped to 0,
            // as c - k would wrap for the first columns.
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t r = c >= k ? c - k : 0; r <= c; ++r) {
                    // The diagonal is real, as a Hermitian matrix requires, and grows with the
                    // band: for k = 3 it is 8 against at most six off-diagonal elements in a row.
                    T v = r == c ? T(R(2 * k + 2)) : Random<T>(g);
                    dense[r * n + c] = v;
                    if constexpr (kComplex<T>)
                        dense[c * n + r] = std::conj(v);
                    else
                        dense[c * n + r] = v;
                    // Band row k is the main diagonal and row 0 the farthest superdiagonal. The
                    // lower half is implied by symmetry and has no storage.
                    band[(k + r - c) * n + c] = v;
                }
            // Cholesky does no row exchanges and creates nothing outside the band, so the factor
            // has the same size as the matrix.
            std::vector<T> b(n), x(n), x2(n), fac((k + 1) * n);
            for (T &v : b) v = Random<T>(g);
            R cond = 0;
            Lib<T>::pd(n, C(band), k, C(b), kReturn, C(x), kCond, &cond, 0);
            ExpectClean();
            EXPECT_LE(Residual(dense, x, b, n, false), 10 * n * Eps<T>());
            // A condition number is at least 1, because |A| |inv(A)| >= |I| = 1; the small
            // allowance is for rounding.
            EXPECT_GE(cond, R(1) - R(4 * Eps<T>()));
            Lib<T>::pd(n, C(band), k, static_cast<typename Lib<T>::C *>(nullptr), kFactorOnly, kFactor, C(fac), 0);
            Lib<T>::pd(n, static_cast<typename Lib<T>::C *>(nullptr), k, C(b), kReturn, C(x2), kSolveOnly, kFactor,
                       C(fac), 0);
            ExpectClean();
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(x[i], x2[i]);
            // R^H R = A, R upper triangular inside the band.
            double worst = 0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) {
                    cd s = 0;
                    // Rows q beyond min(i, j) contribute nothing, since R(q, i) is zero for q > i.
                    for (std::size_t q = 0; q <= std::min(i, j); ++q) {
                        auto rr = [&](std::size_t r, std::size_t c) {
                            // Positions outside the band count as zero without a look at fac, so
                            // the contents of its unused corner do not matter.
                            return c >= r && c - r <= k ? cd(fac[(k + r - c) * n + c]) : cd(0);
                        };
                        s += std::conj(rr(q, i)) * rr(q, j);
                    }
                    worst = std::max(worst, std::abs(s - cd(dense[i * n + j])));
                }
            // At most k + 1 products enter each sum, and 2k + 2 is the size of the diagonal being
            // reproduced.
            EXPECT_LE(worst, 10 * (k + 1) * Eps<T>() * (2 * k + 2));
        }
}

TEST_F(Band, LaplacianConditionAgainstItsExactValue) {
    const std::size_t n = 100;
    std::vector<double> band(3 * n, std::nan("")), pd(2 * n, std::nan("")), b(n, 1.0), x(n);
    for (std::size_t c = 0; c < n; ++c) {
        // With one superdiagonal the main diagonal is row 1 of both layouts, so the same index
        // serves the general and the positive definite array.
        band[n + c] = pd[n + c] = 2;
        // Column 0 has nothing above its diagonal and the last column nothing below, so those
        // slots stay NaN.
        if (c > 0) band[c] = pd[c] = -1;
        if (c + 1 < n) band[2 * n + c] = -1;
    }
    // inv(A)_ij = min(i, j) (n + 1 - max(i, j)) / (n + 1), 1-based.
    double inv1 = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        double s = 0;
        // All elements of the inverse are positive, so the column sums need no absolute values.
        for (std::size_t i = 1; i <= n; ++i) s += double(std::min(i, j)) * double(n + 1 - std::max(i, j)) / (n + 1);
        inv1 = std::max(inv1, s);
    }
    // The factor 4 is the 1-norm of the matrix, 1 + 2 + 1 in an interior column. The inverse
    // contributes 50 * 51 / 2 = 1275, so the exact value is 5100.
    const double exact = 4 * inv1;
    double c1 = 0, c2 = 0;
    imsl_d_lin_sol_gen_band(n, band.data(), 1, 1, b.data(), kReturn, x.data(), kCond, &c1, 0);
    imsl_d_lin_sol_posdef_band(n, pd.data(), 1, b.data(), kReturn, x.data(), kCond, &c2, 0);
    ExpectClean();
    for (double c : {c1, c2}) {
        // The result is treated as an estimate from below: it may not pass the exact value beyond
        // rounding and may fall short by a factor of three at most, so 1700 to 5100 is accepted.
        EXPECT_LE(c, exact * (1 + 1e-12));
        EXPECT_GE(c, exact / 3);
    }
}

TEST_F(Band, ErrorsAndUntrustedFactors) {
    std::vector<double> a(3 * 4, 1.0), b(4, 1.0), x(4), fac(4 * 4);
    std::vector<int64_t> piv(4);
    double c = 0;
    imsl_d_lin_sol_gen_band(0, a.data(), 0, 0, b.data(), 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEGATIVE_ORDER);
    // Four codiagonals for order 4 are one too many; 3 is the limit.
    imsl_d_lin_sol_gen_band(4, a.data(), 4, 0, b.data(), 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_LOWER_CODIAGONALS);
    imsl_d_lin_sol_gen_band(4, a.data(), 0, -1, b.data(), 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UPPER_CODIAGONALS);
    imsl_d_lin_sol_posdef_band(4, a.data(), -1, b.data(), 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEED_NCODA_GE_ZERO);
    imsl_d_lin_sol_posdef_band(4, a.data(), 4, b.data(), 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_TOO_MANY_CODIAGONALS);
    // tridiag(1, 4, 1) order 4: factor, then refuse bad pivots.
    for (std::size_t i = 0; i < 4; ++i) a[4 + i] = 4;
    imsl_d_lin_sol_gen_band(4, a.data(), 1, 1, nullptr, kFactorOnly, kFactor, piv.data(), fac.data(), 0);
    ExpectClean();
    for (int64_t badv : {int64_t{0}, int64_t{5}}) {
        for (std::size_t i = 0; i < 4; ++i) {
            // A fresh copy each time, so a single pivot is wrong in each call and each position is
            // tested by itself.
            std::vector<int64_t> bad = piv;
            // The valid 1-based range for step i is i + 1 to i + 2 here. The value i is one too
            // low and i + 3 one too high: for i = 0 these are 0 and 3.
            bad[i] = badv == 0 ? int64_t(i) : int64_t(i) + 3;  // i - 1 + 1 and i + nlca + 1 + 1 (1-based)
            // At the last step the band alone would allow 5, so this value tests the limit set by
            // the order, 4.
            if (badv == 5 && i == 3) bad[i] = 5;
            imsl_d_lin_sol_gen_band(4, nullptr, 1, 1, b.data(), kReturn, x.data(), kSolveOnly, kFactor, bad.data(),
                                    fac.data(), 0);
            ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_SOLVE_FACTOR);
        }
    }
    // The factors are good again here; it is the condition option combined with solve-only that is
    // refused.
    imsl_d_lin_sol_gen_band(4, nullptr, 1, 1, b.data(), kSolveOnly, kFactor, piv.data(), fac.data(), kCond, &c, 0);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_CONDITION_ONLY_SPECIFIER);
    // A singular matrix: fatal, and the factor it left is refused.
    std::vector<double> s = {0, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 0};  // column 3 zero
    imsl_d_lin_sol_gen_band(4, s.data(), 1, 1, nullptr, kFactorOnly, kFactor, piv.data(), fac.data(), 0);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX);
    imsl_d_lin_sol_gen_band(4, nullptr, 1, 1, b.data(), kReturn, x.data(), kSolveOnly, kFactor, piv.data(), fac.data(),
                            0);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_FACTORED_MATRIX_SINGULAR);
    // Positive definite: not positive definite leaves the factor untouched;
    // a zero on the factor's diagonal is refused.
    std::vector<double> pd = {9, 1, 1, 1, -1, 2, 2, 2}, pf(8, 7.0);
    imsl_d_lin_sol_posdef_band(4, pd.data(), 1, nullptr, kFactorOnly, kFactor, pf.data(), 0);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_NONPOSITIVE_MATRIX);
    EXPECT_EQ(pf, std::vector<double>(8, 7.0));
    // The second row is the factor's diagonal, with its zero in column 2, where a solve would have
    // to divide by it.
    pf = {0, 1, 1, 1, 2, 2, 0, 2};
    imsl_d_lin_sol_posdef_band(4, nullptr, 1, b.data(), kReturn, x.data(), kSolveOnly, kFactor, pf.data(), 0);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_FACTORED_MATRIX_SINGULAR);
}

}  // namespace
