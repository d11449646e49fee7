// Splines across the border: a library spline to the seven exported values,
// and a spline structure of the language back to a new library spline.
#pragma once

#include <cstdint>

#include <zol/zol.h>

#include "cmast_sup.h"

// The seven fields every library spline starts with.
struct SplineHead {
    int64_t domain_dim;
    int64_t target_dim;
    int64_t *order;
    int64_t *num_coef;
    int64_t *num_knots;
    char **knots;
    char **coef;
};

extern "C" {
// Export form: out[0] domain dimension, out[1] target dimension, out[2..4]
// ORDER, NUM_COEF, NUM_KNOTS (NUM_BREAKPOINTS), out[5] KNOTS (BREAKPOINTS),
// out[6] COEF. The spline's data are copied into temporaries first; when
// `release` is nonzero the spline is freed before the outputs are written,
// so an output that refuses its value leaks nothing. Type code 4 or 5.
int64_t cmast_bspline_to_WVH(ZOL_VPTR out[7], const void *spline, int64_t domain_dim, int64_t target_dim,
                             int64_t total_knots, int64_t coef_count, int64_t type_code, int64_t release);
int64_t cmast_ppoly_to_WVH(ZOL_VPTR out[7], const void *spline, int64_t domain_dim, int64_t target_dim,
                           int64_t total_breakpoints, int64_t coef_count, int64_t type_code, int64_t release);
}

// A spline structure (position `pos` of the procedure whose arguments are
// `a`) to a new library spline in *out: a B-spline, or a piecewise
// polynomial when `ppoly` is true. The structure's tags are checked first
// (message -1, the key popped, when they are wrong); counts and knots are
// then the library's to check. *out is null when the creation entry failed
// (its error is held). After the checks a library level is entered: the
// caller leaves it (numlib_level_leave) once it has released the spline, so
// that the release, itself a library call, keeps the error held. Returns 1.
int64_t cmast_wsdh_to_Cstruct(ZOL_VPTR sv, int64_t domain_dim, int64_t target_dim, int64_t type_code, bool ppoly,
                              void **out, const Args &a, int pos);
