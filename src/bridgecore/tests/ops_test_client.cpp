// A bridge client that starts a server process, says its pid on standard
// output and then waits to be killed (or, with --leave, returns from main
// without releasing anything; with --big, it first fetches a 100 MB array,
// so that it holds a large extra segment when it is killed).
//
// Release modes, each run by the tests under a time-out because a fault
// shows as a hang; each prints "ok" when it got through:
//   --release-during-output   the wrapper is released while the output
//                             thread's callback calls the bridge
//   --destroy-from-output     the output callback destroys the last wrapper
//                             of its server
//   --destroy-on-server-gone  the notice callback (response thread) destroys
//                             the last wrapper of a server that died
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bridgecore/IZOLInteractive.h"
#include "bridgecore/bml.h"
#include "testsupport/ChildServers.h"

// The server this client started; exited ones count too.
static int ServerPid() {
    std::vector<testsupport::ChildProc> servers = testsupport::ChildServers();
    return servers.empty() ? -1 : servers.back().pid;
}

namespace {

std::atomic<ZOL_BML_COOKIE_T> g_keep{0}, g_target{0};
std::atomic<bool> g_called{false}, g_done{false};

void Sleep(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// Writes straight into the server's output pipe: output that no statement
// waits for, as a server may write at any time.
bool WriteServerOutput(int pid, const char* text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/1";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    return ok;
}

void WaitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) Sleep(10);
}

// Output callback that calls the bridge, which takes the facade mutex.
extern "C" void CallsTheBridge(ZOL_BML_COOKIE_T, const char* text) {
    if (!strstr(text, "late")) return;
    g_called = true;
    ZOL_BML_EndTransaction(g_keep.load());
    g_done = true;
}

extern "C" void DestroysItsWrapper(ZOL_BML_COOKIE_T, const char* text) {
    if (!strstr(text, "bye")) return;
    g_called = true;
    ZOL_BML_DestroyZOLProcess(g_target.load());
    g_done = true;
}

IZOLInteractive* g_ia = nullptr;
extern "C" void DestroysOnGone(ZOL_BML_COOKIE_T, int notice, void*, void*) {
    if (notice != BML_CMDNOTICE_ZOLPROC_IS_GONE) return;
    g_called = true;
    g_ia->DestroyZolProcess(g_target.load());
    g_done = true;
}

int ReleaseDuringOutput() {
    // A second server keeps the output callbacks registered after the first
    // wrapper's own registration is undone.
    g_keep = ZOL_BML_CreateZOLProcess("RELEASE_KEEP", nullptr);
    const ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("RELEASE_OUT", nullptr);
    if (g_keep <= 0 || c <= 0 || ZOL_BML_ExecuteString(c, "x = 1") != 0) return 1;
    const int server = ServerPid();
    ZOL_BML_RegisterOutputCallback(CallsTheBridge);
    // The wrapper holds its session, so the output is its own.
    if (ZOL_BML_BeginTransaction(c) != 0) return 1;
    // A stopped server holds the release inside its teardown (the segment's
    // unmapping waits for a reply); output then arrives meanwhile.
    kill(server, SIGSTOP);
    std::thread helper([server] {
        Sleep(300);
        WriteServerOutput(server, "late\n");
        Sleep(300);
        kill(server, SIGCONT);
    });
    ZOL_BML_DestroyZOLProcess(c);
    helper.join();
    WaitFor(g_done);
    ZOL_BML_DestroyZOLProcess(g_keep);
    return g_called ? 0 : 1;
}

int DestroyFromOutput() {
    const ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("DESTROY_OUT", nullptr);
    if (c <= 0 || ZOL_BML_ExecuteString(c, "x = 1") != 0) return 1;
    g_target = c;
    ZOL_BML_RegisterOutputCallback(DestroysItsWrapper);
    if (ZOL_BML_BeginTransaction(c) != 0) return 1;
    if (!WriteServerOutput(ServerPid(), "bye\n")) return 1;
    WaitFor(g_done);
    // The cookie is gone at once; the server follows.
    return ZOL_BML_ExecuteString(c, "x = 2") != 0 ? 0 : 1;
}

int DestroyOnServerGone() {
    BML_INIT_DATA dml{};
    dml.options = BML_INIT_OPT_CONTEXT;
    dml.context = BML_INIT_CTX_DML;
    if (ZOL_BML_Initialize(&dml) != 0 || !dml.pZOLInteractive) return 1;
    g_ia = dml.pZOLInteractive;
    const ZOL_BML_COOKIE_T c = g_ia->CreateZolProcess("DESTROY_GONE", nullptr);
    if (c <= 0 || g_ia->ExecuteString(c, "x = 1", nullptr) != 0) return 1;
    g_target = c;
    g_ia->RegisterCmdNoticeCallback(c, DestroysOnGone, nullptr);
    kill(ServerPid(), SIGKILL);
    WaitFor(g_done);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 && argv[1] ? argv[1] : "";
    if (mode == "--release-during-output" || mode == "--destroy-from-output" ||
        mode == "--destroy-on-server-gone") {
        const int rc = mode == "--release-during-output" ? ReleaseDuringOutput()
                       : mode == "--destroy-from-output" ? DestroyFromOutput()
                                                         : DestroyOnServerGone();
        ZOL_BML_Release();
        printf("%s\n", rc == 0 ? "ok" : "failed");
        fflush(stdout);
        return rc;
    }
    const bool leave = mode == "--leave";
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("KILLED_CLIENT", nullptr);
    if (c <= 0) {
        printf("-1\n");
        return 1;
    }
    if (ZOL_BML_ExecuteString(c, "x = 1") != 0) {
        printf("-1\n");
        return 1;
    }
    if (mode == "--big") {
        // The fetched array's segment lives until the transaction ends.
        if (ZOL_BML_BeginTransaction(c) != 0 || ZOL_BML_ExecuteString(c, "big = bytarr(100000000)") != 0 ||
            !ZOL_BML_GetZOLVariable(c, "big")) {
            printf("-1\n");
            return 1;
        }
    }
    printf("%d\n", ServerPid());
    fflush(stdout);
    // Returning from main leaves the server to the library's own clean-up.
    if (leave) return 0;
    for (;;) pause();
}
