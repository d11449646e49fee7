// The C entries of the time-series and goodness-of-fit units: a variadic
// entry of the statistical half whose body is `call`, run inside its level.
#pragma once

#include <cstdarg>

#include "errors.hpp"

#define NUMLIB_TS_ENTRY(T, name, params, va_last, call) \
    NUMLIB_VARIADIC_ENTRY(Stat, T *, name, params, va_last, call)

namespace numlib {
// P(D_n >= d) of the one-sample Kolmogorov-Smirnov statistic (gof_one.cpp).
double kolmogorov_one_upper(int64_t n, double d);
}
