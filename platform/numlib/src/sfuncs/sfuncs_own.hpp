// Functions computed by the library's own code, shared by the entries.
#pragma once

namespace numlib {

// ln B(a, b) for a, b > 0, after Didonato and Morris (ACM TOMS 708, betaln).
double log_beta(double a, double b);
// Phi(x), the standard normal distribution function.
double normal_cdf(double x);
// Phi2(x, y; rho), |rho| <= 1, after Genz (2004) with Drezner and
// Wesolowsky's Gauss-Legendre scheme.
double bivariate_normal(double x, double y, double rho);

}  // namespace numlib
