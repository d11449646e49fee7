// The process handles devlink handed out and that are not destroyed yet. A handle
// from Java is only ever turned back into a pointer through this table, so a
// stale or made-up value never reaches code that would read through it.
#pragma once

#include <jni.h>

#include "devlink/dml.h"

namespace JDMLHandles {

// The Java value of a process handle: the whole pointer value, zero for none.
jlong toJava(const ZOL_DML_PROCID* procid);

void add(ZOL_DML_PROCID* procid);
// The record of a live handle; null for 0 and for every value not in the table.
ZOL_DML_PROCID* find(jlong handle);
void remove(jlong handle);

}  // namespace JDMLHandles
