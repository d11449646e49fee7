#include "common/ThreadSyncObject.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>

CThreadSyncObject::~CThreadSyncObject() { CThreadSyncObject::Release(); }

int CThreadSyncObject::Initialize() {
    if (m_bInitialized) return 1;
    if (!m_mutex.Initialize()) return 0;
    // Non-blocking read end: a drain never blocks when another thread got the byte first.
    if (pipe2(m_tsoPipe, O_CLOEXEC) != 0) {
        m_tsoPipe[0] = m_tsoPipe[1] = -1;
        m_mutex.Release();
        return 0;
    }
    fcntl(m_tsoPipe[0], F_SETFL, fcntl(m_tsoPipe[0], F_GETFL) | O_NONBLOCK);
    m_cSignaled = 0;
    m_bInitialized = (m_tsoPipe[0] >= 0 && m_tsoPipe[1] >= 0) ? 1 : 0;
    return m_bInitialized;
}

void CThreadSyncObject::Release() {
    if (!m_bInitialized) return;
    m_mutex.Lock();
    m_bInitialized = 0;
    for (int& fd : m_tsoPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    m_cSignaled = 0;
    m_mutex.Unlock();
    m_mutex.Release();
}

int CThreadSyncObject::IsValid() { return m_bInitialized; }

int CThreadSyncObject::IsSignaled() {
    CThreadMutexLock lock(m_mutex);
    return m_cSignaled > 0;
}

int CThreadSyncObject::DrainLocked() {
    char buf[512];
    for (;;) {
        ssize_t n = read(m_tsoPipe[0], buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        return 1;
    }
}

int CThreadSyncObject::ResetTSO() {
    CThreadMutexLock lock(m_mutex);
    if (!m_bInitialized) return 0;
    int ok = DrainLocked();
    m_cSignaled = 0;
    return ok;
}

int CThreadSyncObject::SignalTSO() {
    int rc = 1;
    {
        CThreadMutexLock lock(m_mutex);
        if (!m_bInitialized) return 0;
        // One byte stands for every signal not yet consumed, so the pipe never fills.
        if (++m_cSignaled == 1) {
            ssize_t n;
            do {
                n = write(m_tsoPipe[1], "S", 1);
            } while (n < 0 && errno == EINTR);
            rc = n == 1 ? 1 : -1;
        }
    }
    sched_yield();
    return rc;
}

int CThreadSyncObject::WaitOnTSO(int msTimeout) {
    if (msTimeout < -1 || msTimeout > kMaxTimeoutMs) return WAIT_FAILED;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(msTimeout < 0 ? 0 : msTimeout);
    for (;;) {
        {
            CThreadMutexLock lock(m_mutex);
            if (!m_bInitialized) return WAIT_FAILED;
            if (m_cSignaled > 0) {
                DrainLocked();
                m_cSignaled = 0;
                return WAIT_SIGNALED;
            }
        }
        // poll, not select: the descriptor may lie above FD_SETSIZE in a busy host.
        int wait_ms = -1;
        if (msTimeout >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        struct pollfd pfd = {m_tsoPipe[0], POLLIN, 0};
        int n = poll(&pfd, 1, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WAIT_FAILED;
        }
        if (n == 0) return WAIT_TIMEOUT;
        if (pfd.revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
        // The byte and the count are consumed together under the mutex, so a signal
        // given meanwhile is never lost; if another thread took the byte, wait on.
        CThreadMutexLock lock(m_mutex);
        if (!m_bInitialized) return WAIT_FAILED;
        if (m_cSignaled > 0) {
            DrainLocked();
            m_cSignaled = 0;
            return WAIT_SIGNALED;
        }
        DrainLocked();  // a stray byte must not turn the wait into a spin
    }
}
