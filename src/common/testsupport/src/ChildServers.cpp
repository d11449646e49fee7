#include "testsupport/ChildServers.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace testsupport {

std::vector<ChildProc> ChildServers() {
    std::vector<ChildProc> out;
    DIR* d = opendir("/proc");
    if (!d) {
        perror("opendir /proc");
        abort();
    }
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
        // The name may hold spaces or parentheses: the fields follow the last ')'.
        const char* rp = strrchr(buf, ')');
        if (!rp || !strstr(buf, "(proxrun)")) continue;
        char st;
        int ppid;
        if (sscanf(rp + 1, " %c %d", &st, &ppid) == 2 && ppid == getpid()) out.push_back({pid, st});
    }
    closedir(d);
    return out;
}

std::vector<int> LiveChildServers() {
    std::vector<int> out;
    for (const ChildProc& p : ChildServers())
        if (p.state != 'Z') out.push_back(p.pid);
    return out;
}

bool WaitLiveChildServers(size_t n) {
    for (int i = 0; i < 500; ++i) {
        if (LiveChildServers().size() == n) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace testsupport
