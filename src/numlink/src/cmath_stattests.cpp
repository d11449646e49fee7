// Classical tests: chi-squared goodness of fit against a language
// distribution function (CHISQTEST), one and two normal samples (NORM1SAMP,
// NORM2SAMP), the sign test (SIGNTEST), normality (NORMALITY) and
// Wilcoxon's tests (WILCOXON). Entries called directly; triples and pairs the
// library writes go to locals and are copied after the error check.
#include <cstdint>
#include <initializer_list>

#include <numlib/statistics.h>

#include "callbacks.h"
#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
float f_chisqtest_fcn(float x);
double d_chisqtest_fcn(double x);
}

namespace {

// The distribution function last named in a CHISQTEST call.
void *s_idUserRoutine = nullptr;
void *s_idUserRoutine_2 = nullptr;  // unused: CHISQTEST has one routine

int64_t cells(const Args &a) { return a.slot[3].i > 0 ? a.slot[3].i : 0; }
int64_t cutpoints(const Args &a) { return a.slot[3].i > 1 ? a.slot[3].i - 1 : 0; }

constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kRows[] = {
    {118, 2, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "function name"},
    {118, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of cells"},
    {118, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {118, 4, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "observations"},
    {118, 6, ArgKind::Array, true, Elt::Real, kCount(5), 0, -1, "frequencies"},
    {118, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "lower end of the range"},
    // Needed whenever the lower end is given.
    {118, 9, ArgKind::Real, false, Elt::Real, kNone, 0, 7, "upper end of the range"},
    {118, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "number of estimated parameters"},
    {118, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "equiprobable cutpoints"},
    {118, 11, ArgKind::Array, true, Elt::Real, {0, -1, -1, cells}, 0, -1, "contributions"},
    {118, 12, ArgKind::Array, true, Elt::Real, {0, -1, -1, cells}, 0, -1, "observed counts"},
    {118, 13, ArgKind::Array, true, Elt::Real, {0, -1, -1, cells}, 0, -1, "expected counts"},
    {118, 14, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "chi-squared"},
    {118, 15, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "degrees of freedom"},
    {118, 16, ArgKind::Array, false, Elt::Real, {0, -1, -1, cutpoints}, 0, -1, "cutpoints"},
    {118, 17, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},

    {167, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {167, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "observations"},
    {167, 4, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "hypothesized variance"},
    {167, 5, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "chi-squared test"},
    {167, 6, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval of the mean"},
    {167, 7, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval of the variance"},
    {167, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level of the mean"},
    {167, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level of the variance"},
    {167, 10, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "standard deviation"},
    {167, 11, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "hypothesized mean"},
    {167, 12, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "t test"},
    {167, 13, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "mean"},

    {168, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "N1"},
    {168, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "N2"},
    {168, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "first sample"},
    {168, 3, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "second sample"},
    {168, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level of the means"},
    {168, 7, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "hypothesized difference"},
    {168, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level of the variances"},
    {168, 9, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "hypothesized variance"},
    {168, 10, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "mean of the first sample"},
    {168, 11, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "mean of the second sample"},
    {168, 12, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval, equal variances"},
    {168, 13, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval, unequal variances"},
    {168, 14, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "t test, equal variances"},
    {168, 15, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "t test, unequal variances"},
    {168, 16, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "pooled variance"},
    {168, 17, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval of the common variance"},
    {168, 18, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "chi-squared test"},
    {168, 19, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "standard deviation of the first sample"},
    {168, 20, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "standard deviation of the second sample"},
    {168, 21, ArgKind::Array, true, Elt::Real, kN(2), 0, -1, "interval of the variance ratio"},
    {168, 22, ArgKind::Array, true, Elt::Real, kN(4), 0, -1, "F test"},
    {168, 23, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "difference of the means"},

    {186, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {186, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "observations"},
    {186, 4, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "probability"},
    {186, 5, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "percentile"},
    {186, 6, ArgKind::Array, true, Elt::I64, kN(1), 0, -1, "positive deviations"},
    {186, 7, ArgKind::Array, true, Elt::I64, kN(1), 0, -1, "zero deviations"},
    {186, 8, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},

    // Positions 6 to 8 are not used.
    {170, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {170, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "observations"},
    {170, 4, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "Lilliefors difference"},
    {170, 5, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "Shapiro-Wilk W"},
    {170, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},

    // WILCOXON: every call (1950), then the rank-sum (1951) or signed-rank
    // test (1952).
    {1950, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "N1"},
    {1950, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "first sample"},
    {1950, 5, ArgKind::Size, true, Elt::I64, kNone, 0, -1, "N2"},
    {1950, 6, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "fuzz"},
    {1950, 7, ArgKind::Array, true, Elt::Real, kN(10), 0, -1, "statistics"},
    {1951, 3, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "second sample"},
    {1951, 8, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},
    {1952, 8, ArgKind::Array, false, Elt::Real, kN(2), 0, -1, "p-values"},
};

// Words 4 to 60 of a vector, for the two-sample entries.
#define W_4_TO_60(w) (w)[4], (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], (w)[10], NUMLINK_W10(w, 11), \
    NUMLINK_W10(w, 21), NUMLINK_W10(w, 31), NUMLINK_W10(w, 41), NUMLINK_W10(w, 51)

// Locals for results the library writes: reals of the entry's precision
// and 64-bit degrees of freedom.
union Real {
    float f;
    double d;
};

struct Locals {
    bool dbl;
    Real r[16];
    int64_t df[4];
    double get(int i) const { return dbl ? r[i].d : r[i].f; }
};

// Elements 0 and 1 of a 2-element output, passed directly.
void push_pair(CallVector &v, const Args &a, int pos, int64_t code) {
    if (!a.slot[pos].given) return;
    const size_t size = a.entry.dbl ? sizeof(double) : sizeof(float);
    v.push(code);
    v.push(a.slot[pos].data);
    v.push(static_cast<char *>(a.slot[pos].data) + size);
}

// A triple (df, statistic, p) into locals df[d], r[i], r[i + 1].
void push_triple(CallVector &v, const Args &a, int pos, int64_t code, Locals &l, int d, int i) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(&l.df[d]);
    v.push(&l.r[i]);
    v.push(&l.r[i + 1]);
}

// Writes reals into a real output of the entry's precision.
void copy_out(const Args &a, int pos, const double *values, int n) {
    if (!a.slot[pos].given) return;
    for (int k = 0; k < n; ++k) {
        if (a.entry.dbl)
            static_cast<double *>(a.slot[pos].data)[k] = values[k];
        else
            static_cast<float *>(a.slot[pos].data)[k] = static_cast<float>(values[k]);
    }
}

void copy_triple(const Args &a, int pos, const Locals &l, int d, int i) {
    const double t[3] = {static_cast<double>(l.df[d]), l.get(i), l.get(i + 1)};
    copy_out(a, pos, t, 3);
}

void check_stat(Args &a) {
    numlink_check_stat(a);
}

}  // namespace

extern "C" void MATHSTAT_167(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NORM1SAMP")) return;
    Args a;
    numlink_args_begin(a, argv, "NORM1SAMP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 167);
    Locals l{};
    l.dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    numlink_push_given(a, v, NUMLIB_STAT_HYP_VARIANCE, 4);
    push_triple(v, a, 5, NUMLIB_STAT_CHI_SQ_TEST, l, 0, 0);
    push_pair(v, a, 6, NUMLIB_STAT_CI_MEAN);
    push_pair(v, a, 7, NUMLIB_STAT_CI_VARIANCE);
    numlink_push_given(a, v, NUMLIB_STAT_CONF_MEAN_2, 8);
    numlink_push_given(a, v, NUMLIB_STAT_CONF_VAR_2, 9);
    numlink_push_given(a, v, NUMLIB_STAT_STD_DEV, 10);
    numlink_push_given(a, v, NUMLIB_STAT_HYP_MEAN, 11);
    push_triple(v, a, 12, NUMLIB_STAT_T_TEST, l, 1, 2);
    v.end();
    const double mean =
        a.entry.dbl
            ? imsls_d_normal_one_sample(v.w[0], reinterpret_cast<double *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w))
            : imsls_f_normal_one_sample(v.w[0], reinterpret_cast<float *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w));
    check_stat(a);
    copy_triple(a, 5, l, 0, 0);
    copy_triple(a, 12, l, 1, 2);
    numlink_store_real(a, 13, mean);
}

extern "C" void MATHSTAT_168(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NORM2SAMP")) return;
    Args a;
    numlink_args_begin(a, argv, "NORM2SAMP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 168);
    Locals l{};
    l.dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[5].i);
    v.push(a.slot[3].data);
    numlink_push_given(a, v, NUMLIB_STAT_CONF_MEAN_2, 6);
    numlink_push_given(a, v, NUMLIB_STAT_HYP_MEAN, 7);
    numlink_push_given(a, v, NUMLIB_STAT_CONF_VAR_2, 8);
    numlink_push_given(a, v, NUMLIB_STAT_HYP_VARIANCE, 9);
    // Locals: r[0..1] means, r[2..3] t equal, r[4..6] t unequal (all real),
    // r[7..8] chi-squared, r[9..10] standard deviations, r[11..12] F.
    const bool means = a.slot[10].given || a.slot[11].given;
    const bool sds = a.slot[19].given || a.slot[20].given;
    if (means) {
        v.push(int64_t{NUMLIB_STAT_MEANS});
        v.push(&l.r[0]);
        v.push(&l.r[1]);
    }
    push_pair(v, a, 12, NUMLIB_STAT_CI_DIFF_EQUAL);
    push_pair(v, a, 13, NUMLIB_STAT_CI_DIFF_UNEQUAL);
    push_triple(v, a, 14, NUMLIB_STAT_T_TEST_EQUAL, l, 0, 2);
    if (a.slot[15].given) {
        v.push(int64_t{NUMLIB_STAT_T_TEST_UNEQUAL});
        v.push(&l.r[4]);
        v.push(&l.r[5]);
        v.push(&l.r[6]);
    }
    numlink_push_given(a, v, NUMLIB_STAT_POOLED_VARIANCE, 16);
    push_pair(v, a, 17, NUMLIB_STAT_CI_COMMON_VAR);
    push_triple(v, a, 18, NUMLIB_STAT_CHI_SQ_TEST, l, 1, 7);
    if (sds) {
        v.push(int64_t{NUMLIB_STAT_STD_DEVS});
        v.push(&l.r[9]);
        v.push(&l.r[10]);
    }
    push_pair(v, a, 21, NUMLIB_STAT_CI_RATIO_VAR);
    if (a.slot[22].given) {
        v.push(int64_t{NUMLIB_STAT_F_TEST});
        v.push(&l.df[2]);
        v.push(&l.df[3]);
        v.push(&l.r[11]);
        v.push(&l.r[12]);
    }
    v.end();
    const double diff =
        a.entry.dbl ? imsls_d_normal_two_sample(v.w[0], reinterpret_cast<double *>(v.w[1]), v.w[2],
                                                reinterpret_cast<double *>(v.w[3]), W_4_TO_60(v.w))
                    : imsls_f_normal_two_sample(v.w[0], reinterpret_cast<float *>(v.w[1]), v.w[2],
                                                reinterpret_cast<float *>(v.w[3]), W_4_TO_60(v.w));
    check_stat(a);
    if (a.slot[10].given) numlink_store_real(a, 10, l.get(0));
    if (a.slot[11].given) numlink_store_real(a, 11, l.get(1));
    if (a.slot[19].given) numlink_store_real(a, 19, l.get(9));
    if (a.slot[20].given) numlink_store_real(a, 20, l.get(10));
    copy_triple(a, 18, l, 1, 7);
    const double welch[3] = {l.get(4), l.get(5), l.get(6)};
    copy_out(a, 15, welch, 3);
    copy_triple(a, 14, l, 0, 2);
    const double f[4] = {static_cast<double>(l.df[2]), static_cast<double>(l.df[3]), l.get(11), l.get(12)};
    copy_out(a, 22, f, 4);
    numlink_store_real(a, 23, diff);
}

namespace {

struct PosCode {
    int pos;
    int64_t code;
};

// A one-sample entry (n, x, options) returning a p-value: the options of
// the given positions in order, the result stored into `result`.
void p_value_procedure(ZOL_VPTR argv[], const char *key, int procedure, std::initializer_list<PosCode> options,
                       double (*dbl_entry)(int64_t, double *, ...), float (*flt_entry)(int64_t, float *, ...),
                       int result) {
    if (cmast_init(key)) return;
    Args a;
    numlink_args_begin(a, argv, key, true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, procedure);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    for (const PosCode &o : options) numlink_push_given(a, v, o.code, o.pos);
    v.end();
    const double p = a.entry.dbl ? dbl_entry(v.w[0], reinterpret_cast<double *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w))
                                 : flt_entry(v.w[0], reinterpret_cast<float *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w));
    check_stat(a);
    numlink_store_real(a, result, p);
}

}  // namespace

extern "C" void MATHSTAT_186(int, ZOL_VPTR argv[], char *) {
    p_value_procedure(argv, "SIGNTEST", 186,
                      {{6, NUMLIB_STAT_N_POSITIVE}, {7, NUMLIB_STAT_N_ZERO}, {5, NUMLIB_STAT_PERCENTILE},
                       {4, NUMLIB_STAT_PERCENTAGE}},
                      imsls_d_sign_test, imsls_f_sign_test, 8);
}

extern "C" void MATHSTAT_170(int, ZOL_VPTR argv[], char *) {
    p_value_procedure(argv, "NORMALITY", 170, {{4, NUMLIB_STAT_LILLIEFORS}, {5, NUMLIB_STAT_SHAPIRO_WILK_W}},
                      imsls_d_normality_test, imsls_f_normality_test, 9);
}

namespace {

// The signed-rank entry takes its fuzz as a double by value.
template <class T>
void sign_rank(const Args &a) {
    T *x = static_cast<T *>(a.slot[2].data);
    const int64_t n = a.slot[4].i;
    auto call = [&](auto... tail) {
        if constexpr (sizeof(T) == sizeof(double))
            imsls_d_wilcoxon_sign_rank(n, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[8].data, tail..., int64_t{0});
        else
            imsls_f_wilcoxon_sign_rank(n, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[8].data, tail..., int64_t{0});
    };
    const int64_t stats = NUMLIB_STAT_WILCOXON_STATS, fuzz = NUMLIB_STAT_FUZZ_VALUE;
    if (a.slot[6].given) {
        const double f = static_cast<double>(*static_cast<const T *>(a.slot[6].data));
        if (a.slot[7].given)
            call(fuzz, f, stats, a.slot[7].data);
        else
            call(fuzz, f);
    } else if (a.slot[7].given) {
        call(stats, a.slot[7].data);
    } else {
        call();
    }
}

}  // namespace

extern "C" void MATHSTAT_195(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("WILCOXON")) return;
    Args a;
    numlink_args_begin(a, argv, "WILCOXON", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 1950);
    const bool rank_sum = a.slot[5].given;
    numlink_args_check(a, kRows, rank_sum ? 1951 : 1952);
    if (!rank_sum) {
        a.entry.dbl ? sign_rank<double>(a) : sign_rank<float>(a);
        check_stat(a);
        return;
    }
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[5].i);
    v.push(a.slot[3].data);
    numlink_push_given(a, v, NUMLIB_STAT_FUZZ, 6);
    numlink_push_given(a, v, NUMLIB_STAT_WILCOXON_STATS, 7);
    v.end();
    const double p = a.entry.dbl ? imsls_d_wilcoxon_rank_sum(v.w[0], reinterpret_cast<double *>(v.w[1]), v.w[2],
                                                              reinterpret_cast<double *>(v.w[3]), W_4_TO_60(v.w))
                                 : imsls_f_wilcoxon_rank_sum(v.w[0], reinterpret_cast<float *>(v.w[1]), v.w[2],
                                                              reinterpret_cast<float *>(v.w[3]), W_4_TO_60(v.w));
    check_stat(a);
    numlink_store_real(a, 8, p);
}

extern "C" float f_chisqtest_fcn(float x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return static_cast<float>(numlink_cb_real(NUMLINK_ID_MAIN, false, 1, &arg));
}
extern "C" double d_chisqtest_fcn(double x) {
    const CbArg arg = numlink_cb_real_arg(x);
    return numlink_cb_real(NUMLINK_ID_MAIN, true, 1, &arg);
}

namespace {

struct ChisqCall {
    const CallVector *v;
    bool dbl;
    double p;
};

void chisq_call(void *p) {
    ChisqCall &c = *static_cast<ChisqCall *>(p);
    const int64_t *w = c.v->w;
    if (c.dbl)
        c.p = imsls_d_chi_squared_test(d_chisqtest_fcn, w[1], w[2], reinterpret_cast<double *>(w[3]), W_4_TO_60(w));
    else
        c.p = imsls_f_chi_squared_test(f_chisqtest_fcn, w[1], w[2], reinterpret_cast<float *>(w[3]), W_4_TO_60(w));
}

}  // namespace

extern "C" void MATHSTAT_118(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CHISQTEST")) return;
    Args a;
    numlink_args_begin(a, argv, "CHISQTEST", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 118);
    CallContext ctx;
    numlink_ctx_routines(a, ctx, s_idUserRoutine, s_idUserRoutine_2, -1, "function name");
    const bool dbl = a.entry.dbl;
    CallVector v;
    v.clear();
    v.push(reinterpret_cast<const void *>(dbl ? reinterpret_cast<void (*)()>(d_chisqtest_fcn)
                                              : reinterpret_cast<void (*)()>(f_chisqtest_fcn)));
    v.push(a.slot[5].i);
    v.push(a.slot[3].i);
    v.push(a.slot[4].data);
    v.push(int64_t{NUMLIB_STAT_CUTPOINTS_USER});
    v.push(a.slot[16].data);
    if (a.slot[7].given) {
        v.push(int64_t{NUMLIB_STAT_RANGE});
        v.push(a.slot[7].data);
        v.push(a.slot[9].data);
    }
    if (a.slot[10].given) v.push(int64_t{NUMLIB_STAT_EQUAL_CUTPOINTS});
    numlink_push_given(a, v, NUMLIB_STAT_FREQUENCIES, 6);
    numlink_push_given_int(a, v, NUMLIB_STAT_N_PARAMETERS, 8);
    numlink_push_given(a, v, NUMLIB_STAT_CELL_COUNTS, 12);
    numlink_push_given(a, v, NUMLIB_STAT_CELL_EXPECTED, 13);
    numlink_push_given(a, v, NUMLIB_STAT_CELL_CHI_SQ, 11);
    numlink_push_given(a, v, NUMLIB_STAT_CHI_SQ_DF, 15);
    numlink_push_given(a, v, NUMLIB_STAT_CHI_SQUARED, 14);
    v.end();
    ChisqCall call{&v, dbl, 0};
    if (!numlink_cb_library_call(ctx, chisq_call, &call, nullptr)) return;
    check_stat(a);
    numlink_store_real(a, 17, call.p);
}
