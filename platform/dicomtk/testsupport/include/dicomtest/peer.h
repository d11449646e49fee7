// Test support for the DICOM pair: DCMTK's tools as child processes, free
// loopback ports, and a scripted verification acceptor over dcmnet.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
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

// An acceptor's network on a free loopback port (null when none could be
// had), and its end: the serving thread stopped and joined, the network dropped.
void *openAcceptorNetwork(int &port);
void closeAcceptor(std::atomic<bool> &stop, std::thread &thread, void *network);
// The next association proposed on an acceptor's network within a second;
// null when none came (one that broke off is dropped).
void *nextAssociation(void *network);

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

// A scripted query/retrieve and storage acceptor on a loopback port, in a
// thread of the test. Each C-FIND and C-MOVE request is answered with the
// script's replies in order; each C-STORE with the next store status (the
// last one repeats). It records what it receives.
struct Reply {
    // A status to send; kSilent says nothing more (the association stays
    // until the peer gives up), kAbort aborts the association.
    Reply(unsigned s, int delay = 0, std::map<unsigned, std::string> ident = {}, int done = -1)
        : status(s), delayMs(delay), identifier(std::move(ident)), completed(done)
    {
    }
    unsigned status;
    int delayMs;
    std::map<unsigned, std::string> identifier; // of a pending C-FIND response: tag -> value
    int completed;                              // of a C-MOVE response: (0000,1021) when not negative
    static constexpr unsigned kSilent = 0x10000, kAbort = 0x10001;
};

struct Script {
    std::vector<Reply> find, move;
    // A C-CANCEL received while replies are pending ends them with FE00H.
    bool honourCancel = true;
    std::vector<unsigned> store = {0};
    // Transfer syntaxes accepted for storage contexts, in order of preference.
    std::vector<std::string> storeSyntaxes = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"};
    std::string storeDir; // received data sets are written here when set
};

class ScriptedPeer {
public:
    explicit ScriptedPeer(Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;
    int port() const { return m_port; }
    int associations() const { return m_associations.load(); }
    int aborts() const { return m_aborts.load(); }
    int releases() const { return m_releases.load(); }
    // Of each request: its Message ID; of each cancel: the Message ID it names.
    std::vector<int> requestIds() const;
    std::vector<int> cancelIds() const;
    // Each received identifier as "(gggg,eeee)=value" lines.
    std::vector<std::string> identifiers() const;
    // Each stored object: its file (when storeDir is set) and the syntax it came in.
    std::vector<std::string> storedSyntaxes() const;
    std::vector<std::string> storedFiles() const;

private:
    void serve();
    void handle(void *assoc);
    bool replies(void *assoc, unsigned char presId, int msgId, const std::string &sopClass, bool move);
    bool pollCancel(void *assoc);
    int m_port = 0;
    Script m_script;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_associations{0}, m_aborts{0}, m_releases{0};
    mutable std::mutex m_lock;
    std::vector<int> m_requestIds, m_cancelIds;
    std::vector<std::string> m_identifiers, m_storedSyntaxes, m_storedFiles;
    size_t m_storeIndex = 0;
    bool m_cancelled = false;
    void *m_net = nullptr;
    std::thread m_thread;
};

} // namespace peer
