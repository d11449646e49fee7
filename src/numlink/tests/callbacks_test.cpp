// Calls back into language code through the real core: errors unwinding
// through FCN_DERIV, nested calls keeping their own routines, and the other
// helper kinds driven by the library's test entry that calls back with arrays.
#include <gtest/gtest.h>

#include <cstring>

#include "callbacks.h"
#include "cmast_sup.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "numlib_test_entry.h"
#include "numlink_int.h"
#include "proc_files_fixture.h"

namespace {

const char *const kFiles[][2] = {
    {"third_fails.pro",
     "function third_fails, x\n"
     "  common cbcount, n\n"
     "  n = n + 1\n"
     "  if n eq 3 then message, 'third call fails'\n"
     "  return, x^2\n"
     "end\n"},
    {"calls_made.pro",
     "function calls_made\n"
     "  common cbcount, n\n"
     "  return, n\n"
     "end\n"},
    {"count_reset.pro",
     "pro count_reset\n"
     "  common cbcount, n\n"
     "  n = 0\n"
     "end\n"},
    {"caught.pro",
     "pro caught, r\n"
     "  common cbcount, n\n"
     "  catch, err\n"
     "  if err ne 0 then begin\n"
     "    catch, /cancel\n"
     "    print, 'caught: ', !error_state.msg\n"
     "    return\n"
     "  endif\n"
     "  n = 0 & st = 0L & r = 0d\n"
     "  MATHSTAT_219, 5, st, 'third_fails', 1d, 0.01d, 1d-6, 1LL, r\n"
     "end\n"},
    {"bails.pro",
     "function bails, x\n"
     "  retall\n"
     "end\n"},
    {"inner.pro",
     "function inner, t\n"
     "  return, t^2\n"
     "end\n"},
    {"outer.pro",
     "function outer, x\n"
     "  st = 0L & d = 0d\n"
     "  MATHSTAT_219, 5, st, 'inner', x, 0.01d, 1d-10, 1LL, d\n"
     "  return, x * d\n"
     "end\n"},
    {"lvl1.pro",
     "function lvl1, x\n"
     "  st = 0L & d = 0d\n"
     "  MATHSTAT_219, 5, st, 'lvl2', x, 0.01d, 1d-10, 1LL, d\n"
     "  return, x * d\n"
     "end\n"},
    {"lvl2.pro",
     "function lvl2, x\n"
     "  st = 0L & d = 0d\n"
     "  MATHSTAT_219, 5, st, 'inner', x, 0.01d, 1d-10, 1LL, d\n"
     "  return, x * d\n"
     "end\n"},
    {"nest.pro",
     "function nest, x\n"
     "  common nestc, level, seen, deepest\n"
     "  if seen[level] eq 0 && level lt 10 then begin\n"
     "    seen[level] = 1\n"
     "    level = level + 1\n"
     "    deepest = max([deepest, level])\n"
     "    st = 0L & d = 0d\n"
     "    MATHSTAT_219, 5, st, 'nest', x, 0.01d, 1d-6, 1LL, d\n"
     "    level = level - 1\n"
     "  endif\n"
     "  return, x^2\n"
     "end\n"},
    {"nest_reset.pro",
     "pro nest_reset\n"
     "  common nestc, level, seen, deepest\n"
     "  level = 0 & seen = lonarr(12) & deepest = 0\n"
     "end\n"
     "pro nest_report\n"
     "  common nestc, level, seen, deepest\n"
     "  print, deepest, level\n"
     "end\n"},
    // Array callbacks of the test procedure.
    {"short_by_one.pro",
     "function short_by_one, x\n"
     "  return, x[0:n_elements(x) - 2]\n"
     "end\n"},
    {"own_arg.pro",
     "function own_arg, x\n"
     "  return, x\n"
     "end\n"},
    {"keeps_arg.pro",
     "function keeps_arg, x\n"
     "  common kept, p\n"
     "  if n_elements(p) gt 0 then ptr_free, p\n"
     "  p = ptr_new(x, /no_copy)\n"
     "  return, [1d, 2d]\n"
     "end\n"
     "function kept_values\n"
     "  common kept, p\n"
     "  return, *p\n"
     "end\n"},
    {"two_outs.pro",
     "pro two_outs, x, a, b\n"
     "  a = 2 * x\n"
     "  b = total(x)\n"
     "end\n"},
    {"second_undefined.pro",
     "pro second_undefined, x, a, b\n"
     "  a = 2 * x\n"
     "end\n"},
    {"times_2i.pro",
     "function times_2i, z\n"
     "  return, z * complex(0, 2)\n"
     "end\n"},
    {"types_seen.pro",
     "function types_seen, i, x, a\n"
     "  common seen_types, t\n"
     "  t = [size(i, /type), size(x, /type), size(a, /type)]\n"
     "  x = 'a string now'\n"
     "  i = findgen(1000)\n"
     "  return, 1\n"
     "end\n"},
};

// TEST_CALLBACK, kind, precision, calls, n, m, name, result
//   runs the library's test entry, whose callback calls `name` through the
//   helper of the kind: 1 array to array (m), 2 procedure style (array of m
//   and a scalar), 3 complex scalar to complex scalar, 4 index, scalar and
//   array to scalar. result receives the sum of what the callbacks stored.
int g_kind;
bool g_dbl;

void test_fcn(int64_t call, int64_t n, void *x, int64_t m, void *y) {
    CbArg in[3];
    double out[2] = {0, 0};
    switch (g_kind) {
    case 1:
        in[0] = numlink_cb_array_arg(n, x);
        numlink_cb_array(NUMLINK_ID_MAIN, g_dbl, 1, in, m, y);
        return;
    case 2: {
        in[0] = numlink_cb_array_arg(n, x);
        double scalar = 0;
        const CbResult res[2] = {{CbOut::Array, m, y}, {CbOut::Real, 0, &scalar}};
        const CbRequest rule{NUMLINK_ID_MAIN, g_dbl, false, false, 1, in, 2, res};
        if (numlink_cb_call(rule)) {
            if (g_dbl)
                static_cast<double *>(y)[0] += scalar;
            else
                static_cast<float *>(y)[0] += static_cast<float>(scalar);
        }
        return;
    }
    case 3:
        in[0] = numlink_cb_complex_arg(static_cast<double>(call) + 1, 0.5);
        numlink_cb_complex(NUMLINK_ID_MAIN, g_dbl, 1, in, out);
        break;
    default:
        in[0] = numlink_cb_index_arg(call);
        in[1] = numlink_cb_real_arg(2.5);
        in[2] = numlink_cb_array_arg(n, x);
        out[0] = numlink_cb_real(NUMLINK_ID_MAIN, g_dbl, 3, in);
        break;
    }
    for (int k = 0; k < 2 && k < m; ++k) {
        if (g_dbl)
            static_cast<double *>(y)[k] = out[k];
        else
            static_cast<float *>(y)[k] = static_cast<float>(out[k]);
    }
}

struct TestCall {
    int64_t calls, n, m;
    double sum;
};

void test_call(void *p) {
    TestCall &t = *static_cast<TestCall *>(p);
    numlib_test_callback(g_dbl ? 5 : 4, t.calls, t.n, t.m, test_fcn, &t.sum);
}

void TEST_CALLBACK(int, ZOL_VPTR argv[], char *) {
    cmast_init("TESTCB");
    g_kind = static_cast<int>(ZOL_MEMINTScalar(argv[0]));
    g_dbl = ZOL_MEMINTScalar(argv[1]) == 5;
    TestCall t{ZOL_MEMINTScalar(argv[2]), ZOL_MEMINTScalar(argv[3]), ZOL_MEMINTScalar(argv[4]), 0};
    CallContext ctx;
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = ZOL_IdentHash(ZOL_VarGetString(argv[5]), 0, 1, 2, 0);
    if (!numlink_cb_library_call(ctx, test_call, &t, nullptr)) return;
    ZOL_ALLTYPES r{};
    r.d = t.sum;
    ZOL_StoreScalar(argv[6], ZOL_TYP_DOUBLE, &r);
    int64_t code = 0;
    int32_t status = 0;
    cmast_opi_clear_errors(1, &code, &status, 1);
}

ZOL_SYSFUN_DEF2 kProcs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_CALLBACK), "TEST_CALLBACK", 7, 7, 0, nullptr},
};

class Callbacks : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        ASSERT_NE(0, ZOL_SysRtnAdd(kProcs, 0, 1));
        WriteProcFiles("callbacks", kFiles);
    }
};

double MainDouble(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    return v ? ZOL_DoubleScalar(v) : -1e300;
}

}  // namespace

// An error on the third call stops the procedure with that error; the ring
// and temporaries are as before; a CATCH in the caller receives it and the
// next call works.
TEST_F(Callbacks, AnErrorInTheFunctionUnwindsThroughTheProcedure) {
    ExecResult r = Exec("count_reset & st = 7L & d = -1d & MATHSTAT_219, 5, st, 'third_fails', 1d, 0.01d, 1d-6, 1LL, d");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("third call fails")) << r.err;
    EXPECT_EQ("           3\n", Exec("print, calls_made()").out);
    EXPECT_EQ(7, MainLong("st"));  // the status is not written
    EXPECT_EQ(-1.0, MainDouble("d"));

    r = Exec("caught, rr");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("caught: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("third call fails")) << r.out;

    r = Exec("st = 7L & d = 0d & MATHSTAT_219, 5, st, 'inner', 3d, 0.01d, 1d-8, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(6.0, MainDouble("d"), 1e-6);
    EXPECT_EQ(0, MainLong("st"));
}

TEST_F(Callbacks, RetallAndAnUnknownRoutineLeaveTheSameWay) {
    ExecResult r = Exec("count_reset & st = 7L & d = -1d & MATHSTAT_219, 5, st, 'bails', 1d, 0.01d, 1d-6, 1LL, d & print, 'not here'");
    EXPECT_EQ(std::string::npos, r.out.find("not here"));
    EXPECT_EQ(7, MainLong("st"));
    r = Exec("st = 7L & MATHSTAT_219, 5, st, 'no_such_function_here', 1d, 0.01d, 1d-6, 1LL, d");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("NO_SUCH_FUNCTION_HERE")) << r.err;
    EXPECT_EQ(7, MainLong("st"));
    r = Exec("MATHSTAT_219, 5, st, 'inner', 2d, 0.01d, 1d-8, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(4.0, MainDouble("d"), 1e-6);
}

// outer(x) = x inner'(x) = 2 x^2: with one shared identifier the outer
// call's later evaluations would reach inner and give 2x instead of 4x.
TEST_F(Callbacks, NestedCallsKeepTheirOwnRoutines) {
    ExecResult r = Exec("st = 0L & d = 0d & MATHSTAT_219, 5, st, 'outer', 1.5d, 0.01d, 1d-8, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(6.0, MainDouble("d"), 1e-5);
    // Three levels: lvl1(x) = x lvl2'(x), lvl2(x) = x inner'(x) = 2x^2, so
    // lvl1(x) = 4x^2 and lvl1'(x) = 8x.
    r = Exec("MATHSTAT_219, 5, st, 'lvl1', 1d, 0.01d, 1d-8, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(8.0, MainDouble("d"), 1e-4);
    // The identifier left by the innermost call is what a call without a
    // name differentiates.
    r = Exec("MATHSTAT_219, 5, st, '', 5d, 0.01d, 1d-8, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(10.0, MainDouble("d"), 1e-5);
}

TEST_F(Callbacks, ElevenNestedLevelsComplete) {
    ExecResult r = Exec("nest_reset & st = 0L & d = 0d & MATHSTAT_219, 5, st, 'nest', 2d, 0.01d, 1d-6, 1LL, d");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(4.0, MainDouble("d"), 1e-4);
    // 11 procedures, one inside the other; every level back out.
    EXPECT_EQ("          10           0\n", Exec("nest_report").out);
}

TEST_F(Callbacks, ArrayResultOfTheWrongSizeIsRefused) {
    for (int prec : {4, 5}) {
        ExecResult r = Exec("s = -1d & TEST_CALLBACK, 1, " + std::to_string(prec) + ", 3, 4, 4, 'short_by_one', s");
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("Incorrect number of elements for user-supplied routine.")) << r.err;
        EXPECT_EQ(-1.0, MainDouble("s"));
    }
}

TEST_F(Callbacks, ProcedureStyleOutputs) {
    // Two calls with x = [1,2,3] and [2,3,4]: a = 2x, b = total(x).
    ExecResult r = Exec("s = 0d & TEST_CALLBACK, 2, 5, 2, 3, 3, 'two_outs', s");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_DOUBLE_EQ(2 * (6 + 9) + (6 + 9), MainDouble("s"));
    // The second output left undefined after the first got an array: the
    // undefined-variable error, and the first output's array is released.
    for (int prec : {4, 5}) {
        r = Exec("s = -1d & TEST_CALLBACK, 2, " + std::to_string(prec) + ", 2, 3, 3, 'second_undefined', s");
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("undefined")) << r.err;
        EXPECT_EQ(-1.0, MainDouble("s"));
    }
}

TEST_F(Callbacks, ReturningOrKeepingTheArgumentArray) {
    // The result is a copy of the argument; every variable is freed once.
    ExecResult r = Exec("s = 0d & TEST_CALLBACK, 1, 5, 3, 4, 4, 'own_arg', s");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_DOUBLE_EQ(10 + 14 + 18, MainDouble("s"));
    // Kept with PTR_NEW(x, /NO_COPY): the library's buffer is gone after
    // the call, the kept values are those of the last call.
    r = Exec("TEST_CALLBACK, 1, 5, 2, 3, 2, 'keeps_arg', s & print, kept_values()");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("                 2                 3                 4\n", r.out);
    r = Exec("TEST_CALLBACK, 1, 4, 2, 3, 2, 'keeps_arg', s & print, size(kept_values(), /type), total(kept_values())");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           4            9\n", r.out);
}

TEST_F(Callbacks, ComplexScalarResult) {
    // (c + 0.5i) 2i = -1 + 2c i for c = 1, 2: sums -2 + 6 = 4.
    for (int prec : {4, 5}) {
        ExecResult r = Exec("s = 0d & TEST_CALLBACK, 3, " + std::to_string(prec) + ", 2, 1, 2, 'times_2i', s");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_DOUBLE_EQ(4.0, MainDouble("s"));
    }
}

// Index arguments are 64-bit integers, reals and arrays carry the
// precision's code; scalars the routine turned into a string or an array
// are released after each call.
TEST_F(Callbacks, ArgumentTypesFollowThePrecision) {
    ASSERT_EQ(0, Exec("common seen_types, t").rc);
    ExecResult r = Exec("s = 0d & TEST_CALLBACK, 4, 5, 3, 2, 1, 'types_seen', s & print, t, s");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("          14           5           5                 3\n", r.out);
    r = Exec("TEST_CALLBACK, 4, 4, 3, 2, 1, 'types_seen', s & print, t, s");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("          14           4           4                 3\n", r.out);
}
