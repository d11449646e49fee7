// SURVIVAL_GLM through the real core: a censored Weibull fit and its
// estimates in both precisions against survreg / psurvreg
// (platform/numlib/tests/golden/survival.R); the words the fit gets (all
// positions: 58 words with the 0; the censoring group with -1 for an
// undefined column; no model asked for without 41); a failing fit thrown
// with its own error and no estimates; the model freed on every path; the
// refusals before the library, the ring as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <numlib/survival.h>

#include "registry.hpp"
#include "cmath_survival.h"
#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

#include "fixtures/survival_goldens.inc"

// X: 30 rows of c1, x1, t, censoring code, lower, upper, frequency, offset.
std::string SurvData() {
    // The text nests one bracket per row, so X comes out as 8 columns by kSN rows, and columns
    // count from 0: the censoring code is column 3, the bounds 4 and 5, the frequency 6, the
    // offset 7. The calls below name columns by these numbers.
    std::string x = "X = [";
    for (int i = 0; i < kSN; ++i) {
        x += i ? ", [" : "[";
        const double r[] = {kSC1[i], kSX1[i], kST[i], kSCens[i], kSLo[i], kSHi[i], kSFrq[i], kSOff[i]};
        for (int j = 0; j < 8; ++j) {
            char buf[40];
            // Seventeen significant digits bring a finite double back exactly when the text is
            // read, and the d suffix keeps the literal in double precision. With fewer digits the
            // fit would see other data than the reference did.
            std::snprintf(buf, sizeof buf, "%s%.17gd", j ? ", " : "", r[j]);
            x += buf;
        }
        x += "]";
    }
    return x + "]";
}

// "MATHSTAT_284, <type>, st, ..." with positions 2 to 43 from `set`, u elsewhere.
std::string Call(int type, std::initializer_list<std::pair<int, const char *>> set) {
    return PositionalCall(284, 43, type, {set.begin(), set.end()});
}

class SurvivalProcedure : public Frame {
protected:
    // st starts at 9, a value no successful call leaves behind, so a later 0 shows that the status
    // was written.
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & " + SurvData()).rc); }
};

TEST_F(SurvivalProcedure, WeibullFitAndEstimatesMatchSurvregInBothPrecisions) {
    // Taken before the first fit as the baseline: each case must bring the library's count of live
    // blocks back to this number.
    const size_t before = numlib::blocks_out();
    // The same fit runs as type 5 in double and as type 4 in float, the second with a wider
    // tolerance. Positions 37 and 39 ask for 3 rows at 4 points, so est needs 1 + 2 * 3 = 7 values
    // for each of the 4 points and lp one value per row.
    struct Case {
        std::string stmt;
        double tol;
    } cases[] = {
        {"s = dblarr(4, 5) & ll = 0d & est = dblarr(7, 4) & lp = dblarr(3) & nc = 0 & " +
             Call(5, {{2, "X"}, {5, "s"}, {7, "ll"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"},
                      {31, "3LL"}, {32, "4LL"}, {33, "5LL"}, {37, "3LL"}, {38, "0.5d"}, {39, "4LL"}, {40, "1d"},
                      {41, "est"}, {42, "lp"}, {43, "nc"}}),
         1e-7},
        {"s = fltarr(4, 5) & ll = 0. & est = fltarr(7, 4) & lp = fltarr(3) & nc = 0 & " +
             Call(4, {{2, "float(X)"}, {5, "s"}, {7, "ll"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"},
                      {30, "8LL"}, {31, "3LL"}, {32, "4LL"}, {33, "5LL"}, {37, "3LL"}, {38, "0.5"}, {39, "4LL"},
                      {40, "1."}, {41, "est"}, {42, "lp"}, {43, "nc"}}),
         2e-5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        // ASSERT ends the test here, since the arrays read below hold just their initial zeros
        // when the call failed.
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        // nc went in as a plain 0 without the LL suffix, so the 64-bit type shows that the call
        // replaced the variable's type along with its value.
        EXPECT_EQ(ZOL_GetVarAddr1("nc", 0)->type, ZOL_TYP_LONG64);
        EXPECT_EQ(MainLong("nc"), 5);
        const std::vector<double> s = MainNumbers("s"), ll = MainNumbers("ll"), est = MainNumbers("est"), lp = MainNumbers("lp");
        // Each coefficient has four statistics in s and the estimate is the first, hence the
        // stride of 4: coefficient 2 is s[8]. The 1 in the tolerance keeps an absolute part,
        // without which a reference near zero would demand an almost exact match.
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(s[4 * j], kWeibCoef[j], c.tol * (1 + std::fabs(kWeibCoef[j]))) << j;
        EXPECT_NEAR(ll[0], *kWeibLogLik, c.tol * std::fabs(*kWeibLogLik));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(lp[i], kWeibLp[i], c.tol * 10);
        // est runs point by point and the reference row by row. In each group of 7, slot 0 is
        // skipped and row i has its survival value at 1 + 2 * i. For j = 2 and i = 1 that compares
        // est[17] with kWeibSurv[6].
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(est[7 * j + 1 + 2 * i], kWeibSurv[4 * i + j], c.tol * 10);
        EXPECT_EQ(numlib::blocks_out(), before);  // the model freed
    }
}

// ---- the words the fit gets ----

int64_t g_words[NUMLINK_CALL_WORDS];
// Counts calls of the replaced estimates function; SetUp puts it back to 0 so that one test's
// calls don't show in the next.
int g_estimates = 0;
// Takes the place of the library's fit: it stores the argument words and computes nothing. The 5
// it returns is what the test expects to find in nc.
int64_t capture(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
    return 5;
}
// Takes the place of the estimates function. It returns null without raising a library error, and
// the all-positions test still expects the procedure to succeed after it.
double *count_estimates(void *, int64_t, double *, double, int64_t, double, ...) {
    ++g_estimates;
    return nullptr;
}

// Swaps the double precision entries for the two functions above, so the tests built on it must
// call with type 5. The procedure's own checks and its building of the argument list still run for
// real.
class SurvivalWords : public SurvivalProcedure {
protected:
    void SetUp() override {
        SurvivalProcedure::SetUp();
        // Both pointers are shared by the whole test program, so their real values are kept for
        // TearDown.
        saved_ = numlink_survival_fcn[1];
        saved_est_ = numlink_survival_est_double;
        // The types of capture and of the table entry differ. Passing through void (*)() is the
        // accepted way to cast between function pointer types without a compiler warning.
        numlink_survival_fcn[1] = reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(capture));
        numlink_survival_est_double = count_estimates;
        // A recognisable fill: a word that capture did not store reads as 0x5a5a5a5a5a5a5a5a and
        // can't pass for an expected 0, -1 or column number.
        std::memset(g_words, 0x5a, sizeof g_words);
        g_estimates = 0;
    }
    // Runs after a failed assertion too. Without it the later tests that need the real fit would
    // call capture.
    void TearDown() override {
        numlink_survival_fcn[1] = saved_;
        numlink_survival_est_double = saved_est_;
    }
    cmast_vfcn saved_ = nullptr;
    numlink_survival_est_d saved_est_ = nullptr;
};

TEST_F(SurvivalWords, AllPositionsGiveFiftyEightWords) {
    // The outputs are sized for this call: ca holds 5 values for each of 30 rows, and h has 26
    // rows of 5 because position 14 sets a limit of 25 iterations and the start takes a row as
    // well.
    ASSERT_EQ(0, Exec("ca = dblarr(5, 30) & cv = dblarr(3) & cs = dblarr(4, 6) & cov = dblarr(6, 6) & ll = 0d & "
                      "nv = [1LL, 1] & iv = [0LL, 1] & init = dblarr(5) & g = dblarr(5) & m = dblarr(3) & "
                      "cc = lon64arr(1) & miss = lon64arr(1) & obs = lon64arr(30) & nr = lon64arr(1) & "
                      "h = dblarr(5, 26) & est = dblarr(5, 2) & lp = dblarr(2) & nc = 0LL & eps = 1d-9")
                     .rc);
    // Several positions leave no word of their own in the fit's list: 16 adds nothing, 26 adds an
    // option without a value, 37 to 42 go to the estimates, and 43 receives the result.
    ExecResult r = Exec(Call(5, {{2, "X"}, {3, "ca"}, {4, "cv"}, {5, "cs"}, {6, "cov"}, {7, "ll"}, {8, "eps"},
                                 {9, "iv"}, {10, "7LL"}, {11, "6LL"}, {12, "init"}, {13, "1LL"}, {14, "25LL"},
                                 {15, "g"}, {16, "'anything'"}, {17, "9LL"}, {18, "m"}, {19, "6LL"}, {20, "1LL"},
                                 {21, "5LL"}, {22, "1LL"}, {23, "2LL"}, {24, "cc"}, {25, "miss"}, {26, "1"},
                                 {27, "30LL"}, {28, "obs"}, {29, "nv"}, {30, "8LL"}, {31, "3LL"}, {32, "4LL"},
                                 {33, "5LL"}, {34, "100LL"}, {35, "nr"}, {36, "h"}, {37, "2LL"}, {38, "0.5d"},
                                 {39, "2LL"}, {40, "1d"}, {41, "est"}, {42, "lp"}, {43, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("nc"), 5);
    // As a marker, -1 is free here because all three censoring columns are given. In the next test
    // -1 is a real expected word, so that one compares without skipping.
    const int64_t kAny = -1;  // locals: the model's and the tolerance's addresses
    // The order is the one the words are passed in, not that of the positions: rows, class count,
    // continuous count and model come from positions 27, 20, 22 and 19, and LP_MAX from 34 stands
    // before the options of positions 10 and 11.
    const int64_t want[] = {30, 1, 1, 6, Addr("X"), NUMLIB_CGLM_X_COL_DIM, 8,
                            NUMLIB_SGLM_CENSORING, 3, 4, 5, NUMLIB_SGLM_MODEL_OUT, kAny,
                            NUMLIB_SGLM_LP_MAX, 100, NUMLIB_CGLM_IFRQ, 6, NUMLIB_CGLM_IFIX, 7, NUMLIB_CGLM_IPAR, 1,
                            NUMLIB_CGLM_EPS, kAny, NUMLIB_CGLM_MAX_ITER, 25, NUMLIB_CGLM_NO_INTERCEPT,
                            NUMLIB_CGLM_EFFECTS, 2, Addr("nv"), Addr("iv"), NUMLIB_CGLM_INIT_EST, 5, Addr("init"),
                            NUMLIB_CGLM_MAX_CLASS, 9, NUMLIB_CGLM_CLASS_INFO, Addr("cc"), Addr("cv"),
                            NUMLIB_CGLM_COEF_STAT, Addr("cs"), NUMLIB_CGLM_CRITERION, Addr("ll"),
                            NUMLIB_CGLM_COV, Addr("cov"), NUMLIB_CGLM_MEANS, Addr("m"), NUMLIB_CGLM_CASE, Addr("ca"),
                            NUMLIB_CGLM_GRADIENT, Addr("g"), NUMLIB_CGLM_OBS_STATUS, Addr("obs"),
                            NUMLIB_CGLM_N_MISSING, Addr("miss"), NUMLIB_SGLM_HISTORY, Addr("nr"), Addr("h"), 0};
    static_assert(sizeof want / sizeof want[0] == 58);
    for (size_t i = 0; i < 58; ++i) {
        if (want[i] == kAny) continue;
        EXPECT_EQ(g_words[i], want[i]) << "word " << i;
    }
    // Word 12 follows NUMLIB_SGLM_MODEL_OUT and is the address for the model. It can't be
    // predicted, but it has to be there for the estimates to have a model to work on.
    EXPECT_NE(g_words[12], 0);
    EXPECT_EQ(g_estimates, 1);
}

TEST_F(SurvivalWords, CensoringGroupAndNoEstimatesWithoutPosition41) {
    // Position 32 is left out between 31 and 33, which must give -1 in its place so that column 5
    // stays the third of the group. Position 37 is set without 41, so neither the model option nor
    // a call of the estimates may follow.
    ASSERT_EQ(0, Exec("nc = 0LL").rc);
    ExecResult r = Exec(Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"},
                                 {31, "3LL"}, {33, "5LL"}, {37, "3LL"}, {43, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want[] = {30, 1, 1, 6, Addr("X"), NUMLIB_CGLM_X_COL_DIM, 8, NUMLIB_SGLM_CENSORING, 3, -1, 5, 0};
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(g_words[i], want[i]) << "word " << i;
    EXPECT_EQ(g_estimates, 0);
}

TEST_F(SurvivalProcedure, FailuresThrowTheirOwnErrorAndFreeTheModel) {
    // Ring index and block count are taken once, ahead of all cases, so a leak in one case also
    // shows in those after it.
    const int64_t ring = curr_fcn_idx;
    const size_t before = numlib::blocks_out();
    // The sevens show whether a failing call touched the estimates. est has the right size for one
    // row at two points, (1 + 2 * 1) * 2, so its size is not what gets a call refused.
    ASSERT_EQ(0, Exec("nc = 0LL & est = dblarr(3, 2) + 7 & lp = dblarr(1) + 7").rc);
    struct Case {
        std::string stmt;
        const char *err;
    } cases[] = {
        // A failing fit with 41 defined: its error, the estimates not run.
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {31, "2LL"},
                  {37, "1LL"}, {38, "0.5d"}, {39, "1LL"}, {40, "1d"}, {41, "est"}, {42, "lp"}, {43, "nc"}}),
         "STAT_INVALID_CENSORING_CODE"},
        // Position 13 reaches the fit, which refuses it.
        {Call(5, {{2, "X"}, {13, "0LL"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"},
                  {43, "nc"}}),
         "STAT_ILLEGAL_OPT_ARG"},
        // The fit succeeds, the estimates fail: their error, the model freed.
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {37, "1LL"},
                  {38, "0.5d"}, {39, "0LL"}, {40, "1d"}, {41, "est"}, {42, "lp"}, {43, "nc"}}),
         "STAT_ARG_OUT_OF_RANGE"},
        // Refusals before the library.
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {36, "dblarr(155)"},
                  {43, "nc"}}),
         "undefined"},
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {37, "1LL"},
                  {39, "1LL"}, {40, "1d"}, {41, "est"}, {42, "lp"}, {43, "nc"}}),
         "undefined"},
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {37, "31LL"},
                  {38, "0.5d"}, {39, "1LL"}, {40, "1d"}, {41, "dblarr(63)"}, {42, "dblarr(31)"}, {43, "nc"}}),
         "argument 37"},
        {Call(5, {{2, "X"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {37, "2LL"},
                  {38, "0.5d"}, {39, "2LL"}, {40, "1d"}, {41, "dblarr(9)"}, {42, "dblarr(2)"}, {43, "nc"}}),
         "argument 41"},
        // The history's rows counted without overflow for the largest limit.
        {Call(5, {{2, "X"}, {14, "9223372036854775807LL"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"},
                  {30, "8LL"}, {35, "lon64arr(1)"}, {36, "dblarr(155)"}, {43, "nc"}}),
         "argument 36"},
        {Call(5, {{2, "X"}, {5, "dblarr(19)"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"},
                  {43, "nc"}}),
         "argument 5"},
        {Call(5, {{2, "X"}, {3, "dblarr(149)"}, {19, "6LL"}, {20, "1LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"},
                  {43, "nc"}}),
         "argument 3"},
    };
    // The size cases sit at the limits: 31 rows are asked of a 30 row X; 9 values are given where
    // (1 + 2 * 2) * 2 = 10 are needed; 19 stand for 4 * 5 statistics and 149 for 5 * 30 case
    // values. The first case fails in the fit because its censoring column, 2, is the time.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
        EXPECT_EQ(numlib::blocks_out(), before);
    }
    // Looked at after the loop, so one check covers all the cases that passed est.
    for (double v : MainNumbers("est")) EXPECT_EQ(v, 7.0);
    // With no iteration the case analysis holds one value per row.
    ExecResult r = Exec("init = [1d, 0.5d, 0d, 0.4d, 0.5d] & ca = dblarr(30) & " +
                        Call(5, {{2, "X"}, {3, "ca"}, {12, "init"}, {14, "0LL"}, {19, "6LL"}, {20, "1LL"},
                                 {21, "5LL"}, {22, "1LL"}, {27, "30LL"}, {30, "8LL"}, {43, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    // With the limit at 0 the starting values stand, and the first row's value is init[0] +
    // init[1] + init[3] * x1. init[2] is 0 and adds nothing; init[4] does not enter.
    EXPECT_NEAR(MainNumbers("ca")[0], 1 + 0.5 + 0.4 * kSX1[0], 1e-12);
}

}  // namespace
