// The development context's server client against the real server: a routine
// debugged through IZOLInteractive (breakpoints, stops, stack and variables,
// value changes, stepping), every notice with its data handed to the
// client's callback, default answers without one, identifier lists and the
// recall history.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zolops/zol_ops.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bml_fixture.h"
#include "bridgecore/BmlDbg.h"
#include "testsupport/ChildServers.h"
#include "testsupport/TempFiles.h"

namespace {

// Drives a live server through the interactive interface and checks both what the calls return and
// which notices arrive meanwhile. The fixture initialises the development context and writes the
// source below to a temporary file; each test then starts its own process and executes statements
// in it. The callback copies each notice into a shared log and answers questions from it, so tests
// empty the log before a statement and read it afterwards. Stops and breakpoints are checked
// against line numbers in this source, so inserting a line shifts the expected values.
const char kSource[] =
    "PRO DBG_INNER, p, q\n"                            // 1
    "  COMMON DBGBLK, cb1, cb2\n"                      // 2
    "  cb1 = 10L\n"                                    // 3
    "  s = {a:1L, b:[1.5, 2.5], c:'txt'}\n"            // 4
    "  arr = INDGEN(2, 5)\n"                           // 5
    "  ptr = PTR_NEW(PTR_NEW(PTR_NEW(PTR_NEW(7))))\n"  // 6
    "  x = 5\n"                                        // 7
    "\n"                                               // 8
    "  PRINT, 'at stop'\n"                             // 9
    "  PRINT, 'x is', x\n"                             // 10
    "END\n"                                            // 11
    "PRO DBG_OUTER\n"                                  // 12
    "  a = 1\n"                                        // 13
    "  DBG_INNER, a, 2\n"                              // 14
    "END\n"                                            // 15
    "PRO DBG_ERR\n"                                    // 16
    "  y = no_such_var + 1\n"                          // 17
    "END\n"                                            // 18
    "PRO DBG_OTHER\n"                                  // 19
    "  k = 42\n"                                       // 20
    "  PRINT, 'other is', k\n"                         // 21
    "END\n";                                           // 22
constexpr int kStopLine = 9;
constexpr int kOtherStopLine = 21;

// One notice as the client's callback saw it, its data copied out.
struct Seen {
    int code;
    std::string text;  // the body's main text
    // Their meaning depends on the code: old and new line for a moved breakpoint, line and error
    // for a stop, line and start mark for a compile error.
    int n1 = 0, n2 = 0;
    // Tells a notice that came without data from one whose text is merely empty.
    bool hasData = false;
};

struct NoticeLog {
    // Guards seen, which the callback may extend while a test is emptying it.
    std::mutex mu;
    std::vector<Seen> seen;
    // The callback is handed a cookie but no interface, so it takes the interface to answer
    // through from here.
    IZOLInteractive* ia = nullptr;
    // Answers the callback gives.
    std::string ioLine = "typed input";
    // Used up from the front. Once it is empty the callback answers END, so a routine being typed
    // in is always closed.
    std::vector<std::string> progLines;
    // When false, the callback records and answers nothing.
    bool answer = true;

    // Returns what was recorded and leaves the log empty, in one step under the lock.
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> l(mu);
        std::vector<Seen> out;
        out.swap(seen);
        return out;
    }
};
// Outlives the single test, which is why SetUp empties the records and sets ia and answer again.
NoticeLog g_log;

// Building a std::string from a null pointer is undefined, so null becomes the empty text.
std::string Str(const char* s) { return s ? s : ""; }

extern "C" void RecordNotice(ZOL_BML_COOKIE_T cookie, int code, void* data, void* udata) {
    // Output notices are skipped; they would otherwise turn up in the exact code lists that the
    // tests compare.
    if (code == BML_CMDNOTICE_ZOLOUTPUT) return;
    auto* log = static_cast<NoticeLog*>(udata);
    Seen s{code, "", 0, 0, data != nullptr};
    // Used by the cases whose data is a response record. The path change below is different and
    // does not go through b.
    const auto* b = static_cast<const ZOL_OPS_RSPDATA*>(data);
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE:
            if (b) s.text = b->notice_readioline.prompt;
            break;
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
            if (b) s.n1 = b->notice_getkbrd.should_wait;
            break;
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
            if (b) {
                s.text = std::string(b->notice_modal_msg.title) + "|" + b->notice_modal_msg.text;
                s.n1 = b->notice_modal_msg.is_info;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT:
            if (b) {
                s.text = b->notice_show_breakpoint.fname;
                s.n1 = b->notice_show_breakpoint.lineno;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED:
            if (b) {
                s.text = b->notice_breakpoint_moved.fname;
                s.n1 = b->notice_breakpoint_moved.old_lineno;
                s.n2 = b->notice_breakpoint_moved.new_lineno;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_DEBUG_SEND:
            if (b) {
                s.text = std::string(b->notice_debug_send.module) + "|" + b->notice_debug_send.fname;
                s.n1 = b->notice_debug_send.lineno;
                // Not 0 when an error caused the stop, as the DBG_ERR step checks.
                s.n2 = b->notice_debug_send.err;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR:
            if (b) {
                s.text = b->notice_show_compile_err.fname;
                s.n1 = b->notice_show_compile_err.lineno;
                // 1 for the notice that opens the error display and 0 for the one that ends it.
                s.n2 = b->notice_show_compile_err.start;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_OPEN_FILE:
            if (b) {
                s.text = b->notice_open_file.fname;
                s.n1 = b->notice_open_file.is_compiled;
            }
            break;
        case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
            if (b) s.text = b->notice_compiler_open_file.fname;
            break;
        case ZOL_OPS_RSP_NOTICE_PATH_CHANGE:
            // Here data is the text itself, not a record.
            s.text = Str(static_cast<const char*>(data));
            break;
        case ZOL_OPS_RSP_NOTICE_HELPTOPIC:
            if (b) s.text = b->notice_helptopic.topic;
            break;
        case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE:
            if (b) s.text = b->notice_workingdir_change.workingdir;
            break;
        case ZOL_OPS_RSP_NOTICE_DELVAR:
            if (b) s.text = b->notice_delvar.var;
            break;
        default:
            break;
    }
    {
        // The inner block drops the lock before any answer is given. The program-line case locks
        // again, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> l(log->mu);
        log->seen.push_back(s);
    }
    if (!log->answer) return;
    IZOLInteractive* ia = log->ia;
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
            // 1 is yes: the exit goes ahead.
            ia->AnswerExitConfirm(cookie, 1);
            break;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
            ia->AnswerResetSessionConfirm(cookie, 1);
            break;
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
            ia->AnswerReadIOLine(cookie, log->ioLine.c_str());
            break;
        case ZOL_OPS_RSP_NOTICE_READPROGLINE: {
            std::string line = "END";
            std::lock_guard<std::mutex> l(log->mu);
            // With "PRINT, 'typed body'" and "END" queued, the first request gets the body and the
            // second closes the routine.
            if (!log->progLines.empty()) {
                line = log->progLines.front();
                log->progLines.erase(log->progLines.begin());
            }
            ia->AnswerReadProgramLine(cookie, line.c_str());
            break;
        }
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
            // The test looks for this key in the output as "key Q".
            ia->AnswerGetKeyboard(cookie, "Q");
            break;
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
            ia->AnswerModalMessage(cookie);
            break;
        default:
            break;
    }
}

// Keeps the order, so comparing the result checks number, kind and sequence of the notices
// together.
std::vector<int> Codes(const std::vector<Seen>& v) {
    std::vector<int> out;
    for (const Seen& s : v) out.push_back(s.code);
    return out;
}

// Null means the view does not hold the variable. After an incremental request that includes a
// variable that merely did not change. Names are compared exactly, and the server gives them in
// capitals.
IBmlDbgVarInfo* FindVar(IBmlDbgFrame* f, const char* name) {
    for (int i = 0; i < f->GetNumVars(); ++i)
        if (strcmp(f->GetAt(i)->GetName(), name) == 0) return f->GetAt(i);
    return nullptr;
}

// Looks at direct children only and does not go deeper.
IBmlDbgVarInfo* FindChild(IBmlDbgVarInfo* v, const char* name) {
    for (int i = 0; i < v->GetNumChildren(); ++i)
        if (strcmp(v->GetAt(i)->GetName(), name) == 0) return v->GetAt(i);
    return nullptr;
}

// The setters take the cookie as an integer. Going through intptr_t keeps all bits of the pointer,
// which matters because a shortened cookie finds nothing.
ZOL_LONG64 CookieOf(IBmlDbgVarInfo* v) {
    return static_cast<ZOL_LONG64>(reinterpret_cast<intptr_t>(v->GetVarCookie()));
}

std::string WriteTemp(const char* suffix, const std::string& text) {
    return testsupport::WriteTempFile("/tmp/bml_ia_", suffix, text);
}

class Interactive : public BmlTest {
protected:
    void SetUp() override {
        // The context is chosen at initialisation, so an earlier initialisation is released first.
        ZOL_BML_Release();
        BML_INIT_DATA dml{};
        dml.options = BML_INIT_OPT_CONTEXT;
        dml.context = BML_INIT_CTX_DML;
        // 0 is success at this level, unlike CBmlControl::Initialize, which returns 1.
        ASSERT_EQ(ZOL_BML_Initialize(&dml), 0) << LastError();
        // The interface comes back in the same block that carried the options in.
        ia_ = dml.pZOLInteractive;
        ASSERT_NE(ia_, nullptr);
        g_log.ia = ia_;
        // Drops notices recorded by a previous test.
        g_log.Take();
        g_log.answer = true;
        ZOL_BML_RegisterOutputCallback(TestOutputCB);
        // Each test has its own file, and path_ is also the file name expected in notices and
        // frames.
        path_ = WriteTemp(".pro", kSource);
        ASSERT_FALSE(path_.empty());
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early, and then there may be no file yet.
        if (!path_.empty()) unlink(path_.c_str());
        BmlTest::TearDown();
    }

    // Returns a value, so it cannot use the ASSERT macros, which need a void function. Callers
    // therefore check the cookie themselves.
    ZOL_BML_COOKIE_T Start(const char* name, bool withCallback) {
        ZOL_BML_COOKIE_T c = ia_->CreateZolProcess(name, nullptr);
        EXPECT_GT(c, 0) << LastError();
        if (c <= 0) return c;
        Keep(c);
        // As the development layer does: the process's session is held, so
        // output reaches the output callback.
        EXPECT_EQ(ia_->BeginTransaction(c), 0) << LastError();
        // Without this registration the server's questions get their default answers.
        if (withCallback) ia_->RegisterCmdNoticeCallback(c, RecordNotice, &g_log);
        return c;
    }
    int Exec(ZOL_BML_COOKIE_T c, const std::string& stmt) {
        return ia_->ExecuteString(c, stmt.c_str(), nullptr);
    }
    // Joins the pieces collected since the last g_col.Clear, so a test can search for text without
    // knowing how it was split.
    std::string Output() {
        std::string out;
        for (const OutputLine& l : g_col.Outputs()) out += l.text;
        return out;
    }

    void SetBreakpoint(ZOL_BML_COOKIE_T c, int line) {
        ZOL_BML_BREAKPOINT_INFO bp{};
        bp.lineno = line;
        // fname stays null, so the path argument names the file. A flag value of 1 is accepted; 3
        // is refused, as the recall test shows.
        bp.bkptflags = 1;
        ASSERT_EQ(ia_->DbgUpdateBreakpoints(c, path_.c_str(), &bp, 1, 0), 0) << LastError();
    }

    IZOLInteractive* ia_ = nullptr;
    std::string path_;
};

// A routine stopped at a breakpoint: its stack, the variables of every
// shape, a changed value and display index, stepping and going on.
TEST_F(Interactive, DebugARoutineInTheServer) {
    ZOL_BML_COOKIE_T c = Start("IA_DEBUG", true);
    ASSERT_GT(c, 0);
    // The routines must be known to the server before a breakpoint can be put on one of their
    // lines.
    ASSERT_EQ(Exec(c, ".COMPILE " + path_), 0) << LastError();
    SetBreakpoint(c, kStopLine);
    // Drops the notices of the compile and the breakpoint, so that the stop is the only one left
    // below.
    g_log.Take();

    ASSERT_EQ(Exec(c, "DBG_OUTER"), 0) << LastError();
    std::vector<Seen> stop = g_log.Take();
    ASSERT_EQ(Codes(stop), std::vector<int>{ZOL_OPS_RSP_NOTICE_DEBUG_SEND});
    EXPECT_EQ(stop[0].text, "DBG_INNER|" + path_);
    EXPECT_EQ(stop[0].n1, kStopLine);

    IBmlDbgStack* stack = nullptr;
    // A count of 1 or 0 is refused; -1 asks for all frames, and 2 is used further down.
    EXPECT_EQ(ia_->DbgGetStackInfo(c, &stack, 1, 0), -1);
    EXPECT_EQ(ia_->DbgGetStackInfo(c, &stack, 0, 0), -1);
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->IsChanged(), 1);
    EXPECT_EQ(stack->IsClipped(), 0);
    EXPECT_EQ(stack->IsMemoryError(), 0);
    // $MAIN$, DBG_OUTER and DBG_INNER. The innermost comes first and has the highest level, 3.
    ASSERT_EQ(stack->GetNumFrames(), 3);
    EXPECT_EQ(stack->GetNumTotalFrames(), 3);
    IBmlDbgFrame* in = stack->GetFirst();
    EXPECT_STREQ(in->GetRoutineName(), "DBG_INNER");
    EXPECT_EQ(in->GetFrameLevel(), 3);
    EXPECT_EQ(std::string(Str(in->GetFileName())), path_);
    EXPECT_EQ(in->GetLineNum(), kStopLine);
    // On the first request everything counts as changed.
    EXPECT_EQ(in->IsChangedRoutineName() + in->IsChangedFileName() + in->IsChangedLineNum() +
                  in->IsChangedVarInfo(),
              4);
    EXPECT_STREQ(stack->GetNext()->GetRoutineName(), "DBG_OUTER");
    EXPECT_STREQ(stack->GetNext()->GetRoutineName(), "$MAIN$");
    EXPECT_EQ(stack->GetNext(), nullptr);

    IBmlDbgVarInfo* p = FindVar(in, "P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->IsVarParam(), 1);
    IBmlDbgVarInfo* cb1 = FindVar(in, "CB1");
    ASSERT_NE(cb1, nullptr);
    EXPECT_EQ(cb1->IsVarCommonBlock(), 1);
    EXPECT_STREQ(cb1->GetCommonBlockName(), "DBGBLK");
    EXPECT_NE(std::string(cb1->GetValue()).find("10"), std::string::npos);
    IBmlDbgVarInfo* arr = FindVar(in, "ARR");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->GetNumDims(), 2);
    // Without a request of its own an array shows its first element.
    EXPECT_STREQ(arr->GetDispIndex(), "0,0");
    EXPECT_EQ(arr->IsVarIndexable(), 1);
    IBmlDbgVarInfo* s = FindVar(in, "S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetZolType(), 8);
    ASSERT_EQ(s->GetNumChildren(), 3);
    IBmlDbgVarInfo* sb = FindChild(s, "B");
    ASSERT_NE(sb, nullptr);
    EXPECT_STREQ(sb->GetDispIndex(), "0");
    EXPECT_NE(Str(sb->GetValueAtDispIndex()).find("1.5"), std::string::npos);
    IBmlDbgVarInfo* h = FindVar(in, "PTR");
    ASSERT_NE(h, nullptr);
    // The source nests four pointers, but the view goes only three levels down: the third heap
    // variable has no child although it points on. The heap list further below counts all four.
    for (int level = 1; level <= 3; ++level) {
        ASSERT_EQ(h->GetNumChildren(), 1) << level;
        h = h->GetFirst();
        EXPECT_EQ(std::string(h->GetName()).rfind("<PtrHeapVar", 0), 0u) << h->GetName();
    }
    EXPECT_EQ(h->GetNumChildren(), 0);

    // Changes: the element shown and a value. Refused cookies send nothing.
    ASSERT_EQ(ia_->DbgSetDisplayIndex(c, CookieOf(arr), "1,3"), 0) << LastError();
    IBmlDbgVarInfo* x = FindVar(in, "X");
    ASSERT_NE(x, nullptr);
    // Kept as a number, because x itself must not be used once the next request has replaced the
    // view.
    const ZOL_LONG64 xCookie = CookieOf(x);
    ASSERT_EQ(ia_->DbgSetValue(c, xCookie, "77"), 0) << LastError();
    int local = 0;
    // A valid address that was never given out as a cookie.
    const ZOL_LONG64 foreign = static_cast<ZOL_LONG64>(reinterpret_cast<intptr_t>(&local));
    EXPECT_EQ(ia_->DbgSetValue(c, foreign, "1"), -1);
    EXPECT_EQ(LastError(), "Error setting data value.");
    EXPECT_EQ(ia_->DbgSetDisplayIndex(c, foreign, "1"), -1);
    EXPECT_EQ(LastError(), "Invalid parameters for setting the display index.");
    EXPECT_EQ(ia_->DbgSetDisplayIndex(c, 0, "1"), -1);
    EXPECT_EQ(LastError(), "Invalid parameters for setting the display index.");
    EXPECT_EQ(ia_->DbgSetValue(c, 0, "1"), -1);  // handle 0, which the server refuses
    EXPECT_EQ(LastError(), "Error setting data value.");

    // The next request flags what changed.
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_GE(stack->GetNumFrames(), 1);
    in = stack->GetAt(0);
    // The frame and variables are fetched again here, since the earlier pointers belonged to the
    // replaced view.
    EXPECT_EQ(in->GetFrameLevel(), 3);
    EXPECT_EQ(in->IsChangedRoutineName(), 0);
    x = FindVar(in, "X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->IsChangedSelf(), 1);
    EXPECT_NE(Str(x->GetValue()).find("77"), std::string::npos) << x->GetValue();
    arr = FindVar(in, "ARR");
    ASSERT_NE(arr, nullptr);
    EXPECT_STREQ(arr->GetDispIndex(), "1,3");
    // The first index runs fastest, so element [1,3] of a 2 by 5 array is 1 + 2 * 3 = 7.
    EXPECT_NE(Str(arr->GetValueAtDispIndex()).find("7"), std::string::npos);  // INDGEN(2,5)[1,3]
    EXPECT_EQ(FindVar(in, "CB1"), nullptr);                                   // unchanged: not held

    // Nothing changed: three frames are always aligned, every frame unchanged.
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    EXPECT_EQ(stack->GetNumFrames(), 0);
    // Forced: a view for every frame sent, changed or not.
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 1), 0) << LastError();
    EXPECT_EQ(stack->GetNumFrames(), 3);
    // Two frames of three: clipped, every frame sent held.
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, 2, 0), 0) << LastError();
    EXPECT_EQ(stack->IsClipped(), 1);
    // The total still counts the frame that was not sent.
    EXPECT_EQ(stack->GetNumTotalFrames(), 3);
    // A cookie of a view that was replaced is refused.
    EXPECT_EQ(ia_->DbgSetValue(c, xCookie, "5"), -1);

    // System and heap variables; an unchanged second request is empty.
    IBmlDbgHeapSysvars* sysv = nullptr;
    ASSERT_EQ(ia_->DbgGetVarInfoSysvars(c, &sysv, 0), 0) << LastError();
    EXPECT_EQ(sysv->IsHeapVars(), 0);
    EXPECT_EQ(sysv->IsChanged(), 1);
    // A loose bound: the test relies on there being several system variables, not on their number.
    EXPECT_GT(sysv->GetNumVars(), 5);
    ASSERT_EQ(ia_->DbgGetVarInfoSysvars(c, &sysv, 0), 0) << LastError();
    EXPECT_EQ(sysv->IsChanged(), 0);
    EXPECT_EQ(sysv->GetNumVars(), 0);
    IBmlDbgHeapSysvars* heap = nullptr;
    ASSERT_EQ(ia_->DbgGetVarInfoHeap(c, &heap, 0), 0) << LastError();
    EXPECT_EQ(heap->IsHeapVars(), 1);
    EXPECT_EQ(heap->GetNumVars(), 4);  // the pointer chain

    // A step moves the stop to the next line; going on prints the new value.
    g_log.Take();
    ASSERT_EQ(Exec(c, ".STEP"), 0) << LastError();
    stop = g_log.Take();
    ASSERT_EQ(Codes(stop), std::vector<int>{ZOL_OPS_RSP_NOTICE_DEBUG_SEND});
    EXPECT_EQ(stop[0].n1, kStopLine + 1);
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_GE(stack->GetNumFrames(), 1);
    EXPECT_EQ(stack->GetAt(0)->IsChangedLineNum(), 1);
    EXPECT_EQ(stack->GetAt(0)->GetLineNum(), kStopLine + 1);
    ASSERT_EQ(Exec(c, ".CONT"), 0) << LastError();
    EXPECT_NE(Output().find("at stop"), std::string::npos) << Output();
    EXPECT_NE(Output().find("77"), std::string::npos) << Output();
}

// Incremental requests on a stack of two frames: nothing changed costs an
// unchanged, empty view; a changed value is flagged by itself.
TEST_F(Interactive, ShortStackUnchangedAndChanged) {
    ZOL_BML_COOKIE_T c = Start("IA_SHORT", true);
    ASSERT_GT(c, 0);
    ASSERT_EQ(Exec(c, ".COMPILE " + path_), 0) << LastError();
    SetBreakpoint(c, kStopLine);
    // Called straight from the main level, which gives two frames where DBG_OUTER would give
    // three.
    ASSERT_EQ(Exec(c, "DBG_INNER, 1, 2"), 0) << LastError();
    IBmlDbgStack* stack = nullptr;
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_EQ(stack->GetNumFrames(), 2);
    IBmlDbgVarInfo* x = FindVar(stack->GetFirst(), "X");
    ASSERT_NE(x, nullptr);
    // The count of the full view, against which the incremental one is compared.
    const int nvars = stack->GetFirst()->GetNumVars();

    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    // With two frames the stack as a whole reports unchanged. The three-frame test above checks
    // only that no frame is held.
    EXPECT_EQ(stack->IsChanged(), 0);
    EXPECT_EQ(stack->GetNumFrames(), 0);
    // A second idle request must give the same result as the first.
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    EXPECT_EQ(stack->IsChanged(), 0);

    // A statement typed at the stop changes one variable.
    ASSERT_EQ(Exec(c, "x = 123"), 0) << LastError();
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    EXPECT_EQ(stack->IsChanged(), 1);
    // Only the frame holding x is sent back; $MAIN$ is not.
    ASSERT_EQ(stack->GetNumFrames(), 1);
    IBmlDbgFrame* f = stack->GetFirst();
    EXPECT_EQ(f->IsChangedVarInfo(), 1);
    // The statement ran at the stop without moving it.
    EXPECT_EQ(f->IsChangedLineNum(), 0);
    ASSERT_EQ(f->GetNumVars(), 1);
    EXPECT_LT(f->GetNumVars(), nvars);
    EXPECT_STREQ(f->GetFirst()->GetName(), "X");
    EXPECT_EQ(f->GetFirst()->IsChangedSelf(), 1);
    EXPECT_NE(Str(f->GetFirst()->GetValue()).find("123"), std::string::npos);
    // Returns to the main level, so the routine is no longer stopped when the test ends.
    ASSERT_EQ(Exec(c, "RETALL"), 0) << LastError();
}

// Cookies kept from replaced stack views are refused and change nothing,
// also when the record behind a variable of the new view lies where the kept
// variable's record lay (the first record of a response whose innermost
// frame is another routine's); the new view's cookies work.
TEST_F(Interactive, StaleVariableCookiesReachNoOtherVariable) {
    ZOL_BML_COOKIE_T c = Start("IA_STALE", true);
    ASSERT_GT(c, 0);
    ASSERT_EQ(Exec(c, ".COMPILE " + path_), 0) << LastError();
    ZOL_BML_BREAKPOINT_INFO bps[2] = {};
    bps[0].lineno = kStopLine;
    bps[1].lineno = kOtherStopLine;
    bps[0].bkptflags = bps[1].bkptflags = 1;
    // Both breakpoints go in one call, one for each routine.
    ASSERT_EQ(ia_->DbgUpdateBreakpoints(c, path_.c_str(), bps, 2, 0), 0) << LastError();

    ASSERT_EQ(Exec(c, "DBG_INNER, 1, 2"), 0) << LastError();
    IBmlDbgStack* stack = nullptr;
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_GE(stack->GetNumFrames(), 1);
    IBmlDbgVarInfo* first = stack->GetFirst()->GetFirst();
    ASSERT_NE(first, nullptr);
    // The test depends on this: if X came first, the old and the new record would belong to the
    // same variable and prove nothing.
    ASSERT_STRNE(first->GetName(), "X");
    ASSERT_NE(first->GetVarCookie(), nullptr);
    IBmlDbgVarInfo* oldX = FindVar(stack->GetFirst(), "X");
    ASSERT_NE(oldX, nullptr);
    const ZOL_LONG64 staleFirst = CookieOf(first);
    const ZOL_LONG64 staleX = CookieOf(oldX);
    // Two variables of one view never share a cookie.
    ASSERT_NE(staleFirst, staleX);

    // A statement at the stop changes X alone.
    ASSERT_EQ(Exec(c, "x = 123"), 0) << LastError();
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_EQ(stack->GetNumFrames(), 1);
    // The response holds a single variable, so X's record is now the first one, where the record
    // of a different variable lay before.
    ASSERT_EQ(stack->GetFirst()->GetNumVars(), 1);
    IBmlDbgVarInfo* x = stack->GetFirst()->GetFirst();
    ASSERT_STREQ(x->GetName(), "X");
    const ZOL_LONG64 xCookie = CookieOf(x);
    EXPECT_NE(xCookie, 0);
    // An address used as cookie would be equal here.
    EXPECT_NE(xCookie, staleFirst);
    EXPECT_NE(xCookie, staleX);
    // Both setters refuse an old cookie, each with its own text.
    for (ZOL_LONG64 old : {staleFirst, staleX}) {
        EXPECT_EQ(ia_->DbgSetValue(c, old, "9"), -1);
        EXPECT_EQ(LastError(), "Error setting data value.");
        EXPECT_EQ(ia_->DbgSetDisplayIndex(c, old, "0"), -1);
        EXPECT_EQ(LastError(), "Invalid parameters for setting the display index.");
    }
    // The current view's cookie reaches its variable, and only it: the next
    // request reports X alone (a set marks its variable changed).
    ASSERT_EQ(ia_->DbgSetValue(c, xCookie, "321"), 0) << LastError();
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_EQ(stack->GetNumFrames(), 1);
    // Had a refused call reached another variable, that one would be reported here too.
    ASSERT_EQ(stack->GetFirst()->GetNumVars(), 1);
    x = stack->GetFirst()->GetFirst();
    EXPECT_STREQ(x->GetName(), "X");
    EXPECT_NE(Str(x->GetValue()).find("321"), std::string::npos) << x->GetValue();
    // Replaced by that request: refused, though it named the same variable.
    EXPECT_EQ(ia_->DbgSetValue(c, xCookie, "5"), -1);

    // Another routine stopped at the same level: every variable is new, its
    // first record where the first one above lay.
    ASSERT_EQ(Exec(c, "RETALL"), 0) << LastError();
    // Clears earlier output, so that what is found below was printed by DBG_OTHER.
    g_col.Clear();
    ASSERT_EQ(Exec(c, "DBG_OTHER"), 0) << LastError();
    ASSERT_EQ(ia_->DbgGetStackInfo(c, &stack, -1, 0), 0) << LastError();
    ASSERT_GE(stack->GetNumFrames(), 1);
    // Makes sure the stop is in the second routine and not left over from the first.
    ASSERT_STREQ(stack->GetFirst()->GetRoutineName(), "DBG_OTHER");
    IBmlDbgVarInfo* k = FindVar(stack->GetFirst(), "K");
    ASSERT_NE(k, nullptr);
    // Three generations of old cookies, including one that worked until its view was replaced.
    for (ZOL_LONG64 old : {staleFirst, staleX, xCookie}) {
        EXPECT_EQ(ia_->DbgSetValue(c, old, "9"), -1);
        EXPECT_EQ(LastError(), "Error setting data value.");
    }
    // k was 42; the 77 printed after going on shows that the new cookie reached it.
    ASSERT_EQ(ia_->DbgSetValue(c, CookieOf(k), "77"), 0) << LastError();
    ASSERT_EQ(Exec(c, ".CONT"), 0) << LastError();
    EXPECT_NE(Output().find("other is"), std::string::npos) << Output();
    EXPECT_NE(Output().find("77"), std::string::npos) << Output();
}

// Every notice the interactive server asks for reaches the client's callback
// with its data, and the callback's answers reach the server.
TEST_F(Interactive, EveryNoticeReachesTheCallback) {
    ZOL_BML_COOKIE_T c = Start("IA_NOTICES", true);
    ASSERT_GT(c, 0);
    // mkdtemp fills in the name, so the array must be writable.
    char dir[] = "/tmp/bml_ia_wd_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    // The CD and !PATH rows point the server at this directory before .EDIT asks for the routine
    // by its bare name.
    const std::string editme = std::string(dir) + "/editme.pro";
    ASSERT_TRUE(testsupport::WriteFile(editme, "PRO editme\nEND\n"));
    const std::string bad = WriteTemp(".pro", "PRO broken\n  x = = 1\nEND\n");

    struct Case {
        std::string stmt;
        // The complete list in order; an extra notice fails the row.
        std::vector<int> codes;
        std::string text;  // of the first notice
        int n1 = 0;
    };
    const Case cases[] = {
        {".RESET_SESSION",
         {ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE},
         ""},
        {"!PROMPT = 'P> '", {ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE}, "P> "},
        {std::string("CD, '") + dir + "'", {ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE}, dir},
        {"v = 1 & DELVAR, v", {ZOL_OPS_RSP_NOTICE_DELVAR}, "V"},
        {std::string("!PATH = '") + dir + ":.'", {ZOL_OPS_RSP_NOTICE_PATH_CHANGE}, std::string(dir) + ":."},
        {"ONLINE_HELP, 'PRINT'", {ZOL_OPS_RSP_NOTICE_HELPTOPIC}, "PRINT"},
        {".EDIT editme", {ZOL_OPS_RSP_NOTICE_OPEN_FILE}, editme, 0},
        {".COMPILE " + path_, {ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE}, path_},
        {"BREAKPOINT, '" + path_ + "', 3", {ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT}, path_, 3},
        {"BREAKPOINT, '" + path_ + "', 8",
         {ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED, ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT},
         path_,
         8},
        {"line = '' & READ, line, PROMPT='Say: ' & PRINT, line", {ZOL_OPS_RSP_NOTICE_READIOLINE}, "Say: "},
        {"k = GET_KBRD(1) & PRINT, 'key ', k", {ZOL_OPS_RSP_NOTICE_GETKBRD}, "", 1},
        {"m = DIALOG_MESSAGE('Disk full', TITLE='Warning', /INFORMATION) & PRINT, m",
         {ZOL_OPS_RSP_NOTICE_MODAL_MSG},
         "Warning|Disk full",
         1},
        {"PRO typed_here", {ZOL_OPS_RSP_NOTICE_READPROGLINE, ZOL_OPS_RSP_NOTICE_READPROGLINE}, ""},
    };
    // Two lines for the two program-line notices that the last row expects.
    g_log.progLines = {"PRINT, 'typed body'", "END"};
    for (const Case& cs : cases) {
        g_log.Take();
        EXPECT_EQ(Exec(c, cs.stmt), 0) << cs.stmt << ": " << LastError();
        std::vector<Seen> seen = g_log.Take();
        // Stops the test on a mismatch, because seen[0] is read below and the list could be empty.
        ASSERT_EQ(Codes(seen), cs.codes) << cs.stmt;
        // The reset and exit confirmations and the reset's end carry no
        // data; every other notice its record (40: the path text).
        for (const Seen& sn : seen) {
            const bool none = sn.code == ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE ||
                              sn.code == ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM;
            EXPECT_EQ(sn.hasData, !none) << cs.stmt << " " << sn.code;
        }
        if (!cs.text.empty()) {
            EXPECT_EQ(seen[0].text, cs.text) << cs.stmt;
        }
        // 0 in the table means that there is no number to compare.
        if (cs.n1) {
            EXPECT_EQ(seen[0].n1, cs.n1) << cs.stmt;
        }
    }
    // The statements print what they were answered, so these texts show that the callback's
    // answers arrived.
    const std::string out = Output();
    EXPECT_NE(out.find("typed input"), std::string::npos) << out;
    EXPECT_NE(out.find("key Q"), std::string::npos) << out;
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
    g_log.Take();
    // Runs the routine typed in above. It was closed properly, so no further line is asked for.
    EXPECT_EQ(Exec(c, "typed_here"), 0) << LastError();
    EXPECT_NE(Output().find("typed body"), std::string::npos);
    EXPECT_TRUE(g_log.Take().empty());

    // A compile error: the start while the statement runs, the end after
    // its reply, both with the place of the error.
    g_log.Take();
    EXPECT_NE(Exec(c, ".COMPILE " + bad), 0);
    std::vector<Seen> ce = g_log.Take();
    // The compile sends other notices too, such as the opened file, and they are filtered out.
    std::vector<Seen> only;
    for (const Seen& s : ce)
        if (s.code == ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR) only.push_back(s);
    ASSERT_EQ(only.size(), 2u);
    EXPECT_EQ(only[0].n2, 1);
    EXPECT_EQ(only[1].n2, 0);
    EXPECT_EQ(only[0].text, bad);
    EXPECT_EQ(only[1].n1, 2);
    // The session still takes statements after the failed compile.
    ASSERT_EQ(Exec(c, "PRINT, 'after the error'"), 0) << LastError();

    // A stop: the debug-send notice with the routine and place.
    ASSERT_EQ(Exec(c, ".COMPILE " + path_), 0) << LastError();
    SetBreakpoint(c, kStopLine);
    g_log.Take();
    ASSERT_EQ(Exec(c, "DBG_OUTER"), 0) << LastError();
    std::vector<Seen> stop = g_log.Take();
    ASSERT_FALSE(stop.empty());
    // The rows above set breakpoints in this file as well, so only the kind of the last notice is
    // checked and not its line.
    EXPECT_EQ(stop.back().code, ZOL_OPS_RSP_NOTICE_DEBUG_SEND);
    ASSERT_EQ(Exec(c, "RETALL"), 0) << LastError();

    // An error in a routine stops there with the error marked; once the
    // statement's reply is in, a debug-send notice without data follows.
    g_log.Take();
    Exec(c, "DBG_ERR");
    std::vector<Seen> es = g_log.Take();
    // The two entries read from the end must exist.
    ASSERT_GE(es.size(), 2u);
    EXPECT_EQ(es[es.size() - 2].code, ZOL_OPS_RSP_NOTICE_DEBUG_SEND);
    EXPECT_NE(es[es.size() - 2].n2, 0);
    EXPECT_EQ(es[es.size() - 2].n1, 17);
    EXPECT_EQ(es.back().code, ZOL_OPS_RSP_NOTICE_DEBUG_SEND);
    EXPECT_FALSE(es.back().hasData);
    // The error left the routine stopped; this unwinds it before the exit is tried.
    ASSERT_EQ(Exec(c, "RETALL"), 0) << LastError();

    // Exit: the confirmation answered yes, then exit done without data.
    g_log.Take();
    // The result is not checked, since the server ends while the statement runs.
    Exec(c, "EXIT");
    std::vector<Seen> ex = g_log.Take();
    ASSERT_GE(ex.size(), 2u);
    EXPECT_EQ(ex[0].code, ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM);
    bool done = false;
    for (const Seen& s : ex) {
        // Either code counts as the end of the session.
        if (s.code == ZOL_OPS_RSP_NOTICE_EXIT_DONE || s.code == ZOL_OPS_RSP_NOTICE_DEATHHINT) {
            done = true;
            EXPECT_FALSE(s.hasData) << s.code;
        }
    }
    EXPECT_TRUE(done);
    // The process takes no more statements once it has ended.
    EXPECT_NE(Exec(c, "PRINT, 1"), 0);

    unlink(editme.c_str());
    // The directory can be removed only when the file in it is gone.
    rmdir(dir);
    unlink(bad.c_str());
}

// Without an output thread (output not captured) the compile-error start
// does not wait for one; both notices still arrive in order.
TEST_F(Interactive, CompileErrorWithoutCapturedOutput) {
    BML_INIT_DATA init{};
    // The capture option belongs to this one process and is passed with its creation, which is why
    // Start is not used.
    init.options = BML_INIT_OPT_CONTEXT | BML_INIT_OPT_CAPTURE;
    init.context = BML_INIT_CTX_DML;
    init.capture.std_out = BML_INIT_CAPTURE_STDOUT_DONT;
    ZOL_BML_COOKIE_T c = ia_->CreateZolProcess("IA_NOCAPTURE", &init);
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    ia_->RegisterCmdNoticeCallback(c, RecordNotice, &g_log);
    const std::string bad = WriteTemp(".pro", "PRO broken2\n  x = = 1\nEND\n");
    g_log.Take();
    EXPECT_NE(Exec(c, ".COMPILE " + bad), 0);
    std::vector<int> codes;
    for (const Seen& s : g_log.Take())
        if (s.code == ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR) codes.push_back(s.n2);
    // 1 opens the error and 0 ends it, so this checks the order as well as the number.
    EXPECT_EQ(codes, (std::vector<int>{1, 0}));
    // The process is still usable after the error.
    EXPECT_EQ(Exec(c, "x = 1"), 0) << LastError();
    unlink(bad.c_str());
}

// A server that dies is reported to the callback as gone, without data.
TEST_F(Interactive, ServerGoneIsDelivered) {
    ZOL_BML_COOKIE_T c = Start("IA_GONE", true);
    ASSERT_GT(c, 0);
    ASSERT_EQ(Exec(c, "x = 1"), 0) << LastError();
    g_log.Take();
    std::vector<int> pids = testsupport::LiveChildServers();
    // Exactly one child makes sure that the process killed below is this test's server.
    ASSERT_EQ(pids.size(), 1u);
    const int pid = pids[0];
    // SIGKILL cannot be caught, so the server has no chance to announce its end.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    bool gone = false;
    // The notice arrives while no statement is running, so the test polls: 500 rounds of 10 ms,
    // about 5 seconds at most.
    for (int i = 0; i < 500 && !gone; ++i) {
        for (const Seen& s : g_log.Take()) {
            if (s.code == BML_CMDNOTICE_ZOLPROC_IS_GONE) {
                gone = true;
                EXPECT_FALSE(s.hasData);
            }
        }
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    // The dead process is refused and not silently replaced by a new one.
    EXPECT_NE(Exec(c, "x = 2"), 0);
}

// Without a callback of its own every question gets its default answer.
TEST_F(Interactive, DefaultAnswersWithoutACallback) {
    ZOL_BML_COOKIE_T c = Start("IA_DEFAULTS", false);
    ASSERT_GT(c, 0);
    struct Case {
        std::string stmt;
        std::string out;  // expected in the output
    };
    // The default input line is empty, so 'unset' is overwritten and nothing stands between the
    // brackets. The typed routine is closed by the default answer and can be called in the next
    // row. keep is set just before the reset to show what the reset does.
    const Case cases[] = {
        {"line = 'unset' & READ, line & PRINT, 'line<', line, '>'", "line<>"},
        {"k = GET_KBRD(1) & PRINT, 'key<', k, '>'", "key<"},
        {"m = DIALOG_MESSAGE('Disk full') & PRINT, 'modal ', m", "modal OK"},
        {"PRO typed_default", ""},
        {"typed_default", ""},  // ended by the default "end"
        {"keep = 5", ""},
        {".RESET_SESSION", ""},
    };
    for (const Case& cs : cases) {
        // Each row is searched in its own output only.
        g_col.Clear();
        EXPECT_EQ(Exec(c, cs.stmt), 0) << cs.stmt << ": " << LastError();
        if (!cs.out.empty()) {
            EXPECT_NE(Output().find(cs.out), std::string::npos) << cs.stmt << ": " << Output();
        }
    }
    // The reset was confirmed.
    EXPECT_NE(Exec(c, "PRINT, keep"), 0);
    // Exit is confirmed.
    Exec(c, "EXIT");
    EXPECT_NE(Exec(c, "PRINT, 1"), 0);
}

// Identifier lists, recall history and buffer, and the clear.
TEST_F(Interactive, IdentifiersAndRecallHistory) {
    ZOL_BML_COOKIE_T c = Start("IA_RECALL", true);
    ASSERT_GT(c, 0);
    ASSERT_EQ(Exec(c, ".COMPILE " + path_), 0) << LastError();

    int n = 0;
    char** ids = ia_->GetChromoIDs(c, BML_CHROMOIDS_USERPROC, &n);
    ASSERT_NE(ids, nullptr) << LastError();
    // The call returns n text pointers; they are copied into strings so that find compares text
    // and not addresses.
    std::vector<std::string> names(ids, ids + n);
    EXPECT_NE(std::find(names.begin(), names.end(), "DBG_INNER"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DBG_OUTER"), names.end());
    ids = ia_->GetChromoIDs(c, BML_CHROMOIDS_USERFUNC, &n);
    // The source defines procedures only, so this list is empty: null with a count of 0, not an
    // error.
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(n, 0);
    ids = ia_->GetChromoIDs(c, BML_CHROMOIDS_SYSPROC, &n);
    ASSERT_NE(ids, nullptr);
    names.assign(ids, ids + n);
    EXPECT_NE(std::find(names.begin(), names.end(), "PRINT"), names.end());
    ids = ia_->GetChromoIDs(c, BML_CHROMOIDS_SYSFUNC, &n);
    ASSERT_NE(ids, nullptr);
    names.assign(ids, ids + n);
    EXPECT_NE(std::find(names.begin(), names.end(), "INDGEN"), names.end());
    // PRINT is a procedure and must not appear among the functions.
    EXPECT_EQ(std::find(names.begin(), names.end(), "PRINT"), names.end());
    // Refused before anything is sent; a missing count pointer is not written.
    EXPECT_EQ(ia_->GetChromoIDs(c, static_cast<ZOL_BML_CHROMOIDS_TYPE>(6), &n), nullptr);
    // -1 marks the refusal and keeps it apart from an empty list.
    EXPECT_EQ(n, -1);
    // The result is null again, and the error text can still be read.
    EXPECT_EQ(ia_->GetChromoIDs(c, BML_CHROMOIDS_USERPROC, nullptr), nullptr);
    EXPECT_EQ(LastError(), "Unknown requested chromo ID type.");

    // Removes the .COMPILE statement above, so the counts below start from nothing.
    ASSERT_EQ(ia_->ClearRecallHistory(c), 0) << LastError();
    // Empty: no list, and a count of 0 that tells it from a failure (-1).
    n = -5;
    // The count was preset to -5, so a 0 afterwards was written by this call.
    EXPECT_EQ(ia_->GetRecallHistory(c, 0, &n), nullptr);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(Exec(c, "a = 1"), 0);
    ASSERT_EQ(Exec(c, "b = 2"), 0);
    ASSERT_EQ(ia_->SilentExecuteString(c, "c = 3", nullptr), 0);  // kept out of the history
    char** hist = ia_->GetRecallHistory(c, 0, &n);
    ASSERT_NE(hist, nullptr) << LastError();
    // Two of the three statements: the silent one is not recorded.
    ASSERT_EQ(n, 2);
    std::vector<std::string> lines(hist, hist + n);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "a = 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "b = 2"), lines.end());
    // With 1 as the second argument an entry is more than the bare statement and contains " ; ".
    hist = ia_->GetRecallHistory(c, 1, &n);
    ASSERT_NE(hist, nullptr);
    EXPECT_NE(std::string(hist[0]).find(" ; "), std::string::npos) << hist[0];
    char* line = ia_->GetRecallBuffer(c, 1, 0);
    ASSERT_NE(line, nullptr) << LastError();
    // The same call steps back by one each time: first the latest statement, then the one before
    // it.
    EXPECT_STREQ(line, "b = 2");
    line = ia_->GetRecallBuffer(c, 1, 0);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "a = 1");

    // Breakpoint entries that are refused send nothing.
    ZOL_BML_BREAKPOINT_INFO bp{};
    bp.lineno = 3;
    // 3 is not an accepted flag value; the same entry passes below with 1.
    bp.bkptflags = 3;
    EXPECT_EQ(ia_->DbgUpdateBreakpoints(c, path_.c_str(), &bp, 1, 0), -1);
    bp.bkptflags = 1;
    // An empty name in the entry is refused and does not fall back to the path argument.
    bp.fname = const_cast<char*>("");
    EXPECT_EQ(ia_->DbgUpdateBreakpoints(c, path_.c_str(), &bp, 1, 0), -1);
    bp.fname = nullptr;
    // Neither the entry nor the argument names a file now.
    EXPECT_EQ(ia_->DbgUpdateBreakpoints(c, nullptr, &bp, 1, 0), -1);
    // The same entry with a path is accepted, so the refusal above was due to the missing name.
    EXPECT_EQ(ia_->DbgUpdateBreakpoints(c, path_.c_str(), &bp, 1, 0), 0) << LastError();
}

}  // namespace
