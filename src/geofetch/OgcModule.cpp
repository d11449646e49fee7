// Module frame: load and reset entries, the two classes, the tables handed
// to the interpreter, the client behind an object, the bridges from the
// client library to the language, the per-user file stores.
#include "OgcModule.h"

#include <unistd.h>

#include <cstring>

ZOL_MSG_BLOCK geofetch_msg_block = nullptr;

namespace {

ZOL_SREF g_sdefZOLNETOGCWCS = nullptr;
ZOL_SREF g_sdefZOLNETOGCWMS = nullptr;

#define OGC_TAG(name) {name, nullptr, reinterpret_cast<void*>(ZOL_TYP_LONG64), 0}

ZOL_STRUCT_TAG_DEF g_tagsZOLNETOGCWCS[] = {
    OGC_TAG("ZOLNETOGCWCS_TOP"),
    OGC_TAG("COGCWCSPTR"),
    OGC_TAG("ZOLNETOGCWCS_BOTTOM"),
    {nullptr, nullptr, nullptr, 0},
};

ZOL_STRUCT_TAG_DEF g_tagsZOLNETOGCWMS[] = {
    OGC_TAG("ZOLNETOGCWMS_TOP"),
    OGC_TAG("COGCWMSPTR"),
    OGC_TAG("ZOLNETOGCWMS_BOTTOM"),
    {nullptr, nullptr, nullptr, 0},
};

ZOL_MSG_DEF g_msgOGC[] = {
    {"ZOL_M_OGC_ERRS1", "%N %s"},
    {"ZOL_M_OGC_ERRS2", "%N %s %s"},
    {"ZOL_M_OGC_ERRS3", "%N %s %s, %s"},
    {"ZOL_M_OGC_ERRS4", "%N %s %s, %s, %s"},
    {"ZOL_M_OGC_ERRS5", "%N %s %s, %s, %s, %s"},
    {"ZOL_M_OGC_ERRS6", "%N %s %s, %s, %s, %s, %s"},
};

#define OGC_RTN(fn) reinterpret_cast<ZOL_SYSRTN_GENERIC>(fn)

ZOL_SYSFUN_DEF2 g_ogcFunctions[] = {
    {OGC_RTN(ZOL_OgcWcsDescribeCoverage), "ZOLNETOGCWCS::DESCRIBECOVERAGE", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsGetCapabilities), "ZOLNETOGCWCS::GETCAPABILITIES", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsGetCoverage), "ZOLNETOGCWCS::GETCOVERAGE", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsGetCoverageOffering), "ZOLNETOGCWCS::GETCOVERAGEOFFERING", 1, 1, ZOL_SYSFUN_KEYWORDS,
     nullptr},
    {OGC_RTN(ZOL_OgcWcsGetCoverageOfferingBriefs), "ZOLNETOGCWCS::GETCOVERAGEOFFERINGBRIEFS", 1, 1,
     ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsGetServiceSection), "ZOLNETOGCWCS::GETSERVICESECTION", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsInit), "ZOLNETOGCWCS::INIT", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetCapabilities), "ZOLNETOGCWMS::GETCAPABILITIES", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetFeatureInfo), "ZOLNETOGCWMS::GETFEATUREINFO", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetLayers), "ZOLNETOGCWMS::GETLAYERS", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetMap), "ZOLNETOGCWMS::GETMAP", 2, 2, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetServiceSection), "ZOLNETOGCWMS::GETSERVICESECTION", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsInit), "ZOLNETOGCWMS::INIT", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
};

ZOL_SYSFUN_DEF2 g_ogcProcedures[] = {
    {OGC_RTN(ZOL_OgcWcsCleanup), "ZOLNETOGCWCS::CLEANUP", 1, 1, 0, nullptr},
    {OGC_RTN(ZOL_OgcWcsGetProperty), "ZOLNETOGCWCS::GETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWcsParseURL), "ZOLNETOGCWCS::PARSEURL", 2, 2, 0, nullptr},
    {OGC_RTN(ZOL_OgcWcsSetProperty), "ZOLNETOGCWCS::SETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsCleanup), "ZOLNETOGCWMS::CLEANUP", 1, 1, 0, nullptr},
    {OGC_RTN(ZOL_OgcWmsGetProperty), "ZOLNETOGCWMS::GETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
    {OGC_RTN(ZOL_OgcWmsParseURL), "ZOLNETOGCWMS::PARSEURL", 2, 2, 0, nullptr},
    {OGC_RTN(ZOL_OgcWmsSetProperty), "ZOLNETOGCWMS::SETPROPERTY", 1, 1, ZOL_SYSFUN_KEYWORDS, nullptr},
};

ZOL_SREF DefineClass(const char* name, ZOL_STRUCT_TAG_DEF* tags) {
    ZOL_SREF sdef = ZOL_MakeStructInternal(name, 0, tags, 2);
    // A second load finds the class the first one made.
    if (sdef && !sdef->object) ZOL_ObjInsertDef(sdef, nullptr, 0, 1, 2);
    return sdef;
}

int ZOL_PDSInit_geofetch() {
    g_sdefZOLNETOGCWCS = DefineClass("ZOLNETOGCWCS", g_tagsZOLNETOGCWCS);
    g_sdefZOLNETOGCWMS = DefineClass("ZOLNETOGCWMS", g_tagsZOLNETOGCWMS);
    return g_sdefZOLNETOGCWCS && g_sdefZOLNETOGCWMS;
}

ZOL_MSG_BLOCK _ZOL_geofetch_msg_init() {
    geofetch_msg_block = ZOL_MessageDefineBlock("ZOL_MBLK_OGC", 6, g_msgOGC);
    return geofetch_msg_block;
}

int _ZOL_geofetch_rtn_init() {
    int functions = ZOL_SysRtnAdd(g_ogcFunctions, 1, 13);
    int procedures = ZOL_SysRtnAdd(g_ogcProcedures, 0, 8);
    return functions && procedures ? 1 : 0;
}

ZOL_LONG64* InstanceSlot(ZOL_VPTR self, const char* className, const char* tag, const char* refusal) {
    if (!self || self->type != ZOL_TYP_OBJREF || (self->flags & ZOL_V_NOT_SCALAR))
        ZOL_MessageVE_REQOBJREF(self, ZOL_MSG_LONGJMP);
    ZOL_HEAPVPTR hv = ZOL_ObjReference(self);
    if (!hv || !ZOL_ObjContainsClassByStr(ZOL_ObjClassOf(hv), className, 0, 1, 2)) _ZOL_OgcError(refusal);
    ZOL_MEMINT offset = ZOL_StructTagInfoByName(hv->var.value.s.sdef, tag, 2, nullptr);
    return reinterpret_cast<ZOL_LONG64*>(hv->var.value.s.arr->data + offset);
}

const char* const kNoClient = "Error: The OGC object has no client (its INIT did not run, or CLEANUP did).";

void UserDir(const char* appDir, char* buf, int size) {
    static const char* const kReadme =
        "\nThis directory is used to hold ogc related files downloaded by a specific user. \n\n";
    const char* texts[7] = {"tavik", "OGC", appDir, "ogc file store", kReadme, "1.00", "100"};
    ZOL_VPTR argv[7];
    for (int i = 0; i < 7; ++i) argv[i] = ZOL_StrToSTRING(texts[i]);
    ZOL_VPTR dir = ZOL_AppUserDir(7, argv, nullptr);
    memset(buf, 0, static_cast<size_t>(size));
    if (dir && dir->type == ZOL_TYP_STRING && dir->value.str.slen > 0 && dir->value.str.s)
        ZOL_StrBase_strlcat(buf, dir->value.str.s, static_cast<size_t>(size));
    if (dir) ZOL_Deltmp(dir);
    for (ZOL_VPTR v : argv) ZOL_Deltmp(v);
}

}  // namespace

extern "C" {

ZOL_API int ZOL_Load(void) {
    if (!ZOL_PDSInit_geofetch()) return 0;
    g_iOgcBaseSaxInitialized = 0;
    if (!CCurl::CurlStartup()) return 0;
    if (!_ZOL_geofetch_msg_init()) return 0;
    OgcRegisterCallbacks(_ZOL_OgcStatusBridge, _ZOL_OgcInfoBridge);
    return _ZOL_geofetch_rtn_init();
}

ZOL_API void ZOL_ResetSession(void) {
    CCurl::CurlShutdown();
    CCurl::CurlStartup();
}

ZOL_API void ZOL_OgcResetSession(void* unused) { (void)unused; }

ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETOGCWCS(void) { return g_sdefZOLNETOGCWCS; }

ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETOGCWMS(void) { return g_sdefZOLNETOGCWMS; }

}  // extern "C"

void _ZOL_OgcError(const char* text) {
    ZOL_MessageFromBlock(geofetch_msg_block, 0, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

void _ZOL_OgcError2(const char* text, const char* text2) {
    ZOL_MessageFromBlock(geofetch_msg_block, -1, ZOL_MSG_LONGJMP, text, text2);
    __builtin_unreachable();
}

ZOL_LONG64* _ZOL_OGCWCSGetInstanceData(ZOL_VPTR self) {
    return InstanceSlot(self, "ZOLnetOGCWCS", "COGCWCSPTR", "Unable to acquire OGC WCS object");
}

ZOL_LONG64* _ZOL_OGCWMSGetInstanceData(ZOL_VPTR self) {
    return InstanceSlot(self, "ZOLnetOGCWMS", "COGCWMSPTR", "Unable to acquire OGC WMS object");
}

COgcWcs* _ZOL_OgcWcsClient(ZOL_LONG64* slot) {
    auto* c = slot ? reinterpret_cast<COgcWcs*>(*slot) : nullptr;
    if (!c) _ZOL_OgcError(kNoClient);
    return c;
}

COgcWms* _ZOL_OgcWmsClient(ZOL_LONG64* slot) {
    auto* c = slot ? reinterpret_cast<COgcWms*>(*slot) : nullptr;
    if (!c) _ZOL_OgcError(kNoClient);
    return c;
}

int _ZOL_OgcStatusBridge(const char* name, unsigned long data, const char* text, xProgressValues* progress) {
    return nfbridge::CallStatusFunction(name, data, text, progress);
}

void _ZOL_OgcInfoBridge(const char* text) {
    ZOL_MessageFromBlock(geofetch_msg_block, 0, ZOL_MSG_INFO, text ? text : "");
}

void _ZOL_OgcWcsUserDir(char* buf, int size) { UserDir("ogc_user_files_wcs", buf, size); }

void _ZOL_OgcWmsUserDir(char* buf, int size) { UserDir("ogc_user_files_wms", buf, size); }

// ---------------------------------------------------------------- argument helpers

const char* _ZOL_OgcText(ZOL_VPTR v) {
    if (v->type != ZOL_TYP_STRING || (v->flags & ZOL_V_NOT_SCALAR)) ZOL_MessageVE_REQSTR(v, ZOL_MSG_LONGJMP);
    return v->value.str.slen > 0 && v->value.str.s ? v->value.str.s : "";
}

char* _ZOL_OgcKeep(const char* text) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy) _ZOL_OgcError("Error: Unable to allocate memory.");
    memcpy(copy, text, n + 1);
    nfbridge::AdoptScratch(copy);
    return copy;
}

char* _ZOL_OgcKeepNonEmpty(ZOL_VPTR v, const char* refusal) {
    const char* text = _ZOL_OgcText(v);
    if (!*text) _ZOL_OgcError(refusal);
    return _ZOL_OgcKeep(text);
}

ZOL_VPTR _ZOL_OgcAnswerFile(COgcBase* c) {
    const char* name = c->CurlGetFileNameHttpGetRsp();
    return ZOL_StrToSTRING(name ? name : "");
}

ZOL_LONG _ZOL_OgcLong(ZOL_VPTR v) { return nfbridge::ScalarLong(v); }

ZOL_VPTR _ZOL_OgcCount(int n) {
    if (n >= -32768 && n <= 32767) return ZOL_GettmpInt(static_cast<ZOL_INT>(n));
    return ZOL_GettmpLong(n);
}

char* _ZOL_OgcFromFile(ZOL_VPTR v) {
    const char* name = _ZOL_OgcText(v);
    if (access(name, F_OK) != 0) _ZOL_OgcError2("Error: Passed in FROM_FILE does not exist: ", name);
    return _ZOL_OgcKeep(name);
}

int _ZOL_OgcMode(ZOL_VPTR v, const char* refusal) {
    ZOL_LONG n = _ZOL_OgcLong(v);
    if (n < 0 || n > 2) _ZOL_OgcError(refusal);
    return static_cast<int>(n);
}

OgcCapArgs _ZOL_OgcCapArgs(ZOL_VPTR file, ZOL_VPTR url, ZOL_VPTR schema, ZOL_VPTR validation, bool validationFirst) {
    OgcCapArgs a{nullptr, nullptr, 0, 0};
    if (file) a.file = _ZOL_OgcFromFile(file);
    if (url) a.url = _ZOL_OgcKeepNonEmpty(url, "Error: Passed in FROM_URL is empty.");
    const char* badValidation = "Error: Validation_Mode keyword value is not valid.";
    const char* badSchema = "Error: Schema_Check keyword value is not valid.";
    if (validationFirst && validation) a.validation = _ZOL_OgcMode(validation, badValidation);
    if (schema) a.schema = _ZOL_OgcMode(schema, badSchema);
    if (!validationFirst && validation) a.validation = _ZOL_OgcMode(validation, badValidation);
    return a;
}
