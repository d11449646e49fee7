// Shared pieces of the multivariate entries.
#pragma once

#include <vector>

namespace numlib::multivariate {

// Eigenvalues (descending) and unit eigenvectors (column j of the V x V
// row-major z for value j, its component of largest magnitude positive) of
// the symmetric a, which is overwritten. False when LAPACK's dsyevr fails.
bool eigen_desc(std::vector<double> &a, int v, std::vector<double> &lambda, std::vector<double> &z);

}  // namespace numlib::multivariate
