// How deep the evaluator and the parser may still go on the running thread's
// native stack. The call and nesting limits alone do not bound it: one call
// inside many nested expressions costs far more stack than a plain one.
#pragma once

#include <cstdint>

namespace zol::lang {

// The lowest stack address the running thread may reach before deeper
// evaluation is refused: the end of its stack plus a reserve for the work
// done between two checks (built-ins, native routines, reporting errors).
std::uintptr_t stack_floor();

// True when the running thread's stack is nearly used up.
inline bool stack_exhausted() {
    static thread_local std::uintptr_t floor = 0;
    if (!floor) floor = stack_floor();
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor;
}

}  // namespace zol::lang
