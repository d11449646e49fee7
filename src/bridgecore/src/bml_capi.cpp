// C entry points: each forwards to the facade.
#include "ZolBml.h"

extern "C" {

// Gives C callers a flat set of functions over the one facade object, theBml. Each function passes
// its arguments on unchanged and returns the facade's result as it is; the silent execute call
// alone adds an argument, a null pointer. No state is kept and nothing is checked or locked here,
// so those rules belong in the facade. C linkage leaves parameter types out of the symbol names,
// so a changed signature is not caught when linking and must be matched by the callers.
int ZOL_BML_Initialize(BML_INIT_DATA* pInit) { return theBml.ExternalInitialize(pInit); }
void ZOL_BML_Release(void) { theBml.ExternalRelease(); }
ZOL_BML_COOKIE_T ZOL_BML_RegisterWrapper(const char* szZolObjIdent,
                                         ZOL_BML_OPSCONTROL_FLAGS_T OPSControlFlags, const char* szProcName) {
    return theBml.RegisterWrapper(szZolObjIdent, OPSControlFlags, szProcName);
}
int ZOL_BML_ReleaseWrapper(ZOL_BML_COOKIE_T cookie) { return theBml.ReleaseWrapper(cookie); }
int ZOL_BML_BeginTransaction(ZOL_BML_COOKIE_T cookie) { return theBml.BeginTransaction(cookie); }
int ZOL_BML_EndTransaction(ZOL_BML_COOKIE_T cookie) { return theBml.EndTransaction(cookie); }
// Returns a zero-filled block, or null for size 0 or when it cannot be tracked. A cookie of 0 or
// more ties the block to that wrapper's transaction; a negative one leaves it to the caller.
void* ZOL_BML_AllocateMemory(ZOL_BML_COOKIE_T cookie, unsigned int size) {
    return theBml.AllocateMemory(cookie, size);
}
// Pass the cookie that was used for the allocation: a negative cookie frees directly, any other
// goes through the wrapper's tracking. A null pointer does nothing.
void ZOL_BML_ReleaseMemory(ZOL_BML_COOKIE_T cookie, void* p) { theBml.ReleaseMemory(cookie, p); }
int ZOL_BML_CreateObject(ZOL_BML_COOKIE_T cookie, int argc, ZOL_VPTR* argv, int* argp, int zolInitData,
                         long WindowId, const char* szWindowKeywords) {
    return theBml.CreateObject(cookie, argc, argv, argp, zolInitData, WindowId, szWindowKeywords);
}
int ZOL_BML_DestroyObject(ZOL_BML_COOKIE_T cookie) { return theBml.DestroyObject(cookie); }
ZOL_LONG ZOL_BML_ObjRefCookie2Hvid(ZOL_BML_COOKIE_T cookieClient, ZOL_BML_COOKIE_T cookieObjRef) {
    return theBml.ObjRefCookie2Hvid(cookieClient, cookieObjRef);
}
int ZOL_BML_AttachObject(ZOL_BML_COOKIE_T cookie, const char* szName, ZOL_HVID hvid) {
    return theBml.AttachObject(cookie, szName, hvid);
}
int ZOL_BML_OnEvent(ZOL_BML_COOKIE_T cookie, BmlEvent* pEvent) { return theBml.OnEvent(cookie, pEvent); }
int ZOL_BML_CallMethod(ZOL_BML_COOKIE_T cookie, const char* szMethod, int argc, ZOL_VPTR* argv, int* argp,
                       ZOL_VPTR* vpResults) {
    return theBml.CallMethod(cookie, szMethod, argc, argv, argp, vpResults);
}
int ZOL_BML_SetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp, int argc, ZOL_VPTR* argv, int* argp) {
    return theBml.SetProperty(cookie, szProp, argc, argv, argp);
}
ZOL_VPTR ZOL_BML_GetProperty(ZOL_BML_COOKIE_T cookie, const char* szProp) {
    return theBml.GetProperty(cookie, szProp);
}
int ZOL_BML_Abort(ZOL_BML_COOKIE_T cookie) { return theBml.Abort(cookie); }
// Goes to GetSharedLastError, unlike the asynchronous variant below, which takes a wrapper cookie
// and a command cookie.
const char* ZOL_BML_GetLastError(ZOL_BML_ERRCODE_T* errCode) { return theBml.GetSharedLastError(errCode); }
void ZOL_BML_RegisterOutputCallback(BML_OUTPUT_CB cb) { theBml.RegisterOutputCallback(cb); }
void ZOL_BML_UnregisterOutputCallback(BML_OUTPUT_CB cb) { theBml.UnregisterOutputCallback(cb); }
void ZOL_BML_RegisterNotifyCallback(ZOL_BML_COOKIE_T cookie, BML_NOTIFY_CB cb) {
    theBml.RegisterNotifyCallback(cookie, cb);
}
void ZOL_BML_UnregisterNotifyCallback(ZOL_BML_COOKIE_T cookie) { theBml.UnregisterNotifyCallback(cookie); }
void ZOL_BML_RegisterIMSCallback(ZOL_BML_COOKIE_T cookie, BML_IMS_CB cb, unsigned long subFlags) {
    theBml.RegisterIMSCallback(cookie, cb, subFlags);
}
void ZOL_BML_UnregisterIMSCallback(ZOL_BML_COOKIE_T cookie) { theBml.UnregisterIMSCallback(cookie); }
// Returns 0 on success and a nonzero code otherwise. Arrays are imported as copies, so the caller
// keeps ownership of its block.
int ZOL_BML_SetZOLVariable(ZOL_BML_COOKIE_T cookie, const char* szVar, ZOL_VPTR var) {
    return theBml.SetZolVariable(cookie, szVar, var);
}
// Returns null on failure, including an undefined variable or a busy interpreter; the error text
// tells them apart.
ZOL_VPTR ZOL_BML_GetZOLVariable(ZOL_BML_COOKIE_T cookie, const char* szVar) {
    return theBml.GetZolVariable(cookie, szVar);
}
// Uses the facade's external variant, whereas the silent call below goes to the same method the
// facade uses for its own RETALL and DELVAR statements.
int ZOL_BML_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement) {
    return theBml.ExternalExecuteString(cookie, szStatement);
}
int ZOL_BML_SilentExecuteString(ZOL_BML_COOKIE_T cookie, const char* szStatement) {
    return theBml.SilentExecuteString(cookie, szStatement, nullptr);
}
const char* ZOL_BML_GetObjVariableName(ZOL_BML_COOKIE_T cookie) { return theBml.GetObjVariableName(cookie); }
ZOL_BML_COOKIE_T ZOL_BML_CreateZOLProcess(const char* szProcName, BML_INIT_DATA* pInit) {
    return theBml.CreateZolProcess(szProcName, pInit);
}
int ZOL_BML_DestroyZOLProcess(ZOL_BML_COOKIE_T cookie) { return theBml.DestroyZolProcess(cookie); }
ZOL_BML_COOKIE_T ZOL_BML_CreateZOLInstance(const char* szProcName, BML_INIT_DATA* pInit) {
    return theBml.CreateZolInstance(szProcName, pInit);
}
int ZOL_BML_StartZOLInstance(ZOL_BML_COOKIE_T cookie) { return theBml.StartZolInstance(cookie); }
int ZOL_BML_DestroyZOLInstance(ZOL_BML_COOKIE_T cookie) { return theBml.DestroyZolInstance(cookie); }
// The third argument is a pointer through which the command's own cookie can be returned; the
// status, error and abort calls below take that cookie by value next to the wrapper's.
int ZOL_BML_ACM_ExecuteString(ZOL_BML_COOKIE_T cookie, const char* szACM, ZOL_BML_COOKIE_T* cookieACM) {
    return theBml.ACM_ExecuteString(cookie, szACM, cookieACM);
}
int ZOL_BML_ACM_GetStatus(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM, ZOL_BML_ACMSTATUS_T* status) {
    return theBml.ACM_GetStatus(cookie, cookieACM, status);
}
const char* ZOL_BML_ACM_GetLastError(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM,
                                     ZOL_BML_ERRCODE_T* errCode) {
    return theBml.ACM_GetLastError(cookie, cookieACM, errCode);
}
int ZOL_BML_ACM_Abort(ZOL_BML_COOKIE_T cookie, ZOL_BML_COOKIE_T cookieACM) {
    return theBml.ACM_Abort(cookie, cookieACM);
}
// The user data pointer is passed along untouched, so whatever it points to must stay valid for as
// long as the callback may use it.
void ZOL_BML_ACM_RegisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie, ACM_CMDONE_CB cb, void* userData) {
    theBml.ACM_RegisterCmdDoneCallback(cookie, cb, userData);
}
void ZOL_BML_ACM_UnregisterCmdDoneCallback(ZOL_BML_COOKIE_T cookie) {
    theBml.ACM_UnregisterCmdDoneCallback(cookie);
}

}  // extern "C"
