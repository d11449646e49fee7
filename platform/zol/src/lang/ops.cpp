/*
 * Evaluates the unary and binary operators on variables and returns each result as a Val
 * temporary. For two real scalars a direct path is tried first; the rest goes through a general
 * path that checks the operands, sends strings and heap ids to their own routines, converts both
 * sides to one promoted type and runs a typed kernel over the elements. A separate entry writes a
 * scalar result into an existing variable and returns false where it does not apply. The
 * temporaries are drawn from and returned to one small pool, whose entries must be zeroed before
 * they are reused.
 */
#include "ops.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "heap.hpp"

namespace zol::lang {

namespace {
// Freed temporaries kept for reuse. A plain array needs no construction or
// destruction, so it is usable at any time, also while the process exits.
constexpr size_t kPoolSize = 256;
ZOL_VPTR g_pool[kPoolSize];
// Entries below this index are free, zeroed and flagged ZOL_V_TEMP; the array works as a stack, so
// the variable freed last is reused first.
size_t g_pooled = 0;
}  // namespace

// Both ways out give a zeroed variable with only ZOL_V_TEMP set. make_scalar and make_number rely
// on this, as they write just the type and the value.
ZOL_VPTR pool_temp() {
    if (g_pooled > 0) return g_pool[--g_pooled];
    auto* v = static_cast<ZOL_VPTR>(std::calloc(1, sizeof(ZOL_VARIABLE)));
    if (!v) raise(kMsgNoMem, {"temporary variable"});
    v->flags = ZOL_V_TEMP;
    return v;
}

// Takes variables that came from pool_temp and are no longer in use: with the pool full, the
// memory goes back through free(), matching the calloc there.
void pool_free(ZOL_VPTR v) {
    // Plain scalars own nothing.
    if ((v->flags & (ZOL_V_NOT_SCALAR | ZOL_V_DYNAMIC)) || v->type == ZOL_TYP_STRING) release_value(*v);
    // Must follow release_value, which needs the type, flags and pointers that this wipes.
    std::memset(v, 0, sizeof(ZOL_VARIABLE));
    v->flags = ZOL_V_TEMP;
    if (g_pooled < kPoolSize) {
        g_pool[g_pooled++] = v;
        return;
    }
    std::free(v);
}

void Val::drop() {
    // The release has to match the origin: pooled variables go back to the pool, others to
    // free_temp.
    if (pooled_)
        pool_free(v_);
    else
        free_temp(v_);
}

Val Val::borrow_heap(ZOL_VPTR v, ZOL_HVID id) {
    // The pin is taken before the Val exists, and pin_ records the id so that unpin() can give
    // back this same pin.
    heap_pin(id);
    Val b(v, false);
    b.pin_ = id;
    return b;
}

void Val::unpin() {
    heap_unpin(pin_);
    // Zero means that this Val holds no pin.
    pin_ = 0;
}

Val make_scalar(int type, const ZOL_ALLTYPES& value) {
    // A fresh pooled temporary is an undefined scalar: no old value to release.
    Val t = Val::temp();
    t->type = static_cast<UCHAR>(type);
    t->value = value;
    return t;
}
Val make_long(int32_t v) {
    ZOL_ALLTYPES a{};
    a.l = v;
    return make_scalar(ZOL_TYP_LONG, a);
}
Val make_long64(int64_t v) {
    ZOL_ALLTYPES a{};
    a.l64 = v;
    return make_scalar(ZOL_TYP_LONG64, a);
}
Val make_byte(uint8_t v) {
    ZOL_ALLTYPES a{};
    a.c = v;
    return make_scalar(ZOL_TYP_BYTE, a);
}
Val make_double(double v) {
    ZOL_ALLTYPES a{};
    a.d = v;
    return make_scalar(ZOL_TYP_DOUBLE, a);
}
Val make_string(std::string_view s) {
    Val t = Val::temp();
    // The string's storage is released later by pool_free, which tests for the string type because
    // the flags of a plain scalar string need not show that it owns memory.
    set_string(*t, s);
    return t;
}

namespace {

using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

// Rank in the promotion order; complex and double together give DCOMPLEX.
int rank(int t) {
    switch (t) {
        case ZOL_TYP_BYTE: return 1;
        case ZOL_TYP_INT: return 2;
        case ZOL_TYP_UINT: return 3;
        case ZOL_TYP_LONG: return 4;
        case ZOL_TYP_ULONG: return 5;
        case ZOL_TYP_LONG64: return 6;
        case ZOL_TYP_ULONG64: return 7;
        case ZOL_TYP_FLOAT: return 8;
        case ZOL_TYP_DOUBLE: return 9;
        case ZOL_TYP_COMPLEX: return 10;
        case ZOL_TYP_DCOMPLEX: return 11;
        // Zero covers the types without arithmetic, such as strings and heap ids. Elsewhere a rank
        // of at least that of FLOAT is the test for floating or complex types.
        default: return 0;
    }
}

bool relational(Op op) { return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge; }

[[noreturn]] void bad_type(const char* what, int type) {
    raise(kMsgBadType, {std::string(type_name(type)) + " in " + what});
}

template <class T>
constexpr bool is_cplx = std::is_same_v<T, cfloat> || std::is_same_v<T, cdouble>;

// Squares and multiplies in uint64_t, so overflow wraps instead of being undefined as it is for
// signed types. For 3^5 the exponent bits are 101: r becomes 3, b goes to 9 and then 81, and r
// ends as 3 * 81 = 243. An exponent of 0 gives 1 for every base.
template <class T>
T ipow(T base, T exp) {
    if constexpr (std::is_signed_v<T>) {
        // A negative exponent gives the fraction cut to an integer, so 2^-1 is 0. Only 1 and -1
        // keep a magnitude of 1, with the sign of -1 set by whether the exponent is odd; base 0
        // would divide by zero.
        if (exp < 0) {
            if (base == 1) return 1;
            if (base == -1) return (exp % 2) ? T(-1) : T(1);
            if (base == 0) raise(kMsgGeneric, {"Integer divide by zero."});
            return 0;
        }
    }
    uint64_t r = 1, b = static_cast<uint64_t>(base);
    uint64_t e = static_cast<uint64_t>(exp);
    while (e) {
        if (e & 1) r *= b;
        b *= b;
        e >>= 1;
    }
    return static_cast<T>(r);
}

template <class T>
T arith(Op op, T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        switch (op) {
            // Going through uint64_t and cutting back to T makes overflow wrap: BYTE 200 + 100 is
            // 300, stored as 44, and LONG 2147483647 + 1 becomes -2147483648.
            case Op::Add: return static_cast<T>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
            case Op::Sub: return static_cast<T>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
            case Op::Mul: return static_cast<T>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
            case Op::Div:
                if (b == 0) raise(kMsgGeneric, {"Integer divide by zero."});
                // The smallest value divided by -1 does not fit in T and can trap in hardware.
                // Negating in unsigned arithmetic wraps it back to itself and is right for the
                // other values.
                if constexpr (std::is_signed_v<T>)
                    if (b == -1) return static_cast<T>(0 - static_cast<uint64_t>(a));
                return static_cast<T>(a / b);
            case Op::Mod:
                if (b == 0) raise(kMsgGeneric, {"Integer divide by zero."});
                // The remainder by -1 is 0 for every dividend, and computing it for the smallest
                // value can trap just like the division.
                if constexpr (std::is_signed_v<T>)
                    if (b == -1) return 0;
                return static_cast<T>(a % b);
            case Op::Pow: return ipow<T>(a, b);
            case Op::And: return static_cast<T>(a & b);
            case Op::Or: return static_cast<T>(a | b);
            case Op::Xor: return static_cast<T>(a ^ b);
            default: break;
        }
    } else {
        switch (op) {
            case Op::Add: return a + b;
            case Op::Sub: return a - b;
            case Op::Mul: return a * b;
            // Floating division has no zero test: it yields an infinity or NaN where the integer
            // case raises.
            case Op::Div: return a / b;
            // fmod takes the sign of the dividend, as the integer % does: -7 MOD 3 is -1 for both.
            case Op::Mod:
                if constexpr (is_cplx<T>)
                    raise(kMsgGeneric, {"MOD is not defined for complex values."});
                else
                    return std::fmod(a, b);
            case Op::Pow: return std::pow(a, b);
            default: break;
        }
    }
    raise(kMsgGeneric, {std::string("Operator ") + op_name(op) + " is not defined for this type."});
}

// Complex values have equality but no order. string_op uses this too, passing the sign of a string
// comparison against 0.
template <class T>
bool compare(Op op, T a, T b) {
    if constexpr (is_cplx<T>) {
        if (op == Op::Eq) return a == b;
        if (op == Op::Ne) return a != b;
        raise(kMsgGeneric, {"Complex values cannot be ordered."});
    } else {
        switch (op) {
            case Op::Eq: return a == b;
            case Op::Ne: return a != b;
            case Op::Lt: return a < b;
            case Op::Le: return a <= b;
            case Op::Gt: return a > b;
            case Op::Ge: return a >= b;
            default: return false;
        }
    }
}

// NaN differs from 0 and so counts as nonzero.
template <class T>
bool nonzero(T a) {
    if constexpr (is_cplx<T>)
        return a != T(0);
    else
        return a != 0;
}

// sa and sb are strides in elements: 1 walks an array, 0 reads the same scalar for every i. The
// buffer at out must hold bytes for relational operators and for And, Or and Xor on non-integer
// types, and elements of T otherwise; general_op picks its result type by the same rule, and the
// two have to change together.
template <class T>
void kernel(Op op, const void* pa, size_t sa, const void* pb, size_t sb, void* out, ZOL_MEMINT n) {
    const T* a = static_cast<const T*>(pa);
    const T* b = static_cast<const T*>(pb);
    if (relational(op)) {
        auto* o = static_cast<uint8_t*>(out);
        for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = compare(op, a[i * sa], b[i * sb]);
        return;
    }
    if (!std::is_integral_v<T> && (op == Op::And || op == Op::Or || op == Op::Xor)) {
        auto* o = static_cast<uint8_t*>(out);
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            // On floating and complex values these operators combine truth values, not bits: 2.5
            // And 0.0 is 0, and 2.0 Xor 3.0 is 0 because both count as true.
            bool x = nonzero(a[i * sa]), y = nonzero(b[i * sb]);
            o[i] = op == Op::And ? (x && y) : op == Op::Or ? (x || y) : (x != y);
        }
        return;
    }
    T* o = static_cast<T*>(out);
    switch (op) {  // the common cases without the per-element switch
        case Op::Add:
            // Integers drop out to the loop at the end, since arith makes their overflow wrap; a
            // plain sum of two int32_t would be undefined there.
            if constexpr (!std::is_integral_v<T>) {
                for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = a[i * sa] + b[i * sb];
                return;
            }
            break;
        case Op::Mul:
            if constexpr (!std::is_integral_v<T>) {
                for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = a[i * sa] * b[i * sb];
                return;
            }
            break;
        default: break;
    }
    for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = arith<T>(op, a[i * sa], b[i * sb]);
}

using KernelFn = void (*)(Op, const void*, size_t, const void*, size_t, void*, ZOL_MEMINT);

// Null for a type without a kernel. general_op calls the result directly, so it must first turn
// away undefined, struct and heap id operands and give strings a numeric type.
KernelFn kernel_for(int type) {
    switch (type) {
        case ZOL_TYP_BYTE: return kernel<uint8_t>;
        case ZOL_TYP_INT: return kernel<int16_t>;
        case ZOL_TYP_UINT: return kernel<uint16_t>;
        case ZOL_TYP_LONG: return kernel<int32_t>;
        case ZOL_TYP_ULONG: return kernel<uint32_t>;
        case ZOL_TYP_LONG64: return kernel<int64_t>;
        case ZOL_TYP_ULONG64: return kernel<uint64_t>;
        case ZOL_TYP_FLOAT: return kernel<float>;
        case ZOL_TYP_DOUBLE: return kernel<double>;
        case ZOL_TYP_COMPLEX: return kernel<cfloat>;
        case ZOL_TYP_DCOMPLEX: return kernel<cdouble>;
        default: return nullptr;
    }
}

// Converted operand: the variable itself or a converted temporary.
struct Conv {
    ZOL_VPTR v;
    bool temp;
    Conv(const ZOL_VARIABLE& src, int type) {
        v = convert(const_cast<ZOL_VPTR>(&src), type);
        // Getting the same pointer back means that nothing was converted; the variable then
        // belongs to the caller and the destructor must leave it alone.
        temp = v != &src;
    }
    ~Conv() {
        if (temp) free_temp(v);
    }
    // A copy would free the same temporary twice.
    Conv(const Conv&) = delete;
    Conv& operator=(const Conv&) = delete;
};

// Result variable shaped like the array operand(s): n elements.
Val shaped_result(int type, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b, ZOL_MEMINT& n, size_t& sa, size_t& sb) {
    bool aa = is_array(a), ba = is_array(b);
    ZOL_MEMINT na = n_elements(a), nb = n_elements(b);
    // The stride 0 makes a scalar operand repeat along the other operand's elements.
    sa = aa ? 1 : 0;
    sb = ba ? 1 : 0;
    Val r = Val::temp();
    // For two scalars the result is set to a zero of the wanted type first, so that data_of has a
    // typed place for the kernel to write to.
    if (!aa && !ba) {
        n = 1;
        ZOL_ALLTYPES z{};
        set_scalar(*r, type, z);
        return r;
    }
    // Of two arrays the one with fewer elements gives both count and dimensions, and a wins a tie.
    // A 2x3 array with a 4-element vector gives a 4-element vector, and the last two elements of
    // the first are not used. With one array, its shape is taken whatever the scalar is.
    const ZOL_VARIABLE* shape = (aa && (!ba || na <= nb)) ? &a : &b;
    n = (aa && ba) ? std::min(na, nb) : (aa ? na : nb);
    ZOL_ARRAY* arr = array_of(*shape);
    make_array(*r, type, arr->n_dim, arr->dim);
    return r;
}

std::string trimmed_text(int type, const void* addr) {
    std::string s = format_element(type, addr);
    // Only leading blanks are dropped, so a number joins a string without its field padding; text
    // that is all blanks becomes empty.
    size_t p = s.find_first_not_of(' ');
    return p == std::string::npos ? "" : s.substr(p);
}

Val string_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    ZOL_MEMINT n;
    size_t sa, sb;
    bool rel = relational(op);
    if (!rel && op != Op::Add) raise(kMsgGeneric, {std::string("Operator ") + op_name(op) + " is not defined for strings."});
    Val r = shaped_result(rel ? ZOL_TYP_BYTE : ZOL_TYP_STRING, a, b, n, sa, sb);
    // Fetches element i as text, with s = 0 pinning a scalar to its first element. Strings are
    // indexed as descriptors, other types by byte offset and then formatted; general_op lets such
    // a mixed pair in only for Add.
    auto text = [](const ZOL_VARIABLE& v, ZOL_MEMINT i, size_t s) -> std::string {
        const UCHAR* base = static_cast<const UCHAR*>(data_of(v));
        if (v.type == ZOL_TYP_STRING) return std::string(str_view(reinterpret_cast<const ZOL_STRING*>(base)[i * s]));
        return trimmed_text(v.type, base + i * s * type_size(v.type));
    };
    void* out = data_of(*r);
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        std::string x = text(a, i, sa), y = text(b, i, sb);
        if (rel) {
            // Compares byte by byte, so "Z" comes before "a" in ASCII, and a string comes before a
            // longer one that begins with it.
            int c = x.compare(y);
            static_cast<uint8_t*>(out)[i] = compare(op, c, 0);
        } else {
            str_store(static_cast<ZOL_STRING*>(out)[i], x + y);
        }
    }
    return r;
}

Val heap_id_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    // Ids allow only equality tests; the message names the type of whichever operand is the id.
    if (op != Op::Eq && op != Op::Ne) bad_type("an arithmetic expression", a.type == ZOL_TYP_PTR || a.type == ZOL_TYP_OBJREF ? a.type : b.type);
    if (a.type != b.type) raise(kMsgGeneric, {"Pointers and object references cannot be compared with other types."});
    ZOL_MEMINT n;
    size_t sa, sb;
    Val r = shaped_result(ZOL_TYP_BYTE, a, b, n, sa, sb);
    auto* pa = static_cast<const ZOL_HVID*>(data_of(a));
    auto* pb = static_cast<const ZOL_HVID*>(data_of(b));
    auto* o = static_cast<uint8_t*>(data_of(*r));
    // Compares the ids, not what they refer to. The outer == flips the answer for Ne: equal ids
    // give true == false, which is 0.
    for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = (pa[i * sa] == pb[i * sb]) == (op == Op::Eq);
    return r;
}

void check_defined(const ZOL_VARIABLE& v) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<expression>"});
}

// A numeric scalar (not complex) as T.
template <class T>
T load_as(const ZOL_VARIABLE& v) {
    // The default case reads a DOUBLE, so callers must pass only types accepted by real_scalar;
    // another type would have its bytes read as a double.
    switch (v.type) {
        case ZOL_TYP_BYTE: return static_cast<T>(v.value.c);
        case ZOL_TYP_INT: return static_cast<T>(v.value.i);
        case ZOL_TYP_UINT: return static_cast<T>(v.value.ui);
        case ZOL_TYP_LONG: return static_cast<T>(v.value.l);
        case ZOL_TYP_ULONG: return static_cast<T>(v.value.ul);
        case ZOL_TYP_LONG64: return static_cast<T>(v.value.l64);
        case ZOL_TYP_ULONG64: return static_cast<T>(v.value.ul64);
        case ZOL_TYP_FLOAT: return static_cast<T>(v.value.f);
        default: return static_cast<T>(v.value.d);
    }
}

// A scalar temporary holding z, written in place (a fresh pooled temporary
// is zeroed): not assembled on the stack and copied, which would read back
// wider than was just written there and stall.
template <class T>
Val make_number(int type, T z) {
    Val t = Val::temp();
    t->type = static_cast<UCHAR>(type);
    // Members of a union share one address, so writing sizeof(T) bytes sets the right member as
    // long as T is the C++ type that belongs to type.
    std::memcpy(&t->value, &z, sizeof(T));
    return t;
}

// T must be the C++ type of rt. Both operands are cast to it first: BYTE 200 + LONG 100 is
// computed as LONG and gives 300, while LONG -1 against ULONG 1 becomes 4294967295, so Lt yields
// 0.
template <class T>
Val mixed_fast(Op op, int rt, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    T x = load_as<T>(a), y = load_as<T>(b);
    if (relational(op)) return make_number<UCHAR>(ZOL_TYP_BYTE, compare(op, x, y));
    return make_number<T>(rt, arith<T>(op, x, y));
}

template <class T>
Val scalar_fast(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    // Same-type numeric scalars: no conversion temporaries.
    T x, y;
    std::memcpy(&x, &a.value, sizeof(T));
    std::memcpy(&y, &b.value, sizeof(T));
    if (relational(op)) return make_number<UCHAR>(ZOL_TYP_BYTE, compare(op, x, y));
    return make_number<T>(a.type, arith<T>(op, x, y));
}

template <class T>
void into(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b, ZOL_VARIABLE& dst) {
    // Both operands are copied out and the result is computed before dst is touched. So dst may be
    // a or b themselves, and an error such as a division by zero leaves dst with its old value.
    T x, y;
    std::memcpy(&x, &a.value, sizeof(T));
    std::memcpy(&y, &b.value, sizeof(T));
    if (relational(op)) {
        bool r = compare(op, x, y);
        dst.value = ZOL_ALLTYPES{};
        dst.value.c = r;
        dst.type = ZOL_TYP_BYTE;
        return;
    }
    T z = arith<T>(op, x, y);
    int t = a.type;
    dst.value = ZOL_ALLTYPES{};
    std::memcpy(&dst.value, &z, sizeof(T));
    dst.type = static_cast<UCHAR>(t);
}

}  // namespace

// Returns false with dst unchanged when this path does not apply, and the caller must then
// evaluate the operator another way. It takes two scalars of the same type out of four number
// types, and a dst that is a non-constant scalar.
bool binary_into(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b, ZOL_VARIABLE& dst) {
    if (a.type != b.type || (a.flags & ZOL_V_NOT_SCALAR) || (b.flags & ZOL_V_NOT_SCALAR)) return false;
    // The result overwrites dst's value without releasing anything, so a dst that is a string or
    // not a plain scalar cannot be used.
    if ((dst.flags & (ZOL_V_NOT_SCALAR | ZOL_V_CONST)) || dst.type == ZOL_TYP_STRING) return false;
    if (op == Op::LAnd || op == Op::LOr || op == Op::And || op == Op::Or || op == Op::Xor) return false;
    switch (a.type) {
        case ZOL_TYP_LONG: into<int32_t>(op, a, b, dst); return true;
        case ZOL_TYP_LONG64: into<int64_t>(op, a, b, dst); return true;
        case ZOL_TYP_DOUBLE: into<double>(op, a, b, dst); return true;
        case ZOL_TYP_FLOAT: into<float>(op, a, b, dst); return true;
        default: return false;
    }
}

int promote(int a, int b) {
    int ra = rank(a), rb = rank(b);
    // By rank alone COMPLEX (10) would win over DOUBLE (9), and its single-precision parts would
    // lose digits of the double.
    if ((a == ZOL_TYP_DOUBLE && b == ZOL_TYP_COMPLEX) || (a == ZOL_TYP_COMPLEX && b == ZOL_TYP_DOUBLE)) return ZOL_TYP_DCOMPLEX;
    // The higher rank wins even if it holds fewer digits: LONG with FLOAT gives FLOAT, so 16777217
    // is rounded to 16777216 before the operation.
    return ra >= rb ? a : b;
}

// A scalar of a number type other than complex.
static bool real_scalar(const ZOL_VARIABLE& v) {
    // One bit per type code, so membership is a single shift and mask. The test against 16 keeps
    // the shift in range; a new number type needs its bit here, and a code of 16 or more would
    // also need that bound raised.
    constexpr unsigned kReal = 1u << ZOL_TYP_BYTE | 1u << ZOL_TYP_INT | 1u << ZOL_TYP_LONG | 1u << ZOL_TYP_FLOAT |
                               1u << ZOL_TYP_DOUBLE | 1u << ZOL_TYP_UINT | 1u << ZOL_TYP_ULONG |
                               1u << ZOL_TYP_LONG64 | 1u << ZOL_TYP_ULONG64;
    return is_scalar(v) && v.type < 16 && ((kReal >> v.type) & 1u);
}

// Two real scalars: the result for the types and operators computed
// directly, else an empty Val.
static Val scalar_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    int rt = promote(a.type, b.type);
    if (a.type == b.type) {
        switch (rt) {
            case ZOL_TYP_LONG: return scalar_fast<int32_t>(op, a, b);
            case ZOL_TYP_LONG64: return scalar_fast<int64_t>(op, a, b);
            case ZOL_TYP_DOUBLE: return scalar_fast<double>(op, a, b);
            case ZOL_TYP_FLOAT: return scalar_fast<float>(op, a, b);
            default: break;
        }
    }
    // For And, Or and Xor the pairs that get this far are left to general_op, which gives BYTE
    // when the promoted type is floating.
    if (op != Op::And && op != Op::Or && op != Op::Xor) {
        // BYTE, INT and UINT results have no case, so BYTE + INT, for example, returns an empty
        // Val and is computed by general_op.
        switch (rt) {
            case ZOL_TYP_LONG: return mixed_fast<int32_t>(op, rt, a, b);
            case ZOL_TYP_ULONG: return mixed_fast<uint32_t>(op, rt, a, b);
            case ZOL_TYP_LONG64: return mixed_fast<int64_t>(op, rt, a, b);
            case ZOL_TYP_ULONG64: return mixed_fast<uint64_t>(op, rt, a, b);
            case ZOL_TYP_FLOAT: return mixed_fast<float>(op, rt, a, b);
            case ZOL_TYP_DOUBLE: return mixed_fast<double>(op, rt, a, b);
            default: break;
        }
    }
    return Val();
}

// Everything else: checks, conversions and the elementwise kernels. Out of
// line, so that the scalar path does not pay for its set-up.
[[gnu::noinline]] static Val general_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    int ta = a.type, tb = b.type;
    // Two real scalars are already known to be plain numbers, so the checks are needed only when
    // at least one operand is something else.
    if (!real_scalar(a) || !real_scalar(b)) {
        check_defined(a);
        check_defined(b);
        if (is_struct(a) || is_struct(b)) raise(kMsgBadType, {"STRUCT in an expression"});
        // Tested before the strings, so that a heap id next to a string is refused and not
        // formatted as text.
        if (a.type == ZOL_TYP_PTR || a.type == ZOL_TYP_OBJREF || b.type == ZOL_TYP_PTR || b.type == ZOL_TYP_OBJREF)
            return heap_id_op(op, a, b);
        bool sa = a.type == ZOL_TYP_STRING, sb = b.type == ZOL_TYP_STRING;
        // Two strings go to string_op with any operator, but a string and a number only for Add,
        // which joins them as text.
        if ((sa && sb) || ((sa || sb) && op == Op::Add)) return string_op(op, a, b);
        // For other operators a single string operand is read as a number: in the partner's type
        // if that is floating or complex, else as DOUBLE. So '10' * 3 is computed as 10.0 * 3.0
        // and gives 30.0.
        if (sa) ta = rank(tb) >= rank(ZOL_TYP_FLOAT) ? tb : ZOL_TYP_DOUBLE;
        if (sb) tb = rank(ta) >= rank(ZOL_TYP_FLOAT) ? ta : ZOL_TYP_DOUBLE;
    }
    int rt = promote(ta, tb);
    // Both must stay alive until the kernel has run, since it reads their data; any converted
    // copies are freed on return.
    Conv ca(a, rt), cb(b, rt);
    int out_type = rt;
    // Has to agree with the cases in which kernel writes bytes, or the buffer would be read as the
    // wrong type.
    if (relational(op) || (rank(rt) >= rank(ZOL_TYP_FLOAT) && (op == Op::And || op == Op::Or || op == Op::Xor)))
        out_type = ZOL_TYP_BYTE;
    ZOL_MEMINT n;
    size_t sa, sb;
    Val r = shaped_result(out_type, *ca.v, *cb.v, n, sa, sb);
    kernel_for(rt)(op, data_of(*ca.v), sa, data_of(*cb.v), sb, data_of(*r), n);
    return r;
}

Val binary_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b) {
    if (real_scalar(a) && real_scalar(b)) {
        Val r = scalar_op(op, a, b);
        if (r) return r;
    }
    return general_op(op, a, b);
}

namespace {
// Writes bytes for LNot, and for Not on non-integer types; otherwise it writes elements of T.
// unary_op chooses its result type by the same rule.
template <class T>
void unary_kernel(Op op, const void* pa, void* out, ZOL_MEMINT n) {
    const T* a = static_cast<const T*>(pa);
    if (op == Op::LNot || (op == Op::Not && !std::is_integral_v<T>)) {
        auto* o = static_cast<uint8_t*>(out);
        for (ZOL_MEMINT i = 0; i < n; ++i) o[i] = !nonzero(a[i]);
        return;
    }
    T* o = static_cast<T*>(out);
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        if constexpr (std::is_integral_v<T>) {
            // Negation wraps within T: BYTE 1 becomes 255, and the smallest signed value stays
            // itself. The complement is computed as int for narrow types and cut back, so ~1 on a
            // BYTE is 254.
            o[i] = op == Op::Neg ? static_cast<T>(0 - static_cast<uint64_t>(a[i])) : static_cast<T>(~a[i]);
        } else {
            o[i] = -a[i];
        }
    }
}
}  // namespace

Val unary_op(Op op, const ZOL_VARIABLE& a) {
    check_defined(a);
    if (is_struct(a) || a.type == ZOL_TYP_PTR || a.type == ZOL_TYP_OBJREF) {
        // For a scalar heap id the logical not is a null test: id 0 gives 1.
        if (op == Op::LNot && is_scalar(a)) return make_byte(!truth(a, "~"));
        bad_type("an arithmetic expression", is_struct(a) ? ZOL_TYP_STRUCT : a.type);
    }
    int t = a.type;
    if (t == ZOL_TYP_STRING) {
        // A scalar string is judged by its length, so '' gives 1 and '0' gives 0.
        if (op == Op::LNot && is_scalar(a)) return make_byte(string_of(a).empty());
        // String arrays, and strings under the other operators, are treated as numbers: -'5' gives
        // -5.0.
        t = ZOL_TYP_DOUBLE;
    }
    Conv ca(a, t);
    int out_type = (op == Op::LNot || (op == Op::Not && rank(t) >= rank(ZOL_TYP_FLOAT))) ? ZOL_TYP_BYTE : t;
    Val r = Val::temp();
    ZOL_MEMINT n = n_elements(*ca.v);
    if (is_array(*ca.v)) {
        ZOL_ARRAY* arr = array_of(*ca.v);
        make_array(*r, out_type, arr->n_dim, arr->dim);
    } else {
        ZOL_ALLTYPES z{};
        set_scalar(*r, out_type, z);
    }
    void* out = data_of(*r);
    const void* in = data_of(*ca.v);
    // Switches on t and not on a.type, because a string operand has been converted and its data is
    // now DOUBLE.
    switch (t) {
        case ZOL_TYP_BYTE: unary_kernel<uint8_t>(op, in, out, n); break;
        case ZOL_TYP_INT: unary_kernel<int16_t>(op, in, out, n); break;
        case ZOL_TYP_UINT: unary_kernel<uint16_t>(op, in, out, n); break;
        case ZOL_TYP_LONG: unary_kernel<int32_t>(op, in, out, n); break;
        case ZOL_TYP_ULONG: unary_kernel<uint32_t>(op, in, out, n); break;
        case ZOL_TYP_LONG64: unary_kernel<int64_t>(op, in, out, n); break;
        case ZOL_TYP_ULONG64: unary_kernel<uint64_t>(op, in, out, n); break;
        case ZOL_TYP_FLOAT: unary_kernel<float>(op, in, out, n); break;
        case ZOL_TYP_DOUBLE: unary_kernel<double>(op, in, out, n); break;
        case ZOL_TYP_COMPLEX:
            // Refused here because unary_kernel would accept it and answer with a truth test.
            if (op == Op::Not) raise(kMsgGeneric, {"NOT is not defined for complex values."});
            unary_kernel<cfloat>(op, in, out, n);
            break;
        case ZOL_TYP_DCOMPLEX:
            if (op == Op::Not) raise(kMsgGeneric, {"NOT is not defined for complex values."});
            unary_kernel<cdouble>(op, in, out, n);
            break;
        default: bad_type("an expression", t);
    }
    return r;
}

// Reduces a value to one condition; what names the place in the error text. Arrays are accepted
// only with exactly one element, and structs are not unwrapped.
bool truth(const ZOL_VARIABLE& v, const char* what) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<expression>"});
    if (!is_scalar(v)) {
        if (is_array(v) && !is_struct(v) && n_elements(v) == 1) {
            // A one-element array counts as its element.
            ZOL_VARIABLE tmp{};
            tmp.type = v.type;
            // A bitwise copy that owns nothing: it is not released, so the storage of a string
            // element stays with the array.
            std::memcpy(&tmp.value, data_of(v), type_size(v.type));
            if (v.type == ZOL_TYP_STRING) return tmp.value.str.slen > 0;
            return truth(tmp, what);
        }
        raise(kMsgNotScalar, {what});
    }
    switch (v.type) {
        // Any nonzero number is true, so 2 counts as true although its lowest bit is clear.
        case ZOL_TYP_BYTE: return v.value.c != 0;
        case ZOL_TYP_INT: return v.value.i != 0;
        case ZOL_TYP_UINT: return v.value.ui != 0;
        case ZOL_TYP_LONG: return v.value.l != 0;
        case ZOL_TYP_ULONG: return v.value.ul != 0;
        case ZOL_TYP_LONG64: return v.value.l64 != 0;
        case ZOL_TYP_ULONG64: return v.value.ul64 != 0;
        case ZOL_TYP_FLOAT: return v.value.f != 0;
        case ZOL_TYP_DOUBLE: return v.value.d != 0;
        case ZOL_TYP_COMPLEX: return v.value.cmp.r != 0 || v.value.cmp.i != 0;
        case ZOL_TYP_DCOMPLEX: return v.value.dcmp.r != 0 || v.value.dcmp.i != 0;
        // Only the length counts: the string '0' is true.
        case ZOL_TYP_STRING: return v.value.str.slen > 0;
        case ZOL_TYP_PTR:
        case ZOL_TYP_OBJREF: return v.value.hvid != 0;
        default: raise(kMsgBadType, {std::string(type_name(v.type)) + " in " + what});
    }
}

double to_double(const ZOL_VARIABLE& v) {
    // Tested first so that an undefined value is reported as such and does not reach the
    // conversion; to_int64 keeps the same order.
    if (!is_defined(v)) raise(kMsgUndefVar, {"<expression>"});
    return scalar_double(v);
}

int64_t to_int64(const ZOL_VARIABLE& v) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<expression>"});
    return scalar_long64(v);
}

}  // namespace zol::lang
