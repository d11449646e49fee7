// Registries of client callback functions.
#pragma once

#include <vector>

#include "common/ThreadMutex.h"


class CClientCB {
public:
    explicit CClientCB(void* pCB) : m_pCB(pCB) {}
    void* m_pCB;
    long m_refCount = 1;
};

// One entry per distinct function, in registration order, counted by reference.
// An internal lock keeps the registry consistent while output threads walk it
// and clients register or unregister.
class CClientCBs {
public:
    CClientCBs();
    ~CClientCBs();
    CClientCBs(const CClientCBs&) = delete;
    CClientCBs& operator=(const CClientCBs&) = delete;

    void AddCallback(void* fn);
    void ReleaseCallback(void* fn);
    // The entry of fn, or null; valid until fn is released or the registry reset.
    CClientCB* FindCallback(void* fn);
    void ResetAll();
    bool IsEmpty();
    // The registered functions in registration order, copied under the lock, so
    // callers can invoke them without holding it.
    std::vector<void*> Snapshot();

private:
    std::vector<CClientCB*> m_vCBs;
    CThreadMutex m_mutex;
};

// One class-wide callback function with a registration count and the mutex that
// is held while it runs. The mutex lives for the whole process: an output thread
// may still be delivering while the last client unregisters, and must never
// lock a destroyed mutex. Unregistering only clears the function.
class CClientCBSlot {
public:
    CClientCBSlot();
    ~CClientCBSlot() = default;  // the mutex is deliberately never freed
    CClientCBSlot(const CClientCBSlot&) = delete;
    CClientCBSlot& operator=(const CClientCBSlot&) = delete;

    // False for a null function. The first function registered stays in place
    // until the count returns to 0; later registrations only raise the count.
    bool Register(void* fn);
    // Lowers the count (never below 0); at 0 the function is cleared.
    void Unregister();
    bool IsSet();
    long RefCount();

    // Runs call(fn) under the slot's mutex when a function is registered;
    // returns whether it ran. The mutex is recursive, so a callback may cause a
    // nested delivery on the same thread.
    template <class Call>
    bool Deliver(Call&& call) {
        CThreadMutexLock lock(*m_pMutex);
        void* fn = m_pCB;
        if (!fn) return false;
        call(fn);
        return true;
    }

private:
    CThreadMutex* m_pMutex;
    void* m_pCB = nullptr;
    long m_refCount = 0;
};
