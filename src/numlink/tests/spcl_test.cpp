// The elementwise dispatcher with the real core: the ring is back where it
// was after every refusal and every thrown library error, the status is
// written, and the half checked is the row's.
#include <string>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

struct Case {
    const char *stmt;
    const char *err;  // the whole error output
};

TEST_F(Frame, DispatcherLeavesTheRingAsItWas) {
    ASSERT_EQ(0, Exec("st = 5L & r = dblarr(4) & rf = fltarr(4) & x = [1d, 2d, 3d, 4d]").rc);
    const Case cases[] = {
        {"MATHSTAT_135, 5, st, x, 4, 0, 'NOSUCH', r", "% IMSL Error: no function named \"NOSUCH\".\n"},
        {"MATHSTAT_135, 5, st, x, 4, 1, 'LNGAMMA', r", "% IMSL Error: LNGAMMA has no inverse or derivative.\n"},
        {"MATHSTAT_135, 5, st, x, 4, 0, 'ELRF', r",
         "% IMSL Error: ELRF takes 3 inputs (9 arguments); it was called with 7 arguments.\n"},
        {"MATHSTAT_135, 5, st, -x, 4, 0, 'KELVIN_KER0', r",
         "% IMSL Error: IMSL_KELVIN_KER0: Fatal error: MATH_X_LT_ZERO: x = -1; ker0 must have x >= 0\n"},
        {"MATHSTAT_104, 9, st, 0.5d, [dcomplex(1, 1)], 1, 1, 'BESSX', dcomplexarr(1)",
         "% IMSL Error: no function named \"BESSX\".\n"},
        {"MATHSTAT_104, 6, st, 0.5, [1.0], 1, 1, 'BESSJ', complexarr(1)",
         "% IMSL Error: BESSJ: argument 3 (z) must be COMPLEX with at least 1 elements; it is FLOAT.\n"},
        {"MATHSTAT_104, 9, st, -1d, [dcomplex(1, 1)], 1, 1, 'BESSJ', dcomplexarr(1)",
         "% IMSL Error: IMSL_BESSJ: Terminal error: MATH_INPUT_ARG_XNU: The order xnu = -1 must be finite and at "
         "least 0.\n"},
        {"MATHSTAT_104, 9, st, 1d, dcomplex([1d, 0d, 2d]), 1, 3, 'BESSY', dcomplexarr(3)",
         "% IMSL Error: IMSL_BESSY: Fatal error: MATH_ARG_ZERO: Y_nu(z) is infinite at z = 0\n"},
        {"MATHSTAT_135, 4, st, x, 4, 0, 'GAMMA', rf",
         "% IMSL Error: GAMMA: argument 2 (x1) must be FLOAT with at least 4 elements; it is DOUBLE.\n"},
        {"MATHSTAT_135, 5, st, x, 5, 0, 'GAMMA', r",
         "% IMSL Error: GAMMA: argument 2 (x1) must be DOUBLE with at least 5 elements; it has 4.\n"},
        {"MATHSTAT_135, 5, st, x, 4, 0, 'GAMMA', nothing",
         "% Variable is undefined: NOTHING.\n"},
        {"MATHSTAT_135, 5, st, -x, 4, 0, 'GAMMA', r",
         "% IMSL Error: IMSL_GAMMA: Fatal error: MATH_NEAR_NEG_INT_FATAL: gamma has a pole at -1\n"},
        {"MATHSTAT_135, 5, st, x + 1, 4, 1, 'NORMALCDF', r",
         "% IMSL Error: IMSL_NORMALCDF: Fatal error: STAT_P_OUTSIDE_OPEN_INTERVAL: p = 2; it must lie strictly "
         "between 0 and 1\n"},
        {"MATHSTAT_172, 5, st, [1LL], [-1d], 1, r",
         "% IMSL Error: IMSL_POISSONCDF: Fatal error: STAT_THETA_MUST_BE_POSITIVE: theta = -1; it must be positive "
         "and finite\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const int64_t ring = curr_fcn_idx;
        const ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ(ring, curr_fcn_idx);
    }
    // A thrown error sets the status to 0 (the default); a success writes 0 too.
    ASSERT_EQ(0, Exec("st = 5L").rc);
    EXPECT_NE(0, Exec("MATHSTAT_135, 5, st, -x, 4, 0, 'GAMMA', r").rc);
    EXPECT_EQ(0, MainLong("st"));
    ASSERT_EQ(0, Exec("st = 5L & MATHSTAT_135, 5, st, x, 4, 0, 'GAMMA', r & g3 = long64(r[3])").rc);
    EXPECT_EQ(0, MainLong("st"));
    EXPECT_EQ(6, MainLong("g3"));
}

// A fatal error at element 3 of 10 is thrown though later elements succeed.
TEST_F(Frame, DispatcherStopsAtTheFirstFailingElement) {
    ASSERT_EQ(0, Exec("st = 0L & x = [1d, 2d, -2d, 4d, 5d, 6d, 7d, 8d, 9d, 10d] & r = replicate(-7d, 10)").rc);
    const ExecResult e = Exec("MATHSTAT_135, 5, st, x, 10, 0, 'GAMMA', r");
    EXPECT_NE(0, e.rc);
    EXPECT_NE(std::string::npos, e.err.find("MATH_NEAR_NEG_INT_FATAL")) << e.err;
    ASSERT_EQ(0, Exec("a = long64(r[1]) & b = long64(r[2] EQ r[2]) & c = long64(r[3])").rc);
    EXPECT_EQ(1, MainLong("a"));
    EXPECT_EQ(0, MainLong("b"));
    EXPECT_EQ(-7, MainLong("c"));
}

}  // namespace
