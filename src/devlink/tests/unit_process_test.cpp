// A process object against a scripted bridge interface: the statements it
// generates, the limits of the preference entries, identifier lists that
// fail half way, and the error state after the bridge instance is gone.
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "ZolProcess.h"

namespace {

class FakeBridge : public IZOLInteractive {
public:
    std::vector<std::string> statements;
    std::map<std::string, std::string> prefs;  // what pref_get answers
    std::vector<std::string> failing;          // pref names whose read fails
    std::map<int, int> idCounts;               // per selector; negative fails
    int lastErrCode = -77;
    std::string lastErr = "bridge says no";
    std::string pending;  // the value the next variable fetch returns
    ZOL_VARIABLE var{};
    char* ids[3] = {const_cast<char*>("A"), nullptr, const_cast<char*>("C")};
    int execResult = 0;

    ZOL_BML_COOKIE_T CreateZolProcess(const char*, BML_INIT_DATA*) override { return 9; }
    int DestroyZolProcess(ZOL_BML_COOKIE_T) override { return 0; }
    ZOL_BML_COOKIE_T CreateZolInstance(const char*, BML_INIT_DATA*) override { return -3000; }
    int StartZolInstance(ZOL_BML_COOKIE_T) override { return 0; }
    int DestroyZolInstance(ZOL_BML_COOKIE_T) override { return 0; }
    int BeginTransaction(ZOL_BML_COOKIE_T) override { return 0; }
    int EndTransaction(ZOL_BML_COOKIE_T) override { return 0; }
    int SetZolVariable(ZOL_BML_COOKIE_T, const char*, ZOL_VARIABLE*) override { return 0; }
    ZOL_VPTR GetZolVariable(ZOL_BML_COOKIE_T, const char*) override {
        memset(&var, 0, sizeof var);
        var.type = ZOL_TYP_STRING;
        var.value.str.s = pending.data();
        var.value.str.slen = static_cast<ZOL_STRING_SLEN_T>(pending.size());
        return &var;
    }
    int ExecuteString(ZOL_BML_COOKIE_T, const char* s, char**) override {
        statements.push_back(s ? s : "");
        return execResult;
    }
    int SilentExecuteString(ZOL_BML_COOKIE_T, const char* s, char**) override {
        std::string st = s ? s : "";
        statements.push_back(st);
        const std::string head = "!ZOLDT_TempPrefValue = strtrim(pref_get('";
        if (st.rfind(head, 0) == 0) {
            std::string name = st.substr(head.size(), st.find('\'', head.size()) - head.size());
            for (const std::string& f : failing)
                if (f == name) return -1;
            pending = prefs[name];
        }
        return execResult;
    }
    int Abort(ZOL_BML_COOKIE_T) override { return 0; }
    const char* GetLastError(ZOL_BML_ERRCODE_T* code) override {
        if (code) *code = lastErrCode;
        return lastErr.c_str();
    }
    void RegisterOutputCallback(BML_OUTPUT_CB) override {}
    void UnregisterOutputCallback(BML_OUTPUT_CB) override {}
    void RegisterCmdNoticeCallback(ZOL_BML_COOKIE_T, BML_CMDNOTICE_CB, void*) override {}
    void UnregisterCmdNoticeCallback(ZOL_BML_COOKIE_T, BML_CMDNOTICE_CB) override {}
    int SetTTYDims(ZOL_BML_COOKIE_T, int, int) override { return 0; }
    char** GetChromoIDs(ZOL_BML_COOKIE_T, ZOL_BML_CHROMOIDS_TYPE k, int* n) override {
        statements.push_back("ids " + std::to_string(k));
        *n = idCounts.count(k) ? idCounts[k] : 3;
        return *n > 0 ? ids : nullptr;
    }
    char** GetRecallHistory(ZOL_BML_COOKIE_T, int, int* n) override {
        *n = 3;
        return ids;
    }
    char* GetRecallBuffer(ZOL_BML_COOKIE_T, int, int) override { return nullptr; }
    int ClearRecallHistory(ZOL_BML_COOKIE_T) override { return 0; }
    int AnswerExitConfirm(ZOL_BML_COOKIE_T, int) override { return 0; }
    int AnswerResetSessionConfirm(ZOL_BML_COOKIE_T, int) override { return 0; }
    int AnswerMoreQuery(ZOL_BML_COOKIE_T, ZOL_BML_MORE_RSP_TYPE) override { return 0; }
    int AnswerGetKeyboard(ZOL_BML_COOKIE_T, const char*) override { return 0; }
    int AnswerReadIOLine(ZOL_BML_COOKIE_T, const char*) override { return 0; }
    int AnswerReadProgramLine(ZOL_BML_COOKIE_T, const char*) override { return 0; }
    int AnswerModalMessage(ZOL_BML_COOKIE_T) override { return 0; }
    int DbgUpdateBreakpoints(ZOL_BML_COOKIE_T, const char*, ZOL_BML_BREAKPOINT_INFO*, int, int) override {
        return 0;
    }
    int DbgGetStackInfo(ZOL_BML_COOKIE_T, IBmlDbgStack**, int, int) override { return 0; }
    int DbgGetVarInfoSysvars(ZOL_BML_COOKIE_T, IBmlDbgHeapSysvars**, int) override { return 0; }
    int DbgGetVarInfoHeap(ZOL_BML_COOKIE_T, IBmlDbgHeapSysvars**, int) override { return 0; }
    int DbgSetDisplayIndex(ZOL_BML_COOKIE_T, ZOL_LONG64, const char*) override { return 0; }
    int DbgSetValue(ZOL_BML_COOKIE_T, ZOL_LONG64, const char*) override { return 0; }
};

class ProcessObject : public ::testing::Test {
protected:
    void SetUp() override {
        p_.m_pIZOL = &bridge_;
        p_.m_procid.bmlcookie = 9;
    }
    FakeBridge bridge_;
    CZolDirect p_;
};

// Reading: the temporary system variable is defined once, each preference
// read by name; a failing read leaves its entry empty; entries are cut to
// their buffers.
TEST_F(ProcessObject, PreferenceReadsAndTheirLimits) {
    bridge_.prefs["ZOL_PATH"] = std::string(30000, 'p');
    bridge_.prefs["ZOL_TMPDIR"] = std::string(2000, 't');
    bridge_.prefs["ZOL_PROMPT"] = "ZOL> ";
    bridge_.failing = {"ZOL_DEVICE"};
    int n = 0;
    char** prefs = p_.GetZOLPreferences(&n);
    ASSERT_NE(prefs, nullptr);
    ASSERT_EQ(n, MAX_ZOL_PREFS);
    ASSERT_EQ(bridge_.statements.size(), 1u + MAX_ZOL_PREFS);
    EXPECT_EQ(bridge_.statements[0], "DEFSYSV, '!ZOLDT_TempPrefValue', ''");
    EXPECT_EQ(bridge_.statements[1], "!ZOLDT_TempPrefValue = strtrim(pref_get('ZOL_PATH'),1)");
    EXPECT_EQ(strlen(prefs[0]), 20478u);
    EXPECT_EQ(std::string(prefs[0], 9), "ZOL_PATH ");
    EXPECT_EQ(strlen(prefs[21]), 1022u);  // name, blank and value together
    EXPECT_EQ(std::string(prefs[21]).rfind("ZOL_TMPDIR ttt", 0), 0u);
    EXPECT_STREQ(prefs[15], "ZOL_PROMPT ZOL> ");
    EXPECT_STREQ(prefs[6], "");                  // its read failed
    EXPECT_STREQ(prefs[5], "ZOL_DATAFILE_USER_COMMENTS ");  // empty value
    EXPECT_EQ(p_.m_errno, 0);                    // no failure fills the error state
    EXPECT_EQ(p_.GetDefaultZOLPreferences(&n), prefs);
}

// Storing: one statement per entry, the value quoted with its quotes
// doubled, the caller's texts untouched; unknown names, line breaks and
// overlong values refused; the first failure reported.
TEST_F(ProcessObject, PreferenceStatements) {
    char e0[] = "ZOL_TMPDIR it's 'quoted'";
    char e1[] = "ZOL_STARTUP ";
    char e2[] = "ZOL_QUIET";
    char* entries[] = {e0, e1, e2, nullptr};
    ASSERT_EQ(p_.SetZOLPreferences(4, entries), 0);
    ASSERT_EQ(bridge_.statements.size(), 2u);
    EXPECT_EQ(bridge_.statements[0], "pref_set, 'ZOL_TMPDIR', 'it''s ''quoted''', /commit");
    EXPECT_EQ(bridge_.statements[1], "pref_set, 'ZOL_STARTUP', '', /commit");
    EXPECT_STREQ(e0, "ZOL_TMPDIR it's 'quoted'");

    bridge_.statements.clear();
    std::string longValue = "ZOL_STARTUP " + std::string(10300, 'v');
    char f0[] = "ZOL_PATH', 'x NOPE";
    char f1[] = "ZOL_STARTUP a\rb";
    char f2[] = "ZOL_PROMPT ok> ";
    char* bad[] = {f0, f1, longValue.data(), f2};
    EXPECT_EQ(p_.SetZOLPreferences(4, bad), -1);
    EXPECT_NE(std::string(p_.m_szErr).find("ZOL_PATH',"), std::string::npos) << p_.m_szErr;
    ASSERT_EQ(bridge_.statements.size(), 1u);
    EXPECT_EQ(bridge_.statements[0], "pref_set, 'ZOL_PROMPT', 'ok> ', /commit");

    // A statement the interpreter refuses: the bridge's code and text.
    bridge_.statements.clear();
    bridge_.execResult = -5;
    char g0[] = "ZOL_PROMPT a";
    char g1[] = "ZOL_QUIET 1";
    char* two[] = {g0, g1};
    EXPECT_EQ(p_.SetZOLPreferences(2, two), -77);
    EXPECT_STREQ(p_.m_szErr, "bridge says no");
    EXPECT_EQ(bridge_.statements.size(), 2u);
}

// Identifier lists: all six kinds, a null text copied as empty; a kind that
// fails half way frees what was fetched; a kind out of range asks nothing.
TEST_F(ProcessObject, IdentifierLists) {
    ZOL_DML_CHROMO_IDS* ids = p_.GetChromoIdentifiers(DML_CHROMOIDS_ALL);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->nSystemFunc, 3);
    EXPECT_STREQ(ids->ppSystemFunc[1], "");
    EXPECT_STREQ(ids->ppReservedWords[2], "C");

    bridge_.idCounts[3] = -1;
    bridge_.statements.clear();
    EXPECT_EQ(p_.GetChromoIdentifiers(DML_CHROMOIDS_ALL), nullptr);
    EXPECT_EQ(bridge_.statements, (std::vector<std::string>{"ids 0", "ids 1", "ids 2", "ids 3"}));
    EXPECT_EQ(p_.m_errno, -77);
    EXPECT_EQ(p_.m_chromoIds.nReservedWords + p_.m_chromoIds.nUserProc, 0);
    EXPECT_EQ(p_.m_chromoIds.ppReservedWords, nullptr);

    bridge_.idCounts[2] = 0;
    ids = p_.GetChromoIdentifiers(DML_CHROMOIDS_USERPROC);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->nUserProc, 0);
    EXPECT_EQ(ids->ppUserProc, nullptr);

    bridge_.statements.clear();
    ids = p_.GetChromoIdentifiers(static_cast<ZOL_DML_CHROMOIDS_T>(7));
    ASSERT_NE(ids, nullptr);
    EXPECT_TRUE(bridge_.statements.empty());

    int n = 0;
    char** hist = p_.GetRecallHistory(0, &n);
    ASSERT_NE(hist, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(hist[1], "");
}

// Once the bridge instance is destroyed, every operation needing it fails
// with the interface text; a refused creation carries the prefix.
TEST_F(ProcessObject, AfterDestructionAndRefusedCreation) {
    EXPECT_EQ(p_.DestroyZolProcess(), 0);
    EXPECT_EQ(p_.m_procid.bmlcookie, 0);
    EXPECT_EQ(p_.ExecuteString("x"), -1);
    EXPECT_STREQ(p_.m_szErr, "ZOL Interactive Interface reference is NULL");
    EXPECT_EQ(p_.GetZOLVariable("x"), nullptr);
    EXPECT_EQ(p_.AnswerModalMessage(), -1);
    EXPECT_TRUE(bridge_.statements.empty());

    EXPECT_EQ(p_.CreateZolInstance("DML$ZOL$1"), 0);
    int code = 0;
    EXPECT_STREQ(p_.GetLastError(&code), "Create ZOL Instance failed.  bridge says no");
    EXPECT_EQ(code, -77);
    EXPECT_EQ(p_.CreateZolProcess("DML$ZOL$1"), 9);
    EXPECT_EQ(p_.GetLastError(nullptr), std::string(""));

    // A bridge failure without a code still reads as a failure.
    bridge_.lastErrCode = 0;
    bridge_.execResult = -3;
    EXPECT_EQ(p_.ExecuteString("x"), -3);
    EXPECT_EQ(p_.m_errno, -3);
}

}  // namespace
