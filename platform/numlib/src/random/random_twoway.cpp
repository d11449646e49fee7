// Random two-way tables with given margins: the cells filled row by row,
// each from its hypergeometric law given the cells before it (Patefield
// 1981), drawn by the shared hypergeometric sampler. Nothing is sized by a
// total.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <cstdarg>
#include <vector>

#include "errors.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;

// The sum of n totals, each at least 0; false after the fatal error.
bool sum_totals(const int64_t* t, int32_t n, int64_t bad_code, int64_t sum_code, const char* what,
                int64_t& sum, int32_t& nonzero) {
    sum = 0;
    nonzero = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (t[i] < 0) {
            raise(kStat, NUMLIB_FATAL, bad_code, "The %s total %d is %lld; totals must not be negative.", what,
                  i + 1, static_cast<long long>(t[i]));
            return false;
        }
        if (__builtin_add_overflow(sum, t[i], &sum)) {
            raise(kStat, NUMLIB_FATAL, sum_code, "The %s totals sum beyond 2^63 - 1.", what);
            return false;
        }
        nonzero += t[i] > 0;
    }
    return true;
}

int64_t* twoway(const char* name, int64_t nrow, int64_t ncol, const int64_t* rt, const int64_t* ct, va_list ap) {
    void* user = rnd::return_user_option(name, 4, ap);
    const int32_t r = int32_arg(kStat, nrow, "the number of rows");
    const int32_t c = int32_arg(kStat, ncol, "the number of columns");
    if (r < 2 || c < 2) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
              "The table has %d rows and %d columns; both must be at least 2.", r, c);
        return nullptr;
    }
    if (!rt || !ct) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "A totals array is a null pointer.");
    int64_t rsum = 0, csum = 0;
    int32_t rnz = 0, cnz = 0;
    if (!sum_totals(rt, r, NUMLIB_STAT_BAD_ROW_TOTALS, NUMLIB_STAT_BAD_SUM_ROW_TOTALS, "row", rsum, rnz) ||
        !sum_totals(ct, c, NUMLIB_STAT_BAD_COL_TOTALS, NUMLIB_STAT_BAD_SUM_COL_TOTALS, "column", csum, cnz))
        return nullptr;
    if (rsum != csum) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NE_ROW_COL_TOTALS,
              "The row totals sum to %lld and the column totals to %lld; the sums must be equal.",
              static_cast<long long>(rsum), static_cast<long long>(csum));
        return nullptr;
    }
    int64_t cells = 0;
    if (__builtin_mul_overflow(int64_t{r}, int64_t{c}, &cells)) throw std::bad_alloc();
    std::vector<int64_t> left(ct, ct + c);  // column totals not yet placed
    int64_t* out = rnd::output<int64_t>(user, cells);
    int64_t rest = rsum;  // items in the rows not yet filled
    for (int32_t i = 0; i < r; ++i) {
        int64_t* row = out + int64_t{i} * c;
        if (i == r - 1) {
            for (int32_t j = 0; j < c; ++j) row[j] = left[static_cast<size_t>(j)];
            break;
        }
        // Row i takes rt[i] of the `rest` items; column j holds left[j] of
        // the `pool` items of columns j onwards.
        int64_t need = rt[i], pool = rest;
        for (int32_t j = 0; j < c; ++j) {
            int64_t& lj = left[static_cast<size_t>(j)];
            const int64_t x = j == c - 1 ? need : rnd::hypergeometric(need, lj, pool);
            row[j] = x;
            need -= x;
            pool -= lj;
            lj -= x;
        }
        rest -= rt[i];
    }
    if (rnz <= 1 || cnz <= 1)
        raise(kStat, NUMLIB_WARNING, NUMLIB_STAT_ONLY_ONT_TABLE,
              "Only one table has these totals (at most one row or one column total is positive).");
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" int64_t* imsls_random_table_twoway(int64_t nrow, int64_t ncol, const int64_t* row_totals,
                                              const int64_t* col_totals, ...) {
    va_list ap;
    va_start(ap, col_totals);
    int64_t* r = run_entry(kStat, "imsls_random_table_twoway", static_cast<int64_t*>(nullptr),
                           [&] { return twoway("imsls_random_table_twoway", nrow, ncol, row_totals, col_totals, ap); });
    va_end(ap);
    return r;
}
