// Built-in statistical data sets, numbered from 1, each a matrix stored by
// rows.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <numlib/utilities.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// `values` points at rows * columns doubles that the record does not own.
struct DataSet {
    const char *description;
    int64_t rows;
    int64_t columns;
    const double *values;
};

#include "data_sets.inc"

constexpr int64_t kCount = static_cast<int64_t>(sizeof kDataSets / sizeof kDataSets[0]);

const OptionRule kDataSetOptions[] = {{NUMLIB_OPT_STAT_RETURN_USER, "a"}};

// Numbers start at 1 and indexes at 0; a number outside 1 to kCount, negative ones included, gives
// null, and each caller decides what that means.
const DataSet *find(int64_t number) { return number >= 1 && number <= kCount ? &kDataSets[number - 1] : nullptr; }

template <class T>
T *data_set(const char *entry, int64_t number, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 1, std::nullopt, ap, kDataSetOptions);
    const DataSet *set = find(number);
    if (!set)
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "there is no data set %lld; they are numbered 1 to %lld",
                 static_cast<long long>(number), static_cast<long long>(kCount));
    // Kept apart from `out`, so that a null address given by the caller is an error and not taken
    // for an absent option.
    bool user = false;
    T *out = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_OPT_STAT_RETURN_USER) {
            user = true;
            out = static_cast<T *>(o.v[0].a);
        }
    if (user && !out) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "the result's address is null");
    const std::size_t n = static_cast<std::size_t>(set->rows * set->columns);
    // Allocated after the checks above, so none of their failures can leave a block behind. With
    // the option given, the caller's array must have room for all n elements of type T.
    if (!user) out = static_cast<T *>(hand_out(n * sizeof(T)));
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(set->values[i]);
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_data_sets, (int64_t number, ...), number,
                      data_set<float>("imsls_f_data_sets", number, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_data_sets, (int64_t number, ...), number,
                      data_set<double>("imsls_d_data_sets", number, ap))

extern "C" int numlib_data_set_shape(int64_t number, int64_t *rows, int64_t *columns) {
    // An unknown number raises no error here: the shape is written as 0 by 0 and the result is 0.
    // Either address may be null.
    const DataSet *set = find(number);
    if (rows) *rows = set ? set->rows : 0;
    if (columns) *columns = set ? set->columns : 0;
    return set != nullptr;
}
