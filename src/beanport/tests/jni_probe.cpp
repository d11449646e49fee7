// Test-only natives of com.kem.jdml.test.JniProbe: they drive the library's
// checked JNI layer, thread manager, trace lines and binding cache from a real JVM.
#include <jni.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beanport/JDMLAccess.h"
#include "beanport/JDMLCache.h"
#include "beanport/JDMLDebug.h"
#include "beanport/JDMLHandles.h"
#include "beanport/JNIExceptHandler.h"
#include "beanport/VMThreadManager.h"
#include "beanport/cJBJNI.h"
#include "bridgecore/BmlDbg.h"

namespace {

// It has no base in common with cJBExcept, so a failed check inside expectThrow's body is not
// mistaken for the expected library exception. The exported functions turn it into text before
// control returns to Java.
struct CheckFailed {
    std::string what;
};

// Throwing leaves the case at once and skips its remaining DeleteLocalRef calls; the virtual
// machine frees those local references when the native method returns to Java.
#define CHECK_THAT(cond)                                                                        \
    do {                                                                                        \
        if (!(cond))                                                                            \
            throw CheckFailed{std::string(__FILE__ ":") + std::to_string(__LINE__) + ": " #cond}; \
    } while (0)

// Runs body and expects it to throw exception type E with the given message,
// leaving no Java exception pending.
template <class E>
void expectThrow(JNIEnv* env, const char* message, const std::function<void()>& body)
{
    // Tells a body that returned normally from one that threw. An exception of another type is not
    // caught here and travels on to the exported function, which reports it as unexpected.
    bool thrown = false;
    try {
        body();
    } catch (const E& e) {
        thrown = true;
        CHECK_THAT(e.getErrorMessage() != nullptr);
        // Thrown by hand rather than through CHECK_THAT so that the report shows both texts, not
        // just the failed condition.
        if (strcmp(e.getErrorMessage(), message) != 0)
            throw CheckFailed{std::string("message '") + e.getErrorMessage() + "' instead of '" + message + "'"};
        // The catch clause also accepts types derived from E, so the name is compared with that of
        // a freshly built E to insist on exactly that class.
        CHECK_THAT(strcmp(e.getExceptionType(), E("%s", "x").getExceptionType()) == 0);
    }
    CHECK_THAT(thrown);
    // The layer must have cleared the Java exception when it turned it into a C++ one, because
    // most JNI functions may not be called while one is pending.
    CHECK_THAT(!env->ExceptionCheck());
}

// The result is a local reference that the caller releases with DeleteLocalRef.
jclass probeClass(JNIEnv* env)
{
    return cJBJNI::FindClass(env, "com/kem/jdml/test/JniProbe", cJBJNI::LOCAL_REF, "probe");
}

// Null text gives a null string without an error, whereas "" gives a real Java string of length 0.
// Callers can therefore tell the two apart.
void caseStrings(JNIEnv* env)
{
    CHECK_THAT(cJBJNI::NewStringUTF(env, nullptr, cJBJNI::LOCAL_REF) == nullptr);
    jstring empty = cJBJNI::NewStringUTF(env, "", cJBJNI::LOCAL_REF);
    CHECK_THAT(empty != nullptr && env->GetStringLength(empty) == 0);
    cJBJNI::DeleteLocalRef(env, empty, "probe");

    jstring global = cJBJNI::NewStringUTF(env, "abc", cJBJNI::GLOBAL_REF);
    CHECK_THAT(env->GetObjectRefType(global) == JNIGlobalRefType);
    const char* chars = cJBJNI::GetStringUTFChars(env, global, nullptr, "probe");
    CHECK_THAT(chars != nullptr && strcmp(chars, "abc") == 0);
    cJBJNI::ReleaseStringUTFChars(env, global, chars, "probe");
    const jchar* wide = cJBJNI::GetStringChars(env, global, nullptr, "probe");
    CHECK_THAT(wide != nullptr && wide[0] == 'a' && wide[2] == 'c');
    // The copy must be made before ReleaseStringChars, after which wide is no longer valid. The
    // length 3 is passed explicitly because JNI does not promise a terminator after the
    // characters.
    jstring copy = cJBJNI::NewString(env, wide, 3, cJBJNI::LOCAL_REF);
    cJBJNI::ReleaseStringChars(env, global, wide, "probe");
    CHECK_THAT(env->GetStringUTFLength(copy) == 3);
    cJBJNI::DeleteLocalRef(env, copy, "probe");
    // This takes the address of the variable, deletes the reference and sets the variable to null,
    // which the next check confirms. DeleteGlobalRef takes the reference itself.
    cJBJNI::deleteGlobalReference(env, reinterpret_cast<jobject*>(&global), "probe");
    CHECK_THAT(global == nullptr);

    // A null string gives null characters, and releasing null with null is accepted, so a get and
    // release pair needs no null test around it. None of these calls may throw, or the case would
    // fail.
    CHECK_THAT(cJBJNI::GetStringUTFChars(env, nullptr, nullptr, "probe") == nullptr);
    CHECK_THAT(cJBJNI::GetStringChars(env, nullptr, nullptr, "probe") == nullptr);
    cJBJNI::ReleaseStringUTFChars(env, nullptr, nullptr, "probe");
    cJBJNI::ReleaseStringChars(env, nullptr, nullptr, "probe");
    CHECK_THAT(cJBJNI::NewString(env, nullptr, 0, cJBJNI::LOCAL_REF) == nullptr);
}

void caseFindClass(JNIEnv* env)
{
    // Both spellings must find the same class. The second call passes kind 0, which is none of the
    // named kinds, and still has to yield a local reference.
    jclass dotted = cJBJNI::FindClass(env, "java.lang.Object", cJBJNI::LOCAL_REF, "probe");
    jclass slashed = cJBJNI::FindClass(env, "java/lang/Object", 0, "probe");
    CHECK_THAT(env->IsSameObject(dotted, slashed));
    CHECK_THAT(env->GetObjectRefType(dotted) == JNILocalRefType);
    CHECK_THAT(env->GetObjectRefType(slashed) == JNILocalRefType);
    jclass global = cJBJNI::FindClass(env, "java/lang/Object", cJBJNI::GLOBAL_REF, "probe");
    CHECK_THAT(env->GetObjectRefType(global) == JNIGlobalRefType);
    jclass weak = cJBJNI::FindClass(env, "java/lang/Object", cJBJNI::WEAKGLOBAL_REF, "probe");
    CHECK_THAT(env->GetObjectRefType(weak) == JNIWeakGlobalRefType);
    // Each reference is deleted by the function for its own kind, as JNI demands; the kind
    // requested from FindClass decides which one applies.
    cJBJNI::DeleteWeakGlobalRef(env, weak, "probe");
    cJBJNI::DeleteGlobalRef(env, global, "probe");
    cJBJNI::DeleteLocalRef(env, dotted, "probe");
    cJBJNI::DeleteLocalRef(env, slashed, "probe");

    jstring s = cJBJNI::NewStringUTF(env, "x", cJBJNI::LOCAL_REF);
    // The answer is a class reference rather than a boolean: non-null means yes and leaves the
    // caller with a local reference to delete, and null means no.
    jclass stringClass = cJBJNI::IsInstanceOf(env, s, "java/lang/String");
    CHECK_THAT(stringClass != nullptr);
    CHECK_THAT(cJBJNI::IsInstanceOf(env, s, "java/lang/Integer") == nullptr);
    cJBJNI::DeleteLocalRef(env, stringClass, "probe");
    cJBJNI::DeleteLocalRef(env, s, "probe");
}

// One report expected: the virtual machine raises NoClassDefFoundError.
void caseFindClassMissing(JNIEnv* env)
{
    // The expected message is the name of the layer call that failed. Here the virtual machine
    // raised an exception itself, so the type is cJBExceptJavaException and not the JNI failure
    // that a missing member gives.
    expectThrow<cJBExceptJavaException>(env, "FindClass", [&] {
        cJBJNI::FindClass(env, "com/kem/jdml/NoSuchClass", cJBJNI::LOCAL_REF, "probe");
    });
}

// No report expected: a missing member is tolerated and becomes a JNI failure.
void caseMemberMissing(JNIEnv* env)
{
    // Static and instance lookups share their message, so "getMethodID" covers both method calls
    // and "getFieldID objectID=s NULL" both field calls. The message alone does not tell which of
    // the two failed.
    jclass object = cJBJNI::FindClass(env, "java/lang/Object", cJBJNI::LOCAL_REF, "probe");
    expectThrow<cJBExceptJNIFailure>(env, "getMethodID",
                                     [&] { cJBJNI::GetMethodID(env, object, "noSuchMethod", "()V"); });
    expectThrow<cJBExceptJNIFailure>(env, "getMethodID",
                                     [&] { cJBJNI::GetStaticMethodID(env, object, "noSuchMethod", "()V"); });
    expectThrow<cJBExceptJNIFailure>(env, "getFieldID objectID=s NULL",
                                     [&] { cJBJNI::GetFieldID(env, object, "noSuchField", "I"); });
    expectThrow<cJBExceptJNIFailure>(env, "getFieldID objectID=s NULL",
                                     [&] { cJBJNI::GetStaticFieldID(env, object, "noSuchField", "I"); });
    cJBJNI::DeleteLocalRef(env, object, "probe");
}

// Two reports expected: one per throwing call.
void caseJavaThrows(JNIEnv* env)
{
    jclass probe = probeClass(env);
    jmethodID thrower = cJBJNI::GetStaticMethodID(env, probe, "thrower", "()V");
    expectThrow<cJBExceptJavaException>(env, "CallStaticVoidMethodA",
                                        [&] { cJBJNI::CallStaticVoidMethodA(env, probe, thrower, "probe", nullptr); });
    jmethodID intThrower = cJBJNI::GetStaticMethodID(env, probe, "intThrower", "(I)I");
    // The same method first succeeds, 5 giving 6, and then throws for -1. The expected message
    // ends in V because the variadic call reports under the name of its va_list form.
    CHECK_THAT(cJBJNI::CallStaticIntMethod(env, probe, intThrower, "probe", 5) == 6);
    expectThrow<cJBExceptJavaException>(env, "CallStaticIntMethodV",
                                        [&] { cJBJNI::CallStaticIntMethod(env, probe, intThrower, "probe", -1); });
    cJBJNI::DeleteLocalRef(env, probe, "probe");
}

void caseNullTargets(JNIEnv* env)
{
    jclass probe = probeClass(env);
    jmethodID returnsNull = cJBJNI::GetStaticMethodID(env, probe, "returnsNull", "()Ljava/lang/Object;");
    // A null result is legitimate even when a global reference was asked for: there is nothing to
    // convert, so null comes back and no exception is thrown.
    CHECK_THAT(cJBJNI::CallStaticObjectMethodA(env, probe, returnsNull, cJBJNI::GLOBAL_REF, "probe", nullptr) ==
               nullptr);
    jmethodID toString = cJBJNI::GetMethodID(env, probe, "toString", "()Ljava/lang/String;");
    // A null target has to fail as a JNI failure in C++. Handing null to the virtual machine
    // instead could bring down the whole process.
    expectThrow<cJBExceptJNIFailure>(env, "CallObjectMethodA", [&] {
        cJBJNI::CallObjectMethodA(env, nullptr, toString, cJBJNI::LOCAL_REF, "probe", nullptr);
    });
    expectThrow<cJBExceptJNIFailure>(env, "CallStaticObjectMethodA", [&] {
        cJBJNI::CallStaticObjectMethodA(env, nullptr, returnsNull, cJBJNI::LOCAL_REF, "probe", nullptr);
    });
    // A method identifier that was never bound fails the same way instead of crashing.
    expectThrow<cJBExceptJNIFailure>(env, "CallStaticVoidMethodA",
                                     [&] { cJBJNI::CallStaticVoidMethodA(env, probe, nullptr, "probe", nullptr); });
    expectThrow<cJBExceptJNIFailure>(env, "getMethodID",
                                     [&] { cJBJNI::GetStaticMethodID(env, nullptr, "x", "()V"); });
    cJBJNI::DeleteLocalRef(env, probe, "probe");
}

// One report expected: the out-of-range region.
void caseArrays(JNIEnv* env)
{
    jintArray array = cJBJNI::NewIntArray(env, 3, cJBJNI::LOCAL_REF, "probe");
    const jint values[3] = {7, 8, 9};
    cJBJNI::SetIntArrayRegion(env, array, 0, 3, values, "probe");

    jint all[3] = {0, 0, 0};
    cJBJNI::GetIntArray(env, array, all);
    CHECK_THAT(all[0] == 7 && all[1] == 8 && all[2] == 9);

    // The value 42 is a marker: a region of length 0 must leave both elements alone. The next
    // call, start 1 and length 2, then copies elements 1 and 2, which are 8 and 9.
    jint dest[2] = {42, 42};
    cJBJNI::GetIntArrayRegion(env, array, 1, 0, dest);
    CHECK_THAT(dest[0] == 42 && dest[1] == 42);
    cJBJNI::GetIntArrayRegion(env, array, 1, 2, dest);
    CHECK_THAT(dest[0] == 8 && dest[1] == 9);

    // Start 2 with length 2 asks for elements 2 and 3, but the array ends at element 2, so the
    // virtual machine raises an exception.
    dest[0] = 42;
    expectThrow<cJBExceptJavaException>(env, "GetIntArrayRegion",
                                        [&] { cJBJNI::GetIntArrayRegion(env, array, 2, 2, dest); });
    // The marker 42 has become 0, so a failed read still overwrites the destination. Callers can't
    // count on its old contents after an exception.
    CHECK_THAT(dest[0] == 0);

    // The virtual machine may hand out a copy of the elements, so the write of 70 is sure to be in
    // the array only after the release. That is why the value is read back afterwards through a
    // region call.
    jint* elems = cJBJNI::GetIntArrayElements(env, array, "probe");
    elems[0] = 70;
    cJBJNI::ReleaseIntArrayElements(env, array, elems, "probe");
    cJBJNI::GetIntArrayRegion(env, array, 0, 1, dest);
    CHECK_THAT(dest[0] == 70);
    CHECK_THAT(cJBJNI::GetArrayLength(env, array) == 3);

    // An array of length 0 must be accepted, and the destination must keep its 1.5.
    jdoubleArray doubles = cJBJNI::NewDoubleArray(env, 0, cJBJNI::LOCAL_REF, "probe");
    jdouble none[1] = {1.5};
    cJBJNI::GetDoubleArray(env, doubles, none);
    CHECK_THAT(none[0] == 1.5);
    cJBJNI::DeleteLocalRef(env, doubles, "probe");

    jclass stringClass = cJBJNI::FindClass(env, "java/lang/String", cJBJNI::LOCAL_REF, "probe");
    jobjectArray objects = cJBJNI::NewObjectArray(env, 2, stringClass, cJBJNI::LOCAL_REF, "probe");
    // Slots of a new array that were not set hold null, and reading one returns null instead of
    // failing.
    CHECK_THAT(cJBJNI::GetObjectArrayElement(env, objects, 0, cJBJNI::LOCAL_REF, "probe") == nullptr);
    jstring s = cJBJNI::NewStringUTF(env, "e", cJBJNI::LOCAL_REF);
    cJBJNI::SetObjectArrayElement(env, objects, 1, s, "probe");
    // The element comes back as a global reference and s is a local one, so the two handles may
    // differ for the same string. IsSameObject compares the objects behind them.
    jobject back = cJBJNI::GetObjectArrayElement(env, objects, 1, cJBJNI::GLOBAL_REF, "probe");
    CHECK_THAT(env->IsSameObject(back, s));
    cJBJNI::DeleteGlobalRef(env, back, "probe");
    cJBJNI::DeleteLocalRef(env, s, "probe");
    cJBJNI::DeleteLocalRef(env, objects, "probe");
    cJBJNI::DeleteLocalRef(env, stringClass, "probe");
    cJBJNI::DeleteLocalRef(env, array, "probe");
}

void caseFields(JNIEnv* env)
{
    jclass probe = probeClass(env);
    jfieldID counter = cJBJNI::GetStaticFieldID(env, probe, "counter", "I");
    cJBJNI::SetStaticIntField(env, probe, counter, 41);
    CHECK_THAT(cJBJNI::GetStaticIntField(env, probe, counter) == 41);
    jfieldID label = cJBJNI::GetStaticFieldID(env, probe, "label", "Ljava/lang/String;");
    // Null is a valid value for an object field, so both the write and the later read must pass
    // without an exception.
    cJBJNI::SetStaticObjectField(env, probe, label, nullptr);
    CHECK_THAT(cJBJNI::GetStaticObjectField(env, probe, label, cJBJNI::LOCAL_REF, "probe") == nullptr);
    cJBJNI::DeleteLocalRef(env, probe, "probe");
}

void caseThrow(JNIEnv* env)
{
    jclass error = cJBJNI::FindClass(env, "java/lang/IllegalStateException", cJBJNI::LOCAL_REF, "probe");
    jmethodID ctor = cJBJNI::GetMethodID(env, error, "<init>", "()V");
    jobject throwable = cJBJNI::NewObjectA(env, error, ctor, cJBJNI::LOCAL_REF, "probe", nullptr);
    // On success Throw returns normally and leaves the Java exception pending. It has to be
    // cleared before GetObjectClass, which may not run with an exception pending.
    cJBJNI::Throw(env, static_cast<jthrowable>(throwable));
    CHECK_THAT(env->ExceptionCheck());
    env->ExceptionClear();
    jclass cls = cJBJNI::GetObjectClass(env, throwable, cJBJNI::LOCAL_REF, "probe");
    CHECK_THAT(env->IsSameObject(cls, error));
    cJBJNI::DeleteLocalRef(env, cls, "probe");
    cJBJNI::DeleteLocalRef(env, throwable, "probe");
    cJBJNI::DeleteLocalRef(env, error, "probe");
}

void caseVersion(JNIEnv* env)
{
    CHECK_THAT(cJBJNI::GetVersion(env) >= JNI_VERSION_1_2);
    CHECK_THAT(cJBJNI::EnsureLocalCapacity(env, 16) == 0);
    // A null environment falls back to the one stored by init.
    cJBJNI::init(env);
    CHECK_THAT(cJBJNI::GetVersion(nullptr) >= JNI_VERSION_1_2);
    // Cleanup drops the stored environment, so the call with a null environment has to come before
    // it.
    cJBJNI::cleanup();
    CHECK_THAT(cJBJNI::m_hJNI == nullptr);
}

struct NamedCase {
    const char* name;
    void (*run)(JNIEnv*);
};
// The names are the strings that Java passes to layerCase, which searches the table from the
// start. A case that is not entered here can't be run.
const NamedCase kCases[] = {
    {"strings", caseStrings},       {"findClass", caseFindClass}, {"findClassMissing", caseFindClassMissing},
    {"memberMissing", caseMemberMissing}, {"javaThrows", caseJavaThrows}, {"nullTargets", caseNullTargets},
    {"arrays", caseArrays},         {"fields", caseFields},       {"throw", caseThrow},
    {"version", caseVersion},
};

// Null stands for success, so a failure must bring non-empty text. The raw JNI call is used rather
// than the layer under test, so that reporting does not depend on it.
jstring result(JNIEnv* env, const std::string& text)
{
    return text.empty() ? nullptr : env->NewStringUTF(text.c_str());
}

// Calls a cached static callback the way the notice path does: a thread manager,
// the checked layer, and a catch-all. Returns "ok", or the caught exception type.
std::string callCachedCallback(JNIEnv* fallback, const std::string& method, jlong handle)
{
    std::string outcome = "ok";
    try {
        VMThreadManager threadManager;
        // The fallback is used only if the manager has no environment. It must belong to the
        // current thread, which is why the native thread passes null instead of its caller's.
        JNIEnv* env = threadManager.getJNIEnv() ? threadManager.getJNIEnv() : fallback;
        jvalue args[2];
        // args[1] is filled only in the branch that passes text; routeCommandStarted is given the
        // handle alone.
        args[0].j = handle;
        if (method == "routeCommandStarted") {
            cJBJNI::CallStaticVoidMethodA(env, g_clazz_DMLAccess, g_smID_DMLAccess_routeCommandStarted, "probe",
                                          args);
        } else if (method == "routeHelpTopic" || method == "routeOutput") {
            jstring text = cJBJNI::NewStringUTF(env, "text", cJBJNI::LOCAL_REF);
            args[1].l = text;
            jmethodID mid =
                method == "routeHelpTopic" ? g_smID_DMLAccess_routeHelpTopic : g_smID_DMLAccess_routeOutput;
            // The text reference is released on both paths, and the rethrow lets the outer
            // handlers record the exception type. DeleteLocalRef is one of the few JNI functions
            // allowed while a Java exception is pending.
            try {
                cJBJNI::CallStaticVoidMethodA(env, g_clazz_DMLAccess, mid, "probe", args);
            } catch (...) {
                cJBJNI::DeleteLocalRef(env, text, "probe");
                throw;
            }
            cJBJNI::DeleteLocalRef(env, text, "probe");
        } else {
            return "unknown method " + method;
        }
    } catch (const cJBExcept& e) {
        // Library exceptions are reported by class name and everything else as "other", so no C++
        // exception leaves this function for the Java caller or the thread body.
        outcome = e.getExceptionType();
    } catch (...) {
        outcome = "other";
    }
    return outcome;
}

// The string must not be null; fireNotice tests for that before it calls. The characters are
// copied into text before the release ends their validity.
std::string jstringText(JNIEnv* env, jstring s)
{
    const char* chars = env->GetStringUTFChars(s, nullptr);
    std::string text = chars ? chars : "";
    env->ReleaseStringUTFChars(s, chars);
    return text;
}

// Holds the duplicate of the real standard output while a capture runs, and -1 otherwise.
int g_savedStdout = -1;

// Delivers one made-up notice as devlink would, with records filled from text.
void deliverNotice(jint code, jlong record, const char* text)
{
    char* t = const_cast<char*>(text);
    // The record number is only turned into a pointer and is not dereferenced here, so tests can
    // pass addresses that belong to nothing.
    ZOL_DML_PROCID* procid = reinterpret_cast<ZOL_DML_PROCID*>(static_cast<uintptr_t>(record));
    // The paging answer goes back to devlink, which must get a record it can read.
    ZOL_DML_PROCID unknown{};
    if (code == DML_NOTICE_MORE_RESPONSE)
        procid = &unknown;
    // These records live on this stack frame and point into the caller's text, so the callback may
    // use them only until it returns and must copy what it wants to keep.
    DML_NOTICE_DATA_GETKEYBOARD kb{1};
    DML_NOTICE_DATA_MODAL_MESSAGE msg{1, 0, const_cast<char*>("Title"), t};
    DML_NOTICE_DATA_NEW_ZOL_ROUTINE rtn{0, 1, t};
    DML_NOTICE_DATA_OPEN_FILE open{t};
    DML_NOTICE_DATA_COMPILE_OPEN_FILE compile{t};
    DML_NOTICE_DATA_HELPTOPIC help{t};
    DML_NOTICE_DATA_DEBUG_INFO dbg{t, 9, 8, 10, 4, 1, 1, 2, nullptr, 0, const_cast<char*>("DBG_INNER"), -5};
    DML_INOTICE_DATA_COMMAND_COMPLETE done{-7, t, const_cast<char*>("2026-01-02 03:04:05")};
    void* data = nullptr;
    // The notice code decides which record the callback receives. The five debugger codes share
    // dbg, and a code without a case gets the bare text, which can be null.
    switch (code) {
    case DML_NOTICE_GET_KEYBOARD: data = &kb; break;
    case DML_NOTICE_MODAL_MESSAGE: data = &msg; break;
    case DML_NOTICE_NEW_ZOL_ROUTINE: data = &rtn; break;
    case DML_NOTICE_OPEN_FILE: data = &open; break;
    case DML_NOTICE_COMPILE_OPEN_FILE: data = &compile; break;
    case DML_NOTICE_HELPTOPIC: data = &help; break;
    case DML_NOTICE_DBG_SHOW_BREAKPOINT:
    case DML_NOTICE_DBG_BREAKPOINT_MOVED:
    case DML_NOTICE_DBG_INTERP_STOPPED_AT:
    case DML_NOTICE_DBG_COMPILE_ERR_BEGIN:
    case DML_NOTICE_DBG_COMPILE_ERR_END: data = &dbg; break;
    case DML_INOTICE_COMMAND_COMPLETE: data = &done; break;
    default: data = t; break;
    }
    ZOLNoticeCallback(procid, static_cast<DML_NOTICES_E>(code), data);
}

// Views as the bridge hands them, built by hand for shapes a server rarely makes.
struct FakeVar : IBmlDbgVarInfo {
    // The defaults describe a plain variable with value "1", no children and all flags off, so a
    // test sets only what differs. Strings and children are borrowed and must outlive the object.
    const char* name = "V";
    const char* value = "1";
    const char* common = nullptr;
    const char* dispIndex = nullptr;
    const char* valueAtIndex = nullptr;
    void* cookie = nullptr;
    int dims = 0, type = 3;
    int self = 0, child = 0, redo = 0, param = 0, readOnly = 0, inCommon = 0, indexable = 0;
    std::vector<FakeVar*> children;
    // GetFirst and GetNext share this cursor, so an object supports one walk at a time; a second
    // walk started inside the first would move the first one's position.
    size_t at = 0;

    char* GetName() override { return const_cast<char*>(name); }
    char* GetValue() override { return const_cast<char*>(value); }
    char* GetCommonBlockName() override { return const_cast<char*>(common); }
    char* GetDispIndex() override { return const_cast<char*>(dispIndex); }
    char* GetValueAtDispIndex() override { return const_cast<char*>(valueAtIndex); }
    ZOL_BML_VARCOOKIE_T GetVarCookie() override { return cookie; }
    ZOL_BML_GETNUM_T GetNumDims() override { return dims; }
    ZOL_BML_ZOLTYPE_T GetZolType() override { return type; }
    ZOL_BML_GETNUM_T GetNumChildren() override { return static_cast<int>(children.size()); }
    // Rewinds and then goes through GetNext, so an empty list gives null at once.
    IBmlDbgVarInfo* GetFirst() override { at = 0; return GetNext(); }
    IBmlDbgVarInfo* GetNext() override { return at < children.size() ? children[at++] : nullptr; }
    // Unlike GetNext, which returns null past the end, at() throws std::out_of_range for a bad
    // index.
    IBmlDbgVarInfo* GetAt(int i) override { return children.at(i); }
    ZOL_BML_BOOL_T IsChangedSelf() override { return self; }
    ZOL_BML_BOOL_T IsChangedChild() override { return child; }
    ZOL_BML_BOOL_T IsChangedRedoChildren() override { return redo; }
    ZOL_BML_BOOL_T IsVarParam() override { return param; }
    ZOL_BML_BOOL_T IsVarReadOnly() override { return readOnly; }
    ZOL_BML_BOOL_T IsVarCommonBlock() override { return inCommon; }
    ZOL_BML_BOOL_T IsVarIndexable() override { return indexable; }
    void Dump(int) override {}
};

// The four change answers are packed into flags: bit 0 for the routine name, bit 1 for the file
// name, bit 2 for the line and bit 3 for the variables. With 5, for example, only the routine name
// and the line count as changed.
struct FakeFrame : IBmlDbgFrame {
    int level = 1, line = 1, flags = 0;
    const char* routine = "R";
    const char* file = nullptr;
    std::vector<FakeVar*> vars;
    size_t at = 0;

    ZOL_BML_GETNUM_T GetNumVars() override { return static_cast<int>(vars.size()); }
    ZOL_BML_FRAMELEVEL_T GetFrameLevel() override { return level; }
    char* GetRoutineName() override { return const_cast<char*>(routine); }
    char* GetFileName() override { return const_cast<char*>(file); }
    ZOL_BML_GETNUM_T GetLineNum() override { return line; }
    IBmlDbgVarInfo* GetFirst() override { at = 0; return GetNext(); }
    IBmlDbgVarInfo* GetNext() override { return at < vars.size() ? vars[at++] : nullptr; }
    IBmlDbgVarInfo* GetAt(int i) override { return vars.at(i); }
    ZOL_BML_BOOL_T IsChangedRoutineName() override { return flags & 1; }
    ZOL_BML_BOOL_T IsChangedFileName() override { return (flags >> 1) & 1; }
    ZOL_BML_BOOL_T IsChangedLineNum() override { return (flags >> 2) & 1; }
    ZOL_BML_BOOL_T IsChangedVarInfo() override { return (flags >> 3) & 1; }
    void Dump() override {}
};

struct FakeStack : IBmlDbgStack {
    std::vector<FakeFrame*> frames;
    // The total is set apart from the number of frames held, so a stack can claim more frames than
    // it delivers.
    int total = 0, changed = 1, clipped = 0, memError = 0;
    size_t at = 0;

    ZOL_BML_GETNUM_T GetNumFrames() override { return static_cast<int>(frames.size()); }
    ZOL_BML_GETNUM_T GetNumTotalFrames() override { return total; }
    IBmlDbgFrame* GetFirst() override { at = 0; return GetNext(); }
    IBmlDbgFrame* GetNext() override { return at < frames.size() ? frames[at++] : nullptr; }
    IBmlDbgFrame* GetAt(int i) override { return frames.at(i); }
    ZOL_BML_BOOL_T IsChanged() override { return changed; }
    ZOL_BML_BOOL_T IsClipped() override { return clipped; }
    ZOL_BML_BOOL_T IsMemoryError() override { return memError; }
    void Dump() override {}
};

struct FakeHeap : IBmlDbgHeapSysvars {
    std::vector<FakeVar*> vars;
    // Tests switch this to 0 to present the same list as something other than heap variables.
    int heap = 1;
    size_t at = 0;

    ZOL_BML_GETNUM_T GetNumVars() override { return static_cast<int>(vars.size()); }
    IBmlDbgVarInfo* GetFirst() override { at = 0; return GetNext(); }
    IBmlDbgVarInfo* GetNext() override { return at < vars.size() ? vars[at++] : nullptr; }
    IBmlDbgVarInfo* GetAt(int i) override { return vars.at(i); }
    ZOL_BML_BOOL_T IsChanged() override { return 1; }
    ZOL_BML_BOOL_T IsHeapVars() override { return heap; }
    void Dump() override {}
};

}  // namespace

extern "C" {

// A chain of variables nested depth levels deep, built into container.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_buildDeepVariable(JNIEnv* env, jclass, jobject container,
                                                                             jint depth)
{
    // The vector gets its full size at once and is not resized, so the pointers between its
    // elements stay valid. The depth must be at least 1, because chain[0] is the root handed to
    // the factory.
    std::vector<FakeVar> chain(static_cast<size_t>(depth));
    // Comparing i + 1 with the size avoids subtracting from an unsigned number. With depth 3,
    // element 0 points to 1 and 1 to 2, while 2 keeps no children and ends the chain.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i].children = {&chain[i + 1]};
    std::string outcome = "ok";
    try {
        VariableFactory(env, 1, g_smID_DebugElementFactory_createVariable, container, &chain[0]);
    } catch (const cJBExcept& e) {
        outcome = e.getExceptionType();
    }
    return env->NewStringUTF(outcome.c_str());
}

// A stack of 3 frames out of 10: the first frame holds a read-only changed
// parameter and an indexable variable in a common block with a structured
// child; the debugger model is built and the stack dumped.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_buildFakeStack(JNIEnv* env, jclass, jobject frames,
                                                                          jlong handle)
{
    FakeVar param;
    param.name = "P";
    param.value = "secret-value";
    param.param = param.readOnly = param.self = 1;
    // Bit 31 is set, so a cookie squeezed through a signed 32-bit integer would turn negative and
    // come back different.
    param.cookie = reinterpret_cast<void*>(static_cast<uintptr_t>(0x80000010u));
    FakeVar leaf;
    leaf.name = "LEAF";
    FakeVar inner;
    inner.name = "INNER";
    inner.type = 8;
    inner.children = {&leaf};
    FakeVar arr;
    arr.name = "ARR";
    arr.type = 2;
    arr.indexable = arr.inCommon = arr.child = 1;
    arr.dims = 2;
    arr.dispIndex = "1,3";
    arr.valueAtIndex = "7";
    arr.common = "BLK";
    // This one needs more than 32 bits; cutting it down would leave 0x12345678.
    arr.cookie = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7f0012345678ull));
    arr.children = {&inner};
    FakeFrame f1, f2, f3;
    f1.level = 10;
    f1.line = 9;
    f1.routine = "INNER_R";
    f1.file = "/x/inner.pro";
    // 15 sets all four change bits, while the other two frames keep 0 and report nothing as
    // changed.
    f1.flags = 15;
    f1.vars = {&param, &arr};
    f2.level = 9;
    f2.file = nullptr;
    f3.level = 8;
    FakeStack stack;
    stack.frames = {&f1, &f2, &f3};
    // Three frames are held but ten are announced and the clipped flag is set, so the receiver
    // must not take the total for the number of frames it gets.
    stack.total = 10;
    stack.clipped = 1;

    std::string outcome = "ok";
    try {
        // Here setSizes receives 10, 3 and the combined flags value 3. The sizes are set before
        // the first frame is added.
        jvalue args[3];
        args[0].i = stack.GetNumTotalFrames();
        args[1].i = stack.GetNumFrames();
        args[2].i = 1 | 2;
        cJBJNI::CallVoidMethodA(env, frames, g_mID_StackFramesDTO_setSizes, "probe", args);
        // Each frame goes to the factory with the same container and handle. The walk ends when
        // GetNext returns null after the third frame.
        for (IBmlDbgFrame* f = stack.GetFirst(); f != nullptr; f = stack.GetNext())
            StackFrameFactory(env, handle, g_smID_DebugElementFactory_createStackFrame,
                              g_smID_DebugElementFactory_createVariable, frames, f);
        DumpStack(&stack);
        // The stack is dumped once as changed and once as unchanged, so both answers of IsChanged
        // are put to the dump code.
        stack.changed = 0;
        DumpStack(&stack);
        FakeHeap heap;
        heap.vars = {&leaf};
        DumpHeapSysvars(&heap);
        heap.heap = 0;
        DumpHeapSysvars(&heap);
        // The dump functions are also given null views. Their output is not checked here; the
        // outcome only shows whether a library exception or a pending Java exception resulted.
        DumpHeapSysvars(nullptr);
        DumpFrame(nullptr);
        DumpVar(0, nullptr);
    } catch (const cJBExcept& e) {
        outcome = e.getExceptionType();
    }
    // The exception is cleared first because NewStringUTF may not run with one pending, and the
    // suffix keeps the fact visible to the Java test.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        outcome += " pending";
    }
    return env->NewStringUTF(outcome.c_str());
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_layerCase(JNIEnv* env, jclass, jstring jname)
{
    std::string name = jstringText(env, jname);
    for (const NamedCase& c : kCases) {
        if (name != c.name)
            continue;
        try {
            c.run(env);
        } catch (const CheckFailed& f) {
            // A failed check can leave a Java exception behind, and it must go before result()
            // creates the answer string.
            env->ExceptionClear();
            return result(env, f.what);
        } catch (const cJBExcept& e) {
            env->ExceptionClear();
            return result(env, std::string("unexpected ") + e.getExceptionType() + " " +
                                   (e.getErrorMessage() ? e.getErrorMessage() : "<null>"));
        }
        // A case that ran to its end still fails if it leaves a Java exception pending, which
        // would otherwise surface in the Java caller after this method returns.
        if (env->ExceptionCheck()) {
            env->ExceptionClear();
            return result(env, "Java exception left pending");
        }
        return nullptr;
    }
    // A misspelt name has to give text, since null would be read as a pass.
    return result(env, "no case " + name);
}

// Only NoSuchMethodError is tolerated: the failing initialisation of a class that
// the static lookup triggers reaches the handler and ends in a Java exception.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_lookupOnUninitialised(JNIEnv* env, jclass,
                                                                                 jclass uninitialised)
{
    try {
        expectThrow<cJBExceptJavaException>(
            env, "getMethodID", [&] { cJBJNI::GetStaticMethodID(env, uninitialised, "touch", "()V"); });
    } catch (const CheckFailed& f) {
        // expectThrow may have failed precisely because a Java exception was still pending, so it
        // is cleared before the report string is made.
        env->ExceptionClear();
        return result(env, f.what);
    } catch (const cJBExcept& e) {
        env->ExceptionClear();
        return result(env, std::string("unexpected ") + e.getExceptionType());
    }
    return nullptr;
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_cacheState(JNIEnv* env, jclass)
{
    std::string state;
    // Writes one digit per table slot, 1 if it is filled and 0 if it is null, with the classes
    // before the bar and the methods after it. Two filled classes and three methods with the last
    // one empty would read "11|110".
    for (int i = 0; i < g_jdmlClassCount; ++i)
        state += *g_jdmlClassTable[i].slot ? '1' : '0';
    state += '|';
    for (int i = 0; i < g_jdmlMethodCount; ++i)
        state += *g_jdmlMethodTable[i].slot ? '1' : '0';
    return env->NewStringUTF(state.c_str());
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_methodName(JNIEnv* env, jclass, jint index)
{
    // The index matches the digit position after the bar in cacheState. An index outside the table
    // gives null instead of reading past its end.
    if (index < 0 || index >= g_jdmlMethodCount)
        return nullptr;
    return env->NewStringUTF(g_jdmlMethodTable[index].globalName);
}

JNIEXPORT jboolean JNICALL Java_com_kem_jdml_test_JniProbe_handlerRegistered(JNIEnv*, jclass)
{
    // The null test matters: without it, two null pointers would compare equal and count as a
    // registered handler.
    return cJBJNI::m_exceptionHandler != nullptr && cJBJNI::m_exceptionHandler == g_excHandler;
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_callCallback(JNIEnv* env, jclass, jstring jmethod,
                                                                        jlong handle)
{
    std::string outcome = callCachedCallback(env, jstringText(env, jmethod), handle);
    // The checked layer should have cleared any Java exception, so one that is still there is
    // added to the outcome, then cleared so that the string can be created.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        outcome += " pending";
    }
    return env->NewStringUTF(outcome.c_str());
}

// On a thread the virtual machine does not know: attach, call, detach.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_callFromNativeThread(JNIEnv* env, jclass,
                                                                                jstring jmethod, jlong handle)
{
    // The name is read here because env is valid only on the calling thread. The worker captures
    // these locals by reference, which holds because join() comes before they go out of scope.
    std::string method = jstringText(env, jmethod);
    std::string report;
    std::thread worker([&] {
        JavaVM* vm = VMThreadManager::getJVMPointer();
        void* probeEnv = nullptr;
        if (vm == nullptr) {
            report = "no virtual machine pointer";
            return;
        }
        // The thread must start out detached, or the later checks would prove nothing about the
        // manager's own attaching.
        if (vm->GetEnv(&probeEnv, JNI_VERSION_1_2) != JNI_EDETACHED) {
            report = "thread attached before";
            return;
        }
        {
            // The inner block ends the manager's life before the last GetEnv, so that check sees
            // the state after its destructor has run.
            VMThreadManager threadManager;
            if (threadManager.getJNIEnv() == nullptr || threadManager.wasAlreadyAttached()) {
                report = "not attached by the manager";
                return;
            }
            // This call creates a second manager on the same thread. It must find the thread
            // attached and leave it so, because the outer manager's environment is used again
            // right after.
            report = callCachedCallback(nullptr, method, handle);
            if (threadManager.getJNIEnv()->ExceptionCheck())
                report += " pending";
        }
        if (vm->GetEnv(&probeEnv, JNI_VERSION_1_2) != JNI_EDETACHED)
            report += " still attached";
    });
    worker.join();
    return env->NewStringUTF(report.c_str());
}

// On a Java thread the manager neither attaches nor detaches.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_javaThreadManager(JNIEnv* env, jclass)
{
    std::string report = "ok";
    {
        VMThreadManager threadManager;
        // The manager must hand back the very environment that Java passed in and say that the
        // thread was attached already.
        if (!threadManager.wasAlreadyAttached() || threadManager.getJNIEnv() != env)
            report = "manager attached a Java thread";
    }
    void* after = nullptr;
    // Asked after the manager is gone: a destructor that detached the thread would show here, and
    // the Java caller could not continue on it.
    if (VMThreadManager::getJVMPointer()->GetEnv(&after, JNI_VERSION_1_2) != JNI_OK || after != env)
        report = "Java thread detached";
    return env->NewStringUTF(report.c_str());
}

JNIEXPORT void JNICALL Java_com_kem_jdml_test_JniProbe_trace(JNIEnv* env, jclass, jint level, jstring text)
{
    std::string t = jstringText(env, text);
    // A negative level selects the overload that takes no level. Passing the text as an argument
    // to "%s" keeps percent signs in it from being read as a format.
    if (level < 0)
        JDMLDebug::printDebug("%s", t.c_str());
    else
        JDMLDebug::printDebug(level, "%s", t.c_str());
}

JNIEXPORT jboolean JNICALL Java_com_kem_jdml_test_JniProbe_captureStdout(JNIEnv* env, jclass, jstring path)
{
    // Output buffered so far is written to the real stdout first, otherwise it would end up in the
    // capture file.
    fflush(nullptr);
    std::string p = jstringText(env, path);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return JNI_FALSE;
    // Descriptor 1 is duplicated before it is redirected, so the original target can be restored.
    // Captures do not nest, since there is one slot for the saved descriptor; if the file can't be
    // opened, stdout stays as it was.
    g_savedStdout = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
    return JNI_TRUE;
}

JNIEXPORT void JNICALL Java_com_kem_jdml_test_JniProbe_restoreStdout(JNIEnv*, jclass)
{
    // Buffered text still belongs to the capture, so it has to be written before descriptor 1
    // points back to the original target.
    fflush(nullptr);
    if (g_savedStdout >= 0) {
        ::dup2(g_savedStdout, 1);
        ::close(g_savedStdout);
        // Back to -1, so a second restore without a new capture changes nothing.
        g_savedStdout = -1;
    }
}

// One notice through the library's callback, on this thread or on a thread the
// virtual machine does not know; "ok" or what went wrong around it.
// The handle table driven with made-up record addresses, as the natives drive it.
JNIEXPORT jlong JNICALL Java_com_kem_jdml_test_JniProbe_enterRecord(JNIEnv*, jclass, jlong record)
{
    // The address arrives as a Java long and passes through uintptr_t to become a pointer. The
    // number returned is the handle that the other handle calls expect, not the address.
    return JDMLHandles::add(reinterpret_cast<ZOL_DML_PROCID*>(static_cast<uintptr_t>(record)));
}

JNIEXPORT jlong JNICALL Java_com_kem_jdml_test_JniProbe_retireHandle(JNIEnv*, jclass, jlong handle)
{
    // The record pointer goes back to Java as a number, so the test can compare it with the
    // address it entered; a null pointer arrives as 0.
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(JDMLHandles::retire(handle)));
}

JNIEXPORT void JNICALL Java_com_kem_jdml_test_JniProbe_forgetHandle(JNIEnv*, jclass, jlong handle)
{
    JDMLHandles::forget(handle);
}

JNIEXPORT jlong JNICALL Java_com_kem_jdml_test_JniProbe_findHandle(JNIEnv*, jclass, jlong handle)
{
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(JDMLHandles::find(handle)));
}

namespace {
// One use of a handle held open on a native thread until finishUse().
struct HeldUse {
    // Guards started, finish and outcome. The single condition variable carries both signals,
    // started from the worker to startUse and finish from finishUse to the worker, so each side
    // waits on its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool finish = false;
    std::string outcome;
    std::thread worker;
};
// There is one slot, so each startUse must be followed by finishUse before the next. Assigning to
// a std::thread that has not been joined ends the process.
HeldUse g_held;
}  // namespace

JNIEXPORT void JNICALL Java_com_kem_jdml_test_JniProbe_startUse(JNIEnv*, jclass, jlong handle, jboolean inDevlink)
{
    std::unique_lock<std::mutex> lock(g_held.mutex);
    g_held.started = false;
    g_held.finish = false;
    g_held.outcome.clear();
    g_held.worker = std::thread([handle, inDevlink] {
        // The use is opened before started is set, so once startUse returns, the handle is in use
        // and, if asked for, marked as inside devlink.
        JDMLHandles::Use use(handle);
        if (inDevlink)
            use.enterDevlink();
        std::unique_lock<std::mutex> held(g_held.mutex);
        g_held.started = true;
        g_held.changed.notify_all();
        g_held.changed.wait(held, [] { return g_held.finish; });
        // The mutex is not held across leaveDevlink and is taken again only to store the outcome.
        held.unlock();
        if (inDevlink)
            use.leaveDevlink();
        held.lock();
        // Read at the very end, so it shows what became of the record while the use was open, for
        // instance after a retire or forget from the Java side. The lock is destroyed before the
        // use, so the use ends without the mutex held.
        g_held.outcome = use.procid() != nullptr ? "kept" : "dropped";
    });
    // Waiting releases the mutex, which the worker needs to report that it has started. The
    // predicate covers spurious wakeups as well as a signal sent before the wait began.
    g_held.changed.wait(lock, [] { return g_held.started; });
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_finishUse(JNIEnv* env, jclass)
{
    {
        // The lock ends with this block because the worker must take the mutex again to leave its
        // wait; joining while holding it would deadlock.
        std::lock_guard<std::mutex> lock(g_held.mutex);
        g_held.finish = true;
        g_held.changed.notify_all();
    }
    g_held.worker.join();
    std::lock_guard<std::mutex> lock(g_held.mutex);
    return env->NewStringUTF(g_held.outcome.c_str());
}

JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_fireNotice(JNIEnv* env, jclass, jint code, jlong record,
                                                                      jstring jtext, jboolean onNativeThread)
{
    std::string text = jtext ? jstringText(env, jtext) : "";
    // A null Java string stays a null pointer, distinct from empty text. Otherwise t points into
    // text, which lives until the notice has been delivered.
    const char* t = jtext ? text.c_str() : nullptr;
    if (!onNativeThread) {
        deliverNotice(code, record, t);
        return env->NewStringUTF(env->ExceptionCheck() ? "pending" : "ok");
    }
    std::string report = "ok";
    std::thread worker([&] {
        JavaVM* vm = VMThreadManager::getJVMPointer();
        void* probeEnv = nullptr;
        // The worker does not attach itself, so any attaching is up to the callback. The check
        // after it requires that the thread is detached again.
        deliverNotice(code, record, t);
        if (vm->GetEnv(&probeEnv, JNI_VERSION_1_2) != JNI_EDETACHED)
            report = "still attached";
    });
    worker.join();
    return env->NewStringUTF(report.c_str());
}

// The block that the initialiser conversion fills, described in one line.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_initializerBlock(JNIEnv* env, jclass, jobject init)
{
    // Zero-initialised, so members that the conversion does not fill read as null and appear as
    // "<null>".
    ZOL_DML_INIT_DATA block{};
    createInitializerStructure(env, init, &block);
    auto text = [](const void* p) { return p ? std::string(static_cast<const char*>(p)) : std::string("<null>"); };
    char options[32];
    snprintf(options, sizeof options, "0x%x", static_cast<unsigned>(block.options));
    std::string d = std::string("options=") + options + " arch=" + text(block.ops_arch) +
                    " client=" + text(block.szPathZOLClient) + " ops=" + text(block.szPathZOLOPS) +
                    " bml=" + text(block.szPathBML) + " zol=" + text(block.szZOL) +
                    " argc=" + std::to_string(block.zol_argc) + " argv=";
    // The bar goes before every argument but the first, so a and b come out as "argv=a|b".
    for (int i = 0; i < block.zol_argc; ++i)
        d += (i ? "|" : "") + text(block.zol_argv[i]);
    // Released only after all the text has been copied into d, since the pointers in the block are
    // not to be used afterwards.
    releaseInitializerStructure(&block);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        d += " pending";
    }
    return env->NewStringUTF(d.c_str());
}

JNIEXPORT void JNICALL Java_com_kem_jdml_test_JniProbe_setTraceLevel(JNIEnv*, jclass, jint level)
{
    JDMLDebug::setLogLevel(level);
}

// 0 break flags, 1 frame flags, 2 stack flags.
JNIEXPORT jstring JNICALL Java_com_kem_jdml_test_JniProbe_flagText(JNIEnv* env, jclass, jint kind, jint flags)
{
    // The buffer belongs to this call, so the text must be turned into a Java string before
    // returning. Any kind other than 0 or 1 is treated as stack flags.
    char buffer[JDML_FLAG_TEXT_SIZE];
    const char* t = kind == 0   ? generateBreakFlagDiagnostic(flags, buffer)
                    : kind == 1 ? generateStackFrameFlagDiagnostic(flags, buffer)
                                : generateStackFramesFlagDiagnostic(flags, buffer);
    return env->NewStringUTF(t);
}

}  // extern "C"
