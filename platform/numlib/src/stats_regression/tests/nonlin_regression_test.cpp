// Nonlinear regression with a model function of one observation: the NIST
// StRD nonlinear sets to their certified parameters, sums of squares and
// standard deviations (difference Jacobians, and exact ones for four sets),
// both starts, single precision, the outputs and the outcomes. The fit under
// linear constraints and bounds: the same sets unconstrained against the
// regression, Misra1a under a bound, an inequality and an equality against
// the scipy goldens with the KKT conditions, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <numlib/nonlin_regression.h>
#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "nist_models.h"
#include "recorder.h"

namespace {

#include "fixtures/nonlinopt_goldens.inc"

const NistSet *g_set = nullptr;
int g_calls = 0, g_jac_calls = 0;

double model(int64_t k, double *x, int64_t, double *theta) {
    ++g_calls;
    EXPECT_EQ(k, 1);
    return nist_model<double>(g_set->name, theta, x[0]);
}
void model_jac(int64_t, double *x, int64_t p, double *theta, double *row) {
    ++g_jac_calls;
    Dual b[kMaxParams];
    for (int j = 0; j < p; ++j) {
        b[j] = Dual(theta[j]);
        b[j].d[j] = 1;
    }
    const Dual r = nist_model<Dual>(g_set->name, b, x[0]);
    for (int j = 0; j < p; ++j) row[j] = r.d[j];
}
float model_f(int64_t k, float *x, int64_t p, float *theta) {
    double t[kMaxParams], xd = x[0];
    for (int j = 0; j < p; ++j) t[j] = theta[j];
    return static_cast<float>(model(k, &xd, p, t));
}
void model_jac_f(int64_t k, float *x, int64_t p, float *theta, float *row) {
    double t[kMaxParams], r[kMaxParams], xd = x[0];
    for (int j = 0; j < p; ++j) t[j] = theta[j];
    model_jac(k, &xd, p, t, r);
    for (int j = 0; j < p; ++j) row[j] = static_cast<float>(r[j]);
}

const char *const kSets[] = {"Misra1a", "Chwirut2", "Chwirut1", "Lanczos3", "Gauss1",   "Gauss2",  "DanWood",
                             "Misra1b", "Kirby2",   "Hahn1",    "Lanczos1", "Lanczos2", "Gauss3",  "Misra1c",
                             "Misra1d", "MGH17",    "ENSO",     "MGH09",    "Thurber",  "BoxBOD",  "Rat42",
                             "MGH10",   "Eckerle4", "Rat43",    "Bennett5"};
// The sets fitted with their exact Jacobian; the others by differences.
bool exact(const std::string &name) {
    return name == "Misra1a" || name == "Thurber" || name == "MGH09" || name == "Eckerle4";
}

struct Fit {
    std::vector<double> b, res, pred, R;
    double sse = -1;
    int64_t rank = -1, df = -1;
    bool ok = false;
    int64_t code = 0;
};

Fit fit(const NistSet &s, const std::vector<double> &start, bool use_jac) {
    g_set = &s;
    RecordBoth();
    const int64_t n = static_cast<int64_t>(s.x.size()), p = s.n;
    Fit r;
    r.b.assign(p, 0);
    r.res.assign(n, 0);
    r.pred.assign(n, 0);
    r.R.assign(p * p, -1);
    std::vector<double> x0 = start, x = s.x, y = s.y;
    // Tight tests, as a careful user sets them for reference data.
    const double tol = 1e-15, zero = 0;
    // Without a Jacobian its pair of words repeats the result array.
    const int64_t jc = use_jac ? NUMLIB_OPT_NLR_JACOBIAN : NUMLIB_OPT_NLR_RETURN_USER;
    void *jv = use_jac ? reinterpret_cast<void *>(model_jac) : static_cast<void *>(r.b.data());
    double *out = imsls_d_nonlinear_regression(
        model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLR_THETA_GUESS}, x0.data(),
        int64_t{NUMLIB_OPT_NLR_GRADIENT_EPS}, &tol, int64_t{NUMLIB_OPT_NLR_STEP_EPS}, &tol,
        int64_t{NUMLIB_OPT_NLR_SSE_REL_EPS}, &tol, int64_t{NUMLIB_OPT_NLR_SSE_ABS_EPS}, &zero,
        int64_t{NUMLIB_OPT_NLR_MAX_ITN}, int64_t{1000}, int64_t{NUMLIB_OPT_NLR_MAX_SSE_EVAL}, int64_t{5000},
        int64_t{NUMLIB_OPT_NLR_MAX_JACOBIAN}, int64_t{5000}, int64_t{NUMLIB_OPT_NLR_SSE}, &r.sse,
        int64_t{NUMLIB_OPT_NLR_RESIDUAL}, r.res.data(), int64_t{NUMLIB_OPT_NLR_PREDICTED}, r.pred.data(),
        int64_t{NUMLIB_OPT_NLR_R}, r.R.data(), int64_t{NUMLIB_OPT_NLR_RANK}, &r.rank, int64_t{NUMLIB_OPT_NLR_DF},
        &r.df, jc, jv, int64_t{NUMLIB_OPT_NLR_RETURN_USER}, r.b.data(), int64_t{0});
    r.ok = out == r.b.data();
    if (!g_deliveries.empty()) r.code = g_deliveries.back().code;
    return r;
}

// Standard deviations from R: s^2 (R'R)^-1 by solving with R.
std::vector<double> deviations(const Fit &r, int64_t n) {
    const int p = static_cast<int>(r.b.size());
    std::vector<double> sd(p);
    const double s2 = r.sse / static_cast<double>(n - p);
    for (int j = 0; j < p; ++j) {
        // Row j of R^-1 gives [(R'R)^-1]_jj = sum_k (R^-1)_jk^2.
        std::vector<double> e(p, 0.0), z(p, 0.0);
        e[j] = 1;
        // Solve R^T w = e_j, then ||w||^2 = [(R'R)^-1]_jj.
        for (int i = 0; i < p; ++i) {
            double v = e[i];
            for (int l = 0; l < i; ++l) v -= r.R[l * p + i] * z[l];
            z[i] = v / r.R[i * p + i];
        }
        double q = 0;
        for (double v : z) q += v * v;
        sd[j] = std::sqrt(s2 * q);
    }
    return sd;
}

double min_lre(const Fit &r, const NistSet &s) {
    double d = lre(r.sse, s.rss);
    for (int j = 0; j < s.n; ++j) d = std::min(d, lre(r.b[j], s.cert[j]));
    return d;
}

std::string fixtures() { return NUMLIB_FIXTURES "/strd"; }

}  // namespace

TEST(NumlibNonlinearRegression, NistCertifiedValuesFromStartTwo) {
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        ASSERT_GT(s.n, 0) << name;
        SCOPED_TRACE(name);
        const Fit r = fit(s, s.start2, exact(name));
        ASSERT_TRUE(r.ok) << "error " << r.code;
        const std::string nm = name;
        const bool lanczos23 = nm == "Lanczos2" || nm == "Lanczos3";
        EXPECT_GE(lre(r.sse, s.rss), nm == "Lanczos1" ? 2 : 6) << r.sse;
        for (int j = 0; j < s.n; ++j)
            EXPECT_GE(lre(r.b[j], s.cert[j]), lanczos23 ? 5 : 6) << "b" << j + 1 << " " << r.b[j];
        EXPECT_EQ(r.rank, s.n);
        EXPECT_EQ(r.df, static_cast<int64_t>(s.x.size()) - s.n);
        const std::vector<double> sd = deviations(r, static_cast<int64_t>(s.x.size()));
        for (int j = 0; j < s.n; ++j)
            EXPECT_GE(lre(sd[j], s.sd[j]), nm == "Lanczos1" ? 2 : 4) << "sd b" << j + 1 << " " << sd[j];
        for (size_t i = 0; i < s.x.size(); ++i) {
            EXPECT_DOUBLE_EQ(r.res[i], s.y[i] - r.pred[i]);
            EXPECT_NEAR(r.pred[i], nist_model<double>(name, r.b.data(), s.x[i]), 1e-12 * (1 + std::fabs(r.pred[i])));
        }
        for (int i = 0; i < s.n; ++i) {
            EXPECT_GE(r.R[i * s.n + i], 0);
            for (int j = 0; j < i; ++j) EXPECT_EQ(r.R[i * s.n + j], 0);
        }
    }
}

TEST(NumlibNonlinearRegression, NistFromStartOne) {
    // Lower and average difficulty: certified values. Higher: the outcome of
    // each set is recorded, so a change shows.
    const std::map<std::string, std::string> higher = {
        {"MGH09", "certified"}, {"Thurber", "certified"}, {"BoxBOD", "certified"}, {"Rat42", "certified"},
        // MGH10 from start 1 ends without an error at a point far from the minimum.
        {"MGH10", "elsewhere"}, {"Eckerle4", "certified"}, {"Rat43", "certified"}, {"Bennett5", "certified"},
    };
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        SCOPED_TRACE(name);
        const Fit r = fit(s, s.start1, exact(name));
        const double digits = r.ok ? min_lre(r, s) : 0;
        const std::string nm = name;
        if (s.difficulty != "Higher") {
            ASSERT_TRUE(r.ok) << "error " << r.code;
            EXPECT_GE(digits, nm == "Lanczos1" ? 2 : nm == "Lanczos2" || nm == "Lanczos3" ? 5 : 6)
                << "sum " << r.sse << " b1 " << r.b[0] << " b" << s.n << " " << r.b[s.n - 1];
        } else {
            const std::string got = !r.ok ? "error " + std::to_string(r.code) : digits >= 6 ? "certified" : "elsewhere";
            EXPECT_EQ(got, higher.at(name)) << digits;
        }
    }
}

TEST(NumlibNonlinearRegression, MisraInSinglePrecision) {
    const NistSet s = load_nist(fixtures(), "Misra1a");
    g_set = &s;
    for (bool use_jac : {true, false}) {
        SCOPED_TRACE(use_jac ? "Jacobian" : "differences");
        RecordBoth();
        const int64_t n = static_cast<int64_t>(s.x.size()), p = s.n;
        std::vector<float> x(s.x.begin(), s.x.end()), y(s.y.begin(), s.y.end()), x0(s.start2.begin(), s.start2.end());
        std::vector<float> b(p, 0.f);
        float sse = -1;
        const int64_t jc = use_jac ? NUMLIB_OPT_NLR_JACOBIAN : NUMLIB_OPT_NLR_RETURN_USER;
        void *jv = use_jac ? reinterpret_cast<void *>(model_jac_f) : static_cast<void *>(b.data());
        float *out = imsls_f_nonlinear_regression(model_f, p, n, 1, x.data(), y.data(),
                                                  int64_t{NUMLIB_OPT_NLR_THETA_GUESS}, x0.data(),
                                                  int64_t{NUMLIB_OPT_NLR_SSE}, &sse, jc, jv,
                                                  int64_t{NUMLIB_OPT_NLR_RETURN_USER}, b.data(), int64_t{0});
        ASSERT_EQ(out, b.data());
        for (int j = 0; j < p; ++j) EXPECT_GE(lre(b[j], s.cert[j]), 4) << "b" << j + 1 << " " << b[j];
        EXPECT_GE(lre(sse, s.rss), 3) << sse;
    }
}

TEST(NumlibNonlinearRegression, OutcomesAndSettings) {
    const NistSet s = load_nist(fixtures(), "Misra1a");
    g_set = &s;
    const int64_t n = static_cast<int64_t>(s.x.size()), p = s.n;
    std::vector<double> x = s.x, y = s.y, x0 = s.start1;
    // A handed-out result without 14280; the default start 0 is a stationary
    // point of this model (b1 = 0 flattens it in b2), so start 1 is given.
    RecordBoth();
    double *out = imsls_d_nonlinear_regression(model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLR_THETA_GUESS},
                                               x0.data(), int64_t{0});
    ASSERT_NE(out, nullptr);
    EXPECT_GE(lre(out[0], s.cert[0]), 5);
    imsl_free_allocated_memory(out);
    // The iteration limit: fatal, null, the caller's array holds the point reached.
    struct Case {
        int64_t code, value, want;
    } limits[] = {
        {NUMLIB_OPT_NLR_MAX_ITN, 1, NUMLIB_STAT_TOO_MANY_ITN},
        {NUMLIB_OPT_NLR_MAX_SSE_EVAL, 2, NUMLIB_STAT_TOO_MANY_FCN_EVAL},
        {NUMLIB_OPT_NLR_MAX_JACOBIAN, 1, NUMLIB_STAT_TOO_MANY_JACOBIAN_EVAL},
    };
    for (const Case &c : limits) {
        RecordBoth();
        std::vector<double> b(p, -7);
        out = imsls_d_nonlinear_regression(model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLR_THETA_GUESS},
                                           x0.data(), c.code, c.value, int64_t{NUMLIB_OPT_NLR_RETURN_USER}, b.data(),
                                           int64_t{0});
        EXPECT_EQ(out, nullptr) << c.code;
        EXPECT_EQ(imsls_n1rty(1), 4) << c.code;
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.want);
        EXPECT_NE(b[0], -7);
    }
    // Bad settings fall back to their defaults with a warning.
    const double neg = -1;
    struct Warn {
        int64_t code;
        int64_t want;
    } warns[] = {
        {NUMLIB_OPT_NLR_GRADIENT_EPS, NUMLIB_STAT_NEGATIVE_GRADIENT_EPS},
        {NUMLIB_OPT_NLR_STEP_EPS, NUMLIB_STAT_NEGATIVE_STEP_EPS},
        {NUMLIB_OPT_NLR_SSE_REL_EPS, NUMLIB_STAT_NEGATIVE_SSE_REL_EPS},
        {NUMLIB_OPT_NLR_SSE_ABS_EPS, NUMLIB_STAT_NEGATIVE_SSE_ABS_EPS},
        {NUMLIB_OPT_NLR_MAX_STEP, NUMLIB_STAT_NEED_NONNEGATIVE_STEPMX},
        {NUMLIB_OPT_NLR_TRUST_REGION, NUMLIB_STAT_NEGATIVE_TRUST_REGION},
    };
    for (const Warn &w : warns) {
        RecordBoth();
        std::vector<double> b(p);
        out = imsls_d_nonlinear_regression(model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLR_THETA_GUESS},
                                           x0.data(), w.code, &neg, int64_t{NUMLIB_OPT_NLR_RETURN_USER}, b.data(),
                                           int64_t{0});
        EXPECT_EQ(out, b.data()) << w.code;
        bool seen = false;
        for (const Delivery &d : g_deliveries) seen |= d.code == w.want && d.type == NUMLIB_WARNING;
        EXPECT_TRUE(seen) << w.code;
        EXPECT_GE(lre(b[0], s.cert[0]), 5) << w.code;
    }
    // Sizes: n < p, p < 1, k < 0 are terminal.
    struct Bad {
        int64_t p, n, k, want;
    } bads[] = {
        {3, 2, 1, NUMLIB_STAT_TOO_MANY_VARIABLES},
        {0, 14, 1, NUMLIB_STAT_N_MUST_BE_POSITIVE},
        {2, 0, 1, NUMLIB_STAT_NEED_POSITIVE_NUM_FCNS},
        {2, 14, -1, NUMLIB_STAT_BAD_N_INDEPENDENT},
    };
    for (const Bad &b : bads) {
        RecordBoth();
        g_calls = 0;
        out = imsls_d_nonlinear_regression(model, b.p, b.n, b.k, x.data(), y.data(), int64_t{0});
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(imsls_n1rty(1), 5);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, b.want);
        EXPECT_EQ(g_calls, 0);
    }
}

namespace {

struct OptFit {
    std::vector<double> b, grad, res;
    double sse = -1;
    int64_t maxfcn = 20000;
    bool ok = false;
    int64_t code = 0;
};

// A fit of Misra1a-like data under the given constraints (m rows of A, meq
// equalities first) and bounds (null: none).
OptFit opt_fit(const NistSet &s, const std::vector<double> &start, bool use_jac, int64_t m = 0, int64_t meq = 0,
               const double *A = nullptr, const double *b = nullptr, const double *lo = nullptr,
               const double *hi = nullptr) {
    g_set = &s;
    RecordBoth();
    const int64_t n = static_cast<int64_t>(s.x.size()), p = s.n;
    OptFit r;
    r.b.assign(p, 0);
    r.grad.assign(p, 0);
    r.res.assign(n, 0);
    std::vector<double> x0 = start, x = s.x, y = s.y;
    const double acc = 1e-15;
    const int64_t type = NUMLIB_BOUNDS_GIVEN;
    // Optional words go in as pairs; unused ones repeat the guess.
    const int64_t jc = use_jac ? NUMLIB_OPT_NLO_JACOBIAN : NUMLIB_OPT_NLO_THETA_GUESS;
    void *jv = use_jac ? reinterpret_cast<void *>(model_jac) : static_cast<void *>(x0.data());
    // No bounds: infinite ones.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> none_lo(p, -inf), none_hi(p, inf);
    double *out = imsls_d_nonlinear_optimization(
        model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLO_THETA_GUESS}, x0.data(),
        int64_t{NUMLIB_OPT_NLO_ACCURACY}, &acc, int64_t{NUMLIB_OPT_NLO_MAX_FCN}, &r.maxfcn, int64_t{NUMLIB_OPT_NLO_SSE},
        &r.sse, int64_t{NUMLIB_OPT_NLO_GRADIENT}, r.grad.data(), int64_t{NUMLIB_OPT_NLO_RESIDUAL}, r.res.data(), jc,
        jv, int64_t{NUMLIB_OPT_NLO_CONSTRAINTS}, m, meq, A, b, int64_t{NUMLIB_OPT_NLO_BOUNDS}, lo ? lo : none_lo.data(),
        hi ? hi : none_hi.data(), &type, int64_t{NUMLIB_OPT_NLO_RETURN_USER}, r.b.data(), int64_t{0});
    r.ok = out == r.b.data();
    if (!g_deliveries.empty()) r.code = g_deliveries.back().code;
    return r;
}

}  // namespace

TEST(NumlibNonlinearOptimization, UnconstrainedAgreesWithTheRegression) {
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        SCOPED_TRACE(name);
        const Fit reg = fit(s, s.start2, exact(name));
        const OptFit opt = opt_fit(s, s.start2, exact(name));
        ASSERT_TRUE(reg.ok);
        ASSERT_TRUE(opt.ok) << "error " << opt.code;
        for (int j = 0; j < s.n; ++j) EXPECT_NEAR(opt.b[j], reg.b[j], 1e-5 * std::fabs(reg.b[j])) << "b" << j + 1;
        // On its own, too: a fit that stops on a step or prediction test
        // short of a flat minimum (Lanczos3 by 2e-5) shows here whatever
        // the regression does.
        for (int j = 0; j < s.n; ++j)
            EXPECT_GE(lre(opt.b[j], s.cert[j]), 5.5) << "b" << j + 1 << " " << opt.b[j];
        EXPECT_NEAR(opt.sse, reg.sse, 1e-5 * reg.sse + 1e-20);
        EXPECT_GT(opt.maxfcn, 0);
        EXPECT_LT(opt.maxfcn, 20000);
    }
}

TEST(NumlibNonlinearOptimization, MisraUnderConstraintsMatchesGoldensAndKkt) {
    const NistSet s = load_nist(fixtures(), "Misra1a");
    const double inf = std::numeric_limits<double>::infinity();
    const double lo[2] = {-inf, -inf}, hi[2] = {200, inf};
    const double ineq_a[2] = {1, 1e5}, ineq_b[1] = {280};
    const double eq_a[2] = {1, -4e5}, eq_b[1] = {0};
    for (bool use_jac : {true, false}) {
        SCOPED_TRACE(use_jac ? "Jacobian" : "differences");
        // The constraint runs nearly along a steep valley: a gradient 1e-5
        // off the normal here means b moves by 1e-9 of its size.
        const double kkt = 1e-5;
        // The bound: b1 at 200, the free b2 with a zero gradient, b1's
        // gradient pushing out of the box (d(sum/2)/db1 < 0).
        OptFit r = opt_fit(s, s.start1, use_jac, 0, 0, nullptr, nullptr, lo, hi);
        ASSERT_TRUE(r.ok) << r.code;
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(r.b[j], kMisraBound[j], 1e-6 * std::fabs(kMisraBound[j])) << j;
        EXPECT_NEAR(r.sse, kMisraBound[2], 1e-6 * kMisraBound[2]);
        EXPECT_EQ(r.b[0], 200);
        EXPECT_LT(r.grad[0], 0);
        EXPECT_LT(std::fabs(r.grad[1]) * r.b[1], 1e-6 * r.sse);
        // The inequality, active: the gradient is -lambda a with lambda > 0.
        r = opt_fit(s, s.start1, use_jac, 1, 0, ineq_a, ineq_b);
        ASSERT_TRUE(r.ok) << r.code;
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(r.b[j], kMisraInequality[j], 1e-6 * std::fabs(kMisraInequality[j])) << j;
        EXPECT_NEAR(r.sse, kMisraInequality[2], 1e-6 * kMisraInequality[2]);
        EXPECT_NEAR(r.b[0] + 1e5 * r.b[1], 280, 1e-9);
        double lambda = -r.grad[0] / ineq_a[0];
        EXPECT_GT(lambda, 0);
        EXPECT_NEAR(-r.grad[1], lambda * ineq_a[1], kkt * lambda * ineq_a[1]);
        // The equality: the gradient is parallel to a.
        r = opt_fit(s, s.start1, use_jac, 1, 1, eq_a, eq_b);
        ASSERT_TRUE(r.ok) << r.code;
        for (int j = 0; j < 2; ++j)
            EXPECT_NEAR(r.b[j], kMisraEquality[j], 1e-6 * std::fabs(kMisraEquality[j])) << j;
        EXPECT_NEAR(r.sse, kMisraEquality[2], 1e-6 * kMisraEquality[2]);
        EXPECT_NEAR(r.b[0] - 4e5 * r.b[1], 0, 1e-9);
        lambda = -r.grad[0] / eq_a[0];
        EXPECT_NEAR(-r.grad[1], lambda * eq_a[1], kkt * std::fabs(lambda * eq_a[1]));
    }
}

TEST(NumlibNonlinearOptimization, InconsistentConstraintsAndRefusals) {
    const NistSet s = load_nist(fixtures(), "Misra1a");
    // b1 = 1 and b1 = 2; b1 <= 1 and b1 >= 2 (-b1 <= -2).
    const double two_eq_a[4] = {1, 0, 1, 0}, two_eq_b[2] = {1, 2};
    const double two_in_a[4] = {1, 0, -1, 0}, two_in_b[2] = {1, -2};
    struct Case {
        const char *what;
        int64_t m, meq;
        const double *a, *b;
        int type;
        int64_t code;
    } cases[] = {
        {"equalities", 2, 2, two_eq_a, two_eq_b, NUMLIB_FATAL, NUMLIB_STAT_EQ_CONSTR_INCONSISTENT},
        {"inequalities", 2, 0, two_in_a, two_in_b, NUMLIB_FATAL, NUMLIB_STAT_CONSTR_INCONSISTENT},
        {"negative count", -1, 0, two_in_a, two_in_b, NUMLIB_TERMINAL, NUMLIB_STAT_NCON_GE_ZERO},
        {"more equalities", 1, 2, two_in_a, two_in_b, NUMLIB_TERMINAL, NUMLIB_STAT_MEQ_GT_M},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_calls = 0;
        const OptFit r = opt_fit(s, s.start2, true, c.m, c.meq, c.a, c.b);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(imsls_n1rty(1), c.type);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(g_calls, 0);
    }
    // The evaluation limit: fatal, the count written back.
    RecordBoth();
    g_set = &s;
    std::vector<double> x = s.x, y = s.y, x0 = s.start1, b(2);
    int64_t limit = 3;
    double *out = imsls_d_nonlinear_optimization(model, 2, 14, 1, x.data(), y.data(),
                                                 int64_t{NUMLIB_OPT_NLO_THETA_GUESS}, x0.data(),
                                                 int64_t{NUMLIB_OPT_NLO_MAX_FCN}, &limit,
                                                 int64_t{NUMLIB_OPT_NLO_RETURN_USER}, b.data(), int64_t{0});
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(limit, 3);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_TOO_MANY_FCN_EVAL);
}

namespace {

// A model without a finite value anywhere near the start: the driver
// cannot move, so neither entry may report the start as a fit.
double nan_model(int64_t, double *, int64_t, double *) { return std::numeric_limits<double>::quiet_NaN(); }

}  // namespace

TEST(NumlibNonlinearRegression, NoFiniteSumIsAFailedFit) {
    std::vector<double> x = {1, 2, 3, 4}, y = {1, 1.5, 1.8, 1.9}, x0 = {1, 1};
    for (bool constrained : {false, true}) {
        SCOPED_TRACE(constrained ? "constrained" : "regression");
        RecordBoth();
        std::vector<double> b(2, -7);
        double sse = -1;
        const double *out =
            constrained
                ? imsls_d_nonlinear_optimization(nan_model, 2, 4, 1, x.data(), y.data(),
                                                 int64_t{NUMLIB_OPT_NLO_THETA_GUESS}, x0.data(),
                                                 int64_t{NUMLIB_OPT_NLO_SSE}, &sse,
                                                 int64_t{NUMLIB_OPT_NLO_RETURN_USER}, b.data(), int64_t{0})
                : imsls_d_nonlinear_regression(nan_model, 2, 4, 1, x.data(), y.data(),
                                               int64_t{NUMLIB_OPT_NLR_THETA_GUESS}, x0.data(),
                                               int64_t{NUMLIB_OPT_NLR_SSE}, &sse,
                                               int64_t{NUMLIB_OPT_NLR_RETURN_USER}, b.data(), int64_t{0});
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(imsls_n1rty(1), 4);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, NUMLIB_STAT_LEAST_SQUARES_FAILED);
        EXPECT_TRUE(std::isnan(sse));
    }
}

// Every set from both starts with the default settings and no Jacobian:
// each fit reaches the certified values to the five digits the default
// accuracy aims at, or ends with an error or a warning; a warning comes only
// with a fit short of them. BoxBOD from start 1 stops where its second
// parameter has no effect (exp(-115 x)): the rank warning; ENSO, MGH09 from
// start 1 and Lanczos3 from start 2 stop at 4 to 5 digits: the warning that
// the stop is short of a minimum.
TEST(NumlibNonlinearOptimization, NistSetsWithTheDefaultsMeetTheCertifiedValuesOrWarn) {
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(std::string(name) + " from start " + std::to_string(start));
            g_set = &s;
            RecordBoth();
            const int64_t n = static_cast<int64_t>(s.x.size()), p = s.n;
            std::vector<double> x0 = start == 1 ? s.start1 : s.start2, x = s.x, y = s.y, b(p, 0);
            double sse = -1;
            const double *out = imsls_d_nonlinear_optimization(
                model, p, n, 1, x.data(), y.data(), int64_t{NUMLIB_OPT_NLO_THETA_GUESS}, x0.data(),
                int64_t{NUMLIB_OPT_NLO_SSE}, &sse, int64_t{NUMLIB_OPT_NLO_RETURN_USER}, b.data(), int64_t{0});
            const int type = imsls_n1rty(1);
            const std::string nm = name;
            double got = lre(sse, s.rss);
            if (nm == "Lanczos1") got = 99;  // its certified sum (1.4e-25) is rounding noise
            for (int j = 0; j < p; ++j) got = std::min(got, lre(b[j], s.cert[j]));
            if (type != 0) {
                const int64_t code = g_deliveries.empty() ? 0 : g_deliveries.back().code;
                if (type == NUMLIB_WARNING) {
                    EXPECT_TRUE(code == NUMLIB_STAT_RANK_DEFICIENT || code == NUMLIB_STAT_FALSE_CONVERGENCE) << code;
                    EXPECT_LT(got, 5.5) << "a warning on a good fit";
                    EXPECT_EQ(out, b.data());  // the values are kept
                }
                if (nm == "BoxBOD" && start == 1) EXPECT_EQ(code, NUMLIB_STAT_RANK_DEFICIENT);
                continue;
            }
            EXPECT_EQ(out, b.data());
            EXPECT_GE(got, 5);
            if (nm == "BoxBOD" && start == 1) ADD_FAILURE() << "a degenerate fit passed as success";
        }
    }
}
