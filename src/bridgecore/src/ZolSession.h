// Sessions: exclusive use of one interpreter by one wrapper at a time, and
// the asynchronous commands that run on a session's worker thread.
#pragma once

#include <atomic>
#include <vector>

#include "Wrappers.h"
#include "common/ThreadMutex.h"
#include "common/ThreadObject.h"
#include "common/ThreadSyncObject.h"

#define MAX_ZOLSESSION_BUFF 1024

class CZolSession {
public:
    CZolSession(const char* szProcName, CThreadMutex* pmutex, CZolAccess* pAccess);
    ~CZolSession();
    CZolSession(const CZolSession&) = delete;
    CZolSession& operator=(const CZolSession&) = delete;

    // Stops a running command and the worker, and resets the command state.
    void Release();
    bool Matches(const CWrapperInfo* w) const;

    void ResetACMState();
    int SetACMState(const char* text);
    void SetACMError(int code, const char* text);
    int GetACMStatus();
    int CreateACMThreadProc();
    void DestroyACMThreadProc();
    // Hands a command to the worker, run through pAccess; 0 or -1.
    int ExecuteACM(const char* text, CZolAccess* pAccess, ACM_CMDONE_CB cb, void* udata,
                   ZOL_BML_COOKIE_T* pCookieACM);
    // Aborts the running command through the object that runs it and waits
    // until the worker is done with it (done callback included).
    void AbortRunningACM();
    bool IsACMRunning();

    bool m_bInProc;
    char* m_szProcName;
    ZOL_BML_COOKIE_T m_ownerCookie;
    int m_refCount;
    CZolAccess* m_pZolAccess;  // not owned; cleared when its wrapper goes

    int m_bInACM;
    ZOL_BML_COOKIE_T m_cookieACM;
    int m_statusACM;
    int m_errACM;
    char* m_szACM;
    char m_szErrACM[MAX_ZOLSESSION_BUFF];
    std::atomic<int> m_bExitACMThreadProc;
    int m_bACMThreadCreated;
    std::atomic<int> m_bACMThreadAlive;
    int m_bAutoReleaseZolSession;
    ACM_CMDONE_CB m_pACMDoneCB;
    void* m_udataACMDone;
    // The access object that runs the current command; aborts go through it.
    CZolAccess* m_pAccessACM;
    // From taking a command until its done callback has returned.
    int m_bACMBusy;
    // Cookie of the last command the worker took (ran or refused).
    ZOL_BML_COOKIE_T m_cookieTakenACM;
    CThreadObject m_thdACMExec;
    CThreadSyncObject m_tsoExecACM;
    CThreadSyncObject m_tsoACMRunning;

    CThreadMutex* m_pmutex;

    static std::atomic<int> s_cookieACM;
};

void* ACM_ThreadProc(void* pSession);

class CZolSessionManager {
public:
    CZolSessionManager() = default;
    ~CZolSessionManager() { Release(); }

    int Initialize();
    // Every session is released and deleted, outside the manager's mutex so
    // that a worker finishing its command is never blocked by it.
    void Release();
    int IsInitialized() const { return m_bInitialized; }

    int TrackZolSession(CWrapperInfo* w);
    void UntrackZolSession(CWrapperInfo* w);
    int AcquireZolSession(CWrapperInfo* w);
    void ReleaseZolSession(ZOL_BML_COOKIE_T cookie);
    int IsZolBusy(CWrapperInfo* w);
    int IsCurrentOwner(CWrapperInfo* w);
    CZolSession* GetZolSession(CWrapperInfo* w);
    ZOL_BML_COOKIE_T GetZolInProcOwner();
    ZOL_BML_COOKIE_T GetCookieOfProcOwner(const char* szProcName);
    ZOL_BML_COOKIE_T GetOwner(CWrapperInfo* w);
    CThreadMutex& Mutex() { return m_mutex; }

private:
    CZolSession* FindLocked(const CWrapperInfo* w);

    std::vector<CZolSession*> m_sessions;
    CThreadMutex m_mutex;
    int m_bInitialized = 0;
};
