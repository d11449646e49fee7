// Descriptive statistics: frequency tables (FREQTABLE), ranks and scores
// (RANKS), sorting by keys (SORTDATA).
#include <initializer_list>

#include <numlib/statistics.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

int64_t positive(const Args &a, int pos) { return a.slot[pos].i > 0 ? a.slot[pos].i : 0; }

// FREQTABLE: the rows of every call (1440), then those of one-way tables
// without bounds (1441), one-way tables with bounds (1443) or two-way
// tables (1442).
constexpr int kTableCommon = 1440, kTableOneWay = 1441, kTableTwoWay = 1442, kTableBounds = 1443;

int64_t bound_count(const Args &a) { return numlink_given(a.argv[4]) ? 2 : 1; }
int64_t marks_two(const Args &a) { return positive(a, 3) + positive(a, 5); }
int64_t cuts_two(const Args &a) {
    const int64_t c = positive(a, 3) + positive(a, 5) - 2;
    return c > 0 ? c : 0;
}
int64_t cuts_one(const Args &a) { return positive(a, 3) > 0 ? positive(a, 3) - 1 : 0; }
int64_t cells_two(const Args &a) { return positive(a, 3) * positive(a, 5); }

// SORTDATA: the sizes of the outputs follow from the data and the keys,
// computed once per call when an output needs them (the interpreter calls
// procedures from one thread).
struct SortShape {
    bool done, ok;
    int64_t cells, distinct, table;
};
SortShape t_shape;  // reset by each call; no call back into the language in between

const SortShape &sort_shape(const Args &a) {
    SortShape &s = t_shape;
    if (s.done) return s;
    s.done = true;
    s.ok = numlib_sort_data_shape(a.slot[4].i, a.slot[5].i, a.slot[2].data, a.entry.dbl ? 1 : 0, a.slot[3].i,
                                  a.slot[9].given ? static_cast<const int64_t *>(a.slot[9].data) : nullptr, &s.cells,
                                  nullptr, &s.distinct, &s.table) == 0;
    // Out-of-range keys: no shape; the entry reports them.
    if (!s.ok) s.cells = s.distinct = s.table = 0;
    return s;
}
int64_t sort_cells(const Args &a) { return sort_shape(a).cells; }
int64_t sort_cell_keys(const Args &a) { return sort_shape(a).cells * positive(a, 3); }
int64_t sort_distinct(const Args &a) { return sort_shape(a).distinct; }
int64_t sort_table(const Args &a) {
    const int64_t t = sort_shape(a).table;
    if (t > INT32_MAX)
        numlink_refuse(a, 14, "table of counts", "would need %lld elements; at most 2147483647 are allowed",
                       static_cast<long long>(t));
    return t;
}

const ArgRow kRows[] = {
    {kTableCommon, 6, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {kTableCommon, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of intervals"},
    {kTableCommon, 2, ArgKind::Array, false, Elt::Real, kCount(6), 0, -1, "first variable"},
    {kTableCommon, 4, ArgKind::Array, true, Elt::Real, kCount(6), 0, -1, "second variable"},
    {kTableCommon, 9, ArgKind::Array, true, Elt::Real, {0, -1, -1, bound_count}, 0, -1, "lower bounds"},
    // Needed whenever the lower bounds are given.
    {kTableCommon, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, bound_count}, 0, 9, "upper bounds"},
    {kTableOneWay, 7, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "class marks"},
    {kTableOneWay, 8, ArgKind::Array, true, Elt::Real, {0, -1, -1, cuts_one}, 0, -1, "cutpoints"},
    {kTableOneWay, 11, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "counts"},
    {kTableBounds, 11, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "counts"},
    {kTableTwoWay, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of intervals of the second variable"},
    {kTableTwoWay, 7, ArgKind::Array, true, Elt::Real, {0, -1, -1, marks_two}, 0, -1, "class marks"},
    {kTableTwoWay, 8, ArgKind::Array, true, Elt::Real, {0, -1, -1, cuts_two}, 0, -1, "cutpoints"},
    {kTableTwoWay, 11, ArgKind::Array, false, Elt::Real, {0, -1, -1, cells_two}, 0, -1, "counts"},

    {183, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {183, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "observations"},
    {183, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "average ties"},
    {183, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "Blom scores"},
    {183, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "expected normal scores"},
    {183, 7, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "highest of ties"},
    {183, 8, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "lowest of ties"},
    {183, 9, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "random ties"},
    {183, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "ranks"},
    {183, 11, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "Savage scores"},
    {183, 12, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "Tukey scores"},
    {183, 13, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "Van der Waerden scores"},
    {183, 14, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "fuzz"},
    {183, 15, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "scores"},

    {188, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {188, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "p"},
    {188, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of keys"},
    {188, 2, ArgKind::Array, false, Elt::Real, kCount(4, 5), 0, -1, "data"},
    {188, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "ascending"},
    {188, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "descending"},
    {188, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "frequencies"},
    {188, 9, ArgKind::Array, true, Elt::I64, kCount(3), 0, -1, "key columns"},
    {188, 13, ArgKind::Array, true, Elt::I64, kCount(4), 0, -1, "permutation"},
    // Outputs sized from the data: each companion needed with its output.
    {188, 17, ArgKind::Array, true, Elt::I64, {0, -1, -1, sort_cells}, 0, -1, "observations per cell"},
    {188, 18, ArgKind::Array, false, Elt::I64, kOne, 0, 17, "number of cells"},
    {188, 14, ArgKind::Array, true, Elt::Real, {0, -1, -1, sort_table}, 0, -1, "table of counts"},
    {188, 15, ArgKind::Array, false, Elt::I64, kCount(3), 0, 14, "distinct values per key"},
    {188, 16, ArgKind::Array, false, Elt::Real, {0, -1, -1, sort_distinct}, 0, 14, "distinct values"},
    {188, 10, ArgKind::Array, true, Elt::Real, {0, -1, -1, sort_cell_keys}, 0, -1, "list of cells"},
    {188, 11, ArgKind::Array, false, Elt::I64, kOne, 0, 10, "number of cells"},
    {188, 12, ArgKind::Array, false, Elt::Real, {0, -1, -1, sort_cells}, 0, 10, "cell frequencies"},
};

// Words 3 to 60 and 5 to 60 of a vector, for entries called directly.
#define W_3_TO_60(w) (w)[3], (w)[4], (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], (w)[10], NUMLINK_W10(w, 11), \
    NUMLINK_W10(w, 21), NUMLINK_W10(w, 31), NUMLINK_W10(w, 41), NUMLINK_W10(w, 51)
#define W_5_TO_60(w) (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], (w)[10], NUMLINK_W10(w, 11), NUMLINK_W10(w, 21), \
    NUMLINK_W10(w, 31), NUMLINK_W10(w, 41), NUMLINK_W10(w, 51)

template <class T>
const T *elt(const Args &a, int pos, int64_t i) {
    return static_cast<const T *>(a.slot[pos].data) + i;
}

template <class T>
void table_twoway(const Args &a) {
    CallVector v;
    v.clear();
    v.push(a.slot[6].i);
    v.push(a.slot[2].data);
    v.push(a.slot[4].data);
    v.push(a.slot[3].i);
    v.push(a.slot[5].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[11].data);
    if (a.slot[9].given) {
        v.push(int64_t{NUMLIB_STAT_DATA_BOUNDS_2});
        v.push(elt<T>(a, 9, 0));
        v.push(elt<T>(a, 10, 0));
        v.push(elt<T>(a, 9, 1));
        v.push(elt<T>(a, 10, 1));
    }
    if (a.slot[8].given) {
        v.push(int64_t{NUMLIB_STAT_CUTPOINTS});
        v.push(a.slot[8].data);
        v.push(elt<T>(a, 8, a.slot[3].i > 0 ? a.slot[3].i - 1 : 0));
    }
    if (a.slot[7].given) {
        v.push(int64_t{NUMLIB_STAT_CLASS_MARKS});
        v.push(a.slot[7].data);
        v.push(elt<T>(a, 7, a.slot[3].i));
    }
    v.end();
    T *x = reinterpret_cast<T *>(v.w[1]), *y = reinterpret_cast<T *>(v.w[2]);
    if constexpr (sizeof(T) == sizeof(double))
        imsls_d_table_twoway(v.w[0], x, y, v.w[3], v.w[4], W_5_TO_60(v.w));
    else
        imsls_f_table_twoway(v.w[0], x, y, v.w[3], v.w[4], W_5_TO_60(v.w));
}

template <class T>
void table_oneway(const Args &a) {
    T *x = static_cast<T *>(a.slot[2].data);
    if (a.slot[9].given) {
        // The bounds go by value as doubles; marks and cutpoints are not passed.
        const double lo = *elt<T>(a, 9, 0), hi = *elt<T>(a, 10, 0);
        if constexpr (sizeof(T) == sizeof(double))
            imsls_d_table_oneway(a.slot[6].i, x, a.slot[3].i, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[11].data,
                                 int64_t{NUMLIB_STAT_DATA_BOUNDS}, lo, hi, int64_t{0});
        else
            imsls_f_table_oneway(a.slot[6].i, x, a.slot[3].i, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[11].data,
                                 int64_t{NUMLIB_STAT_DATA_BOUNDS}, lo, hi, int64_t{0});
        return;
    }
    CallVector v;
    v.clear();
    v.push(a.slot[6].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[11].data);
    numlink_push_given(a, v, NUMLIB_STAT_CUTPOINTS, 8);
    numlink_push_given(a, v, NUMLIB_STAT_CLASS_MARKS, 7);
    v.end();
    if constexpr (sizeof(T) == sizeof(double))
        imsls_d_table_oneway(v.w[0], x, v.w[2], W_3_TO_60(v.w));
    else
        imsls_f_table_oneway(v.w[0], x, v.w[2], W_3_TO_60(v.w));
}

}  // namespace

extern "C" void MATHSTAT_144(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("FREQTABLE")) return;
    Args a;
    numlink_args_begin(a, argv, "FREQTABLE", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, kTableCommon);
    const bool two_way = a.slot[4].given;
    numlink_args_check(a, kRows, two_way ? kTableTwoWay : a.slot[9].given ? kTableBounds : kTableOneWay);
    if (two_way)
        a.entry.dbl ? table_twoway<double>(a) : table_twoway<float>(a);
    else
        a.entry.dbl ? table_oneway<double>(a) : table_oneway<float>(a);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_183(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("RANKS")) return;
    Args a;
    numlink_args_begin(a, argv, "RANKS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 183);
    static const int64_t kSwitch[] = {
        NUMLIB_STAT_AVERAGE_TIE, NUMLIB_STAT_BLOM_SCORES,   NUMLIB_STAT_NORMAL_SCORES, NUMLIB_STAT_HIGHEST,
        NUMLIB_STAT_LOWEST,      NUMLIB_STAT_RANDOM_SPLIT,  NUMLIB_STAT_RANKS,         NUMLIB_STAT_SAVAGE_SCORES,
        NUMLIB_STAT_TUKEY_SCORES, NUMLIB_STAT_VAN_DER_WAERDEN,
    };
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[15].data);
    v.push(int64_t{NUMLIB_STAT_FUZZ});
    v.push(a.slot[14].data);
    for (int pos = 4; pos <= 13; ++pos)
        if (a.slot[pos].i != 0) v.push(kSwitch[pos - 4]);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_ranks) : NUMLINK_VFCN(imsls_f_ranks), v.w);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_188(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("SORTDATA")) return;
    t_shape.done = false;
    Args a;
    numlink_args_begin(a, argv, "SORTDATA", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 188);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].i);
    if (a.slot[6].given) v.push(int64_t{NUMLIB_STAT_ASCENDING});
    if (a.slot[7].given) v.push(int64_t{NUMLIB_STAT_DESCENDING});
    auto push = [&](int64_t code, std::initializer_list<int> positions) {
        v.push(code);
        for (int pos : positions) v.push(a.slot[pos].data);
    };
    if (a.slot[9].given) push(NUMLIB_STAT_INDICES_KEYS, {9});
    if (a.slot[8].given) push(NUMLIB_STAT_FREQUENCIES, {8});
    if (a.slot[13].given) push(NUMLIB_STAT_PERMUTATION, {13});
    if (a.slot[17].given) push(NUMLIB_STAT_N_CELL_COUNTS, {18, 17});
    if (a.slot[14].given) push(NUMLIB_STAT_TABLE_COUNTS, {15, 16, 14});
    if (a.slot[10].given) push(NUMLIB_STAT_LIST_CELLS, {11, 10, 12});
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_sort_data) : NUMLINK_VFCN(imsls_f_sort_data), v.w);
    numlink_check_stat(a);
}
