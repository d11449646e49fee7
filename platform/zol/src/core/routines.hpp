// System routines: native routines registered by the core and by modules
// (ZOL_SysRtnAdd), functions and procedures in separate name spaces,
// methods named "CLASS::METHOD". Lookup of an unknown name loads the module
// whose description file lists it.
#pragma once

#include <zol/types.h>

#include "keywords.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zol {

struct Module;

struct SysRoutine {
    ZOL_IDENT* name;  // upper case, "CLASS::METHOD" for methods
    bool function = false;
    ZOL_SYSRTN_GENERIC entry = nullptr;
    int arg_min = 0;
    int arg_max = 0;
    bool keywords = false;  // ZOL_SYSFUN_KEYWORDS
    Module* module = nullptr;  // null for the core's own routines
};

// Registers rows; false (and nothing registered) on a bad row. A name
// registered again replaces the old entry.
bool add_routines(const ZOL_SYSFUN_DEF2* rows, bool function, int count, Module* module);
// Finds a routine, loading its module on first use of the name.
const SysRoutine* find_routine(std::string_view name, bool function);
const SysRoutine* find_routine_loaded(std::string_view name, bool function);
// Native method "CLASS::NAME" of the class chain of cls (first found).
const SysRoutine* find_method(ZOL_CLASS* cls, std::string_view method, bool function);
std::vector<const SysRoutine*> all_routines(bool function);

// Calls a routine through a jump site. Checks the argument count and that
// keywords are accepted (Error otherwise). A function's result is returned
// (never null: a null result becomes an error); a procedure returns nullptr.
// Errors raised by the native code come back as Error.
ZOL_VPTR call_routine(const SysRoutine& r, int argc, ZOL_VPTR* argv, KeywordList* kw);

// The module registering now (ZOL_SysRtnAdd called from ZOL_Load).
Module* loading_module();
void set_loading_module(Module* m);
// Drops the routines a module registered (its load failed).
void remove_module_routines(Module* m);

}  // namespace zol
