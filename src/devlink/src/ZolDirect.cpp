// CZolDirect: an interpreter created by the bridge, one IZOLInteractive
// operation per process operation.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "DmlInitData.h"
#include "ZolProcess.h"

namespace {
const char kSzNoInterface[] = "ZOL Interactive Interface reference is NULL";

// Connecting must not race with itself: the first connection initialises the
// bridge for the library's whole life.
CThreadMutex& ConnectMutex() {
    // The language runs this initialiser once even with several threads arriving together. The
    // mutex is never deleted, so it stays usable while static objects are being destroyed.
    static CThreadMutex* m = [] {
        auto* p = new CThreadMutex;
        p->Initialize();
        return p;
    }();
    return *m;
}
}  // namespace

// Both are written under the connect mutex, the pointer before the flag, and shared by all objects
// of the class.
std::atomic<int> CZolDirect::s_bBMLInitialized{0};
std::atomic<IZOLInteractive*> CZolDirect::s_piZOL{nullptr};

CZolDirect::CZolDirect() {
    memset(m_pPrefs, 0, sizeof m_pPrefs);
    memset(m_szPrefPath, 0, sizeof m_szPrefPath);
    memset(m_szPrefVals, 0, sizeof m_szPrefVals);
}

// The qualified name states which Release runs: virtual dispatch in a destructor would not reach a
// derived class anyway.
CZolDirect::~CZolDirect() { CZolDirect::Release(); }

int CZolDirect::ConnectWithBML(ZOL_DML_INIT_DATA* pInit) {
    CThreadMutexLock lock(ConnectMutex());
    if (!s_bBMLInitialized.load()) {
        BML_INIT_DATA bml;
        memset(&bml, 0, sizeof bml);
        bml.options = BML_INIT_OPT_CONTEXT;
        bml.context = BML_INIT_CTX_DML;
        // Only the connection that initialises the bridge passes its settings on here; pInit of
        // later connections has no effect at this point.
        DMLtoBMLInitData(pInit, &bml);
        // Both failures leave the flag at 0, so the next connection tries again.
        if (ZOL_BML_Initialize(&bml) != 0) {
            SetError(-1, ZOL_BML_GetLastError(nullptr));
            return 0;
        }
        if (!bml.pZOLInteractive) {
            SetError(-1, kSzNoInterface);
            return 0;
        }
        s_piZOL.store(bml.pZOLInteractive);
        s_bBMLInitialized.store(1);
    }
    m_pIZOL = s_piZOL.load();
    return 1;
}

// A repeated call succeeds without doing anything. The order matters: the worker needs its signals
// and the process pointer before it starts, and m_bInitialized is set last, so Release acts only
// on a complete setup.
long CZolDirect::Initialize(ZOL_DML_INIT_DATA* pInit) {
    if (m_bInitialized) return 1;
    if (!ConnectWithBML(pInit) || !m_pIZOL) return 0;
    // A copy of its own is kept because CreateBridge reads the settings again each time it creates
    // a process or an instance.
    if (!CopyInitData(pInit, &m_pInit)) {
        SetError(-1, "Failed to allocate memory for Init data.");
        return 0;
    }
    if (!m_thiACM.Initialize(this)) return 0;
    if (!m_thdACM.StartThread(ZOLDirect_ACM_ThreadProc, &m_thiACM, 0)) return 0;
    m_bInitialized = 1;
    return 1;
}

// Does nothing on an object that is not initialised, so an explicit call followed by the
// destructor is fine. Called on the command thread it returns with everything still in place, and
// m_bInitialized stays set.
void CZolDirect::Release() {
    if (!m_bInitialized) return;
    // The command thread touches this object and the bridge instance until
    // it has ended; nothing is torn down before that.
    if (!StopCommandThread()) return;
    // Only a positive cookie stands for a live process; after DestroyBridge it is 0 and this is
    // skipped.
    if (m_pIZOL && m_procid.bmlcookie > 0) m_pIZOL->DestroyZolProcess(m_procid.bmlcookie);
    m_pIZOL = nullptr;
    m_procid.bmlcookie = 0;
    ResetChromoIds();
    ResetRbufHistory();
    CleanupInitData(&m_pInit);
    m_bInitialized = 0;
}

// Builds the message from the prefix and the bridge's text. The error code is the bridge's own if
// nonzero, else m_iret, else -1: with 0 from the bridge and m_iret -5 the result is -5. The caller
// must have set m_iret and must hold a non-null m_pIZOL.
int CZolDirect::PrefixedFailure(const char* prefix) {
    CThreadMutexLock lock(m_mtxErr);
    m_errnoBml = 0;
    m_szErrBml = m_pIZOL->GetLastError(&m_errnoBml);
    m_errno = m_errnoBml != 0 ? m_errnoBml : (m_iret != 0 ? m_iret : -1);
    snprintf(m_szErr, sizeof m_szErr, "%s%s", prefix, m_szErrBml ? m_szErrBml : "");
    return m_errno;
}

// Shared by process and instance creation, which differ in the bridge call and the error prefix.
// Returns the new cookie, or 0 on failure with the cookie cleared and the error text set.
ZOL_BML_COOKIE_T CZolDirect::CreateBridge(const char* szOPSName, bool bInstance) {
    if (!m_pIZOL) {
        SetError(-1, kSzNoInterface);
        return 0;
    }
    ResetInternalErrorState();
    BML_INIT_DATA bml;
    // Stays null when there are no stored settings, and the bridge then gets no init data.
    BML_INIT_DATA* pBml = nullptr;
    if (m_pInit) {
        memset(&bml, 0, sizeof bml);
        bml.options = BML_INIT_OPT_CONTEXT;
        bml.context = BML_INIT_CTX_DML;
        DMLtoBMLInitData(m_pInit, &bml);
        pBml = &bml;
    }
    ZOL_BML_COOKIE_T c = bInstance ? m_pIZOL->CreateZolInstance(szOPSName, pBml)
                                   : m_pIZOL->CreateZolProcess(szOPSName, pBml);
    if (c <= 0) {
        // A zero cookie carries no error code, so it becomes -1, while a negative one such as -7
        // is kept as the result.
        m_iret = c < 0 ? c : -1;
        PrefixedFailure(bInstance ? "Create ZOL Instance failed.  " : "Create ZOL Process failed.  ");
        m_procid.bmlcookie = 0;
        return 0;
    }
    m_iret = 0;
    m_procid.bmlcookie = c;
    return c;
}

ZOL_BML_COOKIE_T CZolDirect::CreateZolProcess(const char* szOPSName) { return CreateBridge(szOPSName, false); }

ZOL_BML_COOKIE_T CZolDirect::CreateZolInstance(const char* szOPSName) { return CreateBridge(szOPSName, true); }

int CZolDirect::StartZolInstance() {
    if (!NeedCookie()) return -1;
    ResetInternalErrorState();
    m_iret = m_pIZOL->StartZolInstance(m_procid.bmlcookie);
    if (m_iret != 0) PrefixedFailure("Start ZOL Instance failed.  ");
    return m_iret;
}

int CZolDirect::DestroyBridge(bool bInstance) {
    if (!NeedCookie()) return -1;
    ResetInternalErrorState();
    m_iret = bInstance ? m_pIZOL->DestroyZolInstance(m_procid.bmlcookie)
                       : m_pIZOL->DestroyZolProcess(m_procid.bmlcookie);
    // Cleared whatever the result, so a failed destroy is not tried again with the same cookie, by
    // Release for instance.
    m_procid.bmlcookie = 0;
    if (m_iret != 0) PrefixedFailure(bInstance ? "Destroy ZOL Instance failed.  " : "Destroy ZOL Process failed.  ");
    return m_iret;
}

int CZolDirect::DestroyZolProcess() { return DestroyBridge(false); }

int CZolDirect::DestroyZolInstance() { return DestroyBridge(true); }

int CZolDirect::ExecuteString(const char* szCommand) {
    if (!NeedCookie()) return -1;
    ResetInternalErrorState();
    char* stamp = nullptr;
    m_iret = m_pIZOL->ExecuteString(m_procid.bmlcookie, szCommand, &stamp);
    if (stamp) {
        // The stamp is copied into the object's own buffer, cut to fit if need be, and
        // m_szTimestamp points at that copy. If the bridge gives no stamp, the previous one stays.
        snprintf(m_szTimestampText, sizeof m_szTimestampText, "%s", stamp);
        m_szTimestamp = m_szTimestampText;
    }
    Validate_iret();
    return m_iret;
}

int CZolDirect::SilentExecuteString(const char* szCommand) {
    if (!NeedCookie()) return -1;
    ResetInternalErrorState();
    // No stamp is asked for, so the one from the last ExecuteString stays as it was.
    m_iret = m_pIZOL->SilentExecuteString(m_procid.bmlcookie, szCommand, nullptr);
    Validate_iret();
    return m_iret;
}

const char* CZolDirect::GetLastError(int* errcode) {
    // Takes the same lock as PrefixedFailure, so the code is not read while an error is being
    // written. The returned pointer refers to the object's own buffer, which later errors
    // overwrite.
    CThreadMutexLock lock(m_mtxErr);
    if (errcode) *errcode = m_errno;
    return m_szErr;
}

int CZolDirect::SetZOLVariable(const char* szName, IZOLVar* pvar) {
    if (!NeedCookie()) return -1;
    ZOL_VPTR v = IZOLVar2VPTR(pvar);
    // The bridge is not called when the value cannot be converted; the result is the error code
    // held in the object, and m_iret keeps its old value.
    if (!v) return m_errno;
    ResetInternalErrorState();
    m_iret = m_pIZOL->SetZolVariable(m_procid.bmlcookie, szName, v);
    Validate_iret();
    return m_iret;
}

IZOLVar* CZolDirect::GetZOLVariable(const char* szName) {
    if (!NeedCookie()) return nullptr;
    ResetInternalErrorState();
    ZOL_VPTR v = m_pIZOL->GetZolVariable(m_procid.bmlcookie, szName);
    if (!v) {
        // The bridge call returns a pointer and no code, so a null result is recorded as -1 for
        // the error handling that follows.
        m_iret = -1;
        Validate_iret();
        return nullptr;
    }
    m_iret = 0;
    return VPTR2IZOLVar(v);
}

int CZolDirect::SetTTYDims(int lines, int cols) {
    if (!NeedCookie()) return -1;
    ResetInternalErrorState();
    m_iret = m_pIZOL->SetTTYDims(m_procid.bmlcookie, lines, cols);
    Validate_iret();
    return m_iret;
}

// Expands to a whole method body with its own returns, so it must be the only statement there; the
// user supplies the last semicolon. The argument is pasted behind m_pIZOL->, so it has to be a
// bridge method call. The result goes to m_iret, which suits calls that are operations of their
// own.
#define DML_FORWARD(call)                \
    if (!NeedCookie()) return -1;        \
    ResetInternalErrorState();           \
    m_iret = m_pIZOL->call;              \
    Validate_iret();                     \
    return m_iret

// Answers come from other threads while the command they answer runs: they
// leave the command's result alone.
#define DML_ANSWER(call)                 \
    if (!NeedCookie()) return -1;        \
    m_pendingQuestion = 0;               \
    ResetInternalErrorState();           \
    const int rc = m_pIZOL->call;        \
    Validate(rc);                        \
    return rc

// The macro clears the pending question before it answers, so StopCommandThread does not answer it
// a second time. The result stays in a local, because m_iret belongs to the command that is
// waiting for this answer.
int CZolDirect::AnswerExitConfirm(int exit_ok) { DML_ANSWER(AnswerExitConfirm(m_procid.bmlcookie, exit_ok)); }

int CZolDirect::AnswerResetSessionConfirm(int reset_ok) {
    DML_ANSWER(AnswerResetSessionConfirm(m_procid.bmlcookie, reset_ok));
}

int CZolDirect::AnswerMoreQuery(ZOL_DML_MORE_RSP_T more_rsp) {
    if (!NeedCookie()) return -1;
    // Refused before the pending note is cleared, so after a bad value the question stays open for
    // a proper answer or for the default one.
    if (more_rsp != DML_MORE_RSP_QUIT && more_rsp != DML_MORE_RSP_NEXT_PAGE && more_rsp != DML_MORE_RSP_NEXT_LINE)
        return -1;
    m_pendingQuestion = 0;
    ResetInternalErrorState();
    const int rc = m_pIZOL->AnswerMoreQuery(m_procid.bmlcookie, static_cast<ZOL_BML_MORE_RSP_TYPE>(more_rsp));
    Validate(rc);
    return rc;
}

int CZolDirect::AnswerGetKeyboard(const char* getkbrd) {
    DML_ANSWER(AnswerGetKeyboard(m_procid.bmlcookie, getkbrd));
}

int CZolDirect::AnswerReadIOLine(const char* szLine) { DML_ANSWER(AnswerReadIOLine(m_procid.bmlcookie, szLine)); }

int CZolDirect::AnswerReadProgramLine(const char* szLine) {
    DML_ANSWER(AnswerReadProgramLine(m_procid.bmlcookie, szLine));
}

int CZolDirect::AnswerModalMessage() { DML_ANSWER(AnswerModalMessage(m_procid.bmlcookie)); }

int CZolDirect::DbgUpdateBreakpoints(const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts, int numbkpts,
                                     int clearallbkpts) {
    // The array is handed over by a pointer cast without copying, so both structures must agree in
    // layout. This catches a difference in size only; fields that are moved or swapped have to be
    // kept in step by hand.
    static_assert(sizeof(ZOL_DML_BREAKPOINT_INFO) == sizeof(ZOL_BML_BREAKPOINT_INFO));
    DML_FORWARD(DbgUpdateBreakpoints(m_procid.bmlcookie, fname, reinterpret_cast<ZOL_BML_BREAKPOINT_INFO*>(bkpts),
                                     numbkpts, clearallbkpts));
}

int CZolDirect::DbgGetStackInfo(IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll) {
    DML_FORWARD(DbgGetStackInfo(m_procid.bmlcookie, ppStack, maxFrames, bForceGetAll));
}

int CZolDirect::DbgGetVarInfoSysvars(IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll) {
    DML_FORWARD(DbgGetVarInfoSysvars(m_procid.bmlcookie, ppSysvars, bForceGetAll));
}

int CZolDirect::DbgGetVarInfoHeap(IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll) {
    DML_FORWARD(DbgGetVarInfoHeap(m_procid.bmlcookie, ppHeapvars, bForceGetAll));
}

// The variable cookie is an integer carried in a pointer and never dereferenced here. Going
// through intptr_t keeps its value, and the widening to 64 bits extends the sign where pointers
// are narrower.
int CZolDirect::DbgSetDisplayIndex(void* varCookie, const char* strIndex) {
    DML_FORWARD(DbgSetDisplayIndex(m_procid.bmlcookie,
                                   static_cast<ZOL_LONG64>(reinterpret_cast<intptr_t>(varCookie)), strIndex));
}

int CZolDirect::DbgSetValue(void* varCookie, const char* strValue) {
    DML_FORWARD(
        DbgSetValue(m_procid.bmlcookie, static_cast<ZOL_LONG64>(reinterpret_cast<intptr_t>(varCookie)), strValue));
}

#undef DML_FORWARD
#undef DML_ANSWER
