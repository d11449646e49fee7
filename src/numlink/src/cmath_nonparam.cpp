// Nonparametric tests: tie statistics (TIE_STATS), Friedman's test
// (FRIEDMANS_TEST), Cochran's Q (COCHRANQ) and the Kruskal-Wallis test
// and the k-sample trends test (both KTRENDS), Cox and Stuart's trend tests (CSTRENDS) and Noether's
// cyclical trend (NCTRENDS). Entries called
// directly; reals the entry takes by
// value are read in the working precision and widened to double.
#include <cstdint>

#include <numlib/nonparam.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kTable(int a, int b) { return {1, static_cast<int8_t>(a), static_cast<int8_t>(b), nullptr}; }
constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }

// Responses of KTRENDS (both procedures): the sum of the group sizes,
// refused when a size is negative or the sum leaves 32 bits.
int64_t group_total(const Args &a) {
    const int64_t *ni = static_cast<const int64_t *>(a.slot[2].data);
    int64_t total = 0;
    for (int64_t g = 0; g < a.slot[4].i; ++g) {
        if (ni[g] < 0)
            numlink_refuse(a, 2, "group sizes", "must not be negative; element %lld is %lld", static_cast<long long>(g),
                           static_cast<long long>(ni[g]));
        if (__builtin_add_overflow(total, ni[g], &total) || total > INT32_MAX)
            numlink_refuse(a, 2, "group sizes", "add up to more than 2147483647");
    }
    return total;
}

const ArgRow kRows[] = {
    {257, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {257, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "observations"},
    {257, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {257, 5, ArgKind::Array, false, Elt::Real, kN(4), 0, -1, "tie statistics"},

    {256, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {256, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "series"},
    {256, 4, ArgKind::Array, true, Elt::I64, kN(2), 0, -1, "dispersion test"},
    {256, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {256, 6, ArgKind::Array, true, Elt::I64, kN(8), 0, -1, "counts"},
    {256, 7, ArgKind::Array, true, Elt::I64, kN(1), 0, -1, "missing count"},
    {256, 8, ArgKind::Array, false, Elt::Real, kN(8), 0, -1, "results"},

    {258, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {258, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "series"},
    {258, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {258, 5, ArgKind::Array, true, Elt::I64, kN(6), 0, -1, "counts"},
    {258, 6, ArgKind::Array, true, Elt::I64, kN(1), 0, -1, "missing count"},
    {258, 7, ArgKind::Array, false, Elt::Real, kN(3), 0, -1, "p-values"},

    {259, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {259, 2, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "group sizes"},
    {259, 3, ArgKind::Array, false, Elt::Real, {0, -1, -1, group_total}, 0, -1, "responses"},
    {259, 5, ArgKind::Array, false, Elt::Real, kN(17), 0, -1, "results"},

    {260, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {260, 2, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "group sizes"},
    {260, 3, ArgKind::Array, false, Elt::Real, {0, -1, -1, group_total}, 0, -1, "responses"},
    {260, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {260, 6, ArgKind::Array, false, Elt::Real, kN(4), 0, -1, "results"},

    {261, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of blocks"},
    {261, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of treatments"},
    {261, 2, ArgKind::Array, false, Elt::Real, kTable(3, 4), 0, -1, "responses"},
    {261, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {261, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "level"},
    {261, 7, ArgKind::Array, true, Elt::Real, kN(NUMLIB_NP_FRIEDMAN_STATS), 0, -1, "statistics"},
    {261, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "rank sums"},
    {261, 9, ArgKind::Array, true, Elt::Real, kN(1), 0, -1, "least significant difference"},
    {261, 10, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},

    {252, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of observations"},
    {252, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of variables"},
    {252, 2, ArgKind::Array, false, Elt::Real, kTable(3, 4), 0, -1, "responses"},
    {252, 5, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "Q statistic"},
    {252, 6, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},
};

// A Real position's value, widened to double.
double real_value(const Args &a, int pos) {
    return a.entry.dbl ? *static_cast<const double *>(a.slot[pos].data)
                       : static_cast<double>(*static_cast<const float *>(a.slot[pos].data));
}

}  // namespace

extern "C" void MATHSTAT_261(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FRIEDMANS_TEST")) return;
    Args a;
    numlink_args_begin(a, argv, "FRIEDMANS_TEST", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 261);
    const double fuzz = real_value(a, 5), level = real_value(a, 6);
    // The optional outputs as option words; the zero-filled vector supplies
    // ten words and the closing 0 whatever is given.
    CallVector v;
    v.clear();
    numlink_push_given(a, v, NUMLIB_NP_LSD, 9);
    numlink_push_given(a, v, NUMLIB_NP_STATS, 7);
    numlink_push_given(a, v, NUMLIB_NP_SUM_RANK, 8);
    v.end();
    const int64_t nb = a.slot[3].i, nt = a.slot[4].i, *w = v.w;
    const int64_t f = NUMLIB_NP_FUZZ, l = NUMLIB_NP_LEVEL;
    const double p = a.entry.dbl
                         ? imsls_d_friedmans_test(nb, nt, static_cast<double *>(a.slot[2].data), f, fuzz, l, level,
                                                  NUMLINK_W10(w, 0), int64_t{0})
                         : imsls_f_friedmans_test(nb, nt, static_cast<float *>(a.slot[2].data), f, fuzz, l, level,
                                                  NUMLINK_W10(w, 0), int64_t{0});
    numlink_store_real(a, 10, p);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_252(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("COCHRANQ")) return;
    Args a;
    numlink_args_begin(a, argv, "COCHRANQ", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 252);
    const int64_t n = a.slot[3].i, k = a.slot[4].i, q = NUMLIB_NP_Q;
    const double p = a.entry.dbl
                         ? imsls_d_cochran_q_test(n, k, static_cast<double *>(a.slot[2].data), q, a.slot[5].data, int64_t{0})
                         : imsls_f_cochran_q_test(n, k, static_cast<float *>(a.slot[2].data), q, a.slot[5].data, int64_t{0});
    numlink_store_real(a, 6, p);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_257(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("TIE_STATS")) return;
    Args a;
    numlink_args_begin(a, argv, "TIE_STATS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 257);
    const int64_t n = a.slot[3].i, out = NUMLIB_NP_RETURN_USER, f = NUMLIB_NP_FUZZ;
    const double fuzz = real_value(a, 4);
    if (a.entry.dbl)
        imsls_d_tie_statistics(n, static_cast<double *>(a.slot[2].data), out, a.slot[5].data, f, fuzz, int64_t{0});
    else
        imsls_f_tie_statistics(n, static_cast<float *>(a.slot[2].data), out, a.slot[5].data, f, fuzz, int64_t{0});
    numlink_check_stat(a);
}

// The Kruskal-Wallis test shares the k-sample trends test's key, so its
// messages name KTRENDS.
extern "C" void MATHSTAT_260(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("KTRENDS")) return;
    Args a;
    numlink_args_begin(a, argv, "KTRENDS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 260);
    const int64_t k = a.slot[4].i, out = NUMLIB_NP_RETURN_USER, f = NUMLIB_NP_FUZZ;
    int64_t *ni = static_cast<int64_t *>(a.slot[2].data);
    const double fuzz = real_value(a, 5);
    if (a.entry.dbl)
        imsls_d_kruskal_wallis_test(k, ni, static_cast<double *>(a.slot[3].data), f, fuzz, out, a.slot[6].data,
                                    int64_t{0});
    else
        imsls_f_kruskal_wallis_test(k, ni, static_cast<float *>(a.slot[3].data), f, fuzz, out, a.slot[6].data,
                                    int64_t{0});
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_258(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NCTRENDS")) return;
    Args a;
    numlink_args_begin(a, argv, "NCTRENDS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 258);
    const double fuzz = real_value(a, 4);
    // Optional outputs from the zero-filled vector: ten words and a 0.
    CallVector v;
    v.clear();
    numlink_push_given(a, v, NUMLIB_NP_N_MISSING, 6);
    numlink_push_given(a, v, NUMLIB_NP_STATS, 5);
    v.end();
    const int64_t n = a.slot[3].i, out = NUMLIB_NP_RETURN_USER, f = NUMLIB_NP_FUZZ, *w = v.w;
    if (a.entry.dbl)
        imsls_d_noether_cyclical_trend(n, static_cast<double *>(a.slot[2].data), out, a.slot[7].data, f, fuzz,
                                       NUMLINK_W10(w, 0), int64_t{0});
    else
        imsls_f_noether_cyclical_trend(n, static_cast<float *>(a.slot[2].data), out, a.slot[7].data, f, fuzz,
                                       NUMLINK_W10(w, 0), int64_t{0});
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_256(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CSTRENDS")) return;
    Args a;
    numlink_args_begin(a, argv, "CSTRENDS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 256);
    const double fuzz = real_value(a, 5);
    // Optional words from the zero-filled vector: ten words and a 0.
    CallVector v;
    v.clear();
    numlink_push_given(a, v, NUMLIB_NP_N_MISSING, 7);
    numlink_push_given(a, v, NUMLIB_NP_STATS, 6);
    if (a.slot[4].given) {
        const int64_t *km = static_cast<const int64_t *>(a.slot[4].data);
        v.push(int64_t{NUMLIB_NP_DISPERSION});
        v.push(km[0]);
        v.push(km[1]);
    }
    v.end();
    const int64_t n = a.slot[3].i, out = NUMLIB_NP_RETURN_USER, f = NUMLIB_NP_FUZZ, *w = v.w;
    if (a.entry.dbl)
        imsls_d_cox_stuart_trends_test(n, static_cast<double *>(a.slot[2].data), out, a.slot[8].data, f, fuzz,
                                       NUMLINK_W10(w, 0), int64_t{0});
    else
        imsls_f_cox_stuart_trends_test(n, static_cast<float *>(a.slot[2].data), out, a.slot[8].data, f, fuzz,
                                       NUMLINK_W10(w, 0), int64_t{0});
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_259(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("KTRENDS")) return;
    Args a;
    numlink_args_begin(a, argv, "KTRENDS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 259);
    const int64_t k = a.slot[4].i, out = NUMLIB_NP_RETURN_USER;
    int64_t *ni = static_cast<int64_t *>(a.slot[2].data);
    if (a.entry.dbl)
        imsls_d_k_trends_test(k, ni, static_cast<double *>(a.slot[3].data), out, a.slot[5].data, int64_t{0});
    else
        imsls_f_k_trends_test(k, ni, static_cast<float *>(a.slot[3].data), out, a.slot[5].data, int64_t{0});
    numlink_check_stat(a);
}
