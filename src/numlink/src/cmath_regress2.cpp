// Regression, part two: L1, Lp and least-maximum regression LNORMREGRESS
// (MATHSTAT_279).
#include <numlib/numlib.h>
#include <numlib/regression2.h>

#include <cstring>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

// ---- MATHSTAT_279 ----

namespace {

int64_t p279(const Args &a) { return a.slot[3].i + (a.slot[7].given ? 0 : 1); }
int64_t count_p(const Args &a) { return p279(a) < 0 ? 0 : p279(a); }
int64_t count_pp(const Args &a) {
    const int64_t p = count_p(a);
    int64_t r = 0;
    return __builtin_mul_overflow(p, p, &r) ? INT64_MAX : r;
}

#define R279(pos, kind, opt, elt, count, what) \
    { 279, pos, ArgKind::kind, opt, Elt::elt, count, 0, -1, what }

// The last three rows are the Lp criterion's settings, checked (required)
// only with criterion 2.
const ArgRow kRows[] = {
    R279(2, Size, false, I64, kNone, "n"),
    R279(3, Size, false, I64, kNone, "k"),
    R279(4, Int, false, I64, kNone, "criterion"),
    R279(7, Flag, true, I64, kNone, "no intercept"),
    R279(5, Array, false, Real, (ArgCount{1, 2, 3, nullptr}), "x"),
    R279(6, Array, false, Real, (ArgCount{1, 2, -1, nullptr}), "y"),
    R279(11, Array, true, Real, (ArgCount{1, 2, -1, nullptr}), "weights"),
    R279(12, Array, true, Real, (ArgCount{1, 2, -1, nullptr}), "frequencies"),
    R279(13, Store, true, Real, kNone, "sum of the absolute errors"),
    R279(14, Store, true, Real, kNone, "largest absolute error"),
    R279(15, Store, true, Real, kNone, "Lp norm of the residuals"),
    R279(16, Store, true, Real, kNone, "scale"),
    R279(17, Array, true, Real, (ArgCount{1, 2, -1, nullptr}), "residuals"),
    R279(18, Array, true, Real, (ArgCount{0, -1, -1, count_pp}), "R"),
    R279(19, Store, true, I64, kNone, "rank"),
    R279(20, Store, true, I64, kNone, "iterations"),
    R279(21, Store, true, Real, kNone, "degrees of freedom"),
    R279(22, Store, true, I64, kNone, "rows with missing values"),
    R279(23, Array, false, Real, (ArgCount{0, -1, -1, count_p}), "coefficients"),
    R279(8, Real, false, Real, kNone, "eps"),
    R279(9, Real, false, Real, kNone, "p"),
    R279(10, Real, false, Real, kNone, "tolerance"),
};
constexpr int kLpRows = 3;
constexpr int kBaseRows = static_cast<int>(sizeof kRows / sizeof kRows[0]) - kLpRows;

union Local {
    float f;
    double d;
};

double real_of(const Args &a, int pos) { return a.entry.dbl ? a.real[pos].d : a.real[pos].f; }

}  // namespace

extern "C" void MATHSTAT_279(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("LNORMREGRESS")) return;
    Args a;
    numlink_args_begin(a, argv, "LNORMREGRESS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, kBaseRows, 279);
    const int64_t crit = a.slot[4].i;
    if (crit == 2) numlink_args_check(a, kRows + kBaseRows, kLpRows, 279);
    Local sea{}, aemax{}, norm{}, scale{}, df{};
    int64_t rank = 0, itn = 0, missing = 0;
    CallVector v;
    v.clear();
    auto address = [&](int pos, int64_t code) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(a.slot[pos].data);
    };
    auto local = [&](int pos, int64_t code, void *where) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(where);
    };
    address(11, 15400);
    address(12, 11790);
    if (a.slot[7].given) v.push(int64_t{13350});
    local(19, 14110, &rank);
    local(20, NUMLIB_OPT_LNORM_ITERATIONS, &itn);
    local(22, NUMLIB_OPT_LNORM_N_MISSING, &missing);
    local(13, NUMLIB_OPT_LNORM_SEA, &sea);
    local(14, NUMLIB_OPT_LNORM_AEMAX, &aemax);
    address(18, NUMLIB_OPT_LNORM_R);
    local(21, NUMLIB_OPT_LNORM_DF, &df);
    address(17, NUMLIB_OPT_LNORM_RESIDUAL);
    local(16, NUMLIB_OPT_LNORM_SCALE, &scale);
    local(15, NUMLIB_OPT_LNORM_RES_LP, &norm);
    v.end();
    const int64_t n = a.slot[2].i, k = a.slot[3].i, *w = v.w;
    void *x = a.slot[5].data, *y = a.slot[6].data, *coef = a.slot[23].data;
    const int64_t ret = 14280;
    if (crit == 2) {
        const double pw = real_of(a, 9), tol = real_of(a, 10), eps = real_of(a, 8);
        const int64_t llp = NUMLIB_OPT_LNORM_LLP, tc = NUMLIB_OPT_LNORM_TOLERANCE, ec = NUMLIB_OPT_LNORM_EPS;
        if (a.entry.dbl)
            imsls_d_Lnorm_regression(n, k, static_cast<double *>(x), static_cast<double *>(y), llp, pw, ret, coef, tc,
                                     tol, ec, eps, NUMLINK_W10(w, 0), NUMLINK_W10(w, 10), NUMLINK_W10(w, 20),
                                     NUMLINK_W10(w, 30));
        else
            imsls_f_Lnorm_regression(n, k, static_cast<float *>(x), static_cast<float *>(y), llp, pw, ret, coef, tc,
                                     tol, ec, eps, NUMLINK_W10(w, 0), NUMLINK_W10(w, 10), NUMLINK_W10(w, 20),
                                     NUMLINK_W10(w, 30));
    } else {
        const int64_t code = crit == 1 ? NUMLIB_OPT_LNORM_LAV : NUMLIB_OPT_LNORM_LMV;
        if (a.entry.dbl)
            imsls_d_Lnorm_regression(n, k, static_cast<double *>(x), static_cast<double *>(y), code, ret, coef,
                                     NUMLINK_W10(w, 0), NUMLINK_W10(w, 10), NUMLINK_W10(w, 20), NUMLINK_W10(w, 30));
        else
            imsls_f_Lnorm_regression(n, k, static_cast<float *>(x), static_cast<float *>(y), code, ret, coef,
                                     NUMLINK_W10(w, 0), NUMLINK_W10(w, 10), NUMLINK_W10(w, 20), NUMLINK_W10(w, 30));
    }
    int64_t status = 0;
    cmast_opi_clear_errors(0, &status, a.status, 1);
    const bool d = a.entry.dbl;
    const struct {
        int pos;
        const Local *l;
    } reals[] = {{13, &sea}, {14, &aemax}, {15, &norm}, {16, &scale}, {21, &df}};
    for (const auto &r : reals)
        if (a.slot[r.pos].given) numlink_store_real(a, r.pos, d ? r.l->d : r.l->f);
    if (a.slot[19].given) numlink_store_int(a, 19, rank);
    if (a.slot[20].given) numlink_store_int(a, 20, itn);
    if (a.slot[22].given) numlink_store_int(a, 22, missing);
}
