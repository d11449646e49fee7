// Transfers of the URL and OGC objects in the real zol program against slow
// peers on loopback: an interrupt (SIGINT in batch mode, Ctrl-C at a
// terminal) stops the transfer at once and ends the statement as an
// interrupted one; an upload refuses anything but a regular file before it
// connects, and a file that shrinks under it ends in an error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "servers.h"
#include "zol_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads fd into `seen` until `text` has appeared or 20 s have passed.
bool ReadUntil(int fd, std::string& seen, const std::string& text) {
    auto t0 = Clock::now();
    while (seen.find(text) == std::string::npos && Clock::now() - t0 < std::chrono::seconds(20)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
    }
    return seen.find(text) != std::string::npos;
}

// Waits up to 20 s for the child; kills it when it does not end.
bool Ended(pid_t pid, int* status) {
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(20)) {
        if (waitpid(pid, status, WNOHANG) == pid) return true;
        usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return false;
}

// Starts zol -e line in dir with its standard output and error on a pipe,
// whose reading end lands in *out.
pid_t StartZol(const std::string& dir, const std::string& line, int* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::string zol = e2e::ZolPath();
        execl(zol.c_str(), "zol", "-e", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    *out = fds[0];
    return pid;
}

class NetfetchInterrupt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_peer.Start());
        // A sparse file of 64 MiB: the slow peer takes about 20 s to read it.
        int fd = open(m_dir.File("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        close(fd);
    }

    // The transfers that outlast any test: a body trickling in, an upload
    // read slowly, and an OGC request whose answer trickles.
    struct Transfer {
        const char* what;
        std::string statement;
    };
    std::vector<Transfer> Transfers() {
        return {
            {"get into a buffer", "o = obj_new('ZOLnetURL') & b = o->get(url='" + m_peer.Url("/trickle") + "', /buffer)"},
            {"get into a file", "o = obj_new('ZOLnetURL') & b = o->get(url='" + m_peer.Url("/trickle") + "')"},
            {"put", "o = obj_new('ZOLnetURL') & b = o->put('big.bin', url='" + m_peer.Url("/slowput") + "')"},
            {"post", "o = obj_new('ZOLnetURL') & b = o->put('big.bin', /post, url='" + m_peer.Url("/slowput") + "')"},
            {"wms capabilities", "w = obj_new('ZOLnetOGCWMS') & w->parseurl, '" + m_peer.Url("/trickle?SERVICE=WMS") +
                                     "' & n = w->getcapabilities()"},
        };
    }

    nftest::ScriptServer m_peer;
    nftest::TempDir m_dir;
};

// Batch mode: SIGINT while the transfer runs. Without the interrupt the
// statement would run for hours (the default TIMEOUT is 30 minutes).
TEST_F(NetfetchInterrupt, SigintStopsTheTransferInBatchMode) {
    for (const Transfer& t : Transfers()) {
        SCOPED_TRACE(t.what);
        int out = -1;
        pid_t pid = StartZol(m_dir.Path(), "print, 'START' + 'ED' & " + t.statement + " & print, 'AFTER'", &out);
        ASSERT_GE(pid, 0);
        std::string seen;
        ASSERT_TRUE(ReadUntil(out, seen, "STARTED")) << seen;
        usleep(500 * 1000);  // the transfer is under way
        auto t0 = Clock::now();
        kill(pid, SIGINT);
        int status = 0;
        bool ended = Ended(pid, &status);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        ReadUntil(out, seen, "\x01");  // the rest, up to end of file
        close(out);
        ASSERT_TRUE(ended) << "the transfer went on after SIGINT\n" << seen;
        EXPECT_NE(seen.find("% Execution interrupted."), std::string::npos) << seen;
        EXPECT_EQ(seen.find("AFTER"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("CCurlException"), std::string::npos) << seen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        RecordProperty(std::string("stop_seconds_") + t.what, std::to_string(secs));
    }
}

// At a terminal: Ctrl-C stops the transfer, the prompt comes back and the
// next line runs.
TEST_F(NetfetchInterrupt, CtrlCAtATerminalStopsTheTransfer) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(m_dir.Path().c_str()) != 0) _exit(126);
        std::string zol = e2e::ZolPath();
        execl(zol.c_str(), "zol", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    // Keys are typed once the line editor has the terminal in raw mode.
    auto type = [&](const std::string& keys) {
        auto t0 = Clock::now();
        termios t{};
        while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) && Clock::now() - t0 < std::chrono::seconds(5))
            usleep(1000);
        return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    };
    ASSERT_TRUE(ReadUntil(master, seen, "ZOL> ")) << seen;
    int round = 0;
    for (const Transfer& t : Transfers()) {
        SCOPED_TRACE(t.what);
        std::string mark = "R" + std::to_string(++round);
        // The echo shows the quoted halves; only the running line prints the mark.
        ASSERT_TRUE(type("print, '" + mark + "' + 'GO' & " + t.statement + " & print, 'AFT' + 'ER'\r"));
        ASSERT_TRUE(ReadUntil(master, seen, mark + "GO")) << seen;
        usleep(500 * 1000);
        ASSERT_TRUE(write(master, "\x03", 1) == 1);
        size_t from = seen.size();
        EXPECT_TRUE(ReadUntil(master, seen, "% Execution interrupted.")) << seen;
        ASSERT_TRUE(type("print, '" + mark + "' + 'NEXT'\r"));
        EXPECT_TRUE(ReadUntil(master, seen, mark + "NEXT")) << seen;
        EXPECT_EQ(seen.find("AFTER", from), std::string::npos) << seen;
    }
    ASSERT_TRUE(type("exit\r"));
    int status = 0;
    bool ended = false;
    auto t0 = Clock::now();
    while (!ended && Clock::now() - t0 < std::chrono::seconds(20)) {
        char buf[512];
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) usleep(20 * 1000);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(ended);
}

// PUT and POST of a directory, a device or a FIFO are refused before any
// connection (the peer would wait for a body that never comes); FTP leaves no
// empty file behind.
TEST_F(NetfetchInterrupt, UploadOfAnythingButARegularFileIsRefused) {
    nftest::VsftpdServer ftp;
    ASSERT_TRUE(ftp.Start(false));
    ASSERT_EQ(mkdir(m_dir.File("adir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(m_dir.File("fifo").c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* post;
        std::string url;
    } cases[] = {
        {"adir", "", m_peer.Url("/slowput")},
        {"adir", ", /post", m_peer.Url("/slowput")},
        {"/dev/zero", "", m_peer.Url("/slowput")},
        {"fifo", ", /post", m_peer.Url("/slowput")},
        {"adir", "", ftp.Url("/pub/up.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.post + " " + c.url);
        e2e::Ran r = e2e::RunZol("o = obj_new('ZOLnetURL', timeout=60) & r = o->put('" + std::string(c.file) + "'" +
                                     c.post + ", url='" + c.url + "') & print, 'SENT'",
                                 m_dir.Path());
        EXPECT_NE(r.out.find("Error: The file to send (http put/post) to the remote server is not a regular file: " +
                             std::string(c.file)),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("SENT"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_FALSE(nftest::FileExists(ftp.PubDir() + "/up.bin"));
}

// The file to send shrinks while the slow peer reads it: the announced body
// cannot be sent whole, and the upload ends in an error instead of leaving
// the peer waiting for bytes that never come.
TEST_F(NetfetchInterrupt, FileShrinkingDuringTheUploadIsAnError) {
    for (const char* post : {"", ", /post"}) {
        SCOPED_TRACE(post);
        int fd = open(m_dir.File("big.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
        int out = -1;
        pid_t pid = StartZol(m_dir.Path(),
                             "o = obj_new('ZOLnetURL', timeout=60) & print, 'START' + 'ED' & r = o->put('big.bin'" +
                                 std::string(post) + ", url='" + m_peer.Url("/slowput") + "') & print, 'SENT'",
                             &out);
        ASSERT_GE(pid, 0);
        std::string seen;
        ASSERT_TRUE(ReadUntil(out, seen, "STARTED")) << seen;
        usleep(500 * 1000);
        ASSERT_EQ(ftruncate(fd, 1000), 0);
        close(fd);
        int status = 0;
        bool ended = Ended(pid, &status);
        ReadUntil(out, seen, "\x01");
        close(out);
        ASSERT_TRUE(ended) << seen;
        EXPECT_NE(seen.find("Error: The file to send (http put/post) to the remote server became shorter during the "
                            "upload: big.bin"),
                  std::string::npos)
            << seen;
        EXPECT_EQ(seen.find("SENT"), std::string::npos) << seen;
    }
}

}  // namespace
