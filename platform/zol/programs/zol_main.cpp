// The zol program: an interactive prompt (line editing and history on a
// terminal), a batch file of statements, or statements given with -e.
#include <editline/readline.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <zol/zol.h>

#include "parser.h"

// The status an EXIT asked for (EXIT, STATUS=n); 0 when none.
extern "C" int ZOL_ExitStatus(void);

namespace {

volatile sig_atomic_t g_running = 0;
volatile sig_atomic_t g_interrupted = 0;

void on_sigint(int) {
    // A running statement is stopped; at the prompt the line is dropped.
    if (g_running)
        ZOL_BailOut(1);
    else
        g_interrupted = 1;
}

// A read that came back empty because of Ctrl-C, not because input ended.
bool interrupted() {
    if (!g_interrupted) return false;
    g_interrupted = 0;
    return true;
}

// Line editing reads its keys here. A read blocked in the terminal does not
// always come back when Ctrl-C arrives (the library retries an interrupted
// read), so the wait polls and an interrupt ends the line being typed; the
// caller then drops it.
int read_key(FILE* f) {
    for (;;) {
        if (g_interrupted) return '\n';
        pollfd p{fileno(f), POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return EOF;
        if (r <= 0) continue;
        unsigned char c;
        ssize_t n = read(fileno(f), &c, 1);
        if (n == 1) return c;
        if (n == 0 || errno != EINTR) return EOF;
    }
}

int g_exit_flag = 0;

int run(const std::string& text) {
    g_running = 1;
    int rc = ZOL_ExecuteStr2(text.c_str(), &g_exit_flag);
    g_running = 0;
    return rc;
}

std::string prompt() {
    ZOL_VPTR p = ZOL_GetVarAddr1("!PROMPT", 0);
    if (p && p->type == ZOL_TYP_STRING && p->value.str.s) return p->value.str.s;
    return "ZOL> ";
}

// True when the line continues on the next one ('$' as its last token).
bool continues(const std::string& line) {
    size_t e = line.find_last_not_of(" \t\r");
    return e != std::string::npos && line[e] == '$';
}

std::string first_word(const std::string& line) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = b;
    while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_')) ++e;
    std::string w = line.substr(b, e - b);
    for (auto& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
}

int interactive() {
    bool tty = isatty(0) && isatty(1);
    int rc = 0;
    std::string pending;
    bool in_routine = false;
    int routine_depth = 0;  // blocks open in the routine being typed
    if (tty) rl_getc_function = read_key;
    for (;;) {
        std::string line;
        g_interrupted = 0;
        if (tty) {
            char* l = readline(pending.empty() ? prompt().c_str() : in_routine ? "-> " : "- ");
            if (interrupted()) {
                // The line being typed (and any unfinished statement) is dropped.
                if (l)
                    std::free(l);  // the key reader ended the line: the cursor is on a new one
                else
                    std::putchar('\n');
                std::fflush(stdout);
                pending.clear();
                in_routine = false;
                continue;
            }
            if (!l) break;
            line = l;
            if (!line.empty()) add_history(l);
            std::free(l);
        } else {
            if (!std::getline(std::cin, line)) {
                if (!interrupted()) break;
                std::cin.clear();
                clearerr(stdin);
                pending.clear();
                in_routine = false;
                continue;
            }
        }
        // A routine typed at the prompt is collected up to its END, by the
        // parser's block rules.
        if (pending.empty()) {
            std::string w = first_word(line);
            in_routine = w == "PRO" || w == "FUNCTION";
            routine_depth = 0;
        }
        pending += line + "\n";
        if (in_routine) {
            if (!zol::lang::routine_line_ends(line, routine_depth)) continue;
            in_routine = false;
        } else if (continues(line)) {
            continue;
        }
        rc = run(pending);
        pending.clear();
        if (g_exit_flag) break;
    }
    if (!pending.empty() && !g_exit_flag) rc = run(pending);
    if (tty && !g_exit_flag) std::putchar('\n');
    return rc;
}

void usage() {
    std::fprintf(stderr,
                 "usage: zol                 interactive prompt\n"
                 "       zol FILE            run a file of statements\n"
                 "       zol -e STATEMENTS   run statements and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    ZOL_INIT_DATA init{};
    init.argc = 1;
    char* args[] = {argv[0], nullptr};
    init.argv = args;
    if (!ZOL_Initialize(&init)) {
        std::fprintf(stderr, "zol: the interpreter did not start\n");
        return 2;
    }
    int rc = 0;
    if (argc == 1) {
        rc = interactive();
    } else if (argc == 3 && std::strcmp(argv[1], "-e") == 0) {
        rc = run(argv[2]);
    } else if (argc == 2 && argv[1][0] != '-') {
        // Quoted, with any quote in the name doubled.
        std::string quoted = "'";
        for (const char* p = argv[1]; *p; ++p) quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
        rc = run(".RUN " + quoted + "'");
    } else {
        usage();
        return 2;
    }
    ZOL_Cleanup(0);
    // EXIT's status, or a failure closing the files left open or writing
    // standard output or error (reported by the interpreter).
    int status = ZOL_ExitStatus();
    // What was written after that (the prompt's last line, objects'
    // CLEANUP at the end) must have gone out too.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!status) {
            std::fprintf(stderr, "zol: standard output could not be written%s%s\n", errno ? ": " : "",
                         errno ? std::strerror(errno) : "");
            status = 1;
        }
    }
    if (status) return status;
    return rc != 0 ? 1 : 0;
}
