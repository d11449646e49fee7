// The notice callbacks byte by byte, for the notices the interpreter cannot
// raise on demand: the callbacks write on descriptor 3 and read answers from
// descriptor 4, which the fixture puts on pipes of its own.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "proxrun.h"
#include "wire_bytes.h"

namespace {
// Calls the notice callbacks directly in the test process and compares the exact bytes they write
// and the answers they consume. A test queues bytes with Answer, makes the call and takes the
// result with Sent, which empties the pipe for the next step. The ops_abort defined here throws
// Aborted, so a channel failure becomes something a test can expect. Server state is reset before
// each test, and tests set its fields directly to switch behaviour on.
struct Aborted {};
}  // namespace

namespace proxrun {
// The abort path of the server ends the process; here it ends the call.
void ops_abort(const char*, const ZOL_OPS_ERRSTATE*) { throw Aborted{}; }
}  // namespace proxrun

namespace {

using namespace proxrun;
using namespace proxrun_wire;

class NoticeBytes : public ::testing::Test {
protected:
    void SetUp() override {
        // F_GETFD fails on a closed descriptor, so -1 records that there is nothing to restore. An
        // open one is copied to 10 or above, out of the way of the numbers replaced below.
        saved3_ = fcntl(3, F_GETFD) >= 0 ? fcntl(3, F_DUPFD_CLOEXEC, 10) : -1;
        saved4_ = fcntl(4, F_GETFD) >= 0 ? fcntl(4, F_DUPFD_CLOEXEC, 10) : -1;
        int rsp[2], ans[2];
        // Without O_NONBLOCK a read from an empty pipe would hang. Here it fails at once, which
        // ends the loops in Sent and UnreadAnswers and lets a missing answer surface as a failure.
        // Duplicated descriptors share this flag.
        ASSERT_EQ(pipe2(rsp, O_CLOEXEC | O_NONBLOCK), 0);
        ASSERT_EQ(pipe2(ans, O_CLOEXEC | O_NONBLOCK), 0);
        // Keep the ends we use above the server's descriptors.
        rsp_ = fcntl(rsp[0], F_DUPFD_CLOEXEC, 10);
        ans_ = fcntl(ans[1], F_DUPFD_CLOEXEC, 10);
        // The new pipes may occupy 3 and 4 themselves. With 3 to 6 free, rsp is {3, 4} and this
        // replaces its read end on 3, which is why the copies above have to be made first.
        ASSERT_EQ(dup2(rsp[1], 3), 3);
        ASSERT_EQ(dup2(ans[0], 4), 4);
        // 3 and 4 now hold the ends the callbacks use, so they are spared even if a pipe was
        // created on those numbers.
        for (int fd : {rsp[0], rsp[1], ans[0], ans[1]})
            if (fd != 3 && fd != 4) close(fd);
        State& st = S();
        // The state outlives a test, so counters and flags set by an earlier one must not carry
        // over.
        st = State{};
    }
    void TearDown() override {
        close(rsp_);
        close(ans_);
        close(3);
        close(4);
        // Descriptors that were closed before the test stay closed; the others get their original
        // back, and then the spare copy is released.
        for (auto [saved, fd] : {std::pair{saved3_, 3}, std::pair{saved4_, 4}}) {
            if (saved < 0) continue;
            dup2(saved, fd);
            close(saved);
        }
    }
    // Everything the callbacks wrote so far.
    Bytes Sent() {
        Bytes b;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(rsp_, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
        return b;
    }
    // Answers go in before the call: the pipe holds them until it reads.
    void Answer(const Bytes& b) { ASSERT_EQ(write(ans_, b.data(), b.size()), ssize_t(b.size())); }
    // Drops the answer bytes the callbacks left unread and counts them.
    size_t UnreadAnswers() {
        size_t total = 0;
        uint8_t buf[256];
        ssize_t n;
        while ((n = read(4, buf, sizeof buf)) > 0) total += size_t(n);
        return total;
    }

    int rsp_ = -1, ans_ = -1, saved3_ = -1, saved4_ = -1;
};

TEST_F(NoticeBytes, Questions) {
    // An answer starts with the code of the notice it belongs to, followed by its value.
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_GETKBRD), U32(0x141)}));
    char key[2] = {'x', 'x'};
    // The wait flag 5 goes out as 1. Both bytes of key start as 'x', so the check shows that the
    // character and the terminator are each written.
    zol_uicb_cb_GetKbrd(5, 0, key);
    EXPECT_EQ(key[0], 'A');
    EXPECT_EQ(key[1], '\0');
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_GETKBRD), U8(1)}));

    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_MOREQUERY), U8(7)}));
    // This choice is returned unchanged, while the reset answer below is reduced to 0 or 1, so 3
    // becomes 1.
    EXPECT_EQ(zol_uicb_cb_MoreQuery(), 7);
    EXPECT_EQ(Sent(), U32(ZOL_OPS_RSP_NOTICE_MOREQUERY));

    for (uint8_t a : {0, 3}) {
        Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM), U8(a)}));
        EXPECT_EQ(zol_uicb_cb_ResetSessionConfirm(), a ? 1 : 0);
        EXPECT_EQ(Sent(), U32(ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM));
    }

    Answer(U32(ZOL_OPS_RSP_NOTICE_MODAL_MSG));
    zol_uicb_cb_ModalMsg("Title", "Some text", 1, 0);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_MODAL_MSG), U8(1), U8(0), Str("Title"), Str("Some text")}));
    Answer(U32(ZOL_OPS_RSP_NOTICE_MODAL_MSG));
    // Null strings are sent as empty ones, and the flag 9 is reduced to 1.
    zol_uicb_cb_ModalMsg(nullptr, nullptr, 0, 9);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_MODAL_MSG), U8(0), U8(1), Str(""), Str("")}));
    EXPECT_EQ(UnreadAnswers(), 0u);
}

TEST_F(NoticeBytes, ExitConfirmCounter) {
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM), U8(0)}));
    EXPECT_EQ(zol_uicb_cb_ExitConfirm(), 0);
    EXPECT_EQ(S().exit_confirm_count, 0);
    zol_uicb_cb_ExitDone();  // not confirmed: the counter stays
    EXPECT_EQ(S().exit_confirm_count, 0);
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM), U8(1)}));
    EXPECT_EQ(zol_uicb_cb_ExitConfirm(), 1);
    EXPECT_EQ(S().exit_confirm_count, 1);
    zol_uicb_cb_ExitDone();
    EXPECT_EQ(S().exit_confirm_count, 2);
    // The done notice goes out both times, even after a declined exit; only the counter depends on
    // the confirmation.
    EXPECT_EQ(Sent(), Cat({U32(20), U32(21), U32(20), U32(21)}));
}

// An answer for another question, or none at all, is a channel failure.
TEST_F(NoticeBytes, WrongOrMissingAnswerTakesTheAbortPath) {
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM), U8(1)}));
    // This call meets the code of another question. The next one finds too few bytes left for a
    // code and fails as well.
    EXPECT_THROW(zol_uicb_cb_MoreQuery(), Aborted);
    EXPECT_THROW(zol_uicb_cb_ResetSessionConfirm(), Aborted);
}

// No answers are queued here, as these notices expect none.
TEST_F(NoticeBytes, EventBodies) {
    ZOL_IDENT id{nullptr, const_cast<char*>("MYFUNC"), 6};
    // The function flag 4 goes out as 1, whereas the id 77 further down keeps its value as a full
    // 32-bit number.
    zol_uicb_cb_NewZOLRoutine(&id, 4, 0);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_NEWZOLRTN), U8(1), U8(0), Str("MYFUNC")}));
    zol_uicb_cb_DeathHint(3);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_DEATHHINT), U8(1)}));
    zol_uicb_cb_BMLNotify(77, "desc", "value");
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_BMLNOTIFY), U32(77), Str("desc"), Str("value")}));
    zol_uicb_cb_HelpTopic(nullptr);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_HELPTOPIC), Str("")}));
    zol_uicb_cb_HelpTopic("PRINT");
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_HELPTOPIC), Str("PRINT")}));
    // A ZOL_STRING goes out with its own length.
    char text[] = "abcdef";
    ZOL_STRING s{3, 0, text};
    // Length 3 limits "abcdef" to "abc", so a callback that searched for the terminator would fail
    // here.
    zol_uicb_cb_PathChange(&s);
    zol_uicb_cb_PromptChange(&s);
    zol_uicb_cb_WorkingDirChange(&s);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_PATH_CHANGE), Str("abc"), U32(ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE),
                           Str("abc"), U32(ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE), Str("abc")}));
    zol_uicb_cb_Delvar("XYZ");
    zol_uicb_cb_WidProcEv();
    zol_uicb_cb_ResetSessionDone();
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_DELVAR), Str("XYZ"), U32(ZOL_OPS_RSP_NOTICE_WIDPROCEV),
                           U32(ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE)}));
}

TEST_F(NoticeBytes, BreakpointNotices) {
    const struct {
        int state;
        uint32_t flags;
    } map[] = {{5, 1}, {9, 2}, {2, 4}, {0, 0}, {7, 0}};
    // States 5, 9 and 2 have a flag; others, such as 7, give 0.
    for (auto m : map) EXPECT_EQ(map_breakpoint_state(m.state), m.flags) << m.state;

    zol_uicb_cb_ShowBreakpoint("/x/a.pro", 12, 9);
    // Without an interpreter record: once, after and on-recompile are 0, no condition.
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT), Str("/x/a.pro"), U32(12), U32(2), U8(0), U32(0),
                           U8(0), Str("")}));
    // A null file name and an active breakpoint command each suppress the notice. One empty read
    // below covers both.
    zol_uicb_cb_ShowBreakpoint(nullptr, 3, 5);
    S().bkpt_cmd_active = 1;
    zol_uicb_cb_ShowBreakpoint("/x/a.pro", 12, 5);
    S().bkpt_cmd_active = 0;
    EXPECT_TRUE(Sent().empty());

    zol_uicb_cb_BreakpointMoved(nullptr, 1, 2);
    EXPECT_TRUE(Sent().empty());
    zol_uicb_cb_BreakpointMoved("/x/a.pro", 4, 6);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED), Str("/x/a.pro"), U32(4), U32(6)}));

    zol_uicb_cb_DebugSend(nullptr, 0, nullptr);
    EXPECT_TRUE(Sent().empty());
    zol_uicb_cb_DebugSend(nullptr, 8, nullptr);
    const uint32_t code = uint32_t(ZOL_SysvErrorCodeValue());
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_DEBUG_SEND), Str(""), U32(8), Str(""), U32(code)}));
    zol_uicb_cb_DebugSend("/x/b.pro", 2, "MOD");
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_DEBUG_SEND), Str("/x/b.pro"), U32(2), Str("MOD"), U32(code)}));
}

// Without option 0x100 the compile-error notice reads no answer; with it, it
// waits for the acknowledgement.
TEST_F(NoticeBytes, CompileErrorAcknowledgement) {
    const Bytes body = Cat({U32(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR), Str("/x/c.pro"), U32(3), U32(9), U32(1)});
    Answer(U32(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR));
    zol_uicb_cb_ShowCompilerErr("/x/c.pro", 3, 9, 1);
    EXPECT_EQ(Sent(), body);
    // Counting also removes these four bytes. Left in place, they would serve as the
    // acknowledgement that the last call must not find.
    EXPECT_EQ(UnreadAnswers(), 4u);  // the acknowledgement was not read

    S().client_options = 0x100;
    Answer(U32(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR));
    zol_uicb_cb_ShowCompilerErr("/x/c.pro", 3, 9, 1);
    EXPECT_EQ(Sent(), body);
    EXPECT_EQ(UnreadAnswers(), 0u);
    EXPECT_THROW(zol_uicb_cb_ShowCompilerErr("/x/c.pro", 3, 9, 1), Aborted);  // no acknowledgement
}

TEST_F(NoticeBytes, FileNoticesSendFullPaths) {
    char expected[1025] = {0};
    // The expected path comes from the library itself, so the test does not depend on the current
    // directory. The check for a non-empty result keeps two empty strings from passing as a match.
    ZOL_GetFullFilePath("some_file", expected, ".pro", 1);
    ASSERT_STRNE(expected, "");
    // Blanks, tabs and both kinds of quote are stripped from the ends before the path is
    // completed.
    zol_uicb_cb_OpenFile(" \t'some_file'\" ", 7);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_OPEN_FILE), Str(expected), U8(1)}));
    zol_uicb_cb_OpenFile("", 1);
    zol_uicb_cb_OpenFile(nullptr, 1);
    EXPECT_TRUE(Sent().empty());
    // Unlike the open-file notice, this one is still sent when no name is left, with an empty
    // string.
    zol_uicb_cb_CompilerOpenFile(nullptr);
    zol_uicb_cb_CompilerOpenFile("  ''  ");
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE), Str(""),
                           U32(ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE), Str("")}));
    zol_uicb_cb_CompilerOpenFile("'some_file'");
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE), Str(expected)}));
}

TEST_F(NoticeBytes, LineRequests) {
    // One byte more than the capacity of 16 given below, which leaves room for a terminator.
    char buf[17];
    char prompt[] = "Enter: ";
    ZOL_RLINE_STATE rl{};
    rl.prompt = prompt;
    rl.prompt_len = 7;
    rl.buf = buf;
    rl.capacity = 16;
    // Not requested: no line, nothing sent.
    EXPECT_EQ(read_line_notice(&rl, false), 0);
    EXPECT_EQ(read_line_notice(&rl, true), 0);
    EXPECT_TRUE(Sent().empty());

    S().want_ioline = 1;
    S().want_progline = 1;
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_READIOLINE), Str("typed text")}));
    EXPECT_EQ(read_line_notice(&rl, false), 1);
    EXPECT_STREQ(buf, "typed text");
    EXPECT_EQ(rl.len, 10);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_READIOLINE), Str("Enter: ")}));
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_READPROGLINE), Str("")}));
    // An empty line counts as a line: the result is 1 with length 0, while 0 means that there was
    // no line.
    EXPECT_EQ(read_line_notice(&rl, true), 1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(rl.len, 0);
    EXPECT_EQ(Sent(), Cat({U32(ZOL_OPS_RSP_NOTICE_READPROGLINE), Str("Enter: ")}));
    // A line longer than the interpreter's buffer is a failure, not an overflow.
    Answer(Cat({U32(ZOL_OPS_RSP_NOTICE_READIOLINE), Str(std::string(40, 'x'))}));
    // Forty characters exceed the capacity of 16, so the call aborts.
    EXPECT_THROW(read_line_notice(&rl, false), Aborted);
}

}  // namespace
