// Mardia's multivariate skewness and kurtosis against psych::mardia and the
// definitions (golden/mvar_normality.R), in both precisions; frequencies,
// weights and missing rows; the conditions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/gof_tests.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

// Runs a multivariate normality test on golden data and compares its statistics, means, R matrix,
// counts and sum of weights in double and float. Each golden row becomes one library call through
// run, which copies the input into the precision under test and brings the output back as double,
// so that one set of comparisons serves both. A second test recomputes the one-variable case from
// plain moments. The last one feeds refused input and checks that the caller's arrays keep their
// markers and that the expected condition was recorded.
struct MvnCase {
    int64_t n, p;
    std::vector<double> x, w, f, r, means, R;
    double N, W;
    int64_t missing;
};
const MvnCase kCases[] = {
#include "golden/mvar_normality_golden.inc"
};

// Results of one call, widened to double. The -1 and false defaults cannot be mistaken for a count
// or a success that the call delivered.
struct MvnOut {
    std::vector<double> r, means, R;
    double N = -1, W = -1;
    int64_t missing = -1;
    bool ok = false;
};

// T selects the library function as well as the type of the arrays. The argument list has a fixed
// length, so optional inputs are swapped for a harmless option instead of being left out.
template <class T>
MvnOut run(const MvnCase &c) {
    std::vector<T> x(c.x.begin(), c.x.end()), w(c.w.begin(), c.w.end()), f(c.f.begin(), c.f.end());
    std::vector<T> r(13), means(static_cast<size_t>(c.p)), R(static_cast<size_t>(c.p * c.p));
    T N = -1, W = -1;
    MvnOut o;
    // Weights and frequencies only when the case has them; the rest always.
    const int64_t wcode = w.empty() ? int64_t{NUMLIB_MVN_N_USED} : int64_t{NUMLIB_MVN_WEIGHTS};
    // With no weights this slot asks for N, which the list requests again further on. Both
    // requests point at the same variable, so the repetition changes nothing. The pointer is void
    // because the slot may carry either an input array or an output scalar.
    void *wptr = w.empty() ? static_cast<void *>(&N) : static_cast<void *>(w.data());
    const int64_t fcode = f.empty() ? int64_t{NUMLIB_MVN_N_USED} : int64_t{NUMLIB_MVN_FREQUENCIES};
    void *fptr = f.empty() ? static_cast<void *>(&N) : static_cast<void *>(f.data());
    T *got;
    // The branch not taken is discarded at compile time. An ordinary if would have to compile both
    // calls, and a float pointer does not convert to a double pointer.
    if constexpr (sizeof(T) == sizeof(double))
        got = imsls_d_multivar_normality_test(c.n, c.p, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, r.data(), wcode,
                                              wptr, fcode, fptr, int64_t{NUMLIB_MVN_N_USED}, &N,
                                              int64_t{NUMLIB_MVN_SUM_WEIGHTS}, &W, int64_t{NUMLIB_MVN_MEANS},
                                              means.data(), int64_t{NUMLIB_MVN_R_MATRIX}, R.data(),
                                              int64_t{NUMLIB_MVN_ROWS_MISSING}, &o.missing, int64_t{0});
    else
        got = imsls_f_multivar_normality_test(c.n, c.p, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, r.data(), wcode,
                                              wptr, fcode, fptr, int64_t{NUMLIB_MVN_N_USED}, &N,
                                              int64_t{NUMLIB_MVN_SUM_WEIGHTS}, &W, int64_t{NUMLIB_MVN_MEANS},
                                              means.data(), int64_t{NUMLIB_MVN_R_MATRIX}, R.data(),
                                              int64_t{NUMLIB_MVN_ROWS_MISSING}, &o.missing, int64_t{0});
    // Success means getting back the very array that was passed in; a null return leaves ok false.
    o.ok = got == r.data();
    o.r.assign(r.begin(), r.end());
    o.means.assign(means.begin(), means.end());
    o.R.assign(R.begin(), R.end());
    o.N = N;
    o.W = W;
    return o;
}

// ASSERT_EQ needs a void function and leaves only this helper, so the calling test carries on with
// its next comparison.
void near_all(const std::vector<double> &got, const std::vector<double> &want, double tol, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    // The tolerance is absolute near zero and relative for large values: with tol 1e-11, an
    // expected 99 allows 1e-9.
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol * (1 + std::fabs(want[k]))) << what << " " << k;
}

TEST(MvarNormality, MatchesMardiaInBothPrecisions) {
    for (const MvnCase &c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + "x" + std::to_string(c.p) + (c.w.empty() ? "" : " weights") +
                     (c.f.empty() ? "" : " frequencies"));
        RecordBoth();
        const MvnOut d = run<double>(c);
        ASSERT_TRUE(d.ok);
        near_all(d.r, c.r, 1e-11, "values");
        near_all(d.means, c.means, 1e-13, "means");
        near_all(d.R, c.R, 1e-12, "R");
        EXPECT_DOUBLE_EQ(d.N, c.N);
        EXPECT_NEAR(d.W, c.W, 1e-13 * c.W);
        EXPECT_EQ(d.missing, c.missing);
        // Float data hold only 7 digits; the statistics are computed in double.
        const MvnOut s = run<float>(c);
        ASSERT_TRUE(s.ok);
        for (size_t k = 0; k < 13; ++k) EXPECT_NEAR(s.r[k], c.r[k], 1e-4 * (1 + std::fabs(c.r[k]))) << "float value " << k;
        EXPECT_EQ(s.missing, c.missing);
        // Covers the double and the float run together, since RecordBoth was called before both.
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(MvarNormality, OneVariableIsSquaredSkewnessAndKurtosis) {
    // p = 1: b1 = g1^2 and b2 = m4 / m2^2 (moments about the mean, divisor n).
    const std::vector<double> x = {2.1, -0.4, 1.7, 3.9, 0.2, -1.3, 5.5, 0.8, 2.2, 1.1, -0.7};
    const double n = static_cast<double>(x.size());
    double m = 0;
    for (double v : x) m += v / n;
    double m2 = 0, m3 = 0, m4 = 0;
    for (double v : x) {
        m2 += (v - m) * (v - m) / n;
        m3 += std::pow(v - m, 3) / n;
        m4 += std::pow(v - m, 4) / n;
    }
    std::vector<double> data = x;
    double r[13];
    ASSERT_EQ(imsls_d_multivar_normality_test(static_cast<int64_t>(x.size()), 1, data.data(),
                                              int64_t{NUMLIB_OPT_STAT_RETURN_USER}, r, int64_t{0}),
              r);
    // Squaring g1 = m3 / m2^1.5 gives m3^2 / m2^3, so no fractional power is needed.
    EXPECT_NEAR(r[0], m3 * m3 / (m2 * m2 * m2), 1e-12);
    EXPECT_NEAR(r[6], m4 / (m2 * m2), 1e-12);
    EXPECT_EQ(r[2], 1);
    // The handed-out result when no array is given.
    double *h = imsls_d_multivar_normality_test(static_cast<int64_t>(x.size()), 1, data.data(), int64_t{0});
    ASSERT_NE(h, nullptr);
    // The same data must give the same bits whether the result is handed out or written to the
    // caller's array.
    EXPECT_EQ(h[6], r[6]);
    imsl_free_allocated_memory(h);
}

TEST(MvarNormality, ConditionsWriteNothing) {
    struct Bad {
        const char *what;
        int64_t n, p;
        std::vector<double> x, w, f;
        int64_t code;
    };
    // Data are laid out row by row. In the collinear case the rows are (1,2), (2,4), (3,6),
    // (5,10), the second column being twice the first. In the missing case each row holds one NaN,
    // so no complete row remains although each column has a valid value. Frequencies 0, 2, 0 keep
    // a single distinct row, which has no spread.
    const Bad cases[] = {
        {"no rows", 0, 2, {1, 2}, {}, {}, NUMLIB_STAT_NOBS_LESS_THAN_ONE},
        {"no variables", 3, 0, {1, 2, 3}, {}, {}, NUMLIB_STAT_NVAR_LT_1},
        {"negative frequency", 3, 1, {1, 2, 4}, {}, {1, -1, 1}, NUMLIB_STAT_NEGATIVE_FREQUENCY},
        {"negative weight", 3, 1, {1, 2, 4}, {1, 1, -2}, {}, NUMLIB_STAT_NEG_WEIGHT},
        {"every row missing", 2, 2, {1, NAN, NAN, 2}, {}, {}, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING},
        {"collinear columns", 4, 2, {1, 2, 2, 4, 3, 6, 5, 10}, {}, {}, NUMLIB_STAT_COV_NOT_POSDEF},
        {"fewer rows than variables", 2, 3, {1, 2, 3, 4, 6, 5}, {}, {}, NUMLIB_STAT_COV_NOT_POSDEF},
        {"zero frequencies leave one row", 3, 1, {1, 2, 4}, {}, {0, 2, 0}, NUMLIB_STAT_COV_NOT_POSDEF},
    };
    for (const Bad &b : cases) {
        SCOPED_TRACE(b.what);
        RecordBoth();
        std::vector<double> x = b.x, w = b.w, f = b.f;
        // Three means are enough for the largest p in the table, and -7 marks each element as
        // untouched.
        double r[13], means[3] = {-7, -7, -7};
        for (double &v : r) v = -7;
        // An absent input is replaced by a second request for the means, aimed at the same array,
        // just as run does with N.
        const int64_t wc = w.empty() ? int64_t{NUMLIB_MVN_MEANS} : int64_t{NUMLIB_MVN_WEIGHTS};
        const int64_t fc = f.empty() ? int64_t{NUMLIB_MVN_MEANS} : int64_t{NUMLIB_MVN_FREQUENCIES};
        double *wp = w.empty() ? means : w.data(), *fp = f.empty() ? means : f.data();
        EXPECT_EQ(imsls_d_multivar_normality_test(b.n, b.p, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, r, wc, wp,
                                                  fc, fp, int64_t{NUMLIB_MVN_MEANS}, means, int64_t{0}),
                  nullptr);
        for (double v : r) EXPECT_EQ(v, -7);
        for (double v : means) EXPECT_EQ(v, -7);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, b.code);
    }
}

}  // namespace
