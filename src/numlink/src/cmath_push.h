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
