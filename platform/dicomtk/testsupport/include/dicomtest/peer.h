// Test support for the DICOM pair: DCMTK's tools as child processes, free
// loopback ports, and a scripted verification acceptor over dcmnet.
#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace peer {

int freePort();
std::string slurp(const std::string &path);

// A command running in the background with its output in a file; killed
// when the object goes away before it ended.
class Tool {
public:
    Tool(std::vector<std::string> argv, const std::string &outFile, const std::vector<std::string> &env = {});
    ~Tool();
    Tool(const Tool &) = delete;
    Tool &operator=(const Tool &) = delete;
    int wait(); // exit status, 128 + signal when killed
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Runs a command to its end; returns its exit status and fills its output.
int run(const std::vector<std::string> &argv, std::string *output = nullptr);

// Waits up to `seconds` for something to accept connections on the loopback port.
bool waitListening(int port, int seconds = 10);
// Waits up to `seconds` until nothing accepts connections on it any more.
bool waitClosed(int port, int seconds = 10);

// A verification acceptor on a loopback port, in a thread of the test:
// accepts any association proposing verification and answers each C-ECHO
// with `status`, or never when `silent` (it then keeps the association open
// until the peer gives up).
class EchoAcceptor {
public:
    EchoAcceptor(unsigned short status, bool silent = false);
    ~EchoAcceptor();
    EchoAcceptor(const EchoAcceptor &) = delete;
    EchoAcceptor &operator=(const EchoAcceptor &) = delete;
    int port() const { return m_port; }
    int echoes() const { return m_echoes.load(); }

private:
    void serve();
    int m_port = 0;
    unsigned short m_status;
    bool m_silent;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_echoes{0};
    void *m_net = nullptr;
    std::thread m_thread;
};

} // namespace peer
