// A language class (EXCHOBJ) for object tests, in process and on a server,
// and small value builders for the C interface.
#pragma once

#include <stdint.h>

#include <string>

#include "bridgecore/bml.h"

// The folder holding exchobj__define.pro; empty when it cannot be written.
std::string ClassDir();
ZOL_VARIABLE Long(int32_t l);
ZOL_VARIABLE Str(const char* s);
std::string TextOf(const ZOL_VARIABLE* v);
