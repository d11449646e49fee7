// PDE_MOL and POISSON2D through the real core: every failing path leaves
// the name ring, the temporaries and numlib's registry of live states as
// they were; the mended loop end and the outputs a callback reassigns.
#include <gtest/gtest.h>

#include <numlib/pde.h>

#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"m_heat.pro", "function m_heat, np, x, t, u, ux, uxx\n  return, uxx\nend\n"},
    {"m_long.pro", "function m_long, np, x, t, u, ux, uxx\n  return, [uxx, 1]\nend\n"},
    {"m_fails.pro",
     "function m_fails, np, x, t, u, ux, uxx\n  common mcnt, n\n  n = n + 1\n"
     "  if n eq 40 then message, 'fortieth call fails'\n  return, uxx\nend\n"},
    {"m_bails.pro", "function m_bails, np, x, t, u, ux, uxx\n  retall\nend\n"},
    {"m_dir.pro",
     "pro m_dir, np, x, t, a, b, g\n  a = replicate(1d, np) & b = replicate(0d, np) & g = b\nend\n"},
    {"m_half.pro", "pro m_half, np, x, t, a, b, g\n  a = replicate(1d, np) & g = a\nend\n"},
    {"m_short.pro", "pro m_short, np, x, t, a, b, g\n  a = [1d, 1] & b = [0d] & g = [0d]\nend\n"},
    {"m_str.pro", "pro m_str, np, x, t, a, b, g\n  a = 'one' & b = [0d] & g = [0d]\nend\n"},
    // a warning of an inner procedure on the first call: the loop goes on
    {"m_wobbly.pro", "function m_wobbly, x\n  return, x^2 + 1d-9*sin(1d6*x)\nend\n"},
    {"m_warns.pro",
     "function m_warns, np, x, t, u, ux, uxx\n  common mcnt, n\n  n = n + 1\n  if n eq 1 then begin\n"
     "    st = 0L & d = 0d\n    MATHSTAT_219, 5, st, 'm_wobbly', 1d, 0.01d, 1d-12, 1LL, d\n  endif\n"
     "  return, uxx\nend\n"},
    // reassigns the caller's derivative array (common block) while running
    {"m_steals.pro",
     "function m_steals, np, x, t, u, ux, uxx\n  common msteal, d\n  d = 'gone'\n  return, uxx\nend\n"},
    {"p_rhs.pro", "function p_rhs, x, y\n  return, 0d\nend\n"},
    {"p_bc.pro", "function p_bc, side, x, y\n  return, side\nend\n"},
    {"p_fails.pro",
     "function p_fails, x, y\n  common pcnt, k\n  k = k + 1\n  if k eq 5 then message, 'fifth call fails'\n"
     "  return, 0d\nend\n"},
};

class Pde : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        WriteProcFiles("pde", kFiles);
        ASSERT_EQ(0, Exec("common mcnt, n").rc);
        ASSERT_EQ(0, Exec("common pcnt, k").rc);
        ASSERT_EQ(0, Exec("common msteal, d").rc);
    }
    void TearDown() override {
        ProcFilesSuite::TearDown();
        EXPECT_EQ(0, numlib_pde_live_states()) << "an integration state was left";
    }
};

// PDE_MOL on the heat equation, nx = 11, three time points; `ut`, `bc`
// and `extra` (positions 12 and 13) as given.
std::string Mol(const std::string &code, const std::string &ut, const std::string &bc,
                const std::string &extra = "u, u", const std::string &tol = "1d-6") {
    const bool dbl = code == "5";
    const std::string r = dbl ? "d" : ".0";
    const std::string conv = dbl ? "double" : "float";
    return "st = 7L & x = " + conv + "(findgen(11) / 10) & sol = " + std::string(dbl ? "dblarr" : "fltarr") +
           "(11, 1, 3) - 7 & MATHSTAT_224, " + code + ", st, 1LL, " + conv + "(sin(!pi*x)), [0" + r +
           ", 0.05, 0.1], x, 11LL, '" + ut + "', '" + bc + "', 3LL, 0" + r + ", " + conv + "(" + tol + "), " +
           extra + ", sol";
}

TEST_F(Pde, FailingPathsReleaseTheState) {
    struct Case {
        std::string stmt, message;
    } cases[] = {
        {Mol("5", "m_long", "m_dir"), "Incorrect number of elements"},
        {Mol("4", "m_long", "m_dir"), "Incorrect number of elements"},
        {"n = 0 & " + Mol("5", "m_fails", "m_dir"), "fortieth call fails"},
        {"n = 0 & " + Mol("4", "m_fails", "m_dir"), "fortieth call fails"},
        {Mol("5", "m_bails", "m_dir"), ""},
        {Mol("5", "m_heat", "m_half"), "undefined"},
        {Mol("4", "m_heat", "m_short"), "Incorrect number of elements"},
        {Mol("5", "m_heat", "m_str"), ""},
        {Mol("5", "m_heat", "m_dir", "u, u", "0d"), "MATH_TOL_GT_ZERO"},
        {Mol("5", "m_heat", "m_dir", "u, u", "1d-30"), "MATH_INTEGRATION_HALTED_3"},
        {Mol("5", "m_heat", "no_such_bc_here"), "NO_SUCH_BC_HERE"},
        {"d = dblarr(11) & dd = dblarr(33) & " + Mol("5", "m_steals", "m_dir", "d, dd"), "argument 12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        if (!c.message.empty()) {
            EXPECT_NE(0, r.rc);
        }
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(0, numlib_pde_live_states());
        EXPECT_EQ(ring_, curr_fcn_idx);
    }
    // The module works on afterwards.
    const ExecResult r = Exec(Mol("5", "m_heat", "m_dir") + " & print, abs(sol[5, 0, 2] - exp(-!dpi^2*0.1d)) lt 1d-2, st");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("   1           0\n", r.out);
}

TEST_F(Pde, MolArgumentsAreChecked) {
    struct Case {
        std::string stmt, message;
    } cases[] = {
        // position 13 is required with 12
        {"d = dblarr(11) & " + Mol("5", "m_heat", "m_dir", "d, u"), "undefined"},
        {"d = dblarr(11) & dd = dblarr(32) & " + Mol("5", "m_heat", "m_dir", "d, dd"),
         "argument 13 (derivatives) must be DOUBLE with at least 33 elements"},
        {"d = fltarr(11) & dd = dblarr(33) & " + Mol("5", "m_heat", "m_dir", "d, dd"), "argument 12"},
        {"st = 0L & sol = dblarr(11, 3) & MATHSTAT_224, 5, st, 1LL, dblarr(11), [0d, 1, 2], dindgen(11), 11LL, "
         "'m_heat', 'm_dir', 0LL, 0d, 1d-6, u, u, sol",
         "argument 9 (nt) must be at least 1"},
        // nt x npdes x nx beyond 64 bits
        {"st = 0L & sol = dblarr(11) & MATHSTAT_224, 5, st, 2147483647LL, dblarr(11), [0d, 1, 2], dindgen(11), "
         "2147483647LL, 'm_heat', 'm_dir', 2147483647LL, 0d, 1d-6, u, u, sol",
         "argument 3 (initial values)"},
        {"st = 0L & sol = dblarr(10) & MATHSTAT_224, 5, st, 1LL, dblarr(11), [0d], dindgen(11), 11LL, 'm_heat', "
         "'m_dir', 1LL, 0d, 1d-6, u, u, sol",
         "argument 14 (solution) must be DOUBLE with at least 11 elements"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

TEST_F(Pde, WarningInsideACallbackEndsNoInterval) {
    // Before the mend the loop ended on the global code a callback's inner
    // procedure had set, leaving later blocks unfilled and status 0.
    const ExecResult r =
        Exec("n = 0 & " + Mol("5", "m_warns", "m_dir") + " & print, sol[5, 0, 2] ne -7, sol[5, 0, 2] lt sol[5, 0, 1], st");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("MATH_BEST_ESTIMATE_RETURNED")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n   1   1           0\n")) << r.out;
}

TEST_F(Pde, PoissonUnwindsAndChecks) {
    const std::string call =
        "st = 7L & sol = dblarr(6, 5) - 7 & MATHSTAT_220, 5, st, 'p_rhs', 'p_bc', 0d, 0d, 1d, 0d, 1d, 5LL, 6LL, 2LL, "
        "[1LL, 1, 1, 1], sol";
    struct Case {
        std::string stmt, message;
    } cases[] = {
        {"k = 0 & " + call.substr(0, call.find("'p_rhs'")) + "'p_fails'" + call.substr(call.find("'p_rhs'") + 7),
         "fifth call fails"},
        {"st = 7L & sol = dblarr(5) & MATHSTAT_220, 5, st, 'p_rhs', 'p_bc', 0d, 0d, 1d, 0d, 1d, 5LL, 6LL, 2LL, "
         "[1LL, 1, 1, 1], sol",
         "argument 13 (solution) must be DOUBLE with at least 30 elements"},
        {"st = 7L & sol = dblarr(30) & MATHSTAT_220, 5, st, 'p_rhs', 'p_bc', 0d, 0d, 1d, 0d, 1d, 5LL, 6LL, 2LL, "
         "[1LL, 1, 1], sol",
         "argument 12 (boundary types)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(ring_, curr_fcn_idx);
    }
    const ExecResult r = Exec(call + " & print, st, sol[0, 1], sol[2, 4], sol[0, 2], sol[5, 2]");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           0                 1                 0                 1                 3\n", r.out);
}

}  // namespace
