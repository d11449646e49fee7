// The constrained least squares in an internal form for other entries.
#pragma once

#include <vector>

namespace numlib::linsys {

// min |A x - b| (A nra x nca, by rows) subject to E x = f (me rows) and
// G x >= h (mg rows), matrices by rows. Returns false, raising nothing, when
// no x satisfies the constraints; other failures raise as the entry does.
bool constrained_lsq(int nra, int nca, const double *a, const double *b, int me, const double *e, const double *f,
                     int mg, const double *g, const double *h, std::vector<double> &x);

}  // namespace numlib::linsys
