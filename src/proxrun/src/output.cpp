// The interpreter's output on its way to the client: held and written in
// blocks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <linux/membarrier.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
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
//
// Pieces come one at a time (the interpreter's output lock orders them), so
// a piece that only joins the block held for its stream takes no lock of
// its own: a lock per line cost more than the rest of the held output's
// work. Any other thread that touches the block (the flusher, Flush) first
// claims it, which keeps such pieces out until the claim ends. Each side
// stores its flag (busy, claim) before it reads the other's; the claimer's
// process-wide barrier orders the piece's side, which needs no fence of its
// own. Without that barrier every piece takes the lock.
class HeldOutput {
public:
    static constexpr size_t kBlock = 64 * 1024;
    static constexpr auto kOutputDelay = std::chrono::milliseconds(10);

    void Put(int fd, const char* text, int len, bool newline, bool flush) {
        if (m_unlockedPieces && PutToHeldBlock(fd, text, len, newline, flush)) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_fd != fd) WriteHeld();
        if (!m_heldSome) {
            m_fd = fd;
            m_since = std::chrono::steady_clock::now();
            m_heldSome = true;
            StartFlusher();
            if (m_flusherIdle) m_wake.notify_all();
        }
        m_held.append(text, size_t(len));
        if (newline) m_held.push_back('\n');
        if (flush || m_held.size() >= kBlock) WriteHeld();
    }

    void Flush() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_heldSome) return;
        Claim(lock);
        WriteHeld();
        Unclaim();
    }

private:
    // The piece joins a block held for its stream that stays below a full
    // one; false: nothing done, the locked path takes it.
    bool PutToHeldBlock(int fd, const char* text, int len, bool newline, bool flush) {
        m_busy.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Left however the piece ends (an append may throw).
        struct Leave {
            HeldOutput& h;
            ~Leave() {
                h.m_busy.store(false, std::memory_order_release);
                std::atomic_signal_fence(std::memory_order_seq_cst);
                if (h.m_claim.load(std::memory_order_relaxed)) {
                    // A claimer may wait for us.
                    std::lock_guard<std::mutex> lock(h.m_mutex);
                    h.m_wake.notify_all();
                }
            }
        } leave{*this};
        if (m_claim.load(std::memory_order_acquire) || flush || fd != m_fd || m_held.empty() ||
            m_held.size() + size_t(len) + 1 >= kBlock)
            return false;
        m_held.append(text, size_t(len));
        if (newline) m_held.push_back('\n');
        return true;
    }

    // Caller holds the lock; the block is its own until Unclaim, as long as
    // it keeps the lock. The barrier is registered for the whole process
    // (the server never forks), so it does not fail once registered.
    void Claim(std::unique_lock<std::mutex>& lock) {
        if (!m_unlockedPieces) return;
        m_claim.store(true, std::memory_order_relaxed);
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
        m_wake.wait(lock, [this] { return !m_busy.load(std::memory_order_acquire); });
    }
    void Unclaim() { m_claim.store(false, std::memory_order_release); }

    static bool RegisterBarrier() {
        return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }

    // Caller holds the lock, and a claim unless it is the piece's own path.
    void WriteHeld() {
        if (!m_held.empty()) ZOL_OPSCoreWrite(m_fd, m_held.data(), int(m_held.size()), nullptr);
        m_held.clear();
        m_heldSome = false;
    }

    // Detached and never stopped: the process may exit while it waits.
    void StartFlusher() {
        if (m_flusher) return;
        m_flusher = true;
        std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_flusherIdle = !m_heldSome;
                if (m_flusherIdle) {
                    m_wake.wait(lock);
                    continue;
                }
                auto due = m_since + kOutputDelay;
                if (std::chrono::steady_clock::now() < due) {
                    m_wake.wait_until(lock, due);
                    continue;
                }
                Claim(lock);
                WriteHeld();
                Unclaim();
            }
        }).detach();
    }

    const bool m_unlockedPieces = RegisterBarrier();
    std::atomic<bool> m_busy{false};   // a piece is joining the block without the lock
    std::atomic<bool> m_claim{false};  // another thread wants the block
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_held;
    int m_fd = kFdOut;
    // Under the lock: whether a block is held, since when, and whether the
    // flusher waits for one (it is woken only then).
    bool m_heldSome = false;
    std::chrono::steady_clock::time_point m_since;
    bool m_flusherIdle = false;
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
