/*
 * Checks the counted callback list and the single-function slot, including their use from two
 * threads. FnA and FnB serve as distinguishable callbacks, passed as untyped pointers through P.
 * The single-threaded cases follow the counts up and back to zero, while the racing ones run a
 * reader against a thread that keeps adding and removing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/ClientCBs.h"

namespace {
int g_calls = 0;
void FnA() { ++g_calls; }
// Adds 10 where FnA adds 1, so the total tells which function ran.
void FnB() { g_calls += 10; }
void* P(void (*f)()) { return reinterpret_cast<void*>(f); }
}  // namespace

TEST(ClientCBs, CountsReferencesPerFunction) {
    CClientCBs cbs;
    cbs.AddCallback(nullptr);
    EXPECT_TRUE(cbs.IsEmpty());
    cbs.AddCallback(P(FnA));
    cbs.AddCallback(P(FnA));
    cbs.AddCallback(P(FnB));
    ASSERT_NE(cbs.FindCallback(P(FnA)), nullptr);
    EXPECT_EQ(cbs.FindCallback(P(FnA))->m_refCount, 2);
    EXPECT_EQ(cbs.FindCallback(nullptr), nullptr);
    cbs.ReleaseCallback(P(FnA));
    ASSERT_NE(cbs.FindCallback(P(FnA)), nullptr);
    EXPECT_EQ(cbs.FindCallback(P(FnA))->m_refCount, 1);
    cbs.ReleaseCallback(P(FnA));
    EXPECT_EQ(cbs.FindCallback(P(FnA)), nullptr);
    cbs.ReleaseCallback(P(FnA));  // unknown: ignored
    EXPECT_EQ((std::vector<void*>{P(FnB)}), cbs.Snapshot());
    cbs.ResetAll();
    EXPECT_TRUE(cbs.IsEmpty());
}

TEST(ClientCBs, SnapshotKeepsRegistrationOrder) {
    CClientCBs cbs;
    cbs.AddCallback(P(FnB));
    cbs.AddCallback(P(FnA));
    cbs.AddCallback(P(FnB));
    // The second add of FnB only raised its count, so it appears once, at its first position.
    EXPECT_EQ((std::vector<void*>{P(FnB), P(FnA)}), cbs.Snapshot());
}

TEST(ClientCBs, ConcurrentChangeAndWalk) {
    CClientCBs cbs;
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        while (!stop)
            for (void* fn : cbs.Snapshot()) EXPECT_TRUE(fn == P(FnA) || fn == P(FnB));
    });
    // Each round releases what it added, so the list must be empty at the end, whatever the walker
    // saw in between.
    for (int i = 0; i < 5000; ++i) {
        cbs.AddCallback(P(FnA));
        cbs.AddCallback(P(FnB));
        cbs.ReleaseCallback(P(FnA));
        cbs.ReleaseCallback(P(FnB));
    }
    stop = true;
    walker.join();
    EXPECT_TRUE(cbs.IsEmpty());
}

TEST(ClientCBSlot, FirstFunctionStaysUntilCountReturnsToZero) {
    CClientCBSlot slot;
    EXPECT_FALSE(slot.Register(nullptr));
    EXPECT_TRUE(slot.Register(P(FnA)));
    EXPECT_TRUE(slot.Register(P(FnB)));  // keeps FnA
    g_calls = 0;
    EXPECT_TRUE(slot.Deliver([](void* fn) { reinterpret_cast<void (*)()>(fn)(); }));
    EXPECT_EQ(g_calls, 1);
    // The count goes from 2 to 1, so the slot stays set although two functions were registered.
    slot.Unregister();
    EXPECT_TRUE(slot.IsSet());
    slot.Unregister();
    EXPECT_FALSE(slot.IsSet());
    EXPECT_FALSE(slot.Deliver([](void*) { FAIL(); }));
    slot.Unregister();  // never below zero
    EXPECT_EQ(slot.RefCount(), 0);
    EXPECT_TRUE(slot.Register(P(FnB)));
    // Had the extra Unregister taken the count to -1, this Register would have brought it to 0,
    // not 1.
    EXPECT_EQ(slot.RefCount(), 1);
}

// Delivery racing the last unregistration: the mutex outlives the function.
TEST(ClientCBSlot, DeliveryRacingUnregisterIsSafe) {
    auto* slot = new CClientCBSlot;
    std::atomic<int> delivered{0};
    std::atomic<bool> stop{false};
    std::thread out([&] {
        while (!stop) slot->Deliver([&](void*) { delivered.fetch_add(1); });
    });
    for (int i = 0; i < 2000; ++i) {
        slot->Register(P(FnA));
        slot->Unregister();
    }
    stop = true;
    // The delivering thread uses the slot until it is joined, so the delete has to come after
    // this.
    out.join();
    EXPECT_FALSE(slot->IsSet());
    delete slot;
}

TEST(ClientCBSlot, NestedDeliveryOnTheSameThread) {
    CClientCBSlot slot;
    slot.Register(P(FnA));
    int depth = 0;
    // The slot's mutex is recursive, so the inner delivery must run on this thread instead of
    // blocking; both levels count, giving 2.
    slot.Deliver([&](void*) {
        ++depth;
        slot.Deliver([&](void*) { ++depth; });
    });
    EXPECT_EQ(depth, 2);
}
