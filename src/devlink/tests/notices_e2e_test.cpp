// Translated notices of real servers through the exported functions: a lost
// server reported by handle, the failure that follows it, notices with no
// callback registered, and callbacks that register and unregister while
// notices of several processes are delivered on several threads.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlink/dml.h"
#include "testsupport/ChildServers.h"

namespace {

struct Seen {
    ZOL_DML_PROCID* procid;
    DML_NOTICES_E notice;
    bool hasData;
    std::string text;  // output, prompt, or the error text of a completed command
    int errcode = 0;
};

std::mutex g_mu;
std::vector<Seen> g_seen;

std::vector<Seen> Take() {
    std::lock_guard<std::mutex> l(g_mu);
    std::vector<Seen> out;
    out.swap(g_seen);
    return out;
}

extern "C" void RecordCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    Seen s{procid, notice, data != nullptr, "", 0};
    if (data) {
        if (notice == DML_NOTICE_ZOL_OUTPUT || notice == DML_NOTICE_PROMPT_CHANGE) {
            s.text = static_cast<const char*>(data);
        } else if (notice == DML_INOTICE_COMMAND_COMPLETE) {
            auto* d = static_cast<DML_INOTICE_DATA_COMMAND_COMPLETE*>(data);
            s.errcode = d->errcode;
            s.text = d->szError ? d->szError : "<null>";
        }
    }
    std::lock_guard<std::mutex> l(g_mu);
    g_seen.push_back(s);
}

std::string LastError(ZOL_DML_PROCID* procid = nullptr, int* code = nullptr) {
    const char* t = ZOL_DML_GetLastError(procid, code);
    return t ? t : "<null>";
}

class DevNotices : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/dln_user_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        userDir_ = dir;
        // Preferences a server commits land here, never in the user's home.
        setenv("ZOL_APP_USER_DIR", dir, 1);
        ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0) << LastError();
        ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(RecordCB), 0);
        Take();
    }
    void TearDown() override {
        for (ZOL_DML_PROCID* p : procs_) ZOL_DML_DestroyZOLProcess(p);
        ZOL_DML_UnregisterNoticeCallback(RecordCB);
        std::error_code ec;
        std::filesystem::remove_all(userDir_, ec);
    }
    ZOL_DML_PROCID* NewProcess() {
        ZOL_DML_PROCID* p = ZOL_DML_CreateZOLProcess(nullptr);
        EXPECT_NE(p, nullptr) << LastError();
        if (p) procs_.push_back(p);
        return p;
    }

    std::string userDir_;
    std::vector<ZOL_DML_PROCID*> procs_;
};

TEST_F(DevNotices, ALostServerIsReportedByHandleAndTheNextCommandFails) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "x = 1"), 0) << LastError(p);
    std::vector<int> pids = testsupport::LiveChildServers();
    ASSERT_EQ(pids.size(), 1u);
    Take();
    ASSERT_EQ(kill(pids[0], SIGKILL), 0);

    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        for (const Seen& s : Take()) {
            if (s.notice != DML_NOTICE_ZOL_PROCESS_IS_GONE) continue;
            gone = true;
            EXPECT_EQ(s.procid, p);
            EXPECT_FALSE(s.hasData);
        }
        if (!gone) usleep(10000);
    }
    ASSERT_TRUE(gone);

    // The next command completes with the process's error, which the library
    // then reports as its own.
    const int rc = ZOL_DML_ExecuteString(p, "x = 2");
    EXPECT_NE(rc, 0);
    std::vector<Seen> seen = Take();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().notice, DML_INOTICE_COMMAND_START);
    const Seen& done = seen.back();
    ASSERT_EQ(done.notice, DML_INOTICE_COMMAND_COMPLETE);
    EXPECT_NE(done.errcode, 0);
    EXPECT_NE(done.text, "<null>");
    EXPECT_FALSE(done.text.empty());
    int procCode = 0, libCode = 0;
    EXPECT_EQ(LastError(p, &procCode), done.text);
    EXPECT_EQ(procCode, done.errcode);
    EXPECT_EQ(LastError(nullptr, &libCode), done.text);
    EXPECT_EQ(libCode, done.errcode);
}

TEST_F(DevNotices, WithoutACallbackNoticesAreDroppedAndLaterOnesArrive) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZOL_DML_UnregisterNoticeCallback(RecordCB), 0);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "!PROMPT = 'Q> ' & PRINT, 'unheard'"), 0) << LastError(p);
    EXPECT_TRUE(Take().empty());

    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(RecordCB), 0);
    EXPECT_EQ(ZOL_DML_ExecuteString(p, "!PROMPT = 'R> ' & PRINT, 'heard'"), 0) << LastError(p);
    std::vector<Seen> seen = Take();
    std::string out;
    bool prompt = false;
    for (const Seen& s : seen) {
        EXPECT_EQ(s.procid, p);
        if (s.notice == DML_NOTICE_ZOL_OUTPUT) out += s.text;
        if (s.notice == DML_NOTICE_PROMPT_CHANGE) prompt = s.text == "R> ";
    }
    EXPECT_TRUE(prompt);
    EXPECT_NE(out.find("heard"), std::string::npos);
    EXPECT_EQ(out.find("unheard"), std::string::npos);
}

// Two processes run commands on two threads while a callback puts a second
// one on the list at each command's start and takes it off at its end, and a
// third thread registers and unregisters a function of its own. Deliveries
// stay one at a time, every command is bracketed, and the counts come out even.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_lateCalls{0};
std::atomic<int> g_otherCalls{0};
std::mutex g_countMu;
std::map<ZOL_DML_PROCID*, std::pair<int, int>> g_bracket;  // starts, completes

struct InDelivery {
    InDelivery() {
        if (g_inside.fetch_add(1) != 0) ++g_overlaps;
    }
    ~InDelivery() { g_inside.fetch_sub(1); }
};

extern "C" void LateCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) {
    InDelivery in;
    ++g_lateCalls;
}

extern "C" void OtherCB(ZOL_DML_PROCID*, DML_NOTICES_E, void*) {
    InDelivery in;
    ++g_otherCalls;
}

extern "C" void SwitchingCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void*) {
    InDelivery in;
    if (notice == DML_INOTICE_COMMAND_START) {
        ZOL_DML_RegisterNoticeCallback(LateCB);
        std::lock_guard<std::mutex> l(g_countMu);
        ++g_bracket[procid].first;
    } else if (notice == DML_INOTICE_COMMAND_COMPLETE) {
        ZOL_DML_UnregisterNoticeCallback(LateCB);
        std::lock_guard<std::mutex> l(g_countMu);
        ++g_bracket[procid].second;
    }
}

TEST_F(DevNotices, CallbacksRegisterDuringDeliveryWhileThreadsRunCommands) {
    ASSERT_EQ(ZOL_DML_UnregisterNoticeCallback(RecordCB), 0);  // only the callbacks below
    g_overlaps = 0;
    g_lateCalls = 0;
    g_otherCalls = 0;
    g_bracket.clear();
    ZOL_DML_PROCID* a = NewProcess();
    ZOL_DML_PROCID* b = NewProcess();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(SwitchingCB), 0);

    constexpr int kCommands = 15;
    auto work = [](ZOL_DML_PROCID* p) {
        for (int i = 0; i < kCommands; ++i)
            EXPECT_EQ(ZOL_DML_ExecuteString(p, "PRINT, 'one' & PRINT, 'two'"), 0) << LastError(p);
    };
    std::atomic<bool> stop{false};
    std::thread other([&stop] {
        while (!stop) {
            ZOL_DML_RegisterNoticeCallback(OtherCB);
            std::this_thread::yield();
            ZOL_DML_UnregisterNoticeCallback(OtherCB);
        }
    });
    std::thread ta(work, a), tb(work, b);
    ta.join();
    tb.join();
    stop = true;
    other.join();

    EXPECT_EQ(g_overlaps.load(), 0) << "two notices were delivered at once";
    {
        std::lock_guard<std::mutex> l(g_countMu);
        EXPECT_EQ(g_bracket[a], std::make_pair(kCommands, kCommands));
        EXPECT_EQ(g_bracket[b], std::make_pair(kCommands, kCommands));
    }
    // Registered after each start's list was taken, the late function heard
    // at least each command's output and end.
    EXPECT_GE(g_lateCalls.load(), 2 * kCommands);

    // Every registration was undone: nothing but the switching callback
    // hears the next command, and without it nothing does.
    ASSERT_EQ(ZOL_DML_UnregisterNoticeCallback(SwitchingCB), 0);
    const int late = g_lateCalls.load(), others = g_otherCalls.load();
    EXPECT_EQ(ZOL_DML_ExecuteString(a, "PRINT, 'last'"), 0) << LastError(a);
    EXPECT_EQ(g_lateCalls.load(), late);
    EXPECT_EQ(g_otherCalls.load(), others);
}

}  // namespace
