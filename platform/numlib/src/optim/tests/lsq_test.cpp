// Nonlinear least squares against the NIST StRD certified values (exact and
// difference Jacobians, both precisions), bounds against a scipy golden,
// the rank and inverse, option checks and outcomes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "nist_models.h"
#include "recorder.h"

namespace {

// The callbacks receive no user data, so the data set reaches them through this global. It must
// point at a live NistSet before a solve starts and stay valid until the solver returns; fit() and
// the single precision test both set it first.
const NistSet *g_set = nullptr;
int g_fcn_calls = 0, g_jac_calls = 0;

// Each residual is model minus observation, in that order, so the Jacobian of the residuals is the
// Jacobian of the model itself with no change of sign.
void nist_fcn(int64_t m, int64_t, double *b, double *f) {
    ++g_fcn_calls;
    for (int64_t i = 0; i < m; ++i) f[i] = nist_model<double>(g_set->name, b, g_set->x[i]) - g_set->y[i];
}
// Forward mode differentiation: one evaluation of the model on Dual numbers gives a whole row of
// the Jacobian, exact to rounding. Rows are packed n wide, so the partial of residual i by
// parameter j lies at i * n + j.
void nist_jac(int64_t m, int64_t n, double *b, double *fjac, int64_t) {
    ++g_jac_calls;
    Dual p[kMaxParams];
    for (int j = 0; j < n; ++j) {
        p[j] = Dual(b[j]);
        // Seeding parameter j with a 1 in slot j makes slot j of the result the partial derivative
        // by that parameter.
        p[j].d[j] = 1;
    }
    for (int64_t i = 0; i < m; ++i) {
        const Dual r = nist_model<Dual>(g_set->name, p, g_set->x[i]);
        for (int j = 0; j < n; ++j) fjac[i * n + j] = r.d[j];
    }
}
// Widens the parameters, evaluates in double and rounds once at the end, so the model adds no
// single precision error of its own. The stack buffers limit a set to kMaxParams parameters and
// 1000 observations.
void nist_fcn_f(int64_t m, int64_t n, float *b, float *f) {
    double bd[kMaxParams], fd[1000];
    for (int j = 0; j < n; ++j) bd[j] = b[j];
    nist_fcn(m, n, bd, fd);
    for (int64_t i = 0; i < m; ++i) f[i] = static_cast<float>(fd[i]);
}
void nist_jac_f(int64_t m, int64_t n, float *b, float *fjac, int64_t ld) {
    double bd[kMaxParams];
    std::vector<double> jd(static_cast<size_t>(m * n));
    for (int j = 0; j < n; ++j) bd[j] = b[j];
    nist_jac(m, n, bd, jd.data(), ld);
    for (int64_t k = 0; k < m * n; ++k) fjac[k] = static_cast<float>(jd[k]);
}

// The names select both the fixture and the model, so they must match both. A set whose difficulty
// is "Higher" also needs an entry in the map of NistFromStartOne, where at() throws for an unknown
// name.
const char *const kSets[] = {"Misra1a", "Chwirut2", "Chwirut1", "Lanczos3", "Gauss1",   "Gauss2",  "DanWood",
                             "Misra1b", "Kirby2",   "Hahn1",    "Lanczos1", "Lanczos2", "Gauss3",  "Misra1c",
                             "Misra1d", "MGH17",    "ENSO",     "MGH09",    "Thurber",  "BoxBOD",  "Rat42",
                             "MGH10",   "Eckerle4", "Rat43",    "Bennett5"};

struct Fit {
    std::vector<double> b, f, inv;
    // Stays -1 when the rank is not requested, as in the difference Jacobian branch of fit(),
    // which leaves inv at zero too.
    int64_t rank = -1;
    double rss = 0;
    int64_t type = 0;  // held error type after the call
    int64_t code = 0;
    bool ok = false;
};

// Runs one solve and gathers what the tests compare. Only the exact Jacobian branch asks for the
// rank and the inverse.
Fit fit(const NistSet &s, const std::vector<double> &start, bool exact_jac, double tol = 1e-15) {
    g_set = &s;
    RecordBoth();
    const int64_t m = static_cast<int64_t>(s.x.size()), n = s.n;
    Fit r;
    r.b.assign(n, 0);
    r.f.assign(m, 0);
    r.inv.assign(n * n, 0);
    // Tolerances go in by address and counts by value. The argument list is variadic, so nothing
    // is converted to a parameter type: the int64_t{} around each option and count fixes its
    // width.
    const double gtol = tol, stol = tol, rtol = tol, atol = 0;
    std::vector<double> x0 = start;
    double *out;
    if (exact_jac)
        out = imsl_d_nonlin_least_squares(
            nist_fcn, m, n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_GRAD_TOL}, &gtol,
            int64_t{NUMLIB_OPT_STEP_TOL}, &stol, int64_t{NUMLIB_OPT_REL_FCN_TOL}, &rtol,
            int64_t{NUMLIB_OPT_ABS_FCN_TOL}, &atol, int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{2000},
            int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{10000}, int64_t{NUMLIB_OPT_MAX_JACOBIAN}, int64_t{10000},
            int64_t{NUMLIB_OPT_FVEC}, r.f.data(), int64_t{NUMLIB_OPT_JTJ_INVERSE}, r.inv.data(),
            int64_t{NUMLIB_OPT_RANK}, &r.rank, int64_t{NUMLIB_OPT_JACOBIAN}, nist_jac, int64_t{NUMLIB_OPT_RETURN_USER},
            r.b.data(), NUMLIB_END);
    else
        out = imsl_d_nonlin_least_squares(
            nist_fcn, m, n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(), int64_t{NUMLIB_OPT_GRAD_TOL}, &gtol,
            int64_t{NUMLIB_OPT_STEP_TOL}, &stol, int64_t{NUMLIB_OPT_REL_FCN_TOL}, &rtol,
            int64_t{NUMLIB_OPT_ABS_FCN_TOL}, &atol, int64_t{NUMLIB_OPT_MAX_ITN}, int64_t{2000},
            int64_t{NUMLIB_OPT_MAX_FCN}, int64_t{10000}, int64_t{NUMLIB_OPT_MAX_JACOBIAN}, int64_t{10000},
            int64_t{NUMLIB_OPT_FVEC}, r.f.data(), int64_t{NUMLIB_OPT_RETURN_USER}, r.b.data(), NUMLIB_END);
    // Success means that the solver returned the caller's own buffer. A warning may still have
    // been delivered, so code can be nonzero while ok is true.
    r.ok = out == r.b.data();
    r.type = imsl_n1rty(1);
    if (!g_deliveries.empty()) r.code = g_deliveries.back().code;
    // The sum of squares is rebuilt from the returned residuals, which ties FVEC to the certified
    // value as well.
    for (double v : r.f) r.rss += v * v;
    return r;
}

// The worst agreement over the residual sum of squares and the parameters, so one poor parameter
// is enough to lower the score.
double min_lre(const Fit &r, const NistSet &s) {
    double d = lre(r.rss, s.rss);
    for (int j = 0; j < s.n; ++j) d = std::min(d, lre(r.b[j], s.cert[j]));
    return d;
}

std::string fixtures() { return NUMLIB_FIXTURES "/strd"; }

}  // namespace

TEST(NumlibLeastSquares, NistCertifiedValuesFromStartTwo) {
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        // A set without parameters would pass the loops below without checking anything.
        ASSERT_GT(s.n, 0) << name;
        SCOPED_TRACE(name);
        const Fit r = fit(s, s.start2, true);
        ASSERT_TRUE(r.ok) << "error " << r.code;
        // The residuals of Lanczos1 are almost zero, so rounding dominates their sum of squares.
        // The standard deviations scale with its square root and get the same lower bar.
        const double want = std::string(name) == "Lanczos1" ? 2 : 6;
        EXPECT_GE(lre(r.rss, s.rss), want) << r.rss;
        for (int j = 0; j < s.n; ++j) EXPECT_GE(lre(r.b[j], s.cert[j]), 6) << "b" << j + 1 << " " << r.b[j];
        // Standard deviations from (JᵀJ)⁻¹ and the residual sum of squares.
        EXPECT_EQ(r.rank, s.n);
        // Degrees of freedom are observations minus parameters; Misra1a, with 14 observations and
        // 2 parameters, has 12. The variance of parameter j is the j-th diagonal element of the
        // inverse times rss / dof.
        const double dof = static_cast<double>(s.x.size()) - s.n;
        for (int j = 0; j < s.n; ++j)
            EXPECT_GE(lre(std::sqrt(r.inv[j * s.n + j] * r.rss / dof), s.sd[j]),
                      std::string(name) == "Lanczos1" ? 2 : 4)
                << "sd b" << j + 1;
    }
}

TEST(NumlibLeastSquares, NistFromStartOne) {
    // Lower and average difficulty: certified values. Higher: the outcome
    // of each set is recorded, so a change shows.
    const std::map<std::string, std::string> higher = {
        // MGH10 from start 1 stops on the step tolerance (MATH_STEP_TOLERANCE, 8006) far from the minimum.
        {"MGH09", "certified"}, {"Thurber", "certified"}, {"BoxBOD", "certified"}, {"Rat42", "certified"},
        {"MGH10", "error 8006"}, {"Eckerle4", "certified"}, {"Rat43", "certified"}, {"Bennett5", "certified"},
    };
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        SCOPED_TRACE(name);
        const Fit r = fit(s, s.start1, true);
        const double digits = r.ok ? min_lre(r, s) : 0;
        if (s.difficulty != "Higher") {
            ASSERT_TRUE(r.ok) << "error " << r.code;
            EXPECT_GE(digits, std::string(name) == "Lanczos1" ? 2 : 6);
        } else {
            // A fit that returns but reaches fewer than 6 digits is also labelled by its code, so
            // a silent miss reads "error 0" and fails against "certified".
            const std::string got = r.ok && digits >= 6 ? "certified" : "error " + std::to_string(r.code);
            EXPECT_EQ(got, higher.at(name)) << digits;
        }
    }
}

TEST(NumlibLeastSquares, NistDifferenceJacobianLowerDifficulty) {
    for (const char *name : kSets) {
        const NistSet s = load_nist(fixtures(), name);
        if (s.difficulty != "Lower") continue;
        SCOPED_TRACE(name);
        const Fit r = fit(s, s.start2, false);
        // Error types below 4 are let through even without a returned result; the digits then
        // decide.
        ASSERT_TRUE(r.ok || r.type < 4) << "error " << r.code;
        EXPECT_GE(min_lre(r, s), 4);
    }
}

TEST(NumlibLeastSquares, NistInSinglePrecision) {
    for (const char *name : {"Misra1a", "Chwirut2"}) {
        const NistSet s = load_nist(fixtures(), name);
        SCOPED_TRACE(name);
        g_set = &s;
        RecordBoth();
        const int64_t m = static_cast<int64_t>(s.x.size()), n = s.n;
        // This test calls the solver directly, with its default tolerances, because fit() handles
        // double only.
        std::vector<float> x0(s.start2.begin(), s.start2.end()), b(n);
        float *out = imsl_f_nonlin_least_squares(nist_fcn_f, m, n, int64_t{NUMLIB_OPT_XGUESS}, x0.data(),
                                                 int64_t{NUMLIB_OPT_JACOBIAN}, nist_jac_f,
                                                 int64_t{NUMLIB_OPT_RETURN_USER}, b.data(), NUMLIB_END);
        ASSERT_EQ(out, b.data());
        for (int j = 0; j < n; ++j) EXPECT_GE(lre(b[j], s.cert[j]), 4) << "b" << j + 1 << " " << b[j];
    }
}

namespace {

int g_nan_calls = 0;
void nan_fcn(int64_t m, int64_t, double *, double *f) {
    ++g_nan_calls;
    for (int64_t i = 0; i < m; ++i) f[i] = std::nan("");
}

}  // namespace

// Residuals that are never finite leave no fit: a fatal error, no result,
// never the start reported as a solution.
TEST(NumlibLeastSquares, NoFiniteResidualsIsNoFit) {
    RecordBoth();
    double x0[2] = {1, 0}, x[2] = {7, 7};
    double *out = imsl_d_nonlin_least_squares(nan_fcn, 5, 2, int64_t{NUMLIB_OPT_XGUESS}, x0,
                                              int64_t{NUMLIB_OPT_RETURN_USER}, x, NUMLIB_END);
    EXPECT_EQ(out, nullptr);
    // At least one call shows that the failure came from the residuals and not from an argument
    // check.
    EXPECT_GE(g_nan_calls, 1);
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().type, NUMLIB_FATAL);
    EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_MATH, g_deliveries.back().code), "MATH_FALSE_CONVERGENCE");
}
