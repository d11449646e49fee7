// Asynchronous commands on a session's worker thread.
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "bml_fixture.h"

namespace {
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";
const char kSzMismatch[] =
    "The specified asynchronous command cookie does not match the ACM cmd cookie tracked by the current ZOL "
    "session.";
const char kLongLoop[] = "WHILE 1 DO spin = 1";

// Polls every millisecond until the status is at least atLeast, so a wait for BML_ACM_COMPLETED
// also ends on a higher code, such as the error status in the failure test. Returns -100 as soon
// as GetStatus refuses the cookie pair. On timeout it returns the last status seen, so callers
// must compare the result with the status they want.
int WaitStatus(ZOL_BML_COOKIE_T c, ZOL_BML_COOKIE_T acm, int atLeast, int ms = 10000) {
    ZOL_BML_ACMSTATUS_T st = -1;
    auto t0 = Clock::now();
    while (MsSince(t0) < ms) {
        if (ZOL_BML_ACM_GetStatus(c, acm, &st) != 0) return -100;
        if (st >= atLeast) return st;
        usleep(1000);
    }
    return st;
}
}  // namespace

// Follows three commands on one session: two with the callback registered, one after it is
// removed. The count of collected callbacks must go 1, 2 and then stay at 2.
TEST_F(BmlTest, AcmCompletesAndCallsBackOncePerCommand) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    int tag = 0;
    ZOL_BML_ACM_RegisterCmdDoneCallback(c, TestDoneCB, &tag);
    ZOL_BML_COOKIE_T acm = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, "a = 1", &acm), 0) << LastError();
    EXPECT_GE(acm, 0xAC000);
    // The callback arrives from another thread, so the collector has to be waited on before d[0]
    // can be read.
    ASSERT_TRUE(g_col.WaitDones(1));
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_COMPLETED), BML_ACM_COMPLETED);
    auto d = g_col.Dones();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].cookie, c);
    EXPECT_EQ(d[0].acm, acm);
    EXPECT_EQ(d[0].status, BML_ACM_COMPLETED);
    EXPECT_EQ(d[0].err, 0);
    EXPECT_EQ(d[0].text, "");
    // The user pointer comes back by address. That is why tag must outlive the commands that carry
    // it.
    EXPECT_EQ(d[0].udata, &tag);

    // The session is free again; a second command copies the callback again.
    ZOL_BML_COOKIE_T acm2 = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, "b = a + 1", &acm2), 0) << LastError();
    // Cookies of successive commands in one session are consecutive.
    EXPECT_EQ(acm2, acm + 1);
    ASSERT_TRUE(g_col.WaitDones(2));
    EXPECT_EQ(g_col.Dones()[1].acm, acm2);
    EXPECT_EQ(WaitStatus(c, acm2, BML_ACM_COMPLETED), BML_ACM_COMPLETED);
    // An old cookie no longer matches.
    ZOL_BML_ACMSTATUS_T st;
    // The session tracks only its latest command. Once acm2 has started, asking for acm is an
    // error and does not return the old final status.
    EXPECT_EQ(ZOL_BML_ACM_GetStatus(c, acm, &st), -1);
    EXPECT_EQ(LastError(), kSzMismatch);
    // A repeated callback would come late and unannounced, so the test gives it 20 ms before
    // counting again.
    usleep(20000);
    EXPECT_EQ(g_col.Dones().size(), 2u);

    ZOL_BML_ACM_UnregisterCmdDoneCallback(c);
    ZOL_BML_COOKIE_T acm3 = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, "b = 3", &acm3), 0);
    // With no callback registered, WaitDones would never see a third entry. Polling the status is
    // the only way to know the command has ended.
    EXPECT_EQ(WaitStatus(c, acm3, BML_ACM_COMPLETED), BML_ACM_COMPLETED);
    usleep(20000);
    EXPECT_EQ(g_col.Dones().size(), 2u);
}

TEST_F(BmlTest, AcmFailureKeepsTheInterpretersMessage) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_ACM_RegisterCmdDoneCallback(c, TestDoneCB, nullptr);
    ZOL_BML_COOKIE_T acm = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, "r = missing_var_q * 2", &acm), 0);
    ASSERT_TRUE(g_col.WaitDones(1));
    // The wait asks for COMPLETED but gets the error status, which also satisfies the "at least"
    // comparison in WaitStatus.
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_COMPLETED), BML_ACM_TERMINATEDWITHERROR);
    ZOL_BML_ERRCODE_T err = 0;
    const char* text = ZOL_BML_ACM_GetLastError(c, acm, &err);
    ASSERT_NE(text, nullptr);
    // The command spells the variable in lower case; the interpreter's message names it in upper
    // case.
    EXPECT_NE(std::string(text).find("MISSING_VAR_Q"), std::string::npos) << text;
    EXPECT_LT(err, 0);
    auto d = g_col.Dones();
    EXPECT_EQ(d[0].status, BML_ACM_TERMINATEDWITHERROR);
    // The callback and GetLastError must report the same code and text, so a client can use either
    // one.
    EXPECT_EQ(d[0].err, err);
    EXPECT_EQ(d[0].text, text);
}

TEST_F(BmlTest, AcmAbortStopsTheCommandAndReportsIt) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_COOKIE_T other = NewWrapper();
    ZOL_BML_ACM_RegisterCmdDoneCallback(c, TestDoneCB, nullptr);
    ZOL_BML_COOKIE_T acm = 0;
    // The loop has no end of its own, so only the abort can bring this command to a final status.
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, kLongLoop, &acm), 0) << LastError();
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_EXECUTING), BML_ACM_EXECUTING);
    // EXECUTING may be reported before the loop itself is under way. The pause makes it likely
    // that the abort hits running code.
    usleep(30000);

    // Two refusals that must leave the command running: a wrapper that did not start it, and the
    // right wrapper with a wrong command cookie. They return different codes.
    EXPECT_EQ(ZOL_BML_ACM_Abort(other, acm), BML_ZOL_ABORT_NOT_OWNER);
    EXPECT_EQ(ZOL_BML_ACM_Abort(c, acm + 77), -1);
    EXPECT_EQ(LastError(), kSzMismatch);
    auto t0 = Clock::now();
    EXPECT_EQ(ZOL_BML_ACM_Abort(c, acm), 0);
    EXPECT_LT(MsSince(t0), 1000);
    ZOL_BML_ACMSTATUS_T st = -1;
    // Read once, without polling: when Abort returns 0, the final status must already be set.
    ASSERT_EQ(ZOL_BML_ACM_GetStatus(c, acm, &st), 0);
    EXPECT_EQ(st, BML_ACM_ABORTED);
    // The error code pointer is optional; null asks for the text alone.
    EXPECT_STREQ(ZOL_BML_ACM_GetLastError(c, acm, nullptr), "Command aborted.");
    ASSERT_TRUE(g_col.WaitDones(1));
    auto d = g_col.Dones();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].status, BML_ACM_ABORTED);
    EXPECT_EQ(d[0].text, "Command aborted.");

    // Nothing left to abort; the session is free for the other wrapper.
    EXPECT_EQ(ZOL_BML_ACM_Abort(c, acm), BML_ZOL_NOTHING_TO_ABORT);
    EXPECT_EQ(ZOL_BML_BeginTransaction(other), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(other, "z = 5"), 0) << LastError();
    EXPECT_EQ(ZOL_BML_EndTransaction(other), 0);
}

TEST_F(BmlTest, AcmRefusalsWhileTheSessionIsBusy) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_COOKIE_T other = NewWrapper();
    ZOL_BML_COOKIE_T acm = 0, refused = 0;

    // Inside the wrapper's own transaction.
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(c, "x = 1", &refused), BML_ZOL_BUSY);
    // A busy refusal overwrites the cookie with -1, so a caller cannot go on with a stale value.
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(LastError(), kSzBusy);
    ZOL_BML_EndTransaction(c);

    // Beside a running command: refused, the running one keeps its status and
    // takes the refusal into its error.
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, kLongLoop, &acm), 0);
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_EXECUTING), BML_ACM_EXECUTING);
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(c, "x = 2", &refused), BML_ZOL_BUSY);
    EXPECT_EQ(refused, -1);
    // The session is shared, so a command started by one wrapper also blocks the other.
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(other, "x = 3", &refused), BML_ZOL_BUSY);
    ZOL_BML_ACMSTATUS_T st = -1;
    ASSERT_EQ(ZOL_BML_ACM_GetStatus(c, acm, &st), 0);
    EXPECT_EQ(st, BML_ACM_EXECUTING);
    ZOL_BML_ERRCODE_T err = 0;
    // GetLastError is asked about the running command, yet it returns the text of the refused
    // start. An error text here does not mean that the command has failed; the status tells that.
    EXPECT_STREQ(ZOL_BML_ACM_GetLastError(c, acm, &err), kSzBusy);
    EXPECT_EQ(err, BML_ZOL_BUSY);
    // Nothing else gets into the running interpreter meanwhile.
    EXPECT_EQ(ZOL_BML_BeginTransaction(other), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_ExecuteString(other, "x = 4"), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "x = 4"), BML_ZOL_BUSY);
    // Ending a transaction the command holds does not free the session under it.
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(other), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_ACM_Abort(c, acm), 0);
}

TEST_F(BmlTest, AcmArgumentErrors) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    // The value 5 shows whether a call writes to the cookie. Bad arguments leave it alone, while
    // an unknown wrapper cookie sets it to -1.
    ZOL_BML_COOKIE_T acm = 5;
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(c, "", &acm), -1);
    EXPECT_EQ(acm, 5);
    EXPECT_EQ(LastError(), "Parameters are invalid or NULL for asynchronous command.");
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(c, nullptr, &acm), -1);
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(c, "x=1", nullptr), -1);
    EXPECT_EQ(ZOL_BML_ACM_ExecuteString(999999, "x=1", &acm), -1);
    EXPECT_EQ(acm, -1);
    EXPECT_EQ(LastError(), "Cookie does not map to any known wrapper objects.");
    ZOL_BML_ACMSTATUS_T st;
    EXPECT_EQ(ZOL_BML_ACM_GetStatus(c, 1, nullptr), -1);
    EXPECT_EQ(ZOL_BML_ACM_GetStatus(999999, 1, &st), -1);
    // This call returns text, so its failure is a null pointer and not -1.
    EXPECT_EQ(ZOL_BML_ACM_GetLastError(999999, 1, nullptr), nullptr);
    // No command has run in this session, so there is nothing to compare the cookie with, and the
    // answer is not the mismatch error.
    EXPECT_EQ(ZOL_BML_ACM_Abort(c, 1), BML_ZOL_NOTHING_TO_ABORT);
}

TEST_F(BmlTest, ReleasingAWrapperStopsItsCommandFirst) {
    // A second wrapper on the session, needed at the end to prove that the session survives the
    // release of the first.
    ZOL_BML_COOKIE_T keep = NewWrapper();
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_ACM_RegisterCmdDoneCallback(c, TestDoneCB, nullptr);
    ZOL_BML_COOKIE_T acm = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, kLongLoop, &acm), 0);
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_EXECUTING), BML_ACM_EXECUTING);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(c), 0);
    // The cookie is gone, so TearDown must not release it a second time.
    Forget(c);
    // Deliberately no WaitDones: the abort callback must have been delivered before ReleaseWrapper
    // returns.
    ASSERT_EQ(g_col.Dones().size(), 1u);
    EXPECT_EQ(g_col.Dones()[0].status, BML_ACM_ABORTED);
    // The interpreter and its session are free for the remaining wrapper.
    EXPECT_EQ(ZOL_BML_BeginTransaction(keep), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(keep, "y = 1"), 0) << LastError();
    ZOL_BML_EndTransaction(keep);
}

TEST_F(BmlTest, ReleasingTheLastWrapperOrTheFacadeEndsTheWorker) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_COOKIE_T acm = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, kLongLoop, &acm), 0);
    EXPECT_EQ(WaitStatus(c, acm, BML_ACM_EXECUTING), BML_ACM_EXECUTING);
    ZOL_BML_Release();  // sessions and their workers go; the wrapper stays
    // The new wrapper must get a working session and worker, although the old worker was stopped
    // in the middle of an endless loop.
    ZOL_BML_COOKIE_T d = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(d), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(d, "y = 1"), 0) << LastError();
    ZOL_BML_EndTransaction(d);
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(d, "y = 2", &acm), 0);
    EXPECT_EQ(WaitStatus(d, acm, BML_ACM_COMPLETED), BML_ACM_COMPLETED);
    // Wrapper c outlived its session, and releasing it must still succeed.
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(c), 0);
    Forget(c);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(d), 0);
    Forget(d);
}

// Two wrappers compete for one session. How the starts divide between them depends on timing, so
// only the sum and a minimum of one success are checked.
TEST_F(BmlTest, AcmFromSeveralThreadsOnlyOneRunsAtATime) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    std::atomic<int> ok{0}, busy{0};
    auto work = [&](ZOL_BML_COOKIE_T c) {
        for (int i = 0; i < 50; ++i) {
            ZOL_BML_COOKIE_T acm = 0;
            int rc = ZOL_BML_ACM_ExecuteString(c, "t = 0 & FOR k = 1, 200 DO t = t + k", &acm);
            if (rc == 0) {
                ++ok;
                // Waits for its own command before the next attempt. The returned status is
                // dropped, because the test only counts how the starts ended.
                WaitStatus(c, acm, BML_ACM_COMPLETED);
            } else if (rc == BML_ZOL_BUSY) {
                ++busy;
                usleep(500);
            }
        }
    };
    std::thread t1(work, a), t2(work, b);
    t1.join();
    t2.join();
    // Two threads with 50 attempts each make 100. Any return code other than 0 or BML_ZOL_BUSY is
    // not counted and would leave the sum short.
    EXPECT_EQ(ok + busy, 100);
    EXPECT_GT(ok.load(), 0);
}
