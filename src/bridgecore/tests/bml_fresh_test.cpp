// Numbering seen by the first client of a process: wrapper cookies from
// 0x3A00 and asynchronous-command cookies from 0xAC000, never reused.
#include <gtest/gtest.h>
#include <unistd.h>

#include "bridgecore/bml.h"

// Checks exact cookie numbers, so it needs a process in which no wrapper was registered before.
// One wrapper is released between registrations to show that its number stays used: the third gets
// 0x3A02, not 0x3A00. Two commands on different wrappers then take consecutive numbers from one
// shared count.
TEST(BmlFreshProcess, CookiesCountFromTheirFirstValues) {
    ZOL_BML_COOKIE_T a = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    ZOL_BML_COOKIE_T b = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    EXPECT_EQ(a, 0x3A00);
    EXPECT_EQ(b, 0x3A01);
    ASSERT_EQ(ZOL_BML_ReleaseWrapper(a), 0);
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    EXPECT_EQ(c, 0x3A02);
    ASSERT_EQ(ZOL_BML_StartZOLInstance(b), 0) << ZOL_BML_GetLastError(nullptr);

    ZOL_BML_COOKIE_T acm1 = 0, acm2 = 0;
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(b, "x = 1", &acm1), 0) << ZOL_BML_GetLastError(nullptr);
    EXPECT_EQ(acm1, 0xAC000);
    ZOL_BML_ACMSTATUS_T st = 0;
    // Gives the command up to 1000 polls with 2 ms between them, about two seconds, so a stuck one
    // fails the check below instead of hanging.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ZOL_BML_ACM_GetStatus(b, acm1, &st), 0);
        if (st >= BML_ACM_COMPLETED) break;
        usleep(2000);
    }
    EXPECT_EQ(st, BML_ACM_COMPLETED);
    ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, "x = 2", &acm2), 0) << ZOL_BML_GetLastError(nullptr);
    EXPECT_EQ(acm2, 0xAC001);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(ZOL_BML_ACM_GetStatus(c, acm2, &st), 0);
        if (st >= BML_ACM_COMPLETED) break;
        usleep(2000);
    }
    ZOL_BML_ReleaseWrapper(c);
    ZOL_BML_ReleaseWrapper(b);
    ZOL_BML_Release();
}
