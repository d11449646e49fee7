// The dense bounded simplex of linprog.cpp for other numlib code.
#pragma once

#include <vector>

namespace numlib::lp {

// min c'x over n variables with lo <= x <= up and lo <= A x <= up for the m
// rows (A m x n by rows; lo, up: n variables then m rows, +-inf for none).
// x gets the n variables, iterations the simplex steps. Returns 0 optimal, 1 unbounded, 2 infeasible,
// 3 iteration limit, 4 singular basis. duals, when given, gets the m simplex
// multipliers of an optimal basis (reduced cost of column j: c_j - y'A_j).
int solve_dense(int m, int n, const double *a, const double *c, const double *lo, const double *up, int max_itn,
                std::vector<double> &x, int &iterations, std::vector<double> *duals = nullptr);

}  // namespace numlib::lp
