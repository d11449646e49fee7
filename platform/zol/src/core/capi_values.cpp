// C entry points: variables, temporaries, arrays, conversions and strings.
#include <zol/zol.h>

#include "api_guard.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "ident.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <cstring>

using namespace zol;

namespace {

// Raising here lets the entry points below dereference v without a null test of their own.
void need_var(ZOL_VPTR v) {
    if (!v) raise(kMsgBadArg, {"variable is NULL"});
}

// The null test has to come first because the read-only test reads v->flags. Entry points call
// this before they change a caller's variable, so a refused call leaves its value as it was.
void need_writable(ZOL_VPTR v) {
    need_var(v);
    if (v->flags & ZOL_V_CONST) raise(kMsgReadOnly, {"<" + std::string(type_name(v->type)) + ">"});
}

// Accepts 1 to 511 characters made of letters, digits, underscore and dollar, with no digit in
// front: "x2" and "$a" pass, "2x" and "a-b" do not. A null or empty name is refused before name[0]
// is used.
bool valid_name(const char* name) {
    if (!name || !*name || std::strlen(name) >= 512) return false;
    // The cast to unsigned char is required: isalnum and isdigit are undefined for negative char
    // values, which bytes above 127 become where char is signed.
    for (const char* p = name; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '$')) return false;
    return !std::isdigit(static_cast<unsigned char>(name[0]));
}

// Builds a temporary that holds one scalar. If set_scalar throws, the temporary is freed before
// the exception goes on, as no caller has its address yet.
ZOL_VPTR gettmp_scalar(int type, const ZOL_ALLTYPES& v) {
    ZOL_VPTR t = new_temp();
    try {
        set_scalar(*t, type, v);
    } catch (...) {
        free_temp(t);
        throw;
    }
    return t;
}

// The language's conversion functions: (x) or (x, offset [, dims]).
ZOL_VPTR cvt(int type, int argc, ZOL_VPTR argv[]) {
    // With one argument this is a value conversion through convert, which can hand back x itself
    // when the type already matches. With more it reads the bytes of x through reinterpret,
    // starting at argv[1].
    if (argc < 1 || !argv || !argv[0]) raise(kMsgArgCount);
    ZOL_VPTR x = argv[0];
    if (!is_defined(*x)) raise(kMsgUndefVar, {"<UNDEFINED>"});
    if (argc == 1) return convert(x, type);
    // The limit counts x, the offset and at most ZOL_MAX_ARRAY_DIM dimensions, which keeps the
    // writes to dims below within the array.
    if (argc > 2 + ZOL_MAX_ARRAY_DIM) raise(kMsgArgCount);
    if (type == ZOL_TYP_STRING) raise(kMsgBadArg, {"STRING takes one argument"});
    // Offsets and dimensions may be scalars or arrays of one element. All of them are checked
    // before the first one is read.
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || !is_defined(*argv[i])) raise(kMsgUndefVar, {"<UNDEFINED>"});
        if (!is_scalar(*argv[i]) && n_elements(*argv[i]) != 1) raise(kMsgNotScalar, {"offset or dimension"});
    }
    ZOL_MEMINT offset = scalar_long64(*argv[1]);
    ZOL_MEMINT dims[ZOL_MAX_ARRAY_DIM];
    // For (x, 4, 2, 3) argc is 4, so n_dim is 2 and dims holds 2 and 3. For (x, 4) n_dim is 0 and
    // reinterpret gives a scalar.
    int n_dim = argc - 2;
    for (int i = 0; i < n_dim; ++i) dims[i] = scalar_long64(*argv[i + 2]);
    return reinterpret(*x, type, offset, n_dim, dims);
}

}  // namespace

extern "C" {

ZOL_API ZOL_VPTR ZOL_GetVarAddr1(const char* name, int create) {
    return api_call<ZOL_VPTR>(nullptr, [&]() -> ZOL_VPTR {
        // A bad name gives null quietly here, whereas ZOL_ImportNamedArray raises an error for it.
        if (!valid_name(name)) return nullptr;
        return create ? main_vars().find_or_create(name) : main_vars().find(name);
    });
}

ZOL_API ZOL_VPTR ZOL_ImportNamedArray(const char* name, int n_dim, ZOL_MEMINT dims[], int type, UCHAR* data,
                                      ZOL_ARRAY_FREE_CB free_cb, ZOL_SREF sdef) {
    return api_call<ZOL_VPTR>(nullptr, [&]() -> ZOL_VPTR {
        if (!valid_name(name)) raise(kMsgBadArg, {"invalid variable name"});
        ZOL_VPTR v = main_vars().find_or_create(name);
        // This test stands before import_array so that a read-only variable keeps its present
        // value.
        if (v->flags & ZOL_V_CONST) raise(kMsgReadOnly, {upper(name)});
        import_array(*v, type, n_dim, dims, data, free_cb, sdef);
        return v;
    });
}

ZOL_API ZOL_VPTR ZOL_ImportArray(int n_dim, ZOL_MEMINT dims[], int type, UCHAR* data, ZOL_ARRAY_FREE_CB free_cb,
                                 ZOL_SREF sdef) {
    return api_call<ZOL_VPTR>(nullptr, [&] {
        // The temporary is given to the caller only after the import has worked; on failure it is
        // freed here and the error is passed on.
        ZOL_VPTR t = new_temp();
        try {
            import_array(*t, type, n_dim, dims, data, free_cb, sdef);
        } catch (...) {
            free_temp(t);
            throw;
        }
        return t;
    });
}

ZOL_API char* ZOL_MakeArray(int n_dim, ZOL_MEMINT dims[], ZOL_VPTR var, ZOL_MEMINT elt_size) {
    return api_call<char*>(nullptr, [&]() -> char* {
        need_writable(var);
        // The new array takes the type the variable already has, so an undefined variable is
        // refused: the caller must give it a type first. Structures are refused too.
        int type = var->type;
        if (type == ZOL_TYP_STRUCT || !type_valid(type) || type == ZOL_TYP_UNDEF) raise(kMsgBadType, {type_name(type)});
        // An elt_size of 0 means that the caller does not want the size compared with that of the
        // type.
        if (elt_size != 0 && elt_size != type_size(type))
            raise(kMsgBadArg, {"element size does not match the type"});
        return reinterpret_cast<char*>(make_array(*var, type, n_dim, dims));
    });
}

ZOL_API char* ZOL_MakeTempArray(int type, int n_dim, ZOL_MEMINT dims[], int init, ZOL_VPTR* var) {
    (void)init;  // always zeroed
    return api_call<char*>(nullptr, [&]() -> char* {
        // Checked before new_temp, so there is no temporary to free when the result address is
        // missing. The address is written only once make_array has succeeded, so a failed call
        // leaves *var unchanged.
        if (!var) raise(kMsgBadArg, {"result variable address is NULL"});
        ZOL_VPTR t = new_temp();
        char* d;
        try {
            d = reinterpret_cast<char*>(make_array(*t, type, n_dim, dims));
        } catch (...) {
            free_temp(t);
            throw;
        }
        *var = t;
        return d;
    });
}

ZOL_API char* ZOL_MakeTempVector(int type, ZOL_MEMINT n, int init, ZOL_VPTR* var) {
    // The address of the by-value n serves as a dimension list of length one, valid for the length
    // of the call.
    return ZOL_MakeTempArray(type, 1, &n, init, var);
}

ZOL_API ZOL_VPTR ZOL_Gettmp(void) {
    return api_call<ZOL_VPTR>(nullptr, [] { return new_temp(); });
}

// Each use defines one entry point that puts its argument in a zeroed ZOL_ALLTYPES. The field and
// the type code must agree, because only the code tells set_scalar which type was stored.
#define ZOL_GETTMP(fname, ctype, field, code)                         \
    ZOL_API ZOL_VPTR fname(ctype value) {                             \
        return api_call<ZOL_VPTR>(nullptr, [&] {                      \
            ZOL_ALLTYPES v{};                                         \
            v.field = value;                                          \
            return gettmp_scalar(code, v);                            \
        });                                                           \
    }
ZOL_GETTMP(ZOL_GettmpInt, ZOL_INT, i, ZOL_TYP_INT)
ZOL_GETTMP(ZOL_GettmpUInt, ZOL_UINT, ui, ZOL_TYP_UINT)
ZOL_GETTMP(ZOL_GettmpLong, ZOL_LONG, l, ZOL_TYP_LONG)
ZOL_GETTMP(ZOL_GettmpULong, ZOL_ULONG, ul, ZOL_TYP_ULONG)
ZOL_GETTMP(ZOL_GettmpLong64, ZOL_LONG64, l64, ZOL_TYP_LONG64)
ZOL_GETTMP(ZOL_GettmpFloat, float, f, ZOL_TYP_FLOAT)
ZOL_GETTMP(ZOL_GettmpDouble, double, d, ZOL_TYP_DOUBLE)
#undef ZOL_GETTMP

ZOL_API void ZOL_Deltmp(ZOL_VPTR var) {
    api_call_void([&] { free_temp(var); });
}

ZOL_API void ZOL_Delvar(ZOL_VPTR var) {
    api_call_void([&] {
        if (!var) return;
        // A temporary is given back whole, before any read-only test. Any other variable stays in
        // existence and loses only its value, provided it is writable.
        if (is_temp(var)) {
            free_temp(var);
            return;
        }
        need_writable(var);
        release_value(*var);
    });
}

ZOL_API void ZOL_VarCopy(ZOL_VPTR src, ZOL_VPTR dst) {
    api_call_void([&] {
        need_var(src);
        // Copying a variable onto itself must stop here: for a temporary, the code below would
        // move the value onto itself and then free the destination.
        if (src == dst) return;
        try {
            need_writable(dst);
        } catch (...) {
            // Consumed even when refused: the caller will not free it.
            free_temp(src);
            throw;
        }
        // A temporary source is used up: its value is moved rather than copied, and the temporary
        // is freed. The caller must not use src afterwards. Any other source keeps its value.
        if (is_temp(src)) {
            move_value(*dst, *src);
            free_temp(src);
        } else {
            copy_value(*dst, *src);
        }
    });
}

ZOL_API void ZOL_StoreScalar(ZOL_VPTR dest, int type, ZOL_ALLTYPES* value) {
    api_call_void([&] {
        need_writable(dest);
        if (!value) raise(kMsgBadArg, {"value is NULL"});
        set_scalar(*dest, type, *value);
    });
}

ZOL_API ZOL_VPTR ZOL_VarTypeConvert(ZOL_VPTR var, int type) {
    // When var already has the wanted type the result is var itself, so a caller must compare the
    // two pointers before freeing the result.
    return api_call<ZOL_VPTR>(nullptr, [&] { return convert(var, type); });
}

ZOL_API void ZOL_VarGetData(ZOL_VPTR var, ZOL_MEMINT* n, char** data, int ensure_simple) {
    api_call_void([&] {
        need_var(var);
        // This test comes before either output is written, so a refused type leaves n and data
        // unchanged. Both outputs are optional.
        if (ensure_simple && (is_struct(*var) || var->type == ZOL_TYP_STRING || var->type == ZOL_TYP_PTR ||
                              var->type == ZOL_TYP_OBJREF))
            raise(kMsgBadType, {type_name(var->type)});
        if (n) *n = n_elements(*var);
        if (data) *data = static_cast<char*>(data_of(*var));
    });
}

ZOL_API double ZOL_DoubleScalar(ZOL_VPTR var) {
    return api_call(0.0, [&] {
        need_var(var);
        return scalar_double(*var);
    });
}

ZOL_API ZOL_MEMINT ZOL_MEMINTScalar(ZOL_VPTR var) {
    return api_call<ZOL_MEMINT>(0, [&] {
        need_var(var);
        // Reals are cut toward zero on the way, so 3.9 gives 3, and a string is parsed as a
        // number.
        return ZOL_MEMINT(scalar_long64(*var));
    });
}

ZOL_API ZOL_LONG ZOL_LongScalar(ZOL_VPTR var) {
    return api_call<ZOL_LONG>(0, [&] {
        need_var(var);
        // The value is read as 64 bits first and then narrowed by convert_elements, so a value too
        // large for ZOL_LONG keeps its low bits instead of raising an error.
        ZOL_LONG out = 0;
        ZOL_LONG64 v = scalar_long64(*var);
        convert_elements(ZOL_TYP_LONG64, &v, ZOL_TYP_LONG, &out, 1);
        return out;
    });
}

ZOL_API int ZOL_TypeSizeFunc(int type) { return type_size(type); }
ZOL_API const char* ZOL_TypeNameFunc(int type) { return type_name(type); }

ZOL_API int ZOL_VarArrayIndicesFrom1D(ZOL_VPTR var, ZOL_MEMINT element, int* count, ZOL_MEMINT* indices) {
    return api_call(0, [&] {
        need_var(var);
        ZOL_ARRAY* a = array_of(*var);
        int nd = a ? a->n_dim : 0;
        // The count is stored before the element number is tested, so the caller learns the number
        // of dimensions even when the element is out of range. It is 0 for a variable without an
        // array.
        if (count) *count = nd;
        if (!a) return 0;
        if (element < 0 || element >= a->n_elts) return 0;  // the debugger's element numbers fail quietly
        // The first dimension varies fastest. With dimensions 3 and 4, element 7 gives 7 % 3 = 1,
        // then 7 / 3 = 2 and 2 % 4 = 2, so the indices are 1 and 2.
        for (int i = 0; i < nd; ++i) {
            if (indices) indices[i] = element % a->dim[i];
            element /= a->dim[i];
        }
        return nd;
    });
}

ZOL_API int ZOL_ConvertFromIDEString(const char* text, int flags, int type, void* addr) {
    (void)flags;
    if (!text || !addr) return 0;
    // Text typed by the user: a value that does not convert is refused
    // without an error message, and the data stays as it was.
    try {
        // This function does not go through api_call, so the catch is what keeps a C++ exception
        // from crossing into a C caller.
        return parse_element(text, type, addr) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// These are the types that parse_element can fill from text, so the two conditions must change
// together.
ZOL_API int ZOL_TypeIDEUserEditFunc(int type) { return type_is_numeric(type) || type == ZOL_TYP_STRING; }

// The functions differ only in the target type they pass to cvt. Keywords in argk are ignored.
#define ZOL_CVT(fname, code)                                                   \
    ZOL_API ZOL_VPTR fname(int argc, ZOL_VPTR argv[], char* argk) {            \
        (void)argk;                                                            \
        return api_call<ZOL_VPTR>(nullptr, [&] { return cvt(code, argc, argv); }); \
    }
ZOL_CVT(ZOL_CvtByte, ZOL_TYP_BYTE)
ZOL_CVT(ZOL_CvtFix, ZOL_TYP_INT)
ZOL_CVT(ZOL_CvtLng, ZOL_TYP_LONG)
ZOL_CVT(ZOL_CvtFlt, ZOL_TYP_FLOAT)
ZOL_CVT(ZOL_CvtDbl, ZOL_TYP_DOUBLE)
ZOL_CVT(ZOL_CvtComplex, ZOL_TYP_COMPLEX)
ZOL_CVT(ZOL_CvtDComplex, ZOL_TYP_DCOMPLEX)
ZOL_CVT(ZOL_CvtString, ZOL_TYP_STRING)
ZOL_CVT(ZOL_CvtUInt, ZOL_TYP_UINT)
ZOL_CVT(ZOL_CvtULng, ZOL_TYP_ULONG)
ZOL_CVT(ZOL_CvtLng64, ZOL_TYP_LONG64)
ZOL_CVT(ZOL_CvtULng64, ZOL_TYP_ULONG64)
#undef ZOL_CVT

// ---- strings ----

ZOL_API char* ZOL_VarGetString(ZOL_VPTR var) {
    return api_call<char*>(nullptr, [&]() -> char* {
        need_var(var);
        if (!is_defined(*var)) raise(kMsgUndefVar, {"<UNDEFINED>"});
        if (var->type != ZOL_TYP_STRING) raise(kMsgReqStr, {"<" + std::string(type_name(var->type)) + ">"});
        auto* s = static_cast<ZOL_STRING*>(data_of(*var));
        // One shared byte stands in for a string of zero length or without text, so a successful
        // call returns a terminated string and not null. Callers must not write to it.
        static char empty[1] = {0};
        return (s->slen > 0 && s->s) ? s->s : empty;
    });
}

ZOL_API ZOL_VPTR ZOL_StrToSTRING(const char* text) {
    return api_call<ZOL_VPTR>(nullptr, [&] {
        ZOL_VPTR t = new_temp();
        try {
            // A null text is stored as an empty string, as in ZOL_StrStore.
            set_string(*t, text ? text : "");
        } catch (...) {
            free_temp(t);
            throw;
        }
        return t;
    });
}

ZOL_API void ZOL_StrStore(ZOL_STRING* str, const char* text) {
    api_call_void([&] {
        if (!str) raise(kMsgBadArg, {"string descriptor is NULL"});
        str_store(*str, text ? text : "");
    });
}

ZOL_API void ZOL_StrDelete(ZOL_STRING* str, ZOL_MEMINT n) {
    api_call_void([&] {
        if (!str) return;
        // Releases the text of n consecutive descriptors; the memory that holds the descriptors
        // stays with the caller. An n of 0 or less does nothing.
        for (ZOL_MEMINT i = 0; i < n; ++i) str_free(str[i]);
    });
}

ZOL_API void ZOL_StrDup(ZOL_STRING* str, ZOL_MEMINT n) {
    api_call_void([&] {
        if (!str) return;
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            // The old text stays with its owner: make an owned copy.
            std::string text(str_view(str[i]));
            // The descriptor is cleared without freeing, so that str_store does not find the old
            // text, which another descriptor may still use. The copy in text must be made before
            // this.
            str[i] = ZOL_STRING{};
            str_store(str[i], text);
        }
    });
}

ZOL_API ZOL_STRING* ZOL_VarGet1EltStringDesc(ZOL_VPTR var, ZOL_VPTR* tmp, int ensure) {
    (void)ensure;
    // Cleared outside the guarded call, so tmp is null on return even when the call fails. No
    // temporary is made here, since a variable that is not a string is refused rather than
    // converted.
    if (tmp) *tmp = nullptr;
    return api_call<ZOL_STRING*>(nullptr, [&] {
        need_var(var);
        if (!is_defined(*var)) raise(kMsgUndefVar, {"<UNDEFINED>"});
        if (var->type != ZOL_TYP_STRING) raise(kMsgReqStr, {"<" + std::string(type_name(var->type)) + ">"});
        if (n_elements(*var) != 1) raise(kMsgNotScalar, {"<STRING Array>"});
        return static_cast<ZOL_STRING*>(data_of(*var));
    });
}

ZOL_API size_t ZOL_StrBase_strlcpy(char* dst, const char* src, size_t size) {
    size_t len = src ? std::strlen(src) : 0;
    if (dst && size > 0) {
        size_t n = len < size - 1 ? len : size - 1;
        if (n) std::memcpy(dst, src, n);
        dst[n] = '\0';
    }
    // The full source length is returned, so a result of size or more means the text was cut:
    // copying "hello" with size 4 stores "hel" and returns 5.
    return len;
}

ZOL_API size_t ZOL_StrBase_strlcat(char* dst, const char* src, size_t size) {
    if (!dst) return src ? std::strlen(src) : 0;
    size_t dlen = strnlen(dst, size);
    // No terminator within size bytes means there is no room to append, so dst is left alone.
    // Otherwise the result is the length the joined text needs: "ab" plus "cde" with size 4 stores
    // "abc" and returns 5.
    if (dlen == size) return size + (src ? std::strlen(src) : 0);
    return dlen + ZOL_StrBase_strlcpy(dst + dlen, src, size - dlen);
}

// Copies at most size-1 bytes and terminates; returns the bytes copied.
ZOL_API size_t ZOL_StrBase_strbcopy(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return 0;
    // The bounded length means src needs no terminator if at least size-1 bytes of it can be read.
    size_t len = src ? strnlen(src, size - 1) : 0;
    if (len) std::memcpy(dst, src, len);
    dst[len] = '\0';
    return len;
}

}  // extern "C"
