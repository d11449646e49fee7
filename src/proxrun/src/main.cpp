// Process start, the start-up exchange, running the executive, exit and abort,
// the output diversion and the watchdog and post threads.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "proxrun.h"
#include "varinfo.h"

namespace proxrun {

namespace {

// Batch-file run: the file, then event processing, then the end.
char* g_batch_lines[4] = {nullptr, const_cast<char*>("WIDGET_PROCESS_EVENTS, /WHILE_MANAGED"),
                          const_cast<char*>("EXIT"), nullptr};

int ZOL_OPSCoreUnixCreatethread(pthread_t* handle, void* (*start)(void*), void* arg, ZOL_OPS_ERRSTATE* err) {
    memset(handle, 0, sizeof *handle);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (rc == 0) rc = pthread_create(handle, &attr, start, arg);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        errno = rc;
        ZOL_OPSCoreErrorSyscode(ZOL_OPS_ERR_UNIXCNTCRETHR, err);
        return 0;
    }
    return 1;
}

// Our parent was the client; once it is gone we are re-parented (to init or
// to a subreaper), so any other parent means the client died.
bool client_gone() { return getppid() != S().parent_pid; }

// A killed client cannot remove the variable segments it made, and nothing
// else would until reboot. Those we attached (mapped here, named after the
// client, still the same file under that name) are unlinked; the mappings
// stay valid. Reads only /proc/self/maps: safe beside a busy main thread.
void unlink_client_segments() {
    char prefix[64];
    snprintf(prefix, sizeof prefix, "/dev/shm/_GMEM$%d$", int(S().parent_pid));
    const size_t plen = strlen(prefix);
    FILE* f = fopen("/proc/self/maps", "re");
    if (!f) return;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        unsigned long long ino = 0;
        int at = 0;
        if (sscanf(line, "%*s %*s %*s %*s %llu %n", &ino, &at) != 1 || at <= 0) continue;
        char* path = line + at;
        path[strcspn(path, "\n")] = '\0';
        if (strncmp(path, prefix, plen) != 0) continue;
        const char* num = path + plen;
        if (!*num || strspn(num, "0123456789") != strlen(num)) continue;  // also skips " (deleted)"
        struct stat st;
        if (stat(path, &st) != 0 || st.st_ino != ino || st.st_uid != geteuid()) continue;
        shm_unlink(path + strlen("/dev/shm"));
    }
    fclose(f);
}

void* unix_ops_watchdog_thread(void*) {
    for (;;) {
        if (client_gone()) {
            unlink_client_segments();
            _exit(0);  // no cleanup: the main thread may be inside the interpreter
        }
        sleep(5);
    }
    return nullptr;
}

int ops_process_posts(ZOL_OPS_ERRSTATE* err) {
    for (;;) {
        uint8_t b = 0;
        if (!ZOL_OPSCoreRead(kFdPost, &b, 1, err)) return 0;
        if (b == 1) {
            if (g_statement_running.load()) ZOL_BailOut(1);
        } else if (b == 255) {
            if (g_statement_running.load()) ZOL_BailOut(1);
            return 1;
        } else {
            return 1;
        }
    }
}

void* unix_post_thread_proc(void*) {
    ZOL_OPS_ERRSTATE err{};
    ops_process_posts(&err);
    return nullptr;
}

int start_ops_pending_post_thread(ZOL_OPS_ERRSTATE* err) {
    pthread_t handle;
    return ZOL_OPSCoreUnixCreatethread(&handle, unix_post_thread_proc, nullptr, err);
}

void* ops_MemAllocPerm(size_t size, ZOL_OPS_ERRSTATE* err) {
    ZOL_SYS_ERROR_STATE rec;
    memset(&rec, 0, sizeof rec);
    void* p = ZOL_MemAllocPermErrstate(ZOL_MEMINT(size), nullptr, ZOL_MSG_SUPPRESS, &rec);
    if (!p) {
        const bool is_errno = rec.sys_code_type.slen > 0 && rec.sys_code_type.s &&
                              strcmp(rec.sys_code_type.s, "errno") == 0;
        if (err) {
            err->errcode = ZOL_OPS_ERR_CNTGETMEM;
            err->syscode_type = is_errno ? ZOL_OPS_SYSCODE_ERRNO : ZOL_OPS_SYSCODE_NONE;
            err->syscode = is_errno ? rec.sys_code[0] : 0;
        }
    }
    ZOL_MessageErrstateClear(&rec);
    return p;
}

int read_static_initdata_strarr(int* count_out, char*** vec_out, ZOL_OPS_ERRSTATE* err) {
    uint32_t count = 0;
    if (!ZOL_OPSCoreRead(kFdCmd, &count, 4, err)) return 0;
    if (count > 0x10000) {  // a command line, not a flood
        ZOL_OPSCoreErrorBadprotocol(err);
        return 0;
    }
    if (count_out) *count_out = int(count);
    auto** vec = static_cast<char**>(ops_MemAllocPerm((count + 1) * sizeof(char*), err));
    if (!vec) return 0;
    static char buf[kStmtSize];
    for (uint32_t i = 0; i < count; ++i) {
        if (!ZOL_OPSCoreReadString(kFdCmd, buf, sizeof buf, err)) return 0;
        size_t n = strlen(buf) + 1;
        auto* s = static_cast<char*>(ops_MemAllocPerm(n, err));
        if (!s) return 0;
        ZOL_StrBase_strbcopy(s, buf, n);
        vec[i] = s;
    }
    vec[count] = nullptr;
    *vec_out = vec;
    return 1;
}

}  // namespace

void ops_widget_lock(int* fd) {
    *fd = ZOL_UicbXGetConnectFD();
    if (*fd != -1) ZOL_UicbXSetTimer(0);
}

void ops_widget_unlock(int fd) {
    if (fd != -1) ZOL_UicbXSetTimer(1);
}

void unix_ops_terminate_watchdog_thread() {
    // Once only: the handle of a cancelled detached thread is not valid again.
    if (S().watchdog_running) {
        S().watchdog_running = false;
        pthread_cancel(S().watchdog);
    }
}

void ops_exit() {
    flush_output();
    unix_ops_terminate_watchdog_thread();
    if (!S().cleaned_up) {
        S().cleaned_up = 1;
        ZOL_Cleanup(0);
    }
    exit(0);
}

void ops_abort(const char* progname, const ZOL_OPS_ERRSTATE* err) {
    flush_output();
    // A channel that broke because the client died: its pipes close before
    // we are re-parented, so give that a moment to show.
    const bool broken = err && (err->errcode == ZOL_OPS_ERR_EOF || err->errcode == ZOL_OPS_ERR_READ ||
                                err->errcode == ZOL_OPS_ERR_WRITE);
    for (int i = 0; broken && i < 100 && !client_gone(); ++i) {
        const struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (client_gone()) unlink_client_segments();
    if (S().interp_started && !S().cleaned_up) {
        S().exit_flag = 1;
        S().cleaned_up = 1;
        ZOL_Cleanup(1);
    }
    ZOL_OPSCoreAbort(progname, err);
    exit(0);
}

void zol_uicb_cb_RuntimeError() {}

void ops_main() {
    State& st = S();
    ZOL_OPS_ERRSTATE err{};

    // 1. Nothing of the variable-information trees was sent yet.
    VarInfoInitCaches();

    // 2. Our own descriptors stay out of programs the interpreter starts.
    if (!ZOL_OPSCoreSetCloseOnExec(kFdCmd, &err) || !ZOL_OPSCoreSetCloseOnExec(kFdRsp, &err) ||
        !ZOL_OPSCoreSetCloseOnExec(kFdPost, &err))
        ops_abort(st.progname, &err);

    // 3. Threads.
    st.watchdog_running = false;
    if (!ZOL_OPSCoreUnixCreatethread(&st.watchdog, unix_ops_watchdog_thread, nullptr, &err))
        ops_abort(st.progname, &err);
    st.watchdog_running = true;
    if (!start_ops_pending_post_thread(&err)) ops_abort(st.progname, &err);

    // 4. Protocol version.
    uint8_t version = 0;
    if (!ZOL_OPSCoreRead(kFdCmd, &version, 1, &err)) ops_abort(st.progname, &err);
    if (version != ZOL_OPS_PROTOCOL_VERSION) {
        ZOL_OPSCoreErrorBadprotocol(&err);
        ZOL_OPS_ERRSTATE werr{};
        if (!put_code(ZOL_OPS_RSP_BADPROTOCOL, &werr) || !put_trailer(ZOL_OPS_ERR_BADPROTOCOL, &werr))
            ops_abort(st.progname, &werr);
        ops_abort(st.progname, &err);
    }

    // 5.-7. Options, init flags, command line.
    uint32_t flags = 0;
    if (!ZOL_OPSCoreRead(kFdCmd, &st.client_options, 4, &err) || !ZOL_OPSCoreRead(kFdCmd, &flags, 4, &err))
        ops_abort(st.progname, &err);
    st.init.options = flags;
    if (flags & kInitArgs) {
        if (!read_static_initdata_strarr(&st.init.argc, &st.init.argv, &err)) ops_abort(st.progname, &err);
    }

    // 8.-11. Output, the line request and the notices the client wants.
    uint32_t n = 0;
    if (!ZOL_OPSCoreRead(kFdCmd, &n, 4, &err)) ops_abort(st.progname, &err);
    ZOL_ToutPush(divert_output);
    ZOL_UicbRegRlineFromKbrd(zol_uicb_cb_RlineFromKbrd);
    bool answers = false;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t code = 0;
        if (!ZOL_OPSCoreRead(kFdCmd, &code, 1, &err)) ops_abort(st.progname, &err);
        if (ZOL_OPSCoreResponseNeedsAnswer(static_cast<ZOL_OPS_RSP_T>(code))) answers = true;
        register_notice(code);
    }
    if (answers && !ZOL_OPSCoreSetCloseOnExec(kFdAns, &err)) ops_abort(st.progname, &err);

    // 12. What the server adds.
    st.init.options |= kInitServerAdds;
    st.out_seen = st.err_seen = 0;

    // 13. The command line: options and a batch file.
    int exec_argc = st.init.argc;
    char** exec_argv = nullptr;
    char* batch_file = nullptr;
    if (exec_argc > 0) {
        // The call may rearrange the vector it is given: hand it a copy so the
        // start-up data keeps the full command line.
        exec_argv = static_cast<char**>(ops_MemAllocPerm((exec_argc + 1) * sizeof(char*), &err));
        if (!exec_argv) ops_abort(st.progname, &err);
        memcpy(exec_argv, st.init.argv, (exec_argc + 1) * sizeof(char*));
        int count = exec_argc;
        ZOL_ULONG extra = 0;
        void* unused = nullptr;
        char* batch = nullptr;
        if (ZOL_CmdLineProcess(&count, exec_argv, &extra, &unused, &batch) == nullptr) {
            // Accepted: the call has dropped the program name itself.
            st.init.options |= extra;
            exec_argc = count;
            batch_file = batch;
        } else {
            memcpy(exec_argv, st.init.argv, (exec_argc + 1) * sizeof(char*));
        }
    }

    // 14. Start the interpreter.
    st.interp_started = ZOL_Initialize(&st.init);
    ZOL_UicbRegRuntimeError(zol_uicb_cb_RuntimeError);

    // 15. Reply.
    const uint8_t out_seen = st.out_seen, err_seen = st.err_seen;
    st.out_seen = st.err_seen = 0;
    if (!put_code(ZOL_OPS_RSP_CMD_INIT, &err) || !put_u8(out_seen, &err) || !put_u8(err_seen, &err) ||
        !put_u8(st.interp_started ? 0 : 1, &err))
        ops_abort(st.progname, &err);
    if (!st.interp_started) {
        // 16. The client acknowledges the failure before we go.
        if (!put_trailer(ZOL_OPS_ERR_INITFAIL, &err)) ops_abort(st.progname, &err);
        ZOL_OPS_ERRSTATE aerr{};
        ZOL_OPSServerReadAnswerResponseCode(kFdAns, ZOL_OPS_RSP_CMD_INIT, &aerr);
        ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_INITFAIL, &err);
        ops_abort(st.progname, &err);
    }
    if (!put_trailer(ZOL_OPS_ERR_NONE, &err)) ops_abort(st.progname, &err);
    st.exit_confirm_count = 0;

    // The executive.
    const bool batch_mode = st.init.options & kInitBatch;
    if (batch_file && *batch_file) {
        g_batch_lines[0] = batch_file;
        ZOL_Executive(2, 3, g_batch_lines);
        st.cleaned_up = 1;
        ZOL_Cleanup(1);
    } else if (batch_mode) {
        ZOL_Executive(2, 0, nullptr);
        ops_batchmode_msgloop(&err);
        ops_abort(st.progname, &err);
    } else {
        ZOL_Executive(1, exec_argc, exec_argc > 0 ? exec_argv : nullptr);
    }
    g_statement_running = false;
    if (!batch_mode) {
        if (st.stmt_owed) {
            const bool sent = ops_send_zolstmt_response(1, ZOL_OPS_ERR_NONE, &err);
            st.stmt_owed = 0;
            if (!sent) ops_abort(st.progname, &err);
        }
        if (st.exit_confirm_count == 1) {
            if (!put_code(ZOL_OPS_RSP_NOTICE_EXIT_DONE, &err)) ops_abort(st.progname, &err);
        }
    }
    if (st.exit_flag) ops_exit();
    if (ops_process_commands(kModeAfterExec, nullptr, 0, &err) == kCmdExit) ops_exit();
    ops_abort(st.progname, &err);
}

}  // namespace proxrun

int main(int argc, char** argv) {
    using namespace proxrun;
    State& st = S();
    st.progname = argc > 0 && argv[0] ? argv[0] : "proxrun";
    st.parent_pid = getppid();
    // A client that went away must not kill us in the middle of a write: the
    // write fails, and the abort path cleans the interpreter up.
    signal(SIGPIPE, SIG_IGN);
    setsid();
    setbuf(stdout, nullptr);
    setbuf(stderr, nullptr);
    if (argc > 1 && argv[1]) {
        if (chdir(argv[1]) != 0) {
            // Not fatal: the interpreter starts in the inherited directory.
        }
    }
    ops_main();
}
