// The method table of the LU and Cholesky procedures, by method (0 LU, 1
// Cholesky, 2 non-negative definite) and type code (4, 5, 6, 9); method 2
// has no complex entries (null slots).
#pragma once

#include "cmast_sup.h"

extern cmast_vfcn cmath_fcn_names[3][4];
