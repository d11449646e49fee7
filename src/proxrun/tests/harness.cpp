/*
 * Runs a server process through the client library and gives tests its replies, notices and
 * output. Server::Start launches the process and hands its output pipe to OutputPipe, whose thread
 * keeps draining it. Wait is the one place that reads responses: it stores and answers notices on
 * the way to the code the caller wants, while a Deadline thread bounds the time spent. The
 * remaining functions inspect processes and descriptors through /proc and manage temporary source
 * files.
 */
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>

namespace proxrun_test {

OutputPipe::~OutputPipe() { Stop(); }

void OutputPipe::Start(int fd) {
    fd_ = fd;
    // Without O_NONBLOCK the read loop in ReadAvailable would block on an empty pipe while holding
    // mu_, and Take and Stop would hang behind it.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    th_ = std::thread([this] {
        while (!stop_.load()) {
            struct pollfd p = {fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long Stop waits in join, since the loop looks at stop_
            // only between polls.
            if (poll(&p, 1, 20) > 0) {
                std::lock_guard<std::mutex> l(mu_);
                ReadAvailable();
                // A hang-up can arrive together with unread data, so the loop leaves only once
                // POLLIN is gone. Staying after that would spin, because poll reports POLLHUP at
                // once every time.
                if (p.revents & POLLHUP && !(p.revents & POLLIN)) break;
            }
        }
    });
}

void OutputPipe::ReadAvailable() {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) {
            data_.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reached at end of file, or on EAGAIN when the pipe is empty for now.
        return;
    }
}

// Reads the pipe itself instead of relying on the thread, which may not have woken yet for the
// latest bytes. After Stop it still returns what had been collected.
std::string OutputPipe::Take() {
    std::lock_guard<std::mutex> l(mu_);
    if (fd_ >= 0) ReadAvailable();
    std::string s;
    s.swap(data_);
    return s;
}

void OutputPipe::Stop() {
    stop_ = true;
    // The join comes before the close so that the thread cannot poll a closed descriptor, or one
    // whose number has been reused. A second call finds nothing to join or close.
    if (th_.joinable()) th_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

Server::Server(Options o) : opt_(std::move(o)) {}

Server::~Server() {
    if (st_) ZOL_OPSShutdown(st_, 0, 0, nullptr);
    out_.Stop();
}

bool Server::Start() {
    ZOL_OPS_INIT_DATA ops{};
    ops.options = ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE | opt_.channel_options;
    if (!opt_.notices.empty()) {
        ops.options |= ZOL_OPS_OPT_NOTICES;
        ops.notices = opt_.notices.data();
        ops.num_notices = int(opt_.notices.size());
    }
    std::vector<char*> argv;
    for (auto& a : opt_.args) argv.push_back(const_cast<char*>(a.c_str()));
    // The terminating null is not counted in argc. The other pointers borrow from opt_.args, which
    // outlives the call.
    argv.push_back(nullptr);
    ZOL_INIT_DATA init{};
    init.options = opt_.init_flags;
    if (opt_.init_flags & kInitArgs) {
        init.argc = int(opt_.args.size());
        init.argv = argv.data();
    }
    ZOL_OPS_ERRSTATE err{};
    st_ = ZOL_OPSInit(&ops, &init, &err);
    if (!st_) return false;
    pid_ = ZOL_OPSAccessServerPid(st_);
    // Draining starts before the wait for the start-up reply; otherwise a server that prints a lot
    // early could fill the pipe and block before replying.
    out_.Start(ZOL_OPSAccessPipeStdout(st_));
    Reply r = Wait(ZOL_OPS_RSP_CMD_INIT);
    return r.ok && !r.body->cmd_init.init_failed;
}

namespace {

// Shuts the channel down in abort mode when a wait takes too long, which
// wakes the blocked reader.
class Deadline {
public:
    Deadline(ZOL_OPS_STATE_PTR st, int seconds) {
        th_ = std::thread([this, st, seconds] {
            std::unique_lock<std::mutex> l(mu_);
            // Returns false only if the time ran out with done_ still unset, so a spurious wake-up
            // does not trigger the shutdown.
            if (!cv_.wait_for(l, std::chrono::seconds(seconds), [this] { return done_; })) {
                fired_ = true;
                ZOL_OPSShutdown(st, 1, 0, nullptr);
            }
        });
    }
    // Setting done_ under the mutex keeps the wake-up from being lost between the predicate check
    // and the wait. The join guarantees that this thread no longer uses the channel once Wait
    // returns.
    ~Deadline() {
        {
            std::lock_guard<std::mutex> l(mu_);
            done_ = true;
        }
        cv_.notify_all();
        th_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread th_;
};

}  // namespace

Reply Server::Wait(ZOL_OPS_RSP_T code, int timeout_s) {
    Reply r;
    // One deadline covers the whole call, however many notices arrive in between.
    Deadline d(st_, timeout_s);
    for (;;) {
        ZOL_OPS_RSP_T got;
        if (!ZOL_OPSGetResponseCode(st_, 0, &got, &r.err)) return r;
        r.code = got;
        // Tested before the notice handling, so a notice code passed by the caller comes back as
        // the reply: it is neither stored in notices_ nor answered here.
        if (got == code) {
            r.ok = ZOL_OPSGetResponseBody(st_, got, r.body.get(), &r.err) != 0;
            return r;
        }
        // Codes below the first notice are replies to some other command. The body is still read,
        // then the wait fails with ZOL_OPS_ERR_UNEXPECTED.
        if (got < ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM) {
            ZOL_OPSGetResponseBody(st_, got, r.body.get(), &r.err);
            r.err.errcode = ZOL_OPS_ERR_UNEXPECTED;
            return r;
        }
        Notice n{got, std::make_unique<ZOL_OPS_RSPDATA>()};
        if (!ZOL_OPSGetResponseBody(st_, got, n.body.get(), &r.err)) return r;
        notices_.push_back(std::move(n));
        if (!Answer(got)) {
            r.err.errcode = ZOL_OPS_ERR_WRITE;
            return r;
        }
    }
}

// Returns true for notices that need no answer, so false means that sending an answer failed.
bool Server::Answer(ZOL_OPS_RSP_T code) {
    ZOL_OPS_ERRSTATE e{};
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM: return ZOL_OPSAnswerExitConfirm(st_, exit_confirm, &e);
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM: return ZOL_OPSAnswerResetSessionConfirm(st_, reset_confirm, &e);
        case ZOL_OPS_RSP_NOTICE_MOREQUERY: return ZOL_OPSAnswerMoreQuery(st_, more_choice, &e);
        case ZOL_OPS_RSP_NOTICE_GETKBRD: return ZOL_OPSAnswerGetKbrd(st_, kbrd_char, &e);
        case ZOL_OPS_RSP_NOTICE_READIOLINE: return ZOL_OPSAnswerReadIOLine(st_, io_line.c_str(), &e);
        case ZOL_OPS_RSP_NOTICE_READPROGLINE: {
            std::string line = "END";
            if (!prog_lines.empty()) {
                line = prog_lines.front();
                prog_lines.pop_front();
            }
            return ZOL_OPSAnswerReadProgLine(st_, line.c_str(), &e);
        }
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG: return ZOL_OPSAnswerModalMsg(st_, &e);
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR:
            if (opt_.channel_options & ZOL_OPS_OPT_COMPILE_ERR_ACK) return ZOL_OPSAnswerCompileErrConfirm(st_, &e);
            return true;
        default: return true;
    }
}

bool Server::Send(const std::string& text, bool nosave) {
    ZOL_OPS_ERRSTATE err{};
    return nosave ? ZOL_OPSCmdZOLStmtNoSave(st_, text.c_str(), &err) : ZOL_OPSCmdZOLStmt(st_, text.c_str(), &err);
}

Reply Server::Stmt(const std::string& text, bool nosave) {
    if (!Send(text, nosave)) return Reply{};
    return Wait(ZOL_OPS_RSP_CMD_ZOLSTMT);
}

bool Server::Shutdown() {
    ZOL_OPS_ERRSTATE err{};
    int ok = ZOL_OPSShutdown(st_, 0, 0, &err);
    // Cleared even on failure, so the destructor does not shut the same channel down again.
    st_ = nullptr;
    return ok != 0;
}

std::vector<ZOL_OPS_RSP_T> Server::NoticeCodes() const {
    std::vector<ZOL_OPS_RSP_T> v;
    for (auto& n : notices_) v.push_back(n.code);
    return v;
}

bool ProcessGone(pid_t pid) {
    // Signal 0 only tests for existence. A zombie still passes, hence the look at its state below.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return true;
    // The process name may itself contain parentheses, so the last one counts: in "12 (a) b) Z 1"
    // it is at index 8, and the state letter is at index 10.
    auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           (line[close_paren + 2] == 'Z' || line[close_paren + 2] == 'X');
}

bool WaitGone(pid_t pid, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (ProcessGone(pid)) return true;
        usleep(20000);
    }
    // A last check after the deadline, which also makes ms = 0 test once.
    return ProcessGone(pid);
}

std::vector<int> OpenFds() {
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    int self = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        // Leaves out the descriptor that opendir itself added to the listing.
        if (fd != self) fds.push_back(fd);
    }
    closedir(d);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::map<int, bool> ProcessFds(pid_t pid) {
    std::map<int, bool> m;
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* d = opendir((base + "/fd").c_str());
    if (!d) return m;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        std::ifstream info(base + "/fdinfo/" + e->d_name);
        std::string key;
        bool cloexec = false;
        while (info >> key) {
            if (key == "flags:") {
                std::string v;
                info >> v;
                // The flags are printed in octal: on x86 Linux "02000002" contains O_CLOEXEC
                // (02000000) and gives true, "0100002" gives false.
                cloexec = (strtoul(v.c_str(), nullptr, 8) & O_CLOEXEC) != 0;
                break;
            }
        }
        m[fd] = cloexec;
    }
    closedir(d);
    return m;
}

std::string ProcessCwd(pid_t pid) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buf, sizeof buf - 1);
    if (n < 0) return "";
    // readlink does not terminate the string; the size passed above leaves room for this byte.
    buf[n] = '\0';
    return buf;
}

ProFile::ProFile(const std::string& stem, const std::string& text) {
    std::string tmpl = "/tmp/" + stem + "_XXXXXX.pro";
    // The 4 is the length of ".pro". mkstemps replaces the X characters in place, so tmpl then
    // holds the real name.
    int fd = mkstemps(tmpl.data(), 4);
    if (fd < 0) return;
    bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    // path_ is set only after a complete write; a partly written file is removed here, and ok()
    // reports false.
    if (written) {
        path_ = tmpl;
    } else {
        unlink(tmpl.c_str());
    }
}

ProFile::~ProFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace proxrun_test
