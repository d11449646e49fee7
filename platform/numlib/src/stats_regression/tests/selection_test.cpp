// Best-subset selection against leaps::regsubsets (golden/selection.R):
// the kept subsets of every size and their R-squared, adjusted R-squared
// and Cp on Longley and a 15-candidate set, weighted and with frequencies,
// the same from the cross-products matrix, coefficient statistics against
// lm, the float entry and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/regression_select.h>

#include "recorder.h"

namespace {

#include "golden/selection_golden.inc"

// Typed as int64_t on purpose: it travels through a variable argument list, where a plain literal
// 0 would be passed as an int and not as a full 64-bit word.
constexpr int64_t kEnd = 0;

// Borrows its arrays, so whatever x and y point at must outlive it. x holds n rows of c
// candidates, row after row. The golden rows are grouped by ascending size, best first within a
// size, which is the order ExpectKept walks them in.
struct Data {
    const double *x, *y;
    int64_t n, c;
    const SelRow *rows;
    size_t n_rows;
};
template <size_t N>
Data Make(const double *x, const double *y, int64_t n, int64_t c, const SelRow (&rows)[N]) {
    // N is deduced from the array, so the row count follows the golden table when that is
    // regenerated.
    return {x, y, n, c, rows, N};
}

// The kept subsets, best first per size: index c + 1, criteria, variables.
struct Kept {
    // Both index vectors hold running totals: the subsets of size s sit at crit[cidx[s - 1]] up to
    // but not including crit[cidx[s]], and vidx does the same for their variables in vars.
    std::vector<int64_t> cidx, vidx, vars;
    std::vector<double> crit;
};

// Runs the double entry with criterion option `crit` (0: the default) and
// three subsets kept per size.
Kept Select(const Data &d, int64_t crit, const double *w = nullptr, const double *f = nullptr) {
    Kept k;
    const int64_t c = d.c;
    // The -7 and NaN fills mark entries the call did not write; neither can match a golden value,
    // since a NaN fails every EXPECT_NEAR.
    k.cidx.assign(c + 1, -7);
    k.vidx.assign(c + 1, -7);
    k.crit.assign(3 * c, NaN);
    // Room for three subsets of every size: 3 * (1 + 2 + ... + c) variable numbers, which is 63
    // for 6 candidates and 360 for 15.
    k.vars.assign(3 * c * (c + 1) / 2, -7);
    std::vector<double> x(d.x, d.x + d.n * c), y(d.y, d.y + d.n);
    // The options vary from call to call, but a C++ call has a fixed number of arguments, so they
    // are gathered as 64-bit words and passed by position below. Pointers go in as integers of the
    // same width.
    std::vector<int64_t> words = {NUMLIB_OPT_SEL_NO_PRINT, NUMLIB_OPT_SEL_MAX_N_GOOD, 3};
    if (crit) words.push_back(crit);
    // This criterion takes an argument, the largest subset size; c asks for all sizes.
    if (crit == NUMLIB_OPT_SEL_R_SQUARED) words.push_back(c);
    auto ptr = [](const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); };
    if (w) words.insert(words.end(), {NUMLIB_OPT_SEL_WEIGHTS, ptr(w)});
    if (f) words.insert(words.end(), {NUMLIB_OPT_SEL_FREQUENCIES, ptr(f)});
    words.insert(words.end(), {NUMLIB_OPT_SEL_CRITERIONS, ptr(k.cidx.data()), ptr(k.crit.data()),
                               NUMLIB_OPT_SEL_VARIABLES, ptr(k.vidx.data()), ptr(k.vars.data())});
    // At most 15 words are in use here (3 + 2 + 2 + 2 + 3 + 3), so at least five zeros follow and
    // the first of them ends the list. An option added above must leave room for a zero, as resize
    // would cut off anything past 20.
    words.resize(20, kEnd);
    const int64_t *v = words.data();
    imsls_d_regression_selection(d.n, c, x.data(), y.data(), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                                 v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19]);
    return k;
}

// Every golden row, in order, is the next kept subset of its size.
void ExpectKept(const Data &d, const Kept &k, int col) {
    // These are assertions because the loop below uses the totals to index crit and vars. A
    // failure returns from this helper only; the calling test goes on.
    ASSERT_EQ(k.cidx[0], 0);
    ASSERT_EQ(k.cidx[d.c], static_cast<int64_t>(d.n_rows));
    ASSERT_EQ(k.vidx[0], 0);
    // `at` counts subsets and `vat` counts variable numbers, so they advance by 1 and by the
    // subset's size.
    int64_t at = 0, vat = 0;
    for (size_t i = 0; i < d.n_rows; ++i) {
        const SelRow &g = d.rows[i];
        SCOPED_TRACE("golden row " + std::to_string(i));
        // A change of size starts a new block, whose start must equal the running totals. With
        // three subsets each of sizes 1 and 2, size 3 starts at cidx[2] = 6 and vidx[2] = 3 + 6 =
        // 9.
        if (i == 0 || d.rows[i - 1].size != g.size) {
            EXPECT_EQ(k.cidx[g.size - 1], at);
            EXPECT_EQ(k.vidx[g.size - 1], vat);
        }
        const double want = col == 0 ? g.r2 : col == 1 ? g.adjr2 : g.cp;
        // The 1 + |want| factor makes the tolerance relative for large values and absolute near
        // zero, where a purely relative one would shrink to nothing.
        EXPECT_NEAR(k.crit[at], want, 1e-9 * (1 + std::fabs(want)));
        for (int j = 0; j < g.size; ++j) EXPECT_EQ(k.vars[vat + j], g.vars[j]) << j;
        ++at;
        vat += g.size;
    }
    EXPECT_EQ(k.vidx[d.c], vat);
}

TEST(Selection, KeptSubsetsMatchLeaps) {
    RecordBoth();
    // One golden table serves every criterion: for a fixed size, R-squared, adjusted R-squared and
    // Cp all order subsets by their residual sum of squares, so only the column compared changes.
    const Data longley = Make(kLongleyX, kLongleyY, 16, 6, kLongleySubsets),
               syn = Make(kSynX, kSynY, 40, 15, kSynSubsets);
    // A crit of 0 sends no criterion option at all, so the first case also pins the default to
    // R-squared.
    const struct {
        const char *name;
        const Data *d;
        int64_t crit;
        int col;
    } cases[] = {
        {"Longley default", &longley, 0, 0},
        {"Longley R2", &longley, NUMLIB_OPT_SEL_R_SQUARED, 0},
        {"Longley adjusted R2", &longley, NUMLIB_OPT_SEL_ADJ_R_SQUARED, 1},
        {"Longley Cp", &longley, NUMLIB_OPT_SEL_MALLOWS_CP, 2},
        {"15 candidates R2", &syn, NUMLIB_OPT_SEL_R_SQUARED, 0},
        {"15 candidates Cp", &syn, NUMLIB_OPT_SEL_MALLOWS_CP, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectKept(*c.d, Select(*c.d, c.crit), c.col);
    }
    // The matches must come without a single warning or error having been recorded.
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Selection, WeightsAndFrequencies) {
    RecordBoth();
    // Both use the same x and y but need their own golden tables, because weights and frequencies
    // change the fits and with them the criteria.
    const Data weighted = Make(kSynX, kSynY, 40, 15, kSynWeighted), freq = Make(kSynX, kSynY, 40, 15, kSynFreq);
    for (int col : {0, 1, 2}) {
        const int64_t crit = col == 0 ? 0 : col == 1 ? NUMLIB_OPT_SEL_ADJ_R_SQUARED : NUMLIB_OPT_SEL_MALLOWS_CP;
        SCOPED_TRACE(col);
        ExpectKept(weighted, Select(weighted, crit, kSynW), col);
        // Frequencies count as replicated rows (the golden's data).
        ExpectKept(freq, Select(freq, crit, nullptr, kSynF), col);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

// A row with a NaN and a row of weight 0 change nothing.
TEST(Selection, RowsLeftOut) {
    RecordBoth();
    // The 96 values are 16 rows of 6; two more rows are appended below, and w already has its 18
    // entries.
    std::vector<double> x(kLongleyX, kLongleyX + 96), y(kLongleyY, kLongleyY + 16), w(18, 1.0);
    x.insert(x.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // Row 16 is spoiled by its NaN response; row 17 has a response of 1e6, which would upset the
    // fits if its zero weight were not honoured.
    y.insert(y.end(), {NaN, 1e6});
    w[17] = 0;
    // n is 18 while the golden rows come from 16 observations. Cp depends on the observation
    // count, so counting either extra row would show in the result.
    const Data longley = Make(x.data(), y.data(), 18, 6, kLongleySubsets);
    ExpectKept(longley, Select(longley, NUMLIB_OPT_SEL_MALLOWS_CP, w.data()), 2);
    EXPECT_TRUE(g_deliveries.empty());
}

// The centred cross-products (any multiple) and the observation count give
// the same subsets and criteria; x and y are not read.
TEST(Selection, FromCrossProductsMatrix) {
    RecordBoth();
    // Six candidates and the response, which takes the last row and column of the matrix.
    const int n = 16, m = 7;
    std::vector<double> mean(m, 0.0), cov(m * m, 0.0);
    auto val = [&](int i, int j) { return j < 6 ? kLongleyX[i * 6 + j] : kLongleyY[i]; };
    // The means must be complete before the second pass, which centres on them.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) mean[j] += val(i, j) / n;
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < m; ++b) cov[a * m + b] += (val(i, a) - mean[a]) * (val(i, b) - mean[b]) / (n - 1);
    const Data longley = Make(kLongleyX, kLongleyY, 16, 6, kLongleySubsets);
    // Here col only selects the case: 0 stands for adjusted R-squared, which is golden column 1,
    // and 2 for Cp. The last line of the loop does that mapping.
    for (int col : {0, 2}) {
        Kept k;
        k.cidx.assign(7, -7);
        k.vidx.assign(7, -7);
        // 18 is three subsets for each of 6 sizes; 63 is 3 * (1 + ... + 6) variable numbers.
        k.crit.assign(18, NaN);
        k.vars.assign(63, -7);
        const int64_t crit = col == 0 ? NUMLIB_OPT_SEL_ADJ_R_SQUARED : NUMLIB_OPT_SEL_MALLOWS_CP;
        // Literal option arguments are written int64_t{...} so that they occupy a full 64-bit
        // argument.
        imsls_d_regression_selection(0, 6, nullptr, nullptr, crit, NUMLIB_OPT_SEL_MAX_N_GOOD, int64_t{3},
                                     NUMLIB_OPT_SEL_COV_NOBS, int64_t{16}, cov.data(), NUMLIB_OPT_SEL_CRITERIONS,
                                     k.cidx.data(), k.crit.data(), NUMLIB_OPT_SEL_VARIABLES, k.vidx.data(),
                                     k.vars.data(), kEnd);
        ExpectKept(longley, k, col == 0 ? 1 : 2);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

// The best subset of sizes 2 and 4 (R-squared, one per size) with their
// estimates, standard errors, t and p against lm.
TEST(Selection, CoefficientStatistics) {
    RecordBoth();
    // One subset per size gives 1 + 2 + ... + 6 = 21 coefficient rows of five values each.
    std::vector<double> x(kLongleyX, kLongleyX + 96), y(kLongleyY, kLongleyY + 16), coef(5 * 21, NaN);
    std::vector<int64_t> idx(7, -7);
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_COEF_STATISTICS, idx.data(), coef.data(),
                                 kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    // Running totals of the sizes: the subset of size s starts at row s(s - 1)/2, so size 4 starts
    // at row 6 and ends before row 10.
    const int64_t want_idx[] = {0, 1, 3, 6, 10, 15, 21};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(idx[i], want_idx[i]) << i;
    const struct {
        int size;
        const int64_t *vars;
        const double *lm;  // estimate, s.e., t, p per variable
    } cases[] = {{2, kLongleyBest2Vars, kLongleyBest2Coef}, {4, kLongleyBest4Vars, kLongleyBest4Coef}};
    for (const auto &c : cases)
        for (int j = 0; j < c.size; ++j) {
            // A row is the variable number followed by estimate, standard error, t and p. For size
            // 4 and j = 1 it is row 6 + 1 = 7, starting at coef[35].
            const double *r = &coef[5 * (idx[c.size - 1] + j)];
            EXPECT_EQ(r[0], static_cast<double>(c.vars[j]));
            for (int q = 0; q < 4; ++q)
                EXPECT_NEAR(r[q + 1], c.lm[4 * j + q], 1e-7 * std::fabs(c.lm[4 * j + q])) << c.size << " " << j << " " << q;
        }
    // Cp: the two overall best regressions, best first.
    std::vector<int64_t> idx2(3, -7);
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_MALLOWS_CP, NUMLIB_OPT_SEL_MAX_N_BEST,
                                 int64_t{2}, NUMLIB_OPT_SEL_COEF_STATISTICS, idx2.data(), coef.data(), kEnd);
    // The expected winner is looked up in the golden table as the lowest Cp over all sizes, since
    // this option ranks subsets across sizes and not within one.
    double best_cp = 1e300;
    const SelRow *best = nullptr;
    for (const SelRow &g : kLongleySubsets)
        if (g.cp < best_cp) {
            best_cp = g.cp;
            best = &g;
        }
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(idx2[0], 0);
    // The first regression fills rows 0 to size - 1, so the second starts at the winner's size.
    EXPECT_EQ(idx2[1], best->size);
    for (int j = 0; j < best->size; ++j) EXPECT_EQ(coef[5 * j], best->vars[j]);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(Selection, FloatEntry) {
    RecordBoth();
    // 600 is 40 rows of 15, and crit has 3 * 15 entries; below, 120 is 1 + 2 + ... + 15.
    std::vector<float> x(kSynX, kSynX + 600), y(kSynY, kSynY + 40), crit(45);
    std::vector<int64_t> cidx(16), vidx(16), vars(3 * 120);
    imsls_f_regression_selection(40, 15, x.data(), y.data(), NUMLIB_OPT_SEL_MAX_N_GOOD, int64_t{3},
                                 NUMLIB_OPT_SEL_CRITERIONS, cidx.data(), crit.data(), NUMLIB_OPT_SEL_VARIABLES,
                                 vidx.data(), vars.data(), kEnd);
    EXPECT_TRUE(g_deliveries.empty());
    // The best subset of every size and its R-squared to float accuracy.
    int64_t vat = 0;
    for (size_t i = 0; i < sizeof kSynSubsets / sizeof kSynSubsets[0]; ++i) {
        const SelRow &g = kSynSubsets[i];
        // Skips the second and third rows of a size, leaving its best subset.
        if (i > 0 && kSynSubsets[i - 1].size == g.size) continue;
        vat = vidx[g.size - 1];
        EXPECT_NEAR(crit[cidx[g.size - 1]], g.r2, 1e-5) << g.size;
        for (int j = 0; j < g.size; ++j) EXPECT_EQ(vars[vat + j], g.vars[j]) << g.size;
    }
}

// Outcomes are matched to `want` by position, so each call must record exactly one delivery, and a
// call added here needs its name at the same place in the list.
TEST(Selection, Refusals) {
    RecordBoth();
    std::vector<double> x(kLongleyX, kLongleyX + 96), y(kLongleyY, kLongleyY + 16), w(16, 1.0);
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_ADJ_R_SQUARED, NUMLIB_OPT_SEL_MALLOWS_CP,
                                 kEnd);
    // With 6 candidates the largest size must lie in 1 to 6; 0 and 7 test both sides.
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_R_SQUARED, int64_t{0}, kEnd);
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_R_SQUARED, int64_t{7}, kEnd);
    // A negative size is refused, not read as the default.
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_R_SQUARED, int64_t{-1}, kEnd);
    // Four best overall with three per size is refused under the same code as a bad subset size.
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_MAX_N_BEST, int64_t{4},
                                 NUMLIB_OPT_SEL_MAX_N_GOOD, int64_t{3}, kEnd);
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_MAX_N_BEST, int64_t{0}, kEnd);
    // Seven rows leave the full model of six candidates no error df.
    imsls_d_regression_selection(7, 6, x.data(), y.data(), NUMLIB_OPT_SEL_MALLOWS_CP, kEnd);
    // One negative weight among ones is enough for a refusal.
    w[3] = -1;
    imsls_d_regression_selection(16, 6, x.data(), y.data(), NUMLIB_OPT_SEL_WEIGHTS, w.data(), kEnd);
    imsls_d_regression_selection(16, 0, x.data(), y.data(), kEnd);
    const char *want[] = {"STAT_MUT_EXCLUSIVE",     "STAT_SUBSET_SIZE_ERROR", "STAT_SUBSET_SIZE_ERROR",
                          "STAT_SUBSET_SIZE_ERROR", "STAT_SUBSET_SIZE_ERROR", "STAT_SUBSET_SIZE_ERROR",
                          "STAT_MALLOWS_CP_ERROR",  "STAT_NEG_WEIGHT",        "STAT_NO_REGRESSORS"};
    // An assertion, because the loop indexes nine deliveries.
    ASSERT_EQ(g_deliveries.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(g_deliveries[i].type, NUMLIB_TERMINAL) << i;
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_STAT, g_deliveries[i].code), want[i]) << i;
    }
}

}  // namespace
