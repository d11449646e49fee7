// Helpers of the units that build option vectors from optional positions
// and hash routine names (optimisation, zeros).
#pragma once

#include <cstdint>

#include "callbacks.h"
#include "cmast_sup.h"
#include "numlink_int.h"

// The routine identifier of a given name position.
inline void numlink_set_identifier(const Args &a, int pos, void *&id) {
    if (a.slot[pos].given) id = ZOL_IdentHash(static_cast<const char *>(a.slot[pos].data), 0, 1, 2, 0);
}

// An option code and a position's address, when the position is given.
inline void numlink_push_given(const Args &a, CallVector &v, int64_t code, int pos) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
}

// An option code and a position's integer value, when the position is given.
inline void numlink_push_given_int(const Args &a, CallVector &v, int64_t code, int pos) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].i);
}

// An option code alone, when the position is given.
inline void numlink_push_flag(const Args &a, CallVector &v, int64_t code, int pos) {
    if (a.slot[pos].given) v.push(code);
}

// The function routine (position 2) and an optional second routine into a
// fresh context; the call is refused when no function routine was ever set.
inline void numlink_ctx_routines(const Args &a, CallContext &ctx, void *&id_main, void *&id_2, int pos_2,
                                 const char *what) {
    numlink_set_identifier(a, 2, id_main);
    if (pos_2 > 0) numlink_set_identifier(a, pos_2, id_2);
    numlink_ctx_init(ctx);
    ctx.id[NUMLINK_ID_MAIN] = id_main;
    ctx.id[NUMLINK_ID_2] = id_2;
    numlink_ctx_require(a, ctx, NUMLINK_ID_MAIN, 2, what);
}

// The closing check of a call: the math half's errors (numlink_check_math)
// or the statistics half's (numlink_check_stat) become the call's status.
inline void numlink_check_math(const Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(1, &code, a.status, 1);
}
inline void numlink_check_stat(const Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
}

struct NumlinkVectorCall {
    void (*entry)();
    const CallVector *v;
};

inline void numlink_vector_call(void *p) {
    const NumlinkVectorCall &c = *static_cast<NumlinkVectorCall *>(p);
    cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(c.entry), c.v->w);
}

// Calls `entry` with the vector inside the jump bracket, then the closing
// check on the math half (skipped when a jump was sent on).
inline void numlink_run_vector(const Args &a, CallContext &ctx, const CallVector &v, void (*entry)()) {
    NumlinkVectorCall call{entry, &v};
    if (!numlink_cb_library_call(ctx, numlink_vector_call, &call, nullptr)) return;
    numlink_check_math(a);
}

// The words of a local option vector a direct call passes (38).
#define NUMLINK_OPT38(w)                                                                                      \
    (w)[0], (w)[1], (w)[2], (w)[3], (w)[4], (w)[5], (w)[6], (w)[7], (w)[8], (w)[9], NUMLINK_W10(w, 10),       \
        NUMLINK_W10(w, 20), (w)[30], (w)[31], (w)[32], (w)[33], (w)[34], (w)[35], (w)[36], (w)[37]
