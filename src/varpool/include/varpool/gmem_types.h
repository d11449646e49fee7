/* The interpreter's variable type as the varpool interface sees it. */
#ifndef VARPOOL_GMEM_TYPES_H
#define VARPOOL_GMEM_TYPES_H
#include <zol/types.h>
#endif
