// devlink from several threads against real servers: each thread's process
// reports its own failures and values, and the debugger's stop notice finds
// the process free for the queries a development environment makes at once.
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "bridgecore/BmlDbg.h"
#include "devlink/dml_hold.h"
#include "dml_fixture.h"

namespace {

using DmlThreads = DmlTest;

// Four threads, each on a process of its own, fail with texts of their own
// and exchange values; what each reads back is what its own call produced,
// whole.
TEST_F(DmlThreads, EachProcessReportsItsOwnErrorsAndValues) {
    constexpr int kThreads = 4, kRounds = 120;
    std::vector<ZOL_DML_PROCID*> procs;
    for (int i = 0; i < kThreads; ++i) {
        procs.push_back(NewProcess());
        ASSERT_NE(procs.back(), nullptr);
    }
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, p = procs[static_cast<size_t>(i)], &out = failures[static_cast<size_t>(i)]] {
            auto check = [&out](bool ok, const std::string& what) {
                if (!ok) out.push_back(what);
            };
            for (int r = 0; r < kRounds && out.size() < 5; ++r) {
                const std::string text = std::string(300, static_cast<char>('A' + i)) + " " + std::to_string(r);
                const int rc = ZOL_DML_ExecuteString(p, ("MESSAGE, '" + text + "'").c_str());
                int code = 0;
                std::string err = LastError(p, &code);
                check(rc != 0 && code == rc, "round " + std::to_string(r) + ": rc " + std::to_string(rc) +
                                                 " code " + std::to_string(code));
                check(err.find(text) != std::string::npos, "round " + std::to_string(r) + ": text " + err);

                IZOLVar v;
                v.SetLong64(i * 100000LL + r);
                check(ZOL_DML_SetZOLVariable(p, "tv", &v) == 0, "set: " + LastError(p));
                IZOLVar* got = ZOL_DML_GetZOLVariable(p, "tv");
                check(got && got->GetType() == DML_VARTYPE_LONG64 && got->GetLong64() == i * 100000LL + r,
                      "value round " + std::to_string(r));
                check(ZOL_DML_ExecuteString(p, ("ts = 'ok' + STRTRIM(" + std::to_string(r) + ", 2)").c_str()) == 0 &&
                          LastError(p, &code).empty() && code == 0,
                      "success leaves an error: " + LastError(p));
                got = ZOL_DML_GetZOLVariable(p, "ts");
                check(got && got->GetType() == DML_VARTYPE_STRING && got->GetString() &&
                          std::string(got->GetString()) == "ok" + std::to_string(r),
                      "text value round " + std::to_string(r));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i)
        for (const std::string& f : failures[static_cast<size_t>(i)]) ADD_FAILURE() << "thread " << i << ": " << f;
}

// A value read under a result hold stays the caller's until the hold ends:
// another thread's calls on the process find it busy meanwhile, statements
// and reads alike, and get through once the hold is over.
TEST_F(DmlThreads, ResultHoldKeepsTheValueUntilItEnds) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "held = 'mine' & other = 7LL"), 0) << LastError(p);
    auto intrude = [p](int* execRc, bool* readGot, int* readCode) {
        std::thread t([=] {
            *execRc = ZOL_DML_ExecuteString(p, "held = 'intruder'");
            *readGot = ZOL_DML_GetZOLVariable(p, "other") != nullptr;
            ZOL_DML_GetLastError(p, readCode);
        });
        t.join();
    };
    int execRc = 0, readCode = 0;
    bool readGot = true;
    DmlBeginResultHold();
    DmlBeginResultHold();  // holds nest: the outer end counts
    IZOLVar* v = ZOL_DML_GetZOLVariable(p, "held");
    DmlEndResultHold();
    intrude(&execRc, &readGot, &readCode);
    ASSERT_NE(v, nullptr) << LastError(p);
    EXPECT_EQ(std::string(v->GetString()), "mine");
    DmlEndResultHold();
    EXPECT_EQ(execRc, DML_ZOL_BUSY);
    EXPECT_FALSE(readGot);
    EXPECT_EQ(readCode, DML_ZOL_BUSY);

    // Without a hold the other thread gets through.
    intrude(&execRc, &readGot, &readCode);
    EXPECT_EQ(execRc, 0);
    EXPECT_TRUE(readGot);
    IZOLVar* after = ZOL_DML_GetZOLVariable(p, "held");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::string(after->GetString()), "intruder");
}

const char kDebugSource[] =
    "PRO LOOP_INNER, p\n"      // 1
    "  x = p + 1\n"            // 2
    "  y = x * 2\n"            // 3
    "  PRINT, 'inner', y\n"    // 4
    "END\n"                    // 5
    "PRO LOOP_OUTER\n"         // 6
    "  LOOP_INNER, 1\n"        // 7
    "END\n";                   // 8

IBmlDbgVarInfo* FindVar(IBmlDbgFrame* frame, const char* name) {
    for (int i = 0; frame && i < frame->GetNumVars(); ++i)
        if (strcmp(frame->GetAt(i)->GetName(), name) == 0) return frame->GetAt(i);
    return nullptr;
}

// Breakpoint, stop, stack, step, stack at once on the stop notice, a changed
// value, continue: 200 times without pauses. The stack fetched on the stop
// notice of a step never finds the process busy, and the value set there is
// the one the routine goes on with.
TEST_F(DmlThreads, DebuggerSequenceQueriesRightAtTheStop) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    const std::string src = WriteTemp(".pro", kDebugSource);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, (".COMPILE " + src).c_str()), 0) << LastError(p);
    ZOL_DML_BREAKPOINT_INFO bp{};
    bp.lineno = 2;
    bp.bkptflags = 1;
    ASSERT_EQ(ZOL_DML_DbgUpdateBreakpoints(p, src.c_str(), &bp, 1, 0), 0);
    ASSERT_EQ(LastError(p), "");

    for (int it = 0; it < 200; ++it) {
        SCOPED_TRACE("iteration " + std::to_string(it));
        g_log.Take();
        ASSERT_EQ(ZOL_DML_ExecuteString(p, "LOOP_OUTER"), 0) << LastError(p);
        std::vector<Seen> seen = g_log.Take();
        int stopLine = 0;
        for (const Seen& s : seen)
            if (s.code == DML_NOTICE_DBG_INTERP_STOPPED_AT) stopLine = s.n1;
        ASSERT_EQ(stopLine, 2);
        ASSERT_EQ(seen.back().code, DML_INOTICE_COMMAND_COMPLETE);

        IDMLDbgStack* stack = nullptr;
        ASSERT_EQ(ZOL_DML_DbgGetStackInfo(p, &stack, -1, 0), 0) << LastError(p);
        ASSERT_EQ(LastError(p), "");
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->GetAt(0)->GetLineNum(), 2);

        // The step: the stack is asked for the moment its stop is seen.
        ASSERT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p, DML_EXEC_REQ_STEP, nullptr), 0) << LastError(p);
        ASSERT_TRUE(g_log.WaitFor(DML_NOTICE_DBG_INTERP_STOPPED_AT, p));
        stack = nullptr;
        ASSERT_EQ(ZOL_DML_DbgGetStackInfo(p, &stack, -1, 1), 0) << LastError(p);
        ASSERT_EQ(LastError(p), "");
        ASSERT_NE(stack, nullptr);
        ASSERT_EQ(stack->GetAt(0)->GetLineNum(), 3);
        IBmlDbgVarInfo* x = FindVar(stack->GetAt(0), "X");
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(ZOL_DML_DbgSetValue(p, reinterpret_cast<void*>(x->GetVarCookie()), std::to_string(it).c_str()), 0);
        ASSERT_EQ(LastError(p), "");
        ASSERT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_COMPLETE, p));
        seen = g_log.Take();
        ASSERT_EQ(seen.back().code, DML_INOTICE_COMMAND_COMPLETE);
        ASSERT_EQ(seen.back().n1, 0) << seen.back().text2;

        ASSERT_EQ(ZOL_DML_DbgAsyncExecutionRequest(p, DML_EXEC_REQ_CONTINUE, nullptr), 0) << LastError(p);
        ASSERT_TRUE(g_log.WaitFor(DML_INOTICE_COMMAND_COMPLETE, p));
        seen = g_log.Take();
        ASSERT_EQ(seen.back().n1, 0) << seen.back().text2;
        const std::string out = Output(seen);
        ASSERT_NE(out.find("inner"), std::string::npos) << out;
        ASSERT_NE(out.find(" " + std::to_string(2 * it)), std::string::npos) << out;
    }
}

}  // namespace
