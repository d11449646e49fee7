// Generalized linear models for categorical responses: CAT_GLM
// (MATHSTAT_282). The whole option list goes through the call vector, so
// every list reaches the entry with its closing 0.
#include <cstdint>

#include <numlib/catglm.h>
#include <numlib/numlib.h>
#include <numlib/survival.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "cmath_catglm.h"
#include "numlink_int.h"
#include "procedures.h"

cmast_vfcn numlink_catglm_fcn[2] = {NUMLINK_VFCN(imsls_f_categorical_glm), NUMLINK_VFCN(imsls_d_categorical_glm)};

NumlinkGlmShape numlink_glm_shape;
int64_t numlink_glm_n_coef(const Args &) { return numlink_glm_shape.coef; }
int64_t numlink_glm_n_values(const Args &) { return numlink_glm_shape.values; }
int64_t numlink_glm_n_regressors(const Args &) { return numlink_glm_shape.regressors; }
int64_t numlink_glm_n_stat(const Args &) {
    int64_t r = 0;
    return __builtin_mul_overflow(numlink_glm_shape.coef, int64_t{4}, &r) ? INT64_MAX : r;
}
int64_t numlink_glm_n_cov(const Args &) {
    int64_t r = 0;
    return __builtin_mul_overflow(numlink_glm_shape.coef, numlink_glm_shape.coef, &r) ? INT64_MAX : r;
}

// Negative counts count 0 (the entry refuses them).
int64_t numlink_glm_effect_vars(const Args &a) {
    const int64_t *nvef = static_cast<const int64_t *>(a.slot[29].data);
    int64_t total = 0;
    for (int64_t e = 0; e < a.slot[23].i; ++e)
        if (nvef[e] > 0 && __builtin_add_overflow(total, nvef[e], &total))
            numlink_refuse(a, 29, "variables per effect", "add up to more than 9223372036854775807");
    return total;
}

void numlink_glm_prepare(const Args &a, int result, bool survival) {
    int64_t nv = 0;  // two sizes, each possibly as low as -2^63
    if (__builtin_add_overflow(a.slot[20].i, a.slot[22].i, &nv)) nv = INT64_MIN + 1;
    if (a.slot[23].given) {
        const int64_t *idx = static_cast<const int64_t *>(a.slot[9].data);
        const int64_t k = numlink_glm_effect_vars(a);
        for (int64_t j = 0; j < k; ++j)
            if (idx[j] < 0 || idx[j] >= nv)
                numlink_refuse(a, 9, "effect variables", "must lie in 0 to %lld; element %lld is %lld",
                               static_cast<long long>(nv - 1), static_cast<long long>(j),
                               static_cast<long long>(idx[j]));
    }
    ZOL_VPTR out = a.argv[result];
    if (!out || (out->flags & (ZOL_V_STRUCT | ZOL_V_NOT_SCALAR)) || out->type == ZOL_TYP_STRING)
        numlink_refuse(a, result, "number of coefficients", "must be a scalar variable");
    const bool intercept = !a.slot[26].given;
    auto shape = survival ? numlib_survival_glm_shape : numlib_categorical_glm_shape;
    int64_t values = 0;
    const int64_t coef = shape(a.entry.dbl, a.slot[2].data, a.slot[27].i, a.slot[30].i, a.slot[20].i, a.slot[22].i,
                               a.slot[23].given ? a.slot[23].i : -1, static_cast<const int64_t *>(a.slot[29].data),
                               static_cast<const int64_t *>(a.slot[9].data), intercept,
                               a.slot[17].given ? a.slot[17].i : -1, a.slot[19].i, &values);
    const int64_t scale = survival && a.slot[19].i != 0 ? 1 : 0;
    numlink_glm_shape = coef < 0 ? NumlinkGlmShape{0, 0, 0}
                                 : NumlinkGlmShape{coef, values, coef - (intercept ? 1 : 0) - scale};
}

void numlink_glm_head(const Args &a, CallVector &v) {
    v.push(a.slot[27].i);
    v.push(a.slot[20].i);
    v.push(a.slot[22].i);
    v.push(a.slot[19].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_CGLM_X_COL_DIM});
    v.push(a.slot[30].i);
}

void numlink_glm_options(const Args &a, CallVector &v) {
    auto value = [&](int pos, int64_t code) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(a.slot[pos].i);
    };
    auto address = [&](int pos, int64_t code) {
        if (!a.slot[pos].given) return;
        v.push(code);
        v.push(a.slot[pos].data);
    };
    value(11, NUMLIB_CGLM_IFRQ);
    value(10, NUMLIB_CGLM_IFIX);
    value(13, NUMLIB_CGLM_IPAR);
    address(8, NUMLIB_CGLM_EPS);
    value(14, NUMLIB_CGLM_MAX_ITER);
    if (a.slot[26].given) v.push(int64_t{NUMLIB_CGLM_NO_INTERCEPT});
    if (a.slot[23].given) {
        v.push(int64_t{NUMLIB_CGLM_EFFECTS});
        v.push(a.slot[23].i);
        v.push(a.slot[29].data);
        v.push(a.slot[9].data);
    }
    if (a.slot[12].given) {
        v.push(int64_t{NUMLIB_CGLM_INIT_EST});
        v.push(a.slot[21].i);
        v.push(a.slot[12].data);
    }
    value(17, NUMLIB_CGLM_MAX_CLASS);
    if (a.slot[4].given) {
        v.push(int64_t{NUMLIB_CGLM_CLASS_INFO});
        v.push(a.slot[24].data);
        v.push(a.slot[4].data);
    }
    address(5, NUMLIB_CGLM_COEF_STAT);
    address(7, NUMLIB_CGLM_CRITERION);
    address(6, NUMLIB_CGLM_COV);
    address(18, NUMLIB_CGLM_MEANS);
    address(3, NUMLIB_CGLM_CASE);
    address(15, NUMLIB_CGLM_GRADIENT);
    address(28, NUMLIB_CGLM_OBS_STATUS);
    address(25, NUMLIB_CGLM_N_MISSING);
}

namespace {

constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }
constexpr ArgCount kBy(ArgCountFn f) { return {0, -1, -1, f}; }

#define R282(pos, kind, opt, elt, count, when, what) \
    { 282, pos, ArgKind::kind, opt, Elt::elt, count, 0, when, what }

// Inputs; 12 and 4 are read first as optional to learn whether they are
// given, then their partners (required with them) and their full counts.
const ArgRow kInputs[] = {
    R282(27, Size, false, I64, kNone, -1, "n_observations"),
    R282(20, Size, false, I64, kNone, -1, "n_class"),
    R282(22, Size, false, I64, kNone, -1, "n_continuous"),
    R282(19, Int, false, I64, kNone, -1, "model"),
    R282(30, Size, false, I64, kNone, -1, "x_col_dim"),
    R282(2, Array, false, Real, (ArgCount{1, 27, 30, nullptr}), -1, "x"),
    R282(11, Int, true, I64, kNone, -1, "ifrq"),
    R282(10, Int, true, I64, kNone, -1, "ifix"),
    R282(13, Int, true, I64, kNone, -1, "ipar"),
    R282(8, Real, true, Real, kNone, -1, "eps"),
    R282(14, Int, true, I64, kNone, -1, "maximum number of iterations"),
    R282(26, Flag, true, I64, kNone, -1, "no intercept"),
    R282(23, Size, true, I64, kNone, -1, "n_effects"),
    R282(29, Array, false, I64, kCount(23), 23, "variables per effect"),
    R282(9, Array, false, I64, kBy(numlink_glm_effect_vars), 23, "effect variables"),
    R282(12, Array, true, Real, kNone, -1, "initial estimates"),
    R282(21, Size, false, I64, kNone, 12, "number of initial estimates"),
    R282(12, Array, false, Real, kCount(21), 12, "initial estimates"),
    R282(17, Int, true, I64, kNone, -1, "largest number of class values"),
};

const ArgRow kOutputs[] = {
    R282(3, Array, true, Real, (ArgCount{5, 27, -1, nullptr}), -1, "case analysis"),
    R282(4, Array, true, Real, kBy(numlink_glm_n_values), -1, "class values"),
    R282(24, Array, false, I64, kCount(20), 4, "class value counts"),
    R282(5, Array, true, Real, kBy(numlink_glm_n_stat), -1, "coefficient statistics"),
    R282(6, Array, true, Real, kBy(numlink_glm_n_cov), -1, "covariance"),
    R282(7, Array, true, Real, kN(1), -1, "log-likelihood"),
    R282(15, Array, true, Real, kBy(numlink_glm_n_coef), -1, "gradient"),
    R282(18, Array, true, Real, kBy(numlink_glm_n_regressors), -1, "means"),
    R282(25, Array, true, I64, kN(1), -1, "rows with missing values"),
    R282(28, Array, true, I64, kCount(27), -1, "observation status"),
};

}  // namespace

extern "C" void MATHSTAT_282(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CAT_GLM")) return;
    Args a;
    numlink_args_begin(a, argv, "CAT_GLM", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kInputs, 282);
    numlink_glm_prepare(a, 31, false);
    numlink_args_check(a, kOutputs, 282);
    CallVector v;
    v.clear();
    numlink_glm_head(a, v);
    numlink_glm_options(a, v);
    v.end();
    ZOL_ALLTYPES t;
    t.l64 = cmast_call_mem32bit_fcn(numlink_catglm_fcn[a.entry.dbl], v.w);
    ZOL_StoreScalar(argv[31], ZOL_TYP_LONG64, &t);
    numlink_check_stat(a);
}
