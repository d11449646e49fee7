// Recursive mutex of the bridge libraries.
#pragma once

#include <pthread.h>

class CThreadMutex {
public:
    CThreadMutex() = default;
    ~CThreadMutex();
    CThreadMutex(const CThreadMutex&) = delete;
    CThreadMutex& operator=(const CThreadMutex&) = delete;

    // 1 when the mutex is ready (also when it already was), 0 on failure.
    int Initialize();
    void Release();
    // Without effect on a mutex that was never initialised.
    void Lock();
    void Unlock();
    int IsInitialized() const { return m_bInitialized; }

private:
    pthread_mutex_t* m_ppm = nullptr;
    int m_bInitialized = 0;
};

// Scoped lock for a CThreadMutex.
class CThreadMutexLock {
public:
    explicit CThreadMutexLock(CThreadMutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~CThreadMutexLock() { m_mutex.Unlock(); }
    CThreadMutexLock(const CThreadMutexLock&) = delete;
    CThreadMutexLock& operator=(const CThreadMutexLock&) = delete;

private:
    CThreadMutex& m_mutex;
};
