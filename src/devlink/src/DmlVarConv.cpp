/*
 * Converts single values between the development layer's IZOLVar and the interpreter's
 * ZOL_VARIABLE, in both directions. Each conversion first empties the caller's holder, then sets
 * the type code, then copies the value field of matching width. Only text needs heap memory: the
 * holder owns a private copy, which the two free functions release and which the next conversion
 * into the same holder also releases. Both directions rely on the exchanged type codes having the
 * same numbers on the two sides, so a code is filtered rather than mapped. Failures go through one
 * helper that fills the caller's optional error outputs.
 */
#include "DmlVarConv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <common/ZolTypeNames.h>

namespace {

const char kSzParamNull[] = "Parameter is NULL";
const char kSzNullString[] = "NULL string pointer.";
const char kSzBadZolString[] = "Invalid ZOL_VPTR string pointer.";
// The two texts with a %s are passed as the format itself, while the others go through "%s" as
// plain data.
const char kSzUnsupported[] = "Unsupported data type: %s";
const char kSzUnsupportedArray[] = "Unsupported data type: %s array";
const char kSzNoMemory[] = "Could not alloc memory for ZOL variable.";

// Declared apart from its body because GCC does not accept an attribute after the declarator of a
// function definition. The attribute makes the compiler check the arguments from the fourth on
// against the format in the third.
void Fail(int* perrno, char* szErr, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Either output may be null and is then skipped. A non-null szErr must have room for MAX_ERR_SIZE
// bytes, since vsnprintf cuts longer text to that size including the terminator.
void Fail(int* perrno, char* szErr, const char* fmt, ...) {
    if (perrno) *perrno = -1;
    if (!szErr) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(szErr, MAX_ERR_SIZE, fmt, ap);
    va_end(ap);
}

// Decides for both directions which codes may cross. Complex, structure, pointer and object
// reference codes are refused here although the name table knows them. A type added here also
// needs a case in both conversion switches.
bool IsExchanged(int code) {
    switch (code) {
        case ZOL_TYP_BYTE:
        case ZOL_TYP_INT:
        case ZOL_TYP_LONG:
        case ZOL_TYP_FLOAT:
        case ZOL_TYP_DOUBLE:
        case ZOL_TYP_STRING:
        case ZOL_TYP_UINT:
        case ZOL_TYP_ULONG:
        case ZOL_TYP_LONG64:
        case ZOL_TYP_ULONG64:
            return true;
        default:
            return false;
    }
}

// A zero-filled block of n + 1 bytes holding the first n bytes of s.
char* CopyText(const char* s, size_t n) {
    // The extra byte stays zero from calloc and ends the text, so n = 0 still gives a valid empty
    // string. The caller frees the block with free.
    char* p = static_cast<char*>(calloc(n + 1, 1));
    if (p) memcpy(p, s, n);
    return p;
}

}  // namespace

const char* DML_VARTYPEToTYPESting(int vt) {
    // The code is the index, so the order of the names must follow the enumeration: 7 gives
    // "DML_VARTYPE_STRING", 15 the last entry, and 16 or -1 the empty string.
    static const char* const k[] = {
        "DML_VARTYPE_UNDEF",  "DML_VARTYPE_BYTE",   "DML_VARTYPE_INT",     "DML_VARTYPE_LONG",
        "DML_VARTYPE_FLOAT",  "DML_VARTYPE_DOUBLE", "DML_VARTYPE_COMPLEX", "DML_VARTYPE_STRING",
        "DML_VARTYPE_STRUCT", "DML_VARTYPE_DCOMPLEX", "DML_VARTYPE_PTR",   "DML_VARTYPE_OBJREF",
        "DML_VARTYPE_UINT",   "DML_VARTYPE_ULONG",  "DML_VARTYPE_LONG64",  "DML_VARTYPE_ULONG64"};
    return vt >= 0 && vt <= 15 ? k[vt] : "";
}

// The bridge's table: an unknown code is named as undefined.
const char* ZOLTypeToTYPEString(int type) {
    const char* name = ZolTypeCodeName(type);
    return name ? name : "ZOL_TYP_UNDEF";
}

int DMLVarTypeToZolType(int vt) { return IsExchanged(vt) ? vt : ZOL_TYP_UNDEF; }

DML_ZOL_VARTYPES_E ZolTypeToDMLVarType(int type) {
    return IsExchanged(type) ? static_cast<DML_ZOL_VARTYPES_E>(type) : DML_VARTYPE_UNDEF;
}

// The type field tells whether str.s is an owned text, so a holder must be zeroed or filled by a
// conversion before it comes here. Clearing it afterwards makes a second call harmless.
void DmlFreeZolHolder(ZOL_VARIABLE* holder) {
    if (!holder) return;
    if (holder->type == ZOL_TYP_STRING) free(holder->value.str.s);
    memset(holder, 0, sizeof *holder);
}

void DmlFreeIZOLVarHolder(IZOLVar* holder) {
    if (!holder) return;
    // A null pstr is fine here, because free accepts null.
    if (holder->vt == DML_VARTYPE_STRING) free(holder->data.pstr);
    holder->Reset();
}

ZOL_VPTR DmlIZOLVarToZol(IZOLVar* src, ZOL_VARIABLE* holder, int* perrno, char* szErr) {
    if (!src || !holder) {
        Fail(perrno, szErr, "%s", kSzParamNull);
        return nullptr;
    }
    // The old text goes before the new value is read, so a ZOL_VPTR returned earlier for this
    // holder loses its text now, even if this conversion fails.
    DmlFreeZolHolder(holder);
    const int vt = src->vt;
    // An unsupported code leaves the holder typed as undefined, so the default branch below has
    // nothing to undo.
    holder->type = static_cast<UCHAR>(DMLVarTypeToZolType(vt));

    switch (vt) {
        case DML_VARTYPE_BYTE:
            holder->value.c = src->data.uch;
            break;
        case DML_VARTYPE_INT:
        case DML_VARTYPE_UINT:
            // Signed and unsigned integers share this member, as the bits are the same: -1 travels
            // as all ones and reads back as -1 through the signed type.
            holder->value.ui = src->data.ui;
            break;
        case DML_VARTYPE_LONG:
        case DML_VARTYPE_FLOAT:
        case DML_VARTYPE_ULONG:
            // A float travels as its bits.
            holder->value.ul = src->data.ul;
            break;
        case DML_VARTYPE_DOUBLE:
        case DML_VARTYPE_LONG64:
        case DML_VARTYPE_ULONG64:
            holder->value.ul64 = src->data.ul64;
            break;
        case DML_VARTYPE_STRING: {
            if (!src->data.pstr) {
                // The holder keeps the string type with a null pointer from the clearing above,
                // which the next free accepts.
                Fail(perrno, szErr, "%s", kSzNullString);
                return nullptr;
            }
            const size_t n = strlen(src->data.pstr);
            char* copy = CopyText(src->data.pstr, n);
            if (!copy) {
                holder->type = ZOL_TYP_UNDEF;
                Fail(perrno, szErr, "%s", kSzNoMemory);
                return nullptr;
            }
            // The text stays ours (flags 0, static string): the bridge only reads it.
            holder->value.str.s = copy;
            holder->value.str.slen = static_cast<ZOL_STRING_SLEN_T>(n);
            break;
        }
        default:
            Fail(perrno, szErr, kSzUnsupported, DML_VARTYPEToTYPESting(vt));
            return nullptr;
    }
    return holder;
}

IZOLVar* DmlZolToIZOLVar(ZOL_VARIABLE* src, IZOLVar* holder, int* perrno, char* szErr) {
    if (!src || !holder) {
        Fail(perrno, szErr, "%s", kSzParamNull);
        return nullptr;
    }
    // The holder is emptied before the type checks, so a refused source also costs the caller the
    // previous value.
    DmlFreeIZOLVarHolder(holder);
    const int type = src->type;
    if (!IsExchanged(type)) {
        Fail(perrno, szErr, kSzUnsupported, ZOLTypeToTYPEString(type));
        return nullptr;
    }
    // The value of an array is its descriptor, not an element: one scalar or
    // one text is all a value can hold.
    if (src->flags & ZOL_V_NOT_SCALAR) {
        Fail(perrno, szErr, kSzUnsupportedArray, ZOLTypeToTYPEString(type));
        return nullptr;
    }
    // From here on the holder claims a type, so the failing string paths below reset it before
    // they return null.
    holder->vt = ZolTypeToDMLVarType(type);

    switch (type) {
        case ZOL_TYP_BYTE:
            holder->data.uch = src->value.c;
            break;
        case ZOL_TYP_INT:
        case ZOL_TYP_UINT:
            holder->data.ui = src->value.ui;
            break;
        case ZOL_TYP_LONG:
        case ZOL_TYP_FLOAT:
        case ZOL_TYP_ULONG:
            holder->data.ul = src->value.ul;
            break;
        case ZOL_TYP_DOUBLE:
        case ZOL_TYP_LONG64:
        case ZOL_TYP_ULONG64:
            holder->data.ul64 = src->value.ul64;
            break;
        case ZOL_TYP_STRING: {
            const ZOL_STRING& s = src->value.str;
            // The core may leave the text pointer null for an empty string.
            if (s.slen <= 0) break;
            if (!s.s) {
                holder->Reset();
                Fail(perrno, szErr, "%s", kSzBadZolString);
                return nullptr;
            }
            // The length comes from slen, so the source needs no terminator: slen 3 allocates 4
            // bytes and copies 3. A zero byte inside the text is copied too, but code that reads
            // pstr as a C string stops there.
            char* copy = CopyText(s.s, static_cast<size_t>(s.slen));
            if (!copy) {
                holder->Reset();
                Fail(perrno, szErr, "%s", kSzNoMemory);
                return nullptr;
            }
            holder->data.pstr = copy;
            break;
        }
    }
    return holder;
}
