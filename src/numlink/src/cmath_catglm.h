// CAT_GLM's library entries, float and double, called through the call
// vector (tests put a capturing entry in their place).
#pragma once

#include "cmast_sup.h"

extern cmast_vfcn numlink_catglm_fcn[2];
