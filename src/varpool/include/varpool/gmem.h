/* varpool: named shared-memory segments holding one interpreter variable each. */
#ifndef VARPOOL_GMEM_H
#define VARPOOL_GMEM_H

#include <stdint.h>

#include "varpool/gmem_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZOL_GMEM_EXPORT __attribute__((visibility("default")))
#else
#define ZOL_GMEM_EXPORT
#endif

/* Status codes found in a segment's header and in ZOL_GMEM_ERROR_STATE. */
#define ZOL_GMEM_STATUS_SUCCESS 0
#define ZOL_GMEM_STATUS_WRITING (-1)
#define ZOL_GMEM_STATUS_UNSUPPORTED (-2)
#define ZOL_GMEM_STATUS_TOO_SMALL (-4)
#define ZOL_GMEM_STATUS_INVALID (-8)
#define ZOL_GMEM_STATUS_NOT_SCALAR (-16)

/* Endian requests of ZOL_GMEM_WriteVar. */
#define ZOL_GMEM_ENDIAN_NONE 0
#define ZOL_GMEM_ENDIAN_LITTLE 1
#define ZOL_GMEM_ENDIAN_BIG 2

typedef struct {
    int32_t status;   /* 0 or one of the negative status codes */
    int32_t zoltype;  /* the offending type for status -2 */
    uint64_t cbNeeded; /* the needed data size for status -4 */
} ZOL_GMEM_ERROR_STATE;

typedef struct {
    int options;
    const char *szPathZOL;
} ZOL_GMEM_INIT_DATA;

ZOL_GMEM_EXPORT int ZOL_GMEM_Initialize(ZOL_GMEM_INIT_DATA *init);
ZOL_GMEM_EXPORT void ZOL_GMEM_Release(void);
ZOL_GMEM_EXPORT int ZOL_GMEM_MapSegment(const char *name, uint64_t size, int lockProtect, int hidden);
/* Like ZOL_GMEM_MapSegment, but only creates: fails when a segment of that
   name exists already, whoever holds it. */
ZOL_GMEM_EXPORT int ZOL_GMEM_CreateSegment(const char* name, uint64_t size, int lockProtect, int hidden);
ZOL_GMEM_EXPORT int ZOL_GMEM_UnmapSegment(const char *name, int destroy);
ZOL_GMEM_EXPORT int ZOL_GMEM_WriteVar(const char *name, ZOL_VARIABLE *var, int scalarOnly,
                                      int endian, ZOL_GMEM_ERROR_STATE *err);
ZOL_GMEM_EXPORT ZOL_VARIABLE *ZOL_GMEM_ReadVar(const char *name, int noCopy,
                                               ZOL_GMEM_ERROR_STATE *err);
ZOL_GMEM_EXPORT ZOL_VARIABLE *ZOL_GMEM_GetTempVar(const char *name, ZOL_GMEM_ERROR_STATE *err);
ZOL_GMEM_EXPORT void ZOL_GMEM_CleanupTempVars(const char *name);
ZOL_GMEM_EXPORT const char *ZOL_GMEM_GetLastError(void);

#ifdef __cplusplus
}
#endif

#endif
