// Matrix norms of real matrices in dense, coordinate and band form; the
// three procedures share the key MATRIX_NORM.
#include <numlib/matrix_norm.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// Rows of the band: nlca + nuca + 1 (negative counts make no elements).
int64_t band_count(const Args &a) {
    // The element count is (l + u + 1) * n, each diagonal taking a full row of n: n = 5, l = 1, u
    // = 2 gives 4 rows and 20 elements. The slots read here are positions 2 to 4 of procedure 217.
    const int64_t n = a.slot[2].i, l = a.slot[3].i, u = a.slot[4].i;
    if (n <= 0 || l < 0 || u < 0) return 0;
    return numlink_count_mul(numlink_count_add(numlink_count_add(l, u), 1), n);
}

// The first two columns are the procedure number and the argument position, and begin picks its
// rows by that number. Position 5 of 216 has no row because MATHSTAT_216 fetches the element
// structures itself. For 217 the three sizes stand before the band matrix, whose count is worked
// out from them.
const ArgRow kRows[] = {
    {215, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nrows"},
    {215, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "ncols"},
    {215, 4, ArgKind::Array, false, Elt::Real, kCount(2, 3), 0, -1, "matrix"},
    {215, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "one-norm flag"},
    {215, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "infinity-norm flag"},
    {215, 7, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "norm"},
    {216, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nrows"},
    {216, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "ncols"},
    {216, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nz"},
    {216, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "one-norm flag"},
    {216, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "infinity-norm flag"},
    {216, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "symmetric flag"},
    {216, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "norm"},
    {217, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {217, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nlca"},
    {217, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nuca"},
    {217, 5, ArgKind::Array, false, Elt::Real, {0, -1, -1, band_count}, 0, -1, "band matrix"},
    {217, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "one-norm flag"},
    {217, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "infinity-norm flag"},
    {217, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "symmetric flag"},
    {217, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "norm"},
};

// Common start of the three procedures. The precision is set before the check because the Real
// rows are later read as double or float according to a.entry.dbl.
void begin(Args &a, ZOL_VPTR argv[], int procedure) {
    numlink_args_begin(a, argv, "MATRIX_NORM", true);
    a.entry = {true, numlink_double_if_5(a.type_code), false};
    numlink_args_check(a, kRows, procedure);
}

// The norm codes after the required words: 11150 when asked, then 10323, 10324.
void push_flags(CallVector &v, const Args &a, int one, int inf, int sym) {
    // The dense form has no symmetric flag and passes -1 for its position, which skips this test.
    // A nonzero flag of either sign counts as set.
    if (sym > 0 && a.slot[sym].i != 0) v.push(int64_t{NUMLIB_NORM_SYMMETRIC});
    if (a.slot[one].i != 0) v.push(int64_t{NUMLIB_NORM_ONE});
    if (a.slot[inf].i != 0) v.push(int64_t{NUMLIB_NORM_INF});
    v.end();
}

// The norm is stored before the check, since the check may leave by throwing an error.
void finish(const Args &a, int out, double norm) {
    numlink_store_real(a, out, norm);
    numlink_check_math(a);
}

// Words 0 to 3 hold the four required arguments of each form, so the options start at word 4.
// Three codes and the end mark fill words 4 to 7 at most; a fourth option would need a longer
// macro.
#define W4(v) (v).w[4], (v).w[5], (v).w[6], (v).w[7]

}  // namespace

extern "C" void MATHSTAT_215(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MATRIX_NORM")) return;
    Args a;
    begin(a, argv, 215);
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].data);
    push_flags(v, a, 5, 6, -1);
    // The matrix is passed from its slot as a typed pointer, yet it was also pushed, so that the
    // words after it keep their index.
    const double norm =
        a.entry.dbl ? imsl_d_matrix_norm(v.w[0], v.w[1], static_cast<double *>(a.slot[4].data), v.w[3], W4(v))
                    : imsl_f_matrix_norm(v.w[0], v.w[1], static_cast<float *>(a.slot[4].data), v.w[3], W4(v));
    finish(a, 7, norm);
}

extern "C" void MATHSTAT_216(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MATRIX_NORM")) return;
    Args a;
    // The element structure's name depends on the precision and its count on slot 4, so both must
    // be in place before the array is fetched.
    begin(a, argv, 216);
    // The element structure of the chosen entry's precision, nz of them.
    void *elems = numlink_struct_array(a, 5, a.entry.dbl ? "IMSL_D_SP_ELEM" : "IMSL_F_SP_ELEM", a.slot[4].i, true,
                                       "elements");
    CallVector v;
    v.clear();
    v.push(a.slot[2].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(elems);
    push_flags(v, a, 6, 7, 8);
    const double norm =
        a.entry.dbl
            ? imsl_d_matrix_norm_coordinate(v.w[0], v.w[1], v.w[2], static_cast<imsl_d_sparse_elem *>(elems), W4(v))
            : imsl_f_matrix_norm_coordinate(v.w[0], v.w[1], v.w[2], static_cast<imsl_f_sparse_elem *>(elems), W4(v));
    finish(a, 9, norm);
}

extern "C" void MATHSTAT_217(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MATRIX_NORM")) return;
    Args a;
    begin(a, argv, 217);
    CallVector v;
    v.clear();
    // The pushes follow the library's argument order, not the positions: n, the matrix from
    // position 5, then the two band counts from 3 and 4.
    v.push(a.slot[2].i);
    v.push(a.slot[5].data);
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    push_flags(v, a, 6, 7, 8);
    const double norm =
        a.entry.dbl ? imsl_d_matrix_norm_band(v.w[0], static_cast<double *>(a.slot[5].data), v.w[2], v.w[3], W4(v))
                    : imsl_f_matrix_norm_band(v.w[0], static_cast<float *>(a.slot[5].data), v.w[2], v.w[3], W4(v));
    finish(a, 9, norm);
}
