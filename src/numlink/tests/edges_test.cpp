// Procedures at the edges of their arguments, through the real core: counts
// near 2^63 that must be refused rather than wrap, and values the library
// must compute rather than loop on or read past an array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixture.h"

namespace {

class Edges : public Frame {};

// Each statement runs after the set-up; `err` is the whole error output
// (empty: the call completes).
struct Case {
    const char *stmt;
    const char *err;
};

void RunAll(const char *setup, const std::vector<Case> &cases) {
    ASSERT_EQ(0, Exec(setup).rc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const ExecResult r = Exec(c.stmt);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.rc == 0, c.err[0] == '\0');
    }
}

}  // namespace

// Band sizes and band norms whose element counts leave 64 bits are refused
// by the size check, as any count beyond the array.
TEST_F(Edges, BandCountsBeyond64BitsAreRefused) {
    RunAll("st = 0L & big = 9223372036854775807LL & half = 4611686018427387904LL & r = 0d", {
        {"MATHSTAT_202, 5L, st, dblarr(1), 3LL, big, u5, dblarr(1)", "% IMSL Error: SP_BDPDFAC: argument 2 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_201, 5L, st, dblarr(1), 3LL, big, big, dblarr(1), lon64arr(3), u8, u9", "% IMSL Error: SP_BDFAC: argument 2 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_201, 5L, st, dblarr(1), 3LL, half, 0LL, dblarr(1), lon64arr(3), u8, u9", "% IMSL Error: SP_BDFAC: argument 2 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_203, 5L, st, dblarr(3), dblarr(1), 3LL, big, u6, u7, u8, dblarr(3)", "% IMSL Error: SP_BDPDSOL: argument 3 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_204, 5L, st, dblarr(3), dblarr(1), 3LL, half, big, u7, u8, u9, u10, u11, u12, dblarr(3)", "% IMSL Error: SP_BDSOL: argument 3 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_217, 5L, st, 4294967296LL, 4294967295LL, 0LL, dblarr(1), 1LL, 0LL, 0LL, r", "% IMSL Error: MATRIX_NORM: argument 5 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
        {"MATHSTAT_217, 5L, st, 3LL, big, big, dblarr(1), 1LL, 0LL, 0LL, r", "% IMSL Error: MATRIX_NORM: argument 5 (band matrix) must be DOUBLE with at least 9223372036854775807 elements; it has 1.\n"},
    });
}

// Sizes at -2^63 (and a length whose low 32 bits are positive): refused as
// negative sizes before the library is called, with no negation or
// subtraction wrapping on the way.
TEST_F(Edges, SizesAtTheLowest64BitValue) {
    RunAll("st = 0L & lo = -9223372036854775807LL - 1LL & o = lon64arr(1) & z = dcomplexarr(2) & nrm = 0.0", {
        {"MATHSTAT_166, 4L, st, [0.0], u3, -4294967294LL, 0LL, 0LL, [0LL], nrm",
         "% IMSL Error: NORM: argument 4 (n) must not be negative; it is -4294967294.\n"},
        {"MATHSTAT_160, 5L, st, [1d, 2d], lo, 1LL, 1d, u6, o", "% IMSL Error: MULTICOMP: argument 3 (number of groups) must not be negative; it is -9223372036854775808.\n"},
        {"MATHSTAT_197, 5L, st, [1d, 2d], lo, u4, u5, z", "% IMSL Error: ZEROPOLY: argument 3 (number of coefficients) must not be negative; it is -9223372036854775808.\n"},
        {"MATHSTAT_276, 5L, st, [2LL, 2LL], 0LL, lon64arr(1), lo, lon64arr(1), lon64arr(1), 2LL, u9, dblarr(4), 0.95d, "
         "u12, u13, u14, u15, r",
         "% IMSL Error: ANOVABALANCED: argument 5 (number of model effects) must not be negative; it is -9223372036854775808.\n"},
    });
}

// Legal calls the library once crashed or looped on, with their results:
// optimal knots with fewer interior knots than the order (scipy: the one
// interior knot of order 3 on four equally spaced sites is -0.25), multiple
// comparisons with one error degree of freedom (q0.95(2, 1) = 17.97, so
// means 1 apart are one subset), binomial coefficients at n = 2^63 - 1
// (math.comb: 42535295865117307928310139910543638529).
TEST_F(Edges, LegalCallsAtTheEdgesComputeTheirValues) {
    RunAll("st = -1L & k = dblarr(7) & o = lon64arr(1) & c = 0d & cf = 0.0", {
        {"MATHSTAT_114, 5L, st, [-1d, -0.5d, 0d, 0.5d], 4LL, 3LL, 1, 5LL, k", ""},
        {"MATHSTAT_160, 5L, st, [1d, 2d], 2LL, 1LL, 1d, u6, o", ""},
        {"MATHSTAT_250, 5L, st, 9223372036854775807LL, 2LL, c", ""},
        {"MATHSTAT_250, 4L, st, 9223372036854775807LL, 2LL, cf", ""},
    });
    const std::vector<double> k = MainDoubles("K");
    const std::vector<double> want = {-1, -1, -1, -0.25, 0.5, 0.5, 0.5};
    ASSERT_EQ(k.size(), want.size());
    for (std::size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(k[i], want[i], 1e-12) << i;
    EXPECT_EQ(MainNumbers("O"), std::vector<double>{2});
    EXPECT_EQ(MainNumbers("C"), std::vector<double>{4.253529586511731e+37});
    EXPECT_EQ(MainNumbers("CF"), std::vector<double>{static_cast<float>(4.253529586511731e+37)});
    EXPECT_EQ(MainLong("ST"), 0);
    RunAll("st = -1L & c = 0d & cf = 0.0", {
        {"MATHSTAT_250, 5L, st, 9223372036854775807LL, 100LL, c", "% IMSL Error: IMSL_BINOMIALCOEF: Fatal error: STAT_BINOMIAL_OVERFLOW: The binomial coefficient C(9223372036854775807, 100) overflows the result's precision.\n"},
        {"MATHSTAT_250, 4L, st, 9223372036854775807LL, 17LL, cf", "% IMSL Error: IMSL_BINOMIALCOEF: Fatal error: STAT_BINOMIAL_OVERFLOW: The binomial coefficient C(9223372036854775807, 17) overflows the result's precision.\n"},
    });
}

// Counts the library takes as they come: a guide of 2^31 - 1 indices does
// not fit a table of three elements, and ARMA with no parameters at all
// fits the mean by least squares.
TEST_F(Edges, LibraryCountsAtTheirLimits) {
    RunAll("st = 0L & x = [1d, 4d, 2d, 8d, 5d, 7d] & e = dblarr(1) & s2 = 0d", {
        {"MATHSTAT_309, 5L, st, 'F', 0.01d, 2147483647LL, [0LL], [3LL], 1, [0.5d, 1d, 0d], 3LL", "% IMSL Error: IMSL_DISCR_TABLE: Fatal error: STAT_BAD_CUMPR_LENGTH: The table holds 3 elements; it needs at least 2147483648.\n"},
        {"MATHSTAT_103, 5L, st, x, 0LL, 0LL, 6LL, u6, u7, u8, u9, u10, 1, u12, u13, u14, u15, u16, u17, u18, u19, u20, "
         "u21, u22, u23, u24, u25, u26, s2, e",
         ""},
    });
    EXPECT_NEAR(MainDoubles("E")[0], 4.5, 1e-12);
    EXPECT_NEAR(MainDoubles("S2")[0], 37.5 / 6, 1e-12);
}

// Counts far below zero where arithmetic on them once overflowed before
// the check (the sanitizer build reports any such overflow): free
// parameters of LACK_OF_FIT at -2^63 + 1 and at -1d300 (converted to
// -2^63), a piecewise polynomial with -2^63 breakpoints for SPVALUE and
// SPINTEG; and ARMA with no parameters, least squares without the mean (a
// Jacobian with no columns): the sample mean and the variance about it.
TEST_F(Edges, CountsFarBelowZeroAndEmptyFits) {
    const std::string pp = "{ORDER: [3LL], NUM_COEF: [6LL], NUM_BREAKPOINTS: [-9223372036854775807LL - 1LL], "
                           "BREAKPOINTS: [0d, 1, 3], COEF: [1d, 2, -2, 2, 0, 6]}";
    const std::string sv = "MATHSTAT_190, 5, st, [0.5d, 1d], " + pp + ", u, 2LL, u, 0LL, u, 1LL, 1LL, v";
    const std::string si = "MATHSTAT_189, 5, st, 0d, 1d, " + pp + ", u, u, 1LL, 1LL, r";
    RunAll("st = 0L & q = dblarr(2) & v = dblarr(2) & r = 0d & acf = [1d, 0.5, 0.2, 0.1]", {
        {"MATHSTAT_264, 5, st, acf, 10LL, 3LL, -9223372036854775807LL, 1LL, q", "% IMSL Error: IMSL_LACK_OF_FIT: Terminal error: STAT_BAD_NPFREE: The number of free parameters is -9223372036854775807; it must lie in [0, 2] for lags 1 to 3.\n"},
        {"MATHSTAT_264, 5, st, acf, 10LL, 3LL, -1d300, 1LL, q", "% IMSL Error: IMSL_LACK_OF_FIT: Terminal error: STAT_BAD_NPFREE: The number of free parameters is -9223372036854775808; it must lie in [0, 2] for lags 1 to 3.\n"},
        {sv.c_str(), "% IMSL Error: IMSL_SPVALUE: Terminal error: MATH_SPLINE_NEED_DATA_PTS: the breakpoint count of variable 1 is -9223372036854775808; it must lie in 2 to 2147483647\n"},
        {si.c_str(), "% IMSL Error: IMSL_SPINTEG: Terminal error: MATH_SPLINE_NEED_DATA_PTS: the breakpoint count of variable 1 is -9223372036854775808; it must lie in 2 to 2147483647\n"},
    });
    RunAll("st = 0L & e = dblarr(1) & s2 = 0d", {
        {"MATHSTAT_103, 5L, st, [4.15d, 0, 3, 1, 2], 0LL, 0LL, 5LL, u6, u7, u8, u9, u10, 1, u12, 1, u14, u15, u16, u17, "
         "u18, u19, u20, u21, u22, u23, u24, u25, u26, s2, e",
         ""},
    });
    EXPECT_NEAR(MainDoubles("E")[0], 2.03, 1e-12);
    EXPECT_NEAR(MainDoubles("S2")[0], 10.618 / 5, 1e-12);
}
