// C interface: every entry forwards to the process-wide registry.
#include "globalmem.h"

extern "C" {

// The init data is ignored; returns 0.
ZOL_GMEM_EXPORT int ZOL_GMEM_Initialize(ZOL_GMEM_INIT_DATA *) { return gmem.ExternalInitialize(); }

ZOL_GMEM_EXPORT void ZOL_GMEM_Release(void) { gmem.ExternalRelease(); }

// Attaches when the name exists and creates it otherwise.
ZOL_GMEM_EXPORT int ZOL_GMEM_MapSegment(const char *name, uint64_t size, int lockProtect, int hidden) {
    return gmem.MapSegment(name, size, lockProtect, hidden);
}

// Fails when the name exists, in this process or elsewhere.
ZOL_GMEM_EXPORT int ZOL_GMEM_CreateSegment(const char* name, uint64_t size, int lockProtect, int hidden) {
    return gmem.MapSegment(name, size, lockProtect, hidden, true);
}

ZOL_GMEM_EXPORT int ZOL_GMEM_UnmapSegment(const char *name, int destroy) {
    return gmem.UnmapSegment(name, destroy);
}

ZOL_GMEM_EXPORT int ZOL_GMEM_WriteVar(const char *name, ZOL_VARIABLE *var, int scalarOnly, int endian,
                                      ZOL_GMEM_ERROR_STATE *err) {
    return gmem.WriteVar(name, var, scalarOnly, endian, err);
}

// The variable stays owned by the library and the next read of the segment overwrites it.
ZOL_GMEM_EXPORT ZOL_VARIABLE *ZOL_GMEM_ReadVar(const char *name, int noCopy, ZOL_GMEM_ERROR_STATE *err) {
    return gmem.ReadVar(name, noCopy, err);
}

ZOL_GMEM_EXPORT ZOL_VARIABLE *ZOL_GMEM_GetTempVar(const char *name, ZOL_GMEM_ERROR_STATE *err) {
    return gmem.GetTempVar(name, err);
}

// Drops the status; an unknown name shows up just in ZOL_GMEM_GetLastError.
ZOL_GMEM_EXPORT void ZOL_GMEM_CleanupTempVars(const char *name) { gmem.CleanupTempVars(name); }

// Gives the calling thread's message, empty after a call that succeeded.
ZOL_GMEM_EXPORT const char *ZOL_GMEM_GetLastError(void) { return gmem.GetLastError(); }
}
