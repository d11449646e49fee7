/*
 * Collects what the bridge reports through its callbacks and gives tests wrappers that are cleaned
 * up afterwards. The C callbacks write into the global g_col, possibly from a worker thread, and
 * tests read copies under the same mutex or wait for finished commands. The fixture records the
 * cookies it hands out, and TearDown releases them before it resets the facade and empties the
 * collector.
 */
#include "bml_fixture.h"

Collector g_col;

void Collector::Clear() {
    std::lock_guard<std::mutex> l(m_mu);
    m_out.clear();
    m_notices.clear();
    m_dones.clear();
}
void Collector::AddOutput(ZOL_BML_COOKIE_T c, const char* t) {
    std::lock_guard<std::mutex> l(m_mu);
    m_out.push_back({c, t ? t : ""});
}
void Collector::AddNotice(ZOL_BML_COOKIE_T c, int code, const char* t, void* u) {
    std::lock_guard<std::mutex> l(m_mu);
    m_notices.push_back({c, code, t ? t : "", u});
}
void Collector::AddDone(const AcmDone& d) {
    {
        // The lock is released before the notify, so a woken waiter does not block on it at once.
        std::lock_guard<std::mutex> l(m_mu);
        m_dones.push_back(d);
    }
    m_cv.notify_all();
}
std::vector<OutputLine> Collector::Outputs() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_out;
}
std::vector<Notice> Collector::Notices() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_notices;
}
std::vector<AcmDone> Collector::Dones() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_dones;
}
// n is the total since the last Clear, not the number of new entries: after a second command, wait
// for 2. Returns false on timeout.
bool Collector::WaitDones(size_t n, int ms) {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_dones.size() >= n; });
}

extern "C" void TestOutputCB(ZOL_BML_COOKIE_T cookie, const char* text) { g_col.AddOutput(cookie, text); }
// Stores the negated cookie, so a test with both callbacks registered can tell their lines apart.
extern "C" void TestOutputCB2(ZOL_BML_COOKIE_T cookie, const char* text) { g_col.AddOutput(-cookie, text); }
extern "C" void TestNoticeCB(ZOL_BML_COOKIE_T cookie, int notice, void* data, void* udata) {
    // data is read as text only for output notices; for other notices an empty text is stored.
    g_col.AddNotice(cookie, notice, notice == BML_CMDNOTICE_ZOLOUTPUT ? static_cast<const char*>(data) : "",
                    udata);
}
extern "C" void TestDoneCB(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T acm, ZOL_BML_ACMSTATUS_T status,
                           ZOL_BML_ERRCODE_T err, const char* text, void* udata) {
    g_col.AddDone({cookie, acm, status, err, text ? text : "", udata});
}

void BmlTest::TearDown() {
    // Releases in reverse order of creation. Clear comes last, because releasing can still trigger
    // callbacks that add entries.
    for (auto it = m_cookies.rbegin(); it != m_cookies.rend(); ++it) ZOL_BML_ReleaseWrapper(*it);
    m_cookies.clear();
    ZOL_BML_UnregisterOutputCallback(TestOutputCB);
    ZOL_BML_UnregisterOutputCallback(TestOutputCB2);
    ZOL_BML_Release();
    g_col.Clear();
}

ZOL_BML_COOKIE_T BmlTest::NewWrapper() {
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_INPROC, nullptr);
    EXPECT_GT(c, 0) << LastError();
    if (c <= 0) return c;
    // Recorded before the start, so the wrapper is released even if starting fails.
    m_cookies.push_back(c);
    EXPECT_EQ(ZOL_BML_StartZOLInstance(c), 0) << LastError();
    return c;
}

ZOL_BML_COOKIE_T BmlTest::NewInstance() {
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess(nullptr, nullptr);
    EXPECT_GT(c, 0) << LastError();
    if (c > 0) m_cookies.push_back(c);
    return c;
}

void BmlTest::Forget(ZOL_BML_COOKIE_T c) {
    for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it)
        if (*it == c) {
            m_cookies.erase(it);
            // erase invalidates the iterator, so the loop must not continue.
            return;
        }
}

std::string BmlTest::LastError(int* code) {
    ZOL_BML_ERRCODE_T e = 0;
    const char* t = ZOL_BML_GetLastError(&e);
    if (code) *code = e;
    return t ? t : "";
}

IZOLInteractive* BmlTest::Ia() {
    // Fetched once and kept for all later tests, so the interface pointer has to stay valid across
    // the Release in TearDown.
    static IZOLInteractive* s_ia = nullptr;
    if (!s_ia) {
        ZOL_BML_Release();
        BML_INIT_DATA dml{};
        dml.options = BML_INIT_OPT_CONTEXT;
        dml.context = BML_INIT_CTX_DML;
        EXPECT_EQ(ZOL_BML_Initialize(&dml), 0);
        s_ia = dml.pZOLInteractive;
    }
    return s_ia;
}
