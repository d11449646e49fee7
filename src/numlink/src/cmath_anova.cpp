// Analysis of variance: the one-way layout (ANOVA1), Student-Newman-Keuls
// comparisons (MULTICOMP), and the binomial
// coefficient l_binom kept beside it (internal; no procedure calls it).
#include <cstdint>

#include <numlib/anova.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// Responses: the sum of the group counts (position 2), each at least 0.
int64_t oneway_responses(const Args &a) {
    const int64_t *n = static_cast<const int64_t *>(a.slot[2].data);
    int64_t total = 0;
    for (int64_t g = 0; g < a.slot[4].i; ++g) {
        // Tested before the sum, since a negative count could hide in a plausible total: 5 and -3
        // would size the responses at 2 while the first group alone has 5.
        if (n[g] < 0)
            numlink_refuse(a, 2, "group counts", "must not be negative; element %lld is %lld", static_cast<long long>(g),
                           static_cast<long long>(n[g]));
        // Both tests are needed: a count near the 64-bit maximum wraps the sum to a negative
        // value, which the comparison with INT32_MAX would let through.
        if (__builtin_add_overflow(total, n[g], &total) || total > INT32_MAX)
            numlink_refuse(a, 2, "group counts", "must sum to at most 2147483647");
    }
    return total;
}

// Intervals: 5 values for each of the g(g - 1)/2 pairs.
int64_t oneway_pairs(const Args &a) {
    const int64_t g = a.slot[4].i;
    // Fewer than two groups form no pair. A negative g must stop here too, because g(g - 1) turns
    // positive again: -3 would give 12, hence 30 values.
    if (g < 2) return 0;
    int64_t gg = 0, n = 0;
    // One of g and g - 1 is even, so the halving is exact. Four groups give 12, then 6 pairs and
    // 30 values.
    if (__builtin_mul_overflow(g, g - 1, &gg) || __builtin_mul_overflow(gg / 2, int64_t{5}, &n))
        numlink_refuse(a, 4, "number of groups", "is too large for the intervals");
    return n;
}

// Shared by the five kinds of interval, so their arrays all follow the same length rule.
constexpr ArgCount kPairs{0, -1, -1, oneway_pairs};

// Position 4 stands ahead of the counts it sizes, and those counts ahead of the responses, whose
// length is summed from them.
const ArgRow kRows[] = {
    {101, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {101, 2, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "group counts"},
    {101, 3, ArgKind::Array, false, Elt::Real, {0, -1, -1, oneway_responses}, 0, -1, "responses"},
    {101, 5, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence level"},
    {101, 6, ArgKind::Array, true, Elt::Real, {15, -1, -1, nullptr}, 0, -1, "analysis of variance table"},
    {101, 7, ArgKind::Array, true, Elt::Real, kPairs, 0, -1, "Scheffe intervals"},
    {101, 8, ArgKind::Array, true, Elt::Real, kPairs, 0, -1, "Bonferroni intervals"},
    {101, 9, ArgKind::Array, true, Elt::I64, kCount(4), 0, -1, "group counts used"},
    {101, 10, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "group means"},
    {101, 11, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "group standard deviations"},
    {101, 12, ArgKind::Array, true, Elt::Real, kPairs, 0, -1, "Sidak intervals"},
    {101, 13, ArgKind::Array, true, Elt::Real, kPairs, 0, -1, "LSD intervals"},
    {101, 14, ArgKind::Array, true, Elt::Real, kPairs, 0, -1, "Tukey-Kramer intervals"},
    {101, 15, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// Subsets: n_groups - 1 integers.
int64_t mcomp_subsets(const Args &a) { return numlink_count_pos(a.slot[3].i) - 1; }

// Position 3 leads because the means and the subsets take their lengths from it. Position 6 is
// double in either precision, unlike the other reals here.
const ArgRow kMcompRows[] = {
    {160, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of groups"},
    {160, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "group means"},
    {160, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "degrees of freedom"},
    {160, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "standard error"},
    {160, 6, ArgKind::Real, true, Elt::F64, kNone, 0, -1, "significance level"},
    {160, 7, ArgKind::Array, false, Elt::I64, {0, -1, -1, mcomp_subsets}, 0, -1, "subsets"},
};


}  // namespace

extern "C" void MATHSTAT_101(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ANOVA1")) return;
    Args a;
    numlink_args_begin(a, argv, "ANOVA1", true);
    // Settled before the check, because the Elt::Real rows mean float or double depending on it.
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 101);
    CallVector v;
    v.clear();
    numlink_push_given(a, v, NUMLIB_ANOVA_CONF, 5);
    numlink_push_given(a, v, NUMLIB_ANOVA_TABLE, 6);
    numlink_push_given(a, v, NUMLIB_ANOVA_SCHEFFE, 7);
    numlink_push_given(a, v, NUMLIB_ANOVA_BONFERRONI, 8);
    numlink_push_given(a, v, NUMLIB_ANOVA_GROUP_COUNTS, 9);
    numlink_push_given(a, v, NUMLIB_ANOVA_GROUP_MEANS, 10);
    numlink_push_given(a, v, NUMLIB_ANOVA_GROUP_STD_DEVS, 11);
    numlink_push_given(a, v, NUMLIB_ANOVA_SIDAK, 12);
    numlink_push_given(a, v, NUMLIB_ANOVA_LSD, 13);
    numlink_push_given(a, v, NUMLIB_ANOVA_TUKEY, 14);
    v.end();
    int64_t *n = static_cast<int64_t *>(a.slot[2].data);
    // The branches differ only in the library entry and the type of the responses; counts and
    // options are common to both.
    if (a.entry.dbl)
        numlink_store_real(a, 15,
                           imsls_d_anova_oneway(a.slot[4].i, n, static_cast<double *>(a.slot[3].data), NUMLINK_OPT38(v.w)));
    else
        numlink_store_real(a, 15,
                           imsls_f_anova_oneway(a.slot[4].i, n, static_cast<float *>(a.slot[3].data), NUMLINK_OPT38(v.w)));
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_160(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MULTICOMP")) return;
    Args a;
    numlink_args_begin(a, argv, "MULTICOMP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kMcompRows, 160);
    const int64_t g = a.slot[3].i;
    void *means = a.slot[2].data, *out = a.slot[7].data;
    // Kept as 64-bit variables because a variable argument list converts nothing to the width the
    // callee reads. The zero ends the options.
    const int64_t ret = NUMLIB_OPT_STAT_RETURN_USER, lvl = NUMLIB_MCOMP_ALPHA, end = 0;
    if (a.entry.dbl) {
        double *m = static_cast<double *>(means);
        // Without position 6 the code and its value are both left out, so the list ends right
        // after the subsets.
        if (a.slot[6].given)
            imsls_d_multiple_comparisons(g, m, a.slot[4].i, a.real[5].d, ret, out, lvl, a.real[6].d, end);
        else
            imsls_d_multiple_comparisons(g, m, a.slot[4].i, a.real[5].d, ret, out, end);
    } else {
        float *m = static_cast<float *>(means);
        // The level is read from the double member even in this float branch, as its row declares
        // F64; the standard error follows the entry's precision.
        if (a.slot[6].given)
            imsls_f_multiple_comparisons(g, m, a.slot[4].i, a.real[5].f, ret, out, lvl, a.real[6].d, end);
        else
            imsls_f_multiple_comparisons(g, m, a.slot[4].i, a.real[5].f, ret, out, end);
    }
    numlink_check_stat(a);
}

// C(n, k) in double: 0 for k < 0 or k > n (the product form would give 1).
extern "C" double l_binom(const int32_t *n, const int32_t *k) {
    // Widened so that nn + 1 and nn - kk cannot overflow at the 32-bit limits.
    const int64_t nn = *n, kk = *k;
    // A negative n also ends here, since any k that is not negative exceeds it.
    if (kk < 0 || kk > nn) return 0.0;
    // C(n, k) equals C(n, n - k), so the shorter product is used: C(10, 8) takes 2 steps instead
    // of 8. With k of 0 or n the loop is skipped and 1 is returned.
    const int64_t m = kk < nn - kk ? kk : nn - kk;
    double r = 1.0, s = 0.0;
    for (int64_t i = 1; i <= m; ++i) {
        s += 1.0;
        // Multiplying before dividing keeps r at C(n, i) after step i, a whole number until the
        // products outgrow double's exact integers. For C(5, 2), r goes 5 * 1 / 1 = 5, then 4 * 5
        // / 2 = 10.
        r = (static_cast<double>(nn + 1) - s) * r / s;
    }
    return r;
}
