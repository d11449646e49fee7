/*
 * Keeps callback function pointers with reference counts, either as a list of many (CClientCBs) or
 * as a single function (CClientCBSlot). Adding a function that is already listed only raises its
 * count, and the release that brings the count to zero deletes the entry. The list methods work
 * under the list's own mutex. A slot instead points to a mutex that is never freed, so the mutex
 * outlives the slot.
 */
#include "common/ClientCBs.h"

#include <algorithm>
#include <mutex>

CClientCBs::CClientCBs() { m_mutex.Initialize(); }

CClientCBs::~CClientCBs() { ResetAll(); }

void CClientCBs::AddCallback(void* fn) {
    if (!fn) return;
    CThreadMutexLock lock(m_mutex);
    for (CClientCB* cb : m_vCBs) {
        if (cb->m_pCB == fn) {
            ++cb->m_refCount;
            return;
        }
    }
    m_vCBs.push_back(new CClientCB(fn));
}

void CClientCBs::ReleaseCallback(void* fn) {
    if (!fn) return;
    CThreadMutexLock lock(m_mutex);
    auto it = std::find_if(m_vCBs.begin(), m_vCBs.end(), [fn](CClientCB* cb) { return cb->m_pCB == fn; });
    if (it == m_vCBs.end()) return;
    // Added twice, an entry has count 2: the first release leaves 1 and the second deletes it.
    if (--(*it)->m_refCount <= 0) {
        delete *it;
        m_vCBs.erase(it);
    }
}

// The entry stays owned by the list, so the pointer is good only until a release to zero or
// ResetAll deletes it.
CClientCB* CClientCBs::FindCallback(void* fn) {
    if (!fn) return nullptr;
    CThreadMutexLock lock(m_mutex);
    for (CClientCB* cb : m_vCBs)
        if (cb->m_pCB == fn) return cb;
    return nullptr;
}

void CClientCBs::ResetAll() {
    CThreadMutexLock lock(m_mutex);
    for (CClientCB* cb : m_vCBs) delete cb;
    m_vCBs.clear();
}

bool CClientCBs::IsEmpty() {
    CThreadMutexLock lock(m_mutex);
    return m_vCBs.empty();
}

// The copy lets a caller walk the functions without the lock while others add or release.
std::vector<void*> CClientCBs::Snapshot() {
    CThreadMutexLock lock(m_mutex);
    std::vector<void*> fns;
    fns.reserve(m_vCBs.size());
    for (CClientCB* cb : m_vCBs) fns.push_back(cb->m_pCB);
    return fns;
}

namespace {
// Slot mutexes are kept reachable here for the life of the process.
CThreadMutex* NewProcessLifetimeMutex() {
    static std::mutex s_guard;
    static auto* s_kept = new std::vector<CThreadMutex*>;
    auto* m = new CThreadMutex;
    m->Initialize();
    std::lock_guard<std::mutex> lock(s_guard);
    s_kept->push_back(m);
    return m;
}
}  // namespace

CClientCBSlot::CClientCBSlot() : m_pMutex(NewProcessLifetimeMutex()) {}

bool CClientCBSlot::Register(void* fn) {
    if (!fn) return false;
    CThreadMutexLock lock(*m_pMutex);
    // A later, different function does not replace the first but still counts, so it needs its own
    // Unregister.
    if (!m_pCB) m_pCB = fn;
    ++m_refCount;
    return true;
}

void CClientCBSlot::Unregister() {
    CThreadMutexLock lock(*m_pMutex);
    if (m_refCount <= 0) return;
    if (--m_refCount == 0) m_pCB = nullptr;
}

bool CClientCBSlot::IsSet() {
    CThreadMutexLock lock(*m_pMutex);
    return m_pCB != nullptr;
}

long CClientCBSlot::RefCount() {
    CThreadMutexLock lock(*m_pMutex);
    return m_refCount;
}
