// ARMA models (statistical half): estimation by the method of moments
// (extended Yule-Walker equations for the AR part, Wilson's iteration for
// the MA part of the filtered series) or by conditional least squares
// (Levenberg-Marquardt), and forecasts from a fitted model record.
// Computed in double in both precisions. Model:
//   w_t = c + sum phi_i w_(t - l_i) + a_t - sum theta_j a_(t - m_j).
#include <lapacke.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <boost/math/special_functions/erf.hpp>

#include <numlib/arma.h>

#include "errors.hpp"
#include "optim_core.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "stat_common.hpp"
#include "timeseries.hpp"

namespace numlib {

namespace {

constexpr Half h = Half::Stat;
constexpr double kEps = std::numeric_limits<double>::epsilon();

// A fatal error: raised, then the entry ends with nothing written.
[[noreturn]] __attribute__((format(printf, 2, 3))) void fail(int64_t code, const char *fmt, ...) {
    // Longer messages are cut to fit the buffer. The finished text is then passed through "%s", so
    // a percent sign in it is not taken as a format again.
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    raise(h, NUMLIB_FATAL, code, "%s", text);
    // Unwinds out of the computation. Callers rely on this never returning, and they call it
    // before any output has been written.
    throw Terminated{};
}

// The letters give the kind of each option argument, 'a' for an address and 'i' for an integer,
// and their order fixes the index used when reading them: "ia" is read as v[0].i and then address
// 1.
const OptionRule kArmaOptions[] = {
    {NUMLIB_ARMA_COEFFS, "aaa"},   {NUMLIB_ARMA_AR_LAGS, "a"},    {NUMLIB_ARMA_MA_LAGS, "a"},
    {NUMLIB_ARMA_MEAN_ESTIMATE, ""}, {NUMLIB_ARMA_NO_MEAN, ""},     {NUMLIB_ARMA_RELERR, "a"},
    {NUMLIB_ARMA_MAX_ITN, "i"},    {NUMLIB_ARMA_LEAST_SQUARES, ""}, {NUMLIB_ARMA_MOMENTS, ""},
    {NUMLIB_ARMA_CONV_TOL, "a"},   {NUMLIB_ARMA_MOMENTS_OUT, "a"}, {NUMLIB_ARMA_COV, "a"},
    {NUMLIB_ARMA_RESIDUALS, "a"},  {NUMLIB_ARMA_SIGMA2, "a"},     {NUMLIB_ARMA_MODEL, "a"},
    {NUMLIB_ARMA_BACKCAST, "ia"},  {NUMLIB_ARMA_MEAN, "a"},
};

// The model record handed to the forecast: this header, then the p + q
// lags (int64_t), the 1 + p + q coefficients, the n observations and the n
// residuals (doubles).
constexpr uint64_t kModelTag = 0x4e4c41524d413031ull;
// Copied to and from the record as raw bytes. A change to the layout has to be made together in
// record_bytes, in the writer at the end of arma and in the reader in arma_forecast.
struct ModelHead {
    uint64_t tag;
    int64_t dbl;  // made by the double entry
    int64_t n, p, q;
    // The forecast uses mu for values before the start of the series and sigma2 for the interval
    // widths.
    double mu, sigma2;
};

// Bytes of a record of n observations and orders p, q (each below 2^31).
std::size_t record_bytes(int64_t n, int64_t p, int64_t q) {
    const std::size_t un = static_cast<std::size_t>(n), up = static_cast<std::size_t>(p),
                      uq = static_cast<std::size_t>(q);
    // For n = 100 and p = q = 1 this is 56 bytes of header, 2 * 8 of lags and (3 + 200) * 8 of
    // doubles, 1696 in all. The bound on the orders keeps the sum far from overflowing a 64-bit
    // size.
    return sizeof(ModelHead) + (up + uq) * sizeof(int64_t) + (1 + up + uq + 2 * un) * sizeof(double);
}

// phi[i] belongs to arl[i] and theta[j] to mal[j]. The lags keep the caller's order and need not
// be sorted or contiguous, so code that needs the highest lag calls largest().
struct Model {
    std::vector<int64_t> arl, mal;  // lags
    double c = 0, mu = 0, sigma2 = 0;
    std::vector<double> phi, theta;
};

int64_t largest(const std::vector<int64_t> &lags) {
    // Starting from 0 gives an empty lag list a largest lag of 0, so a model without an AR part
    // has residuals from the first observation on.
    int64_t m = 0;
    for (int64_t l : lags) m = std::max(m, l);
    return m;
}

// Conditional residuals of x under (c, phi, theta): a_t = 0 for t < P (the
// largest AR lag), then x_t - c - sum phi_i x_(t-l_i) + sum theta_j a_(t-m_j).
// Returns the sum of squares of a_P .. a_(n-1).
double residuals(const std::vector<double> &x, const Model &m, double c, std::vector<double> &a) {
    const int64_t n = static_cast<int64_t>(x.size()), P = largest(m.arl);
    a.assign(x.size(), 0.0);
    double ss = 0;
    // Starting at P keeps t - l_i from going below 0. The order must be ascending, since each
    // residual uses earlier ones. With c = 1, phi = theta = 0.5 at lag 1 and x = 2, 4, 3: a_0 = 0,
    // a_1 = 4 - 1 - 1 = 2, a_2 = 3 - 1 - 2 + 0.5 * 2 = 1, and the sum of squares is 5.
    for (int64_t t = P; t < n; ++t) {
        double s = x[t] - c;
        for (std::size_t i = 0; i < m.arl.size(); ++i) s -= m.phi[i] * x[t - m.arl[i]];
        for (std::size_t j = 0; j < m.mal.size(); ++j)
            if (t - m.mal[j] >= P) s += m.theta[j] * a[t - m.mal[j]];
        a[t] = s;
        ss += s * s;
    }
    return ss;
}

// Autocovariances of lags 0..K about `mean`, divisor n.
std::vector<double> autocov(const std::vector<double> &w, double mean, int64_t K) {
    const int64_t n = static_cast<int64_t>(w.size());
    std::vector<double> c(static_cast<std::size_t>(K + 1), 0.0);
    // Lags of n or more have no pairs and stay 0. For w = 1, 2, 3 about mean 2 the result is 2/3,
    // 0, -1/3: the divisor is n at every lag, not the number of pairs.
    for (int64_t k = 0; k <= K && k < n; ++k) {
        double s = 0;
        for (int64_t t = 0; t + k < n; ++t) s += (w[t] - mean) * (w[t + k] - mean);
        c[k] = s / static_cast<double>(n);
    }
    return c;
}

// Method of moments on autocovariances acv (lags 0..P+Q at least) about
// `mean`. Fills phi, theta, sigma2, c, mu. On failure returns false with
// the code and text of the reason in *code / why.
bool moments(const std::vector<double> &acv, double mean, Model &m, double relerr, int maxit, int64_t *code,
             char *why, std::size_t why_size) {
    const std::size_t p = m.arl.size(), q = m.mal.size();
    const int64_t Q = largest(m.mal);
    // Autocovariances are symmetric in the lag, so the differences of lags formed below may be
    // negative.
    auto cv = [&](int64_t k) { return acv[static_cast<std::size_t>(k < 0 ? -k : k)]; };
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(acv[0] > 0) || !std::isfinite(acv[0])) {
        *code = NUMLIB_STAT_CONSTANT_SERIES;
        std::snprintf(why, why_size, "The series has no variance about its mean.");
        return false;
    }
    m.phi.assign(p, 0.0);
    if (p > 0) {
        // c(Q + l_i) = sum_j phi_j c(Q + l_i - l_j), i = 1..p.
        std::vector<double> A(p * p), rhs(p);
        // Each equation is taken at a lag beyond Q, where the moving-average part no longer
        // contributes, so phi can be solved for on its own. With one AR lag of 1 and no MA part it
        // reduces to phi = c(1) / c(0): autocovariances 2 and 1 give 0.5.
        for (std::size_t i = 0; i < p; ++i) {
            rhs[i] = cv(Q + m.arl[i]);
            for (std::size_t j = 0; j < p; ++j) A[i * p + j] = cv(Q + m.arl[i] - m.arl[j]);
        }
        std::vector<lapack_int> piv(p);
        const lapack_int pl = static_cast<lapack_int>(p);
        // The solver overwrites rhs with the solution and A with its factors.
        const lapack_int info = LAPACKE_dgesv(LAPACK_ROW_MAJOR, pl, 1, A.data(), pl, piv.data(), rhs.data(), 1);
        bool ok = info == 0;
        // A nearly singular system can pass the solver's exact zero-pivot test and still give
        // infinite or NaN values, so the solution is checked too.
        for (double v : rhs) ok = ok && std::isfinite(v);
        if (!ok) {
            *code = NUMLIB_STAT_YULE_WALKER_SINGULAR;
            std::snprintf(why, why_size, "The equations for the autoregressive parameters are singular.");
            return false;
        }
        m.phi = rhs;
    }
    // Autocovariances of y_t = x_t - sum phi_i x_(t - l_i) at lag k.
    std::vector<int64_t> L{0};
    // Lag 0 with weight 1 and the AR lags with weights -phi_i form the filter that removes the
    // autoregressive part.
    std::vector<double> alpha{1.0};
    for (std::size_t i = 0; i < p; ++i) {
        L.push_back(m.arl[i]);
        alpha.push_back(-m.phi[i]);
    }
    // The covariance of two filtered values is a double sum over the filter weights. For phi = 0.5
    // with autocovariances 2 and 1, gy(0) = 2 - 0.5 - 0.5 + 0.25 * 2 = 1.5. The largest lag read
    // is k + P with k up to Q, which is why acv must reach P + Q.
    auto gy = [&](int64_t k) {
        double s = 0;
        for (std::size_t a = 0; a < L.size(); ++a)
            for (std::size_t b = 0; b < L.size(); ++b) s += alpha[a] * alpha[b] * cv(k + L[a] - L[b]);
        return s;
    };
    m.theta.assign(q, 0.0);
    if (q == 0) {
        // Without an MA part the filtered series is the innovations themselves, apart from a
        // constant, so its variance is sigma2.
        m.sigma2 = gy(0);
    } else {
        // Wilson's Newton iteration for tau (tau_0 at lag 0, tau at the MA
        // lags) with f_k(tau) = sum_a tau_a tau_(a+k) = gamma_y(k) at each
        // lag k of the set: J(tau) tau_new = gamma + f(tau).
        std::vector<int64_t> K{0};
        for (int64_t l : m.mal) K.push_back(l);
        const std::size_t r = K.size();
        // Maps a lag to its place in K, with -1 for lags the model does not have; at() turns
        // those, and lags outside 0..Q, into a zero coefficient.
        std::vector<int64_t> pos(static_cast<std::size_t>(Q + 1), -1);
        for (std::size_t i = 0; i < r; ++i) pos[static_cast<std::size_t>(K[i])] = static_cast<int64_t>(i);
        std::vector<double> gam(r), tau(r, 0.0);
        for (std::size_t i = 0; i < r; ++i) gam[i] = gy(K[i]);
        // A filtered variance that is not positive has no real square root to start from, so the
        // iteration is skipped and the failure below is reported.
        bool ok = gam[0] > 0;
        // The start is white noise of the right variance, all other tau being 0.
        tau[0] = ok ? std::sqrt(gam[0]) : 0;
        auto at = [&](const std::vector<double> &t, int64_t lag) {
            if (lag < 0 || lag > Q) return 0.0;
            const int64_t i = pos[static_cast<std::size_t>(lag)];
            return i < 0 ? 0.0 : t[static_cast<std::size_t>(i)];
        };
        bool converged = false;
        for (int it = 0; ok && it < maxit && !converged; ++it) {
            std::vector<double> J(r * r), rhs(r);
            for (std::size_t k = 0; k < r; ++k) {
                double f = 0;
                for (std::size_t a = 0; a < r; ++a) f += tau[a] * at(tau, K[a] + K[k]);
                // A Newton step solves J tau_new = J tau - f + gamma. Because f is quadratic in
                // tau, J tau equals 2f, which leaves gamma + f on the right.
                rhs[k] = gam[k] + f;
                // The derivative of f_k by tau_i: tau_i occurs once as the leading factor and once
                // as the shifted one. For k = 0 both terms are tau_i, giving 2 tau_i.
                for (std::size_t i = 0; i < r; ++i) J[k * r + i] = at(tau, K[i] + K[k]) + at(tau, K[i] - K[k]);
            }
            std::vector<lapack_int> piv(r);
            const lapack_int rl = static_cast<lapack_int>(r);
            if (LAPACKE_dgesv(LAPACK_ROW_MAJOR, rl, 1, J.data(), rl, piv.data(), rhs.data(), 1) != 0) {
                ok = false;
                break;
            }
            double change = 0, size = 0;
            for (std::size_t i = 0; i < r; ++i) {
                if (!std::isfinite(rhs[i])) ok = false;
                change = std::max(change, std::fabs(rhs[i] - tau[i]));
                size = std::max(size, std::fabs(rhs[i]));
            }
            tau = rhs;
            // The largest change is measured against the largest coefficient, so the test does not
            // depend on the scale of the series. With relerr = 0 only an exact repeat counts as
            // converged.
            converged = ok && change <= relerr * size;
        }
        // tau_0 is the divisor for theta below, so a zero there counts as a failure.
        if (!ok || !converged || tau[0] == 0) {
            *code = NUMLIB_STAT_NONLIN_NO_CONVERGENCE;
            std::snprintf(why, why_size,
                          "The moving-average parameters could not be found from the autocovariances of the "
                          "filtered series: they admit no invertible moving-average model.");
            return false;
        }
        // tau and its negative have the same autocovariances; the sign is settled by making tau_0
        // positive.
        if (tau[0] < 0)
            for (double &t : tau) t = -t;
        m.sigma2 = tau[0] * tau[0];
        // Undoes the scaling by the innovation deviation and applies the minus sign of the model.
        // Filtered autocovariances 1.25 and -0.5 are solved by tau = (1, -0.5), hence theta = 0.5
        // and sigma2 = 1.
        for (std::size_t j = 0; j < q; ++j) m.theta[j] = -tau[j + 1] / tau[0];
    }
    double sphi = 0;
    for (double v : m.phi) sphi += v;
    m.mu = mean;
    // The constant that gives the process this mean: mean 10 with phi summing to 0.5 gives c = 5.
    m.c = mean * (1 - sphi);
    return true;
}

// memcpy that allows empty ranges (an empty vector's data may be null).
void copy_bytes(void *dst, const void *src, std::size_t n) {
    if (n) std::memcpy(dst, src, n);
}

// Narrows to the caller's precision on the way out; `out` must have room for v.size() values.
template <class T>
void write(T *out, const std::vector<double> &v) {
    for (std::size_t k = 0; k < v.size(); ++k) out[k] = static_cast<T>(v[k]);
}

std::vector<int64_t> read_lags(const int64_t *given, int64_t count, int64_t n, int64_t bad_code, int64_t same_code,
                               const char *what) {
    // The count is cast to an unsigned size here, so the caller has to rule out negative orders
    // first.
    std::vector<int64_t> lags(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        // Without a list from the caller the lags are 1, 2, ..., count. They go through the same
        // checks, so an order of n or more is refused here.
        lags[i] = given ? given[i] : i + 1;
        if (lags[i] < 1 || lags[i] >= n)
            terminal(h, bad_code, "The %s lag %lld is %lld; each lag must be at least 1 and less than n = %lld.", what,
                     static_cast<long long>(i), static_cast<long long>(lags[i]), static_cast<long long>(n));
        // Two equal lags would give two identical columns in the equations, leaving their
        // coefficients undetermined.
        for (int64_t j = 0; j < i; ++j)
            if (lags[j] == lags[i])
                terminal(h, same_code, "The %s lag %lld appears twice.", what, static_cast<long long>(lags[i]));
    }
    return lags;
}

// Moments are computed in every case: they are the answer by default and the starting values for
// least squares. All outputs are written at the end, after the last point at which the call can
// fail. The return value is the caller's constant address if the coefficients option was given,
// otherwise a block of 1 + p + q values from hand_out.
template <class T>
T *arma(const char *entry, int64_t n64, const T *w_in, int64_t p64, int64_t q64, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kArmaOptions);
    T *out_c = nullptr, *out_ar = nullptr, *out_ma = nullptr;
    const int64_t *arl_in = nullptr, *mal_in = nullptr;
    bool mean_est = false, no_mean = false, ls = false, mom = false, ls_only = false;
    const char *ls_only_name = nullptr;
    // These defaults, and all the work below, are in double even for the float entry.
    double relerr = 100 * kEps, conv_tol = 1e-14;
    int64_t maxit = 200;
    T *mom_out = nullptr, *cov_out = nullptr, *res_out = nullptr, *s2_out = nullptr, *mean_io = nullptr;
    void **model_out = nullptr;
    // Notes that an option valid only for least squares was seen, keeping the first one's name for
    // the message. The check itself waits until after the loop because the least-squares option
    // may come later in the list.
    auto ls_option = [&](const char *name) {
        ls_only = true;
        if (!ls_only_name) ls_only_name = name;
    };
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_ARMA_COEFFS:
            out_c = static_cast<T *>(stat::address(o, 0, "constant estimate"));
            out_ar = static_cast<T *>(stat::address(o, 1, "autoregressive estimates"));
            out_ma = static_cast<T *>(stat::address(o, 2, "moving-average estimates"));
            break;
        case NUMLIB_ARMA_AR_LAGS:
            // Left null when the option is absent, in which case read_lags numbers the lags from
            // 1.
            arl_in = static_cast<const int64_t *>(stat::address(o, 0, "autoregressive lags"));
            ls_option("autoregressive lags (10110)");
            break;
        case NUMLIB_ARMA_MA_LAGS:
            mal_in = static_cast<const int64_t *>(stat::address(o, 0, "moving-average lags"));
            ls_option("moving-average lags (13110)");
            break;
        case NUMLIB_ARMA_MEAN_ESTIMATE:
            mean_est = true;
            ls_option("mean estimation (10930)");
            break;
        case NUMLIB_ARMA_NO_MEAN:
            no_mean = true;
            ls_option("no mean estimation (13340)");
            break;
        case NUMLIB_ARMA_RELERR:
            relerr = static_cast<double>(*static_cast<const T *>(stat::address(o, 0, "relative precision")));
            break;
        case NUMLIB_ARMA_MAX_ITN: maxit = o.v[0].i; break;
        case NUMLIB_ARMA_LEAST_SQUARES: ls = true; break;
        case NUMLIB_ARMA_MOMENTS: mom = true; break;
        case NUMLIB_ARMA_CONV_TOL:
            conv_tol = static_cast<double>(*static_cast<const T *>(stat::address(o, 0, "convergence tolerance")));
            ls_option("convergence tolerance (20018)");
            break;
        case NUMLIB_ARMA_MOMENTS_OUT: mom_out = static_cast<T *>(stat::address(o, 0, "moment values")); break;
        case NUMLIB_ARMA_COV:
            cov_out = static_cast<T *>(stat::address(o, 0, "covariance matrix"));
            ls_option("covariance matrix (16053)");
            break;
        case NUMLIB_ARMA_RESIDUALS:
            res_out = static_cast<T *>(stat::address(o, 0, "residuals"));
            ls_option("residuals (14220)");
            break;
        case NUMLIB_ARMA_SIGMA2:
            s2_out = static_cast<T *>(stat::address(o, 0, "innovation variance"));
            ls_option("innovation variance (14740)");
            break;
        case NUMLIB_ARMA_MODEL: model_out = static_cast<void **>(stat::address(o, 0, "model record")); break;
        case NUMLIB_ARMA_BACKCAST: {
            const double tolbc = static_cast<double>(*static_cast<const T *>(stat::address(o, 1, "backcast tolerance")));
            if (o.v[0].i < 0)
                terminal(h, NUMLIB_STAT_MAXBC_GE_ZERO, "The backcast length is %lld; it must be at least 0.",
                         static_cast<long long>(o.v[0].i));
            if (!(tolbc >= 0))
                terminal(h, NUMLIB_STAT_TOLBC_GE_ZERO, "The backcast tolerance is %g; it must be at least 0.", tolbc);
            ls_option("backcasting (20017)");
            break;
        }
        case NUMLIB_ARMA_MEAN: mean_io = static_cast<T *>(stat::address(o, 0, "mean")); break;
        }
    }
    if (mean_est && no_mean)
        terminal(h, NUMLIB_STAT_CENTER_OPT, "The mean cannot be both estimated (10930) and held fixed (13340).");
    // Only asking for both methods is a conflict; with neither option the method of moments is
    // used.
    if (ls && mom)
        terminal(h, NUMLIB_STAT_MORE_THAN_ONE_METHODS,
                 "Least squares (12700) and the method of moments (13180) cannot both be chosen.");
    if (ls_only && !ls)
        terminal(h, NUMLIB_STAT_CHECK_OPT, "The option %s applies only to least squares (12700).", ls_only_name);
    // The orders and n are checked before read_lags, which sizes its vectors from p and q and
    // bounds each lag by n.
    if (p64 < 0)
        terminal(h, NUMLIB_STAT_NUM_AR_PARS_TOO_SMALL, "p is %lld; it must be at least 0.", static_cast<long long>(p64));
    if (q64 < 0)
        terminal(h, NUMLIB_STAT_NUM_MA_PARS_TOO_SMALL, "q is %lld; it must be at least 0.", static_cast<long long>(q64));
    // The solvers take int dimensions, and record_bytes relies on this bound.
    if (n64 > INT32_MAX || p64 > INT32_MAX || q64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "n, p and q must be at most 2147483647.");
    if (n64 < 1)
        terminal(h, NUMLIB_STAT_LARGER_NOBS_REQUIRED, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n64));
    if (maxit < 0)
        terminal(h, NUMLIB_STAT_MAXIT_GE_ZERO, "The maximum number of iterations is %lld; it must be at least 0.",
                 static_cast<long long>(maxit));
    // The negated form refuses a NaN along with negative values.
    if (!(relerr >= 0))
        terminal(h, NUMLIB_STAT_RELERR_GT_ZERO, "The relative precision is %g; it must be at least 0.", relerr);
    if (!(conv_tol >= 0))
        terminal(h, NUMLIB_STAT_TOL_GE_ZERO, "The convergence tolerance is %g; it must be at least 0.", conv_tol);
    if (!w_in) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The series is a null pointer.");
    Model m;
    m.arl = read_lags(arl_in, p64, n64, NUMLIB_STAT_LAGAR_GT_ONE, NUMLIB_STAT_SAME_AR_LAGS, "autoregressive");
    m.mal = read_lags(mal_in, q64, n64, NUMLIB_STAT_LAGMA_GT_ONE, NUMLIB_STAT_SAME_MA_LAGS, "moving-average");
    const std::size_t n = static_cast<std::size_t>(n64), p = m.arl.size(), q = m.mal.size();
    const int64_t P = largest(m.arl), Q = largest(m.mal);
    // The constant is a free parameter only in least squares, and there by default; the
    // mean-estimation option just states that default.
    const bool est_c = ls && !no_mean;
    // With one AR lag of 1, one MA lag of 1 and the constant, k = 3 and P = 1, so least squares
    // needs n of at least 4, while moments need n above P + Q = 2. Least squares requires one
    // residual even when k is 0.
    const std::size_t k = p + q + (est_c ? 1 : 0);
    // Moments need autocovariances up to P + Q; least squares n - P
    // residuals for k parameters.
    if (ls ? n64 - P < static_cast<int64_t>(std::max<std::size_t>(k, 1)) : n64 <= P + Q)
        terminal(h, NUMLIB_STAT_LARGER_NOBS_REQUIRED,
                 "%lld observations are too few for the model (largest AR lag %lld, largest MA lag %lld).",
                 static_cast<long long>(n64), static_cast<long long>(P), static_cast<long long>(Q));
    // Works on a double copy, so the caller's series is left as it is. The first NaN or infinity
    // ends the call, as missing values are not skipped.
    std::vector<double> w(n);
    for (std::size_t t = 0; t < n; ++t) {
        w[t] = static_cast<double>(w_in[t]);
        if (!std::isfinite(w[t]))
            terminal(h, NUMLIB_STAT_Z_HAS_MISSING_VALUES, "Observation %zu is not finite.", t);
    }
    double mean = 0;
    // This address is both input and output: the given mean is read here and replaced by the
    // fitted one at the end.
    if (mean_io) {
        mean = static_cast<double>(*mean_io);
        if (!std::isfinite(mean)) terminal(h, NUMLIB_STAT_Z_HAS_MISSING_VALUES, "The given mean is not finite.");
    } else {
        stat::Sum s;
        for (double v : w) s.add(v);
        mean = s.value() / static_cast<double>(n);
    }
    // Sized here because moments() can return early without setting them, and the least-squares
    // code writes into them by index.
    m.phi.assign(p, 0.0);
    m.theta.assign(q, 0.0);
    // Covers both the P + Q lags moments() reads and the lags up to p + q handed out with the
    // moment values.
    const int64_t K = std::max<int64_t>(P + Q, static_cast<int64_t>(p + q));
    const std::vector<double> acv = autocov(w, mean, K);
    int64_t why_code = 0;
    char why[256] = "";
    const int it = static_cast<int>(std::min<int64_t>(maxit, INT32_MAX));
    // An iteration limit of 0 is treated as 1. A failure here is fatal only when moments are the
    // chosen method; least squares then merely starts from plainer values.
    const bool mom_ok = moments(acv, mean, m, relerr, std::max(it, 1), &why_code, why, sizeof why);
    if (!ls && !mom_ok) fail(why_code, "%s", why);

    std::vector<double> a, cov;
    double sigma2 = m.sigma2;
    if (ls) {
        // Unknowns: the constant (when estimated), phi, theta. With the mean
        // held, the series is centred at it and the constant is 0.
        std::vector<double> x = w;
        if (!est_c)
            for (double &v : x) v -= mean;
        std::vector<double> par(k, 0.0);
        std::size_t o = 0;
        // Without usable moments the start is phi = theta = 0, for which the constant is simply
        // the mean.
        if (est_c) par[o++] = mom_ok ? m.c : mean;
        for (std::size_t i = 0; i < p; ++i) par[o++] = mom_ok ? m.phi[i] : 0.0;
        for (std::size_t j = 0; j < q; ++j) par[o++] = mom_ok ? m.theta[j] : 0.0;
        const int64_t mres = n64 - P;
        // The order constant, phi, theta is shared by par, by the Jacobian's columns and by the
        // covariance matrix; all of them have to change together.
        auto unpack = [&](const double *xp, Model &mm) {
            std::size_t u = 0;
            mm.c = est_c ? xp[u++] : 0.0;
            for (std::size_t i = 0; i < p; ++i) mm.phi[i] = xp[u++];
            for (std::size_t j = 0; j < q; ++j) mm.theta[j] = xp[u++];
        };
        // The callbacks work on this scratch model and on aw, so trial points leave m alone until
        // the solver has finished.
        Model work = m;
        std::vector<double> aw;
        optim::LsqProblem pb;
        pb.m = static_cast<int>(mres);
        pb.n = static_cast<int>(k);
        pb.residual = [&](const double *xp, double *f) {
            unpack(xp, work);
            residuals(x, work, work.c, aw);
            // Only the residuals from P on enter the fit; the P leading ones are fixed at 0.
            for (int64_t t = P; t < n64; ++t) f[t - P] = aw[t];
        };
        pb.jacobian = [&](const double *xp, double *jac) {
            unpack(xp, work);
            residuals(x, work, work.c, aw);
            // d a_t / d par by the recursion of the residuals.
            std::vector<double> d(n * k, 0.0);
            // Rows are built in ascending t because each one uses the finished rows of earlier
            // residuals.
            for (int64_t t = P; t < n64; ++t) {
                double *dt = d.data() + static_cast<std::size_t>(t) * k;  // k may be 0
                std::size_t u = 0;
                // First the direct derivatives of a_t: -1 for the constant, -x_(t-l_i) for phi_i
                // and a_(t-m_j) for theta_j. A residual before P is a constant zero and
                // contributes nothing.
                if (est_c) dt[u++] = -1.0;
                for (std::size_t i = 0; i < p; ++i) dt[u++] = -x[t - work.arl[i]];
                for (std::size_t j = 0; j < q; ++j) dt[u++] = t - work.mal[j] >= P ? aw[t - work.mal[j]] : 0.0;
                for (std::size_t j = 0; j < q; ++j) {
                    const int64_t s = t - work.mal[j];
                    if (s < P) continue;
                    const double *ds = d.data() + static_cast<std::size_t>(s) * k;
                    // The earlier residuals also depend on every parameter, so theta_j times their
                    // derivatives is added. Leaving this out would give a wrong Jacobian for any
                    // model with an MA part.
                    for (std::size_t c = 0; c < k; ++c) dt[c] += work.theta[j] * ds[c];
                }
                std::copy(dt, dt + k, jac + static_cast<std::size_t>(t - P) * k);
            }
        };
        optim::LsqSettings st;
        st.grad_tol = 1e-12;
        // The step tolerance is not allowed below about 3.7e-11, so the default relerr of about
        // 2.2e-14 is raised to that.
        st.step_tol = std::max(relerr, std::pow(kEps, 2.0 / 3.0));
        st.rel_fcn_tol = conv_tol;
        st.abs_fcn_tol = 0;
        st.max_itn = std::max(it, 1);
        st.max_fcn = std::max(it, 1) * 4;
        st.max_jac = std::max(it, 1) * 2;
        std::vector<double> f(static_cast<std::size_t>(mres)), jac(static_cast<std::size_t>(mres) * k);
        const optim::LsqResult r = optim::lsq_solve(pb, st, par.data(), f.data(), jac.data());
        unpack(par.data(), m);
        // Recomputed at the final estimates, so that the residuals and sigma2 handed out belong to
        // the returned coefficients.
        const double ss = residuals(x, m, m.c, a);
        if (!std::isfinite(ss))
            fail(NUMLIB_STAT_LEAST_SQUARES_FAILED, "The least-squares fit ended at a point with no finite residuals.");
        // The divisor is the number of residuals, n - P, with no deduction for the k parameters.
        sigma2 = ss / static_cast<double>(mres);
        // Running into a limit is only a warning: the estimates reached are still returned.
        if (r.stop == optim::LsqStop::MaxItn || r.stop == optim::LsqStop::MaxFcn || r.stop == optim::LsqStop::MaxJac)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_TOO_MANY_ITN,
                  "The least-squares fit did not converge within %d iterations; the last estimates are returned.",
                  st.max_itn);
        else if (r.stop == optim::LsqStop::FalseConv || r.stop == optim::LsqStop::Unbounded)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_FALSE_CONVERGENCE,
                  "The least-squares fit may have stopped short of a minimum.");
        if (cov_out) {
            cov.assign(k * k, 0.0);
            // The Jacobian is evaluated again at the final parameters so that the covariance
            // matrix refers to them. Its rows and columns number k, with the constant first if it
            // was estimated.
            pb.jacobian(par.data(), jac.data());
            optim::lsq_rank_inverse(pb.m, pb.n, jac.data(), std::sqrt(kEps), cov.data());
            for (double &v : cov) v *= sigma2;
        }
        double sphi = 0;
        for (double v : m.phi) sphi += v;
        if (est_c) {
            // Recovers the mean from the fitted constant: c = 5 with phi summing to 0.5 gives 10.
            m.mu = m.c / (1 - sphi);
        } else {
            m.mu = mean;
            // The fit ran on the centred series with a constant of 0. This puts the model back in
            // terms of the original series, which is what the record stores and the forecast works
            // with.
            m.c = mean * (1 - sphi);
        }
    } else {
        // The method of moments does not produce residuals itself, but the model record needs them
        // for the forecast.
        residuals(w, m, m.c, a);
    }
    m.sigma2 = sigma2;

    // Success: hand out what is asked for, then write.
    const std::size_t np = 1 + p + q;
    T *result = out_c;
    void *model = nullptr;
    const std::size_t model_bytes = record_bytes(n64, static_cast<int64_t>(p), static_cast<int64_t>(q));
    // Both blocks are obtained before anything is written, so running out of memory leaves the
    // caller's outputs untouched.
    if (!result) result = static_cast<T *>(hand_out(np * sizeof(T)));
    if (model_out) {
        try {
            model = hand_out(model_bytes);
        } catch (...) {
            // Gives back the first block only if it was obtained here; with the coefficients
            // option, result is the caller's own memory.
            if (!out_c) take_back(result);
            throw;
        }
    }
    // Kept in double, so the record carries full precision even when the float entry returns
    // rounded coefficients.
    std::vector<double> coef(np);
    coef[0] = m.c;
    for (std::size_t i = 0; i < p; ++i) coef[1 + i] = m.phi[i];
    for (std::size_t j = 0; j < q; ++j) coef[1 + p + j] = m.theta[j];
    if (out_c) {
        *out_c = static_cast<T>(coef[0]);
        for (std::size_t i = 0; i < p; ++i) out_ar[i] = static_cast<T>(coef[1 + i]);
        for (std::size_t j = 0; j < q; ++j) out_ma[j] = static_cast<T>(coef[1 + p + j]);
    } else {
        write(result, coef);
    }
    if (mom_out) {
        // The layout is the mean followed by the autocovariances of lags 0 to p + q, which takes p
        // + q + 2 values.
        mom_out[0] = static_cast<T>(mean);
        for (std::size_t i = 0; i <= p + q; ++i) mom_out[1 + i] = static_cast<T>(acv[i]);
    }
    if (cov_out) write(cov_out, cov);
    // All n residuals are written, including the P leading zeros.
    if (res_out) write(res_out, a);
    if (s2_out) *s2_out = static_cast<T>(sigma2);
    if (mean_io) *mean_io = static_cast<T>(m.mu);
    if (model) {
        ModelHead head{kModelTag, sizeof(T) == sizeof(double), n64, static_cast<int64_t>(p), static_cast<int64_t>(q),
                       m.mu, m.sigma2};
        // The parts are laid down in the order AR lags, MA lags, coefficients, series, residuals;
        // arma_forecast steps through them in the same order and with the same sizes.
        char *b = static_cast<char *>(model);
        std::memcpy(b, &head, sizeof head);
        b += sizeof head;
        copy_bytes(b, m.arl.data(), p * sizeof(int64_t));
        b += p * sizeof(int64_t);
        copy_bytes(b, m.mal.data(), q * sizeof(int64_t));
        b += q * sizeof(int64_t);
        copy_bytes(b, coef.data(), np * sizeof(double));
        b += np * sizeof(double);
        copy_bytes(b, w.data(), n * sizeof(double));
        b += n * sizeof(double);
        copy_bytes(b, a.data(), n * sizeof(double));
        *model_out = model;
    }
    return result;
}

// ---- forecasts ----

const OptionRule kForecastOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_ARMA_CONFIDENCE, "a"}, {NUMLIB_ARMA_BACK_ORIGIN, "i"}};

// Returns n_predict rows of origin + 3 columns, row after row, in the caller's array if one was
// given and otherwise in a block from hand_out. The model record is only read, so it can be used
// for several forecasts.
template <class T>
T *arma_forecast(const char *entry, const void *model, int64_t n_predict, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kForecastOptions);
    T *user = nullptr;
    double conf = 95;
    int64_t origin = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(stat::address(o, 0, "forecasts")); break;
        case NUMLIB_ARMA_CONFIDENCE:
            conf = static_cast<double>(*static_cast<const T *>(stat::address(o, 0, "confidence level")));
            break;
        case NUMLIB_ARMA_BACK_ORIGIN: origin = o.v[0].i; break;
        }
    }
    if (!model) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The model record is a null pointer.");
    // Only a block this library handed out, large enough for the record
    // its header describes, is read.
    ModelHead head;
    // The ownership test comes first because malloc_usable_size may be asked only about a live
    // heap block. A foreign pointer yields 0 and is refused by the next check.
    const std::size_t usable = handed_out(model) ? malloc_usable_size(const_cast<void *>(model)) : 0;
    if (usable < sizeof head)
        terminal(h, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The model record was not made by the estimation.");
    std::memcpy(&head, model, sizeof head);
    // The sizes are bounded before record_bytes is called with them; the || chain below stops at
    // !sizes_ok. The block may be larger than was asked for, so the test is for too small and not
    // for unequal.
    const bool sizes_ok = head.n >= 1 && head.n <= INT32_MAX && head.p >= 0 && head.p <= INT32_MAX && head.q >= 0 &&
                          head.q <= INT32_MAX;
    if (head.tag != kModelTag || head.dbl != (sizeof(T) == sizeof(double)) || !sizes_ok ||
        usable < record_bytes(head.n, head.p, head.q))
        terminal(h, NUMLIB_STAT_ILLEGAL_OPT_ARG, "The model record was not made by the estimation of this precision.");
    if (n_predict < 1 || n_predict > INT32_MAX)
        terminal(h, NUMLIB_STAT_N_PREDICT_TOO_SMALL, "The number of forecasts is %lld; it must be at least 1.",
                 static_cast<long long>(n_predict));
    // An origin of n - 1 still leaves one observation to forecast from.
    if (origin < 0 || origin >= head.n)
        terminal(h, NUMLIB_STAT_WRONG_BACK_ORIGIN, "The backward origin is %lld; it must be at least 0 and below n = %lld.",
                 static_cast<long long>(origin), static_cast<long long>(head.n));
    // Both ends are excluded: at 100 percent the normal quantile would be infinite. A NaN is
    // refused too.
    if (!(conf > 0 && conf < 100))
        terminal(h, NUMLIB_STAT_ILLEGAL_CONF_LEVEL, "The confidence level is %g; it must lie between 0 and 100.", conf);
    const std::size_t p = static_cast<std::size_t>(head.p), q = static_cast<std::size_t>(head.q),
                      n = static_cast<std::size_t>(head.n);
    const char *b = static_cast<const char *>(model) + sizeof head;
    std::vector<int64_t> arl(p), mal(q);
    copy_bytes(arl.data(), b, p * sizeof(int64_t));
    b += p * sizeof(int64_t);
    copy_bytes(mal.data(), b, q * sizeof(int64_t));
    b += q * sizeof(int64_t);
    std::vector<double> coef(1 + p + q), w(n), a(n);
    copy_bytes(coef.data(), b, coef.size() * sizeof(double));
    b += coef.size() * sizeof(double);
    copy_bytes(w.data(), b, n * sizeof(double));
    b += n * sizeof(double);
    copy_bytes(a.data(), b, n * sizeof(double));

    // One column of forecasts per origin, then the interval half-width, then psi. A backward
    // origin of 2 gives 5 columns: forecasts in 0 to 2, half-width in 3, psi in 4.
    const std::size_t H = static_cast<std::size_t>(n_predict), cols = static_cast<std::size_t>(origin) + 3;
    std::vector<double> res(H * cols);
    // psi_0 = 1, psi_k = sum phi_i psi_(k - l_i) - theta at lag k.
    std::vector<double> psi(H + 1, 0.0);
    psi[0] = 1;
    for (std::size_t kk = 1; kk <= H; ++kk) {
        double s = 0;
        for (std::size_t i = 0; i < p; ++i)
            if (static_cast<std::size_t>(arl[i]) <= kk) s += coef[1 + i] * psi[kk - arl[i]];
        for (std::size_t j = 0; j < q; ++j)
            if (static_cast<std::size_t>(mal[j]) == kk) s -= coef[1 + p + j];
        psi[kk] = s;
    }
    // The two-sided normal quantile, about 1.96 for 95 percent.
    const double z = std::sqrt(2.0) * boost::math::erfc_inv(1 - conf / 100);
    double sum2 = 0;
    for (std::size_t hh = 0; hh < H; ++hh) {
        // The error variance of a forecast h steps ahead is sigma2 times the sum of psi_0^2 to
        // psi_(h-1)^2, so the first step has half-width z * sigma. It depends on the step and not
        // on the origin, so one column serves all origins.
        sum2 += psi[hh] * psi[hh];
        res[hh * cols + cols - 2] = z * std::sqrt(head.sigma2 * sum2);
        // Row hh holds psi of lag hh + 1, which is why psi has H + 1 entries.
        res[hh * cols + cols - 1] = psi[hh + 1];
    }
    // Forecasts from the origins n - origin .. n (the last known index t).
    std::vector<double> xf(n + H);
    for (int64_t j = 0; j <= origin; ++j) {
        // With n = 100 and origin = 2 the last known index t is 97, 98 and then 99, so the final
        // forecast column starts from the end of the series.
        const int64_t t = head.n - origin + j - 1;
        // Values before the start of the series are replaced by the mean.
        auto xv = [&](int64_t s) { return s < 0 ? head.mu : xf[static_cast<std::size_t>(s)]; };
        // Restores the observations up to t: the previous origin wrote its forecasts from its own
        // t + 1 on, and the first of them falls on an index that is now known.
        for (int64_t s = 0; s <= t; ++s) xf[s] = w[s];
        // Steps go upwards because later forecasts use the earlier ones stored in xf.
        for (std::size_t hh = 1; hh <= H; ++hh) {
            const int64_t s = t + static_cast<int64_t>(hh);
            double v = coef[0];
            for (std::size_t i = 0; i < p; ++i) v += coef[1 + i] * xv(s - arl[i]);
            for (std::size_t jj = 0; jj < q; ++jj) {
                const int64_t u = s - mal[jj];
                // Innovations after t are unknown and have expectation 0, so only residuals up to
                // t count. From h above the largest MA lag on, the MA part no longer affects the
                // forecast.
                if (u >= 0 && u <= t) v -= coef[1 + p + jj] * a[u];
            }
            xf[s] = v;
            res[(hh - 1) * cols + static_cast<std::size_t>(j)] = v;
        }
    }
    // The caller's array must hold n_predict * (origin + 3) values.
    T *out = user ? user : static_cast<T *>(hand_out(res.size() * sizeof(T)));
    write(out, res);
    return out;
}

}  // namespace

}  // namespace numlib

// The name after each parameter list, q or n_predict, is the last named parameter, the one
// va_start needs; it has to follow any change to the signature.
NUMLIB_TS_ENTRY(float, imsls_f_arma, (int64_t n, float *w, int64_t p, int64_t q, ...), q,
                numlib::arma<float>("imsls_f_arma", n, w, p, q, ap))
NUMLIB_TS_ENTRY(double, imsls_d_arma, (int64_t n, double *w, int64_t p, int64_t q, ...), q,
                numlib::arma<double>("imsls_d_arma", n, w, p, q, ap))
NUMLIB_TS_ENTRY(float, imsls_f_arma_forecast, (void *model, int64_t n_predict, ...), n_predict,
                numlib::arma_forecast<float>("imsls_f_arma_forecast", model, n_predict, ap))
NUMLIB_TS_ENTRY(double, imsls_d_arma_forecast, (void *model, int64_t n_predict, ...), n_predict,
                numlib::arma_forecast<double>("imsls_d_arma_forecast", model, n_predict, ap))
