/* The DICOM storage daemon: process, logs, association threads, control port. */
#ifndef HARBORD_HARBORD_H
#define HARBORD_HARBORD_H

#include "dcmkit/nrlxml.h"

#include <atomic>
#include <cstdio>
#include <pthread.h>

#define NRLSS_PATH_SIZE 1025
#define NRLSS_LOG_LIMIT 250000L
#define NRLSS_MAX_THREADS 6

/* Read once at start, read-only for every thread afterwards. */
struct NRLSS_CONFIG {
    int initialised;
    char cfgDir[NRLSS_PATH_SIZE];
    char binDir[NRLSS_PATH_SIZE];
    char cfgFile[NRLSS_PATH_SIZE];
    xApplEntity ownEntity;
    int entityCount;
    xApplEntity *entities;
    char acceptAny[8];
    char fileExtension[8];
    char storScpDir[NRLSS_PATH_SIZE];
    char depotDir[NRLSS_PATH_SIZE];
    char logPath[2][NRLSS_PATH_SIZE];
    FILE *logFile;
    int logIndex;
    int appId;
};

struct NRLSS_CTRL_ARG {
    int port;
    int fd; /* the listening socket, bound before the thread starts */
    std::atomic<int> shutdown;
};

/* Write context of the file callback. */
struct NRLSS_WRITE_CTX {
    FILE *fp; /* the open output of a file written over several calls, or none */
    int thread;
};

extern NRLSS_CONFIG g_NRLSS_Config;
extern NRLSS_CTRL_ARG g_NRLSS_CtrlArg;

/* process and logs */
int NRLSS_StorScpProcess(void);
int NRLSS_StorScpProcessInit(void);
int NRLSS_InitMerge(void);
void NRLSS_LogFileInit(void);
void NRLSS_LogWrite(const char *text, int size);
long NRLSS_GetLogFileLen(FILE *stream);
void NRLSS_Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* A start-up failure: logged, and on standard error while the starting command waits. */
void NRLSS_LogStartError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The starting command waits on `fd` until the daemon detaches or ends. */
void NRLSS_SetStartupPipe(int fd);
/* Start-up done: standard streams to /dev/null, the starting command released. */
void NRLSS_Detach(void);
/* Ends the process with `status` while association threads may still run:
 * the log is closed, no library is torn down under them. */
[[noreturn]] void NRLSS_End(int status);
/* A TCP port from 1 to 65535 in decimal; 0 for anything else. */
int NRLSS_ParsePort(const char *text);
int NRLSS_ServeWaitResult(int status, int appId, int assocId);

/* associations and filing */
void *NRLSS_HandleAssociation(void *assocId);
/* 1 filed; 0 not filed, with the response status in *failStatus when given. */
int NRLSS_WriteToMedia(const char *fileName, int *msgId, const char *serviceName, int thread,
                       int *failStatus = nullptr);
/* Removes depot files no association holds (left by a daemon that died); their count. */
int NRLSS_RemoveStaleStaging(void);
int NRLSS_AddGroup2Elements(int syntax, int fileId, int thread);
int NRLSS_CreateDepotSubdir(int thread);
extern "C" int NRLSS_FileObjToMedia(char *fileName, void *ctx, int size, void *data, int first, int last);
extern "C" int NRLSS_FileMetaInfoVersion(int id, unsigned long tag, int first, void *user, int *size, void **data,
                                         int *last);
const char *NRLSS_GetSyntaxDescription(int code);
int NRLSS_IsValidUid(const char *uid);
void NRLSS_ThreadEnded(void);

/* control port */
/* The listening control socket on the loopback address, or -1 (reported on standard error). */
int NRLSS_ControlPortOpen(int port);
void *NRLSS_ControlPortThread(void *arg);
int NRLSS_AlreadyRunning(int port);

#endif
