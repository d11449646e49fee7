/*
 * Records what a transaction created and gives it back when the transaction ends. CTransactionInfo
 * joins two lists, one of variable records and one of malloc'ed blocks, and ReleaseInfo empties
 * both. A block that the interpreter still holds at that moment moves to a process-wide deferred
 * set, and FreeDeferred releases it when the interpreter's callback arrives. The set has its own
 * mutex; the per-transaction lists have no lock here.
 */
#include "TransactionInfo.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <unordered_set>

namespace {
// Allocated once and not destroyed, as is the set below, so a free callback during process exit
// still finds both usable.
std::mutex& DeferredMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_set<void*>& Deferred() {
    static auto* s = new std::unordered_set<void*>;
    return *s;
}
}  // namespace

void CMemAllocs::DeferFree(void* p) {
    std::lock_guard<std::mutex> lock(DeferredMutex());
    Deferred().insert(p);
}

bool CMemAllocs::FreeDeferred(void* p) {
    {
        std::lock_guard<std::mutex> lock(DeferredMutex());
        // The erase decides who frees: a second call for the same pointer finds nothing and
        // returns false. The free itself runs after the lock is dropped.
        if (!Deferred().erase(p)) return false;
    }
    free(p);
    return true;
}

void CMemAllocs::Free(CMemAlloc* a, int bRelMem) {
    if (bRelMem) {
        // In use and not yet reported free means that the interpreter may still read the block, so
        // freeing waits for its callback. With bRelMem 0 the memory is left to the caller and only
        // the record goes.
        if (a->m_bInUse && !a->m_bFreeCB)
            DeferFree(a->m_p);
        else
            free(a->m_p);
    }
    delete a;
}

void CMemAllocs::Reset(int bRelMem, int) {
    for (CMemAlloc* a : m_v) Free(a, bRelMem);
    m_v.clear();
}

int CMemAllocs::TrackAlloc(void* p, int bWarnOnRelease) {
    if (!p) return 0;
    auto* a = new (std::nothrow) CMemAlloc(p, bWarnOnRelease);
    if (!a) return 0;
    try {
        m_v.push_back(a);
    } catch (...) {
        // The vector could not grow; the record is dropped and p stays the caller's.
        delete a;
        return 0;
    }
    return 1;
}

int CMemAllocs::FindAlloc(void* p, iterator* pIt) {
    for (auto i = m_v.begin(); i != m_v.end(); ++i)
        if ((*i)->m_p == p) {
            if (pIt) *pIt = i;
            return 1;
        }
    return 0;
}

int CMemAllocs::IsTrackAlloc(void* p) { return FindAlloc(p, nullptr); }

int CMemAllocs::IsAllocFreeCB(void* p) {
    iterator i;
    return FindAlloc(p, &i) ? (*i)->m_bFreeCB : 0;
}

int CMemAllocs::UntrackAlloc(void* p, int bRelMem) {
    iterator i;
    if (!FindAlloc(p, &i)) return 0;
    CMemAlloc* a = *i;
    // The record pointer was copied out first because erase invalidates the iterator.
    m_v.erase(i);
    Free(a, bRelMem);
    return 1;
}

int CMemAllocs::SetMemFreeCB(void* p, int flag) {
    iterator i;
    if (!FindAlloc(p, &i)) return 0;
    (*i)->m_bFreeCB = flag;
    return 1;
}

int CMemAllocs::SetInUse(void* p, int flag) {
    iterator i;
    if (!FindAlloc(p, &i)) return 0;
    (*i)->m_bInUse = flag;
    // A new use makes an earlier free report stale; keeping it would let Free release the block
    // under the interpreter.
    if (flag) (*i)->m_bFreeCB = 0;
    return 1;
}

CZolParm::CZolParm(int group, const char* name, int nParm, int bObj, int bInOut, int type, int flags)
    : m_nParm(nParm), m_bObj(bObj), m_bInOut(bInOut), m_type(type), m_flags(flags), m_groupId(group) {
    // m_szName stays null, which IsValid reports and TrackZolVar turns into a refusal.
    if (!name || !*name) return;
    size_t n = strlen(name);
    // Names of up to 63 characters fit the inline buffer with their terminator; one of 64 goes to
    // the heap. The destructor tells the two apart by comparing pointers.
    if (n < MAX_ZOLPARM_NAMEBUFF) {
        memcpy(m_szNameBuff, name, n + 1);
        m_szName = m_szNameBuff;
    } else {
        m_szName = strdup(name);
    }
}

CZolParm::~CZolParm() {
    if (m_szName && m_szName != m_szNameBuff) free(m_szName);
}

void CZolParms::Reset() {
    for (CZolParm* p : m_v) delete p;
    m_v.clear();
    // The old position would point into the cleared list.
    it = m_v.end();
}

void CTransactionInfo::ReleaseInfo() {
    m_vZolParms.Reset();
    m_vMemAllocs.Reset(1, 0);
    m_bDirty = 0;
}

int CTransactionInfo::TrackZolVar(int* pIndex, const char* name, int nParm, int bObj, int bInOut, int type,
                                  int flags) {
    auto* p = new (std::nothrow) CZolParm(-1, name, nParm, bObj, bInOut, type, flags);
    if (!p) return 0;
    if (!p->IsValid()) {
        delete p;
        return 0;
    }
    try {
        m_vZolParms.Vec().push_back(p);
    } catch (...) {
        delete p;
        return 0;
    }
    m_bDirty = 1;
    // The position of the record just added: 0 for the first one.
    if (pIndex) *pIndex = static_cast<int>(m_vZolParms.Vec().size()) - 1;
    return 1;
}

int CTransactionInfo::GetFirstParm(int start, CZolParms::iterator* pIt, int* pSize) {
    auto& v = m_vZolParms.Vec();
    if (start < 0 || static_cast<size_t>(start) >= v.size()) return 0;
    // A later TrackZolVar may move the vector's storage, so this iterator is good only until then.
    // The records themselves are separate allocations and do not move.
    m_vZolParms.it = v.begin() + start;
    if (pIt) *pIt = m_vZolParms.it;
    if (pSize) *pSize = static_cast<int>(v.size());
    return 1;
}

CZolParm* CTransactionInfo::ParmAt(int index) {
    auto& v = m_vZolParms.Vec();
    if (index < 0 || static_cast<size_t>(index) >= v.size()) return nullptr;
    return v[static_cast<size_t>(index)];
}

int CTransactionInfo::TrackAlloc(void* p, int bWarnOnRelease) {
    if (!m_vMemAllocs.TrackAlloc(p, bWarnOnRelease)) return 0;
    m_bDirty = 1;
    return 1;
}
