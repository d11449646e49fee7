// The convention every procedure shares: positions 0 and 1, the precision
// tests, the library call vector, and the argument checks that stand between
// language variables and library addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include <zol/zol.h>

#define NUMLINK_CALL_WORDS 61

// ---- positions 0 and 1, precision, "given" ----

// Code 5 double, every other code float.
inline bool numlink_double_if_5(int64_t type_code) { return type_code == ZOL_TYP_DOUBLE; }
// Code 4 float, every other code double.
inline bool numlink_double_unless_4(int64_t type_code) { return type_code != ZOL_TYP_FLOAT; }
// Column of a type code in four-entry tables: 4, 5, 6, 9 give 0 to 3; -1 for any other.
inline int numlink_type_slot(int64_t type_code) {
    switch (type_code) {
    case ZOL_TYP_FLOAT: return 0;
    case ZOL_TYP_DOUBLE: return 1;
    case ZOL_TYP_COMPLEX: return 2;
    case ZOL_TYP_DCOMPLEX: return 3;
    default: return -1;
    }
}
// A variable is given when defined; a text when it is a string of length above 0.
inline bool numlink_given(ZOL_VPTR v) { return v && v->type != ZOL_TYP_UNDEF; }
inline bool numlink_text_given(ZOL_VPTR v) {
    return v && v->type == ZOL_TYP_STRING && !(v->flags & ZOL_V_NOT_SCALAR) && v->value.str.slen > 0;
}

// ---- the library call vector ----

// Required arguments first, then option groups, then a closing 0. A push past
// the last word pops the routine key and raises message -1.
struct CallVector {
    int64_t w[NUMLINK_CALL_WORDS];
    int n;

    void clear() {
        for (int64_t &x : w) x = 0;
        n = 0;
    }
    void push(int64_t v);
    void push(const void *p) { push(static_cast<int64_t>(reinterpret_cast<intptr_t>(p))); }
    // The closing 0 of the option list.
    void end() { push(int64_t{0}); }
};

// Words of a vector as arguments: all 61, or 2 to 60 for an entry called
// directly with its first two words converted.
#define NUMLINK_W10(w, b) \
    (w)[b + 0], (w)[b + 1], (w)[b + 2], (w)[b + 3], (w)[b + 4], (w)[b + 5], (w)[b + 6], (w)[b + 7], (w)[b + 8], (w)[b + 9]
#define NUMLINK_WORDS_2_TO_60(w)                                                                                 \
    (w)[2], (w)[3], (w)[4], (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], (w)[10], NUMLINK_W10(w, 11), NUMLINK_W10(w, 21), \
        NUMLINK_W10(w, 31), NUMLINK_W10(w, 41), NUMLINK_W10(w, 51)
#define NUMLINK_WORDS_0_TO_60(w) (w)[0], (w)[1], NUMLINK_WORDS_2_TO_60(w)

extern "C" {
// Call a library entry taking a variable argument list with words 0 to 60.
// Every entry called this way has only integer-class named parameters.
typedef void (*cmast_vfcn)(int64_t, ...);
// A library entry of any signature as such an entry.
#define NUMLINK_VFCN(f) reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(f))
void cmast_call_void_fcn(cmast_vfcn entry, const int64_t words[NUMLINK_CALL_WORDS]);
int64_t cmast_call_mem32bit_fcn(cmast_vfcn entry, const int64_t words[NUMLINK_CALL_WORDS]);
}

// Internal errors of the frame (vector overflow, a bad table) once the key
// is pushed: pops it and raises message -1 naming it. No return.
[[noreturn]] void numlink_internal_error(const char *what);

// ---- argument checks ----

enum class ArgKind : uint8_t {
    Int,    // integer by value, from any numeric scalar
    Size,   // integer by value that counts elements: at most 2^31 - 1
    Flag,   // counts only by being defined; its value is not read
    Text,   // a string, copied into a bounded local (at most 255 characters)
    Real,   // real scalar passed by address: a local of the entry's precision
    Array,  // data the library reads or writes by address: exact type, enough elements
    Store,  // a scalar the procedure stores itself: any numeric type, converted
    SpElems,  // a structure array of the sparse-element definition of the entry's working type, read in place
};

// Element type of an Array, as the chosen entry reads or writes it.
enum class Elt : uint8_t {
    Real,  // the entry's real precision: FLOAT or DOUBLE
    Work,  // the entry's working type: FLOAT, DOUBLE, COMPLEX or DCOMPLEX
    F32,
    F64,
    I32,  // LONG
    I64,  // LONG64
};

struct Args;
typedef int64_t (*ArgCountFn)(const Args &);

// Arithmetic of element counts (ArgCountFn): a sum or product that leaves
// the 64-bit range gives INT64_MAX, which no array holds, so the row's
// check refuses it. numlink_count_pos: a count, with negatives as 0.
inline int64_t numlink_count_pos(int64_t v) { return v > 0 ? v : 0; }
inline int64_t numlink_count_add(int64_t x, int64_t y) {
    int64_t r = 0;
    return __builtin_add_overflow(x, y, &r) ? INT64_MAX : r;
}
inline int64_t numlink_count_mul(int64_t x, int64_t y) {
    int64_t r = 0;
    return __builtin_mul_overflow(x, y, &r) ? INT64_MAX : r;
}

// Elements an Array must hold: k × size(a) × size(b) (a position's integer
// value; -1: not used), or what fn says. Negative sizes count as 0.
struct ArgCount {
    int64_t k;
    int8_t a;
    int8_t b;
    ArgCountFn fn;
};

// The counts most rows use: no elements, one element, size(a) or size(a) × size(b).
constexpr ArgCount kNone{0, -1, -1, nullptr};
constexpr ArgCount kOne{1, -1, -1, nullptr};
constexpr ArgCount kCount(int a) { return {1, static_cast<int8_t>(a), -1, nullptr}; }
constexpr ArgCount kCount(int a, int b) { return {1, static_cast<int8_t>(a), static_cast<int8_t>(b), nullptr}; }

// Bit of a type code in ArgRow::codes.
#define NUMLINK_CODE(c) (1u << (c))

// One position of one procedure. Rows of a procedure are checked in table
// order; a row applies when the type code is in `codes` (0: every code) and,
// when `when` is not -1, that position is given.
struct ArgRow {
    int16_t procedure;  // 166 for MATHSTAT_166
    int8_t pos;
    ArgKind kind;
    bool optional;
    Elt elt;
    ArgCount count;
    uint32_t codes;
    int8_t when;
    const char *what;  // the position's name in messages
};

#define NUMLINK_MAX_POS 44
#define NUMLINK_MAX_TEXTS 4
#define NUMLINK_TEXT_SIZE 256

// The entry a procedure has chosen: whether it calls one, and the precision
// and kind of its data.
struct ArgEntry {
    bool call;
    bool dbl;
    bool cplx;
};

struct ArgSlot {
    ZOL_VPTR var;
    bool given;
    int64_t i;   // Int, Size: the value
    void *data;  // Array, Real, Text, Store: the address to pass or write
    int type;    // Store: the output's type code
    const char *what;
    // A call with callbacks: the frame's copy `data` points into while the
    // library runs (a temporary), and what the variable was when copied.
    ZOL_VPTR copy;
    size_t bytes;
    int held_type;
    ZOL_MEMINT held_n;
    uint64_t held_sum;
    ZOL_HVID heap;  // the heap variable behind `var` (0: none)
};

// Trivially destructible: lives across calls that may raise.
struct Args {
    ZOL_VPTR *argv;
    const char *key;
    bool pushed;
    int64_t type_code;
    int32_t *status;
    ArgEntry entry;
    ArgSlot slot[NUMLINK_MAX_POS];
    union {
        float f;
        double d;
    } real[NUMLINK_MAX_POS];
    char text[NUMLINK_MAX_TEXTS][NUMLINK_TEXT_SIZE];
    int n_texts;
    bool guarded;  // a procedure with callbacks: the library works on the frame's copies
};

// Reads positions 0 (type code) and 1 (status: a defined LONG). `pushed`:
// the key is on the ring, so a refusal pops it first.
void numlink_args_begin(Args &a, ZOL_VPTR argv[], const char *key, bool pushed);
// Checks and reads the rows of `procedure` for the entry chosen in a.entry.
void numlink_args_check(Args &a, const ArgRow *rows, int n_rows, int procedure);
// Null, or called by numlink_args_check with every table before its rows are
// read: the argument fuzzer learns each procedure's rows this way.
extern void (*numlink_args_observer)(const ArgRow *rows, int n_rows, int procedure);
template <int N>
inline void numlink_args_check(Args &a, const ArgRow (&rows)[N], int procedure) {
    numlink_args_check(a, rows, N, procedure);
}

// A structure array of the definition `name` with at least `need`
// elements (negative: 0): its data address, recorded in slot `pos`.
// Undefined and not required: null; undefined and required: the
// undefined-variable error. Anything else is refused.
void *numlink_struct_array(Args &a, int pos, const char *name, int64_t need, bool required, const char *what);

// ---- procedures with callbacks ----
//
// A callback may reassign, shrink or free any of the procedure's argument
// variables while the library runs. For the procedures listed in
// cmast_args.cpp every Array, Store and structure-array position and the
// status (variables, not expressions) hand the library a copy the frame
// owns. Once the library returned, numlink_args_settle (run by the jump
// bracket) fetches each argument variable again, writes every copy back
// whose variable still has its type, element count and contents, frees the
// copies and points the slots (and the status) at the variables again; when
// a variable was freed or a copied one changed, it then refuses the call
// with "argument N (...) was changed by a callback during the call". After
// a jump out of the call the bracket writes back what still fits the same
// way before sending the jump on.

// Whether `procedure` passes language callbacks to the library.
bool numlink_has_callbacks(int procedure);
// The arguments of the running procedure waiting for the bracket: those of
// the last numlink_args_begin since the last cmast_init (null when none;
// taking them clears the slot, as cmast_init and numlink_args_forget_pending do).
Args *numlink_args_take_pending();
void numlink_args_forget_pending();
// Records which argument variables are heap variables (before the first callback).
void numlink_args_guard_heap(Args &a);
// The first position whose variable a callback changed, or -1.
int numlink_args_changed(const Args &a);
// Settles a guarded call (see above); no effect on other calls or a second time.
void numlink_args_settle(Args &a);
// After a jump out of the call: what the library stored before the error
// goes into every variable that is still what its copy was made from; the
// others are left alone. Raises nothing.
void numlink_args_settle_after_jump(Args &a);

// Stores a value into a Store position, converted to the output's own type.
void numlink_store_real(const Args &a, int pos, double v);
void numlink_store_int(const Args &a, int pos, int64_t v);

// Refuses position `pos` with "<key>: argument <pos> (<what>) <text>".
[[noreturn]] void numlink_refuse(const Args &a, int pos, const char *what, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Refuses position `pos` when one of its first `count` elements (of the
// element type `elt` for the chosen entry; a complex element is two reals)
// is a NaN or an infinity. Called after the rows are checked and before the
// library is called, so nothing has been written when it refuses. An
// absent position passes. `bounds`: the values are bounds, where an
// infinity means "none" and only a NaN is refused.
void numlink_require_finite(const Args &a, int pos, Elt elt, int64_t count, const char *what, bool bounds = false);
// The same for the values of nz sparse elements of the working type.
void numlink_require_finite_elems(const Args &a, int pos, const void *elems, int64_t nz, const char *what);
// The same for the listed positions of `procedure`, each with the element
// type, count and name of its row (the first applicable row of the
// position); `bounds` lists positions where only a NaN is refused.
void numlink_require_finite_rows(const Args &a, const ArgRow *rows, int n_rows, int procedure,
                                 std::initializer_list<int> positions, std::initializer_list<int> bounds = {});
template <int N>
inline void numlink_require_finite_rows(const Args &a, const ArgRow (&rows)[N], int procedure,
                                        std::initializer_list<int> positions, std::initializer_list<int> bounds = {}) {
    numlink_require_finite_rows(a, rows, N, procedure, positions, bounds);
}

// Position `pos` of a procedure outside the row tables (positions 0 and 1
// included): a defined number, read whole as a 64-bit integer.
int64_t numlink_read_whole(const Args &a, int pos, const char *what);
