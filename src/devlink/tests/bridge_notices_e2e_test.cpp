// The notices of a real server, as the bridge hands them over, translated
// into development notices and delivered through the callback registry.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <bridgecore/IZOLInteractive.h>
#include <bridgecore/bml.h>

#include "DmlNotices.h"
#include "bridge_e2e_support.h"
#include "testsupport/ChildServers.h"
#include "testsupport/TempFiles.h"

namespace {

// Runs interpreter statements in a server process through the bridge and checks the development
// notices they cause. A bridge notice enters BridgeNoticeCB, is translated, passes through
// DeliverToRegistry into the registry's Fire, and reaches ClientCB, which records it in g_client
// and answers questions back over the bridge. A test calls Start, runs statements with Exec, then
// drains the record with Take and compares codes in order. g_client outlives the single test, so
// SetUp empties its records and TearDown clears its registry pointer. The line numbers beside the
// routine text are the ones that the breakpoint and error checks expect.
const char kSource[] =
    "PRO DBG_INNER, p, q\n"    // 1
    "  x = 5\n"                // 2
    "  y = x * 2\n"            // 3
    "\n"                       // 4
    "  PRINT, 'inner', y\n"    // 5
    "END\n"                    // 6
    "PRO DBG_OUTER\n"          // 7
    "  DBG_INNER, 1, 2\n"      // 8
    "END\n"                    // 9
    "PRO DBG_ERR\n"            // 10
    "  y = no_such_var + 1\n"  // 11
    "END\n";                   // 12
constexpr int kStopLine = 3;
// Reading an undefined variable compiles but fails when run, which gives a runtime error at a
// known place.
constexpr int kErrLine = 11;

// One development notice as a client saw it, its record copied out.
struct Seen {
    DML_NOTICES_E notice;
    bool hasData = false;
    // What these hold depends on the notice: a modal message puts its title in text and its body
    // in text2, while file, path and prompt notices use text alone.
    std::string text, text2;
    // For a keyboard request n1 is shouldWait; for a modal message n1 is isInfo and n2 is
    // willExit. They stay 0 for other notices.
    int n1 = 0, n2 = 0;
    // A shallow copy: its pointers still refer to the notice's own strings, so tests read the
    // numbers here and the texts from the copied strings below.
    DML_NOTICE_DATA_DEBUG_INFO dbg{};
    std::string fname, module, cond;
    // Str turns null into an empty string, so these flags keep the two apart.
    bool condNull = true, moduleNull = true;
};

struct Client {
    // Guards the notices and output that the callback adds while a test drains them, and the queue
    // of program lines while the callback takes from it.
    std::mutex mu;
    std::vector<Seen> seen;
    // Kept apart from seen so that the number of pieces in which output arrives cannot upset the
    // exact comparison of notice codes.
    std::string output;
    std::vector<std::string> progLines;
    IZOLInteractive* ia = nullptr;
    ZOL_BML_COOKIE_T cookie = 0;
    // Its address serves as the identity of the process: DeliverToRegistry passes this very object
    // and ClientCB compares pointers, not contents.
    ZOL_DML_PROCID procid{};
    CDmlNoticeCBs* reg = nullptr;

    // Swapping under one lock hands over the batch and leaves an empty one, so a notice arriving
    // at the same time falls into this batch or the next and is not lost between copying and
    // clearing.
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> l(mu);
        std::vector<Seen> out;
        out.swap(seen);
        return out;
    }
    std::string TakeOutput() {
        std::lock_guard<std::mutex> l(mu);
        std::string out;
        out.swap(output);
        return out;
    }
};
Client g_client;
std::atomic<int> g_lateCalls{0};
std::atomic<int> g_foreignProcid{0};
std::atomic<bool> g_lateRegistered{false};

std::string Str(const char* s) { return s ? s : ""; }

void LateCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) { ++g_lateCalls; }

// Registers a second function from inside the first delivery it sees.
void RegisteringCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) {
    // exchange returns the previous value, so only the first delivery registers LateCB. That
    // happens while Fire is still running, which tests that the registry accepts a new function in
    // mid-delivery.
    if (!g_lateRegistered.exchange(true)) g_client.reg->Register(&LateCB);
}

void ClientCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    Client& c = g_client;
    if (procid != &c.procid) ++g_foreignProcid;
    // Output leaves early: it is appended to the text, makes no Seen record and needs no answer.
    if (notice == DML_NOTICE_ZOL_OUTPUT) {
        std::lock_guard<std::mutex> l(c.mu);
        c.output += Str(static_cast<const char*>(data));
        return;
    }
    Seen s;
    s.notice = notice;
    s.hasData = data != nullptr;
    // The notice code decides which type data points to, so each case casts to its own structure.
    // Without data the fields keep their defaults and hasData alone tells the story.
    if (data) {
        switch (notice) {
            case DML_NOTICE_READ_IO_LINE:
            case DML_NOTICE_READ_PROGRAM_LINE:
            case DML_NOTICE_PROMPT_CHANGE:
            case DML_NOTICE_PATH_CHANGE:
            case DML_NOTICE_WORKINGDIR_CHANGE:
            case DML_NOTICE_DELVAR:
                s.text = static_cast<const char*>(data);
                break;
            case DML_NOTICE_GET_KEYBOARD:
                s.n1 = static_cast<DML_NOTICE_DATA_GETKEYBOARD*>(data)->shouldWait;
                break;
            case DML_NOTICE_MODAL_MESSAGE: {
                auto* m = static_cast<DML_NOTICE_DATA_MODAL_MESSAGE*>(data);
                s.text = Str(m->title);
                s.text2 = Str(m->text);
                s.n1 = m->isInfo;
                s.n2 = m->willExit;
                break;
            }
            case DML_NOTICE_OPEN_FILE:
                s.text = Str(static_cast<DML_NOTICE_DATA_OPEN_FILE*>(data)->fname);
                break;
            case DML_NOTICE_COMPILE_OPEN_FILE:
                s.text = Str(static_cast<DML_NOTICE_DATA_COMPILE_OPEN_FILE*>(data)->fname);
                break;
            case DML_NOTICE_HELPTOPIC:
                s.text = Str(static_cast<DML_NOTICE_DATA_HELPTOPIC*>(data)->topic);
                break;
            // These five share one debug structure. Its strings are copied now because the record
            // is read after the callback has returned.
            case DML_NOTICE_DBG_SHOW_BREAKPOINT:
            case DML_NOTICE_DBG_BREAKPOINT_MOVED:
            case DML_NOTICE_DBG_INTERP_STOPPED_AT:
            case DML_NOTICE_DBG_COMPILE_ERR_BEGIN:
            case DML_NOTICE_DBG_COMPILE_ERR_END: {
                auto* d = static_cast<DML_NOTICE_DATA_DEBUG_INFO*>(data);
                s.dbg = *d;
                s.fname = Str(d->fname);
                s.module = Str(d->module);
                s.moduleNull = d->module == nullptr;
                s.cond = Str(d->break_cond);
                s.condNull = d->break_cond == nullptr;
                break;
            }
            default:
                break;
        }
    }
    {
        // The record is stored before any answer is given, so it is in place when the answer lets
        // the statement go on. The lock ends with this block: std::mutex is not recursive, and a
        // notice raised while answering would have to take it again.
        std::lock_guard<std::mutex> l(c.mu);
        c.seen.push_back(s);
    }
    // Answers, as a development environment gives them.
    switch (notice) {
        case DML_NOTICE_RESET_SESSION_CONFIRM:
            c.ia->AnswerResetSessionConfirm(c.cookie, 1);
            break;
        case DML_NOTICE_EXIT_CONFIRM:
            c.ia->AnswerExitConfirm(c.cookie, 1);
            break;
        case DML_NOTICE_READ_IO_LINE:
            c.ia->AnswerReadIOLine(c.cookie, "typed input");
            break;
        case DML_NOTICE_READ_PROGRAM_LINE: {
            // With the queue empty the answer is END, which closes the routine being typed instead
            // of leaving it asking for more lines.
            std::string line = "END";
            {
                std::lock_guard<std::mutex> l(c.mu);
                if (!c.progLines.empty()) {
                    line = c.progLines.front();
                    c.progLines.erase(c.progLines.begin());
                }
            }
            c.ia->AnswerReadProgramLine(c.cookie, line.c_str());
            break;
        }
        case DML_NOTICE_GET_KEYBOARD:
            c.ia->AnswerGetKeyboard(c.cookie, "Q");
            break;
        case DML_NOTICE_MODAL_MESSAGE:
            c.ia->AnswerModalMessage(c.cookie);
            break;
        default:
            break;
    }
}

// ctx is the Client that Start passed as user data, so the notice goes to the registry of the
// running test.
void DeliverToRegistry(void* ctx, DML_NOTICES_E notice, void* data) {
    static_cast<Client*>(ctx)->reg->Fire(&static_cast<Client*>(ctx)->procid, notice, data);
}

extern "C" void BridgeNoticeCB(ZOL_BML_COOKIE_T, int notice, void* data, void* udata) {
    TranslateBMLNotice(notice, data, &DeliverToRegistry, udata);
}

std::vector<DML_NOTICES_E> Codes(const std::vector<Seen>& v) {
    std::vector<DML_NOTICES_E> out;
    for (const Seen& s : v) out.push_back(s.notice);
    return out;
}

std::string WriteTemp(const char* suffix, const std::string& text) {
    return testsupport::WriteTempFile("/tmp/dln_e2e_", suffix, text);
}

class TranslatedNotices : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT inside a helper only leaves that helper; this wrapper makes its failure stop
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(InitDevBridge(&ia_));
        // Drops what an earlier test left behind, so the first comparison starts from an empty
        // record.
        g_client.Take();
        g_client.TakeOutput();
        g_client.ia = ia_;
        g_client.reg = &reg_;
        g_client.procid.dmlcookie = 0xC0FFEE;
        g_lateCalls = 0;
        g_foreignProcid = 0;
        g_lateRegistered = false;
        reg_.Register(&ClientCB);
        reg_.Register(&RegisteringCB);
        path_ = WriteTemp(".pro", kSource);
        ASSERT_FALSE(path_.empty());
    }

    void TearDown() override {
        // Stays 0 when a test did not call Start and is not positive when creation failed; there
        // is then no transaction, callback or process to undo.
        if (cookie_ > 0) {
            ia_->EndTransaction(cookie_);
            ia_->UnregisterCmdNoticeCallback(cookie_, BridgeNoticeCB);
            ia_->DestroyZolProcess(cookie_);
        }
        // The bridge is released while the registry pointer is still set, because
        // DeliverToRegistry uses it without a null check and a notice may still come during
        // shutdown.
        ZOL_BML_Release();
        reg_.RemoveAll();
        g_client.reg = nullptr;
        g_client.cookie = 0;
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Creates the process and connects its notices. It returns the cookie, which is not positive
    // on failure, so callers assert that it is greater than 0.
    ZOL_BML_COOKIE_T Start(const char* name) {
        cookie_ = ia_->CreateZolProcess(name, nullptr);
        EXPECT_GT(cookie_, 0) << BridgeError();
        if (cookie_ <= 0) return cookie_;
        // Both cookies are set before the callback is registered, since ClientCB needs the cookie
        // to answer the first question it receives.
        g_client.procid.bmlcookie = cookie_;
        g_client.cookie = cookie_;
        // The session is held as a development process holds it, so that
        // output reaches the callback.
        EXPECT_EQ(ia_->BeginTransaction(cookie_), 0) << BridgeError();
        ia_->RegisterCmdNoticeCallback(cookie_, BridgeNoticeCB, &g_client);
        return cookie_;
    }
    int Exec(const std::string& stmt) { return ia_->ExecuteString(cookie_, stmt.c_str(), nullptr); }

    IZOLInteractive* ia_ = nullptr;
    ZOL_BML_COOKIE_T cookie_ = 0;
    CDmlNoticeCBs reg_;
    std::string path_;
};

TEST_F(TranslatedNotices, SessionEditorAndQuestionNoticesCarryTheirData) {
    ASSERT_GT(Start("DLN_QUESTIONS"), 0);
    char dir[] = "/tmp/dln_e2e_wd_XXXXXX";
    // mkdtemp replaces the X characters in place, so dir holds the real name from here on.
    ASSERT_TRUE(mkdtemp(dir));
    const std::string editme = std::string(dir) + "/editme.pro";
    ASSERT_TRUE(testsupport::WriteFile(editme, "PRO editme\nEND\n"));

    struct Case {
        std::string stmt;
        std::vector<DML_NOTICES_E> notices;
        // An empty text, like an n1 of 0, means that the value is not compared for this case.
        std::string text;  // of the first notice
        int n1 = 0;
    };
    // The cases share one session and their order matters: CD and !PATH point it at dir before
    // .EDIT is given the bare name editme, whose full path is then expected.
    const Case cases[] = {
        {".RESET_SESSION", {DML_NOTICE_RESET_SESSION_CONFIRM, DML_NOTICE_RESET_SESSION_DONE}, ""},
        {"!PROMPT = 'P> '", {DML_NOTICE_PROMPT_CHANGE}, "P> "},
        {std::string("CD, '") + dir + "'", {DML_NOTICE_WORKINGDIR_CHANGE}, dir},
        {"v = 1 & DELVAR, v", {DML_NOTICE_DELVAR}, "V"},
        {std::string("!PATH = '") + dir + ":.'", {DML_NOTICE_PATH_CHANGE}, std::string(dir) + ":."},
        {"ONLINE_HELP, 'PRINT'", {DML_NOTICE_HELPTOPIC}, "PRINT"},
        {".EDIT editme", {DML_NOTICE_OPEN_FILE}, editme},
        {".COMPILE " + path_, {DML_NOTICE_COMPILE_OPEN_FILE}, path_},
        {"line = '' & READ, line, PROMPT='Say: ' & PRINT, line", {DML_NOTICE_READ_IO_LINE}, "Say: "},
        {"k = GET_KBRD(1) & PRINT, 'key ', k", {DML_NOTICE_GET_KEYBOARD}, "", 1},
        {"m = DIALOG_MESSAGE('Disk full', TITLE='Warning', /INFORMATION) & PRINT, m",
         {DML_NOTICE_MODAL_MESSAGE},
         "Warning",
         1},
        {"PRO typed_here", {DML_NOTICE_READ_PROGRAM_LINE, DML_NOTICE_READ_PROGRAM_LINE}, ""},
    };
    // One entry for each of the two program-line notices of the last case: the first becomes the
    // body of typed_here, the second ends it.
    g_client.progLines = {"PRINT, 'typed body'", "END"};
    for (const Case& cs : cases) {
        g_client.Take();
        EXPECT_EQ(Exec(cs.stmt), 0) << cs.stmt << ": " << BridgeError();
        std::vector<Seen> seen = g_client.Take();
        // Must be an ASSERT: the checks below index seen[0], which needs the expected notices to
        // be there.
        ASSERT_EQ(Codes(seen), cs.notices) << cs.stmt;
        for (const Seen& s : seen) {
            const bool none = s.notice == DML_NOTICE_RESET_SESSION_CONFIRM ||
                              s.notice == DML_NOTICE_RESET_SESSION_DONE;
            EXPECT_EQ(s.hasData, !none) << cs.stmt;
        }
        if (!cs.text.empty()) {
            EXPECT_EQ(seen[0].text, cs.text) << cs.stmt;
        }
        if (cs.n1) {
            EXPECT_EQ(seen[0].n1, cs.n1) << cs.stmt;
        }
    }
    // Output has gathered over all the cases. The typed line, the key and the dialog's result
    // appear in it only if the answers travelled back into the waiting statements.
    const std::string out = g_client.TakeOutput();
    EXPECT_NE(out.find("typed input"), std::string::npos) << out;
    EXPECT_NE(out.find("key Q"), std::string::npos) << out;
    EXPECT_NE(out.find("OK"), std::string::npos) << out;

    // The modal message's two texts and its flags.
    g_client.Take();
    ASSERT_EQ(Exec("m = DIALOG_MESSAGE('Bye', TITLE='Note', /EXIT)"), 0) << BridgeError();
    std::vector<Seen> modal = g_client.Take();
    ASSERT_EQ(Codes(modal), std::vector<DML_NOTICES_E>{DML_NOTICE_MODAL_MESSAGE});
    EXPECT_EQ(modal[0].text, "Note");
    EXPECT_EQ(modal[0].text2, "Bye");
    EXPECT_EQ(modal[0].n1, 0);
    EXPECT_EQ(modal[0].n2, 1);

    // Output arrives as development output notices with the text.
    ASSERT_EQ(Exec("typed_here"), 0) << BridgeError();
    EXPECT_NE(g_client.TakeOutput().find("typed body"), std::string::npos);

    // Exit: confirmed by the client, then the exit's end without data.
    g_client.Take();
    // The return value is left unchecked; the notices alone decide whether the exit went through.
    Exec("EXIT");
    std::vector<Seen> ex = g_client.Take();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].notice, DML_NOTICE_EXIT_CONFIRM);
    EXPECT_FALSE(ex[0].hasData);
    bool done = false;
    for (const Seen& s : ex) {
        // Either code counts as the end of the exit, and other notices may stand between it and
        // the confirmation.
        if (s.notice == DML_NOTICE_EXIT_DONE || s.notice == DML_NOTICE_DEATH_HINT) {
            done = true;
            EXPECT_FALSE(s.hasData);
        }
    }
    EXPECT_TRUE(done);

    EXPECT_EQ(g_foreignProcid.load(), 0);
    EXPECT_GT(g_lateCalls.load(), 0) << "a function registered during a delivery never heard a notice";
    // The file goes first, because rmdir removes only an empty directory.
    unlink(editme.c_str());
    rmdir(dir);
}

TEST_F(TranslatedNotices, BreakpointsAreShownWithMappedFlagsAndConditions) {
    ASSERT_GT(Start("DLN_BREAKPOINTS"), 0);
    ASSERT_EQ(Exec(".COMPILE " + path_), 0) << BridgeError();

    g_client.Take();
    ASSERT_EQ(Exec("BREAKPOINT, '" + path_ + "', 3"), 0) << BridgeError();
    std::vector<Seen> s = g_client.Take();
    ASSERT_EQ(Codes(s), std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_SHOW_BREAKPOINT});
    EXPECT_EQ(s[0].fname, path_);
    EXPECT_EQ(s[0].dbg.lineno, 3);
    EXPECT_EQ(s[0].dbg.break_flags, DML_BREAKFLAG_ENABLED);
    EXPECT_TRUE(s[0].condNull) << "no condition arrives as null, not as an empty text";
    EXPECT_TRUE(s[0].moduleNull);
    EXPECT_EQ(s[0].dbg.errcode, 0);

    // Clearing is announced by the same show notice as setting; only the flags tell the client to
    // take the mark away.
    ASSERT_EQ(Exec("BREAKPOINT, '" + path_ + "', 3, /CLEAR"), 0) << BridgeError();
    s = g_client.Take();
    ASSERT_EQ(Codes(s), std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_SHOW_BREAKPOINT});
    EXPECT_EQ(s[0].dbg.break_flags, DML_BREAKFLAG_CLEARED);

    // Checks each option in its own field: AFTER=2 gives break_after 2, /ONCE gives break_once 1,
    // and the flags equal the disabled value exactly, with no enabled bit beside it.
    ASSERT_EQ(Exec("BREAKPOINT, '" + path_ + "', 2, /DISABLE, CONDITION='x gt 1', AFTER=2, /ONCE"), 0)
        << BridgeError();
    s = g_client.Take();
    ASSERT_EQ(Codes(s), std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_SHOW_BREAKPOINT});
    EXPECT_EQ(s[0].dbg.lineno, 2);
    EXPECT_EQ(s[0].dbg.break_flags, DML_BREAKFLAG_DISABLED);
    EXPECT_FALSE(s[0].condNull);
    EXPECT_EQ(s[0].cond, "x gt 1");
    EXPECT_EQ(s[0].dbg.break_after, 2);
    EXPECT_EQ(s[0].dbg.break_once, 1);

    // A line without a statement: moved, then shown where it now is.
    ASSERT_EQ(Exec("BREAKPOINT, '" + path_ + "', 4"), 0) << BridgeError();
    s = g_client.Take();
    ASSERT_EQ(Codes(s),
              (std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_BREAKPOINT_MOVED, DML_NOTICE_DBG_SHOW_BREAKPOINT}));
    EXPECT_EQ(s[0].fname, path_);
    EXPECT_EQ(s[0].dbg.old_lineno, 4);
    EXPECT_EQ(s[0].dbg.new_lineno, 5);
    EXPECT_EQ(s[0].dbg.lineno, 0);
    EXPECT_EQ(s[1].dbg.lineno, 5);
}

TEST_F(TranslatedNotices, StopsAndRuntimeErrorsAreBracketed) {
    ASSERT_GT(Start("DLN_STOPS"), 0);
    ASSERT_EQ(Exec(".COMPILE " + path_), 0) << BridgeError();
    ZOL_BML_BREAKPOINT_INFO bp;
    // Zeroing first leaves the fields that are not set below, such as the condition, empty.
    memset(&bp, 0, sizeof bp);
    bp.lineno = kStopLine;
    bp.bkptflags = 1;
    ASSERT_EQ(ia_->DbgUpdateBreakpoints(cookie_, path_.c_str(), &bp, 1, 0), 0) << BridgeError();

    // A breakpoint: the place of the stop, no error around it.
    g_client.Take();
    ASSERT_EQ(Exec("DBG_OUTER"), 0) << BridgeError();
    std::vector<Seen> stop = g_client.Take();
    ASSERT_EQ(Codes(stop), std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_INTERP_STOPPED_AT});
    EXPECT_EQ(stop[0].fname, path_);
    EXPECT_EQ(stop[0].dbg.lineno, kStopLine);
    EXPECT_EQ(stop[0].module, "DBG_INNER");
    EXPECT_EQ(stop[0].dbg.errcode, 0);

    // A step moves the stop past the empty line.
    ASSERT_EQ(Exec(".STEP"), 0) << BridgeError();
    stop = g_client.Take();
    ASSERT_EQ(Codes(stop), std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_INTERP_STOPPED_AT});
    EXPECT_EQ(stop[0].dbg.lineno, kStopLine + 2);
    EXPECT_EQ(stop[0].module, "DBG_INNER");
    // Leaves the stopped routines, so that the next part starts from the top level.
    ASSERT_EQ(Exec("RETALL"), 0) << BridgeError();

    // A runtime error in a routine: its beginning, the stop with the error
    // code, and once the statement is over, its end.
    g_client.Take();
    Exec("DBG_ERR");
    std::vector<Seen> es = g_client.Take();
    ASSERT_GE(es.size(), 3u);
    // Counted from the back, so notices ahead of the bracket do no harm: with five records these
    // are indexes 2, 3 and 4.
    const Seen& begin = es[es.size() - 3];
    const Seen& at = es[es.size() - 2];
    const Seen& end = es.back();
    EXPECT_EQ(begin.notice, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN);
    EXPECT_FALSE(begin.hasData);
    EXPECT_EQ(at.notice, DML_NOTICE_DBG_INTERP_STOPPED_AT);
    // The error code tells this stop from one at a breakpoint, which arrives under the same notice
    // with code 0.
    EXPECT_NE(at.dbg.errcode, 0);
    EXPECT_EQ(at.dbg.lineno, kErrLine);
    EXPECT_EQ(at.module, "DBG_ERR");
    EXPECT_EQ(at.fname, path_);
    EXPECT_EQ(end.notice, DML_NOTICE_DBG_RUNTIME_ERR_END);
    EXPECT_FALSE(end.hasData);
    ASSERT_EQ(Exec("RETALL"), 0) << BridgeError();
}

TEST_F(TranslatedNotices, CompileErrorBeginsAndEndsWithItsPlace) {
    ASSERT_GT(Start("DLN_COMPILE"), 0);
    const std::string bad = WriteTemp(".pro", "PRO broken\n  x = = 1\nEND\n");
    ASSERT_FALSE(bad.empty());
    g_client.Take();
    EXPECT_NE(Exec(".COMPILE " + bad), 0);
    std::vector<Seen> ce;
    // Keeps only the error pair, since compiling raises other notices too, such as the one for
    // opening the file.
    for (const Seen& s : g_client.Take())
        if (s.notice == DML_NOTICE_DBG_COMPILE_ERR_BEGIN || s.notice == DML_NOTICE_DBG_COMPILE_ERR_END)
            ce.push_back(s);
    ASSERT_EQ(Codes(ce),
              (std::vector<DML_NOTICES_E>{DML_NOTICE_DBG_COMPILE_ERR_BEGIN, DML_NOTICE_DBG_COMPILE_ERR_END}));
    for (const Seen& s : ce) {
        EXPECT_EQ(s.fname, bad);
        EXPECT_EQ(s.dbg.lineno, 2);
        // The column need only be positive here and equal in both notices below; its exact value
        // is left open.
        EXPECT_GT(s.dbg.charno, 0);
        EXPECT_EQ(s.dbg.break_flags, 0);
        EXPECT_TRUE(s.moduleNull);
    }
    EXPECT_EQ(ce[0].dbg.charno, ce[1].dbg.charno);
    EXPECT_EQ(Exec("PRINT, 'after the error'"), 0) << BridgeError();
    EXPECT_NE(g_client.TakeOutput().find("after the error"), std::string::npos);
    unlink(bad.c_str());
}

TEST_F(TranslatedNotices, ALostServerIsReportedWithoutData) {
    ASSERT_GT(Start("DLN_GONE"), 0);
    ASSERT_EQ(Exec("x = 1"), 0) << BridgeError();
    g_client.Take();
    std::vector<int> pids = testsupport::LiveChildServers();
    // Exactly one child must be alive, so that the signal hits the server of this test and no
    // other.
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);
    bool gone = false;
    // The loss is noticed asynchronously, so the loop polls up to 1000 times with 10 ms between
    // tries, about 10 seconds in all.
    for (int i = 0; i < 1000 && !gone; ++i) {
        for (const Seen& s : g_client.Take()) {
            if (s.notice == DML_NOTICE_ZOL_PROCESS_IS_GONE) {
                gone = true;
                EXPECT_FALSE(s.hasData);
            }
        }
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    // A statement sent after the loss has to come back with an error instead of success.
    EXPECT_NE(Exec("x = 2"), 0);
}

}  // namespace
