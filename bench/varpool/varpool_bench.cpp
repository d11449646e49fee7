// Reports, per size: segment write + copying read against two memcpy of the same bytes,
// and the no-copy read, whose cost must not grow with the size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "varpool/gmem.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double BestSeconds(int reps, F &&f) {
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

bool RunSize(size_t bytes, int reps) {
    const std::string name = "varpool_bench_" + std::to_string(getpid()) + "_" + std::to_string(bytes);
    if (ZOL_GMEM_MapSegment(name.c_str(), bytes, 0, 1) != 0) {
        std::fprintf(stderr, "map %s: %s\n", name.c_str(), ZOL_GMEM_GetLastError());
        return false;
    }
    const size_t n = bytes / sizeof(double);
    std::vector<double> src(n), a(n), b(n);
    for (size_t i = 0; i < n; ++i) src[i] = static_cast<double>(i);

    ZOL_ARRAY arr{};
    arr.elt_len = sizeof(double);
    arr.arr_len = static_cast<ZOL_MEMINT>(bytes);
    arr.n_elts = static_cast<ZOL_MEMINT>(n);
    arr.n_dim = 1;
    arr.dim[0] = static_cast<ZOL_MEMINT>(n);
    arr.data = reinterpret_cast<UCHAR *>(src.data());
    ZOL_VARIABLE var{};
    var.type = 5;
    var.flags = 0x14;
    var.value.arr = &arr;

    ZOL_GMEM_ERROR_STATE err{};
    volatile double sink = 0;
    const double tMemcpy = BestSeconds(reps, [&] {
        std::memcpy(a.data(), src.data(), bytes);
        std::memcpy(b.data(), a.data(), bytes);
        sink = sink + b[n - 1];
    });
    bool ok = true;
    const double tSegment = BestSeconds(reps, [&] {
        if (ZOL_GMEM_WriteVar(name.c_str(), &var, 0, 0, &err) != 0) ok = false;
        ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
        if (!r || err.status != 0) ok = false;
        else sink = sink + reinterpret_cast<double *>(r->value.arr->data)[n - 1];
    });
    const double tRead = BestSeconds(reps, [&] {
        ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
        if (!r || err.status != 0) ok = false;
    });
    const double tView = BestSeconds(reps * 20, [&] {
        ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 1, &err);
        if (!r || err.status != 0) ok = false;
    });
    ZOL_GMEM_UnmapSegment(name.c_str(), 1);
    if (!ok) {
        std::fprintf(stderr, "segment transfer of %zu bytes failed: %s\n", bytes, ZOL_GMEM_GetLastError());
        return false;
    }
    std::printf("write+copying read %5zu MB: segment %.3f ms, 2x memcpy %.3f ms, ratio %.2f\n", bytes >> 20,
                tSegment * 1e3, tMemcpy * 1e3, tSegment / tMemcpy);
    std::printf("no-copy read       %5zu MB: %.2f us, copying read %.3f ms, ratio %.6f\n", bytes >> 20, tView * 1e6,
                tRead * 1e3, tView / tRead);
    return true;
}

}  // namespace

int main() {
    ZOL_GMEM_Initialize(nullptr);
    bool ok = RunSize(1u << 20, 20) && RunSize(64u << 20, 5) && RunSize(512u << 20, 3);
    ZOL_GMEM_Release();
    return ok ? 0 : 1;
}
