// The interpreter-core services the daemon uses.
#include "core_seam.h"

#include <zol/zol.h>

#include <cstring>
#include <ctime>
#include <mutex>

extern "C" void EatZolTerminalOuptut(int, char *, int) {}

namespace harbord {

namespace {
// Interpreter start-up options of the daemon.
const ZOL_ULONG DAEMON_INIT_OPTIONS = 0x8001000;
} // namespace

bool CoreStart()
{
    ZOL_ToutPush(EatZolTerminalOuptut);
    ZOL_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = DAEMON_INIT_OPTIONS;
    init.argc = 0;
    init.argv = nullptr;
    return ZOL_Initialize(&init) != 0;
}

bool CoreDistBinPath(const char *name, char *buf, size_t size)
{
    if (size < 1025)
        return false;
    buf[0] = 0;
    if (!ZOL_FilePathFromDistBin(2, buf, name, 0) || !buf[0])
        return false;
    // Directories are joined with "/" by the caller; a named directory loses
    // the separator the path builder puts at its end.
    size_t n = strlen(buf);
    if (name && *name && n > 1 && buf[n - 1] == '/')
        buf[n - 1] = 0;
    return true;
}

// The user-information service also looks up the user, host and working
// directory; its date text changes once a second, so it is asked once a second.
// Each thread keeps its own copy for the current second: a line needs the
// shared one, and its lock, only when the second has changed.
void CoreDateText(char *buf, size_t size)
{
    static std::mutex lock;
    static time_t last = -1;
    static char text[sizeof(ZOL_USER_INFO::date)];
    thread_local time_t mine = -1;
    thread_local char myText[sizeof(ZOL_USER_INFO::date)];
    time_t now = time(nullptr);
    if (now != mine) {
        std::lock_guard<std::mutex> g(lock);
        if (now != last) {
            ZOL_USER_INFO info;
            ZOL_GetUserInfo(&info);
            snprintf(text, sizeof text, "%s", info.date);
            last = now;
        }
        memcpy(myText, text, sizeof myText);
        mine = last;
    }
    snprintf(buf, size, "%s", myText);
}

} // namespace harbord
