// Start-up exchange, descriptors, working directory, executive modes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

// Checks how a server comes up and how it ends when the opening bytes are wrong. Tests of normal
// behaviour go through the harness's Server and then inspect the live process by its id. Tests of
// refused input use RawServer, which spawns the program on plain pipes, so they write the request
// bytes themselves and compare the replies byte for byte. There the order matters: each reply is
// read before the next write, and the exit status is collected last.
extern char** environ;

namespace proxrun_test {
namespace {

TEST(Startup, ReplyReportsAStartedInterpreter) {
    Server s;
    ASSERT_TRUE(s.Start());
    EXPECT_GT(s.pid(), 0);
    EXPECT_TRUE(s.Shutdown());
}

// The server gets the client's working directory as its argument.
TEST(Startup, RunsInTheClientsWorkingDirectory) {
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    char tmpl[] = "/tmp/proxrun_cwd_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    ASSERT_EQ(chdir(tmpl), 0);
    Server s;
    bool started = s.Start();
    // Go back before looking at the result: a failed assertion returns from the test and would
    // leave later tests in the temporary directory.
    ASSERT_EQ(chdir(old), 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(ProcessCwd(s.pid()), std::string(tmpl));
    EXPECT_TRUE(s.Shutdown());
    rmdir(tmpl);
}

// Descriptors 0, 3 and 5 are close-on-exec; 4 only when a question was
// requested; 1 and 2 stay inheritable for programs the interpreter starts.
TEST(Startup, OwnDescriptorsAreCloseOnExec) {
    struct Case {
        std::vector<ZOL_OPS_RSP_T> notices;
        bool fd4_cloexec;
    };
    // Both notices that turn the flag on stand second in their lists, so looking at the first
    // entry alone would not pass.
    const Case cases[] = {
        {{}, false},
        {{ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE}, false},
        {{ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE, ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM}, true},
        {{static_cast<ZOL_OPS_RSP_T>(7), ZOL_OPS_RSP_NOTICE_MOREQUERY}, true},
    };
    for (const Case& c : cases) {
        Options o;
        o.notices = c.notices;
        Server s(o);
        ASSERT_TRUE(s.Start());
        auto fds = ProcessFds(s.pid());
        // Presence is asserted before indexing, because indexing a map adds a missing key as
        // false, which the checks of 1 and 2 would accept.
        for (int fd = 0; fd <= 5; ++fd) ASSERT_TRUE(fds.count(fd)) << "descriptor " << fd;
        EXPECT_EQ(fds.size(), 6u) << "descriptors beyond 0 to 5";
        EXPECT_TRUE(fds[0]);
        EXPECT_FALSE(fds[1]);
        EXPECT_FALSE(fds[2]);
        EXPECT_TRUE(fds[3]);
        EXPECT_EQ(fds[4], c.fd4_cloexec) << c.notices.size() << " notices";
        EXPECT_TRUE(fds[5]);
        EXPECT_TRUE(s.Shutdown());
    }
}

// The command line goes to the interpreter: accepted, with an option, or
// rejected, the server starts and runs statements.
TEST(Startup, CommandLines) {
    SKIP_WITHOUT_LANG();
    const std::vector<std::vector<std::string>> lines = {{"proxrun"}, {"proxrun", "-quiet"}, {"proxrun", "-bogus"}};
    for (const auto& args : lines) {
        Options o;
        o.init_flags = kInitArgs;
        o.args = args;
        Server s(o);
        ASSERT_TRUE(s.Start()) << args.size();
        // Running a statement shows that the server outlived its command line, which a successful
        // start alone would not.
        Reply r = s.Stmt("PRINT, 'ran'");
        ASSERT_TRUE(r.ok) << args.back();
        EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 0);
        EXPECT_EQ(s.Output(), "ran\n") << args.back();
        EXPECT_TRUE(s.Shutdown());
    }
}

// A server started by hand on pipes, for what the client library never sends.
class RawServer {
public:
    // The child gets copies on 0 to 5; duplicating clears close-on-exec there, while the originals
    // vanish at exec. The order of the copies matters: if the pipes get 3 to 10, cmd[0] is 3 and
    // must reach 0 before rsp[1] replaces 3.
    RawServer() {
        int cmd[2], rsp[2], ans[2], post[2];
        EXPECT_EQ(pipe2(cmd, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(rsp, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(ans, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(post, O_CLOEXEC), 0);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, cmd[0], 0);
        posix_spawn_file_actions_adddup2(&fa, devnull, 1);
        posix_spawn_file_actions_adddup2(&fa, devnull, 2);
        posix_spawn_file_actions_adddup2(&fa, rsp[1], 3);
        posix_spawn_file_actions_adddup2(&fa, ans[0], 4);
        posix_spawn_file_actions_adddup2(&fa, post[0], 5);
        char prog[] = PROXRUN_PROGRAM;
        char* argv[] = {prog, nullptr};
        EXPECT_EQ(posix_spawn(&pid_, prog, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. If it kept rsp[1], Read would see no end of file
        // after the server exits and would sit out its timeout.
        close(cmd[0]);
        close(rsp[1]);
        close(ans[0]);
        close(post[0]);
        close(devnull);
        cmd_ = cmd[1];
        rsp_ = rsp[0];
        ans_ = ans[1];
        post_ = post[1];
    }
    ~RawServer() {
        for (int fd : {cmd_, rsp_, ans_, post_})
            if (fd >= 0) close(fd);
        // Once WaitExit has reaped the child, its id may belong to another process, so it must not
        // be signalled.
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void CloseCommands() {
        close(cmd_);
        // Keeps the destructor from closing the same number twice.
        cmd_ = -1;
    }
    void Write(const std::vector<uint8_t>& b) { ASSERT_EQ(write(cmd_, b.data(), b.size()), ssize_t(b.size())); }
    // Reads exactly n bytes, or fewer at end of file or after 10 s.
    std::vector<uint8_t> Read(size_t n) {
        std::vector<uint8_t> b;
        while (b.size() < n) {
            struct pollfd p = {rsp_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            uint8_t c[256];
            // The cap leaves bytes beyond n in the pipe for the next Read.
            ssize_t got = read(rsp_, c, std::min(sizeof c, n - b.size()));
            if (got <= 0) break;
            b.insert(b.end(), c, c + got);
        }
        return b;
    }
    // Exit status after the server ended by itself within 10 s, or -1.
    int WaitExit() {
        for (int i = 0; i < 1000; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Death by a signal is kept apart from a normal exit: signal 11 gives 139, so a
                // crash cannot pass for status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int cmd_ = -1, rsp_ = -1, ans_ = -1, post_ = -1;
};

// Low byte first: 9 becomes 9, 0, 0, 0.
std::vector<uint8_t> U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A braced part such as {0} is one byte of value 0, not an empty vector.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Response 1 with trailer {9, 0, 0}.
const std::vector<uint8_t> kBadProtocolReply = Cat({U32(1), U32(9), {0}, U32(0)});

TEST(Startup, BadProtocolVersionIsRefusedAndTheServerEnds) {
    for (uint8_t version : {0, 2}) {
        RawServer raw;
        // Only the version byte is sent, so the refusal must come without the rest of the request.
        raw.Write({version});
        EXPECT_EQ(raw.Read(kBadProtocolReply.size()), kBadProtocolReply) << "version " << int(version);
        EXPECT_EQ(raw.WaitExit(), 0);
    }
}

TEST(Startup, UnknownCommandIsAProtocolError) {
    for (uint8_t code : {0, 1, 19, 200}) {
        // A refused command ends the server, so each code needs a new one.
        RawServer raw;
        // Version 1, no options, no flags, no notices.
        raw.Write(Cat({{1}, U32(0), U32(0), U32(0)}));
        const auto init_reply = Cat({U32(2), {0, 0, 0}, U32(0), {0}, U32(0)});
        // These 16 bytes must be consumed first, or the next Read would return them instead of the
        // error reply.
        ASSERT_EQ(raw.Read(init_reply.size()), init_reply);
        raw.Write({code});
        EXPECT_EQ(raw.Read(kBadProtocolReply.size()), kBadProtocolReply) << "command " << int(code);
        EXPECT_EQ(raw.WaitExit(), 0);
    }
}

// A client that dies during the exchange leaves no server behind.
TEST(Startup, ClosedChannelDuringTheExchangeEndsTheServer) {
    RawServer raw;
    // 5 of the 13 bytes of a complete request, so the end of file falls in the middle of it.
    raw.Write(Cat({{1}, U32(0)}));
    raw.CloseCommands();
    EXPECT_EQ(raw.WaitExit(), 0);
}

}  // namespace
}  // namespace proxrun_test
