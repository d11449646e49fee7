// Nonlinear least-squares fit of a model function of one observation under
// linear constraints and simple bounds: Gauss-Newton steps with
// Levenberg-Marquardt damping, each the solution of a convex quadratic
// program under the constraints (the dual active-set QP) and solved again
// by QR on the face the QP left active, from the start projected onto the
// feasible set. Works in double for both precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/nonlin_regression.h>
#include <numlib/optimization.h>

#include "errors.hpp"
#include "nonlin_model.hpp"
#include "optim_entry.hpp"
#include "options.hpp"
#include "qp.hpp"
#include "registry.hpp"

namespace numlib::reg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

const OptionRule kNloOptions[] = {
    {NUMLIB_OPT_NLO_THETA_GUESS, "a"}, {NUMLIB_OPT_NLO_THETA_SCALE, "a"}, {NUMLIB_OPT_NLO_DIFF_STEPS, "a"},
    {NUMLIB_OPT_NLO_FREQUENCIES, "a"}, {NUMLIB_OPT_NLO_WEIGHTS, "a"},     {NUMLIB_OPT_NLO_ACCURACY, "a"},
    {NUMLIB_OPT_NLO_MAX_FCN, "a"},     {NUMLIB_OPT_NLO_SSE, "a"},         {NUMLIB_OPT_NLO_PREDICTED, "a"},
    {NUMLIB_OPT_NLO_RESIDUAL, "a"},    {NUMLIB_OPT_NLO_JACOBIAN, "p"},    {NUMLIB_OPT_NLO_CONSTRAINTS, "iiaa"},
    {NUMLIB_OPT_NLO_GRADIENT, "a"},    {NUMLIB_OPT_NLO_BOUNDS, "aaa"},    {NUMLIB_OPT_NLO_RETURN_USER, "a"},
};

void *address(const Option &o, int i, const char *what) {
    if (!o.v[i].a)
        terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address given for the %s is null.", what);
    return o.v[i].a;
}

// The linear conditions on a step d from theta, in the QP's form (rows
// i < meq equalities, the others >= ): the constraints A theta = b,
// A theta <= b and the finite bounds.
struct Feasible {
    int p = 0, m = 0, meq = 0;
    const double *a = nullptr, *b = nullptr;  // m x p, m
    std::vector<double> lo, hi;

    void rows(const double *theta, std::vector<double> &qa, std::vector<double> &qb) const {
        qa.clear();
        qb.clear();
        for (int i = 0; i < m; ++i) {
            const double *ai = a + static_cast<size_t>(i) * p;
            double at = 0;
            for (int j = 0; j < p; ++j) at += ai[j] * theta[j];
            const double sign = i < meq ? 1.0 : -1.0;
            for (int j = 0; j < p; ++j) qa.push_back(sign * ai[j]);
            qb.push_back(i < meq ? b[i] - at : at - b[i]);
        }
        for (int j = 0; j < p && !lo.empty(); ++j) {
            if (lo[j] > -kInf) {
                for (int l = 0; l < p; ++l) qa.push_back(l == j ? 1.0 : 0.0);
                qb.push_back(lo[j] - theta[j]);
            }
            if (hi[j] < kInf) {
                for (int l = 0; l < p; ++l) qa.push_back(l == j ? -1.0 : 0.0);
                qb.push_back(theta[j] - hi[j]);
            }
        }
    }

    // min 1/2 d'Hd + g'd over the steps d from theta; only the first
    // `limit` rows (all when negative).
    optim::QpStatus step(const double *theta, const std::vector<double> &H, const std::vector<double> &g, double *d,
                         int limit = -1) const {
        std::vector<double> qa, qb;
        std::vector<int> active;
        return step(theta, H, g, d, qa, qb, active, limit);
    }
    // The same, also giving the rows and the constraints active at d.
    optim::QpStatus step(const double *theta, const std::vector<double> &H, const std::vector<double> &g, double *d,
                         std::vector<double> &qa, std::vector<double> &qb, std::vector<int> &active,
                         int limit = -1) const {
        rows(theta, qa, qb);
        optim::QpProblem q;
        q.n = p;
        q.m = limit < 0 ? static_cast<int>(qb.size()) : limit;
        q.meq = std::min(meq, q.m);
        q.h = H.data();
        q.g = g.data();
        q.a = qa.data();
        q.b = qb.data();
        optim::QpResult res = optim::qp_solve(q, d, nullptr);
        active = std::move(res.active);
        return res.status;
    }

    // The largest violation of the rows by d, each relative to the size
    // of its terms.
    double violation(const std::vector<double> &qa, const std::vector<double> &qb, const double *d) const {
        double worst = 0;
        for (size_t i = 0; i < qb.size(); ++i) {
            const double *ai = &qa[i * static_cast<size_t>(p)];
            double v = -qb[i], scale = std::fabs(qb[i]);
            for (int j = 0; j < p; ++j) {
                v += ai[j] * d[j];
                scale += std::fabs(ai[j] * d[j]);
            }
            const double bad = static_cast<int>(i) < meq ? std::fabs(v) : -v;
            if (bad > 0) worst = std::max(worst, bad / (scale > 0 ? scale : 1.0));
        }
        return worst;
    }

    void clip(double *theta) const {
        if (lo.empty()) return;
        for (int j = 0; j < p; ++j) theta[j] = std::min(std::max(theta[j], lo[j]), hi[j]);
    }
};

// The damped Gauss-Newton step on the face the QP left active, again by
// least squares: min |J d + r|^2 + mu sum dd_j d_j^2 over d = d0 + Z z, Z
// an orthonormal basis of the active rows' null space, from a QR
// factorisation of [J Z; sqrt(mu dd) Z]. The QP works on the normal
// equations, which square J's condition: on badly conditioned fits its
// step keeps only the digits that survive that squaring (and those depend
// on the rounding of the BLAS kernels), so the fit could stop short. The
// refined step keeps the active rows' values A d0. d (d0 on entry) is
// left alone when the factorisations fail or the face has no room.
void refine_step(int n, int p, const std::vector<double> &J, const std::vector<double> &r,
                 const std::vector<double> &dd, double mu, const std::vector<double> &qa,
                 const std::vector<int> &active, double *d) {
    const int na = static_cast<int>(active.size());
    if (na >= p) return;
    const int k = p - na;
    // Z: the last k columns of the full Q of A_active' (p x na), column-major.
    std::vector<double> Q(static_cast<size_t>(p) * p, 0.0);
    if (na == 0) {
        for (int j = 0; j < p; ++j) Q[static_cast<size_t>(j) * p + j] = 1;
    } else {
        for (int c = 0; c < na; ++c)
            for (int j = 0; j < p; ++j)
                Q[static_cast<size_t>(c) * p + j] = qa[static_cast<size_t>(active[c]) * p + j];
        std::vector<double> tau(static_cast<size_t>(na));
        if (LAPACKE_dgeqrf(LAPACK_COL_MAJOR, p, na, Q.data(), p, tau.data()) != 0 ||
            LAPACKE_dorgqr(LAPACK_COL_MAJOR, p, p, na, Q.data(), p, tau.data()) != 0)
            return;
    }
    const double *Z = &Q[static_cast<size_t>(na) * p];
    const int rows = n + p;
    std::vector<double> M(static_cast<size_t>(rows) * k), rhs(static_cast<size_t>(rows));
    for (int l = 0; l < k; ++l) {
        const double *zl = Z + static_cast<size_t>(l) * p;
        for (int i = 0; i < n; ++i) {
            double v = 0;
            for (int j = 0; j < p; ++j) v += J[static_cast<size_t>(i) * p + j] * zl[j];
            M[static_cast<size_t>(l) * rows + i] = v;
        }
        for (int j = 0; j < p; ++j) M[static_cast<size_t>(l) * rows + n + j] = std::sqrt(mu * dd[j]) * zl[j];
    }
    for (int i = 0; i < n; ++i) {
        double v = r[i];
        for (int j = 0; j < p; ++j) v += J[static_cast<size_t>(i) * p + j] * d[j];
        rhs[i] = -v;
    }
    for (int j = 0; j < p; ++j) rhs[n + j] = -std::sqrt(mu * dd[j]) * d[j];
    if (LAPACKE_dgels(LAPACK_COL_MAJOR, 'N', rows, k, 1, M.data(), rows, rhs.data(), rows) != 0) return;
    std::vector<double> out(d, d + p);
    for (int l = 0; l < k; ++l)
        for (int j = 0; j < p; ++j) out[j] += Z[static_cast<size_t>(l) * p + j] * rhs[l];
    for (int j = 0; j < p; ++j)
        if (!std::isfinite(out[j])) return;
    std::copy(out.begin(), out.end(), d);
}

// Rank tolerance on the singular values of the scaled Jacobian (below the
// error of a difference Jacobian, far above a parameter without effect),
// and the largest relative change a Gauss-Newton step from the estimates
// may still ask for: the default accuracy reaches about five digits. On
// NIST's nonlinear sets from both starts the good fits' smallest ratio is
// 8e-6 and their largest step 9e-6; the steps of fits short by more are
// 1.1e-5 and above. A coarser accuracy (single precision's default 2.4e-5,
// or the caller's) stops about sqrt(accuracy) short by design: the step
// tolerance follows it.
constexpr double kRankTol = 1e-10;
constexpr double kStepTol = 1e-5;

// Rank of the weighted Jacobian over the columns `free`, each scaled by the
// parameter's size, and the largest scaled component of the Gauss-Newton
// step over the singular values above the tolerance.
template <class Size>
int judge_point(int n, int p, const std::vector<double> &J, const std::vector<double> &r,
                const std::vector<double> &c, const std::vector<int> &free, Size size, double &step) {
    const int q = static_cast<int>(free.size()), k = std::min(n, q);
    std::vector<double> a(static_cast<size_t>(n) * q), sv(static_cast<size_t>(k)), u(static_cast<size_t>(n) * k),
        vt(static_cast<size_t>(k) * q), sup(static_cast<size_t>(std::max(k, 1)));
    for (int i = 0; i < n; ++i)
        for (int l = 0; l < q; ++l)
            a[static_cast<size_t>(i) * q + l] = c[i] * J[static_cast<size_t>(i) * p + free[l]] * size(free[l]);
    step = 0;
    for (double v : a)
        if (!std::isfinite(v)) return 0;
    if (LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'S', 'S', n, q, a.data(), q, sv.data(), u.data(), k, vt.data(), q,
                       sup.data()) != 0)
        return 0;
    if (k == 0 || !(sv[0] > 0)) return 0;
    int rank = 0;
    while (rank < k && sv[static_cast<size_t>(rank)] > kRankTol * sv[0]) ++rank;
    std::vector<double> ds(static_cast<size_t>(q), 0.0);
    for (int t = 0; t < rank; ++t) {
        double ur = 0;
        for (int i = 0; i < n; ++i) ur += u[static_cast<size_t>(i) * k + t] * r[i];
        const double w = ur / sv[static_cast<size_t>(t)];
        for (int l = 0; l < q; ++l) ds[l] -= w * vt[static_cast<size_t>(t) * q + l];
    }
    for (double v : ds) step = std::max(step, std::fabs(v));
    return rank;
}

template <class T>
T *nonlinear_optimization(const char *entry, Model<T> fcn, int64_t p64, int64_t n64, int64_t k64, const T *x,
                          const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 6, std::nullopt, ap, kNloOptions);
    if (!fcn) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The model function is a null pointer.");
    const int32_t p = int32_arg(h, p64, "p"), n = int32_arg(h, n64, "n"), k = int32_arg(h, k64, "k");
    if (p < 1) terminal(h, NUMLIB_STAT_NVAR_GT_ZERO, "The number of parameters p = %d must be positive.", p);
    if (n < 1)
        terminal(h, NUMLIB_STAT_NEED_POSITIVE_NUM_FCNS, "The number of observations n = %d must be positive.", n);
    if (k < 0)
        terminal(h, NUMLIB_STAT_BAD_N_INDEPENDENT, "The number of independent variables k = %d is negative.", k);
    if (!x && k > 0) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    if (!y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "Y is null.");

    const double eps = optim::Prec<T>::eps;
    double acc = std::max(1e-10, std::pow(eps, 2.0 / 3.0));
    const double xtol = std::pow(eps, 2.0 / 3.0);
    const T *guess = nullptr, *scale = nullptr, *steps = nullptr, *freq = nullptr, *wt = nullptr;
    const T *ca = nullptr, *cb = nullptr, *blo = nullptr, *bhi = nullptr;
    const int64_t *btype = nullptr;
    int64_t *maxfcn_io = nullptr;
    int maxfcn = 400;
    int m = 0, meq = 0;
    T *user = nullptr, *sse_out = nullptr, *pred_out = nullptr, *res_out = nullptr, *grad_out = nullptr;
    ModelJac<T> jac = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_NLO_THETA_GUESS: guess = static_cast<const T *>(address(o, 0, "starting values")); break;
        case NUMLIB_OPT_NLO_THETA_SCALE: scale = static_cast<const T *>(address(o, 0, "scaling of theta")); break;
        case NUMLIB_OPT_NLO_DIFF_STEPS: steps = static_cast<const T *>(address(o, 0, "difference steps")); break;
        case NUMLIB_OPT_NLO_FREQUENCIES: freq = static_cast<const T *>(address(o, 0, "frequencies")); break;
        case NUMLIB_OPT_NLO_WEIGHTS: wt = static_cast<const T *>(address(o, 0, "weights")); break;
        case NUMLIB_OPT_NLO_ACCURACY: {
            const double v = static_cast<double>(*static_cast<const T *>(address(o, 0, "accuracy")));
            if (!(v >= 0)) terminal(h, NUMLIB_STAT_ACC_GE_ZERO, "The accuracy is %g; it must not be negative.", v);
            acc = v;
            break;
        }
        case NUMLIB_OPT_NLO_MAX_FCN: {
            maxfcn_io = static_cast<int64_t *>(address(o, 0, "largest number of evaluations"));
            if (*maxfcn_io < 1 || *maxfcn_io > std::numeric_limits<int32_t>::max())
                terminal(h, NUMLIB_STAT_BAD_MAXFCN, "The largest number of evaluations is %lld; it must be positive.",
                         static_cast<long long>(*maxfcn_io));
            maxfcn = static_cast<int>(*maxfcn_io);
            break;
        }
        case NUMLIB_OPT_NLO_SSE: sse_out = static_cast<T *>(address(o, 0, "sum of squares")); break;
        case NUMLIB_OPT_NLO_PREDICTED: pred_out = static_cast<T *>(address(o, 0, "predicted values")); break;
        case NUMLIB_OPT_NLO_RESIDUAL: res_out = static_cast<T *>(address(o, 0, "residuals")); break;
        case NUMLIB_OPT_NLO_GRADIENT: grad_out = static_cast<T *>(address(o, 0, "gradient")); break;
        case NUMLIB_OPT_NLO_JACOBIAN: jac = reinterpret_cast<ModelJac<T>>(o.v[0].p); break;
        case NUMLIB_OPT_NLO_RETURN_USER: user = static_cast<T *>(address(o, 0, "result array")); break;
        case NUMLIB_OPT_NLO_CONSTRAINTS:
            m = static_cast<int>(o.v[0].i);
            meq = static_cast<int>(o.v[1].i);
            if (m < 0)
                terminal(h, NUMLIB_STAT_NCON_GE_ZERO, "The number of constraints is %d; it must not be negative.", m);
            if (meq < 0)
                terminal(h, NUMLIB_STAT_NEQ_NONNEGATIVE,
                         "The number of equality constraints is %d; it must not be negative.", meq);
            if (meq > m)
                terminal(h, NUMLIB_STAT_MEQ_GT_M,
                         "The number of equality constraints %d exceeds the number of constraints %d.", meq, m);
            if (m > 0) {
                ca = static_cast<const T *>(address(o, 2, "constraint matrix"));
                cb = static_cast<const T *>(address(o, 3, "constraint right-hand sides"));
            }
            break;
        case NUMLIB_OPT_NLO_BOUNDS:
            blo = static_cast<const T *>(address(o, 0, "lower bounds"));
            bhi = static_cast<const T *>(address(o, 1, "upper bounds"));
            btype = static_cast<const int64_t *>(address(o, 2, "bound type"));
            break;
        }
    }

    // The sum changes with the square of the projected gradient: its test
    // takes the root of the accuracy.
    const double gtol = std::max(std::sqrt(acc), eps);
    Feasible fs;
    fs.p = p;
    fs.m = m;
    fs.meq = meq;
    const std::vector<double> av = ca ? optim::widen(ca, static_cast<int64_t>(m) * p) : std::vector<double>(),
                              bv = cb ? optim::widen(cb, m) : std::vector<double>();
    fs.a = av.data();
    fs.b = bv.data();
    if (btype) {
        switch (*btype) {
        case NUMLIB_BOUNDS_GIVEN:
            fs.lo = optim::widen(blo, p);
            fs.hi = optim::widen(bhi, p);
            break;
        case NUMLIB_BOUNDS_FIRST:
            fs.lo.assign(static_cast<size_t>(p), static_cast<double>(blo[0]));
            fs.hi.assign(static_cast<size_t>(p), static_cast<double>(bhi[0]));
            break;
        case NUMLIB_BOUNDS_NONNEG:
            fs.lo.assign(static_cast<size_t>(p), 0.0);
            fs.hi.assign(static_cast<size_t>(p), kInf);
            break;
        case NUMLIB_BOUNDS_NONPOS:
            fs.lo.assign(static_cast<size_t>(p), -kInf);
            fs.hi.assign(static_cast<size_t>(p), 0.0);
            break;
        default:
            terminal(h, NUMLIB_STAT_BAD_BOUNDS, "The bound type is %lld; it must be 0, 1, 2 or 3.",
                     static_cast<long long>(*btype));
        }
        for (int j = 0; j < p; ++j)
            if (!(fs.lo[j] <= fs.hi[j]))
                terminal(h, NUMLIB_STAT_BAD_BOUNDS, "The lower bound %g of parameter %d is above its upper bound %g.",
                         fs.lo[j], j, fs.hi[j]);
    }
    std::vector<double> xs, root(static_cast<size_t>(p), std::sqrt(eps));
    if (scale) {
        xs = optim::widen(scale, p);
        for (int j = 0; j < p; ++j)
            if (!(xs[j] > 0))
                terminal(h, NUMLIB_STAT_NEG_XSCALE, "The scale of parameter %d is %g; it must be positive.", j, xs[j]);
    }
    if (steps)
        for (int j = 0; j < p; ++j) {
            const double v = static_cast<double>(steps[j]);
            if (!(v >= 0))
                terminal(h, NUMLIB_STAT_BAD_EPSFCN, "The difference step of parameter %d is %g; it must not be negative.",
                         j, v);
            if (v > 0) root[j] = v;
        }
    // Row factors sqrt(weight x frequency).
    std::vector<double> c(static_cast<size_t>(n), 1.0);
    for (int i = 0; i < n; ++i) {
        const double w = wt ? static_cast<double>(wt[i]) : 1.0, f = freq ? static_cast<double>(freq[i]) : 1.0;
        if (w < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "The weight of row %d is %g; it must not be negative.", i, w);
        if (f < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %d is %g; it must not be negative.", i, f);
        c[i] = std::sqrt(w * f);
    }

    // The start, projected onto the feasible set in the metric of the
    // parameters' sizes: the equalities alone first, so an inconsistency
    // among them gets its own name.
    std::vector<double> theta(static_cast<size_t>(p), 0.0), d(static_cast<size_t>(p)), H(static_cast<size_t>(p) * p),
        g(static_cast<size_t>(p), 0.0);
    if (guess)
        for (int j = 0; j < p; ++j) theta[j] = static_cast<double>(guess[j]);
    // Sizes: max(|theta_j|, 1/s_j) with scales, else |theta_j| (1 at 0).
    auto size = [&](int j) { return ObservationModel<T>::size(theta[j], xs, j); };
    for (int j = 0; j < p; ++j) H[static_cast<size_t>(j) * p + j] = 1 / (size(j) * size(j));
    if (meq > 0 && fs.step(theta.data(), H, g, d.data(), meq) == optim::QpStatus::Inconsistent) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_EQ_CONSTR_INCONSISTENT, "The equality constraints are inconsistent.");
        return nullptr;
    }
    if (fs.step(theta.data(), H, g, d.data()) == optim::QpStatus::Inconsistent) {
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_CONSTR_INCONSISTENT, "No parameters satisfy the constraints and bounds.");
        return nullptr;
    }
    for (int j = 0; j < p; ++j) theta[j] += d[j];
    fs.clip(theta.data());

    ObservationModel<T> om(fcn, jac, n, k, p, x, y);
    int nfev = 0;
    std::vector<double> f(static_cast<size_t>(n)), r(static_cast<size_t>(n)), J(static_cast<size_t>(n) * p),
        tplus(static_cast<size_t>(p)), fplus(static_cast<size_t>(n)), rplus(static_cast<size_t>(n)),
        dd(static_cast<size_t>(p), 0.0), jd(static_cast<size_t>(n));
    // f: model - y; r: c f; the sum S = r'r.
    auto evaluate = [&](const double *t, double *ff, double *rr) {
        ++nfev;
        om.residuals(t, ff);
        double s = 0;
        for (int i = 0; i < n; ++i) {
            rr[i] = c[i] * ff[i];
            s += rr[i] * rr[i];
        }
        return s;
    };
    double S = evaluate(theta.data(), f.data(), r.data());
    enum { Running, Converged, MaxFcn } state = Running;
    double mu = 1e-3, nu = 2;  // damping mu·diag(J'J), Nielsen's update
    double mu_least = mu;  // the least damping after an accepted step
    std::vector<double> qa, qb;
    std::vector<int> active;
    // A forward-difference Jacobian is good to about sqrt(eps): on a flat,
    // badly conditioned minimum its model stops promising what the steps
    // deliver while the projected gradient is still well above its
    // tolerance, and the damping shrinks the step below the step test.
    // Such a stop is taken once more with central differences (good to
    // about eps^(2/3)), kept from then on; not under finite bounds, where
    // a central step could leave the box.
    bool central = false;
    const bool boxed = std::any_of(fs.lo.begin(), fs.lo.end(), [](double v) { return v > -kInf; }) ||
                       std::any_of(fs.hi.begin(), fs.hi.end(), [](double v) { return v < kInf; });
    std::vector<double> croot(static_cast<size_t>(p), std::cbrt(eps));
    for (int j = 0; j < p && steps; ++j)
        if (steps[j] > 0) croot[j] = static_cast<double>(steps[j]);
    double pg = 0;
    auto retry_central = [&] {
        if (om.has_jacobian() || central || boxed || !(pg > gtol * 0.5 * S)) return false;
        central = true;
        mu = mu_least;  // the damping the stall built up came from the old Jacobian
        nu = 2;
        return true;
    };
    while (state == Running) {
        if (om.has_jacobian())
            om.jacobian(theta.data(), J.data());
        else
            om.differences(theta.data(), f.data(), J.data(), central ? croot : root, xs, central,
                           fs.hi.empty() ? nullptr : fs.hi.data());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < p; ++j) J[static_cast<size_t>(i) * p + j] *= c[i];
        std::vector<double> JtJ(static_cast<size_t>(p) * p, 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (int i = 0; i < n; ++i) {
            const double *ji = &J[static_cast<size_t>(i) * p];
            for (int a = 0; a < p; ++a) {
                g[a] += ji[a] * r[i];
                for (int b = 0; b < p; ++b) JtJ[static_cast<size_t>(a) * p + b] += ji[a] * ji[b];
            }
        }
        for (int j = 0; j < p; ++j) {
            const double djj = JtJ[static_cast<size_t>(j) * p + j];
            dd[j] = std::max(dd[j], djj > 0 ? djj : 1.0);
        }
        // The projected gradient in the metric of the sizes, relative to
        // half the sum: stop when no feasible direction gains more than
        // the tolerance.
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < p; ++b) H[static_cast<size_t>(a) * p + b] = a == b ? 1 / (size(a) * size(a)) : 0;
        if (fs.step(theta.data(), H, g, d.data()) != optim::QpStatus::Inconsistent) {
            pg = 0;
            for (int j = 0; j < p; ++j) pg = std::max(pg, std::fabs(d[j]) / size(j));
            if (pg <= gtol * 0.5 * S) {
                state = Converged;
                break;
            }
        }
        for (;;) {
            for (int a = 0; a < p; ++a)
                for (int b = 0; b < p; ++b)
                    H[static_cast<size_t>(a) * p + b] = JtJ[static_cast<size_t>(a) * p + b] + (a == b ? mu * dd[a] : 0);
            const optim::QpStatus qs = fs.step(theta.data(), H, g, d.data(), qa, qb, active);
            if (qs != optim::QpStatus::Inconsistent) {
                // The refined step stands unless it breaks a condition the
                // QP's step kept (to rounding).
                const std::vector<double> d0 = d;
                refine_step(n, p, J, r, dd, mu, qa, active, d.data());
                if (fs.violation(qa, qb, d.data()) > std::max(fs.violation(qa, qb, d0.data()), 1e3 * eps)) d = d0;
            }
            double dstep = 0;
            for (int j = 0; j < p; ++j) dstep = std::max(dstep, std::fabs(d[j]) / size(j));
            if (qs != optim::QpStatus::Inconsistent && dstep <= xtol && retry_central()) break;
            if (qs == optim::QpStatus::Inconsistent || dstep <= xtol) {
                state = Converged;
                break;
            }
            for (int j = 0; j < p; ++j) tplus[j] = theta[j] + d[j];
            fs.clip(tplus.data());
            double pred_sum = 0;
            for (int i = 0; i < n; ++i) {
                double v = r[i];
                for (int j = 0; j < p; ++j) v += J[static_cast<size_t>(i) * p + j] * d[j];
                pred_sum += v * v;
            }
            const double pred = S - pred_sum;
            if (pred <= 4 * eps * S && retry_central()) break;
            if (pred <= 4 * eps * S) {  // the model promises nothing above rounding
                state = Converged;
                break;
            }
            if (nfev >= maxfcn) {
                state = MaxFcn;
                break;
            }
            const double Splus = evaluate(tplus.data(), fplus.data(), rplus.data());
            const double actual = S - Splus, rho = pred > 0 ? actual / pred : -1;
            if (rho > 1e-4) {
                theta = tplus;
                f.swap(fplus);
                r.swap(rplus);
                const double Sold = S;
                S = Splus;
                mu *= std::max(1.0 / 3, 1 - std::pow(2 * rho - 1, 3));
                mu_least = std::min(mu_least, mu);
                nu = 2;
                if ((actual <= acc * Sold && pred <= acc * Sold) || S == 0) state = Converged;
                break;
            }
            if (!(pred > 0) && actual <= 0) {  // no decrease predicted: at the minimum to rounding
                state = Converged;
                break;
            }
            mu *= nu;
            nu *= 2;
            if (!(mu < 1e300)) {
                state = Converged;
                break;
            }
        }
    }

    // The point reached, judged on its own when no general constraint holds
    // it: the weighted Jacobian over the parameters off their bounds, in
    // the metric of the sizes. A numerically singular one leaves some
    // direction undetermined (a gradient test is met where a parameter has
    // no effect); a Gauss-Newton step that would still move a parameter by
    // more than the step tolerance of its size means the stop came short of the
    // minimum.
    int rank_free = -1, nfree = 0;
    double gn_step = 0;
    if (state == Converged && std::isfinite(S) && S > 0) {
        bool held = false;
        for (int i = 0; i < m && !held; ++i) {
            double ax = 0, mag = std::fabs(bv[static_cast<size_t>(i)]);
            for (int j = 0; j < p; ++j) {
                const double t = av[static_cast<size_t>(i) * p + j] * theta[j];
                ax += t;
                mag += std::fabs(t);
            }
            held = std::fabs(ax - bv[static_cast<size_t>(i)]) <= 1e-8 * mag;
        }
        if (!held) {
            std::vector<int> free;
            for (int j = 0; j < p; ++j)
                if (fs.lo.empty() || (theta[j] > fs.lo[j] && theta[j] < fs.hi[j])) free.push_back(j);
            nfree = static_cast<int>(free.size());
            if (nfree > 0) {
                if (om.has_jacobian())
                    om.jacobian(theta.data(), J.data());
                else if (boxed)
                    om.differences(theta.data(), f.data(), J.data(), root, xs, false,
                                   fs.hi.empty() ? nullptr : fs.hi.data());
                else
                    om.differences(theta.data(), f.data(), J.data(), croot, xs, true);
                rank_free = judge_point(n, p, J, r, c, free, [&](int j) { return size(j); }, gn_step);
            }
        }
    }

    // Outputs at the point reached.
    if (maxfcn_io) *maxfcn_io = nfev;
    T *out = user ? user : optim::result_array<T>(nullptr, p);
    optim::narrow(theta.data(), p, out);
    if (sse_out) *sse_out = static_cast<T>(S);
    write_fitted(n, y, f, pred_out, res_out);
    if (grad_out) {
        std::vector<double> gr(static_cast<size_t>(p), 0.0);
        if (om.has_jacobian())
            om.jacobian(theta.data(), J.data());
        else
            om.differences(theta.data(), f.data(), J.data(), root, xs, false, fs.hi.empty() ? nullptr : fs.hi.data());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < p; ++j) gr[j] += c[i] * J[static_cast<size_t>(i) * p + j] * r[i];
        optim::narrow(gr.data(), p, grad_out);
    }
    if (!std::isfinite(S))
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_LEAST_SQUARES_FAILED,
              "The fit ended at a point where the sum of squares is not finite.");
    else if (state == MaxFcn)
        raise(h, NUMLIB_FATAL, NUMLIB_STAT_TOO_MANY_FCN_EVAL, "The largest number of evaluations %d was reached.",
              maxfcn);
    else if (rank_free >= 0 && rank_free < nfree)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_RANK_DEFICIENT,
              "The Jacobian at the estimates has rank %d for %d free parameters; the data do not determine them all, "
              "and the estimates may not be a minimum.",
              rank_free, nfree);
    else if (gn_step > std::max(kStepTol, std::sqrt(acc)))
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_FALSE_CONVERGENCE,
              "The fit may have stopped short of a minimum: a Gauss-Newton step from the estimates would still move a "
              "parameter by %.2g of its size.",
              gn_step);
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib::reg

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_nonlinear_optimization,
                      (float (*fcn)(int64_t, float *, int64_t, float *), int64_t p, int64_t n, int64_t k, float *x,
                       float *y, ...),
                      y,
                      numlib::reg::nonlinear_optimization<float>("imsls_f_nonlinear_optimization", fcn, p, n, k, x, y,
                                                                 ap))
NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_nonlinear_optimization,
                      (double (*fcn)(int64_t, double *, int64_t, double *), int64_t p, int64_t n, int64_t k, double *x,
                       double *y, ...),
                      y,
                      numlib::reg::nonlinear_optimization<double>("imsls_d_nonlinear_optimization", fcn, p, n, k, x, y,
                                                                  ap))
