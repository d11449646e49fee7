// Band and coordinate matrix-vector products. The band form holds A(r, c)
// in band row nuca + r - c, column c (rows of ncols elements), so each band
// row is one diagonal and the product runs over contiguous stretches.
// Repeated coordinate elements add up.
#include <complex>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <numlib/products.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Each letter stands for one argument after the option code: read() takes the "i" slots from
// o.v[n].i as integers and the "a" slots from o.v[n].a as pointers. The order of the letters must
// match the slot numbers used there, so a change here needs the same change in read().
const OptionRule kBandOptions[] = {
    {NUMLIB_OPT_A_MATRIX, "iiiia"},
    {NUMLIB_OPT_X_VECTOR, "ia"},
    {NUMLIB_OPT_RETURN_PRODUCT, "a"},
};
// The coordinate matrix has one integer fewer than the band one (rows, columns, element count), so
// its pointer sits in slot 3 instead of slot 4.
const OptionRule kCoordOptions[] = {
    {NUMLIB_OPT_A_MATRIX, "iiia"},
    {NUMLIB_OPT_X_VECTOR, "ia"},
    {NUMLIB_OPT_RETURN_PRODUCT, "a"},
};

// "A*x" false, "trans(A)*x" true, spaces anywhere; anything else terminal.
bool transposed(Half h, const char *expression) {
    // Blanks and tabs are dropped wherever they stand, so " trans( A ) * x" matches. The
    // comparison is case-sensitive, and a null expression leaves s empty, which matches neither
    // form and ends in the terminal error.
    std::string s;
    if (expression)
        for (const char *p = expression; *p; ++p)
            if (*p != ' ' && *p != '\t') s += *p;
    if (s == "A*x") return false;
    if (s == "trans(A)*x") return true;
    // No return follows this call, so the function relies on terminal not coming back.
    terminal(h, NUMLIB_MATH_INVALID_MULT_STRING,
             "The expression \"%s\" is not a product this entry computes; it must be \"A*x\" or \"trans(A)*x\".",
             expression ? expression : "(null)");
}

// The arguments of one call after parsing. nlca and nuca are filled for the band form, nz for the
// coordinate form; the other form leaves them at 0.
struct Product {
    bool trans = false;
    int64_t nrows = 0, ncols = 0, nlca = 0, nuca = 0, nz = 0;
    const void *a = nullptr;
    int64_t xlen = 0;
    const void *x = nullptr;
    // Stays null when the caller gives no return buffer; product() then obtains one from hand_out.
    void *y = nullptr;
    // Kept apart from the pointers so that a missing option and an option given with a null
    // pointer get different messages.
    bool have_a = false, have_x = false;
};

// Fills p and checks it completely, so the kernels can index without further tests on dimensions.
// The coordinate indices are the exception: they are checked element by element in
// coordinate_product.
void read(Half h, const char *entry, bool band, const char *expression, va_list ap, Product &p) {
    OptionList opts;
    if (band)
        opts.read(h, entry, 1, std::nullopt, ap, kBandOptions);
    else
        opts.read(h, entry, 1, std::nullopt, ap, kCoordOptions);
    // The option list is read first, so a bad option is met before a bad expression.
    p.trans = transposed(h, expression);
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_A_MATRIX) {
            p.have_a = true;
            p.nrows = o.v[0].i, p.ncols = o.v[1].i;
            if (band)
                p.nlca = o.v[2].i, p.nuca = o.v[3].i, p.a = o.v[4].a;
            else
                p.nz = o.v[2].i, p.a = o.v[3].a;
        }
        if (o.code == NUMLIB_OPT_X_VECTOR) p.have_x = true, p.xlen = o.v[0].i, p.x = o.v[1].a;
        if (o.code == NUMLIB_OPT_RETURN_PRODUCT) p.y = o.v[0].a;
    }
    if (!p.have_a) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The matrix (option 10181) is missing.");
    if (!p.have_x) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The vector (option 10183) is missing.");
    // The dimensions are checked before the codiagonals, whose limits are stated in terms of nrows
    // and ncols.
    if (p.nrows < 1)
        terminal(h, NUMLIB_MATH_NEED_NUM_ROWS_GT_ZERO, "The number of rows is %lld; it must be positive.",
                 static_cast<long long>(p.nrows));
    if (p.ncols < 1)
        terminal(h, NUMLIB_MATH_NEED_NUM_COLS_GT_ZERO, "The number of columns is %lld; it must be positive.",
                 static_cast<long long>(p.ncols));
    if (band) {
        // nlca < nrows and nuca < ncols mean that each stored diagonal crosses the matrix at least
        // once, which band_product uses for its column ranges.
        if (p.nlca < 0 || p.nlca >= p.nrows)
            terminal(h, NUMLIB_MATH_BAD_NLCA_VALUE_SPECIFIED,
                     "The number of lower codiagonals is %lld; it must be at least 0 and below nrows = %lld.",
                     static_cast<long long>(p.nlca), static_cast<long long>(p.nrows));
        if (p.nuca < 0 || p.nuca >= p.ncols)
            terminal(h, NUMLIB_MATH_BAD_NUCA_VALUE_SPECIFIED,
                     "The number of upper codiagonals is %lld; it must be at least 0 and below ncols = %lld.",
                     static_cast<long long>(p.nuca), static_cast<long long>(p.ncols));
    } else if (p.nz < 0) {
        terminal(h, NUMLIB_MATH_NZ_GE_ZERO_LT_MN, "The number of elements is %lld; it must be at least 0.",
                 static_cast<long long>(p.nz));
    }
    // x runs along the columns of A for A*x and along its rows for trans(A)*x. A 3 x 4 matrix
    // needs 4 elements in the first case and 3 in the second.
    const int64_t need = p.trans ? p.nrows : p.ncols;
    if (p.xlen != need)
        terminal(h, NUMLIB_MATH_MATMUL_DIM_MISMATCH_2,
                 "The vector has %lld elements; \"%s\" with a %lld x %lld matrix needs %lld.",
                 static_cast<long long>(p.xlen), p.trans ? "trans(A)*x" : "A*x", static_cast<long long>(p.nrows),
                 static_cast<long long>(p.ncols), static_cast<long long>(need));
    // This holds for nz = 0 as well: an empty coordinate matrix still needs a non-null element
    // pointer.
    if (!p.a || !p.x) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The matrix or the vector is a null pointer.");
}

// y is zeroed by the caller; every count is at most 2^31 - 1.
template <class T>
void band_product(const Product &p, const T *band, const T *x, T *y) {
    const int64_t nc = p.ncols, nr = p.nrows;
    for (int64_t k = 0; k <= p.nlca + p.nuca; ++k) {
        // Band row k holds the elements with r - c = d, from d = -nuca (the top superdiagonal)
        // through 0 (the main diagonal) to d = nlca.
        const int64_t d = k - p.nuca;  // r = c + d
        const int64_t c0 = d < 0 ? -d : 0;
        // The range keeps both c and r = c + d inside the matrix. For a 3 x 4 matrix with nlca =
        // nuca = 1, d = -1 gives columns 1 to 3, d = 0 gives 0 to 2 and d = 1 gives 0 to 1, so the
        // unused corners of the band array are not read.
        const int64_t c1 = std::min(nc, nr - d);
        const T *row = band + k * nc;
        // The branch is taken once per diagonal, outside the inner loops. The transpose swaps the
        // roles of r and c and does not conjugate complex elements.
        if (p.trans) {
            for (int64_t c = c0; c < c1; ++c) y[c] += row[c] * x[c + d];
        } else {
            T *yd = y + d;
            for (int64_t c = c0; c < c1; ++c) yd[c] += row[c] * x[c];
        }
    }
}

// One pass: an element outside the frame ends the entry before the caller's
// y is written (y is scratch here).
template <class T, class E>
void coordinate_product(Half h, const Product &p, const E *elems, const T *x, T *y) {
    const int64_t nr = p.nrows, nc = p.ncols;
    for (int64_t i = 0; i < p.nz; ++i) {
        const E &e = elems[i];
        // The cast turns a negative index into a huge unsigned number, so one comparison covers
        // both ends of the range. The slower tests that pick the message run only on failure.
        if (static_cast<uint64_t>(e.row) >= static_cast<uint64_t>(nr) ||
            static_cast<uint64_t>(e.col) >= static_cast<uint64_t>(nc)) {
            if (e.row < 0 || e.row >= nr)
                terminal(h, NUMLIB_MATH_BAD_ROW_INDEX, "Element %lld has row %lld, outside 0 to %lld.",
                         static_cast<long long>(i), static_cast<long long>(e.row), static_cast<long long>(nr - 1));
            // The row has just passed, so the column must be the index that is out of range.
            terminal(h, NUMLIB_MATH_BAD_COLUMN_INDEX, "Element %lld has column %lld, outside 0 to %lld.",
                     static_cast<long long>(i), static_cast<long long>(e.col), static_cast<long long>(nc - 1));
        }
        T v;
        // The value is copied as bytes because the element's val need not have type T: the complex
        // entries pair std::complex with the library's own element structs. Both must have the
        // same size and layout.
        std::memcpy(static_cast<void *>(&v), &e.val, sizeof v);
        if (p.trans)
            y[e.col] += v * x[e.row];
        else
            y[e.row] += v * x[e.col];
    }
}

// Parses, computes into a private vector and then delivers. T is the arithmetic type and E the
// coordinate element type, which the band path does not use.
template <class T, class E>
void *product(const char *entry, bool band, const char *expression, va_list ap) {
    const Half h = Half::Math;
    Product p;
    read(h, entry, band, expression, ap, p);
    const int64_t ny = p.trans ? p.ncols : p.nrows;
    // Accumulating here instead of in the caller's buffer also means x is fully read before y is
    // written, so the two may overlap.
    std::vector<T> acc(static_cast<std::size_t>(ny), T(0));
    if (band)
        band_product<T>(p, static_cast<const T *>(p.a), static_cast<const T *>(p.x), acc.data());
    else
        coordinate_product<T, E>(h, p, static_cast<const E *>(p.a), static_cast<const T *>(p.x), acc.data());
    // Memory is requested after the product is complete, so a rejected element leaves no result
    // buffer behind.
    void *y = p.y ? p.y : hand_out(static_cast<std::size_t>(ny) * sizeof(T));
    std::memcpy(y, acc.data(), static_cast<std::size_t>(ny) * sizeof(T));
    return y;
}

}  // namespace

}  // namespace numlib

// va_start and va_end must stand in the same variadic function, so both are in the entry itself
// and the lambda captures ap by reference. #name supplies the entry name passed to run_entry and
// to the option reader.
#define NUMLIB_PRODUCT_ENTRY(name, T, E, band)                                                              \
    extern "C" void *name(const char *expression, ...) {                                                     \
        va_list ap;                                                                                        \
        va_start(ap, expression);                                                                          \
        void *r = numlib::run_entry(numlib::Half::Math, #name, static_cast<void *>(nullptr),                \
                                    [&] { return numlib::product<T, E>(#name, band, expression, ap); });    \
        va_end(ap);                                                                                        \
        return r;                                                                                          \
    }

// The band entries name an element type too, since product() chooses its kernel with a run-time if
// and both branches have to compile.
NUMLIB_PRODUCT_ENTRY(imsl_f_mat_mul_rect_band, float, numlib_f_sp_elem, true)
NUMLIB_PRODUCT_ENTRY(imsl_d_mat_mul_rect_band, double, numlib_d_sp_elem, true)
NUMLIB_PRODUCT_ENTRY(imsl_c_mat_mul_rect_band, std::complex<float>, numlib_c_sp_elem, true)
NUMLIB_PRODUCT_ENTRY(imsl_z_mat_mul_rect_band, std::complex<double>, numlib_z_sp_elem, true)
NUMLIB_PRODUCT_ENTRY(imsl_f_mat_mul_rect_coordinate, float, numlib_f_sp_elem, false)
NUMLIB_PRODUCT_ENTRY(imsl_d_mat_mul_rect_coordinate, double, numlib_d_sp_elem, false)
NUMLIB_PRODUCT_ENTRY(imsl_c_mat_mul_rect_coordinate, std::complex<float>, numlib_c_sp_elem, false)
NUMLIB_PRODUCT_ENTRY(imsl_z_mat_mul_rect_coordinate, std::complex<double>, numlib_z_sp_elem, false)
