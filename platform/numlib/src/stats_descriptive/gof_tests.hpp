// What the multivariate normality and randomness tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

namespace numlib::gof {

// P(X > x) for X chi-squared with df degrees of freedom; NaN for a
// statistic that is not finite or df not positive.
inline double chi2_upper(double x, double df) {
    if (!std::isfinite(x) || !(df > 0)) return std::numeric_limits<double>::quiet_NaN();
    return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), std::max(0.0, x)));
}

// 2 P(Z > |z|) for a standard normal Z.
inline double normal_two_sided(double z) {
    if (!std::isfinite(z)) return std::numeric_limits<double>::quiet_NaN();
    return 2 * boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(z)));
}

}  // namespace numlib::gof
