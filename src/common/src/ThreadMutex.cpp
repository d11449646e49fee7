/*
 * Wraps a heap-allocated recursive pthread mutex that exists only between Initialize and Release;
 * outside that span Lock and Unlock do nothing.
 */
#include "common/ThreadMutex.h"

#include <new>

CThreadMutex::~CThreadMutex() { Release(); }

int CThreadMutex::Initialize() {
    if (m_bInitialized) return 1;
    auto* pm = new (std::nothrow) pthread_mutex_t;
    if (!pm) return 0;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete pm;
        return 0;
    }
    // Recursive, so a thread that holds the mutex may lock it again; each lock then needs its own
    // unlock.
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(pm, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete pm;
        return 0;
    }
    m_ppm = pm;
    m_bInitialized = 1;
    return 1;
}

void CThreadMutex::Release() {
    if (!m_bInitialized) return;
    // Taking the lock first waits until a current holder has left before the mutex is destroyed.
    pthread_mutex_lock(m_ppm);
    m_bInitialized = 0;
    pthread_mutex_unlock(m_ppm);
    pthread_mutex_destroy(m_ppm);
    delete m_ppm;
    m_ppm = nullptr;
}

void CThreadMutex::Lock() {
    if (m_bInitialized) pthread_mutex_lock(m_ppm);
}

void CThreadMutex::Unlock() {
    if (m_bInitialized) pthread_mutex_unlock(m_ppm);
}
