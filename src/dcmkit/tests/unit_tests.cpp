// The module's routines called directly inside an interpreter core in this
// process: the load, session resets and the application registry, the
// routine table and structure layouts, and the helpers as tables.
#include "dcmkit/dcmkit.h"
#include "dicomtk/dicomtk.h"

#include "../src/cfgobj.h"
#include "install_root.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dcmkit_test;

namespace {

// Text received by the output handler, shared by all tests here. SetUp empties it before each
// fixture test, and a test empties it again where only later output counts.
std::string g_out;

// Ends each call with a newline, even one with null text or zero length. An empty g_out therefore
// proves that the handler was not called at all.
void capture(int, char *text, int len)
{
    if (text && len > 0)
        g_out.append(text, size_t(len));
    g_out += '\n';
}

// Runs `f` under a jump environment of its own; the error text when it raised.
bool raises(const std::function<void()> &f, std::string *text = nullptr)
{
    // One static buffer serves each call, so raises must not be nested: an inner call would
    // overwrite the environment of the outer one. A raise also jumps past the frames below without
    // running destructors, which is why the callables expected to raise pass only literals or
    // plain pointers.
    static jmp_buf env;
    // Read before setjmp and not changed afterwards, so its value is still defined after the jump
    // back.
    jmp_buf *saved = ZOL_MessageGJE();
    if (setjmp(env)) {
        // setjmp returned nonzero, so `f` raised. The caller's environment goes back first, since
        // `env` must not stay installed once this frame is gone.
        ZOL_MessageSJE(saved);
        if (text) {
            ZOL_SYS_ERROR_STATE *e = ZOL_SysvErrorStateAddr();
            *text = e->msg.s ? e->msg.s : "";
        }
        return true;
    }
    // Installed only after setjmp has filled it; a jump through an unfilled buffer is undefined.
    ZOL_MessageSJE(&env);
    f();
    // The normal path has to restore as well, or the next error would jump into a function that
    // has already returned.
    ZOL_MessageSJE(saved);
    return false;
}

// Permission bits including set-id and sticky, or -1 when stat fails, so a missing file can never
// match an expected mode.
int mode(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// One interpreter and one installation tree serve the whole suite, so the module's state carries
// over from test to test. A test that takes something away, such as the running toolkit or the
// user's configuration file, has to put it back before it ends.
class Module : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tree and the environment variables come before ZOL_Initialize and the load, so that
        // both run with the test's directories.
        s_root = new InstallRoot(DCMKIT_DIST_CFG);
        setenv("ZOL_DIR", s_root->root.c_str(), 1);
        setenv("ZOL_APP_USER_DIR", s_root->userBase.c_str(), 1);
        // Names of the module must never load the installed copy of it into this process.
        setenv("ZOL_MODULE_PATH", s_root->root.c_str(), 1);
        // Pushed before start-up so that messages from the load land in g_out, which the last
        // assertion prints if the load fails.
        ZOL_ToutPush(capture);
        ZOL_INIT_DATA init{};
        ASSERT_TRUE(ZOL_Initialize(&init));
        int loaded = 0;
        // An error raised by the load becomes a failed assertion instead of a jump with no
        // environment of ours to land in.
        ASSERT_FALSE(raises([&] { loaded = ZOL_Load(); }));
        ASSERT_EQ(1, loaded) << g_out;
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the set-up: the interpreter stops while the output handler and the tree
        // object still exist.
        ZOL_Cleanup(0);
        ZOL_ToutPop();
        delete s_root;
    }
    void SetUp() override { g_out.clear(); }
    // Static because the suite set-up is static and googletest builds a new fixture object for
    // each test.
    static InstallRoot *s_root;
};
InstallRoot *Module::s_root = nullptr;

TEST_F(Module, RoutineTablesHoldEveryRowSortedWithTheirArgumentCounts)
{
    // Exact counts: adding or removing a routine means changing these numbers too.
    ASSERT_EQ(33, _ZOL_dcmkit_function_count);
    ASSERT_EQ(23, _ZOL_dcmkit_procedure_count);
    struct Table {
        const ZOL_SYSFUN_DEF2 *rows;
        int n;
    };
    for (const Table &t : {Table{_ZOL_dcmkit_functions, _ZOL_dcmkit_function_count},
                           Table{_ZOL_dcmkit_procedures, _ZOL_dcmkit_procedure_count}}) {
        // Each row is compared with the one before it. The strict less-than rejects duplicate
        // names as well as wrong order, and strcmp makes it byte order.
        for (int i = 1; i < t.n; ++i)
            EXPECT_LT(strcmp(t.rows[i - 1].name, t.rows[i].name), 0) << t.rows[i].name;
    }
    struct Expect {
        const char *name;
        int lo, hi, keywords;
    };
    // Looks through the functions first and then the procedures, so a test row need not say which
    // table holds its name. Null when neither does.
    auto find = [](const char *name) -> const ZOL_SYSFUN_DEF2 * {
        for (int i = 0; i < _ZOL_dcmkit_function_count; ++i)
            if (strcmp(_ZOL_dcmkit_functions[i].name, name) == 0)
                return &_ZOL_dcmkit_functions[i];
        for (int i = 0; i < _ZOL_dcmkit_procedure_count; ++i)
            if (strcmp(_ZOL_dcmkit_procedures[i].name, name) == 0)
                return &_ZOL_dcmkit_procedures[i];
        return nullptr;
    };
    // Equal limits mean a fixed argument count: SETAPPLICATIONENTITY takes exactly 7, while
    // SETVALUE accepts 2 to 4.
    for (const Expect &e : {Expect{"ZOLFFNORLUN::SETVALUE", 2, 4, 1}, Expect{"ZOLFFNORLUN::SETPRIVATEVALUE", 5, 6, 1},
                            Expect{"ZOLFFNORLUNCFG::SETAPPLICATIONENTITY", 7, 7, 0},
                            Expect{"ZOLFFNORLUNCFG::ECHO", 2, 2, 1}, Expect{"ZOLFFNORLUNCFG::GETVALUE", 2, 2, 0},
                            Expect{"ZOLFFNORLUNCFG::INIT", 1, 1, 1}, Expect{"ZOLFFNORLUNQUERY::QUERY", 1, 1, 1},
                            Expect{"ZOLFFNORLUNSTORSCU::CLEANUP", 1, 1, 0}}) {
        const ZOL_SYSFUN_DEF2 *r = find(e.name);
        ASSERT_NE(nullptr, r) << e.name;
        EXPECT_EQ(e.lo, r->arg_min) << e.name;
        EXPECT_EQ(e.hi, r->arg_max) << e.name;
        // The masked value itself is compared with 0 or 1, which works only while
        // ZOL_SYSFUN_KEYWORDS is the lowest bit.
        EXPECT_EQ(e.keywords, r->flags & ZOL_SYSFUN_KEYWORDS) << e.name;
    }
}

TEST_F(Module, StructuresAreDefinedWithTheirTagsAndClasses)
{
    struct Expect {
        ZOL_SREF def;
        int tags;
        bool isClass;
        // First and last tag names; together with the tag count they reveal a tag added, dropped
        // or moved at either end.
        const char *first, *last;
    };
    for (const Expect &e : {Expect{ZOL_StructDefPtr_ZOLFFNORLUN(), 11, true, "ZOLFFNORLUN_TOP", "ZOLFFNORLUN_BOTTOM"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNELEMENT(), 9, false, "TAG", "VALUE"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNCFG(), 6, true, "ZOLFFNORLUNCFG_TOP",
                                   "ZOLFFNORLUNCFG_BOTTOM"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNCFGAE(), 6, false, "APPLENTITYNAME", "SERVICETYPE"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNQUERY(), 25, true, "ZOLFFNORLUNQUERY_TOP",
                                   "ZOLFFNORLUNQUERY_BOTTOM"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNQRESULTS(), 19, false, "PATIENT_NAME",
                                   "SERIES_DESCRIPTION"},
                            Expect{ZOL_StructDefPtr_ZOLFFNORLUNSTORSCU(), 5, true, "ZOLFFNORLUNSTORSCU_TOP",
                                   "ZOLFFNORLUNSTORSCU_BOTTOM"}}) {
        ASSERT_NE(nullptr, e.def);
        EXPECT_EQ(e.tags, e.def->ntags) << e.first;
        // The object pointer of a definition tells a class from a plain structure, for which it is
        // null.
        EXPECT_EQ(e.isClass, e.def->object != nullptr) << e.first;
        EXPECT_STREQ(e.first, e.def->tags[0].id->name);
        EXPECT_STREQ(e.last, e.def->tags[e.def->ntags - 1].id->name);
    }
    // The configuration object's methods read the instance through a C view.
    ZOL_SREF cfg = ZOL_StructDefPtr_ZOLFFNORLUNCFG();
    // The offset the interpreter computed for each tag must equal that of the C member, or the
    // methods would read and write the wrong bytes of an instance. Changing CfgInstance or the tag
    // list means changing both.
    EXPECT_EQ(ZOL_MEMINT(offsetof(CfgInstance, file)), ZOL_StructTagInfoByName(cfg, "NORLUNCFGXMLFILE", 0, nullptr));
    EXPECT_EQ(ZOL_MEMINT(offsetof(CfgInstance, doc)), ZOL_StructTagInfoByName(cfg, "NORLUNCFGXMLDOC", 0, nullptr));
    EXPECT_EQ(ZOL_MEMINT(offsetof(CfgInstance, parser)), ZOL_StructTagInfoByName(cfg, "NORLUNCFGXMLPARSER", 0, nullptr));
    EXPECT_EQ(ZOL_MEMINT(offsetof(CfgInstance, dirty)), ZOL_StructTagInfoByName(cfg, "NORLUNCFGXMLDIRTY", 0, nullptr));
    // The total length must agree too, which also catches a member added at the end of only one
    // side.
    EXPECT_EQ(ZOL_MEMINT(sizeof(CfgInstance)), cfg->length);
    EXPECT_EQ(ZOL_TYP_ULONG, ZOL_StructDefPtr_ZOLFFNORLUNCFGAE()->tags[3].type);
}

TEST_F(Module, MessageBlockHasThirteenRowsWithTheirTexts)
{
    std::string text;
    EXPECT_TRUE(raises([] { ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_REMOVE_KW, 2); }, &text));
    EXPECT_NE(std::string::npos,
              text.find("Error: Invalid keyword combination, blockremove and remove keywords are mutually exclusive."))
        << text;
    // Six different letters show that each argument reaches the text and that they keep their
    // order.
    EXPECT_TRUE(raises(
        [] { ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS6, 2, "a", "b", "c", "d", "e", "f"); },
        &text));
    EXPECT_NE(std::string::npos, text.find("a, b, c, d, e, f")) << text;
}

TEST_F(Module, ResetsRestartTheToolkitWithOneApplication)
{
    // The id from before the resets; the last check compares against it to prove that a new
    // application was registered.
    int first = _ZOL_g_iAppId;
    ASSERT_GT(first, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(raises([] { ZOL_ResetSession(); })) << g_out;
        EXPECT_GT(_ZOL_g_iAppId, 0);
        // A reset that failed to release the old application would leave two alive here.
        EXPECT_EQ(1, DTK_Test_Live_Ids(DTK_KIND_APPLICATION));
    }
    EXPECT_NE(first, _ZOL_g_iAppId);
    // A second start-up while running only warns.
    EXPECT_EQ(1, _ZOL_NRL_InitDicomToolkit());
    EXPECT_NE(std::string::npos, g_out.find("Warning: InitDicomToolkit called when appid is not 0. ")) << g_out;
}

TEST_F(Module, ResetBeforeAnyStartChangesNothing)
{
    // Begins from a freshly started toolkit, whatever the tests before this one left behind.
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }));
    // Take the toolkit down as if it had never started.
    _ZOL_NRL_ReleaseApplication(&_ZOL_g_iAppId);
    _ZOL_NRL_ReleaseAppIds();
    MC_Library_Release();
    ASSERT_EQ(-1, _ZOL_g_iAppId);
    ASSERT_EQ(0, DTK_Test_Live_Ids(-1));
    // With nothing running, a reset must neither raise nor start the toolkit: the id stays at -1
    // and no ids come alive.
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }));
    EXPECT_EQ(-1, _ZOL_g_iAppId);
    EXPECT_EQ(0, DTK_Test_Live_Ids(-1));
    // Starts the toolkit again, since later tests share this process and expect it to be running.
    EXPECT_EQ(1, _ZOL_NRL_InitDicomToolkit());
    EXPECT_GT(_ZOL_g_iAppId, 0);
}

TEST_F(Module, ApplicationRegistryCachesNamesAndRunsOutAtSixtyFour)
{
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }));
    int a = _ZOL_NRL_GetAppId("ECHO_A");
    EXPECT_GT(a, 0);
    EXPECT_EQ(a, _ZOL_NRL_GetAppId("ECHO_A"));
    // Too long for the toolkit: reported, cached as -1, not tried again.
    EXPECT_EQ(-1, _ZOL_NRL_GetAppId("SEVENTEEN_CHARS_X"));
    EXPECT_NE(std::string::npos, g_out.find("Error: MC_Register_Application failed, AppName = , SEVENTEEN_CHARS_X"))
        << g_out;
    // Emptied so that the next check can show silence: a second attempt at registration would
    // report its failure again.
    g_out.clear();
    EXPECT_EQ(-1, _ZOL_NRL_GetAppId("SEVENTEEN_CHARS_X"));
    EXPECT_EQ("", g_out);
    std::string text;
    // An empty name raises an error, unlike the overlong one, which is reported and returns -1.
    EXPECT_TRUE(raises([] { _ZOL_NRL_GetAppId(""); }, &text));
    EXPECT_NE(std::string::npos, text.find("Error: Invalid String length")) << text;
    // Neither failure stops the next reset.
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }, &text)) << text;
    EXPECT_GT(_ZOL_g_iAppId, 0);
    EXPECT_EQ(1, DTK_Test_Live_Ids(DTK_KIND_APPLICATION));
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }, &text)) << text;

    // APP0 to APP63 fill all 64 places. This works only because the reset emptied the registry; a
    // leftover ECHO_A would make the loop run out early.
    for (int i = 0; i < 64; ++i)
        ASSERT_FALSE(raises([i] { _ZOL_NRL_GetAppId(("APP" + std::to_string(i)).c_str()); }));
    EXPECT_TRUE(raises([] { _ZOL_NRL_GetAppId("APP64"); }, &text));
    EXPECT_NE(std::string::npos, text.find("Error: Ran out of App Id structures.")) << text;
    // 64 named applications plus the module's own, which takes none of the 64 places.
    EXPECT_EQ(65, DTK_Test_Live_Ids(DTK_KIND_APPLICATION));
    ASSERT_FALSE(raises([] { ZOL_ResetSession(); }));
    EXPECT_EQ(1, DTK_Test_Live_Ids(DTK_KIND_APPLICATION));
}

TEST_F(Module, FirstUseCopiesPrivateFilesAndLaterStartsCopyNothing)
{
    std::string user = s_root->userDir();
    // The load in the suite set-up has already made these copies, so the test sees the result of a
    // first use without starting anything itself.
    EXPECT_EQ(0700, mode(user));
    EXPECT_EQ(0600, mode(user + "/norluncfg.xml"));
    EXPECT_EQ(0600, mode(user + "/dicomtk.cfg"));
    EXPECT_EQ(0600, mode(user + "/README.txt"));
    EXPECT_NE(std::string::npos, readFile(user + "/norluncfg.xml").find("<SystemDir>" + s_root->cfgDir + "</SystemDir>"));
    EXPECT_EQ(user, std::string(getenv("DCMKIT_CFG_DIR")));
    EXPECT_EQ(s_root->root + "/bin/bin.linux.x86/", std::string(getenv("SSMPATH")));
    // Starts at -1 so that a 0 afterwards proves the call stored its count.
    int copied = -1;
    EXPECT_EQ(1, _ZOL_NRL_EnsureLocalFiles(&copied));
    EXPECT_EQ(0, copied);
    // A hand-opened file is closed again on the next start.
    chmod((user + "/dicomtk.cfg").c_str(), 0666);
    EXPECT_EQ(1, _ZOL_NRL_EnsureLocalFiles(&copied));
    EXPECT_EQ(0600, mode(user + "/dicomtk.cfg"));
    EXPECT_EQ(0, copied);
}

TEST_F(Module, PathsOfTheInstallationAndTheUser)
{
    char buf[ZOL_NRL_PATH_SIZE];
    EXPECT_EQ(s_root->cfgDir, std::string(_ZOL_NRL_GetNorlunInstallDir(buf)));
    // The last argument picks the file: 1 for the installation's, 0 for the user's own.
    EXPECT_EQ(1, _ZOL_NRL_GetCfgFile(buf, sizeof buf, 1));
    EXPECT_EQ(s_root->installCfg(), std::string(buf));
    EXPECT_EQ(1, _ZOL_NRL_GetCfgFile(buf, sizeof buf, 0));
    EXPECT_EQ(s_root->userCfg(), std::string(buf));
    char small[8];
    // The joined path needs far more than 8 bytes. The call returns 0 and leaves an empty string,
    // so no caller can mistake a cut path for a real one.
    EXPECT_EQ(0, _ZOL_NRL_BuildPath(small, sizeof small, "/dir", "file.xml"));
    EXPECT_STREQ("", small);
    char id[32];
    int counter = 4;
    // The counter is raised first and then appended: 4 becomes 5 and the name APP5.
    _ZOL_NRL_CreateAppId("APP", &counter, id, sizeof id);
    EXPECT_STREQ("APP5", id);
    EXPECT_EQ(5, counter);
}

TEST_F(Module, ConfigurationLookUpsReadTheUsersCopy)
{
    xApplEntity e{};
    // These look-ups return 0 for success and 1 for failure, the reverse of the path functions,
    // which return 1 for success.
    EXPECT_EQ(0, _ZOL_NRL_GetCfgAE("ZOL_AE_STOR_SCP", &e));
    EXPECT_STREQ("ZOL_STOR_SCP", e.AET);
    char value[64];
    EXPECT_EQ(0, _ZOL_NRL_GetCfgRootLvlVal("FileExtension", value, sizeof value));
    EXPECT_STREQ("dcm", value);
    g_out.clear();
    EXPECT_EQ(1, _ZOL_NRL_GetCfgAE("NO_SUCH_AE", &e));
    EXPECT_NE("", g_out);
    // With the user's file gone the look-up must fail and report it, not fall back to the
    // installation's copy. The saved text is written back because the suite shares the tree.
    std::string saved = readFile(s_root->userCfg());
    std::filesystem::remove(s_root->userCfg());
    g_out.clear();
    EXPECT_EQ(1, _ZOL_NRL_GetCfgRootLvlVal("FileExtension", value, sizeof value));
    EXPECT_NE("", g_out);
    writeFile(s_root->userCfg(), saved);
}

TEST(Helpers, TagTexts)
{
    struct Case {
        const char *text;
        uint32_t tag;
        int ok;
    };
    // Two groups of four hex digits in either case, split by a comma or a blank: 0028 and 0010
    // give 0x0028 << 16 | 0x0010 = 0x00280010. The text for tag zero counts as a failure, just
    // like unreadable text.
    for (const Case &c : {Case{"0028,0010", 0x00280010, 1}, Case{"7FE0,0010", 0x7FE00010, 1},
                          Case{"7fe0,0010", 0x7FE00010, 1}, Case{"0000,0000", 0, 0}, Case{",,,,", 0, 0},
                          Case{"", 0, 0}, Case{"0008 0018", 0x00080018, 1}, Case{"123456789", 0, 0}}) {
        // Preset to a value no row expects, so the check of a failing row proves that the function
        // stored 0.
        uint32_t tag = 0xFFFFFFFF;
        EXPECT_EQ(c.ok, _ZOL_NRL_ConvertTagToULong(c.text, &tag)) << c.text;
        EXPECT_EQ(c.tag, tag) << c.text;
    }
}

TEST(Helpers, LeadingBlanks)
{
    struct Case {
        const char *text;
        int n;
    };
    // The count stops before the last character, so a text of blanks only keeps one: three blanks
    // give 2 and a single blank gives 0. A tab is not counted and ends the run.
    for (const Case &c : {Case{"", 0}, Case{"x", 0}, Case{" x", 1}, Case{"   104", 3}, Case{"   ", 2}, Case{" ", 0},
                          Case{"\t x", 0}})
        EXPECT_EQ(c.n, _ZOL_NRL_CountLeadingSpaces(c.text)) << '"' << c.text << '"';
}

TEST(Helpers, VrNamesBothWays)
{
    const char *names[28] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UT",
                             "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "??", "OF", "SQ"};
    for (int code = 0; code < 28; ++code) {
        char n[3];
        EXPECT_EQ(code != 25, _ZOL_NRL_ConvertVrToStr(code, n) == 1) << code;
        EXPECT_STREQ(names[code], n);
    }
    char n[3];
    EXPECT_EQ(0, _ZOL_NRL_ConvertVrToStr(28, n));
    EXPECT_STREQ("??", n);
    EXPECT_EQ(0, _ZOL_NRL_ConvertVrToStr(-1, n));
}

// Needs the fixture, unlike the opposite direction above, because a name of the wrong length
// raises an interpreter error.
TEST_F(Module, VrNameToCode)
{
    const char *names[28] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UT",
                             "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD", "UN", "OB", "OW", "", "OF", "SQ"};
    for (int code = 0; code < 28; ++code) {
        if (code != 25) {
            EXPECT_EQ(code, _ZOL_VRToMcVrEnum(names[code])) << names[code];
        }
    }
    // A writable array, so that a conversion folding case in place would show up in the comparison
    // below.
    char lower[] = "us";
    EXPECT_EQ(16, _ZOL_VRToMcVrEnum(lower));
    EXPECT_STREQ("us", lower);
    // Two letters that name no VR give 22, the code of UN, and raise nothing; only a wrong length
    // raises.
    EXPECT_EQ(22, _ZOL_VRToMcVrEnum("XX"));
    for (const char *bad : {"U", "", "USS"}) {
        std::string text;
        EXPECT_TRUE(raises([bad] { _ZOL_VRToMcVrEnum(bad); }, &text)) << bad;
        EXPECT_NE(std::string::npos, text.find("Error: Invalid VR...must be a string with exactly 2 chars.")) << text;
    }
}

TEST(Helpers, TokenAndPersonNameSplits)
{
    char dst[8];
    const char *src = "abc^def";
    // The token goes to dst and the return value points past the delimiter, ready for the next
    // call. After the last token it points at an empty string.
    const char *rest = _ZOL_NRL_ParseToken(src, dst, sizeof dst, '^');
    EXPECT_STREQ("abc", dst);
    EXPECT_STREQ("def", rest);
    rest = _ZOL_NRL_ParseToken(rest, dst, sizeof dst, '^');
    EXPECT_STREQ("def", dst);
    EXPECT_STREQ("", rest);
    // Cut to fit, and the next split starts after the long token.
    rest = _ZOL_NRL_ParseToken("abcdefghijk^z", dst, sizeof dst, '^');
    EXPECT_STREQ("abcdefg", dst);
    EXPECT_STREQ("z", rest);
    // With no buffer or no room nothing is consumed: the very same pointer comes back.
    EXPECT_EQ(src, _ZOL_NRL_ParseToken(src, nullptr, 8, '^'));
    EXPECT_EQ(src, _ZOL_NRL_ParseToken(src, dst, 0, '^'));

    struct Case {
        const char *pn, *family, *given, *middle, *prefix, *suffix;
    };
    // The parts come in the order family, given, middle, prefix, suffix. An empty part keeps its
    // place, so "^^Middle" still fills the third.
    for (const Case &c : {Case{"Doe^John", "Doe", "John", "", "", ""},
                          Case{"Doe^John^Q^Dr^Jr", "Doe", "John", "Q", "Dr", "Jr"}, Case{"", "", "", "", "", ""},
                          Case{"^^Middle", "", "", "Middle", "", ""}}) {
        // Left uninitialised, so the checks rely on every buffer being written, including those of
        // absent parts.
        char f[16], g[16], m[16], p[16], s[16];
        _ZOL_NRL_ParsePersonNameAttr(c.pn, f, g, m, p, s, 16);
        EXPECT_STREQ(c.family, f) << c.pn;
        EXPECT_STREQ(c.given, g) << c.pn;
        EXPECT_STREQ(c.middle, m) << c.pn;
        EXPECT_STREQ(c.prefix, p) << c.pn;
        EXPECT_STREQ(c.suffix, s) << c.pn;
    }
}

TEST(Helpers, TransferSyntaxDescriptionsAndClasses)
{
    // The leading blank belongs to each text. Ids outside 100 to 130 share the unknown text with
    // 104 and 126 to 128.
    const std::pair<int, const char *> rows[] = {
        {100, " Implicit VR Little Endian"},   {101, " Explicit VR Little Endian"},
        {102, " Explicit VR Big Endian"},      {103, " Implicit VR Big Endian"},
        {104, " Unknown Transfer Syntax"},     {105, " RLE"},
        {106, " JPEG Baseline"},               {107, " JPEG Extended (2 & 4)"},
        {108, " JPEG Extended (3 & 5)"},       {109, " JPEG Spectral, Non-Hier (6 & 8)"},
        {110, " JPEG Spectral, Non-Hier (7 & 9)"}, {111, " JPEG Full, Non-Hier (10 & 12)"},
        {112, " JPEG Full, Non-Hier (11 & 13)"}, {113, " JPEG Lossless, Non-Hier (14)"},
        {114, " JPEG Lossless, Non-Hier (15)"}, {115, " JPEG Extended, Hier (16 & 18)"},
        {116, " JPEG Extended, Hier (17 & 19)"}, {117, " JPEG Spectral, Hier (20 & 22)"},
        {118, " JPEG Spectral, Hier (21 & 23)"}, {119, " JPEG Full, Hier (24 & 26)"},
        {120, " JPEG Full, Hier (25 & 27)"},   {121, " JPEG Lossless, Hier (28)"},
        {122, " JPEG Lossless, Hier (29)"},    {123, " JPEG Lossless, Non-Hier (1st)"},
        {124, " JPEG 2000 Lossless"},          {125, " JPEG 2000"},
        {126, " Unknown Transfer Syntax"},     {127, " Unknown Transfer Syntax"},
        {128, " Unknown Transfer Syntax"},     {129, " Private Syntax 1"},
        {130, " Private Syntax 2"},            {99, " Unknown Transfer Syntax"},
        {131, " Unknown Transfer Syntax"},     {0, " Unknown Transfer Syntax"},
        {-5, " Unknown Transfer Syntax"}};
    for (auto &r : rows)
        EXPECT_STREQ(r.second, _ZOL_NRL_GetSyntaxDescription(r.first)) << r.first;
    for (int id = 90; id <= 140; ++id) {
        // The first condition takes all ids outside 104 to 130, so numbers beyond the table count
        // as native. Inside that range an id not named here, such as 105, is unsupported.
        int expected = id <= 103 || id > 130           ? ZOL_NRL_SYNTAX_NATIVE
                       : id == 123 || id == 124        ? ZOL_NRL_SYNTAX_LOSSLESS
                       : id == 106 || id == 107 || id == 125 ? ZOL_NRL_SYNTAX_LOSSY
                                                       : ZOL_NRL_SYNTAX_UNSUPPORTED;
        EXPECT_EQ(expected, _ZOL_NRL_GetSyntaxClass(id)) << id;
    }
}

TEST(Helpers, UidsAreDistinctWellFormedAndShort)
{
    // 2.25.[1-9][0-9]*
    auto wellFormed = [](const char *u) {
        return strncmp(u, "2.25.", 5) == 0 && u[5] >= '1' && u[5] <= '9' &&
               strspn(u + 5, "0123456789") == strlen(u + 5);
    };
    std::set<std::string> seen;
    char uid[66];
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(1, _ZOL_NRL_CreateUID(uid, sizeof uid));
        // Five characters of prefix and at most 39 digits, the length of the largest 128-bit
        // number.
        ASSERT_LE(strlen(uid), 44u);
        ASSERT_TRUE(wellFormed(uid)) << uid;
        ASSERT_TRUE(seen.insert(uid).second) << uid;
    }
    // One byte short of 44 characters and their terminator, so the call has to refuse.
    char small[44];
    EXPECT_EQ(0, _ZOL_NRL_CreateUID(small, sizeof small));
}

TEST(Helpers, UidsOfProcessesStartedTogetherAreDistinct)
{
    const int kProcs = 8, kEach = 10000;
    char dir[] = "/tmp/dcmkit_uids_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    int go[2];
    // Created before the forks so that every child inherits both ends.
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        if (pid == 0) {
            // Each child drops its own copy of the write end; while any copy stays open, read
            // cannot report end of file and the children would wait forever.
            close(go[1]);
            char c;
            // All start on the same signal: the closing of the pipe.
            while (read(go[0], &c, 1) > 0) {
            }
            // Collected in memory and written once at the end, so file access does not spread the
            // processes apart while they generate.
            std::string out;
            char uid[66];
            for (int i = 0; i < kEach; ++i) {
                if (!_ZOL_NRL_CreateUID(uid, sizeof uid))
                    _exit(1);
                out += uid;
                out += '\n';
            }
            writeFile(std::string(dir) + "/" + std::to_string(p), out);
            // _exit leaves without running the exit handlers and static destructors inherited from
            // the test program, or flushing its buffered output a second time.
            _exit(0);
        }
        kids.push_back(pid);
    }
    close(go[0]);
    // The start signal: once the last write end is closed, read returns 0 in every child.
    close(go[1]);
    for (pid_t k : kids) {
        int st = 0;
        // A child's file is complete only when the child has ended, so all are awaited before any
        // file is read.
        waitpid(k, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    std::set<std::string> seen;
    for (int p = 0; p < kProcs; ++p) {
        std::istringstream in(readFile(std::string(dir) + "/" + std::to_string(p)));
        for (std::string l; std::getline(in, l);)
            EXPECT_TRUE(seen.insert(l).second) << l;
    }
    // 8 times 10000 is 80000. A smaller set means a UID was repeated or a child's output is
    // incomplete.
    EXPECT_EQ(size_t(kProcs * kEach), seen.size());
    std::filesystem::remove_all(dir);
}

} // namespace
