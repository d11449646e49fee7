/*
 * Copies devlink notices into records that outlive the callback, and answers the server's
 * questions from a second thread. RecordingNoticeCB stores each notice in g_log and, for a
 * question, queues the handle and code on the Answerer, whose thread replies through the
 * ZOL_DML_Answer calls. Tests read g_log from their own thread, so the log and the queue each have
 * a mutex and a condition variable. DmlTest sets this up before a test and takes it down in a
 * fixed order.
 */
#include "dml_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>

#include "testsupport/TempFiles.h"

NoticeLog g_log;
// Null except between SetUp and TearDown; the callback then records questions without answering
// them.
std::atomic<Answerer*> g_answerer{nullptr};

namespace {
std::string Str(const char* s) { return s ? s : ""; }
}  // namespace

// The meaning of text and n1 to n4 depends on the code. A code without a case still yields the
// handle, hasData and the delivering thread.
Seen CopyNotice(ZOL_DML_PROCID* procid, DML_NOTICES_E code, void* data) {
    Seen s;
    s.procid = procid;
    s.code = code;
    s.hasData = data != nullptr;
    s.thread = std::this_thread::get_id();
    if (!data) return s;
    switch (code) {
        case DML_NOTICE_ZOL_OUTPUT:
        case DML_NOTICE_READ_IO_LINE:
        case DML_NOTICE_READ_PROGRAM_LINE:
        case DML_NOTICE_PROMPT_CHANGE:
        case DML_NOTICE_PATH_CHANGE:
        case DML_NOTICE_WORKINGDIR_CHANGE:
        case DML_NOTICE_DELVAR:
            // For these codes data is the string itself, not a record holding one.
            s.text = static_cast<const char*>(data);
            break;
        case DML_NOTICE_GET_KEYBOARD:
            s.n1 = static_cast<DML_NOTICE_DATA_GETKEYBOARD*>(data)->shouldWait;
            break;
        case DML_NOTICE_NEW_ZOL_ROUTINE: {
            auto* d = static_cast<DML_NOTICE_DATA_NEW_ZOL_ROUTINE*>(data);
            s.text = Str(d->routine);
            s.n1 = d->isSysFunc;
            s.n2 = d->isFunc;
            break;
        }
        case DML_NOTICE_MODAL_MESSAGE: {
            auto* d = static_cast<DML_NOTICE_DATA_MODAL_MESSAGE*>(data);
            s.text = Str(d->text);
            s.text2 = Str(d->title);
            s.n1 = d->isInfo;
            s.n2 = d->willExit;
            break;
        }
        case DML_NOTICE_OPEN_FILE:
            s.text = Str(static_cast<DML_NOTICE_DATA_OPEN_FILE*>(data)->fname);
            break;
        case DML_NOTICE_COMPILE_OPEN_FILE:
            s.text = Str(static_cast<DML_NOTICE_DATA_COMPILE_OPEN_FILE*>(data)->fname);
            break;
        case DML_NOTICE_HELPTOPIC:
            s.text = Str(static_cast<DML_NOTICE_DATA_HELPTOPIC*>(data)->topic);
            break;
        case DML_NOTICE_DBG_SHOW_BREAKPOINT:
        case DML_NOTICE_DBG_BREAKPOINT_MOVED:
        case DML_NOTICE_DBG_INTERP_STOPPED_AT:
        case DML_NOTICE_DBG_COMPILE_ERR_BEGIN:
        case DML_NOTICE_DBG_COMPILE_ERR_END: {
            auto* d = static_cast<DML_NOTICE_DATA_DEBUG_INFO*>(data);
            s.text = Str(d->fname);
            // "<null>" keeps an absent condition distinct from an empty one.
            s.text2 = code == DML_NOTICE_DBG_SHOW_BREAKPOINT ? (d->break_cond ? d->break_cond : "<null>")
                                                              : Str(d->module);
            s.n1 = code == DML_NOTICE_DBG_BREAKPOINT_MOVED ? d->old_lineno : d->lineno;
            s.n2 = code == DML_NOTICE_DBG_BREAKPOINT_MOVED ? d->new_lineno : d->break_flags;
            s.n3 = code == DML_NOTICE_DBG_INTERP_STOPPED_AT ? d->errcode : d->charno;
            s.n4 = d->break_once;
            break;
        }
        case DML_INOTICE_COMMAND_COMPLETE: {
            auto* d = static_cast<DML_INOTICE_DATA_COMMAND_COMPLETE*>(data);
            s.n1 = d->errcode;
            s.text2 = d->szError ? d->szError : "<null>";
            s.text = d->szTimestamp ? d->szTimestamp : "<null>";
            break;
        }
        default:
            break;
    }
    return s;
}

void NoticeLog::Add(const Seen& s) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_seen.push_back(s);
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    m_cv.notify_all();
}

std::vector<Seen> NoticeLog::Take() {
    std::lock_guard<std::mutex> l(m_mu);
    std::vector<Seen> out;
    // The swap returns and empties the log under one lock, so a notice arriving meanwhile falls
    // into this result or the next, never both or neither.
    out.swap(m_seen);
    return out;
}

std::vector<Seen> NoticeLog::Peek() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_seen;
}

// Scans the whole log, so a notice that arrived before the call also counts; call Take first to
// wait for a new one. The match stays in the log.
bool NoticeLog::WaitFor(int code, ZOL_DML_PROCID* procid, int ms) {
    std::unique_lock<std::mutex> l(m_mu);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
        for (const Seen& s : m_seen)
            if (s.code == code && (!procid || s.procid == procid)) return true;
        return false;
    });
}

int NoticeLog::Completes(ZOL_DML_PROCID* procid) {
    std::lock_guard<std::mutex> l(m_mu);
    int n = 0;
    for (const Seen& s : m_seen)
        if (s.code == DML_INOTICE_COMMAND_COMPLETE && (!procid || s.procid == procid)) ++n;
    return n;
}

// m_thread is the last member declared, so the mutex, queue and flags exist before Run starts
// using them. Keep it last.
Answerer::Answerer() : m_thread([this] { Run(); }) {}

Answerer::~Answerer() {
    {
        std::lock_guard<std::mutex> l(m_mu);
        // Set under the mutex so that Run cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void Answerer::Push(ZOL_DML_PROCID* procid, int code) {
    {
        std::lock_guard<std::mutex> l(m_mu);
        m_queue.emplace_back(procid, code);
    }
    m_cv.notify_all();
}

int Answerer::answersGiven() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_given;
}

void Answerer::Run() {
    for (;;) {
        std::pair<ZOL_DML_PROCID*, int> q;
        std::string line;
        {
            std::unique_lock<std::mutex> l(m_mu);
            m_cv.wait(l, [&] { return m_stop || !m_queue.empty(); });
            // An empty queue here means m_stop is set. Questions still queued at that point are
            // answered first: with two waiting, the loop runs twice more and returns on the third
            // pass.
            if (m_queue.empty()) return;
            q = m_queue.front();
            m_queue.pop_front();
            if (q.second == DML_NOTICE_READ_PROGRAM_LINE) {
                // Once progLines is used up each further question gets "END", which closes the
                // routine being typed.
                line = "END";
                if (!progLines.empty()) {
                    line = progLines.front();
                    progLines.pop_front();
                }
            }
        }
        // The lock is released by now, so Push does not wait for an answer in progress. A code
        // without a case leaves -1 and fails the check below.
        int rc = -1;
        switch (q.second) {
            case DML_NOTICE_READ_IO_LINE:
                rc = ZOL_DML_AnswerReadIOLine(q.first, ioLine.c_str());
                break;
            case DML_NOTICE_READ_PROGRAM_LINE:
                rc = ZOL_DML_AnswerReadProgramLine(q.first, line.c_str());
                break;
            case DML_NOTICE_GET_KEYBOARD:
                rc = ZOL_DML_AnswerGetKeyboard(q.first, key.c_str());
                break;
            case DML_NOTICE_MODAL_MESSAGE:
                rc = ZOL_DML_AnswerModalMessage(q.first);
                break;
            case DML_NOTICE_EXIT_CONFIRM:
                rc = ZOL_DML_AnswerExitConfirm(q.first, 1);
                break;
            case DML_NOTICE_RESET_SESSION_CONFIRM:
                rc = ZOL_DML_AnswerResetSessionConfirm(q.first, 1);
                break;
            case DML_NOTICE_MORE_RESPONSE:
                rc = ZOL_DML_AnswerMoreQuery(q.first, DML_MORE_RSP_NEXT_PAGE);
                break;
            default:
                break;
        }
        EXPECT_EQ(rc, 0) << "answer to " << q.second << ": " << LastError(q.first);
        std::lock_guard<std::mutex> l(m_mu);
        ++m_given;
    }
}

extern "C" void RecordingNoticeCB(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    // Recorded before it is queued, so a question is in the log before its answer can be given.
    g_log.Add(CopyNotice(procid, notice, data));
    Answerer* answerer = g_answerer.load();
    if (!answerer) return;
    // These codes must match the cases in Answerer::Run.
    switch (notice) {
        case DML_NOTICE_READ_IO_LINE:
        case DML_NOTICE_READ_PROGRAM_LINE:
        case DML_NOTICE_GET_KEYBOARD:
        case DML_NOTICE_MODAL_MESSAGE:
        case DML_NOTICE_EXIT_CONFIRM:
        case DML_NOTICE_RESET_SESSION_CONFIRM:
        case DML_NOTICE_MORE_RESPONSE:
            answerer->Push(procid, notice);
            break;
        default:
            break;
    }
}

std::vector<int> Codes(const std::vector<Seen>& v, bool withOutput) {
    std::vector<int> out;
    for (const Seen& s : v)
        if (withOutput || s.code != DML_NOTICE_ZOL_OUTPUT) out.push_back(s.code);
    return out;
}

std::string Output(const std::vector<Seen>& v) {
    std::string out;
    // Joined without separators, so text split over several notices can be searched as one string.
    for (const Seen& s : v)
        if (s.code == DML_NOTICE_ZOL_OUTPUT) out += s.text;
    return out;
}

std::string LastError(ZOL_DML_PROCID* procid, int* code) {
    const char* t = ZOL_DML_GetLastError(procid, code);
    return t ? t : "<null>";
}

void DmlTest::SetUp() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/dml_user_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_userDir = dir;
    // Preferences the servers commit land here, never in the user's home.
    setenv("ZOL_APP_USER_DIR", dir, 1);
    ASSERT_EQ(ZOL_DML_Initialize(nullptr), 0) << LastError();
    ASSERT_EQ(ZOL_DML_RegisterNoticeCallback(RecordingNoticeCB), 0);
    g_answerer = new Answerer;
    // Drops anything logged so far, so the test starts with an empty log.
    g_log.Take();
}

void DmlTest::TearDown() {
    // No more questions are queued, then the answering thread ends: its
    // last answer is known done before a process goes.
    ZOL_DML_UnregisterNoticeCallback(RecordingNoticeCB);
    // The pointer is cleared before the destructor runs, so a later load finds null. It is already
    // null when SetUp stopped early, since googletest still calls TearDown then.
    delete g_answerer.exchange(nullptr);
    // A test that destroys a handle itself must also take it out of m_procs.
    for (ZOL_DML_PROCID* p : m_procs) ZOL_DML_DestroyZOLProcess(p);
    m_procs.clear();
    for (const std::string& f : m_files) unlink(f.c_str());
    std::error_code ec;
    // With an error code argument a failed removal is ignored instead of thrown.
    std::filesystem::remove_all(m_userDir, ec);
}

ZOL_DML_PROCID* DmlTest::NewProcess() {
    ZOL_DML_PROCID* p = ZOL_DML_CreateZOLProcess(nullptr);
    // ASSERT_NE needs a void function, so a failure is only noted here and the caller must check
    // for null.
    EXPECT_NE(p, nullptr) << LastError();
    if (p) m_procs.push_back(p);
    return p;
}

std::string DmlTest::WriteTemp(const char* suffix, const std::string& text) {
    std::string path = testsupport::WriteTempFile("/tmp/dml_src_", suffix, text);
    // An empty path is passed back unregistered, for the caller to check.
    if (!path.empty()) m_files.push_back(path);
    return path;
}
