// The option-list reader every entry uses. An entry declares the codes it
// accepts and what follows each; the reader takes the zero-ended list from
// the entry's variable arguments, never reading past word 61 of the call.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "errors.hpp"

namespace numlib {

// values: one letter per value that follows the code, in order:
//   'i' integer word (must fit in 32 bits), 'a' address, 'p' procedure,
//   'd' double by value; "" for a code that takes nothing.
struct OptionRule {
    int64_t code;
    const char *values;
};

union OptionWord {
    int64_t i;
    void *a;
    void (*p)();
    double d;
};

struct Option {
    int64_t code;
    int n;
    OptionWord v[6];  // at most 6 values per code
};

class OptionList {
public:
    // Reads the list of the entry `entry` on `half`. `used` is the number of
    // words the required arguments took. `first` is the first code when the
    // entry names it as a parameter (it counts as a word). Errors are
    // terminal: an unknown code (UNKNOWN_OPTION), an integer outside 32 bits
    // (INTEGER_OUT_OF_RANGE), no closing 0 within 61 words (WRONG_NUM_ARGS /
    // the statistical half's MAJOR_VIOLATION).
    void read(Half half, const char *entry, int used, std::optional<int64_t> first, va_list ap,
              std::span<const OptionRule> accepted);

    const Option *begin() const { return items_; }
    const Option *end() const { return items_ + n_; }
    std::size_t size() const { return static_cast<std::size_t>(n_); }

private:
    Option items_[NUMLIB_MAX_CALL_WORDS];
    int n_ = 0;
};

}  // namespace numlib
