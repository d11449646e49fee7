// The sparse procedures through the real core: every refusal and every
// library error leaves the name ring where it was, and a failed call fills
// nothing.
#include <gtest/gtest.h>

#include <string>

#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

class SparseProcedures : public Frame {
protected:
    static void SetUpTestSuite() {
        Frame::SetUpTestSuite();
        ASSERT_EQ(0, Exec("st = 0L & MATHSTAT_159, 7, st, u").rc);
        ASSERT_EQ(0, Exec("e = replicate({IMSL_D_SP_ELEM}, 4) & e.row = [0LL, 1, 2, 1] & e.col = [0LL, 1, 2, 0] & "
                          "e.val = [4d, 4, 4, -1] & n = 3LL & nz = 4LL & b = [1d, 2, 3] & x = dblarr(3) & nzf = 0LL")
                      .rc);
    }
};

TEST_F(SparseProcedures, RefusalsAndLibraryErrorsLeaveTheRingAsItWas) {
    const char *calls[] = {
        // refused by the checks
        "MATHSTAT_207, 9, st, e, n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u",
        "MATHSTAT_207, 5, st, dindgen(12), n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u",
        "MATHSTAT_207, 5, st, e[0:2], n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u",
        "MATHSTAT_207, 5, st, e, n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, 0.5d, u, u, u, u",
        "MATHSTAT_208, 5, st, b, e, n, nz, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u, 1, u, u, u, x",
        "MATHSTAT_211, 5, st, e, n, nz, 0L, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u",
        "MATHSTAT_212, 5, st, b, e, n, nz, u, u, u, u, u, u, u, 1LL, u, u, u, u, u, u, x",
        // raised by the library
        "MATHSTAT_207, 5, st, e, n, 0LL, u, u, u, u, u, u, u, u, u, u, u, nzf, u, u, u, u, u, u, u, u",
        "MATHSTAT_211, 5, st, e, n, 2LL, nzf, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u",
    };
    for (const char *c : calls) {
        SCOPED_TRACE(c);
        const int64_t before = curr_fcn_idx;
        ExecResult r = Exec(c);
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(before, curr_fcn_idx);
    }
}

TEST_F(SparseProcedures, NotPositiveDefiniteFillsNothing) {
    ASSERT_EQ(0, Exec("l = e & l[1].val = -4d & nzl = 5LL & xs = 'keep'").rc);
    const int64_t before = curr_fcn_idx;
    ExecResult r = Exec("MATHSTAT_211, 5, st, l, n, nz, nzl, xs, xl, pe, dg, sb, od, u, u, u, u, u, u, u, u, u, u");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("MATH_BAD_SQUARE_ROOT")) << r.err;
    EXPECT_EQ(before, curr_fcn_idx);
    ASSERT_EQ(0, Exec("ok = size(xs, /type) EQ 7 && size(xl, /type) EQ 0").rc);
    EXPECT_EQ(1, MainLong("ok"));
    EXPECT_EQ(5, MainLong("nzl"));
}

}  // namespace
