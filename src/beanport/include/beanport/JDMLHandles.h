// Process handles as Java sees them. devlink names an instance by the address
// of its ZOL_DML_PROCID record, and the allocator hands that address out again
// once the record is freed; Java instead gets a number of its own that is never
// given out twice, and this table maps it to the live record. A stale or made-up
// handle therefore never reaches devlink as an address, nor a later instance
// that happens to sit at the same one.
#pragma once

#include <jni.h>

#include "devlink/dml.h"

namespace JDMLHandles {

// Enters a record devlink just created and returns its new handle: positive,
// above 32 bits, never reused while the library is loaded. 0 for null.
jlong add(ZOL_DML_PROCID* procid);

// The record of a live handle; null for 0, for values never handed out and for
// handles whose instance is destroyed or being destroyed.
ZOL_DML_PROCID* find(jlong handle);

// The handle Java knows for a record devlink names in a notice, also while the
// instance is being destroyed; 0 for a record this table does not hold.
jlong handleOf(const ZOL_DML_PROCID* procid);

// First step of a destruction: find() and new uses stop returning the handle at
// once, so only one caller ever destroys it; then waits until no other thread
// uses the record outside a devlink call (devlink waits for the calls inside
// it). Returns the record, or null when the handle is not live (unknown,
// destroyed, or another thread is destroying it).
ZOL_DML_PROCID* retire(jlong handle);

// Whether a use of the handle is open further up this thread's stack: its
// instance must not be destroyed from here, since that use would go on with a
// freed record.
bool usedOnThisThread(jlong handle);

// Last step, once devlink has freed the record: the handle is gone for good.
void forget(jlong handle);

// One native's use of a handle, from its lookup to its return. devlink reads the
// record it is given and frees it, with what its calls returned, when the
// instance is destroyed; a destruction on another thread therefore waits while
// the record is in use outside devlink, and the native marks each devlink call.
class Use {
public:
    explicit Use(jlong handle);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // The live record; null for an unknown handle, and after a devlink call
    // during which another thread destroyed the instance.
    ZOL_DML_PROCID* procid() const { return m_procid; }
    // Around each devlink call made with procid().
    void enterDevlink();
    void leaveDevlink();

private:
    friend bool usedOnThisThread(jlong handle);
    jlong m_handle;
    ZOL_DML_PROCID* m_procid = nullptr;
    bool m_inside = false;
    Use* m_outer;
};

// Marks one devlink call of a use; afterwards check procid() before reading
// anything the call returned.
class InDevlink {
public:
    explicit InDevlink(Use& use) : m_use(use) { m_use.enterDevlink(); }
    ~InDevlink() { m_use.leaveDevlink(); }
    InDevlink(const InDevlink&) = delete;
    InDevlink& operator=(const InDevlink&) = delete;

private:
    Use& m_use;
};

}  // namespace JDMLHandles
