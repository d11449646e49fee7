// Quadrature integrands that fail: the error on the seventh call unwinds
// through the procedure, the name ring and the temporaries are as before,
// the outputs and the status are not written, and the next call works.
#include <gtest/gtest.h>

#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"seventh.pro",
     "function seventh, x\n"
     "  common qcount, n\n"
     "  n = n + 1\n"
     "  if n eq 7 then message, 'seventh call fails'\n"
     "  return, x[0]\n"
     "end\n"},
    {"seventh2.pro",
     "function seventh2, x, y\n"
     "  return, seventh(x) * y\n"
     "end\n"},
    {"one_xy.pro",
     "function one_xy, x, y\n"
     "  return, 1d\n"
     "end\n"},
    {"lower0.pro",
     "function lower0, x\n"
     "  return, 0d\n"
     "end\n"},
    {"upper1.pro",
     "function upper1, x\n"
     "  return, 1d\n"
     "end\n"},
    {"qcount_reset.pro",
     "pro qcount_reset\n"
     "  common qcount, n\n"
     "  n = 0\n"
     "end\n"},
    {"qcalls.pro",
     "function qcalls\n"
     "  common qcount, n\n"
     "  return, n\n"
     "end\n"},
};

class QuadCallbacks : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("quad_callbacks", kFiles);
    }
};

const char kOutputs[] = "st = 7L & r = -1d & e = -1d & nv = -1LL & ns = -1LL & ";

}  // namespace

TEST_F(QuadCallbacks, AnErrorOnTheSeventhCallUnwinds) {
    struct Case {
        const char *what, *call;
    };
    const Case kCases[] = {
        {"INTFCN method 0",
         "MATHSTAT_150, 5, st, 'seventh', 0d, 1d, u, u, u, u, u, u, u, u, u, u, u, u, u, u, 0d, e, 1d-10, u, u, u, "
         "u, 500LL, u, nv, ns, u, u, u, u, u, u, 0LL, r"},
        {"INTFCN method 9, the integrand",
         "MATHSTAT_150, 5, st, 'seventh2', 0d, 1d, u, u, u, u, u, 'lower0', 'upper1', u, u, u, u, u, u, u, 0d, e, "
         "1d-10, u, u, u, u, 500LL, u, nv, ns, u, u, u, u, u, u, 9LL, r"},
        {"INTFCN method 9, the upper limit",
         "MATHSTAT_150, 5, st, 'one_xy', 0d, 1d, u, u, u, u, u, 'lower0', 'seventh', u, u, u, u, u, u, u, 0d, e, "
         "1d-10, u, u, u, u, 500LL, u, nv, ns, u, u, u, u, u, u, 9LL, r"},
        {"INTFCNHYPER", "MATHSTAT_151, 5, st, 'seventh', [0d, 0d, 0d], [1d, 1d, 1d], 3LL, u, 1d-10, e, 1d-10, r"},
        {"INTFCN_QMC", "MATHSTAT_401, 5, st, 'seventh', [0d, 0d], [1d, 1d], 2LL, u, 1d-10, e, 1d-10, u, u, r"},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        ExecResult r = Exec(std::string("qcount_reset & ") + kOutputs + c.call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("seventh call fails")) << r.err;
        EXPECT_EQ("           7\n", Exec("print, qcalls()").out);
        EXPECT_EQ(7, MainLong("st"));
        EXPECT_EQ(-1, MainLong("nv"));
        EXPECT_EQ(-1, MainLong("ns"));
        EXPECT_EQ(-1, MainLong("r"));
        EXPECT_EQ(-1, MainLong("e"));
    }
    // The next call works and writes everything.
    ExecResult r = Exec(std::string(kOutputs) +
                        "MATHSTAT_150, 5, st, 'upper1', 0d, 2d, u, u, u, u, u, u, u, u, u, u, u, u, u, u, 0d, e, "
                        "1d-10, u, u, u, u, 500LL, u, nv, ns, u, u, u, u, u, u, 0LL, r");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    EXPECT_EQ(2, MainLong("r"));
    EXPECT_EQ(21, MainLong("nv"));
    EXPECT_EQ(1, MainLong("ns"));
}
