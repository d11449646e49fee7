// Survival models for censored data: SURVIVAL_GLM (MATHSTAT_284), the fit
// and, on request, its survival estimates in the same call. The model block
// passes from the fit to the estimates and is freed before the closing
// check; after a failed fit the estimates are not run, so the check throws
// the fit's own error.
#include <cstdint>
#include <initializer_list>

#include <numlib/numlib.h>
#include <numlib/survival.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "cmath_catglm.h"
#include "cmath_survival.h"
#include "numlink_int.h"
#include "procedures.h"

cmast_vfcn numlink_survival_fcn[2] = {NUMLINK_VFCN(imsls_f_survival_glm), NUMLINK_VFCN(imsls_d_survival_glm)};
numlink_survival_est_f numlink_survival_est_float = imsls_f_survival_estimates;
numlink_survival_est_d numlink_survival_est_double = imsls_d_survival_estimates;

namespace {

constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }

int64_t positive(const Args &a, int pos) { return a.slot[pos].i > 0 ? a.slot[pos].i : 0; }
int64_t product(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? INT64_MAX : r;
}
int64_t maxit(const Args &a) { return a.slot[14].given ? a.slot[14].i : 30; }
constexpr ArgCount kBy(ArgCountFn f) { return {0, -1, -1, f}; }

int64_t n_case(const Args &a) { return product(positive(a, 27), maxit(a) == 0 ? 1 : 5); }
int64_t n_history(const Args &a) {
    int64_t rows = 0;
    if (maxit(a) < 0) return 0;
    return __builtin_add_overflow(maxit(a), int64_t{1}, &rows) ? INT64_MAX : product(rows, 5);
}
int64_t n_estimates(const Args &a) {
    return product(positive(a, 39), numlink_count_add(product(2, positive(a, 37)), 1));
}

#define R284(pos, kind, opt, elt, count, when, what) \
    { 284, pos, ArgKind::kind, opt, Elt::elt, count, 0, when, what }

// Inputs. A position with a partner is read first as optional to learn
// whether it is given, then the partner (required with it) and its count.
const ArgRow kInputs[] = {
    R284(27, Size, false, I64, kNone, -1, "n_observations"),
    R284(20, Size, false, I64, kNone, -1, "n_class"),
    R284(22, Size, false, I64, kNone, -1, "n_continuous"),
    R284(19, Int, false, I64, kNone, -1, "model"),
    R284(30, Size, false, I64, kNone, -1, "x_col_dim"),
    R284(2, Array, false, Real, (ArgCount{1, 27, 30, nullptr}), -1, "x"),
    R284(31, Int, true, I64, kNone, -1, "icen"),
    R284(32, Int, true, I64, kNone, -1, "ilt"),
    R284(33, Int, true, I64, kNone, -1, "irt"),
    R284(34, Int, true, I64, kNone, -1, "lp_max"),
    R284(11, Int, true, I64, kNone, -1, "ifrq"),
    R284(10, Int, true, I64, kNone, -1, "ifix"),
    R284(13, Int, true, I64, kNone, -1, "ipar"),
    R284(8, Real, true, Real, kNone, -1, "eps"),
    R284(14, Int, true, I64, kNone, -1, "max_iterations"),
    R284(26, Flag, true, I64, kNone, -1, "no intercept"),
    R284(23, Size, true, I64, kNone, -1, "n_effects"),
    R284(29, Array, false, I64, kCount(23), 23, "variables per effect"),
    R284(9, Array, false, I64, kBy(numlink_glm_effect_vars), 23, "effect variables"),
    R284(12, Array, true, Real, kNone, -1, "initial estimates"),
    R284(21, Size, false, I64, kNone, 12, "number of initial estimates"),
    R284(12, Array, false, Real, kCount(21), 12, "initial estimates"),
    R284(17, Int, true, I64, kNone, -1, "maxcl"),
    R284(41, Array, true, Real, kNone, -1, "survival estimates"),
    R284(37, Size, false, I64, kNone, 41, "number of observations for the estimates"),
    R284(38, Real, false, Real, kNone, 41, "first time point"),
    R284(39, Size, false, I64, kNone, 41, "npt"),
    R284(40, Real, false, Real, kNone, 41, "time spacing"),
};

const ArgRow kOutputs[] = {
    R284(3, Array, true, Real, kBy(n_case), -1, "case analysis"),
    R284(4, Array, true, Real, kBy(numlink_glm_n_values), -1, "class values"),
    R284(24, Array, false, I64, kCount(20), 4, "class value counts"),
    R284(5, Array, true, Real, kBy(numlink_glm_n_stat), -1, "coefficient statistics"),
    R284(6, Array, true, Real, kBy(numlink_glm_n_cov), -1, "covariance"),
    R284(7, Array, true, Real, kN(1), -1, "criterion"),
    R284(15, Array, true, Real, kBy(numlink_glm_n_coef), -1, "gradient"),
    R284(18, Array, true, Real, kBy(numlink_glm_n_regressors), -1, "means"),
    R284(25, Array, true, I64, kN(1), -1, "rows with missing values"),
    R284(28, Array, true, I64, kCount(27), -1, "observation status"),
    R284(36, Array, true, Real, kBy(n_history), -1, "iteration history"),
    R284(35, Array, false, I64, kN(1), 36, "iteration history rows"),
    R284(41, Array, false, Real, kBy(n_estimates), 41, "survival estimates"),
    R284(42, Array, false, Real, kCount(37), 41, "linear predictors"),
};

bool stat_failed() {
    const int t = imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

}  // namespace

extern "C" void MATHSTAT_284(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SURVIVAL_GLM")) return;
    Args a;
    numlink_args_begin(a, argv, "SURVIVAL_GLM", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kInputs, 284);
    // The estimates read that many rows of the data.
    if (a.slot[41].given && a.slot[37].i > a.slot[27].i)
        numlink_refuse(a, 37, "number of observations for the estimates", "must be at most n_observations (%lld); it is %lld",
                       static_cast<long long>(a.slot[27].i), static_cast<long long>(a.slot[37].i));
    numlink_glm_prepare(a, 43, true);
    numlink_args_check(a, kOutputs, 284);
    void *model = nullptr;
    CallVector v;
    v.clear();
    numlink_glm_head(a, v);
    if (a.slot[31].given || a.slot[32].given || a.slot[33].given) {
        v.push(int64_t{NUMLIB_SGLM_CENSORING});
        for (int pos : {31, 32, 33}) v.push(a.slot[pos].given ? a.slot[pos].i : int64_t{-1});
    }
    if (a.slot[41].given) {
        v.push(int64_t{NUMLIB_SGLM_MODEL_OUT});
        v.push(&model);
    }
    numlink_push_given_int(a, v, NUMLIB_SGLM_LP_MAX, 34);
    numlink_glm_options(a, v);
    if (a.slot[36].given) {
        v.push(int64_t{NUMLIB_SGLM_HISTORY});
        v.push(a.slot[35].data);
        v.push(a.slot[36].data);
    }
    v.end();
    ZOL_ALLTYPES t;
    t.l64 = cmast_call_mem32bit_fcn(numlink_survival_fcn[a.entry.dbl], v.w);
    ZOL_StoreScalar(argv[43], ZOL_TYP_LONG64, &t);
    // After a failed fit the estimates would start a new outermost call and
    // clear the fit's error: skip them, so the check below throws it.
    if (a.slot[41].given && !stat_failed()) {
        const int64_t n = a.slot[37].i, npt = a.slot[39].i, ret = NUMLIB_SGLM_ESTIMATES, lpc = NUMLIB_SGLM_EST_LP;
        if (a.entry.dbl)
            numlink_survival_est_double(model, n, static_cast<double *>(a.slot[2].data), a.real[38].d, npt,
                                        a.real[40].d, ret, a.slot[41].data, lpc, a.slot[42].data, int64_t{0});
        else
            numlink_survival_est_float(model, n, static_cast<float *>(a.slot[2].data), a.real[38].f, npt, a.real[40].f,
                                       ret, a.slot[41].data, lpc, a.slot[42].data, int64_t{0});
    }
    // Freed before the check, which throws on an error (the held error stays).
    if (model) imsl_free_allocated_memory(model);
    numlink_check_stat(a);
}
