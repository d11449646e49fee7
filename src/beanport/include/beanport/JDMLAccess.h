// The library's own functions behind the natives of com.kem.jdml.DMLAccess:
// the initialiser conversion, the notice callback with its helpers, and the
// debugger factories, flag texts and dumps.
#pragma once

#include <jni.h>

#include "devlink/dml.h"

// ---------------------------------------------------------------- initialiser
// Fills a zeroed block from a Java IDMLInitializer; the texts and the argument
// array belong to the caller, who gives them back with releaseInitializerStructure.
void createInitializerStructure(JNIEnv* env, jobject initializer, ZOL_DML_INIT_DATA* block);
void releaseInitializerStructure(ZOL_DML_INIT_DATA* block);

// ---------------------------------------------------------------- notices
extern "C" void ZOLNoticeCallback(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data);
const char* getNoticeString(int notice);
void setZOLOutputContext(JNIEnv* env, jlong handle, jint kind, jobject context);
// A global reference the caller deletes.
jobject createDebugInfoDTO(JNIEnv* env, const DML_NOTICE_DATA_DEBUG_INFO* info, const char* origin);

// ---------------------------------------------------------------- debugger objects
void VariableFactory(JNIEnv* env, jlong handle, jmethodID method, jobject parent, IDMLDbgVarInfo* var);
void StackFrameFactory(JNIEnv* env, jlong handle, jmethodID frameMethod, jmethodID variableMethod,
                       jobject container, IDMLDbgFrame* frame);

// Flag texts for trace lines, each in the caller's buffer of at least 512 bytes.
const int JDML_FLAG_TEXT_SIZE = 512;
const char* generateBreakFlagDiagnostic(int flags, char* buffer);
const char* generateStackFrameFlagDiagnostic(int flags, char* buffer);
const char* generateStackFramesFlagDiagnostic(int flags, char* buffer);
const char* generateVariableFlagDiagnostic(IDMLDbgVarInfo* var, char* buffer);

void DumpVar(int indent, IDMLDbgVarInfo* var);
void DumpFrame(IDMLDbgFrame* frame);
void DumpStack(IDMLDbgStack* stack);
void DumpHeapSysvars(IDMLDbgHeapSysvars* vars);
