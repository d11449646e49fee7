// Deep copies of development init blocks and their translation into the
// bridge's block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DmlInitData.h"

namespace {

// Frees the copy whatever the test's outcome.
struct CopyHolder {
    // Starts null so the destructor can run even when CopyInitData stored nothing; CleanupInitData
    // accepts a pointer to a null pointer, which the cleanup test below checks.
    ZOL_DML_INIT_DATA* p = nullptr;
    ~CopyHolder() { CleanupInitData(&p); }
};

// Gives each bridge test the same start: a zeroed block carrying only the context bit and value.
// DMLtoBMLInitData adds its bits to these, so every expected options value below includes 0x1. The
// zeroing matters too, since later checks read fields the translation leaves alone and expect null
// or 0.
BML_INIT_DATA PreparedBridgeBlock() {
    BML_INIT_DATA b;
    memset(&b, 0, sizeof b);
    b.options = BML_INIT_OPT_CONTEXT;
    b.context = BML_INIT_CTX_DML;
    return b;
}

// These functions return nonzero for success, and a null argument counts as success. The marker
// address is only compared, never dereferenced, so an unchanged value shows that dest was not
// written, not even with null.
TEST(InitDataCopy, NullSourceOrDestinationSucceedsWithoutTouchingTheDestination) {
    ZOL_DML_INIT_DATA src{};
    ZOL_DML_INIT_DATA* marker = reinterpret_cast<ZOL_DML_INIT_DATA*>(0x1234);
    ZOL_DML_INIT_DATA* dest = marker;
    EXPECT_NE(CopyInitData(nullptr, &dest), 0);
    EXPECT_EQ(dest, marker);
    EXPECT_NE(CopyInitData(&src, nullptr), 0);
}

TEST(InitDataCopy, FullBlockIsCopiedDeeplyAndOwnsEveryText) {
    char zol[] = "zol-name";
    char bml[] = "/opt/bml";
    char client[] = "/opt/client";
    char ops[] = "/opt/ops";
    char arch[] = "64";
    char a0[] = "-quiet";
    char a1[] = "-arg";
    char* argv[] = {a0, a1};
    ZOL_DML_INIT_DATA src{};
    // 0x3F sets the six low bits, which makes all four texts, the architecture and the argument
    // list live at once.
    src.options = 0x3F;
    src.szZOL = zol;
    src.szPathBML = bml;
    src.szPathZOLClient = client;
    src.szPathZOLOPS = ops;
    src.ops_arch = arch;
    src.zol_argc = 2;
    src.zol_argv = argv;
    src.reserved = 77;

    CopyHolder c;
    ASSERT_NE(CopyInitData(&src, &c.p), 0);
    ASSERT_NE(c.p, nullptr);
    ASSERT_NE(c.p, &src);

    // Scribble over the source: the copy must not share any of its memory.
    const std::string zolWas = zol, bmlWas = bml, clientWas = client, opsWas = ops, archWas = arch;
    // The expected texts must be saved before the sources are overwritten.
    const std::string a0Was = a0, a1Was = a1;
    // strlen leaves each terminator in place, so the sources remain valid strings of the same
    // length. A copy that shared memory would then read "XXXXXXXX" where "zol-name" is expected.
    for (char* s : {zol, bml, client, ops, arch, a0, a1}) memset(s, 'X', strlen(s));
    argv[0] = nullptr;

    EXPECT_EQ(c.p->options, 0x3F);
    EXPECT_EQ(std::string(c.p->szZOL), zolWas);
    EXPECT_EQ(std::string(c.p->szPathBML), bmlWas);
    EXPECT_EQ(std::string(c.p->szPathZOLClient), clientWas);
    EXPECT_EQ(std::string(c.p->szPathZOLOPS), opsWas);
    EXPECT_EQ(std::string(static_cast<char*>(c.p->ops_arch)), archWas);
    ASSERT_EQ(c.p->zol_argc, 2);
    // Has to be an ASSERT: with a shared array, entry 0 would now be null and building a
    // std::string from it would be undefined.
    ASSERT_NE(c.p->zol_argv, argv);
    EXPECT_EQ(std::string(c.p->zol_argv[0]), a0Was);
    EXPECT_EQ(std::string(c.p->zol_argv[1]), a1Was);
    // The source array has just two entries and no null of its own, so this slot exists only
    // because the copy allocates zol_argc + 1 pointers and ends them with null.
    EXPECT_EQ(c.p->zol_argv[2], nullptr);
    // The source held 77; reserved is not carried over.
    EXPECT_EQ(c.p->reserved, 0);
}

TEST(InitDataCopy, FieldsWhoseBitIsClearAreIgnored) {
    char text[] = "ignored";
    char* argv[] = {text};
    ZOL_DML_INIT_DATA src{};
    // With no bit set, the valid pointers and the count of 1 below must have no effect: the option
    // bits decide what is copied, not the presence of data.
    src.options = 0;
    src.szZOL = src.szPathBML = src.szPathZOLClient = src.szPathZOLOPS = text;
    src.ops_arch = text;
    src.zol_argc = 1;
    src.zol_argv = argv;

    CopyHolder c;
    ASSERT_NE(CopyInitData(&src, &c.p), 0);
    EXPECT_EQ(c.p->szZOL, nullptr);
    EXPECT_EQ(c.p->szPathBML, nullptr);
    EXPECT_EQ(c.p->szPathZOLClient, nullptr);
    EXPECT_EQ(c.p->szPathZOLOPS, nullptr);
    EXPECT_EQ(c.p->ops_arch, nullptr);
    EXPECT_EQ(c.p->zol_argc, 0);
    EXPECT_EQ(c.p->zol_argv, nullptr);

    // Translating the emptied copy adds nothing, so only the prepared context bit is left.
    BML_INIT_DATA b = PreparedBridgeBlock();
    DMLtoBMLInitData(c.p, &b);
    EXPECT_EQ(b.options, BML_INIT_OPT_CONTEXT);
}

TEST(InitDataCopy, ArgumentsKeepTheirNullEntriesAndEndWithAnExtraNull) {
    char a0[] = "first";
    char a2[] = "third";
    char* argv[] = {a0, nullptr, a2, nullptr};
    ZOL_DML_INIT_DATA src{};
    src.options = DML_INIT_OPT_CLARGS;
    // The count includes the null entries, so copying goes by zol_argc and does not stop at the
    // first null. Four entries give five slots in the copy: indexes 0 to 3 mirror the source and
    // index 4 is the added terminator.
    src.zol_argc = 4;
    src.zol_argv = argv;

    CopyHolder c;
    ASSERT_NE(CopyInitData(&src, &c.p), 0);
    ASSERT_EQ(c.p->zol_argc, 4);
    EXPECT_STREQ(c.p->zol_argv[0], "first");
    EXPECT_EQ(c.p->zol_argv[1], nullptr);
    EXPECT_STREQ(c.p->zol_argv[2], "third");
    EXPECT_EQ(c.p->zol_argv[3], nullptr);
    EXPECT_EQ(c.p->zol_argv[4], nullptr);
}

// Cleanup takes the address of the pointer so that it can null it after freeing. That makes the
// second call see null and succeed, and a null address succeeds as well.
TEST(InitDataCopy, CleanupTwiceIsHarmlessAndNullsThePointer) {
    char ops[] = "/opt/ops";
    ZOL_DML_INIT_DATA src{};
    src.options = DML_INIT_OPT_PATH_ZOLOPS;
    src.szPathZOLOPS = ops;
    ZOL_DML_INIT_DATA* p = nullptr;
    ASSERT_NE(CopyInitData(&src, &p), 0);
    EXPECT_NE(CleanupInitData(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(CleanupInitData(&p), 0);
    EXPECT_NE(CleanupInitData(nullptr), 0);
}

// Blocks whose bits promise more than they hold: what the copy keeps and what
// the bridge block receives.
struct PartialCase {
    const char* name;
    int options;
    // Whether szPathZOLClient gets a text or stays null; the next flags do the same for the array
    // and the architecture.
    bool clientText;
    int argc;
    bool argvGiven;
    bool archText;
    // Zero unless the count is positive and the array is given.
    int expectCopyArgc;
    int expectBridgeOptions;
};

class InitDataPartial : public ::testing::TestWithParam<PartialCase> {};

TEST_P(InitDataPartial, CopyAndBridgeBlockFollowTheBitsAndTheData) {
    const PartialCase& tc = GetParam();
    char client[] = "/client";
    char arch[] = "32";
    char a0[] = "x";
    // Three entries, matching the largest positive count used with an array, so no case reads past
    // the end.
    char* argv[] = {a0, a0, a0};
    ZOL_DML_INIT_DATA src{};
    src.options = tc.options;
    src.szPathZOLClient = tc.clientText ? client : nullptr;
    src.zol_argc = tc.argc;
    src.zol_argv = tc.argvGiven ? argv : nullptr;
    src.ops_arch = tc.archText ? arch : nullptr;

    CopyHolder c;
    ASSERT_NE(CopyInitData(&src, &c.p), 0);
    // Since the copy keeps bits whose data is absent, the translation cannot rely on the bits
    // alone for the client path and the arguments.
    EXPECT_EQ(c.p->options, tc.options) << "the copy keeps every bit";
    EXPECT_EQ(c.p->zol_argc, tc.expectCopyArgc);
    EXPECT_EQ(c.p->zol_argv != nullptr, tc.expectCopyArgc > 0);

    BML_INIT_DATA b = PreparedBridgeBlock();
    DMLtoBMLInitData(c.p, &b);
    EXPECT_EQ(b.options, tc.expectBridgeOptions);
    EXPECT_EQ(b.context, BML_INIT_CTX_DML);
}

// In ArgsBitWithoutArray, a count of 2 with no array is copied as 0, and the bridge block stays at
// 0x1 without 0x20. The architecture differs: its bit alone yields 0x40, even with a null text.
// The suite uses each name as a test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitDataPartial,
    ::testing::Values(
        PartialCase{"ClientBitWithoutText", DML_INIT_OPT_PATH_ZOLCLIENT, false, 0, false, false, 0, 0x1},
        PartialCase{"ClientBitWithText", DML_INIT_OPT_PATH_ZOLCLIENT, true, 0, false, false, 0, 0x1 | 0x4},
        PartialCase{"ArgsBitWithZeroCount", DML_INIT_OPT_CLARGS, false, 0, true, false, 0, 0x1},
        PartialCase{"ArgsBitWithNegativeCount", DML_INIT_OPT_CLARGS, false, -3, true, false, 0, 0x1},
        PartialCase{"ArgsBitWithoutArray", DML_INIT_OPT_CLARGS, false, 2, false, false, 0, 0x1},
        PartialCase{"ArgsBitWithArray", DML_INIT_OPT_CLARGS, false, 3, true, false, 3, 0x1 | 0x20},
        PartialCase{"ArchBitWithoutText", DML_INIT_OPT_OPS_ARCH, false, 0, false, false, 0, 0x1 | 0x40},
        PartialCase{"NamesAreNeverPassedOn", DML_INIT_OPT_ZOL | DML_INIT_OPT_PATH_BML, false, 0, false, false, 0,
                    0x1}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

TEST(InitDataToBridge, BridgeBlockBorrowsTheDevelopmentBlocksMemory) {
    char zol[] = "zol";
    char bml[] = "/bml";
    char client[] = "/client";
    char ops[] = "/ops";
    char arch[] = "64";
    char a0[] = "-a";
    char* argv[] = {a0, nullptr};
    ZOL_DML_INIT_DATA d{};
    d.options = 0x3F;
    d.szZOL = zol;
    d.szPathBML = bml;
    d.szPathZOLClient = client;
    d.szPathZOLOPS = ops;
    d.ops_arch = arch;
    d.zol_argc = 1;
    d.zol_argv = argv;
    d.reserved = 9;

    BML_INIT_DATA b = PreparedBridgeBlock();
    DMLtoBMLInitData(&d, &b);
    // Context 0x1, client 0x4, operations path 0x8, arguments 0x20 and architecture 0x40 make
    // 0x6D. The bits for szZOL and szPathBML are set in the source but have no counterpart here.
    EXPECT_EQ(b.options, 0x1 | 0x4 | 0x8 | 0x20 | 0x40);
    EXPECT_EQ(b.context, BML_INIT_CTX_DML);
    // These compare addresses, not texts: the bridge block points into the development block's
    // memory, so that memory must outlive every use of the bridge block.
    EXPECT_EQ(b.opsexe_dir, ops);
    EXPECT_EQ(b.zolclient_dir, client);
    EXPECT_EQ(b.ops_arch, static_cast<void*>(arch));
    EXPECT_EQ(b.zol_argc, 1);
    EXPECT_EQ(b.zol_argv, argv);
    // No capture, no start-up data, nothing reserved, no interface yet.
    EXPECT_EQ(b.capture.std_out, BML_INIT_CAPTURE_STDOUT_DONT);
    EXPECT_EQ(b.capture.file_name, nullptr);
    // Stays 0 although the source has 9.
    EXPECT_EQ(b.reserved, 0);
    EXPECT_EQ(b.zolInitData, 0);
    EXPECT_EQ(b.pZOLInteractive, nullptr);
}

TEST(InitDataToBridge, NullBlocksLeaveTheBridgeBlockAsPrepared) {
    BML_INIT_DATA b = PreparedBridgeBlock();
    DMLtoBMLInitData(nullptr, &b);
    EXPECT_EQ(b.options, BML_INIT_OPT_CONTEXT);
    EXPECT_EQ(b.context, BML_INIT_CTX_DML);
    EXPECT_EQ(b.opsexe_dir, nullptr);

    // All bits are set but every pointer is null, so the call has to cope with missing data as
    // well as a missing destination.
    ZOL_DML_INIT_DATA d{};
    d.options = 0x3F;
    DMLtoBMLInitData(&d, nullptr);  // must not crash
}

}  // namespace
