/*
 * Runs statements in the background for sessions that are shared by process name, and records
 * which client owns a session. A manager finds or makes the session for a wrapper, counts its
 * users and hands out ownership by cookie, where 0 means free. A session has at most one worker
 * thread, started by its first asynchronous command; the caller hands a command over, waits until
 * the worker has taken it, and gets the outcome through the status or the callback. The manager's
 * mutex guards both the list and the sessions' fields, so whoever waits for a worker must not hold
 * it.
 */
#include "ZolSession.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "BmlControl.h"

// One counter serves all sessions, so a cookie tells commands of different sessions apart too. The
// first command gets 0xAC000; 0 stays free to mean no command.
std::atomic<int> CZolSession::s_cookieACM{0xAC000};

namespace {
void Sleep10ms() {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}
const char kSzAborted[] = "Command aborted.";
constexpr int kTakenPollMs = 20;
}  // namespace

// A null or empty name makes an in-process session. The mutex is borrowed from the manager and
// must outlive the session. No thread is started here.
CZolSession::CZolSession(const char* szProcName, CThreadMutex* pmutex, CZolAccess* pAccess)
    : m_bInProc(!szProcName || !*szProcName),
      m_szProcName(m_bInProc ? nullptr : strdup(szProcName)),
      m_ownerCookie(0),
      m_refCount(0),
      m_pZolAccess(pAccess),
      m_bInACM(0),
      m_cookieACM(0),
      m_statusACM(BML_ACM_READY),
      m_errACM(-1),
      m_szACM(nullptr),
      m_bExitACMThreadProc(0),
      m_bACMThreadCreated(0),
      m_bACMThreadAlive(0),
      m_bAutoReleaseZolSession(1),
      m_pACMDoneCB(nullptr),
      m_udataACMDone(nullptr),
      m_pAccessACM(nullptr),
      m_bACMBusy(0),
      m_cookieTakenACM(0),
      m_pmutex(pmutex) {
    m_szErrACM[0] = '\0';
}

CZolSession::~CZolSession() { Release(); }

// In-process sessions match any in-process wrapper, whatever the names; otherwise the names must
// be equal including case, so "a" does not find "A".
bool CZolSession::Matches(const CWrapperInfo* w) const {
    if (!w) return false;
    if (m_bInProc || w->m_bInProc) return m_bInProc && w->m_bInProc;
    return m_szProcName && w->m_szProcName && strcmp(m_szProcName, w->m_szProcName) == 0;
}

// The order matters: the running command is ended first, then the worker is joined, and only then
// is the state freed that the worker reads. The mutex is taken last because the worker needs it to
// finish. A second call, as from the destructor after the manager's own, finds nothing left to do.
void CZolSession::Release() {
    AbortRunningACM();
    DestroyACMThreadProc();
    CThreadMutexLock lock(*m_pmutex);
    ResetACMState();
    free(m_szProcName);
    m_szProcName = nullptr;
}

// Called with the mutex held. The owner cookie, the callback and the taken-over mark are left
// alone, so ownership survives the start of a new command.
void CZolSession::ResetACMState() {
    free(m_szACM);
    m_szACM = nullptr;
    m_bInACM = 0;
    m_cookieACM = 0;
    m_statusACM = BML_ACM_READY;
    m_errACM = -1;
    m_szErrACM[0] = '\0';
    m_bAutoReleaseZolSession = 1;
}

// A null text is stored as an empty one, which the worker later rejects with an error. The cookie
// is drawn only after the copy succeeded.
int CZolSession::SetACMState(const char* text) {
    ResetACMState();
    m_szACM = strdup(text ? text : "");
    if (!m_szACM) return 0;
    m_statusACM = BML_ACM_READY;
    m_cookieACM = s_cookieACM++;
    return 1;
}

void CZolSession::SetACMError(int code, const char* text) {
    m_errACM = code;
    StrCopyN(m_szErrACM, text, sizeof m_szErrACM);
}

int CZolSession::GetACMStatus() {
    CThreadMutexLock lock(*m_pmutex);
    return m_statusACM;
}

bool CZolSession::IsACMRunning() {
    CThreadMutexLock lock(*m_pmutex);
    return m_bACMBusy != 0;
}

int CZolSession::CreateACMThreadProc() {
    if (m_bACMThreadCreated) return 1;
    // Both events must be ready before the worker exists, since it waits on the first one at once.
    if (!m_tsoExecACM.Initialize() || !m_tsoACMRunning.Initialize()) return 0;
    if (!m_thdACMExec.StartThread(&ACM_ThreadProc, this, 0)) {
        // A worker that started late would find no command; tell it to end.
        if (m_thdACMExec.HasThreadStarted()) {
            m_bACMThreadCreated = 1;
            DestroyACMThreadProc();
        }
        return 0;
    }
    m_bACMThreadCreated = 1;
    return 1;
}

void CZolSession::DestroyACMThreadProc() {
    if (!m_bACMThreadCreated) return;
    // The flag is set before the signal: a worker woken earlier would see it clear, reset the
    // event and sleep for good, and the join below would never return.
    m_bExitACMThreadProc = 1;
    m_tsoExecACM.SignalTSO();
    // The worker touches this session until its very end: always wait for it.
    m_thdACMExec.WaitOnThreadFinish(-1);
    m_bACMThreadCreated = 0;
}

// Returns 0 once the worker has taken the command, not when it has finished, and -1 if it could
// not be handed over. An empty command also returns 0; its error shows up in the status only.
int CZolSession::ExecuteACM(const char* text, CZolAccess* pAccess, ACM_CMDONE_CB cb, void* udata,
                            ZOL_BML_COOKIE_T* pCookieACM) {
    if (pCookieACM) *pCookieACM = 0;
    ZOL_BML_COOKIE_T cookie = 0;
    int ok;
    {
        CThreadMutexLock lock(*m_pmutex);
        ok = CreateACMThreadProc() && SetACMState(text);
        if (ok) {
            m_pAccessACM = pAccess;
            m_pACMDoneCB = cb;
            m_udataACMDone = udata;
            m_bACMBusy = 1;
            // Copied under the lock, because a later command may replace the member before the
            // wait below looks at it.
            cookie = m_cookieACM;
        } else {
            ResetACMState();
        }
    }
    if (!ok) return -1;
    m_tsoExecACM.SignalTSO();
    // The event is shared by every caller: a caller whose previous command
    // ended quickly may still be about to take a signal meant for this one.
    // So the wait is for the worker's take-over mark, with the event as a
    // hint. Cookies only grow, and by the time this caller looks, later
    // commands may already have been taken.
    for (;;) {
        {
            CThreadMutexLock lock(*m_pmutex);
            // The signed difference keeps the order even when the counter wraps. Waiting for
            // 704512 with 704513 already taken gives 1 and ends the wait; with the initial mark 0
            // it gives -704512 and goes on.
            if (static_cast<int>(static_cast<unsigned>(m_cookieTakenACM) - static_cast<unsigned>(cookie)) >=
                0)
                break;
        }
        // The time limit bounds the cost of a signal that another caller used up: the mark is
        // looked at again after about 20 ms.
        m_tsoACMRunning.WaitOnTSO(kTakenPollMs);
    }
    if (pCookieACM) *pCookieACM = cookie;
    return 0;
}

void CZolSession::AbortRunningACM() {
    CZolAccess* pAccess = nullptr;
    {
        CThreadMutexLock lock(*m_pmutex);
        if (!m_bACMBusy) return;
        // Keeps the worker from clearing the owner when the command ends, so an aborted command
        // leaves the session owned until it is released explicitly.
        m_bAutoReleaseZolSession = 0;
        pAccess = m_pAccessACM;
    }
    // Repeated until the worker is done: an abort that arrives between the
    // worker taking the command and the statement starting finds nothing
    // running yet and returns at once.
    for (;;) {
        int busy, inAcm;
        {
            CThreadMutexLock lock(*m_pmutex);
            busy = m_bACMBusy;
            inAcm = m_bInACM;
        }
        if (!busy) break;
        // Called without the mutex, which the worker needs in order to report its end. While the
        // callback runs, the session is still busy but no longer in a command, so this loop just
        // waits.
        if (inAcm && pAccess) pAccess->AbortZolActivity();
        Sleep10ms();
    }
}

void* ACM_ThreadProc(void* p) {
    auto* s = static_cast<CZolSession*>(p);
    if (!s || !s->m_pmutex) return nullptr;
    s->m_bACMThreadAlive = 1;
    for (;;) {
        s->m_tsoExecACM.WaitOnTSO(-1);
        if (s->m_bExitACMThreadProc.load()) break;
        // Reset before the command is read, so that a signal sent after the read stays set and
        // wakes the next round.
        s->m_tsoExecACM.ResetTSO();

        std::string cmd;
        CZolAccess* pAccess;
        {
            CThreadMutexLock lock(*s->m_pmutex);
            // A private copy, since setting up the next command frees the session's text.
            if (s->m_szACM) cmd = s->m_szACM;
            pAccess = s->m_pAccessACM;
            s->m_cookieTakenACM = s->m_cookieACM;
            // The rejected command ends here: the owner is released and the callback is not
            // called. The take-over mark above is already set, so the caller still gets out of its
            // wait.
            if (cmd.empty() || !pAccess) {
                s->SetACMError(-1, "ACM command sent to async thread proc was NULL.");
                s->m_statusACM = BML_ACM_TERMINATEDWITHERROR;
                s->m_ownerCookie = 0;
                s->m_bInACM = 0;
                s->m_bACMBusy = 0;
                s->m_pAccessACM = nullptr;
            } else {
                s->m_statusACM = BML_ACM_EXECUTING;
                s->m_bInACM = 1;
            }
        }
        s->m_tsoACMRunning.SignalTSO();
        if (cmd.empty() || !pAccess) continue;

        // Runs without the mutex, so that status queries and aborts get through during a long
        // statement.
        int result = pAccess->ZolExecuteStr(cmd.c_str(), 1, nullptr);

        ZOL_BML_COOKIE_T owner, cookieACM;
        int status, errCode;
        std::string errText;
        ACM_CMDONE_CB cb;
        void* udata;
        {
            CThreadMutexLock lock(*s->m_pmutex);
            if (result == BML_ZOL_ABORTED) {
                s->SetACMError(BML_ZOL_ABORTED, kSzAborted);
                s->m_statusACM = BML_ACM_ABORTED;
            } else if (result != 0) {
                ZOL_SYS_ERROR_STATE* es = pAccess->GetZolErrorState();
                if (es && es->msg.s && es->msg.slen > 0) {
                    // The message is given by pointer and length; the string supplies the
                    // terminating null that the copy relies on.
                    s->SetACMError(es->code,
                                   std::string(es->msg.s, static_cast<size_t>(es->msg.slen)).c_str());
                } else {
                    char buf[2048];
                    snprintf(buf, sizeof buf, "Unknown error executing asynchronous command: '%s'",
                             cmd.c_str());
                    s->SetACMError(result, buf);
                }
                s->m_statusACM = BML_ACM_TERMINATEDWITHERROR;
            } else {
                s->SetACMError(0, "");
                s->m_statusACM = BML_ACM_COMPLETED;
            }
            // The callback's arguments are gathered before the owner is cleared, so it still
            // learns whose command ended, and it runs without the mutex. The busy mark stays set
            // until it returns, which makes an abort or release wait for the callback as well.
            owner = s->m_ownerCookie;
            cookieACM = s->m_cookieACM;
            status = s->m_statusACM;
            errCode = s->m_errACM;
            errText = s->m_szErrACM;
            cb = s->m_pACMDoneCB;
            udata = s->m_udataACMDone;
            if (s->m_bAutoReleaseZolSession) s->m_ownerCookie = 0;
            s->m_bInACM = 0;
        }
        if (cb) cb(owner, cookieACM, status, errCode, errText.c_str(), udata);
        {
            CThreadMutexLock lock(*s->m_pmutex);
            // A next command may already have been handed over meanwhile.
            if (s->m_cookieACM == cookieACM) {
                s->m_pACMDoneCB = nullptr;
                s->m_udataACMDone = nullptr;
                s->m_pAccessACM = nullptr;
                s->m_bACMBusy = 0;
            }
        }
    }
    {
        // A command handed over as the session went away is never run; its
        // caller must not wait for it.
        CThreadMutexLock lock(*s->m_pmutex);
        if (s->m_bACMBusy && s->m_cookieTakenACM != s->m_cookieACM) {
            s->m_cookieTakenACM = s->m_cookieACM;
            s->SetACMError(-1, "Error executing asynchronous command.");
            s->m_statusACM = BML_ACM_TERMINATEDWITHERROR;
            s->m_bACMBusy = 0;
            s->m_pAccessACM = nullptr;
        }
    }
    // Wakes a caller still waiting for the take-over, so it sees the mark just set without sitting
    // out its poll interval.
    s->m_tsoACMRunning.SignalTSO();
    s->m_bACMThreadAlive = 0;
    return nullptr;
}

int CZolSessionManager::Initialize() {
    if (m_bInitialized) return 1;
    if (!m_mutex.Initialize()) return 0;
    m_bInitialized = 1;
    return 1;
}

void CZolSessionManager::Release() {
    if (!m_bInitialized) return;
    std::vector<CZolSession*> old;
    {
        CThreadMutexLock lock(m_mutex);
        // The list is emptied under the lock but the sessions are released outside it, because
        // releasing waits for workers that take this same mutex.
        old.swap(m_sessions);
    }
    for (CZolSession* s : old) {
        s->Release();
        delete s;
    }
    // The mutex stays initialised: sessions of a later initialisation and
    // callback threads still use it, and a recursive mutex is cheap to keep.
    m_bInitialized = 0;
}

// The caller holds the mutex. A null wrapper matches nothing and yields null.
CZolSession* CZolSessionManager::FindLocked(const CWrapperInfo* w) {
    for (CZolSession* s : m_sessions)
        if (s->Matches(w)) return s;
    return nullptr;
}

// Wrappers of one process name share a session, and each successful call needs one untrack. With
// two wrappers tracked, the first untrack leaves the count at 1 and the session alive; the second
// removes it.
int CZolSessionManager::TrackZolSession(CWrapperInfo* w) {
    if (!w) return 0;
    CThreadMutexLock lock(m_mutex);
    CZolSession* s = FindLocked(w);
    if (!s) {
        s = new (std::nothrow)
            CZolSession(w->m_bInProc ? nullptr : w->m_szProcName, &m_mutex, w->m_pZolAccess);
        if (!s) return 0;
        // The name could not be copied; such a session would never match a wrapper again.
        if (!s->m_bInProc && !s->m_szProcName) {
            delete s;
            return 0;
        }
        m_sessions.push_back(s);
    }
    ++s->m_refCount;
    return 1;
}

void CZolSessionManager::UntrackZolSession(CWrapperInfo* w) {
    CZolSession* gone = nullptr;
    {
        CThreadMutexLock lock(m_mutex);
        CZolSession* s = FindLocked(w);
        if (!s) return;
        if (s->m_pZolAccess == w->m_pZolAccess) s->m_pZolAccess = nullptr;
        if (--s->m_refCount <= 0) {
            for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
                if (*it == s) {
                    m_sessions.erase(it);
                    break;
                }
            // Already out of the list, so no one can find it any more; the release that waits for
            // the worker follows after the lock is dropped.
            gone = s;
        }
    }
    if (gone) {
        gone->Release();
        delete gone;
    }
}

// Ownership is not counted: a wrapper that already owns the session gets 0 as well.
int CZolSessionManager::AcquireZolSession(CWrapperInfo* w) {
    CThreadMutexLock lock(m_mutex);
    CZolSession* s = FindLocked(w);
    if (!s || s->m_ownerCookie != 0) return 0;
    s->m_ownerCookie = w->m_cookie;
    return 1;
}

void CZolSessionManager::ReleaseZolSession(ZOL_BML_COOKIE_T cookie) {
    // 0 marks a free session, so searching for it would match one that has no owner.
    if (cookie <= 0) return;
    CThreadMutexLock lock(m_mutex);
    for (CZolSession* s : m_sessions)
        if (s->m_ownerCookie == cookie) {
            s->m_ownerCookie = 0;
            return;
        }
}

int CZolSessionManager::IsZolBusy(CWrapperInfo* w) {
    CThreadMutexLock lock(m_mutex);
    CZolSession* s = FindLocked(w);
    return s && s->m_ownerCookie != 0;
}

int CZolSessionManager::IsCurrentOwner(CWrapperInfo* w) {
    CThreadMutexLock lock(m_mutex);
    CZolSession* s = FindLocked(w);
    return s && w && s->m_ownerCookie == w->m_cookie;
}

ZOL_BML_COOKIE_T CZolSessionManager::GetOwner(CWrapperInfo* w) {
    CThreadMutexLock lock(m_mutex);
    CZolSession* s = FindLocked(w);
    return s ? s->m_ownerCookie : 0;
}

// The session still belongs to the manager; the pointer is good only until the last untrack or the
// manager's release.
CZolSession* CZolSessionManager::GetZolSession(CWrapperInfo* w) {
    CThreadMutexLock lock(m_mutex);
    return FindLocked(w);
}

ZOL_BML_COOKIE_T CZolSessionManager::GetZolInProcOwner() { return GetCookieOfProcOwner(nullptr); }

// A null name selects the in-process session. 0 means either that there is no such session or that
// nobody owns it.
ZOL_BML_COOKIE_T CZolSessionManager::GetCookieOfProcOwner(const char* szProcName) {
    CThreadMutexLock lock(m_mutex);
    for (CZolSession* s : m_sessions) {
        if (!szProcName) {
            if (s->m_bInProc) return s->m_ownerCookie;
        } else if (!s->m_bInProc && s->m_szProcName && strcmp(s->m_szProcName, szProcName) == 0) {
            return s->m_ownerCookie;
        }
    }
    return 0;
}
