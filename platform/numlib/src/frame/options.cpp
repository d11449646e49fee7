/*
 * Turns an entry's variable arguments into a table of options, driven by the rules the entry
 * passes in. Each code is looked up in those rules, and the rule's letters tell va_arg which type
 * to take next. Words are counted before they are taken, starting from those the required
 * arguments used, so reading stops at the limit. An error leaves through terminal, which does not
 * return.
 */
#include "options.hpp"

#include <cstring>

namespace numlib {

namespace {

int64_t wrong_num_args(Half half) {
    return by_half(half, NUMLIB_MATH_WRONG_NUM_ARGS, NUMLIB_STAT_MAJOR_VIOLATION);
}

}  // namespace

void OptionList::read(Half half, const char *entry, int used, std::optional<int64_t> first, va_list ap,
                      std::span<const OptionRule> accepted) {
    n_ = 0;
    int words = used;
    auto need_word = [&] {
        if (words >= NUMLIB_MAX_CALL_WORDS)
            terminal(half, wrong_num_args(half), "The option list of %s is not closed by 0 within %d words.",
                     entry, NUMLIB_MAX_CALL_WORDS);
        ++words;
    };
    for (;;) {
        int64_t code;
        if (first) {
            need_word();
            code = *first;
            first.reset();
        } else {
            need_word();
            code = va_arg(ap, int64_t);
        }
        if (code == 0) return;
        const OptionRule *rule = nullptr;
        for (const OptionRule &s : accepted)
            if (s.code == code) {
                rule = &s;
                break;
            }
        // Fatal to the whole list: without a rule the number and types of the values to skip are
        // unknown.
        if (!rule)
            terminal(half, by_half(half, NUMLIB_MATH_UNKNOWN_OPTION, NUMLIB_STAT_UNKNOWN_OPTION),
                     "%s does not accept the option %lld.", entry, static_cast<long long>(code));
        Option &opt = items_[n_];
        opt.code = code;
        opt.n = 0;
        for (const char *k = rule->values; *k; ++k) {
            need_word();
            OptionWord w{};
            switch (*k) {
            case 'i':
                w.i = va_arg(ap, int64_t);
                // Checks the range only; the full 64-bit word is stored.
                int32_arg(half, w.i, entry);
                break;
            case 'a':
                w.a = va_arg(ap, void *);
                break;
            case 'p':
                w.p = va_arg(ap, void (*)());
                break;
            case 'd':
                w.d = va_arg(ap, double);
                break;
            }
            opt.v[opt.n++] = w;
        }
        ++n_;
    }
}

}  // namespace numlib
