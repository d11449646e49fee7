// CAT_GLM through the real core: a Poisson fit in both precisions against
// R's glm (platform/numlib/tests/golden/catglm.R), the words the entry gets
// (all optional positions given: every word and the closing 0; the
// partner rules), and the refusals before the library and the library's
// own errors, the ring as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <numlib/catglm.h>

#include "cmath_catglm.h"
#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

#include "fixtures/catglm_goldens.inc"

// X: the Poisson rows (class, continuous, count, exposure), 24 x 4.
std::string PoissonData() {
    std::string x = "X = [";
    for (int i = 0; i < kN; ++i)
        x += std::string(i ? ", " : "") + "[" + std::to_string(kC1[i]) + "d, " + std::to_string(kX1[i]) + "d, " +
             std::to_string(kYP[i]) + "d, " + std::to_string(kExpo[i]) + "d]";
    return x + "]";
}

// "MATHSTAT_282, <type>, st, ..." with positions 2 to 31 from `set`, u elsewhere.
std::string Call(int type, std::initializer_list<std::pair<int, const char *>> set) {
    return PositionalCall(282, 31, type, {set.begin(), set.end()});
}

class CatGlmProcedure : public Frame {
protected:
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & " + PoissonData()).rc); }
};

TEST_F(CatGlmProcedure, PoissonFitMatchesGlmInBothPrecisions) {
    struct Case {
        std::string stmt;
        double tol;
    } cases[] = {
        {"s = dblarr(4, 4) & c = dblarr(4, 4) & ll = 0d & nc = 1.5 & " +
             Call(5, {{2, "X"}, {5, "s"}, {6, "c"}, {7, "ll"}, {13, "3LL"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"},
                      {27, "24LL"}, {30, "4LL"}, {31, "nc"}}),
         1e-8},
        {"s = fltarr(4, 4) & c = fltarr(4, 4) & ll = 0. & nc = 0b & " +
             Call(4, {{2, "float(X)"}, {5, "s"}, {6, "c"}, {7, "ll"}, {13, "3LL"}, {19, "0LL"}, {20, "1LL"},
                      {22, "1LL"}, {27, "24LL"}, {30, "4LL"}, {31, "nc"}}),
         1e-5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        // The entry's count, a LONG64 whatever the variable held.
        EXPECT_EQ(ZOL_GetVarAddr1("nc", 0)->type, ZOL_TYP_LONG64);
        EXPECT_EQ(MainLong("nc"), 4);
        const std::vector<double> s = MainNumbers("s"), cov = MainNumbers("c"), ll = MainNumbers("ll");
        ASSERT_EQ(s.size(), 16u);
        for (int j = 0; j < 4; ++j) {
            EXPECT_NEAR(s[4 * j], kPoisCoef[j], c.tol * (1 + std::fabs(kPoisCoef[j]))) << j;
            EXPECT_NEAR(s[4 * j + 1], kPoisSe[j], c.tol * (1 + kPoisSe[j])) << j;
        }
        for (int k = 0; k < 16; ++k) EXPECT_NEAR(cov[k], kPoisCov[k], c.tol * (1 + std::fabs(kPoisCov[k]))) << k;
        EXPECT_NEAR(ll[0], *kPoisLogLik, c.tol * std::fabs(*kPoisLogLik));
    }
}

// ---- the words CAT_GLM hands to the library ----

int64_t g_words[NUMLINK_CALL_WORDS];
double g_eps = 0;  // the tolerance behind word 14, read during the call
int64_t capture(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
    if (g_words[13] == NUMLIB_CGLM_EPS) std::memcpy(&g_eps, reinterpret_cast<const void *>(g_words[14]), 8);
    return 77;
}

class CatGlmWords : public CatGlmProcedure {
protected:
    void SetUp() override {
        CatGlmProcedure::SetUp();
        saved_ = numlink_catglm_fcn[1];
        numlink_catglm_fcn[1] = reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(capture));
        std::memset(g_words, 0x5a, sizeof g_words);
    }
    void TearDown() override { numlink_catglm_fcn[1] = saved_; }
    cmast_vfcn saved_ = nullptr;
};

TEST_F(CatGlmWords, EveryOptionalPositionReachesTheEntryWithTheClosingZero) {
    // Effects: c1, x1 and c1 x x1 (4 effect variables); position 16 a string.
    ASSERT_EQ(0, Exec("ca = dblarr(5, 24) & cv = dblarr(3) & cs = dblarr(4, 6) & cov = dblarr(6, 6) & ll = 0d & "
                      "eps = 1d-10 & nv = [1LL, 1, 2] & iv = [0LL, 1, 0, 1] & init = dblarr(6) & g = dblarr(6) & "
                      "m = dblarr(5) & cc = lon64arr(1) & miss = lon64arr(1) & obs = lon64arr(24) & nc = 0LL")
                     .rc);
    ExecResult r = Exec(Call(5, {{2, "X"}, {3, "ca"}, {4, "cv"}, {5, "cs"}, {6, "cov"}, {7, "ll"}, {8, "eps"},
                                 {9, "iv"}, {10, "3LL"}, {11, "3LL"}, {12, "init"}, {13, "3LL"}, {14, "25LL"},
                                 {15, "g"}, {16, "'anything'"}, {17, "5LL"}, {18, "m"}, {19, "0LL"}, {20, "1LL"},
                                 {21, "6LL"}, {22, "1LL"}, {23, "3LL"}, {24, "cc"}, {25, "miss"}, {26, "1"},
                                 {27, "24LL"}, {28, "obs"}, {29, "nv"}, {30, "4LL"}, {31, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("nc"), 77);
    const int64_t want[] = {24, 1, 1, 0, Addr("X"), NUMLIB_CGLM_X_COL_DIM, 4,
                            NUMLIB_CGLM_IFRQ, 3, NUMLIB_CGLM_IFIX, 3, NUMLIB_CGLM_IPAR, 3,
                            NUMLIB_CGLM_EPS, -1, NUMLIB_CGLM_MAX_ITER, 25, NUMLIB_CGLM_NO_INTERCEPT,
                            NUMLIB_CGLM_EFFECTS, 3, Addr("nv"), Addr("iv"),
                            NUMLIB_CGLM_INIT_EST, 6, Addr("init"), NUMLIB_CGLM_MAX_CLASS, 5,
                            NUMLIB_CGLM_CLASS_INFO, Addr("cc"), Addr("cv"),
                            NUMLIB_CGLM_COEF_STAT, Addr("cs"), NUMLIB_CGLM_CRITERION, Addr("ll"),
                            NUMLIB_CGLM_COV, Addr("cov"), NUMLIB_CGLM_MEANS, Addr("m"), NUMLIB_CGLM_CASE, Addr("ca"),
                            NUMLIB_CGLM_GRADIENT, Addr("g"), NUMLIB_CGLM_OBS_STATUS, Addr("obs"),
                            NUMLIB_CGLM_N_MISSING, Addr("miss"), 0};
    constexpr size_t kWords = sizeof want / sizeof want[0];
    static_assert(kWords == 47);
    for (size_t i = 0; i < kWords; ++i) {
        if (i == 14) continue;
        EXPECT_EQ(g_words[i], want[i]) << "word " << i;
    }
    EXPECT_EQ(g_eps, 1e-10);  // the tolerance by address, in the working precision
}

// Initial estimates without position 17 pass 20210 and no 20230; 17 alone
// passes 20230 with its value.
TEST_F(CatGlmWords, PartnerRules) {
    ASSERT_EQ(0, Exec("init = dblarr(4) & nc = 0LL").rc);
    ExecResult r = Exec(Call(5, {{2, "X"}, {12, "init"}, {19, "0LL"}, {20, "1LL"}, {21, "4LL"}, {22, "1LL"},
                                 {27, "24LL"}, {30, "4LL"}, {31, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want1[] = {24, 1, 1, 0, Addr("X"), NUMLIB_CGLM_X_COL_DIM, 4, NUMLIB_CGLM_INIT_EST, 4, Addr("init"), 0};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(g_words[i], want1[i]) << "word " << i;
    std::memset(g_words, 0x5a, sizeof g_words);
    r = Exec(Call(5, {{2, "X"}, {17, "9LL"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                      {31, "nc"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want2[] = {24, 1, 1, 0, Addr("X"), NUMLIB_CGLM_X_COL_DIM, 4, NUMLIB_CGLM_MAX_CLASS, 9, 0};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(g_words[i], want2[i]) << "word " << i;
}

TEST_F(CatGlmProcedure, RefusalsAndLibraryErrors) {
    const int64_t ring = curr_fcn_idx;
    ASSERT_EQ(0, Exec("nc = 0LL & cs = dblarr(16) + 7 & nv = [1LL, 1, 2] & iv = [0LL, 1, 0, 1]").rc);
    struct Case {
        std::string stmt;
        const char *err;
    } cases[] = {
        // Partners left undefined: the undefined-variable error.
        {Call(5, {{2, "X"}, {9, "iv"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {23, "3LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "undefined"},
        {Call(5, {{2, "X"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {23, "3LL"}, {27, "24LL"}, {29, "nv"}, {30, "4LL"},
                  {31, "nc"}}),
         "undefined"},
        {Call(5, {{2, "X"}, {4, "dblarr(3)"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "undefined"},
        {Call(5, {{2, "X"}, {12, "dblarr(4)"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "undefined"},
        // Sizes hidden in values.
        {Call(5, {{2, "X"}, {9, "[0LL, 1, 0]"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {23, "3LL"}, {27, "24LL"},
                  {29, "nv"}, {30, "4LL"}, {31, "nc"}}),
         "argument 9"},
        {Call(5, {{2, "X"}, {9, "[0LL, 1, 0, 2]"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {23, "3LL"}, {27, "24LL"},
                  {29, "nv"}, {30, "4LL"}, {31, "nc"}}),
         "argument 9"},
        {Call(5, {{2, "X"}, {12, "dblarr(3)"}, {19, "0LL"}, {20, "1LL"}, {21, "4LL"}, {22, "1LL"}, {27, "24LL"},
                  {30, "4LL"}, {31, "nc"}}),
         "argument 12"},
        {Call(5, {{2, "X"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "25LL"}, {30, "4LL"}, {31, "nc"}}),
         "argument 2"},
        // Outputs sized by the data: 4 coefficients, 3 class values.
        {Call(5, {{2, "X"}, {5, "dblarr(15)"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "argument 5"},
        {Call(5, {{2, "X"}, {4, "dblarr(2)"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {24, "lon64arr(1)"},
                  {27, "24LL"}, {30, "4LL"}, {31, "nc"}}),
         "argument 4"},
        {Call(5, {{2, "X"}, {6, "fltarr(16)"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "argument 6"},
        // The library's own errors, nothing written.
        {Call(5, {{2, "X"}, {5, "cs"}, {19, "7LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"}, {31, "nc"}}),
         "STAT_INVALID_MODEL"},
        {Call(5, {{2, "X"}, {5, "cs"}, {17, "2LL"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "STAT_MAX_CLASS_TOO_SMALL"},
        {Call(5, {{2, "X"}, {5, "cs"}, {11, "4LL"}, {19, "0LL"}, {20, "1LL"}, {22, "1LL"}, {27, "24LL"}, {30, "4LL"},
                  {31, "nc"}}),
         "STAT_WRONG_COLUMN_3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
    for (double v : MainNumbers("cs")) EXPECT_EQ(v, 7.0);
}

}  // namespace
