// The part every process object shares: error state, transactions, abort,
// the bridge notice callback, the caches and the variable conversions.
#include "ZolProcess.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "DmlInitData.h"
#include "DmlVarConv.h"

namespace {
// Holds what process objects have in common: the error state, the held stop notices, transaction
// calls, and the lists and variable holders that are freed with the object. A failed bridge call
// goes through Validate, which fetches the bridge's error into m_errno and m_szErr; local failures
// use SetError. Both write under m_mtxErr because answers and aborts arrive from other threads
// during a command. Stop notices have a lock of their own and follow a cycle of HoldStops,
// HoldStop for each notice, and ReleaseStops.
const char kSzNoInterface[] = "ZOL Interactive Interface reference is NULL";
}

// Each constructor takes the next number; being atomic, the counter gives objects created at the
// same time different cookies.
std::atomic<long> CZolProcess::s_dmlcookie{0xC0FFEE};

void DmlCopyErr(char* dst, const char* src) {
    if (!src) src = "";
    // The destination must have room for MAX_ERR_SIZE characters, as a longer text is cut to fill
    // it, terminator included. Source and destination must not overlap, because memcpy is used.
    size_t n = strnlen(src, MAX_ERR_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

CZolProcess::CZolProcess()
    : m_bInitialized(0),
      m_errno(0),
      m_szTimestamp(nullptr),
      m_pIZOL(nullptr),
      m_iret(0),
      m_errnoBml(0),
      m_szErrBml(nullptr),
      m_pprbuf_history(nullptr),
      m_nrbuf(0),
      m_pInit(nullptr) {
    memset(m_szErr, 0, sizeof m_szErr);
    memset(&m_procid, 0, sizeof m_procid);
    memset(&m_zolvar, 0, sizeof m_zolvar);
    // The null pointers and zero counts let ResetChromoIds run before any list was fetched.
    memset(&m_chromoIds, 0, sizeof m_chromoIds);
    m_mtxErr.Initialize();
    m_procid.dmlcookie = static_cast<int>(s_dmlcookie.fetch_add(1));
}

CZolProcess::~CZolProcess() {
    DmlFreeIZOLVarHolder(&m_IZOLVar);
    DmlFreeZolHolder(&m_zolvar);
    ResetChromoIds();
    ResetRbufHistory();
    CleanupInitData(&m_pInit);
}

void CZolProcess::SetError(int code, const char* text) {
    CThreadMutexLock lock(m_mtxErr);
    m_errno = code;
    DmlCopyErr(m_szErr, text);
}

int CZolProcess::CopyError(char* text) {
    // One lock covers code and text, so another thread's failure cannot put its text next to this
    // code. A null buffer asks for the code alone.
    CThreadMutexLock lock(m_mtxErr);
    if (text) DmlCopyErr(text, m_szErr);
    return m_errno;
}

char* CZolProcess::ErrorCopyOfThisThread() {
    std::lock_guard<std::mutex> lock(m_mtxErrCopies);
    std::unique_ptr<char[]>& slot = m_errCopies[std::this_thread::get_id()];
    // A new buffer starts as an empty text and lives as long as the process object. If allocation
    // fails the slot stays null, and the thread's next call tries again.
    if (!slot) slot.reset(new (std::nothrow) char[MAX_ERR_SIZE]());
    return slot.get();
}

DML_NOTICE_DATA_DEBUG_INFO* CHeldStop::Record() {
    if (!hasData) return nullptr;
    // The old pointers serve only to tell a missing text from a present one. They are set anew
    // here because the object may have moved since the copy, for instance when the vector grew,
    // and short strings move their characters with it.
    info.fname = info.fname ? fname.data() : nullptr;
    info.break_cond = info.break_cond ? cond.data() : nullptr;
    info.module = info.module ? module.data() : nullptr;
    return &info;
}

void CZolProcess::HoldStops() {
    std::lock_guard<std::mutex> lock(m_mtxStops);
    m_bHoldStops = true;
}

bool CZolProcess::HoldStop(DML_NOTICES_E notice, void* data) {
    std::lock_guard<std::mutex> lock(m_mtxStops);
    // False leaves the delivery to the caller. The data, if given, is read as a debug record, so
    // only stop notices may be passed in.
    if (!m_bHoldStops) return false;
    CHeldStop h;
    h.notice = notice;
    if (data) {
        h.hasData = true;
        h.info = *static_cast<DML_NOTICE_DATA_DEBUG_INFO*>(data);
        // The texts are copied because the notice is delivered after this call has returned, when
        // the sender's pointers may no longer hold.
        if (h.info.fname) h.fname = h.info.fname;
        if (h.info.break_cond) h.cond = h.info.break_cond;
        if (h.info.module) h.module = h.info.module;
    }
    m_vHeldStops.push_back(std::move(h));
    return true;
}

std::vector<CHeldStop> CZolProcess::ReleaseStops() {
    std::lock_guard<std::mutex> lock(m_mtxStops);
    // The flag is cleared and the list taken under the same lock: a notice arriving meanwhile is
    // either in the returned list or refused by HoldStop, never left behind.
    m_bHoldStops = false;
    std::vector<CHeldStop> out;
    out.swap(m_vHeldStops);
    return out;
}

bool CZolProcess::NeedCookie() {
    if (m_pIZOL && m_procid.bmlcookie != 0) return true;
    SetError(-1, kSzNoInterface);
    return false;
}

int CZolProcess::BeginTransaction() {
    if (!NeedCookie()) return -1;
    const int rc = m_pIZOL->BeginTransaction(m_procid.bmlcookie);
    if (rc == 0) return 0;
    // The caller gets the result of the call itself, while the error state may hold the bridge's
    // more specific code.
    Validate(rc);
    return rc;
}

int CZolProcess::EndTransaction() {
    if (!NeedCookie()) return -1;
    m_pIZOL->EndTransaction(m_procid.bmlcookie);
    return 0;
}

int CZolProcess::Abort() {
    if (!m_pIZOL) {
        SetError(-1, kSzNoInterface);
        return -1;
    }
    // Called while a command runs: the command's result stays untouched.
    const int rc = m_pIZOL->Abort(m_procid.bmlcookie);
    if (rc == 0) return 0;
    Validate(rc);
    return rc;
}

long CZolProcess::RegisterCmdNoticeCB(BML_CMDNOTICE_CB pCB) {
    if (!NeedCookie()) return 0;
    // The bridge receives this object's address along with the callback. Here 1 means success and
    // 0 failure, unlike the methods that return 0 for success.
    m_pIZOL->RegisterCmdNoticeCallback(m_procid.bmlcookie, pCB, this);
    return 1;
}

void CZolProcess::UnregisterCmdNoticeCB(BML_CMDNOTICE_CB pCB) {
    if (!NeedCookie()) return;
    m_pIZOL->UnregisterCmdNoticeCallback(m_procid.bmlcookie, pCB);
}

void CZolProcess::ResetInternalErrorState() {
    CThreadMutexLock lock(m_mtxErr);
    m_errno = 0;
    m_errnoBml = 0;
    m_szErrBml = nullptr;
    m_szErr[0] = '\0';
}

namespace {
void FreeList(int& n, char**& pp) {
    // An empty list still has its block.
    if (pp) {
        // The caller must clear its pointer and count afterwards, or the next reset would free the
        // same block again.
        for (int i = 0; i < n; ++i) free(pp[i]);
        free(pp);
    }
}
}  // namespace

void CZolProcess::ResetChromoIds() {
    ZOL_DML_CHROMO_IDS& c = m_chromoIds;
    FreeList(c.nReservedWords, c.ppReservedWords);
    FreeList(c.nUserUncompiled, c.ppUserUncompiled);
    FreeList(c.nUserProc, c.ppUserProc);
    FreeList(c.nUserFunc, c.ppUserFunc);
    FreeList(c.nSystemProc, c.ppSystemProc);
    FreeList(c.nSystemFunc, c.ppSystemFunc);
    memset(&c, 0, sizeof c);
}

void CZolProcess::DumpChromoIds() {}

void CZolProcess::ResetRbufHistory() {
    FreeList(m_nrbuf, m_pprbuf_history);
    m_pprbuf_history = nullptr;
    m_nrbuf = 0;
}

void CZolProcess::DumpRbufHistory() {}

int CZolProcess::Validate_iret() { return Validate(m_iret); }

int CZolProcess::Validate(int rc) {
    // Success leaves an earlier error in place; clearing it is the job of ResetInternalErrorState.
    if (rc == 0) return 0;
    CThreadMutexLock lock(m_mtxErr);
    if (!m_pIZOL) {
        m_errno = -1;
        DmlCopyErr(m_szErr, kSzNoInterface);
        return m_errno;
    }
    m_errnoBml = 0;
    m_szErrBml = m_pIZOL->GetLastError(&m_errnoBml);
    // A bridge that failed without a code must not read as success.
    m_errno = m_errnoBml != 0 ? m_errnoBml : rc;
    DmlCopyErr(m_szErr, m_szErrBml);
    return m_errno;
}

ZOL_VPTR CZolProcess::IZOLVar2VPTR(IZOLVar* pvar) {
    CThreadMutexLock lock(m_mtxErr);
    // The lock is needed because the conversion is handed m_errno and m_szErr to write to
    // directly.
    return DmlIZOLVarToZol(pvar, &m_zolvar, &m_errno, m_szErr);
}

IZOLVar* CZolProcess::VPTR2IZOLVar(ZOL_VARIABLE* pvar) {
    CThreadMutexLock lock(m_mtxErr);
    return DmlZolToIZOLVar(pvar, &m_IZOLVar, &m_errno, m_szErr);
}

int CZolProcess::DML_VARTYPE2ZOL_TYP(DML_ZOL_VARTYPES_E vt) { return DMLVarTypeToZolType(vt); }

DML_ZOL_VARTYPES_E CZolProcess::ZOL_TYP2DML_VARTYPE(int type) { return ZolTypeToDMLVarType(type); }
