// The argument checks: every position a procedure hands to the library is
// read here, against its row, before any address reaches the library.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "cmast_sup.h"
#include "numlink_int.h"

namespace {

bool is_numeric(int type) {
    switch (type) {
    case ZOL_TYP_BYTE:
    case ZOL_TYP_INT:
    case ZOL_TYP_LONG:
    case ZOL_TYP_FLOAT:
    case ZOL_TYP_DOUBLE:
    case ZOL_TYP_COMPLEX:
    case ZOL_TYP_DCOMPLEX:
    case ZOL_TYP_UINT:
    case ZOL_TYP_ULONG:
    case ZOL_TYP_LONG64:
    case ZOL_TYP_ULONG64:
        return true;
    default:
        return false;
    }
}

bool is_struct(ZOL_VPTR v) { return (v->flags & ZOL_V_STRUCT) != 0; }

ZOL_MEMINT elements(ZOL_VPTR v) { return (v->flags & ZOL_V_ARR) ? v->value.arr->n_elts : 1; }

// The data of v, an array of the structure `name` as defined now (a redefined
// or foreign structure with the same tags is refused) with at least `need`
// elements.
void *struct_array_data(const Args &a, int pos, const char *what, ZOL_VPTR v, const char *name, int64_t need) {
    const ZOL_SREF want = ZOL_StructDefFind(name);
    if (!is_struct(v) || !want || v->value.s.sdef != want)
        numlink_refuse(a, pos, what, "must be an array of %s structures with at least %lld elements", name,
                       static_cast<long long>(need));
    const ZOL_ARRAY *arr = v->value.s.arr;
    if (arr->n_elts < need)
        numlink_refuse(a, pos, what, "must be an array of %s structures with at least %lld elements; it has %lld", name,
                       static_cast<long long>(need), static_cast<long long>(arr->n_elts));
    return arr->data;
}

[[noreturn]] void undefined(const Args &a, ZOL_VPTR v) {
    if (a.pushed) cmast_pop_fcn_name();
    ZOL_MessageVE_UNDEFVAR(v, ZOL_MSG_LONGJMP);
    __builtin_unreachable();
}

// Element type code an Array row expects of the chosen entry.
int expected_type(const Args &a, Elt e) {
    switch (e) {
    case Elt::Real:
        return a.entry.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
    case Elt::Work:
        return a.entry.cplx ? (a.entry.dbl ? ZOL_TYP_DCOMPLEX : ZOL_TYP_COMPLEX)
                            : (a.entry.dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT);
    case Elt::F32:
        return ZOL_TYP_FLOAT;
    case Elt::F64:
        return ZOL_TYP_DOUBLE;
    case Elt::I32:
        return ZOL_TYP_LONG;
    case Elt::I64:
        return ZOL_TYP_LONG64;
    }
    return ZOL_TYP_UNDEF;
}

// A numeric variable with at least one element, read as a 64-bit integer.
int64_t read_int(const Args &a, int pos, const char *what, ZOL_VPTR v) {
    if (is_struct(v) || !is_numeric(v->type) || elements(v) < 1)
        numlink_refuse(a, pos, what, "must be a number; it is %s", ZOL_TypeNameFunc(v->type));
    return static_cast<int64_t>(ZOL_MEMINTScalar(v));
}

int64_t element_count(Args &a, const ArgRow &r) {
    if (r.count.fn) return r.count.fn(a);
    int64_t n = r.count.k;
    for (int8_t p : {r.count.a, r.count.b}) {
        if (p < 0) continue;
        int64_t s = a.slot[p].given && a.slot[p].i > 0 ? a.slot[p].i : 0;
        if (__builtin_mul_overflow(n, s, &n))
            numlink_refuse(a, r.pos, r.what, "would need more elements than can be counted");
    }
    return n;
}

template <class T>
T from_double(double v) {
    if constexpr (std::numeric_limits<T>::is_integer) {
        if (std::isnan(v)) return 0;
        if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
        if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

template <class T>
T from_int(int64_t v) {
    if constexpr (std::numeric_limits<T>::is_integer) {
        if constexpr (std::numeric_limits<T>::is_signed) {
            if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()) && v > 0)
                return std::numeric_limits<T>::max();
        } else {
            if (v < 0) return 0;
            if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

// Writes one value into element 0 of data of the given numeric type.
template <class V>
void store(int type, void *data, V v) {
    auto put = [&](auto tag) {
        using T = decltype(tag);
        T x;
        if constexpr (std::is_same_v<V, double>)
            x = from_double<T>(v);
        else
            x = from_int<T>(v);
        std::memcpy(data, &x, sizeof x);
    };
    switch (type) {
    case ZOL_TYP_BYTE:
        put(uint8_t{});
        break;
    case ZOL_TYP_INT:
        put(int16_t{});
        break;
    case ZOL_TYP_UINT:
        put(uint16_t{});
        break;
    case ZOL_TYP_LONG:
        put(int32_t{});
        break;
    case ZOL_TYP_ULONG:
        put(uint32_t{});
        break;
    case ZOL_TYP_LONG64:
        put(int64_t{});
        break;
    case ZOL_TYP_ULONG64:
        put(uint64_t{});
        break;
    case ZOL_TYP_FLOAT:
    case ZOL_TYP_COMPLEX: {
        float pair[2] = {static_cast<float>(v), 0.0f};
        std::memcpy(data, pair, type == ZOL_TYP_FLOAT ? sizeof(float) : sizeof pair);
        break;
    }
    case ZOL_TYP_DOUBLE:
    case ZOL_TYP_DCOMPLEX: {
        double pair[2] = {static_cast<double>(v), 0.0};
        std::memcpy(data, pair, type == ZOL_TYP_DOUBLE ? sizeof(double) : sizeof pair);
        break;
    }
    default:
        break;
    }
}

// FNV-1a over a variable's bytes: tells a copy's source changed in place.
uint64_t checksum(const void *data, size_t bytes) {
    uint64_t h = 1469598103934665603ull;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Bytes of a checked variable's data: a scalar's one element or an array's block.
size_t data_bytes(ZOL_VPTR v) {
    if (is_struct(v)) return static_cast<size_t>(v->value.s.arr->arr_len);
    if (v->flags & ZOL_V_ARR) return static_cast<size_t>(v->value.arr->arr_len);
    return static_cast<size_t>(ZOL_TypeSizeFunc(v->type));
}

// A guarded call: slot `pos` (its variable checked, `data` its data) points
// at a copy the frame owns from here on. A temporary (an expression) stays:
// no language code can reach it.
void guard_copy(Args &a, int pos) {
    ArgSlot &s = a.slot[pos];
    if (s.copy) ZOL_Deltmp(s.copy);  // a position checked twice
    s.copy = nullptr;
    if (s.var->flags & ZOL_V_TEMP) return;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(s.var, &n, &data, 0);
    s.bytes = data_bytes(s.var);
    s.held_type = s.var->type;
    s.held_n = n;
    s.held_sum = checksum(data, s.bytes);
    ZOL_VPTR t = nullptr;
    char *copy = ZOL_MakeTempVector(ZOL_TYP_BYTE, static_cast<ZOL_MEMINT>(s.bytes > 0 ? s.bytes : 1), 0, &t);
    if (s.bytes > 0) std::memcpy(copy, data, s.bytes);
    s.copy = t;
    s.data = copy;
    if (pos == 1) a.status = reinterpret_cast<int32_t *>(copy);
}

Args *g_pending = nullptr;

// The procedures that pass language callbacks to the library.
constexpr int kCallbackProcedures[] = {118, 139, 142, 143, 150, 151, 163, 165, 171, 179, 180, 196, 198, 205,
                                       206, 218, 219, 220, 223, 224, 269, 283, 303, 307, 309, 401, 501};

bool row_applies(const Args &a, const ArgRow &r) {
    if (r.codes) {
        if (a.type_code < 0 || a.type_code > 31) return false;
        if (!(r.codes & NUMLINK_CODE(a.type_code))) return false;
    }
    return r.when < 0 || a.slot[r.when].given;
}

void check_row(Args &a, const ArgRow &r) {
    ArgSlot &s = a.slot[r.pos];
    ZOL_VPTR v = a.argv[r.pos];
    s.var = v;
    s.what = r.what;
    s.given = numlink_given(v);
    if (r.kind == ArgKind::Flag) return;
    if (r.kind == ArgKind::Text) {
        if (!s.given || v->type != ZOL_TYP_STRING || (v->flags & ZOL_V_NOT_SCALAR)) {
            if (r.optional) {
                s.given = false;
                return;
            }
            if (!s.given) undefined(a, v);
            numlink_refuse(a, r.pos, r.what, "must be a string; it is %s", ZOL_TypeNameFunc(v->type));
        }
        const ZOL_STRING &str = v->value.str;
        if (str.slen <= 0 && r.optional) {
            s.given = false;
            return;
        }
        if (str.slen >= NUMLINK_TEXT_SIZE)
            numlink_refuse(a, r.pos, r.what, "must be a string of at most %d characters; it has %lld",
                           NUMLINK_TEXT_SIZE - 1, static_cast<long long>(str.slen));
        if (a.n_texts >= NUMLINK_MAX_TEXTS) numlink_internal_error("too many text arguments");
        char *buf = a.text[a.n_texts++];
        ZOL_StrBase_strlcpy(buf, str.slen > 0 && str.s ? str.s : "", NUMLINK_TEXT_SIZE);
        s.data = buf;
        return;
    }
    if (!s.given) {
        if (r.optional) return;
        undefined(a, v);
    }
    switch (r.kind) {
    case ArgKind::Int:
        s.i = read_int(a, r.pos, r.what, v);
        return;
    case ArgKind::Size:
        s.i = read_int(a, r.pos, r.what, v);
        if (s.i < 0) numlink_refuse(a, r.pos, r.what, "must not be negative; it is %lld", static_cast<long long>(s.i));
        if (s.i > std::numeric_limits<int32_t>::max())
            numlink_refuse(a, r.pos, r.what, "must be at most 2147483647; it is %lld", static_cast<long long>(s.i));
        return;
    case ArgKind::Real: {
        if (is_struct(v) || !is_numeric(v->type) || elements(v) < 1)
            numlink_refuse(a, r.pos, r.what, "must be a number; it is %s", ZOL_TypeNameFunc(v->type));
        const double d = ZOL_DoubleScalar(v);
        const bool dbl = r.elt == Elt::F64 || (r.elt != Elt::F32 && a.entry.dbl);
        if (dbl)
            a.real[r.pos].d = d;
        else
            a.real[r.pos].f = static_cast<float>(d);
        s.data = &a.real[r.pos];
        return;
    }
    case ArgKind::Array: {
        const int want = expected_type(a, r.elt);
        const int64_t need = element_count(a, r);
        if (is_struct(v) || v->type != want)
            numlink_refuse(a, r.pos, r.what, "must be %s with at least %lld elements; it is %s",
                           ZOL_TypeNameFunc(want), static_cast<long long>(need), ZOL_TypeNameFunc(v->type));
        ZOL_MEMINT n = 0;
        char *data = nullptr;
        ZOL_VarGetData(v, &n, &data, 0);
        if (n < need)
            numlink_refuse(a, r.pos, r.what, "must be %s with at least %lld elements; it has %lld",
                           ZOL_TypeNameFunc(want), static_cast<long long>(need), static_cast<long long>(n));
        s.data = data;
        if (a.guarded) guard_copy(a, r.pos);
        return;
    }
    case ArgKind::Store: {
        if (is_struct(v) || !is_numeric(v->type) || elements(v) < 1)
            numlink_refuse(a, r.pos, r.what, "must be a numeric variable; it is %s", ZOL_TypeNameFunc(v->type));
        ZOL_MEMINT n = 0;
        char *data = nullptr;
        ZOL_VarGetData(v, &n, &data, 0);
        s.data = data;
        s.type = v->type;
        if (a.guarded) guard_copy(a, r.pos);
        return;
    }
    case ArgKind::SpElems: {
        const char *name = a.entry.cplx ? (a.entry.dbl ? "IMSL_Z_SP_ELEM" : "IMSL_C_SP_ELEM")
                                        : (a.entry.dbl ? "IMSL_D_SP_ELEM" : "IMSL_F_SP_ELEM");
        s.data = struct_array_data(a, r.pos, r.what, v, name, element_count(a, r));
        if (a.guarded) guard_copy(a, r.pos);
        return;
    }
    default:
        return;
    }
}

}  // namespace

void numlink_refuse(const Args &a, int pos, const char *what, const char *fmt, ...) {
    char detail[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    char text[256];
    std::snprintf(text, sizeof text, "%s: argument %d (%s) %s", a.key, pos, what, detail);
    if (a.pushed) cmast_pop_fcn_name();
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

void numlink_args_begin(Args &a, ZOL_VPTR argv[], const char *key, bool pushed) {
    a.argv = argv;
    a.key = key;
    a.pushed = pushed;
    a.entry = {true, false, false};
    a.n_texts = 0;
    a.guarded = false;
    g_pending = &a;
    std::memset(a.slot, 0, sizeof a.slot);
    ZOL_VPTR code = argv[0];
    if (!numlink_given(code)) undefined(a, code);
    a.type_code = read_int(a, 0, "type code", code);
    a.slot[0].var = code;
    a.slot[0].given = true;
    a.slot[0].i = a.type_code;
    a.slot[0].what = "type code";
    ZOL_VPTR st = argv[1];
    if (!numlink_given(st)) undefined(a, st);
    if (is_struct(st) || st->type != ZOL_TYP_LONG || elements(st) < 1)
        numlink_refuse(a, 1, "status", "must be a LONG variable; it is %s", ZOL_TypeNameFunc(st->type));
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(st, &n, &data, 0);
    a.status = reinterpret_cast<int32_t *>(data);
    a.slot[1].var = st;
    a.slot[1].given = true;
    a.slot[1].data = data;
    a.slot[1].type = ZOL_TYP_LONG;
    a.slot[1].what = "status";
}

void (*numlink_args_observer)(const ArgRow *rows, int n_rows, int procedure) = nullptr;

void numlink_args_check(Args &a, const ArgRow *rows, int n_rows, int procedure) {
    if (numlink_args_observer) numlink_args_observer(rows, n_rows, procedure);
    if (!a.entry.call) return;  // nothing reaches the library
    if (!a.guarded && numlink_has_callbacks(procedure)) {
        a.guarded = true;
        guard_copy(a, 1);
    }
    for (int i = 0; i < n_rows; ++i) {
        const ArgRow &r = rows[i];
        if (r.procedure != procedure || !row_applies(a, r)) continue;
        if (r.pos < 2 || r.pos >= NUMLINK_MAX_POS) numlink_internal_error("a bad argument row");
        check_row(a, r);
    }
}

void numlink_store_real(const Args &a, int pos, double v) {
    if (a.slot[pos].data) store(a.slot[pos].type, a.slot[pos].data, v);
}

void numlink_store_int(const Args &a, int pos, int64_t v) {
    if (a.slot[pos].data) store(a.slot[pos].type, a.slot[pos].data, v);
}

void *numlink_struct_array(Args &a, int pos, const char *name, int64_t need, bool required, const char *what) {
    ZOL_VPTR v = a.argv[pos];
    if (!numlink_given(v)) {
        if (!required) return nullptr;
        if (a.pushed) cmast_pop_fcn_name();
        ZOL_MessageVE_UNDEFVAR(v, ZOL_MSG_LONGJMP);
        __builtin_unreachable();
    }
    if (need < 0) need = 0;
    void *data = struct_array_data(a, pos, what, v, name, need);
    a.slot[pos].var = v;
    a.slot[pos].given = true;
    a.slot[pos].data = data;
    a.slot[pos].what = what;
    if (a.guarded) guard_copy(a, pos);
    return a.slot[pos].data;
}

int64_t numlink_read_whole(const Args &a, int pos, const char *what) {
    ZOL_VPTR v = a.argv[pos];
    if (!numlink_given(v)) undefined(a, v);
    return read_int(a, pos, what, v);
}

bool numlink_has_callbacks(int procedure) {
    for (int p : kCallbackProcedures)
        if (p == procedure) return true;
    return false;
}

Args *numlink_args_take_pending() {
    Args *a = g_pending;
    g_pending = nullptr;
    return a;
}

void numlink_args_forget_pending() { g_pending = nullptr; }

namespace {

// The argument variables, sorted, while the heap is searched for them.
struct HeapSearch {
    Args *a;
    ZOL_VPTR vars[NUMLINK_MAX_POS];
    int n;
};

int note_heap(ZOL_HEAPVPTR hv, void *p) {
    HeapSearch &h = *static_cast<HeapSearch *>(p);
    if (!std::binary_search(h.vars, h.vars + h.n, &hv->var, std::less<ZOL_VPTR>())) return 1;
    for (ArgSlot &s : h.a->slot)
        if (s.var == &hv->var) s.heap = hv->hash_id;
    return 1;
}

// The variable of slot `s` as it stands now, or null when it was freed.
ZOL_VPTR variable_now(const ArgSlot &s) {
    if (!s.heap) return s.var;
    ZOL_HEAPVPTR hv = ZOL_HeapVarHashFind(s.heap);
    return hv && &hv->var == s.var ? s.var : nullptr;
}

// Whether the variable still is what its copy was made from.
bool still_fits(const ArgSlot &s, ZOL_VPTR v) {
    if (!numlink_given(v) || v->type != s.held_type) return false;
    if (is_struct(v) != is_struct(s.var)) return false;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return n == s.held_n && data_bytes(v) == s.bytes && checksum(data, s.bytes) == s.held_sum;
}

void drop_copies(Args &a) {
    for (ArgSlot &s : a.slot) {
        if (s.copy) ZOL_Deltmp(s.copy);
        s.copy = nullptr;
    }
}

}  // namespace

void numlink_args_guard_heap(Args &a) {
    if (!a.guarded || ZOL_HeapVarNum() == 0) return;
    HeapSearch h{&a, {}, 0};
    for (const ArgSlot &s : a.slot)
        if (s.var && !(s.var->flags & ZOL_V_TEMP)) h.vars[h.n++] = s.var;
    std::sort(h.vars, h.vars + h.n, std::less<ZOL_VPTR>());
    ZOL_HeapVarOrderedTraverse(note_heap, &h);
}

int numlink_args_changed(const Args &a) {
    if (!a.guarded) return -1;
    for (int pos = 0; pos < NUMLINK_MAX_POS; ++pos) {
        const ArgSlot &s = a.slot[pos];
        if (!s.var) continue;
        ZOL_VPTR v = variable_now(s);
        if (!v || (s.copy && !still_fits(s, v))) return pos;
    }
    return -1;
}

void numlink_args_settle(Args &a) {
    if (!a.guarded) return;
    // Every variable is looked at before any is written: one passed at two
    // positions is written only when both were found unchanged.
    const int pos = numlink_args_changed(a);
    // As after a jump, the other results stay when the call is refused.
    numlink_args_settle_after_jump(a);
    if (pos >= 0)
        numlink_refuse(a, pos, a.slot[pos].what ? a.slot[pos].what : "argument",
                       "was changed by a callback during the call");
}

void numlink_args_settle_after_jump(Args &a) {
    if (!a.guarded) return;
    a.guarded = false;
    // All looked at first: a variable at two positions is still what both
    // copies were made from when the first is written back.
    bool fits[NUMLINK_MAX_POS];
    for (int pos = 0; pos < NUMLINK_MAX_POS; ++pos) {
        const ArgSlot &s = a.slot[pos];
        const ZOL_VPTR v = s.copy ? variable_now(s) : nullptr;
        fits[pos] = v && still_fits(s, v);  // else left as the callback made it
    }
    for (int pos = 0; pos < NUMLINK_MAX_POS; ++pos) {
        ArgSlot &s = a.slot[pos];
        if (!fits[pos]) continue;
        ZOL_MEMINT n = 0;
        char *data = nullptr;
        ZOL_VarGetData(s.var, &n, &data, 0);
        if (s.bytes > 0) std::memcpy(data, s.data, s.bytes);
        s.data = data;
        if (pos == 1) a.status = reinterpret_cast<int32_t *>(data);
    }
    drop_copies(a);
}
