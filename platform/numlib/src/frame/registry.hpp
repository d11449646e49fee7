// Blocks the library hands out, which imsl_free_allocated_memory frees. A
// result structure is one block.
#pragma once

#include <cstddef>

namespace numlib {

// A zeroed block registered as handed out; throws std::bad_alloc.
void *hand_out(std::size_t bytes);
// Frees a block this library handed out (an entry's error path); null and
// unknown addresses are left alone. Returns whether it freed.
bool take_back(void *p) noexcept;
bool handed_out(const void *p) noexcept;

}  // namespace numlib

namespace numlib {
// Blocks handed out and not yet freed (for tests of the error paths).
std::size_t blocks_out() noexcept;
}  // namespace numlib
