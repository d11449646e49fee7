// Server states without a server: starting a state's response thread, with
// the channel replaced by functions that answer at once, and the registry.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>

#include "ZolOpsState.h"

namespace {
int InitReplyAtOnce(ZOL_OPS_STATE_PTR, int, ZOL_OPS_RSP_T* code, ZOL_OPS_ERRSTATE*) {
    *code = ZOL_OPS_RSP_CMD_INIT;
    return 1;
}
int AnyBody(ZOL_OPS_STATE_PTR, ZOL_OPS_RSP_T, ZOL_OPS_RSPDATA*, ZOL_OPS_ERRSTATE*) { return 1; }
}  // namespace

// The server's first reply can arrive while the starter still waits for the
// thread's start confirmation: handing that reply over must not swallow it.
TEST(OpsStateStart, AReplyReadAtOnceLeavesTheStartConfirmed) {
    using Clock = std::chrono::steady_clock;
    for (int round = 0; round < 200; ++round) {
        CZolOpsState st;
        st.m_pfnGetResponseCode = &InitReplyAtOnce;
        st.m_pfnGetResponseBody = &AnyBody;
        st.m_bRSPSynchronizedProcessing = 1;  // a client waits for the first reply
        const auto t0 = Clock::now();
        ASSERT_EQ(st.StartOpsMonitorThreads("OPS_UNIT_START", 0), 1) << "round " << round;
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << "round " << round;
        // The reply reaches its client; the state's clean-up then ends the thread.
        ASSERT_EQ(st.m_tsoRSPResponse.WaitOnTSO(4000), CThreadSyncObject::WAIT_SIGNALED) << "round " << round;
    }
}

// The registry: a state's last user finds itself last and sets the state
// aside in one step, so that a client of the same name made while that state
// is torn down gets a state (and server) of its own, never the dying one.
TEST(OpsStateRegistry, TheLastUserSetsItsStateAsideInTheStepThatFindsItLast) {
    CZolOpsStates reg;
    CZolOpsState* a = reg.GetOpsState("REG_UNIT");
    ASSERT_NE(a, nullptr);
    snprintf(a->m_szProcName, sizeof a->m_szProcName, "%s", "REG_UNIT");  // as its start names it
    CZolOpsState* b = reg.GetOpsState("REG_UNIT");
    EXPECT_EQ(b, a);
    EXPECT_EQ(reg.RefCount(a), 2);
    EXPECT_FALSE(reg.DetachIfLast(a)) << "another user still holds it";
    EXPECT_EQ(reg.LiveCount(), 1u);
    reg.ReleaseOpsState(b);
    EXPECT_TRUE(reg.DetachIfLast(a));
    EXPECT_EQ(reg.LiveCount(), 0u);
    EXPECT_EQ(reg.AbortedCount(), 1u);
    CZolOpsState* c = reg.GetOpsState("REG_UNIT");
    EXPECT_NE(c, a);
    EXPECT_EQ(reg.RefCount(c), 1);
    // The state set aside goes with its last reference; the new one stays.
    reg.ReleaseOpsState(a);
    EXPECT_EQ(reg.AbortedCount(), 0u);
    EXPECT_EQ(reg.LiveCount(), 1u);
    reg.ReleaseOpsState(c);
    EXPECT_EQ(reg.LiveCount(), 0u);
}
