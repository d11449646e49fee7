// The listening side: connections are accepted here and each waits for its
// association request on a thread of its own, with its own time-out, so a
// peer that connects and stays silent holds up nobody else.
#include "internal.h"

#include <dcmtk/dcmnet/dul.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dtk {

namespace {

// DCMTK takes an accepted socket only through one process-wide setting: one
// connection at a time is handed over under this lock, which the transport
// layer lets go as soon as DCMTK has taken the socket.
std::mutex s_handoffLock;
thread_local std::unique_lock<std::mutex> *t_handoff = nullptr;

// Connections waiting for their request at once; more are closed at once.
const int kMaxNegotiating = 64;

} // namespace

void socketTaken()
{
    if (t_handoff && t_handoff->owns_lock()) {
        dcmExternalSocketHandle.set(-1);
        t_handoff->unlock();
    }
}

struct Acceptor::Shared {
    ~Shared()
    {
        for (T_ASC_Association *a : ready)
            if (a) {
                ASC_dropAssociation(a);
                ASC_destroyAssociation(&a);
            }
        if (net)
            ASC_dropNetwork(&net);
        if (wake >= 0)
            ::close(wake);
    }
    T_ASC_Network *net = nullptr;
    int wake = -1; // eventfd: a request is ready
    int maxPdu = 0;
    int acseTimeout = 30;
    std::mutex lock;
    std::deque<T_ASC_Association *> ready; // null: a connection that sent no usable request
    int negotiating = 0;
};

Acceptor &acceptor()
{
    static Acceptor *a = new Acceptor; // threads may outlive static destruction
    return *a;
}

bool Acceptor::listen(int port, int acseTimeout, int maxPdu, DcmTransportLayer *(*layer)())
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_fd >= 0 && m_port == port)
        return true;
    closeLocked();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    if (port < 1 || port > 65535 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    auto sh = std::make_shared<Shared>();
    sh->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sh->maxPdu = maxPdu;
    sh->acseTimeout = acseTimeout;
    OFCondition c;
    {
        // With a socket handed over, DCMTK opens no listener of its own.
        std::lock_guard<std::mutex> h(s_handoffLock);
        dcmExternalSocketHandle.set(fd);
        c = ASC_initializeNetwork(NET_ACCEPTOR, port, acseTimeout, &sh->net);
        dcmExternalSocketHandle.set(-1);
    }
    if (c.bad() || sh->wake < 0) {
        sh->net = nullptr;
        ::close(fd);
        return false;
    }
    ASC_setTransportLayer(sh->net, layer(), 1);
    m_fd = fd;
    m_port = port;
    m_shared = sh;
    return true;
}

void Acceptor::closeLocked()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = -1;
    m_shared.reset(); // threads still negotiating keep it alive
}

void Acceptor::close()
{
    std::lock_guard<std::mutex> g(m_lock);
    closeLocked();
}

// Thread body: reads one connection's association request.
static void negotiate(std::shared_ptr<Acceptor::Shared> sh, int fd)
{
    T_ASC_Association *a = nullptr;
    OFCondition c;
    {
        std::unique_lock<std::mutex> h(s_handoffLock);
        dcmExternalSocketHandle.set(fd);
        t_handoff = &h;
        c = ASC_receiveAssociation(sh->net, &a, sh->maxPdu, nullptr, nullptr, OFFalse, DUL_NOBLOCK,
                                   sh->acseTimeout);
        t_handoff = nullptr;
        if (h.owns_lock()) {
            // DCMTK gave up before it took the socket.
            dcmExternalSocketHandle.set(-1);
            h.unlock();
            ::close(fd);
        }
    }
    if (c.bad() && a) {
        ASC_dropAssociation(a);
        ASC_destroyAssociation(&a);
    }
    std::lock_guard<std::mutex> g(sh->lock);
    sh->ready.push_back(c.good() ? a : nullptr);
    --sh->negotiating;
    uint64_t one = 1;
    ssize_t n = write(sh->wake, &one, sizeof one);
    (void)n;
}

int Acceptor::next(int timeoutSeconds, T_ASC_Association *&a)
{
    a = nullptr;
    std::shared_ptr<Shared> sh;
    int fd;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sh = m_shared;
        fd = m_fd;
    }
    if (!sh)
        return DTK_LISTEN_FAILED;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(sh->lock);
            if (!sh->ready.empty()) {
                a = sh->ready.front();
                sh->ready.pop_front();
                return a ? DTK_NORMAL_COMPLETION : DTK_NEGOTIATION_ABORTED;
            }
        }
        // New connections each get their own thread.
        for (;;) {
            int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                break;
            // The request is read with blocking calls and their own time-out.
            int flags = fcntl(c, F_GETFL);
            fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
            bool start;
            {
                std::lock_guard<std::mutex> g(sh->lock);
                start = sh->negotiating < kMaxNegotiating;
                if (start)
                    ++sh->negotiating;
            }
            if (!start) {
                ::close(c);
                continue;
            }
            try {
                std::thread(negotiate, sh, c).detach();
            } catch (...) {
                ::close(c);
                std::lock_guard<std::mutex> g(sh->lock);
                --sh->negotiating;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return DTK_TIMEOUT;
        pollfd p[2] = {{fd, POLLIN, 0}, {sh->wake, POLLIN, 0}};
        int r = poll(p, 2, int(left.count()));
        if (r < 0 && errno != EINTR)
            return DTK_LISTEN_FAILED;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            ssize_t n = read(sh->wake, &v, sizeof v);
            (void)n;
        }
    }
}

} // namespace dtk
