// EXACT_ENUM and EXACT_NETWORK through the real core: refusals before the
// library (short arrays, a required output undefined), library errors with
// their names, the result stored before the check, the ring as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

double MainDouble(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_NE(v, nullptr) << name;
    if (!v) return 0;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    if (v->type == ZOL_TYP_DOUBLE) {
        double d;
        std::memcpy(&d, data, 8);
        return d;
    }
    float f;
    std::memcpy(&f, data, 4);
    return f;
}

class ExactProcedures : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & pv = 0d & pt = 0d & pc = 0d & r = 0d & ws = [100LL, 3000, 10, 5]").rc);
    }
};

TEST_F(ExactProcedures, RefusalsAndLibraryErrorsKeepTheRing) {
    const int64_t ring = curr_fcn_idx;
    const std::string t = "[1d, 2, 3, 4]";
    struct Case {
        std::string stmt;
        const char *err;
    } cases[] = {
        // Sizes checked before the library.
        {"MATHSTAT_253, 5, st, [1d, 2, 3], 2LL, 2LL, pv, pt, pc, r", "argument 2 (table)"},
        {"MATHSTAT_253, 5, st, " + t + ", 2LL, 2LL, pv, pt, 0L, r", "argument 7"},
        {"MATHSTAT_254, 5, st, " + t + ", 2LL, 2LL, pv, pt, u, [5d, 80], ws, 1LL, r", "argument 8"},
        {"MATHSTAT_254, 5, st, " + t + ", 2LL, 2LL, pv, pt, u, [5d, 80, 1], [1LL, 2, 3], 1LL, r", "argument 9"},
        {"MATHSTAT_254, 4, st, " + t + ", 2LL, 2LL, pv, pt, u, [5d, 80, 1], ws, 1LL, r", "argument 2"},
        // Required positions left undefined.
        {"MATHSTAT_253, 5, st, " + t + ", 2LL, 2LL, pv, u, pc, r", "undefined"},
        {"MATHSTAT_254, 5, st, " + t + ", 2LL, 2LL, u, pt, u, [5d, 80, 1], ws, 1LL, r", "undefined"},
        {"MATHSTAT_254, 5, st, " + t + ", 2LL, 2LL, pv, pt, u, [5d, 80, 1], ws, u, r", "undefined"},
        // Library errors with their names.
        {"MATHSTAT_253, 5, st, [1d, -2, 3, 4], 2LL, 2LL, pv, pt, pc, r", "STAT_INVALID_DATA_9"},
        {"MATHSTAT_254, 5, st, [1d, 0.5, 3, 4], 2LL, 2LL, pv, pt, u, [5d, 80, 1], ws, 1LL, r", "STAT_INVALID_DATA_10"},
        {"MATHSTAT_254, 5, st, " + t + ", 1LL, 4LL, pv, pt, u, [5d, 80, 1], ws, 1LL, r", "STAT_DIM_OF_TABLE_GT_1"},
        {"MATHSTAT_254, 5, st, " + t + ", 2LL, 2LL, pv, pt, u, [5d, 80, 1], [100LL, 3000, 0, 0], 1LL, r",
         "STAT_INTEGER_OUT_OF_RANGE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult res = Exec(c.stmt);
        EXPECT_NE(0, res.rc);
        EXPECT_NE(res.err.find(c.err), std::string::npos) << res.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

// A fatal error: the status is written, the stored result and the
// probabilities are NaN, the attempts counted.
TEST_F(ExactProcedures, FatalErrorStoresNaN) {
    const int64_t ring = curr_fcn_idx;
    ExecResult res = Exec(
        "x = [[2d, 3, 1, 4, 0, 2], [1, 0, 3, 2, 4, 2], [3, 2, 2, 0, 1, 3], [0, 4, 1, 2, 3, 2], [3, 1, 2, 3, 1, 3]] & "
        "ws = [1LL, 1, 2, 7] & MATHSTAT_254, 5, st, x, 5LL, 6LL, pv, pt, u, [5d, 80, 1], ws, 1LL, r");
    EXPECT_NE(0, res.rc);
    EXPECT_NE(res.err.find("STAT_MAX_ATTEMPTS_EXCEEDED"), std::string::npos) << res.err;
    EXPECT_EQ(ring, curr_fcn_idx);
    EXPECT_NE(MainLong("st"), 9);
    EXPECT_TRUE(std::isnan(MainDouble("pv")));
    EXPECT_TRUE(std::isnan(MainDouble("pt")));
    EXPECT_TRUE(std::isnan(MainDouble("r")));
    EXPECT_EQ(0, Exec("a = ws[3]").rc);
    EXPECT_EQ(MainLong("a"), 2);
}

// Both precisions; the stored result converted to its variable's type;
// position 7 of the network is never read.
TEST_F(ExactProcedures, ResultsInBothPrecisions) {
    ASSERT_EQ(0, Exec("rf = 0.0 & pf = 0.0 & ptf = 0.0 & pcf = 0.0 & "
                      "MATHSTAT_253, 4, st, float([12, 5, 3, 11]), 2LL, 2LL, pf, ptf, pcf, rf")
                     .rc);
    EXPECT_NEAR(MainDouble("rf"), 0.011342206655585619, 1e-7);
    EXPECT_EQ(MainDouble("pf"), MainDouble("rf"));
    EXPECT_NEAR(MainDouble("ptf"), 0.007494611494479133, 1e-8);
    EXPECT_EQ(MainLong("st"), 0);
    ASSERT_EQ(0, Exec("MATHSTAT_254, 5, st, [12d, 5, 3, 11], 2LL, 2LL, pv, pt, {a: 1}, [5d, 80, 1], ws, 1LL, r").rc);
    EXPECT_NEAR(MainDouble("r"), 0.011342206655585619, 1e-14);
    EXPECT_EQ(MainDouble("pv"), MainDouble("r"));
    ASSERT_EQ(0, Exec("a = ws[3]").rc);
    EXPECT_EQ(MainLong("a"), 1);
}

}  // namespace
