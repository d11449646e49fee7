// Shared helpers of the devlink tests against real servers: a notice recorder
// that copies every notice's record, an answering thread, and a fixture that
// gives each test a private preference directory and a source file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlink/dml.h"

// One delivered notice with its record copied out.
struct Seen {
    ZOL_DML_PROCID* procid = nullptr;
    int code = 0;
    bool hasData = false;
    std::string text;   // the main text: output, prompt, file name, routine, ...
    std::string text2;  // a second text: module, title, condition, error text
    int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
    std::thread::id thread;
};

// Copies a development notice's record into a Seen.
Seen CopyNotice(ZOL_DML_PROCID* procid, DML_NOTICES_E code, void* data);

class NoticeLog {
public:
    void Add(const Seen& s);
    std::vector<Seen> Take();
    std::vector<Seen> Peek();
    // Waits until a notice with this code (for this handle, when given) has
    // arrived since the last Take; false after ms.
    bool WaitFor(int code, ZOL_DML_PROCID* procid = nullptr, int ms = 20000);
    // The number of command-complete notices seen since the last Take.
    int Completes(ZOL_DML_PROCID* procid = nullptr);

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
};

extern NoticeLog g_log;

// Questions are queued by the notice callback and answered from a thread of
// their own, as a development environment's user interface would.
class Answerer {
public:
    Answerer();
    ~Answerer();
    void Push(ZOL_DML_PROCID* procid, int code);
    // Answers for the questions: the line for input and program lines, the key.
    std::string ioLine = "typed input";
    std::deque<std::string> progLines;
    std::string key = "Q";
    int answersGiven();

private:
    void Run();
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<std::pair<ZOL_DML_PROCID*, int>> m_queue;
    bool m_stop = false;
    int m_given = 0;
    std::thread m_thread;
};

// Read by callbacks on any thread.
extern std::atomic<Answerer*> g_answerer;

// Records the notice; questions go to g_answerer when one exists.
extern "C" void RecordingNoticeCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data);

std::vector<int> Codes(const std::vector<Seen>& v, bool withOutput = false);
std::string Output(const std::vector<Seen>& v);
std::string LastError(ZOL_DML_PROCID* procid = nullptr, int* code = nullptr);

class DmlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A server process through devlink, registered for destruction.
    ZOL_DML_PROCID* NewProcess();
    std::string WriteTemp(const char* suffix, const std::string& text);

    std::string m_userDir;
    std::vector<ZOL_DML_PROCID*> m_procs;
    std::vector<std::string> m_files;
};

using Clock = std::chrono::steady_clock;
inline long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}
