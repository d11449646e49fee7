// Building blocks of the optimisers, shared by the entries that minimise,
// fit and solve: difference gradients and Jacobians, the factored BFGS
// update, and the trust-region Levenberg-Marquardt driver with optional box
// bounds. All work in double; callbacks may throw (a stop request) and the
// driver lets it pass. See API.md, "Optimisation internals".
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace numlib::optim {

// The larger of |x| and 1/scale: the typical size of a variable.
inline double typical(double x, double scale) {
    const double a = x < 0 ? -x : x;
    const double t = scale > 0 ? 1.0 / scale : 1.0;
    return a > t ? a : t;
}

// ---- difference approximations (Dennis and Schnabel, A5.6.3, A5.6.4) ----

using ScalarFn = std::function<double(const double *x)>;
// Writes the m values at x into f.
using VectorFn = std::function<void(const double *x, double *f)>;

// Forward differences of f at x (f(x) = fx), steps sqrt(eta)·max(|x_j|,
// 1/sx_j) signed like x_j, each rounded so that x_j + h is exact. x is
// restored. sx may be null (all 1).
void forward_gradient(const ScalarFn &f, int n, double *x, double fx, const double *sx, double eta, double *g);
// Central differences, steps eta^(1/3)·max(|x_j|, 1/sx_j).
void central_gradient(const ScalarFn &f, int n, double *x, const double *sx, double eta, double *g);
// Forward-difference Jacobian of the m functions at x (values fx), row-major
// m × n into jac; work holds m doubles.
void forward_jacobian(const VectorFn &f, int m, int n, double *x, const double *fx, const double *sx, double eta,
                      double *jac, double *work);

// ---- factored BFGS update (Dennis and Schnabel, A9.4.2 with A3.4.1) ----

// The Hessian approximation H = RᵀR, R upper triangular n × n, row-major.
class BfgsFactor {
public:
    explicit BfgsFactor(int n = 0) { reset(n); }
    void reset(int n);
    // R = diag(d): H = diag(d²).
    void set_diagonal(const double *d);
    // Updates with the step s = x+ − x and the gradient change y = g+ − g.
    // Skipped when yᵀs is not safely positive or when y − H s is below
    // noise (tol relative to the larger of |g_i|, |g+_i|); returns whether
    // it updated.
    bool update(const double *s, const double *y, const double *g, const double *gplus, double tol);
    // Solves H p = −g.
    void solve_neg(const double *g, double *p) const;
    int n() const { return n_; }
    const double *r() const { return r_.data(); }

private:
    void rotate(int i, double a, double b);
    int n_ = 0;
    std::vector<double> r_;
    mutable std::vector<double> w_;
};

// ---- line search (Dennis and Schnabel, A6.3.1) ----

struct LineSearchResult {
    bool ok;          // a point satisfying the decrease condition was found
    bool max_taken;   // a full step of the largest length was taken
    double fplus;
};
// Backtracking from x along p (p is shortened to max_step in the Sx norm);
// xplus receives the new point (x itself when !ok).
LineSearchResult line_search(const ScalarFn &f, int n, const double *x, double fx, const double *g, double *p,
                             const double *sx, double max_step, double step_tol, double *xplus);

// ---- Levenberg-Marquardt trust-region driver (Moré, 1978) ----

struct LsqProblem {
    int m = 0, n = 0;
    VectorFn residual;  // m residuals at x
    VectorFn jacobian;  // m × n row-major at x; empty: forward differences
};

struct LsqSettings {
    double grad_tol = 0, step_tol = 0, rel_fcn_tol = 0, abs_fcn_tol = 0;
    double max_step = 0;      // <= 0: 1000·max(‖Sx·x0‖, ‖Sx‖)
    double trust_radius = 0;  // <= 0: from the first step
    int max_itn = 100, max_fcn = 400, max_jac = 400;
    double eta = 2.220446049250313e-16;  // relative noise in the residuals
    bool internal_scale = false;         // Sx from the Jacobian's column norms
    const double *xscale = nullptr;      // n, positive (null: 1)
    const double *fscale = nullptr;      // m, positive (null: 1)
    const double *lower = nullptr;       // n bounds, both or neither
    const double *upper = nullptr;
};

enum class LsqStop {
    AbsFcn,      // ½‖F‖² below the absolute tolerance
    Gradient,    // scaled gradient below its tolerance
    RelFcn,      // actual and predicted relative reduction below the tolerance
    StepTol,     // scaled step below the step tolerance
    FalseConv,   // the trust region collapsed without a better point
    MaxItn,
    MaxFcn,
    MaxJac,
    Unbounded,   // five steps of the largest length in a row
};

struct LsqResult {
    LsqStop stop;
    int itn = 0, nfev = 0, njev = 0;
    double fnorm = 0;  // ‖F‖ at x (unscaled residuals)
};

// Minimises ½‖diag(fscale)·F(x)‖² from x (projected into the box when
// bounded); x receives the best point, f its residuals, jac (m × n,
// row-major, may be null) the Jacobian there. Variables at a bound whose
// gradient points out of the box are held; the step is taken in the others
// and projected onto the box.
LsqResult lsq_solve(const LsqProblem &p, const LsqSettings &s, double *x, double *f, double *jac);

// Rank of J (m × n row-major) by pivoted QR: a diagonal element of R whose
// square is below tol²·(squared norm of its column) counts as zero. When
// inv is not null it receives (JᵀJ)⁻¹ (n × n row-major) on the columns kept,
// zero rows and columns for the others.
int lsq_rank_inverse(int m, int n, const double *jac, double tol, double *inv);

}  // namespace numlib::optim
