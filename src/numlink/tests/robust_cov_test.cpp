// ROBUST_COV through the real core: every output in both precisions
// against the library called directly, the three weight constants at the
// working type's stride, the start flags' precedence, and the partners and
// sizes refused before the library sees an address.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <numlib/robust_covariance.h>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

// (weight, x1, x2, group) rows: two groups with one outlier each.
const double kRows[][4] = {{1, 1.0, 2.0, 1},  {2, 2.0, 3.5, 1},  {1, 4.0, 4.0, 1},  {1, 3.0, 2.5, 1}, {1, 2.5, 3.0, 1},
                           {1, 30., -9., 1},  {1, 5.0, 1.0, 2},  {2, 6.0, 3.0, 2},  {1, 8.0, 2.5, 2}, {1, 7.0, 4.0, 2},
                           {1, 6.5, 2.0, 2},  {1, -20, 40., 2}};
constexpr int kN = 12;

std::string DataLiteral(const char *suffix) {
    std::string s = "[";
    for (int i = 0; i < kN; ++i) {
        s += i ? ", [" : "[";
        for (int j = 0; j < 4; ++j) s += (j ? ", " : "") + std::to_string(kRows[i][j]) + suffix;
        s += "]";
    }
    return s + "]";
}

class RobustCov : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & x = " + DataLiteral("d") + " & cols = [1LL, 2] & lay = [3LL, -1, 0]").rc);
    }
};

// The library called directly on the same rows: percentage 90, tolerance
// 1e-9, maxit given, the weights column, raw weights when asked.
struct Direct {
    double V[4], means[4], U[4], gw[2], sw, c[3], change;
    int64_t counts[2];
    Direct(bool raw, int64_t maxit, int start) {
        double x[kN * 4];
        std::memcpy(x, kRows, sizeof x);
        int64_t cols[] = {1, 2};
        const double m0[] = {2, 3, 6, 2}, v0[] = {2, 0.5, 0.5, 1};
        const int64_t e = 0, lay = NUMLIB_COV_X_INDICES, its = NUMLIB_RBCOV_MAX_ITERATIONS,
                      opt_raw = NUMLIB_RBCOV_RAW_WEIGHTS;
        const int64_t s = start == 1 ? NUMLIB_RBCOV_START_MEDIANS : NUMLIB_RBCOV_START_CLASSICAL;
        if (start == 2)
            imsls_d_robust_covariances(kN, 2, x, 2, int64_t{NUMLIB_COV_X_COL_DIM}, int64_t{4}, int64_t{NUMLIB_OPT_STAT_RETURN_USER},
                                       V, int64_t{NUMLIB_RBCOV_PERCENTAGE}, 90.0, int64_t{NUMLIB_RBCOV_TOLERANCE}, 1e-9, lay,
                                       int64_t{3}, cols, int64_t{-1}, int64_t{0}, opt_raw, int64_t{raw}, its, maxit,
                                       int64_t{NUMLIB_RBCOV_START_GIVEN}, m0, v0, e);
        else
            imsls_d_robust_covariances(
                kN, 2, x, 2, int64_t{NUMLIB_COV_X_COL_DIM}, int64_t{4}, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, V,
                int64_t{NUMLIB_RBCOV_PERCENTAGE}, 90.0, int64_t{NUMLIB_RBCOV_TOLERANCE}, 1e-9, lay, int64_t{3}, cols,
                int64_t{-1}, int64_t{0}, int64_t{NUMLIB_RBCOV_CONSTANTS}, &c[0], &c[1], &c[2], s, opt_raw, int64_t{raw},
                its, maxit, int64_t{NUMLIB_COV_GROUP_MEANS}, means, int64_t{NUMLIB_COV_U}, U,
                int64_t{NUMLIB_COV_SUM_WEIGHTS}, &sw, int64_t{NUMLIB_RBCOV_CHANGE}, &change,
                int64_t{NUMLIB_COV_GROUP_WEIGHTS}, gw, int64_t{NUMLIB_COV_GROUP_COUNTS}, counts, e);
    }
};

}  // namespace

TEST_F(RobustCov, EveryOutputInBothPrecisions) {
    for (const bool raw : {false, true}) {
        const Direct d(raw, 300, 0);
        for (const char *code : {"5", "4"}) {
            SCOPED_TRACE(std::string(code) + (raw ? " raw" : ""));
            const bool dbl = std::string(code) == "5";
            const std::string arr = dbl ? "dblarr" : "fltarr";
            ASSERT_EQ(0, Exec("r = " + arr + "(2, 2) & uu = r & m = r & c = " + arr + "(3) & ch = " + arr +
                              "(1) & gw = " + arr + "(2) & sw = " + arr + "(1) & n = lon64arr(2) & xx = " +
                              (dbl ? "x" : "float(x)") + " & pct = " + (dbl ? "90d" : "90.0") + " & tol = " +
                              (dbl ? "1d-9" : "1e-9"))
                             .rc);
            // Position 11 is not read: a string there changes nothing.
            ExecResult res = Exec(std::string("MATHSTAT_280, ") + code + ", st, xx, 4LL, 2LL, 12LL, 2LL, 300LL, cols, lay, " +
                                  (raw ? "1" : "u") + ", 'any', 1, u, pct, tol, u, u, c, ch, gw, m, uu, n, sw, r");
            ASSERT_EQ(0, res.rc) << res.err;
            EXPECT_EQ(MainLong("st"), 0);
            const double tol = dbl ? 1e-13 : 1e-4;
            auto near = [&](const char *name, const double *want, std::size_t count) {
                SCOPED_TRACE(name);
                std::vector<double> got;
                if (dbl) {
                    got = MainData<double>(name);
                } else {
                    for (float f : MainData<float>(name)) got.push_back(f);
                }
                ASSERT_EQ(got.size(), count);
                for (std::size_t k = 0; k < count; ++k) EXPECT_NEAR(got[k], want[k], tol * (1 + std::fabs(want[k]))) << k;
            };
            near("r", d.V, 4);
            near("uu", d.U, 4);
            near("m", d.means, 4);
            near("gw", d.gw, 2);
            near("sw", &d.sw, 1);
            // The constants at consecutive elements of the working type;
            // float iterations may take a different count.
            if (dbl) {
                near("c", d.c, 3);
                near("ch", &d.change, 1);
            } else {
                const std::vector<float> c = MainData<float>("c");
                ASSERT_EQ(c.size(), 3u);
                EXPECT_NEAR(c[0], d.c[0], 1e-6 * d.c[0]);
                EXPECT_NEAR(c[1], d.c[1], 1e-6);
                EXPECT_GE(c[2], 1);
            }
            EXPECT_EQ(MainData<int64_t>("n"), std::vector<int64_t>(d.counts, d.counts + 2));
        }
    }
}

TEST_F(RobustCov, TheGivenStartWinsOverTheMediansOverTheClassical) {
    // One iteration from each start; every flag combination against them.
    const Direct cl(false, 1, 0), md(false, 1, 1), gv(false, 1, 2);
    ASSERT_NE(cl.V[0], md.V[0]);
    ASSERT_NE(md.V[0], gv.V[0]);
    ASSERT_EQ(0, Exec("m0 = [[2d, 3], [6d, 2]] & v0 = [[2d, 0.5], [0.5d, 1]]").rc);
    const struct {
        const char *flags, *start;  // positions 12 and 13; 16 and 17
        const double *want;
    } cases[] = {
        {"1, u", "u, u", cl.V},   {"u, 1", "u, u", md.V},   {"1, 1", "u, u", md.V},   {"1, u", "m0, v0", gv.V},
        {"u, 1", "m0, v0", gv.V}, {"1, 1", "m0, v0", gv.V}, {"u, u", "m0, v0", gv.V}, {"u, u", "u, u", cl.V},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.flags) + ", " + c.start);
        ASSERT_EQ(0, Exec("r = dblarr(2, 2)").rc);
        ExecResult res = Exec(std::string("MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, 1LL, cols, lay, u, u, ") + c.flags +
                              ", 90d, 1d-9, " + c.start + ", u, u, u, u, u, u, u, r");
        ASSERT_EQ(0, res.rc) << res.err;
        EXPECT_NE(std::string::npos, (res.out + res.err).find("STAT_MAXIT_EXCEEDED")) << res.out << res.err;
        const std::vector<double> got = MainData<double>("r");
        for (int q = 0; q < 4; ++q) EXPECT_EQ(got[static_cast<std::size_t>(q)], c.want[q]) << q;
    }
}

TEST_F(RobustCov, RefusedBeforeTheLibraryReadsAnything) {
    const struct {
        const char *setup, *call, *message;
    } cases[] = {
        // A partner left undefined: the library would read through it.
        {"", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, undefined_cols, lay, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, u, u, r",
         "Variable is undefined: UNDEFINED_COLS."},
        {"m0 = dblarr(2, 2)",
         "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, m0, undefined_cov, u, u, u, u, u, u, u, r",
         "Variable is undefined: UNDEFINED_COV."},
        // Sizes: the data nr x x_col_dim, the layout 3, the columns nv, the
        // start means ng x nv, the constants 3, the result nv x nv.
        {"", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 13LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 2 (data) must be DOUBLE with at least 52 elements; it has 48."},
        {"l2 = [3LL, -1]", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, cols, l2, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 9 (group layout) must be LONG64 with at least 3 elements; it has 2."},
        {"c1 = [1LL]", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, c1, lay, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 8 (variable columns) must be LONG64 with at least 2 elements; it has 1."},
        {"m0 = dblarr(3) & v0 = dblarr(2, 2)",
         "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, m0, v0, u, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 16 (start means) must be DOUBLE with at least 4 elements; it has 3."},
        {"c = dblarr(2)", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, u, u, c, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 18 (weight constants) must be DOUBLE with at least 3 elements; it has 2."},
        {"c = fltarr(3)", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, u, u, c, u, u, u, u, u, u, r",
         "ROBUST_COV: argument 18 (weight constants) must be DOUBLE with at least 3 elements; it is FLOAT."},
        {"n = lonarr(2)", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, n, u, r",
         "ROBUST_COV: argument 23 (group counts) must be LONG64 with at least 2 elements; it is LONG."},
        {"xc = complex(x) & rc = complexarr(2, 2)",
         "MATHSTAT_280, 6, st, xc, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90.0, 1e-9, u, u, u, u, u, u, u, u, u, rc",
         "ROBUST_COV: argument 2 (data) must be FLOAT with at least 48 elements; it is COMPLEX."},
        {"", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, u, 1d-9, u, u, u, u, u, u, u, u, u, r",
         "Variable is undefined: U."},
        {"r1 = dblarr(3)", "MATHSTAT_280, 5, st, x, 4LL, 2LL, 12LL, 2LL, u, u, u, u, u, u, u, 90d, 1d-9, u, u, u, u, u, u, u, u, u, r1",
         "ROBUST_COV: argument 25 (result) must be DOUBLE with at least 4 elements; it has 3."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(0, Exec(std::string("r = dblarr(2, 2) + 7 & ") + (*c.setup ? c.setup : "y = 0")).rc);
        const int64_t before = MainLong("st"), ring = curr_fcn_idx;
        ExecResult r = Exec(c.call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(MainLong("st"), before);
        EXPECT_EQ(ring, curr_fcn_idx);
        EXPECT_EQ(MainData<double>("r")[0], 7.0);
    }
}

TEST_F(RobustCov, LibraryErrorsAreThrownWithTheirNames) {
    const struct {
        const char *args, *message;
    } cases[] = {
        {"x, 4LL, 2LL, 12LL, 2LL, 0LL, cols, lay, u, u, u, u, 90d, 1d-9",
         "IMSL_ROBUST_COV: Terminal error: STAT_NEED_POSITIVE_MXITER: The maximum number of iterations, maxit, is 0"},
        {"x, 4LL, 2LL, 12LL, 2LL, u, cols, lay, u, u, u, u, 100d, 1d-9", "STAT_RBCOV_1"},
        {"x, 4LL, 2LL, 12LL, 2LL, u, cols, lay, u, u, u, u, 90d, 0d", "STAT_RBCOV_2"},
        {"x, 4LL, 2LL, 12LL, 2LL, u, [1LL, 4], lay, u, u, u, u, 90d, 1d-9",
         "STAT_WRONG_COLUMN_3: The variable column is 4; columns run from 0 to 3."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(0, Exec("r = dblarr(2, 2)").rc);
        const int64_t ring = curr_fcn_idx;
        ExecResult r = Exec(std::string("MATHSTAT_280, 5, st, ") + c.args + ", u, u, u, u, u, u, u, u, u, r");
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}
