// Procedures whose work is not there yet: each reports message -1 and
// pushes nothing. A procedure's line goes when its own source lands.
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

NUMLINK_STUB(MATHSTAT_100)
NUMLINK_STUB(MATHSTAT_102)
NUMLINK_STUB(MATHSTAT_103)
NUMLINK_STUB(MATHSTAT_165)
NUMLINK_STUB(MATHSTAT_192)
NUMLINK_STUB(MATHSTAT_266)
NUMLINK_STUB(MATHSTAT_270)
NUMLINK_STUB(MATHSTAT_275)
NUMLINK_STUB(MATHSTAT_276)
NUMLINK_STUB(MATHSTAT_277)
NUMLINK_STUB(MATHSTAT_280)
NUMLINK_STUB(MATHSTAT_282)
NUMLINK_STUB(MATHSTAT_283)
NUMLINK_STUB(MATHSTAT_284)
