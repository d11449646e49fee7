// Copies of large blocks into or out of segments. Fresh pages otherwise cost
// one fault each (16384 for 64 MB), several times the copy itself: their pages
// are asked for in one call first, and the largest copies are shared among a
// few threads.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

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

// Whether a block of at least kPrefaultMin bytes starts on pages nobody has
// used yet (its first whole page is not in memory). A block used before, such
// as a segment written again or a reused buffer, is copied as it is: asking
// for pages it has would only cost.
inline bool FreshPages(const void *p, uint64_t n) {
    if (!p || n < kPrefaultMin) return false;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    unsigned char in = 0;
    return mincore(reinterpret_cast<void *>(from), page, &in) == 0 && !(in & 1);
}

inline void PrefaultForWrite(void *p, uint64_t n) { Prefault(p, n, MADV_POPULATE_WRITE); }
inline void PrefaultForRead(const void *p, uint64_t n) { Prefault(p, n, MADV_POPULATE_READ); }

// From this size on a copy is shared among a few threads: the kernel's work
// for fresh pages (finding, clearing and mapping them) dominates such a copy
// and proceeds in parallel for separate ranges.
constexpr uint64_t kParallelCopyMin = 16u << 20;
constexpr unsigned kCopyThreads = 4;

inline void PrefaultAndCopy(void *dst, const void *src, uint64_t n) {
    PrefaultForWrite(dst, n);
    PrefaultForRead(src, n);
    std::memcpy(dst, src, static_cast<size_t>(n));
}

inline void Copy(void *dst, const void *src, uint64_t n) { std::memcpy(dst, src, static_cast<size_t>(n)); }

// Whether a copy of n bytes would be shared among threads.
inline bool CopiesInParallel(uint64_t n) {
    return n >= kParallelCopyMin && std::thread::hardware_concurrency() > 1;
}

// A copy of n bytes between blocks that do not overlap; fresh pages of the
// destination are asked for first.
inline void BulkCopy(void *dst, const void *src, uint64_t n) {
    void (*const copy)(void *, const void *, uint64_t) = FreshPages(dst, n) ? &PrefaultAndCopy : &Copy;
    const unsigned parts =
        CopiesInParallel(n) ? std::min(kCopyThreads, std::thread::hardware_concurrency()) : 1;
    const uint64_t part = (n / parts) & ~uint64_t{4095};
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    std::vector<std::thread> helpers;
    uint64_t done = 0;
    for (unsigned i = 1; i < parts; ++i, done += part) {
        try {
            helpers.emplace_back(copy, d + done, s + done, part);
        } catch (const std::system_error &) {
            copy(d + done, s + done, part);  // no thread to be had: this one copies it
        }
    }
    copy(d + done, s + done, n - done);
    for (std::thread &t : helpers) t.join();
}

}  // namespace varpool
