/*
 * Holds the record of each wrapper and the cookie-keyed table that finds it. A record owns its
 * strings, its transaction info and its access object, and deleting it frees them. The table's
 * mutex guards the map during a lookup or change, not the use of a returned record afterwards.
 * Records are deleted outside that mutex, because ending an access object unregisters callbacks
 * whose deliveries look wrappers up here.
 */
#include "Wrappers.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "BmlControl.h"

CWrapperInfo::CWrapperInfo(ZOL_BML_COOKIE_T cookie, const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                           const char* szProc)
    : m_cookie(cookie), m_OPSControlFlags(flags), m_bInProc((flags & BML_CONTROL_OUTPROC) == 0) {
    // Empty and null are both stored as null; a failed strdup also leaves null, which
    // AddWrapperObj detects.
    if (szIdent && *szIdent) m_szZolObjIdent = strdup(szIdent);
    if (szProc && *szProc) m_szProcName = strdup(szProc);
}

CWrapperInfo::~CWrapperInfo() {
    free(m_szZolObjIdent);
    free(m_szProcName);
    free(m_szZolObjName);
    delete m_pTransInfo;
    // Not deleted here: the pointer is a second view that the interactive access object was given
    // to fill in.
    m_pZolInteractive = nullptr;
    delete m_pZolAccess;
}

int CWrapperInfo::SetZolObjName(const char* name) {
    if (!name || !*name) return 0;
    // Copied before the old name is freed, so a failure keeps the old name and passing the current
    // name in is harmless.
    char* copy = strdup(name);
    if (!copy) return 0;
    free(m_szZolObjName);
    m_szZolObjName = copy;
    return 1;
}

int CWrapperInfo::SetZolObjInfo(ZOL_HVID hvid, const char* name) {
    // The hvid changes only once the name is stored, so the two stay a pair.
    if (!SetZolObjName(name)) return 0;
    m_hvid = hvid;
    return 1;
}

void CWrapperInfo::ClearZolObjInfo() {
    m_hvid = 0;
    free(m_szZolObjName);
    m_szZolObjName = nullptr;
}

int CWrapperObjs::AddWrapperObj(ZOL_BML_COOKIE_T cookie, const char* szIdent,
                                ZOL_BML_OPSCONTROL_FLAGS_T flags, const char* szProc) {
    auto* w = new (std::nothrow) CWrapperInfo(cookie, szIdent, flags, szProc);
    if (!w) return 0;
    // A name was given but its copy is missing: memory ran out in the constructor.
    if ((szIdent && *szIdent && !w->m_szZolObjIdent) || (szProc && *szProc && !w->m_szProcName)) {
        delete w;
        return 0;
    }
    CThreadMutexLock lock(m_mutex);
    // emplace leaves an existing entry alone, so a duplicate cookie costs the new record, not the
    // old one.
    auto [it, inserted] = m_map.emplace(cookie, w);
    if (!inserted) {
        delete w;
        return 0;
    }
    return 1;
}

CWrapperInfo* CWrapperObjs::TakeWrapperObj(ZOL_BML_COOKIE_T cookie) {
    CThreadMutexLock lock(m_mutex);
    auto it = m_map.find(cookie);
    if (it == m_map.end()) return nullptr;
    CWrapperInfo* w = it->second;
    m_map.erase(it);
    return w;
}

CWrapperInfo* CWrapperObjs::GetWrapper(ZOL_BML_COOKIE_T cookie) {
    CThreadMutexLock lock(m_mutex);
    auto it = m_map.find(cookie);
    return it == m_map.end() ? nullptr : it->second;
}

CTransactionInfo* CWrapperObjs::GetTransInfo(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = GetWrapper(cookie);
    return w ? w->m_pTransInfo : nullptr;
}

size_t CWrapperObjs::GetCount() {
    CThreadMutexLock lock(m_mutex);
    return m_map.size();
}

void CWrapperObjs::Reset() {
    std::map<ZOL_BML_COOKIE_T, CWrapperInfo*> old;
    {
        CThreadMutexLock lock(m_mutex);
        // Emptied under the lock, deleted after it, so a callback that is waiting for the table
        // can finish.
        old.swap(m_map);
    }
    for (auto& [c, w] : old) delete w;
}

static bool SameProc(const CWrapperInfo* w, const char* szProc) {
    const bool wantInProc = !szProc || !*szProc;
    if (wantInProc) return w->m_bInProc;
    // Case matters here; CreateWrapper stores process names in upper case.
    return !w->m_bInProc && w->m_szProcName && strcmp(w->m_szProcName, szProc) == 0;
}

CWrapperInfo* CWrapperObjs::GetWrapperHvid(const char* szProc, ZOL_HVID hvid) {
    CThreadMutexLock lock(m_mutex);
    for (auto& [c, w] : m_map)
        if (SameProc(w, szProc) && w->m_hvid == hvid) return w;
    return nullptr;
}

ZOL_BML_COOKIE_T CWrapperObjs::GetCookieForProcName(const char* szProc) {
    CThreadMutexLock lock(m_mutex);
    for (auto& [c, w] : m_map)
        if (SameProc(w, szProc)) return c;
    return 0;
}

// A copy taken under the lock. A cookie may be gone by the time it is used, so walkers look each
// one up again.
std::vector<ZOL_BML_COOKIE_T> CWrapperObjs::Cookies() {
    CThreadMutexLock lock(m_mutex);
    std::vector<ZOL_BML_COOKIE_T> v;
    v.reserve(m_map.size());
    for (auto& [c, w] : m_map) v.push_back(c);
    return v;
}

void CWrapperObjs::ForgetTracking() {
    CThreadMutexLock lock(m_mutex);
    for (auto& [c, w] : m_map) w->m_bTracked = false;
}
