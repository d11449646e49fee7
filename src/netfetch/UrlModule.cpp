// Module frame: load and reset entries, the tables handed to the
// interpreter, the engine behind a language object and the status callback.
#include "UrlModule.h"

#include <strings.h>

#include "netfetch/ZolBridge.h"

// Null until _ZOL_netfetch_msg_init fills it during ZOL_Load, so _ZOL_URLError and the RunEntry
// calls that use this block depend on a finished load.
ZOL_MSG_BLOCK _ZOL_netfetch_msg_block = nullptr;

namespace {

ZOL_SREF g_sdefZOLNETURL = nullptr;

// Names, types and order must mirror ZOLNETURL_DATA in the header field for field, because
// _ZOL_URLStruct lays that struct over the raw instance data. CURLPTR is a 64-bit integer that
// holds the address of a CCurl. The all-null row ends the table.
ZOL_STRUCT_TAG_DEF g_tagsZOLNETURL[] = {
    {"ZOLNETURL_TOP", nullptr, reinterpret_cast<void*>(ZOL_TYP_LONG64), 0},
    {"CURLPTR", nullptr, reinterpret_cast<void*>(ZOL_TYP_LONG64), 0},
    {"URL_SCHEME", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_HOSTNAME", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_PATH", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_PORT", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_QUERY", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_USERNAME", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"URL_PASSWORD", nullptr, reinterpret_cast<void*>(ZOL_TYP_STRING), 0},
    {"ZOLNETURL_BOTTOM", nullptr, reinterpret_cast<void*>(ZOL_TYP_LONG64), 0},
    {nullptr, nullptr, nullptr, 0},
};

// A message is picked by a code that goes down from zero: 0 with one text fits the first row, -1
// with two texts fits the second. Reordering rows would pair calls with the wrong number of %s.
ZOL_MSG_DEF g_msgURL[] = {
    {"ZOL_M_URL_ERRS1", "%N %s"},
    {"ZOL_M_URL_ERRS2", "%N %s %s"},
    {"ZOL_M_URL_ERRS3", "%N %s %s, %s"},
    {"ZOL_M_URL_ERRS4", "%N %s %s, %s, %s"},
    {"ZOL_M_URL_ERRS5", "%N %s %s, %s, %s, %s"},
    {"ZOL_M_URL_ERRS6", "%N %s %s, %s, %s, %s, %s"},
};

#define URL_RTN(fn) reinterpret_cast<ZOL_SYSRTN_GENERIC>(fn)

// The two numbers in a row are the least and greatest argument counts, and the object itself
// counts as argv[0]. GET with 1, 1 therefore takes nothing but the object and keywords, while PUT
// with 2, 2 takes one value more.
ZOL_SYSFUN_DEF2 g_urlFunctions[] = {
    {URL_RTN(ZOL_UrlFtpCommand), "ZOLNETURL::FTPCOMMAND", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {URL_RTN(ZOL_UrlGet), "ZOLNETURL::GET", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {URL_RTN(ZOL_UrlGetFtpDirList), "ZOLNETURL::GETFTPDIRLIST", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {URL_RTN(ZOL_UrlInit), "ZOLNETURL::INIT", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {URL_RTN(ZOL_UrlPut), "ZOLNETURL::PUT", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
};

ZOL_SYSFUN_DEF2 g_urlProcedures[] = {
    {URL_RTN(ZOL_UrlCleanup), "ZOLNETURL::CLEANUP", 1, 1, 0, nullptr},
    {URL_RTN(ZOL_UrlCloseConnections), "ZOLNETURL::CLOSECONNECTIONS", 1, 1, 0, nullptr},
    {URL_RTN(ZOL_UrlGetProperty), "ZOLNETURL::GETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {URL_RTN(ZOL_UrlSetProperty), "ZOLNETURL::SETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
};

int ZOL_PDSInit_netfetch() {
    g_sdefZOLNETURL = ZOL_MakeStructInternal("ZOLNETURL", 0, g_tagsZOLNETURL, 2);
    if (!g_sdefZOLNETURL) return 0;
    // The class definition is attached just once; a structure that already carries one is left as
    // it is.
    if (!g_sdefZOLNETURL->object) ZOL_ObjInsertDef(g_sdefZOLNETURL, nullptr, 0, 1, 2);
    return 1;
}

int _ZOL_netfetch_msg_init() {
    _ZOL_netfetch_msg_block = ZOL_MessageDefineBlock("ZOL_MBLK_URL", 6, g_msgURL);
    return _ZOL_netfetch_msg_block != nullptr;
}

int _ZOL_netfetch_rtn_init() {
    // The literal counts 5 and 4 have to follow the row counts of the two tables, and the middle
    // argument tells functions (1) from procedures (0).
    if (!ZOL_SysRtnAdd(g_urlFunctions, 1, 5)) return 0;
    return ZOL_SysRtnAdd(g_urlProcedures, 0, 4) ? 1 : 0;
}

}  // namespace

extern "C" {

// The steps run in order of dependence, and the first failure returns 0. Routines are registered
// last, so no method becomes callable before the structure, the engine library and the message
// block exist.
ZOL_API int ZOL_Load(void) {
    if (!ZOL_PDSInit_netfetch()) return 0;
    if (!CCurl::CurlStartup()) return 0;
    if (!_ZOL_netfetch_msg_init()) return 0;
    return _ZOL_netfetch_rtn_init();
}

// Restarts just the engine's global state; the structure definition, message block and routine
// tables from ZOL_Load stay in place.
ZOL_API void ZOL_ResetSession(void) {
    CCurl::CurlShutdown();
    CCurl::CurlStartup();
}

ZOL_API void ZOL_URLResetSession(void) {}

ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETURL(void) { return g_sdefZOLNETURL; }

}  // extern "C"

void _ZOL_URLError(const char* text) {
    // ZOL_MSG_LONGJMP makes the message jump away instead of returning, which is what the
    // [[noreturn]] promise and the unreachable mark below rest on. Another action here would be
    // undefined behaviour.
    ZOL_MessageFromBlock(_ZOL_netfetch_msg_block, 0, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

// Returns the address of the CURLPTR slot rather than the engine, so a caller can store or clear
// the pointer as well as read it. Anything but a scalar object reference of this class or a
// subclass raises an error.
ZOL_LONG64* _ZOL_URLGetInstanceData(ZOL_VPTR self) {
    if (!self || self->type != ZOL_TYP_OBJREF || (self->flags & ZOL_V_NOT_SCALAR))
        ZOL_MessageVE_REQOBJREF(self, ZOL_MSG_LONGJMP);
    ZOL_HEAPVPTR hv = ZOL_ObjReference(self);
    if (!ZOL_ObjContainsClassByStr(ZOL_ObjClassOf(hv), "ZOLnetURL", 0, 1, 2))
        _ZOL_URLError("Unable to acquire URL WCS object");
    ZOL_SREF sdef = hv->var.value.s.sdef;
    // The offset is looked up by name in the object's own definition, since a subclass may place
    // this block after other fields.
    ZOL_MEMINT offset = ZOL_StructTagInfoByName(sdef, "CURLPTR", 2, nullptr);
    return reinterpret_cast<ZOL_LONG64*>(hv->var.value.s.arr->data + offset);
}

CCurl* _ZOL_URLEngine(ZOL_LONG64* slot) {
    // A slot of 0 means the object has no engine at present.
    CCurl* eng = slot ? reinterpret_cast<CCurl*>(*slot) : nullptr;
    if (!eng) _ZOL_URLError("Error: The URL object has no transfer engine (its INIT did not run, or CLEANUP did).");
    return eng;
}

ZOLNETURL_DATA* _ZOL_URLStruct(ZOL_VPTR self) {
    return reinterpret_cast<ZOLNETURL_DATA*>(ZOL_ObjGetInstanceData(self, nullptr, "ZOLNETURL", 0));
}

// Unlike _ZOL_URLEngine this never raises: a missing engine, an empty scheme or an unknown one
// such as "file" gives 0. Case is ignored, so "HTTPS" gives SCHEME_HTTP.
int _ZOL_UrlGetSchemeType(ZOL_LONG64* slot) {
    CCurl* eng = slot ? reinterpret_cast<CCurl*>(*slot) : nullptr;
    const char* s = eng ? eng->CurlGetScheme() : nullptr;
    if (!s || !*s) return 0;
    if (!strcasecmp(s, "http") || !strcasecmp(s, "https")) return SCHEME_HTTP;
    if (!strcasecmp(s, "ftp") || !strcasecmp(s, "ftps")) return SCHEME_FTP;
    return 0;
}

int _ZOL_URLCountLeadingSpaces(const char* text) { return CCurl::CurlCountLeadingSpaces(text); }

// An answer of 0 asks the engine to cancel; see CallStatusFunction for the cases that give it
// without running language code.
int UrlCallback(const char* name, unsigned long data, const char* text, xProgressValues* progress) {
    return nfbridge::CallStatusFunction(name, data, text, progress);
}
