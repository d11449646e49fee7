// Exact tests on a two-way table: full enumeration (EXACT_ENUM) and the
// network algorithm (EXACT_NETWORK). Entries called directly with fixed
// lists; the result is stored before the error check, and a failing test
// leaves NaN in the probabilities given.
#include <cstdint>

#include <numlib/exact.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kN(int64_t k) { return {k, -1, -1, nullptr}; }
constexpr ArgCount kTable{1, 3, 4, nullptr};

const ArgRow kRows[] = {
    {253, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of rows"},
    {253, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of columns"},
    {253, 2, ArgKind::Array, false, Elt::Real, kTable, 0, -1, "table"},
    {253, 5, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "p-value"},
    {253, 6, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "probability of the table"},
    {253, 7, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "chi-squared p-value"},
    {253, 8, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},

    {254, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of rows"},
    {254, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "number of columns"},
    {254, 2, ArgKind::Array, false, Elt::Real, kTable, 0, -1, "table"},
    {254, 5, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "p-value"},
    {254, 6, ArgKind::Array, false, Elt::Real, kN(1), 0, -1, "probability of the table"},
    {254, 8, ArgKind::Array, false, Elt::Real, kN(3), 0, -1, "Cochran's conditions"},
    {254, 9, ArgKind::Array, false, Elt::I64, kN(4), 0, -1, "workspace controls"},
    {254, 10, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "exact flag"},
    {254, 11, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// Element i of a real array of the entry's precision, as a double.
double element(const Args &a, int pos, int i) {
    return a.entry.dbl ? static_cast<const double *>(a.slot[pos].data)[i]
                       : static_cast<double>(static_cast<const float *>(a.slot[pos].data)[i]);
}

}  // namespace

extern "C" void MATHSTAT_253(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("EXACT_ENUM")) return;
    Args a;
    numlink_args_begin(a, argv, "EXACT_ENUM", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 253);
    const int64_t r = a.slot[3].i, c = a.slot[4].i;
    const int64_t table = NUMLIB_EXACT_PROB_TABLE, pv = NUMLIB_EXACT_P_VALUE, chi = NUMLIB_EXACT_P_CHI_SQUARED;
    const double p = a.entry.dbl ? imsls_d_exact_enumeration(r, c, static_cast<double *>(a.slot[2].data), table,
                                                             a.slot[6].data, pv, a.slot[5].data, chi, a.slot[7].data,
                                                             int64_t{0})
                                 : imsls_f_exact_enumeration(r, c, static_cast<float *>(a.slot[2].data), table,
                                                             a.slot[6].data, pv, a.slot[5].data, chi, a.slot[7].data,
                                                             int64_t{0});
    numlink_store_real(a, 8, p);
    numlink_check_stat(a);
}

extern "C" void MATHSTAT_254(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("EXACT_NETWORK")) return;
    Args a;
    numlink_args_begin(a, argv, "EXACT_NETWORK", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 254);
    const int64_t r = a.slot[3].i, c = a.slot[4].i;
    const double expect = element(a, 8, 0), percent = element(a, 8, 1), emin = element(a, 8, 2);
    int64_t *ws = static_cast<int64_t *>(a.slot[9].data);
    // 20660 when asked for, else its place holds the list's closing 0.
    const int64_t exact = a.slot[10].i != 0 ? NUMLIB_EXACT_NO_APPROXIMATION : 0;
    const int64_t table = NUMLIB_EXACT_PROB_TABLE, pv = NUMLIB_EXACT_P_VALUE, cochran = NUMLIB_EXACT_COCHRAN,
                  work = NUMLIB_EXACT_WORKSPACE;
    const double p =
        a.entry.dbl
            ? imsls_d_exact_network(r, c, static_cast<double *>(a.slot[2].data), table, a.slot[6].data, pv,
                                    a.slot[5].data, cochran, expect, percent, emin, work, ws[0], ws[1], ws[2], &ws[3],
                                    exact, int64_t{0})
            : imsls_f_exact_network(r, c, static_cast<float *>(a.slot[2].data), table, a.slot[6].data, pv,
                                    a.slot[5].data, cochran, expect, percent, emin, work, ws[0], ws[1], ws[2], &ws[3],
                                    exact, int64_t{0});
    numlink_store_real(a, 11, p);
    numlink_check_stat(a);
}
