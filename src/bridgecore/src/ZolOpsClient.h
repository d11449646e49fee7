// Access to an interpreter that runs in a server process (proxrun), reached
// through libzol_ops. Every client naming one process shares its server state.
#pragma once

#include <stdint.h>
#include <zolops/zol_ops.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ZolAccess.h"
#include "ZolOpsState.h"

// Both sizes include the terminating null, so a process name of up to 127 characters and a
// timestamp of up to 63 fit.
#define OPSCLIENT_NAME_SIZE 128
#define OPSCLIENT_STAMP_SIZE 64

// Plain client of one server process. Starting is split into virtual steps (state, init data,
// OPSInit, tweak) so that a derived client can replace one step and still call this class's
// version of it. Response handling is virtual for the same reason.
class CZolOpsClient : public CZolAccess {
public:
    CZolOpsClient();
    ~CZolOpsClient() override;

    bool Initialize(const char* szProcName, CBmlControl* pControl) override;
    void Release() override;
    void DoGarbageCollection() override;
    void ResetZolErrorState() override;
    ZOL_SYS_ERROR_STATE* GetZolErrorState() override;
    int AttachObject(const char* szName, ZOL_HVID hvid) override;
    void AbortZolActivity() override;
    // Nothing is registered here: the output function is ignored and 0 comes back.
    long ZolToutPush(ZOL_TOUT_OUTF) override { return 0; }
    int ZolExecuteStr(const char* szStmt, int bLog, char** pszTimestamp) override;
    bool ZolImportNamedArray(const char* szName, ZOL_VARIABLE* var, int bCopy) override;
    ZOL_VPTR ZolGetVar(const char* szName, int bCreate, int bNoCopy) override;
    // No memory is handed out through this access, so callers get null and ZolMemFree has nothing
    // to release.
    void* ZolMemAlloc(ZOL_MEMINT) override { return nullptr; }
    void ZolMemFree(void*) override {}
    long ZolMessageResetSysvErrorState() override;

    virtual void* ZolThreadAssertMain(void*) { return nullptr; }
    virtual int SetTTYDims(int lines, int columns);
    virtual void Init();
    virtual int ConnectWithOpsClient() { return 1; }
    virtual int CreateOpsServerProcess(CBmlControl* pControl);
    virtual int CreateOps_CreateState();
    virtual int CreateOps_SetInitData(const ZOL_OPS_RSP_T* notices, int count, CBmlControl* pControl);
    virtual int CreateOps_OPSInit();
    virtual int CreateOps_TweakOPS(CBmlControl* pControl);
    virtual int CreateGlobalSharedMemSegment(CZolOpsState* pState, uint64_t size);
    virtual int ReallocateGlobalSharedMemSegment(CZolOpsState* pState, uint64_t size);
    virtual void DestroyGlobalSharedMemSegment(CZolOpsState* pState, int bAborting);
    virtual void TeardownOpsServerProcess();
    virtual void AbortOpsServerProcess();
    virtual int WaitForOpsCmdComplete(const char* szCmd);
    // With bKeepParked set, a successful command leaves the response thread parked so the reply
    // can be read undisturbed. The caller must then call WaitForOpsCmdComplete_ResumeRSPThread.
    virtual int WaitForOpsCmdComplete_Prepare(int bKeepParked);
    virtual int WaitForOpsCmdComplete_ResumeRSPThread();
    virtual int HandleZOLStatementError(const char* szCmd);
    virtual int HandleOpsAPIError(const char* szCmd);
    virtual int HandleOpsCmdResponse(const char* szCmd);
    virtual void HandleAsyncOpsRSP();
    virtual int ReadOpsCmdRspCodeBody(const char* szCmd);

    // Static, with the object passed as void*, because a C callback cannot call a member function
    // directly.
    static int sHandleZOLStatementError(void* client);
    static int sHandleOpsAPIError(void* client, const char* text);
    static void sHandleAsyncOpsRSP(void* client);

    // Null until a state has been created, so test it before use.
    CZolOpsState* GetState() const { return m_pState; }
    static CZolOpsStates& States();
    static int LiveCount();
    // Held for the whole of a start, so that two clients cannot both find the same state
    // uninitialised and start it twice.
    static std::mutex& StartMutex();

protected:
    // Variable transfer through the state's segment.
    ZOL_VPTR GetOpsZolVar(const char* szName, CZolOpsState* pState, int bNoCopy);
    int GetOpsZolVar_PersistVar(const char* szName, CZolOpsState* pState, int bInRecursion);
    ZOL_VPTR GetOpsZolVar_Fetch(const char* szName, CZolOpsState* pState, int bInRecursion, int bNoCopy);
    int ZolImportNamedArrayInternal(const char* szName, ZOL_VARIABLE* var, CZolOpsState* pState);
    // The interactive client fetches scalars only.
    virtual int PersistScalarsOnly() const { return 0; }
    bool TransferTooLarge(const char* szName, uint64_t cbNeeded);

    void SetErr(int code, const char* text);
    // Another command holds the channel: BML_ZOL_BUSY.
    int RefuseBusy();
    // The server was started and its channel is not in abort mode.
    bool Usable() const;

    // Can be shared with other clients of the same process: read or write its response fields
    // under StateLock.
    CZolOpsState* m_pState;
    long m_bInitialized;
    ZOL_SYS_ERROR_STATE m_ZOLerrstate;
    const char* m_szCurrentCmd;
    long m_bRSPThreadWaitToResume;
    long m_bResetSessionSeen;
    long m_bResetSessionInProgress;
    char m_szResetCmdTimestamp[OPSCLIENT_STAMP_SIZE];
    char m_szProcName[OPSCLIENT_NAME_SIZE];
    // The channel options in here must be set before CreateOps_OPSInit runs.
    ZOL_OPS_INIT_DATA m_opsInitData;
    ZOL_INIT_DATA m_zolInitData;
    int m_iCaptureStdoutStderr;
    char m_szCmdTimestamp[OPSCLIENT_STAMP_SIZE];
    std::vector<CZolOpsState*> m_vShmMemTmpSegments;

    std::string m_strServerDir, m_strStdoutFile;

    // Atomic because clients may come and go on different threads.
    static std::atomic<int> s_refcnt;
};
