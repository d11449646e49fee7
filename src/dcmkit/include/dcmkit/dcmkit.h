/* dcmkit, the DICOM module: what its parts share with each other and with
 * the module's tests. The interpreter itself calls only ZOL_Load and
 * ZOL_ResetSession. */
#ifndef DCMKIT_DCMKIT_H
#define DCMKIT_DCMKIT_H

#include <stdint.h>

#include <zol/zol.h>

#include "dcmkit/nrlxml.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module frame ---- */
int ZOL_Load(void);
void ZOL_ResetSession(void);
void ZOL_ffNORLUNResetSession(ZOL_HEAPVPTR obj);

extern ZOL_MSG_BLOCK _ZOL_dcmkit_msg_block;

enum {
    ZOL_M_NORLUN_ERRS1 = 0,
    ZOL_M_NORLUN_ERRS2 = -1,
    ZOL_M_NORLUN_ERRS3 = -2,
    ZOL_M_NORLUN_ERRS4 = -3,
    ZOL_M_NORLUN_ERRS5 = -4,
    ZOL_M_NORLUN_ERRS6 = -5,
    ZOL_M_NORLUN_INVALID_DICOMTAG = -6,
    ZOL_M_NORLUN_INVALID_PRIVCODE = -7,
    ZOL_M_NORLUN_INVALID_GRP = -8,
    ZOL_M_NORLUN_INVALID_ELEM = -9,
    ZOL_M_NORLUN_INVALID_DICOM_VR = -10,
    ZOL_M_NORLUN_INVALID_CLEAR_KW = -11,
    ZOL_M_NORLUN_INVALID_REMOVE_KW = -12
};

ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUN(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNELEMENT(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNCFG(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNCFGAE(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNQUERY(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNQRESULTS(void);
ZOL_SREF ZOL_StructDefPtr_ZOLFFNORLUNSTORSCU(void);

/* The routine tables (sorted by name) and their lengths. */
extern ZOL_SYSFUN_DEF2 _ZOL_dcmkit_functions[];
extern ZOL_SYSFUN_DEF2 _ZOL_dcmkit_procedures[];
extern const int _ZOL_dcmkit_function_count;
extern const int _ZOL_dcmkit_procedure_count;

/* ---- toolkit start-up, directories, application identifiers ---- */
#define ZOL_NRL_PATH_SIZE 1025
#define ZOL_NRL_CFG_FILE "norluncfg.xml"
/* The toolkit layer's configuration, copied to each user beside the configuration file. */
#define ZOL_NRL_TOOLKIT_FILE "dicomtk.cfg"

extern int _ZOL_g_iAppId;
extern int32_t _ZOL_g_lInstanceCnt;

typedef struct {
    char name[32];
    int32_t id;
} xAppIdStruct;
#define ZOL_NRL_APPID_SLOTS 64
extern xAppIdStruct **_ZOL_g_ppxAppIdStructs;

char *_ZOL_NRL_GetNorlunInstallDir(char *buf);
char *_ZOL_NRL_GetNorlunUserDir(char *buf);
/* dir "/" file into out; 0 when it does not fit (out is then empty). */
int _ZOL_NRL_BuildPath(char *out, int size, const char *dir, const char *file);
int _ZOL_NRL_GetCfgFile(char *buf, int size, int install);
int _ZOL_NRL_InitDicomToolkit(void);
int _ZOL_NRL_UseLocalCfgFiles(void);
int _ZOL_NRL_EnsureLocalFiles(int *copied);
int _ZOL_NRL_EnsureLocalFile(const char *name, int *copied);
int _ZOL_NRL_UpdateConfigFile(void);
int _ZOL_NRL_GetAppId(const char *name);
int _ZOL_NRL_RegisterApplication(const char *name);
void _ZOL_NRL_ReleaseApplication(int *id);
void _ZOL_NRL_ReleaseAppIds(void);
void _ZOL_NRL_CreateAppId(const char *base, int *counter, char *out, int size);
int _ZOL_NRL_FileCopy(const char *src, const char *dst, int overwrite);
int _ZOL_NRL_FileExists(const char *path);
int _ZOL_NRL_Chmod(const char *path, int mode);
int _ZOL_NRL_SetEnv(const char *text);

/* ---- tag, VR and UID helpers ---- */
int _ZOL_NRL_ConvertTagToULong(const char *text, uint32_t *tag);
int _ZOL_NRL_CountLeadingSpaces(const char *text);
int _ZOL_NRL_ConvertVrToStr(int code, char name[3]);
int _ZOL_VRToMcVrEnum(const char *text);
/* "2.25." and the decimal value of a random version-4 UUID; 0 when the
 * buffer is shorter than 45 bytes or no random bytes could be had. */
int _ZOL_NRL_CreateUID(char *buf, int size);
const char *_ZOL_NRL_ParseToken(const char *src, char *dst, int size, char delimiter);
const char *_ZOL_NRL_ParsePersonNameAttr(const char *src, char *family, char *given, char *middle, char *prefix,
                                         char *suffix, int size);
int _ZOL_NRL_GetCfgAE(const char *name, xApplEntity *rec);
int _ZOL_NRL_GetCfgRootLvlVal(const char *name, char *buf, int size);

/* ---- transfer syntaxes ---- */
enum {
    ZOL_NRL_SYNTAX_NATIVE = 0,
    ZOL_NRL_SYNTAX_LOSSLESS = 1, /* through the standard compressor, lossless */
    ZOL_NRL_SYNTAX_LOSSY = 2,    /* through the standard compressor, lossy */
    ZOL_NRL_SYNTAX_UNSUPPORTED = 3
};
const char *_ZOL_NRL_GetSyntaxDescription(int syntax);
int _ZOL_NRL_GetSyntaxClass(int syntax);

/* ---- configuration object, verification, daemon control ---- */
void ZOL_ffNORLUNCfgStartup(void);
void ZOL_ffNORLUNCfgResetSession(ZOL_HEAPVPTR obj);
void ZOL_ffNORLUNCfgFullResetSession(ZOL_HEAPVPTR obj);
void ZOL_ffNORLUNQueryStartup(void);
void ZOL_ffNORLUNStorScuStartup(void);

/* ---- query/retrieve object ---- */
ZOL_VPTR ZOL_ffNORLUNQueryInit(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNQueryQueryModelsSupported(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNQueryQuery(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNQueryRetrieve(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNQueryCleanup(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNQueryClearProperties(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNQueryGetProperty(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNQuerySetProperty(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNQueryResetSession(ZOL_HEAPVPTR obj);
void ZOL_ffNORLUNQueryFullResetSession(ZOL_HEAPVPTR obj);

/* ---- storage sender ---- */
ZOL_VPTR ZOL_ffNORLUNStorScuInit(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNStorScuSend(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNStorScuCleanup(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNStorScuClearProperties(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNStorScuGetProperty(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNStorScuSetProperty(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNStorScuResetSession(ZOL_HEAPVPTR obj);
void ZOL_ffNORLUNStorScuFullResetSession(ZOL_HEAPVPTR obj);

ZOL_VPTR ZOL_ffNORLUNCfgInit(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgGetValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgGetServiceLists(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgGetServiceTypes(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgGetApplicationEntity(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgGetApplicationEntities(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgIsDirty(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgEcho(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNCfgStorageScpService(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgCleanup(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgCommit(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgRemoveApplicationEntity(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgSetApplicationEntity(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgSetValue(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCfgUpdateConfigurationFile(int argc, ZOL_VPTR argv[], char *argk);

/* Echo engine: lines of lineSize bytes (at most 9), 0 on success. */
#define ZOL_NRL_ECHO_LINE 512
#define ZOL_NRL_ECHO_LINES 9
int _ZOL_NRL_Echo(char *lines, int lineSize, const char *name, const char *aet, const char *host, int port,
                  const char *callingAet, const char *serviceList, int *count);

/* Daemon control: 0 with a status text, 1 with a message. */
typedef struct {
    char command[32];
} StorScpCtrlCommand;
enum { ZOL_NRL_SCP_START = 0, ZOL_NRL_SCP_STOP = 1, ZOL_NRL_SCP_STATUS = 2 };
int _ZOL_NRL_StorScpService(int operation, char *status, int statusSize, char *msg, int msgSize, int port);

#ifdef __cplusplus
}
#endif

#endif
