// proxrun: one interpreter in a process of its own, driven by a client over
// the libzol_ops channel.
//
// Descriptors (inherited from the client): 0 commands, 1 and 2 output, 3
// responses and notices, 4 answers to questions, 5 interrupt bytes.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>

#include <zol/zol.h>
#include <zolops/zol_ops.h>

namespace proxrun {

constexpr int kFdCmd = 0;
constexpr int kFdOut = 1;
constexpr int kFdErr = 2;
constexpr int kFdRsp = 3;
constexpr int kFdAns = 4;
constexpr int kFdPost = 5;

// Init flags of the exchange and what the server adds.
constexpr uint32_t kInitBatch = 0x1000;
constexpr uint32_t kInitArgs = 0x20000;
constexpr uint32_t kInitServerAdds = 0x18000;

constexpr uint32_t kClientOptCompileErrAck = 0x100;

// Field sizes of the command payloads (terminator included).
constexpr int kStmtSize = 4096;
constexpr int kVarTextSize = 512;
constexpr int kBkptFileSize = 1024;
constexpr int kFnameSize = 1025;

struct State {
    const char* progname = nullptr;
    int interp_started = 0;
    int exit_flag = 0;
    // ZOL_Cleanup ran (on either path): the abort path must not run it twice,
    // nor skip it because the exit command had already set the exit flag.
    int cleaned_up = 0;
    ZOL_INIT_DATA init{};
    uint32_t client_options = 0;
    int stmt_owed = 0;
    int bkpt_cmd_active = 0;
    int exit_confirm_count = 0;
    uint8_t want_rtn_notices = 0;
    uint8_t want_ioline = 0;
    uint8_t want_progline = 0;
    // The variable-information trees live in varinfo.cpp.
    pthread_t watchdog{};
    bool watchdog_running = false;
    // The client that started us; the watchdog ends the server when our
    // parent is no longer this process.
    pid_t parent_pid = 0;
    uint8_t out_seen = 0;
    uint8_t err_seen = 0;
    uint8_t stmt_not_saved = 0;
};

State& S();

// True while the interpreter runs a statement taken from the client. The post
// thread forwards interrupts only then: the interpreter keeps a request made
// while it is idle and would stop the next statement with it.
extern std::atomic<bool> g_statement_running;

// One command with its payload, as the reader leaves it.
struct PendingCmd {
    uint8_t code = 0;
    uint32_t u32a = 0, u32b = 0;
    uint8_t u8a = 0, u8b = 0;
    uint64_t handle = 0;
    char text[kStmtSize];
    char bkpt_file[kBkptFileSize];
    uint8_t bkpt_clear = 0;
    int bkpt_count = 0;
    ZOL_OPS_BKPTINFO_T* bkpt_entries = nullptr;
};

// main.cpp
[[noreturn]] void ops_main();
[[noreturn]] void ops_exit();
[[noreturn]] void ops_abort(const char* progname, const ZOL_OPS_ERRSTATE* err);
void divert_output(int flags, char* text, int len);
void unix_ops_terminate_watchdog_thread();
void ops_widget_lock(int* fd);
void ops_widget_unlock(int fd);

// commands.cpp
enum { kModeEvents = 0, kModeWait = 1, kModeAfterExec = 2 };
enum { kCmdFail = 0, kCmdEvents = 1, kCmdStatement = 2, kCmdExit = 3 };
int ops_process_commands(int mode, char* line, int size, ZOL_OPS_ERRSTATE* err);
int ops_pending_cmd(int serve_events, int* read_ok, PendingCmd* cmd, ZOL_OPS_ERRSTATE* err);
int ops_send_zolstmt_response(int exit_seen, ZOL_OPS_ERR_T trailer, ZOL_OPS_ERRSTATE* err);
int ops_batchmode_msgloop(ZOL_OPS_ERRSTATE* err);
int zol_uicb_cb_RlineFromKbrd(int recall, int serve_events);
void zol_uicb_cb_RuntimeError();

// notices.cpp: the interpreter's callbacks (arguments as the interpreter
// passes them).
int zol_uicb_cb_ExitConfirm();
void zol_uicb_cb_ExitDone();
void zol_uicb_cb_PromptChange(ZOL_STRING* prompt);
void zol_uicb_cb_GetKbrd(int wait, int, char* out);
void zol_uicb_cb_NewZOLRoutine(ZOL_IDENT* name, int is_sys, int is_fcn);
void zol_uicb_cb_DeathHint(int just_cleanup);
int zol_uicb_cb_ResetSessionConfirm();
void zol_uicb_cb_ResetSessionDone();
void zol_uicb_cb_ModalMsg(const char* title, const char* text, int is_info, int will_exit);
void zol_uicb_cb_BMLNotify(ZOL_HVID hvid, const char* desc, const char* value);
int zol_uicb_cb_MoreQuery();
void zol_uicb_cb_WidProcEv();
void zol_uicb_cb_ShowBreakpoint(const char* file, int line, int state);
void zol_uicb_cb_BreakpointMoved(const char* file, int old_line, int new_line);
void zol_uicb_cb_DebugSend(const char* file, int line, const char* module);
void zol_uicb_cb_ShowCompilerErr(const char* file, int line, int charno, int start);
void zol_uicb_cb_OpenFile(const char* file, int is_compiled);
void zol_uicb_cb_CompilerOpenFile(const char* file);
void zol_uicb_cb_PathChange(ZOL_STRING* path);
void zol_uicb_cb_HelpTopic(const char* topic);
void zol_uicb_cb_WorkingDirChange(ZOL_STRING* dir);
void zol_uicb_cb_Delvar(const char* name);
// The interpreter's breakpoint state to the client's ZOL_OPS_BKPT_FLAGS_T.
uint32_t map_breakpoint_state(int state);
// Registers the callback of a requested notice code (20 to 43); other codes
// are ignored.
void register_notice(uint8_t code);
void register_routine_notice();
int read_line_notice(ZOL_RLINE_STATE* st, bool program_line);
void lcl_GetFullFilePath(const char* name, char* path, int size);

// Small channel helpers on descriptor 3 and 4.
bool put_u8(uint8_t v, ZOL_OPS_ERRSTATE* err);
bool put_u32(uint32_t v, ZOL_OPS_ERRSTATE* err);
bool put_str(const char* text, int len, ZOL_OPS_ERRSTATE* err);
bool put_cstr(const char* text, ZOL_OPS_ERRSTATE* err);  // null is the empty text
bool put_code(ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err);
// Writes the interpreter's held output now (before every response and notice).
void flush_output();
bool put_trailer(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err);

}  // namespace proxrun
