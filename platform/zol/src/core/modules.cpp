/*
 * Finds modules through their description files and loads each library when it is first needed. A
 * scan reads the files into a registry that maps routine and class names to modules; module_for
 * consults it, scanning first if the path has changed. ensure_loaded then opens the library, runs
 * its ZOL_Load with the module marked as the one loading, and records success or failure. Session
 * resets go through the same registry, calling the reset entries of loaded modules or clearing the
 * failure marks.
 */
#include "modules.hpp"

#include "core.hpp"
#include "errors.hpp"
#include "ident.hpp"
#include "routines.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace zol {

namespace {

namespace fs = std::filesystem;

struct ModuleRegistry {
    std::vector<std::unique_ptr<Module>> modules;
    // These point into modules, which owns the objects. Scans add to that list and remove nothing
    // from it, so the pointers stay valid.
    std::map<std::string, Module*> functions, procedures, classes;
    std::string path;  // set_module_path; empty = default
    bool scanned = false;
    bool promoted = false;
};

ModuleRegistry& reg() {
    static ModuleRegistry r;
    return r;
}

std::vector<std::string> split_path(const std::string& p) {
    std::vector<std::string> out;
    std::stringstream ss(p);
    std::string item;
    while (std::getline(ss, item, ':'))
        if (!item.empty()) out.push_back(item);
    return out;
}

// Reads one description file; an unreadable or incomplete file is skipped.
std::unique_ptr<Module> read_description(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return nullptr;
    auto m = std::make_unique<Module>();
    m->desc_path = file.string();
    std::string line;
    while (std::getline(in, line)) {
        // A # cuts the line wherever it stands, even inside an image path.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key)) continue;
        key = upper(key);
        std::string word;
        if (key == "MODULE") {
            ls >> m->name;
        } else if (key == "IMAGE") {
            // The image takes the rest of the line, so its path may contain spaces; the other keys
            // read words separated by white space.
            std::getline(ls >> std::ws, word);
            while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
            fs::path img(word);
            // A relative image path counts from the folder of the description file, not from the
            // current directory.
            m->image = img.is_absolute() ? img.string() : (file.parent_path() / img).string();
        } else if (key == "FUNCTION" || key == "PROCEDURE" || key == "CLASS") {
            auto& list = key == "FUNCTION" ? m->functions : key == "PROCEDURE" ? m->procedures : m->classes;
            while (ls >> word) list.push_back(upper(word));
        }
    }
    if (m->name.empty() || m->image.empty()) return nullptr;
    return m;
}

void index_module(Module* m) {
    auto& r = reg();
    // emplace leaves an existing entry alone, so when two modules list the same name the one
    // indexed first keeps it.
    for (auto& n : m->functions) r.functions.emplace(n, m);
    for (auto& n : m->procedures) r.procedures.emplace(n, m);
    for (auto& n : m->classes) r.classes.emplace(n, m);
}

struct LoadCtx {
    int (*load)();
    int result;
};

}  // namespace

void set_module_path(const std::string& path) {
    reg().path = path;
    // Nothing is read here; the next module_for or all_modules call does the scan.
    reg().scanned = false;
}

std::vector<std::string> module_path() {
    if (!reg().path.empty()) return split_path(reg().path);
    if (const char* env = std::getenv("ZOL_MODULE_PATH"); env && *env) return split_path(env);
    return {install_root() + "/modules"};
}

void scan_modules() {
    auto& r = reg();
    r.functions.clear();
    r.procedures.clear();
    r.classes.clear();
    // Modules already in the process keep their place; their names first.
    for (auto& m : r.modules) index_module(m.get());
    for (const std::string& dir : module_path()) {
        // With the error code form a missing or unreadable directory ends the loop instead of
        // throwing, and the search goes on with the next one.
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".zmd") files.push_back(it->path());
        // Directory order is unspecified, and since the first module to list a name keeps it,
        // sorting makes the outcome repeatable.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            auto m = read_description(f);
            if (!m) continue;
            // The same image or the same name, ignoring case, counts as known, so a rescan does
            // not add a second Module for a library that may be loaded.
            bool known = std::any_of(r.modules.begin(), r.modules.end(),
                                     [&](auto& k) { return k->image == m->image || iequals(k->name, m->name); });
            if (known) continue;
            index_module(m.get());
            r.modules.push_back(std::move(m));
        }
    }
    r.scanned = true;
}

Module* module_for(std::string_view name, char kind) {
    auto& r = reg();
    if (!r.scanned) scan_modules();
    auto& map = kind == 'F' ? r.functions : kind == 'P' ? r.procedures : r.classes;
    auto it = map.find(upper(name));
    return it == map.end() ? nullptr : it->second;
}

void promote_self_global() {
    if (reg().promoted) return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&promote_self_global), &info) && info.dli_fname) {
        // A host that loaded us RTLD_LOCAL (a JVM loading a JNI library) would
        // leave modules unable to resolve the ZOL_ functions.
        if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL)) reg().promoted = true;
    }
}

bool ensure_loaded(Module* m) {
    if (!m) return false;
    if (m->loaded) return true;
    // The mark lasts until forget_failed_modules clears it, so repeated uses of a routine do not
    // run a failing load again.
    if (m->failed) raise(kMsgModule, {m->name, "an earlier load failed"});
    promote_self_global();
    // The handle survives a failed ZOL_Load, so a later retry goes straight to the entry point
    // without opening the library again.
    if (!m->handle) {
        m->handle = dlopen(m->image.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m->handle) {
            m->failed = true;
            const char* why = dlerror();
            raise(kMsgModule, {m->name, why ? why : "dlopen failed"});
        }
    }
    auto load = reinterpret_cast<int (*)()>(dlsym(m->handle, "ZOL_Load"));
    if (!load) {
        m->failed = true;
        raise(kMsgModule, {m->name, "no ZOL_Load entry"});
    }
    m->reset = reinterpret_cast<void (*)()>(dlsym(m->handle, "ZOL_ResetSession"));
    LoadCtx ctx{load, 0};
    // The previous value is kept because one load may set off another, and it is put back before
    // any error is raised, so a failure cannot leave this module marked as loading.
    Module* outer = loading_module();
    set_loading_module(m);
    bool ok = jump_site([](void* p) { static_cast<LoadCtx*>(p)->result = static_cast<LoadCtx*>(p)->load(); }, &ctx,
                        m->name.c_str());
    set_loading_module(outer);
    if (!ok || ctx.result == 0) {
        // The library stays mapped: structures or classes it defined may
        // point into it. Its routines go.
        m->failed = true;
        remove_module_routines(m);
        if (!ok) rethrow_pending(m->name.c_str());
        raise(kMsgModule, {m->name, "ZOL_Load failed"});
    }
    m->loaded = true;
    return true;
}

std::vector<Module*> all_modules() {
    if (!reg().scanned) scan_modules();
    std::vector<Module*> out;
    for (auto& m : reg().modules) out.push_back(m.get());
    return out;
}

void reset_modules() {
    for (auto& m : reg().modules) {
        if (!m->loaded || !m->reset) continue;
        // The reset function itself travels as the data pointer, since the lambda cannot capture
        // it.
        auto fn = m->reset;
        if (!jump_site([](void* p) { reinterpret_cast<void (*)()>(p)(); }, reinterpret_cast<void*>(fn),
                       m->name.c_str())) {
            // Errors stop here, so one module's failing reset does not keep the modules after it
            // from being reset.
            try {
                rethrow_pending(m->name.c_str());
            } catch (const Error& e) {
                report_error(e);
            } catch (...) {
            }
        }
    }
}

void forget_failed_modules() {
    for (auto& m : reg().modules) m->failed = false;
}

}  // namespace zol
