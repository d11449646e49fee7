// The library call vector and the calls through it.
#include "cmast_sup.h"

#include <cstdio>

#include "numlink_int.h"

void numlink_internal_error(const char *what) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: internal error: %s", curr_fcn_name[curr_fcn_idx], what);
    cmast_pop_fcn_name();
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

void CallVector::push(int64_t v) {
    if (n >= NUMLINK_CALL_WORDS) numlink_internal_error("more than 61 words for the library call");
    w[n++] = v;
}

extern "C" void cmast_call_void_fcn(cmast_vfcn entry, const int64_t w[NUMLINK_CALL_WORDS]) { entry(NUMLINK_WORDS_0_TO_60(w)); }

extern "C" int64_t cmast_call_mem32bit_fcn(cmast_vfcn entry, const int64_t w[NUMLINK_CALL_WORDS]) {
    // The entry returns a pointer or an int64_t: one integer register either way.
    auto f = reinterpret_cast<int64_t (*)(int64_t, ...)>(reinterpret_cast<void (*)()>(entry));
    return f(NUMLINK_WORDS_0_TO_60(w));
}
