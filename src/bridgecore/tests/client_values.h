// A client array over caller memory, as a C caller hands it to the bridge.
#pragma once

#include <stddef.h>

#include "bridgecore/bml.h"

// Dimensions past n_dim are 1.
struct ClientArray {
    ZOL_ARRAY arr{};
    ZOL_VARIABLE var{};
    ClientArray(int type, int n_dim, const ZOL_MEMINT* dims, void* data, size_t esize) {
        arr.n_dim = static_cast<UCHAR>(n_dim);
        ZOL_MEMINT n = 1;
        for (int i = 0; i < 8; ++i) {
            arr.dim[i] = i < n_dim ? dims[i] : 1;
            n *= arr.dim[i];
        }
        arr.n_elts = n;
        arr.elt_len = static_cast<ZOL_MEMINT>(esize);
        arr.arr_len = n * static_cast<ZOL_MEMINT>(esize);
        arr.data = static_cast<UCHAR*>(data);
        var.type = static_cast<UCHAR>(type);
        var.flags = ZOL_V_ARR;
        var.value.arr = &arr;
    }
    ClientArray(const ClientArray&) = delete;  // var points into arr
    ClientArray& operator=(const ClientArray&) = delete;
};
