// Modules: shared libraries found on the module path through their
// description files (MODULES.md), loaded with dlopen(RTLD_NOW | RTLD_LOCAL)
// on the first use of a routine or class they list; ZOL_Load runs once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zol {

struct Module {
    std::string name;       // MODULE line
    std::string desc_path;  // description file
    std::string image;      // shared library path
    std::vector<std::string> functions, procedures, classes;  // upper case
    void* handle = nullptr;
    bool loaded = false;    // ZOL_Load returned nonzero
    bool failed = false;    // dlopen or ZOL_Load failed: not tried again this session
    void (*reset)() = nullptr;  // exported ZOL_ResetSession, if any
};

// Directories searched, in order: the path set by set_module_path, else
// $ZOL_MODULE_PATH (':'-separated), else <root>/modules.
void set_module_path(const std::string& path);
std::vector<std::string> module_path();
// (Re)reads the description files of the path.
void scan_modules();
// Module listing the name (kind: 'F' function, 'P' procedure, 'C' class).
Module* module_for(std::string_view name, char kind);
// Loads it if needed (true when loaded); Error when loading fails.
bool ensure_loaded(Module* m);
std::vector<Module*> all_modules();
// Calls each loaded module's ZOL_ResetSession.
void reset_modules();
// Makes libzol's own symbols global so modules resolve against it.
void promote_self_global();
// Lets modules whose load failed be tried again (full session reset).
void forget_failed_modules();

}  // namespace zol
