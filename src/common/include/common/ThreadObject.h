// A thread whose start is confirmed before StartThread returns. Every thread is
// detached at the system level; WaitOnThreadFinish stands in for a join.
#pragma once

#include <pthread.h>

#include <atomic>

#include "common/ThreadSyncObject.h"

typedef void* (*CTO_THREADPROC)(void*);

extern "C" void* CTO_ThreadProc_Wrapper(void* pControl);

class CThreadObjectControl {
public:
    CThreadObjectControl() = default;
    virtual ~CThreadObjectControl() = default;

    CThreadSyncObject m_tsoThreadSync;  // start signal, then finish signal
    std::atomic<int> m_bThreadStarted{0};
    // Set as the thread's very last touch of this record: once it reads 1 the
    // owner may free the record.
    std::atomic<int> m_bThreadFinished{0};
    // Set just before the finish signal, so a waiter can tell that the finish
    // signal was already given even when the start wait consumed it.
    std::atomic<int> m_bThreadFinishing{0};
    int m_bDetached = 0;
    CTO_THREADPROC m_puserthdproc = nullptr;
    void* m_puserthdparm = nullptr;
};

class CThreadObject {
public:
    static constexpr int kStartTimeoutMs = 4000;

    CThreadObject() = default;
    virtual ~CThreadObject();
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    // 1 when the thread runs; an object starts at most one thread in its life.
    // Once the thread is created its start is awaited without a limit (a
    // loaded machine may take longer than kStartTimeoutMs to schedule it).
    virtual int StartThread(CTO_THREADPROC proc, void* parm, int bStartSuspended);
    // The thread gives no finish signal and cannot be waited for.
    virtual int StartDetachedThread(CTO_THREADPROC proc, void* parm, int bStartSuspended);
    // 0 not waitable, 1 finished, 2 timed out.
    virtual int WaitOnThreadFinish(int msTimeout);
    virtual void Release();
    virtual int HasThreadStarted();
    virtual int HasThreadFinished();

private:
    pthread_t m_tid{};
    CThreadObjectControl m_toc;
    int m_bDetached = 0;
};
