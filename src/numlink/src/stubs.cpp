// Procedures whose work is not there yet: each reports message -1 and
// pushes nothing. A procedure's line goes when its own source lands; every
// procedure has its source now, so no line is left.
#include <cstdio>

#include "numlink_int.h"
#include "procedures.h"

extern "C" void numlink_not_available(const char *procedure) {
    char text[64];
    std::snprintf(text, sizeof text, "%s is not available yet", procedure);
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
}

#define NUMLINK_STUB(name) \
    extern "C" void name(int, ZOL_VPTR *, char *) { numlink_not_available(#name); }

