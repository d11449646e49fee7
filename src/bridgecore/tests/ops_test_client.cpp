// A bridge client that starts a server process, says its pid on standard
// output and then waits to be killed (or, with --leave, returns from main
// without releasing anything; with --big, it first fetches a 100 MB array,
// so that it holds a large extra segment when it is killed).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "bridgecore/bml.h"
#include "testsupport/ChildServers.h"

// The server this client started; exited ones count too.
static int ServerPid() {
    std::vector<testsupport::ChildProc> servers = testsupport::ChildServers();
    return servers.empty() ? -1 : servers.back().pid;
}

int main(int argc, char** argv) {
    const bool leave = argc > 1 && strcmp(argv[1], "--leave") == 0;
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("KILLED_CLIENT", nullptr);
    if (c <= 0) {
        printf("-1\n");
        return 1;
    }
    if (ZOL_BML_ExecuteString(c, "x = 1") != 0) {
        printf("-1\n");
        return 1;
    }
    if (strcmp(argc > 1 ? argv[1] : "", "--big") == 0) {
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
