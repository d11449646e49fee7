// A transform that fails on its tenth call: the error unwinds through
// LAPLACE_INV with the name ring and the temporaries as before, the outputs
// and the status not written and nothing leaked; the next call works.
#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"tenth.pro",
     "function tenth, s\n"
     "  common lcount, n\n"
     "  n = n + 1\n"
     "  if n eq 10 then message, 'tenth call fails'\n"
     "  return, 1d / (s + 1)\n"
     "end\n"},
    {"decay.pro",
     "function decay, s\n"
     "  return, 1d / (s + 1)\n"
     "end\n"},
    {"lcount_reset.pro",
     "pro lcount_reset\n"
     "  common lcount, n\n"
     "  n = 0\n"
     "end\n"},
    {"lcalls.pro",
     "function lcalls\n"
     "  common lcount, n\n"
     "  return, n\n"
     "end\n"},
};

class LaplaceCallbacks : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("laplace", kFiles);
    }
};

const char kSetup[] =
    "st = 7L & ind = replicate(-1LL, 3) & f = replicate(-1d, 3) & e0 = -1d & e1 = -1d & e2 = -1d & e3 = -1d & "
    "e4 = -1d & e5 = -1d & e6 = -1d & e7 = -1d & ";

}  // namespace

TEST_F(LaplaceCallbacks, AnErrorOnTheTenthCallUnwinds) {
    for (int code : {4, 5, 9}) {
        SCOPED_TRACE(code);
        const std::string t = code == 4 ? "[0.5, 1.0, 2.0]" : "[0.5d, 1d, 2d]";
        const std::string setup = code == 4 ? std::string(kSetup) + "f = replicate(-1.0, 3) & e0 = -1.0 & "
                                                                    "e1 = -1.0 & e2 = -1.0 & e3 = -1.0 & e4 = -1.0 & "
                                                                    "e5 = -1.0 & e6 = -1.0 & e7 = -1.0 & "
                                            : std::string(kSetup);
        const std::string call = "MATHSTAT_223, " + std::to_string(code) + ", st, 'tenth', 0, 3, " + t +
                                 ", 1d-8, 0, 0, 256, ind, e0, e2, e3, e1, e4, e5, e6, e7, f";
        ExecResult r = Exec("lcount_reset & " + setup + call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("tenth call fails")) << r.err;
        EXPECT_EQ("          10\n", Exec("print, lcalls()").out);
        EXPECT_EQ(7, MainLong("st"));
        EXPECT_EQ(-1, MainLong("e0"));
        ASSERT_EQ(0, Exec("a = long64(ind[0]) & b = long64(f[2])").rc);
        EXPECT_EQ(-1, MainLong("a"));
        EXPECT_EQ(-1, MainLong("b"));
    }
    // The next call works and writes everything.
    ExecResult r = Exec(std::string(kSetup) +
                        "MATHSTAT_223, 5, st, 'decay', 0d, 3, [0d, 1d, 2d], 1d-8, 0d, 0d, 256, ind, e0, e2, e3, e1, e4, "
                        "e5, e6, e7, f & a = long64(ind[2]) & b = long64(round(f[1] * 1d6))");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    EXPECT_EQ(1, MainLong("a"));
    EXPECT_EQ(367879, MainLong("b"));
}
