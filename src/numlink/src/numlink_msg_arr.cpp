#include "numlink_int.h"

// Row i is message code -i.
ZOL_MSG_DEF msg_arr[3] = {
    {"ZOL_M_IMSL_LIBRARYERROR", "IMSL Error: IMSL_%s: %s: %s: %s"},
    {"ZOL_M_IMSL_ERROR", "IMSL Error: %s."},
    {"ZOL_M_IMSL_WRGNUMELEM", "Incorrect number of elements for user-supplied routine."},
};
