// Utility procedures: dates, constants, machine constants, vector norms and
// data sets.
#include <algorithm>
#include <cstdint>

#include <numlib/utilities.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// Elements of the data set named by position 2 (0 for an unknown number,
// which the entry reports).
int64_t data_set_size(const Args &a) {
    int64_t rows = 0, columns = 0;
    // Position 2's row stands before position 3's in kRows and rows are checked in table order, so
    // slot[2].i already holds the data set number when the check of position 3 asks for this
    // count.
    numlib_data_set_shape(a.slot[2].i, &rows, &columns);
    return rows * columns;
}

// As in each ArgCount, a negative size counts as 0: n = -3 asks for no elements, passes the array
// check and is left for the library to refuse.
constexpr ArgCount kN4{1, 4, -1, nullptr};  // position 4's value

// One table serves the six procedures; numlink_args_check picks rows by the procedure number.
// Their order matters: a count that reads another position needs that position's row first, as n
// before x and y in NORM. The three MACHINE rows share position 2, and the type code decides which
// of them applies.
const ArgRow kRows[] = {
    // DATETODAYS
    {130, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "day"},
    {130, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "month"},
    {130, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "year"},
    {130, 5, ArgKind::Store, false, Elt::I64, kNone, 0, -1, "day number"},
    // DAYSTODATE
    {131, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "day number"},
    {131, 3, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "day"},
    {131, 4, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "month"},
    {131, 5, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "year"},
    // CONSTANT
    {124, 2, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "name"},
    {124, 3, ArgKind::Text, true, Elt::I64, kNone, 0, -1, "units"},
    {124, 4, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "value"},
    // MACHINE: what is written depends on the type code; other codes write nothing.
    {159, 2, ArgKind::Array, false, Elt::F32, {8, -1, -1, nullptr}, NUMLINK_CODE(4), -1, "constants"},
    {159, 2, ArgKind::Array, false, Elt::F64, {8, -1, -1, nullptr}, NUMLINK_CODE(5), -1, "constants"},
    {159, 2, ArgKind::Array, false, Elt::I64, {13, -1, -1, nullptr}, NUMLINK_CODE(14), -1, "constants"},
    // NORM: n first, the arrays hold n elements of the entry's precision.
    {166, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {166, 2, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "x"},
    {166, 3, ArgKind::Array, true, Elt::Real, kN4, 0, -1, "y"},
    {166, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "1-norm"},
    {166, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "infinity norm"},
    {166, 7, ArgKind::Array, false, Elt::I64, kOne, 0, 6, "index"},
    {166, 8, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "norm"},
    // STATDATA
    {191, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "data set"},
    {191, 3, ArgKind::Array, false, Elt::Real, {0, -1, -1, data_set_size}, 0, -1, "data"},
};

}  // namespace

extern "C" void MATHSTAT_130(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("DATETODAYS")) return;
    Args a;
    // The last argument says that the key is already on the ring, so a refusal pops it before
    // raising its message.
    numlink_args_begin(a, argv, "DATETODAYS", true);
    numlink_args_check(a, kRows, 130);
    const int64_t days = imsl_date_to_days(a.slot[2].i, a.slot[3].i, a.slot[4].i);
    // Position 5 is a Store, so the day number is converted to whatever numeric type the output
    // variable has.
    numlink_store_int(a, 5, days);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_131(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("DAYSTODATE")) return;
    Args a;
    numlink_args_begin(a, argv, "DAYSTODATE", true);
    numlink_args_check(a, kRows, 131);
    // Unlike the Store of DATETODAYS, these outputs are written by the library itself through
    // 64-bit pointers. The casts hold because the rows demand LONG64 variables with at least one
    // element; a change of Elt there must be matched here.
    imsl_days_to_date(a.slot[2].i, static_cast<int64_t *>(a.slot[3].data), static_cast<int64_t *>(a.slot[4].data),
                      static_cast<int64_t *>(a.slot[5].data));
    numlink_check_math(a);
}

extern "C" void MATHSTAT_124(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("CONSTANT")) return;
    Args a;
    numlink_args_begin(a, argv, "CONSTANT", true);
    // Code 5 selects the double entry and any other code the float one. The choice has to be made
    // before the check, which reads entry.dbl to resolve Elt::Real rows.
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 124);
    const char *name = static_cast<const char *>(a.slot[2].data);
    // Units are optional; when they are left out the entry gets a null pointer in place of a text.
    const char *units = a.slot[3].given ? static_cast<const char *>(a.slot[3].data) : nullptr;
    if (a.entry.dbl)
        numlink_store_real(a, 4, imsl_d_constant(name, units));
    else
        numlink_store_real(a, 4, imsl_f_constant(name, units));
    numlink_check_math(a);
}

extern "C" void MATHSTAT_159(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MACHINE")) return;
    Args a;
    numlink_args_begin(a, argv, "MACHINE", true);
    // No precision is chosen first, since the MACHINE rows name fixed element types. Each case of
    // the switch below relies on the row with the same type code having checked the array, so a
    // new case needs a new row.
    numlink_args_check(a, kRows, 159);
    switch (a.type_code) {
    case ZOL_TYP_FLOAT: {
        float *out = static_cast<float *>(a.slot[2].data);
        // The real constants are numbered from 1: out[0] takes number 1 and out[7] number 8. The
        // bound must stay equal to the 8 elements the row demands.
        for (int64_t i = 0; i < 8; ++i) out[i] = imsl_f_machine(i + 1);
        break;
    }
    case ZOL_TYP_DOUBLE: {
        double *out = static_cast<double *>(a.slot[2].data);
        for (int64_t i = 0; i < 8; ++i) out[i] = imsl_d_machine(i + 1);
        break;
    }
    case ZOL_TYP_LONG64: {
        int64_t *out = static_cast<int64_t *>(a.slot[2].data);
        // The integer constants are numbered from 0, so index and number agree: out[0] takes
        // number 0 and out[12] number 12, filling the 13 elements of the row.
        for (int64_t i = 0; i < 13; ++i) out[i] = imsl_i_machine(i);
        break;
    }
    // No row applies to these codes, so position 2 was not checked either and its slot must not be
    // used here.
    default:
        break;
    }
    numlink_check_math(a);
}

extern "C" void MATHSTAT_166(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("NORM")) return;
    Args a;
    numlink_args_begin(a, argv, "NORM", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 166);
    CallVector v;
    v.clear();
    // Words 0 and 1 must be n and x in this order, because the calls below take them out of the
    // vector as the two leading arguments.
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    // Position 7 has its row applied only when position 6 is given, and is then required, so its
    // address is used only under this test.
    if (a.slot[6].given) {
        v.push(int64_t{NUMLIB_OPT_INF_NORM});
        v.push(a.slot[7].data);
    }
    // A Flag adds just its option word: no value follows it, and what the variable contains is not
    // read.
    if (a.slot[5].given) v.push(int64_t{NUMLIB_OPT_ONE_NORM});
    numlink_push_given(a, v, NUMLIB_OPT_SECOND_VECTOR, 3);
    v.end();
    // n is at most 2^31 - 1 (checked); below -2^31 it is passed as -2^31, for
    // the library to refuse like any n < 1 (cut to 32 bits it could turn positive).
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(v.w[0], INT32_MIN));
    // The first two words are converted by hand to a 32-bit n and a typed pointer, and words 2 to
    // 60 follow as the option list. On the clamp above: n = -4294967295 cut to 32 bits would
    // become 1, but is passed as -2147483648.
    if (a.entry.dbl)
        numlink_store_real(a, 8, imsl_d_vector_norm(n, reinterpret_cast<const double *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w)));
    else
        numlink_store_real(a, 8, imsl_f_vector_norm(n, reinterpret_cast<const float *>(v.w[1]), NUMLINK_WORDS_2_TO_60(v.w)));
    numlink_check_math(a);
}

extern "C" void MATHSTAT_191(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("STATDATA")) return;
    Args a;
    numlink_args_begin(a, argv, "STATDATA", true);
    // The same flag sizes the elements of position 3 in the check and picks the entry below, so
    // the library writes the element type that was checked.
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 191);
    CallVector v;
    // All 61 words are handed over whatever the number pushed, so the unused ones must hold 0 and
    // not stack contents.
    v.clear();
    v.push(a.slot[2].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[3].data);
    v.end();
    // Both entries are first cast to one plain function type, since the two sides of the
    // conditional must agree in type.
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(a.entry.dbl ? reinterpret_cast<void (*)()>(imsls_d_data_sets)
                                                                  : reinterpret_cast<void (*)()>(imsls_f_data_sets)),
                        v.w);
    // An imsls_ entry was called, so its errors are read by the stat check and not by the math
    // check of the other procedures.
    numlink_check_stat(a);
}
