// The client side against a real server process: the stand-in built from the
// server-side calls (fake_server.cpp).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "zolops/zol_ops.h"

namespace {

// Order and count both matter: the args statement expects the numbers back as 2,21,29,31,22, and
// Options passes a literal 5.
const ZOL_OPS_RSP_T kNotices[] = {ZOL_OPS_RSP_CMD_INIT, ZOL_OPS_RSP_NOTICE_EXIT_DONE,
                                  ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE, ZOL_OPS_RSP_NOTICE_BMLNOTIFY,
                                  ZOL_OPS_RSP_NOTICE_READIOLINE};

int CountFds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

std::set<int> OpenFds() {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
    // The listing includes the descriptor opendir holds, which must be looked up while d is still
    // open.
    fds.erase(dirfd(d));
    closedir(d);
    return fds;
}

// ECHILD means the child has already been waited for. A running child gives 0, and a zombie is
// collected by this very call, so both count as not reaped.
bool Reaped(int pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Passing 0 turns output capture off. The result only points at kNotices and a string literal,
// which both outlive it.
ZOL_OPS_INIT_DATA Options(uint32_t capture = ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE) {
    ZOL_OPS_INIT_DATA ops{};
    ops.options = ZOL_OPS_OPT_NOTICES | ZOL_OPS_OPT_SERVER_DIR | capture;
    ops.notices = kNotices;
    ops.num_notices = 5;
    ops.server_dir = FAKE_SERVER_DIR;
    return ops;
}

// Holds one client state and its output pipe, so both are released even when an ASSERT leaves the
// test early. A test that calls ZOL_OPSShutdown with 0 as second argument has freed the state and
// must set s to nullptr. After an abort, with 1, s stays set and the destructor's call frees it.
struct Server {
    ZOL_OPS_STATE_PTR s = nullptr;
    int out = -1;
    ZOL_OPS_ERRSTATE err{};
    std::string pending;

    explicit Server(const ZOL_OPS_INIT_DATA& ops, ZOL_INIT_DATA* init = nullptr) {
        ZOL_INIT_DATA plain{0x1040, 0, nullptr, nullptr};
        s = ZOL_OPSInit(&ops, init ? init : &plain, &err);
        if (s) out = ZOL_OPSAccessPipeStdout(s);
    }
    ~Server() {
        if (s) ZOL_OPSShutdown(s, 0, 0, nullptr);
        if (out >= 0) close(out);
    }
    // Takes only the code; the body stays on the wire until Body is called with the same code.
    ZOL_OPS_RSP_T Code() {
        ZOL_OPS_RSP_T c = ZOL_OPS_RSP_NONE;
        EXPECT_EQ(ZOL_OPSGetResponseCode(s, 0, &c, &err), 1);
        return c;
    }
    // want is the expected return value. It is 0 when the server reports a failure in the trailer,
    // and the body is filled even then.
    std::unique_ptr<ZOL_OPS_RSPDATA> Body(ZOL_OPS_RSP_T c, int want = 1) {
        auto b = std::make_unique<ZOL_OPS_RSPDATA>();
        EXPECT_EQ(ZOL_OPSGetResponseBody(s, c, b.get(), &err), want);
        return b;
    }
    // Takes the startup response, which comes before that of any statement. A failed ASSERT_EQ
    // leaves only this helper, not the test that called it.
    void Started() {
        ASSERT_EQ(Code(), ZOL_OPS_RSP_CMD_INIT);
        EXPECT_EQ(Body(ZOL_OPS_RSP_CMD_INIT)->cmd_init.init_failed, 0);
    }
    // One full round trip. It does not suit ask, whose notice arrives before the final response,
    // or loop, which does not finish by itself.
    std::unique_ptr<ZOL_OPS_RSPDATA> Run(const char* stmt) {
        EXPECT_EQ(ZOL_OPSCmdZOLStmt(s, stmt, &err), 1) << stmt;
        EXPECT_EQ(Code(), ZOL_OPS_RSP_CMD_ZOLSTMT) << stmt;
        return Body(ZOL_OPS_RSP_CMD_ZOLSTMT);
    }
    // One line of the server's output, waiting up to 5 s.
    std::string Line() {
        for (;;) {
            // A read may bring several lines or part of one, so the rest waits in pending: after
            // "a\nb" the call returns a and keeps b for the next one.
            auto nl = pending.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            struct pollfd p = {out, POLLIN, 0};
            // The limit applies to each wait, so it starts again after a read that did not
            // complete a line.
            if (poll(&p, 1, 5000) <= 0) return "<timeout>";
            char buf[512];
            ssize_t n = read(out, buf, sizeof buf);
            // An unfinished last line stays in pending and is not returned.
            if (n <= 0) return "<eof>";
            pending.append(buf, size_t(n));
        }
    }
};

}  // namespace

TEST(OpsClient, StartStatementAndOrderlyShutdownLeaveNothingBehind) {
    // Compared only after the inner block has ended, so that the close of the output pipe in the
    // destructor is counted too.
    const int fds_before = CountFds();
    const std::set<int> fds_set_before = OpenFds();
    int pid;
    {
        char arg0[] = "zol", arg1[] = "-quiet";
        char* argv[] = {arg0, arg1, nullptr};
        ZOL_INIT_DATA init{0x1040 | 0x20000, 2, argv, nullptr};
        Server srv(Options(), &init);
        ASSERT_NE(srv.s, nullptr);
        ASSERT_GE(srv.out, 0);
        EXPECT_NE(fcntl(srv.out, F_GETFD) & FD_CLOEXEC, 0);
        pid = ZOL_OPSAccessServerPid(srv.s);
        ASSERT_GT(pid, 0);
        // Every descriptor the client opened is close-on-exec.
        std::set<int> opened = OpenFds();
        // Removing what was open before leaves only the client's own descriptors.
        for (int fd : fds_set_before) opened.erase(fd);
        // One end each of the command, response, answer, interrupt and output pipes.
        EXPECT_EQ(opened.size(), 5u);
        for (int fd : opened) EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
        srv.Started();

        auto r = srv.Run("print hello");
        EXPECT_EQ(r->cmd_zolstmt.tout_output_seen, 1);
        EXPECT_EQ(r->cmd_zolstmt.error_state, 0);
        EXPECT_STREQ(r->cmd_zolstmt.timestamp, "stamp");
        EXPECT_EQ(srv.Line(), "hello");

        srv.Run("args");
        // The flags come back in decimal, here 135232, and the notices in the order of kNotices.
        EXPECT_EQ(srv.Line(), "flags=" + std::to_string(0x1040 | 0x20000) + " options=" +
                                  std::to_string(Options().options) + " notices=2,21,29,31,22 [zol] [-quiet]");
        // The server holds exactly descriptors 0 to 5.
        srv.Run("fds");
        // Commands arrive on 0, output leaves on 1 and 2, and 3, 4 and 5 are response, answer and
        // interrupt. A further number would be a descriptor that leaked through exec.
        EXPECT_EQ(srv.Line(), "0 1 2 3 4 5");

        EXPECT_EQ(srv.Run("fail")->cmd_zolstmt.error_state, 1);

        ASSERT_EQ(ZOL_OPSShutdown(srv.s, 0, 0, &srv.err), 1);
        srv.s = nullptr;
        // Fails if the shutdown left a zombie, so it shows that the library itself waited for the
        // child.
        EXPECT_TRUE(Reaped(pid));
        EXPECT_EQ(srv.Line(), "<eof>");  // the handed-out pipe drains to its end
    }
    EXPECT_EQ(CountFds(), fds_before);
}

TEST(OpsClient, NoticeAnsweredFromTheClient) {
    Server srv(Options());
    ASSERT_NE(srv.s, nullptr);
    srv.Started();
    // Sent without Run because the first code to arrive is the notice, and the statement's own
    // response follows only after the answer.
    ASSERT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "ask", &srv.err), 1);
    ASSERT_EQ(srv.Code(), ZOL_OPS_RSP_NOTICE_READIOLINE);
    EXPECT_STREQ(srv.Body(ZOL_OPS_RSP_NOTICE_READIOLINE)->notice_readioline.prompt, "Value? ");
    // Answers may come from any thread.
    std::thread([&] { EXPECT_EQ(ZOL_OPSAnswerReadIOLine(srv.s, "42", nullptr), 1); }).join();
    ASSERT_EQ(srv.Code(), ZOL_OPS_RSP_CMD_ZOLSTMT);
    srv.Body(ZOL_OPS_RSP_CMD_ZOLSTMT);
    EXPECT_EQ(srv.Line(), "got 42");
}

TEST(OpsClient, InterruptEndsARunningStatement) {
    Server srv(Options());
    ASSERT_NE(srv.s, nullptr);
    srv.Started();
    ASSERT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "loop", &srv.err), 1);
    // Gives the server time to enter the loop, so that the interrupt meets a running statement.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(ZOL_OPSSendInterrupt(srv.s, &srv.err), 1);
    ASSERT_EQ(srv.Code(), ZOL_OPS_RSP_CMD_ZOLSTMT);
    EXPECT_EQ(srv.Body(ZOL_OPS_RSP_CMD_ZOLSTMT)->cmd_zolstmt.error_state, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The interrupt may end only the statement: the same server must run the next one without an
    // error.
    EXPECT_EQ(srv.Run("print after")->cmd_zolstmt.error_state, 0);
    EXPECT_EQ(srv.Line(), "after");
}

TEST(OpsClient, FailedStartupIsAnsweredAndTheServerEnds) {
    char arg0[] = "zol", arg1[] = "--fail-init";
    char* argv[] = {arg0, arg1, nullptr};
    ZOL_INIT_DATA init{0x20000, 2, argv, nullptr};
    Server srv(Options(), &init);
    ASSERT_NE(srv.s, nullptr);
    int pid = ZOL_OPSAccessServerPid(srv.s);
    ASSERT_EQ(srv.Code(), ZOL_OPS_RSP_CMD_INIT);
    // The expected result is 0, yet init_failed can be read because the body is decoded before the
    // failure is reported.
    auto b = srv.Body(ZOL_OPS_RSP_CMD_INIT, 0);
    EXPECT_EQ(srv.err.errcode, ZOL_OPS_ERR_INITFAIL);
    EXPECT_EQ(b->cmd_init.init_failed, 1);
    ASSERT_EQ(ZOL_OPSAnswerZOLInitFailure(srv.s, &srv.err), 1);
    // The server reports on its output and ends by itself.
    EXPECT_NE(srv.Line().find("channel failure"), std::string::npos);
    EXPECT_EQ(srv.Line(), "<eof>");
    ZOL_OPS_RSP_T c;
    EXPECT_EQ(ZOL_OPSGetResponseCode(srv.s, 0, &c, &srv.err), 0);
    EXPECT_EQ(srv.err.errcode, ZOL_OPS_ERR_EOF);
    // The server has ended by itself, but its state must still be freed and the process reaped.
    EXPECT_EQ(ZOL_OPSShutdown(srv.s, 0, 0, &srv.err), 1);
    srv.s = nullptr;
    EXPECT_TRUE(Reaped(pid));
}

TEST(OpsClient, KilledServerIsReportedReapedAndClosed) {
    const int fds_before = CountFds();
    {
        Server srv(Options());
        ASSERT_NE(srv.s, nullptr);
        srv.Started();
        int pid = ZOL_OPSAccessServerPid(srv.s);
        // A statement that does not finish leaves no response in the pipe, so the read after the
        // kill meets end of file.
        ASSERT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "loop", &srv.err), 1);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        ZOL_OPS_RSP_T c;
        EXPECT_EQ(ZOL_OPSGetResponseCode(srv.s, 0, &c, &srv.err), 0);
        EXPECT_EQ(srv.err.errcode, ZOL_OPS_ERR_EOF);
        // End of file can be seen before the dying server has let go of its
        // command pipe; once it is a zombie (not yet reaped) it holds nothing.
        siginfo_t si{};
        // WNOWAIT leaves the zombie in place; without it this call would reap the child and the
        // Reaped check below would prove nothing about the library.
        ASSERT_EQ(waitid(P_PID, pid, &si, WEXITED | WNOWAIT), 0);
        ZOL_OPS_ERRSTATE e{};
        EXPECT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "print x", &e), 0);  // no SIGPIPE ends this process
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_WRITE);
        EXPECT_EQ(e.syscode, EPIPE);

        // An abort ends the server but keeps the state, which is why the calls below may still use
        // it and get ABORTMODE.
        ASSERT_EQ(ZOL_OPSShutdown(srv.s, 1, 0, &e), 1);
        EXPECT_EQ(ZOL_OPSAccessModeAbort(srv.s), 1);
        EXPECT_TRUE(Reaped(pid));
        EXPECT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "print x", &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_ABORTMODE);
        EXPECT_EQ(ZOL_OPSSendInterrupt(srv.s, &e), 0);
        EXPECT_EQ(ZOL_OPSGetResponseCode(srv.s, 0, &c, &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_ABORTMODE);
    }
    EXPECT_EQ(CountFds(), fds_before);
}

TEST(OpsClient, AbortWakesABlockedReader) {
    Server srv(Options());
    ASSERT_NE(srv.s, nullptr);
    srv.Started();
    int pid = ZOL_OPSAccessServerPid(srv.s);
    ASSERT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "loop", &srv.err), 1);
    // The thread has its own error state, since sharing srv.err with the main thread would be a
    // data race.
    std::thread reader([&] {
        ZOL_OPS_RSP_T c;
        ZOL_OPS_ERRSTATE e{};
        EXPECT_EQ(ZOL_OPSGetResponseCode(srv.s, 0, &c, &e), 0);
    });
    // Lets the reader block first; otherwise the abort could come before the read and wake
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(ZOL_OPSShutdown(srv.s, 1, 0, nullptr), 1);
    // Hangs if the abort does not wake the reader. The join must also come before srv is
    // destroyed, because the thread still uses its state.
    reader.join();
    EXPECT_TRUE(Reaped(pid));
}

TEST(OpsClient, MissingServerProgramFailsCleanly) {
    const int fds_before = CountFds();
    ZOL_OPS_INIT_DATA ops = Options();
    ops.server_dir = "/nonexistent-zol-dir";
    ZOL_OPS_ERRSTATE e{};
    EXPECT_EQ(ZOL_OPSInit(&ops, nullptr, &e), nullptr);
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_NOSERVER);
    // The second round drops both the option and the path, so the library has to search by itself.
    ops.options &= ~ZOL_OPS_OPT_SERVER_DIR;
    ops.server_dir = nullptr;
    setenv("ZOL_DIR", "/nonexistent-zol-dir", 1);
    ZOL_OPS_STATE_PTR s = ZOL_OPSInit(&ops, nullptr, &e);
    if (s) {
        ZOL_OPSShutdown(s, 1, 0, nullptr);  // a real server was found beside the library
        ZOL_OPSShutdown(s, 0, 0, nullptr);
    } else {
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_NOSERVER);
    }
    EXPECT_EQ(CountFds(), fds_before);
}

TEST(OpsClient, OutputCapturedToAFileOrNotAtAll) {
    char dir[] = "/tmp/zolops-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/out.log";
    {
        ZOL_OPS_INIT_DATA ops = Options(ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_FILE);
        ops.stdout_file = file.c_str();
        Server srv(ops);
        ASSERT_NE(srv.s, nullptr);
        EXPECT_EQ(srv.out, -1);
        srv.Started();
        srv.Run("print to the file");
    }
    // Read only after the block has ended, when the destructor has shut the server down and the
    // output is complete.
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "to the file\n");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The captured output must be open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(file.c_str());
    rmdir(dir);

    // Without the capture options there is no pipe to hand out, so out stays -1.
    ZOL_OPS_INIT_DATA none = Options(0);
    Server srv(none);
    ASSERT_NE(srv.s, nullptr);
    EXPECT_EQ(srv.out, -1);
    srv.Started();
}

// Without a server directory the program is looked for beside the library,
// then below $ZOL_DIR.
TEST(OpsClient, FindsTheServerInTheRuntimeTree) {
    char root[] = "/tmp/zolops-root-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string bin = std::string(root) + "/bin";
    std::string arch = bin + "/bin.linux.x86_64";
    std::string prog = arch + "/proxrun";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(arch.c_str(), 0700), 0);
    // A link under the expected name is enough for the search to find the test server.
    ASSERT_EQ(symlink(FAKE_SERVER_DIR "/proxrun", prog.c_str()), 0);
    const char* old = getenv("ZOL_DIR");
    // Copied because the setenv below may invalidate the pointer getenv returned; afterwards old
    // only tells whether the variable was set.
    std::string saved = old ? old : "";
    setenv("ZOL_DIR", root, 1);
    {
        ZOL_OPS_INIT_DATA ops = Options();
        ops.options &= ~ZOL_OPS_OPT_SERVER_DIR;
        ops.server_dir = nullptr;
        Server srv(ops);
        ASSERT_NE(srv.s, nullptr) << srv.err.errcode;
        srv.Started();
    }
    // A variable that was unset is removed again, since an empty value is not the same to getenv.
    if (old) setenv("ZOL_DIR", saved.c_str(), 1); else unsetenv("ZOL_DIR");
    // rmdir removes only empty directories, so the tree is taken down from the inside out.
    unlink(prog.c_str());
    rmdir(arch.c_str());
    rmdir(bin.c_str());
    rmdir(root);
}

// A server that does not take the exit command is ended anyway and reaped.
TEST(OpsClient, OrderlyShutdownOfABusyServerEndsIt) {
    Server srv(Options());
    ASSERT_NE(srv.s, nullptr);
    srv.Started();
    int pid = ZOL_OPSAccessServerPid(srv.s);
    // Keeps the server busy, so that it cannot take the exit command.
    ASSERT_EQ(ZOL_OPSCmdZOLStmt(srv.s, "loop", &srv.err), 1);
    auto t0 = std::chrono::steady_clock::now();
    // The result is 0 because the server had to be forced to end, but the state is freed all the
    // same, so s is cleared next.
    EXPECT_EQ(ZOL_OPSShutdown(srv.s, 0, 0, &srv.err), 0);
    srv.s = nullptr;
    EXPECT_EQ(srv.err.errcode, ZOL_OPS_ERR_TIMEOUT);
    // Shows that the wait for a server that does not react is bounded.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    EXPECT_TRUE(Reaped(pid));
}
