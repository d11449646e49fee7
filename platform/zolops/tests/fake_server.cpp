// A stand-in server for the client tests, built only from the server-side
// calls. Statements it understands:
//   "print <text>"  writes <text> and a newline to standard output
//   "ask"           sends notice 22 (prompt "Value? "), prints the answered line
//   "loop"          runs until an interrupt byte arrives on descriptor 5
//   "fail"          answers with the error byte set
//   "fds"           prints its open descriptors ("0 1 2 3 4 5")
//   "args"          prints the start-up flags and arguments it received
// Any other text is answered without output. A first argument of the start-up
// command line equal to "--fail-init" makes the start-up fail.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zolops/zol_ops.h"

namespace {

// Set by the reader thread in main and polled by the main thread, which is busy inside "loop" and
// does not read descriptor 5 itself; hence the atomic.
std::atomic<bool> g_interrupted{false};
ZOL_OPS_ERRSTATE g_err;

// g_err must already hold the reason, since it is passed on as it stands. The _exit keeps the
// noreturn promise should the call come back.
[[noreturn]] void Abort(const char* prog) {
    ZOL_OPSCoreAbort(prog, &g_err);
    _exit(0);
}

bool U8(uint8_t* v) { return ZOL_OPSCoreRead(0, v, 1, &g_err); }
bool U32(uint32_t* v) { return ZOL_OPSCoreRead(0, v, 4, &g_err); }
bool W8(uint8_t v) { return ZOL_OPSCoreWrite(3, &v, 1, &g_err); }
bool WStr(const std::string& s) { return ZOL_OPSCoreWriteString(3, s.data(), int(s.size()), &g_err); }

void Out(const std::string& s) {
    std::string line = s + "\n";
    ZOL_OPSCoreWrite(1, line.data(), int(line.size()), nullptr);
}

// The chain stops at the first failed write. A failed statement differs in its error byte and its
// empty timestamp, while the trailer keeps its default code. After "print x" the body is 0 1 0,
// the string "stamp", then 0.
bool Reply(uint8_t exit_seen, uint8_t out_seen, uint8_t error, ZOL_OPS_ERR_T trailer = ZOL_OPS_ERR_NONE) {
    return ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_CMD_ZOLSTMT, &g_err) && W8(exit_seen) && W8(out_seen) &&
           W8(0) && WStr(error ? "" : "stamp") && W8(error) &&
           ZOL_OPSServerSendResponseErrstate(3, trailer, 0, 0, &g_err);
}

std::string OpenFds() {
    std::vector<int> fds;
    DIR* d = opendir("/proc/self/fd");
    // opendir takes a descriptor of its own, which shows up in the listing and has to be left out.
    int self = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = atoi(e->d_name);
        if (fd != self) fds.push_back(fd);
    }
    closedir(d);
    // Directory order need not be numeric; sorting the integers puts 9 before 10.
    std::sort(fds.begin(), fds.end());
    std::string s;
    for (int fd : fds) s += (s.empty() ? "" : " ") + std::to_string(fd);
    return s;
}

}  // namespace

int main(int, char** argv) {
    // A write to a client that has gone then fails with an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    // The thread has its own error state because the main thread uses g_err at the same time.
    // Reading ends at the first failure or at a byte other than 1, and detaching lets the process
    // exit while a read is blocked.
    std::thread([] {
        uint8_t b;
        ZOL_OPS_ERRSTATE e;
        while (ZOL_OPSCoreRead(5, &b, 1, &e) && b == 1) g_interrupted = true;
    }).detach();

    uint8_t version;
    uint32_t options, flags, n;
    std::vector<std::string> args;
    if (!U8(&version)) Abort(argv[0]);
    if (version != ZOL_OPS_PROTOCOL_VERSION) {
        ZOL_OPSCoreErrorBadprotocol(&g_err);
        ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_BADPROTOCOL, &g_err);
        ZOL_OPSServerSendResponseErrstate(3, ZOL_OPS_ERR_BADPROTOCOL, 0, 0, &g_err);
        Abort(argv[0]);
    }
    if (!U32(&options) || !U32(&flags)) Abort(argv[0]);
    // Without this bit no argument list is read, and the next word is taken as the notice count.
    if (flags & 0x20000) {
        uint32_t argc;
        if (!U32(&argc)) Abort(argv[0]);
        for (uint32_t i = 0; i < argc; ++i) {
            char buf[4096];
            if (!ZOL_OPSCoreReadString(0, buf, sizeof buf, &g_err)) Abort(argv[0]);
            args.push_back(buf);
        }
    }
    if (!U32(&n)) Abort(argv[0]);
    std::string notices;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t c;
        if (!U8(&c)) Abort(argv[0]);
        notices += (notices.empty() ? "" : ",") + std::to_string(c);
    }
    // The entry at index 0 is not looked at: {"a", "--fail-init"} fails the start-up,
    // {"--fail-init"} alone does not.
    const bool fail = args.size() > 1 && args[1] == "--fail-init";
    if (!ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_CMD_INIT, &g_err) || !W8(0) || !W8(0) || !W8(fail ? 1 : 0))
        Abort(argv[0]);
    if (fail) {
        ZOL_OPSServerSendResponseErrstate(3, ZOL_OPS_ERR_INITFAIL, 0, 0, &g_err);
        // The client's answer is read before the process ends. The reason for Abort is stored
        // after this call, which is handed g_err as well.
        ZOL_OPSServerReadAnswerResponseCode(4, ZOL_OPS_RSP_CMD_INIT, &g_err);
        ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_INITFAIL, &g_err);
        Abort(argv[0]);
    }
    if (!ZOL_OPSServerSendResponseErrstate(3, ZOL_OPS_ERR_NONE, 0, 0, &g_err)) Abort(argv[0]);

    for (;;) {
        uint8_t code;
        if (!U8(&code)) Abort(argv[0]);
        if (code == ZOL_OPS_CMD_EXIT) {
            if (!ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_CMD_SHUTDOWN, &g_err) ||
                !ZOL_OPSServerSendResponseErrstate(3, ZOL_OPS_ERR_NONE, 0, 0, &g_err))
                Abort(argv[0]);
            Reply(1, 0, 0);  // the owed reply of the exit line
            exit(0);
        }
        // Nothing here knows how long the body of another command is, so the stream cannot be
        // followed past it and the server gives up.
        if (code != ZOL_OPS_CMD_ZOLSTMT && code != ZOL_OPS_CMD_ZOLSTMT_NOSAVE) {
            ZOL_OPSCoreErrorBadprotocol(&g_err);
            ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_BADPROTOCOL, &g_err);
            ZOL_OPSServerSendResponseErrstate(3, ZOL_OPS_ERR_BADPROTOCOL, 0, 0, &g_err);
            Abort(argv[0]);
        }
        char stmt[ZOL_OPS_MAX_ZOLSTMT];
        if (!ZOL_OPSCoreReadString(0, stmt, sizeof stmt, &g_err)) Abort(argv[0]);
        std::string s = stmt;
        uint8_t out_seen = 0, error = 0;
        // rfind from position 0 tests only the start of the text. "print a b" prints "a b"; a bare
        // "print" lacks the trailing space and is answered without output.
        if (s.rfind("print ", 0) == 0) {
            Out(s.substr(6));
            out_seen = 1;
        } else if (s == "ask") {
            char line[4096];
            // The notice goes out without a trailer. Its answer comes on descriptor 4, header
            // first, then the line.
            if (!ZOL_OPSServerSendResponseCode(3, ZOL_OPS_RSP_NOTICE_READIOLINE, &g_err) || !WStr("Value? ") ||
                !ZOL_OPSServerReadAnswerResponseCode(4, ZOL_OPS_RSP_NOTICE_READIOLINE, &g_err) ||
                !ZOL_OPSCoreReadString(4, line, sizeof line, &g_err))
                Abort(argv[0]);
            Out(std::string("got ") + line);
            out_seen = 1;
        } else if (s == "loop") {
            while (!g_interrupted) usleep(1000);
            // Cleared so that the next "loop" waits for a fresh interrupt.
            g_interrupted = false;
            error = 1;
        } else if (s == "fail") {
            error = 1;
        } else if (s == "fds") {
            Out(OpenFds());
            out_seen = 1;
        } else if (s == "args") {
            std::string a = "flags=" + std::to_string(flags) + " options=" + std::to_string(options) +
                            " notices=" + notices;
            for (auto& x : args) a += " [" + x + "]";
            Out(a);
            out_seen = 1;
        }
        if (!Reply(0, out_seen, error)) Abort(argv[0]);
    }
}
