/*
 * Checks that the mutex is inert while uninitialised, can be locked again by its owner, and keeps
 * other threads out.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/ThreadMutex.h"

TEST(ThreadMutex, UninitialisedLockAndUnlockDoNothing) {
    CThreadMutex m;
    m.Lock();
    m.Unlock();
    m.Unlock();
    EXPECT_EQ(m.IsInitialized(), 0);
}

TEST(ThreadMutex, InitializeTwiceAndRelock) {
    CThreadMutex m;
    ASSERT_EQ(m.Initialize(), 1);
    ASSERT_EQ(m.Initialize(), 1);
    m.Lock();
    m.Lock();  // recursive: the owner may lock again
    m.Unlock();
    m.Unlock();
    m.Release();
    EXPECT_EQ(m.IsInitialized(), 0);
    m.Lock();  // released: without effect again
    m.Unlock();
}

TEST(ThreadMutex, ExcludesOtherThreads) {
    CThreadMutex m;
    ASSERT_EQ(m.Initialize(), 1);
    long counter = 0;
    auto work = [&] {
        // The counter is a plain long, so the exact total of 3 x 20000 = 60000 depends on the
        // lock; the nested second lock must not let another thread in.
        for (int i = 0; i < 20000; ++i) {
            CThreadMutexLock a(m);
            CThreadMutexLock b(m);
            ++counter;
        }
    };
    std::thread t1(work), t2(work), t3(work);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(counter, 60000);
}
