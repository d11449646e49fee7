/*
 * Runs ZOL statements in a separate server process and moves variables to and from it through
 * shared memory segments. Clients with the same process name share one state object, which holds
 * the server, its channel and the thread that reads responses. A statement claims the channel,
 * announces that a reply is awaited, is sent, and waits until the response thread signals; the
 * reply is then interpreted on the caller's thread and the response thread resumed. Variables take
 * two steps, a statement for the server's side and a local read or write of the segment. Each
 * client keeps its own error record, and the last client of a state takes the server down.
 */
#include "ZolOpsClient.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <mutex>
#include <new>

#include "StmtSafe.h"
#include "ZolTypes.h"

// Number of constructed clients in this process. Init raises it and the destructor lowers it;
// reaching zero empties the state table.
std::atomic<int> CZolOpsClient::s_refcnt{0};

namespace {
const char kSzGone[] = "OPS server is gone.  Cannot execute command.";
const char kSzAborted[] = "Command aborted.";
const char kSzInitFailed[] = "Failed to initialize and configure ZOL.";
// This is a printf format: CreateOps_OPSInit fills in the server program's name.
const char kSzNoServer[] = "OPS Initialization failed.  Verify that '%s' exists in the ZOL bin directory.";
const char kSzWaitFailed[] = "CZolOpsClient::CreateOps_OPSInit: WaitForOpsCmdComplete failed";
const char kSzNoState[] = "Failed to create the server's state.";
const char kSzNoOutputPipe[] = "Failed to reach the server's output pipe.";
const char kSzNoSegment[] = "Failed to create/map global memory.";
const char kSzTooLong[] = "Command exceeds the maximum OPS command length of 4095 characters.";
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";

// Three option bits treated as a unit: the tests on it compare the masked value with the whole
// constant, so two of the three don't count.
constexpr uint32_t kNonInteractiveInit = 0x101040;
// 36864 bytes, the starting size. The main segment is replaced by a larger one when a variable
// doesn't fit.
constexpr uint64_t kMainSegmentSize = 0x9000;
constexpr int kInterruptRepeatTicks = 20;  // of 10 ms
constexpr int kAbortStartWaitMs = 2000;
// Length of one wait slice in WaitForOpsCmdComplete, and so roughly the longest delay before a
// silently ended response thread is noticed.
constexpr int kResponseCheckMs = 200;
// The init data stores only a pointer to this array, so it needs static storage.
// HandleOpsCmdResponse has a case for each entry.
const ZOL_OPS_RSP_T kNotices[] = {ZOL_OPS_RSP_CMD_INIT, ZOL_OPS_RSP_NOTICE_EXIT_DONE,
                                  ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE, ZOL_OPS_RSP_NOTICE_BMLNOTIFY};

// Routine locks in the order they are applied; the routine that unlocks the
// others is locked last.
struct RoutineLock {
    int control;
    const char* stmt;
};
const RoutineLock kLocks[] = {
    {BML_CTRL_LOCK_EXECUTE, "ENABLE_SYSRTN,'EXECUTE',/SPECIAL,/DISABLE"},
    {BML_CTRL_LOCK_CALL_FUNCTION, "ENABLE_SYSRTN,'CALL_FUNCTION',/SPECIAL,/DISABLE"},
    {BML_CTRL_LOCK_CALL_METHOD, "ENABLE_SYSRTN,'CALL_METHOD',/SPECIAL,/DISABLE"},
    {BML_CTRL_LOCK_CALL_PROCEDURE, "ENABLE_SYSRTN,'CALL_PROCEDURE',/SPECIAL,/DISABLE"},
    {BML_CTRL_LOCK_EXIT, "ENABLE_SYSRTN,'EXIT',/DISABLE"},
    {BML_CTRL_LOCK_ENABLE_SYSRTN, "ENABLE_SYSRTN,'ENABLE_SYSRTN',/DISABLE"},
};

void Sleep10ms() {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// A select with no descriptors and a zero timeout returns at once.
void YieldOnce() {
    struct timeval tv = {0, 0};
    select(0, nullptr, nullptr, nullptr, &tv);
}
}  // namespace

// Never destroyed with the library's statics: the last client's destructor
// empties it, and facade teardown at exit may still reach it.
CZolOpsStates& CZolOpsClient::States() {
    static auto* s = new CZolOpsStates;
    return *s;
}

int CZolOpsClient::LiveCount() { return s_refcnt.load(); }

std::mutex& CZolOpsClient::StartMutex() {
    // Allocated once and not freed, so it stays usable while the library's statics are being
    // destroyed.
    static auto* m = new std::mutex;
    return *m;
}

CZolOpsClient::CZolOpsClient() {
    m_pState = nullptr;
    Init();
}

// Also raises the live count, so it must run exactly once per object; a second call would keep the
// count from reaching zero.
void CZolOpsClient::Init() {
    m_bReleaseCalled = false;
    m_pState = nullptr;
    m_bAbortRequested = false;
    m_ExecState = EXEC_READY;
    m_bLatchExecState = 0;
    m_bInitialized = 0;
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    m_szCurrentCmd = nullptr;
    m_bRSPThreadWaitToResume = 0;
    m_bResetSessionSeen = 0;
    m_bResetSessionInProgress = 0;
    m_szResetCmdTimestamp[0] = '\0';
    m_szProcName[0] = '\0';
    memset(&m_opsInitData, 0, sizeof m_opsInitData);
    memset(&m_zolInitData, 0, sizeof m_zolInitData);
    m_iCaptureStdoutStderr = 0;
    m_szCmdTimestamp[0] = '\0';
    ++s_refcnt;
}

CZolOpsClient::~CZolOpsClient() {
    // A client deleted without Release still gives its server back.
    TeardownOpsServerProcess();
    // The decrement is atomic and its result is tested directly, so exactly one destructor sees
    // zero. Teardown comes first because it still needs the state table.
    if (--s_refcnt == 0) States().Reset();
}

// Stores code and text in the client's record. The message pointer refers to m_szErr, so a text
// obtained from the record is valid only until the next error, and a caller that wants to put an
// old text back must copy it first.
void CZolOpsClient::SetErr(int code, const char* text) {
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    StrCopyN(m_szErr, text, sizeof m_szErr);
    m_ZOLerrstate.code = code;
    m_ZOLerrstate.msg.s = m_szErr;
    m_ZOLerrstate.msg.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(m_szErr));
}

// The channel is another command's. The refusal is this client's error,
// unless that command is this client's own on another thread: the record is
// that command's then.
int CZolOpsClient::RefuseBusy() {
    NoteRefusedBusy(true);
    if (!m_pState || !m_pState->ChannelHeldForOtherThread(this)) SetErr(BML_ZOL_BUSY, kSzBusy);
    return BML_ZOL_BUSY;
}

// An aborted channel counts only once the server is marked as initialised, so a state that is
// still starting is usable.
bool CZolOpsClient::Usable() const {
    return m_pState && !(m_pState->m_bInited && m_pState->ChannelAborted());
}

// ---------------------------------------------------------------- start

bool CZolOpsClient::Initialize(const char* szProcName, CBmlControl* pControl) {
    m_szErr[0] = '\0';
    // A null name becomes the empty string and a long one is cut to the field. Clients whose
    // stored names are equal share a server.
    snprintf(m_szProcName, sizeof m_szProcName, "%s", szProcName ? szProcName : "");
    if (ConnectWithOpsClient() && CreateOpsServerProcess(pControl)) {
        m_bInitialized = 1;
        return true;
    }
    return false;
}

// May be followed by the destructor, which tears down again: m_pState is null by then and the
// second teardown returns at once.
void CZolOpsClient::Release() {
    TeardownOpsServerProcess();
    m_bReleaseCalled = true;
}

int CZolOpsClient::CreateOps_CreateState() {
    if (!m_pState) m_pState = States().GetOpsState(m_szProcName);
    if (!m_pState) {
        SetErr(-1, kSzNoState);
        return 0;
    }
    CZolOpsState* st = m_pState;
    st->StateLock();
    // The pointers are filled once, before the threads that read them start.
    if (!st->m_bInited) {
        // The state reaches the channel functions and this class's static handlers through these
        // pointers.
        st->m_pfnGetResponseCode = &ZOL_OPSGetResponseCode;
        st->m_pfnGetResponseBody = &ZOL_OPSGetResponseBody;
        st->m_pfnCmdClearErrorState = &ZOL_OPSCmdClearErrorState;
        st->m_pfnProcessResponseUntil = &ZOL_OPSProcessResponseUntil;
        st->m_pfnCmdZOLStmtNoSave = &ZOL_OPSCmdZOLStmtNoSave;
        st->m_pfnAnswerZOLInitFailure = &ZOL_OPSAnswerZOLInitFailure;
        st->m_pfnHandleZOLStatementError = &sHandleZOLStatementError;
        st->m_pfnHandleOpsAPIError = &sHandleOpsAPIError;
        st->m_pfnHandleAsyncOpsRSP = &sHandleAsyncOpsRSP;
    }
    // A client joining a running server does not take over the response
    // thread's calls while another client waits for its reply.
    if (!st->m_bInited || !st->m_pOPSClient.load()) st->m_pOPSClient = this;
    st->StateUnlock();
    return 1;
}

int CZolOpsClient::CreateOpsServerProcess(CBmlControl* pControl) {
    // One start at a time: a second client of the same name finds the first
    // one's server (or its failure) instead of starting a server of its own.
    std::lock_guard<std::mutex> startLock(StartMutex());
    if (!CreateOps_CreateState()) return 0;
    // Joining a running server ends here: pControl's capture, directory, argument and lock
    // settings take effect only for the client that starts it.
    if (m_pState->m_bInited) return 1;
    m_zolInitData.options |= kNonInteractiveInit;
    // Capture through a pipe is the default. These values are set before CreateOps_SetInitData so
    // that the control can override them.
    m_opsInitData.options = ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE;
    m_iCaptureStdoutStderr = 1;
    CreateOps_SetInitData(kNotices, static_cast<int>(sizeof kNotices / sizeof kNotices[0]), pControl);
    // The routine locks come after the init, which itself has to run statements on the new server.
    if (CreateOps_OPSInit() && CreateOps_TweakOPS(pControl)) return 1;
    // Whatever the start began is taken down again, the state included.
    TeardownOpsServerProcess();
    return 0;
}

// Merges the notice list and the caller's control into the init data. Without a control the
// defaults stay. It returns 1 on both paths.
int CZolOpsClient::CreateOps_SetInitData(const ZOL_OPS_RSP_T* notices, int count, CBmlControl* ctl) {
    if (notices && count > 0) {
        m_opsInitData.options |= ZOL_OPS_OPT_NOTICES;
        m_opsInitData.notices = notices;
        m_opsInitData.num_notices = count;
    }
    if (!ctl) return 1;
    if (ctl->IsControlSet(BML_CTRL_CAPTURE)) {
        // Both default bits are removed before the mode is applied. File mode thus ends with
        // CAPTURE and OUT_FILE but without OUT_PIPE, and a mode other than pipe or file ends with
        // no capture bits at all.
        m_opsInitData.options &= ~static_cast<uint32_t>(ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE);
        m_iCaptureStdoutStderr = ctl->GetDataInt(BML_CTRL_CAPTURE);
        if (m_iCaptureStdoutStderr == BML_INIT_CAPTURE_STDOUT_DO) {
            m_opsInitData.options |= ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE;
        } else if (m_iCaptureStdoutStderr == BML_INIT_CAPTURE_STDOUT_FILE) {
            m_opsInitData.options |= ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_FILE;
            // The init data holds a bare pointer, so the string is kept in a member that lives
            // until ZOL_OPSInit has read it. The server directory below is handled the same way.
            m_strStdoutFile = ctl->GetStdoutFile();
            m_opsInitData.stdout_file = m_strStdoutFile.c_str();
        }
    }
    if (ctl->IsControlSet(BML_CTRL_OPSEXE_DIR)) {
        m_opsInitData.options |= ZOL_OPS_OPT_SERVER_DIR;
        m_strServerDir = ctl->GetOPSExeDir();
        m_opsInitData.server_dir = m_strServerDir.c_str();
    }
    // The option words are only ORed in; a control can add bits here but not clear those already
    // set.
    if (ctl->IsControlSet(BML_CTRL_OPS_OPTIONS))
        m_opsInitData.options |= static_cast<uint32_t>(ctl->GetDataInt(BML_CTRL_OPS_OPTIONS));
    if (ctl->IsControlSet(BML_CTRL_ZOLINITDATA))
        m_zolInitData.options |= static_cast<ZOL_ULONG>(ctl->GetDataInt(BML_CTRL_ZOLINITDATA));
    if (ctl->IsControlSet(BML_CTRL_ARGS) && ctl->GetArgv()) {
        m_zolInitData.options |= ZOL_INIT_ARGS;
        m_zolInitData.argc = ctl->GetArgc();
        // Points into the control's own storage, so the control must outlive the ZOL_OPSInit call.
        m_zolInitData.argv = ctl->GetArgv();
    }
    return 1;
}

int CZolOpsClient::CreateOps_OPSInit() {
    CZolOpsState* st = m_pState;
    // Held until the function returns, so the start, its first statements and the mapping of the
    // segment count as one operation on the channel.
    CChannelClaim claim(st, this);
    if (!claim) {
        RefuseBusy();
        return 0;
    }
    // The 1 keeps the response thread parked after the init reply. WaitForOpsCmdComplete then
    // leaves resuming to this function, which does it after the server's first output has been
    // waited for.
    WaitForOpsCmdComplete_Prepare(1);
    st->StateLock();
    st->OpsCmdStart();
    st->m_OPSstate = ZOL_OPSInit(&m_opsInitData, &m_zolInitData, &st->m_OPSerrstate);
    st->StateUnlock();
    if (!st->m_OPSstate) {
        // No reply will come, so the awaiting state that Prepare set has to be undone by hand.
        WaitForOpsCmdComplete_ResumeRSPThread();
        char text[ZOLACCESS_ERR_SIZE];
        snprintf(text, sizeof text, kSzNoServer, ZOL_OPS_SERVER_PROGRAM);
        SetErr(-BML_OPS_ERROR_BASE, text);
        return 0;
    }
    const int monitor = m_iCaptureStdoutStderr == 1;
    if (monitor) {
        // The pipe must be known before the monitor threads start, as one of them is to read it.
        // Only capture mode 1 uses it.
        st->m_fdTHOPipe = ZOL_OPSAccessPipeStdout(st->m_OPSstate);
        if (st->m_fdTHOPipe < 0) {
            SetErr(-1, kSzNoOutputPipe);
            return 0;
        }
    }
    // Set before the threads start. It makes the server's error state be cleared after each failed
    // statement.
    if ((m_zolInitData.options & kNonInteractiveInit) == kNonInteractiveInit) st->m_bAutoResetZOLError = 1;
    if (!st->StartOpsMonitorThreads(m_szProcName, monitor)) {
        st->m_bInited = 0;
        SetErr(-1, st->GetLastError());
        return 0;
    }
    // Set before the wait, so that if the init reply reports a failure the teardown treats the
    // server as running.
    st->m_bInited = 1;
    if (WaitForOpsCmdComplete("ZOL_OPSInit") != 0) {
        // A channel error recorded by the response thread is kept.
        if (!m_ZOLerrstate.code || !m_szErr[0]) HandleOpsAPIError(kSzWaitFailed);
        WaitForOpsCmdComplete_ResumeRSPThread();
        return 0;
    }
    st->WaitOnOpsOutput();
    WaitForOpsCmdComplete_ResumeRSPThread();
    // The first statement doubles as a test that the server executes commands; any failure
    // abandons the start.
    if (SilentExecuteStr("message,/reset") != 0) {
        SetErr(-1, kSzInitFailed);
        return 0;
    }
    if ((m_zolInitData.options & kNonInteractiveInit) == kNonInteractiveInit) SetTTYDims(80, 80);
    return CreateGlobalSharedMemSegment(st, kMainSegmentSize);
}

// Applies the routine locks the control asks for, in table order. The first failing statement
// fails the whole start, and the caller then tears the server down.
int CZolOpsClient::CreateOps_TweakOPS(CBmlControl* ctl) {
    if (!ctl) return 1;
    for (const RoutineLock& lock : kLocks) {
        if (!ctl->IsControlDisabled(lock.control)) continue;
        if (SilentExecuteStr(lock.stmt) != 0) {
            SetErr(-1, kSzInitFailed);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- segment

int CZolOpsClient::CreateGlobalSharedMemSegment(CZolOpsState* st, uint64_t size) {
    if (!st) return 0;
    if (!st->InitializeGlobalMemory(CZolAccess::s_szZolDir)) {
        SetErr(-1, *st->GetLastError() ? st->GetLastError() : kSzNoSegment);
        return 0;
    }
    if (!st->CreateGlobalMemorySegment(size)) {
        SetErr(-1, *st->GetLastError() ? st->GetLastError() : kSzNoSegment);
        return 0;
    }
    char stmt[ZOL_OPS_MAX_ZOLSTMT];
    // In one statement this saves !quiet in a system variable, switches messages off and maps the
    // segment under its name. The size carries an LL suffix and is cast to match the signed
    // format.
    int n =
        snprintf(stmt, sizeof stmt,
                 "DEFSYSV, '!ZOLDT_SuperFancy', 0 & !ZOLDT_SuperFancy=!quiet & !quiet=1 & gmem_map, '%s', "
                 "%" PRId64 "LL, /hidden",
                 st->GetGlobalMemorySegmentName(), static_cast<int64_t>(size));
    if (n < 0 || n >= static_cast<int>(sizeof stmt)) {
        SetErr(-1, kSzNoSegment);
        return 0;
    }
    const int ok = SilentExecuteStr(stmt) == 0;
    // A failed map stops its statement: !quiet comes back on its own, and
    // the map's error stays the one reported.
    const int code = m_ZOLerrstate.code;
    // The text is copied because the next statement overwrites m_szErr, and SetErr must not be
    // given its own buffer as source.
    const std::string text(m_szErr);
    SilentExecuteStr("!quiet=!ZOLDT_SuperFancy");
    if (!ok) SetErr(code, text.c_str());
    return ok;
}

int CZolOpsClient::ReallocateGlobalSharedMemSegment(CZolOpsState* st, uint64_t size) {
    if (!st || size == 0) return 0;
    // The old segment goes first, then the error left by the write that didn't fit is cleared, so
    // that an error seen afterwards belongs to the new segment.
    DestroyGlobalSharedMemSegment(st, 0);
    ResetZolErrorState();
    return CreateGlobalSharedMemSegment(st, size);
}

void CZolOpsClient::DestroyGlobalSharedMemSegment(CZolOpsState* st, int bAborting) {
    // A temporary state has no server of its own and isn't initialised; its flag is what lets it
    // pass this test.
    if (!st || (!st->m_bUsedForTempSharedMem && !st->m_bInited)) return;
    // The unmap statement is sent only while a server can answer. It is skipped after a session
    // reset, when the server's mappings are already gone, and for an abort. The local side is
    // freed below in either case.
    if (!bAborting && !st->ChannelAborted() && st->HaveGlobalMemorySegment() && !m_bResetSessionSeen &&
        !(m_pState && m_pState->m_bOPServerGone)) {
        char stmt[ZOL_OPS_MAX_ZOLSTMT];
        int n = snprintf(stmt, sizeof stmt, "gmem_unmap, '%s'", st->GetGlobalMemorySegmentName());
        if (n > 0 && n < static_cast<int>(sizeof stmt)) SilentExecuteStr(stmt);
    }
    if (st->HaveGlobalMemorySegment()) st->DestroyGlobalMemorySegment();
}

// ---------------------------------------------------------------- transfer

namespace {
const char kSzBadArgs[] = "Arguments are invalid for this call.";
const char kSzNoVar[] = "Requested variable does not exist; or undetermined failure occurred.";
// Above this a transfer gets a segment of its own instead of growing the main one.
constexpr uint64_t kTempSegmentThreshold = 4326400;
// The segment format holds at most 2^31-1 bytes, header included.
constexpr uint64_t kMaxSegmentData = 2147483647ull - 192;
}  // namespace

bool CZolOpsClient::TransferTooLarge(const char* szName, uint64_t cbNeeded) {
    // The limit works out at 2147483455 bytes: exactly that many pass, one more is refused. True
    // means refused, with the error already recorded.
    if (cbNeeded <= kMaxSegmentData) return false;
    char msg[256 + 1024];
    // Callers pass UINT64_MAX when the size isn't known; printing that number would mislead, so
    // the text names only the limit. The name is cut to 1000 characters to leave room for the
    // numbers.
    if (cbNeeded > (UINT64_MAX >> 1))  // more than was counted
        snprintf(msg, sizeof msg,
                 "Variable '%.1000s' is too large to transfer: the limit is %" PRIu64 " bytes.", szName,
                 kMaxSegmentData);
    else
        snprintf(msg, sizeof msg,
                 "Variable '%.1000s' is too large to transfer: it needs %" PRIu64
                 " bytes, the limit is %" PRIu64 ".",
                 szName, cbNeeded, kMaxSegmentData);
    SetErr(-1, msg);
    return true;
}

ZOL_VPTR CZolOpsClient::ZolGetVar(const char* szName, int, int bNoCopy) {
    // The fetch and the read of the segment are one operation.
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return nullptr;
    }
    // Comes after the claim, because clearing the error also sends a command to the server. A
    // refusal must leave the channel alone.
    ResetZolErrorState();
    if (!Usable()) return nullptr;
    return GetOpsZolVar(szName, nullptr, bNoCopy);
}

ZOL_VPTR CZolOpsClient::GetOpsZolVar(const char* szName, CZolOpsState* st, int bNoCopy) {
    // A null st is the first attempt on the main segment; a given one is the retry after resizing.
    // Fetch refuses to resize again in a retry, which limits the recursion to one level.
    const int bInRecursion = st != nullptr;
    if (!st) st = m_pState;
    const char* start = nullptr;
    if (!szName || !st || !BmlIsVarName(szName, &start)) {
        SetErr(-1, kSzBadArgs);
        return nullptr;
    }
    if (!GetOpsZolVar_PersistVar(start, st, bInRecursion)) return nullptr;
    return GetOpsZolVar_Fetch(start, st, bInRecursion, bNoCopy);
}

int CZolOpsClient::GetOpsZolVar_PersistVar(const char* szName, CZolOpsState* st, int) {
    // The name becomes part of a statement: only a plain variable name is taken.
    if (!st || !szName || !BmlIsVarName(szName)) {
        SetErr(-1, kSzBadArgs);
        return 0;
    }
    char stmt[ZOL_OPS_MAX_ZOLSTMT];
    // The server writes the variable into the named segment. Whether it fitted is learned from the
    // segment's status in GetOpsZolVar_Fetch, not from an error of this statement.
    int n = snprintf(stmt, sizeof stmt, "gmem_write, '%s', %.1023s, /REPORT_NO_ERROR%s",
                     st->GetGlobalMemorySegmentName(), szName, PersistScalarsOnly() ? ", /SCALAR_ONLY" : "");
    if (n < 0 || n >= static_cast<int>(sizeof stmt)) {
        SetErr(-1, kSzBadArgs);
        return 0;
    }
    return SilentExecuteStr(stmt) == 0;
}

// Reads what gmem_write left in the segment and turns its status into a variable or an error. When
// the segment was too small, it provides a larger one and runs the whole transfer once more. Null
// means no value.
ZOL_VPTR CZolOpsClient::GetOpsZolVar_Fetch(const char* szName, CZolOpsState* st, int bInRecursion,
                                           int bNoCopy) {
    ZOL_GMEM_ERROR_STATE err;
    memset(&err, 0, sizeof err);
    ZOL_VARIABLE* v = st->GlobalMemory_ReadVar(bNoCopy, &err);
    char msg[1200];
    switch (err.status) {
        case ZOL_GMEM_STATUS_SUCCESS:
            if (!v) SetErr(-1, st->GetLastError());
            // A variable of type 0 counts as no value even though the status was success, and no
            // error is recorded for it.
            if (!v || v->type == 0) return nullptr;
            return v;
        case ZOL_GMEM_STATUS_UNSUPPORTED:
            // One status covers two cases: a type the segment can't carry, and a name with no
            // variable behind it, which shows as a missing or zero type.
            if (v && v->type)
                snprintf(msg, sizeof msg, "Unsupported data type: %s", ZOLTypeToTYPEString(v->type));
            else
                snprintf(msg, sizeof msg, "Undefined variable: '%.1023s'", szName);
            SetErr(-2, msg);
            return nullptr;
        case ZOL_GMEM_STATUS_NOT_SCALAR:
            snprintf(msg, sizeof msg, "Cannot marshal non-scalar variable '%.1023s' in this context.",
                     szName);
            SetErr(-16, msg);
            return nullptr;
        case ZOL_GMEM_STATUS_TOO_SMALL:
            break;
        default:
            SetErr(-1, kSzNoVar);
            return nullptr;
    }
    if (bInRecursion) return nullptr;
    if (!v) {
        // The record is too large for this process to read at all.
        TransferTooLarge(szName, UINT64_MAX);
        return nullptr;
    }
    // The size that the failed write reported as needed; the new segment is created with exactly
    // this size.
    const uint64_t n = err.cbNeeded;
    if (n == 0) {
        SetErr(-1, kSzNoVar);
        return nullptr;
    }
    if (TransferTooLarge(szName, n)) return nullptr;
    CZolOpsState* target = st;
    // For example, 5000000 bytes get a segment of their own, while 4000000 bytes replace the main
    // segment with one of that size, which later transfers then use.
    if (n > kTempSegmentThreshold) {
        target = new CZolOpsState(1);
        // Listed before it is created, so that a failed creation is still freed by the next
        // collection or the teardown.
        m_vShmMemTmpSegments.push_back(target);
        if (!CreateGlobalSharedMemSegment(target, n)) return nullptr;
    } else if (!ReallocateGlobalSharedMemSegment(st, n)) {
        return nullptr;
    }
    // The main segment is reused by the next transfer, so what is read from
    // it is copied. A segment of the fetch's own lives exactly as long as a
    // copy would (until garbage collection) and nobody writes it again: its
    // view is handed out as it is, sparing a copy of the whole variable.
    return GetOpsZolVar(szName, target, target != st ? 1 : 0);
}

bool CZolOpsClient::ZolImportNamedArray(const char* szName, ZOL_VARIABLE* var, int) {
    // The write of the segment and the server's read are one operation.
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return false;
    }
    return ZolImportNamedArrayInternal(szName, var, nullptr) != 0;
}

int CZolOpsClient::ZolImportNamedArrayInternal(const char* szName, ZOL_VARIABLE* var, CZolOpsState* st) {
    const int bInRecursion = st != nullptr;
    if (!st) st = m_pState;
    // Returns 0 without recording an error. A zero value field means there is no data to send, so
    // a scalar zero is turned away as well.
    if (!st || !Usable() || !szName || !*szName || !var || var->value.ul64 == 0) return 0;
    const char* start = nullptr;
    if (!BmlIsVarName(szName, &start)) {
        SetErr(-1, kSzBadArgs);
        return 0;
    }
    ZOL_GMEM_ERROR_STATE err;
    memset(&err, 0, sizeof err);
    // The reverse of a fetch: the variable is written into the segment here first, then the server
    // is told to read it. If the statement fails, the variable isn't assigned.
    if (st->GlobalMemory_WriteVar(var, 0, 0, &err)) {
        char stmt[ZOL_OPS_MAX_ZOLSTMT];
        int n =
            snprintf(stmt, sizeof stmt, "%.1023s = gmem_read('%s')", start, st->GetGlobalMemorySegmentName());
        if (n < 0 || n >= static_cast<int>(sizeof stmt)) return 0;
        return SilentExecuteStr(stmt) == 0;
    }
    // Only a first attempt that reports a needed size may try again. Another failure, or a second
    // one, ends with the state's error text.
    if (err.status != ZOL_GMEM_STATUS_TOO_SMALL || err.cbNeeded == 0 || bInRecursion) {
        SetErr(-1, st->GetLastError());
        return 0;
    }
    if (TransferTooLarge(start, err.cbNeeded)) return 0;
    if (err.cbNeeded <= kTempSegmentThreshold) {
        // The retry passes the segment's state explicitly, which marks it as a recursion and rules
        // out another resize.
        if (!ReallocateGlobalSharedMemSegment(st, err.cbNeeded)) return 0;
        return ZolImportNamedArrayInternal(start, var, st);
    }
    // An import's own segment goes as soon as the server has read it.
    CZolOpsState* tmp = new CZolOpsState(1);
    // If the creation fails, the && skips the import, but the clean-up below still runs for both
    // outcomes.
    int ok = CreateGlobalSharedMemSegment(tmp, err.cbNeeded) && ZolImportNamedArrayInternal(start, var, tmp);
    DestroyGlobalSharedMemSegment(tmp, 0);
    delete tmp;
    return ok;
}

// Frees the variables handed out by ZolGetVar, including views into segments of their own, so a
// caller must be done with them or have copied them before this runs.
void CZolOpsClient::DoGarbageCollection() {
    // While another command uses the segment, what is collected here waits
    // for the next collection (or the teardown).
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) return;
    if (m_pState && m_pState->HaveGlobalMemorySegment()) m_pState->GlobalMemory_CleanupTempVars();
    for (CZolOpsState* t : m_vShmMemTmpSegments) {
        t->GlobalMemory_CleanupTempVars();
        // Sends an unmap statement for the segment when a server is there, and so needs the claim
        // taken above.
        DestroyGlobalSharedMemSegment(t, 0);
        delete t;
    }
    m_vShmMemTmpSegments.clear();
}

// ---------------------------------------------------------------- end

void CZolOpsClient::TeardownOpsServerProcess() {
    CZolOpsState* st = m_pState;
    // m_pState is cleared below, which makes repeated teardowns harmless.
    if (!st) return;
    for (CZolOpsState* t : m_vShmMemTmpSegments) {
        // The 1 skips the unmap statement; only the local side of each temporary segment is
        // removed.
        DestroyGlobalSharedMemSegment(t, 1);
        delete t;
    }
    m_vShmMemTmpSegments.clear();
    // The last reference takes the segment down while the server still
    // answers; the state's clean-up then ends threads and server in order.
    // Found last and set aside in one step: a client of the same name made
    // meanwhile starts a server of its own instead of joining this one.
    const bool last = States().DetachIfLast(st);
    // Must run before m_pState is cleared, because the unmap statement is executed through it.
    if (last && st->m_bInited && !st->ChannelAborted()) DestroyGlobalSharedMemSegment(st, 0);
    {
        // The response thread may be handling a response for this client
        // (its callback released the wrapper on a thread of its own).
        CThreadMutexLock cl(st->m_mtxClient);
        st->StateLock();
        // Another client may have become the current one, and its registration must stay.
        if (st->m_pOPSClient.load() == this) st->m_pOPSClient = nullptr;
        st->StateUnlock();
        m_pState = nullptr;
    }
    // Comes last: the reference may be the final one, so st isn't touched after it.
    States().ReleaseOpsState(st);
}

void CZolOpsClient::AbortOpsServerProcess() {
    CZolOpsState* st = m_pState;
    if (!st || !st->m_bInited) return;
    // The threads are told to leave before the server disappears, so that they don't take the
    // broken channel for a new failure. m_pState stays set; the client's reference is given back
    // by its teardown.
    st->m_bRSPThreadExit = 1;
    st->m_bTHOThreadExit = 1;
    DestroyGlobalSharedMemSegment(st, 1);
    st->m_bOPServerGone = 1;
    // The server is killed and reaped now; the threads and the channel go
    // with the state's last reference.
    st->ReapGoneServer();
    States().AbortOpsState(st);
}

// ---------------------------------------------------------------- statements

int CZolOpsClient::ZolExecuteStr(const char* szStmt, int bLog, char** pszTimestamp) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    // A server that ended is reported as such, also once its channel is in
    // abort mode: an earlier error must not stand in for this one.
    if (st->m_bOPServerGone || st->m_bRSPThreadExit || (st->m_bInited && st->ChannelAborted())) {
        SetErr(-1, kSzGone);
        return -1;
    }
    // strnlen stops at the limit, so an overlong text isn't scanned to its end. A null statement
    // gets the same error.
    if (!szStmt || strnlen(szStmt, ZOL_OPS_MAX_ZOLSTMT) >= ZOL_OPS_MAX_ZOLSTMT) {
        SetErr(-1, kSzTooLong);
        return -1;
    }
    CChannelClaim claim(st, this);
    if (!claim) return RefuseBusy();
    // AbortZolActivity, on another thread, watches this field: EXECUTING tells it that interrupts
    // are worth sending, EXECUTED that it can stop.
    m_ExecState = EXEC_EXECUTING;
    WaitForOpsCmdComplete_Prepare(0);
    st->StateLock();
    // Set after Prepare, which clears it. The pointer is the caller's text and is cleared under
    // the lock before this function returns, so the handlers don't read it later.
    m_szCurrentCmd = szStmt;
    st->OpsCmdStart();
    // Only a bLog of exactly 1 uses the saving variant; other values send the statement without
    // saving it.
    int sent = bLog == 1 ? ZOL_OPSCmdZOLStmt(st->m_OPSstate, szStmt, &st->m_OPSerrstate)
                         : ZOL_OPSCmdZOLStmtNoSave(st->m_OPSstate, szStmt, &st->m_OPSerrstate);
    st->StateUnlock();
    int rc;
    if (sent) {
        rc = WaitForOpsCmdComplete(szStmt);
    } else {
        // The command wasn't sent, so waiting would find no reply. The error is recorded and the
        // response thread is released directly.
        rc = HandleOpsAPIError(szStmt);
        WaitForOpsCmdComplete_ResumeRSPThread();
    }
    // Points at the client's own buffer, which the next command overwrites; it must not be freed.
    if (pszTimestamp) *pszTimestamp = m_szCmdTimestamp;
    // An abort wins over the real outcome, even if the statement finished successfully just before
    // the interrupt.
    if (m_bAbortRequested) {
        SetErr(BML_ZOL_ABORTED, kSzAborted);
        rc = BML_ZOL_ABORTED;
    }
    st->StateLock();
    m_szCurrentCmd = nullptr;
    st->StateUnlock();
    m_ExecState = EXEC_EXECUTED;
    return rc;
}

// Sends the terminal size as a command of its own, with the same claim, prepare, send and wait
// order as a statement. Without a usable server it returns -1 and records nothing.
int CZolOpsClient::SetTTYDims(int lines, int columns) {
    if (!Usable() || m_pState->m_bOPServerGone) return -1;
    CZolOpsState* st = m_pState;
    CChannelClaim claim(st, this);
    if (!claim) return RefuseBusy();
    WaitForOpsCmdComplete_Prepare(0);
    st->StateLock();
    int sent = ZOL_OPSCmdSetTTYDims(st->m_OPSstate, lines, columns, &st->m_OPSerrstate);
    st->StateUnlock();
    if (!sent) {
        int rc = HandleOpsAPIError("SetTTYDims");
        WaitForOpsCmdComplete_ResumeRSPThread();
        return rc;
    }
    return WaitForOpsCmdComplete("SetTTYDims");
}

long CZolOpsClient::ZolMessageResetSysvErrorState() {
    if (!Usable()) return -1;
    CZolOpsState* st = m_pState;
    // With no server running there is no error state to clear, and that counts as success.
    if (!st->m_bInited || st->m_bOPServerGone) return 0;
    // Called to clear an error: a refusal leaves the record alone.
    CChannelClaim claim(st, this);
    if (!claim) return BML_ZOL_BUSY;
    WaitForOpsCmdComplete_Prepare(0);
    st->StateLock();
    int sent = ZOL_OPSCmdClearErrorState(st->m_OPSstate, &st->m_OPSerrstate);
    st->StateUnlock();
    // The reply is waited for to keep commands and replies in step; its result is ignored and 0 is
    // returned either way.
    if (sent)
        WaitForOpsCmdComplete("ZOL_OPSCmdClearErrorState");
    else
        WaitForOpsCmdComplete_ResumeRSPThread();
    return 0;
}

void CZolOpsClient::ResetZolErrorState() {
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    m_szErr[0] = '\0';
    // While an abort is in progress the latch holds the state as it is. Resetting it to READY
    // would make the aborting thread believe that its statement hasn't started.
    if (!m_bLatchExecState) m_ExecState = EXEC_READY;
    ZolMessageResetSysvErrorState();
}

// Before a server runs, a record without a code is given -1, so that a caller asking after a
// failed start doesn't read success.
ZOL_SYS_ERROR_STATE* CZolOpsClient::GetZolErrorState() {
    // A failed start keeps the code it recorded (-3000 for a missing program).
    if ((!m_pState || !m_pState->m_bInited) && m_ZOLerrstate.code == 0) {
        m_ZOLerrstate.code = -1;
        m_ZOLerrstate.msg.s = m_szErr;
        m_ZOLerrstate.msg.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(m_szErr));
    }
    return &m_ZOLerrstate;
}

// Accepts each request without contacting the server, so attaching through this class can't fail
// here.
int CZolOpsClient::AttachObject(const char*, ZOL_HVID) { return 0; }

// Called from another thread than the one running the statement. It waits for a statement to
// start, interrupts it until it ends, and then puts the state back to READY. It blocks for all
// that time.
void CZolOpsClient::AbortZolActivity() {
    if (!m_pState || !m_pState->m_bInited || m_ExecState == EXEC_EXECUTED) return;
    m_bLatchExecState = 1;
    // A statement about to start is waited for; when none comes the abort
    // lapses rather than hanging its caller.
    for (int waited = 0; m_ExecState == EXEC_READY; waited += 10) {
        // 2000 ms in steps of 10 makes 200 sleeps before giving up.
        if (waited >= kAbortStartWaitMs) {
            m_bLatchExecState = 0;
            return;
        }
        Sleep10ms();
    }
    if (m_ExecState == EXEC_EXECUTED) {
        m_bLatchExecState = 0;
        m_ExecState = EXEC_READY;
        return;
    }
    // Read by ZolExecuteStr when its wait ends, which turns the result into the aborted code. It
    // must be set before the first interrupt, or a quick end would pass as an ordinary error.
    m_bAbortRequested = true;
    // The server drops an interrupt that arrives before the statement runs:
    // it is sent again until the statement has ended.
    for (int i = 0; m_ExecState == EXEC_EXECUTING; ++i) {
        // Ticks 0, 20, 40 and so on send the interrupt: at once and then about every 200 ms.
        if (i % kInterruptRepeatTicks == 0 && m_pState && m_pState->m_OPSstate &&
            !m_pState->m_bOPServerGone) {
            // A local error record, because the state's own one belongs to the thread that is
            // executing the statement.
            ZOL_OPS_ERRSTATE e;
            ZOL_OPSSendInterrupt(m_pState->m_OPSstate, &e);
        }
        Sleep10ms();
    }
    m_bAbortRequested = false;
    m_bLatchExecState = 0;
    m_ExecState = EXEC_READY;
}

// ---------------------------------------------------------------- waits

int CZolOpsClient::WaitForOpsCmdComplete_Prepare(int bKeepParked) {
    CZolOpsState* st = m_pState;
    if (!st) return 0;
    st->StateLock();
    m_szCurrentCmd = nullptr;
    // Must be set before the command is sent; otherwise a fast reply would be handled as an
    // unrequested response and the waiting caller wouldn't get it.
    st->m_bRSPSynchronizedProcessing = 1;
    st->SetAwaitingReply(1);
    // When set, WaitForOpsCmdComplete leaves the response thread parked, and the caller has to
    // call WaitForOpsCmdComplete_ResumeRSPThread.
    m_bRSPThreadWaitToResume = bKeepParked;
    st->m_pOPSClient = this;
    st->StateUnlock();
    return 0;
}

int CZolOpsClient::WaitForOpsCmdComplete_ResumeRSPThread() {
    CZolOpsState* st = m_pState;
    if (!st) return 0;
    st->StateLock();
    st->m_bRSPSynchronizedProcessing = 0;
    st->SetAwaitingReply(0);
    m_bRSPThreadWaitToResume = 0;
    st->StateUnlock();
    // Signalled after the flags are changed and the lock released, so the woken thread sees the
    // new flags and doesn't block on the lock.
    st->m_tsoRSPResume.SignalTSO();
    return 0;
}

// The error recorded for a server that is gone; a client that saw nothing
// itself still reports the server's end, never success.
static int GoneCode(ZOL_SYS_ERROR_STATE& es) { return es.code != 0 ? es.code : -1; }

int CZolOpsClient::WaitForOpsCmdComplete(const char* szCmd) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    st->StateLock();
    m_szCurrentCmd = szCmd;
    st->StateUnlock();
    m_szCmdTimestamp[0] = '\0';
    // The response thread is no longer there to signal, so this returns the recorded or the
    // general error without waiting.
    if (st->m_bOPServerGone || st->m_bRSPThreadExit) {
        if (!m_ZOLerrstate.code) SetErr(-1, kSzGone);
        if (!m_bRSPThreadWaitToResume) {
            st->StateLock();
            st->SetAwaitingReply(0);
            st->StateUnlock();
        }
        return GoneCode(m_ZOLerrstate);
    }
    // Woken by the reply, or by the response thread's end; a thread that
    // ended without a word is seen by its flag.
    bool woken = false;
    while (!(woken = st->m_tsoRSPResponse.WaitOnTSO(kResponseCheckMs) == CThreadSyncObject::WAIT_SIGNALED)) {
        // Checked after each slice that passes without a signal. Leaving this way keeps woken
        // false, which is reported below as a server that is gone.
        if (st->m_bOPServerGone || !st->m_bRSPThreadAlive) break;
    }
    int rc;
    bool readFailed = false;
    if (st->m_bOPServerGone || !woken) {
        if (!m_ZOLerrstate.code) SetErr(-1, kSzGone);
        rc = GoneCode(m_ZOLerrstate);
    } else {
        rc = HandleOpsCmdResponse(szCmd);
        // A result of 1 means that a notice was handled and the real reply is still to come. The
        // response thread is parked, so this thread reads the next response itself. A result of 2
        // means the command is complete and becomes 0; other values are errors.
        while (rc == 1) {
            int r = ReadOpsCmdRspCodeBody(szCmd);
            if (r != 0) {
                rc = r;
                readFailed = true;
                break;
            }
            rc = HandleOpsCmdResponse(szCmd);
        }
        if (rc == 2) rc = 0;
    }
    if (!m_bRSPThreadWaitToResume && !readFailed) {
        st->StateLock();
        st->m_bRSPSynchronizedProcessing = 0;
        st->SetAwaitingReply(0);
        m_bRSPThreadWaitToResume = 0;
        // Set before the resume signal, so that the woken thread leaves instead of reading from a
        // dead server.
        if (st->m_bOPServerGone) st->m_bRSPThreadExit = 1;
        st->StateUnlock();
        st->m_tsoRSPResume.SignalTSO();
        YieldOnce();
    } else if (readFailed) {
        // The channel broke under this thread: the response thread ends.
        st->StateLock();
        st->SetAwaitingReply(0);
        st->StateUnlock();
        st->m_bRSPThreadExit = 1;
        st->m_tsoRSPResume.SignalTSO();
    }
    return rc;
}

// Reads one more response on the caller's thread and stores it where HandleOpsCmdResponse looks.
// It returns 0 on success; on failure the channel is given up, the server reaped and the state set
// aside.
int CZolOpsClient::ReadOpsCmdRspCodeBody(const char* szCmd) {
    CZolOpsState* st = m_pState;
    st->AccessLock();
    ZOL_OPS_RSP_T code = ZOL_OPS_RSP_NONE;
    ZOL_OPS_ERRSTATE err;
    memset(&err, 0, sizeof err);
    // Blocking reads happen outside the state lock; only their results go in.
    int ok = ZOL_OPSGetResponseCode(st->m_OPSstate, 0, &code, &err);
    // A failed allocation comes back as null and is treated below like a broken channel: the
    // response code may already have been read, so the stream can't be continued.
    ZOL_OPS_RSPDATA* body = new (std::nothrow) ZOL_OPS_RSPDATA;
    if (ok && body) ok = ZOL_OPSGetResponseBody(st->m_OPSstate, code, body, &err);
    st->StateLock();
    st->m_OPSerrstate = err;
    if (ok && body) {
        st->m_rspcode = code;
        st->m_rspdata = *body;
    }
    st->StateUnlock();
    delete body;
    if (!body) ok = 0;
    if (!ok) {
        // Released first because HandleOpsAPIError takes the same lock itself and the reaping
        // doesn't need it.
        st->AccessUnlock();
        st->m_bOPServerGone = 1;
        int rc = HandleOpsAPIError("Pipe broken");
        // Set aside like an aborted server, reaped now.
        st->ReapGoneServer();
        States().AbortOpsState(st);
        return rc ? rc : -1;
    }
    if (code == ZOL_OPS_RSP_CMD_ZOLSTMT && st->m_rspdata.cmd_zolstmt.error_state) {
        HandleZOLStatementError(szCmd);
        // Clearing comes after HandleZOLStatementError has asked for the code and text, since the
        // reset would wipe them on the server.
        if (st->m_bAutoResetZOLError) {
            ZOL_OPS_ERRSTATE e;
            if (ZOL_OPSCmdClearErrorState(st->m_OPSstate, &e))
                ZOL_OPSProcessResponseUntil(st->m_OPSstate, ZOL_OPS_RSP_CMD_RESETERROR, nullptr, &e);
        }
    }
    st->AccessUnlock();
    return 0;
}

int CZolOpsClient::HandleOpsCmdResponse(const char* szCmd) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    // Code and body are copied under the lock, so the handling below works on one consistent
    // response even if nested statements replace the stored one.
    st->StateLock();
    const ZOL_OPS_RSP_T code = st->m_rspcode;
    ZOL_OPS_RSPDATA body = st->m_rspdata;
    st->StateUnlock();
    switch (code) {
        case ZOL_OPS_RSP_CMD_ZOLSTMT: {
            st->OpsCmdEnd();
            if (body.cmd_zolstmt.error_state) {
                snprintf(m_szCmdTimestamp, sizeof m_szCmdTimestamp, "%s", body.cmd_zolstmt.timestamp);
                // The error was recorded when the response was read; here it only becomes the
                // return value, with -1 standing in if no code was stored.
                return m_ZOLerrstate.code ? m_ZOLerrstate.code : -1;
            }
            // The reset notice arrives before the statement's own reply, so the flag is acted on
            // here. The in-progress flag matters because mapping a segment runs statements that
            // pass through this same case.
            if (m_bResetSessionSeen && !m_bResetSessionInProgress) {
                // Those nested statements overwrite m_szCmdTimestamp, so the original statement's
                // time is set aside and put back afterwards.
                snprintf(m_szResetCmdTimestamp, sizeof m_szResetCmdTimestamp, "%s",
                         body.cmd_zolstmt.timestamp);
                m_bResetSessionInProgress = 1;
                // The nested statements wait for the response thread to deliver their replies, so
                // it can't stay parked.
                WaitForOpsCmdComplete_ResumeRSPThread();
                // The server's segments went with its session: map a new one.
                int ok = ReallocateGlobalSharedMemSegment(st, st->GetGlobalMemorySegmentSize()
                                                                  ? st->GetGlobalMemorySegmentSize()
                                                                  : kMainSegmentSize);
                m_bResetSessionSeen = 0;
                m_bResetSessionInProgress = 0;
                snprintf(m_szCmdTimestamp, sizeof m_szCmdTimestamp, "%s", m_szResetCmdTimestamp);
                m_szResetCmdTimestamp[0] = '\0';
                if (!ok) return HandleOpsAPIError(szCmd);
                return 2;
            }
            snprintf(m_szCmdTimestamp, sizeof m_szCmdTimestamp, "%s", body.cmd_zolstmt.timestamp);
            return 2;
        }
        case ZOL_OPS_RSP_CMD_INIT:
        case ZOL_OPS_RSP_CMD_RESETERROR:
        case ZOL_OPS_RSP_CMD_SETTTYDIMS:
            return 2;
        case ZOL_OPS_RSP_NOTICE_EXIT_DONE: {
            // Marked as gone before the abort and the callback, so that a statement sent from the
            // callback is refused instead of waiting for an answer.
            st->m_bOPServerGone = 1;
            char text[ZOLACCESS_ERR_SIZE];
            snprintf(text, sizeof text, "OPS server process '%s' has aborted.", m_szProcName);
            SetErr(-(BML_OPS_NOTIFICATION_BASE + 1), text);
            AbortOpsServerProcess();
            CZolAccess::ZOLNotifyCB(m_szProcName, 0, "OPS_NOTIFY_EXIT", m_szProcName);
            return -(BML_OPS_NOTIFICATION_BASE + 1);
        }
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE:
            m_bResetSessionSeen = 1;
            return 1;
        case ZOL_OPS_RSP_NOTICE_BMLNOTIFY:
            CZolAccess::ZOLNotifyCB(m_szProcName, static_cast<ZOL_HVID>(body.notice_bmlnotify.hvid),
                                    body.notice_bmlnotify.desc, body.notice_bmlnotify.value);
            // 1 makes the waiting loop read on: a notification may arrive in the middle of a
            // command and isn't its reply.
            return 1;
        default:
            return HandleOpsAPIError(szCmd);
    }
}

void CZolOpsClient::HandleAsyncOpsRSP() {
    CZolOpsState* st = m_pState;
    if (!st) return;
    st->StateLock();
    const ZOL_OPS_RSP_T code = st->m_rspcode;
    st->StateUnlock();
    if (code == ZOL_OPS_RSP_SERVER_GONE) {
        // Nothing is interpreted here; the waiting caller is woken and finds out for itself that
        // the server is gone.
        st->m_tsoRSPResponse.SignalTSO();
        return;
    }
    HandleOpsCmdResponse("");
}

// ---------------------------------------------------------------- errors

int CZolOpsClient::HandleOpsAPIError(const char* szCmd) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    // The response thread is stopping while the server still lives, as in an orderly shutdown, so
    // this isn't an error.
    if (st->m_bRSPThreadExit && !st->m_bOPServerGone) return 0;
    st->AccessLock();
    st->StateLock();
    SetErr(-1, szCmd);
    if (!st->ChannelAborted()) {
        char buf[ZOL_OPS_ERRSTR_SIZE];
        const ZOL_OPS_ERRSTATE& e = st->m_OPSerrstate;
        if (e.syscode_type != ZOL_OPS_SYSCODE_NONE) {
            // A system error takes precedence over the library's own code. With a base of 3000,
            // system error 2 becomes -3002, while library error 5 becomes 5 - 3000 = -2995.
            SetErr(-(BML_OPS_ERROR_BASE + e.syscode), ZOL_OPSGetSyserrorString(&e, buf, sizeof buf));
        } else if (e.errcode != ZOL_OPS_ERR_NONE) {
            SetErr(static_cast<int>(e.errcode) - BML_OPS_ERROR_BASE,
                   ZOL_OPSGetErrorString(&e, buf, sizeof buf));
        }
    }
    const int code = m_ZOLerrstate.code;
    st->StateUnlock();
    st->AccessUnlock();
    return code;
}

int CZolOpsClient::HandleZOLStatementError(const char* szCmd) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    if (st->m_bRSPThreadExit) return 0;
    // Leaves a non-zero code in place while the server is being asked, so the statement can't look
    // successful if the questions fail.
    SetErr(-1, "");
    ZOL_OPS_ERRSTATE e;
    ZOL_OPS_RSPDATA body;
    // Two questions are asked in turn, each read until its own reply arrives: first the code, then
    // the full state with its text. If only the first succeeds, its code is recorded with the
    // statement as text; if neither does, the code is -1.
    bool ok = ZOL_OPSCmdGetErrorCode(st->m_OPSstate, &e) &&
              ZOL_OPSProcessResponseUntil(st->m_OPSstate, ZOL_OPS_RSP_CMD_GETZOLERRCODE, &body, &e);
    int code = ok ? body.cmd_getzolerrcode.code : -1;
    ok = ok && ZOL_OPSCmdGetErrorState(st->m_OPSstate, &e) &&
         ZOL_OPSProcessResponseUntil(st->m_OPSstate, ZOL_OPS_RSP_CMD_GETZOLERRSTATE, &body, &e);
    if (ok) {
        SetErr(body.cmd_getzolerrstate.code, body.cmd_getzolerrstate.msg);
    } else {
        SetErr(code, szCmd);
    }
    return m_ZOLerrstate.code;
}

// Plain function with an untyped argument, to be stored as a pointer in the state. Exceptions end
// here and become -1, so they can't unwind into the thread that made the call.
int CZolOpsClient::sHandleZOLStatementError(void* client) {
    try {
        auto* c = static_cast<CZolOpsClient*>(client);
        return c ? c->HandleZOLStatementError(c->m_szCurrentCmd) : -1;
    } catch (...) {
        return -1;
    }
}

int CZolOpsClient::sHandleOpsAPIError(void* client, const char* text) {
    try {
        auto* c = static_cast<CZolOpsClient*>(client);
        // Without a text the client's current command is used, which the executing thread sets and
        // clears under the state lock.
        return c ? c->HandleOpsAPIError(text ? text : c->m_szCurrentCmd) : -1;
    } catch (...) {
        return -1;
    }
}

void CZolOpsClient::sHandleAsyncOpsRSP(void* client) {
    try {
        // There is no return value to carry a failure, so an exception is dropped and the calling
        // thread goes on.
        if (auto* c = static_cast<CZolOpsClient*>(client)) c->HandleAsyncOpsRSP();
    } catch (...) {
    }
}
