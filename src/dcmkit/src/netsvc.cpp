// Verification (ECHO) of configured nodes and control of the storage daemon
// (STORAGESCPSERVICE), two methods of the configuration object.
#include "cfgobj.h"
#include "dicomtk/dicomtk.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void fail1(const char *text) { ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, ZOL_MSG_LONGJMP, text); }

void fail2(const char *text, const char *value)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, ZOL_MSG_LONGJMP, text, value);
}

struct EchoKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
};
ZOL_KW_PAR echo_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(EchoKW, count))}, ZOL_KW_END_ROW};

char *line(char *lines, int lineSize, int i) { return lines + i * lineSize; }

// Line 3 of a failed echo: the step and the toolkit's text.
int failedStep(char *lines, int lineSize, const char *format, int status)
{
    snprintf(line(lines, lineSize, 3), size_t(lineSize), format, MC_Error_Message(status));
    return 1;
}

// The daemon's program: where the installation keeps its 64-bit programs.
void daemonPath(char *buf) { ZOL_FilePathFromDistBin(0, buf, "harbord", 0); }

// Starts the daemon detached: after fork only async-signal-safe calls. The
// grandchild leaves the interpreter's session and descriptors behind (a
// daemon holding the interpreter's output pipe would keep its reader from
// ever seeing end of file) and reports a failed exec through a pipe that
// closes on a successful one.
int startDaemon(const char *path, char *status, int statusSize, char *msg, int msgSize)
{
    if (access(path, X_OK) != 0) {
        snprintf(msg, size_t(msgSize), "dcmkit - failed to start/exec the storage scp service (%s): %s", path,
                 strerror(errno));
        snprintf(status, size_t(statusSize), "start failed");
        return 1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        snprintf(msg, size_t(msgSize), "zol norlun stor scp start failed during fork #1");
        snprintf(status, size_t(statusSize), "start failed");
        return 1;
    }
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        snprintf(msg, size_t(msgSize), "zol norlun stor scp start failed during fork #1");
        snprintf(status, size_t(statusSize), "start failed");
        return 1;
    }
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild < 0)
            _exit(1);
        if (grandchild > 0)
            _exit(0);
        setsid();
        int report = fds[1];
        if (report != 3) {
            if (dup3(report, 3, O_CLOEXEC) < 0)
                _exit(127);
            report = 3;
        }
        int nul = open("/dev/null", O_RDWR);
        if (nul >= 0) {
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(nul, 2);
        }
        syscall(SYS_close_range, 4u, ~0u, 0u);
        char *const argv[] = {const_cast<char *>("harbord"), nullptr};
        execv(path, argv);
        int err = errno;
        ssize_t w = write(report, &err, sizeof err);
        (void)w;
        _exit(127);
    }
    close(fds[1]);
    int st = 0;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t r;
    do {
        r = read(fds[0], &err, sizeof err);
    } while (r < 0 && errno == EINTR);
    close(fds[0]);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        snprintf(msg, size_t(msgSize), "zol norlun stor scp start failed during fork #2");
        snprintf(status, size_t(statusSize), "start failed");
        return 1;
    }
    if (r == sizeof err) {
        snprintf(msg, size_t(msgSize), "dcmkit - failed to start/exec the storage scp service (%s): %s", path,
                 strerror(err));
        snprintf(status, size_t(statusSize), "start failed");
        return 1;
    }
    snprintf(status, size_t(statusSize), "start request issued");
    return 0;
}

bool sendCommand(int fd, const char *word)
{
    StorScpCtrlCommand rec;
    memset(&rec, 0, sizeof rec);
    snprintf(rec.command, sizeof rec.command, "%s", word);
    return send(fd, &rec, sizeof rec, MSG_NOSIGNAL) == ssize_t(sizeof rec);
}

} // namespace

extern "C" {

int _ZOL_NRL_Echo(char *lines, int lineSize, const char *name, const char *aet, const char *host, int port,
                  const char *callingAet, const char *serviceList, int *count)
{
    *count = 4;
    snprintf(line(lines, lineSize, 0), size_t(lineSize), "Echo Failed:");
    snprintf(line(lines, lineSize, 1), size_t(lineSize), " AE Name: (%s)", name);
    snprintf(line(lines, lineSize, 2), size_t(lineSize), " AE Title: (%s)", aet);
    int appId = _ZOL_NRL_GetAppId(callingAet);

    // From here on nothing may raise: the association is closed on every path.
    int assoc = -1, portUsed = port;
    int st = MC_Open_Association(appId, &assoc, aet, &portUsed, host, serviceList);
    if (st != DTK_NORMAL_COMPLETION)
        return failedStep(lines, lineSize, " Open Association Failed (%s)", st);
    DTK_ASSOC_INFO info;
    st = MC_Get_Association_Info(assoc, &info);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Close_Association(&assoc);
        return failedStep(lines, lineSize, " Get Info Association Failed (%s)", st);
    }
    int request = -1;
    st = MC_Open_Message(&request, "STANDARD_ECHO", DTK_C_ECHO_RQ);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Close_Association(&assoc);
        return failedStep(lines, lineSize, " Open Message Failed (%s)", st);
    }
    st = MC_Send_Request_Message(assoc, request);
    MC_Free_Message(&request);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Close_Association(&assoc);
        return failedStep(lines, lineSize, " Send Message Failed (%s)", st);
    }
    int response = -1, command = 0;
    const char *service = nullptr;
    st = MC_Read_Message(assoc, 30, &response, &service, &command);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Abort_Association(&assoc);
        return failedStep(lines, lineSize, " Read Message Failed (%s)", st);
    }
    unsigned int status = 0;
    st = MC_Get_Value_To_UInt(response, 0x00000900, &status);
    MC_Free_Message(&response);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Close_Association(&assoc);
        return failedStep(lines, lineSize, " Get Value Failed (%s)", st);
    }
    if (status != 0) {
        MC_Close_Association(&assoc);
        snprintf(line(lines, lineSize, 3), size_t(lineSize), " Echo Failed: Status Value (%u)", status);
        return 1;
    }
    st = MC_Close_Association(&assoc);
    if (st != DTK_NORMAL_COMPLETION)
        return failedStep(lines, lineSize, " Close Association Failed (%s)", st);
    *count = 9;
    snprintf(line(lines, lineSize, 0), size_t(lineSize), "Echo Succeeded:");
    snprintf(line(lines, lineSize, 1), size_t(lineSize), " AE Name: (%s)", name);
    snprintf(line(lines, lineSize, 2), size_t(lineSize), " AE Title: (%s)", info.calledAETitle);
    snprintf(line(lines, lineSize, 3), size_t(lineSize), " Host Name: (%s)", info.remoteHostName);
    snprintf(line(lines, lineSize, 4), size_t(lineSize), " IP Address: (%s)", info.remoteIPAddress);
    snprintf(line(lines, lineSize, 5), size_t(lineSize), " TCP/IP Port: (%d)", portUsed);
    snprintf(line(lines, lineSize, 6), size_t(lineSize), " Implementation Version: (%s)",
             info.remoteImplementationVersion);
    snprintf(line(lines, lineSize, 7), size_t(lineSize), " Implementation Class UID: ");
    snprintf(line(lines, lineSize, 8), size_t(lineSize), "   (%s)", info.remoteImplementationClassUID);
    return 0;
}

ZOL_VPTR ZOL_ffNORLUNCfgEcho(int argc, ZOL_VPTR argv[], char *argk)
{
    EchoKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, echo_kw, nullptr, 1, &kw);
    ZOL_VPTR arg = argv[1];
    if (!arg || arg->type != ZOL_TYP_STRING || (arg->flags & ZOL_V_NOT_SCALAR))
        fail1("Error: Invalid parameter");
    const char *name = arg->value.str.slen > 0 && arg->value.str.s ? arg->value.str.s : "";
    char lines[ZOL_NRL_ECHO_LINES * ZOL_NRL_ECHO_LINE];
    memset(lines, 0, sizeof lines);
    CfgInstance *inst = cfgInstance(argv[0]);
    NRLXML_DOC doc = cfgDocument(inst);
    char echoAe[256] = {}, msg[NRLXML_MSG_SIZE] = {};
    if (NRLXML_GetRootLvlTag(doc, cfgPath(inst), echoAe, sizeof echoAe, msg, sizeof msg, "EchoScuServiceAE") != 0)
        fail1(msg);
    xApplEntity caller{};
    const char *callingAet = "KEM_ECHO_SCU", *serviceList = "Echo_SCU_Service_List";
    if (NRLXML_GetApplEntity(doc, cfgPath(inst), &caller, msg, sizeof msg, echoAe) == 0) {
        callingAet = caller.AET;
        serviceList = caller.ServiceList;
    }
    xApplEntity remote{};
    int count = 4;
    if (NRLXML_GetApplEntity(doc, cfgPath(inst), &remote, msg, sizeof msg, name) != 0) {
        snprintf(line(lines, ZOL_NRL_ECHO_LINE, 0), ZOL_NRL_ECHO_LINE, "Echo Failed:");
        snprintf(line(lines, ZOL_NRL_ECHO_LINE, 1), ZOL_NRL_ECHO_LINE, " AE Name (%s)", name);
        snprintf(line(lines, ZOL_NRL_ECHO_LINE, 2), ZOL_NRL_ECHO_LINE, " Invalid Application Entity Name");
        snprintf(line(lines, ZOL_NRL_ECHO_LINE, 3), ZOL_NRL_ECHO_LINE, " %s", msg);
    } else {
        _ZOL_NRL_Echo(lines, ZOL_NRL_ECHO_LINE, remote.Name, remote.AET, remote.Hostname, int(remote.Port),
                      callingAet, serviceList, &count);
    }
    ZOL_VPTR result = nullptr;
    auto *out = reinterpret_cast<ZOL_STRING *>(ZOL_MakeTempVector(ZOL_TYP_STRING, count, 0, &result));
    for (int i = 0; i < count; ++i)
        ZOL_StrStore(&out[i], line(lines, ZOL_NRL_ECHO_LINE, i));
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpULong(ZOL_ULONG(count)), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}

int _ZOL_NRL_StorScpService(int operation, char *status, int statusSize, char *msg, int msgSize, int port)
{
    status[0] = 0;
    msg[0] = 0;
    char path[ZOL_NRL_PATH_SIZE];
    if (operation == ZOL_NRL_SCP_START)
        daemonPath(path);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        snprintf(msg, size_t(msgSize), "zol norlun stor scp mgr failed to create a socket");
        return 1;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) {
        close(fd);
        snprintf(msg, size_t(msgSize), "zol norlun stor scp mgr failed to get host by name (localhost)");
        return 1;
    }
    sockaddr_in addr;
    memcpy(&addr, res->ai_addr, sizeof addr);
    freeaddrinfo(res);
    addr.sin_port = htons(uint16_t(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    int result = 0;
    switch (operation) {
    case ZOL_NRL_SCP_START:
        if (connected) {
            sendCommand(fd, "status");
            snprintf(status, size_t(statusSize), "service already running");
        } else {
            close(fd);
            fd = -1;
            result = startDaemon(path, status, statusSize, msg, msgSize);
        }
        break;
    case ZOL_NRL_SCP_STOP:
        if (!connected) {
            snprintf(status, size_t(statusSize), "service not running");
        } else if (!sendCommand(fd, "shutdown")) {
            snprintf(msg, size_t(msgSize), "zol norlun - failed to send shutdown msg to storage scp service");
            snprintf(status, size_t(statusSize), "failed to send shutdown messages");
            result = 1;
        } else {
            snprintf(status, size_t(statusSize), "stop request issued");
        }
        break;
    default:
        if (connected) {
            sendCommand(fd, "status");
            snprintf(status, size_t(statusSize), "service running");
        } else {
            snprintf(status, size_t(statusSize), "service not running");
        }
        break;
    }
    if (fd >= 0)
        close(fd);
    return result;
}

ZOL_VPTR ZOL_ffNORLUNCfgStorageScpService(int, ZOL_VPTR argv[], char *)
{
    ZOL_VPTR arg = argv[1];
    if (!arg || arg->type != ZOL_TYP_STRING || (arg->flags & ZOL_V_NOT_SCALAR))
        fail1("Error: Argument must be a string");
    const char *text = arg->value.str.slen > 0 && arg->value.str.s ? arg->value.str.s : "";
    char lower[52];
    size_t i = 0;
    for (; text[i] && i < 51; ++i)
        lower[i] = char(tolower((unsigned char)text[i]));
    lower[i] = 0;
    int op = ZOL_NRL_SCP_STATUS;
    if (strcmp(lower, "start") == 0)
        op = ZOL_NRL_SCP_START;
    else if (strcmp(lower, "stop") == 0)
        op = ZOL_NRL_SCP_STOP;
    else if (strcmp(lower, "status") == 0)
        op = ZOL_NRL_SCP_STATUS;
    else
        fail2("Error: Invalid storage scp service parameter: ", lower);

    // One character more than a port text may have: a longer one is refused, never read cut.
    char path[ZOL_NRL_PATH_SIZE], msg[NRLXML_MSG_SIZE] = {}, value[257] = {};
    _ZOL_NRL_GetCfgFile(path, sizeof path, 1);
    NRLXML_DOC doc = nullptr;
    NRLXML_PARSER parser = nullptr;
    if (NRLXML_LoadDoc(path, msg, sizeof msg, &doc, &parser) != 0)
        fail1(msg);
    int read = NRLXML_GetRootLvlTag(doc, path, value, sizeof value, msg, sizeof msg, "StorScpCtrlPort");
    char unloadMsg[NRLXML_MSG_SIZE];
    NRLXML_UnLoadDoc(path, unloadMsg, sizeof unloadMsg, doc, parser);
    // A port that does not fit 16 bits would reach another program's port.
    unsigned long long port = read == 0 && strlen(value) < sizeof value - 1 ? cfgDecimalValue(value) : 0;
    if (read != 0 || port == 0 || port > 65535)
        fail2("Fatal Error reading StorScpCtrlPort in sys cfg file (file)", path);

    char status[256];
    if (_ZOL_NRL_StorScpService(op, status, sizeof status, msg, sizeof msg, int(port)) == 1)
        fail1(msg);
    return ZOL_StrToSTRING(status);
}

} // extern "C"
