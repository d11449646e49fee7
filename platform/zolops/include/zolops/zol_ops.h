/* libzol_ops: the channel between a client and an interpreter server process.
 *
 * The client starts the server program with pipes on its descriptors 0
 * (commands), 3 (responses and notices), 4 (answers) and 5 (interrupts), and
 * one pipe, a file or nothing for its standard output and error. Every value on
 * the wire is little-endian: u8, u32 and u64 fields; a string is a u32 length
 * followed by that many bytes (no terminator); a response or notice starts with
 * a u32 code; every command response ends with the trailer
 * {u32 error code, u8 system-code kind, u32 system code}; answers start with a
 * u32 code.
 *
 * Calls return nonzero on success and fill a ZOL_OPS_ERRSTATE on failure. No
 * call lets a C++ exception out.
 */
#ifndef ZOLOPS_ZOL_OPS_H
#define ZOLOPS_ZOL_OPS_H

#include <stdint.h>

#include <zol/types.h> /* ZOL_INIT_DATA */

#ifdef __cplusplus
extern "C" {
#endif

#define ZOL_OPS_API __attribute__((visibility("default")))

/* ------------------------------------------------------------------ errors */

typedef enum {
    ZOL_OPS_ERR_NONE = 0,
    ZOL_OPS_ERR_READ = 1,          /* reading from the peer failed */
    ZOL_OPS_ERR_WRITE = 2,         /* writing to the peer failed */
    ZOL_OPS_ERR_EOF = 3,           /* the peer closed its end (the server is gone) */
    ZOL_OPS_ERR_PIPE = 4,          /* a pipe could not be created */
    ZOL_OPS_ERR_FORK = 5,          /* the server process could not be created */
    ZOL_OPS_ERR_EXEC = 6,          /* the server program could not be run */
    ZOL_OPS_ERR_NOSERVER = 7,      /* the server program was not found */
    ZOL_OPS_ERR_BADPROTOCOL = 9,
    ZOL_OPS_ERR_INITFAIL = 10,
    ZOL_OPS_ERR_BADARG = 11,       /* a null or invalid argument */
    ZOL_OPS_ERR_STRTOOLONG = 12,   /* a text exceeds the limit of its field */
    ZOL_OPS_ERR_ABORTMODE = 13,    /* the channel was shut down in abort mode */
    ZOL_OPS_ERR_CNTGETMEM = 14,
    ZOL_OPS_ERR_NOXDATA = 15,      /* no extra data is pending */
    ZOL_OPS_ERR_UNEXPECTED = 16,   /* a response code that does not fit */
    ZOL_OPS_ERR_FILE = 17,         /* the output capture file could not be opened */
    ZOL_OPS_ERR_TIMEOUT = 18,      /* the server did not answer in time */
    ZOL_OPS_ERR_BADCMDPARAM = 24,
    ZOL_OPS_ERR_EXITSEEN = 25,
    ZOL_OPS_ERR_UNIXCNTCRETHR = 26,
    ZOL_OPS_ERR_NOTSUPPORTED = 27, /* the server does not serve this command */
    ZOL_OPS_ERR_RANGE_ = 0x7fffffff /* a peer may send any 32-bit code */
} ZOL_OPS_ERR_T;

enum { ZOL_OPS_SYSCODE_NONE = 0, ZOL_OPS_SYSCODE_ERRNO = 1 };

typedef struct {
    ZOL_OPS_ERR_T errcode;
    int syscode_type; /* ZOL_OPS_SYSCODE_NONE or ZOL_OPS_SYSCODE_ERRNO */
    int syscode;
} ZOL_OPS_ERRSTATE;

#define ZOL_OPS_ERRSTR_SIZE 1024

/* --------------------------------------------------------- codes and limits */

typedef enum {
    ZOL_OPS_RSP_NONE = 0,
    ZOL_OPS_RSP_BADPROTOCOL = 1,
    ZOL_OPS_RSP_CMD_INIT = 2,
    ZOL_OPS_RSP_CMD_SHUTDOWN = 3,
    ZOL_OPS_RSP_CMD_ZOLSTMT = 4,
    ZOL_OPS_RSP_CMD_GETZOLERRCODE = 5,
    ZOL_OPS_RSP_CMD_GETZOLERRSTATE = 6,
    ZOL_OPS_RSP_CMD_RESETERROR = 7,
    ZOL_OPS_RSP_CMD_GETIDS = 8,
    ZOL_OPS_RSP_CMD_SETTTYDIMS = 9,
    ZOL_OPS_RSP_CMD_GETVARINFO_STACK = 10,
    ZOL_OPS_RSP_CMD_GETVARINFO_SYSV = 11,
    ZOL_OPS_RSP_CMD_GETVARINFO_HEAP = 12,
    ZOL_OPS_RSP_CMD_VARSETVALUE = 13,
    ZOL_OPS_RSP_CMD_VARSETDISPIDX = 14,
    ZOL_OPS_RSP_CMD_RBUF = 15,
    ZOL_OPS_RSP_CMD_RBUF_HISTORY = 16,
    ZOL_OPS_RSP_CMD_RBUF_CLEAR = 17,
    ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS = 18,
    ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM = 20,
    ZOL_OPS_RSP_NOTICE_EXIT_DONE = 21,
    ZOL_OPS_RSP_NOTICE_READIOLINE = 22,
    ZOL_OPS_RSP_NOTICE_READPROGLINE = 23,
    ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE = 24,
    ZOL_OPS_RSP_NOTICE_GETKBRD = 25,
    ZOL_OPS_RSP_NOTICE_NEWZOLRTN = 26,
    ZOL_OPS_RSP_NOTICE_DEATHHINT = 27,
    ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM = 28,
    ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE = 29,
    ZOL_OPS_RSP_NOTICE_MODAL_MSG = 30,
    ZOL_OPS_RSP_NOTICE_BMLNOTIFY = 31,
    ZOL_OPS_RSP_NOTICE_MOREQUERY = 32,
    ZOL_OPS_RSP_NOTICE_WIDPROCEV = 33,
    ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT = 34,
    ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED = 35,
    ZOL_OPS_RSP_NOTICE_DEBUG_SEND = 36,
    ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR = 37,
    ZOL_OPS_RSP_NOTICE_OPEN_FILE = 38,
    ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE = 39,
    ZOL_OPS_RSP_NOTICE_PATH_CHANGE = 40,
    ZOL_OPS_RSP_NOTICE_HELPTOPIC = 41,
    ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE = 42,
    ZOL_OPS_RSP_NOTICE_DELVAR = 43,
    /* Not on the wire: the client's mark for a server that is gone. */
    ZOL_OPS_RSP_SERVER_GONE = 0xADEAD
} ZOL_OPS_RSP_T;

/* Command codes on descriptor 0 share the response numbering. */
enum {
    ZOL_OPS_CMD_EXIT = 2,
    ZOL_OPS_CMD_ZOLSTMT = 3,
    ZOL_OPS_CMD_ZOLSTMT_NOSAVE = 4
};

typedef enum {
    ZOL_OPS_GETIDS_RESERVED = 0,
    ZOL_OPS_GETIDS_USERUNCOMPILED = 1,
    ZOL_OPS_GETIDS_USERPRO = 2,
    ZOL_OPS_GETIDS_SYSPRO = 3,
    ZOL_OPS_GETIDS_USERFUN = 4,
    ZOL_OPS_GETIDS_SYSFUN = 5
} ZOL_OPS_CMD_GETIDS_T;

typedef enum {
    ZOL_OPS_BKPT_NONE = 0,
    ZOL_OPS_BKPT_ENABLE = 1,
    ZOL_OPS_BKPT_DISABLE = 2,
    ZOL_OPS_BKPT_CLEAR = 4,
    ZOL_OPS_BKPT_RANGE_ = 0x7fffffff
} ZOL_OPS_BKPT_FLAGS_T;

/* Buffer sizes of the server's fields, terminator included: a text must be
   shorter than its limit. The client refuses longer texts before sending. */
#define ZOL_OPS_MAX_ZOLSTMT 4096
#define ZOL_OPS_MAX_VARTEXT 512
#define ZOL_OPS_MAX_BKPTFILE 1024
#define ZOL_OPS_MAX_FNAME 1025
#define ZOL_OPS_MAX_XDATA 1024

/* Protocol version sent first in the start-up exchange. */
#define ZOL_OPS_PROTOCOL_VERSION 1

/* ------------------------------------------------------------- start data */

/* Channel options. */
#define ZOL_OPS_OPT_NOTICES 0x1        /* notices/num_notices are valid */
#define ZOL_OPS_OPT_OUT_PIPE 0x2       /* standard output and error to a pipe */
#define ZOL_OPS_OPT_OUT_FILE 0x8       /* standard output and error appended to stdout_file */
#define ZOL_OPS_OPT_CAPTURE 0x20       /* capture standard output and error (with 0x2 or 0x8) */
#define ZOL_OPS_OPT_SERVER_DIR 0x40    /* server_dir names the server program's directory */
#define ZOL_OPS_OPT_COMPILE_ERR_ACK 0x100 /* the server waits for a compile-error acknowledgement */

typedef struct {
    uint32_t options;
    const ZOL_OPS_RSP_T* notices; /* requested notice codes */
    int num_notices;
    const char* stdout_file;      /* with ZOL_OPS_OPT_OUT_FILE */
    const char* server_dir;       /* with ZOL_OPS_OPT_SERVER_DIR */
} ZOL_OPS_INIT_DATA;

/* Name of the server program. Without ZOL_OPS_OPT_SERVER_DIR it is looked for
   beside libzol_ops, then in $ZOL_DIR/bin/bin.linux.x86_64. */
#define ZOL_OPS_SERVER_PROGRAM "proxrun"

/* ---------------------------------------------------------------- records */

typedef struct {
    char fname[1025];
    int lineno;
    ZOL_OPS_BKPT_FLAGS_T break_flags;
    uint8_t break_once;
    int break_after;
    uint8_t on_recompile;
    char break_cond[1025];
} ZOL_OPS_BKPTINFO_T;

typedef struct { uint8_t tout_output_seen, tout_error_seen, init_failed; } ZOL_OPS_RSPDATA_CMD_INIT;
typedef struct {
    uint8_t exit_seen, tout_output_seen, tout_error_seen;
    char timestamp[64];
    uint8_t error_state;
} ZOL_OPS_RSPDATA_CMD_ZOLSTMT;
typedef struct { int code; } ZOL_OPS_RSPDATA_CMD_GETZOLERRCODE;
typedef struct {
    char name[129];
    char block[129];
    int code;
    int sys_code;
    char sys_code_type[129];
    char msg[2049];
    char sys_msg[2049];
} ZOL_OPS_RSPDATA_CMD_GETZOLERRSTATE;
typedef struct { int type; int num; } ZOL_OPS_RSPDATA_CMD_GETIDS;
typedef struct { char line[4096]; } ZOL_OPS_RSPDATA_CMD_RBUF;
typedef struct { int num; } ZOL_OPS_RSPDATA_CMD_RBUFHISTORY;
typedef struct { uint8_t success; int frame_level; } ZOL_OPS_RSPDATA_CMD_VARSETVALUE;
typedef ZOL_OPS_RSPDATA_CMD_VARSETVALUE ZOL_OPS_RSPDATA_CMD_VARSETDISPIDX;

/* One variable node. Lists and texts belong to the channel and stay valid until
   the next request of the same kind (stack, system or heap variables). A node
   without change flag 1 carries only its name. */
typedef struct ZOL_OPS_VARINFO_S {
    struct ZOL_OPS_VARINFO_S* next;
    struct ZOL_OPS_VARINFO_S* child;
    int64_t* display_index;  /* n_dim indices, or NULL */
    char* common;            /* common block (flag 4) or NULL */
    uint8_t change_flags;    /* 1 node, 2 children, 4 rebuilt, 8 resend */
    uint8_t type;
    uint8_t n_dim;
    uint8_t flags;           /* attributes */
    uint64_t server_handle;
    int nchild;
    char name[129];
    char value[80];
    char* value_dispidx;     /* value at the display index, or NULL */
} ZOL_OPS_VARINFO_T;

typedef struct {
    uint8_t flags;           /* 1 fname valid, 2 line valid */
    char fname[1025];
    int line;
} ZOL_OPS_LOCINFO_T;

typedef struct {
    ZOL_OPS_VARINFO_T* varinfo;
    int frame_level;
    uint8_t change_flags;    /* 1 routine, 2 location, 4 variables, 8 file, 0x10 line */
    char rtn_name[129];
    ZOL_OPS_LOCINFO_T loc;
    int nvar;
} ZOL_OPS_FRAMEINFO_T;

typedef struct {
    int num;
    int total_frames;
    uint8_t memory_error;
    uint8_t changed;
    ZOL_OPS_FRAMEINFO_T* frames; /* num frames, innermost first */
} ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK;

typedef struct {
    int num;
    uint8_t memory_error;
    uint8_t changed;
    ZOL_OPS_VARINFO_T* varinfo;
} ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP;

typedef struct { char prompt[128]; } ZOL_OPS_RSPDATA_NOTICE_READIOLINE;
typedef ZOL_OPS_RSPDATA_NOTICE_READIOLINE ZOL_OPS_RSPDATA_NOTICE_READPROGLINE;
typedef ZOL_OPS_RSPDATA_NOTICE_READIOLINE ZOL_OPS_RSPDATA_NOTICE_PROMPT_CHANGE;
typedef struct { uint8_t should_wait; } ZOL_OPS_RSPDATA_NOTICE_GETKBRD;
typedef struct { uint8_t is_sys, is_fcn; char name[128]; } ZOL_OPS_RSPDATA_NOTICE_NEWZOLRTN;
typedef struct { uint8_t just_cleanup; } ZOL_OPS_RSPDATA_NOTICE_DEATHHINT;
typedef struct {
    uint8_t is_info, will_exit;
    char title[128];
    char text[4096];
} ZOL_OPS_RSPDATA_NOTICE_MODAL_MSG;
typedef struct { uint32_t hvid; char desc[2048]; char value[2048]; } ZOL_OPS_RSPDATA_NOTICE_BMLNOTIFY;
typedef struct { char fname[1025]; int old_lineno, new_lineno; } ZOL_OPS_RSPDATA_NOTICE_BREAKPOINT_MOVED;
typedef struct { char fname[1025]; int lineno; char module[1025]; int err; } ZOL_OPS_RSPDATA_NOTICE_DEBUG_SEND;
typedef struct { char fname[1025]; int lineno, charno, start; } ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR;
typedef struct { char fname[1025]; uint8_t is_compiled; } ZOL_OPS_RSPDATA_NOTICE_OPEN_FILE;
typedef struct { char fname[1025]; } ZOL_OPS_RSPDATA_NOTICE_COMPILER_OPEN_FILE;
/* path stays valid until the next path-change notice on the channel. */
typedef struct { int len; char* path; } ZOL_OPS_RSPDATA_NOTICE_PATH_CHANGE;
typedef struct { char topic[1025]; } ZOL_OPS_RSPDATA_NOTICE_HELPTOPIC;
typedef struct { char workingdir[1025]; } ZOL_OPS_RSPDATA_NOTICE_WORKINGDIR_CHANGE;
typedef struct { char var[129]; } ZOL_OPS_RSPDATA_NOTICE_DELVAR;

typedef union {
    ZOL_OPS_RSPDATA_CMD_INIT cmd_init;
    ZOL_OPS_RSPDATA_CMD_ZOLSTMT cmd_zolstmt;
    ZOL_OPS_RSPDATA_CMD_GETZOLERRCODE cmd_getzolerrcode;
    ZOL_OPS_RSPDATA_CMD_GETZOLERRSTATE cmd_getzolerrstate;
    ZOL_OPS_RSPDATA_CMD_GETIDS cmd_getids;
    ZOL_OPS_RSPDATA_CMD_RBUF cmd_rbuf;
    ZOL_OPS_RSPDATA_CMD_RBUFHISTORY cmd_rbufhistory;
    ZOL_OPS_RSPDATA_CMD_VARSETVALUE cmd_varsetvalue;
    ZOL_OPS_RSPDATA_CMD_VARSETDISPIDX cmd_varsetdispidx;
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK cmd_getvarinfo_stack;
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP cmd_getvarinfo_sysv_or_heap;
    ZOL_OPS_RSPDATA_NOTICE_READIOLINE notice_readioline;
    ZOL_OPS_RSPDATA_NOTICE_READPROGLINE notice_readprogline;
    ZOL_OPS_RSPDATA_NOTICE_PROMPT_CHANGE notice_prompt_change;
    ZOL_OPS_RSPDATA_NOTICE_GETKBRD notice_getkbrd;
    ZOL_OPS_RSPDATA_NOTICE_NEWZOLRTN notice_newzolrtn;
    ZOL_OPS_RSPDATA_NOTICE_DEATHHINT notice_deathhint;
    ZOL_OPS_RSPDATA_NOTICE_MODAL_MSG notice_modal_msg;
    ZOL_OPS_RSPDATA_NOTICE_BMLNOTIFY notice_bmlnotify;
    ZOL_OPS_BKPTINFO_T notice_show_breakpoint;
    ZOL_OPS_RSPDATA_NOTICE_BREAKPOINT_MOVED notice_breakpoint_moved;
    ZOL_OPS_RSPDATA_NOTICE_DEBUG_SEND notice_debug_send;
    ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR notice_show_compile_err;
    ZOL_OPS_RSPDATA_NOTICE_OPEN_FILE notice_open_file;
    ZOL_OPS_RSPDATA_NOTICE_COMPILER_OPEN_FILE notice_compiler_open_file;
    ZOL_OPS_RSPDATA_NOTICE_PATH_CHANGE notice_path_change;
    ZOL_OPS_RSPDATA_NOTICE_HELPTOPIC notice_helptopic;
    ZOL_OPS_RSPDATA_NOTICE_WORKINGDIR_CHANGE notice_workingdir_change;
    ZOL_OPS_RSPDATA_NOTICE_DELVAR notice_delvar;
} ZOL_OPS_RSPDATA;

/* ------------------------------------------------------------ client side */

typedef struct ZOL_OPS_STATE_S* ZOL_OPS_STATE_PTR;

/* Starts the server and sends the start-up data; the start-up result arrives
   as response 2. Returns the channel or NULL. Every descriptor the library
   opens is close-on-exec; the server receives exactly descriptors 0 to 5. */
ZOL_OPS_API ZOL_OPS_STATE_PTR ZOL_OPSInit(const ZOL_OPS_INIT_DATA* ops, const ZOL_INIT_DATA* init, ZOL_OPS_ERRSTATE* err);

/* Mode 0: orderly. Asks a live server to exit (waiting a bounded time), ends
   and reaps it, closes the channel's descriptors and frees the state; the state
   must not be used afterwards, and no other thread may be inside a call on it.
   Every state is freed by exactly one mode-0 call, also after mode 1.
   Mode 1: abort. Ends the server at once (kill if needed) and reaps it,
   closes the command, answer and interrupt descriptors and leaves the state
   valid in abort mode: a reader blocked on the responses wakes with an error,
   and every later call but mode 0 fails with ZOL_OPS_ERR_ABORTMODE. */
ZOL_OPS_API int ZOL_OPSShutdown(ZOL_OPS_STATE_PTR state, int mode, int reserved, ZOL_OPS_ERRSTATE* err);

/* The read end of the server's output pipe (standard output and error), or -1
   without pipe capture. Once handed out the descriptor is the caller's: it stays
   open after ZOL_OPSShutdown so that a reader can drain it to end of file, and
   the caller closes it. */
ZOL_OPS_API int ZOL_OPSAccessPipeStdout(ZOL_OPS_STATE_PTR state);
ZOL_OPS_API int ZOL_OPSAccessModeAbort(ZOL_OPS_STATE_PTR state);
/* Process id of the server, or -1 (for diagnostics and tests). */
ZOL_OPS_API int ZOL_OPSAccessServerPid(ZOL_OPS_STATE_PTR state);
/* Interrupts the running statement (one byte on descriptor 5). */
ZOL_OPS_API int ZOL_OPSSendInterrupt(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);

/* Commands. Each returns 1 when sent; the reply arrives as a response. */
ZOL_OPS_API int ZOL_OPSCmdZOLStmt(ZOL_OPS_STATE_PTR state, const char* stmt, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdZOLStmtNoSave(ZOL_OPS_STATE_PTR state, const char* stmt, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdGetErrorCode(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdGetErrorState(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdClearErrorState(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdGetids(ZOL_OPS_STATE_PTR state, ZOL_OPS_CMD_GETIDS_T kind, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdSetTTYDims(ZOL_OPS_STATE_PTR state, int lines, int columns, ZOL_OPS_ERRSTATE* err);
/* maxFrames -1 (or 0) asks for every frame. */
ZOL_OPS_API int ZOL_OPSCmdGetVarInfoStack(ZOL_OPS_STATE_PTR state, int maxFrames, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdGetVarInfoSysv(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdGetVarInfoHeap(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdVarSetValue(ZOL_OPS_STATE_PTR state, uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdVarSetDispIdx(ZOL_OPS_STATE_PTR state, uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdRbuf(ZOL_OPS_STATE_PTR state, uint8_t back, uint8_t stamp, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdRbufHistory(ZOL_OPS_STATE_PTR state, uint8_t stamp, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdRbufClear(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCmdUpdateBreakpoints(ZOL_OPS_STATE_PTR state, const char* file, const ZOL_OPS_BKPTINFO_T* entries,
                                int count, uint8_t clearAll, ZOL_OPS_ERRSTATE* err);

/* Responses. One thread at a time reads them. GetResponseCode blocks for the
   next code; GetResponseBody decodes that code's body into *body (also when
   the trailer reports a failure, which makes it return 0 with the trailer's
   error in *err). */
ZOL_OPS_API int ZOL_OPSGetResponseCode(ZOL_OPS_STATE_PTR state, int reserved, ZOL_OPS_RSP_T* code, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSGetResponseBody(ZOL_OPS_STATE_PTR state, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body,
                           ZOL_OPS_ERRSTATE* err);
/* Reads and drops responses and notices until `code` arrives and decodes its
   body into *body (when given). */
ZOL_OPS_API int ZOL_OPSProcessResponseUntil(ZOL_OPS_STATE_PTR state, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body,
                                ZOL_OPS_ERRSTATE* err);
/* One name (after response 8) or line (after response 16) per call. */
ZOL_OPS_API int ZOL_OPSGetXDataCmdGetids(ZOL_OPS_STATE_PTR state, char* buf, int size, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSGetXDataCmdRbufHistory(ZOL_OPS_STATE_PTR state, char* buf, int size, ZOL_OPS_ERRSTATE* err);

/* Answers to the server's questions (descriptor 4); any thread may send them. */
ZOL_OPS_API int ZOL_OPSAnswerExitConfirm(ZOL_OPS_STATE_PTR state, uint8_t confirm, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerResetSessionConfirm(ZOL_OPS_STATE_PTR state, uint8_t confirm, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerMoreQuery(ZOL_OPS_STATE_PTR state, uint8_t choice, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerGetKbrd(ZOL_OPS_STATE_PTR state, uint32_t ch, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerReadIOLine(ZOL_OPS_STATE_PTR state, const char* line, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerReadProgLine(ZOL_OPS_STATE_PTR state, const char* line, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerModalMsg(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerCompileErrConfirm(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSAnswerZOLInitFailure(ZOL_OPS_STATE_PTR state, ZOL_OPS_ERRSTATE* err);

/* Error texts into buf (ZOL_OPS_ERRSTR_SIZE bytes is enough); return buf. */
ZOL_OPS_API const char* ZOL_OPSGetErrorString(const ZOL_OPS_ERRSTATE* err, char* buf, int size);
ZOL_OPS_API const char* ZOL_OPSGetSyserrorString(const ZOL_OPS_ERRSTATE* err, char* buf, int size);

/* ------------------------------------------------------------ server side
   Plain descriptor calls for the server program. Writes do not guard against
   SIGPIPE: the server program ignores it and sees EPIPE. */

ZOL_OPS_API int ZOL_OPSCoreRead(int fd, void* addr, int n, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCoreWrite(int fd, const void* addr, int n, ZOL_OPS_ERRSTATE* err); /* err may be NULL */
/* Reads a string into buf (size bytes, terminator included); a longer string is
   consumed and refused with ZOL_OPS_ERR_STRTOOLONG. */
ZOL_OPS_API int ZOL_OPSCoreReadString(int fd, char* buf, int size, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCoreWriteString(int fd, const char* text, int len, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSCoreSetCloseOnExec(int fd, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSServerSendResponseCode(int fd, ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API int ZOL_OPSServerSendResponseErrstate(int fd, ZOL_OPS_ERR_T errcode, int syscode_type, int syscode,
                                      ZOL_OPS_ERRSTATE* err);
/* Reads an answer header; fails with ZOL_OPS_ERR_BADPROTOCOL on another code. */
ZOL_OPS_API int ZOL_OPSServerReadAnswerResponseCode(int fd, ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err);
/* Nonzero for the notices that wait for an answer on descriptor 4. */
ZOL_OPS_API int ZOL_OPSCoreResponseNeedsAnswer(ZOL_OPS_RSP_T code);
ZOL_OPS_API void ZOL_OPSCoreErrorBadprotocol(ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API void ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err);
ZOL_OPS_API void ZOL_OPSCoreErrorSyscode(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err); /* takes errno */
/* Reports a channel failure on standard error (the program name and the text). */
ZOL_OPS_API void ZOL_OPSCoreAbort(const char* progname, const ZOL_OPS_ERRSTATE* err);

#ifdef __cplusplus
}
#endif

#endif
