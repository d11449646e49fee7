// Clients of the C interface on several threads sharing server names: each
// thread runs statements, exchanges values, runs asynchronous commands and
// aborts them, and destroys and remakes its wrapper while the others go on
// with theirs. Every value and result is checked against what the thread
// itself did.
#include <string.h>
#include <unistd.h>

#include <condition_variable>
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
