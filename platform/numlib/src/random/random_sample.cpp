// Simple random samples of rows: selection sampling over one part (Knuth's
// algorithm S), reservoir sampling when a run goes on over further parts
// (McLeod and Bellhouse 1983). A run's state lives in the caller's arrays
// and is validated before it is used.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

// Draws rows without replacement from a population given whole or in successive parts. A single or
// first part is scanned once in row order, and the rows taken keep that order; a further part may
// overwrite rows of the sample so far. Between calls the run is carried by the caller's row
// numbers, count of rows seen and sample array, so a further call must get these as the previous
// call left them, with the same sample size.
constexpr Half kStat = Half::Stat;

template <class T>
T* sample(const char* name, int64_t nrow, int64_t nvar, const T* pop, int64_t nsamp, va_list ap) {
    static const OptionRule kRules[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"},
                                        {NUMLIB_OPT_FIRST_CALL, "aa"},
                                        {NUMLIB_OPT_ADDITIONAL_CALL, "aaa"}};
    OptionList list;
    list.read(kStat, name, 4, std::nullopt, ap, kRules);
    T* user = nullptr;
    int64_t *index = nullptr, *seen = nullptr;
    T* sofar = nullptr;
    bool first = false, further = false;
    // Both run options fill the same index and seen pointers, which is why giving both is refused
    // below. An additional call also brings the sample to be updated.
    for (const Option& o : list) {
        if (o.code == NUMLIB_OPT_RANDOM_RETURN_USER) user = static_cast<T*>(o.v[0].a);
        if (o.code == NUMLIB_OPT_FIRST_CALL)
            first = true, index = static_cast<int64_t*>(o.v[0].a), seen = static_cast<int64_t*>(o.v[1].a);
        if (o.code == NUMLIB_OPT_ADDITIONAL_CALL)
            further = true, index = static_cast<int64_t*>(o.v[0].a), seen = static_cast<int64_t*>(o.v[1].a),
            sofar = static_cast<T*>(o.v[2].a);
    }
    const int32_t r = int32_arg(kStat, nrow, "the number of rows");
    const int32_t v = int32_arg(kStat, nvar, "the number of variables");
    const int32_t s = int32_arg(kStat, nsamp, "the sample size");
    // A further part is updated in place in sofar, so a separate result array has no meaning
    // there.
    if ((further && user) || (first && further)) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_MUT_EXCLUSIVE,
              "A further part of a run (40009) takes neither the result option (14280) nor a first part (40008).");
        return nullptr;
    }
    if (r < 0) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NROW_NONNEGATIVE, "The number of rows is %d; it must not be negative.", r);
        return nullptr;
    }
    if (v < 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NVAR_LT_ONE, "The number of variables is %d; it must be positive.", v);
        return nullptr;
    }
    if (s < 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_SAMPLE_SIZE2, "The sample size is %d; it must be positive.", s);
        return nullptr;
    }
    // A sample larger than this part is refused only for a lone call; in a run, later parts can
    // still fill the empty slots.
    if (!first && !further && s > r) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_SAMPLE_SIZE, "The sample of %d is larger than the population of %d.",
              s, r);
        return nullptr;
    }
    // A null population is accepted when the part has no rows, as nothing is then read from it.
    if ((r > 0 && !pop) || ((first || further) && (!index || !seen)) || (further && !sofar))
        terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An array is a null pointer.");
    const size_t uv = static_cast<size_t>(v);
    auto copy_row = [&](T* dst, int64_t slot, int64_t row) {
        std::memcpy(dst + static_cast<size_t>(slot) * uv, pop + static_cast<size_t>(row) * uv, uv * sizeof(T));
    };
    if (further) {
        // The run so far: a count seen, and the row numbers of the filled
        // slots within 1 to it.
        const int64_t n = *seen;
        const int64_t filled = std::min<int64_t>(n, s);
        // The upper bound on n keeps count from overflowing while r more rows are added.
        bool ok = n >= 0 && n <= INT64_MAX - r;
        for (int64_t i = 0; ok && i < filled; ++i) ok = index[i] >= 1 && index[i] <= n;
        if (ok && filled > 1) {
            // A sample without replacement names each row once.
            std::vector<int64_t> rows(index, index + filled);
            // A copy is sorted, because index[i] must stay paired with row i of the sample.
            std::sort(rows.begin(), rows.end());
            ok = std::adjacent_find(rows.begin(), rows.end()) == rows.end();
        }
        if (!ok) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_NROW_NSAMP,
                  "The run's state is not one this entry left: %lld rows seen, row numbers must differ and lie in 1 to it.",
                  static_cast<long long>(n));
            return nullptr;
        }
        int64_t count = n;
        // Row number count fills the next free slot while there is one, and afterwards replaces a
        // random slot with probability s / count. With s = 2 and 3 rows seen, the next row enters
        // with probability 2/4 and the one after with 2/5, which leaves each row seen so far
        // equally likely to be in the sample.
        for (int32_t j = 0; j < r; ++j) {
            ++count;
            int64_t slot = -1;
            if (count <= s)
                slot = count - 1;
            else if (rnd::uniform() * static_cast<double>(count) < s)
                slot = rnd::below(s);
            if (slot < 0) continue;
            copy_row(sofar, slot, j);
            // The number recorded counts from 1 over the whole run, while j counts within this
            // part.
            index[slot] = count;
        }
        *seen = count;
        return sofar;
    }
    // A first part shorter than the sample fills r slots; the remaining slots are not written here
    // and wait for a further part.
    const int32_t take = std::min(s, r);
    T* out = rnd::output<T>(user, int64_t{s} * v);
    // Selection sampling: row j is taken with probability (needed) / (left).
    int32_t got = 0;
    for (int32_t j = 0; j < r && got < take; ++j) {
        // With 5 rows and 2 needed, row 0 is taken with probability 2/5, then row 1 with 1/4 or
        // 2/4. Once the rows left equal the rows needed, a uniform below 1 always passes, so
        // exactly take rows are found.
        if (static_cast<double>(r - j) * rnd::uniform() < static_cast<double>(take - got)) {
            copy_row(out, got, j);
            if (first) index[got] = j + 1;
            ++got;
        }
    }
    // The count is stored even when the scan stopped early, since the rows after the last one
    // taken were also offered to the sample.
    if (first) *seen = r;
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The body uses the entry's parameters by name, so nrow, nvar, population and nsamp must keep
// these names in both declarations below.
#define NUMLIB_SAMPLE_BODY(T) \
    [&](const char* name, va_list& v) { return sample<T>(name, nrow, nvar, population, nsamp, v); }
NUMLIB_RANDOM_ENTRY(float, imsls_f_random_sample, (int64_t nrow, int64_t nvar, const float* population, int64_t nsamp, ...),
                    nsamp, NUMLIB_SAMPLE_BODY(float))
NUMLIB_RANDOM_ENTRY(double, imsls_d_random_sample,
                    (int64_t nrow, int64_t nvar, const double* population, int64_t nsamp, ...), nsamp,
                    NUMLIB_SAMPLE_BODY(double))
