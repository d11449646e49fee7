#include "GMemObject.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {
const char kSzNotMapped[] = "Global memory has not been mapped.";
constexpr int kMapTries = 5;

bool MapsFileHas(const std::string& maps, const std::string& path) {
    std::ifstream in(maps);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(path);
        if (at != std::string::npos && at + path.size() == line.size()) return true;
    }
    return false;
}

// Whether a process we can look into has the file open or mapped.
bool HeldByAnyProcess(const std::string& path) {
    DIR* proc = opendir("/proc");
    if (!proc) return true;
    bool held = false;
    while (!held) {
        const dirent* e = readdir(proc);
        if (!e) break;
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        if (MapsFileHas(dir + "/maps", path)) held = true;
        if (DIR* fds = opendir((dir + "/fd").c_str())) {
            while (!held) {
                const dirent* f = readdir(fds);
                if (!f) break;
                char link[512];
                const ssize_t n = readlink((dir + "/fd/" + f->d_name).c_str(), link, sizeof link - 1);
                if (n <= 0) continue;
                link[n] = '\0';
                held = path == link;
            }
            closedir(fds);
        }
    }
    closedir(proc);
    return held;
}

// Names carry this process's id and a counter no other call here repeats, so
// a name already taken was left by an ended process that had the same id
// (killed before it could remove it). Only a segment that is plainly one of
// ours is removed: our user's, mode 0600 as we create them, and neither open
// nor mapped in any process we can see. Anything else is left alone and the
// next name tried.
bool RemoveStaleSegment(const char* name) {
    const std::string shm = std::string("/") + name;
    const int fd = shm_open(shm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      (st.st_mode & 07777) == 0600;
    close(fd);
    if (!ours || HeldByAnyProcess("/dev/shm" + shm)) return false;
    return shm_unlink(shm.c_str()) == 0;
}

// A client killed before its teardown leaves its segments behind (its server
// removes those it attached, but not one it never got to). Once per process,
// before the first segment is made: remove the segments named after a
// process that no longer exists, by the same rule as above.
void RemoveSegmentsOfEndedProcesses() {
    DIR* d = opendir("/dev/shm");
    if (!d) return;
    std::vector<std::string> ended;
    while (const dirent* e = readdir(d)) {
        // "_GMEM$<pid>$<n>", digits only.
        const char* p = e->d_name;
        if (strncmp(p, "_GMEM$", 6) != 0) continue;
        p += 6;
        const size_t pidLen = strspn(p, "0123456789");
        if (pidLen == 0 || pidLen > 9 || p[pidLen] != '$') continue;
        const char* num = p + pidLen + 1;
        if (!*num || strspn(num, "0123456789") != strlen(num)) continue;
        const pid_t pid = static_cast<pid_t>(atol(p));
        if (pid <= 0 || pid == getpid()) continue;
        if (kill(pid, 0) == 0 || errno != ESRCH) continue;
        ended.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string& name : ended) RemoveStaleSegment(name.c_str());
}
}  // namespace

std::atomic<int> CGMemObject::s_gUniqueNum{1};

CGMemObject::CGMemObject() : m_errno(0), m_szErr(nullptr), m_cbSize(0), m_bMapped(0) { m_szName[0] = '\0'; }

CGMemObject::~CGMemObject() { free(m_szErr); }

void CGMemObject::ResetInternalErrorState() {
    m_errno = 0;
    if (m_szErr) m_szErr[0] = '\0';
}

void CGMemObject::Reset() {
    memset(m_szName, 0, sizeof m_szName);
    if (m_szErr) memset(m_szErr, 0, GMEM_ERR_SIZE + 1);
    m_bMapped = 0;
    m_cbSize = 0;
    m_errno = 0;
}

void CGMemObject::SetErr(const char* prefix, const char* text) {
    m_errno = -1;
    if (!m_szErr) return;
    std::string s = std::string(prefix ? prefix : "") + (text ? text : "");
    snprintf(m_szErr, GMEM_ERR_SIZE + 1, "%s", s.c_str());
}

int CGMemObject::Initialize(const char* szDir) {
    ResetInternalErrorState();
    if (!m_szErr) {
        m_szErr = static_cast<char*>(calloc(GMEM_ERR_SIZE + 1, 1));
        if (!m_szErr) {
            m_errno = -1;
            return 0;
        }
    }
    ZOL_GMEM_INIT_DATA init;
    memset(&init, 0, sizeof init);
    if (szDir && *szDir) {
        init.options = 1;
        init.szPathZOL = szDir;
    }
    if (ZOL_GMEM_Initialize(&init) != 0) {
        SetErr("Failed to initialized global memory object.  ", ZOL_GMEM_GetLastError());
        return 0;
    }
    return 1;
}

int CGMemObject::MapGlobalMemory(uint64_t size) {
    ResetInternalErrorState();
    if (size == 0) {
        m_errno = -1;
        return 0;
    }
    static std::once_flag swept;
    std::call_once(swept, RemoveSegmentsOfEndedProcesses);
    for (int i = 0; i < kMapTries; ++i) {
        char name[GMEM_NAME_SIZE];
        int n = snprintf(name, sizeof name, "_GMEM$%d$%d", static_cast<int>(getpid()), ++s_gUniqueNum);
        if (n < 0 || n >= static_cast<int>(sizeof name)) continue;
        if (ZOL_GMEM_CreateSegment(name, size, 0, 1) == 0 ||
            (RemoveStaleSegment(name) && ZOL_GMEM_CreateSegment(name, size, 0, 1) == 0)) {
            memcpy(m_szName, name, sizeof name);
            m_cbSize = size;
            m_bMapped = 1;
            return 1;
        }
    }
    SetErr("Failed to create/map global memory.  ", ZOL_GMEM_GetLastError());
    return 0;
}

int CGMemObject::UnmapGlobalMemory(int bDestroy) {
    ResetInternalErrorState();
    if (!m_bMapped) {
        SetErr(kSzNotMapped, nullptr);
        return 0;
    }
    if (ZOL_GMEM_UnmapSegment(m_szName, bDestroy) != 0) {
        SetErr(nullptr, ZOL_GMEM_GetLastError());
        return 0;
    }
    Reset();
    return 1;
}

int CGMemObject::WriteVar(ZOL_VARIABLE* var, int bScalarOnly, int iEndian, ZOL_GMEM_ERROR_STATE* err) {
    ResetInternalErrorState();
    if (!var) {
        m_errno = -1;
        return 0;
    }
    if (!m_bMapped) {
        SetErr(kSzNotMapped, nullptr);
        return 0;
    }
    if (ZOL_GMEM_WriteVar(m_szName, var, bScalarOnly, iEndian, err) != 0) {
        SetErr(nullptr, ZOL_GMEM_GetLastError());
        return 0;
    }
    return 1;
}

ZOL_VARIABLE* CGMemObject::ReadVar(int bNoCopy, ZOL_GMEM_ERROR_STATE* err) {
    ResetInternalErrorState();
    if (!m_bMapped) {
        SetErr(kSzNotMapped, nullptr);
        return nullptr;
    }
    ZOL_VARIABLE* v = bNoCopy ? ZOL_GMEM_ReadVar(m_szName, bNoCopy, err) : ZOL_GMEM_GetTempVar(m_szName, err);
    if (!v) SetErr(nullptr, ZOL_GMEM_GetLastError());
    return v;
}

void CGMemObject::CleanupTempVars() {
    ResetInternalErrorState();
    if (m_bMapped) ZOL_GMEM_CleanupTempVars(m_szName);
}
