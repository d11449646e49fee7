// The interpreter's output on its way to the client: held and written in
// blocks.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <thread>

#include "proxrun.h"

namespace proxrun {

namespace {

// The interpreter's output goes out in blocks: a write per line made the
// pipe and its reader the bottleneck of printed output. What is held goes
// out before any response or notice (the client counts on a statement's
// output preceding its reply), before output of the other stream, when a
// block fills, on a flush request, at exit, and at the latest kOutputDelay
// after it was first held (a flusher thread), so a slow statement's lines
// still show at once.
class HeldOutput {
public:
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr auto kOutputDelay = std::chrono::milliseconds(10);

    void Put(int fd, const char* text, int len, bool newline, bool flush) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_fd != fd) WriteHeld();
        if (m_held.empty()) {
            m_fd = fd;
            m_since = std::chrono::steady_clock::now();
            StartFlusher();
            m_wake.notify_one();
        }
        m_held.append(text, size_t(len));
        if (newline) m_held.push_back('\n');
        if (flush || m_held.size() >= kBlock) WriteHeld();
    }

    void Flush() {
        std::lock_guard<std::mutex> lock(m_mutex);
        WriteHeld();
    }

private:
    void WriteHeld() {
        if (!m_held.empty()) ZOL_OPSCoreWrite(m_fd, m_held.data(), int(m_held.size()), nullptr);
        m_held.clear();
    }

    // Detached and never stopped: the process may exit while it waits.
    void StartFlusher() {
        if (m_flusher) return;
        m_flusher = true;
        std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                if (m_held.empty()) {
                    m_wake.wait(lock);
                    continue;
                }
                auto due = m_since + kOutputDelay;
                if (std::chrono::steady_clock::now() >= due)
                    WriteHeld();
                else
                    m_wake.wait_until(lock, due);
            }
        }).detach();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_held;
    int m_fd = kFdOut;
    std::chrono::steady_clock::time_point m_since;
    bool m_flusher = false;
};

// Never destroyed: the flusher thread may outlive main.
HeldOutput& Held() {
    static HeldOutput* held = [] {
        auto* h = new HeldOutput;
        atexit([] { Held().Flush(); });
        return h;
    }();
    return *held;
}

}  // namespace

void flush_output() { Held().Flush(); }

void divert_output(int flags, char* text, int len) {
    int fd;
    if (flags & ZOL_TOUT_ERROR) {
        fd = kFdErr;
        S().err_seen = 1;
    } else {
        fd = kFdOut;
        S().out_seen = 1;
    }
    if (len < 0 || !text) len = 0;
    Held().Put(fd, text, len, (flags & ZOL_TOUT_NEWLINE) != 0, (flags & ZOL_TOUT_FLUSH) != 0);
}

}  // namespace proxrun
