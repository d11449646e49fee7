// Shared pieces of the bridge tests: callback collectors and a fixture that
// leaves the process-wide facade released after every test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bridgecore/IZOLInteractive.h"
#include "bridgecore/bml.h"

struct OutputLine {
    ZOL_BML_COOKIE_T cookie;
    std::string text;
};

struct Notice {
    ZOL_BML_COOKIE_T cookie;
    int code;
    std::string text;
    void* udata;
};

struct AcmDone {
    ZOL_BML_COOKIE_T cookie, acm;
    int status, err;
    std::string text;
    void* udata;
};

// Everything the callbacks saw, in arrival order.
class Collector {
public:
    void Clear();
    void AddOutput(ZOL_BML_COOKIE_T c, const char* t);
    void AddNotice(ZOL_BML_COOKIE_T c, int code, const char* t, void* u);
    void AddDone(const AcmDone& d);
    std::vector<OutputLine> Outputs();
    std::vector<Notice> Notices();
    std::vector<AcmDone> Dones();
    // Waits until n done callbacks arrived; false on time-out.
    bool WaitDones(size_t n, int ms = 10000);

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<OutputLine> m_out;
    std::vector<Notice> m_notices;
    std::vector<AcmDone> m_dones;
};

extern Collector g_col;

extern "C" void TestOutputCB(ZOL_BML_COOKIE_T cookie, const char* text);
extern "C" void TestOutputCB2(ZOL_BML_COOKIE_T cookie, const char* text);
extern "C" void TestNoticeCB(ZOL_BML_COOKIE_T cookie, int notice, void* data, void* udata);
extern "C" void TestDoneCB(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T acm, ZOL_BML_ACMSTATUS_T status,
                           ZOL_BML_ERRCODE_T err, const char* text, void* udata);

class BmlTest : public ::testing::Test {
protected:
    void TearDown() override;

    // A wrapper of a client object, as the C interface makes them (routine
    // EXIT locked), with its interpreter started.
    ZOL_BML_COOKIE_T NewWrapper();
    // A bare in-process instance without routine locks, started.
    ZOL_BML_COOKIE_T NewInstance();
    // Forget a cookie the test released itself.
    void Forget(ZOL_BML_COOKIE_T c);
    void Keep(ZOL_BML_COOKIE_T c) { m_cookies.push_back(c); }
    static std::string LastError(int* code = nullptr);
    // The facade's interface, as the development layer receives it. Call it
    // before the test's first wrapper: it may re-initialise the facade.
    static IZOLInteractive* Ia();

    std::vector<ZOL_BML_COOKIE_T> m_cookies;
};

using Clock = std::chrono::steady_clock;
inline long MsSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}
