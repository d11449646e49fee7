// Variable-information trees (commands 10 to 14): the call stack with each
// frame's variables, the system variables and the heap variables, kept
// between requests so that each response carries only what changed.
#pragma once

#include <stdint.h>

#include "proxrun.h"

namespace proxrun {

// Sets the levels of the system and heap lists; called once at start-up.
void VarInfoInitCaches();

// Command handlers: 1 when the whole response was written, 0 when a write
// failed.
int PROXRUNCMD_GETVARINFO_STACK(uint8_t reset, int32_t max_frames, ZOL_OPS_ERRSTATE* err);
int PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(int cmd, ZOL_OPS_RSP_T rsp, uint8_t reset, ZOL_OPS_ERRSTATE* err);
int PROXRUNCMD_VARSETVALUE(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err);
int PROXRUNCMD_VARSETDISPIDX(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err);

// Display index text: "[3,4]", "3 4", "1,,2" ... into at most 8 indices.
// False for anything else (a sign, a ninth index, a number beyond 64 bits).
bool parseIndexString(const char* text, int* count, int64_t indices[8]);

namespace varinfo_testing {
// When positive, the n-th pool allocation from now fails (then it resets to
// 0). Lets tests reach the memory-error paths.
extern int fail_alloc_after;
}  // namespace varinfo_testing

}  // namespace proxrun
