// The end of either side: orderly shutdown, the client's death, the server's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

extern char** environ;


namespace proxrun_test {
namespace {

TEST(Lifetime, ShutdownLeavesNoProcessOrDescriptor) {
    const auto before = OpenFds();
    pid_t pid;
    {
        Server s;
        ASSERT_TRUE(s.Start());
        pid = s.pid();
        if (PROXRUN_HAVE_LANG) {
            ASSERT_TRUE(s.Stmt("PRINT, 1").ok);
        }
        ASSERT_TRUE(s.Shutdown());
        EXPECT_TRUE(ProcessGone(pid));
        // An orderly end: no channel failure, nothing reported on the way out.
        const std::string rest = s.Output();
        EXPECT_EQ(rest.find("channel failure"), std::string::npos) << rest;
        EXPECT_EQ(rest.find("Sanitizer"), std::string::npos) << rest;
    }
    EXPECT_EQ(OpenFds(), before);
}

// A server busy with a statement is stopped and reaped by the shutdown too.
TEST(Lifetime, ShutdownOfABusyServer) {
    SKIP_WITHOUT_LANG();
    const auto before = OpenFds();
    {
        Server s;
        ASSERT_TRUE(s.Start());
        pid_t pid = s.pid();
        ASSERT_TRUE(s.Send("WHILE 1 DO a = 1"));
        usleep(100000);
        s.Shutdown();
        EXPECT_TRUE(ProcessGone(pid));
    }
    EXPECT_EQ(OpenFds(), before);
}

// Runs the test client, which starts a server (busy with `stmt` unless it is
// empty) and prints the server's pid; then kills the client with SIGKILL and
// gives the time until the server is gone, or -1 after 15 s. This process
// adopts the orphaned server (a subreaper), so the server's new parent is not
// process 1: the server must notice that its parent changed, not that it is 1.
double SecondsUntilServerEndsAfterClientKill(const std::string& stmt, pid_t* clientOut = nullptr) {
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char prog[] = PROXRUN_TEST_CLIENT;
    std::string arg = stmt;
    char* argv[] = {prog, stmt.empty() ? nullptr : arg.data(), nullptr};
    pid_t client = -1;
    EXPECT_EQ(posix_spawn(&client, prog, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string line;
    char c;
    struct pollfd p = {out[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    pid_t server = atoi(line.c_str());
    EXPECT_GT(server, 0) << "client printed '" << line << "'";
    if (clientOut) *clientOut = client;
    if (!stmt.empty()) usleep(300000);  // the statement is running
    auto t0 = std::chrono::steady_clock::now();
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    if (server <= 0) return -1;
    bool gone = WaitGone(server, 15000);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!gone) kill(server, SIGKILL);
    waitpid(server, nullptr, 0);  // adopted: ours to reap
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    return gone ? secs : -1;
}

// An idle server sees its channel close and ends at once.
TEST(Lifetime, KilledClientEndsAnIdleServer) {
    double secs = SecondsUntilServerEndsAfterClientKill("");
    ASSERT_GE(secs, 0) << "server still running";
    EXPECT_LT(secs, 6.0);
}

// A server inside a statement does not read its channel: the watchdog ends it.
// A variable segment named after the killed client that the server mapped
// goes with it (the client cannot remove it any more).
TEST(Lifetime, KilledClientEndsABusyServerWithin6s) {
    SKIP_WITHOUT_LANG();
    pid_t client = -1;
    double secs = SecondsUntilServerEndsAfterClientKill(
        "gmem_map, '_GMEM$%PID%$7', 4096, /hidden & WHILE 1 DO a = 1", &client);
    const std::string seg = "/dev/shm/_GMEM$" + std::to_string(client) + "$7";
    const bool left = access(seg.c_str(), F_OK) == 0;
    unlink(seg.c_str());
    ASSERT_GE(secs, 0) << "server still running";
    EXPECT_LT(secs, 6.0);
    EXPECT_FALSE(left) << seg;
}

// A server killed while a statement waits: the wait gets the channel's error,
// and later calls fail instead of hanging.
TEST(Lifetime, KilledServerFailsTheWaitingStatement) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Send("WHILE 1 DO a = 1"));
    usleep(100000);
    kill(s.pid(), SIGKILL);
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT, 20);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.errcode, ZOL_OPS_ERR_EOF);
    s.Shutdown();
}

}  // namespace
}  // namespace proxrun_test
