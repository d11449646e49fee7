// Band and coordinate matrix-vector products (SP_MVMULBAND, SP_MVMULCOORD).
// Type codes 4, 5, 6 and 9 select the entry; any other code calls nothing
// and runs only the closing check.
#include <climits>

#include <numlib/numlib.h>
#include <numlib/products.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

typedef void *(*product_fn)(const char *, ...);

// A count as a product of sizes, refused above 2^31 - 1.
int64_t checked(const Args &a, int pos, const char *what, int64_t x, int64_t y) {
    int64_t n = 0;
    if (x <= 0 || y <= 0) return 0;
    if (__builtin_mul_overflow(x, y, &n) || n > INT32_MAX)
        numlink_refuse(a, pos, what, "would need %lld x %lld elements, more than 2147483647",
                       static_cast<long long>(x), static_cast<long long>(y));
    return n;
}

// Band rows (nlca + nuca + 1) of ncols elements; bad codiagonal counts are
// the library's to refuse.
int64_t band_count(const Args &a) {
    const int64_t nlca = a.slot[4].i, nuca = a.slot[5].i;
    if (nlca < 0 || nuca < 0) return 0;
    return checked(a, 6, "band matrix", nlca + nuca + 1, a.slot[3].i);
}
// x has ncols elements for A x and nrows for A' x; y the other way round.
int64_t x_count(const Args &a) { return a.slot[7].given ? a.slot[2].i : a.slot[3].i; }
int64_t y_count(const Args &a) { return a.slot[7].given ? a.slot[3].i : a.slot[2].i; }

constexpr ArgCount kBand{0, -1, -1, band_count};
constexpr ArgCount kNcols{1, 3, -1, nullptr};
constexpr ArgCount kNrows{1, 2, -1, nullptr};
constexpr ArgCount kNz{1, 4, -1, nullptr};
constexpr ArgCount kX{0, -1, -1, x_count};
constexpr ArgCount kY{0, -1, -1, y_count};

const ArgRow kRows[] = {
    // SP_MVMULBAND
    {209, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nrows"},
    {209, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ncols"},
    {209, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nlca"},
    {209, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nuca"},
    {209, 6, ArgKind::Array, false, Elt::Work, kBand, 0, -1, "band matrix"},
    {209, 7, ArgKind::Array, false, Elt::Work, kNcols, 0, -1, "x"},
    {209, 8, ArgKind::Array, false, Elt::Work, kNrows, 0, -1, "y"},
    // SP_MVMULCOORD: position 7 first, since it sizes x and y.
    {210, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "transpose"},
    {210, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nrows"},
    {210, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ncols"},
    {210, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nz"},
    {210, 5, ArgKind::SpElems, false, Elt::Work, kNz, 0, -1, "elements"},
    {210, 6, ArgKind::Array, false, Elt::Work, kX, 0, -1, "x"},
    {210, 8, ArgKind::Array, false, Elt::Work, kY, 0, -1, "y"},
};

// The entry of a type code, or null for a code with no entry.
product_fn choose(Args &a, const product_fn fns[4]) {
    switch (a.type_code) {
    case ZOL_TYP_FLOAT:
        a.entry = {true, false, false};
        return fns[0];
    case ZOL_TYP_DOUBLE:
        a.entry = {true, true, false};
        return fns[1];
    case ZOL_TYP_COMPLEX:
        a.entry = {true, false, true};
        return fns[2];
    case ZOL_TYP_DCOMPLEX:
        a.entry = {true, true, true};
        return fns[3];
    default:
        a.entry.call = false;
        return nullptr;
    }
}

}  // namespace

extern "C" void MATHSTAT_209(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_MVMULBAND")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_MVMULBAND", true);
    static const product_fn kFns[4] = {imsl_f_mat_mul_rect_band, imsl_d_mat_mul_rect_band, imsl_c_mat_mul_rect_band,
                                       imsl_z_mat_mul_rect_band};
    const product_fn fn = choose(a, kFns);
    numlink_args_check(a, kRows, 209);
    if (fn)
        fn("A*x", int64_t{NUMLIB_OPT_A_MATRIX}, a.slot[2].i, a.slot[3].i, a.slot[4].i, a.slot[5].i, a.slot[6].data,
           int64_t{NUMLIB_OPT_X_VECTOR}, a.slot[3].i, a.slot[7].data, int64_t{NUMLIB_OPT_RETURN_PRODUCT},
           a.slot[8].data, int64_t{0});
    numlink_check_math(a);
}

extern "C" void MATHSTAT_210(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_MVMULCOORD")) return;
    Args a;
    numlink_args_begin(a, argv, "SP_MVMULCOORD", true);
    static const product_fn kFns[4] = {imsl_f_mat_mul_rect_coordinate, imsl_d_mat_mul_rect_coordinate,
                                       imsl_c_mat_mul_rect_coordinate, imsl_z_mat_mul_rect_coordinate};
    const product_fn fn = choose(a, kFns);
    numlink_args_check(a, kRows, 210);
    if (fn) {
        const bool trans = a.slot[7].given;
        // x's length follows the expression: nrows for the transposed product.
        fn(trans ? "trans(A)*x" : "A*x", int64_t{NUMLIB_OPT_A_MATRIX}, a.slot[2].i, a.slot[3].i, a.slot[4].i,
           a.slot[5].data, int64_t{NUMLIB_OPT_X_VECTOR}, trans ? a.slot[2].i : a.slot[3].i, a.slot[6].data,
           int64_t{NUMLIB_OPT_RETURN_PRODUCT}, a.slot[8].data, int64_t{0});
    }
    numlink_check_math(a);
}
