// Daemon initialisation, the service loop and the two alternating logs.
#include "harbord/harbord.h"

#include "core_seam.h"
#include "dicomtk/dicomtk.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

// Carries the daemon from its configuration to service and keeps its log. Each call of
// NRLSS_StorScpProcess is one round and returns 1 to be called again or 0 to end. The first round
// reads the settings, binds the control port, starts the control thread, opens the DICOM port and
// only then detaches from the starting process. Later rounds wait for an association and hand each
// accepted one to a detached thread. The settings are a global that those threads share, so they
// are filled in before any thread exists; the log and the thread count have a lock each.
NRLSS_CONFIG g_NRLSS_Config;
// Global because the control thread is given its address and runs on after the round that started
// it. `port` and `fd` are set before that thread exists; a nonzero `shutdown` ends the service
// loop after the next wait.
NRLSS_CTRL_ARG g_NRLSS_CtrlArg;

namespace {

pthread_mutex_t s_logLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_threadLock = PTHREAD_MUTEX_INITIALIZER;
// Association threads counted in, guarded by s_threadLock. The count goes up before pthread_create
// and comes down again on a failed create or through NRLSS_ThreadEnded, so it stays within
// NRLSS_MAX_THREADS.
int s_threadCount = 0;
int s_ctrlThreadStarted = 0;
// Write end of the pipe the starting process waits on; -1 once detached.
int s_readyFd = -1;

// Bounded join of up to three parts into a 1025-byte field; a path that
// does not fit is cut, which the caller's later use reports.
void join(char *dst, const char *a, const char *b = "", const char *c = "")
{
    if (snprintf(dst, NRLSS_PATH_SIZE, "%s%s%s", a, b, c) >= NRLSS_PATH_SIZE)
        dst[NRLSS_PATH_SIZE - 1] = 0;
}

// A log begun afresh: a new file of its own in the log's folder, renamed over
// the log's name, so whatever stood there (a planted link too) is replaced,
// never written through. Group-shared like everything the daemon writes.
static int freshLog(const char *path)
{
    // The eight spare bytes hold ".XXXXXX" (seven characters) and the end byte, so any path that
    // fits NRLSS_PATH_SIZE fits here too.
    char tmp[NRLSS_PATH_SIZE + 8];
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= int(sizeof tmp))
        return -1;
    int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return -1;
    // mkostemp creates the file with mode 0600 and the umask cannot widen that, so the mode is set
    // by hand, and before the rename, so that the log never stands under its own name without
    // group access.
    if (fchmod(fd, 0660) != 0 || rename(tmp, path) != 0) {
        unlink(tmp);
        close(fd);
        return -1;
    }
    return fd;
}

// The logs have fixed names: appending never follows a link (a link there
// is replaced by a fresh log), and "w" begins a fresh one.
FILE *openLog(int index, const char *mode)
{
    const char *path = g_NRLSS_Config.logPath[index - 1];
    const bool append = mode[0] == 'a';
    // With O_NOFOLLOW a symbolic link at the log's name fails with ELOOP, the one append error
    // that leads to a fresh log. After other errors, such as a missing permission, the existing
    // log is left alone and null is returned.
    int fd = append ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666) : -1;
    if (fd < 0 && (!append || errno == ELOOP))
        fd = freshLog(path);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, append ? "a" : "w");
    if (!f)
        close(fd);
    return f;
}

// A setting read whole into `value`: 0 read, 1 not read (the store's message
// in `msg`), 2 longer than `value` holds (never used cut: it would name
// another folder, port or entity).
int readSetting(NRLXML_DOC doc, const char *name, char *value, int size, char *msg, int msgSize)
{
    // One byte more than `value` holds, so that a text one character too long shows up as such:
    // for a size of 32, a 31-character name is accepted and a 32-character one gives 2.
    char *whole = static_cast<char *>(calloc(size_t(size) + 1, 1));
    if (!whole) {
        snprintf(msg, size_t(msgSize), "Error: out of memory");
        return 1;
    }
    int rc = NRLXML_GetRootLvlTag(doc, g_NRLSS_Config.cfgFile, whole, size + 1, msg, msgSize, name) != 0 ? 1 : 0;
    if (rc == 0 && strlen(whole) >= size_t(size))
        rc = 2;
    snprintf(value, size_t(size), "%s", rc == 0 ? whole : "");
    free(whole);
    return rc;
}

// Ends the round with an association that cannot be served: it gets an
// answer at once instead of waiting for the peer's time-out.
void refuse(int *assocId, int reason)
{
    if (*assocId != -1)
        MC_Reject_Association(assocId, reason);
}

} // namespace

// ---- logs ------------------------------------------------------------------

long NRLSS_GetLogFileLen(FILE *stream)
{
    // Flushes first so that buffered lines count, then takes the descriptor's end position as the
    // length. On failure the stream is closed here and the global pointer cleared, so a caller
    // that gets -1 must not close it again.
    NRLSS_CONFIG &c = g_NRLSS_Config;
    long len = -1;
    if (stream && fflush(stream) == 0)
        len = long(lseek(fileno(stream), 0, SEEK_END));
    if (len < 0) {
        if (stream)
            fclose(stream);
        if (stream == c.logFile)
            c.logFile = nullptr;
        return -1;
    }
    return len;
}

// Opens log `index` for appending; true when it is full and was closed again.
static bool openFullLog(int index)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    c.logIndex = index;
    c.logFile = openLog(index, "a");
    if (!c.logFile)
        return false;
    // A failed length (-1) also lands here as "not full": the search ends and logging stays off,
    // since the stream has already been closed and cleared.
    if (NRLSS_GetLogFileLen(c.logFile) < NRLSS_LOG_LIMIT)
        return false;
    fclose(c.logFile);
    return true;
}

// Picks the log to go on with: the first if it has room, else the second, else the first begun
// afresh. A log of exactly NRLSS_LOG_LIMIT bytes counts as full here, while NRLSS_LogWrite
// switches only above the limit.
void NRLSS_LogFileInit(void)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    if (!openFullLog(1) || !openFullLog(2))
        return;
    // Both are full: the first starts again.
    c.logIndex = 1;
    c.logFile = openLog(1, "w");
}

void NRLSS_LogWrite(const char *text, int size)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    // Formatted before the lock: the lock covers only the write and the switch.
    char date[128] = {};
    harbord::CoreDateText(date, sizeof date);
    char line[512];
    snprintf(line, sizeof line, "%s, %.*s \r\n", date, size, text);
    pthread_mutex_lock(&s_logLock);
    if (!c.logFile) {
        pthread_mutex_unlock(&s_logLock);
        return;
    }
    fputs(line, c.logFile);
    long len = NRLSS_GetLogFileLen(c.logFile);
    // Checked after the write, so a line is never split between the logs and a log may pass the
    // limit by its last line. A length of -1 does not get in here, which matters because that
    // stream is already closed.
    if (len > NRLSS_LOG_LIMIT) {
        fclose(c.logFile);
        c.logIndex = c.logIndex == 1 ? 2 : 1;
        c.logFile = openLog(c.logIndex, "w");
    }
    pthread_mutex_unlock(&s_logLock);
}

static void logV(bool startError, const char *fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    // strlen counts what was stored; vsnprintf's return would be the uncut length and could point
    // past the buffer.
    NRLSS_LogWrite(text, int(strlen(text)));
    // Until the daemon detaches, the starting command's caller reads it too.
    if (startError && s_readyFd >= 0) {
        fprintf(stderr, "harbord: %s\n", text);
        fflush(stderr);
    }
}

void NRLSS_Log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    logV(false, fmt, ap);
    va_end(ap);
}

void NRLSS_LogStartError(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    logV(true, fmt, ap);
    va_end(ap);
}

// ---- start-up --------------------------------------------------------------

void NRLSS_SetStartupPipe(int fd) { s_readyFd = fd; }

// Tells the starting process that the daemon serves. Calls after the first return at once, and
// from then on NRLSS_LogStartError writes to the log only.
void NRLSS_Detach(void)
{
    if (s_readyFd < 0)
        return;
    // Standard streams first: the starting command's caller may wait for
    // them to close, not only for the command to end.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        // Flushed before dup2, or text still buffered for the caller would go to /dev/null.
        fflush(stdout);
        fflush(stderr);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        close(null);
    }
    // main() takes exactly this letter as success; a pipe closed without it is a failed start.
    char ready = 'R';
    ssize_t n;
    do
        n = write(s_readyFd, &ready, 1);
    while (n < 0 && errno == EINTR);
    close(s_readyFd);
    s_readyFd = -1;
}

void NRLSS_End(int status)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    // Held to the end: no thread writes a line after the log is closed.
    pthread_mutex_lock(&s_logLock);
    if (c.logFile) {
        fclose(c.logFile);
        c.logFile = nullptr;
    }
    // _exit does not flush stdio buffers, so it is done by hand.
    fflush(stdout);
    fflush(stderr);
    // Association threads may be inside the toolkit: exit() would run the
    // libraries' destructors (DCMTK's dictionary, codecs) under them. Their
    // staging files stay in the depot for the next start to remove; an
    // object is never renamed to its final name unless it was written whole.
    _exit(status);
}

// Returns the port, or 0 for anything that is not one. The first character must be a digit because
// strtol would also take a sign; "4464x" fails on the rest after the number, "70000" on the range,
// and "0104" reads as 104 since the base is fixed at 10.
int NRLSS_ParsePort(const char *text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return 0;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    while (*end == ' ' || *end == '\t')
        ++end;
    if (errno != 0 || *end || v < 1 || v > 65535)
        return 0;
    return int(v);
}

// ---- initialisation --------------------------------------------------------

int NRLSS_InitMerge(void)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    // putenv keeps the texts: they live as long as the process.
    static char s_cfgEnv[1024], s_binEnv[1024];
    // A folder too long for its buffer ends the start rather than putting a cut path into the
    // environment.
    if (snprintf(s_cfgEnv, sizeof s_cfgEnv, "DCMKIT_CFG_DIR=%s", c.cfgDir) >= int(sizeof s_cfgEnv) ||
        snprintf(s_binEnv, sizeof s_binEnv, "SSMPATH=%s", c.binDir) >= int(sizeof s_binEnv))
        return 0;
    putenv(s_cfgEnv);
    putenv(s_binEnv);
    if (!getenv("DCMKIT_CFG_DIR"))
        return 0;

    char ini[NRLSS_PATH_SIZE];
    join(ini, c.cfgDir, "/", "dicomtk.cfg");
    int st = MC_Set_MergeINI(ini);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_ALREADY_INITIALIZED)
        return 0;
    st = MC_Library_Initialization(nullptr, nullptr, nullptr);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_ALREADY_INITIALIZED)
        return 0;
    st = MC_Set_Int_Config_Value(DTK_TCPIP_LISTEN_PORT, int(c.ownEntity.Port));
    if (st != DTK_NORMAL_COMPLETION)
        NRLSS_Log("Failed to set merge tcp/ip listen port. err(%s)", MC_Error_Message(st));
    // NRLSS_ServeWaitResult compares each association's application id with the one stored here.
    st = MC_Register_Application(&c.appId, c.ownEntity.AET);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_LogStartError("Failed to register application with merge lib. err(%s)", MC_Error_Message(st));
        return 0;
    }
    return 1;
}

// The order matters: the core gives the folders, the folders give the log paths, and only then can
// anything be logged. A core that fails to start is therefore reported on standard error alone.
int NRLSS_StorScpProcessInit(void)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    memset(&c, 0, sizeof c);
    c.appId = -1;
    if (!harbord::CoreStart()) {
        if (s_readyFd >= 0) {
            fputs("harbord: the interpreter core did not start.\n", stderr);
            fflush(stderr);
        }
        return 0;
    }

    char bin[NRLSS_PATH_SIZE] = {}, cfg[NRLSS_PATH_SIZE] = {};
    harbord::CoreDistBinPath("", bin, sizeof bin);
    harbord::CoreDistBinPath("norlun", cfg, sizeof cfg);
    join(c.binDir, bin);
    join(c.cfgDir, cfg);
    join(c.cfgFile, c.cfgDir, "/", "norluncfg.xml");
    join(c.logPath[0], c.cfgDir, "/", "storscp1.log");
    join(c.logPath[1], c.cfgDir, "/", "storscp2.log");

    NRLSS_LogFileInit();
    NRLSS_Log("--------------------------------------------------------------");
    NRLSS_Log("ZOL Norlun Storage SCP Service Started");

    char msg[NRLXML_MSG_SIZE] = {};
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    if (NRLXML_LoadDoc(c.cfgFile, msg, sizeof msg, &doc, &parser) != 0) {
        NRLSS_LogStartError("Failed to load xml config file. cfg file(%s), err(%s)", c.cfgFile, msg);
        return 0;
    }
    bool ok = false;
    char aeName[32] = {}, port[64] = {};
    int rc = 0;
    auto tooLong = [&](const char *name, size_t size) {
        NRLSS_LogStartError("Error: %s config param is longer than %d characters. cfg file(%s)", name, int(size) - 1,
                            c.cfgFile);
    };
    // Runs once; each `break` leaves with `ok` still false for the one place below that unloads
    // the document and fails the start.
    do {
        if ((rc = readSetting(doc, "StorScpServiceAE", aeName, sizeof aeName, msg, sizeof msg)) == 1) {
            NRLSS_LogStartError("Failed to read StorScpServiceAE from confg file. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        if (rc == 2) {
            tooLong("StorScpServiceAE", sizeof aeName);
            break;
        }
        if (NRLXML_GetApplEntity(doc, c.cfgFile, &c.ownEntity, msg, sizeof msg, aeName)) {
            NRLSS_LogStartError("Failed to read KEM_AE_STOR_SCP application entity from xml config file. cfg file(%s), err(%s)",
                      c.cfgFile, msg);
            break;
        }
        const xApplEntity &o = c.ownEntity;
        NRLSS_Log("Local Storage Scp Service Config: ae name(%s), aet(%s), host(%s), port(%d) service list(%s), "
                  "type(%s)",
                  o.Name, o.AET, o.Hostname, int(o.Port), o.ServiceList, o.ServiceType);
        if (NRLXML_GetApplEntityCount(doc, c.cfgFile, &c.entityCount, msg, sizeof msg)) {
            NRLSS_LogStartError("Failed to read application entity count from xml config file. cfg file(%s), err(%s)",
                      c.cfgFile, msg);
            break;
        }
        if (c.entityCount > 0) {
            c.entities = static_cast<xApplEntity *>(calloc(size_t(c.entityCount), sizeof(xApplEntity)));
            int n = 0;
            if (!c.entities || NRLXML_GetApplEntities(doc, c.cfgFile, c.entities, 0, "", c.entityCount, msg,
                                                      sizeof msg, &n)) {
                NRLSS_LogStartError("Failed to read applicaiton entities from xml config file. cfg file(%s), err(%s)",
                          c.cfgFile, msg);
                break;
            }
        }
        if ((rc = readSetting(doc, "AcceptAny", c.acceptAny, sizeof c.acceptAny, msg, sizeof msg)) == 1) {
            NRLSS_LogStartError("Failed to read AcceptAny from xml config file. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        if (rc == 2) {
            tooLong("AcceptAny", sizeof c.acceptAny);
            break;
        }
        if ((rc = readSetting(doc, "FileExtension", c.fileExtension, sizeof c.fileExtension, msg, sizeof msg)) == 1) {
            NRLSS_LogStartError("Failed to read FileExtension from xml config file. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        if (rc == 2) {
            tooLong("FileExtension", sizeof c.fileExtension);
            break;
        }
        // The depot folder is made of it: both must fit.
        if ((rc = readSetting(doc, "StorScpDir", c.storScpDir, sizeof c.storScpDir - 6, msg, sizeof msg)) == 1) {
            NRLSS_LogStartError("Failed to read StorScpDir from xml config file. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        if (rc == 2) {
            tooLong("StorScpDir", sizeof c.storScpDir - 6);
            break;
        }
        if ((rc = readSetting(doc, "StorScpCtrlPort", port, sizeof port, msg, sizeof msg)) == 1) {
            NRLSS_LogStartError("Failed to read StorScpCtrlPort from xml config file. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        if (rc == 2) {
            tooLong("StorScpCtrlPort", sizeof port);
            break;
        }
        g_NRLSS_CtrlArg.port = NRLSS_ParsePort(port);
        if (!g_NRLSS_CtrlArg.port) {
            NRLSS_LogStartError("Error: StorScpCtrlPort config param is not a port from 1 to 65535. cfg file(%s), "
                                "value(%s)",
                                c.cfgFile, port);
            break;
        }
        if (c.ownEntity.Port < 1 || c.ownEntity.Port > 65535) {
            NRLSS_LogStartError("Error: the port of the %s application entity is not from 1 to 65535. cfg file(%s), "
                                "port(%u)",
                                aeName, c.cfgFile, unsigned(c.ownEntity.Port));
            break;
        }
        if (!c.storScpDir[0]) {
            NRLSS_LogStartError("Error: StorScpDir config param is not set. cfg file(%s), err(%s)", c.cfgFile, msg);
            break;
        }
        ok = true;
    } while (false);
    if (!ok) {
        NRLXML_UnLoadDoc(c.cfgFile, msg, sizeof msg, doc, parser);
        return 0;
    }

    NRLSS_Log("StorScpDir = (%s). cfg file(%s)", c.storScpDir, c.cfgFile);
    // StorScpDir was read with six bytes held back for "/depot", so this join is not cut: at most
    // 1018 + 6 = 1024 characters and the end byte.
    join(c.depotDir, c.storScpDir, "/", "depot");
    NRLXML_UnLoadDoc(c.cfgFile, msg, sizeof msg, doc, parser);

    if (!NRLSS_InitMerge()) {
        NRLSS_LogStartError("Error: Merge Initilization Failed.");
        return 0;
    }
    // Set last, so the service loop never runs on half-read settings.
    c.initialised = 1;
    return 1;
}

// ---- service loop ----------------------------------------------------------

void NRLSS_ThreadEnded(void)
{
    // Gives back the place counted in NRLSS_ServeWaitResult. It must run once for each counted
    // thread: a missed call would lower the number of associations served at once for good.
    pthread_mutex_lock(&s_threadLock);
    --s_threadCount;
    pthread_mutex_unlock(&s_threadLock);
}

int NRLSS_StorScpProcess(void)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    if (!c.initialised && !NRLSS_StorScpProcessInit())
        return 0;

    // Start-up round only. Each failure in this block returns 0 before NRLSS_Detach, so the
    // starting process sees the pipe close without the ready letter and reports a failed start.
    if (!s_ctrlThreadStarted) {
        if (NRLSS_AlreadyRunning(g_NRLSS_CtrlArg.port)) {
            const char *lines[] = {" \n\r", "harbord process startup failed and is exiting. \n\r",
                                   "harbord process startup failed because this porcess is already running. \n\r"};
            for (const char *l : lines) {
                fputs(l, stderr);
                fflush(stderr);
            }
            fprintf(stderr, "There is an harbord process already listening at port (%d). \n\r",
                    g_NRLSS_CtrlArg.port);
            fflush(stderr);
            fputs("Only one harbord process can be running at one time. \n\r", stderr);
            fflush(stderr);
            return 0;
        }
        s_ctrlThreadStarted = 1;
        // Bound here, before the daemon detaches: a daemon nobody can stop
        // or find is a failed start.
        g_NRLSS_CtrlArg.fd = NRLSS_ControlPortOpen(g_NRLSS_CtrlArg.port);
        if (g_NRLSS_CtrlArg.fd < 0) {
            NRLSS_LogStartError("Failed to open the control port (%d).", g_NRLSS_CtrlArg.port);
            return 0;
        }
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            NRLSS_LogStartError("Failed to create control port thread attribute.");
            return 0;
        }
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // Cleared before the thread starts, so a shutdown request it receives cannot be wiped out.
        g_NRLSS_CtrlArg.shutdown = 0;
        pthread_t t;
        int rc = pthread_create(&t, &attr, NRLSS_ControlPortThread, &g_NRLSS_CtrlArg);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            NRLSS_LogStartError("Failed to create control port thread.");
            return 0;
        }
        // Before the DICOM port opens, when no association of this daemon can have a staging file
        // yet.
        NRLSS_RemoveStaleStaging();
        // The first wait opens the DICOM port and returns at once.
        int appId = -1, assocId = -1;
        int st = MC_Wait_For_Association(c.ownEntity.ServiceList, 0, &appId, &assocId);
        if (st == DTK_LISTEN_FAILED || st == DTK_INVALID_SERVICE_LIST || st == DTK_NOT_INITIALIZED) {
            NRLSS_LogStartError("Failed to listen for associations on port (%u). err(%s)", unsigned(c.ownEntity.Port),
                                MC_Error_Message(st));
            return 0;
        }
        // Only now, with both ports open, may the starting process report success. The zero wait
        // may already have brought an association, so its result is served like any other.
        NRLSS_Detach();
        return NRLSS_ServeWaitResult(st, appId, assocId);
    }

    int appId = -1, assocId = -1;
    int st = MC_Wait_For_Association(c.ownEntity.ServiceList, 1, &appId, &assocId);
    return NRLSS_ServeWaitResult(st, appId, assocId);
}

int NRLSS_ServeWaitResult(int st, int appId, int assocId)
{
    NRLSS_CONFIG &c = g_NRLSS_Config;
    // Looked at before the status, so an association that arrives together with the shutdown is
    // refused instead of being given a thread.
    if (g_NRLSS_CtrlArg.shutdown) {
        refuse(&assocId, DTK_REJECT_TRANSIENT_NO_REASON);
        return 0;
    }

    switch (st) {
    case DTK_TIMEOUT:
        break;
    case DTK_UNKNOWN_HOST_CONNECTED:
        NRLSS_Log("MC_Wait_For_Association returned MC_UNKNOWN_HOST_CONNECTED. err(%s). Not accepting "
                  "association...continuing... ",
                  MC_Error_Message(st));
        break;
    case DTK_NEGOTIATION_ABORTED:
        NRLSS_Log("MC_Wait_For_Association returned MC_NEGOTIATION_ABORTED. err(%s). Not accepting "
                  "association...continuing...... ",
                  MC_Error_Message(st));
        NRLSS_Log("This error can occur if you are trying to run more than one harbord on the same machine.");
        break;
    case DTK_NORMAL_COMPLETION: {
        if (appId != c.appId) {
            NRLSS_Log("MC_Wait_For_Association returned and unexpected application id. Not accepting "
                      "association...continuing....");
            refuse(&assocId, DTK_REJECT_TRANSIENT_NO_REASON);
            break;
        }
        // Held across pthread_create, so a thread that ends at once waits in NRLSS_ThreadEnded
        // until the count is settled. Each refusal releases it before logging and answering the
        // peer.
        pthread_mutex_lock(&s_threadLock);
        if (s_threadCount >= NRLSS_MAX_THREADS) {
            pthread_mutex_unlock(&s_threadLock);
            NRLSS_Log("Max Number of threads in service. Not accepting association...continuing.");
            refuse(&assocId, DTK_REJECT_TEMPORARY_CONGESTION);
            break;
        }
        ++s_threadCount;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            --s_threadCount;
            pthread_mutex_unlock(&s_threadLock);
            NRLSS_Log("Failed to create pThread attribute.");
            refuse(&assocId, DTK_REJECT_TRANSIENT_NO_REASON);
            break;
        }
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        // The id travels by value inside the pointer; the address of the local would be stale once
        // this call returns.
        int rc = pthread_create(&t, &attr, NRLSS_HandleAssociation, reinterpret_cast<void *>(intptr_t(assocId)));
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            --s_threadCount;
            pthread_mutex_unlock(&s_threadLock);
            NRLSS_Log("Failed to create pThread.");
            refuse(&assocId, DTK_REJECT_TEMPORARY_CONGESTION);
            break;
        }
        pthread_mutex_unlock(&s_threadLock);
        break;
    }
    default:
        NRLSS_Log("MC_Wait_For_Association returned an err. err #(%d), err(%s). Not accepting "
                  "association...continuing...... ",
                  st, MC_Error_Message(st));
        break;
    }
    return 1;
}
