/*
 * Wraps the JNI function table so that a failed call or a pending Java exception reaches the
 * caller as a C++ exception. A typical wrapper picks the environment, makes the call between
 * preJNICall and postJNICall and then runs checkForException. Object results go on through
 * convertReference, which records them in the shared tracker and turns them into local, global or
 * weak global references as asked. The default environment, the exception handler, the memory
 * hooks and the tracker are static state shared by the wrappers, so init has to come before a call
 * that passes a null environment.
 */
#include "beanport/cJBJNI.h"

#include <cstdio>
#include <cstring>

#include "beanport/Logger.h"

// checkForException works with these three states inside, but EXCEPTION_OK is the only one it
// returns; the other two end in a throw.
int cJBJNI::EXCEPTION_OK = 0;
int cJBJNI::EXCEPTION_INVALID = 1;
int cJBJNI::EXCEPTION_PROCESSING_ERROR = 2;

// Used when a caller passes a null environment. JNI ties an environment to one thread, so this
// default fits only the thread it belongs to, and other threads must pass their own.
JNIEnv* cJBJNI::m_hJNI = nullptr;
// Is shown the Java throwable before the C++ exception is thrown; while it is null, nobody is
// told.
cJBExceptionHandler* cJBJNI::m_exceptionHandler = nullptr;
// While the two hooks are null, allocateMemory and freeMemory use new[] and delete[] and keep a
// record of each block in the tracker.
cJBJNI::AllocateMemoryFunc cJBJNI::m_pfAllocateMemory = nullptr;
cJBJNI::FreeMemoryFunc cJBJNI::m_pfFreeMemory = nullptr;
cJBJNIRefTracker cJBJNI::g_referenceTracker;

// Logs a null environment and returns. Code that can go on without one, such as checkForException,
// tests the pointer again itself.
void assertEnv(JNIEnv* env, const char* name)
{
    if (env == nullptr)
        Logger::severe("%s Error: env=%p\n", name ? name : "<null>", static_cast<void*>(env));
}

// Opens a wrapper: it names the method for messages and falls back to m_hJNI when env is null. It
// expands to several statements and declares METHOD_NAME, so it belongs unbraced at the top of a
// function that has a parameter called env, and only once in a scope. CHECK relies on both names.
#define ENTER(name)                          \
    static const char METHOD_NAME[] = name; \
    if (env == nullptr)                      \
        env = m_hJNI;                        \
    assertEnv(env, METHOD_NAME)

// Tolerates no exception class, so whatever is pending leaves as a C++ exception. It belongs after
// postJNICall and before the result is used, because the result of a JNI call means nothing while
// an exception is pending.
#define CHECK() checkForException(env, nullptr, METHOD_NAME)

// Ends in a throw and so never returns, which lets callers go on to use the pointer they have just
// tested. Building the exception logs the name, so the failure is in the log even if the exception
// is caught and dropped.
void cJBJNI::throwJNIFailure(const char* name)
{
    // The name is an argument and not the format, so a percent sign in it would be printed as it
    // stands.
    cJBExceptJNIFailure failure("%s", name);
    throw failure;
}

// ---------------------------------------------------------------- set-up and hooks

JNIEnv* cJBJNI::init(JNIEnv* env)
{
    // Stored as given: a null here takes the default away, and a later call replaces the earlier
    // environment.
    m_hJNI = env;
    return env;
}

// Afterwards a null environment has no default to fall back on until init is called again. The
// exception handler and the memory hooks stay registered.
void cJBJNI::cleanup()
{
    g_referenceTracker.reset();
    m_hJNI = nullptr;
}

cJBExceptionHandler* cJBJNI::registerExceptionHandler(cJBExceptionHandler* handler)
{
    // Only the pointer is kept, so the handler must stay alive while it is registered. Passing
    // null turns the notification off.
    m_exceptionHandler = handler;
    return handler;
}

void cJBJNI::registerAllocateMemoryCB(AllocateMemoryFunc func)
{
    // A null function is ignored, so a hook can be replaced but not removed. Register it together
    // with its counterpart, since a block obtained from one allocator must not be released through
    // another.
    if (func != nullptr)
        m_pfAllocateMemory = func;
}

void cJBJNI::registerFreeMemoryCB(FreeMemoryFunc func)
{
    // Blocks made with new[] that are still alive at this point would later be handed to func, so
    // set the hook before the first allocation. Exception messages count as well.
    if (func != nullptr)
        m_pfFreeMemory = func;
}

// A hook receives the size unchecked, and its blocks are not tracked. Without a hook a negative
// size gives null, and running out of memory throws std::bad_alloc instead of giving null. A size
// of 0 still yields a block that has to be freed.
char* cJBJNI::allocateMemory(int size)
{
    if (m_pfAllocateMemory != nullptr)
        return m_pfAllocateMemory(size);
    if (size < 0)
        return nullptr;
    char* block = new char[size];
    g_referenceTracker.addMemoryRef(block, "allocate");
    return block;
}

void cJBJNI::freeMemory(char* block)
{
    // The hook is asked first, so a null block reaches it too.
    if (m_pfFreeMemory != nullptr) {
        m_pfFreeMemory(block);
        return;
    }
    if (block == nullptr)
        return;
    // The record goes before the memory does. Once delete[] has run, the address can be handed out
    // again, and the old record would then match a different block.
    g_referenceTracker.removeMemoryRef(block, "free");
    delete[] block;
}

// Client pointers share the tracker with the JNI references. The wrappers do not balance these
// entries, so the client has to match each add with a remove for the same pointer.
void cJBJNI::trackClientReference(const void* ref, const char* text) { g_referenceTracker.addClientRef(ref, text); }
void cJBJNI::untrackClientReference(const void* ref, const char* text)
{
    g_referenceTracker.removeClientRef(ref, text);
}
void cJBJNI::showHangingReferences() { g_referenceTracker.showHangingReferences(); }
void cJBJNI::logHangingReferences() { g_referenceTracker.logHangingReferences(); }

// A number outside the list gives a marked text and not null, so the result can go straight into a
// message. The texts are literals and must not be freed.
const char* cJBJNI::getTypeName(int kind)
{
    switch (kind) {
    case LOCAL_REF: return "local";
    case GLOBAL_REF: return "global";
    case WEAKGLOBAL_REF: return "weakGlobal";
    case STRING_REF: return "string";
    case ARRAY_REF: return "array";
    case MEMORY_REF: return "memory";
    case CLIENT_REF: return "client";
    default: return "*** unknown";
    }
}

// Turns a pending Java exception into a C++ one. It returns when nothing is pending or when the
// throwable is an instance of toleratedClass. Otherwise it throws cJBExceptJavaException if it
// holds the throwable and cJBExceptJNIFailure if it does not. For example, a NoSuchMethodError
// raised by the lookup in getMethodID is dropped, while an ExceptionInInitializerError from the
// same lookup is passed on.
int cJBJNI::checkForException(JNIEnv* env, const char* toleratedClass, const char* name)
{
    if (env == nullptr)
        env = m_hJNI;
    int status = EXCEPTION_OK;
    jthrowable throwable = nullptr;
    // The throws meant for the caller come after this block, so the catch-all below cannot swallow
    // them.
    try {
        assertEnv(env, "checkForException");
        if (env != nullptr && env->ExceptionCheck()) {
            // Set before the throwable is fetched: should ExceptionOccurred give null, this status
            // still leads to cJBExceptJNIFailure at the end.
            status = EXCEPTION_INVALID;
            throwable = env->ExceptionOccurred();
            if (throwable != nullptr) {
                // FindClass and IsInstanceOf must not be called while an exception is pending, so
                // it is cleared first. The throwable is a local reference of its own and stays
                // valid.
                env->ExceptionClear();
                if (toleratedClass != nullptr) {
                    // Goes to JNI as it is, so the name needs slashes, as in
                    // java/lang/NoSuchMethodError; the conversion in the FindClass wrapper does
                    // not apply here.
                    jclass tolerated = env->FindClass(toleratedClass);
                    if (env->ExceptionCheck()) {
                        // The lookup raised an exception of its own. The first throwable is kept
                        // and remains the one reported, while the new exception is discarded by
                        // the final ExceptionClear.
                        status = EXCEPTION_PROCESSING_ERROR;
                    } else if (tolerated == nullptr) {
                        Logger::severe("    ERR: %s: Can't find class '%s'\n", "checkForException", toleratedClass);
                        status = EXCEPTION_PROCESSING_ERROR;
                    } else if (env->IsInstanceOf(throwable, tolerated)) {
                        status = EXCEPTION_OK;
                        // The return for EXCEPTION_OK comes before the release further down, so a
                        // tolerated throwable has to give up its reference here.
                        env->DeleteLocalRef(throwable);
                        throwable = nullptr;
                    } else {
                        status = EXCEPTION_INVALID;
                        if (env->ExceptionCheck())
                            status = EXCEPTION_PROCESSING_ERROR;
                    }
                    if (tolerated != nullptr)
                        env->DeleteLocalRef(tolerated);
                }
            }
        }
    } catch (...) {
        Logger::severe("    ERR: %s: exception while checking for a Java exception (%s)\n", "checkForException",
                       name ? name : "<null>");
        status = EXCEPTION_PROCESSING_ERROR;
    }
    // Leaves nothing pending whatever the outcome, including an exception raised by the class
    // lookup, so the handler and later wrappers can call JNI again.
    if (env != nullptr)
        env->ExceptionClear();

    if (status == EXCEPTION_OK)
        return status;
    // The handler sees the reference only for the length of its call. To keep the throwable it
    // must make a global reference of its own.
    if (throwable != nullptr) {
        if (m_exceptionHandler != nullptr)
            m_exceptionHandler->handleException(throwable);
        // A long-running native may meet many exceptions: do not let their
        // references pile up in its frame.
        env->DeleteLocalRef(throwable);
        // The C++ exception carries only the wrapper's name, not the Java message or stack trace,
        // so those details are available to the handler alone.
        cJBExceptJavaException exception("%s", name);
        throw exception;
    }
    // Reached when the check failed with no throwable in hand, for instance when a C++ exception
    // interrupted it before ExceptionOccurred.
    throwJNIFailure(name);
}

// ---------------------------------------------------------------- references

jint cJBJNI::EnsureLocalCapacity(JNIEnv* env, jint capacity)
{
    ENTER("EnsureLocalCapacity");
    preJNICall();
    jint result = env->EnsureLocalCapacity(capacity);
    postJNICall();
    // JNI reports a shortage with a negative number and a pending OutOfMemoryError, so failure
    // normally leaves through this check and not through the result.
    CHECK();
    return result;
}

// A push that succeeds needs one PopLocalFrame on the same thread. If this throws, no frame was
// made and none may be popped.
void cJBJNI::PushLocalFrame(JNIEnv* env, jint capacity)
{
    ENTER("PushLocalFrame");
    preJNICall();
    jint result = env->PushLocalFrame(capacity);
    postJNICall();
    CHECK();
    // Catches a failure code that came without a pending exception, which CHECK would let pass.
    if (result != 0)
        throwJNIFailure(METHOD_NAME);
}

void cJBJNI::PopLocalFrame(JNIEnv* env)
{
    // No check follows the call, so the frame can also be popped while a Java exception is
    // pending, and that exception stays pending.
    ENTER("PopLocalFrame");
    preJNICall();
    // Null means that no reference is carried over to the outer frame. Local references made since
    // the matching push become invalid, so an object needed later must get a global reference
    // first.
    env->PopLocalFrame(nullptr);
    postJNICall();
}

// Null is accepted and ignored. As in the other two delete wrappers no exception check follows, so
// a reference can be dropped while a Java exception is pending without losing that exception.
void cJBJNI::DeleteLocalRef(JNIEnv* env, jobject obj, const char* origin)
{
    ENTER("DeleteLocalRef");
    if (obj == nullptr)
        return;
    // The record is removed while the reference is still valid. After the JNI call the virtual
    // machine may give the same handle to another object, and the record would be ambiguous.
    g_referenceTracker.removeLocalRef(obj, origin);
    preJNICall();
    env->DeleteLocalRef(obj);
    postJNICall();
}

// Takes only references made as global ones; JNI has a separate release for each kind, and obj
// must not be used again afterwards.
void cJBJNI::DeleteGlobalRef(JNIEnv* env, jobject obj, const char* origin)
{
    ENTER("DeleteGlobalRef");
    if (obj == nullptr)
        return;
    g_referenceTracker.removeGlobalRef(obj, origin);
    preJNICall();
    env->DeleteGlobalRef(obj);
    postJNICall();
}

// Needed even when the object has already been collected, because the weak reference itself still
// occupies a slot in the virtual machine.
void cJBJNI::DeleteWeakGlobalRef(JNIEnv* env, jweak obj, const char* origin)
{
    ENTER("DeleteWeakGlobalRef");
    if (obj == nullptr)
        return;
    g_referenceTracker.removeWeakGlobalRef(obj, origin);
    preJNICall();
    env->DeleteWeakGlobalRef(obj);
    postJNICall();
}

// Gives null for a null object and also when the virtual machine cannot make the reference. It
// does not throw, so callers test the result, as setGlobalReference does. The reference passed in
// stays valid and is still its owner's to release.
jobject cJBJNI::NewGlobalRef(JNIEnv* env, jobject obj, const char* origin)
{
    ENTER("NewGlobalRef");
    jobject result = nullptr;
    if (obj != nullptr) {
        preJNICall();
        result = env->NewGlobalRef(obj);
        postJNICall();
    }
    g_referenceTracker.addGlobalRef(result, origin);
    return result;
}

// The result does not keep its object alive. Before using the object, make a local or global
// reference from it and test that for null, since the object may have been collected.
jweak cJBJNI::NewWeakGlobalRef(JNIEnv* env, jobject obj, const char* origin)
{
    ENTER("NewWeakGlobalRef");
    jweak result = nullptr;
    if (obj != nullptr) {
        preJNICall();
        result = env->NewWeakGlobalRef(obj);
        postJNICall();
    }
    g_referenceTracker.addWeakGlobalRef(result, origin);
    return result;
}

// Whatever the slot held is overwritten without being released, so call deleteGlobalReference
// first if it may hold a live reference. When no reference can be made, the slot stays null and
// the error is logged, not thrown.
void cJBJNI::setGlobalReference(JNIEnv* env, jobject* slot, jobject obj, const char* origin)
{
    *slot = nullptr;
    if (obj == nullptr)
        return;
    *slot = NewGlobalRef(env, obj, origin);
    if (*slot == nullptr)
        Logger::severe("ERR -cJBJNI::%s error creating GlobalRef\n", "setGlobalReference");
}

// Has the same contract as setGlobalReference, except that the slot does not keep the object
// alive. Release it with deleteWeakGlobalReference.
void cJBJNI::setWeakGlobalReference(JNIEnv* env, jobject* slot, jobject obj, const char* origin)
{
    *slot = nullptr;
    if (obj == nullptr)
        return;
    *slot = NewWeakGlobalRef(env, obj, origin);
    if (*slot == nullptr)
        Logger::severe("ERR -cJBJNI::%s error creating WeakGlobalRef\n", "setWeakGlobalReference");
}

// Nulling the slot makes a second call do nothing, so the reference cannot be deleted twice
// through it. The slot pointer itself must not be null.
void cJBJNI::deleteGlobalReference(JNIEnv* env, jobject* slot, const char* origin)
{
    if (*slot != nullptr)
        DeleteGlobalRef(env, *slot, origin);
    *slot = nullptr;
}

// The slot must hold a weak reference. In C++ jweak and jobject are the same type, so the compiler
// does not notice if a slot goes to the wrong one of the two delete methods.
void cJBJNI::deleteWeakGlobalReference(JNIEnv* env, jobject* slot, const char* origin)
{
    if (*slot != nullptr)
        DeleteWeakGlobalRef(env, *slot, origin);
    *slot = nullptr;
}

jobject cJBJNI::convertReference(JNIEnv* env, jobject* slot, jobject obj, int kind, const char* origin,
                                 const char* name)
{
    // Takes over the fresh local reference obj and leaves one of the asked kind in slot. With
    // GLOBAL_REF the tracker sees the local added, the global added and the local removed, so one
    // global remains and obj is no longer valid. With a kind other than the two global ones obj
    // itself comes back, still local and the caller's to release.
    if (env == nullptr)
        env = m_hJNI;
    assertEnv(env, "convertReference");
    *slot = nullptr;
    // Null is an ordinary outcome here, such as a Java method that returned null, so nothing is
    // tracked or logged.
    if (obj == nullptr)
        return nullptr;
    // Recorded as local first, so that the DeleteLocalRef calls below find an entry to remove.
    g_referenceTracker.addLocalRef(obj, origin);
    if (kind == GLOBAL_REF) {
        setGlobalReference(env, slot, obj, origin);
        // The global reference must exist before the local one goes, since the local may be all
        // that keeps the object alive. The local is dropped even if no global could be made, so a
        // failure does not leak it.
        DeleteLocalRef(env, obj, origin);
        if (*slot == nullptr)
            Logger::severe("ERR %s: error creating GlobalRef\n", name ? name : "<null>");
    } else if (kind == WEAKGLOBAL_REF) {
        setWeakGlobalReference(env, slot, obj, origin);
        // After this the weak reference may be the only one left. An object that nothing else
        // holds, such as one just created, can then be collected at once.
        DeleteLocalRef(env, obj, origin);
        if (*slot == nullptr)
            Logger::severe("ERR %s: error creating WeakGlobalRef\n", name ? name : "<null>");
    } else {
        *slot = obj;
    }
    // Null can mean either a null object or a reference that could not be made; only the second
    // case has been logged.
    return *slot;
}

// Unlike convertReference, this leaves obj alone: the caller still owns it and has to release it.
jweak cJBJNI::copyReferenceToWeakReference(JNIEnv* env, jobject obj, const char* origin)
{
    if (obj == nullptr)
        return nullptr;
    jweak weak = NewWeakGlobalRef(env, obj, origin);
    if (weak == nullptr)
        Logger::severe("ERR %s: error creating WeakGlobalRef\n", origin ? origin : "<null>");
    return weak;
}

// ---------------------------------------------------------------- virtual machine, classes, identifiers

jint cJBJNI::GetVersion(JNIEnv* env)
{
    // The number carries the major version in its upper 16 bits and the minor in the lower 16:
    // 0x00010008 stands for 1.8.
    ENTER("GetVersion");
    preJNICall();
    jint version = env->GetVersion();
    postJNICall();
    CHECK();
    return version;
}

void cJBJNI::RegisterNative(JNIEnv* env, jclass clazz, JNINativeMethod method)
{
    ENTER("RegisterNative");
    preJNICall();
    // The by-value parameter serves as an array of one entry, which is why its address goes with a
    // count of 1. A Java method that is not found leaves NoSuchMethodError pending, and CHECK
    // turns that into a throw.
    env->RegisterNatives(clazz, &method, 1);
    postJNICall();
    CHECK();
}

void cJBJNI::createFullyQualifiedClassname(const char* name, char* buffer)
{
    size_t i = 0;
    for (; name[i] != '\0'; ++i)
        buffer[i] = name[i] == '.' ? '/' : name[i];
    buffer[i] = '\0';
}

// Accepts dotted or slashed names and throws for an unknown class instead of returning null. A
// class kept beyond the current native call needs GLOBAL_REF as its kind, because a local
// reference ends with the frame.
jclass cJBJNI::FindClass(JNIEnv* env, const char* name, int kind, const char* origin)
{
    ENTER("FindClass");
    if (name == nullptr)
        throwJNIFailure(METHOD_NAME);
    char* buffer = allocateMemory(static_cast<int>(strlen(name) + 1));
    if (buffer == nullptr)
        throwJNIFailure(METHOD_NAME);
    buffer[0] = '\0';
    createFullyQualifiedClassname(name, buffer);
    preJNICall();
    jclass clazz = env->FindClass(buffer);
    postJNICall();
    // Freed before CHECK, which may throw; the buffer would be lost if the order were reversed.
    freeMemory(buffer);
    CHECK();
    if (clazz == nullptr)
        throwJNIFailure(METHOD_NAME);
    // Serves only as the output slot for convertReference. The same reference comes back as the
    // return value, so the local variable can go out of scope.
    jobject result = nullptr;
    return static_cast<jclass>(convertReference(env, &result, clazz, kind, origin, METHOD_NAME));
}

jmethodID cJBJNI::GetMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig)
{
    return getMethodID(env, 0, clazz, name, sig);
}

jmethodID cJBJNI::GetStaticMethodID(JNIEnv* env, jclass clazz, const char* name, const char* sig)
{
    return getMethodID(env, 1, clazz, name, sig);
}

jmethodID cJBJNI::getMethodID(JNIEnv* env, int isStatic, jclass clazz, const char* name, const char* sig)
{
    // isStatic chooses the lookup, 0 for instance methods and 1 for static ones. JNI keeps the two
    // apart, so a static method is not found with 0 even if name and signature match. The
    // signature is a descriptor such as (I)Ljava/lang/String; for a method that takes an int and
    // returns a String.
    ENTER("getMethodID");
    // A lookup on a missing class reference would crash inside the virtual machine.
    if (clazz == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    jmethodID mid = isStatic ? env->GetStaticMethodID(clazz, name, sig) : env->GetMethodID(clazz, name, sig);
    postJNICall();
    // A missing method raises NoSuchMethodError, which is dropped here without telling the
    // handler. The null test below then reports it as cJBExceptJNIFailure, while other Java
    // exceptions, such as one from a static initialiser, come out as cJBExceptJavaException.
    checkForException(env, "java/lang/NoSuchMethodError", METHOD_NAME);
    if (mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    // An identifier is not a reference, so it is neither tracked nor released. It holds only as
    // long as its class stays loaded.
    return mid;
}

jfieldID cJBJNI::GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig)
{
    return getFieldID(env, 0, clazz, name, sig);
}

jfieldID cJBJNI::GetStaticFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig)
{
    return getFieldID(env, 1, clazz, name, sig);
}

jfieldID cJBJNI::getFieldID(JNIEnv* env, int isStatic, jclass clazz, const char* name, const char* sig)
{
    ENTER("getFieldID");
    if (clazz == nullptr) {
        cJBExceptJNIFailure failure("%s objectID=s NULL", METHOD_NAME);
        throw failure;
    }
    preJNICall();
    jfieldID fid = isStatic ? env->GetStaticFieldID(clazz, name, sig) : env->GetFieldID(clazz, name, sig);
    postJNICall();
    checkForException(env, "java/lang/NoSuchFieldError", METHOD_NAME);
    // A field that does not exist ends here, because its NoSuchFieldError has just been tolerated
    // and cleared.
    if (fid == nullptr) {
        cJBExceptJNIFailure failure("%s objectID=s NULL", METHOD_NAME);
        throw failure;
    }
    return fid;
}

// ---------------------------------------------------------------- strings

jstring cJBJNI::NewStringUTF(JNIEnv* env, const char* text, int kind)
{
    static const char METHOD_NAME[] = "NewStringUTF";
    // Tested before the environment is looked at, so a null text gives a null string and logs
    // nothing even without an environment.
    if (text == nullptr)
        return nullptr;
    if (env == nullptr)
        env = m_hJNI;
    assertEnv(env, METHOD_NAME);
    preJNICall();
    // Reads up to the first zero byte and expects modified UTF-8. Text that contains zero
    // characters belongs in NewString, which takes a length.
    jstring str = env->NewStringUTF(text);
    postJNICall();
    CHECK();
    if (str == nullptr)
        throwJNIFailure(METHOD_NAME);
    jobject result = nullptr;
    // The operation name, not the text, names the origin: texts may be user data.
    return static_cast<jstring>(convertReference(env, &result, str, kind, METHOD_NAME, METHOD_NAME));
}

jstring cJBJNI::NewString(JNIEnv* env, const jchar* chars, jsize length, int kind)
{
    static const char METHOD_NAME[] = "NewString";
    if (chars == nullptr)
        return nullptr;
    if (env == nullptr)
        env = m_hJNI;
    assertEnv(env, METHOD_NAME);
    preJNICall();
    // The length counts UTF-16 units, neither bytes nor characters: a character outside the basic
    // plane takes 2. No terminator is needed.
    jstring str = env->NewString(chars, length);
    postJNICall();
    CHECK();
    if (str == nullptr)
        throwJNIFailure(METHOD_NAME);
    jobject result = nullptr;
    return static_cast<jstring>(convertReference(env, &result, str, kind, "", METHOD_NAME));
}

// The characters stay valid until ReleaseStringUTFChars is given the same string and pointer. A
// null string gives null, which the release wrapper ignores, so the pair needs no test of its own.
const char* cJBJNI::GetStringUTFChars(JNIEnv* env, jstring str, jboolean* isCopy, const char*)
{
    ENTER("GetStringUTFChars");
    if (str == nullptr)
        return nullptr;
    preJNICall();
    const char* chars = env->GetStringUTFChars(str, isCopy);
    postJNICall();
    CHECK();
    if (chars == nullptr)
        throwJNIFailure(METHOD_NAME);
    char description[512];
    // The record gets the fixed text GetStringUTFChars (characters) and not the content of the
    // string.
    snprintf(description, sizeof description, "%s (%s)", METHOD_NAME, "characters");
    g_referenceTracker.addStringRef(chars, description);
    return chars;
}

const jchar* cJBJNI::GetStringChars(JNIEnv* env, jstring str, jboolean* isCopy, const char*)
{
    ENTER("GetStringChars");
    if (str == nullptr)
        return nullptr;
    preJNICall();
    // The units need not end in a zero, so take their number from GetStringLength and do not scan
    // for a terminator.
    const jchar* chars = env->GetStringChars(str, isCopy);
    postJNICall();
    CHECK();
    if (chars == nullptr)
        throwJNIFailure(METHOD_NAME);
    char description[512];
    snprintf(description, sizeof description, "%s (%s)", METHOD_NAME, "UTF-16 characters");
    g_referenceTracker.addStringRef(chars, description);
    return chars;
}

void cJBJNI::ReleaseStringUTFChars(JNIEnv* env, jstring str, const char* chars, const char*)
{
    static const char METHOD_NAME[] = "ReleaseStringUTFChars";
    if (chars == nullptr)
        return;
    if (env == nullptr)
        env = m_hJNI;
    assertEnv(env, METHOD_NAME);
    // The entry is found by the pointer, which must be exactly the one GetStringUTFChars returned.
    // It is removed before the release because the address may be reused afterwards.
    g_referenceTracker.removeStringRef(chars, METHOD_NAME);
    preJNICall();
    env->ReleaseStringUTFChars(str, chars);
    postJNICall();
    // Also picks up an exception that earlier code left pending, so a release can throw. Bear that
    // in mind when calling it from a destructor or a catch block.
    CHECK();
}

void cJBJNI::ReleaseStringChars(JNIEnv* env, jstring str, const jchar* chars, const char*)
{
    static const char METHOD_NAME[] = "ReleaseStringChars";
    if (chars == nullptr)
        return;
    if (env == nullptr)
        env = m_hJNI;
    assertEnv(env, METHOD_NAME);
    g_referenceTracker.removeStringRef(chars, METHOD_NAME);
    preJNICall();
    // The pointer has to come from GetStringChars; UTF-8 and UTF-16 buffers each have their own
    // release call.
    env->ReleaseStringChars(str, chars);
    postJNICall();
    CHECK();
}

// Counts UTF-16 units, the same measure NewString takes. A result of 0 stands for a null string as
// well as for an empty one.
jsize cJBJNI::GetStringLength(JNIEnv* env, jstring str)
{
    ENTER("GetStringLength");
    if (str == nullptr)
        return 0;
    preJNICall();
    jsize length = env->GetStringLength(str);
    postJNICall();
    CHECK();
    return length;
}

// ---------------------------------------------------------------- objects

jobject cJBJNI::NewObjectA(JNIEnv* env, jclass clazz, jmethodID ctor, int kind, const char* origin,
                           const jvalue* args)
{
    ENTER("NewObjectA");
    if (clazz == nullptr || ctor == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    // The array holds one jvalue for each constructor parameter, in order. JNI reads them
    // according to the constructor's signature and does not notice a wrong type or a missing
    // entry.
    jobject obj = env->NewObjectA(clazz, ctor, args);
    postJNICall();
    // An exception thrown inside the Java constructor comes out here, before obj is looked at.
    CHECK();
    if (obj == nullptr)
        throwJNIFailure(METHOD_NAME);
    jobject result = nullptr;
    return convertReference(env, &result, obj, kind, origin, METHOD_NAME);
}

jclass cJBJNI::GetObjectClass(JNIEnv* env, jobject obj, int kind, const char* origin)
{
    ENTER("GetObjectClass");
    // A null object has no class, and JNI requires a real one, so null is a failure here and not
    // an empty answer.
    if (obj == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    jclass clazz = env->GetObjectClass(obj);
    postJNICall();
    CHECK();
    if (clazz == nullptr)
        throwJNIFailure(METHOD_NAME);
    jobject result = nullptr;
    return static_cast<jclass>(convertReference(env, &result, clazz, kind, origin, METHOD_NAME));
}

// Returns the class as a local reference that the caller has to delete, or null if obj is no
// instance of it. An unknown class name throws from FindClass. JNI counts a null object as an
// instance of every class, so a null obj yields the class.
jclass cJBJNI::IsInstanceOf(JNIEnv* env, jobject obj, const char* className)
{
    if (env == nullptr)
        env = m_hJNI;
    jclass clazz = FindClass(env, className, LOCAL_REF, "IsInstanceOf");
    if (IsInstanceOf(env, obj, clazz))
        return clazz;
    // The class was needed only for the test. Releasing it keeps repeated tests from filling up
    // the local frame.
    DeleteLocalRef(env, clazz, "IsInstanceOf");
    return nullptr;
}

bool cJBJNI::IsInstanceOf(JNIEnv* env, jobject obj, jclass clazz)
{
    ENTER("IsInstanceOf");
    preJNICall();
    jboolean answer = env->IsInstanceOf(obj, clazz);
    postJNICall();
    return answer == JNI_TRUE;
}

// Leaves the exception pending for the Java side, which sees it when the native method returns.
// CHECK has no place here, as it would clear the exception again and throw a C++ one. The caller
// should return soon, since few JNI functions may be called in this state.
void cJBJNI::Throw(JNIEnv* env, jthrowable throwable)
{
    ENTER("Throw");
    preJNICall();
    jint result = env->Throw(throwable);
    postJNICall();
    // JNI answers 0 on success; with another result the exception was not raised, and the caller
    // must not believe it was.
    if (result != 0)
        throwJNIFailure(METHOD_NAME);
}

// ---------------------------------------------------------------- method calls

void cJBJNI::CallVoidMethodA(JNIEnv* env, jobject obj, jmethodID mid, const char*, const jvalue* args)
{
    ENTER("CallVoidMethodA");
    // JNI does not validate its handles, so nulls are stopped here. An identifier that belongs to
    // another class or signature is not detected.
    if (obj == nullptr || mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    env->CallVoidMethodA(obj, mid, args);
    postJNICall();
    CHECK();
}

void cJBJNI::CallStaticVoidMethodA(JNIEnv* env, jclass clazz, jmethodID mid, const char*, const jvalue* args)
{
    ENTER("CallStaticVoidMethodA");
    if (clazz == nullptr || mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    // The args pointer is read only as far as the method has parameters, so null will do for a
    // method without any.
    env->CallStaticVoidMethodA(clazz, mid, args);
    postJNICall();
    CHECK();
}

jobject cJBJNI::CallObjectMethodA(JNIEnv* env, jobject obj, jmethodID mid, int kind, const char* origin,
                                  const jvalue* args)
{
    ENTER("CallObjectMethodA");
    if (obj == nullptr || mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    jobject value = env->CallObjectMethodA(obj, mid, args);
    postJNICall();
    // The check has to come before convertReference. While an exception is pending value is
    // meaningless, and it must not be tracked or promoted.
    CHECK();
    jobject result = nullptr;
    return convertReference(env, &result, value, kind, origin, METHOD_NAME);
}

jobject cJBJNI::CallStaticObjectMethodA(JNIEnv* env, jclass clazz, jmethodID mid, int kind, const char* origin,
                                        const jvalue* args)
{
    ENTER("CallStaticObjectMethodA");
    if (clazz == nullptr || mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    jobject value = env->CallStaticObjectMethodA(clazz, mid, args);
    postJNICall();
    CHECK();
    jobject result = nullptr;
    // The kind also settles what the caller owes: a global result stays alive until it is deleted,
    // while a local one ends with the native frame at the latest.
    return convertReference(env, &result, value, kind, origin, METHOD_NAME);
}

jobject cJBJNI::CallStaticObjectMethodV(JNIEnv* env, jclass clazz, jmethodID mid, int kind, const char* origin,
                                        va_list args)
{
    ENTER("CallStaticObjectMethodV");
    if (clazz == nullptr || mid == nullptr)
        throwJNIFailure(METHOD_NAME);
    preJNICall();
    // Uses up args without ending it. The function that called va_start, here
    // CallStaticObjectMethod, also has to call va_end.
    jobject value = env->CallStaticObjectMethodV(clazz, mid, args);
    postJNICall();
    CHECK();
    jobject result = nullptr;
    return convertReference(env, &result, value, kind, origin, METHOD_NAME);
}

jobject cJBJNI::CallStaticObjectMethod(JNIEnv* env, jclass clazz, jmethodID mid, int kind, const char* origin, ...)
{
    ENTER("CallStaticObjectMethod");
    va_list args;
    // The list begins after origin, the last named parameter. C++ promotes what is passed there,
    // so a jbyte travels as an int and a jfloat as a double, which is what the JNI V functions
    // expect.
    va_start(args, origin);
    jobject result;
    // The V form throws on a null handle or a Java exception, and va_end must run on that path
    // too. The bare throw passes the original exception on with its type unchanged.
    try {
        result = CallStaticObjectMethodV(env, clazz, mid, kind, origin, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

// Generates six call wrappers for a primitive type: instance and static, each taking a jvalue
// array, a va_list or variable arguments. With T as Int and jT as jint the first is
// CallIntMethodA, which returns a jint. Only the A and V forms call JNI; the variadic form hands
// its list to the V form and sees that va_end runs even on a throw. The third parameter is there
// because the type list passes three arguments to each generator.
#define CJBJNI_DEFINE_CALLS(T, jT, jTArray)                                                                  \
    jT cJBJNI::Call##T##MethodA(JNIEnv* env, jobject obj, jmethodID mid, const char*, const jvalue* args)  \
    {                                                                                                         \
        ENTER("Call" #T "MethodA");                                                                           \
        if (obj == nullptr || mid == nullptr)                                                                                   \
            throwJNIFailure(METHOD_NAME);                                                                     \
        preJNICall();                                                                                         \
        jT value = env->Call##T##MethodA(obj, mid, args);                                                     \
        postJNICall();                                                                                        \
        CHECK();                                                                                              \
        return value;                                                                                         \
    }                                                                                                         \
    jT cJBJNI::Call##T##MethodV(JNIEnv* env, jobject obj, jmethodID mid, const char*, va_list args)         \
    {                                                                                                         \
        ENTER("Call" #T "MethodV");                                                                           \
        if (obj == nullptr || mid == nullptr)                                                                                   \
            throwJNIFailure(METHOD_NAME);                                                                     \
        preJNICall();                                                                                         \
        jT value = env->Call##T##MethodV(obj, mid, args);                                                     \
        postJNICall();                                                                                        \
        CHECK();                                                                                              \
        return value;                                                                                         \
    }                                                                                                         \
    jT cJBJNI::Call##T##Method(JNIEnv* env, jobject obj, jmethodID mid, const char* origin, ...)            \
    {                                                                                                         \
        ENTER("Call" #T "Method");                                                                            \
        va_list args;                                                                                         \
        va_start(args, origin);                                                                               \
        jT value;                                                                                             \
        try {                                                                                                 \
            value = Call##T##MethodV(env, obj, mid, origin, args);                                            \
        } catch (...) {                                                                                       \
            va_end(args);                                                                                     \
            throw;                                                                                            \
        }                                                                                                     \
        va_end(args);                                                                                         \
        return value;                                                                                         \
    }                                                                                                         \
    jT cJBJNI::CallStatic##T##MethodA(JNIEnv* env, jclass clazz, jmethodID mid, const char*,                \
                                      const jvalue* args)                                                     \
    {                                                                                                         \
        ENTER("CallStatic" #T "MethodA");                                                                     \
        if (clazz == nullptr || mid == nullptr)                                                                                 \
            throwJNIFailure(METHOD_NAME);                                                                     \
        preJNICall();                                                                                         \
        jT value = env->CallStatic##T##MethodA(clazz, mid, args);                                             \
        postJNICall();                                                                                        \
        CHECK();                                                                                              \
        return value;                                                                                         \
    }                                                                                                         \
    jT cJBJNI::CallStatic##T##MethodV(JNIEnv* env, jclass clazz, jmethodID mid, const char*, va_list args)  \
    {                                                                                                         \
        ENTER("CallStatic" #T "MethodV");                                                                     \
        if (clazz == nullptr || mid == nullptr)                                                                                 \
            throwJNIFailure(METHOD_NAME);                                                                     \
        preJNICall();                                                                                         \
        jT value = env->CallStatic##T##MethodV(clazz, mid, args);                                             \
        postJNICall();                                                                                        \
        CHECK();                                                                                              \
        return value;                                                                                         \
    }                                                                                                         \
    jT cJBJNI::CallStatic##T##Method(JNIEnv* env, jclass clazz, jmethodID mid, const char* origin, ...)     \
    {                                                                                                         \
        ENTER("CallStatic" #T "Method");                                                                      \
        va_list args;                                                                                         \
        va_start(args, origin);                                                                               \
        jT value;                                                                                             \
        try {                                                                                                 \
            value = CallStatic##T##MethodV(env, clazz, mid, origin, args);                                    \
        } catch (...) {                                                                                       \
            va_end(args);                                                                                     \
            throw;                                                                                            \
        }                                                                                                     \
        va_end(args);                                                                                         \
        return value;                                                                                         \
    }
// The type list drives the call, array and field generators alike, so a change to it affects all
// three groups and the class declaration must match. Primitive results are plain values, which is
// why the generated calls do not use convertReference or the tracker.
CJBJNI_PRIMITIVE_TYPES(CJBJNI_DEFINE_CALLS)
#undef CJBJNI_DEFINE_CALLS

// ---------------------------------------------------------------- primitive arrays

#define CJBJNI_DEFINE_ARRAYS(T, jT, jTArray)                                                                   \
    void cJBJNI::Get##T##Array(JNIEnv* env, jTArray array, jT* dest)                                          \
    {                                                                                                           \
        ENTER("Get" #T "Array");                                                                                \
        jsize len = GetArrayLength(env, array);                                                                 \
        if (len <= 0)                                                                                           \
            return;                                                                                             \
        preJNICall();                                                                                           \
        env->Get##T##ArrayRegion(array, 0, len, dest);                                                          \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
    }                                                                                                           \
    void cJBJNI::Get##T##ArrayRegion(JNIEnv* env, jTArray array, jsize start, jsize len, jT* dest)           \
    {                                                                                                           \
        ENTER("Get" #T "ArrayRegion");                                                                          \
        /* A failed copy leaves a defined first element; an empty region touches nothing. */                   \
        if (len > 0 && dest != nullptr)                                                                         \
            dest[0] = 0;                                                                                        \
        preJNICall();                                                                                           \
        env->Get##T##ArrayRegion(array, start, len, dest);                                                      \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
    }                                                                                                           \
    jTArray cJBJNI::New##T##Array(JNIEnv* env, jsize len, int kind, const char* origin)                       \
    {                                                                                                           \
        ENTER("New" #T "Array");                                                                                \
        preJNICall();                                                                                           \
        jTArray array = env->New##T##Array(len);                                                                \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
        if (array == nullptr)                                                                                   \
            throwJNIFailure(METHOD_NAME);                                                                       \
        jobject result = nullptr;                                                                               \
        return static_cast<jTArray>(convertReference(env, &result, array, kind, origin, METHOD_NAME));        \
    }                                                                                                           \
    void cJBJNI::Set##T##ArrayRegion(JNIEnv* env, jTArray array, jsize start, jsize len, const jT* src,      \
                                     const char*)                                                               \
    {                                                                                                           \
        ENTER("Set" #T "ArrayRegion");                                                                          \
        preJNICall();                                                                                           \
        env->Set##T##ArrayRegion(array, start, len, src);                                                       \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
    }                                                                                                           \
    jT* cJBJNI::Get##T##ArrayElements(JNIEnv* env, jTArray array, const char* origin)                         \
    {                                                                                                           \
        ENTER("Get" #T "ArrayElements");                                                                        \
        preJNICall();                                                                                           \
        jT* elems = env->Get##T##ArrayElements(array, nullptr);                                                 \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
        if (elems == nullptr)                                                                                   \
            throwJNIFailure(METHOD_NAME);                                                                       \
        g_referenceTracker.addArrayRef(elems, origin);                                                          \
        return elems;                                                                                           \
    }                                                                                                           \
    void cJBJNI::Release##T##ArrayElements(JNIEnv* env, jTArray array, jT* elems, const char* origin)         \
    {                                                                                                           \
        ENTER("Release" #T "ArrayElements");                                                                    \
        preJNICall();                                                                                           \
        env->Release##T##ArrayElements(array, elems, 0);                                                        \
        postJNICall();                                                                                          \
        CHECK();                                                                                                \
        g_referenceTracker.removeArrayRef(elems, origin);                                                       \
    }
CJBJNI_PRIMITIVE_TYPES(CJBJNI_DEFINE_ARRAYS)
#undef CJBJNI_DEFINE_ARRAYS

// ---------------------------------------------------------------- object arrays

jobjectArray cJBJNI::NewObjectArray(JNIEnv* env, jsize len, jclass elementClass, int kind, const char* origin)
{
    ENTER("NewObjectArray");
    preJNICall();
    // The last argument is the initial element, so the slots start as null and are filled through
    // SetObjectArrayElement. A negative length raises NegativeArraySizeException, which CHECK
    // passes on.
    jobjectArray array = env->NewObjectArray(len, elementClass, nullptr);
    postJNICall();
    CHECK();
    if (array == nullptr)
        throwJNIFailure(METHOD_NAME);
    jobject result = nullptr;
    return static_cast<jobjectArray>(convertReference(env, &result, array, kind, origin, METHOD_NAME));
}

jobject cJBJNI::GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, int kind, const char* origin)
{
    ENTER("GetObjectArrayElement");
    preJNICall();
    // Each non-null element arrives as a new local reference. A loop over a long array should
    // delete one element before fetching the next, or the references pile up in the frame.
    jobject element = env->GetObjectArrayElement(array, index);
    postJNICall();
    // An index outside 0 to length - 1 shows up here as a Java exception. For an array of 3, index
    // 3 throws, while a null element at index 2 is simply returned as null.
    CHECK();
    jobject result = nullptr;
    return convertReference(env, &result, element, kind, origin, METHOD_NAME);
}

void cJBJNI::SetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index, jobject value, const char*)
{
    ENTER("SetObjectArrayElement");
    preJNICall();
    // The array holds the object by itself afterwards, so the caller may delete its own reference.
    // Null is allowed and empties the slot.
    env->SetObjectArrayElement(array, index, value);
    postJNICall();
    // Besides a bad index this reports ArrayStoreException, raised when value does not fit the
    // element class of the array.
    CHECK();
}

// The generated wrappers that copy a whole primitive array take their length from here. Their
// destination must hold that many elements: for an int array of 5, room for 5 jint values. A
// length of 0 makes them return without copying.
jsize cJBJNI::GetArrayLength(JNIEnv* env, jarray array)
{
    ENTER("GetArrayLength");
    preJNICall();
    jsize len = env->GetArrayLength(array);
    postJNICall();
    CHECK();
    return len;
}

// ---------------------------------------------------------------- fields

#define CJBJNI_DEFINE_FIELDS(T, jT, jTArray)                                        \
    void cJBJNI::Set##T##Field(JNIEnv* env, jobject obj, jfieldID fid, jT value)    \
    {                                                                                \
        ENTER("Set" #T "Field");                                                     \
        preJNICall();                                                                \
        env->Set##T##Field(obj, fid, value);                                         \
        postJNICall();                                                               \
        CHECK();                                                                     \
    }                                                                                \
    void cJBJNI::SetStatic##T##Field(JNIEnv* env, jclass clazz, jfieldID fid, jT value) \
    {                                                                                \
        ENTER("SetStatic" #T "Field");                                               \
        preJNICall();                                                                \
        env->SetStatic##T##Field(clazz, fid, value);                                 \
        postJNICall();                                                               \
        CHECK();                                                                     \
    }                                                                                \
    jT cJBJNI::Get##T##Field(JNIEnv* env, jobject obj, jfieldID fid)                 \
    {                                                                                \
        ENTER("Get" #T "Field");                                                     \
        preJNICall();                                                                \
        jT value = env->Get##T##Field(obj, fid);                                     \
        postJNICall();                                                               \
        CHECK();                                                                     \
        return value;                                                                \
    }                                                                                \
    jT cJBJNI::GetStatic##T##Field(JNIEnv* env, jclass clazz, jfieldID fid)          \
    {                                                                                \
        ENTER("GetStatic" #T "Field");                                               \
        preJNICall();                                                                \
        jT value = env->GetStatic##T##Field(clazz, fid);                             \
        postJNICall();                                                               \
        CHECK();                                                                     \
        return value;                                                                \
    }
// Yields four accessors for each type; an Int entry gives SetIntField, SetStaticIntField,
// GetIntField and GetStaticIntField. The handles go to JNI untested, so they must not be null. The
// identifier has to come from the matching lookup, GetFieldID or GetStaticFieldID, with a
// descriptor that fits the type.
CJBJNI_PRIMITIVE_TYPES(CJBJNI_DEFINE_FIELDS)
#undef CJBJNI_DEFINE_FIELDS

void cJBJNI::SetObjectField(JNIEnv* env, jobject obj, jfieldID fid, jobject value)
{
    ENTER("SetObjectField");
    preJNICall();
    // The field keeps the object alive by itself, so the caller may release its reference to value
    // afterwards. Null clears the field.
    env->SetObjectField(obj, fid, value);
    postJNICall();
    CHECK();
}

void cJBJNI::SetStaticObjectField(JNIEnv* env, jclass clazz, jfieldID fid, jobject value)
{
    ENTER("SetStaticObjectField");
    preJNICall();
    // A static field lasts as long as its class, so the object stored here stays reachable until
    // the field is overwritten or the class is unloaded.
    env->SetStaticObjectField(clazz, fid, value);
    postJNICall();
    CHECK();
}

jobject cJBJNI::GetObjectField(JNIEnv* env, jobject obj, jfieldID fid, int kind, const char* origin)
{
    ENTER("GetObjectField");
    preJNICall();
    // The reference names the object the field held at this moment; a later change of the field
    // does not alter it.
    jobject value = env->GetObjectField(obj, fid);
    postJNICall();
    CHECK();
    jobject result = nullptr;
    // Object fields need this step, which is why their getters are written out here and not
    // generated with the primitive ones. A null field comes back as null.
    return convertReference(env, &result, value, kind, origin, METHOD_NAME);
}

jobject cJBJNI::GetStaticObjectField(JNIEnv* env, jclass clazz, jfieldID fid, int kind, const char* origin)
{
    ENTER("GetStaticObjectField");
    preJNICall();
    // The identifier must come from GetStaticFieldID; one from GetFieldID names an instance field
    // and does not fit this call.
    jobject value = env->GetStaticObjectField(clazz, fid);
    postJNICall();
    CHECK();
    jobject result = nullptr;
    return convertReference(env, &result, value, kind, origin, METHOD_NAME);
}
