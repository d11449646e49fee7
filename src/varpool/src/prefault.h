// Asking the kernel for the pages of a large block in one call before a copy
// into or out of it: fresh pages otherwise cost one fault each (16384 for
// 64 MB), several times the copy itself.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace varpool {

// Below this a copy faults in few enough pages.
constexpr uint64_t kPrefaultMin = 1u << 20;

// Only the whole pages inside the block are asked for: the edges may be
// shared with other data. A kernel without the request faults as before.
inline void Prefault(const void *p, uint64_t n, int advice) {
    if (!p || n < kPrefaultMin) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t from = (a + page - 1) & ~(page - 1);
    const uintptr_t to = (a + n) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, advice);
}

inline void PrefaultForWrite(void *p, uint64_t n) { Prefault(p, n, MADV_POPULATE_WRITE); }
inline void PrefaultForRead(const void *p, uint64_t n) { Prefault(p, n, MADV_POPULATE_READ); }

}  // namespace varpool
