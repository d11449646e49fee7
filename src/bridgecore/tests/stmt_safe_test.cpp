// What may be pasted into a generated statement.
#include <gtest/gtest.h>

#include "StmtSafe.h"

// Leading blanks and one "!" may precede the name, which then starts with a letter or underscore.
// Anything after it that could extend the statement, such as ";", "&", "=" or a line break, makes
// the whole text fail.
TEST(BmlStmtSafe, VariableNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"x", true},
        {"  \tBML$VAR$12", true},
        {"!ZOLDT_TempPrefValue", true},
        {"_a1", true},
        {"", false},
        {"1a", false},
        {"a b", false},
        {"a;b", false},
        {"a & EXIT", false},
        {"a\nEXIT", false},
        {"!", false},
        {"!!a", false},
        {"a=1", false},
        {"a[0]", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BmlIsVarName(c.name), c.ok) << c.name;
    const char* start = nullptr;
    // The optional second argument receives a pointer into the caller's text, past the blanks but
    // still at the "!".
    ASSERT_TRUE(BmlIsVarName(" \t!DIR", &start));
    EXPECT_STREQ(start, "!DIR");
    EXPECT_FALSE(BmlIsVarName(nullptr));
}

TEST(BmlStmtSafe, MethodClassAndProcessNames) {
    EXPECT_TRUE(BmlIsMethodName("GetData"));
    EXPECT_TRUE(BmlIsMethodName("MyClass::Init"));
    // At most one "::" is accepted, with a name on both sides.
    EXPECT_FALSE(BmlIsMethodName("A::B::C"));
    EXPECT_FALSE(BmlIsMethodName("A:B"));
    EXPECT_FALSE(BmlIsMethodName("A::"));
    EXPECT_FALSE(BmlIsMethodName("x, /reset"));
    EXPECT_TRUE(BmlIsIdentifier("IDLitData"));
    EXPECT_FALSE(BmlIsIdentifier("Cls()"));
    EXPECT_TRUE(BmlIsProcName("DML$ZOL$C0FFEE"));
    // Unlike a variable name, a process name may start with a digit.
    EXPECT_TRUE(BmlIsProcName("9proc"));
    EXPECT_FALSE(BmlIsProcName(""));
    EXPECT_FALSE(BmlIsProcName("a-b"));
    EXPECT_FALSE(BmlIsProcName("a b"));
    EXPECT_FALSE(BmlIsProcName(nullptr));
}

TEST(BmlStmtSafe, QuotedTexts) {
    std::string out;
    ASSERT_TRUE(BmlQuoteText("it's", out));
    EXPECT_EQ(out, "'it''s'");
    ASSERT_TRUE(BmlQuoteText("", out));
    EXPECT_EQ(out, "''");
    // Doubling handles quotes, but a line break has no such escape here, so the text is refused.
    EXPECT_FALSE(BmlQuoteText("a\rb", out));
    EXPECT_FALSE(BmlQuoteText("a\nEXIT", out));
}

#include "ZolBml.h"

// Names made with a wrapper share one counter across wrappers and kinds (1, 2, 3 below), while
// TMP$ARG$ names count separately. The exact numbers hold only if nothing earlier in the process
// drew names from theBml.
TEST(BmlVarNames, GeneratedNamesCountUpAndAreNeverCut) {
    CWrapperInfo inproc(1, nullptr, BML_CONTROL_INPROC, nullptr);
    CWrapperInfo server(2, nullptr, BML_CONTROL_OUTPROC, "WORKER");
    char buf[MAX_VARNAME_SIZE];
    ASSERT_EQ(theBml.CreateVarName(buf, sizeof buf, 1, &inproc), 1);
    EXPECT_STREQ(buf, "BML$OBJ$1");
    ASSERT_EQ(theBml.CreateVarName(buf, sizeof buf, 0, nullptr), 1);
    EXPECT_STREQ(buf, "TMP$ARG$1");
    ASSERT_EQ(theBml.CreateVarName(buf, sizeof buf, 0, &server), 1);
    EXPECT_STREQ(buf, "OPS$WORKER$VAR$2");
    ASSERT_EQ(theBml.CreateVarName(buf, sizeof buf, 0, &inproc), 1);
    EXPECT_STREQ(buf, "BML$VAR$3");
    // A name that does not fit fails and leaves nothing behind.
    char small[8];
    // Eight bytes hold seven characters and the terminator; even BML$OBJ$1 needs nine characters.
    EXPECT_EQ(theBml.CreateVarName(small, sizeof small, 1, &server), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(theBml.CreateVarName(nullptr, 10, 0, nullptr), 0);
    // A size of 0 leaves no room even for the terminator.
    EXPECT_EQ(theBml.CreateVarName(buf, 0, 0, nullptr), 0);
}
