// The module's objects in this program, with the real interpreter core: the
// load entry is called directly and test procedures drive the bridge.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <zol/zol.h>

#include "cmast_sup.h"

struct ExecResult {
    int rc;
    std::string out, err;
};

ExecResult Exec(const std::string &stmt);
// The value of a main-level variable as a 64-bit integer.
int64_t MainLong(const char *name);

// The elements of a main-level FLOAT or DOUBLE variable as doubles.
std::vector<double> MainDoubles(const char *name);
// "MATHSTAT_<proc>, <type>, st, ..." with positions 2 to `last` from `set`,
// u elsewhere.
std::string PositionalCall(int proc, int last, int type, const std::vector<std::pair<int, std::string>> &set);
// A numeric variable's elements as doubles: DOUBLE, FLOAT or LONG64.
std::vector<double> MainNumbers(const char *name);

// The address of a variable's data, as the library receives it.
inline intptr_t Addr(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return reinterpret_cast<intptr_t>(data);
}
// The words of a call into the library, as a capturing entry receives them:
// `first` and the NUMLINK_CALL_WORDS - 1 that follow it in `ap`.
inline void KeepCallWords(int64_t (&words)[NUMLINK_CALL_WORDS], int64_t first, va_list ap) {
    words[0] = first;
    for (int i = 1; i < NUMLINK_CALL_WORDS; ++i) words[i] = va_arg(ap, int64_t);
}

// Starts the core, loads the module's objects and registers the test
// procedures:
//   TEST_RAISE, half, type, code, text, key, status
//     cmast_init(key), the test entry raising (type, code, text) on the half
//     (type 0: a call without error), then cmast_opi_clear_errors into status (LONG).
//   TEST_PRINT_PROCS, count
//     calls the print procedure for types 1 to 7 and counts the returns.
void StartFrame();

class Frame : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartFrame(); }
};

#include <cstring>
#include <vector>

// The data of a main-level variable as its elements of type T.
template <class T>
std::vector<T> MainData(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    std::vector<T> out(static_cast<std::size_t>(n));
    if (n > 0) std::memcpy(out.data(), data, out.size() * sizeof(T));
    return out;
}
