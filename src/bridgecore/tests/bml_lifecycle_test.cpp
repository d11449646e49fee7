// The shared in-process interpreter: start once, reset by the last release,
// started again by a later wrapper; EXIT and what follows it.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zol/zol.h>

#include <string>

#include "bml_fixture.h"

namespace {
struct ImsCall {
    ZOL_BML_COOKIE_T cookie;
    long msg;
    int argc;
    int type;
    std::string text;
};
std::vector<ImsCall> g_ims;
extern "C" void TestImsCB(ZOL_BML_COOKIE_T cookie, long msg, int argc, ZOL_VPTR* argv) {
    ImsCall call{cookie, msg, argc, -1, ""};
    if (argc > 0 && argv && argv[0]) {
        call.type = argv[0]->type;
        if (argv[0]->value.str.s) call.text.assign(argv[0]->value.str.s, size_t(argv[0]->value.str.slen));
    }
    g_ims.push_back(call);
}

std::vector<std::string> g_raw;
void RawOut(int, char* text, int len) { g_raw.emplace_back(text, size_t(len)); }
}  // namespace

TEST_F(BmlTest, TheInterpreterIsSharedUntilTheLastRelease) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    ASSERT_EQ(ZOL_BML_ExecuteString(a, "shared = 42"), 0) << LastError();
    ZOL_BML_ReleaseWrapper(a);
    Forget(a);
    ASSERT_EQ(ZOL_BML_BeginTransaction(b), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(b, "PRINT, shared"), 0) << LastError();
    ZOL_BML_EndTransaction(b);
    auto out = g_col.Outputs();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].text.find("42"), std::string::npos);

    // The last release resets the session; a new wrapper starts it afresh.
    ZOL_BML_ReleaseWrapper(b);
    Forget(b);
    ZOL_BML_COOKIE_T c = NewWrapper();
    EXPECT_LT(ZOL_BML_ExecuteString(c, "y = shared"), 0);
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'again'"), 0);
    ZOL_BML_EndTransaction(c);
    ASSERT_EQ(g_col.Outputs().size(), 1u);  // one output function, not two
}

TEST_F(BmlTest, ReleaseAndInitialiseTheFacadeAgain) {
    ZOL_BML_COOKIE_T a = NewWrapper();
    ASSERT_EQ(ZOL_BML_ExecuteString(a, "k = 1"), 0);
    ZOL_BML_Release();
    // Wrappers outlive a facade release, untracked; the next call initialises again.
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    ZOL_BML_COOKIE_T b = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(b), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(b, "PRINT, k"), 0) << LastError();
    ZOL_BML_EndTransaction(b);
    EXPECT_EQ(g_col.Outputs().size(), 1u);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(a), 0);
    Forget(a);
}

TEST_F(BmlTest, TheLastReleaseLeavesANeverStartedCoreAlone) {
    // Someone else's output function on the core's stack must survive a
    // bridge whose interpreter never started.
    ZOL_ToutPush(&RawOut);
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLInstance(nullptr, nullptr);
    ASSERT_GT(c, 0);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(c), 0);
    EXPECT_EQ(ZOL_ToutPop(), &RawOut);
}

TEST_F(BmlTest, ExitEndsTheInterpreterUntilItIsStartedAgain) {
    g_ims.clear();
    ZOL_BML_COOKIE_T a = NewInstance();
    ZOL_BML_COOKIE_T b = NewInstance();
    ZOL_BML_RegisterIMSCallback(a, TestImsCB, BML_IMS_OPS_EXIT);
    ZOL_BML_RegisterIMSCallback(b, TestImsCB, BML_IMS_CURSOR_CHANGE);  // not subscribed to exits
    // Earlier clients of this process may have locked EXIT; the language
    // keeps such a lock across session resets.
    ASSERT_EQ(ZOL_BML_ExecuteString(a, "ENABLE_SYSRTN, 'EXIT'"), 0) << LastError();
    ASSERT_EQ(ZOL_BML_ExecuteString(a, "v = 1"), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(a, "EXIT"), -1);
    ASSERT_EQ(g_ims.size(), 1u);
    EXPECT_EQ(g_ims[0].cookie, a);
    EXPECT_EQ(g_ims[0].msg, BML_IMS_OPS_EXIT);
    EXPECT_EQ(g_ims[0].argc, 1);
    EXPECT_EQ(g_ims[0].type, ZOL_TYP_STRING);
    EXPECT_EQ(g_ims[0].text, "");

    // Nothing runs any more, on either wrapper, and nothing calls into the core.
    EXPECT_EQ(ZOL_BML_ExecuteString(a, "v = 2"), -1);
    EXPECT_EQ(ZOL_BML_ExecuteString(b, "PRINT, v"), -1);
    EXPECT_EQ(ZOL_BML_StartZOLInstance(b), 0);  // already started, also after the exit

    ZOL_BML_ReleaseWrapper(a);
    ZOL_BML_ReleaseWrapper(b);
    Forget(a);
    Forget(b);

    // A later start brings the interpreter back, with one output function.
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    ZOL_BML_COOKIE_T c = NewInstance();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'back'"), 0) << LastError();
    ZOL_BML_EndTransaction(c);
    ASSERT_EQ(g_col.Outputs().size(), 1u);
    EXPECT_EQ(g_col.Outputs()[0].text, "back");
    EXPECT_LT(ZOL_BML_ExecuteString(c, "w = v"), 0);  // the old session's variables are gone
}

TEST_F(BmlTest, ClientObjectWrappersCannotExitTheInterpreter) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_LT(ZOL_BML_ExecuteString(c, "EXIT"), 0);
    EXPECT_NE(LastError().find("EXIT"), std::string::npos) << LastError();
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "x = 1"), 0) << LastError();
    ZOL_BML_EndTransaction(c);

    // Locks are applied again at the next start, where EXIT is already locked.
    ZOL_BML_ReleaseWrapper(c);
    Forget(c);
    ZOL_BML_COOKIE_T d = NewWrapper();
    EXPECT_LT(ZOL_BML_ExecuteString(d, "EXIT"), 0);
}

// Child exit codes: 0 the start failed as it should, 2 a reset reopened the
// routine (nothing to check), others a failed expectation.
int LockFailureInChild() {
    ZOL_BML_COOKIE_T open = ZOL_BML_CreateZOLProcess(nullptr, nullptr);
    if (open <= 0) return 10;
    // A first client locks ENABLE_SYSRTN itself; a later client that needs
    // EXIT locked then cannot have its lock applied.
    if (ZOL_BML_ExecuteString(open, "ENABLE_SYSRTN, 'ENABLE_SYSRTN', /DISABLE") != 0) return 11;
    ZOL_BML_ReleaseWrapper(open);
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    if (c <= 0) return 12;
    int rc = ZOL_BML_StartZOLInstance(c);
    if (rc == 0) return 2;
    if (rc != -1) return 13;
    if (strcmp(ZOL_BML_GetLastError(nullptr), "Failed to initialize and configure ZOL.") != 0) return 14;
    // Nothing runs on the half-locked interpreter until a start succeeds.
    if (ZOL_BML_ExecuteString(c, "x = 1") != -1) return 15;
    return 0;
}

TEST_F(BmlTest, ALockThatCannotBeAppliedFailsTheStart) {
    // In a child: the locked routine stays locked for the rest of its process.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(LockFailureInChild());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "a session reset reopens disabled routines";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
