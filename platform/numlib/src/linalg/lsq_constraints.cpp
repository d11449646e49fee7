// Least squares with linear constraints, after Lawson and Hanson: the
// equality rows are eliminated by an orthogonal factorization, the rest
// (inequality rows and variable bounds) reduced to a least-distance problem
// solved by non-negative least squares. Computed in double precision; the
// float entry converts on the way in and out.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "linsys_common.hpp"
#include "lsq_constraints.hpp"

namespace numlib::linsys {

namespace {

// Minimizes |A x - b| over x under linear rows and limits on the variables. The public entries and
// constrained_lsq each fill a Problem, copying row-ordered arrays into column-ordered Dense
// matrices, and hand it to solve. There x is reduced in stages: to z once the equalities are met,
// then to w, in which the data term is a plain length. nnls, with solve_columns under it, yields
// the shortest w that meets the inequalities, and the steps are undone in reverse to recover x. A
// contradiction leaves solve as an Infeasible, which one caller turns into a fatal error and the
// other into a false return.
const OptionRule kLsqOptions[] = {
    {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_RESIDUAL, "a"}, {NUMLIB_LS_RANK_TOL, "d"},
    {NUMLIB_LS_FEAS_TOL, "d"},    {NUMLIB_LS_ITMAX, "i"},
};

constexpr double kNoBound = 1e30;
// The comparison is strict, so a limit of exactly 1e30 or beyond, of either sign, counts as no
// limit. A NaN does too, since the comparison is then false.
bool bounded(double v) { return std::fabs(v) < kNoBound; }

// A dense matrix by columns.
struct Dense {
    // Element (i, j) sits at v[i + j * rows], the layout BLAS and LAPACK take with rows as the
    // leading dimension. Either count may be 0: v is then empty but the shape is kept, which times
    // and product rely on.
    int rows = 0, cols = 0;
    std::vector<double> v;
    Dense() = default;
    Dense(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), 0.0) {}
    double &operator()(int i, int j) { return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows]; }
    double operator()(int i, int j) const {
        return v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows];
    }
};

// a (rows x k) times b (k x cols).
Dense product(const Dense &a, const Dense &b) {
    // The result starts as zeros, which is already the right answer when the inner dimension is 0,
    // so gemm is called just for shapes with data in them.
    Dense c(a.rows, b.cols);
    if (a.rows > 0 && b.cols > 0 && a.cols > 0)
        gemm(CblasNoTrans, CblasNoTrans, a.rows, b.cols, a.cols, a.v.data(), a.rows, b.v.data(), b.rows, c.v.data(),
             c.rows);
    return c;
}

std::vector<double> times(const Dense &a, const std::vector<double> &x) {
    // With no columns the loops do nothing and the result is a.rows zeros; solve uses this when
    // the equalities leave no free direction.
    std::vector<double> y(static_cast<std::size_t>(a.rows), 0.0);
    for (int j = 0; j < a.cols; ++j)
        for (int i = 0; i < a.rows; ++i) y[static_cast<std::size_t>(i)] += a(i, j) * x[static_cast<std::size_t>(j)];
    return y;
}

// Least squares min |E_P z - f| over the columns in p, by a rank-revealing
// orthogonal factorization (LAPACK dgelsy).
std::vector<double> solve_columns(const Dense &e, const std::vector<int> &p, const std::vector<double> &f) {
    const int m = e.rows, k = static_cast<int>(p.size());
    // The chosen columns are copied because dgelsy overwrites its matrix, while e must survive for
    // the next active set.
    std::vector<double> a(static_cast<std::size_t>(m) * static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c)
        for (int i = 0; i < m; ++i) a[static_cast<std::size_t>(i + c * m)] = e(i, p[static_cast<std::size_t>(c)]);
    // dgelsy reads the m right-hand side values from b and writes the k unknowns over them, so b
    // needs room for the longer of the two.
    const int ldb = std::max(m, k);
    std::vector<double> b(static_cast<std::size_t>(ldb), 0.0);
    std::copy(f.begin(), f.end(), b.begin());
    // Zeros let dgelsy pivot all columns freely. It undoes the pivoting itself, so the result
    // stays in the order of p.
    std::vector<int> jpvt(static_cast<std::size_t>(k), 0);
    int rank = 0;
    double q = 0;
    // A work length of -1 makes this call a size query: it stores the best length in q and solves
    // nothing.
    LAPACKE_dgelsy_work(kCol, m, k, 1, a.data(), m, b.data(), ldb, jpvt.data(), 1e-13, &rank, &q, -1);
    std::vector<double> w(static_cast<std::size_t>(std::max(1, static_cast<int>(q))));
    LAPACKE_dgelsy_work(kCol, m, k, 1, a.data(), m, b.data(), ldb, jpvt.data(), 1e-13, &rank, w.data(),
                        static_cast<int>(w.size()));
    // After the cut, entry c is the coefficient of column p[c] of e, not of column c.
    b.resize(static_cast<std::size_t>(k));
    return b;
}

// Non-negative least squares min |E u - f|, u >= 0 (Lawson and Hanson's
// active-set method). Returns false when the iteration limit is reached.
bool nnls(const Dense &e, const std::vector<double> &f, std::vector<double> &u, int itmax) {
    const int n = e.cols;
    u.assign(static_cast<std::size_t>(n), 0.0);
    // Marks the columns allowed to be positive. A column outside the set has u exactly 0, so the
    // products with u need no special case.
    std::vector<char> in_p(static_cast<std::size_t>(n), 0);
    double scale = 0;
    for (double x : e.v) scale = std::max(scale, std::fabs(x));
    // Gradients at or below this count as zero, so rounding noise does not bring a column in.
    // solve scales its rows to a largest entry of 1, which makes the limit 1e-12 there.
    const double tol = 1e-12 * std::max(scale, 1.0);
    int iterations = 0;
    for (;;) {
        // Dual: w = E^T (f - E u).
        std::vector<double> r = f, eu = times(e, u);
        for (std::size_t i = 0; i < r.size(); ++i) r[i] -= eu[i];
        // Looks for the column outside the set along which raising u from 0 lowers the residual
        // fastest. If none has a gradient above tol, u is optimal and t stays -1.
        int t = -1;
        double best = tol;
        for (int j = 0; j < n; ++j) {
            if (in_p[static_cast<std::size_t>(j)]) continue;
            double w = 0;
            for (int i = 0; i < e.rows; ++i) w += e(i, j) * r[static_cast<std::size_t>(i)];
            if (w > best) {
                best = w;
                t = j;
            }
        }
        if (t < 0) return true;
        in_p[static_cast<std::size_t>(t)] = 1;
        for (;;) {
            // The count runs over both loops and so limits the total number of least-squares
            // solves, not the number of columns entered.
            if (++iterations > itmax) return false;
            std::vector<int> p;
            for (int j = 0; j < n; ++j)
                if (in_p[static_cast<std::size_t>(j)]) p.push_back(j);
            std::vector<double> z = solve_columns(e, p, f);
            // For z <= 0 and u > 0 the ratio u / (u - z) lies above 0 and at most 1, so a start of
            // 2 survives only if no component of z blocks the step.
            double alpha = 2;
            for (std::size_t c = 0; c < p.size(); ++c) {
                if (z[c] > 0) continue;
                const double uj = u[static_cast<std::size_t>(p[c])];
                alpha = std::min(alpha, uj / (uj - z[c]));
            }
            if (alpha > 1) {  // every component positive
                for (std::size_t c = 0; c < p.size(); ++c) u[static_cast<std::size_t>(p[c])] = z[c];
                break;
            }
            // Moves u toward z until the first component reaches zero. With u = 3 and z = -1,
            // alpha is 3 / 4 and u becomes 3 + 0.75 * (-4) = 0, so that column leaves the set and
            // the smaller one is solved again.
            for (std::size_t c = 0; c < p.size(); ++c) {
                double &uj = u[static_cast<std::size_t>(p[c])];
                uj += alpha * (z[c] - uj);
                // The small margin also catches a blocking component that rounding left slightly
                // off zero; it is set to exactly 0 to match its place outside the set.
                if (uj <= tol * 1e-3) {
                    uj = 0;
                    in_p[static_cast<std::size_t>(p[c])] = 0;
                }
            }
            // With the set empty there is nothing to solve for, so control returns to the gradient
            // search instead of calling solve_columns with no columns.
            if (std::none_of(in_p.begin(), in_p.end(), [](char c) { return c != 0; })) break;
        }
    }
}

// No point satisfies the constraints: thrown by solve, raised by the entry
// (the internal form reports it to its caller instead).
struct Infeasible {
    // Points at a string literal in each use here, so nothing has to be freed and the text
    // outlives the throw.
    const char *what;
};
[[noreturn]] void inconsistent(const char *what) { throw Infeasible{what}; }

// The scalar members have no initial values, so whoever builds a Problem must set all of them
// before solve. eq and ge need nca columns even when they have no rows.
struct Problem {
    int nra, nca;
    Dense a;                    // nra x nca
    std::vector<double> b;      // nra
    Dense eq;                   // equality rows, me x nca
    std::vector<double> eq_rhs;
    Dense ge;                   // rows g x >= h, mg x nca
    std::vector<double> ge_rhs;
    // Both are relative: rank_tol to the largest pivot or singular value, feas_tol to the size of
    // the terms in a row, taken as at least 1.
    double rank_tol, feas_tol;
    int itmax;
};

// Solves the problem; raises INCONSISTENT_EQUATIONS (fatal) when no x
// satisfies the constraints.
std::vector<double> solve(const Problem &pr) {
    const int n = pr.nca;
    const int me = pr.eq.rows, mg = pr.ge.rows;
    // 1. Equalities: E^T P = Q R; with y = Q^T x, E x = f fixes y1 (rank
    // re), and x = Q1 y1 + Q2 z leaves z free.
    Dense q1(n, 0), q2(n, n);
    std::vector<double> y1;
    if (me > 0) {
        // Each equality row becomes a column of et, so that the factorization yields a basis of
        // the row space in its leading columns and of the null space in the rest.
        Dense et(n, me);
        for (int i = 0; i < me; ++i)
            for (int j = 0; j < n; ++j) et(j, i) = pr.eq(i, j);
        std::vector<int> jp(static_cast<std::size_t>(me), 0);
        std::vector<double> tau(static_cast<std::size_t>(std::min(n, me)), 0.0);
        geqp3(n, me, et.v.data(), jp.data(), tau.data());
        const int k = std::min(n, me);
        const double r00 = k > 0 ? std::fabs(et(0, 0)) : 0.0;
        // Column pivoting makes the diagonal of R non-increasing in size, so the rank ends at the
        // first entry that is small against r00. A diagonal of 5, 2, 1e-12 with a tolerance of
        // 1e-8 gives re = 2, and all-zero rows give re = 0.
        int re = 0;
        while (re < k && r00 > 0 && std::fabs(et(re, re)) > pr.rank_tol * r00) ++re;
        // Q (n x n) from the reflectors.
        Dense q(n, n);
        // The reflectors are copied to q because orgqr overwrites them, while the upper triangle
        // of et still holds R for the substitution below.
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < n; ++i) q(i, j) = et(i, j);
        orgqr(n, k, q.v.data(), tau.data());
        // R^T y1 = P^T f for the first re rows; the others must agree.
        std::vector<double> pf(static_cast<std::size_t>(me));
        // The pivots are numbered from 1 as in LAPACK, hence the -1. The right-hand side must
        // follow the same row order as the columns of R.
        for (int i = 0; i < me; ++i) pf[static_cast<std::size_t>(i)] = pr.eq_rhs[static_cast<std::size_t>(jp[static_cast<std::size_t>(i)] - 1)];
        y1.assign(static_cast<std::size_t>(re), 0.0);
        for (int i = 0; i < re; ++i) {  // forward substitution with R^T (lower)
            double s = pf[static_cast<std::size_t>(i)];
            for (int l = 0; l < i; ++l) s -= et(l, i) * y1[static_cast<std::size_t>(l)];
            // For the single row 3 x1 + 4 x2 = 10, R is 5 in size and y1 is 2 in size; mapped back
            // through Q1 this gives the point (1.2, 1.6), the shortest one on the line.
            y1[static_cast<std::size_t>(i)] = s / et(i, i);
        }
        // These rows depend on the first re ones, so y1 already fixes their left side s. For x = 1
        // and 2x = 3 the larger row is pivoted first and gives x = 1.5; the other then misses its
        // value by 0.5 and is reported.
        for (int i = re; i < me; ++i) {
            double s = 0, mag = std::fabs(pf[static_cast<std::size_t>(i)]);
            for (int l = 0; l < re && l <= i; ++l) {
                s += et(l, i) * y1[static_cast<std::size_t>(l)];
                mag += std::fabs(et(l, i) * y1[static_cast<std::size_t>(l)]);
            }
            if (std::fabs(s - pf[static_cast<std::size_t>(i)]) > pr.feas_tol * std::max(mag, 1.0))
                inconsistent("the equality rows contradict each other");
        }
        // Columns of q1 span the equality rows and columns of q2 the directions orthogonal to
        // them, so adding q2 z to x leaves the equalities undisturbed.
        q1 = Dense(n, re);
        q2 = Dense(n, n - re);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < re; ++j) q1(i, j) = q(i, j);
            for (int j = re; j < n; ++j) q2(i, j - re) = q(i, j);
        }
    } else {
        // Without equalities x is free in all directions: the identity makes z the same as x.
        for (int i = 0; i < n; ++i) q2(i, i) = 1;
    }
    const int n2 = q2.cols;
    // The point of smallest norm that meets the equalities; the rest of the solve moves away from
    // it along q2.
    const std::vector<double> x0 = me > 0 ? times(q1, y1) : std::vector<double>(static_cast<std::size_t>(n), 0.0);
    // 2. The reduced problem in z: min |A2 z - b2| with G2 z >= h2.
    Dense a2 = product(pr.a, q2), g2 = product(pr.ge, q2);
    std::vector<double> b2 = pr.b, h2 = pr.ge_rhs;
    {
        // Putting x = x0 + Q2 z into both conditions leaves the constant parts A x0 and G x0,
        // which go over to the right-hand sides.
        const std::vector<double> ax0 = times(pr.a, x0), gx0 = times(pr.ge, x0);
        for (std::size_t i = 0; i < b2.size(); ++i) b2[i] -= ax0[i];
        for (std::size_t i = 0; i < h2.size(); ++i) h2[i] -= gx0[i];
    }
    std::vector<double> z(static_cast<std::size_t>(n2), 0.0);
    // When the equalities fix x completely there is no z to find, and the check at the end alone
    // decides whether the inequalities hold.
    if (n2 > 0) {
        // 3. A2 = U S V^T; directions of singular values at or below the rank
        // tolerance get a small weight and no data (the minimal-norm choice).
        const int m = pr.nra, k = std::min(m, n2);
        // dgesdd destroys its input, so it works on a copy.
        Dense w = a2;
        std::vector<double> s(static_cast<std::size_t>(k));
        Dense u(m, k), vt(n2, n2);
        double qs = 0;
        std::vector<int> iw(static_cast<std::size_t>(8 * std::max(k, 1)));
        // Size query with work length -1. The job 'A' asks for the full V^T, since directions
        // beyond the min(m, n2) singular values are also needed to make kmat square.
        LAPACKE_dgesdd_work(kCol, 'A', m, n2, w.v.data(), m, s.data(), nullptr, m, vt.v.data(), n2, &qs, -1, iw.data());
        Dense ufull(m, m);
        std::vector<double> work(static_cast<std::size_t>(std::max(1, static_cast<int>(qs))));
        const int info = LAPACKE_dgesdd_work(kCol, 'A', m, n2, w.v.data(), m, s.data(), ufull.v.data(), m, vt.v.data(),
                                             n2, work.data(), static_cast<int>(work.size()), iw.data());
        if (info > 0) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SLOWCONVERGENT_MATRIX,
                  "The singular value decomposition of the least-squares matrix did not converge.");
            // Terminated is not an Infeasible, so it passes through the catch clauses of both
            // callers.
            throw Terminated{};
        }
        const double smax = k > 0 ? s[0] : 0.0;
        // The weight must be positive because kmat divides by it. If rank_tol is 0 it falls back
        // to eps times the largest singular value, and to 1 if A2 is zero.
        double floor = pr.rank_tol * smax;
        if (floor <= 0) floor = smax > 0 ? eps<double>() * smax : 1.0;
        // Starts all directions as having no data, then the loop overwrites those with a
        // significant singular value. For s = (4, 1e-12) and a rank tolerance of 1e-8, sw becomes
        // (4, 4e-8) and c keeps 0 in its second place. Entries past k stay at the start values
        // too.
        std::vector<double> sw(static_cast<std::size_t>(n2), floor), c(static_cast<std::size_t>(n2), 0.0);
        for (int i = 0; i < k; ++i) {
            if (s[static_cast<std::size_t>(i)] <= pr.rank_tol * smax) continue;
            sw[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
            double ci = 0;
            for (int l = 0; l < m; ++l) ci += ufull(l, i) * b2[static_cast<std::size_t>(l)];
            c[static_cast<std::size_t>(i)] = ci;
        }
        // z = V S^-1 (w + c): K = V S^-1 (n2 x n2).
        Dense kmat(n2, n2);
        for (int j = 0; j < n2; ++j)
            for (int i = 0; i < n2; ++i) kmat(i, j) = vt(j, i) / sw[static_cast<std::size_t>(j)];
        // In these variables the data term is |w| squared plus a constant, so w = 0 is the
        // unconstrained optimum and remains the answer when there are no inequality rows.
        std::vector<double> wsol(static_cast<std::size_t>(n2), 0.0);
        if (mg > 0) {
            // 4. Least distance: min |w| with H w >= g, H = G2 K, g = h2 - H c,
            // by NNLS on [H^T; g^T] u = [0; 1].
            Dense h = product(g2, kmat);
            const std::vector<double> hc = times(h, c);
            Dense e(n2 + 1, mg);
            std::vector<double> f(static_cast<std::size_t>(n2 + 1), 0.0);
            f[static_cast<std::size_t>(n2)] = 1;
            // Each inequality becomes a column of e. Dividing a row and its right side by the same
            // positive number leaves its solutions unchanged and makes the tolerances in nnls
            // meaningful; a row of zeros keeps the factor 1.
            for (int i = 0; i < mg; ++i) {
                double rn = 0;
                for (int j = 0; j < n2; ++j) rn = std::max(rn, std::fabs(h(i, j)));
                const double gi = h2[static_cast<std::size_t>(i)] - hc[static_cast<std::size_t>(i)];
                rn = std::max(rn, std::fabs(gi));
                const double sc = rn > 0 ? 1 / rn : 1;  // rows scaled to unit size
                for (int j = 0; j < n2; ++j) e(j, i) = h(i, j) * sc;
                e(n2, i) = gi * sc;
            }
            std::vector<double> uu;
            if (!nnls(e, f, uu, pr.itmax)) {
                raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_MAX_ITERATIONS_REACHED,
                      "The non-negative least squares did not finish within %d iterations.", pr.itmax);
                throw Terminated{};
            }
            const std::vector<double> eu = times(e, uu);
            // The ratio turns the residual of nnls into the shortest w. For 4 w >= 2 the scaled
            // column is (1, 0.5), u is 0.4, eu is (0.4, 0.2) and fac is 0.8, so w = 0.5, right on
            // the limit. A residual near zero means that no w exists.
            const double fac = 1 - eu[static_cast<std::size_t>(n2)];
            if (fac <= pr.feas_tol) inconsistent("no point satisfies the inequality rows and bounds");
            for (int j = 0; j < n2; ++j) wsol[static_cast<std::size_t>(j)] = eu[static_cast<std::size_t>(j)] / fac;
        }
        // Undoes the shift by c before kmat turns the weighted variables back into z.
        for (int j = 0; j < n2; ++j) wsol[static_cast<std::size_t>(j)] += c[static_cast<std::size_t>(j)];
        z = times(kmat, wsol);
    }
    std::vector<double> x = x0;
    const std::vector<double> q2z = times(q2, z);
    for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] += q2z[static_cast<std::size_t>(i)];
    // Every inequality holds to the feasibility tolerance.
    const std::vector<double> gx = times(pr.ge, x);
    // Checks the original rows in x, which also covers the case where no free direction was left.
    // The slack grows with the terms: a magnitude of 2000 and a tolerance of 1e-8 allow 2e-5.
    for (int i = 0; i < mg; ++i) {
        double mag = std::fabs(pr.ge_rhs[static_cast<std::size_t>(i)]);
        for (int j = 0; j < n; ++j) mag += std::fabs(pr.ge(i, j) * x[static_cast<std::size_t>(j)]);
        if (gx[static_cast<std::size_t>(i)] < pr.ge_rhs[static_cast<std::size_t>(i)] - pr.feas_tol * std::max(mag, 1.0))
            inconsistent("no point satisfies the inequality rows and bounds");
    }
    return x;
}

// Checks the arguments, sorts the limits into equality and inequality rows, runs solve and
// converts the answer to T. The x it returns is either the caller's own array or storage whose
// ownership passes to the caller.
template <class T>
T *lin_lsq_lin_constraints(const char *entry, int64_t nra64, int64_t nca64, int64_t ncon64, const T *a, const T *b,
                           const T *c, const T *bl, const T *bu, const int64_t *types, const T *xlb, const T *xub,
                           va_list ap) {
    const int nra = int32_arg(Half::Math, nra64, entry), nca = int32_arg(Half::Math, nca64, entry),
              ncon = int32_arg(Half::Math, ncon64, entry);
    if (nra < 1)
        terminal(Half::Math, NUMLIB_MATH_NUM_OF_LS_EQUATIONS, "The number of rows of A is %d; it must be at least 1.",
                 nra);
    if (nca < 1)
        terminal(Half::Math, NUMLIB_MATH_NUM_OF_LS_VARIABLES,
                 "The number of columns of A is %d; it must be at least 1.", nca);
    if (ncon < 0)
        terminal(Half::Math, NUMLIB_MATH_NUM_OF_LS_CONSTRAINTS,
                 "The number of constraints is %d; it must not be negative.", ncon);
    OptionList opts;
    opts.read(Half::Math, entry, 11, std::nullopt, ap, kLsqOptions);
    T *xuser = nullptr, *residual = nullptr;
    // The defaults follow the precision of T rather than of the computation, since float data
    // carries float rounding even after conversion to double.
    const double root_eps = std::sqrt(static_cast<double>(eps<T>()));
    double rank_tol = root_eps, feas_tol = root_eps;
    int itmax = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_LS_RETURN_USER: xuser = static_cast<T *>(o.v[0].a); need(xuser, entry, "result's array"); break;
        case NUMLIB_LS_RESIDUAL: residual = static_cast<T *>(o.v[0].a); need(residual, entry, "residual's array"); break;
        // A negative tolerance is ignored and keeps the default, while 0 is accepted.
        case NUMLIB_LS_RANK_TOL: if (o.v[0].d >= 0) rank_tol = o.v[0].d; break;
        case NUMLIB_LS_FEAS_TOL: if (o.v[0].d >= 0) feas_tol = o.v[0].d; break;
        case NUMLIB_LS_ITMAX: itmax = static_cast<int>(o.v[0].i); break;
        default: break;
        }
    }
    need(a, entry, "matrix");
    need(b, entry, "right-hand side");
    need(xlb, entry, "lower bounds of the variables");
    need(xub, entry, "upper bounds of the variables");
    // Without constraints these four arrays are not read, so they may be null.
    if (ncon > 0) {
        need(c, entry, "constraint matrix");
        need(bl, entry, "lower bounds of the constraints");
        need(bu, entry, "upper bounds of the constraints");
        need(types, entry, "constraint types");
    }
    Problem pr;
    pr.nra = nra;
    pr.nca = nca;
    pr.rank_tol = rank_tol;
    pr.feas_tol = feas_tol;
    pr.a = Dense(nra, nca);
    for (int i = 0; i < nra; ++i)
        for (int j = 0; j < nca; ++j) pr.a(i, j) = static_cast<double>(a[static_cast<std::size_t>(i) * nca + j]);
    pr.b.assign(b, b + nra);
    // Constraint rows: equalities, and inequalities as g x >= h.
    std::vector<std::vector<double>> eq, ge;
    std::vector<double> eq_rhs, ge_rhs;
    for (int i = 0; i < ncon; ++i) {
        const int64_t kind = types[i];
        const double lo = bl[i], hi = bu[i];
        std::vector<double> row(static_cast<std::size_t>(nca));
        for (int j = 0; j < nca; ++j) row[static_cast<std::size_t>(j)] = c[static_cast<std::size_t>(i) * nca + j];
        if (kind < 0 || kind > 3)
            terminal(Half::Math, NUMLIB_MATH_BAD_CONSTRAINT_TYPE,
                     "Constraint %d has type %lld; the types are 0 to 3.", i, static_cast<long long>(kind));
        if (kind == 3 && bounded(lo) && bounded(hi) && lo > hi)
            terminal(Half::Math, NUMLIB_MATH_BAD_CONSTRAINT_BOUNDS,
                     "Constraint %d has the lower bound %g above its upper bound %g.", i, lo, hi);
        // Types 0 and 3 use both limits, 1 the upper and 2 the lower. Type 3 with limits 1 and 5
        // becomes g x >= 1 and -g x >= -5; an unbounded side adds no row.
        const bool use_lo = (kind == 0 || kind == 2 || kind == 3) && bounded(lo);
        const bool use_hi = (kind == 0 || kind == 1 || kind == 3) && bounded(hi);
        // Equal limits make one equality row, which is eliminated exactly, instead of two opposed
        // inequalities that would leave the feasible set without an interior.
        if (use_lo && use_hi && lo == hi) {
            eq.push_back(row);
            eq_rhs.push_back(lo);
            continue;
        }
        if (use_lo) {
            ge.push_back(row);
            ge_rhs.push_back(lo);
        }
        if (use_hi) {
            // Negates the row in place, so this must follow the lower limit, whose push_back has
            // already stored its own copy.
            for (double &v : row) v = -v;
            ge.push_back(row);
            ge_rhs.push_back(-hi);
        }
    }
    // Limits on a variable become rows with a single 1 or -1: 0 <= x_j <= 2 gives x_j >= 0 and
    // -x_j >= -2. Crossed limits are not rejected here but come out of solve as inconsistent.
    for (int j = 0; j < nca; ++j) {
        const double lo = xlb[j], hi = xub[j];
        std::vector<double> row(static_cast<std::size_t>(nca), 0.0);
        if (bounded(lo) && bounded(hi) && lo == hi) {
            row[static_cast<std::size_t>(j)] = 1;
            eq.push_back(row);
            eq_rhs.push_back(lo);
            continue;
        }
        if (bounded(lo)) {
            row[static_cast<std::size_t>(j)] = 1;
            ge.push_back(row);
            ge_rhs.push_back(lo);
        }
        if (bounded(hi)) {
            row[static_cast<std::size_t>(j)] = -1;
            ge.push_back(row);
            ge_rhs.push_back(-hi);
        }
    }
    // Creates the matrix even for an empty list, so that it has nca columns and the products in
    // solve get matching shapes.
    auto fill = [&](Dense &d, const std::vector<std::vector<double>> &rows) {
        d = Dense(static_cast<int>(rows.size()), nca);
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (int j = 0; j < nca; ++j) d(static_cast<int>(i), j) = rows[i][static_cast<std::size_t>(j)];
    };
    fill(pr.eq, eq);
    fill(pr.ge, ge);
    pr.eq_rhs = eq_rhs;
    pr.ge_rhs = ge_rhs;
    // A limit of zero or less selects the default, which grows with the inequality rows: 4 rows
    // allow 42 solves.
    pr.itmax = itmax > 0 ? itmax : 3 * std::max(1, pr.ge.rows) + 30;
    std::vector<double> x;
    try {
        x = solve(pr);
    } catch (const Infeasible &e) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_INCONSISTENT_EQUATIONS, "The constraints are inconsistent: %s.",
              e.what);
        throw Terminated{};
    }
    Result<T> xr;
    T *out = user_or(xuser, xr, static_cast<std::size_t>(nca));
    for (int j = 0; j < nca; ++j) out[j] = static_cast<T>(x[static_cast<std::size_t>(j)]);
    // Uses x in double, before the rounding to T, so the residual may differ slightly from one
    // computed with the returned values.
    if (residual) {
        const std::vector<double> ax = times(pr.a, x);
        for (int i = 0; i < nra; ++i) residual[i] = static_cast<T>(pr.b[static_cast<std::size_t>(i)] - ax[static_cast<std::size_t>(i)]);
    }
    // If xr holds the storage it must be released, or its destructor would still own what the
    // caller receives.
    return xr.get() ? xr.release() : out;
}

}  // namespace

// Takes equalities and inequalities already separated, so no limit is tested against 1e30 here.
// With me or mg at 0 nothing is read from the matching arrays.
bool constrained_lsq(int nra, int nca, const double *a, const double *b, int me, const double *e, const double *f,
                     int mg, const double *g, const double *h, std::vector<double> &x) {
    Problem pr;
    pr.nra = nra;
    pr.nca = nca;
    // Much tighter than the default of the public entries: a direction is dropped only when it is
    // negligible at double precision.
    pr.rank_tol = 1e-13;
    pr.feas_tol = std::sqrt(eps<double>());
    pr.a = Dense(nra, nca);
    for (int i = 0; i < nra; ++i)
        for (int j = 0; j < nca; ++j) pr.a(i, j) = a[static_cast<std::size_t>(i) * nca + j];
    pr.b.assign(b, b + nra);
    pr.eq = Dense(me, nca);
    pr.ge = Dense(mg, nca);
    for (int i = 0; i < me; ++i)
        for (int j = 0; j < nca; ++j) pr.eq(i, j) = e[static_cast<std::size_t>(i) * nca + j];
    for (int i = 0; i < mg; ++i)
        for (int j = 0; j < nca; ++j) pr.ge(i, j) = g[static_cast<std::size_t>(i) * nca + j];
    pr.eq_rhs.assign(f, f + me);
    pr.ge_rhs.assign(h, h + mg);
    pr.itmax = 3 * std::max(1, mg) + 30;
    // On a contradiction solve throws before the assignment, so x keeps its old contents. Other
    // exceptions pass through to the caller.
    try {
        x = solve(pr);
    } catch (const Infeasible &) {
        return false;
    }
    return true;
}

}  // namespace numlib::linsys

using namespace numlib;
using namespace numlib::linsys;

// The argument list is read inside the lambda, through a reference to ap, so va_end has to wait
// until run_entry is back. The entry's own name is passed as text for the error messages.
#define NUMLIB_LSQ_ENTRY(name, T)                                                                                 \
    extern "C" T *name(int64_t nra, int64_t nca, int64_t ncon, T *a, T *b, T *c, T *bl, T *bu, int64_t *types,   \
                       T *xlb, T *xub, ...) {                                                                     \
        va_list ap;                                                                                               \
        va_start(ap, xub);                                                                                        \
        T *r = run_entry<T *>(Half::Math, #name, nullptr, [&] {                                                   \
            return lin_lsq_lin_constraints<T>(#name, nra, nca, ncon, a, b, c, bl, bu, types, xlb, xub, ap);       \
        });                                                                                                       \
        va_end(ap);                                                                                               \
        return r;                                                                                                 \
    }

NUMLIB_LSQ_ENTRY(imsl_f_lin_lsq_lin_constraints, float)
NUMLIB_LSQ_ENTRY(imsl_d_lin_lsq_lin_constraints, double)
