// The zero finders through the real core: an error in a language function on
// its fifth call (or in the Jacobian routine) stops the procedure with that
// error, the name ring and the temporaries as before, the status not
// written; the next call works.
#include <gtest/gtest.h>

#include <string>

#include "callbacks.h"
#include "cmast_sup.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "numlink_int.h"
#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"fifth_fails.pro",
     "function fifth_fails, x\n"
     "  common zcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  return, x^2 - 2\n"
     "end\n"},
    {"sys_fifth.pro",
     "function sys_fifth, x\n"
     "  common zcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  return, [x[0]^2 - 4, x[1] - 1]\n"
     "end\n"},
    {"sys_ok.pro",
     "function sys_ok, x\n"
     "  return, [x[0]^2 - 4, x[1] - 1]\n"
     "end\n"},
    {"jac_fails.pro",
     "function jac_fails, x\n"
     "  message, 'the Jacobian fails'\n"
     "  return, [2*x[0], 0d, 0, 1]\n"
     "end\n"},
    {"zcount_reset.pro",
     "pro zcount_reset\n"
     "  common zcount, n\n"
     "  n = 0\n"
     "end\n"},
};

class Zeros : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("zeros", kFiles);
    }
};

}  // namespace

TEST_F(Zeros, AnErrorOnTheFifthCallUnwinds) {
    const char *calls[] = {
        "MATHSTAT_196, 5, st, 'fifth_fails', 2LL, u, u, u, u, u, u, u, x",
        "MATHSTAT_196, 4, st, 'fifth_fails', 2LL, u, u, u, u, u, u, u, xf",
        "MATHSTAT_198, 5, st, 'sys_fifth', 2LL, '', u, u, [1d, 0], u, x",
        "MATHSTAT_198, 6, st, 'sys_fifth', 2LL, '', u, u, [1.0, 0], u, xf",
        "MATHSTAT_198, 5, st, 'sys_ok', 2LL, 'jac_fails', u, u, [9d, 0], u, x",
        "MATHSTAT_198, 9, st, 'sys_ok', 2LL, 'jac_fails', u, u, [9.0, 0], u, xf",
    };
    for (const char *call : calls) {
        ExecResult r = Exec(std::string("zcount_reset & st = 7L & x = [-1d, -1] & xf = [-1.0, -1] & ") + call);
        EXPECT_NE(0, r.rc) << call;
        const bool jac = std::string(call).find("jac_fails") != std::string::npos;
        EXPECT_NE(std::string::npos, r.err.find(jac ? "the Jacobian fails" : "fifth call fails")) << call << ": " << r.err;
        EXPECT_EQ(7, MainLong("st")) << call;  // the status is not written
    }
    ExecResult r = Exec("st = 7L & x = [0d, 0] & MATHSTAT_198, 5, st, 'sys_ok', 2LL, '', u, u, [1d, 0], u, x");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    r = Exec("print, abs(x - [2d, 1]) lt 1d-8");
    EXPECT_EQ("   1   1\n", r.out);
}
