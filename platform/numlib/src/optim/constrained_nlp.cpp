// Minimum of a smooth function under nonlinear equality and inequality
// constraints and bounds, by sequential quadratic programming after Han
// (1977) and Powell (1978): each step solves a QP (the dual active-set
// solver) with a damped BFGS approximation of the Lagrangian's Hessian; an
// inconsistent linearisation is relaxed by Powell's elastic variable; the
// step length comes from Armijo backtracking on an L1 exact-penalty merit
// function. Bounds are kept at every iterate. All in double.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/optimization.h>

#include "optim_entry.hpp"
#include "qp.hpp"
#include "sqp_core.hpp"

namespace numlib {

namespace {

// Solves the problem for both C entries with one template, which reads the options, checks the
// arguments and then improves a current point until a test stops it. In each round solve builds
// the subproblem from the point's values and gradients and leaves the step and multipliers in
// shared vectors, the multipliers set the merit weights, and the line search picks the next point.
// The order matters: gradients by differences needs the values evaluate stored, and the merit
// function needs the new weights. The variable code carries the reason for stopping to the final
// switch, and EvalFailed carries a failed user evaluation.
constexpr double kNone = 1e30;  // a bound of this size or more is none

// An evaluation that set its error flag: the index of the function.
struct EvalFailed {
    // Zero means the objective and i from 1 to m means constraint i, the numbering the user's
    // function receives. The outer handler picks its error code and message from it.
    int64_t index;
};

// Below, options with the letter i are read from v[0].i and the one with p from v[0].p, while
// those with a go through option_address or option_real. A new row also needs a case in the option
// loop, which has no default.
const OptionRule kNlpOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_XGUESS, "a"}, {NUMLIB_OPT_XSCALE, "a"}, {NUMLIB_OPT_DIFFTYPE, "i"},
    {NUMLIB_OPT_TAU0, "a"},        {NUMLIB_OPT_DEL0, "a"},   {NUMLIB_OPT_SMALLW, "a"}, {NUMLIB_OPT_DELMIN, "a"},
    {NUMLIB_OPT_SCFMAX, "a"},      {NUMLIB_OPT_EPSDIF, "a"}, {NUMLIB_OPT_EPSFCN, "a"}, {NUMLIB_OPT_TAUBND, "a"},
    {NUMLIB_OPT_ITMAX, "i"},       {NUMLIB_OPT_OBJ, "a"},    {NUMLIB_OPT_GRADIENT, "p"},
};

struct Settings {
    int itmax = 200, difftype = 1;
    // The zeros are filled in later: smallw, epdi and epsfcn from the precision before the options
    // are read, and delmin after them unless the caller gave it.
    double tau0 = 1, del0 = 0.5, smallw = 0, delmin = 0, scfmax = 1e4, epdi = 0, epsfcn = 0, taubnd = 1;
};

// A positive setting, else the terminal error of its name.
double positive(double v, int64_t code, const char *what) {
    // The negated comparison refuses a NaN along with zero and negative values.
    if (!(v > 0)) terminal(Half::Math, code, "The setting %s is %g; it must be positive.", what, v);
    return v;
}

// Values of the objective and the constraints at one point.
struct Point {
    // c holds m values with the meq equalities first. An equality is met at zero, an inequality at
    // zero or above.
    std::vector<double> x, c;
    // Kept as the user returned it. The factor sf is multiplied in at each use, so the reported
    // objective needs no unscaling.
    double f = 0;
};

// Runs one complete solution in precision T for the caller's data and double inside. The point
// reached is written to out for fatal stops too, and result_or_null then settles what the caller
// gets back.
template <class T>
T *constrained_nlp(const char *entry, void (*fcn)(int64_t, T *, int64_t, T *, int64_t *), int64_t m64,
                   int64_t meq64, int64_t n64, int64_t ibtype, T *xlb, T *xub, va_list ap) {
    using Grad = void (*)(int64_t, T *, int64_t, T *);
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 7, std::nullopt, ap, kNlpOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    if (n64 < 1)
        terminal(h, NUMLIB_MATH_N_MUST_BE_POSITIVE, "The number of variables is %lld; it must be positive.",
                 static_cast<long long>(n64));
    if (m64 < 0)
        terminal(h, NUMLIB_MATH_NONNEGATIVE_CONSTRAINTS, "The number of constraints is %lld; it must not be negative.",
                 static_cast<long long>(m64));
    if (meq64 < 0 || meq64 > m64)
        terminal(h, NUMLIB_MATH_NUM_EQ_CONSTR,
                 "The number of equality constraints is %lld; it must be from 0 to the number of constraints %lld.",
                 static_cast<long long>(meq64), static_cast<long long>(m64));
    if (ibtype < 0 || ibtype > 3)
        terminal(h, NUMLIB_MATH_WRONG_IBTYPE_VALUE, "The bound type is %lld; it must be from 0 to 3.",
                 static_cast<long long>(ibtype));
    const int n = int32_arg(h, n64, "number of variables"), m = int32_arg(h, m64, "number of constraints");
    const int meq = static_cast<int>(meq64);
    if (!xlb || !xub) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A bound array is a null pointer.");
    const double eps = optim::Prec<T>::eps;
    Settings st;
    // The defaults that depend on the precision are set before the option loop, so that a given
    // option overrides them.
    st.smallw = std::pow(eps, 2.0 / 3.0);
    st.epdi = st.epsfcn = eps;
    bool del0_given = false, delmin_given = false;
    const T *guess = nullptr, *xscale = nullptr;
    T *user = nullptr, *obj_out = nullptr;
    Grad grad = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        case NUMLIB_OPT_XGUESS: guess = static_cast<const T *>(optim::option_address(o, "initial guess")); break;
        case NUMLIB_OPT_XSCALE: xscale = static_cast<const T *>(optim::option_address(o, "scaling of x")); break;
        case NUMLIB_OPT_DIFFTYPE:
            if (o.v[0].i < 1 || o.v[0].i > 3)
                terminal(h, NUMLIB_MATH_BAD_DIFFTYPE, "The kind of differences is %lld; it must be 1, 2 or 3.",
                         static_cast<long long>(o.v[0].i));
            st.difftype = static_cast<int>(o.v[0].i);
            break;
        case NUMLIB_OPT_ITMAX:
            if (o.v[0].i < 1)
                terminal(h, NUMLIB_MATH_ITMAX_LE_ZERO, "The largest number of iterations is %lld; it must be positive.",
                         static_cast<long long>(o.v[0].i));
            st.itmax = static_cast<int>(o.v[0].i);
            break;
        case NUMLIB_OPT_TAU0: st.tau0 = positive(optim::option_real<T>(o, "tau0"), NUMLIB_MATH_BAD_TAU0, "tau0"); break;
        case NUMLIB_OPT_DEL0:
            st.del0 = positive(optim::option_real<T>(o, "del0"), NUMLIB_MATH_BAD_DEL0, "del0");
            del0_given = true;
            break;
        case NUMLIB_OPT_SMALLW:
            st.smallw = positive(optim::option_real<T>(o, "smallw"), NUMLIB_MATH_BAD_SMALLW, "smallw");
            break;
        case NUMLIB_OPT_DELMIN:
            st.delmin = positive(optim::option_real<T>(o, "delmin"), NUMLIB_MATH_BAD_DELMIN, "delmin");
            delmin_given = true;
            break;
        case NUMLIB_OPT_SCFMAX:
            st.scfmax = positive(optim::option_real<T>(o, "scfmax"), NUMLIB_MATH_BAD_SCFMAX, "scfmax");
            break;
        // The sign is dropped and the value raised to at least eps, so zero or a negative number
        // is adjusted here, not refused as in the settings that go through positive.
        case NUMLIB_OPT_EPSDIF: st.epdi = std::max(eps, std::fabs(optim::option_real<T>(o, "epdi"))); break;
        case NUMLIB_OPT_EPSFCN: st.epsfcn = std::max(eps, std::fabs(optim::option_real<T>(o, "epsfcn"))); break;
        // A negative width becomes 0, which makes the box for differences equal to the bounds.
        case NUMLIB_OPT_TAUBND: st.taubnd = std::max(0.0, optim::option_real<T>(o, "taubnd")); break;
        case NUMLIB_OPT_OBJ: obj_out = static_cast<T *>(optim::option_address(o, "objective value")); break;
        case NUMLIB_OPT_GRADIENT: grad = reinterpret_cast<Grad>(o.v[0].p); break;
        }
    }
    // Both defaults depend on another setting, so they wait until the loop has seen every option.
    // With tau0 = 4 and the other two not given, del0 becomes 2 and delmin the smaller of 0.2 and
    // the square root of eps.
    if (!del0_given) st.del0 = 0.5 * st.tau0;
    if (!delmin_given) st.delmin = std::min(0.1 * st.del0, std::sqrt(eps));
    // The bound type fills the caller's arrays.
    for (int j = 0; j < n; ++j) {
        // Types without a case keep the arrays as the caller filled them. The float nearest 1e30
        // widens to slightly more than 1e30, so a filled-in value still counts as no bound when
        // compared with kNone.
        switch (ibtype) {
        case NUMLIB_BOUNDS_NONNEG: xlb[j] = 0, xub[j] = static_cast<T>(kNone); break;
        case NUMLIB_BOUNDS_NONPOS: xlb[j] = static_cast<T>(-kNone), xub[j] = 0; break;
        // Element 0 is first assigned to itself, so it keeps its value while the rest of the array
        // is overwritten from it.
        case NUMLIB_BOUNDS_FIRST: xlb[j] = xlb[0], xub[j] = xub[0]; break;
        default: break;
        }
    }
    const std::vector<double> lo = optim::widen(xlb, n), hi = optim::widen(xub, n);
    // Equal bounds are refused as well, so a variable cannot be fixed this way, and the negated
    // comparison also catches a NaN in either array.
    for (int j = 0; j < n; ++j)
        if (!(lo[j] < hi[j]))
            terminal(h, NUMLIB_MATH_XLB_LE_XUB, "The lower bound %g of variable %d is not below its upper bound %g.",
                     lo[j], j, hi[j]);
    std::vector<double> sx(static_cast<size_t>(n), 1.0);
    if (xscale)
        for (int j = 0; j < n; ++j) {
            sx[j] = xscale[j];
            if (!(sx[j] > 0))
                terminal(h, NUMLIB_MATH_XSCALE_DIAGONAL_LT_ZERO,
                         "Element %d of the scaling of x is %g; every element must be positive.", j, sx[j]);
        }
    // Difference points stay within the bounds widened by taubnd.
    std::vector<double> dlo(lo), dhi(hi);
    // The iterates stay inside lo and hi; this wider box goes to box_gradient alone. With finite
    // differences the user's function may therefore be called up to taubnd outside the bounds.
    for (int j = 0; j < n; ++j) dlo[j] -= st.taubnd, dhi[j] += st.taubnd;

    // ---- evaluations ----
    std::vector<T> xc(static_cast<size_t>(n)), gc(static_cast<size_t>(n));
    // Calls the user's function for index i on a copy of x in precision T, so the function cannot
    // alter the iterate through its argument. The scratch array xc is shared with the gradient
    // calls and refilled before each one.
    auto value = [&](const double *x, int64_t i) {
        for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(x[j]);
        T v = 0;
        int64_t ierr = 0;
        call_user([&] { fcn(n, xc.data(), i, &v, &ierr); });
        // Where this lands depends on the caller: the line search shortens the step, the final
        // trial step is dropped, and elsewhere the outer handler ends the run with a fatal error.
        if (ierr != 0) throw EvalFailed{i};
        const double fv = static_cast<double>(v);
        optim::require_finite_result("function", i, &fv, 1);
        return fv;
    };
    // A throw part of the way leaves p half updated. That is why new points are evaluated in a
    // separate Point and copied to cur after they succeed.
    auto evaluate = [&](Point &p) {
        p.f = value(p.x.data(), 0);
        p.c.resize(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) p.c[i] = value(p.x.data(), i + 1);
    };
    // Gradients of the objective (row 0) and the constraints (rows 1 to m).
    const size_t nn = static_cast<size_t>(n);
    // Fills gr by rows, m + 1 of them with n elements each, so the gradient of constraint i (from
    // 0) starts at (i + 1) * n.
    auto gradients = [&](Point &p, std::vector<double> &gr) {
        gr.resize((static_cast<size_t>(m) + 1) * nn);
        for (int i = 0; i <= m; ++i) {
            double *row = &gr[static_cast<size_t>(i) * nn];
            if (grad) {
                for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(p.x[j]);
                call_user([&] { grad(n, xc.data(), i, gc.data()); });
                for (int j = 0; j < n; ++j) row[j] = gc[j];
                optim::require_finite_result("gradient routine", i, row, n);
            } else {
                // The differences start from the value already stored in p, so evaluate must have
                // run on the same point before.
                const double fi = i == 0 ? p.f : p.c[static_cast<size_t>(i - 1)];
                std::vector<double> xs(p.x);
                for (int j = 0; j < n; ++j) xs[j] *= sx[j];  // differences in the scaled variables
                const std::function<double(const double *)> fs = [&](const double *z) {
                    std::vector<double> xx(nn);
                    for (int j = 0; j < n; ++j) xx[j] = z[j] / sx[j];
                    // A failed evaluation at a difference point is not retried; the exception
                    // leaves gradients and ends the run.
                    return value(xx.data(), i);
                };
                std::vector<double> l(nn), u(nn);
                for (int j = 0; j < n; ++j) l[j] = dlo[j] * sx[j], u[j] = dhi[j] * sx[j];
                optim::box_gradient(fs, st.difftype, n, xs.data(), fi, l.data(), u.data(), st.epdi, row);
                // Chain rule: with z = sx * x, the derivative in x is the derivative in z times
                // sx. For sx = 4, a slope of 3 in z is a slope of 12 in x.
                for (int j = 0; j < n; ++j) row[j] *= sx[j];
            }
        }
    };
    auto violation = [&](const std::vector<double> &c) {
        double v = 0;
        // An equality counts by its size, an inequality by how far it is below zero. With meq = 1
        // and c = (-0.5, 0.2, -0.3) the sum is 0.5 + 0 + 0.3 = 0.8.
        for (int i = 0; i < m; ++i) v += i < meq ? std::fabs(c[i]) : std::max(0.0, -c[i]);
        return v;
    };

    // ---- the start: the guess (or 0) moved into the bounds ----
    Point cur;
    cur.x.assign(nn, 0.0);
    if (guess)
        for (int j = 0; j < n; ++j) cur.x[j] = guess[j];
    // The bound rows of the subproblem need x within its bounds, so that a zero step satisfies
    // them. The line search clamps its points in the same way.
    for (int j = 0; j < n; ++j) cur.x[j] = std::min(std::max(cur.x[j], lo[j]), hi[j]);
    T *out = optim::result_array<T>(user, n64);
    // Zero stands for convergence; every other way out of the loop sets a code before its break.
    int64_t code = 0;
    // Tells the handler whether cur.f was ever computed, since the very first evaluation can fail.
    bool evaluated = false;

    // QP rows: the m linearised constraints, then the bounds that exist.
    std::vector<int> bound_var;    // variable of each bound row
    std::vector<double> bound_sgn;  // +1 lower, -1 upper
    // Lower bounds come first, then upper ones, and bound row k is row m + k of the subproblem.
    // For x0 >= 0 and 0 <= x1 <= 5 the rows are x0 lower, x1 lower and x1 upper, so nb is 3.
    for (int j = 0; j < n; ++j)
        if (lo[j] > -kNone) bound_var.push_back(j), bound_sgn.push_back(1);
    for (int j = 0; j < n; ++j)
        if (hi[j] < kNone) bound_var.push_back(j), bound_sgn.push_back(-1);
    const int nb = static_cast<int>(bound_var.size()), mq = m + nb;

    try {
        evaluate(cur);
        evaluated = true;
        std::vector<double> gr, grn;
        gradients(cur, gr);
        double gmax = 0;
        for (int j = 0; j < n; ++j) gmax = std::max(gmax, std::fabs(gr[j]));
        // Brings the largest element of the objective's gradient at the start to 1 unless the cap
        // applies: gmax = 50 gives 0.02, and gmax = 1e-6 gives 1e4 with the default scfmax. The
        // factor then stays fixed, so merit values of different iterations can be compared.
        const double sf = gmax > 0 ? std::min(st.scfmax, 1 / gmax) : st.scfmax;  // objective scaling

        // lam has one multiplier for each constraint row and bound row, mu one weight for each
        // constraint. d has a spare element at the end for the relaxation variable xi.
        std::vector<double> bm(nn * nn, 0.0), lam(static_cast<size_t>(mq) + 1, 0.0), mu(static_cast<size_t>(m), 0.0),
            d(nn + 1), work(nn + 1), s(nn), y(nn);
        for (int j = 0; j < n; ++j) bm[static_cast<size_t>(j) * nn + j] = 1;
        bool first_update = true, have_mu = false;
        int small_change = 0, small_x = 0, slow_primal = 0;
        double best_viol = std::numeric_limits<double>::infinity();
        std::vector<int> prev_active;
        for (int itn = 0;; ++itn) {
            // Tested before the subproblem is built, so at most itmax rounds run and cur is the
            // last accepted point.
            if (itn >= st.itmax) {
                code = NUMLIB_MATH_ITMAX_EXCEEDED;
                break;
            }
            const double fs = sf * cur.f, viol = violation(cur.c);
            // The QP in (d) or, relaxed, in (d, xi).
            auto solve = [&](bool elastic, optim::QpResult &res) {
                // The relaxed form adds xi as the last variable and its two bounds as the last
                // rows, so the indices of all other variables and rows are the same in both forms.
                const int nv = n + (elastic ? 1 : 0), rows = mq + (elastic ? 2 : 0);
                std::vector<double> hq(static_cast<size_t>(nv) * nv, 0.0), gq(static_cast<size_t>(nv)),
                    aq(static_cast<size_t>(rows) * nv, 0.0), bq(static_cast<size_t>(rows));
                double dmax = 1;
                for (int i = 0; i < n; ++i) {
                    for (int j = 0; j < n; ++j) hq[static_cast<size_t>(i) * nv + j] = bm[static_cast<size_t>(i) * nn + j];
                    gq[i] = sf * gr[i];
                    dmax = std::max(dmax, bm[static_cast<size_t>(i) * nn + i]);
                }
                if (elastic) {
                    double big = 1;
                    for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(gq[i]));
                    for (double w : mu) big = std::max(big, w);
                    // xi needs curvature of its own, otherwise the enlarged Hessian would have a
                    // zero row and would not be positive definite. The largest diagonal element,
                    // at least 1, keeps it on the scale of the rest.
                    hq[static_cast<size_t>(n) * nv + n] = dmax;
                    // The linear cost outweighs the objective's gradient and the present weights,
                    // so xi grows little beyond what the constraints demand. With a largest weight
                    // of 5 and smaller gradient elements it is 5000.
                    gq[n] = 1e3 * big;
                }
                for (int i = 0; i < m; ++i) {
                    double *row = &aq[static_cast<size_t>(i) * nv];
                    for (int j = 0; j < n; ++j) row[j] = gr[static_cast<size_t>(i + 1) * nn + j];
                    const double ci = cur.c[i];
                    bq[i] = -ci;
                    // Moved to one side, the row reads grad c * d + (1 - xi) * c >= 0, or = 0 for
                    // an equality. With c = -2 and xi = 0.25 the step must gain 1.5 instead of 2.
                    // Satisfied inequalities are not relaxed, so d = 0 with xi = 1 meets every row
                    // and the relaxed problem has a feasible point.
                    if (elastic && (i < meq || ci < 0)) row[n] = -ci;
                }
                for (int k = 0; k < nb; ++k) {
                    const int j = bound_var[k];
                    aq[static_cast<size_t>(m + k) * nv + j] = bound_sgn[k];
                    // The step is bounded, not the point: d_j >= lo - x for a lower bound and -d_j
                    // >= x - hi for an upper one. With x inside its bounds both right-hand sides
                    // are at most 0.
                    bq[m + k] = bound_sgn[k] > 0 ? lo[j] - cur.x[j] : cur.x[j] - hi[j];
                }
                if (elastic) {
                    aq[static_cast<size_t>(mq) * nv + n] = 1;  // xi >= 0
                    bq[mq] = 0;
                    aq[static_cast<size_t>(mq + 1) * nv + n] = -1;  // xi <= 1
                    bq[mq + 1] = -1;
                }
                // Seeds: the inequalities within del0 of activity, the last working set first.
                std::vector<int> seeds;
                // Equality rows are left out of the seeds. Bound rows get in by this loop alone,
                // if they were active in the last solved subproblem.
                for (int k : prev_active)
                    if (k >= meq && k < mq) seeds.push_back(k);
                // Violated constraints qualify too, since their values are below del0. The search
                // keeps a row already taken from the last working set from being listed twice.
                for (int i = meq; i < m; ++i)
                    if (cur.c[i] <= st.del0 && std::find(seeds.begin(), seeds.end(), i) == seeds.end())
                        seeds.push_back(i);
                optim::QpProblem p;
                p.n = nv;
                p.m = rows;
                p.meq = meq;
                p.h = hq.data();
                p.g = gq.data();
                p.a = aq.data();
                p.b = bq.data();
                p.first = seeds.data();
                p.n_first = static_cast<int>(seeds.size());
                std::vector<double> lq(static_cast<size_t>(rows));
                res = optim::qp_solve(p, d.data(), lq.data());
                if (res.status == optim::QpStatus::Solved) {
                    std::vector<int> act;
                    // The two rows for xi exist in the relaxed form only, so they must not be
                    // remembered for the next subproblem.
                    for (int k : res.active)
                        if (k < mq) act.push_back(k);
                    std::vector<double> dd(d.begin(), d.begin() + nv);
                    // Works with the full active set, xi's rows included, because the step being
                    // refined has nv elements.
                    optim::polish_active(nv, aq.data(), bq.data(), res.active, dd.data());
                    std::copy(dd.begin(), dd.end(), d.begin());
                    prev_active = act;
                }
                // Copies the multipliers whatever the status. After a failed plain solve they are
                // replaced by those of the relaxed one, or the loop ends before they are used.
                for (int k = 0; k < mq; ++k) lam[k] = lq[k];
                return elastic ? d[n] : 0.0;
            };
            optim::QpResult qr;
            double xi = solve(false, qr);
            if (qr.status == optim::QpStatus::NoProgress) {
                code = NUMLIB_MATH_WORKING_SET_SINGULAR;
                break;
            }
            // Inconsistent linearised constraints do not prove that the nonlinear ones have no
            // common point, so the relaxed form is tried before giving up.
            if (qr.status == optim::QpStatus::Inconsistent) {
                xi = solve(true, qr);
                if (qr.status != optim::QpStatus::Solved) {
                    code = NUMLIB_MATH_LIN_DEP_GRAD;
                    break;
                }
                xi = std::min(std::max(xi, 0.0), 1.0);
                // At xi = 1 the violated constraints are relaxed completely, so the step promises
                // no reduction of the violation and following it would be pointless. The clamp
                // above removes rounding outside 0 to 1.
                if (xi >= 1 - 1e-10) {
                    code = NUMLIB_MATH_QP_INFEASIBLE;
                    break;
                }
            }
            // Penalty weights (Powell 1978).
            for (int i = 0; i < m; ++i) {
                const double l = std::fabs(lam[i]);
                // A weight is never below the size of its multiplier here, which the descent of
                // the merit function along d depends on, and it falls only gradually. From mu = 4
                // a multiplier of 1 gives 2.5 and then 1.75, while a multiplier of 6 gives 6 at
                // once.
                mu[i] = have_mu ? std::max(l, 0.5 * (mu[i] + l)) : l;
                const bool satisfied = i < meq ? cur.c[i] == 0 : cur.c[i] >= 0;
                if (l < st.smallw && satisfied) mu[i] = l;  // the weight's history dropped
            }
            have_mu = true;
            double gd = 0, dnorm = 0, xnorm = 0, slack = 0;
            for (int j = 0; j < n; ++j) {
                gd += sf * gr[j] * d[j];
                dnorm = std::max(dnorm, std::fabs(d[j]) * sx[j]);
                xnorm = std::max(xnorm, std::fabs(cur.x[j]) * sx[j]);
            }
            // Measures complementarity: a term vanishes when the constraint is at zero or its
            // multiplier is. Bound rows are not part of the sum.
            for (int i = 0; i < m; ++i) slack += std::fabs(lam[i] * cur.c[i]);
            const double tol = std::pow(std::max(st.epsfcn, eps), 2.0 / 3.0);
            const bool tiny_step = dnorm <= 10 * eps * (1 + xnorm);
            // Converged: feasible, and the first-order conditions hold to tol.
            if (viol <= st.delmin && xi == 0 && (std::fabs(gd) + slack <= tol * (1 + std::fabs(fs)) || dnorm <= eps * (1 + xnorm))) {
                // The last step, taken when its point is no worse.
                Point t;
                t.x.resize(nn);
                for (int j = 0; j < n; ++j) t.x[j] = std::min(std::max(cur.x[j] + d[j], lo[j]), hi[j]);
                try {
                    evaluate(t);
                    // The point is already accepted as a solution, so the extra step is a
                    // refinement: it must keep the violation within the larger of viol and delmin
                    // and must not raise the objective beyond noise plus slack. If it cannot be
                    // evaluated, cur stays and the run still counts as converged.
                    if (violation(t.c) <= std::max(viol, st.delmin) &&
                        sf * t.f <= fs + 10 * st.epsfcn * (1 + std::fabs(fs)) + slack)
                        cur = t;
                } catch (const EvalFailed &) {
                }
                break;
            }
            if (tiny_step && viol > st.delmin) {
                // The nonzero xi tells whether the vanishing step came from the relaxed or from
                // the plain subproblem.
                code = xi > 0 ? NUMLIB_MATH_STATIONARY_PT_ERR_2 : NUMLIB_MATH_STATIONARY_PT_ERR_1;
                break;
            }
            // Merit φ = f̃ + Σ μ_i v_i(x) and its directional derivative along d.
            auto merit = [&](const Point &p) {
                double v = sf * p.f;
                for (int i = 0; i < m; ++i) v += mu[i] * (i < meq ? std::fabs(p.c[i]) : std::max(0.0, -p.c[i]));
                return v;
            };
            double wviol = 0;
            for (int i = 0; i < m; ++i) wviol += mu[i] * (i < meq ? std::fabs(cur.c[i]) : std::max(0.0, -cur.c[i]));
            // To first order a full step leaves the fraction xi of each violation, so the weighted
            // sum falls by (1 - xi) * wviol. With gd = 0.5, wviol = 2 and xi = 0.25 the slope is
            // 0.5 - 1.5 = -1.
            const double phi = merit(cur), dphi = gd - (1 - xi) * wviol;
            // Backtracking can succeed only along a descent direction. The negated comparison also
            // stops on a NaN slope.
            if (!(dphi < 0)) {
                code = NUMLIB_MATH_STATIONARY_PT_ERR_3;
                break;
            }
            double t = 1;
            Point trial;
            trial.x.resize(nn);
            bool ok = false;
            for (int k = 0; k < 60; ++k) {
                bool moved = false;
                for (int j = 0; j < n; ++j) {
                    // Clamping again keeps rounding in the subproblem's solution from pushing a
                    // point over a bound.
                    trial.x[j] = std::min(std::max(cur.x[j] + t * d[j], lo[j]), hi[j]);
                    moved = moved || trial.x[j] != cur.x[j];
                }
                // The step has become too short to change any element of x, so shorter ones cannot
                // help; ok stays false and the search is reported as failed.
                if (!moved) break;
                try {
                    evaluate(trial);
                } catch (const EvalFailed &) {
                    t *= 0.5;  // the trial point cannot be evaluated
                    continue;
                }
                const double tv = violation(trial.c), tphi = merit(trial);
                // Rejects points far outside the constraints even if the merit function falls
                // there. With tau0 = 1 and viol = 0.2 a violation of 1.5 is refused; with viol = 3
                // anything up to 3 may go on to the next test.
                if (tv > std::max(st.tau0, viol)) {
                    t *= 0.5;
                    continue;
                }
                if (tphi <= phi + 1e-4 * t * dphi) {
                    ok = true;
                    break;
                }
                const double curv = tphi - phi - t * dphi;
                // Minimiser of the parabola through phi with slope dphi at 0 and through tphi at
                // t. For phi = 1, dphi = -1, t = 1 and tphi = 3, curv is 3 and tn is 1/6.
                const double tn = curv > 0 ? -dphi * t * t / (2 * curv) : 0.5 * t;
                // Keeps the new length between a tenth and a half of the old one, so the search
                // neither stalls nor collapses on one bad fit. The 1/6 above lies inside and is
                // taken as it is.
                t = std::min(0.5 * t, std::max(0.1 * t, tn));
            }
            if (!ok) {
                code = NUMLIB_IMSL_STEPSIZE_SELECTION;
                break;
            }
            // Gradients are computed for the accepted point only, not for every trial. If this
            // fails, cur is still the point before the step, and that is what is returned.
            gradients(trial, grn);
            // y: the change of the Lagrangian's gradient (the bounds are linear).
            double sy = 0, yy = 0, xchange = 0;
            for (int j = 0; j < n; ++j) {
                // Taken from the points and not from t * d, because the clamp may have shortened
                // the move.
                s[j] = trial.x[j] - cur.x[j];
                double v = sf * (grn[j] - gr[j]);
                for (int i = 0; i < m; ++i)
                    v -= lam[i] * (grn[static_cast<size_t>(i + 1) * nn + j] - gr[static_cast<size_t>(i + 1) * nn + j]);
                y[j] = v;
                sy += s[j] * y[j];
                yy += y[j] * y[j];
                xchange = std::max(xchange, std::fabs(s[j]) * sx[j]);
            }
            // The start matrix knows nothing of the problem's scale, so the first step with
            // positive curvature replaces it by (yy / sy) * I. With s = (1, 0) and y = (4, 0) that
            // is 16 / 4 = 4 on the diagonal.
            if (first_update && sy > 0) {
                std::fill(bm.begin(), bm.end(), 0.0);
                for (int j = 0; j < n; ++j) bm[static_cast<size_t>(j) * nn + j] = yy / sy;
                first_update = false;
            }
            // Runs whatever the sign of sy; the damping has to keep the matrix positive definite
            // when the curvature along s is not positive.
            optim::damped_bfgs(n, bm.data(), s.data(), y.data(), work.data());
            const double tphi = merit(trial);
            // phi and tphi use the same weights, so their difference is the true gain of this
            // step. One larger gain sets the count back to 0.
            small_change = phi - tphi <= 10 * eps * (1 + std::fabs(phi)) ? small_change + 1 : 0;
            small_x = xchange <= 10 * eps * (1 + xnorm) ? small_x + 1 : 0;
            const double tviol = violation(trial.c);
            // Counts a step whose violation is not at least 1 percent below the best of the
            // earlier steps: with a best of 0.5, anything above 0.495 counts. The infinite start
            // value keeps the first step from counting.
            if (tviol > st.delmin && tviol > 0.99 * best_viol)
                ++slow_primal;
            else
                slow_primal = 0;
            best_viol = std::min(best_viol, tviol);
            // Point and gradients must change together, since the next round reads both. The tests
            // that follow come after this, so a stop returns the newest point.
            cur = trial;
            gr.swap(grn);
            if (small_x >= 5) {
                code = NUMLIB_MATH_SLOW_PROGRESS_IN_X;
                break;
            }
            if (small_change >= 5) {
                code = NUMLIB_MATH_SMALL_CHANGE;
                break;
            }
            if (slow_primal >= 20) {
                code = NUMLIB_MATH_SLOW_PRIMAL_PROGRESS;
                break;
            }
        }
    } catch (const EvalFailed &e) {
        code = e.index == 0 ? NUMLIB_MATH_BAD_OBJ_EVAL : NUMLIB_MATH_BAD_CONSTR_EVAL;
        optim::narrow(cur.x.data(), n, out);
        // When the first evaluation fails there is no objective value to report, so the caller's
        // variable is left alone, while x still receives the clamped starting point.
        if (obj_out && evaluated) *obj_out = static_cast<T>(cur.f);
        if (e.index == 0)
            raise(h, NUMLIB_FATAL, code, "The objective could not be evaluated at the current point.");
        else
            raise(h, NUMLIB_FATAL, code, "Constraint %lld could not be evaluated at the current point.",
                  static_cast<long long>(e.index));
        return optim::result_or_null(h, user, out);
    }
    optim::narrow(cur.x.data(), n, out);
    if (obj_out) *obj_out = static_cast<T>(cur.f);
    switch (code) {
    case 0: break;
    case NUMLIB_MATH_ITMAX_EXCEEDED:
        raise(h, NUMLIB_FATAL, code, "The largest number of iterations %d was reached.", st.itmax);
        break;
    case NUMLIB_MATH_WORKING_SET_SINGULAR:
        raise(h, NUMLIB_FATAL, code, "The quadratic subproblem's working set became singular to rounding.");
        break;
    case NUMLIB_MATH_LIN_DEP_GRAD:
        raise(h, NUMLIB_FATAL, code,
              "The gradients of the relaxed linearised constraints are linearly dependent to rounding.");
        break;
    case NUMLIB_MATH_QP_INFEASIBLE:
        raise(h, NUMLIB_FATAL, code,
              "The linearised constraints and the bounds have no common point, and relaxing them does not reduce "
              "the violation.");
        break;
    case NUMLIB_MATH_STATIONARY_PT_ERR_1:
        raise(h, NUMLIB_FATAL, code,
              "The step vanished at a point that violates the constraints by more than delmin: a stationary point "
              "of the violation.");
        break;
    case NUMLIB_MATH_STATIONARY_PT_ERR_2:
        raise(h, NUMLIB_FATAL, code,
              "The step of the relaxed subproblem vanished at a point that violates the constraints by more than "
              "delmin.");
        break;
    case NUMLIB_MATH_STATIONARY_PT_ERR_3:
        raise(h, NUMLIB_FATAL, code,
              "The step does not descend the merit function: the gradients may be inaccurate.");
        break;
    case NUMLIB_IMSL_STEPSIZE_SELECTION:
        raise(h, NUMLIB_FATAL, code, "The line search found no acceptable step length.");
        break;
    case NUMLIB_MATH_SLOW_PROGRESS_IN_X:
        raise(h, NUMLIB_FATAL, code, "Five steps in a row changed x by no more than rounding.");
        break;
    case NUMLIB_MATH_SMALL_CHANGE:
        raise(h, NUMLIB_FATAL, code, "Five steps in a row lowered the merit function by no more than rounding.");
        break;
    // Takes the one remaining code, slow primal progress. A new stop code needs a case of its own
    // or it would be raised with this message.
    default:
        raise(h, NUMLIB_FATAL, code, "Twenty steps in a row did not reduce the constraint violation.");
    }
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

// xub is named separately because it is the last fixed parameter, after which the options begin.
// The entry's name is passed as a string for the option reader.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_constrained_nlp,
                      (void (*fcn)(int64_t, float *, int64_t, float *, int64_t *), int64_t m, int64_t meq,
                       int64_t n, int64_t ibtype, float *xlb, float *xub, ...),
                      xub,
                      numlib::constrained_nlp<float>("imsl_f_constrained_nlp", fcn, m, meq, n, ibtype, xlb,
                                                     xub, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_constrained_nlp,
                      (void (*fcn)(int64_t, double *, int64_t, double *, int64_t *), int64_t m, int64_t meq,
                       int64_t n, int64_t ibtype, double *xlb, double *xub, ...),
                      xub,
                      numlib::constrained_nlp<double>("imsl_d_constrained_nlp", fcn, m, meq, n, ibtype, xlb,
                                                      xub, ap))
