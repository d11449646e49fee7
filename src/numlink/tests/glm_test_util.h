// Reading main-level variables in the generalized linear model tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <zol/zol.h>

#include <gtest/gtest.h>

// The address of a variable's data, as the library receives it.
inline intptr_t Addr(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return reinterpret_cast<intptr_t>(data);
}
