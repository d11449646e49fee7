// Asynchronous commands of the facade.
#include <string.h>
#include <time.h>

#include "ZolBml.h"

namespace {
const char kSzNoCookie[] = "Cookie does not map to any known wrapper objects.";
const char kSzNoSession[] = "Could not map cookie to ZOL session.";
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";
const char kSzAcmParams[] = "Parameters are invalid or NULL for asynchronous command.";
const char kSzAcmMismatch[] =
    "The specified asynchronous command cookie does not match the ACM cmd cookie tracked by the current ZOL "
    "session.";
const char kSzAborted[] = "Command aborted.";
}  // namespace

// Claims the session under m_mtxBML, then starts the command with that mutex released. On success
// it returns 0 with the session still acquired, and *pCookieACM holds the cookie that
// ACM_GetStatus and ACM_Abort compare. Once the parameters pass, *pCookieACM stays -1 until a
// start succeeds.
int CZolBml::ACM_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szACM, ZOL_BML_COOKIE_T* pCookieACM) {
    if (!szACM || !*szACM || !pCookieACM) {
        SetError(-1, kSzAcmParams);
        return -1;
    }
    *pCookieACM = -1;
    if (!LazyInit()) return -1;

    CWrapperInfo* w;
    CZolSession* s;
    ACM_CMDONE_CB cb;
    void* udata;
    {
        CThreadMutexLock lock(m_mtxBML);
        w = m_mapWrappers.GetWrapper(cookie);
        if (!w || !w->m_pZolAccess) {
            SetError(-1, kSzNoCookie);
            return -1;
        }
        s = m_zolSessionMgr.GetZolSession(w);
        if (!s) {
            SetError(-1, kSzNoSession);
            return -1;
        }
        if (!m_zolSessionMgr.AcquireZolSession(w)) {
            SetError(BML_ZOL_BUSY, kSzBusy);
            // Nested inside m_mtxBML, as in the failure path below; taking the two in the opposite
            // order elsewhere could deadlock.
            CThreadMutexLock slock(m_zolSessionMgr.Mutex());
            // A running command keeps its status; the refusal lands in its
            // error. Without one, the state is cleared as after any failed start.
            if (s->m_bACMBusy)
                s->SetACMError(BML_ZOL_BUSY, kSzBusy);
            else
                s->ResetACMState();
            return BML_ZOL_BUSY;
        }
        w->m_pZolAccess->ResetZolErrorState();
        SetError(0, "");
        // Read under the lock and handed to the command, so registering or unregistering later
        // does not alter the pair passed to ExecuteACM.
        cb = w->m_pACMDoneCB;
        udata = w->m_udataACMDone;
    }
    ZOL_BML_COOKIE_T acm = 0;
    int rc = s->ExecuteACM(szACM, w->m_pZolAccess, cb, udata, &acm);
    // Both must hold: rc 0 with acm -1 is still a failed start and becomes code -1, while rc 5 is
    // returned as 5.
    if (rc == 0 && acm >= 0) {
        *pCookieACM = acm;
        return 0;
    }
    int code = rc ? rc : -1;
    SetError(code, "Error executing asynchronous command.");
    CThreadMutexLock lock(m_mtxBML);
    // A failed start gives the session back here, since the caller gets no command cookie with
    // which to abort it.
    m_zolSessionMgr.ReleaseZolSession(cookie);
    CThreadMutexLock slock(m_zolSessionMgr.Mutex());
    if (!s->m_bACMBusy) s->ResetACMState();
    return code;
}

// Reports only the command the session tracks now. Once m_cookieACM has moved on, an older cookie
// is refused as a mismatch and *pStatus is left untouched.
int CZolBml::ACM_GetStatus(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM,
                           ZOL_BML_ACMSTATUS_T* pStatus) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (!pStatus) {
        SetError(-1, kSzAcmParams);
        return -1;
    }
    CZolSession* s = m_zolSessionMgr.GetZolSession(w);
    if (!s) {
        SetError(-1, kSzNoSession);
        return -1;
    }
    CThreadMutexLock lock(m_zolSessionMgr.Mutex());
    if (s->m_cookieACM != cookieACM) {
        SetError(-1, kSzAcmMismatch);
        return -1;
    }
    *pStatus = s->m_statusACM;
    return 0;
}

// The command cookie is ignored, so the text is the error the session holds now. The returned
// buffer belongs to the calling thread and is overwritten by its next call here; *pErr and the
// text are read under one lock hold and so match.
const char* CZolBml::ACM_GetLastError(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T, ZOL_BML_ERRCODE_T* pErr) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return nullptr;
    }
    CZolSession* s = m_zolSessionMgr.GetZolSession(w);
    if (!s) {
        SetError(-1, kSzNoSession);
        return nullptr;
    }
    // Copied whole under the session lock: the worker sets the next
    // command's error while the caller reads this one.
    static thread_local char t_szErrACM[MAX_ZOLSESSION_BUFF];
    CThreadMutexLock lock(m_zolSessionMgr.Mutex());
    if (pErr) *pErr = s->m_errACM;
    StrCopyN(t_szErrACM, s->m_szErrACM, sizeof t_szErrACM);
    return t_szErrACM;
}

// Checks that something is running, that this object owns it and that the cookie matches, then
// stops it and releases the session. A successful abort returns 0 yet leaves -1 with "Command
// aborted." as the last error.
int CZolBml::ACM_Abort(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (!m_zolSessionMgr.IsZolBusy(w)) {
        SetError(BML_ZOL_NOTHING_TO_ABORT, "There is no ZOL activity to abort.");
        return BML_ZOL_NOTHING_TO_ABORT;
    }
    CZolSession* s = m_zolSessionMgr.GetZolSession(w);
    if (!s) {
        SetError(-1, kSzNoSession);
        return -1;
    }
    {
        CThreadMutexLock lock(m_zolSessionMgr.Mutex());
        if (s->m_ownerCookie != cookie) {
            SetError(BML_ZOL_ABORT_NOT_OWNER,
                     "Current object not allowed to abort another object's ZOL activity.");
            return BML_ZOL_ABORT_NOT_OWNER;
        }
        if (s->m_cookieACM != cookieACM) {
            SetError(-1, kSzAcmMismatch);
            return -1;
        }
    }
    // The abort goes to the object that runs the command, and the wait lasts
    // until the worker is done with it, done callback included.
    CZolAccess* pAccess;
    {
        CThreadMutexLock lock(m_zolSessionMgr.Mutex());
        // Switched off before the abort because this method releases the session itself at the
        // end.
        s->m_bAutoReleaseZolSession = 0;
        pAccess = s->m_pAccessACM ? s->m_pAccessACM : w->m_pZolAccess;
    }
    s->AbortRunningACM();
    pAccess->ResetZolErrorState();
    {
        // Written after AbortRunningACM returns, so the aborted status replaces whatever was
        // stored while the command was ending.
        CThreadMutexLock lock(m_zolSessionMgr.Mutex());
        s->m_statusACM = BML_ACM_ABORTED;
        s->SetACMError(-1, kSzAborted);
    }
    SetError(-1, kSzAborted);
    CThreadMutexLock lock(m_mtxBML);
    m_zolSessionMgr.ReleaseZolSession(cookie);
    return 0;
}

// A null cb is ignored and keeps the earlier registration; removal goes through
// ACM_UnregisterCmdDoneCallback.
void CZolBml::ACM_RegisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie, ACM_CMDONE_CB cb, void* userData) {
    if (!cb) return;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    w->m_pACMDoneCB = cb;
    w->m_udataACMDone = userData;
}

void CZolBml::ACM_UnregisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    w->m_pACMDoneCB = nullptr;
    w->m_udataACMDone = nullptr;
}
