// Built-in routines of the language itself: output, messages, code from
// text, routine control, system variables, objects, pointers and the heap.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "convert.hpp"
#include "core.hpp"
#include "format.h"
#include "heap.hpp"
#include "ident.hpp"
#include "debug.hpp"
#include "interp.h"
#include "lexer.h"
#include "ops.h"
#include "output.hpp"
#include "routines.hpp"
#include "structs.hpp"
#include "vartable.hpp"

namespace zol::lang {

std::string arg_string(const ZOL_VARIABLE& v, const char* what) {
    if (!is_defined(v)) raise(kMsgUndefVar, {what});
    if (v.type != ZOL_TYP_STRING) raise(kMsgReqStr, {what});
    if (!is_scalar(v)) {
        if (n_elements(v) == 1) return std::string(str_view(*static_cast<const ZOL_STRING*>(data_of(v))));
        raise(kMsgNotScalar, {what});
    }
    return std::string(str_view(v.value.str));
}

int64_t arg_int(const ZOL_VARIABLE& v, const char* what) {
    if (!is_defined(v)) raise(kMsgUndefVar, {what});
    if (is_struct(v) || (!is_scalar(v) && n_elements(v) != 1)) raise(kMsgNotScalar, {what});
    return to_int64(v);
}

double arg_double(const ZOL_VARIABLE& v, const char* what) {
    if (!is_defined(v)) raise(kMsgUndefVar, {what});
    if (is_struct(v) || (!is_scalar(v) && n_elements(v) != 1)) raise(kMsgNotScalar, {what});
    return to_double(v);
}

bool stop_statement(Interp& in, Frame& f);  // debug.cpp

namespace {

// ---------------------------------------------------------------- PRINT
Val b_print(CallCtx& c) {
    if (ZOL_VPTR f = c.kws.empty() ? nullptr : c.kw("FORMAT")) {
        std::vector<const ZOL_VARIABLE*> vals;
        for (auto& a : c.args) vals.push_back(a.get());
        std::string line = c_format(arg_string(*f, "FORMAT"), vals);
        tout_lent(ZOL_TOUT_NEWLINE, line.data(), line.size());
        return Val();
    }
    // All lines are formatted into one buffer before the first goes out: an
    // argument that fails prints nothing.
    thread_local KeptText kept;
    KeptTextLease lease(kept);
    std::string& out = lease.str();
    std::vector<size_t> breaks;
    for (auto& a : c.args) {
        if (!is_defined(*a)) raise(kMsgUndefVar, {c.arg_name(static_cast<size_t>(&a - &c.args[0]))});
        append_rows(out, breaks, *a);
    }
    // Each line is lent in place, ended for the call and mended after it.
    char* text = out.data();
    size_t from = 0;
    for (size_t b : breaks) {
        const char next = text[b];
        text[b] = '\0';
        tout_lent(ZOL_TOUT_NEWLINE, text + from, b - from);
        text[b] = next;
        from = b;
    }
    tout_lent(ZOL_TOUT_NEWLINE, text + from, out.size() - from);
    return Val();
}

// ---------------------------------------------------------------- MESSAGE
Val b_message(CallCtx& c) {
    if (c.set("RESET")) {
        reset_error_state();
        c.in.mirror_error_state();
        if (c.argc() == 0) return Val();
    }
    if (c.argc() == 0) raise(kMsgGeneric, {"MESSAGE: a message text is required."});
    std::string text;
    const ZOL_VARIABLE& a = c.arg(0);
    if (a.type == ZOL_TYP_STRING)
        text = arg_string(a, "MESSAGE");
    else
        text = format_value(a);
    if (c.set("INFORMATIONAL")) {
        if (!c.set("NOPRINT")) report_info(text, true);
        return Val();
    }
    // Messages from language code carry the caller's name, like native ones.
    std::string prefix;
    if (!c.set("NONAME") && !c.frame.main) prefix = c.frame.routine->name + ": ";
    Error e;
    e.code = kMsgGeneric;
    e.name = "ZOL_M_USER_ERR";
    e.text = prefix + text;
    if (c.set("CONTINUE")) {
        set_error_state(e);
        if (!c.set("NOPRINT")) report_error(e);
        return Val();
    }
    raise(e);
}

// ---------------------------------------------------------------- code from text
Val b_execute(CallCtx& c) {
    std::string text = arg_string(c.arg(0), "EXECUTE");
    Interp& in = c.in;
    Frame* here = in.top;
    ErrorsHandled handled;  // the debugger does not stop on errors EXECUTE returns as 0
    try {
        in.run_text(text, true);
    } catch (const SyntaxError& e) {
        Error err;
        err.code = kMsgGeneric;
        err.text = "Syntax error: " + e.bare + " at column " + std::to_string(e.col) + ".";
        set_error_state(err);
        if (!(c.argc() > 1 && truth(c.arg(1), "EXECUTE"))) report_error(err);
        return make_long(0);
    } catch (Error& e) {
        in.top = here;
        in.report(e);
        in.error_trace.clear();
        return make_long(0);
    }
    return make_long(1);
}

std::vector<std::pair<std::string, Val>> forward_kws(CallCtx& c) {
    // CALL_* pass their own keywords on: the routine's keyword list is open.
    return std::move(c.open_kws);
}

std::vector<Val> forward_args(CallCtx& c, size_t from) {
    std::vector<Val> out;
    for (size_t i = from; i < c.args.size(); ++i) {
        if (c.named[i])
            out.push_back(Val::borrow(c.args[i].get()));
        else
            out.push_back(std::move(c.args[i]));
    }
    return out;
}

Val b_call_function(CallCtx& c) {
    std::string name = arg_string(c.arg(0), "CALL_FUNCTION");
    return c.in.call_by_name(name, true, forward_args(c, 1), forward_kws(c), c.loc);
}
Val b_call_procedure(CallCtx& c) {
    std::string name = arg_string(c.arg(0), "CALL_PROCEDURE");
    c.in.call_by_name(name, false, forward_args(c, 1), forward_kws(c), c.loc);
    return Val();
}
Val call_method(CallCtx& c, bool function) {
    std::string name = arg_string(c.arg(0), "CALL_METHOD");
    const ZOL_VARIABLE& o = c.arg(1);
    if (o.type != ZOL_TYP_OBJREF || !is_scalar(o)) raise(kMsgReqObjRef, {"CALL_METHOD"});
    return c.in.call_method_by_name(o.value.hvid, name, function, forward_args(c, 2), forward_kws(c), c.loc);
}
Val b_call_method_f(CallCtx& c) { return call_method(c, true); }
Val b_call_method_p(CallCtx& c) {
    call_method(c, false);
    return Val();
}

// ---------------------------------------------------------------- routine control
const char* const kSpecial[] = {"EXECUTE", "CALL_FUNCTION", "CALL_PROCEDURE", "CALL_METHOD"};

Val b_enable_sysrtn(CallCtx& c) {
    bool disable = c.set("DISABLE");
    bool special = c.set("SPECIAL");
    for (auto& a : c.args) {
        if (a->type != ZOL_TYP_STRING) raise(kMsgReqStr, {"ENABLE_SYSRTN"});
        ZOL_MEMINT n = n_elements(*a);
        auto* s = static_cast<const ZOL_STRING*>(data_of(*a));
        for (ZOL_MEMINT i = 0; i < n; ++i) {
            std::string name = upper_str(std::string(str_view(s[i])));
            bool is_special = std::find(std::begin(kSpecial), std::end(kSpecial), name) != std::end(kSpecial);
            if (special && !is_special) raise(kMsgGeneric, {"ENABLE_SYSRTN: " + name + " is not a special routine."});
            if (!special && is_special) raise(kMsgGeneric, {"ENABLE_SYSRTN: " + name + " needs /SPECIAL."});
            bool known = c.in.builtin(name, false) || c.in.builtin(name, true) || find_routine(name, false) ||
                         find_routine(name, true);
            if (!known) raise(kMsgGeneric, {"ENABLE_SYSRTN: unknown system routine: " + name + "."});
            if (disable)
                c.in.disabled.insert(name);
            else
                c.in.disabled.erase(name);
        }
    }
    return Val();
}

Val b_exit(CallCtx& c) {
    if (!c.set("NO_CONFIRM") && callbacks().exit_confirm && !callbacks().exit_confirm()) return Val();
    run_exit_handlers();
    if (callbacks().exit_done) callbacks().exit_done();
    if (ZOL_VPTR st = c.kw("STATUS")) c.in.exit_status = static_cast<int>(arg_int(*st, "STATUS"));
    throw ExitUnwind{};
}

Val b_retall(CallCtx&) { throw RetallUnwind{}; }

Val b_stop(CallCtx& c) {
    std::string where = c.in.where_frame(c.frame);
    std::string text;
    for (auto& a : c.args) text += format_value(*a);
    // Served by the debugger when a host reads commands: .CONT goes on.
    if (!text.empty() && debug_can_stop()) tout_line(text);
    if (stop_statement(c.in, c.frame)) return Val();
    tout_line("% Stop encountered: " + where, true);
    if (!text.empty()) tout_line(text);
    throw RetallUnwind{};
}

Val b_delvar(CallCtx& c) {
    if (!c.frame.main) raise(kMsgGeneric, {"DELVAR: only main-level variables can be deleted."});
    for (size_t i = 0; i < c.argc(); ++i) {
        const Expr* e = c.arg_expr(i);
        if (!e || e->kind != EK::Var || !c.named[i]) raise(kMsgNotNamedVar, {"DELVAR"});
        std::string name = e->name;
        c.args[i].reset();
        c.in.delete_main_var(name);
        if (callbacks().delvar) callbacks().delvar(name.c_str());
    }
    return Val();
}

Val b_defsysv(CallCtx& c) {
    std::string name = upper_str(arg_string(c.arg(0), "DEFSYSV"));
    if (name.size() < 2 || name[0] != '!') raise(kMsgGeneric, {"DEFSYSV: system variable names start with '!': " + name + "."});
    for (size_t i = 1; i < name.size(); ++i)
        if (!(std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_' || name[i] == '$'))
            raise(kMsgGeneric, {"DEFSYSV: illegal system variable name: " + name + "."});
    ZOL_VPTR existing = sys_vars().find(name);
    if (ZOL_VPTR ex = c.kw_out("EXISTS")) {
        ZOL_ALLTYPES v{};
        v.l = existing ? 1 : 0;
        set_scalar(*ex, ZOL_TYP_LONG, v);
        if (c.argc() == 1) return Val();
    }
    if (c.argc() < 2) raise(kMsgGeneric, {"DEFSYSV: a value is required to define " + name + "."});
    const ZOL_VARIABLE& val = c.arg(1);
    if (!is_defined(val)) raise(kMsgUndefVar, {"DEFSYSV value"});
    if (existing) {
        bool same = existing->type == val.type && is_struct(*existing) == is_struct(val) &&
                    (existing->flags & ZOL_V_ARR) == (val.flags & ZOL_V_ARR);
        if (!same) raise(kMsgGeneric, {"Attempt to redefine system variable " + name + " with another type."});
        return Val();  // defined already with this type: kept as it is
    }
    ZOL_VPTR v = sys_vars().find_or_create(name);
    copy_value(*v, val);
    if (c.argc() > 2 && truth(c.arg(2), "DEFSYSV read-only flag")) v->flags |= ZOL_V_CONST;
    return Val();
}

// ---------------------------------------------------------------- objects
Val b_obj_new(CallCtx& c) {
    if (c.argc() == 0) {
        ZOL_ALLTYPES v{};
        return make_scalar(ZOL_TYP_OBJREF, v);
    }
    std::string cls = arg_string(c.arg(0), "OBJ_NEW");
    return c.in.obj_new(cls, forward_args(c, 1), std::move(c.open_kws), c.loc);
}

void each_id(const ZOL_VARIABLE& v, int type, const std::function<void(ZOL_HVID)>& fn) {
    if (!is_defined(v) || v.type != type) return;
    ZOL_MEMINT n = n_elements(v);
    auto* ids = static_cast<const ZOL_HVID*>(data_of(v));
    std::vector<ZOL_HVID> copy(ids, ids + n);  // the callee may free the array
    for (ZOL_HVID id : copy) fn(id);
}

Val b_obj_destroy(CallCtx& c) {
    for (auto& a : c.args) {
        if (!is_defined(*a)) continue;
        if (a->type != ZOL_TYP_OBJREF) raise(kMsgReqObjRef, {"OBJ_DESTROY"});
        each_id(*a, ZOL_TYP_OBJREF, [&](ZOL_HVID id) { c.in.obj_destroy(id); });
    }
    return Val();
}

bool valid_id(ZOL_HVID id, bool object) {
    ZOL_HEAPVPTR hv = id ? heap_find(id) : nullptr;
    return hv && heap_is_object(hv) == object;
}

// OBJ_VALID / PTR_VALID: validity of references, /CAST of integer ids, or all live ones.
Val valid_common(CallCtx& c, bool object) {
    int ref_type = object ? ZOL_TYP_OBJREF : ZOL_TYP_PTR;
    if (c.argc() == 0) {
        std::vector<ZOL_HVID> ids;
        for (ZOL_HEAPVPTR hv : heap_list())
            if (heap_is_object(hv) == object) ids.push_back(hv->hash_id);
        Val r = Val::temp();
        if (ids.empty()) {
            ZOL_ALLTYPES z{};
            set_scalar(*r, ref_type, z);
            return r;
        }
        ZOL_MEMINT n = static_cast<ZOL_MEMINT>(ids.size());
        auto* d = reinterpret_cast<ZOL_HVID*>(make_array(*r, ref_type, 1, &n));
        std::copy(ids.begin(), ids.end(), d);
        return r;
    }
    const ZOL_VARIABLE& a = c.arg(0);
    if (!is_defined(a)) raise(kMsgUndefVar, {object ? "OBJ_VALID" : "PTR_VALID"});
    bool cast = c.set("CAST");
    bool by_id = a.type != ref_type;
    if (by_id && !type_is_integer(a.type)) {
        if (a.type == ZOL_TYP_PTR || a.type == ZOL_TYP_OBJREF || a.type == ZOL_TYP_STRING || is_struct(a)) {
            Val r = make_byte(0);
            return r;
        }
    }
    Val ids = by_id ? converted(Val::borrow(const_cast<ZOL_VPTR>(&a)), ZOL_TYP_ULONG) : Val::borrow(const_cast<ZOL_VPTR>(&a));
    ZOL_MEMINT n = n_elements(*ids);
    auto* in = static_cast<const ZOL_HVID*>(data_of(*ids));
    int out_type = cast ? ref_type : ZOL_TYP_BYTE;
    Val r = Val::temp();
    UCHAR* out;
    if (is_array(*ids)) {
        ZOL_ARRAY* arr = array_of(*ids);
        out = make_array(*r, out_type, arr->n_dim, arr->dim);
    } else {
        ZOL_ALLTYPES z{};
        set_scalar(*r, out_type, z);
        out = static_cast<UCHAR*>(data_of(*r));
    }
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        bool ok = valid_id(in[i], object);
        if (cast)
            reinterpret_cast<ZOL_HVID*>(out)[i] = ok ? in[i] : 0;
        else
            out[i] = ok;
    }
    return r;
}
Val b_obj_valid(CallCtx& c) { return valid_common(c, true); }
Val b_ptr_valid(CallCtx& c) { return valid_common(c, false); }

Val b_obj_class(CallCtx& c) {
    if (c.argc() == 0) raise(kMsgGeneric, {"OBJ_CLASS: an object is required."});
    const ZOL_VARIABLE& a = c.arg(0);
    if (a.type == ZOL_TYP_STRING) {
        ZOL_CLASS* cls = c.in.class_for(arg_string(a, "OBJ_CLASS"));
        if (!cls) return make_string("");
        if (c.set("SUPERCLASS")) {
            std::string s;
            for (auto* p : cls->supers) s += (s.empty() ? "" : " ") + std::string(p->name->name);
            return make_string(s);
        }
        return make_string(cls->name->name);
    }
    if (a.type != ZOL_TYP_OBJREF || !is_scalar(a)) return make_string("");
    ZOL_HEAPVPTR hv = a.value.hvid ? heap_find(a.value.hvid) : nullptr;
    if (!hv || !heap_is_object(hv)) return make_string("");
    ZOL_CLASS* cls = heap_class(hv);
    if (c.set("SUPERCLASS")) {
        std::string s;
        for (auto* p : cls->supers) s += (s.empty() ? "" : " ") + std::string(p->name->name);
        return make_string(s);
    }
    return make_string(cls->name->name);
}

Val b_obj_isa(CallCtx& c) {
    const ZOL_VARIABLE& a = c.arg(0);
    std::string name = arg_string(c.arg(1), "OBJ_ISA");
    if (a.type != ZOL_TYP_OBJREF || !is_scalar(a)) return make_byte(0);
    ZOL_HEAPVPTR hv = a.value.hvid ? heap_find(a.value.hvid) : nullptr;
    if (!hv || !heap_is_object(hv)) return make_byte(0);
    return make_byte(class_isa(heap_class(hv), name) ? 1 : 0);
}

// ---------------------------------------------------------------- pointers and the heap
Val b_ptr_new(CallCtx& c) {
    ZOL_ALLTYPES v{};
    if (c.argc() == 0) {
        if (c.set("ALLOCATE_HEAP")) {
            ZOL_HEAPVPTR hv = heap_new_pointer(nullptr);
            v.hvid = hv->hash_id;
            c.in.lang_heap.insert(v.hvid);
        }
        return make_scalar(ZOL_TYP_PTR, v);
    }
    ZOL_VARIABLE& a = c.arg(0);
    ZOL_HEAPVPTR hv;
    if (c.set("NO_COPY") && c.named[0])
        hv = heap_new_pointer_move(a);
    else if (!c.named[0] && c.args[0].owned())
        hv = heap_new_pointer_move(a);
    else
        hv = heap_new_pointer(is_defined(a) ? &a : nullptr);
    v.hvid = hv->hash_id;
    c.in.lang_heap.insert(v.hvid);
    return make_scalar(ZOL_TYP_PTR, v);
}

Val b_ptr_free(CallCtx& c) {
    for (auto& a : c.args) {
        if (!is_defined(*a)) continue;
        if (a->type != ZOL_TYP_PTR) raise(kMsgGeneric, {"PTR_FREE: pointer type required."});
        each_id(*a, ZOL_TYP_PTR, [](ZOL_HVID id) {
            if (valid_id(id, false)) heap_delete(id);
        });
    }
    return Val();
}

// Marking for HEAP_GC. Heap variables reached are queued, not followed by
// recursion: a list of pointers may be any length.
struct Marker {
    std::set<ZOL_HVID> seen;
    std::vector<ZOL_HVID> work;

    void id(ZOL_HVID h) {
        if (h && seen.insert(h).second) work.push_back(h);
    }
    void data(int type, ZOL_SREF sdef, const UCHAR* d, ZOL_MEMINT n) {
        if (type == ZOL_TYP_PTR || type == ZOL_TYP_OBJREF) {
            auto* ids = reinterpret_cast<const ZOL_HVID*>(d);
            for (ZOL_MEMINT i = 0; i < n; ++i) id(ids[i]);
        } else if (type == ZOL_TYP_STRUCT && sdef && struct_has_refs(sdef)) {
            walk_struct_tags(sdef, n, struct_has_refs, [&](const ZOL_TAG_DEF& td, ZOL_MEMINT at) {
                if (td.type == ZOL_TYP_PTR || td.type == ZOL_TYP_OBJREF) data(td.type, nullptr, d + at, td.n_elts);
            });
        }
    }
    void var(const ZOL_VARIABLE* v) {
        if (!v || !is_defined(*v)) return;
        data(is_struct(*v) ? ZOL_TYP_STRUCT : v->type, is_struct(*v) ? v->value.s.sdef : nullptr,
             static_cast<const UCHAR*>(data_of(*v)), n_elements(*v));
    }
    void drain() {
        while (!work.empty()) {
            ZOL_HVID h = work.back();
            work.pop_back();
            if (ZOL_HEAPVPTR hv = heap_find(h)) var(&hv->var);
        }
    }
};

Val b_heap_gc(CallCtx& c) {
    Marker m;
    for (auto& [id, v] : main_vars().entries()) m.var(v);
    for (auto& [id, v] : sys_vars().entries()) m.var(v);
    for (Frame* f = c.in.top; f; f = f->caller) {
        for (ZOL_VPTR v : f->slots) m.var(v);
        f->each_own([&](ZOL_VARIABLE& v) { m.var(&v); });
        for (ZOL_VPTR v : f->temps) m.var(v);
        m.id(f->self);
    }
    for (auto& [name, cb] : c.in.commons)
        for (auto& v : cb.vars) m.var(&v);
    for (auto& a : c.args) m.var(a.get());
    // Heap variables the evaluator holds: parameters bound to *p, values in flight.
    for (ZOL_HVID id : heap_pinned()) m.id(id);
    m.drain();
    bool verbose = c.set("VERBOSE");
    for (ZOL_HEAPVPTR hv : heap_list()) {
        ZOL_HVID id = hv->hash_id;
        if (m.seen.count(id) || !c.in.lang_heap.count(id)) continue;
        if (verbose) tout_line("HEAP_GC: freed " + heap_name(hv));
        heap_delete(id);
        c.in.lang_heap.erase(id);
    }
    return Val();
}

// ---------------------------------------------------------------- arguments of the caller
Val b_n_params(CallCtx& c) { return make_long(c.frame.main ? 0 : c.frame.n_params); }

Val b_keyword_set(CallCtx& c) {
    const ZOL_VARIABLE& a = c.arg(0);
    if (!is_defined(a)) return make_long(0);
    if (is_struct(a) || (is_array(a) && n_elements(a) > 1)) return make_long(1);
    if (a.type == ZOL_TYP_STRING && !is_scalar(a)) return make_long(1);
    return make_long(truth(a, "KEYWORD_SET") ? 1 : 0);
}

Val b_arg_present(CallCtx& c) {
    const Expr* e = c.arg_expr(0);
    if (!e || e->kind != EK::Var || c.frame.main) return make_long(0);
    ZOL_VPTR v = c.frame.slots.size() > static_cast<size_t>(e->slot) ? c.frame.slots[e->slot] : nullptr;
    if (!v) return make_long(0);
    if (c.frame.owns(v)) return make_long(0);
    for (ZOL_VPTR t : c.frame.temps)
        if (t == v) return make_long(0);
    return make_long(1);
}

Val b_n_elements(CallCtx& c) {
    const ZOL_VARIABLE& a = c.arg(0);
    if (!is_defined(a)) return make_long(0);
    ZOL_MEMINT n = n_elements(a);
    if (n <= INT32_MAX) return make_long(static_cast<int32_t>(n));
    return make_long64(n);
}

// ---------------------------------------------------------------- routines
Val b_routine_info(CallCtx& c) {
    bool functions = c.set("FUNCTIONS");
    if (c.argc() == 0) {
        auto& m = functions ? c.in.funcs : c.in.procs;
        std::vector<std::string> names;
        for (auto& [n, r] : m) names.push_back(n);
        std::sort(names.begin(), names.end());
        Val r = Val::temp();
        if (names.empty()) {
            set_string(*r, "");
            return r;
        }
        ZOL_MEMINT n = static_cast<ZOL_MEMINT>(names.size());
        auto* s = reinterpret_cast<ZOL_STRING*>(make_array(*r, ZOL_TYP_STRING, 1, &n));
        for (ZOL_MEMINT i = 0; i < n; ++i) str_store(s[i], names[i]);
        return r;
    }
    std::string name = upper_str(arg_string(c.arg(0), "ROUTINE_INFO"));
    RoutineP r = c.in.user_routine(name, functions, true);
    if (!r) raise(kMsgGeneric, {"ROUTINE_INFO: " + std::string(functions ? "function" : "procedure") + " " + name +
                                " is not compiled and not found on the path."});
    if (c.set("SOURCE")) {
        std::vector<TagSpec> tags = {{"NAME", ZOL_TYP_STRING, nullptr, {}}, {"PATH", ZOL_TYP_STRING, nullptr, {}}};
        ZOL_SREF sdef = anon_struct(tags);
        Val v = Val::temp();
        ZOL_MEMINT one = 1;
        UCHAR* d = make_array(*v, ZOL_TYP_STRUCT, 1, &one, sdef);
        str_store(*reinterpret_cast<ZOL_STRING*>(d + sdef->tags[0].offset), r->name);
        str_store(*reinterpret_cast<ZOL_STRING*>(d + sdef->tags[1].offset), r->loc.file ? *r->loc.file : "");
        return v;
    }
    if (c.set("PARAMETERS")) {
        Val v = Val::temp();
        ZOL_MEMINT n = static_cast<ZOL_MEMINT>(r->params.size());
        if (n == 0) {
            set_string(*v, "");
            return v;
        }
        auto* s = reinterpret_cast<ZOL_STRING*>(make_array(*v, ZOL_TYP_STRING, 1, &n));
        for (ZOL_MEMINT i = 0; i < n; ++i) str_store(s[i], r->params[i]);
        return v;
    }
    return make_string(r->name);
}

// ---------------------------------------------------------------- widgets (none: accepted)
Val b_widget_control(CallCtx&) { return Val(); }
Val b_widget_process_events(CallCtx&) {
    if (callbacks().widget_proc_ev) callbacks().widget_proc_ev();
    return Val();
}

Val b_help(CallCtx& c) {
    if (c.argc() == 0) {
        Frame& f = c.frame;
        std::vector<std::pair<std::string, ZOL_VPTR>> vars;
        if (f.main) {
            for (auto& [id, v] : main_vars().entries()) vars.emplace_back(id->name, v);
        } else {
            for (size_t i = 0; i < f.routine->locals.size(); ++i) {
                ZOL_VPTR v = i < f.slots.size() ? f.slots[i] : nullptr;
                vars.emplace_back(f.routine->locals[i], v);
            }
            std::sort(vars.begin(), vars.end());
        }
        for (auto& [n, v] : vars) tout_line(help_line(n, v));
        return Val();
    }
    for (size_t i = 0; i < c.argc(); ++i) {
        std::string name = c.arg_name(i);
        if (name == "<expression>") name = "<Expression>";
        tout_line(help_line(name, c.args[i].get()));
    }
    return Val();
}

}  // namespace

static const bool registered = [] {
    register_builtins({
        {"PRINT", false, 0, 1000, {"FORMAT"}, b_print},
        {"MESSAGE", false, 0, 1, {"RESET", "INFORMATIONAL", "CONTINUE", "NONAME", "NOPRINT", "IOERROR", "LEVEL"}, b_message, false, false, true},
        {"EXECUTE", true, 1, 2, {}, b_execute, true},
        {"CALL_FUNCTION", true, 1, 1000, {}, b_call_function, true, true},
        {"CALL_PROCEDURE", false, 1, 1000, {}, b_call_procedure, true, true},
        {"CALL_METHOD", true, 2, 1000, {}, b_call_method_f, true, true},
        {"CALL_METHOD", false, 2, 1000, {}, b_call_method_p, true, true},
        {"ENABLE_SYSRTN", false, 0, 1000, {"DISABLE", "SPECIAL", "FUNCTIONS"}, b_enable_sysrtn},
        {"EXIT", false, 0, 0, {"NO_CONFIRM", "STATUS"}, b_exit},
        {"RETALL", false, 0, 0, {}, b_retall},
        {"STOP", false, 0, 1000, {}, b_stop},
        {"DELVAR", false, 1, 1000, {}, b_delvar},
        {"DEFSYSV", false, 1, 3, {"EXISTS"}, b_defsysv},
        {"OBJ_NEW", true, 0, 1000, {}, b_obj_new, false, true},
        {"OBJ_DESTROY", false, 0, 1000, {}, b_obj_destroy, false, false, true},
        {"OBJ_VALID", true, 0, 1, {"CAST", "COUNT"}, b_obj_valid},
        {"OBJ_CLASS", true, 0, 1, {"SUPERCLASS", "COUNT"}, b_obj_class},
        {"OBJ_ISA", true, 2, 2, {}, b_obj_isa},
        {"PTR_NEW", true, 0, 1, {"ALLOCATE_HEAP", "NO_COPY"}, b_ptr_new},
        {"PTR_FREE", false, 0, 1000, {}, b_ptr_free},
        {"PTR_VALID", true, 0, 1, {"CAST", "COUNT"}, b_ptr_valid},
        {"HEAP_GC", false, 0, 0, {"VERBOSE", "OBJ", "PTR"}, b_heap_gc},
        {"N_PARAMS", true, 0, 0, {}, b_n_params},
        {"KEYWORD_SET", true, 1, 1, {}, b_keyword_set},
        {"ARG_PRESENT", true, 1, 1, {}, b_arg_present},
        {"N_ELEMENTS", true, 1, 1, {}, b_n_elements},
        {"ROUTINE_INFO", true, 0, 1, {"SOURCE", "FUNCTIONS", "PARAMETERS"}, b_routine_info},
        {"WIDGET_CONTROL", false, 0, 1, {"RESET", "CLEAR_EVENTS", "HOURGLASS"}, b_widget_control},
        {"WIDGET_PROCESS_EVENTS", false, 0, 0, {"WHILE_MANAGED", "NOWAIT"}, b_widget_process_events},
        {"HELP", false, 0, 1000, {}, b_help},
    });
    return true;
}();

}  // namespace zol::lang
