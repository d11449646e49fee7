// Factor analysis of a covariance or correlation matrix: principal
// components (0), unweighted least squares (1), maximum likelihood (2),
// generalized least squares (3), image analysis (4) and alpha factor
// analysis (5, Kaiser and Caffrey 1965). Methods 1 to 3 minimise their
// criterion over the unique variances ψ by Newton-Raphson with step halving
// (Jöreskog 1977), the loadings for a given ψ coming from one symmetric
// eigensystem. Computed in double in both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <lapacke.h>

#include <numlib/multivariate.h>

#include "errors.hpp"
#include "multivariate.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Half h = Half::Stat;

// The tolerances are passed by address and read through a pointer to T, so the float entry expects
// the address of a float. The integer that goes with the GLS, ML and alpha options is the degrees
// of freedom of the input matrix.
const OptionRule kFaOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_FA_GLS, "i"},          {NUMLIB_FA_PC_UNIQUE, ""},
    {NUMLIB_FA_PC, ""},                 {NUMLIB_FA_ULS, ""},           {NUMLIB_FA_IMAGE, ""},
    {NUMLIB_FA_ML, "i"},                {NUMLIB_FA_ALPHA, "i"},        {NUMLIB_FA_UNIQUE_IN, "a"},
    {NUMLIB_FA_MAX_ITERATIONS, "i"},    {NUMLIB_FA_MAX_HALVINGS, "i"}, {NUMLIB_FA_EPS, "a"},
    {NUMLIB_FA_EPS2, "a"},              {NUMLIB_FA_UNIQUE_OUT, "a"},   {NUMLIB_FA_EIGENVALUES, "a"},
    {NUMLIB_FA_TEST, "aaa"},            {NUMLIB_FA_RELIABILITY, "a"},  {NUMLIB_FA_ITERATIONS, "a"},
    {NUMLIB_FA_CRITERION, "a"},         {NUMLIB_FA_DERIVATIVES, "a"},
};

// Eigenvalues descending and vectors (column j of the row-major z).
bool eigen(const std::vector<double> &a, int v, std::vector<double> &w, std::vector<double> &z) {
    // The copy leaves the caller's matrix as it was, whatever the solver does to its argument.
    std::vector<double> m(a);
    return multivariate::eigen_desc(m, v, w, z);
}

// Inverse of a symmetric positive definite matrix; false when it is not.
bool spd_inverse(std::vector<double> &a, int v) {
    // Rows and columns may be swapped for LAPACK because the matrix is symmetric. On failure a may
    // already be partly overwritten, so its contents must not be used.
    if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', v, a.data(), v) != 0) return false;
    if (LAPACKE_dpotri(LAPACK_COL_MAJOR, 'U', v, a.data(), v) != 0) return false;
    // dpotri fills one triangle only; this mirrors it, since callers read the full matrix.
    for (int i = 0; i < v; ++i)
        for (int j = 0; j < i; ++j) a[static_cast<std::size_t>(j) * v + i] = a[static_cast<std::size_t>(i) * v + j];
    return true;
}

// The fixed input of a fit. s is the full symmetric matrix, and sinv is its inverse only if s is
// positive definite, which the caller checks for the methods that depend on it.
struct Problem {
    int v, f, method;
    std::vector<double> s, sinv;
};

// Result of evaluate at one ψ: the criterion, the loadings (variables by rows, factors by
// columns), all eigenvalues in descending order and the gradient. After a false return the fields
// may be a mix of old and new values.
struct Eval {
    double f = kNaN;
    std::vector<double> lambda, theta, grad;
};

// The criterion of methods 1 to 3 at ψ with the best loadings for it.
bool evaluate(const Problem &p, const std::vector<double> &psi, Eval &e) {
    const int V = p.v, F = p.f;
    const std::size_t N = static_cast<std::size_t>(V);
    std::vector<double> a(p.s), z;
    // Least squares works on S − Ψ, the other two on Ψ^-1/2 S Ψ^-1/2. The latter divides by roots
    // of ψ, so ψ must be positive for methods 2 and 3.
    if (p.method == 1) {
        for (std::size_t i = 0; i < N; ++i) a[i * N + i] -= psi[i];
    } else {
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j) a[i * N + j] /= std::sqrt(psi[i] * psi[j]);
    }
    if (!eigen(a, V, e.theta, z)) return false;
    e.lambda.assign(N * F, 0.0);
    for (int k = 0; k < F; ++k) {
        // In the scaled problem a factor accounts for the eigenvalue's excess over 1, and
        // multiplying by √ψ returns to the original scale. An eigenvalue of 5 with ψ = 0.25 and
        // vector entry 0.6 gives 0.6 * 2 * 0.5 = 0.6. The clamps turn a factor without excess into
        // a zero column.
        const double c = p.method == 1 ? std::sqrt(std::max(e.theta[k], 0.0)) : std::sqrt(std::max(e.theta[k] - 1, 0.0));
        for (std::size_t i = 0; i < N; ++i)
            e.lambda[i * F + k] = z[i * N + k] * c * (p.method == 1 ? 1.0 : std::sqrt(psi[i]));
    }
    double f = 0;
    // The F largest eigenvalues are taken up by the loadings, so the misfit comes from the rest.
    // In the scaled methods an eigenvalue of 1 costs nothing, while 2 costs about 0.307 under
    // maximum likelihood and 0.125 under generalized least squares.
    for (int k = F; k < V; ++k) {
        const double t = e.theta[k];
        if (p.method == 1)
            f += 0.5 * t * t;
        else if (!(t > 0))
            return false;
        else if (p.method == 2)
            f += t - std::log(t) - 1;
        else
            f += 0.5 * (1 - 1 / t) * (1 - 1 / t);
    }
    e.f = f;
    // Residual Σ − S.
    std::vector<double> r(N * N);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            double m = i == j ? psi[i] : 0.0;
            for (int k = 0; k < F; ++k) m += e.lambda[i * F + k] * e.lambda[j * F + k];
            r[i * N + j] = m - p.s[i * N + j];
        }
    e.grad.assign(N, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        // The loadings are already optimal for this ψ, so their own change drops out of the
        // derivative and the diagonal terms remain. For maximum likelihood that optimality also
        // reduces the Σ⁻¹ products to a division by ψ².
        if (p.method == 1)
            e.grad[i] = r[i * N + i];
        else if (p.method == 2)
            e.grad[i] = r[i * N + i] / (psi[i] * psi[i]);
        else {
            double g = 0;  // [S⁻¹ (Σ − S) S⁻¹]_ii
            // Takes on the order of V² operations per variable, so V³ for the gradient, and it is
            // repeated for each Hessian column.
            for (std::size_t a1 = 0; a1 < N; ++a1)
                for (std::size_t b = 0; b < N; ++b) g += p.sinv[i * N + a1] * r[a1 * N + b] * p.sinv[b * N + i];
            e.grad[i] = g;
        }
    }
    return true;
}

// Maximum-likelihood discrepancy of Σ = ΛΛᵀ + Ψ from S.
double ml_discrepancy(const Problem &p, const std::vector<double> &lambda, const std::vector<double> &psi) {
    const std::size_t N = static_cast<std::size_t>(p.v);
    std::vector<double> sig(N * N), sinvs(N * N);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) {
            double m = i == j ? psi[i] : 0.0;
            for (int k = 0; k < p.f; ++k) m += lambda[i * p.f + k] * lambda[j * p.f + k];
            sig[i * N + j] = m;
        }
    // Factored in a copy, because sig itself is still needed for the inverse below.
    std::vector<double> l(sig);
    if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', p.v, l.data(), p.v) != 0) return kNaN;
    double logdet_sig = 0;
    for (std::size_t i = 0; i < N; ++i) logdet_sig += 2 * std::log(l[i * N + i]);
    std::vector<double> sl(p.s);
    if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', p.v, sl.data(), p.v) != 0) return kNaN;
    double logdet_s = 0;
    for (std::size_t i = 0; i < N; ++i) logdet_s += 2 * std::log(sl[i * N + i]);
    // From here on sig holds Σ⁻¹, which the trace loop relies on.
    if (!spd_inverse(sig, p.v)) return kNaN;
    double tr = 0;
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) tr += p.s[i * N + j] * sig[j * N + i];
    return logdet_sig + tr - logdet_s - static_cast<double>(N);
}

// Validates the options, then takes one of three routes: a single eigensystem for methods 0 and 4,
// a fixed-point iteration on communalities for 5, or Newton-Raphson on ψ for 1 to 3. Each leaves
// lambda and theta for the shared end, which derives ψ where needed, computes the test and writes
// the outputs. Failure to settle raises a warning and still returns the last values.
template <class T>
T *factor_analysis(const char *entry, int64_t v64, const T *cov, int64_t f64, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kFaOptions);
    T *user = nullptr, *unique_out = nullptr, *eig_out = nullptr, *chi_out = nullptr, *prob_out = nullptr,
      *rel_out = nullptr, *crit_out = nullptr, *deriv_out = nullptr;
    int64_t *df_out = nullptr, *iter_out = nullptr;
    const T *unique_in = nullptr;
    // Unweighted least squares is the default. When several method options are given, the last one
    // wins.
    int method = 1;
    bool pc_unique = false, pc_unique_flag = false;
    int64_t df = 0, maxit = 60, maxhalf = 10;
    double eps = 1e-4, eps2 = 0.1;
    auto addr = [](const Option &o, int k) {
        if (!o.v[k].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                                static_cast<long long>(o.code));
        return o.v[k].a;
    };
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(addr(o, 0)); break;
        case NUMLIB_FA_GLS: method = 3, df = o.v[0].i; break;
        case NUMLIB_FA_PC_UNIQUE: method = 0, pc_unique_flag = true; break;
        case NUMLIB_FA_PC: method = 0; break;
        case NUMLIB_FA_ULS: method = 1; break;
        case NUMLIB_FA_IMAGE: method = 4; break;
        case NUMLIB_FA_ML: method = 2, df = o.v[0].i; break;
        case NUMLIB_FA_ALPHA: method = 5, df = o.v[0].i; break;
        case NUMLIB_FA_UNIQUE_IN: unique_in = static_cast<const T *>(addr(o, 0)); break;
        case NUMLIB_FA_MAX_ITERATIONS: maxit = o.v[0].i; break;
        case NUMLIB_FA_MAX_HALVINGS: maxhalf = o.v[0].i; break;
        case NUMLIB_FA_EPS: eps = static_cast<double>(*static_cast<const T *>(addr(o, 0))); break;
        case NUMLIB_FA_EPS2: eps2 = static_cast<double>(*static_cast<const T *>(addr(o, 0))); break;
        case NUMLIB_FA_UNIQUE_OUT: unique_out = static_cast<T *>(addr(o, 0)); break;
        case NUMLIB_FA_EIGENVALUES: eig_out = static_cast<T *>(addr(o, 0)); break;
        case NUMLIB_FA_TEST:
            df_out = static_cast<int64_t *>(addr(o, 0));
            chi_out = static_cast<T *>(addr(o, 1));
            prob_out = static_cast<T *>(addr(o, 2));
            break;
        case NUMLIB_FA_RELIABILITY: rel_out = static_cast<T *>(addr(o, 0)); break;
        case NUMLIB_FA_ITERATIONS: iter_out = static_cast<int64_t *>(addr(o, 0)); break;
        case NUMLIB_FA_CRITERION: crit_out = static_cast<T *>(addr(o, 0)); break;
        case NUMLIB_FA_DERIVATIVES: deriv_out = static_cast<T *>(addr(o, 0)); break;
        }
    }
    if (v64 < 2)
        terminal(h, NUMLIB_STAT_NVAR_TOO_SMALL_2, "The number of variables is %lld; it must be at least 2.",
                 static_cast<long long>(v64));
    if (v64 > 4096) terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of variables is too large.");
    if (f64 < 1 || f64 >= v64)
        terminal(h, NUMLIB_STAT_NVAR_WRONG_RANGE, "The number of factors is %lld; it must lie in 1 to %lld.",
                 static_cast<long long>(f64), static_cast<long long>(v64 - 1));
    // The methods tested here are the ones whose option carries the degrees of freedom. With 6
    // variables they need at least 7.
    if ((method == 2 || method == 3 || method == 5) && df < v64 + 1)
        terminal(h, NUMLIB_STAT_NVAR_TO_SMALL_FOR_MTH,
                 "The degrees of freedom are %lld; this method needs at least the number of variables plus 1, %lld.",
                 static_cast<long long>(df), static_cast<long long>(v64 + 1));
    if (maxit < 1)
        terminal(h, NUMLIB_STAT_MAX_ITERATIONS_SMALL, "The largest number of iterations is %lld; it must be positive.",
                 static_cast<long long>(maxit));
    if (maxhalf < 1)
        terminal(h, NUMLIB_STAT_MAX_STEPS_SMALL, "The largest number of step halvings is %lld; it must be positive.",
                 static_cast<long long>(maxhalf));
    if (!(eps >= 0)) terminal(h, NUMLIB_STAT_EPS_LT_0, "The convergence tolerance is %g; it must not be negative.", eps);
    if (!(eps2 >= 0))
        terminal(h, NUMLIB_STAT_EPSE_LT_0, "The second convergence tolerance is %g; it must not be negative.", eps2);
    if (!cov) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The matrix is a null pointer.");
    if (method == 0 && pc_unique_flag && unique_in) {
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_VARIANCES_INPUT_IGNORED,
              "The initial unique variances are ignored with principal components on unique variances.");
        unique_in = nullptr;
    }
    // Supplying unique variances to plain principal components also makes them be subtracted from
    // the diagonal before the eigensystem.
    pc_unique = method == 0 && (pc_unique_flag || unique_in);
    const int V = static_cast<int>(v64), F = static_cast<int>(f64);
    const std::size_t N = static_cast<std::size_t>(V);
    // Copies the matrix, so the caller's array is left alone. Both triangles are read, and the
    // matrix is taken to be symmetric.
    Problem p{V, F, method, std::vector<double>(cov, cov + N * N), {}};
    for (std::size_t i = 0; i < N; ++i)
        if (!(p.s[i * N + i] > 0))
            terminal(h, NUMLIB_STAT_COV_NOT_POS_DEF, "Diagonal element %zu of the matrix is %g; it must be positive.",
                     i, p.s[i * N + i]);
    p.sinv = p.s;
    const bool regular = spd_inverse(p.sinv, V);
    // Principal components and unweighted least squares accept a singular matrix; the other
    // methods use its inverse or its log-determinant.
    if (!regular && method != 0 && method != 1)
        terminal(h, NUMLIB_STAT_COV_NOT_POS_DEF, "The matrix is not positive definite.");
    // Starting unique variances (Jöreskog): (1 − F/(2V)) / (S⁻¹)_ii.
    std::vector<double> psi(N);
    for (std::size_t i = 0; i < N; ++i) {
        // With 6 variables, 2 factors and (S⁻¹)_ii = 2 the start is (1 − 1/6) / 2, about 0.417.
        // Without an inverse, half the variance is used instead. Values from the caller replace
        // either start on the next line.
        psi[i] = regular ? (1 - 0.5 * F / V) / p.sinv[i * N + i] : 0.5 * p.s[i * N + i];
        if (unique_in) psi[i] = static_cast<double>(unique_in[i]);
    }
    std::vector<double> lambda(N * F, 0.0), theta(N, 0.0), grad(N, 0.0);
    double crit = 0;
    int64_t iterations = 0;
    if (method == 0 || method == 4) {
        // dd stays 1 for principal components, so the rescaling of the loadings below has an
        // effect in image analysis only.
        std::vector<double> a(p.s), z, dd(N, 1.0);
        if (method == 0 && pc_unique)
            for (std::size_t i = 0; i < N; ++i) a[i * N + i] -= psi[i];
        if (method == 4) {
            for (std::size_t i = 0; i < N; ++i) dd[i] = 1 / p.sinv[i * N + i];  // anti-image variances
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t j = 0; j < N; ++j) a[i * N + j] /= std::sqrt(dd[i] * dd[j]);
        }
        if (!eigen(a, V, theta, z)) terminal(h, NUMLIB_STAT_COV_EVAL_ERROR, "The eigensystem could not be computed.");
        for (int k = 0; k < F; ++k) {
            if (!(theta[k] > 0))
                raise(h, NUMLIB_WARNING, NUMLIB_STAT_FACTOR_EVAL_NOT_POS, "Eigenvalue %d of the factors is %g.", k,
                      theta[k]);
            // For image analysis an eigenvalue of 4 gives the multiplier 3 / 2 = 1.5, where
            // principal components would use 2. A nonpositive eigenvalue gives a zero column after
            // the warning.
            const double c = method == 0 ? std::sqrt(std::max(theta[k], 0.0))
                                         : (theta[k] > 0 ? (theta[k] - 1) / std::sqrt(theta[k]) : 0.0);
            for (std::size_t i = 0; i < N; ++i) lambda[i * F + k] = z[i * N + k] * c * std::sqrt(dd[i]);
        }
    } else if (method == 5) {
        // Alpha factoring on the correlation scale: communalities h² from
        // the squared multiple correlations, R* = H⁻¹(R − I + H²)H⁻¹.
        std::vector<double> sd(N), h2(N), z;
        for (std::size_t i = 0; i < N; ++i) {
            sd[i] = std::sqrt(p.s[i * N + i]);
            // The squared multiple correlation: for variance 4 and (S⁻¹)_ii = 0.5 it is 1 − 1/2 =
            // 0.5. Unique variances from the caller are converted instead, so ψ = 1 with variance
            // 4 gives 0.75.
            h2[i] = unique_in ? 1 - psi[i] / p.s[i * N + i] : 1 - 1 / (p.sinv[i * N + i] * p.s[i * N + i]);
        }
        bool done = false;
        std::vector<double> a(N * N);
        for (iterations = 1; iterations <= maxit; ++iterations) {
            for (std::size_t i = 0; i < N; ++i) {
                // The roots on this row may use an h2[j] that is not checked yet, but the loop
                // reaches that j and stops there before eigen sees the matrix.
                if (!(h2[i] > 0))
                    terminal(h, NUMLIB_STAT_ALPHA_FACTOR_EVAL_NEG, "Communality %zu is %g; it must be positive.", i,
                             h2[i]);
                for (std::size_t j = 0; j < N; ++j)
                    a[i * N + j] = (i == j ? h2[i] : p.s[i * N + j] / (sd[i] * sd[j])) / std::sqrt(h2[i] * h2[j]);
            }
            if (!eigen(a, V, theta, z)) terminal(h, NUMLIB_STAT_COV_EVAL_ERROR, "The eigensystem could not be computed.");
            double change = 0;
            for (std::size_t i = 0; i < N; ++i) {
                double c = 0;
                for (int k = 0; k < F; ++k) c += z[i * N + k] * z[i * N + k] * std::max(theta[k], 0.0);
                // c is the share of the rescaled variable reproduced by the F factors, so the
                // communalities settle where c is 1. With h2 = 0.5 and c = 1.1 the new value is
                // 0.55, a change of 0.05.
                const double nh2 = h2[i] * c;
                change = std::max(change, std::fabs(nh2 - h2[i]));
                h2[i] = nh2;
            }
            if (change <= eps) {
                done = true;
                break;
            }
        }
        if (!done) {
            // A loop that runs out leaves the counter at maxit + 1.
            iterations = maxit;
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_TOO_MANY_ITERATIONS,
                  "The communalities did not settle within %lld iterations.", static_cast<long long>(maxit));
        }
        // Loadings from the final communalities.
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j)
                a[i * N + j] = (i == j ? h2[i] : p.s[i * N + j] / (sd[i] * sd[j])) / std::sqrt(h2[i] * h2[j]);
        if (!eigen(a, V, theta, z)) terminal(h, NUMLIB_STAT_COV_EVAL_ERROR, "The eigensystem could not be computed.");
        for (int k = 0; k < F; ++k)
            for (std::size_t i = 0; i < N; ++i)
                lambda[i * F + k] = z[i * N + k] * std::sqrt(std::max(theta[k], 0.0)) * std::sqrt(h2[i]) * sd[i];
    } else {
        Eval e;
        // Raises starting values that are too small, including the caller's, because methods 2 and
        // 3 divide by ψ. With variance 2 a start of 0 becomes 0.002.
        for (std::size_t i = 0; i < N; ++i) psi[i] = std::max(psi[i], 1e-3 * p.s[i * N + i]);
        if (!evaluate(p, psi, e)) terminal(h, NUMLIB_STAT_COV_EVAL_ERROR, "The criterion could not be evaluated.");
        bool done = false, stuck = false;
        // e belongs to the accepted ψ, while et is scratch, overwritten by the difference
        // quotients and then by the trial steps.
        std::vector<double> hess(N * N), step(N), trial(N), hp(N);
        Eval et;
        for (iterations = 1; iterations <= maxit && !done && !stuck; ++iterations) {
            // Hessian by differences of the gradient.
            for (std::size_t j = 0; j < N; ++j) {
                hp = psi;
                // The step follows the size of ψ: 4e-7 at ψ = 0.4, and no less than 1e-9, so it
                // does not vanish for tiny ψ. One evaluation per variable makes this the costly
                // part of an iteration.
                const double dh = 1e-6 * std::max(psi[j], 1e-3);
                hp[j] += dh;
                if (!evaluate(p, hp, et)) terminal(h, NUMLIB_STAT_COV_EVAL_ERROR, "The criterion could not be evaluated.");
                for (std::size_t i = 0; i < N; ++i) hess[i * N + j] = (et.grad[i] - e.grad[i]) / dh;
            }
            // Forward differences are not exactly symmetric, and the factorization reads one
            // triangle only. Averaging makes both triangles contribute.
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t j = 0; j < i; ++j) hess[i * N + j] = hess[j * N + i] = 0.5 * (hess[i * N + j] + hess[j * N + i]);
            std::vector<double> hc(hess);
            bool newton = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', V, hc.data(), V) == 0;
            // dpotrs solves in place, so the gradient goes in and the Newton step comes out. If
            // that fails, step is set back to the gradient.
            step = e.grad;
            if (newton) newton = LAPACKE_dpotrs(LAPACK_COL_MAJOR, 'U', V, 1, hc.data(), V, step.data(), V) == 0;
            if (!newton) {
                raise(h, NUMLIB_NOTE, NUMLIB_STAT_HESSIAN_NOT_POS_DEF,
                      "The Hessian is not positive definite; a gradient step is taken.");
                step = e.grad;
            }
            double t = 1;
            bool accepted = false;
            // The full step is tried first and then up to maxhalf halvings. With the default of 10
            // the shortest step is 1/1024 of the full one.
            for (int64_t k = 0; k <= maxhalf; ++k, t *= 0.5) {
                bool inside = true;
                for (std::size_t i = 0; i < N; ++i) {
                    trial[i] = psi[i] - t * step[i];
                    // Keeps ψ strictly positive relative to the variance. A trial outside this
                    // range is not evaluated but still uses up a halving.
                    inside = inside && trial[i] > 1e-6 * p.s[i * N + i];
                }
                // Equal values are accepted, so the criterion does not rise from one accepted step
                // to the next.
                if (inside && evaluate(p, trial, et) && et.f <= e.f) {
                    accepted = true;
                    break;
                }
            }
            if (!accepted) {
                double gmax = 0;
                for (double g : e.grad) gmax = std::max(gmax, std::fabs(g));
                // With a gradient this flat, the lack of a better step counts as convergence;
                // otherwise the search is reported as stuck. This is the one use of eps2.
                if (gmax <= eps2)
                    done = true;
                else
                    stuck = true;
                break;
            }
            double change = 0;
            for (std::size_t i = 0; i < N; ++i) change = std::max(change, std::fabs(trial[i] - psi[i]));
            psi = trial;
            e = et;
            // Convergence is judged by the largest absolute change in ψ, so eps is on the scale of
            // the input variances.
            if (change <= eps) done = true;
        }
        if (iterations > maxit) iterations = maxit;
        if (stuck)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_TOO_MANY_HALVINGS,
                  "No step of %lld halvings lowered the criterion; the last unique variances are returned.",
                  static_cast<long long>(maxhalf));
        else if (!done)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_TOO_MANY_ITERATIONS,
                  "The unique variances did not settle within %lld iterations.", static_cast<long long>(maxit));
        lambda = e.lambda;
        // These are eigenvalues of the matrix built in evaluate, not of the input matrix, and they
        // are what the eigenvalue option returns for methods 1 to 3.
        theta = e.theta;
        grad = e.grad;
        crit = e.f;
    }
    // Unique variances at the end: the diagonal not explained by the factors
    // (methods 1 to 3: the ψ of the solution).
    if (method != 1 && method != 2 && method != 3)
        for (std::size_t i = 0; i < N; ++i) {
            double c = 0;
            for (int k = 0; k < F; ++k) c += lambda[i * F + k] * lambda[i * F + k];
            psi[i] = p.s[i * N + i] - c;
        }
    // The test and the reliability coefficient.
    const int64_t tdf = ((v64 - f64) * (v64 - f64) - v64 - f64) / 2;
    const bool tests = method == 1 || method == 2 || method == 3 || method == 5;
    double chi = 0, prob = 0, rel = kNaN;
    int64_t tdf_out = 0;
    if (tests && tdf < 1) {
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_DEG_FREEDOM,
              "The test of the model has %lld degrees of freedom; no test is computed.", static_cast<long long>(tdf));
    } else if (tests) {
        tdf_out = tdf;
        if (method == 1) {
            // The degrees of freedom are still reported for least squares, but the statistic and
            // its probability are NaN.
            chi = prob = kNaN;
        } else {
            // Bartlett's multiplier: with df = 100, 6 variables and 2 factors it is 100 − 17/6 −
            // 4/3, about 95.83. It scales the maximum-likelihood discrepancy for methods 3 and 5
            // as well, so for method 3 chi is not a multiple of crit.
            const double bart = static_cast<double>(df) - (2.0 * V + 5) / 6 - 2.0 * F / 3;
            chi = bart * ml_discrepancy(p, lambda, psi);
            prob = chi >= 0 ? boost::math::cdf(boost::math::complement(
                                  boost::math::chi_squared(static_cast<double>(tdf)), chi))
                            : kNaN;
            // Tucker and Lewis: the null model's χ²/df beside the fit's.
            std::vector<double> none(N * F, 0.0), diag(N);
            for (std::size_t i = 0; i < N; ++i) diag[i] = p.s[i * N + i];
            // The null model has no factors and leaves each variable its own variance, which gives
            // V(V − 1)/2 degrees of freedom. If its ratio is 10 and the fit's 1.9, the coefficient
            // is 8.1 / 9 = 0.9; values above 1 are cut to 1.
            const double m0 = bart * ml_discrepancy(p, none, diag) / (0.5 * V * (V - 1));
            rel = std::min(1.0, (m0 - chi / static_cast<double>(tdf)) / (m0 - 1));
        }
    }
    // The loadings go into the caller's array if one was given, else into memory from hand_out.
    // Either holds V rows of F values.
    T *out = user ? user : static_cast<T *>(hand_out(N * F * sizeof(T)));
    for (std::size_t k = 0; k < N * F; ++k) out[k] = static_cast<T>(lambda[k]);
    if (unique_out)
        for (std::size_t i = 0; i < N; ++i) unique_out[i] = static_cast<T>(psi[i]);
    if (eig_out)
        for (std::size_t i = 0; i < N; ++i) eig_out[i] = static_cast<T>(theta[i]);
    // Testing df_out alone is enough, since the three addresses come from one option and are
    // checked together.
    if (df_out) {
        *df_out = tdf_out;
        *chi_out = static_cast<T>(chi);
        *prob_out = static_cast<T>(prob);
    }
    if (rel_out) *rel_out = static_cast<T>(rel);
    if (iter_out) *iter_out = iterations;
    // The criterion and the derivatives belong to methods 1 to 3; the other methods return the
    // initial zeros.
    if (crit_out) *crit_out = static_cast<T>(crit);
    if (deriv_out)
        for (std::size_t i = 0; i < N; ++i) deriv_out[i] = static_cast<T>(grad[i]);
    return out;
}

}  // namespace

}  // namespace numlib

// The call expression uses ap, which the macro has to supply, started after n_factors.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_factor_analysis,
                      (int64_t n_variables, float *covariances, int64_t n_factors, ...), n_factors,
                      numlib::factor_analysis<float>("imsls_f_factor_analysis", n_variables, covariances,
                                                     n_factors, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_factor_analysis,
                      (int64_t n_variables, double *covariances, int64_t n_factors, ...), n_factors,
                      numlib::factor_analysis<double>("imsls_d_factor_analysis", n_variables, covariances,
                                                      n_factors, ap))
