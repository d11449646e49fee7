/* C interface of the bridge management layer: interpreter instances in the
 * client's process or in a server process, transactions, statements,
 * callbacks and asynchronous commands. */
#ifndef BRIDGECORE_BML_H
#define BRIDGECORE_BML_H

#include <zol/types.h>

#ifdef __cplusplus
class IZOLInteractive;
extern "C" {
#else
typedef struct IZOLInteractive IZOLInteractive;
#endif

typedef int ZOL_BML_COOKIE_T;
typedef int ZOL_BML_ERRCODE_T;
typedef int ZOL_BML_OPSCONTROL_FLAGS_T;
typedef int ZOL_BML_INIT_OPTIONS_T;
typedef int ZOL_BML_ACMSTATUS_T;

/* ---- error codes ---- */
#define BML_ZOL_ERROR_INFO_BASE 2000
#define BML_ZOL_BUSY (-2001)
#define BML_ZOL_ABORTED (-2002)
#define BML_ZOL_ABORT_NOT_OWNER (-2003)
#define BML_ZOL_NOTHING_TO_ABORT (-2004)
#define BML_OPS_ERROR_BASE 3000
#define BML_OPS_NOTIFICATION_BASE 4000

/* ---- wrapper creation flags ---- */
#define BML_CONTROL_INPROC 0
#define BML_CONTROL_OUTPROC 1

/* ---- initialisation block ---- */
#define BML_INIT_OPT_CONTEXT 0x1
#define BML_INIT_OPT_CAPTURE 0x2
#define BML_INIT_OPT_ZOLCLIENT_DIR 0x4
#define BML_INIT_OPT_OPSEXE_DIR 0x8
#define BML_INIT_OPT_ZOLINITDATA 0x10
#define BML_INIT_OPT_ARGS 0x20
#define BML_INIT_OPT_OPS_ARCH 0x40

typedef enum {
    BML_INIT_CTX_NULL = 0,
    BML_INIT_CTX_FERRULE = 1,
    BML_INIT_CTX_OPSDLM = 2,
    BML_INIT_CTX_HOLM = 3,
    BML_INIT_CTX_DML = 4,
    BML_INIT_CTX_INT_RANGE_ = 0x7fffffff /* a client may pass any int: keeps the full range valid */
} ZOL_BML_INIT_CONTEXT_E;

typedef enum {
    BML_INIT_CAPTURE_STDOUT_DONT = 0,
    BML_INIT_CAPTURE_STDOUT_DO = 1,
    BML_INIT_CAPTURE_STDOUT_FILE = 2,
    BML_INIT_CAPTURE_STDOUT_INT_RANGE_ = 0x7fffffff
} ZOL_BML_INIT_CAPTURE_STDOUT_E;

typedef enum {
    ZOL_BML_OPS_ARCH_BITS_DEFAULT = 0,
    ZOL_BML_OPS_ARCH_BITS_32 = 1,
    ZOL_BML_OPS_ARCH_BITS_64 = 2,
    ZOL_BML_OPS_ARCH_BITS_INT_RANGE_ = 0x7fffffff
} ZOL_BML_OPS_ARCH_BITS_E;

typedef struct {
    ZOL_BML_INIT_CAPTURE_STDOUT_E std_out;
    char* file_name;
} BML_INIT_CAPTURE;

typedef struct {
    ZOL_BML_INIT_OPTIONS_T options;
    ZOL_BML_INIT_CONTEXT_E context;
    BML_INIT_CAPTURE capture;
    char* zolclient_dir;
    char* opsexe_dir;
    void* ops_arch;
    int zol_argc;
    char** zol_argv;
    int reserved;
    IZOLInteractive* pZOLInteractive; /* out */
    int zolInitData;
} BML_INIT_DATA;

/* ---- callbacks ---- */
#define BML_CMDNOTICE_ZOLOUTPUT 0xA0000
#define BML_CMDNOTICE_ZOLPROC_IS_GONE 0xADEAD

#define BML_IMS_NULL 0
#define BML_IMS_OPS_EXIT 0x1
#define BML_IMS_CURSOR_CHANGE 0x2
#define BML_IMS_SUBSCRIBE_ALL (-1)

typedef void (*BML_OUTPUT_CB)(ZOL_BML_COOKIE_T cookie, const char* text);
typedef void (*BML_NOTIFY_CB)(ZOL_BML_COOKIE_T cookie, const char* s1, const char* s2);
typedef void (*BML_IMS_CB)(ZOL_BML_COOKIE_T cookie, long msg, int argc, ZOL_VPTR* argv);
typedef void (*BML_CMDNOTICE_CB)(ZOL_BML_COOKIE_T cookie, int notice, void* data, void* userData);

/* ---- asynchronous commands ---- */
#define BML_ACM_READY 0
#define BML_ACM_EXECUTING 1
#define BML_ACM_COMPLETED 2
#define BML_ACM_TERMINATEDWITHERROR 3
#define BML_ACM_ABORTED 4

typedef void (*ACM_CMDONE_CB)(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM, ZOL_BML_ACMSTATUS_T status,
                              ZOL_BML_ERRCODE_T errCode, const char* errText, void* userData);

/* ---- object calls and window events ---- */
#define BML_PARMFLAG_CONST 0x1
#define BML_PARMFLAG_IN_OUT 0x2
#define BML_PARMFLAG_RETVAL 0x4
#define BML_PARMFLAG_COMPLEX_R 0x100
#define BML_PARMFLAG_COMPLEX_I 0x200
#define BML_PARMFLAG_CONVMAJORITY 0x4000
#define BML_PARMFLAG_MASK 0xFFFF
#define CREATEVAR_ARRAY_COPYSRC 0x10000

#define BMLEVENT_OnMouseDown 1
#define BMLEVENT_OnMouseUp 2
#define BMLEVENT_OnMouseMotion 3
#define BMLEVENT_OnKeyboard 4
#define BMLEVENT_OnExpose 5
#define BMLEVENT_OnResize 6
#define BMLEVENT_OnEnter 7
#define BMLEVENT_OnExit 8
#define BMLEVENT_OnScroll 9
#define BMLEVENT_OnMouseWheel 10

#define BMLEVENT_Keymods_Shift 1
#define BMLEVENT_Keymods_Control 2
#define BMLEVENT_Keymods_Capslock 4
#define BMLEVENT_Keymods_Alt 8
#define BMLEVENT_Mousebutton_Left 1
#define BMLEVENT_Mousebutton_Middle 2
#define BMLEVENT_Mousebutton_Right 4

typedef struct {
    int x, y, mButtons, keyMods, numClicks;
} BmlEvent_MouseDown;
typedef struct {
    int x, y, mButtons;
} BmlEvent_MouseUp;
typedef struct {
    int x, y, keyMods;
} BmlEvent_MouseMotion;
typedef struct {
    int x, y, delta, keyMods;
} BmlEvent_MouseWheel;
typedef struct {
    int isASCII, charCode, keyValue, x, y, press, release, keyMods;
} BmlEvent_Keyboard;
typedef struct {
    int width, height;
} BmlEvent_Resize;
typedef struct {
    int x, y, width, height;
} BmlEvent_Expose;

typedef struct BmlEvent {
    int evtId;
    union {
        BmlEvent_MouseDown mDown;
        BmlEvent_MouseUp mUp;
        BmlEvent_MouseMotion mMotion;
        BmlEvent_MouseWheel mWheel;
        BmlEvent_Keyboard keyboard;
        BmlEvent_Resize resize;
        BmlEvent_Expose expose;
    } u;
} BmlEvent;

/* ---- interactive types ---- */
typedef enum {
    BML_CHROMOIDS_RESERVEDWORDS = 0,
    BML_CHROMOIDS_USERUNCOMPILED = 1,
    BML_CHROMOIDS_USERPROC = 2,
    BML_CHROMOIDS_USERFUNC = 3,
    BML_CHROMOIDS_SYSPROC = 4,
    BML_CHROMOIDS_SYSFUNC = 5,
    BML_CHROMOIDS_INT_RANGE_ = 0x7fffffff
} ZOL_BML_CHROMOIDS_TYPE;

typedef enum {
    BML_MORE_RSP_QUIT = 0,
    BML_MORE_RSP_NEXT_PAGE = 1,
    BML_MORE_RSP_NEXT_LINE = 2,
    BML_MORE_RSP_INT_RANGE_ = 0x7fffffff
} ZOL_BML_MORE_RSP_TYPE;

typedef struct {
    char* fname;
    int lineno;
    int bkptflags;
    int break_once;
    int break_after;
    char* break_cond;
    int on_recompile;
} ZOL_BML_BREAKPOINT_INFO;

/* ---- the C interface ---- */
#if defined(BRIDGECORE_BUILD)
#define ZOL_BML_API __attribute__((visibility("default")))
#else
#define ZOL_BML_API
#endif

ZOL_BML_API int ZOL_BML_Initialize(BML_INIT_DATA* pInit);
ZOL_BML_API void ZOL_BML_Release(void);
ZOL_BML_API ZOL_BML_COOKIE_T ZOL_BML_RegisterWrapper(const char* szZolObjIdent,
                                                     ZOL_BML_OPSCONTROL_FLAGS_T OPSControlFlags,
                                                     const char* szProcName);
ZOL_BML_API int ZOL_BML_ReleaseWrapper(ZOL_BML_COOKIE_T cookie);
/* Wrappers of one interpreter (the in-process one, or one server process
 * name) share it. A caller that shares it between threads holds the
 * wrapper's transaction around the calls that belong together: while one
 * wrapper holds it, the others' BeginTransaction and statements return
 * BML_ZOL_BUSY at once. An interpreter runs one command at a time: any call
 * that reaches it (statement, variable exchange, object call, event,
 * debugger request) while another thread's command runs there returns
 * BML_ZOL_BUSY too ("The object's associated ZOL process is currently
 * busy."), does not wait, and may be tried again. For a server, so does
 * such a call made from a callback on the thread that waits for a command's
 * reply, or on the server's own response and output threads; in process,
 * callbacks run on the calling thread and may call the bridge. Aborts are
 * never refused this way. */
ZOL_BML_API int ZOL_BML_BeginTransaction(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API int ZOL_BML_EndTransaction(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API void* ZOL_BML_AllocateMemory(ZOL_BML_COOKIE_T cookie, unsigned int size);
ZOL_BML_API void ZOL_BML_ReleaseMemory(ZOL_BML_COOKIE_T cookie, void* p);
ZOL_BML_API int ZOL_BML_CreateObject(ZOL_BML_COOKIE_T cookie, int argc, ZOL_VPTR* argv, int* argp,
                                     int zolInitData, long WindowId, const char* szWindowKeywords);
ZOL_BML_API int ZOL_BML_DestroyObject(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API ZOL_LONG ZOL_BML_ObjRefCookie2Hvid(ZOL_BML_COOKIE_T cookieClient, ZOL_BML_COOKIE_T cookieObjRef);
ZOL_BML_API int ZOL_BML_AttachObject(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_HVID hvid);
ZOL_BML_API int ZOL_BML_OnEvent(ZOL_BML_COOKIE_T cookie, BmlEvent* pEvent);
ZOL_BML_API int ZOL_BML_CallMethod(ZOL_BML_COOKIE_T cookie, const char* szMethod, int argc, ZOL_VPTR* argv,
                                   int* argp, ZOL_VPTR* vpResults);
ZOL_BML_API int ZOL_BML_SetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp, int argc, ZOL_VPTR* argv,
                                    int* argp);
ZOL_BML_API ZOL_VPTR ZOL_BML_GetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp);
ZOL_BML_API int ZOL_BML_Abort(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API const char* ZOL_BML_GetLastError(ZOL_BML_ERRCODE_T* errCode);
ZOL_BML_API void ZOL_BML_RegisterOutputCallback(BML_OUTPUT_CB cb);
ZOL_BML_API void ZOL_BML_UnregisterOutputCallback(BML_OUTPUT_CB cb);
ZOL_BML_API void ZOL_BML_RegisterNotifyCallback(ZOL_BML_COOKIE_T cookie, BML_NOTIFY_CB cb);
ZOL_BML_API void ZOL_BML_UnregisterNotifyCallback(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API void ZOL_BML_RegisterIMSCallback(ZOL_BML_COOKIE_T cookie, BML_IMS_CB cb, unsigned long subFlags);
ZOL_BML_API void ZOL_BML_UnregisterIMSCallback(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API int ZOL_BML_SetZOLVariable(ZOL_BML_COOKIE_T cookie, const char* szVar, ZOL_VPTR var);
ZOL_BML_API ZOL_VPTR ZOL_BML_GetZOLVariable(ZOL_BML_COOKIE_T cookie, const char* szVar);
ZOL_BML_API int ZOL_BML_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement);
ZOL_BML_API int ZOL_BML_SilentExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement);
ZOL_BML_API const char* ZOL_BML_GetObjVariableName(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API ZOL_BML_COOKIE_T ZOL_BML_CreateZOLProcess(const char* szProcName, BML_INIT_DATA* pInit);
ZOL_BML_API int ZOL_BML_DestroyZOLProcess(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API ZOL_BML_COOKIE_T ZOL_BML_CreateZOLInstance(const char* szProcName, BML_INIT_DATA* pInit);
ZOL_BML_API int ZOL_BML_StartZOLInstance(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API int ZOL_BML_DestroyZOLInstance(ZOL_BML_COOKIE_T cookie);
ZOL_BML_API int ZOL_BML_ACM_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szACM,
                                          ZOL_BML_COOKIE_T* cookieACM);
ZOL_BML_API int ZOL_BML_ACM_GetStatus(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM,
                                      ZOL_BML_ACMSTATUS_T* status);
ZOL_BML_API const char* ZOL_BML_ACM_GetLastError(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM,
                                                 ZOL_BML_ERRCODE_T* errCode);
ZOL_BML_API int ZOL_BML_ACM_Abort(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM);
ZOL_BML_API void ZOL_BML_ACM_RegisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie, ACM_CMDONE_CB cb,
                                                     void* userData);
ZOL_BML_API void ZOL_BML_ACM_UnregisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie);

#ifdef __cplusplus
}
#endif

#endif
