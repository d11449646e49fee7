// Compensated sums shared by the statistics entries.
#pragma once

#include <cmath>

namespace numlib {

struct CompensatedSum {
    double s = 0, c = 0;
    void add(double v) {
        const double t = s + v;
        c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// Knuth's branch-free two-sum accumulator: the rounding error of every
// addition is kept exactly and added back at the end (no data-dependent
// branch in a long loop).
struct TwoSumAccumulator {
    double s = 0, c = 0;
    void add(double v) {
        const double t = s + v, bp = t - s;
        c += (s - (t - bp)) + (v - bp);
        s = t;
    }
    double value() const { return s + c; }
};

}  // namespace numlib
