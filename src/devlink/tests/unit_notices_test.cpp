// Translation of the bridge's notices into development notices, and the
// registry that delivers them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <bridgecore/bml.h>
#include <zolops/zol_ops.h>

#include "DmlNotices.h"

namespace {

// What one delivery carried, copied while the record is still alive.
struct Delivery {
    DML_NOTICES_E notice = DML_NOTICE_NONE;
    // Kept for address comparison alone: tests check whether it equals the body they passed in or
    // null, and never read through it after delivery.
    void* data = nullptr;
    std::string s1, s2;
    const char* p1 = nullptr;  // where the first text pointed
    const char* p2 = nullptr;
    // Their meaning depends on the notice: shouldWait for the keyboard, isSysFunc and isFunc for a
    // new routine, isInfo and willExit for a modal message.
    int i1 = 0, i2 = 0;
    DML_NOTICE_DATA_DEBUG_INFO dbg{};
};

// Stores the text and hands back the pointer, so one statement fills both s1 and p1. A null source
// becomes an empty string, so only the returned pointer tells null from empty text.
const char* Copy(std::string& to, const char* from) {
    to = from ? from : "";
    return from;
}

// Delivery function handed to TranslateBMLNotice; ctx is the vector that Translate owns. The
// notice alone decides which type data is cast to, so a notice with a new record type needs its
// own case here before its fields can be checked.
void Record(void* ctx, DML_NOTICES_E notice, void* data) {
    auto* out = static_cast<std::vector<Delivery>*>(ctx);
    Delivery d;
    d.notice = notice;
    d.data = data;
    // Some notices carry no data, such as the two runtime error ones. They are still recorded,
    // with the fields below left at their defaults.
    if (data) {
        switch (notice) {
            // These are read as plain text. For the ones that arrive as a record the same cast
            // works, because the text is an array at the record's very start.
            case DML_NOTICE_ZOL_OUTPUT:
            case DML_NOTICE_READ_IO_LINE:
            case DML_NOTICE_READ_PROGRAM_LINE:
            case DML_NOTICE_PROMPT_CHANGE:
            case DML_NOTICE_PATH_CHANGE:
            case DML_NOTICE_WORKINGDIR_CHANGE:
            case DML_NOTICE_DELVAR:
                d.p1 = Copy(d.s1, static_cast<const char*>(data));
                break;
            case DML_NOTICE_GET_KEYBOARD:
                d.i1 = static_cast<DML_NOTICE_DATA_GETKEYBOARD*>(data)->shouldWait;
                break;
            case DML_NOTICE_NEW_ZOL_ROUTINE: {
                auto* r = static_cast<DML_NOTICE_DATA_NEW_ZOL_ROUTINE*>(data);
                d.i1 = r->isSysFunc;
                d.i2 = r->isFunc;
                d.p1 = Copy(d.s1, r->routine);
                break;
            }
            case DML_NOTICE_MODAL_MESSAGE: {
                auto* r = static_cast<DML_NOTICE_DATA_MODAL_MESSAGE*>(data);
                d.i1 = r->isInfo;
                d.i2 = r->willExit;
                d.p1 = Copy(d.s1, r->title);
                d.p2 = Copy(d.s2, r->text);
                break;
            }
            case DML_NOTICE_OPEN_FILE:
                d.p1 = Copy(d.s1, static_cast<DML_NOTICE_DATA_OPEN_FILE*>(data)->fname);
                break;
            case DML_NOTICE_COMPILE_OPEN_FILE:
                d.p1 = Copy(d.s1, static_cast<DML_NOTICE_DATA_COMPILE_OPEN_FILE*>(data)->fname);
                break;
            case DML_NOTICE_HELPTOPIC:
                d.p1 = Copy(d.s1, static_cast<DML_NOTICE_DATA_HELPTOPIC*>(data)->topic);
                break;
            case DML_NOTICE_DBG_SHOW_BREAKPOINT:
            case DML_NOTICE_DBG_BREAKPOINT_MOVED:
            case DML_NOTICE_DBG_INTERP_STOPPED_AT:
            case DML_NOTICE_DBG_COMPILE_ERR_BEGIN:
            case DML_NOTICE_DBG_COMPILE_ERR_END:
                // Pointers stay comparable: they must point into the test's body.
                d.dbg = *static_cast<DML_NOTICE_DATA_DEBUG_INFO*>(data);
                break;
            // Other notices keep just their code and data pointer; a notice missing from this
            // switch therefore shows empty texts and zeros, not an error.
            default:
                break;
        }
    }
    out->push_back(d);
}

// Runs one bridge notice through the translation and returns what came out, in delivery order. An
// empty result means the notice was dropped; a debug stop with an error code gives two entries.
// The vector is local, so this relies on delivery being finished when TranslateBMLNotice returns.
std::vector<Delivery> Translate(int code, void* body) {
    std::vector<Delivery> out;
    TranslateBMLNotice(code, body, &Record, &out);
    return out;
}

// Clears the whole body, so texts a test does not set are empty strings and numbers are zero. The
// expectations on unfilled fields depend on this.
ZOL_OPS_RSPDATA ZeroBody() {
    ZOL_OPS_RSPDATA b;
    memset(&b, 0, sizeof b);
    return b;
}

// ------------------------------------------------------------------ the table

TEST(NoticeTable, HasTheTwentyFourRowsInOrder) {
    // Columns are the bridge's code, the development notice and whether a body is required. The
    // codes are spelled as numbers, so the expectation does not move along when a named constant
    // changes. Row 36 says 0 although a stop carries data: there a missing body has a meaning of
    // its own and must not cause a drop.
    const _MapBMLtoDMLNotification expected[] = {
        {0xA0000, DML_NOTICE_ZOL_OUTPUT, 1},
        {26, DML_NOTICE_NEW_ZOL_ROUTINE, 1},
        {24, DML_NOTICE_PROMPT_CHANGE, 1},
        {40, DML_NOTICE_PATH_CHANGE, 1},
        {29, DML_NOTICE_RESET_SESSION_DONE, 0},
        {20, DML_NOTICE_EXIT_CONFIRM, 0},
        {21, DML_NOTICE_EXIT_DONE, 0},
        {27, DML_NOTICE_DEATH_HINT, 0},
        {28, DML_NOTICE_RESET_SESSION_CONFIRM, 0},
        {32, DML_NOTICE_MORE_RESPONSE, 0},
        {25, DML_NOTICE_GET_KEYBOARD, 1},
        {22, DML_NOTICE_READ_IO_LINE, 1},
        {23, DML_NOTICE_READ_PROGRAM_LINE, 1},
        {30, DML_NOTICE_MODAL_MESSAGE, 1},
        {38, DML_NOTICE_OPEN_FILE, 1},
        {39, DML_NOTICE_COMPILE_OPEN_FILE, 1},
        {41, DML_NOTICE_HELPTOPIC, 1},
        {34, DML_NOTICE_DBG_SHOW_BREAKPOINT, 1},
        {35, DML_NOTICE_DBG_BREAKPOINT_MOVED, 1},
        {36, DML_NOTICE_DBG_INTERP_STOPPED_AT, 0},
        {37, DML_NOTICE_DBG_COMPILE_ERR_BEGIN, 1},
        {42, DML_NOTICE_WORKINGDIR_CHANGE, 1},
        {43, DML_NOTICE_DELVAR, 1},
        {0xADEAD, DML_NOTICE_ZOL_PROCESS_IS_GONE, 0},
    };
    // Must stop the test on a mismatch, since the loop below uses nMap to index expected and would
    // run past its end if the table had grown.
    ASSERT_EQ(nMap, 24);
    for (int i = 0; i < nMap; ++i) {
        EXPECT_EQ(MapBMLtoDML[i].bmlNotice, expected[i].bmlNotice) << "row " << i;
        EXPECT_EQ(MapBMLtoDML[i].dmlNotice, expected[i].dmlNotice) << "row " << i;
        EXPECT_EQ(MapBMLtoDML[i].bHaveData, expected[i].bHaveData) << "row " << i;
    }
}

// ------------------------------------------------- rows that pass data through

TEST(NoticeTranslation, TextRowsHandTheBridgesDataThroughUnchanged) {
    // Output and path changes come as the text itself.
    char output[] = "x = 1\n";
    auto out = Translate(BML_CMDNOTICE_ZOLOUTPUT, output);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_ZOL_OUTPUT);
    EXPECT_EQ(out[0].data, static_cast<void*>(output));

    char path[] = "+/opt/lib:/home/u/pro";
    out = Translate(ZOL_OPS_RSP_NOTICE_PATH_CHANGE, path);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_PATH_CHANGE);
    EXPECT_EQ(out[0].data, static_cast<void*>(path));

    // The others come as the channel's record, whose first field is the text.
    struct Row {
        int code;
        DML_NOTICES_E notice;
        char* text;
    };
    // One body per notice, so that the address check in the loop can also tell which body was
    // delivered.
    ZOL_OPS_RSPDATA prompt = ZeroBody(), ioline = ZeroBody(), progline = ZeroBody(), wd = ZeroBody(),
                    delvar = ZeroBody();
    strcpy(prompt.notice_prompt_change.prompt, "ZOL> ");
    strcpy(ioline.notice_readioline.prompt, "Enter value: ");
    strcpy(progline.notice_readprogline.prompt, "- ");
    strcpy(wd.notice_workingdir_change.workingdir, "/tmp/work");
    strcpy(delvar.notice_delvar.var, "MYVAR");
    const Row rows[] = {
        {ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE, DML_NOTICE_PROMPT_CHANGE, prompt.notice_prompt_change.prompt},
        {ZOL_OPS_RSP_NOTICE_READIOLINE, DML_NOTICE_READ_IO_LINE, ioline.notice_readioline.prompt},
        {ZOL_OPS_RSP_NOTICE_READPROGLINE, DML_NOTICE_READ_PROGRAM_LINE, progline.notice_readprogline.prompt},
        {ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE, DML_NOTICE_WORKINGDIR_CHANGE, wd.notice_workingdir_change.workingdir},
        {ZOL_OPS_RSP_NOTICE_DELVAR, DML_NOTICE_DELVAR, delvar.notice_delvar.var},
    };
    // Parallel to rows: entry i must be the body that holds the text of rows[i].
    void* bodies[] = {&prompt, &ioline, &progline, &wd, &delvar};
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        out = Translate(rows[i].code, bodies[i]);
        ASSERT_EQ(out.size(), 1u) << rows[i].code;
        EXPECT_EQ(out[0].notice, rows[i].notice);
        EXPECT_EQ(out[0].data, bodies[i]) << "the body is handed on, not copied";
        EXPECT_EQ(out[0].s1, std::string(rows[i].text));
    }
}

TEST(NoticeTranslation, RowsWithoutBodyDeliverNoData) {
    struct Row {
        int code;
        DML_NOTICES_E notice;
    } rows[] = {
        {ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE, DML_NOTICE_RESET_SESSION_DONE},
        {ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, DML_NOTICE_EXIT_CONFIRM},
        {ZOL_OPS_RSP_NOTICE_EXIT_DONE, DML_NOTICE_EXIT_DONE},
        {ZOL_OPS_RSP_NOTICE_DEATHHINT, DML_NOTICE_DEATH_HINT},
        {ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, DML_NOTICE_RESET_SESSION_CONFIRM},
        {ZOL_OPS_RSP_NOTICE_MOREQUERY, DML_NOTICE_MORE_RESPONSE},
        {BML_CMDNOTICE_ZOLPROC_IS_GONE, DML_NOTICE_ZOL_PROCESS_IS_GONE},
    };
    ZOL_OPS_RSPDATA body = ZeroBody();
    // Gives the body some content, to show that even a death hint with its flag set is delivered
    // without data.
    body.notice_deathhint.just_cleanup = 1;
    for (const Row& r : rows) {
        // The outcome must be the same with and without a body: one notice, null data.
        for (void* b : {static_cast<void*>(nullptr), static_cast<void*>(&body)}) {
            auto out = Translate(r.code, b);
            ASSERT_EQ(out.size(), 1u) << r.code;
            EXPECT_EQ(out[0].notice, r.notice) << r.code;
            EXPECT_EQ(out[0].data, nullptr) << r.code;
        }
    }
}

TEST(NoticeTranslation, RowsThatNeedABodyAreDroppedWithoutOne) {
    for (int i = 0; i < nMap; ++i) {
        // Walks the real table, so a row added later with bHaveData set is covered without
        // touching this test. The debug send row is skipped here because its flag is 0; its null
        // body has a separate test.
        if (!MapBMLtoDML[i].bHaveData) continue;
        EXPECT_TRUE(Translate(MapBMLtoDML[i].bmlNotice, nullptr).empty()) << MapBMLtoDML[i].bmlNotice;
    }
    // Above all, no development notice asks for a line nobody described.
    EXPECT_TRUE(Translate(ZOL_OPS_RSP_NOTICE_READIOLINE, nullptr).empty());
}

TEST(NoticeTranslation, CodesWithoutARowAreDropped) {
    ZOL_OPS_RSPDATA body = ZeroBody();
    // Includes near misses: 44 follows 43, the highest of the small codes in the table, and
    // 0xA0001 follows the output code 0xA0000. Neither may be taken for its neighbour.
    for (int code : {0, 2, 4, static_cast<int>(ZOL_OPS_RSP_NOTICE_BMLNOTIFY), static_cast<int>(ZOL_OPS_RSP_NOTICE_WIDPROCEV), 44,
                     0xA0001, -1}) {
        EXPECT_TRUE(Translate(code, &body).empty()) << code;
        EXPECT_TRUE(Translate(code, nullptr).empty()) << code;
    }
}

// ------------------------------------------------------------ re-packed rows

TEST(NoticeTranslation, SmallRecordsPointIntoTheBody) {
    ZOL_OPS_RSPDATA b = ZeroBody();
    b.notice_getkbrd.should_wait = 1;
    auto out = Translate(ZOL_OPS_RSP_NOTICE_GETKBRD, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_GET_KEYBOARD);
    // The record is newly built, but the text pointers inside it still lead into the bridge's
    // body, as the p1 and p2 checks below show. A receiver that wants the text later has to copy
    // it.
    EXPECT_NE(out[0].data, static_cast<void*>(&b)) << "a record of its own";
    EXPECT_EQ(out[0].i1, 1);
    b.notice_getkbrd.should_wait = 0;
    EXPECT_EQ(Translate(ZOL_OPS_RSP_NOTICE_GETKBRD, &b)[0].i1, 0);

    b = ZeroBody();
    // The two flags differ on purpose of the check: if the translation swapped them, i1 and i2
    // would come out as 1 and 0.
    b.notice_newzolrtn.is_sys = 0;
    b.notice_newzolrtn.is_fcn = 1;
    strcpy(b.notice_newzolrtn.name, "MYFUNC");
    out = Translate(ZOL_OPS_RSP_NOTICE_NEWZOLRTN, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_NEW_ZOL_ROUTINE);
    EXPECT_EQ(out[0].i1, 0);
    EXPECT_EQ(out[0].i2, 1);
    EXPECT_EQ(out[0].p1, b.notice_newzolrtn.name);
    EXPECT_EQ(out[0].s1, "MYFUNC");

    // Clearing again keeps values of the previous case from showing up in this one.
    b = ZeroBody();
    b.notice_modal_msg.is_info = 1;
    b.notice_modal_msg.will_exit = 1;
    strcpy(b.notice_modal_msg.title, "Title");
    strcpy(b.notice_modal_msg.text, "Something happened.");
    out = Translate(ZOL_OPS_RSP_NOTICE_MODAL_MSG, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_MODAL_MESSAGE);
    EXPECT_EQ(out[0].i1, 1);
    EXPECT_EQ(out[0].i2, 1);
    EXPECT_EQ(out[0].p1, b.notice_modal_msg.title);
    EXPECT_EQ(out[0].p2, b.notice_modal_msg.text);
    EXPECT_EQ(out[0].s2, "Something happened.");

    b = ZeroBody();
    strcpy(b.notice_open_file.fname, "/src/a.pro");
    b.notice_open_file.is_compiled = 1;
    out = Translate(ZOL_OPS_RSP_NOTICE_OPEN_FILE, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_OPEN_FILE);
    EXPECT_EQ(out[0].p1, b.notice_open_file.fname);

    b = ZeroBody();
    strcpy(b.notice_compiler_open_file.fname, "/src/b.pro");
    out = Translate(ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_COMPILE_OPEN_FILE);
    EXPECT_EQ(out[0].p1, b.notice_compiler_open_file.fname);

    b = ZeroBody();
    strcpy(b.notice_helptopic.topic, "PLOT");
    out = Translate(ZOL_OPS_RSP_NOTICE_HELPTOPIC, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_HELPTOPIC);
    EXPECT_EQ(out[0].p1, b.notice_helptopic.topic);
    EXPECT_EQ(out[0].s1, "PLOT");
}

// Compares every field: those a notice does not fill must be zero or null.
void ExpectDebugInfo(const DML_NOTICE_DATA_DEBUG_INFO& got, const DML_NOTICE_DATA_DEBUG_INFO& want) {
    // On character pointers EXPECT_EQ compares addresses, not text. So fname, break_cond and
    // module must point into the very body the test passed in, and that body must still exist
    // here.
    EXPECT_EQ(got.fname, want.fname);
    EXPECT_EQ(got.lineno, want.lineno);
    EXPECT_EQ(got.old_lineno, want.old_lineno);
    EXPECT_EQ(got.new_lineno, want.new_lineno);
    EXPECT_EQ(got.charno, want.charno);
    EXPECT_EQ(got.break_flags, want.break_flags);
    EXPECT_EQ(got.break_once, want.break_once);
    EXPECT_EQ(got.break_after, want.break_after);
    EXPECT_EQ(got.break_cond, want.break_cond);
    EXPECT_EQ(got.on_recompile, want.on_recompile);
    EXPECT_EQ(got.module, want.module);
    EXPECT_EQ(got.errcode, want.errcode);
}

// Starting point for an expected record: a test sets what the notice carries and leaves the rest,
// so ExpectDebugInfo also catches fields filled by mistake.
DML_NOTICE_DATA_DEBUG_INFO NoDebugInfo() {
    DML_NOTICE_DATA_DEBUG_INFO d;
    memset(&d, 0, sizeof d);
    return d;
}

TEST(NoticeTranslation, ShownBreakpointMapsItsFlagsAndAnEmptyConditionToNull) {
    // Only the exact values 1, 2 and 4 pass through; anything else becomes 8. Combinations count
    // as anything else: 3 is 1 and 2 together, yet it gives 8, where a test of single bits would
    // have given 1 or 2.
    const struct {
        int bridgeFlags;
        int expected;
    } flags[] = {{1, 1}, {2, 2}, {4, 4}, {0, 8}, {3, 8}, {5, 8}, {8, 8}, {-1, 8}};
    for (const auto& f : flags) {
        ZOL_OPS_RSPDATA b = ZeroBody();
        ZOL_OPS_BKPTINFO_T& bp = b.notice_show_breakpoint;
        strcpy(bp.fname, "/src/loop.pro");
        bp.lineno = 12;
        // The cast is needed to feed in numbers such as 3 or -1 through the enumeration type.
        bp.break_flags = static_cast<ZOL_OPS_BKPT_FLAGS_T>(f.bridgeFlags);
        bp.break_once = 1;
        bp.break_after = 3;
        bp.on_recompile = 1;
        auto out = Translate(ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT, &b);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].notice, DML_NOTICE_DBG_SHOW_BREAKPOINT);
        // ExpectDebugInfo reports its own lines, which are the same in each round; the trace adds
        // which flag value was being tried.
        SCOPED_TRACE(f.bridgeFlags);
        DML_NOTICE_DATA_DEBUG_INFO want = NoDebugInfo();
        want.fname = bp.fname;
        want.lineno = 12;
        want.break_flags = f.expected;
        want.break_once = 1;
        want.break_after = 3;
        want.on_recompile = 1;
        want.break_cond = nullptr;  // an empty condition arrives as null
        ExpectDebugInfo(out[0].dbg, want);
    }
    ZOL_OPS_RSPDATA b = ZeroBody();
    strcpy(b.notice_show_breakpoint.break_cond, "i gt 5");
    b.notice_show_breakpoint.break_flags = ZOL_OPS_BKPT_DISABLE;
    auto out = Translate(ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT, &b);
    ASSERT_EQ(out.size(), 1u);
    // A condition with text in it is passed as a pointer into the body, unlike the empty one
    // above, which turns into null.
    EXPECT_EQ(out[0].dbg.break_cond, b.notice_show_breakpoint.break_cond);
    EXPECT_EQ(out[0].dbg.break_flags, DML_BREAKFLAG_DISABLED);
}

TEST(NoticeTranslation, MovedBreakpointCarriesFileAndBothLines) {
    ZOL_OPS_RSPDATA b = ZeroBody();
    strcpy(b.notice_breakpoint_moved.fname, "/src/m.pro");
    b.notice_breakpoint_moved.old_lineno = 7;
    b.notice_breakpoint_moved.new_lineno = 9;
    auto out = Translate(ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_DBG_BREAKPOINT_MOVED);
    // The lines go into old_lineno and new_lineno, while lineno stays 0. A receiver must not look
    // for the new position, 9 here, in lineno.
    DML_NOTICE_DATA_DEBUG_INFO want = NoDebugInfo();
    want.fname = b.notice_breakpoint_moved.fname;
    want.old_lineno = 7;
    want.new_lineno = 9;
    ExpectDebugInfo(out[0].dbg, want);
}

// Three outcomes from one bridge code: no body gives the runtime error's end, a body with err 0
// gives a stop, and a body with another err gives the error's beginning followed by the stop.
TEST(NoticeTranslation, DebugSendDecidesOnTheBridgesData) {
    // No body: the end of a runtime error stop, nothing else.
    auto out = Translate(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, nullptr);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_DBG_RUNTIME_ERR_END);
    EXPECT_EQ(out[0].data, nullptr);

    // A stop: where the interpreter stands.
    ZOL_OPS_RSPDATA b = ZeroBody();
    strcpy(b.notice_debug_send.fname, "/src/s.pro");
    b.notice_debug_send.lineno = 21;
    strcpy(b.notice_debug_send.module, "S_ROUTINE");
    out = Translate(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, &b);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_DBG_INTERP_STOPPED_AT);
    DML_NOTICE_DATA_DEBUG_INFO want = NoDebugInfo();
    want.fname = b.notice_debug_send.fname;
    want.lineno = 21;
    want.module = b.notice_debug_send.module;
    ExpectDebugInfo(out[0].dbg, want);

    // A stop on a runtime error: its beginning first, then the stop with the code.
    b.notice_debug_send.err = -151;
    out = Translate(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, &b);
    // Order matters to receivers: the beginning carries no data, so the place and the code -151
    // are known only from the stop that follows it.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].notice, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN);
    EXPECT_EQ(out[0].data, nullptr);
    EXPECT_EQ(out[1].notice, DML_NOTICE_DBG_INTERP_STOPPED_AT);
    want.errcode = -151;
    ExpectDebugInfo(out[1].dbg, want);
}

TEST(NoticeTranslation, CompileErrorBeginsOrEndsByItsStartFlag) {
    // The bridge keeps the end's record apart from the response body.
    ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR rec;
    memset(&rec, 0, sizeof rec);
    strcpy(rec.fname, "/src/bad.pro");
    rec.lineno = 4;
    rec.charno = 17;
    DML_NOTICE_DATA_DEBUG_INFO want = NoDebugInfo();
    want.fname = rec.fname;
    want.lineno = 4;
    want.charno = 17;

    // A non-zero start means beginning, so -1 counts like 1; only 0 means end. File, line and
    // character are filled in both cases.
    for (int start : {1, -1, 0}) {
        rec.start = start;
        auto out = Translate(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, &rec);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].notice, start ? DML_NOTICE_DBG_COMPILE_ERR_BEGIN : DML_NOTICE_DBG_COMPILE_ERR_END) << start;
        ExpectDebugInfo(out[0].dbg, want);
    }
}

// There is nothing to compare: the test passes if the call returns with a null delivery function,
// for a notice that would otherwise be delivered.
TEST(NoticeTranslation, WithoutADeliveryFunctionNothingHappens) {
    ZOL_OPS_RSPDATA b = ZeroBody();
    TranslateBMLNotice(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, &b, nullptr, nullptr);
}

// ------------------------------------------------------------------ registry

struct Call {
    // Number of the callback that made the entry: 1 to 3 for CbA, CbB and CbC, 4 to 6 for the ones
    // that act on the registry while being called.
    int who;
    ZOL_DML_PROCID* procid;
    DML_NOTICES_E notice;
    void* data;
};
std::vector<Call> g_calls;  // single-threaded registry tests only
// The callbacks are plain functions whose arguments do not include the registry, so they reach the
// current test's one through this pointer. The fixture sets it before each test and clears it
// afterwards.
CDmlNoticeCBs* g_reg = nullptr;

void CbA(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) { g_calls.push_back({1, p, n, d}); }
void CbB(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) { g_calls.push_back({2, p, n, d}); }
void CbC(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) { g_calls.push_back({3, p, n, d}); }
// Registers CbC anew on each call, so its count keeps growing; it is still called just once per
// notice.
void CbRegistersC(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) {
    g_calls.push_back({4, p, n, d});
    g_reg->Register(&CbC);
}
// Removes the function that is running at that moment and one that comes after it in the list, two
// different demands on the loop inside Fire.
void CbUnregistersSelfAndB(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) {
    g_calls.push_back({5, p, n, d});
    g_reg->Unregister(&CbUnregistersSelfAndB);
    g_reg->Unregister(&CbB);
}
void CbFiresAgain(ZOL_DML_PROCID* p, DML_NOTICES_E n, void* d) {
    g_calls.push_back({6, p, n, d});
    // Fires only for the beginning notice. The nested end notice comes back to this function too,
    // and without the condition it would recurse without end.
    if (n == DML_NOTICE_DBG_RUNTIME_ERR_BEGIN) g_reg->Fire(p, DML_NOTICE_DBG_RUNTIME_ERR_END, nullptr);
}

std::vector<int> Whos() {
    std::vector<int> w;
    for (const Call& c : g_calls) w.push_back(c.who);
    return w;
}

class NoticeRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is new for each test, but this list is global and would still hold the
        // calls of the test before.
        g_calls.clear();
        g_reg = &reg;
    }
    void TearDown() override { g_reg = nullptr; }
    CDmlNoticeCBs reg;
    ZOL_DML_PROCID procid{};
};

TEST_F(NoticeRegistry, NullFunctionsAreRefused) {
    EXPECT_EQ(reg.Register(nullptr), -1);
    EXPECT_EQ(reg.Unregister(nullptr), -1);
    // Unlike null, a function that was never registered is not an error: the result is 0 and
    // nothing changes.
    EXPECT_EQ(reg.Unregister(&CbA), 0) << "unknown functions are ignored";
}

TEST_F(NoticeRegistry, DeliversToEveryFunctionInRegistrationOrder) {
    reg.Fire(&procid, DML_NOTICE_ZOL_OUTPUT, nullptr);  // nobody listens: no effect
    EXPECT_TRUE(g_calls.empty());
    // CbB goes first, so the expected order 2, 1 can come only from the order of registration, not
    // from the numbering.
    ASSERT_EQ(reg.Register(&CbB), 0);
    ASSERT_EQ(reg.Register(&CbA), 0);
    char text[] = "out";
    reg.Fire(&procid, DML_NOTICE_ZOL_OUTPUT, text);
    ASSERT_EQ(Whos(), (std::vector<int>{2, 1}));
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.procid, &procid);
        EXPECT_EQ(c.notice, DML_NOTICE_ZOL_OUTPUT);
        EXPECT_EQ(c.data, static_cast<void*>(text));
    }
}

TEST_F(NoticeRegistry, RegistrationsAreCountedPerFunction) {
    // The count goes to 2 here, down to 1 with the first Unregister and to 0 with the second. The
    // function hears notices as long as the count is above 0, but once per notice whatever the
    // count.
    reg.Register(&CbA);
    reg.Register(&CbA);
    reg.Unregister(&CbA);
    reg.Fire(&procid, DML_NOTICE_PROMPT_CHANGE, nullptr);
    EXPECT_EQ(Whos(), (std::vector<int>{1})) << "still registered, and called once";
    reg.Unregister(&CbA);
    g_calls.clear();
    reg.Fire(&procid, DML_NOTICE_PROMPT_CHANGE, nullptr);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(NoticeRegistry, RemoveAllEmptiesTheList) {
    reg.Register(&CbA);
    reg.Register(&CbB);
    // Registered twice, so RemoveAll has to drop the function whatever its count. The registry
    // must stay usable afterwards, as the registration of CbA below shows.
    reg.Register(&CbB);
    reg.RemoveAll();
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    EXPECT_TRUE(g_calls.empty());
    reg.Register(&CbA);
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    EXPECT_EQ(Whos(), (std::vector<int>{1}));
}

TEST_F(NoticeRegistry, ACallbackMayRegisterDuringDeliveryAndTheNewOneHearsTheNextNotice) {
    reg.Register(&CbRegistersC);
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    // CbC was added during this delivery and is not reached by it, although it sits behind the
    // running function.
    EXPECT_EQ(Whos(), (std::vector<int>{4}));
    g_calls.clear();
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    EXPECT_EQ(Whos(), (std::vector<int>{4, 3}));
}

TEST_F(NoticeRegistry, AFunctionUnregisteredDuringDeliveryIsNotCalledAnyMore) {
    reg.Register(&CbA);
    reg.Register(&CbUnregistersSelfAndB);
    reg.Register(&CbB);
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    // CbA had its turn before the removal. CbB was on the list when the delivery began, yet it is
    // skipped, so Fire cannot simply work through a copy taken at the start without checking it
    // again.
    EXPECT_EQ(Whos(), (std::vector<int>{1, 5}));
    g_calls.clear();
    reg.Fire(&procid, DML_NOTICE_EXIT_DONE, nullptr);
    EXPECT_EQ(Whos(), (std::vector<int>{1}));
}

// Whatever keeps deliveries from different threads apart must let the same thread in again, or
// this test would hang or fail.
TEST_F(NoticeRegistry, ACallbackMayFireAgainOnTheSameThread) {
    reg.Register(&CbFiresAgain);
    reg.Register(&CbA);
    reg.Fire(&procid, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN, nullptr);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].notice, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN);
    EXPECT_EQ(g_calls[1].notice, DML_NOTICE_DBG_RUNTIME_ERR_END);
    EXPECT_EQ(g_calls[2].notice, DML_NOTICE_DBG_RUNTIME_ERR_END);
    EXPECT_EQ(g_calls[3].notice, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN);
    // The nested notice runs to its end first: 6 gets the beginning and fires the end, which goes
    // to 6 and 1, and only then does 1 get the beginning. A callback registered after one that
    // fires again can thus see the end before the beginning.
    EXPECT_EQ(Whos(), (std::vector<int>{6, 6, 1, 1}));
}

// Several threads fire while a callback registers and unregisters another
// one during delivery: notices reach the callbacks one at a time, none is lost,
// and the list stays sound.
std::atomic<int> g_inside{0};
// Highest number of callbacks ever seen running at once; 1 means that deliveries did not overlap.
std::atomic<int> g_maxInside{0};
std::atomic<long> g_counted{0};
std::atomic<long> g_extraCalls{0};

// Counts the caller in and raises the maximum if needed. When the exchange fails, seen is reloaded
// with the current maximum, so the loop ends once this thread has stored its value or another has
// stored one at least as high. Each caller must lower g_inside itself before it returns.
void EnterDelivery() {
    int now = ++g_inside;
    int seen = g_maxInside.load();
    while (now > seen && !g_maxInside.compare_exchange_weak(seen, now)) {
    }
}

// Touches only atomics and not g_calls, so an overlap would show up as a count and not as a
// damaged vector.
void CbExtra(ZOL_DML_PROCID*, DML_NOTICES_E, void*) {
    EnterDelivery();
    ++g_extraCalls;
    --g_inside;
}

void CbCounting(ZOL_DML_PROCID*, DML_NOTICES_E n, void*) {
    EnterDelivery();
    ++g_counted;
    // Gives other threads a chance to run while this one is inside a delivery, which makes an
    // overlap more likely to be noticed.
    std::this_thread::yield();
    // Alternate: put the extra callback on the list, take it off again.
    if (n == DML_NOTICE_PROMPT_CHANGE)
        g_reg->Register(&CbExtra);
    else
        g_reg->Unregister(&CbExtra);
    // Comes last, so the change to the registry above still counts as part of the delivery.
    --g_inside;
}

TEST_F(NoticeRegistry, ThreadsFiringWhileACallbackRegistersSeeOneNoticeAtATime) {
    // The counters are global and would keep their values if the test were run again in the same
    // process.
    g_inside = 0;
    g_maxInside = 0;
    g_counted = 0;
    g_extraCalls = 0;
    reg.Register(&CbCounting);
    constexpr int kThreads = 6;
    constexpr int kNotices = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            ZOL_DML_PROCID own{};
            own.dmlcookie = t;
            // Adding t makes neighbouring threads start with opposite notices: thread 0 begins
            // with an exit notice, which unregisters, thread 1 with a prompt change, which
            // registers. Each thread sends 200 of either kind.
            for (int i = 0; i < kNotices; ++i)
                reg.Fire(&own, (i + t) % 2 ? DML_NOTICE_PROMPT_CHANGE : DML_NOTICE_EXIT_DONE, nullptr);
        });
    }
    // Registration from outside any delivery at the same time.
    for (int i = 0; i < kNotices; ++i) {
        reg.Register(&CbExtra);
        reg.Unregister(&CbExtra);
    }
    // Must come before the checks and before the end of the test, because the threads use the
    // fixture's registry through this.
    for (std::thread& th : threads) th.join();
    // The second of two such notices finds the extra function on the list.
    reg.Fire(&procid, DML_NOTICE_PROMPT_CHANGE, nullptr);
    reg.Fire(&procid, DML_NOTICE_PROMPT_CHANGE, nullptr);
    EXPECT_EQ(g_maxInside.load(), 1) << "two notices were delivered at once";
    // 6 threads with 400 notices each make 2400, plus the two sent above: 2402. A lower count
    // means a lost notice, a higher one a repeated call.
    EXPECT_EQ(g_counted.load(), static_cast<long>(kThreads) * kNotices + 2);
    // Holds for any timing of the threads: the first of the two final notices registers CbExtra,
    // and the second calls it.
    EXPECT_GT(g_extraCalls.load(), 0) << "a function registered during delivery was never called";
    // How often CbExtra is still registered depends on timing, since an Unregister that finds
    // nothing is ignored. Clearing the list works for any remaining count.
    reg.RemoveAll();
}

}  // namespace
