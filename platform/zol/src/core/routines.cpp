/*
 * Registers native routines by name, finds them again and runs them. Functions and procedures live
 * in two separate tables, filled by add_routines after it has checked the whole batch. A lookup
 * tries the tables first, then loads the module that lists the name and tries once more.
 * call_routine checks the arguments, enters the native code through a jump site and turns a
 * failure there into an Error after cleaning up temporaries.
 */
#include "routines.hpp"

#include "errors.hpp"
#include "heap.hpp"
#include "ident.hpp"
#include "modules.hpp"
#include "value.hpp"

#include <map>

namespace zol {

namespace {

struct RoutineRegistry {
    // Lookups hand out pointers into these maps. Adding other names does not move an entry, but
    // erasing one ends the pointers to it.
    std::map<std::string, SysRoutine> functions, procedures;
    Module* loading = nullptr;
};

RoutineRegistry& reg() {
    static RoutineRegistry r;
    return r;
}

struct CallCtx {
    ZOL_SYSRTN_GENERIC entry;
    bool function;
    int argc;
    ZOL_VPTR* argv;
    char* argk;
    ZOL_VPTR result;
};

void call_trampoline(void* p) {
    // The generic entry is cast back to the signature that the function flag stands for, so the
    // flag must match the registered code. A procedure leaves result null.
    auto* c = static_cast<CallCtx*>(p);
    if (c->function)
        c->result = reinterpret_cast<ZOL_SYSRTN_FUN>(c->entry)(c->argc, c->argv, c->argk);
    else
        reinterpret_cast<ZOL_SYSRTN_PRO>(c->entry)(c->argc, c->argv, c->argk);
}

}  // namespace

void set_loading_module(Module* m) { reg().loading = m; }
Module* loading_module() { return reg().loading; }

bool add_routines(const ZOL_SYSFUN_DEF2* rows, bool function, int count, Module* module) {
    if (!rows || count < 0) return false;
    // All rows are checked before the first is stored, so a bad row, such as arg_min 2 with
    // arg_max 1, leaves the tables unchanged.
    for (int i = 0; i < count; ++i) {
        const ZOL_SYSFUN_DEF2& r = rows[i];
        if (!r.funct_addr || !r.name || !*r.name || r.arg_min > r.arg_max) return false;
    }
    auto& table = function ? reg().functions : reg().procedures;
    for (int i = 0; i < count; ++i) {
        const ZOL_SYSFUN_DEF2& r = rows[i];
        SysRoutine s;
        s.name = intern(r.name);
        s.function = function;
        s.entry = r.funct_addr;
        s.arg_min = r.arg_min;
        s.arg_max = r.arg_max;
        s.keywords = (r.flags & ZOL_SYSFUN_KEYWORDS) != 0;
        s.module = module;
        // Assigning over an existing entry keeps its address, so pointers found earlier see the
        // new row.
        table[s.name->name] = s;
    }
    return true;
}

// m must not be null, because the core's own routines carry a null module and would be erased.
void remove_module_routines(Module* m) {
    for (auto* table : {&reg().functions, &reg().procedures})
        for (auto it = table->begin(); it != table->end();)
            it = it->second.module == m ? table->erase(it) : std::next(it);
}

const SysRoutine* find_routine_loaded(std::string_view name, bool function) {
    auto& table = function ? reg().functions : reg().procedures;
    auto it = table.find(upper(name));
    return it == table.end() ? nullptr : &it->second;
}

const SysRoutine* find_routine(std::string_view name, bool function) {
    if (const SysRoutine* r = find_routine_loaded(name, function)) return r;
    std::string u = upper(name);
    // A method can be listed by its full name or through its class: for "foo::bar" the first query
    // is FOO::BAR, the second is class FOO. The final lookup reads only the tables, so a module
    // that loads without registering the name gives null.
    Module* m = module_for(u, function ? 'F' : 'P');
    size_t sep = u.find("::");
    if (!m && sep != std::string::npos) m = module_for(u.substr(0, sep), 'C');
    if (m && ensure_loaded(m)) return find_routine_loaded(u, function);
    return nullptr;
}

const SysRoutine* find_method(ZOL_CLASS* cls, std::string_view method, bool function) {
    for (Class* c : class_chain(cls)) {
        // Each class is tried in chain order, and a try may load a module, so a class earlier in
        // the chain wins over later ones.
        std::string full = std::string(c->name->name) + "::" + upper(method);
        if (const SysRoutine* r = find_routine(full, function)) return r;
    }
    return nullptr;
}

std::vector<const SysRoutine*> all_routines(bool function) {
    std::vector<const SysRoutine*> out;
    for (auto& [n, r] : function ? reg().functions : reg().procedures) out.push_back(&r);
    return out;
}

ZOL_VPTR call_routine(const SysRoutine& r, int argc, ZOL_VPTR* argv, KeywordList* kw) {
    const char* name = r.name->name;
    if (argc < r.arg_min || argc > r.arg_max) {
        // The routine's name is current just while the message is formatted; it is put back before
        // the raise because the routine never ran.
        const char* saved = current_routine();
        set_current_routine(name);
        Error e = format_message(core_block(), kMsgArgCount, {});
        e.text = std::string(name) + ": " + e.text;
        set_current_routine(saved);
        raise(e);
    }
    if (kw && !kw->items.empty() && !r.keywords)
        raise(kMsgKeywordBad, {kw->items.front().name, name});
    CallCtx ctx{r.entry, r.function, argc, argv, to_argk(kw && !kw->items.empty() ? kw : nullptr), nullptr};
    // The serial is taken before the call, so temporaries that the caller made earlier, arguments
    // included, survive the cleanup below.
    unsigned long long first_temp = next_temp_serial();
    keyword_mark_push();
    bool ok = jump_site(call_trampoline, &ctx, name);
    // jump_site returns on failure too, so the mark is popped on both paths and before the error
    // is rethrown.
    keyword_mark_pop();
    if (!ok) {
        // What the routine made and could not free before the error.
        free_temps_since(first_temp);
        rethrow_pending(name);
    }
    if (r.function && !ctx.result) raise(kMsgGeneric, {std::string(name) + ": function returned no value."});
    return ctx.result;
}

}  // namespace zol
