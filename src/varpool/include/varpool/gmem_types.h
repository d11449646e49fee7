/* The interpreter's variable type as the varpool interface sees it. */
#ifndef VARPOOL_GMEM_TYPES_H
#define VARPOOL_GMEM_TYPES_H
#ifdef VARPOOL_CORE_TYPES
#include <zol/types.h>
#elif defined(__cplusplus)
#include "../../src/zol_types_local.h"
#endif
#endif
