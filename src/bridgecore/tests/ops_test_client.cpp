// A bridge client that starts a server process, says its pid on standard
// output and then waits to be killed (or, with --leave, returns from main
// without releasing anything).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "bridgecore/bml.h"

static int ServerPid() {
    DIR* d = opendir("/proc");
    if (!d) return -1;
    int found = -1;
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        size_t n = fread(buf, 1, sizeof buf - 1, f);
        fclose(f);
        buf[n] = '\0';
        const char* rp = strrchr(buf, ')');
        if (!rp || !strstr(buf, "(proxrun)")) continue;
        char st;
        int ppid;
        if (sscanf(rp + 1, " %c %d", &st, &ppid) == 2 && ppid == getpid()) found = pid;
    }
    closedir(d);
    return found;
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
