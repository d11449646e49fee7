// Objects of the language driven through a wrapper: creation, method calls,
// properties, window events and the cursor the object asks for.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "StmtSafe.h"
#include "ZolBml.h"
#include "ZolTypes.h"

namespace {
const char kSzNoCookie[] = "Cookie does not map to any known wrapper objects.";
const char kSzBadArgs[] = "Arguments are invalid for this call.";
const char kSzNoTrack[] = "Could not allocate memory to track ZOL variable in transaction.";
const char kSzNoObject[] = "No ZOL object is associated with this wrapper: create or attach one first.";
const char kSzTooLong[] =
    "Command exceeds the maximum bridge command length of 4096.  (Each occurrence of a single quote is "
    "replaced with two single quotes during command processing.  This may cause the expanded command length "
    "to exceed the allowed maximum.)";
// Size of the event statement buffer in OnEvent, terminator included, so the longest event
// statement is 1023 characters.
constexpr int MAX_EVENT_STRLEN = 1024;

// Formats into a stack buffer and returns a copy. Text beyond BML_ERR_SIZE - 1 characters is cut
// off, which matters because some statements are built here as well as messages. The format
// attribute makes the compiler check the arguments against the format string.
std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* fmt, ...) {
    char buf[BML_ERR_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

struct GRCURSORINFO {
    int grCursor;
    const char* szName;
};
// Searched by code in GrCursorToStr and by name in CursorStrToGr. Codes and names are both unique,
// so the order of the entries has no effect. Each code is a single bit, but lookups compare for
// equality, so a combination of bits finds nothing.
const GRCURSORINFO grCursors[] = {
    {8, "CROSSHAIR"},   {4, "ORIGINAL"},    {128, "ARROW"},      {256, "IBEAM"},    {2048, "ICON"},
    {1024, "MOVE"},     {512, "UP_ARROW"},  {4096, "SIZE_NW"},   {8192, "SIZE_SE"}, {16384, "SIZE_NE"},
    {32768, "SIZE_SW"}, {65536, "SIZE_EW"}, {131072, "SIZE_NS"}, {32, "USER"},      {16, "STANDARD"},
};
constexpr int nCursorInfo = sizeof grCursors / sizeof grCursors[0];

// Appends to a statement buffer; false (buffer unchanged) when it would not fit.
bool Append(char* buf, int cap, const char* text) {
    // The extra 1 is for the terminator: with cap 4096, 4090 characters present and 5 to add, 4090
    // + 5 + 1 = 4096 still fits, while 6 more are refused.
    size_t have = strlen(buf), add = strlen(text);
    if (have + add + 1 > static_cast<size_t>(cap)) return false;
    // Copying add + 1 bytes brings the terminator along, so the buffer stays a valid string after
    // each append.
    memcpy(buf + have, text, add + 1);
    return true;
}
}  // namespace

// Returns 0 when the wrapper has an object name and -1, with the error recorded, when it has none.
// A null wrapper counts as having no object. Callers put m_szZolObjName straight into a statement,
// so this test has to come first.
int CZolBml::NeedObject(CWrapperInfo* w) {
    if (w && w->m_szZolObjName && *w->m_szZolObjName) return 0;
    SetError(-1, kSzNoObject);
    return -1;
}

// ---------------------------------------------------------------- arguments

int CZolBml::AppendCmdWithInArgs(ZOL_BML_COOKIE_T cookie, int* pStart, char* buf, int cap, int bFunc,
                                 int argc, ZOL_VPTR* argv, int* argp, int bExistingParms) {
    // These two cases return 0 without recording an error, which is why callers fall back to -1
    // when m_errno is zero.
    if (!buf || cap < 0) return 0;
    if (argc > 0 && (!argv || !argp)) {
        SetError(-1, kSzBadArgs);
        return 0;
    }
    // Each argument's value is first stored in a new variable on the ZOL side, and only the
    // variable's name goes into the statement. Long values and quotes inside strings therefore
    // don't lengthen or break the command text. Failure at one argument leaves the earlier ones
    // created and tracked.
    for (int i = 0; i < argc; ++i) {
        if (!argv[i] || argv[i]->type == ZOL_TYP_UNDEF || argp[i] == 0) {
            SetError(-1, kSzBadArgs);
            return 0;
        }
        char name[MAX_VARNAME_SIZE];
        if (!CreateVarName(name, sizeof name, 0, nullptr)) {
            SetError(-1, "Failed to create ZOL method parameter.");
            return 0;
        }
        if (!CreateZolVar(cookie, name, argv[i], argp[i])) {
            SetError(-1, "Failed to create ZOL method parameter.");
            return 0;
        }
        int idx = -1;
        // The record keeps the position, type and flags the argument was sent with. ProcessOutArgs
        // later uses the position to find the caller's slot and the type and flags to detect a
        // forbidden change.
        if (TrackZolVar(cookie, &idx, name, i, argv[i]->type == ZOL_TYP_OBJREF,
                        (argp[i] & BML_PARMFLAG_IN_OUT) ? 1 : 0, argv[i]->type, argv[i]->flags) <= 0 ||
            idx < 0) {
            SetError(-1, kSzNoTrack);
            return 0;
        }
        // Only the first index is handed back. ProcessOutArgs reaches the others as start + k, so
        // the arguments of one call must be tracked one after another.
        if (i == 0 && pStart) *pStart = idx;
        // A separator is left out only before the first argument of a function call whose list is
        // still empty. With arguments a and b, "r = o->m(" becomes "r = o->m(a, b)", the procedure
        // "o->m" becomes "o->m, a, b", and "OBJ_NEW('C'" with bExistingParms set becomes
        // "OBJ_NEW('C', a, b)".
        if ((i > 0 || !bFunc || bExistingParms) && !Append(buf, cap, ", ")) {
            SetError(-1, kSzTooLong);
            return 0;
        }
        if (!Append(buf, cap, name)) {
            SetError(-1, kSzTooLong);
            return 0;
        }
    }
    // Runs for zero arguments too, since the caller has already opened the parenthesis.
    if (bFunc && !Append(buf, cap, ")")) {
        SetError(-1, kSzTooLong);
        return 0;
    }
    return 1;
}

// Fetches the variable a statement assigned its result to and tracks it as parameter 0 with the
// in/out flag set. CallMethod and GetProperty share it. It returns 0 when the variable can't be
// read or tracked, and vpResults is then left untouched.
int CZolBml::ProcessFuncResults(ZOL_BML_COOKIE_T cookie, const char* szResult, ZOL_VPTR* vpResults) {
    ZOL_VPTR v = GetZolVar(cookie, szResult);
    if (!v) return 0;
    if (TrackZolVar(cookie, nullptr, szResult, 0, v->type == ZOL_TYP_OBJREF, 1, v->type, v->flags) <= 0) {
        SetError(-1, kSzNoTrack);
        return 0;
    }
    if (vpResults) *vpResults = v;
    return 1;
}

// Brings changed in/out arguments back to the caller after a method has run. It walks the records
// that AppendCmdWithInArgs made, from start to start + argc - 1, reads each in/out variable again
// and copies it into the caller's argv slot. The first failure ends the walk, so slots handled
// before it already hold new values.
int CZolBml::ProcessOutArgs(ZOL_BML_COOKIE_T cookie, int start, const char* szMethod, int argc,
                            ZOL_VPTR* argv) {
    // Without arguments start is still -1 in CallMethod, so this return has to come before any use
    // of it.
    if (argc <= 0) return 1;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pTransInfo) {
        CookieError();
        return 0;
    }
    if (GetFirstParm(cookie, start, nullptr, nullptr) != 1) return 0;
    // Type checking is opt-in: the control must be set and equal to 1. Otherwise a method may hand
    // back a variable of another type and it is copied as it is.
    const bool strict =
        IsControlSet(w, BML_CTRL_INOUT_CHECK) && GetControlDataInt(w, BML_CTRL_INOUT_CHECK) == 1;
    for (int k = 0; k < argc; ++k) {
        CZolParm* p;
        {
            // The lock covers just the lookup in the parameter list; the fetch and copy below run
            // without it.
            CThreadMutexLock lock(m_mtxBML);
            p = w->m_pTransInfo->ParmAt(start + k);
        }
        if (!p) return 0;
        if (!p->m_bInOut) continue;
        // m_nParm indexes the caller's argv further down, so a position outside 0 to argc - 1 ends
        // the call here.
        if (p->m_nParm < 0 || p->m_nParm >= argc) return 0;
        ZOL_VPTR v = GetZolVar(cookie, p->m_szName);
        if (!v) return 0;
        if (strict) {
            // Only the ZOL_V_NOT_SCALAR bits are compared: scalar must stay scalar and non-scalar
            // must stay non-scalar, whatever the other flags do.
            if ((v->flags & ZOL_V_NOT_SCALAR) != (p->m_flags & ZOL_V_NOT_SCALAR)) {
                SetError(
                    -1, Fmt("Parameter %d on method %s() changed from scalar type '%s' to Array|File|Struct, "
                            "or vice-versa.",
                            p->m_nParm + 1, szMethod, ZOLTypeToString(p->m_type))
                            .c_str());
                return 0;
            }
            const int rt = p->m_type, ct = v->type;
            bool ok;
            // A string or object reference must come back with exactly its own type. Other types
            // may change among themselves unless the new one is in the short list of excluded
            // codes: sent as type 2, a value may return as type 4 but not as type 7. Undefined,
            // pointer and codes above 15 are refused as sent types.
            if (rt == ZOL_TYP_STRING || rt == ZOL_TYP_OBJREF)
                ok = ct == rt;
            else if (rt == ZOL_TYP_UNDEF || rt == ZOL_TYP_PTR || rt > 15)
                ok = false;
            else
                ok = !(ct == 0 || ct == 7 || ct == 8 || ct == 10 || ct == 11);
            if (!ok) {
                SetError(-1, Fmt("Parameter %d on method %s() changed type from '%s' to '%s'.",
                                 p->m_nParm + 1, szMethod, ZOLTypeToString(rt), ZOLTypeToString(ct))
                                 .c_str());
                return 0;
            }
        }
        if (!VarCopy(cookie, argv[p->m_nParm], v, p)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- objects

int CZolBml::CreateObject(ZOL_BML_COOKIE_T cookie, int argc, ZOL_VPTR* argv, int* argp, int zolInitData,
                          long windowId, const char* szWindowKeywords) {
    if (!LazyInit()) return -1;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    // This must happen before StartZolWrapper, because a server's init options are read from the
    // control while it is being started.
    if (zolInitData > 0 && w->m_pZolAccess && w->m_pZolAccess->GetBmlControl())
        w->m_pZolAccess->GetBmlControl()->SetDataInt(BML_CTRL_ZOLINITDATA, zolInitData);
    if (StartZolWrapper(cookie) != 1) {
        // The pattern used throughout: return the recorded code, or -1 if nothing was recorded, so
        // that a failure can't be mistaken for 0.
        int code = m_errno.load();
        return code ? code : -1;
    }
    char objName[MAX_VARNAME_SIZE];
    if (!CreateVarName(objName, sizeof objName, 1, w)) {
        SetError(-1, "Error setting internal wrapper tracking information.");
        return -1;
    }
    const char* cls = w->GetZolObjIdent();
    if (!cls || !*cls) {
        SetError(-1, "Unexpected error occurred.");
        return -1;
    }
    // The class name is put between quotes in the OBJ_NEW statement and into the debug statement.
    // The identifier test keeps quotes and operators out of both.
    if (!BmlIsIdentifier(cls)) {
        SetError(-1, Fmt("The ZOL class name is not a valid identifier: '%s'", cls).c_str());
        return -1;
    }
    // The name is stored before the object exists. Once the statement has been sent, each failure
    // exit therefore calls ClearZolObjInfo; otherwise NeedObject would accept a wrapper whose
    // variable holds no object.
    if (!w->SetZolObjName(objName)) {
        SetError(-1, "Error setting internal wrapper tracking information.");
        return -1;
    }
    char* buf = w->m_szExecStr;
    memset(buf, 0, MAX_EXECSTR_SIZE);
    // The parenthesis stays open here. For window 7, keywords "K=1" and one argument a, the text
    // grows to "v = OBJ_NEW('C', EXTERNAL_WINDOW=7, K=1, a)", the last part coming from
    // AppendCmdWithInArgs. Keywords are used only with a positive window id.
    int n = windowId <= 0 ? snprintf(buf, MAX_EXECSTR_SIZE, "%s = OBJ_NEW('%s'", objName, cls)
                          : snprintf(buf, MAX_EXECSTR_SIZE, "%s = OBJ_NEW('%s', EXTERNAL_WINDOW=%ld", objName,
                                     cls, windowId);
    if (n < 0 || n >= MAX_EXECSTR_SIZE ||
        (windowId > 0 && szWindowKeywords &&
         (!Append(buf, MAX_EXECSTR_SIZE, ", ") || !Append(buf, MAX_EXECSTR_SIZE, szWindowKeywords)))) {
        SetError(-1, kSzTooLong);
        return -1;
    }
    // No start index is requested, because creation doesn't copy arguments back. The final 1 says
    // the list already has an entry, the class name, so even the first argument gets a comma.
    if (!AppendCmdWithInArgs(cookie, nullptr, buf, MAX_EXECSTR_SIZE, 1, argc, argv, argp, 1)) {
        int code = m_errno.load();
        return code ? code : -1;
    }
    // The statement is copied out of m_szExecStr, since a method call on the same wrapper while it
    // runs would clear that buffer.
    std::string stmt = buf;
    // A failed creation leaves the wrapper without an object.
    if (int rc = ExecuteString(cookie, stmt.c_str(), nullptr); rc != 0) {
        w->ClearZolObjInfo();
        return rc;
    }
    ZOL_VPTR v = GetZolVar(cookie, objName);
    if (!v) {
        w->ClearZolObjInfo();
        int code = m_errno.load();
        return code ? code : -1;
    }
    // Only a scalar object reference is accepted; value.hvid is read below and has a meaning for
    // that type alone.
    if (v->type != ZOL_TYP_OBJREF || (v->flags & ZOL_V_NOT_SCALAR)) {
        w->ClearZolObjInfo();
        SetError(-1, Fmt("Error getting ZOL obj variable.  Expecting obj type, but got '%s'",
                         ZOLTypeToString(v->type))
                         .c_str());
        return -1;
    }
    if (v->value.hvid == 0) {
        // INIT declined (returned false): the variable holds a null reference.
        SilentExecuteString(cookie, Fmt("DELVAR, %s", objName).c_str(), nullptr);
        w->ClearZolObjInfo();
        SetError(-1, Fmt("The ZOL object of class '%s' was not created: its INIT method returned false.", cls)
                         .c_str());
        return -1;
    }
    // From here the handle is available to ObjRefCookie2Hvid, which lets other wrappers refer to
    // this object.
    w->m_hvid = v->value.hvid;
    if (DoDebugOutput(w)) {
        std::string dbg =
            Fmt("print, 'Object <%s> created using file: ',(routine_info('%s::init',/source,/func)).path",
                cls, cls);
        // The result is ignored on purpose of the flow: the object already exists, and failing to
        // print its source path doesn't turn creation into an error.
        SilentExecuteString(cookie, dbg.c_str(), nullptr);
    }
    return 0;
}

// Returns 0 on every path, including an unknown cookie or a wrapper without an object, so it can
// be called repeatedly.
int CZolBml::DestroyObject(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return 0;
    if (w->m_szZolObjName && *w->m_szZolObjName && BmlIsVarName(w->m_szZolObjName)) {
        // Both steps travel in one statement: the object is destroyed first, then the variable
        // that named it is deleted. The reverse order would lose the name needed for the destroy.
        std::string stmt = Fmt("OBJ_DESTROY, %s & DELVAR, %s", w->m_szZolObjName, w->m_szZolObjName);
        SilentExecuteString(cookie, stmt.c_str(), nullptr);
    }
    // Cleared even if the statement failed, so later calls stop at NeedObject instead of using the
    // old name.
    w->ClearZolObjInfo();
    return 0;
}

// Hands an existing object's name and handle to the access layer, after rejecting an empty name, a
// zero handle and anything that isn't a variable name. Unlike CreateObject, it doesn't write
// m_szZolObjName or m_hvid itself.
int CZolBml::AttachObject(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_HVID hvid) {
    if (!LazyInit()) return -1;
    if (cookie <= 0) return CookieError();
    if (!szName || !*szName) {
        SetError(-1, "Object name is NULL.");
        return -1;
    }
    if (hvid == 0) {
        SetError(-1, "Hvid is invalid.");
        return -1;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) return CookieError();
    if (!BmlIsVarName(szName)) {
        SetError(-1, Fmt("Invalid ZOL variable name: '%s'", szName).c_str());
        return -1;
    }
    if (w->m_pZolAccess->AttachObject(szName, hvid) == 0) return 0;
    HandleZolError(cookie);
    int code = m_errno.load();
    return code ? code : -1;
}

// Translates the referenced wrapper's cookie into its object handle, on condition that both
// wrappers live in the same ZOL process. -1 signals failure.
ZOL_LONG CZolBml::ObjRefCookie2Hvid(ZOL_BML_COOKIE_T cookieClient, ZOL_BML_COOKIE_T cookieObjRef) {
    CWrapperInfo* c = m_mapWrappers.GetWrapper(cookieClient);
    if (!c) {
        SetError(-1, "Client cookie does not map to any known wrapper objects.");
        return -1;
    }
    CWrapperInfo* r = m_mapWrappers.GetWrapper(cookieObjRef);
    if (!r) {
        SetError(-1, "Object referenced cookie does not map to any known wrapper objects.");
        return -1;
    }
    // Two in-process wrappers match, and so do two out-of-process wrappers with equal process
    // names. One of each kind, or a missing name on either side, counts as different.
    const bool same =
        (c->m_bInProc && r->m_bInProc) || (!c->m_bInProc && !r->m_bInProc && c->m_szProcName &&
                                           r->m_szProcName && strcmp(c->m_szProcName, r->m_szProcName) == 0);
    if (!same) {
        SetError(-1, "Referenced object is not in the same process as client object.");
        return -1;
    }
    return static_cast<ZOL_LONG>(r->m_hvid);
}

// ---------------------------------------------------------------- methods and properties

int CZolBml::CallMethod(ZOL_BML_COOKIE_T cookie, const char* szMethod, int argc, ZOL_VPTR* argv, int* argp,
                        ZOL_VPTR* vpResults) {
    if (!LazyInit()) return -1;
    // argv and argp may be null only when argc is 0.
    if (cookie <= 0 || !szMethod || argc < 0 || (argc > 0 && (!argv || !argp))) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (NeedObject(w)) return -1;
    if (!BmlIsMethodName(szMethod)) {
        SetError(-1, Fmt("Invalid ZOL method name: '%s'", szMethod).c_str());
        return -1;
    }
    // The result pointer alone chooses the form: with it the text is "r = o->m(a)", without it
    // "o->m, a". A caller that passes null for a method written as a function therefore sends a
    // procedure call.
    const bool bFunc = vpResults != nullptr;
    char* buf = w->m_szExecStr;
    memset(buf, 0, MAX_EXECSTR_SIZE);
    char resName[MAX_VARNAME_SIZE] = "";
    int n;
    if (bFunc) {
        if (!CreateVarName(resName, sizeof resName, 0, w)) {
            SetError(-1, kSzNoTrack);
            return -1;
        }
        n = snprintf(buf, MAX_EXECSTR_SIZE, "%s = %s->%s(", resName, w->m_szZolObjName, szMethod);
    } else {
        n = snprintf(buf, MAX_EXECSTR_SIZE, "%s->%s", w->m_szZolObjName, szMethod);
    }
    if (n < 0 || n >= MAX_EXECSTR_SIZE) {
        SetError(-1, kSzTooLong);
        return -1;
    }
    int start = -1;
    if (!AppendCmdWithInArgs(cookie, &start, buf, MAX_EXECSTR_SIZE, bFunc ? 1 : 0, argc, argv, argp, 0)) {
        int code = m_errno.load();
        return code ? code : -1;
    }
    std::string stmt = buf;
    if (int rc = SilentExecuteString(cookie, stmt.c_str(), nullptr); rc != 0) return rc;
    // The result is fetched before the in/out arguments. If copying an argument back fails
    // afterwards, the call returns an error although *vpResults has been set.
    if (bFunc && !ProcessFuncResults(cookie, resName, vpResults)) {
        int code = m_errno.load();
        return code ? code : -1;
    }
    if (!ProcessOutArgs(cookie, start, szMethod, argc, argv)) {
        int code = m_errno.load();
        return code ? code : -1;
    }
    return 0;
}

// Takes exactly one value. It is stored in a temporary variable and passed by name, giving for
// example "o->SetProperty, COLOR=v". The value isn't copied back afterwards, even when flagged
// in/out.
int CZolBml::SetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp, int argc, ZOL_VPTR* argv, int* argp) {
    if (!LazyInit()) return -1;
    if (cookie <= 0 || !szProp || argc != 1 || !argv || !argp || !argv[0]) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (NeedObject(w)) return -1;
    if (!BmlIsIdentifier(szProp)) {
        SetError(-1, Fmt("Invalid ZOL property name: '%s'", szProp).c_str());
        return -1;
    }
    char valName[MAX_VARNAME_SIZE];
    if (!CreateVarName(valName, sizeof valName, 0, w)) {
        SetError(-1, kSzNoTrack);
        return -1;
    }
    if (!CreateZolVar(cookie, valName, argv[0], argp[0])) {
        int code = m_errno.load();
        return code ? code : -1;
    }
    if (TrackZolVar(cookie, nullptr, valName, 0, argv[0]->type == ZOL_TYP_OBJREF,
                    (argp[0] & BML_PARMFLAG_IN_OUT) ? 1 : 0, argv[0]->type, argv[0]->flags) <= 0) {
        SetError(-1, kSzNoTrack);
        return -1;
    }
    std::string stmt = Fmt("%s->SetProperty, %s=%s", w->m_szZolObjName, szProp, valName);
    return ExecuteString(cookie, stmt.c_str(), nullptr);
}

// Asks the object to write the property into a fresh variable, as in "o->GetProperty, COLOR=v",
// then fetches and tracks that variable the way a function result is. Null means failure.
ZOL_VPTR CZolBml::GetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp) {
    if (!LazyInit()) return nullptr;
    if (cookie <= 0 || !szProp) {
        SetError(-1, kSzBadArgs);
        return nullptr;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return nullptr;
    }
    if (NeedObject(w)) return nullptr;
    if (!BmlIsIdentifier(szProp)) {
        SetError(-1, Fmt("Invalid ZOL property name: '%s'", szProp).c_str());
        return nullptr;
    }
    char resName[MAX_VARNAME_SIZE];
    if (!CreateVarName(resName, sizeof resName, 0, w)) {
        SetError(-1, kSzNoTrack);
        return nullptr;
    }
    std::string stmt = Fmt("%s->GetProperty, %s=%s", w->m_szZolObjName, szProp, resName);
    ZOL_VPTR v = nullptr;
    if (ExecuteString(cookie, stmt.c_str(), nullptr) != 0 || !ProcessFuncResults(cookie, resName, &v)) {
        // Replaces whatever error the statement or the fetch recorded with one general text,
        // because both end with no value to return.
        SetError(-1, "Property does not exist or failure in retrieving property value.");
        return nullptr;
    }
    return v;
}

// ---------------------------------------------------------------- window events and cursor

int CZolBml::OnEvent(ZOL_BML_COOKIE_T cookie, BmlEvent* e) {
    if (!LazyInit()) return -1;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) return CookieError();
    if (!e) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    // Ids outside 1 to 10 are accepted and ignored. This comes before NeedObject, so such an event
    // succeeds even on a wrapper without an object.
    if (e->evtId < 1 || e->evtId > 10) return 0;
    if (NeedObject(w)) return -1;
    const char* o = w->m_szZolObjName;
    char buf[MAX_EVENT_STRLEN];
    // Starting at -1 sends an id that matches no case to the error exit below instead of executing
    // an unfilled buffer.
    int n = -1;
    switch (e->evtId) {
        case BMLEVENT_OnMouseDown:
            // The letters after each %d become part of the literals. Position 5,7 with button 1,
            // no modifiers and one click gives "o->OnMouseDown, 5L, 7L, 1US, 0US, 1S".
            n = snprintf(buf, sizeof buf, "%s->OnMouseDown, %dL, %dL, %dUS, %dUS, %dS", o, e->u.mDown.x,
                         e->u.mDown.y, e->u.mDown.mButtons, e->u.mDown.keyMods, e->u.mDown.numClicks);
            break;
        case BMLEVENT_OnMouseUp:
            n = snprintf(buf, sizeof buf, "%s->OnMouseUp, %dL, %dL, %dUS", o, e->u.mUp.x, e->u.mUp.y,
                         e->u.mUp.mButtons);
            break;
        case BMLEVENT_OnMouseMotion:
            n = snprintf(buf, sizeof buf, "%s->OnMouseMotion, %dL, %dL, %dUS", o, e->u.mMotion.x,
                         e->u.mMotion.y, e->u.mMotion.keyMods);
            break;
        case BMLEVENT_OnKeyboard: {
            const auto& k = e->u.keyboard;
            n = snprintf(buf, sizeof buf, "%s->OnKeyboard, %dB, %dB, %dUL, %dL, %dL, %dUS, %dUS, %dUS", o,
                         k.isASCII, k.charCode, k.keyValue, k.x, k.y, k.press, k.release, k.keyMods);
            break;
        }
        case BMLEVENT_OnExpose:
            n = snprintf(buf, sizeof buf, "%s->OnExpose, %dL, %dL, %dL, %dL", o, e->u.expose.x, e->u.expose.y,
                         e->u.expose.width, e->u.expose.height);
            break;
        case BMLEVENT_OnResize:
            n = snprintf(buf, sizeof buf, "%s->OnResize, %dL, %dL", o, e->u.resize.width, e->u.resize.height);
            break;
        case BMLEVENT_OnEnter:
            w->m_bCursorIn = true;
            // The window may have shown another cursor meanwhile, so the one last stored for this
            // wrapper is announced again on entry.
            SetOSCursor(w);
            n = snprintf(buf, sizeof buf, "%s->OnEnter", o);
            break;
        case BMLEVENT_OnExit:
            w->m_bCursorIn = false;
            n = snprintf(buf, sizeof buf, "%s->OnExit", o);
            break;
        case BMLEVENT_OnScroll:
            n = snprintf(buf, sizeof buf, "%s->OnScroll, %dL, %dL", o, e->u.resize.width, e->u.resize.height);
            break;
        case BMLEVENT_OnMouseWheel:
            // The method called is OnWheel, although the event constant says OnMouseWheel.
            n = snprintf(buf, sizeof buf, "%s->OnWheel, %dL, %dL, %dL, %dUS", o, e->u.mWheel.x, e->u.mWheel.y,
                         e->u.mWheel.delta, e->u.mWheel.keyMods);
            break;
    }
    if (n < 0 || n >= MAX_EVENT_STRLEN) {
        SetError(-1, kSzTooLong);
        return -1;
    }
    // Goes straight to the access object with logging on, so its error has to be brought over with
    // HandleZolError before m_errno is read.
    if (w->m_pZolAccess->ZolExecuteStr(buf, 1, nullptr) == 0) return 0;
    HandleZolError(cookie);
    int code = m_errno.load();
    return code ? code : -1;
}

// Null for an unknown code. SetOSCursor depends on that to do nothing for the -1 that
// CursorStrToGr returns.
const char* CZolBml::GrCursorToStr(int code) {
    for (const GRCURSORINFO& c : grCursors)
        if (c.grCursor == code) return c.szName;
    return nullptr;
}

int CZolBml::CursorStrToGr(const char* name) {
    if (!name || !*name) return -1;
    // StrCmp is true on a match here, the reverse of strcmp's zero. An empty or unknown name
    // yields -1.
    for (int i = 0; i < nCursorInfo; ++i)
        if (StrCmp(name, grCursors[i].szName, 1)) return grCursors[i].grCursor;
    return -1;
}

void CZolBml::HandleSetCurrentCursorNotify(CWrapperInfo* w, const char*, const char* szCursor) {
    if (!w || !szCursor || !*szCursor) return;
    if (StrCmp(szCursor, "USER:", 1)) {
        // Stores the code listed as USER but announces nothing now; the name would go out the next
        // time the pointer enters the window.
        w->m_grCursor = 32;
        return;
    }
    // An unknown name is stored as -1, replacing the earlier cursor, so entering the window
    // announces nothing until a known name arrives.
    w->m_grCursor = CursorStrToGr(szCursor);
    if (w->m_grCursor != -1) SetOSCursor(w);
}

void CZolBml::SetOSCursor(CWrapperInfo* w) {
    if (!w) return;
    const char* name = GrCursorToStr(w->m_grCursor);
    // Stays silent unless the code has a name, a callback is registered and the wrapper has asked
    // for cursor changes in m_dwIMS.
    if (!name || !*name || !w->m_pIMSCB || !(w->m_dwIMS & BML_IMS_CURSOR_CHANGE)) return;
    ZOL_VARIABLE v;
    memset(&v, 0, sizeof v);
    v.type = ZOL_TYP_STRING;
    // The string belongs to the static cursor table and the variable to this stack frame, so the
    // callback must neither free nor modify the text, nor keep the variable after it returns.
    v.value.str.s = const_cast<char*>(name);
    v.value.str.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(name));
    ZOL_VPTR argv[1] = {&v};
    w->m_pIMSCB(w->m_cookie, BML_IMS_CURSOR_CHANGE, 1, argv);
}
