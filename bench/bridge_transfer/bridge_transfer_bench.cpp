// Prints the time of a set and a get of a 64 MB double array with a server
// (through the shared segment) beside a memcpy of the same bytes, and the
// ratios (aim: within 4x).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bridgecore/bml.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kElems = (64u << 20) / sizeof(double);
constexpr int kRounds = 5;

double Ms(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    std::vector<double> src(kElems), dst(kElems);
    for (size_t i = 0; i < kElems; ++i) src[i] = static_cast<double>(i) * 0.25;
    double copy = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = Clock::now();
        memcpy(dst.data(), src.data(), kElems * sizeof(double));
        copy = std::min(copy, Ms(t0));
    }
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("BENCH_TRANSFER", nullptr);
    if (c <= 0) {
        fprintf(stderr, "bridge_transfer_bench: no server: %s\n", ZOL_BML_GetLastError(nullptr));
        return 1;
    }
    ZOL_ARRAY arr{};
    arr.n_dim = 1;
    for (int i = 0; i < 8; ++i) arr.dim[i] = 1;
    arr.dim[0] = static_cast<ZOL_MEMINT>(kElems);
    arr.n_elts = static_cast<ZOL_MEMINT>(kElems);
    arr.elt_len = sizeof(double);
    arr.arr_len = static_cast<ZOL_MEMINT>(kElems * sizeof(double));
    arr.data = reinterpret_cast<UCHAR*>(src.data());
    ZOL_VARIABLE var{};
    var.type = ZOL_TYP_DOUBLE;
    var.flags = ZOL_V_ARR;
    var.value.arr = &arr;
    double set = 1e30, get = 1e30;
    bool ok = true;
    for (int r = 0; r < kRounds && ok; ++r) {
        ZOL_BML_BeginTransaction(c);
        auto t0 = Clock::now();
        ok = ZOL_BML_SetZOLVariable(c, "BIG", &var) == 0;
        set = std::min(set, Ms(t0));
        t0 = Clock::now();
        ZOL_VPTR v = ok ? ZOL_BML_GetZOLVariable(c, "BIG") : nullptr;
        get = std::min(get, Ms(t0));
        ok = v && v->value.arr->arr_len == arr.arr_len &&
             memcmp(v->value.arr->data, src.data(), kElems * sizeof(double)) == 0;
        ZOL_BML_EndTransaction(c);
    }
    if (!ok) {
        fprintf(stderr, "bridge_transfer_bench: a transfer failed: %s\n", ZOL_BML_GetLastError(nullptr));
        ZOL_BML_DestroyZOLProcess(c);
        return 1;
    }
    ZOL_BML_DestroyZOLProcess(c);
    printf(
        "64 MB double array with a server: memcpy %.1f ms, set %.1f ms (ratio %.2f), "
        "get %.1f ms (ratio %.2f) (aim: 4 or less)\n",
        copy, set, set / copy, get, get / copy);
    return 0;
}
