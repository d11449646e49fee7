// Principal components: Longley's covariance and correlation matrices
// against R's eigen() and prcomp() (golden/multivariate.R), the closed
// cases, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <numlib/multivariate.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

struct PcGolden {
    int v, correlation, df;
    std::vector<double> s, values, vectors, cum, cor, se;
};

const std::vector<PcGolden> kPc = {
#include "golden/multivariate_golden.inc"
};

struct PcOut {
    std::vector<double> values, vectors, cum, cor, se;
};

template <class T>
PcOut run_pc(const PcGolden &g) {
    const std::size_t V = static_cast<std::size_t>(g.v);
    std::vector<T> s(g.s.begin(), g.s.end()), val(V), vec(V * V), cum(V), cor(V * V), se(V);
    auto f = [](auto... a) {
        if constexpr (std::is_same_v<T, double>)
            return imsls_d_principal_components(a...);
        else
            return imsls_f_principal_components(a...);
    };
    T *r = f(int64_t{g.v}, s.data(), int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val.data(),
             int64_t{g.correlation ? NUMLIB_PC_CORRELATION : NUMLIB_PC_COVARIANCE}, int64_t{NUMLIB_PC_CUM_PERCENT},
             cum.data(), int64_t{NUMLIB_PC_EIGENVECTORS}, vec.data(), int64_t{NUMLIB_PC_CORRELATIONS}, cor.data(),
             int64_t{NUMLIB_PC_STD_DEV}, int64_t{g.df}, se.data(), int64_t{0});
    EXPECT_EQ(r, val.data());
    auto d = [](const std::vector<T> &x) { return std::vector<double>(x.begin(), x.end()); };
    return {d(val), d(vec), d(cum), d(cor), d(se)};
}

// Each element within tol times the largest magnitude of `want`.
void near_all(const std::vector<double> &got, const std::vector<double> &want, double tol, const char *what) {
    double scale = 0;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tol * scale) << what << " " << k;
}

TEST(PrincipalComponents, LongleyAgainstR) {
    RecordBoth();
    ASSERT_EQ(kPc.size(), 2u);
    for (const PcGolden &g : kPc) {
        SCOPED_TRACE(g.correlation ? "correlation" : "covariance");
        const PcOut d = run_pc<double>(g);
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
        const PcOut f = run_pc<float>(g);
        near_all(f.values, g.values, 1e-5, "float values");
        near_all(f.cum, g.cum, 1e-5, "float cumulative");
        near_all(f.se, g.se, 1e-5, "float standard errors");
        // The first two components are well separated in single precision.
        for (int i = 0; i < g.v; ++i)
            for (int j = 0; j < 2; ++j) EXPECT_NEAR(f.vectors[i * g.v + j], g.vectors[i * g.v + j], 1e-4);
    }
    for (const Delivery &d : g_deliveries) ADD_FAILURE() << "unexpected message " << d.code << ": " << d.text;
}

TEST(PrincipalComponents, ClosedCases) {
    RecordBoth();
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
    for (int j = 0; j < 2; ++j) EXPECT_GT(std::max(vec[j], vec[2 + j]), std::fabs(std::min(vec[j], vec[2 + j])) - 1e-15);
    // Covariance then correlation: the last one holds. The correlation
    // errors differ from sqrt(2/df) l.
    double r[] = {1, 0.6, 0.6, 1}, se_cov[2], se_cor[2];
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
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own[0], 2);
    imsl_free_allocated_memory(own);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(PrincipalComponents, ConditionsCarryTheirNames) {
    double val[3], se[3];
    double neg[] = {1, 0, 0, -1};
    double indef[] = {1, 2, 2, 1};
    double ok[] = {2, 0, 0, 1};
    RecordBoth();
    EXPECT_EQ(imsls_d_principal_components(2, neg, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_COV_DIAG_NONNEGATIVE);
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    RecordBoth();
    EXPECT_EQ(imsls_d_principal_components(1, ok, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, val, int64_t{0}), nullptr);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_NVAR_TOO_SMALL_2);
    RecordBoth();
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
    EXPECT_DOUBLE_EQ(se[0], std::sqrt(0.02) * 2);
}

}  // namespace
