// Analysis of variance of designed layouts: balanced factorials (ANOVAFACT),
// nested random designs (ANOVANESTED) and balanced mixed models
// (ANOVABALANCED). The sizes the library reads through are computed here
// from the level counts and the model, in 64-bit, before any address
// reaches it; indices the library refuses count for nothing here.
#include <cstdint>
#include <vector>

#include <numlib/anova_designs.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

const int64_t *longs(const Args &a, int pos) { return static_cast<const int64_t *>(a.slot[pos].data); }

// Π (max(n_i, 0) + plus) over `count` level counts of position `pos`, at most 2^31 - 1.
int64_t levels_product(const Args &a, int pos, const char *what, int64_t count, int64_t plus) {
    const int64_t *n = longs(a, pos);
    int64_t p = 1;
    for (int64_t i = 0; i < count; ++i)
        if (__builtin_mul_overflow(p, (n[i] > 0 ? n[i] : 0) + plus, &p) || p > INT32_MAX)
            numlink_refuse(a, pos, what, "describe more than 2147483647 cells");
    return p;
}

// ---- ANOVAFACT ----

// Factors: every subscript, or all but the replicates (position 7).
int64_t fact_factors(const Args &a) { return numlink_count_pos(a.slot[4].i) - (a.slot[7].given ? 1 : 0); }

// Counts the library refuses before it reads the responses: fewer than 2
// or more than 64 subscripts, a factor below 2 levels, replicates below 1.
bool fact_refused(const Args &a) {
    const int64_t k = a.slot[4].i, f = fact_factors(a);
    if (k < 2 || k > 64) return true;
    const int64_t *n = longs(a, 2);
    for (int64_t i = 0; i < f; ++i)
        if (n[i] < 2) return true;
    return a.slot[7].given && n[k - 1] < 1;
}

// Too many cells: refused here, before the library checks the counts.
int64_t fact_responses(const Args &a) {
    const int64_t n = levels_product(a, 2, "levels", a.slot[4].i, 0);
    return fact_refused(a) ? 0 : n;
}

int64_t fact_means(const Args &a) {
    const int64_t n = levels_product(a, 2, "levels", fact_factors(a), 1);
    return fact_refused(a) ? 0 : n;
}

// 4 values for each effect of order 1 to the model order: Σ C(f, j).
int64_t fact_tests(const Args &a) {
    const int64_t f = fact_factors(a);
    const int64_t m = a.slot[5].given ? a.slot[5].i : numlink_count_pos(a.slot[4].i) - 1;
    if (fact_refused(a) || m < 1 || m > f) return 0;
    __int128 c = 1, total = 0;
    for (int64_t j = 1; j <= m; ++j) {
        c = c * (f - j + 1) / j;
        total += c;
        if (total > INT32_MAX) numlink_refuse(a, 10, "effect tests", "would need more than 2147483647 rows");
    }
    return static_cast<int64_t>(4 * total);
}

const ArgRow kFactRows[] = {
    {102, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of subscripts"},
    {102, 2, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "levels"},
    {102, 3, ArgKind::Array, false, Elt::Real, {0, -1, -1, fact_responses}, 0, -1, "responses"},
    {102, 5, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "model order"},
    {102, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "pooled interactions"},
    {102, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "error within cells"},
    {102, 8, ArgKind::Array, true, Elt::Real, {15, -1, -1, nullptr}, 0, -1, "analysis of variance table"},
    {102, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, fact_means}, 0, -1, "means"},
    {102, 10, ArgKind::Array, true, Elt::Real, {0, -1, -1, fact_tests}, 0, -1, "effect tests"},
    {102, 11, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// ---- ANOVANESTED ----

struct NestedSizes {
    int64_t responses, cells;
};

// Walks the level counts (position 4) within the array's own length: the
// responses and the cells of every level above them. A count below 1 ends
// the walk (the library refuses it there).
NestedSizes nested_sizes(const Args &a) {
    const int64_t f = a.slot[2].i;
    const bool equal = a.slot[3].i != 0;
    if (f < 2) return {0, 0};
    ZOL_MEMINT len = 0;
    char *data = nullptr;
    ZOL_VarGetData(a.slot[4].var, &len, &data, 0);
    const int64_t *lev = reinterpret_cast<const int64_t *>(data);
    int64_t cells = 1, total = 0, pos = 0;
    for (int64_t l = 0; l < f; ++l) {
        if (__builtin_add_overflow(total, cells, &total) || total > INT32_MAX)
            numlink_refuse(a, 4, "level counts", "describe more than 2147483647 cells");
        int64_t next = 0;
        if (equal) {
            if (lev[l] < 1) return {0, 0};
            if (__builtin_mul_overflow(cells, lev[l], &next) || next > INT32_MAX)
                numlink_refuse(a, 4, "level counts", "describe more than 2147483647 cells");
        } else {
            if (cells > static_cast<int64_t>(len) - pos)
                numlink_refuse(a, 4, "level counts",
                               "run past their end: level %lld needs %lld counts from element %lld; there are %lld",
                               static_cast<long long>(l + 1), static_cast<long long>(cells),
                               static_cast<long long>(pos), static_cast<long long>(len));
            for (int64_t c = 0; c < cells; ++c) {
                const int64_t v = lev[pos++];
                if (v < 1) return {0, 0};
                if (__builtin_add_overflow(next, v, &next) || next > INT32_MAX)
                    numlink_refuse(a, 4, "level counts", "describe more than 2147483647 cells");
            }
        }
        cells = next;
    }
    return {cells, total};
}

int64_t nested_counts(const Args &a) { return a.slot[3].i != 0 ? a.slot[2].i : 1; }
int64_t nested_responses(const Args &a) { return nested_sizes(a).responses; }
int64_t nested_means(const Args &a) { return nested_sizes(a).cells; }
// Fewer than 2 factors: refused by the library.
int64_t nested_components(const Args &a) { return a.slot[2].i < 2 ? 0 : 9 * a.slot[2].i; }
int64_t nested_ems(const Args &a) {
    const int64_t f = a.slot[2].i;
    return f < 2 ? 0 : f * (f + 1) / 2;
}

const ArgRow kNestedRows[] = {
    {275, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of factors"},
    {275, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "equal levels"},
    {275, 4, ArgKind::Array, false, Elt::I64, {0, -1, -1, nested_counts}, 0, -1, "level counts"},
    {275, 5, ArgKind::Array, false, Elt::Real, {0, -1, -1, nested_responses}, 0, -1, "responses"},
    {275, 6, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "confidence level"},
    {275, 7, ArgKind::Array, true, Elt::Real, {15, -1, -1, nullptr}, 0, -1, "analysis of variance table"},
    {275, 8, ArgKind::Array, true, Elt::Real, {0, -1, -1, nested_components}, 0, -1, "variance components"},
    {275, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, nested_ems}, 0, -1, "expected mean squares"},
    {275, 10, ArgKind::Array, true, Elt::Real, {0, -1, -1, nested_means}, 0, -1, "means"},
    {275, 11, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// ---- ANOVABALANCED ----

// |r| random indices; none when r is out of the library's range (it
// refuses before reading them).
int64_t balanced_random(const Args &a) {
    const int64_t r = a.slot[3].i, f = a.slot[8].i, e = a.slot[5].i;
    // e may be any negative number here (its own check comes later), so -e in 128 bits
    if (r > f || static_cast<__int128>(r) < -static_cast<__int128>(e)) return 0;
    return r < 0 ? -r : r;
}

// The sum of the counts; a count the library refuses (it checks them all
// before reading an index) counts for nothing.
int64_t balanced_indices(const Args &a) {
    const int64_t *per = longs(a, 6), f = a.slot[8].i;
    int64_t total = 0;
    for (int64_t k = 0; k < a.slot[5].i; ++k) total += per[k] < 1 || per[k] > f ? 0 : per[k];
    return total;
}

// Counts and indices the library refuses before it reads the responses:
// fewer than 2 factors or 1 effect, a level below 1, more than 2^31 - 1
// extended cells, an effect's factor count or index out of range or
// repeated, an effect within an earlier one, random terms out of range.
bool balanced_refused(const Args &a) {
    const int64_t f = a.slot[8].i, e = a.slot[5].i, r = a.slot[3].i;
    if (f < 2 || e < 1) return true;
    const int64_t *lev = longs(a, 2), *per = longs(a, 6), *idx = longs(a, 7);
    int64_t ext = 1;
    for (int64_t i = 0; i < f; ++i)
        if (lev[i] < 1 || __builtin_mul_overflow(ext, lev[i] + 1, &ext) || ext > INT32_MAX) return true;
    // Now f <= 30: every effect fits a mask.
    for (int64_t k = 0; k < e; ++k)
        if (per[k] < 1 || per[k] > f) return true;
    std::vector<uint64_t> eff(static_cast<std::size_t>(e), 0);
    for (int64_t k = 0, q = 0; k < e; ++k)
        for (int64_t j = 0; j < per[k]; ++j, ++q) {
            const int64_t v = idx[q];
            if (v < 1 || v > f || (eff[k] >> (v - 1) & 1)) return true;
            eff[k] |= uint64_t{1} << (v - 1);
        }
    for (int64_t k = 1; k < e; ++k)
        for (int64_t l = 0; l < k; ++l)
            if ((eff[k] & eff[l]) == eff[k]) return true;
    if (r > f || r < -e) return true;
    const int64_t *rnd = longs(a, 4), top = r < 0 ? e : f;
    for (int64_t k = 0; k < (r < 0 ? -r : r); ++k)
        if (rnd[k] < 1 || rnd[k] > top) return true;
    return false;
}

int64_t balanced_responses(const Args &a) {
    const int64_t n = levels_product(a, 2, "levels", a.slot[8].i, 0);
    return balanced_refused(a) ? 0 : n;
}

int64_t balanced_components(const Args &a) { return balanced_refused(a) ? 0 : 9 * (a.slot[5].i + 1); }

int64_t balanced_ems(const Args &a) {
    const int64_t e = a.slot[5].i;
    return balanced_refused(a) ? 0 : (e + 1) * (e + 2) / 2;
}

// The grand mean and the cells of every effect.
int64_t balanced_means(const Args &a) {
    if (balanced_refused(a)) return 0;
    const int64_t *lev = longs(a, 2), *per = longs(a, 6), *idx = longs(a, 7);
    int64_t total = 1, q = 0;
    for (int64_t k = 0; k < a.slot[5].i; ++k) {
        int64_t cells = 1;
        for (int64_t j = 0; j < per[k]; ++j, ++q) cells *= lev[idx[q] - 1];  // at most Π levels
        total += cells;
    }
    return total;
}

const ArgRow kBalancedRows[] = {
    {276, 8, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of factors"},
    {276, 2, ArgKind::Array, false, Elt::I64, kCount(8), 0, -1, "levels"},
    {276, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "number of random terms"},
    {276, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of model effects"},
    {276, 4, ArgKind::Array, false, Elt::I64, {0, -1, -1, balanced_random}, 0, -1, "random indices"},
    {276, 6, ArgKind::Array, false, Elt::I64, kCount(5), 0, -1, "factors per effect"},
    {276, 7, ArgKind::Array, false, Elt::I64, {0, -1, -1, balanced_indices}, 0, -1, "factor indices"},
    {276, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "model"},
    {276, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, balanced_responses}, 0, -1, "responses"},
    {276, 11, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "confidence level"},
    {276, 12, ArgKind::Array, true, Elt::Real, {15, -1, -1, nullptr}, 0, -1, "analysis of variance table"},
    {276, 13, ArgKind::Array, true, Elt::Real, {0, -1, -1, balanced_components}, 0, -1, "variance components"},
    {276, 14, ArgKind::Array, true, Elt::Real, {0, -1, -1, balanced_ems}, 0, -1, "expected mean squares"},
    {276, 15, ArgKind::Array, true, Elt::Real, {0, -1, -1, balanced_means}, 0, -1, "means"},
    {276, 16, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// A confidence level read in the entry's precision, passed as a double.
double level_of(const Args &a, int pos) {
    return a.entry.dbl ? a.real[pos].d : static_cast<double>(a.real[pos].f);
}

int64_t *longs_w(const Args &a, int pos) { return static_cast<int64_t *>(a.slot[pos].data); }

void close_call(Args &a) {
    numlink_check_stat(a);
}

}  // namespace

extern "C" void MATHSTAT_102(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ANOVAFACT")) return;
    Args a;
    numlink_args_begin(a, argv, "ANOVAFACT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kFactRows, 102);
    CallVector v;
    v.clear();
    numlink_push_given_int(a, v, NUMLIB_FACT_MODEL_ORDER, 5);
    numlink_push_given(a, v, NUMLIB_ANOVA_TABLE, 8);
    numlink_push_given(a, v, NUMLIB_FACT_MEANS, 9);
    numlink_push_given(a, v, NUMLIB_FACT_TEST_EFFECTS, 10);
    if (a.slot[6].given) v.push(int64_t{NUMLIB_FACT_POOL_INTERACTIONS});
    if (a.slot[7].given) v.push(int64_t{NUMLIB_FACT_PURE_ERROR});
    v.end();
    auto run = [&](auto entry, auto *y) {
        numlink_store_real(a, 11, entry(a.slot[4].i, longs_w(a, 2), y, NUMLINK_OPT38(v.w)));
    };
    if (a.entry.dbl)
        run(imsls_d_anova_factorial, static_cast<double *>(a.slot[3].data));
    else
        run(imsls_f_anova_factorial, static_cast<float *>(a.slot[3].data));
    close_call(a);
}

extern "C" void MATHSTAT_275(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ANOVANESTED")) return;
    Args a;
    numlink_args_begin(a, argv, "ANOVANESTED", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kNestedRows, 275);
    CallVector v;
    v.clear();
    numlink_push_given(a, v, NUMLIB_ANOVA_TABLE, 7);
    numlink_push_given(a, v, NUMLIB_DESIGN_VAR_COMPONENTS, 8);
    numlink_push_given(a, v, NUMLIB_DESIGN_EMS, 9);
    numlink_push_given(a, v, NUMLIB_DESIGN_Y_MEANS, 10);
    v.end();
    auto run = [&](auto entry, auto *y) {
        numlink_store_real(a, 11,
                           entry(a.slot[2].i, a.slot[3].i, longs_w(a, 4), y, int64_t{NUMLIB_DESIGN_CONF},
                                 level_of(a, 6), NUMLINK_OPT38(v.w)));
    };
    if (a.entry.dbl)
        run(imsls_d_anova_nested, static_cast<double *>(a.slot[5].data));
    else
        run(imsls_f_anova_nested, static_cast<float *>(a.slot[5].data));
    close_call(a);
}

extern "C" void MATHSTAT_276(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ANOVABALANCED")) return;
    Args a;
    numlink_args_begin(a, argv, "ANOVABALANCED", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kBalancedRows, 276);
    CallVector v;
    v.clear();
    numlink_push_given_int(a, v, NUMLIB_DESIGN_MODEL, 9);
    numlink_push_given(a, v, NUMLIB_ANOVA_TABLE, 12);
    numlink_push_given(a, v, NUMLIB_DESIGN_VAR_COMPONENTS, 13);
    numlink_push_given(a, v, NUMLIB_DESIGN_EMS, 14);
    numlink_push_given(a, v, NUMLIB_DESIGN_Y_MEANS, 15);
    v.end();
    auto run = [&](auto entry, auto *y) {
        numlink_store_real(a, 16,
                           entry(a.slot[8].i, longs_w(a, 2), y, a.slot[3].i, longs_w(a, 4), a.slot[5].i,
                                 longs_w(a, 6), longs_w(a, 7), int64_t{NUMLIB_DESIGN_CONF}, level_of(a, 11),
                                 NUMLINK_OPT38(v.w)));
    };
    if (a.entry.dbl)
        run(imsls_d_anova_balanced, static_cast<double *>(a.slot[10].data));
    else
        run(imsls_f_anova_balanced, static_cast<float *>(a.slot[10].data));
    close_call(a);
}
