// SP_CG and SP_GMRES through the real core: errors in the operator unwind
// with the name ring and temporaries as before, nested solves, the
// tolerance and the Householder flag reaching the library.
#include <gtest/gtest.h>

#include "callbacks.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "numlink_int.h"
#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"a22.pro",
     "function a22, p\n"
     "  common first_in, first, calls\n"
     "  calls = calls + 1\n"
     "  if calls eq 1 then first = p\n"
     "  return, [4*p[0] + p[1], p[0] + 3*p[1]]\n"
     "end\n"},
    {"a22_long.pro", "function a22_long, p\n  return, [4*p[0] + p[1], p[0] + 3*p[1], 0]\nend\n"},
    {"fifth_fails.pro",
     "function fifth_fails, p\n"
     "  common first_in, first, calls\n"
     "  calls = calls + 1\n"
     "  if calls eq 5 then message, 'fifth call fails'\n"
     "  return, (2 + dindgen(n_elements(p))) * p\n"
     "end\n"},
    {"solves_inside.pro",
     "function solves_inside, p\n"
     "  y = dblarr(2) & s = 0L & it = 50LL\n"
     "  MATHSTAT_206, 5, s, 'a22', [1d, 2], 2LL, it, 1d-12, '', kd, hh, y\n"
     "  return, 2*p + y[0] - y[0]\n"
     "end\n"},
    {"first_in.pro", "function first_in\n  common first_in, first, calls\n  return, first\nend\n"},
    {"calls_made.pro", "function calls_made\n  common first_in, first, calls\n  return, calls\nend\n"},
    {"reset.pro", "pro reset\n  common first_in, first, calls\n  calls = 0 & first = 0\nend\n"},
};

class Iterative : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("iterative", kFiles);
    }
};

double MainDouble(const char *expr) {
    ExecResult r = Exec(std::string("zz__ = double(") + expr + ")");
    EXPECT_EQ(0, r.rc) << r.err;
    ZOL_VPTR v = ZOL_GetVarAddr1("zz__", 0);
    return v ? ZOL_DoubleScalar(v) : -1e300;
}

}  // namespace

TEST_F(Iterative, WrongCountAndAnErrorOnTheFifthCallUnwind) {
    for (const char *proc : {"MATHSTAT_205", "MATHSTAT_206"}) {
        SCOPED_TRACE(proc);
        const std::string tail = std::string(proc) == "MATHSTAT_205" ? "jac, x" : "kd, hh, x";
        ExecResult r = Exec(std::string("st = 7L & x = dblarr(2) & it = 100LL & ") + proc +
                            ", 5, st, 'a22_long', [1d, 2], 2LL, it, tol, '', " + tail);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("Incorrect number of elements for user-supplied routine.")) << r.err;
        EXPECT_EQ(7, MainLong("st"));
        r = Exec(std::string("reset & st = 7L & x = dblarr(50) & it = 100LL & ") + proc +
                 ", 5, st, 'fifth_fails', dindgen(50), 50LL, it, 1d-12, '', " + tail);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("fifth call fails")) << r.err;
        EXPECT_EQ(5, MainDouble("calls_made()"));
        EXPECT_EQ(7, MainLong("st"));
    }
}

TEST_F(Iterative, TheToleranceGivenIsTheOneUsed) {
    // Below 1: passed by address, never truncated to 0: one step meets 0.9.
    ExecResult r;
    r = Exec("reset & st = 7L & x2 = dblarr(2) & it = 1000LL & MATHSTAT_205, 5, st, 'a22', [1d, 2], 2LL, it, 0.9d, '', "
             "jac, x2");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(1, MainLong("it"));
    EXPECT_GT(MainDouble("max(abs(x2 - [1d, 7] / 11))"), 1e-3);
    r = Exec("reset & st = 7L & x2 = fltarr(2) & it = 1000LL & MATHSTAT_205, 4, st, 'a22', [1.0, 2], 2LL, it, 1e-6, "
             "'', jac, x2");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_LT(MainDouble("max(abs(x2 - [1d, 7] / 11))"), 1e-5);
}

TEST_F(Iterative, HouseholderReachesTheLibrary) {
    // Householder's first basis vector is -b/|b| for b[0] > 0; Gram-Schmidt's
    // is b/|b|: the operator's first input tells which ran.
    for (const char *flag : {"hh", "0", "'yes'"}) {
        ExecResult r = Exec(std::string("reset & st = 7L & x = dblarr(2) & it = 100LL & MATHSTAT_206, 5, st, 'a22', "
                                        "[1d, 2], 2LL, it, 1d-12, '', kd, ") +
                            flag + ", x");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(std::string(flag) == "hh" ? 1.0 : -1.0, MainDouble("(first_in())[0] gt 0 ? 1 : -1")) << flag;
        EXPECT_NEAR(1.0 / 11, MainDouble("x[0]"), 1e-10);
    }
}

TEST_F(Iterative, ASolveInsideAnOperatorKeepsTheOuterRoutineAndCount) {
    ExecResult r = Exec(
        "reset & st = 7L & x = dblarr(3) & it = 100LL & MATHSTAT_205, 5, st, 'solves_inside', [2d, 4, 6], 3LL, it, 1d-12, '', "
        "jac, x");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    EXPECT_EQ(1, MainLong("it"));
    EXPECT_NEAR(3.0, MainDouble("x[2]"), 1e-12);
}
