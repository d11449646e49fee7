// Identifiers: interned upper-case names. An identifier pointer is stable for
// the life of the process and equal names give the same pointer.
#pragma once

#include <zol/types.h>

#include <string>
#include <string_view>

namespace zol {

ZOL_IDENT* intern(std::string_view name);  // upper-cases
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

}  // namespace zol
