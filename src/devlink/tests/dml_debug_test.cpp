// The debugger through devlink against a real server: breakpoints, stops,
// the stack view and a changed value, and the asynchronous continue and step
// commands, each announced on the calling thread and completed on the
// process's command thread; a busy interpreter, and destroying or releasing
// while a command runs.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "bridgecore/BmlDbg.h"
#include "dml_fixture.h"
#include "testsupport/ChildServers.h"

namespace {

const char kSource[] =
    "PRO STEP_INNER, p\n"        // 1
    "  x = p + 1\n"              // 2
    "  y = x * 2\n"              // 3
    "  PRINT, 'inner', y\n"      // 4
    "END\n"                      // 5
    "PRO STEP_OUTER\n"           // 6
    "  a = 1\n"                  // 7
    "  STEP_INNER, a\n"          // 8
    "  b = a + 10\n"             // 9
    "  PRINT, 'outer', b\n"      // 10
    "END\n"                      // 11
    "PRO SLOW\n"                 // 12
    "  x = 1\n"                  // 13
    "  WAIT, 60\n"               // 14
    "  PRINT, 'slow done'\n"     // 15
    "END\n"                      // 16
    "PRO ASK\n"                  // 17
    "  x = 1\n"                  // 18
    "  line = ''\n"              // 19
    "  READ, line\n"             // 20
    "  PRINT, 'got', line\n"     // 21
    "END\n";                     // 22

int CountServers() { return static_cast<int>(testsupport::LiveChildServers().size()); }

class DmlDebug : public DmlTest {
protected:
    void SetUp() override {
        DmlTest::SetUp();
        p_ = NewProcess();
        ASSERT_NE(p_, nullptr);
        src_ = WriteTemp(".pro", kSource);
        ASSERT_EQ(ZOL_DML_ExecuteString(p_, (".COMPILE " + src_).c_str()), 0) << LastError(p_);
    }
    void Break(int line, int flags = 1) {
        ZOL_DML_BREAKPOINT_INFO bp{};
        bp.lineno = line;
        bp.bkptflags = flags;
        ASSERT_EQ(ZOL_DML_DbgUpdateBreakpoints(p_, src_.c_str(), &bp, 1, 0), 0);
        ASSERT_EQ(LastError(p_), "");
    }
    // Runs one asynchronous request to its complete notice; the notices
    // from start to complete, output included.
    std::vector<Seen> Async(ZOL_DML_EXEC_REQUEST_T req, ZOL_DML_EXEC_REQUEST_DATA* data = nullptr) {
        g_log.Take();
        EXPECT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p_, req, data), 0) << LastError(p_);
        EXPECT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_COMPLETE, p_)) << req;
        std::vector<Seen> seen = g_log.Take();
        EXPECT_GE(seen.size(), 2u);
        if (seen.size() < 2) return seen;
        EXPECT_EQ(seen.front().code, DML_INOTICE_COMMAND_START);
        EXPECT_EQ(seen.front().thread, std::this_thread::get_id());
        EXPECT_EQ(seen.back().code, DML_INOTICE_COMMAND_COMPLETE);
        EXPECT_NE(seen.back().thread, std::this_thread::get_id());
        return seen;
    }
    static const Seen* Stop(const std::vector<Seen>& v) {
        const Seen* s = nullptr;
        for (const Seen& x : v)
            if (x.code == DML_NOTICE_DBG_INTERP_STOPPED_AT) s = &x;
        return s;
    }

    ZOL_DML_PROCID* p_ = nullptr;
    std::string src_;
};

// Continue, step, step over and step out from a breakpoint, each ending with
// a command-complete notice; the stack and a changed value at a stop.
TEST_F(DmlDebug, ContinueAndStepsFromABreakpoint) {
    Break(2);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "STEP_OUTER"), 0) << LastError(p_);
    std::vector<Seen> seen = g_log.Take();
    const std::string stamp = seen.back().text;  // time stamp of this statement
    ASSERT_NE(Stop(seen), nullptr);
    EXPECT_EQ(Stop(seen)->n1, 2);

    IDMLDbgStack* stack = nullptr;
    ASSERT_EQ(ZOL_DML_DbgGetStackInfo(p_, &stack, -1, 0), 0);
    ASSERT_NE(stack, nullptr) << LastError(p_);
    ASSERT_EQ(stack->GetNumFrames(), 3);
    EXPECT_STREQ(stack->GetAt(0)->GetRoutineName(), "STEP_INNER");
    EXPECT_STREQ(stack->GetAt(1)->GetRoutineName(), "STEP_OUTER");
    EXPECT_EQ(stack->GetAt(0)->GetLineNum(), 2);

    // Step with no data: one line. Started in a later second than the
    // statement, so its own time stamp differs from the one kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    seen = Async(DML_EXEC_REQ_STEP);
    ASSERT_NE(Stop(seen), nullptr);
    EXPECT_EQ(Stop(seen)->n1, 3);
    EXPECT_EQ(Stop(seen)->text2, "STEP_INNER");
    EXPECT_EQ(seen.back().n1, 0);
    // The complete notice of an asynchronous command carries the time
    // stamp of the last synchronous statement.
    EXPECT_EQ(seen.back().text, stamp);

    // x is 2 here; changed to 41 the routine prints 82.
    ASSERT_EQ(ZOL_DML_DbgGetStackInfo(p_, &stack, -1, 1), 0);
    IBmlDbgFrame* inner = stack->GetAt(0);
    IBmlDbgVarInfo* x = nullptr;
    for (int i = 0; i < inner->GetNumVars(); ++i)
        if (strcmp(inner->GetAt(i)->GetName(), "X") == 0) x = inner->GetAt(i);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(ZOL_DML_DbgSetValue(p_, reinterpret_cast<void*>(x->GetVarCookie()), "41"), 0);
    EXPECT_EQ(LastError(p_), "");

    ZOL_DML_EXEC_REQUEST_DATA one{1, nullptr};
    seen = Async(DML_EXEC_REQ_STEP_OVER, &one);
    ASSERT_NE(Stop(seen), nullptr);
    EXPECT_EQ(Stop(seen)->n1, 4);

    seen = Async(DML_EXEC_REQ_STEP_OUT);
    EXPECT_NE(Output(seen).find("inner"), std::string::npos);
    EXPECT_NE(Output(seen).find("82"), std::string::npos) << Output(seen);
    ASSERT_NE(Stop(seen), nullptr);
    EXPECT_EQ(Stop(seen)->n1, 9);
    EXPECT_EQ(Stop(seen)->text2, "STEP_OUTER");

    seen = Async(DML_EXEC_REQ_CONTINUE);
    EXPECT_EQ(Stop(seen), nullptr);
    EXPECT_NE(Output(seen).find("outer"), std::string::npos) << Output(seen);
    EXPECT_EQ(seen.back().n1, 0);
    EXPECT_EQ(seen.back().text2, "<null>");

    // Step counts: two lines at once.
    g_log.Take();
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "STEP_OUTER"), 0);
    ZOL_DML_EXEC_REQUEST_DATA two{2, nullptr};
    seen = Async(DML_EXEC_REQ_STEP, &two);
    ASSERT_NE(Stop(seen), nullptr);
    EXPECT_EQ(Stop(seen)->n1, 4);
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "RETALL"), 0);

    // A request without a command runs the empty statement.
    seen = Async(DML_EXEC_REQ_RUN);
    EXPECT_EQ(Codes(seen), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
    EXPECT_EQ(seen.back().n1, 0);
}

// A command with nothing stopped completes with the interpreter's error,
// which the library error then reports as well.
TEST_F(DmlDebug, FailingAsyncCommandCompletesWithTheError) {
    std::vector<Seen> seen = Async(DML_EXEC_REQ_CONTINUE);
    int pcode = 0, lcode = 0;
    const std::string ptext = LastError(p_, &pcode);
    EXPECT_NE(seen.back().n1, 0) << ptext;
    EXPECT_EQ(seen.back().n1, pcode);
    EXPECT_EQ(seen.back().text2, ptext);
    EXPECT_EQ(LastError(nullptr, &lcode), ptext);
    EXPECT_EQ(lcode, pcode);
    // The transaction was closed: the process takes the next command.
    EXPECT_EQ(ZOL_DML_ExecuteString(p_, "PRINT, 'free again'"), 0) << LastError(p_);
}

// Debugger requests return 0 once the transaction is open; a refused request
// is seen in the process's error state.
TEST_F(DmlDebug, DebuggerRequestFailuresAreInTheErrorState) {
    IDMLDbgStack* stack = nullptr;
    EXPECT_EQ(ZOL_DML_DbgGetStackInfo(p_, &stack, 0, 0), 0);
    int code = 0;
    EXPECT_NE(LastError(p_, &code), "");
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ZOL_DML_DbgSetValue(p_, nullptr, "1"), 0);
    EXPECT_NE(LastError(p_), "");
    IDMLDbgHeapSysvars* sysv = nullptr;
    EXPECT_EQ(ZOL_DML_DbgGetVarInfoSysvars(p_, &sysv, 0), 0);
    ASSERT_NE(sysv, nullptr) << LastError(p_);
    EXPECT_GT(sysv->GetNumVars(), 5);
    IDMLDbgHeapSysvars* heap = nullptr;
    EXPECT_EQ(ZOL_DML_DbgGetVarInfoHeap(p_, &heap, 0), 0);
    EXPECT_NE(heap, nullptr) << LastError(p_);
}

// While an asynchronous command runs a second request is refused at once
// without notices; destroying the process aborts the command, delivers its
// complete notice and ends the server, without waiting out the command.
TEST_F(DmlDebug, DestroyWhileACommandRuns) {
    Break(13);
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "SLOW"), 0) << LastError(p_);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p_, DML_EXEC_REQ_CONTINUE, nullptr), 0);
    usleep(300000);
    EXPECT_EQ(Codes(g_log.Take()), std::vector<int>{DML_INOTICE_COMMAND_START});
    EXPECT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p_, DML_EXEC_REQ_STEP, nullptr), DML_ZOL_BUSY);
    EXPECT_EQ(ZOL_DML_ExecuteString(p_, "PRINT, 1"), DML_ZOL_BUSY);
    EXPECT_TRUE(g_log.Peek().empty());

    const auto t0 = Clock::now();
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p_), 0) << LastError();
    m_procs.clear();
    EXPECT_LT(MsSince(t0), 30000);
    std::vector<Seen> seen = g_log.Take();
    ASSERT_FALSE(seen.empty());
    int completes = 0;
    for (const Seen& s : seen)
        if (s.code == DML_INOTICE_COMMAND_COMPLETE) {
            ++completes;
            EXPECT_EQ(s.n1, DML_ZOL_ABORTED) << s.text2;
        }
    EXPECT_EQ(completes, 1);
    EXPECT_EQ(Output(seen).find("slow done"), std::string::npos);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0)) << CountServers();
}

// A command waiting for an answer nobody gives does not hold up the
// destruction: the question gets its default answer and the command ends.
TEST_F(DmlDebug, DestroyWhileAQuestionWaits) {
    delete g_answerer.exchange(nullptr);
    Break(18);
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "ASK"), 0) << LastError(p_);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p_, DML_EXEC_REQ_CONTINUE, nullptr), 0);
    ASSERT_TRUE(g_log.WaitFor(DML_NOTICE_READ_IO_LINE, p_));
    const auto t0 = Clock::now();
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p_), 0) << LastError();
    m_procs.clear();
    EXPECT_LT(MsSince(t0), 30000);
    std::vector<Seen> seen = g_log.Take();
    int completes = 0;
    for (const Seen& s : seen) completes += s.code == DML_INOTICE_COMMAND_COMPLETE;
    EXPECT_EQ(completes, 1);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0)) << CountServers();
}

// A callback on the command thread cannot destroy its own process, which
// would wait for that very thread; it gets -1 and the process goes on.
std::atomic<int> g_selfDestroy{1};
extern "C" void DestroyOnComplete(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void*) {
    if (notice == DML_INOTICE_COMMAND_COMPLETE) g_selfDestroy = ZOL_DML_DestroyZOLProcess(procid);
}

TEST_F(DmlDebug, NoDestructionFromTheCommandThread) {
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(DestroyOnComplete), 0);
    Async(DML_EXEC_REQ_RUN);
    ZOL_DML_UnregisterNoticeCallback(DestroyOnComplete);
    EXPECT_EQ(g_selfDestroy.load(), -1);
    EXPECT_EQ(LastError(), "A process cannot be destroyed or released from its own command thread or from a call on it.");
    EXPECT_EQ(ZOL_DML_ExecuteString(p_, "PRINT, 'still here'"), 0) << LastError(p_);
}

// Releasing the library with a running command ends it the same way.
TEST_F(DmlDebug, ReleaseWhileACommandRuns) {
    Break(13);
    ASSERT_EQ(ZOL_DML_ExecuteString(p_, "SLOW"), 0) << LastError(p_);
    ASSERT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p_, DML_EXEC_REQ_CONTINUE, nullptr), 0);
    usleep(300000);
    const auto t0 = Clock::now();
    ZOL_DML_Release();
    m_procs.clear();
    EXPECT_LT(MsSince(t0), 30000);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0)) << CountServers();
}

// Destroying a process whose command thread is idle is immediate.
TEST_F(DmlDebug, DestroyWithAnIdleCommandThread) {
    const auto t0 = Clock::now();
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(p_), 0) << LastError();
    m_procs.clear();
    EXPECT_LT(MsSince(t0), 5000);
}

}  // namespace
