/*
 * Checks the life of a thread object: refused starts, a single start, waiting for the end, and
 * freeing the object afterwards. The thread procedures get a counter or an event through their
 * parameter, which must outlive the thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/ThreadObject.h"
#include "common/ThreadSyncObject.h"

namespace {

void* CountProc(void* p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
    return nullptr;
}

// Keeps its thread running until the test signals the event passed in.
void* WaitProc(void* p) {
    static_cast<CThreadSyncObject*>(p)->WaitOnTSO(-1);
    return nullptr;
}

void* ThrowProc(void*) { throw std::runtime_error("escaped"); }

}  // namespace

TEST(ThreadObject, RefusesBadStarts) {
    CThreadObject t;
    std::atomic<int> n{0};
    EXPECT_EQ(t.StartThread(nullptr, &n, 0), 0);
    EXPECT_EQ(t.StartThread(CountProc, &n, 1), 0);
    EXPECT_EQ(t.WaitOnThreadFinish(0), 0);  // never started
}

TEST(ThreadObject, StartsOnceInItsLife) {
    CThreadObject t;
    std::atomic<int> n{0};
    ASSERT_EQ(t.StartThread(CountProc, &n, 0), 1);
    EXPECT_EQ(t.HasThreadStarted(), 1);
    EXPECT_EQ(t.WaitOnThreadFinish(5000), 1);
    EXPECT_EQ(t.HasThreadFinished(), 1);
    EXPECT_EQ(t.WaitOnThreadFinish(0), 1);  // already finished
    // The started flag is not cleared when the thread ends, so a second start is refused and the
    // counter stays at 1.
    EXPECT_EQ(t.StartThread(CountProc, &n, 0), 0);
    EXPECT_EQ(n.load(), 1);
}

TEST(ThreadObject, WaitTimesOutWhileTheThreadRuns) {
    // Declared before the thread object and so destroyed after it.
    CThreadSyncObject gate;
    ASSERT_EQ(gate.Initialize(), 1);
    CThreadObject t;
    ASSERT_EQ(t.StartThread(WaitProc, &gate, 0), 1);
    // 2 is WAIT_TIMEOUT, handed through from the event.
    EXPECT_EQ(t.WaitOnThreadFinish(30), 2);
    EXPECT_EQ(t.HasThreadFinished(), 0);
    gate.SignalTSO();
    EXPECT_EQ(t.WaitOnThreadFinish(-1), 1);
}

TEST(ThreadObject, DetachedThreadCannotBeWaitedFor) {
    std::atomic<int> n{0};
    CThreadObject t;
    ASSERT_EQ(t.StartDetachedThread(CountProc, &n, 0), 1);
    EXPECT_EQ(t.WaitOnThreadFinish(1000), 0);
    // A successful start only means that the thread is about to call its procedure, so the counter
    // is polled, for at least a second (500 x 2 ms) before giving up.
    for (int i = 0; i < 500 && n.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(n.load(), 1);
}

TEST(ThreadObject, ExceptionLeavingTheProcedureIsDropped) {
    CThreadObject t;
    ASSERT_EQ(t.StartThread(ThrowProc, nullptr, 0), 1);
    // The wrapper catches the exception and still sets the finish flags, so the wait reports a
    // normal end.
    EXPECT_EQ(t.WaitOnThreadFinish(5000), 1);
}

// The owner frees the object as soon as the wait reports the end; the thread
// must not touch it afterwards (ASan and TSan catch a late touch).
TEST(ThreadObject, OwnerMayFreeRightAfterTheFinishWait) {
    for (int i = 0; i < 300; ++i) {
        std::atomic<int> n{0};
        auto t = std::make_unique<CThreadObject>();
        ASSERT_EQ(t->StartThread(CountProc, &n, 0), 1);
        // The wait returns 1 only after the finished flag is stored, which is the thread's last
        // access to the object.
        ASSERT_EQ(t->WaitOnThreadFinish(5000), 1) << "round " << i;
        t.reset();
        EXPECT_EQ(n.load(), 1);
    }
}
