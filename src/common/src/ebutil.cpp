/*
 * Reads bridge settings from the environment on each call, without caching. A directory lookup
 * first settles the width, then picks the variable for that width and copies its value whole or
 * not at all.
 */
#include "common/ebutil.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

const char* ZOL_EBUTIL_GetEnv(const char* name) {
    if (!name || !*name) return nullptr;
    return getenv(name);
}

int ZOL_EBUTIL_GetEnvBridgeDebug(void) {
    const char* v = ZOL_EBUTIL_GetEnv("ZOL_BRIDGE_DEBUG");
    if (!v) return 0;
    errno = 0;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    // errno catches values too large for long, the INT limits those that fit only a long; "2 "
    // gives 2, "2x" gives 0.
    if (end == v || errno != 0 || n < INT_MIN || n > INT_MAX) return 0;
    while (isspace(static_cast<unsigned char>(*end))) ++end;
    return *end ? 0 : static_cast<int>(n);
}

int ZOL_EBUTIL_GetReqZOLArchDir(int arch, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    if (arch != ZOL_EBUTIL_ARCH_32 && arch != ZOL_EBUTIL_ARCH_64) {
        const char* bits = ZOL_EBUTIL_GetEnv("ZOLDE_ZOLBITS");
        if (!bits || !*bits) return 0;
        // "32" is tested first, so "6432" selects 32.
        if (strstr(bits, "32"))
            arch = ZOL_EBUTIL_ARCH_32;
        else if (strstr(bits, "64"))
            arch = ZOL_EBUTIL_ARCH_64;
        else
            return 0;
    }
    const char* dir = ZOL_EBUTIL_GetEnv(arch == ZOL_EBUTIL_ARCH_32 ? "ZOLDE_ARCHDIR_ZOL32" : "ZOLDE_ARCHDIR_ZOL64");
    if (!dir || !*dir) return 0;
    size_t len = strlen(dir);
    // The terminator needs a byte too: a path of 14 characters needs a size of 15.
    if (len >= static_cast<size_t>(size)) return 0;
    memcpy(buf, dir, len + 1);
    return 1;
}

int ZOL_EBUTIL_GetOPXBinDir(int arch, char* buf, int size) { return ZOL_EBUTIL_GetReqZOLArchDir(arch, buf, size); }

}  // extern "C"
