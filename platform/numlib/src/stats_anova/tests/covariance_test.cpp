// Covariance-type matrices: every kind, missing-value method, frequency and
// weight combination against exact rational arithmetic on the stored doubles
// (golden/covariance.py), frequencies as replicated rows, data shifted by
// 1e9, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <numlib/covariance.h>
#include <numlib/numlib.h>

#include "golden/covariance_golden.inc"
#include "recorder.h"

namespace {

// Runs the covariance entry over the same data by different routes and asks for the same numbers:
// stored exact results, rows repeated instead of weighted by frequency, listwise against pairwise
// handling of missing values, and single against double precision. Matrices are stored row by row,
// and options go through a variadic list closed by this zero. RecordBoth comes before the calls
// whose conditions are checked, and g_deliveries is read after them.
constexpr int64_t kEnd = 0;
// The golden cases and the loops below name a kind by its index here, so the order is part of the
// stored data's meaning.
const int64_t kKinds[] = {NUMLIB_COV_KIND_COVARIANCE, NUMLIB_COV_KIND_CSSCP, NUMLIB_COV_KIND_CORRELATION,
                          NUMLIB_COV_KIND_STDEV_CORR};

TEST(Covariances, EveryKindMethodFrequencyAndWeight) {
    std::vector<double> x = COV_DATA, f = COV_FREQ, w = COV_WT;
    const struct {
        int use_f, use_w, method, kind;
        std::vector<double> want;
    } cases[] = {COV_CASES};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "f " << c.use_f << " w " << c.use_w << " method " << c.method << " kind "
                                        << c.kind);
        RecordBoth();
        // Three variables give a 3 by 3 result; the -7 fill makes an entry that was never written
        // show up.
        std::vector<double> out(9, -7);
        // Options not wanted repeat the kind (a flag given twice counts twice,
        // so the repeat is the missing-value method instead).
        const int64_t fo = c.use_f ? NUMLIB_COV_FREQUENCIES : NUMLIB_COV_MISSING_METHOD;
        const int64_t wo = c.use_w ? NUMLIB_COV_WEIGHTS : NUMLIB_COV_MISSING_METHOD;
        // When the slot repeats the method, its number is carried in a pointer so that both
        // branches have one type. This relies on a pointer and an int64_t being passed alike in a
        // variadic call, as on the usual 64-bit platforms.
        void *fa = c.use_f ? static_cast<void *>(f.data()) : reinterpret_cast<void *>(static_cast<intptr_t>(c.method));
        void *wa = c.use_w ? static_cast<void *>(w.data()) : reinterpret_cast<void *>(static_cast<intptr_t>(c.method));
        double *r = imsls_d_covariances(8, 3, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(),
                                        kKinds[c.kind], int64_t{NUMLIB_COV_MISSING_METHOD}, int64_t{c.method}, fo, fa,
                                        wo, wa, kEnd);
        ASSERT_EQ(r, out.data());
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-13 * (1 + std::fabs(c.want[k]))) << k;
        ASSERT_FALSE(g_deliveries.empty());
        // The data hold rows with NaN, so each case must report them first, and the last report
        // must still be a warning and not a terminal error.
        EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_WARNING);
    }
}

TEST(Covariances, FrequenciesCountAsReplicatedRows) {
    std::vector<double> x = COV_DATA, f = COV_FREQ, rep;
    // A row with frequency 2 is copied twice and one with frequency 0 is dropped. The cast cuts
    // off fractions, so the frequencies must be whole numbers for the two runs to match.
    for (std::size_t i = 0; i < f.size(); ++i)
        for (int k = 0; k < static_cast<int>(f[i]); ++k) rep.insert(rep.end(), x.begin() + 3 * i, x.begin() + 3 * i + 3);
    const int64_t nrep = static_cast<int64_t>(rep.size() / 3);
    for (int64_t method = 0; method < 4; ++method)
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << method << " " << kind);
            RecordBoth();
            double a[9], b[9], inc_a[9], inc_b[9];
            imsls_d_covariances(8, 3, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a, kKinds[kind],
                                int64_t{NUMLIB_COV_MISSING_METHOD}, method, int64_t{NUMLIB_COV_FREQUENCIES}, f.data(),
                                int64_t{NUMLIB_COV_INCIDENCE}, inc_a, kEnd);
            imsls_d_covariances(nrep, 3, rep.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, b, kKinds[kind],
                                int64_t{NUMLIB_COV_MISSING_METHOD}, method, int64_t{NUMLIB_COV_INCIDENCE}, inc_b, kEnd);
            for (int k = 0; k < 9; ++k) {
                EXPECT_NEAR(a[k], b[k], 1e-13 * (1 + std::fabs(b[k]))) << k;
                // Incidence entries are counts, so they are compared exactly: a row of frequency 2
                // must count as two rows.
                EXPECT_EQ(inc_a[k], inc_b[k]) << k;
            }
        }
}

TEST(Covariances, OutputsAndShiftedData) {
    std::vector<double> x = COV_DATA;
    double means[3], sum_w = 0;
    int64_t missing = -1, used = -1;
    RecordBoth();
    // No buffer is given, so the matrix is allocated by the library and has to be freed below.
    double *r = imsls_d_covariances(8, 3, x.data(), int64_t{NUMLIB_COV_MEANS}, means, int64_t{NUMLIB_COV_ROWS_MISSING},
                                    &missing, int64_t{NUMLIB_COV_N_OBSERVATIONS}, &used,
                                    int64_t{NUMLIB_COV_SUM_WEIGHTS}, &sum_w, kEnd);
    ASSERT_NE(r, nullptr);
    // Three of the eight rows have a missing value and five are used. Without weights each used
    // row counts as 1, so the sum of weights is 5 as well.
    EXPECT_EQ(missing, 3);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(sum_w, 5);
    // The first column's mean is taken over the five used rows only: 24 / 5 = 4.8.
    EXPECT_DOUBLE_EQ(means[0], (1.5 + 3.25 + 5.5 + 6.0 + 7.75) / 5);
    imsl_free_allocated_memory(r);
    // 1e9 plus small values: the exact statistics to 1e-12.
    std::vector<double> y = COV_SHIFTED_DATA, k0 = COV_SHIFTED_KIND0, k2 = COV_SHIFTED_KIND2, out(4);
    const int64_t n = static_cast<int64_t>(y.size() / 2);
    RecordBoth();
    imsls_d_covariances(n, 2, y.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(), kEnd);
    // Squares of values near 1e9 are near 1e18, where neighbouring doubles lie 128 apart. Sums of
    // raw squares would lose the small variances, so this tolerance holds only if the data are
    // centred before squaring.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], k0[k], 1e-12 * std::fabs(k0[k])) << k;
    imsls_d_covariances(n, 2, y.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(),
                        int64_t{NUMLIB_COV_KIND_CORRELATION}, kEnd);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], k2[k], 1e-12 * std::fabs(k2[k])) << k;
    EXPECT_TRUE(g_deliveries.empty());
    // Single precision: the double results rounded.
    std::vector<float> xf = {1, 2, 2, 4.5f, 3, 5, 4, 9};
    std::vector<double> xd(xf.begin(), xf.end());
    float of[4];
    double od[4];
    imsls_f_covariances(4, 2, xf.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, of, kEnd);
    imsls_d_covariances(4, 2, xd.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, od, kEnd);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(of[k], static_cast<float>(od[k]));
}

TEST(Covariances, ConditionsCarryTheirNames) {
    // One negative entry among the two rows is enough to have the frequencies or weights refused.
    double x[] = {1, 2, 3, 4}, out[4], neg[] = {1, -1};
    // A row with a pointer in a passes o1 with that pointer, one with only o1 set passes o1 and
    // o2, and one with neither passes no extra option. So o2 is either a second flag, as with the
    // two kinds, or the value for o1, as with method 4, one past the last valid method 3.
    const struct {
        int64_t n, nv, code;
        int64_t o1, o2;
        void *a;
    } cases[] = {
        {0, 2, NUMLIB_STAT_NOBS_LESS_THAN_ONE, 0, 0, nullptr},
        {2, 0, NUMLIB_STAT_NVAR_LT_1, 0, 0, nullptr},
        {2, 2, NUMLIB_STAT_MUT_EXC_COV_OPTIONS, NUMLIB_COV_KIND_CSSCP, NUMLIB_COV_KIND_CORRELATION, nullptr},
        {2, 2, NUMLIB_STAT_ILLEGAL_OPT_ARG, NUMLIB_COV_MISSING_METHOD, 4, nullptr},
        {2, 2, NUMLIB_STAT_NEGATIVE_FREQUENCY, NUMLIB_COV_FREQUENCIES, 0, neg},
        {2, 2, NUMLIB_STAT_NEG_WEIGHT, NUMLIB_COV_WEIGHTS, 0, neg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        RecordBoth();
        double *r;
        if (c.a)
            r = imsls_d_covariances(c.n, c.nv, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, c.o1, c.a, kEnd);
        else if (c.o1)
            r = imsls_d_covariances(c.n, c.nv, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, c.o1, c.o2, kEnd);
        else
            r = imsls_d_covariances(c.n, c.nv, x, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out, kEnd);
        EXPECT_EQ(r, nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

// More rows than one block of the cross-product route: the listwise result
// (method 0) against the pairwise sums (method 2), which use the same rows
// when the only row with a missing value has nothing valid.
TEST(Covariances, RowsInManyBlocksAgreeWithThePairwiseSums) {
    constexpr int64_t n = 1500, nv = 24;
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> x(static_cast<std::size_t>(n * nv)), f(n), w(n);
    for (int64_t i = 0; i < n; ++i) {
        // Drawn once per row and added to each column of it.
        const double common = 3 * u(rng);  // correlates the columns
        // The offset of 1e6 makes poor centring visible, and the factor j + 1 gives the columns
        // different spreads, from 1 up to 24.
        for (int64_t j = 0; j < nv; ++j) x[static_cast<std::size_t>(i * nv + j)] = 1e6 + (j + 1) * u(rng) + common;
        // Frequencies run 0, 1, 2, 3 and repeat, so every fourth row counts for nothing.
        f[static_cast<std::size_t>(i)] = static_cast<double>(i % 4);
        // Lies between 0.25 and 2.25, so no weight is negative or zero.
        w[static_cast<std::size_t>(i)] = 1.25 + u(rng);
    }
    for (int64_t j = 0; j < nv; ++j) x[static_cast<std::size_t>(700 * nv + j)] = std::nan("");
    for (const int64_t kind : {int64_t{NUMLIB_COV_KIND_COVARIANCE}, int64_t{NUMLIB_COV_KIND_CORRELATION}}) {
        std::vector<double> out[2], means[2];
        int64_t used[2];
        // The index 0 or 1 selects the output slot, and doubling it gives the method code, 0 for
        // listwise and 2 for pairwise.
        for (int method = 0; method < 2; ++method) {
            out[method].resize(nv * nv);
            means[method].resize(nv);
            imsls_d_covariances(n, nv, x.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out[method].data(), kind,
                                int64_t{NUMLIB_COV_MISSING_METHOD}, int64_t{method * 2}, int64_t{NUMLIB_COV_FREQUENCIES},
                                f.data(), int64_t{NUMLIB_COV_WEIGHTS}, w.data(), int64_t{NUMLIB_COV_MEANS},
                                means[method].data(), int64_t{NUMLIB_COV_N_OBSERVATIONS}, &used[method], kEnd);
        }
        EXPECT_EQ(used[0], used[1]);
        for (int64_t a = 0; a < nv; ++a) {
            // The means lie near 1e6, so they are positive and can scale the tolerance; it comes
            // to about 1e-9.
            EXPECT_NEAR(means[0][a], means[1][a], 1e-15 * means[1][a]) << a;
            for (int64_t b = 0; b < nv; ++b) {
                // The root of the product of the two diagonal entries: the product of the standard
                // deviations for covariances, 1 for correlations. Scaling by the entry itself
                // would ask too much of one that is close to zero.
                const double scale = std::sqrt(std::fabs(out[1][a * nv + a] * out[1][b * nv + b]));
                EXPECT_NEAR(out[0][a * nv + b], out[1][a * nv + b], 1e-12 * scale) << kind << " " << a << " " << b;
            }
        }
    }
}

}  // namespace
