/* C interface of the development management layer: interpreter processes
 * addressed by handle, statements, answers to interpreter questions,
 * preferences, recall history, identifiers, the debugger and notices. */
#ifndef DEVLINK_DML_H
#define DEVLINK_DML_H

#include <sys/types.h>

#ifdef __cplusplus
/* C++ callers see these as classes of the bridge and may call their methods. The interface passes
   them only by pointer, so the forward declarations are enough here. */
class IZOLVar;
class IBmlDbgStack;
class IBmlDbgFrame;
class IBmlDbgVarInfo;
class IBmlDbgHeapSysvars;
/* The debugger views belong to the bridge and are handed through as they are. */
typedef IBmlDbgStack IDMLDbgStack;
typedef IBmlDbgFrame IDMLDbgFrame;
typedef IBmlDbgVarInfo IDMLDbgVarInfo;
typedef IBmlDbgHeapSysvars IDMLDbgHeapSysvars;
extern "C" {
#else
/* In C the same names are incomplete structs: a pointer can be stored and handed back, but not
   looked into. */
typedef struct IZOLVar IZOLVar;
typedef struct IDMLDbgStack IDMLDbgStack;
typedef struct IDMLDbgHeapSysvars IDMLDbgHeapSysvars;
#endif

/* ---- error codes (the bridge's codes pass through unchanged) ---- */
#define DML_ZOL_ERROR_INFO_BASE 2000
#define DML_OPS_ERROR_BASE 3000
#define DML_OPS_NOTIFICATION_BASE 4000
/* The codes are a base plus a small number, negated, so they stay apart from 0, which means
   success. DML_ZOL_BUSY is -(2000 + 1) = -2001, and the notice code below it is -(4000 + 1) =
   -4001. */
#define DML_ZOL_BUSY (-(DML_ZOL_ERROR_INFO_BASE + 1))
#define DML_ZOL_ABORTED (-(DML_ZOL_ERROR_INFO_BASE + 2))
#define DML_ZOL_ABORT_NOT_OWNER (-(DML_ZOL_ERROR_INFO_BASE + 3))
#define DML_ZOL_NOTHING_TO_ABORT (-(DML_ZOL_ERROR_INFO_BASE + 4))
#define DML_OPS_NOTICE_PROCESS_ABORTED (-(DML_OPS_NOTIFICATION_BASE + 1))

/* Bytes in the buffers that error texts are copied into. The library's error copy per thread and
   the text of a completed command are both sized by it, so a change here needs everything that
   shares these buffers rebuilt. */
#define MAX_ERR_SIZE 2048

/* ---- process handle ---- */
typedef struct {
    int major;
    int minor;
    int subminor;
    int tiny;
} ZOL_DML_VERSION;

/* A handle is the address of this record inside a live process object, and lookups compare that
   address. A caller therefore keeps the pointer it was given; a copy of the struct with the same
   cookies is not found. */
typedef struct {
    /* The key in the library's process table. Zero is no valid key, and a process carrying it is
       not added. */
    int dmlcookie;
    /* The bridge's number for the interpreter, or 0 when the bridge made none. Code that aborts
       through the bridge first checks that it is above 0. */
    int bmlcookie;
    ZOL_DML_VERSION ver;
    pid_t pidOPS;
} ZOL_DML_PROCID;

/* ---- initialisation block ---- */
#define DML_INIT_OPT_ZOL 0x1
#define DML_INIT_OPT_PATH_BML 0x2
#define DML_INIT_OPT_PATH_ZOLCLIENT 0x4
#define DML_INIT_OPT_PATH_ZOLOPS 0x8
#define DML_INIT_OPT_CLARGS 0x10
#define DML_INIT_OPT_OPS_ARCH 0x20

/* Each bit in options switches on one field, and a field without its bit is ignored even when it
   is filled. With options 0x12, which is 0x2 + 0x10, only szPathBML and the argument list are
   taken, and a szZOL set beside them is left out. */
typedef struct {
    int options;
    char* szZOL;
    char* szPathZOLClient;
    char* szPathZOLOPS;
    char* szPathBML;
    void* ops_arch; /* a NUL-terminated text such as "64" */
    /* Counts the arguments without a closing null entry. A count below 1 is treated as no
       arguments, whatever zol_argv holds. */
    int zol_argc;
    char** zol_argv;
    int reserved;
} ZOL_DML_INIT_DATA;

/* ---- notices ---- */
typedef enum {
    DML_NOTICE_NONE = 0,
    DML_NOTICE_ZOL_OUTPUT = 1,
    DML_NOTICE_GET_KEYBOARD = 2,
    DML_NOTICE_READ_IO_LINE = 3,
    DML_NOTICE_READ_PROGRAM_LINE = 4,
    DML_NOTICE_MODAL_MESSAGE = 5,
    DML_NOTICE_MORE_RESPONSE = 6,
    DML_NOTICE_PROMPT_CHANGE = 7,
    DML_NOTICE_PATH_CHANGE = 8,
    DML_NOTICE_NEW_ZOL_ROUTINE = 9,
    DML_NOTICE_RESET_SESSION_CONFIRM = 10,
    DML_NOTICE_RESET_SESSION_DONE = 11,
    DML_NOTICE_DEATH_HINT = 12,
    DML_NOTICE_EXIT_CONFIRM = 13,
    DML_NOTICE_EXIT_DONE = 14,
    DML_NOTICE_OPEN_FILE = 15,
    DML_NOTICE_COMPILE_OPEN_FILE = 16,
    DML_NOTICE_HELPTOPIC = 17,
    DML_NOTICE_WORKINGDIR_CHANGE = 18,
    DML_NOTICE_DELVAR = 19,
    DML_NOTICE_DBG_SHOW_BREAKPOINT = 20,
    DML_NOTICE_DBG_BREAKPOINT_MOVED = 21,
    /* This notice and the two runtime error notices after it can arrive while a command is still
       running. They may then be kept back until the command's transaction has ended, and are
       delivered just before its complete notice. */
    DML_NOTICE_DBG_INTERP_STOPPED_AT = 22,
    DML_NOTICE_DBG_RUNTIME_ERR_BEGIN = 23,
    DML_NOTICE_DBG_RUNTIME_ERR_END = 24,
    DML_NOTICE_DBG_COMPILE_ERR_BEGIN = 25,
    DML_NOTICE_DBG_COMPILE_ERR_END = 26,
    DML_INOTICE_BEGIN = 27,
    /* Sent with null data once the command's transaction is open and before the command itself
       runs. */
    DML_INOTICE_COMMAND_START = 28,
    /* Sent when a command has ended, with a DML_INOTICE_DATA_COMMAND_COMPLETE as its data. A
       command that fails to start still gets one, so that starts and completions stay paired. */
    DML_INOTICE_COMMAND_COMPLETE = 29,
    DML_INOTICE_END = 30,
    DML_NOTICE_ZOL_PROCESS_IS_GONE = 0xDEAD,
    /* Not a notice. The large value makes the enum need at least 31 value bits, so its size does
       not shrink under compiler options for short enums; the other INT_RANGE_ entries do the same
       for their types. */
    DML_NOTICES_INT_RANGE_ = 0x7fffffff
} DML_NOTICES_E;

typedef struct {
    int shouldWait;
} DML_NOTICE_DATA_GETKEYBOARD;

typedef struct {
    int isSysFunc;
    int isFunc;
    char* routine;
} DML_NOTICE_DATA_NEW_ZOL_ROUTINE;

typedef struct {
    int isInfo;
    int willExit;
    char* title;
    char* text;
} DML_NOTICE_DATA_MODAL_MESSAGE;

typedef struct {
    char* fname;
} DML_NOTICE_DATA_OPEN_FILE;

typedef struct {
    char* fname;
} DML_NOTICE_DATA_COMPILE_OPEN_FILE;

typedef struct {
    char* topic;
} DML_NOTICE_DATA_HELPTOPIC;

/* break_flags of a shown breakpoint */
#define DML_BREAKFLAG_ENABLED 1
#define DML_BREAKFLAG_DISABLED 2
#define DML_BREAKFLAG_CLEARED 4
#define DML_BREAKFLAG_OTHER 8

typedef struct {
    char* fname;
    int lineno;
    int old_lineno;
    int new_lineno;
    int charno;
    int break_flags;
    int break_once;
    int break_after;
    char* break_cond;
    int on_recompile;
    char* module;
    int errcode;
} DML_NOTICE_DATA_DEBUG_INFO;

/* After a success errcode is 0 and szError is null, and szTimestamp is null when the process has
   none. The texts lie in storage that ends with the notice, so a callback that needs them later
   copies them. */
typedef struct {
    int errcode;
    char* szError;
    char* szTimestamp;
} DML_INOTICE_DATA_COMMAND_COMPLETE;

/* The notice decides what data points to, so it must be tested before the cast, and data may be
   null. A callback that runs inside a call on a process cannot destroy that process: the call
   further up the thread still uses it, and the request is refused with -1. */
typedef void (*ZOL_DML_NOTICE_CB)(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data);

/* ---- variables ---- */
typedef enum {
    DML_VARTYPE_UNDEF = 0,
    DML_VARTYPE_BYTE = 1,
    DML_VARTYPE_INT = 2,
    DML_VARTYPE_LONG = 3,
    DML_VARTYPE_FLOAT = 4,
    DML_VARTYPE_DOUBLE = 5,
    DML_VARTYPE_COMPLEX = 6,
    DML_VARTYPE_STRING = 7,
    DML_VARTYPE_STRUCT = 8,
    DML_VARTYPE_DCOMPLEX = 9,
    DML_VARTYPE_PTR = 10,
    DML_VARTYPE_OBJREF = 11,
    DML_VARTYPE_UINT = 12,
    DML_VARTYPE_ULONG = 13,
    DML_VARTYPE_LONG64 = 14,
    DML_VARTYPE_ULONG64 = 15,
    DML_VARTYPE_INT_RANGE_ = 0x7fffffff
} DML_ZOL_VARTYPES_E;

typedef unsigned char DML_BYTE;
/* The names follow the interpreter's types and not C's. DML_INT is a short and DML_LONG an int, 16
   and 32 bits on common Unix systems, where C's own long may have 64. */
typedef short DML_INT;
typedef unsigned short DML_UINT;
typedef int DML_LONG;
typedef unsigned int DML_ULONG;
typedef long long DML_LONG64;
typedef unsigned long long DML_ULONG64;

/* ---- identifiers, answers, debugger ---- */
typedef enum {
    DML_CHROMOIDS_RESERVEDWORDS = 0,
    DML_CHROMOIDS_USERUNCOMPILED = 1,
    DML_CHROMOIDS_USERPROC = 2,
    DML_CHROMOIDS_USERFUNC = 3,
    DML_CHROMOIDS_SYSPROC = 4,
    DML_CHROMOIDS_SYSFUNC = 5,
    DML_CHROMOIDS_ALL = 6,
    DML_CHROMOIDS_INT_RANGE_ = 0x7fffffff
} ZOL_DML_CHROMOIDS_T;

/* Each kind of identifier has a count and an array that belong together; the count, and not a
   closing entry, should bound a loop over the array. */
typedef struct {
    int nReservedWords;
    char** ppReservedWords;
    int nUserUncompiled;
    char** ppUserUncompiled;
    int nUserProc;
    char** ppUserProc;
    int nUserFunc;
    char** ppUserFunc;
    int nSystemProc;
    char** ppSystemProc;
    int nSystemFunc;
    char** ppSystemFunc;
} ZOL_DML_CHROMO_IDS;

typedef enum {
    DML_MORE_RSP_QUIT = 0,
    DML_MORE_RSP_NEXT_PAGE = 1,
    DML_MORE_RSP_NEXT_LINE = 2,
    DML_MORE_RSP_INT_RANGE_ = 0x7fffffff
} ZOL_DML_MORE_RSP_T;

typedef enum {
    DML_EXEC_REQ_NULL = 0,
    DML_EXEC_REQ_RUN = 1,
    DML_EXEC_REQ_CONTINUE = 2,
    DML_EXEC_REQ_STEP = 3,
    DML_EXEC_REQ_STEP_OVER = 4,
    DML_EXEC_REQ_STEP_OUT = 5,
    DML_EXEC_REQ_SKIP = 6,
    DML_EXEC_REQ_TRACE = 7,
    DML_EXEC_REQ_INT_RANGE_ = 0x7fffffff
} ZOL_DML_EXEC_REQUEST_T;

typedef struct {
    int n;
    char* file;
} ZOL_DML_EXEC_REQUEST_DATA;

/* Same layout as the bridge's breakpoint record. */
typedef struct {
    /* Because the records must match field by field, the order and the types here can change only
       together with the bridge's. */
    char* fname;
    int lineno;
    int bkptflags;
    int break_once;
    int break_after;
    char* break_cond;
    int on_recompile;
} ZOL_DML_BREAKPOINT_INFO;

/* ---- preferences ---- */
#define MAX_ZOL_PREFS 27
/* The path preference has a place of its own in the list because its size limit differs: 20 * 1024
   = 20480 bytes, against 1024 for the others. */
#define INDEX_ZOL_PREF_PATH 0
#define MAX_ZOL_PREF_PATH_SIZE (20 * 1024)
#define MAX_ZOL_PREF_SIZE 1024

/* ---- the C interface ---- */
#if defined(DEVLINK_BUILD)
#define ZOL_DML_API __attribute__((visibility("default")))
#else
#define ZOL_DML_API
#endif

ZOL_DML_API int ZOL_DML_Initialize(ZOL_DML_INIT_DATA* pInit);
ZOL_DML_API void ZOL_DML_Release(void);
ZOL_DML_API ZOL_DML_PROCID* ZOL_DML_CreateZOLProcess(ZOL_DML_INIT_DATA* pInit);
ZOL_DML_API int ZOL_DML_DestroyZOLProcess(ZOL_DML_PROCID* procid);
ZOL_DML_API ZOL_DML_PROCID* ZOL_DML_CreateZOLInstance(ZOL_DML_INIT_DATA* pInit);
ZOL_DML_API int ZOL_DML_StartZOLInstance(ZOL_DML_PROCID* procid);
ZOL_DML_API int ZOL_DML_DestroyZOLInstance(ZOL_DML_PROCID* procid);
ZOL_DML_API int ZOL_DML_RegisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice);
ZOL_DML_API int ZOL_DML_UnregisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice);
ZOL_DML_API int ZOL_DML_SetZOLVariable(ZOL_DML_PROCID* procid, const char* szName, IZOLVar* pvar);
ZOL_DML_API IZOLVar* ZOL_DML_GetZOLVariable(ZOL_DML_PROCID* procid, const char* szName);
ZOL_DML_API int ZOL_DML_ExecuteString(ZOL_DML_PROCID* procid, const char* szCommand);
ZOL_DML_API int ZOL_DML_SilentExecuteString(ZOL_DML_PROCID* procid, const char* szCommand);
/* An unknown or null handle selects the library's own error, which is how a failed creation is
   read, as it leaves no handle to ask with. */
ZOL_DML_API const char* ZOL_DML_GetLastError(ZOL_DML_PROCID* procid, int* errcode);
ZOL_DML_API int ZOL_DML_Abort(ZOL_DML_PROCID* procid);
ZOL_DML_API ZOL_DML_CHROMO_IDS* ZOL_DML_GetChromoIdentifiers(ZOL_DML_PROCID* procid, ZOL_DML_CHROMOIDS_T typeID);
ZOL_DML_API int ZOL_DML_SetTTYDims(ZOL_DML_PROCID* procid, int lines, int cols);
ZOL_DML_API char** ZOL_DML_GetRecallHistory(ZOL_DML_PROCID* procid, int timestamp, int* nCmds);
/* The line is copied into the caller's buffer, so unlike the list from the call above it stays
   valid after later calls. */
ZOL_DML_API int ZOL_DML_GetRecallBuffer(ZOL_DML_PROCID* procid, int back, int timestamp, char* rbuf, int crbuf);
ZOL_DML_API int ZOL_DML_ClearRecallHistory(ZOL_DML_PROCID* procid);
ZOL_DML_API char** ZOL_DML_GetZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs);
ZOL_DML_API char** ZOL_DML_GetDefaultZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs);
ZOL_DML_API int ZOL_DML_SetZOLPreferences(ZOL_DML_PROCID* procid, int nPrefs, char** zolPrefs);
/* The answer calls are meant to come while a command is running and waiting for them, so they do
   not fail with DML_ZOL_BUSY on its account. */
ZOL_DML_API int ZOL_DML_AnswerGetKeyboard(ZOL_DML_PROCID* procid, const char* getkbrd);
ZOL_DML_API int ZOL_DML_AnswerReadIOLine(ZOL_DML_PROCID* procid, const char* szLine);
ZOL_DML_API int ZOL_DML_AnswerReadProgramLine(ZOL_DML_PROCID* procid, const char* szLine);
ZOL_DML_API int ZOL_DML_AnswerModalMessage(ZOL_DML_PROCID* procid);
ZOL_DML_API int ZOL_DML_AnswerMoreQuery(ZOL_DML_PROCID* procid, ZOL_DML_MORE_RSP_T more_rsp);
ZOL_DML_API int ZOL_DML_AnswerResetSessionConfirm(ZOL_DML_PROCID* procid, int reset_ok);
ZOL_DML_API int ZOL_DML_AnswerExitConfirm(ZOL_DML_PROCID* procid, int exit_ok);
ZOL_DML_API int ZOL_DML_DbgAsyncExecutionRequest(ZOL_DML_PROCID* procid, ZOL_DML_EXEC_REQUEST_T req,
                                                 ZOL_DML_EXEC_REQUEST_DATA* data);
ZOL_DML_API int ZOL_DML_DbgUpdateBreakpoints(ZOL_DML_PROCID* procid, const char* fname,
                                             ZOL_DML_BREAKPOINT_INFO* bkpts, int numbkpts, int clearallbkpts);
ZOL_DML_API int ZOL_DML_DbgGetStackInfo(ZOL_DML_PROCID* procid, IDMLDbgStack** ppStack, int maxFrames,
                                        int bForceGetAll);
ZOL_DML_API int ZOL_DML_DbgGetVarInfoSysvars(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppSysvars,
                                             int bForceGetAll);
ZOL_DML_API int ZOL_DML_DbgGetVarInfoHeap(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppHeapvars,
                                          int bForceGetAll);
ZOL_DML_API int ZOL_DML_DbgSetDisplayIndex(ZOL_DML_PROCID* procid, void* varCookie, const char* strIndex);
ZOL_DML_API int ZOL_DML_DbgSetValue(ZOL_DML_PROCID* procid, void* varCookie, const char* strValue);

#ifdef __cplusplus
}

/* One scalar or one text exchanged with an interpreter. A text set with
 * SetString stays the caller's; the getters read the member as it stands. */
class IZOLVar {
public:
    IZOLVar() { Reset(); }
    /* Forgets a text without freeing it, since the pointer was only borrowed. */
    void Reset() {
        vt = DML_VARTYPE_UNDEF;
        /* Clearing the 8-byte member also clears the narrower ones that share its storage, so each
           getter gives zero or null after a reset. */
        data.ul64 = 0;
    }

    /* The methods are virtual, and a separately built client calls them by their position in the
       class. Moving one or inserting one in between breaks clients that are not rebuilt. */
    virtual DML_ZOL_VARTYPES_E GetType() { return vt; }
    virtual DML_BYTE GetByte() { return data.uch; }
    virtual DML_INT GetInt() { return data.i; }
    virtual DML_UINT GetUInt() { return data.ui; }
    virtual DML_LONG GetLong() { return data.l; }
    virtual DML_ULONG GetULong() { return data.ul; }
    virtual DML_LONG64 GetLong64() { return data.l64; }
    virtual DML_ULONG64 GetULong64() { return data.ul64; }
    virtual float GetFloat() { return data.f; }
    /* Nothing is converted: after SetInt(5) the type is DML_VARTYPE_INT and GetDouble does not
       give 5.0. Ask GetType first and use the getter that fits. */
    virtual double GetDouble() { return data.d; }
    virtual char* GetString() { return data.pstr; }
    /* Each setter writes its own member and then the type, so the two agree. Only the member's own
       bytes are written; the rest of the union keeps what an earlier, wider value left there. */
    virtual void SetByte(DML_BYTE v) { data.uch = v; vt = DML_VARTYPE_BYTE; }
    virtual void SetInt(DML_INT v) { data.i = v; vt = DML_VARTYPE_INT; }
    virtual void SetUInt(DML_UINT v) { data.ui = v; vt = DML_VARTYPE_UINT; }
    virtual void SetLong(DML_LONG v) { data.l = v; vt = DML_VARTYPE_LONG; }
    virtual void SetULong(DML_ULONG v) { data.ul = v; vt = DML_VARTYPE_ULONG; }
    virtual void SetLong64(DML_LONG64 v) { data.l64 = v; vt = DML_VARTYPE_LONG64; }
    virtual void SetULong64(DML_ULONG64 v) { data.ul64 = v; vt = DML_VARTYPE_ULONG64; }
    virtual void SetFloat(float v) { data.f = v; vt = DML_VARTYPE_FLOAT; }
    virtual void SetDouble(double v) { data.d = v; vt = DML_VARTYPE_DOUBLE; }
    virtual void SetString(char* v) { data.pstr = v; vt = DML_VARTYPE_STRING; }

    /* Tells which member of the union holds the value. Code that writes data directly has to set
       this too. */
    DML_ZOL_VARTYPES_E vt;
    union {
        DML_BYTE uch;
        DML_INT i;
        DML_UINT ui;
        DML_LONG l;
        DML_ULONG ul;
        DML_LONG64 l64;
        DML_ULONG64 ul64;
        float f;
        double d;
        char* pstr;
    } data;
};
#endif

#endif
