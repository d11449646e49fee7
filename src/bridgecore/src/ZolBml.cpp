/*
 * Implements the facade that clients call to create wrappers, run statements and receive
 * callbacks. A cookie leads to a wrapper record, whose access object runs the statement, while the
 * session manager lets one wrapper at a time use an interpreter. The usual order is create,
 * initialise, start, then begin transaction, execute, end transaction, and finally release. Output
 * and notices come back through static trampolines, which find the facade in g_theBml and then the
 * wrapper that owns the session. Errors are kept per thread, with a shared copy beside them.
 * Waiting work is done outside the facade mutex, since callbacks may enter the bridge again.
 */
#include "ZolBml.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "StmtSafe.h"
#include "ZolInProc.h"
#include "ZolOpsClient.h"
#include "ZolOpsInteractive.h"
#include "ZolOpsState.h"

CZolBml theBml;
// Null until Initialize runs, and the trampolines drop what arrives before that.
std::atomic<CZolBml*> g_theBml{nullptr};

namespace {
// Starts above zero because 0 stands for no wrapper and negative values for failure.
std::atomic<ZOL_BML_COOKIE_T> g_cookie{0x3A00};
// Both counters are advanced under m_mtxBML in CreateVarName, so two threads cannot get the same
// number.
int g_cObjId = 1;
int g_cVarId = 1;

const char kSzInitPrefix[] = "Failed to initialize bridgecore.so.  ";
const char kSzNoCookie[] = "Cookie does not map to any known wrapper objects.";
const char kSzTracking[] = "Could not create internal wrapper tracking information class.";
const char kSzBusy[] = "The object's associated ZOL process is currently busy.";
const char kSzBadArgs[] = "Arguments are invalid for this call.";
const char kSzTooLong[] =
    "Command exceeds the maximum bridge command length of 4096.  (Each occurrence of a single quote is "
    "replaced "
    "with two single quotes during command processing.  This may cause the expanded command length to exceed "
    "the "
    "allowed maximum.)";
const char kSzAborted[] = "Command aborted.";
const char kSzNotInteractive[] = "ZOL Interactive mode only available with OPS processes.";
const char kSzNoSession[] = "Could not map cookie to ZOL session.";
const char kSzAcmParams[] = "Parameters are invalid or NULL for asynchronous command.";
const char kSzAcmMismatch[] =
    "The specified asynchronous command cookie does not match the ACM cmd cookie tracked by the current ZOL "
    "session.";

// Trampolines registered with the access objects.
void sZOLOutputCB(const char* szProcName, const char* text) {
    CZolBml* bml = g_theBml.load();
    if (!bml) return;
    try {
        bml->ZolOutputCB(szProcName, text);
    } catch (...) {
    }
}

void sZOLMemFreeCB(void* data) {
    if (CZolBml* bml = g_theBml.load()) bml->SetMemFreeCB(data);
}

void sZOLNotifyCB(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2) {
    if (CZolBml* bml = g_theBml.load()) bml->ZolNotifyCB(szProcName, hvid, s1, s2);
}

void sZOLCmdNoticeCB(const char* szProcName, int notice, void* data) {
    CZolBml* bml = g_theBml.load();
    if (!bml) return;
    try {
        bml->ZOLCmdNoticeCB(szProcName, notice, data);
    } catch (...) {
    }
}

// What the calling thread's calls last set.
thread_local int t_errno = 0;
thread_local char t_szErr[BML_ERR_SIZE] = "";
// The calling thread's copy of the process-wide text.
thread_local char t_szSharedErr[BML_ERR_SIZE] = "";

const char* ProcOrDash(const char* szProcName) { return szProcName && *szProcName ? szProcName : "-"; }

std::string MsgOf(const ZOL_SYS_ERROR_STATE* es) {
    // The text is taken by its length and need not be terminated; a null record, null text or zero
    // length gives an empty string.
    if (!es || !es->msg.s || es->msg.slen <= 0) return std::string();
    return std::string(es->msg.s, static_cast<size_t>(es->msg.slen));
}
}  // namespace

// Reads the calling thread's code; shared() gives the process-wide one.
int CBmlErrno::load() const { return t_errno; }

CBmlErrno& CBmlErrno::operator=(int code) {
    // One assignment updates both the thread's code and the shared copy, so a plain "m_errno =
    // code" serves both readers.
    t_errno = code;
    m_shared.store(code);
    return *this;
}

CZolBml::CZolBml() : m_pBmlControl(nullptr), m_bmlInitialized(false) {
    StrCopyN(m_szErr, "BML in initialized state.", sizeof m_szErr);
}

CZolBml::~CZolBml() {
    // Release returns early when the facade is not initialised, hence the separate join after it.
    // The releasers use the session manager and the facade mutex, so they must end before the
    // members go.
    Release();
    JoinReleasers();
    m_mapWrappers.Reset();
}

void CZolBml::SetError(int code, const char* text) {
    // text may be this thread's own buffer (a kept error set again).
    if (text != t_szErr) StrCopyN(t_szErr, text, sizeof t_szErr);
    // The lock keeps the shared code and text a pair for GetSharedLastError; the thread's own copy
    // needs none.
    std::lock_guard<std::mutex> lock(m_mtxErr);
    m_errno = code;
    memset(m_szErr, 0, sizeof m_szErr);
    StrCopyN(m_szErr, t_szErr, sizeof m_szErr);
}

const char* CZolBml::OwnErrorText() { return t_szErr; }

int CZolBml::CookieError() {
    SetError(-1, kSzNoCookie);
    return -1;
}

// ---------------------------------------------------------------- life cycle

int CZolBml::Initialize(BML_INIT_DATA* pInit) {
    // Recursive, so a thread that already holds it can enter again without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(m_mtxInit);
    // Without pInit an initialised facade is good enough; with one, the control must be
    // initialised too, or the steps below run again.
    if (m_bmlInitialized && ((m_pBmlControl && m_pBmlControl->IsInitialized()) || !pInit)) return 1;
    // Published before the rest is ready, so the trampolines have a target from the start.
    g_theBml = this;
    // A control left by an earlier attempt that failed further down is kept and reused.
    if (!m_pBmlControl) {
        auto* ctl = new (std::nothrow) CBmlControl;
        if (!ctl) {
            SetError(-1, (std::string(kSzInitPrefix) + "Memory allocation failed.").c_str());
            return 0;
        }
        if (!ctl->Initialize(pInit)) {
            SetError(-1, ctl->GetErr());
            if (ctl->DoDebugOutput()) DebugOutput("[BML] Error: ", ctl->GetErr());
            // Not stored yet, so a failed attempt leaves m_pBmlControl null and the next call
            // tries afresh.
            delete ctl;
            return 0;
        }
        m_pBmlControl = ctl;
    }
    if (!m_mtxBML.Initialize()) {
        SetError(-1, (std::string(kSzInitPrefix) + "Failed to create BML critical section.").c_str());
        return 0;
    }
    if (!m_zolSessionMgr.Initialize()) {
        SetError(-1, (std::string(kSzInitPrefix) + "ZOL Session Manager failed to inialized.").c_str());
        return 0;
    }
    m_vOutputCBs.ResetAll();
    // Set last: LazyInit reads this flag without the lock, and true must mean that the steps above
    // are done.
    m_bmlInitialized = true;
    // A caller that declares the BML_INIT_CTX_DML context gets the interactive interface back in
    // its own structure.
    if (pInit && (pInit->options & BML_INIT_OPT_CONTEXT) && pInit->context == BML_INIT_CTX_DML)
        pInit->pZOLInteractive = this;
    return 1;
}

// Turns the 1 or 0 of Initialize into 0 for success and the error code for failure.
int CZolBml::ExternalInitialize(BML_INIT_DATA* pInit) { return Initialize(pInit) ? 0 : m_errno.load(); }

int CZolBml::LazyInit() {
    // Entry points start here, so a refusal noted by an earlier call on this thread cannot colour
    // this one's error.
    CZolAccess::NoteRefusedBusy(false);
    if (m_bmlInitialized.load()) return 1;
    return Initialize(nullptr);
}

void CZolBml::Release() {
    // Joined before the lock is taken, so a releaser whose callbacks need initialisation does not
    // wait for this thread while it waits for them.
    JoinReleasers();
    std::lock_guard<std::recursive_mutex> lock(m_mtxInit);
    if (!m_bmlInitialized) return;
    // Sessions go first: a running command is stopped while everything it
    // may call back into still exists.
    m_zolSessionMgr.Release();
    // The sessions are gone, so a wrapper released later must not try to take its count off one.
    m_mapWrappers.ForgetTracking();
    delete m_pBmlControl;
    m_pBmlControl = nullptr;
    m_vOutputCBs.ResetAll();
    // m_mtxBML stays usable: client threads may still be inside a call.
    m_bmlInitialized = false;
}

// ---------------------------------------------------------------- wrappers

namespace {
// 255 usable characters, less the 9 fixed ones of "OPS$$OBJ$" and 11 for the number, leaves 235.
// sizeof counts the terminator too, hence the + 1.
constexpr size_t kMaxProcName = MAX_VARNAME_SIZE - 1 - sizeof("OPS$$OBJ$") + 1 - 11;
static_assert(kMaxProcName == 235);
}  // namespace

ZOL_BML_COOKIE_T CZolBml::CreateWrapper(const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                                        const char* szProc) {
    char name[256] = "";
    // With flags 0 the wrapper is in-process and szProc is ignored; its stored name stays null.
    if (flags != 0) {
        // The name becomes part of variable names and of the session key:
        // it must be taken whole, and hold nothing a statement could misread.
        if (!szProc || !*szProc) {
            SetError(-1, "A ZOL server process needs a process name.");
            return -1;
        }
        // The generated variable names ("OPS$name$OBJ$n", n up to 11
        // characters) must fit their 256-byte buffers whole.
        if (strlen(szProc) > kMaxProcName) {
            SetError(-1, "The ZOL process name is too long: at most 235 characters, for the bridge's variable names.");
            return -1;
        }
        if (!BmlIsProcName(szProc)) {
            SetError(-1, "The ZOL process name may hold only letters, digits, '_' and '$'.");
            return -1;
        }
        StrCopyN(name, szProc, sizeof name);
        // Upper case makes "abc" and "ABC" the same server, since later comparisons are
        // case-sensitive.
        StrToUpper(name);
    }
    CThreadMutexLock lock(m_mtxBML);
    // A cookie is spent even if adding the wrapper fails, so a number is not handed out twice.
    ZOL_BML_COOKIE_T cookie = g_cookie++;
    if (!m_mapWrappers.AddWrapperObj(cookie, szIdent, flags, name)) {
        SetError(-1, kSzTracking);
        return -1;
    }
    return cookie;
}

// Returns 1 when the wrapper is ready, 0 when a step failed and -1 for an unknown cookie. Parts
// that already exist are kept, so a second call fills in what is missing. The wrapper stays in the
// table after a failure; removing it is the caller's business.
int CZolBml::InitWrapper(ZOL_BML_COOKIE_T cookie, BML_INIT_DATA* pInit) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (!w->m_pTransInfo) w->m_pTransInfo = new (std::nothrow) CTransactionInfo;
    if (!w->m_pZolAccess) {
        // In-process wrappers get the local interpreter. Server wrappers get the interactive
        // client when the facade's control is in the BML_INIT_CTX_DML context, and the plain
        // client otherwise. The interactive one receives the address of m_pZolInteractive, and
        // that pointer being set is what later allows interactive calls.
        if (w->m_bInProc)
            w->m_pZolAccess = new (std::nothrow) CZolInProc;
        else if (m_pBmlControl && m_pBmlControl->IsControlContext(BML_INIT_CTX_DML))
            w->m_pZolAccess = new (std::nothrow) CZolOpsInteractive(&w->m_pZolInteractive);
        else
            w->m_pZolAccess = new (std::nothrow) CZolOpsClient;
    }
    if (!w->m_pTransInfo || !w->m_pZolAccess) {
        SetError(-1, kSzTracking);
        return 0;
    }
    // Each wrapper has a control of its own, built from pInit or cloned from the facade's, so
    // settings can differ between wrappers.
    auto* ctl = new (std::nothrow) CBmlControl;
    if (!ctl) {
        SetError(-1, kSzTracking);
        return 0;
    }
    if (pInit) {
        if (!ctl->Initialize(pInit)) {
            SetError(-1, ctl->GetErr());
            delete ctl;
            return 0;
        }
    } else if (m_pBmlControl) {
        m_pBmlControl->Clone(ctl);
    }
    // Ownership passes to the access object, which deletes the control it had before.
    w->m_pZolAccess->SetBmlControl(ctl);

    // The chain stops at the first failure. UndoRegistrations can then be called regardless, as it
    // skips what was not registered.
    bool ok = w->m_pZolAccess->RegisterOutputCB(&sZOLOutputCB) &&
              w->m_pZolAccess->RegisterFreeCB(&sZOLMemFreeCB) &&
              w->m_pZolAccess->RegisterNotifyCB(&sZOLNotifyCB) &&
              (!w->m_pZolInteractive || w->m_pZolInteractive->RegisterCmdNoticeCB(&sZOLCmdNoticeCB));
    if (!ok) {
        SetError(-1, "Could not connect with ZOL.");
    } else {
        CThreadMutexLock lock(m_mtxBML);
        // The flag keeps a repeated initialisation from counting the wrapper twice on its session.
        if (!w->m_bTracked) {
            if (m_zolSessionMgr.TrackZolSession(w)) {
                w->m_bTracked = true;
            } else {
                SetError(-1, kSzTracking);
                ok = false;
            }
        }
    }
    if (!ok) {
        UndoRegistrations(w);
        return 0;
    }
    return 1;
}

void CZolBml::UndoRegistrations(CWrapperInfo* w) {
    // Safe to repeat: a registration already taken back is skipped, so the destructor can go over
    // the same ground later.
    if (!w || !w->m_pZolAccess) return;
    if (w->m_pZolInteractive) w->m_pZolInteractive->UnregisterCmdNoticeCB();
    w->m_pZolAccess->UnregisterOutputCB();
    w->m_pZolAccess->UnregisterFreeCB();
    w->m_pZolAccess->UnregisterNotifyCB();
}

// Starts the interpreter behind a wrapper: 1 when it runs, 0 when the start failed, -1 for an
// unknown cookie. A failed start also takes back the callbacks and the session count that
// InitWrapper made.
int CZolBml::StartZolWrapper(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    if (!w->m_pZolAccess) {
        SetError(-1, "Failed to load ZOL.");
        return 0;
    }
    // Only a session taken here is given back here: a start inside the
    // client's own transaction keeps that transaction's session.
    int acquired;
    {
        CThreadMutexLock lock(m_mtxBML);
        // A zero result does not stop the start. It only means that there is nothing to give back
        // afterwards.
        acquired = m_zolSessionMgr.AcquireZolSession(w);
    }
    CBmlControl* ctl = w->m_pZolAccess->GetBmlControl() ? w->m_pZolAccess->GetBmlControl() : m_pBmlControl;
    // Run without the facade mutex, because starting an interpreter can produce output whose
    // callbacks enter the bridge.
    bool started = w->m_pZolAccess->Initialize(w->m_szProcName, ctl);
    if (acquired) {
        CThreadMutexLock lock(m_mtxBML);
        m_zolSessionMgr.ReleaseZolSession(cookie);
    }
    if (started) return 1;

    // Copied into a string before anything is undone, since the record belongs to the access
    // object.
    std::string msg = MsgOf(w->m_pZolAccess->GetZolErrorState());
    if (!msg.empty())
        SetError(w->m_pZolAccess->GetZolErrorState()->code, msg.c_str());
    else
        SetError(-1, "Failed to load ZOL.");
    if (DoDebugOutput(w)) DebugOutputPrefixParm("[%s] ", ProcOrDash(w->m_szProcName), OwnErrorText());
    UndoRegistrations(w);
    CThreadMutexLock lock(m_mtxBML);
    if (w->m_bTracked) {
        m_zolSessionMgr.UntrackZolSession(w);
        w->m_bTracked = false;
    }
    return 0;
}

ZOL_BML_COOKIE_T CZolBml::RegisterWrapper(const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                                          const char* szProc) {
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_FERRULE;
    // The BML_INIT_CTX_FERRULE data serves both the facade, if this is its first use, and the
    // wrapper below.
    if (!m_bmlInitialized.load() && !Initialize(&init)) return -1;
    ZOL_BML_COOKIE_T cookie = CreateWrapper(szIdent, flags, szProc);
    if (cookie < 0) return -1;
    // Compared with 1 because both 0 and -1 mean failure.
    if (InitWrapper(cookie, &init) != 1) {
        CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
        if (w && w->m_pZolAccess) w->m_pZolAccess->ResetZolErrorState();
        return -1;
    }
    return cookie;
}

// Takes a wrapper out of service in stages: stop its asynchronous command, end its callbacks,
// remove it from the table, then release and delete it. An unknown cookie returns 0, so releasing
// twice is no error.
int CZolBml::ReleaseWrapper(ZOL_BML_COOKIE_T cookie) {
    if (!LazyInit()) return -1;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return 0;
    // A command this wrapper runs asynchronously is stopped first, outside
    // the facade mutex, so its done callback may still call the bridge.
    if (CZolSession* s = m_zolSessionMgr.GetZolSession(w)) {
        bool mine;
        {
            CThreadMutexLock lock(m_zolSessionMgr.Mutex());
            // The session may be running another wrapper's command; only one started through this
            // access object is stopped.
            mine = s->m_bACMBusy && s->m_pAccessACM == w->m_pZolAccess;
        }
        if (mine) s->AbortRunningACM();
    }
    // Unregistering waits for a delivery in progress, and a delivery may call
    // the bridge again: it must not wait under the facade mutex.
    UndoRegistrations(w);
    {
        CThreadMutexLock lock(m_mtxBML);
        // Looked up again under the mutex: if two threads release the same cookie, one gets the
        // record and the other gets null, which FinishRelease ignores.
        w = m_mapWrappers.TakeWrapperObj(cookie);
    }
    // The release waits for the server's threads, whose callbacks may call the
    // bridge again: never under the facade mutex.
    FinishRelease(w);
    return 0;
}

void CZolBml::FinishRelease(CWrapperInfo* w) {
    if (!w) return;
    // Captures by value, because on the thread path it outlives this call.
    auto finish = [this, w] {
        // Released before the session is given back, so the interpreter is finished with this
        // wrapper before another can take it.
        if (w->m_pZolAccess) w->m_pZolAccess->Release();
        {
            CThreadMutexLock lock(m_mtxBML);
            // A session the wrapper still holds would stay busy for every
            // other wrapper of that interpreter.
            m_zolSessionMgr.ReleaseZolSession(w->m_cookie);
            if (w->m_bTracked) {
                m_zolSessionMgr.UntrackZolSession(w);
                w->m_bTracked = false;
            }
        }
        delete w;
    };
    // Release waits for the server's threads, so on one of those threads it would wait for itself.
    // The work then moves to a new thread, which JoinReleasers collects.
    if (!CZolOpsState::OnServerThread()) {
        finish();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mtxReleasers);
    try {
        m_vReleasers.emplace_back(finish);
    } catch (...) {
        // No thread to be had: the wrapper is leaked rather than waited for
        // on the thread it waits for.
    }
}

void CZolBml::JoinReleasers() {
    // Never from a server's own thread: a releaser may be waiting for it.
    if (CZolOpsState::OnServerThread()) return;
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(m_mtxReleasers);
        // Swapped out under the lock and joined without it, so FinishRelease can still add a
        // releaser meanwhile.
        all.swap(m_vReleasers);
    }
    for (std::thread& t : all) t.join();
}

const char* CZolBml::GetObjVariableName(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return nullptr;
    }
    // Null also when the wrapper is known but has no object name; only an unknown cookie sets an
    // error. The pointer stays the wrapper's and ends with its next name change.
    return w->m_szZolObjName;
}

// Builds a variable name that is new in this process: "TMP$ARG$7" without a wrapper, "BML$OBJ$7"
// in-process, "OPS$SRV$OBJ$7" for a server named SRV. Returns 0 with an empty buffer when the name
// does not fit.
int CZolBml::CreateVarName(char* buf, int size, int bObj, CWrapperInfo* w) {
    if (!buf || size < 1) return 0;
    memset(buf, 0, static_cast<size_t>(size));
    CThreadMutexLock lock(m_mtxBML);
    int n;
    if (!w)
        n = snprintf(buf, static_cast<size_t>(size), "TMP$ARG$%d", g_cVarId++);
    else if (!w->m_bInProc)
        n = snprintf(buf, static_cast<size_t>(size), bObj ? "OPS$%s$OBJ$%d" : "OPS$%s$VAR$%d",
                     w->m_szProcName ? w->m_szProcName : "", bObj ? g_cObjId++ : g_cVarId++);
    else
        n = snprintf(buf, static_cast<size_t>(size), bObj ? "BML$OBJ$%d" : "BML$VAR$%d",
                     bObj ? g_cObjId++ : g_cVarId++);
    // A cut name could equal another variable's: refuse it.
    if (n < 0 || n >= size) {
        memset(buf, 0, static_cast<size_t>(size));
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- instances

ZOL_BML_COOKIE_T CZolBml::CreateZolInstance(const char* szProcName, BML_INIT_DATA* pInit) {
    if (!Initialize(pInit)) return -1;
    const bool named = szProcName && *szProcName;
    // A null or empty process name asks for the in-process interpreter.
    ZOL_BML_COOKIE_T cookie =
        CreateWrapper(nullptr, named ? BML_CONTROL_OUTPROC : 0, named ? szProcName : nullptr);
    if (cookie < 0) return -1;
    if (InitWrapper(cookie, pInit) == 0) {
        // Keep the error of the failed initialisation.
        int code = m_errno.load();
        std::string text = OwnErrorText();
        static_cast<IZOLInteractive*>(this)->DestroyZolInstance(cookie);
        SetError(code, text.c_str());
        return -1;
    }
    return cookie;
}

// Turns the 1 of StartZolWrapper into 0 and a failure into its error code.
int CZolBml::StartZolInstance(ZOL_BML_COOKIE_T cookie) {
    int rc = StartZolWrapper(cookie);
    if (rc == 1) return 0;
    int code = m_errno.load();
    // A failure must not look like success, so a code of 0 becomes -1.
    return code ? code : -1;
}

ZOL_BML_COOKIE_T CZolBml::CreateZolProcess(const char* szProcName, BML_INIT_DATA* pInit) {
    ZOL_BML_COOKIE_T cookie = CreateZolInstance(szProcName, pInit);
    if (cookie < 0) return cookie;
    // Create and start count as one step here: if the start fails, the new wrapper is destroyed
    // and the start's error is put back.
    if (StartZolInstance(cookie) != 0) {
        int code = m_errno.load();
        std::string text = OwnErrorText();
        static_cast<IZOLInteractive*>(this)->DestroyZolInstance(cookie);
        SetError(code, text.c_str());
        return -1;
    }
    return cookie;
}

int CZolBml::DestroyZolInstance(ZOL_BML_COOKIE_T cookie) {
    return static_cast<IZOLInteractive*>(this)->DestroyZolProcess(cookie);
}

int CZolBml::DestroyZolProcess(ZOL_BML_COOKIE_T cookie) { return ReleaseWrapper(cookie); }

// ---------------------------------------------------------------- transactions

int CZolBml::BeginTransaction(ZOL_BML_COOKIE_T cookie) {
    if (!LazyInit()) return -1;
    CThreadMutexLock lock(m_mtxBML);
    // Cleared up front, so an error read after the transaction's calls belongs to them.
    SetError(0, "");
    // A cookie of 0 or less names no wrapper, and the call succeeds without taking a session.
    if (cookie <= 0) return 0;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) return CookieError();
    // Acquiring also fails when the wrapper has no session, and that is let through; only an
    // existing session that cannot be taken is busy.
    if (!m_zolSessionMgr.AcquireZolSession(w) && m_zolSessionMgr.GetZolSession(w)) {
        SetError(BML_ZOL_BUSY, kSzBusy);
        return BML_ZOL_BUSY;
    }
    return 0;
}

int CZolBml::EndTransaction(ZOL_BML_COOKIE_T cookie) {
    if (!LazyInit()) return -1;
    CThreadMutexLock lock(m_mtxBML);
    SetError(0, "");
    if (cookie <= 0) return 0;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    // The wrapper may have been released inside its own transaction, so there is nothing left to
    // end.
    if (!w) return 0;
    // Done before the session is given back, so another wrapper cannot enter while this one's
    // leftovers are still being cleared.
    ResetTransactionInfo(cookie);
    // While this wrapper's asynchronous command runs, the worker gives the
    // session back itself; freeing it now would let a second statement into
    // the running interpreter.
    if (CZolSession* s = m_zolSessionMgr.GetZolSession(w)) {
        // The session manager's mutex is taken inside the facade mutex here; taking them in the
        // opposite order elsewhere could deadlock.
        CThreadMutexLock slock(m_zolSessionMgr.Mutex());
        if (s->m_bInACM && s->m_ownerCookie == cookie) return 0;
    }
    m_zolSessionMgr.ReleaseZolSession(cookie);
    return 0;
}

// ---------------------------------------------------------------- statements

int CZolBml::ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, char** pszTimestamp) {
    return InternalExecuteString(cookie, szStatement, 1, pszTimestamp);
}

int CZolBml::SilentExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, char** pszTimestamp) {
    return InternalExecuteString(cookie, szStatement, 0, pszTimestamp);
}

int CZolBml::ExternalExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement) {
    if (!LazyInit()) return -1;
    if (!szStatement) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    // An empty statement succeeds before the cookie is even looked at.
    if (!*szStatement) return 0;
    if (!m_mapWrappers.GetWrapper(cookie)) return CookieError();
    return static_cast<IZOLInteractive*>(this)->ExecuteString(cookie, szStatement, nullptr);
}

// The common path of the execute calls: check the text, check that the interpreter is free, run,
// then translate the result. Returns 0, BML_ZOL_BUSY, BML_ZOL_ABORTED or the error code that
// HandleZolError set.
int CZolBml::InternalExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, int bLog,
                                   char** pszTimestamp) {
    if (!LazyInit()) return -1;
    if (!szStatement) {
        SetError(-1, kSzBadArgs);
        return -1;
    }
    if (!*szStatement) return 0;
    // Up to 4095 characters pass and 4096 are refused, which leaves room for the terminator.
    // strnlen stops at the limit and does not walk a huge text to its end.
    if (strnlen(szStatement, MAX_EXECSTR_SIZE) >= MAX_EXECSTR_SIZE) {
        SetError(-1, kSzTooLong);
        return -1;
    }
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) return CookieError();
    // One statement at a time per interpreter: not while another wrapper
    // holds the session, nor beside an asynchronous command's statement. A
    // command whose statement has ended (its done callback may still run)
    // no longer stands in the way: whoever reacts to its end gets through.
    if (CZolSession* s = m_zolSessionMgr.GetZolSession(w)) {
        CThreadMutexLock slock(m_zolSessionMgr.Mutex());
        // An owner of 0 means that nobody holds the session, so a statement outside a transaction
        // may run.
        if ((s->m_ownerCookie != 0 && s->m_ownerCookie != cookie) || s->m_bInACM) {
            SetError(BML_ZOL_BUSY, kSzBusy);
            return BML_ZOL_BUSY;
        }
    }
    if (DoCommandEcho(w))
        DebugOutputPrefixParm("[%s] ExecuteString: ", ProcOrDash(w->m_szProcName), szStatement);
    // Cleared just before the call, so a note found afterwards comes from this statement.
    CZolAccess::NoteRefusedBusy(false);
    int rc = w->m_pZolAccess->ZolExecuteStr(szStatement, bLog, pszTimestamp);
    if (rc == 0) return 0;
    if (rc == BML_ZOL_ABORTED) {
        // An abort has a fixed text, and the interpreter's error record is not consulted.
        SetError(BML_ZOL_ABORTED, kSzAborted);
        return BML_ZOL_ABORTED;
    }
    HandleZolError(cookie);
    // Can be 0 although rc was not: HandleZolError treats one code as no error.
    return m_errno.load();
}

// Turns the failure of the last statement on this thread into the bridge's error. A busy refusal
// is recognised by the thread's note, and otherwise the access object's record is read. It must
// therefore run on the thread that made the call and before its next one.
void CZolBml::HandleZolError(ZOL_BML_COOKIE_T cookie) {
    // Another call (maybe another thread's on this very object) holds the
    // interpreter: its error record is left alone.
    if (CZolAccess::RefusedBusy()) {
        CZolAccess::NoteRefusedBusy(false);
        SetError(BML_ZOL_BUSY, kSzBusy);
        return;
    }
    // A fallback that stays if the record is missing or has no text.
    SetError(-1, "Could not get ZOL error information.");
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) {
        CookieError();
        return;
    }
    ZOL_SYS_ERROR_STATE* es = w->m_pZolAccess->GetZolErrorState();
    if (!es) return;
    // This code counts as success: the caller returns m_errno, which is now 0.
    if (es->code == -913) {
        m_errno = 0;
        return;
    }
    std::string msg = MsgOf(es);
    if (!msg.empty()) {
        SetError(es->code, msg.c_str());
        if (DoDebugOutput(w)) DebugOutputPrefixParm("[%s] Error: ", ProcOrDash(w->m_szProcName), msg.c_str());
    }
    // The text was copied by SetError, so the in-process record can be cleared for the next
    // statement. Server records are not reset here.
    if (w->m_bInProc) w->m_pZolAccess->ResetZolErrorState();
}

void CZolBml::ResetErrorInfo(ZOL_BML_COOKIE_T) { SetError(0, ""); }

const char* CZolBml::GetLastError(ZOL_BML_ERRCODE_T* errCode) {
    // Code and text both belong to the calling thread. The pointer stays valid but its contents
    // change with the thread's next error.
    if (errCode) *errCode = m_errno.load();
    return t_szErr;
}

const char* CZolBml::GetSharedLastError(ZOL_BML_ERRCODE_T* errCode) {
    std::lock_guard<std::mutex> lock(m_mtxErr);
    if (errCode) *errCode = m_errno.shared();
    // Copied under the lock into a buffer of this thread, so another thread's SetError cannot
    // change the text while the caller reads it.
    StrCopyN(t_szSharedErr, m_szErr, sizeof t_szSharedErr);
    return t_szSharedErr;
}

// Only the wrapper whose transaction holds the session may abort. It takes no facade mutex, so it
// can be called from a second thread while the statement runs.
int CZolBml::Abort(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w || !w->m_pZolAccess) return CookieError();
    ZOL_BML_COOKIE_T owner = m_zolSessionMgr.GetOwner(w);
    if (owner == 0) {
        SetError(BML_ZOL_NOTHING_TO_ABORT, "There is no ZOL activity to abort.");
        return BML_ZOL_NOTHING_TO_ABORT;
    }
    if (owner != cookie) {
        SetError(BML_ZOL_ABORT_NOT_OWNER,
                 "Current object not allowed to abort another object's ZOL activity.");
        return BML_ZOL_ABORT_NOT_OWNER;
    }
    // Only asks for the stop; the aborted statement reports BML_ZOL_ABORTED from its own call.
    w->m_pZolAccess->AbortZolActivity();
    return 0;
}

// ---------------------------------------------------------------- callbacks

void CZolBml::RegisterOutputCallback(BML_OUTPUT_CB cb) {
    if (!LazyInit() || !cb) return;
    // Output callbacks are facade-wide: each receives the text of every wrapper's session together
    // with the owner's cookie.
    m_vOutputCBs.AddCallback(reinterpret_cast<void*>(cb));
}

void CZolBml::UnregisterOutputCallback(BML_OUTPUT_CB cb) {
    m_vOutputCBs.ReleaseCallback(reinterpret_cast<void*>(cb));
}

void CZolBml::RegisterNotifyCallback(ZOL_BML_COOKIE_T cookie, BML_NOTIFY_CB cb) {
    if (!cb) return;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    w->m_pNotifyCB = cb;
}

void CZolBml::UnregisterNotifyCallback(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    w->m_pNotifyCB = nullptr;
}

void CZolBml::RegisterIMSCallback(ZOL_BML_COOKIE_T cookie, BML_IMS_CB cb, unsigned long subFlags) {
    if (!cb) return;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    // Replaces an earlier callback; a wrapper has one. The flags select which events reach it, and
    // ZolNotifyCB tests BML_IMS_OPS_EXIT.
    w->m_pIMSCB = cb;
    w->m_dwIMS = static_cast<unsigned int>(subFlags);
}

void CZolBml::UnregisterIMSCallback(ZOL_BML_COOKIE_T cookie) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    w->m_pIMSCB = nullptr;
    w->m_dwIMS = 0;
}

void CZolBml::RegisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB cb, void* userData) {
    if (!cb) return;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    // Function and user data change together under the lock, so a delivery cannot pair a new
    // function with old data.
    std::lock_guard<std::mutex> lock(m_mtxCmdNoticeCB);
    w->m_pCmdNoticeCB = cb;
    w->m_udataCmdNoticeCB = userData;
}

void CZolBml::UnregisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB) {
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mtxCmdNoticeCB);
    w->m_pCmdNoticeCB = nullptr;
    w->m_udataCmdNoticeCB = nullptr;
}

// Sends one piece of interpreter text three ways: to debug output if enabled, as a
// BML_CMDNOTICE_ZOLOUTPUT notice, and to the registered output callbacks.
void CZolBml::ZolOutputCB(const char* szProcName, const char* text) {
    if (!text || !*text) return;
    ZOL_BML_COOKIE_T owner = m_zolSessionMgr.GetCookieOfProcOwner(szProcName);
    CWrapperInfo* wOwner = owner ? m_mapWrappers.GetWrapper(owner) : nullptr;
    if (DoDebugOutput(wOwner)) DebugOutputPrefixParm("[%s] ", ProcOrDash(szProcName), text);
    ZOLCmdNoticeCB(szProcName, BML_CMDNOTICE_ZOLOUTPUT, const_cast<char*>(text));
    // Without an owner there is no cookie to pass on. The notice above was still sent, as it can
    // fall back on the process name.
    if (owner == 0) return;
    // Works on a snapshot, so a callback that registers or unregisters does not disturb the loop.
    for (void* fn : m_vOutputCBs.Snapshot()) reinterpret_cast<BML_OUTPUT_CB>(fn)(owner, text);
}

void CZolBml::ZOLCmdNoticeCB(const char* szProcName, int notice, void* data) {
    ZOL_BML_COOKIE_T target = m_zolSessionMgr.GetCookieOfProcOwner(szProcName);
    // Nobody holds the session, so the notice goes to the process's wrapper with the lowest
    // cookie.
    if (target == 0) target = m_mapWrappers.GetCookieForProcName(szProcName);
    if (target == 0) return;
    CWrapperInfo* w = m_mapWrappers.GetWrapper(target);
    if (!w) return;
    // Registered from the client's thread while the server's threads deliver.
    BML_CMDNOTICE_CB cb;
    void* udata;
    {
        // Copied under the lock and called after it, so the callback may change its own
        // registration without deadlock.
        std::lock_guard<std::mutex> lock(m_mtxCmdNoticeCB);
        cb = w->m_pCmdNoticeCB;
        udata = w->m_udataCmdNoticeCB;
    }
    // A client callback replaces the default handling; the default runs only for interactive
    // wrappers without one.
    if (cb)
        cb(target, notice, data, udata);
    else if (w->m_pZolInteractive)
        w->m_pZolInteractive->DefaultCmdNoticeHandler(notice);
}

// Handles two kinds of notice. A nonzero hvid concerns one object and goes to its wrapper; hvid 0
// concerns a process, and only its exit is passed on.
void CZolBml::ZolNotifyCB(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2) {
    if (hvid != 0) {
        CWrapperInfo* w = m_mapWrappers.GetWrapperHvid(szProcName, hvid);
        if (!w) return;
        // StrCmp here returns nonzero on a match, unlike strcmp. Cursor changes are handled by the
        // bridge and do not reach the client's callback.
        if (StrCmp(s1, "SetCurrentCursor", 1)) {
            HandleSetCurrentCursorNotify(w, s1, s2);
            return;
        }
        if (w->m_pNotifyCB && w->m_cookie > 0) w->m_pNotifyCB(w->m_cookie, s1, s2);
        return;
    }
    if (!StrCmp(s1, "OPS_NOTIFY_EXIT", 1)) return;
    // The exiting server is named in s2; no name in either argument means the in-process
    // interpreter.
    const bool inProc = (!s2 || !*s2) && (!szProcName || !*szProcName);
    // Walks a copy of the cookies and looks each one up again, because a callback may release
    // wrappers.
    for (ZOL_BML_COOKIE_T c : m_mapWrappers.Cookies()) {
        CWrapperInfo* w = m_mapWrappers.GetWrapper(c);
        if (!w) continue;
        bool belongs = inProc ? w->m_bInProc
                              : (!w->m_bInProc && w->m_szProcName && s2 && strcmp(w->m_szProcName, s2) == 0);
        // Told only if it belongs to the process, has a callback and asked for exit events.
        if (!belongs || !w->m_pIMSCB || !(w->m_dwIMS & BML_IMS_OPS_EXIT)) continue;
        // Lives on the stack and borrows the name's characters, so the client must copy what it
        // wants to keep after the callback returns.
        ZOL_VARIABLE v;
        memset(&v, 0, sizeof v);
        v.type = ZOL_TYP_STRING;
        v.value.str.s = const_cast<char*>(s2 ? s2 : "");
        v.value.str.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(v.value.str.s));
        ZOL_VPTR argv[1] = {&v};
        w->m_pIMSCB(c, BML_IMS_OPS_EXIT, 1, argv);
    }
}

// Marks a client block as no longer used by the interpreter; the memory itself goes when the
// transaction releases it. Returns 1 when a wrapper tracks the block, else 0.
int CZolBml::SetMemFreeCB(void* data) {
    if (!data) return 0;
    ZOL_BML_COOKIE_T owner = m_zolSessionMgr.GetZolInProcOwner();
    // The session's owner is tried first, as the block most likely belongs to the running
    // transaction.
    if (owner > 0) {
        CWrapperInfo* w = m_mapWrappers.GetWrapper(owner);
        if (w && w->m_pTransInfo && w->m_pTransInfo->SetMemFreeCB(data, 1)) return 1;
    }
    // Calls outside a transaction: whichever in-process wrapper tracks the block.
    for (ZOL_BML_COOKIE_T c : m_mapWrappers.Cookies()) {
        CWrapperInfo* w = m_mapWrappers.GetWrapper(c);
        if (w && w->m_bInProc && w->m_pTransInfo && w->m_pTransInfo->SetMemFreeCB(data, 1)) return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- control queries

CBmlControl* CZolBml::ControlOf(CWrapperInfo* w) {
    // The wrapper's own control wins; a null wrapper or one without a control uses the facade's,
    // which may itself be null before initialisation.
    if (w && w->m_pZolAccess && w->m_pZolAccess->GetBmlControl()) return w->m_pZolAccess->GetBmlControl();
    return m_pBmlControl;
}
int CZolBml::IsControlContext(CWrapperInfo* w, int ctx) {
    CBmlControl* c = ControlOf(w);
    return c ? c->IsControlContext(ctx) : 0;
}
int CZolBml::IsControlSet(CWrapperInfo* w, int id) {
    CBmlControl* c = ControlOf(w);
    return c ? c->IsControlSet(id) : 0;
}
int CZolBml::IsControlEnabled(CWrapperInfo* w, int id) {
    CBmlControl* c = ControlOf(w);
    return c ? c->IsControlEnabled(id) : 0;
}
int CZolBml::IsControlDisabled(CWrapperInfo* w, int id) {
    CBmlControl* c = ControlOf(w);
    return c ? c->IsControlDisabled(id) : 0;
}
int CZolBml::GetControlDataInt(CWrapperInfo* w, int id) {
    CBmlControl* c = ControlOf(w);
    // -1 marks a missing control, where the other queries answer 0.
    return c ? c->GetDataInt(id) : -1;
}
int CZolBml::DoDebugOutput(CWrapperInfo* w) {
    CBmlControl* c = ControlOf(w);
    return c ? c->DoDebugOutput() : 0;
}
int CZolBml::DoCommandEcho(CWrapperInfo* w) {
    CBmlControl* c = ControlOf(w);
    return c ? c->DoCommandEcho() : 0;
}

// ---------------------------------------------------------------- interactive operations

CWrapperInfo* CZolBml::InteractiveWrapper(ZOL_BML_COOKIE_T cookie) {
    // The gate for the interactive calls: it sets a different error for an unknown cookie and for
    // a wrapper without the interactive view, and returns null for both.
    CWrapperInfo* w = m_mapWrappers.GetWrapper(cookie);
    if (!w) {
        CookieError();
        return nullptr;
    }
    if (!w->m_pZolInteractive) {
        SetError(-1, kSzNotInteractive);
        return nullptr;
    }
    return w;
}

int CZolBml::SetTTYDims(ZOL_BML_COOKIE_T cookie, int lines, int col) {
    CWrapperInfo* w = InteractiveWrapper(cookie);
    if (!w) return -1;
    // The result is not looked at: once the wrapper is found, the call reports success.
    w->m_pZolInteractive->SetTTYDims(lines, col);
    return 0;
}

// A list the interactive client made becomes memory of the wrapper's
// transaction, freed when it ends; no list takes the client's error.
char** CZolBml::TrackList(CWrapperInfo* w, char** list, const int* n) {
    if (!list) TakeInteractiveError(w);
    // A missing or negative count also gives null, even if a list came back.
    if (!list || !n || *n < 0) return nullptr;
    if (w->m_pTransInfo) {
        w->m_pTransInfo->TrackMemAlloc(list);
        // The array and its strings are separate blocks, so each is tracked. The loop ends at the
        // count or at the first null entry, whichever comes first.
        for (int i = 0; i < *n && list[i]; ++i) w->m_pTransInfo->TrackMemAlloc(list[i]);
    }
    return list;
}

char** CZolBml::GetChromoIDs(ZOL_BML_COOKIE_T cookie, ZOL_BML_CHROMOIDS_TYPE typeID, int* nIDs) {
    CWrapperInfo* w = InteractiveWrapper(cookie);
    if (!w) return nullptr;
    // The count goes in as a pointer because GetChromoIDs fills it during this same expression;
    // TrackList reads it afterwards.
    return TrackList(w, w->m_pZolInteractive->GetChromoIDs(typeID, nIDs), nIDs);
}

char** CZolBml::GetRecallHistory(ZOL_BML_COOKIE_T cookie, int timestamp, int* nCmds) {
    CWrapperInfo* w = InteractiveWrapper(cookie);
    if (!w) return nullptr;
    return TrackList(w, w->m_pZolInteractive->GetRecallHistory(timestamp, nCmds), nCmds);
}

char* CZolBml::GetRecallBuffer(ZOL_BML_COOKIE_T cookie, int back, int timestamp) {
    CWrapperInfo* w = InteractiveWrapper(cookie);
    if (!w) return nullptr;
    // Handed on as received: unlike the lists, this line is not tracked for the transaction.
    char* line = w->m_pZolInteractive->GetRecallBuffer(back, timestamp);
    if (!line) TakeInteractiveError(w);
    return line;
}

void CZolBml::TakeInteractiveError(CWrapperInfo* w) {
    if (!w || !w->m_pZolAccess) return;
    // An empty result without a text of its own (an empty history) is no error.
    ZOL_SYS_ERROR_STATE* es = w->m_pZolAccess->GetZolErrorState();
    std::string msg = MsgOf(es);
    // A message without a code is still a failure, so 0 becomes -1. With no message the thread's
    // earlier error stays as it was.
    if (!msg.empty()) SetError(es->code ? es->code : -1, msg.c_str());
}

// A failure of the view is reported through GetLastError with its own text.
#define BML_FORWARD_INTERACTIVE(call)             \
    CWrapperInfo* w = InteractiveWrapper(cookie); \
    if (!w) return -1;                            \
    int rc_ = w->m_pZolInteractive->call;         \
    if (rc_ < 0) TakeInteractiveError(w);         \
    return rc_

// The macro is the whole body: it declares w, makes the call and returns its result, so code
// placed after it would not run.
int CZolBml::ClearRecallHistory(ZOL_BML_COOKIE_T cookie) { BML_FORWARD_INTERACTIVE(ClearRecallHistory()); }
int CZolBml::AnswerExitConfirm(ZOL_BML_COOKIE_T cookie, int exit_ok) {
    BML_FORWARD_INTERACTIVE(AnswerExitConfirm(exit_ok));
}
int CZolBml::AnswerResetSessionConfirm(ZOL_BML_COOKIE_T cookie, int reset_ok) {
    BML_FORWARD_INTERACTIVE(AnswerResetSessionConfirm(reset_ok));
}
int CZolBml::AnswerMoreQuery(ZOL_BML_COOKIE_T cookie, ZOL_BML_MORE_RSP_TYPE rsp) {
    BML_FORWARD_INTERACTIVE(AnswerMoreQuery(rsp));
}
int CZolBml::AnswerGetKeyboard(ZOL_BML_COOKIE_T cookie, const char* key) {
    BML_FORWARD_INTERACTIVE(AnswerGetKeyboard(key));
}
int CZolBml::AnswerReadIOLine(ZOL_BML_COOKIE_T cookie, const char* line) {
    BML_FORWARD_INTERACTIVE(AnswerReadIOLine(line));
}
int CZolBml::AnswerReadProgramLine(ZOL_BML_COOKIE_T cookie, const char* line) {
    BML_FORWARD_INTERACTIVE(AnswerReadProgramLine(line));
}
int CZolBml::AnswerModalMessage(ZOL_BML_COOKIE_T cookie) { BML_FORWARD_INTERACTIVE(AnswerModalMessage()); }
int CZolBml::DbgUpdateBreakpoints(ZOL_BML_COOKIE_T cookie, const char* file, ZOL_BML_BREAKPOINT_INFO* bps,
                                  int count, int clearAll) {
    // The result passes through unchanged; a negative one also sets the error, and -1 may instead
    // mean that the cookie was refused.
    BML_FORWARD_INTERACTIVE(DbgUpdateBreakpoints(file, bps, count, clearAll));
}
int CZolBml::DbgGetStackInfo(ZOL_BML_COOKIE_T cookie, IBmlDbgStack** ppStack, int maxFrames,
                             int bForceGetAll) {
    BML_FORWARD_INTERACTIVE(DbgGetStackInfo(ppStack, maxFrames, bForceGetAll));
}
int CZolBml::DbgGetVarInfoSysvars(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo, int bForceGetAll) {
    BML_FORWARD_INTERACTIVE(DbgGetVarInfoSysvars(ppInfo, bForceGetAll));
}
int CZolBml::DbgGetVarInfoHeap(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo, int bForceGetAll) {
    BML_FORWARD_INTERACTIVE(DbgGetVarInfoHeap(ppInfo, bForceGetAll));
}
int CZolBml::DbgSetDisplayIndex(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* index) {
    BML_FORWARD_INTERACTIVE(DbgSetDisplayIndex(varCookie, index));
}
int CZolBml::DbgSetValue(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* value) {
    BML_FORWARD_INTERACTIVE(DbgSetValue(varCookie, value));
}
