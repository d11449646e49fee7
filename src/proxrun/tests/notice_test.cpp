// Notices and the answers to questions.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"


namespace proxrun_test {
namespace {

// Sends language statements to a server process and checks which notices reach the client, in what
// order and with what bodies, and how the client's answers change the outcome. A test chooses its
// notices in Options before the Server is built, starts it, runs statements with Stmt and then
// reads NoticeCodes, notices and Output. Notices pile up until ClearNotices, so a step that
// compares an exact list clears the earlier ones first, while Output hands out just the text since
// the last call. Answers such as exit_confirm or more_choice must be set before the statement that
// raises the question.
std::vector<ZOL_OPS_RSP_T> AllNotices() {
    std::vector<ZOL_OPS_RSP_T> v;
    // Walks the numeric range, so it covers everything only while exit-confirm stays the lowest
    // notice code and delvar the highest; a code added outside these two would be absent from the
    // tests that request all notices.
    for (int c = ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM; c <= ZOL_OPS_RSP_NOTICE_DELVAR; ++c)
        v.push_back(static_cast<ZOL_OPS_RSP_T>(c));
    return v;
}

// Each case must raise exactly one notice. As all of them are requested, a stray extra notice
// fails the comparison just as a missing one does.
TEST(Notice, EventNoticesCarryTheirBodies) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = AllNotices();
    Server s(o);
    ASSERT_TRUE(s.Start());
    char dir[] = "/tmp/proxrun_wd_XXXXXX";
    // mkdtemp replaces the X characters in place, so dir has to be a writable array and has to be
    // filled before the case table below copies its text.
    ASSERT_TRUE(mkdtemp(dir));

    struct Case {
        std::string stmt;
        ZOL_OPS_RSP_T code;
        std::string text;  // the notice's text field
    };
    // The CD case leaves the server inside dir, which the check after the loop depends on. DELVAR
    // reports the variable in upper case, so v comes back as V.
    const Case cases[] = {
        {"!PROMPT = 'P> '", ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE, "P> "},
        {std::string("CD, '") + dir + "'", ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE, dir},
        {"v = 1 & DELVAR, v", ZOL_OPS_RSP_NOTICE_DELVAR, "V"},
        {"WIDGET_PROCESS_EVENTS", ZOL_OPS_RSP_NOTICE_WIDPROCEV, ""},
        {std::string("!PATH = '") + dir + ":.'", ZOL_OPS_RSP_NOTICE_PATH_CHANGE, std::string(dir) + ":."},
    };
    for (const Case& c : cases) {
        s.ClearNotices();
        Reply r = s.Stmt(c.stmt);
        ASSERT_TRUE(r.ok) << c.stmt;
        // The two results differ: ok says that the command was answered, error_state says whether
        // the statement itself failed. A statement with an error can still have ok set.
        EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0) << c.stmt << ": " << s.Output();
        ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{c.code}) << c.stmt;
        // Element 0 can be read because the list comparison above has already required exactly one
        // notice.
        const ZOL_OPS_RSPDATA& b = *s.notices()[0].body;
        switch (c.code) {
            case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE: EXPECT_EQ(b.notice_prompt_change.prompt, c.text); break;
            case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE:
                EXPECT_EQ(b.notice_workingdir_change.workingdir, c.text);
                break;
            case ZOL_OPS_RSP_NOTICE_DELVAR: EXPECT_EQ(b.notice_delvar.var, c.text); break;
            case ZOL_OPS_RSP_NOTICE_PATH_CHANGE:
                // The path comes with its own length, so the string is built from path and len
                // instead of relying on a terminator.
                EXPECT_EQ(std::string(b.notice_path_change.path, size_t(b.notice_path_change.len)), c.text);
                break;
            // The widget event has no text to compare; its code was checked above.
            default: break;
        }
    }
    // The notice only shows what the server reported. This asks for the directory of the process
    // itself, so a notice sent without a real change would be caught.
    EXPECT_EQ(ProcessCwd(s.pid()), std::string(dir));
    EXPECT_TRUE(s.Shutdown());
    rmdir(dir);
}

// Notices that were not requested are never sent.
TEST(Notice, UnrequestedNoticesStayAway) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_DELVAR};
    Server s(o);
    ASSERT_TRUE(s.Start());
    // The prompt change and the widget event both raise notices when requested, as the test above
    // shows, so the empty list after them means that they were filtered out.
    ASSERT_TRUE(s.Stmt("!PROMPT = 'Q> '").ok);
    ASSERT_TRUE(s.Stmt("WIDGET_PROCESS_EVENTS").ok);
    EXPECT_TRUE(s.notices().empty());
    // The requested notice still arrives, which rules out that the list was empty because no
    // notices were getting through at all.
    ASSERT_TRUE(s.Stmt("w = 2 & DELVAR, w").ok);
    EXPECT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_DELVAR});
    EXPECT_TRUE(s.Shutdown());
}

// New routines are announced only once the client has fetched a name list.
TEST(Notice, RoutineNoticesStartAfterANameList) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_NEWZOLRTN};
    Server s(o);
    ASSERT_TRUE(s.Start());
    // NEWZOLRTN is requested, yet this routine stays unannounced because no name list has been
    // fetched.
    ASSERT_TRUE(s.Stmt("PRO first_one\nEND").ok);
    EXPECT_TRUE(s.notices().empty());
    ZOL_OPS_ERRSTATE err{};
    // The call issues the command and Wait collects its reply. Both must finish before the next
    // routine is compiled, since the fetched list is what turns the announcements on.
    ASSERT_TRUE(ZOL_OPSCmdGetids(s.state(), ZOL_OPS_GETIDS_USERPRO, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_GETIDS).ok);
    Reply r = s.Stmt("FUNCTION second_one\nRETURN, 1\nEND");
    ASSERT_TRUE(r.ok);
    // A single entry also shows that first_one is not announced late, once the list has been
    // fetched.
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_NEWZOLRTN}) << s.Output();
    const auto& n = s.notices()[0].body->notice_newzolrtn;
    // The name arrives in upper case, and is_fcn is 1 because the source says FUNCTION and not
    // PRO.
    EXPECT_STREQ(n.name, "SECOND_ONE");
    EXPECT_EQ(n.is_fcn, 1);
    EXPECT_EQ(n.is_sys, 0);
    EXPECT_TRUE(s.Shutdown());
}

// The exit question: "no" keeps the interpreter running, "yes" ends the
// executive with the exit-done notice, and later statements are refused.
TEST(Notice, ExitQuestionAndItsAnswers) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, ZOL_OPS_RSP_NOTICE_EXIT_DONE};
    Server s(o);
    ASSERT_TRUE(s.Start());
    // The question arrives while Stmt is waiting for its reply, so the answer has to be in place
    // beforehand.
    s.exit_confirm = 0;
    Reply r = s.Stmt("EXIT");
    ASSERT_TRUE(r.ok);
    // A declined exit is an ordinary success: the reply is ok and exit_seen stays 0.
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 0);
    EXPECT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM});
    ASSERT_TRUE(s.Stmt("PRINT, 'still here'").ok);
    // The exact match also shows that the declined EXIT printed nothing of its own.
    EXPECT_EQ(s.Output(), "still here\n");

    s.ClearNotices();
    s.exit_confirm = 1;
    r = s.Stmt("EXIT");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 1);
    EXPECT_EQ(s.NoticeCodes(),
              (std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, ZOL_OPS_RSP_NOTICE_EXIT_DONE}));

    r = s.Stmt("PRINT, 'too late'");
    // The refused statement still has a body, so exit_seen can be read although ok is false. The
    // output check below confirms that the statement did not run.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.errcode, ZOL_OPS_ERR_EXITSEEN);
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 1);
    EXPECT_EQ(s.Output().find("too late"), std::string::npos);
    // Taken before the shutdown, because the check after it needs the number of a process that has
    // already ended.
    pid_t pid = s.pid();
    EXPECT_TRUE(s.Shutdown());
    EXPECT_TRUE(ProcessGone(pid));
}

// Without the exit-done notice the server still tells the client that a
// confirmed exit is over.
TEST(Notice, ConfirmedExitWithoutDoneCallbackSendsDoneOnce) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM};
    Server s(o);
    ASSERT_TRUE(s.Start());
    // No answer is set here; the default one confirms the exit, as exit_seen shows.
    Reply r = s.Stmt("EXIT");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.exit_seen, 1);
    ZOL_OPS_ERRSTATE err{};
    // A further command after the exit gives a second done notice the chance to turn up, so the
    // comparison below proves that it is sent once. It also shows that this command is still
    // answered after an exit, unlike a statement.
    ASSERT_TRUE(ZOL_OPSCmdGetErrorCode(s.state(), &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_GETZOLERRCODE).ok);
    EXPECT_EQ(s.NoticeCodes(),
              (std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, ZOL_OPS_RSP_NOTICE_EXIT_DONE}));
    EXPECT_TRUE(s.Shutdown());
}

TEST(Notice, ResetSessionQuestion) {
    SKIP_WITHOUT_LANG();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE};
    Server s(o);
    ASSERT_TRUE(s.Start());
    // This variable is the probe: it has to survive a declined reset and be gone after a confirmed
    // one.
    ASSERT_TRUE(s.Stmt("keep = 5").ok);
    s.reset_confirm = 0;
    ASSERT_TRUE(s.Stmt(".RESET_SESSION").ok);
    EXPECT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM});
    // The explicit format leaves no padding around the number, so the output can be compared
    // exactly.
    ASSERT_TRUE(s.Stmt("PRINT, keep, FORMAT='%d'").ok);
    EXPECT_EQ(s.Output(), "5\n");

    s.ClearNotices();
    s.reset_confirm = 1;
    ASSERT_TRUE(s.Stmt(".RESET_SESSION").ok);
    EXPECT_EQ(s.NoticeCodes(), (std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM,
                                                           ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE}));
    Reply r = s.Stmt("PRINT, keep");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 1);  // the variable went with the session
    EXPECT_TRUE(s.Shutdown());
}

// Compiling a file names it (full path); a syntax error is shown, and with
// option 0x100 the server waits for the acknowledgement.
TEST(Notice, CompileNoticesWithAndWithoutAcknowledgement) {
    SKIP_WITHOUT_LANG();
    char dir[] = "/tmp/proxrun_comp_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string good = std::string(dir) + "/goodone.pro";
    const std::string bad = std::string(dir) + "/badone.pro";
    FILE* f = fopen(good.c_str(), "w");
    fputs("PRO goodone\n  a = 1\nEND\n", f);
    fclose(f);
    f = fopen(bad.c_str(), "w");
    fputs("PRO badone\n  a = = 1\nEND\n", f);
    fclose(f);
    // Both modes must give the same notices and results. The option is set before the Server is
    // built, so each mode needs a server of its own.
    for (uint32_t ack : {0u, uint32_t(ZOL_OPS_OPT_COMPILE_ERR_ACK)}) {
        Options o;
        o.notices = {ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE, ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR};
        o.channel_options = ack;
        Server s(o);
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Stmt(".COMPILE " + good).ok);
        ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE});
        EXPECT_EQ(std::string(s.notices()[0].body->notice_compiler_open_file.fname), good);
        // Without this the open-file notice of the good file would stay at index 0 and shift the
        // indexes used below.
        s.ClearNotices();
        Reply r = s.Stmt(".COMPILE " + bad);
        ASSERT_TRUE(r.ok) << "ack " << ack;
        EXPECT_EQ(r.body->cmd_zolstmt.error_state, 1);
        // The file is named, then the error shown (the language may show it
        // more than once, e.g. as it starts and ends the report).
        auto codes = s.NoticeCodes();
        // At least two entries are required before codes[0] and notices()[1] are read.
        ASSERT_GE(codes.size(), 2u) << s.Output();
        EXPECT_EQ(codes[0], ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE);
        for (size_t i = 1; i < codes.size(); ++i) {
            ASSERT_EQ(codes[i], ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR);
            const auto& ce = s.notices()[i].body->notice_show_compile_err;
            EXPECT_EQ(std::string(ce.fname), bad);
            EXPECT_EQ(ce.lineno, 2);
            EXPECT_EQ(ce.charno, 7);
        }
        // Only the first error notice is required to have start set; later ones may differ.
        EXPECT_EQ(s.notices()[1].body->notice_show_compile_err.start, 1);
        // The channel is in step afterwards (an unanswered wait would hang here).
        ASSERT_TRUE(s.Stmt("PRINT, 'next'").ok) << "ack " << ack;
        EXPECT_NE(s.Output().find("next"), std::string::npos);
        EXPECT_TRUE(s.Shutdown());
    }
    // rmdir removes only an empty directory, so both files have to go first.
    unlink(good.c_str());
    unlink(bad.c_str());
    rmdir(dir);
}

// Reading a line from the client while a statement runs.
TEST(Notice, InputLineQuestion) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_READIOLINE};
    Server s(o);
    ASSERT_TRUE(s.Start());
    s.io_line = "hello there";
    // READ raises its question in the middle of this statement, so the client answers from inside
    // Stmt, before the final reply arrives.
    Reply r = s.Stmt("line = '' & READ, line, PROMPT='Say: ' & PRINT, line");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_READIOLINE});
    EXPECT_STREQ(s.notices()[0].body->notice_readioline.prompt, "Say: ");
    // The prompt travels in the notice alone; it must not show up in the output as well.
    EXPECT_EQ(s.Output(), "hello there\n");
    EXPECT_TRUE(s.Shutdown());
}

// Without notice 22 an input request yields no line and sends nothing.
TEST(Notice, InputLineNotRequestedGivesNoLine) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    Server s;
    ASSERT_TRUE(s.Start());
    // The statement has to complete on its own here, because no question goes out that a client
    // could answer.
    Reply r = s.Stmt("line = '' & READ, line");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(s.notices().empty());
    EXPECT_TRUE(s.Shutdown());
}

// Breakpoints set by statements are shown; those set by the client are not
// (the command's test).
TEST(Notice, BreakpointSetByAStatementIsShown) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    ProFile src("proxrun_bps", "PRO BPS\n  a = 1\n  b = 2\nEND\n");
    ASSERT_TRUE(src.ok());
    const char* path = src.path();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT};
    Server s(o);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Stmt(std::string(".COMPILE ") + path).ok);
    ASSERT_TRUE(s.Stmt(std::string("BREAKPOINT, '") + path + "', 2").ok);
    // Compiling raises no entry here because the open-file notice was not requested, so the
    // breakpoint's notice stands alone without a clear.
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT});
    const auto& b = s.notices()[0].body->notice_show_breakpoint;
    EXPECT_EQ(std::string(b.fname), path);
    EXPECT_EQ(b.lineno, 2);
    EXPECT_EQ(b.break_flags, ZOL_OPS_BKPT_ENABLE);
    // The statement gave no condition, and that arrives as an empty string.
    EXPECT_STREQ(b.break_cond, "");
    EXPECT_TRUE(s.Shutdown());
}

// The questions of language built-ins, each with its answer.
TEST(Notice, QuestionsOfBuiltins) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    Options o;
    o.notices = AllNotices();
    Server s(o);
    ASSERT_TRUE(s.Start());

    s.kbrd_char = 0x141;  // only the low byte reaches the interpreter
    Reply r = s.Stmt("k = GET_KBRD(1) & PRINT, k");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_GETKBRD});
    EXPECT_EQ(s.notices()[0].body->notice_getkbrd.should_wait, 1);
    // 0x141 cut to its low byte is 0x41, the letter A; the higher bit is dropped on the way.
    EXPECT_EQ(s.Output(), "A\n");

    s.ClearNotices();
    r = s.Stmt("m = DIALOG_MESSAGE('Disk full', TITLE='Warning', /INFORMATION) & PRINT, m");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_MODAL_MSG});
    const auto& mm = s.notices()[0].body->notice_modal_msg;
    EXPECT_EQ(mm.is_info, 1);
    EXPECT_EQ(mm.will_exit, 0);
    EXPECT_STREQ(mm.title, "Warning");
    EXPECT_STREQ(mm.text, "Disk full");
    EXPECT_EQ(s.Output(), "OK\n");

    // A routine typed at the prompt asks for its lines as program lines.
    s.ClearNotices();
    // Handed out one per question, in this order. END closes the routine, so two lines mean
    // exactly two notices.
    s.prog_lines = {"PRINT, 'typed body'", "END"};
    r = s.Stmt("PRO typed_here");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(s.NoticeCodes(),
              (std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_READPROGLINE, ZOL_OPS_RSP_NOTICE_READPROGLINE}));
    s.ClearNotices();
    // Running the routine proves that the typed lines were really compiled as its body.
    ASSERT_TRUE(s.Stmt("typed_here").ok);
    EXPECT_EQ(s.Output(), "typed body\n");
    EXPECT_TRUE(s.Shutdown());
}

// Paged output: after each page the client chooses to stop or go on.
TEST(Notice, MoreQueryPagesOutput) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_MOREQUERY};
    Server s(o);
    ASSERT_TRUE(s.Start());
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdSetTTYDims(s.state(), 3, 80, &err));  // pages of two lines
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_SETTTYDIMS).ok);
    // Choice 0 stops the listing after the first page, so c, d and e are not printed.
    s.more_choice = 0;
    ASSERT_TRUE(s.Stmt("MORE, ['a', 'b', 'c', 'd', 'e']").ok);
    EXPECT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_MOREQUERY});
    EXPECT_EQ(s.Output(), "a\nb\n");
    s.ClearNotices();
    s.more_choice = 1;
    ASSERT_TRUE(s.Stmt("MORE, ['a', 'b', 'c', 'd', 'e']").ok);
    // Five items in pages of two give a b, c d and e. The question comes after b and after d, and
    // none follows the last item.
    EXPECT_EQ(s.NoticeCodes().size(), 2u);
    EXPECT_EQ(s.Output(), "a\nb\nc\nd\ne\n");
    EXPECT_TRUE(s.Shutdown());
}

TEST(Notice, HostNotificationHelpAndEdit) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    char dir[] = "/tmp/proxrun_edit_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/editme.pro";
    FILE* f = fopen(file.c_str(), "w");
    fputs("PRO editme\nEND\n", f);
    fclose(f);
    Options o;
    o.notices = AllNotices();
    Server s(o);
    ASSERT_TRUE(s.Start());

    ASSERT_TRUE(s.Stmt("BRIDGE_NOTIFY, 'SetCurrentCursor', 'busy'").ok);
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_BMLNOTIFY});
    EXPECT_STREQ(s.notices()[0].body->notice_bmlnotify.desc, "SetCurrentCursor");
    EXPECT_STREQ(s.notices()[0].body->notice_bmlnotify.value, "busy");
    EXPECT_EQ(s.notices()[0].body->notice_bmlnotify.hvid, 0u);

    s.ClearNotices();
    ASSERT_TRUE(s.Stmt("ONLINE_HELP, 'PRINT'").ok);
    // Help without a topic still sends a notice, with an empty string as its topic.
    ASSERT_TRUE(s.Stmt("ONLINE_HELP").ok);
    ASSERT_EQ(s.NoticeCodes(),
              (std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_HELPTOPIC, ZOL_OPS_RSP_NOTICE_HELPTOPIC}));
    EXPECT_STREQ(s.notices()[0].body->notice_helptopic.topic, "PRINT");
    EXPECT_STREQ(s.notices()[1].body->notice_helptopic.topic, "");

    // The open-file notice names the full path (found on the path, ".pro" added).
    s.ClearNotices();
    ASSERT_TRUE(s.Stmt(std::string("!PATH = '") + dir + "'").ok);
    // Setting the path raises a path-change notice of its own, as all notices are requested here,
    // so the list is cleared again before the edit.
    s.ClearNotices();
    Reply r = s.Stmt(".EDIT editme");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.body->cmd_zolstmt.error_state, 0) << s.Output();
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_OPEN_FILE});
    EXPECT_EQ(s.notices()[0].body->notice_open_file.is_compiled, 0);
    EXPECT_NE(std::string(s.notices()[0].body->notice_open_file.fname).find("editme.pro"), std::string::npos);
    // A leading slash shows that the short name was turned into an absolute path.
    EXPECT_EQ(s.notices()[0].body->notice_open_file.fname[0], '/');
    EXPECT_TRUE(s.Shutdown());
    unlink(file.c_str());
    rmdir(dir);
}

// A breakpoint set by the client stops a routine: the debug-send notice names
// the place, the statement is answered at the stop, and ".CONT" goes on.
TEST(Notice, BreakpointStopAndContinue) {
    SKIP_WITHOUT_LANG();
    SKIP_WITHOUT_EXEC();
    ProFile src("proxrun_stop", "PRO STOPHERE\n  PRINT, 'before'\n\n  PRINT, 'after'\nEND\n");
    ASSERT_TRUE(src.ok());
    const char* path = src.path();
    Options o;
    o.notices = {ZOL_OPS_RSP_NOTICE_DEBUG_SEND, ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED,
                 ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT};
    Server s(o);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Stmt(std::string(".COMPILE ") + path).ok);
    ZOL_OPS_BKPTINFO_T e;
    // Every field not set below starts at zero, so the entry has no leftover stack bytes in it.
    memset(&e, 0, sizeof e);
    e.lineno = 3;  // an empty line: the breakpoint moves to line 4
    e.break_flags = ZOL_OPS_BKPT_ENABLE;
    ZOL_OPS_ERRSTATE err{};
    ASSERT_TRUE(ZOL_OPSCmdUpdateBreakpoints(s.state(), path, &e, 1, 0, &err));
    ASSERT_TRUE(s.Wait(ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS).ok);
    // Show-breakpoint is requested too; its absence proves that a breakpoint set by the client is
    // not shown back to it.
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED});
    const auto& mv = s.notices()[0].body->notice_breakpoint_moved;
    EXPECT_EQ(mv.old_lineno, 3);
    EXPECT_EQ(mv.new_lineno, 4);

    s.ClearNotices();
    Reply r = s.Stmt("STOPHERE");
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(s.NoticeCodes(), std::vector<ZOL_OPS_RSP_T>{ZOL_OPS_RSP_NOTICE_DEBUG_SEND});
    const auto& ds = s.notices()[0].body->notice_debug_send;
    EXPECT_EQ(std::string(ds.fname), path);
    EXPECT_EQ(ds.lineno, 4);
    EXPECT_STREQ(ds.module, "STOPHERE");
    // Kept in a variable because reading the output takes it, and both checks need the same text.
    std::string out = s.Output();
    EXPECT_NE(out.find("before"), std::string::npos);
    EXPECT_EQ(out.find("after"), std::string::npos);

    r = s.Stmt(".CONT");
    ASSERT_TRUE(r.ok);
    // Only text printed since the stop is seen here, so "after" must come from the resumed
    // routine.
    EXPECT_NE(s.Output().find("after"), std::string::npos);
    EXPECT_TRUE(s.Shutdown());
}

}  // namespace
}  // namespace proxrun_test
