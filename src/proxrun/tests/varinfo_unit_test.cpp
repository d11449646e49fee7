// The variable-information handlers byte by byte against the real interpreter
// core: what unchanged trees cost, and the memory-error responses (reached by
// failing the handlers' own allocations), which a client cannot provoke.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "proxrun.h"
#include "varinfo.h"

namespace proxrun {
void ops_abort(const char*, const ZOL_OPS_ERRSTATE*) { abort(); }
}  // namespace proxrun

namespace {

using namespace proxrun;
using Bytes = std::vector<uint8_t>;

Bytes U8(uint8_t v) { return {v}; }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Trailer() { return Cat({U32(0), U8(0), U32(0)}); }

class VarInfoBytes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ZOL_INIT_DATA init{ZOL_INIT_QUIET, 0, nullptr, nullptr};
        ASSERT_NE(ZOL_Initialize(&init), 0);
        VarInfoInitCaches();
    }
    void SetUp() override {
        saved3_ = fcntl(3, F_GETFD) >= 0 ? fcntl(3, F_DUPFD_CLOEXEC, 10) : -1;
        int rsp[2];
        ASSERT_EQ(pipe2(rsp, O_CLOEXEC | O_NONBLOCK), 0);
        ASSERT_EQ(fcntl(rsp[1], F_SETPIPE_SZ, 1 << 20) > 0, true);
        rsp_ = fcntl(rsp[0], F_DUPFD_CLOEXEC, 10);
        ASSERT_EQ(dup2(rsp[1], 3), 3);
        for (int fd : rsp)
            if (fd != 3) close(fd);
        varinfo_testing::fail_alloc_after = 0;
    }
    void TearDown() override {
        varinfo_testing::fail_alloc_after = 0;
        close(rsp_);
        close(3);
        if (saved3_ >= 0) {
            dup2(saved3_, 3);
            close(saved3_);
        }
    }
    Bytes Sent() {
        Bytes b;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(rsp_, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
        return b;
    }
    Bytes Sysv() {
        ZOL_OPS_ERRSTATE err{};
        EXPECT_EQ(PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(11, ZOL_OPS_RSP_CMD_GETVARINFO_SYSV, 0, &err), 1);
        return Sent();
    }
    Bytes Stack(int32_t max = -1) {
        ZOL_OPS_ERRSTATE err{};
        EXPECT_EQ(PROXRUNCMD_GETVARINFO_STACK(0, max, &err), 1);
        return Sent();
    }
    int rsp_ = -1, saved3_ = -1;
};

// An unchanged list costs its changed byte; a failed allocation empties the
// list and reports it (changed 1, count 0, memory error 1), and the next
// request builds everything again.
TEST_F(VarInfoBytes, SystemListMemoryErrorAndUnchangedCost) {
    Bytes first = Sysv();
    ASSERT_GT(first.size(), 100u);
    Sysv();
    EXPECT_EQ(Sysv(), Cat({U32(11), U8(0), Trailer()}));

    varinfo_testing::fail_alloc_after = 1;
    ASSERT_EQ(ZOL_ExecuteStr("DEFSYSV, '!VI_UNIT', 1"), 0);
    EXPECT_EQ(Sysv(), Cat({U32(11), U8(1), U32(0), U8(1), Trailer()}));
    Bytes again = Sysv();
    ASSERT_GT(again.size(), first.size());
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 5), Cat({U32(11), U8(1)}));
}

// The stack: one unchanged frame costs one byte; a memory error always comes
// with the changed byte 1, also when the stack was already empty, so that the
// client reads it.
TEST_F(VarInfoBytes, StackMemoryErrorIsAlwaysReadable) {
    ASSERT_EQ(ZOL_ExecuteStr("vi_a = 1"), 0);
    Bytes first = Stack();
    ASSERT_GT(first.size(), 4u + 1 + 4 + 4 + 1);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 14), Cat({U32(10), U8(1), U32(1), U32(1), U8(0)}));
    Stack();
    EXPECT_EQ(Stack(), Cat({U32(10), U8(0), Trailer()}));

    const Bytes memerr = Cat({U32(10), U8(1), U32(0), U32(0), U8(1), Trailer()});
    ASSERT_EQ(ZOL_ExecuteStr("vi_b = 2"), 0);
    varinfo_testing::fail_alloc_after = 1;
    EXPECT_EQ(Stack(), memerr);
    // Nothing saved now; the failure empties nothing, and is still reported.
    varinfo_testing::fail_alloc_after = 1;
    EXPECT_EQ(Stack(), memerr);
    Bytes rebuilt = Stack();
    EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.begin() + 14), Cat({U32(10), U8(1), U32(1), U32(1), U8(0)}));
}

// A request with reset set sends the whole list again as new.
TEST_F(VarInfoBytes, ResetResendsEverything) {
    ZOL_OPS_ERRSTATE err{};
    ASSERT_EQ(PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(11, ZOL_OPS_RSP_CMD_GETVARINFO_SYSV, 1, &err), 1);
    Bytes first = Sent();
    Sysv();
    ASSERT_EQ(Sysv(), Cat({U32(11), U8(0), Trailer()}));
    ASSERT_EQ(PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(11, ZOL_OPS_RSP_CMD_GETVARINFO_SYSV, 1, &err), 1);
    Bytes again = Sent();
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(again.size(), first.size());  // the same nodes, all new (handles differ)
    EXPECT_EQ(Bytes(again.begin(), again.begin() + 14), Bytes(first.begin(), first.begin() + 14));
    ASSERT_EQ(PROXRUNCMD_GETVARINFO_STACK(1, -1, &err), 1);
    Bytes stack = Sent();
    ASSERT_GT(stack.size(), 14u);
    EXPECT_EQ(stack[4], 1);
}

// Handles of the failed tree are gone with it.
TEST_F(VarInfoBytes, SetCommandsAfterAMemoryErrorAreRefused) {
    ZOL_OPS_ERRSTATE err{};
    varinfo_testing::fail_alloc_after = 1;
    Stack();
    ASSERT_EQ(PROXRUNCMD_VARSETVALUE(0x10, "1", &err), 1);
    EXPECT_EQ(Sent(), Cat({U32(13), U8(0), U32(0), Trailer()}));
    ASSERT_EQ(PROXRUNCMD_VARSETDISPIDX(0, "[1]", &err), 1);
    EXPECT_EQ(Sent(), Cat({U32(14), U8(0), U32(0), Trailer()}));
}

TEST(VarInfoIndexText, Parse) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int64_t> idx;
    };
    const Case cases[] = {
        {"[3,4]", true, {3, 4}},
        {"3 4", true, {3, 4}},
        {"1,,2", true, {1, 0, 2}},
        {"1,", true, {1, 0}},
        {",5", true, {5}},
        {"(7)", true, {7}},
        {" [ 1 , 2 ] ", true, {1, 2}},
        {"", true, {}},
        {"[1,2,3,4,5,6,7,8]", true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"[1,2,3,4,5,6,7,8,9]", false, {}},
        {"1,2,3,4,5,6,7,8,", false, {}},  // the trailing comma adds a ninth
        {"9223372036854775807", true, {INT64_MAX}},
        {"9223372036854775808", false, {}},
        {"-1", false, {}},
        {"[1]2", false, {}},
        {"1(2", false, {}},
        {"1;2", false, {}},
        {"[1]]", false, {}},
    };
    for (const Case& c : cases) {
        int n = -1;
        int64_t idx[8];
        EXPECT_EQ(parseIndexString(c.text, &n, idx), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(std::vector<int64_t>(idx, idx + n), c.idx) << c.text;
    }
}

}  // namespace
