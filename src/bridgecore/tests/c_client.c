/* A plain C client of the bridge: the public header compiles as C, and the
 * basic flow works without any C++ on the client side. */
#include <string.h>
#include <time.h>

#include "bridgecore/bml.h"

/* Walks one client through the whole flow: initialize, register, start, run statements in a
   transaction, run one through the ACM calls, then release. Printed text gathers in this buffer,
   each piece followed by "|", and each failing step returns its own number from 1 to 12, with 0
   for success. */
static char g_out[256];

static void out_cb(ZOL_BML_COOKIE_T cookie, const char* text) {
    (void)cookie;
    /* The 2 covers the separator and the terminator. Text that would not fit is dropped whole:
       into an empty buffer 253 characters go in, 254 do not. */
    if (strlen(g_out) + strlen(text) + 2 < sizeof g_out) {
        strcat(g_out, text);
        strcat(g_out, "|");
    }
}

int bml_c_client_run(void) {
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_FERRULE;
    if (ZOL_BML_Initialize(&init) != 0) return 1;
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(NULL, BML_CONTROL_INPROC, NULL);
    if (c <= 0) return 2;
    if (ZOL_BML_StartZOLInstance(c) != 0) return 3;
    g_out[0] = '\0';
    ZOL_BML_RegisterOutputCallback(out_cb);
    if (ZOL_BML_BeginTransaction(c) != 0) return 4;
    if (ZOL_BML_ExecuteString(c, "PRINT, 'from C'") != 0) return 5;
    ZOL_BML_ERRCODE_T err = 0;
    if (ZOL_BML_ExecuteString(c, "y = no_such_thing") >= 0) return 6;
    if (!strstr(ZOL_BML_GetLastError(&err), "NO_SUCH_THING") || err >= 0) return 7;
    ZOL_BML_EndTransaction(c);
    if (strncmp(g_out, "from C|", 7) != 0) return 8;

    ZOL_BML_COOKIE_T acm = 0;
    if (ZOL_BML_ACM_ExecuteString(c, "z = 3", &acm) != 0) return 9;
    ZOL_BML_ACMSTATUS_T st = BML_ACM_READY;
    /* Polls about once a millisecond for up to 5000 rounds, so a statement that never completes
       ends in code 11 instead of a hang. */
    for (int i = 0; i < 5000 && st < BML_ACM_COMPLETED; ++i) {
        if (ZOL_BML_ACM_GetStatus(c, acm, &st) != 0) return 10;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, NULL);
    }
    if (st != BML_ACM_COMPLETED) return 11;

    ZOL_BML_UnregisterOutputCallback(out_cb);
    if (ZOL_BML_ReleaseWrapper(c) != 0) return 12;
    ZOL_BML_Release();
    return 0;
}
