// Access to the interpreter core linked into the client's own process. All
// in-process wrappers share that one interpreter.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "ZolAccess.h"

class CZolInProc : public CZolAccess {
public:
    CZolInProc();
    ~CZolInProc() override;

    bool Initialize(const char* szProcName, CBmlControl* pControl) override;
    void Release() override;
    void DoGarbageCollection() override {}
    void ResetZolErrorState() override;
    ZOL_SYS_ERROR_STATE* GetZolErrorState() override;
    int AttachObject(const char* szName, ZOL_HVID hvid) override;
    void AbortZolActivity() override;
    long ZolToutPush(ZOL_TOUT_OUTF fn) override;
    int ZolExecuteStr(const char* szStmt, int bLog, char** pszTimestamp) override;
    bool ZolImportNamedArray(const char* szName, ZOL_VARIABLE* var, int bCopy) override;
    ZOL_VPTR ZolGetVar(const char* szName, int bCreate, int bNoCopy) override;
    void* ZolMemAlloc(ZOL_MEMINT n) override;
    void ZolMemFree(void* p) override;
    long ZolMessageResetSysvErrorState() override;

    int ConnectWithZol();
    void* ZolThreadAssertMain(void* p) { return ZOL_ThreadAssertMain(p); }
    static void ZOLExitDoneCBInProc();

    // The core can be used: started and not cleaned up by an EXIT.
    static bool CoreUsable();
    static int LiveCount() { return s_refcnt.load(); }
    static bool NeedsInit() { return s_bNeedInitInProcZol.load(); }

    // One caller at a time in the shared core: a thread claims it for a call
    // and may claim it again inside (callbacks run on that thread); another
    // thread's call meanwhile is refused as busy. Aborts go past it.
    class CCoreClaim {
    public:
        explicit CCoreClaim(CZolInProc* p);
        ~CCoreClaim();
        CCoreClaim(const CCoreClaim&) = delete;
        CCoreClaim& operator=(const CCoreClaim&) = delete;
        explicit operator bool() const { return m_held; }

    private:
        bool m_held;
    };

private:
    static std::recursive_mutex& LifeMutex();
    // Another thread is in the core: BML_ZOL_BUSY, noted for the calling
    // thread only (the object's record may be that thread's call's).
    int RefuseBusy();
    void FillErrState(int code, const char* text);
    bool Fail(const char* text);

    ZOL_SYS_ERROR_STATE m_ZOLerrstate;
    // The text of the core's error as last copied (GetZolErrorState).
    std::string m_strCoreErr;
    bool m_bReleased = false;

    static std::atomic<int> s_refcnt;
    static std::atomic<bool> s_bNeedInitInProcZol;
    static std::atomic<bool> s_bZolExitOccurred;
    static bool s_bOutputPushed;
    static void (*pZOL_UicbRegBMLNotify)(ZOL_UICB_BML_NOTIFY);
    static std::mutex s_mtxCore;
    static std::thread::id s_coreOwner;
    static const CZolInProc* s_pCoreClient;
    static int s_coreDepth;
};

// Makes the calling thread the interpreter's main thread for its lifetime.
class CZolThreadAssertMain {
public:
    explicit CZolThreadAssertMain(CZolInProc* p) : m_pinprocZol(p) {
        m_pvCurrThid = p ? p->ZolThreadAssertMain(nullptr) : nullptr;
    }
    ~CZolThreadAssertMain() {
        if (m_pvCurrThid && m_pinprocZol) m_pinprocZol->ZolThreadAssertMain(&m_pvCurrThid);
    }
    CZolThreadAssertMain(const CZolThreadAssertMain&) = delete;
    CZolThreadAssertMain& operator=(const CZolThreadAssertMain&) = delete;

private:
    void* m_pvCurrThid;
    CZolInProc* m_pinprocZol;
};
