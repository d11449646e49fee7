/*
 * Creates, copies, moves and frees the values that variables hold: scalars, strings, arrays and
 * structures. Functions that replace a value build the new one first and release the old one last,
 * so a failed allocation leaves the target unchanged. Array memory is either allocated here or
 * imported from a caller, and a flag on the array descriptor tells release_array which it is.
 * Temporaries are kept in a registry with rising serial numbers, which lets call_routine free
 * those left behind by a failed call.
 */
#include "value.hpp"

#include "errors.hpp"
#include "heap.hpp"
#include "structs.hpp"

#include <unordered_map>
#include <vector>
#include <cstdlib>
#include <cstring>

namespace zol {

namespace {

struct TempRegistry {
    // Maps each live temporary made by new_temp to its serial. Serials are not reused, so they
    // order temporaries by creation.
    std::unordered_map<ZOL_VPTR, unsigned long long> live;
    unsigned long long next = 1;
};

TempRegistry& temps() {
    static TempRegistry t;
    return t;
}

// Indexed by type code, so the order must follow the ZOL_TYP_ values. STRUCT is 0 here, and
// callers must take the length from the definition instead.
constexpr int kSizes[ZOL_NUM_TYPES] = {
    0,                      // UNDEF
    1,                      // BYTE
    2,                      // INT
    4,                      // LONG
    4,                      // FLOAT
    8,                      // DOUBLE
    sizeof(ZOL_COMPLEX),    // COMPLEX
    sizeof(ZOL_STRING),     // STRING
    0,                      // STRUCT: from its definition
    sizeof(ZOL_DCOMPLEX),   // DCOMPLEX
    sizeof(ZOL_HVID),       // PTR
    sizeof(ZOL_HVID),       // OBJREF
    2,                      // UINT
    4,                      // ULONG
    8,                      // LONG64
    8,                      // ULONG64
};

constexpr const char* kNames[ZOL_NUM_TYPES] = {
    "UNDEFINED", "BYTE",     "INT",     "LONG",   "FLOAT", "DOUBLE",  "COMPLEX", "STRING",
    "STRUCT",    "DCOMPLEX", "POINTER", "OBJREF", "UINT",  "ULONG",   "LONG64",  "ULONG64",
};

void* checked_calloc(ZOL_MEMINT n, ZOL_MEMINT size, const char* what) {
    // The product is tested by division so that it cannot overflow. Zero counts are raised to 1
    // below, so a null from calloc means failure and not an empty request.
    if (n < 0 || size < 0 || (size > 0 && n > kMaxBytes / size)) raise(kMsgNoMem, {what});
    void* p = std::calloc(n > 0 ? size_t(n) : 1, size > 0 ? size_t(size) : 1);
    if (!p) raise(kMsgNoMem, {what});
    return p;
}

// Frees the array descriptor in both cases, but the data block only when the core allocated it.
void release_array(ZOL_ARRAY* a, int type, ZOL_SREF sdef) {
    if (!a) return;
    if (a->flags & ZOL_A_NO_GUARD) {
        // Imported data: strings the core made dynamic are ours, the block is not.
        if (type == ZOL_TYP_STRING || type == ZOL_TYP_STRUCT) free_elements(type, sdef, a->data, a->n_elts);
        if (a->free_cb) {
            struct Ctx {
                ZOL_ARRAY_FREE_CB cb;
                UCHAR* data;
            } ctx{a->free_cb, a->data};
            // An error raised by the callback is dropped: the value is gone either way.
            if (!jump_site([](void* c) { static_cast<Ctx*>(c)->cb(static_cast<Ctx*>(c)->data); }, &ctx,
                           "free callback")) {
                try {
                    rethrow_pending("free callback");
                } catch (...) {
                }
            }
        }
    } else {
        // The strings go first, as their pointers are stored in the block freed next.
        free_elements(type, sdef, a->data, a->n_elts);
        std::free(a->data);
    }
    std::free(a);
}

}  // namespace

// Gives 0 for an invalid code, and also for UNDEF and STRUCT.
int type_size(int type) { return type_valid(type) ? kSizes[type] : 0; }
const char* type_name(int type) { return type_valid(type) ? kNames[type] : "INVALID"; }
bool type_valid(int type) { return type >= 0 && type <= ZOL_MAX_TYPE; }
bool type_is_integer(int type) {
    switch (type) {
        case ZOL_TYP_BYTE: case ZOL_TYP_INT: case ZOL_TYP_LONG: case ZOL_TYP_UINT:
        case ZOL_TYP_ULONG: case ZOL_TYP_LONG64: case ZOL_TYP_ULONG64:
            return true;
        default:
            return false;
    }
}
bool type_is_complex(int type) { return type == ZOL_TYP_COMPLEX || type == ZOL_TYP_DCOMPLEX; }
bool type_is_numeric(int type) {
    return type_is_integer(type) || type == ZOL_TYP_FLOAT || type == ZOL_TYP_DOUBLE || type_is_complex(type);
}

ZOL_ARRAY* array_of(const ZOL_VARIABLE& v) {
    if (!is_array(v)) return nullptr;
    // A structure variable keeps its array pointer beside the definition in value.s, so reading
    // value.arr for it would use the wrong union member.
    return is_struct(v) ? v.value.s.arr : v.value.arr;
}

ZOL_MEMINT n_elements(const ZOL_VARIABLE& v) {
    // Undefined counts as 0 elements and a scalar as 1.
    if (!is_defined(v)) return 0;
    ZOL_ARRAY* a = array_of(v);
    return a ? a->n_elts : 1;
}

void* data_of(ZOL_VARIABLE& v) {
    ZOL_ARRAY* a = array_of(v);
    // For a scalar the data is inside the variable itself, so the pointer lasts only as long as v
    // and its value do.
    return a ? static_cast<void*>(a->data) : static_cast<void*>(&v.value);
}
const void* data_of(const ZOL_VARIABLE& v) { return data_of(const_cast<ZOL_VARIABLE&>(v)); }

ZOL_VPTR new_temp() {
    auto* v = static_cast<ZOL_VPTR>(std::calloc(1, sizeof(ZOL_VARIABLE)));
    if (!v) raise(kMsgNoMem, {"temporary variable"});
    v->flags = ZOL_V_TEMP;
    try {
        // If the registry cannot grow, the variable is freed again, since nothing else would know
        // of it.
        temps().live.emplace(v, temps().next++);
    } catch (...) {
        std::free(v);
        raise(kMsgNoMem, {"temporary variable"});
    }
    return v;
}

namespace {
void (*g_foreign_temp_release)(ZOL_VPTR) = nullptr;
}

void set_foreign_temp_release(void (*release)(ZOL_VPTR)) { g_foreign_temp_release = release; }

// Variables that are not temporaries are ignored, so a caller may pass its arguments without
// checking them.
void free_temp(ZOL_VPTR v) {
    if (!is_temp(v)) return;
    // The entry is erased before the memory is freed; otherwise a later allocation at the same
    // address would meet a stale entry. A temporary absent from the registry goes to the foreign
    // release function if one is set.
    const bool ours = temps().live.erase(v) != 0;
    release_value(*v);
    if (!ours && g_foreign_temp_release)
        g_foreign_temp_release(v);
    else
        std::free(v);
}

long live_temps() { return long(temps().live.size()); }

unsigned long long next_temp_serial() { return temps().next; }

// Frees the temporaries numbered serial or higher: with serial 7, numbers 7 and 8 go and 6 stays.
void free_temps_since(unsigned long long serial) {
    // They are collected first because free_temp erases from the map that the loop walks.
    std::vector<ZOL_VPTR> doomed;
    for (auto& [v, s] : temps().live)
        if (s >= serial) doomed.push_back(v);
    for (ZOL_VPTR v : doomed) free_temp(v);
}

void release_value(ZOL_VARIABLE& v) {
    // Free by the type the memory was made for: a caller may have rewritten
    // the type byte before handing the variable back (the bridge sets the
    // element type before ZOL_MakeArray).
    int held = v.held_type ? v.held_type : v.type;
    if (is_array(v)) {
        if (is_struct(v) || held == ZOL_TYP_STRUCT)
            release_array(v.value.s.arr, ZOL_TYP_STRUCT, v.value.s.sdef);
        else
            release_array(v.value.arr, held, nullptr);
    } else if (held == ZOL_TYP_STRING) {
        str_free(v.value.str);
    }
    v.held_type = 0;
    v.type = ZOL_TYP_UNDEF;
    // The temporary and constant flags belong to the variable rather than its value, so they
    // survive. The rest is cleared, which makes a second release do nothing.
    v.flags &= (ZOL_V_TEMP | ZOL_V_CONST);
    std::memset(&v.value, 0, sizeof v.value);
}

namespace {

// Calls fn(offset) for each string inside n elements of a structure (offsets
// from the first element's start).
template <class Fn>
void each_string(ZOL_SREF sdef, ZOL_MEMINT n, Fn fn) {
    // With length 32, offsets 0 and 16 and two elements, fn gets 0, 16, 32 and 48.
    if (const std::vector<ZOL_MEMINT>* offs = struct_string_offsets(sdef)) {
        for (ZOL_MEMINT i = 0; i < n; ++i)
            for (ZOL_MEMINT o : *offs) fn(i * sdef->length + o);
        return;
    }
    // Passing struct_has_strings as the enter test skips nested structures without strings; they
    // reach the leaf function and are ignored there.
    walk_struct_tags(sdef, n, struct_has_strings, [&](const ZOL_TAG_DEF& tag, ZOL_MEMINT at) {
        if (tag.type == ZOL_TYP_STRING)
            for (ZOL_MEMINT k = 0; k < tag.n_elts; ++k) fn(at + k * tag.elt_len);
    });
}

}  // namespace

// Frees just the strings inside the elements; the block stays with the caller. Types that hold no
// strings need nothing.
void free_elements(int type, ZOL_SREF sdef, void* data, ZOL_MEMINT n) {
    if (!data) return;
    if (type == ZOL_TYP_STRING) {
        auto* s = static_cast<ZOL_STRING*>(data);
        for (ZOL_MEMINT i = 0; i < n; ++i) str_free(s[i]);
    } else if (type == ZOL_TYP_STRUCT && sdef && struct_has_strings(sdef)) {
        auto* base = static_cast<UCHAR*>(data);
        each_string(sdef, n, [&](ZOL_MEMINT off) { str_free(*reinterpret_cast<ZOL_STRING*>(base + off)); });
    }
}

// dst is treated as raw memory: strings it held before are overwritten, not freed, so it must hold
// none that are still owned.
void copy_elements(int type, ZOL_SREF sdef, void* dst, const void* src, ZOL_MEMINT n) {
    if (n <= 0) return;
    if (type == ZOL_TYP_STRING) {
        auto* d = static_cast<ZOL_STRING*>(dst);
        auto* s = static_cast<const ZOL_STRING*>(src);
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            // str_store frees what it finds in its target, so the slot must be a valid empty
            // string first.
            d[i] = ZOL_STRING{};
            str_store(d[i], str_view(s[i]));
        }
    } else if (type == ZOL_TYP_STRUCT && sdef) {
        // This also copies the string pointers, which belong to src until the next step clears
        // them in dst.
        std::memcpy(dst, src, size_t(n * sdef->length));
        if (!struct_has_strings(sdef)) return;  // numbers and references only
        auto* d = static_cast<UCHAR*>(dst);
        auto* s = static_cast<const UCHAR*>(src);
        // The copied strings are emptied first, so a copy that fails half way
        // leaves nothing shared with the source.
        each_string(sdef, n, [&](ZOL_MEMINT off) { *reinterpret_cast<ZOL_STRING*>(d + off) = ZOL_STRING{}; });
        each_string(sdef, n, [&](ZOL_MEMINT off) {
            str_store(*reinterpret_cast<ZOL_STRING*>(d + off), str_view(*reinterpret_cast<const ZOL_STRING*>(s + off)));
        });
    } else {
        std::memcpy(dst, src, size_t(n * type_size(type)));
    }
}

ZOL_ARRAY* alloc_array(int type, int n_dim, const ZOL_MEMINT* dims, ZOL_SREF sdef) {
    if (!type_valid(type) || type == ZOL_TYP_UNDEF) raise(kMsgBadType, {std::to_string(type)});
    if (type == ZOL_TYP_STRUCT && !sdef) raise(kMsgStructDef, {"missing structure definition"});
    if (n_dim < 1 || n_dim > ZOL_MAX_ARRAY_DIM || !dims) raise(kMsgDims, {"dimension count " + std::to_string(n_dim)});
    ZOL_MEMINT elt = type == ZOL_TYP_STRUCT ? sdef->length : type_size(type);
    ZOL_MEMINT n = 1;
    for (int i = 0; i < n_dim; ++i) {
        if (dims[i] <= 0) raise(kMsgDims, {std::to_string(dims[i])});
        // Dimensions 3 and 4 of LONG give n = 12 and 48 bytes. The element count is checked at
        // each step and the byte count after the loop.
        if (n > kMaxBytes / dims[i]) raise(kMsgNoMem, {"array too large"});
        n *= dims[i];
    }
    if (elt > 0 && n > kMaxBytes / elt) raise(kMsgNoMem, {"array too large"});
    auto* a = static_cast<ZOL_ARRAY*>(checked_calloc(1, sizeof(ZOL_ARRAY), "array descriptor"));
    try {
        // The data starts zeroed, so string elements begin as empty strings and can be freed even
        // if filling them stops half way.
        a->data = static_cast<UCHAR*>(checked_calloc(n, elt, "array data"));
    } catch (...) {
        std::free(a);
        throw;
    }
    a->elt_len = elt;
    a->n_elts = n;
    a->arr_len = n * elt;
    a->n_dim = UCHAR(n_dim);
    // Unused dimensions are set to 1, so the product over all of them is still n_elts.
    for (int i = 0; i < ZOL_MAX_ARRAY_DIM; ++i) a->dim[i] = i < n_dim ? dims[i] : 1;
    return a;
}

void free_array(ZOL_ARRAY* a, int type, ZOL_SREF sdef) { release_array(a, type, sdef); }

UCHAR* make_array(ZOL_VARIABLE& v, int type, int n_dim, const ZOL_MEMINT* dims, ZOL_SREF sdef) {
    // Allocating before the release keeps v intact on failure, and dims may point into the array
    // that v holds now.
    ZOL_ARRAY* a = alloc_array(type, n_dim, dims, sdef);
    release_value(v);
    v.type = UCHAR(type);
    // held_type records what the memory was made for, so release_value can still free it if type
    // is changed later.
    v.held_type = UCHAR(type);
    if (type == ZOL_TYP_STRUCT) {
        v.flags |= ZOL_V_ARR | ZOL_V_STRUCT | ZOL_V_DYNAMIC;
        v.value.s.arr = a;
        v.value.s.sdef = sdef;
    } else {
        v.flags |= ZOL_V_ARR | ZOL_V_DYNAMIC;
        v.value.arr = a;
    }
    return a->data;
}

// Wraps the caller's block without copying it. If this raises, v is unchanged and free_cb has not
// been called, so data still belongs to the caller.
void import_array(ZOL_VARIABLE& v, int type, int n_dim, const ZOL_MEMINT* dims, UCHAR* data,
                  ZOL_ARRAY_FREE_CB free_cb, ZOL_SREF sdef) {
    if (!data) raise(kMsgBadArg, {"imported array data is NULL"});
    if (!type_valid(type) || type == ZOL_TYP_UNDEF) raise(kMsgBadType, {std::to_string(type)});
    if (type == ZOL_TYP_STRUCT && !sdef) raise(kMsgStructDef, {"missing structure definition"});
    if (n_dim < 1 || n_dim > ZOL_MAX_ARRAY_DIM || !dims) raise(kMsgDims, {"dimension count " + std::to_string(n_dim)});
    ZOL_MEMINT elt = type == ZOL_TYP_STRUCT ? sdef->length : type_size(type);
    ZOL_MEMINT n = 1;
    for (int i = 0; i < n_dim; ++i) {
        if (dims[i] <= 0) raise(kMsgDims, {std::to_string(dims[i])});
        if (n > kMaxBytes / dims[i]) raise(kMsgNoMem, {"array too large"});
        n *= dims[i];
    }
    auto* a = static_cast<ZOL_ARRAY*>(checked_calloc(1, sizeof(ZOL_ARRAY), "array descriptor"));
    a->data = data;
    // This flag makes release_array call free_cb, when there is one, instead of freeing the block.
    a->flags = ZOL_A_NO_GUARD;
    a->free_cb = free_cb;
    a->elt_len = elt;
    a->n_elts = n;
    a->arr_len = n * elt;
    a->n_dim = UCHAR(n_dim);
    for (int i = 0; i < ZOL_MAX_ARRAY_DIM; ++i) a->dim[i] = i < n_dim ? dims[i] : 1;
    release_value(v);
    v.type = UCHAR(type);
    v.held_type = UCHAR(type);
    if (type == ZOL_TYP_STRUCT) {
        v.flags |= ZOL_V_ARR | ZOL_V_STRUCT | ZOL_V_DYNAMIC;
        v.value.s = {a, sdef};
    } else {
        v.flags |= ZOL_V_ARR | ZOL_V_DYNAMIC;
        v.value.arr = a;
    }
}

void set_scalar(ZOL_VARIABLE& v, int type, const ZOL_ALLTYPES& value) {
    // STRUCT is refused because a structure is held as an array with a definition, even for one
    // element.
    if (!type_valid(type) || type == ZOL_TYP_UNDEF || type == ZOL_TYP_STRUCT) raise(kMsgBadType, {type_name(type)});
    if (type == ZOL_TYP_STRING) {
        // Copy first: value may alias v.
        std::string text(str_view(value.str));
        set_string(v, text);
        return;
    }
    // value may be v's own union, which release_value sets to zero, so the bytes are saved first.
    ZOL_ALLTYPES copy = value;
    release_value(v);
    v.type = UCHAR(type);
    std::memset(&v.value, 0, sizeof v.value);
    // Only the bytes of the type are copied, 4 for a LONG, and the rest of the union stays zero.
    std::memcpy(&v.value, &copy, size_t(type_size(type)));
}

void copy_value(ZOL_VARIABLE& dst, const ZOL_VARIABLE& src) {
    if (&dst == &src) return;
    // The copy is built in tmp, so dst keeps its old value if an allocation fails.
    ZOL_VARIABLE tmp{};
    tmp.type = src.type;
    if (!is_defined(src)) {
        release_value(dst);
        return;
    }
    if (is_array(src)) {
        const ZOL_ARRAY* a = array_of(src);
        ZOL_SREF sdef = is_struct(src) ? src.value.s.sdef : nullptr;
        // A copy of imported data gets a block of its own, without the free callback of the
        // source.
        UCHAR* data = make_array(tmp, src.type, a->n_dim, a->dim, sdef);
        try {
            copy_elements(src.type, sdef, data, a->data, a->n_elts);
        } catch (...) {
            // Strings copied before the failure are freed together with the new block.
            release_value(tmp);
            throw;
        }
        tmp.flags |= src.flags & ZOL_V_FILE;
    } else if (src.type == ZOL_TYP_STRING) {
        str_store(tmp.value.str, str_view(src.value.str));
        // An empty string owns no memory and so does not get the dynamic flag.
        if (tmp.value.str.stype == ZOL_STR_DYNAMIC) tmp.flags |= ZOL_V_DYNAMIC;
    } else {
        tmp.value = src.value;
    }
    release_value(dst);
    dst.type = tmp.type;
    dst.held_type = tmp.held_type ? tmp.held_type : (tmp.type == ZOL_TYP_STRING ? UCHAR(ZOL_TYP_STRING) : 0);
    // dst keeps its own temporary and constant flags, and the remaining ones come from the copy.
    dst.flags = UCHAR((dst.flags & (ZOL_V_TEMP | ZOL_V_CONST)) | (tmp.flags & ~(ZOL_V_TEMP | ZOL_V_CONST)));
    // Ownership passes with this assignment, so tmp must not be released afterwards.
    dst.value = tmp.value;
}

void move_value(ZOL_VARIABLE& dst, ZOL_VARIABLE& src) {
    if (&dst == &src) return;
    if (is_array(src)) {
        const ZOL_ARRAY* a = array_of(src);
        if (a && (a->flags & ZOL_A_NO_GUARD) && !a->free_cb) {
            // Imported memory nobody releases belongs to its owner for the
            // current call only: the destination gets a copy of its own.
            copy_value(dst, src);
            release_value(src);
            return;
        }
    }
    release_value(dst);
    dst.type = src.type;
    dst.held_type = src.held_type;
    dst.flags = UCHAR((dst.flags & (ZOL_V_TEMP | ZOL_V_CONST)) | (src.flags & ~(ZOL_V_TEMP | ZOL_V_CONST)));
    dst.value = src.value;
    // src is cleared so that two variables never own the same memory. A temporary source keeps its
    // flag and must still be freed as a variable.
    src.held_type = 0;
    src.type = ZOL_TYP_UNDEF;
    src.flags &= (ZOL_V_TEMP | ZOL_V_CONST);
    std::memset(&src.value, 0, sizeof src.value);
}

std::string_view str_view(const ZOL_STRING& s) {
    // A null pointer or a length of 0 or less reads as empty. The view otherwise borrows the
    // string's memory and ends when that string is freed or replaced.
    if (s.slen <= 0 || !s.s) return {};
    return {s.s, size_t(s.slen)};
}

void str_free(ZOL_STRING& s) {
    // Memory not marked dynamic is left alone and just forgotten.
    if (s.stype == ZOL_STR_DYNAMIC) std::free(s.s);
    s = ZOL_STRING{};
}

void str_store(ZOL_STRING& s, std::string_view text) {
    // The length has to fit a signed 32-bit count.
    if (text.size() > size_t(INT32_MAX)) raise(kMsgNoMem, {"string too long"});
    char* p = nullptr;
    if (!text.empty()) {
        p = static_cast<char*>(std::malloc(text.size() + 1));
        if (!p) raise(kMsgNoMem, {"string"});
        std::memcpy(p, text.data(), text.size());
        p[text.size()] = '\0';
    }
    // The old text is freed after the new one has been copied, so text may be a view of s itself,
    // and a failed allocation leaves s as it was.
    str_free(s);
    s.s = p;
    s.slen = ZOL_STRING_SLEN_T(text.size());
    // Empty text is stored as a null pointer marked static, with nothing to free.
    s.stype = p ? ZOL_STR_DYNAMIC : ZOL_STR_STATIC;
}

void set_string(ZOL_VARIABLE& v, std::string_view text) {
    // Storing into a local string first lets text be a view of v's own value, which the release
    // below would free.
    ZOL_STRING s{};
    str_store(s, text);
    release_value(v);
    v.type = ZOL_TYP_STRING;
    v.held_type = ZOL_TYP_STRING;
    v.value.str = s;
    if (s.stype == ZOL_STR_DYNAMIC) v.flags |= ZOL_V_DYNAMIC;
}

std::string_view string_of(const ZOL_VARIABLE& v) {
    // The type is tested before the shape, so an array of numbers is reported as not being a
    // string, and an array of strings as not being a scalar.
    if (v.type != ZOL_TYP_STRING) raise(kMsgReqStr, {"<" + std::string(type_name(v.type)) + ">"});
    if (!is_scalar(v)) raise(kMsgNotScalar, {"<STRING Array>"});
    return str_view(v.value.str);
}

}  // namespace zol
