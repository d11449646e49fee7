// One- and two-way frequency tables. Each variable's intervals come from
// k - 1 increasing cutpoints: interval i holds (c[i-1], c[i]], the first is
// open below and the last above. The cutpoints are given, halfway between
// given class marks, or those of k equal intervals over [lo, hi] (given
// bounds, else the data's range).
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Counts values into k intervals, or pairs into a kx by ky table, for the four entry points at the
// end. The options of a call become one Cut per variable, cutpoints() turns each Cut into an
// increasing vector, and interval() finds a value's place in it by binary search. Bounds only
// place the cuts: a value outside them is still counted, in the first or last interval. NaN is
// skipped in a one-way table but is an error in a two-way one.
constexpr Half kHalf = Half::Stat;

// The letters must agree with how table_oneway reads the values: "a" through address(), "d" from
// v[i].d. The bounds are therefore two doubles passed by value, in the float entry too.
const OptionRule kOneWayOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_STAT_CLASS_MARKS, "a"},
    {NUMLIB_STAT_CUTPOINTS, "a"},
    {NUMLIB_STAT_DATA_BOUNDS, "dd"},
};

// Here the bounds are four addresses of T, in the order x low, x high, y low, y high, unlike the
// two values of the one-way table.
const OptionRule kTwoWayOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"},
    {NUMLIB_STAT_CLASS_MARKS, "aa"},
    {NUMLIB_STAT_CUTPOINTS, "aa"},
    {NUMLIB_STAT_DATA_BOUNDS_2, "aaaa"},
};

using stat::address;

// One interval is allowed: it has no cutpoints and takes every value that is not NaN.
int64_t checked_intervals(int64_t k) {
    if (k < 1) terminal(kHalf, NUMLIB_STAT_N_INTERVALS_LT_1, "The number of intervals is %lld; it must be at least 1.",
                        static_cast<long long>(k));
    // This limit also keeps kx * ky inside int64_t in table_twoway, where the product is formed
    // before it is tested.
    if (k > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of intervals %lld is too large.",
                 static_cast<long long>(k));
    return k;
}

// How one variable is cut.
template <class T>
struct Cut {
    // Data, the default, stands when no option sets the cut. Bounds uses lo and hi; Cutpoints
    // reads k - 1 values from given and Marks reads k. The array stays the caller's.
    enum { Data, Bounds, Cutpoints, Marks } how = Data;
    double lo = 0, hi = 0;
    const T *given = nullptr;  // cutpoints or marks
};

// The k - 1 cutpoints of one variable; `range` gives [min, max] of the data.
template <class T, class Range>
std::vector<double> cutpoints(const Cut<T> &cut, int64_t k, int64_t not_monotonic, const char *var, Range range) {
    // Needs k >= 1, since k - 1 = -1 would become a huge size. With k = 1 the vector is empty and
    // the loops below do nothing.
    std::vector<double> c(static_cast<std::size_t>(k - 1));
    double lo = cut.lo, hi = cut.hi;
    switch (cut.how) {
    // The data are scanned only when neither bounds, cutpoints nor marks were given; the range
    // then serves as the bounds.
    case Cut<T>::Data: range(lo, hi); [[fallthrough]];
    case Cut<T>::Bounds: {
        // From 0 to 10 with k = 5, w is 2 and the cuts are 2, 4, 6, 8. Constant data give w = 0
        // and equal cutpoints; this path returns before the increasing check, and all the values
        // fall in interval 0.
        const double w = (hi - lo) / static_cast<double>(k);
        for (int64_t j = 1; j < k; ++j) c[static_cast<std::size_t>(j - 1)] = lo + static_cast<double>(j) * w;
        return c;
    }
    case Cut<T>::Cutpoints:
        for (int64_t j = 0; j + 1 < k; ++j) {
            c[static_cast<std::size_t>(j)] = static_cast<double>(cut.given[j]);
            // Needed for k = 2, where the single cutpoint has no neighbour and the comparison
            // after the switch never runs.
            if (std::isnan(c[static_cast<std::size_t>(j)]))
                terminal(kHalf, not_monotonic, "Cutpoint %lld%s is NaN.", static_cast<long long>(j), var);
        }
        break;
    case Cut<T>::Marks:
        for (int64_t j = 0; j + 1 < k; ++j) {
            const double a = static_cast<double>(cut.given[j]), b = static_cast<double>(cut.given[j + 1]);
            // Written as a negated comparison so that a NaN mark fails as well.
            if (!(a < b))
                terminal(kHalf, not_monotonic, "The class marks%s must increase; mark %lld is %g, mark %lld is %g.", var,
                         static_cast<long long>(j), a, static_cast<long long>(j + 1), b);
            // Marks 1, 3, 7 give the cutpoints 2 and 5.
            c[static_cast<std::size_t>(j)] = a + 0.5 * (b - a);
        }
        return c;
    }
    // Only given cutpoints get here, the other cases having returned. Equal neighbours are refused
    // too, as nothing could fall between them.
    for (std::size_t j = 1; j < c.size(); ++j)
        if (!(c[j - 1] < c[j]))
            terminal(kHalf, not_monotonic, "The cutpoints%s must increase; cutpoint %zu is %g, cutpoint %zu is %g.", var,
                     j - 1, c[j - 1], j, c[j]);
    return c;
}

// The interval of x: the number of cutpoints below it.
std::size_t interval(const std::vector<double> &c, double x) {
    // lower_bound finds the first cutpoint not below x, so a value equal to a cutpoint belongs to
    // the interval that ends there: with cuts 2 and 4, 2 gives 0, 2.5 gives 1 and 5 gives 2. The
    // result is at most c.size(), hence a valid index among k counts. A NaN would come out as 0,
    // so callers must deal with it first.
    return static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), x) - c.begin());
}

template <class T>
void range_of(const T *x, int64_t n, double &lo, double &hi) {
    // The limits start inverted so that the first number replaces both; if they are still inverted
    // at the end, every value was NaN.
    lo = INFINITY;
    hi = -INFINITY;
    for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo > hi) lo = hi = 0;  // no value: every interval stays empty
}

// Equal bounds and NaN bounds fail as well. A range taken from the data does not pass through
// here, so constant data are accepted. var completes the message, as in " of x".
void check_bounds(double lo, double hi, int64_t code, const char *var) {
    if (!(hi > lo))
        terminal(kHalf, code, "The upper bound%s (%g) must be above the lower bound (%g).", var, hi, lo);
}

// Returns k counts, in the caller's array if one was given, else in storage from hand_out. The
// result is written last, after every check.
template <class T>
T *table_oneway(const char *entry, int64_t n, const T *x, int64_t k, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kOneWayOptions);
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    checked_intervals(k);
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data are a null pointer.");
    T *user = nullptr;
    Cut<T> cut;
    int chosen = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        // continue skips the count below, because a result address may accompany any way of
        // cutting.
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(address(o, 0, "result")); continue;
        case NUMLIB_STAT_CLASS_MARKS:
            cut.how = Cut<T>::Marks;
            cut.given = static_cast<const T *>(address(o, 0, "class marks"));
            break;
        case NUMLIB_STAT_CUTPOINTS:
            cut.how = Cut<T>::Cutpoints;
            cut.given = static_cast<const T *>(address(o, 0, "cutpoints"));
            break;
        case NUMLIB_STAT_DATA_BOUNDS:
            cut.how = Cut<T>::Bounds;
            cut.lo = o.v[0].d;
            cut.hi = o.v[1].d;
            break;
        }
        ++chosen;
    }
    if (chosen > 1)
        terminal(kHalf, NUMLIB_STAT_MUT_EXC_TALLY_OPT,
                 "Bounds, cutpoints and class marks are mutually exclusive; give at most one of them.");
    if (cut.how == Cut<T>::Bounds) check_bounds(cut.lo, cut.hi, NUMLIB_STAT_XHI_LT_XLO, "");
    const std::vector<double> c = cutpoints(cut, k, NUMLIB_STAT_DIV_NOT_MONOTONIC, "",
                                            [&](double &lo, double &hi) { range_of(x, n, lo, hi); });
    // Counting in double keeps the float version right: a float count would stick at 16777216,
    // where adding 1 no longer changes it.
    std::vector<double> counts(static_cast<std::size_t>(k), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        // The counts therefore add up to the number of values that are not NaN, which can be less
        // than n.
        if (!std::isnan(v)) counts[interval(c, v)] += 1;
    }
    T *out = user ? user : static_cast<T *>(hand_out(counts.size() * sizeof(T)));
    for (std::size_t j = 0; j < counts.size(); ++j) out[j] = static_cast<T>(counts[j]);
    return out;
}

// The result has kx rows of ky counts stored by rows, with the intervals of x as rows.
template <class T>
T *table_twoway(const char *entry, int64_t n, const T *x, const T *y, int64_t kx, int64_t ky, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 5, std::nullopt, ap, kTwoWayOptions);
    if (n < 1)
        terminal(kHalf, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    checked_intervals(kx);
    checked_intervals(ky);
    if (kx * ky > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The table of %lld by %lld counts is too large.",
                 static_cast<long long>(kx), static_cast<long long>(ky));
    if (!x || !y) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data are a null pointer.");
    T *user = nullptr;
    Cut<T> cx, cy;
    int chosen = 0;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(address(o, 0, "result")); continue;
        case NUMLIB_STAT_CLASS_MARKS:
            // Both variables are always cut the same way, which lets the bounds check below look
            // at cx.how alone.
            cx.how = cy.how = Cut<T>::Marks;
            cx.given = static_cast<const T *>(address(o, 0, "class marks"));
            cy.given = static_cast<const T *>(address(o, 1, "class marks"));
            break;
        case NUMLIB_STAT_CUTPOINTS:
            cx.how = cy.how = Cut<T>::Cutpoints;
            cx.given = static_cast<const T *>(address(o, 0, "cutpoints"));
            cy.given = static_cast<const T *>(address(o, 1, "cutpoints"));
            break;
        case NUMLIB_STAT_DATA_BOUNDS_2:
            cx.how = cy.how = Cut<T>::Bounds;
            cx.lo = static_cast<double>(*static_cast<const T *>(address(o, 0, "bounds")));
            cx.hi = static_cast<double>(*static_cast<const T *>(address(o, 1, "bounds")));
            cy.lo = static_cast<double>(*static_cast<const T *>(address(o, 2, "bounds")));
            cy.hi = static_cast<double>(*static_cast<const T *>(address(o, 3, "bounds")));
            break;
        }
        ++chosen;
    }
    if (chosen > 1)
        terminal(kHalf, NUMLIB_STAT_MUT_EXC_TALLY_OPT,
                 "Bounds, cutpoints and class marks are mutually exclusive; give at most one of them.");
    if (cx.how == Cut<T>::Bounds) {
        check_bounds(cx.lo, cx.hi, NUMLIB_STAT_XHI_LT_XLO_X, " of x");
        check_bounds(cy.lo, cy.hi, NUMLIB_STAT_XHI_LT_XLO_Y, " of y");
    }
    // This must come before the counting, where interval() would quietly put a NaN in the first
    // row or column.
    for (int64_t i = 0; i < n; ++i) {
        if (std::isnan(static_cast<double>(x[i])))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED_X, "x[%lld] is NaN; missing values are not allowed.",
                     static_cast<long long>(i));
        if (std::isnan(static_cast<double>(y[i])))
            terminal(kHalf, NUMLIB_STAT_NAN_NOT_ALLOWED_Y, "y[%lld] is NaN; missing values are not allowed.",
                     static_cast<long long>(i));
    }
    // Each variable has its own error code and name, so a message tells which one has bad
    // cutpoints or marks.
    const std::vector<double> c1 = cutpoints(cx, kx, NUMLIB_STAT_NOT_MONOTONIC_X, " of x",
                                             [&](double &lo, double &hi) { range_of(x, n, lo, hi); });
    const std::vector<double> c2 = cutpoints(cy, ky, NUMLIB_STAT_NOT_MONOTONIC_Y, " of y",
                                             [&](double &lo, double &hi) { range_of(y, n, lo, hi); });
    std::vector<double> counts(static_cast<std::size_t>(kx * ky), 0.0);
    for (int64_t i = 0; i < n; ++i)
        counts[interval(c1, static_cast<double>(x[i])) * static_cast<std::size_t>(ky) +
               interval(c2, static_cast<double>(y[i]))] += 1;
    T *out = user ? user : static_cast<T *>(hand_out(counts.size() * sizeof(T)));
    for (std::size_t j = 0; j < counts.size(); ++j) out[j] = static_cast<T>(counts[j]);
    return out;
}

}  // namespace

}  // namespace numlib

// The macro supplies ap; the name passed on must be that of the entry itself, as it is handed to
// the option reader.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_table_oneway, (int64_t n, float *x, int64_t k, ...), k,
                      numlib::table_oneway<float>("imsls_f_table_oneway", n, x, k, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_table_oneway, (int64_t n, double *x, int64_t k, ...), k,
                      numlib::table_oneway<double>("imsls_d_table_oneway", n, x, k, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_table_twoway,
                      (int64_t n, float *x, float *y, int64_t kx, int64_t ky, ...), ky,
                      numlib::table_twoway<float>("imsls_f_table_twoway", n, x, y, kx, ky, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_table_twoway,
                      (int64_t n, double *x, double *y, int64_t kx, int64_t ky, ...), ky,
                      numlib::table_twoway<double>("imsls_d_table_twoway", n, x, y, kx, ky, ap))
