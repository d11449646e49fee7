// Checked calls into the Java virtual machine. Every wrapper runs the same
// sequence: environment assertion, hooks around the one JNI call, exception
// check (a pending Java exception is cleared, shown to the registered handler and
// thrown as cJBExceptJavaException), null-result check, reference conversion and
// tracker events. A wrapper that returns normally leaves no Java exception pending.
#pragma once

#include <jni.h>

#include <cstdarg>

#include "beanport/cJBExcept.h"
#include "beanport/cJBJNIRefTracker.h"

// Wraps JNI functions in static methods that report failure by throwing C++ exceptions, so callers
// need no check after each call. The environment, exception handler, memory hooks and reference
// tracker are static members, shared by all users of the class. A usual path is to find a class,
// get an identifier from it, call through that identifier, and give the resulting reference back
// with the delete function of its kind. Where a wrapper takes a kind, it selects the sort of
// reference the caller receives and so how long it lives. Calls for primitive types are generated
// from one list, while those for objects are written out because they need that kind. As any
// wrapper may throw, cleanup has to work on that path too.
void assertEnv(JNIEnv* env, const char* name);

// The first argument is the part that goes into function names, the second the value type, the
// third the array type. X(Int, jint, jintArray) thus yields CallIntMethodA, GetIntField and
// NewIntArray. Void and Object are absent, as they fit no such triple.
#define CJBJNI_PRIMITIVE_TYPES(X) \
    X(Boolean, jboolean, jbooleanArray) \
    X(Byte, jbyte, jbyteArray)          \
    X(Char, jchar, jcharArray)          \
    X(Short, jshort, jshortArray)       \
    X(Int, jint, jintArray)             \
    X(Long, jlong, jlongArray)          \
    X(Float, jfloat, jfloatArray)       \
    X(Double, jdouble, jdoubleArray)

class cJBJNI {
public:
    // Valid only on the thread that made it, and only until the native returns to Java or its
    // local frame is popped.
    static const int LOCAL_REF = 1;
    // Valid on every thread, and keeps its object alive until it is deleted explicitly.
    static const int GLOBAL_REF = 2;
    // Does not keep its object alive. Make a local or global reference from it and test that for
    // null before using the object.
    static const int WEAKGLOBAL_REF = 3;
    static const int STRING_REF = 4;
    static const int ARRAY_REF = 5;
    static const int MEMORY_REF = 6;
    static const int CLIENT_REF = 7;

    // These are variables without a value here, so compare results with them by name; they cannot
    // serve as case labels.
    static int EXCEPTION_OK;
    static int EXCEPTION_INVALID;
    static int EXCEPTION_PROCESSING_ERROR;

    // The two function types form a pair: a block has to go back to the partner of the function
    // that made it, so register both before the first allocation and do not change them while
    // blocks are outstanding.
    typedef char* (*AllocateMemoryFunc)(int size);
    typedef void (*FreeMemoryFunc)(char* block);

    // JNI ties a JNIEnv to one thread, so this value is usable only on the thread it came from.
    // The wrappers take the environment as a parameter instead.
    static JNIEnv* m_hJNI;
    // A plain pointer, so the registered object has to live for as long as wrappers may still call
    // it.
    static cJBExceptionHandler* m_exceptionHandler;
    static AllocateMemoryFunc m_pfAllocateMemory;
    static FreeMemoryFunc m_pfFreeMemory;
    static cJBJNIRefTracker g_referenceTracker;

    // Set-up and hooks
    static JNIEnv* init(JNIEnv* env);
    static void cleanup();
    static cJBExceptionHandler* registerExceptionHandler(cJBExceptionHandler* handler);
    static void registerAllocateMemoryCB(AllocateMemoryFunc func);
    static void registerFreeMemoryCB(FreeMemoryFunc func);
    static char* allocateMemory(int size);
    static void freeMemory(char* block);
    // Takes any address, not just JNI references. Pass the same pointer to untrackClientReference
    // when the item is given up.
    static void trackClientReference(const void* ref, const char* text);
    static void untrackClientReference(const void* ref, const char* text);
    static void showHangingReferences();
    static void logHangingReferences();
    static const char* getTypeName(int kind);
    static void preJNICall() {}
    // Runs before the exception check, so a Java exception may still be pending. Code added here
    // must keep to the few JNI functions that are allowed in that state.
    static void postJNICall() {}
    // Clearing comes before the handler is called because the handler may itself call into Java,
    // which JNI forbids while an exception is pending.
    static int checkForException(JNIEnv* env, const char* toleratedClass, const char* name);

    // References
    static jint EnsureLocalCapacity(JNIEnv* env, jint capacity);
    // A frame of local references of its own; popping it frees every reference made in it.
    static void PushLocalFrame(JNIEnv* env, jint capacity);
    // JNI's own function can carry one reference over to the outer frame, but this form has no
    // parameter or result for it. Make a global reference first if an object has to outlive the
    // frame.
    static void PopLocalFrame(JNIEnv* env);
    // Worth calling inside long loops: otherwise local references pile up until the native
    // returns.
    static void DeleteLocalRef(JNIEnv* env, jobject obj, const char* origin);
    static void DeleteGlobalRef(JNIEnv* env, jobject obj, const char* origin);
    static void DeleteWeakGlobalRef(JNIEnv* env, jweak obj, const char* origin);
    static jobject NewGlobalRef(JNIEnv* env, jobject obj, const char* origin);
    static jweak NewWeakGlobalRef(JNIEnv* env, jobject obj, const char* origin);
    // The slot is a jobject pointer, and C++ does not convert a jclass pointer to it implicitly,
    // so a typed variable needs a cast.
    static void setGlobalReference(JNIEnv* env, jobject* slot, jobject obj, const char* origin);
    static void setWeakGlobalReference(JNIEnv* env, jobject* slot, jobject obj, const char* origin);
    // Takes the address of the variable, whereas DeleteGlobalRef gets only a copy of the value and
    // cannot change what the caller holds.
    static void deleteGlobalReference(JNIEnv* env, jobject* slot, const char* origin);
    static void deleteWeakGlobalReference(JNIEnv* env, jobject* slot, const char* origin);
    // JNI calls hand out objects as local references, so a caller asking for GLOBAL_REF or
    // WEAKGLOBAL_REF needs this further step.
    static jobject convertReference(JNIEnv* env, jobject* slot, jobject obj, int kind,
                                    const char* origin, const char* name);
    static jweak copyReferenceToWeakReference(JNIEnv* env, jobject obj, const char* origin);

    // Virtual machine, classes and identifiers
    static jint GetVersion(JNIEnv* env);
    static void RegisterNative(JNIEnv* env, jclass clazz, JNINativeMethod method);
    static void createFullyQualifiedClassname(const char* name, char* buffer);
    // Ask for a global reference if the class is to be cached. On a thread attached from native
    // code, JNI searches with the system class loader and may miss application classes, which is a
    // reason to look them up early.
    static jclass FindClass(JNIEnv* env, const char* name, int kind, const char* origin);
    static jmethodID GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig);
    static jmethodID GetStaticMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig);
    static jmethodID getMethodID(JNIEnv* env, int isStatic, jclass clazz, const char* name, const char* sig);
    static jfieldID GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig);
    static jfieldID GetStaticFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig);
    static jfieldID getFieldID(JNIEnv* env, int isStatic, jclass clazz, const char* name, const char* sig);

    // Strings
    static jstring NewStringUTF(JNIEnv* env, const char* text, int kind);
    // The length counts UTF-16 units, not bytes, and the text needs no terminating zero.
    static jstring NewString(JNIEnv* env, const jchar* chars, jsize length, int kind);
    // Yields modified UTF-8: a zero character takes two bytes, and one outside the basic plane
    // takes six. Release the result with the same string and pointer.
    static const char* GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy, const char* origin);
    // JNI does not promise a terminating zero here; take the length from GetStringLength.
    static const jchar* GetStringChars(JNIEnv* env, jstring str, jboolean* isCopy, const char* origin);
    static void ReleaseStringUTFChars(JNIEnv* env, jstring str, const char* chars, const char* origin);
    static void ReleaseStringChars(JNIEnv* env, jstring str, const jchar* chars, const char* origin);
    // UTF-16 units of a string; 0 for a null string.
    static jsize GetStringLength(JNIEnv* env, jstring str);

    // Objects
    static jobject NewObjectA(JNIEnv* env, jclass clazz, jmethodID ctor, int kind, const char* origin,
                              const jvalue* args);
    static jclass GetObjectClass(JNIEnv* env, jobject obj, int kind, const char* origin);
    static jclass IsInstanceOf(JNIEnv* env, jobject obj, const char* className);
    // JNI itself counts a null object as an instance of every class, so test for null separately.
    static bool IsInstanceOf(JNIEnv* env, jobject obj, jclass clazz);
    static void Throw(JNIEnv* env, jthrowable throwable);

    // Method calls
    static void CallVoidMethodA(JNIEnv* env, jobject obj, jmethodID mid, const char* origin, const jvalue* args);
    // One jvalue per parameter, in descriptor order, set through the member for its type. For
    // "(JLjava/lang/String;)V", fill args[0].j and args[1].l.
    static void CallStaticVoidMethodA(JNIEnv* env, jclass clazz, jmethodID mid, const char* origin,
                                      const jvalue* args);
    static jobject CallObjectMethodA(JNIEnv* env, jobject obj, jmethodID mid, int kind, const char* origin,
                                     const jvalue* args);
    static jobject CallStaticObjectMethodA(JNIEnv* env, jclass clazz, jmethodID mid, int kind,
                                           const char* origin, const jvalue* args);
    // The argument list is used up by the call; a caller that needs it again has to take a va_copy
    // beforehand.
    static jobject CallStaticObjectMethodV(JNIEnv* env, jclass clazz, jmethodID mid, int kind,
                                           const char* origin, va_list args);
    // The compiler cannot check variadic arguments against the descriptor. A J parameter needs a
    // jlong, so write a literal 0 as a cast value and not as a plain int.
    static jobject CallStaticObjectMethod(JNIEnv* env, jclass clazz, jmethodID mid, int kind,
                                          const char* origin, ...);

// Failures are thrown, so a returned 0 or false is the Java method's real answer and not an error
// sign.
#define CJBJNI_DECLARE_CALLS(T, jT, jTArray)                                                        \
    static jT Call##T##MethodA(JNIEnv* env, jobject obj, jmethodID mid, const char* origin,       \
                               const jvalue* args);                                                \
    static jT Call##T##MethodV(JNIEnv* env, jobject obj, jmethodID mid, const char* origin,       \
                               va_list args);                                                      \
    static jT Call##T##Method(JNIEnv* env, jobject obj, jmethodID mid, const char* origin, ...);  \
    static jT CallStatic##T##MethodA(JNIEnv* env, jclass clazz, jmethodID mid, const char* origin, \
                                     const jvalue* args);                                          \
    static jT CallStatic##T##MethodV(JNIEnv* env, jclass clazz, jmethodID mid, const char* origin, \
                                     va_list args);                                                \
    static jT CallStatic##T##Method(JNIEnv* env, jclass clazz, jmethodID mid, const char* origin, ...);
    // Six forms for each of eight types give 48 functions; the jTArray argument is not used in
    // this expansion.
    CJBJNI_PRIMITIVE_TYPES(CJBJNI_DECLARE_CALLS)
#undef CJBJNI_DECLARE_CALLS

    // Primitive arrays
#define CJBJNI_DECLARE_ARRAYS(T, jT, jTArray)                                                        \
    static void Get##T##Array(JNIEnv* env, jTArray array, jT* dest);                                \
    static void Get##T##ArrayRegion(JNIEnv* env, jTArray array, jsize start, jsize len, jT* dest);  \
    static jTArray New##T##Array(JNIEnv* env, jsize len, int kind, const char* origin);             \
    static void Set##T##ArrayRegion(JNIEnv* env, jTArray array, jsize start, jsize len,             \
                                    const jT* src, const char* origin);                             \
    static jT* Get##T##ArrayElements(JNIEnv* env, jTArray array, const char* origin);               \
    static void Release##T##ArrayElements(JNIEnv* env, jTArray array, jT* elems, const char* origin);
    CJBJNI_PRIMITIVE_TYPES(CJBJNI_DECLARE_ARRAYS)
#undef CJBJNI_DECLARE_ARRAYS

    // Object arrays
    static jobjectArray NewObjectArray(JNIEnv* env, jsize len, jclass elementClass, int kind,
                                       const char* origin);
    // Each call makes a new reference, even for the same element, so a loop over a large array
    // should delete them or use a local frame.
    static jobject GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, int kind,
                                         const char* origin);
    // A value that does not fit the element class raises ArrayStoreException in Java, which
    // reaches the caller as cJBExceptJavaException.
    static void SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value,
                                      const char* origin);
    // Serves primitive and object arrays alike, as jarray is their common base. The result counts
    // elements, not bytes; use it to size the buffer for forms such as GetIntArray, which take no
    // length.
    static jsize GetArrayLength(JNIEnv* env, jarray array);

    // Fields
#define CJBJNI_DECLARE_FIELDS(T, jT, jTArray)                                           \
    static void Set##T##Field(JNIEnv* env, jobject obj, jfieldID fid, jT value);       \
    static void SetStatic##T##Field(JNIEnv* env, jclass clazz, jfieldID fid, jT value); \
    static jT Get##T##Field(JNIEnv* env, jobject obj, jfieldID fid);                   \
    static jT GetStatic##T##Field(JNIEnv* env, jclass clazz, jfieldID fid);
    // For Int this gives SetIntField, SetStaticIntField, GetIntField and GetStaticIntField. The
    // field identifier must come from the matching static or instance lookup.
    CJBJNI_PRIMITIVE_TYPES(CJBJNI_DECLARE_FIELDS)
#undef CJBJNI_DECLARE_FIELDS
    static void SetObjectField(JNIEnv* env, jobject obj, jfieldID fid, jobject value);
    static void SetStaticObjectField(JNIEnv* env, jclass clazz, jfieldID fid, jobject value);
    static jobject GetObjectField(JNIEnv* env, jobject obj, jfieldID fid, int kind, const char* origin);
    static jobject GetStaticObjectField(JNIEnv* env, jclass clazz, jfieldID fid, int kind,
                                        const char* origin);

private:
    // Being noreturn, it can end a failing branch in a wrapper with a result type without a dummy
    // return value after it.
    [[noreturn]] static void throwJNIFailure(const char* name);
};
