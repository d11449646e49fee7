// Shared state of one interpreter server process: its channel, the response
// just read, its shared-memory segment, and the two threads that watch it
// (responses and notices; standard output). Counted by reference over every
// access object that names the process.
#pragma once

#include <stdint.h>
#include <zolops/zol_ops.h>

#include <atomic>
#include <thread>
#include <vector>

#include "GMemObject.h"
#include "common/ThreadMutex.h"
#include "common/ThreadObject.h"
#include "common/ThreadSyncObject.h"

#define OPSSTATE_NAME_SIZE 128
#define OPSSTATE_ERR_SIZE 1024

typedef int (*OPSGETRSPCODE)(ZOL_OPS_STATE_PTR, int, ZOL_OPS_RSP_T*, ZOL_OPS_ERRSTATE*);
typedef int (*OPSGETRSPBODY)(ZOL_OPS_STATE_PTR, ZOL_OPS_RSP_T, ZOL_OPS_RSPDATA*, ZOL_OPS_ERRSTATE*);
typedef int (*OPSCLEARERRSTATE)(ZOL_OPS_STATE_PTR, ZOL_OPS_ERRSTATE*);
typedef int (*OPSPROCRSPUNTIL)(ZOL_OPS_STATE_PTR, ZOL_OPS_RSP_T, ZOL_OPS_RSPDATA*, ZOL_OPS_ERRSTATE*);
typedef int (*OPSSENDCMD)(ZOL_OPS_STATE_PTR, const char*, ZOL_OPS_ERRSTATE*);
typedef int (*OPSANSZOLINITFAIL)(ZOL_OPS_STATE_PTR, ZOL_OPS_ERRSTATE*);
typedef int (*OPSZOLSTMTERR)(void* client);
typedef int (*OPSAPIERR)(void* client, const char* text);
typedef void (*OPSASYNCRSP)(void* client);

class CZolOpsState {
public:
    CZolOpsState();
    explicit CZolOpsState(long bUsedForTempSharedMem);
    ~CZolOpsState();
    CZolOpsState(const CZolOpsState&) = delete;
    CZolOpsState& operator=(const CZolOpsState&) = delete;

    // Whether the calling thread is the response or output thread of a state.
    static bool OnServerThread();

    // One command at a time on the channel. A thread claims it for a whole
    // operation (a statement, a variable transfer, a request with the data
    // read after its reply) and may claim it again inside, except while it
    // waits for a reply: a callback delivered during the wait gets no command
    // of its own. The state's own response and output threads, which a
    // command waits for, never get it. 1 claimed, 0 busy.
    int ClaimChannel(const void* client);
    void ReleaseChannel();
    // The claim's holder is another thread working for this client.
    bool ChannelHeldForOtherThread(const void* client);
    // Set from a command's send until its reply has been taken.
    void SetAwaitingReply(int b) { m_bAwaitingReply = b; }

    int StartOpsMonitorThreads(const char* szProcName, int bMonitorOutput);
    void StopOpsMonitorThreads();
    // Ends everything the state runs: threads stopped and waited for, the
    // server shut down and reaped, the output pipe drained and closed.
    void CleanUp();

    void OpsCmdStart();
    void OpsCmdEnd() { WaitOnOpsOutput(); }
    void WaitOnOpsOutput();

    void StateLock() { m_mtxRSPState.Lock(); }
    void StateUnlock() { m_mtxRSPState.Unlock(); }
    void AccessLock() { m_mtxRSPAccess.Lock(); }
    void AccessUnlock() { m_mtxRSPAccess.Unlock(); }
    const char* GetLastError() const { return m_szErr; }

    int InitializeGlobalMemory(const char* szDir);
    int CreateGlobalMemorySegment(uint64_t size);
    int DestroyGlobalMemorySegment();
    int HaveGlobalMemorySegment() const { return m_pGMem && m_pGMem->IsMapped(); }
    const char* GetGlobalMemorySegmentName() const { return m_pGMem ? m_pGMem->GetName() : nullptr; }
    uint64_t GetGlobalMemorySegmentSize() const { return m_pGMem ? m_pGMem->GetSize() : 0; }
    ZOL_VARIABLE* GlobalMemory_ReadVar(int bNoCopy, ZOL_GMEM_ERROR_STATE* err);
    int GlobalMemory_WriteVar(ZOL_VARIABLE* var, int bScalarOnly, int iEndian, ZOL_GMEM_ERROR_STATE* err);
    void GlobalMemory_CleanupTempVars();

    // Abort mode of the channel (no channel counts as not aborted).
    int ChannelAborted() const { return m_OPSstate && ZOL_OPSAccessModeAbort(m_OPSstate); }
    // The server ended: reaped at once, its descriptors for commands closed.
    void ReapGoneServer();

    std::atomic<int> m_bStopThreadsCalled;
    std::atomic<int> m_bMonitoringOPSPipes;
    std::atomic<int> m_bInited;
    int m_bUsedForTempSharedMem;
    long m_refcnt;
    char m_szProcName[OPSSTATE_NAME_SIZE];
    std::atomic<void*> m_pOPSClient;
    ZOL_OPS_ERRSTATE m_OPSerrstate;
    ZOL_OPS_STATE_PTR m_OPSstate;
    std::atomic<int> m_bOPServerGone;
    CGMemObject* m_pGMem;
    int m_bAutoResetZOLError;
    int m_fdTHOPipe;
    CThreadSyncObject m_tsoTHOStart;
    CThreadSyncObject m_tsoTHOPipeEmpty;
    CThreadObject* m_thdOutput;
    std::atomic<int> m_bTHOThreadAlive;
    std::atomic<int> m_bTHOThreadExit;
    // Set from the moment the output thread sees bytes until it has delivered
    // them: with an empty pipe and this clear, all output written so far is out.
    int m_bTHOInPass;
    char m_szErr[OPSSTATE_ERR_SIZE];
    ZOL_OPS_RSP_T m_rspcode;
    ZOL_OPS_RSPDATA m_rspdata;
    int m_bRSPSynchronizedProcessing;
    std::atomic<int> m_bRSPThreadAlive;
    std::atomic<int> m_bRSPThreadExit;
    CThreadObject* m_thdRSP;
    // The response thread's start confirmation has an event of its own: the
    // thread resets m_tsoRSPResume before each hand-over, and the server's
    // first reply can come before the starter has seen the confirmation.
    CThreadSyncObject m_tsoRSPStart;
    CThreadSyncObject m_tsoRSPResume;
    CThreadSyncObject m_tsoRSPResponse;
    CThreadMutex m_mtxRSPState;
    CThreadMutex m_mtxRSPAccess;
    // Held by the response thread while it calls into m_pOPSClient, and by a
    // client that leaves: no call reaches a client that is gone.
    CThreadMutex m_mtxClient;
    // Guards the output thread's pass flag against a waiter's look at the pipe.
    CThreadMutex m_mtxTHO;

    OPSGETRSPCODE m_pfnGetResponseCode;
    OPSGETRSPBODY m_pfnGetResponseBody;
    OPSCLEARERRSTATE m_pfnCmdClearErrorState;
    OPSPROCRSPUNTIL m_pfnProcessResponseUntil;
    OPSSENDCMD m_pfnCmdZOLStmtNoSave;
    OPSANSZOLINITFAIL m_pfnAnswerZOLInitFailure;
    OPSZOLSTMTERR m_pfnHandleZOLStatementError;
    OPSAPIERR m_pfnHandleOpsAPIError;
    OPSASYNCRSP m_pfnHandleAsyncOpsRSP;

private:
    void Initialize();
    void CopyErr(const char* text);
    int OutputIdle();

    std::atomic<int> m_bCleanedUp{0};
    // Guarded by the state lock.
    std::thread::id m_channelOwner;
    const void* m_pChannelClient = nullptr;
    int m_channelDepth = 0;
    int m_bAwaitingReply = 0;
};

// A claim of a state's channel for the life of the object.
class CChannelClaim {
public:
    CChannelClaim(CZolOpsState* st, const void* client) : m_st(st), m_held(st && st->ClaimChannel(client)) {}
    ~CChannelClaim() {
        if (m_held) m_st->ReleaseChannel();
    }
    CChannelClaim(const CChannelClaim&) = delete;
    CChannelClaim& operator=(const CChannelClaim&) = delete;
    explicit operator bool() const { return m_held; }

private:
    CZolOpsState* m_st;
    bool m_held;
};

void* OPS_RSP_ThreadProc(void* pState);
void* OPS_THO_ThreadProc(void* pState);
// One pass over the output pipe: 1 after delivering what was there (or at end
// of file, which sets *pbEOF), 0 on a read error.
int ReadZOLOutputPipe(int fd, CZolOpsState* pState, int* pbEOF);

// Every server state of the process, by upper-cased process name.
class CZolOpsStates {
public:
    CZolOpsStates() = default;
    ~CZolOpsStates() { Reset(); }
    CZolOpsStates(const CZolOpsStates&) = delete;
    CZolOpsStates& operator=(const CZolOpsStates&) = delete;

    CZolOpsState* GetOpsState(const char* szProcName);
    void ReleaseOpsState(CZolOpsState* pState);
    // When the caller holds the last reference: the state is set aside in
    // the same step, so that no client of its name takes it any more (the
    // next one starts a new server), and true is returned.
    bool DetachIfLast(CZolOpsState* pState);
    void AbortOpsState(CZolOpsState* pState);
    void Reset();
    long RefCount(CZolOpsState* pState);
    // For tests and diagnostics.
    size_t LiveCount();
    size_t AbortedCount();

private:
    CThreadMutex m_mutex;
    std::vector<CZolOpsState*> m_vOpsStates;
    std::vector<CZolOpsState*> m_vAbortedOpsStates;
};
