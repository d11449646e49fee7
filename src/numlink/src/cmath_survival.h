// SURVIVAL_GLM's library entries (tests put capturing entries in their
// place): the fit, float and double, called through the call vector, and
// the estimates of each precision, called directly.
#pragma once

#include <cstdint>

#include "cmast_sup.h"

typedef float *(*numlink_survival_est_f)(void *, int64_t, float *, float, int64_t, float, ...);
typedef double *(*numlink_survival_est_d)(void *, int64_t, double *, double, int64_t, double, ...);

extern cmast_vfcn numlink_survival_fcn[2];
extern numlink_survival_est_f numlink_survival_est_float;
extern numlink_survival_est_d numlink_survival_est_double;
