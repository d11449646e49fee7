// Nonparametric tests on blocked data: Friedman's test (FRIEDMANS_TEST) and
// Cochran's Q (COCHRANQ). Entries called directly; reals the entry takes by
// value are read in the working precision and widened to double.
#include <cstdint>

#include <numlib/nonparam.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kNone{0, -1, -1, nullptr};
constexpr ArgCount kCount(int a) { return {1, static_cast<int8_t>(a), -1, nullptr}; }
constexpr ArgCount kTable(int a, int b) { return {1, static_cast<int8_t>(a), static_cast<int8_t>(b), nullptr}; }
constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kRows[] = {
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

void push_option(CallVector &v, const Args &a, int pos, int64_t code) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
}

// A Real position's value, widened to double.
double real_value(const Args &a, int pos) {
    return a.entry.dbl ? *static_cast<const double *>(a.slot[pos].data)
                       : static_cast<double>(*static_cast<const float *>(a.slot[pos].data));
}

void check_stat(Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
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
    push_option(v, a, 9, NUMLIB_NP_LSD);
    push_option(v, a, 7, NUMLIB_NP_STATS);
    push_option(v, a, 8, NUMLIB_NP_SUM_RANK);
    v.end();
    const int64_t nb = a.slot[3].i, nt = a.slot[4].i, *w = v.w;
    const int64_t f = NUMLIB_NP_FUZZ, l = NUMLIB_NP_LEVEL;
    const double p = a.entry.dbl
                         ? imsls_d_friedmans_test(nb, nt, static_cast<double *>(a.slot[2].data), f, fuzz, l, level,
                                                  NUMLINK_W10(w, 0), int64_t{0})
                         : imsls_f_friedmans_test(nb, nt, static_cast<float *>(a.slot[2].data), f, fuzz, l, level,
                                                  NUMLINK_W10(w, 0), int64_t{0});
    numlink_store_real(a, 10, p);
    check_stat(a);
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
    check_stat(a);
}
