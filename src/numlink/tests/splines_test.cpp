// The spline procedures through the real core: the conversions' refusals
// leave the routine-key ring as it was, and the words and entries a few
// calls hand to the library (the entries are wrapped at link time, so each
// call is recorded and then runs for real).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/splines.h>

#include "cmast_sup.h"
#include "frame_fixture.h"
#include "numlink_int.h"

// ---- wrapped library entries ----

namespace {
std::vector<int64_t> g_words;  // the words after the named arguments
int g_cub_integrals = 0, g_integrals = 0;
int64_t g_itmax = -1;
double g_prop = -1, g_crit = -1;

void take_words(va_list ap, int count) {
    g_words.clear();
    for (int i = 0; i < count; ++i) g_words.push_back(va_arg(ap, int64_t));
}
}  // namespace

#define W8(w, b) (w)[b], (w)[b + 1], (w)[b + 2], (w)[b + 3], (w)[b + 4], (w)[b + 5], (w)[b + 6], (w)[b + 7]
#define W58(w) W8(w, 0), W8(w, 8), W8(w, 16), W8(w, 24), W8(w, 32), W8(w, 40), W8(w, 48), (w)[56], (w)[57]
#define W57(w) W8(w, 0), W8(w, 8), W8(w, 16), W8(w, 24), W8(w, 32), W8(w, 40), W8(w, 48), (w)[56]

extern "C" {
Imsl_d_spline *__real_imsl_d_spline_interp(int64_t n, const double *x, const double *y, ...);
Imsl_d_spline *__wrap_imsl_d_spline_interp(int64_t n, const double *x, const double *y, ...) {
    va_list ap;
    va_start(ap, y);
    take_words(ap, NUMLINK_CALL_WORDS - 3);
    va_end(ap);
    const std::vector<int64_t> w = g_words;
    return __real_imsl_d_spline_interp(n, x, y, W58(w));
}
Imsl_d_spline *__real_imsl_d_spline_least_squares(int64_t n, const double *x, const double *y, int64_t dim, ...);
Imsl_d_spline *__wrap_imsl_d_spline_least_squares(int64_t n, const double *x, const double *y, int64_t dim, ...) {
    va_list ap;
    va_start(ap, dim);
    take_words(ap, NUMLINK_CALL_WORDS - 4);
    va_end(ap);
    const std::vector<int64_t> w = g_words;
    g_words.insert(g_words.begin(), dim);
    return __real_imsl_d_spline_least_squares(n, x, y, dim, W57(w));
}
double __real_imsl_d_cub_spline_integral(double a, double b, const Imsl_d_ppoly *pp);
double __wrap_imsl_d_cub_spline_integral(double a, double b, const Imsl_d_ppoly *pp) {
    ++g_cub_integrals;
    return __real_imsl_d_cub_spline_integral(a, b, pp);
}
double __real_imsl_d_spline_integral(double a, double b, const Imsl_d_spline *sp);
double __wrap_imsl_d_spline_integral(double a, double b, const Imsl_d_spline *sp) {
    ++g_integrals;
    return __real_imsl_d_spline_integral(a, b, sp);
}
// Data smoothing is called directly with its three options always present.
#define NUMLINK_WRAP_SMOOTH(P, T)                                                                               \
    T *__real_imsl_##P##_smooth_1d_data(int64_t n, const T *x, const T *y, ...);                              \
    T *__wrap_imsl_##P##_smooth_1d_data(int64_t n, const T *x, const T *y, ...) {                             \
        va_list ap;                                                                                             \
        va_start(ap, y);                                                                                        \
        const int64_t ru = va_arg(ap, int64_t);                                                                 \
        void *out = va_arg(ap, void *);                                                                         \
        const int64_t c1 = va_arg(ap, int64_t);                                                                 \
        g_itmax = va_arg(ap, int64_t);                                                                          \
        const int64_t c2 = va_arg(ap, int64_t);                                                                 \
        g_prop = va_arg(ap, double);                                                                            \
        const int64_t c3 = va_arg(ap, int64_t);                                                                 \
        g_crit = va_arg(ap, double);                                                                            \
        const int64_t end = va_arg(ap, int64_t);                                                                \
        va_end(ap);                                                                                             \
        g_words = {ru, c1, c2, c3, end};                                                                        \
        return __real_imsl_##P##_smooth_1d_data(n, x, y, ru, out, c1, g_itmax, c2, g_prop, c3, g_crit, end);    \
    }
NUMLINK_WRAP_SMOOTH(f, float)
NUMLINK_WRAP_SMOOTH(d, double)
}

namespace {

class SplineProcedures : public Frame {
protected:
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 0L").rc); }
};

// MATHSTAT_113 with the given positions (2 .. 30) set, the rest undefined.
std::string Fit(const std::vector<std::pair<int, std::string>> &given) {
    std::string p[38];
    for (int i = 0; i < 38; ++i) p[i] = "u" + std::to_string(i);
    p[0] = "5";
    p[1] = "st";
    for (int i = 31; i < 38; ++i) p[i] = "o" + std::to_string(i);
    for (const auto &g : given) p[g.first] = g.second;
    std::string s = "MATHSTAT_113";
    for (const std::string &a : p) s += ", " + a;
    return s;
}

// A 1-D spline structure of code 5 whose fields are valid; each case
// changes one.
const char *kGood =
    "s = {DOMAIN_DIM: 1LL, TARGET_DIM: 1LL, ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], "
    "KNOTS: dindgen(10), COEF: dindgen(6)} & px = [3.5d, 4.5] & v = dblarr(2)";

struct Malformed {
    const char *spline;  // replaces s
    const char *err;     // the start of the message
};

TEST_F(SplineProcedures, MalformedStructuresLeaveTheRingAsItWas) {
    ASSERT_EQ(0, Exec(kGood).rc);
    ASSERT_EQ(0, Exec("MATHSTAT_190, 5, st, px, s, u, 2LL, u, 0LL, u, 1LL, 0LL, v").rc);
    const std::string arg = "% IMSL Error: SPVALUE: argument 3 (spline) ";
    const Malformed cases[] = {
        {"dindgen(10)", "must be a spline structure; it is DOUBLE."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], KNOTS: dindgen(10), COEF: dindgen(6)}", "has no tag NUM_KNOTS."},
        {"{ORDER: [4LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}", "has no tag NUM_COEF."},
        {"{NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}", "has no tag ORDER."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], COEF: dindgen(6)}", "has no tag KNOTS."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10)}", "has no tag COEF."},
        {"{ORDER: [4L], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "tag ORDER must be LONG64 with at least 1 elements; it is LONG."},
        {"{ORDER: [4LL], NUM_COEF: [6d], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "tag NUM_COEF must be LONG64 with at least 1 elements; it is DOUBLE."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10.0], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "tag NUM_KNOTS must be LONG64 with at least 1 elements; it is FLOAT."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: findgen(10), COEF: dindgen(6)}",
         "tag KNOTS must be DOUBLE with at least 10 elements; it is FLOAT."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(9), COEF: dindgen(6)}",
         "tag KNOTS must be DOUBLE with at least 10 elements; it has 9."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [12LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "tag KNOTS must be DOUBLE with at least 12 elements; it has 10."},
        {"{ORDER: [40LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "tag KNOTS must be DOUBLE with at least 46 elements; it has 10."},
        {"{ORDER: [4LL], NUM_COEF: [7LL], NUM_KNOTS: [11LL], KNOTS: dindgen(11), COEF: dindgen(6)}",
         "tag COEF must be DOUBLE with at least 7 elements; it has 6."},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: findgen(6)}",
         "tag COEF must be DOUBLE with at least 6 elements; it is FLOAT."},
        {"{ORDER: [4LL], NUM_COEF: [9223372036854775807LL], NUM_KNOTS: [10LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "has counts too large to hold."},
    };
    // each refused with its message, the ring as it was
    auto refused = [](const Malformed &c, const std::string &prefix) {
        SCOPED_TRACE(c.spline);
        ASSERT_EQ(0, Exec(std::string("s = ") + c.spline).rc);
        const int64_t ring = curr_fcn_idx;
        ExecResult r = Exec("MATHSTAT_190, 5, st, px, s, u, 2LL, u, 0LL, u, 1LL, 0LL, v");
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(r.err.rfind(prefix + c.err, 0), 0u) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    };
    for (const Malformed &c : cases) refused(c, arg);
    // counts the library names: the rebuilt spline checked, nothing kept
    const Malformed library[] = {
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [9LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "% IMSL Error: IMSL_SPVALUE: Terminal error: MATH_SPLINE_BAD_COEFFS: "},
        {"{ORDER: [0LL], NUM_COEF: [6LL], NUM_KNOTS: [6LL], KNOTS: dindgen(10), COEF: dindgen(6)}",
         "% IMSL Error: IMSL_SPVALUE: Terminal error: MATH_KORDER_NOT_POSITIVE: "},
        {"{ORDER: [4LL], NUM_COEF: [6LL], NUM_KNOTS: [10LL], KNOTS: reverse(dindgen(10)), COEF: dindgen(6)}",
         "% IMSL Error: IMSL_SPVALUE: Terminal error: MATH_KNOT_NOT_INCREASING: "},
        {"{ORDER: [2LL], NUM_COEF: [6LL], NUM_KNOTS: [8LL], KNOTS: [0d, 1, 1, 1, 2, 3, 4, 5], COEF: dindgen(6)}",
         "% IMSL Error: IMSL_SPVALUE: Terminal error: MATH_KNOT_MULTIPLICITY: "},
    };
    for (const Malformed &c : library) refused(c, "");
}

// Row 2: position 7 without 30 passes no order; with 30 it does. Row 4:
// the spline-space dimension is the fourth required word, not an option.
TEST_F(SplineProcedures, WordsOfTheFittingFamily) {
    ASSERT_EQ(0, Exec("x = dindgen(8) & y = x * x & n = 8LL").rc);
    ASSERT_EQ(0, Exec(Fit({{2, "x"}, {3, "y"}, {5, "n"}, {7, "3LL"}, {26, "1LL"}, {28, "'SPLINEINTERP'"},
                           {29, "2LL"}})).rc);
    ASSERT_GE(g_words.size(), 1u);
    EXPECT_EQ(g_words[0], 0);  // the closing 0 at once
    EXPECT_EQ(MainLong("o32"), 1);
    ASSERT_EQ(0, Exec(Fit({{2, "x"}, {3, "y"}, {5, "n"}, {7, "3LL"}, {26, "1LL"}, {28, "'SPLINEINTERP'"},
                           {29, "2LL"}, {30, "1"}})).rc);
    ASSERT_GE(g_words.size(), 3u);
    EXPECT_EQ(g_words[0], NUMLIB_OPT_ORDER);
    EXPECT_EQ(g_words[1], 3);
    EXPECT_EQ(g_words[2], 0);
    ASSERT_EQ(0, Exec(Fit({{2, "x"}, {3, "y"}, {5, "n"}, {14, "5LL"}, {26, "1LL"}, {28, "'SPLINELSQ'"},
                           {29, "4LL"}})).rc);
    ASSERT_GE(g_words.size(), 2u);
    EXPECT_EQ(g_words[0], 5);  // the dimension
    EXPECT_EQ(g_words[1], 0);
}

// SPINTEG with position 8 equal to 1 and code 5 integrates a piecewise
// polynomial by imsl_d_cub_spline_integral; 0 takes the B-spline entry.
TEST_F(SplineProcedures, IntegralEntryByTheFlag) {
    ASSERT_EQ(0, Exec("p = {DOMAIN_DIM: 1LL, TARGET_DIM: 1LL, ORDER: [2LL], NUM_COEF: [4LL], "
                      "NUM_BREAKPOINTS: [3LL], BREAKPOINTS: [0d, 1, 2], COEF: [0d, 1, 1, 1]} & r = 0d")
                  .rc);
    g_cub_integrals = g_integrals = 0;
    ASSERT_EQ(0, Exec("MATHSTAT_189, 5, st, 0d, 2d, p, u, u, 1LL, 1LL, r").rc);
    EXPECT_EQ(g_cub_integrals, 1);
    EXPECT_EQ(g_integrals, 0);
    ASSERT_EQ(0, Exec(kGood).rc);
    ASSERT_EQ(0, Exec("MATHSTAT_189, 5, st, 3d, 6d, s, u, u, 1LL, 0LL, r").rc);
    EXPECT_EQ(g_cub_integrals, 1);
    EXPECT_EQ(g_integrals, 1);
}

// SPVALUE with position 9 equal to 1 reads the spline from position 3 and
// never looks at 4.
TEST_F(SplineProcedures, OneVariableIgnoresPositionFour) {
    ASSERT_EQ(0, Exec(kGood).rc);
    ExecResult r = Exec("MATHSTAT_190, 5, st, px, s, 'not a spline', 2LL, u, 0LL, u, 1LL, 0LL, v & print, v");
    ASSERT_EQ(0, r.rc) << r.err;
}

// SMOOTHDATA1D with positions 5 to 7 undefined passes 500, 1.0 and 0.0, as
// doubles in both precisions.
TEST_F(SplineProcedures, DataSmoothingDefaults) {
    ASSERT_EQ(0, Exec("x = dindgen(9) & y = x * x & o = dblarr(9) & xf = float(x) & yf = float(y) & o4 = fltarr(9)").rc);
    for (const char *call : {"MATHSTAT_214, 5, st, x, y, 9LL, u, u, u, o", "MATHSTAT_214, 4, st, xf, yf, 9LL, u, u, u, o4"}) {
        SCOPED_TRACE(call);
        g_itmax = -1;
        g_prop = g_crit = -1;
        ASSERT_EQ(0, Exec(call).rc);
        EXPECT_EQ(g_itmax, 500);
        EXPECT_EQ(g_prop, 1.0);
        EXPECT_EQ(g_crit, 0.0);
        EXPECT_EQ(g_words, (std::vector<int64_t>{NUMLIB_OPT_RETURN_USER, NUMLIB_OPT_SMOOTH_ITMAX, NUMLIB_OPT_PROPORTION,
                                                 NUMLIB_OPT_CRITERION, 0}));
    }
    ASSERT_EQ(0, Exec("MATHSTAT_214, 4, st, xf, yf, 9LL, 7, 0.25, 0.5, o4").rc);
    EXPECT_EQ(g_itmax, 7);
    EXPECT_EQ(g_prop, 0.25);
    EXPECT_EQ(g_crit, 0.5);
}

}  // namespace
