// Statements: output before the reply, errors and their state, abort,
// batch mode and batch files, statements after the executive has ended.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"


namespace proxrun_test {
namespace {

TEST(Statement, OutputArrivesBeforeTheReply) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("PRINT, 'hello'");
    ASSERT_TRUE(r.ok) << r.err.errcode;
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 0);
    EXPECT_EQ(r.body->cmd_zolstmt.tout_output_seen, 1);
    EXPECT_EQ(r.body->cmd_zolstmt.tout_error_seen, 0);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0);
    EXPECT_EQ(s.Output(), "hello\n");

    // A statement without output reports none.
    r = s.Stmt("a = 6");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.tout_output_seen, 0);
    r = s.Stmt("PRINT, a * 7, FORMAT='%d'");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s.Output(), "42\n");
    EXPECT_TRUE(s.Shutdown());
}

// Much more output than a pipe holds: all of it, in order, before the reply.
TEST(Statement, LargeOutputInOrder) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("FOR i = 1L, 20000 DO PRINT, i, FORMAT='%d'");
    ASSERT_TRUE(r.ok);
    std::string out = s.Output();
    std::istringstream in(out);
    std::string line;
    int expect = 1;
    while (std::getline(in, line)) {
        ASSERT_EQ(line, std::to_string(expect)) << "line " << expect;
        ++expect;
    }
    EXPECT_EQ(expect, 20001);
    EXPECT_TRUE(s.Shutdown());
}

// Output is written in blocks, yet a running statement's lines show at once,
// and printed lines and error messages keep their order.
TEST(Statement, OutputOfARunningStatementShowsAtOnce) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Send("PRINT, 'early' & WAIT, 4 & PRINT, 'late'"));
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    while (out.find("early\n") == std::string::npos && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
        out += s.Output();
        usleep(20 * 1000);
    }
    EXPECT_EQ(out, "early\n") << "the line waited for the statement's end";
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s.Output(), "late\n");

    r = s.Stmt("PRINT, 'one' & PRINT, 'two' & x = no_such_function(1)");
    ASSERT_TRUE(r.ok);
    out = s.Output();
    size_t one = out.find("one\n"), two = out.find("two\n"), err = out.find("NO_SUCH_FUNCTION");
    ASSERT_NE(err, std::string::npos) << out;
    EXPECT_TRUE(one < two && two < err) << out;
    EXPECT_TRUE(s.Shutdown());
}

// Lines that come slowly enough for held blocks to age out while more join
// them, on both streams: each goes out once, in order, before the reply.
TEST(Statement, SlowLinesOfBothStreamsKeepTheirOrder) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    const int n = 1500;
    Reply r = s.Stmt("FOR i = 1L, " + std::to_string(n) +
                     " DO BEGIN PRINT, i, FORMAT='%d' & IF i MOD 50 EQ 0 THEN MESSAGE, 'm' + STRTRIM(i, 2), "
                     "/CONTINUE & WAIT, 0.0003 & ENDFOR");
    ASSERT_TRUE(r.ok);
    std::string expect;
    for (int i = 1; i <= n; ++i) {
        expect += std::to_string(i) + "\n";
        if (i % 50 == 0) expect += "% m" + std::to_string(i) + "\n";
    }
    EXPECT_EQ(s.Output(), expect);
    EXPECT_TRUE(s.Shutdown());
}

TEST(Statement, ErrorsCarryTheirState) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("x = no_such_function_here(1)");
    ASSERT_TRUE(r.ok);  // the statement failed, the command did not
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 1);
    EXPECT_EQ(r.body->cmd_zolstmt.tout_error_seen, 1);
    EXPECT_NE(s.Output().find("% "), std::string::npos);

    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    Reply code = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE);
    ASSERT_TRUE(code.ok);
    EXPECT_LT(code.body->cmd_getzolerrcode.code, 0);

    ASSERT_TRUE(ZOL_OPSCmdGetErrorState(s.state(), &err));
    Reply state = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRSTATE);
    ASSERT_TRUE(state.ok);
    const auto& es = state.body->cmd_getzolerrstate;
    EXPECT_EQ(es.code, code.body->cmd_getzolerrcode.code);
    EXPECT_STRNE(es.msg, "");
    EXPECT_STRNE(es.name, "");

    // The error stays until it is reset; a good statement reports no error.
    r = s.Stmt("y = 1");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0);

    ASSERT_TRUE(ZOL_OPSCmdClearErrorState(s.state(), &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_RESETERROR).ok);
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    code = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE);
    ASSERT_TRUE(code.ok);
    EXPECT_EQ(code.body->cmd_getzolerrcode.code, 0);
    ASSERT_TRUE(ZOL_OPSCmdGetErrorState(s.state(), &err));
    state = s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRSTATE);
    ASSERT_TRUE(state.ok);
    EXPECT_STREQ(state.body->cmd_getzolerrstate.msg, "");
    EXPECT_STREQ(state.body->cmd_getzolerrstate.name, "");
    EXPECT_TRUE(s.Shutdown());
}

TEST(Statement, InterruptAbortsALongStatement) {
    SKIP_WITHOUT_LANG();
    for (uint32_t flags : {0u, kInitBatch}) {
        SCOPED_TRACE(flags ? "batch mode" : "interactive");
        Options o;
        o.init_flags = flags;
        Server s(o);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Send("WHILE 1 DO a = 1"));
        usleep(300000);
        auto t0 = std::chrono::steady_clock::now();
        ZOL_OPS_ERRSTATE err{};
        ASSERT_TRUE(ZOL_OPSSendInterrupt(s.state(), &err));
        Reply r = s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT, 20);
        ASSERT_TRUE(r.ok) << r.err.errcode;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 0);
        EXPECT_EQ(r.body->cmd_zolstmt.error_state, 1);
        EXPECT_NE(s.Output().find("interrupted"), std::string::npos);
        // The interpreter goes on; a second interrupt works as well.
        r = s.Stmt("PRINT, 'after'");
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(s.Output(), "after\n");
        ASSERT_TRUE(s.Send("WHILE 1 DO b = 2"));
        usleep(100000);
        ASSERT_TRUE(ZOL_OPSSendInterrupt(s.state(), &err));
        ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT, 20).ok);
        EXPECT_TRUE(s.Shutdown());
    }
}

// An interrupt that arrives while nothing runs does not stop a later
// statement.
TEST(Statement, InterruptWhileIdleIsForgotten) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Stmt("x = 0").ok);
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSSendInterrupt(s.state(), &err));
    usleep(200000);
    Reply r = s.Stmt("FOR i = 1L, 100000 DO x = i & PRINT, x, FORMAT='%d'");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0);
    EXPECT_EQ(s.Output(), "100000\n");
    EXPECT_TRUE(s.Shutdown());
}

// Two statements sent at once: the reply of the first comes before the second
// runs, each with its own output.
TEST(Statement, RepliesFollowTheStatementsInOrder) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Send("PRINT, 'one'"));
    ASSERT_TRUE(s.Send("PRINT, 'two'"));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT).ok);
    Reply r = s.Wait(ZOL_OPS_RSP_CMD_ZOLSTMT);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s.Output(), "one\ntwo\n");
    EXPECT_TRUE(s.Shutdown());
}

TEST(Statement, NoSaveStatementHasNoTimeStamp) {
    SKIP_WITHOUT_LANG();
    Server s;
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("PRINT, 'quiet'", /*nosave=*/true);
    ASSERT_TRUE(r.ok);
    EXPECT_STREQ(r.body->cmd_zolstmt.timestamp, "");
    EXPECT_EQ(s.Output(), "quiet\n");
    if (PROXRUN_HAVE_EXEC) {
        // A saved statement is answered with the time stamp of its entry.
        r = s.Stmt("PRINT, 'loud'");
        ASSERT_TRUE(r.ok);
        EXPECT_STRNE(r.body->cmd_zolstmt.timestamp, "");
    }
    EXPECT_TRUE(s.Shutdown());
}

// Batch mode: no line requests; each statement is run and answered at once.
TEST(Statement, BatchModeRunsStatementsDirectly) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.init_flags = kInitBatch;
    Server s(o);
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("PRINT, 'batch'");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s.Output(), "batch\n");
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 0);
    EXPECT_STREQ(r.body->cmd_zolstmt.timestamp, "");
    r = s.Stmt("z = no_such_function_here()");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 1);
    r = s.Stmt("EXIT");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 1);
    EXPECT_TRUE(s.Shutdown());
}

// A batch file on the command line runs first; afterwards the executive has
// ended, statements are refused with error 25 and other commands still work.
TEST(Statement, BatchFileThenStatementsAreRefused) {
    SKIP_WITHOUT_LANG();
    char path[] = "/tmp/proxrun_batch_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text = "PRINT, 'from the batch file'\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    Options o;
    o.init_flags = kInitArgs;
    o.args = {"proxrun", path};
    Server s(o);
    ASSERT_TRUE(s.Start());
    Reply r = s.Stmt("PRINT, 'not run'");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, ZOL_OPS_RSP_CMD_ZOLSTMT);
    EXPECT_EQ(r.err.errcode, ZOL_OPS_ERR_EXITSEEN);
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 1);
    std::string out = s.Output();
    EXPECT_NE(out.find("from the batch file"), std::string::npos) << out;
    EXPECT_EQ(out.find("not run"), std::string::npos);

    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    EXPECT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE).ok);
    EXPECT_TRUE(s.Shutdown());
    unlink(path);
}

// The interpreter in the server loads varpool's module: one server writes a
// shared segment, another reads it, and destroying it leaves nothing behind.
TEST(Statement, SharedSegmentBetweenTwoServers) {
    SKIP_WITHOUT_LANG();
    if (!PROXRUN_HAVE_VARPOOL) GTEST_SKIP() << "needs varpool's module build (branch varpool) in this tree";
    const std::string name = "proxrun_seg_" + std::to_string(getpid());
    Server writer, reader;
    ASSERT_TRUE(writer.Start());
    ASSERT_TRUE(reader.Start());
    Reply r = writer.Stmt("gmem_map, '" + name + "', 256 & gmem_write, '" + name + "', [3, 1, 4, 1, 5]");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.body->cmd_zolstmt.error_state, 0) << writer.Output();
    r = reader.Stmt("gmem_map, '" + name + "', 256 & v = gmem_read('" + name +
                    "') & PRINT, TOTAL(v), N_ELEMENTS(v), FORMAT='%d %d' & gmem_unmap, '" + name + "'");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0);
    EXPECT_EQ(reader.Output(), "14 5\n");
    r = writer.Stmt("gmem_unmap, '" + name + "', /destroy");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0) << writer.Output();
    EXPECT_TRUE(reader.Shutdown());
    EXPECT_TRUE(writer.Shutdown());
    EXPECT_NE(access(("/dev/shm/" + name).c_str(), F_OK), 0) << "segment left behind";
}

}  // namespace
}  // namespace proxrun_test
