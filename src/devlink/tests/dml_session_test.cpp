// The library's life and processes by handle against real servers:
// initialisation, creation and naming, statements with their command notices,
// errors, instances, release. ctest runs every test in a process of its own,
// so each one starts with a library that was never initialised.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "devlink/dml_hold.h"
#include "dml_fixture.h"
#include "testsupport/ChildServers.h"

namespace {

const char kSzUnknown[] = "Cookie does not map to any known processes.";
const char kSzReleased[] = "Library cannot be re-initialized once it has been released.";

int CountServers() { return static_cast<int>(testsupport::LiveChildServers().size()); }

std::string ServerDir() { return std::string(getenv("ZOL_DIR")) + "/bin/bin.linux.x86_64"; }

// Before any initialisation: answers refuse without a text, lazily
// initialising calls initialise and then report the unknown handle.
TEST(DmlLibrary, CallsBeforeInitialize) {
    int code = 99;
    EXPECT_EQ(ZOL_DML_AnswerExitConfirm(nullptr, 1), -1);
    EXPECT_EQ(ZOL_DML_DbgGetStackInfo(nullptr, nullptr, -1, 0), -1);
    EXPECT_EQ(ZOL_DML_DbgAsyncExecutionRequest(nullptr, DML_EXEC_REQ_STEP, nullptr), -1);
    EXPECT_EQ(LastError(nullptr, &code), "");
    EXPECT_EQ(code, 0);

    EXPECT_EQ(ZOL_DML_ExecuteString(nullptr, "PRINT, 1"), -1);
    EXPECT_EQ(LastError(nullptr, &code), kSzUnknown);
    EXPECT_EQ(code, -1);
    ZOL_DML_PROCID stranger{};
    stranger.dmlcookie = 0xC0FFEE;
    EXPECT_EQ(ZOL_DML_SetTTYDims(&stranger, 24, 80), -1);
    EXPECT_EQ(LastError(&stranger), kSzUnknown);  // no process: the library's text
    EXPECT_EQ(ZOL_DML_GetZOLPreferences(&stranger, nullptr), nullptr);
    // Lazily initialised: a second Initialize keeps the first state.
    EXPECT_EQ(ZOL_DML_Initialize(nullptr), 0);
    EXPECT_EQ(ZOL_DML_RegisterNoticeCallback(nullptr), -1);
    EXPECT_EQ(ZOL_DML_UnregisterNoticeCallback(nullptr), -1);
}

// Release ends every server and is final.
TEST(DmlLibrary, ReleaseIsFinal) {
    ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0);
    ZOL_DML_PROCID* a = ZOL_DML_CreateZOLProcess(nullptr);
    ASSERT_NE(a, nullptr) << LastError();
    ZOL_DML_PROCID* b = ZOL_DML_CreateZOLProcess(nullptr);
    ASSERT_NE(b, nullptr) << LastError();
    EXPECT_EQ(ZOL_DML_ExecuteString(a, "x = 1"), 0) << LastError(a);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(2));
    ZOL_DML_Release();
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0)) << CountServers();

    int code = 0;
    EXPECT_EQ(ZOL_DML_CreateZOLInstance(nullptr), nullptr);
    EXPECT_EQ(LastError(nullptr, &code), kSzReleased);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ZOL_DML_Initialize(nullptr), -1);
    EXPECT_EQ(ZOL_DML_AnswerReadIOLine(nullptr, "x"), -1);
    ZOL_DML_Release();  // again: nothing happens
}

// The first process object is named after 0xC0FFEE, the next after 0xC0FFEF,
// even when the first one could not start its server.
TEST(DmlLibrary, CookiesCountEveryProcessObject) {
    ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0);
    ZOL_DML_INIT_DATA bad{};
    bad.options = DML_INIT_OPT_PATH_ZOLOPS;
    bad.szPathZOLOPS = const_cast<char*>("/nonexistent/server/dir");
    EXPECT_EQ(ZOL_DML_CreateZOLProcess(&bad), nullptr);
    int code = 0;
    const std::string err = LastError(nullptr, &code);
    EXPECT_EQ(err.rfind("Create ZOL Process failed.  ", 0), 0u) << err;
    EXPECT_GT(err.size(), strlen("Create ZOL Process failed.  "));
    EXPECT_EQ(code, -3000) << err;

    std::string dir = ServerDir();
    ZOL_DML_INIT_DATA good{};
    good.options = DML_INIT_OPT_PATH_ZOLOPS | DML_INIT_OPT_ZOL | DML_INIT_OPT_PATH_BML;
    good.szPathZOLOPS = dir.data();
    good.szZOL = const_cast<char*>("not passed on");
    good.szPathBML = const_cast<char*>("/not/passed/on");
    ZOL_DML_PROCID* p = ZOL_DML_CreateZOLProcess(&good);
    ASSERT_NE(p, nullptr) << LastError();
    EXPECT_EQ(p->dmlcookie, 0xC0FFEF);
    EXPECT_GT(p->bmlcookie, 0);
    EXPECT_EQ(p->ver.major + p->ver.minor + p->ver.subminor + p->ver.tiny, 0);
    EXPECT_EQ(p->pidOPS, 0);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'second'"), 0) << LastError(p);
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p), 0) << LastError();
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

// A bridge that refused to initialise is asked again by the next creation;
// a requested server width leads to that width's directory.
TEST(DmlLibrary, RefusedBridgeInitialisationIsRetried) {
    unsetenv("ZOLDE_ARCHDIR_ZOL32");
    ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0);
    ZOL_DML_INIT_DATA arch{};
    arch.options = DML_INIT_OPT_OPS_ARCH;
    arch.ops_arch = const_cast<char*>("32");
    EXPECT_EQ(ZOL_DML_CreateZOLProcess(&arch), nullptr);
    EXPECT_EQ(LastError(), "Error creating/initializing Direct ZOL.");

    std::string dir = ServerDir();
    setenv("ZOLDE_ARCHDIR_ZOL64", dir.c_str(), 1);
    arch.ops_arch = const_cast<char*>("64");
    ZOL_DML_PROCID* p = ZOL_DML_CreateZOLProcess(&arch);
    ASSERT_NE(p, nullptr) << LastError();
    EXPECT_EQ(p->dmlcookie, 0xC0FFEF);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 64"), 0) << LastError(p);
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p), 0);
}

// The bridge knows each process by the name made from its cookie, as its
// statement trace shows.
TEST(DmlLibrary, ProcessNamesCarryTheCookie) {
    setenv("ZOL_BRIDGE_DEBUG", "2", 1);
    ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0);
    ZOL_DML_PROCID* a = ZOL_DML_CreateZOLProcess(nullptr);
    ZOL_DML_PROCID* b = ZOL_DML_CreateZOLProcess(nullptr);
    ASSERT_TRUE(a && b) << LastError();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZOL_DML_ExecuteString(a, "x_in_a = 1"), 0);
    EXPECT_EQ(ZOL_DML_ExecuteString(b, "x_in_b = 1"), 0);
    fflush(stdout);
    const std::string trace = testing::internal::GetCapturedStdout();
    unsetenv("ZOL_BRIDGE_DEBUG");
    EXPECT_NE(trace.find("[DML$ZOL$C0FFEE] ExecuteString: x_in_a = 1"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[DML$ZOL$C0FFEF] ExecuteString: x_in_b = 1"), std::string::npos) << trace;
    ZOL_DML_Release();
}

// The library's block is used when a create call brings none.
TEST(DmlLibrary, InitBlockOfTheLibraryServesLaterCreations) {
    std::string dir = ServerDir();
    ZOL_DML_INIT_DATA init{};
    init.options = DML_INIT_OPT_PATH_ZOLOPS;
    init.szPathZOLOPS = dir.data();
    ASSERT_EQ(ZOL_DML_Initialize(&init), 0);
    // The copy is the library's: the caller's block may go.
    init.szPathZOLOPS = const_cast<char*>("/nonexistent");
    ZOL_DML_PROCID* p = ZOL_DML_CreateZOLProcess(nullptr);
    ASSERT_NE(p, nullptr) << LastError();
    EXPECT_EQ(p->dmlcookie, 0xC0FFEE);
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p), 0) << LastError();
}

class DmlSession : public DmlTest {};

// A statement: command start, the translated notices and output, command
// complete with the time stamp, in this order and on the calling thread.
TEST_F(DmlSession, StatementsDeliverCommandNoticesInOrder) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dmlcookie, 0xC0FFEE);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'hello devlink'"), 0) << LastError(p);
    std::vector<Seen> seen = g_log.Take();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().code, DML_INOTICE_COMMAND_START);
    EXPECT_FALSE(seen.front().hasData);
    EXPECT_EQ(seen.back().code, DML_INOTICE_COMMAND_COMPLETE);
    EXPECT_EQ(seen.back().n1, 0);
    EXPECT_EQ(seen.back().text2, "<null>");
    // The time stamp of the statement: "YYYY-MM-DD HH:MM:SS".
    EXPECT_EQ(seen.back().text.size(), 19u) << seen.back().text;
    EXPECT_EQ(seen.front().thread, std::this_thread::get_id());
    EXPECT_EQ(seen.back().thread, std::this_thread::get_id());
    for (const Seen& s : seen) EXPECT_EQ(s.procid, p);
    EXPECT_NE(Output(seen).find("hello devlink"), std::string::npos) << Output(seen);

    // Silent statements are announced the same way.
    ASSERT_EQ(ZOL_DML_SilentExecuteString(p, "y = 2"), 0) << LastError(p);
    EXPECT_EQ(Codes(g_log.Take()), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
}

// A failing statement completes with the error, which the library and the
// process then both report.
TEST_F(DmlSession, FailingStatementCompletesWithTheError) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_log.Take();
    const int rc = ZOL_DML_ExecuteString(p, "x = undefined_thing + 1");
    EXPECT_NE(rc, 0);
    std::vector<Seen> seen = g_log.Take();
    ASSERT_FALSE(seen.empty());
    const Seen& done = seen.back();
    ASSERT_EQ(done.code, DML_INOTICE_COMMAND_COMPLETE);
    int pcode = 0, lcode = 0;
    const std::string ptext = LastError(p, &pcode);
    const std::string ltext = LastError(nullptr, &lcode);
    EXPECT_NE(done.n1, 0);
    EXPECT_EQ(done.n1, pcode);
    EXPECT_EQ(done.text2, ptext);
    EXPECT_EQ(lcode, pcode);
    EXPECT_EQ(ltext, ptext);
    EXPECT_NE(ptext.find("UNDEFINED_THING"), std::string::npos) << ptext;
    // The next good statement clears the process's error.
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 1"), 0);
    EXPECT_EQ(LastError(p, &pcode), "");
    EXPECT_EQ(pcode, 0);
}

// Two processes by handle are two interpreters.
TEST_F(DmlSession, TwoProcessesAreSeparateInterpreters) {
    ZOL_DML_PROCID* a = NewProcess();
    ZOL_DML_PROCID* b = NewProcess();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->dmlcookie, 0xC0FFEE);
    EXPECT_EQ(b->dmlcookie, 0xC0FFEF);
    EXPECT_NE(a->bmlcookie, b->bmlcookie);
    ASSERT_EQ(ZOL_DML_ExecuteString(a, "v = 'in a'"), 0);
    ASSERT_EQ(ZOL_DML_ExecuteString(b, "v = 'in b'"), 0);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_ExecuteString(a, "PRINT, v"), 0);
    std::vector<Seen> seen = g_log.Take();
    EXPECT_NE(Output(seen).find("in a"), std::string::npos);
    for (const Seen& s : seen) EXPECT_EQ(s.procid, a);
    // Destroying one leaves the other working; its handle is gone.
    ASSERT_EQ(ZOL_DML_DestroyZOLProcess(a), 0) << LastError();
    m_procs.erase(m_procs.begin());
    EXPECT_TRUE(testsupport::WaitLiveChildServers(1));
    EXPECT_EQ(ZOL_DML_ExecuteString(b, "PRINT, v"), 0) << LastError(b);
}

// An instance is created without a server and started on request.
TEST_F(DmlSession, InstanceStartsOnRequest) {
    ZOL_DML_PROCID* p = ZOL_DML_CreateZOLInstance(nullptr);
    ASSERT_NE(p, nullptr) << LastError();
    EXPECT_EQ(testsupport::WaitLiveChildServers(0), true);
    ASSERT_EQ(ZOL_DML_StartZOLInstance(p), 0) << LastError(p);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(1));
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'instance'"), 0) << LastError(p);
    EXPECT_EQ(ZOL_DML_DestroyZOLInstance(p), 0) << LastError();
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

// While a command holds the interpreter another thread gets -2001 at once,
// without notices; an answer and an abort bypass the transaction.
TEST_F(DmlSession, SecondCallerIsBusyAbortEndsTheCommand) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_log.Take();
    int rc = 0;
    std::thread runner([&] { rc = ZOL_DML_ExecuteString(p, "WAIT, 60"); });
    ASSERT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_START, p));
    usleep(200000);
    g_log.Take();
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 1"), DML_ZOL_BUSY);
    EXPECT_EQ(ZOL_DML_GetZOLVariable(p, "x"), nullptr);
    // A null value says nothing of why: the refusal does, for this thread.
    EXPECT_EQ(DmlLastRefusal(), DML_ZOL_BUSY);
    int n = 0;
    EXPECT_EQ(ZOL_DML_GetRecallHistory(p, 1, &n), nullptr);
    EXPECT_EQ(DmlLastRefusal(), DML_ZOL_BUSY);
    int code = 0;
    EXPECT_NE(LastError(p, &code), "");
    EXPECT_EQ(code, DML_ZOL_BUSY);
    EXPECT_TRUE(g_log.Peek().empty());
    const auto t0 = Clock::now();
    EXPECT_EQ(ZOL_DML_Abort(p), 0) << LastError(p);
    runner.join();
    EXPECT_LT(MsSince(t0), 20000);
    EXPECT_EQ(rc, DML_ZOL_ABORTED) << LastError(p);
    ASSERT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_COMPLETE, p));
    std::vector<Seen> seen = g_log.Take();
    EXPECT_EQ(seen.back().n1, DML_ZOL_ABORTED);
    EXPECT_EQ(ZOL_DML_Abort(p), DML_ZOL_NOTHING_TO_ABORT);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'after abort'"), 0) << LastError(p);
    // A call that reached the process: no refusal, whatever it found.
    EXPECT_EQ(ZOL_DML_GetZOLVariable(p, "undefined_here"), nullptr);
    EXPECT_EQ(DmlLastRefusal(), 0);
    ZOL_DML_PROCID forged{};
    EXPECT_EQ(ZOL_DML_GetZOLVariable(&forged, "x"), nullptr);
    EXPECT_EQ(DmlLastRefusal(), -1);
}

// An answer out of range is refused without touching the error state.
TEST_F(DmlSession, MoreAnswerOutOfRange) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    EXPECT_NE(ZOL_DML_ExecuteString(p, "x = undefined_thing"), 0);
    int code = 0;
    const std::string before = LastError(p, &code);
    EXPECT_EQ(ZOL_DML_AnswerMoreQuery(p, static_cast<ZOL_DML_MORE_RSP_T>(3)), -1);
    int after = 0;
    EXPECT_EQ(LastError(p, &after), before);
    EXPECT_EQ(after, code);
}

// Destroying a process while another thread's statement runs in it aborts
// that statement and waits for the call to return before the process goes.
TEST_F(DmlSession, DestroyWhileAnotherThreadRunsAStatement) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_log.Take();
    int rc = 0;
    std::thread runner([&] { rc = ZOL_DML_ExecuteString(p, "WAIT, 60"); });
    ASSERT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_START, p));
    usleep(200000);
    const auto t0 = Clock::now();
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p), 0) << LastError();
    m_procs.clear();
    EXPECT_LT(MsSince(t0), 20000);
    runner.join();
    EXPECT_EQ(rc, DML_ZOL_ABORTED);
    std::vector<Seen> seen = g_log.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().code, DML_INOTICE_COMMAND_COMPLETE);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

// A callback inside a call on a process cannot destroy that process, which
// is still in use further up the same thread.
std::atomic<int> g_nestedDestroy{1};
extern "C" void DestroyOnStart(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void*) {
    if (notice == DML_INOTICE_COMMAND_START) g_nestedDestroy = ZOL_DML_DestroyZOLProcess(procid);
}

TEST_F(DmlSession, NoDestructionInsideACallOnTheProcess) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(DestroyOnStart), 0);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'survives'"), 0) << LastError(p);
    ZOL_DML_UnregisterNoticeCallback(DestroyOnStart);
    EXPECT_EQ(g_nestedDestroy.load(), -1);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'still here'"), 0) << LastError(p);
}

// A handle of a destroyed process is unknown to the library.
TEST_F(DmlSession, DestroyedHandleIsUnknown) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ZOL_DML_PROCID copy = *p;
    ASSERT_EQ(ZOL_DML_DestroyZOLProcess(p), 0);
    m_procs.clear();
    EXPECT_EQ(ZOL_DML_ExecuteString(&copy, "PRINT, 1"), -1);
    EXPECT_EQ(LastError(), kSzUnknown);
    // The freed record itself is matched by address and never read (the
    // address sanitizer would report a read of freed memory).
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 1"), -1);
    EXPECT_EQ(LastError(), kSzUnknown);
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p), -1);
}

// Only the record the library handed out is a handle: a copy of a live
// handle's record, cookie and all, is refused.
TEST_F(DmlSession, CopiedRecordIsNotAHandle) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ZOL_DML_PROCID forged = *p;
    EXPECT_EQ(ZOL_DML_ExecuteString(&forged, "PRINT, 1"), -1);
    EXPECT_EQ(LastError(), kSzUnknown);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 1"), 0) << LastError(p);
}

// A server killed while idle is reported as gone, without data, and the
// process can still be destroyed.
TEST_F(DmlSession, KilledServerIsGone) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 1"), 0);
    std::vector<int> pids = testsupport::LiveChildServers();
    ASSERT_EQ(pids.size(), 1u);
    g_log.Take();
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(g_log.WaitFor(DML_NOTICE_ZOL_PROCESS_IS_GONE, p));
    for (const Seen& s : g_log.Take()) {
        if (s.code == DML_NOTICE_ZOL_PROCESS_IS_GONE) {
            EXPECT_FALSE(s.hasData);
        }
    }
    EXPECT_NE(ZOL_DML_ExecuteString(p, "x = 2"), 0);
    ZOL_DML_DestroyZOLProcess(p);
    m_procs.clear();
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

// A server that ends is reported as gone; later statements fail.
TEST_F(DmlSession, ServerExitIsDelivered) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_log.Take();
    ZOL_DML_ExecuteString(p, "EXIT");
    std::vector<Seen> seen = g_log.Take();
    std::vector<int> codes = Codes(seen);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], DML_INOTICE_COMMAND_START);
    EXPECT_EQ(codes[1], DML_NOTICE_EXIT_CONFIRM);
    EXPECT_NE(std::find(codes.begin(), codes.end(), DML_NOTICE_EXIT_DONE), codes.end());
    EXPECT_EQ(codes.back(), DML_INOTICE_COMMAND_COMPLETE);
    EXPECT_NE(ZOL_DML_ExecuteString(p, "PRINT, 1"), 0);
}

}  // namespace
