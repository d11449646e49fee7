// Boundary between C entry points and core frames: core exceptions turn into
// the longjmp error flow here, and never leave a C entry point.
#pragma once

#include "errors.hpp"

#include <type_traits>

namespace zol {

// Reports the stashed exception when no jump environment exists (a host
// called the C API outside any routine) and clears it.
void report_stashed();

// Runs f; on a core error longjmps to the current jump environment, or, when
// there is none, reports the error and returns fallback. Only trivially
// destructible objects may live in the calling C entry point's frame.
template <class R, class F>
R api_call(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        stash_current();
    }
    if (have_jump()) jump_stashed();
    report_stashed();
    return fallback;
}

template <class F>
void api_call_void(F&& f) noexcept {
    try {
        f();
        return;
    } catch (...) {
        stash_current();
    }
    if (have_jump()) jump_stashed();
    report_stashed();
}

}  // namespace zol
