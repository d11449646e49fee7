// The real zol program run on a script in an installation root of the
// test's own, and what the tests read from its output.
#pragma once

#include "install_root.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dcmkit_test {

struct ZolRun {
    int rc;
    std::string out, err;
};

// Starts one zol process running `lines` in `root`, its output going to the files named.
inline pid_t startZol(const InstallRoot &root, const std::string &lines, const std::vector<std::string> &prefix,
                      int inheritFd, const std::string &outFile, const std::string &errFile)
{
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        int nul = open("/dev/null", O_RDONLY);
        dup2(nul, 0);
        if (inheritFd >= 0)
            fcntl(inheritFd, F_SETFD, 0);
        setenv("ZOL_DIR", root.root.c_str(), 1);
        setenv("ZOL_MODULE_PATH", DCMKIT_MODULES, 1);
        setenv("ZOL_APP_USER_DIR", root.userBase.c_str(), 1);
        std::vector<std::string> args = prefix;
        args.push_back(ZOL_PROGRAM);
        args.push_back("-e");
        args.push_back(lines);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// One zol process running `lines` (one statement per line) in `root`.
inline ZolRun runZol(const InstallRoot &root, const std::string &lines, const std::vector<std::string> &prefix = {},
                     int inheritFd = -1, const std::function<void(pid_t)> &during = {})
{
    std::string outFile = root.root + "/zol.out", errFile = root.root + "/zol.err";
    pid_t pid = startZol(root, lines, prefix, inheritFd, outFile, errFile);
    if (during)
        during(pid);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), readFile(outFile), readFile(errFile)};
}

// A prefix for runZol that bounds zol's memory, so that a read growing
// without end fails the test rather than the machine: its address space
// (ulimit -v), or where the sanitizer reserves its shadow space, the
// sanitizer's limits on resident memory and on one allocation. A run that
// hangs is ended after `seconds`.
inline std::vector<std::string> memoryBounded(int megabytes, int seconds = 120)
{
    std::string mb = std::to_string(megabytes);
#if defined(__SANITIZE_ADDRESS__)
    const char *env = getenv("ASAN_OPTIONS");
    return {"timeout", std::to_string(seconds), "env",
            std::string("ASAN_OPTIONS=") + (env ? env : "") + ":allocator_may_return_null=0:hard_rss_limit_mb=" + mb +
                ":max_allocation_size_mb=" + mb};
#else
    return {"timeout", std::to_string(seconds), "/bin/sh", "-c",
            "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$@\"", "sh"};
#endif
}

inline std::vector<std::string> rawLines(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// The lines of an output, with runs of blanks made one and the ends trimmed.
inline std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) {
        std::string t;
        for (char ch : l)
            if (ch != ' ' || (!t.empty() && t.back() != ' '))
                t += ch;
        while (!t.empty() && t.back() == ' ')
            t.pop_back();
        out.push_back(t);
    }
    return out;
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

} // namespace dcmkit_test
