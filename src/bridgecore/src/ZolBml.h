// The bridge facade: one process-wide object behind every C entry point and
// every operation of IZOLInteractive.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "BmlControl.h"
#include "Wrappers.h"
#include "TransactionInfo.h"
#include "ZolSession.h"
#include "bridgecore/IZOLInteractive.h"
#include "common/ClientCBs.h"
#include "common/ThreadMutex.h"

// Declares the bridge's central class together with the state its calls share: the wrapper table,
// the session manager, the output callbacks and the last error. Clients name a wrapper by its
// cookie, while code that has already looked it up passes a CWrapperInfo pointer. Results flow
// back the other way, from the server through the callback handlers, which are given a process
// name instead of a cookie. Errors are kept twice, once for the calling thread and once for the
// process. Several mutexes split the state, so holding one gives no right to data kept under
// another.
#define BML_ERR_SIZE 4096

// The facade's error code. Calls on several threads fail at once: a call
// reads back the code its own thread set last (load()), while the
// process-wide code that ZOL_BML_GetLastError reports is kept as well.
class CBmlErrno {
public:
    // Can differ from shared(): if thread A sets 5 and thread B then sets 7, load() on A still
    // gives 5 while shared() gives 7.
    int load() const;
    // Lets a failure be recorded as a plain assignment of an int. There is no conversion back to
    // int, so a reader has to choose between load() and shared().
    CBmlErrno& operator=(int code);
    // Takes no lock, so the code read here may belong to a later failure than a text fetched
    // separately. Use CZolBml::GetSharedLastError when code and text must match.
    int shared() const { return m_shared.load(); }

private:
    std::atomic<int> m_shared{0};
};

// Methods marked override can be reached through an IZOLInteractive pointer, and their signatures
// must stay in step with that interface. The others are not part of it and need the concrete
// object.
class CZolBml : public IZOLInteractive {
public:
    CZolBml();
    // Members are destroyed in reverse order of declaration, so m_vReleasers goes first and
    // m_mtxBML last. No release thread may still be running by then, or it would use members that
    // are already gone.
    virtual ~CZolBml();
    // A copy would split the wrapper table and error state in two. The mutex, atomic and thread
    // members could not be copied anyway.
    CZolBml(const CZolBml&) = delete;
    CZolBml& operator=(const CZolBml&) = delete;

    // ---- life cycle, wrappers, sessions ----
    int Initialize(BML_INIT_DATA* pInit);
    int ExternalInitialize(BML_INIT_DATA* pInit);
    void Release();
    void ExternalRelease() { Release(); }
    // Returns the cookie that InitWrapper and StartZolWrapper take, so this step has to come
    // first. CreateZolProcess differs in taking the init data in the same call.
    ZOL_BML_COOKIE_T CreateWrapper(const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags, const char* szProc);
    int InitWrapper(ZOL_BML_COOKIE_T cookie, BML_INIT_DATA* pInit);
    int StartZolWrapper(ZOL_BML_COOKIE_T cookie);
    ZOL_BML_COOKIE_T RegisterWrapper(const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                                     const char* szProc);
    int ReleaseWrapper(ZOL_BML_COOKIE_T cookie);
    const char* GetObjVariableName(ZOL_BML_COOKIE_T cookie);
    int CreateVarName(char* buf, int size, int bObj, CWrapperInfo* w);

    // ---- IZOLInteractive ----
    ZOL_BML_COOKIE_T CreateZolProcess(const char* szProcName, BML_INIT_DATA* pInit) override;
    int DestroyZolProcess(ZOL_BML_COOKIE_T cookie) override;
    ZOL_BML_COOKIE_T CreateZolInstance(const char* szProcName, BML_INIT_DATA* pInit) override;
    int StartZolInstance(ZOL_BML_COOKIE_T cookie) override;
    int DestroyZolInstance(ZOL_BML_COOKIE_T cookie) override;
    int BeginTransaction(ZOL_BML_COOKIE_T cookie) override;
    int EndTransaction(ZOL_BML_COOKIE_T cookie) override;
    int SetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar, ZOL_VARIABLE* var) override;
    ZOL_VPTR GetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar) override;
    int ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, char** pszTimestamp) override;
    int SilentExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, char** pszTimestamp) override;
    int Abort(ZOL_BML_COOKIE_T cookie) override;
    // The calling thread's own last error: what its last call produced.
    const char* GetLastError(ZOL_BML_ERRCODE_T* errCode) override;
    // The process-wide last error of any thread, copied whole under its lock
    // (valid until the calling thread's next call of this).
    const char* GetSharedLastError(ZOL_BML_ERRCODE_T* errCode);
    // Takes no cookie: output callbacks are held for the whole bridge in m_vOutputCBs, whereas a
    // command notice callback belongs to one wrapper.
    void RegisterOutputCallback(BML_OUTPUT_CB cb) override;
    void UnregisterOutputCallback(BML_OUTPUT_CB cb) override;
    // The callback and userData are one pair under m_mtxCmdNoticeCB. Changing them separately
    // could let a notice call the new function with the old data.
    void RegisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB cb, void* userData) override;
    void UnregisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB cb) override;
    int SetTTYDims(ZOL_BML_COOKIE_T cookie, int lines, int col) override;
    char** GetChromoIDs(ZOL_BML_COOKIE_T cookie, ZOL_BML_CHROMOIDS_TYPE typeID, int* nIDs) override;
    char** GetRecallHistory(ZOL_BML_COOKIE_T cookie, int timestamp, int* nCmds) override;
    char* GetRecallBuffer(ZOL_BML_COOKIE_T cookie, int back, int timestamp) override;
    int ClearRecallHistory(ZOL_BML_COOKIE_T cookie) override;
    int AnswerExitConfirm(ZOL_BML_COOKIE_T cookie, int exit_ok) override;
    int AnswerResetSessionConfirm(ZOL_BML_COOKIE_T cookie, int reset_ok) override;
    int AnswerMoreQuery(ZOL_BML_COOKIE_T cookie, ZOL_BML_MORE_RSP_TYPE rsp) override;
    int AnswerGetKeyboard(ZOL_BML_COOKIE_T cookie, const char* key) override;
    int AnswerReadIOLine(ZOL_BML_COOKIE_T cookie, const char* line) override;
    int AnswerReadProgramLine(ZOL_BML_COOKIE_T cookie, const char* line) override;
    int AnswerModalMessage(ZOL_BML_COOKIE_T cookie) override;
    int DbgUpdateBreakpoints(ZOL_BML_COOKIE_T cookie, const char* file, ZOL_BML_BREAKPOINT_INFO* bps,
                             int count, int clearAll) override;
    int DbgGetStackInfo(ZOL_BML_COOKIE_T cookie, IBmlDbgStack** ppStack, int maxFrames,
                        int bForceGetAll) override;
    int DbgGetVarInfoSysvars(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo, int bForceGetAll) override;
    int DbgGetVarInfoHeap(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo, int bForceGetAll) override;
    int DbgSetDisplayIndex(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* index) override;
    int DbgSetValue(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* value) override;

    // ---- statements, errors, callbacks ----
    int ExternalExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement);
    int InternalExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, int bLog,
                              char** pszTimestamp);
    void HandleZolError(ZOL_BML_COOKIE_T cookie);
    void ResetErrorInfo(ZOL_BML_COOKIE_T cookie);
    void RegisterNotifyCallback(ZOL_BML_COOKIE_T cookie, BML_NOTIFY_CB cb);
    void UnregisterNotifyCallback(ZOL_BML_COOKIE_T cookie);
    void RegisterIMSCallback(ZOL_BML_COOKIE_T cookie, BML_IMS_CB cb, unsigned long subFlags);
    void UnregisterIMSCallback(ZOL_BML_COOKIE_T cookie);

    // ---- asynchronous commands ----
    int ACM_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szACM, ZOL_BML_COOKIE_T* pCookieACM);
    int ACM_GetStatus(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM, ZOL_BML_ACMSTATUS_T* pStatus);
    // Asks by command cookie, because GetLastError describes the calling thread's own last call
    // and not a command that runs asynchronously.
    const char* ACM_GetLastError(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM,
                                 ZOL_BML_ERRCODE_T* pErr);
    int ACM_Abort(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM);
    void ACM_RegisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie, ACM_CMDONE_CB cb, void* userData);
    void ACM_UnregisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie);

    // ---- variables, memory and objects ----
    int CreateZolVar(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_VARIABLE* var, int flags);
    int ImportArray(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_VARIABLE* var, int flags);
    ZOL_VPTR GetZolVar(ZOL_BML_COOKIE_T cookie, const char* szName);
    int VarCopy(ZOL_BML_COOKIE_T cookie, ZOL_VARIABLE* dst, ZOL_VARIABLE* src, CZolParm* parm);
    int DelZolVar(ZOL_BML_COOKIE_T cookie, const char* szName, int bObj);
    int TrackZolVar(ZOL_BML_COOKIE_T cookie, int* pIndex, const char* szName, int nParm, int bObj, int bInOut,
                    int type, int flags);
    int GetFirstParm(ZOL_BML_COOKIE_T cookie, int start, CZolParms::iterator* pIt, int* pSize);
    int TrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p, int bWarnOnRelease);
    int UntrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p);
    int IsTrackMemAlloc(ZOL_BML_COOKIE_T cookie, void* p);
    int IsAllocFreeCB(ZOL_BML_COOKIE_T cookie, void* p);
    int ReleaseMemAlloc(ZOL_BML_COOKIE_T cookie, void* p);
    void ResetTransactionInfo(ZOL_BML_COOKIE_T cookie);
    int AppendCmdWithInArgs(ZOL_BML_COOKIE_T cookie, int* pStart, char* buf, int cap, int bFunc, int argc,
                            ZOL_VPTR* argv, int* argp, int bExistingParms);
    int ProcessFuncResults(ZOL_BML_COOKIE_T cookie, const char* szResult, ZOL_VPTR* vpResults);
    int ProcessOutArgs(ZOL_BML_COOKIE_T cookie, int start, const char* szMethod, int argc, ZOL_VPTR* argv);
    void HandleSetCurrentCursorNotify(CWrapperInfo* w, const char* szName, const char* szCursor);
    void SetOSCursor(CWrapperInfo* w);
    // The inverse of CursorStrToGr. A cursor added to one of the two has to be added to the other,
    // or it will not survive a round trip.
    static const char* GrCursorToStr(int code);
    static int CursorStrToGr(const char* name);
    void* AllocateMemory(ZOL_BML_COOKIE_T cookie, unsigned int size);
    void ReleaseMemory(ZOL_BML_COOKIE_T cookie, void* p);
    int CreateObject(ZOL_BML_COOKIE_T cookie, int argc, ZOL_VPTR* argv, int* argp, int zolInitData,
                     long windowId, const char* szWindowKeywords);
    int DestroyObject(ZOL_BML_COOKIE_T cookie);
    ZOL_LONG ObjRefCookie2Hvid(ZOL_BML_COOKIE_T cookieClient, ZOL_BML_COOKIE_T cookieObjRef);
    int AttachObject(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_HVID hvid);
    int OnEvent(ZOL_BML_COOKIE_T cookie, BmlEvent* pEvent);
    int CallMethod(ZOL_BML_COOKIE_T cookie, const char* szMethod, int argc, ZOL_VPTR* argv, int* argp,
                   ZOL_VPTR* vpResults);
    int SetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp, int argc, ZOL_VPTR* argv, int* argp);
    // Returns the value itself, so unlike SetProperty it has no int result to carry an error code.
    ZOL_VPTR GetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp);

    // ---- handlers reached through the trampolines ----
    void ZolOutputCB(const char* szProcName, const char* text);
    // The only one of these handlers that is given no process name, so its data pointer is all it
    // has to work from.
    int SetMemFreeCB(void* data);
    void ZolNotifyCB(const char* szProcName, ZOL_HVID hvid, const char* s1, const char* s2);
    void ZOLCmdNoticeCB(const char* szProcName, int notice, void* data);

    // ---- control queries ----
    CBmlControl* ControlOf(CWrapperInfo* w);
    int IsControlContext(CWrapperInfo* w, int ctx);
    int IsControlSet(CWrapperInfo* w, int id);
    int IsControlEnabled(CWrapperInfo* w, int id);
    int IsControlDisabled(CWrapperInfo* w, int id);
    int GetControlDataInt(CWrapperInfo* w, int id);
    int DoDebugOutput(CWrapperInfo* w);
    int DoCommandEcho(CWrapperInfo* w);

    // A snapshot read without m_mtxInit: another thread may initialize or release the bridge right
    // after it returns.
    bool IsInitialized() const { return m_bmlInitialized.load(); }

private:
    int LazyInit();
    // Takes code and text together, so that both describe the same failure.
    void SetError(int code, const char* text);
    // Static because the text belongs to the calling thread and not to the object, so reading it
    // does not need m_mtxErr.
    static const char* OwnErrorText();
    int CookieError();
    // The tracking record of a wrapper, under m_mtxBML; errors set on failure.
    CTransactionInfo* TransOf(ZOL_BML_COOKIE_T cookie);
    // The wrapper's object variable, or -1 and an error when it has none.
    int NeedObject(CWrapperInfo* w);
    CWrapperInfo* InteractiveWrapper(ZOL_BML_COOKIE_T cookie);
    void TakeInteractiveError(CWrapperInfo* w);
    char** TrackList(CWrapperInfo* w, char** list, const int* n);
    void UndoRegistrations(CWrapperInfo* w);
    void DoneWithInProcStartError(CWrapperInfo* w);
    // Releases and deletes a wrapper already out of the table; on a server's
    // own thread (a callback) on a thread of its own, since the release waits
    // for that thread to end.
    void FinishRelease(CWrapperInfo* w);
    // Must not run on a release thread, since a thread cannot join itself, nor with a lock held
    // that a pending release still needs, since neither side could then go on.
    void JoinReleasers();

    // A record obtained from TransOf is to be used only while this is held; once it is dropped,
    // another thread may change or release the wrapper.
    CThreadMutex m_mtxBML;
    CBmlControl* m_pBmlControl;
    // Atomic so that IsInitialized can read it without taking a lock.
    std::atomic<bool> m_bmlInitialized;
    CBmlErrno m_errno;
    // Process-wide text, under m_mtxErr; a thread's own text is OwnErrorText().
    char m_szErr[BML_ERR_SIZE];
    // A wrapper is taken out of this table before FinishRelease deletes it, so that no new lookup
    // can find one that is going away.
    CWrapperObjs m_mapWrappers;
    CZolSessionManager m_zolSessionMgr;
    CClientCBs m_vOutputCBs;
    // Recursive, so a thread already inside initialization can take it again without blocking
    // itself. Other threads get in only after every one of its locks has been undone.
    std::recursive_mutex m_mtxInit;
    // Separate from m_mtxBML, so an error can be recorded while the wrapper lock is held. It is
    // not recursive: code that holds it must not call anything that locks it again.
    std::mutex m_mtxErr;
    std::mutex m_mtxCmdNoticeCB;  // each wrapper's notice callback and its data
    std::mutex m_mtxReleasers;
    // Each thread has to be joined before its entry is destroyed or overwritten, because
    // destroying a std::thread that is still joinable ends the process through std::terminate.
    std::vector<std::thread> m_vReleasers;
};

// A global with a constructor: its order relative to globals of other source files is not fixed,
// so their initializers must not rely on it being ready.
extern CZolBml theBml;
// Load it once into a local and test and use that copy; two separate loads may give different
// pointers if another thread stores in between.
extern std::atomic<CZolBml*> g_theBml;
