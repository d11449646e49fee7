// The evaluator: frames, variables, routines, statements and expressions.
#pragma once

#include <zol/types.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast.h"
#include "errors.hpp"
#include "keywords.hpp"
#include "structs.hpp"
#include "value_ref.h"

namespace zol {
struct SysRoutine;
}

namespace zol::lang {

struct Interp;
struct Frame;

// Unwinding that is not an error.
struct RetallUnwind {};
struct ExitUnwind {};

// ------------------------------------------------------------ built-ins
struct Builtin;

// One call of a built-in routine.
struct CallCtx {
    Interp& in;
    const Builtin& b;
    Frame& frame;                // the caller's frame
    std::vector<Val> args;       // positional arguments
    std::vector<uint8_t> named;  // args[i] is a named variable (passed by reference)
    struct Kw {
        int index;  // row in Builtin::keywords
        Val val;
        bool named;
    };
    std::vector<Kw> kws;
    const Loc* loc = nullptr;
    // Keywords of a routine with an open keyword list (passed on as written).
    std::vector<std::pair<std::string, Val>> open_kws;
    const std::vector<Arg>* src = nullptr;  // the argument expressions, when called from code

    // Expression of positional argument i (null when not called from code).
    const Expr* arg_expr(size_t i) const;
    // Name of positional argument i for messages: the variable's, the heap
    // variable's for *p, else "<expression>".
    std::string arg_name(size_t i) const;
    size_t argc() const { return args.size(); }
    ZOL_VARIABLE& arg(size_t i) const { return *args[i]; }
    // Keyword given (by its full name in the routine's list), or null.
    ZOL_VPTR kw(const char* name) const;
    // Keyword given and true.
    bool set(const char* name) const;
    // Keyword written as a variable the routine may store into.
    ZOL_VPTR kw_out(const char* name) const;
};

using BuiltinFn = Val (*)(CallCtx&);

struct Builtin {
    std::string name;
    bool function = false;
    int min_args = 0, max_args = 0;
    std::vector<std::string> keywords;  // full names, upper case
    BuiltinFn fn = nullptr;
    bool special = false;   // EXECUTE and the CALL_ routines: ENABLE_SYSRTN /SPECIAL
    bool open_keywords = false;  // takes any keyword and passes it on (OBJ_NEW, CALL_*)
    bool runs_code = false;      // its errors come from code it runs (not prefixed with its name)
};

// Registers rows of built-ins; each source file of built-ins has one table.
void register_builtins(const std::vector<Builtin>& rows);

// ------------------------------------------------------------ frames
struct Frame {
    Routine* routine = nullptr;     // main level: the $MAIN$ routine
    Frame* caller = nullptr;
    bool main = false;
    std::vector<ZOL_VPTR> slots;    // variable of each local (null: not yet bound)
    // Storage of locals not bound elsewhere: one block sized at entry, more
    // only when code run by EXECUTE adds variables.
    std::vector<ZOL_VARIABLE> own_block;  // sized at entry, never grown (addresses stay)
    size_t own_size = 0, own_used = 0;
    std::unique_ptr<std::deque<ZOL_VARIABLE>> own_extra;
    std::vector<ZOL_VPTR> temps;    // argument temporaries, freed on exit
    std::vector<ZOL_HVID> pins;     // heap variables parameters are bound to, unpinned on exit

    ZOL_VPTR new_own();
    bool owns(const ZOL_VARIABLE* v) const;
    template <class F>
    void each_own(F fn) {
        for (size_t i = 0; i < own_used; ++i) fn(own_block[i]);
        if (own_extra)
            for (auto& v : *own_extra) fn(v);
    }
    std::vector<uint8_t> kw_given;  // per keyword parameter
    int n_params = 0;               // positional arguments given
    ZOL_HVID self = 0;
    const Stmt* stmt = nullptr;     // statement running now
    // Which call this is: frames are reused by depth, so the address alone
    // does not tell one call from the next at the same depth.
    uint64_t entry = 0;
    int depth = 0;
    int line_depth = 0;  // execute_line calls running
};

// ------------------------------------------------------------ the interpreter
struct CommonBlock {
    std::vector<std::string> names;
    std::deque<ZOL_VARIABLE> vars;
};

struct Interp {
    Interp();
    ~Interp();

    // --- session
    void init();
    void reset(bool full);
    void shutdown();

    // --- running text
    // Runs one line (or a file's main program) at the current frame. Returns 0
    // or the error code; errors are reported.
    int execute_line(const std::string& line, int* exit_flag);
    // Runs statements; errors propagate.
    void run_text(const std::string& text, bool report_syntax);
    void run_block_holding(const std::shared_ptr<Program>& prog);
    void install_routine(const RoutineP& r);
    std::vector<RoutineP> retired;
    std::map<std::string, ZOL_SREF> extra_layouts;  // _EXTRA structures by their tags and types  // replaced routines, kept while frames may run them
    // Compiles a file: its routines become known. Returns the main program (may be empty).
    std::shared_ptr<Program> compile_file(const std::string& path);
    // Finds "NAME.pro" (a method: also its class's "CLASS__define.pro") on
    // the routine search path and compiles it, unless that file was compiled
    // already; false when the routine is still unknown.
    bool autocompile(const std::string& name);
    // Files compiled this session (full paths): routines are compiled on
    // first use only, so looking up what a file lacks never compiles it again.
    std::set<std::string> compiled_files;
    // Methods looked up and not found ("P:" or "F:" and the full name),
    // until the next compile or reset.
    std::set<std::string> missing_methods;
    std::string find_on_path(const std::string& file) const;

    // --- routines
    RoutineP user_routine(const std::string& name, bool function, bool compile_if_missing);
    const Builtin* builtin(const std::string& name, bool function) const;
    // Runs a user routine with n evaluated positional arguments (named[i]:
    // args[i] is a variable passed by reference) and keywords (may be null).
    Val call_user(Routine* r, Val* args, const uint8_t* named, size_t n,
                  std::vector<std::pair<std::string, Val>>* kws, const std::vector<uint8_t>* kw_named, ZOL_HVID self);
    Val extra_struct(std::vector<std::pair<std::string, Val>>& kws);
    // Calls any routine by name with evaluated arguments (CALL_FUNCTION, native callbacks).
    Val call_by_name(const std::string& name, bool function, std::vector<Val> args,
                     std::vector<std::pair<std::string, Val>> kws, const Loc* loc);
    // A call from native code: a compiled user routine or a built-in named
    // by an interned (upper-case) name, arguments borrowed; false, calling
    // nothing, when neither exists. *result: a function's temporary or variable.
    bool call_known(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv, ZOL_VPTR* result);
    Val call_method_by_name(ZOL_HVID obj, const std::string& method, bool function, std::vector<Val> args,
                            std::vector<std::pair<std::string, Val>> kws, const Loc* loc);
    bool routine_enabled(const std::string& name) const;

    // --- objects
    ZOL_CLASS* class_for(const std::string& name);  // defines it (NAME__DEFINE) when needed
    void discard_failed_object(ZOL_HVID id) noexcept;
    Val obj_new(const std::string& cls, std::vector<Val> args, std::vector<std::pair<std::string, Val>> kws,
                const Loc* loc);
    void obj_destroy(ZOL_HVID id);

    // --- evaluation
    Val eval(const Expr& e);
    // The heap variable *p names (kept alive while held); an undefined one
    // is an error unless the caller takes undefined variables (arguments).
    Val deref(const Expr& e, bool must_be_defined);
    // A defined scalar variable or a literal without making a temporary
    // (literals are built in tmp); null for anything else.
    const ZOL_VARIABLE* peek_scalar(const Expr& e, ZOL_VARIABLE& tmp);
    ZOL_VPTR var(Frame& f, int slot) {
        if (slot < static_cast<int>(f.slots.size()) && f.slots[slot]) return f.slots[slot];
        return bind_var(f, slot);
    }
    // Binds a local that has no variable yet (main level: by name).
    ZOL_VPTR bind_var(Frame& f, int slot);
    // A frame's variable by name (for the debugger and hosts).
    ZOL_VPTR lookup_var(Frame& f, const std::string& name, bool create);
    int resolve_name(Routine& r, const std::string& name);
    void resolve(Routine& scope, Block& b);
    void resolve(Routine& scope, Expr& e);
    void assign(const Expr& target, Val value);
    void assign_op(const Expr& target, Op op, Val value);
    Val call_function(const Expr& e);
    Val call_method_expr(const Expr& e);
    void call_procedure(const Stmt& s);
    void call_method_stmt(const Stmt& s);
    void sysvar_changed(const std::string& name);
    std::set<ZOL_HVID> destroying;
    ZOL_VPTR sysvar(const std::string& name, bool must_exist);

    // --- statements
    enum class Flow { Normal, Break, Continue, Return };
    // Runs the statements of b from index `from` on; a CATCH among them
    // covers the rest of the block.
    Flow exec_block(const Block& b, size_t from = 0);
    Flow exec(const Stmt& s);
    // Called before every statement when set: the seam for breakpoints and
    // stepping. It may run a nested command loop (execute_line at this frame)
    // and may throw RetallUnwind.
    void (*stmt_hook)(Interp&, const Stmt&) = nullptr;
    void poll() {
        if (++poll_count_ >= 64) poll_slow();
    }
    void poll_slow();
    // The native stack is nearly used up: "Recursion too deep" in the running routine.
    [[noreturn]] void too_deep();

    // --- state
    Frame* top = nullptr;            // innermost frame
    std::unique_ptr<Frame> main;
    RoutineP main_routine;
    std::unordered_map<std::string, RoutineP> procs, funcs;  // compiled user routines
    std::map<std::string, CommonBlock> commons;
    // Routine frames by call depth, reused by the next call at that depth so
    // a call allocates nothing once the depth has been reached before.
    std::vector<std::unique_ptr<Frame>> frames;
    struct Handler {
        Frame* frame;
        bool cancelled;
    };
    std::vector<Handler> handlers;  // active CATCH handlers, innermost last
    std::set<std::string> disabled;  // ENABLE_SYSRTN
    Val ret;                         // RETURN value of the running function
    int depth = 0;
    int line_depth = 0;  // execute_line calls running
    unsigned generation = 1;         // bumped when routines change (call caches)
    bool initialized = false;
    bool stale = false;  // cleaned up: the next start resets the session first
    bool has_method(ZOL_CLASS* cls, const std::string& method, bool function);
    int exit_status = 0;
    std::set<ZOL_HVID> lang_heap;    // heap variables the language made: HEAP_GC frees only these
    void delete_main_var(const std::string& name);
    int poll_count_ = 0;

    // --- errors
    void report(const Error& e);
    void mirror_error_state();  // !ERROR_STATE follows the core's error state
    std::string where_frame(const Frame& f) const;  // "NAME  line  file"
    std::vector<std::string> error_trace;           // frames an error unwound, innermost first
};

Interp& interp();

// Helpers shared by the built-ins.
[[noreturn]] void fail(const std::string& text);
std::string arg_string(const ZOL_VARIABLE& v, const char* what);
int64_t arg_int(const ZOL_VARIABLE& v, const char* what);
double arg_double(const ZOL_VARIABLE& v, const char* what);
std::string upper_str(std::string s);
// Converts a value to type (a temporary, or the value itself when it already has it).
Val converted(Val v, int type);
// Text of a value as PRINT shows it.
std::string format_value(const ZOL_VARIABLE& v);
// An anonymous structure definition for these tags: one per layout, since
// definitions live as long as the core.
ZOL_SREF anon_struct(const std::vector<TagSpec>& tags);
// Copy of tag ti of a structure value.
Val tag_value(const ZOL_VARIABLE& s, int ti);
// Element copy of a subscript etc.
Val element_copy(const ZOL_VARIABLE& v, ZOL_MEMINT index);

}  // namespace zol::lang
