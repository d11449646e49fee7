// Transactions between threads, and aborting a running statement.
#include <atomic>
#include <string>
#include <thread>

#include "bml_fixture.h"

namespace {
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";
const char kLongLoop[] = "WHILE 1 DO spin = 1";

// Runs a statement on its own thread and records when it ended.
struct Runner {
    std::atomic<bool> started{false};
    std::atomic<int> rc{1};
    Clock::time_point ended;
    std::string err;
    std::thread th;
    void Start(ZOL_BML_COOKIE_T c, const char* stmt, bool transaction) {
        th = std::thread([this, c, stmt, transaction] {
            if (transaction && ZOL_BML_BeginTransaction(c) != 0) return;
            started = true;
            rc = ZOL_BML_ExecuteString(c, stmt);
            ended = Clock::now();
            err = ZOL_BML_GetLastError(nullptr);
            if (transaction) ZOL_BML_EndTransaction(c);
        });
        while (!started) std::this_thread::yield();
        // Let the statement get going.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void Join() {
        if (th.joinable()) th.join();
    }
};
}  // namespace

TEST_F(BmlTest, ASecondThreadIsRefusedAtOnceWhileTheSessionIsHeld) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(a), 0);
    int rc = 0;
    long ms = -1;
    std::string text;
    std::thread other([&] {
        auto t0 = Clock::now();
        rc = ZOL_BML_BeginTransaction(b);
        ms = MsSince(t0);
        text = ZOL_BML_GetLastError(nullptr);
    });
    other.join();
    EXPECT_EQ(rc, BML_ZOL_BUSY);
    EXPECT_EQ(text, kSzBusy);
    EXPECT_LT(ms, 1000);  // refused, not queued behind the holder
    // Statements of the other wrapper are refused as well while the session is held.
    EXPECT_EQ(ZOL_BML_ExecuteString(b, "x = 1"), BML_ZOL_BUSY);
    // The holder itself cannot begin twice.
    EXPECT_EQ(ZOL_BML_BeginTransaction(a), BML_ZOL_BUSY);
    ASSERT_EQ(ZOL_BML_EndTransaction(a), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), 0);
    EXPECT_EQ(ZOL_BML_EndTransaction(b), 0);
}

TEST_F(BmlTest, AbortStopsALongLoopFromAnotherThread) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    Runner run;
    run.Start(c, kLongLoop, true);
    auto t0 = Clock::now();
    EXPECT_EQ(ZOL_BML_Abort(c), 0);
    run.Join();
    auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(run.ended - t0).count();
    EXPECT_EQ(run.rc.load(), BML_ZOL_ABORTED);
    EXPECT_EQ(run.err, "Command aborted.");
    EXPECT_LT(stopMs, 100);

    // The interpreter goes on, and the bail-out does not hit the next statement.
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "FOR i = 1, 1000 DO q = i"), 0) << LastError();
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlTest, AbortIsRefusedWithoutActivityAndToOtherWrappers) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    int code = 0;
    EXPECT_EQ(ZOL_BML_Abort(a), BML_ZOL_NOTHING_TO_ABORT);
    EXPECT_EQ(LastError(&code), "There is no ZOL activity to abort.");
    EXPECT_EQ(code, BML_ZOL_NOTHING_TO_ABORT);

    Runner run;
    run.Start(a, kLongLoop, true);
    EXPECT_EQ(ZOL_BML_Abort(b), BML_ZOL_ABORT_NOT_OWNER);
    EXPECT_EQ(LastError(), "Current object not allowed to abort another object's ZOL activity.");
    EXPECT_EQ(ZOL_BML_Abort(a), 0);
    run.Join();
    EXPECT_EQ(run.rc.load(), BML_ZOL_ABORTED);
}

TEST_F(BmlTest, StartingInsideATransactionKeepsItsSession) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(a), 0);
    EXPECT_EQ(ZOL_BML_StartZOLInstance(a), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), BML_ZOL_BUSY);
    // A start by another wrapper does not take or free the held session either.
    EXPECT_EQ(ZOL_BML_StartZOLInstance(b), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_EndTransaction(a), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), 0);
    ZOL_BML_EndTransaction(b);
}

TEST_F(BmlTest, ReleasingTheHolderFreesTheSession) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(a), 0);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(a), 0);
    Forget(a);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), 0);
    ZOL_BML_EndTransaction(b);
}
