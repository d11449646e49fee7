// The load entry and the error bridge with the real core.
#include <cstring>

#include <numlib/numlib.h>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

std::string RaiseStmt(int half, int type, int64_t code, const std::string &text, const std::string &key) {
    return "status = 5L & TEST_RAISE, " + std::to_string(half) + ", " + std::to_string(type) + ", " +
           std::to_string(code) + "d, '" + text + "', '" + key + "', status";
}

}  // namespace

TEST_F(Frame, LoadRegisteredStructuresBlockAndProcedures) {
    ASSERT_NE(nullptr, _ZOL_numlink_msg_block);
    struct Layout {
        const char *name;
        int val_type;
        ZOL_MEMINT length;
    };
    for (const Layout &l : {Layout{"IMSL_F_SP_ELEM", ZOL_TYP_FLOAT, 24}, Layout{"IMSL_D_SP_ELEM", ZOL_TYP_DOUBLE, 24},
                            Layout{"IMSL_C_SP_ELEM", ZOL_TYP_COMPLEX, 24},
                            Layout{"IMSL_Z_SP_ELEM", ZOL_TYP_DCOMPLEX, 32}}) {
        ZOL_SREF s = ZOL_MakeStruct(l.name, nullptr);
        ASSERT_NE(nullptr, s) << l.name;
        ASSERT_EQ(3, s->ntags);
        EXPECT_EQ(l.length, s->length) << l.name;
        const char *names[] = {"ROW", "COL", "VAL"};
        const int types[] = {ZOL_TYP_LONG64, ZOL_TYP_LONG64, l.val_type};
        const ZOL_MEMINT offsets[] = {0, 8, 16};
        for (int i = 0; i < 3; ++i) {
            EXPECT_STREQ(names[i], s->tags[i].id->name);
            EXPECT_EQ(types[i], s->tags[i].type);
            EXPECT_EQ(offsets[i], s->tags[i].offset);
        }
    }
    // The routine table: sorted, no keywords, counts fixed except MATHSTAT_135.
    for (int i = 0; i < 149; ++i) {
        const ZOL_SYSFUN_DEF2 &r = procedure_addr[i];
        EXPECT_EQ(0, std::strncmp(r.name, "MATHSTAT_", 9));
        if (i) {
            EXPECT_LT(std::strcmp(procedure_addr[i - 1].name, r.name), 0) << r.name;
        }
        EXPECT_EQ(0, r.flags);
        EXPECT_EQ(nullptr, r.extra);
        if (std::strcmp(r.name, "MATHSTAT_135") == 0) {
            EXPECT_EQ(7, r.arg_min);
            EXPECT_EQ(9, r.arg_max);
        } else {
            EXPECT_EQ(r.arg_min, r.arg_max) << r.name;
        }
    }
    EXPECT_STREQ("MATHSTAT_100", procedure_addr[0].name);
    EXPECT_STREQ("MATHSTAT_501", procedure_addr[148].name);
    ExecResult r = Exec("MATHSTAT_254, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12");
    EXPECT_NE(0, r.rc);
    // The name reaches its procedure, which refuses the arguments.
    EXPECT_EQ("% IMSL Error: EXACT_NETWORK: argument 2 (table) must be FLOAT with at least 20 elements; it is LONG.\n",
              r.err);
}

// Every type of either half reaches the user as the bridge says: shown or
// thrown, with the status, the second code and the ring as they must be.
TEST_F(Frame, LibraryErrorsBecomeMessages) {
    struct Case {
        int half, type;
        int64_t code;
        const char *message;
        bool thrown;
        int64_t err_code;
    };
    const Case cases[] = {
        {0, 1, 101, "IMSL Error: IMSL_NORM: Note: MATH_WRONG_NUM_ARGS: the text", false, 10002},
        {0, 2, 50000, "IMSL Error: IMSL_NORM: Alert: MATH_RETURN_STRING_ONLY: the text", false, 10973},
        {0, 3, 1003, "IMSL Error: IMSL_NORM: Warning: MATH_ILL_CONDITIONED: the text", false, 10056},
        {0, 4, 1004, "IMSL Error: IMSL_NORM: Fatal error: MATH_SINGULAR_MATRIX: the text", true, 10057},
        {0, 5, 160, "IMSL Error: IMSL_NORM: Terminal error: MATH_BAD_ERROR_TYPE: the text", true, 10014},
        {0, 6, 63006, "IMSL Error: IMSL_NORM: Warning: MATH_BAD_IOP_VALUE_2: the text", false, 10984},
        {0, 7, 132, "IMSL Error: IMSL_NORM: Fatal error: MATH_INTEGER_OUT_OF_RANGE: the text", true, 10011},
        {1, 1, 102, "IMSL Error: IMSL_NORM: Note: STAT_MAJOR_VIOLATION: the text", false, 20002},
        {1, 2, 65167, "IMSL Error: IMSL_NORM: Alert: STAT_NY_GT_ZERO: the text", false, 21215},
        {1, 3, 65005, "IMSL Error: IMSL_NORM: Warning: STAT_POSITIVE_NM: the text", false, 21064},
        {1, 4, 65175, "IMSL Error: IMSL_NORM: Fatal error: STAT_INCONSISTENT_VAR_COVAR: the text", true, 21223},
        {1, 5, 103, "IMSL Error: IMSL_NORM: Terminal error: STAT_UNKNOWN_OPTION: the text", true, 20003},
        {1, 6, 200, "IMSL Error: IMSL_NORM: Warning: STAT_OUT_OF_MEMORY: the text", false, 20014},
        {1, 7, 65100, "IMSL Error: IMSL_NORM: Fatal error: STAT_NO_SHUFFLE_SUBSTREAM: the text", true, 21070},
        // A code in neither table.
        {0, 3, 99999, "IMSL Error: IMSL_NORM: Warning: <unknown error>: the text", false, -1},
        {1, 4, 101, "IMSL Error: IMSL_NORM: Fatal error: <unknown error>: the text", true, -1},
    };
    ASSERT_EQ(0, Exec("!QUIET = 0").rc);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "half " << c.half << " type " << c.type << " code " << c.code);
        const int64_t idx = curr_fcn_idx;
        ExecResult r = Exec(RaiseStmt(c.half, c.type, c.code, "the text", "NORM"));
        const std::string line = "% " + std::string(c.message) + "\n";
        if (c.thrown) {
            EXPECT_NE(0, r.rc);
            EXPECT_EQ(line, r.err);
            EXPECT_EQ("", r.out);
        } else {
            EXPECT_EQ(0, r.rc) << r.err;
            EXPECT_EQ(line, r.out);
            EXPECT_EQ("", r.err);
        }
        EXPECT_EQ(0, MainLong("STATUS"));
        EXPECT_EQ(c.err_code, cmast_opi_err_code);
        EXPECT_EQ(idx, curr_fcn_idx);
        // The half's record is clear afterwards (a thrown error too).
        EXPECT_EQ(c.thrown ? 0 : c.type, c.half ? imsls_n1rty(1) : imsl_n1rty(1));
    }
    // No error: status 0, the second code back to 0.
    ExecResult r = Exec(RaiseStmt(0, 0, 0, "", "NORM"));
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(0, MainLong("STATUS"));
    EXPECT_EQ(0, cmast_opi_err_code);
}

TEST_F(Frame, QuietMessagesFollowQuiet) {
    ASSERT_EQ(0, Exec("!QUIET = 1").rc);
    ExecResult r = Exec(RaiseStmt(0, 1, 101, "hushed", "NORM"));
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("", r.out + r.err);
    EXPECT_EQ(10002, cmast_opi_err_code);
    // Errors are not quiet.
    r = Exec(RaiseStmt(0, 4, 1004, "loud", "NORM"));
    EXPECT_EQ("% IMSL Error: IMSL_NORM: Fatal error: MATH_SINGULAR_MATRIX: loud\n", r.err);
    ASSERT_EQ(0, Exec("!QUIET = 0").rc);
}

TEST_F(Frame, ContinueOnErrorSetsTheStatusAndStillThrows) {
    struct Case {
        int64_t global;
        int status;
    };
    for (const Case &c : {Case{1, 1}, Case{-1, 0}, Case{2, 0}, Case{0, 0}}) {
        for (int type : {4, 5, 7}) {
            SCOPED_TRACE(testing::Message() << "global " << c.global << " type " << type);
            Exec(RaiseStmt(0, 0, 0, "", "KEY"));  // the first call's set-up is done
            cmath_continue_on_error = c.global;
            ExecResult r = Exec(RaiseStmt(1, type, 102, "t", "KEY"));
            cmath_continue_on_error = 0;
            EXPECT_NE(0, r.rc);
            EXPECT_NE(std::string::npos, r.err.find("STAT_MAJOR_VIOLATION")) << r.err;
            EXPECT_EQ(c.status, MainLong("STATUS"));
        }
    }
    // Shown errors never set it.
    cmath_continue_on_error = 1;
    EXPECT_EQ(0, Exec(RaiseStmt(0, 3, 101, "t", "KEY")).rc);
    cmath_continue_on_error = 0;
    EXPECT_EQ(0, MainLong("STATUS"));
}

TEST_F(Frame, LongKeysAreCutTo15Characters) {
    ExecResult r = Exec(RaiseStmt(0, 4, 101, "t", "ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ("% IMSL Error: IMSL_ABCDEFGHIJKLMNO: Fatal error: MATH_WRONG_NUM_ARGS: t\n", r.err);
    r = Exec(RaiseStmt(0, 4, 101, "t", "FACTOR_ANALYSIS"));
    EXPECT_EQ("% IMSL Error: IMSL_FACTOR_ANALYSIS: Fatal error: MATH_WRONG_NUM_ARGS: t\n", r.err);
}

TEST_F(Frame, TheRingKeepsTenKeysAndNamesTheInnermost) {
    const int64_t start = curr_fcn_idx;
    for (int i = 1; i <= 11; ++i) cmast_push_fcn_name(("K" + std::to_string(i)).c_str());
    EXPECT_EQ((start + 11) % 10, curr_fcn_idx);
    // The eleventh push took the slot of the first.
    EXPECT_STREQ("K11", curr_fcn_name[(start + 1) % 10]);
    EXPECT_STREQ("K10", curr_fcn_name[start]);
    ExecResult r = Exec(RaiseStmt(0, 3, 101, "t", "INNERMOST"));
    EXPECT_EQ("% IMSL Error: IMSL_INNERMOST: Warning: MATH_WRONG_NUM_ARGS: t\n", r.out);
    EXPECT_EQ((start + 11) % 10, curr_fcn_idx);
    for (int i = 0; i < 11; ++i) cmast_pop_fcn_name();
    EXPECT_EQ(start, curr_fcn_idx);
}

// The print procedure runs inside the library's frames: it must return for
// every type.
TEST_F(Frame, PrintProcedureReturnsForEveryType) {
    ExecResult r = Exec("n = 0L & TEST_PRINT_PROCS, n");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(7, MainLong("N"));
}

// In a fresh process: the first call installs both option lists, a second
// installs nothing. Exits 0 when all holds.
[[noreturn]] void FirstCallChild() {
    auto fail = [](int code) { std::_Exit(code); };
    if (cmast_initialized != 0) fail(2);
    numlib_error_settings m, s;
    numlib_error_query(NUMLIB_HALF_MATH, &m);
    if (m.print[1] || !m.stop[4] || m.printer) fail(3);
    cmath_print_level = 7;
    Exec(RaiseStmt(0, 0, 0, "", "FIRST"));
    if (cmast_initialized != 1 || cmath_print_level != 2 || cmath_continue_on_error != 0) fail(4);
    numlib_error_query(NUMLIB_HALF_MATH, &m);
    numlib_error_query(NUMLIB_HALF_STAT, &s);
    for (int t = 1; t <= 7; ++t)
        if (!m.print[t] || !s.print[t] || m.stop[t] || s.stop[t]) fail(10 + t);
    if (m.printer != &cmath_err_print_proc || s.printer != &cstat_err_print_proc) fail(5);
    // A second call changes nothing.
    imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{1}, int64_t{0}, NUMLIB_END);
    cmath_print_level = 7;
    Exec(RaiseStmt(0, 0, 0, "", "SECOND"));
    numlib_error_query(NUMLIB_HALF_MATH, &m);
    if (m.print[1] || cmath_print_level != 7) fail(6);
    std::_Exit(0);
}

TEST_F(Frame, FirstCallInstallsTheErrorOptionsOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FirstCallChild(), testing::ExitedWithCode(0), "");
}
