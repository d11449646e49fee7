/*
 * Reads the trailing option list of a random entry against a one-rule table and returns the
 * address given; the last match wins.
 */
#include "random_entry.hpp"

#include <numlib/random.h>

#include "options.hpp"

namespace numlib::rnd {

void* return_user_option(const char* entry, int used, va_list ap) {
    static const OptionRule kRules[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"}};
    OptionList list;
    list.read(Half::Stat, entry, used, std::nullopt, ap, kRules);
    void* user = nullptr;
    for (const Option& x : list)
        if (x.code == NUMLIB_OPT_RANDOM_RETURN_USER) user = x.v[0].a;
    return user;
}

}  // namespace numlib::rnd
