// Runs the real zol program of the runtime tree ($ZOL_DIR) on statements
// given with -e, in a working directory, and collects its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace e2e {

struct Ran {
    int status;       // exit status, -1 when it did not exit
    std::string out;  // standard output and error together
};

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ZolPath() { return std::string(getenv("ZOL_DIR")) + "/bin/zol"; }

// Runs a shell command line and collects what it prints.
inline Ran RunShellCollect(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    Ran r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline Ran RunZol(const std::string& statements, const std::string& dir) {
    return RunShellCollect("cd " + ShellQuote(dir) + " && " + ShellQuote(ZolPath()) + " -e " + ShellQuote(statements) +
                           " 2>&1");
}

// Feeds the lines to zol's standard input, as typed at a prompt: a failing
// line is reported and the next one still runs.
inline Ran RunZolLines(const std::string& lines, const std::string& dir) {
    std::string input = dir + "/input.zol";
    if (FILE* f = fopen(input.c_str(), "w")) {
        fwrite(lines.data(), 1, lines.size(), f);
        fclose(f);
    }
    return RunShellCollect("cd " + ShellQuote(dir) + " && " + ShellQuote(ZolPath()) + " < input.zol 2>&1");
}

// A Zol string literal of a text without quotes.
inline std::string ZolQ(const std::string& s) { return "'" + s + "'"; }

}  // namespace e2e
