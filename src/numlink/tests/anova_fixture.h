// Shared by the analysis-of-variance procedure tests: a variable's data and
// calls that must be refused before the library runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame_fixture.h"

template <class T>
std::vector<T> Data(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    std::vector<T> out(static_cast<std::size_t>(n));
    std::memcpy(out.data(), data, out.size() * sizeof(T));
    return out;
}

// A setup statement (may be empty), the call, and a text of its error.
struct RefusedCall {
    const char *setup, *call, *message;
};

// Each call fails with its message, leaves the status (st) and the stored
// result (r, a DOUBLE set to 0) as they were.
template <std::size_t N>
void ExpectRefused(const RefusedCall (&cases)[N]) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(0, Exec(std::string("r = 0d & ") + (*c.setup ? c.setup : "x = 0")).rc);
        const int64_t before = MainLong("st");
        ExecResult r = Exec(c.call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ(MainLong("st"), before);
        EXPECT_EQ(Data<double>("r")[0], 0.0);
    }
}
