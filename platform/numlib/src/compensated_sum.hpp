// Neumaier's compensated sum, shared by the statistics entries.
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

}  // namespace numlib
