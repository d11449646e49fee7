/*
 * Gives each reference kind a pair of add and remove calls that pass the reference, its kind and
 * its origin on to addRef or removeRef. Both of those do nothing, so no live references are
 * recorded.
 */
#include "beanport/cJBJNIRefTracker.h"

#include "beanport/cJBJNI.h"

#include <cstdio>

void cJBJNIRefTracker::addRef(const void*, int, const char*) {}
void cJBJNIRefTracker::removeRef(const void*, int, const char*) {}
void cJBJNIRefTracker::reset() {}

// Name is pasted into both method names, so LocalRef yields addLocalRef and removeLocalRef with
// the kind already fixed.
#define TRACKER_EVENTS(Name, kind)                                                                         \
    void cJBJNIRefTracker::add##Name(const void* ref, const char* origin) { addRef(ref, kind, origin); }   \
    void cJBJNIRefTracker::remove##Name(const void* ref, const char* origin) { removeRef(ref, kind, origin); }

TRACKER_EVENTS(LocalRef, cJBJNI::LOCAL_REF)
TRACKER_EVENTS(GlobalRef, cJBJNI::GLOBAL_REF)
TRACKER_EVENTS(WeakGlobalRef, cJBJNI::WEAKGLOBAL_REF)
TRACKER_EVENTS(StringRef, cJBJNI::STRING_REF)
TRACKER_EVENTS(ArrayRef, cJBJNI::ARRAY_REF)
TRACKER_EVENTS(MemoryRef, cJBJNI::MEMORY_REF)
TRACKER_EVENTS(ClientRef, cJBJNI::CLIENT_REF)

void cJBJNIRefTracker::showHangingReferences()
{
    fputs("showHangingRefs\n", stdout);
    // A null argument flushes every open output stream, not just stdout.
    fflush(nullptr);
}

void cJBJNIRefTracker::logHangingReferences() {}
