// Class references and method identifiers cached by nInitializeJDML, in the order
// of lookup. The cache is written once at initialisation and read without locks.
#pragma once

#include <jni.h>

// Turns two lists of Java names into the C++ globals that hold the looked-up classes and method
// identifiers, and describes the table rows through which those globals are filled. A list is a
// macro that applies the macro it is given to each of its rows, so one edited row reaches every
// expansion of that list. Control runs from a row to the JNI lookup and on to the global behind
// its slot pointer, which callers then read directly. Classes have to be resolved before methods,
// because a method row reaches its class through a pointer. Names and descriptors must match the
// Java classes exactly, or the JNI lookup fails.
#define JDML_CLASSES(X)                                        \
    X(IDMLInitializer, "com/kem/jdml/IDMLInitializer")         \
    X(DMLAccess, "com/kem/jdml/DMLAccess")                     \
    X(ZOLCookie, "com/kem/jdml/internal/ZOLCookie")            \
    X(IErrorInfo, "com/kem/jdml/IErrorInfo")                   \
    X(ZOLVariable, "com/kem/jdml/ZOLVariable")                 \
    X(ChromoCollection, "com/kem/jdml/ChromoCollection")       \
    X(StackFramesDTO, "com/kem/jdml/StackFramesDTO")           \
    X(DebugElementFactory, "com/kem/jdml/DebugElementFactory") \
    X(RecallHistoryList, "com/kem/jdml/RecallHistoryList")     \
    X(BreakpointDTO, "com/kem/jdml/BreakpointDTO")             \
    X(DebugInfoDTO, "com/kem/jdml/DebugInfoDTO")               \
    X(ZOLPreferencesDTO, "com/kem/jdml/ZOLPreferencesDTO")

// I: instance method (g_mID_), S: static method (g_smID_).
#define JDML_METHODS(I, S)                                                                                    \
    I(ZOLPreferencesDTO, addPref, "(Ljava/lang/String;)V")                                                    \
    I(ZOLPreferencesDTO, getNumPrefs, "()I")                                                                  \
    I(ZOLPreferencesDTO, getPref, "(I)Ljava/lang/String;")                                                    \
    I(RecallHistoryList, addRBuf, "(Ljava/lang/String;)V")                                                    \
    I(ChromoCollection, createChromoIdentifier, "(Ljava/lang/String;I)Lcom/kem/jdml/IChromoIdentifier;")     \
    I(ZOLVariable, setByte, "(B)V")                                                                           \
    I(ZOLVariable, setInt, "(S)V")                                                                            \
    I(ZOLVariable, setUint, "(S)V")                                                                           \
    I(ZOLVariable, setLong, "(I)V")                                                                           \
    I(ZOLVariable, setUlong, "(I)V")                                                                          \
    I(ZOLVariable, setLong64, "(J)V")                                                                         \
    I(ZOLVariable, setUlong64, "(J)V")                                                                        \
    I(ZOLVariable, setFloat, "(F)V")                                                                          \
    I(ZOLVariable, setDouble, "(D)V")                                                                         \
    I(ZOLVariable, setString, "(Ljava/lang/String;)V")                                                        \
    I(ZOLVariable, setUnsupportedType, "(I)V")                                                                \
    I(IErrorInfo, setErrorMessage, "(Ljava/lang/String;)V")                                                   \
    I(IErrorInfo, setErrorCode, "(I)V")                                                                       \
    I(StackFramesDTO, setSizes, "(III)V")                                                                     \
    I(BreakpointDTO, getFilePath, "()Ljava/lang/String;")                                                     \
    I(BreakpointDTO, getLine, "()I")                                                                          \
    I(BreakpointDTO, getBreakOnce, "()Z")                                                                     \
    I(BreakpointDTO, getBreakAfter, "()I")                                                                    \
    I(BreakpointDTO, getBreakCondition, "()Ljava/lang/String;")                                               \
    I(BreakpointDTO, getOnRecompile, "()Z")                                                                   \
    S(DMLAccess, setZOLOutputContext, "(JILcom/kem/jdml/CompileErrorContext;)V")                              \
    S(DMLAccess, routeOutput, "(JLjava/lang/String;)V")                                                       \
    S(DMLAccess, routeCommandStarted, "(J)V")                                                                 \
    S(DMLAccess, routeCommandFinished, "(JILjava/lang/String;Ljava/lang/String;)V")                           \
    S(DMLAccess, routeNewZOLRoutine, "(JLjava/lang/String;ZZ)V")                                              \
    S(DMLAccess, routePromptChanged, "(JLjava/lang/String;)V")                                                \
    S(DMLAccess, routePathChanged, "(JLjava/lang/String;)V")                                                  \
    S(DMLAccess, routeWorkingDirChanged, "(JLjava/lang/String;)V")                                            \
    S(DMLAccess, routeDelvar, "(JLjava/lang/String;)V")                                                       \
    S(DMLAccess, requestGetKeyboard, "(JI)V")                                                                 \
    S(DMLAccess, requestProgramLine, "(J)V")                                                                  \
    S(DMLAccess, requestIOLine, "(JLjava/lang/String;)V")                                                     \
    S(DMLAccess, requestExitConfirm, "(J)V")                                                                  \
    S(DMLAccess, exitDone, "(J)V")                                                                            \
    S(DMLAccess, requestResetConfirm, "(J)V")                                                                 \
    S(DMLAccess, resetDone, "(J)V")                                                                           \
    S(DMLAccess, deathHint, "(J)V")                                                                           \
    S(DMLAccess, processGone, "(J)V")                                                                         \
    S(DMLAccess, requestModalResponse, "(JZLjava/lang/String;Ljava/lang/String;)V")                           \
    S(DMLAccess, alertCompileFile, "(JLjava/lang/String;)V")                                                  \
    S(DMLAccess, requestOpenFile, "(JLjava/lang/String;)V")                                                   \
    S(DMLAccess, createCompileErrorContext, "(IILjava/lang/String;)Lcom/kem/jdml/CompileErrorContext;")       \
    S(DMLAccess, interpreterStopped, "(JLjava/lang/String;Ljava/lang/String;II)V")                            \
    S(DMLAccess, routeShowBreakpoint, "(JLcom/kem/jdml/DebugInfoDTO;)V")                                      \
    S(DMLAccess, routeBreakpointMoved, "(JLcom/kem/jdml/DebugInfoDTO;)V")                                     \
    S(DebugInfoDTO, createDebugInfoDTO,                                                                       \
      "(IIIIIZZLjava/lang/String;Ljava/lang/String;)Lcom/kem/jdml/DebugInfoDTO;")                              \
    S(DebugElementFactory, createVariable,                                                                    \
      "(JLcom/kem/jdml/IZOLVariableContainer;ILjava/lang/String;Ljava/lang/String;IJILjava/lang/String;"     \
      "Ljava/lang/String;Ljava/lang/String;)Lcom/kem/zoldt/debug/internal/model/ZOLVariable;")                \
    S(DebugElementFactory, createStackFrame,                                                                  \
      "(JLcom/kem/jdml/IZOLStackFrameContainer;Ljava/lang/String;Ljava/lang/String;III)"                      \
      "Lcom/kem/zoldt/debug/internal/model/ZOLStackFrame;")                                                   \
    S(DMLAccess, routeHelpTopic, "(JLjava/lang/String;)V")

// The row for DMLAccess becomes "extern jclass g_clazz_DMLAccess;". The second parameter goes
// unused in this expansion but has to stay, since each row of the list passes two arguments.
#define JDML_DECLARE_CLASS(name, jniName) extern jclass g_clazz_##name;
// The row for getLine of BreakpointDTO becomes "extern jmethodID g_mID_BreakpointDTO_getLine;".
// The descriptor does not enter the name, so two overloads of one method in the same class would
// collide on a single global.
#define JDML_DECLARE_IMID(cls, method, sig) extern jmethodID g_mID_##cls##_##method;
// The separate prefix tells at the point of use that the identifier belongs with the CallStatic
// functions and a jclass, not with an object. JNI does not allow the two sorts of identifier to be
// swapped.
#define JDML_DECLARE_SMID(cls, method, sig) extern jmethodID g_smID_##cls##_##method;
// No semicolon follows the expansions because each declaring macro brings its own. These are
// declarations only: each global still needs exactly one definition in a source file, and a new
// row in a list needs one too.
JDML_CLASSES(JDML_DECLARE_CLASS)
JDML_METHODS(JDML_DECLARE_IMID, JDML_DECLARE_SMID)
#undef JDML_DECLARE_CLASS
#undef JDML_DECLARE_IMID
#undef JDML_DECLARE_SMID

struct JDMLClassEntry {
    const char* globalName;  // "g_clazz_DMLAccess"
    // Slash-separated form as JNI's FindClass takes it, without the leading L and the closing
    // semicolon that the same class carries inside a method descriptor.
    const char* jniName;
    // Where the class found is stored. A local reference would die when the native that fetched it
    // returns to Java, so what stays here for later calls has to be a global reference.
    jclass* slot;
};

// One method to look up. The row names its class by pointer and can therefore be set up before any
// class has been found, but it can be used only after that class has been stored.
struct JDMLMethodEntry {
    const char* globalName;  // "g_smID_DMLAccess_routeOutput"
    // Address of the class global, not its value: the table can be built while the global is still
    // null, and the lookup reads the current value through the pointer.
    jclass* clazz;
    const char* method;
    // JNI descriptor, which together with the name selects one overload. "(JLjava/lang/String;)V"
    // takes a long and a String and returns nothing. The argument width follows the descriptor and
    // not the method's name: setInt has "(S)V" and takes a jshort, setLong has "(I)V" and takes a
    // jint.
    const char* signature;
    // Chooses between GetStaticMethodID and GetMethodID. JNI keeps the two lookups apart, so a
    // wrong value makes an existing method count as not found.
    bool isStatic;
    // A jmethodID is no reference and is never deleted. It stays valid while its class is loaded,
    // which a global reference to the class ensures.
    jmethodID* slot;
};

// The extern is needed because a const object at namespace scope is otherwise private to its
// source file in C++.
extern const JDMLClassEntry g_jdmlClassTable[];
// The array is declared without a bound, so sizeof cannot give its length here; loops over the
// table need this count.
extern const int g_jdmlClassCount;
// To be walked after the class table. Each method in the list above belongs to a class that is
// also in the class list, and a new row has to keep to that, or its class global does not exist.
extern const JDMLMethodEntry g_jdmlMethodTable[];
// Upper bound for walking the method table: valid indexes run from 0 to this value minus 1.
extern const int g_jdmlMethodCount;
