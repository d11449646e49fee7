// Strictly convex quadratic programs by the dual active-set method of
// Goldfarb and Idnani (1983), in double:
//   minimise 1/2 x'Hx + g'x  subject to  A_i x = b_i (i < meq), A_i x >= b_i (i >= meq).
// Internal interface shared by the quadratic-programming entry and the
// methods that solve quadratic subproblems.
#pragma once

#include <cstdint>
#include <vector>

namespace numlib::optim {

enum class QpStatus {
    Solved,
    NoProgress,    // a step or a constraint was lost to rounding; x is the last point reached
    Inconsistent,  // no point satisfies the constraints
};

struct QpProblem {
    int n = 0, m = 0, meq = 0;
    const double *h = nullptr;  // n x n by rows; its symmetric part is used
    const double *g = nullptr;  // n
    const double *a = nullptr;  // m x n by rows
    const double *b = nullptr;  // m
    // Inequalities to add first, in this order, while they are violated
    // (a seed of the working set; may be null).
    const int *first = nullptr;
    int n_first = 0;
};

struct QpResult {
    QpStatus status = QpStatus::Solved;
    double added = 0;        // added to H's diagonal to make it positive definite
    int iterations = 0;      // constraints added or dropped
    std::vector<int> active; // constraint numbers active at x, equalities first
};

// x (n) receives the solution, lambda (m, may be null) the multipliers:
// each active constraint's at its number, 0 for the others, those of
// inequalities >= 0; H x + g = sum lambda_i A_i.
QpResult qp_solve(const QpProblem &p, double *x, double *lambda);

}  // namespace numlib::optim
