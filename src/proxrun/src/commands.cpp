// The command loop: reading commands, statements and the line request,
// batch mode, and the commands besides statements and exit.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proxrun.h"
#include "varinfo.h"

namespace proxrun {

namespace {

bool rd_u8(uint8_t* v, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreRead(kFdCmd, v, 1, err) != 0; }
// The four bytes are taken as they lie in memory, so both ends must share a byte order. Signed
// values cross the same way and are cast back by the code that uses them.
bool rd_u32(uint32_t* v, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreRead(kFdCmd, v, 4, err) != 0; }
bool rd_str(char* buf, int size, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreReadString(kFdCmd, buf, size, err) != 0; }

// More breakpoints than anyone sets in one command: refused like a failed
// allocation.
constexpr int kMaxBkptEntries = 100000;

// Reads the entries of command 18; on any failure none are kept.
void read_bkpt_entries(PendingCmd* cmd, ZOL_OPS_ERRSTATE* err) {
    // Returning here leaves bkpt_entries null with the entries unread. ops_process_breakpoint_info
    // sees a positive count without entries, answers with an error and ends the command loop, so
    // the unread bytes are not taken for commands.
    if (cmd->bkpt_count <= 0 || cmd->bkpt_count > kMaxBkptEntries) return;
    auto* e = static_cast<ZOL_OPS_BKPTINFO_T*>(calloc(size_t(cmd->bkpt_count), sizeof(ZOL_OPS_BKPTINFO_T)));
    if (!e) return;
    for (int i = 0; i < cmd->bkpt_count; ++i) {
        ZOL_OPS_BKPTINFO_T& b = e[i];
        uint32_t lineno, flags, after;
        // The order of the reads is the order of the fields in the stream, and the || chain stops
        // at the first failure. Reordering the tests would put values into the wrong fields.
        if (!rd_str(b.fname, sizeof b.fname, err) || !rd_u32(&lineno, err) || !rd_u32(&flags, err) ||
            !rd_u8(&b.break_once, err) || !rd_u32(&after, err) || !rd_u8(&b.on_recompile, err) ||
            !rd_str(b.break_cond, sizeof b.break_cond, err)) {
            free(e);
            return;
        }
        b.lineno = int(lineno);
        b.break_flags = static_cast<ZOL_OPS_BKPT_FLAGS_T>(flags);
        b.break_after = int(after);
    }
    // Handed over once all entries are complete. The command loop frees the array after the
    // command has been carried out.
    cmd->bkpt_entries = e;
}

// Client kinds of command 8 to the interpreter's.
constexpr int kGetidsKinds[6] = {0, 1, 2, 4, 3, 5};

// Called back by the interpreter for each name, with the vector passed through as an untyped
// pointer. An exception must not travel through the interpreter's frames, so a failed allocation
// becomes a return of 0. A null or empty name is still added, as an empty string.
int getids_query_cb(void* names, int len, const char* name) {
    try {
        static_cast<std::vector<std::string>*>(names)->emplace_back(name ? name : "", name && len > 0 ? size_t(len) : 0);
        return 1;
    } catch (...) {
        return 0;
    }
}

// The names are gathered before the count goes out, so that the count is the
// number of names that follow even when the interpreter's lists change
// between two queries (routine files on the path).
int ops_process_commands_getids(uint32_t kind, ZOL_OPS_ERRSTATE* err) {
    // Guards the index into the six-entry table below. The result is true when the writes succeed,
    // so a bad kind costs the client an error but not the session.
    if (kind > 5) {
        // Not a kind the interpreter knows: an empty list with an error.
        return put_code(ZOL_OPS_RSP_CMD_GETIDS, err) && put_u32(kind, err) && put_u32(0, err) &&
               put_trailer(ZOL_OPS_ERR_BADCMDPARAM, err);
    }
    // Kinds 3 and 4 change places and the others stay: a client's 3 asks the interpreter for 4.
    const int ikind = kGetidsKinds[kind];
    std::vector<std::string> names;
    // The number is a hint for the allocation. A negative one would turn into a huge size_t and
    // make reserve throw, hence the max with 0.
    names.reserve(size_t(std::max(0, ZOL_ChromaIDQueryNum(ikind))));
    // Nothing has been sent yet at this point, so a failed query leaves no half-written response
    // behind.
    if (!ZOL_ChromaIDQueryNames(ikind, &names, getids_query_cb)) {
        ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_CNTGETMEM, err);
        return 0;
    }
    // Here the trailer comes before the names: code, kind, count, trailer, then as many strings as
    // the count says. A client has to go on reading after the trailer.
    if (!put_code(ZOL_OPS_RSP_CMD_GETIDS, err) || !put_u32(kind, err) || !put_u32(uint32_t(names.size()), err) ||
        !put_trailer(ZOL_OPS_ERR_NONE, err))
        return 0;
    for (const std::string& n : names)
        if (!put_str(n.data(), int(n.size()), err)) return 0;
    return 1;
}

// An empty interpreter string may have a null pointer, so both length and pointer are tested
// before the text is used.
bool put_zstring(const ZOL_STRING& s, ZOL_OPS_ERRSTATE* err) {
    return s.slen > 0 && s.s ? put_str(s.s, s.slen, err) : put_str("", 0, err);
}

// The fields go out in a fixed order without names or tags, so a change here needs the same change
// in the client. Of the system codes the first one is sent.
int ops_process_errstate(ZOL_OPS_ERRSTATE* err) {
    const ZOL_SYS_ERROR_STATE* es = ZOL_SysvErrorStateAddr();
    return put_code(ZOL_OPS_RSP_CMD_GETZOLERRSTATE, err) && put_zstring(es->name, err) &&
           put_zstring(es->block, err) && put_u32(uint32_t(es->code), err) && put_u32(uint32_t(es->sys_code[0]), err) &&
           put_zstring(es->sys_code_type, err) && put_zstring(es->msg, err) && put_zstring(es->sys_msg, err) &&
           put_trailer(ZOL_OPS_ERR_NONE, err);
}

int ops_process_rbuf(uint8_t back, uint8_t unhide, ZOL_OPS_ERRSTATE* err) {
    // back set steps to an older entry, otherwise to a newer one. The step moves the recall
    // position, so repeated commands walk through the history.
    ZOL_STRING* entry = ZOL_RbufRecall(back ? -1 : 1);
    bool ok;
    if (entry && entry->slen > 0) {
        // Changes the entry itself, so the pointer and length sent on the next line are those of
        // the text with its time stamp.
        if (unhide) ZOL_Rbuf_Unhide_Timestamp(entry);
        ok = put_code(ZOL_OPS_RSP_CMD_RBUF, err) && put_str(entry->s, entry->s ? entry->slen : 0, err);
    } else {
        ok = put_code(ZOL_OPS_RSP_CMD_RBUF, err) && put_str("", 0, err);
    }
    // The stamp is hidden again even when the send failed. That is why the result waits in ok
    // instead of being returned at once.
    if (unhide && entry) ZOL_Rbuf_Hide_Timestamp(entry);
    return ok && put_trailer(ZOL_OPS_ERR_NONE, err);
}

// The count that goes out is the number of lines that follow: the entries are
// gathered first, walking back from the newest, then counted and sent oldest
// first. The walk does not depend on where the position was, nor on what a
// forward step from the oldest entry gives.
int ops_process_rbuf_history(uint8_t unhide, ZOL_OPS_ERRSTATE* err) {
    ZOL_RBUF_STATE* rs = ZOL_RbufGetState();
    // The walk below moves the recall position. The copy is written back at the end, so asking for
    // the history doesn't disturb someone stepping through it.
    const ZOL_RBUF_STATE saved = *rs;
    ZOL_RbufReset();
    std::vector<ZOL_STRING*> entries;
    while (ZOL_STRING* e = ZOL_RbufRecall(-1)) {
        // A ring that wraps around ends where it started.
        if (!entries.empty() && e == entries.front()) break;
        // These are pointers into the buffer, not copies, so nothing may add or remove entries
        // until the last one has been sent.
        entries.push_back(e);
    }
    std::reverse(entries.begin(), entries.end());

    int ok = put_code(ZOL_OPS_RSP_CMD_RBUF_HISTORY, err) && put_u32(uint32_t(entries.size()), err) &&
             put_trailer(ZOL_OPS_ERR_NONE, err);
    // A failed write ends the loop through ok, not through a return, because the saved position
    // still has to be restored below.
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        ZOL_STRING* e = entries[i];
        if (unhide) ZOL_Rbuf_Unhide_Timestamp(e);
        ok = put_cstr(e->slen > 0 ? e->s : "", err);
        if (unhide) ZOL_Rbuf_Hide_Timestamp(e);
    }
    *rs = saved;
    return ok;
}

// Command 18. The server stays up when the interpreter refuses an entry or a
// removal: the client gets error 24 and the breakpoints applied so far stay.
int ops_process_breakpoint_info(const char* file, uint8_t clear, int count, ZOL_OPS_BKPTINFO_T* entries,
                                ZOL_OPS_ERRSTATE* err) {
    State& st = S();
    // Entries were announced but read_bkpt_entries kept none: too many, no memory, or a broken
    // read. The stream may still hold their bytes, so the function returns 0 after answering,
    // which ends the command loop.
    if (count > 0 && !entries) {
        st.bkpt_cmd_active = 0;
        // The error is recorded in err after a successful answer. When a write fails, err keeps
        // the error of that write.
        if (put_code(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS, err) && put_trailer(ZOL_OPS_ERR_BADCMDPARAM, err))
            ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_BADCMDPARAM, err);
        return 0;
    }
    bool ok = true;
    if (clear) {
        // An empty file name means the breakpoints of all files.
        if (!file[0]) {
            ZOL_DebugClearAllBreakpoints();
        } else {
            for (;;) {
                // The search starts from index 0 on each round, because the removal has just
                // changed the list that the index refers to. The loop ends when no breakpoint is
                // left for the file.
                int index = 0;
                ZOL_BREAKPOINT_INFO rec;
                memset(&rec, 0, sizeof rec);
                if (!ZOL_DebugGetBreakpoints(&index, file, &rec)) break;
                // A removal that fails would find the same breakpoint again.
                if (!ZOL_DebugClearBreakpoint(file, rec.line)) {
                    ok = false;
                    break;
                }
            }
        }
    }
    // The entries are applied in order up to the first one refused. A failed clear above leaves ok
    // false, and then none is applied.
    for (int i = 0; ok && i < count; ++i) {
        const ZOL_OPS_BKPTINFO_T& e = entries[i];
        // A file given for the command as a whole overrides the names in the entries.
        const char* target = file[0] ? file : e.fname;
        if (e.break_flags == ZOL_OPS_BKPT_CLEAR) {
            // The result is not looked at, so this removal can't stop the rest of the list, unlike
            // a failure in the loop above.
            ZOL_DebugClearBreakpoint(target, e.lineno);
        } else {
            const char* cond = e.break_cond[0] ? e.break_cond : nullptr;
            // An empty condition is passed as null. Flags other than clear and enable set the
            // breakpoint in a disabled state.
            if (!ZOL_DebugSetBreakpoint(target, e.lineno, e.break_once, e.break_after, cond,
                                        e.break_flags == ZOL_OPS_BKPT_ENABLE ? 1 : 0, e.on_recompile))
                ok = false;
        }
    }
    st.bkpt_cmd_active = 0;
    return put_code(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS, err) &&
           put_trailer(ok ? ZOL_OPS_ERR_NONE : ZOL_OPS_ERR_BADCMDPARAM, err);
}

}  // namespace

// Reads one command into cmd without carrying it out. A return of 0 means that window events are
// waiting and nothing was read; 1 means a command was tried, and read_ok tells whether it arrived
// whole. How many bytes follow the code depends on the code, so each case must read exactly its
// own fields.
int ops_pending_cmd(int serve_events, int* read_ok, PendingCmd* cmd, ZOL_OPS_ERRSTATE* err) {
    State& st = S();
    *read_ok = 0;
    // Without a window-system connection there are no events to serve: wait
    // for the command itself.
    if (serve_events && ZOL_UicbXGetConnectFD() != -1 && !ZOL_UicbXSelect(0, 1)) return 0;
    if (!rd_u8(&cmd->code, err)) return 1;
    bool ok = true;
    switch (cmd->code) {
        // A statement that is to stay out of the recall buffer. After setting the flags for that
        // it becomes command 3, so the loop needs one case for both kinds, and stmt_not_saved
        // remembers the difference for the time stamp in the response.
        case 4: {
            ZOL_RLINE_STATE* rl = ZOL_RlineGetState();
            if (rl) rl->first_flags |= ZOL_RLINE_NORECALL1 | ZOL_RLINE_NORECALL2;
            cmd->code = 3;
            st.out_seen = st.err_seen = 0;
            st.stmt_not_saved = 1;
            ok = rd_str(cmd->text, kStmtSize, err);
            break;
        }
        case 3:
            // Cleared as the statement arrives, so the response tells of output seen since then.
            st.out_seen = st.err_seen = 0;
            st.stmt_not_saved = 0;
            ok = rd_str(cmd->text, kStmtSize, err);
            break;
        case 8:
            ok = rd_u32(&cmd->u32a, err);
            break;
        case 9:
            ok = rd_u32(&cmd->u32a, err) && rd_u32(&cmd->u32b, err);
            break;
        case 10:
            ok = rd_u8(&cmd->u8a, err) && rd_u32(&cmd->u32a, err);
            break;
        case 11:
        case 12:
            ok = rd_u8(&cmd->u8a, err);
            break;
        case 13:
        case 14: {
            // The handle crosses as eight raw bytes. It is copied into cmd after the text has
            // arrived too, so a broken read leaves the old handle alone.
            uint8_t b[8];
            ok = ZOL_OPSCoreRead(kFdCmd, b, 8, err) && rd_str(cmd->text, kVarTextSize, err);
            if (ok) memcpy(&cmd->handle, b, 8);
            break;
        }
        case 15:
            ok = rd_u8(&cmd->u8a, err) && rd_u8(&cmd->u8b, err);
            break;
        case 16:
            ok = rd_u8(&cmd->u8a, err);
            break;
        case 18: {
            // Set before the first field is read. Whoever ends the command must clear it:
            // ops_process_breakpoint_info normally, or the loop when the read fails.
            st.bkpt_cmd_active = 1;
            // cmd is reused from one command to the next, so the fields are reset before reads
            // that may fail half way.
            cmd->bkpt_file[0] = '\0';
            cmd->bkpt_clear = 0;
            cmd->bkpt_count = 0;
            cmd->bkpt_entries = nullptr;
            uint32_t count = 0;
            ok = rd_str(cmd->bkpt_file, kBkptFileSize, err) && rd_u8(&cmd->bkpt_clear, err) && rd_u32(&count, err);
            if (ok) {
                cmd->bkpt_count = int(count);
                // A failure in here doesn't make ok false. The command counts as read, and the
                // missing entries are reported when it is carried out.
                read_bkpt_entries(cmd, err);
            }
            break;
        }
        // Commands without data end up here, and so do unknown codes, which ops_process_commands
        // then rejects.
        default:
            break;
    }
    *read_ok = ok ? 1 : 0;
    return 1;
}

// Sends the result of a statement: exit flag, output flags, time stamp, error byte, trailer. It
// must run before ops_process_commands is entered again, because that loop clears the error byte
// on each round.
int ops_send_zolstmt_response(int exit_seen, ZOL_OPS_ERR_T trailer, ZOL_OPS_ERRSTATE* err) {
    State& st = S();
    const char* stamp = "";
    // The stamp belongs to a statement that is still owed its response and went into the recall
    // buffer. In other cases an empty string keeps the field in place.
    if (st.stmt_owed && !st.stmt_not_saved) {
        if (const char* t = ZOL_RbufGetCurrentTimestamp()) stamp = t;
    }
    const uint8_t error_byte = uint8_t(ZOL_SysvErrorStateExAddr()->failed & 0xff);
    // Copied and cleared ahead of the writes, so the flags start fresh for the next statement even
    // when this response fails.
    const uint8_t out_seen = st.out_seen, err_seen = st.err_seen;
    st.out_seen = st.err_seen = 0;
    return put_code(ZOL_OPS_RSP_CMD_ZOLSTMT, err) && put_u8(exit_seen ? 1 : 0, err) && put_u8(out_seen, err) &&
           put_u8(err_seen, err) && put_cstr(stamp, err) && put_u8(error_byte, err) && put_trailer(trailer, err);
}

// Answers commands until one needs the caller: a statement, copied into line, an exit, waiting
// window events, or a failure. The mode decides whether events may interrupt the wait and whether
// a statement is accepted.
int ops_process_commands(int mode, char* line, int size, ZOL_OPS_ERRSTATE* err) {
    State& st = S();
    int widget_fd = -1;
    // Paired with the unlock at done. The loop is left by break or goto, and a return inside it
    // would keep the lock.
    if (mode == kModeEvents) ops_widget_lock(&widget_fd);
    static PendingCmd cmd;  // large; only the interpreter's thread reads commands
    int result = kCmdFail;
    for (;;) {
        ZOL_SysvErrorStateExAddr()->failed = 0;
        int read_ok = 0;
        if (!ops_pending_cmd(mode == kModeEvents, &read_ok, &cmd, err)) {
            result = kCmdEvents;
            break;
        }
        if (!read_ok) {
            // The read had already marked command 18 as active, and its handler won't run to clear
            // the mark.
            if (cmd.code == ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS) st.bkpt_cmd_active = 0;
            result = kCmdFail;
            break;
        }
        bool handled = true;
        switch (cmd.code) {
            case ZOL_OPS_CMD_EXIT:
                unix_ops_terminate_watchdog_thread();
                if (!put_code(ZOL_OPS_RSP_CMD_SHUTDOWN, err) || !put_trailer(ZOL_OPS_ERR_NONE, err)) {
                    handled = false;
                    break;
                }
                // Set after the client has been told of the shutdown. The goto is needed because a
                // break would leave the switch alone and read another command.
                st.exit_flag = 1;
                result = kCmdExit;
                goto done;
            case ZOL_OPS_CMD_ZOLSTMT:
                // After an exit has been executed no further statement can run. The client gets an
                // answer with the exit flag set and the loop goes on, so other commands are still
                // served.
                if (mode != kModeAfterExec) {
                    ZOL_StrBase_strbcopy(line, cmd.text, size_t(size));
                    result = kCmdStatement;
                    goto done;
                }
                handled = ops_send_zolstmt_response(1, ZOL_OPS_ERR_EXITSEEN, err);
                break;
            case ZOL_OPS_RSP_CMD_GETZOLERRCODE:
                handled = put_code(ZOL_OPS_RSP_CMD_GETZOLERRCODE, err) &&
                          put_u32(uint32_t(ZOL_SysvErrorStateAddr()->code), err) &&
                          put_trailer(ZOL_OPS_ERR_NONE, err);
                break;
            case ZOL_OPS_RSP_CMD_GETZOLERRSTATE:
                handled = ops_process_errstate(err);
                break;
            case ZOL_OPS_RSP_CMD_RESETERROR:
                // The error state is cleared first, then RETALL takes the interpreter back to the
                // main level, and the answer follows when both are done.
                ZOL_MessageResetSysvErrorState();
                ZOL_ExecuteStr("RETALL");
                handled = put_code(ZOL_OPS_RSP_CMD_RESETERROR, err) && put_trailer(ZOL_OPS_ERR_NONE, err);
                break;
            case ZOL_OPS_RSP_CMD_GETIDS:
                handled = ops_process_commands_getids(cmd.u32a, err);
                // Registered after the list has gone out, and not for a kind that was answered
                // with an error.
                if (handled && cmd.u32a <= 5 && st.want_rtn_notices) register_routine_notice();
                break;
            case ZOL_OPS_RSP_CMD_SETTTYDIMS:
                ZOL_FileTermSetSize(int(cmd.u32a), int(cmd.u32b));
                handled = put_code(ZOL_OPS_RSP_CMD_SETTTYDIMS, err) && put_trailer(ZOL_OPS_ERR_NONE, err);
                break;
            case ZOL_OPS_RSP_CMD_GETVARINFO_STACK:
                // The maximum crosses as u32; -1 (all frames) arrives as 0xffffffff.
                handled = PROXRUNCMD_GETVARINFO_STACK(cmd.u8a, static_cast<int32_t>(cmd.u32a), err);
                break;
            case ZOL_OPS_RSP_CMD_GETVARINFO_SYSV:
            case ZOL_OPS_RSP_CMD_GETVARINFO_HEAP:
                handled = PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(cmd.code, static_cast<ZOL_OPS_RSP_T>(cmd.code),
                                                             cmd.u8a, err);
                break;
            case ZOL_OPS_RSP_CMD_VARSETVALUE:
                handled = PROXRUNCMD_VARSETVALUE(cmd.handle, cmd.text, err);
                break;
            case ZOL_OPS_RSP_CMD_VARSETDISPIDX:
                handled = PROXRUNCMD_VARSETDISPIDX(cmd.handle, cmd.text, err);
                break;
            case ZOL_OPS_RSP_CMD_RBUF:
                handled = ops_process_rbuf(cmd.u8a, cmd.u8b, err);
                break;
            case ZOL_OPS_RSP_CMD_RBUF_HISTORY:
                handled = ops_process_rbuf_history(cmd.u8a, err);
                break;
            case ZOL_OPS_RSP_CMD_RBUF_CLEAR:
                ZOL_RbufClear();
                handled = put_code(ZOL_OPS_RSP_CMD_RBUF_CLEAR, err) && put_trailer(ZOL_OPS_ERR_NONE, err);
                break;
            case ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS:
                handled = ops_process_breakpoint_info(cmd.bkpt_file, cmd.bkpt_clear, cmd.bkpt_count,
                                                      cmd.bkpt_entries, err);
                // The array belongs to the command, and freeing null is harmless when there were
                // no entries. Setting the pointer to null keeps the reused cmd from holding a
                // freed address.
                free(cmd.bkpt_entries);
                cmd.bkpt_entries = nullptr;
                break;
            default: {
                ZOL_OPSCoreErrorBadprotocol(err);
                // The answer is written with an error state of its own, so a failing write can't
                // replace the protocol error in err. The loop then ends: the length of an unknown
                // command's data isn't known, and the next command couldn't be found.
                ZOL_OPS_ERRSTATE werr{};
                if (put_code(ZOL_OPS_RSP_BADPROTOCOL, &werr)) put_trailer(ZOL_OPS_ERR_BADPROTOCOL, &werr);
                handled = false;
                break;
            }
        }
        if (!handled) {
            result = kCmdFail;
            break;
        }
    }
done:
    if (mode == kModeEvents) ops_widget_unlock(widget_fd);
    return result;
}

// The interpreter asks here for its next line. It gets 1 with a statement in rl->buf, 2 when
// window events should be served first, and 0 when there is no line.
int zol_uicb_cb_RlineFromKbrd(int recall, int serve_events) {
    State& st = S();
    ZOL_RLINE_STATE* rl = ZOL_RlineGetState();
    if (!rl) return 0;
    if (recall == 0) ZOL_RbufReset();
    // A read made by a running program goes to the client as a notice. The owed statement is not
    // answered then, since it hasn't finished.
    if (!(rl->request & ZOL_RLINE_CMD)) {
        if (rl->request & ZOL_RLINE_PROG) return read_line_notice(rl, true);
        if (rl->request & ZOL_RLINE_INPUT) return read_line_notice(rl, false);
        return 0;
    }
    // In batch mode commands are read by ops_batchmode_msgloop instead.
    if (st.init.options & kInitBatch) return 0;
    g_statement_running = false;
    ZOL_OPS_ERRSTATE err{};
    // Being asked for a new command line means that the previous statement is finished, so its
    // response is due now, before waiting for the next command.
    if (st.stmt_owed) {
        // The time stamp goes with an owed statement: clear the flag after.
        const bool sent = ops_send_zolstmt_response(0, ZOL_OPS_ERR_NONE, &err);
        st.stmt_owed = 0;
        if (!sent) ops_abort(st.progname, &err);
    }
    // One more than the capacity, for the terminating zero that the copy writes.
    const int size = rl->capacity + 1;
    switch (ops_process_commands(serve_events ? kModeEvents : kModeWait, rl->buf, size, &err)) {
        case kCmdEvents:
            return 2;
        case kCmdStatement:
            break;
        case kCmdExit:
            // The exit is passed on as an ordinary statement, so the interpreter shuts down in its
            // usual way; the keyword spares it a confirmation nobody would answer.
            ZOL_StrBase_strbcopy(rl->buf, "EXIT,/NO_CONFIRM", size_t(size));
            break;
        case kCmdFail:
            ops_abort(st.progname, &err);
        default:
            return 0;
    }
    // The statement runs after this function returns, so its response is left to the next call.
    st.stmt_owed = 1;
    rl->len = int(strlen(rl->buf));
    g_statement_running = true;
    return 1;
}

// Does for batch mode what the line request does otherwise, but runs the statement itself and can
// answer straight away, without setting stmt_owed.
int ops_batchmode_msgloop(ZOL_OPS_ERRSTATE* err) {
    static char buf[kStmtSize];
    for (;;) {
        switch (ops_process_commands(kModeEvents, buf, sizeof buf, err)) {
            case kCmdEvents:
                // Events interrupted the wait for a command. They are processed by the
                // interpreter, and the loop then goes back to waiting.
                ZOL_ExecuteStr("WIDGET_PROCESS_EVENTS");
                break;
            case kCmdStatement: {
                int exit_flag = 0;
                g_statement_running = true;
                // exit_flag tells whether the statement asked to exit, which the response passes
                // on. The loop continues even then, until the client sends the exit command.
                ZOL_ExecuteStr2(buf, &exit_flag);
                g_statement_running = false;
                if (!ops_send_zolstmt_response(exit_flag != 0, ZOL_OPS_ERR_NONE, err)) return 0;
                break;
            }
            case kCmdExit:
                ops_exit();
            default:
                return 0;
        }
    }
}

}  // namespace proxrun
