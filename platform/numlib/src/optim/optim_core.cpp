// Building blocks of the optimisers: difference approximations, the factored
// BFGS update and line search after Dennis and Schnabel (Numerical Methods
// for Unconstrained Optimization and Nonlinear Equations, 1983, Appendix A),
// and a Levenberg-Marquardt trust-region driver after Moré (1978) that takes
// its QR factorisation and Levenberg-Marquardt parameter from cminpack.
#include "optim_core.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <cminpack.h>
#include <lapacke.h>

namespace numlib::optim {

namespace {

// Zero counts as positive, so a difference step taken at x = 0 does not vanish.
double sign_of(double x) { return x < 0 ? -1.0 : 1.0; }

// Scales by the largest magnitude before squaring, so the squares cannot overflow. For (3e200,
// 4e200) the scale is 4e200, s is 0.5625 + 1 = 1.5625 and the result is 4e200 · 1.25 = 5e200,
// where direct squaring would give infinity.
double norm2(int n, const double *v) {
    double s = 0, scale = 0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(v[i])) return v[i];  // max() would drop it and call the vector 0
        scale = std::max(scale, std::fabs(v[i]));
    }
    // A zero scale would lead to 0/0 below and an infinite one to inf/inf, so either is returned
    // as the norm itself.
    if (scale == 0 || !std::isfinite(scale)) return scale;
    for (int i = 0; i < n; ++i) {
        const double t = v[i] / scale;
        s += t * t;
    }
    return scale * std::sqrt(s);
}

// Residual norms as Minpack takes them (one pass, scaled only at the extremes), so the
// step tests see the same rounding as the reference method; non-finite input stays
// non-finite.
double lm_norm(int n, const double *v) {
    const double r = enorm(n, v);
    return std::isfinite(r) ? r : norm2(n, v);
}

}  // namespace

// ---- differences ----

void forward_gradient(const ScalarFn &f, int n, double *x, double fx, const double *sx, double eta, double *g) {
    // Truncation error grows with h and noise error with eta / h; a step near sqrt(eta) balances
    // them. With eta = 1e-16, x_j = 100 and no scaling, h is 1e-8 · 100 = 1e-6; at x_j = 0 it is
    // 1e-8.
    const double sq = std::sqrt(eta);
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        double h = sq * typical(xj, sx ? sx[j] : 1.0) * sign_of(xj);
        x[j] = xj + h;
        // xj + h is rounded when stored, so the divisor must be the distance really moved.
        h = x[j] - xj;
        const double fj = f(x);
        x[j] = xj;
        g[j] = (fj - fx) / h;
    }
}

// Takes two calls of f per variable and needs no value at x. The truncation error falls with h²,
// which moves the balance with noise to the cube root of eta.
void central_gradient(const ScalarFn &f, int n, double *x, const double *sx, double eta, double *g) {
    const double cb = std::cbrt(eta);
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        double h = cb * typical(xj, sx ? sx[j] : 1.0) * sign_of(xj);
        x[j] = xj + h;
        // The two sides can round differently, so each distance is measured and the divisor is
        // their sum, not 2h.
        const double hp = x[j] - xj;
        const double fp = f(x);
        x[j] = xj - h;
        const double hm = xj - x[j];
        const double fm = f(x);
        x[j] = xj;
        g[j] = (fp - fm) / (hp + hm);
    }
}

// One call of f fills one column. fx must hold the values at this same x, scaled as f returns
// them; lsq_solve passes raw residuals and applies fscale to the rows afterwards.
void forward_jacobian(const VectorFn &f, int m, int n, double *x, const double *fx, const double *sx, double eta,
                      double *jac, double *work) {
    const double sq = std::sqrt(eta);
    for (int j = 0; j < n; ++j) {
        const double xj = x[j];
        double h = sq * typical(xj, sx ? sx[j] : 1.0) * sign_of(xj);
        x[j] = xj + h;
        h = x[j] - xj;
        f(x, work);
        x[j] = xj;
        for (int i = 0; i < m; ++i) jac[static_cast<size_t>(i) * n + j] = (work[i] - fx[i]) / h;
    }
}

// ---- factored BFGS ----

void BfgsFactor::reset(int n) {
    n_ = n;
    r_.assign(static_cast<size_t>(n) * n, 0.0);
    // Scratch for three vectors of length n, sized here so that update() need not allocate.
    w_.assign(static_cast<size_t>(3) * n, 0.0);
    for (int i = 0; i < n; ++i) r_[static_cast<size_t>(i) * n + i] = 1.0;
}

// Keeps the size set by reset(), so d needs n entries. They must be non-zero before solve_neg() is
// used, as it divides by the diagonal.
void BfgsFactor::set_diagonal(const double *d) {
    std::fill(r_.begin(), r_.end(), 0.0);
    for (int i = 0; i < n_; ++i) r_[static_cast<size_t>(i) * n_ + i] = d[i];
}

// Rotation of rows i and i + 1 that zeros the combination (a, b).
void BfgsFactor::rotate(int i, double a, double b) {
    double c, s;
    if (a == 0) {
        // The rotation becomes a row swap with one sign changed. It stays defined when b is zero
        // too, where the general formula would give 0/0.
        c = 0;
        s = sign_of(b);
    } else {
        const double den = std::hypot(a, b);
        c = a / den;
        s = b / den;
    }
    double *ri = &r_[static_cast<size_t>(i) * n_], *rk = &r_[static_cast<size_t>(i + 1) * n_];
    // Both rows are zero left of column i, so those columns are skipped.
    for (int j = i; j < n_; ++j) {
        const double y = ri[j], w = rk[j];
        ri[j] = c * y - s * w;
        rk[j] = s * y + c * w;
    }
}

// Replaces R by R + t1 t2ᵀ, chosen so that the new H maps s to y, and restores the triangle by
// rotations in O(n²) work. With n = 1, R = 1, s = 1 and y = 4: alpha is 2, t2 is (4 − 2) / 2 = 1,
// R becomes 2 and H = 4 = y / s. A false return leaves R unchanged.
bool BfgsFactor::update(const double *s, const double *y, const double *g, const double *gplus, double tol) {
    const int n = n_;
    double *t1 = w_.data(), *t2 = w_.data() + n, *lt = w_.data() + 2 * n;
    double ys = 0;
    for (int i = 0; i < n; ++i) ys += y[i] * s[i];
    // Without clearly positive curvature yᵀs, H would lose positive definiteness. The negated
    // comparison also rejects NaN; the second test rejects a zero s or y, for which both sides of
    // the first are zero.
    if (!(ys >= std::sqrt(DBL_EPSILON) * norm2(n, s) * norm2(n, y)) || ys <= 0) return false;
    // t1 = R s (the factor's transpose applied: H = RᵀR, so Lᵀ = R).
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int j = i; j < n; ++j) acc += r_[static_cast<size_t>(i) * n + j] * s[j];
        t1[i] = acc;
    }
    double tt = 0;
    for (int i = 0; i < n; ++i) tt += t1[i] * t1[i];
    if (!(tt > 0)) return false;
    const double alpha = std::sqrt(ys / tt);
    // t2 = y − α Rᵀ t1
    bool skip = true;
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int j = 0; j <= i; ++j) acc += r_[static_cast<size_t>(j) * n + i] * t1[j];
        lt[i] = acc;
        t2[i] = y[i] - alpha * acc;
        if (std::fabs(t2[i]) >= tol * std::max(std::fabs(g[i]), std::fabs(gplus[i]))) skip = false;
    }
    if (skip) return false;
    // Equal to alpha · tt, the divisor that makes the new H satisfy H s = y.
    const double den = std::sqrt(ys * tt);
    for (int i = 0; i < n; ++i) t2[i] /= den;
    // R + t1 t2ᵀ back to upper triangular form (QR update).
    int k = n - 1;
    while (k > 0 && t1[k] == 0) --k;
    // This sweep runs upwards and folds t1 into its first entry, at the price of one extra
    // diagonal below R. The rank-one term then touches row 0 alone, and the second sweep runs
    // downwards to remove that diagonal. Reversing either direction would fill in more of the
    // lower triangle.
    for (int i = k - 1; i >= 0; --i) {
        rotate(i, t1[i], -t1[i + 1]);
        t1[i] = t1[i] == 0 ? std::fabs(t1[i + 1]) : std::hypot(t1[i], t1[i + 1]);
    }
    for (int j = 0; j < n; ++j) r_[j] += t1[0] * t2[j];
    for (int i = 0; i < k; ++i)
        rotate(i, r_[static_cast<size_t>(i) * n + i], -r_[static_cast<size_t>(i + 1) * n + i]);
    // Keep a positive diagonal (the sign of a row of R does not change RᵀR).
    for (int i = 0; i < n; ++i) {
        double *ri = &r_[static_cast<size_t>(i) * n];
        if (ri[i] < 0)
            for (int j = i; j < n; ++j) ri[j] = -ri[j];
        // Clears the rounding residue of the rotations, so R is exactly triangular.
        for (int j = 0; j < i; ++j) ri[j] = 0;
    }
    return true;
}

// p holds z after the first solve and the result after the second, so no scratch is needed. R is
// stored by rows, so Rᵀ is read down column i. With n = 1, R = 2 and g = 4, z is −2 and p is −1.
void BfgsFactor::solve_neg(const double *g, double *p) const {
    const int n = n_;
    // Rᵀ z = −g
    for (int i = 0; i < n; ++i) {
        double acc = -g[i];
        for (int j = 0; j < i; ++j) acc -= r_[static_cast<size_t>(j) * n + i] * p[j];
        p[i] = acc / r_[static_cast<size_t>(i) * n + i];
    }
    // R p = z
    for (int i = n - 1; i >= 0; --i) {
        double acc = p[i];
        for (int j = i + 1; j < n; ++j) acc -= r_[static_cast<size_t>(i) * n + j] * p[j];
        p[i] = acc / r_[static_cast<size_t>(i) * n + i];
    }
}

// ---- line search ----

LineSearchResult line_search(const ScalarFn &f, int n, const double *x, double fx, const double *g, double *p,
                             const double *sx, double max_step, double step_tol, double *xplus) {
    LineSearchResult out{false, false, fx};
    double newtlen = 0;
    {
        double s = 0;
        for (int i = 0; i < n; ++i) {
            const double t = (sx ? sx[i] : 1.0) * p[i];
            s += t * t;
        }
        newtlen = std::sqrt(s);
    }
    // p is shortened before the slope is formed, so slope and step agree. The caller's p stays
    // shortened.
    if (newtlen > max_step) {
        for (int i = 0; i < n; ++i) p[i] *= max_step / newtlen;
        newtlen = max_step;
    }
    double slope = 0, rellength = 0;
    for (int i = 0; i < n; ++i) {
        slope += g[i] * p[i];
        rellength = std::max(rellength, std::fabs(p[i]) / typical(x[i], sx ? sx[i] : 1.0));
    }
    // At this lambda the largest relative change of a variable equals step_tol: rellength 0.5 and
    // step_tol 1e-6 give 2e-6.
    const double min_lambda = rellength > 0 ? step_tol / rellength : 1.0;
    double lambda = 1, lambda_prev = 1, f_prev = fx;
    for (;;) {
        for (int i = 0; i < n; ++i) xplus[i] = x[i] + lambda * p[i];
        const double fp = f(xplus);
        // With fx = 10 and slope = −4 the full step must reach 9.9996 or less. The finiteness test
        // also turns away minus infinity, which would pass the comparison.
        if (std::isfinite(fp) && fp <= fx + 1e-4 * lambda * slope) {
            out.ok = true;
            out.fplus = fp;
            out.max_taken = lambda == 1 && newtlen > 0.99 * max_step;
            return out;
        }
        // Tested after the trial, so the full step gets one chance even when p is not a descent
        // direction.
        if (lambda < min_lambda || !(slope < 0)) {
            for (int i = 0; i < n; ++i) xplus[i] = x[i];
            out.fplus = fx;
            return out;
        }
        double lt;
        if (!std::isfinite(fp)) {
            lt = 0.1 * lambda;
        } else if (lambda == 1) {
            // Minimiser of the parabola through fx, slope and fp. With fx = 10, slope = −4 and fp
            // = 12 it is 4 / (2 · 6) = 1/3. The failed decrease test guarantees a positive
            // divisor.
            lt = -slope / (2 * (fp - fx - slope));
        } else {
            // Fits the cubic a·λ³ + b·λ² + slope·λ + fx; r1 and r2 are the amounts by which fp and
            // f_prev exceed its linear part.
            const double r1 = fp - fx - lambda * slope, r2 = f_prev - fx - lambda_prev * slope;
            const double d = lambda - lambda_prev;
            const double a = (r1 / (lambda * lambda) - r2 / (lambda_prev * lambda_prev)) / d;
            const double b = (-lambda_prev * r1 / (lambda * lambda) + lambda * r2 / (lambda_prev * lambda_prev)) / d;
            if (a == 0) {
                lt = -slope / (2 * b);
            } else {
                // A cubic without a stationary point has a negative discriminant; the clamp keeps
                // the root real.
                const double disc = std::max(0.0, b * b - 3 * a * slope);
                lt = (-b + std::sqrt(disc)) / (3 * a);
            }
            // Written as a negation so that NaN is replaced as well.
            if (!(lt <= 0.5 * lambda)) lt = 0.5 * lambda;
        }
        lambda_prev = lambda;
        f_prev = std::isfinite(fp) ? fp : f_prev;
        // Each pass keeps between a tenth and about half of lambda, so a positive step_tol ends
        // the loop.
        lambda = lt <= 0.1 * lambda || !std::isfinite(lt) ? 0.1 * lambda : lt;
    }
}

// ---- Levenberg-Marquardt ----

LsqResult lsq_solve(const LsqProblem &pb, const LsqSettings &st, double *x, double *f, double *jac_out) {
    // The outer loop forms and factorises the Jacobian at x; the inner loop tries steps from that
    // one factorisation, adjusting delta until one is accepted. x, f, fv and fnorm are replaced
    // together on acceptance, so a rejected trial leaves them matched.
    const int m = pb.m, n = pb.n;
    const size_t mn = static_cast<size_t>(m) * n;
    const bool bounded = st.lower && st.upper;
    LsqResult res;
    std::vector<double> fv(m), fnew(m), fvnew(m), jac(mn), a(mn), diag(n, 1.0), dfree(n), qtf(n), wa1(n), wa2(n),
        wa3(n), wa4(std::max(m, n)), xnew(n), s(n), g(n), rdiag(n), acnorm(n), work(m);
    std::vector<int> ipvt(n), freeidx(n);

    // The bound tests below rely on x lying in the box; this establishes it and the clamped trial
    // points keep it.
    if (bounded)
        for (int j = 0; j < n; ++j) x[j] = std::min(std::max(x[j], st.lower[j]), st.upper[j]);

    auto scale_f = [&](const double *ff, double *out) {
        for (int i = 0; i < m; ++i) out[i] = st.fscale ? st.fscale[i] * ff[i] : ff[i];
    };
    bool stopped = false;
    // ff receives the raw residuals and fsc the scaled ones that drive the steps. Forward
    // differences call pb.residual directly, so they count neither in nfev nor against max_fcn.
    auto evaluate = [&](const double *xx, double *ff, double *fsc) {
        if (res.nfev >= st.max_fcn) {
            res.stop = LsqStop::MaxFcn;
            stopped = true;
            return false;
        }
        ++res.nfev;
        pb.residual(xx, ff);
        scale_f(ff, fsc);
        return true;
    };
    auto jacobian_at = [&](double *xx, const double *ff) {
        if (pb.jacobian)
            pb.jacobian(xx, jac.data());
        else
            forward_jacobian(pb.residual, m, n, xx, ff, st.internal_scale ? nullptr : st.xscale, st.eta, jac.data(),
                             work.data());
    };
    // jac_current tells whether jac was formed at the x being returned. After an accepted step it
    // belongs to the previous point, so it is formed again, without counting in njev. Neither
    // jac_out nor fnorm carries fscale.
    auto finish = [&](bool jac_current) {
        res.fnorm = lm_norm(m, f);
        if (jac_out) {
            if (!jac_current) jacobian_at(x, f);
            std::copy(jac.begin(), jac.end(), jac_out);
        }
        return res;
    };

    if (!evaluate(x, f, fv.data())) return finish(false);
    double fnorm = lm_norm(m, fv.data());
    // With a tolerance of zero or more, a zero residual stops here or at the same test after an
    // accepted step, which keeps the divisions by fnorm defined.
    if (0.5 * fnorm * fnorm <= st.abs_fcn_tol) {
        res.stop = LsqStop::AbsFcn;
        return finish(false);
    }
    double max_step = st.max_step;
    // With x = (3, 4) and no scaling the norms are 5 and 1.41, so max_step is 5000. Internal
    // scaling uses 1 here because the column norms are not known yet.
    if (!(max_step > 0)) {
        double a1 = 0, a2 = 0;
        for (int j = 0; j < n; ++j) {
            const double sj = st.xscale && !st.internal_scale ? st.xscale[j] : 1.0;
            a1 += sj * x[j] * sj * x[j];
            a2 += sj * sj;
        }
        max_step = 1000 * std::max(std::sqrt(a1), std::sqrt(a2));
    }
    if (st.xscale && !st.internal_scale)
        for (int j = 0; j < n; ++j) diag[j] = st.xscale[j];

    // par is kept across iterations because lmpar starts its search from the previous value.
    double delta = 0, xnorm = 0, par = 0;
    int consec_max = 0;
    bool first = true;
    for (;;) {
        // Jacobian at x, scaled rows, gradient of ½‖F‖².
        if (res.njev >= st.max_jac) {
            res.stop = LsqStop::MaxJac;
            return finish(false);
        }
        ++res.njev;
        jacobian_at(x, f);
        int nf = 0;
        // The floor of 1 keeps the relative gradient from blowing up as the objective nears zero.
        // With |g_j| = 0.002, x_j = 5, diag 1 and an objective of 10, relgrad gives 0.002 · 5 / 10
        // = 0.001.
        const double fobj = std::max(0.5 * fnorm * fnorm, 1.0);
        auto relgrad = [&] {
            double r = 0;
            for (int k = 0; k < nf; ++k) {
                const int j = freeidx[k];
                r = std::max(r, std::fabs(g[j]) * typical(x[j], diag[j]) / fobj);
            }
            return r;
        };
        if (bounded) {
            // The gradient first: it decides which variables are held.
            for (int j = 0; j < n; ++j) g[j] = 0;
            for (int i = 0; i < m; ++i) {
                // fv already carries fscale; si is for the Jacobian row, which does not.
                const double fi = fv[i], si = st.fscale ? st.fscale[i] : 1.0;
                const double *row = jac.data() + static_cast<size_t>(i) * n;
                for (int j = 0; j < n; ++j) g[j] += si * row[j] * fi;
            }
            // At a lower bound, g = 2 means descent leads out of the box, so the variable is held;
            // with g = −2 it leads inwards and the variable stays free.
            for (int j = 0; j < n; ++j)
                if (!((x[j] <= st.lower[j] && g[j] > 0) || (x[j] >= st.upper[j] && g[j] < 0))) freeidx[nf++] = j;
            // When all variables are held, nf is 0 and relgrad returns 0, so a tolerance of zero
            // or more stops here before an empty matrix reaches qrfac.
            if (relgrad() <= st.grad_tol) {
                res.stop = LsqStop::Gradient;
                return finish(true);
            }
        } else {
            for (int j = 0; j < n; ++j) freeidx[nf++] = j;
        }
        // Column-major scaled copy of the free columns, then its QR.
        for (int i = 0; i < m; ++i) {
            const double si = st.fscale ? st.fscale[i] : 1.0;
            const double *row = jac.data() + static_cast<size_t>(i) * n;
            for (int k = 0; k < nf; ++k) a[static_cast<size_t>(k) * m + i] = si * row[freeidx[k]];
        }
        // ipvt counts from 1, hence the −1 at its uses, and acnorm is in the order before
        // pivoting. col[k] is read below for each k under nf, so m must be at least nf.
        qrfac(m, nf, a.data(), m, 1, ipvt.data(), nf, rdiag.data(), acnorm.data(), wa4.data());
        if (first) {
            if (st.internal_scale) {
                std::fill(diag.begin(), diag.end(), 1.0);
                for (int k = 0; k < nf; ++k) diag[freeidx[k]] = acnorm[k] == 0 ? 1.0 : acnorm[k];
            }
            double t = 0;
            for (int j = 0; j < n; ++j) t += diag[j] * x[j] * diag[j] * x[j];
            xnorm = std::sqrt(t);
            delta = st.trust_radius > 0 ? st.trust_radius : (xnorm == 0 ? 100.0 : 100.0 * xnorm);
            delta = std::min(delta, max_step);
        } else if (st.internal_scale) {
            // The scales never shrink, so a column whose norm drops does not widen the trust
            // region in its variable.
            for (int k = 0; k < nf; ++k) diag[freeidx[k]] = std::max(diag[freeidx[k]], acnorm[k]);
        }
        for (int k = 0; k < nf; ++k) dfree[k] = diag[freeidx[k]];
        // Qᵀ F into qtf, R's diagonal back into a.
        std::copy(fv.begin(), fv.end(), work.begin());
        // qrfac leaves the Householder vectors in the lower part of a, diagonal included, so each
        // reflection must be applied before rdiag overwrites col[k]. A zero col[k] stands for no
        // reflection.
        for (int k = 0; k < nf; ++k) {
            double *col = &a[static_cast<size_t>(k) * m];
            if (col[k] != 0) {
                double sum = 0;
                for (int i = k; i < m; ++i) sum += col[i] * work[i];
                const double t = -sum / col[k];
                for (int i = k; i < m; ++i) work[i] += col[i] * t;
            }
            col[k] = rdiag[k];
            qtf[k] = work[k];
        }
        if (!bounded) {
            // g = Jᵀf = P Rᵀ Qᵀf, from the factorisation.
            for (int k = 0; k < nf; ++k) {
                const double *col = &a[static_cast<size_t>(k) * m];
                double acc = 0;
                for (int i = 0; i <= k; ++i) acc += col[i] * qtf[i];
                // freeidx is the identity without bounds, so ipvt names the variable directly.
                g[ipvt[k] - 1] = acc;
            }
            if (relgrad() <= st.grad_tol) {
                res.stop = LsqStop::Gradient;
                return finish(true);
            }
        }

        // Inner loop: trial steps until one is accepted.
        for (;;) {
            // lmpar keeps the upper triangle of a, so a rejected step can be retried with another
            // delta without a new QR. Its solution fits J p to +F, hence the sign change on the
            // way into s.
            lmpar(nf, a.data(), m, ipvt.data(), dfree.data(), qtf.data(), delta, &par, wa1.data(), wa2.data(),
                  wa3.data(), wa4.data());
            bool clipped = false;
            for (int j = 0; j < n; ++j) s[j] = 0;
            for (int k = 0; k < nf; ++k) s[freeidx[k]] = -wa1[k];
            for (int j = 0; j < n; ++j) {
                xnew[j] = x[j] + s[j];
                if (bounded) {
                    // From x = 0.9 with upper bound 1, a step of 0.5 is cut to 0.1. s must be the
                    // distance really moved, as the model and the step tests use it.
                    const double c = std::min(std::max(xnew[j], st.lower[j]), st.upper[j]);
                    if (c != xnew[j]) clipped = true;
                    xnew[j] = c;
                    s[j] = xnew[j] - x[j];
                }
            }
            double pnorm = 0;
            for (int j = 0; j < n; ++j) pnorm += diag[j] * s[j] * diag[j] * s[j];
            pnorm = std::sqrt(pnorm);
            // The starting radius is a rough guess, so until a step is accepted it is cut to the
            // length of the trial step.
            if (first) delta = std::min(delta, pnorm);
            if (!evaluate(xnew.data(), fnew.data(), fvnew.data())) return finish(false);
            const double fnorm1 = lm_norm(m, fvnew.data());
            // Relative reduction of the squared norm: from 10 to 8 it is 1 − 0.64 = 0.36. A
            // tenfold rise or a non-finite norm counts as −1, which avoids overflow in the square.
            const double actred = 0.1 * fnorm1 < fnorm && std::isfinite(fnorm1) ? 1 - (fnorm1 / fnorm) * (fnorm1 / fnorm)
                                                                                 : -1.0;
            double prered, dirder;
            if (!clipped) {
                for (int k = 0; k < nf; ++k) {
                    wa3[k] = 0;
                    const double t = wa1[ipvt[k] - 1];
                    const double *col = &a[static_cast<size_t>(k) * m];
                    for (int i = 0; i <= k; ++i) wa3[i] += col[i] * t;
                }
                // R Pᵀ p has the norm of J p, so J is not needed. With norms ‖J p‖ = 3, sqrt(par)
                // · pnorm = 1 and fnorm = 10, prered is 0.09 + 0.02 = 0.11 and dirder is −0.10.
                const double t1 = lm_norm(nf, wa3.data()) / fnorm;
                const double t2 = std::sqrt(par) * pnorm / fnorm;
                prered = t1 * t1 + t2 * t2 / 0.5;
                dirder = -(t1 * t1 + t2 * t2);
            } else {
                // The projected step: the model reduction from J s directly.
                for (int i = 0; i < m; ++i) {
                    double acc = fv[i];
                    const double si = st.fscale ? st.fscale[i] : 1.0;
                    const double *row = jac.data() + static_cast<size_t>(i) * n;
                    for (int j = 0; j < n; ++j) acc += si * row[j] * s[j];
                    work[i] = acc;
                }
                const double r = lm_norm(m, work.data()) / fnorm;
                prered = 1 - r * r;
                double gs = 0;
                for (int j = 0; j < n; ++j) gs += g[j] * s[j];
                dirder = gs / (fnorm * fnorm);
            }
            const double ratio = prered != 0 ? actred / prered : 0.0;
            if (ratio <= 0.25) {
                // With dirder = −0.1 and actred = −0.4, t is −0.05 / −0.3 = 1/6, so delta shrinks
                // to a sixth and par grows sixfold. The negated test below also turns a NaN into
                // 0.1.
                double t = actred >= 0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
                if (0.1 * fnorm1 >= fnorm || !(t >= 0.1)) t = 0.1;
                delta = t * std::min(delta, pnorm / 0.1);
                // par moves against delta, giving lmpar a starting value that suits the new
                // radius.
                par /= t;
            } else if (par == 0 || ratio >= 0.75) {
                delta = pnorm / 0.5;
                par *= 0.5;
            }
            delta = std::min(delta, max_step);
            double relstep = 0;
            for (int j = 0; j < n; ++j) relstep = std::max(relstep, std::fabs(s[j]) / typical(xnew[j], diag[j]));
            const bool accepted = ratio >= 1e-4;
            if (accepted) {
                std::copy(xnew.begin(), xnew.end(), x);
                std::copy(fnew.begin(), fnew.end(), f);
                // The old values land in fvnew, which the next trial overwrites.
                fv.swap(fvnew);
                fnorm = fnorm1;
                double t = 0;
                for (int j = 0; j < n; ++j) t += diag[j] * x[j] * diag[j] * x[j];
                xnorm = std::sqrt(t);
                ++res.itn;
                consec_max = pnorm >= 0.99 * max_step ? consec_max + 1 : 0;
                if (0.5 * fnorm * fnorm <= st.abs_fcn_tol) {
                    res.stop = LsqStop::AbsFcn;
                    return finish(false);
                }
                if (consec_max >= 5) {
                    res.stop = LsqStop::Unbounded;
                    return finish(false);
                }
            }
            // The last condition, ratio at most 2, refuses convergence when the model badly
            // underestimates the reduction. These tests also run after a rejected step.
            if (std::fabs(actred) <= st.rel_fcn_tol && prered <= st.rel_fcn_tol && 0.5 * ratio <= 1) {
                res.stop = LsqStop::RelFcn;
                return finish(!accepted);
            }
            if (relstep <= st.step_tol || delta <= st.step_tol * xnorm) {
                res.stop = LsqStop::StepTol;
                return finish(!accepted);
            }
            // Reached only when step_tol is below DBL_EPSILON, since the test above would
            // otherwise have stopped first.
            if (!accepted && delta <= DBL_EPSILON * xnorm) {
                res.stop = LsqStop::FalseConv;
                return finish(true);
            }
            if (accepted && res.itn >= st.max_itn) {
                res.stop = LsqStop::MaxItn;
                return finish(false);
            }
            if (accepted) break;
        }
        first = false;
    }
}

// A failed factorisation returns 0 and leaves inv untouched.
int lsq_rank_inverse(int m, int n, const double *jac, double tol, double *inv) {
    std::vector<double> a(static_cast<size_t>(m) * n), tau(std::min(m, n)), colnorm(n);
    std::vector<lapack_int> jpvt(n, 0);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) a[static_cast<size_t>(j) * m + i] = jac[static_cast<size_t>(i) * n + j];
        // The norms are taken now because the factorisation overwrites a.
        colnorm[j] = norm2(m, &a[static_cast<size_t>(j) * m]);
    }
    if (LAPACKE_dgeqp3(LAPACK_COL_MAJOR, m, n, a.data(), m, jpvt.data(), tau.data()) != 0) return 0;
    int rank = 0;
    const int kmax = std::min(m, n);
    while (rank < kmax) {
        const double r = a[static_cast<size_t>(rank) * m + rank];
        const double c = colnorm[jpvt[rank] - 1];
        // With tol = 1e-8 and a column norm of 1000, a diagonal below 1e-5 in magnitude ends the
        // count. The separate zero test matters when tol is 0, and keeps R11 invertible.
        if (r == 0 || r * r < tol * tol * c * c) break;
        ++rank;
    }
    if (inv) {
        std::fill(inv, inv + static_cast<size_t>(n) * n, 0.0);
        if (rank > 0) {
            // R11⁻¹ in place, then R11⁻¹ R11⁻ᵀ in pivoted order.
            if (LAPACKE_dtrtri(LAPACK_COL_MAJOR, 'U', 'N', rank, a.data(), m) != 0) return rank;
            // R11⁻¹ is upper triangular, so terms with k below max(p, q) vanish. For a single
            // column (3, 4), R is 5 in magnitude and the result is 1/25.
            for (int p = 0; p < rank; ++p)
                for (int q = 0; q < rank; ++q) {
                    double acc = 0;
                    for (int k = std::max(p, q); k < rank; ++k)
                        acc += a[static_cast<size_t>(k) * m + p] * a[static_cast<size_t>(k) * m + q];
                    // jpvt counts from 1 and maps the pivoted position back to the caller's
                    // column.
                    inv[static_cast<size_t>(jpvt[p] - 1) * n + (jpvt[q] - 1)] = acc;
                }
        }
    }
    return rank;
}

}  // namespace numlib::optim
