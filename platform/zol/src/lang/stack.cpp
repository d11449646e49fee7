#include "stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace zol::lang {

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kReserve = 1024 * 1024;  // instrumented frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kReserve = 1024 * 1024;
#else
constexpr std::size_t kReserve = 256 * 1024;
#endif
#else
constexpr std::size_t kReserve = 256 * 1024;
#endif
}  // namespace

std::uintptr_t stack_floor() {
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    auto low = reinterpret_cast<std::uintptr_t>(addr);
    if (!addr || !size || here < low || here - low > size) {
        // Bounds unknown: allow a modest depth below the first check.
        constexpr std::size_t kAssumed = 256 * 1024;
        return here > kAssumed ? here - kAssumed : 1;
    }
    // A small stack keeps at least half of itself for the reserve's work.
    std::size_t reserve = std::min(kReserve, size / 2);
    return low + reserve;
}

}  // namespace zol::lang
