// The module frame: structures, classes, messages, routine rows, load and session reset.
#include "dcmkit/dcmkit.h"
#include "dicomtk/dicomtk.h"
#include "fileobj.h"
#include "pixel.h"
#include "tagaccess.h"

#include <cstddef>

extern "C" {
ZOL_MSG_BLOCK _ZOL_dcmkit_msg_block = nullptr;
}

namespace {

#define T(type) reinterpret_cast<void *>(static_cast<uintptr_t>(type))
#define TAG(name, type) {name, nullptr, T(type), 0}
#define TAG_END {nullptr, nullptr, nullptr, 0}

ZOL_STRUCT_TAG_DEF s_fileTags[] = {TAG("ZOLFFNORLUN_TOP", ZOL_TYP_LONG64),
                                   TAG("NORLUNNONCONFORMING", ZOL_TYP_INT),
                                   TAG("NORLUNMSGFILEID", ZOL_TYP_LONG),
                                   TAG("NORLUNFILENAME", ZOL_TYP_STRING),
                                   TAG("NORLUNAPPNAME", ZOL_TYP_STRING),
                                   TAG("NORLUNAPPID", ZOL_TYP_LONG),
                                   TAG("NORLUNFILEMODE", ZOL_TYP_LONG),
                                   TAG("NORLUNFILECLONED", ZOL_TYP_STRING),
                                   TAG("NORLUNSOPCLASS", ZOL_TYP_STRING),
                                   TAG("NORLUNNOPIXELDATA", ZOL_TYP_INT),
                                   TAG("ZOLFFNORLUN_BOTTOM", ZOL_TYP_LONG64),
                                   TAG_END};
ZOL_STRUCT_TAG_DEF s_elementTags[] = {TAG("TAG", ZOL_TYP_STRING),   TAG("DESCRIPTION", ZOL_TYP_STRING),
                                      TAG("VR", ZOL_TYP_STRING),    TAG("LENGTH", ZOL_TYP_ULONG),
                                      TAG("VALUECOUNT", ZOL_TYP_LONG), TAG("SEQID", ZOL_TYP_LONG),
                                      TAG("GROUPNUM", ZOL_TYP_LONG), TAG("LEVEL", ZOL_TYP_LONG),
                                      TAG("VALUE", ZOL_TYP_STRING), TAG_END};
ZOL_STRUCT_TAG_DEF s_cfgTags[] = {TAG("ZOLFFNORLUNCFG_TOP", ZOL_TYP_LONG64), TAG("NORLUNCFGXMLFILE", ZOL_TYP_STRING),
                                  TAG("NORLUNCFGXMLDOC", ZOL_TYP_LONG),      TAG("NORLUNCFGXMLPARSER", ZOL_TYP_LONG),
                                  TAG("NORLUNCFGXMLDIRTY", ZOL_TYP_INT),     TAG("ZOLFFNORLUNCFG_BOTTOM", ZOL_TYP_LONG64),
                                  TAG_END};
ZOL_STRUCT_TAG_DEF s_aeTags[] = {TAG("APPLENTITYNAME", ZOL_TYP_STRING), TAG("AET", ZOL_TYP_STRING),
                                 TAG("HOSTNAME", ZOL_TYP_STRING),       TAG("PORT", ZOL_TYP_ULONG),
                                 TAG("SERVICELISTNAME", ZOL_TYP_STRING), TAG("SERVICETYPE", ZOL_TYP_STRING),
                                 TAG_END};
ZOL_STRUCT_TAG_DEF s_queryTags[] = {TAG("ZOLFFNORLUNQUERY_TOP", ZOL_TYP_LONG64),
                                    TAG("NORLUNQUERYAENQUERY", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYAENSTORAGE", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYMODEL", ZOL_TYP_INT),
                                    TAG("NORLUNQUERYLEVEL", ZOL_TYP_INT),
                                    TAG("NORLUNQUERYCB", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYCBDATA", ZOL_TYP_PTR),
                                    TAG("NORLUNQUERYPATIENT", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYFAMILY", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYGIVEN", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYMIDDLE", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYPREFIX", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSUFFIX", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYPATIENTID", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSTUDYUID", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSTUDYID", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSTUDYDATE", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSTUDYTIME", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYACCESSION", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSERIESUID", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSERIESNUM", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYMODALITY", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYSOPUID", ZOL_TYP_STRING),
                                    TAG("NORLUNQUERYINSTANCENUM", ZOL_TYP_STRING),
                                    TAG("ZOLFFNORLUNQUERY_BOTTOM", ZOL_TYP_LONG64),
                                    TAG_END};
ZOL_STRUCT_TAG_DEF s_resultTags[] = {TAG("PATIENT_NAME", ZOL_TYP_STRING),
                                     TAG("FAMILY_NAME", ZOL_TYP_STRING),
                                     TAG("GIVEN_NAME", ZOL_TYP_STRING),
                                     TAG("MIDDLE_NAME", ZOL_TYP_STRING),
                                     TAG("PREFIX", ZOL_TYP_STRING),
                                     TAG("SUFFIX", ZOL_TYP_STRING),
                                     TAG("PATIENT_ID", ZOL_TYP_STRING),
                                     TAG("STUDY_INSTANCE_UID", ZOL_TYP_STRING),
                                     TAG("STUDY_ID", ZOL_TYP_STRING),
                                     TAG("STUDY_DATE", ZOL_TYP_STRING),
                                     TAG("STUDY_TIME", ZOL_TYP_STRING),
                                     TAG("ACCESSION_NUMBER", ZOL_TYP_STRING),
                                     TAG("SERIES_INSTANCE_UID", ZOL_TYP_STRING),
                                     TAG("SERIES_NUMBER", ZOL_TYP_STRING),
                                     TAG("MODALITY", ZOL_TYP_STRING),
                                     TAG("SOP_INSTANCE_UID", ZOL_TYP_STRING),
                                     TAG("INSTANCE_NUMBER", ZOL_TYP_STRING),
                                     TAG("STUDY_DESCRIPTION", ZOL_TYP_STRING),
                                     TAG("SERIES_DESCRIPTION", ZOL_TYP_STRING),
                                     TAG_END};
ZOL_STRUCT_TAG_DEF s_storScuTags[] = {TAG("ZOLFFNORLUNSTORSCU_TOP", ZOL_TYP_LONG64),
                                      TAG("NORLUNSTORSCUAENSTORAGE", ZOL_TYP_STRING),
                                      TAG("NORLUNSTORSCUCB", ZOL_TYP_STRING),
                                      TAG("NORLUNSTORSCUCBDATA", ZOL_TYP_PTR),
                                      TAG("ZOLFFNORLUNSTORSCU_BOTTOM", ZOL_TYP_LONG64),
                                      TAG_END};

struct StructRow {
    const char *name;
    ZOL_STRUCT_TAG_DEF *tags;
    bool isClass;
};
const StructRow kStructs[7] = {{"ZOLFFNORLUN", s_fileTags, true},          {"ZOLFFNORLUNELEMENT", s_elementTags, false},
                               {"ZOLFFNORLUNCFG", s_cfgTags, true},        {"ZOLFFNORLUNCFGAE", s_aeTags, false},
                               {"ZOLFFNORLUNQUERY", s_queryTags, true},    {"ZOLFFNORLUNQRESULTS", s_resultTags, false},
                               {"ZOLFFNORLUNSTORSCU", s_storScuTags, true}};
ZOL_SREF s_defs[7] = {};

ZOL_MSG_DEF s_messages[13] = {
    {"ZOL_M_NORLUN_ERRS1", "%N %s"},
    {"ZOL_M_NORLUN_ERRS2", "%N %s, %s"},
    {"ZOL_M_NORLUN_ERRS3", "%N %s, %s, %s"},
    {"ZOL_M_NORLUN_ERRS4", "%N %s, %s, %s, %s"},
    {"ZOL_M_NORLUN_ERRS5", "%N %s, %s, %s, %s, %s"},
    {"ZOL_M_NORLUN_ERRS6", "%N %s, %s, %s, %s, %s, %s"},
    {"ZOL_M_NORLUN_INVALID_DICOMTAG", "%N Error: Invalid DicomTag param...must be a string with exactly 9 chars."},
    {"ZOL_M_NORLUN_INVALID_PRIVCODE", "%N Error: Invalid Private Code param...must be a string."},
    {"ZOL_M_NORLUN_INVALID_GRP", "%N Error: Invalid Group param...must be a string with exactly 4 chars."},
    {"ZOL_M_NORLUN_INVALID_ELEM", "%N Error: Invalid Element param...must be a string with exactly 2 chars."},
    {"ZOL_M_NORLUN_INVALID_DICOM_VR", "%N Error: Invalid VR...must be a string with exactly 2 chars."},
    {"ZOL_M_NORLUN_INVALID_CLEAR_KW",
     "%N Error: Invalid keyword combination, clear and remove keywords are mutally exclusive."},
    {"ZOL_M_NORLUN_INVALID_REMOVE_KW",
     "%N Error: Invalid keyword combination, blockremove and remove keywords are mutually exclusive."},
};

#define FN(entry) reinterpret_cast<ZOL_SYSRTN_GENERIC>(entry)
#define ROW(entry, name, lo, hi, kw) {FN(entry), name, lo, hi, kw, nullptr}
const int K = ZOL_SYSFUN_KEYWORDS;

} // namespace

extern "C" {

ZOL_SYSFUN_DEF2 _ZOL_dcmkit_functions[] = {
    ROW(ZOL_ffNORLUNAddGroup, "ZOLFFNORLUN::ADDGROUP", 2, 2, K),
    ROW(ZOL_ffNORLUNAddPrivateGroup, "ZOLFFNORLUN::ADDPRIVATEGROUP", 4, 4, K),
    ROW(ZOL_ffNORLUNAddPrivateSequence, "ZOLFFNORLUN::ADDPRIVATESEQUENCE", 4, 4, K),
    ROW(ZOL_ffNORLUNAddSequence, "ZOLFFNORLUN::ADDSEQUENCE", 2, 2, K),
    ROW(ZOL_ffNORLUNEnumerateTags, "ZOLFFNORLUN::ENUMERATETAGS", 1, 1, K),
    ROW(ZOL_ffNORLUNGetDescription, "ZOLFFNORLUN::GETDESCRIPTION", 2, 2, K),
    ROW(ZOL_ffNORLUNGetPixelData, "ZOLFFNORLUN::GETPIXELDATA", 1, 1, K),
    ROW(ZOL_ffNORLUNGetPrivateValue, "ZOLFFNORLUN::GETPRIVATEVALUE", 4, 4, K),
    ROW(ZOL_ffNORLUNGetPrivateValueCount, "ZOLFFNORLUN::GETPRIVATEVALUECOUNT", 4, 4, K),
    ROW(ZOL_ffNORLUNGetPrivateValueLength, "ZOLFFNORLUN::GETPRIVATEVALUELENGTH", 4, 4, K),
    ROW(ZOL_ffNORLUNGetPrivateVR, "ZOLFFNORLUN::GETPRIVATEVR", 4, 4, K),
    ROW(ZOL_ffNORLUNGetValue, "ZOLFFNORLUN::GETVALUE", 2, 2, K),
    ROW(ZOL_ffNORLUNGetValueCount, "ZOLFFNORLUN::GETVALUECOUNT", 2, 2, K),
    ROW(ZOL_ffNORLUNGetValueLength, "ZOLFFNORLUN::GETVALUELENGTH", 2, 2, K),
    ROW(ZOL_ffNORLUNGetVR, "ZOLFFNORLUN::GETVR", 2, 2, K),
    ROW(ZOL_ffNORLUNInit, "ZOLFFNORLUN::INIT", 2, 2, K),
    ROW(ZOL_ffNORLUNQueryPrivateValue, "ZOLFFNORLUN::QUERYPRIVATEVALUE", 4, 4, K),
    ROW(ZOL_ffNORLUNQueryValue, "ZOLFFNORLUN::QUERYVALUE", 2, 2, K),
    ROW(ZOL_ffNORLUNCfgEcho, "ZOLFFNORLUNCFG::ECHO", 2, 2, K),
    ROW(ZOL_ffNORLUNCfgGetApplicationEntities, "ZOLFFNORLUNCFG::GETAPPLICATIONENTITIES", 1, 1, K),
    ROW(ZOL_ffNORLUNCfgGetApplicationEntity, "ZOLFFNORLUNCFG::GETAPPLICATIONENTITY", 2, 2, 0),
    ROW(ZOL_ffNORLUNCfgGetServiceLists, "ZOLFFNORLUNCFG::GETSERVICELISTS", 1, 1, K),
    ROW(ZOL_ffNORLUNCfgGetServiceTypes, "ZOLFFNORLUNCFG::GETSERVICETYPES", 1, 1, K),
    ROW(ZOL_ffNORLUNCfgGetValue, "ZOLFFNORLUNCFG::GETVALUE", 2, 2, 0),
    ROW(ZOL_ffNORLUNCfgInit, "ZOLFFNORLUNCFG::INIT", 1, 1, K),
    ROW(ZOL_ffNORLUNCfgIsDirty, "ZOLFFNORLUNCFG::ISDIRTY", 1, 1, 0),
    ROW(ZOL_ffNORLUNCfgStorageScpService, "ZOLFFNORLUNCFG::STORAGESCPSERVICE", 2, 2, 0),
    ROW(ZOL_ffNORLUNQueryInit, "ZOLFFNORLUNQUERY::INIT", 1, 1, K),
    ROW(ZOL_ffNORLUNQueryQuery, "ZOLFFNORLUNQUERY::QUERY", 1, 1, K),
    ROW(ZOL_ffNORLUNQueryQueryModelsSupported, "ZOLFFNORLUNQUERY::QUERYMODELSSUPPORTED", 1, 1, K),
    ROW(ZOL_ffNORLUNQueryRetrieve, "ZOLFFNORLUNQUERY::RETRIEVE", 1, 1, K),
    ROW(ZOL_ffNORLUNStorScuInit, "ZOLFFNORLUNSTORSCU::INIT", 1, 1, K),
    ROW(ZOL_ffNORLUNStorScuSend, "ZOLFFNORLUNSTORSCU::SEND", 2, 2, K),
};
const int _ZOL_dcmkit_function_count = sizeof _ZOL_dcmkit_functions / sizeof _ZOL_dcmkit_functions[0];

ZOL_SYSFUN_DEF2 _ZOL_dcmkit_procedures[] = {
    ROW(ZOL_ffNORLUNChangeTransferSyntax, "ZOLFFNORLUN::CHANGETRANSFERSYNTAX", 2, 2, K),
    ROW(ZOL_ffNORLUNCleanup, "ZOLFFNORLUN::CLEANUP", 1, 1, 0),
    ROW(ZOL_ffNORLUNCommit, "ZOLFFNORLUN::COMMIT", 1, 1, 0),
    ROW(ZOL_ffNORLUNCopyTags, "ZOLFFNORLUN::COPYTAGS", 4, 4, K),
    ROW(ZOL_ffNORLUNGetProperty, "ZOLFFNORLUN::GETPROPERTY", 1, 1, K),
    ROW(ZOL_ffNORLUNSetPixelData, "ZOLFFNORLUN::SETPIXELDATA", 2, 2, K),
    ROW(ZOL_ffNORLUNSetPrivateValue, "ZOLFFNORLUN::SETPRIVATEVALUE", 5, 6, K),
    ROW(ZOL_ffNORLUNSetProperty, "ZOLFFNORLUN::SETPROPERTY", 1, 1, K),
    ROW(ZOL_ffNORLUNSetValue, "ZOLFFNORLUN::SETVALUE", 2, 4, K),
    ROW(ZOL_ffNORLUNCfgCleanup, "ZOLFFNORLUNCFG::CLEANUP", 1, 1, 0),
    ROW(ZOL_ffNORLUNCfgCommit, "ZOLFFNORLUNCFG::COMMIT", 1, 1, 0),
    ROW(ZOL_ffNORLUNCfgRemoveApplicationEntity, "ZOLFFNORLUNCFG::REMOVEAPPLICATIONENTITY", 2, 2, 0),
    ROW(ZOL_ffNORLUNCfgSetApplicationEntity, "ZOLFFNORLUNCFG::SETAPPLICATIONENTITY", 7, 7, 0),
    ROW(ZOL_ffNORLUNCfgSetValue, "ZOLFFNORLUNCFG::SETVALUE", 3, 3, 0),
    ROW(ZOL_ffNORLUNCfgUpdateConfigurationFile, "ZOLFFNORLUNCFG::UPDATECONFIGURATIONFILE", 1, 1, 0),
    ROW(ZOL_ffNORLUNQueryCleanup, "ZOLFFNORLUNQUERY::CLEANUP", 1, 1, 0),
    ROW(ZOL_ffNORLUNQueryClearProperties, "ZOLFFNORLUNQUERY::CLEARPROPERTIES", 1, 1, 0),
    ROW(ZOL_ffNORLUNQueryGetProperty, "ZOLFFNORLUNQUERY::GETPROPERTY", 1, 1, K),
    ROW(ZOL_ffNORLUNQuerySetProperty, "ZOLFFNORLUNQUERY::SETPROPERTY", 1, 1, K),
    ROW(ZOL_ffNORLUNStorScuCleanup, "ZOLFFNORLUNSTORSCU::CLEANUP", 1, 1, 0),
    ROW(ZOL_ffNORLUNStorScuClearProperties, "ZOLFFNORLUNSTORSCU::CLEARPROPERTIES", 1, 1, 0),
    ROW(ZOL_ffNORLUNStorScuGetProperty, "ZOLFFNORLUNSTORSCU::GETPROPERTY", 1, 1, K),
    ROW(ZOL_ffNORLUNStorScuSetProperty, "ZOLFFNORLUNSTORSCU::SETPROPERTY", 1, 1, K),
};
const int _ZOL_dcmkit_procedure_count = sizeof _ZOL_dcmkit_procedures / sizeof _ZOL_dcmkit_procedures[0];

ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUN(void) { return s_defs[0]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNELEMENT(void) { return s_defs[1]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNCFG(void) { return s_defs[2]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNCFGAE(void) { return s_defs[3]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNQUERY(void) { return s_defs[4]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNQRESULTS(void) { return s_defs[5]; }
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNSTORSCU(void) { return s_defs[6]; }

void ZOL_ffNORLUNResetSession(ZOL_HEAPVPTR) {}


static void ZOL_PDSInit_dcmkit(void)
{
    for (int i = 0; i < 7; ++i) {
        s_defs[i] = ZOL_MakeStructInternal(kStructs[i].name, 0, kStructs[i].tags, ZOL_MSG_LONGJMP);
        if (kStructs[i].isClass && !s_defs[i]->object)
            s_defs[i]->object = ZOL_ObjInsertDef(s_defs[i], nullptr, 0, 0, ZOL_MSG_LONGJMP);
    }
}

static int _ZOL_dcmkit_rtn_init(void)
{
    return ZOL_SysRtnAdd(_ZOL_dcmkit_functions, 1, _ZOL_dcmkit_function_count) &&
           ZOL_SysRtnAdd(_ZOL_dcmkit_procedures, 0, _ZOL_dcmkit_procedure_count);
}

__attribute__((visibility("default"))) int ZOL_Load(void)
{
    ZOL_PDSInit_dcmkit();
    ZOL_ObjSetSessionResetFunc(ZOL_StructDefPtr_ZOLFFNORLUN(), ZOL_ffNORLUNResetSession);
    ZOL_ffNORLUNCfgStartup();
    ZOL_ffNORLUNQueryStartup();
    ZOL_ffNORLUNStorScuStartup();
    _ZOL_dcmkit_msg_block = ZOL_MessageDefineBlock("ZOL_MBLK_NORLUN", 13, s_messages);
    if (!_ZOL_dcmkit_msg_block)
        return 0;
    if (!_ZOL_NRL_InitDicomToolkit())
        return 0;
    return _ZOL_dcmkit_rtn_init() ? 1 : 0;
}

__attribute__((visibility("default"))) void ZOL_ResetSession(void)
{
    if (_ZOL_g_iAppId < 0)
        return;
    _ZOL_NRL_ReleaseApplication(&_ZOL_g_iAppId);
    _ZOL_NRL_ReleaseAppIds();
    MC_Library_Release();
    _ZOL_NRL_InitDicomToolkit();
}

} // extern "C"
