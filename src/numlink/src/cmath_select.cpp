// Selection of regressors: best subsets ALLBEST (MATHSTAT_100) and stepwise
// STEPWISE (MATHSTAT_192) over imsls_?_regression_selection and
// imsls_?_regression_stepwise. Every output is sized by the check table from
// the inputs alone.
#include <numlib/numlib.h>
#include <numlib/regression_select.h>

#include <cstdint>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

int64_t clamp0(int64_t v) { return v < 0 ? 0 : v; }
int64_t mul(int64_t a, int64_t b) {
    int64_t r = 0;
    return __builtin_mul_overflow(clamp0(a), clamp0(b), &r) ? INT64_MAX : r;
}
int64_t add1(int64_t a) { return a == INT64_MAX ? a : a + 1; }

// ---- MATHSTAT_100 ----

// Largest subset size, subsets kept per size, best regressions.
int64_t nsize100(const Args &a) { return a.slot[8].given ? a.slot[8].i : a.slot[5].i; }
int64_t good100(const Args &a) { return a.slot[12].given ? a.slot[12].i : 10; }
int64_t best100(const Args &a) { return a.slot[11].given ? a.slot[11].i : 1; }
bool r2_100(const Args &a) { return !a.slot[9].given && !a.slot[10].given; }
int64_t size_index(const Args &a) { return add1(clamp0(nsize100(a))); }
int64_t crit_count(const Args &a) { return mul(nsize100(a), good100(a)); }
int64_t var_count(const Args &a) {
    const int64_t s = clamp0(nsize100(a));
    return mul(good100(a), s % 2 == 0 ? mul(s / 2, s + 1) : mul(s, (s + 1) / 2));
}
int64_t slots100(const Args &a) { return r2_100(a) ? mul(nsize100(a), best100(a)) : clamp0(best100(a)); }
int64_t coef_index_count(const Args &a) { return add1(slots100(a)); }
int64_t coef_count(const Args &a) {
    const int64_t s = clamp0(nsize100(a));
    const int64_t per = r2_100(a) ? (s % 2 == 0 ? mul(s / 2, s + 1) : mul(s, (s + 1) / 2)) : clamp0(a.slot[5].i);
    return mul(5, mul(best100(a), per));
}
int64_t m_squared(const Args &a) { return mul(a.slot[5].i + 1, a.slot[5].i + 1); }
int64_t m_count(const Args &a) { return add1(clamp0(a.slot[5].i)); }

#define R100(pos, kind, opt, elt, count, when, what) \
    { 100, pos, ArgKind::kind, opt, Elt::elt, count, 0, when, what }

// The first of each pair is required with its partner (the second, read first).
const ArgRow kRows100[] = {
    R100(4, Size, false, I64, kNone, -1, "n_rows"),
    R100(5, Size, false, I64, kNone, -1, "n_candidate"),
    R100(2, Array, false, Real, (ArgCount{1, 4, 5, nullptr}), -1, "candidate variables"),
    R100(3, Array, false, Real, (ArgCount{1, 4, -1, nullptr}), -1, "dependent variable"),
    R100(6, Array, true, Real, (ArgCount{1, 4, -1, nullptr}), -1, "weights"),
    R100(7, Array, true, Real, (ArgCount{1, 4, -1, nullptr}), -1, "frequencies"),
    R100(8, Int, true, I64, kNone, -1, "R-squared subset size"),
    R100(9, Flag, true, I64, kNone, -1, "adjusted R-squared"),
    R100(10, Flag, true, I64, kNone, -1, "Mallows' Cp"),
    R100(11, Int, true, I64, kNone, -1, "max_n_best"),
    R100(12, Int, true, I64, kNone, -1, "max_n_good_saved"),
    R100(14, Array, true, Real, (ArgCount{0, -1, -1, m_squared}), -1, "cross-products matrix"),
    R100(13, Int, false, I64, kNone, 14, "number of observations"),
    R100(16, Array, true, Real, (ArgCount{0, -1, -1, crit_count}), -1, "criterion values"),
    R100(15, Array, false, I64, (ArgCount{0, -1, -1, size_index}), 16, "criterion index"),
    R100(18, Array, true, I64, (ArgCount{0, -1, -1, var_count}), -1, "variables"),
    R100(17, Array, false, I64, (ArgCount{0, -1, -1, size_index}), 18, "variable index"),
    R100(20, Array, true, Real, (ArgCount{0, -1, -1, coef_count}), -1, "coefficient statistics"),
    R100(19, Array, false, I64, (ArgCount{0, -1, -1, coef_index_count}), 20, "coefficient index"),
};

// ---- MATHSTAT_192 ----

int64_t c4(const Args &a) { return mul(a.slot[5].i, 4); }

#define R192(pos, kind, opt, elt, count, when, what) \
    { 192, pos, ArgKind::kind, opt, Elt::elt, count, 0, when, what }

const ArgRow kRows192[] = {
    R192(4, Size, false, I64, kNone, -1, "n"),
    R192(5, Size, false, I64, kNone, -1, "c"),
    R192(2, Array, false, Real, (ArgCount{1, 4, 5, nullptr}), -1, "candidate variables"),
    R192(3, Array, false, Real, (ArgCount{1, 4, -1, nullptr}), -1, "dependent variable"),
    R192(6, Flag, true, I64, kNone, -1, "first step"),
    R192(7, Flag, true, I64, kNone, -1, "intermediate step"),
    R192(8, Flag, true, I64, kNone, -1, "last step"),
    R192(9, Flag, true, I64, kNone, -1, "all steps"),
    R192(10, Flag, true, I64, kNone, -1, "forward"),
    R192(11, Flag, true, I64, kNone, -1, "backward"),
    R192(12, Flag, true, I64, kNone, -1, "stepwise"),
    R192(13, Int, true, I64, kNone, -1, "number of steps"),
    R192(14, Int, true, I64, kNone, -1, "forced levels"),
    R192(16, Array, true, I64, (ArgCount{0, -1, -1, m_count}), -1, "levels"),
    R192(17, Real, true, Real, kNone, -1, "p-value to enter"),
    R192(18, Real, true, Real, kNone, -1, "p-value to leave"),
    R192(19, Real, true, Real, kNone, -1, "tolerance"),
    R192(20, Array, true, Real, (ArgCount{1, 4, -1, nullptr}), -1, "frequencies"),
    R192(21, Array, true, Real, (ArgCount{1, 4, -1, nullptr}), -1, "weights"),
    R192(22, Array, true, Real, (ArgCount{0, -1, -1, m_squared}), -1, "cross-products matrix"),
    R192(15, Int, false, I64, kNone, 22, "number of observations"),
    R192(23, Array, true, I64, (ArgCount{0, -1, -1, m_count}), -1, "variables in the model"),
    R192(24, Array, true, Real, (ArgCount{15, -1, -1, nullptr}), -1, "analysis of variance"),
    R192(25, Array, true, Real, (ArgCount{0, -1, -1, c4}), -1, "coefficient tests"),
    R192(26, Array, true, Real, (ArgCount{1, 5, -1, nullptr}), -1, "variance inflation factors"),
    R192(27, Array, true, I64, (ArgCount{1, -1, -1, nullptr}), -1, "end flag"),
    R192(28, Array, true, Real, (ArgCount{0, -1, -1, m_squared}), -1, "swept matrix"),
    R192(29, Array, true, I64, (ArgCount{0, -1, -1, m_count}), -1, "history"),
};

cmast_vfcn pick(bool dbl, void (*d)(int64_t, int64_t, double *, double *, ...),
                void (*f)(int64_t, int64_t, float *, float *, ...)) {
    return dbl ? reinterpret_cast<cmast_vfcn>(d) : reinterpret_cast<cmast_vfcn>(f);
}

// n, c and the data's addresses.
void push_data(CallVector &v, const Args &a) {
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
}

}  // namespace

extern "C" void MATHSTAT_100(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ALLBEST")) return;
    Args a;
    numlink_args_begin(a, argv, "ALLBEST", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows100, 100);
    const ArgSlot *s = a.slot;
    CallVector v;
    push_data(v, a);
    v.push(int64_t{NUMLIB_OPT_SEL_NO_PRINT});
    auto pair = [&](int first, int second, int64_t code) {
        if (!s[second].given) return;
        v.push(code);
        v.push(s[first].data);
        v.push(s[second].data);
    };
    numlink_push_given(a, v, NUMLIB_OPT_SEL_WEIGHTS, 6);
    numlink_push_given(a, v, NUMLIB_OPT_SEL_FREQUENCIES, 7);
    numlink_push_given_int(a, v, NUMLIB_OPT_SEL_R_SQUARED, 8);
    if (s[9].given) v.push(int64_t{NUMLIB_OPT_SEL_ADJ_R_SQUARED});
    if (s[10].given) v.push(int64_t{NUMLIB_OPT_SEL_MALLOWS_CP});
    numlink_push_given_int(a, v, NUMLIB_OPT_SEL_MAX_N_BEST, 11);
    numlink_push_given_int(a, v, NUMLIB_OPT_SEL_MAX_N_GOOD, 12);
    if (s[14].given) {
        v.push(int64_t{NUMLIB_OPT_SEL_COV_NOBS});
        v.push(s[13].i);
        v.push(s[14].data);
    }
    pair(15, 16, NUMLIB_OPT_SEL_CRITERIONS);
    pair(17, 18, NUMLIB_OPT_SEL_VARIABLES);
    pair(19, 20, NUMLIB_OPT_SEL_COEF_STATISTICS);
    v.end();
    cmast_call_void_fcn(pick(a.entry.dbl, imsls_d_regression_selection, imsls_f_regression_selection), v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_192(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("STEPWISE")) return;
    Args a;
    numlink_args_begin(a, argv, "STEPWISE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows192, 192);
    const ArgSlot *s = a.slot;
    CallVector v;
    push_data(v, a);
    // Switch flags in this order: the last of a group wins.
    const struct {
        int pos;
        int64_t code;
    } flags[] = {{6, NUMLIB_OPT_STEP_FIRST},    {7, NUMLIB_OPT_STEP_INTERMEDIATE}, {8, NUMLIB_OPT_STEP_LAST},
                 {9, NUMLIB_OPT_STEP_ALL},      {11, NUMLIB_OPT_STEP_BACKWARD},    {10, NUMLIB_OPT_STEP_FORWARD},
                 {12, NUMLIB_OPT_STEP_STEPWISE}};
    for (const auto &f : flags)
        if (s[f.pos].given) v.push(f.code);
    numlink_push_given(a, v, NUMLIB_OPT_SEL_WEIGHTS, 21);
    numlink_push_given(a, v, NUMLIB_OPT_SEL_FREQUENCIES, 20);
    if (s[22].given) {
        v.push(int64_t{NUMLIB_OPT_SEL_COV_NOBS});
        v.push(s[15].i);
        v.push(s[22].data);
    }
    numlink_push_given_int(a, v, NUMLIB_OPT_STEP_FORCE, 14);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_LEVELS, 16);
    numlink_push_given_int(a, v, NUMLIB_OPT_STEP_N_STEPS, 13);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_P_IN, 17);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_P_OUT, 18);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_TOLERANCE, 19);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_ANOVA_TABLE, 24);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_COEF_T_TESTS, 25);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_COEF_VIF, 26);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_END, 27);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_SWEPT, 28);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_IN_MODEL, 23);
    numlink_push_given(a, v, NUMLIB_OPT_STEP_HISTORY, 29);
    v.end();
    cmast_call_void_fcn(pick(a.entry.dbl, imsls_d_regression_stepwise, imsls_f_regression_stepwise), v.w);
    numlink_check_stat(a);
}
