/*
 * Converts values between numeric types and strings, prints elements as text and reads them back.
 * A numeric conversion goes through the neutral Num: read_elem or parse_num fills it and
 * write_elem narrows it to the target, so no pair of types needs code of its own. convert_elements
 * runs this path over a block of elements, and convert and convert_in_place apply it to whole
 * variables. Conversion to a string uses the same formatter as printing, append_element. In
 * contrast, reinterpret copies raw bytes and changes only the type they are read as.
 */
#include "convert.hpp"

#include "errors.hpp"
#include "heap.hpp"
#include "value.hpp"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zol {

namespace {

// One element in a neutral form. Integers keep their exact 64-bit pattern.
struct Num {
    // When this is set, i and u hold the same 64 bits and is_unsigned tells which of them is the
    // value. When it is clear, the value is in re and im.
    bool is_int = false;
    bool is_unsigned = false;
    ZOL_LONG64 i = 0;
    ZOL_ULONG64 u = 0;
    double re = 0;
    double im = 0;
};

// Truncates toward zero into a 64-bit pattern without undefined behaviour:
// NaN gives 0; beyond the range of the 64-bit target type the value
// saturates (then narrower targets wrap).
ZOL_ULONG64 double_to_bits(double d, bool unsigned_target) {
    // NaN has to be caught first: it fails every comparison below and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    // The bound is 2^63, which a double holds exactly, while INT64_MAX would round up to it. So
    // 1e19 is kept for an unsigned target and becomes INT64_MAX for a signed one.
    if (unsigned_target && d >= 9223372036854775808.0)
        return d >= 18446744073709551616.0 ? UINT64_MAX : ZOL_ULONG64(d);
    if (d >= 9223372036854775808.0) return ZOL_ULONG64(INT64_MAX);
    // The test is strict because -2^63 itself fits. Negative values above it wrap for an unsigned
    // target: -1.5 is cut to -1, which becomes UINT64_MAX.
    if (d < -9223372036854775808.0) return ZOL_ULONG64(INT64_MIN);
    return ZOL_ULONG64(ZOL_LONG64(d));
}

// Returns a copy rather than a view because parse_num needs terminated text for the C parsing
// functions. Text of blanks alone gives an empty string.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Parses a number text; integers exactly, others as double. An empty text is 0.
bool parse_num(std::string_view text, Num& n) {
    std::string t = trim(text);
    // Clears whatever n held before, so a caller can reuse it.
    n = Num{};
    if (t.empty()) {
        n.is_int = true;
        return true;
    }
    const char* s = t.c_str();
    char* end = nullptr;
    // A point or an exponent letter marks a real number. The 0x test is needed because d and e are
    // also hex digits: "0xde" is the integer 222.
    bool looks_int = t.find_first_of(".eEdD") == std::string::npos || t.rfind("0x", 0) == 0;
    if (looks_int) {
        // The C functions set errno on failure but do not clear it on success, so a value left by
        // an earlier call would make a good number look out of range.
        errno = 0;
        // A minus sign needs its own branch because strtoull accepts "-1" and wraps it to a huge
        // positive number.
        if (s[0] == '-') {
            long long v = std::strtoll(s, &end, 0);
            // Left-over characters or an overflow do not fail here but fall through to strtod, so
            // "99999999999999999999" is read as the double 1e20.
            if (end && *end == '\0' && errno == 0) {
                n.is_int = true;
                n.i = v;
                n.u = ZOL_ULONG64(v);
                return true;
            }
        } else {
            unsigned long long v = std::strtoull(s, &end, 0);
            if (end && *end == '\0' && errno == 0) {
                n.is_int = true;
                // Only values above INT64_MAX are marked unsigned. For 18446744073709551615 the
                // field i is -1, so double_of has to use u.
                n.is_unsigned = v > ZOL_ULONG64(INT64_MAX);
                n.u = v;
                n.i = ZOL_LONG64(v);
                return true;
            }
        }
    }
    // The language writes double exponents with D.
    for (char& c : t)
        if (c == 'd' || c == 'D') c = 'e';
    errno = 0;
    double d = std::strtod(t.c_str(), &end);
    // The whole text must be used up, so "12abc" is refused.
    if (!end || *end != '\0') return false;
    n.re = d;
    return true;
}

// Signed types are widened with their sign, so the low bits in u stay right for any narrower
// target. Types not listed give a Num of zero.
Num read_elem(int type, const void* p) {
    Num n;
    auto set_i = [&](ZOL_LONG64 v) {
        n.is_int = true;
        n.i = v;
        n.u = ZOL_ULONG64(v);
    };
    auto set_u = [&](ZOL_ULONG64 v) {
        n.is_int = true;
        n.is_unsigned = true;
        n.u = v;
        n.i = ZOL_LONG64(v);
    };
    switch (type) {
        case ZOL_TYP_BYTE: set_u(*static_cast<const UCHAR*>(p)); break;
        case ZOL_TYP_INT: set_i(*static_cast<const ZOL_INT*>(p)); break;
        case ZOL_TYP_LONG: set_i(*static_cast<const ZOL_LONG*>(p)); break;
        case ZOL_TYP_UINT: set_u(*static_cast<const ZOL_UINT*>(p)); break;
        case ZOL_TYP_ULONG: set_u(*static_cast<const ZOL_ULONG*>(p)); break;
        case ZOL_TYP_LONG64: set_i(*static_cast<const ZOL_LONG64*>(p)); break;
        case ZOL_TYP_ULONG64: set_u(*static_cast<const ZOL_ULONG64*>(p)); break;
        case ZOL_TYP_FLOAT: n.re = *static_cast<const float*>(p); break;
        case ZOL_TYP_DOUBLE: n.re = *static_cast<const double*>(p); break;
        case ZOL_TYP_COMPLEX: {
            auto* c = static_cast<const ZOL_COMPLEX*>(p);
            n.re = c->r;
            n.im = c->i;
            break;
        }
        case ZOL_TYP_DCOMPLEX: {
            auto* c = static_cast<const ZOL_DCOMPLEX*>(p);
            n.re = c->r;
            n.im = c->i;
            break;
        }
        default: break;
    }
    return n;
}

// The flag matters only for reals, whose upper limit depends on the target; integers already carry
// their bits in u.
ZOL_ULONG64 bits_of(const Num& n, bool unsigned_target = false) {
    return n.is_int ? n.u : double_to_bits(n.re, unsigned_target);
}
double double_of(const Num& n) {
    if (!n.is_int) return n.re;
    // Without this choice the largest ULONG64 would turn into -1.0.
    return n.is_unsigned ? double(n.u) : double(n.i);
}

// Integers that do not fit keep their low bits: 300 stored as BYTE gives 44 and -1 gives 255.
// Reals are first cut toward zero, so 300.7 also gives 44. A real target takes only the real part
// of a complex value.
void write_elem(int type, void* p, const Num& n) {
    switch (type) {
        case ZOL_TYP_BYTE: *static_cast<UCHAR*>(p) = UCHAR(bits_of(n)); break;
        // Going through the unsigned type first takes the low bits, which are then read as signed.
        case ZOL_TYP_INT: *static_cast<ZOL_INT*>(p) = ZOL_INT(ZOL_UINT(bits_of(n))); break;
        case ZOL_TYP_LONG: *static_cast<ZOL_LONG*>(p) = ZOL_LONG(ZOL_ULONG(bits_of(n))); break;
        case ZOL_TYP_UINT: *static_cast<ZOL_UINT*>(p) = ZOL_UINT(bits_of(n)); break;
        case ZOL_TYP_ULONG: *static_cast<ZOL_ULONG*>(p) = ZOL_ULONG(bits_of(n)); break;
        case ZOL_TYP_LONG64: *static_cast<ZOL_LONG64*>(p) = ZOL_LONG64(bits_of(n)); break;
        // The only integer target that asks for the unsigned limit, so that reals from 2^63 up to
        // 2^64 keep their value.
        case ZOL_TYP_ULONG64: *static_cast<ZOL_ULONG64*>(p) = bits_of(n, true); break;
        case ZOL_TYP_FLOAT: *static_cast<float*>(p) = float(double_of(n)); break;
        case ZOL_TYP_DOUBLE: *static_cast<double*>(p) = double_of(n); break;
        case ZOL_TYP_COMPLEX: *static_cast<ZOL_COMPLEX*>(p) = {float(double_of(n)), float(n.is_int ? 0 : n.im)}; break;
        case ZOL_TYP_DCOMPLEX: *static_cast<ZOL_DCOMPLEX*>(p) = {double_of(n), n.is_int ? 0 : n.im}; break;
        default: break;
    }
}

// The formats here are fixed and short: they never come near the buffer.
void append_fmt(std::string& out, const char* f, ...) __attribute__((format(printf, 2, 3)));
void append_fmt(std::string& out, const char* f, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, f);
    int n = std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted to write, which can exceed what is in buf; the cap
    // keeps append within the buffer.
    if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// An integer right-aligned in width columns, as "%<width>d" gives it, without
// the cost of printf.
template <class T>
void append_int(std::string& out, T v, size_t width) {
    // A 64-bit integer takes at most 20 characters, so to_chars cannot run out of room. It writes
    // no terminator, hence the length from the returned pointer.
    char buf[24];
    size_t len = size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
    // The width is a minimum: 7 in width 4 gets three blanks in front, while a longer number is
    // written in full.
    if (len < width) out.append(width - len, ' ');
    out.append(buf, len);
}

// A floating field as the conversion f ("%<width>.<prec>g") gives it in the
// C locale, without the cost of printf while the decimal point is C's (a host
// may have changed the locale: then printf writes it). C would print nan,
// -nan or inf.
void append_real(std::string& out, const char* f, size_t width, int prec, double v) {
    // Handled first because to_chars would write its own inf and nan spellings. Both writers below
    // then see finite values only.
    if (!std::isfinite(v)) {
        out += nonfinite_text(f, v);
        return;
    }
    // Asked for on each call, so a locale changed by the host between two calls is noticed.
    const char* point = nl_langinfo(RADIXCHAR);
    char buf[64];
    // General format with a precision follows the rules of %g: 1234567 with precision 6 gives
    // "1.23457e+06", which then gets two blanks to fill width 13. The arguments width and prec
    // must say the same as f, since either path may write the field.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec);
    if (r.ec != std::errc() || std::strcmp(point, ".") != 0) {
        append_fmt(out, f, v);
        return;
    }
    const size_t len = size_t(r.ptr - buf);
    if (len < width) out.append(width - len, ' ');
    out.append(buf, len);
}

}  // namespace

// Reads the flags and width from a printf conversion and ignores its precision and letter. With
// "%13.6g", positive infinity becomes five blanks and "Infinity".
std::string nonfinite_text(const std::string& conv, double v) {
    bool left = false, plus = false;
    size_t i = conv.empty() || conv[0] != '%' ? 0 : 1;
    // Only minus and plus have an effect. A zero flag is skipped, so the padding is always made of
    // blanks.
    for (; i < conv.size() && std::strchr("-+ #0", conv[i]); ++i) {
        left = left || conv[i] == '-';
        plus = plus || conv[i] == '+';
    }
    size_t width = 0;
    // Capping the width after each digit keeps a long run of digits from overflowing or asking for
    // huge padding.
    for (; i < conv.size() && conv[i] >= '0' && conv[i] <= '9'; ++i) width = std::min<size_t>(width * 10 + size_t(conv[i] - '0'), 4096);
    std::string s = std::isnan(v) ? "NaN" : v < 0 ? "-Infinity" : plus ? "+Infinity" : "Infinity";
    if (s.size() < width) s = left ? s + std::string(width - s.size(), ' ') : std::string(width - s.size(), ' ') + s;
    return s;
}

// Adds to out without clearing it, so a caller can build a row from several elements. Numbers are
// padded to a fixed width for their type; strings, pointers and object references are added as
// they are. A type not listed adds nothing.
void append_element(std::string& out, int type, const void* p) {
    switch (type) {
        case ZOL_TYP_BYTE: append_int(out, unsigned(*static_cast<const UCHAR*>(p)), 4); break;
        case ZOL_TYP_INT: append_int(out, int(*static_cast<const ZOL_INT*>(p)), 8); break;
        case ZOL_TYP_UINT: append_int(out, unsigned(*static_cast<const ZOL_UINT*>(p)), 8); break;
        case ZOL_TYP_LONG: append_int(out, int(*static_cast<const ZOL_LONG*>(p)), 12); break;
        case ZOL_TYP_ULONG: append_int(out, unsigned(*static_cast<const ZOL_ULONG*>(p)), 12); break;
        case ZOL_TYP_LONG64: append_int(out, (long long)*static_cast<const ZOL_LONG64*>(p), 22); break;
        case ZOL_TYP_ULONG64: append_int(out, (unsigned long long)*static_cast<const ZOL_ULONG64*>(p), 22); break;
        case ZOL_TYP_FLOAT: append_real(out, "%13.6g", 13, 6, double(*static_cast<const float*>(p))); break;
        case ZOL_TYP_DOUBLE: append_real(out, "%18.10g", 18, 10, *static_cast<const double*>(p)); break;
        // Each part is padded by itself inside the brackets, so a COMPLEX element takes 1 + 13 + 1
        // + 13 + 1 = 29 characters.
        case ZOL_TYP_COMPLEX: {
            auto* c = static_cast<const ZOL_COMPLEX*>(p);
            out += '(';
            append_real(out, "%13.6g", 13, 6, double(c->r));
            out += ',';
            append_real(out, "%13.6g", 13, 6, double(c->i));
            out += ')';
            break;
        }
        case ZOL_TYP_DCOMPLEX: {
            auto* c = static_cast<const ZOL_DCOMPLEX*>(p);
            out += '(';
            append_real(out, "%18.10g", 18, 10, c->r);
            out += ',';
            append_real(out, "%18.10g", 18, 10, c->i);
            out += ')';
            break;
        }
        case ZOL_TYP_STRING: out += str_view(*static_cast<const ZOL_STRING*>(p)); break;
        case ZOL_TYP_PTR: {
            ZOL_HVID id = *static_cast<const ZOL_HVID*>(p);
            if (id)
                append_fmt(out, "<PtrHeapVar%u>", unsigned(id));
            else
                out += "<NullPointer>";
            break;
        }
        case ZOL_TYP_OBJREF: {
            ZOL_HVID id = *static_cast<const ZOL_HVID*>(p);
            // Three cases: a zero id is the null object, an id found in the heap prints the name
            // from heap_name, and an id that is not found still prints its number.
            if (!id) {
                out += "<NullObject>";
            } else if (ZOL_HEAPVPTR hv = heap_find(id)) {
                out += heap_name(hv);
            } else {
                append_fmt(out, "<ObjHeapVar%u>", unsigned(id));
            }
            break;
        }
        default: break;
    }
}

// The padding is part of the result, so a LONG 5 converted to a string is 11 blanks followed by
// "5".
std::string format_element(int type, const void* p) {
    std::string s;
    append_element(s, type, p);
    return s;
}

// Returns false for text or a type it cannot handle. For numeric types addr is written only at the
// end, after all parsing has worked.
bool parse_element(const char* text, int type, void* addr) {
    if (!text || !addr) return false;
    if (type == ZOL_TYP_STRING) {
        str_store(*static_cast<ZOL_STRING*>(addr), text);
        return true;
    }
    if (!type_is_numeric(type)) return false;
    Num n;
    std::string t = trim(text);
    if (type_is_complex(type) && !t.empty() && t.front() == '(' && t.back() == ')') {
        // In "(1,2)" the comma is at 2, so the parts are substr(1, 1) and substr(3, 1). An empty
        // part counts as 0, and a second comma makes the imaginary part fail to parse.
        size_t comma = t.find(',');
        if (comma == std::string::npos) return false;
        Num re, im;
        if (!parse_num(t.substr(1, comma - 1), re) || !parse_num(t.substr(comma + 1, t.size() - comma - 2), im))
            return false;
        n.re = double_of(re);
        // A complex target also accepts a plain number, whose imaginary part is then 0. Empty text
        // is refused here although parse_num would take it as 0.
        n.im = double_of(im);
    } else if (t.empty() || !parse_num(t, n)) {
        return false;
    }
    write_elem(type, addr, n);
    return true;
}

// dst must have room for n elements of type to. If a string in the middle cannot be parsed, the
// error is raised with the elements before it already written.
void convert_elements(int from, const void* src, int to, void* dst, ZOL_MEMINT n) {
    if (n <= 0) return;
    int fs = type_size(from), ts = type_size(to);
    auto* s = static_cast<const UCHAR*>(src);
    auto* d = static_cast<UCHAR*>(dst);
    // Equal types need only a copy of the bytes. Strings are kept out because copying a descriptor
    // would leave two owners of one text; copy_elements handles them below.
    if (from == to && from != ZOL_TYP_STRING && from != ZOL_TYP_STRUCT) {
        std::memcpy(dst, src, size_t(n * fs));
        return;
    }
    bool from_ok = type_is_numeric(from) || from == ZOL_TYP_STRING;
    bool to_ok = type_is_numeric(to) || to == ZOL_TYP_STRING;
    if (from == to && from == ZOL_TYP_STRING) {
        copy_elements(ZOL_TYP_STRING, nullptr, dst, src, n);
        return;
    }
    if (!from_ok || !to_ok) {
        // Pointers and objects only convert to strings.
        if ((from == ZOL_TYP_PTR || from == ZOL_TYP_OBJREF) && to == ZOL_TYP_STRING) {
            for (ZOL_MEMINT i = 0; i < n; ++i)
                str_store(reinterpret_cast<ZOL_STRING*>(d)[i], format_element(from, s + i * fs));
            return;
        }
        raise(kMsgBadType, {std::string(type_name(from)) + " cannot be converted to " + type_name(to)});
    }
    if (to == ZOL_TYP_STRING) {
        for (ZOL_MEMINT i = 0; i < n; ++i)
            str_store(reinterpret_cast<ZOL_STRING*>(d)[i], format_element(from, s + i * fs));
        return;
    }
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        Num v;
        // An empty or blank string converts to 0 here, as parse_num accepts it.
        if (from == ZOL_TYP_STRING) {
            if (!parse_num(str_view(reinterpret_cast<const ZOL_STRING*>(s)[i]), v))
                raise(kMsgConvert, {type_name(to)});
        } else {
            v = read_elem(from, s + i * fs);
        }
        write_elem(to, d + i * ts, v);
    }
}

// Returns v itself when it already has the type, otherwise a new temporary that the caller must
// free or hand on. Callers must compare the pointers to tell which they got.
ZOL_VPTR convert(ZOL_VPTR v, int type) {
    if (!v) raise(kMsgBadArg, {"variable is NULL"});
    if (!type_valid(type) || type == ZOL_TYP_UNDEF || type == ZOL_TYP_STRUCT) raise(kMsgBadType, {std::to_string(type)});
    if (!is_defined(*v)) raise(kMsgUndefVar, {"<UNDEFINED>"});
    if (v->type == type) return v;
    if (is_struct(*v)) raise(kMsgBadType, {"structures cannot be converted"});
    ZOL_VPTR t = new_temp();
    try {
        if (is_array(*v)) {
            const ZOL_ARRAY* a = array_of(*v);
            // The result has the same dimensions as the source, so both hold a->n_elts elements
            // and the conversion can run straight through.
            UCHAR* data = make_array(*t, type, a->n_dim, a->dim);
            convert_elements(v->type, a->data, type, data, a->n_elts);
        } else if (type == ZOL_TYP_STRING) {
            // set_string puts the text directly into the temporary, so no string descriptor has to
            // be filled and released in a local ZOL_ALLTYPES.
            set_string(*t, format_element(v->type, &v->value));
        } else {
            ZOL_ALLTYPES out{};
            convert_elements(v->type, &v->value, type, &out, 1);
            set_scalar(*t, type, out);
        }
    } catch (...) {
        free_temp(t);
        throw;
    }
    return t;
}

void convert_in_place(ZOL_VARIABLE& v, int type) {
    ZOL_VPTR c = convert(&v, type);
    // Without this return v would be moved onto itself and then passed to free_temp. If convert
    // throws, v has not been touched and keeps its old value.
    if (c == &v) return;
    move_value(v, *c);
    free_temp(c);
}

// Copies the bytes at offset into a new temporary of the given type, without converting them. The
// source may not be a string, structure, pointer or object reference, and the target must be
// numeric.
ZOL_VPTR reinterpret(const ZOL_VARIABLE& v, int type, ZOL_MEMINT offset, int n_dim, const ZOL_MEMINT* dims) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<UNDEFINED>"});
    if (!type_is_numeric(type)) raise(kMsgBadType, {type_name(type)});
    if (v.type == ZOL_TYP_STRING || is_struct(v) || v.type == ZOL_TYP_PTR || v.type == ZOL_TYP_OBJREF)
        raise(kMsgBadType, {std::string(type_name(v.type)) + " data cannot be reinterpreted"});
    ZOL_MEMINT avail = n_elements(v) * type_size(v.type);
    ZOL_MEMINT count = 1;
    for (int i = 0; i < n_dim; ++i) {
        if (dims[i] <= 0) raise(kMsgDims, {std::to_string(dims[i])});
        // Dividing first tests the product before it is formed, so count cannot overflow. dims[i]
        // is known to be positive by now, so the division is valid.
        if (count > kMaxBytes / dims[i]) raise(kMsgSubscript, {"offset form"});
        count *= dims[i];
    }
    ZOL_MEMINT need = count * type_size(type);
    // Comparing need with avail - offset avoids a sum that could overflow. With 16 bytes and a
    // DOUBLE result, offset 8 needs 8 of the 8 left and passes, while offset 9 leaves 7 and is
    // refused.
    if (offset < 0 || offset > avail || need > avail - offset)
        raise(kMsgSubscript, {"the data range of " + std::string(type_name(type)) + "(x, " + std::to_string(offset) +
                              ") exceeds " + std::to_string(avail) + " bytes"});
    const UCHAR* src = static_cast<const UCHAR*>(data_of(v)) + offset;
    ZOL_VPTR t = new_temp();
    try {
        if (n_dim == 0) {
            // The bytes are copied rather than read through a typed pointer because the offset
            // need not be aligned for the type.
            ZOL_ALLTYPES out{};
            std::memcpy(&out, src, size_t(type_size(type)));
            set_scalar(*t, type, out);
        } else {
            UCHAR* data = make_array(*t, type, n_dim, dims);
            std::memcpy(data, src, size_t(need));
        }
    } catch (...) {
        free_temp(t);
        throw;
    }
    return t;
}

// Accepts a numeric variable with at least one element and uses the first one. A string is parsed,
// and text that is not a number raises an error. For a complex value the real part is returned.
double scalar_double(const ZOL_VARIABLE& v) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<UNDEFINED>"});
    if (v.type == ZOL_TYP_STRING) {
        Num n;
        if (!parse_num(str_view(*static_cast<const ZOL_STRING*>(data_of(v))), n)) raise(kMsgConvert, {"DOUBLE"});
        return double_of(n);
    }
    if (!type_is_numeric(v.type) || n_elements(v) < 1) raise(kMsgBadType, {type_name(v.type)});
    return double_of(read_elem(v.type, data_of(v)));
}

ZOL_LONG64 scalar_long64(const ZOL_VARIABLE& v) {
    if (!is_defined(v)) raise(kMsgUndefVar, {"<UNDEFINED>"});
    ZOL_LONG64 out = 0;
    if (v.type == ZOL_TYP_STRING) {
        // Goes through the same parser as other string conversions, so "3.9" gives 3 and text that
        // is not a number raises an error.
        convert_elements(ZOL_TYP_STRING, data_of(v), ZOL_TYP_LONG64, &out, 1);
        return out;
    }
    if (!type_is_numeric(v.type) || n_elements(v) < 1) raise(kMsgBadType, {type_name(v.type)});
    // An unsigned 64-bit value above the signed range keeps its bits, so the largest ULONG64 comes
    // back as -1.
    write_elem(ZOL_TYP_LONG64, &out, read_elem(v.type, data_of(v)));
    return out;
}

}  // namespace zol
