/*
 * Runs an interactive session with the interpreter server: it starts the server with the notices a
 * front end needs, passes them to a registered callback, sends back answers, and fetches
 * identifiers, recall history and debugger views. A request claims the channel, sends its command,
 * waits, copies the reply out of the shared response data under the state lock and then lets the
 * response thread go on. Responses are sorted in HandleOpsCmdResponse, which delivers a notice,
 * gets a question answered, or holds a notice back until the running statement completes. The
 * server state can be shared with other clients, so a request that finds the channel taken is
 * refused instead of queued.
 */
#include "ZolOpsInteractive.h"

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#include <mutex>

#include "StmtSafe.h"

namespace {

const char kSzNoServer[] = "OPS server is gone.  Cannot execute command.";
const char kSzBadExecMode[] = "Bad execution mode for OPS Interactive class.";
const char kSzBadChromoType[] = "Unknown requested chromo ID type.";
const char kSzChromoAlloc[] = "Failed to allocate memory needed for chromo IDs.";
const char kSzChromoRead[] = "Call to ZOL_OPSGetXDataCmdGetids failed.";
const char kSzHistAlloc[] = "Failed to allocate memory for recalled command when getting recall history.";
const char kSzHistRead[] = "Call to ZOL_OPSGetXDataCmdRbufHistory failed.";
const char kSzBkptAlloc[] = "Failed to allocate memory needed to process breakpoint request.";
const char kSzStackParams[] = "Invalid or NULL parameters while processing debug stack information.";
const char kSzMaxFrames[] = "Invalid value for max frames.  Must be the value -1, or a positive value >= 2.";
const char kSzListParams[] =
    "Invalid or NULL parameters while processing debug heap/system variable information.";
const char kSzDispIdxParams[] = "Invalid parameters for setting the display index.";
const char kSzDispIdxFailed[] = "Error setting the display index.";
// Serves two cases in SetVarText: a cookie or text refused before sending, and a reply in which
// the server reports no success.
const char kSzSetValueFailed[] = "Error setting data value.";

// Started with these, in this order; 26, 32 and 33 are not asked for.
const ZOL_OPS_RSP_T kInteractiveNotices[] = {
    ZOL_OPS_RSP_CMD_INIT,
    ZOL_OPS_RSP_NOTICE_EXIT_DONE,
    ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE,
    ZOL_OPS_RSP_NOTICE_BMLNOTIFY,
    ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE,
    ZOL_OPS_RSP_NOTICE_PATH_CHANGE,
    ZOL_OPS_RSP_NOTICE_DEATHHINT,
    ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM,
    ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM,
    ZOL_OPS_RSP_NOTICE_GETKBRD,
    ZOL_OPS_RSP_NOTICE_READIOLINE,
    ZOL_OPS_RSP_NOTICE_READPROGLINE,
    ZOL_OPS_RSP_NOTICE_MODAL_MSG,
    ZOL_OPS_RSP_NOTICE_OPEN_FILE,
    ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE,
    ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT,
    ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED,
    ZOL_OPS_RSP_NOTICE_DEBUG_SEND,
    ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR,
    ZOL_OPS_RSP_NOTICE_HELPTOPIC,
    ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE,
    ZOL_OPS_RSP_NOTICE_DELVAR,
};
// Derived from the array, so the count passed at start cannot drift from the list. Adding or
// removing a notice also means changing the number in the assertion below.
constexpr int kNumInteractiveNotices =
    static_cast<int>(sizeof kInteractiveNotices / sizeof kInteractiveNotices[0]);
static_assert(kNumInteractiveNotices == 22, "the interactive server asks for 22 codes");

// Channel options: notices, output captured through a pipe, and the server
// waits for each compile-error acknowledgement.
constexpr uint32_t kInteractiveChannelOptions = 0x122;

// Pairs the caller's identifier type with the code the server library expects.
struct BmlToZolChromoIDs {
    ZOL_BML_CHROMOIDS_TYPE idBML;
    ZOL_OPS_CMD_GETIDS_T idZOL;
};
// Indexed by position, not searched: GetChromoIDs takes row number type and reads idZOL. The rows
// must therefore stay in the numeric order of the BML types, and the range check there (0 to 5)
// must match the six rows.
const BmlToZolChromoIDs kChromoIDs[] = {
    {BML_CHROMOIDS_RESERVEDWORDS, ZOL_OPS_GETIDS_RESERVED},
    {BML_CHROMOIDS_USERUNCOMPILED, ZOL_OPS_GETIDS_USERUNCOMPILED},
    {BML_CHROMOIDS_USERPROC, ZOL_OPS_GETIDS_USERPRO},
    {BML_CHROMOIDS_USERFUNC, ZOL_OPS_GETIDS_USERFUN},
    {BML_CHROMOIDS_SYSPROC, ZOL_OPS_GETIDS_SYSPRO},
    {BML_CHROMOIDS_SYSFUNC, ZOL_OPS_GETIDS_SYSFUN},
};

// A select with no descriptors and a zero timeout enters the kernel and returns without waiting.
void YieldOnce() {
    struct timeval tv = {0, 0};
    select(0, nullptr, nullptr, nullptr, &tv);
}

// 1000 * 1000 nanoseconds is one millisecond. A signal can end the sleep early, which is harmless
// to the waiting loop because it merely tests its condition again sooner.
void Sleep1ms() {
    struct timespec ts = {0, 1000 * 1000};
    nanosleep(&ts, nullptr);
}

}  // namespace

// Upper bound for WaitForCompileErrOutput, counted in rounds of about one millisecond: 2000 rounds
// give roughly two seconds, or somewhat more when sleeps overrun.
int CZolOpsInteractive::s_msCompileErrOutputWait = 2000;

CZolOpsInteractive::CZolOpsInteractive() : CZolOpsClient() {
    m_pZolInteractive = nullptr;
    memset(m_rbuf, 0, sizeof m_rbuf);
    m_iretAnswer = 0;
    memset(&m_rspdataShowCompileErr, 0, sizeof m_rspdataShowCompileErr);
    // Called from a constructor, so this class's Init runs even if a further derived class
    // overrides it.
    Init();
}

// Delegates first, so Init has already set m_pZolInteractive when it is copied to the caller. A
// null out is accepted.
CZolOpsInteractive::CZolOpsInteractive(CZolInteractiveAccess** out) : CZolOpsInteractive() {
    if (out) *out = m_pZolInteractive;
}

CZolOpsInteractive::~CZolOpsInteractive() {
    // No response may reach this object's handling once its members go.
    TeardownOpsServerProcess();
    m_DbgStack.Release();
    m_DbgHeapvars.Release();
    m_DbgSysvars.Release();
}

// The server client's own Init ran in its constructor; this one only sets
// up the interactive part.
void CZolOpsInteractive::Init() {
    m_pZolInteractive = this;
    m_bNeedDebugSendReset = 0;
    m_bNeedShowCompileErrEnd = 0;
    m_bShowCompileErrStart = 0;
    // Marks this view as the heap one. DbgGetVarInfoHeapSysvars looks at this flag alone to choose
    // between the heap and the system variable command, so the m_DbgSysvars view must keep it
    // clear.
    m_DbgHeapvars.m_bHeapVars = 1;
}

int CZolOpsInteractive::ConnectWithOpsClient() { return CZolOpsClient::ConnectWithOpsClient() ? 1 : 0; }

// ---------------------------------------------------------------- start

int CZolOpsInteractive::CreateOpsServerProcess(CBmlControl* pControl) {
    // Serialised with every other start, as the plain client's.
    std::lock_guard<std::mutex> startLock(StartMutex());
    // A failure here returns without teardown, unlike the later steps, which undo what was
    // started.
    if (!CreateOps_CreateState()) return 0;
    // Another client may already have started this process. This one then joins the running
    // server, and the options and notices below are neither set nor sent again.
    if (m_pState->m_bInited) return 1;
    // Options and the capture flag go in before the steps that prepare and open the channel, since
    // those are the last point at which they can reach the server's start.
    m_opsInitData.options = kInteractiveChannelOptions;
    m_iCaptureStdoutStderr = 1;
    if (!CreateOps_SetInitData(kInteractiveNotices, kNumInteractiveNotices, pControl)) {
        TeardownOpsServerProcess();
        return 0;
    }
    // Short-circuit order matters: the tweak step needs a channel that CreateOps_OPSInit has
    // opened. If either step fails, the teardown below leaves no half-started server for the next
    // attempt.
    if (CreateOps_OPSInit() && CreateOps_TweakOPS(pControl)) return 1;
    TeardownOpsServerProcess();
    return 0;
}

// Adds one check to the base step: an execution mode that was set explicitly must be 1. With no
// control object, or with the mode left unset, the start goes on.
int CZolOpsInteractive::CreateOps_SetInitData(const ZOL_OPS_RSP_T* notices, int count,
                                              CBmlControl* pControl) {
    if (!CZolOpsClient::CreateOps_SetInitData(notices, count, pControl)) return 0;
    if (pControl && pControl->IsControlSet(BML_CTRL_EXECMODE) &&
        pControl->GetDataInt(BML_CTRL_EXECMODE) != 1) {
        Fail(kSzBadExecMode);
        return 0;
    }
    return 1;
}

void CZolOpsInteractive::ResetZolErrorState() {
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    m_szErr[0] = '\0';
    // A latched execution state survives the reset; the error record and text are cleared in
    // either case.
    if (!m_bLatchExecState) m_ExecState = EXEC_READY;
}

int CZolOpsInteractive::SetTTYDims(int lines, int columns) {
    return CZolOpsClient::SetTTYDims(lines, columns);
}

// ---------------------------------------------------------------- responses

ZOL_OPS_STATE_PTR CZolOpsInteractive::Channel() {
    CZolOpsState* st = m_pState;
    if (!st || !st->m_OPSstate || st->m_bOPServerGone || st->ChannelAborted()) {
        Fail(kSzNoServer);
        return nullptr;
    }
    return st->m_OPSstate;
}

// Passes a notice to the callback under the process name. The state's name is preferred; the
// client's own copy serves when no state exists. What data points to depends on the code, and it
// can be null.
void CZolOpsInteractive::Deliver(int code, void* data) {
    const char* name = m_pState ? m_pState->m_szProcName : m_szProcName;
    CZolInteractiveAccess::ZOLCmdNoticeCB(name, code, data);
}

// Sorts one response by its code. Notices handled here return 1, replies whose body the requesting
// method reads itself return 2, and codes not listed go to the base class. Only the code is copied
// under the lock, so the lock is not held while a callback runs and a handler may call back into
// this object.
int CZolOpsInteractive::HandleOpsCmdResponse(const char* szCmd) {
    CZolOpsState* st = m_pState;
    if (!st) return -1;
    st->StateLock();
    const ZOL_OPS_RSP_T code = st->m_rspcode;
    st->StateUnlock();
    switch (static_cast<int>(code)) {
        case ZOL_OPS_RSP_CMD_ZOLSTMT: {
            // The base class finishes the statement first, so the callback hears the postponed
            // notices after the statement's result has been taken in.
            int rc = CZolOpsClient::HandleOpsCmdResponse(szCmd);
            if (m_bNeedDebugSendReset) {
                // Cleared before delivery, so a handler that leads back here does not cause the
                // same notice twice. The null data tells the receiver that the earlier debug
                // position no longer holds.
                m_bNeedDebugSendReset = 0;
                Deliver(ZOL_OPS_RSP_NOTICE_DEBUG_SEND, nullptr);
            }
            if (m_bNeedShowCompileErrEnd) {
                m_bNeedShowCompileErrEnd = 0;
                m_bShowCompileErrStart = 0;
                // Uses the copy saved by HandleCompileErr, because m_rspdata now belongs to the
                // statement's own reply.
                Deliver(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, &m_rspdataShowCompileErr);
            }
            return rc;
        }
        case ZOL_OPS_RSP_CMD_GETIDS:
        case ZOL_OPS_RSP_CMD_SETTTYDIMS:
        case ZOL_OPS_RSP_CMD_GETVARINFO_STACK:
        case ZOL_OPS_RSP_CMD_GETVARINFO_SYSV:
        case ZOL_OPS_RSP_CMD_GETVARINFO_HEAP:
        case ZOL_OPS_RSP_CMD_VARSETVALUE:
        case ZOL_OPS_RSP_CMD_VARSETDISPIDX:
        case ZOL_OPS_RSP_CMD_RBUF:
        case ZOL_OPS_RSP_CMD_RBUF_HISTORY:
        case ZOL_OPS_RSP_CMD_RBUF_CLEAR:
        case ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS:
            // Nothing is consumed here. The body stays in m_rspdata for the method that sent the
            // command, such as GetRecallBuffer or SetVarText.
            return 2;
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
        case ZOL_OPS_RSP_NOTICE_MOREQUERY:
            return HandleQuestion(code);
        case ZOL_OPS_RSP_NOTICE_EXIT_DONE:
        case ZOL_OPS_RSP_NOTICE_DEATHHINT:
        case ZOL_OPS_RSP_SERVER_GONE:
            // Set before the delivery, so that a handler which tries to send something is turned
            // away by Channel instead of using a dead server.
            st->m_bOPServerGone = 1;
            Deliver(code, nullptr);
            return 1;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE:
            m_bResetSessionSeen = 1;
            Deliver(code, nullptr);
            return 1;
        case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE:
        case ZOL_OPS_RSP_NOTICE_NEWZOLRTN:
        case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT:
        case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED:
        case ZOL_OPS_RSP_NOTICE_OPEN_FILE:
        case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
        case ZOL_OPS_RSP_NOTICE_HELPTOPIC:
        case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE:
        case ZOL_OPS_RSP_NOTICE_DELVAR:
            Deliver(code, &st->m_rspdata);
            return 1;
        case ZOL_OPS_RSP_NOTICE_PATH_CHANGE:
            Deliver(code, st->m_rspdata.notice_path_change.path);
            return 1;
        case ZOL_OPS_RSP_NOTICE_DEBUG_SEND: {
            const ZOL_OPS_RSPDATA_NOTICE_DEBUG_SEND& d = st->m_rspdata.notice_debug_send;
            if (d.fname[0] || d.lineno != 0 || d.module[0]) {
                // A position caused by an error is to be withdrawn later: the flag makes the end
                // of the statement send the same notice with null data.
                if (d.err) m_bNeedDebugSendReset = 1;
                Deliver(code, &st->m_rspdata);
            }
            return 1;
        }
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR:
            return HandleCompileErr();
        default:
            return CZolOpsClient::HandleOpsCmdResponse(szCmd);
    }
}

// A broken channel reaches no waiter's handling: the client still hears
// that its server is gone.
void CZolOpsInteractive::HandleAsyncOpsRSP() {
    CZolOpsState* st = m_pState;
    if (!st) return;
    st->StateLock();
    const ZOL_OPS_RSP_T code = st->m_rspcode;
    st->StateUnlock();
    if (code == ZOL_OPS_RSP_SERVER_GONE) {
        st->m_bOPServerGone = 1;
        Deliver(ZOL_OPS_RSP_SERVER_GONE, nullptr);
    }
    // The base handling runs for a lost server too; the delivery above comes in addition to it.
    CZolOpsClient::HandleAsyncOpsRSP();
}

// The server waits for a reply to these codes. With a callback registered, the receiver is
// expected to reply through one of the Answer methods; without one, the default reply is sent so
// that the server is not left waiting. m_iretAnswer starts at 0 and Answered sets it, so it stays
// 0 if no answer was sent successfully.
int CZolOpsInteractive::HandleQuestion(ZOL_OPS_RSP_T code) {
    m_iretAnswer = 0;
    if (CZolInteractiveAccess::HaveCmdNoticeCB()) {
        void* data = nullptr;
        switch (code) {
            case ZOL_OPS_RSP_NOTICE_READIOLINE:
            case ZOL_OPS_RSP_NOTICE_READPROGLINE:
            case ZOL_OPS_RSP_NOTICE_GETKBRD:
            case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
                data = &m_pState->m_rspdata;
                break;
            // The exit, session reset and more questions have no body to pass on, so their data
            // stays null.
            default:
                break;
        }
        Deliver(code, data);
    } else {
        HandleDefaultOpsAnswer(code);
    }
    YieldOnce();
    return 1;
}

// Handles both ends of a compile-error report. The start is delivered at once; the end is stored
// and delivered when the statement completes, after its remaining output has had time to arrive.
int CZolOpsInteractive::HandleCompileErr() {
    CZolOpsState* st = m_pState;
    st->StateLock();
    // Copied before the acknowledgement, because the server may go on and send its next response
    // as soon as it has been answered.
    const ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR body = st->m_rspdata.notice_show_compile_err;
    st->StateUnlock();
    // Comes before the delivery and the wait: the channel was opened so that the server stops
    // until it is acknowledged, and it could write no further output for the wait below to
    // collect.
    AnswerCompileErrConfirm();
    if (body.start) {
        m_bShowCompileErrStart = 1;
        Deliver(ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, &st->m_rspdata);
        // Output arrives by a separate pipe and thread, so without this pause text could still be
        // on its way when the report's next part is handled.
        WaitForCompileErrOutput();
    } else {
        m_rspdataShowCompileErr = body;
        m_bNeedShowCompileErrEnd = 1;
    }
    return 1;
}

// Lets the output thread deliver what the server wrote so far. The wait ends
// at once without an output thread and is bounded: output the server never
// writes must not hold the statement.
void CZolOpsInteractive::WaitForCompileErrOutput() {
    CZolOpsState* st = m_pState;
    for (int waited = 0; waited < s_msCompileErrOutputWait; ++waited) {
        // Read again in each round, so the wait also ends if monitoring stops or the output thread
        // dies while it is under way.
        if (!st->m_bMonitoringOPSPipes || !st->m_bTHOThreadAlive || st->m_fdTHOPipe < 0) return;
        int idle;
        {
            CThreadMutexLock lock(st->m_mtxTHO);
            // Idle needs both conditions: the output thread is not in the middle of a pass, and
            // the pipe has nothing to read. Testing the pipe alone would miss text already read
            // but not yet delivered. The lock keeps a pass from starting between the two tests.
            idle = !st->m_bTHOInPass;
            if (idle) {
                struct pollfd pfd = {st->m_fdTHOPipe, POLLIN, 0};
                // A zero timeout makes poll a pure test. A poll error counts as nothing to read
                // and so ends the wait.
                idle = !(poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN));
            }
        }
        if (idle) return;
        Sleep1ms();
    }
}

// Lets a callback that does not want to handle a question fall back on the same replies as when no
// callback is registered.
int CZolOpsInteractive::DefaultCmdNoticeHandler(int notice) {
    return HandleDefaultOpsAnswer(static_cast<ZOL_OPS_RSP_T>(notice));
}

// Replies that let an unattended session move on: exit and reset are confirmed, an input line is
// empty, a program line is "end", a key is 0 and paging quits. The result says whether the code
// was a question (0) or not (-1); whether sending worked is left in m_iretAnswer.
int CZolOpsInteractive::HandleDefaultOpsAnswer(ZOL_OPS_RSP_T code) {
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
            AnswerExitConfirm(1);
            return 0;
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
            AnswerReadIOLine("");
            return 0;
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
            AnswerReadProgramLine("end");
            return 0;
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
            AnswerGetKeyboard(nullptr);
            return 0;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
            AnswerResetSessionConfirm(1);
            return 0;
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
            AnswerModalMessage();
            return 0;
        case ZOL_OPS_RSP_NOTICE_MOREQUERY:
            AnswerMoreQuery(BML_MORE_RSP_QUIT);
            return 0;
        default:
            return -1;
    }
}

// ---------------------------------------------------------------- answers

int CZolOpsInteractive::Answered(int ok, const char* op) {
    m_iretAnswer = ok;
    if (ok) return 0;
    int rc = HandleOpsAPIError(op);
    return rc ? rc : -1;
}

// Body shared by the Answer methods. It declares ch, e and ok and ends in a return, so it can be
// used once per function and as the last statement; the call argument refers to ch and e by name.
// The error goes into a local record first and is copied to the state under the lock, where it is
// in place before Answered runs the error handling.
#define OPS_ANSWER(op, call)          \
    ZOL_OPS_STATE_PTR ch = Channel(); \
    if (!ch) return -1;               \
    ZOL_OPS_ERRSTATE e;               \
    memset(&e, 0, sizeof e);          \
    int ok = call;                    \
    if (!ok) {                        \
        m_pState->StateLock();        \
        m_pState->m_OPSerrstate = e;  \
        m_pState->StateUnlock();      \
    }                                 \
    return Answered(ok, op)

int CZolOpsInteractive::AnswerExitConfirm(int exit_ok) {
    OPS_ANSWER("AnswerExitConfirm", ZOL_OPSAnswerExitConfirm(ch, static_cast<uint8_t>(exit_ok), &e));
}
int CZolOpsInteractive::AnswerResetSessionConfirm(int reset_ok) {
    OPS_ANSWER("AnswerResetSessionConfirm",
               ZOL_OPSAnswerResetSessionConfirm(ch, static_cast<uint8_t>(reset_ok), &e));
}
int CZolOpsInteractive::AnswerMoreQuery(ZOL_BML_MORE_RSP_TYPE rsp) {
    OPS_ANSWER("AnswerMoreQuery", ZOL_OPSAnswerMoreQuery(ch, static_cast<uint8_t>(rsp), &e));
}
int CZolOpsInteractive::AnswerGetKeyboard(const char* key) {
    const uint32_t c =
        key ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[0]))) : 0;
    OPS_ANSWER("AnswerGetKeyboard", ZOL_OPSAnswerGetKbrd(ch, c, &e));
}
int CZolOpsInteractive::AnswerReadIOLine(const char* line) {
    OPS_ANSWER("AnswerReadIOLine", ZOL_OPSAnswerReadIOLine(ch, line, &e));
}
int CZolOpsInteractive::AnswerReadProgramLine(const char* line) {
    OPS_ANSWER("AnswerReadProgramLine", ZOL_OPSAnswerReadProgLine(ch, line, &e));
}
int CZolOpsInteractive::AnswerModalMessage() {
    OPS_ANSWER("AnswerModalMessage", ZOL_OPSAnswerModalMsg(ch, &e));
}
int CZolOpsInteractive::AnswerCompileErrConfirm() {
    OPS_ANSWER("AnswerCompileErrConfirm", ZOL_OPSAnswerCompileErrConfirm(ch, &e));
}
#undef OPS_ANSWER

// ---------------------------------------------------------------- requests

template <class Send>
int CZolOpsInteractive::Request(const char* cmd, int bKeepParked, Send send) {
    if (!Channel()) return -1;
    CZolOpsState* st = m_pState;
    // Public methods already hold a claim for the same owner, so this one nests inside theirs.
    // Theirs lasts longer and covers the reading of the reply.
    CChannelClaim claim(st, this);
    if (!claim) return RefuseBusy();
    // Must come before the send: a quick reply could otherwise be picked up by the response thread
    // before this call is ready to wait for it.
    WaitForOpsCmdComplete_Prepare(bKeepParked);
    st->StateLock();
    // send returns 0 on failure and fills the state's error record, so it runs under the lock that
    // guards that record.
    int sent = send(st->m_OPSstate, &st->m_OPSerrstate);
    st->StateUnlock();
    if (!sent) {
        int rc = HandleOpsAPIError(cmd);
        // The command never went out, so no wait follows, and the parked thread is released here
        // whatever bKeepParked says.
        WaitForOpsCmdComplete_ResumeRSPThread();
        return rc ? rc : -1;
    }
    int rc = WaitForOpsCmdComplete(cmd);
    // Callers return at once on an error, so a thread kept parked for them has to be released
    // here.
    if (rc != 0 && bKeepParked) WaitForOpsCmdComplete_ResumeRSPThread();
    return rc;
}

// Reads the n strings that follow a reply and returns them as a heap array of separately allocated
// strings, which then belong to the caller. n must be above 0, and *count must already hold n: the
// value -1 is the failure mark tested at the end. The response thread must still be parked, since
// the strings come straight from the channel.
char** CZolOpsInteractive::ReadXDataList(int n, bool ids, int* count) {
    CZolOpsState* st = m_pState;
    const char* allocText = ids ? kSzChromoAlloc : kSzHistAlloc;
    // Zeroed so that entries not yet filled are null and the cleanup can free all n of them.
    char** list = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
    if (!list) {
        Fail(allocText);
        *count = -1;
        return nullptr;
    }
    for (int i = 0; i < n; ++i) {
        char buf[ZOL_OPS_MAX_XDATA];
        memset(buf, 0, sizeof buf);
        ZOL_OPS_ERRSTATE e;
        memset(&e, 0, sizeof e);
        // Each call takes the next string from the channel, so the loop has to make n of them to
        // use up what follows the reply.
        int ok = ids ? ZOL_OPSGetXDataCmdGetids(st->m_OPSstate, buf, sizeof buf, &e)
                     : ZOL_OPSGetXDataCmdRbufHistory(st->m_OPSstate, buf, sizeof buf, &e);
        if (!ok) {
            st->StateLock();
            st->m_OPSerrstate = e;
            st->StateUnlock();
            Fail(ids ? kSzChromoRead : kSzHistRead);
            HandleOpsAPIError(ids ? "GetChromoIDs" : "GetRecallHistory");
            *count = -1;
            break;
        }
        // Ends the text within the buffer even if the library filled it completely, so strlen
        // stays inside it.
        buf[sizeof buf - 1] = '\0';
        size_t len = strlen(buf);
        list[i] = static_cast<char*>(malloc(len + 1));
        if (!list[i]) {
            Fail(allocText);
            *count = -1;
            break;
        }
        memcpy(list[i], buf, len + 1);
    }
    if (*count == -1) {
        // With n at 3 and a failure on the second string, entry 0 is freed and entries 1 and 2 are
        // null, which free ignores.
        for (int i = 0; i < n; ++i) free(list[i]);
        free(list);
        return nullptr;
    }
    return list;
}

char** CZolOpsInteractive::GetChromoIDs(ZOL_BML_CHROMOIDS_TYPE type, int* nIDs) {
    // Held until the identifiers that follow the reply are read.
    CChannelClaim claim(m_pState, this);
    // Without a state there is nothing to claim. The call goes on, and Channel, reached through
    // Request, reports the missing server.
    if (m_pState && !claim) {
        RefuseBusy();
        if (nIDs) *nIDs = -1;
        return nullptr;
    }
    // After the claim, so a refused call does not wipe the error text of the command that holds
    // the channel.
    ClearErr();
    // The count pointer is looked at before anything is written through it.
    if (nIDs) *nIDs = 0;
    const int kind = static_cast<int>(type);
    // Keeps the table lookup below within its six rows; a null count pointer is refused with the
    // same text.
    if (!nIDs || kind < 0 || kind > 5) {
        Fail(kSzBadChromoType);
        if (nIDs) *nIDs = -1;
        return nullptr;
    }
    const ZOL_OPS_CMD_GETIDS_T zkind = kChromoIDs[kind].idZOL;
    int rc = Request("GetChromoIDs", 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return ZOL_OPSCmdGetids(ch, zkind, e);
    });
    if (rc != 0) {
        *nIDs = -1;
        return nullptr;
    }
    m_pState->StateLock();
    const int n = m_pState->m_rspdata.cmd_getids.num;
    m_pState->StateUnlock();
    *nIDs = n;
    // A count of 0 gives a null list without an error, so callers tell failure by the -1 in *nIDs
    // and not by the null pointer. If reading fails, ReadXDataList puts the -1 there.
    char** list = n > 0 ? ReadXDataList(n, true, nIDs) : nullptr;
    // Reached whether or not the list could be read, so the thread does not stay parked after a
    // failure.
    WaitForOpsCmdComplete_ResumeRSPThread();
    return list;
}

char** CZolOpsInteractive::GetRecallHistory(int timestamp, int* nCmds) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        if (nCmds) *nCmds = -1;
        return nullptr;
    }
    ClearErr();
    int dummy;
    // A caller that does not want the count may pass null; the code below can then write through
    // the pointer without testing it.
    if (!nCmds) nCmds = &dummy;
    *nCmds = -1;
    int rc = Request("GetRecallHistory", 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return ZOL_OPSCmdRbufHistory(ch, static_cast<uint8_t>(timestamp), e);
    });
    if (rc != 0) return nullptr;
    m_pState->StateLock();
    const int n = m_pState->m_rspdata.cmd_rbufhistory.num;
    m_pState->StateUnlock();
    // An empty history is an answer, not a failure: count 0 and no list, as
    // for an empty identifier list.
    *nCmds = n > 0 ? n : 0;
    char** list = n > 0 ? ReadXDataList(n, false, nCmds) : nullptr;
    WaitForOpsCmdComplete_ResumeRSPThread();
    return list;
}

// Returns a pointer to m_rbuf, a buffer inside this object: it must not be freed, and the next
// successful call overwrites it. back travels as one byte, so values from 0 to 255 arrive
// unchanged.
char* CZolOpsInteractive::GetRecallBuffer(int back, int timestamp) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return nullptr;
    }
    ClearErr();
    int rc = Request("GetRecallBuffer", 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return ZOL_OPSCmdRbuf(ch, static_cast<uint8_t>(back), static_cast<uint8_t>(timestamp), e);
    });
    if (rc != 0) return nullptr;
    memset(m_rbuf, 0, sizeof m_rbuf);
    m_pState->StateLock();
    // Copied before the thread is resumed, because the next response may overwrite m_rspdata.
    StrCopyN(m_rbuf, m_pState->m_rspdata.cmd_rbuf.line, sizeof m_rbuf);
    m_pState->StateUnlock();
    WaitForOpsCmdComplete_ResumeRSPThread();
    return m_rbuf;
}

int CZolOpsInteractive::ClearRecallHistory() {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    int rc = Request("ClearRecallHistory", 1,
                     [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) { return ZOL_OPSCmdRbufClear(ch, e); });
    // Failures of the request are reduced to -1 here; only a busy channel keeps its own code.
    if (rc != 0) return -1;
    WaitForOpsCmdComplete_ResumeRSPThread();
    return 0;
}

// Checks and converts the whole list before anything is sent, so one bad entry leaves the server's
// breakpoints as they were. A count of 0 is valid and sends no records, for instance together with
// clearAll.
int CZolOpsInteractive::DbgUpdateBreakpoints(const char* file, ZOL_BML_BREAKPOINT_INFO* bps, int count,
                                             int clearAll) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    ZOL_OPS_BKPTINFO_T* recs = nullptr;
    if (count > 0) {
        if (!bps) {
            Fail("Invalid breakpoint list.");
            return -1;
        }
        // Zeroed, so an entry without its own file name or condition reaches the server with empty
        // strings there.
        recs =
            static_cast<ZOL_OPS_BKPTINFO_T*>(calloc(static_cast<size_t>(count), sizeof(ZOL_OPS_BKPTINFO_T)));
        if (!recs) {
            Fail(kSzBkptAlloc);
            return -1;
        }
    }
    for (int i = 0; i < count; ++i) {
        const ZOL_BML_BREAKPOINT_INFO& in = bps[i];
        ZOL_OPS_BKPTINFO_T& out = recs[i];
        // Exactly one flag must be set: 2 passes, 3 (1 and 2 together) is refused.
        const bool flagsOk = in.bkptflags == 1 || in.bkptflags == 2 || in.bkptflags == 4;
        // An entry may leave out its file if the call supplies one for all. A name that is given
        // must not be empty.
        const bool fileOk = in.fname ? (in.fname[0] && strlen(in.fname) <= 1023) : (file != nullptr);
        const bool condOk = !in.break_cond || strlen(in.break_cond) <= 1023;
        if (!flagsOk || !fileOk || !condOk) {
            char text[128];
            // The entry number counts from 0.
            snprintf(text, sizeof text, "Invalid breakpoint information in entry %d.", i);
            Fail(text);
            free(recs);
            return -1;
        }
        out.break_flags = static_cast<ZOL_OPS_BKPT_FLAGS_T>(in.bkptflags);
        if (in.fname) StrCopyN(out.fname, in.fname, sizeof out.fname);
        if (in.break_cond) StrCopyN(out.break_cond, in.break_cond, sizeof out.break_cond);
        out.lineno = in.lineno;
        out.break_after = in.break_after;
        out.break_once = static_cast<uint8_t>(in.break_once);
        out.on_recompile = static_cast<uint8_t>(in.on_recompile);
    }
    // The reply has no body to read, so the thread is not kept parked and no resume follows.
    int rc = Request("DbgUpdateBreakpoints", 0, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return ZOL_OPSCmdUpdateBreakpoints(ch, file, recs, count, static_cast<uint8_t>(clearAll), e);
    });
    // Request has finished waiting by now, so the records are no longer needed, whether it
    // succeeded or not.
    free(recs);
    return rc;
}

// ---------------------------------------------------------------- debugger views

int CZolOpsInteractive::ProcessStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec,
                                     int force) {
    const char* err = nullptr;
    int ok = BmlDbgProcessStack(view, rec, force, &err);
    if (!ok && err) Fail(err);
    return ok;
}

int CZolOpsInteractive::ProcessFrame(CBmlDbgFrame* view, ZOL_OPS_FRAMEINFO_T* rec, int force) {
    const char* err = nullptr;
    int ok = BmlDbgProcessFrame(view, rec, force, &err);
    if (!ok && err) Fail(err);
    return ok;
}

int CZolOpsInteractive::ProcessVarInfo(CBmlDbgVarInfo* view, ZOL_OPS_VARINFO_T* rec, int force) {
    const char* err = nullptr;
    int ok = BmlDbgProcessVarInfo(view, rec, force, &err);
    if (!ok && err) Fail(err);
    return ok;
}

int CZolOpsInteractive::ProcessHeapSysvar(CBmlDbgHeapSysvars* view,
                                          ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec, int force) {
    const char* err = nullptr;
    int ok = BmlDbgProcessHeapSysvar(view, rec, force, &err);
    if (!ok && err) Fail(err);
    return ok;
}

int CZolOpsInteractive::DbgGetStackInfo(IBmlDbgStack** pp, int maxFrames, int bForceGetAll) {
    // Before the view is emptied: a refused request leaves it as it was.
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    if (!pp) {
        Fail(kSzStackParams);
        return -1;
    }
    // Leaves -1 and values from 2 upwards; 0, 1 and anything below -1 are refused.
    if (maxFrames < -1 || maxFrames == 0 || maxFrames == 1) {
        Fail(kSzMaxFrames);
        return -1;
    }
    // Emptied before the request, so if that fails the caller's pointer leads to an empty view and
    // not to frames of an earlier stop. Cookies from the old view stop being valid here.
    m_DbgStack.Release();
    *pp = &m_DbgStack;
    int rc = Request("DbgGetStackInfo", 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return ZOL_OPSCmdGetVarInfoStack(ch, maxFrames, e);
    });
    if (rc != 0) return rc;
    m_pState->StateLock();
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK rec = m_pState->m_rspdata.cmd_getvarinfo_stack;
    m_pState->StateUnlock();
    const char* err = nullptr;
    // Fills the view from the local copy, outside the state lock but with the response thread
    // still parked.
    rc = BmlDbgTakeStack(&m_DbgStack, &rec, bForceGetAll, &err);
    if (rc != 0 && err) Fail(err);
    WaitForOpsCmdComplete_ResumeRSPThread();
    return rc;
}

int CZolOpsInteractive::DbgGetVarInfoSysvars(IBmlDbgHeapSysvars** pp, int bForceGetAll) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    if (!pp) {
        Fail(kSzListParams);
        return -1;
    }
    // Cookies handed out by the previous system variable view are no longer accepted after this.
    m_DbgSysvars.Release();
    *pp = &m_DbgSysvars;
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec;
    return DbgGetVarInfoHeapSysvars(&m_DbgSysvars, &rec, bForceGetAll);
}

int CZolOpsInteractive::DbgGetVarInfoHeap(IBmlDbgHeapSysvars** pp, int bForceGetAll) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    if (!pp) {
        Fail(kSzListParams);
        return -1;
    }
    m_DbgHeapvars.Release();
    *pp = &m_DbgHeapvars;
    ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP rec;
    return DbgGetVarInfoHeapSysvars(&m_DbgHeapvars, &rec, bForceGetAll);
}

// Common part of the two list requests. The caller must hold the claim and have emptied the view;
// the view's own flag decides which command is sent.
int CZolOpsInteractive::DbgGetVarInfoHeapSysvars(CBmlDbgHeapSysvars* view,
                                                 ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                                                 int bForceGetAll) {
    if (!view || !rec) {
        Fail(kSzListParams);
        return -1;
    }
    const bool heap = view->m_bHeapVars != 0;
    int rc = Request("DbgGetVarInfoHeapSysvars", 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return heap ? ZOL_OPSCmdGetVarInfoHeap(ch, e) : ZOL_OPSCmdGetVarInfoSysv(ch, e);
    });
    if (rc != 0) return rc;
    m_pState->StateLock();
    *rec = m_pState->m_rspdata.cmd_getvarinfo_sysv_or_heap;
    m_pState->StateUnlock();
    const char* err = nullptr;
    rc = BmlDbgTakeHeapSysvars(view, rec, bForceGetAll, &err);
    if (rc != 0 && err) Fail(err);
    WaitForOpsCmdComplete_ResumeRSPThread();
    return rc;
}

// Searches stack, heap and system variables in that order and returns null if none of the views
// knows the cookie. It compares against the current views and does not dereference the cookie
// itself.
const CBmlDbgVarInfo* CZolOpsInteractive::FindVarCookie(const void* cookie) const {
    if (const CBmlDbgVarInfo* v = m_DbgStack.FindCookie(cookie)) return v;
    if (const CBmlDbgVarInfo* v = m_DbgHeapvars.FindCookie(cookie)) return v;
    return m_DbgSysvars.FindCookie(cookie);
}

// Only a cookie that one of the current views handed out names a variable;
// anything else (kept from a replaced view, or made up) is refused before
// anything is sent.
int CZolOpsInteractive::SetVarText(ZOL_LONG64 varCookie, const char* text, bool dispIdx) {
    CChannelClaim claim(m_pState, this);
    if (m_pState && !claim) {
        RefuseBusy();
        return BML_ZOL_BUSY;
    }
    ClearErr();
    void* cookie = reinterpret_cast<void*>(static_cast<intptr_t>(varCookie));
    const char* refused = dispIdx ? kSzDispIdxParams : kSzSetValueFailed;
    if (dispIdx && (!cookie || !text || !*text)) {
        Fail(refused);
        return -1;
    }
    const CBmlDbgVarInfo* var = cookie ? FindVarCookie(cookie) : nullptr;
    if (!text || (cookie && !var)) {
        Fail(refused);
        return -1;
    }
    // The cookie stays on this side; the server is given the handle that came with the variable.
    const uint64_t handle = var ? var->m_serverHandle : 0;
    const char* cmd = dispIdx ? "DbgSetDisplayIndex" : "DbgSetValue";
    int rc = Request(cmd, 1, [&](ZOL_OPS_STATE_PTR ch, ZOL_OPS_ERRSTATE* e) {
        return dispIdx ? ZOL_OPSCmdVarSetDispIdx(ch, handle, text, e)
                       : ZOL_OPSCmdVarSetValue(ch, handle, text, e);
    });
    if (rc != 0) return rc;
    m_pState->StateLock();
    // A return of 0 from Request only means that a reply came. Whether the server accepted the
    // text is in this field, read before the thread is resumed.
    const int success =
        dispIdx ? m_pState->m_rspdata.cmd_varsetdispidx.success : m_pState->m_rspdata.cmd_varsetvalue.success;
    m_pState->StateUnlock();
    WaitForOpsCmdComplete_ResumeRSPThread();
    if (success) return 0;
    Fail(dispIdx ? kSzDispIdxFailed : kSzSetValueFailed);
    return -1;
}

int CZolOpsInteractive::DbgSetDisplayIndex(ZOL_LONG64 varCookie, const char* index) {
    return SetVarText(varCookie, index, true);
}

int CZolOpsInteractive::DbgSetValue(ZOL_LONG64 varCookie, const char* value) {
    return SetVarText(varCookie, value, false);
}

// Refreshes the three views and delivers those that changed, under the codes -1 for the stack, -2
// for the heap and -3 for system variables. A stack or heap request that fails just skips its
// delivery; the return value comes from the system variable request.
int CZolOpsInteractive::GetFireDebugStackHeapSysvarInfo() {
    IBmlDbgStack* stack = nullptr;
    if (DbgGetStackInfo(&stack, -1, 0) == 0 && stack && stack->IsChanged()) Deliver(-1, stack);
    IBmlDbgHeapSysvars* heap = nullptr;
    if (DbgGetVarInfoHeap(&heap, 0) == 0 && heap && heap->IsChanged()) Deliver(-2, heap);
    IBmlDbgHeapSysvars* sysv = nullptr;
    int rc = DbgGetVarInfoSysvars(&sysv, 0);
    if (rc != 0) return rc;
    if (sysv && sysv->IsChanged()) Deliver(-3, sysv);
    return 0;
}
