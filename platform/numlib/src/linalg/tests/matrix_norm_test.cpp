// Matrix norms: one fixed-seed matrix in dense, shuffled coordinate and band
// form (NaN outside the band) against norms summed here in long double;
// symmetric storage against the full matrix; extreme magnitudes,
// duplicates and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <numlib/matrix_norm.h>
#include <numlib/numlib.h>

#include "la_test_util.h"

namespace {

using namespace la_test;

class Norms : public MathErrors {};
void ExpectTerminal(int64_t code) { ExpectError(NUMLIB_TERMINAL, code); }

// The option codes are given one common type here, so they can sit in the codes table and in the
// int64_t parameters of Forms without casts.
const int64_t kOne = NUMLIB_NORM_ONE, kInf = NUMLIB_NORM_INF, kSym = NUMLIB_NORM_SYMMETRIC;

// Frobenius, one and infinity norms of a dense n x m matrix stored by rows.
std::vector<long double> Reference(const std::vector<long double> &a, std::size_t rows, std::size_t cols) {
    // The result order is Frobenius, one, infinity, and callers index it by position. For rows {1,
    // -2} and {3, 4} it gives sqrt(30), 6 (column sums 4 and 6) and 7 (row sums 3 and 7).
    long double f = 0, one = 0, inf = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        long double s = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            f += a[r * cols + c] * a[r * cols + c];
            s += std::fabs(a[r * cols + c]);
        }
        inf = std::max(inf, s);
    }
    for (std::size_t c = 0; c < cols; ++c) {
        long double s = 0;
        for (std::size_t r = 0; r < rows; ++r) s += std::fabs(a[r * cols + c]);
        one = std::max(one, s);
    }
    return {std::sqrt(f), one, inf};
}

// Lets one test body call the float or the double entry points. The branch must be if constexpr:
// an ordinary if would also compile the call for the other precision, whose pointer types do not
// match. Unused option slots are passed as 0, and o1 = 0 asks for the Frobenius norm.
template <class R, class E>
struct Forms {
    static R dense(int64_t m, int64_t n, R *a, int64_t o1, int64_t o2) {
        if constexpr (std::is_same_v<R, float>)
            return imsl_f_matrix_norm(m, n, a, o1, o2, int64_t{0});
        else
            return imsl_d_matrix_norm(m, n, a, o1, o2, int64_t{0});
    }
    static R coord(int64_t m, int64_t n, int64_t nz, E *e, int64_t o1, int64_t o2) {
        if constexpr (std::is_same_v<R, float>)
            return imsl_f_matrix_norm_coordinate(m, n, nz, e, o1, o2, int64_t{0});
        else
            return imsl_d_matrix_norm_coordinate(m, n, nz, e, o1, o2, int64_t{0});
    }
    static R band(int64_t n, R *a, int64_t l, int64_t u, int64_t o1, int64_t o2) {
        if constexpr (std::is_same_v<R, float>)
            return imsl_f_matrix_norm_band(n, a, l, u, o1, o2, int64_t{0});
        else
            return imsl_d_matrix_norm_band(n, a, l, u, o1, o2, int64_t{0});
    }
};

// Builds the same elements in each storage form, so that a disagreement points at one form's
// indexing or summing and not at the data. The expected norms come from Reference, which shares no
// code with the library.
template <class R, class E>
void ThreeForms() {
    using F = Forms<R, E>;
    const R eps = std::numeric_limits<R>::epsilon();
    std::mt19937_64 g(215);
    std::uniform_real_distribution<double> u(-1, 1);
    // The two band widths differ on purpose of coverage: code that swapped them would read the
    // wrong slots. The band form has 3 + 5 + 1 = 9 rows of 40 columns.
    const std::size_t n = 40, nl = 3, nu = 5;
    // A band matrix in dense form, its band form (NaN outside) and its
    // elements in shuffled order.
    std::vector<R> dense(n * n, R(0)), band((nl + nu + 1) * n, std::numeric_limits<R>::quiet_NaN());
    std::vector<long double> ref(n * n, 0);
    std::vector<E> elems;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            if (c + nl >= r && r + nu >= c) {
                // The value is rounded to R before it is stored anywhere, so the long double
                // reference holds exactly what the library sees and float rounding of the input
                // does not count as error.
                const R v = static_cast<R>(u(g));
                dense[r * n + c] = v;
                ref[r * n + c] = v;
                // The band test above ensures nu + r >= c, so this unsigned index cannot wrap. The
                // diagonal lands in band row 5, element (0, 5) in row 0 and element (3, 0) in row
                // 8. Slots with no matrix element, such as row 0, columns 0 to 4, stay NaN and
                // would spoil any norm that read them.
                band[(nu + r - c) * n + c] = v;
                elems.push_back({static_cast<int64_t>(r), static_cast<int64_t>(c), v});
            }
    std::shuffle(elems.begin(), elems.end(), g);
    const std::vector<long double> want = Reference(ref, n, n);
    // The rows follow the order of Reference's result, so k selects both the options and the
    // expected value.
    const int64_t codes[3][2] = {{0, 0}, {kOne, 0}, {kInf, 0}};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The bound is relative to the norm and grows with n, as rounding in a sum of n terms
        // does. For double it is 160 * eps, about 3.6e-14 of the norm.
        const long double tol = 4 * n * eps * want[k];
        EXPECT_NEAR(F::dense(n, n, dense.data(), codes[k][0], codes[k][1]), want[k], tol);
        EXPECT_NEAR(F::coord(n, n, elems.size(), elems.data(), codes[k][0], codes[k][1]), want[k], tol);
        EXPECT_NEAR(F::band(n, band.data(), nl, nu, codes[k][0], codes[k][1]), want[k], tol);
    }
    // Both flags: the one norm.
    EXPECT_EQ(F::dense(n, n, dense.data(), kOne, kInf), F::dense(n, n, dense.data(), kOne, 0));
    // A non-square dense matrix: 3 x 40 rows of the same data.
    const std::vector<long double> w3 = Reference(std::vector<long double>(ref.begin(), ref.begin() + 3 * n), 3, n);
    // With row storage the first 3 rows are simply the first 120 entries, so the same array serves
    // without a copy.
    EXPECT_NEAR(F::dense(3, n, dense.data(), kOne, 0), w3[1], 4 * n * eps * w3[1]);
    EXPECT_NEAR(F::dense(3, n, dense.data(), kInf, 0), w3[2], 4 * n * eps * w3[2]);
    // Symmetric: the upper band rows only, and the lower triangle's
    // elements, against the full symmetric matrix.
    std::vector<long double> full(n * n, 0);
    std::vector<E> lower;
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
            if (r <= c && c <= r + nu) {
                // Each upper element is mirrored into full, but listed once in lower with its
                // indices swapped. A diagonal element maps to itself and must not be doubled.
                const R v = dense[r * n + c];
                full[r * n + c] = full[c * n + r] = v;
                lower.push_back({static_cast<int64_t>(c), static_cast<int64_t>(r), v});
            }
    const std::vector<long double> ws = Reference(full, n, n);
    for (int k = 0; k < 3; ++k) {
        const long double tol = 4 * n * eps * ws[k];
        // The band still carries its three lower rows, whose random values differ from the
        // mirrored upper ones. The result matches ws only if the symmetric option ignores those
        // rows.
        EXPECT_NEAR(F::band(n, band.data(), nl, nu, kSym, codes[k][0]), ws[k], tol);
        EXPECT_NEAR(F::coord(n, n, lower.size(), lower.data(), kSym, codes[k][0]), ws[k], tol);
    }
    ExpectClean();
}

TEST_F(Norms, ThreeFormsAgreeWithLongDoubleInBothPrecisions) {
    ThreeForms<float, imsl_f_sparse_elem>();
    ThreeForms<double, imsl_d_sparse_elem>();
}

TEST_F(Norms, TwoByTwoCasesExtremesAndDuplicates) {
    // The squares add up to 30, the absolute column sums are 4 and 6, the row sums 3 and 7. Small
    // integers are exact in double, hence the exact comparisons for the one and infinity norms.
    double m[] = {1, -2, 3, 4};
    EXPECT_NEAR(imsl_d_matrix_norm(2, 2, m, 0), std::sqrt(30.0), 1e-15);
    EXPECT_EQ(imsl_d_matrix_norm(2, 2, m, kOne, 0), 6);
    EXPECT_EQ(imsl_d_matrix_norm(2, 2, m, kInf, 0), 7);
    EXPECT_EQ(imsl_d_matrix_norm(2, 2, m, kOne, kInf, 0), 6);
    imsl_d_sparse_elem e[] = {{0, 0, 1}, {0, 1, -2}, {1, 0, 3}, {1, 1, 4}};
    // With a count of 0 the norm is 0, although the array passed holds four elements.
    EXPECT_EQ(imsl_d_matrix_norm_coordinate(2, 2, 0, e, kOne, 0), 0);
    // One triangle of {{2, 1}, {1, 3}}. The off-diagonal 1 counts in both columns, giving sums 3
    // and 4, and twice in the squares: 4 + 1 + 1 + 9 = 15.
    imsl_d_sparse_elem s[] = {{0, 0, 2}, {1, 0, 1}, {1, 1, 3}};
    EXPECT_EQ(imsl_d_matrix_norm_coordinate(2, 2, 3, s, kSym, kOne, 0), 4);
    EXPECT_NEAR(imsl_d_matrix_norm_coordinate(2, 2, 3, s, kSym, 0), std::sqrt(15.0), 1e-15);
    // 1e200 entries: no overflow in the sum of squares; 1e-200: no underflow.
    for (double big : {1e200, 1e-200}) {
        double d[] = {big, big, big, big};
        imsl_d_sparse_elem c[] = {{0, 0, big}, {0, 1, big}, {1, 0, big}, {1, 1, big}};
        double b[] = {big, big, big, big};  // n = 2, nuca = 1: row 0 col 0 outside
        // The tolerance scales with big, because a fixed one would be meaningless at either
        // magnitude.
        EXPECT_NEAR(imsl_d_matrix_norm(2, 2, d, 0), 2 * big, 4e-16 * big);
        EXPECT_NEAR(imsl_d_matrix_norm_coordinate(2, 2, 4, c, 0), 2 * big, 4e-16 * big);
        // Three slots belong to the matrix: (0, 1), (0, 0) and (1, 1). Counting b[0] as well would
        // give 2 * big.
        EXPECT_NEAR(imsl_d_matrix_norm_band(2, b, 0, 1, 0), std::sqrt(3.0) * big, 4e-16 * big);
    }
    // A position given twice is summed: 1 and -1 at (0, 0) give 0.
    imsl_d_sparse_elem dup[] = {{0, 0, 1}, {0, 0, -1}};
    // Duplicates have to be combined before absolute values or squares are taken. Otherwise the
    // one and infinity norms would be 2 and the Frobenius norm sqrt(2).
    for (int64_t o : {int64_t{0}, kOne, kInf}) EXPECT_EQ(imsl_d_matrix_norm_coordinate(2, 2, 2, dup, o, 0), 0);
    ExpectClean();
}

TEST_F(Norms, ErrorsAndIndicesOutsideTheMatrix) {
    double m[] = {1, 2, 3, 4};
    imsl_d_sparse_elem e[] = {{0, 0, 1}};
    EXPECT_TRUE(std::isnan(imsl_d_matrix_norm(0, 2, m, 0)));
    ExpectTerminal(NUMLIB_MATH_M_GT_ZERO);
    imsl_d_matrix_norm(2, -1, m, 0);
    ExpectTerminal(NUMLIB_MATH_N_GT_ZERO);
    // Five elements exceed the 2 * 2 positions. A count of exactly 4 is accepted, as the
    // extreme-magnitude cases show.
    imsl_d_matrix_norm_coordinate(2, 2, 5, e, 0);
    ExpectTerminal(NUMLIB_MATH_NZ_GE_ZERO_LT_MN);
    imsl_d_matrix_norm_coordinate(2, 2, -1, e, 0);
    ExpectTerminal(NUMLIB_MATH_NZ_GE_ZERO_LT_MN);
    imsl_d_matrix_norm_band(2, m, 2, 0, 0);
    ExpectTerminal(NUMLIB_MATH_NEED_ZERO_LE_NLCA_LT_N);
    imsl_d_matrix_norm_band(2, m, 0, -1, 0);
    ExpectTerminal(NUMLIB_MATH_NEED_ZERO_LE_NUCA_LT_N);
    // With n = 0 the lower width 0 is not below n either, so the expected code also fixes that n
    // is checked first.
    imsl_d_matrix_norm_band(0, m, 0, 0, 0);
    ExpectTerminal(NUMLIB_MATH_N_GT_ZERO);
    // The unknown code follows a valid option, so the whole option list has to be examined.
    imsl_d_matrix_norm_band(2, m, 0, 0, kSym, int64_t{10095}, 0);
    ExpectTerminal(NUMLIB_MATH_UNKNOWN_OPTION);
    // ROW = nrows, COL = -1, a mirror outside a 2 x 5 matrix.
    imsl_d_sparse_elem row[] = {{2, 0, 1}}, col[] = {{0, -1, 1}}, mirror[] = {{0, 4, 1}};
    imsl_d_matrix_norm_coordinate(2, 2, 1, row, kOne, 0);
    ExpectTerminal(NUMLIB_MATH_BAD_ROW_INDEX);
    imsl_d_matrix_norm_coordinate(2, 2, 1, col, kInf, 0);
    ExpectTerminal(NUMLIB_MATH_BAD_COLUMN_INDEX);
    // Without the symmetric option (0, 4) is an ordinary element of a 2 x 5 matrix. With it, the
    // mirror (4, 0) needs a row 4 that does not exist, so the next call fails on the row.
    EXPECT_EQ(imsl_d_matrix_norm_coordinate(2, 5, 1, mirror, kOne, 0), 1);
    imsl_d_matrix_norm_coordinate(2, 5, 1, mirror, kSym, kOne, 0);
    ExpectTerminal(NUMLIB_MATH_BAD_ROW_INDEX);
    // The opposite case: (4, 0) fits a 5 x 2 matrix, but its mirror (0, 4) has no column, so the
    // column code is expected.
    imsl_d_sparse_elem mirror2[] = {{4, 0, 1}};
    imsl_d_matrix_norm_coordinate(5, 2, 1, mirror2, kSym, 0);
    ExpectTerminal(NUMLIB_MATH_BAD_COLUMN_INDEX);
}

}  // namespace
