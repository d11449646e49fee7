// Statements through the C interface: output, notices, errors and their texts.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zol/zol.h>

#include <string>

#include "bml_fixture.h"

namespace {
// Runs statements through the C calls and checks the three ways a result comes back: printed
// lines, command notices and the return code with its last-error text. The callbacks given to the
// bridge record into g_col, which the tests read back after each statement. Statements mostly run
// between BeginTransaction and EndTransaction, because printed lines reach the output callbacks
// only inside a transaction and EndTransaction also resets the last error. The length-limit text
// below is compared whole, so its double spaces count.
const char kSzTooLong[] =
    "Command exceeds the maximum bridge command length of 4096.  (Each occurrence of a single quote is "
    "replaced "
    "with two single quotes during command processing.  This may cause the expanded command length to exceed "
    "the "
    "allowed maximum.)";

std::vector<std::string> Texts(const std::vector<OutputLine>& v) {
    std::vector<std::string> t;
    for (auto& o : v) t.push_back(o.text);
    return t;
}

// A native procedure that stops like the debugger does (code -913).
void HaltProc(int, ZOL_VPTR*, char*) { ZOL_Message(-913, ZOL_MSG_LONGJMP, "BMLTEST_HALT"); }
}  // namespace

TEST_F(BmlTest, OutputAndNoticesArriveInOrderWithTheOwnersCookie) {
    IZOLInteractive* ia = Ia();
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    // Only the address of tag matters: it must come back unchanged as the user data of each
    // notice.
    int tag = 0;
    ia->RegisterCmdNoticeCallback(c, TestNoticeCB, &tag);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'one'"), 0) << LastError();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "FOR i = 1, 3 DO PRINT, 'line' + STRTRIM(i, 2)"), 0) << LastError();
    // The silent variant still delivers its printed line to both callbacks, so "two" is expected
    // last.
    ASSERT_EQ(ZOL_BML_SilentExecuteString(c, "PRINT, 'two'"), 0) << LastError();
    ASSERT_EQ(ZOL_BML_EndTransaction(c), 0);

    const std::vector<std::string> want = {"one", "line1", "line2", "line3", "two"};
    auto out = g_col.Outputs();
    EXPECT_EQ(Texts(out), want);
    for (auto& o : out) EXPECT_EQ(o.cookie, c);
    auto notices = g_col.Notices();
    ASSERT_EQ(notices.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(notices[i].cookie, c);
        EXPECT_EQ(notices[i].code, BML_CMDNOTICE_ZOLOUTPUT);
        EXPECT_EQ(notices[i].text, want[i]);
        EXPECT_EQ(notices[i].udata, &tag);
    }
}

TEST_F(BmlTest, OutputOutsideATransactionReachesOnlyTheFirstWrappersNotices) {
    IZOLInteractive* ia = Ia();
    ZOL_BML_COOKIE_T a = NewWrapper();
    ZOL_BML_COOKIE_T b = NewWrapper();
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    ia->RegisterCmdNoticeCallback(a, TestNoticeCB, nullptr);
    ia->RegisterCmdNoticeCallback(b, TestNoticeCB, nullptr);
    // The statement runs on b, yet the single notice carries a's cookie, and the output callback
    // gets nothing because no transaction is open.
    ASSERT_EQ(ZOL_BML_ExecuteString(b, "PRINT, 'free'"), 0) << LastError();
    EXPECT_TRUE(g_col.Outputs().empty());
    auto n = g_col.Notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].cookie, a);
    EXPECT_EQ(n[0].text, "free");
}

TEST_F(BmlTest, EveryRegisteredOutputCallbackIsCalledOnce) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_RegisterOutputCallback(TestOutputCB);
    ZOL_BML_RegisterOutputCallback(TestOutputCB2);
    ZOL_BML_RegisterOutputCallback(TestOutputCB);  // a second reference, not a second call
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'x'"), 0) << LastError();
    auto out = g_col.Outputs();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].cookie, c);
    // The second callback's record is expected with the negated cookie, which tells the two apart;
    // the order is that of first registration.
    EXPECT_EQ(out[1].cookie, -c);
    // TestOutputCB holds two references here, so this call drops one and 'y' still yields two
    // records. Only the next unregister removes it.
    ZOL_BML_UnregisterOutputCallback(TestOutputCB);
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'y'"), 0);
    EXPECT_EQ(g_col.Outputs().size(), 2u);
    ZOL_BML_UnregisterOutputCallback(TestOutputCB);
    ZOL_BML_UnregisterOutputCallback(TestOutputCB2);
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'z'"), 0);
    EXPECT_TRUE(g_col.Outputs().empty());
    ZOL_BML_EndTransaction(c);
}

TEST_F(BmlTest, ErrorsCarryTheInterpretersCodeAndText) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    int code = 0;
    int rc = ZOL_BML_ExecuteString(c, "y = undefined_zz + 1");
    EXPECT_LT(rc, 0);
    std::string text = LastError(&code);
    // The code stored with the error must equal the statement's own return value. The text names
    // the variable in upper case although the statement spelled it in lower case.
    EXPECT_EQ(code, rc);
    EXPECT_NE(text.find("UNDEFINED_ZZ"), std::string::npos) << text;

    // The error stays until something replaces it; an empty statement keeps it.
    EXPECT_EQ(ZOL_BML_ExecuteString(c, ""), 0);
    EXPECT_EQ(LastError(), text);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "z = 2"), 0);
    EXPECT_EQ(LastError(), text);

    rc = ZOL_BML_ExecuteString(c, "MESSAGE, 'custom failure'");
    EXPECT_LT(rc, 0);
    EXPECT_NE(LastError().find("custom failure"), std::string::npos) << LastError();

    // A null statement is an error that replaces the stored text, unlike the empty string above,
    // which returns 0 and leaves it alone.
    EXPECT_EQ(ZOL_BML_ExecuteString(c, nullptr), -1);
    EXPECT_EQ(LastError(&code), "Arguments are invalid for this call.");
    EXPECT_EQ(code, -1);
    ZOL_BML_EndTransaction(c);
    EXPECT_EQ(LastError(&code), "");
    EXPECT_EQ(code, 0);
}

TEST_F(BmlTest, StatementLengthLimit) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // "s = '" + text + "'" of exactly 4095 characters.
    std::string fits = "s = '" + std::string(4095 - 6, 'a') + "'";
    // The wrapping takes 6 characters, 5 before the text and 1 after, so 4089 letters give 4095,
    // the longest length accepted. One trailing space makes 4096 and is refused with -1.
    ASSERT_EQ(fits.size(), 4095u);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, fits.c_str()), 0) << LastError();
    std::string over = fits + " ";
    EXPECT_EQ(ZOL_BML_ExecuteString(c, over.c_str()), -1);
    EXPECT_EQ(LastError(), kSzTooLong);
    EXPECT_EQ(ZOL_BML_SilentExecuteString(c, ""), 0);
    ZOL_BML_EndTransaction(c);
}

TEST_F(BmlTest, ADebuggerStopCountsAsSuccess) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_SYSFUN_DEF2 def = {reinterpret_cast<ZOL_SYSRTN_GENERIC>(&HaltProc), "BMLTEST_HALT", 0, 0, 0, nullptr};
    ASSERT_TRUE(ZOL_SysRtnAdd(&def, 0, 1));
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // Starts at 1 so that the 0 expected below proves LastError wrote it.
    int code = 1;
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "BMLTEST_HALT"), 0);
    LastError(&code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "x = 1"), 0);
    ZOL_BML_EndTransaction(c);
}

TEST_F(BmlTest, DebugLevelTwoEchoesStatementsAndOutput) {
    setenv("ZOL_BRIDGE_DEBUG", "2", 1);
    // Empties the stdio buffer first, or text printed earlier would land in the capture file once
    // descriptor 1 is redirected.
    fflush(stdout);
    int saved = dup(1);
    char tmpl[] = "/tmp/bmldbgXXXXXX";
    int fd = mkstemp(tmpl);
    // The name goes at once, but the file lives until its last descriptor is closed, so nothing is
    // left behind if the test fails.
    unlink(tmpl);
    dup2(fd, 1);
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_BML_BeginTransaction(c);
    int rc1 = ZOL_BML_ExecuteString(c, "PRINT, 'hello'");
    int rc2 = ZOL_BML_ExecuteString(c, "q = nothing_here");
    ZOL_BML_EndTransaction(c);
    // Must come before descriptor 1 is restored; otherwise echoed text still in the buffer would
    // go to the real stdout and be missing from the capture.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    unsetenv("ZOL_BRIDGE_DEBUG");
    std::string out;
    // Descriptor 1 was a duplicate of fd and shared its offset, which now stands at the end of the
    // written text, so reading needs a rewind.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    // Results are checked only now, with stdout restored, so failure messages are not swallowed by
    // the capture file.
    EXPECT_EQ(rc1, 0);
    EXPECT_LT(rc2, 0);
    EXPECT_NE(out.find("[-] ExecuteString: PRINT, 'hello'\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[-] hello\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[-] Error: "), std::string::npos) << out;
}
