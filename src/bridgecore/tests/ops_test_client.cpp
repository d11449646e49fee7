// A bridge client that starts a server process, says its pid on standard
// output and then waits to be killed (or, with --leave, returns from main
// without releasing anything).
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
    printf("%d\n", ServerPid());
    fflush(stdout);
    // Returning from main leaves the server to the library's own clean-up.
    if (leave) return 0;
    for (;;) pause();
}
