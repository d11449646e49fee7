/*
 * Ties a native thread's attachment to the Java virtual machine to the lifetime of an object,
 * provided initJVMPointer has stored the shared machine pointer before the object is built.
 */
#include "beanport/VMThreadManager.h"

#include <cstdio>

JavaVM* VMThreadManager::g_pJVM = nullptr;

void VMThreadManager::initJVMPointer(JNIEnv* env)
{
    if (g_pJVM != nullptr || env == nullptr)
        return;
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
        // Leave no half-set pointer behind: attachments are then simply not made.
        fputs("TODO: Fatal exception initializing the JVM pointer", stdout);
        fflush(stdout);
        return;
    }
    g_pJVM = vm;
}

VMThreadManager::VMThreadManager() : m_env(nullptr), m_alreadyAttached(false)
{
    attachCurrentThreadToVM();
}

VMThreadManager::~VMThreadManager()
{
    // Detaching reads both members, so it must run before they are zeroed.
    detachCurrentThreadFromVM();
    zeroMemberVariables();
}

void VMThreadManager::attachCurrentThreadToVM()
{
    if (g_pJVM == nullptr)
        return;
    void* env = nullptr;
    // A thread the machine already knows keeps its attachment; the flag tells the destructor to
    // leave it alone.
    if (g_pJVM->GetEnv(&env, JNI_VERSION_1_2) == JNI_OK) {
        m_alreadyAttached = true;
        m_env = static_cast<JNIEnv*>(env);
        return;
    }
    m_alreadyAttached = false;
    JNIEnv* attached = nullptr;
    if (g_pJVM->AttachCurrentThread(reinterpret_cast<void**>(&attached), nullptr) == JNI_OK)
        m_env = attached;
}

void VMThreadManager::detachCurrentThreadFromVM()
{
    // Only a thread this object attached itself; a failed attachment has nothing to undo.
    if (g_pJVM == nullptr || m_alreadyAttached || m_env == nullptr)
        return;
    // Acts on the calling thread, so the object must be destroyed on the thread that built it.
    g_pJVM->DetachCurrentThread();
}

void VMThreadManager::zeroMemberVariables()
{
    m_env = nullptr;
    m_alreadyAttached = false;
}
