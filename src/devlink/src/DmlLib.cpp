// CZolDml: the library object every C entry point forwards to.
#include "DmlLib.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <type_traits>

#include "DmlInitData.h"
#include "devlink/dml_hold.h"

// The single library object. Its destructor runs at program exit and releases what the client left
// open.
CZolDml theDml;
// Points to the library only between a successful Initialize and the end of Release. The static
// callbacks load it first and deliver nothing when it is null.
std::atomic<CZolDml*> g_theDml{nullptr};

namespace {
const char kSzReleased[] = "Library cannot be re-initialized once it has been released.";
const char kSzInitAlloc[] = "Failed to allocate memory for Init data.";
const char kSzCreateInit[] = "Error creating/initializing Direct ZOL.";
const char kSzCreateAlloc[] = "Failed to allocate memory for direct ZOL management class.";
const char kSzUnknownCookie[] = "Cookie does not map to any known processes.";
const char kSzOwnThread[] = "A process cannot be destroyed or released from its own command thread or from a call on it.";
const char kSzException[] = "The request failed with an exception.";
}  // namespace

// ---------------------------------------------------------------- process table

namespace {
// The processes the calling thread holds, innermost last.
thread_local std::vector<CZolProcess*> t_held;
// Why the calling thread's last call did not reach its process (DmlLastRefusal).
thread_local int t_refusal = 0;
}  // namespace

int DmlLastRefusal(void) { return t_refusal; }

namespace {
// A call's transaction, its refusal kept for the calling thread.
int BeginOf(CZolProcess* p) {
    // A nonzero code means that no transaction was opened, so the caller must return without
    // ending one.
    const int rc = p->BeginTransaction();
    t_refusal = rc;
    return rc;
}
}  // namespace

// Only notes the hold for this thread. The user count was already raised by Acquire under the
// table lock, so a reference must not be built from a pointer that was not counted.
CProcRef::CProcRef(CZolProcess* p) : m_p(p) {
    if (m_p) t_held.push_back(m_p);
}

// The source is emptied so that its destructor gives nothing back; the one count and the one entry
// in t_held pass to the new object.
CProcRef::CProcRef(CProcRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }

CProcRef::~CProcRef() { Drop(); }

// Gives the hold back early and returns the bare pointer, which lets the destroying call delete
// the object afterwards. A second call finds null and does nothing.
CZolProcess* CProcRef::Drop() {
    CZolProcess* p = m_p;
    if (!p) return nullptr;
    m_p = nullptr;
    // The same process can be held several times by nested calls, so just one entry goes, the
    // innermost.
    for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
        if (*it == p) {
            // A reverse iterator's base lies one element further on, hence the step. With A, B, A
            // held and A dropped, next(it).base() points at the last A.
            t_held.erase(std::next(it).base());
            break;
        }
    }
    // This comes last because a thread waiting in Retire may delete the process as soon as the
    // count falls; p must not be read after it.
    --p->m_users;
    return p;
}

// Returns a number and not a yes or no because the destroying call holds the process once itself:
// it tests for more than 1, while Release, which holds none, tests for more than 0.
int CProcRef::HeldOnThisThread(CZolProcess* p) {
    int n = 0;
    for (CZolProcess* h : t_held) n += h == p;
    return n;
}

CZolProcessManager::CZolProcessManager() { m_mtx.Initialize(); }

CZolProcessManager::~CZolProcessManager() { Reset(); }

// Fails for null, for cookie 0 and for a cookie already in the table, whose entry stays as it was.
// After a failure the caller still owns p.
bool CZolProcessManager::AddProcess(CZolProcess* p) {
    if (!p || p->m_procid.dmlcookie == 0) return false;
    CThreadMutexLock lock(m_mtx);
    return m_map.emplace(p->m_procid.dmlcookie, p).second;
}

// A handle is the address of a live process's record. It is matched by
// address before anything is read through it, so a destroyed or forged handle
// fails without touching freed or foreign memory. Call with m_mtx held.
CZolProcess* CZolProcessManager::FindLocked(const ZOL_DML_PROCID* procid) {
    if (!procid) return nullptr;
    for (auto& e : m_map)
        if (&e.second->m_procid == procid) return procid->dmlcookie == e.first ? e.second : nullptr;
    return nullptr;
}

// The pointer is not counted, so nothing keeps the process alive once the lock is gone. Calls that
// work on a process use Acquire.
CZolProcess* CZolProcessManager::GetProcess(const ZOL_DML_PROCID* procid) {
    CThreadMutexLock lock(m_mtx);
    return FindLocked(procid);
}

CProcRef CZolProcessManager::Acquire(const ZOL_DML_PROCID* procid) {
    CThreadMutexLock lock(m_mtx);
    CZolProcess* p = FindLocked(procid);
    if (!p) return CProcRef();
    // Counted under the same lock as the lookup. A thread that has removed the process from the
    // table can then rely on the count: a caller was either counted before or no longer finds the
    // process.
    ++p->m_users;
    return CProcRef(p);
}

// Takes the process out of the table without deleting it.
void CZolProcessManager::Remove(CZolProcess* p) {
    if (!p) return;
    CThreadMutexLock lock(m_mtx);
    auto it = m_map.find(p->m_procid.dmlcookie);
    // The pointer is compared too, so an entry of another process under the same cookie stays.
    if (it != m_map.end() && it->second == p) m_map.erase(it);
}

void CZolProcessManager::DelProcess(CZolProcess* p) {
    if (!p) return;
    // Removed first, so that no lookup can hand out the object while it is being deleted.
    Remove(p);
    delete p;
}

void CZolProcessManager::DelProcess(const ZOL_DML_PROCID* procid) { DelProcess(GetProcess(procid)); }

// Empties the table in one step and passes ownership to the caller, who can then wait for and
// delete the processes without holding the table lock.
std::map<long, CZolProcess*> CZolProcessManager::TakeAll() {
    CThreadMutexLock lock(m_mtx);
    std::map<long, CZolProcess*> out;
    out.swap(m_map);
    return out;
}

std::vector<CZolProcess*> CZolProcessManager::List() {
    CThreadMutexLock lock(m_mtx);
    std::vector<CZolProcess*> out;
    for (auto& e : m_map) out.push_back(e.second);
    return out;
}

void CZolProcessManager::Reset() {
    for (auto& e : TakeAll()) delete e.second;
}

// ---------------------------------------------------------------- library state

CZolDml::CZolDml() : m_bReleased(0), m_bInitialized(0), m_errno(0), m_pInitData(nullptr) {
    memset(m_szErr, 0, sizeof m_szErr);
    m_mtxErr.Initialize();
}

CZolDml::~CZolDml() {
    // Release does nothing on a library that was not initialized and can refuse on this thread, so
    // the table is emptied separately afterwards.
    Release();
    m_ZOLProcMgr.Reset();
}

void CZolDml::SetError(int code, const char* text) {
    CThreadMutexLock lock(m_mtxErr);
    m_errno = code;
    DmlCopyErr(m_szErr, text);
}

// Saves a process's error as the library's. The failure paths call it before they delete the
// process, since the text goes with it.
void CZolDml::TakeProcessError(CZolProcess* p) {
    if (!p) return;
    char text[MAX_ERR_SIZE];
    const int code = p->CopyError(text);
    SetError(code, text);
}

// Returns 1 on success, also when the library is already running, in which case pInit is ignored.
// Any call that starts the library with null first therefore fixes an empty default block.
int CZolDml::Initialize(ZOL_DML_INIT_DATA* pInit) {
    // Release is final, so this is tested before anything else.
    if (m_bReleased) {
        SetError(-1, kSzReleased);
        return 0;
    }
    if (!m_bInitialized) {
        if (pInit && !CopyInitData(pInit, &m_pInitData)) {
            m_pInitData = nullptr;
            SetError(-1, kSzInitAlloc);
            return 0;
        }
        g_theDml.store(this);
        m_bInitialized = 1;
    }
    return 1;
}

// Turns the result round for outside callers: 0 is success and anything else the error code.
int CZolDml::ExternalInitialize(ZOL_DML_INIT_DATA* pInit) { return Initialize(pInit) ? 0 : m_errno; }

void CZolDml::ExternalRelease() { Release(); }

void CZolDml::Release() {
    if (!m_bInitialized) return;
    // The processes' command threads are waited for below; one of them
    // cannot wait for itself.
    for (CZolProcess* p : m_ZOLProcMgr.List()) {
        auto* d = dynamic_cast<CZolDirect*>(p);
        if ((d && d->OnCommandThread()) || CProcRef::HeldOnThisThread(p) > 0) {
            SetError(-1, kSzOwnThread);
            return;
        }
    }
    // Clients are cut off before the processes are stopped, so the aborts below send them no
    // notices.
    m_vCmdNoticeCBs.RemoveAll();
    for (auto& e : m_ZOLProcMgr.TakeAll()) {
        // The check above found no hold of this thread, so there is none to leave out of the wait.
        Retire(e.second, 0);
        delete e.second;
    }
    CleanupInitData(&m_pInitData);
    g_theDml.store(nullptr);
    m_bInitialized = 0;
    m_bReleased = 1;
}

CProcRef CZolDml::Lookup(ZOL_DML_PROCID* procid) {
    // Cleared at the start, so that a refusal from an earlier call does not show through; BeginOf
    // sets it again if the call goes on to open a transaction.
    t_refusal = 0;
    CProcRef p = m_ZOLProcMgr.Acquire(procid);
    if (!p) {
        t_refusal = -1;
        SetError(-1, kSzUnknownCookie);
        return p;
    }
    // Only a found process clears the library's error. For an unknown handle the text just set has
    // to remain.
    ResetError();
    return p;
}

// Starts the library when needed and then looks up the handle. After a release it fails before the
// lookup, so the error tells of the release and not of an unknown handle.
CProcRef CZolDml::LazyLookup(ZOL_DML_PROCID* procid) {
    if (!Initialize(nullptr)) {
        t_refusal = -1;
        return CProcRef();
    }
    return Lookup(procid);
}

// Brings a process to rest before it is deleted. It must already be out of the table, or new
// callers could keep the count up for ever. The second argument is the number of references the
// caller itself holds: with 1, the wait ends when m_users has fallen to 1.
void CZolDml::Retire(CZolProcess* p, int ownHolds) {
    auto* d = dynamic_cast<CZolDirect*>(p);
    if (d) {
        // Set before the waiting starts, so that questions arriving from now on are answered by
        // the process and not sent to a client.
        d->m_bStopping = 1;
        // A running command is aborted and its done path has run before the
        // bridge's interpreter goes away.
        d->StopCommandThread();
        // Calls still running on other threads are aborted and waited for;
        // the table no longer hands the object out.
        while (p->m_users > ownHolds) {
            // Answer and abort are repeated every 10 ms, because a call may ask its question or
            // start its work only after the previous round.
            d->AnswerPendingQuestion();
            if (d->m_pIZOL && d->m_procid.bmlcookie > 0) d->m_pIZOL->Abort(d->m_procid.bmlcookie);
            usleep(10000);
        }
    }
    // The callbacks stay registered until the waits are over, since an aborted command still
    // closes its transaction through the done callback.
    p->UnregisterCmdNoticeCB(sBMLCmdNoticeCB);
    p->UnregisterACMDoneCB(sZOLProcACMDoneCB);
}

// ---------------------------------------------------------------- lifecycle

ZOL_DML_PROCID* CZolDml::CreateProcessObject(ZOL_DML_INIT_DATA* pInit, bool bInstance) {
    if (!Initialize(nullptr)) return nullptr;
    // The caller's block replaces the library's default block as a whole; fields are not merged.
    ZOL_DML_INIT_DATA* block = pInit ? pInit : m_pInitData;
    CZolDirect* p = nullptr;
    try {
        p = new CZolDirect;
        if (!p->Initialize(block) || !m_ZOLProcMgr.AddProcess(p)) {
            SetError(-1, kSzCreateInit);
            delete p;
            return nullptr;
        }
    } catch (...) {
        // If the exception came after the process had entered the table, it must leave through the
        // table, or an entry to a deleted object would remain. Otherwise a plain delete is enough,
        // also for null.
        if (p && m_ZOLProcMgr.GetProcess(&p->m_procid) == p)
            m_ZOLProcMgr.DelProcess(p);
        else
            delete p;
        SetError(-1, kSzCreateAlloc);
        return nullptr;
    }

    char name[64];
    // The table key makes the name differ between live processes; cookie 26 gives DML$ZOL$1A.
    snprintf(name, sizeof name, "DML$ZOL$%X", static_cast<unsigned>(p->m_procid.dmlcookie));
    ZOL_BML_COOKIE_T c = bInstance ? p->CreateZolInstance(name) : p->CreateZolProcess(name);
    // A failed creation is stored as 0, so that the error code is not taken for an interpreter's
    // number.
    p->m_procid.bmlcookie = c > 0 ? c : 0;
    if (c <= 0) {
        TakeProcessError(p);
        m_ZOLProcMgr.DelProcess(p);
        return nullptr;
    }
    // From here on each failure undoes the steps that had succeeded, the latest first, and saves
    // the error before the undoing can change it.
    if (!p->RegisterCmdNoticeCB(sBMLCmdNoticeCB)) {
        TakeProcessError(p);
        p->DestroyZolProcess();
        m_ZOLProcMgr.DelProcess(p);
        return nullptr;
    }
    if (!p->RegisterACMDoneCB(sZOLProcACMDoneCB)) {
        TakeProcessError(p);
        p->UnregisterCmdNoticeCB(sBMLCmdNoticeCB);
        p->DestroyZolProcess();
        m_ZOLProcMgr.DelProcess(p);
        return nullptr;
    }
    // The handle lies inside the process object and is valid until that object is destroyed.
    return &p->m_procid;
}

ZOL_DML_PROCID* CZolDml::CreateZOLProcess(ZOL_DML_INIT_DATA* pInit) { return CreateProcessObject(pInit, false); }

ZOL_DML_PROCID* CZolDml::CreateZOLInstance(ZOL_DML_INIT_DATA* pInit) { return CreateProcessObject(pInit, true); }

int CZolDml::StartZOLInstance(ZOL_DML_PROCID* procid) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return p->StartZolInstance();
}

// Both kinds of process end the same way, so the flag is not used. The order matters: leave the
// table, stop the running work, destroy the interpreter, and delete the object last.
int CZolDml::DestroyProcessObject(ZOL_DML_PROCID* procid, bool) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    auto* d = dynamic_cast<CZolDirect*>(static_cast<CZolProcess*>(p));
    // A call on the process further up this thread (a callback inside it),
    // or the process's own command thread, would be waited for by itself.
    if ((d && d->OnCommandThread()) || CProcRef::HeldOnThisThread(p) > 1) {
        SetError(-1, kSzOwnThread);
        return -1;
    }
    // From here no other call can find the process, which Retire's wait depends on.
    m_ZOLProcMgr.Remove(p);
    Retire(p, 1);
    // The aborted command's complete notice set the library error; what
    // counts now is the destruction.
    ResetError();
    int rc = 0;
    if (p->DestroyZolProcess() != 0) {
        TakeProcessError(p);
        // With a null buffer only the code is returned.
        rc = p->CopyError(nullptr);
    }
    // The reference is dropped before the delete, so that its destructor finds null and does not
    // touch the freed object.
    delete p.Drop();
    return rc;
}

int CZolDml::DestroyZOLProcess(ZOL_DML_PROCID* procid) { return DestroyProcessObject(procid, false); }

int CZolDml::DestroyZOLInstance(ZOL_DML_PROCID* procid) { return DestroyProcessObject(procid, true); }

// Takes no transaction, because the command to be stopped is the one holding it.
int CZolDml::Abort(ZOL_DML_PROCID* procid) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return p->Abort();
}

// Code and text are copied together under the lock that writes them, into
// a buffer of the calling thread: another thread's failure can neither tear
// the text nor replace it while the caller reads it.
const char* CZolDml::GetLastError(ZOL_DML_PROCID* procid, int* errcode) {
    // Acquire is used and not Lookup, which would clear the library's error or replace it with the
    // one for an unknown handle before it could be read.
    if (CProcRef p = m_ZOLProcMgr.Acquire(procid)) {
        char* copy = p->ErrorCopyOfThisThread();
        // Without a buffer for this thread the process's own text is returned instead of a copy.
        if (!copy) return p->GetLastError(errcode);
        const int code = p->CopyError(copy);
        if (errcode) *errcode = code;
        return copy;
    }
    // The returned text stays as it is until the same thread asks for the library's error again.
    static thread_local char t_szLibErr[MAX_ERR_SIZE];
    CThreadMutexLock lock(m_mtxErr);
    if (errcode) *errcode = m_errno;
    DmlCopyErr(t_szLibErr, m_szErr);
    return t_szLibErr;
}

// ---------------------------------------------------------------- notice callbacks

int CZolDml::RegisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice) { return m_vCmdNoticeCBs.Register(cbNotice); }

int CZolDml::UnregisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice) { return m_vCmdNoticeCBs.Unregister(cbNotice); }

// ---------------------------------------------------------------- result holds

namespace {
// Transactions of queries kept open for the calling thread's hold; each
// process counted as a user until the hold ends.
thread_local int t_holdDepth = 0;
thread_local std::vector<CZolProcess*> t_heldTransactions;
}  // namespace

// Ends the transaction of a finished query, or hands it to the hold open on this thread. The
// process gets an extra user for the hold, because the call's own reference ends when the call
// returns.
void CZolDml::EndOrHold(CZolProcess* p) {
    if (t_holdDepth > 0) {
        try {
            // The push can fail for lack of memory, so it comes before the count. After a failure
            // nothing has been counted and the transaction is simply ended below.
            t_heldTransactions.push_back(p);
            ++p->m_users;
            return;
        } catch (...) {
        }
    }
    p->EndTransaction();
}

void DmlBeginResultHold(void) { ++t_holdDepth; }

void DmlEndResultHold(void) {
    // An end without a begin is ignored, and an inner end only lowers the depth: from 2 to 1 it
    // returns here, from 1 to 0 it goes on to release.
    if (t_holdDepth <= 0 || --t_holdDepth > 0) return;
    std::vector<CZolProcess*> held;
    held.swap(t_heldTransactions);
    for (CZolProcess* p : held) {
        // The transaction ends before the user is given back; after that a waiting Retire may
        // delete the process.
        p->EndTransaction();
        --p->m_users;
    }
}

// ---------------------------------------------------------------- wrapped families

template <class R, class F>
R CZolDml::InTransaction(CZolProcess* p, bool bGuard, R onFail, F call) {
    int rc = BeginOf(p);
    if (rc != 0) {
        // A call returning an int passes the refusal on as its result. A pointer has no room for
        // it, so the caller gets the failure value and can ask DmlLastRefusal.
        if constexpr (std::is_pointer_v<R>)
            return onFail;
        else
            return rc;
    }
    R result = onFail;
    if (bGuard) {
        try {
            result = call();
        } catch (...) {
            p->SetError(-1, kSzException);
            result = onFail;
        }
    } else {
        result = call();
    }
    // Runs after failures too, since the transaction was opened either way.
    EndOrHold(p);
    return result;
}

int CZolDml::ExecuteString(ZOL_DML_PROCID* procid, const char* szCommand) {
    return ExecuteCommand(procid, szCommand, false);
}

int CZolDml::SilentExecuteString(ZOL_DML_PROCID* procid, const char* szCommand) {
    return ExecuteCommand(procid, szCommand, true);
}

// Runs one command from start notice to complete notice on the calling thread. Once the
// transaction is open the command ends in FinishCommand whether it succeeds, fails or throws, so
// each start notice has its completion.
int CZolDml::ExecuteCommand(ZOL_DML_PROCID* procid, const char* szCommand, bool bSilent) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    int rc = BeginOf(p);
    if (rc != 0) return rc;
    // Stops reported while the command runs are kept until FinishCommand has ended the
    // transaction. A callback that reacts to one by querying the process would otherwise find it
    // busy.
    p->HoldStops();
    FireCommandStartNotice(p);
    try {
        rc = bSilent ? p->SilentExecuteString(szCommand) : p->ExecuteString(szCommand);
    } catch (...) {
        p->SetError(-1, kSzException);
        rc = -1;
    }
    // The completion takes the result from this field, so it has to be set before FinishCommand.
    p->m_iret = rc;
    FinishCommand(p);
    return rc;
}

int CZolDml::SetZOLVariable(ZOL_DML_PROCID* procid, const char* szName, IZOLVar* pvar) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return InTransaction<int>(p, false, -1, [&] { return p->SetZOLVariable(szName, pvar); });
}

IZOLVar* CZolDml::GetZOLVariable(ZOL_DML_PROCID* procid, const char* szName) {
    CProcRef p = LazyLookup(procid);
    if (!p) return nullptr;
    return InTransaction<IZOLVar*>(p, false, nullptr, [&] { return p->GetZOLVariable(szName); });
}

ZOL_DML_CHROMO_IDS* CZolDml::GetChromoIdentifiers(ZOL_DML_PROCID* procid, ZOL_DML_CHROMOIDS_T typeID) {
    CProcRef p = LazyLookup(procid);
    if (!p) return nullptr;
    return InTransaction<ZOL_DML_CHROMO_IDS*>(p, true, nullptr, [&] { return p->GetChromoIdentifiers(typeID); });
}

int CZolDml::SetTTYDims(ZOL_DML_PROCID* procid, int lines, int cols) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return InTransaction<int>(p, true, -1, [&] { return p->SetTTYDims(lines, cols); });
}

char** CZolDml::GetRecallHistory(ZOL_DML_PROCID* procid, int timestamp, int* nCmds) {
    CProcRef p = LazyLookup(procid);
    if (!p) return nullptr;
    return InTransaction<char**>(p, true, nullptr, [&] { return p->GetRecallHistory(timestamp, nCmds); });
}

int CZolDml::GetRecallBuffer(ZOL_DML_PROCID* procid, int back, int timestamp, char* rbuf, int crbuf) {
    // Tested before the lookup, so a bad buffer leaves the error state and the last refusal
    // untouched.
    if (!rbuf || crbuf < 1) return -1;
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return InTransaction<int>(p, true, -1, [&] {
        const char* line = p->GetRecallBuffer(back, timestamp);
        if (!line) return -1;
        const size_t len = strlen(line);
        // The terminator needs room as well: a buffer of 10 takes a line of at most 9 characters.
        // A longer line is not cut but refused, and the buffer stays unwritten.
        if (len >= static_cast<size_t>(crbuf)) return -1;
        memset(rbuf, 0, static_cast<size_t>(crbuf));
        memcpy(rbuf, line, len + 1);
        return 0;
    });
}

int CZolDml::ClearRecallHistory(ZOL_DML_PROCID* procid) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    return InTransaction<int>(p, false, -1, [&] { return p->ClearRecallHistory(); });
}

char** CZolDml::GetZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs) {
    CProcRef p = LazyLookup(procid);
    if (!p) return nullptr;
    return InTransaction<char**>(p, true, nullptr, [&] { return p->GetZOLPreferences(nPrefs); });
}

char** CZolDml::GetDefaultZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs) {
    CProcRef p = LazyLookup(procid);
    if (!p) return nullptr;
    return InTransaction<char**>(p, true, nullptr, [&] { return p->GetDefaultZOLPreferences(nPrefs); });
}

int CZolDml::SetZOLPreferences(ZOL_DML_PROCID* procid, int nPrefs, char** zolPrefs) {
    CProcRef p = LazyLookup(procid);
    if (!p) return -1;
    // Guarded although the other plain calls are not: building the
    // statements allocates.
    return InTransaction<int>(p, true, -1, [&] { return p->SetZOLPreferences(nPrefs, zolPrefs); });
}

// Answers take no transaction: they come while a command holds it.
#define DML_ANSWER(call)                       \
    if (!m_bInitialized) return -1;            \
    CProcRef p = Lookup(procid);           \
    if (!p) return -1;                         \
    try {                                      \
        return p->call;                        \
    } catch (...) {                            \
        return -1;                             \
    }

// The answer calls do not start the library, since a question can only come from a process that
// exists already.
int CZolDml::AnswerGetKeyboard(ZOL_DML_PROCID* procid, const char* getkbrd) {
    DML_ANSWER(AnswerGetKeyboard(getkbrd));
}
int CZolDml::AnswerReadIOLine(ZOL_DML_PROCID* procid, const char* szLine) { DML_ANSWER(AnswerReadIOLine(szLine)); }
int CZolDml::AnswerReadProgramLine(ZOL_DML_PROCID* procid, const char* szLine) {
    DML_ANSWER(AnswerReadProgramLine(szLine));
}
int CZolDml::AnswerModalMessage(ZOL_DML_PROCID* procid) { DML_ANSWER(AnswerModalMessage()); }
int CZolDml::AnswerMoreQuery(ZOL_DML_PROCID* procid, ZOL_DML_MORE_RSP_T more_rsp) {
    DML_ANSWER(AnswerMoreQuery(more_rsp));
}
int CZolDml::AnswerResetSessionConfirm(ZOL_DML_PROCID* procid, int reset_ok) {
    DML_ANSWER(AnswerResetSessionConfirm(reset_ok));
}
int CZolDml::AnswerExitConfirm(ZOL_DML_PROCID* procid, int exit_ok) { DML_ANSWER(AnswerExitConfirm(exit_ok)); }

#undef DML_ANSWER

// Debugger requests report 0 once the transaction was opened; the bridge's
// own result is in the process's error state.
#define DML_DEBUGGER(call)                                             \
    if (!m_bInitialized) return -1;                                    \
    CProcRef p = Lookup(procid);                                   \
    if (!p) return -1;                                                 \
    int rc = BeginOf(p);                                               \
    if (rc != 0) return rc;                                            \
    try {                                                              \
        p->call;                                                       \
    } catch (...) {                                                    \
        p->EndTransaction();                                           \
        return -1;                                                     \
    }                                                                  \
    EndOrHold(p);                                                      \
    return 0

// The debugger calls share one path: look up, open the transaction, forward. Success keeps the
// transaction for a result hold if one is open, while an exception ends it at once, as there is no
// result to copy.
int CZolDml::DbgUpdateBreakpoints(ZOL_DML_PROCID* procid, const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts,
                                  int numbkpts, int clearallbkpts) {
    DML_DEBUGGER(DbgUpdateBreakpoints(fname, bkpts, numbkpts, clearallbkpts));
}
int CZolDml::DbgGetStackInfo(ZOL_DML_PROCID* procid, IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll) {
    DML_DEBUGGER(DbgGetStackInfo(ppStack, maxFrames, bForceGetAll));
}
int CZolDml::DbgGetVarInfoSysvars(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll) {
    DML_DEBUGGER(DbgGetVarInfoSysvars(ppSysvars, bForceGetAll));
}
int CZolDml::DbgGetVarInfoHeap(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll) {
    DML_DEBUGGER(DbgGetVarInfoHeap(ppHeapvars, bForceGetAll));
}
int CZolDml::DbgSetDisplayIndex(ZOL_DML_PROCID* procid, void* varCookie, const char* strIndex) {
    DML_DEBUGGER(DbgSetDisplayIndex(varCookie, strIndex));
}
int CZolDml::DbgSetValue(ZOL_DML_PROCID* procid, void* varCookie, const char* strValue) {
    DML_DEBUGGER(DbgSetValue(varCookie, strValue));
}

#undef DML_DEBUGGER

// ---------------------------------------------------------------- asynchronous commands

int CZolDml::DbgAsyncExecutionRequest(ZOL_DML_PROCID* procid, ZOL_DML_EXEC_REQUEST_T req,
                                      ZOL_DML_EXEC_REQUEST_DATA* data) {
    if (!m_bInitialized) return -1;
    CProcRef p = Lookup(procid);
    if (!p) return -1;
    // When the request starts, this transaction stays open after the return and is closed by the
    // done callback. Until then other calls that need a transaction are refused.
    int rc = BeginOf(p);
    if (rc != 0) return rc;
    p->HoldStops();
    FireCommandStartNotice(p);
    try {
        rc = p->DbgAsyncExecutionRequest(req, data);
    } catch (...) {
        p->SetError(-1, kSzException);
        rc = -1;
    }
    if (rc != 0) {
        // No command thread will close this command: end it here.
        p->m_iret = rc;
        // The complete notice reads its code from the process's error. If the process recorded
        // none, the return code is stored there, or the failure would be reported with code 0.
        if (p->CopyError(nullptr) == 0) p->SetError(rc, "");
        FinishCommand(p);
    }
    return rc;
}

// ---------------------------------------------------------------- notices

namespace {
bool IsStopNotice(DML_NOTICES_E notice) {
    return notice == DML_NOTICE_DBG_INTERP_STOPPED_AT || notice == DML_NOTICE_DBG_RUNTIME_ERR_BEGIN ||
           notice == DML_NOTICE_DBG_RUNTIME_ERR_END;
}

void DeliverTranslated(void* ctx, DML_NOTICES_E notice, void* data) {
    if (notice == DML_NOTICE_NONE) return;
    CZolDml* dml = g_theDml.load();
    if (!dml) return;
    auto* p = static_cast<CZolProcess*>(ctx);
    // While a command keeps its stops, HoldStop stores the notice and returns true; otherwise it
    // goes to the clients at once.
    if (IsStopNotice(notice) && p->HoldStop(notice, data)) return;
    dml->FireNotice(&p->m_procid, notice, data);
}
}  // namespace

// The bridge's entry into the library. Exceptions end here, because the bridge that called cannot
// be expected to handle them.
void CZolDml::sBMLCmdNoticeCB(ZOL_BML_COOKIE_T cookie, int notice, void* data, void* udata) {
    CZolDml* dml = g_theDml.load();
    if (!dml) return;
    try {
        dml->BMLCmdNoticeCB(cookie, notice, data, udata);
    } catch (...) {
    }
}

// The process comes from udata; the cookie is not needed.
void CZolDml::BMLCmdNoticeCB(ZOL_BML_COOKIE_T, int bmlnotice, void* bmldata, void* udata) {
    if (!udata) return;
    // A process being stopped answers its questions itself.
    if (auto* d = dynamic_cast<CZolDirect*>(static_cast<CZolProcess*>(udata)); d && d->NoteQuestion(bmlnotice))
        return;
    TranslateBMLNotice(bmlnotice, bmldata, DeliverTranslated, udata);
}

void CZolDml::FireNotice(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    m_vCmdNoticeCBs.Fire(procid, notice, data);
}

void CZolDml::FireCommandStartNotice(CZolProcess* pZOLProc) {
    FireNotice(&pZOLProc->m_procid, DML_INOTICE_COMMAND_START, nullptr);
}

namespace {
// A command's result as its complete notice reports it, copied while the
// command still holds the transaction.
struct CCompletion {
    // The pointers in d lead into text and stamp of the same object, so a CCompletion is filled in
    // place and must not be copied.
    DML_INOTICE_DATA_COMMAND_COMPLETE d{};
    char text[MAX_ERR_SIZE];
    // The pointer is not followed: sizeof only takes the member's type, which keeps the two
    // buffers the same size.
    char stamp[sizeof(static_cast<CZolProcess*>(nullptr)->m_szTimestampText)];
};

void TakeCompletion(CZolDml* dml, CZolProcess* p, CCompletion& c) {
    c.d.errcode = 0;
    c.d.szError = nullptr;
    c.d.szTimestamp = nullptr;
    if (p->m_szTimestamp) {
        snprintf(c.stamp, sizeof c.stamp, "%s", p->m_szTimestamp);
        c.d.szTimestamp = c.stamp;
    }
    if (p->m_iret != 0) {
        // A copy: an answer on another thread may reset the process's text
        // while the callbacks read it.
        c.d.errcode = p->CopyError(c.text);
        c.d.szError = c.text;
        // The library keeps the error too, so it can be read without a handle.
        dml->SetError(c.d.errcode, c.text);
    }
}
}  // namespace

// Sends the completion alone; the transaction and any kept stops are left as they are, unlike in
// FinishCommand.
void CZolDml::FireCommandEndNotice(CZolProcess* pZOLProc) {
    CCompletion c;
    TakeCompletion(this, pZOLProc, c);
    FireNotice(&pZOLProc->m_procid, DML_INOTICE_COMMAND_COMPLETE, &c.d);
}

void CZolDml::FinishCommand(CZolProcess* pZOLProc) {
    CCompletion c;
    // Copied first, because once the transaction ends another thread's command may overwrite the
    // result and the timestamp.
    TakeCompletion(this, pZOLProc, c);
    pZOLProc->EndTransaction();
    // Stops go out before the completion, in the order ReleaseStops gives them, and with the
    // transaction closed so that callbacks can query the process.
    for (CHeldStop& h : pZOLProc->ReleaseStops()) FireNotice(&pZOLProc->m_procid, h.notice, h.Record());
    FireNotice(&pZOLProc->m_procid, DML_INOTICE_COMMAND_COMPLETE, &c.d);
}

void CZolDml::sZOLProcACMDoneCB(CZolProcess* pZOLProc) {
    CZolDml* dml = g_theDml.load();
    if (!dml) {
        // Released meanwhile: the transaction still has to close.
        if (pZOLProc) {
            pZOLProc->EndTransaction();
            // The kept stops are taken out and discarded, since there is no library left to
            // deliver them.
            pZOLProc->ReleaseStops();
        }
        return;
    }
    try {
        dml->ZOLProcACMDoneCB(pZOLProc);
    } catch (...) {
    }
}

// Ends an asynchronous command the way ExecuteCommand ends a direct one, closing the transaction
// that DbgAsyncExecutionRequest left open.
void CZolDml::ZOLProcACMDoneCB(CZolProcess* pZOLProc) {
    if (!pZOLProc) return;
    FinishCommand(pZOLProc);
}
