// Clients of the C interface on several threads sharing server names: each
// thread runs statements, exchanges values, runs asynchronous commands and
// aborts them, and destroys and remakes its wrapper while the others go on
// with theirs. Every value and result is checked against what the thread
// itself did.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bml_fixture.h"
#include "testsupport/ChildServers.h"

namespace {

// A wrapper's asynchronous command, as its done callback reports it.
struct AcmWait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    ZOL_BML_COOKIE_T acm = 0;
    int status = -1;

    bool Wait(int ms) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
};

extern "C" void WorkerDoneCB(ZOL_BML_COOKIE_T, ZOL_BML_COOKIE_T acm, ZOL_BML_ACMSTATUS_T status,
                             ZOL_BML_ERRCODE_T, const char*, void* udata) {
    auto* w = static_cast<AcmWait*>(udata);
    std::lock_guard<std::mutex> lock(w->mu);
    w->done = true;
    w->acm = acm;
    w->status = status;
    w->cv.notify_all();
}

// Another wrapper of the same name holds the interpreter for a moment: the
// call is tried again, for at most about 30 s.
template <class F>
int UntilFree(F call) {
    int rc = BML_ZOL_BUSY;
    for (int i = 0; i < 30000 && (rc = call()) == BML_ZOL_BUSY; ++i) usleep(1000);
    return rc;
}

// One thread's work; failures are collected, not asserted, on the thread.
class Worker {
public:
    Worker(int id, const char* name, int rounds) : m_id(id), m_name(name), m_rounds(rounds) {}

    // Each round with a wrapper of its own: made, used once, destroyed.
    void RunShortLived() {
        for (int r = 0; r < m_rounds && m_failures.empty(); ++r) {
            if (!Make()) return;
            Exchange(r);
            Check(ZOL_BML_DestroyZOLProcess(m_c) == 0, "destroy");
            m_c = 0;
        }
    }

    void Run() {
        for (int r = 0; r < m_rounds && m_failures.empty(); ++r) {
            if (!m_c && !Make()) return;
            Exchange(r);
            if (r % 3 == 1) Async(r);
            if (r % 8 == 5) AbortOne();
            if (r % 2 == 1) {
                // Destroyed every two rounds, remade at the start of the next.
                Check(ZOL_BML_DestroyZOLProcess(m_c) == 0, "destroy");
                m_c = 0;
            }
        }
        if (m_c) ZOL_BML_DestroyZOLProcess(m_c);
        m_c = 0;
    }
    const std::vector<std::string>& Failures() const { return m_failures; }

private:
    bool Check(bool ok, const std::string& what) {
        if (!ok) m_failures.push_back("thread " + std::to_string(m_id) + ": " + what);
        return ok;
    }
    std::string Var(const char* stem) const { return std::string(stem) + std::to_string(m_id); }

    bool Make() {
        m_c = ZOL_BML_CreateZOLProcess(m_name, nullptr);
        if (!Check(m_c > 0, "create")) return false;
        ZOL_BML_ACM_RegisterCmdDoneCallback(m_c, WorkerDoneCB, &m_wait);
        return true;
    }

    void Exchange(int r) {
        if (!Check(UntilFree([&] { return ZOL_BML_BeginTransaction(m_c); }) == 0, "begin")) return;
        const long long v = m_id * 1000003LL + r;
        ZOL_VARIABLE x{};
        x.type = ZOL_TYP_LONG64;
        x.value.l64 = v;
        const std::string tv = Var("TV"), tv3 = tv + "_3";
        int rc = ZOL_BML_SetZOLVariable(m_c, tv.c_str(), &x);
        Check(rc == 0, "set " + tv + " rc " + std::to_string(rc));
        rc = ZOL_BML_ExecuteString(m_c, (tv3 + " = " + tv + " * 3LL").c_str());
        Check(rc == 0, "statement rc " + std::to_string(rc));
        ZOL_VPTR got = ZOL_BML_GetZOLVariable(m_c, tv3.c_str());
        Check(got && got->type == ZOL_TYP_LONG64 && got->value.l64 == 3 * v,
              "value of " + tv3 + " round " + std::to_string(r));

        const std::string text = "thread " + std::to_string(m_id) + " round " + std::to_string(r);
        ZOL_VARIABLE s{};
        s.type = ZOL_TYP_STRING;
        s.value.str.s = const_cast<char*>(text.c_str());
        s.value.str.slen = static_cast<ZOL_STRING_SLEN_T>(text.size());
        const std::string ts = Var("TS");
        Check(ZOL_BML_SetZOLVariable(m_c, ts.c_str(), &s) == 0, "set " + ts);
        got = ZOL_BML_GetZOLVariable(m_c, ts.c_str());
        Check(got && got->type == ZOL_TYP_STRING &&
                  std::string(got->value.str.s ? got->value.str.s : "", static_cast<size_t>(got->value.str.slen)) ==
                      text,
              "text of " + ts);

        // A failing statement fails for this thread, with an interpreter code.
        rc = ZOL_BML_ExecuteString(m_c, (Var("TE") + " = " + Var("undefined_") + " + 1").c_str());
        Check(rc < 0 && rc != BML_ZOL_BUSY && rc != BML_ZOL_ABORTED, "failing statement rc " + std::to_string(rc));
        ZOL_BML_EndTransaction(m_c);
    }

    bool RunAcm(const std::string& stmt, ZOL_BML_COOKIE_T* acm) {
        {
            std::lock_guard<std::mutex> lock(m_wait.mu);
            m_wait.done = false;
        }
        const int rc = UntilFree([&] { return ZOL_BML_ACM_ExecuteString(m_c, stmt.c_str(), acm); });
        return Check(rc == 0, "asynchronous " + stmt + " rc " + std::to_string(rc));
    }

    void Async(int r) {
        const long long v = m_id * 7919LL + r;
        const std::string ta = Var("TA");
        ZOL_BML_COOKIE_T acm = 0;
        if (!RunAcm(ta + " = " + std::to_string(v) + "LL", &acm)) return;
        if (!Check(m_wait.Wait(60000), "asynchronous command never done")) return;
        Check(m_wait.acm == acm && m_wait.status == BML_ACM_COMPLETED,
              "asynchronous status " + std::to_string(m_wait.status));
        if (!Check(UntilFree([&] { return ZOL_BML_BeginTransaction(m_c); }) == 0, "begin after command")) return;
        ZOL_VPTR got = ZOL_BML_GetZOLVariable(m_c, ta.c_str());
        Check(got && got->type == ZOL_TYP_LONG64 && got->value.l64 == v, "value of " + ta);
        ZOL_BML_EndTransaction(m_c);
    }

    void AbortOne() {
        ZOL_BML_COOKIE_T acm = 0;
        if (!RunAcm("WHILE 1 DO " + Var("spin") + " = 1", &acm)) return;
        const int rc = ZOL_BML_ACM_Abort(m_c, acm);
        Check(rc == 0, "abort rc " + std::to_string(rc));
        if (!Check(m_wait.Wait(60000), "aborted command never done")) return;
        Check(m_wait.acm == acm && m_wait.status == BML_ACM_ABORTED,
              "aborted status " + std::to_string(m_wait.status));
    }

    const int m_id;
    const char* m_name;
    const int m_rounds;
    ZOL_BML_COOKIE_T m_c = 0;
    AcmWait m_wait;
    std::vector<std::string> m_failures;
};

void RunWorkers(int threads, const std::vector<const char*>& names, int rounds, bool shortLived = false) {
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < threads; ++i)
        workers.push_back(std::make_unique<Worker>(i, names[static_cast<size_t>(i) % names.size()], rounds));
    std::vector<std::thread> running;
    for (auto& w : workers) running.emplace_back([&w, shortLived] { shortLived ? w->RunShortLived() : w->Run(); });
    for (auto& t : running) t.join();
    for (auto& w : workers)
        for (const std::string& f : w->Failures()) ADD_FAILURE() << f;
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

class OpsThreads : public BmlTest {};

}  // namespace

// Two threads on each of two names: each name's last wrapper goes often, and
// a wrapper made while it is being destroyed must join the live server or
// start a new one, never the dying one; nobody waits for a reply that never
// comes.
TEST_F(OpsThreads, PairsOnTwoNamesWithWrappersDestroyedAndRemade) {
    RunWorkers(4, {"THR_PAIR_A", "THR_PAIR_B"}, 40);
}

// Wrappers that live for one exchange each, on three threads of one name:
// the last one of the name is destroyed again and again while another is
// being made.
TEST_F(OpsThreads, ShortLivedWrappersOfOneName) { RunWorkers(4, {"THR_SHORT"}, 60, true); }

// Six threads on two names.
TEST_F(OpsThreads, SharedNamesWithWrappersDestroyedAndRemade) {
    RunWorkers(6, {"THR_SHARED_A", "THR_SHARED_B"}, 16);
}

// Eight threads on one name: the busiest sharing of one interpreter.
TEST_F(OpsThreads, EightThreadsOnOneName) { RunWorkers(8, {"THR_ONE"}, 8); }

// ---------------------------------------------------------------- wrappers of one name without transactions

namespace {

// What each worker is doing, for the watchdog's report.
struct Progress {
    std::atomic<const char*> call{"starting"};
    std::atomic<int> round{0};
};

// Runs the bodies on threads of their own. A call that has not returned
// within the limit ends the test program with a report of where each worker
// is, rather than leaving it hanging.
void RunWatched(std::vector<std::function<void()>> bodies, std::vector<Progress>& progress, int seconds) {
    std::mutex mu;
    std::condition_variable cv;
    size_t left = bodies.size();
    std::vector<std::thread> running;
    for (auto& body : bodies)
        running.emplace_back([&, body] {
            body();
            std::lock_guard<std::mutex> lock(mu);
            --left;
            cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(mu);
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return left == 0; })) {
            for (size_t i = 0; i < progress.size(); ++i)
                fprintf(stderr, "watchdog: worker %zu still in %s (round %d) after %d s\n", i,
                        progress[i].call.load(), progress[i].round.load(), seconds);
            fflush(stderr);
            std::_Exit(1);
        }
    }
    for (auto& t : running) t.join();
}

enum class Tx { None, All, Mixed };

struct SharingCase {
    const char* name;  // null: the in-process interpreter
    int threads;
    int rounds;
    Tx tx;
};

// Calls refused as busy are tried again (for at most about 30 s); how often
// that happened is counted.
template <class F>
int Retried(F call, std::atomic<int>& busy) {
    int rc = BML_ZOL_BUSY;
    for (int i = 0; i < 30000 && (rc = call()) == BML_ZOL_BUSY; ++i) {
        ++busy;
        usleep(i < 100 ? 0 : 1000);
    }
    return rc;
}

// One thread on its own wrapper of the shared name: values of its own set
// and read back through statements and through the variable exchange, and a
// statement that fails. Inside a transaction of all-transaction sharing no
// call is refused; every other call may be, and is tried again.
void ShareName(const SharingCase& k, int id, Progress& p, std::vector<std::string>& failures,
               std::atomic<int>& busy) {
    auto check = [&](bool ok, const std::string& what) {
        if (!ok && failures.size() < 20)
            failures.push_back("thread " + std::to_string(id) + " round " + std::to_string(p.round) + ": " +
                               what);
        return ok;
    };
    p.call = "create";
    const ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess(k.name, nullptr);
    const char* label = k.name ? k.name : "in process";
    if (!check(c > 0, "create")) return;
    const bool tx = k.tx == Tx::All || (k.tx == Tx::Mixed && id % 2 == 0);
    const std::string v = "v" + std::to_string(id), w = "w" + std::to_string(id);
    for (int r = 0; r < k.rounds && failures.empty(); ++r) {
        p.round = r;
        std::atomic<int> refusedInTx{0};
        std::atomic<int>& counter = tx && k.tx == Tx::All ? refusedInTx : busy;
        if (tx) {
            p.call = "BeginTransaction";
            if (!check(Retried([&] { return ZOL_BML_BeginTransaction(c); }, busy) == 0, "begin")) break;
        }
        const long k1 = 1000L * id + r;
        p.call = "ExecuteString (succeeds)";
        int rc =
            Retried([&] { return ZOL_BML_ExecuteString(c, (v + " = " + std::to_string(k1) + "L").c_str()); },
                    counter);
        check(rc == 0, "statement rc " + std::to_string(rc));

        p.call = "ExecuteString (fails)";
        rc = Retried([&] { return ZOL_BML_ExecuteString(c, (w + " = undefined_" + v + " + 1").c_str()); },
                     counter);
        check(rc < 0 && rc != BML_ZOL_BUSY && rc != BML_ZOL_ABORTED,
              "failing statement rc " + std::to_string(rc));

        p.call = "SetZOLVariable";
        ZOL_VARIABLE x{};
        x.type = ZOL_TYP_LONG;
        x.value.l = static_cast<ZOL_LONG>(k1 + 1);
        rc = Retried([&] { return ZOL_BML_SetZOLVariable(c, w.c_str(), &x); }, counter);
        check(rc == 0, "set rc " + std::to_string(rc));

        // The value read is this thread's own, whatever ran between. (A value
        // fetched outside a transaction lives only until a transaction of the
        // name ends, and one of the in-process interpreter is its own
        // variable, which other threads' statements may move: neither is
        // read outside a transaction when others may run.)
        if (tx || (k.tx == Tx::None && k.name)) {
            p.call = "GetZOLVariable";
            ZOL_VPTR got = nullptr;
            for (int i = 0; i < 30000 && !(got = ZOL_BML_GetZOLVariable(c, v.c_str())); ++i) {
                ++counter;
                usleep(i < 100 ? 0 : 1000);
            }
            check(got && got->type == ZOL_TYP_LONG && got->value.l == k1, "value of " + v);
        }

        p.call = "ExecuteString (checks)";
        rc = Retried(
            [&] {
                return ZOL_BML_ExecuteString(
                    c,
                    ("IF " + w + " NE " + std::to_string(k1 + 1) + "L THEN MESSAGE, 'wrong value'").c_str());
            },
            counter);
        check(rc == 0, "the value set is read in the interpreter, rc " + std::to_string(rc));
        if (tx) {
            p.call = "EndTransaction";
            ZOL_BML_EndTransaction(c);
        }
        check(refusedInTx == 0, "a call inside a transaction was refused as busy");
    }
    p.call = "DestroyZOLProcess";
    check(ZOL_BML_DestroyZOLProcess(c) == 0, std::string("destroy ") + label);
    p.call = "done";
}

std::atomic<ZOL_BML_COOKIE_T> g_nestCookie{0};
std::atomic<int> g_nestRc{1};
std::atomic<int> g_nestCalls{0};

// Calls the bridge from the server's output thread while the statement that
// printed is still being completed.
extern "C" void NestingOutputCB(ZOL_BML_COOKIE_T c, const char*) {
    if (c != g_nestCookie.load()) return;
    ++g_nestCalls;
    g_nestRc = ZOL_BML_ExecuteString(c, "nested = 1");
}

void RunSharing(const SharingCase* cases, size_t n) {
    for (const SharingCase& k : std::vector<SharingCase>(cases, cases + n)) {
        const char* label = k.name ? k.name : "in process";
        SCOPED_TRACE(label);
        std::vector<Progress> progress(static_cast<size_t>(k.threads));
        std::vector<std::vector<std::string>> failures(static_cast<size_t>(k.threads));
        std::atomic<int> busy{0};
        std::vector<std::function<void()>> bodies;
        for (int i = 0; i < k.threads; ++i)
            bodies.push_back([&, i] {
                const size_t at = static_cast<size_t>(i);
                ShareName(k, i, progress[at], failures[at], busy);
            });
        RunWatched(bodies, progress, 120);
        for (const auto& f : failures)
            for (const std::string& s : f) ADD_FAILURE() << s;
        printf("%s (%d threads): %d calls refused as busy and tried again\n", label, k.threads, busy.load());
    }
}

}  // namespace

// Threads on wrappers of their own of one server name, with and without
// transactions: no command overtakes another on the server's channel, a call
// that meets another wrapper's command is refused as busy, and every call
// returns.
TEST_F(OpsThreads, WrappersOfOneNameWithAndWithoutTransactions) {
    const SharingCase cases[] = {
        {"THR_NOTX_TWO", 2, 60, Tx::None},
        {"THR_NOTX_FOUR", 4, 30, Tx::None},
        {"THR_TX_FOUR", 4, 30, Tx::All},
        {"THR_MIXED_FOUR", 4, 30, Tx::Mixed},
    };
    RunSharing(cases, sizeof cases / sizeof cases[0]);
    EXPECT_TRUE(testsupport::WaitLiveChildServers(0));
}

// The same for wrappers of the in-process interpreter: one thread at a time
// in the core, the others refused as busy.
TEST_F(OpsThreads, InProcessWrappersWithAndWithoutTransactions) {
    const SharingCase cases[] = {
        {nullptr, 4, 30, Tx::None},
        {nullptr, 4, 30, Tx::All},
        {nullptr, 4, 30, Tx::Mixed},
    };
    RunSharing(cases, sizeof cases / sizeof cases[0]);
}

// A statement from a callback on the server's own output thread cannot run
// while the statement that printed waits for that very thread: it is refused
// as busy, and both return.
TEST_F(OpsThreads, StatementFromOutputCallbackIsRefusedAsBusy) {
    const ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("THR_NEST", nullptr);
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    g_nestCookie = c;
    g_nestRc = 1;
    g_nestCalls = 0;
    ZOL_BML_RegisterOutputCallback(NestingOutputCB);
    std::vector<Progress> progress(1);
    int rc = -1;
    RunWatched({[&] {
                   progress[0].call = "ExecuteString (prints)";
                   ZOL_BML_BeginTransaction(c);
                   rc = ZOL_BML_ExecuteString(c, "PRINT, 'to the callback'");
                   ZOL_BML_EndTransaction(c);
               }},
               progress, 60);
    ZOL_BML_UnregisterOutputCallback(NestingOutputCB);
    g_nestCookie = 0;
    EXPECT_EQ(rc, 0) << LastError();
    EXPECT_GE(g_nestCalls.load(), 1);
    EXPECT_EQ(g_nestRc.load(), BML_ZOL_BUSY);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "after = 2"), 0) << LastError();
}

// One wrapper used from two threads: while one thread's statement runs, the
// other's statements and variable reads are refused as busy (never reported
// as a failed statement or an undefined variable), and a value read when
// the interpreter is free is the one set.
TEST_F(OpsThreads, OneWrapperOnTwoThreadsIsRefusedAsBusy) {
    const char* names[] = {"THR_SAMEW", nullptr};
    for (const char* name : names) {
        SCOPED_TRACE(name ? name : "in process");
        const ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess(name, nullptr);
        ASSERT_GT(c, 0) << LastError();
        ASSERT_EQ(ZOL_BML_ExecuteString(c, "xdef = 42L"), 0) << LastError();
        std::atomic<bool> running{true};
        std::vector<Progress> progress(2);
        int waitRc = 1;
        std::string waitErr;
        std::vector<std::string> wrong;
        int busyStmt = 0, busyGet = 0;
        RunWatched({[&] {
                        progress[0].call = "ExecuteString (WAIT)";
                        std::atomic<int> refused{0};
                        waitRc = Retried([&] { return ZOL_BML_ExecuteString(c, "WAIT, 1.5"); }, refused);
                        waitErr = LastError();
                        running = false;
                    },
                    [&] {
                        while (running) {
                            progress[1].call = "ExecuteString";
                            int code = 0;
                            int rc = ZOL_BML_ExecuteString(c, "ydef = 1");
                            if (rc == BML_ZOL_BUSY)
                                ++busyStmt;
                            else if (rc != 0 && wrong.size() < 5)
                                wrong.push_back("statement rc " + std::to_string(rc) + ": " + LastError());
                            progress[1].call = "GetZOLVariable";
                            ZOL_VPTR v = ZOL_BML_GetZOLVariable(c, "xdef");
                            std::string text = LastError(&code);
                            if (!v && code == BML_ZOL_BUSY)
                                ++busyGet;
                            else if ((!v || v->type != ZOL_TYP_LONG || v->value.l != 42) && wrong.size() < 5)
                                wrong.push_back("read of xdef: code " + std::to_string(code) + ": " + text);
                            usleep(2000);
                        }
                    }},
                   progress, 60);
        for (const std::string& s : wrong) ADD_FAILURE() << s;
        EXPECT_EQ(waitRc, 0) << waitErr;
        EXPECT_GT(busyStmt, 0);
        EXPECT_GT(busyGet, 0);
        ZOL_VPTR v = ZOL_BML_GetZOLVariable(c, "xdef");
        ASSERT_NE(v, nullptr) << LastError();
        EXPECT_EQ(v->value.l, 42);
        EXPECT_EQ(ZOL_BML_DestroyZOLProcess(c), 0);
    }
}

// A server killed while one wrapper's statement holds its channel: that
// statement fails, and the other wrapper of the name, refused as busy
// meanwhile, is told the server is gone rather than busy for ever.
TEST_F(OpsThreads, ServerKilledWhileItsChannelIsHeld) {
    const ZOL_BML_COOKIE_T a = ZOL_BML_CreateZOLProcess("THR_KILLHELD", nullptr);
    const ZOL_BML_COOKIE_T b = ZOL_BML_CreateZOLProcess("THR_KILLHELD", nullptr);
    ASSERT_GT(a, 0) << LastError();
    ASSERT_GT(b, 0) << LastError();
    Keep(a);
    Keep(b);
    const auto servers = testsupport::ChildServers();
    ASSERT_EQ(servers.size(), 1u);
    std::atomic<bool> inside{false};
    std::atomic<int> rcA{1};
    std::vector<Progress> progress(2);
    int rcB = 1, busyB = 0;
    RunWatched({[&] {
                    progress[0].call = "ExecuteString (WAIT)";
                    std::atomic<int> refused{0};
                    rcA = Retried([&] { return ZOL_BML_ExecuteString(a, "WAIT, 60"); }, refused);
                },
                [&] {
                    // Busy once the other statement is in; then the kill.
                    progress[1].call = "ExecuteString (busy)";
                    for (int i = 0; i < 20000 && !inside; ++i) {
                        if (ZOL_BML_ExecuteString(b, "x = 1") == BML_ZOL_BUSY) inside = true;
                        usleep(1000);
                    }
                    if (!inside) return;
                    kill(servers[0].pid, SIGKILL);
                    progress[1].call = "ExecuteString (after the kill)";
                    for (int i = 0; i < 10000; ++i) {
                        rcB = ZOL_BML_ExecuteString(b, "x = 2");
                        if (rcB != BML_ZOL_BUSY) break;
                        ++busyB;
                        usleep(1000);
                    }
                }},
               progress, 60);
    ASSERT_TRUE(inside.load());
    EXPECT_NE(rcA.load(), 0);
    EXPECT_NE(rcA.load(), BML_ZOL_BUSY);
    EXPECT_NE(rcB, 0);
    EXPECT_NE(rcB, BML_ZOL_BUSY) << "still busy after " << busyB << " tries";
    // A wrapper made now starts a new server.
    const ZOL_BML_COOKIE_T d = ZOL_BML_CreateZOLProcess("THR_KILLHELD", nullptr);
    ASSERT_GT(d, 0) << LastError();
    Keep(d);
    EXPECT_EQ(ZOL_BML_ExecuteString(d, "x = 3"), 0) << LastError();
}

namespace {
IZOLInteractive* g_cbIa = nullptr;
std::atomic<ZOL_BML_COOKIE_T> g_cbOuter{0}, g_cbOther{0};
std::atomic<int> g_cbRc{1};

// Asks for a server whose channel another thread holds, from the output of
// an in-process statement.
extern "C" void RefusedInsideOutputCB(ZOL_BML_COOKIE_T c, const char*) {
    if (c != g_cbOuter.load()) return;
    g_cbRc = g_cbIa->ClearRecallHistory(g_cbOther.load());
}
}  // namespace

// A call refused as busy inside a callback does not make the failure of the
// statement whose output it handled a busy refusal.
TEST_F(OpsThreads, RefusalInsideACallbackIsNotTheStatementsError) {
    IZOLInteractive* ia = Ia();
    ASSERT_NE(ia, nullptr);
    const ZOL_BML_COOKIE_T other = ia->CreateZolProcess("THR_CB_BUSY", nullptr);
    ASSERT_GT(other, 0) << LastError();
    Keep(other);
    const ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_GT(c, 0) << LastError();
    // The statement is tried again while the polls below hold the channel.
    std::thread waiting([&] {
        std::atomic<int> refused{0};
        Retried([&] { return ia->ExecuteString(other, "WAIT, 3", nullptr); }, refused);
    });
    bool busy = false;
    for (int i = 0; i < 20000 && !busy; ++i) {
        busy = ia->ClearRecallHistory(other) == BML_ZOL_BUSY;
        if (!busy) usleep(1000);
    }
    g_cbIa = ia;
    g_cbOther = other;
    g_cbOuter = c;
    g_cbRc = 1;
    ZOL_BML_RegisterOutputCallback(RefusedInsideOutputCB);
    ZOL_BML_BeginTransaction(c);
    const int rc = ZOL_BML_ExecuteString(c, "PRINT, 'first' & MESSAGE, 'its own failure'");
    int code = 0;
    const std::string text = LastError(&code);
    ZOL_BML_EndTransaction(c);
    ZOL_BML_UnregisterOutputCallback(RefusedInsideOutputCB);
    g_cbOuter = 0;
    waiting.join();
    ASSERT_TRUE(busy);
    EXPECT_EQ(g_cbRc.load(), BML_ZOL_BUSY);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, BML_ZOL_BUSY) << text;
    EXPECT_NE(text.find("its own failure"), std::string::npos) << text;
}
