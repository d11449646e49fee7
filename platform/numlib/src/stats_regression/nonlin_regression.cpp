// Nonlinear regression with a caller's model function: least squares by the
// Levenberg-Marquardt driver of optim_core on the n residuals y_i - f(x_i,
// theta), each built from one model call. Works in double for both
// precisions; the float entry calls its float callbacks with float copies.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <type_traits>
#include <vector>

#include <lapacke.h>

#include <numlib/nonlin_regression.h>

#include "errors.hpp"
#include "nonlin_model.hpp"
#include "optim_core.hpp"
#include "optim_entry.hpp"
#include "options.hpp"

namespace numlib::reg {

// Builds the p by p upper triangular R of the QR factorization of J, stored by rows, leaving J
// untouched because LAPACK works on the copy a. Its diagonal is never negative, so the same J
// gives the same signs whatever reflections LAPACK chose.
void r_factor(int n, int p, const std::vector<double> &J, std::vector<double> &R) {
    std::vector<double> a(J);
    const int rows = std::max(n, p);
    // J is stored by rows, so the resize appends zero rows at the bottom when n < p. Zero rows
    // leave JᵀJ and hence R unchanged, and they guarantee p rows to read R from.
    a.resize(static_cast<size_t>(rows) * p, 0.0);
    std::vector<double> tau(static_cast<size_t>(p));
    LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, rows, p, a.data(), p, tau.data());
    R.assign(static_cast<size_t>(p) * p, 0.0);
    for (int i = 0; i < p; ++i) {
        // Turning the sign of a whole row of R is matched by turning a column of Q, so RᵀR stays
        // JᵀJ. A row (-5, 2) becomes (5, -2).
        const double sign = a[static_cast<size_t>(i) * p + i] < 0 ? -1.0 : 1.0;
        for (int j = i; j < p; ++j) R[static_cast<size_t>(i) * p + j] = sign * a[static_cast<size_t>(i) * p + j];
    }
}

namespace {

// The letter tells which member of the option's value is read later: "i" the integer v[0].i, "a"
// the address v[0].a, "p" the function pointer v[0].p. A letter here and the matching case in
// nonlinear_regression must change together.
const OptionRule kNlrOptions[] = {
    {NUMLIB_OPT_NLR_MAX_ITN, "i"},     {NUMLIB_OPT_NLR_DIGITS, "i"},      {NUMLIB_OPT_NLR_MAX_JACOBIAN, "i"},
    {NUMLIB_OPT_NLR_MAX_SSE_EVAL, "i"}, {NUMLIB_OPT_NLR_GRADIENT_EPS, "a"}, {NUMLIB_OPT_NLR_STEP_EPS, "a"},
    {NUMLIB_OPT_NLR_SSE_REL_EPS, "a"}, {NUMLIB_OPT_NLR_SSE_ABS_EPS, "a"}, {NUMLIB_OPT_NLR_MAX_STEP, "a"},
    {NUMLIB_OPT_NLR_TRUST_REGION, "a"}, {NUMLIB_OPT_NLR_TOLERANCE, "a"},  {NUMLIB_OPT_NLR_THETA_GUESS, "a"},
    {NUMLIB_OPT_NLR_THETA_SCALE, "a"}, {NUMLIB_OPT_NLR_DF, "a"},          {NUMLIB_OPT_NLR_RANK, "a"},
    {NUMLIB_OPT_NLR_SSE, "a"},         {NUMLIB_OPT_NLR_PREDICTED, "a"},   {NUMLIB_OPT_NLR_RESIDUAL, "a"},
    {NUMLIB_OPT_NLR_R, "a"},           {NUMLIB_OPT_NLR_JACOBIAN, "p"},    {NUMLIB_OPT_NLR_RETURN_USER, "a"},
};

// Callers dereference or store the result without another test, so they rely on terminal not
// returning here.
void *address(const Option &o, const char *what) {
    if (!o.v[0].a)
        terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address given for the %s is null.", what);
    return o.v[0].a;
}

// The address must point to a value of the entry's own precision T, since the cast cannot detect a
// double passed to the float entry.
template <class T>
double real_at(const Option &o, const char *what) {
    return static_cast<double>(*static_cast<const T *>(address(o, what)));
}

// A real setting: negative values fall back to the default with a warning.
template <class T>
void setting(double &s, const Option &o, const char *what, int64_t code) {
    // s is both the destination and the fallback, so it must hold its default before the call. A
    // NaN fails v >= 0 and is treated like a negative value.
    const double v = real_at<T>(o, what);
    optim::checked(s, v, v >= 0, s, code, what);
}

// Unlike setting, the fallback is a separate argument: digits starts at 0 as a marker, so its
// current value could not serve as the replacement. Zero is refused along with negative values.
void int_setting(int &s, const Option &o, int fallback, int64_t code, const char *what) {
    if (o.v[0].i > 0) {
        s = static_cast<int>(o.v[0].i);
        return;
    }
    raise(Half::Stat, NUMLIB_WARNING, code, "The %s is %lld; it must be positive; the default %d is used.", what,
          static_cast<long long>(o.v[0].i), fallback);
    s = fallback;
}

// Shared body of both entries: reads the options, checks the arguments, runs the driver, tightens
// its stop where needed, then stores the requested outputs. Data and results have type T, while
// all the fitting between them is in double.
template <class T>
T *nonlinear_regression(const char *entry, Model<T> fcn, int64_t p64, int64_t n64, int64_t k64, const T *x,
                        const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 6, std::nullopt, ap, kNlrOptions);
    if (!fcn) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The model function is a null pointer.");
    const int32_t p = int32_arg(h, p64, "p"), n = int32_arg(h, n64, "n"), k = int32_arg(h, k64, "k");
    if (n < 1)
        terminal(h, NUMLIB_STAT_NEED_POSITIVE_NUM_FCNS, "The number of observations n = %d must be positive.", n);
    if (p < 1) terminal(h, NUMLIB_STAT_N_MUST_BE_POSITIVE, "The number of parameters p = %d must be positive.", p);
    // n = p is allowed; at full rank the degrees of freedom are then 0.
    if (n < p)
        terminal(h, NUMLIB_STAT_TOO_MANY_VARIABLES,
                 "The number of observations n = %d is less than the number of parameters p = %d.", n, p);
    if (k < 0)
        terminal(h, NUMLIB_STAT_BAD_N_INDEPENDENT, "The number of independent variables k = %d is negative.", k);
    // With k = 0 the model has no independent variables, so a null x is accepted.
    if (!x && k > 0) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    if (!y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "Y is null.");

    const double eps = optim::Prec<T>::eps;
    optim::LsqSettings st;
    // These defaults must be set before the option loop, which uses them as fallbacks. With eps =
    // 2.2e-16 the cube root gives about 6e-6; with eps = 1.2e-7 the square root gives about
    // 3.5e-4.
    st.grad_tol = std::is_same_v<T, float> ? std::sqrt(eps) : std::cbrt(eps);
    st.step_tol = std::pow(eps, 2.0 / 3.0);
    // The floor decides in double, where eps^(2/3) is about 3.7e-11 and 1e-10 wins; in float the
    // power, about 2.4e-5, wins.
    st.rel_fcn_tol = std::max(1e-10, std::pow(eps, 2.0 / 3.0));
    st.abs_fcn_tol = std::max(1e-20, eps * eps);
    int digits = 0;  // 0: the machine precision
    double rank_tol = std::sqrt(eps);
    const T *guess = nullptr, *scale = nullptr;
    T *user = nullptr, *sse_out = nullptr, *pred_out = nullptr, *res_out = nullptr, *r_out = nullptr;
    int64_t *df_out = nullptr, *rank_out = nullptr;
    ModelJac<T> jac = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_NLR_MAX_ITN:
            int_setting(st.max_itn, o, 100, NUMLIB_STAT_NEED_POSITIVE_MXITER, "largest number of iterations");
            break;
        case NUMLIB_OPT_NLR_DIGITS:
            int_setting(digits, o, optim::Prec<T>::digits, NUMLIB_STAT_NEED_POSITIVE_NDIGIT, "number of good digits");
            break;
        case NUMLIB_OPT_NLR_MAX_JACOBIAN:
            int_setting(st.max_jac, o, 400, NUMLIB_STAT_NEED_POSITIVE_MAXJAC, "largest number of Jacobian evaluations");
            break;
        case NUMLIB_OPT_NLR_MAX_SSE_EVAL:
            int_setting(st.max_fcn, o, 400, NUMLIB_STAT_NEGATIVE_MAX_SSE_EVAL,
                        "largest number of sum-of-squares evaluations");
            break;
        case NUMLIB_OPT_NLR_GRADIENT_EPS:
            setting<T>(st.grad_tol, o, "gradient tolerance", NUMLIB_STAT_NEGATIVE_GRADIENT_EPS);
            break;
        case NUMLIB_OPT_NLR_STEP_EPS: setting<T>(st.step_tol, o, "step tolerance", NUMLIB_STAT_NEGATIVE_STEP_EPS); break;
        case NUMLIB_OPT_NLR_SSE_REL_EPS:
            setting<T>(st.rel_fcn_tol, o, "relative sum-of-squares tolerance", NUMLIB_STAT_NEGATIVE_SSE_REL_EPS);
            break;
        case NUMLIB_OPT_NLR_SSE_ABS_EPS:
            setting<T>(st.abs_fcn_tol, o, "absolute sum-of-squares tolerance", NUMLIB_STAT_NEGATIVE_SSE_ABS_EPS);
            break;
        // Zero is refused here, unlike for the tolerances, and the fallback is the literal 0.0.
        // The trust region radius follows the same rule.
        case NUMLIB_OPT_NLR_MAX_STEP: {
            const double v = real_at<T>(o, "largest step");
            optim::checked(st.max_step, v, v > 0, 0.0, NUMLIB_STAT_NEED_NONNEGATIVE_STEPMX, "largest step");
            break;
        }
        case NUMLIB_OPT_NLR_TRUST_REGION: {
            const double v = real_at<T>(o, "trust region radius");
            optim::checked(st.trust_radius, v, v > 0, 0.0, NUMLIB_STAT_NEGATIVE_TRUST_REGION, "trust region radius");
            break;
        }
        // A negative tolerance becomes 0 without a warning. A NaN does too, because std::max keeps
        // its first argument when the comparison is false.
        case NUMLIB_OPT_NLR_TOLERANCE: rank_tol = std::max(0.0, real_at<T>(o, "rank tolerance")); break;
        case NUMLIB_OPT_NLR_THETA_GUESS: guess = static_cast<const T *>(address(o, "starting values")); break;
        case NUMLIB_OPT_NLR_THETA_SCALE: scale = static_cast<const T *>(address(o, "scaling of theta")); break;
        case NUMLIB_OPT_NLR_DF: df_out = static_cast<int64_t *>(address(o, "degrees of freedom")); break;
        case NUMLIB_OPT_NLR_RANK: rank_out = static_cast<int64_t *>(address(o, "rank")); break;
        case NUMLIB_OPT_NLR_SSE: sse_out = static_cast<T *>(address(o, "sum of squares")); break;
        case NUMLIB_OPT_NLR_PREDICTED: pred_out = static_cast<T *>(address(o, "predicted values")); break;
        case NUMLIB_OPT_NLR_RESIDUAL: res_out = static_cast<T *>(address(o, "residuals")); break;
        case NUMLIB_OPT_NLR_R: r_out = static_cast<T *>(address(o, "R")); break;
        // A null function pointer is not an error: jac stays null and the Jacobian is formed by
        // differences. A given one must have exactly the signature ModelJac<T>.
        case NUMLIB_OPT_NLR_JACOBIAN: jac = reinterpret_cast<ModelJac<T>>(o.v[0].p); break;
        case NUMLIB_OPT_NLR_RETURN_USER: user = static_cast<T *>(address(o, "result array")); break;
        }
    }
    // eta is the relative noise assumed in the model values. It sets the difference steps and also
    // the rounding floor that ends the extra rounds below.
    st.eta = digits > 0 ? optim::noise_from_digits(eps, digits) : eps;
    std::vector<double> xs;
    if (scale) {
        xs = optim::positive_scale(h, scale, p, NUMLIB_STAT_BAD_THETA_SCALE_VALUE,
                                   "An element of the scaling of theta is not positive; 1 is used for all of them.");
        // st.xscale points into xs, so xs must outlive every solve and must not be resized from
        // here on. Without a scale option xs stays empty.
        st.xscale = xs.data();
    }

    ObservationModel<T> om(fcn, jac, n, k, p, x, y);
    auto model = [&](const double *theta, double *f) { om.residuals(theta, f); };
    auto differences = [&](double *theta, const double *f0, double *J, bool central) {
        // Relative steps that balance truncation against rounding: the square root of eta for
        // forward differences, the cube root for central ones. For eta = 1e-16 these are 1e-8 and
        // about 4.6e-6.
        const std::vector<double> root(static_cast<size_t>(p), central ? std::cbrt(st.eta) : std::sqrt(st.eta));
        om.differences(theta, f0, J, root, xs, central);
    };
    optim::LsqProblem pb;
    pb.m = n;
    pb.n = p;
    // The driver asks for a Jacobian at the point it evaluated last: its
    // residuals are kept for the forward differences.
    std::vector<double> last_theta, last_f(static_cast<size_t>(n));
    pb.residual = [&](const double *theta, double *f) {
        // Clearing before the model call keeps the pair consistent: if the call leaves by an
        // exception, no old theta stays matched to residuals. An empty last_theta equals no point,
        // since p is at least 1.
        last_theta.clear();
        model(theta, f);
        last_theta.assign(theta, theta + p);
        std::copy(f, f + n, last_f.begin());
    };
    if (jac)
        pb.jacobian = [&](const double *theta, double *J) { om.jacobian(theta, J); };
    else
        pb.jacobian = [&](const double *theta, double *J) {
            // The differences take a writable theta, while the driver hands over a const one,
            // hence the copy.
            std::vector<double> t(theta, theta + p);
            // The comparison is exact on purpose: residuals of even a slightly different point
            // would spoil the difference quotients. A match saves a full pass of n model calls.
            if (t != last_theta) {
                model(t.data(), last_f.data());
                last_theta = t;
            }
            differences(t.data(), last_f.data(), J, false);
        };

    std::vector<double> theta(static_cast<size_t>(p), 0.0), f(static_cast<size_t>(n)),
        J(static_cast<size_t>(n) * p);
    // Without a guess the fit starts at theta = 0.
    if (guess)
        for (int j = 0; j < p; ++j) theta[j] = guess[j];
    // theta and f are updated in place, and the code below takes f as the residuals at the final
    // theta. J is handed over only with a caller's Jacobian; otherwise it is filled by central
    // differences after the rounds.
    optim::LsqResult r = optim::lsq_solve(pb, st, theta.data(), f.data(), jac ? J.data() : nullptr);
    // The driver's gradient test divides by max(½‖F‖², 1): below a sum of
    // squares of 2 it is an absolute test and stops short on a small sum
    // (NIST MGH09 from its second start by about 2e-3 relative). While the
    // gradient relative to ½‖F‖² itself is above the tolerance, the fit
    // goes on with the tolerance scaled by ½‖F‖², within what is left of
    // the limits; the last stop is the one reported. Residuals at the
    // level of the data's rounding (‖F‖ ≤ 100·eta·‖y‖) have no gradient to
    // follow.
    double ynorm2 = 0;
    for (int i = 0; i < n; ++i) ynorm2 += static_cast<double>(y[i]) * static_cast<double>(y[i]);
    for (int round = 0; round < 8 && r.stop == optim::LsqStop::Gradient; ++round) {
        double half = 0;
        for (double v : f) half += v * v;
        half /= 2;
        // From half = 1 upwards the driver's test was already relative, so nothing is gained; the
        // negated form also stops on NaN. The last term is (100·eta·‖y‖)² set against ‖F‖² =
        // 2·half.
        if (!(half < 1) || half <= st.abs_fcn_tol || 2 * half <= 1e4 * st.eta * st.eta * ynorm2) break;
        std::vector<double> Jg(static_cast<size_t>(n) * p);
        if (jac)
            om.jacobian(theta.data(), Jg.data());
        else
            differences(theta.data(), f.data(), Jg.data(), false);
        double rel = 0;
        for (int j = 0; j < p; ++j) {
            double g = 0;
            for (int i = 0; i < n; ++i) g += Jg[static_cast<size_t>(i) * p + j] * f[i];
            // Same scaled gradient as a relative test, but divided by half alone. With half = 1e-4
            // and a scaled gradient of 1e-6, the driver sees 1e-6 and stops at a tolerance of
            // 6e-6, while rel is 1e-2 and the fit goes on.
            rel = std::max(rel, std::fabs(g) * optim::typical(theta[j], st.xscale ? st.xscale[j] : 1.0) / half);
        }
        if (!(rel > st.grad_tol)) break;
        optim::LsqSettings more = st;
        // The driver still divides by 1 here, so the factor half makes its test relative. In the
        // example the tolerance drops to 6e-10, and the gradient of 1e-6 no longer passes.
        more.grad_tol = st.grad_tol * half;
        // more is copied afresh from st each round, so the totals in r must be subtracted, not the
        // last round's counts. The Jacobian formed above for the check is not charged to these
        // limits.
        more.max_itn -= r.itn;
        more.max_fcn -= r.nfev;
        more.max_jac -= r.njev;
        // A spent limit replaces the Gradient stop, so the caller is told the fit ended for lack
        // of budget. If several are spent, iterations are named first, then function evaluations,
        // then Jacobians.
        if (more.max_itn < 1 || more.max_fcn < 1 || more.max_jac < 1) {
            r.stop = more.max_itn < 1 ? optim::LsqStop::MaxItn
                                      : more.max_fcn < 1 ? optim::LsqStop::MaxFcn : optim::LsqStop::MaxJac;
            break;
        }
        const optim::LsqResult r2 = optim::lsq_solve(pb, more, theta.data(), f.data(), jac ? J.data() : nullptr);
        // The counts are accumulated for the next subtraction: with a limit of 100, rounds of 30
        // and 20 iterations leave 50.
        r = {r2.stop, r.itn + r2.itn, r.nfev + r2.nfev, r.njev + r2.njev, r2.fnorm};
    }

    // The Jacobian at the solution: the caller's, or central differences
    // (forward differences lose the small singular values).
    if (!jac && (r_out || rank_out || df_out)) differences(theta.data(), nullptr, J.data(), true);

    // A caller's array must hold p values. The outputs are stored before the stop is reported, so
    // they are written even when the fit ends in the fatal error below.
    T *out = user ? user : optim::result_array<T>(nullptr, p);
    optim::narrow(theta.data(), p, out);
    double sse = 0;
    for (double v : f) sse += v * v;
    if (sse_out) *sse_out = static_cast<T>(sse);
    write_fitted(n, y, f, pred_out, res_out);
    if (rank_out || df_out) {
        const int rank = optim::lsq_rank_inverse(n, p, J.data(), rank_tol, nullptr);
        if (rank_out) *rank_out = rank;
        // The rank replaces p in the degrees of freedom: n = 10 and p = 3 with rank 2 give 8, not
        // 7.
        if (df_out) *df_out = n - rank;
    }
    if (r_out) {
        std::vector<double> R;
        r_factor(n, p, J, R);
        // The caller's array must hold p·p values; the zeros below the diagonal are written too.
        optim::narrow(R.data(), static_cast<int64_t>(p) * p, r_out);
    }

    // A sum that is not finite (the model undefined at the start, say)
    // leaves the driver nowhere to go: no fit was made.
    if (!std::isfinite(sse))
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_LEAST_SQUARES_FAILED,
              "The fit ended at a point where the sum of squares is not finite.");
    else
        optim::report_lsq_stop(h, r.stop, st);
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib::reg

// The two entries differ only in T. It also fixes the type behind the option addresses for real
// values and arrays, while the rank and degrees of freedom are int64_t in both.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_nonlinear_regression,
                      (float (*fcn)(int64_t, float *, int64_t, float *), int64_t p, int64_t n, int64_t k, float *x,
                       float *y, ...),
                      y, numlib::reg::nonlinear_regression<float>("imsls_f_nonlinear_regression", fcn, p, n, k, x, y, ap))
NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_nonlinear_regression,
                      (double (*fcn)(int64_t, double *, int64_t, double *), int64_t p, int64_t n, int64_t k, double *x,
                       double *y, ...),
                      y, numlib::reg::nonlinear_regression<double>("imsls_d_nonlinear_regression", fcn, p, n, k, x, y, ap))
