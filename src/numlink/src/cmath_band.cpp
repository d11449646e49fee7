// Band linear systems: general band LU factorisation and solution
// (SP_BDFAC, SP_BDSOL) and positive definite band Cholesky factorisation
// and solution (SP_BDPDFAC, SP_BDPDSOL), with the factors kept by the
// language.
#include <numlib/band.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const cmast_vfcn gen_band_fcns[4] = {NUMLINK_VFCN(imsl_f_lin_sol_gen_band), NUMLINK_VFCN(imsl_d_lin_sol_gen_band),
                                     NUMLINK_VFCN(imsl_c_lin_sol_gen_band), NUMLINK_VFCN(imsl_z_lin_sol_gen_band)};
const cmast_vfcn posdef_band_fcns[4] = {
    NUMLINK_VFCN(imsl_f_lin_sol_posdef_band), NUMLINK_VFCN(imsl_d_lin_sol_posdef_band),
    NUMLINK_VFCN(imsl_c_lin_sol_posdef_band), NUMLINK_VFCN(imsl_z_lin_sol_posdef_band)};

// Elements of a band array of `rows` rows of n; 0 for counts that make no matrix.
int64_t band_elements(int64_t n, int64_t rows) { return n > 0 && rows > 0 ? numlink_count_mul(n, rows) : 0; }
// Rows of a band: lower (taken `lower_times` times, 2 for the factor's fill), upper and the diagonal.
int64_t band_rows(int64_t lower, int lower_times, int64_t upper) {
    const int64_t l = numlink_count_mul(numlink_count_pos(lower), lower_times);
    return numlink_count_add(numlink_count_add(l, numlink_count_pos(upper)), 1);
}
int64_t fac_matrix(const Args &a) { return band_elements(a.slot[3].i, band_rows(a.slot[4].i, 1, a.slot[5].i)); }
int64_t fac_factor(const Args &a) { return band_elements(a.slot[3].i, band_rows(a.slot[4].i, 2, a.slot[5].i)); }
int64_t sol_matrix(const Args &a) { return band_elements(a.slot[4].i, band_rows(a.slot[5].i, 1, a.slot[6].i)); }
int64_t sol_factor(const Args &a) { return band_elements(a.slot[4].i, band_rows(a.slot[5].i, 2, a.slot[6].i)); }
int64_t pdfac_matrix(const Args &a) { return band_elements(a.slot[3].i, band_rows(a.slot[4].i, 1, 0)); }
int64_t pdsol_matrix(const Args &a) { return band_elements(a.slot[4].i, band_rows(a.slot[5].i, 1, 0)); }

constexpr ArgCount kFn(ArgCountFn f) { return {0, -1, -1, f}; }

const ArgRow kRows[] = {
    // SP_BDFAC
    {201, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {201, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nlca"},
    {201, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nuca"},
    {201, 2, ArgKind::Array, false, Elt::Work, kFn(fac_matrix), 0, -1, "band matrix"},
    {201, 6, ArgKind::Array, false, Elt::Work, kFn(fac_factor), 0, -1, "factor"},
    {201, 7, ArgKind::Array, false, Elt::I64, kCount(3), 0, -1, "pivots"},
    {201, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "block size"},
    {201, 9, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    // SP_BDSOL
    {204, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {204, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nlca"},
    {204, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "nuca"},
    {204, 2, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "b"},
    {204, 3, ArgKind::Array, true, Elt::Work, kFn(sol_matrix), 0, -1, "band matrix"},
    {204, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "transpose"},
    {204, 8, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "solve from the factor"},
    {204, 9, ArgKind::Array, false, Elt::Work, kFn(sol_factor), 0, 8, "factor"},
    {204, 10, ArgKind::Array, false, Elt::I64, kCount(4), 0, 8, "pivots"},
    {204, 11, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "block size"},
    {204, 12, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    {204, 13, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "x"},
    // SP_BDPDFAC
    {202, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {202, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "ncoda"},
    {202, 2, ArgKind::Array, false, Elt::Work, kFn(pdfac_matrix), 0, -1, "band matrix"},
    {202, 5, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    {202, 6, ArgKind::Array, false, Elt::Work, kFn(pdfac_matrix), 0, -1, "factor"},
    // SP_BDPDSOL
    {203, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {203, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "ncoda"},
    {203, 2, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "b"},
    {203, 3, ArgKind::Array, true, Elt::Work, kFn(pdsol_matrix), 0, -1, "band matrix"},
    {203, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "solve from the factor"},
    {203, 7, ArgKind::Array, false, Elt::Work, kFn(pdsol_matrix), 0, 6, "factor"},
    {203, 8, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    {203, 9, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "x"},
};

void begin(Args &a, ZOL_VPTR argv[], const char *key, int procedure, int &t) {
    numlink_args_begin(a, argv, key, true);
    t = numlink_type_slot(a.type_code);
    a.entry = {t >= 0, t == 1 || t == 3, t >= 2};
    numlink_args_check(a, kRows, procedure);
    // Right-hand sides and factors handed back (written whole by the
    // factorisation) are read whole; the matrices below.
    if (procedure >= 203) numlink_require_finite_rows(a, kRows, procedure, {2, procedure == 203 ? 7 : 9});
}

// A NaN or an infinity would pass the pivot choice unseen: refused among
// the elements of the band matrix at `pos` that lie inside the n x n matrix.
// Band row r holds A(c - top + r, c) at r * n + c; the corners outside the
// matrix are never read and may hold anything.
void require_finite_band(const Args &a, int pos, int64_t n, int64_t rows, int64_t top) {
    if (!a.entry.call || !a.slot[pos].given || n <= 0 || top < 0 || rows <= 0) return;
    const int per = a.entry.cplx ? 2 : 1;
    // Only band rows top - n < r < top + n reach inside the matrix (with
    // n >= 1 the size check bounds rows and top by the array's length, so
    // these sums stay in range; with n = 0 a huge row count passes it).
    const int64_t first = top >= n ? top - n + 1 : 0, end = std::min(rows, numlink_count_add(top, n));
    for (int64_t r = first; r < end; ++r)
        for (int64_t c = std::max<int64_t>(0, top - r); c < n && c - top + r < n; ++c) {
            const int64_t e = r * n + c;
            for (int q = 0; q < per; ++q) {
                const double v = a.entry.dbl ? static_cast<const double *>(a.slot[pos].data)[e * per + q]
                                             : static_cast<const float *>(a.slot[pos].data)[e * per + q];
                if (!std::isfinite(v))
                    numlink_refuse(a, pos, "band matrix", "must hold finite values; element %lld is %s",
                                   static_cast<long long>(e), std::isnan(v) ? "NaN" : (v > 0 ? "Infinity" : "-Infinity"));
            }
        }
}

// Without a factor the matrix is required: the undefined-variable error.
void need_matrix(const Args &a, int pos, int factor_pos) {
    if (a.slot[factor_pos].given || numlink_given(a.argv[pos])) return;
    if (a.pushed) cmast_pop_fcn_name();
    ZOL_MessageVE_UNDEFVAR(a.argv[pos], ZOL_MSG_LONGJMP);
}

// 11119 for codes 4 and 5 when given: values outside 32 bits, like every
// value outside 2 to nlca, select the unblocked factorisation.
void push_block(CallVector &v, const Args &a, int pos, int t) {
    if (!a.slot[pos].given || t > 1) return;
    const int64_t b = a.slot[pos].i;
    v.push(int64_t{NUMLIB_LS_BLOCK_SIZE});
    v.push(b >= INT_MIN && b <= INT_MAX ? b : int64_t{0});
}

void push_cond(CallVector &v, const Args &a, int pos) {
    if (!a.slot[pos].given) return;
    v.push(int64_t{NUMLIB_LS_CONDITION});
    v.push(a.slot[pos].data);
}

}  // namespace

extern "C" void MATHSTAT_201(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_BDFAC")) return;
    Args a;
    int t;
    begin(a, argv, "SP_BDFAC", 201, t);
    require_finite_band(a, 2, a.slot[3].i, numlink_count_add(numlink_count_add(a.slot[4].i, a.slot[5].i), 1), a.slot[5].i);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[2].data);
        v.push(a.slot[4].i);
        v.push(a.slot[5].i);
        v.push(static_cast<const void *>(nullptr));
        v.push(int64_t{NUMLIB_LS_FACTOR_ONLY});
        v.push(int64_t{NUMLIB_LS_FACTOR_USER});
        v.push(a.slot[7].data);
        v.push(a.slot[6].data);
        push_block(v, a, 8, t);
        push_cond(v, a, 9);
        v.end();
        cmast_call_void_fcn(gen_band_fcns[t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_204(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_BDSOL")) return;
    Args a;
    int t;
    begin(a, argv, "SP_BDSOL", 204, t);
    need_matrix(a, 3, 8);
    if (!a.slot[8].given) require_finite_band(a, 3, a.slot[4].i, numlink_count_add(numlink_count_add(a.slot[5].i, a.slot[6].i), 1), a.slot[6].i);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[3].given ? a.slot[3].data : nullptr);
        v.push(a.slot[5].i);
        v.push(a.slot[6].i);
        v.push(a.slot[2].data);
        v.push(int64_t{NUMLIB_LS_RETURN_USER});
        v.push(a.slot[13].data);
        if (a.slot[8].given) {
            v.push(int64_t{NUMLIB_LS_SOLVE_ONLY});
            v.push(int64_t{NUMLIB_LS_FACTOR_USER});
            v.push(a.slot[10].data);
            v.push(a.slot[9].data);
        }
        push_block(v, a, 11, t);
        if (a.slot[7].given) v.push(int64_t{NUMLIB_LS_TRANSPOSE});
        push_cond(v, a, 12);
        v.end();
        cmast_call_void_fcn(gen_band_fcns[t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_202(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_BDPDFAC")) return;
    Args a;
    int t;
    begin(a, argv, "SP_BDPDFAC", 202, t);
    require_finite_band(a, 2, a.slot[3].i, numlink_count_add(a.slot[4].i, 1), a.slot[4].i);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[2].data);
        v.push(a.slot[4].i);
        v.push(static_cast<const void *>(nullptr));
        v.push(int64_t{NUMLIB_LS_FACTOR_ONLY});
        v.push(int64_t{NUMLIB_LS_FACTOR_USER});
        v.push(a.slot[6].data);
        push_cond(v, a, 5);
        v.end();
        cmast_call_void_fcn(posdef_band_fcns[t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_203(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SP_BDPDSOL")) return;
    Args a;
    int t;
    begin(a, argv, "SP_BDPDSOL", 203, t);
    need_matrix(a, 3, 6);
    if (!a.slot[6].given) require_finite_band(a, 3, a.slot[4].i, numlink_count_add(a.slot[5].i, 1), a.slot[5].i);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[3].given ? a.slot[3].data : nullptr);
        v.push(a.slot[5].i);
        v.push(a.slot[2].data);
        v.push(int64_t{NUMLIB_LS_RETURN_USER});
        v.push(a.slot[9].data);
        if (a.slot[6].given) {
            v.push(int64_t{NUMLIB_LS_SOLVE_ONLY});
            v.push(int64_t{NUMLIB_LS_FACTOR_USER});
            v.push(a.slot[7].data);
        }
        push_cond(v, a, 8);
        v.end();
        cmast_call_void_fcn(posdef_band_fcns[t], v.w);
    }
    numlink_check_math(a);
}
