/*
 * Checks the pipe-based event, first on one thread and then with signals coming from others. The
 * single-threaded tests pin down the result codes, the merging of signals and the accepted
 * time-outs. The threaded ones use long finite waits, so that a lost signal shows up as a failure
 * instead of a hang. The last two look at the descriptors behind the event: high numbers must
 * work, and Release must give them back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/ThreadSyncObject.h"

using Clock = std::chrono::steady_clock;

TEST(ThreadSyncObject, UninitialisedObjectFails) {
    CThreadSyncObject ev;
    EXPECT_EQ(ev.IsValid(), 0);
    EXPECT_EQ(ev.WaitOnTSO(10), CThreadSyncObject::WAIT_FAILED);
    EXPECT_EQ(ev.SignalTSO(), 0);
    EXPECT_EQ(ev.ResetTSO(), 0);
}

TEST(ThreadSyncObject, SignalsBeforeAWaitCountAsOne) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    ASSERT_EQ(ev.Initialize(), 1);
    EXPECT_EQ(ev.SignalTSO(), 1);
    // The count rises to 2, but no second byte is written to the pipe.
    EXPECT_EQ(ev.SignalTSO(), 1);
    EXPECT_EQ(ev.IsSignaled(), 1);
    EXPECT_EQ(ev.WaitOnTSO(10), CThreadSyncObject::WAIT_SIGNALED);
    // The wait before this one consumed both signals, so nothing is left to wake it.
    EXPECT_EQ(ev.WaitOnTSO(10), CThreadSyncObject::WAIT_TIMEOUT);
    EXPECT_EQ(ev.IsSignaled(), 0);
}

TEST(ThreadSyncObject, ZeroTimeoutAndReset) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    auto t0 = Clock::now();
    EXPECT_EQ(ev.WaitOnTSO(0), CThreadSyncObject::WAIT_TIMEOUT);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    ev.SignalTSO();
    EXPECT_EQ(ev.ResetTSO(), 1);
    EXPECT_EQ(ev.WaitOnTSO(0), CThreadSyncObject::WAIT_TIMEOUT);
    ev.SignalTSO();
    // The reset also set the count back to 0, so this signal is again a first one and writes its
    // byte.
    EXPECT_EQ(ev.WaitOnTSO(0), CThreadSyncObject::WAIT_SIGNALED);
}

TEST(ThreadSyncObject, TimeoutOutsideRangeIsRefused) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    ev.SignalTSO();
    // The range is checked before the event is looked at, so the refused waits leave the pending
    // signal in place for the last one.
    EXPECT_EQ(ev.WaitOnTSO(-2), CThreadSyncObject::WAIT_FAILED);
    EXPECT_EQ(ev.WaitOnTSO(CThreadSyncObject::kMaxTimeoutMs + 1), CThreadSyncObject::WAIT_FAILED);
    // Returns at once despite the long time-out, because the count is tested before polling.
    EXPECT_EQ(ev.WaitOnTSO(CThreadSyncObject::kMaxTimeoutMs), CThreadSyncObject::WAIT_SIGNALED);
}

TEST(ThreadSyncObject, FiniteWaitTimesOut) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    auto t0 = Clock::now();
    EXPECT_EQ(ev.WaitOnTSO(60), CThreadSyncObject::WAIT_TIMEOUT);
    // Slightly less than 60 is accepted: the remaining time is cut to whole milliseconds before
    // polling, so the wait can end a little early.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(55));
}

TEST(ThreadSyncObject, UnboundedWaitWakesOnSignalFromAnotherThread) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    std::thread t([&] {
        // The delay normally lets the main thread block first; if it does not, the wait finds the
        // signal already counted and the result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ev.SignalTSO();
    });
    EXPECT_EQ(ev.WaitOnTSO(-1), CThreadSyncObject::WAIT_SIGNALED);
    t.join();
}

// Ping-pong between two threads: every signal is answered, none is lost.
TEST(ThreadSyncObject, PingPongLosesNoSignal) {
    // Each side signals again only after the other has answered, so an event holds at most one
    // signal and none are merged; every round needs exactly one each way.
    CThreadSyncObject ping, pong;
    ASSERT_EQ(ping.Initialize(), 1);
    ASSERT_EQ(pong.Initialize(), 1);
    constexpr int kRounds = 2000;
    std::thread t([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A failed ASSERT leaves only this lambda; the main loop then fails on its own
            // time-out.
            ASSERT_EQ(ping.WaitOnTSO(5000), CThreadSyncObject::WAIT_SIGNALED);
            pong.SignalTSO();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.SignalTSO();
        ASSERT_EQ(pong.WaitOnTSO(5000), CThreadSyncObject::WAIT_SIGNALED) << "round " << i;
    }
    t.join();
}

// A signal given after the last wait returned always wakes the next wait,
// even when signallers race with the waiter draining the pipe.
TEST(ThreadSyncObject, RacingSignallersNeverStrandAWaiter) {
    CThreadSyncObject ev;
    ASSERT_EQ(ev.Initialize(), 1);
    std::atomic<int> produced{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
        producers.emplace_back([&] {
            while (!stop) {
                produced.fetch_add(1);
                ev.SignalTSO();
            }
        });
    int consumed_waits = 0;
    // Signals given between two waits merge, so the loop counts waits that returned, not signals
    // sent.
    while (consumed_waits < 3000) {
        ASSERT_EQ(ev.WaitOnTSO(5000), CThreadSyncObject::WAIT_SIGNALED);
        ++consumed_waits;
    }
    stop = true;
    // The producers must have ended before the reset, or a late signal would make the final wait
    // succeed.
    for (auto& t : producers) t.join();
    // Nothing left over after a reset.
    ev.ResetTSO();
    EXPECT_EQ(ev.WaitOnTSO(0), CThreadSyncObject::WAIT_TIMEOUT);
}

// Waits use poll: an event whose pipe lies above descriptor 1024 still works.
TEST(ThreadSyncObject, WorksWithDescriptorsAboveFdSetSize) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low";
    // Only the soft limit is raised, which needs no privilege; 1200 leaves room for the event's
    // pipe above the fillers.
    struct rlimit raised = rl;
    if (raised.rlim_cur < 1200) raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    // dup returns the lowest free number, so holding everything up to 1100 forces the pipe above
    // it.
    std::vector<int> fillers;
    int fd;
    while ((fd = dup(0)) >= 0 && fd < 1100) fillers.push_back(fd);
    // The descriptor that ended the loop is open too and has to be closed with the rest.
    if (fd >= 0) fillers.push_back(fd);
    {
        CThreadSyncObject ev;
        ASSERT_EQ(ev.Initialize(), 1);
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ev.SignalTSO();
        });
        EXPECT_EQ(ev.WaitOnTSO(2000), CThreadSyncObject::WAIT_SIGNALED);
        // Times out because the first wait consumed the signal.
        EXPECT_EQ(ev.WaitOnTSO(20), CThreadSyncObject::WAIT_TIMEOUT);
        t.join();
    }
    for (int f : fillers) close(f);
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST(ThreadSyncObject, ReleaseClosesThePipe) {
    // Finds the lowest free descriptor number, the first one the pipe can take. If Release left
    // that end open, the second dup would return a higher number.
    int before = dup(0);
    close(before);
    {
        CThreadSyncObject ev;
        ASSERT_EQ(ev.Initialize(), 1);
        ev.Release();
        EXPECT_EQ(ev.IsValid(), 0);
        EXPECT_EQ(ev.WaitOnTSO(0), CThreadSyncObject::WAIT_FAILED);
    }
    int after = dup(0);
    close(after);
    EXPECT_EQ(before, after);
}
