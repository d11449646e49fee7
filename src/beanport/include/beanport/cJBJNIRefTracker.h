// Hooks for every reference, string, array buffer and memory block the JNI layer
// hands out or takes back. They keep no record; a debugging build can fill them in.
#pragma once

class cJBJNIRefTracker {
public:
    cJBJNIRefTracker() = default;
    virtual ~cJBJNIRefTracker() = default;

    void addRef(const void* ref, int kind, const char* origin);
    void removeRef(const void* ref, int kind, const char* origin);
    void reset();

    void addLocalRef(const void* ref, const char* origin);
    void removeLocalRef(const void* ref, const char* origin);
    void addGlobalRef(const void* ref, const char* origin);
    void removeGlobalRef(const void* ref, const char* origin);
    void addWeakGlobalRef(const void* ref, const char* origin);
    void removeWeakGlobalRef(const void* ref, const char* origin);
    void addStringRef(const void* ref, const char* origin);
    void removeStringRef(const void* ref, const char* origin);
    void addArrayRef(const void* ref, const char* origin);
    void removeArrayRef(const void* ref, const char* origin);
    void addMemoryRef(const void* ref, const char* origin);
    void removeMemoryRef(const void* ref, const char* origin);
    void addClientRef(const void* ref, const char* origin);
    void removeClientRef(const void* ref, const char* origin);

    void showHangingReferences();
    void logHangingReferences();
};
