/* C API of the Zol interpreter core for native code: variables, strings,
 * memory, structures, heap and objects, keywords, routines, messages and
 * the error flow, calls into the language, files. See API.md. */
#ifndef ZOL_API_H
#define ZOL_API_H

#include <zol/types.h>

ZOL_EXTERN_C_BEGIN

/* ---- variables, arrays, temporaries ---- */
ZOL_API ZOL_VPTR ZOL_GetVarAddr1(const char* name, int create);
ZOL_API ZOL_VPTR ZOL_ImportNamedArray(const char* name, int n_dim, ZOL_MEMINT dims[], int type, UCHAR* data,
                                      ZOL_ARRAY_FREE_CB free_cb, ZOL_SREF sdef);
ZOL_API ZOL_VPTR ZOL_ImportArray(int n_dim, ZOL_MEMINT dims[], int type, UCHAR* data, ZOL_ARRAY_FREE_CB free_cb,
                                 ZOL_SREF sdef);
/* var->type must be set; returns the zeroed data or NULL. */
ZOL_API char* ZOL_MakeArray(int n_dim, ZOL_MEMINT dims[], ZOL_VPTR var, ZOL_MEMINT elt_size);
/* Always zero-filled, whatever init says. */
ZOL_API char* ZOL_MakeTempArray(int type, int n_dim, ZOL_MEMINT dims[], int init, ZOL_VPTR* var);
ZOL_API char* ZOL_MakeTempVector(int type, ZOL_MEMINT n, int init, ZOL_VPTR* var);
ZOL_API ZOL_VPTR ZOL_Gettmp(void);
ZOL_API ZOL_VPTR ZOL_GettmpInt(ZOL_INT value);
ZOL_API ZOL_VPTR ZOL_GettmpUInt(ZOL_UINT value);
ZOL_API ZOL_VPTR ZOL_GettmpLong(ZOL_LONG value);
ZOL_API ZOL_VPTR ZOL_GettmpULong(ZOL_ULONG value);
ZOL_API ZOL_VPTR ZOL_GettmpLong64(ZOL_LONG64 value);
ZOL_API ZOL_VPTR ZOL_GettmpFloat(float value);
ZOL_API ZOL_VPTR ZOL_GettmpDouble(double value);
/* Frees a temporary and its value; ignores NULL and non-temporaries. */
ZOL_API void ZOL_Deltmp(ZOL_VPTR var);
/* Frees the value of a variable; the variable stays, undefined. */
ZOL_API void ZOL_Delvar(ZOL_VPTR var);
/* Moves the value of src into dst; a temporary src is consumed. */
ZOL_API void ZOL_VarCopy(ZOL_VPTR src, ZOL_VPTR dst);
ZOL_API void ZOL_StoreScalar(ZOL_VPTR dest, int type, ZOL_ALLTYPES* value);
/* The variable itself when it has the type, else a converted temporary. */
ZOL_API ZOL_VPTR ZOL_VarTypeConvert(ZOL_VPTR var, int type);
ZOL_API void ZOL_VarGetData(ZOL_VPTR var, ZOL_MEMINT* n, char** data, int ensure_simple);
ZOL_API double ZOL_DoubleScalar(ZOL_VPTR var);
ZOL_API ZOL_MEMINT ZOL_MEMINTScalar(ZOL_VPTR var);
ZOL_API ZOL_LONG ZOL_LongScalar(ZOL_VPTR var);
ZOL_API int ZOL_TypeSizeFunc(int type);
ZOL_API const char* ZOL_TypeNameFunc(int type);
/* element number -> per-dimension indices; returns the number of indices. */
ZOL_API int ZOL_VarArrayIndicesFrom1D(ZOL_VPTR var, ZOL_MEMINT element, int* count, ZOL_MEMINT* indices);
/* Parses text as a value of type into addr; nonzero on success. */
ZOL_API int ZOL_ConvertFromIDEString(const char* text, int flags, int type, void* addr);
ZOL_API int ZOL_TypeIDEUserEditFunc(int type);

/* The language's conversion functions in routine convention: (x) converts,
 * (x, offset [, d1 ... dn]) reinterprets the bytes of x from byte offset. */
ZOL_API ZOL_VPTR ZOL_CvtByte(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtFix(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtLng(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtFlt(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtDbl(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtComplex(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtDComplex(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtString(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtUInt(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtULng(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtLng64(int argc, ZOL_VPTR argv[], char* argk);
ZOL_API ZOL_VPTR ZOL_CvtULng64(int argc, ZOL_VPTR argv[], char* argk);

/* ---- strings ---- */
ZOL_API char* ZOL_VarGetString(ZOL_VPTR var);
ZOL_API ZOL_VPTR ZOL_StrToSTRING(const char* text);
ZOL_API void ZOL_StrStore(ZOL_STRING* str, const char* text);
ZOL_API void ZOL_StrDelete(ZOL_STRING* str, ZOL_MEMINT n);
ZOL_API void ZOL_StrDup(ZOL_STRING* str, ZOL_MEMINT n);
/* Descriptor of a one-element string; errors (action 2) on anything else.
 * tmp receives NULL (kept for callers that pass it). */
ZOL_API ZOL_STRING* ZOL_VarGet1EltStringDesc(ZOL_VPTR var, ZOL_VPTR* tmp, int ensure);
ZOL_API size_t ZOL_StrBase_strlcpy(char* dst, const char* src, size_t size);
ZOL_API size_t ZOL_StrBase_strlcat(char* dst, const char* src, size_t size);
ZOL_API size_t ZOL_StrBase_strbcopy(char* dst, const char* src, size_t size);

/* ---- memory ---- */
ZOL_API void* ZOL_MemAlloc(ZOL_MEMINT n, const char* err_str, int action);
ZOL_API void ZOL_MemFree(void* p, const char* err_str, int action);
ZOL_API void* ZOL_MemAllocQuiet(ZOL_MEMINT n);
ZOL_API void ZOL_MemFreeQuiet(void* p);
ZOL_API void* ZOL_MemAllocPermErrstate(ZOL_MEMINT n, const char* err_str, int action,
                                       ZOL_SYS_ERROR_STATE* errstate);
ZOL_API void* ZOL_LinkNodeAlloc(ZOL_LINK_NODE_POOL* pool, int per_block, ZOL_MEMINT size, const char* desc,
                                int action, ZOL_SYS_ERROR_STATE* errstate);
ZOL_API void ZOL_LinkNodeFree(ZOL_LINK_NODE_POOL* pool, void* rec, ZOL_MEMINT size);
/* Frees every pool block (the pool must not be used for live records afterwards). */
ZOL_API void ZOL_LinkNodePoolFree(ZOL_LINK_NODE_POOL* pool);
/* Scratch memory; when *holder is set afterwards free it with ZOL_Deltmp. */
ZOL_API void* ZOL_GetScratch(ZOL_VPTR* holder, ZOL_MEMINT n, ZOL_MEMINT elt_size);

/* ---- structures ---- */
ZOL_API ZOL_SREF ZOL_MakeStructInternal(const char* name, int flags, ZOL_STRUCT_TAG_DEF* tags, int action);
/* (name, tags) defines, (name, NULL) finds, (NULL, tags) makes an anonymous definition. */
ZOL_API ZOL_SREF ZOL_MakeStruct(const char* name, ZOL_STRUCT_TAG_DEF* tags);
ZOL_API char* ZOL_MakeTempStruct(ZOL_SREF sdef, int n_dim, ZOL_MEMINT dims[], ZOL_VPTR* var, int zero);
ZOL_API char* ZOL_MakeTempStructVector(ZOL_SREF sdef, ZOL_MEMINT n, ZOL_VPTR* var, int zero);
/* Address of tag in element `element` of a structure variable; a missing tag
 * is an error when fatal, else NULL. */
ZOL_API char* ZOL_StructGetTagAddress(ZOL_VPTR sv, const char* tag, ZOL_TAG_DEF** tag_out, int fatal,
                                      ZOL_MEMINT element);
ZOL_API ZOL_IDENT* ZOL_StructTagIdentHash(const char* tag);
/* Byte offset of tag in one element; missing: error with msg_action, or -1. */
ZOL_API ZOL_MEMINT ZOL_StructTagInfoByName(ZOL_SREF sdef, const char* tag, int msg_action, ZOL_TAG_DEF** tag_out);
ZOL_API ZOL_SREF ZOL_StructDefFind(const char* name);

/* ---- objects and heap ---- */
/* def: a ZOL_SREF or its name identifier (ZOL_IDENT*). Returns the class;
 * the existing one when the definition already carries a class. */
ZOL_API ZOL_CLASS* ZOL_ObjInsertDef(void* def, const char** supers, int n_supers, int flags, int msg_action);
ZOL_API int ZOL_ObjSetSessionResetFunc(ZOL_SREF sdef, ZOL_OBJ_RESET_FUNC fn);
/* Instance data of an object reference. With sname, the address of that
 * class's block (its NAME_TOP tag) inside the instance. */
ZOL_API char* ZOL_ObjGetInstanceData(ZOL_VPTR obj, ZOL_HEAPVPTR* heap_out, const char* sname, int msg_action);
ZOL_API ZOL_HEAPVPTR ZOL_ObjReference(ZOL_VPTR obj);
ZOL_API int ZOL_ObjContainsClassByStr(ZOL_CLASS* cls, const char* name, int, int, int msg_action);
ZOL_API const char* ZOL_ObjClassName(ZOL_CLASS* cls);
ZOL_API ZOL_CLASS* ZOL_ObjClassOf(ZOL_HEAPVPTR obj);
/* New heap variable holding a copy of value (type 10); value may be NULL. */
ZOL_API ZOL_HEAPVPTR ZOL_HeapVarNew(int type, ZOL_VPTR value, int, int msg_action);
ZOL_API ZOL_HEAPVPTR ZOL_HeapVarHashFind(ZOL_HVID id);
ZOL_API void ZOL_HeapVarDelete(ZOL_HVID id, int, int);
/* Calls cb for each heap variable in increasing id order while it returns
 * nonzero; returns 0 when a callback returned 0. */
ZOL_API int ZOL_HeapVarOrderedTraverse(int (*cb)(ZOL_HEAPVPTR hv, void* data), void* data);
ZOL_API ZOL_MEMINT ZOL_HeapVarNum(void);

/* ---- keywords ---- */
/* plain_args (may be NULL) receives the positional arguments; returns their count. */
ZOL_API int ZOL_KWProcessByOffset(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, ZOL_VPTR plain_args[],
                                  int mask, void* result);
ZOL_API void ZOL_KWFree(void);

/* ---- routines and modules ---- */
ZOL_API int ZOL_SysRtnAdd(ZOL_SYSFUN_DEF2* defs, int is_function, int count);
ZOL_API void ZOL_ExitRegister(void (*handler)(void));

/* ---- messages and the error flow ---- */
ZOL_API ZOL_MSG_BLOCK ZOL_MessageDefineBlock(const char* name, int n, ZOL_MSG_DEF* defs);
/* Core messages (see API.md for the codes); texts fill the %s of the format. */
ZOL_API void ZOL_Message(int code, int action, ...);
ZOL_API void ZOL_MessageFromBlock(ZOL_MSG_BLOCK block, int code, int action, ...);
ZOL_API void ZOL_MessageSyscode2FromBlock(ZOL_MSG_BLOCK block, int code, int sys_code_type, int sys_code, int action,
                                          ZOL_SYS_ERROR_STATE* errstate, ...);
ZOL_API void ZOL_MessageThrowErrstate(int action, ZOL_SYS_ERROR_STATE* errstate);
ZOL_API void ZOL_MessageVE_UNDEFVAR(ZOL_VPTR var, int action);
ZOL_API void ZOL_MessageVE_NOTSCALAR(ZOL_VPTR var, int action);
ZOL_API void ZOL_MessageVE_REQSTR(ZOL_VPTR var, int action);
ZOL_API void ZOL_MessageVE_REQOBJREF(ZOL_VPTR var, int action);
ZOL_API void ZOL_MessageVE_NOTNAMEDVAR(ZOL_VPTR var, int action);
ZOL_API jmp_buf* ZOL_MessageGJE(void);
ZOL_API void ZOL_MessageSJE(jmp_buf* env);
ZOL_API ZOL_SYS_ERROR_STATE* ZOL_SysvErrorStateAddr(void);
ZOL_API ZOL_SYS_ERROR_STATE_EX* ZOL_SysvErrorStateExAddr(void);
ZOL_API int ZOL_SysvErrorCodeValue(void);
ZOL_API void ZOL_MessageResetSysvErrorState(void);
ZOL_API void ZOL_ExceptClearFPE(int);
/* Frees the texts of a module-owned error state. */
ZOL_API void ZOL_MessageErrstateClear(ZOL_SYS_ERROR_STATE* errstate);

/* ---- calling language routines ---- */
ZOL_API ZOL_IDENT* ZOL_IdentHash(const char* name, int len, int upcase, int action, int flags);
/* Runs the routine; for a function the result is in rec->result. An error
 * does not return (it unwinds to the installed jump environment). */
ZOL_API int ZOL_InterpCallFromSysproc(ZOL_INTERP_CALL* rec);

/* ---- files, paths, user ---- */
ZOL_API ZOL_STRING* ZOL_SysvDirFunc(void);
ZOL_API char* ZOL_FilePathFromRoot(int flags, char* buf, const char* root, const char* file, const char* ext,
                                   int n_subdir, const char** subdir);
ZOL_API char* ZOL_FilePathFromDistBin(int flags, char* buf, const char* name, int);
ZOL_API ZOL_VPTR ZOL_AppUserDir(int argc, ZOL_VPTR argv[], char* argk);
/* Expands "~" and "~user"; the result lives until the next call on this thread. */
ZOL_API const char* ZOL_FileUserExpandPath(const char* name);
ZOL_API int ZOL_FileOpExists(const char* path);
ZOL_API int ZOL_FileCopy(const char* src, const char* dst, int overwrite);
ZOL_API int ZOL_FileChmod(const char* path, int mode);
ZOL_API int ZOL_SetEnv(const char* name_eq_value);
ZOL_API int ZOL_GetFullFilePath(const char* name, char* out, const char* default_ext, int flags);
/* unit ZOL_FILE_UNIT_NONE picks a free unit; returns it, or ZOL_FILE_UNIT_NONE. */
ZOL_API int ZOL_FileOpenUnitBasic(int unit, const char* name, int mode, int msg_action);
ZOL_API ZOL_FILE_STAT* ZOL_FileStat(int unit);
ZOL_API int ZOL_FileSeekUnit(int unit, ZOL_LONG64 offset);
ZOL_API int ZOL_FileCloseUnit(int unit);
ZOL_API void ZOL_GetUserInfo(ZOL_USER_INFO* info);

ZOL_EXTERN_C_END

#endif
