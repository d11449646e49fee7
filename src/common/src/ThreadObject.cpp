#include "common/ThreadObject.h"

#include <cxxabi.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>

extern "C" void* CTO_ThreadProc_Wrapper(void* pControl) {
    auto* toc = static_cast<CThreadObjectControl*>(pControl);
    if (!toc) return nullptr;
    const int detached = toc->m_bDetached;
    CTO_THREADPROC proc = toc->m_puserthdproc;
    void* parm = toc->m_puserthdparm;
    toc->m_bThreadStarted.store(1, std::memory_order_release);
    toc->m_tsoThreadSync.SignalTSO();
    // A detached thread's owner may already be gone: touch nothing of it from here.
    try {
        proc(parm);
    } catch (abi::__forced_unwind&) {
        throw;  // thread cancellation must unwind
    } catch (...) {
    }
    if (!detached) {
        toc->m_bThreadFinishing.store(1, std::memory_order_release);
        toc->m_tsoThreadSync.SignalTSO();
        toc->m_bThreadFinished.store(1, std::memory_order_release);
    }
    return nullptr;
}

CThreadObject::~CThreadObject() { CThreadObject::Release(); }

int CThreadObject::StartDetachedThread(CTO_THREADPROC proc, void* parm, int bStartSuspended) {
    m_bDetached = 1;
    return StartThread(proc, parm, bStartSuspended);
}

int CThreadObject::StartThread(CTO_THREADPROC proc, void* parm, int bStartSuspended) {
    if (bStartSuspended || !proc || m_toc.m_bThreadStarted.load() || !m_toc.m_tsoThreadSync.Initialize())
        return 0;
    m_toc.m_puserthdproc = proc;
    m_toc.m_puserthdparm = parm;
    m_toc.m_bDetached = m_bDetached;
    m_tid = pthread_t{};

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0) rc = pthread_create(&m_tid, &attr, CTO_ThreadProc_Wrapper, &m_toc);
    pthread_attr_destroy(&attr);
    if (rc != 0) return 0;
    // A created thread runs its procedure whatever this call answers, so its
    // start is waited for without a limit: a start reported as failed after a
    // time-out would leave the thread running on state its owner then frees.
    while (!m_toc.m_bThreadStarted.load(std::memory_order_acquire)) {
        if (m_toc.m_tsoThreadSync.WaitOnTSO(kStartTimeoutMs) == CThreadSyncObject::WAIT_FAILED) usleep(1000);
    }
    return 1;
}

int CThreadObject::WaitOnThreadFinish(int msTimeout) {
    if (!m_toc.m_tsoThreadSync.IsValid() || !m_toc.m_bThreadStarted.load(std::memory_order_acquire) ||
        m_bDetached)
        return 0;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
    for (;;) {
        if (m_toc.m_bThreadFinishing.load(std::memory_order_acquire)) {
            // Only the last flag store is left to the thread.
            while (!m_toc.m_bThreadFinished.load(std::memory_order_acquire)) sched_yield();
            return 1;
        }
        int wait_ms = -1;
        if (msTimeout >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int rc = m_toc.m_tsoThreadSync.WaitOnTSO(wait_ms);
        if (rc == CThreadSyncObject::WAIT_SIGNALED) continue;
        if (m_toc.m_bThreadFinishing.load(std::memory_order_acquire)) continue;
        return rc;
    }
}

void CThreadObject::Release() {
    m_bDetached = 0;
    m_toc.m_tsoThreadSync.Release();
}

int CThreadObject::HasThreadStarted() { return m_toc.m_bThreadStarted.load(std::memory_order_acquire); }

int CThreadObject::HasThreadFinished() { return m_toc.m_bThreadFinished.load(std::memory_order_acquire); }
