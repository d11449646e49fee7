// Automatically resetting event built on a pipe, so that a wait can also be
// combined with other descriptors. Several signals before a wait count as one.
#pragma once

#include "common/ThreadMutex.h"

class CThreadSyncObject {
public:
    // Results of WaitOnTSO.
    enum { WAIT_FAILED = 0, WAIT_SIGNALED = 1, WAIT_TIMEOUT = 2 };
    // Longest finite time-out: its microseconds fit a signed 32-bit integer.
    static constexpr int kMaxTimeoutMs = 2147483;

    CThreadSyncObject() = default;
    virtual ~CThreadSyncObject();
    CThreadSyncObject(const CThreadSyncObject&) = delete;
    CThreadSyncObject& operator=(const CThreadSyncObject&) = delete;

    virtual int Initialize();
    virtual void Release();
    virtual int IsValid();
    virtual int IsSignaled();
    virtual int ResetTSO();
    virtual int SignalTSO();
    // msTimeout -1 waits without limit; otherwise 0 to kMaxTimeoutMs.
    virtual int WaitOnTSO(int msTimeout);

private:
    // Empties the pipe; caller holds m_mutex. 0 on a read error.
    int DrainLocked();

    int m_bInitialized = 0;
    int m_cSignaled = 0;
    CThreadMutex m_mutex;
    int m_tsoPipe[2] = {-1, -1};
};
