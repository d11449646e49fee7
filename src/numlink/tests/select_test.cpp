// ALLBEST and STEPWISE through the real core: leaps and lm goldens in both
// precisions, the switch order, each output pair's first position required
// with its second (undefined refused before the library, the ring as it
// was), output sizes and library errors thrown with their names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

#include "golden/selection_golden.inc"

// "NAME = [[...], ...]" with c values per row, doubles.
std::string Matrix(const char *name, const double *x, int n, int c) {
    std::string s = std::string(name) + " = [";
    for (int i = 0; i < n; ++i) {
        s += i ? ", [" : "[";
        for (int j = 0; j < c; ++j) {
            char b[40];
            std::snprintf(b, sizeof b, "%s%.17gd", j ? ", " : "", x[i * c + j]);
            s += b;
        }
        s += "]";
    }
    return s + "]";
}
std::string Vector(const char *name, const double *y, int n) {
    std::string s = std::string(name) + " = [";
    for (int i = 0; i < n; ++i) {
        char b[40];
        std::snprintf(b, sizeof b, "%s%.17gd", i ? ", " : "", y[i]);
        s += b;
    }
    return s + "]";
}

std::string Call(int proc, int last, int type, std::initializer_list<std::pair<int, const char *>> set) {
    return PositionalCall(proc, last, type, {set.begin(), set.end()});
}
std::string All(int type, std::initializer_list<std::pair<int, const char *>> set) { return Call(100, 20, type, set); }
std::string Step(int type, std::initializer_list<std::pair<int, const char *>> set) { return Call(192, 29, type, set); }

class SelectProcedure : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & " + Matrix("LX", kLongleyX, 16, 6) + " & " +
                          Vector("LY", kLongleyY, 16) + " & " + Matrix("CX", kCementX, 13, 4) + " & " +
                          Vector("CY", kCementY, 13) + " & pin = 0.10d & pout = 0.10d")
                         .rc);
    }
};

TEST_F(SelectProcedure, AllBestMatchesLeapsInBothPrecisions) {
    const struct {
        int type;
        const char *arrays;
        const char *x, *y;
        double tol;
    } cases[] = {
        {5, "ci = lon64arr(7) & cv = dblarr(18) & vi = lon64arr(7) & vv = lon64arr(63)", "LX", "LY", 1e-9},
        {4, "ci = lon64arr(7) & cv = fltarr(18) & vi = lon64arr(7) & vv = lon64arr(63)", "float(LX)", "float(LY)", 2e-2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const std::string stmt = std::string(c.arrays) + " & " +
                                 All(c.type, {{2, c.x}, {3, c.y}, {4, "16LL"}, {5, "6LL"}, {10, "1"}, {12, "3LL"},
                                              {15, "ci"}, {16, "cv"}, {17, "vi"}, {18, "vv"}});
        ExecResult r = Exec(stmt);
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        const std::vector<double> ci = MainNumbers("ci"), cv = MainNumbers("cv"), vi = MainNumbers("vi"), vv = MainNumbers("vv");
        ASSERT_EQ(ci[6], static_cast<double>(sizeof kLongleySubsets / sizeof kLongleySubsets[0]));
        int at = 0, vat = 0;
        for (const SelRow &g : kLongleySubsets) {
            EXPECT_NEAR(cv[at], g.cp, c.tol * (1 + std::fabs(g.cp))) << at;
            // Float Longley is ill-conditioned: variables checked in double only.
            if (c.type == 5) {
                for (int j = 0; j < g.size; ++j) EXPECT_EQ(vv[vat + j], g.vars[j]) << at;
            }
            ++at;
            vat += g.size;
        }
        EXPECT_EQ(vi[6], vat);
    }
}

// Positions 2 to 5 alone: the default criterion, nothing written back.
TEST_F(SelectProcedure, AllBestWithOnlyTheData) {
    ExecResult r = Exec(All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("st"), 0);
    // From the covariance matrix and its observation count (one subset kept
    // per size): the same best two-variable subset as from the data.
    std::vector<double> mean(7, 0.0), cov(49, 0.0);
    auto val = [](int i, int j) { return j < 6 ? kLongleyX[i * 6 + j] : kLongleyY[i]; };
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 7; ++j) mean[j] += val(i, j) / 16;
    for (int i = 0; i < 16; ++i)
        for (int a = 0; a < 7; ++a)
            for (int b = 0; b < 7; ++b) cov[a * 7 + b] += (val(i, a) - mean[a]) * (val(i, b) - mean[b]) / 15;
    r = Exec(Matrix("C", cov.data(), 7, 7) + " & ci = lon64arr(7) & cv = dblarr(6) & vi = lon64arr(7) & "
             "vv = lon64arr(21) & " +
             All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {12, "1LL"}, {13, "16LL"}, {14, "C"}, {15, "ci"},
                     {16, "cv"}, {17, "vi"}, {18, "vv"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<double> cv = MainNumbers("cv"), vv = MainNumbers("vv");
    EXPECT_NEAR(cv[1], kLongleySubsets[3].r2, 1e-9);
    EXPECT_EQ(vv[1], kLongleySubsets[3].vars[0]);
    EXPECT_EQ(vv[2], kLongleySubsets[3].vars[1]);
}

TEST_F(SelectProcedure, StepwiseCementMatchesLm) {
    const struct {
        int type;
        const char *decl;
        const char *x, *y, *pin;
        double tol;
    } cases[] = {
        {5, "an = dblarr(15) & tt = dblarr(16) & vif = dblarr(4) & sw = dblarr(25)", "CX", "CY", "pin", 1e-9},
        {4, "an = fltarr(15) & tt = fltarr(16) & vif = fltarr(4) & sw = fltarr(25)", "float(CX)", "float(CY)", "0.10",
         1e-4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ExecResult r = Exec(std::string(c.decl) + " & inm = lon64arr(5) & hist = lon64arr(5) & ie = lon64arr(1) & " +
                            Step(c.type, {{2, c.x}, {3, c.y}, {4, "13LL"}, {5, "4LL"}, {17, c.pin}, {18, c.pin},
                                          {23, "inm"}, {24, "an"}, {25, "tt"}, {26, "vif"}, {27, "ie"}, {28, "sw"},
                                          {29, "hist"}}));
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        EXPECT_EQ(MainNumbers("inm"), (std::vector<double>{1, 1, -1, -1, -1}));
        EXPECT_EQ(MainNumbers("hist"), (std::vector<double>{2, 3, 0, -4, 0}));
        EXPECT_EQ(MainNumbers("ie")[0], 1);
        const std::vector<double> an = MainNumbers("an"), tt = MainNumbers("tt");
        for (int q = 0; q < 8; ++q) EXPECT_NEAR(tt[q], kCementFinalCoef[q], c.tol * (1 + std::fabs(kCementFinalCoef[q])));
        EXPECT_NEAR(an[4], kCementFinalAnova[4], c.tol * kCementFinalAnova[4]);
        EXPECT_NEAR(MainNumbers("sw")[24], kCementFinalAnova[4], c.tol * kCementFinalAnova[4]);
    }
}

// The switch order: 12680 (position 9) after 10060 (6) runs every step; 6
// alone takes one. Position 15 without 22 passes no matrix group.
TEST_F(SelectProcedure, StepwiseSwitchesAndUnpairedCount) {
    const char *out = "inm = lon64arr(5) & ";
    const struct {
        std::initializer_list<std::pair<int, const char *>> set;
        std::vector<double> model;
    } cases[] = {
        {{{6, "1"}}, {-1, -1, -1, 1, -1}},
        {{{6, "1"}, {9, "1"}}, {1, 1, -1, -1, -1}},
        {{{11, "1"}, {10, "1"}}, {1, 1, -1, 1, -1}},  // forward wins: pushed after backward
        {{{10, "1"}, {12, "1"}}, {1, 1, -1, -1, -1}},
        {{{15, "13LL"}}, {1, 1, -1, -1, -1}},
        {{{13, "2LL"}}, {1, -1, -1, 1, -1}},
    };
    for (const auto &c : cases) {
        std::vector<std::pair<int, const char *>> set = {{2, "CX"}, {3, "CY"}, {4, "13LL"}, {5, "4LL"},
                                                         {17, "pin"}, {18, "pout"}, {23, "inm"}};
        set.insert(set.end(), c.set.begin(), c.set.end());
        const std::string stmt = std::string(out) + PositionalCall(192, 29, 5, {set.begin(), set.end()});
        SCOPED_TRACE(stmt);
        ExecResult r = Exec(stmt);
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainNumbers("inm"), c.model);
    }
}

// Each output pair's first position, and the count beside a matrix, is
// required with its partner: undefined is refused before the library.
TEST_F(SelectProcedure, PartnersRequiredAndRefusals) {
    const int64_t ring = curr_fcn_idx;
    const std::string d = "cv = dblarr(60) & vv = lon64arr(210) & co = dblarr(500) & C = dblarr(49) & "
                          "C5 = dblarr(25) & ci = lon64arr(7) & ci32 = lonarr(7) & ";
    const struct {
        std::string stmt;
        const char *err;
    } cases[] = {
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {16, "cv"}}), "undefined"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {18, "vv"}}), "undefined"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {20, "co"}}), "undefined"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {14, "C"}}), "undefined"},
        {d + Step(5, {{2, "CX"}, {3, "CY"}, {4, "13LL"}, {5, "4LL"}, {22, "C5"}}), "undefined"},
        // Types and sizes the library would write past.
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {15, "ci32"}, {16, "cv"}}), "argument 15"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {15, "ci"}, {16, "dblarr(59)"}}), "argument 16"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {12, "30LL"}, {15, "ci"}, {16, "cv"}}),
         "argument 16"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {19, "ci"}, {20, "dblarr(104)"}}), "argument 20"},
        {d + Step(5, {{2, "CX"}, {3, "CY"}, {4, "13LL"}, {5, "4LL"}, {25, "dblarr(15)"}}), "argument 25"},
        {d + Step(5, {{2, "CX"}, {3, "CY"}, {4, "13LL"}, {5, "4LL"}, {16, "lonarr(5)"}}), "argument 16"},
        // Library errors, thrown with their names.
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {8, "0LL"}}), "STAT_SUBSET_SIZE_ERROR"},
        // A negative size sizes the outputs for none: refused, nothing written.
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {8, "-1LL"}, {15, "lon64arr(1)"}, {16, "dblarr(1)"}}),
         "STAT_SUBSET_SIZE_ERROR"},
        {d + All(5, {{2, "LX"}, {3, "LY"}, {4, "16LL"}, {5, "6LL"}, {9, "1"}, {10, "1"}}), "STAT_MUT_EXCLUSIVE"},
        {d + Step(5, {{2, "CX"}, {3, "CY"}, {4, "13LL"}, {5, "4LL"}, {17, "0.3d"}}), "STAT_IN_GT_OUT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

}  // namespace
