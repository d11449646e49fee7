// Starting a server state's response thread, with the channel replaced by
// functions that answer at once.
#include <gtest/gtest.h>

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
