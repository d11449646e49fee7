/*
 * Runs statements and reaches variables in the one interpreter core that the process shares.
 * Initialize starts the core for the first object that needs it, and the last Release resets it so
 * that a later Initialize starts it afresh. In between, a typical call checks CoreUsable, takes a
 * CCoreClaim and then makes its thread the main one with CZolThreadAssertMain. Static flags,
 * common to all objects, record whether the core is started and whether an EXIT ended it.
 * m_ExecState links a statement in ZolExecuteStr with AbortZolActivity on another thread.
 */
#include "ZolInProc.h"

#include <string.h>
#include <time.h>

#include <mutex>
#include <string>

#include "StmtSafe.h"

std::atomic<int> CZolInProc::s_refcnt{0};
std::atomic<bool> CZolInProc::s_bNeedInitInProcZol{true};
std::atomic<bool> CZolInProc::s_bZolExitOccurred{false};
bool CZolInProc::s_bOutputPushed = false;
void (*CZolInProc::pZOL_UicbRegBMLNotify)(ZOL_UICB_BML_NOTIFY) = nullptr;
std::mutex CZolInProc::s_mtxCore;
std::thread::id CZolInProc::s_coreOwner;
const CZolInProc* CZolInProc::s_pCoreClient = nullptr;
int CZolInProc::s_coreDepth = 0;

namespace {
const char kSzInitFailed[] = "Failed to initialize and configure ZOL.";
const char kSzAborted[] = "Command aborted.";
const char kSzNotStarted[] = "ZOL has not been started for this object.";
constexpr int kAbortStartWaitMs = 2000;

void Sleep10ms() {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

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
}  // namespace

// Allocated once and not deleted, so it can still be locked while static objects are being
// destroyed. Recursive, so a thread that holds it may lock it again.
std::recursive_mutex& CZolInProc::LifeMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Does not block: a thread that finds another owner gets an unheld claim and has to test it.
// Nested claims by one thread only change the depth, so two of them go 1, 2, 1, 0 and ownership
// ends at 0.
CZolInProc::CCoreClaim::CCoreClaim(CZolInProc* p) : m_held(false) {
    std::lock_guard<std::mutex> lock(s_mtxCore);
    const std::thread::id me = std::this_thread::get_id();
    if (s_coreDepth == 0) {
        s_coreOwner = me;
        s_pCoreClient = p;
    } else if (s_coreOwner != me) {
        return;
    }
    ++s_coreDepth;
    m_held = true;
}

CZolInProc::CCoreClaim::~CCoreClaim() {
    if (!m_held) return;
    std::lock_guard<std::mutex> lock(s_mtxCore);
    if (--s_coreDepth == 0) {
        s_coreOwner = std::thread::id();
        s_pCoreClient = nullptr;
    }
}

int CZolInProc::RefuseBusy() {
    NoteRefusedBusy(true);
    return BML_ZOL_BUSY;
}

CZolInProc::CZolInProc() {
    ++s_refcnt;
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
}

CZolInProc::~CZolInProc() = default;

bool CZolInProc::CoreUsable() { return !s_bNeedInitInProcZol.load() && !s_bZolExitOccurred.load(); }

void CZolInProc::FillErrState(int code, const char* text) {
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    StrCopyN(m_szErr, text, sizeof m_szErr);
    m_ZOLerrstate.code = code;
    m_ZOLerrstate.msg.s = m_szErr;
    m_ZOLerrstate.msg.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(m_szErr));
}

bool CZolInProc::Fail(const char* text) {
    FillErrState(-1, text);
    return false;
}

int CZolInProc::ConnectWithZol() {
    pZOL_UicbRegBMLNotify = &ZOL_UicbRegBMLNotify;
    return 1;
}

// While the core is started, further calls return true without reading pControl, so options and
// routine locks come from the object whose call started it.
bool CZolInProc::Initialize(const char*, CBmlControl* pControl) {
    // Starts and the last release of the one shared interpreter never overlap.
    std::lock_guard<std::recursive_mutex> lock(LifeMutex());
    if (!s_bNeedInitInProcZol.load()) return true;
    m_szErr[0] = '\0';
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    ConnectWithZol();

    ZOL_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = ZOL_INIT_NOCMDLINE | ZOL_INIT_QUIET;
    if (pControl && pControl->IsControlSet(BML_CTRL_ZOLINITDATA))
        init.options |= static_cast<ZOL_ULONG>(pControl->GetDataInt(BML_CTRL_ZOLINITDATA));
    {
        CZolThreadAssertMain guard(this);
        if (!ZOL_Initialize(&init)) return Fail(kSzInitFailed);
        // One push per process: it stays on the core's output stack until the
        // last release pops it, also across an EXIT's cleanup.
        if (!s_bOutputPushed) {
            ZOL_ToutPush(&CZolAccess::ZOLOutputCBZolInProc);
            s_bOutputPushed = true;
        }
        if (pZOL_UicbRegBMLNotify) pZOL_UicbRegBMLNotify(&CZolAccess::ZOLNotifyCBZolInProc);
        ZOL_UicbRegExitDone(&CZolInProc::ZOLExitDoneCBInProc);
    }
    // ZolExecuteStr refuses statements while either flag is set, so both are cleared before the
    // start-up statements. A failure sets s_bNeedInitInProcZol again, and the next call repeats
    // the start without a second output push.
    s_bZolExitOccurred = false;
    s_bNeedInitInProcZol = false;
    if (SilentExecuteStr("message,/reset") != 0) {
        s_bNeedInitInProcZol = true;
        return Fail(kSzInitFailed);
    }
    if (pControl) {
        for (const RoutineLock& lock : kLocks) {
            if (!pControl->IsControlDisabled(lock.control)) continue;
            // A lock that did not take leaves routines open that the client
            // asked to close: the start fails, and the next start applies
            // every lock again.
            if (SilentExecuteStr(lock.stmt) != 0) {
                s_bNeedInitInProcZol = true;
                return Fail(kSzInitFailed);
            }
        }
        ResetZolErrorState();
    }
    return true;
}

// Counts once per object however often it is called. With two live objects the first release takes
// the count from 2 to 1 and stops; the second reaches 0 and resets the core.
void CZolInProc::Release() {
    if (m_bReleased) return;
    m_bReleased = true;
    std::lock_guard<std::recursive_mutex> lock(LifeMutex());
    if (--s_refcnt > 0) return;
    // Nothing to reset on a core that never started, and nothing may call into
    // one that an EXIT cleaned up.
    if (CoreUsable()) {
        ResetZolErrorState();
        ZOL_ExecuteStr("RETALL & WIDGET_CONTROL, /RESET & CLOSE, /FORCE, /ALL & HEAP_GC, /VERBOSE ");
        ZOL_ExecuteStr(".FULL_RESET_SESSION");
    }
    // Tested afresh because an EXIT during the reset statements would set the flag. After an EXIT
    // the push is left in place and s_bOutputPushed stays true, so the next start does not push
    // again.
    if (s_bOutputPushed && !s_bNeedInitInProcZol.load() && !s_bZolExitOccurred.load()) {
        ZOL_ToutPop();
        s_bOutputPushed = false;
    }
    s_bNeedInitInProcZol = true;
    s_bZolExitOccurred = false;
}

void CZolInProc::ResetZolErrorState() {
    if (!CoreUsable()) return;
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    // During an abort the latch keeps EXEC_EXECUTED visible to the waiting thread; going back to
    // EXEC_READY could make it wait for a statement that has already ended.
    if (!m_bLatchExecState.load()) m_ExecState = EXEC_READY;
    // The core's own error state is another thread's while it is in there.
    CCoreClaim claim(this);
    if (!claim) return;
    CZolThreadAssertMain guard(this);
    ZOL_ExceptClearFPE(0);
    ZOL_MessageResetSysvErrorState();
    ZOL_ExecuteStr("RETALL");
}

ZOL_SYS_ERROR_STATE* CZolInProc::GetZolErrorState() {
    // An aborted statement, a refused start and an unusable core report the
    // object's own state.
    if (!CoreUsable() || m_ZOLerrstate.code != 0) return &m_ZOLerrstate;
    // A copy, taken while no other thread is in the core: the core's state
    // changes with the next call of any thread, and callers read it later.
    CCoreClaim claim(this);
    if (!claim) return &m_ZOLerrstate;
    CZolThreadAssertMain guard(this);
    const ZOL_SYS_ERROR_STATE* es = ZOL_SysvErrorStateAddr();
    if (!es || es->code == 0) return &m_ZOLerrstate;
    memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
    m_strCoreErr.assign(es->msg.s && es->msg.slen > 0 ? es->msg.s : "",
                        es->msg.s && es->msg.slen > 0 ? static_cast<size_t>(es->msg.slen) : 0);
    // From here the nonzero code makes later calls return this same copy until a reset or the next
    // statement clears it.
    m_ZOLerrstate.code = es->code;
    m_ZOLerrstate.sys_code[0] = es->sys_code[0];
    m_ZOLerrstate.sys_code[1] = es->sys_code[1];
    m_ZOLerrstate.msg.s = m_strCoreErr.data();
    m_ZOLerrstate.msg.slen = static_cast<ZOL_STRING_SLEN_T>(m_strCoreErr.size());
    return &m_ZOLerrstate;
}

// The name is checked first because it becomes part of the statement text. The statement bypasses
// ZolExecuteStr, so m_ExecState does not show it as running.
int CZolInProc::AttachObject(const char* szName, ZOL_HVID hvid) {
    if (!CoreUsable()) return -1;
    if (!BmlIsVarName(szName)) return -1;
    char stmt[512];
    int n = snprintf(stmt, sizeof stmt, "%s = OBJ_VALID(%d,/CAST)", szName, static_cast<int>(hvid));
    if (n < 0 || static_cast<size_t>(n) >= sizeof stmt) return -1;  // never run a cut statement
    CCoreClaim claim(this);
    if (!claim) return RefuseBusy();
    CZolThreadAssertMain guard(this);
    return ZOL_ExecuteStr(stmt);
}

// Must be called from a thread other than the one running the statement, since it waits for that
// statement to leave EXEC_EXECUTING. It takes no core claim: the running thread holds it, and a
// claim here would be refused.
void CZolInProc::AbortZolActivity() {
    if (m_ExecState.load() == EXEC_EXECUTED) return;
    m_bLatchExecState = 1;
    // A statement about to start is waited for; when none comes the abort
    // lapses rather than hanging its caller.
    for (int waited = 0; m_ExecState.load() == EXEC_READY; waited += 10) {
        if (waited >= kAbortStartWaitMs) {
            m_bLatchExecState = 0;
            return;
        }
        Sleep10ms();
    }
    if (m_ExecState.load() == EXEC_EXECUTED) {
        m_bLatchExecState = 0;
        m_ExecState = EXEC_READY;
        return;
    }
    // Set before the first ZOL_BailOut so that ZolExecuteStr reports BML_ZOL_ABORTED instead of
    // the core's own result.
    m_bAbortRequested = true;
    // The language drops an interrupt that arrives before its statement has
    // begun, and the state says "executing" slightly before that: ask again
    // until the statement has ended.
    while (m_ExecState.load() == EXEC_EXECUTING) {
        ZOL_BailOut(1);
        Sleep10ms();
    }
    m_bAbortRequested = false;
    m_bLatchExecState = 0;
    m_ExecState = EXEC_READY;
}

long CZolInProc::ZolToutPush(ZOL_TOUT_OUTF fn) {
    if (!CoreUsable()) return -1;
    CCoreClaim claim(this);
    if (!claim) return RefuseBusy();
    CZolThreadAssertMain guard(this);
    ZOL_ToutPush(fn);
    return 0;
}

int CZolInProc::ZolExecuteStr(const char* szStmt, int, char**) {
    if (s_bZolExitOccurred.load()) return -1;
    if (s_bNeedInitInProcZol.load()) {
        FillErrState(-1, kSzNotStarted);
        return -1;
    }
    // A refused call returns before m_ExecState and the error record are touched, as both may
    // belong to a statement of this object running on another thread.
    CCoreClaim claim(this);
    if (!claim) return RefuseBusy();
    int result;
    {
        CZolThreadAssertMain guard(this);
        memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
        m_ExecState = EXEC_EXECUTING;
        result = ZOL_ExecuteStr(szStmt);
    }
    if (m_bAbortRequested.load()) {
        FillErrState(BML_ZOL_ABORTED, kSzAborted);
        result = BML_ZOL_ABORTED;
    } else if (s_bZolExitOccurred.load()) {
        // The exit callback only raises the flag; the cleanup waits until ZOL_ExecuteStr has
        // returned.
        ZOL_Cleanup(0);
        result = -1;
    }
    // Stored last: AbortZolActivity clears m_bAbortRequested once it sees this state, so an
    // earlier store could lose the request before it is read above.
    m_ExecState = EXEC_EXECUTED;
    return result;
}

// With bCopy the core allocates its own array and the bytes are copied in. Without it the core
// gets src->data itself, with ZOLMemFreeCB as the callback, so that memory must outlive this call.
bool CZolInProc::ZolImportNamedArray(const char* szName, ZOL_VARIABLE* var, int bCopy) {
    if (!CoreUsable() || !var || !(var->flags & ZOL_V_ARR) || !var->value.arr) return false;
    if (!szName || strlen(szName) >= 512) return false;
    ZOL_ARRAY* src = var->value.arr;
    CCoreClaim claim(this);
    if (!claim) {
        RefuseBusy();
        return false;
    }
    CZolThreadAssertMain guard(this);
    if (bCopy) {
        std::string name(szName);
        StrToUpper(name.data());
        ZOL_VPTR v = ZOL_GetVarAddr1(name.c_str(), 1);
        if (!v) return false;
        v->type = var->type;
        ZOL_MEMINT dims[8];
        for (int i = 0; i < 8; ++i) dims[i] = src->dim[i];
        char* data = ZOL_MakeArray(src->n_dim, dims, v, ZOL_TypeSizeFunc(var->type));
        if (!data) return false;
        memcpy(data, src->data, static_cast<size_t>(v->value.arr->arr_len));
        return true;
    }
    ZOL_MEMINT dims[8];
    for (int i = 0; i < 8; ++i) dims[i] = src->dim[i];
    return ZOL_ImportNamedArray(szName, src->n_dim, dims, var->type, src->data, &CZolAccess::ZOLMemFreeCB,
                                0) != nullptr;
}

// Null can mean an unusable core, a refused name, a busy core or a failed lookup; of these only
// the busy case is noted, by RefuseBusy.
ZOL_VPTR CZolInProc::ZolGetVar(const char* szName, int bCreate, int) {
    if (!CoreUsable() || !szName || strlen(szName) >= 512) return nullptr;
    std::string name(szName);
    StrToUpper(name.data());
    CCoreClaim claim(this);
    if (!claim) {
        RefuseBusy();
        return nullptr;
    }
    CZolThreadAssertMain guard(this);
    return ZOL_GetVarAddr1(name.c_str(), bCreate);
}

void* CZolInProc::ZolMemAlloc(ZOL_MEMINT n) {
    if (!CoreUsable() || n <= 0) return nullptr;
    CZolThreadAssertMain guard(this);
    return ZOL_MemAlloc(n, nullptr, 0);
}

// Does nothing once the core is unusable, so blocks from ZolMemAlloc have to be returned before
// the last Release or an EXIT.
void CZolInProc::ZolMemFree(void* p) {
    if (!CoreUsable() || !p) return;
    CZolThreadAssertMain guard(this);
    ZOL_MemFree(p, nullptr, 0);
}

// Resets the core's error state only; the object's own m_ZOLerrstate keeps its code, and
// GetZolErrorState goes on reporting it.
long CZolInProc::ZolMessageResetSysvErrorState() {
    if (!CoreUsable()) return -1;
    CCoreClaim claim(this);
    if (!claim) return BML_ZOL_BUSY;
    CZolThreadAssertMain guard(this);
    ZOL_MessageResetSysvErrorState();
    return 0;
}

// The flag goes up before the notification, so code run by it already finds CoreUsable false.
void CZolInProc::ZOLExitDoneCBInProc() {
    s_bZolExitOccurred = true;
    CZolAccess::ZOLNotifyCB(nullptr, 0, "OPS_NOTIFY_EXIT", nullptr);
}
