// Control blocks made from initialisation blocks, and the debug output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "BmlControl.h"

namespace {

// Builds initialisation blocks by hand, passes them to new control objects and checks the
// controls, server directory, argument list and debug levels that come out. The environment is an
// input as well, so tests that depend on it first remove the variables through a guard, which
// removes them again when the test ends. The last two tests cover the debug output, read back by
// pointing descriptor 1 at a temporary file, and the text helpers.
struct EnvGuard {
    explicit EnvGuard(std::initializer_list<const char*> names) : m_names(names) {
        for (const char* n : m_names) unsetenv(n);
    }
    ~EnvGuard() {
        for (const char* n : m_names) unsetenv(n);
    }
    std::vector<const char*> m_names;
};

BML_INIT_DATA Block(int options, int context = 0) {
    // The braces zero what is not set below, so Block(BML_INIT_OPT_OPSEXE_DIR) asks for a
    // directory while its pointer stays null, which is a refusal case.
    BML_INIT_DATA b{};
    b.options = options;
    b.context = static_cast<ZOL_BML_INIT_CONTEXT_E>(context);
    return b;
}

// Captures what is written to descriptor 1 while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        // Text still in the stdio buffer belongs to the real output and would otherwise land in
        // the capture.
        fflush(stdout);
        m_saved = dup(1);
        // mkstemp writes the final name over the X's, so this must be a writable array and not a
        // literal.
        char tmpl[] = "/tmp/bmlcapXXXXXX";
        m_fd = mkstemp(tmpl);
        // The file lives on through its open descriptors and vanishes when they are closed.
        unlink(tmpl);
        dup2(m_fd, 1);
    }
    std::string Take() {
        // Pushes buffered text into the file before descriptor 1 goes back. Take closes both
        // descriptors, so it can be called once.
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        std::string out;
        // Descriptor 1 shared its offset with m_fd, which now stands at the end; without the seek
        // nothing would be read.
        lseek(m_fd, 0, SEEK_SET);
        char buf[512];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        close(m_fd);
        return out;
    }

private:
    int m_saved;
    int m_fd;
};

}  // namespace

TEST(BmlControl, RefusalsCarryTheirText) {
    // The "64" case needs the directory variables unset: the width is understood but has no
    // directory, and that is refused.
    EnvGuard env({"ZOL_BRIDGE_DEBUG", "ZOLDE_ZOLBITS", "ZOLDE_ARCHDIR_ZOL32", "ZOLDE_ARCHDIR_ZOL64"});
    struct Case {
        BML_INIT_DATA block;
        const char* text;
    };
    BML_INIT_DATA capNull = Block(BML_INIT_OPT_CAPTURE);
    capNull.capture.std_out = BML_INIT_CAPTURE_STDOUT_FILE;
    BML_INIT_DATA capBad = Block(BML_INIT_OPT_CAPTURE);
    capBad.capture.std_out = static_cast<ZOL_BML_INIT_CAPTURE_STDOUT_E>(7);
    BML_INIT_DATA args = Block(BML_INIT_OPT_ARGS);
    BML_INIT_DATA arch = Block(BML_INIT_OPT_OPS_ARCH);
    arch.ops_arch = const_cast<char*>("64");
    const Case cases[] = {
        {capNull, "Filename to capture stdout is NULL."},
        {capBad, "Unsupported capture stdout value."},
        {Block(BML_INIT_OPT_ZOLCLIENT_DIR), "The specified ZOL client directory is NULL."},
        {Block(BML_INIT_OPT_OPSEXE_DIR), "The specified OPS server directory is NULL."},
        {args, "Invalid or NULL command line arguments."},
        {arch, "Could not located ZOL bin directory for requested architecture."},
        {Block(BML_INIT_OPT_CONTEXT, 0), "Control not set."},
        {Block(BML_INIT_OPT_CONTEXT, 3), "Unsupported control context."},
        {Block(BML_INIT_OPT_CONTEXT, 9), "Unsupported control context."},
    };
    for (const Case& c : cases) {
        CBmlControl ctl;
        // Here 0 is refusal and 1 success.
        EXPECT_EQ(ctl.Initialize(&c.block), 0) << c.text;
        EXPECT_STREQ(ctl.GetErr(), c.text);
    }
}

TEST(BmlControl, FerruleContextLocksExitAndOpensExchange) {
    EnvGuard env({"ZOL_BRIDGE_DEBUG"});
    CBmlControl ctl;
    BML_INIT_DATA b = Block(BML_INIT_OPT_CONTEXT, BML_INIT_CTX_FERRULE);
    ASSERT_EQ(ctl.Initialize(&b), 1);
    EXPECT_TRUE(ctl.IsControlEnabled(BML_CTRL_LOCK_EXECUTE));
    EXPECT_TRUE(ctl.IsControlEnabled(BML_CTRL_LOCK_ENABLE_SYSRTN));
    EXPECT_TRUE(ctl.IsControlDisabled(BML_CTRL_LOCK_EXIT));
    // Not set at all, which differs from the exit lock above: that one is expected to be disabled.
    EXPECT_FALSE(ctl.IsControlSet(BML_CTRL_LOCK_CALL_METHOD));
    EXPECT_EQ(ctl.GetDataInt(BML_CTRL_INOUT_CHECK), 1);
    EXPECT_TRUE(ctl.IsControlEnabled(BML_CTRL_VAR_EXCHANGE));
    EXPECT_FALSE(ctl.IsControlSet(BML_CTRL_OPSEXE_DIR));
    EXPECT_TRUE(ctl.IsControlContext(BML_INIT_CTX_FERRULE));
    EXPECT_EQ(ctl.GetDataInt(BML_CTRL_DEBUG), -1);
}

TEST(BmlControl, ServerWidthAndDirectories) {
    EnvGuard env({"ZOLDE_ZOLBITS", "ZOLDE_ARCHDIR_ZOL32", "ZOLDE_ARCHDIR_ZOL64"});
    // Two different directories, so the one returned shows which width was chosen.
    setenv("ZOLDE_ARCHDIR_ZOL64", "/opt/zol64", 1);
    setenv("ZOLDE_ARCHDIR_ZOL32", "/opt/zol32", 1);
    struct Case {
        const char* arch;
        const char* dir;  // null: nothing requested, left to the context default
    };
    // The width must be a word of its own, after optional blanks, slash or dash: "64 more words"
    // counts, "64bit" does not.
    const Case cases[] = {{"64 more words", "/opt/zol64"},
                          {"  /64", "/opt/zol64"},
                          {"-32", "/opt/zol32"},
                          {"64bit", nullptr},
                          {"x", nullptr}};
    for (const Case& c : cases) {
        CBmlControl ctl;
        BML_INIT_DATA b = Block(BML_INIT_OPT_OPS_ARCH);
        b.ops_arch = const_cast<char*>(c.arch);
        // An unknown width is ignored and still succeeds.
        ASSERT_EQ(ctl.Initialize(&b), 1) << c.arch;
        if (c.dir) {
            EXPECT_TRUE(ctl.IsControlSet(BML_CTRL_OPSEXE_DIR)) << c.arch;
            EXPECT_STREQ(ctl.GetOPSExeDir(), c.dir);
        } else {
            EXPECT_FALSE(ctl.IsControlSet(BML_CTRL_OPSEXE_DIR)) << c.arch;
        }
    }
    // The explicit directory wins over the width request.
    CBmlControl both;
    BML_INIT_DATA b = Block(BML_INIT_OPT_OPS_ARCH | BML_INIT_OPT_OPSEXE_DIR);
    b.ops_arch = const_cast<char*>("32");
    b.opsexe_dir = const_cast<char*>("/explicit");
    ASSERT_EQ(both.Initialize(&b), 1);
    EXPECT_STREQ(both.GetOPSExeDir(), "/explicit");

    // Both widths in ZOLDE_ZOLBITS: the 32-bit test comes first.
    setenv("ZOLDE_ZOLBITS", "64 and 32", 1);
    CBmlControl dml;
    BML_INIT_DATA d = Block(BML_INIT_OPT_CONTEXT, BML_INIT_CTX_DML);
    ASSERT_EQ(dml.Initialize(&d), 1);
    EXPECT_STREQ(dml.GetOPSExeDir(), "/opt/zol32");
    EXPECT_EQ(dml.GetDataInt(BML_CTRL_EXECMODE), 1);
}

TEST(BmlControl, DevelopmentContextWithoutDirectoriesLeavesServerDirUnset) {
    EnvGuard env({"ZOLDE_ZOLBITS", "ZOLDE_ARCHDIR_ZOL32", "ZOLDE_ARCHDIR_ZOL64"});
    CBmlControl ctl;
    BML_INIT_DATA d = Block(BML_INIT_OPT_CONTEXT, BML_INIT_CTX_DML);
    ASSERT_EQ(ctl.Initialize(&d), 1);
    // Missing directories are no error when only the context asks for them.
    EXPECT_FALSE(ctl.IsControlSet(BML_CTRL_OPSEXE_DIR));
    // With a client directory that one stands in.
    CBmlControl withClient;
    d.options |= BML_INIT_OPT_ZOLCLIENT_DIR;
    d.zolclient_dir = const_cast<char*>("/client");
    ASSERT_EQ(withClient.Initialize(&d), 1);
    EXPECT_STREQ(withClient.GetOPSExeDir(), "/client");
}

TEST(BmlControl, ArgumentsSkipNullsAndCloneKeepsOneProgramName) {
    char a[] = "-a", c[] = "-c";
    char* argv[] = {a, nullptr, c};
    BML_INIT_DATA b = Block(BML_INIT_OPT_ARGS);
    // The count includes the null entry. The result is also 3, but as the program name plus the
    // two arguments kept.
    b.zol_argc = 3;
    b.zol_argv = argv;
    CBmlControl ctl;
    ASSERT_EQ(ctl.Initialize(&b), 1);
    ASSERT_EQ(ctl.GetArgc(), 3);
    EXPECT_STREQ(ctl.GetArgv()[0], "zol");
    EXPECT_STREQ(ctl.GetArgv()[1], "-a");
    EXPECT_STREQ(ctl.GetArgv()[2], "-c");
    EXPECT_EQ(ctl.GetArgv()[3], nullptr);

    // Copying twice shows a name added by Clone: the count would grow to 4 and then 5.
    CBmlControl copy, copy2;
    ctl.Clone(&copy);
    copy.Clone(&copy2);
    EXPECT_TRUE(copy2.IsControlSet(BML_CTRL_ARGS));
    ASSERT_EQ(copy2.GetArgc(), 3);
    EXPECT_STREQ(copy2.GetArgv()[0], "zol");
    EXPECT_STREQ(copy2.GetArgv()[1], "-a");
}

TEST(BmlControl, DebugLevelFromEnvironment) {
    EnvGuard env({"ZOL_BRIDGE_DEBUG"});
    struct Case {
        const char* value;
        int debug, echo;
    };
    // Only "1" and "2" switch anything on; "3" is not a higher level but off.
    const Case cases[] = {{nullptr, 0, 0}, {"0", 0, 0}, {"3", 0, 0}, {"x", 0, 0}, {"1", 1, 0}, {"2", 1, 1}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("ZOL_BRIDGE_DEBUG", c.value, 1);
        else
            unsetenv("ZOL_BRIDGE_DEBUG");
        CBmlControl ctl;
        // A null block is accepted, which leaves the environment as the input under test.
        ASSERT_EQ(ctl.Initialize(nullptr), 1);
        EXPECT_EQ(ctl.DoDebugOutput(), c.debug) << (c.value ? c.value : "unset");
        EXPECT_EQ(ctl.DoCommandEcho(), c.echo) << (c.value ? c.value : "unset");
    }
}

TEST(BmlDebugOutput, OneLinePerNonEmptyPiece) {
    StdoutCapture cap;
    // Both kinds of line break split the text, the empty piece gives no line, and each line
    // written ends in CR LF.
    DebugOutput("[P] ", "first\r\n\r\nsecond\n");
    DebugOutputPrefixParm("[%s] Error: ", "-", "bad");
    // A null parameter returns 0 and writes nothing; the captured text below has no "x".
    EXPECT_EQ(DebugOutputPrefixParm("[%s] ", nullptr, "x"), 0);
    EXPECT_EQ(cap.Take(), "[P] first\r\n[P] second\r\n[-] Error: bad\r\n");
}

TEST(BmlText, CompareAndCase) {
    // 1 means equal, the reverse of strcmp, and the third argument 1 ignores case.
    EXPECT_EQ(StrCmp("abc", "ABC", 1), 1);
    EXPECT_EQ(StrCmp("abc", "ABC", 0), 0);
    // Two empty strings do not count as equal.
    EXPECT_EQ(StrCmp("", "", 0), 0);
    EXPECT_EQ(StrCmp("ab", "abc", 1), 0);
    EXPECT_EQ(StrCmp(nullptr, "a", 1), 0);
    char s[] = "Proc_1$";
    StrToUpper(s);
    EXPECT_STREQ(s, "PROC_1$");
}
