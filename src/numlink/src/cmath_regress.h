// The regression information array (PREDICT_INFO): its checks and the record
// rebuilt from a scratch copy, shared by the regression procedures.
#pragma once

#include <cstdint>

#include <zol/zol.h>

#include "cmast_sup.h"

// Header values of an array that passed every check.
struct RegInfo {
    int64_t q, p, icpt, type;  // type: 4 or 5, from bytes 0-3
    const unsigned char *bytes;
    int64_t count;  // the byte count given, equal to the stored length
};

// Runs the three checks and the consistency checks on `array` with the
// given byte count; own_type is the call's type code, which check 2
// requires bytes 0-3 to give, or -1 when it accepts 4 and 5. On any failure pops the key when `pushed` and
// raises the PREDICT_INFO message (no return).
RegInfo numlink_reginfo_check(ZOL_VPTR array, int64_t count, int64_t own_type, bool pushed);

// The checksum of bytes 16 to count - 1 (signed bytes summed in float).
float numlink_reginfo_checksum(const unsigned char *bytes, int64_t count);

extern "C" {
// Stores buf in *frec (dbl 0) or *drec (dbl 1) and rewrites the record's
// address words 7 to 17 for q, k, p; copies and checks nothing.
void l_copy_multiregress_struct(int64_t q, int64_t k, int64_t p, void **frec, void **drec, void *buf, int64_t dbl);
}

// The entries the fits call through the vector, [entry][double]: the fit,
// its summary, the regressors, the polynomial fit. Tests may replace them.
extern cmast_vfcn numlink_regress_fcn[4][2];
