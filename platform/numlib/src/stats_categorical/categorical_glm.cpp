// Generalized linear models for categorical responses: Poisson and negative
// binomial counts with a log link, binomial counts with the logit, probit,
// complementary log-log and log-log links. Maximum likelihood by scoring
// (Newton-Raphson with the expected information) with step halving; each
// step a weighted least-squares solve by pivoted QR (LAPACKE dgeqp3).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/catglm.h>

#include "errors.hpp"
#include "glm_common.hpp"

namespace numlib::cglm {

namespace {

// Fits the models by repeated weighted least squares. `fit` checks the options, copies the usable
// rows into Data, and then loops: `unit` gives each row's mean, slope, variance and
// log-likelihood, `work_weight` and a working response turn them into a linear problem, and `wls`
// solves it. `predictor` and `loglik` judge the proposed step, which is halved until the
// likelihood does not fall. After the loop one more solve at the accepted estimate supplies the
// covariance and rank that the warnings and outputs use. The arithmetic is done in double; float
// callers are converted on the way in and out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The search tries scales 1, 1/2, ... down to 2^-40, about 9e-13, which makes 41 trials at most.
constexpr int kHalvings = 40;


// erfc keeps full relative accuracy far in the lower tail, where forming 1 minus a value near 1
// would round to 0.
double norm_cdf(double x) { return 0.5 * std::erfc(-x / M_SQRT2); }
double norm_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI); }

// One observation's mean, the derivative of the mean in the linear
// predictor, the variance and the log-likelihood, all for one row
// (not counting its frequency).
struct Unit {
    // For binomial models mu is the expected count, trials times probability, and not the
    // probability itself. ll includes the terms free of the coefficients, so it is a complete
    // log-likelihood.
    double mu, dmu, var, ll;
};

// p = F(eta) and q = 1 - p computed each without cancellation, and dp/deta.
void binomial_link(int model, double eta, double &p, double &q, double &dp) {
    switch (model) {
        case NUMLIB_CGLM_LOGISTIC: {
            // Working with -|eta| keeps the exponential at most 1, so it cannot overflow. At eta =
            // -2, e is 0.135, a is 0.881 and b is 0.119; the sign then makes p the smaller one.
            const double e = std::exp(-std::fabs(eta));
            const double a = 1 / (1 + e), b = e / (1 + e);
            p = eta >= 0 ? a : b;
            q = eta >= 0 ? b : a;
            dp = a * b;
            break;
        }
        case NUMLIB_CGLM_PROBIT:
            p = norm_cdf(eta);
            // Uses the symmetry of the normal distribution, so a q near 0 keeps its digits.
            q = norm_cdf(-eta);
            dp = norm_pdf(eta);
            break;
        case NUMLIB_CGLM_CLOGLOG: {
            // expm1 keeps small probabilities: at eta = -40, t is about 4e-18 and 1 - exp(-t)
            // would round to 0. The slope t * exp(-t) is formed as one exponential because for
            // huge eta the product would be infinity times 0.
            const double t = std::exp(eta);
            q = std::exp(-t);
            p = -std::expm1(-t);
            dp = std::exp(eta - t);
            break;
        }
        default: {  // log-log
            // The mirror image of the complementary case: p here at eta equals q there at -eta.
            const double t = std::exp(-eta);
            p = std::exp(-t);
            q = -std::expm1(-t);
            dp = std::exp(-eta - t);
            break;
        }
    }
}

// The linear predictor of a mean (the starting point before any estimate).
double link_of(int model, double p) {
    // Needs p strictly between 0 and 1, since the logarithms are infinite at the ends. The caller
    // ensures this by pulling the observed proportion inward.
    switch (model) {
        case NUMLIB_CGLM_LOGISTIC: return std::log(p / (1 - p));
        case NUMLIB_CGLM_PROBIT: {
            // Newton on the normal distribution function from a logistic start.
            double x = std::log(p / (1 - p)) / 1.7;
            // Stops once the correction is at rounding level relative to x; the bound of 60 ends
            // the loop if rounding keeps the correction above that.
            for (int i = 0; i < 60; ++i) {
                const double d = (norm_cdf(x) - p) / norm_pdf(x);
                x -= d;
                if (std::fabs(d) < 1e-15 * (1 + std::fabs(x))) break;
            }
            return x;
        }
        // Inverts p = 1 - exp(-exp(eta)). For p = 0.5 this gives log(0.693) = -0.367, and the
        // log-log link below gives +0.367.
        case NUMLIB_CGLM_CLOGLOG: return std::log(-std::log1p(-p));
        default: return -std::log(-std::log(p));
    }
}

// `par` depends on the model: theta for the negative binomial, the number of trials for the
// binomial links, and unused for Poisson, whose exposure is already in eta.
Unit unit(int model, double eta, double y, double par) {
    Unit u{};
    if (model == NUMLIB_CGLM_POISSON || model == NUMLIB_CGLM_NEG_BINOMIAL) {
        const double mu = std::exp(eta);
        u.mu = mu;
        u.dmu = mu;
        if (model == NUMLIB_CGLM_POISSON) {
            u.var = mu;
            // The test on y avoids 0 times minus infinity, which is NaN, when the predictor has
            // diverged and the count is 0.
            u.ll = (y > 0 ? y * eta : 0.0) - mu - std::lgamma(y + 1);
        } else {
            const double th = par;
            // The variance exceeds the Poisson one by mu² / theta: mu 4 with theta 2 gives 4 + 8 =
            // 12. A large theta approaches Poisson.
            u.var = mu + mu * mu / th;
            // theta log(theta / (theta + mu)) + y log(mu / (theta + mu)), each without overflow.
            const double lt = std::log(th), lmt = std::log(th + mu);
            u.ll = std::lgamma(y + th) - std::lgamma(th) - std::lgamma(y + 1) + th * (lt - lmt) +
                   (y > 0 ? y * (eta - lmt) : 0.0);
        }
        return u;
    }
    const double m = par;
    double p = 0, q = 0, dp = 0;
    binomial_link(model, eta, p, q, dp);
    u.mu = m * p;
    u.dmu = m * dp;
    u.var = m * p * q;
    // The log binomial coefficient through lgamma, which also accepts responses and trials that
    // are not whole numbers.
    const double lc = std::lgamma(m + 1) - std::lgamma(y + 1) - std::lgamma(m - y + 1);
    // A term with zero count is left out, so p = 0 with y = 0 costs nothing. With y > 0 and p = 0
    // the result is minus infinity, which the step search rejects.
    u.ll = lc + (y > 0 ? y * std::log(p) : 0.0) + (m - y > 0 ? (m - y) * std::log(q) : 0.0);
    return u;
}

// A fit's data in double: the used rows' design (m x p by rows), response,
// parameter, offset and frequency.
struct Data {
    // z is stored by rows, p values for each used row; y, par, off, frq and row are parallel to it
    // and grow together.
    int m = 0, p = 0;
    std::vector<double> z, y, par, off, frq;
    std::vector<int64_t> row;  // the caller's row of each used row
};

double loglik(int model, const Data &d, const std::vector<double> &eta) {
    double s = 0;
    // A frequency multiplies the row's contribution as repeated rows would. One infinite or NaN
    // row makes the sum non-finite, which the caller relies on to refuse a step.
    for (int i = 0; i < d.m; ++i) s += d.frq[i] * unit(model, eta[i], d.y[i], d.par[i]).ll;
    return s;
}

void predictor(const Data &d, const std::vector<double> &beta, std::vector<double> &eta) {
    // Sized here, so the caller may pass an empty vector. The offset enters with a fixed
    // coefficient of 1.
    eta.resize(static_cast<size_t>(d.m));
    for (int i = 0; i < d.m; ++i) {
        double s = d.off[i];
        const double *zi = &d.z[static_cast<size_t>(i) * d.p];
        for (int j = 0; j < d.p; ++j) s += zi[j] * beta[j];
        eta[i] = s;
    }
}

// Working weights at eta: frequency x dmu^2 / variance, floored so a row
// at the boundary of its mean stays in the solve.
double work_weight(const Unit &u, double f) {
    const double w = u.dmu * u.dmu / u.var;
    // A ratio that is 0/0 or overflows gives weight 0, so the row adds nothing to this solve
    // instead of spreading NaN through the factorisation.
    return std::isfinite(w) ? f * std::max(w, 0.0) : 0.0;
}

// Weighted least squares: minimises sum w_i (t_i - z_i b)^2 by pivoted QR.
// Columns whose pivot falls below the tolerance get 0 (kept[] false).
// `cov`: (Z'WZ)^-1 over the kept columns in parameter order, 0 elsewhere.
struct Solve {
    std::vector<double> beta, cov;
    std::vector<char> kept;
    int rank = 0;
};

bool wls(const Data &d, const std::vector<double> &w, const std::vector<double> &t, Solve &s, bool want_cov) {
    // With fewer rows than columns the matrix is padded with zero rows. R then has p diagonal
    // elements to test, and the p reflectors remain valid for applying Q'.
    const int m = d.m, p = d.p, mm = std::max(m, p);
    std::vector<double> a(static_cast<size_t>(mm) * p, 0.0), b(static_cast<size_t>(mm), 0.0);
    for (int i = 0; i < m; ++i) {
        // Scaling a row and its response by the square root of the weight turns the weighted
        // problem into an ordinary one.
        const double r = std::sqrt(w[i]);
        for (int j = 0; j < p; ++j) a[static_cast<size_t>(i) * p + j] = r * d.z[static_cast<size_t>(i) * p + j];
        b[i] = r * t[i];
    }
    // Zeros on input leave the columns free to be exchanged. On return the entries are original
    // column numbers counted from 1, hence the - 1 where they are used.
    std::vector<lapack_int> jpvt(static_cast<size_t>(p), 0);
    std::vector<double> tau(static_cast<size_t>(p), 0.0);
    if (LAPACKE_dgeqp3(LAPACK_ROW_MAJOR, mm, p, a.data(), p, jpvt.data(), tau.data()) != 0) return false;
    if (LAPACKE_dormqr(LAPACK_ROW_MAJOR, 'L', 'T', mm, 1, p, a.data(), p, tau.data(), b.data(), 1) != 0) return false;
    // Column pivoting makes the diagonal of R non-increasing in size, so the first element below
    // 1e-10 of the leading one fixes the rank. If the weights are all 0, r11 is 0 and the rank is
    // 0.
    const double r11 = std::fabs(a[0]);
    int r = 0;
    while (r < p && r11 > 0 && std::fabs(a[static_cast<size_t>(r) * p + r]) > 1e-10 * r11) ++r;
    s.rank = r;
    std::vector<double> y(b.begin(), b.begin() + r);
    // Back substitution in the leading r by r triangle. Leaving out the later columns amounts to
    // setting their coefficients to 0.
    for (int k = r - 1; k >= 0; --k) {
        double v = y[k];
        for (int j = k + 1; j < r; ++j) v -= a[static_cast<size_t>(k) * p + j] * y[j];
        y[k] = v / a[static_cast<size_t>(k) * p + k];
    }
    s.beta.assign(static_cast<size_t>(p), 0.0);
    s.kept.assign(static_cast<size_t>(p), 0);
    for (int k = 0; k < r; ++k) {
        // Undoes the pivoting: if the first pivot was column 2, jpvt[0] is 2 and y[0] goes to
        // beta[1].
        s.beta[jpvt[k] - 1] = y[k];
        s.kept[jpvt[k] - 1] = 1;
    }
    if (!want_cov) return true;
    // R11^-1 (upper), then R11^-1 R11^-T, put back in parameter order.
    std::vector<double> ri(static_cast<size_t>(r) * r, 0.0);
    // Copies the upper triangle alone, because below the diagonal `a` holds the Householder
    // vectors and not zeros.
    for (int k = 0; k < r; ++k)
        for (int j = 0; j <= k; ++j) ri[static_cast<size_t>(j) * r + k] = a[static_cast<size_t>(j) * p + k];
    if (r > 0 && LAPACKE_dtrtri(LAPACK_ROW_MAJOR, 'U', 'N', r, ri.data(), r) != 0) return false;
    s.cov.assign(static_cast<size_t>(p) * p, 0.0);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < r; ++j) {
            double v = 0;
            // The inverse is upper triangular, so products start at the larger of i and j; earlier
            // terms are 0. No dispersion factor is applied.
            for (int k = std::max(i, j); k < r; ++k) v += ri[static_cast<size_t>(i) * r + k] * ri[static_cast<size_t>(j) * r + k];
            s.cov[static_cast<size_t>(jpvt[i] - 1) * p + (jpvt[j] - 1)] = v;
        }
    return true;
}

// Runs one complete fit and returns the number of coefficients. Bad arguments or data end it
// through `terminal`; trouble found during the fit raises a warning and the last iterate is still
// written out.
template <class T>
int64_t fit(int64_t n_obs, int64_t n_class, int64_t n_cont, int64_t model, const T *x, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, sizeof(T) == 8 ? "imsls_d_categorical_glm" : "imsls_f_categorical_glm", 5, std::nullopt, ap,
              glm::kSharedOptions);
    glm::Shared<T> o(n_obs, n_class, n_cont);
    for (const Option &op : opts) {
        glm::check_addresses(op, glm::kSharedOptions);
        o.take(op);
    }
    const glm::Spec &spec = o.spec;
    const int64_t ifrq = o.ifrq, ifix = o.ifix, ipar = o.ipar, maxit = o.maxit;
    const T *init = o.init;
    if (model < 0 || model > 5)
        terminal(h, NUMLIB_STAT_INVALID_MODEL, "The model is %lld; it must be 0 to 5.", static_cast<long long>(model));
    const double eps = o.eps ? static_cast<double>(*o.eps) : 1e-12;
    // Written as a negated comparison so that NaN is refused as well. A tolerance of 0 is allowed,
    // as the loop has a second stopping rule.
    if (!(eps >= 0)) terminal(h, NUMLIB_STAT_NEGATIVE_EPS, "The convergence tolerance is %g; it must not be negative.", eps);
    // Zero iterations means evaluating the model at the caller's estimates, which is pointless
    // without them.
    if (maxit < 0 || (maxit == 0 && !init))
        terminal(h, NUMLIB_STAT_MAXIT_INIT,
                 "The largest number of iterations is %lld; it must be positive, or 0 with initial estimates.",
                 static_cast<long long>(maxit));
    glm::Design design;
    o.build(design, x, {{"ifrq", ifrq}, {"ifix", ifix}, {"ipar", ipar}});
    const int64_t ncol = spec.x_col_dim;
    const int p = static_cast<int>(design.n_coef());
    if (init && o.n_init != p)
        terminal(h, NUMLIB_STAT_MAXIT_NCOEF, "%lld initial estimates are given; the model has %d coefficients.",
                 static_cast<long long>(o.n_init), p);
    // The response column follows directly after the class and continuous columns.
    const int64_t iy = n_class + n_cont;
    // Relies on the numbering of the models: the two count models come at or below the negative
    // binomial code and the binomial links above it.
    const bool counts = model <= NUMLIB_CGLM_NEG_BINOMIAL;
    // The used rows: no NaN among the columns read, a positive frequency.
    Data d;
    d.p = p;
    // Status per caller row: 0 used, 1 left out for a missing value, 2 left out for frequency 0.
    std::vector<int64_t> st(static_cast<size_t>(n_obs), 0);
    std::vector<double> zi(static_cast<size_t>(p));
    int64_t n_nan = 0;
    for (int64_t i = 0; i < n_obs; ++i) {
        const T *r = x + i * ncol;
        const double y = static_cast<double>(r[iy]);
        const double f = ifrq >= 0 ? static_cast<double>(r[ifrq]) : 1.0;
        // Within this loop `o` is the row's offset and hides the option holder of the same name.
        const double o = ifix >= 0 ? static_cast<double>(r[ifix]) : 0.0;
        const double par = ipar >= 0 ? static_cast<double>(r[ipar]) : 1.0;
        // Missing values are tested first, so a row with a NaN is skipped even if its other values
        // would be refused below. design.row also fills zi, which the following steps use.
        if (std::isnan(y) || std::isnan(f) || std::isnan(o) || std::isnan(par) || !design.row(r, zi.data())) {
            st[i] = 1;
            ++n_nan;
            continue;
        }
        if (f < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %lld is %g; it must not be negative.",
                     static_cast<long long>(i), f);
        for (double v : zi)
            if (!std::isfinite(v))
                terminal(h, NUMLIB_STAT_INVALID_DATA_5, "Row %lld holds an infinite variable.", static_cast<long long>(i));
        if (!std::isfinite(o) || !std::isfinite(f))
            terminal(h, NUMLIB_STAT_INVALID_DATA_5, "Row %lld holds an infinite offset or frequency.",
                     static_cast<long long>(i));
        if (counts) {
            if (!(y >= 0) || !std::isfinite(y))
                terminal(h, NUMLIB_STAT_INVALID_DATA_1, "The response of row %lld is %g; a count must not be negative.",
                         static_cast<long long>(i), y);
            if (!(par > 0) || !std::isfinite(par))
                terminal(h, NUMLIB_STAT_INVALID_DATA_2, "The %s of row %lld is %g; it must be positive.",
                         model == NUMLIB_CGLM_POISSON ? "exposure" : "negative binomial parameter",
                         static_cast<long long>(i), par);
        } else {
            if (!(par > 0) || !std::isfinite(par))
                terminal(h, NUMLIB_STAT_INVALID_DATA_3, "The number of trials of row %lld is %g; it must be positive.",
                         static_cast<long long>(i), par);
            if (!(y >= 0 && y <= par))
                terminal(h, NUMLIB_STAT_INVALID_DATA_4, "The response of row %lld is %g; it must lie in 0 to the %g trials.",
                         static_cast<long long>(i), y, par);
        }
        // Comes after the range checks, so a row with frequency 0 still ends the call if its
        // response or parameter is out of range.
        if (f == 0) {
            st[i] = 2;
            continue;
        }
        d.row.push_back(i);
        d.z.insert(d.z.end(), zi.begin(), zi.end());
        d.y.push_back(y);
        // The exposure enters as log(exposure) in the offset.
        d.off.push_back(o + (model == NUMLIB_CGLM_POISSON ? std::log(par) : 0.0));
        d.par.push_back(model == NUMLIB_CGLM_POISSON ? 1.0 : par);
        d.frq.push_back(f);
    }
    d.m = static_cast<int>(d.row.size());
    if (d.m == 0)
        terminal(h, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING, "No observation has all its values and a positive frequency.");
    // Starting point: the estimates given, else one solve from the means
    // pulled inside their range.
    const int m = d.m;
    std::vector<double> beta(static_cast<size_t>(p), 0.0), eta(static_cast<size_t>(m)), w(static_cast<size_t>(m)),
        t(static_cast<size_t>(m));
    Solve s;
    // Until an estimate exists, beta is only zeros and eta does not belong to it. This flag stops
    // the loop from comparing against that placeholder.
    bool have_beta = false;
    if (init) {
        for (int j = 0; j < p; ++j) beta[j] = static_cast<double>(init[j]);
        predictor(d, beta, eta);
        have_beta = true;
    } else {
        for (int i = 0; i < m; ++i) {
            double e;
            if (counts) {
                // Adding 0.1 keeps the logarithm finite for a count of 0, which starts at about
                // -2.3.
                e = std::log(d.y[i] + 0.1);
            } else {
                // Pulls the proportion off 0 and 1: with one trial, 0 successes give 0.25 and 1
                // success gives 0.75.
                const double mp = (d.y[i] + 0.5) / (d.par[i] + 1);
                e = link_of(static_cast<int>(model), mp);
            }
            eta[i] = e;
        }
    }
    double ll = have_beta ? loglik(static_cast<int>(model), d, eta) : -kInf;
    bool converged = false;
    int iter = 0;
    for (; iter < maxit && !converged; ++iter) {
        for (int i = 0; i < m; ++i) {
            const Unit u = unit(static_cast<int>(model), eta[i], d.y[i], d.par[i]);
            w[i] = work_weight(u, d.frq[i]);
            // The working response is the predictor plus the residual carried to its scale. The
            // offset is taken off because the solve fits z times beta alone. A zero slope leaves
            // out the correction instead of dividing by 0.
            t[i] = eta[i] - d.off[i] + (u.dmu > 0 ? (d.y[i] - u.mu) / u.dmu : 0.0);
        }
        if (!wls(d, w, t, s, false))
            terminal(h, NUMLIB_STAT_SINGULAR_MATRIX, "The weighted least-squares step failed.");
        std::vector<double> step(static_cast<size_t>(p)), trial(static_cast<size_t>(p)), teta;
        // Without initial estimates beta is still 0 here, so the first step is the whole
        // least-squares solution.
        for (int j = 0; j < p; ++j) step[j] = s.beta[j] - beta[j];
        double lt = -kInf, scale = 1;
        bool moved = false;
        // Leaving by `break` skips the halving, so `scale` still holds the accepted value when the
        // size of the change is computed below.
        for (int k = 0; k <= kHalvings; ++k, scale /= 2) {
            for (int j = 0; j < p; ++j) trial[j] = beta[j] + scale * step[j];
            predictor(d, trial, teta);
            lt = loglik(static_cast<int>(model), d, teta);
            // The first estimate needs just a finite likelihood, as there is nothing to compare it
            // with. Later ones may fall by 1e-13 of |ll|, so rounding near the maximum does not
            // reject a good step. NaN fails both tests.
            if (!have_beta ? std::isfinite(lt) : lt >= ll - 1e-13 * std::fabs(ll)) {
                moved = true;
                break;
            }
        }
        if (!moved) break;  // no step improves: the estimate holds at rounding level
        double dmax = 0;
        // The change is relative for large coefficients and absolute for small ones: 0.01 on a
        // coefficient of 99 counts as 0.0001.
        for (int j = 0; j < p; ++j) dmax = std::max(dmax, std::fabs(scale * step[j]) / (std::fabs(trial[j]) + 1));
        const double gain = lt - ll;
        beta = trial;
        eta = teta;
        ll = lt;
        // Stops when the coefficients settle to eps, or when the likelihood gains no more than
        // rounding and the coefficients move at most 1e-6. The first step from no estimate cannot
        // count as converged, so such a fit needs at least two iterations.
        if (have_beta && (dmax <= eps || (gain <= 8 * DBL_EPSILON * (std::fabs(ll) + 1) && dmax <= 1e-6)))
            converged = true;
        have_beta = true;
    }
    if (maxit == 0) converged = true;
    ll = loglik(static_cast<int>(model), d, eta);
    // Information and covariance at the estimate.
    std::vector<Unit> units(static_cast<size_t>(m));
    // The weights left from the loop belong to the predictor before the last step, so they are
    // formed again at the accepted one. The response is 0 because this solve is wanted for the
    // covariance, rank and kept columns; the estimate stays in `beta`.
    for (int i = 0; i < m; ++i) {
        units[i] = unit(static_cast<int>(model), eta[i], d.y[i], d.par[i]);
        w[i] = work_weight(units[i], d.frq[i]);
        t[i] = 0;
    }
    if (!wls(d, w, t, s, true)) terminal(h, NUMLIB_STAT_SINGULAR_MATRIX, "The information matrix could not be factored.");
    if (!converged)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGE_MAX_ITER,
              "The fit did not converge in %lld iterations; the last iterate is returned.", static_cast<long long>(maxit));
    // Separation: a fitted mean at the edge of its range.
    bool edge = false;
    // A count has no upper edge, so there the check is for a zero count whose mean has run towards
    // 0. A binomial probability is checked at both ends.
    for (int i = 0; i < m; ++i) {
        if (counts) {
            edge = edge || (d.y[i] == 0 && units[i].mu < 1e-10);
        } else {
            double pp = 0, qq = 0, dp = 0;
            binomial_link(static_cast<int>(model), eta[i], pp, qq, dp);
            edge = edge || pp < 1e-10 || qq < 1e-10;
        }
    }
    if (edge && std::fabs(*std::max_element(beta.begin(), beta.end(), [](double a, double b) {
            return std::fabs(a) < std::fabs(b);
        })) > 5)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NONESTIMABLE,
              "A fitted mean reaches the edge of its range: an estimate diverges (the data are separated); the last "
              "iterate is returned.");
    if (s.rank < p)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_RANK_DEFICIENT,
              "The design has rank %d of %d columns; the estimates of dependent columns are 0.", s.rank, p);
    // Outputs.
    T *const case_out = o.case_out;
    {
        std::vector<double> g(static_cast<size_t>(p), 0.0);
        for (int i = 0; i < m; ++i) {
            // The gradient of the log-likelihood, summed over rows. It should be near 0 at a
            // converged estimate, which lets the caller check the fit.
            const double c = units[i].var > 0 ? d.frq[i] * (d.y[i] - units[i].mu) * units[i].dmu / units[i].var : 0.0;
            for (int j = 0; j < p; ++j) g[j] += c * d.z[static_cast<size_t>(i) * p + j];
        }
        o.write_fit(beta, s.cov, &s.kept, ll, g);
    }
    if (case_out) {
        // Five values for each of the caller's rows. They start as NaN, so rows left out of the
        // fit stay marked.
        for (int64_t k = 0; k < 5 * n_obs; ++k) case_out[k] = static_cast<T>(kNaN);
        for (int i = 0; i < m; ++i) {
            const Unit &u = units[i];
            const double y = d.y[i], mu = u.mu;
            // Leverage: w_i z_i' (Z'WZ)^-1 z_i.
            const double *zr = &d.z[static_cast<size_t>(i) * p];
            // The weight multiplied in later includes the frequency, so the stored leverage covers
            // the repeats of a row together. Over the used rows the leverages add up to the rank.
            double q = 0;
            for (int a = 0; a < p; ++a)
                for (int b = 0; b < p; ++b) q += zr[a] * s.cov[static_cast<size_t>(a) * p + b] * zr[b];
            // Deviance residual: sign(y - mu) sqrt(2 (l(y; y) - l(mu; y))).
            double dev;
            if (model == NUMLIB_CGLM_POISSON) {
                // For a zero count the logarithm drops out and 2 mu remains: y 0 with mu 2 gives
                // deviance 4 and a residual of -2.
                dev = 2 * ((y > 0 ? y * std::log(y / mu) : 0.0) - (y - mu));
            } else if (model == NUMLIB_CGLM_NEG_BINOMIAL) {
                const double th = d.par[i];
                dev = 2 * ((y > 0 ? y * std::log(y / mu) : 0.0) - (y + th) * std::log((y + th) / (mu + th)));
            } else {
                const double mt = d.par[i];
                double pp = 0, qq = 0, dp = 0;
                // The link is evaluated again to get q directly; taking it as 1 - mu / trials
                // would lose the digits near 1.
                binomial_link(static_cast<int>(model), eta[i], pp, qq, dp);
                dev = 2 * ((y > 0 ? y * std::log(y / (mt * pp)) : 0.0) +
                           (mt - y > 0 ? (mt - y) * std::log((mt - y) / (mt * qq)) : 0.0));
            }
            // d.row maps the used row back to its place in the caller's data, so the output lines
            // up with the input even when rows were skipped.
            T *c = case_out + 5 * d.row[i];
            c[0] = static_cast<T>(mu);
            c[1] = static_cast<T>(y - mu);
            c[2] = static_cast<T>((y - mu) / std::sqrt(u.var));
            // The residual divided by the standard deviation of a single observation; the
            // frequency does not enter.
            c[3] = static_cast<T>(w[i] * q);
            c[4] = static_cast<T>(std::copysign(std::sqrt(std::max(dev, 0.0)), y - mu));
        }
    }
    o.write_common(design, d.z, d.frq, p, st, n_nan);
    return p;
}

}  // namespace

}  // namespace numlib::cglm

using namespace numlib;

// Both precisions share the one template; T decides how x is read and how results are stored.
NUMLIB_GLM_ENTRY(float, imsls_f_categorical_glm, cglm::fit)
NUMLIB_GLM_ENTRY(double, imsls_d_categorical_glm, cglm::fit)

extern "C" int64_t numlib_categorical_glm_shape(int dbl, const void *x, int64_t n_observations, int64_t x_col_dim,
                                                int64_t n_class, int64_t n_continuous, int64_t n_effects,
                                                const int64_t *nvef, const int64_t *indef, int intercept,
                                                int64_t max_class, int64_t model, int64_t *n_class_values) {
    // Set before the model check, so a refused call still leaves a defined count. A bad model
    // gives -1 here, where `fit` would raise a terminal condition for the same range of 0 to 5.
    if (n_class_values) *n_class_values = 0;
    if (model < 0 || model > 5) return -1;
    return glm::shape(dbl != 0, x,
                      glm::make_spec(n_observations, x_col_dim, n_class, n_continuous, n_effects, nvef, indef,
                                     intercept, max_class),
                      n_class_values);
}
