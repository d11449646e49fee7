/*
 * Allocates zeroed blocks and keeps their addresses in one mutex-guarded set, so that take_back
 * frees an address only while hand_out has it registered.
 */
#include "registry.hpp"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "errors.hpp"

namespace numlib {

namespace {

std::mutex g_mutex;
std::unordered_set<const void *> &blocks() {
    static std::unordered_set<const void *> set;
    return set;
}

}  // namespace

void *hand_out(std::size_t bytes) {
    // Zero bytes still asks for one, so a null from calloc means failure.
    void *p = std::calloc(1, bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    try {
        std::lock_guard lock(g_mutex);
        blocks().insert(p);
    } catch (...) {
        std::free(p);
        throw;
    }
    return p;
}

bool take_back(void *p) noexcept {
    if (!p) return false;
    {
        // The address leaves the set before the free: once freed, it could be handed out again on
        // another thread, and a late erase would drop that new registration.
        std::lock_guard lock(g_mutex);
        if (blocks().erase(p) == 0) return false;
    }
    std::free(p);
    return true;
}

bool handed_out(const void *p) noexcept {
    std::lock_guard lock(g_mutex);
    return blocks().count(p) != 0;
}

}  // namespace numlib

extern "C" void imsl_free_allocated_memory(void *p) {
    using namespace numlib;
    run_entry_void(Half::Math, "imsl_free_allocated_memory", [&] {
        if (!p || take_back(p)) return;
#ifdef NUMLIB_ABORT_ON_FOREIGN_FREE
        std::abort();
#else
        terminal(Half::Math, NUMLIB_MATH_MAJOR_VIOLATION,
                 "The address given to imsl_free_allocated_memory was not handed out by the library.");
#endif
    });
}

namespace numlib {
std::size_t blocks_out() noexcept {
    std::lock_guard lock(g_mutex);
    return blocks().size();
}
}  // namespace numlib
