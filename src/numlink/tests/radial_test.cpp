// The scattered-data procedures through the real core: an error in a
// language radial or basis function on its fifth call unwinds with the
// name ring, the temporaries and the call context as before and the outputs
// and status not written; refused structures leave the same; the next call
// works.
#include <gtest/gtest.h>

#include <string>

#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"phi_fifth.pro",
     "function phi_fifth, r\n"
     "  common rcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  return, sqrt(r^2 + 1)\n"
     "end\n"},
    {"basis_fifth.pro",
     "function basis_fifth, k, x\n"
     "  common rcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  return, x^(k - 1)\n"
     "end\n"},
    {"rcount_reset.pro",
     "pro rcount_reset\n"
     "  common rcount, n\n"
     "  n = 0\n"
     "end\n"},
};

class Radial : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("radial", kFiles);
    }
};

const char kData[] = "x = [0d, 1, 2, 3, 4, 5] & f = [1d, 0, 2, 1, 3, 2] & s = 7 & v = dblarr(6) - 1 & st = 7L & ";
const char kGood[] =
    "g = 0 & MATHSTAT_180, 5, st, x, f, 6LL, 1LL, 6LL, x, 0.5d, 1LL, u, 1d, u, u, g & st = 7L & ";

}  // namespace

TEST_F(Radial, AnErrorOnTheFifthCallUnwinds) {
    const char *calls[] = {
        "MATHSTAT_180, 5, st, x, f, 6LL, 1LL, 6LL, x, 0.5d, 1LL, 'phi_fifth', 1d, u, u, s",
        "MATHSTAT_180, 4, st, float(x), float(f), 6LL, 1LL, 6LL, float(x), 0.5, 1LL, 'phi_fifth', 1.0, u, u, s",
        // a named structure: the evaluation runs on copies it frees
        "g.radial_fcn = 'phi_fifth' & MATHSTAT_179, 5, st, x, g, u, 6LL, 'phi_fifth', v",
        "MATHSTAT_139, 5, st, 'basis_fifth', 2LL, x, f, 6LL, u, u, u, v",
    };
    for (const char *call : calls) {
        ExecResult r = Exec(std::string("rcount_reset & ") + kData + kGood + call);
        EXPECT_NE(0, r.rc) << call;
        EXPECT_NE(std::string::npos, r.err.find("fifth call fails")) << call << ": " << r.err;
        EXPECT_EQ(7, MainLong("st")) << call;
        EXPECT_EQ(7, MainLong("s")) << call;  // the output is not written
        Exec("v0 = v[0]");
        EXPECT_EQ(-1, MainLong("v0")) << call;
    }
    ExecResult r = Exec(std::string(kData) + kGood + "MATHSTAT_179, 5, st, x, g, u, 6LL, u, v");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    Exec("ok = max(abs(v - f)) lt 1d-9");
    EXPECT_EQ(1, MainLong("ok"));
}

TEST_F(Radial, RefusedStructuresLeaveNothingBehind) {
    const char *fits[] = {
        "t = {DIMENSION: 1LL, NUM_CENTERS: 6LL, EXTRA_TERMS: 0LL, CENTERS: dblarr(5), COEFFICIENTS: dblarr(6), "
        "RADIAL_FCN: '', DELTA: 1d}",
        "t = {DIMENSION: 1LL, NUM_CENTERS: 6LL, EXTRA_TERMS: 3LL, CENTERS: dblarr(6), COEFFICIENTS: dblarr(9), "
        "RADIAL_FCN: '', DELTA: 1d}",
        "t = {DIMENSION: 1LL, NUM_CENTERS: 6LL, CENTERS: dblarr(6), COEFFICIENTS: dblarr(6), RADIAL_FCN: '', DELTA: 1d}",
        "t = 3d",
    };
    for (const char *fit : fits) {
        ExecResult r = Exec(std::string(kData) + fit + " & MATHSTAT_179, 5, st, x, t, u, 6LL, u, v");
        EXPECT_NE(0, r.rc) << fit;
        EXPECT_NE(std::string::npos, r.err.find("RADBE: argument 3 (fit)")) << r.err;
        EXPECT_EQ(7, MainLong("st"));
        Exec("v0 = v[0]");
        EXPECT_EQ(-1, MainLong("v0"));
    }
}
