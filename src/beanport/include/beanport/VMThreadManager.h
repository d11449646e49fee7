// Per-call attachment of the current thread to the Java virtual machine. A thread
// that this object attached is detached again when the object goes away; a thread
// that was attached before is left as it was.
#pragma once

#include <jni.h>

class VMThreadManager {
public:
    static JavaVM* g_pJVM;

    static void initJVMPointer(JNIEnv* env);
    static JavaVM* getJVMPointer() { return g_pJVM; }

    VMThreadManager();
    virtual ~VMThreadManager();

    JNIEnv* getJNIEnv() const { return m_env; }
    bool wasAlreadyAttached() const { return m_alreadyAttached; }

    void attachCurrentThreadToVM();
    void detachCurrentThreadFromVM();
    void zeroMemberVariables();

private:
    VMThreadManager(const VMThreadManager&) = delete;
    VMThreadManager& operator=(const VMThreadManager&) = delete;

    JNIEnv* m_env;
    bool m_alreadyAttached;
};
