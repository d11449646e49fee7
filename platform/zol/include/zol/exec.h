/* C API of the Zol interpreter core for hosts: start-up and shutdown,
 * statements, terminal output, user-interface callbacks, debugger, recall
 * buffer and name queries. Parts of this are implemented by the language and
 * the executive (see API.md). */
#ifndef ZOL_EXEC_H
#define ZOL_EXEC_H

#include <zol/types.h>

ZOL_EXTERN_C_BEGIN

/* ---- life ---- */
ZOL_API int ZOL_Initialize(ZOL_INIT_DATA* init);
ZOL_API char* ZOL_CmdLineProcess(int* argc, char** argv, ZOL_ULONG* extra_flags, void* unused, char** batch_file);
ZOL_API int ZOL_Executive(int mode, int argc, char** argv);
ZOL_API int ZOL_Cleanup(int abort_flag);
ZOL_API void* ZOL_ThreadAssertMain(void* token);
ZOL_API int ZOL_GetInterpreterState(void);
ZOL_API void ZOL_FileTermSetSize(int lines, int columns);

/* ---- statements ---- */
ZOL_API int ZOL_ExecuteStr(const char* text);
ZOL_API int ZOL_ExecuteStr2(const char* text, int* exit_flag);
ZOL_API void ZOL_BailOut(int flag);
/* Nonzero when an interrupt (ZOL_BailOut, Ctrl-C) waits to stop the running
 * statement; native code waiting on something slow polls it. With raise_now
 * set, a waiting interrupt is taken: the statement ends as an interrupted
 * one ("% Execution interrupted."), through the current jump environment. */
ZOL_API int ZOL_InterruptCheck(int raise_now);
/* Plain session reset (as ".RESET_SESSION") and full reset; both raise notice 29. */
ZOL_API int ZOL_ResetSessionCore(int full);

/* ---- output ---- */
#define ZOL_TOUT_ERROR 0x01
#define ZOL_TOUT_FLUSH 0x02
#define ZOL_TOUT_NEWLINE 0x04
typedef void (*ZOL_TOUT_OUTF)(int flags, char* text, int len);
ZOL_API long ZOL_ToutPush(ZOL_TOUT_OUTF fn);
ZOL_API ZOL_TOUT_OUTF ZOL_ToutPop(void);
ZOL_API void ZOL_Tout(int flags, const char* text, int len);

/* ---- user-interface callbacks ---- */
typedef int (*ZOL_UICB_RLINE_FROM_KBRD)(int recall, int serve_events);
typedef void (*ZOL_UICB_RUNTIME_ERROR)(void);
typedef int (*ZOL_UICB_EXIT_CONFIRM)(void);
typedef void (*ZOL_UICB_EXIT_DONE)(void);
typedef void (*ZOL_UICB_PROMPT_CHANGE)(ZOL_STRING* prompt);
typedef void (*ZOL_UICB_GET_KBRD)(int wait, int unused, char* out);
typedef void (*ZOL_UICB_NEW_ROUTINE)(ZOL_IDENT* name, int is_sys, int is_fcn);
typedef void (*ZOL_UICB_DEATH_HINT)(int just_cleanup);
typedef int (*ZOL_UICB_RESET_SESSION_DIALOG)(void);
typedef void (*ZOL_UICB_RESET_SESSION_DONE)(void);
typedef void (*ZOL_UICB_MODAL_MSG)(const char* title, const char* text, int is_info, int will_exit);
typedef void (*ZOL_UICB_BML_NOTIFY)(ZOL_HVID hvid, const char* desc, const char* value);
typedef int (*ZOL_UICB_TOUT_MORE_QUERY)(void);
typedef void (*ZOL_UICB_WIDGET_PROC_EV)(void);
typedef void (*ZOL_UICB_SHOW_BREAKPOINT)(const char* file, int line, int state);
typedef void (*ZOL_UICB_BREAKPOINT_MOVED)(const char* file, int old_line, int new_line);
typedef void (*ZOL_UICB_DEBUG_SEND)(const char* file, int line, const char* module);
typedef void (*ZOL_UICB_SHOW_COMPILE_ERR)(const char* file, int line, int charno, int start);
typedef void (*ZOL_UICB_OPEN_FILE)(const char* file, int is_compiled);
typedef void (*ZOL_UICB_COMPILER_OPEN_FILE)(const char* file);
typedef void (*ZOL_UICB_PATH_CHANGE)(ZOL_STRING* path);
typedef void (*ZOL_UICB_HELP_TOPIC)(const char* topic);
typedef void (*ZOL_UICB_WORKING_DIR_CHANGE)(ZOL_STRING* dir);
typedef void (*ZOL_UICB_DELVAR)(const char* name);

ZOL_API void ZOL_UicbRegRlineFromKbrd(ZOL_UICB_RLINE_FROM_KBRD fn);
ZOL_API void ZOL_UicbRegRuntimeError(ZOL_UICB_RUNTIME_ERROR fn);
ZOL_API void ZOL_UicbRegExitConfirm(ZOL_UICB_EXIT_CONFIRM fn);
ZOL_API void ZOL_UicbRegExitDone(ZOL_UICB_EXIT_DONE fn);
ZOL_API void ZOL_UicbRegPromptChange(ZOL_UICB_PROMPT_CHANGE fn);
ZOL_API void ZOL_UicbRegGetKbrd(ZOL_UICB_GET_KBRD fn);
ZOL_API void ZOL_UicbRegNewZOLRoutine(ZOL_UICB_NEW_ROUTINE fn);
ZOL_API void ZOL_UicbRegDeathHint(ZOL_UICB_DEATH_HINT fn);
ZOL_API void ZOL_UicbRegResetSessionDialog(ZOL_UICB_RESET_SESSION_DIALOG fn);
ZOL_API void ZOL_UicbRegResetSessionDone(ZOL_UICB_RESET_SESSION_DONE fn);
ZOL_API void ZOL_UicbRegModalMsg(ZOL_UICB_MODAL_MSG fn);
ZOL_API void ZOL_UicbRegBMLNotify(ZOL_UICB_BML_NOTIFY fn);
ZOL_API void ZOL_UicbRegToutMoreQuery(ZOL_UICB_TOUT_MORE_QUERY fn);
ZOL_API void ZOL_UicbRegWidgetProcEvCBIssued(ZOL_UICB_WIDGET_PROC_EV fn);
ZOL_API void ZOL_UicbRegShowBreakpoint(ZOL_UICB_SHOW_BREAKPOINT fn);
ZOL_API void ZOL_UicbRegBreakpointMoved(ZOL_UICB_BREAKPOINT_MOVED fn);
ZOL_API void ZOL_UicbRegDebugSend(ZOL_UICB_DEBUG_SEND fn);
ZOL_API void ZOL_UicbRegShowCompileErr(ZOL_UICB_SHOW_COMPILE_ERR fn);
ZOL_API void ZOL_UicbRegOpenFile(ZOL_UICB_OPEN_FILE fn);
ZOL_API void ZOL_UicbRegCompilerOpenFile(ZOL_UICB_COMPILER_OPEN_FILE fn);
ZOL_API void ZOL_UicbRegPathChange(ZOL_UICB_PATH_CHANGE fn);
ZOL_API void ZOL_UicbRegHelpTopic(ZOL_UICB_HELP_TOPIC fn);
ZOL_API void ZOL_UicbRegWorkingDirChange(ZOL_UICB_WORKING_DIR_CHANGE fn);
ZOL_API void ZOL_UicbRegDelvar(ZOL_UICB_DELVAR fn);
ZOL_API int ZOL_UicbXGetConnectFD(void);
ZOL_API int ZOL_UicbXSelect(int, int);
ZOL_API void ZOL_UicbXSetTimer(int on);

/* ---- line reader and recall buffer ---- */
#define ZOL_RLINE_CMD 0x800000
#define ZOL_RLINE_PROG 0x1000000
#define ZOL_RLINE_INPUT 0x2000000
#define ZOL_RLINE_NORECALL1 0x04 /* in first_flags: keep the line out of the recall buffer */
#define ZOL_RLINE_NORECALL2 0x08

typedef struct {
    UCHAR first_flags;
    UCHAR pad[3];
    ZOL_ULONG request; /* ZOL_RLINE_* */
    char* prompt;
    int prompt_len;
    char* buf;    /* holds capacity + 1 bytes */
    int capacity;
    int len;      /* written by the line callback */
} ZOL_RLINE_STATE;

typedef struct {
    ZOL_STRING* current; /* current recall entry, or NULL */
    int position;
} ZOL_RBUF_STATE;

ZOL_API ZOL_RLINE_STATE* ZOL_RlineGetState(void);
ZOL_API ZOL_STRING* ZOL_RbufRecall(int direction);
ZOL_API void ZOL_RbufReset(void);
ZOL_API ZOL_RBUF_STATE* ZOL_RbufGetState(void);
ZOL_API void ZOL_RbufClear(void);
ZOL_API char* ZOL_RbufGetCurrentTimestamp(void);
ZOL_API char* ZOL_Rbuf_Unhide_Timestamp(ZOL_STRING* entry);
ZOL_API char* ZOL_Rbuf_Hide_Timestamp(ZOL_STRING* entry);

/* ---- debugger ---- */
typedef struct {
    ZOL_IDENT* name;
    ZOL_IDENT* common; /* common block, or NULL */
    int slot;
    int flags;
} ZOL_SYMBOL;

typedef struct _zol_routine_info {
    ZOL_IDENT* name;
    int n_params;
    int n_symbols;
    ZOL_SYMBOL* symbols;
    ZOL_STRING file;
} ZOL_ROUTINE_INFO;

typedef struct _zol_frame {
    struct _zol_frame* caller; /* NULL at main level */
    ZOL_ROUTINE_INFO* routine;
    int line;
    int level; /* 1 = main level */
    void* core;
} ZOL_FRAME;

typedef struct {
    UCHAR break_once;
    UCHAR on_recompile;
    UCHAR enabled;
    UCHAR pad;
    int break_after;
    char* condition; /* NULL when none */
    int line;
} ZOL_BREAKPOINT_INFO;

ZOL_API ZOL_FRAME* ZOL_DebugGetStack(void);
ZOL_API int ZOL_DebugGetStackDepth(int);
ZOL_API ZOL_FRAME* ZOL_DebugGetStackMain(void);
ZOL_API int ZOL_DebugSourceFilePrint(ZOL_FRAME* frame, int, int, ZOL_STRING** file, int* line);
ZOL_API int ZOL_DebugSetBreakpoint(const char* file, int line, int once, int after, const char* cond, int enabled,
                                   int on_recompile);
ZOL_API int ZOL_DebugClearBreakpoint(const char* file, int line);
ZOL_API void ZOL_DebugClearAllBreakpoints(void);
ZOL_API int ZOL_DebugGetBreakpoints(int* index, const char* file, ZOL_BREAKPOINT_INFO* rec);
ZOL_API int ZOL_DebugGetBreakpointInfo(const char* file, int line, ZOL_BREAKPOINT_INFO* rec);
ZOL_API ZOL_VPTR ZOL_VarInfoVptrFromSymbol(ZOL_SYMBOL* symbol, ZOL_FRAME* frame);
ZOL_API void ZOL_HelpItem(int, int, ZOL_VPTR var, void* addr, int);

/* ---- system variables and names ---- */
typedef int (*ZOL_SYSVAR_TRAVERSE_CB)(ZOL_IDENT* name, ZOL_VPTR var, void* data_addr, void* data);
ZOL_API int ZOL_SysvarTraverse(ZOL_SYSVAR_TRAVERSE_CB cb, void* data);
ZOL_API int ZOL_SysvarTraverseNum(void);
ZOL_API ZOL_VPTR ZOL_SysvarLookup(ZOL_IDENT* name);
ZOL_API int ZOL_ChromaIDQueryNum(int kind);
ZOL_API int ZOL_ChromaIDQueryNames(int kind, void* errstate, int (*cb)(void* errstate, int len, const char* name));

ZOL_EXTERN_C_END

#endif
