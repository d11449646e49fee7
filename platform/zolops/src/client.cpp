// Client side: starting the server, commands, responses, answers, shutdown.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "reader.h"
#include "zolops_testing.h"

extern char** environ;

using namespace zolops;

namespace {

constexpr int kOrderlyExitMs = 5000;  // answer to the exit command, then the process end

#define ERRSTATE_OR_LOCAL(err)    \
    ZOL_OPS_ERRSTATE err##_local; \
    if (!(err)) (err) = &err##_local; \
    ClearErr(err)

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool Usable(ZOL_OPS_STATE_S* s, ZOL_OPS_ERRSTATE* err) {
    if (!s) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return false;
    }
    if (s->abort_mode.load()) {
        SetErr(err, ZOL_OPS_ERR_ABORTMODE);
        return false;
    }
    return true;
}

// Texts must fit the server's field with its terminator.
bool FitsField(const char* text, size_t limit, ZOL_OPS_ERRSTATE* err) {
    if (!text) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return false;
    }
    if (strnlen(text, limit) >= limit) {
        SetErr(err, ZOL_OPS_ERR_STRTOOLONG);
        return false;
    }
    return true;
}

int SendOn(ZOL_OPS_STATE_S* s, std::mutex& m, int& fd, const Writer& w, ZOL_OPS_ERRSTATE* err) {
    std::lock_guard<std::mutex> lock(m);
    if (s->abort_mode.load()) {
        SetErr(err, ZOL_OPS_ERR_ABORTMODE);
        return 0;
    }
    return WriteAll(fd, w.Bytes().data(), w.Bytes().size(), true, err) ? 1 : 0;
}

int SendCmd(ZOL_OPS_STATE_S* s, const Writer& w, ZOL_OPS_ERRSTATE* err) {
    if (!Usable(s, err)) return 0;
    return SendOn(s, s->cmd_mtx, s->fd_cmd, w, err);
}

int SendAnswer(ZOL_OPS_STATE_S* s, const Writer& w, ZOL_OPS_ERRSTATE* err) {
    if (!Usable(s, err)) return 0;
    return SendOn(s, s->ans_mtx, s->fd_ans, w, err);
}

int SimpleCmd(ZOL_OPS_STATE_S* s, uint8_t code, ZOL_OPS_ERRSTATE* err) {
    Writer w;
    w.U8(code);
    return SendCmd(s, w, err);
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string DirOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Moves a descriptor above the server's range so that placing the server's
// descriptors never overwrites another source.
bool LiftAbove5(int& fd) {
    if (fd > 5) return true;
    int nfd = fcntl(fd, F_DUPFD_CLOEXEC, 6);
    if (nfd < 0) return false;
    close(fd);
    fd = nfd;
    return true;
}

void KillAndReap(ZOL_OPS_STATE_S* s, int signo) {
    if (s->pid <= 0 || s->reaped) return;
    kill(s->pid, signo);
    while (waitpid(s->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    s->reaped = true;
}

// Waits up to ms for the server to end by itself; true when it was reaped.
bool ReapWithin(ZOL_OPS_STATE_S* s, int ms) {
    if (s->pid <= 0 || s->reaped) return true;
    int64_t deadline = NowMs() + ms;
    for (;;) {
        pid_t r = waitpid(s->pid, nullptr, WNOHANG);
        if (r == s->pid || (r < 0 && errno == ECHILD)) {
            s->reaped = true;
            return true;
        }
        if (NowMs() >= deadline) return false;
        usleep(5000);
    }
}

void FreeState(ZOL_OPS_STATE_S* s) {
    CloseFd(s->fd_cmd);
    CloseFd(s->fd_ans);
    CloseFd(s->fd_int);
    CloseFd(s->fd_rsp);
    if (!s->out_handed_out) CloseFd(s->fd_out);
    delete s;
}

bool SkipPending(ZOL_OPS_STATE_S* s, ZOL_OPS_ERRSTATE* err) {
    if (s->have_code) {
        auto scratch = std::make_unique<ZOL_OPS_RSPDATA>();
        ZOL_OPS_ERRSTATE e;
        ClearErr(&e);
        s->have_code = false;
        bool broken = false;
        if (!DecodeBody(s, s->cur_code, scratch.get(), &e, &broken) && broken) {
            if (err) *err = e;
            return false;
        }
    }
    Reader r(s, err);
    while (s->xdata_left > 0) {
        uint32_t len;
        if (!r.U32(&len)) return false;
        if (len > kMaxWireString) {
            SetErr(err, ZOL_OPS_ERR_BADPROTOCOL);
            return false;
        }
        if (!r.Skip(len)) return false;
        --s->xdata_left;
    }
    return true;
}

int ReadCode(ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T* code, ZOL_OPS_ERRSTATE* err) {
    if (!SkipPending(s, err)) return 0;
    Reader r(s, err);
    uint32_t c;
    if (!r.U32(&c)) return 0;
    if (!IsKnownResponse(c)) {
        SetErr(err, ZOL_OPS_ERR_BADPROTOCOL);
        return 0;
    }
    s->cur_code = static_cast<ZOL_OPS_RSP_T>(c);
    s->have_code = true;
    *code = s->cur_code;
    return 1;
}

int ReadBody(ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body, ZOL_OPS_ERRSTATE* err) {
    if (!s->have_code || code != s->cur_code) {
        SetErr(err, ZOL_OPS_ERR_UNEXPECTED);
        return 0;
    }
    s->have_code = false;
    std::unique_ptr<ZOL_OPS_RSPDATA> scratch;
    if (!body) {
        scratch = std::make_unique<ZOL_OPS_RSPDATA>();
        body = scratch.get();
    }
    return DecodeBody(s, code, body, err) ? 1 : 0;
}

int GetXData(ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T kind, char* buf, int size, ZOL_OPS_ERRSTATE* err) {
    if (!Usable(s, err)) return 0;
    if (!buf || size <= 0) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(s->rd_mtx);
    buf[0] = '\0';
    if (s->have_code || s->xdata_left == 0 || s->xdata_kind != kind) {
        SetErr(err, ZOL_OPS_ERR_NOXDATA);
        return 0;
    }
    Reader r(s, err);
    if (!r.Str(buf, static_cast<size_t>(size))) return 0;
    --s->xdata_left;
    return 1;
}

bool FindServer(const ZOL_OPS_INIT_DATA* ops, std::string* path, ZOL_OPS_ERRSTATE* err) {
    const std::string prog = std::string("/") + ZOL_OPS_SERVER_PROGRAM;
    if (ops->options & ZOL_OPS_OPT_SERVER_DIR) {
        if (!ops->server_dir || !*ops->server_dir) {
            SetErr(err, ZOL_OPS_ERR_BADARG);
            return false;
        }
        *path = ops->server_dir + prog;
        if (Executable(*path)) return true;
        SetSysErr(err, ZOL_OPS_ERR_NOSERVER, errno);
        return false;
    }
    // The runtime tree: beside this library, else below $ZOL_DIR.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ZOL_OPSInit), &info) && info.dli_fname) {
        char real[PATH_MAX];
        if (realpath(info.dli_fname, real)) {
            *path = DirOf(real) + prog;
            if (Executable(*path)) return true;
        }
    }
    if (const char* root = getenv("ZOL_DIR"); root && *root) {
        *path = std::string(root) + "/bin/bin.linux.x86_64" + prog;
        if (Executable(*path)) return true;
    }
    SetErr(err, ZOL_OPS_ERR_NOSERVER);
    return false;
}

bool BuildStartup(const ZOL_OPS_INIT_DATA* ops, const ZOL_INIT_DATA* init, Writer* w, ZOL_OPS_ERRSTATE* err) {
    const uint32_t flags = init ? init->options : 0;
    w->U8(ZOL_OPS_PROTOCOL_VERSION);
    w->U32(ops->options);
    w->U32(flags);
    if (flags & 0x20000) {
        int argc = (init->argv && init->argc > 0) ? init->argc : 0;
        for (int i = 0; i < argc; ++i)
            if (!FitsField(init->argv[i], ZOL_OPS_MAX_ZOLSTMT, err)) return false;
        w->U32(static_cast<uint32_t>(argc));
        for (int i = 0; i < argc; ++i) w->Str(init->argv[i]);
    }
    int n = 0;
    if ((ops->options & ZOL_OPS_OPT_NOTICES) && ops->notices && ops->num_notices > 0) n = ops->num_notices;
    w->U32(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) w->U8(static_cast<uint8_t>(ops->notices[i]));
    return true;
}

ZOL_OPS_STATE_S* Spawn(const std::string& path, const ZOL_OPS_INIT_DATA* ops, ZOL_OPS_ERRSTATE* err) {
    int cmd[2] = {-1, -1}, rsp[2] = {-1, -1}, ans[2] = {-1, -1}, intr[2] = {-1, -1}, out[2] = {-1, -1};
    int file_fd = -1;
    const bool capture = ops->options & ZOL_OPS_OPT_CAPTURE;
    const bool to_pipe = capture && (ops->options & ZOL_OPS_OPT_OUT_PIPE);
    const bool to_file = capture && !to_pipe && (ops->options & ZOL_OPS_OPT_OUT_FILE);
    auto cleanup = [&] {
        for (int* p : {cmd, rsp, ans, intr, out}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
        CloseFd(file_fd);
    };
    if (pipe2(cmd, O_CLOEXEC) || pipe2(rsp, O_CLOEXEC) || pipe2(ans, O_CLOEXEC) || pipe2(intr, O_CLOEXEC) ||
        (to_pipe && pipe2(out, O_CLOEXEC))) {
        SetSysErr(err, ZOL_OPS_ERR_PIPE, errno);
        cleanup();
        return nullptr;
    }
    // The server writes its output in 64 KiB blocks: with the default
    // capacity of one block it waited on the reader after every block.
    // Without the room (a user's pipe quota) it just waits as before.
    if (to_pipe) fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    if (to_file) {
        if (!ops->stdout_file || !*ops->stdout_file) {
            SetErr(err, ZOL_OPS_ERR_BADARG);
            cleanup();
            return nullptr;
        }
        file_fd = open(ops->stdout_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (file_fd < 0) {
            SetSysErr(err, ZOL_OPS_ERR_FILE, errno);
            cleanup();
            return nullptr;
        }
    }
    if (!LiftAbove5(cmd[0]) || !LiftAbove5(rsp[1]) || !LiftAbove5(ans[0]) || !LiftAbove5(intr[0]) ||
        (to_pipe && !LiftAbove5(out[1])) || (to_file && !LiftAbove5(file_fd))) {
        SetSysErr(err, ZOL_OPS_ERR_PIPE, errno);
        cleanup();
        return nullptr;
    }
    const int out_fd = to_pipe ? out[1] : file_fd;

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&fa, cmd[0], 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
    }
    posix_spawn_file_actions_adddup2(&fa, rsp[1], 3);
    posix_spawn_file_actions_adddup2(&fa, ans[0], 4);
    posix_spawn_file_actions_adddup2(&fa, intr[0], 5);
    posix_spawn_file_actions_addclosefrom_np(&fa, 6);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char cwd[PATH_MAX];
    std::string prog = path;
    char* argv[3] = {prog.data(), nullptr, nullptr};
    if (getcwd(cwd, sizeof cwd)) argv[1] = cwd;
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        SetSysErr(err, ZOL_OPS_ERR_EXEC, rc);
        cleanup();
        return nullptr;
    }

    auto* s = new (std::nothrow) ZOL_OPS_STATE_S;
    if (!s) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        cleanup();
        return nullptr;
    }
    s->pid = pid;
    s->fd_cmd = cmd[1];
    cmd[1] = -1;
    s->fd_rsp = rsp[0];
    rsp[0] = -1;
    s->fd_ans = ans[1];
    ans[1] = -1;
    s->fd_int = intr[1];
    intr[1] = -1;
    s->fd_out = out[0];
    out[0] = -1;
    cleanup();  // the server's ends now live only in the server
    return s;
}

}  // namespace

extern "C" {

ZOL_OPS_STATE_PTR ZOL_OPSInit(const ZOL_OPS_INIT_DATA* ops, const ZOL_INIT_DATA* init, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    try {
        if (!ops) {
            SetErr(err, ZOL_OPS_ERR_BADARG);
            return nullptr;
        }
        Writer startup;
        if (!BuildStartup(ops, init, &startup, err)) return nullptr;
        std::string path;
        if (!FindServer(ops, &path, err)) return nullptr;
        ZOL_OPS_STATE_S* s = Spawn(path, ops, err);
        if (!s) return nullptr;
        if (!WriteAll(s->fd_cmd, startup.Bytes().data(), startup.Bytes().size(), true, err)) {
            KillAndReap(s, SIGKILL);
            FreeState(s);
            return nullptr;
        }
        return s;
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return nullptr;
    }
}

int ZOL_OPSShutdown(ZOL_OPS_STATE_PTR s, int mode, int /*reserved*/, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (!s || (mode != 0 && mode != 1)) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    if (mode == 1) {
        s->abort_mode.store(true);
        {
            std::lock_guard<std::mutex> lock(s->cmd_mtx);
            CloseFd(s->fd_cmd);
        }
        {
            std::lock_guard<std::mutex> lock(s->ans_mtx);
            CloseFd(s->fd_ans);
        }
        {
            std::lock_guard<std::mutex> lock(s->int_mtx);
            CloseFd(s->fd_int);
        }
        // Ending the server closes its end of the responses, which wakes a blocked reader.
        KillAndReap(s, SIGKILL);
        return 1;
    }
    int ok = 1;
    if (!s->abort_mode.load() && !s->reaped) {
        bool answered = false;
        try {
            std::lock_guard<std::recursive_mutex> lock(s->rd_mtx);
            ZOL_OPS_ERRSTATE e;
            ClearErr(&e);
            s->deadline_ms = NowMs() + kOrderlyExitMs;
            if (SimpleCmd(s, ZOL_OPS_CMD_EXIT, &e)) {
                ZOL_OPS_RSP_T code = ZOL_OPS_RSP_NONE;
                while (ReadCode(s, &code, &e) && code != ZOL_OPS_RSP_CMD_SHUTDOWN) {
                }
                answered = code == ZOL_OPS_RSP_CMD_SHUTDOWN;
                s->have_code = false;
            }
            s->deadline_ms = -1;
        } catch (...) {
        }
        CloseFd(s->fd_cmd);
        CloseFd(s->fd_ans);
        CloseFd(s->fd_int);
        // A server that did not take the exit command (busy or hung) is not waited for again.
        if (!ReapWithin(s, answered ? kOrderlyExitMs : 100)) {
            KillAndReap(s, SIGKILL);
            SetErr(err, ZOL_OPS_ERR_TIMEOUT);
            ok = 0;
        }
    } else {
        KillAndReap(s, SIGKILL);
    }
    FreeState(s);
    return ok;
}

int ZOL_OPSAccessPipeStdout(ZOL_OPS_STATE_PTR s) {
    if (!s || s->fd_out < 0) return -1;
    s->out_handed_out = true;
    return s->fd_out;
}

int ZOL_OPSAccessModeAbort(ZOL_OPS_STATE_PTR s) { return s && s->abort_mode.load() ? 1 : 0; }

int ZOL_OPSAccessServerPid(ZOL_OPS_STATE_PTR s) { return s && !s->reaped ? static_cast<int>(s->pid) : -1; }

int ZOL_OPSSendInterrupt(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (!Usable(s, err)) return 0;
    Writer w;
    w.U8(1);
    return SendOn(s, s->int_mtx, s->fd_int, w, err);
}

static int StmtCmd(ZOL_OPS_STATE_PTR s, uint8_t code, const char* stmt, ZOL_OPS_ERRSTATE* err) {
    if (!FitsField(stmt, ZOL_OPS_MAX_ZOLSTMT, err)) return 0;
    try {
        Writer w;
        w.U8(code);
        w.Str(stmt);
        return SendCmd(s, w, err);
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return 0;
    }
}

int ZOL_OPSCmdZOLStmt(ZOL_OPS_STATE_PTR s, const char* stmt, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return StmtCmd(s, ZOL_OPS_CMD_ZOLSTMT, stmt, err);
}

int ZOL_OPSCmdZOLStmtNoSave(ZOL_OPS_STATE_PTR s, const char* stmt, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return StmtCmd(s, ZOL_OPS_CMD_ZOLSTMT_NOSAVE, stmt, err);
}

int ZOL_OPSCmdGetErrorCode(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return SimpleCmd(s, ZOL_OPS_RSP_CMD_GETZOLERRCODE, err);
}

int ZOL_OPSCmdGetErrorState(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return SimpleCmd(s, ZOL_OPS_RSP_CMD_GETZOLERRSTATE, err);
}

int ZOL_OPSCmdClearErrorState(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return SimpleCmd(s, ZOL_OPS_RSP_CMD_RESETERROR, err);
}

int ZOL_OPSCmdGetids(ZOL_OPS_STATE_PTR s, ZOL_OPS_CMD_GETIDS_T kind, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (static_cast<unsigned>(kind) > ZOL_OPS_GETIDS_SYSFUN) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_GETIDS);
    w.U32(static_cast<uint32_t>(kind));
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdSetTTYDims(ZOL_OPS_STATE_PTR s, int lines, int columns, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_SETTTYDIMS);
    w.U32(static_cast<uint32_t>(lines));
    w.U32(static_cast<uint32_t>(columns));
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdGetVarInfoStack(ZOL_OPS_STATE_PTR s, int maxFrames, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_GETVARINFO_STACK);
    w.U8(0);  // reset: the server's saved tree stays in use
    w.U32(static_cast<uint32_t>(maxFrames));
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdGetVarInfoSysv(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_GETVARINFO_SYSV);
    w.U8(0);
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdGetVarInfoHeap(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_GETVARINFO_HEAP);
    w.U8(0);
    return SendCmd(s, w, err);
}

static int VarTextCmd(ZOL_OPS_STATE_PTR s, uint8_t code, uint64_t handle, const char* text,
                      ZOL_OPS_ERRSTATE* err) {
    if (!FitsField(text, ZOL_OPS_MAX_VARTEXT, err)) return 0;
    Writer w;
    w.U8(code);
    w.U64(handle);
    w.Str(text);
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdVarSetValue(ZOL_OPS_STATE_PTR s, uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return VarTextCmd(s, ZOL_OPS_RSP_CMD_VARSETVALUE, handle, text, err);
}

int ZOL_OPSCmdVarSetDispIdx(ZOL_OPS_STATE_PTR s, uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return VarTextCmd(s, ZOL_OPS_RSP_CMD_VARSETDISPIDX, handle, text, err);
}

int ZOL_OPSCmdRbuf(ZOL_OPS_STATE_PTR s, uint8_t back, uint8_t stamp, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_RBUF);
    w.U8(back);
    w.U8(stamp);
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdRbufHistory(ZOL_OPS_STATE_PTR s, uint8_t stamp, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U8(ZOL_OPS_RSP_CMD_RBUF_HISTORY);
    w.U8(stamp);
    return SendCmd(s, w, err);
}

int ZOL_OPSCmdRbufClear(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return SimpleCmd(s, ZOL_OPS_RSP_CMD_RBUF_CLEAR, err);
}

int ZOL_OPSCmdUpdateBreakpoints(ZOL_OPS_STATE_PTR s, const char* file, const ZOL_OPS_BKPTINFO_T* entries,
                                int count, uint8_t clearAll, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (count < 0 || (count > 0 && !entries)) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    if (!file) file = "";
    if (!FitsField(file, ZOL_OPS_MAX_BKPTFILE, err)) return 0;
    for (int i = 0; i < count; ++i)
        if (!FitsField(entries[i].fname, ZOL_OPS_MAX_FNAME, err) ||
            !FitsField(entries[i].break_cond, ZOL_OPS_MAX_FNAME, err))
            return 0;
    try {
        Writer w;
        w.U8(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS);
        w.Str(file);
        w.U8(clearAll);
        w.U32(static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            const ZOL_OPS_BKPTINFO_T& e = entries[i];
            w.Str(e.fname);
            w.U32(static_cast<uint32_t>(e.lineno));
            w.U32(static_cast<uint32_t>(e.break_flags));
            w.U8(e.break_once);
            w.U32(static_cast<uint32_t>(e.break_after));
            w.U8(e.on_recompile);
            w.Str(e.break_cond);
        }
        return SendCmd(s, w, err);
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return 0;
    }
}

int ZOL_OPSGetResponseCode(ZOL_OPS_STATE_PTR s, int /*reserved*/, ZOL_OPS_RSP_T* code, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (!code) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    *code = ZOL_OPS_RSP_NONE;
    if (!Usable(s, err)) return 0;
    try {
        std::lock_guard<std::recursive_mutex> lock(s->rd_mtx);
        return ReadCode(s, code, err);
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return 0;
    }
}

int ZOL_OPSGetResponseBody(ZOL_OPS_STATE_PTR s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body,
                           ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (!Usable(s, err)) return 0;
    try {
        std::lock_guard<std::recursive_mutex> lock(s->rd_mtx);
        return ReadBody(s, code, body, err);
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return 0;
    }
}

int ZOL_OPSProcessResponseUntil(ZOL_OPS_STATE_PTR s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body,
                                ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    if (!Usable(s, err)) return 0;
    try {
        std::lock_guard<std::recursive_mutex> lock(s->rd_mtx);
        for (;;) {
            ZOL_OPS_RSP_T got;
            if (!ReadCode(s, &got, err)) return 0;
            if (got == code) return ReadBody(s, got, body, err);
        }
    } catch (...) {
        SetErr(err, ZOL_OPS_ERR_CNTGETMEM);
        return 0;
    }
}

int ZOL_OPSGetXDataCmdGetids(ZOL_OPS_STATE_PTR s, char* buf, int size, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return GetXData(s, ZOL_OPS_RSP_CMD_GETIDS, buf, size, err);
}

int ZOL_OPSGetXDataCmdRbufHistory(ZOL_OPS_STATE_PTR s, char* buf, int size, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return GetXData(s, ZOL_OPS_RSP_CMD_RBUF_HISTORY, buf, size, err);
}

static int AnswerU8(ZOL_OPS_STATE_PTR s, ZOL_OPS_RSP_T code, const uint8_t* v, ZOL_OPS_ERRSTATE* err) {
    Writer w;
    w.U32(static_cast<uint32_t>(code));
    if (v) w.U8(*v);
    return SendAnswer(s, w, err);
}

static int AnswerLine(ZOL_OPS_STATE_PTR s, ZOL_OPS_RSP_T code, const char* line, ZOL_OPS_ERRSTATE* err) {
    if (!line) line = "";
    if (!FitsField(line, ZOL_OPS_MAX_ZOLSTMT, err)) return 0;
    Writer w;
    w.U32(static_cast<uint32_t>(code));
    w.Str(line);
    return SendAnswer(s, w, err);
}

int ZOL_OPSAnswerExitConfirm(ZOL_OPS_STATE_PTR s, uint8_t confirm, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, &confirm, err);
}

int ZOL_OPSAnswerResetSessionConfirm(ZOL_OPS_STATE_PTR s, uint8_t confirm, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, &confirm, err);
}

int ZOL_OPSAnswerMoreQuery(ZOL_OPS_STATE_PTR s, uint8_t choice, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_NOTICE_MOREQUERY, &choice, err);
}

int ZOL_OPSAnswerGetKbrd(ZOL_OPS_STATE_PTR s, uint32_t ch, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    Writer w;
    w.U32(ZOL_OPS_RSP_NOTICE_GETKBRD);
    w.U32(ch);
    return SendAnswer(s, w, err);
}

int ZOL_OPSAnswerReadIOLine(ZOL_OPS_STATE_PTR s, const char* line, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerLine(s, ZOL_OPS_RSP_NOTICE_READIOLINE, line, err);
}

int ZOL_OPSAnswerReadProgLine(ZOL_OPS_STATE_PTR s, const char* line, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerLine(s, ZOL_OPS_RSP_NOTICE_READPROGLINE, line, err);
}

int ZOL_OPSAnswerModalMsg(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_NOTICE_MODAL_MSG, nullptr, err);
}

int ZOL_OPSAnswerCompileErrConfirm(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, nullptr, err);
}

int ZOL_OPSAnswerZOLInitFailure(ZOL_OPS_STATE_PTR s, ZOL_OPS_ERRSTATE* err) {
    ERRSTATE_OR_LOCAL(err);
    return AnswerU8(s, ZOL_OPS_RSP_CMD_INIT, nullptr, err);
}

ZOL_OPS_STATE_PTR zolops_testing_AttachChannel(int fd_cmd, int fd_rsp, int fd_ans, int fd_int) {
    auto* s = new (std::nothrow) ZOL_OPS_STATE_S;
    if (!s) return nullptr;
    s->fd_cmd = fd_cmd;
    s->fd_rsp = fd_rsp;
    s->fd_ans = fd_ans;
    s->fd_int = fd_int;
    s->reaped = true;  // no process behind it
    return s;
}

}  // extern "C"
