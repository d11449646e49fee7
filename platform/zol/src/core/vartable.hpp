// Named variables: the main level's variables and the system variables live
// in the core, so hosts (ZOL_GetVarAddr1, ZOL_ImportNamedArray) and the
// language share them. Variables have stable addresses until removed.
#pragma once

#include <zol/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

class VarTable {
public:
    VarTable() = default;
    VarTable(const VarTable&) = delete;
    VarTable& operator=(const VarTable&) = delete;
    ~VarTable();

    ZOL_VPTR find(std::string_view name) const;  // case-insensitive
    ZOL_VPTR find_or_create(std::string_view name);
    // Frees the value and removes the name; false when unknown.
    bool remove(std::string_view name);
    void clear();
    // Names (upper case) in sorted order, with their variables.
    std::vector<std::pair<ZOL_IDENT*, ZOL_VPTR>> entries() const;
    size_t size() const { return vars_.size(); }

private:
    std::map<std::string, std::unique_ptr<ZOL_VARIABLE>> vars_;
};

VarTable& main_vars();
// System variables, names with the leading '!'.
VarTable& sys_vars();
// Defines the core's system variables (!DIR, !QUIET, !MODULE_PATH) when missing.
void define_core_sysvars();
bool quiet();  // !QUIET nonzero

}  // namespace zol
