// LNORMREGRESS through the real core: the three criteria in both
// precisions against the scipy goldens, the outputs each criterion
// allows, the Lp settings required with criterion 2, mismatched outputs
// thrown with their names, the ring as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

#include "fixtures/lnorm_goldens.inc"

// stackloss: x 3 x 21 (one row of the array per observation), y 21.
std::string StackData() {
    std::string x = "SX = [", y = "SY = [";
    for (int i = 0; i < 21; ++i) {
        x += std::string(i ? ", " : "") + "[" + std::to_string(kStackX[3 * i]) + "d, " +
             std::to_string(kStackX[3 * i + 1]) + ", " + std::to_string(kStackX[3 * i + 2]) + "]";
        y += std::string(i ? ", " : "") + std::to_string(kStackY[i]) + "d";
    }
    return x + "] & " + y + "]";
}

// "MATHSTAT_279, <type>, st, ..." with positions 2 to 23 from `set`, u elsewhere.
std::string Call(int type, std::initializer_list<std::pair<int, const char *>> set) {
    return PositionalCall(279, 23, type, {set.begin(), set.end()});
}

class LnormProcedure : public Frame {
protected:
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & " + StackData()).rc); }
};

TEST_F(LnormProcedure, CriteriaMatchGoldensInBothPrecisions) {
    const char *d = "b = dblarr(4) & e = 0d & r = 0LL & ", *f = "b = fltarr(4) & e = 0. & r = 0LL & ";
    struct Case {
        std::string stmt;
        const double *want;
        double tol;
        bool lp;
    } cases[] = {
        {d + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "1LL"}, {5, "SX"}, {6, "SY"}, {13, "e"}, {19, "r"}, {23, "b"}}),
         kL1Stack, 1e-9, false},
        {d + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "3LL"}, {5, "SX"}, {6, "SY"}, {14, "e"}, {19, "r"}, {23, "b"}}),
         kLmvStack, 1e-9, false},
        {d + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "0LL"}, {5, "SX"}, {6, "SY"}, {14, "e"}, {19, "r"}, {23, "b"}}),
         kLmvStack, 1e-9, false},
        {d + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {8, "1d-10"}, {9, "1.5d"},
                      {10, "1d-12"}, {15, "e"}, {19, "r"}, {23, "b"}}),
         kLpStack15, 1e-6, true},
        {f + Call(4, {{2, "21LL"}, {3, "3LL"}, {4, "1LL"}, {5, "float(SX)"}, {6, "float(SY)"}, {13, "e"}, {19, "r"},
                      {23, "b"}}),
         kL1Stack, 1e-4, false},
        {f + Call(4, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "float(SX)"}, {6, "float(SY)"}, {8, "1e-5"},
                      {9, "1.5"}, {10, "1e-6"}, {15, "e"}, {19, "r"}, {23, "b"}}),
         kLpStack15, 2e-3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        EXPECT_EQ(MainLong("r"), 4);
        const std::vector<double> b = MainDoubles("b"), e = MainDoubles("e");
        ASSERT_EQ(b.size(), 4u);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(b[j], c.want[j], c.tol * (1 + std::fabs(c.want[j]))) << j;
        const double crit = c.lp ? std::pow(e[0], 1.5) : e[0];
        EXPECT_NEAR(crit, c.want[4], c.tol * c.want[4]);
    }
}

TEST_F(LnormProcedure, LpOutputs) {
    ExecResult r = Exec("b = dblarr(4) & res = dblarr(21) & R = dblarr(4, 4) & df = 0d & sc = 0d & it = 0LL & "
                        "miss = 0LL & " +
                        Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {8, "1d-10"}, {9, "2d"},
                                 {10, "1d-12"}, {11, "replicate(1d, 21)"}, {16, "sc"}, {17, "res"}, {18, "R"},
                                 {20, "it"}, {21, "df"}, {22, "miss"}, {23, "b"}}) +
                        " & ok = max(abs(res - (SY - b[0] - b[1] * reform(SX[0, *]) - b[2] * reform(SX[1, *]) - "
                        "b[3] * reform(SX[2, *])))) LT 1d-9 ? 1LL : 0LL");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("ok"), 1);
    EXPECT_EQ(MainLong("miss"), 0);
    EXPECT_GE(MainLong("it"), 0);
    EXPECT_EQ(MainDoubles("df")[0], 17.0);
    EXPECT_GT(MainDoubles("sc")[0], 0.0);
    EXPECT_GT(std::fabs(MainDoubles("R")[0]), 0.0);
}

TEST_F(LnormProcedure, RefusalsAndLibraryErrors) {
    const int64_t ring = curr_fcn_idx;
    const std::string b = "b = dblarr(4) & e = 0d & ";
    struct Case {
        std::string stmt;
        const char *err;
    } cases[] = {
        // The Lp settings are required with criterion 2, before the library.
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {9, "1.5d"}, {10, "1d-10"},
                      {23, "b"}}), "undefined"},
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {8, "1d-8"}, {10, "1d-10"},
                      {23, "b"}}), "undefined"},
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {8, "1d-8"}, {9, "1.5d"},
                      {23, "b"}}), "undefined"},
        // Mismatched outputs thrown with their names.
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "3LL"}, {5, "SX"}, {6, "SY"}, {13, "e"}, {23, "b"}}),
         "STAT_BAD_SEA_OPTION"},
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "1LL"}, {5, "SX"}, {6, "SY"}, {14, "e"}, {23, "b"}}),
         "STAT_BAD_LMV_OPTION"},
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "1LL"}, {5, "SX"}, {6, "SY"}, {11, "replicate(1d, 21)"},
                      {23, "b"}}), "STAT_BAD_LLP_OPTION"},
        {b + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "2LL"}, {5, "SX"}, {6, "SY"}, {8, "1d-8"}, {9, "0.5d"},
                      {10, "1d-10"}, {23, "b"}}), "STAT_BAD_P_LPNORM"},
        // A short coefficient array.
        {"b = dblarr(3) & " + Call(5, {{2, "21LL"}, {3, "3LL"}, {4, "1LL"}, {5, "SX"}, {6, "SY"}, {23, "b"}}),
         "argument 23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

}  // namespace
