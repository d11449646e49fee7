// The server client of the development context: every notice a development
// environment needs, answers to the server's questions (the client's or the
// defaults), identifier lists, recall history, breakpoints and debugger views.
#pragma once

#include <string.h>
#include <zolops/zol_ops.h>

#include <atomic>

#include "BmlDbgViews.h"
#include "ZolOpsClient.h"

#define OPSINTERACTIVE_RBUF_SIZE 4096

class CZolOpsInteractive : public CZolOpsClient, public CZolInteractiveAccess {
public:
    CZolOpsInteractive();
    // Hands the interactive part to the caller (the wrapper's m_pZolInteractive).
    explicit CZolOpsInteractive(CZolInteractiveAccess** out);
    ~CZolOpsInteractive() override;

    void Init() override;
    int ConnectWithOpsClient() override;

    // Server client overrides.
    int CreateOpsServerProcess(CBmlControl* pControl) override;
    int CreateOps_SetInitData(const ZOL_OPS_RSP_T* notices, int count, CBmlControl* pControl) override;
    int HandleOpsCmdResponse(const char* szCmd) override;
    void HandleAsyncOpsRSP() override;
    void ResetZolErrorState() override;

    // Interactive operations.
    int SetTTYDims(int lines, int columns) override;
    char** GetChromoIDs(ZOL_BML_CHROMOIDS_TYPE type, int* nIDs) override;
    char** GetRecallHistory(int timestamp, int* nCmds) override;
    char* GetRecallBuffer(int back, int timestamp) override;
    int ClearRecallHistory() override;
    int AnswerExitConfirm(int exit_ok) override;
    int AnswerResetSessionConfirm(int reset_ok) override;
    int AnswerMoreQuery(ZOL_BML_MORE_RSP_TYPE rsp) override;
    int AnswerGetKeyboard(const char* key) override;
    int AnswerReadIOLine(const char* line) override;
    int AnswerReadProgramLine(const char* line) override;
    int AnswerModalMessage() override;
    int DbgUpdateBreakpoints(const char* file, ZOL_BML_BREAKPOINT_INFO* bps, int count,
                             int clearAll) override;
    int DbgGetStackInfo(IBmlDbgStack** pp, int maxFrames, int bForceGetAll) override;
    int DbgGetVarInfoSysvars(IBmlDbgHeapSysvars** pp, int bForceGetAll) override;
    int DbgGetVarInfoHeap(IBmlDbgHeapSysvars** pp, int bForceGetAll) override;
    int DbgSetDisplayIndex(ZOL_LONG64 varCookie, const char* index) override;
    int DbgSetValue(ZOL_LONG64 varCookie, const char* value) override;
    int DefaultCmdNoticeHandler(int notice) override;

    // Writes a fetched variable into the transfer segment, in scalar-only form here.
    using CZolOpsClient::GetOpsZolVar_PersistVar;
    virtual int AnswerCompileErrConfirm();
    virtual int HandleDefaultOpsAnswer(ZOL_OPS_RSP_T code);
    virtual int DbgGetVarInfoHeapSysvars(CBmlDbgHeapSysvars* view,
                                         ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec, int bForceGetAll);
    virtual int ProcessStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec, int force);
    virtual int ProcessFrame(CBmlDbgFrame* view, ZOL_OPS_FRAMEINFO_T* rec, int force);
    virtual int ProcessVarInfo(CBmlDbgVarInfo* view, ZOL_OPS_VARINFO_T* rec, int force);
    virtual int ProcessHeapSysvar(CBmlDbgHeapSysvars* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                                  int force);
    // Requests the stack, heap and system variables and delivers each view
    // that changed as notice -1, -2 or -3.
    virtual int GetFireDebugStackHeapSysvarInfo();

    // The longest the compile-error start waits for the output thread.
    static int s_msCompileErrOutputWait;

protected:
    // Development clients fetch variables in scalar-only form.
    int PersistScalarsOnly() const override { return 1; }

    CZolInteractiveAccess* m_pZolInteractive;
    char m_rbuf[OPSINTERACTIVE_RBUF_SIZE];
    // Set by the answering thread and reset by the command thread.
    std::atomic<int> m_iretAnswer;
    int m_bNeedDebugSendReset;
    int m_bNeedShowCompileErrEnd;
    int m_bShowCompileErrStart;
    ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR m_rspdataShowCompileErr;
    CBmlDbgStack m_DbgStack;
    CBmlDbgHeapSysvars m_DbgHeapvars;
    CBmlDbgHeapSysvars m_DbgSysvars;

private:
    void Fail(const char* text) { SetErr(-1, text); }
    // Each request starts without the error of an earlier one, so that an
    // empty result is not mistaken for a failure.
    void ClearErr() {
        memset(&m_ZOLerrstate, 0, sizeof m_ZOLerrstate);
        m_szErr[0] = '\0';
    }
    // The channel when a command can be sent; otherwise the error is set.
    ZOL_OPS_STATE_PTR Channel();
    void Deliver(int code, void* data);
    int HandleQuestion(ZOL_OPS_RSP_T code);
    int HandleCompileErr();
    void WaitForCompileErrOutput();
    int Answered(int ok, const char* op);
    // Reads a list of names or lines after its response; null with *count -1
    // on failure, everything read so far freed.
    char** ReadXDataList(int n, bool ids, int* count);
    template <class Send>
    int Request(const char* cmd, int bKeepParked, Send send);
    int SetVarText(ZOL_LONG64 varCookie, const char* text, bool dispIdx);
    const CBmlDbgVarInfo* FindVarCookie(const void* cookie) const;
};
