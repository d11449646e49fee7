// Routine calls: argument passing, keyword matching, user routines,
// built-ins, native routines and methods.
#include <algorithm>
#include <cstring>
#include <exception>

#include "convert.hpp"
#include "core.hpp"
#include "heap.hpp"
#include "ident.hpp"
#include "interp.h"
#include "ops.h"
#include "routines.hpp"
#include "stack.h"
#include "structs.hpp"

namespace zol::lang {

namespace {

// Limit on nested user routine calls. call_user compares it with the depth before the new frame
// counts: a call made at depth 499 still runs, one made at depth 500 raises.
constexpr int kMaxDepth = 500;

// Functions and procedures have separate indexes, so one name can stand for both a function and a
// procedure. The maps are built on first use, so rows can be registered during static
// initialization too.
std::unordered_map<std::string, const Builtin*>& builtin_index(bool function) {
    static std::unordered_map<std::string, const Builtin*> f, p;
    return function ? f : p;
}

// Matches a written keyword against names: exact, else a unique prefix.
int match_kw(const std::vector<std::string>& names, const std::string& written, const std::string& routine) {
    int found = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == written) return static_cast<int>(i);
        // Only the first written.size() characters of a name are compared. With the names COLOR
        // and COUNT, COL gives index 0, CO raises as ambiguous, and COLORS matches nothing because
        // it is longer than the name.
        if (names[i].compare(0, written.size(), written) == 0) {
            if (found >= 0) raise(kMsgKeywordAmbig, {written});
            found = static_cast<int>(i);
        }
    }
    if (found < 0) raise(kMsgKeywordBad, {written, routine});
    return found;
}

// Exact match, else a unique prefix: the index, -1 none, -2 ambiguous.
int find_kw(const std::vector<std::string>& names, const std::string& written) {
    int found = -1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == written) return static_cast<int>(i);
        if (names[i].compare(0, written.size(), written) == 0) {
            // Ambiguity is returned instead of raised because bind_keywords must tell it from -1:
            // an unknown keyword goes into _EXTRA, while an ambiguous one is an error.
            if (found >= 0) return -2;
            found = static_cast<int>(i);
        }
    }
    return found;
}

// The kind says what type a cached void pointer has, so target and kind must be stored together:
// kUser is a Routine, kBuiltin a Builtin, kNative a SysRoutine.
enum CacheKind : uint8_t { kNone = 0, kUser = 2, kBuiltin = 3, kNative = 4 };

}  // namespace

void register_builtins(const std::vector<Builtin>& rows) {
    // A deque keeps the rows where they are: the index points at them.
    static std::deque<Builtin> store;
    for (const Builtin& r : rows) {
        store.push_back(r);
        Builtin& b = store.back();
        // Keywords are later identified by their index in this sorted list, and CallCtx::kw and
        // kw_out search it with lower_bound. Sorting also puts a name before the longer names that
        // begin with it, so match_kw meets an exact match before it can find two prefixes.
        std::sort(b.keywords.begin(), b.keywords.end());
        // A later row with the same name and kind takes over the index entry. The earlier row
        // stays in the store, so pointers already handed out remain valid.
        builtin_index(b.function)[b.name] = &b;
    }
}

// The names come out in hash order; a caller that needs them sorted must sort them.
std::vector<std::string> builtin_names(bool function) {
    std::vector<std::string> out;
    for (auto& [name, b] : builtin_index(function)) out.push_back(name);
    return out;
}

// The lookup is exact and does not change case; call_by_name upper-cases its name before it gets
// here.
const Builtin* Interp::builtin(const std::string& name, bool function) const {
    auto& idx = builtin_index(function);
    auto it = idx.find(name);
    return it == idx.end() ? nullptr : it->second;
}

// The name is first turned into its index in the sorted keyword list, then the keywords of this
// call are searched for that index. Null means either that the routine does not declare the
// keyword or that the call did not give it. The value still belongs to the call context, so the
// pointer must not outlive it.
ZOL_VPTR CallCtx::kw(const char* name) const {
    const auto& names = b.keywords;
    auto it = std::lower_bound(names.begin(), names.end(), std::string(name));
    if (it == names.end() || *it != name) return nullptr;
    int idx = static_cast<int>(it - names.begin());
    for (auto& k : kws)
        if (k.index == idx) return k.val.get();
    return nullptr;
}

// A keyword that was passed an undefined variable counts as not set, the same as one left out or
// one whose value is false.
bool CallCtx::set(const char* name) const {
    ZOL_VPTR v = kw(name);
    return v && is_defined(*v) && truth(*v, name);
}

// Works like kw, but for a keyword the routine writes to. The argument must be a variable: a
// result written into the temporary of an expression would be lost to the caller.
ZOL_VPTR CallCtx::kw_out(const char* name) const {
    const auto& names = b.keywords;
    auto it = std::lower_bound(names.begin(), names.end(), std::string(name));
    if (it == names.end() || *it != name) return nullptr;
    int idx = static_cast<int>(it - names.begin());
    for (auto& k : kws)
        if (k.index == idx) {
            if (!k.named) raise(kMsgNotNamedVar, {name});
            return k.val.get();
        }
    return nullptr;
}

bool Interp::routine_enabled(const std::string& name) const {
    return disabled.empty() || disabled.find(name) == disabled.end();
}

// ---------------------------------------------------------------- arguments
struct EvArgs {
    // pos and named run in parallel: named[i] is 1 when pos[i] refers to a variable of the caller
    // and 0 when it is a value made for this call.
    std::vector<Val> pos;
    std::vector<uint8_t> named;
    // kws, kw_named and kw_flag are parallel as well, so whatever adds a keyword must push to all
    // three.
    std::vector<std::pair<std::string, Val>> kws;
    std::vector<uint8_t> kw_named;
    // 1 for a keyword written as a bare flag, which is stored with the value 1. call_native passes
    // this mark on to the native side.
    std::vector<uint8_t> kw_flag;
    std::vector<ZOL_VPTR> argv;  // a native routine's argument vector
    // The written arguments, used to describe an argument by its source text. Null when the call
    // comes from call_by_name or another caller without an expression.
    const std::vector<Arg>* src = nullptr;
};

// Decides between passing by reference and by value, and reports the choice in named. A plain
// variable is borrowed, so the callee works on the caller's own storage; parentheses around it are
// enough to force the value path.
static Val eval_arg(Interp& in, const Expr& e, bool& named) {
    if (!e.paren && e.kind == EK::Var) {
        named = true;
        return Val::borrow(in.var(*in.top, e.slot));
    }
    if (e.kind == EK::Deref && !e.paren) {
        named = true;  // a heap variable is passed by reference, defined or not
        return in.deref(e, false);
    }
    named = false;
    Val v = in.eval(e);
    // eval can return a borrowed value, as for a parenthesised variable. It is copied because
    // call_user takes ownership of each unnamed argument and frees it with the frame, and because
    // the callee must not change the caller's variable.
    if (!v.owned()) v = std::move(v).owned_copy();
    return v;
}

// Argument lists are leased from a stack kept by depth of evaluation, so a
// call allocates no vectors once that depth has been seen.
struct ArgsLease {
    EvArgs& a;
    explicit ArgsLease(EvArgs& x) : a(x) {}
    ~ArgsLease() {
        // clear() empties the vectors but keeps their capacity, which is what makes the next lease
        // at this depth free of allocation. The depth drops last, so the list is not handed out
        // again while it is still being emptied.
        a.pos.clear();
        a.named.clear();
        a.kws.clear();
        a.kw_named.clear();
        a.kw_flag.clear();
        a.argv.clear();
        a.src = nullptr;
        --args_depth();
    }
    static size_t& args_depth() {
        static size_t d = 0;
        return d;
    }
    static EvArgs& take() {
        // The pool holds pointers, so growing it for a deeper call does not move the lists that
        // outer calls still refer to. It is never deleted, so no static destructor can take it
        // away from late users.
        static std::vector<std::unique_ptr<EvArgs>>* pool = new std::vector<std::unique_ptr<EvArgs>>();
        size_t& d = args_depth();
        // The depth rises one step at a time, so adding a single list is enough to make index d
        // valid.
        if (pool->size() <= d) pool->push_back(std::make_unique<EvArgs>());
        return *(*pool)[d++];
    }
};

// Sorts the written arguments into positional values and keywords, evaluating them from left to
// right. The caller must pass an empty list, as a fresh lease is.
static void eval_args_into(Interp& in, const std::vector<Arg>& args, EvArgs& out) {
    out.src = &args;
    out.pos.reserve(args.size());
    out.named.reserve(args.size());
    for (auto& a : args) {
        if (a.flag) {
            out.kws.emplace_back(a.kw, make_long(1));
            out.kw_named.push_back(false);
            out.kw_flag.push_back(true);
            continue;
        }
        bool named = false;
        Val v = eval_arg(in, *a.value, named);
        if (a.kw.empty()) {
            out.pos.push_back(std::move(v));
            out.named.push_back(named);
            continue;
        }
        if (a.kw == "_EXTRA") {
            // The keywords a routine collected are passed on, one per tag.
            if (!is_defined(*v)) continue;
            if (!is_struct(*v)) raise(kMsgGeneric, {"_EXTRA must be a structure of keywords."});
            ZOL_SREF sd = v->value.s.sdef;
            for (int t = 0; t < sd->ntags; ++t) {
                // Each tag becomes an ordinary keyword marked as not named, so kw_out refuses it
                // as an output variable. A structure {A:1, B:2} gives the keywords A and B.
                out.kws.emplace_back(sd->tags[t].id->name, tag_value(*v, t));
                out.kw_named.push_back(false);
                out.kw_flag.push_back(false);
            }
            continue;
        }
        out.kws.emplace_back(a.kw, std::move(v));
        out.kw_named.push_back(named);
        out.kw_flag.push_back(false);
    }
}

// ---------------------------------------------------------------- frames
namespace {
// Makes a routine frame the innermost one; on the way out frees what the
// call left in it and keeps its storage for the next call at this depth.
struct FrameScope {
    // The constructor and destructor bracket one call, and the destructor also runs when the body
    // or the argument binding raises. Scopes must nest strictly, since depth is the index into the
    // frame storage.
    Interp& in;
    Frame& f;
    Frame* saved;
    FrameScope(Interp& i, Frame& fr) : in(i), f(fr), saved(i.top) {
        in.top = &f;
        ++in.depth;
    }
    ~FrameScope() {
        in.top = saved;
        --in.depth;
        // Three kinds of storage end here: values in the frame's own variables, temporaries handed
        // over as by-value arguments, and pins on heap variables passed by reference. Caller
        // variables that slots point at are in none of these lists and so are left alone.
        f.each_own([](ZOL_VARIABLE& v) { release_value(v); });
        for (ZOL_VPTR t : f.temps) free_temp(t);
        f.temps.clear();
        for (ZOL_HVID id : f.pins) heap_unpin(id);
        f.pins.clear();
        // Only the bookkeeping is reset; own_block keeps its size so that the next call at this
        // depth can reuse it.
        f.own_extra.reset();
        f.own_used = 0;
        f.own_size = 0;
        f.stmt = nullptr;
        f.self = 0;
    }
};
}  // namespace

void debug_error_hook(Interp& in, Frame& f, Error& e);

// The structure _EXTRA receives: one tag per keyword, in the order given.
Val Interp::extra_struct(std::vector<std::pair<std::string, Val>>& kws) {
    std::vector<TagSpec> specs;
    for (auto& [name, v] : kws) {
        // An undefined value has no type from which a tag could be made.
        if (!is_defined(*v)) raise(kMsgUndefVar, {name});
        TagSpec t;
        t.name = name;
        t.type = is_struct(*v) ? ZOL_TYP_STRUCT : v->type;
        if (is_struct(*v)) t.sdef = v->value.s.sdef;
        if (is_array(*v)) {
            ZOL_ARRAY* a = array_of(*v);
            // A one-element, one-dimensional structure array is stored as a plain structure tag
            // without dimensions. An array of 3 structures keeps the dimension 3, and a plain
            // array of 1 number keeps its dimension 1.
            if (!(is_struct(*v) && a->n_dim == 1 && a->dim[0] == 1)) t.dims.assign(a->dim, a->dim + a->n_dim);
        }
        // Two tags of one structure cannot share a name, so a repeated extra keyword is an error.
        for (auto& s : specs)
            if (s.name == name) raise(kMsgGeneric, {"Keyword " + name + " given twice."});
        specs.push_back(std::move(t));
    }
    ZOL_SREF sdef = anon_struct(specs);
    Val r = Val::temp();
    ZOL_MEMINT one = 1;
    UCHAR* d = make_array(*r, ZOL_TYP_STRUCT, 1, &one, sdef);
    // The tags were specified in the order of kws, so index i names the same keyword in both.
    for (size_t i = 0; i < kws.size(); ++i) {
        const ZOL_TAG_DEF& t = sdef->tags[i];
        copy_elements(t.type, t.sdef, d + t.offset, data_of(*kws[i].second), t.n_elts);
    }
    return r;
}

// Binds the keywords of a call to the routine's keyword parameters; keywords
// it does not declare go into its _EXTRA parameter when it has one.
static void bind_keywords(Interp& in, Routine& r, Frame& f, std::vector<std::pair<std::string, Val>>& kws,
                          const std::vector<uint8_t>* kw_named) {
    // kwnames follows the order of kwparams, so an index found by name also selects the parameter
    // variable and its kw_given entry.
    std::vector<std::string> kwnames;
    for (auto& k : r.kwparams) kwnames.push_back(k.keyword);
    int extra_k = -1;
    for (size_t k = 0; k < r.kwparams.size(); ++k)
        if (r.kwparams[k].keyword == "_EXTRA") extra_k = static_cast<int>(k);
    std::vector<std::pair<std::string, Val>> extra;
    for (size_t i = 0; i < kws.size(); ++i) {
        int k;
        // Without an _EXTRA parameter an unknown keyword is an error, raised by match_kw. With
        // one, find_kw reports it as -1 and it is collected instead.
        if (extra_k < 0) {
            k = match_kw(kwnames, kws[i].first, r.name);
        } else {
            k = find_kw(kwnames, kws[i].first);
            if (k == -2) raise(kMsgKeywordAmbig, {kws[i].first});
            // A name that resolves to the _EXTRA parameter itself is collected too. _EX, for
            // instance, is not expanded by eval_args_into, which looks for the full _EXTRA, and it
            // arrives here as a prefix of that name.
            if (k < 0 || k == extra_k) {
                // Not one of the routine's own keywords: collected for _EXTRA.
                Val v = std::move(kws[i].second);
                // Extra keywords are passed by value, even when the caller wrote a variable.
                if (!v.owned()) v = std::move(v).owned_copy();
                extra.emplace_back(kws[i].first, std::move(v));
                continue;
            }
        }
        int slot = in.resolve_name(r, r.kwparams[k].var);
        // resolve_name can return a slot beyond those the frame was sized for. The table then
        // grows to the routine's present number of locals, with null in the new slots.
        if (slot >= static_cast<int>(f.slots.size())) f.slots.resize(r.locals.size(), nullptr);
        // Recorded apart from the slot, so that a keyword given with an undefined variable still
        // counts as given.
        f.kw_given[k] = 1;
        if (kw_named && (*kw_named)[i]) {
            // By reference: the slot points straight at the caller's variable. A heap variable's
            // pin moves from the argument to the frame, so it stays pinned until the call ends and
            // not just until this Val is reset.
            f.slots[slot] = kws[i].second.get();
            if (ZOL_HVID pin = kws[i].second.take_pin()) f.pins.push_back(pin);
            kws[i].second.reset();
        } else {
            // By value: the frame takes the temporary over, and FrameScope frees it when the call
            // ends.
            ZOL_VPTR t = kws[i].second.release();
            f.temps.push_back(t);
            f.slots[slot] = t;
        }
    }
    // When no keyword was left over, the _EXTRA parameter keeps its null slot and is not marked as
    // given.
    if (!extra.empty()) {
        int slot = in.resolve_name(r, r.kwparams[extra_k].var);
        if (slot >= static_cast<int>(f.slots.size())) f.slots.resize(r.locals.size(), nullptr);
        f.kw_given[extra_k] = 1;
        ZOL_VPTR t = in.extra_struct(extra).release();
        f.temps.push_back(t);
        f.slots[slot] = t;
    }
}

// Runs a user routine in the frame kept for the current depth: set the frame up, enter it, bind
// the arguments, run the body, fetch the result. The args and kws of the caller are emptied on the
// way. A procedure returns an empty Val, and self is 0 for a routine that is not a method.
Val Interp::call_user(Routine* r, Val* args, const uint8_t* named, size_t n,
                      std::vector<std::pair<std::string, Val>>* kws, const std::vector<uint8_t>* kw_named,
                      ZOL_HVID self) {
    // Too many arguments raise, but too few are allowed: the remaining parameters start out
    // undefined and n_params holds the number given.
    if (n > r->params.size())
        raise(kMsgGeneric, {r->name + ": too many arguments (" + std::to_string(n) + " for " +
                            std::to_string(r->params.size()) + ")."});
    if (depth >= kMaxDepth || stack_exhausted()) raise(kMsgGeneric, {"Recursion too deep in " + r->name + "."});
    // frames holds pointers, so resizing it moves no Frame that an outer call is still using.
    if (frames.size() <= static_cast<size_t>(depth)) frames.resize(depth + 1);
    std::unique_ptr<Frame>& held = frames[depth];
    if (!held) held = std::make_unique<Frame>();
    Frame& f = *held;
    f.routine = r;
    f.caller = top;
    f.depth = top ? top->depth + 1 : 1;
    f.slots.assign(r->locals.size(), nullptr);
    // The first n slots will point at arguments, so only the other locals can need storage of
    // their own. A routine with 10 locals called with 3 arguments gets room for 7.
    size_t n_own = r->locals.size() > n ? r->locals.size() - n : 0;
    // Sized only here, never while the frame runs: variables keep their addresses.
    if (f.own_block.size() < n_own) f.own_block.resize(n_own);
    if (n_own) std::memset(f.own_block.data(), 0, n_own * sizeof(ZOL_VARIABLE));
    f.own_size = n_own;
    f.own_used = 0;
    f.kw_given.assign(r->kwparams.size(), 0);
    f.n_params = static_cast<int>(n);
    f.self = self;
    f.stmt = nullptr;
    static uint64_t s_entries = 0;
    // Frames are reused, so their address does not identify a call; this number differs for each
    // one.
    f.entry = ++s_entries;
    // Must come before the binding: temporaries and pins are put into the frame one by one, and if
    // a keyword is then refused, the scope releases those already taken.
    FrameScope scope(*this, f);
    // Positional parameters occupy the first slots of the locals, so argument i goes to slot i.
    for (size_t i = 0; i < n; ++i) {
        if (named[i]) {
            f.slots[i] = args[i].get();
            if (ZOL_HVID pin = args[i].take_pin()) f.pins.push_back(pin);
            args[i].reset();
        } else {
            ZOL_VPTR t = args[i].release();
            f.temps.push_back(t);
            f.slots[i] = t;
        }
    }
    if (kws && !kws->empty()) bind_keywords(*this, *r, f, *kws, kw_named);
    // SELF is an ordinary local that receives a copy of the object reference.
    if (self) {
        int slot = resolve_name(*r, "SELF");
        if (slot >= static_cast<int>(f.slots.size())) f.slots.resize(r->locals.size(), nullptr);
        ZOL_VPTR sv = var(f, slot);
        ZOL_ALLTYPES v{};
        v.hvid = self;
        set_scalar(*sv, ZOL_TYP_OBJREF, v);
    }
    Flow fl;
    try {
        fl = exec_block(r->body);
    } catch (Error& e) {
        // Each frame adds its own position while the error passes outward, so the trace starts
        // with the innermost routine.
        error_trace.push_back(where_frame(f));
        debug_error_hook(*this, f, e);  // may stop here in the debugger
        throw;
    }
    if (r->is_function) {
        // Running off the end of the body is not enough for a function: it must leave through a
        // return that has set ret.
        if (fl != Flow::Return || !ret) raise(kMsgGeneric, {"Function " + r->name + " ended without returning a value."});
        return std::move(ret);
    }
    // A value left in ret must not be mistaken for the result of a later function.
    ret.reset();
    return Val();
}

// Finds a compiled user routine and, if allowed, tries to compile it from the search path. Null
// means it was not found, and the caller decides whether that is an error.
RoutineP Interp::user_routine(const std::string& name, bool function, bool compile_if_missing) {
    auto& m = function ? funcs : procs;
    auto it = m.find(name);
    if (it != m.end()) return it->second;
    if (!compile_if_missing) return nullptr;
    // A method a class lacks is looked up on every call of an inherited one
    // and at every OBJ_NEW and OBJ_DESTROY: remember that it is missing.
    const bool method = name.find("::") != std::string::npos;
    std::string key;
    if (method) {
        // Functions and procedures share one set of missing methods, so the prefix keeps F:A::INIT
        // and P:A::INIT apart.
        key = (function ? "F:" : "P:") + name;
        if (missing_methods.count(key)) return nullptr;
    }
    if (!autocompile(name)) {
        if (method) missing_methods.insert(std::move(key));
        return nullptr;
    }
    // Looked up again, because a file can compile without defining a routine of this name.
    it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

// i counts positional arguments only. In F(a, K=b, c), index 1 is c, because the keyword between
// them is skipped.
const Expr* CallCtx::arg_expr(size_t i) const {
    if (!src) return nullptr;
    size_t k = 0;
    for (auto& a : *src) {
        if (!a.kw.empty()) continue;
        if (k++ == i) return a.value.get();
    }
    return nullptr;
}

// Gives an argument a name for messages: a variable's own name, the heap id for a pinned heap
// variable, such as <PtrHeapVar12>, or a fixed text for everything else.
std::string CallCtx::arg_name(size_t i) const {
    const Expr* e = arg_expr(i);
    if (e && e->kind == EK::Var) return e->name;
    if (i < args.size() && args[i].pinned() && e && e->kind == EK::Deref)
        return "<PtrHeapVar" + std::to_string(args[i].pinned()) + ">";
    return "<expression>";
}

static Val call_builtin(Interp& in, const Builtin& b, EvArgs& a, const Loc* loc) {
    if (!in.routine_enabled(b.name)) raise(kMsgGeneric, {"Routine " + b.name + " is disabled."});
    int n = static_cast<int>(a.pos.size());
    if (n < b.min_args || n > b.max_args)
        raise(kMsgGeneric, {b.name + ": incorrect number of arguments (" + std::to_string(n) + ")."});
    CallCtx c{in, b, *in.top, std::move(a.pos), std::move(a.named), {}, loc, {}, a.src};
    // The argument list's storage goes back to the pooled list when the call
    // ends (the values themselves die here, as before), so the next call at
    // this depth allocates nothing for them.
    struct GiveBack {
        // It is declared after c and so is destroyed first, while c still exists. The values are
        // cleared before the swap, so only empty vectors with their capacity return to the list.
        CallCtx& c;
        EvArgs& a;
        ~GiveBack() {
            c.args.clear();
            c.named.clear();
            a.pos.swap(c.args);
            a.named.swap(c.named);
        }
    } give_back{c, a};
    for (size_t i = 0; i < a.kws.size(); ++i) {
        if (b.open_keywords) {
            // A named variable stays borrowed, so output keywords reach the callee.
            c.open_kws.emplace_back(a.kws[i].first, std::move(a.kws[i].second));
            continue;
        }
        // The index refers to the sorted keyword list, the same numbering CallCtx::kw uses. An
        // abbreviated keyword is resolved here once, and the routine asks by full name.
        int idx = match_kw(b.keywords, a.kws[i].first, b.name);
        c.kws.push_back({idx, std::move(a.kws[i].second), static_cast<bool>(a.kw_named[i])});
    }
    if (b.special || b.open_keywords || b.runs_code) return b.fn(c);  // errors come from the code they run
    try {
        return b.fn(c);
    } catch (Error& e) {
        // The routine's own errors name it, as native routines' messages do.
        if (e.code != kMsgInterrupted && e.text.rfind(b.name + ":", 0) != 0) {
            e.text = b.name + ": " + e.text;
            set_error_state(e);
        }
        throw;
    }
}

static Val call_native(Interp& in, const SysRoutine& r, std::vector<ZOL_VPTR>& argv, EvArgs& a) {
    // The name is turned into a string only when some routine is disabled, which spares ordinary
    // calls that work.
    if (!in.disabled.empty()) {
        std::string name = r.name->name;
        if (!in.routine_enabled(name)) raise(kMsgGeneric, {"Routine " + name + " is disabled."});
    }
    KeywordList kl;
    // The keyword list holds bare pointers. The values stay owned by the argument list, which must
    // outlive the call.
    for (size_t i = 0; i < a.kws.size(); ++i) kl.items.push_back({a.kws[i].first, a.kws[i].second.get(), static_cast<bool>(a.kw_flag[i])});
    ZOL_VPTR res = zol::call_routine(r, static_cast<int>(argv.size()), argv.data(), kl.items.empty() ? nullptr : &kl);
    if (!res) return Val();
    // A routine may hand back one of its arguments (a converter returning its
    // input): that stays the argument's.
    for (ZOL_VPTR a : argv)
        if (a == res) return std::move(Val::borrow(res)).owned_copy();
    // A temporary now belongs to the returned Val, which frees it. Anything else is storage owned
    // elsewhere and is only borrowed.
    return is_temp(res) ? Val::own(res) : Val::borrow(res);
}

// The argument vector lives in the (pooled) argument list, so that repeated
// calls reuse its storage.
static std::vector<ZOL_VPTR>& argv_of(EvArgs& a, ZOL_VPTR self = nullptr) {
    std::vector<ZOL_VPTR>& argv = a.argv;
    argv.clear();
    // A native method receives its object as the first argument, ahead of the written ones.
    if (self) argv.push_back(self);
    for (auto& v : a.pos) argv.push_back(v.get());
    return argv;
}

// Finds and calls a routine by name: user routine, built-in, native, then a
// file on the search path.
static Val dispatch(Interp& in, const std::string& name, bool function, EvArgs& a, const Loc* loc,
                    const void** cache, unsigned* cache_gen, uint8_t* cache_kind) {
    uint8_t kind = kNone;
    const void* target = nullptr;
    // A cached target counts only while the generation is unchanged. call_by_name passes a null
    // cache and so takes the full lookup each time.
    if (cache && *cache_gen == in.generation && *cache) {
        kind = *cache_kind;
        target = *cache;
    } else {
        auto& m = function ? in.funcs : in.procs;
        auto it = m.find(name);
        if (it != m.end()) {
            kind = kUser;
            target = it->second.get();
        } else if (const Builtin* b = in.builtin(name, function)) {
            kind = kBuiltin;
            target = b;
        } else if (const SysRoutine* r = find_routine(name, function)) {
            kind = kNative;
            // The search path comes last: a file there does not hide a built-in or native routine
            // of the same name unless it has been compiled already.
            target = r;
        } else if (RoutineP u = in.user_routine(name, function, true)) {
            kind = kUser;
            target = u.get();
        } else {
            raise(function ? kMsgUndefFunc : kMsgUndefProc, {name});
        }
        // The generation is read after the lookup, which may itself have compiled a file, so the
        // stored number is the one in force once the target is known.
        if (cache) {
            *cache = target;
            *cache_kind = kind;
            *cache_gen = in.generation;
        }
    }
    switch (kind) {
        case kUser:
            // Replaced routines are retired, not freed, until a session reset.
            return in.call_user(static_cast<Routine*>(const_cast<void*>(target)), a.pos.data(), a.named.data(),
                                a.pos.size(), &a.kws, &a.kw_named, 0);
        case kBuiltin: return call_builtin(in, *static_cast<const Builtin*>(target), a, loc);
        default: {
            return call_native(in, *static_cast<const SysRoutine*>(target), argv_of(a), a);
        }
    }
}

// Calls with up to this many arguments, all positional, evaluate them in place.
constexpr size_t kDirectArgs = 4;

// An empty argument list qualifies as well. Flags and keywords do not, since they need the
// matching done on the way through dispatch.
static bool direct_args(const std::vector<Arg>& args) {
    if (args.size() > kDirectArgs) return false;
    for (auto& a : args)
        if (a.flag || !a.kw.empty()) return false;
    return true;
}

// Evaluates a call's arguments and calls the routine. A few positional
// arguments for the user routine the call found before (routines unchanged
// since) go straight into its frame; everything else is gathered into an
// argument list and dispatched.
static Val call_site(Interp& in, const std::string& name, bool function, const std::vector<Arg>& args,
                     const Loc& loc, const void** cache, unsigned* cache_gen, uint8_t* cache_kind) {
    if (direct_args(args)) {
        Val vals[kDirectArgs];
        uint8_t named[kDirectArgs];
        for (size_t i = 0; i < args.size(); ++i) {
            bool by_ref = false;
            vals[i] = eval_arg(in, *args[i].value, by_ref);
            named[i] = by_ref;
        }
        // Checked after the arguments, which may have changed the routines.
        if (*cache && *cache_gen == in.generation && *cache_kind == kUser)
            return in.call_user(static_cast<Routine*>(const_cast<void*>(*cache)), vals, named, args.size(), nullptr,
                                nullptr, 0);
        // Leased only after the arguments are evaluated, so calls nested in them have already
        // given their lists back.
        ArgsLease lease(ArgsLease::take());
        EvArgs& a = lease.a;
        a.src = &args;
        for (size_t i = 0; i < args.size(); ++i) {
            a.pos.push_back(std::move(vals[i]));
            a.named.push_back(named[i]);
        }
        return dispatch(in, name, function, a, &loc, cache, cache_gen, cache_kind);
    }
    // Here the lease comes first, since evaluation fills it directly. A call nested in an argument
    // takes the list one level deeper: in F(G(x), K=1), F holds list 0 while G uses list 1.
    ArgsLease lease(ArgsLease::take());
    EvArgs& a = lease.a;
    eval_args_into(in, args, a);
    return dispatch(in, name, function, a, &loc, cache, cache_gen, cache_kind);
}

// The cache fields live in the expression node, so each place in the program remembers its own
// target.
Val Interp::call_function(const Expr& e) {
    Val r = call_site(*this, e.name, true, e.args, e.loc, &e.cache, &e.cache_gen, &e.cache_kind);
    if (!r) raise(kMsgGeneric, {"Function " + e.name + " returned no value."});
    return r;
}

void Interp::call_procedure(const Stmt& s) {
    call_site(*this, s.name, false, s.args, s.loc, &s.cache, &s.cache_gen, &s.cache_kind);
}

Val Interp::call_by_name(const std::string& name, bool function, std::vector<Val> args,
                         std::vector<std::pair<std::string, Val>> kws, const Loc* loc) {
    EvArgs a;
    for (auto& v : args) {
        // Ownership decides how an argument is passed: a borrowed Val goes by reference and can be
        // changed by the routine, an owned one goes by value.
        a.named.push_back(!v.owned());
        a.pos.push_back(std::move(v));
    }
    for (auto& k : kws) {
        a.kw_named.push_back(!k.second.owned());
        a.kw_flag.push_back(false);
        a.kws.push_back(std::move(k));
    }
    return dispatch(*this, upper_str(name), function, a, loc, nullptr, nullptr, nullptr);
}

namespace {

// What a native caller's routine name resolved to, until the routines change.
struct KnownCall {
    // Names are compared by the address of their identifier, not by their text.
    const ZOL_IDENT* name = nullptr;
    bool function = false;
    unsigned gen = 0;
    uint8_t kind = kNone;
    const void* target = nullptr;
};

KnownCall& known_slot(const ZOL_IDENT* name, bool function) {
    static KnownCall slots[16];
    // The low four bits of the address are dropped, the next ones mixed, and the function flag
    // flips the last bit. For address 0x1230, h is 0x123 and the mix is 0x131, which gives slot 1
    // for a procedure and slot 0 for a function. Names sharing a slot overwrite each other;
    // call_known compares the name before it trusts an entry.
    const auto h = reinterpret_cast<uintptr_t>(name) >> 4;
    return slots[(h ^ (h >> 4) ^ (function ? 1 : 0)) & 15];
}

}  // namespace

// Lets native code call a routine by identifier. False means that no compiled user routine or
// built-in has the name and nothing was run. True with a null result means a procedure, or a
// function that gave no value.
bool Interp::call_known(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv, ZOL_VPTR* result) {
    KnownCall& k = known_slot(name, function);
    if (k.name != name || k.function != function || k.gen != generation || !k.target) {
        // Compiled user routine, then built-in, as dispatch() looks.
        const std::string key(name->name);
        const void* target = nullptr;
        uint8_t kind = kNone;
        auto& m = function ? funcs : procs;
        if (auto it = m.find(key); it != m.end()) {
            kind = kUser;
            target = it->second.get();
        } else if (const Builtin* b = builtin(key, function)) {
            kind = kBuiltin;
            target = b;
        }
        if (!target) return false;
        k = KnownCall{name, function, generation, kind, target};
    }
    // Arguments stay the caller's: every one is borrowed, temporaries too.
    Val r;
    if (k.kind == kUser) {
        // Up to four arguments are wrapped on the stack; a longer list uses the heap vectors.
        constexpr size_t kOnStack = 4;
        const size_t n = static_cast<size_t>(argc);
        Val stack_vals[kOnStack];
        uint8_t stack_named[kOnStack];
        std::vector<Val> heap_vals;
        std::vector<uint8_t> heap_named;
        Val* vals = stack_vals;
        uint8_t* named = stack_named;
        if (n > kOnStack) {
            heap_vals.resize(n);
            heap_named.resize(n);
            vals = heap_vals.data();
            named = heap_named.data();
        }
        for (size_t i = 0; i < n; ++i) {
            vals[i] = Val::borrow(argv[i]);
            // Marked as named, so call_user points its slots at the caller's variables and does
            // not take them over as temporaries to free.
            named[i] = 1;
        }
        // The routine may itself reach call_known and overwrite this slot, so k must not be read
        // after the call.
        r = call_user(static_cast<Routine*>(const_cast<void*>(k.target)), vals, named, n, nullptr, nullptr, 0);
    } else {
        ArgsLease lease(ArgsLease::take());
        EvArgs& a = lease.a;
        for (int i = 0; i < argc; ++i) {
            a.pos.push_back(Val::borrow(argv[i]));
            a.named.push_back(1);
        }
        r = call_builtin(*this, *static_cast<const Builtin*>(k.target), a, nullptr);
    }
    *result = nullptr;
    if (!function) return true;
    // The native caller receives a temporary of its own either way: an owned result is handed
    // over, while a borrowed one is copied so that the caller does not hold someone else's
    // variable.
    if (r.owned()) {
        *result = r.release();
    } else if (r) {
        ZOL_VPTR t = new_temp();
        copy_value(*t, *r);
        *result = t;
    }
    return true;
}

// ---------------------------------------------------------------- methods
static ZOL_HVID object_id(const ZOL_VARIABLE& v, const std::string& what) {
    if (!is_defined(v)) raise(kMsgUndefVar, {what});
    if (v.type != ZOL_TYP_OBJREF || !is_scalar(v)) raise(kMsgReqObjRef, {what});
    ZOL_HEAPVPTR hv = v.value.hvid ? heap_find(v.value.hvid) : nullptr;
    if (!hv || !heap_is_object(hv)) raise(kMsgHeapInvalid, {what});
    return v.value.hvid;
}

static Val invoke_method(Interp& in, ZOL_HVID id, const std::string& mname, bool function, EvArgs& a,
                         const Loc* loc) {
    (void)loc;
    ZOL_HEAPVPTR hv = heap_find(id);
    ZOL_CLASS* cls = heap_class(hv);
    std::string method = mname;
    ZOL_CLASS* start = cls;
    // A qualified name starts the search at the named class and not at the object's own.
    // BASE::INIT splits into BASE and INIT, and the object must inherit from BASE. This is how an
    // overriding method reaches the one it replaces.
    size_t sep = mname.find("::");
    if (sep != std::string::npos) {
        std::string cname = mname.substr(0, sep);
        method = mname.substr(sep + 2);
        start = in.class_for(cname);
        if (!start) raise(kMsgClass, {"class " + cname + " is not defined."});
        if (!class_isa(cls, cname)) raise(kMsgClass, {std::string(cls->name->name) + " does not inherit " + cname + "."});
    }
    // The first class in the chain that has the method wins. Within one class a user routine goes
    // before a native one.
    for (ZOL_CLASS* c : class_chain(start)) {
        std::string full = std::string(c->name->name) + "::" + method;
        if (RoutineP r = in.user_routine(full, function, true)) {
            return in.call_user(r.get(), a.pos.data(), a.named.data(), a.pos.size(), &a.kws, &a.kw_named, id);
        }
        if (const SysRoutine* r = find_routine(full, function)) {
            // A local variable is enough for the object reference, because the argument vector
            // pointing at it is used only during this call.
            ZOL_VARIABLE self{};
            self.type = ZOL_TYP_OBJREF;
            self.value.hvid = id;
            return call_native(in, *r, argv_of(a, &self), a);
        }
    }
    // The message names the object's own class, even when the search began at a parent.
    raise(function ? kMsgUndefFunc : kMsgUndefProc, {std::string(cls->name->name) + "::" + method});
}

Val Interp::call_method_expr(const Expr& e) {
    ZOL_HVID id;
    {
        // The object is evaluated and checked before any argument. The inner block drops its value
        // at once, so only the id is kept during the call.
        Val o = eval(*e.kids[0]);
        id = object_id(*o, "<object>");
    }
    ArgsLease lease(ArgsLease::take());
    EvArgs& a = lease.a;
    eval_args_into(*this, e.args, a);
    Val r = invoke_method(*this, id, e.name, true, a, &e.loc);
    if (!r) raise(kMsgGeneric, {"Method " + e.name + " returned no value."});
    return r;
}

void Interp::call_method_stmt(const Stmt& s) {
    ZOL_HVID id;
    {
        Val o = eval(*s.target);
        id = object_id(*o, "<object>");
    }
    ArgsLease lease(ArgsLease::take());
    EvArgs& a = lease.a;
    eval_args_into(*this, s.args, a);
    invoke_method(*this, id, s.name, false, a, &s.loc);
}

Val Interp::call_method_by_name(ZOL_HVID obj, const std::string& method, bool function, std::vector<Val> args,
                                std::vector<std::pair<std::string, Val>> kws, const Loc* loc) {
    // The bare id is wrapped in a variable so that it passes the same checks as a reference from a
    // program.
    ZOL_VARIABLE tmp{};
    tmp.type = ZOL_TYP_OBJREF;
    tmp.value.hvid = obj;
    object_id(tmp, "<object>");
    EvArgs a;
    for (auto& v : args) {
        a.named.push_back(!v.owned());
        a.pos.push_back(std::move(v));
    }
    for (auto& k : kws) {
        a.kw_named.push_back(!k.second.owned());
        a.kw_flag.push_back(false);
        a.kws.push_back(std::move(k));
    }
    return invoke_method(*this, obj, upper_str(method), function, a, loc);
}

// ---------------------------------------------------------------- objects
ZOL_CLASS* Interp::class_for(const std::string& name_in) {
    std::string name = upper_str(name_in);
    if (ZOL_CLASS* c = find_class_loaded(name)) return c;
    // A language class: NAME__DEFINE defines its structure.
    ZOL_SREF sdef = find_struct(name);
    if (!sdef) {
        if (RoutineP def = user_routine(name + "__DEFINE", false, true)) {
            call_user(def.get(), nullptr, nullptr, 0, nullptr, nullptr, 0);
            // Searched again, because running the __DEFINE procedure is what creates the
            // structure.
            sdef = find_struct(name);
        }
    }
    // A plain named structure becomes a class without parents (classes with
    // parents are made by {NAME, INHERITS ...} itself).
    if (sdef) return make_class(sdef, {});
    return find_class(name);  // a native class of a module
}

// Creates an object and runs its INIT. If INIT returns false or no value, the object is discarded
// and a null reference is returned without an error; if INIT raises, the object is discarded and
// the error goes on to the caller. A class without INIT ignores the arguments.
Val Interp::obj_new(const std::string& cname, std::vector<Val> args, std::vector<std::pair<std::string, Val>> kws,
                    const Loc* loc) {
    ZOL_CLASS* cls = class_for(cname);
    if (!cls) raise(kMsgClass, {"class " + upper_str(cname) + " is not defined."});
    ZOL_HEAPVPTR hv = heap_new_object(cls);
    ZOL_HVID id = hv->hash_id;
    lang_heap.insert(id);
    bool ok = true;
    if (has_method(cls, "INIT", true)) {
        try {
            Val r = call_method_by_name(id, "INIT", true, std::move(args), std::move(kws), loc);
            ok = r && truth(*r, "INIT");
        } catch (...) {
            discard_failed_object(id);
            throw;
        }
    }
    // v starts at zero, which is the null reference returned when INIT refuses.
    ZOL_ALLTYPES v{};
    if (ok) {
        v.hvid = id;
    } else {
        discard_failed_object(id);
    }
    return make_scalar(ZOL_TYP_OBJREF, v);
}

// An object whose INIT failed or raised still gets its CLEANUP, which frees
// what INIT left behind; an error inside that CLEANUP never replaces INIT's.
void Interp::discard_failed_object(ZOL_HVID id) noexcept {
    try {
        obj_destroy(id);
    } catch (...) {
        // obj_destroy normally deletes the object even when CLEANUP raises. This covers an error
        // that came before it got that far.
        if (heap_find(id)) heap_delete(id);
    }
}

// Searches the same chain as invoke_method, and like it can compile a method file from the search
// path.
bool Interp::has_method(ZOL_CLASS* cls, const std::string& method, bool function) {
    for (ZOL_CLASS* c : class_chain(cls)) {
        std::string full = std::string(c->name->name) + "::" + method;
        if (user_routine(full, function, true) || find_routine(full, function)) return true;
    }
    return false;
}

void Interp::obj_destroy(ZOL_HVID id) {
    ZOL_HEAPVPTR hv = id ? heap_find(id) : nullptr;
    // A null id, an object already gone and a heap variable that is not an object are ignored
    // quietly, so destroying something twice does no harm.
    if (!hv || !heap_is_object(hv)) return;
    if (destroying.count(id)) return;  // CLEANUP destroying itself
    destroying.insert(id);
    struct Done {
        Interp& in;
        ZOL_HVID id;
        // Runs after CLEANUP has returned or raised, so the object still exists while CLEANUP
        // works on it and is deleted in both cases.
        ~Done() {
            in.destroying.erase(id);
            heap_delete(id);
        }
    } done{*this, id};
    if (has_method(heap_class(hv), "CLEANUP", false)) call_method_by_name(id, "CLEANUP", false, {}, {}, nullptr);
}

}  // namespace zol::lang
