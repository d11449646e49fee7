/*
 * Checks the environment helpers by setting variables and comparing what the helpers return. An
 * EnvGuard at the top of each test removes the variables involved, so the first expectations see
 * them unset, and removes them again at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/ebutil.h"

namespace {
// Clears the named variables on construction and destruction. Values they had before the test are
// not restored.
struct EnvGuard {
    explicit EnvGuard(std::initializer_list<const char*> names) : names_(names.begin(), names.end()) {
        for (auto& n : names_) unsetenv(n.c_str());
    }
    ~EnvGuard() {
        for (auto& n : names_) unsetenv(n.c_str());
    }
    std::vector<std::string> names_;
};
}  // namespace

TEST(EbUtil, GetEnv) {
    EnvGuard g({"EBUTIL_TEST_VAR"});
    EXPECT_EQ(ZOL_EBUTIL_GetEnv(nullptr), nullptr);
    EXPECT_EQ(ZOL_EBUTIL_GetEnv(""), nullptr);
    EXPECT_EQ(ZOL_EBUTIL_GetEnv("EBUTIL_TEST_VAR"), nullptr);
    setenv("EBUTIL_TEST_VAR", "abc", 1);
    EXPECT_STREQ(ZOL_EBUTIL_GetEnv("EBUTIL_TEST_VAR"), "abc");
}

TEST(EbUtil, BridgeDebugLevel) {
    EnvGuard g({"ZOL_BRIDGE_DEBUG"});
    EXPECT_EQ(ZOL_EBUTIL_GetEnvBridgeDebug(), 0);
    // Leading blanks are skipped by strtol and trailing ones by the helper itself. The last value
    // fits a 64-bit long but not an int, so it has to give 0 instead of a truncated number.
    const struct {
        const char* value;
        int level;
    } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {" 2", 2}, {"2 ", 2},
                 {"", 0},  {"x", 0}, {"2x", 0}, {"99999999999999", 0}};
    for (const auto& c : cases) {
        setenv("ZOL_BRIDGE_DEBUG", c.value, 1);
        // The quotes make blanks in a failing value visible.
        EXPECT_EQ(ZOL_EBUTIL_GetEnvBridgeDebug(), c.level) << "'" << c.value << "'";
    }
}

TEST(EbUtil, ArchDirectories) {
    EnvGuard g({"ZOLDE_ZOLBITS", "ZOLDE_ARCHDIR_ZOL32", "ZOLDE_ARCHDIR_ZOL64"});
    char buf[64];
    // Width 2 is ZOL_EBUTIL_ARCH_64 and width 1 is ZOL_EBUTIL_ARCH_32.
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(2, nullptr, 64), 0);
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(2, buf, 0), 0);
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(2, buf, sizeof buf), 0);  // unset
    setenv("ZOLDE_ARCHDIR_ZOL64", "/opt/zol/bin64", 1);
    setenv("ZOLDE_ARCHDIR_ZOL32", "/opt/zol/bin32", 1);
    ASSERT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(2, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/opt/zol/bin64");
    ASSERT_EQ(ZOL_EBUTIL_GetOPXBinDir(1, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/opt/zol/bin32");
    // Exactly as long as the buffer: no room for the terminator.
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(1, buf, 14), 0);
    // The 14 characters of the path plus the terminator fill the 15 bytes exactly.
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(1, buf, 15), 1);
    // Default width follows ZOLDE_ZOLBITS; "32" is looked for first.
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(0, buf, sizeof buf), 0);
    // A null dir marks a value that must be refused: "16" contains neither width, and an empty
    // value counts as unset.
    const struct {
        const char* bits;
        const char* dir;
    } cases[] = {{"64", "/opt/zol/bin64"}, {"x64y", "/opt/zol/bin64"}, {"6432", "/opt/zol/bin32"},
                 {"32", "/opt/zol/bin32"}, {"16", nullptr},             {"", nullptr}};
    for (const auto& c : cases) {
        setenv("ZOLDE_ZOLBITS", c.bits, 1);
        // Emptied so that the path left by the previous case cannot pass for this one's result.
        buf[0] = 0;
        int rc = ZOL_EBUTIL_GetReqZOLArchDir(0, buf, sizeof buf);
        if (c.dir) {
            EXPECT_EQ(rc, 1) << c.bits;
            EXPECT_STREQ(buf, c.dir) << c.bits;
        } else {
            EXPECT_EQ(rc, 0) << c.bits;
        }
    }
    // An empty directory variable is treated like an unset one.
    setenv("ZOLDE_ARCHDIR_ZOL64", "", 1);
    EXPECT_EQ(ZOL_EBUTIL_GetReqZOLArchDir(2, buf, sizeof buf), 0);
}
