// Minimum of a smooth function under linear equalities, linear inequalities
// and bounds, by a feasible-point sequential quadratic programming method.
// The guess is projected onto the feasible set (least distance, by the dual
// active-set QP); each step solves a QP with a damped BFGS Hessian whose
// constraints are the problem's own, so every iterate stays feasible, and a
// backtracking line search on f along it. All in double.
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

// Thrown by the evaluation wrapper f when the budget is spent, before the user's function is
// called again. One throw leaves the nested line search, the finite differences and the main loop
// together; the catch after the loop turns it into a message code, so the results are still
// stored.
struct LimitReached {};

// The second field tells how the argument after each code is read: an address, an integer held in
// v[0].i, or a routine pointer held in v[0].p. It has to agree with how the option switch in
// min_con_gen_lin reads that code.
const OptionRule kMinConOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_XGUESS, "a"},     {NUMLIB_OPT_MAX_FCN, "i"},
    {NUMLIB_OPT_ACC, "a"},         {NUMLIB_OPT_ACTIVE_NUM, "a"}, {NUMLIB_OPT_ACTIVE_IDX, "a"},
    {NUMLIB_OPT_LAMBDA, "a"},      {NUMLIB_OPT_OBJ, "a"},        {NUMLIB_OPT_GRADIENT, "p"},
};

// The problem's constraints as QP rows A d >= r, equalities first: the
// general rows (inequalities negated), then the finite lower and upper
// bounds. num[k] is the constraint number of row k (1 to c general, c + j + 1
// the lower bound of variable j, c + n + j + 1 its upper bound).
struct Rows {
    // c counts the general rows and e the equalities leading them, so 0 <= e <= c. m counts the
    // rows really stored, at most c + 2n, since infinite bounds get none.
    int n = 0, c = 0, e = 0, m = 0;
    // a is m x n by rows and fixed once built; rhs belongs to one iterate and is stale as soon as
    // x moves, until step_rhs runs again.
    std::vector<double> a, rhs;
    std::vector<int64_t> num;
    std::vector<double> lo, hi;  // the bounds, widened
    std::vector<double> ag, bg;  // the general rows as given

    // r = (target of row k) − A_k x: the right-hand sides of a step from x.
    void step_rhs(const double *x) {
        // The QP unknown is the step d, so A(x + d) >= base becomes A d >= base - A x. Example: an
        // upper bound 3 at x = 1 is the row -1 with base -3, giving rhs -3 - (-1) = -2, that is d
        // <= 2. At a feasible x the inequality entries are <= 0, so d = 0 is allowed.
        for (int k = 0; k < m; ++k) {
            const double *row = &a[static_cast<size_t>(k) * n];
            double s = 0;
            for (int j = 0; j < n; ++j) s += row[j] * x[j];
            rhs[k] = base(k) - s;
        }
    }
    // A_k x >= base(k).
    double base(int k) const {
        // The constraint number, not k, finds the target, because rows of infinite bounds are left
        // out and shift the later ones. With c = 1 and n = 2, number 5 is hi[5 - 1 - 2 - 1] =
        // hi[1]. Inequalities and upper bounds are stored negated, so their targets are negated
        // too.
        const int64_t id = num[k];
        if (id <= c) return id <= e ? bg[id - 1] : -bg[id - 1];
        if (id <= c + n) return lo[id - c - 1];
        return -hi[id - c - n - 1];
    }
    // Largest violation of a general row relative to the size of its terms.
    double violation(const double *x) const {
        double worst = 0;
        for (int i = 0; i < c; ++i) {
            // Starting from |b| + 1 keeps the divisor positive even for a row of zeros. For x1 +
            // x2 <= 1 at (1, 0.5): s = 1.5, size = 2 + 1.5 = 3.5, and the result is 0.5 / 3.5,
            // about 0.14.
            double s = 0, size = std::fabs(bg[i]) + 1;
            for (int j = 0; j < n; ++j) {
                s += ag[static_cast<size_t>(i) * n + j] * x[j];
                size += std::fabs(ag[static_cast<size_t>(i) * n + j] * x[j]);
            }
            // An equality is violated on either side, an inequality only above b. A satisfied
            // inequality gives a negative v, which cannot lower worst below 0.
            const double v = i < e ? std::fabs(s - bg[i]) : s - bg[i];
            worst = std::max(worst, v / size);
        }
        return worst;
    }
    void clip(double *x) const {
        // Infinite bounds leave the value as it is. Only the bounds are enforced here: moving a
        // coordinate can disturb a general row, which is why the start is checked with violation
        // after clipping.
        for (int j = 0; j < n; ++j) x[j] = std::min(std::max(x[j], lo[j]), hi[j]);
    }
};

// The order of the pushes is relied on elsewhere: equalities first for the QP's meq, then the
// inequalities, then the bounds. This lets project test the equalities alone or the general rows
// alone by taking a prefix, and makes row k < c constraint k + 1.
Rows make_rows(int n, int c, int e, const std::vector<double> &ag, const std::vector<double> &bg,
               const std::vector<double> &lo, const std::vector<double> &hi) {
    Rows r;
    r.n = n, r.c = c, r.e = e, r.ag = ag, r.bg = bg, r.lo = lo, r.hi = hi;
    auto push = [&](const double *row, double sign, int64_t id) {
        for (int j = 0; j < n; ++j) r.a.push_back(sign * row[j]);
        r.num.push_back(id);
    };
    for (int i = 0; i < c; ++i) push(&ag[static_cast<size_t>(i) * n], i < e ? 1.0 : -1.0, i + 1);
    std::vector<double> unit(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        if (std::isfinite(lo[j])) {
            unit.assign(static_cast<size_t>(n), 0.0);
            unit[j] = 1;
            push(unit.data(), 1.0, c + j + 1);
        }
    for (int j = 0; j < n; ++j)
        if (std::isfinite(hi[j])) {
            unit.assign(static_cast<size_t>(n), 0.0);
            unit[j] = 1;
            push(unit.data(), -1.0, c + n + j + 1);
        }
    r.m = static_cast<int>(r.num.size());
    r.rhs.assign(static_cast<size_t>(r.m), 0.0);
    return r;
}

// The least-distance projection of x0 onto the first `rows` rows (all when
// negative); x receives the point.
optim::QpStatus project(const Rows &r, int rows, const double *x0, double *x) {
    const int n = r.n;
    std::vector<double> eye(static_cast<size_t>(n) * n, 0.0), g(static_cast<size_t>(n)), b(static_cast<size_t>(r.m));
    // With the identity as Hessian and -x0 as gradient the QP minimizes x'x/2 - x0'x, which is |x
    // - x0|^2 / 2 less a constant, so its solution is the nearest point to x0.
    for (int j = 0; j < n; ++j) eye[static_cast<size_t>(j) * n + j] = 1, g[j] = -x0[j];
    // The plain targets are used, not r.rhs, because the unknown here is the point itself and not
    // a step from some x.
    for (int k = 0; k < r.m; ++k) b[k] = r.base(k);
    optim::QpProblem p;
    p.n = n;
    p.m = rows < 0 ? r.m : rows;
    p.meq = std::min(r.e, p.m);
    p.h = eye.data();
    p.g = g.data();
    p.a = r.a.data();
    p.b = b.data();
    return optim::qp_solve(p, x, nullptr).status;
}

// Runs in stages: read the options, check the arguments, build the rows, project the guess,
// iterate, then write the point and the optional outputs. The work is done in double; T matters
// where values enter or leave, including each call of the user's routines, and in eps.
template <class T>
T *min_con_gen_lin(const char *entry, void (*fcn)(int64_t, T *, T *), int64_t n64, int64_t c64, int64_t e64,
                   const T *a, const T *b, const T *xlb, const T *xub, va_list ap) {
    using Grad = void (*)(int64_t, T *, T *);
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 8, std::nullopt, ap, kMinConOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    if (n64 < 1)
        terminal(h, NUMLIB_MATH_NVAR_NEED_POSITIVE, "The number of variables is %lld; it must be positive.",
                 static_cast<long long>(n64));
    if (c64 < 0)
        terminal(h, NUMLIB_MATH_NCON_NOT_NEGATIVE, "The number of constraints is %lld; it must not be negative.",
                 static_cast<long long>(c64));
    if (e64 < 0)
        terminal(h, NUMLIB_MATH_NEQ_NOT_NEGATIVE, "The number of equalities is %lld; it must not be negative.",
                 static_cast<long long>(e64));
    if (e64 > c64)
        terminal(h, NUMLIB_MATH_NEQ_LESS_EQUAL_NCON,
                 "The number of equalities %lld is larger than the number of constraints %lld.",
                 static_cast<long long>(e64), static_cast<long long>(c64));
    const int n = int32_arg(h, n64, "number of variables"), c = int32_arg(h, c64, "number of constraints");
    // Needs no range check of its own: 0 <= e64 <= c64 was tested above and c64 has been through
    // int32_arg.
    const int e = static_cast<int>(e64);
    // a and b may be null when there are no general constraints; the bound arrays are required in
    // every case, with infinities for variables that have none.
    if ((c > 0 && (!a || !b)) || !xlb || !xub)
        terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A data array is a null pointer.");
    // eps follows T, not double, because the user's function returns T and its values carry that
    // type's rounding.
    const double eps = optim::Prec<T>::eps;
    double acc = 10 * eps;
    int64_t max_fcn = 400;
    const T *guess = nullptr;
    T *user = nullptr, *lambda_out = nullptr, *obj_out = nullptr;
    int64_t *nact_out = nullptr, *iact_out = nullptr;
    Grad grad = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        case NUMLIB_OPT_XGUESS: guess = static_cast<const T *>(optim::option_address(o, "initial guess")); break;
        case NUMLIB_OPT_MAX_FCN:
            // A limit of at least 1 guarantees that the evaluation at the starting point can run.
            if (o.v[0].i < 1)
                terminal(h, NUMLIB_MATH_MAXFCN_NOT_NEGATIVE,
                         "The largest number of function evaluations is %lld; it must be positive.",
                         static_cast<long long>(o.v[0].i));
            max_fcn = o.v[0].i;
            break;
        case NUMLIB_OPT_ACC:
            acc = optim::option_real<T>(o, "accuracy");
            // Written as a negated comparison so that a NaN accuracy is rejected as well.
            if (!(acc >= 0)) terminal(h, NUMLIB_MATH_ACC_NOT_NEGATIVE, "The accuracy is %g; it must not be negative.", acc);
            break;
        case NUMLIB_OPT_ACTIVE_NUM:
            nact_out = static_cast<int64_t *>(optim::option_address(o, "number of active constraints"));
            break;
        case NUMLIB_OPT_ACTIVE_IDX:
            iact_out = static_cast<int64_t *>(optim::option_address(o, "active constraints"));
            break;
        case NUMLIB_OPT_LAMBDA: lambda_out = static_cast<T *>(optim::option_address(o, "multipliers")); break;
        case NUMLIB_OPT_OBJ: obj_out = static_cast<T *>(optim::option_address(o, "objective value")); break;
        case NUMLIB_OPT_GRADIENT: grad = reinterpret_cast<Grad>(o.v[0].p); break;
        }
    }
    const std::vector<double> lo = optim::widen(xlb, n), hi = optim::widen(xub, n);
    for (int j = 0; j < n; ++j)
        if (lo[j] > hi[j])
            terminal(h, NUMLIB_MATH_XLB_LESS_XUB, "The lower bound %g of variable %d is above its upper bound %g.",
                     lo[j], j, hi[j]);
    // The product is formed in size_t, since c * n can overflow int even when both factors fit.
    const size_t cn = static_cast<size_t>(c) * static_cast<size_t>(n);
    const std::vector<double> ag = c > 0 ? optim::widen(a, static_cast<int64_t>(cn)) : std::vector<double>(),
                              bg = c > 0 ? optim::widen(b, c) : std::vector<double>();
    Rows rows = make_rows(n, c, e, ag, bg, lo, hi);

    std::vector<double> x0(static_cast<size_t>(n), 0.0), x(x0);
    if (guess)
        for (int j = 0; j < n; ++j) x0[j] = guess[j];
    T *out = optim::result_array<T>(user, n64);
    auto store_point = [&](const std::vector<double> &p) { optim::narrow(p.data(), n, out); };

    // ---- the feasible start ----
    const optim::QpStatus ps = project(rows, -1, x0.data(), x.data());
    // Finds which group of constraints is to blame by projecting onto growing prefixes:
    // equalities, then all general rows, and if both work the bounds are the cause. For x1 + x2 =
    // 5 with both variables in [0, 1] the first two succeed, so the bounds error is raised. The
    // result is then the guess clipped to its bounds.
    if (ps == optim::QpStatus::Inconsistent) {
        std::vector<double> y(static_cast<size_t>(n));
        rows.clip(x0.data());
        store_point(x0);
        if (project(rows, e, x0.data(), y.data()) == optim::QpStatus::Inconsistent)
            raise(h, NUMLIB_FATAL, NUMLIB_MATH_L2ONF_EQUALITY_CONSTRAINTS,
                  "The equality constraints are inconsistent: no point satisfies them all.");
        else if (project(rows, c, x0.data(), y.data()) == optim::QpStatus::Inconsistent)
            raise(h, NUMLIB_FATAL, NUMLIB_MATH_CONSTRAINTS_INCONSISTENT,
                  "The linear constraints are inconsistent: no point satisfies them all.");
        else
            raise(h, NUMLIB_FATAL, NUMLIB_MATH_VAR_BOUNDS_INCONSISTENT,
                  "The linear constraints are consistent, but no point satisfying them lies within the bounds.");
        return optim::result_or_null(h, user, out);
    }
    // The projection may miss a bound by rounding, so it is clipped first. The check must follow,
    // because clipping may have moved the point off a general row.
    rows.clip(x.data());
    if (rows.violation(x.data()) > 1e-8) {
        store_point(x);
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_CONSTRAINTS_NOT_SATISFIED,
              "No point satisfying the constraints to rounding was found (largest relative violation %g).",
              rows.violation(x.data()));
        return optim::result_or_null(h, user, out);
    }

    // ---- the SQP iteration ----
    std::vector<T> xc(static_cast<size_t>(n)), gc(static_cast<size_t>(n));
    int64_t nfev = 0;
    const std::function<double(const double *)> f = [&](const double *xx) {
        // Tested before counting, so exactly max_fcn calls can be made. box_gradient receives this
        // same f, so difference evaluations use up the budget too, while calls of a user gradient
        // do not.
        if (nfev >= max_fcn) throw LimitReached{};
        ++nfev;
        // The user's routine gets a copy in its own type, so whatever it writes there cannot
        // change the iterate.
        for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(xx[j]);
        T v = 0;
        call_user([&] { fcn(n, xc.data(), &v); });
        const double fv = static_cast<double>(v);
        optim::require_finite_result("function", -1, &fv, 1);
        return fv;
    };
    // Difference scheme used when no gradient routine is given. It changes from 1 to 2 at most
    // once and never goes back, so each retry that tests for kind 1 happens at most once.
    int kind = 1;
    auto gradient = [&](double *xx, double fx, double *gg) {
        if (grad) {
            for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(xx[j]);
            call_user([&] { grad(n, xc.data(), gc.data()); });
            for (int j = 0; j < n; ++j) gg[j] = gc[j];
            optim::require_finite_result("gradient routine", -1, gg, n);
        } else {
            optim::box_gradient(f, kind, n, xx, fx, lo.data(), hi.data(), eps, gg);
        }
    };

    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    std::vector<double> bm(nn, 0.0), g(static_cast<size_t>(n)), gp(g), d(g), xt(g), s(g), y(g), work(g),
        lam(static_cast<size_t>(rows.m), 0.0);
    // The Hessian approximation starts as the identity and is rescaled at the first step with
    // positive curvature.
    for (int j = 0; j < n; ++j) bm[static_cast<size_t>(j) * n + j] = 1;
    std::vector<int> active;
    double fx = std::numeric_limits<double>::quiet_NaN();
    int64_t code = 0;
    bool first_update = true;
    try {
        fx = f(x.data());
        gradient(x.data(), fx, g.data());
        for (;;) {
            // Must be redone for each x; with an old right-hand side, x + d would no longer meet
            // the constraints.
            rows.step_rhs(x.data());
            optim::QpProblem p;
            p.n = n;
            p.m = rows.m;
            p.meq = e;
            p.h = bm.data();
            p.g = g.data();
            p.a = rows.a.data();
            p.b = rows.rhs.data();
            const optim::QpResult qr = optim::qp_solve(p, d.data(), lam.data());
            if (qr.status != optim::QpStatus::Solved) {
                code = NUMLIB_MATH_X_FEASIBLE_ROUND_ERROR;
                break;
            }
            active = qr.active;
            // Done before gd and pred are computed, so that both describe the final d.
            optim::polish_active(n, rows.a.data(), rows.rhs.data(), active, d.data());
            double gd = 0;
            for (int j = 0; j < n; ++j) gd += g[j] * d[j];
            // The decrease the quadratic model promises for the full step. In one variable with g
            // = -2, B = 1 and no active constraint, d = 2, g'd = -4, half the quadratic term is 2,
            // and pred = 2.
            const double pred = -(gd + optim::half_quadratic(n, bm.data(), d.data()));
            if (pred <= acc) {
                // A small pred may only reflect the error of one-sided differences. The gradient
                // is recomputed at the same x and the QP solved again; the second time kind is 2
                // and the test is final.
                if (!grad && kind == 1) {
                    kind = 2;  // confirmed with central differences
                    gradient(x.data(), fx, g.data());
                    continue;
                }
                // The last step, taken when it does not raise f.
                for (int j = 0; j < n; ++j) xt[j] = x[j] + d[j];
                rows.clip(xt.data());
                // Spares an evaluation when the step vanishes in rounding or clipping.
                if (xt != x) {
                    const double ft = f(xt.data());
                    // The allowance of a few eps relative to 1 + |f| treats values equal up to
                    // rounding as no increase.
                    if (ft <= fx + 4 * eps * (1 + std::fabs(fx))) x.swap(xt), fx = ft;
                }
                break;
            }
            // Backtracking on f over (0, 1]; points clipped to the bounds against rounding.
            double t = 1, ft = 0;
            bool ok = false;
            // pred > acc >= 0 with a positive definite B means gd < 0, so d is a descent
            // direction. Both x and x + d satisfy the linear constraints, hence so does every
            // point between them, and only t has to be chosen.
            for (;;) {
                bool moved = false;
                for (int j = 0; j < n; ++j) {
                    xt[j] = x[j] + t * d[j];
                    moved = moved || xt[j] != x[j];
                }
                rows.clip(xt.data());
                // When t is so small that x + t d equals x in every coordinate, further halving is
                // pointless; ok stays false and the failure branch decides.
                if (!moved) break;
                ft = f(xt.data());
                // Sufficient decrease: at least 1e-4 of what the slope predicts. Asking merely for
                // ft < fx would allow ever smaller gains that stall.
                if (ft <= fx + 1e-4 * t * gd) {
                    ok = true;
                    break;
                }
                const double curv = ft - fx - t * gd;
                // Minimizer of the parabola through fx with slope gd that takes the value ft at t.
                // With fx = 0, gd = -4, t = 1 and ft = 2, curv = 6 and tn = 4 / 12 = 0.33. The
                // next line keeps t within 0.1 to 0.5 of its old value; ft = 36 would give 0.05,
                // raised to 0.1.
                double tn = curv > 0 ? -gd * t * t / (2 * curv) : 0.5 * t;
                t = std::min(0.5 * t, std::max(0.1 * t, tn));
            }
            if (!ok) {
                if (!grad && kind == 1) {
                    kind = 2;  // central differences from here on
                    gradient(x.data(), fx, g.data());
                    continue;
                }
                // Separates a search stopped by rounding from a real failure by the size of the
                // decrease still promised. If acc is 1e-6 and the larger term, a pred up to 0.01
                // counts as accuracy reached.
                code = pred <= 1e4 * std::max(acc, eps * (1 + std::fabs(fx))) ? NUMLIB_MATH_X_FEASIBLE_ACC_SATISFIED
                                                                                : NUMLIB_MATH_X_FEASIBLE_FUNCTION_FAILS;
                break;
            }
            // Evaluated before the swaps below, because y needs the old and new gradients
            // together. If the evaluation limit strikes here, x and fx still hold the previous
            // point.
            gradient(xt.data(), ft, gp.data());
            double sy = 0, yy = 0;
            for (int j = 0; j < n; ++j) {
                s[j] = xt[j] - x[j];
                y[j] = gp[j] - g[j];
                sy += s[j] * y[j];
                yy += y[j] * y[j];
            }
            // Replaces the arbitrary unit scale by the curvature just seen: for s = 1 and y = 4,
            // yy / sy = 16 / 4 = 4. sy > 0 makes the factor positive; otherwise the rescaling
            // waits for a later step and then discards the updates made so far.
            if (first_update && sy > 0) {
                for (double &v : bm) v = 0;
                for (int j = 0; j < n; ++j) bm[static_cast<size_t>(j) * n + j] = yy / sy;
                first_update = false;
            }
            // The damping keeps the matrix positive definite even when sy <= 0, which a plain BFGS
            // update would not; the QP and the descent argument of the line search depend on it.
            optim::damped_bfgs(n, bm.data(), s.data(), y.data(), work.data());
            x.swap(xt);
            g.swap(gp);
            fx = ft;
        }
    } catch (const LimitReached &) {
        code = NUMLIB_MATH_FCN_EVAL_EXCEEDED_MAXFCN;
    }
    store_point(x);
    if (obj_out) *obj_out = static_cast<T>(fx);
    const int nact = static_cast<int>(active.size());
    if (nact_out) *nact_out = nact;
    if (iact_out) {
        // The caller's array must hold c + 2n entries, the largest possible number of rows.
        // Constraint numbers start at 1, so 0 marks an unused entry.
        std::fill(iact_out, iact_out + (c64 + 2 * n64), int64_t{0});
        for (int k = 0; k < nact; ++k) iact_out[k] = rows.num[static_cast<size_t>(active[k])];
    }
    if (lambda_out) {
        // Only n multipliers are written, entry k belonging to the constraint in iact_out[k].
        std::fill(lambda_out, lambda_out + n, T(0));
        // Reported for a_i·x <= b_i (bounds and equalities included): ∇f + Σ λ_i a_i = 0.
        for (int k = 0; k < nact && k < n; ++k) {
            const int row = active[k];
            const double l = lam[static_cast<size_t>(row)];
            // The QP gives g = A'l for rows of the form A d >= r. Inequalities and upper bounds
            // are stored negated and a lower bound reads -x <= -lo, so their l already has the
            // reported sign. Equalities are stored as given and must be flipped: for f = x^2 with
            // x = 3, g = 6 and l = 6, so -6 is reported.
            lambda_out[k] = static_cast<T>(row < e ? -l : l);
        }
    }
    // Raised only after the point and the optional outputs are written. The notes mark a usable
    // feasible point; reaching the evaluation limit falls to the default case and is fatal.
    switch (code) {
    case 0: break;
    case NUMLIB_MATH_X_FEASIBLE_ROUND_ERROR:
        raise(h, NUMLIB_NOTE, code, "The point is feasible; rounding stopped the quadratic subproblem.");
        break;
    case NUMLIB_MATH_X_FEASIBLE_ACC_SATISFIED:
        raise(h, NUMLIB_NOTE, code,
              "The point is feasible and meets the accuracy as far as rounding in the function allows.");
        break;
    case NUMLIB_MATH_X_FEASIBLE_FUNCTION_FAILS:
        raise(h, NUMLIB_NOTE, code,
              "The point is feasible, but the function does not decrease along the search direction: the gradient "
              "may be wrong or the function not smooth.");
        break;
    default:
        raise(h, NUMLIB_FATAL, code, "The largest number of function evaluations %lld was reached.",
              static_cast<long long>(max_fcn));
    }
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

// xub is named a second time because it is the last fixed parameter, after which the variable
// arguments read through ap begin. The name string is the entry passed on to the option reader.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_min_con_gen_lin,
                      (void (*fcn)(int64_t, float *, float *), int64_t nvar, int64_t ncon, int64_t neq,
                       float *a, float *b, float *xlb, float *xub, ...),
                      xub,
                      numlib::min_con_gen_lin<float>("imsl_f_min_con_gen_lin", fcn, nvar, ncon, neq, a, b,
                                                     xlb, xub, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_min_con_gen_lin,
                      (void (*fcn)(int64_t, double *, double *), int64_t nvar, int64_t ncon, int64_t neq,
                       double *a, double *b, double *xlb, double *xub, ...),
                      xub,
                      numlib::min_con_gen_lin<double>("imsl_d_min_con_gen_lin", fcn, nvar, ncon, neq, a, b,
                                                      xlb, xub, ap))
