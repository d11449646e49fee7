#include "GMemObject.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {
const char kSzNotMapped[] = "Global memory has not been mapped.";
constexpr int kMapTries = 5;
}  // namespace

int CGMemObject::s_gUniqueNum = 1;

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
    for (int i = 0; i < kMapTries; ++i) {
        char name[GMEM_NAME_SIZE];
        int n = snprintf(name, sizeof name, "_GMEM$%d$%d", static_cast<int>(getpid()), ++s_gUniqueNum);
        if (n < 0 || n >= static_cast<int>(sizeof name)) continue;
        if (ZOL_GMEM_MapSegment(name, size, 0, 1) == 0) {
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
