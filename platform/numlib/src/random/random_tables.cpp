// General distributions from tables. Continuous: the monotone cubic Hermite
// interpolant of x in F (Fritsch and Carlson 1980), sampled by inversion.
// Discrete: cumulative probabilities with a guide table (Chen and Asau
// 1974), or from plain probabilities by the alias method (Walker 1977,
// Vose 1991). Every table from the caller is checked before it is used.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

// Prepares sampling tables and draws from them. A continuous table has rows of abscissa,
// distribution value and three cubic coefficients: continuous_setup writes the values and
// coefficients, and general_continuous finds the row for a uniform and evaluates its cubic. A
// discrete table is a run of cumulative values followed by a guide: discrete_setup builds both,
// and general_discrete searches them or, given plain probabilities, makes alias tables for that
// one call. The tables are the only link between set-up and drawing, so their layout and exact end
// values must agree on both sides.
constexpr Half kStat = Half::Stat;
// Row layout: x, F, then the coefficients of t, t^2 and t^3 with t = u - F. The last row closes
// the final interval and has zero coefficients.
constexpr int kCols = 5;

// How far the ends of a distribution function may miss 0 and 1 and still be corrected with a
// warning; single precision gets the wider margin.
template <class T>
constexpr double end_tolerance() {
    return std::is_same_v<T, float> ? 1e-5 : 1e-9;
}

void null_check(const void* p, const char* what) {
    if (!p) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The %s is a null pointer.", what);
}

bool fatal(int64_t code, const char* text) {
    raise(kStat, NUMLIB_FATAL, code, "%s", text);
    return false;
}

// ---- continuous tables ----

// Column 0 strictly increasing.
template <class T>
bool abscissae_ok(const T* t, int32_t nd) {
    // Offsets are computed in 64 bits, as five times a row number can pass the int32 range. The
    // negated comparison refuses equal neighbours, which would give a rising stretch a zero
    // secant.
    for (int32_t i = 0; i < nd; ++i) {
        const double x = t[int64_t{i} * kCols];
        if (!std::isfinite(x) || (i > 0 && !(x > static_cast<double>(t[int64_t{i - 1} * kCols])))) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_FIRST_COL_TABLE,
                  "The abscissae in the first column must increase strictly; row %d holds %g.", i + 1, x);
            return false;
        }
    }
    return true;
}

// Column 1 as the generator needs it: nondecreasing from exactly 0 to
// exactly 1.
template <class T>
bool cdf_column_ok(const T* t, int32_t nd) {
    // The exact ends are what let the search in general_continuous start with F_lo < u <= F_hi for
    // a uniform strictly between 0 and 1. continuous_setup stores precisely 0 and 1 there.
    for (int32_t i = 0; i < nd; ++i) {
        const double f = t[int64_t{i} * kCols + 1];
        const bool bad = !(f >= 0 && f <= 1) || (i > 0 && f < static_cast<double>(t[int64_t{i - 1} * kCols + 1])) ||
                         (i == 0 && f != 0) || (i == nd - 1 && f != 1);
        if (bad) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_SECOND_COL_TABLE,
                  "The second column must rise from 0 to 1 without decreasing; row %d holds %.9g.", i + 1, f);
            return false;
        }
    }
    return true;
}

// Option 0 computes the distribution function at the abscissae; option 1 takes it from column 1.
// Work is done in double vectors and the table is written in the last loop, so a refused call
// leaves it as it was. Column 0 is read but never changed.
template <class T>
void continuous_setup(const char* name, T (*cdf)(T), int64_t iopt, int64_t ndata, T* table, va_list ap) {
    OptionList list;
    list.read(kStat, name, 4, std::nullopt, ap, {});
    const int32_t opt = int32_arg(kStat, iopt, "the option");
    const int32_t nd = int32_arg(kStat, ndata, "the number of rows");
    if (opt != 0 && opt != 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The option is %d; it must be 0 or 1.", opt);
        return;
    }
    if (nd < 2) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
              "The table has %d rows; it must have at least 2.", nd);
        return;
    }
    null_check(table, "table");
    if (!abscissae_ok(table, nd)) return;
    const size_t n = static_cast<size_t>(nd);
    std::vector<double> x(n), f(n);
    for (size_t i = 0; i < n; ++i) x[i] = table[i * kCols];
    if (opt == 0) {
        null_check(reinterpret_cast<const void*>(cdf), "distribution function");
        for (size_t i = 0; i < n; ++i) {
            // The function is called with the abscissa in the table's own type, and its value is
            // reduced to that type, as it will be stored.
            const T xi = table[i * kCols];
            f[i] = static_cast<double>(static_cast<T>(call_user([&] { return cdf(xi); })));
        }
    } else {
        for (size_t i = 0; i < n; ++i) f[i] = table[i * kCols + 1];
    }
    // Equal neighbours are allowed: they are flat stretches, which carry no probability. The
    // comparison comes before the ends are corrected, so it judges the values as supplied.
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(f[i]) || (i > 0 && f[i] < f[i - 1])) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_SECOND_COL_TABLE,
                  "The distribution function must not decrease; row %zu holds %.9g after %.9g.", i + 1, f[i],
                  i > 0 ? f[i - 1] : 0.0);
            return;
        }
    const double tol = end_tolerance<T>();
    // The negated tests also fail on NaN. A start of 5e-10 passes in double, is reported by a
    // warning and becomes 0; a start of 1e-6 is refused in double but corrected in float.
    if (!(std::fabs(f[0]) <= tol) || !(std::fabs(f[n - 1] - 1) <= tol)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_SECOND_COL_TABLE,
              "The distribution function runs from %.9g to %.9g; it must run from 0 to 1 (within %g).", f[0],
              f[n - 1], tol);
        return;
    }
    if (f[0] != 0)
        raise(kStat, NUMLIB_WARNING, NUMLIB_STAT_SECOND_COL_TABLE2,
              "The distribution function starts at %.9g; it is set to 0.", f[0]);
    if (f[n - 1] != 1)
        raise(kStat, NUMLIB_WARNING, NUMLIB_STAT_SECOND_COL_TABLE3,
              "The distribution function ends at %.9g; it is set to 1.", f[n - 1]);
    f[0] = 0;
    f[n - 1] = 1;
    // Correcting the ends is not enough: if f started at -5e-10, the next value may be -1e-10.
    // Clamping brings such neighbours into 0 to 1 and keeps the order.
    for (double& v : f) v = std::min(std::max(v, 0.0), 1.0);
    // Slopes dx/dF: secants of the rising stretches, knot values their mean
    // (one-sided beside a flat stretch or an end), limited so each cubic
    // stays monotone.
    std::vector<double> secant(n - 1, 0), d(n, 0);
    // Flat stretches keep a secant of 0 and are skipped wherever a division by it would occur. On
    // a rising stretch it is positive, because x increases strictly.
    for (size_t i = 0; i + 1 < n; ++i)
        if (f[i + 1] > f[i]) secant[i] = (x[i + 1] - x[i]) / (f[i + 1] - f[i]);
    for (size_t i = 0; i < n; ++i) {
        const bool left = i > 0 && f[i] > f[i - 1], right = i + 1 < n && f[i + 1] > f[i];
        if (left && right)
            d[i] = (secant[i - 1] + secant[i]) / 2;
        else if (left)
            d[i] = secant[i - 1];
        else if (right)
            d[i] = secant[i];
    }
    // a and b are the end slopes relative to the secant; a pair outside the circle of radius 3 is
    // pulled back onto it. For a = 4, b = 3: r = 25, tau = 0.6, giving 2.4 and 1.8. A later
    // interval can only shrink a shared slope, so an interval already handled stays within the
    // circle.
    for (size_t i = 0; i + 1 < n; ++i) {
        if (!(f[i + 1] > f[i])) continue;
        const double a = d[i] / secant[i], b = d[i + 1] / secant[i];
        const double r = a * a + b * b;
        if (r > 9) {
            const double tau = 3 / std::sqrt(r);
            d[i] = tau * a * secant[i];
            d[i + 1] = tau * b * secant[i];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        T* row = table + i * kCols;
        row[1] = static_cast<T>(f[i]);
        row[2] = row[3] = row[4] = 0;
        if (i + 1 < n && f[i + 1] > f[i]) {
            // The coefficients make the cubic meet both ends with slopes d[i] and d[i + 1]. With
            // secant 2, slopes 1 and 3 and h = 0.5 they are 1, 2 and 0, and at t = 0.5 the rise is
            // 0.5 * (1 + 0.5 * 2) = 1, which is secant times h.
            const double h = f[i + 1] - f[i];
            row[2] = static_cast<T>(d[i]);
            row[3] = static_cast<T>((3 * secant[i] - 2 * d[i] - d[i + 1]) / h);
            row[4] = static_cast<T>((d[i] + d[i + 1] - 2 * secant[i]) / (h * h));
        }
    }
}

// The table is checked in full on each call, before the output is obtained and before a uniform is
// drawn. A count of 0 passes the checks and draws nothing.
template <class T>
T* general_continuous(const char* name, int64_t count, int64_t ndata, const T* table, va_list ap) {
    void* user = rnd::return_user_option(name, 3, ap);
    const int32_t n = int32_arg(kStat, count, "the number of deviates");
    const int32_t nd = int32_arg(kStat, ndata, "the number of rows");
    if (n < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "The number of deviates is %d; it must not be negative.",
              n);
        return nullptr;
    }
    if (nd < 2) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
              "The table has %d rows; it must have at least 2.", nd);
        return nullptr;
    }
    null_check(table, "table");
    if (!abscissae_ok(table, nd) || !cdf_column_ok(table, nd)) return nullptr;
    T* out = rnd::output<T>(user, n);
    for (int32_t k = 0; k < n; ++k) {
        const double u = rnd::uniform();
        // The row i with F_i < u <= F_{i+1}.
        int32_t lo = 0, hi = nd - 1;  // F_lo < u <= F_hi
        // Bisection keeps F_lo < u <= F_hi, so it cannot end on a flat stretch. With F = 0, 0.3,
        // 0.3, 1, u = 0.3 ends on the first interval and u = 0.5 on the last.
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            (static_cast<double>(table[int64_t{mid} * kCols + 1]) < u ? lo : hi) = mid;
        }
        const T* row = table + int64_t{lo} * kCols;
        const double t = u - static_cast<double>(row[1]);
        const double x0 = row[0], x1 = row[kCols];
        double x = x0 + t * (static_cast<double>(row[2]) + t * (static_cast<double>(row[3]) + t * row[4]));
        // Coefficients are rounded to T, so the cubic may slightly overshoot its interval. The
        // clamps hold x between the two abscissae, and the negated form also turns a NaN into x0.
        if (!(x >= x0)) x = x0;
        if (!(x <= x1)) x = x1;
        out[k] = static_cast<T>(x);
    }
    return out;
}

// ---- discrete tables ----

// Guide entries 1 .. nndx - 1: entry k is the first (1-based) mass point
// whose cumulative value reaches (k - 1) / (nndx - 1).
template <class T>
void fill_guide(const T* cum, int32_t m, int32_t nndx, T* guide) {
    // Element 0 holds the number of guide elements including itself, which lets general_discrete
    // find the extent of the table from nmass alone.
    guide[0] = static_cast<T>(nndx);
    const int32_t buckets = nndx - 1;
    int32_t i = 0;
    // For cumulative values 0.2, 0.5, 1 and nndx = 5 the levels are 0, 0.25, 0.5 and 0.75, and the
    // guide becomes 5, 1, 2, 2, 3. The levels rise, so i carries on from one entry to the next and
    // the whole fill is one pass. With nndx = 1 there are no entries.
    for (int32_t k = 1; k <= buckets; ++k) {
        const double level = static_cast<double>(k - 1) / buckets;
        while (i < m - 1 && static_cast<double>(cum[i]) < level) ++i;
        guide[k] = static_cast<T>(i + 1);
    }
}

// Cumulative values come from the caller's table or from calls to prf, and are gathered in a
// separate vector in either case. The output, imin and nmass are written after the last check, so
// a refused call changes none of them.
template <class T>
T* discrete_setup(const char* name, T (*prf)(int64_t), double del, int64_t nndx64, int64_t* imin, int64_t* nmass,
                  va_list ap) {
    static const OptionRule kRules[] = {{NUMLIB_OPT_TABLE_GIVEN, ""}, {NUMLIB_OPT_RANDOM_RETURN_USER, "ai"}};
    OptionList list;
    list.read(kStat, name, 5, std::nullopt, ap, kRules);
    bool given = false;
    T* user = nullptr;
    int64_t length = 0;
    for (const Option& o : list) {
        if (o.code == NUMLIB_OPT_TABLE_GIVEN) given = true;
        if (o.code == NUMLIB_OPT_RANDOM_RETURN_USER) user = static_cast<T*>(o.v[0].a), length = o.v[1].i;
    }
    const int32_t nndx = int32_arg(kStat, nndx64, "the number of lookup indices");
    null_check(imin, "smallest mass point");
    null_check(nmass, "number of mass points");
    // Given values are read from the start of the caller's table, so there must be one.
    if (given && !user) {
        fatal(NUMLIB_STAT_INDEX_AND_RETURN_USER, "Given cumulative values (40004) need the table (14280).");
        return nullptr;
    }
    if (nndx < 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_NBUCK, "The number of lookup indices is %d; it must be positive.",
              nndx);
        return nullptr;
    }
    // Written as a negation so that a NaN tolerance is refused.
    if (!(del >= 0 && del < 1)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The tolerance is %g; it must lie in [0, 1).", del);
        return nullptr;
    }
    // At least one element must remain for a mass point after the guide, which makes room at least
    // 1 below.
    if (user && length < int64_t{nndx} + 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_LENGTH,
              "The table holds %lld elements; it needs at least %lld.", static_cast<long long>(length),
              static_cast<long long>(int64_t{nndx} + 1));
        return nullptr;
    }
    // A table handed out holds at most 2^24 mass points; its guide no more.
    if (!user && nndx > (int32_t{1} << 24)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_NBUCK,
              "The number of lookup indices is %d; a table handed out holds at most 16777216.", nndx);
        return nullptr;
    }
    // At most this many mass points: what the caller's table leaves after
    // the guide entries, or 2^24 in a table handed out.
    const int64_t room = user ? length - nndx : int64_t{1} << 24;
    std::vector<T> cum;
    int64_t lo = *imin;
    if (given) {
        const int32_t m = int32_arg(kStat, *nmass, "the number of mass points");
        if (m < 1 || m > room) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_LENGTH,
                  "%d mass points and %d lookup indices do not fit a table of %lld elements.", m, nndx,
                  static_cast<long long>(length));
            return nullptr;
        }
        // A copy is needed because the guide and the adjusted values go back into the same array.
        cum.assign(user, user + m);
        for (int32_t i = 0; i < m; ++i)
            if (!(cum[i] >= 0) || (i > 0 && cum[i] < cum[i - 1])) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_CUMPR_NOT_INCREASING,
                      "The cumulative probabilities must increase from 0; element %d holds %.9g.", i + 1,
                      static_cast<double>(cum[i]));
                return nullptr;
            }
        if (!(std::fabs(static_cast<double>(cum[m - 1]) - 1) <= del)) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_CUMPR_NOT_DEL_FROM_ONE,
                  "The last cumulative probability is %.9g; it must lie within %g of 1.", static_cast<double>(cum[m - 1]),
                  del);
            return nullptr;
        }
        // Values may exceed 1 by up to del; they are capped, and the last is made exactly 1, as
        // discrete_table_ok demands.
        for (T& c : cum) c = std::min(c, T(1));
        cum.back() = 1;
    } else {
        null_check(reinterpret_cast<const void*>(prf), "probability function");
        // Half the tolerance is given to each tail. With del = 0.01 the sum stops at 0.995. With
        // del = 0 the floor of 16 epsilon still lets a sum that rounding keeps just below 1
        // finish.
        const double target = 1 - std::max(del / 2, 16.0 * std::numeric_limits<T>::epsilon());
        double total = 0;
        for (int64_t i = lo;; ++i) {
            const double p = static_cast<double>(call_user([&] { return prf(i); }));
            if (!(p >= 0 && p <= 1)) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_PROBS_LT_ZERO,
                      "The probability of %lld is %.9g; it must lie in 0 to 1.", static_cast<long long>(i), p);
                return nullptr;
            }
            // Leading points are dropped while their total stays within del / 2, but their mass
            // remains in total and so falls to the first point kept. With del = 0.02 and
            // probabilities 0.004, 0.005, 0.3, two points are dropped, lo moves up by 2 and the
            // first stored value is 0.309. With del = 0 leading zeros are dropped too.
            if (cum.empty() && total + p <= del / 2) {
                total += p;  // the lower tail left out
                if (i < std::numeric_limits<int64_t>::max()) lo = i + 1;  // else the search ends below
            } else {
                total += p;
                // Tested before the element is added, so cum never holds more than room elements.
                if (static_cast<int64_t>(cum.size()) >= room) {
                    raise(kStat, NUMLIB_FATAL, user ? NUMLIB_STAT_INCREASE_LCUMPR : NUMLIB_STAT_CUMPR_NOT_DEL_FROM_ONE,
                          "The probabilities from %lld reach only %.9g within %lld mass points.",
                          static_cast<long long>(lo), total, static_cast<long long>(room));
                    return nullptr;
                }
                cum.push_back(static_cast<T>(std::min(total, 1.0)));
                if (total >= target) break;
            }
            // This ends a search whose sum does not reach the target, and stopping at the largest
            // int64 keeps ++i from overflowing.
            if (i - lo > (int64_t{1} << 26) || i == std::numeric_limits<int64_t>::max()) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_CUMPR_NOT_DEL_FROM_ONE,
                      "The probabilities from %lld reach only %.9g.", static_cast<long long>(*imin), total);
                return nullptr;
            }
        }
        // The upper tail left out falls to the last point. The exact 1 also ends the search in
        // general_discrete.
        cum.back() = 1;
    }
    const int32_t m = static_cast<int32_t>(cum.size());
    // The guide follows directly after the m cumulative values, not at the end of a longer array,
    // so a caller must pass the nmass returned here when drawing.
    T* out = rnd::output<T>(user, int64_t{m} + nndx);
    std::copy(cum.begin(), cum.end(), out);
    fill_guide(cum.data(), m, nndx, out + m);
    *imin = lo;
    *nmass = m;
    return out;
}

// A table from the caller: nmass + nndx elements within `length` (when
// known), cumulative values nondecreasing in [0, 1] ending at exactly 1,
// guide entries integers in 1 to nmass, nondecreasing.
template <class T>
bool discrete_table_ok(const T* t, int32_t m, int64_t length, bool length_known, int32_t& nndx) {
    // Checked first, because the next step reads element m, the guide's count.
    if (length_known && length < int64_t{m} + 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_LENGTH,
              "The table holds %lld elements; %d mass points need at least %lld.", static_cast<long long>(length), m,
              static_cast<long long>(m) + 1);
        return false;
    }
    const double g0 = t[m];
    // The count is stored as a floating value, so it must be a whole number in the int32 range
    // before it is converted. The sum with m is tested against the length when that is known.
    if (!(g0 >= 1 && g0 <= INT32_MAX && g0 == std::floor(g0)) || (length_known && int64_t{m} + g0 > length)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_LENGTH,
              "The table's number of lookup indices is %.9g; with %d mass points it must fit the %lld elements.", g0,
              m, static_cast<long long>(length));
        return false;
    }
    nndx = static_cast<int32_t>(g0);
    for (int32_t i = 0; i < m; ++i) {
        const double c = t[i];
        if (!(c >= 0 && c <= 1) || (i > 0 && c < static_cast<double>(t[i - 1])) || (i == m - 1 && c != 1)) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_VAL,
                  "Cumulative probability %d of the table is %.9g; they must not decrease, lie in 0 to 1 and end "
                  "at 1.",
                  i + 1, c);
            return false;
        }
    }
    // The range 1 to m matters because an entry is used as an index into the cumulative values.
    for (int32_t k = 1; k < nndx; ++k) {
        const double g = t[int64_t{m} + k];
        if (!(g >= 1 && g <= m && g == std::floor(g)) || (k > 1 && g < static_cast<double>(t[int64_t{m} + k - 1]))) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_VAL,
                  "Lookup index %d of the table is %.9g; they must be integers in 1 to %d, not decreasing.", k + 1, g,
                  m);
            return false;
        }
    }
    return true;
}

// Vose's alias tables of p / sum.
void alias_tables(const std::vector<double>& p, double sum, std::vector<double>& prob, std::vector<int32_t>& alias) {
    const size_t m = p.size();
    // The starting values, probability 1 and itself as alias, are already right for columns still
    // in a list when the loop ends.
    prob.assign(m, 1);
    alias.resize(m);
    std::vector<double> scaled(m);
    std::vector<int32_t> small, large;
    for (size_t i = 0; i < m; ++i) {
        scaled[i] = p[i] / sum * static_cast<double>(m);
        alias[i] = static_cast<int32_t>(i);
        (scaled[i] < 1 ? small : large).push_back(static_cast<int32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
        const int32_t s = small.back(), l = large.back();
        small.pop_back();
        prob[static_cast<size_t>(s)] = scaled[static_cast<size_t>(s)];
        alias[static_cast<size_t>(s)] = l;
        // The tall column gives away what the short one lacks. If that brings it below 1, it must
        // change lists and be filled up itself.
        scaled[static_cast<size_t>(l)] -= 1 - scaled[static_cast<size_t>(s)];
        if (scaled[static_cast<size_t>(l)] < 1) {
            large.pop_back();
            small.push_back(l);
        }
    }
    // What is left holds 1 up to rounding.
}

template <class T>
int64_t* general_discrete(const char* name, int64_t count, int64_t imin, int64_t nmass, const T* probs, va_list ap) {
    static const OptionRule kRules[] = {
        {NUMLIB_OPT_RANDOM_RETURN_USER, "a"}, {NUMLIB_OPT_RANDOM_TABLE, ""}, {NUMLIB_OPT_TABLE_LENGTH, "i"}};
    OptionList list;
    list.read(kStat, name, 4, std::nullopt, ap, kRules);
    void* user = nullptr;
    bool table = false, length_known = false;
    int64_t length = 0;
    for (const Option& o : list) {
        if (o.code == NUMLIB_OPT_RANDOM_RETURN_USER) user = o.v[0].a;
        if (o.code == NUMLIB_OPT_RANDOM_TABLE) table = true;
        if (o.code == NUMLIB_OPT_TABLE_LENGTH) length = o.v[0].i, length_known = true;
    }
    const int32_t n = int32_arg(kStat, count, "the number of deviates");
    const int32_t m = int32_arg(kStat, nmass, "the number of mass points");
    if (n < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NEED_N_GE_ZERO, "The number of deviates is %d; it must not be negative.",
              n);
        return nullptr;
    }
    if (m < 1 || (length_known && length < m)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_CUMPR_LENGTH,
              "%d mass points are asked for%s; there must be at least 1 and the array must hold them.", m,
              length_known ? " of an array too short" : "");
        return nullptr;
    }
    // Keeps imin plus an index from overflowing in both branches.
    if (imin > INT64_MAX - m) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The mass points pass 2^63 - 1.");
        return nullptr;
    }
    null_check(probs, table ? "table" : "probability array");
    const size_t um = static_cast<size_t>(m);
    if (table) {
        int32_t nndx = 0;
        if (!discrete_table_ok(probs, m, length, length_known, nndx)) return nullptr;
        int64_t* out = rnd::output<int64_t>(user, n);
        const int32_t buckets = nndx - 1;
        for (int32_t k = 0; k < n; ++k) {
            const double u = rnd::uniform();
            int32_t i = 0;
            if (buckets > 0) {
                // Bucket b starts at level b / buckets, which is at most u, so its guide entry
                // gives a start for an upward scan. With cumulative values 0.2, 0.5, 1 and four
                // buckets, u = 0.6 gives b = 2, entry 2 and i = 1; as 0.5 < 0.6 it moves to i = 2.
                // The minimum guards against the product rounding up to buckets.
                const int32_t b = std::min(static_cast<int32_t>(u * buckets), buckets - 1);
                i = static_cast<int32_t>(probs[int64_t{m} + 1 + b]) - 1;
            }
            while (static_cast<double>(probs[i]) < u) ++i;  // stops at the last, which is 1
            out[k] = imin + i;
        }
        return out;
    }
    std::vector<double> p(um);
    double sum = 0;
    for (size_t i = 0; i < um; ++i) {
        p[i] = probs[i];
        // The negated comparison refuses NaN along with negative values.
        if (!(p[i] >= 0) || !std::isfinite(p[i])) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_PROBS_LT_ZERO, "Probability %zu is %.9g; it must not be negative.",
                  i + 1, p[i]);
            return nullptr;
        }
        sum += p[i];
    }
    // The allowance grows with the number of terms: 1.1e-4 for 1000 points. alias_tables divides
    // by the actual sum, so the remaining difference is spread in proportion.
    if (!(std::fabs(sum - 1) <= 1e-5 + 1e-7 * static_cast<double>(m))) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_PROBS_SUM_NOT_ONE, "The probabilities sum to %.9g, not 1.", sum);
        return nullptr;
    }
    std::vector<double> prob;
    std::vector<int32_t> alias;
    alias_tables(p, sum, prob, alias);
    int64_t* out = rnd::output<int64_t>(user, n);
    for (int32_t k = 0; k < n; ++k) {
        // The column is drawn in its own statement before the uniform, which fixes the order of
        // the two draws. Both col and alias are offsets from imin.
        const int64_t col = rnd::below(m);
        const size_t c = static_cast<size_t>(col);
        out[k] = imin + (rnd::uniform() < prob[c] ? col : alias[c]);
    }
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// LAST must be the entry's last named parameter, as va_start requires. The macro declares ap and r
// and ends in a return without a semicolon, so it has to be the whole body of a function. EXPR
// supplies the return statement of the lambda.
#define NUMLIB_VA_CALL(R, LAST, FAIL, EXPR)                                      \
    va_list ap;                                                                   \
    va_start(ap, LAST);                                                           \
    R r = run_entry(kStat, __func__, static_cast<R>(FAIL), [&]() -> R { EXPR; }); \
    va_end(ap);                                                                   \
    return r

// The name is spelled out within the lambda because __func__ there would name the lambda's call
// operator, not the entry.
extern "C" void imsls_f_continuous_table_setup(float (*cdf)(float), int64_t iopt, int64_t ndata, float* table, ...) {
    va_list ap;
    va_start(ap, table);
    run_entry_void(kStat, __func__, [&] { continuous_setup<float>("imsls_f_continuous_table_setup", cdf, iopt, ndata, table, ap); });
    va_end(ap);
}
extern "C" void imsls_d_continuous_table_setup(double (*cdf)(double), int64_t iopt, int64_t ndata, double* table,
                                               ...) {
    va_list ap;
    va_start(ap, table);
    run_entry_void(kStat, __func__, [&] { continuous_setup<double>("imsls_d_continuous_table_setup", cdf, iopt, ndata, table, ap); });
    va_end(ap);
}
extern "C" float* imsls_f_random_general_continuous(int64_t n, int64_t ndata, const float* table, ...) {
    NUMLIB_VA_CALL(float*, table, nullptr,
                   return general_continuous<float>("imsls_f_random_general_continuous", n, ndata, table, ap));
}
extern "C" double* imsls_d_random_general_continuous(int64_t n, int64_t ndata, const double* table, ...) {
    NUMLIB_VA_CALL(double*, table, nullptr,
                   return general_continuous<double>("imsls_d_random_general_continuous", n, ndata, table, ap));
}
// del arrives as float and is widened for discrete_setup, whose tolerance tests are in double for
// both types.
extern "C" float* imsls_f_discrete_table_setup(float (*prf)(int64_t), float del, int64_t nndx, int64_t* imin,
                                               int64_t* nmass, ...) {
    NUMLIB_VA_CALL(float*, nmass, nullptr,
                   return discrete_setup<float>("imsls_f_discrete_table_setup", prf, del, nndx, imin, nmass, ap));
}
extern "C" double* imsls_d_discrete_table_setup(double (*prf)(int64_t), double del, int64_t nndx, int64_t* imin,
                                                int64_t* nmass, ...) {
    NUMLIB_VA_CALL(double*, nmass, nullptr,
                   return discrete_setup<double>("imsls_d_discrete_table_setup", prf, del, nndx, imin, nmass, ap));
}
// The deviates are int64_t in both precisions; the prefix decides just the type of the
// probabilities or table read.
extern "C" int64_t* imsls_f_random_general_discrete(int64_t n, int64_t imin, int64_t nmass, const float* probs, ...) {
    NUMLIB_VA_CALL(int64_t*, probs, nullptr,
                   return general_discrete<float>("imsls_f_random_general_discrete", n, imin, nmass, probs, ap));
}
extern "C" int64_t* imsls_d_random_general_discrete(int64_t n, int64_t imin, int64_t nmass, const double* probs,
                                                    ...) {
    NUMLIB_VA_CALL(int64_t*, probs, nullptr,
                   return general_discrete<double>("imsls_d_random_general_discrete", n, imin, nmass, probs, ap));
}
