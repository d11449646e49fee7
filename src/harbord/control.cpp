// Control port on the loopback address and the single-instance probe.
#include "harbord/harbord.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client that connects and stays silent must not hold up the port.
const int CONTROL_RECEIVE_TIMEOUT_SECONDS = 5;

void say(const char *text)
{
    fputs(text, stderr);
    fflush(stderr);
}

} // namespace

// The returned socket belongs to the caller, which passes it on to NRLSS_ControlPortThread. Each
// failure after the socket call closes it first.
int NRLSS_ControlPortOpen(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        say("zol norlun stor scp process control port socket call failed, exiting thread\n\r");
        return -1;
    }
    // Lets a restarted daemon bind while connections of the previous one linger in TIME_WAIT. A
    // failure is reported but does not stop the start.
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        say("zol norlun stor scp process control port setsockopt failed\n\r");
    // Checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port < 1 || port > 65535) {
        close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0) {
        fprintf(stderr, "zol norlun stor scp process control port bind call failed with error (%d), exiting thread\n\r",
                rc);
        fflush(stderr);
        close(fd);
        return -1;
    }
    rc = listen(fd, 5);
    if (rc != 0) {
        fprintf(stderr,
                "zol norlun stor scp process control port listen call failed with error (%d), exiting thread\n\r", rc);
        fflush(stderr);
        close(fd);
        return -1;
    }
    return fd;
}

void *NRLSS_ControlPortThread(void *argp)
{
    auto *arg = static_cast<NRLSS_CTRL_ARG *>(argp);
    int fd = arg->fd;
    for (;;) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        // These errors concern a single call or connection, so the port keeps listening.
        if (c < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (c < 0) {
            fprintf(stderr,
                    "zol norlun stor scp process control port accept call failed with error (%d), exiting thread. "
                    "\n\r",
                    c);
            fflush(stderr);
            close(fd);
            return nullptr;
        }
        timeval tv = {CONTROL_RECEIVE_TIMEOUT_SECONDS, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[32];
        // The zero fill ends the text for strnlen: "shutdown" measures 8 and matches, while
        // "shutdown" with a newline measures 9 and is ignored.
        memset(buf, 0, sizeof buf);
        ssize_t n = recv(c, buf, sizeof buf, 0);
        close(c);
        if (n > 0 && strnlen(buf, sizeof buf) == 8 && memcmp(buf, "shutdown", 8) == 0) {
            // Closed before the flag is set, so whoever sees the flag finds the port already
            // released.
            close(fd);
            arg->shutdown = 1;
            return nullptr;
        }
    }
}

int NRLSS_AlreadyRunning(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo("localhost", nullptr, &hints, &res) != 0 || !res) {
        close(fd);
        return 0;
    }
    // The AF_INET hint makes this an IPv4 address. It is copied out because freeaddrinfo releases
    // the list.
    sockaddr_in addr = *reinterpret_cast<sockaddr_in *>(res->ai_addr);
    freeaddrinfo(res);
    if (port < 1 || port > 65535)
        return 0;
    addr.sin_port = htons(uint16_t(port));
    // Any listener on the port counts as a running daemon. The probe sends nothing, so the control
    // thread reads zero bytes and goes back to accepting.
    int running = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 1 : 0;
    close(fd);
    return running;
}
