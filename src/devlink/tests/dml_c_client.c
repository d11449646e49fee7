/* A development client written in C: drives an interpreter process by handle
 * through devlink with a breakpoint, a step, preferences and notices. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "devlink/dml.h"

/* Runs one pass through the devlink C interface and reports the first failed step as text.
   dml_c_client_run compiles a small routine, stops in it, steps and continues, then stores and
   reads back a preference and shuts the library down. on_notice gathers stops, output and
   completions in the static variables below under g_mu, and wait_completes sleeps on g_cv until
   enough asynchronous commands have ended. The variables are not reset as a whole between runs,
   and the first-cookie check expects a fresh library, so the function suits one call per process. */
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cv = PTHREAD_COND_INITIALIZER;
/* Only counts upwards; waiters take its value beforehand and wait for a higher one. */
static int g_completes;
static int g_lastErr;
static int g_stopLine;
static char g_stopRoutine[128];
static char g_output[8192];

static void on_notice(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    (void)procid;
    pthread_mutex_lock(&g_mu);
    if (notice == DML_NOTICE_ZOL_OUTPUT && data) {
        /* The bound is the free space less one byte for the terminator, so output beyond the
           buffer is cut off instead of overrunning it. */
        strncat(g_output, (const char*)data, sizeof g_output - strlen(g_output) - 1);
    } else if (notice == DML_NOTICE_DBG_INTERP_STOPPED_AT && data) {
        const DML_NOTICE_DATA_DEBUG_INFO* d = (const DML_NOTICE_DATA_DEBUG_INFO*)data;
        g_stopLine = d->lineno;
        snprintf(g_stopRoutine, sizeof g_stopRoutine, "%s", d->module ? d->module : "");
    } else if (notice == DML_INOTICE_COMMAND_COMPLETE && data) {
        /* The error code is stored before the count rises and under the same lock, so a waiter
           that sees the new count also sees its code. */
        g_lastErr = ((const DML_INOTICE_DATA_COMMAND_COMPLETE*)data)->errcode;
        ++g_completes;
        pthread_cond_broadcast(&g_cv);
    }
    pthread_mutex_unlock(&g_mu);
}

/* Waits until n complete notices were seen; 0 on time-out. */
static int wait_completes(int n) {
    /* An absolute deadline, 20 seconds ahead, so repeated wake-ups do not lengthen the wait. It
       uses the realtime clock because that is the default clock of a condition variable. */
    struct timespec until;
    int ok = 1;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 20;
    pthread_mutex_lock(&g_mu);
    while (g_completes < n && ok) ok = pthread_cond_timedwait(&g_cv, &g_mu, &until) == 0;
    /* Judged by the count, not by the wait's result, since the last notice may arrive just as the
       time runs out. */
    ok = g_completes >= n;
    pthread_mutex_unlock(&g_mu);
    return ok;
}

/* Relies on msg, cbmsg, p and the label done of the function using it. A failure writes the step,
   the line and the library's error text, then leaves with rc still 1. */
#define CHECK(cond, what)                                                                     \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            snprintf(msg, cbmsg, "%s (line %d): %s", what, __LINE__, ZOL_DML_GetLastError(p, NULL)); \
            goto done;                                                                        \
        }                                                                                     \
    } while (0)

int dml_c_client_run(char* msg, int cbmsg) {
    static const char src[] =
        "PRO C_INNER, v\n"
        "  w = v * 2\n"
        "  PRINT, 'c inner', w\n"
        "END\n";
    char path[] = "/tmp/dml_c_client_XXXXXX.pro";
    ZOL_DML_PROCID* p = NULL;
    ZOL_DML_BREAKPOINT_INFO bp;
    char stmt[256];
    char** prefs;
    int n = 0, i, found = 0, rc = 1, base;
    /* A writable array, so that the later comparison can show whether the library changed the
       caller's text. */
    char pref[] = "ZOL_TMPDIR /tmp/c client's dir";
    char* entries[1];
    FILE* f;
    /* mkstemps fills in the X characters; 4 is the length of the suffix .pro, which has to stay
       behind them. */
    int fd = mkstemps(path, 4);

    msg[0] = '\0';
    if (fd < 0) {
        snprintf(msg, cbmsg, "no temporary file");
        return 1;
    }
    f = fdopen(fd, "w");
    fputs(src, f);
    fclose(f);

    CHECK(ZOL_DML_Initialize(NULL) == 0, "initialize");
    CHECK(ZOL_DML_RegisterNoticeCallback(on_notice) == 0, "register");
    p = ZOL_DML_CreateZOLProcess(NULL);
    CHECK(p != NULL, "create");
    CHECK(p->dmlcookie == 0xC0FFEE, "first cookie");

    snprintf(stmt, sizeof stmt, ".COMPILE %s", path);
    CHECK(ZOL_DML_ExecuteString(p, stmt) == 0, "compile");
    memset(&bp, 0, sizeof bp);
    bp.lineno = 2;
    bp.bkptflags = 1;
    CHECK(ZOL_DML_DbgUpdateBreakpoints(p, path, &bp, 1, 0) == 0, "breakpoint");

    /* Cleared so that an older stop cannot satisfy the check after the run. */
    g_stopLine = 0;
    CHECK(ZOL_DML_ExecuteString(p, "C_INNER, 21") == 0, "run to the breakpoint");
    CHECK(g_stopLine == 2 && strcmp(g_stopRoutine, "C_INNER") == 0, "stopped at the breakpoint");

    pthread_mutex_lock(&g_mu);
    /* Taken before the first request, so that the step is completion base + 1 and the continue
       base + 2, whatever was counted earlier. */
    base = g_completes;
    pthread_mutex_unlock(&g_mu);
    CHECK(ZOL_DML_DbgAsyncExecutionRequest(p, DML_EXEC_REQ_STEP, NULL) == 0, "step");
    CHECK(wait_completes(base + 1), "step completes");
    CHECK(g_stopLine == 3 && g_lastErr == 0, "stepped to the next line");
    CHECK(ZOL_DML_DbgAsyncExecutionRequest(p, DML_EXEC_REQ_CONTINUE, NULL) == 0, "continue");
    CHECK(wait_completes(base + 2), "continue completes");
    pthread_mutex_lock(&g_mu);
    found = strstr(g_output, "c inner") != NULL && strstr(g_output, "42") != NULL;
    pthread_mutex_unlock(&g_mu);
    CHECK(found, "output of the routine");

    entries[0] = pref;
    CHECK(ZOL_DML_SetZOLPreferences(p, 1, entries) == 0, "store a preference");
    CHECK(strcmp(pref, "ZOL_TMPDIR /tmp/c client's dir") == 0, "caller's entry untouched");
    prefs = ZOL_DML_GetZOLPreferences(p, &n);
    /* The whole table comes back, MAX_ZOL_PREFS entries, although only one was stored; the loop
       searches it for that one. */
    CHECK(prefs != NULL && n == MAX_ZOL_PREFS, "read preferences");
    found = 0;
    for (i = 0; i < n; ++i)
        if (strcmp(prefs[i], "ZOL_TMPDIR /tmp/c client's dir") == 0) found = 1;
    CHECK(found, "stored preference read back");

    CHECK(ZOL_DML_DestroyZOLProcess(p) == 0, "destroy");
    /* Keeps a later failed CHECK from asking for the error of a process that has been destroyed. */
    p = NULL;
    ZOL_DML_Release();
    CHECK(ZOL_DML_CreateZOLProcess(NULL) == NULL, "released for good");
    rc = 0;
done:
    /* Success and failed checks both pass through here, so the temporary source is removed either
       way. */
    unlink(path);
    return rc;
}
