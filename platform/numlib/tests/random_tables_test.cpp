// Random numbers, part two: binomial quantities against exact and mpmath
// values (golden/binomial_golden.inc); the samplers by goodness of fit
// against the library's distribution functions (fixed seeds).
#include <gtest/gtest.h>
#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/random_tables.h>
#include <numlib/sfuncs.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gof.h"
#include "recorder.h"

namespace {

struct BinomialCoefficientGolden {
    int64_t n, m;
    double c;
    double f;  // rounded to float; 0 beyond the float range
};
struct BinomialPdfGolden {
    int64_t k, n;
    double p, v;
};
#include "golden/binomial_golden.inc"

constexpr double kMinP = 1e-4;
constexpr int64_t kRet = NUMLIB_OPT_RANDOM_RETURN_USER;

void Reset(int option, int64_t seed) {
    imsls_random_option(option);
    imsls_random_seed_set(seed);
}

std::string LastName() {
    return g_deliveries.empty() ? std::string()
                                : numlib_error_name(g_deliveries.back().half, g_deliveries.back().code);
}

}  // namespace

TEST(NumlibBinomial, CoefficientsExactBelow2To64AndCloseAbove) {
    RecordBoth();
    for (const auto& g : kCoefficientGolden) {
        SCOPED_TRACE(std::to_string(g.n) + " " + std::to_string(g.m));
        const double d = imsls_d_binomial_coefficient(g.n, g.m);
        if (g.c < 18446744073709551616.0)
            EXPECT_EQ(d, g.c);
        else
            EXPECT_NEAR(d / g.c, 1, g.n > 1010 ? 1e-12 : 1e-14);
        if (g.f > 0) {
            const float f = imsls_f_binomial_coefficient(g.n, g.m);
            if (g.f < 18446744073709551616.0)
                EXPECT_EQ(f, static_cast<float>(g.f));
            else
                EXPECT_NEAR(f / g.f, 1, 1e-7);
        }
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibBinomial, CoefficientOutsideTheRangeIsZeroAndOverflowIsFatal) {
    RecordBoth();
    EXPECT_EQ(imsls_d_binomial_coefficient(5, 6), 0);
    EXPECT_EQ(imsls_d_binomial_coefficient(5, -1), 0);
    EXPECT_EQ(imsls_f_binomial_coefficient(0, 1), 0);
    EXPECT_TRUE(g_deliveries.empty());
    struct Case {
        bool dbl;
        int64_t n, m;
    } cases[] = {{true, 1100, 550}, {false, 132, 66}, {true, 2000, 1000}};
    for (const Case& c : cases) {
        RecordBoth();
        const double v = c.dbl ? imsls_d_binomial_coefficient(c.n, c.m) : imsls_f_binomial_coefficient(c.n, c.m);
        EXPECT_TRUE(std::isinf(v)) << c.n;
        EXPECT_EQ(LastName(), "STAT_BINOMIAL_OVERFLOW");
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
    }
    EXPECT_EQ(imsls_f_binomial_coefficient(131, 65), static_cast<float>(imsls_d_binomial_coefficient(131, 65)));
    RecordBoth();
    EXPECT_TRUE(std::isnan(imsls_d_binomial_coefficient(-1, 0)));
    EXPECT_EQ(LastName(), "STAT_NEED_N_GE_ZERO");
}

TEST(NumlibBinomial, ProbabilitiesMatchMpmathIncludingFarTails) {
    RecordBoth();
    for (const auto& g : kPdfGolden) {
        SCOPED_TRACE(std::to_string(g.k) + " " + std::to_string(g.n) + " " + std::to_string(g.p));
        const double v = imsls_d_binomial_pdf(g.k, g.n, g.p);
        EXPECT_NEAR(v / g.v, 1, 1e-13);
    }
    EXPECT_NEAR(imsls_f_binomial_pdf(3, 10, 0.3f) / 0.266827932f, 1, 1e-6);
    EXPECT_EQ(imsls_d_binomial_pdf(-1, 10, 0.3), 0);
    EXPECT_EQ(imsls_d_binomial_pdf(11, 10, 0.3), 0);
    EXPECT_EQ(imsls_d_binomial_pdf(0, 10, 0), 1);
    EXPECT_EQ(imsls_d_binomial_pdf(10, 10, 1), 1);
    EXPECT_EQ(imsls_d_binomial_pdf(9, 10, 1), 0);
    EXPECT_EQ(imsls_d_binomial_pdf(0, 0, 0.4), 1);
    EXPECT_TRUE(g_deliveries.empty());
    struct Bad {
        int64_t n;
        double p;
        const char* name;
    } bad[] = {{-1, 0.5, "STAT_NEED_N_GE_ZERO"},
               {10, -0.1, "STAT_BAD_PROBABILITY_VALUE"},
               {10, 1.5, "STAT_BAD_PROBABILITY_VALUE"},
               {10, std::numeric_limits<double>::quiet_NaN(), "STAT_BAD_PROBABILITY_VALUE"}};
    for (const Bad& b : bad) {
        RecordBoth();
        EXPECT_TRUE(std::isnan(imsls_d_binomial_pdf(1, b.n, b.p)));
        EXPECT_EQ(LastName(), b.name);
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
    }
}

TEST(NumlibRandomOrder, TheLargestOfNFollowsXToTheN) {
    RecordBoth();
    Reset(1, 4242);
    const int n = 7;
    std::vector<double> x(20000);
    for (double& v : x) imsls_d_random_order_uniform(n, n, n, kRet, &v, NUMLIB_END);
    EXPECT_GT(ks_pvalue(x, [](double t) { return std::pow(t, n); }), kMinP);
    // The third of 10: Beta(3, 8); and normal ones through the inverse normal.
    for (double& v : x) imsls_d_random_order_uniform(3, 3, 10, kRet, &v, NUMLIB_END);
    EXPECT_GT(ks_pvalue(x, [](double t) { return imsls_d_beta_cdf(t, 3, 8); }), kMinP);
    for (double& v : x) imsls_d_random_order_normal(1, 1, 5, kRet, &v, NUMLIB_END);
    EXPECT_GT(ks_pvalue(x, [](double t) { return 1 - std::pow(1 - imsls_d_normal_cdf(t), 5); }), kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrder, RunsAreSortedAndEachPositionHasItsLaw) {
    RecordBoth();
    Reset(3, 99);
    // Statistics 4 to 9 of 12, by rows; column j follows Beta(4 + j, 9 - j).
    const int rows = 20000, k = 6;
    std::vector<double> all(rows * k);
    for (int r = 0; r < rows; ++r) imsls_d_random_order_uniform(4, 9, 12, kRet, &all[r * k], NUMLIB_END);
    for (int j = 0; j < k; ++j) {
        std::vector<double> col(rows);
        for (int r = 0; r < rows; ++r) col[r] = all[r * k + j];
        EXPECT_GT(ks_pvalue(col, [j](double t) { return imsls_d_beta_cdf(t, 4 + j, 9 - j); }), kMinP) << j;
    }
    for (int r = 0; r < rows; ++r)
        for (int j = 1; j < k; ++j) ASSERT_LE(all[r * k + j - 1], all[r * k + j]);
    float f[3];
    imsls_f_random_order_normal(1, 3, 3, kRet, f, NUMLIB_END);
    EXPECT_TRUE(f[0] <= f[1] && f[1] <= f[2]);
    // A block handed out when 14280 is left out.
    double* h = imsls_d_random_order_uniform(2, 5, 5, NUMLIB_END);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h[0] > 0 && h[3] < 1);
    imsl_free_allocated_memory(h);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrder, HugeSamplesReturnAtOnceAndBadOrdersAreFatal) {
    RecordBoth();
    Reset(1, 5);
    float lo = -1;
    imsls_f_random_order_uniform(1, 1, 2147483647, kRet, &lo, NUMLIB_END);
    EXPECT_GT(lo, 0);
    EXPECT_LT(lo, 1e-7);
    double top = 0;
    imsls_d_random_order_uniform(2147483647, 2147483647, 2147483647, kRet, &top, NUMLIB_END);
    EXPECT_GT(top, 1 - 1e-7);
    EXPECT_LT(top, 1);
    EXPECT_TRUE(g_deliveries.empty());
    const int64_t bad[][3] = {{0, 1, 5}, {3, 2, 5}, {2, 6, 5}, {1, 1, 0}};
    for (const auto& b : bad) {
        RecordBoth();
        double out = 7;
        EXPECT_EQ(imsls_d_random_order_uniform(b[0], b[1], b[2], kRet, &out, NUMLIB_END), nullptr);
        EXPECT_EQ(out, 7);
        EXPECT_EQ(LastName(), "STAT_BAD_FIRST_LAST");
    }
    RecordBoth();
    double out = 0;
    imsls_d_random_order_uniform(1, 1, int64_t{1} << 32, kRet, &out, NUMLIB_END);
    EXPECT_EQ(LastName(), "STAT_INTEGER_OUT_OF_RANGE");
}

namespace {

std::vector<double> Draws(int n) {
    std::vector<double> u(static_cast<size_t>(n));
    imsls_d_random_uniform(n, kRet, u.data(), NUMLIB_END);
    return u;
}

}  // namespace

TEST(NumlibGeneratorTables, SavedStateRestoresTheStream) {
    RecordBoth();
    for (int option : {2, 4, 7}) {
        SCOPED_TRACE(option);
        Reset(option, 123457);
        Draws(10);  // the tables filled and moved on
        const int64_t seed = imsls_random_seed_get();
        std::vector<int64_t> g(1565);
        std::vector<double> s(128);
        imsls_random_GFSR_table_get(nullptr, kRet, g.data(), NUMLIB_END);
        imsls_d_random_table_get(nullptr, kRet, s.data(), NUMLIB_END);
        const std::vector<double> first = Draws(1000);
        imsls_random_seed_set(seed);
        if (option == 7)
            imsls_random_GFSR_table_set(g.data());
        else
            imsls_d_random_table_set(s.data());
        EXPECT_EQ(Draws(1000), first);
    }
    // Under option 7 a register never filled is saved as zeros, which
    // restores as "rebuild from the seed".
    Reset(7, 99);
    std::vector<int64_t> g(1565, 5);
    imsls_random_GFSR_table_get(nullptr, kRet, g.data(), NUMLIB_END);
    EXPECT_EQ(g[0], 0);
    const std::vector<double> first = Draws(100);
    imsls_random_seed_set(99);
    Draws(3);
    imsls_random_seed_set(99);
    imsls_random_GFSR_table_set(g.data());
    EXPECT_EQ(Draws(100), first);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibGeneratorTables, GetReturnsWhatWasSetInBothForms) {
    RecordBoth();
    Reset(2, 777);
    std::vector<double> s(128);
    for (int i = 0; i < 128; ++i) s[i] = (i + 1) / 130.0;
    imsls_d_random_table_set(s.data());
    std::vector<double> back(128);
    imsls_d_random_table_get(nullptr, kRet, back.data(), NUMLIB_END);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(back[i], s[i], 1e-9);
    // Float: rounded toward zero, so never 1 even for the top state.
    s[5] = 2147483646.0 / 2147483647.0;
    imsls_d_random_table_set(s.data());
    float* f = nullptr;
    imsls_f_random_table_get(&f, NUMLIB_END);
    ASSERT_NE(f, nullptr);
    EXPECT_LT(f[5], 1.0f);
    EXPECT_NEAR(f[7], s[7], 1e-7);
    imsl_free_allocated_memory(f);
    // The register: words plus 1, lag positions 96 apart.
    std::vector<int64_t> g(1565);
    for (int i = 0; i < 1563; ++i) g[i] = 1 + (int64_t{i} * 2654435761LL) % 2147483648LL;
    g[1563] = 1500;
    g[1564] = (1499 + 1467) % 1563 + 1;
    imsls_random_GFSR_table_set(g.data());
    std::vector<int64_t> gb(1565);
    imsls_random_GFSR_table_get(nullptr, kRet, gb.data(), NUMLIB_END);
    EXPECT_EQ(gb, g);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibGeneratorTables, BadTablesAreRefusedAndLeaveTheStateAlone) {
    Reset(7, 31);
    std::vector<int64_t> good(1565);
    imsls_random_GFSR_table_get(nullptr, kRet, good.data(), NUMLIB_END);
    Draws(1);
    imsls_random_GFSR_table_get(nullptr, kRet, good.data(), NUMLIB_END);
    struct Case {
        int at;
        int64_t value;
        const char* name;
    } cases[] = {{7, 0, "STAT_NONPOSITIVE_TABLE"},
                 {1562, -4, "STAT_NONPOSITIVE_TABLE"},
                 {3, (int64_t{1} << 31) + 1, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1563, 0, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1563, 1564, "STAT_INTEGER_OUT_OF_RANGE"},
                 {1564, 1, "STAT_INTEGER_OUT_OF_RANGE"}};
    for (const Case& c : cases) {
        RecordBoth();
        std::vector<int64_t> t = good;
        t[c.at] = c.value;
        if (c.at == 1564 && t[1564] == good[1564]) t[1564] = good[1564] % 1563 + 1;
        imsls_random_GFSR_table_set(t.data());
        EXPECT_EQ(LastName(), c.name) << c.at;
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL);
        std::vector<int64_t> now(1565);
        imsls_random_GFSR_table_get(nullptr, kRet, now.data(), NUMLIB_END);
        EXPECT_EQ(now, good);
    }
    for (double bad : {0.0, 1.0, -0.5, std::nan("")}) {
        RecordBoth();
        std::vector<double> s(128, 0.5);
        s[9] = bad;
        imsls_d_random_table_set(s.data());
        EXPECT_EQ(LastName(), "STAT_STRICTLY_POS_TABLE_ELMNTS") << bad;
    }
    RecordBoth();
    imsls_d_random_table_set(nullptr);
    EXPECT_EQ(LastName(), "STAT_UNEXPECTED_NULL_POINTER");
}

TEST(NumlibTwoWayTables, MarginsAreExactAndA2x2CellIsHypergeometric) {
    RecordBoth();
    Reset(1, 8080);
    const int64_t rows[] = {3, 0, 17, 9}, cols[] = {5, 11, 0, 6, 7};
    std::vector<int64_t> t(20);
    for (int rep = 0; rep < 2000; ++rep) {
        ASSERT_NE(imsls_random_table_twoway(4, 5, rows, cols, kRet, t.data(), NUMLIB_END), nullptr);
        for (int i = 0; i < 4; ++i) {
            int64_t s = 0;
            for (int j = 0; j < 5; ++j) {
                ASSERT_GE(t[i * 5 + j], 0);
                s += t[i * 5 + j];
            }
            ASSERT_EQ(s, rows[i]);
        }
        for (int j = 0; j < 5; ++j) {
            int64_t s = 0;
            for (int i = 0; i < 4; ++i) s += t[i * 5 + j];
            ASSERT_EQ(s, cols[j]);
        }
    }
    const int64_t r2[] = {40, 25}, c2[] = {30, 35};
    std::vector<int64_t> cell(100000);
    int64_t four[4];
    for (int64_t& x : cell) {
        imsls_random_table_twoway(2, 2, r2, c2, kRet, four, NUMLIB_END);
        x = four[0];
    }
    EXPECT_GT(chi2_pvalue(cell, [](int64_t k) { return imsls_d_hyper_cdf(k, 40, 30, 65); }, 5), kMinP);
    // Huge totals: nothing is sized by them.
    const int64_t big_r[] = {int64_t{1} << 40, 3}, big_c[] = {5, (int64_t{1} << 40) - 2};
    int64_t* h = imsls_random_table_twoway(2, 2, big_r, big_c, NUMLIB_END);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h[0] + h[1], int64_t{1} << 40);
    EXPECT_EQ(h[0] + h[2], 5);
    imsl_free_allocated_memory(h);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibTwoWayTables, BadTotalsAreFatalAndAFixedTableWarns) {
    const int64_t ok[] = {2, 3}, neg[] = {-1, 6}, other[] = {1, 3}, huge[] = {INT64_MAX, 1};
    struct Case {
        int64_t r, c;
        const int64_t *rt, *ct;
        const char* name;
    } cases[] = {{2, 2, neg, ok, "STAT_BAD_ROW_TOTALS"},
                 {2, 2, ok, neg, "STAT_BAD_COL_TOTALS"},
                 {2, 2, ok, other, "STAT_NE_ROW_COL_TOTALS"},
                 {2, 2, huge, ok, "STAT_BAD_SUM_ROW_TOTALS"},
                 {1, 2, ok, ok, "STAT_INTEGER_OUT_OF_RANGE"}};
    for (const Case& c : cases) {
        RecordBoth();
        int64_t t[4] = {9, 9, 9, 9};
        EXPECT_EQ(imsls_random_table_twoway(c.r, c.c, c.rt, c.ct, kRet, t, NUMLIB_END), nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(t[0], 9);
    }
    RecordBoth();
    const int64_t one[] = {0, 5}, split[] = {2, 3};
    int64_t t[4];
    EXPECT_NE(imsls_random_table_twoway(2, 2, one, split, kRet, t, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_ONLY_ONT_TABLE");
    EXPECT_EQ(imsls_n1rty(1), NUMLIB_WARNING);
    EXPECT_EQ(t[0] + t[1] + t[2] + t[3], 5);
    EXPECT_EQ(t[2], 2);
    EXPECT_EQ(t[3], 3);
}

namespace {

// max |Q^T Q - I| of an n x n matrix by rows.
template <class T>
double OrthogonalityError(const T* q, int n) {
    double worst = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += double(q[k * n + i]) * double(q[k * n + j]);
            worst = std::max(worst, std::fabs(s - (i == j ? 1 : 0)));
        }
    return worst;
}

std::vector<double> SymmetricEigenvalues(std::vector<double> a, int n) {
    std::vector<double> w(static_cast<size_t>(n));
    EXPECT_EQ(LAPACKE_dsyev(LAPACK_ROW_MAJOR, 'N', 'U', n, a.data(), n, w.data()), 0);
    return w;  // ascending
}

}  // namespace

TEST(NumlibRandomOrthogonal, HaarMatricesAreOrthogonalWithTheRightLaw) {
    RecordBoth();
    Reset(1, 31337);
    const int n = 20;
    std::vector<double> q(n * n);
    ASSERT_NE(imsls_d_random_orthogonal_matrix(n, kRet, q.data(), NUMLIB_END), nullptr);
    EXPECT_LT(OrthogonalityError(q.data(), n), 1e-13);
    std::vector<float> qf(n * n);
    imsls_f_random_orthogonal_matrix(n, kRet, qf.data(), NUMLIB_END);
    EXPECT_LT(OrthogonalityError(qf.data(), n), 1e-5);
    // The squared first entry of a Haar matrix of order 5 is Beta(1/2, 2).
    std::vector<double> first(20000);
    double m[25];
    for (double& x : first) {
        imsls_d_random_orthogonal_matrix(5, kRet, m, NUMLIB_END);
        x = m[0] * m[0];
    }
    EXPECT_GT(ks_pvalue(first, [](double t) { return imsls_d_beta_cdf(t, 0.5, 2); }), kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrthogonal, CorrelationMatricesHaveUnitDiagonalAndTheEigenvalues) {
    RecordBoth();
    Reset(1, 2718);
    const int n = 12;
    std::vector<double> lambda(n);
    double s = 0;
    for (int i = 0; i < n; ++i) s += lambda[i] = 0.05 + i * i;
    for (double& l : lambda) l *= n / s;
    std::sort(lambda.begin(), lambda.end());
    std::vector<double> c(n * n);
    ASSERT_NE(imsls_d_random_orthogonal_matrix(n, kRet, c.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                               lambda.data(), NUMLIB_END),
              nullptr);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c[i * n + i], 1);
        for (int j = 0; j < n; ++j) EXPECT_EQ(c[i * n + j], c[j * n + i]);
    }
    std::vector<double> w = SymmetricEigenvalues(c, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], lambda[i], 1e-12) << i;
    // A given orthogonal matrix (a permutation) in place of a random one.
    std::vector<double> p(n * n, 0);
    for (int i = 0; i < n; ++i) p[i * n + (i + 3) % n] = 1;
    imsls_d_random_orthogonal_matrix(n, kRet, c.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES}, lambda.data(),
                                     int64_t{NUMLIB_OPT_RANDOM_A_MATRIX}, p.data(), NUMLIB_END);
    w = SymmetricEigenvalues(c, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], lambda[i], 1e-12) << i;
    std::vector<float> lf(lambda.begin(), lambda.end()), cf(n * n);
    float fs = 0;
    for (float x : lf) fs += x;
    lf[0] += n - fs;
    ASSERT_NE(imsls_f_random_orthogonal_matrix(n, kRet, cf.data(), int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                               lf.data(), NUMLIB_END),
              nullptr);
    EXPECT_EQ(cf[0], 1.0f);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandomOrthogonal, TheFourEigenvalueConditions) {
    const double negative[] = {2.5, -0.5, 1}, off[] = {1, 1, 1.1}, equal[] = {1, 1, 1}, ok[] = {0.5, 1, 1.5};
    const double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const double* eig;
        const double* given;
        const char* name;
    } cases[] = {{negative, nullptr, "STAT_EIGENVALUE_NOT_POS"},
                 {off, nullptr, "STAT_BAD_EIG_SUM"},
                 {equal, nullptr, "STAT_EIGS_NOT_DIFFERENT"},
                 {nullptr, a, "STAT_EIG_AND_A_MATRIX"}};
    for (const Case& c : cases) {
        RecordBoth();
        double out[9] = {7};
        double* r = c.eig ? imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES},
                                                             c.eig, NUMLIB_END)
                          : imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_A_MATRIX},
                                                             c.given, NUMLIB_END);
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(out[0], 7);
    }
    RecordBoth();
    double out[9];
    EXPECT_EQ(imsls_d_random_orthogonal_matrix(1, kRet, out, NUMLIB_END), nullptr);
    EXPECT_EQ(LastName(), "STAT_BAD_MATRIX_ORDER");
    RecordBoth();
    EXPECT_NE(imsls_d_random_orthogonal_matrix(3, kRet, out, int64_t{NUMLIB_OPT_RANDOM_EIGENVALUES}, ok, NUMLIB_END),
              nullptr);
    EXPECT_TRUE(g_deliveries.empty());
}
