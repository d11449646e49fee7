/*
 * Keeps one channel per named server process: one thread reads the server's responses, another
 * forwards its text output, and a registry shares each state among clients by name and reference
 * count. A response is stored in the state under its locks, then either handed to a waiting
 * command thread through a pair of events or passed to the asynchronous handler. The handle and
 * function pointers must be set before the threads start, because the response thread uses them at
 * once. Shutdown runs in a fixed order: response thread, server, output thread, pipe, segment.
 * When the channel breaks, the state moves to a second list, where its holders can still release
 * it but no lookup finds it.
 */
#include "ZolOpsState.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "ZolAccess.h"
#include "ZolOpsClient.h"

namespace {
// The two thread messages below spell out this number, so they change along with it.
constexpr int kThreadStartMs = 4000;
// One byte is kept for the closing NUL, so a single read takes at most 4127 bytes.
constexpr size_t kOutBufSize = 4128;
const char kSzWakeStmt[] = "print, '' ";
const char kSzNoResponseThread[] = "The server's response thread did not start within 4000 ms.";
const char kSzNoProcName[] = "A server needs a process name.";
const char kSzNoOutputThread[] = "The server's output thread did not start within 4000 ms.";

// Guards the registry's lists and every state's name.
CThreadMutex& RegistryMutex() {
    // Created on first use and never freed, so the mutex stays valid for threads that still run
    // while static objects are being destroyed.
    static auto* m = [] {
        auto* mm = new CThreadMutex;
        mm->Initialize();
        return mm;
    }();
    return *m;
}

// Set by both thread procedures, whichever state they serve; the pointer below tells the states
// apart.
thread_local bool t_bServerThread = false;
// The state whose response or output thread this is.
thread_local const CZolOpsState* t_pServerState = nullptr;

void YieldOnce() {
    struct timeval tv = {0, 0};
    select(0, nullptr, nullptr, nullptr, &tv);
}
}  // namespace

CZolOpsState::CZolOpsState() : m_bUsedForTempSharedMem(0) { Initialize(); }

bool CZolOpsState::OnServerThread() { return t_bServerThread; }

// Never waits: 0 means that the channel is taken. The owning thread may claim again, which only
// raises the depth, but not while it awaits a reply, since a second command would then mix with
// the first. Each successful claim needs one ReleaseChannel: two claims take the depth from 0 to
// 2, and only the second release clears the owner. A nested claim keeps the client of the first
// one.
int CZolOpsState::ClaimChannel(const void* client) {
    // A command from here would wait for this very thread.
    if (t_pServerState == this) return 0;
    const std::thread::id me = std::this_thread::get_id();
    int ok = 0;
    StateLock();
    if (m_channelDepth == 0) {
        m_channelOwner = me;
        m_pChannelClient = client;
        m_channelDepth = 1;
        m_bAwaitingReply = 0;
        ok = 1;
    } else if (m_channelOwner == me && (!m_bAwaitingReply || m_bOPServerGone || m_bRSPThreadExit)) {
        // A server that is gone answers at once: nothing is waited for.
        ++m_channelDepth;
        ok = 1;
    }
    StateUnlock();
    return ok;
}

// The calling thread is not compared with the owner, so only a thread whose claim succeeded may
// call this. A release at depth 0 changes nothing.
void CZolOpsState::ReleaseChannel() {
    StateLock();
    if (m_channelDepth > 0 && --m_channelDepth == 0) {
        m_channelOwner = std::thread::id();
        m_pChannelClient = nullptr;
        m_bAwaitingReply = 0;
    }
    StateUnlock();
}

bool CZolOpsState::ChannelHeldForOtherThread(const void* client) {
    StateLock();
    const bool other =
        m_channelDepth > 0 && m_pChannelClient == client && m_channelOwner != std::this_thread::get_id();
    StateUnlock();
    return other;
}

CZolOpsState::CZolOpsState(long bUsedForTempSharedMem)
    : m_bUsedForTempSharedMem(bUsedForTempSharedMem ? 1 : 0) {
    Initialize();
}

void CZolOpsState::Initialize() {
    m_bStopThreadsCalled = 0;
    m_bMonitoringOPSPipes = 0;
    m_bInited = 0;
    m_refcnt = 0;
    m_szProcName[0] = '\0';
    m_pOPSClient = nullptr;
    memset(&m_OPSerrstate, 0, sizeof m_OPSerrstate);
    m_OPSstate = nullptr;
    m_bOPServerGone = 0;
    m_pGMem = nullptr;
    m_bAutoResetZOLError = 0;
    m_fdTHOPipe = -1;
    m_thdOutput = nullptr;
    m_bTHOThreadAlive = 0;
    m_bTHOThreadExit = 0;
    m_bTHOInPass = 0;
    m_szErr[0] = '\0';
    m_rspcode = ZOL_OPS_RSP_NONE;
    memset(&m_rspdata, 0, sizeof m_rspdata);
    m_bRSPSynchronizedProcessing = 0;
    m_bRSPThreadAlive = 0;
    m_bRSPThreadExit = 0;
    m_thdRSP = nullptr;
    m_pfnGetResponseCode = nullptr;
    m_pfnGetResponseBody = nullptr;
    m_pfnCmdClearErrorState = nullptr;
    m_pfnProcessResponseUntil = nullptr;
    m_pfnCmdZOLStmtNoSave = nullptr;
    m_pfnAnswerZOLInitFailure = nullptr;
    m_pfnHandleZOLStatementError = nullptr;
    m_pfnHandleOpsAPIError = nullptr;
    m_pfnHandleAsyncOpsRSP = nullptr;

    m_pGMem = new CGMemObject;
    m_thdRSP = new CThreadObject;
    m_thdOutput = new CThreadObject;
    // The destructor does not run for an object whose constructor throws, so the three objects
    // created above are freed here by hand.
    if (!m_tsoTHOStart.Initialize() || !m_tsoTHOPipeEmpty.Initialize() || !m_tsoRSPStart.Initialize() ||
        !m_tsoRSPResume.Initialize() || !m_tsoRSPResponse.Initialize() || !m_mtxRSPState.Initialize() ||
        !m_mtxRSPAccess.Initialize() || !m_mtxClient.Initialize() || !m_mtxTHO.Initialize()) {
        delete m_pGMem;
        delete m_thdRSP;
        delete m_thdOutput;
        throw std::runtime_error("server state: events or mutexes could not be created");
    }
}

CZolOpsState::~CZolOpsState() {
    CleanUp();
    delete m_pGMem;
    delete m_thdRSP;
    delete m_thdOutput;
}

void CZolOpsState::CopyErr(const char* text) { snprintf(m_szErr, sizeof m_szErr, "%s", text ? text : ""); }

// --------------------------------------------------------------- threads

int CZolOpsState::StartOpsMonitorThreads(const char* szProcName, int bMonitorOutput) {
    // Waits for each thread's start signal, up to 4000 ms apiece. With bMonitorOutput set,
    // m_fdTHOPipe must already be open: the output thread returns without a signal otherwise, and
    // the start fails after the full wait. A failed thread start ends in CleanUp, which works once
    // per state, so the state cannot be started again; a missing name leaves it untouched.
    if (!szProcName || !*szProcName) {
        CopyErr(kSzNoProcName);
        return 0;
    }
    {
        // GetOpsState compares names under this lock, so the name must not change outside it.
        CThreadMutexLock lock(RegistryMutex());
        snprintf(m_szProcName, sizeof m_szProcName, "%s", szProcName);
    }
    bool ok = m_thdRSP->StartThread(&OPS_RSP_ThreadProc, this, 0) == 1 &&
              m_tsoRSPStart.WaitOnTSO(kThreadStartMs) == CThreadSyncObject::WAIT_SIGNALED;
    if (!ok) CopyErr(kSzNoResponseThread);
    if (ok && bMonitorOutput) {
        m_tsoTHOStart.ResetTSO();
        ok = m_thdOutput->StartThread(&OPS_THO_ThreadProc, this, 0) == 1 &&
             m_tsoTHOStart.WaitOnTSO(kThreadStartMs) == CThreadSyncObject::WAIT_SIGNALED;
        if (ok)
            m_bMonitoringOPSPipes = 1;
        else
            CopyErr(kSzNoOutputThread);
    }
    if (!ok) {
        CleanUp();
        return 0;
    }
    return 1;
}

void CZolOpsState::StopOpsMonitorThreads() {
    // The exchange lets one caller through; a later one returns at once, even if the first is
    // still waiting for the thread.
    if (m_bUsedForTempSharedMem || m_bStopThreadsCalled.exchange(1)) return;
    m_bRSPThreadExit = 1;
    // The output thread does not end on this flag. It goes on draining the pipe until end of file,
    // but Deliver drops the text from now on.
    m_bTHOThreadExit = 1;
    if (m_bRSPThreadAlive && !m_bOPServerGone && m_OPSstate) {
        // The thread is blocked reading the next response: a statement's reply
        // lets it see the exit flag.
        StateLock();
        m_bRSPSynchronizedProcessing = 1;
        ZOL_OPS_ERRSTATE e;
        int sent = ZOL_OPSCmdZOLStmtNoSave(m_OPSstate, kSzWakeStmt, &e);
        StateUnlock();
        // Nothing reaches a server that cannot take the statement: end it.
        if (!sent) ZOL_OPSShutdown(m_OPSstate, 1, 0, &e);
    }
    // Frees the thread from a resume wait.
    m_tsoRSPResume.SignalTSO();
    // No time limit: the thread uses this state until its very end.
    m_thdRSP->WaitOnThreadFinish(-1);
}

void CZolOpsState::CleanUp() {
    // The response thread goes first because it reads through m_OPSstate, which is shut down and
    // cleared next. The output thread is joined only after the shutdown, since end of file is what
    // ends it, and the descriptor is closed only when that thread no longer polls it.
    if (m_bCleanedUp.exchange(1)) return;
    StopOpsMonitorThreads();
    if (m_OPSstate) {
        ZOL_OPS_ERRSTATE e;
        ZOL_OPSShutdown(m_OPSstate, 0, 0, &e);
        m_OPSstate = nullptr;
        m_bOPServerGone = 1;
    }
    // The server is reaped: its output pipe reaches end of file.
    m_bTHOThreadExit = 1;
    m_thdOutput->WaitOnThreadFinish(-1);
    m_bMonitoringOPSPipes = 0;
    if (m_fdTHOPipe >= 0) {
        close(m_fdTHOPipe);
        m_fdTHOPipe = -1;
    }
    if (m_pGMem && m_pGMem->IsMapped()) m_pGMem->UnmapGlobalMemory(1);
}

void CZolOpsState::ReapGoneServer() {
    // The handle stays set after this call; CleanUp passes it to the shutdown once more and then
    // clears it.
    if (!m_OPSstate) return;
    ZOL_OPS_ERRSTATE e;
    ZOL_OPSShutdown(m_OPSstate, 1, 0, &e);
}

void* OPS_RSP_ThreadProc(void* pv) {
    auto* st = static_cast<CZolOpsState*>(pv);
    if (!st) return nullptr;
    t_bServerThread = true;
    t_pServerState = st;
    st->m_bRSPThreadAlive = 1;
    if (st->m_bRSPThreadExit) {
        st->m_bRSPThreadAlive = 0;
        return nullptr;
    }
    // Signalled only after the alive flag is set, so a starter that wakes up finds the thread
    // marked as running.
    st->m_tsoRSPStart.SignalTSO();
    auto leaving = [st] { return st->m_bRSPThreadExit.load() || st->m_bOPServerGone.load(); };
    bool broken = false;
    while (!leaving()) {
        st->AccessLock();
        ZOL_OPS_ERRSTATE err;
        memset(&err, 0, sizeof err);
        ZOL_OPS_RSP_T code = ZOL_OPS_RSP_NONE;
        // This call can block until the server sends something, so the state lock is not yet held.
        // StopOpsMonitorThreads needs that lock to send the statement that wakes this thread.
        if (!st->m_pfnGetResponseCode(st->m_OPSstate, 0, &code, &err)) {
            st->StateLock();
            st->m_OPSerrstate = err;
            st->StateUnlock();
            st->AccessUnlock();
            broken = true;
            break;
        }
        st->StateLock();
        // Read together with the response, so a change made after the locks are dropped counts
        // only for the next response.
        const int sync = st->m_bRSPSynchronizedProcessing;
        st->m_rspcode = code;
        st->m_OPSerrstate = err;
        if (!st->m_pfnGetResponseBody(st->m_OPSstate, code, &st->m_rspdata, &st->m_OPSerrstate)) {
            // A failed initialization is still answered before the loop ends; like any other body
            // that cannot be read, it then counts as a broken channel.
            if (code == ZOL_OPS_RSP_CMD_INIT && st->m_rspdata.cmd_init.init_failed) {
                ZOL_OPS_ERRSTATE e2;
                st->m_pfnAnswerZOLInitFailure(st->m_OPSstate, &e2);
            }
            st->StateUnlock();
            st->AccessUnlock();
            broken = true;
            break;
        }
        if (code == ZOL_OPS_RSP_CMD_ZOLSTMT && st->m_rspdata.cmd_zolstmt.error_state &&
            !st->m_bRSPThreadExit) {
            // The state lock is held: a leaving client clears m_pOPSClient under it.
            if (st->m_pfnHandleZOLStatementError) st->m_pfnHandleZOLStatementError(st->m_pOPSClient.load());
            // The reset and its response are dealt with on this thread while both locks are held,
            // so no other command gets in between. The statement's own code and data stay in the
            // state for whoever handles them next.
            if (st->m_bAutoResetZOLError) {
                ZOL_OPS_ERRSTATE e2;
                if (st->m_pfnCmdClearErrorState(st->m_OPSstate, &e2))
                    st->m_pfnProcessResponseUntil(st->m_OPSstate, ZOL_OPS_RSP_CMD_RESETERROR, nullptr, &e2);
            }
        }
        st->StateUnlock();
        st->AccessUnlock();
        if (leaving()) break;
        if (sync) {
            // The reset must come before the signal. In the other order a quick command thread
            // could resume this one before the reset, the signal would be wiped out and the wait
            // below would not end.
            st->m_tsoRSPResume.ResetTSO();
            st->m_tsoRSPResponse.SignalTSO();
            // No further response is read until the command thread resumes this one, so m_rspcode
            // and m_rspdata stay unchanged while it uses them.
            st->m_tsoRSPResume.WaitOnTSO(-1);
        } else if (st->m_pfnHandleAsyncOpsRSP) {
            // The state and access locks are already released here, so the handler can take them
            // itself.
            CThreadMutexLock cl(st->m_mtxClient);
            st->m_pfnHandleAsyncOpsRSP(st->m_pOPSClient.load());
        }
    }
    // An exit that was asked for skips all this: a channel that breaks during shutdown is not
    // reported to the client.
    if (broken && !st->m_bRSPThreadExit) {
        CThreadMutexLock cl(st->m_mtxClient);
        if (st->m_pfnHandleOpsAPIError) st->m_pfnHandleOpsAPIError(st->m_pOPSClient.load(), "Pipe broken");
        st->StateLock();
        // Stored before the gone flag, so a thread that sees the flag finds this code and not that
        // of the last response.
        st->m_rspcode = ZOL_OPS_RSP_SERVER_GONE;
        st->StateUnlock();
        st->m_bOPServerGone = 1;
        // A broken channel counts as an aborted server: reaped now, and the
        // next client of this name starts a new one.
        st->ReapGoneServer();
        CZolOpsClient::States().AbortOpsState(st);
        if (st->m_pfnHandleAsyncOpsRSP) st->m_pfnHandleAsyncOpsRSP(st->m_pOPSClient.load());
    }
    // A command thread may still be waiting for a response that will not come; this wakes it
    // however the loop ended.
    st->m_tsoRSPResponse.SignalTSO();
    st->m_bRSPThreadAlive = 0;
    return nullptr;
}

// --------------------------------------------------------------- output

namespace {
void Deliver(CZolOpsState* st, const char* text) {
    if (!st->m_bTHOThreadExit && text && *text) CZolAccess::ZOLOutputCB(st->m_szProcName, text);
}
}  // namespace

int ReadZOLOutputPipe(int fd, CZolOpsState* st, int* pbEOF) {
    // Delivers whole lines where it can and carries an unfinished one over to the next read. With
    // "ab\ncd" in the buffer, "ab\n" goes out, kept becomes 2 and "cd" moves to the front; if the
    // next read brings "e\n", "cde\n" follows. Returns 0 on bad arguments or a read error,
    // otherwise 1, with *pbEOF set at end of file.
    if (fd < 0 || !st) return 0;
    char buf[kOutBufSize];
    size_t kept = 0;
    buf[0] = '\0';
    for (;;) {
        ssize_t n;
        do {
            n = read(fd, buf + kept, sizeof buf - 1 - kept);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return 0;
        if (n == 0) {
            buf[kept] = '\0';
            if (kept) Deliver(st, buf);
            if (pbEOF) *pbEOF = 1;
            return 1;
        }
        size_t len = kept + static_cast<size_t>(n);
        buf[len] = '\0';
        kept = 0;
        // Text with a NUL inside is delivered up to it.
        len = strlen(buf);
        char* last = static_cast<char*>(memrchr(buf, '\n', len));
        if (len == 0) {
        } else if (!last || last == buf + len - 1) {
            // Without an end of line (even in a full buffer) the text goes out as it is.
            Deliver(st, buf);
        } else {
            // The NUL that ends the delivered part overwrites the first byte of the rest, so that
            // byte is put back before the move.
            char save = last[1];
            last[1] = '\0';
            Deliver(st, buf);
            last[1] = save;
            // At most 4126 bytes are kept, when the newline is the first of 4127, which leaves
            // room for a read of 1 byte. A read of 0 bytes would look like end of file.
            kept = len - static_cast<size_t>(last + 1 - buf);
            memmove(buf, last + 1, kept);
            buf[kept] = '\0';
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        int pr;
        do {
            pr = poll(&pfd, 1, 0);
        } while (pr < 0 && errno == EINTR);
        // A hang-up also leads to another read, which takes what is left and then reports end of
        // file.
        if (pr > 0 && (pfd.revents & (POLLIN | POLLHUP))) continue;
        // Nothing more is waiting, so an unfinished line such as a prompt goes out now and is not
        // held back for its newline.
        if (kept) Deliver(st, buf);
        return 1;
    }
}

void* OPS_THO_ThreadProc(void* pv) {
    auto* st = static_cast<CZolOpsState*>(pv);
    // Returning here gives no start signal, which StartOpsMonitorThreads reports as a failed
    // start.
    if (!st || st->m_fdTHOPipe < 0) return nullptr;
    t_bServerThread = true;
    t_pServerState = st;
    st->m_bTHOThreadAlive = 1;
    st->m_tsoTHOStart.SignalTSO();
    YieldOnce();
    for (;;) {
        // Wait for bytes without taking them, so that a waiter sees them
        // either in the pipe or as a pass in progress.
        struct pollfd pfd = {st->m_fdTHOPipe, POLLIN, 0};
        int pr = poll(&pfd, 1, -1);
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) break;
        {
            CThreadMutexLock lock(st->m_mtxTHO);
            st->m_bTHOInPass = 1;
        }
        int eof = 0;
        int ok = ReadZOLOutputPipe(st->m_fdTHOPipe, st, &eof);
        {
            // Flag and signal change under the mutex that WaitOnOpsOutput holds for its reset and
            // check, so a pass cannot end unnoticed between those two.
            CThreadMutexLock lock(st->m_mtxTHO);
            st->m_bTHOInPass = 0;
            st->m_tsoTHOPipeEmpty.SignalTSO();
        }
        if (!ok || eof) break;
    }
    {
        // No later pass will signal the event, so waiters are woken once more; OutputIdle then
        // reports idle because the thread is no longer alive.
        CThreadMutexLock lock(st->m_mtxTHO);
        st->m_bTHOThreadAlive = 0;
        st->m_tsoTHOPipeEmpty.SignalTSO();
    }
    return nullptr;
}

void CZolOpsState::OpsCmdStart() {}

// Caller holds m_mtxTHO.
int CZolOpsState::OutputIdle() {
    if (!m_bTHOThreadAlive || m_fdTHOPipe < 0) return 1;
    if (m_bTHOInPass) return 0;
    struct pollfd pfd = {m_fdTHOPipe, POLLIN, 0};
    int pr = poll(&pfd, 1, 0);
    // A hang-up without bytes counts as idle, since there is no text left to wait for.
    return !(pr > 0 && (pfd.revents & POLLIN));
}

// The server writes a statement's output before its reply: once the reply is
// here, the output is either in the pipe or in the output thread's hands.
void CZolOpsState::WaitOnOpsOutput() {
    // Must not be called from the output callback: the pass in progress would be the caller's own
    // and could not end while it waits.
    if (!m_bMonitoringOPSPipes) return;
    for (;;) {
        int idle;
        {
            CThreadMutexLock lock(m_mtxTHO);
            // Reset before the check: a pass that ends afterwards sets the event again, and the
            // wait below returns at once.
            m_tsoTHOPipeEmpty.ResetTSO();
            idle = OutputIdle();
        }
        if (idle) return;
        m_tsoTHOPipeEmpty.WaitOnTSO(-1);
    }
}

// --------------------------------------------------------------- segment

int CZolOpsState::InitializeGlobalMemory(const char* szDir) {
    // This and the segment functions below copy the segment's error text into m_szErr, where the
    // thread errors go as well. Success leaves an older text in place, so the return value
    // decides, not the text.
    if (m_pGMem->Initialize(szDir)) return 1;
    CopyErr(m_pGMem->GetLastError());
    return 0;
}

int CZolOpsState::CreateGlobalMemorySegment(uint64_t size) {
    if (m_pGMem->MapGlobalMemory(size)) return 1;
    CopyErr(m_pGMem->GetLastError());
    return 0;
}

int CZolOpsState::DestroyGlobalMemorySegment() {
    if (m_pGMem->UnmapGlobalMemory(1)) return 1;
    CopyErr(m_pGMem->GetLastError());
    return 0;
}

ZOL_VARIABLE* CZolOpsState::GlobalMemory_ReadVar(int bNoCopy, ZOL_GMEM_ERROR_STATE* err) {
    ZOL_VARIABLE* v = m_pGMem->ReadVar(bNoCopy, err);
    if (!v) CopyErr(m_pGMem->GetLastError());
    return v;
}

int CZolOpsState::GlobalMemory_WriteVar(ZOL_VARIABLE* var, int bScalarOnly, int iEndian,
                                        ZOL_GMEM_ERROR_STATE* err) {
    if (m_pGMem->WriteVar(var, bScalarOnly, iEndian, err)) return 1;
    CopyErr(m_pGMem->GetLastError());
    return 0;
}

void CZolOpsState::GlobalMemory_CleanupTempVars() { m_pGMem->CleanupTempVars(); }

// --------------------------------------------------------------- registry

CZolOpsState* CZolOpsStates::GetOpsState(const char* szProcName) {
    // Each state returned carries one reference for the caller, to be given back with
    // ReleaseOpsState. A new state is listed with an empty name and matches a lookup only once
    // StartOpsMonitorThreads has named it. Null means an empty name or a failed creation.
    if (!szProcName || !*szProcName) return nullptr;
    CThreadMutexLock lock(RegistryMutex());
    for (CZolOpsState* s : m_vOpsStates) {
        if (strcmp(s->m_szProcName, szProcName) == 0) {
            ++s->m_refcnt;
            return s;
        }
    }
    CZolOpsState* s = nullptr;
    try {
        s = new CZolOpsState;
        m_vOpsStates.push_back(s);
    } catch (...) {
        // If the list could not grow, the state exists but is not listed and is freed here; if
        // creation itself failed, s is null and the delete does nothing.
        delete s;
        return nullptr;
    }
    s->m_refcnt = 1;
    return s;
}

void CZolOpsStates::ReleaseOpsState(CZolOpsState* pState) {
    if (!pState) return;
    CZolOpsState* gone = nullptr;
    {
        CThreadMutexLock lock(RegistryMutex());
        // Both lists are searched because a state may have been aborted since the caller got it.
        // The pointer is only compared until it is found, so a state that Reset has already
        // deleted is not touched. With two holders the first release leaves a count of 1, and the
        // second removes the state.
        for (auto* v : {&m_vOpsStates, &m_vAbortedOpsStates}) {
            auto it = std::find(v->begin(), v->end(), pState);
            if (it == v->end()) continue;
            if (--pState->m_refcnt <= 0) {
                v->erase(it);
                gone = pState;
            }
            break;
        }
    }
    // Outside the registry lock: clean-up waits for threads that may look a
    // state up themselves.
    delete gone;
}

bool CZolOpsStates::DetachIfLast(CZolOpsState* pState) {
    if (!pState) return false;
    CThreadMutexLock lock(RegistryMutex());
    // True tells the caller that it is the sole holder. The move happens under the same lock as
    // the count, so no new client can pick the state up by name in between; the caller's reference
    // remains and still has to be released.
    if (pState->m_refcnt != 1) return false;
    auto it = std::find(m_vOpsStates.begin(), m_vOpsStates.end(), pState);
    if (it != m_vOpsStates.end()) {
        m_vOpsStates.erase(it);
        m_vAbortedOpsStates.push_back(pState);
    }
    return true;
}

void CZolOpsStates::AbortOpsState(CZolOpsState* pState) {
    if (!pState) return;
    // The reference count does not change: holders keep a valid pointer until they release it. A
    // state that is already aborted, or that Reset has taken out, is left alone, so repeated calls
    // do no harm.
    CThreadMutexLock lock(RegistryMutex());
    auto it = std::find(m_vOpsStates.begin(), m_vOpsStates.end(), pState);
    if (it == m_vOpsStates.end()) return;
    m_vOpsStates.erase(it);
    m_vAbortedOpsStates.push_back(pState);
}

void CZolOpsStates::Reset() {
    std::vector<CZolOpsState*> all;
    {
        CThreadMutexLock lock(RegistryMutex());
        // Reference counts are ignored, so no client may use its state afterwards. The lists are
        // emptied first and the states deleted outside the lock, because a destructor waits for
        // its response thread, and that thread may itself need the lock in AbortOpsState.
        all = m_vOpsStates;
        all.insert(all.end(), m_vAbortedOpsStates.begin(), m_vAbortedOpsStates.end());
        m_vOpsStates.clear();
        m_vAbortedOpsStates.clear();
    }
    for (CZolOpsState* s : all) delete s;
}

long CZolOpsStates::RefCount(CZolOpsState* pState) {
    CThreadMutexLock lock(RegistryMutex());
    return pState ? pState->m_refcnt : 0;
}

size_t CZolOpsStates::LiveCount() {
    CThreadMutexLock lock(RegistryMutex());
    return m_vOpsStates.size();
}

size_t CZolOpsStates::AbortedCount() {
    CThreadMutexLock lock(RegistryMutex());
    return m_vAbortedOpsStates.size();
}
