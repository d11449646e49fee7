// Reading main-level variables in the generalized linear model tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <zol/zol.h>

#include <gtest/gtest.h>

// A numeric variable's elements as doubles (DOUBLE, FLOAT, LONG64).
inline std::vector<double> Values(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_NE(v, nullptr) << name;
    if (!v) return {};
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    std::vector<double> out;
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        if (v->type == ZOL_TYP_DOUBLE) {
            double d;
            std::memcpy(&d, data + 8 * i, 8);
            out.push_back(d);
        } else if (v->type == ZOL_TYP_FLOAT) {
            float f;
            std::memcpy(&f, data + 4 * i, 4);
            out.push_back(f);
        } else if (v->type == ZOL_TYP_LONG64) {
            int64_t l;
            std::memcpy(&l, data + 8 * i, 8);
            out.push_back(static_cast<double>(l));
        }
    }
    return out;
}

// The address of a variable's data, as the library receives it.
inline intptr_t Addr(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return reinterpret_cast<intptr_t>(data);
}
