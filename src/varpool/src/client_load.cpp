// The client build carries no interpreter routines: its load entry declines.
#include "varpool/gmem.h"

extern "C" {
ZOL_GMEM_EXPORT int ZOL_Load(void) { return 0; }
ZOL_GMEM_EXPORT void *gmem_msg_init(void) { return nullptr; }
}
