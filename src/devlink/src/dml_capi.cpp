// The exported C functions: each forwards to the library object.
#include "DmlLib.h"

extern "C" {

// Gives C clients plain functions over the one library object, theDml. Each function passes its
// arguments on unchanged and returns the result as it is, so no checks, locks or conversions
// happen at this level, and null pointers travel on as well. Most calls name their process by the
// ZOL_DML_PROCID pointer that the create functions return. C linkage rules out overloads, which is
// why every operation has a name of its own.
int ZOL_DML_Initialize(ZOL_DML_INIT_DATA* pInit) { return theDml.ExternalInitialize(pInit); }
void ZOL_DML_Release(void) { theDml.ExternalRelease(); }
ZOL_DML_PROCID* ZOL_DML_CreateZOLProcess(ZOL_DML_INIT_DATA* pInit) { return theDml.CreateZOLProcess(pInit); }
int ZOL_DML_DestroyZOLProcess(ZOL_DML_PROCID* procid) { return theDml.DestroyZOLProcess(procid); }
ZOL_DML_PROCID* ZOL_DML_CreateZOLInstance(ZOL_DML_INIT_DATA* pInit) { return theDml.CreateZOLInstance(pInit); }
int ZOL_DML_StartZOLInstance(ZOL_DML_PROCID* procid) { return theDml.StartZOLInstance(procid); }
int ZOL_DML_DestroyZOLInstance(ZOL_DML_PROCID* procid) { return theDml.DestroyZOLInstance(procid); }
// Takes no process identifier: the callback is registered with the library object, not with one
// process.
int ZOL_DML_RegisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice) { return theDml.RegisterNoticeCallback(cbNotice); }
int ZOL_DML_UnregisterNoticeCallback(ZOL_DML_NOTICE_CB cbNotice) {
    return theDml.UnregisterNoticeCallback(cbNotice);
}
int ZOL_DML_SetZOLVariable(ZOL_DML_PROCID* procid, const char* szName, IZOLVar* pvar) {
    return theDml.SetZOLVariable(procid, szName, pvar);
}
// The result is a pointer, so the client receives no code here; ZOL_DML_GetLastError is the call
// that yields one.
IZOLVar* ZOL_DML_GetZOLVariable(ZOL_DML_PROCID* procid, const char* szName) {
    return theDml.GetZOLVariable(procid, szName);
}
int ZOL_DML_ExecuteString(ZOL_DML_PROCID* procid, const char* szCommand) {
    return theDml.ExecuteString(procid, szCommand);
}
int ZOL_DML_SilentExecuteString(ZOL_DML_PROCID* procid, const char* szCommand) {
    return theDml.SilentExecuteString(procid, szCommand);
}
const char* ZOL_DML_GetLastError(ZOL_DML_PROCID* procid, int* errcode) {
    return theDml.GetLastError(procid, errcode);
}
// Meant to be usable from another thread while a command runs: the process object's Abort keeps
// its result out of m_iret, so the command's own result is not disturbed.
int ZOL_DML_Abort(ZOL_DML_PROCID* procid) { return theDml.Abort(procid); }
// A process object keeps a single record for these lists, so asking for one kind discards the
// lists fetched before. DML_CHROMOIDS_ALL fills all six in one call.
ZOL_DML_CHROMO_IDS* ZOL_DML_GetChromoIdentifiers(ZOL_DML_PROCID* procid, ZOL_DML_CHROMOIDS_T typeID) {
    return theDml.GetChromoIdentifiers(procid, typeID);
}
int ZOL_DML_SetTTYDims(ZOL_DML_PROCID* procid, int lines, int cols) {
    return theDml.SetTTYDims(procid, lines, cols);
}
// The texts belong to the process object, which frees them on its next history request; a client
// that needs them longer must copy them.
char** ZOL_DML_GetRecallHistory(ZOL_DML_PROCID* procid, int timestamp, int* nCmds) {
    return theDml.GetRecallHistory(procid, timestamp, nCmds);
}
// Here the line goes through a buffer of the client, with its size in crbuf, whereas the process
// object's method of this name returns a pointer.
int ZOL_DML_GetRecallBuffer(ZOL_DML_PROCID* procid, int back, int timestamp, char* rbuf, int crbuf) {
    return theDml.GetRecallBuffer(procid, back, timestamp, rbuf, crbuf);
}
int ZOL_DML_ClearRecallHistory(ZOL_DML_PROCID* procid) { return theDml.ClearRecallHistory(procid); }
char** ZOL_DML_GetZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs) {
    return theDml.GetZOLPreferences(procid, nPrefs);
}
char** ZOL_DML_GetDefaultZOLPreferences(ZOL_DML_PROCID* procid, int* nPrefs) {
    return theDml.GetDefaultZOLPreferences(procid, nPrefs);
}
// Entries have the form "NAME value", the same as ZOL_DML_GetZOLPreferences returns, so a fetched
// entry can be edited and passed back.
int ZOL_DML_SetZOLPreferences(ZOL_DML_PROCID* procid, int nPrefs, char** zolPrefs) {
    return theDml.SetZOLPreferences(procid, nPrefs, zolPrefs);
}
// This and the following answer functions reply to a question the interpreter has put, so they are
// called while a command is still in progress and can come from a thread other than the one that
// started it.
int ZOL_DML_AnswerGetKeyboard(ZOL_DML_PROCID* procid, const char* getkbrd) {
    return theDml.AnswerGetKeyboard(procid, getkbrd);
}
int ZOL_DML_AnswerReadIOLine(ZOL_DML_PROCID* procid, const char* szLine) {
    return theDml.AnswerReadIOLine(procid, szLine);
}
int ZOL_DML_AnswerReadProgramLine(ZOL_DML_PROCID* procid, const char* szLine) {
    return theDml.AnswerReadProgramLine(procid, szLine);
}
int ZOL_DML_AnswerModalMessage(ZOL_DML_PROCID* procid) { return theDml.AnswerModalMessage(procid); }
int ZOL_DML_AnswerMoreQuery(ZOL_DML_PROCID* procid, ZOL_DML_MORE_RSP_T more_rsp) {
    return theDml.AnswerMoreQuery(procid, more_rsp);
}
int ZOL_DML_AnswerResetSessionConfirm(ZOL_DML_PROCID* procid, int reset_ok) {
    return theDml.AnswerResetSessionConfirm(procid, reset_ok);
}
int ZOL_DML_AnswerExitConfirm(ZOL_DML_PROCID* procid, int exit_ok) {
    return theDml.AnswerExitConfirm(procid, exit_ok);
}
int ZOL_DML_DbgAsyncExecutionRequest(ZOL_DML_PROCID* procid, ZOL_DML_EXEC_REQUEST_T req,
                                     ZOL_DML_EXEC_REQUEST_DATA* data) {
    return theDml.DbgAsyncExecutionRequest(procid, req, data);
}
int ZOL_DML_DbgUpdateBreakpoints(ZOL_DML_PROCID* procid, const char* fname, ZOL_DML_BREAKPOINT_INFO* bkpts,
                                 int numbkpts, int clearallbkpts) {
    return theDml.DbgUpdateBreakpoints(procid, fname, bkpts, numbkpts, clearallbkpts);
}
// The result comes back through ppStack; the return value is only a status.
int ZOL_DML_DbgGetStackInfo(ZOL_DML_PROCID* procid, IDMLDbgStack** ppStack, int maxFrames, int bForceGetAll) {
    return theDml.DbgGetStackInfo(procid, ppStack, maxFrames, bForceGetAll);
}
int ZOL_DML_DbgGetVarInfoSysvars(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppSysvars, int bForceGetAll) {
    return theDml.DbgGetVarInfoSysvars(procid, ppSysvars, bForceGetAll);
}
int ZOL_DML_DbgGetVarInfoHeap(ZOL_DML_PROCID* procid, IDMLDbgHeapSysvars** ppHeapvars, int bForceGetAll) {
    return theDml.DbgGetVarInfoHeap(procid, ppHeapvars, bForceGetAll);
}
// The varCookie is an opaque pointer at this level and is passed on without being looked at.
int ZOL_DML_DbgSetDisplayIndex(ZOL_DML_PROCID* procid, void* varCookie, const char* strIndex) {
    return theDml.DbgSetDisplayIndex(procid, varCookie, strIndex);
}
int ZOL_DML_DbgSetValue(ZOL_DML_PROCID* procid, void* varCookie, const char* strValue) {
    return theDml.DbgSetValue(procid, varCookie, strValue);
}

}  // extern "C"
