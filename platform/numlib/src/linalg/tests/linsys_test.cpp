// Dense linear systems and least squares: the entries' numerical properties
// on random matrices of fixed seeds, the kept factors' layout, the NIST StRD
// linear least-squares data sets, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/linsys.h>
#include <numlib/numlib.h>

#include "linsys_lapack.hpp"
#include "strd.h"

namespace {

using cf = numlib::lapack::cf;
using cd = numlib::lapack::cd;

// The real type behind an element type. Condition numbers, singular values and the SVD rank
// tolerance are exchanged with the entries in this type, also when the matrix is complex.
template <class T>
using R_t = numlib::lapack::real_t<T>;
template <class T>
constexpr bool kComplex = numlib::lapack::is_complex_v<T>;
using numlib::lapack::conj;

// ---- the entries by element type ----

template <class T>
struct Lib;
// Each specialization ties an element type to the pointer type its entries take and to the three
// entries themselves, so a typed test can write Lib<T>::gen for all four. The primary template is
// only declared, so any other element type fails to compile.
template <>
struct Lib<float> {
    using C = float;
    static constexpr auto gen = imsl_f_lin_sol_gen;
    static constexpr auto posdef = imsl_f_lin_sol_posdef;
    static constexpr auto svd = imsl_f_lin_svd_gen;
};
template <>
struct Lib<double> {
    using C = double;
    static constexpr auto gen = imsl_d_lin_sol_gen;
    static constexpr auto posdef = imsl_d_lin_sol_posdef;
    static constexpr auto svd = imsl_d_lin_svd_gen;
};
// Here C differs from the element type the tests compute with, so a complex array has to be cast
// on its way into the entry and the result cast back on its way out.
template <>
struct Lib<cf> {
    using C = numlib_complex;
    static constexpr auto gen = imsl_c_lin_sol_gen;
    static constexpr auto posdef = imsl_c_lin_sol_posdef;
    static constexpr auto svd = imsl_c_lin_svd_gen;
};
template <>
struct Lib<cd> {
    using C = numlib_d_complex;
    static constexpr auto gen = imsl_z_lin_sol_gen;
    static constexpr auto posdef = imsl_z_lin_sol_posdef;
    static constexpr auto svd = imsl_z_lin_svd_gen;
};

// Views a vector's storage as the entry's element type without copying. For the complex types this
// relies on std::complex being laid out as real part, then imaginary part, the same as the
// library's struct. The pointer dies with any reallocation of the vector.
template <class T>
typename Lib<T>::C *C(std::vector<T> &v) {
    return reinterpret_cast<typename Lib<T>::C *>(v.data());
}
template <class T>
typename Lib<T>::C *C(T *p) {
    return reinterpret_cast<typename Lib<T>::C *>(p);
}

// ---- matrices stored by rows ----

template <class T>
using Mat = std::vector<T>;

// Uniform entries in [-1, 1), the same on every run for a given seed. Values are drawn as doubles
// and then narrowed, so a float matrix is the rounded double matrix of the same seed. A complex
// entry uses two draws, taken in whichever order the compiler evaluates the constructor's
// arguments.
template <class T>
Mat<T> Random(std::size_t rows, std::size_t cols, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    Mat<T> a(rows * cols);
    for (T &x : a) {
        if constexpr (kComplex<T>)
            x = T(static_cast<R_t<T>>(u(gen)), static_cast<R_t<T>>(u(gen)));
        else
            x = static_cast<T>(u(gen));
    }
    return a;
}

// Product of a (m x k) and b (k x n), both by rows; a vector is passed as a matrix with n = 1.
// Sizes are not checked, so the caller must pass the dimensions in this order. The sums run in T,
// so a float check carries float rounding, which the test bounds have to allow for.
template <class T>
Mat<T> Mul(const Mat<T> &a, const Mat<T> &b, std::size_t m, std::size_t k, std::size_t n) {
    Mat<T> c(m * n, T(0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t l = 0; l < k; ++l)
            for (std::size_t j = 0; j < n; ++j) c[i * n + j] += a[i * k + l] * b[l * n + j];
    return c;
}

// Turns a rows x cols matrix into its cols x rows conjugate transpose. The dimensions given are
// those of the input, so undoing it means calling it with the two swapped.
template <class T>
Mat<T> ConjTrans(const Mat<T> &a, std::size_t rows, std::size_t cols) {
    Mat<T> t(rows * cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) t[j * rows + i] = conj(a[i * cols + j]);
    return t;
}

template <class T>
Mat<T> Identity(std::size_t n) {
    Mat<T> e(n * n, T(0));
    for (std::size_t i = 0; i < n; ++i) e[i * n + i] = T(1);
    return e;
}

// Hermitian positive definite: B^H B + n I.
template <class T>
Mat<T> Posdef(std::size_t n, unsigned seed) {
    // B^H B has no negative eigenvalue, and adding n to the diagonal lifts each of them to at
    // least n. For real entries the trace of B^H B is at most n * n, so the 2-norm condition stays
    // at or below n + 1: for n = 8, at most 9. The Cholesky tests can therefore use tight bounds.
    Mat<T> b = Random<T>(n, n, seed);
    Mat<T> a = Mul(ConjTrans(b, n, n), b, n, n, n);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += T(static_cast<R_t<T>>(n));
    return a;
}

template <class T>
double Norm1(const Mat<T> &a, std::size_t rows, std::size_t cols) {  // largest column sum
    double best = 0;
    for (std::size_t j = 0; j < cols; ++j) {
        double s = 0;
        for (std::size_t i = 0; i < rows; ++i) s += std::abs(a[i * cols + j]);
        best = std::max(best, s);
    }
    return best;
}

// Largest entrywise distance, absolute and not relative, so a caller whose entries are large has
// to scale its bound. The loop follows the size of a; b must have at least as many entries.
template <class T>
double MaxDiff(const Mat<T> &a, const Mat<T> &b) {
    double d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, static_cast<double>(std::abs(a[i] - b[i])));
    return d;
}

// Takes the modulus first and squares it in double, so one body serves real and complex elements
// and a float vector is summed in double.
template <class T>
double Norm2(const std::vector<T> &x) {
    double s = 0;
    for (const T &v : x) s += std::norm(std::complex<double>(std::abs(v)));
    return std::sqrt(s);
}

// ‖A x − b‖ / (‖A‖₁ ‖x‖), A n x n.
template <class T>
double Residual(const Mat<T> &a, const std::vector<T> &x, const std::vector<T> &b, std::size_t n) {
    // The quotient does not change when A and b are scaled together, which is why the callers can
    // compare it with a plain multiple of n and epsilon. It needs a nonzero A and a nonzero x.
    std::vector<T> r = Mul(a, x, n, n, 1);
    for (std::size_t i = 0; i < n; ++i) r[i] -= b[i];
    return Norm2(r) / (Norm1(a, n, n) * Norm2(x));
}

// Machine epsilon of the real type, 2^-23 for float and 2^-52 for double, widened to double so
// that the test bounds are formed in double for each element type.
template <class T>
double Eps() {
    return std::numeric_limits<R_t<T>>::epsilon();
}

// ---- the error printer ----

struct Caught {
    // One reported error. The text is held as a string of its own, so it can be read after the
    // printer call has returned.
    int type = 0;
    int64_t code = 0;
    std::string text;
};
// Global because the printer is a plain function pointer and is given no context argument through
// which it could reach the running test.
std::vector<Caught> g_caught;

// Appends instead of overwriting, so a call that reports two errors is noticed by the count in
// ExpectError. A null text becomes an empty string, since a std::string may not be built from a
// null pointer.
void Catch(int type, int64_t code, const char *, const char *text) { g_caught.push_back({type, code, text ? text : ""}); }

// The last call ended with exactly one error of this type and code.
void ExpectError(int type, int64_t code) {
    // Stops before g_caught[0] is read from an empty list. The assertion leaves only this helper,
    // not the calling test, and it leaves the list as it is, so the entries show up again in the
    // next check.
    ASSERT_EQ(g_caught.size(), 1u);
    EXPECT_EQ(g_caught[0].type, type) << g_caught[0].text;
    EXPECT_EQ(g_caught[0].code, code) << g_caught[0].text;
    // Emptying the list here is what makes the next check count only the errors raised since this
    // one.
    g_caught.clear();
}
// Reports each caught error as a separate failure with its code and text. Warnings count too,
// because SetUp turns printing on for them as well. One check may cover several calls made before
// it.
void ExpectClean() {
    for (const Caught &c : g_caught) ADD_FAILURE() << c.code << ": " << c.text;
    g_caught.clear();
}

// Sends the library's errors to Catch for the length of each test, so that the tests can examine
// them and go on after a fatal or terminal one.
class Linsys : public testing::Test {
protected:
    void SetUp() override {
        // For each error type from 1 to 7, printing is switched on so that the error reaches the
        // printer, and stopping is switched off so that the call returns to the test. The values
        // are cast to int64_t because arguments behind an ellipsis are not converted to the width
        // the callee reads.
        for (int64_t t = 1; t <= 7; ++t)
            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_MATH_STOP}, t,
                               int64_t{0}, NUMLIB_END);
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, &Catch, NUMLIB_END);
        g_caught.clear();
    }
    void TearDown() override {
        // Takes Catch out again by passing a null pointer in its place. The print and stop
        // settings made in SetUp are not undone here.
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
    }
};

// Typed fixture: each TYPED_TEST below runs once for every element type in AllTypes, with the same
// error capture. The SVD test uses it too, with matrices that are not square.
template <class T>
class Square : public Linsys {};
using AllTypes = testing::Types<float, double, cf, cd>;
TYPED_TEST_SUITE(Square, AllTypes);

// The option codes as 64-bit constants. They travel through an ellipsis, where an int-sized code
// would not match a 64-bit read. Options used in a single place are cast at the call instead.
const int64_t kTranspose = NUMLIB_LS_TRANSPOSE, kFactorOnly = NUMLIB_LS_FACTOR_ONLY,
              kSolveOnly = NUMLIB_LS_SOLVE_ONLY, kFactor = NUMLIB_LS_FACTOR_USER, kInverse = NUMLIB_LS_INVERSE_USER,
              kInverseOnly = NUMLIB_LS_INVERSE_ONLY, kReturn = NUMLIB_LS_RETURN_USER, kCond = NUMLIB_LS_CONDITION,
              kNonnegTol = NUMLIB_LS_NONNEG_TOL, kPivot = NUMLIB_LS_PIVOT, kResidual = NUMLIB_LS_RESIDUAL,
              kQ = NUMLIB_LS_Q_USER, kQrRank = NUMLIB_LS_QR_RANK, kSvdRank = NUMLIB_LS_SVD_RANK,
              kU = NUMLIB_LS_U_USER, kV = NUMLIB_LS_V_USER;

// ---- LU ----

TYPED_TEST(Square, GeneralSolveTransposeInverseAndCondition) {
    using T = TypeParam;
    for (std::size_t n : {1u, 7u, 60u}) {
        SCOPED_TRACE(n);
        const int64_t N = static_cast<int64_t>(n);
        // Matrix and right-hand side need different seeds: with equal ones b would repeat the
        // first row of a. For n = 7 they are 18 and 12.
        Mat<T> a = Random<T>(n, n, 11 + n);
        std::vector<T> b = Random<T>(n, 1, 5 + n), x(n);
        const Mat<T> a0 = a;
        // A handed-out solution, then into the caller's array.
        auto *got = Lib<T>::gen(N, C(a), C(b), NUMLIB_END);
        ASSERT_NE(got, nullptr);
        // The solution is copied out before it is released, because it lives in memory the entry
        // allocated, which the caller gives back through the library's own function.
        std::vector<T> xh(reinterpret_cast<T *>(got), reinterpret_cast<T *>(got) + n);
        imsl_free_allocated_memory(got);
        Lib<T>::gen(N, C(a), C(b), kReturn, C(x), NUMLIB_END);
        ExpectClean();
        EXPECT_EQ(a, a0);  // the matrix is left as it was
        // Compared exactly: both calls do the same arithmetic on the same input, and only the
        // place of the result differs.
        EXPECT_EQ(x, xh);
        // For n = 60 the bound is 600 epsilon, about 7e-5 in float and 1.3e-13 in double.
        EXPECT_LT(Residual(a, x, b, n), 10 * n * Eps<T>());
        // The transposed (complex: conjugate transposed) system.
        Lib<T>::gen(N, C(a), C(b), kTranspose, kReturn, C(x), NUMLIB_END);
        ExpectClean();
        // The check multiplies by the explicit conjugate transpose, so a plain transposed solve
        // would fail for the complex types.
        EXPECT_LT(Residual(ConjTrans(a, n, n), x, b, n), 10 * n * Eps<T>());
        // The inverse and the condition number, beside the exact 1-norm condition.
        Mat<T> inv(n * n);
        R_t<T> cond = 0;
        Lib<T>::gen(N, C(a), C(b), kInverseOnly, kInverse, C(inv), kCond, &cond, NUMLIB_END);
        ExpectClean();
        // Looser than the residual bound, since the error of A times a computed inverse grows with
        // the condition of A, and these random matrices have no guaranteed condition.
        EXPECT_LT(MaxDiff(Mul(a, inv, n, n, n), Identity<T>(n)), 100 * n * Eps<T>());
        const double exact = Norm1(a, n, n) * Norm1(inv, n, n);
        // The reported number is an estimate: it may fall short of the exact one by a factor of up
        // to three, and exceed it only by rounding. With an exact value of 300, anything from 100
        // to 300.03 passes.
        EXPECT_GE(cond, exact / 3);
        EXPECT_LE(cond, exact * 1.0001);
    }
}

TYPED_TEST(Square, KeptLuFactorReproducesTheMatrixAndSolves) {
    using T = TypeParam;
    const std::size_t n = 9;
    const int64_t N = n;
    Mat<T> a = Random<T>(n, n, 3), f(n * n);
    // Filled with an impossible index, so a pivot the entry does not write fails the range check
    // below.
    std::vector<int64_t> piv(n, -7);
    std::vector<T> b = Random<T>(n, 1, 4), x1(n), x2(n);
    R_t<T> c1 = 0, c2 = 0;
    // Asking for the factor alone needs no right-hand side and returns null, because there is no
    // solution to hand out. Behind kFactor come two pointers, the pivots first and then the
    // factor.
    EXPECT_EQ(Lib<T>::gen(N, C(a), nullptr, kFactorOnly, kFactor, piv.data(), C(f), kCond, &c1, NUMLIB_END), nullptr);
    ExpectClean();
    // L on and below the diagonal, U unit upper above it: A P = L U, with P
    // the column interchanges k <-> piv[k] applied in order.
    Mat<T> l(n * n, T(0)), u = Identity<T>(n);
    // Unpacks the two triangles from one array. The diagonal belongs to L; that of U is not stored
    // and comes from the identity. A packed {2, 3, 4, 5} splits into L = {2, 0, 4, 5} and U = {1,
    // 3, 0, 1}.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) (j <= i ? l : u)[i * n + j] = f[i * n + j];
    Mat<T> ap = a;
    // The pivots are interchanges, not a permutation, so the order matters. With piv = {1, 2, 2}
    // the columns 0 1 2 become 1 0 2 and then 1 2 0; applied backwards they would end as 2 0 1. A
    // valid piv[k] lies in [k, n), and this is asserted before it is used as an index.
    for (std::size_t k = 0; k < n; ++k) {
        ASSERT_GE(piv[k], static_cast<int64_t>(k));
        ASSERT_LT(piv[k], N);
        for (std::size_t i = 0; i < n; ++i) std::swap(ap[i * n + k], ap[i * n + static_cast<std::size_t>(piv[k])]);
    }
    EXPECT_LT(MaxDiff(Mul(l, u, n, n, n), ap), 20 * Eps<T>());
    // Solving with the kept factor (no matrix) agrees with the full solve.
    Lib<T>::gen(N, C(a), C(b), kReturn, C(x1), NUMLIB_END);
    Lib<T>::gen(N, static_cast<typename Lib<T>::C *>(nullptr), C(b), kSolveOnly, kFactor, piv.data(), C(f), kReturn,
                C(x2), kCond, &c2, NUMLIB_END);
    ExpectClean();
    // Exact again: the full solve and the solve with the kept factor must run the same
    // substitutions on the same factor.
    EXPECT_EQ(x1, x2);
    // The condition estimated from the factors alone, near the direct one.
    EXPECT_NEAR(c2 / c1, 1.0, 0.5);
}

TYPED_TEST(Square, CholeskySolveInverseKeptFactor) {
    using T = TypeParam;
    for (std::size_t n : {1u, 8u, 50u}) {
        SCOPED_TRACE(n);
        const int64_t N = static_cast<int64_t>(n);
        // The factor array starts out filled with 5, so the zeros found below the diagonal must
        // have been written by the entry.
        Mat<T> a = Posdef<T>(n, 21 + n), f(n * n, T(5));
        std::vector<T> b = Random<T>(n, 1, 2 + n), x(n), x2(n);
        // One condition comes from the call that has the matrix, the other from the call that has
        // only the factor, so the two are compared as a ratio and not for equality.
        R_t<T> cond = 0, cond2 = 0;
        Lib<T>::posdef(N, C(a), C(b), kReturn, C(x), kFactor, C(f), kCond, &cond, NUMLIB_END);
        ExpectClean();
        EXPECT_LT(Residual(a, x, b, n), 10 * n * Eps<T>());
        // R upper triangular, the other triangle zeroed, A = R^H R.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(f[i * n + j], T(0));
        // The bound grows with n squared because the difference is absolute and the diagonal of A
        // is itself at least n. For n = 8 in double it is about 2.8e-13.
        EXPECT_LT(MaxDiff(Mul(ConjTrans(f, n, n), f, n, n, n), a), 20 * n * n * Eps<T>());
        // The same option that received the factor above now supplies it: kSolveOnly turns kFactor
        // from output into input, and the matrix may then be null.
        Lib<T>::posdef(N, static_cast<typename Lib<T>::C *>(nullptr), C(b), kSolveOnly, kFactor, C(f), kReturn, C(x2),
                       kCond, &cond2, NUMLIB_END);
        ExpectClean();
        EXPECT_EQ(x, x2);
        EXPECT_NEAR(cond2 / cond, 1.0, 0.5);
        // The branch is chosen at compile time by element type: real entries must deliver a
        // correct inverse, complex ones must refuse the option.
        if constexpr (!kComplex<T>) {
            Mat<T> inv(n * n);
            Lib<T>::posdef(N, C(a), C(b), kInverseOnly, kInverse, C(inv), NUMLIB_END);
            ExpectClean();
            EXPECT_LT(MaxDiff(Mul(a, inv, n, n, n), Identity<T>(n)), 100 * n * Eps<T>());
        } else {
            // The complex Cholesky entries have no inverse.
            Mat<T> inv(n * n);
            EXPECT_EQ(Lib<T>::posdef(N, C(a), C(b), kInverse, C(inv), NUMLIB_END), nullptr);
            ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
        }
    }
}

TYPED_TEST(Square, SingularAndNotPositiveDefiniteAreFatal) {
    using T = TypeParam;
    // The second row is twice the first. Elimination on these small integers is exact: pivoting on
    // the 2 of the first row leaves 2 - 4 * 0.5 = 0, so the singularity shows as a true zero and
    // not as a rounding residue, in float as well.
    Mat<T> a = {T(1), T(2), T(2), T(4)};
    std::vector<T> b = {T(1), T(1)}, x = {T(7), T(7)};
    EXPECT_EQ(Lib<T>::gen(2, C(a), C(b), kReturn, C(x), NUMLIB_END), nullptr);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX);
    EXPECT_EQ(x[0], T(7));  // nothing written
    // Symmetric with eigenvalues 3 and -1. The second Cholesky pivot would be 1 - 2 * 2 = -3,
    // which has no real square root.
    Mat<T> indefinite = {T(1), T(2), T(2), T(1)};
    EXPECT_EQ(Lib<T>::posdef(2, C(indefinite), C(b), NUMLIB_END), nullptr);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_NONPOSITIVE_MATRIX);
    // Orders below 1, a null matrix, an unknown option.
    EXPECT_EQ(Lib<T>::gen(0, C(a), C(b), NUMLIB_END), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEGATIVE_ORDER);
    EXPECT_EQ(Lib<T>::gen(2, static_cast<typename Lib<T>::C *>(nullptr), C(b), NUMLIB_END), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL);
    EXPECT_EQ(Lib<T>::posdef(2, C(a), C(b), kTranspose, NUMLIB_END), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
}

// The smallest order through all four entries, with a null right-hand side since only the inverse
// is wanted. 1/2 is exact in binary, so the results are compared for equality.
TEST_F(Linsys, OneByOneInverse) {
    float af = 2, invf = 0;
    imsl_f_lin_sol_gen(1, &af, nullptr, kInverseOnly, kInverse, &invf, NUMLIB_END);
    EXPECT_EQ(invf, 0.5f);
    double ad = 2, invd = 0;
    imsl_d_lin_sol_gen(1, &ad, nullptr, kInverseOnly, kInverse, &invd, NUMLIB_END);
    EXPECT_EQ(invd, 0.5);
    numlib_complex ac = {2, 0}, invc = {0, 0};
    imsl_c_lin_sol_gen(1, &ac, nullptr, kInverseOnly, kInverse, &invc, NUMLIB_END);
    EXPECT_EQ(invc.re, 0.5f);
    EXPECT_EQ(invc.im, 0.0f);
    numlib_d_complex az = {2, 0}, invz = {0, 0};
    imsl_z_lin_sol_gen(1, &az, nullptr, kInverseOnly, kInverse, &invz, NUMLIB_END);
    EXPECT_EQ(invz.re, 0.5);
    ExpectClean();
}

TEST_F(Linsys, HilbertMatrixIsAWarningWithTheSolution) {
    // Entry (i, j) is 1 / (i + j + 1), so the first row runs 1, 1/2, 1/3 and on to 1/12. Hilbert
    // matrices are the classic case of a matrix that is regular but close to singular.
    const std::size_t n = 12;
    Mat<double> h(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) h[i * n + j] = 1.0 / static_cast<double>(i + j + 1);
    std::vector<double> b(n, 1.0), x(n, 0.0);
    double cond = 0;
    // Unlike a fatal error, the warning still returns the caller's array with a solution in it.
    EXPECT_EQ(imsl_d_lin_sol_gen(12, h.data(), b.data(), kReturn, x.data(), kCond, &cond, NUMLIB_END), x.data());
    ExpectError(NUMLIB_WARNING, NUMLIB_MATH_ILL_CONDITIONED);
    // The reciprocal of double's epsilon is about 4.5e15. A condition beyond that means that no
    // digit of the solution can be relied on, which is what the warning reports.
    EXPECT_GT(cond, 1e16);
    EXPECT_NE(x[0], 0.0);
    // Without the condition asked for, no estimate and no warning.
    imsl_d_lin_sol_gen(12, h.data(), b.data(), kReturn, x.data(), NUMLIB_END);
    ExpectClean();
}

TEST_F(Linsys, FactorsFromOutsideAreChecked) {
    const std::size_t n = 4;
    Mat<double> a = Random<double>(n, n, 9), f(n * n);
    std::vector<int64_t> piv(n);
    std::vector<double> b(n, 1.0), x(n, 3.0);
    imsl_d_lin_sol_gen(4, a.data(), nullptr, kFactorOnly, kFactor, piv.data(), f.data(), NUMLIB_END);
    ExpectClean();
    // One past the last column, a negative index, and a value too wide for 32 bits whose low 32
    // bits are all zero.
    for (int64_t bad : {int64_t{4}, int64_t{-1}, int64_t{1} << 40}) {
        // A fresh copy each time, so that exactly one entry is wrong and the rejection can be due
        // to nothing else.
        std::vector<int64_t> p = piv;
        p[2] = bad;
        EXPECT_EQ(imsl_d_lin_sol_gen(4, nullptr, b.data(), kSolveOnly, kFactor, p.data(), f.data(), kReturn, x.data(),
                                     NUMLIB_END),
                  nullptr);
        ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_SOLVE_FACTOR);
    }
    // The index 2 is within the matrix but not allowed at place 3, where an interchange may only
    // reach columns from 3 on. Range checks against 0 and n alone would let it through.
    std::vector<int64_t> p = piv;
    p[3] = 2;  // below its own index
    imsl_d_lin_sol_gen(4, nullptr, b.data(), kSolveOnly, kFactor, p.data(), f.data(), kReturn, x.data(), NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_SOLVE_FACTOR);
    // The starting value is still there, so no refused call wrote into the caller's solution.
    EXPECT_EQ(x[0], 3.0);
    // Solving with a given factorization needs it.
    imsl_d_lin_sol_gen(4, a.data(), b.data(), kSolveOnly, NUMLIB_END);
    // Supplying the matrix does not help: with kSolveOnly the factor is required, and its absence
    // is reported as a null argument.
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL);
}

// ---- non-negative definite ----

TEST_F(Linsys, NonnegativeDefiniteRankDeficientGram) {
    // G = B^T B with B 2 x 4: rank 2, order 4; b = G z is consistent.
    const std::size_t n = 4;
    // Two independent rows, so G = B^T B has rank 2 and two of its four pivots vanish.
    const Mat<double> bm = {1, 2, 0, 1, 0, 1, 3, -1};
    Mat<double> g = Mul(ConjTrans(bm, 2, n), bm, n, 2, n);
    std::vector<double> z = {1, -2, 0.5, 3};
    // Built from a known z, so the system has a solution although G is singular. B z is (0, -3.5),
    // which makes the right-hand side (0, -3.5, -10.5, 3.5).
    std::vector<double> rhs = Mul(g, z, n, n, 1), x(n), f(n * n);
    imsl_d_lin_sol_nonnegdef(4, g.data(), rhs.data(), kReturn, x.data(), kFactor, f.data(), NUMLIB_END);
    ExpectClean();
    // G x is compared with the right-hand side, not x with z: a singular G has many solutions, and
    // the entry is free to return another one.
    std::vector<double> gx = Mul(g, x, n, n, 1);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(gx[i], rhs[i], 1e-12 * Norm1(g, n, n) * Norm2(z));
    // Two zero rows in R; R^T R = G.
    int zero_rows = 0;
    // Looks for rows that are exactly zero, since the entry is expected to store true zeros for
    // the dropped pivots and not small leftovers. Order 4 less rank 2 gives two of them.
    for (std::size_t i = 0; i < n; ++i) {
        bool zero = true;
        for (std::size_t j = 0; j < n; ++j) zero = zero && f[i * n + j] == 0.0;
        zero_rows += zero;
    }
    EXPECT_EQ(zero_rows, 2);
    EXPECT_LT(MaxDiff(Mul(ConjTrans(f, n, n), f, n, n, n), g), 1e-13);
    // The float entry, with its tolerance read as a float.
    Mat<float> gf(g.begin(), g.end());
    std::vector<float> rf(rhs.begin(), rhs.end()), xf(n);
    // Passed by address, so it must have the entry's own element type: the ellipsis converts
    // nothing, and a pointer to a double would be read as a float.
    float tol = 1e-4f;
    imsl_f_lin_sol_nonnegdef(4, gf.data(), rf.data(), kReturn, xf.data(), kNonnegTol, &tol, NUMLIB_END);
    ExpectClean();
    std::vector<float> gxf = Mul(gf, xf, n, n, 1);
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(gxf[i], rf[i], 1e-3);
    // Indefinite is fatal; the transposed solve and the condition are not accepted.
    Mat<double> ind = {1, 2, 2, 1};
    std::vector<double> b2 = {1, 1};
    imsl_d_lin_sol_nonnegdef(2, ind.data(), b2.data(), NUMLIB_END);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_NOT_NONNEG_DEFINITE);
    imsl_d_lin_sol_nonnegdef(2, g.data(), b2.data(), kTranspose, NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
    double c = 0;
    imsl_d_lin_sol_nonnegdef(2, g.data(), b2.data(), kCond, &c, NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
}

// On a matrix of full rank the solution is unique, so the entry for semidefinite matrices has to
// agree with Cholesky. The matrix is well conditioned, which justifies the 1e-13 bounds.
TEST_F(Linsys, NonnegativeDefiniteFullRankMatchesCholesky) {
    const std::size_t n = 6;
    Mat<double> a = Posdef<double>(n, 8), inv(n * n);
    std::vector<double> b = Random<double>(n, 1, 1), x1(n), x2(n);
    imsl_d_lin_sol_posdef(6, a.data(), b.data(), kReturn, x1.data(), NUMLIB_END);
    imsl_d_lin_sol_nonnegdef(6, a.data(), b.data(), kReturn, x2.data(), kInverse, inv.data(), NUMLIB_END);
    ExpectClean();
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(x1[i], x2[i], 1e-13);
    EXPECT_LT(MaxDiff(Mul(a, inv, n, n, n), Identity<double>(n)), 1e-13);
}

// ---- QR least squares ----

struct StrdCase {
    const char *name;
    int degree;  // 0: the file's predictors
    double qr_digits;
    double svd_digits;  // 0: not asked
};

// Filip, a polynomial of degree 10, is notoriously ill conditioned; it is held to 6 digits by QR
// and leaves out the generalized inverse.
const StrdCase kStrd[] = {
    {"Norris", 0, 9, 9}, {"Longley", 0, 9, 9}, {"Wampler1", 5, 9, 9}, {"Wampler2", 5, 9, 9}, {"Filip", 10, 6, 0},
};

TEST_F(Linsys, StrdCertifiedValuesByQrAndGeneralizedInverse) {
    for (const StrdCase &c : kStrd) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        // The two Wampler sets come from a function, the others are read from the fixture
        // directory.
        StrdSet s = name == "Wampler1" ? Wampler(1) : name == "Wampler2" ? Wampler(2) : ReadStrd(NUMLIB_FIXTURES "/strd", name);
        std::size_t n = 0;
        // Design also sets n, the number of columns; everything sized below depends on it, so this
        // call has to come first.
        Mat<double> a = Design(s, c.degree, n);
        const std::size_t m = s.y.size();
        // Must hold before the loops index the certified values by column.
        ASSERT_EQ(s.certified.size(), n);
        std::vector<double> x(n);
        double tol = 1e-20;  // Filip is of full rank at this tolerance
        int64_t rank = -1;
        imsl_d_lin_least_squares_gen(static_cast<int64_t>(m), static_cast<int64_t>(n), a.data(), s.y.data(), kReturn,
                                     x.data(), kQrRank, &tol, &rank, NUMLIB_END);
        ExpectClean();
        EXPECT_EQ(rank, static_cast<int64_t>(n));
        // The comparison counts agreeing digits instead of using an absolute bound, because the
        // coefficients within a set may differ widely in size.
        for (std::size_t j = 0; j < n; ++j) EXPECT_GE(Digits(x[j], s.certified[j]), c.qr_digits) << "B" << j;
        if (c.svd_digits == 0) continue;
        Mat<double> pinv(n * m);
        std::vector<double> sv(n);
        double stol = 1e-15;
        imsl_d_lin_svd_gen(static_cast<int64_t>(m), static_cast<int64_t>(n), a.data(), kReturn, sv.data(), kSvdRank,
                           &stol, &rank, kInverse, pinv.data(), NUMLIB_END);
        ExpectClean();
        EXPECT_EQ(rank, static_cast<int64_t>(n));
        // The coefficients are the generalized inverse times y. The terms can cancel heavily, so
        // the sum runs in long double, which where it is wider than double keeps the test's own
        // rounding out of the digits counted for the entry.
        std::vector<long double> xs(n, 0);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = 0; i < m; ++i) xs[j] += static_cast<long double>(pinv[j * m + i]) * s.y[i];
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_GE(Digits(static_cast<double>(xs[j]), s.certified[j]), c.svd_digits) << "B" << j;
    }
}

TEST_F(Linsys, QrFactorLayoutRankAndResidual) {
    const std::size_t m = 7, n = 4;
    Mat<double> a = Random<double>(m, n, 33);
    // Column 3 repeats column 1, so the rank is 3 and the factorization has to drop one of the
    // two.
    for (std::size_t i = 0; i < m; ++i) a[i * n + 3] = a[i * n + 1];  // a duplicated column
    std::vector<double> b = Random<double>(m, 1, 34), x(n), x2(n), res(m), res2(m), aux(n), f(m * n), q(m * m);
    // Zeros on entry leave all columns free to move; on return the array tells which column went
    // where.
    std::vector<int64_t> piv(n, 0);
    // A relative limit far above double rounding, so the remainder of the repeated column is
    // treated as zero, and far below the size of the genuine pivots.
    double tol = 1e-10;
    int64_t rank = -1, rank2 = -1;
    imsl_d_lin_least_squares_gen(7, 4, a.data(), nullptr, kFactorOnly, kFactor, aux.data(), f.data(), kQrRank, &tol,
                                 &rank, kPivot, piv.data(), kQ, q.data(), NUMLIB_END);
    ExpectClean();
    EXPECT_EQ(rank, 3);
    // Q orthogonal; A P = Q R with R on and above the diagonal of the factor.
    EXPECT_LT(MaxDiff(Mul(ConjTrans(q, m, m), q, m, m, m), Identity<double>(m)), 1e-14);
    Mat<double> r(m * n, 0.0), ap(m * n);
    // Starting at j = i copies only the triangle. For rows 4 to 6 the inner loop does not run, so
    // these rows of R stay zero and the full 7 x 7 Q can be multiplied by it.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < n; ++j) r[i * n + j] = f[i * n + j];
    std::vector<bool> seen(n);
    // Unlike the LU pivots, piv[j] directly names the column of A that stands at place j. Each
    // index must be in range and occur once, otherwise A P would not be a permutation of A. The
    // range test comes before seen is indexed.
    for (std::size_t j = 0; j < n; ++j) {
        ASSERT_TRUE(piv[j] >= 0 && piv[j] < 4 && !seen[static_cast<std::size_t>(piv[j])]);
        seen[static_cast<std::size_t>(piv[j])] = true;
        for (std::size_t i = 0; i < m; ++i) ap[i * n + j] = a[i * n + static_cast<std::size_t>(piv[j])];
    }
    EXPECT_LT(MaxDiff(Mul(q, r, m, m, n), ap), 1e-14);
    // The basic solution: one zero component; the residual is b - A x and
    // orthogonal to the columns of A; the kept factor gives the same.
    imsl_d_lin_least_squares_gen(7, 4, a.data(), b.data(), kReturn, x.data(), kQrRank, &tol, &rank, kResidual,
                                 res.data(), NUMLIB_END);
    imsl_d_lin_least_squares_gen(7, 4, nullptr, b.data(), kReturn, x2.data(), kQrRank, &tol, &rank2, kSolveOnly,
                                 kFactor, aux.data(), f.data(), kPivot, piv.data(), kResidual, res2.data(), NUMLIB_END);
    ExpectClean();
    EXPECT_EQ(rank, 3);
    EXPECT_EQ(rank2, 3);
    // The component of the dropped column is set to exactly zero, so it can be counted by
    // equality: 4 unknowns less rank 3 leaves one.
    EXPECT_EQ(std::count(x.begin(), x.end(), 0.0), 1);
    std::vector<double> ax = Mul(a, x, m, n, 1);
    for (std::size_t i = 0; i < m; ++i) EXPECT_NEAR(res[i], b[i] - ax[i], 1e-14);
    // A^T r = 0 is the normal equation of least squares. It holds for any minimizer, so it does
    // not depend on which of the equal columns was dropped.
    std::vector<double> atr = Mul(ConjTrans(a, m, n), res, n, m, 1);
    for (double v : atr) EXPECT_NEAR(v, 0.0, 1e-13);
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(x[j], x2[j], 1e-14);
    for (std::size_t i = 0; i < m; ++i) EXPECT_NEAR(res[i], res2[i], 1e-14);
    // A column marked in the pivot array comes first.
    std::vector<int64_t> front = {0, 0, 1, 0};
    imsl_d_lin_least_squares_gen(7, 4, a.data(), nullptr, kFactorOnly, kFactor, aux.data(), f.data(), kPivot,
                                 front.data(), NUMLIB_END);
    ExpectClean();
    // The mark stood at index 2, so after the call place 0 must hold column 2.
    EXPECT_EQ(front[0], 2);
}

TEST_F(Linsys, QrErrorsAndUntrustedPivots) {
    std::vector<double> a(6, 1.0), b(3, 1.0), aux(2), f(6), x(2);
    imsl_d_lin_least_squares_gen(0, 2, a.data(), b.data(), NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEED_NUM_ROWS_GT_ZERO);
    imsl_d_lin_least_squares_gen(3, 0, a.data(), b.data(), NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEED_NUM_COLS_GT_ZERO);
    // A repeated column, an index one past the end, and a negative one: none is a permutation of
    // two columns. The first element spells out its type so that the list's element type can be
    // deduced.
    for (std::vector<int64_t> p : {std::vector<int64_t>{0, 0}, {0, 2}, {-1, 1}}) {
        imsl_d_lin_least_squares_gen(3, 2, nullptr, b.data(), kSolveOnly, kFactor, aux.data(), f.data(), kPivot,
                                     p.data(), kReturn, x.data(), NUMLIB_END);
        ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_SOLVE_FACTOR);
    }
    float tf = 0;
    std::vector<float> af(6, 1.0f), bf(3, 1.0f), xf(2);
    imsl_f_lin_least_squares_gen(3, 2, af.data(), bf.data(), kCond, &tf, NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_UNKNOWN_OPTION);
}

TEST_F(Linsys, InverseOnlyIsHandedOut) {
    // The determinant is 4 * 3 - 1 * 2 = 10, so the inverse is {0.3, -0.1, -0.2, 0.4}. With no
    // array given for it, the inverse itself is the return value and has to be released by the
    // caller.
    Mat<double> a = {4, 1, 2, 3};
    double *inv = imsl_d_lin_sol_gen(2, a.data(), nullptr, kInverseOnly, NUMLIB_END);
    ExpectClean();
    ASSERT_NE(inv, nullptr);
    const Mat<double> got(inv, inv + 4);
    imsl_free_allocated_memory(inv);
    EXPECT_LT(MaxDiff(Mul(a, got, 2, 2, 2), Identity<double>(2)), 1e-15);
}

TEST_F(Linsys, QrUnderdeterminedInBothPrecisions) {
    // Two equations, three unknowns: rank 2, a basic solution with A x = b.
    const Mat<double> a = {1, 2, 3, 4, 5, 7};
    const std::vector<double> b = {1, 2};
    std::vector<double> x(3), res(2);
    // With rank 2 and three unknowns one component is free and set to zero. Since the rank equals
    // the number of equations, the fit is exact and the residual vanishes.
    double tol = 1e-12;
    int64_t rank = 0;
    // The entry takes pointers to non-const data. The vectors are const objects, so the call is
    // only valid as long as the entry does not write to its input.
    imsl_d_lin_least_squares_gen(2, 3, const_cast<double *>(a.data()), const_cast<double *>(b.data()), kReturn,
                                 x.data(), kQrRank, &tol, &rank, kResidual, res.data(), NUMLIB_END);
    ExpectClean();
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(std::count(x.begin(), x.end(), 0.0), 1);
    const std::vector<double> ax = Mul(a, x, 2, 3, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-14);
        EXPECT_NEAR(res[static_cast<std::size_t>(i)], 0.0, 1e-14);
    }
    Mat<float> af(a.begin(), a.end());
    std::vector<float> bf(b.begin(), b.end());
    // A float tolerance for the float entry, above float's epsilon of about 1.2e-7; the double's
    // 1e-12 would lie below that rounding level.
    float tolf = 1e-5f;
    float *xf = imsl_f_lin_least_squares_gen(2, 3, af.data(), bf.data(), kQrRank, &tolf, &rank, NUMLIB_END);
    ExpectClean();
    ASSERT_NE(xf, nullptr);
    const std::vector<float> xv(xf, xf + 3);
    imsl_free_allocated_memory(xf);
    const std::vector<float> axf = Mul(af, xv, 2, 3, 1);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(axf[static_cast<std::size_t>(i)], bf[static_cast<std::size_t>(i)], 1e-5);
}

// ---- SVD ----

TYPED_TEST(Square, SvdReconstructsAndGeneralizedInverseIsMoorePenrose) {
    using T = TypeParam;
    using R = R_t<T>;
    // A tall, a wide and a square shape, since rows and columns change roles in the thin factors.
    for (auto [m, n] : {std::pair<std::size_t, std::size_t>{6, 4}, {3, 5}, {5, 5}}) {
        SCOPED_TRACE(testing::Message() << m << " x " << n);
        // The factors are thin: U is m x k, V is n x k, and the generalized inverse has the
        // transposed shape n x m.
        const std::size_t k = std::min(m, n);
        Mat<T> a = Random<T>(m, n, static_cast<unsigned>(m * 10 + n));
        Mat<T> u(m * k), v(n * k), g(n * m);
        std::vector<R> s(k);
        R tol = 100 * std::numeric_limits<R>::epsilon();
        int64_t rank = -1;
        Lib<T>::svd(static_cast<int64_t>(m), static_cast<int64_t>(n), C(a), kReturn, s.data(), kSvdRank, &tol, &rank,
                    kU, C(u), kV, C(v), kInverse, C(g), NUMLIB_END);
        ExpectClean();
        EXPECT_EQ(rank, static_cast<int64_t>(k));
        for (std::size_t i = 1; i < k; ++i) EXPECT_GE(s[i - 1], s[i]);
        // Scaling column j of U by s[j] forms U S without a diagonal matrix; multiplying by V^H
        // then has to give A back.
        Mat<T> us = u;
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < k; ++j) us[i * k + j] *= s[j];
        const double e = 50 * Eps<T>() * s[0];
        EXPECT_LT(MaxDiff(Mul(us, ConjTrans(v, n, k), m, k, n), a), e);
        EXPECT_LT(MaxDiff(Mul(ConjTrans(u, m, k), u, k, m, k), Identity<T>(k)), 50 * Eps<T>());
        EXPECT_LT(MaxDiff(Mul(ConjTrans(v, n, k), v, k, n, k), Identity<T>(k)), 50 * Eps<T>());
        // A G A = A, G A G = G, (A G)^H = A G, (G A)^H = G A.
        const Mat<T> ag = Mul(a, g, m, n, m), ga = Mul(g, a, n, m, n);
        // Errors in the generalized inverse grow with the ratio of the largest to the smallest
        // singular value. With 2 and 0.1 in double the bound is 200 * 2.2e-16 * 20, about 9e-13.
        // It is then scaled by the size of what is compared: s[0] for A, 1 / s[k - 1] for G.
        const double ge = 200 * Eps<T>() * s[0] / s[k - 1];
        EXPECT_LT(MaxDiff(Mul(ag, a, m, m, n), a), ge * s[0]);
        EXPECT_LT(MaxDiff(Mul(ga, g, n, n, m), g), ge / s[k - 1]);
        EXPECT_LT(MaxDiff(ConjTrans(ag, m, m), ag), ge);
        EXPECT_LT(MaxDiff(ConjTrans(ga, n, n), ga), ge);
        // Singular values alone, handed out.
        R *only = Lib<T>::svd(static_cast<int64_t>(m), static_cast<int64_t>(n), C(a), NUMLIB_END);
        ASSERT_NE(only, nullptr);
        // Compared within a tolerance and not exactly, because asking for no vectors may take a
        // different route to the same values.
        for (std::size_t i = 0; i < k; ++i) EXPECT_NEAR(only[i], s[i], 10 * Eps<T>() * s[0]);
        imsl_free_allocated_memory(only);
    }
    // A rank-deficient matrix: a duplicated column.
    Mat<T> a = Random<T>(5, 3, 77);
    // The third column copies the first, which leaves two independent columns.
    for (std::size_t i = 0; i < 5; ++i) a[i * 3 + 2] = a[i * 3];
    std::vector<R> s(3);
    // Coarse enough to lie well above float rounding, so one value serves both precisions.
    R tol = 1e-4f;
    int64_t rank = -1;
    Lib<T>::svd(5, 3, C(a), kReturn, s.data(), kSvdRank, &tol, &rank, NUMLIB_END);
    ExpectClean();
    EXPECT_EQ(rank, 2);
    Lib<T>::svd(0, 3, C(a), NUMLIB_END);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_NEED_NUM_ROWS_GT_ZERO);
}

// ---- least squares with linear constraints ----

struct LsqCase {
    const char *name;
    int nra, nca;
    std::vector<double> a, b;
    std::vector<double> c, bl, bu;  // ncon x nca
    std::vector<int64_t> types;
    std::vector<double> xlb, xub;
    std::vector<double> want;
};

// A limit of this magnitude or more, of either sign, counts as no limit.
constexpr double kNone = 1e30;

// The expected points can be worked by hand. For the active inequality, (1, 2) has sum 3 and must
// come down to 2, so each component gives up 0.5. In the overdetermined case x1 stops at 1.2,
// where x2 = 1.4 would fit best, but x1 - x2 <= -0.5 pushes it to 1.7. In the rank-deficient case
// many points fit exactly, and the one of smallest norm is expected.
const LsqCase kLsq[] = {
    {"no active constraint", 2, 2, {1, 0, 0, 1}, {1, 2}, {1, 1}, {-kNone}, {10}, {1}, {-kNone, -kNone}, {kNone, kNone},
     {1, 2}},
    {"an active bound", 2, 2, {1, 0, 0, 1}, {1, 2}, {}, {}, {}, {}, {-kNone, -kNone}, {kNone, 1.5}, {1, 1.5}},
    {"an active inequality", 2, 2, {1, 0, 0, 1}, {1, 2}, {1, 1}, {-kNone}, {2}, {1}, {-kNone, -kNone}, {kNone, kNone},
     {0.5, 1.5}},
    {"an equality", 2, 2, {1, 0, 0, 1}, {1, 2}, {1, -1}, {0}, {0}, {0}, {-kNone, -kNone}, {kNone, kNone}, {1.5, 1.5}},
    {"a range row", 2, 2, {1, 0, 0, 1}, {0, 0}, {1, 1}, {3}, {4}, {3}, {-kNone, -kNone}, {kNone, kNone}, {1.5, 1.5}},
    {"a +1e30 lower bound is none", 2, 2, {1, 0, 0, 1}, {1, 2}, {1, 1}, {kNone}, {2}, {0}, {-kNone, -kNone},
     {kNone, kNone}, {0.5, 1.5}},
    {"overdetermined, bound and row", 3, 2, {1, 0, 0, 1, 1, 1}, {1, 1, 3}, {1, -1}, {-kNone}, {-0.5}, {1}, {1.2, -kNone},
     {kNone, kNone}, {1.2, 1.7}},
    {"rank-deficient A", 1, 2, {1, 1}, {2}, {}, {}, {}, {}, {-kNone, -kNone}, {0.5, kNone}, {0.5, 1.5}},
    {"a fixed variable", 2, 2, {1, 0, 0, 1}, {1, 2}, {}, {}, {}, {}, {-kNone, 0.25}, {kNone, 0.25}, {1, 0.25}},
};

// The constraints of a case as rows g x >= h and equalities e x = f.
void Constraints(const LsqCase &c, std::vector<std::vector<double>> &ge, std::vector<double> &h,
                 std::vector<std::vector<double>> &eq, std::vector<double> &f) {
    const std::size_t n = static_cast<std::size_t>(c.nca);
    // Takes the row by value because the upper limit negates it. Two finite, equal limits become
    // one equality. Otherwise each finite limit gives its own row: x1 + x2 in [3, 4] becomes x1 +
    // x2 >= 3 and -x1 - x2 >= -4.
    auto add = [&](std::vector<double> row, double lo, double hi) {
        const bool l = std::fabs(lo) < kNone, u = std::fabs(hi) < kNone;
        if (l && u && lo == hi) {
            eq.push_back(row);
            f.push_back(lo);
            return;
        }
        if (l) {
            ge.push_back(row);
            h.push_back(lo);
        }
        if (u) {
            for (double &v : row) v = -v;
            ge.push_back(row);
            h.push_back(-hi);
        }
    };
    for (std::size_t i = 0; i < c.types.size(); ++i) {
        std::vector<double> row(c.c.begin() + static_cast<std::ptrdiff_t>(i * n),
                                c.c.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
        const int64_t t = c.types[i];
        add(row, t == 1 ? -kNone : c.bl[i], t == 2 ? kNone : c.bu[i]);
    }
    // Bounds on a variable become unit rows, so the optimality check handles only one kind of
    // constraint. A variable fixed at 0.25 turns into an equality this way.
    for (std::size_t j = 0; j < n; ++j) {
        std::vector<double> row(n, 0.0);
        row[j] = 1;
        add(row, c.xlb[j], c.xub[j]);
    }
}

// Optimality: x feasible, and A^T (A x - b) = sum of multipliers times the
// active rows' gradients, non-negative for the inequalities.
void ExpectOptimal(const LsqCase &c, const std::vector<double> &x) {
    // Checks the Karush-Kuhn-Tucker conditions. The problem is convex, so they prove x optimal
    // without using the expected values in the table.
    std::vector<std::vector<double>> ge, eq;
    std::vector<double> h, f;
    Constraints(c, ge, h, eq, f);
    const std::size_t n = static_cast<std::size_t>(c.nca), m = static_cast<std::size_t>(c.nra);
    auto dot = [&](const std::vector<double> &r) {
        double s = 0;
        for (std::size_t j = 0; j < n; ++j) s += r[j] * x[j];
        return s;
    };
    std::vector<std::vector<double>> active;
    std::vector<bool> sign;  // true: an inequality's multiplier must be >= 0
    // Equalities are active by definition, and their multipliers may have either sign.
    for (std::size_t i = 0; i < eq.size(); ++i) {
        EXPECT_NEAR(dot(eq[i]), f[i], 1e-10);
        active.push_back(eq[i]);
        sign.push_back(false);
    }
    for (std::size_t i = 0; i < ge.size(); ++i) {
        EXPECT_GE(dot(ge[i]), h[i] - 1e-10);
        // Rows within 1e-9 of their limit count as active. This is wider than the 1e-10
        // feasibility tolerance, so a row slightly violated by rounding is included too.
        if (dot(ge[i]) < h[i] + 1e-9) {
            active.push_back(ge[i]);
            sign.push_back(true);
        }
    }
    // Accumulates A^T (A x - b) row by row, which is half the gradient of the squared residual
    // norm.
    std::vector<double> grad(n, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double r = -c.b[i];
        for (std::size_t j = 0; j < n; ++j) r += c.a[i * n + j] * x[j];
        for (std::size_t j = 0; j < n; ++j) grad[j] += c.a[i * n + j] * r;
    }
    // Multipliers by the normal equations of the active gradients.
    const std::size_t k = active.size();
    std::vector<double> lambda(k, 0.0);
    if (k > 0) {
        // An augmented k x (k + 1) system: the products of the active rows with each other, and in
        // the last column their products with the gradient.
        std::vector<std::vector<double>> nm(k, std::vector<double>(k + 1, 0.0));
        for (std::size_t p = 0; p < k; ++p) {
            for (std::size_t q = 0; q < k; ++q)
                for (std::size_t j = 0; j < n; ++j) nm[p][q] += active[p][j] * active[q][j];
            for (std::size_t j = 0; j < n; ++j) nm[p][k] += active[p][j] * grad[j];
        }
        for (std::size_t p = 0; p < k; ++p) {  // Gauss-Jordan
            std::size_t piv = p;
            for (std::size_t q = p; q < k; ++q)
                if (std::fabs(nm[q][p]) > std::fabs(nm[piv][p])) piv = q;
            std::swap(nm[p], nm[piv]);
            // Active rows that depend on each other make this matrix singular. A new table entry
            // must therefore not have, say, a constraint row and a bound that coincide at its
            // solution.
            ASSERT_GT(std::fabs(nm[p][p]), 1e-12);
            for (std::size_t q = 0; q < k; ++q) {
                if (q == p) continue;
                const double r = nm[q][p] / nm[p][p];
                // Starting at column p is enough, because row p is already zero to the left of it.
                for (std::size_t l = p; l <= k; ++l) nm[q][l] -= r * nm[p][l];
            }
        }
        for (std::size_t p = 0; p < k; ++p) lambda[p] = nm[p][k] / nm[p][p];
    }
    // What remains of the gradient after removing the active rows' share must vanish, otherwise x
    // could still move along the constraints and improve. For the active bound case the gradient
    // is (0, -0.5) and the row (0, -1), so the multiplier is 0.5 and nothing remains.
    for (std::size_t j = 0; j < n; ++j) {
        double s = grad[j];
        for (std::size_t p = 0; p < k; ++p) s -= lambda[p] * active[p][j];
        EXPECT_NEAR(s, 0.0, 1e-10) << "stationarity, component " << j;
    }
    // A negative multiplier would mean that stepping away from the limit into the feasible region
    // lowers the residual, so x would not be optimal.
    for (std::size_t p = 0; p < k; ++p)
        if (sign[p]) {
            EXPECT_GE(lambda[p], -1e-10) << "multiplier " << p;
        }
}

TEST_F(Linsys, ConstrainedLeastSquaresTable) {
    for (const LsqCase &c : kLsq) {
        SCOPED_TRACE(c.name);
        // A copy, because the entry takes pointers to non-const data and the table is const.
        LsqCase k = c;
        // Counted before the padding below, so the extra elements are never taken for a
        // constraint.
        const int64_t ncon = static_cast<int64_t>(k.types.size());
        std::vector<double> x(static_cast<std::size_t>(k.nca)), res(static_cast<std::size_t>(k.nra));
        std::vector<double> cc = k.c, bl = k.bl, bu = k.bu;
        cc.push_back(0);  // a valid address when there are no constraints
        bl.push_back(0);
        bu.push_back(0);
        std::vector<int64_t> types = k.types;
        types.push_back(0);
        double *got = imsl_d_lin_lsq_lin_constraints(k.nra, k.nca, ncon, k.a.data(), k.b.data(), cc.data(), bl.data(),
                                                     bu.data(), types.data(), k.xlb.data(), k.xub.data(), kReturn,
                                                     x.data(), kResidual, res.data(), NUMLIB_END);
        ExpectClean();
        ASSERT_EQ(got, x.data());
        for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(x[j], k.want[j], 1e-10) << j;
        ExpectOptimal(k, x);
        for (int i = 0; i < k.nra; ++i) {
            double r = k.b[static_cast<std::size_t>(i)];
            for (int j = 0; j < k.nca; ++j) r -= k.a[static_cast<std::size_t>(i * k.nca + j)] * x[static_cast<std::size_t>(j)];
            EXPECT_NEAR(res[static_cast<std::size_t>(i)], r, 1e-12);
        }
        // The float entry, its tolerances passed as doubles, the iteration limit.
        std::vector<float> af(k.a.begin(), k.a.end()), bf(k.b.begin(), k.b.end()), cf_(cc.begin(), cc.end()),
            blf(bl.begin(), bl.end()), buf(bu.begin(), bu.end()), lf(k.xlb.begin(), k.xlb.end()),
            uf(k.xub.begin(), k.xub.end()), xf(x.size());
        // These tolerances go by value, and a float behind an ellipsis is promoted to double, so
        // even the float entry has to read them as doubles. The limit of 100 iterations is passed
        // as a 64-bit integer.
        imsl_f_lin_lsq_lin_constraints(k.nra, k.nca, ncon, af.data(), bf.data(), cf_.data(), blf.data(), buf.data(),
                                       types.data(), lf.data(), uf.data(), kReturn, xf.data(),
                                       int64_t{NUMLIB_LS_RANK_TOL}, 1e-4, int64_t{NUMLIB_LS_FEAS_TOL}, 1e-4,
                                       int64_t{NUMLIB_LS_ITMAX}, int64_t{100}, NUMLIB_END);
        ExpectClean();
        for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(xf[j], k.want[j], 1e-5) << j;
    }
}

TEST_F(Linsys, ConstrainedLeastSquaresErrors) {
    std::vector<double> a = {1, 0, 0, 1}, b = {1, 2}, lo = {-kNone, -kNone}, hi = {kNone, kNone}, x(2, 7.0);
    // Only the constraint rows vary between the calls; the number of rows follows from the length
    // of t. All calls share x, whose starting value of 7 shows whether a failed one wrote to it.
    auto run = [&](std::vector<double> c, std::vector<double> bl, std::vector<double> bu, std::vector<int64_t> t) {
        return imsl_d_lin_lsq_lin_constraints(2, 2, static_cast<int64_t>(t.size()), a.data(), b.data(), c.data(),
                                              bl.data(), bu.data(), t.data(), lo.data(), hi.data(), kReturn,
                                              x.data(), NUMLIB_END);
    };
    // The types in use are 0 to 3, so 4 is the first invalid one.
    EXPECT_EQ(run({1, 1}, {0}, {1}, {4}), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_CONSTRAINT_TYPE);
    // A range row whose lower limit 2 lies above its upper limit 1 is refused as a bad argument,
    // not reported as an infeasible problem.
    EXPECT_EQ(run({1, 1}, {2}, {1}, {3}), nullptr);
    ExpectError(NUMLIB_TERMINAL, NUMLIB_MATH_BAD_CONSTRAINT_BOUNDS);
    // x1 >= 2 and x1 <= 1; then two equalities that contradict each other.
    EXPECT_EQ(run({1, 0, 1, 0}, {2, -kNone}, {kNone, 1}, {2, 1}), nullptr);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_INCONSISTENT_EQUATIONS);
    // The second row is twice the first, but its right side is 3 where 2 would be consistent.
    EXPECT_EQ(run({1, 1, 2, 2}, {1, 3}, {1, 3}, {0, 0}), nullptr);
    ExpectError(NUMLIB_FATAL, NUMLIB_MATH_INCONSISTENT_EQUATIONS);
    EXPECT_EQ(x[0], 7.0);  // nothing written
    // Redundant but consistent equalities are fine.
    EXPECT_EQ(run({1, 1, 2, 2}, {1, 2}, {1, 2}, {0, 0}), x.data());
    ExpectClean();
    // The point of x1 + x2 = 1 nearest to (1, 2) is (0, 1): the sum is 2 too large, and each
    // component gives up 1.
    EXPECT_NEAR(x[0] + x[1], 1.0, 1e-12);
    EXPECT_NEAR(x[0], 0.0, 1e-12);
}

}  // namespace
