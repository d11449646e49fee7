// Tests on a two-way contingency table (CONTINGENCY). The entry is called
// directly; the two chi-squared triples go to locals and are copied into the
// caller's arrays after the error check.
#include <cstdint>

#include <numlib/statistics.h>

#include "cmath_push.h"
#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// (r + 1)(c + 1): the table with its margins (0 when r or c is not positive;
// the entry refuses those).
int64_t bordered(const Args &a) {
    const int64_t r = a.slot[3].i, c = a.slot[4].i;
    if (r <= 0 || c <= 0) return 0;
    int64_t n = 0;
    if (__builtin_mul_overflow(r + 1, c + 1, &n)) return INT64_MAX;
    return n;
}

constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kRows[] = {
    {125, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of rows"},
    {125, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of columns"},
    {125, 2, ArgKind::Array, false, Elt::Real, {1, 3, 4, nullptr}, 0, -1, "table"},
    {125, 5, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "Pearson chi-squared test"},
    {125, 6, ArgKind::Array, true, Elt::Real, kN(3), 0, -1, "likelihood-ratio test"},
    {125, 7, ArgKind::Array, true, Elt::Real, {0, -1, -1, bordered}, 0, -1, "expected values"},
    {125, 8, ArgKind::Array, true, Elt::Real, {0, -1, -1, bordered}, 0, -1, "contributions to chi-squared"},
    {125, 9, ArgKind::Array, true, Elt::Real, kN(5), 0, -1, "chi-squared statistics"},
    {125, 10, ArgKind::Array, true, Elt::Real, kN(23 * 5), 0, -1, "measures of association"},
    {125, 11, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "p-value"},
};

union Real {
    float f;
    double d;
};

// A triple (df, statistic, p) the entry writes into locals.
struct Triple {
    int64_t df = 0;
    Real s{}, p{};
};

void push_triple(CallVector &v, const Args &a, int pos, int64_t code, Triple &t) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(&t.df);
    v.push(&t.s);
    v.push(&t.p);
}

void copy_triple(const Args &a, int pos, const Triple &t) {
    if (!a.slot[pos].given) return;
    if (a.entry.dbl) {
        double *o = static_cast<double *>(a.slot[pos].data);
        o[0] = static_cast<double>(t.df);
        o[1] = t.s.d;
        o[2] = t.p.d;
    } else {
        float *o = static_cast<float *>(a.slot[pos].data);
        o[0] = static_cast<float>(t.df);
        o[1] = t.s.f;
        o[2] = t.p.f;
    }
}

}  // namespace

extern "C" void MATHSTAT_125(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CONTINGENCY")) return;
    Args a;
    numlink_args_begin(a, argv, "CONTINGENCY", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 125);
    Triple pearson, lr;
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    push_triple(v, a, 5, NUMLIB_STAT_CHI_SQUARED, pearson);
    push_triple(v, a, 6, NUMLIB_STAT_LR_CHI_SQUARED, lr);
    numlink_push_given(a, v, NUMLIB_STAT_EXPECTED, 7);
    numlink_push_given(a, v, NUMLIB_STAT_CHI_SQ_CONTRIB, 8);
    numlink_push_given(a, v, NUMLIB_STAT_CHI_SQ_STATS, 9);
    numlink_push_given(a, v, NUMLIB_STAT_ASSOCIATION, 10);
    v.end();
    const double p = a.entry.dbl ? imsls_d_contingency_table(v.w[0], v.w[1], reinterpret_cast<double *>(v.w[2]),
                                                             NUMLINK_W10(v.w, 3), NUMLINK_W10(v.w, 13))
                                 : imsls_f_contingency_table(v.w[0], v.w[1], reinterpret_cast<float *>(v.w[2]),
                                                             NUMLINK_W10(v.w, 3), NUMLINK_W10(v.w, 13));
    numlink_check_stat(a);
    copy_triple(a, 5, pearson);
    copy_triple(a, 6, lr);
    numlink_store_real(a, 11, p);
}
