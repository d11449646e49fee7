// A stand-in for a module that links the engine in: only the probe functions
// are exported, under a per-module prefix.
#include <cstring>

#include "netfetch/CCurl.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#define PROBE_CAT2(a, b) a##b
#define PROBE_CAT(a, b) PROBE_CAT2(a, b)
#define PROBE(name) PROBE_CAT(PROBE_PREFIX, name)

PROBE_EXPORT void* PROBE(_handle)() { return g_pHCurl; }
PROBE_EXPORT int PROBE(_startup)() { return CCurl::CurlStartup(); }
PROBE_EXPORT void PROBE(_shutdown)() { CCurl::CurlShutdown(); }

// GET into memory; returns the HTTP status or -1, and copies the body.
PROBE_EXPORT int PROBE(_get)(const char* url, char* out, int size) {
    try {
        CCurl c;
        c.CurlSetToBuf(1);
        c.CurlProcessRequest(url, RQ_HTTP_GET);
        int n = static_cast<int>(c.CurlGetToBufLen());
        if (n >= size) n = size - 1;
        memcpy(out, c.CurlGetToBuf(), n);
        out[n] = 0;
        return c.CurlGetResponseCode();
    } catch (const CCurlException&) {
        return -1;
    }
}
