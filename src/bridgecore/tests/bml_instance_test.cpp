// Initialisation, wrappers, instances and what is not offered in process.
#include <string.h>

#include <functional>
#include <string>

#include "bml_fixture.h"

namespace {
// Checks what the facade grants and refuses while it is set up and while wrappers share sessions
// by process name. Most tests call the C functions and compare the return value, then read the
// text of the last error, which has to be read before another failing call replaces it. The
// interactive tests first initialise with the development context, because that call is where they
// get the interface pointer. Cookies handed to Keep are left to the fixture, and Forget takes back
// the ones a test released itself.
const char kSzNotInteractive[] = "ZOL Interactive mode only available with OPS processes.";
const char kSzNoCookie[] = "Cookie does not map to any known wrapper objects.";
// A non-null address that is compared but not dereferenced. If a call leaves the field equal to
// it, the call did not write the field, which a null start value could not show.
IZOLInteractive* const kSentinel = reinterpret_cast<IZOLInteractive*>(0x1234);
}  // namespace

TEST_F(BmlTest, InterfaceIsHandedOutOnlyByTheInitialisingCallInDevelopmentContext) {
    BML_INIT_DATA ferrule{};
    ferrule.options = BML_INIT_OPT_CONTEXT;
    ferrule.context = BML_INIT_CTX_FERRULE;
    ferrule.pZOLInteractive = kSentinel;
    EXPECT_EQ(ZOL_BML_Initialize(&ferrule), 0);
    EXPECT_EQ(ferrule.pZOLInteractive, kSentinel);
    // Without this release the next call would find the facade already initialised and would not
    // hand out the interface.
    ZOL_BML_Release();

    BML_INIT_DATA dml{};
    dml.options = BML_INIT_OPT_CONTEXT;
    dml.context = BML_INIT_CTX_DML;
    ASSERT_EQ(ZOL_BML_Initialize(&dml), 0) << LastError();
    ASSERT_NE(dml.pZOLInteractive, nullptr);

    // The copy carries the same development context, so the only difference from the first call is
    // that the facade is already up. The call still returns 0 but leaves the pointer field alone.
    BML_INIT_DATA again = dml;
    again.pZOLInteractive = kSentinel;
    EXPECT_EQ(ZOL_BML_Initialize(&again), 0);
    EXPECT_EQ(again.pZOLInteractive, kSentinel);

    // The interface reaches the same facade as the C functions.
    IZOLInteractive* ia = dml.pZOLInteractive;
    ZOL_BML_COOKIE_T c = ia->CreateZolProcess(nullptr, nullptr);
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    ASSERT_EQ(ia->BeginTransaction(c), 0);
    // The transaction was opened through the interface, yet the C function finds the session busy:
    // both count transactions in the same place.
    EXPECT_EQ(ZOL_BML_BeginTransaction(c), BML_ZOL_BUSY);
    EXPECT_EQ(ia->ExecuteString(c, "x = 1", nullptr), 0) << LastError();
    EXPECT_EQ(ia->EndTransaction(c), 0);
}

TEST_F(BmlTest, RefusedBlockReportsItsText) {
    BML_INIT_DATA bad{};
    bad.options = BML_INIT_OPT_CONTEXT;
    bad.context = BML_INIT_CTX_HOLM;
    int code = 0;
    EXPECT_EQ(ZOL_BML_Initialize(&bad), -1);
    EXPECT_EQ(LastError(&code), "Unsupported control context.");
    EXPECT_EQ(code, -1);
    // The same refused block also stops an instance from being created with it, so no cookie is
    // handed out here and none needs releasing.
    EXPECT_EQ(ZOL_BML_CreateZOLInstance(nullptr, &bad), -1);
}

TEST_F(BmlTest, InteractiveOperationsNeedAServerProcess) {
    BML_INIT_DATA dml{};
    dml.options = BML_INIT_OPT_CONTEXT;
    dml.context = BML_INIT_CTX_DML;
    ASSERT_EQ(ZOL_BML_Initialize(&dml), 0);
    IZOLInteractive* ia = dml.pZOLInteractive;
    ZOL_BML_COOKIE_T c = NewInstance();
    ASSERT_GT(c, 0);
    int n = 7;
    ZOL_BML_BREAKPOINT_INFO bp{};
    IBmlDbgStack* stack = nullptr;
    IBmlDbgHeapSysvars* vars = nullptr;
    // Each entry reduces its call to a long so that one loop can check them all. Calls that return
    // a pointer give 0 for non-null and -1 for null, which makes a null result look like the -1 of
    // the others.
    const std::vector<std::pair<const char*, std::function<long()>>> ops = {
        {"SetTTYDims", [&] { return long(ia->SetTTYDims(c, 24, 80)); }},
        {"GetChromoIDs", [&] { return ia->GetChromoIDs(c, BML_CHROMOIDS_SYSPROC, &n) ? 0L : -1L; }},
        {"GetRecallHistory", [&] { return ia->GetRecallHistory(c, 1, &n) ? 0L : -1L; }},
        {"GetRecallBuffer", [&] { return ia->GetRecallBuffer(c, 1, 0) ? 0L : -1L; }},
        {"ClearRecallHistory", [&] { return long(ia->ClearRecallHistory(c)); }},
        {"AnswerExitConfirm", [&] { return long(ia->AnswerExitConfirm(c, 1)); }},
        {"AnswerResetSessionConfirm", [&] { return long(ia->AnswerResetSessionConfirm(c, 1)); }},
        {"AnswerMoreQuery", [&] { return long(ia->AnswerMoreQuery(c, BML_MORE_RSP_QUIT)); }},
        {"AnswerGetKeyboard", [&] { return long(ia->AnswerGetKeyboard(c, "y")); }},
        {"AnswerReadIOLine", [&] { return long(ia->AnswerReadIOLine(c, "1")); }},
        {"AnswerReadProgramLine", [&] { return long(ia->AnswerReadProgramLine(c, "x")); }},
        {"AnswerModalMessage", [&] { return long(ia->AnswerModalMessage(c)); }},
        {"DbgUpdateBreakpoints", [&] { return long(ia->DbgUpdateBreakpoints(c, "a.pro", &bp, 1, 0)); }},
        {"DbgGetStackInfo", [&] { return long(ia->DbgGetStackInfo(c, &stack, 10, 1)); }},
        {"DbgGetVarInfoSysvars", [&] { return long(ia->DbgGetVarInfoSysvars(c, &vars, 1)); }},
        {"DbgGetVarInfoHeap", [&] { return long(ia->DbgGetVarInfoHeap(c, &vars, 1)); }},
        {"DbgSetDisplayIndex", [&] { return long(ia->DbgSetDisplayIndex(c, 1, "[0]")); }},
        {"DbgSetValue", [&] { return long(ia->DbgSetValue(c, 1, "5")); }},
    };
    for (auto& [name, op] : ops) {
        EXPECT_EQ(op(), -1) << name;
        EXPECT_EQ(LastError(), kSzNotInteractive) << name;
    }
    // A cookie that maps to nothing gets the cookie text, not the interactive one, so the two
    // refusals can be told apart.
    EXPECT_EQ(ia->SetTTYDims(c + 1000, 24, 80), -1);
    EXPECT_EQ(LastError(), kSzNoCookie);
}

TEST_F(BmlTest, ProcessNamesShareASessionWhateverTheirCase) {
    ZOL_BML_COOKIE_T a = ZOL_BML_CreateZOLInstance("Proc_1", nullptr);
    ZOL_BML_COOKIE_T b = ZOL_BML_CreateZOLInstance("PROC_1", nullptr);
    ZOL_BML_COOKIE_T other = ZOL_BML_CreateZOLInstance("proc_2", nullptr);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(other, 0);
    Keep(a);
    Keep(b);
    Keep(other);
    ASSERT_EQ(ZOL_BML_BeginTransaction(a), 0);
    // Proc_1 and PROC_1 name one session, so b is refused while a holds the transaction; proc_2 is
    // a separate session and can begin at the same time.
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_BeginTransaction(other), 0);
    EXPECT_EQ(ZOL_BML_EndTransaction(a), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(b), 0);
    EXPECT_EQ(ZOL_BML_EndTransaction(b), 0);
    EXPECT_EQ(ZOL_BML_EndTransaction(other), 0);

    // The last wrapper of a name takes its session along; a new one starts free.
    ZOL_BML_ReleaseWrapper(a);
    Forget(a);
    // This transaction is deliberately left open. If the session outlived its last wrapper, the
    // wrapper created below under the same name would find it busy.
    ASSERT_EQ(ZOL_BML_BeginTransaction(b), 0);
    ZOL_BML_ReleaseWrapper(b);
    Forget(b);
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLInstance("proc_1", nullptr);
    ASSERT_GT(c, 0);
    Keep(c);
    EXPECT_EQ(ZOL_BML_BeginTransaction(c), 0);
}

TEST_F(BmlTest, ProcessNamesMustBeWholeAndPlain) {
    // The bridge's variable names ("OPS$name$OBJ$n") must hold the name.
    const std::string longest(235, 'P');
    // One character over the longest name accepted: 235 passes, 236 is refused rather than
    // shortened.
    const std::string tooLong(236, 'P');
    struct Case {
        std::string name;
        bool ok;
    };
    // Dollar signs are allowed inside a name, while a hyphen, blanks with an ampersand and a line
    // break are each refused.
    const Case cases[] = {{"DML$ZOL$C0FFEE", true}, {longest, true},     {tooLong, false},
                          {std::string(256, 'P'), false},
                          {"a-b", false},           {"a & EXIT", false}, {"x\ny", false}};
    for (const Case& cs : cases) {
        ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLInstance(cs.name.c_str(), nullptr);
        if (cs.ok) {
            EXPECT_GT(c, 0) << cs.name;
            Keep(c);
        } else {
            EXPECT_EQ(c, -1) << cs.name;
            EXPECT_NE(LastError().find("process name"), std::string::npos) << cs.name;
        }
    }
    // A server wrapper without a name has nothing to share a session by.
    EXPECT_EQ(ZOL_BML_RegisterWrapper("CLS", BML_CONTROL_OUTPROC, nullptr), -1);
}

TEST_F(BmlTest, UnknownCookiesAndReleases) {
    // Releasing an unknown cookie counts as success, and so does beginning a transaction on cookie
    // 0; the other calls below report an unknown cookie as -1 or null.
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(999999), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(0), 0);
    EXPECT_EQ(ZOL_BML_BeginTransaction(999999), -1);
    EXPECT_EQ(LastError(), kSzNoCookie);
    EXPECT_EQ(ZOL_BML_ExecuteString(999999, "x=1"), -1);
    EXPECT_EQ(LastError(), kSzNoCookie);
    EXPECT_EQ(ZOL_BML_StartZOLInstance(999999), -1);
    EXPECT_EQ(ZOL_BML_GetObjVariableName(999999), nullptr);
    EXPECT_EQ(ZOL_BML_Abort(999999), -1);
}

// Declared with C linkage so that the name matches a function compiled as C. It returns 0 when its
// run succeeded.
extern "C" int bml_c_client_run(void);

TEST_F(BmlTest, APlainCClientRunsStatementsAndCommands) { EXPECT_EQ(bml_c_client_run(), 0); }
