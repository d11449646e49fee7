// The interface the development layer reaches the bridge through; handed out
// by ZOL_BML_Initialize in the development context.
#pragma once

#include "bridgecore/bml.h"

// Declared only, since the interface passes pointers to them; code that reads a view needs
// BmlDbg.h as well.
class IBmlDbgStack;
class IBmlDbgHeapSysvars;

// Callers reach these operations through the virtual table, so inserting or moving one shifts the
// slots and breaks callers built against the old order. There is no virtual destructor, so a
// holder must not delete the object through this pointer.
class IZOLInteractive {
public:
    virtual ZOL_BML_COOKIE_T CreateZolProcess(const char* szProcName, BML_INIT_DATA* pInit) = 0;
    virtual int DestroyZolProcess(ZOL_BML_COOKIE_T cookie) = 0;
    virtual ZOL_BML_COOKIE_T CreateZolInstance(const char* szProcName, BML_INIT_DATA* pInit) = 0;
    virtual int StartZolInstance(ZOL_BML_COOKIE_T cookie) = 0;
    virtual int DestroyZolInstance(ZOL_BML_COOKIE_T cookie) = 0;
    virtual int BeginTransaction(ZOL_BML_COOKIE_T cookie) = 0;
    virtual int EndTransaction(ZOL_BML_COOKIE_T cookie) = 0;
    virtual int SetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar, ZOL_VARIABLE* var) = 0;
    virtual ZOL_VPTR GetZolVariable(ZOL_BML_COOKIE_T cookie, const char* szVar) = 0;
    virtual int ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement, char** pszTimestamp) = 0;
    virtual int SilentExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement,
                                    char** pszTimestamp) = 0;
    virtual int Abort(ZOL_BML_COOKIE_T cookie) = 0;
    virtual const char* GetLastError(ZOL_BML_ERRCODE_T* errCode) = 0;
    // No cookie is given here; the callback receives one with each text, which tells the sources
    // apart.
    virtual void RegisterOutputCallback(BML_OUTPUT_CB cb) = 0;
    virtual void UnregisterOutputCallback(BML_OUTPUT_CB cb) = 0;
    // userData comes back as the last argument of the callback. Unregistering names just the
    // cookie and the function, so userData plays no part there.
    virtual void RegisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB cb, void* userData) = 0;
    virtual void UnregisterCmdNoticeCallback(ZOL_BML_COOKIE_T cookie, BML_CMDNOTICE_CB cb) = 0;
    virtual int SetTTYDims(ZOL_BML_COOKIE_T cookie, int lines, int col) = 0;
    virtual char** GetChromoIDs(ZOL_BML_COOKIE_T cookie, ZOL_BML_CHROMOIDS_TYPE typeID, int* nIDs) = 0;
    virtual char** GetRecallHistory(ZOL_BML_COOKIE_T cookie, int timestamp, int* nCmds) = 0;
    virtual char* GetRecallBuffer(ZOL_BML_COOKIE_T cookie, int back, int timestamp) = 0;
    virtual int ClearRecallHistory(ZOL_BML_COOKIE_T cookie) = 0;
    virtual int AnswerExitConfirm(ZOL_BML_COOKIE_T cookie, int exit_ok) = 0;
    virtual int AnswerResetSessionConfirm(ZOL_BML_COOKIE_T cookie, int reset_ok) = 0;
    virtual int AnswerMoreQuery(ZOL_BML_COOKIE_T cookie, ZOL_BML_MORE_RSP_TYPE rsp) = 0;
    virtual int AnswerGetKeyboard(ZOL_BML_COOKIE_T cookie, const char* key) = 0;
    virtual int AnswerReadIOLine(ZOL_BML_COOKIE_T cookie, const char* line) = 0;
    virtual int AnswerReadProgramLine(ZOL_BML_COOKIE_T cookie, const char* line) = 0;
    virtual int AnswerModalMessage(ZOL_BML_COOKIE_T cookie) = 0;
    // The array has no end marker, so count must match the entries in bps.
    virtual int DbgUpdateBreakpoints(ZOL_BML_COOKIE_T cookie, const char* file, ZOL_BML_BREAKPOINT_INFO* bps,
                                     int count, int clearAll) = 0;
    // The view handed back through ppStack belongs to the bridge and lasts until the next request
    // of this kind on the same wrapper, so copy what must live longer.
    virtual int DbgGetStackInfo(ZOL_BML_COOKIE_T cookie, IBmlDbgStack** ppStack, int maxFrames,
                                int bForceGetAll) = 0;
    // Shares its view type with the heap request below; IsHeapVars on the view tells the two
    // apart.
    virtual int DbgGetVarInfoSysvars(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo,
                                     int bForceGetAll) = 0;
    virtual int DbgGetVarInfoHeap(ZOL_BML_COOKIE_T cookie, IBmlDbgHeapSysvars** ppInfo, int bForceGetAll) = 0;
    // varCookie is the value of GetVarCookie, which returns a pointer type and so has to be
    // converted to an integer. It names the variable only while the view it came from is current.
    virtual int DbgSetDisplayIndex(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* index) = 0;
    virtual int DbgSetValue(ZOL_BML_COOKIE_T cookie, ZOL_LONG64 varCookie, const char* value) = 0;
};
