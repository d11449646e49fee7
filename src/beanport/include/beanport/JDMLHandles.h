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

// First step of a destruction: find() stops returning the handle at once, so
// only one caller ever destroys it. Returns the record, or null when the handle
// is not live (unknown, destroyed, or another thread is destroying it).
ZOL_DML_PROCID* retire(jlong handle);

// Last step, once devlink has freed the record: the handle is gone for good.
void forget(jlong handle);

}  // namespace JDMLHandles
