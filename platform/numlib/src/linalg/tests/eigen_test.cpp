// Eigensystems: known spectra (closed forms, mpmath goldens at 40 digits),
// residuals on fixed-seed random matrices of each type, ranges, the
// generalized problems and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <numlib/eigen.h>
#include <numlib/numlib.h>

#include "la_test_util.h"

namespace {

using namespace la_test;

#include "golden/eigen_golden.inc"

// ---- the entries by element type ----

template <class T>
struct Lib;
// Selects the entries for an element type; sym stands for the symmetric entry with real types and
// the Hermitian one with complex types.
template <>
struct Lib<float> {
    using C = float;
    static constexpr auto gen = imsl_f_eig_gen;
    static constexpr auto sym = imsl_f_eig_sym;
    static constexpr auto geneig = imsl_f_geneig;
};
template <>
struct Lib<double> {
    using C = double;
    static constexpr auto gen = imsl_d_eig_gen;
    static constexpr auto sym = imsl_d_eig_sym;
    static constexpr auto geneig = imsl_d_geneig;
};
template <>
struct Lib<cf> {
    using C = numlib_complex;
    static constexpr auto gen = imsl_c_eig_gen;
    static constexpr auto sym = imsl_c_eig_herm;
    static constexpr auto geneig = imsl_c_geneig;
};
template <>
struct Lib<cd> {
    using C = numlib_d_complex;
    static constexpr auto gen = imsl_z_eig_gen;
    static constexpr auto sym = imsl_z_eig_herm;
    static constexpr auto geneig = imsl_z_geneig;
};

template <class T>
typename Lib<T>::C *C(std::vector<T> &v) {
    // The storage is viewed as the library's type without a copy, so it depends on equal layouts
    // and on v keeping its buffer.
    return reinterpret_cast<typename Lib<T>::C *>(v.data());
}
// Chosen by the real type R instead of T, because the eigenvalues and vectors of a general matrix
// are complex even when the matrix is real.
template <class R>
auto CC(std::vector<std::complex<R>> &v) {
    if constexpr (std::is_same_v<R, float>)
        return reinterpret_cast<numlib_complex *>(v.data());
    else
        return reinterpret_cast<numlib_d_complex *>(v.data());
}

// Max-column-sum norm of an n x n matrix stored by rows, in double.
template <class T>
double Norm1(const std::vector<T> &a, std::size_t n) {
    double m = 0;
    for (std::size_t c = 0; c < n; ++c) {
        double s = 0;
        // The absolute values are summed in double even for float input, so the tolerances built
        // on this norm add little rounding of their own.
        for (std::size_t r = 0; r < n; ++r) s += std::abs(cd(a[r * n + c]));
        m = std::max(m, s);
    }
    return m;
}

// max_j |A v_j - lambda_j v_j|_1 for eigenvector j = column j of v.
template <class T, class V, class L>
double EigResidual(const std::vector<T> &a, const std::vector<V> &v, const std::vector<L> &lam, std::size_t n,
                   std::size_t cols) {
    // The matrix, vector and eigenvalue types may differ, such as a real matrix with complex
    // vectors; everything is widened to double complex before the arithmetic. cols limits the
    // check to the leading columns when a range returned fewer than n vectors.
    double worst = 0;
    for (std::size_t j = 0; j < cols; ++j) {
        double s = 0;
        for (std::size_t r = 0; r < n; ++r) {
            cd acc = 0;
            for (std::size_t c = 0; c < n; ++c) acc += cd(a[r * n + c]) * cd(v[c * n + j]);
            s += std::abs(acc - cd(lam[j]) * cd(v[r * n + j]));
        }
        worst = std::max(worst, s);
    }
    return worst;
}

// max |V^H V - I|.
template <class V>
double Orthogonality(const std::vector<V> &v, std::size_t n) {
    double worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            cd s = 0;
            // The conjugate belongs on one factor only: without it, a complex unit vector would
            // not give 1 with itself.
            for (std::size_t r = 0; r < n; ++r) s += std::conj(cd(v[r * n + i])) * cd(v[r * n + j]);
            worst = std::max(worst, std::abs(s - cd(i == j ? 1.0 : 0.0)));
        }
    return worst;
}

// Eigen is the fixture of the double-only tests and EigenT of the typed ones; the error checks
// come from MathErrors.
class Eigen : public MathErrors {};
template <class T>
class EigenT : public Eigen {};
using AllTypes = testing::Types<float, double, cf, cd>;
TYPED_TEST_SUITE(EigenT, AllTypes);

const int64_t kValues = NUMLIB_EIG_VALUES_USER, kVectors = NUMLIB_EIG_VECTORS_USER, kRange = NUMLIB_EIG_RANGE,
              kNumber = NUMLIB_EIG_NUMBER;

// tridiag(b, a, b) of order n (Hermitian twin: b e^{i theta} below the
// diagonal); the strict upper triangle, which the entries do not read, 99.
template <class T>
std::vector<T> Toeplitz(std::size_t n, double a, double b) {
    std::vector<T> m(n * n, T(0));
    T off = T(static_cast<R_t<T>>(b));
    // A phase on the off-diagonal elements leaves the eigenvalues unchanged, since a diagonal
    // unitary scaling removes it. The complex cases can therefore use the same closed form as the
    // real ones.
    if constexpr (kComplex<T>) off = T(std::polar(b, 0.7));
    for (std::size_t i = 0; i < n; ++i) {
        m[i * n + i] = T(static_cast<R_t<T>>(a));
        if constexpr (kComplex<T>) m[i * n + i] += T(0, 5);  // imaginary parts on the diagonal are ignored
        if (i + 1 < n) m[(i + 1) * n + i] = off;
        // The 99 is large against 2 and 1, so reading the upper triangle would visibly shift the
        // spectrum.
        for (std::size_t j = i + 1; j < n; ++j) m[i * n + j] = T(99);
    }
    return m;
}

// The Hermitian matrix the entries read from the lower triangle.
template <class T>
std::vector<T> Full(std::vector<T> m, std::size_t n) {
    // m is passed by value, so the caller's matrix keeps its filler. Each upper element is rebuilt
    // from its mirror below the diagonal, which gives the residual checks the matrix that was
    // really solved.
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (kComplex<T>) m[i * n + i] = T(m[i * n + i].real(), 0);
        for (std::size_t j = i + 1; j < n; ++j) {
            if constexpr (kComplex<T>)
                m[i * n + j] = std::conj(m[j * n + i]);
            else
                m[i * n + j] = m[j * n + i];
        }
    }
    return m;
}

TYPED_TEST(EigenT, ToeplitzSpectrumAscendingWithOrthonormalVectors) {
    using T = TypeParam;
    using R = R_t<T>;
    const std::size_t n = 50;
    const double a = 2, b = 1;
    std::vector<T> m = Toeplitz<T>(n, a, b), v(n * n);
    std::vector<R> w(n);
    // With a user buffer for the eigenvalues the entry returns that same buffer.
    EXPECT_EQ(Lib<T>::sym(n, C(m), kValues, w.data(), kVectors, C(v), 0), w.data());
    ExpectClean();
    for (std::size_t k = 0; k < n; ++k) {
        // The closed form is a + 2b cos(j pi / 51) for j = 1 to 50, which falls as j grows, so
        // ascending order needs j = n - k. The first value is about 0.0038 and the last about
        // 3.9962.
        const double want = a + 2 * b * std::cos(static_cast<double>(n - k) * M_PI / 51);
        // The 4 bounds the size of the matrix, whose largest eigenvalue is just below it.
        EXPECT_NEAR(w[k], want, 10 * Eps<T>() * 4) << k;
    }
    const std::vector<T> full = Full(m, n);
    EXPECT_LE(EigResidual(full, v, w, n, n), 30 * n * Eps<T>() * Norm1(full, n));
    // Orthonormality is checked apart from the residual, because a small residual would also
    // accept vectors that are nearly parallel.
    EXPECT_LE(Orthogonality(v, n), 30 * n * Eps<T>());
    // The closed-form vector of the smallest eigenvalue (k = 50), up to a
    // unit factor: |v_r| = sqrt(2/51) |sin(50 (r + 1) pi / 51)|.
    for (std::size_t r = 0; r < n; ++r)
        EXPECT_NEAR(std::abs(v[r * n]), std::sqrt(2.0 / 51) * std::abs(std::sin(50.0 * (r + 1) * M_PI / 51)),
                    1000 * Eps<T>());  // eps |A| / gap, the gap about 0.011
}

TYPED_TEST(EigenT, RandomMatricesGeneralAndSymmetric) {
    using T = TypeParam;
    using R = R_t<T>;
    using Cx = std::complex<R>;
    std::mt19937_64 g(33);
    for (std::size_t n : {1u, 2u, 17u, 200u}) {
        SCOPED_TRACE(n);
        std::vector<T> a(n * n);
        for (T &x : a) x = Random<T>(g);
        std::vector<Cx> w(n), v(n * n);
        Lib<T>::gen(n, C(a), kValues, CC(w), kVectors, CC(v), 0);
        ExpectClean();
        // The residual is a 1-norm while the vectors have unit 2-norm, and a 1-norm can be up to
        // sqrt(n) times the 2-norm. That is the reason for the extra factor.
        const double tol = 30 * n * Eps<T>() * Norm1(a, n) * std::max(1.0, std::sqrt(double(n)));
        EXPECT_LE(EigResidual(a, v, w, n, n), tol);
        for (std::size_t j = 0; j < n; ++j) {  // unit 2-norm
            double s = 0;
            for (std::size_t r = 0; r < n; ++r) s += std::norm(cd(v[r * n + j]));
            EXPECT_NEAR(s, 1.0, 10 * n * Eps<T>());
        }
        // Without options the eigenvalues are handed out (computed without
        // vectors: the same set to rounding, perhaps in another order).
        Cx *own = reinterpret_cast<Cx *>(Lib<T>::gen(n, C(a), 0));
        ASSERT_NE(own, nullptr);
        // Each value is matched to the nearest one in w instead of by index. The tolerance is the
        // residual's, which for n = 200 is far wider than rounding of a single value.
        for (std::size_t j = 0; j < n; ++j) {
            double best = 1e300;
            for (const Cx &x : w) best = std::min(best, std::abs(cd(own[j]) - cd(x)));
            EXPECT_LE(best, tol);
        }
        // This buffer came from the library, so it goes back through the library's own release
        // call.
        imsl_free_allocated_memory(own);
        std::vector<T> s(n * n), vs(n * n);
        // s is filled completely and is not symmetric; the entry reads the lower triangle, and
        // Full builds the matrix that this triangle describes.
        for (T &x : s) x = Random<T>(g);
        std::vector<R> ws(n);
        Lib<T>::sym(n, C(s), kValues, ws.data(), kVectors, C(vs), 0);
        ExpectClean();
        const std::vector<T> full = Full(s, n);
        EXPECT_TRUE(std::is_sorted(ws.begin(), ws.end()));
        EXPECT_LE(EigResidual(full, vs, ws, n, n), 30 * n * Eps<T>() * Norm1(full, n));
        EXPECT_LE(Orthogonality(vs, n), 30 * n * Eps<T>());
    }
}

TYPED_TEST(EigenT, RangeCountsAndErrors) {
    using T = TypeParam;
    using R = R_t<T>;
    const std::size_t n = 50;
    // Both outputs start at 7 so that the zeros expected after the counted values prove a write.
    std::vector<T> m = Toeplitz<T>(n, 2, 1), v(n * n, T(7));
    std::vector<R> w(n, R(7));
    // lambda_k = 2 + 2 cos(k pi / 51); the range between the midpoints
    // holds k = 14 to 20: seven.
    auto lam = [](int k) { return 2 + 2 * std::cos(k * M_PI / 51); };
    // lam falls as k grows, so the lower bound comes from the larger indices. The range is about
    // 2.61 to 3.35, and midpoints keep its ends away from any eigenvalue, so it does not matter
    // whether the ends are included.
    R lo = static_cast<R>((lam(20) + lam(21)) / 2), hi = static_cast<R>((lam(13) + lam(14)) / 2);
    // No valid count is negative, so a count that was not written stands out.
    int64_t count = -1;
    Lib<T>::sym(n, C(m), kValues, w.data(), kVectors, C(v), kRange, &lo, &hi, kNumber, &count, 0);
    ExpectClean();
    ASSERT_EQ(count, 7);
    // Ascending order reverses k: w[0] is lam(20) and w[6] is lam(14).
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(w[k], lam(20 - k), 20 * Eps<T>());
    for (std::size_t k = 7; k < n; ++k) EXPECT_EQ(w[k], R(0));
    // The vectors are stored by column, so the unused part is columns 7 to 49 of every row.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 7; j < n; ++j) ASSERT_EQ(v[r * n + j], T(0));
    EXPECT_LE(EigResidual(Full(m, n), v, w, n, 7), 30 * n * Eps<T>() * 4);
    // An empty range: count 0 and a note.
    lo = 10, hi = 11;
    Lib<T>::sym(n, C(m), kValues, w.data(), kRange, &lo, &hi, kNumber, &count, 0);
    EXPECT_EQ(count, 0);
    ExpectError(NUMLIB_NOTE, NUMLIB_MATH_NO_EIGENVALUES_RETURNED);
    // lower >= upper, a range on a general matrix, order 0.
    EXPECT_EQ(Lib<T>::sym(n, C(m), kRange, &hi, &hi, 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEED_ELOW_LESS_THAN_EHIGH);
    // The range and the count belong to the symmetric entries only, so the general ones reject
    // them as unknown options.
    EXPECT_EQ(Lib<T>::gen(n, C(m), kRange, &lo, &hi, 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
    EXPECT_EQ(Lib<T>::gen(n, C(m), kNumber, &count, 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
    EXPECT_EQ(Lib<T>::sym(0, C(m), 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_MATRIX_ORDER_NOT_POSITIVE);
    EXPECT_EQ(Lib<T>::gen(-3, C(m), 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_MATRIX_ORDER_NOT_POSITIVE);
    // A NaN in the read triangle: no iteration runs, nothing is handed out.
    m[n] = T(std::numeric_limits<R>::quiet_NaN());
    EXPECT_EQ(Lib<T>::sym(n, C(m), 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_SLOW_CONVERGENCE_SYM);
    EXPECT_EQ(Lib<T>::gen(n, C(m), 0), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_SLOW_CONVERGENCE_GEN);
}

TEST_F(Eigen, DiagonalTwoByTwo) {
    std::vector<double> a = {2, 0, 0, 3}, w(2);
    imsl_d_eig_sym(2, a.data(), kValues, w.data(), 0);
    // The matrix is already diagonal, so the values must come back exactly and no tolerance is
    // given.
    EXPECT_EQ(w, (std::vector<double>{2, 3}));
    ExpectClean();
}

TEST_F(Eigen, CompanionMatrixRoots) {
    // (x - 3)(x^2 + 4)(x^2 + 2x + 2): roots 3, +-2i, -1 +- i.
    std::vector<double> p = {1};
    for (std::vector<double> f : {std::vector<double>{1, -3}, {1, 0, 4}, {1, 2, 2}}) {
        std::vector<double> q(p.size() + f.size() - 1, 0.0);
        // Multiplying polynomials is a convolution of their coefficients, highest power first. The
        // product is x^5 - x^4 - 10x^2 - 16x - 24.
        for (std::size_t i = 0; i < p.size(); ++i)
            for (std::size_t j = 0; j < f.size(); ++j) q[i + j] += p[i] * f[j];
        p = q;
    }
    const std::size_t n = 5;
    std::vector<double> a(n * n, 0.0);
    // The first row holds the negated coefficients after the leading 1, here 1, 0, 10, 16, 24, and
    // ones fill the subdiagonal. This matrix has the polynomial as its characteristic polynomial;
    // the leading coefficient must be 1 for that.
    for (std::size_t j = 0; j < n; ++j) a[j] = -p[j + 1];
    for (std::size_t i = 1; i < n; ++i) a[i * n + i - 1] = 1;
    std::vector<cd> w(n), v(n * n);
    imsl_d_eig_gen(n, a.data(), kValues, CC(w), kVectors, CC(v), 0);
    ExpectClean();
    std::vector<cd> want = {{3, 0}, {0, 2}, {0, -2}, {-1, 1}, {-1, -1}};
    // The order of the computed roots is not assumed, so each expected root looks for its nearest
    // neighbour.
    for (const cd &z : want) {
        double best = 1e300;
        for (const cd &x : w) best = std::min(best, std::abs(x - z));
        EXPECT_LT(best, 1e-13) << z;
    }
    // Conjugate pairs adjacent, their vectors conjugate.
    for (std::size_t j = 0; j + 1 < n; ++j)
        if (w[j].imag() > 0) {
            // The member with the positive imaginary part comes first. Equality is exact because a
            // pair from a real matrix is expected as two mirrored copies of one result, not as two
            // separate computations.
            EXPECT_EQ(w[j + 1], std::conj(w[j]));
            for (std::size_t r = 0; r < n; ++r) EXPECT_EQ(v[r * n + j + 1], std::conj(v[r * n + j]));
        }
    EXPECT_LT(EigResidual(a, v, w, n, n), 1e-12);
}

TEST_F(Eigen, WilkinsonAndFrankAgainstMpmath) {
    const std::size_t n = 21;
    std::vector<double> w21(n * n, 0.0), w(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The diagonal runs 10, 9, ..., 0, ..., 9, 10. Such a matrix has pairs of large
        // eigenvalues that nearly coincide, which makes it a hard case for the values.
        w21[i * n + i] = std::abs(10.0 - static_cast<double>(i));
        if (i + 1 < n) w21[(i + 1) * n + i] = w21[i * n + i + 1] = 1;
    }
    imsl_d_eig_sym(n, w21.data(), kValues, w.data(), 0);
    // The references are decimal strings converted here, in ascending order like w. The 11 is the
    // largest row sum of the matrix, 10 + 1 in the first row and 9 + 2 in the second.
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(w[k], std::strtod(kWilkinson21[k], nullptr), 2e-14 * 11) << k;
    // Frank matrix of order 12: its small eigenvalues are ill conditioned,
    // the six largest are not.
    const std::size_t m = 12;
    std::vector<double> f(m * m, 0.0);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j)
            if (j + 1 >= i) f[i * m + j] = static_cast<double>(m - std::max(i, j));
    std::vector<cd> e(m);
    imsl_d_eig_gen(m, f.data(), kValues, CC(e), 0);
    std::vector<double> re;
    for (const cd &z : e) re.push_back(z.real());
    // Sorting through reverse iterators puts the largest first, to line up with the reference
    // list.
    std::sort(re.rbegin(), re.rend());
    for (std::size_t k = 0; k < 6; ++k) {
        const double want = std::strtod(kFrank12Largest6[k], nullptr);
        // The bound is relative to each value, and much looser than rounding for a nonsymmetric
        // matrix of this kind.
        EXPECT_NEAR(re[k], want, 1e-9 * want) << k;
    }
    ExpectClean();
}

// Checks A v = lambda B v for symmetric A and positive definite B. The entry is picked by R at
// compile time, so both precisions run the same checks.
template <class R>
void SymgenCase() {
    std::mt19937_64 g(134);
    for (std::size_t n : {1u, 2u, 17u, 200u}) {
        SCOPED_TRACE(n);
        std::vector<R> a(n * n), b(n * n, R(0)), v(n * n), w(n);
        for (R &x : a) x = Random<R>(g);
        for (std::size_t i = 0; i < n; ++i) {
            // B is tridiag(1, 4, 1), whose eigenvalues lie between 2 and 6, so it is positive
            // definite for every n used here.
            b[i * n + i] = 4;
            if (i + 1 < n) b[(i + 1) * n + i] = 1;  // lower triangle only
        }
        if constexpr (std::is_same_v<R, float>)
            imsl_f_eig_symgen(n, a.data(), b.data(), kValues, w.data(), kVectors, v.data(), 0);
        else
            imsl_d_eig_symgen(n, a.data(), b.data(), kValues, w.data(), kVectors, v.data(), 0);
        ExpectClean();
        // Both inputs are completed from their lower triangles before any product is formed, since
        // the upper one of a holds unrelated random numbers and that of b holds zeros.
        const std::vector<R> fa = Full(a, n), fb = Full(b, n);
        double res = 0, orth = 0;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t r = 0; r < n; ++r) {
                double av = 0, bv = 0;
                for (std::size_t c = 0; c < n; ++c) {
                    av += double(fa[r * n + c]) * v[c * n + j];
                    bv += double(fb[r * n + c]) * v[c * n + j];
                }
                res = std::max(res, std::abs(av - w[j] * bv));
            }
        // The vectors are orthonormal in the inner product of B, not in the usual one, so the
        // check is V^T B V = I. Forming B V first keeps the work at n^3.
        std::vector<double> bv(n * n, 0.0);  // B V
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t j = 0; j < n; ++j) bv[r * n + j] += double(fb[r * n + c]) * v[c * n + j];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double s = 0;
                for (std::size_t r = 0; r < n; ++r) s += double(v[r * n + i]) * bv[r * n + j];
                orth = std::max(orth, std::abs(s - (i == j ? 1.0 : 0.0)));
            }
        EXPECT_LE(res, 30 * n * Eps<R>() * 8);
        EXPECT_LE(orth, 30 * n * Eps<R>());
        if (n == 2) {
            // Its determinant is 1 - 4 = -3, so it is not positive definite. The 0 in the upper
            // triangle plays no part.
            std::vector<R> bad = {1, 0, 2, 1};  // lower triangle of [[1, 2], [2, 1]]
            // Both arms of the conditional must compile for either R, so the pointers are cast to
            // each entry's type; at run time only the arm that matches R is called.
            EXPECT_EQ((std::is_same_v<R, float> ? (void *)imsl_f_eig_symgen(2, (float *)a.data(), (float *)bad.data(), 0)
                                               : (void *)imsl_d_eig_symgen(2, (double *)a.data(), (double *)bad.data(), 0)),
                      nullptr);
            ExpectError(NUMLIB_FATAL, NUMLIB_MATH_MATRIX_B_NOT_POS_DEFINITE);
        }
    }
}

TEST_F(Eigen, SymmetricDefinitePairs) {
    SymgenCase<float>();
    SymgenCase<double>();
}

TYPED_TEST(EigenT, GeneralizedPairsIncludingAnInfiniteEigenvalue) {
    using T = TypeParam;
    using R = R_t<T>;
    using Cx = std::complex<R>;
    std::mt19937_64 g(222);
    for (std::size_t n : {1u, 2u, 17u, 200u}) {
        SCOPED_TRACE(n);
        // beta has the element type T while alpha is complex for every type, so real matrices can
        // still have complex eigenvalues alpha / beta.
        std::vector<T> a(n * n), b(n * n), beta(n);
        for (T &x : a) x = Random<T>(g);
        for (T &x : b) x = Random<T>(g);
        // With B = diag(1, 0) the determinant of A - lambda B is linear in lambda, so there is one
        // finite eigenvalue, and the other is infinite, reported as beta = 0.
        if (n == 2) b = {T(1), T(0), T(0), T(0)};  // diag(1, 0): one beta = 0
        std::vector<Cx> alpha(n), v(n * n);
        Lib<T>::geneig(n, C(a), C(b), CC(alpha), C(beta), kVectors, CC(v), 0);
        ExpectClean();
        double worst = 0, scale = Norm1(a, n) + Norm1(b, n);
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0, nv = 0;
            for (std::size_t r = 0; r < n; ++r) {
                cd av = 0, bv = 0;
                for (std::size_t c = 0; c < n; ++c) {
                    av += cd(a[r * n + c]) * cd(v[c * n + j]);
                    bv += cd(b[r * n + c]) * cd(v[c * n + j]);
                }
                // beta A v is compared with alpha B v, without forming alpha / beta, so the
                // infinite eigenvalue needs no special case.
                s += std::abs(cd(beta[j]) * av - cd(alpha[j]) * bv);
                nv += std::norm(cd(v[r * n + j]));
            }
            EXPECT_NEAR(nv, 1.0, 10 * n * Eps<T>());
            // A pair (alpha, beta) is determined only up to a common factor; dividing by the sum
            // of both sizes makes the result independent of it.
            worst = std::max(worst, s / (std::abs(cd(alpha[j])) + std::abs(cd(beta[j]))));
        }
        EXPECT_LE(worst, 30 * n * Eps<T>() * scale * std::max(1.0, std::sqrt(double(n))));
        if (n == 2) {
            int zeros = 0;
            // beta is compared with zero exactly: a tiny nonzero value would describe a huge
            // finite eigenvalue instead of an infinite one.
            for (const T &x : beta) zeros += x == T(0);
            EXPECT_EQ(zeros, 1);
        }
    }
}

}  // namespace
