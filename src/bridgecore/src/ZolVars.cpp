// Variable exchange and the transaction's tracked memory.
#include <inttypes.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "StmtSafe.h"
#include "ZolBml.h"
#include "ZolTypes.h"
#include "common/ZolTypeNames.h"

namespace {
// Moves values between client variable records and the interpreter, and keeps each wrapper's
// memory and variables on its transaction record. Scalars going in become assignment statements
// run as text, while arrays are imported by name through the wrapper's access object. Values
// coming out are looked up by name, and VarCopy then moves output parameters into the client's
// record. Memory handed out under a cookie is tracked, so ResetTransactionInfo can delete the
// variables first and the blocks after them. Failures are reported through SetError, with the
// return value telling the caller only that something went wrong.
const char kSzNoCookie[] = "Cookie does not map to any known wrapper objects.";
const char kSzBadArgs[] = "Arguments are invalid for this call.";
const char kSzNoTrans[] = "Internal transaction information is invalid for this cookie.";
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";
const char kSzTooLong[] =
    "Command exceeds the maximum bridge command length of 4096.  (Each occurrence of a single quote is "
    "replaced with two single quotes during command processing.  This may cause the expanded command length "
    "to exceed the allowed maximum.)";

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
    // Longer messages are cut at BML_ERR_SIZE, because vsnprintf stops there and still terminates
    // the text. A long variable name therefore shortens the message but cannot overrun the buffer.
    char buf[BML_ERR_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Copies the bit pattern instead of converting the value, so 1.0f gives 1065353216 and not 1.
// CreateZolVar puts this integer into the statement, which spares the value a round trip through
// decimal digits.
int32_t Bits(float f) {
    int32_t i;
    memcpy(&i, &f, sizeof i);
    return i;
}
// The overload for doubles: 1.0 gives 4607182418800017408.
long long Bits(double d) {
    long long i;
    memcpy(&i, &d, sizeof i);
    return i;
}

// Element count of a client array descriptor, or -1 when it is not one the
// interpreter can hold.
ZOL_MEMINT ElementCount(const ZOL_ARRAY* a) {
    if (!a || a->n_dim < 1 || a->n_dim > ZOL_MAX_ARRAY_DIM) return -1;
    ZOL_MEMINT n = 1;
    // The product is checked at each step, so a 3 x 4 array gives 12, while a zero or negative
    // dimension, or a product that does not fit ZOL_MEMINT, gives -1.
    for (int i = 0; i < a->n_dim; ++i) {
        if (a->dim[i] < 1) return -1;
        if (__builtin_mul_overflow(n, a->dim[i], &n)) return -1;
    }
    return n;
}
}  // namespace

const char* ZOLTypeToTYPEString(int type) {
    const char* name = ZolTypeCodeName(type);
    // A code without a name still yields printable text, so callers can pass the result straight
    // to a %s format.
    return name ? name : "ZOL_TYP_UNDEF";
}

const char* ZOLTypeToString(int type) {
    static const char* const k[] = {"unknown",        "byte",           "integer", "long",
                                    "float",          "double",         "complex", "string",
                                    "ZOL structure",  "double complex", "unknown", "object reference",
                                    "unsigned short", "unsigned long",  "long64",  "unsigned long64"};
    // The bound matches the 16 entries of the table, so a new entry must raise it too. Negative
    // codes and codes above 15 fall back to "unknown".
    return type >= 0 && type <= 15 ? k[type] : "unknown";
}

// ---------------------------------------------------------------- tracking

CTransactionInfo* CZolBml::TransOf(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        SetError(-1, kSzNoCookie);
        return nullptr;
    }
    // An unknown cookie and a wrapper without transaction information leave different errors, but
    // both end in a null result. The callers here take m_mtxBML before the lookup and keep it
    // while they use the pointer.
    if (!w->m_pTransInfo) SetError(-1, kSzNoTrans);
    return w->m_pTransInfo;
}

int CZolBml::TrackZolVar(ZOL_BML_COOKIE_T cookie, int* pIndex, const char* szName, int nParm, int bObj,
                         int bInOut, int type, int flags) {
    // The lock covers both the lookup and the call on the result, so the transaction record is not
    // used outside the mutex.
    CThreadMutexLock lock(m_mtxBML);
    CTransactionInfo* t = TransOf(cookie);
    if (!t) return -1;
    return t->TrackZolVar(pIndex, szName, nParm, bObj, bInOut, type, flags);
}

int CZolBml::GetFirstParm(ZOL_BML_COOKIE_T cookie, int start, CZolParms::iterator* pIt, int* pSize) {
    CThreadMutexLock lock(m_mtxBML);
    CTransactionInfo* t = TransOf(cookie);
    if (!t) return -1;
    return t->GetFirstParm(start, pIt, pSize);
}

// Forms the whole body of the tracking methods below: a null pointer returns 0 before the lock is
// taken, an unknown cookie returns -1, and otherwise the transaction's own result is returned.
// Nothing may follow the macro in a method, since it ends in a return statement that the caller's
// semicolon completes.
#define BML_TRACK_OP(call)                 \
    if (!p) return 0;                      \
    CThreadMutexLock lock(m_mtxBML);       \
    CTransactionInfo* t = TransOf(cookie); \
    if (!t) return -1;                     \
    return t->call

int CZolBml::TrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p, int bWarn) {
    BML_TRACK_OP(TrackAlloc(p, bWarn));
}
int CZolBml::UntrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p) { BML_TRACK_OP(UntrackAlloc(p)); }
int CZolBml::IsTrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p) { BML_TRACK_OP(IsTrackAlloc(p)); }
int CZolBml::IsAllocFreeCB(ZOL_BML_COOKIE_T cookie, void* p) { BML_TRACK_OP(IsAllocFreeCB(p)); }
int CZolBml::ReleaseMemAlloc(ZOL_BML_COOKIE_T cookie, void* p) { BML_TRACK_OP(FreeMemAlloc(p)); }

// The block comes back filled with zeros, which VarCopy relies on for text terminators and for
// unfilled string descriptors. A negative cookie gives an untracked block that the caller must
// release with a negative cookie as well. A size of 0 returns null.
void* CZolBml::AllocateMemory(ZOL_BML_COOKIE_T cookie, unsigned int size) {
    if (!LazyInit() || size == 0) return nullptr;
    void* p = calloc(1, size);
    if (!p || cookie < 0) return p;
    // A block nobody tracks would never be freed: without a wrapper to own
    // it the call fails.
    if (TrackMemAlloc(cookie, p, 1) != 1) {
        free(p);
        return nullptr;
    }
    return p;
}

// The sign of the cookie must match the one used for the allocation: a negative cookie frees the
// block directly, any other goes through the transaction's tracking, which would otherwise keep an
// entry for a block already freed.
void CZolBml::ReleaseMemory(ZOL_BML_COOKIE_T cookie, void* p) {
    if (!p) return;
    if (cookie < 0) {
        free(p);
        return;
    }
    ReleaseMemAlloc(cookie, p);
}

// Clears what a transaction left behind. Variables and blocks are dealt with only if the record is
// dirty, but garbage collection runs either way when the wrapper has an access object. Zero,
// negative and unknown cookies do nothing and set no error.
void CZolBml::ResetTransactionInfo(ZOL_BML_COOKIE_T cookie) {
    if (cookie <= 0) return;
    CThreadMutexLock lock(m_mtxBML);
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return;
    if (CTransactionInfo* t = w->m_pTransInfo; t && t->IsDirty()) {
        // Variables go first, so that the interpreter lets go of blocks it
        // holds in place before they are freed.
        for (int i = 0; i < t->ParmCount(); ++i) {
            CZolParm* p = t->ParmAt(i);
            // The result is ignored, so one variable that cannot be deleted does not keep the rest
            // from being cleaned up.
            if (p && p->m_szName && *p->m_szName) DelZolVar(cookie, p->m_szName, p->m_bObj);
        }
        t->ResetTransInfo(cookie);
    }
    if (w->m_pZolAccess) w->m_pZolAccess->DoGarbageCollection();
}

// Returns 1 only if the statement ran. The name is pasted into statement text, so it must pass
// BmlIsVarName first; a rejected name returns 0 without setting an error here. The last argument
// is not used.
int CZolBml::DelZolVar(ZOL_BML_COOKIE_T cookie, const char* szName, int) {
    if (!szName || !*szName) return 0;
    if (!BmlIsVarName(szName)) return 0;
    std::string stmt = std::string("DELVAR, ") + szName;
    return SilentExecuteString(cookie, stmt.c_str(), nullptr) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- values into the interpreter

int CZolBml::CreateZolVar(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_VARIABLE* var, int flags) {
    // Returns 1 on success and 0 on failure, the opposite of the execute calls it uses. The flags
    // argument matters only to arrays, where it decides between copying and using the block in
    // place.
    if (!szName || !var) return 0;
    if (!BmlIsVarName(szName)) {
        SetError(-1, Fmt("Invalid ZOL variable name: '%s'", szName).c_str());
        return 0;
    }
    if (var->flags & ZOL_V_STRUCT) {
        SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(ZOL_TYP_STRUCT)).c_str());
        return 0;
    }
    // Arrays leave here, before the switch, because their type field names the element type and
    // would otherwise be taken for a scalar of that type.
    if (var->flags & ZOL_V_ARR) return ImportArray(cookie, szName, var, flags);

    std::string stmt;
    char expr[160];
    const ZOL_ALLTYPES& v = var->value;
    switch (var->type) {
        case ZOL_TYP_BYTE:
            snprintf(expr, sizeof expr, "BYTE(%d)", static_cast<int>(v.c));
            break;
        case ZOL_TYP_INT:
            snprintf(expr, sizeof expr, "FIX(%d)", static_cast<int>(v.i));
            break;
        case ZOL_TYP_LONG:
            snprintf(expr, sizeof expr, "LONG(%d)", static_cast<int>(v.l));
            break;
        case ZOL_TYP_FLOAT:
            // The float travels as its bit pattern in a long constant, with 0 as the second
            // argument: 1.0f becomes FLOAT(1065353216L,0). The double and complex cases use the
            // same form for each component.
            snprintf(expr, sizeof expr, "FLOAT(%dL,0)", static_cast<int>(Bits(v.f)));
            break;
        case ZOL_TYP_DOUBLE:
            snprintf(expr, sizeof expr, "DOUBLE(%lldLL,0)", Bits(v.d));
            break;
        case ZOL_TYP_COMPLEX:
            snprintf(expr, sizeof expr, "COMPLEX(FLOAT(%dL,0),FLOAT(%dL,0))", static_cast<int>(Bits(v.cmp.r)),
                     static_cast<int>(Bits(v.cmp.i)));
            break;
        case ZOL_TYP_DCOMPLEX:
            snprintf(expr, sizeof expr, "DCOMPLEX(DOUBLE(%lldLL,0),DOUBLE(%lldLL,0))", Bits(v.dcmp.r),
                     Bits(v.dcmp.i));
            break;
        case ZOL_TYP_OBJREF:
            snprintf(expr, sizeof expr, "OBJ_VALID(%d, /CAST)", static_cast<int>(v.hvid));
            break;
        case ZOL_TYP_UINT:
            snprintf(expr, sizeof expr, "UINT(%d)", static_cast<int>(v.ui));
            break;
        case ZOL_TYP_ULONG:
            snprintf(expr, sizeof expr, "ULONG(%d)", static_cast<int>(v.ul));
            break;
        case ZOL_TYP_LONG64:
            snprintf(expr, sizeof expr, "LONG64(%lld)", static_cast<long long>(v.l64));
            break;
        case ZOL_TYP_ULONG64:
            snprintf(expr, sizeof expr, "ULONG64(%llu)", static_cast<unsigned long long>(v.ul64));
            break;
        case ZOL_TYP_STRING: {
            // An empty text is settled before the pointer check, so a null pointer with length 0
            // is a valid empty string and only a null pointer with a positive length is an error.
            if (v.str.slen <= 0) {
                snprintf(expr, sizeof expr, "''");
                break;
            }
            if (!v.str.s) {
                SetError(-1,
                         Fmt("String error.  Internal ZOL string pointer is NULL for string variable: '%s'.",
                             szName)
                             .c_str());
                return 0;
            }
            // One bounded length for the size check and the copy.
            size_t n = strnlen(v.str.s, static_cast<size_t>(v.str.slen));
            // The 6 stands for " = " (3), the two quotes (2) and the terminator (1). With a
            // one-letter name and 10 characters the sum is 17, exactly the 16 characters of the
            // statement plus its terminator. Doubled quotes are not counted yet; the check after
            // the switch covers them.
            if (n + strlen(szName) + 6 > MAX_EXECSTR_SIZE) {
                SetError(-1, kSzTooLong);
                return 0;
            }
            std::string quoted;
            if (!BmlQuoteText(std::string(v.str.s, n).c_str(), quoted)) {
                SetError(-1,
                         Fmt("A text for variable '%s' holds a line break, which a statement cannot carry.",
                             szName)
                             .c_str());
                return 0;
            }
            stmt = std::string(szName) + " = " + quoted;
            break;
        }
        default:
            SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(var->type)).c_str());
            return 0;
    }
    // Only a non-empty string has filled stmt by now; the other cases left their right-hand side
    // in expr, which is large enough for the longest of them.
    if (stmt.empty()) stmt = std::string(szName) + " = " + expr;
    // Repeats the limit on the finished text, since quoting can lengthen it: a text of 3000 single
    // quotes passes the first check but grows to 6000 characters and more.
    if (stmt.size() + 1 > MAX_EXECSTR_SIZE) {
        SetError(-1, kSzTooLong);
        return 0;
    }
    return ExecuteString(cookie, stmt.c_str(), nullptr) == 0 ? 1 : 0;
}

// Imports the array under the given name, returning 1 or 0. Without CREATEVAR_ARRAY_COPYSRC the
// interpreter is told not to copy, so in process the block must outlive this call. String arrays
// in process are rebuilt first; other arrays are passed with the client's own block.
int CZolBml::ImportArray(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_VARIABLE* var, int flags) {
    if (!szName || !var || !(var->flags & ZOL_V_ARR)) return 0;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) {
        CookieError();
        return 0;
    }
    if (!BmlIsVarName(szName)) {
        SetError(-1, Fmt("Invalid ZOL variable name: '%s'", szName).c_str());
        return 0;
    }
    ZOL_ARRAY* src = var->value.arr;
    const int esize = ZOL_TypeSizeFunc(var->type);
    // A null descriptor gives -1 here, and the n < 0 test comes first in the condition below, so
    // src is not dereferenced in that case.
    const ZOL_MEMINT n = ElementCount(src);
    ZOL_MEMINT bytes = 0;
    // The interpreter reads dims x element size bytes from the block: a
    // descriptor promising more than it holds is refused.
    if (n < 0 || !src->data || esize <= 0 || var->type == ZOL_TYP_STRUCT || var->type == ZOL_TYP_UNDEF ||
        __builtin_mul_overflow(n, static_cast<ZOL_MEMINT>(esize), &bytes) ||
        (var->type != ZOL_TYP_STRING && bytes > src->arr_len)) {
        // With 12 elements of 4 bytes, arr_len must be at least 48. String arrays are exempt from
        // this size comparison, but not from the checks on dimensions, data pointer and overflow.
        SetError(-1, Fmt("The array descriptor of variable '%s' is invalid.", szName).c_str());
        return 0;
    }
    if (var->type == ZOL_TYP_PTR || var->type == ZOL_TYP_OBJREF) {
        SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(var->type)).c_str());
        return 0;
    }
    // Both records are copied so that the data pointer and lengths can be redirected below without
    // changing the client's variable.
    ZOL_VARIABLE local = *var;
    ZOL_ARRAY arr = *src;
    const int bCopy = (flags & CREATEVAR_ARRAY_COPYSRC) ? 1 : 0;
    void* inUse = src->data;
    if (w->m_bInProc && var->type == ZOL_TYP_STRING) {
        // Descriptors of our core's size, with texts in interpreter memory:
        // the interpreter owns and frees them with the array.
        if (n > static_cast<ZOL_MEMINT>(0xFFFFFFFFu / sizeof(ZOL_STRING))) {
            // AllocateMemory takes its size as an unsigned int, so a larger count would wrap in
            // the cast and yield a block too small for the loop.
            SetError(-1, Fmt("The array descriptor of variable '%s' is invalid.", szName).c_str());
            return 0;
        }
        auto* block = static_cast<ZOL_STRING*>(
            AllocateMemory(cookie, static_cast<unsigned int>(static_cast<size_t>(n) * sizeof(ZOL_STRING))));
        if (!block) return 0;
        const auto* in = reinterpret_cast<const ZOL_STRING*>(src->data);
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            // The length stops at the first zero byte or at slen, whichever comes first. A null
            // pointer or a length of 0 or less becomes an empty text, which still gets its own
            // one-byte allocation.
            size_t len = (in[i].s && in[i].slen > 0) ? strnlen(in[i].s, static_cast<size_t>(in[i].slen)) : 0;
            auto* text = static_cast<char*>(w->m_pZolAccess->ZolMemAlloc(static_cast<ZOL_MEMINT>(len) + 1));
            if (!text) {
                // Only the texts before index i exist, so only those are freed. Zeroing the block
                // then removes the pointers to freed memory, because the block itself stays
                // tracked under the cookie.
                for (ZOL_MEMINT j = 0; j < i; ++j) w->m_pZolAccess->ZolMemFree(block[j].s);
                memset(block, 0, static_cast<size_t>(n) * sizeof(ZOL_STRING));
                return 0;
            }
            if (len) memcpy(text, in[i].s, len);
            text[len] = '\0';
            block[i].s = text;
            block[i].slen = static_cast<ZOL_STRING_SLEN_T>(len);
            block[i].stype = 1;
        }
        // The byte counts must describe the new block, not the client's. The dimensions stay as
        // copied, since the element count has not changed.
        arr.data = reinterpret_cast<UCHAR*>(block);
        arr.elt_len = static_cast<ZOL_MEMINT>(sizeof(ZOL_STRING));
        arr.arr_len = n * static_cast<ZOL_MEMINT>(sizeof(ZOL_STRING));
        arr.n_elts = n;
        // The block to be marked in use is the one the interpreter received, not the client's
        // array.
        inUse = block;
    }
    local.value.arr = &arr;
    if (!w->m_pZolAccess->ZolImportNamedArray(szName, &local, bCopy)) {
        HandleZolError(cookie);
        // The general message is set only if HandleZolError recorded no error, so a more precise
        // one is not overwritten.
        if (m_errno.load() == 0) SetError(-1, Fmt("Could not import the array into '%s'.", szName).c_str());
        return 0;
    }
    // The interpreter now works on the block in place: it is not freed
    // under it before its free callback comes.
    if (w->m_bInProc && !bCopy && w->m_pTransInfo) {
        CThreadMutexLock lock(m_mtxBML);
        w->m_pTransInfo->SetInUse(inUse, 1);
    }
    return 1;
}

// ---------------------------------------------------------------- values out of the interpreter

ZOL_VPTR CZolBml::GetZolVar(ZOL_BML_COOKIE_T cookie, const char* szName) {
    if (!szName) return nullptr;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) {
        CookieError();
        return nullptr;
    }
    // The name check receives the address of start and may move it, so the system variable test
    // and the lookup both use start, while messages quote the name as given.
    const char* start = szName;
    if (!BmlIsVarName(szName, &start)) {
        SetError(-1, Fmt("Invalid ZOL variable name: '%s'", szName).c_str());
        return nullptr;
    }
    if (w->m_bInProc && IsControlContext(w, BML_INIT_CTX_FERRULE) && *start == '!') {
        SetError(-1, "System variables are not allowed to be retrieved.");
        return nullptr;
    }
    // A null result can mean a busy interpreter or a missing variable. The flag is cleared before
    // the lookup so that an earlier refusal is not taken for this one, and again once it has been
    // reported.
    CZolAccess::NoteRefusedBusy(false);
    ZOL_VPTR v = w->m_pZolAccess->ZolGetVar(start, 0, IsControlContext(w, BML_INIT_CTX_OPSDLM) ? 1 : 0);
    if (!v && CZolAccess::RefusedBusy()) {
        CZolAccess::NoteRefusedBusy(false);
        SetError(BML_ZOL_BUSY, kSzBusy);
        return nullptr;
    }
    if (!v || v->type == ZOL_TYP_UNDEF) {
        ZOL_SYS_ERROR_STATE* es = w->m_pZolAccess->GetZolErrorState();
        // The access object's own code goes out with its text (-2 for a type
        // the server cannot hand over, -16 for a non-scalar).
        if (es && es->code < 0 && es->msg.s && es->msg.slen > 0)
            SetError(es->code, std::string(es->msg.s, static_cast<size_t>(es->msg.slen)).c_str());
        else
            SetError(-1, Fmt("Undefined variable: '%s'", szName).c_str());
        return nullptr;
    }
    return v;
}

// Returns 0 on success and otherwise the stored error code, or -1. When variable exchange is
// disabled, undefined, structure, pointer and object reference types are refused before any
// statement runs.
int CZolBml::SetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar, ZOL_VARIABLE* var) {
    if (!LazyInit()) return -1;
    if (cookie <= 0 || !szVar || !var) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (!BmlIsVarName(szVar)) {
        SetError(-1, Fmt("Invalid ZOL variable name: '%s'", szVar).c_str());
        return -1;
    }
    const int t = var->type;
    if (IsControlDisabled(w, BML_CTRL_VAR_EXCHANGE) &&
        (t == ZOL_TYP_UNDEF || t == ZOL_TYP_STRUCT || t == ZOL_TYP_PTR || t == ZOL_TYP_OBJREF)) {
        SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(t)).c_str());
        return -1;
    }
    // Outside the BML_INIT_CTX_DML context, RETALL runs first, and its failure ends the call
    // before the variable is touched.
    if (!IsControlContext(w, BML_INIT_CTX_DML) && SilentExecuteString(cookie, "RETALL", nullptr) != 0) {
        int code = m_errno.load();
        // A failure with no stored code must not come back as 0, which callers read as success.
        return code ? code : -1;
    }
    // The copy flag lets the client release or change its array after the call, and ImportArray
    // then skips marking the block as in use.
    if (CreateZolVar(cookie, szVar, var, CREATEVAR_ARRAY_COPYSRC)) return 0;
    int code = m_errno.load();
    return code ? code : -1;
}

// Null stands for every failure, with the reason left in the stored error. RETALL runs first as in
// SetZolVariable, but the object reference restriction is applied after the lookup, because the
// type is not known earlier.
ZOL_VPTR CZolBml::GetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar) {
    if (!LazyInit()) return nullptr;
    if (cookie <= 0 || !szVar) {
        SetError(-1, kSzBadArgs);
        return nullptr;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return nullptr;
    }
    if (!IsControlContext(w, BML_INIT_CTX_DML) && SilentExecuteString(cookie, "RETALL", nullptr) != 0)
        return nullptr;
    ZOL_VPTR v = GetZolVar(cookie, szVar);
    if (!v) return nullptr;
    if (IsControlDisabled(w, BML_CTRL_VAR_EXCHANGE) && v->type == ZOL_TYP_OBJREF) {
        SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(ZOL_TYP_OBJREF)).c_str());
        return nullptr;
    }
    return v;
}

// ---------------------------------------------------------------- output values to the client

int CZolBml::VarCopy(ZOL_BML_COOKIE_T cookie, ZOL_VARIABLE* dst, ZOL_VARIABLE* src, CZolParm* parm) {
    // Returns 1 when the client's record holds the output value and 0 on failure. The parameter
    // record supplies the number for messages, which is stored from 0 and shown from 1.
    if (!dst || !src || !parm) return 0;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return 0;
    }
    if (src->flags & ZOL_V_STRUCT) {
        SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(ZOL_TYP_STRUCT)).c_str());
        return 0;
    }
    if (src->flags & ZOL_V_ARR) {
        if (src->type == ZOL_TYP_OBJREF) {
            SetError(-1, "Output OBJ Refs not supported yet...");
            return 0;
        }
        if (src->type == ZOL_TYP_PTR || ZOL_TypeSizeFunc(src->type) <= 0) {
            SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(src->type)).c_str());
            return 0;
        }
        // The copy needs the client's array descriptor: never write an array
        // through a scalar record.
        if (!(dst->flags & ZOL_V_ARR) || !dst->value.arr) {
            SetError(-1, Fmt("Parameter %d came back as an array, but its client value is not an array.",
                             parm->m_nParm + 1)
                             .c_str());
            return 0;
        }
        ZOL_ARRAY* da = dst->value.arr;
        const ZOL_ARRAY* sa = src->value.arr;
        const bool strArr = src->type == ZOL_TYP_STRING;
        // In process, a non-string array whose block gets 0 from IsAllocFreeCB needs no copy.
        // String arrays do not take this exit, since ImportArray gave the interpreter separate
        // descriptors and texts.
        if (w->m_bInProc && !strArr && !IsAllocFreeCB(cookie, da->data)) return 1;  // worked on in place
        if (dst->type == ZOL_TYP_STRING && da->data) {
            // The texts must go before the block that holds their pointers. An invalid descriptor
            // gives a count of -1, so the loop does not run.
            ZOL_MEMINT n = ElementCount(da);
            auto* el = reinterpret_cast<ZOL_STRING*>(da->data);
            for (ZOL_MEMINT i = 0; i < n; ++i)
                if (el[i].s) ReleaseMemory(cookie, el[i].s);
        }
        if (da->data) ReleaseMemory(cookie, da->data);
        // Cleared at once, so that the failure returns below do not leave the client with a
        // pointer to released memory.
        da->data = nullptr;
        if (sa->arr_len <= 0 || static_cast<unsigned long long>(sa->arr_len) > 0xFFFFFFFFull) {
            SetError(-1, Fmt("Parameter %d is too large to copy back.", parm->m_nParm + 1).c_str());
            return 0;
        }
        auto* block = static_cast<UCHAR*>(AllocateMemory(cookie, static_cast<unsigned int>(sa->arr_len)));
        if (!block) return 0;
        dst->flags = ZOL_V_ARR | ZOL_V_DYNAMIC;
        dst->type = src->type;
        *da = *sa;
        // The assignment above also copied the interpreter's data pointer and free callback. Both
        // are replaced so that the client's descriptor refers to its own block, which is released
        // through the cookie.
        da->data = block;
        da->free_cb = nullptr;
        if (strArr) {
            const auto* in = reinterpret_cast<const ZOL_STRING*>(sa->data);
            auto* out = reinterpret_cast<ZOL_STRING*>(block);
            for (ZOL_MEMINT i = 0; i < sa->n_elts; ++i) {
                size_t len = (in[i].s && in[i].slen > 0) ? static_cast<size_t>(in[i].slen) : 0;
                // The extra byte is already zero and serves as the terminator, so "abc" takes 4
                // bytes.
                auto* text = static_cast<char*>(AllocateMemory(cookie, static_cast<unsigned int>(len + 1)));
                // The client's descriptor already points at the partly filled block. Entries not
                // reached are still zero, so a later release finds null pointers there and skips
                // them.
                if (!text) return 0;
                if (len) memcpy(text, in[i].s, len);
                out[i].s = text;
                out[i].slen = static_cast<ZOL_STRING_SLEN_T>(len);
                out[i].stype = in[i].stype;
            }
        } else {
            memcpy(block, sa->data, static_cast<size_t>(sa->arr_len));
        }
        return 1;
    }
    switch (src->type) {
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
            // A dynamic record may own memory, and the plain assignment below would overwrite the
            // only pointer to it.
            if (dst->flags & ZOL_V_DYNAMIC) {
                SetError(-1, "Scalar variable is marked Dynamic.");
                return 0;
            }
            *dst = *src;
            return 1;
        case ZOL_TYP_STRING: {
            const bool holdsText = dst->type == ZOL_TYP_STRING && !(dst->flags & ZOL_V_NOT_SCALAR) &&
                                   dst->value.str.s != nullptr;
            // An existing text can be released only if the record is marked dynamic; otherwise the
            // copy is refused and the client's record stays as it was.
            if (holdsText && !(dst->flags & ZOL_V_DYNAMIC)) {
                SetError(-1,
                         Fmt("Expecting parameter %d to be marked as dynamic.", parm->m_nParm + 1).c_str());
                return 0;
            }
            if (holdsText) ReleaseMemory(cookie, dst->value.str.s);
            *dst = *src;
            // The assignment copied the pointer and not the text, so the record now shares the
            // source's text. Clearing the flag marks it as not the client's to release.
            dst->flags &= static_cast<UCHAR>(~ZOL_V_DYNAMIC);
            return 1;
        }
        case ZOL_TYP_OBJREF:
            SetError(-1, "Output OBJ Refs not supported yet...");
            return 0;
        default:
            SetError(-1, Fmt("Unsupported parameter type: %s", ZOLTypeToTYPEString(src->type)).c_str());
            return 0;
    }
}
