// The library object's wrapping of process calls, with a scripted process
// object for the failures a real server does not produce: a process-side
// request that fails after the command-start notice, exceptions inside
// guarded calls, a refused transaction.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "DmlLib.h"

namespace {

// Stands in for a server process below the library object. Most requests go through Call, which
// applies the script, while the transaction methods only count. The tests can thus compare what
// the library returned with what it asked of the process.
class CScriptedProcess : public CZolProcess {
public:
    // begins counts attempts, including refused ones, and calls counts requests that reached Call;
    // a transaction is balanced when begins and ends grow together.
    int begins = 0, ends = 0, calls = 0;
    // Nonzero makes the library treat the transaction as refused.
    int beginResult = 0;
    int asyncResult = 0;
    bool throwInCall = false;

    int BeginTransaction() override {
        ++begins;
        return beginResult;
    }
    int EndTransaction() override {
        ++ends;
        return 0;
    }
    // Counts first, so a throwing request still shows up in calls. The throw comes before
    // SetError, which leaves the process's earlier error in place; a nonzero rc is recorded as the
    // process error and also returned.
    int Call(int rc) {
        ++calls;
        if (throwInCall) throw std::runtime_error("scripted");
        if (rc != 0) SetError(rc, "scripted failure");
        m_iret = rc;
        return rc;
    }

    long Initialize(ZOL_DML_INIT_DATA*) override { return 1; }
    void Release() override {}
    ZOL_BML_COOKIE_T CreateZolProcess(const char*) override { return 1; }
    int DestroyZolProcess() override { return 0; }
    ZOL_BML_COOKIE_T CreateZolInstance(const char*) override { return 1; }
    int StartZolInstance() override { return 0; }
    int DestroyZolInstance() override { return 0; }
    // Fails with -7 unless it throws, while the silent variant succeeds. Debugger requests use -5
    // and exceptions surface as -1, so a result tells which path produced it.
    int ExecuteString(const char*) override { return Call(-7); }
    int SilentExecuteString(const char*) override { return Call(0); }
    // Bypasses Call, so reading the error is never counted and cannot throw while throwInCall is
    // set.
    const char* GetLastError(int* errcode) override {
        if (errcode) *errcode = m_errno;
        return m_szErr;
    }
    int SetZOLVariable(const char*, IZOLVar*) override { return Call(0); }
    IZOLVar* GetZOLVariable(const char*) override { return Call(0) == 0 ? &m_IZOLVar : nullptr; }
    long RegisterACMDoneCB(ZOLPROC_ACM_DONE_CB) override { return 1; }
    void UnregisterACMDoneCB(ZOLPROC_ACM_DONE_CB) override {}
    int SetTTYDims(int, int) override { return Call(0); }
    ZOL_DML_CHROMO_IDS* GetChromoIdentifiers(ZOL_DML_CHROMOIDS_T) override {
        return Call(0) == 0 ? &m_chromoIds : nullptr;
    }
    char** GetRecallHistory(int, int*) override { return Call(0) == 0 ? m_pprbuf_history : nullptr; }
    char* GetRecallBuffer(int, int) override {
        Call(0);
        return m_line;
    }
    int ClearRecallHistory() override { return Call(0); }
    char** GetZOLPreferences(int*) override {
        Call(0);
        return nullptr;
    }
    char** GetDefaultZOLPreferences(int*) override { return nullptr; }
    int SetZOLPreferences(int, char**) override { return Call(0); }
    int AnswerExitConfirm(int) override { return Call(0); }
    int AnswerResetSessionConfirm(int) override { return Call(0); }
    int AnswerMoreQuery(ZOL_DML_MORE_RSP_T) override { return Call(0); }
    int AnswerGetKeyboard(const char*) override { return Call(0); }
    int AnswerReadIOLine(const char*) override { return Call(0); }
    int AnswerReadProgramLine(const char*) override { return Call(0); }
    int AnswerModalMessage() override { return Call(0); }
    int DbgAsyncExecutionRequest(ZOL_DML_EXEC_REQUEST_T, ZOL_DML_EXEC_REQUEST_DATA*) override {
        return Call(asyncResult);
    }
    int DbgUpdateBreakpoints(const char*, ZOL_DML_BREAKPOINT_INFO*, int, int) override { return Call(-5); }
    int DbgGetStackInfo(IDMLDbgStack**, int, int) override { return Call(-5); }
    int DbgGetVarInfoSysvars(IDMLDbgHeapSysvars**, int) override { return Call(-5); }
    int DbgGetVarInfoHeap(IDMLDbgHeapSysvars**, int) override { return Call(-5); }
    int DbgSetDisplayIndex(void*, const char*) override { return Call(-5); }
    int DbgSetValue(void*, const char*) override { return Call(-5); }

    // Four characters plus the terminator: a caller's buffer needs five bytes.
    char m_line[16] = "abcd";
};

// One notice as received. The error is held as a string of its own, so checks made after the
// library call do not depend on the notice's data.
struct Delivered {
    int code;
    int errcode;
    std::string error;
};
std::vector<Delivered> g_delivered;

// Notices other than a completed command keep errcode 0 and an empty error; a null error text is
// also stored as empty.
extern "C" void Collect(ZOL_DML_PROCID*, DML_NOTICES_E notice, void* data) {
    Delivered d{notice, 0, ""};
    if (notice == DML_INOTICE_COMMAND_COMPLETE && data) {
        auto* c = static_cast<DML_INOTICE_DATA_COMMAND_COMPLETE*>(data);
        d.errcode = c->errcode;
        d.error = c->szError ? c->szError : "";
    }
    g_delivered.push_back(d);
}

class LibraryWrapping : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(theDml.Initialize(nullptr), 1);
        ASSERT_EQ(theDml.RegisterNoticeCallback(Collect), 0);
        p_ = new CScriptedProcess;
        // Adds the scripted object straight to the process list, without going through process
        // creation, so that calls by id_ find it. theDml is shared by all tests, which is why
        // TearDown takes both the process and the callback off again.
        ASSERT_TRUE(theDml.m_ZOLProcMgr.AddProcess(p_));
        id_ = &p_->m_procid;
        g_delivered.clear();
    }
    void TearDown() override {
        theDml.m_ZOLProcMgr.DelProcess(p_);
        theDml.UnregisterNoticeCallback(Collect);
    }
    // Reduces the deliveries to their codes in order, so one comparison checks both which notices
    // came and their sequence.
    std::vector<int> Codes() {
        std::vector<int> out;
        for (const Delivered& d : g_delivered) out.push_back(d.code);
        return out;
    }
    CScriptedProcess* p_ = nullptr;
    ZOL_DML_PROCID* id_ = nullptr;
};

// A request the process refuses after the command-start notice still ends
// the transaction and completes the command with the error.
TEST_F(LibraryWrapping, RefusedAsyncRequestCompletesTheCommand) {
    // Call records the error and returns -1 after the start notice has already gone out, so the
    // library itself must send the completion and end the transaction.
    p_->asyncResult = -1;
    EXPECT_EQ(theDml.DbgAsyncExecutionRequest(id_, DML_EXEC_REQ_STEP, nullptr), -1);
    EXPECT_EQ(Codes(), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
    EXPECT_EQ(g_delivered.back().errcode, -1);
    EXPECT_EQ(g_delivered.back().error, "scripted failure");
    EXPECT_EQ(p_->begins, 1);
    EXPECT_EQ(p_->ends, 1);
    int code = 0;
    // A null handle asks for the library's own error, which has taken over the text and code of
    // the process.
    EXPECT_STREQ(theDml.GetLastError(nullptr, &code), "scripted failure");
    EXPECT_EQ(code, -1);

    // An exception there counts the same way.
    g_delivered.clear();
    p_->throwInCall = true;
    // asyncResult is still -1, but the throw happens before it could be returned, so this -1 comes
    // from the handling of the exception.
    EXPECT_EQ(theDml.DbgAsyncExecutionRequest(id_, DML_EXEC_REQ_STEP, nullptr), -1);
    EXPECT_EQ(Codes(), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
    EXPECT_EQ(g_delivered.back().errcode, -1);
    EXPECT_EQ(p_->ends, 2);
}

// A queued request leaves the transaction to the command's done path.
TEST_F(LibraryWrapping, QueuedAsyncRequestKeepsTheTransaction) {
    // asyncResult is 0 here, meaning the request was accepted but its command has not finished:
    // one start notice, no completion, transaction still open.
    EXPECT_EQ(theDml.DbgAsyncExecutionRequest(id_, DML_EXEC_REQ_CONTINUE, nullptr), 0);
    EXPECT_EQ(Codes(), std::vector<int>{DML_INOTICE_COMMAND_START});
    EXPECT_EQ(p_->ends, 0);
    // Plays the part of the process reporting that the command is done. Only this call sends the
    // completion and ends the transaction, so skipping it would leave the transaction open.
    CZolDml::sZOLProcACMDoneCB(p_);
    EXPECT_EQ(p_->ends, 1);
    EXPECT_EQ(Codes(), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
}

// Commands: begin, start, call, complete, end; an exception is a failed
// command; a refused transaction makes no call and no notice.
TEST_F(LibraryWrapping, CommandFamily) {
    EXPECT_EQ(theDml.ExecuteString(id_, "x"), -7);
    EXPECT_EQ(Codes(), (std::vector<int>{DML_INOTICE_COMMAND_START, DML_INOTICE_COMMAND_COMPLETE}));
    EXPECT_EQ(g_delivered.back().errcode, -7);
    EXPECT_EQ(p_->ends, 1);

    g_delivered.clear();
    p_->throwInCall = true;
    // The silent call is scripted to return 0, so -1 can only stem from the exception.
    EXPECT_EQ(theDml.SilentExecuteString(id_, "x"), -1);
    EXPECT_EQ(g_delivered.back().errcode, -1);
    EXPECT_EQ(p_->ends, 2);

    g_delivered.clear();
    p_->throwInCall = false;
    // The throw is switched off first, so that the results below come from the refusal alone.
    p_->beginResult = DML_ZOL_BUSY;
    const int calls = p_->calls;
    EXPECT_EQ(theDml.ExecuteString(id_, "x"), DML_ZOL_BUSY);
    // A method that returns a pointer has no room for the busy code and gives null instead.
    EXPECT_EQ(theDml.GetZOLVariable(id_, "x"), nullptr);
    // The refusal is passed on here, although debugger requests otherwise hide the process's
    // result.
    EXPECT_EQ(theDml.DbgGetStackInfo(id_, nullptr, -1, 0), DML_ZOL_BUSY);
    EXPECT_EQ(theDml.SetTTYDims(id_, 1, 1), DML_ZOL_BUSY);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_EQ(p_->calls, calls);
    // Still 2 after four refused calls: a transaction that never opened must not be ended.
    EXPECT_EQ(p_->ends, 2);
}

// Debugger requests report 0 once the transaction was open; queries turn an
// exception into -1 or null and still close the transaction; answers take
// no transaction.
TEST_F(LibraryWrapping, DebuggerQueryAndAnswerFamilies) {
    // The process answers -5, yet the caller gets 0; the failure can be read only from the
    // process's error, checked below.
    EXPECT_EQ(theDml.DbgGetStackInfo(id_, nullptr, -1, 0), 0);
    EXPECT_EQ(theDml.DbgSetValue(id_, nullptr, "1"), 0);
    EXPECT_EQ(p_->m_errno, -5);
    EXPECT_EQ(p_->ends, 2);

    p_->throwInCall = true;
    // An exception is reported as -1, unlike the -5 above that turned into 0.
    EXPECT_EQ(theDml.DbgGetVarInfoHeap(id_, nullptr, 0), -1);
    EXPECT_EQ(theDml.GetChromoIdentifiers(id_, DML_CHROMOIDS_ALL), nullptr);
    EXPECT_EQ(theDml.SetTTYDims(id_, 1, 1), -1);
    EXPECT_EQ(theDml.AnswerReadIOLine(id_, "x"), -1);
    // Two transactions came from the requests above and three from the throwing heap, identifier
    // and terminal calls. AnswerReadIOLine also threw but opened none, so both counters stop at 5.
    EXPECT_EQ(p_->ends, 5);
    EXPECT_EQ(p_->begins, 5);
    p_->throwInCall = false;
    EXPECT_EQ(theDml.AnswerModalMessage(id_), 0);
    EXPECT_EQ(p_->begins, 5);

    // The recall buffer needs room for the terminator.
    char buf[8] = "zzzzzzz";
    // "abcd" fills four bytes and leaves none for the terminator, so the call fails and must not
    // write even part of the line.
    EXPECT_EQ(theDml.GetRecallBuffer(id_, 1, 0, buf, 4), -1);
    EXPECT_STREQ(buf, "zzzzzzz");
    // Five bytes are exactly enough, so the size given is the whole buffer, terminator included.
    EXPECT_EQ(theDml.GetRecallBuffer(id_, 1, 0, buf, 5), 0);
    EXPECT_STREQ(buf, "abcd");
}

}  // namespace
