// Asynchronous debugger commands: each process object runs continue and step
// commands on a command thread of its own.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <zolops/zol_ops.h>

#include "ZolProcess.h"

// One callback serves all process objects; the counter beside it holds how many registrations
// still need it.
std::atomic<ZOLPROC_ACM_DONE_CB> CZolDirect::s_pDmlACMDoneCB{nullptr};
std::atomic<long> CZolDirect::s_refcntDmlACMDoneCB{0};

CACM_ThreadInfo::CACM_ThreadInfo()
    : m_pZOLProc(nullptr), m_bCmdExecuting(0), m_bExit(0), m_bCmdBusy(0), m_tidWorker(pthread_t{}) {
    Reset();
}

CACM_ThreadInfo::~CACM_ThreadInfo() {
    m_tsoExecCmd.Release();
    m_tsoCmdFinished.Release();
}

// Gives nonzero only when both signals could be set up. The process pointer is stored first,
// because the thread procedure returns at once without it.
int CACM_ThreadInfo::Initialize(CZolProcess* pZOLProc) {
    m_pZOLProc = pZOLProc;
    return m_tsoExecCmd.Initialize() && m_tsoCmdFinished.Initialize();
}

// Leaves m_bCmdBusy alone: that flag belongs to the handshake between requester and worker, and a
// request gets here only after it has seen the flag clear.
void CACM_ThreadInfo::Reset() {
    memset(m_szCmd, 0, sizeof m_szCmd);
    m_bCmdExecuting = 0;
    m_bExit = 0;
}

// The worker sleeps on m_tsoExecCmd, runs the text in m_szCmd synchronously through the bridge,
// stores the result in the process object, reports completion and signals m_tsoCmdFinished. It
// handles one command at a time and ends when it finds m_bExit set.
extern "C" void* ZOLDirect_ACM_ThreadProc(void* parm) {
    auto* thi = static_cast<CACM_ThreadInfo*>(parm);
    if (!thi || !thi->m_pZOLProc) return nullptr;
    CZolProcess* proc = thi->m_pZOLProc;
    // Published so that OnCommandThread can tell whether its caller is this thread.
    thi->m_tidWorker.store(pthread_self());
    for (;;) {
        thi->m_tsoExecCmd.WaitOnTSO(-1);
        if (thi->m_bExit) break;
        if (!thi->m_bCmdBusy) continue;  // a stray wake-up
        thi->m_bCmdExecuting = 1;
        if (proc->m_pIZOL && proc->m_procid.bmlcookie != 0) {
            proc->m_iret = proc->m_pIZOL->ExecuteString(proc->m_procid.bmlcookie, thi->m_szCmd, nullptr);
        } else {
            proc->m_iret = -1;
        }
        if (proc->m_iret != 0) proc->Validate_iret();
        // The statement has ended, so a question noted during it no longer needs an answer.
        proc->m_pendingQuestion = 0;
        thi->m_bCmdExecuting = 0;
        // The callback runs while the command still counts as busy, so neither a new request nor
        // StopCommandThread can go ahead before it has returned.
        CZolDirect::s_ACMDoneCB(proc);
        // Cleared before the signal: a waiter woken the other way round could still see the flag
        // set and go back to sleep with no further signal to come.
        thi->m_bCmdBusy = 0;
        thi->m_tsoCmdFinished.SignalTSO();
        if (thi->m_bExit) break;
    }
    return nullptr;
}

int CZolDirect::DbgAsyncExecutionRequest(ZOL_DML_EXEC_REQUEST_T req, ZOL_DML_EXEC_REQUEST_DATA* data) {
    if (!NeedCookie()) return -1;
    // The transaction keeps requests apart; a command whose done path has
    // not quite ended yet is waited for.
    while (m_thiACM.m_bCmdBusy) m_thiACM.m_tsoCmdFinished.WaitOnTSO(-1);
    m_thiACM.Reset();
    // Without data a step request moves by one; with n = 3 the command becomes ".STEP 3".
    const int n = data ? data->n : 1;
    switch (req) {
        case DML_EXEC_REQ_CONTINUE:
            snprintf(m_thiACM.m_szCmd, MAX_ACM_CMD_SIZE - 1, ".CONT");
            break;
        case DML_EXEC_REQ_STEP:
            snprintf(m_thiACM.m_szCmd, MAX_ACM_CMD_SIZE - 1, ".STEP %d", n);
            break;
        case DML_EXEC_REQ_STEP_OVER:
            snprintf(m_thiACM.m_szCmd, MAX_ACM_CMD_SIZE - 1, ".STEPOVER %d", n);
            break;
        case DML_EXEC_REQ_STEP_OUT:
            snprintf(m_thiACM.m_szCmd, MAX_ACM_CMD_SIZE - 1, ".OUT");
            break;
        default:
            break;
    }
    // The old finished signal is cleared before the worker is woken. Cleared later, it could wipe
    // out the signal of a command that ended quickly. The busy flag must also be set before the
    // wake-up, or the worker would take it for a stray one.
    m_thiACM.m_tsoCmdFinished.ResetTSO();
    m_thiACM.m_bCmdBusy = 1;
    m_thiACM.m_tsoExecCmd.SignalTSO();
    return 0;
}

// The thread states are tested first because the stored thread id means something only while the
// worker runs.
bool CZolDirect::OnCommandThread() {
    return m_thdACM.HasThreadStarted() && !m_thdACM.HasThreadFinished() &&
           pthread_equal(m_thiACM.m_tidWorker.load(), pthread_self());
}

// Returns false only when called on the command thread itself, which cannot wait for its own end;
// the caller must then leave the object intact. On true the thread is gone, or was never started.
bool CZolDirect::StopCommandThread() {
    if (!m_thdACM.HasThreadStarted()) return true;
    if (OnCommandThread()) return false;
    if (!m_thdACM.HasThreadFinished()) {
        // A command still queued or running is aborted; its done path closes
        // the transaction and reports the command complete. An abort waits
        // for the statement to end, which a question nobody answers would
        // prevent: questions get their default answers from now on.
        m_bStopping = 1;
        while (m_thiACM.m_bCmdBusy) {
            // Checked on each round, since a question can arrive after the stop began. The
            // exchange takes the note and clears it in one step, so it is answered once.
            if (int q = m_pendingQuestion.exchange(0)) AnswerByDefault(q);
            // The abort is repeated on each round, because a command that is queued but not yet
            // executing has nothing to abort so far.
            if (m_thiACM.m_bCmdExecuting && m_pIZOL && m_procid.bmlcookie > 0) m_pIZOL->Abort(m_procid.bmlcookie);
            m_thiACM.m_tsoCmdFinished.WaitOnTSO(200);
        }
        // Set only after the last command is done and before the wake-up, so the worker either
        // sees it at the end of its loop or right after its next wait.
        m_thiACM.m_bExit = 1;
        m_thiACM.m_tsoExecCmd.SignalTSO();
        m_thdACM.WaitOnThreadFinish(-1);
    }
    m_thdACM.Release();
    return true;
}

// Returns true when the process is stopping, in which case the default answer stands in for the
// user's. On false the question still has to be put to someone, or the notice was no question.
bool CZolDirect::NoteQuestion(int bmlnotice) {
    switch (bmlnotice) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
        case ZOL_OPS_RSP_NOTICE_MOREQUERY:
            break;
        default:
            return false;
    }
    // Noted first, then the stop flag read; the stopping side sets its flag
    // first, then takes the note: one of the two answers.
    m_pendingQuestion = bmlnotice;
    if (!m_bStopping) return false;
    if (int q = m_pendingQuestion.exchange(0)) AnswerByDefault(q);
    return true;
}

// The defaults let the statement run to its end: exit and reset are confirmed, input gets an empty
// line, a program line gets "end", and paged output is quit.
void CZolDirect::AnswerByDefault(int bmlnotice) {
    if (!m_pIZOL || m_procid.bmlcookie <= 0) return;
    const ZOL_BML_COOKIE_T c = m_procid.bmlcookie;
    switch (bmlnotice) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM: m_pIZOL->AnswerExitConfirm(c, 1); break;
        case ZOL_OPS_RSP_NOTICE_READIOLINE: m_pIZOL->AnswerReadIOLine(c, ""); break;
        case ZOL_OPS_RSP_NOTICE_READPROGLINE: m_pIZOL->AnswerReadProgramLine(c, "end"); break;
        case ZOL_OPS_RSP_NOTICE_GETKBRD: m_pIZOL->AnswerGetKeyboard(c, nullptr); break;
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM: m_pIZOL->AnswerResetSessionConfirm(c, 1); break;
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG: m_pIZOL->AnswerModalMessage(c); break;
        case ZOL_OPS_RSP_NOTICE_MOREQUERY: m_pIZOL->AnswerMoreQuery(c, BML_MORE_RSP_QUIT); break;
        default: break;
    }
}

long CZolDirect::RegisterACMDoneCB(ZOLPROC_ACM_DONE_CB pCB) {
    if (!pCB) return 0;
    ZOLPROC_ACM_DONE_CB none = nullptr;
    // Stores the callback only while none is set. A later registration keeps the first one and
    // just raises the count.
    s_pDmlACMDoneCB.compare_exchange_strong(none, pCB);
    ++s_refcntDmlACMDoneCB;
    return 1;
}

// The argument is ignored, only the count matters: after two registrations the first call leaves
// the callback in place and the second removes it. The count is held at zero if there are more
// calls than registrations.
void CZolDirect::UnregisterACMDoneCB(ZOLPROC_ACM_DONE_CB) {
    if (--s_refcntDmlACMDoneCB <= 0) {
        s_refcntDmlACMDoneCB = 0;
        s_pDmlACMDoneCB = nullptr;
    }
}

void CZolDirect::s_ACMDoneCB(CZolProcess* pZOLProc) {
    // Loaded once into a local, so that an unregistration between the test and the call cannot
    // turn it into a null call.
    if (ZOLPROC_ACM_DONE_CB cb = s_pDmlACMDoneCB.load()) cb(pZOLProc);
}
