// Dense linear systems and least squares: inverse, LU and Cholesky
// factorization and solution, QR factorization and solution, singular value
// decomposition, least squares with linear constraints.
#include <numlib/linsys.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "cmath_linsys.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// Routine keys by method.
const char *const fcn_names[3] = {"LUFAC", "CHFAC", "CHNNDFAC"};
const char *const fcn_names_sol[3] = {"LUSOL", "CHSOL", "CHNNDSOL"};

const cmast_vfcn svd_fcn[4] = {NUMLINK_VFCN(imsl_f_lin_svd_gen), NUMLINK_VFCN(imsl_d_lin_svd_gen),
                               NUMLINK_VFCN(imsl_c_lin_svd_gen), NUMLINK_VFCN(imsl_z_lin_svd_gen)};

// Column of a type code in the entry tables: 4, 5, 6, 9; -1 for any other.
int type_slot(int64_t code) {
    switch (code) {
    case ZOL_TYP_FLOAT: return 0;
    case ZOL_TYP_DOUBLE: return 1;
    case ZOL_TYP_COMPLEX: return 2;
    case ZOL_TYP_DCOMPLEX: return 3;
    default: return -1;
    }
}

// The entry of a type code: float, double, complex, double complex.
ArgEntry working_entry(int slot) { return {slot >= 0, slot == 1 || slot == 3, slot >= 2}; }

int64_t positive(const Args &a, int pos) { return a.slot[pos].given && a.slot[pos].i > 0 ? a.slot[pos].i : 0; }
int64_t min_of(int64_t x, int64_t y) { return x < y ? x : y; }
// U of MATHSTAT_193: m x min(m, n); V: n x min(m, n).
int64_t svd_u_count(const Args &a) { return positive(a, 3) * min_of(positive(a, 3), positive(a, 4)); }
int64_t svd_v_count(const Args &a) { return positive(a, 4) * min_of(positive(a, 3), positive(a, 4)); }
int64_t svd_s_count(const Args &a) { return min_of(positive(a, 3), positive(a, 4)); }

// The matrix data a procedure reads: refused when non-finite, since the
// result rests on pivot and rank decisions.
void require_finite(const Args &a, int pos, Elt elt, int64_t rows, int64_t cols, const char *what) {
    numlink_require_finite(a, pos, elt, rows * cols, what);
}

// Procedure 9157 / 9158: the method, read before the key is chosen;
// 1570 / 1580: the rows of method 0 only.
const ArgRow kRows[] = {
    // INV
    {152, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {152, 2, ArgKind::Array, false, Elt::Work, kCount(3, 3), 0, -1, "A"},
    {152, 4, ArgKind::Array, false, Elt::Work, kCount(3, 3), 0, -1, "inverse"},
    // LUFAC, CHFAC, CHNNDFAC
    {9157, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "method"},
    {157, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {157, 2, ArgKind::Array, false, Elt::Work, kCount(4, 4), 0, -1, "A"},
    {157, 3, ArgKind::Array, false, Elt::Work, kCount(4, 4), 0, -1, "factor"},
    {157, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "transpose"},
    {157, 7, ArgKind::Array, true, Elt::Work, kCount(4, 4), 0, -1, "inverse"},
    {157, 8, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    {157, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tolerance"},
    {1570, 5, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "pivots"},
    // LUSOL, CHSOL, CHNNDSOL
    {9158, 11, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "method"},
    {158, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {158, 2, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "b"},
    {158, 3, ArgKind::Array, true, Elt::Work, kCount(4, 4), 0, -1, "A"},
    {158, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "transpose"},
    {158, 7, ArgKind::Array, true, Elt::Work, kCount(4, 4), 0, -1, "factor"},
    {158, 8, ArgKind::Array, true, Elt::Work, kCount(4, 4), 0, -1, "inverse"},
    {158, 9, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "condition"},
    {158, 10, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "tolerance"},
    {158, 12, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "x"},
    {1580, 6, ArgKind::Array, false, Elt::I64, kCount(4), 0, 7, "pivots"},
    // QRFAC
    {176, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {176, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {176, 2, ArgKind::Array, false, Elt::Real, kCount(3, 4), 0, -1, "A"},
    {176, 5, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "pivots"},
    {176, 6, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "auxiliary array"},
    {176, 7, ArgKind::Array, false, Elt::Real, kCount(3, 4), 0, -1, "factor"},
    {176, 8, ArgKind::Array, true, Elt::Real, kCount(3, 3), 0, -1, "Q"},
    {176, 9, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {176, 10, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "rank"},
    // QRSOL
    {177, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {177, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {177, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "b"},
    {177, 3, ArgKind::Array, true, Elt::Real, kCount(4, 5), 0, -1, "A"},
    {177, 8, ArgKind::Array, true, Elt::Real, kCount(4, 5), 0, -1, "factor"},
    {177, 6, ArgKind::Array, false, Elt::I64, kCount(5), 0, 8, "pivots"},
    {177, 7, ArgKind::Array, false, Elt::Real, kCount(5), 0, 8, "auxiliary array"},
    {177, 9, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {177, 10, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "residual"},
    {177, 11, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "rank"},
    {177, 12, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "x"},
    // SVDCOMP
    {193, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {193, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {193, 2, ArgKind::Array, false, Elt::Work, kCount(3, 4), 0, -1, "A"},
    {193, 5, ArgKind::Array, true, Elt::Work, kCount(3, 4), 0, -1, "generalized inverse"},
    {193, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "tolerance"},
    {193, 7, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "rank"},
    {193, 8, ArgKind::Array, true, Elt::Work, {0, -1, -1, svd_u_count}, 0, -1, "U"},
    {193, 9, ArgKind::Array, true, Elt::Work, {0, -1, -1, svd_v_count}, 0, -1, "V"},
    {193, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, svd_s_count}, 0, -1, "singular values"},
    // LINLSQ: every position is used.
    {221, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nra"},
    {221, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nca"},
    {221, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ncon"},
    {221, 5, ArgKind::Array, false, Elt::Real, kCount(2), 0, -1, "b"},
    {221, 6, ArgKind::Array, false, Elt::Real, kCount(2, 3), 0, -1, "A"},
    {221, 7, ArgKind::Array, false, Elt::Real, kCount(4, 3), 0, -1, "C"},
    {221, 8, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "bl"},
    {221, 9, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "bu"},
    {221, 10, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "xlb"},
    {221, 11, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "xub"},
    {221, 12, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "feasibility tolerance"},
    {221, 13, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "rank tolerance"},
    {221, 14, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "constraint types"},
    {221, 15, ArgKind::Array, false, Elt::Real, kCount(2), 0, -1, "residual"},
    {221, 16, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "iteration limit"},
    {221, 17, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "x"},
};

void push_code(CallVector &v, int64_t code) { v.push(code); }

// Reads the method index at position pos before any key is pushed: 0, 1 or
// 2, and no complex type code with method 2; refused otherwise.
int read_method(Args &a, ZOL_VPTR argv[], int pos, int procedure, const char *name) {
    numlink_args_begin(a, argv, name, false);
    numlink_args_check(a, kRows, procedure);
    const int64_t m = a.slot[pos].i;
    if (m < 0 || m > 2) numlink_refuse(a, pos, "method", "must be 0, 1 or 2; it is %lld", static_cast<long long>(m));
    if (m == 2 && (a.type_code == ZOL_TYP_COMPLEX || a.type_code == ZOL_TYP_DCOMPLEX))
        numlink_refuse(a, pos, "method", "is 2, which has no complex entries; the type code is %lld",
                       static_cast<long long>(a.type_code));
    return static_cast<int>(m);
}

}  // namespace

cmast_vfcn cmath_fcn_names[3][4] = {
    {NUMLINK_VFCN(imsl_f_lin_sol_gen), NUMLINK_VFCN(imsl_d_lin_sol_gen), NUMLINK_VFCN(imsl_c_lin_sol_gen),
     NUMLINK_VFCN(imsl_z_lin_sol_gen)},
    {NUMLINK_VFCN(imsl_f_lin_sol_posdef), NUMLINK_VFCN(imsl_d_lin_sol_posdef), NUMLINK_VFCN(imsl_c_lin_sol_posdef),
     NUMLINK_VFCN(imsl_z_lin_sol_posdef)},
    {NUMLINK_VFCN(imsl_f_lin_sol_nonnegdef), NUMLINK_VFCN(imsl_d_lin_sol_nonnegdef), nullptr, nullptr},
};

extern "C" void MATHSTAT_152(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("INV")) return;
    Args a;
    numlink_args_begin(a, argv, "INV", true);
    const int t = type_slot(a.type_code);
    a.entry = working_entry(t);
    numlink_args_check(a, kRows, 152);
    require_finite(a, 2, Elt::Work, positive(a, 3), positive(a, 3), "A");
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[2].data);
        v.push(static_cast<const void *>(nullptr));
        push_code(v, NUMLIB_LS_INVERSE_ONLY);
        push_code(v, NUMLIB_LS_INVERSE_USER);
        v.push(a.slot[4].data);
        v.end();
        cmast_call_void_fcn(cmath_fcn_names[0][t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_157(int, ZOL_VPTR argv[], char *) {
    Args a;
    const int m = read_method(a, argv, 10, 9157, "MATHSTAT_157");
    const char *key = fcn_names[m];
    if (cmast_init(key)) return;
    numlink_args_begin(a, argv, key, true);
    const int t = type_slot(a.type_code);
    a.entry = working_entry(t);
    numlink_args_check(a, kRows, 157);
    if (m == 0) numlink_args_check(a, kRows, 1570);
    require_finite(a, 2, Elt::Work, positive(a, 4), positive(a, 4), "A");
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[2].data);
        v.push(static_cast<const void *>(nullptr));
        push_code(v, NUMLIB_LS_FACTOR_ONLY);
        push_code(v, NUMLIB_LS_FACTOR_USER);
        if (m == 0) v.push(a.slot[5].data);
        v.push(a.slot[3].data);
        if (a.slot[8].given) {
            push_code(v, NUMLIB_LS_CONDITION);
            v.push(a.slot[8].data);
        }
        if (a.slot[6].given) push_code(v, NUMLIB_LS_TRANSPOSE);
        if (a.slot[7].given) {
            push_code(v, NUMLIB_LS_INVERSE_USER);
            v.push(a.slot[7].data);
        }
        if (a.slot[9].given) {
            push_code(v, NUMLIB_LS_NONNEG_TOL);
            v.push(a.slot[9].data);
        }
        v.end();
        cmast_call_void_fcn(cmath_fcn_names[m][t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_158(int, ZOL_VPTR argv[], char *) {
    Args a;
    const int m = read_method(a, argv, 11, 9158, "MATHSTAT_158");
    const char *key = fcn_names_sol[m];
    if (cmast_init(key)) return;
    numlink_args_begin(a, argv, key, true);
    const int t = type_slot(a.type_code);
    a.entry = working_entry(t);
    numlink_args_check(a, kRows, 158);
    if (m == 0) numlink_args_check(a, kRows, 1580);
    require_finite(a, 2, Elt::Work, positive(a, 4), 1, "b");
    require_finite(a, 3, Elt::Work, positive(a, 4), positive(a, 4), "A");
    require_finite(a, 7, Elt::Work, positive(a, 4), positive(a, 4), "factor");
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[4].i);
        v.push(a.slot[3].given ? a.slot[3].data : nullptr);
        v.push(a.slot[2].data);
        push_code(v, NUMLIB_LS_RETURN_USER);
        v.push(a.slot[12].data);
        if (a.slot[9].given) {
            push_code(v, NUMLIB_LS_CONDITION);
            v.push(a.slot[9].data);
        }
        if (a.slot[10].given) {
            push_code(v, NUMLIB_LS_NONNEG_TOL);
            v.push(a.slot[10].data);
        }
        if (a.slot[5].given) push_code(v, NUMLIB_LS_TRANSPOSE);
        if (a.slot[8].given) {
            push_code(v, NUMLIB_LS_INVERSE_USER);
            v.push(a.slot[8].data);
        }
        if (a.slot[7].given) {
            push_code(v, NUMLIB_LS_SOLVE_ONLY);
            push_code(v, NUMLIB_LS_FACTOR_USER);
            if (m == 0) v.push(a.slot[6].data);
            v.push(a.slot[7].data);
        }
        v.end();
        cmast_call_void_fcn(cmath_fcn_names[m][t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_176(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("QRFAC")) return;
    Args a;
    numlink_args_begin(a, argv, "QRFAC", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 176);
    require_finite(a, 2, Elt::Real, positive(a, 3), positive(a, 4), "A");
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(static_cast<const void *>(nullptr));
    push_code(v, NUMLIB_LS_FACTOR_ONLY);
    push_code(v, NUMLIB_LS_FACTOR_USER);
    v.push(a.slot[6].data);
    v.push(a.slot[7].data);
    push_code(v, NUMLIB_LS_QR_RANK);
    v.push(a.slot[9].data);
    v.push(a.slot[10].data);
    push_code(v, NUMLIB_LS_PIVOT);
    v.push(a.slot[5].data);
    if (a.slot[8].given) {
        push_code(v, NUMLIB_LS_Q_USER);
        v.push(a.slot[8].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_lin_least_squares_gen)
                                    : NUMLINK_VFCN(imsl_f_lin_least_squares_gen),
                        v.w);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_177(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("QRSOL")) return;
    Args a;
    numlink_args_begin(a, argv, "QRSOL", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 177);
    require_finite(a, 2, Elt::Real, positive(a, 4), 1, "b");
    require_finite(a, 3, Elt::Real, positive(a, 4), positive(a, 5), "A");
    if (a.slot[8].given) {
        require_finite(a, 8, Elt::Real, positive(a, 4), positive(a, 5), "factor");
        require_finite(a, 7, Elt::Real, positive(a, 5), 1, "auxiliary array");
    }
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[3].given ? a.slot[3].data : nullptr);
    v.push(a.slot[2].data);
    push_code(v, NUMLIB_LS_RETURN_USER);
    v.push(a.slot[12].data);
    push_code(v, NUMLIB_LS_QR_RANK);
    v.push(a.slot[9].data);
    v.push(a.slot[11].data);
    if (a.slot[8].given) {
        push_code(v, NUMLIB_LS_SOLVE_ONLY);
        push_code(v, NUMLIB_LS_FACTOR_USER);
        v.push(a.slot[7].data);
        v.push(a.slot[8].data);
        push_code(v, NUMLIB_LS_PIVOT);
        v.push(a.slot[6].data);
    }
    if (a.slot[10].given) {
        push_code(v, NUMLIB_LS_RESIDUAL);
        v.push(a.slot[10].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_lin_least_squares_gen)
                                    : NUMLINK_VFCN(imsl_f_lin_least_squares_gen),
                        v.w);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_193(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SVDCOMP")) return;
    Args a;
    numlink_args_begin(a, argv, "SVDCOMP", true);
    const int t = type_slot(a.type_code);
    a.entry = working_entry(t);
    numlink_args_check(a, kRows, 193);
    require_finite(a, 2, Elt::Work, positive(a, 3), positive(a, 4), "A");
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[3].i);
        v.push(a.slot[4].i);
        v.push(a.slot[2].data);
        push_code(v, NUMLIB_LS_RETURN_USER);
        v.push(a.slot[10].data);
        push_code(v, NUMLIB_LS_SVD_RANK);
        v.push(a.slot[6].data);
        v.push(a.slot[7].data);
        if (a.slot[8].given) {
            push_code(v, NUMLIB_LS_U_USER);
            v.push(a.slot[8].data);
        }
        if (a.slot[9].given) {
            push_code(v, NUMLIB_LS_V_USER);
            v.push(a.slot[9].data);
        }
        if (a.slot[5].given) {
            push_code(v, NUMLIB_LS_INVERSE_USER);
            v.push(a.slot[5].data);
        }
        v.end();
        cmast_call_void_fcn(svd_fcn[t], v.w);
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_221(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("LINLSQ")) return;
    Args a;
    numlink_args_begin(a, argv, "LINLSQ", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 221);
    require_finite(a, 5, Elt::Real, positive(a, 2), 1, "b");
    require_finite(a, 6, Elt::Real, positive(a, 2), positive(a, 3), "A");
    require_finite(a, 7, Elt::Real, positive(a, 4), positive(a, 3), "C");
    for (int pos : {8, 9}) numlink_require_finite(a, pos, Elt::Real, positive(a, 4), pos == 8 ? "bl" : "bu", true);
    for (int pos : {10, 11}) numlink_require_finite(a, pos, Elt::Real, positive(a, 3), pos == 10 ? "xlb" : "xub", true);
    // The two tolerances travel as doubles by value (a float widened), so
    // the entry is called directly, not through the vector.
    auto value = [&](int pos) { return a.entry.dbl ? a.real[pos].d : static_cast<double>(a.real[pos].f); };
    auto p = [&](int pos) { return a.slot[pos].data; };
    const int64_t end = 0, ret = NUMLIB_LS_RETURN_USER, res = NUMLIB_LS_RESIDUAL, rank = NUMLIB_LS_RANK_TOL,
                  feas = NUMLIB_LS_FEAS_TOL, itmax = NUMLIB_LS_ITMAX;
    if (a.entry.dbl)
        imsl_d_lin_lsq_lin_constraints(a.slot[2].i, a.slot[3].i, a.slot[4].i, static_cast<double *>(p(6)),
                                       static_cast<double *>(p(5)), static_cast<double *>(p(7)),
                                       static_cast<double *>(p(8)), static_cast<double *>(p(9)),
                                       static_cast<int64_t *>(p(14)), static_cast<double *>(p(10)),
                                       static_cast<double *>(p(11)), ret, p(17), res, p(15), rank, value(13), feas,
                                       value(12), itmax, a.slot[16].i, end);
    else
        imsl_f_lin_lsq_lin_constraints(a.slot[2].i, a.slot[3].i, a.slot[4].i, static_cast<float *>(p(6)),
                                       static_cast<float *>(p(5)), static_cast<float *>(p(7)),
                                       static_cast<float *>(p(8)), static_cast<float *>(p(9)),
                                       static_cast<int64_t *>(p(14)), static_cast<float *>(p(10)),
                                       static_cast<float *>(p(11)), ret, p(17), res, p(15), rank, value(13), feas,
                                       value(12), itmax, a.slot[16].i, end);
    numlink_check_math(a);
}
