// Nonlinear least squares, with and without box bounds: the entries around
// the Levenberg-Marquardt driver of optim_core, in double for both
// precisions (the float entries call their float callbacks with float
// copies of x).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/optimization.h>

#include "optim_core.hpp"
#include "optim_entry.hpp"

namespace numlib {

namespace {

// One template serves the plain and the bounded entries. It turns the options into solver
// settings, builds the scaling and bound arrays, wraps the caller's functions and hands everything
// to optim::lsq_solve, which works on x and the residuals in place. The settings and the problem
// only refer to local arrays, so those must stay alive and unmoved until the solver returns.
// Results are then narrowed to the caller's precision, the optional rank and inverse are derived
// from the final Jacobian, and the reason for stopping is reported last.
template <class T>
using LsqFcn = void (*)(int64_t, int64_t, T *, T *);
// The last argument is the distance between stored rows. least_squares passes n, so the m by n
// Jacobian is filled row by row without gaps.
template <class T>
using LsqJac = void (*)(int64_t, int64_t, T *, T *, int64_t);

// Order matters here: the bounded entries accept only a leading part of this table, so an option
// meant for both kinds has to stand before the last three.
const OptionRule kLsqOptions[] = {
    {NUMLIB_OPT_XGUESS, "a"},       {NUMLIB_OPT_XSCALE, "a"},       {NUMLIB_OPT_FSCALE, "a"},
    {NUMLIB_OPT_GRAD_TOL, "a"},     {NUMLIB_OPT_STEP_TOL, "a"},     {NUMLIB_OPT_ABS_FCN_TOL, "a"},
    {NUMLIB_OPT_REL_FCN_TOL, "a"},  {NUMLIB_OPT_MAX_STEP, "a"},     {NUMLIB_OPT_TRUST_REGION, "a"},
    {NUMLIB_OPT_GOOD_DIGIT, "i"},   {NUMLIB_OPT_MAX_ITN, "i"},      {NUMLIB_OPT_MAX_JACOBIAN, "i"},
    {NUMLIB_OPT_MAX_FCN, "i"},      {NUMLIB_OPT_INTERN_SCALE, ""},  {NUMLIB_OPT_FVEC, "a"},
    {NUMLIB_OPT_FJAC, "a"},         {NUMLIB_OPT_JACOBIAN, "p"},     {NUMLIB_OPT_RETURN_USER, "a"},
    // unbounded only
    {NUMLIB_OPT_RANK_TOL, "a"},     {NUMLIB_OPT_JTJ_INVERSE, "a"},  {NUMLIB_OPT_RANK, "a"},
};
// Number of table entries ahead of the unbounded-only group. It must grow by one whenever a common
// option is added; otherwise the bounded entries stop accepting the last common one,
// NUMLIB_OPT_RETURN_USER.
constexpr size_t kBoundedOptions = 18;

// Shared body of all four entries. The unbounded ones pass false, 0 and null bounds, and none of
// the bound arguments is looked at in that case. The result goes to the caller's array if one was
// given, otherwise to a new one.
template <class T>
T *least_squares(const char *entry, LsqFcn<T> fcn, int64_t m64, int64_t n64, bool bounded, int64_t ibtype,
                 const T *xlb, const T *xub, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    const std::span<const OptionRule> accepted(kLsqOptions, bounded ? kBoundedOptions : std::size(kLsqOptions));
    // The count is the number of named arguments before the option list: fcn, m and n, plus
    // ibtype, xlb and xub for the bounded entries.
    opts.read(h, entry, bounded ? 6 : 3, std::nullopt, ap, accepted);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The residual function is a null pointer.");
    const int32_t m = int32_arg(h, m64, "m"), n = int32_arg(h, n64, "n");
    if (m < 1)
        terminal(h, NUMLIB_MATH_NEED_POSITIVE_NUM_FCNS, "The number of functions m = %d must be positive.", m);
    if (n < 1) terminal(h, NUMLIB_MATH_N_MUST_BE_POSITIVE, "The number of variables n = %d must be positive.", n);
    if (m < n)
        terminal(h, NUMLIB_MATH_TOO_MANY_VARIABLES,
                 "The number of functions m = %d is less than the number of variables n = %d.", m, n);

    const double eps = optim::Prec<T>::eps;
    optim::LsqSettings st;
    // Defaults depend on the precision of the caller's functions, not on the double arithmetic
    // inside, because float callbacks limit how small a gradient or step can be resolved.
    st.grad_tol = std::is_same_v<T, float> ? std::sqrt(eps) : std::cbrt(eps);
    st.step_tol = std::pow(eps, 2.0 / 3.0);
    st.rel_fcn_tol = std::max(1e-10, std::pow(eps, 2.0 / 3.0));
    st.abs_fcn_tol = std::max(1e-20, eps * eps);
    int digits = optim::Prec<T>::digits;
    double rank_tol = std::sqrt(eps);
    const T *xguess = nullptr, *xscale = nullptr, *fscale = nullptr;
    T *user = nullptr, *fvec_out = nullptr, *fjac_out = nullptr, *inv_out = nullptr;
    int64_t *rank_out = nullptr;
    LsqJac<T> jac = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_XGUESS: xguess = static_cast<const T *>(optim::option_address(o, "initial guess")); break;
        case NUMLIB_OPT_XSCALE: xscale = static_cast<const T *>(optim::option_address(o, "scaling of x")); break;
        case NUMLIB_OPT_FSCALE: fscale = static_cast<const T *>(optim::option_address(o, "scaling of f")); break;
        case NUMLIB_OPT_GRAD_TOL: {
            const double v = optim::option_real<T>(o, "gradient tolerance");
            optim::checked(st.grad_tol, v, v >= 0, st.grad_tol, NUMLIB_MATH_NEED_POSITIVE_GRADTL, "gradient tolerance");
            break;
        }
        case NUMLIB_OPT_STEP_TOL: {
            const double v = optim::option_real<T>(o, "step tolerance");
            optim::checked(st.step_tol, v, v >= 0, st.step_tol, NUMLIB_MATH_NEGATIVE_STEP_TOL, "step tolerance");
            break;
        }
        case NUMLIB_OPT_ABS_FCN_TOL: {
            const double v = optim::option_real<T>(o, "absolute function tolerance");
            optim::checked(st.abs_fcn_tol, v, v >= 0, st.abs_fcn_tol, NUMLIB_MATH_NEGATIVE_ABS_FCN_TOL,
                           "absolute function tolerance");
            break;
        }
        case NUMLIB_OPT_REL_FCN_TOL: {
            const double v = optim::option_real<T>(o, "relative function tolerance");
            optim::checked(st.rel_fcn_tol, v, v >= 0, st.rel_fcn_tol, NUMLIB_MATH_NEGATIVE_REL_FCN_TOL,
                           "relative function tolerance");
            break;
        }
        case NUMLIB_OPT_MAX_STEP: {
            const double v = optim::option_real<T>(o, "largest step");
            optim::checked(st.max_step, v, v > 0, 0.0, NUMLIB_MATH_NEED_NONNEGATIVE_STEPMX, "largest step");
            break;
        }
        case NUMLIB_OPT_TRUST_REGION: {
            const double v = optim::option_real<T>(o, "trust region radius");
            optim::checked(st.trust_radius, v, v > 0, 0.0, NUMLIB_MATH_NEED_NONNEGATIVE_DELTA, "trust region radius");
            break;
        }
        case NUMLIB_OPT_RANK_TOL: {
            rank_tol = std::max(0.0, optim::option_real<T>(o, "rank tolerance"));  // negative counts as 0
            break;
        }
        case NUMLIB_OPT_GOOD_DIGIT:
            optim::checked_int(digits, o.v[0].i, digits, NUMLIB_MATH_NEED_POSITIVE_NDIGIT, "number of good digits");
            break;
        case NUMLIB_OPT_MAX_ITN:
            optim::checked_int(st.max_itn, o.v[0].i, 100, NUMLIB_MATH_NEED_POSITIVE_MXITER, "largest number of iterations");
            break;
        case NUMLIB_OPT_MAX_FCN:
            optim::checked_int(st.max_fcn, o.v[0].i, 400, NUMLIB_MATH_NEED_POSITIVE_MAXFCN,
                               "largest number of function evaluations");
            break;
        case NUMLIB_OPT_MAX_JACOBIAN:
            optim::checked_int(st.max_jac, o.v[0].i, 400, NUMLIB_MATH_NEED_POSITIVE_MAXJAC,
                               "largest number of Jacobian evaluations");
            break;
        case NUMLIB_OPT_INTERN_SCALE: st.internal_scale = true; break;
        case NUMLIB_OPT_FVEC: fvec_out = static_cast<T *>(optim::option_address(o, "residual output")); break;
        case NUMLIB_OPT_FJAC: fjac_out = static_cast<T *>(optim::option_address(o, "Jacobian output")); break;
        case NUMLIB_OPT_JTJ_INVERSE: inv_out = static_cast<T *>(optim::option_address(o, "inverse output")); break;
        case NUMLIB_OPT_RANK: rank_out = static_cast<int64_t *>(optim::option_address(o, "rank output")); break;
        // The pointer arrives untyped, so the caller's Jacobian function must match LsqJac<T>
        // exactly, including the trailing row length.
        case NUMLIB_OPT_JACOBIAN: jac = reinterpret_cast<LsqJac<T>>(o.v[0].p); break;
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        }
    }
    st.eta = optim::noise_from_digits(eps, digits);

    // Declared outside the blocks that fill them because st keeps raw pointers into them. They
    // must not be resized once those pointers are taken.
    std::vector<double> xs, fs, lo, hi;
    // Internal scaling wins over a scaling array given by the caller. The test comes after the
    // option loop, so the order in which the two options were passed makes no difference.
    if (xscale && !st.internal_scale) {
        xs = optim::positive_scale(h, xscale, n, NUMLIB_MATH_NEED_POSITIVE_XSCALE_ELEM,
                                   "An element of the scaling of x is not positive; 1 is used for all of them.");
        st.xscale = xs.data();
    }
    if (fscale) {
        fs = optim::positive_scale(h, fscale, m, NUMLIB_MATH_NEED_POSITIVE_FSCALE_ELEM,
                                   "An element of the scaling of f is not positive; 1 is used for all of them.");
        st.fscale = fs.data();
    }
    if (bounded) {
        const double inf = std::numeric_limits<double>::infinity();
        switch (ibtype) {
        case NUMLIB_BOUNDS_GIVEN:
        case NUMLIB_BOUNDS_FIRST:
            if (!xlb || !xub) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A bound array is a null pointer.");
            // With NUMLIB_BOUNDS_FIRST only one element of each bound array is read, so the
            // caller's arrays may have length 1. The resize then repeats it: for n = 3, a lower
            // bound of 0 becomes 0, 0, 0. With NUMLIB_BOUNDS_GIVEN the size is already n and the
            // resize does nothing.
            lo = optim::widen(xlb, ibtype == NUMLIB_BOUNDS_GIVEN ? n : 1);
            hi = optim::widen(xub, ibtype == NUMLIB_BOUNDS_GIVEN ? n : 1);
            lo.resize(static_cast<size_t>(n), lo[0]);
            hi.resize(static_cast<size_t>(n), hi[0]);
            break;
        case NUMLIB_BOUNDS_NONNEG:
            lo.assign(static_cast<size_t>(n), 0.0);
            hi.assign(static_cast<size_t>(n), inf);
            break;
        case NUMLIB_BOUNDS_NONPOS:
            lo.assign(static_cast<size_t>(n), -inf);
            hi.assign(static_cast<size_t>(n), 0.0);
            break;
        default:
            terminal(h, NUMLIB_MATH_WRONG_IBTYPE_VALUE, "The bound type is %lld; it must be 0, 1, 2 or 3.",
                     static_cast<long long>(ibtype));
        }
        // The negated comparison also rejects NaN bounds. Equal bounds pass, which holds that
        // variable at a single value.
        for (int j = 0; j < n; ++j)
            if (!(lo[j] <= hi[j]))
                terminal(h, NUMLIB_MATH_BOUNDS_INCONSISTENT,
                         "The lower bound %g of variable %d is above its upper bound %g.", lo[j], j, hi[j]);
        st.lower = lo.data();
        st.upper = hi.data();
    }

    // Callbacks get copies of x, so they cannot disturb the iteration.
    std::vector<T> xcopy(static_cast<size_t>(n)), fbuf(std::is_same_v<T, double> ? 0 : static_cast<size_t>(m)),
        jbuf(std::is_same_v<T, double> || !jac ? 0 : static_cast<size_t>(m) * n);
    optim::LsqProblem pb;
    pb.m = m;
    pb.n = n;
    // In double the caller writes straight into the solver's residual array, and only x is copied.
    // In float the residuals go through fbuf and are widened afterwards, which is why fbuf is left
    // empty for double.
    pb.residual = [&](const double *x, double *f) {
        for (int j = 0; j < n; ++j) xcopy[j] = static_cast<T>(x[j]);
        if constexpr (std::is_same_v<T, double>) {
            call_user([&] { fcn(m, n, xcopy.data(), f); });
        } else {
            call_user([&] { fcn(m, n, xcopy.data(), fbuf.data()); });
            for (int i = 0; i < m; ++i) f[i] = fbuf[i];
        }
    };
    // pb.jacobian is set only if the caller supplied a function; otherwise it keeps its default
    // state. As with the residuals, double fills the solver's array directly and float goes
    // through jbuf, whose m * n elements are all copied.
    if (jac)
        pb.jacobian = [&](const double *x, double *J) {
            for (int j = 0; j < n; ++j) xcopy[j] = static_cast<T>(x[j]);
            if constexpr (std::is_same_v<T, double>) {
                call_user([&] { jac(m, n, xcopy.data(), J, n); });
            } else {
                call_user([&] { jac(m, n, xcopy.data(), jbuf.data(), n); });
                for (size_t k = 0; k < jbuf.size(); ++k) J[k] = jbuf[k];
            }
        };

    // The final Jacobian is kept only if it, the inverse or the rank was asked for. Otherwise J is
    // empty and the solver gets a null pointer, which for m = 1000 and n = 50 saves 50000 doubles.
    std::vector<double> x(static_cast<size_t>(n), 0.0), f(static_cast<size_t>(m)),
        J(fjac_out || inv_out || rank_out ? static_cast<size_t>(m) * n : 0);
    if (xguess)
        for (int j = 0; j < n; ++j) x[j] = xguess[j];
    // x goes in as the start, the origin if no guess was given, and comes back as the point
    // reached; f comes back with the residuals there.
    const optim::LsqResult r = optim::lsq_solve(pb, st, x.data(), f.data(), J.empty() ? nullptr : J.data());

    // Outputs, also for an outcome that leaves no solution: the best point.
    T *out = user;
    if (!out) out = optim::result_array<T>(nullptr, n);
    optim::narrow(x.data(), n, out);
    if (fvec_out) optim::narrow(f.data(), m, fvec_out);
    if (fjac_out) optim::narrow(J.data(), static_cast<int64_t>(m) * n, fjac_out);
    if (inv_out || rank_out) {
        // The rank can be requested without the inverse. Then no n by n array is allocated and a
        // null pointer is passed in its place.
        std::vector<double> inv(inv_out ? static_cast<size_t>(n) * n : 0);
        const int rank = optim::lsq_rank_inverse(m, n, J.data(), rank_tol, inv_out ? inv.data() : nullptr);
        if (rank_out) *rank_out = rank;
        if (inv_out) optim::narrow(inv.data(), static_cast<int64_t>(n) * n, inv_out);
    }
    // Residuals that are not finite where the fit stops (the function
    // undefined at the start, say) leave no fit: the start is no answer.
    if (!std::isfinite(r.fnorm))
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_FALSE_CONVERGENCE,
              "The residuals are not finite at the point reached; no fit was made.");
    else
        optim::report_lsq_stop(h, r.stop, st);
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

// The argument after the parameter list names the last fixed parameter: n for the plain entries,
// xub for the bounded ones. The name string given to least_squares repeats the entry name by hand,
// so the two have to be changed together.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_nonlin_least_squares,
                      (void (*fcn)(int64_t, int64_t, float *, float *), int64_t m, int64_t n, ...), n,
                      numlib::least_squares<float>("imsl_f_nonlin_least_squares", fcn, m, n, false, 0,
                                                   nullptr, nullptr, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_nonlin_least_squares,
                      (void (*fcn)(int64_t, int64_t, double *, double *), int64_t m, int64_t n, ...), n,
                      numlib::least_squares<double>("imsl_d_nonlin_least_squares", fcn, m, n, false, 0,
                                                    nullptr, nullptr, ap))

NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_bounded_least_squares,
                      (void (*fcn)(int64_t, int64_t, float *, float *), int64_t m, int64_t n, int64_t ibtype,
                       float *xlb, float *xub, ...),
                      xub,
                      numlib::least_squares<float>("imsl_f_bounded_least_squares", fcn, m, n, true, ibtype,
                                                   xlb, xub, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_bounded_least_squares,
                      (void (*fcn)(int64_t, int64_t, double *, double *), int64_t m, int64_t n, int64_t ibtype,
                       double *xlb, double *xub, ...),
                      xub,
                      numlib::least_squares<double>("imsl_d_bounded_least_squares", fcn, m, n, true, ibtype,
                                                    xlb, xub, ap))
