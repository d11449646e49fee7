// Principal components: Longley's covariance and correlation matrices
// against R's eigen() and prcomp() (golden/multivariate.R); k-means
// against R's Hartigan-Wong kmeans() (golden/kmeans.R); discriminant
// analysis against MASS::lda and qda (golden/discriminant.R); factor
// analysis against factanal, psych::fa and closed forms (golden/factor.R);
// the closed cases
// and the conditions the entries report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <numlib/multivariate.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

// Checks four analyses, principal components, k-means, discriminant analysis and factor analysis,
// against stored reference results and small cases worked by hand. For each, a golden struct holds
// inputs and expected values, and a run_ template calls the float or double entry with its output
// options and hands everything back as double, so near_all can compare both precisions with one
// reference. RecordBoth comes before the calls under test, and g_deliveries then holds the
// messages they raised. Numerical tests demand that this list stays empty unless a warning is
// expected, while the condition tests look for a particular code and severity in it.
struct PcGolden {
    int v, correlation, df;
    std::vector<double> s, values, vectors, cum, cor, se;
};

// The included rows fill the struct by position, so reordering its fields would silently mix up
// the reference arrays wherever the types agree.
const std::vector<PcGolden> kPc = {
#include "golden/multivariate_golden.inc"
};

struct PcOut {
    std::vector<double> values, vectors, cum, cor, se;
};

template <class T>
PcOut run_pc(const PcGolden &g) {
    // The outputs are requested in a single call, so this also exercises the options together.
    // Matrices are V*V and the rest V long, and the entry is given no lengths to check them by.
    const std::size_t V = static_cast<std::size_t>(g.v);
    std::vector<T> s(g.s.begin(), g.s.end()), val(V), vec(V * V), cum(V), cor(V * V), se(V);
    // The discarded branch of if constexpr is not instantiated, so float pointers are not paired
    // with the double entry or the other way round.
    auto f = [](auto... a) {
        if constexpr (std::is_same_v<T, double>)
            return imsls_d_principal_components(a...);
        else
            return imsls_f_principal_components(a...);
    };
    // Arguments after the ellipsis are not converted to a parameter type, so each code and integer
    // is widened to int64_t by hand; a plain int would be passed at the wrong width. The closing
    // int64_t zero ends the list.
    T *r = f(int64_t{g.v}, s.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val.data(),
             int64_t{g.correlation ? NUMLIB_PC_CORRELATION : NUMLIB_PC_COVARIANCE}, int64_t{NUMLIB_PC_CUM_PERCENT},
             cum.data(), int64_t{NUMLIB_PC_EIGENVECTORS}, vec.data(), int64_t{NUMLIB_PC_CORRELATIONS}, cor.data(),
             int64_t{NUMLIB_PC_STD_DEV}, int64_t{g.df}, se.data(), int64_t{0});
    // With a user array the entry must hand back that very pointer, not a block of its own.
    EXPECT_EQ(r, val.data());
    auto d = [](const std::vector<T> &x) { return std::vector<double>(x.begin(), x.end()); };
    return {d(val), d(vec), d(cum), d(cor), d(se)};
}

// Each element within tol times the largest magnitude of `want`.
void near_all(const std::vector<double> &got, const std::vector<double> &want, double tol, const char *what) {
    // One scale serves the whole array, so small elements are judged loosely: with a largest value
    // of 100 and tol 1e-5, an expected 0.001 may be off by 0.001. If the expected values are zero
    // throughout, the scale is zero and the match must be exact.
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    // A size mismatch has to stop here, before got[k] runs past its end. ASSERT leaves just this
    // helper; the calling test carries on, though it is marked as failed.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tol * scale) << what << " " << k;
}

TEST(PrincipalComponents, LongleyAgainstR) {
    RecordBoth();
    // Without a fixed count, an empty table would let the loop below pass without testing
    // anything.
    ASSERT_EQ(kPc.size(), 2u);
    for (const PcGolden &g : kPc) {
        SCOPED_TRACE(g.correlation ? "correlation" : "covariance");
        const PcOut d = run_pc<double>(g);
        // The floor of 1e-3 times the first value works like this: if the largest eigenvalue is
        // 1000, anything below 1 is compared with a tolerance of 1e-12 instead of one relative to
        // itself.
        for (int j = 0; j < g.v; ++j) {
            // Relative to the eigenvalue, or to the largest for the tiny ones
            // a backward-stable solver only fixes to eps times the norm.
            EXPECT_NEAR(d.values[j], g.values[j], 1e-12 * std::max(g.values[j], 1e-3 * g.values[0])) << j;
        }
        near_all(d.cum, g.cum, 1e-12, "cumulative");
        near_all(d.cor, g.cor, 1e-9, "correlations");
        near_all(d.se, g.se, 1e-9, "standard errors");
        // Eigenvectors under the sign rule.
        near_all(d.vectors, g.vectors, 1e-9, "vectors");
        // Single precision is held to looser bounds, and its correlations are not compared.
        const PcOut f = run_pc<float>(g);
        near_all(f.values, g.values, 1e-5, "float values");
        near_all(f.cum, g.cum, 1e-5, "float cumulative");
        near_all(f.se, g.se, 1e-5, "float standard errors");
        // The first two components are well separated in single precision.
        for (int i = 0; i < g.v; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_NEAR(f.vectors[i * g.v + j], g.vectors[i * g.v + j], 1e-4);
    }
    // Proper covariance input must raise no warning either, in particular not the one for a
    // negative smallest eigenvalue. Looping over the list instead of testing it for emptiness
    // prints each message's text.
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << "unexpected message " << d.code << ": " << d.text;
}

TEST(PrincipalComponents, ClosedCases) {
    RecordBoth();
    // For the diagonal matrix (2, 1) the eigenvalues are the diagonal and the vectors the unit
    // axes. With 50 degrees of freedom sqrt(2/50) = 0.2, hence errors of 0.4 and 0.2.
    double s[] = {2, 0, 0, 1}, val[2], cum[2], vec[4], se[2];
    ASSERT_EQ(imsls_d_principal_components(2, s, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val,
                                           int64_t{NUMLIB_PC_CUM_PERCENT}, cum, int64_t{NUMLIB_PC_EIGENVECTORS}, vec,
                                           int64_t{NUMLIB_PC_STD_DEV}, int64_t{50}, se, int64_t{0}),
              val);
    EXPECT_DOUBLE_EQ(val[0], 2);
    EXPECT_DOUBLE_EQ(val[1], 1);
    EXPECT_DOUBLE_EQ(cum[0], 2.0 / 3);
    EXPECT_DOUBLE_EQ(cum[1], 1);
    EXPECT_EQ(std::vector<double>(vec, vec + 4), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(se[0], 0.4);
    EXPECT_DOUBLE_EQ(se[1], 0.2);
    // A vector whose largest component is negative is turned over.
    double t[] = {1, -0.5, -0.5, 1};
    ASSERT_NE(imsls_d_principal_components(2, t, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val,
                                           int64_t{NUMLIB_PC_EIGENVECTORS}, vec, int64_t{0}),
              nullptr);
    EXPECT_DOUBLE_EQ(val[0], 1.5);
    // Column j of the 2 x 2 vectors is vec[j] and vec[2 + j]. The positive entry must be at least
    // as large in size as the other; here both are about 0.7071, so the 1e-15 allows for rounding
    // either way.
    for (int j = 0; j < 2; ++j) EXPECT_GT(std::max(vec[j], vec[2 + j]), std::fabs(std::min(vec[j], vec[2 + j])) - 1e-15);
    // Covariance then correlation: the last one holds. The correlation
    // errors differ from sqrt(2/df) l.
    double r[] = {1, 0.6, 0.6, 1}, se_cov[2], se_cor[2];
    // The matrix has ones on its diagonal, so both calls find the same eigenvalues 1.6 and 0.4,
    // and a difference in the errors can come from the chosen formula alone: about 0.506 for
    // covariance and 0.143 for correlation.
    imsls_d_principal_components(2, r, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{NUMLIB_PC_STD_DEV},
                                 int64_t{20}, se_cov, int64_t{0});
    imsls_d_principal_components(2, r, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{NUMLIB_PC_COVARIANCE},
                                 int64_t{NUMLIB_PC_CORRELATION}, int64_t{NUMLIB_PC_STD_DEV}, int64_t{20}, se_cor,
                                 int64_t{0});
    EXPECT_DOUBLE_EQ(se_cov[0], std::sqrt(0.1) * 1.6);
    // Two variables: g = (1, 1)/sqrt 2, var = (2/df) l^2 (1 - l + (1 + rho^2)/2).
    EXPECT_NEAR(se_cor[0], std::sqrt(0.1 * 1.6 * 1.6 * (1 - 1.6 + 0.5 * (1 + 0.36))), 1e-15);
    // A handed-out result when the caller gives no array.
    double *own = imsls_d_principal_components(2, s, int64_t{0});
    // Without a user array the result is a block that the caller owns and must give back through
    // imsl_free_allocated_memory.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own[0], 2);
    imsl_free_allocated_memory(own);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(PrincipalComponents, ConditionsCarryTheirNames) {
    double val[3], se[3];
    // The first matrix fails on its diagonal, before any eigenvalue is computed. The second has a
    // proper diagonal but eigenvalues 1 + 2 = 3 and 1 - 2 = -1, so it gets as far as the
    // definiteness warning.
    double neg[] = {1, 0, 0, -1};
    double indef[] = {1, 2, 2, 1};
    double ok[] = {2, 0, 0, 1};
    RecordBoth();
    EXPECT_EQ(imsls_d_principal_components(2, neg, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_COV_DIAG_NONNEGATIVE);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    // Each call starts a fresh record. The counts of exactly one message further down would
    // otherwise include those of the earlier calls.
    RecordBoth();
    EXPECT_EQ(imsls_d_principal_components(1, ok, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_NVAR_TOO_SMALL_2);
    RecordBoth();
    // A warning, unlike a terminal error, still delivers: the pointer comes back and val holds the
    // negative eigenvalue.
    EXPECT_EQ(imsls_d_principal_components(2, indef, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{0}), val);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_COV_NOT_NONNEG_DEF);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    EXPECT_DOUBLE_EQ(val[1], -1);
    RecordBoth();
    EXPECT_EQ(imsls_d_principal_components(2, ok, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val,
                                           int64_t{NUMLIB_PC_STD_DEV}, int64_t{0}, se, int64_t{0}),
              val);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_100_DF);
    // Zero degrees of freedom are replaced by 100, so the factor is sqrt(2/100) and the first
    // error about 0.283.
    EXPECT_DOUBLE_EQ(se[0], std::sqrt(0.02) * 2);
}

// The seeds are k rows of v coordinates, and their order fixes the cluster numbers. Cluster
// numbers and sizes are kept as double in the table and cast when compared.
struct KmGolden {
    int n, v, k;
    std::vector<double> x, seeds, cluster, centres, wss, size;
};

const std::vector<KmGolden> kKm = {
#include "golden/kmeans_golden.inc"
};

// ok is false when the entry returned null; the arrays then hold no result and should not be read.
struct KmOut {
    std::vector<int64_t> cluster, counts;
    std::vector<double> means, ssq;
    bool ok;
};

// x of n rows of `cols` columns; the options after the outputs.
template <class T, class... Opt>
KmOut run_km(int n, int v, int k, const std::vector<double> &x, int64_t cols, const std::vector<double> &seeds,
             Opt... opt) {
    // The vectors are converted to T and sized from n, v and k, so a test that passes a bad k
    // still gets buffers of matching length.
    std::vector<T> xx(x.begin(), x.end()), ss(seeds.begin(), seeds.end()), means(static_cast<std::size_t>(k) * v),
        ssq(k);
    std::vector<int64_t> cl(n), counts(k);
    int64_t *r;
    // n, v and k are named parameters and convert by themselves, but whatever is passed in opt
    // goes through the ellipsis, so callers must supply int64_t codes and pointers to the right
    // element type. cols is the row stride, which may exceed v when columns are selected.
    if constexpr (std::is_same_v<T, double>)
        r = imsls_d_cluster_k_means(n, v, xx.data(), k, ss.data(), int64_t{NUMLIB_KM_X_COL_DIM}, cols,
                                    int64_t{NUMLIB_OPT_STAT_RETURN_USER}, cl.data(),
                                    int64_t{NUMLIB_KM_CLUSTER_MEANS}, means.data(), int64_t{NUMLIB_KM_CLUSTER_SSQ},
                                    ssq.data(), int64_t{NUMLIB_KM_CLUSTER_COUNTS}, counts.data(), opt..., int64_t{0});
    else
        r = imsls_f_cluster_k_means(n, v, xx.data(), k, ss.data(), int64_t{NUMLIB_KM_X_COL_DIM}, cols,
                                    int64_t{NUMLIB_OPT_STAT_RETURN_USER}, cl.data(),
                                    int64_t{NUMLIB_KM_CLUSTER_MEANS}, means.data(), int64_t{NUMLIB_KM_CLUSTER_SSQ},
                                    ssq.data(), int64_t{NUMLIB_KM_CLUSTER_COUNTS}, counts.data(), opt..., int64_t{0});
    EXPECT_TRUE(r == nullptr || r == cl.data());
    return {cl, counts, std::vector<double>(means.begin(), means.end()), std::vector<double>(ssq.begin(), ssq.end()),
            r != nullptr};
}

TEST(KMeans, HartiganWongAgainstR) {
    RecordBoth();
    ASSERT_EQ(kKm.size(), 5u);
    for (std::size_t c = 0; c < kKm.size(); ++c) {
        const KmGolden &g = kKm[c];
        SCOPED_TRACE(c);
        const KmOut d = run_km<double>(g.n, g.v, g.k, g.x, g.v, g.seeds);
        ASSERT_TRUE(d.ok);
        // Labels are compared directly, without matching up permuted clusters, which works because
        // both sides start from the same ordered seeds. ASSERT stops at the first wrong row, since
        // the means would then be off as well.
        for (int i = 0; i < g.n; ++i) ASSERT_EQ(d.cluster[i], static_cast<int64_t>(g.cluster[i])) << i;
        for (int l = 0; l < g.k; ++l) EXPECT_EQ(d.counts[l], static_cast<int64_t>(g.size[l]));
        near_all(d.means, g.centres, 1e-13, "centres");
        near_all(d.ssq, g.wss, 1e-12, "within sums of squares");
        const KmOut f = run_km<float>(g.n, g.v, g.k, g.x, g.v, g.seeds);
        ASSERT_TRUE(f.ok);
        // Rounding to float may shift the centres a little but must not move a point to another
        // cluster.
        EXPECT_EQ(f.cluster, d.cluster);
        near_all(f.means, g.centres, 1e-5, "float centres");
        near_all(f.ssq, g.wss, 1e-5, "float within sums of squares");
    }
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << "unexpected message " << d.code << ": " << d.text;
}

TEST(KMeans, ColumnsFrequenciesAndWeights) {
    RecordBoth();
    // Six points in two groups; the variables are columns 2 and 0 of three,
    // column 1 holding values that would mix the groups.
    const std::vector<double> x = {0, 100, 0, 0.1, -100, 0.2, 0.2, 50, 0.1, 5, -50, 5, 5.1, 0, 5.2, 5.2, 70, 5.1};
    // Seeds are given in the order of the selected variables, two per cluster, and not in the
    // layout of the three-column data.
    const std::vector<double> seeds = {0, 0, 5, 5};
    const int64_t cols_in[] = {2, 0};
    std::vector<int64_t> cols(cols_in, cols_in + 2);
    // The stride stays 3 while v is 2. With columns {2, 0} the second row (0.1, -100, 0.2) is read
    // as the point (0.2, 0.1).
    KmOut r = run_km<double>(6, 2, 2, x, 3, seeds, int64_t{NUMLIB_KM_X_INDICES}, cols.data());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.cluster, (std::vector<int64_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(r.counts, (std::vector<int64_t>{3, 3}));
    EXPECT_NEAR(r.means[0], (0 + 0.2 + 0.1) / 3, 1e-15);  // column 2 first
    EXPECT_NEAR(r.means[1], (0 + 0.1 + 0.2) / 3, 1e-15);
    // The column numbers are read only; a second call gives the same.
    EXPECT_EQ(cols, (std::vector<int64_t>{2, 0}));
    KmOut again = run_km<double>(6, 2, 2, x, 3, seeds, int64_t{NUMLIB_KM_X_INDICES}, cols.data());
    EXPECT_EQ(again.cluster, r.cluster);
    EXPECT_EQ(again.means, r.means);
    // Integer frequencies act as replicated rows: three separated clouds,
    // rows repeated 1 to 3 times.
    KmGolden g{90, 2, 3, {}, {1, 1, 9, 1, 1, 9}, {}, {}, {}, {}};
    // i % 3 picks the cloud around (0, 0), (10, 0) or (0, 10). The sine and cosine add a
    // repeatable scatter of at most 2 in each coordinate, so the groups stay apart.
    for (int i = 0; i < g.n; ++i) {
        const double cx = i % 3 == 1 ? 10 : 0, cy = i % 3 == 2 ? 10 : 0;
        g.x.push_back(cx + 2 * std::sin(1.7 * i));
        g.x.push_back(cy + 2 * std::cos(2.3 * i));
    }
    std::vector<double> freq(g.n), rep, w(g.n, 1.0);
    for (int i = 0; i < g.n; ++i) {
        // Rows 0 to 2 get frequency 1, rows 3 to 5 get 2, rows 6 to 8 get 3, and then it starts
        // again. Each nine rows thus give every cloud 1 + 2 + 3 = 6, and ninety rows give 60, the
        // count expected below.
        freq[i] = 1 + (i / 3) % 3;
        for (int t = 0; t < freq[i]; ++t) rep.insert(rep.end(), g.x.begin() + i * g.v, g.x.begin() + (i + 1) * g.v);
    }
    const int nrep = static_cast<int>(rep.size()) / g.v;
    KmOut byf = run_km<double>(g.n, g.v, g.k, g.x, g.v, g.seeds, int64_t{NUMLIB_KM_FREQUENCIES}, freq.data());
    KmOut byr = run_km<double>(nrep, g.v, g.k, rep, g.v, g.seeds);
    ASSERT_TRUE(byf.ok && byr.ok);
    // Counts add up frequencies instead of rows: each cloud has 30 rows in the one run and 60 in
    // the replicated one, yet both must report 60.
    EXPECT_EQ(byf.counts, byr.counts);
    near_all(byf.means, byr.means, 1e-12, "frequency centres");
    near_all(byf.ssq, byr.ssq, 1e-12, "frequency sums of squares");
    EXPECT_EQ(byf.counts, (std::vector<int64_t>{60, 60, 60}));
    // Weights scale the sums of squares and pull the means; unit weights
    // change nothing (on R's random set, where transfers happen).
    g = kKm[3];
    // g now holds a different data set, so the unit weights are rebuilt to its row count.
    w.assign(g.n, 1.0);
    KmOut unit = run_km<double>(g.n, g.v, g.k, g.x, g.v, g.seeds, int64_t{NUMLIB_KM_WEIGHTS}, w.data());
    KmOut none = run_km<double>(g.n, g.v, g.k, g.x, g.v, g.seeds);
    EXPECT_EQ(unit.cluster, none.cluster);
    // Exact equality is intended, as multiplying by 1.0 introduces no rounding.
    EXPECT_EQ(unit.ssq, none.ssq);
    // Weight 2 on every row: same clusters, sums of squares doubled.
    std::vector<double> two(g.n, 2.0);
    // A common factor cancels in the weighted means and so leaves the assignment alone; it remains
    // in the sums of squares.
    KmOut dbl = run_km<double>(g.n, g.v, g.k, g.x, g.v, g.seeds, int64_t{NUMLIB_KM_WEIGHTS}, two.data());
    EXPECT_EQ(dbl.cluster, none.cluster);
    for (int l = 0; l < g.k; ++l) EXPECT_NEAR(dbl.ssq[l], 2 * none.ssq[l], 1e-12 * none.ssq[l]);
    // A handed-out result without 14280.
    std::vector<double> xx = g.x, ss = g.seeds;
    // No column dimension is given either, so this also covers the default for data packed with v
    // columns per row.
    int64_t *own = imsls_d_cluster_k_means(g.n, g.v, xx.data(), g.k, ss.data(), int64_t{0});
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::vector<int64_t>(own, own + g.n), none.cluster);
    imsl_free_allocated_memory(own);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(KMeans, ConditionsCarryTheirNames) {
    const std::vector<double> x = {0, 0, 1, 1, 5, 5, 6, 6};
    const std::vector<double> seeds2 = {0, 0, 6, 6}, seeds1 = {0, 0};
    std::vector<double> bad = {1, 0, 1, 1}, neg = {1, -1, 1, 1};
    // The data have two columns, numbered 0 and 1, so column 2 is the first one outside.
    const int64_t far[] = {0, 2};
    struct Case {
        const char *what;
        int64_t code;
        std::function<KmOut()> run;
    };
    // The runs are stored as closures and not called yet, so that each one can follow its own
    // RecordBoth. They capture by reference, and the vectors above must therefore live as long as
    // the list.
    const std::vector<Case> cases = {
        {"K = 1", NUMLIB_STAT_INCORRECT_N_CLUSTERS, [&] { return run_km<double>(4, 2, 1, x, 2, seeds1); }},
        {"K > N", NUMLIB_STAT_INCORRECT_N_CLUSTERS,
         [&] { return run_km<double>(4, 2, 5, x, 2, std::vector<double>(10, 0.0)); }},
        {"zero weight", NUMLIB_STAT_INVALID_WEIGHT,
         [&] { return run_km<double>(4, 2, 2, x, 2, seeds2, int64_t{NUMLIB_KM_WEIGHTS}, bad.data()); }},
        {"negative frequency", NUMLIB_STAT_INVALID_FREQUENCY,
         [&] { return run_km<double>(4, 2, 2, x, 2, seeds2, int64_t{NUMLIB_KM_FREQUENCIES}, neg.data()); }},
        {"column outside", NUMLIB_STAT_K2EAN_ERROR_58,
         [&] { return run_km<double>(4, 2, 2, x, 2, seeds2, int64_t{NUMLIB_KM_X_INDICES}, far); }},
        {"narrow data", NUMLIB_STAT_K2EAN_ERROR_57, [&] { return run_km<double>(4, 2, 2, x, 1, seeds2); }},
        // Both seeds beside the first group: the second cluster starts empty.
        {"empty cluster", NUMLIB_STAT_CLUSTER_EMPTY,
         [&] { return run_km<double>(4, 2, 2, x, 2, std::vector<double>{0, 0, -100, -100}); }},
    };
    for (const Case &c : cases) {
        RecordBoth();
        const KmOut r = c.run();
        EXPECT_FALSE(r.ok) << c.what;
        ASSERT_FALSE(g_deliveries.empty()) << c.what;
        // The last message is the one examined, since a terminal error ends the call and nothing
        // can follow it.
        EXPECT_EQ(g_deliveries.back().code, c.code) << c.what;
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL) << c.what;
    }
}

// Each row of x has v + 1 values, the variables followed by the group number, which counts from 1.
// post is r rows of g probabilities, and table has g rows of g counts.
struct DaGolden {
    int r, v, g, method, proportional;
    std::vector<double> x, post, cls, table, means, pooled, covs, maha;
};

const std::vector<DaGolden> kDa = {
#include "golden/discriminant_golden.inc"
};

// missing starts at -1, a value no count can take, so an output the entry failed to write does not
// pass for zero.
struct DaOut {
    std::vector<double> prior, means, cov, coef, table, post, maha, stats;
    std::vector<int64_t> counts, cls;
    int64_t missing = -1;
};

template <class T, class... Opt>
DaOut run_da(int r, int v, int g, int method, const std::vector<double> &x, bool cov_all, Opt... opt) {
    // The covariance buffer depends on the method: g group matrices followed by the pooled one, or
    // the pooled one alone when cov_all is false. For 3 groups and 4 variables that is 64 or 16
    // elements. Passing false with a method that keeps the group matrices would overrun it.
    std::vector<T> xx(x.begin(), x.end()), prior(g), means(static_cast<std::size_t>(g) * v),
        cov(static_cast<std::size_t>(v) * v * (cov_all ? g + 1 : 1)), coef(static_cast<std::size_t>(g) * (v + 1)),
        table(static_cast<std::size_t>(g) * g), post(static_cast<std::size_t>(r) * g),
        maha(static_cast<std::size_t>(g) * g), stats(2 * g + 6);
    std::vector<int64_t> counts(g), cls(r);
    int64_t missing = -1;
    auto f = [](auto... a) {
        if constexpr (std::is_same_v<T, double>)
            imsls_d_discriminant_analysis(a...);
        else
            imsls_f_discriminant_analysis(a...);
    };
    // The extra options stand between the method and the outputs. Their order among themselves is
    // kept, which the test of repeated priors depends on.
    f(int64_t{r}, int64_t{v}, xx.data(), int64_t{g}, int64_t{NUMLIB_DA_METHOD}, int64_t{method}, opt...,
      int64_t{NUMLIB_DA_PRIOR_OUTPUT}, prior.data(), int64_t{NUMLIB_DA_GROUP_COUNTS}, counts.data(),
      int64_t{NUMLIB_DA_MEANS}, means.data(), int64_t{NUMLIB_DA_COVARIANCES}, cov.data(),
      int64_t{NUMLIB_DA_COEFFICIENTS}, coef.data(), int64_t{NUMLIB_DA_CLASS_MEMBERSHIP}, cls.data(),
      int64_t{NUMLIB_DA_CLASS_TABLE}, table.data(), int64_t{NUMLIB_DA_PROB}, post.data(),
      int64_t{NUMLIB_DA_MAHALANOBIS}, maha.data(), int64_t{NUMLIB_DA_STATS}, stats.data(),
      int64_t{NUMLIB_DA_N_ROWS_MISSING}, &missing, int64_t{0});
    auto d = [](const std::vector<T> &a) { return std::vector<double>(a.begin(), a.end()); };
    return {d(prior), d(means), d(cov), d(coef), d(table), d(post), d(maha), d(stats), counts, cls, missing};
}

TEST(DiscriminantAnalysis, IrisAgainstMass) {
    RecordBoth();
    ASSERT_EQ(kDa.size(), 6u);
    for (const DaGolden &g : kDa) {
        SCOPED_TRACE(testing::Message() << "method " << g.method << " proportional " << g.proportional);
        const bool quad = g.method == 2 || g.method == 5;
        const DaOut d = g.proportional
                            ? run_da<double>(g.r, g.v, g.g, g.method, g.x, true, int64_t{NUMLIB_DA_PRIOR_PROPORTIONAL})
                            : run_da<double>(g.r, g.v, g.g, g.method, g.x, true);
        near_all(d.post, g.post, 1e-10, "posteriors");
        for (int i = 0; i < g.r; ++i) EXPECT_EQ(d.cls[i], static_cast<int64_t>(g.cls[i])) << i;
        // Counts are whole numbers and held exactly in double, so the table is compared without a
        // tolerance.
        EXPECT_EQ(d.table, g.table);
        near_all(d.means, g.means, 1e-13, "means");
        const std::size_t VV = static_cast<std::size_t>(g.v) * g.v;
        // The pooled matrix lies behind the group matrices, at offset g * VV; with 3 groups of 4
        // variables that is element 48.
        near_all(std::vector<double>(d.cov.begin() + static_cast<long>(g.g * VV), d.cov.end()), g.pooled, 1e-12,
                 "pooled");
        near_all(std::vector<double>(d.cov.begin(), d.cov.begin() + static_cast<long>(g.g * VV)), g.covs, 1e-12,
                 "group covariances");
        near_all(d.maha, g.maha, 1e-11, "distances");
        EXPECT_EQ(d.missing, 0);
        double wrong = 0;
        for (int a = 0; a < g.g; ++a) {
            // Rows of the table are the true groups, so a row sum is the group's size and the
            // diagonal its correctly classified rows. The sum is written out for three columns and
            // fits three groups only.
            EXPECT_EQ(d.counts[a], std::llround(g.table[a * g.g] + g.table[a * g.g + 1] + g.table[a * g.g + 2]));
            wrong += d.counts[a] - g.table[a * g.g + a];
        }
        EXPECT_DOUBLE_EQ(d.stats[0], g.r);
        // The second statistic is the error rate in percent of the rows: 3 wrong out of 150 would
        // be 2.
        EXPECT_NEAR(d.stats[1], 100 * wrong / g.r, 1e-12);
        // Linear rules: the discriminant functions reproduce the posteriors.
        if (!quad && g.method == 1)
            for (int i = 0; i < g.r; i += 17) {
                std::vector<double> sc(g.g);
                double top = -1e300, sum = 0;
                for (int a = 0; a < g.g; ++a) {
                    // Each group has v + 1 coefficients, the constant first and then one per
                    // variable. Every 17th row is enough of a sample here.
                    sc[a] = d.coef[a * (g.v + 1)];
                    for (int j = 0; j < g.v; ++j) sc[a] += d.coef[a * (g.v + 1) + 1 + j] * g.x[i * (g.v + 1) + j];
                    top = std::max(top, sc[a]);
                }
                // Subtracting the highest score before exponentiating keeps the largest term at 1,
                // so large scores cannot overflow. The shift cancels in the quotient.
                for (double t : sc) sum += std::exp(t - top);
                for (int a = 0; a < g.g; ++a) EXPECT_NEAR(std::exp(sc[a] - top) / sum, g.post[i * g.g + a], 1e-10);
            }
        // Single precision.
        const DaOut f = g.proportional
                            ? run_da<float>(g.r, g.v, g.g, g.method, g.x, true, int64_t{NUMLIB_DA_PRIOR_PROPORTIONAL})
                            : run_da<float>(g.r, g.v, g.g, g.method, g.x, true);
        near_all(f.post, g.post, 1e-4, "float posteriors");
        near_all(f.means, g.means, 1e-6, "float means");
    }
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << "unexpected message " << d.code << ": " << d.text;
}

TEST(DiscriminantAnalysis, MethodsPriorsAndLeftOutRows) {
    RecordBoth();
    const DaGolden &g = kDa[0];
    // Methods 3 and 6 classify as 1 and 4 and keep only the pooled matrix.
    const DaOut m1 = run_da<double>(g.r, g.v, g.g, 1, g.x, true);
    const DaOut m3 = run_da<double>(g.r, g.v, g.g, 3, g.x, false);
    const DaOut m6 = run_da<double>(g.r, g.v, g.g, 6, g.x, false);
    // Methods 1 and 3 must agree to the last bit, whereas method 6 is compared with the stored
    // reference within a tolerance.
    EXPECT_EQ(m3.post, m1.post);
    near_all(m6.post, kDa[2].post, 1e-10, "method 6");
    near_all(m3.cov, g.pooled, 1e-12, "method 3 pooled");
    // Given priors after the equal ones: the given ones hold.
    std::vector<double> pr = {0.2, 0.3, 0.5};
    const DaOut p = run_da<double>(g.r, g.v, g.g, 1, g.x, true, int64_t{NUMLIB_DA_PRIOR_EQUAL},
                                   int64_t{NUMLIB_DA_PRIOR_INPUT}, pr.data());
    EXPECT_EQ(p.prior, pr);
    // Rows with group 0 or 4 are left out with a warning and not counted; a
    // NaN group number counts as missing.
    std::vector<double> x = g.x;
    // With five columns per row, index 4 is the group number. The first three rows, all of group
    // 1, are spoiled in different ways and the fourth is merely inexact.
    x[0 * 5 + 4] = 0;
    x[1 * 5 + 4] = 4;
    x[2 * 5 + 4] = std::nan("");
    x[3 * 5 + 4] = 1.4;  // rounds to 1
    const DaOut b = run_da<double>(g.r, g.v, g.g, 1, x, true);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_BAD_OBS_1);
    EXPECT_EQ(g_deliveries[0].type, NUMLIB_WARNING);
    // Group 1 loses three of its 50 rows; the row with 1.4 still counts. The two bad numbers share
    // one warning, and the NaN shows up in missing instead.
    EXPECT_EQ(b.counts, (std::vector<int64_t>{47, 50, 50}));
    EXPECT_EQ(b.missing, 1);
    // A row left out is marked by class 0 and NaN posteriors, so its place in the output is kept
    // and the later rows do not shift.
    EXPECT_EQ(b.cls[0], 0);
    EXPECT_TRUE(std::isnan(b.post[0]));
    EXPECT_EQ(b.cls[3], 1);
    // Box's M on iris: the group covariances differ clearly.
    EXPECT_EQ(m1.stats[g.g + 4], 20);
    EXPECT_GT(m1.stats[g.g + 3], 100);
    EXPECT_LT(m1.stats[g.g + 5], 1e-10);
    EXPECT_EQ(m1.stats[g.g + 6], 50);
}

TEST(DiscriminantAnalysis, ConditionsCarryTheirNames) {
    const DaGolden &g = kDa[0];
    // The first set adds up to 1.5. The second adds up to 1, so it passes the check of the sum and
    // fails for its zero element alone.
    std::vector<double> bad_prior = {0.5, 0.5, 0.5}, zero_prior = {0, 0.5, 0.5};
    // The data have columns 0 to 4. far_cols asks for column 7 as a variable; cols is in range,
    // and its case fails on frequency column 5 instead.
    const int64_t far_cols[] = {0, 1, 2, 7}, cols[] = {0, 1, 2, 3};
    struct Case {
        const char *what;
        int64_t code;
        std::function<void()> run;
    };
    // The empty group comes from asking for four groups when the rows carry just the numbers 1 to
    // 3.
    const std::vector<Case> cases = {
        {"method 7", NUMLIB_STAT_METHODS_MIXED, [&] { run_da<double>(g.r, g.v, g.g, 7, g.x, true); }},
        {"priors sum", NUMLIB_STAT_PRIOR_ERROR_1,
         [&] { run_da<double>(g.r, g.v, g.g, 1, g.x, true, int64_t{NUMLIB_DA_PRIOR_INPUT}, bad_prior.data()); }},
        {"zero prior", NUMLIB_STAT_PRIOR_TOO_SMALL,
         [&] { run_da<double>(g.r, g.v, g.g, 1, g.x, true, int64_t{NUMLIB_DA_PRIOR_INPUT}, zero_prior.data()); }},
        {"variable column", NUMLIB_STAT_INDEX_VAR_1,
         [&] {
             run_da<double>(g.r, g.v, g.g, 1, g.x, true, int64_t{NUMLIB_DA_X_INDICES}, int64_t{4}, far_cols,
                            int64_t{-1}, int64_t{-1});
         }},
        {"frequency column", NUMLIB_STAT_IFRQ_RANGE_1,
         [&] {
             run_da<double>(g.r, g.v, g.g, 1, g.x, true, int64_t{NUMLIB_DA_X_INDICES}, int64_t{4}, cols,
                            int64_t{5}, int64_t{-1});
         }},
        {"empty group", NUMLIB_STAT_EMPTY_GROUP, [&] { run_da<double>(g.r, g.v, 4, 1, g.x, true); }},
        {"no rows", NUMLIB_STAT_BAD_NROW_1, [&] { run_da<double>(0, g.v, g.g, 1, g.x, true); }},
    };
    for (const Case &c : cases) {
        RecordBoth();
        c.run();
        ASSERT_FALSE(g_deliveries.empty()) << c.what;
        EXPECT_EQ(g_deliveries.back().code, c.code) << c.what;
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL) << c.what;
    }
}

// Loadings are stored as the product llt and not by themselves, since they are not unique. chi and
// tdf are compared for methods 2, 3 and 5 only.
struct FaGolden {
    int v, f, method, df;
    std::vector<double> s, psi, llt;
    double chi;
    int tdf;
};

const std::vector<FaGolden> kFa = {
#include "golden/factor_golden.inc"
};

// Maps the method number of the stored cases, 0 to 5, to the option code. There is no range check,
// so a number outside would read past the array.
int64_t fa_method_code(int method) {
    const int64_t codes[] = {NUMLIB_FA_PC, NUMLIB_FA_ULS, NUMLIB_FA_ML, NUMLIB_FA_GLS, NUMLIB_FA_IMAGE, NUMLIB_FA_ALPHA};
    return codes[method];
}

struct FaOut {
    std::vector<double> loadings, psi, llt, test;
    int64_t iterations = -1;
    bool ok = false;
};

template <class T>
FaOut run_fa(const FaGolden &g, T eps) {
    const std::size_t V = static_cast<std::size_t>(g.v), F = static_cast<std::size_t>(g.f);
    // eps is handed over by address below, as a pointer to T. Passed by value through the
    // ellipsis, a float would be promoted to double.
    std::vector<T> s(g.s.begin(), g.s.end()), load(V * F), psi(V);
    int64_t tdf = -1, iters = -1;
    T chi = 0, prob = 0;
    const int64_t code = fa_method_code(g.method);
    // Maximum likelihood, generalized least squares and alpha take the degrees of freedom as an
    // argument after their code; the others take none. A missing or surplus value would shift the
    // reading of every option after it.
    const bool with_df = g.method == 2 || g.method == 3 || g.method == 5;
    T *r;
    // The pack is either empty or one integer, so a single call text serves both kinds of method.
    auto call = [&](auto... df) {
        if constexpr (std::is_same_v<T, double>)
            return imsls_d_factor_analysis(g.v, s.data(), g.f, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, load.data(), code,
                                           df..., int64_t{NUMLIB_FA_MAX_ITERATIONS}, int64_t{500},
                                           int64_t{NUMLIB_FA_EPS}, &eps, int64_t{NUMLIB_FA_UNIQUE_OUT}, psi.data(),
                                           int64_t{NUMLIB_FA_TEST}, &tdf, &chi, &prob, int64_t{NUMLIB_FA_ITERATIONS},
                                           &iters, int64_t{0});
        else
            return imsls_f_factor_analysis(g.v, s.data(), g.f, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, load.data(), code,
                                           df..., int64_t{NUMLIB_FA_MAX_ITERATIONS}, int64_t{500},
                                           int64_t{NUMLIB_FA_EPS}, &eps, int64_t{NUMLIB_FA_UNIQUE_OUT}, psi.data(),
                                           int64_t{NUMLIB_FA_TEST}, &tdf, &chi, &prob, int64_t{NUMLIB_FA_ITERATIONS},
                                           &iters, int64_t{0});
    };
    r = with_df ? call(int64_t{g.df}) : call();
    FaOut o;
    o.ok = r == load.data();
    o.loadings.assign(load.begin(), load.end());
    o.psi.assign(psi.begin(), psi.end());
    o.llt.assign(V * V, 0.0);
    // L L^T does not change when a column of L changes sign, so it can be compared where loadings
    // cannot: 0.8 * 0.6 and (-0.8) * (-0.6) both give 0.48.
    for (std::size_t i = 0; i < V; ++i)
        for (std::size_t j = 0; j < V; ++j)
            for (std::size_t k = 0; k < F; ++k) o.llt[i * V + j] += o.loadings[i * F + k] * o.loadings[j * F + k];
    o.test = {static_cast<double>(tdf), static_cast<double>(chi), static_cast<double>(prob)};
    o.iterations = iters;
    return o;
}

TEST(FactorAnalysis, HarmanAgainstR) {
    RecordBoth();
    ASSERT_EQ(kFa.size(), 12u);
    for (const FaGolden &g : kFa) {
        SCOPED_TRACE(testing::Message() << "V " << g.v << " method " << g.method);
        const FaOut d = run_fa<double>(g, 1e-12);
        ASSERT_TRUE(d.ok);
        near_all(d.psi, g.psi, 1e-5, "unique variances");
        near_all(d.llt, g.llt, 1e-5, "L L^T");
        if (g.method == 2 || g.method == 3 || g.method == 5) {
            EXPECT_EQ(d.test[0], g.tdf);
            EXPECT_NEAR(d.test[1], g.chi, 1e-4 * g.chi);
        }
        if (g.method == 1) {
            // For 8 variables and 2 factors this is (36 - 8 - 2) / 2 = 13. Method 1 reports the
            // degrees of freedom but no test, hence the two NaN values.
            EXPECT_EQ(d.test[0], ((g.v - g.f) * (g.v - g.f) - g.v - g.f) / 2);
            EXPECT_TRUE(std::isnan(d.test[1]) && std::isnan(d.test[2]));
        }
        if (g.method == 0 || g.method == 4) {
            // Methods 0 and 4 have no test at all, and the entry must overwrite the initial -1
            // with zero.
            EXPECT_EQ(d.test, (std::vector<double>{0, 0, 0}));
        }
        const FaOut f = run_fa<float>(g, 1e-6f);
        ASSERT_TRUE(f.ok);
        near_all(f.llt, g.llt, 2e-4, "float L L^T");
    }
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << "unexpected message " << d.code << ": " << d.text;
}

TEST(FactorAnalysis, ConditionsCarryTheirNames) {
    const FaGolden &g = kFa[0];  // V = 8
    // There is room for 7 factors. The calls that do return loadings ask for 2 or 5, and the one
    // with 8 must be refused.
    std::vector<double> s = g.s, load(8 * 7);
    double neg = -1;
    struct Case {
        const char *what;
        int64_t f, code, type;
        std::function<double *()> run;
    };
    auto call = [&](int64_t f, auto... opt) {
        return imsls_d_factor_analysis(8, s.data(), f, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, load.data(), opt...,
                                       int64_t{0});
    };
    // In the last case 5 factors leave (9 - 8 - 5) / 2 = -2 degrees of freedom, so the loadings
    // are delivered with a warning that no test is possible.
    const std::vector<Case> cases = {
        {"F = V", 8, NUMLIB_STAT_NVAR_WRONG_RANGE, NUMLIB_TERMINAL, [&] { return call(8); }},
        {"small df", 2, NUMLIB_STAT_NVAR_TO_SMALL_FOR_MTH, NUMLIB_TERMINAL,
         [&] { return call(2, int64_t{NUMLIB_FA_ML}, int64_t{8}); }},
        {"no iterations", 2, NUMLIB_STAT_MAX_ITERATIONS_SMALL, NUMLIB_TERMINAL,
         [&] { return call(2, int64_t{NUMLIB_FA_MAX_ITERATIONS}, int64_t{0}); }},
        {"no halvings", 2, NUMLIB_STAT_MAX_STEPS_SMALL, NUMLIB_TERMINAL,
         [&] { return call(2, int64_t{NUMLIB_FA_MAX_HALVINGS}, int64_t{0}); }},
        {"negative eps", 2, NUMLIB_STAT_EPS_LT_0, NUMLIB_TERMINAL, [&] { return call(2, int64_t{NUMLIB_FA_EPS}, &neg); }},
        {"negative eps2", 2, NUMLIB_STAT_EPSE_LT_0, NUMLIB_TERMINAL,
         [&] { return call(2, int64_t{NUMLIB_FA_EPS2}, &neg); }},
        {"one iteration", 2, NUMLIB_STAT_TOO_MANY_ITERATIONS, NUMLIB_WARNING,
         [&] { return call(2, int64_t{NUMLIB_FA_MAX_ITERATIONS}, int64_t{1}); }},
        {"no test", 5, NUMLIB_STAT_NO_DEG_FREEDOM, NUMLIB_WARNING, [&] { return call(5); }},
    };
    for (const Case &c : cases) {
        RecordBoth();
        double *r = c.run();
        // The severity decides the return value: null for a terminal error, the loadings for a
        // warning.
        EXPECT_EQ(r == nullptr, c.type == NUMLIB_TERMINAL) << c.what;
        // The list is searched, not just its end, because a call that goes on after a warning may
        // raise others.
        const auto hit = std::find_if(g_deliveries.begin(), g_deliveries.end(),
                                      [&](const Delivery &d) { return d.code == c.code; });
        ASSERT_NE(hit, g_deliveries.end()) << c.what;
        EXPECT_EQ(hit->type, c.type) << c.what;
    }
    // The last method in the list holds: ULS then alpha gives alpha.
    const FaGolden &alpha = kFa[5];
    // The alpha reference is picked by position, so this guards against a reordered table.
    ASSERT_EQ(alpha.method, 5);
    std::vector<double> psi(8);
    double eps = 1e-12;
    RecordBoth();
    // The integer after the alpha code belongs to alpha, while the ULS code before it takes none.
    // Unique variances matching the alpha reference show that the earlier choice left no trace.
    ASSERT_NE(call(2, int64_t{NUMLIB_FA_ULS}, int64_t{NUMLIB_FA_ALPHA}, int64_t{alpha.df},
                   int64_t{NUMLIB_FA_MAX_ITERATIONS}, int64_t{500}, int64_t{NUMLIB_FA_EPS}, &eps,
                   int64_t{NUMLIB_FA_UNIQUE_OUT}, psi.data()),
              nullptr);
    near_all(psi, alpha.psi, 1e-5, "alpha after ULS");
}

}  // namespace
