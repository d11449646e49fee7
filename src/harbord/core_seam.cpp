// Core services without the interpreter core: the installation root comes
// from ZOL_DIR, or from the program's own place in the runtime tree.
#include "core_seam.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

extern "C" void EatZolTerminalOuptut(int, char *, int) {}

namespace harbord {

namespace {

std::string installRoot()
{
    if (const char *d = getenv("ZOL_DIR"); d && *d)
        return d;
    // <root>/bin/bin.linux.x86_64/harbord
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    std::string p = exe;
    for (int i = 0; i < 3; ++i) {
        size_t s = p.rfind('/');
        if (s == std::string::npos)
            return {};
        p.erase(s);
    }
    return p;
}

} // namespace

bool CoreStart() { return true; }

bool CoreDistBinPath(const char *name, char *buf, size_t size)
{
    std::string root = installRoot();
    if (root.empty() || size == 0)
        return false;
    std::string p;
    if (name && strcmp(name, "norlun") == 0)
        p = root + "/bin/bin.linux.x86/norlun";
    else
        p = root + "/bin/bin.linux.x86_64/" + (name ? name : "");
    if (p.size() >= size)
        return false;
    memcpy(buf, p.c_str(), p.size() + 1);
    return true;
}

void CoreDateText(char *buf, size_t size)
{
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    if (strftime(buf, size, "%a %b %d %H:%M:%S %Y", &tm) == 0 && size > 0)
        buf[0] = 0;
}

} // namespace harbord
