// The zol program: -e statements, batch files, standard input, exit status,
// and where errors are reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs the program through the shell with stdin from a file; prefix goes
// before it on the shell's line (e.g. "ulimit -s 512 && exec ").
Out run_zol(const std::string& args, const std::string& input = "", const std::string& prefix = "") {
    fs::path tmp = fs::temp_directory_path() / ("zol_prog_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    std::ofstream(tmp / "in") << input;
    std::string cmd = prefix + quote(zol_path()) + " " + args + " <" + quote((tmp / "in").string()) + " >" +
                      quote((tmp / "out").string()) + " 2>" + quote((tmp / "err").string());
    int rc = std::system(cmd.c_str());
    Out o{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(tmp / "out"), slurp(tmp / "err")};
    fs::remove_all(tmp);
    return o;
}

// The program at the prompt of a pseudo-terminal.
struct Pty {
    int master = -1;
    pid_t pid = -1;
    std::string seen;

    Pty() {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            execl(zol_path().c_str(), "zol", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Pty() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    // Reads until the text has appeared `count` times in all output so far.
    bool wait_for(const std::string& text, int count) {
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
    }
    // Keys are typed once the line editor has the terminal in raw mode: the
    // prompt shows before it does, and keys typed earlier are handled (and
    // echoed) by the terminal itself.
    bool type(const std::string& keys) {
        auto t0 = std::chrono::steady_clock::now();
        termios t{};
        while (tcgetattr(master, &t) == 0 && (t.c_lflag & ICANON) &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
            usleep(1000);
        return write(master, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }
    // Waits up to 20 s for the program to end, reading what it still prints
    // (once the terminal is closed the reads fail at once, so the wait must
    // not be counted in reads); -1 when it did not end.
    int wait_exit() {
        int status = -1;
        auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
            pollfd p{master, POLLIN, 0};
            char buf[512];
            ssize_t n = poll(&p, 1, 100) > 0 ? read(master, buf, sizeof buf) : 0;
            if (n > 0)
                seen.append(buf, size_t(n));
            else
                usleep(10 * 1000);
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
        }
        return -1;
    }
};

// Runs `zol args` with stdin from a file, sends it SIGINT after `delay` (and
// every 0.5 s after that when `repeat`: a start slowed by a loaded machine
// may miss the first), and waits up to 20 s for it to end (killed
// otherwise: ended is false then).
struct Interrupted {
    bool ended;
    int status;
    std::string out, err;
};
Interrupted interrupt_zol(const std::vector<std::string>& args, const std::string& input, useconds_t delay,
                          bool repeat = false) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_int_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "in") << input;
    pid_t pid = fork();
    if (pid == 0) {
        freopen((dir / "in").c_str(), "r", stdin);
        freopen((dir / "out").c_str(), "w", stdout);
        freopen((dir / "err").c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>("zol")};
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(zol_path().c_str(), argv.data());
        _exit(127);
    }
    usleep(delay);
    kill(pid, SIGINT);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 200 && !ended; ++i) {  // up to 20 s on a loaded machine
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        } else {
            usleep(100 * 1000);
            if (repeat && i % 5 == 4) kill(pid, SIGINT);
        }
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    Interrupted r{ended, WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir / "out"), slurp(dir / "err")};
    fs::remove_all(dir);
    return r;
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
    Interrupted r = interrupt_zol({}, "x = 0LL & while 1 do x = x + 1\nprint, 'after', x gt 0\n", 500 * 1000);
    ASSERT_TRUE(r.ended) << "the runaway statement was not stopped";
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "after   1\n");
}

// At the prompt of a terminal, Ctrl-C drops the line being typed (and an
// unfinished statement) and shows a new prompt; only Ctrl-D on an empty line
// ends the program.
TEST(ZolProgram, CtrlCAtThePromptDropsTheLine) {
    Pty t;
    ASSERT_GE(t.pid, 0);
    ASSERT_TRUE(t.wait_for("ZOL> ", 1)) << t.seen;
    ASSERT_TRUE(t.type("print, 'dropped'"));
    ASSERT_TRUE(t.wait_for("'dropped'", 1)) << t.seen;
    ASSERT_TRUE(t.type("\x03"));
    EXPECT_TRUE(t.wait_for("ZOL> ", 2)) << t.seen;
    // An unfinished statement goes too.
    ASSERT_TRUE(t.type("print, 'half', $\r"));
    ASSERT_TRUE(t.wait_for("- ", 1)) << t.seen;
    ASSERT_TRUE(t.type("\x03"));
    EXPECT_TRUE(t.wait_for("ZOL> ", 3)) << t.seen;
    ASSERT_TRUE(t.type("print, 40 + 2\r"));
    EXPECT_TRUE(t.wait_for("42", 1)) << t.seen;
    EXPECT_TRUE(t.wait_for("ZOL> ", 4)) << t.seen;
    ASSERT_TRUE(t.type("\x04"));
    int status = t.wait_exit();
    ASSERT_NE(status, -1) << t.seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(t.seen.find("\ndropped"), std::string::npos) << t.seen;
    EXPECT_EQ(t.seen.find("\nhalf"), std::string::npos) << t.seen;
}

TEST(ZolProgram, BadCommandLine) {
    Out o = run_zol("-x");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("usage"), std::string::npos);
}

// A parameter bound to *p keeps reading and writing the heap variable's
// storage after PTR_FREE or HEAP_GC took it away; the pointer itself is then
// invalid. Values in flight (arguments, places being assigned) survive a
// call that frees their heap variable.
TEST(ZolProgram, HeapVariablesBoundToParametersOutliveFreeing) {
    struct Case {
        const char* stmt;
        const char* out;
    } cases[] = {
        {"pro k, x, q & ptr_free, q & print, x & x = 7 & print, x & end\n"
         "p = ptr_new(lindgen(4)) & k, *p, p & print, ptr_valid(p)",
         "           0           1           2           3\n           7\n   0\n"},
        // q is the caller's p: clearing it leaves the heap variable reached
        // only through x, which HEAP_GC must spare until the call returns.
        {"pro k, x, q & q = 0 & heap_gc, /verbose & x = 5 & print, x & end\n"
         "p = ptr_new(lindgen(4)) & k, *p, p & heap_gc, /verbose",
         "           5\nHEAP_GC: freed <PtrHeapVar1>\n"},
        {"pro k, x=x, q=q & ptr_free, q & x = 'kept' & print, x & end\n"
         "p = ptr_new('s') & k, x=*p, q=p & print, ptr_valid(p)",
         "kept\n   0\n"},
        {"function f, p & ptr_free, p & return, 1 & end\n"
         "p = ptr_new(lindgen(3)) & print, *p, f(p)",
         "           0           1           2           1\n"},
        {"function f, p & ptr_free, p & return, 1 & end\n"
         "p = ptr_new(lindgen(3)) & (*p)[f(p)] = 9 & print, ptr_valid(p)",
         "   0\n"},
        {"function f, p & ptr_free, p & return, 1 & end\n"
         "p = ptr_new({a: 1, b: 2}) & print, (*p).(f(p))",
         "           2\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt);
        Out o = run_zol("-e " + quote(c.stmt));
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out) << o.err;
    }
    // The storage of a freed heap variable is not reached through the pointer.
    Out o = run_zol("-e " + quote("pro k, x, q & ptr_free, q & print, *q & end\np = ptr_new(1) & k, *p, p"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Invalid pointer"), std::string::npos) << o.err;
}

// HEAP_GC walks a pointer chain of any length without recursion.
TEST(ZolProgram, HeapGcOnALongPointerChain) {
    Out o = run_zol("-e " + quote("h = ptr_new() & for i = 1L, 300000 do h = ptr_new(h) & heap_gc & "
                                  "n = 0L & q = h & while ptr_valid(q) do begin & n = n + 1 & q = *q & end & "
                                  "print, n & h = 0 & q = 0 & heap_gc & print, ptr_valid(300001L, /cast)"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "      300000\n<NullPointer>\n") << o.err;
}

// Calls inside deeply nested expressions, nesting inside a recursion, and
// recursion on a small stack end with an error, never with a crash; plain
// recursion still reaches its documented depth.
TEST(ZolProgram, RecursionIsBoundedByTheStack) {
    std::string abs15, close15, br20, cl20;
    for (int i = 0; i < 15; ++i) abs15 += "abs(", close15 += ")";
    for (int i = 0; i < 20; ++i) br20 += "[", cl20 += "]";
    std::string deep_exec = "execute('x = ' + strjoin(replicate('(', 190), '') + '1' + strjoin(replicate(')', 190), ''))";
    struct Case {
        std::string stmt;
        std::string limit;  // "": ulimit -s left as it is
    } cases[] = {
        {"function r, n & if n le 0 then return, 0 & return, " + abs15 + "r(n-1)" + close15 + " + 1 & end\nprint, r(100000)", ""},
        {"function r, n & if n le 0 then return, 0 & return, (" + br20 + "r(n-1)" + cl20 + ")[0] + 1 & end\nprint, r(100000)", ""},
        {"pro r, n & if n gt 0 then r, n - 1 else x = " + deep_exec + " & end\nr, 499", ""},
        {"function r, n & return, n le 0 ? 0 : " + abs15 + "r(n-1)" + close15 + " + 1 & end\nprint, r(499)", "1024"},
        {"function r, n & return, n le 0 ? 0 : r(n-1) + 1 & end\nprint, r(499)", "512"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt + " / stack " + c.limit);
        Out o = run_zol("-e " + quote(c.stmt), "", c.limit.empty() ? "" : "ulimit -s " + c.limit + " && exec ");
        // Either it ran or it stopped with the error; never a signal.
        if (o.status != 0) {
            EXPECT_EQ(o.status, 1) << o.err;
            EXPECT_NE(o.err.find("Recursion too deep in R."), std::string::npos) << o.err;
        }
        EXPECT_EQ(o.err.find("AddressSanitizer"), std::string::npos) << o.err;
    }
    // Instrumented builds take several times the stack per call.
    Out o = run_zol("-e " + quote("function r, n & return, n le 0 ? 0 : r(n-1) + 1 & end\nprint, r(499) & print, r(500)"), "",
                    "ulimit -s 65536 && exec ");
    EXPECT_EQ(o.out, "         499\n");
    EXPECT_NE(o.err.find("Recursion too deep in R."), std::string::npos) << o.err;
}

// Standard output or error that cannot be written fails the run: status 1
// and a message on standard error (when that works), unless EXIT gave a
// status of its own; in every mode. A pipe closed early ends the program by
// SIGPIPE, as it ends other filters.
TEST(ZolProgram, UnwritableStandardOutputFailsTheRun) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_full_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "job.pro") << "print, 'from a file'\n";
    std::ofstream(dir / "in") << "print, 'at the prompt'\n";
    const std::string zol = quote(zol_path()), err = quote((dir / "err").string()), in = quote((dir / "in").string());
    struct Case {
        std::string args;
        std::string redirect;
        int status;
        const char* says;  // in the error output; "" when nothing can be said
    } cases[] = {
        {"-e " + quote("print, 'x'"), ">/dev/full 2>" + err, 1, "File error: standard output: No space left on device."},
        {"-e " + quote("for i = 1L, 3000 do print, 'hello line', i"), ">/dev/full 2>" + err, 1, "standard output"},
        {"-e " + quote("print, 'x' & exit"), ">/dev/full 2>" + err, 1, "standard output"},
        {"-e " + quote("print, 'x' & exit, status=3"), ">/dev/full 2>" + err, 3, "standard output"},
        {quote((dir / "job.pro").string()), ">/dev/full 2>" + err, 1, "standard output"},
        {"<" + in, ">/dev/full 2>" + err, 1, "standard output"},
        {"-e " + quote("message, 'oops', /continue"), "2>/dev/full", 1, ""},
        {"-e " + quote("print, 'x'"), ">/dev/null 2>" + err, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.redirect);
        fs::remove(dir / "err");
        int rc = std::system((zol + " " + c.args + " " + c.redirect).c_str());
        ASSERT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), c.status);
        std::string e = slurp(dir / "err");
        EXPECT_NE(e.find(c.says), std::string::npos) << e;
        if (!*c.says) {
            EXPECT_EQ(e.find("standard output"), std::string::npos) << e;
        }
    }
    // A reader that stops early: the writer ends by SIGPIPE (the shell's 141).
    std::string cmd = "{ " + zol + " -e " + quote("for i = 1L, 200000 do print, i") + "; echo $? >" +
                      quote((dir / "status").string()) + "; } | head -c 10 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(dir / "status"), "141\n");
    fs::remove_all(dir);
}

// Nesting is counted once per parenthesis, bracket or call written: 200
// levels are accepted, 201 refused, in each kind and mixed.
TEST(ZolProgram, TwoHundredLevelsOfNesting) {
    auto nest = [](int n, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    struct Kind {
        const char* name;
        std::string open, inner, close;
    } kinds[] = {
        {"parentheses", "(", "1", ")"},
        {"subscripts", "a[", "0", "]"},
        {"calls", "abs(", "1", ")"},
        {"mixed", "(a[", "0", "])"},  // two levels each
    };
    for (auto& k : kinds) {
        int levels = std::string(k.name) == "mixed" ? 100 : 200;
        for (int extra : {0, 1}) {
            SCOPED_TRACE(std::string(k.name) + (extra ? " 201" : " 200"));
            std::string e = nest(levels, k.open, k.inner, k.close);
            if (extra) e = std::string(k.name) == "mixed" ? "(" + e + ")" : k.open + e + k.close;
            Out o = run_zol("-e " + quote("a = [0] & x = " + e + " & print, x"));
            if (extra) {
                EXPECT_EQ(o.status, 1);
                EXPECT_NE(o.err.find("nested too deeply"), std::string::npos) << o.err;
            } else {
                EXPECT_EQ(o.status, 0) << o.err;
                EXPECT_EQ(o.out.find_first_not_of(' '), o.out.find_first_of("01"));
            }
        }
    }
    // Array literals: 8 dimensions at most, but the text nests as deep.
    Out o = run_zol("-e " + quote("x = " + nest(200, "[", "1", "]")));
    EXPECT_EQ(o.err.find("nested too deeply"), std::string::npos) << o.err;
    o = run_zol("-e " + quote("x = " + nest(201, "[", "1", "]")));
    EXPECT_NE(o.err.find("nested too deeply"), std::string::npos) << o.err;
}

// Structures nested 20,000 deep through the program on a 1 MB stack:
// built, copied, printed, collected and freed.
TEST(ZolProgram, DeeplyNestedStructures) {
    Out o = run_zol("-e " + quote("s = {a:'x', p:ptr_new(7)} & for i = 1L, 20000 do s = {a:s} & t = s & "
                                  "x = string(t) & print, strlen(x), strmid(x, 0, 3), strmid(x, strlen(x) - 4, 4) & "
                                  "heap_gc & print, n_elements(ptr_valid()) & print, s & help, s"),
                    "", "ulimit -s 1024 && exec ");
    EXPECT_EQ(o.status, 0) << o.err;
    std::string first = o.out.substr(0, o.out.find('\n') + 1);
    EXPECT_EQ(first, "       60018{{{ } }\n");
    EXPECT_NE(o.out.find("\n           1\n{{{{"), std::string::npos);
    EXPECT_NE(o.out.find("STRUCT    = -> <Anonymous> Array[1]"), std::string::npos);
}

// .EDIT is an executive command in every mode of the program (with no
// environment to open files, it does nothing).
TEST(ZolProgram, EditInEveryMode) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_edit_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "job.pro") << ".EDIT job\nprint, 'ran'\n";
    for (Out o : {run_zol("-e " + quote(".EDIT somefile")), run_zol("", ".edit somefile\nprint, 'ran'\n"),
                  run_zol(quote((dir / "job.pro").string()))}) {
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
    fs::remove_all(dir);
}

// Data that cannot be written when a file is closed is an error of the
// statement that closed it, or of the program's end.
TEST(ZolProgram, WriteErrorsWhenFilesCloseAreReported) {
    const std::string open = "openw, 3, '/dev/full' & printf, 3, 'hello' & openw, 4, '/dev/null' & printf, 4, 'x' & ";
    struct Case {
        std::string stmt;
        const char* out;
        int status;
    } cases[] = {
        {open + "close, 3, 4 & print, 'not here'", "", 1},
        {open + "free_lun, 3 & print, 'not here'", "", 1},
        {open + "close, /all & print, 'not here'", "", 1},
        {open + "print, 'end'", "end\n", 1},   // closed when the program ends
        {open + "exit", "", 1},
        {open + "exit, status=4", "", 4},      // EXIT's own status stays
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt);
        Out o = run_zol("-e " + quote(c.stmt));
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_NE(o.err.find("File error: /dev/full: No space left on device."), std::string::npos) << o.err;
    }
    // The other units were closed all the same: they can open again.
    Out o = run_zol("", open + "close, 3, 4\nopenw, 3, '/dev/null' & openw, 4, '/dev/null' & print, 'reopened' & close, 3, 4\n");
    EXPECT_EQ(o.out, "reopened\n") << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
}

// FILE_MKDIR never reports success without a directory; FILE_DELETE removes
// a link to a directory, not the directory.
TEST(ZolProgram, FileMkdirAndDeleteWithFilesAndLinks) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_files_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real" / "keep") << "x";
    std::ofstream(dir / "plain") << "x";
    fs::create_directory_symlink(dir / "real", dir / "link");
    std::string d = dir.string() + "/";
    struct Case {
        std::string stmt;
        int status;
        const char* err;
    } cases[] = {
        {"file_mkdir, '" + d + "plain'", 1, "File exists"},
        {"file_mkdir, '" + d + "plain/sub'", 1, "plain: File exists"},
        {"file_mkdir, '" + d + "real', '" + d + "link', '" + d + "new/a/b'", 0, ""},
        {"file_delete, '" + d + "link'", 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.stmt);
        Out o = run_zol("-e " + quote(c.stmt));
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "plain"));
    EXPECT_TRUE(fs::is_directory(dir / "new" / "a" / "b"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "keep"));
    fs::remove_all(dir);
}

// A routine typed line by line ends at its own END, not at the first line
// that starts with END: on standard input and at a terminal's prompt.
TEST(ZolProgram, TypedRoutinesEndAtTheirOwnEnd) {
    const std::string routines =
        "pro t\n"
        "if 1 then begin\n"
        "print, 11\n"
        "end\n"
        "print, 22\n"
        "end\n"
        "function f, x\n"
        "  case x of\n"
        "    1: begin\n"
        "      return, 'one'\n"
        "    end\n"
        "    else: begin & return, 'other' & end\n"
        "  endcase\n"
        "end\n"
        "pro u & s = {end_: 1} & print, s.end_ & end\n";
    Out o = run_zol("", routines + "t\nprint, f(1), ' ', f(2)\nu\n");
    EXPECT_EQ(o.out, "          11\n          22\none other\n           1\n") << o.err;
    EXPECT_EQ(o.err, "");

    Pty t;
    ASSERT_GE(t.pid, 0);
    ASSERT_TRUE(t.wait_for("ZOL> ", 1)) << t.seen;
    std::string keys = routines + "t\n";
    for (char& c : keys)
        if (c == '\n') c = '\r';
    ASSERT_TRUE(t.type(keys));
    EXPECT_TRUE(t.wait_for("22", 1)) << t.seen;
    EXPECT_TRUE(t.type("print, f(1) + 'x'\r"));
    EXPECT_TRUE(t.wait_for("onex", 1)) << t.seen;
    ASSERT_TRUE(t.type("\x04"));
    EXPECT_NE(t.wait_exit(), -1) << t.seen;
    EXPECT_EQ(t.seen.find("has no END"), std::string::npos) << t.seen;
    // Nothing of the routine ran at the main level while it was typed.
    size_t first22 = t.seen.find("\r\n          22");
    EXPECT_EQ(t.seen.find("\r\n          22", first22 + 1), std::string::npos) << t.seen;
}

// Ctrl-C ends a read that never ends (a device without newlines) or waits
// for data (an idle FIFO): the statement is interrupted, not at end of file.
TEST(ZolProgram, InterruptEndsReads) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_fifo_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing, so a reader waits instead of seeing end of file.
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    for (const std::string& stmt : {std::string("openr, 3, '/dev/zero' & readf, 3, s"),
                                    "openr, 3, '" + fifo + "' & readf, 3, s", "openr, 3, '" + fifo + "' & print, eof(3)"}) {
        SCOPED_TRACE(stmt);
        Interrupted r = interrupt_zol({"-e", stmt + " & print, 'not here'"}, "", 500 * 1000, true);
        ASSERT_TRUE(r.ended) << "the read was not stopped";
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("end of file"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    close(writer);
    fs::remove_all(dir);
}

// A file name may hold both kinds of quote.
TEST(ZolProgram, RunsAFileWhoseNameHoldsQuotes) {
    fs::path dir = fs::temp_directory_path() / ("zol_prog_q_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "it's a \"job\".pro";
    std::ofstream(file) << "print, 'ran'\n";
    Out o = run_zol(quote(file.string()));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ran\n");
    fs::remove_all(dir);
}

// A huge width or precision gives the first 511 characters of the
// conversion without making the rest.
TEST(ZolProgram, HugeFormatPrecisionsAreCut) {
    Out o = run_zol("-e " + quote(
        "s = string(1, format='%.1000000000f') & print, strlen(s), strmid(s, 0, 4), strmid(s, 505, 6) & "
        "s = string(2.5d, format='%1000000000.1f') & print, strlen(s), strtrim(s, 2) eq '' & "
        "s = string(2.5d, format='%-1000000000.1f') & print, strmid(s, 0, 4) & "
        "s = string(-7, format='%.900d') & print, strlen(s), strmid(s, 0, 3) & "
        "s = string(0.1d, format='%.100000e') & print, strmid(s, 0, 22) & "
        "s = string(2.5d, format='%01000000000.1f') & print, strmid(s, 506, 5) & "
        // Texts have no length bound: a width below a long text's length pads nothing.
        "t = strjoin(replicate('x', 10000), '') & print, strmid(string(t, format='%9000s'), 0, 3), "
        "strtrim(string(t, format='%1000000000s'), 2) eq '', strmid(string('ab', format='%-1000000000.1s'), 0, 3) + '|'"));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "         5111.00000000\n"
              "         511   1\n"
              "2.5 \n"
              "         511-00\n"
              "1.00000000000000005551\n"
              "00000\n"
              "xxx   1a  |\n")
        << o.err;
    // Widths C cannot make stay an error.
    o = run_zol("-e " + quote("print, string(1, format='%3000000000d')"));
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot be made"), std::string::npos) << o.err;
}
