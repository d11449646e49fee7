// The ARMA procedure's coefficient buffers come from these two functions
// (the C allocator by default), so tests can count and fail allocations.
#pragma once

#include <cstddef>

extern "C" {
extern void *(*numlink_arma_alloc)(std::size_t bytes);
extern void (*numlink_arma_release)(void *p);
}
