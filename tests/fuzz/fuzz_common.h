// Small helpers shared by the fuzz targets.
#pragma once

#include <cstdint>

namespace fuzz {

// Keeps a value computed from everything a parser handed back, so that the
// reads that produced it are not optimised away.
inline void Keep(uint64_t v) { asm volatile("" : : "r"(v)); }

} // namespace fuzz
