// ODE through the real core: every failing path leaves the name ring, the
// temporaries and numlib's registry of live states as they were; the
// Jacobian's layout through the library's test entry.
#include <gtest/gtest.h>

#include <cstring>

#include <numlib/ode.h>

#include "callbacks.h"
#include "cmast_sup.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "numlib_test_entry.h"
#include "numlink_int.h"
#include "proc_files_fixture.h"

extern "C" void f_ode_jac(int64_t neq, float *y, float *yprime, float *dfdy, float t);
extern "C" void d_ode_jac(int64_t neq, double *y, double *yprime, double *dfdy, double t);

namespace {

const char *const kFiles[][2] = {
    {"o_decay.pro", "function o_decay, t, y\n  return, -y\nend\n"},
    {"o_long.pro", "function o_long, t, y\n  return, [-y, 1]\nend\n"},
    {"o_fails.pro",
     "function o_fails, t, y\n  common ocnt, n\n  n = n + 1\n  if n eq 10 then message, 'tenth call fails'\n"
     "  return, -y\nend\n"},
    {"o_bails.pro", "function o_bails, t, y\n  retall\nend\n"},
    {"o_osc.pro", "function o_osc, t, y\n  return, [y[1], -y[0]]\nend\n"},
    {"o_jac_bad.pro", "function o_jac_bad, t, y, yp\n  return, [1d, 2d]\nend\n"},
    {"o_nested_fails.pro",
     "function o_nested_fails, t, y\n  st = 0L & s = dblarr(1, 2) & c = [0LL, 0] & d = [0LL, 0]\n"
     "  MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_long', 2LL, 1LL, u, u, u, u, u, u, u, u, u, u, u, c, u, d, u, u, "
     "u, s\n  return, -y\nend\n"},
    // d f_i / d y_j = 10 i + j, row-major
    {"o_jac_layout.pro", "function o_jac_layout, t, y, yp\n  return, [0, 1, 2, 10, 11, 12, 20, 21, 22]\nend\n"},
};

// TEST_ODE_JAC, code, name, out: the Jacobian callback of the precision
// once, through the library's test entry; out (9 DOUBLE) the column-major
// matrix.
void TEST_ODE_JAC(int, ZOL_VPTR argv[], char *) {
    cmast_init("TESTJAC");
    const bool dbl = ZOL_MEMINTScalar(argv[0]) != 4;
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_2] = ZOL_IdentHash(ZOL_VarGetString(argv[1]), 0, 1, 2, 0);
    static double out[9];
    struct Call {
        bool dbl;
    } c{dbl};
    auto call = [](void *p) {
        const bool d = static_cast<Call *>(p)->dbl;
        const double y[3] = {1, 2, 3}, fy[3] = {4, 5, 6};
        numlib_test_ode_jacobian(d ? 5 : 4, 3, 0.5, y, fy,
                                 d ? reinterpret_cast<void (*)()>(d_ode_jac) : reinterpret_cast<void (*)()>(f_ode_jac),
                                 out);
    };
    if (!numlink_cb_library_call(ctx, call, &c, nullptr)) return;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(argv[2], &n, &data, 0);
    if (n >= 9) std::memcpy(data, out, sizeof out);
    int64_t code = 0;
    int32_t status = 0;
    cmast_opi_clear_errors(1, &code, &status, 1);
}

ZOL_SYSFUN_DEF2 kProcs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_ODE_JAC), "TEST_ODE_JAC", 3, 3, 0, nullptr},
};

class Ode : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        ASSERT_NE(0, ZOL_SysRtnAdd(kProcs, 0, 1));
        WriteProcFiles("ode", kFiles);
        ASSERT_EQ(0, Exec("common ocnt, n").rc);
    }
    void TearDown() override {
        ProcFilesSuite::TearDown();
        EXPECT_EQ(0, numlib_ode_live_states()) << "an integration state was left";
    }
};

// MATHSTAT_171 with the given function, 3 time points, one equation unless
// neq says otherwise; `extra` replaces positions 7 to 23.
std::string Call(const std::string &code, const std::string &fn, const std::string &extra,
                 const std::string &neq = "1") {
    const bool dbl = code == "5";
    const std::string r = dbl ? "d" : ".0";
    return "st = 7L & nfe = replicate(-5LL, 3) & nst = nfe & sol = " + std::string(dbl ? "dblarr" : "fltarr") + "(" +
           neq + ", 3) - 7 & MATHSTAT_171, " + code + ", st, [0" + r + ", 1, 2], replicate(1" + r + ", " + neq +
           "), '" + fn + "', 3LL, " + neq + "LL, " + extra + ", sol";
}

const std::string kDefaults = "u, u, u, u, u, u, u, u, u, u, u, nfe, u, nst, u, u, u";
const std::string kRk = "u, u, u, u, u, u, u, u, u, u, u, nfe, u, nst, 1, u, u";

TEST_F(Ode, FailingPathsReleaseTheState) {
    struct Case {
        std::string stmt, message;
    } cases[] = {
        {Call("5", "o_decay", "u, u, u, u, 'o_decay', u, u, u, u, u, u, nfe, u, nst, 1, u, u"), "MATH_UNKNOWN_OPTION"},
        {Call("5", "o_decay", "u, u, u, u, u, u, u, u, u, u, u, nfe, [0LL, 0, 0], nst, 1, u, u"), "MATH_UNKNOWN_OPTION"},
        {Call("5", "o_decay", "u, u, u, u, u, u, u, u, u, u, u, nfe, u, nst, u, u, 0d"), "MATH_ODE_NEG_TOL"},
        {Call("4", "o_decay", "u, u, u, u, u, u, u, u, u, u, u, nfe, u, nst, 1, u, -1"), "MATH_ODE_NEG_TOL"},
        {Call("5", "o_long", kDefaults), "Incorrect number of elements"},
        {Call("4", "o_long", kRk), "Incorrect number of elements"},
        {"n = 0 & " + Call("5", "o_fails", kDefaults), "tenth call fails"},
        {"n = 0 & " + Call("4", "o_fails", kRk), "tenth call fails"},
        {Call("5", "o_bails", kDefaults), ""},
        {Call("5", "o_osc", "u, u, u, u, u, u, u, 2LL, u, u, u, nfe, u, nst, 1, u, 1d-10", "2"), "MATH_ODE_TOO_MANY_STEPS"},
        {Call("5", "o_osc", "u, u, u, u, u, u, u, 2LL, u, u, u, nfe, u, nst, u, u, 1d-10", "2"), "MATH_ODE_TOO_MANY_STEPS"},
        {Call("5", "o_osc", "u, u, u, u, 'o_jac_bad', u, u, u, u, u, u, nfe, u, nst, u, u, u", "2"),
         "Incorrect number of elements"},
        {Call("9", "o_osc", "u, u, u, u, 'o_jac_bad', u, u, u, u, u, u, nfe, u, nst, u, u, u", "2"),
         "Incorrect number of elements"},
        {Call("5", "o_nested_fails", kDefaults), "Incorrect number of elements"},
        {Call("5", "no_such_rhs_here", kDefaults), "NO_SUCH_RHS_HERE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        if (!c.message.empty()) {
            EXPECT_NE(0, r.rc);  // RETALL is no error
        }
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(0, numlib_ode_live_states());
        EXPECT_EQ(ring_, curr_fcn_idx);
    }
    // The module works on afterwards.
    const ExecResult r = Exec(Call("5", "o_decay", kDefaults) + " & print, abs(sol[0, 2] - exp(-2d)) lt 1d-4, st");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("   1           0\n", r.out);
}

TEST_F(Ode, ArgumentsAreChecked) {
    struct Case {
        std::string stmt, message;
    } cases[] = {
        // the solution of the wrong type or too short
        {"st = 0L & nfe = [0LL, 0] & nst = nfe & sol = fltarr(2) & MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_decay', 2LL, 1LL, " +
             kDefaults + ", sol",
         "argument 24 (solution) must be DOUBLE"},
        {"st = 0L & nfe = [0LL, 0] & nst = nfe & sol = dblarr(3) & MATHSTAT_171, 5, st, [0d, 1], [1d, 2], 'o_decay', "
         "2LL, 2LL, " + kDefaults + ", sol",
         "argument 24 (solution) must be DOUBLE with at least 4 elements"},
        {"st = 0L & nfe = [0LL] & nst = [0LL, 0] & sol = dblarr(2) & MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_decay', "
         "2LL, 1LL, " + kDefaults + ", sol",
         "argument 18 (evaluation counts)"},
        {"st = 0L & nfe = [0LL, 0] & nst = nfe & sol = dblarr(2) & MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_decay', "
         "0LL, 1LL, " + kDefaults + ", sol",
         "argument 5 (nt) must be at least 1"},
        {"st = 0L & nfe = [0LL, 0] & nst = nfe & sol = dblarr(2) & MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_decay', "
         "2LL, 1LL, u, u, u, u, u, u, u, u, u, u, u, u, u, nst, u, u, u, sol",
         "undefined"},
        {"st = 0L & nfe = [0LL, 0] & nst = nfe & sol = dblarr(2) & MATHSTAT_171, 5, st, [0d, 1], [1d], 'o_decay', "
         "2LL, 70000LL, u, u, u, u, 'o_jac_bad', u, u, u, u, u, u, nfe, u, nst, u, u, u, sol",
         "argument 3 (initial values)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

TEST_F(Ode, JacobianLayoutIsRowMajor) {
    for (const char *code : {"5", "4"}) {
        const ExecResult r = Exec(std::string("o = dblarr(9) & TEST_ODE_JAC, ") + code +
                                  ", 'o_jac_layout', o & print, long(o)");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ("           0          10          20           1          11          21           2          12"
                  "          22\n",
                  r.out);
    }
}

}  // namespace
