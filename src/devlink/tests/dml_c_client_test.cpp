// The C development client, run in a process of its own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

extern "C" int dml_c_client_run(char* msg, int cbmsg);

TEST(DmlCClient, DrivesAProcessByHandle) {
    char dir[] = "/tmp/dml_c_user_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("ZOL_APP_USER_DIR", dir, 1);
    char msg[4096];
    EXPECT_EQ(dml_c_client_run(msg, sizeof msg), 0) << msg;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
