// Wrapper records (one per cookie) and their table.
#pragma once

#include <map>
#include <vector>

#include "TransactionInfo.h"
#include "ZolAccess.h"
#include "bridgecore/bml.h"
#include "common/ThreadMutex.h"

#define MAX_EXECSTR_SIZE 4096
#define MAX_VARNAME_SIZE 256

class CWrapperInfo {
public:
    CWrapperInfo(ZOL_BML_COOKIE_T cookie, const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                 const char* szProc);
    ~CWrapperInfo();
    CWrapperInfo(const CWrapperInfo&) = delete;
    CWrapperInfo& operator=(const CWrapperInfo&) = delete;

    int SetZolObjName(const char* name);
    int SetZolObjInfo(ZOL_HVID hvid, const char* name);
    void ClearZolObjInfo();
    const char* GetZolObjIdent() const { return m_szZolObjIdent; }

    ZOL_BML_COOKIE_T m_cookie = 0;
    char* m_szZolObjIdent = nullptr;
    char* m_szProcName = nullptr;
    ZOL_BML_OPSCONTROL_FLAGS_T m_OPSControlFlags = 0;
    bool m_bInProc = true;
    ZOL_HVID m_hvid = 0;
    ZOL_HVID m_hvidAttachWindow = 0;
    char* m_szZolObjName = nullptr;
    char m_szExecStr[MAX_EXECSTR_SIZE] = {};
    int m_grCursor = 8;
    bool m_bCursorIn = false;
    BML_NOTIFY_CB m_pNotifyCB = nullptr;
    BML_IMS_CB m_pIMSCB = nullptr;
    unsigned int m_dwIMS = 0;
    ACM_CMDONE_CB m_pACMDoneCB = nullptr;
    void* m_udataACMDone = nullptr;
    BML_CMDNOTICE_CB m_pCmdNoticeCB = nullptr;
    void* m_udataCmdNoticeCB = nullptr;
    CZolAccess* m_pZolAccess = nullptr;
    CZolInteractiveAccess* m_pZolInteractive = nullptr;
    CTransactionInfo* m_pTransInfo = nullptr;
    // The wrapper is counted on its session (undone exactly once).
    bool m_bTracked = false;
};

// Cookie-ordered table. Its own lock keeps it valid for callback threads,
// which look wrappers up without the facade mutex.
class CWrapperObjs {
public:
    CWrapperObjs() { m_mutex.Initialize(); }
    ~CWrapperObjs() { Reset(); }

    int AddWrapperObj(ZOL_BML_COOKIE_T cookie, const char* szIdent, ZOL_BML_OPSCONTROL_FLAGS_T flags,
                      const char* szProc);
    // Removes the wrapper from the table and hands it to the caller (null
    // when unknown), who releases and deletes it.
    CWrapperInfo* TakeWrapperObj(ZOL_BML_COOKIE_T cookie);
    CWrapperInfo* GetWrapper(ZOL_BML_COOKIE_T cookie);
    CTransactionInfo* GetTransInfo(ZOL_BML_COOKIE_T cookie);
    size_t GetCount();
    void Reset();
    CWrapperInfo* GetWrapperHvid(const char* szProc, ZOL_HVID hvid);
    ZOL_BML_COOKIE_T GetCookieForProcName(const char* szProc);
    // Cookies in order, for walks that call out of the table.
    std::vector<ZOL_BML_COOKIE_T> Cookies();
    // Every wrapper's session tracking is forgotten (the sessions are gone).
    void ForgetTracking();

private:
    std::map<ZOL_BML_COOKIE_T, CWrapperInfo*> m_map;
    CThreadMutex m_mutex;
};
