/* Environment helpers of the bridge libraries. */
#ifndef COMMON_EBUTIL_H
#define COMMON_EBUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Requested server width; the values of ZOL_BML_OPS_ARCH_BITS_E. */
enum { ZOL_EBUTIL_ARCH_DEFAULT = 0, ZOL_EBUTIL_ARCH_32 = 1, ZOL_EBUTIL_ARCH_64 = 2 };

/* The variable's value, or NULL when it is unset or the name is NULL or empty. */
const char* ZOL_EBUTIL_GetEnv(const char* name);
/* ZOL_BRIDGE_DEBUG as a decimal integer; 0 when unset or not a number. */
int ZOL_EBUTIL_GetEnvBridgeDebug(void);
/* The interpreter directory for a width: 1 with the directory in buf, else 0. */
int ZOL_EBUTIL_GetReqZOLArchDir(int arch, char* buf, int size);
/* The server program directory for a width; same rules. */
int ZOL_EBUTIL_GetOPXBinDir(int arch, char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
