// Band and coordinate products in all four types against dense products,
// and the refusals.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/products.h>

#include "recorder.h"

namespace {

using Z = std::complex<double>;

// A dense nrows x ncols matrix with every element in the band nonzero.
struct Dense {
    int64_t nr, nc;
    std::vector<Z> a;
    Z at(int64_t r, int64_t c) const { return a[static_cast<std::size_t>(r * nc + c)]; }
};

// Elements outside the band stay zero, so a plain dense product equals the band product. Inside it
// the real part is at least 1, which keeps an element from dropping out unnoticed; (1, 2) becomes
// 6, or 6 - 1.5i when complex. The indices are signed, so r - c may go negative.
Dense Make(int64_t nr, int64_t nc, int64_t nlca, int64_t nuca, bool cplx) {
    Dense d{nr, nc, std::vector<Z>(static_cast<std::size_t>(nr * nc))};
    for (int64_t r = 0; r < nr; ++r)
        for (int64_t c = 0; c < nc; ++c)
            if (r - c <= nlca && c - r <= nuca)
                d.a[static_cast<std::size_t>(r * nc + c)] = Z(1.0 + r + 2.0 * c, cplx ? 0.5 * r - c : 0.0);
    return d;
}

// One pass over the matrix serves both products: trans only swaps which index selects y and which
// selects x. Then x needs nr entries instead of nc. Elements are not conjugated, so a complex
// matrix is checked against the plain transpose.
std::vector<Z> DenseProduct(const Dense &d, const std::vector<Z> &x, bool trans) {
    std::vector<Z> y(static_cast<std::size_t>(trans ? d.nc : d.nr));
    for (int64_t r = 0; r < d.nr; ++r)
        for (int64_t c = 0; c < d.nc; ++c) {
            if (trans)
                y[static_cast<std::size_t>(c)] += d.at(r, c) * x[static_cast<std::size_t>(r)];
            else
                y[static_cast<std::size_t>(r)] += d.at(r, c) * x[static_cast<std::size_t>(c)];
        }
    return y;
}

// Values of one type, complex ones as pairs.
template <class R>
std::vector<R> Pack(const std::vector<Z> &v, bool cplx) {
    std::vector<R> out;
    for (const Z &z : v) {
        out.push_back(static_cast<R>(z.real()));
        if (cplx) out.push_back(static_cast<R>(z.imag()));
    }
    return out;
}

// Reverses Pack. Here n counts values, not scalars, so a complex p must hold 2 * n entries, with
// value i at 2 * i and 2 * i + 1.
template <class R>
std::vector<Z> Unpack(const R *p, int64_t n, bool cplx) {
    std::vector<Z> out;
    for (int64_t i = 0; i < n; ++i) out.emplace_back(p[cplx ? 2 * i : i], cplx ? p[2 * i + 1] : 0);
    return out;
}

// The shared variadic signature lets one body drive all the band and coordinate functions. R is
// the scalar type even for complex data, E the matching element type, and cplx must agree with
// both, since it decides how many scalars each value takes.
template <class R, class E>
void CheckType(bool cplx, void *(*band_fn)(const char *, ...), void *(*coord_fn)(const char *, ...)) {
    struct Shape {
        int64_t nr, nc, nlca, nuca;
    };
    // Wide, tall and square shapes. {2, 3, 1, 2} and {3, 2, 2, 1} use the widest bands their sizes
    // allow, {2, 3, 0, 0} has only a diagonal, and {5, 4, 2, 0} has nothing above it.
    const Shape kShapes[] = {{2, 3, 0, 0}, {2, 3, 1, 2}, {3, 2, 2, 1}, {3, 2, 0, 1}, {3, 3, 1, 1}, {5, 4, 2, 0}};
    const double tol = sizeof(R) == 4 ? 1e-5 : 1e-13;
    for (const Shape &s : kShapes)
        for (bool trans : {false, true}) {
            SCOPED_TRACE(testing::Message() << s.nr << "x" << s.nc << " " << s.nlca << "/" << s.nuca << (trans ? " trans" : ""));
            RecordBoth();
            const Dense d = Make(s.nr, s.nc, s.nlca, s.nuca, cplx);
            // The transpose exchanges the lengths: for a 2 x 3 matrix x has 3 entries and y 2, or
            // x has 2 and y 3 when transposed.
            const int64_t nx = trans ? s.nr : s.nc, ny = trans ? s.nc : s.nr;
            std::vector<Z> x(static_cast<std::size_t>(nx));
            for (int64_t i = 0; i < nx; ++i) x[static_cast<std::size_t>(i)] = Z(1.0 - 0.5 * i, cplx ? 0.25 * i : 0.0);
            const std::vector<Z> want = DenseProduct(d, x, trans);
            // The band form: band row nuca + r - c, column c.
            const int64_t rows = s.nlca + s.nuca + 1;
            std::vector<Z> bandz(static_cast<std::size_t>(rows * s.nc));
            std::vector<E> elems;
            for (int64_t r = 0; r < s.nr; ++r)
                for (int64_t c = 0; c < s.nc; ++c) {
                    if (r - c > s.nlca || c - r > s.nuca) continue;
                    // In the 3 x 3 shape with widths 1 and 1, element (0, 1) goes to slot 1 and
                    // (1, 0) to slot 6. Slots with no matrix element keep the zero from
                    // construction.
                    bandz[static_cast<std::size_t>((s.nuca + r - c) * s.nc + c)] = d.at(r, c);
                    // Each element split in two halves: repeated elements add up.
                    for (int half = 0; half < 2; ++half) {
                        E e{};
                        e.row = r, e.col = c;
                        // Halving is exact in binary floating point, so the two halves add up to
                        // the original value and bring in no error of their own.
                        const std::vector<R> v = Pack<R>({d.at(r, c) * 0.5}, cplx);
                        // The type of val depends on E, so the bytes of one or two scalars are
                        // copied instead of naming members. This needs val to start with the real
                        // part, directly followed by the imaginary part.
                        std::memcpy(&e.val, v.data(), v.size() * sizeof(R));
                        elems.push_back(e);
                    }
                }
            const std::vector<R> band = Pack<R>(bandz, cplx), xv = Pack<R>(x, cplx);
            // The extra blanks are deliberate input: the expression has to be recognised with
            // spaces around its parts, while the tests below write it without them.
            const char *expr = trans ? " trans( A ) * x" : "A * x";
            // Filled with -9 so that an entry left unwritten, or added to instead of assigned,
            // shows up as a wrong result.
            std::vector<R> y1(static_cast<std::size_t>(ny * (cplx ? 2 : 1)), R(-9)), y2 = y1;
            // With the return option the function hands back the caller's own buffer. Variadic
            // arguments are not converted to a parameter type, so option codes, counts and the
            // closing 0 are all passed explicitly as int64_t.
            EXPECT_EQ(y1.data(), band_fn(expr, int64_t{NUMLIB_OPT_A_MATRIX}, s.nr, s.nc, s.nlca, s.nuca, band.data(),
                                         int64_t{NUMLIB_OPT_X_VECTOR}, nx, xv.data(), int64_t{NUMLIB_OPT_RETURN_PRODUCT},
                                         y1.data(), int64_t{0}));
            // The count is twice the number of band elements. For the full 2 x 3 shape that is 12,
            // more than the 6 positions, and it must still be accepted.
            EXPECT_EQ(y2.data(), coord_fn(expr, int64_t{NUMLIB_OPT_A_MATRIX}, s.nr, s.nc,
                                          static_cast<int64_t>(elems.size()), elems.data(), int64_t{NUMLIB_OPT_X_VECTOR},
                                          nx, xv.data(), int64_t{NUMLIB_OPT_RETURN_PRODUCT}, y2.data(), int64_t{0}));
            const std::vector<Z> g1 = Unpack(y1.data(), ny, cplx), g2 = Unpack(y2.data(), ny, cplx);
            for (int64_t i = 0; i < ny; ++i) {
                const Z w = want[static_cast<std::size_t>(i)];
                // The bound is absolute for results near zero and relative for large ones, so
                // cancellation in a sum does not make it impossibly tight.
                EXPECT_LE(std::abs(g1[static_cast<std::size_t>(i)] - w), tol * (1 + std::abs(w))) << "band " << i;
                EXPECT_LE(std::abs(g2[static_cast<std::size_t>(i)] - w), tol * (1 + std::abs(w))) << "coordinate " << i;
            }
            EXPECT_TRUE(g_deliveries.empty());
        }
}

}  // namespace

TEST(NumlibProducts, AllFourTypesAgainstDenseProducts) {
    CheckType<float, numlib_f_sp_elem>(false, imsl_f_mat_mul_rect_band, imsl_f_mat_mul_rect_coordinate);
    CheckType<double, numlib_d_sp_elem>(false, imsl_d_mat_mul_rect_band, imsl_d_mat_mul_rect_coordinate);
    // Complex types pass their scalar type as R and set cplx, so each value travels as a pair of
    // float or double.
    CheckType<float, numlib_c_sp_elem>(true, imsl_c_mat_mul_rect_band, imsl_c_mat_mul_rect_coordinate);
    CheckType<double, numlib_z_sp_elem>(true, imsl_z_mat_mul_rect_band, imsl_z_mat_mul_rect_coordinate);
}

TEST(NumlibProducts, EdgeCasesAndAHandedOutResult) {
    RecordBoth();
    // The tridiagonal matrix with 2 on the diagonal and -1 beside it, stored as upper, main and
    // lower band rows. The first and last slots lie outside the matrix. Times a vector of ones,
    // the rows give 2 - 1 = 1, -1 + 2 - 1 = 0 and 1.
    const double band[] = {0, -1, -1, 2, 2, 2, -1, -1, 0}, x[] = {1, 1, 1};
    double y[3];
    imsl_d_mat_mul_rect_band("A*x", int64_t{NUMLIB_OPT_A_MATRIX}, int64_t{3}, int64_t{3}, int64_t{1}, int64_t{1}, band,
                             int64_t{NUMLIB_OPT_X_VECTOR}, int64_t{3}, x, int64_t{NUMLIB_OPT_RETURN_PRODUCT}, y, int64_t{0});
    EXPECT_EQ(1.0, y[0]);
    EXPECT_EQ(0.0, y[1]);
    EXPECT_EQ(1.0, y[2]);
    const numlib_d_sp_elem e[] = {{0, 1, 5.0}};
    const double x2[] = {1, 2};
    // Without the return option the result is allocated by the library, and the caller releases it
    // with imsl_free_allocated_memory. The single element 5 at (0, 1) gives y[0] = 5 * 2 = 10.
    auto *p = static_cast<double *>(imsl_d_mat_mul_rect_coordinate("A*x", int64_t{NUMLIB_OPT_A_MATRIX}, int64_t{2},
                                                                    int64_t{2}, int64_t{1}, e, int64_t{NUMLIB_OPT_X_VECTOR},
                                                                    int64_t{2}, x2, int64_t{0}));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(10.0, p[0]);
    EXPECT_EQ(0.0, p[1]);
    imsl_free_allocated_memory(p);
    // Transposed, the same element takes x[0] to y[1]: 5 * 1 = 5.
    p = static_cast<double *>(imsl_d_mat_mul_rect_coordinate("trans(A)*x", int64_t{NUMLIB_OPT_A_MATRIX}, int64_t{2},
                                                              int64_t{2}, int64_t{1}, e, int64_t{NUMLIB_OPT_X_VECTOR},
                                                              int64_t{2}, x2, int64_t{0}));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0.0, p[0]);
    EXPECT_EQ(5.0, p[1]);
    imsl_free_allocated_memory(p);
    // No elements: y = 0.
    double z[2] = {7, 7};
    imsl_d_mat_mul_rect_coordinate("A*x", int64_t{NUMLIB_OPT_A_MATRIX}, int64_t{2}, int64_t{2}, int64_t{0}, e,
                                   int64_t{NUMLIB_OPT_X_VECTOR}, int64_t{2}, x2, int64_t{NUMLIB_OPT_RETURN_PRODUCT}, z,
                                   int64_t{0});
    // The initial 7 has to be overwritten: an empty sum is still a result.
    EXPECT_EQ(0.0, z[0]);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibProducts, BadArgumentsAreTerminalAndWriteNothing) {
    const double band[9] = {}, x[4] = {};
    // One row describes a call to either function, chosen by band. The field nlca_or_nz is the
    // lower width for a band call and the element count for a coordinate call, which ignores nuca.
    // A coordinate row supplies a single element, so its count must not exceed 1.
    struct Bad {
        const char *what, *expr;
        int64_t nr, nc, nlca_or_nz, nuca, xlen;
        bool band;
        numlib_d_sp_elem e;
        int64_t code;
    };
    // Apart from its one fault a row is meant to be valid, so the code identifies the check. The
    // transposed length case passes 3 entries, right for A * x with a 2 x 3 matrix but not for its
    // transpose, which needs 2. In the last row the low 32 bits of the row count are zero, so
    // cutting it down before the range check would report a bad row count instead.
    const Bad kBad[] = {
        {"expression", "A*y", 3, 3, 1, 1, 3, true, {}, NUMLIB_MATH_INVALID_MULT_STRING},
        {"expression", "trans(A)x", 3, 3, 1, 1, 3, false, {}, NUMLIB_MATH_INVALID_MULT_STRING},
        {"rows", "A*x", 0, 3, 0, 0, 3, true, {}, NUMLIB_MATH_NEED_NUM_ROWS_GT_ZERO},
        {"cols", "A*x", 3, 0, 0, 0, 0, false, {}, NUMLIB_MATH_NEED_NUM_COLS_GT_ZERO},
        {"nlca", "A*x", 3, 3, 3, 0, 3, true, {}, NUMLIB_MATH_BAD_NLCA_VALUE_SPECIFIED},
        {"nlca", "A*x", 3, 3, -1, 0, 3, true, {}, NUMLIB_MATH_BAD_NLCA_VALUE_SPECIFIED},
        {"nuca", "A*x", 3, 2, 0, 2, 2, true, {}, NUMLIB_MATH_BAD_NUCA_VALUE_SPECIFIED},
        {"nz", "A*x", 3, 3, -1, 0, 3, false, {}, NUMLIB_MATH_NZ_GE_ZERO_LT_MN},
        {"x length", "A*x", 2, 3, 0, 0, 2, true, {}, NUMLIB_MATH_MATMUL_DIM_MISMATCH_2},
        {"x length transposed", "trans(A)*x", 2, 3, 1, 0, 3, false, {0, 0, 1}, NUMLIB_MATH_MATMUL_DIM_MISMATCH_2},
        {"row", "A*x", 2, 3, 1, 0, 3, false, {2, 0, 1}, NUMLIB_MATH_BAD_ROW_INDEX},
        {"column", "A*x", 2, 3, 1, 0, 3, false, {0, -1, 1}, NUMLIB_MATH_BAD_COLUMN_INDEX},
        {"32 bits", "A*x", int64_t{1} << 32, 3, 0, 0, 3, true, {}, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
    };
    for (const Bad &b : kBad) {
        SCOPED_TRACE(b.what);
        // Called again for each row, because the delivery count below is meant per call.
        RecordBoth();
        double y[4] = {7, 7, 7, 7};
        void *r;
        if (b.band)
            r = imsl_d_mat_mul_rect_band(b.expr, int64_t{NUMLIB_OPT_A_MATRIX}, b.nr, b.nc, b.nlca_or_nz, b.nuca, band,
                                         int64_t{NUMLIB_OPT_X_VECTOR}, b.xlen, x, int64_t{NUMLIB_OPT_RETURN_PRODUCT}, y,
                                         int64_t{0});
        else
            r = imsl_d_mat_mul_rect_coordinate(b.expr, int64_t{NUMLIB_OPT_A_MATRIX}, b.nr, b.nc, b.nlca_or_nz, &b.e,
                                               int64_t{NUMLIB_OPT_X_VECTOR}, b.xlen, x,
                                               int64_t{NUMLIB_OPT_RETURN_PRODUCT}, y, int64_t{0});
        // A refusal returns null even though a result buffer was supplied, and the 7 in that
        // buffer has to survive.
        EXPECT_EQ(nullptr, r);
        EXPECT_EQ(7.0, y[0]);
        // This must be an ASSERT: with no delivery recorded, the next lines would index an empty
        // container.
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
        EXPECT_EQ(b.code, g_deliveries[0].code);
    }
}
