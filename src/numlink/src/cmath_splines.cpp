// Spline procedures: the fitting family (MATHSTAT_113), constrained least
// squares (MATHSTAT_123), knots (MATHSTAT_114), values (MATHSTAT_190) and
// integrals (MATHSTAT_189).
#include <cstdint>
#include <cstdio>

#include <numlib/numlib.h>
#include <numlib/splines.h>

#include "cmast_spline.h"
#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// ---- sizes ----

// The order position 7 (axis 0) or 8 (axis 1) passes, else the default 4.
int64_t order_of(const Args &a, int axis) {
    const int pos = axis ? 8 : 7;
    return a.slot[7].given && a.slot[30].given && a.slot[pos].given ? a.slot[pos].i : 4;
}
int64_t nonneg(int64_t v) { return v > 0 ? v : 0; }
int64_t sum(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? INT64_MAX : r;
}
// Knots: data count (rows 2, 3) or spline-space dimension (rows 4, 5) plus the order.
int64_t knots_x_interp(const Args &a) { return sum(nonneg(a.slot[5].i), nonneg(order_of(a, 0))); }
int64_t knots_y_interp(const Args &a) { return sum(nonneg(a.slot[6].i), nonneg(order_of(a, 1))); }
int64_t knots_x_lsq(const Args &a) { return sum(nonneg(a.slot[14].i), nonneg(order_of(a, 0))); }
int64_t knots_y_lsq(const Args &a) { return sum(nonneg(a.slot[15].i), nonneg(order_of(a, 1))); }
int64_t knots_out(const Args &a) {
    return sum(nonneg(a.slot[3].i), a.slot[4].given ? nonneg(a.slot[4].i) : 4);
}

int64_t knots_conlsq(const Args &a) { return sum(nonneg(a.slot[5].i), nonneg(a.slot[10].i)); }

constexpr ArgCount kN5{1, 5, -1, nullptr};
constexpr ArgCount kN6{1, 6, -1, nullptr};
constexpr ArgCount kN56{1, 5, 6, nullptr};
constexpr ArgCount kN3{1, 3, -1, nullptr};
constexpr ArgCount kN4{1, 4, -1, nullptr};

// Procedure numbers in this table: 113 the frame of MATHSTAT_113, 1130 to
// 1135 its rows 0 to 5.
const ArgRow kRows[] = {
    // MATHSTAT_113: row and dimensions first
    {113, 29, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "row"},
    {113, 26, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {113, 16, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "optimised knots"},
    {113, 21, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "periodic"},
    {113, 22, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "concavity-preserving"},
    {113, 30, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "B-spline export"},
    // row 0: cubic interpolation with end conditions; the derivative orders
    // are read into 64-bit locals, whose addresses are passed
    {1130, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1130, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "abscissae"},
    {1130, 3, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1130, 17, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "right end condition's derivative order"},
    {1130, 18, ArgKind::Real, false, Elt::Real, kNone, 0, 17, "right end condition's value"},
    {1130, 19, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "left end condition's derivative order"},
    {1130, 20, ArgKind::Real, false, Elt::Real, kNone, 0, 19, "left end condition's value"},
    // row 1: shape-preserving cubic interpolation
    {1131, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1131, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "abscissae"},
    {1131, 3, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1131, 23, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "iteration limit"},
    // row 6: smoothing cubic spline
    {1136, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1136, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "abscissae"},
    {1136, 3, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1136, 24, ArgKind::Array, true, Elt::Real, kN5, 0, -1, "weights"},
    {1136, 25, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "smoothing parameter"},
    // row 2: interpolation, 1-D
    {1132, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1132, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "abscissae"},
    {1132, 3, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1132, 7, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order"},
    {1132, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, knots_x_interp}, 0, -1, "knots"},
    // row 3: interpolation on a grid
    {1133, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {1133, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ny"},
    {1133, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "x grid"},
    {1133, 3, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "y grid"},
    {1133, 4, ArgKind::Array, false, Elt::Real, kN56, 0, -1, "values"},
    {1133, 7, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order in x"},
    {1133, 8, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order in y"},
    {1133, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, knots_x_interp}, 0, -1, "knots in x"},
    {1133, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, knots_y_interp}, 0, 9, "knots in y"},
    // row 4: least squares, 1-D
    {1134, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1134, 14, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "spline-space dimension"},
    {1134, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "abscissae"},
    {1134, 3, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1134, 7, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order"},
    {1134, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, knots_x_lsq}, 0, -1, "knots"},
    {1134, 12, ArgKind::Array, true, Elt::Real, kN5, 0, -1, "weights"},
    {1134, 11, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of squared errors"},
    {1134, 24, ArgKind::Array, true, Elt::Real, kN5, 0, -1, "weights"},
    // row 5: least squares on a grid
    {1135, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {1135, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ny"},
    {1135, 14, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "spline-space dimension in x"},
    {1135, 15, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "spline-space dimension in y"},
    {1135, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "x grid"},
    {1135, 3, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "y grid"},
    {1135, 4, ArgKind::Array, false, Elt::Real, kN56, 0, -1, "values"},
    {1135, 7, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order in x"},
    {1135, 8, ArgKind::Int, true, Elt::I64, kNone, 0, 30, "order in y"},
    {1135, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, knots_x_lsq}, 0, -1, "knots in x"},
    {1135, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, knots_y_lsq}, 0, 9, "knots in y"},
    {1135, 12, ArgKind::Array, true, Elt::Real, kN5, 0, -1, "weights in x"},
    {1135, 13, ArgKind::Array, false, Elt::Real, kN6, 0, 12, "weights in y"},
    {1135, 11, ArgKind::Array, true, Elt::Real, kOne, 0, -1, "sum of squared errors"},
    // MATHSTAT_123 (CONLSQ); the constraint records (6) are checked apart
    {123, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {123, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "spline-space dimension"},
    {123, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of constraints"},
    {123, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of hard constraints"},
    {123, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "order"},
    {123, 2, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "abscissae"},
    {123, 3, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "values"},
    {123, 9, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "weights"},
    {123, 11, ArgKind::Array, true, Elt::Real, {0, -1, -1, knots_conlsq}, 0, -1, "knots"},
    // MATHSTAT_214 (SMOOTHDATA1D)
    {214, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {214, 2, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "abscissae"},
    {214, 3, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "values"},
    {214, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "iteration limit"},
    {214, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "proportion"},
    {214, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "stopping criterion"},
    {214, 8, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "smoothed values"},
    // MATHSTAT_114 (BSKNOTS)
    {114, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {114, 2, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "abscissae"},
    {114, 4, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "order"},
    {114, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "optimised knots"},
    {114, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "iteration limit"},
    {114, 7, ArgKind::Array, false, Elt::Real, {0, -1, -1, knots_out}, 0, -1, "knots"},
    // MATHSTAT_190 (SPVALUE): 1900 the frame, 1901 one dimension, 1902 two
    {1900, 9, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {1900, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "piecewise polynomial"},
    {1901, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {1901, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "points"},
    {1901, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "derivative order"},
    {1901, 11, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "values"},
    {1902, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "nx"},
    {1902, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "ny"},
    {1902, 2, ArgKind::Array, false, Elt::Real, kN5, 0, -1, "x points"},
    {1902, 3, ArgKind::Array, false, Elt::Real, kN6, 0, -1, "y points"},
    {1902, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "derivative order in x"},
    {1902, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "derivative order in y"},
    {1902, 11, ArgKind::Array, false, Elt::Real, kN56, 0, -1, "values"},
    // MATHSTAT_189 (SPINTEG): 1890 the frame, 1891 one dimension, 1892 two
    {1890, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {1890, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "piecewise polynomial"},
    {1891, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit"},
    {1891, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit"},
    {1891, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "integral"},
    {1892, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit in x"},
    {1892, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit in x"},
    {1892, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "lower limit in y"},
    {1892, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper limit in y"},
    {1892, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "integral"},
};

// The undefined-variable error for a position that must be defined.
void need_defined(const Args &a, int pos) {
    ZOL_VPTR v = a.argv[pos];
    if (numlink_given(v)) return;
    if (a.pushed) cmast_pop_fcn_name();
    ZOL_MessageVE_UNDEFVAR(v, ZOL_MSG_LONGJMP);
}

// Type codes 4 and 5 only: the conversions size elements by "code 4", the
// entries choose their precision by "code 5".
void need_real_code(const Args &a) {
    if (a.type_code != ZOL_TYP_FLOAT && a.type_code != ZOL_TYP_DOUBLE)
        numlink_refuse(a, 0, "type code", "must be 4 or 5; it is %lld", static_cast<long long>(a.type_code));
}

void refuse_given(const Args &a, int pos, const char *what, const char *why) {
    if (numlink_given(a.argv[pos])) numlink_refuse(a, pos, what, "%s", why);
}

typedef void (*vfn)();
#define NUMLINK_FN(f) reinterpret_cast<vfn>(f)

// cmast_spline_fcn_table: (float entry, double entry) per row.
struct SplineRow {
    vfn single;
    vfn dbl;
    bool two_d;
    bool bspline;
};
const SplineRow cmast_spline_fcn_table[7] = {
    {NUMLINK_FN(imsl_f_cub_spline_interp_e_cnd), NUMLINK_FN(imsl_d_cub_spline_interp_e_cnd), false, false},
    {NUMLINK_FN(imsl_f_cub_spline_interp_shape), NUMLINK_FN(imsl_d_cub_spline_interp_shape), false, false},
    {NUMLINK_FN(imsl_f_spline_interp), NUMLINK_FN(imsl_d_spline_interp), false, true},
    {NUMLINK_FN(imsl_f_spline_2d_interp), NUMLINK_FN(imsl_d_spline_2d_interp), true, true},
    {NUMLINK_FN(imsl_f_spline_least_squares), NUMLINK_FN(imsl_d_spline_least_squares), false, true},
    {NUMLINK_FN(imsl_f_spline_2d_least_squares), NUMLINK_FN(imsl_d_spline_2d_least_squares), true, true},
    {NUMLINK_FN(imsl_f_cub_spline_smooth), NUMLINK_FN(imsl_d_cub_spline_smooth), false, false},
};

}  // namespace

extern "C" void MATHSTAT_113(int, ZOL_VPTR argv[], char *) {
    Args a;
    // The key is position 28, pushed only after every position is read.
    numlink_args_begin(a, argv, "MATHSTAT_113", false);
    static const ArgRow kKey[] = {{113, 28, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "routine key"}};
    numlink_args_check(a, kKey, 113);
    a.key = static_cast<const char *>(a.slot[28].data);
    numlink_args_check(a, kRows, 113);
    const int64_t row = a.slot[29].i;
    if (row < 0 || row > 6) numlink_refuse(a, 29, "row", "must lie in 0 to 6; it is %lld", static_cast<long long>(row));
    need_real_code(a);
    const SplineRow &r = cmast_spline_fcn_table[row];
    const bool two_d = a.slot[26].i != 1;
    if (two_d != r.two_d)
        numlink_refuse(a, 26, "number of variables", "is %lld; row %lld takes %s", static_cast<long long>(a.slot[26].i),
                       static_cast<long long>(row), r.two_d ? "two (any value but 1)" : "one (1)");
    const bool lsq = row == 4 || row == 5;
    if (!lsq) {
        refuse_given(a, 14, "spline-space dimension", "is taken only by rows 4 and 5");
        refuse_given(a, 15, "spline-space dimension in y", "is taken only by row 5");
    } else if (!two_d) {
        refuse_given(a, 15, "spline-space dimension in y", "is taken only by row 5");
    }
    if (two_d) refuse_given(a, 24, "weights", "carries one weight array; two-dimensional rows take 12 and 13");
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, static_cast<int>(1130 + row));
    if (two_d && a.slot[7].given && a.slot[30].given) need_defined(a, 8);

    cmast_init(a.key);
    a.pushed = true;
    CallVector v;
    v.clear();
    if (two_d) {
        v.push(a.slot[5].i);
        v.push(a.slot[2].data);
        v.push(a.slot[6].i);
        v.push(a.slot[3].data);
        v.push(a.slot[4].data);
    } else {
        v.push(a.slot[5].i);
        v.push(a.slot[2].data);
        v.push(a.slot[3].data);
    }
    if (lsq) {
        v.push(a.slot[14].i);
        if (two_d) v.push(a.slot[15].i);
    }
    if (a.slot[7].given && a.slot[30].given) {
        v.push(int64_t{NUMLIB_OPT_ORDER});
        v.push(a.slot[7].i);
        if (two_d) v.push(a.slot[8].i);
    }
    if (a.slot[9].given) {
        v.push(int64_t{NUMLIB_OPT_KNOTS});
        v.push(a.slot[9].data);
        if (two_d) v.push(a.slot[10].data);
    }
    if (lsq && a.slot[12].given) {
        v.push(int64_t{NUMLIB_OPT_WEIGHTS});
        v.push(a.slot[12].data);
        if (two_d) v.push(a.slot[13].data);
    }
    // Options of rows that are not there yet: the entry refuses their codes
    // before it reads a value, so the values are not passed.
    if (numlink_given(argv[12]) && !lsq) {
        v.push(int64_t{NUMLIB_OPT_WEIGHTS});
        v.push(int64_t{0});
    }
    if (a.slot[16].given) v.push(int64_t{NUMLIB_OPT_OPTIMIZE});
    if (numlink_given(argv[11])) {
        v.push(int64_t{NUMLIB_OPT_SSE});
        v.push(lsq ? a.slot[11].data : nullptr);
    }
    if (a.slot[21].given) v.push(int64_t{NUMLIB_OPT_PERIODIC});
    if (numlink_given(argv[19])) {
        v.push(int64_t{NUMLIB_OPT_LEFT});
        if (row == 0) {
            v.push(static_cast<void *>(&a.slot[19].i));
            v.push(a.slot[20].data);
        }
    }
    if (numlink_given(argv[17])) {
        v.push(int64_t{NUMLIB_OPT_RIGHT});
        if (row == 0) {
            v.push(static_cast<void *>(&a.slot[17].i));
            v.push(a.slot[18].data);
        }
    }
    if (numlink_given(argv[23])) {
        v.push(int64_t{NUMLIB_OPT_CONCAVE_ITMAX});
        if (row == 1) v.push(a.slot[23].i);
    }
    if (a.slot[22].given) v.push(int64_t{NUMLIB_OPT_CONCAVE});
    if (numlink_given(argv[24])) {
        v.push(int64_t{NUMLIB_OPT_WEIGHTS});
        v.push(a.slot[24].data);
    }
    if (numlink_given(argv[25])) {
        v.push(int64_t{NUMLIB_OPT_SMPAR});
        if (row == 6) v.push(a.slot[25].data);
    }
    v.end();
    const vfn entry = a.entry.dbl ? r.dbl : r.single;
    void *sp = reinterpret_cast<void *>(static_cast<intptr_t>(
        cmast_call_mem32bit_fcn(reinterpret_cast<cmast_vfcn>(entry), v.w)));
    if (!sp) {
        numlink_check_math(a);  // throws the entry's error
        return;
    }
    // Only warnings leave a spline; the key is popped here.
    numlink_check_math(a);
    const SplineHead *h = static_cast<const SplineHead *>(sp);
    int64_t total = 0, coefs = 1;
    for (int64_t i = 0; i < h->domain_dim; ++i) {
        total += h->num_knots[i];
        coefs *= h->num_coef[i];
    }
    // The export releases the spline once its data are copied. A piecewise
    // polynomial (one variable) has the same seven values either way.
    if (r.bspline)
        cmast_bspline_to_WVH(&argv[31], sp, h->domain_dim, h->target_dim, total, coefs, a.type_code, 1);
    else
        cmast_ppoly_to_WVH(&argv[31], sp, h->domain_dim, h->target_dim, total, h->num_coef[0], a.type_code, 1);
}

namespace {

// The constraint records of MATHSTAT_123: m records of the call's precision
// (32 or 40 bytes each), as a structure array of that element length or as
// a numeric array of at least that many bytes.
const void *constraint_records(const Args &a, int pos, int64_t m) {
    ZOL_VPTR v = a.argv[pos];
    need_defined(a, pos);
    const int64_t rec = a.entry.dbl ? 40 : 32;
    const int64_t need = m > 0 ? m : 0;
    const char *kind = a.entry.dbl ? "double" : "float";
    if (v->flags & ZOL_V_STRUCT) {
        const ZOL_ARRAY *arr = v->value.s.arr;
        if (arr->elt_len != rec || arr->n_elts < need)
            numlink_refuse(a, pos, "constraints", "must hold %lld %s constraint records of %lld bytes; it holds %lld "
                           "structures of %lld bytes", static_cast<long long>(need), kind, static_cast<long long>(rec),
                           static_cast<long long>(arr->n_elts), static_cast<long long>(arr->elt_len));
        return arr->data;
    }
    const bool numeric = v->type == ZOL_TYP_BYTE || v->type == ZOL_TYP_INT || v->type == ZOL_TYP_LONG ||
                         v->type == ZOL_TYP_FLOAT || v->type == ZOL_TYP_DOUBLE || v->type == ZOL_TYP_COMPLEX ||
                         v->type == ZOL_TYP_DCOMPLEX || v->type == ZOL_TYP_UINT || v->type == ZOL_TYP_ULONG ||
                         v->type == ZOL_TYP_LONG64 || v->type == ZOL_TYP_ULONG64;
    if (!numeric || !(v->flags & ZOL_V_ARR) || v->value.arr->arr_len < need * rec)
        numlink_refuse(a, pos, "constraints", "must hold %lld %s constraint records (%lld bytes)",
                       static_cast<long long>(need), kind, static_cast<long long>(need * rec));
    return v->value.arr->data;
}

}  // namespace

// Constrained least squares: the required words, 11080 and 10036 always,
// 10035 and 10141 when given; exported as a B-spline.
extern "C" void MATHSTAT_123(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CONLSQ")) return;
    Args a;
    numlink_args_begin(a, argv, "CONLSQ", true);
    need_real_code(a);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 123);
    const void *records = constraint_records(a, 6, a.slot[7].i);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[5].i);
    v.push(a.slot[7].i);
    v.push(records);
    v.push(int64_t{NUMLIB_OPT_NHARD});
    v.push(a.slot[8].i);
    v.push(int64_t{NUMLIB_OPT_ORDER});
    v.push(a.slot[10].i);
    numlink_push_given(a, v, NUMLIB_OPT_KNOTS, 11);
    numlink_push_given(a, v, NUMLIB_OPT_WEIGHTS, 9);
    v.end();
    const vfn entry = a.entry.dbl ? NUMLINK_FN(imsl_d_spline_lsq_constrained) : NUMLINK_FN(imsl_f_spline_lsq_constrained);
    void *sp = reinterpret_cast<void *>(
        static_cast<intptr_t>(cmast_call_mem32bit_fcn(reinterpret_cast<cmast_vfcn>(entry), v.w)));
    // A fatal or terminal error leaves no spline and throws here.
    numlink_check_math(a);
    if (!sp) return;
    const SplineHead *h = static_cast<const SplineHead *>(sp);
    cmast_bspline_to_WVH(&argv[12], sp, h->domain_dim, h->target_dim, h->num_knots[0], h->num_coef[0], a.type_code, 1);
}

extern "C" void MATHSTAT_114(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("BSKNOTS")) return;
    Args a;
    numlink_args_begin(a, argv, "BSKNOTS", true);
    need_real_code(a);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 114);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_RETURN_USER});
    v.push(a.slot[7].data);
    numlink_push_given_int(a, v, NUMLIB_OPT_ORDER, 4);
    numlink_push_given_int(a, v, NUMLIB_OPT_KNOTS_ITMAX, 6);
    if (a.slot[5].given) v.push(int64_t{NUMLIB_OPT_OPTIMUM_KNOTS});
    v.end();
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(a.entry.dbl ? NUMLINK_FN(imsl_d_spline_knots)
                                                                  : NUMLINK_FN(imsl_f_spline_knots)),
                        v.w);
    numlink_check_math(a);
}

// Data smoothing: the three options always passed, with their defaults
// when the positions are not defined; real scalars travel as doubles.
extern "C" void MATHSTAT_214(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SMOOTHDATA1D")) return;
    Args a;
    numlink_args_begin(a, argv, "SMOOTHDATA1D", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 214);
    const int64_t itmax = a.slot[5].given ? a.slot[5].i : 500;
    double prop = 1.0, crit = 0.0;
    if (a.slot[6].given) prop = a.entry.dbl ? a.real[6].d : static_cast<double>(a.real[6].f);
    if (a.slot[7].given) crit = a.entry.dbl ? a.real[7].d : static_cast<double>(a.real[7].f);
    const int64_t n = a.slot[4].i;
    if (a.entry.dbl)
        imsl_d_smooth_1d_data(n, static_cast<const double *>(a.slot[2].data), static_cast<const double *>(a.slot[3].data),
                              int64_t{NUMLIB_OPT_RETURN_USER}, a.slot[8].data, int64_t{NUMLIB_OPT_SMOOTH_ITMAX}, itmax,
                              int64_t{NUMLIB_OPT_PROPORTION}, prop, int64_t{NUMLIB_OPT_CRITERION}, crit, int64_t{0});
    else
        imsl_f_smooth_1d_data(n, static_cast<const float *>(a.slot[2].data), static_cast<const float *>(a.slot[3].data),
                              int64_t{NUMLIB_OPT_RETURN_USER}, a.slot[8].data, int64_t{NUMLIB_OPT_SMOOTH_ITMAX}, itmax,
                              int64_t{NUMLIB_OPT_PROPORTION}, prop, int64_t{NUMLIB_OPT_CRITERION}, crit, int64_t{0});
    numlink_check_math(a);
}

namespace {

// Reads the number of variables and the piecewise flag (positions dims_pos,
// flag_pos) and rebuilds the spline of position 1-D or 2-D position. A 2-D
// piecewise polynomial does not exist: refused. Returns the spline (null when
// its creation failed: the caller's check throws that error).
void *rebuild(Args &a, int frame, int dims_pos, int flag_pos, int pos_1d, int pos_2d, bool &two_d, bool &pp) {
    numlink_args_check(a, kRows, frame);
    two_d = a.slot[dims_pos].i != 1;
    pp = a.slot[flag_pos].i == 1;
    if (two_d && pp)
        numlink_refuse(a, flag_pos, "piecewise polynomial", "is 1, but piecewise polynomials have one variable");
    numlink_args_check(a, kRows, frame + (two_d ? 2 : 1));
    void *sp = nullptr;
    cmast_wsdh_to_Cstruct(a.argv[two_d ? pos_2d : pos_1d], two_d ? 2 : 1, 1, a.type_code, pp, &sp, a,
                          two_d ? pos_2d : pos_1d);
    return sp;
}

}  // namespace

extern "C" void MATHSTAT_190(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SPVALUE")) return;
    Args a;
    numlink_args_begin(a, argv, "SPVALUE", true);
    need_real_code(a);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    bool two_d = false, pp = false;
    void *sp = rebuild(a, 1900, 9, 10, 3, 4, two_d, pp);
    if (sp) {
        const int64_t grid = NUMLIB_OPT_GRID, deriv = NUMLIB_OPT_DERIV;
        const int64_t nx = a.slot[5].i;
        if (!two_d) {
            if (a.entry.dbl) {
                auto *s = static_cast<Imsl_d_spline *>(sp);
                double *x = static_cast<double *>(a.slot[2].data), *out = static_cast<double *>(a.slot[11].data);
                if (pp)
                    imsl_d_cub_spline_value(0.0, s, grid, nx, x, out, deriv, a.slot[7].i, NUMLIB_END);
                else
                    imsl_d_spline_value(0.0, s, grid, nx, x, out, deriv, a.slot[7].i, NUMLIB_END);
            } else {
                auto *s = static_cast<Imsl_f_spline *>(sp);
                float *x = static_cast<float *>(a.slot[2].data), *out = static_cast<float *>(a.slot[11].data);
                if (pp)
                    imsl_f_cub_spline_value(0.0f, s, grid, nx, x, out, deriv, a.slot[7].i, NUMLIB_END);
                else
                    imsl_f_spline_value(0.0f, s, grid, nx, x, out, deriv, a.slot[7].i, NUMLIB_END);
            }
        } else if (a.entry.dbl) {
            imsl_d_spline_2d_value(0.0, 0.0, static_cast<Imsl_d_spline *>(sp), grid, nx, a.slot[2].data, a.slot[6].i,
                                   a.slot[3].data, a.slot[11].data, deriv, a.slot[7].i, a.slot[8].i, NUMLIB_END);
        } else {
            imsl_f_spline_2d_value(0.0f, 0.0f, static_cast<Imsl_f_spline *>(sp), grid, nx, a.slot[2].data, a.slot[6].i,
                                   a.slot[3].data, a.slot[11].data, deriv, a.slot[7].i, a.slot[8].i, NUMLIB_END);
        }
        imsl_free_allocated_memory(sp);
    }
    numlib_level_leave(NUMLIB_HALF_MATH, " ");
    numlink_check_math(a);
}

extern "C" void MATHSTAT_189(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SPINTEG")) return;
    Args a;
    numlink_args_begin(a, argv, "SPINTEG", true);
    need_real_code(a);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    bool two_d = false, pp = false;
    void *sp = rebuild(a, 1890, 7, 8, 4, 6, two_d, pp);
    if (sp) {
        double r = 0;
        auto f = [&](int pos) { return a.real[pos].f; };
        auto d = [&](int pos) { return a.real[pos].d; };
        // spinteg_fcns: 1-D piecewise, 1-D B-spline, 2-D B-spline; float, double
        if (!two_d && pp)
            r = a.entry.dbl ? imsl_d_cub_spline_integral(d(2), d(3), static_cast<Imsl_d_ppoly *>(sp))
                            : imsl_f_cub_spline_integral(f(2), f(3), static_cast<Imsl_f_ppoly *>(sp));
        else if (!two_d)
            r = a.entry.dbl ? imsl_d_spline_integral(d(2), d(3), static_cast<Imsl_d_spline *>(sp))
                            : imsl_f_spline_integral(f(2), f(3), static_cast<Imsl_f_spline *>(sp));
        else
            r = a.entry.dbl ? imsl_d_spline_2d_integral(d(2), d(3), d(4), d(5), static_cast<Imsl_d_spline *>(sp))
                            : imsl_f_spline_2d_integral(f(2), f(3), f(4), f(5), static_cast<Imsl_f_spline *>(sp));
        imsl_free_allocated_memory(sp);
        numlink_store_real(a, 9, r);
    }
    numlib_level_leave(NUMLIB_HALF_MATH, " ");
    numlink_check_math(a);
}
