// Text forms of values: PRINT, HELP and C-style formats.
#pragma once

#include <zol/types.h>

#include <string>
#include <vector>

namespace zol::lang {

// One element as PRINT shows it (numbers with their leading blanks), on its
// own or appended to out.
std::string format_element_text(int type, ZOL_SREF sdef, const void* addr);
void append_element_text(std::string& out, int type, ZOL_SREF sdef, const void* addr);
// A whole value on one line.
std::string format_value(const ZOL_VARIABLE& v);
// PRINT's text for a value appended to out, a line per row of an array (per
// element of a structure array); the first row continues out's last line, and
// the offset in out where each further row begins goes to breaks.
void append_rows(std::string& out, std::vector<size_t>& breaks, const ZOL_VARIABLE& v);
// printf-style formatting of the elements of vals, the format reused while
// elements remain.
std::string c_format(const std::string& fmt, const std::vector<const ZOL_VARIABLE*>& vals);
// HELP's line for a variable.
std::string help_line(const std::string& name, const ZOL_VARIABLE* v);

}  // namespace zol::lang
