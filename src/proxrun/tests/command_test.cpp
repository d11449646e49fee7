// The commands besides statements: identifier lists, terminal size, recall
// buffer and history, breakpoints.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"


namespace proxrun_test {
namespace {

// Names after response 8 or lines after response 16, until none is pending.
std::vector<std::string> XData(Server& s, bool ids) {
    // Items are collected in arrival order, so callers can compare the result with an expected
    // list directly.
    std::vector<std::string> v;
    char buf[1024];
    ZOL_OPS_ERRSTATE err{};
    // Each call takes one item off the pending data and overwrites buf, so push_back stores a
    // std::string copy before the next call. The loop stops on the first zero return, whatever the
    // reason for it.
    while (ids ? ZOL_OPSGetXDataCmdGetids(s.state(), buf, sizeof buf, &err)
               : ZOL_OPSGetXDataCmdRbufHistory(s.state(), buf, sizeof buf, &err))
        v.push_back(buf);
    // A zero return alone does not tell an exhausted list from a failed read. The error code of
    // the last call does: only "no more data" is a normal end.
    EXPECT_EQ(err.errcode, ZOL_OPS_ERR_NOXDATA);
    return v;
}

// Runs without SKIP_WITHOUT_LANG, so nothing is assumed about which names exist; a list may even
// be empty. What must hold for each kind is that the reply repeats the kind asked for and that its
// count matches the names that follow.
TEST(Command, GetidsAnswersTheClientsKindWithItsNames) {
    Server s;
    ASSERT_TRUE(s.Start());
    for (int kind = 0; kind <= 5; ++kind) {
        ZOL_OPS_ERRSTATE err{};
        ASSERT_TRUE(ZOL_OPSCmdGetids(s.state(), static_cast<ZOL_OPS_CMD_GETIDS_T>(kind), &err));
        Reply r = s.Wait(ZOL_OPS_RSP_CMD_GETIDS);
        ASSERT_TRUE(r.ok) << "kind " << kind;
        EXPECT_EQ(r.body->cmd_getids.type, kind);
        // The names are drained before the next command is sent, otherwise they would still be
        // pending when the next reply is awaited.
        auto names = XData(s, true);
        EXPECT_EQ(int(names.size()), r.body->cmd_getids.num) << "kind " << kind;
        for (auto& n : names) EXPECT_FALSE(n.empty());
    }
    // The channel is still in step.
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdSetTTYDims(s.state(), 24, 80, &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_SETTTYDIMS).ok);
    EXPECT_TRUE(s.Shutdown());
}

// Client kind 3 (system procedures) and 5 (system functions) are different
// lists of the interpreter.
TEST(Command, GetidsSystemRoutineKindsDiffer) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    std::vector<std::string> lists[2];
    int i = 0;
    for (auto kind : {ZOL_OPS_GETIDS_SYSPRO, ZOL_OPS_GETIDS_SYSFUN}) {
        ZOL_OPS_ERRSTATE err{};
        ASSERT_TRUE(ZOL_OPSCmdGetids(s.state(), kind, &err));
        Reply r = s.Wait(ZOL_OPS_RSP_CMD_GETIDS);
        ASSERT_TRUE(r.ok);
        lists[i++] = XData(s, true);
    }
    // Two empty lists would compare equal without showing that the kinds were mixed up, so the
    // comparison needs at least one name in either list.
    if (!lists[0].empty() || !lists[1].empty()) {
        EXPECT_NE(lists[0], lists[1]);
    }
    EXPECT_TRUE(s.Shutdown());
}

// No statement runs in this test, so the error code and the error state must still have their
// initial values, zero and empty.
TEST(Command, SimpleCommandsAnswerWithTrailerZero) {
    Server s;
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdSetTTYDims(s.state(), 50, 132, &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_SETTTYDIMS).ok);
    ASSERT_TRUE(ZOL_OPSCmdRbufClear(s.state(), &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_RBUF_CLEAR).ok);
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_getzolerrcode.code, 0);
    // An empty error state: seven empty or zero fields.
    ASSERT_TRUE(ZOL_OPSCmdGetErrorState(s.state(), &err));
    r = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRSTATE);
    ASSERT_TRUE(r.ok);
    const auto& es = r.body->cmd_getzolerrstate;
    EXPECT_STREQ(es.name, "");
    EXPECT_STREQ(es.block, "");
    EXPECT_EQ(es.code, 0);
    EXPECT_EQ(es.sys_code, 0);
    EXPECT_STREQ(es.sys_code_type, "");
    EXPECT_STREQ(es.msg, "");
    EXPECT_STREQ(es.sys_msg, "");
    EXPECT_TRUE(s.Shutdown());
}

// The count of the history equals the lines that follow, and the history
// leaves the recall position where it was.
TEST(Command, RecallCommandsOnAnEmptyBuffer) {
    Server s;
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdRbufClear(s.state(), &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_RBUF_CLEAR).ok);
    // Both stamp settings are tried with both recall directions: two history requests and four
    // recalls in all.
    for (uint8_t stamp : {0, 1}) {
        ASSERT_TRUE(ZOL_OPSCmdRbufHistory(s.state(), stamp, &err));
        Reply r = s.Wait(ZOL_OPS_RSP_CMD_RBUF_HISTORY);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.body->cmd_rbufhistory.num, 0);
        // With a count of 0 the very first read inside XData must already report that no data is
        // pending.
        EXPECT_TRUE(XData(s, false).empty());
        for (uint8_t back : {0, 1}) {
            ASSERT_TRUE(ZOL_OPSCmdRbuf(s.state(), back, stamp, &err));
            r = s.Wait(ZOL_OPS_RSP_CMD_RBUF);
            ASSERT_TRUE(r.ok);
            // Recall on an empty buffer is a successful reply with an empty line, not an error.
            EXPECT_STREQ(r.body->cmd_rbuf.line, "");
        }
    }
    EXPECT_TRUE(s.Shutdown());
}

TEST(Command, RecallHistoryListsSavedStatements) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    Server s;
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdRbufClear(s.state(), &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_RBUF_CLEAR).ok);
    ASSERT_TRUE(s.Stmt("a = 1").ok);
    ASSERT_TRUE(s.Stmt("b = 2").ok);
    // This statement runs but is not saved, so the newest line in the buffer stays "b = 2" and the
    // history holds two lines, not three.
    ASSERT_TRUE(s.Stmt("c = 3", /*nosave=*/true).ok);
    // Moving back once changes the position, not the history.
    ASSERT_TRUE(ZOL_OPSCmdRbuf(s.state(), 1, 0, &err));
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_RBUF);
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.body->cmd_rbuf.line, "b = 2");
    // The second pass shows that reading the history neither consumes nor alters it.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(ZOL_OPSCmdRbufHistory(s.state(), 0, &err));
        r = s.Wait(ZOL_OPS_RSP_CMD_RBUF_HISTORY);
        ASSERT_TRUE(r.ok);
        auto lines = XData(s, false);
        EXPECT_EQ(int(lines.size()), r.body->cmd_rbufhistory.num);
        EXPECT_EQ(lines, (std::vector<std::string>{"a = 1", "b = 2"}));
    }
    // The position is kept: the next step back gives the older line.
    ASSERT_TRUE(ZOL_OPSCmdRbuf(s.state(), 1, 0, &err));
    // The earlier step back stopped at "b = 2". Had a history request reset the position, this
    // step would return "b = 2" again instead of "a = 1".
    r = s.Wait(ZOL_OPS_RSP_CMD_RBUF);
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.body->cmd_rbuf.line, "a = 1");
    // With time stamps shown, each line carries its stamp; afterwards they are
    // hidden again.
    ASSERT_TRUE(ZOL_OPSCmdRbufHistory(s.state(), 1, &err));
    r = s.Wait(ZOL_OPS_RSP_CMD_RBUF_HISTORY);
    ASSERT_TRUE(r.ok);
    auto stamped = XData(s, false);
    ASSERT_EQ(stamped.size(), 2u);
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with this prefix".
    EXPECT_EQ(stamped[0].rfind("a = 1 ; ", 0), 0u) << stamped[0];
    // The stamp's text varies from run to run, so the test only requires that something follows
    // the prefix.
    EXPECT_GT(stamped[0].size(), std::string("a = 1 ; ").size());
    ASSERT_TRUE(ZOL_OPSCmdRbufHistory(s.state(), 0, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_RBUF_HISTORY).ok);
    EXPECT_EQ(XData(s, false), (std::vector<std::string>{"a = 1", "b = 2"}));
    EXPECT_TRUE(s.Shutdown());
}

TEST(Command, ClearingAllBreakpointsSucceeds) {
    Server s;
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), "", nullptr, 0, 1, &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    // Nothing in this test creates or compiles the named file; clearing its breakpoints must
    // succeed all the same.
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), "/tmp/none.pro", nullptr, 0, 1, &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    EXPECT_TRUE(s.Shutdown());
}

// Builds one breakpoint entry. The structure is zeroed first so that no field is left undefined,
// and snprintf cuts an overlong name or condition to fit its array, always leaving a terminator.
ZOL_OPS_BKPTINFO_T Entry(const char* file, int line, ZOL_OPS_BKPT_FLAGS_T flags, const char* cond = "") {
    ZOL_OPS_BKPTINFO_T e;
    memset(&e, 0, sizeof e);
    snprintf(e.fname, sizeof e.fname, "%s", file);
    e.lineno = line;
    e.break_flags = flags;
    snprintf(e.break_cond, sizeof e.break_cond, "%s", cond);
    return e;
}

// A breakpoint the interpreter refuses is reported with error 24 and the
// server stays up.
TEST(Command, RefusedBreakpointIsAnErrorNotAnEnd) {
    Server s;
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    auto e = Entry("/tmp/some_file.pro", 0, ZOL_OPS_BKPT_ENABLE);  // there is no line 0
    // The path argument is empty here, and the file name travels in the entry itself.
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), "", &e, 1, 0, &err));
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS);
    // Sending succeeds even though the breakpoint is refused; the refusal arrives with the reply,
    // so the code is checked in r.err and not in err.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.errcode, ZOL_OPS_ERR_BADCMDPARAM);
    // A further command that gets its normal answer shows that the server survived and the channel
    // is still in step.
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE).ok);
    EXPECT_TRUE(s.Shutdown());
}

TEST(Command, BreakpointsSetByTheClientAreNotEchoed) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    char path[] = "/tmp/proxrun_bp_XXXXXX.pro";
    // The 4 is the length of the ".pro" suffix, which mkstemps keeps while it replaces the six X
    // characters in place; path must therefore be a writable array.
    int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    const std::string text = "PRO BPTEST\n  a = 1\n  b = 2\n  c = 3\nEND\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    Options o;
    // Breakpoint notices are asked for explicitly; without this, the empty notice lists checked
    // below would prove nothing.
    o.notices = {ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT};
    Server s(o);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Stmt(std::string(".COMPILE ") + path).ok);
    ZOL_OPS_ERRSTATE err{};
    // The entries carry a different name on purpose: the request passes the real path as its own
    // argument.
    ZOL_OPS_BKPTINFO_T entries[] = {Entry("ignored.pro", 2, ZOL_OPS_BKPT_ENABLE),
                                    Entry("ignored.pro", 3, ZOL_OPS_BKPT_DISABLE, "a EQ 1")};
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), path, entries, 2, 1, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    EXPECT_TRUE(s.notices().empty());
    // Clearing one line by entry, then the whole file.
    auto clear = Entry("", 2, ZOL_OPS_BKPT_CLEAR);
    // The last argument is 0, so this request carries just the one clearing entry; the next one
    // has no entries and passes 1 to clear the whole file.
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), path, &clear, 1, 0, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), path, nullptr, 0, 1, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    EXPECT_TRUE(s.notices().empty());
    EXPECT_TRUE(s.Shutdown());
    unlink(path);
}

}  // namespace
}  // namespace proxrun_test
