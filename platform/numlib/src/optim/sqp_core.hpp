// Pieces the two sequential quadratic programming methods share: difference
// gradients that keep their points inside a box, and Powell's damped BFGS
// update of a dense Hessian approximation. All in double.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace numlib::optim {

// Difference gradient of f at x (f(x) = fx) of kind 1 (forward), 2
// (central) or 3 (central refined twice by Richardson extrapolation, sixth
// order). Steps rel·max(|x_j|, 1), rel from eta (the relative noise of f):
// eta^(1/2), eta^(1/3), eta^(1/7). Every point lies in [lo, hi] (null: no
// bound); where a central step does not fit, a one-sided second-order
// formula (or a forward step shortened to fit) is used. x is restored.
void box_gradient(const std::function<double(const double *)> &f, int kind, int n, double *x, double fx,
                  const double *lo, const double *hi, double eta, double *g);

// Powell's (1978) damped BFGS update of B (n x n, row-major, symmetric
// positive definite) with the step s and the gradient change y: y is
// replaced by θy + (1 − θ)Bs where sᵀy < 0.2·sᵀBs, so B stays positive
// definite. Skipped when s is zero. work holds n doubles.
void damped_bfgs(int n, double *b, const double *s, const double *y, double *work);

// Moves d by the least correction that makes the active rows hold exactly
// (A_k d = r_k for k in active; a by rows, n columns): the active-set
// solution's rounding grows with the conditioning of the Hessian.
void polish_active(int n, const double *a, const double *r, const std::vector<int> &active, double *d);

// ½ dᵀBd.
double half_quadratic(int n, const double *b, const double *d);

// Ends the entry with the terminal NUMLIB_MATH_NAN_NOT_ALLOWED when one of
// the count values the caller's `what` routine returned is a NaN or an
// infinity: it would steer the steps, the active set and the stopping test
// unseen. `index` >= 0: the index of the function, for a routine that
// evaluates several.
void require_finite_result(const char *what, int64_t index, const double *v, int count);

}  // namespace numlib::optim
