// Type conversions: the language's own conversion rules.
//
// Integers wrap around (two's complement truncation), floats to integers
// truncate toward zero (out of range: wrap of the 64-bit truncation, NaN 0),
// complex to real takes the real part, strings parse as numbers (leading and
// trailing blanks allowed; a bad text is an error), numbers to strings use the
// language's default formats with leading blanks.
#pragma once

#include <zol/types.h>

#include <string>

namespace zol {

// Converts n elements of type from at src into type to at dst (dst elements
// are assumed empty; strings are created dynamic). Throws Error on a bad text.
void convert_elements(int from, const void* src, int to, void* dst, ZOL_MEMINT n);
// v itself when it has the type, else a converted temporary.
ZOL_VPTR convert(ZOL_VPTR v, int type);
// Converts in place (v keeps its name/flags).
void convert_in_place(ZOL_VARIABLE& v, int type);
// Reinterprets the bytes of v from byte offset as type; n_dim 0 gives a scalar.
ZOL_VPTR reinterpret(const ZOL_VARIABLE& v, int type, ZOL_MEMINT offset, int n_dim, const ZOL_MEMINT* dims);

double scalar_double(const ZOL_VARIABLE& v);      // first element, throws on non-numeric
ZOL_LONG64 scalar_long64(const ZOL_VARIABLE& v);
// Formats one element the way STRING() does for a scalar (leading blanks).
std::string format_element(int type, const void* addr);
// The same text appended to out.
void append_element(std::string& out, int type, const void* addr);
// Not-a-number and infinity as the language writes them ("NaN", "Infinity",
// "-Infinity"; never a signed NaN), in the field a C conversion such as
// "%13.6g" gives (its '-' and '+' flags and width are kept).
std::string nonfinite_text(const std::string& conv, double v);
// Parses text as one element of type into addr (numbers and strings).
bool parse_element(const char* text, int type, void* addr);

}  // namespace zol
