// The zol program: -e statements, batch files, standard input, exit status,
// and where errors are reported.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Out {
    int status;
    std::string out, err;
};

std::string zol_path() {
    const char* dir = std::getenv("ZOL_DIR");
    return std::string(dir ? dir : ".") + "/bin/zol";
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// Runs the program through the shell with stdin from a file.
Out run_zol(const std::string& args, const std::string& input = "") {
    fs::path tmp = fs::temp_directory_path() / ("zol_prog_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::ofstream(tmp / "in") << input;
    std::string cmd = quote(zol_path()) + " " + args + " <" + quote((tmp / "in").string()) + " >" +
                      quote((tmp / "out").string()) + " 2>" + quote((tmp / "err").string());
    int rc = std::system(cmd.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    Out o{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
    fs::remove_all(tmp);
    return o;
}

}  // namespace

TEST(ZolProgram, StatementsWithDashE) {
    struct Case {
        const char* stmt;
        const char* out;
        int status;
    } cases[] = {
        {"print, 1 + 2", "           3\n", 0},
        {"print, FLOAT(-2147483648L,0), ULONG64(18446744073709551615)", "           -0  18446744073709551615\n", 0},
        {"x = 'it''s' & print, x", "it's\n", 0},
        {"print, nothere", "", 1},
        {"x = (", "", 1},
        {"print, 'a' & EXIT, STATUS=3 & print, 'b'", "a\n", 3},
        {"", "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt);
        Out o = run_zol("-e " + quote(c.stmt));
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

TEST(ZolProgram, BatchFileErrorsNameFileAndLine) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_batch_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "job.pro") << "pro helper, x\n"
                                      "  y = x + undefined_here\n"
                                      "end\n"
                                      "print, 'start'\n"
                                      "helper, 1\n"
                                      "print, 'not reached'\n"
                                      "end\n";
    Out o = run_zol(quote((dir / "job.pro").string()));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "start\n");
    EXPECT_NE(o.err.find("Variable is undefined: UNDEFINED_HERE."), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("HELPER  line 2  " + (dir / "job.pro").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("$MAIN$  line 5  " + (dir / "job.pro").string()), std::string::npos) << o.err;
    fs::remove_all(dir);
}

TEST(ZolProgram, ReadsStatementsFromStandardInput) {
    Out o = run_zol("", "x = 2\nprint, x * $\n 21\nprint, nothere\nprint, 'still here'\n");
    EXPECT_EQ(o.out, "          42\nstill here\n");
    EXPECT_EQ(o.status, 0);  // the last statement succeeded
    EXPECT_NE(o.err.find("NOTHERE"), std::string::npos);
    o = run_zol("", "print, 'x'\nexit\nprint, 'after'\n");
    EXPECT_EQ(o.out, "x\n");
    // Routines typed at the prompt are compiled at their END.
    o = run_zol("", "pro hi, n\n  for i=1,n do print, i\nend\nhi, 2\nfunction sq, x\n  return, x*x\nend\nprint, sq(9)\n");
    EXPECT_EQ(o.out, "           1\n           2\n          81\n") << o.err;
}

// Ctrl-C stops the running statement; the next line still runs.
TEST(ZolProgram, InterruptStopsTheRunningStatement) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_int_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "in") << "x = 0LL & while 1 do x = x + 1\nprint, 'after', x gt 0\n";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        freopen((dir / "in").c_str(), "r", stdin);
        freopen((dir / "out").c_str(), "w", stdout);
        freopen((dir / "err").c_str(), "w", stderr);
        execl(zol_path().c_str(), "zol", static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(500 * 1000);
    kill(pid, SIGINT);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {  // up to 20 s on a loaded machine
        if (waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        else
            usleep(100 * 1000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "the runaway statement was not stopped";
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(slurp(dir / "err").find("interrupted"), std::string::npos) << slurp(dir / "err");
    EXPECT_EQ(slurp(dir / "out"), "after   1\n");
    fs::remove_all(dir);
}

// At the prompt of a terminal, Ctrl-C drops the line being typed (and an
// unfinished statement) and shows a new prompt; only Ctrl-D on an empty line
// ends the program.
TEST(ZolProgram, CtrlCAtThePromptDropsTheLine) {
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(zol_path().c_str(), "zol", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    // Reads until the text has appeared `count` times in all output so far.
    auto wait_for = [&](const std::string& text, int count) {
        auto t0 = std::chrono::steady_clock::now();
        auto times = [&] {
            int n = 0;
            for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
            return n;
        };
        while (times() < count && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
        }
        return times() >= count;
    };
    // Keys are typed once the line editor has the terminal in raw mode: the
    // prompt shows before it does, and keys typed earlier are handled (and
    // echoed) by the terminal itself.
    auto type = [&](const std::string& keys) {
        auto t0 = std::chrono::steady_clock::now();
        termios t{};
        while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            usleep(1000);
        return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    };
    ASSERT_TRUE(wait_for("ZOL> ", 1)) << seen;
    ASSERT_TRUE(type("print, 'dropped'"));
    ASSERT_TRUE(wait_for("'dropped'", 1)) << seen;
    ASSERT_TRUE(type("\x03"));
    EXPECT_TRUE(wait_for("ZOL> ", 2)) << seen;
    // An unfinished statement goes too.
    ASSERT_TRUE(type("print, 'half', $\r"));
    ASSERT_TRUE(wait_for("- ", 1)) << seen;
    ASSERT_TRUE(type("\x03"));
    EXPECT_TRUE(wait_for("ZOL> ", 3)) << seen;
    ASSERT_TRUE(type("print, 40 + 2\r"));
    EXPECT_TRUE(wait_for("42", 1)) << seen;
    EXPECT_TRUE(wait_for("ZOL> ", 4)) << seen;
    ASSERT_TRUE(type("\x04"));
    int status = -1;
    bool ended = false;
    // Up to 20 s; once the terminal is closed the reads fail at once, so the
    // wait for the process to end must not be counted in reads.
    auto t0 = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
        pollfd p{master, POLLIN, 0};
        char buf[512];
        ssize_t n = poll(&p, 1, 100) > 0 ? read(master, buf, sizeof buf) : 0;
        if (n > 0)
            seen.append(buf, size_t(n));
        else
            usleep(10 * 1000);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    ASSERT_TRUE(ended) << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen.find("\ndropped"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\nhalf"), std::string::npos) << seen;
}

TEST(ZolProgram, BadCommandLine) {
    Out o = run_zol("-x");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("usage"), std::string::npos);
}
