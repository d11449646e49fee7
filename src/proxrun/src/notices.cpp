// The interpreter's user-interface callbacks, each turned into a notice on
// descriptor 3; questions wait for the client's answer on descriptor 4.
// Any channel failure ends the server through the abort path.
#include <string.h>

#include "proxrun.h"

namespace proxrun {

namespace {

// Opens a notice; the caller writes the body with the same error state.
void begin(ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    if (!put_code(code, err)) ops_abort(S().progname, err);
}

// Takes the result of a chain of writes or reads. ops_abort ends the process, so a return from
// here means the step worked and callers carry on without a test of their own. In a chain joined
// by && the first failure stops the rest, so err still describes that failure when it is reported.
void check(bool ok, ZOL_OPS_ERRSTATE* err) {
    if (!ok) ops_abort(S().progname, err);
}

// Must follow the complete body of the notice with the same code: the client can only reply once
// it has the whole question, and until then the interpreter stands still inside the callback.
void answer_header(ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    check(ZOL_OPSServerReadAnswerResponseCode(kFdAns, code, err) != 0, err);
}

// For questions answered by a single byte, which comes after the answer header. The raw value is
// returned, so callers that need 0 or 1 reduce it themselves.
uint8_t answer_u8(ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    answer_header(code, err);
    uint8_t v = 0;
    check(ZOL_OPSCoreRead(kFdAns, &v, 1, err) != 0, err);
    return v;
}

bool put_zol_string(const ZOL_STRING* s, ZOL_OPS_ERRSTATE* err) {
    // A null descriptor, a length of zero or less and a null text pointer are all sent as an empty
    // string. The field is never left out, so the body keeps its shape.
    if (!s || s->slen <= 0 || !s->s) return put_str("", 0, err);
    return put_str(s->s, s->slen, err);
}

// Quotes count like blanks and tabs and need not pair up, so a name with a quote at one end only
// is trimmed too.
bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; }

}  // namespace

uint32_t map_breakpoint_state(int state) {
    switch (state) {
        case 5: return ZOL_OPS_BKPT_ENABLE;
        case 9: return ZOL_OPS_BKPT_DISABLE;
        case 2: return ZOL_OPS_BKPT_CLEAR;
        // Any state other than 5, 9 and 2 still yields a code, so the caller can send its notice
        // without a separate error case.
        default: return ZOL_OPS_BKPT_NONE;
    }
}

int zol_uicb_cb_ExitConfirm() {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, &err);
    const uint8_t confirm = answer_u8(ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, &err);
    // ops_main looks at this count once the executive has returned. If it is still 1, the exit was
    // confirmed but zol_uicb_cb_ExitDone never ran, and ops_main sends the exit-done notice
    // itself. A refusal puts it back to 0.
    S().exit_confirm_count = confirm ? 1 : 0;
    return confirm ? 1 : 0;
}

void zol_uicb_cb_ExitDone() {
    ZOL_OPS_ERRSTATE err{};
    // Moves a confirmed exit from 1 to 2, so the test for exactly 1 in ops_main fails and the
    // client does not get a second exit-done notice. Without a confirmation the count stays 0.
    if (S().exit_confirm_count) ++S().exit_confirm_count;
    begin(ZOL_OPS_RSP_NOTICE_EXIT_DONE, &err);
}

void zol_uicb_cb_PromptChange(ZOL_STRING* prompt) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE, &err);
    check(put_zol_string(prompt, &err), &err);
}

void zol_uicb_cb_GetKbrd(int wait, int, char* out) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_GETKBRD, &err);
    check(put_u8(wait ? 1 : 0, &err), &err);
    answer_header(ZOL_OPS_RSP_NOTICE_GETKBRD, &err);
    uint32_t ch = 0;
    check(ZOL_OPSCoreRead(kFdAns, &ch, 4, &err) != 0, &err);
    // The answer has been read in full before this test, so a null out does not leave bytes behind
    // for the next question. Only the low byte of the four is kept: 0x141 gives 0x41, the letter
    // A. out needs room for two bytes.
    if (out) {
        out[0] = char(ch & 0xff);
        out[1] = '\0';
    }
}

void zol_uicb_cb_NewZOLRoutine(ZOL_IDENT* name, int is_sys, int is_fcn) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_NEWZOLRTN, &err);
    // A missing name is sent as an empty string with length 0; otherwise the length comes from the
    // identifier and not from a search for a terminator.
    const char* text = name && name->name ? name->name : "";
    const int len = name && name->name ? name->len : 0;
    check(put_u8(is_sys ? 1 : 0, &err) && put_u8(is_fcn ? 1 : 0, &err) && put_str(text, len, &err), &err);
}

void zol_uicb_cb_DeathHint(int just_cleanup) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_DEATHHINT, &err);
    check(put_u8(just_cleanup ? 1 : 0, &err), &err);
}

int zol_uicb_cb_ResetSessionConfirm() {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, &err);
    return answer_u8(ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, &err) ? 1 : 0;
}

void zol_uicb_cb_ResetSessionDone() {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE, &err);
}

void zol_uicb_cb_ModalMsg(const char* title, const char* text, int is_info, int will_exit) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_MODAL_MSG, &err);
    check(put_u8(is_info ? 1 : 0, &err) && put_u8(will_exit ? 1 : 0, &err) && put_cstr(title, &err) &&
              put_cstr(text, &err),
          &err);
    // Nothing is returned to the interpreter, yet it is held here until the client has
    // acknowledged the message. The answer is a header with no value after it.
    answer_header(ZOL_OPS_RSP_NOTICE_MODAL_MSG, &err);
}

void zol_uicb_cb_BMLNotify(ZOL_HVID hvid, const char* desc, const char* value) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_BMLNOTIFY, &err);
    check(put_u32(uint32_t(hvid), &err) && put_cstr(desc, &err) && put_cstr(value, &err), &err);
}

int zol_uicb_cb_MoreQuery() {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_MOREQUERY, &err);
    // Unlike the two confirm callbacks, this passes the client's byte on unchanged, so values
    // above 1 reach the interpreter.
    return answer_u8(ZOL_OPS_RSP_NOTICE_MOREQUERY, &err);
}

void zol_uicb_cb_WidProcEv() {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_WIDPROCEV, &err);
}

void zol_uicb_cb_ShowBreakpoint(const char* file, int line, int state) {
    // Breakpoints the client itself is setting are not echoed back.
    if (S().bkpt_cmd_active || !file) return;
    ZOL_BREAKPOINT_INFO rec;
    // Cleared first, so that fields the lookup does not fill are zero. The state in the notice
    // comes from the argument and not from this record.
    memset(&rec, 0, sizeof rec);
    ZOL_DebugGetBreakpointInfo(file, line, &rec);
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT, &err);
    check(put_cstr(file, &err) && put_u32(uint32_t(line), &err) && put_u32(map_breakpoint_state(state), &err) &&
              put_u8(rec.break_once, &err) && put_u32(uint32_t(rec.break_after), &err) &&
              put_u8(rec.on_recompile, &err) && put_cstr(rec.condition, &err),
          &err);
}

void zol_uicb_cb_BreakpointMoved(const char* file, int old_line, int new_line) {
    if (!file) return;
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED, &err);
    check(put_cstr(file, &err) && put_u32(uint32_t(old_line), &err) && put_u32(uint32_t(new_line), &err), &err);
}

void zol_uicb_cb_DebugSend(const char* file, int line, const char* module) {
    // Dropped only when all three are empty; a file, a non-zero line or a module alone is enough
    // to send the notice.
    if (!file && line == 0 && !module) return;
    const int code = ZOL_SysvErrorCodeValue();
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, &err);
    check(put_cstr(file, &err) && put_u32(uint32_t(line), &err) && put_cstr(module, &err) &&
              put_u32(uint32_t(code), &err),
          &err);
}

void zol_uicb_cb_ShowCompilerErr(const char* file, int line, int charno, int start) {
    // The client chooses this in the options word that ops_main reads at start-up. With the bit
    // set it must acknowledge each compile error, because the interpreter waits; without it, an
    // acknowledgement would stay unread on the answer descriptor and be taken for the reply to a
    // later question.
    const bool wait_ack = S().client_options & kClientOptCompileErrAck;
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, &err);
    check(put_cstr(file, &err) && put_u32(uint32_t(line), &err) && put_u32(uint32_t(charno), &err) &&
              put_u32(uint32_t(start), &err),
          &err);
    if (wait_ack) answer_header(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, &err);
}

void zol_uicb_cb_OpenFile(const char* file, int is_compiled) {
    if (!file || !*file) return;
    char path[kFnameSize];
    // A name made only of blanks and quotes passes the test above but leaves path empty, and the
    // notice then carries an empty string.
    lcl_GetFullFilePath(file, path, sizeof path);
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_OPEN_FILE, &err);
    check(put_cstr(path, &err) && put_u8(is_compiled ? 1 : 0, &err), &err);
}

void zol_uicb_cb_CompilerOpenFile(const char* file) {
    char path[kFnameSize];
    // Needed for a null file: lcl_GetFullFilePath then returns before it clears path. Unlike
    // zol_uicb_cb_OpenFile, this callback still sends its notice, with an empty path.
    path[0] = '\0';
    lcl_GetFullFilePath(file, path, sizeof path);
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE, &err);
    check(put_cstr(path, &err), &err);
}

void zol_uicb_cb_PathChange(ZOL_STRING* path) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_PATH_CHANGE, &err);
    check(put_zol_string(path, &err), &err);
}

void zol_uicb_cb_HelpTopic(const char* topic) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_HELPTOPIC, &err);
    check(put_cstr(topic, &err), &err);
}

void zol_uicb_cb_WorkingDirChange(ZOL_STRING* dir) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE, &err);
    check(put_zol_string(dir, &err), &err);
}

void zol_uicb_cb_Delvar(const char* name) {
    ZOL_OPS_ERRSTATE err{};
    begin(ZOL_OPS_RSP_NOTICE_DELVAR, &err);
    check(put_cstr(name, &err), &err);
}

// Does the registration that register_notice puts off: for this code it only sets
// want_rtn_notices.
void register_routine_notice() { ZOL_UicbRegNewZOLRoutine(zol_uicb_cb_NewZOLRoutine); }

// Called by ops_main for each code the client lists, before ZOL_Initialize, so directly registered
// callbacks are in place while the interpreter starts. The two line-reading codes only set flags,
// because ops_main registers the keyboard line callback in any case and read_line_notice checks
// the flags on each request.
void register_notice(uint8_t code) {
    State& st = S();
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM: ZOL_UicbRegExitConfirm(zol_uicb_cb_ExitConfirm); break;
        case ZOL_OPS_RSP_NOTICE_EXIT_DONE: ZOL_UicbRegExitDone(zol_uicb_cb_ExitDone); break;
        case ZOL_OPS_RSP_NOTICE_READIOLINE: st.want_ioline = 1; break;
        case ZOL_OPS_RSP_NOTICE_READPROGLINE: st.want_progline = 1; break;
        case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE: ZOL_UicbRegPromptChange(zol_uicb_cb_PromptChange); break;
        case ZOL_OPS_RSP_NOTICE_GETKBRD: ZOL_UicbRegGetKbrd(zol_uicb_cb_GetKbrd); break;
        // Registered after the client fetched a list of names (command 8).
        case ZOL_OPS_RSP_NOTICE_NEWZOLRTN: st.want_rtn_notices = 1; break;
        case ZOL_OPS_RSP_NOTICE_DEATHHINT: ZOL_UicbRegDeathHint(zol_uicb_cb_DeathHint); break;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
            ZOL_UicbRegResetSessionDialog(zol_uicb_cb_ResetSessionConfirm);
            break;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE: ZOL_UicbRegResetSessionDone(zol_uicb_cb_ResetSessionDone); break;
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG: ZOL_UicbRegModalMsg(zol_uicb_cb_ModalMsg); break;
        case ZOL_OPS_RSP_NOTICE_BMLNOTIFY: ZOL_UicbRegBMLNotify(zol_uicb_cb_BMLNotify); break;
        case ZOL_OPS_RSP_NOTICE_MOREQUERY: ZOL_UicbRegToutMoreQuery(zol_uicb_cb_MoreQuery); break;
        case ZOL_OPS_RSP_NOTICE_WIDPROCEV: ZOL_UicbRegWidgetProcEvCBIssued(zol_uicb_cb_WidProcEv); break;
        case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT: ZOL_UicbRegShowBreakpoint(zol_uicb_cb_ShowBreakpoint); break;
        case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED: ZOL_UicbRegBreakpointMoved(zol_uicb_cb_BreakpointMoved); break;
        case ZOL_OPS_RSP_NOTICE_DEBUG_SEND: ZOL_UicbRegDebugSend(zol_uicb_cb_DebugSend); break;
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR: ZOL_UicbRegShowCompileErr(zol_uicb_cb_ShowCompilerErr); break;
        case ZOL_OPS_RSP_NOTICE_OPEN_FILE: ZOL_UicbRegOpenFile(zol_uicb_cb_OpenFile); break;
        case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
            ZOL_UicbRegCompilerOpenFile(zol_uicb_cb_CompilerOpenFile);
            break;
        case ZOL_OPS_RSP_NOTICE_PATH_CHANGE: ZOL_UicbRegPathChange(zol_uicb_cb_PathChange); break;
        case ZOL_OPS_RSP_NOTICE_HELPTOPIC: ZOL_UicbRegHelpTopic(zol_uicb_cb_HelpTopic); break;
        case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE: ZOL_UicbRegWorkingDirChange(zol_uicb_cb_WorkingDirChange); break;
        case ZOL_OPS_RSP_NOTICE_DELVAR: ZOL_UicbRegDelvar(zol_uicb_cb_Delvar); break;
        // Codes with no case here are ignored and do not end the start-up.
        default: break;
    }
}

int read_line_notice(ZOL_RLINE_STATE* st, bool program_line) {
    // A return of 0 means the client did not ask for this kind of line: nothing was sent or read,
    // and st is unchanged. A return of 1 means st holds the client's line.
    if (!(program_line ? S().want_progline : S().want_ioline)) return 0;
    const ZOL_OPS_RSP_T code = program_line ? ZOL_OPS_RSP_NOTICE_READPROGLINE : ZOL_OPS_RSP_NOTICE_READIOLINE;
    ZOL_OPS_ERRSTATE err{};
    begin(code, &err);
    check(put_str(st->prompt, st->prompt ? st->prompt_len : 0, &err), &err);
    answer_header(code, &err);
    // The size passed includes the terminator, so buf must have one byte more than capacity: a
    // capacity of 80 allows 81 bytes.
    check(ZOL_OPSCoreReadString(kFdAns, st->buf, st->capacity + 1, &err) != 0, &err);
    st->len = int(strlen(st->buf));
    return 1;
}

void lcl_GetFullFilePath(const char* name, char* path, int size) {
    // These cases leave path untouched. Past this point it is cleared, so a name with nothing left
    // after trimming gives an empty string.
    if (!name || !path || size <= 0) return;
    memset(path, 0, size_t(size));
    char local[kFnameSize];
    memset(local, 0, sizeof local);
    while (*name && is_trim_char(*name)) ++name;
    if (!*name) return;
    ZOL_StrBase_strlcpy(local, name, sizeof local);
    // Stopping at n > 1 is enough, since the loop above has already made sure the first character
    // is not a trim character. For a blank, then "my prog.pro" in double quotes, then a blank, the
    // first loop skips two characters and this one removes two, leaving my prog.pro with its inner
    // blank.
    for (size_t n = strlen(local); n > 1 && is_trim_char(local[n - 1]); --n) local[n - 1] = '\0';
    if (local[0]) ZOL_GetFullFilePath(local, path, ".pro", 1);
}

}  // namespace proxrun
