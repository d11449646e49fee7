// Process objects: one per interpreter a development client created, each
// reaching the bridge only through IZOLInteractive.
#pragma once

#include <bridgecore/IZOLInteractive.h>
#include <bridgecore/bml.h>
#include <common/ThreadMutex.h>
#include <common/ThreadObject.h>
#include <common/ThreadSyncObject.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devlink/dml.h"

class CZolProcess;
typedef void (*ZOLPROC_ACM_DONE_CB)(CZolProcess* pZOLProc);

#define MAX_ACM_CMD_SIZE 2048

extern const char* const szPrefNames[MAX_ZOL_PREFS];

// A notice that the interpreter stopped, with its record copied.
struct CHeldStop {
    DML_NOTICES_E notice = DML_NOTICE_NONE;
    bool hasData = false;
    DML_NOTICE_DATA_DEBUG_INFO info{};
    std::string fname, cond, module;
    // The record as delivered, its texts pointing into this object.
    DML_NOTICE_DATA_DEBUG_INFO* Record();
};

// Copies at most MAX_ERR_SIZE-1 characters of src (null: empty) into dst.
void DmlCopyErr(char* dst, const char* src);

class CZolProcess {
public:
    CZolProcess();
    virtual ~CZolProcess();
    CZolProcess(const CZolProcess&) = delete;
    CZolProcess& operator=(const CZolProcess&) = delete;

    virtual long Initialize(ZOL_DML_INIT_DATA* pInit) = 0;
    virtual void Release() = 0;
    virtual ZOL_BML_COOKIE_T CreateZolProcess(const char* szOPSName) = 0;
    virtual int DestroyZolProcess() = 0;
    virtual ZOL_BML_COOKIE_T CreateZolInstance(const char* szOPSName) = 0;
    virtual int StartZolInstance() = 0;
    virtual int DestroyZolInstance() = 0;
    virtual int BeginTransaction();
    virtual int EndTransaction();
    virtual int ExecuteString(const char* szCommand) = 0;
    virtual int SilentExecuteString(const char* szCommand) = 0;
    virtual const char* GetLastError(int* errcode) = 0;
    virtual int Abort();
    virtual int SetZOLVariable(const char* szName, IZOLVar* pvar) = 0;
    virtual IZOLVar* GetZOLVariable(const char* szName) = 0;
    virtual long RegisterCmdNoticeCB(BML_CMDNOTICE_CB pCB);
    virtual void UnregisterCmdNoticeCB(BML_CMDNOTICE_CB pCB);
    virtual long RegisterACMDoneCB(ZOLPROC_ACM_DONE_CB pCB) = 0;
    virtual void UnregisterACMDoneCB(ZOLPROC_ACM_DONE_CB pCB) = 0;
    virtual int SetTTYDims(int lines, int cols) = 0;
    virtual ZOL_DML_CHROMO_IDS* GetChromoIdentifiers(ZOL_DML_CHROMOIDS_T typeID) = 0;
    virtual char** GetRecallHistory(int timestamp, int* nCmds) = 0;
    virtual char* GetRecallBuffer(int back, int timestamp) = 0;
    virtual int ClearRecallHistory() = 0;
    virtual char** GetZOLPreferences(int* nPrefs) = 0;
    virtual char** GetDefaultZOLPreferences(int* nPrefs) = 0;
    virtual int SetZOLPreferences(int nPrefs, char** zolPrefs) = 0;
    virtual int AnswerExitConfirm(int exit_ok) = 0;
    virtual int AnswerResetSessionConfirm(int reset_ok) = 0;
    virtual int AnswerMoreQuery(ZOL_DML_MORE_RSP_T more_rsp) = 0;
    virtual int AnswerGetKeyboard(const char* getkbrd) = 0;
    virtual int AnswerReadIOLine(const char* szLine) = 0;
    virtual int AnswerReadProgramLine(const char* szLine) = 0;
    virtual int AnswerModalMessage() = 0;
    virtual int DbgAsyncExecutionRequest(ZOL_DML_EXEC_REQUEST_T req, ZOL_DML_EXEC_REQUEST_DATA* data) = 0;
    virtual int DbgUpdateBreakpoints(const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts, int numbkpts,
                                     int clearallbkpts) = 0;
    virtual int DbgGetStackInfo(IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll) = 0;
    virtual int DbgGetVarInfoSysvars(IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll) = 0;
    virtual int DbgGetVarInfoHeap(IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll) = 0;
    virtual int DbgSetDisplayIndex(void* varCookie, const char* strIndex) = 0;
    virtual int DbgSetValue(void* varCookie, const char* strValue) = 0;
    virtual void ResetInternalErrorState();
    virtual void ResetChromoIds();
    virtual void DumpChromoIds();
    virtual void ResetRbufHistory();
    virtual void DumpRbufHistory();
    virtual int Validate_iret();
    virtual ZOL_VPTR IZOLVar2VPTR(IZOLVar* pvar);
    virtual IZOLVar* VPTR2IZOLVar(ZOL_VARIABLE* pvar);
    virtual int DML_VARTYPE2ZOL_TYP(DML_ZOL_VARTYPES_E vt);
    virtual DML_ZOL_VARTYPES_E ZOL_TYP2DML_VARTYPE(int type);

    // Sets the error state to code and text.
    void SetError(int code, const char* text);
    // Takes the bridge's error for a failed call with result rc into the
    // error state; returns the code kept.
    int Validate(int rc);
    // The error code and a copy of the text, read together.
    int CopyError(char* text);
    // -1 with the interface text unless the interface and the bridge cookie
    // are both present.
    bool NeedCookie();
    // A buffer of MAX_ERR_SIZE characters that only the calling thread is
    // handed, for its copy of the error text; null when none can be had.
    char* ErrorCopyOfThisThread();

    // While a command holds the transaction, notices that the interpreter
    // stopped are held back, and delivered once the transaction is closed:
    // a client reacting to them finds the process free.
    void HoldStops();
    // True when the notice was held back (copied).
    bool HoldStop(DML_NOTICES_E notice, void* data);
    // Ends holding; the notices held, in order.
    std::vector<CHeldStop> ReleaseStops();

    long m_bInitialized;
    int m_errno;
    char m_szErr[MAX_ERR_SIZE];
    char* m_szTimestamp;
    // The bridge reuses its time-stamp buffer for later commands (a debugger
    // command too): m_szTimestamp points here, at a copy taken on return.
    char m_szTimestampText[256];
    ZOL_DML_PROCID m_procid;
    IZOLInteractive* m_pIZOL;
    ZOL_VARIABLE m_zolvar;
    IZOLVar m_IZOLVar;
    int m_iret;
    int m_errnoBml;
    const char* m_szErrBml;
    ZOL_DML_CHROMO_IDS m_chromoIds;
    char** m_pprbuf_history;
    int m_nrbuf;
    ZOL_DML_INIT_DATA* m_pInit;
    // Answers and aborts come from other threads while a command runs; the
    // error state is only written under this lock.
    CThreadMutex m_mtxErr;
    // The bridge's question waiting for an answer, or 0; and whether the
    // process is being stopped, when questions get their default answers.
    std::atomic<int> m_pendingQuestion{0};
    std::atomic<int> m_bStopping{0};
    // Calls of the library in progress on this object; it is freed only
    // when none is left.
    std::atomic<int> m_users{0};

    static std::atomic<long> s_dmlcookie;

private:
    std::mutex m_mtxErrCopies;
    std::map<std::thread::id, std::unique_ptr<char[]>> m_errCopies;
    std::mutex m_mtxStops;
    bool m_bHoldStops = false;
    std::vector<CHeldStop> m_vHeldStops;
};

// State the process object shares with its command thread.
class CACM_ThreadInfo {
public:
    CACM_ThreadInfo();
    ~CACM_ThreadInfo();
    CACM_ThreadInfo(const CACM_ThreadInfo&) = delete;
    CACM_ThreadInfo& operator=(const CACM_ThreadInfo&) = delete;

    int Initialize(CZolProcess* pZOLProc);
    void Reset();

    CZolProcess* m_pZOLProc;
    CThreadSyncObject m_tsoExecCmd;
    CThreadSyncObject m_tsoCmdFinished;
    std::atomic<int> m_bCmdExecuting;
    char m_szCmd[MAX_ACM_CMD_SIZE];
    std::atomic<int> m_bExit;
    // From the request's queueing to the end of the command's done path: a
    // release must not stop the thread in between, or the transaction the
    // request opened would never close.
    std::atomic<int> m_bCmdBusy;
    std::atomic<pthread_t> m_tidWorker;
};

extern "C" void* ZOLDirect_ACM_ThreadProc(void* parm);

class CZolDirect : public CZolProcess {
public:
    CZolDirect();
    ~CZolDirect() override;

    long Initialize(ZOL_DML_INIT_DATA* pInit) override;
    void Release() override;
    ZOL_BML_COOKIE_T CreateZolProcess(const char* szOPSName) override;
    int DestroyZolProcess() override;
    ZOL_BML_COOKIE_T CreateZolInstance(const char* szOPSName) override;
    int StartZolInstance() override;
    int DestroyZolInstance() override;
    int ExecuteString(const char* szCommand) override;
    int SilentExecuteString(const char* szCommand) override;
    const char* GetLastError(int* errcode) override;
    int SetZOLVariable(const char* szName, IZOLVar* pvar) override;
    IZOLVar* GetZOLVariable(const char* szName) override;
    long RegisterACMDoneCB(ZOLPROC_ACM_DONE_CB pCB) override;
    void UnregisterACMDoneCB(ZOLPROC_ACM_DONE_CB pCB) override;
    int SetTTYDims(int lines, int cols) override;
    ZOL_DML_CHROMO_IDS* GetChromoIdentifiers(ZOL_DML_CHROMOIDS_T typeID) override;
    char** GetRecallHistory(int timestamp, int* nCmds) override;
    char* GetRecallBuffer(int back, int timestamp) override;
    int ClearRecallHistory() override;
    char** GetZOLPreferences(int* nPrefs) override;
    char** GetDefaultZOLPreferences(int* nPrefs) override;
    int SetZOLPreferences(int nPrefs, char** zolPrefs) override;
    int AnswerExitConfirm(int exit_ok) override;
    int AnswerResetSessionConfirm(int reset_ok) override;
    int AnswerMoreQuery(ZOL_DML_MORE_RSP_T more_rsp) override;
    int AnswerGetKeyboard(const char* getkbrd) override;
    int AnswerReadIOLine(const char* szLine) override;
    int AnswerReadProgramLine(const char* szLine) override;
    int AnswerModalMessage() override;
    int DbgAsyncExecutionRequest(ZOL_DML_EXEC_REQUEST_T req, ZOL_DML_EXEC_REQUEST_DATA* data) override;
    int DbgUpdateBreakpoints(const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts, int numbkpts,
                             int clearallbkpts) override;
    int DbgGetStackInfo(IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll) override;
    int DbgGetVarInfoSysvars(IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll) override;
    int DbgGetVarInfoHeap(IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll) override;
    int DbgSetDisplayIndex(void* varCookie, const char* strIndex) override;
    int DbgSetValue(void* varCookie, const char* strValue) override;

    // Ends the command thread: a queued or running command is aborted and its
    // done path runs first. Waits without limit. False when called on the
    // command thread itself, which cannot wait for its own end.
    bool StopCommandThread();
    // Whether the calling thread is this object's command thread.
    bool OnCommandThread();
    // Gives a question noted for this process its default answer.
    void AnswerPendingQuestion();
    // Records a question of the bridge for this process before it is
    // delivered; true when the process is stopping and the question was
    // answered here instead.
    bool NoteQuestion(int bmlnotice);

    static void s_ACMDoneCB(CZolProcess* pZOLProc);

    CThreadObject m_thdACM;
    CACM_ThreadInfo m_thiACM;

    static std::atomic<int> s_bBMLInitialized;
    static std::atomic<IZOLInteractive*> s_piZOL;
    static std::atomic<ZOLPROC_ACM_DONE_CB> s_pDmlACMDoneCB;
    static std::atomic<long> s_refcntDmlACMDoneCB;

private:
    int ConnectWithBML(ZOL_DML_INIT_DATA* pInit);
    ZOL_BML_COOKIE_T CreateBridge(const char* szOPSName, bool bInstance);
    int PrefixedFailure(const char* prefix);
    int DestroyBridge(bool bInstance);
    // Runs one preference statement silently, without time stamp.
    int RunPrefStatement(const char* stmt);
    // The answer the bridge itself gives when nobody listens.
    void AnswerByDefault(int bmlnotice);

    // The preference result area of this process: entry 0 the path, the
    // others one buffer each.
    char* m_pPrefs[MAX_ZOL_PREFS];
    char m_szPrefPath[MAX_ZOL_PREF_PATH_SIZE];
    char m_szPrefVals[MAX_ZOL_PREFS - 1][MAX_ZOL_PREF_SIZE];
};

// Attachments to interpreters not started by the bridge; nothing creates them.
class CZolAttachLocal : public CZolProcess {
public:
    long Initialize(ZOL_DML_INIT_DATA*) override { return 0; }
    void Release() override {}
};

class CZolAttachNetwork : public CZolProcess {
public:
    long Initialize(ZOL_DML_INIT_DATA*) override { return 0; }
    void Release() override {}
};
