// Translated notices from a real server: every development notice the
// interactive server raises, with its re-packed record; questions answered
// from another thread; callbacks that register, unregister or call devlink
// again while a notice is being delivered.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "dml_fixture.h"
#include "testsupport/TempFiles.h"

namespace {

const char kSource[] =
    "PRO DBG_INNER, p\n"         // 1
    "  x = p + 1\n"              // 2
    "  y = x * 2\n"              // 3
    "  PRINT, 'inner', y\n"      // 4
    "END\n"                      // 5
    "PRO DBG_OUTER\n"            // 6
    "  a = 1\n"                  // 7
    "\n"                         // 8
    "  DBG_INNER, a\n"           // 9
    "  PRINT, 'outer', a\n"      // 10
    "END\n"                      // 11
    "PRO DBG_ERR\n"              // 12
    "  y = no_such_var + 1\n"    // 13
    "END\n"                      // 14
    "FUNCTION DBG_FN, v\n"       // 15
    "  RETURN, v * 3\n"          // 16
    "END\n";                     // 17

class DmlNotices : public DmlTest {
protected:
    // Runs a statement and returns the notices between the command's start
    // and complete, which it checks; output is left out.
    std::vector<Seen> Run(ZOL_DML_PROCID* p, const std::string& stmt, bool expectOk = true) {
        g_log.Take();
        int rc = ZOL_DML_ExecuteString(p, stmt.c_str());
        if (expectOk) {
            EXPECT_EQ(rc, 0) << stmt << ": " << LastError(p);
        }
        std::vector<Seen> all = g_log.Take();
        std::vector<Seen> mid;
        EXPECT_GE(all.size(), 2u) << stmt;
        if (all.size() < 2) return mid;
        EXPECT_EQ(all.front().code, DML_INOTICE_COMMAND_START) << stmt;
        EXPECT_EQ(all.back().code, DML_INOTICE_COMMAND_COMPLETE) << stmt;
        for (size_t i = 1; i + 1 < all.size(); ++i) {
            EXPECT_EQ(all[i].procid, p);
            if (all[i].code != DML_NOTICE_ZOL_OUTPUT) mid.push_back(all[i]);
        }
        m_lastOutput = Output(all);
        return mid;
    }
    std::string m_lastOutput;
};

// Every notice the server raises for a statement, translated, with the
// fields of its record.
TEST_F(DmlNotices, EveryNoticeArrivesTranslatedWithItsRecord) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    const std::string src = WriteTemp(".pro", kSource);
    ASSERT_FALSE(src.empty());
    char dir[] = "/tmp/dml_wd_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string editme = std::string(dir) + "/editme.pro";
    ASSERT_TRUE(testsupport::WriteFile(editme, "PRO editme\nEND\n"));

    struct Case {
        std::string stmt;
        std::vector<int> codes;
        std::string text;  // of the first notice
        int n1 = 0, n2 = 0;
        std::string text2 = "";
    };
    const Case cases[] = {
        {"!PROMPT = 'P> '", {DML_NOTICE_PROMPT_CHANGE}, "P> "},
        {std::string("CD, '") + dir + "'", {DML_NOTICE_WORKINGDIR_CHANGE}, dir},
        {"v = 1 & DELVAR, v", {DML_NOTICE_DELVAR}, "V"},
        {std::string("!PATH = '") + dir + ":.'", {DML_NOTICE_PATH_CHANGE}, std::string(dir) + ":."},
        {"ONLINE_HELP, 'PRINT'", {DML_NOTICE_HELPTOPIC}, "PRINT"},
        {".EDIT editme", {DML_NOTICE_OPEN_FILE}, editme},
        {".COMPILE " + src, {DML_NOTICE_COMPILE_OPEN_FILE}, src},
        // Breakpoint states: enabled 1, disabled 2, cleared 4; an empty
        // condition is null.
        {"BREAKPOINT, '" + src + "', 3", {DML_NOTICE_DBG_SHOW_BREAKPOINT}, src, 3, 1, "<null>"},
        {"BREAKPOINT, '" + src + "', 4, /DISABLE, CONDITION='y gt 2'",
         {DML_NOTICE_DBG_SHOW_BREAKPOINT},
         src,
         4,
         2,
         "y gt 2"},
        {"BREAKPOINT, '" + src + "', 4, /CLEAR", {DML_NOTICE_DBG_SHOW_BREAKPOINT}, src, 4, 4},
        {"BREAKPOINT, '" + src + "', 8",
         {DML_NOTICE_DBG_BREAKPOINT_MOVED, DML_NOTICE_DBG_SHOW_BREAKPOINT},
         src,
         8,
         9},
        {"BREAKPOINT, '" + src + "', 9, /CLEAR", {DML_NOTICE_DBG_SHOW_BREAKPOINT}, src, 9, 4},
        {"BREAKPOINT, '" + src + "', 3, /CLEAR", {DML_NOTICE_DBG_SHOW_BREAKPOINT}, src, 3, 4},
        {".RESET_SESSION", {DML_NOTICE_RESET_SESSION_CONFIRM, DML_NOTICE_RESET_SESSION_DONE}, ""},
    };
    for (const Case& cs : cases) {
        std::vector<Seen> seen = Run(p, cs.stmt);
        ASSERT_EQ(Codes(seen), cs.codes) << cs.stmt;
        for (const Seen& s : seen) {
            const bool none =
                s.code == DML_NOTICE_RESET_SESSION_CONFIRM || s.code == DML_NOTICE_RESET_SESSION_DONE;
            EXPECT_EQ(s.hasData, !none) << cs.stmt << " " << s.code;
        }
        if (!cs.text.empty()) { EXPECT_EQ(seen[0].text, cs.text) << cs.stmt; }
        if (cs.n1) { EXPECT_EQ(seen[0].n1, cs.n1) << cs.stmt; }
        if (cs.n2) { EXPECT_EQ(seen[0].n2, cs.n2) << cs.stmt; }
        if (!cs.text2.empty()) { EXPECT_EQ(seen[0].text2, cs.text2) << cs.stmt; }
    }

    unlink(editme.c_str());
    rmdir(dir);
}

// Questions: the callback only queues them, another thread answers while the
// command still holds the interpreter.
TEST_F(DmlNotices, QuestionsAnsweredFromAnotherThread) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_answerer.load()->ioLine = "typed input";
    g_answerer.load()->key = "Q";
    g_answerer.load()->progLines = {"PRINT, 'typed body'", "END"};

    std::vector<Seen> seen = Run(p, "line = '' & READ, line, PROMPT='Say: ' & PRINT, 'got ', line");
    ASSERT_EQ(Codes(seen), std::vector<int>{DML_NOTICE_READ_IO_LINE});
    EXPECT_EQ(seen[0].text, "Say: ");
    EXPECT_NE(seen[0].thread, std::thread::id());
    EXPECT_NE(m_lastOutput.find("got typed input"), std::string::npos) << m_lastOutput;

    seen = Run(p, "k = GET_KBRD(1) & PRINT, 'key ', k");
    ASSERT_EQ(Codes(seen), std::vector<int>{DML_NOTICE_GET_KEYBOARD});
    EXPECT_EQ(seen[0].n1, 1);
    EXPECT_NE(m_lastOutput.find("key Q"), std::string::npos) << m_lastOutput;

    seen = Run(p, "m = DIALOG_MESSAGE('Disk full', TITLE='Warning', /INFORMATION) & PRINT, 'modal ', m");
    ASSERT_EQ(Codes(seen), std::vector<int>{DML_NOTICE_MODAL_MESSAGE});
    EXPECT_EQ(seen[0].text, "Disk full");
    EXPECT_EQ(seen[0].text2, "Warning");
    EXPECT_EQ(seen[0].n1, 1);
    EXPECT_EQ(seen[0].n2, 0);
    EXPECT_NE(m_lastOutput.find("modal OK"), std::string::npos) << m_lastOutput;

    seen = Run(p, "PRO typed_here");
    EXPECT_EQ(Codes(seen), (std::vector<int>{DML_NOTICE_READ_PROGRAM_LINE, DML_NOTICE_READ_PROGRAM_LINE}));
    Run(p, "typed_here");
    EXPECT_NE(m_lastOutput.find("typed body"), std::string::npos) << m_lastOutput;
    EXPECT_EQ(g_answerer.load()->answersGiven(), 5);
}

// Stops and errors: the stopped-at notice with file, line and routine; an
// error in a routine first begins a runtime error, stops with the error's
// code and ends the runtime error once the statement's reply is in; a compile
// error begins and ends with its place.
TEST_F(DmlNotices, StopsRuntimeErrorsAndCompileErrors) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    const std::string src = WriteTemp(".pro", kSource);
    Run(p, ".COMPILE " + src);
    ZOL_DML_BREAKPOINT_INFO bp{};
    bp.lineno = 3;
    bp.bkptflags = 1;
    ASSERT_EQ(ZOL_DML_DbgUpdateBreakpoints(p, src.c_str(), &bp, 1, 0), 0);
    EXPECT_EQ(LastError(p), "");

    std::vector<Seen> seen = Run(p, "DBG_OUTER");
    ASSERT_EQ(Codes(seen), std::vector<int>{DML_NOTICE_DBG_INTERP_STOPPED_AT});
    EXPECT_EQ(seen[0].text, src);
    EXPECT_EQ(seen[0].n1, 3);
    EXPECT_EQ(seen[0].text2, "DBG_INNER");
    EXPECT_EQ(seen[0].n3, 0);
    Run(p, "RETALL");

    seen = Run(p, "DBG_ERR", false);
    ASSERT_EQ(Codes(seen), (std::vector<int>{DML_NOTICE_DBG_RUNTIME_ERR_BEGIN, DML_NOTICE_DBG_INTERP_STOPPED_AT,
                                             DML_NOTICE_DBG_RUNTIME_ERR_END}));
    EXPECT_FALSE(seen[0].hasData);
    EXPECT_EQ(seen[1].n1, 13);
    EXPECT_EQ(seen[1].text2, "DBG_ERR");
    EXPECT_NE(seen[1].n3, 0);
    EXPECT_FALSE(seen[2].hasData);
    Run(p, "RETALL");

    const std::string bad = WriteTemp(".pro", "PRO broken\n  x = = 1\nEND\n");
    seen = Run(p, ".COMPILE " + bad, false);
    std::vector<Seen> ce;
    for (const Seen& s : seen)
        if (s.code == DML_NOTICE_DBG_COMPILE_ERR_BEGIN || s.code == DML_NOTICE_DBG_COMPILE_ERR_END) ce.push_back(s);
    ASSERT_EQ(Codes(ce), (std::vector<int>{DML_NOTICE_DBG_COMPILE_ERR_BEGIN, DML_NOTICE_DBG_COMPILE_ERR_END}));
    for (const Seen& s : ce) {
        EXPECT_EQ(s.text, bad);
        EXPECT_EQ(s.n1, 2);
        EXPECT_GT(s.n3, 0);  // the column
    }
    Run(p, "PRINT, 'after the error'");
}

// Callbacks registered or unregistered while a notice is delivered take
// effect from the next notice; a callback may call devlink again on the
// delivering thread.
std::atomic<int> g_lateCalls{0};
std::atomic<int> g_reentrantCalls{0};
std::atomic<int> g_reentrantBusy{0};

extern "C" void LateCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) { ++g_lateCalls; }

extern "C" void RegisteringCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void*) {
    if (notice == DML_INOTICE_COMMAND_START) {
        // Once: register the late one and remove this one.
        EXPECT_EQ(ZOL_DML_RegisterNoticeCallback(LateCB), 0);
        EXPECT_EQ(ZOL_DML_UnregisterNoticeCallback(RegisteringCB), 0);
        // Calls back into devlink: the command's transaction is held, so a
        // second statement is refused at once, and the error is readable.
        if (ZOL_DML_ExecuteString(procid, "PRINT, 'nested'") == DML_ZOL_BUSY) ++g_reentrantBusy;
        ++g_reentrantCalls;
    }
}

TEST_F(DmlNotices, RegistrationDuringDelivery) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(RegisteringCB), 0);
    g_log.Take();
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'one'"), 0) << LastError(p);
    EXPECT_EQ(g_reentrantCalls.load(), 1);
    EXPECT_EQ(g_reentrantBusy.load(), 1);
    // The late callback missed the start it was registered in and saw the
    // output and the complete notice.
    const int afterFirst = g_lateCalls.load();
    EXPECT_GE(afterFirst, 2);
    std::vector<Seen> seen = g_log.Take();
    EXPECT_EQ(Codes(seen).front(), DML_INOTICE_COMMAND_START);
    EXPECT_EQ(Codes(seen).back(), DML_INOTICE_COMMAND_COMPLETE);
    EXPECT_EQ(afterFirst, static_cast<int>(seen.size()) - 1);

    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 1"), 0);
    EXPECT_EQ(g_reentrantCalls.load(), 1);
    EXPECT_EQ(g_lateCalls.load(), afterFirst + 2);
    // Registered twice, unregistered once: still registered.
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(LateCB), 0);
    ASSERT_EQ(ZOL_DML_UnregisterNoticeCallback(LateCB), 0);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 2"), 0);
    EXPECT_EQ(g_lateCalls.load(), afterFirst + 4);
    ASSERT_EQ(ZOL_DML_UnregisterNoticeCallback(LateCB), 0);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 3"), 0);
    EXPECT_EQ(g_lateCalls.load(), afterFirst + 4);
}

// A callback that calls devlink again while output is being delivered, and a
// process destroyed afterwards from the test's thread: the locks the two paths
// take must not be ordered against each other (ThreadSanitizer reports the
// cycle as a lock-order inversion even when no run deadlocks).
std::atomic<int> g_outputReentries{0};
std::atomic<ZOL_DML_PROCID*> g_otherProc{nullptr};

extern "C" void ReenteringOutputCB(ZOL_DML_PROCID*, DML_NOTICES_E notice, void*) {
    if (notice != DML_NOTICE_ZOL_OUTPUT) return;
    if (ZOL_DML_PROCID* other = g_otherProc.load()) {
        ZOL_DML_ExecuteString(other, "x = 1");
        ++g_outputReentries;
    }
}

TEST_F(DmlNotices, OutputCallbackCallingDevlinkWhileAProcessIsDestroyed) {
    ZOL_DML_PROCID* a = NewProcess();
    ZOL_DML_PROCID* b = NewProcess();
    ASSERT_TRUE(a && b);
    g_otherProc = b;
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(ReenteringOutputCB), 0);
    ASSERT_EQ(ZOL_DML_ExecuteString(a, "PRINT, 'one'"), 0) << LastError(a);
    const int first = g_outputReentries.load();
    EXPECT_GE(first, 1);
    // Destroyed while its output callback is registered.
    g_otherProc = nullptr;
    ZOL_DML_PROCID* c = ZOL_DML_CreateZOLProcess(nullptr);
    ASSERT_NE(c, nullptr) << LastError();
    EXPECT_EQ(ZOL_DML_DestroyZOLProcess(c), 0);
    // Still delivering after the destruction.
    g_otherProc = b;
    ASSERT_EQ(ZOL_DML_ExecuteString(a, "PRINT, 'three'"), 0) << LastError(a);
    EXPECT_GT(g_outputReentries.load(), first);
    g_otherProc = nullptr;
    ZOL_DML_UnregisterNoticeCallback(ReenteringOutputCB);
}

// The same while the process whose output is being delivered is destroyed:
// its teardown waits for its output thread, which may be inside a callback
// that calls devlink again.
TEST_F(DmlNotices, DestroyWhileItsOutputCallbackCallsDevlink) {
    for (int round = 0; round < 3; ++round) {
        ZOL_DML_PROCID* a = ZOL_DML_CreateZOLProcess(nullptr);
        ZOL_DML_PROCID* b = NewProcess();
        ASSERT_TRUE(a && b) << LastError();
        g_outputReentries = 0;
        g_otherProc = b;
        ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(ReenteringOutputCB), 0);
        std::thread t([a] { ZOL_DML_ExecuteString(a, "FOR i = 1, 200000 DO PRINT, 'line', i"); });
        auto t0 = Clock::now();
        while (g_outputReentries.load() < 20 && MsSince(t0) < 20000) usleep(1000);
        EXPECT_GE(g_outputReentries.load(), 20);
        EXPECT_EQ(ZOL_DML_DestroyZOLProcess(a), 0);
        t.join();
        g_otherProc = nullptr;
        ZOL_DML_UnregisterNoticeCallback(ReenteringOutputCB);
    }
}

// Notices of several processes and threads reach the callbacks one at a time.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_counted{0};

extern "C" void ExclusiveCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) {
    if (g_inside.fetch_add(1) != 0) ++g_overlaps;
    usleep(200);
    ++g_counted;
    g_inside.fetch_sub(1);
}

TEST_F(DmlNotices, DeliveryIsOneNoticeAtATime) {
    ZOL_DML_PROCID* a = NewProcess();
    ZOL_DML_PROCID* b = NewProcess();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(ExclusiveCB), 0);
    auto work = [](ZOL_DML_PROCID* p) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'line', 1 & PRINT, 'line', 2"), 0) << LastError(p);
        }
    };
    std::thread ta(work, a), tb(work, b);
    ta.join();
    tb.join();
    EXPECT_EQ(g_overlaps.load(), 0);
    EXPECT_GE(g_counted.load(), 2 * 20 * 3);
    ZOL_DML_UnregisterNoticeCallback(ExclusiveCB);
}

}  // namespace
