// Abstract access objects through which the facade reaches an interpreter,
// and the class-wide delivery of its output, notifications and memory releases.
#pragma once

#include <zol/zol.h>

#include <atomic>

#include "BmlControl.h"
#include "bridgecore/bml.h"
#include "common/ClientCBs.h"

class IBmlDbgStack;
class IBmlDbgHeapSysvars;

// Kept as a plain int in the atomic m_ExecState, which starts as EXEC_READY.
enum EXECUTION_STATES { EXEC_READY = 0, EXEC_EXECUTING = 1, EXEC_EXECUTED = 2, EXEC_ABORTED = 3 };

// szProcName is null when the text comes from the in-process interpreter.
typedef void (*ZOLACCESS_OUTPUT_CB)(const char* szProcName, const char* text);
typedef void (*ZOLACCESS_FREE_CB)(void* data);
// hvid names the object concerned; 0 marks a notice about the process itself.
typedef void (*ZOLACCESS_NOTIFY_CB)(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2);
typedef void (*ZOLINTERACTIVEACCESS_CMDNOTICE_CB)(const char* szProcName, int notice, void* data);

#define ZOLACCESS_ERR_SIZE 1024

// A wrapper's way to its interpreter. Subclasses supply the calls that run statements and move
// variables, while this base keeps the control, the execution state and the callback
// registrations. The slots are static and shared by the objects; the flags at the end remember
// what this one object added to them.
class CZolAccess {
public:
    CZolAccess();
    // Virtual because a wrapper deletes its access object through this base type.
    virtual ~CZolAccess();
    CZolAccess(const CZolAccess&) = delete;
    CZolAccess& operator=(const CZolAccess&) = delete;

    // On false the facade reads the reason from GetZolErrorState.
    virtual bool Initialize(const char* szProcName, CBmlControl* pControl) = 0;
    // Called by the facade before it deletes the object and without the facade mutex, because the
    // release may wait for threads whose callbacks enter the bridge.
    virtual void Release() = 0;
    virtual void DoGarbageCollection() = 0;
    virtual void ResetZolErrorState() = 0;
    // The facade reads the message by its slen, so a record with text but a length of 0 counts as
    // having no message.
    virtual ZOL_SYS_ERROR_STATE* GetZolErrorState() = 0;
    virtual int AttachObject(const char* szName, ZOL_HVID hvid) = 0;
    virtual void AbortZolActivity() = 0;
    // True once Release has set the flag.
    virtual bool IsCleanRelease() { return m_bReleaseCalled; }
    // Each kind is registered at most once per object, so undoing never
    // lowers a class-wide count that this object did not raise.
    virtual bool RegisterOutputCB(ZOLACCESS_OUTPUT_CB fn);
    virtual bool RegisterFreeCB(ZOLACCESS_FREE_CB fn);
    virtual bool RegisterNotifyCB(ZOLACCESS_NOTIFY_CB fn);
    virtual void UnregisterOutputCB();
    virtual void UnregisterFreeCB();
    virtual void UnregisterNotifyCB();
    virtual long ZolToutPush(ZOL_TOUT_OUTF fn) = 0;
    // 0 is success and BML_ZOL_ABORTED an abort; after any other value the facade asks for the
    // error state.
    virtual int ZolExecuteStr(const char* szStmt, int bLog, char** pszTimestamp) = 0;
    virtual bool ZolImportNamedArray(const char* szName, ZOL_VARIABLE* var, int bCopy) = 0;
    virtual ZOL_VPTR ZolGetVar(const char* szName, int bCreate, int bNoCopy) = 0;
    virtual void* ZolMemAlloc(ZOL_MEMINT n) = 0;
    virtual void ZolMemFree(void* p) = 0;
    virtual long ZolMessageResetSysvErrorState() = 0;
    // The same path with logging off and no timestamp wanted, so a subclass need only override
    // ZolExecuteStr.
    virtual int SilentExecuteStr(const char* szStmt) { return ZolExecuteStr(szStmt, 0, nullptr); }

    bool HasOutputCB() const { return m_bOutputReg; }
    bool HasFreeCB() const { return m_bFreeReg; }
    bool HasNotifyCB() const { return m_bNotifyReg; }

    // While this is null the facade falls back on its own control.
    CBmlControl* GetBmlControl() const { return m_pBmlControl; }
    void SetBmlControl(CBmlControl* p);  // takes ownership
    bool IsAbortRequested() const { return m_bAbortRequested.load(); }

    // Class-wide delivery.
    static void ZOLOutputCB(const char* szProcName, const char* text);
    static void ZOLOutputCBZolInProc(int flags, char* text, int len);
    static void ZOLMemFreeCB(UCHAR* data);
    static void ZOLNotifyCB(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2);
    static void ZOLNotifyCBZolInProc(ZOL_HVID hvid, const char* s1, const char* s2);

    // The calling thread's call was refused because another call held the
    // interpreter (kept per thread: the object's error record may be another
    // thread's call's).
    static void NoteRefusedBusy(bool b);
    static bool RefusedBusy();

    static CClientCBSlot& OutputSlot();
    static CClientCBSlot& FreeSlot();
    static CClientCBSlot& NotifySlot();
    static char s_szZolDir[1024];

protected:
    // Atomic because one thread may abort while another is executing.
    std::atomic<int> m_ExecState;
    std::atomic<int> m_bLatchExecState;
    std::atomic<bool> m_bAbortRequested;
    char m_szErr[ZOLACCESS_ERR_SIZE];
    // Owned: replaced by SetBmlControl and deleted by the destructor.
    CBmlControl* m_pBmlControl;
    bool m_bReleaseCalled;

private:
    // True exactly while this object holds a registration in the slot. The flags are plain bools,
    // so registering and unregistering one object must not run at the same time on two threads.
    bool m_bOutputReg = false;
    bool m_bFreeReg = false;
    bool m_bNotifyReg = false;
};

// The extra operations of an interactive server session: terminal answers, recall and debugging.
// The facade reports a negative result as a failure and takes the text from the matching
// CZolAccess. A wrapper without this view refuses such calls.
class CZolInteractiveAccess {
public:
    virtual ~CZolInteractiveAccess();
    virtual int SetTTYDims(int lines, int columns) = 0;
    // The list and its strings become transaction memory that is released with free, so an
    // implementation must allocate them with malloc or a relative of it. The count goes to nIDs.
    virtual char** GetChromoIDs(ZOL_BML_CHROMOIDS_TYPE type, int* nIDs) = 0;
    virtual char** GetRecallHistory(int timestamp, int* nCmds) = 0;
    // Unlike the two lists above, the facade does not track this text.
    virtual char* GetRecallBuffer(int back, int timestamp) = 0;
    virtual int ClearRecallHistory() = 0;
    virtual bool RegisterCmdNoticeCB(ZOLINTERACTIVEACCESS_CMDNOTICE_CB fn);
    virtual void UnregisterCmdNoticeCB();
    virtual int AnswerExitConfirm(int exit_ok) = 0;
    virtual int AnswerResetSessionConfirm(int reset_ok) = 0;
    virtual int AnswerMoreQuery(ZOL_BML_MORE_RSP_TYPE rsp) = 0;
    virtual int AnswerGetKeyboard(const char* key) = 0;
    virtual int AnswerReadIOLine(const char* line) = 0;
    virtual int AnswerReadProgramLine(const char* line) = 0;
    virtual int AnswerModalMessage() = 0;
    virtual int DbgUpdateBreakpoints(const char* file, ZOL_BML_BREAKPOINT_INFO* bps, int count,
                                     int clearAll) = 0;
    virtual int DbgGetStackInfo(IBmlDbgStack** pp, int maxFrames, int bForceGetAll) = 0;
    virtual int DbgGetVarInfoSysvars(IBmlDbgHeapSysvars** pp, int bForceGetAll) = 0;
    virtual int DbgGetVarInfoHeap(IBmlDbgHeapSysvars** pp, int bForceGetAll) = 0;
    virtual int DbgSetDisplayIndex(ZOL_LONG64 varCookie, const char* index) = 0;
    virtual int DbgSetValue(ZOL_LONG64 varCookie, const char* value) = 0;
    // Called for a notice when the wrapper has no client callback of its own.
    virtual int DefaultCmdNoticeHandler(int notice) = 0;

    // Tells of this object only, while HaveCmdNoticeCB looks at the shared slot.
    bool HasOwnCmdNoticeCB() const { return m_bCmdNoticeReg; }
    static void ZOLCmdNoticeCB(const char* szProcName, int notice, void* data);
    static bool HaveCmdNoticeCB();
    static CClientCBSlot& CmdNoticeSlot();

private:
    bool m_bCmdNoticeReg = false;
};

// Server access before the out-of-process channel exists: every start fails
// with a clear error instead of pretending to run anything.
class CZolOpsUnavailable : public CZolAccess {
public:
    CZolOpsUnavailable();
    bool Initialize(const char* szProcName, CBmlControl* pControl) override;
    // Nothing was started, so recording the call is enough for IsCleanRelease.
    void Release() override { m_bReleaseCalled = true; }
    void DoGarbageCollection() override {}
    void ResetZolErrorState() override {}
    // Not null here, so a failed start has a message to show.
    ZOL_SYS_ERROR_STATE* GetZolErrorState() override { return &m_errstate; }
    int AttachObject(const char*, ZOL_HVID) override { return -1; }
    void AbortZolActivity() override {}
    long ZolToutPush(ZOL_TOUT_OUTF) override { return -1; }
    int ZolExecuteStr(const char* szStmt, int bLog, char** pszTimestamp) override;
    bool ZolImportNamedArray(const char*, ZOL_VARIABLE*, int) override { return false; }
    ZOL_VPTR ZolGetVar(const char*, int, int) override { return nullptr; }
    void* ZolMemAlloc(ZOL_MEMINT) override { return nullptr; }
    void ZolMemFree(void*) override {}
    long ZolMessageResetSysvErrorState() override { return -1; }

private:
    void Fill();
    // Its message points at the inherited m_szErr; Fill sets the two together.
    ZOL_SYS_ERROR_STATE m_errstate;
};

// The extern gives the constant external linkage; a namespace-scope const is otherwise private to
// its source file.
extern const char* const kSzOpsUnavailable;
