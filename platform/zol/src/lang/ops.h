// Operators of the language on values: promotion across the types and
// integer wrap-around, elementwise over arrays.
#pragma once

#include <zol/types.h>

#include "ast.h"
#include "value_ref.h"

namespace zol::lang {

// Type both operands are converted to for an arithmetic operator.
int promote(int a, int b);
// a op b, elementwise. Comparisons give BYTE.
Val binary_op(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b);
Val unary_op(Op op, const ZOL_VARIABLE& a);
// a op b for two numeric scalars of one common type, stored straight into
// dst (a scalar that is not a string). False when that does not apply.
bool binary_into(Op op, const ZOL_VARIABLE& a, const ZOL_VARIABLE& b, ZOL_VARIABLE& dst);
// Truth of a scalar (IF, WHILE, &&, ...): nonzero number, non-empty string,
// valid heap id. Arrays are refused.
bool truth(const ZOL_VARIABLE& v, const char* what);
// Scalar values as C numbers (numeric types and numeric strings).
double to_double(const ZOL_VARIABLE& v);
int64_t to_int64(const ZOL_VARIABLE& v);

}  // namespace zol::lang
