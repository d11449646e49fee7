/*
 * Keeps named variables in a sorted map whose keys are upper-cased on the way in, so lookups
 * ignore case. Each variable has its own heap allocation, so pointers handed out survive later
 * insertions. Two process-wide tables share this code, and the quiet flag is read afresh from the
 * system one on each call.
 */
#include "vartable.hpp"

#include "core.hpp"
#include "ident.hpp"
#include "value.hpp"

namespace zol {

VarTable::~VarTable() { clear(); }

ZOL_VPTR VarTable::find(std::string_view name) const {
    auto it = vars_.find(upper(name));
    return it == vars_.end() ? nullptr : it->second.get();
}

ZOL_VPTR VarTable::find_or_create(std::string_view name) {
    // Indexing inserts a null slot for a new name, which the next line fills with a zeroed
    // variable.
    auto& slot = vars_[upper(name)];
    if (!slot) slot = std::make_unique<ZOL_VARIABLE>();
    return slot.get();
}

bool VarTable::remove(std::string_view name) {
    auto it = vars_.find(upper(name));
    if (it == vars_.end()) return false;
    // Unlinked before its value is released, so a free callback that looks the name up gets
    // nullptr instead of a half-released variable.
    std::unique_ptr<ZOL_VARIABLE> v = std::move(it->second);
    vars_.erase(it);
    release_value(*v);
    return true;
}

void VarTable::clear() {
    // Values first: a free callback may look a name up.
    for (auto& [name, v] : vars_) release_value(*v);
    vars_.clear();
}

std::vector<std::pair<ZOL_IDENT*, ZOL_VPTR>> VarTable::entries() const {
    std::vector<std::pair<ZOL_IDENT*, ZOL_VPTR>> out;
    out.reserve(vars_.size());
    for (auto& [name, v] : vars_) out.emplace_back(intern(name), v.get());
    return out;
}

VarTable& main_vars() {
    static VarTable t;
    return t;
}

VarTable& sys_vars() {
    static VarTable t;
    return t;
}

void define_core_sysvars() {
    VarTable& s = sys_vars();
    ZOL_VPTR dir = s.find_or_create("!DIR");
    // Rewritten on every call, whereas an existing !QUIET keeps its value.
    set_string(*dir, install_root());
    dir->flags |= ZOL_V_CONST;
    ZOL_VPTR q = s.find("!QUIET");
    if (!q) {
        q = s.find_or_create("!QUIET");
        ZOL_ALLTYPES v{};
        v.i = 0;
        set_scalar(*q, ZOL_TYP_INT, v);
    }
}

bool quiet() {
    ZOL_VPTR q = sys_vars().find("!QUIET");
    // A missing, undefined, array or non-numeric !QUIET counts as not quiet.
    if (!q || !is_defined(*q) || !is_scalar(*q) || !type_is_numeric(q->type)) return false;
    const void* d = data_of(*q);
    switch (q->type) {
        case ZOL_TYP_BYTE: return *static_cast<const UCHAR*>(d) != 0;
        case ZOL_TYP_INT: case ZOL_TYP_UINT: return *static_cast<const short*>(d) != 0;
        case ZOL_TYP_LONG: case ZOL_TYP_ULONG: return *static_cast<const int32_t*>(d) != 0;
        case ZOL_TYP_FLOAT: return *static_cast<const float*>(d) != 0;
        case ZOL_TYP_DOUBLE: return *static_cast<const double*>(d) != 0;
        default: return *static_cast<const int64_t*>(d) != 0;
    }
}

}  // namespace zol
