// The development library object: process table, error state, notice
// callbacks and the wrapping of every C entry point.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "DmlNotices.h"
#include "ZolProcess.h"
#include "devlink/dml.h"

// A process object held by a library call in progress. The holder counts
// as a user of the object, which is not freed while it has users.
class CProcRef {
public:
    CProcRef() = default;
    // p was counted as a user already.
    explicit CProcRef(CZolProcess* p);
    CProcRef(CProcRef&& o) noexcept;
    CProcRef(const CProcRef&) = delete;
    CProcRef& operator=(const CProcRef&) = delete;
    CProcRef& operator=(CProcRef&&) = delete;
    ~CProcRef();

    CZolProcess* operator->() const { return m_p; }
    operator CZolProcess*() const { return m_p; }
    // Ends the hold; returns the object.
    CZolProcess* Drop();
    // How many holds of p the calling thread has.
    static int HeldOnThisThread(CZolProcess* p);

private:
    CZolProcess* m_p = nullptr;
};

// Owns the process objects, keyed by devlink cookie.
class CZolProcessManager {
public:
    CZolProcessManager();
    ~CZolProcessManager();
    CZolProcessManager(const CZolProcessManager&) = delete;
    CZolProcessManager& operator=(const CZolProcessManager&) = delete;

    // False for a null object, a zero cookie or a cookie already present.
    bool AddProcess(CZolProcess* p);
    CZolProcess* GetProcess(const ZOL_DML_PROCID* procid);
    // The process, counted as a user, or null.
    CProcRef Acquire(const ZOL_DML_PROCID* procid);
    // Removes the entry without deleting the object.
    void Remove(CZolProcess* p);
    // Removes the entry and deletes the object.
    void DelProcess(CZolProcess* p);
    void DelProcess(const ZOL_DML_PROCID* procid);
    // Removes every entry and hands the objects to the caller.
    std::map<long, CZolProcess*> TakeAll();
    std::vector<CZolProcess*> List();
    void Reset();

private:
    CZolProcess* FindLocked(const ZOL_DML_PROCID* procid);

    std::map<long, CZolProcess*> m_map;
    CThreadMutex m_mtx;
};

class CZolDml {
public:
    CZolDml();
    ~CZolDml();
    CZolDml(const CZolDml&) = delete;
    CZolDml& operator=(const CZolDml&) = delete;

    int ExternalInitialize(ZOL_DML_INIT_DATA* pInit);
    void ExternalRelease();
    int Initialize(ZOL_DML_INIT_DATA* pInit);
    void Release();

    ZOL_DML_PROCID* CreateZOLProcess(ZOL_DML_INIT_DATA* pInit);
    int DestroyZOLProcess(ZOL_DML_PROCID* procid);
    ZOL_DML_PROCID* CreateZOLInstance(ZOL_DML_INIT_DATA* pInit);
    int StartZOLInstance(ZOL_DML_PROCID* procid);
    int DestroyZOLInstance(ZOL_DML_PROCID* procid);
    int RegisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice);
    int UnregisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice);
    int SetZOLVariable(ZOL_DML_PROCID* procid, const char* szName, IZOLVar* pvar);
    IZOLVar* GetZOLVariable(ZOL_DML_PROCID* procid, const char* szName);
    int ExecuteString(ZOL_DML_PROCID* procid, const char* szCommand);
    int SilentExecuteString(ZOL_DML_PROCID* procid, const char* szCommand);
    const char* GetLastError(ZOL_DML_PROCID* procid, int* errcode);
    int Abort(ZOL_DML_PROCID* procid);
    ZOL_DML_CHROMO_IDS* GetChromoIdentifiers(ZOL_DML_PROCID* procid, ZOL_DML_CHROMOIDS_T typeID);
    int SetTTYDims(ZOL_DML_PROCID* procid, int lines, int cols);
    char** GetRecallHistory(ZOL_DML_PROCID* procid, int timestamp, int* nCmds);
    int GetRecallBuffer(ZOL_DML_PROCID* procid, int back, int timestamp, char* rbuf, int crbuf);
    int ClearRecallHistory(ZOL_DML_PROCID* procid);
    char** GetZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs);
    char** GetDefaultZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs);
    int SetZOLPreferences(ZOL_DML_PROCID* procid, int nPrefs, char** zolPrefs);
    int AnswerGetKeyboard(ZOL_DML_PROCID* procid, const char* getkbrd);
    int AnswerReadIOLine(ZOL_DML_PROCID* procid, const char* szLine);
    int AnswerReadProgramLine(ZOL_DML_PROCID* procid, const char* szLine);
    int AnswerModalMessage(ZOL_DML_PROCID* procid);
    int AnswerMoreQuery(ZOL_DML_PROCID* procid, ZOL_DML_MORE_RSP_T more_rsp);
    int AnswerResetSessionConfirm(ZOL_DML_PROCID* procid, int reset_ok);
    int AnswerExitConfirm(ZOL_DML_PROCID* procid, int exit_ok);
    int DbgAsyncExecutionRequest(ZOL_DML_PROCID* procid, ZOL_DML_EXEC_REQUEST_T req,
                                 ZOL_DML_EXEC_REQUEST_DATA* data);
    int DbgUpdateBreakpoints(ZOL_DML_PROCID* procid, const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts,
                             int numbkpts, int clearallbkpts);
    int DbgGetStackInfo(ZOL_DML_PROCID* procid, IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll);
    int DbgGetVarInfoSysvars(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll);
    int DbgGetVarInfoHeap(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll);
    int DbgSetDisplayIndex(ZOL_DML_PROCID* procid, void* varCookie, const char* strIndex);
    int DbgSetValue(ZOL_DML_PROCID* procid, void* varCookie, const char* strValue);

    // Notices.
    static void sBMLCmdNoticeCB(ZOL_BML_COOKIE_T cookie, int notice, void* data, void* udata);
    void BMLCmdNoticeCB(ZOL_BML_COOKIE_T cookie, int bmlnotice, void* bmldata, void* udata);
    void FireNotice(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data);
    void FireCommandStartNotice(CZolProcess* pZOLProc);
    void FireCommandEndNotice(CZolProcess* pZOLProc);
    // The end of a command that holds the transaction: its result taken,
    // the transaction closed, then the stop notices held back meanwhile and
    // the command-complete notice delivered.
    void FinishCommand(CZolProcess* pZOLProc);
    static void sZOLProcACMDoneCB(CZolProcess* pZOLProc);
    void ZOLProcACMDoneCB(CZolProcess* pZOLProc);

    void SetError(int code, const char* text);
    void ResetError() { SetError(0, ""); }
    // Copies a process's error code and text into the library's.
    void TakeProcessError(CZolProcess* p);

private:
    // Families B to E: lazy initialisation, then the lookup. Null with the
    // library error set when either fails.
    CProcRef LazyLookup(ZOL_DML_PROCID* procid);
    // Families F to H: no lazy initialisation.
    CProcRef Lookup(ZOL_DML_PROCID* procid);
    // Ends the command thread and every other call on a process taken out
    // of the table (ownHolds: holds of the calling thread), then removes its
    // callbacks.
    void Retire(CZolProcess* p, int ownHolds);
    ZOL_DML_PROCID* CreateProcessObject(ZOL_DML_INIT_DATA* pInit, bool bInstance);
    int DestroyProcessObject(ZOL_DML_PROCID* procid, bool bInstance);
    // Transaction-wrapped call of the query and plain families; R{} is the
    // result of a failure.
    template <class R, class F>
    R InTransaction(CZolProcess* p, bool bGuard, R onFail, F call);
    // Closes a query's transaction, or leaves it to the calling thread's
    // result hold (DmlBeginResultHold).
    static void EndOrHold(CZolProcess* p);
    // A statement as a command: start and end notices around it, its result
    // kept for the end notice.
    int ExecuteCommand(ZOL_DML_PROCID* procid, const char* szCommand, bool bSilent);

public:
    std::atomic<int> m_bReleased;
    std::atomic<int> m_bInitialized;
    int m_errno;
    char m_szErr[MAX_ERR_SIZE];
    // Calls on several threads and command threads set the library error.
    CThreadMutex m_mtxErr;
    ZOL_DML_INIT_DATA* m_pInitData;
    CDmlNoticeCBs m_vCmdNoticeCBs;
    CZolProcessManager m_ZOLProcMgr;
};

extern CZolDml theDml;
extern std::atomic<CZolDml*> g_theDml;
