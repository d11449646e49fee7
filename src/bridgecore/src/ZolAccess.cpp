/*
 * Connects the interpreter's callbacks to the client through four process-wide slots: output,
 * memory release, notification and command notice. An access object registers its function in a
 * slot at most once and remembers that in a flag, and its destructor takes back what is still
 * registered. The static entry points check their arguments and deliver through the slot. A
 * per-thread note records that a call was refused as busy, and it is kept intact across a
 * delivery. The last class answers every start or statement with a fixed error.
 */
#include "ZolAccess.h"

#include "TransactionInfo.h"

#include <string.h>

char CZolAccess::s_szZolDir[1024] = "";

const char* const kSzOpsUnavailable =
    "ZOL out-of-process servers are not available: this bridge runs interpreters in process only.";

namespace {
// One note per thread, so a refusal on one thread is not taken for another's.
thread_local bool t_bRefusedBusy = false;
}

void CZolAccess::NoteRefusedBusy(bool b) { t_bRefusedBusy = b; }
bool CZolAccess::RefusedBusy() { return t_bRefusedBusy; }

namespace {
// A client callback's own calls leave the note of the call it runs inside.
class CKeepRefusal {
public:
    // Client code run by a delivery may call the bridge, and LazyInit there clears the note.
    // Saving it here and restoring it in the destructor keeps the outer call's answer.
    CKeepRefusal() : m_saved(t_bRefusedBusy) {}
    ~CKeepRefusal() { t_bRefusedBusy = m_saved; }

private:
    bool m_saved;
};
}  // namespace

// The slots are never destroyed: delivery may run during process exit.
CClientCBSlot& CZolAccess::OutputSlot() {
    static auto* s = new CClientCBSlot;
    return *s;
}
CClientCBSlot& CZolAccess::FreeSlot() {
    static auto* s = new CClientCBSlot;
    return *s;
}
CClientCBSlot& CZolAccess::NotifySlot() {
    static auto* s = new CClientCBSlot;
    return *s;
}
CClientCBSlot& CZolInteractiveAccess::CmdNoticeSlot() {
    static auto* s = new CClientCBSlot;
    return *s;
}

CZolAccess::CZolAccess()
    : m_ExecState(EXEC_READY),
      m_bLatchExecState(0),
      m_bAbortRequested(false),
      m_pBmlControl(nullptr),
      m_bReleaseCalled(false) {
    m_szErr[0] = '\0';
}

// Registrations end before the control is deleted. Virtual calls made here reach this class's
// versions, since the derived part is already gone.
CZolAccess::~CZolAccess() {
    UnregisterOutputCB();
    UnregisterFreeCB();
    UnregisterNotifyCB();
    delete m_pBmlControl;
}

void CZolAccess::SetBmlControl(CBmlControl* p) {
    // Setting the same pointer again must not delete it.
    if (p == m_pBmlControl) return;
    delete m_pBmlControl;
    m_pBmlControl = p;
}

bool CZolAccess::RegisterOutputCB(ZOLACCESS_OUTPUT_CB fn) {
    if (!fn) return false;
    // A repeated call succeeds without raising the slot's registration a second time; the function
    // given on that call is ignored.
    if (m_bOutputReg) return true;
    m_bOutputReg = OutputSlot().Register(reinterpret_cast<void*>(fn));
    return m_bOutputReg;
}
bool CZolAccess::RegisterFreeCB(ZOLACCESS_FREE_CB fn) {
    if (!fn) return false;
    if (m_bFreeReg) return true;
    m_bFreeReg = FreeSlot().Register(reinterpret_cast<void*>(fn));
    return m_bFreeReg;
}
bool CZolAccess::RegisterNotifyCB(ZOLACCESS_NOTIFY_CB fn) {
    if (!fn) return false;
    if (m_bNotifyReg) return true;
    m_bNotifyReg = NotifySlot().Register(reinterpret_cast<void*>(fn));
    return m_bNotifyReg;
}
void CZolAccess::UnregisterOutputCB() {
    if (!m_bOutputReg) return;
    // The flag drops first, so a second unregistration returns early and does not touch the slot
    // again.
    m_bOutputReg = false;
    OutputSlot().Unregister();
}
void CZolAccess::UnregisterFreeCB() {
    if (!m_bFreeReg) return;
    m_bFreeReg = false;
    FreeSlot().Unregister();
}
void CZolAccess::UnregisterNotifyCB() {
    if (!m_bNotifyReg) return;
    m_bNotifyReg = false;
    NotifySlot().Unregister();
}

void CZolAccess::ZOLOutputCB(const char* szProcName, const char* text) {
    if (!text || !*text) return;
    CKeepRefusal keep;
    OutputSlot().Deliver([&](void* fn) { reinterpret_cast<ZOLACCESS_OUTPUT_CB>(fn)(szProcName, text); });
}

// A null process name stands for the in-process interpreter. The length is unused, so the text
// must end with a terminator.
void CZolAccess::ZOLOutputCBZolInProc(int /*flags*/, char* text, int /*len*/) { ZOLOutputCB(nullptr, text); }

void CZolAccess::ZOLMemFreeCB(UCHAR* data) {
    if (!data) return;
    // A block its transaction gave up while the interpreter held it: freed
    // now, whether or not a wrapper is still registered.
    if (CMemAllocs::FreeDeferred(data)) return;
    CKeepRefusal keep;
    FreeSlot().Deliver([&](void* fn) { reinterpret_cast<ZOLACCESS_FREE_CB>(fn)(data); });
}

void CZolAccess::ZOLNotifyCB(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2) {
    CKeepRefusal keep;
    NotifySlot().Deliver(
        [&](void* fn) { reinterpret_cast<ZOLACCESS_NOTIFY_CB>(fn)(szProcName, hvid, s1, s2); });
}

void CZolAccess::ZOLNotifyCBZolInProc(ZOL_HVID hvid, const char* s1, const char* s2) {
    ZOLNotifyCB(nullptr, hvid, s1, s2);
}

CZolInteractiveAccess::~CZolInteractiveAccess() { UnregisterCmdNoticeCB(); }

bool CZolInteractiveAccess::RegisterCmdNoticeCB(ZOLINTERACTIVEACCESS_CMDNOTICE_CB fn) {
    if (!fn) return false;
    if (m_bCmdNoticeReg) return true;
    m_bCmdNoticeReg = CmdNoticeSlot().Register(reinterpret_cast<void*>(fn));
    return m_bCmdNoticeReg;
}

void CZolInteractiveAccess::UnregisterCmdNoticeCB() {
    if (!m_bCmdNoticeReg) return;
    m_bCmdNoticeReg = false;
    CmdNoticeSlot().Unregister();
}

// Asks about the shared slot, so it can be true although this object registered nothing;
// HasOwnCmdNoticeCB answers for one object.
bool CZolInteractiveAccess::HaveCmdNoticeCB() { return CmdNoticeSlot().IsSet(); }

void CZolInteractiveAccess::ZOLCmdNoticeCB(const char* szProcName, int notice, void* data) {
    CKeepRefusal keep;
    CmdNoticeSlot().Deliver(
        [&](void* fn) { reinterpret_cast<ZOLINTERACTIVEACCESS_CMDNOTICE_CB>(fn)(szProcName, notice, data); });
}

CZolOpsUnavailable::CZolOpsUnavailable() {
    memset(&m_errstate, 0, sizeof m_errstate);
    // Filled at construction, so the error can be read even before a start is tried.
    Fill();
}

void CZolOpsUnavailable::Fill() {
    StrCopyN(m_szErr, kSzOpsUnavailable, sizeof m_szErr);
    m_errstate.code = -(BML_OPS_ERROR_BASE);
    // Points into this object's own buffer, so the message lives as long as the object.
    m_errstate.msg.s = m_szErr;
    m_errstate.msg.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(m_szErr));
}

bool CZolOpsUnavailable::Initialize(const char*, CBmlControl*) {
    Fill();
    return false;
}

int CZolOpsUnavailable::ZolExecuteStr(const char*, int, char**) {
    // Written again on each refusal, in case the record was changed in between.
    Fill();
    return -(BML_OPS_ERROR_BASE);
}
