// The module build's interpreter routines over the segment registry.
// Messages with action 2 do not return: nothing with a destructor is live across them.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <zol/zol.h>

#include "globalmem.h"
#include "bulkcopy.h"

namespace {

// Each code is the negated position of its text in gmem_msg_defs: ZOL_M_GMEM_READVAR is -3 and its
// text is entry 3. A new message goes at the end of both lists, or the codes and texts stop
// matching.
enum {
    ZOL_M_GMEM_INITFAIL = 0,
    ZOL_M_GMEM_ERROR = -1,
    ZOL_M_GMEM_WRITEVAR = -2,
    ZOL_M_GMEM_READVAR = -3,
    ZOL_M_GMEM_BMLCALLOBJMETHOD = -4,
};

// Null until the end of ZOL_Load. Fail depends on it, so the load steps before that report through
// ZOL_Message with a code of their own.
ZOL_MSG_BLOCK gmem_msg_block = nullptr;

ZOL_MSG_DEF gmem_msg_defs[] = {
    {"ZOL_M_GMEM_INITFAIL", "ZOL_GMEM Initialization failed: Failed to register library routines"},
    {"ZOL_M_GMEM_ERROR", "ZOL_GMEM Error: %s"},
    {"ZOL_M_GMEM_WRITEVAR", "ZOL_GMEM Write variable error: %s"},
    {"ZOL_M_GMEM_READVAR", "ZOL_GMEM Read variable error: %s"},
    {"ZOL_M_GMEM_BMLCALLOBJMETHOD", "ZOL_GMEM BMLCallObjectMethod error: %s"},
};

// The last entry is a byte offset dressed as a pointer, not an address: ZOL_KWProcessByOffset
// applies it to the struct the handler passes. One static table therefore serves every call, while
// the values live on the handler's stack.
#define GMEM_KW_LONG(name, rec, field) \
    { name, ZOL_TYP_LONG, 1, ZOL_KW_ZERO, nullptr, reinterpret_cast<char *>(offsetof(rec, field)) }
#define GMEM_KW_END \
    { nullptr, 0, 0, 0, nullptr, nullptr }

// As in the other keyword structs, _free comes first and tells whether ZOL_KWFree is due. Each way
// out of a handler has to honour it, either directly or by passing it to Fail.
struct MapKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG bLockProtect;
    ZOL_LONG bHidden;
};
// Entries stand in alphabetical order of keyword name, here and in the tables below; keep that
// order when adding one.
ZOL_KW_PAR map_kw[] = {GMEM_KW_LONG("HIDDEN", MapKW, bHidden), GMEM_KW_LONG("LOCK_PROTECT", MapKW, bLockProtect),
                       GMEM_KW_END};

struct UnmapKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG bDestroy;
};
ZOL_KW_PAR unmap_kw[] = {GMEM_KW_LONG("DESTROY", UnmapKW, bDestroy), GMEM_KW_END};

struct WriteKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG bReportNoError;
    ZOL_LONG bScalarOnly;
    ZOL_LONG bBigEndian;
    ZOL_LONG bLittleEndian;
};
ZOL_KW_PAR write_kw[] = {GMEM_KW_LONG("BIG_ENDIAN", WriteKW, bBigEndian),
                         GMEM_KW_LONG("LITTLE_ENDIAN", WriteKW, bLittleEndian),
                         GMEM_KW_LONG("REPORT_NO_ERROR", WriteKW, bReportNoError),
                         GMEM_KW_LONG("SCALAR_ONLY", WriteKW, bScalarOnly), GMEM_KW_END};

struct ReadKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG bNoCopy;
    ZOL_LONG bReportNoError;
};
ZOL_KW_PAR read_kw[] = {GMEM_KW_LONG("NO_COPY", ReadKW, bNoCopy),
                        GMEM_KW_LONG("REPORT_NO_ERROR", ReadKW, bReportNoError), GMEM_KW_END};

struct InfoKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG bVerbose;
    ZOL_VPTR output;
};
// OUTPUT receives a variable rather than a number, so its slot holds a ZOL_VPTR that dlm_Info
// writes to.
ZOL_KW_PAR info_kw[] = {
    {"OUTPUT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(InfoKW, output))},
    GMEM_KW_LONG("VERBOSE", InfoKW, bVerbose), GMEM_KW_END};

// Ends the routine with a message of the block, after freeing keyword temporaries.
[[noreturn]] void Fail(int freeFlag, int code, const char *text) {
    // Must come before the message, which jumps out of the routine and never gets back here.
    if (freeFlag) ZOL_KWFree();
    ZOL_MessageFromBlock(gmem_msg_block, code, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

// Both bits have to be set; comparing with the whole mask rejects a variable that has just one of
// them.
bool IsStructure(const ZOL_VARIABLE *v) { return (v->flags & (ZOL_V_ARR | ZOL_V_STRUCT)) == (ZOL_V_ARR | ZOL_V_STRUCT); }

bool IsArray(const ZOL_VARIABLE *v) {
    return (v->flags & ZOL_V_ARR) && !IsStructure(v) && v->value.arr && v->value.arr->n_dim != 0;
}

// Size argument of GMEM_MAP: a scalar, or up to 8 factors whose zeros are skipped.
uint64_t MapSize(ZOL_VPTR arg, int freeFlag) {
    const int type = arg->type;
    if (IsStructure(arg) || type == ZOL_TYP_UNDEF || type == ZOL_TYP_STRING || type == ZOL_TYP_STRUCT ||
        type == ZOL_TYP_PTR || type == ZOL_TYP_OBJREF)
        Fail(freeFlag, ZOL_M_GMEM_ERROR,
             "Unsupported type for global memory size argument.  Size must be scalar or an array of scalars.");
    ZOL_VPTR cv = ZOL_VarTypeConvert(arg, ZOL_TYP_LONG64);
    // Fail does not return, so a converted copy has to be released first. When cv is arg itself,
    // it belongs to the caller and is left alone.
    const auto failWith = [&](const char *text) {
        if (cv != arg) ZOL_Deltmp(cv);
        Fail(freeFlag, ZOL_M_GMEM_ERROR, text);
    };
    uint64_t size;
    if (IsArray(cv)) {
        const ZOL_ARRAY *a = cv->value.arr;
        if (a->n_dim != 1) failWith("Size array must be a single dimensional array.");
        if (a->n_elts > 8) failWith("Size array has too many elements.");
        const auto *e = reinterpret_cast<const ZOL_LONG64 *>(a->data);
        uint64_t product = 0;
        // Runs from the last factor to the first. [0, 1024, 4] gives 4, then 4096, and the leading
        // zero changes nothing; an array of zeros gives 0.
        for (ZOL_MEMINT i = a->n_elts - 1; i >= 0; --i) {
            if (e[i] < 0) failWith("Size array element cannot be negative.");
            const uint64_t elt = static_cast<uint64_t>(e[i]);
            // The product is tested in double because the 64-bit integer product could wrap. Two
            // factors up to 46339 give at most 2147302921, below the limit, so they skip the test.
            // [65536, 32768] would give 2147483648 and is refused.
            if ((product > elt ? product : elt) > 46339 &&
                static_cast<double>(product) * static_cast<double>(elt) >= 2147483639.0)
                failWith("Global memory size overflow.");
            if (elt == 0) continue;
            product = product == 0 ? elt : product * elt;
        }
        size = product;
    } else {
        size = static_cast<uint64_t>(cv->value.l64);
    }
    if (cv != arg) ZOL_Deltmp(cv);
    return size;
}

void dlm_MapSegment(int argc, ZOL_VPTR argv[], char *argk) {
    MapKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, map_kw, nullptr, 1, &kw);
    const char *name = ZOL_VarGetString(argv[0]);
    // May leave through Fail, which is why it gets the keyword flag: this handler's own ZOL_KWFree
    // would not be reached.
    const uint64_t size = MapSize(argv[1], kw._free);
    if (gmem.MapSegment(name, size, kw.bLockProtect, kw.bHidden) != 0)
        Fail(kw._free, ZOL_M_GMEM_ERROR, gmem.GetLastError());
    if (kw._free) ZOL_KWFree();
}

void dlm_UnmapSegment(int argc, ZOL_VPTR argv[], char *argk) {
    UnmapKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, unmap_kw, nullptr, 1, &kw);
    if (gmem.UnmapSegment(ZOL_VarGetString(argv[0]), kw.bDestroy) != 0)
        Fail(kw._free, ZOL_M_GMEM_ERROR, gmem.GetLastError());
    if (kw._free) ZOL_KWFree();
}

void dlm_WriteVar(int argc, ZOL_VPTR argv[], char *argk) {
    WriteKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, write_kw, nullptr, 1, &kw);
    // BIG_ENDIAN wins when both keywords are set.
    const int endian = kw.bBigEndian ? ZOL_GMEM_ENDIAN_BIG : kw.bLittleEndian ? ZOL_GMEM_ENDIAN_LITTLE : ZOL_GMEM_ENDIAN_NONE;
    // With REPORT_NO_ERROR a failed write returns normally and raises no message.
    if (gmem.WriteVar(ZOL_VarGetString(argv[0]), argv[1], kw.bScalarOnly, endian, nullptr) != 0 &&
        !kw.bReportNoError)
        Fail(kw._free, ZOL_M_GMEM_WRITEVAR, gmem.GetLastError());
    if (kw._free) ZOL_KWFree();
}

// Strings of the result become the interpreter's own copies.
void OwnStrings(ZOL_VPTR v, ZOL_STRING *s, ZOL_MEMINT n) {
    v->flags |= ZOL_V_DYNAMIC;
    for (ZOL_MEMINT i = 0; i < n; ++i) s[i].stype = ZOL_STR_DYNAMIC;
    // The descriptors were copied byte for byte from the view, so up to this call they still point
    // at the view's characters.
    ZOL_StrDup(s, n);
}

ZOL_VPTR dlm_ReadVar(int argc, ZOL_VPTR argv[], char *argk) {
    ReadKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, read_kw, nullptr, 1, &kw);
    ZOL_GMEM_ERROR_STATE err;
    // Asks for a view without a copy, since the data is copied once below, straight into an
    // interpreter temporary.
    ZOL_VPTR view = gmem.ReadVar(ZOL_VarGetString(argv[0]), 1, &err);
    if (err.status != 0) view = nullptr;
    ZOL_VPTR result = nullptr;
    if (view && IsArray(view)) {
        const ZOL_ARRAY *src = view->value.arr;
        ZOL_MEMINT dims[ZOL_MAX_ARRAY_DIM];
        for (int i = 0; i < src->n_dim; ++i) dims[i] = src->dim[i];
        char *data = ZOL_MakeTempArray(view->type, src->n_dim, dims, 1, &result);
        // The view was checked to hold at least the elements of its dimensions.
        if (data && result->value.arr->arr_len > src->arr_len) {
            // Released before Fail, which would otherwise jump away and leave the temporary
            // behind.
            ZOL_Deltmp(result);
            if (!kw.bReportNoError)
                Fail(kw._free, ZOL_M_GMEM_ERROR, "Invalid data in global memory: array length does not match its dimensions.");
            result = nullptr;
        } else if (data) {
            // The length comes from the result, not the source. The check above makes it no larger
            // than the source's, so the copy stays within the view.
            const auto bytes = static_cast<uint64_t>(result->value.arr->arr_len);
            // Any helper threads are joined before this returns, so OwnStrings sees complete
            // descriptors.
            varpool::BulkCopy(data, src->data, bytes);
            if (view->type == ZOL_TYP_STRING)
                OwnStrings(result, reinterpret_cast<ZOL_STRING *>(data), result->value.arr->n_elts);
        } else {
            result = nullptr;
        }
    } else if (view) {
        result = ZOL_Gettmp();
        result->type = view->type;
        if (view->type != ZOL_TYP_UNDEF) {
            // Copies just the bytes this type uses; an undefined variable has no value to copy.
            std::memcpy(&result->value, &view->value, static_cast<size_t>(ZOL_TypeSizeFunc(view->type)));
            if (view->type == ZOL_TYP_STRING) OwnStrings(result, &result->value.str, 1);
        }
    } else if (!kw.bReportNoError) {
        Fail(kw._free, ZOL_M_GMEM_ERROR, gmem.GetLastError());
    }
    // Reached without a result after a failure silenced by REPORT_NO_ERROR, or when no array could
    // be made. A function must still return a variable, so it gets a fresh temporary.
    if (!result) result = ZOL_Gettmp();
    if (kw._free) ZOL_KWFree();
    return result;
}

void dlm_Info(int argc, ZOL_VPTR argv[], char *argk) {
    InfoKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, info_kw, nullptr, 1, &kw);
    int count = 0;
    char **lines = gmem.Info(&count, kw.bVerbose);
    if (lines && count > 0) {
        // OUTPUT takes the lines instead of the terminal. With no lines, the caller's variable is
        // not touched.
        if (kw.output) {
            ZOL_VPTR vec = nullptr;
            auto *s = reinterpret_cast<ZOL_STRING *>(ZOL_MakeTempVector(ZOL_TYP_STRING, count, 0, &vec));
            for (int i = 0; i < count; ++i) ZOL_StrStore(&s[i], lines[i]);
            ZOL_VarCopy(vec, kw.output);
        } else {
            for (int i = 0; i < count; ++i) ZOL_Tout(4, lines[i], static_cast<int>(std::strlen(lines[i])));
        }
    }
    if (kw._free) ZOL_KWFree();
}

ZOL_SYSFUN_DEF2 gmem_functions[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(dlm_ReadVar), "GMEM_READ", 1, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
};

// The minimum of 2 arguments for GMEM_MAP and GMEM_WRITE is what lets their handlers read argv[1]
// unchecked.
ZOL_SYSFUN_DEF2 gmem_procedures[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(dlm_Info), "GMEM_INFO", 0, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(dlm_MapSegment), "GMEM_MAP", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(dlm_UnmapSegment), "GMEM_UNMAP", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(dlm_WriteVar), "GMEM_WRITE", 2, 5, ZOL_SYSFUN_KEYWORDS, nullptr},
};

}  // namespace

extern "C" {

ZOL_GMEM_EXPORT void *gmem_msg_init(void) {
    return ZOL_MessageDefineBlock("ZOL_MBLK_GMEM", sizeof gmem_msg_defs / sizeof gmem_msg_defs[0], gmem_msg_defs);
}

ZOL_GMEM_EXPORT void zol_ExitHandler(void) { gmem.ExternalRelease(); }

// Not registered in ZOL_Load, unlike zol_ExitHandler; it is reached through its exported name.
ZOL_GMEM_EXPORT void ZOL_ResetSession(void) { gmem.ExternalReset(); }

// The registry is initialised before the routines are registered, so no handler can be called on
// an unprepared one.
ZOL_GMEM_EXPORT int ZOL_Load(void) {
    if (gmem.ExternalInitialize() != 0) {
        // The 31 characters of fixed text, at most 2000 of the error and the terminator need 2032
        // bytes, so the message fits.
        char text[2048];
        std::snprintf(text, sizeof text, "ZOL_GMEM Intialization failed: %.2000s", gmem.GetLastError());
        ZOL_Message(-3, ZOL_MSG_LONGJMP, text);
    }
    // The counts 1 and 4 are the table sizes written by hand; change them along with the tables.
    if (!ZOL_SysRtnAdd(gmem_functions, 1, 1) || !ZOL_SysRtnAdd(gmem_procedures, 0, 4))
        ZOL_Message(-3, ZOL_MSG_LONGJMP, "ZOL_GMEM Initialization failed: Failed to register library routines.");
    ZOL_ExitRegister(zol_ExitHandler);
    gmem_msg_block = static_cast<ZOL_MSG_BLOCK>(gmem_msg_init());
    return gmem_msg_block ? 1 : 0;
}
}
