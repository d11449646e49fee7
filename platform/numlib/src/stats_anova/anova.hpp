// Internals of the analysis-of-variance entries shared with the tests.
#pragma once

namespace numlib {

// The studentized range of k means with df degrees of freedom (df may be
// infinite): P(Q <= q) and its inverse.
double studentized_range_cdf(double q, double k, double df);
double studentized_range_quantile(double p, double k, double df);

}  // namespace numlib
