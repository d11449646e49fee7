// Constrained minimisation through the real core: an error in a language
// routine on its fifth call (or the gradient's second) stops the procedure with
// that error, the name ring and the temporaries as before and the status not
// written; float callbacks for codes 6 and 9; the next call works.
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
    {"nlp_count_reset.pro",
     "pro nlp_count_reset\n"
     "  common nlpcount, n\n"
     "  n = 0\n"
     "end\n"},
    {"q_fifth.pro",
     "function q_fifth, x\n"
     "  common nlpcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  return, total((x - [1, 2])^2)\n"
     "end\n"},
    {"q_ok.pro",
     "function q_ok, x\n"
     "  return, total((x - [1, 2])^2)\n"
     "end\n"},
    {"q_grad_second.pro",
     "function q_grad_second, x\n"
     "  common nlpcount, n\n"
     "  n = n + 1\n"
     "  if n eq 2 then message, 'second gradient fails'\n"
     "  return, 2*(x - [1, 2])\n"
     "end\n"},
    {"q_type.pro",
     "function q_type, x\n"
     "  common nlptype, t\n"
     "  t = size(x, /type)\n"
     "  return, total((x - [1, 2])^2)\n"
     "end\n"},
    {"c_fifth.pro",
     "pro c_fifth, x, i, v, ierr\n"
     "  common nlpcount, n\n"
     "  n = n + 1\n"
     "  if n eq 5 then message, 'fifth call fails'\n"
     "  v = i eq 0 ? total((x - [1, 2])^2) : 2 - x[0] - x[1]\n"
     "  ierr = 0\n"
     "end\n"},
    {"c_ok.pro",
     "pro c_ok, x, i, v, ierr\n"
     "  common nlptype, t\n"
     "  t = size(x, /type)\n"
     "  ; values and flags as one-element arrays: dynamic outputs, released\n"
     "  v = [i eq 0 ? total((x - [1, 2])^2) : 2 - x[0] - x[1]]\n"
     "  ierr = [0LL]\n"
     "end\n"},
    {"c_grad_second.pro",
     "pro c_grad_second, x, i, g\n"
     "  common nlpcount, n\n"
     "  n = n + 1\n"
     "  if n eq 2 then message, 'second gradient fails'\n"
     "  g = i eq 0 ? 2*(x - [1, 2]) : [-1, -1]\n"
     "end\n"},
};

class Nlp : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("nlp", kFiles);
    }
};

// x0 + x1 <= 2 over [-5, 5]^2 from (0, 0).
std::string Mincongen(int code, const char *fcn, const char *grad, bool dbl) {
    const std::string r = dbl ? "d" : ".0";
    return "MATHSTAT_218, " + std::to_string(code) + ", st, '" + fcn + "', 2LL, 1LL, [1" + r + ", 1], [2" + r +
           "], [-5" + r + ", -5], [5" + r + ", 5], u, u, '" + grad + "', 0LL, u, u, u, u, 1000LL, " +
           (dbl ? "x" : "xf");
}

// x0 + x1 <= 2 as 2 - x0 - x1 >= 0 over [-5, 5]^2.
std::string Nlp501(int code, const char *fcn, const char *grad, bool dbl) {
    const std::string r = dbl ? "d" : ".0";
    return "MATHSTAT_501, " + std::to_string(code) + ", st, '" + fcn +
           "', 1LL, 2LL, u, u, u, u, u, u, u, u, u, u, u, u, '" + grad + "', 0LL, 0LL, u, [-5" + r + ", -5], [5" + r +
           ", 5], " + (dbl ? "x" : "xf");
}

}  // namespace

TEST_F(Nlp, AnErrorOnTheFifthCallUnwinds) {
    const std::string calls[] = {
        Nlp501(5, "c_fifth", "", true),
        Nlp501(6, "c_fifth", "", false),
        Nlp501(9, "c_ok", "c_grad_second", false),
        Nlp501(5, "c_ok", "c_grad_second", true),
        Mincongen(5, "q_fifth", "", true),
        Mincongen(6, "q_fifth", "", false),
        Mincongen(9, "q_ok", "q_grad_second", false),
        Mincongen(5, "q_ok", "q_grad_second", true),
    };
    for (const std::string &call : calls) {
        ExecResult r = Exec("nlp_count_reset & st = 7L & x = [-1d, -1] & xf = [-1.0, -1] & " + call);
        EXPECT_NE(0, r.rc) << call;
        const bool grad = call.find("grad_second") != std::string::npos;
        EXPECT_NE(std::string::npos, r.err.find(grad ? "second gradient fails" : "fifth call fails")) << call << ": "
                                                                                                      << r.err;
        EXPECT_EQ(7, MainLong("st")) << call;
    }
    ExecResult r = Exec("st = 7L & x = [0d, 0] & " + Mincongen(5, "q_ok", "", true));
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(0, MainLong("st"));
    r = Exec("print, abs(x - [0.5d, 1.5]) lt 1d-7");
    EXPECT_EQ("   1   1\n", r.out);
    r = Exec("st = 7L & x = [0d, 0] & " + Nlp501(5, "c_ok", "", true) + " & print, abs(x - [0.5d, 1.5]) lt 1d-7");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("   1   1\n", r.out);
}

TEST_F(Nlp, CodesSixAndNineRunFloatCallbacks) {
    for (int code : {4, 6, 9}) {
        ExecResult r = Exec("common nlptype, t & t = 0 & st = 7L & xf = [0.0, 0] & " +
                            Mincongen(code, "q_type", "", false) + " & print, t, size(xf, /type), abs(xf - [0.5, 1.5]) lt 1e-3");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ("           4           4   1   1\n", r.out) << code;
        r = Exec("common nlptype, t & t = 0 & st = 7L & xf = [0.0, 0] & " + Nlp501(code, "c_ok", "", false) +
                 " & print, t, size(xf, /type), abs(xf - [0.5, 1.5]) lt 1e-3");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ("           4           4   1   1\n", r.out) << code;
    }
}
