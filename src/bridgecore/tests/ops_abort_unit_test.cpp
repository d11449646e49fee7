// Aborts through the server client itself, against a real server: an abort
// asked for before the statement starts waits for it and then ends it, also
// when it reaches the server just as the statement arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZolOpsClient.h"

TEST(OpsClientAbort, AnAbortBeforeTheStatementStartsEndsIt) {
    CZolOpsClient client;
    ASSERT_TRUE(client.Initialize("OPS_UNIT_ABORT", nullptr)) << client.GetZolErrorState()->code;
    for (int round = 0; round < 10; ++round) {
        // Ready: no statement has begun yet.
        client.ResetZolErrorState();
        std::atomic<int> rc{1};
        std::atomic<bool> done{false};
        std::thread abort([&] { client.AbortZolActivity(); });
        // Round by round the abort gets the statement earlier in its start.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        std::thread run([&] {
            rc = client.ZolExecuteStr("WHILE 1 DO a = 1", 0, nullptr);
            done = true;
        });
        auto t0 = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(done.load()) << "round " << round;  // otherwise the process hangs here
        run.join();
        abort.join();
        EXPECT_EQ(rc.load(), BML_ZOL_ABORTED) << "round " << round;
    }
    client.ResetZolErrorState();
    EXPECT_EQ(client.ZolExecuteStr("b = 2", 0, nullptr), 0);
    client.Release();
}
