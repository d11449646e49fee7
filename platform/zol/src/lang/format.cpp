/*
 * Turns values into text: whole values or rows of them, elements run through a printf-like format,
 * and a one-line summary of a variable. Structures, pointers, strings and numbers share
 * append_element_text, which format_value, append_rows and the %s conversion all reach, so a
 * change to it shows in each of them. c_format parses its format into a list of specs, flattens
 * the values into a list of element addresses, and then pairs the two until the elements run out.
 * No state is kept here between calls, but the text of a pointer or object reference depends on
 * what the heap holds at that moment.
 */
#include "format.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "convert.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "value.hpp"

namespace zol::lang {

namespace {
// A pointer, object reference, string or number.
void append_leaf_text(std::string& out, int type, const void* addr) {
    if (type != ZOL_TYP_PTR && type != ZOL_TYP_OBJREF) {
        append_element(out, type, addr);  // strings and numbers
        return;
    }
    ZOL_HVID id;
    // Copying the bytes puts no alignment demand on addr, which may point into the middle of a
    // structure.
    std::memcpy(&id, addr, sizeof id);
    const bool ptr = type == ZOL_TYP_PTR;
    if (!id) {
        out += ptr ? "<NullPointer>" : "<NullObject>";
    } else if (ZOL_HEAPVPTR hv = heap_find(id)) {
        out += heap_name(hv);
    } else {
        // A nonzero id that the heap does not know still prints, by number: id 7 gives
        // <PtrHeapVar7> or <ObjHeapVar7>.
        out += ptr ? "<PtrHeapVar" : "<ObjHeapVar";
        out += std::to_string(id);
        out += '>';
    }
}
}  // namespace

void append_element_text(std::string& out, int type, ZOL_SREF sdef, const void* addr) {
    if (type != ZOL_TYP_STRUCT) {
        append_leaf_text(out, type, addr);
        return;
    }
    // Nested structures are walked with a list of their own, not by
    // recursion: nesting may be deeper than the stack allows.
    struct Level {
        // t is the tag being printed and k the next element within that tag; d is where this
        // structure's data starts.
        ZOL_SREF sdef;
        const UCHAR* d;
        int t;
        ZOL_MEMINT k;
    };
    std::vector<Level> open{{sdef, static_cast<const UCHAR*>(addr), 0, 0}};
    out += '{';
    while (!open.empty()) {
        Level& l = open.back();
        // A structure without a definition closes at once and prints as "{ }".
        if (!l.sdef || l.t >= l.sdef->ntags) {
            out += " }";
            open.pop_back();
            continue;
        }
        const ZOL_TAG_DEF& td = l.sdef->tags[l.t];
        // k starts again at 0 for the next tag, and a tag with no elements is passed over here.
        if (l.k >= td.n_elts) {
            ++l.t;
            l.k = 0;
            continue;
        }
        // k moves on before a nested structure is opened, so the parent resumes at its next
        // element once the child is popped. With offset 8, elt_len 4 and k 2, the element is at
        // byte 16.
        const UCHAR* at = l.d + td.offset + l.k++ * td.elt_len;
        if (td.type == ZOL_TYP_STRUCT) {
            out += '{';
            // push_back may move the vector's storage, which would leave the reference l dangling.
            open.push_back({td.sdef, at, 0, 0});  // l is not used after this
        } else {
            if (td.type == ZOL_TYP_STRING) out += ' ';
            append_leaf_text(out, td.type, at);
        }
    }
}

std::string format_element_text(int type, ZOL_SREF sdef, const void* addr) {
    std::string s;
    append_element_text(s, type, sdef, addr);
    return s;
}

// A structure's element size comes from its own definition, since the type code alone does not
// tell one layout from another.
static ZOL_MEMINT elt_size(const ZOL_VARIABLE& v) {
    if (is_struct(v)) return v.value.s.sdef->length;
    return type_size(v.type);
}

// Elements [from, to) of v, strings separated by a blank.
static void append_elements(std::string& out, const ZOL_VARIABLE& v, ZOL_MEMINT from, ZOL_MEMINT to) {
    ZOL_SREF sdef = is_struct(v) ? v.value.s.sdef : nullptr;
    const UCHAR* d = static_cast<const UCHAR*>(data_of(v));
    const ZOL_MEMINT es = elt_size(v);
    for (ZOL_MEMINT i = from; i < to; ++i) {
        if (i > from && v.type == ZOL_TYP_STRING) out += ' ';
        append_element_text(out, v.type, sdef, d + i * es);
    }
}

std::string format_value(const ZOL_VARIABLE& v) {
    if (!is_defined(v)) return "<Undefined>";
    std::string s;
    append_elements(s, v, 0, n_elements(v));
    return s;
}

void append_rows(std::string& out, std::vector<size_t>& breaks, const ZOL_VARIABLE& v) {
    if (!is_defined(v)) {
        out += "<Undefined>";
        return;
    }
    const ZOL_MEMINT n = n_elements(v);
    // A line per structure element, per row of other arrays.
    ZOL_MEMINT row = 1;
    // A scalar is one row of n elements. The lower bound of 1 keeps the loop's step above zero. An
    // array with dim[0] = 3 and 6 elements has rows starting at 0 and 3, so one offset goes into
    // breaks.
    if (!is_struct(v)) row = !is_array(v) ? n : std::max<ZOL_MEMINT>(array_of(v)->dim[0], 1);
    for (ZOL_MEMINT i = 0; i < n; i += row) {
        if (i) breaks.push_back(out.size());
        append_elements(out, v, i, std::min(i + row, n));
    }
}

namespace {
// kind is the conversion letter, and 0 marks an entry that is only text and uses up no element.
struct Spec {
    std::string text;  // literal text before the conversion
    std::string conv;  // "%..." with its flags, or empty for the trailing text
    char kind = 0;
};

// Widths and precisions past what can show in a conversion's 511
// characters are lowered to values that give the same first 511 characters,
// so a huge one costs no time or memory: 4096 digits hold any double
// exactly, and a width of 8192 still pads past the cut whatever the digits.
// Numbers past INT_MAX stay, for snprintf to refuse.
std::string bounded(const std::string& flags) {
    constexpr long long kMaxPrec = 4096, kMaxWidth = 8192;
    std::string out;
    bool prec = false;
    for (size_t i = 0; i < flags.size();) {
        char c = flags[i];
        if (c == '.') prec = true;
        // A zero that starts a width is a flag and is copied alone, so "08" keeps its zero
        // padding; a zero inside a number or after the point belongs to the digits.
        if (!std::isdigit(static_cast<unsigned char>(c)) || (c == '0' && !prec && (out.empty() || !std::isdigit(static_cast<unsigned char>(out.back()))))) {
            out += c;
            ++i;
            continue;
        }
        size_t e = i;
        while (e < flags.size() && std::isdigit(static_cast<unsigned char>(flags[e]))) ++e;
        std::string num = flags.substr(i, e - i);
        long long cap = prec ? kMaxPrec : kMaxWidth;
        // The length test comes first because stoll throws on numbers too long for it. A width of
        // 20000 becomes 8192, while 3000000000 stays as written.
        bool fits_int = num.size() <= 10 && std::stoll(num) <= INT_MAX;
        out += fits_int && std::stoll(num) > cap ? std::to_string(cap) : num;
        i = e;
    }
    return out;
}

// Each spec takes the literal text gathered since the last one. "a%5dz%%" gives text "a" with conv
// "%5" and kind 'd', then the trailing text "z%" with kind 0. The letter stays out of conv so that
// apply can put its own length modifier before it.
std::vector<Spec> parse_format(const std::string& fmt) {
    std::vector<Spec> out;
    Spec cur;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            cur.text += c;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            cur.text += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < fmt.size() && std::strchr("-+ #0123456789.", fmt[j])) ++j;
        while (j < fmt.size() && std::strchr("hlLqjzt", fmt[j])) ++j;  // C length modifiers are ignored
        if (j >= fmt.size()) raise(kMsgGeneric, {"Format ends inside a conversion: " + fmt});
        char k = fmt[j];
        if (!std::strchr("diouxXeEfFgGsc", k)) raise(kMsgGeneric, {std::string("Unknown format conversion %") + k + "."});
        std::string flags = fmt.substr(i + 1, j - i - 1);
        std::string clean;
        for (char f : flags)
            if (!std::strchr("hlLqjzt", f)) clean += f;
        // A text's length has no bound: %s is laid out here, not lowered.
        cur.conv = "%" + (k == 's' ? clean : bounded(clean));
        cur.kind = k;
        out.push_back(cur);
        cur = Spec();
        i = j;
    }
    if (!cur.text.empty()) out.push_back(cur);
    return out;
}

// snprintf into a buffer; a conversion it cannot make (a width past INT_MAX)
// is an error, and longer output is cut at the buffer.
template <class... A>
std::string fmt1(const std::string& f, A... a) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, f.c_str(), a...);
    if (n < 0) raise(kMsgGeneric, {"Format conversion " + f + " cannot be made."});
    // snprintf returns the length the full output would have had, not what it stored, so 600 must
    // be lowered to 511 before the buffer is copied.
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// %s as C writes it (flags other than '-' do nothing; widths and
// precisions past INT_MAX cannot be made), only its first 511 characters
// built.
std::string padded_text(const std::string& conv, const char* text) {
    bool left = false;
    size_t i = 1;
    for (; i < conv.size() && std::strchr("-+ #0", conv[i]); ++i) left |= conv[i] == '-';
    auto number = [&]() -> long long {
        long long v = 0;
        for (; i < conv.size() && std::isdigit(static_cast<unsigned char>(conv[i])); ++i) {
            v = v * 10 + (conv[i] - '0');
            // Testing after each digit stops v long before a long long could overflow. The message
            // adds the s because conv does not hold the letter.
            if (v > INT_MAX) raise(kMsgGeneric, {"Format conversion " + conv + "s cannot be made."});
        }
        return v;
    };
    // number gives 0 when there are no digits, so a plain %s has no padding, and "%.s" has
    // precision 0 and shows no text.
    size_t width = static_cast<size_t>(number());
    size_t len = std::strlen(text);
    if (i < conv.size() && conv[i] == '.') {
        ++i;
        len = std::min(len, static_cast<size_t>(number()));
    }
    constexpr size_t kCap = 511;
    // The comparison guards an unsigned subtraction that would wrap for text longer than the
    // width.
    size_t pad = width > len ? width - len : 0;
    std::string out;
    // Left padding uses up the cap first: width 5 with "ab" gives three blanks and the text, but a
    // pad of 511 or more leaves no room for text.
    if (!left) out.assign(std::min(pad, kCap), ' ');
    out.append(text, std::min(len, kCap - out.size()));
    if (left) out.append(std::min(pad, kCap - out.size()), ' ');
    return out;
}

// The element is converted to the widest type of the conversion's family, and the matching
// modifier is added to conv, so "%5" becomes "%5lld". The modifier and the C type passed to fmt1
// must change together, or snprintf reads its argument wrongly.
std::string apply(const Spec& s, int type, ZOL_SREF sdef, const void* addr) {
    std::string conv = s.conv;
    switch (s.kind) {
        case 'd':
        case 'i': {
            ZOL_LONG64 v = 0;
            if (type == ZOL_TYP_STRING || type == ZOL_TYP_STRUCT || type == ZOL_TYP_PTR || type == ZOL_TYP_OBJREF)
                raise(kMsgGeneric, {"Format %d needs a number."});
            convert_elements(type, addr, ZOL_TYP_LONG64, &v, 1);
            return fmt1(conv + "lld", static_cast<long long>(v));
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            ZOL_ULONG64 v = 0;
            if (type == ZOL_TYP_STRING || type == ZOL_TYP_STRUCT) raise(kMsgGeneric, {"Format needs a number."});
            convert_elements(type, addr, ZOL_TYP_ULONG64, &v, 1);
            return fmt1(conv + "ll" + s.kind, static_cast<unsigned long long>(v));
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            double v = 0;
            if (type == ZOL_TYP_STRING || type == ZOL_TYP_STRUCT) raise(kMsgGeneric, {"Format needs a number."});
            convert_elements(type, addr, ZOL_TYP_DOUBLE, &v, 1);
            // The finished text goes through "%s" as an argument, so it is not read as a format
            // itself.
            if (!std::isfinite(v)) return fmt1("%s", nonfinite_text(conv, v).c_str());
            return fmt1(conv + s.kind, v);
        }
        case 'c': {
            ZOL_LONG64 v = 0;
            convert_elements(type, addr, ZOL_TYP_LONG64, &v, 1);
            // Only the low byte counts: 321 prints the same character as 65.
            return fmt1(conv + "c", static_cast<int>(v & 0xFF));
        }
        default: {
            std::string text = format_element_text(type, sdef, addr);
            // Numbers lose their leading blanks so that width and precision count from the first
            // visible character; strings keep theirs.
            if (type != ZOL_TYP_STRING) {
                size_t p = text.find_first_not_of(' ');
                text = p == std::string::npos ? "" : text.substr(p);
            }
            return padded_text(conv, text.c_str());
        }
    }
}
}  // namespace

std::string c_format(const std::string& fmt, const std::vector<const ZOL_VARIABLE*>& vals) {
    std::vector<Spec> specs = parse_format(fmt);
    size_t nconv = 0;
    for (auto& s : specs)
        if (s.kind) ++nconv;
    struct Item {
        int type;
        ZOL_SREF sdef;
        const void* addr;
    };
    std::vector<Item> items;
    for (const ZOL_VARIABLE* v : vals) {
        // An undefined value is an error even when the format has no conversion to use it.
        if (!is_defined(*v)) raise(kMsgUndefVar, {"<expression>"});
        ZOL_SREF sdef = is_struct(*v) ? v->value.s.sdef : nullptr;
        ZOL_MEMINT n = n_elements(*v), es = elt_size(*v);
        // Arrays are flattened in storage order. Items point into the values' own data, so that
        // data must stay in place until the loop below is done.
        for (ZOL_MEMINT i = 0; i < n; ++i) items.push_back({v->type, sdef, static_cast<const UCHAR*>(data_of(*v)) + i * es});
    }
    std::string out;
    // Without a conversion no element would ever be used up, and the loop below would not end if
    // there were any.
    if (nconv == 0) {
        for (auto& s : specs) out += s.text;
        return out;
    }
    size_t k = 0;
    // The body runs once even with no elements, so text before the first conversion still appears.
    do {
        for (auto& s : specs) {
            if (!s.kind) {
                out += s.text;
                continue;
            }
            // When elements run out partway through the format, the text before the unfilled
            // conversion is written and the rest dropped: "%d, %d;" with 1, 2, 3 gives "1, 2;3, ".
            if (k >= items.size()) {
                out += s.text;
                break;
            }
            out += s.text;
            out += apply(s, items[k].type, items[k].sdef, items[k].addr);
            ++k;
        }
    } while (k < items.size());
    return out;
}

std::string help_line(const std::string& name, const ZOL_VARIABLE* v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-15s ", name.c_str());
    std::string s = buf;
    // A null v and an undefined variable give the same line.
    if (!v || !is_defined(*v)) return s + "UNDEFINED = <Undefined>";
    std::snprintf(buf, sizeof buf, "%-9s = ", is_struct(*v) ? "STRUCT" : type_name(v->type));
    s += buf;
    if (is_struct(*v)) {
        ZOL_SREF sd = v->value.s.sdef;
        ZOL_ARRAY* a = array_of(*v);
        // A definition without an id shows as <Anonymous>; dimensions 3 and 2 end the line with
        // Array[3, 2].
        s += "-> " + std::string(sd->id ? sd->id->name : "<Anonymous>") + " Array[";
        for (int i = 0; i < a->n_dim; ++i) s += (i ? ", " : "") + std::to_string(a->dim[i]);
        return s + "]";
    }
    if (is_array(*v)) {
        ZOL_ARRAY* a = array_of(*v);
        s += "Array[";
        for (int i = 0; i < a->n_dim; ++i) s += (i ? ", " : "") + std::to_string(a->dim[i]);
        return s + "]";
    }
    // Strings are quoted here, which format_value does not do, so blanks at either end can be
    // seen.
    if (v->type == ZOL_TYP_STRING) return s + "'" + std::string(str_view(v->value.str)) + "'";
    return s + format_value(*v);
}

}  // namespace zol::lang
