#include "dicomtest/peer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace peer {

int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    close(fd);
    return ntohs(a.sin_port);
}

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Tool::Tool(std::vector<std::string> argv, const std::string &out, const std::vector<std::string> &env)
{
    m_pid = fork();
    if (m_pid == 0) {
        FILE *f = freopen(out.c_str(), "w", stdout);
        (void)f;
        dup2(fileno(stdout), 2);
        for (const std::string &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> a;
        for (auto &s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
}

Tool::~Tool()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

int Tool::wait()
{
    int st = 0;
    if (m_pid <= 0)
        return -1;
    waitpid(m_pid, &st, 0);
    m_pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int run(const std::vector<std::string> &argv, std::string *output)
{
    char t[] = "/tmp/peer-out.XXXXXX";
    int fd = mkstemp(t);
    close(fd);
    int st;
    {
        Tool tool(argv, t);
        st = tool.wait();
    }
    if (output)
        *output = slurp(t);
    unlink(t);
    return st;
}

namespace {

bool accepting(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

bool waitFor(int port, bool open, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (accepting(port) == open)
            return true;
        usleep(20000);
    }
    return false;
}

} // namespace

bool waitListening(int port, int seconds) { return waitFor(port, true, seconds); }

bool waitClosed(int port, int seconds) { return waitFor(port, false, seconds); }

void *openAcceptorNetwork(int &port)
{
    T_ASC_Network *net = nullptr;
    for (int tries = 0; tries < 20 && !net; ++tries) {
        port = freePort();
        if (ASC_initializeNetwork(NET_ACCEPTOR, port, 30, &net).bad())
            net = nullptr;
    }
    return net;
}

void closeAcceptor(std::atomic<bool> &stop, std::thread &thread, void *network)
{
    stop = true;
    if (thread.joinable())
        thread.join();
    T_ASC_Network *net = static_cast<T_ASC_Network *>(network);
    if (net)
        ASC_dropNetwork(&net);
}

void *nextAssociation(void *network)
{
    T_ASC_Association *a = nullptr;
    OFCondition c = ASC_receiveAssociation(static_cast<T_ASC_Network *>(network), &a, ASC_DEFAULTMAXPDU, nullptr,
                                           nullptr, OFFalse, DUL_NOBLOCK, 1);
    if (c.bad()) {
        if (a) {
            ASC_dropAssociation(a);
            ASC_destroyAssociation(&a);
        }
        return nullptr;
    }
    return a;
}

EchoAcceptor::EchoAcceptor(unsigned short status, bool silent) : m_status(status), m_silent(silent)
{
    m_net = openAcceptorNetwork(m_port);
    if (m_net)
        m_thread = std::thread([this] { serve(); });
}

EchoAcceptor::~EchoAcceptor() { closeAcceptor(m_stop, m_thread, m_net); }

void EchoAcceptor::serve()
{
    while (!m_stop) {
        T_ASC_Association *a = static_cast<T_ASC_Association *>(nextAssociation(m_net));
        if (!a)
            continue;
        const char *sop[] = {UID_VerificationSOPClass};
        const char *ts[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
        ASC_acceptContextsWithPreferredTransferSyntaxes(a->params, sop, 1, ts, 2);
        if (ASC_acknowledgeAssociation(a).good()) {
            while (!m_stop) {
                T_ASC_PresentationContextID pid = 0;
                T_DIMSE_Message msg;
                memset(&msg, 0, sizeof msg);
                OFCondition c = DIMSE_receiveCommand(a, DIMSE_NONBLOCKING, 1, &pid, &msg, nullptr);
                if (c == DIMSE_NODATAAVAILABLE)
                    continue;
                if (c == DUL_PEERREQUESTEDRELEASE) {
                    ASC_acknowledgeRelease(a);
                    break;
                }
                if (c.bad() || msg.CommandField != DIMSE_C_ECHO_RQ)
                    break;
                ++m_echoes;
                if (m_silent)
                    continue;
                DIMSE_sendEchoResponse(a, pid, &msg.msg.CEchoRQ, m_status, nullptr);
            }
        }
        ASC_dropAssociation(a);
        ASC_destroyAssociation(&a);
    }
}

} // namespace peer
