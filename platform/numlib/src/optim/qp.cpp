// The dual active-set method of Goldfarb and Idnani for strictly convex
// quadratic programs. From the unconstrained minimum, equalities are added
// first, then the most violated inequality each time; a constraint whose
// multiplier would turn negative is dropped on the way. The factors kept
// are J = L^-T Q (H = L L') and the upper triangle R of J' N over the
// active normals N, both updated by plane rotations.
#include "qp.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>

#include <lapacke.h>

#include <numlib/optimization.h>

#include "optim_entry.hpp"

namespace numlib::optim {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// n x n by columns.
struct Square {
    int n;
    // Column storage lets LAPACK take v.data() directly with leading dimension n, and lets col(j)
    // hand out a contiguous column for the rotations.
    std::vector<double> v;
    explicit Square(int size) : n(size), v(static_cast<size_t>(size) * static_cast<size_t>(size), 0.0) {}
    double &operator()(int i, int j) { return v[static_cast<size_t>(j) * n + i]; }
    double operator()(int i, int j) const { return v[static_cast<size_t>(j) * n + i]; }
    double *col(int j) { return &v[static_cast<size_t>(j) * n]; }
};

// A plane rotation taking (p, q) to (hypot, 0).
struct Rotation {
    // The default is the identity, which zeroing returns for p = q = 0 so that nothing is divided
    // by 0.
    double c = 1, s = 0;
    static Rotation zeroing(double p, double q, double &len) {
        // For (3, 4) the length is 5 with c = 0.6 and s = 0.8; apply then gives 0.6*3 + 0.8*4 = 5
        // and -0.8*3 + 0.6*4 = 0.
        len = std::hypot(p, q);
        if (len == 0) return {};
        return {p / len, q / len};
    }
    void apply(double &u, double &w) const {
        const double a = u, b = w;
        u = c * a + s * b;
        w = -s * a + c * b;
    }
};

// One object serves one solve. Between calls of add and drop, J_' times the active normals is R_'s
// leading triangle above zeros, and act_[k], u_[k] and column k of R_ belong to the same
// constraint. directions must run before add, which uses up d_. The problem is held by reference
// and must outlive the object.
class Solver {
public:
    Solver(const QpProblem &p) : p_(p), n_(p.n), J_(p.n), R_(p.n), d_(p.n), z_(p.n), r_(p.n), u_(p.n + 1) {}

    QpResult run(double *x, double *lambda);

private:
    const double *row(int i) const { return p_.a + static_cast<size_t>(i) * n_; }
    double value(int i, const double *x) const {  // A_i x - b_i
        double s = 0;
        for (int k = 0; k < n_; ++k) s += row(i)[k] * x[k];
        return s - p_.b[i];
    }
    // Rounding in value(i) grows with these terms and not with their difference, so tolerances are
    // relative to this sum. With one term of 1e6 and b_i near 1e6, a residual up to about 1e3 *
    // 2.2e-16 * 2e6 = 4.4e-7 counts as zero.
    double scale(int i, const double *x) const {  // magnitude of the terms of value(i)
        double s = std::fabs(p_.b[i]);
        for (int k = 0; k < n_; ++k) s += std::fabs(row(i)[k] * x[k]);
        return s;
    }
    bool factor(QpResult &res);
    void directions(int i);
    // Whether A_i leaves the span of the active normals (d below iq is not
    // negligible against d), so that the primal step z is a direction.
    bool independent() const {
        // With iq_ = 1 and d = (3, 1e-15) the bound is 100 * 2.2e-16 * 3, about 6.7e-14, so the
        // tail is taken for rounding and the normal for dependent.
        double all = 0, rest = 0;
        for (int j = 0; j < n_; ++j) {
            all += d_[j] * d_[j];
            if (j >= iq_) rest += d_[j] * d_[j];
        }
        return rest > 0 && std::sqrt(rest) > 1e2 * DBL_EPSILON * std::sqrt(all);
    }
    bool add(int i);
    void drop(int l);

    const QpProblem &p_;
    int n_;
    Square J_, R_;
    std::vector<double> d_, z_, r_, u_;
    // Constraint numbers in the order of R_'s columns. Equalities stay in front, because run picks
    // what to drop from position neq_active on.
    std::vector<int> act_;
    int iq_ = 0;
    // The largest diagonal magnitude tested so far, at least 1; add measures a new diagonal
    // against it, and drop does not lower it.
    double rnorm_ = 1;
};

// H's symmetric part, made positive definite when it is not, its Cholesky
// factor L and J = L^-T.
bool Solver::factor(QpResult &res) {
    const int n = n_;
    Square g(n);
    double norm = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Averaging with the transpose leaves x'Hx unchanged: off-diagonal entries 4 and 0
            // become 2 and 2.
            g(i, j) = 0.5 * (p_.h[static_cast<size_t>(i) * n + j] + p_.h[static_cast<size_t>(j) * n + i]);
            norm += g(i, j) * g(i, j);
        }
    norm = std::sqrt(norm);
    // The factorisation overwrites its input, so g is kept for a second attempt with a shifted
    // diagonal.
    Square l = g;
    if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, l.v.data(), n) != 0) {
        // delta = sqrt(eps) |H| - min(lambda_min, 0), |H| the Frobenius norm (1 for H = 0).
        Square e = g;
        std::vector<double> w(static_cast<size_t>(n)), zz(1);
        std::vector<lapack_int> supp(2);
        lapack_int found = 0;
        // Just the smallest eigenvalue is requested (indices 1 to 1, no vectors), so a one-element
        // zz is enough. The routine destroys its matrix, hence the copy e.
        if (LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'N', 'I', 'L', n, e.v.data(), n, 0, 0, 1, 1, 0, &found, w.data(),
                           zz.data(), 1, supp.data()) != 0 ||
            found < 1)
            return false;
        // For H = diag(1, -2) the norm is 2.236 and the shift 3.3e-8 + 2, which leaves diag(3,
        // 3.3e-8), barely positive definite.
        res.added = std::sqrt(DBL_EPSILON) * (norm > 0 ? norm : 1.0) - std::min(w[0], 0.0);
        l = g;
        for (int i = 0; i < n; ++i) l(i, i) += res.added;
        if (LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, l.v.data(), n) != 0) return false;
    }
    // The inverse replaces L in the lower triangle. The strict upper triangle still holds entries
    // of g, so the copy below reads i >= j and relies on J_ having started as zeros. Afterwards J
    // J' is the inverse of the possibly shifted H.
    if (LAPACKE_dtrtri(LAPACK_COL_MAJOR, 'L', 'N', n, l.v.data(), n) != 0) return false;
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) J_(j, i) = l(i, j);  // J = (L^-1)'
    return true;
}

// d = J' A_i, z = J2 d2 (the primal step), r = R^-1 d1 (the dual step).
void Solver::directions(int i) {
    const int n = n_;
    const double *a = row(i);
    for (int j = 0; j < n; ++j) {
        double s = 0;
        const double *c = J_.col(j);
        for (int k = 0; k < n; ++k) s += c[k] * a[k];
        d_[j] = s;
    }
    // Columns of J from iq_ on are orthogonal to the active normals, so moving x along z keeps the
    // active constraints' values. With iq_ = n no column is left and z is 0.
    std::fill(z_.begin(), z_.end(), 0.0);
    for (int j = iq_; j < n; ++j) {
        const double *c = J_.col(j);
        for (int k = 0; k < n; ++k) z_[k] += c[k] * d_[j];
    }
    // Back substitution runs from the last row up because r_[k] needs the later entries. The
    // division relies on add having refused negligible diagonals.
    for (int k = iq_ - 1; k >= 0; --k) {
        double s = d_[k];
        for (int j = k + 1; j < iq_; ++j) s -= R_(k, j) * r_[j];
        r_[k] = s / R_(k, k);
    }
}

// Adds constraint i (d current): rotations zero d below position iq.
bool Solver::add(int i) {
    const int n = n_;
    // Working upwards from the end gathers the tail of d in position iq_: with iq_ = 1, d = (1, 3,
    // 4) becomes (1, 5, 0). The same rotations go to J's columns, so d stays J' A_i. Columns
    // before iq_ are untouched, which keeps the existing part of R valid.
    for (int j = n - 1; j > iq_; --j) {
        double len;
        const Rotation q = Rotation::zeroing(d_[j - 1], d_[j], len);
        if (len == 0) continue;
        d_[j - 1] = len;
        d_[j] = 0;
        double *c0 = J_.col(j - 1), *c1 = J_.col(j);
        for (int k = 0; k < n; ++k) q.apply(c0[k], c1[k]);
    }
    // With n active normals there is no free column left to hold another one.
    if (iq_ >= n) return false;
    for (int k = 0; k <= iq_; ++k) R_(k, iq_) = d_[k];
    rnorm_ = std::max(rnorm_, std::fabs(d_[iq_]));
    if (std::fabs(d_[iq_]) <= DBL_EPSILON * rnorm_) return false;  // dependent on the active set
    act_.push_back(i);
    // The multiplier is not set here: the caller stores it in u_[iq_ - 1] after success. On a
    // false return act_ and iq_ are unchanged.
    ++iq_;
    return true;
}

// Drops the constraint at active position l, restoring R's triangle.
void Solver::drop(int l) {
    const int n = n_;
    act_.erase(act_.begin() + l);
    for (int k = l; k + 1 < iq_; ++k) u_[k] = u_[k + 1];
    // Each later column moves one place left and brings one entry below the diagonal. Dropping
    // position 0 of three leaves such entries at (1, 0) and (2, 1), which the two rotations below
    // remove.
    for (int j = l; j + 1 < iq_; ++j)
        for (int k = 0; k <= j + 1; ++k) R_(k, j) = R_(k, j + 1);
    for (int k = 0; k < iq_; ++k) R_(k, iq_ - 1) = 0;
    // The count is lowered after the shifts, which need the old value, and before the rotations,
    // which run over the remaining columns.
    --iq_;
    for (int j = l; j < iq_; ++j) {
        double len;
        // The entry below the diagonal is a former diagonal of R, so the new diagonal is at least
        // as large in magnitude.
        const Rotation q = Rotation::zeroing(R_(j, j), R_(j + 1, j), len);
        if (len == 0) continue;
        R_(j, j) = len;
        R_(j + 1, j) = 0;
        for (int k = j + 1; k < iq_; ++k) q.apply(R_(j, k), R_(j + 1, k));
        double *c0 = J_.col(j), *c1 = J_.col(j + 1);
        for (int k = 0; k < n; ++k) q.apply(c0[k], c1[k]);
    }
}

// Starts at the minimum without constraints and lets the multipliers grow while violated
// constraints are brought in. x becomes feasible only at the end, so a point left by an early stop
// may violate constraints.
QpResult Solver::run(double *x, double *lambda) {
    QpResult res;
    const int n = n_, m = p_.m, meq = p_.meq;
    if (!factor(res)) {
        // Nothing has been written to x or lambda at this point; they keep what the caller put
        // there.
        res.status = QpStatus::NoProgress;
        return res;
    }
    // The unconstrained minimum -H^-1 g = -J J' g.
    for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += J_(k, j) * p_.g[k];
        d_[j] = s;
    }
    for (int k = 0; k < n; ++k) {
        double s = 0;
        for (int j = 0; j < n; ++j) s -= J_(k, j) * d_[j];
        x[k] = s;
    }
    std::vector<char> active(static_cast<size_t>(m), 0);
    // Bounds the work should rounding make constraints enter and leave in a cycle: m = 3 and n = 2
    // allow 150 steps.
    const int max_steps = 10 * (m + n) + 100;

    auto step_along = [&](double t, int nr) {  // x += t z, u -= t r over nr active
        for (int k = 0; k < n; ++k) x[k] += t * z_[k];
        for (int k = 0; k < nr; ++k) u_[k] -= t * r_[k];
    };
    auto along = [&](int i) {  // z' A_i = |d2|^2
        double v = 0;
        for (int k = 0; k < n; ++k) v += z_[k] * row(i)[k];
        return v;
    };

    // Equalities: full steps onto each; a dependent one must already hold.
    int neq_active = 0;
    for (int i = 0; i < meq; ++i) {
        directions(i);
        const double s = value(i, x), za = along(i);
        if (!independent() || !(za > 0)) {
            // A redundant equality that already holds is skipped and stays out of the active set,
            // so its multiplier is reported as 0.
            if (std::fabs(s) <= 1e3 * DBL_EPSILON * scale(i, x)) continue;
            res.status = QpStatus::Inconsistent;
            return res;
        }
        // The residual after the step is s + t * za = 0. With H = 2, g = 0 and the equality x = 3,
        // s = -3 and za = 0.5 give t = 6, x = 3 and multiplier 6, which equals Hx. t may have
        // either sign, since an equality's multiplier is free.
        const double t = -s / za;
        step_along(t, iq_);
        if (!add(i)) {
            res.status = QpStatus::NoProgress;
            break;
        }
        u_[iq_ - 1] = t;
        active[static_cast<size_t>(i)] = 1;
        ++neq_active;
        ++res.iterations;
    }

    while (res.status == QpStatus::Solved) {
        // A violated seed, else the most violated inequality.
        int p = -1;
        double worst = 0;
        for (int k = 0; k < p_.n_first && p < 0; ++k) {
            const int i = p_.first[k];
            // Seeds are hints: equalities, numbers out of range and constraints already active are
            // passed over.
            if (i < meq || i >= m || active[static_cast<size_t>(i)]) continue;
            if (value(i, x) < -1e3 * DBL_EPSILON * scale(i, x)) p = i;
        }
        const bool seeded = p >= 0;
        for (int i = meq; i < m && !seeded; ++i) {
            if (active[static_cast<size_t>(i)]) continue;
            const double s = value(i, x);
            // The tolerance is relative, but the candidates are ranked by plain residual, so
            // scaling a row changes how early it is chosen.
            if (s < -1e3 * DBL_EPSILON * scale(i, x) && s < worst) {
                worst = s;
                p = i;
            }
        }
        // No inequality is violated beyond rounding, so the current point is the solution and the
        // status stays Solved.
        if (p < 0) break;
        double up = 0;  // the entering constraint's multiplier
        // Repeats for the same p until it enters the active set or the solve fails; every blocking
        // constraint dropped on the way changes J, R and iq_, so the directions are computed
        // afresh.
        for (;;) {
            if (++res.iterations > max_steps) {
                res.status = QpStatus::NoProgress;
                break;
            }
            directions(p);
            // Partial step: the first active inequality whose multiplier reaches 0.
            double t1 = kInf;
            int l = -1;
            // With u = (2, 3) and r = (1, 3) the ratios are 2 and 1, so t1 = 1 and position 1
            // blocks. Equalities are left out because their multipliers may have either sign.
            for (int k = neq_active; k < iq_; ++k)
                if (r_[k] > 0 && u_[k] / r_[k] < t1) {
                    t1 = u_[k] / r_[k];
                    l = k;
                }
            const double za = along(p), s = value(p, x);
            const bool free_dir = independent() && za > 0;
            const double t2 = free_dir ? -s / za : kInf;
            // A_p depends on the active normals and no multiplier limits the step, so the dual
            // grows without bound and no feasible point exists.
            if (t1 == kInf && t2 == kInf) {
                res.status = QpStatus::Inconsistent;
                break;
            }
            // x cannot move towards p yet. The multipliers change until one reaches 0, and
            // dropping its constraint frees a direction for the next round.
            if (t2 == kInf) {  // a dual step only
                for (int k = 0; k < iq_; ++k) u_[k] -= t1 * r_[k];
                up += t1;
                // The flag is cleared before drop, which erases act_[l] and moves the later
                // numbers down.
                active[static_cast<size_t>(act_[static_cast<size_t>(l)])] = 0;
                drop(l);
                continue;
            }
            const double t = std::min(t1, t2);
            step_along(t, iq_);
            up += t;
            // On a tie the full step wins: p enters, and the blocking constraint stays active with
            // multiplier 0.
            if (t == t2) {
                if (!add(p)) {
                    res.status = QpStatus::NoProgress;
                    break;
                }
                u_[iq_ - 1] = up;
                active[static_cast<size_t>(p)] = 1;
                break;
            }
            active[static_cast<size_t>(act_[static_cast<size_t>(l)])] = 0;
            drop(l);
        }
    }
    if (lambda) {
        std::fill(lambda, lambda + m, 0.0);
        for (int k = 0; k < iq_; ++k) {
            const int i = act_[static_cast<size_t>(k)];
            // Rounding can leave an inequality's multiplier slightly below 0, so it is cut off
            // there; an equality keeps its sign.
            lambda[i] = i >= meq ? std::max(u_[k], 0.0) : u_[k];
        }
    }
    res.active = act_;
    return res;
}

}  // namespace

QpResult qp_solve(const QpProblem &p, double *x, double *lambda) {
    Solver s(p);
    return s.run(x, lambda);
}

}  // namespace numlib::optim

// ---- the entries ----

namespace numlib {

namespace {

const OptionRule kQpOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_ADD_TO_DIAG_H, "a"},
    {NUMLIB_OPT_DUAL, "a"},
    {NUMLIB_OPT_OBJ, "a"},
};

template <class T>
T *quadratic_prog(const char *entry, int64_t m64, int64_t n64, int64_t meq64, const T *a, const T *b, const T *g,
                  const T *hm, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 7, std::nullopt, ap, kQpOptions);
    // The sizes are tested as 64-bit values before int32_arg narrows them. meq64 is then at most
    // m64, so its later cast to int loses nothing.
    if (n64 < 1)
        terminal(h, NUMLIB_MATH_N_MUST_BE_POSITIVE, "The number of variables is %lld; it must be positive.",
                 static_cast<long long>(n64));
    if (m64 < 0)
        terminal(h, NUMLIB_MATH_LINEAR_CONSTRAINT_VALUE, "The number of constraints is %lld; it must not be negative.",
                 static_cast<long long>(m64));
    if (meq64 > m64 || meq64 < 0)
        terminal(h, NUMLIB_MATH_NEQ_CANNOT_BE_GT_NCON,
                 "The number of equalities is %lld; it must be from 0 to the number of constraints %lld.",
                 static_cast<long long>(meq64), static_cast<long long>(m64));
    const int n = int32_arg(h, n64, "number of variables"), m = int32_arg(h, m64, "number of constraints");
    if ((m > 0 && (!a || !b)) || !g || !hm)
        terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A data array is a null pointer.");
    T *user = nullptr, *added_out = nullptr, *dual_out = nullptr, *obj_out = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        case NUMLIB_OPT_ADD_TO_DIAG_H: added_out = static_cast<T *>(optim::option_address(o, "added diagonal")); break;
        case NUMLIB_OPT_DUAL: dual_out = static_cast<T *>(optim::option_address(o, "multipliers")); break;
        case NUMLIB_OPT_OBJ: obj_out = static_cast<T *>(optim::option_address(o, "objective value")); break;
        }
    }
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n), mn = static_cast<size_t>(m) * static_cast<size_t>(n);
    const std::vector<double> hd = optim::widen(hm, static_cast<int64_t>(nn)), gd = optim::widen(g, n),
                              ad = m > 0 ? optim::widen(a, static_cast<int64_t>(mn)) : std::vector<double>(),
                              bd = m > 0 ? optim::widen(b, m) : std::vector<double>();
    // The problem borrows these vectors' storage, so they must stay alive and unresized through
    // qp_solve.
    optim::QpProblem pb;
    pb.n = n;
    pb.m = m;
    pb.meq = static_cast<int>(meq64);
    pb.h = hd.data();
    pb.g = gd.data();
    pb.a = ad.data();
    pb.b = bd.data();
    std::vector<double> x(static_cast<size_t>(n), 0.0), lambda(static_cast<size_t>(m), 0.0);
    const optim::QpResult r = optim::qp_solve(pb, x.data(), lambda.data());
    // The point is stored before the status is looked at, so a caller's own array holds it even
    // when a fatal error makes the return value null.
    T *out = optim::result_array(user, n64);
    optim::narrow(x.data(), n, out);
    if (r.status == optim::QpStatus::Inconsistent) {
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_SYSTEM_INCONSISTENT,
              "The constraints are inconsistent: no point satisfies them all.");
        return optim::result_or_null(h, user, out);
    }
    if (r.status == optim::QpStatus::NoProgress)
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_NO_MORE_PROGRESS,
              "Rounding stopped the method before every constraint held; the last point reached is returned.");
    if (added_out) *added_out = static_cast<T>(r.added);
    if (dual_out) optim::narrow(lambda.data(), m, dual_out);
    // The objective uses the symmetric part of the given H without the added diagonal. For H = 2,
    // g = -4 and x = 2, hx is 4 and f = 2 * (2 - 4) = -4.
    if (obj_out) {
        double f = 0;
        for (int i = 0; i < n; ++i) {
            double hx = 0;
            for (int j = 0; j < n; ++j) hx += 0.5 * (hd[static_cast<size_t>(i) * n + j] + hd[static_cast<size_t>(j) * n + i]) * x[static_cast<size_t>(j)];
            f += x[static_cast<size_t>(i)] * (0.5 * hx + gd[static_cast<size_t>(i)]);
        }
        *obj_out = static_cast<T>(f);
    }
    return out;
}

}  // namespace

}  // namespace numlib

// Both entries solve in double and differ just in the type read and written; the float one rounds
// its results when they are stored.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_quadratic_prog, (int64_t m, int64_t n, int64_t meq, float *a, float *b, float *g, float *h,
                                        ...), h,
                      numlib::quadratic_prog<float>("imsl_f_quadratic_prog", m, n, meq, a, b, g, h, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_quadratic_prog, (int64_t m, int64_t n, int64_t meq, double *a, double *b, double *g,
                                         double *h, ...), h,
                      numlib::quadratic_prog<double>("imsl_d_quadratic_prog", m, n, meq, a, b, g, h, ap))
