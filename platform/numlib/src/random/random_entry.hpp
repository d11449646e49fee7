// What the random entries of part two share: the 14280 option and the
// output block (the caller's or one handed out).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

#include "errors.hpp"
#include "registry.hpp"

namespace numlib::rnd {

// Reads an option list that accepts only 14280 (address); the address or
// null. `used`: words the required arguments took.
void* return_user_option(const char* entry, int used, va_list ap);

// The caller's block, else one handed out for `count` values of T.
template <class T>
T* output(void* user, int64_t count) {
    if (user) return static_cast<T*>(user);
    std::size_t bytes = 0;
    if (count < 0 || __builtin_mul_overflow(static_cast<std::size_t>(count), sizeof(T), &bytes))
        throw std::bad_alloc();
    return static_cast<T*>(hand_out(bytes > 0 ? bytes : sizeof(T)));
}

}  // namespace numlib::rnd

// Defines a float or double entry with variable arguments: `body(name, ap)`
// runs inside the entry's level; a failure returns null.
#define NUMLIB_RANDOM_ENTRY(R, NAME, PARAMS, LAST, BODY) \
    NUMLIB_VARIADIC_ENTRY(Stat, R *, NAME, PARAMS, LAST, BODY(#NAME, ap))
