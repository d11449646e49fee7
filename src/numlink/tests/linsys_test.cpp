// The dense linear-system procedures through the real core: the words they
// hand to the library, kept factors, errors as the user sees them, and the
// checks that keep bad arguments from the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "cmath_linsys.h"
#include "frame_fixture.h"
#include "numlink_int.h"
#include "strd.h"

namespace {

std::vector<double> Doubles(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_NE(v, nullptr) << name;
    if (!v) return {};
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    EXPECT_EQ(v->type, ZOL_TYP_DOUBLE) << name;
    const double *d = reinterpret_cast<const double *>(data);
    return std::vector<double>(d, d + n);
}

// ---- a capturing entry in the method table ----

int64_t g_words[NUMLINK_CALL_WORDS];
void capture_entry(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
}

class LinsysProcedures : public Frame {
protected:
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L").rc); }
};

TEST_F(LinsysProcedures, FactorProceduresHandTheLibraryTheirFactorsAfter10151) {
    ASSERT_EQ(0, Exec("a = [[4d, 1], [1, 3]] & f = dblarr(2, 2) & p = lon64arr(2) & inv = dblarr(2, 2) & c = 0d").rc);
    for (int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const cmast_vfcn saved = cmath_fcn_names[method][1];
        cmath_fcn_names[method][1] = capture_entry;
        std::memset(g_words, 0x5a, sizeof g_words);
        ExecResult r = Exec("MATHSTAT_157, 5, st, a, f, 2LL, p, 1, inv, c, u, " + std::to_string(method) + "LL");
        cmath_fcn_names[method][1] = saved;
        ASSERT_EQ(0, r.rc) << r.err;
        std::vector<int64_t> want = {2, Addr("a"), 0, 10006, 10151};
        if (method == 0) want.push_back(Addr("p"));
        for (int64_t w : {Addr("f"), int64_t{10270}, Addr("c"), int64_t{10001}, int64_t{10153}, Addr("inv"),
                          int64_t{0}})
            want.push_back(w);
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(g_words[i], want[i]) << "word " << i;
        EXPECT_EQ(MainLong("st"), 0);
    }
    // The solver with a kept factor: 10007 and 10151 last, A null when not given.
    const cmast_vfcn saved = cmath_fcn_names[0][0];
    cmath_fcn_names[0][0] = capture_entry;
    ASSERT_EQ(0, Exec("af = float(a) & ff = fltarr(2, 2) & b = [1.0, 2] & x = fltarr(2)").rc);
    ExecResult r = Exec("MATHSTAT_158, 4, st, b, u, 2LL, 1, p, ff, u, u, u, 0LL, x");
    cmath_fcn_names[0][0] = saved;
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want[] = {2, 0, Addr("b"), 10260, Addr("x"), 10001, 10007, 10151, Addr("p"), Addr("ff"), 0};
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(g_words[i], want[i]) << "word " << i;
}

TEST_F(LinsysProcedures, InverseOfOneByOneInEveryType) {
    for (const char *t : {"4, 2.0, fltarr(1)", "5, 2d, dblarr(1)", "6, complex(2, 0), complexarr(1)",
                          "9, dcomplex(2, 0), dcomplexarr(1)"}) {
        SCOPED_TRACE(t);
        const std::string s(t);
        const std::size_t c1 = s.find(", "), c2 = s.rfind(", ");
        ASSERT_EQ(0, Exec("a = [" + s.substr(c1 + 2, c2 - c1 - 2) + "] & inv = " + s.substr(c2 + 2)).rc);
        ExecResult r = Exec("MATHSTAT_152, " + s.substr(0, c1) + ", st, a, 1LL, inv & print, inv, st");
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_NE(r.out.find("0.5"), std::string::npos) << r.out;
        EXPECT_EQ(MainLong("st"), 0);
    }
}

// A kept factor solves as the matrix does, with A undefined; the transposed
// solve and the Cholesky methods too.
TEST_F(LinsysProcedures, KeptFactorsSolveAsTheMatrixDoes) {
    ASSERT_EQ(0, Exec("a = [[4d, 1, 2], [1, 5, 3], [2, 3, 6]] & a[1, 0] = 0.5d & b = [1d, 2, 3] & x1 = dblarr(3) "
                      "& x2 = dblarr(3) & f = dblarr(3, 3) & p = lon64arr(3) & c = 0d")
                     .rc);
    ASSERT_EQ(0, Exec("MATHSTAT_158, 5, st, b, a, 3LL, u, u, u, u, u, u, 0LL, x1").rc);
    ASSERT_EQ(0, Exec("MATHSTAT_157, 5, st, a, f, 3LL, p, u, u, u, u, 0LL").rc);
    ASSERT_EQ(0, Exec("MATHSTAT_158, 5, st, b, u, 3LL, u, p, f, u, c, u, 0LL, x2").rc);
    EXPECT_EQ(Doubles("x1"), Doubles("x2"));
    const std::vector<double> a = Doubles("a"), x = Doubles("x1");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i * 3] * x[0] + a[i * 3 + 1] * x[1] + a[i * 3 + 2] * x[2], i + 1.0, 1e-14);
    // Transposed: A^T x = b.
    ASSERT_EQ(0, Exec("MATHSTAT_158, 5, st, b, u, 3LL, 1, p, f, u, u, u, 0LL, x2").rc);
    const std::vector<double> xt = Doubles("x2");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i] * xt[0] + a[3 + i] * xt[1] + a[6 + i] * xt[2], i + 1.0, 1e-14);
    // Cholesky of the symmetric matrix, and the non-negative definite method.
    ASSERT_EQ(0, Exec("a[1, 0] = 1d").rc);
    for (const char *m : {"1LL", "2LL"}) {
        ASSERT_EQ(0, Exec(std::string("MATHSTAT_158, 5, st, b, a, 3LL, u, u, u, u, u, u, ") + m + ", x1").rc);
        ASSERT_EQ(0, Exec(std::string("MATHSTAT_157, 5, st, a, f, 3LL, p, u, u, u, u, ") + m).rc);
        ASSERT_EQ(0, Exec(std::string("MATHSTAT_158, 5, st, b, u, 3LL, u, p, f, u, u, u, ") + m + ", x2").rc);
        EXPECT_EQ(Doubles("x1"), Doubles("x2")) << m;
    }
    // QR: the same with and without the kept factor.
    ASSERT_EQ(0, Exec("q = [[1d, 2], [3, 4], [5, 7], [1, 0]] & y = [1d, 2, 2, 1] & qx1 = dblarr(2) & qx2 = dblarr(2) "
                      "& qp = lon64arr(2) & qa = dblarr(2) & qf = dblarr(2, 4) & rk = 0LL & res = dblarr(4)")
                     .rc);
    ASSERT_EQ(0, Exec("MATHSTAT_177, 5, st, y, q, 4LL, 2LL, u, u, u, 1d-10, res, rk, qx1").rc);
    ASSERT_EQ(0, Exec("MATHSTAT_176, 5, st, q, 4LL, 2LL, qp, qa, qf, u, 1d-10, rk").rc);
    ASSERT_EQ(0, Exec("MATHSTAT_177, 5, st, y, u, 4LL, 2LL, qp, qa, qf, 1d-10, u, rk, qx2").rc);
    const std::vector<double> q1 = Doubles("qx1"), q2 = Doubles("qx2");
    EXPECT_NEAR(q1[0], q2[0], 1e-14);
    EXPECT_NEAR(q1[1], q2[1], 1e-14);
    EXPECT_EQ(MainLong("rk"), 2);
    EXPECT_EQ(MainLong("st"), 0);
}

TEST_F(LinsysProcedures, SvdWithTypeCodeThreeCallsNothing) {
    ASSERT_EQ(0, Exec("s = [7L, 7L] & rk = 5LL").rc);
    ExecResult r = Exec("MATHSTAT_193, 3, s, 'x', 2, 2, u, 0.0, rk, u, u, 'y' & print, s, rk");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           0           7                     5\n", r.out);
}

struct ErrorCase {
    const char *setup;
    const char *stmt;
    const char *err;  // the start of the message
};

// Each statement fails with a message starting with err, the ring as it was.
template <std::size_t N>
void ExpectErrors(const ErrorCase (&cases)[N]) {
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.stmt);
        if (*c.setup) {
            ASSERT_EQ(0, Exec(c.setup).rc);
        }
        const int64_t ring = curr_fcn_idx;
        ExecResult r = Exec(c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

// Library errors as the user sees them, and refusals before the library.
TEST_F(LinsysProcedures, ErrorsReachTheUserWithTheProcedureKey) {
    const ErrorCase cases[] = {
        {"a = [[1d, 2], [2, 4]] & inv = dblarr(2, 2)", "MATHSTAT_152, 5, st, a, 2LL, inv",
         "% IMSL Error: IMSL_INV: Fatal error: MATH_SINGULAR_MATRIX: "},
        {"a = [[1d, 2], [2, 1]] & f = dblarr(2, 2)", "MATHSTAT_157, 5, st, a, f, 2LL, u, u, u, u, u, 1LL",
         "% IMSL Error: IMSL_CHFAC: Fatal error: MATH_NONPOSITIVE_MATRIX: "},
        // The complex Cholesky has no inverse; the non-negative definite method no transpose.
        {"a = dcomplexarr(2, 2) & f = a & inv = a", "MATHSTAT_157, 9, st, a, f, 2LL, u, u, inv, u, u, 1LL",
         "% IMSL Error: IMSL_CHFAC: Terminal error: MATH_UNKNOWN_OPTION: "},
        {"a = [[1d, 0], [0, 1]] & f = dblarr(2, 2)", "MATHSTAT_157, 5, st, a, f, 2LL, u, 1, u, u, u, 2LL",
         "% IMSL Error: IMSL_CHNNDFAC: Terminal error: MATH_UNKNOWN_OPTION: "},
        // A pivot array from outside holding n or -1.
        {"f = [[1d, 0], [0, 1]] & p = [0LL, 2] & x = dblarr(2)", "MATHSTAT_158, 5, st, [1d, 1], u, 2LL, u, p, f, u, u, u, 0LL, x",
         "% IMSL Error: IMSL_LUSOL: Terminal error: MATH_BAD_SOLVE_FACTOR: "},
        {"f = [[1d, 0], [0, 1]] & p = [-1LL, 1] & x = dblarr(2)", "MATHSTAT_158, 5, st, [1d, 1], u, 2LL, u, p, f, u, u, u, 0LL, x",
         "% IMSL Error: IMSL_LUSOL: Terminal error: MATH_BAD_SOLVE_FACTOR: "},
        // A solve without the matrix and without a factor.
        {"x = dblarr(2)", "MATHSTAT_158, 5, st, [1d, 1], u, 2LL, u, u, u, u, u, u, 0LL, x",
         "% IMSL Error: IMSL_LUSOL: Terminal error: MATH_REQ_ARGUMENT_IS_NULL: "},
        // The method index outside its table, method 2 with complex data: nothing pushed.
        {"a = dblarr(2, 2) & f = a", "MATHSTAT_157, 5, st, a, f, 2LL, u, u, u, u, u, 3LL",
         "% IMSL Error: MATHSTAT_157: argument 10 (method) must be 0, 1 or 2; it is 3.\n"},
        {"a = dblarr(2, 2) & f = a", "MATHSTAT_157, 5, st, a, f, 2LL, u, u, u, u, u, -1",
         "% IMSL Error: MATHSTAT_157: argument 10 (method) must be 0, 1 or 2; it is -1.\n"},
        {"x = dcomplexarr(2)", "MATHSTAT_158, 9, st, x, u, 2LL, u, u, u, u, u, u, 2LL, x",
         "% IMSL Error: MATHSTAT_158: argument 11 (method) is 2, which has no complex entries; the type code is 9.\n"},
        // A kept factor without its pivot array or auxiliary array.
        {"f = dblarr(2, 2) & x = dblarr(2)", "MATHSTAT_158, 5, st, [1d, 1], u, 2LL, u, nopiv, f, u, u, u, 0LL, x",
         "% Variable is undefined: NOPIV.\n"},
        {"f = dblarr(2, 3) & x = dblarr(2)", "MATHSTAT_177, 5, st, [1d, 1, 1], u, 3LL, 2LL, [0LL, 1], noaux, f, 0d, u, 0LL, x",
         "% Variable is undefined: NOAUX.\n"},
        {"f = dblarr(2, 3) & x = dblarr(2)", "MATHSTAT_177, 5, st, [1d, 1, 1], u, 3LL, 2LL, nopiv, [0d, 0], f, 0d, u, 0LL, x",
         "% Variable is undefined: NOPIV.\n"},
        // Complex data for the real-only QR procedures.
        {"a = complexarr(2, 3) & x = fltarr(2)", "MATHSTAT_177, 6, st, complexarr(3), a, 3LL, 2LL, u, u, u, 0.0, u, 0LL, x",
         "% IMSL Error: QRSOL: argument 2 (b) must be FLOAT with at least 3 elements; it is COMPLEX.\n"},
        {"a = dcomplexarr(2, 3)", "MATHSTAT_176, 9, st, a, 3LL, 2LL, [0LL, 0], dblarr(2), dblarr(2, 3), u, 0.0, 0LL",
         "% IMSL Error: QRFAC: argument 2 (A) must be FLOAT with at least 6 elements; it is DCOMPLEX.\n"},
        // Too short an output.
        {"a = dblarr(3, 3) & inv = dblarr(8)", "MATHSTAT_152, 5, st, a, 3LL, inv",
         "% IMSL Error: INV: argument 4 (inverse) must be DOUBLE with at least 9 elements; it has 8.\n"},
        {"a = dblarr(3, 2) & s = dblarr(2) & uu = dblarr(2, 1)", "MATHSTAT_193, 5, st, a, 2LL, 3LL, u, 0d, 0LL, uu, u, s",
         "% IMSL Error: SVDCOMP: argument 8 (U) must be DOUBLE with at least 4 elements; it has 2.\n"},
        {"", "MATHSTAT_177, 5, st, [1d], [1d], 0LL, 1LL, u, u, u, 0d, u, 0LL, [0d]",
         "% IMSL Error: IMSL_QRSOL: Terminal error: MATH_NEED_NUM_ROWS_GT_ZERO: "},
    };
    ExpectErrors(cases);
}

TEST_F(LinsysProcedures, HilbertWithTheConditionAskedForWarnsAndSolves) {
    ASSERT_EQ(0, Exec("h = dblarr(12, 12) & for i = 0, 11 do for j = 0, 11 do h[j, i] = 1d / (i + j + 1) & "
                      "b = replicate(1d, 12) & x = dblarr(12) & c = 0d")
                     .rc);
    ExecResult r = Exec("MATHSTAT_158, 5, st, b, h, 12LL, u, u, u, u, c, u, 0LL, x");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(r.out.rfind("% IMSL Error: IMSL_LUSOL: Warning: MATH_ILL_CONDITIONED: ", 0), 0u) << r.out << r.err;
    EXPECT_EQ(MainLong("st"), 0);
    EXPECT_GT(Doubles("c")[0], 1e16);
    EXPECT_NE(Doubles("x")[0], 0.0);
}

TEST_F(LinsysProcedures, RankDeficientGramByTheNonnegativeDefiniteMethod) {
    // G = B^T B, B = [[1, 2, 0, 1], [0, 1, 3, -1]]: rank 2, order 4.
    ASSERT_EQ(0, Exec("g = [[1d, 2, 0, 1], [2, 5, 3, 1], [0, 3, 9, -3], [1, 1, -3, 2]] & z = [1d, -1, 2, 0.5] "
                      "& b = dblarr(4) & for i = 0, 3 do b[i] = total(g[*, i] * z) & x = dblarr(4)")
                     .rc);
    ExecResult r = Exec("MATHSTAT_158, 5, st, b, g, 4LL, u, u, u, u, u, u, 2LL, x");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<double> g = Doubles("g"), x = Doubles("x"), b = Doubles("b");
    for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 4; ++j) s += g[i * 4 + j] * x[j];
        EXPECT_NEAR(s, b[i], 1e-12);
    }
}

// Least squares with constraints: min |x - (1, 2)| with x1 + x2 <= 2 and
// x2 <= 1.25 gives (0.75, 1.25); the tolerances and the iteration limit pass.
TEST_F(LinsysProcedures, ConstrainedLeastSquares) {
    ASSERT_EQ(0, Exec("a = [[1d, 0], [0, 1]] & b = [1d, 2] & c = [[1d, 1]] & bl = [-1d30] & bu = [2d] & t = [1LL] "
                      "& lo = [-1d30, -1d30] & hi = [1d30, 1.25d] & r = dblarr(2) & x = dblarr(2)")
                     .rc);
    ExecResult r = Exec("MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<double> x = Doubles("x"), res = Doubles("r");
    EXPECT_NEAR(x[0], 0.75, 1e-12);
    EXPECT_NEAR(x[1], 1.25, 1e-12);
    EXPECT_NEAR(res[0], 0.25, 1e-12);
    EXPECT_NEAR(res[1], 0.75, 1e-12);
    EXPECT_EQ(MainLong("st"), 0);
    // Float data with code 4.
    r = Exec("xf = fltarr(2) & MATHSTAT_221, 4, st, 2LL, 2LL, 1LL, float(b), float(a), float(c), float(bl), "
             "float(bu), float(lo), float(hi), 1e-5, 1e-5, t, fltarr(2), 50, xf & print, size(xf, /type), "
             "max(abs(xf - [0.75, 1.25])) LT 1e-6");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           4   1\n", r.out);
    const ErrorCase cases[] = {
        {"t = [7LL]", "MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x",
         "% IMSL Error: IMSL_LINLSQ: Terminal error: MATH_BAD_CONSTRAINT_TYPE: "},
        {"t = [3LL] & bl = [3d]", "MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x",
         "% IMSL Error: IMSL_LINLSQ: Terminal error: MATH_BAD_CONSTRAINT_BOUNDS: "},
        {"t = [2LL] & bl = [3d] & hi = [1d, 1d]",
         "MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x",
         "% IMSL Error: IMSL_LINLSQ: Fatal error: MATH_INCONSISTENT_EQUATIONS: "},
        // Every position is used: undefined ones are refused before the library.
        {"", "MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, noresidual, 0LL, x",
         "% Variable is undefined: NORESIDUAL.\n"},
        {"", "MATHSTAT_221, 5, st, 2LL, 2LL, 1LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, nolimit, x",
         "% Variable is undefined: NOLIMIT.\n"},
        {"", "MATHSTAT_221, 6, st, 2LL, 2LL, 1LL, complex(b), a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x",
         "% IMSL Error: LINLSQ: argument 5 (b) must be FLOAT with at least 2 elements; it is COMPLEX.\n"},
        {"", "MATHSTAT_221, 5, st, 2LL, 2LL, 2LL, b, a, c, bl, bu, lo, hi, 1d-8, 1d-8, t, r, 0LL, x",
         "% IMSL Error: LINLSQ: argument 7 (C) must be DOUBLE with at least 4 elements; it has 2.\n"},
    };
    ExpectErrors(cases);
}

// Imports a copy of values as a DOUBLE array named name with dims d0 (and d1).
void ImportDoubles(const char *name, const std::vector<double> &values, ZOL_MEMINT d0, ZOL_MEMINT d1 = 0) {
    ZOL_MEMINT dims[2] = {d0, d1};
    double *data = static_cast<double *>(std::malloc(values.size() * sizeof(double)));
    std::copy(values.begin(), values.end(), data);
    ZOL_ImportNamedArray(name, d1 > 0 ? 2 : 1, dims, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR *>(data),
                         [](UCHAR *p) { std::free(p); }, nullptr);
}

// The certified values of the NIST StRD linear data sets by QRSOL (and for
// all but Filip by the generalized inverse of SVDCOMP), from statements.
TEST_F(LinsysProcedures, StrdCertifiedValuesThroughTheProcedures) {
    struct Case {
        const char *name;
        int degree;
        double digits;
        bool svd;
    };
    for (const Case &c : {Case{"Norris", 0, 9, true}, Case{"Longley", 0, 9, true}, Case{"Wampler1", 5, 9, true},
                          Case{"Wampler2", 5, 9, true}, Case{"Filip", 10, 6, false}}) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const StrdSet s = name == "Wampler1"   ? Wampler(1)
                          : name == "Wampler2" ? Wampler(2)
                                               : ReadStrd(NUMLINK_STRD_DIR, name);
        std::size_t n = 0;
        const std::vector<double> a = Design(s, c.degree, n);
        const std::size_t m = s.y.size();
        ImportDoubles("DA", a, static_cast<ZOL_MEMINT>(n), static_cast<ZOL_MEMINT>(m));
        ImportDoubles("DY", s.y, static_cast<ZOL_MEMINT>(m));
        const std::string mn = std::to_string(m) + "LL, " + std::to_string(n) + "LL";
        ExecResult r = Exec("x = dblarr(" + std::to_string(n) + ") & rk = 0LL & MATHSTAT_177, 5, st, DY, DA, " + mn +
                            ", u, u, u, 1d-20, u, rk, x");
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("rk"), static_cast<int64_t>(n));
        std::vector<double> x = Doubles("x");
        for (std::size_t j = 0; j < n; ++j) EXPECT_GE(Digits(x[j], s.certified[j]), c.digits) << "QR B" << j;
        if (!c.svd) continue;
        r = Exec("g = dblarr(" + std::to_string(m) + ", " + std::to_string(n) + ") & sv = dblarr(" +
                 std::to_string(n) + ") & MATHSTAT_193, 5, st, DA, " + mn +
                 ", g, 1d-15, rk, u, u, sv & x = dblarr(" + std::to_string(n) + ") & for j = 0, " +
                 std::to_string(n - 1) + " do x[j] = total(g[*, j] * DY)");
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("rk"), static_cast<int64_t>(n));
        x = Doubles("x");
        for (std::size_t j = 0; j < n; ++j) EXPECT_GE(Digits(x[j], s.certified[j]), c.digits) << "SVD B" << j;
    }
}

}  // namespace
