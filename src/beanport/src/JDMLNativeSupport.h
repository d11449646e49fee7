// What every native and callback of the library shares: the thread's JNI
// environment for one call, Java string characters and local references that
// are given back on every path, and trace helpers.
#pragma once

#include <jni.h>

#include <cstring>

#include "beanport/JDMLDebug.h"
#include "beanport/JDMLHandles.h"
#include "beanport/VMThreadManager.h"
#include "beanport/cJBJNI.h"
#include "devlink/dml_hold.h"

namespace jdml {

// The calling thread's attachment for one native call; falls back to the
// environment JNI passed when the manager obtained none.
class CallEnv {
public:
    explicit CallEnv(JNIEnv* fallback) : m_env(m_manager.getJNIEnv() ? m_manager.getJNIEnv() : fallback) {}
    JNIEnv* get() const { return m_env; }

private:
    VMThreadManager m_manager;
    JNIEnv* m_env;
};

// Modified UTF-8 characters of a Java string; null for a null string.
class UTFChars {
public:
    UTFChars(JNIEnv* env, jstring str, const char* origin)
        : m_env(env), m_str(str), m_origin(origin), m_chars(cJBJNI::GetStringUTFChars(env, str, nullptr, origin))
    {
    }
    ~UTFChars()
    {
        try {
            cJBJNI::ReleaseStringUTFChars(m_env, m_str, m_chars, m_origin);
        } catch (...) {
        }
    }
    UTFChars(const UTFChars&) = delete;
    UTFChars& operator=(const UTFChars&) = delete;
    const char* get() const { return m_chars; }

private:
    JNIEnv* m_env;
    jstring m_str;
    const char* m_origin;
    const char* m_chars;
};

// A local reference deleted when the holder goes.
template <class T>
class LocalRef {
public:
    LocalRef(JNIEnv* env, T ref, const char* origin) : m_env(env), m_ref(ref), m_origin(origin) {}
    ~LocalRef() { reset(); }
    LocalRef(const LocalRef&) = delete;
    LocalRef& operator=(const LocalRef&) = delete;
    T get() const { return m_ref; }
    void reset()
    {
        try {
            cJBJNI::DeleteLocalRef(m_env, m_ref, m_origin);
        } catch (...) {
        }
        m_ref = nullptr;
    }

private:
    JNIEnv* m_env;
    T m_ref;
    const char* m_origin;
};

// A new local Java string of a text; null for a null text.
inline jstring newString(JNIEnv* env, const char* text) { return cJBJNI::NewStringUTF(env, text, cJBJNI::LOCAL_REF); }

// Texts a user typed or a program holds are traced by their size only.
inline long long textLength(const char* text) { return text ? static_cast<long long>(strlen(text)) : -1; }

inline unsigned long long hexOf(jlong value) { return static_cast<unsigned long long>(value); }

// A native's use of a handle from Java (see JDMLHandles::Use). An unknown value
// gives a null record, which devlink answers with its "no such process" error
// without reading anything.
class ProcUse : public JDMLHandles::Use {
public:
    ProcUse(jlong handle, const char* trace) : Use(handle)
    {
        if (procid() == nullptr)
            JDMLDebug::printDebug("  -%s unknown process handle 0x%llx\n", trace, hexOf(handle));
    }
};

using JDMLHandles::InDevlink;

// Around a devlink call whose result (a value, list or view of the process)
// the native copies into Java objects: the call's transaction stays open
// until the copy is done, so another thread's call cannot replace or free
// the result meanwhile (it finds the process busy). Declared after the
// handle's use, so that it ends first.
class ResultHold {
public:
    ResultHold() { DmlBeginResultHold(); }
    ~ResultHold() { DmlEndResultHold(); }
    ResultHold(const ResultHold&) = delete;
    ResultHold& operator=(const ResultHold&) = delete;
};

}  // namespace jdml
