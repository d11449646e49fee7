// A test client around libzol_ops: starts the real proxrun, sends commands,
// answers questions and keeps every notice and all output.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zolops/zol_ops.h>

// Tests that need a part of the interpreter which this tree lacks are skipped.
#define SKIP_WITHOUT_LANG()                                                                   \
    do {                                                                                      \
        if (!PROXRUN_HAVE_LANG) GTEST_SKIP() << "needs the Zol language (branch lang) in this tree"; \
    } while (0)
#define SKIP_WITHOUT_EXEC()                                                                   \
    do {                                                                                      \
        if (!PROXRUN_HAVE_EXEC) GTEST_SKIP() << "needs the executive (branch exec) in this tree"; \
    } while (0)

namespace proxrun_test {

constexpr uint32_t kInitBatch = 0x1000;
constexpr uint32_t kInitArgs = 0x20000;

// Everything the server writes on its standard output and error.
class OutputPipe {
public:
    ~OutputPipe();
    void Start(int fd);
    // All output written so far. Output that the server wrote before a reply
    // is in the pipe when the reply arrives, so calling this after a reply
    // gives at least that output.
    std::string Take();
    void Stop();

private:
    void ReadAvailable();  // with mu_ held
    int fd_ = -1;
    std::mutex mu_;
    std::string data_;
    std::atomic<bool> stop_{false};
    std::thread th_;
};

struct Reply {
    bool ok = false;
    ZOL_OPS_RSP_T code = ZOL_OPS_RSP_NONE;
    ZOL_OPS_ERRSTATE err{};
    std::unique_ptr<ZOL_OPS_RSPDATA> body = std::make_unique<ZOL_OPS_RSPDATA>();
};

struct Notice {
    ZOL_OPS_RSP_T code;
    std::unique_ptr<ZOL_OPS_RSPDATA> body;
};

struct Options {
    std::vector<ZOL_OPS_RSP_T> notices;
    uint32_t init_flags = 0;
    std::vector<std::string> args;  // with kInitArgs: argv[0] first
    uint32_t channel_options = 0;   // added to capture-to-pipe (and notices)
};

class Server {
public:
    explicit Server(Options o = {});
    ~Server();

    // Starts the server and waits for the start-up reply.
    bool Start();
    ZOL_OPS_STATE_PTR state() const { return st_; }
    pid_t pid() const { return pid_; }

    // Reads responses until `code`, recording notices and answering questions.
    // Gives up after `timeout_s` by shutting the channel down in abort mode.
    Reply Wait(ZOL_OPS_RSP_T code, int timeout_s = 30);
    // Sends a statement and waits for its reply.
    Reply Stmt(const std::string& text, bool nosave = false);
    bool Send(const std::string& text, bool nosave = false);
    // Orderly shutdown (mode 0); true on success.
    bool Shutdown();

    std::string Output() { return out_.Take(); }
    std::vector<Notice>& notices() { return notices_; }
    std::vector<ZOL_OPS_RSP_T> NoticeCodes() const;
    void ClearNotices() { notices_.clear(); }

    // Answers to questions.
    uint8_t exit_confirm = 1;
    uint8_t reset_confirm = 1;
    uint8_t more_choice = 1;
    uint32_t kbrd_char = 'A';
    std::string io_line = "42";
    std::deque<std::string> prog_lines;  // answered in turn; "END" once empty

private:
    bool Answer(ZOL_OPS_RSP_T code);

    Options opt_;
    ZOL_OPS_STATE_PTR st_ = nullptr;
    pid_t pid_ = -1;
    OutputPipe out_;
    std::vector<Notice> notices_;
};

// Source text in a new "/tmp/<stem>_XXXXXX.pro", removed again with the object.
class ProFile {
public:
    ProFile(const std::string& stem, const std::string& text);
    ~ProFile();
    ProFile(const ProFile&) = delete;
    ProFile& operator=(const ProFile&) = delete;
    // False when the file could not be written.
    bool ok() const { return !path_.empty(); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// True when the process is gone (or only a zombie is left).
bool ProcessGone(pid_t pid);
// Waits up to ms for ProcessGone.
bool WaitGone(pid_t pid, int ms);
// Open descriptors of this process, sorted.
std::vector<int> OpenFds();
// Descriptors of another process with their close-on-exec state.
std::map<int, bool> ProcessFds(pid_t pid);
std::string ProcessCwd(pid_t pid);

}  // namespace proxrun_test
