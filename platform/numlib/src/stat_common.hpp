// Pieces the statistical entries share: a compensated sum and the reading
// of an address an option carries.
#pragma once

#include <cmath>

#include "errors.hpp"
#include "options.hpp"

namespace numlib::stat {

// Neumaier's compensated sum.
struct Sum {
    double s = 0, c = 0;
    void add(double v) {
        const double t = s + v;
        c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// Value i of an option as an address; null is the terminal
// UNEXPECTED_NULL_POINTER naming `what`.
inline void *address(const Option &o, int i, const char *what) {
    if (!o.v[i].a) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
    return o.v[i].a;
}

}  // namespace numlib::stat
