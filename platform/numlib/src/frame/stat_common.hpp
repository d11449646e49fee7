// Pieces the statistical entries share: a compensated sum and the reading
// of an address an option carries.
#pragma once

#include <cmath>

#include "compensated_sum.hpp"
#include "errors.hpp"
#include "options.hpp"

namespace numlib::stat {

// Neumaier's compensated sum.
using Sum = CompensatedSum;

// Value i of an option as an address; null is the terminal
// UNEXPECTED_NULL_POINTER naming `what`.
inline void *address(const Option &o, int i, const char *what) {
    if (!o.v[i].a) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
    return o.v[i].a;
}

}  // namespace numlib::stat
