// Starting a server state's response thread when the server's start-up reply
// is already waiting on the channel.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>

#include "ZolOpsState.h"

namespace {
std::atomic<int> g_codeCalls{0};

// The start-up reply is there at once; any later read finds the channel closed.
int ReplyAtOnce(ZOL_OPS_STATE_PTR, int, ZOL_OPS_RSP_T* code, ZOL_OPS_ERRSTATE* err) {
    if (g_codeCalls++ == 0) {
        *code = ZOL_OPS_RSP_CMD_INIT;
        return 1;
    }
    memset(err, 0, sizeof *err);
    return 0;
}

int InitBody(ZOL_OPS_STATE_PTR, ZOL_OPS_RSP_T, ZOL_OPS_RSPDATA* body, ZOL_OPS_ERRSTATE*) {
    memset(body, 0, sizeof *body);
    return 1;
}
}  // namespace

// The thread confirms its start on the event it later parks on: a reply read
// before the starter saw the confirmation must not swallow it (the start
// would fail after its wait with nothing recorded).
TEST(OpsThreadStart, AReplyWaitingAtTheStartDoesNotCostTheStartConfirmation) {
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        g_codeCalls = 0;
        CZolOpsState st;
        st.m_pfnGetResponseCode = &ReplyAtOnce;
        st.m_pfnGetResponseBody = &InitBody;
        st.m_bRSPSynchronizedProcessing = 1;  // the starter waits for the reply itself
        ASSERT_EQ(st.StartOpsMonitorThreads("START_RACE", 0), 1);
        // The reply is handed to the waiting client.
        ASSERT_EQ(st.m_tsoRSPResponse.WaitOnTSO(-1), CThreadSyncObject::WAIT_SIGNALED);
        st.StateLock();
        EXPECT_EQ(st.m_rspcode, ZOL_OPS_RSP_CMD_INIT);
        st.StateUnlock();
        EXPECT_EQ(g_codeCalls.load(), 1);
    }
}
