// Robust within-group covariances: the M-estimate against an independent
// iteration in R (golden/robust_cov.R), the estimating equations at the
// result, affine equivariance, resistance to gross outliers, the pooled
// matrix as the cut-off grows, the start choices, frequencies as repeated
// rows, and the conditions the entry reports.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/robust_covariance.h>

#include "golden/pooled_golden.inc"
#include "golden/robust_cov_golden.inc"
#include "recorder.h"

namespace {

// Calls the robust covariance entry through its variadic interface and checks both the numbers it
// returns and the conditions it raises. The data helpers build rows with the group label in front,
// Robust adds the return buffer and the closing 0, and the results are compared with golden
// values, with a second call, or with an iteration step recomputed here. Conditions are read from
// the shared recorder: RecordBoth comes before the calls of interest and g_deliveries is inspected
// after them, so that order has to be kept. The expected counts of deliveries hold only if nothing
// else raises a condition in between.
constexpr int64_t kEnd = 0;
constexpr int64_t kRet = NUMLIB_OPT_STAT_RETURN_USER;

// The entry with the caller's result, then `opts`, then the closing 0.
template <class T, class... A>
T *Robust(int64_t nr, int64_t nv, T *x, int64_t ng, T *out, A... opts) {
    // The element type of x picks the entry, so a float array cannot reach the double entry. The
    // options go on unchanged in the caller's order, which matters where a later option overrides
    // an earlier one.
    if constexpr (std::is_same_v<T, double>)
        return imsls_d_robust_covariances(nr, nv, x, ng, kRet, out, opts..., kEnd);
    else
        return imsls_f_robust_covariances(nr, nv, x, ng, kRet, out, opts..., kEnd);
}

int64_t I(int64_t v) { return v; }

std::vector<double> Iris() {
    // 150 rows of 5 columns, stored by rows. The library fills the caller's buffer and must return
    // that same address.
    std::vector<double> x(150 * 5);
    EXPECT_EQ(imsls_d_data_sets(1, kRet, x.data(), kEnd), x.data());
    return x;
}

// Species (column 4) first, then the four measurements.
std::vector<double> IrisGroupFirst() {
    // Calls without column options take the group from column 0 and the variables from the columns
    // after it, so the species has to move from column 4 to the front. Row i becomes x[i*5+4],
    // x[i*5], ..., x[i*5+3].
    const std::vector<double> x = Iris();
    std::vector<double> y;
    for (std::size_t i = 0; i < 150; ++i) {
        y.push_back(x[i * 5 + 4]);
        for (std::size_t j = 0; j < 4; ++j) y.push_back(x[i * 5 + j]);
    }
    return y;
}

// Stack loss: air flow, water temperature, acid concentration, stack loss.
const double kStack[21][4] = {
    {80, 27, 89, 42}, {80, 27, 88, 37}, {75, 25, 90, 37}, {62, 24, 87, 28}, {62, 22, 87, 18}, {62, 23, 87, 18},
    {62, 24, 93, 19}, {62, 24, 93, 20}, {58, 23, 87, 15}, {58, 18, 80, 14}, {58, 18, 89, 14}, {58, 17, 88, 13},
    {58, 18, 82, 11}, {58, 19, 93, 12}, {50, 18, 89, 8},  {50, 18, 86, 7},  {50, 19, 72, 8},  {50, 19, 79, 8},
    {50, 20, 80, 9},  {56, 20, 82, 15}, {70, 20, 91, 15},
};

// The allowance is tol * (1 + |want|), which is absolute near zero and relative for large values:
// want 0 allows tol, want 99 allows 100 tol. The length comes from `want`, so `got` must hold at
// least that many values.
void ExpectRel(const double *got, const std::vector<double> &want, double tol, const char *what) {
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol * (1 + std::fabs(want[k]))) << what << " " << k;
}

// The M-estimating equations evaluated at (mu, V): the largest relative
// change one more step would make, computed here without the library.
double FixedPointResidual(const std::vector<double> &x, std::size_t nc, std::size_t nv, const std::vector<int> &grp,
                          const std::vector<double> &mu, const std::vector<double> &V, double pct) {
    // The number of groups follows from the length of mu. Rows of x have nc columns with the label
    // first, hence the 1 + j below, and grp holds the groups counted from 0, unlike the labels in
    // the data.
    const std::size_t n = grp.size(), ng = mu.size() / nv;
    // V⁻¹ by Gauss-Jordan (small nv).
    std::vector<double> A = V, inv(nv * nv, 0.0);
    for (std::size_t j = 0; j < nv; ++j) inv[j * nv + j] = 1;
    // No row exchanges are made. That works because a positive definite V has positive pivots
    // throughout; a V that is not positive definite could divide by zero here.
    for (std::size_t c = 0; c < nv; ++c) {
        // The pivot is copied first because the loop below overwrites its place in A; dividing by
        // the element itself would change the divisor halfway. The factor f is copied for the same
        // reason.
        const double p = A[c * nv + c];
        for (std::size_t j = 0; j < nv; ++j) A[c * nv + j] /= p, inv[c * nv + j] /= p;
        for (std::size_t r = 0; r < nv; ++r)
            if (r != c) {
                const double f = A[r * nv + c];
                for (std::size_t j = 0; j < nv; ++j) A[r * nv + j] -= f * A[c * nv + j], inv[r * nv + j] -= f * inv[c * nv + j];
            }
    }
    // χ² quantile by bisection on the regularised gamma (nv = 2: closed form).
    EXPECT_EQ(nv, 2u);
    // With two variables P(χ²_2 > c²) is exp(-c²/2), which inverts directly. At pct 95, c2 is
    // 5.991 and k is 2.448; the two parts of beta are then 0.800 and 0.150 and add up to 0.95.
    const double c2 = -2 * std::log(1 - pct / 100), k = std::sqrt(c2);
    // β for nv = 2: P(χ²_4 ≤ c²) + (c²/2)·P(χ²_2 > c²).
    const double e = std::exp(-c2 / 2), beta = (1 - e * (1 + c2 / 2)) + c2 / 2 * e;
    std::vector<double> s1(ng, 0), m1(ng * nv, 0), V1(nv * nv, 0), r(nv);
    std::vector<double> u2(n);
    // The first pass takes distances from the given mu and V and forms both sets of weights. A row
    // at distance 2k gets mean weight 0.5 and scatter weight 0.25 / beta, so distant rows lose
    // influence on the scatter faster than on the means.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = static_cast<std::size_t>(grp[i]);
        for (std::size_t j = 0; j < nv; ++j) r[j] = x[i * nc + 1 + j] - mu[g * nv + j];
        double d2 = 0;
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < nv; ++b) d2 += r[a] * inv[a * nv + b] * r[b];
        const double d = std::sqrt(d2), u1 = d > k ? k / d : 1;
        u2[i] = (d2 > c2 ? c2 / d2 : 1) / beta;
        s1[g] += u1;
        for (std::size_t j = 0; j < nv; ++j) m1[g * nv + j] += u1 * x[i * nc + 1 + j];
    }
    for (std::size_t g = 0; g < ng; ++g)
        for (std::size_t j = 0; j < nv; ++j) m1[g * nv + j] /= s1[g];
    // The second pass measures residuals from the new means m1 but keeps the weights u2 found at
    // the old ones. Merging the passes would fail, since m1 is not known until the first has seen
    // the whole of each group.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = static_cast<std::size_t>(grp[i]);
        for (std::size_t j = 0; j < nv; ++j) r[j] = x[i * nc + 1 + j] - m1[g * nv + j];
        for (std::size_t a = 0; a < nv; ++a)
            for (std::size_t b = 0; b < nv; ++b) V1[a * nv + b] += u2[i] * r[a] * r[b];
    }
    // The scatter is divided by rows less groups, the pooled degrees of freedom, and not by the
    // sum of the weights.
    const double df = static_cast<double>(n - ng);
    double res = 0;
    // Each change is divided by the standard deviations of its two variables, which makes the
    // residual free of units and comparable with a tolerance.
    for (std::size_t a = 0; a < nv; ++a)
        for (std::size_t b = 0; b < nv; ++b)
            res = std::max(res, std::fabs(V1[a * nv + b] / df - V[a * nv + b]) / std::sqrt(V[a * nv + a] * V[b * nv + b]));
    // Changes in the means are measured in standard deviations of their variable, so they can
    // share one maximum with the scatter.
    for (std::size_t g = 0; g < ng; ++g)
        for (std::size_t j = 0; j < nv; ++j)
            res = std::max(res, std::fabs(m1[g * nv + j] - mu[g * nv + j]) / std::sqrt(V[j * nv + j]));
    return res;
}

// Two groups of correlated bivariate normal rows (group, x1, x2); `bad` of
// them replaced by gross outliers far off the correlation.
std::vector<double> Contaminated(int n, int bad, std::vector<int> &grp) {
    // The fixed seed makes each call draw the same sequence. Data sets of equal n but different
    // `bad` therefore agree in the rows from `bad` on.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> nd;
    std::vector<double> x;
    grp.clear();
    for (int i = 0; i < n; ++i) {
        const int g = i % 2;
        // Both normals are drawn before the outlier test, so replacing a row does not shift the
        // draws of the rows after it.
        const double z1 = nd(rng), z2 = nd(rng);
        // Within a group the variances are 4 and 1.25 and the covariance is 2, a correlation of
        // about 0.89. The group means are (0, 0) and (10, -5).
        double a = 10 * g + 2 * z1, b = -5 * g + z1 + 0.5 * z2;
        // Outliers sit near (40, -40) whatever their group, against the positive correlation.
        // Groups alternate by row, so 40 bad rows put 20 into each of the two.
        if (i < bad) a = 40 + z1, b = -40 + z2;
        // The data carry labels from 1, while grp keeps the same groups from 0 for indexing.
        x.insert(x.end(), {static_cast<double>(g + 1), a, b});
        grp.push_back(g);
    }
    return x;
}

TEST(RobustCovariances, AgainstAnIndependentIteration) {
    std::vector<double> y = IrisGroupFirst();
    // Sizes for 3 groups of 4 variables: 12 means by group, and two 4 by 4 matrices stored by
    // rows.
    double out[16], means[12], u[16], c2 = 0, beta = 0, its = 0, change = -1;
    RecordBoth();
    ASSERT_EQ(Robust<double>(150, 4, y.data(), 3, out, I(NUMLIB_RBCOV_PERCENTAGE), 90.0, I(NUMLIB_RBCOV_TOLERANCE), 1e-12,
                             I(NUMLIB_RBCOV_MAX_ITERATIONS), I(500), I(NUMLIB_COV_GROUP_MEANS), means, I(NUMLIB_COV_U), u,
                             I(NUMLIB_RBCOV_CONSTANTS), &c2, &beta, &its, I(NUMLIB_RBCOV_CHANGE), &change),
              out);
    // An empty record also shows that the iteration met its tolerance within the 500 steps, as
    // running out of steps raises a warning.
    EXPECT_TRUE(g_deliveries.empty());
    ExpectRel(out, RB_IRIS_V, 1e-9, "V");
    ExpectRel(means, RB_IRIS_MEANS, 1e-10, "means");
    // The golden constants start with the squared cut-off and then the consistency divisor, in the
    // order the constants option returns them.
    const std::vector<double> k = RB_IRIS_CONST;
    EXPECT_NEAR(c2, k[0], 1e-13 * k[0]);
    EXPECT_NEAR(beta, k[1], 1e-13);
    EXPECT_GT(its, 2);
    EXPECT_LE(change, 1e-12);
    // U'U gives the result back.
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Multiplying the transpose by the factor runs over rows q of u. The entries below the
            // diagonal must be exact zeros, not just small, so a caller can use the whole square
            // array as an upper triangle.
            double s = 0;
            for (int q = 0; q < 4; ++q) s += u[q * 4 + a] * u[q * 4 + b];
            EXPECT_NEAR(s, out[a * 4 + b], 1e-14) << a << b;
            if (a > b) {
                EXPECT_EQ(u[a * 4 + b], 0.0);
            }
        }
    // Single precision with the data read as floats.
    std::vector<float> yf(y.begin(), y.end());
    // The looser 2e-5 allows for the data and the result both being rounded to single precision.
    float of[16];
    ASSERT_EQ(Robust<float>(150, 4, yf.data(), 3, of, I(NUMLIB_RBCOV_PERCENTAGE), 90.0, I(NUMLIB_RBCOV_TOLERANCE), 1e-9),
              of);
    const std::vector<double> want = RB_IRIS_V;
    for (int q = 0; q < 16; ++q) EXPECT_NEAR(of[q], want[static_cast<std::size_t>(q)], 2e-5) << q;
}

TEST(RobustCovariances, WeightsColumnsAndTheConsistencyDivisor) {
    // Weights 1, 2, 3, ... in column 0, a constant group in column 5, the
    // variables in columns 1 to 4; a frequency column is absent.
    std::vector<double> x;
    // Each row has 6 columns: weight, four variables, group. The weights cycle 1, 2, 3 with the
    // row index, so dropping or misplacing them would change the result.
    for (int i = 0; i < 21; ++i) {
        x.push_back(1 + i % 3);
        for (double v : kStack[i]) x.push_back(v);
        x.push_back(1);
    }
    int64_t cols[] = {1, 2, 3, 4};
    // Runs the same data with the raw weights choice off and on; each setting has its own golden
    // matrix, means and constants.
    for (const int64_t raw : {0, 1}) {
        SCOPED_TRACE(raw);
        double out[16], means[4], c[3];
        RecordBoth();
        // The column option takes the group column, the variable columns, the frequency column and
        // the weight column in that order. Here they are 5, {1, 2, 3, 4}, -1 for no frequencies,
        // and 0. The column count of 6 must be given too, as the rows are wider than group plus
        // variables.
        ASSERT_EQ(Robust<double>(21, 4, x.data(), 1, out, I(NUMLIB_COV_X_COL_DIM), I(6), I(NUMLIB_COV_X_INDICES), I(5), cols,
                                 I(-1), I(0), I(NUMLIB_RBCOV_PERCENTAGE), 80.0, I(NUMLIB_RBCOV_TOLERANCE), 1e-12,
                                 I(NUMLIB_RBCOV_MAX_ITERATIONS), I(1000), I(NUMLIB_RBCOV_RAW_WEIGHTS), raw,
                                 I(NUMLIB_COV_GROUP_MEANS), means, I(NUMLIB_RBCOV_CONSTANTS), &c[0], &c[1], &c[2]),
                  out);
        EXPECT_TRUE(g_deliveries.empty());
        ExpectRel(out, raw ? std::vector<double>(RB_STACK_RAW_V) : std::vector<double>(RB_STACK_V), 1e-9, "V");
        ExpectRel(means, raw ? std::vector<double>(RB_STACK_RAW_MEANS) : std::vector<double>(RB_STACK_MEANS), 1e-10,
                  "means");
        // The comparison runs over the length of the golden vector, so an entry of c beyond that
        // length is not checked.
        ExpectRel(c, raw ? std::vector<double>(RB_STACK_RAW_CONST) : std::vector<double>(RB_STACK_CONST), 1e-13, "constants");
    }
}

TEST(RobustCovariances, EquationsHoldAndGrossOutliersMoveItLittle) {
    std::vector<int> grp;
    // Both calls fill grp, and with the same content: membership depends only on the row's parity,
    // not on whether the row was replaced.
    const std::vector<double> clean = Contaminated(400, 0, grp), dirty = Contaminated(400, 40, grp);
    const double tol = 1e-6;
    double Vc[4], Vd[4], mc[4], md[4], Pc[4], Pd[4];
    // The entry takes a non-const pointer, so it gets copies and the residual check below reads
    // the untouched originals.
    std::vector<double> cl = clean, di = dirty;
    RecordBoth();
    Robust<double>(400, 2, cl.data(), 2, Vc, I(NUMLIB_RBCOV_TOLERANCE), tol, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(300),
                   I(NUMLIB_COV_GROUP_MEANS), mc);
    Robust<double>(400, 2, di.data(), 2, Vd, I(NUMLIB_RBCOV_TOLERANCE), tol, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(300),
                   I(NUMLIB_COV_GROUP_MEANS), md);
    EXPECT_TRUE(g_deliveries.empty());
    // The estimating equations hold at both results (95 percent point).
    EXPECT_LT(FixedPointResidual(clean, 3, 2, grp, {mc, mc + 4}, {Vc, Vc + 4}, 95), 10 * tol);
    // The cut-off passed here has to match the entry's default, as the calls above set no
    // percentage.
    EXPECT_LT(FixedPointResidual(dirty, 3, 2, grp, {md, md + 4}, {Vd, Vd + 4}, 95), 10 * tol);
    // 10 % gross outliers: the classical pooled matrix grows many times over,
    // the robust one stays near its clean value.
    imsls_d_pooled_covariances(400, 2, cl.data(), 2, kRet, Pc, kEnd);
    imsls_d_pooled_covariances(400, 2, di.data(), 2, kRet, Pd, kEnd);
    // Frobenius distance relative to the second matrix, so the clean result belongs in second
    // place.
    auto rel = [](const double *a, const double *b) {
        double num = 0, den = 0;
        for (int q = 0; q < 4; ++q) num += (a[q] - b[q]) * (a[q] - b[q]), den += b[q] * b[q];
        return std::sqrt(num / den);
    };
    // In group 0, 20 of 200 rows near 40 add about 0.1 * 0.9 * 1600 = 144 to the variance of x1,
    // against 4 in clean data. That is why the classical limit can be as high as 10 while the
    // robust one is 0.5.
    EXPECT_GT(rel(Pd, Pc), 10);
    EXPECT_LT(rel(Vd, Vc), 0.5);
    EXPECT_GT(Vd[1] / std::sqrt(Vd[0] * Vd[3]), 0.5);  // the correlation keeps its sign
    // The outliers have opposite signs in the two variables, so they pull the classical covariance
    // below zero.
    EXPECT_LT(Pd[1] / std::sqrt(Pd[0] * Pd[3]), 0);
}

TEST(RobustCovariances, AffineEquivariant) {
    std::vector<int> grp;
    const std::vector<double> x = Contaminated(200, 15, grp);
    // y = A x + b for each row.
    const double A[2][2] = {{2, -1}, {0.5, 3}}, b[2] = {1e3, -7};
    // Both sets start as copies so the labels in column 0 stay equal; the loop overwrites the two
    // variables of y and reads them from x, never from values already transformed.
    std::vector<double> y = x, xx = x;
    for (std::size_t i = 0; i < 200; ++i)
        for (int r = 0; r < 2; ++r)
            y[i * 3 + 1 + static_cast<std::size_t>(r)] = A[r][0] * x[i * 3 + 1] + A[r][1] * x[i * 3 + 2] + b[r];
    double Vx[4], Vy[4], mx[4], my[4];
    // The tight tolerance brings both runs close to their fixed points, so what remains of the
    // difference is rounding and not an early stop.
    Robust<double>(200, 2, xx.data(), 2, Vx, I(NUMLIB_RBCOV_TOLERANCE), 1e-12, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(500),
                   I(NUMLIB_COV_GROUP_MEANS), mx);
    Robust<double>(200, 2, y.data(), 2, Vy, I(NUMLIB_RBCOV_TOLERANCE), 1e-12, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(500),
                   I(NUMLIB_COV_GROUP_MEANS), my);
    // The covariance must become A Vx A' and each mean A m + b. The shift b, as large as 1000,
    // must leave no trace in the covariance.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            double want = 0;
            for (int p = 0; p < 2; ++p)
                for (int q = 0; q < 2; ++q) want += A[r][p] * Vx[p * 2 + q] * A[c][q];
            // The added 1e-9 keeps the check meaningful should an expected entry lie near zero.
            EXPECT_NEAR(Vy[r * 2 + c], want, 1e-9 * std::fabs(want) + 1e-9) << r << c;
        }
        for (int g = 0; g < 2; ++g) {
            const double want = A[r][0] * mx[g * 2] + A[r][1] * mx[g * 2 + 1] + b[r];
            EXPECT_NEAR(my[g * 2 + r], want, 1e-9 * std::fabs(want)) << g << r;
        }
    }
}

// With so high a cut-off no iris row is downweighted and the consistency divisor is almost 1, so
// the classical pooled result must come back. Exactly 100 is refused, as Conditions shows.
TEST(RobustCovariances, TheCutOffNear100GivesThePooledMatrix) {
    std::vector<double> y = IrisGroupFirst();
    double out[16], means[12], gw[3], sw = 0;
    int64_t counts[3];
    Robust<double>(150, 4, y.data(), 3, out, I(NUMLIB_RBCOV_PERCENTAGE), 99.99999, I(NUMLIB_COV_GROUP_MEANS), means,
                   I(NUMLIB_COV_GROUP_COUNTS), counts, I(NUMLIB_COV_GROUP_WEIGHTS), gw, I(NUMLIB_COV_SUM_WEIGHTS), &sw);
    ExpectRel(out, POOLED_IRIS, 1e-6, "V");
    ExpectRel(means, POOLED_IRIS_MEANS, 1e-14, "means");
    // Each species has 50 rows. Without a weight column a row weighs 1, so group weights equal the
    // counts and their sum is 150.
    for (int g = 0; g < 3; ++g) {
        EXPECT_EQ(counts[g], 50);
        EXPECT_EQ(gw[g], 50);
    }
    EXPECT_EQ(sw, 150);
}

TEST(RobustCovariances, TheLastStartChoiceDecides) {
    std::vector<int> grp;
    std::vector<double> x = Contaminated(100, 10, grp);
    // One step from each start: three different results.
    double cl[4], md[4], gv[4], conv[4], cm[4], its = 0, c2, beta, change = 1;
    // These are the population means and covariance that Contaminated draws its regular rows from,
    // which makes the given start plausible yet different from the two computed from the data.
    const double given_means[] = {0, 0, 10, -5}, given_cov[] = {4, 2, 2, 1.25};
    // A limit of one iteration stops before the start is forgotten, so the output identifies the
    // start used. Running out of iterations is expected here: exactly one delivery, with that
    // code. An ASSERT failing inside the lambda leaves only the lambda.
    auto one = [&](double *out, auto... start) {
        RecordBoth();
        Robust<double>(100, 2, x.data(), 2, out, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(1), start...);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_MAXIT_EXCEEDED);
    };
    one(cl);
    one(md, I(NUMLIB_RBCOV_START_MEDIANS));
    one(gv, I(NUMLIB_RBCOV_START_GIVEN), given_means, given_cov);
    // The three results must differ pairwise, or the table below could not tell which start was
    // used.
    EXPECT_NE(cl[0], md[0]);
    EXPECT_NE(cl[0], gv[0]);
    EXPECT_NE(md[0], gv[0]);
    // Each order lists start options as passed, and `want` is the result of the last one alone.
    // For {2, 1} the given start comes first and medians second, so md is expected.
    const struct {
        std::vector<int64_t> order;  // 0 classical, 1 medians, 2 given
        const double *want;
    } cases[] = {{{1, 0}, cl}, {{0, 1}, md}, {{2, 1}, md}, {{1, 2}, gv}, {{0, 1, 2}, gv}, {{2, 0}, cl}};
    for (const auto &c : cases) {
        double out[4];
        // Serves entries 0 and 1 only. The given start needs two extra arguments, and the argument
        // list is fixed at compile time, so its positions are written out in the branches below.
        auto code = [&](std::size_t k) {
            return c.order[k] == 0 ? I(NUMLIB_RBCOV_START_CLASSICAL) : I(NUMLIB_RBCOV_START_MEDIANS);
        };
        // The given start takes its two addresses; the others none.
        if (c.order.size() == 2 && c.order[0] == 2)
            one(out, I(NUMLIB_RBCOV_START_GIVEN), given_means, given_cov, code(1));
        else if (c.order.size() == 2 && c.order[1] == 2)
            one(out, code(0), I(NUMLIB_RBCOV_START_GIVEN), given_means, given_cov);
        else if (c.order.size() == 3)
            one(out, code(0), code(1), I(NUMLIB_RBCOV_START_GIVEN), given_means, given_cov);
        else
            one(out, code(0), code(1));
        // Exact equality is right here: an overridden start must leave nothing behind, so the same
        // arithmetic runs as in the single-start call.
        for (int q = 0; q < 4; ++q) EXPECT_EQ(out[q], c.want[q]) << q;
    }
    // Every start reaches the same estimate; from the estimate itself one
    // step suffices.
    RecordBoth();
    Robust<double>(100, 2, x.data(), 2, conv, I(NUMLIB_RBCOV_TOLERANCE), 1e-12, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(500),
                   I(NUMLIB_COV_GROUP_MEANS), cm);
    // The start code goes into the variadic list as it is, so it must be an int64_t and not an
    // int.
    for (const int64_t start : {int64_t{NUMLIB_RBCOV_START_CLASSICAL}, int64_t{NUMLIB_RBCOV_START_MEDIANS}}) {
        double out[4];
        Robust<double>(100, 2, x.data(), 2, out, start, I(NUMLIB_RBCOV_TOLERANCE), 1e-12, I(NUMLIB_RBCOV_MAX_ITERATIONS),
                       I(500));
        // Compared within 1e-9 and not exactly, because different starts approach the same limit
        // along different paths.
        for (int q = 0; q < 4; ++q) EXPECT_NEAR(out[q], conv[q], 1e-9 * std::fabs(conv[q])) << q;
    }
    double again[4];
    // The start is an estimate converged to 1e-12 while this call asks for 1e-8, so the first step
    // already meets the tolerance.
    Robust<double>(100, 2, x.data(), 2, again, I(NUMLIB_RBCOV_START_GIVEN), cm, conv, I(NUMLIB_RBCOV_TOLERANCE), 1e-8,
                   I(NUMLIB_RBCOV_CONSTANTS), &c2, &beta, &its, I(NUMLIB_RBCOV_CHANGE), &change);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(its, 1);
    EXPECT_LT(change, 1e-10);
}

TEST(RobustCovariances, FrequenciesCountAsRepeatedRows) {
    // (group, frequency, x1, x2): a frequency of 3 against the row three times;
    // a frequency of 0 against the row left out.
    std::vector<double> f = {1, 1, 1, 2, 1, 3, 2, 4, 1, 2, 5, 1, 1, 1, 9, 9, 1, 0, 90, -90, 2, 1, 8, 3, 2, 1, 7, 1,
                             2, 2, 6, 3, 2, 1, 5, 5, 1, 1, 4, 1, 1, 1, 0, 5, 2, 1, 9, 0, 1, 1, 2, 8};
    // Expands the 13 rows into 16 by repeating each as often as its frequency says. The row (90,
    // -90) has frequency 0 and disappears; if it were used, it would pull group 1 far off.
    std::vector<double> r;
    for (std::size_t i = 0; i < f.size() / 4; ++i)
        for (int k = 0; k < static_cast<int>(f[i * 4 + 1]); ++k) r.insert(r.end(), {f[i * 4], f[i * 4 + 2], f[i * 4 + 3]});
    const int64_t nf = static_cast<int64_t>(f.size() / 4), nr = static_cast<int64_t>(r.size() / 3);
    int64_t cols[] = {2, 3}, cf[2], cr[2];
    double Vf[4], Vr[4], mf[4], mr[4];
    RecordBoth();
    // Group column 0, variables in columns 2 and 3, frequencies in column 1, no weight column. The
    // expanded data need none of this, as they already have the default layout.
    Robust<double>(nf, 2, f.data(), 2, Vf, I(NUMLIB_COV_X_COL_DIM), I(4), I(NUMLIB_COV_X_INDICES), I(0), cols, I(1), I(-1),
                   I(NUMLIB_RBCOV_PERCENTAGE), 70.0, I(NUMLIB_RBCOV_TOLERANCE), 1e-12, I(NUMLIB_RBCOV_MAX_ITERATIONS),
                   I(500), I(NUMLIB_COV_GROUP_MEANS), mf, I(NUMLIB_COV_GROUP_COUNTS), cf);
    Robust<double>(nr, 2, r.data(), 2, Vr, I(NUMLIB_RBCOV_PERCENTAGE), 70.0, I(NUMLIB_RBCOV_TOLERANCE), 1e-12,
                   I(NUMLIB_RBCOV_MAX_ITERATIONS), I(500), I(NUMLIB_COV_GROUP_MEANS), mr, I(NUMLIB_COV_GROUP_COUNTS), cr);
    EXPECT_TRUE(g_deliveries.empty());
    for (int q = 0; q < 4; ++q) {
        EXPECT_NEAR(Vf[q], Vr[q], 1e-10 * std::fabs(Vr[q])) << q;
        EXPECT_NEAR(mf[q], mr[q], 1e-10 * std::fabs(mr[q])) << q;
    }
    // Counts are sums of frequencies, not numbers of rows: 10 and 6 here, although the first group
    // has 8 rows in f.
    EXPECT_EQ(cf[0], cr[0]);
    EXPECT_EQ(cf[1], cr[1]);
    // The medians start treats frequencies the same way.
    Robust<double>(nf, 2, f.data(), 2, Vf, I(NUMLIB_COV_X_COL_DIM), I(4), I(NUMLIB_COV_X_INDICES), I(0), cols, I(1), I(-1),
                   I(NUMLIB_RBCOV_START_MEDIANS), I(NUMLIB_RBCOV_MAX_ITERATIONS), I(1));
    // One iteration from the medians keeps the start visible in the result. A full run would hide
    // a median that ignored the frequencies.
    Robust<double>(nr, 2, r.data(), 2, Vr, I(NUMLIB_RBCOV_START_MEDIANS), I(NUMLIB_RBCOV_MAX_ITERATIONS), I(1));
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(Vf[q], Vr[q], 1e-12 * std::fabs(Vr[q])) << q;
}

TEST(RobustCovariances, Conditions) {
    // (group, x1, x2), two groups.
    double x[] = {1, 1, 2, 1, 2, 3.5, 1, 4, 4, 2, 5, 1, 2, 6, 3, 2, 8, 2.5}, out[4] = {7, 7, 7, 7};
    // The matrix {1, 2, 2, 1} has determinant 1 - 4 = -3, so it is symmetric but not positive
    // definite.
    double notpd[] = {1, 2, 2, 1}, m0[] = {2, 3, 6, 2};
    // The data have columns 0 to 2, so column 3 is the first one outside.
    int64_t bad_cols[] = {1, 3};
    // The lambdas capture nothing so that they convert to a plain function pointer. What a case
    // needs, be it data, output, start or columns, therefore comes in as an argument, used or not.
    struct Case {
        const char *what;
        int64_t code;
        double *(*call)(double *, double *, double *, double *, int64_t *);
    };
    const Case cases[] = {
        {"no rows", NUMLIB_STAT_NOBS_LESS_THAN_ONE,
         [](double *x, double *o, double *, double *, int64_t *) { return Robust<double>(0, 2, x, 2, o); }},
        {"no variables", NUMLIB_STAT_NVAR_LT_1,
         [](double *x, double *o, double *, double *, int64_t *) { return Robust<double>(6, 0, x, 2, o); }},
        {"no groups", NUMLIB_STAT_BAD_N_GROUPS,
         [](double *x, double *o, double *, double *, int64_t *) { return Robust<double>(6, 2, x, 0, o); }},
        {"maxit 0", NUMLIB_STAT_NEED_POSITIVE_MXITER,
         [](double *x, double *o, double *, double *, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_MAX_ITERATIONS), I(0));
         }},
        {"percentage 100", NUMLIB_STAT_RBCOV_1,
         [](double *x, double *o, double *, double *, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_PERCENTAGE), 100.0);
         }},
        {"percentage 0", NUMLIB_STAT_RBCOV_1,
         [](double *x, double *o, double *, double *, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_PERCENTAGE), 0.0);
         }},
        {"percentage NaN", NUMLIB_STAT_RBCOV_1,
         [](double *x, double *o, double *, double *, int64_t *) {
             // NaN gets its own case because it compares false with both limits, so a check
             // written as "too small or too large" would let it through.
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_PERCENTAGE), std::nan(""));
         }},
        {"tolerance 0", NUMLIB_STAT_RBCOV_2,
         [](double *x, double *o, double *, double *, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_TOLERANCE), 0.0);
         }},
        {"weights choice 2", NUMLIB_STAT_ILLEGAL_OPT_ARG,
         [](double *x, double *o, double *, double *, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_RAW_WEIGHTS), I(2));
         }},
        {"start not positive definite", NUMLIB_STAT_RBCOV_3,
         [](double *x, double *o, double *m, double *c, int64_t *) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_RBCOV_START_GIVEN), m, c);
         }},
        {"variable column past the data", NUMLIB_STAT_WRONG_COLUMN_3,
         [](double *x, double *o, double *, double *, int64_t *cols) {
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_COV_X_INDICES), I(0), cols, I(-1), I(-1));
         }},
        {"group column -1", NUMLIB_STAT_WRONG_COLUMN_3,
         [](double *x, double *o, double *, double *, int64_t *) {
             // For frequencies and weights -1 means absent, but a group column is required, so -1
             // is an error there.
             int64_t c[] = {1, 2};
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_COV_X_INDICES), I(-1), c, I(-1), I(-1));
         }},
        {"weight column 3", NUMLIB_STAT_WRONG_COLUMN_3,
         [](double *x, double *o, double *, double *, int64_t *) {
             int64_t c[] = {1, 2};
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_COV_X_INDICES), I(0), c, I(-1), I(3));
         }},
        {"columns overflow", NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
         [](double *x, double *o, double *, double *, int64_t *) {
             // The shift is done in 64 bits. The array has just 18 values, so the call must refuse
             // the dimension before it reads any row by it.
             return Robust<double>(6, 2, x, 2, o, I(NUMLIB_COV_X_COL_DIM), I(int64_t{1} << 30));
         }},
        {"one row per group", NUMLIB_STAT_NO_DEG_FREEDOM,
         [](double *x, double *o, double *, double *, int64_t *) { return Robust<double>(1, 2, x, 2, o); }},
        {"collinear variables", NUMLIB_STAT_RBCOV_3,
         [](double *, double *o, double *, double *, int64_t *) {
             // In each row the second variable is twice the first, so the pooled matrix is
             // singular although there are enough rows.
             static double line[] = {1, 1, 2, 1, 2, 4, 1, 3, 6, 2, 4, 8, 2, 6, 12};
             return Robust<double>(5, 2, line, 2, o);
         }},
    };
    // A refused call returns null, ends with a terminal condition and leaves the output alone.
    // `out` starts at 7 and is shared by the cases, so a write to its first element would show.
    // The last delivery is the one checked, as others may come before it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        EXPECT_EQ(c.call(x, out, m0, notpd, bad_cols), nullptr);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
        EXPECT_EQ(out[0], 7.0);
    }
}

TEST(RobustCovariances, RowsLeftOutWithWarnings) {
    // (group, x1, x2): a row with NaN, a row of group 3 (of 2) and an empty
    // group 3 (of 3) each take no part, with a warning (the entry holds the last).
    const double base[] = {1, 1, 2, 1, 2, 3.5, 1, 4, 4, 1, 3, 2, 2, 5, 1, 2, 6, 3, 2, 8, 2.5, 2, 7, 4};
    const std::vector<double> clean(base, base + 24);
    double want[4], got[4], got3[4], means3[6];
    std::vector<double> data = clean;
    RecordBoth();
    // The reference comes from the 8 clean rows and must itself raise nothing, or the single
    // warnings counted below would prove little.
    Robust<double>(8, 2, data.data(), 2, want);
    EXPECT_TRUE(g_deliveries.empty());
    const struct {
        std::vector<double> row;
        int64_t code;
    } extra[] = {{{1, std::nan(""), 2}, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN},
                 {{1, 2, INFINITY}, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN},
                 {{3, 100, -100}, NUMLIB_STAT_BAD_GROUP_1},
                 {{1.5, 100, -100}, NUMLIB_STAT_BAD_GROUP_1}};
    for (const auto &e : extra) {
        data = clean;
        // Offset 6 is the start of the third row, so the bad row lies inside the data and rows
        // after it must still be read correctly.
        data.insert(data.begin() + 6, e.row.begin(), e.row.end());
        RecordBoth();
        Robust<double>(9, 2, data.data(), 2, got);
        ASSERT_EQ(g_deliveries.size(), 1u);
        EXPECT_EQ(g_deliveries[0].code, e.code);
        for (int q = 0; q < 4; ++q) EXPECT_NEAR(got[q], want[q], 1e-14 * std::fabs(want[q])) << q;
    }
    data = clean;
    RecordBoth();
    // Three groups are declared but labels 1 and 2 alone occur. The covariance must equal the
    // two-group result exactly, so the empty group may not use up a degree of freedom: the divisor
    // is 8 - 2 = 6, not 5.
    Robust<double>(8, 2, data.data(), 3, got3, I(NUMLIB_COV_GROUP_MEANS), means3);
    ASSERT_EQ(g_deliveries.size(), 1u);
    EXPECT_EQ(g_deliveries[0].code, NUMLIB_STAT_RBCOV_4);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(got3[q], want[q]) << q;
    // Elements 4 and 5 are the two means of the third group; without rows they are NaN and not 0.
    EXPECT_TRUE(std::isnan(means3[4]) && std::isnan(means3[5]));
}

}  // namespace
