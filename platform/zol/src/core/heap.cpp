/*
 * Keeps the class registry and the heap variables in two process-wide tables, with classes found
 * by name and heap variables by numeric id. A class is tied to its structure definition in both
 * directions, so an object is simply a heap variable whose structure definition points to a class.
 * New variables get their id on insertion and stay listed until deleted. Deleting a pinned
 * variable hides it from lookup at once but delays releasing its value until the last unpin.
 */
#include "heap.hpp"

#include "errors.hpp"
#include "ident.hpp"
#include "modules.hpp"
#include "structs.hpp"
#include "value.hpp"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace zol {

namespace {

struct ClassRegistry {
    std::map<std::string, std::unique_ptr<Class>> classes;
};

ClassRegistry& classes() {
    static ClassRegistry r;
    return r;
}

// Owns the live and the retired variables. An id has an entry in pins just while its count is
// above zero, and the unpin that reaches zero releases a retired value.
struct Heap {
    std::map<ZOL_HVID, std::unique_ptr<ZOL_HEAP_VAR>> vars;
    std::unordered_map<ZOL_HVID, uint32_t> pins;
    std::unordered_map<ZOL_HVID, std::unique_ptr<ZOL_HEAP_VAR>> retired;  // deleted while pinned
    ZOL_HVID next = 1;
    ~Heap() {
        for (auto& [id, hv] : vars) release_value(hv->var);
        for (auto& [id, hv] : retired) release_value(hv->var);
    }
};

Heap& heap() {
    static Heap h;
    return h;
}

// Hands out increasing ids, restarting at 1 after the counter wraps and stepping over ids still in
// vars. Zero is never returned.
ZOL_HVID next_id() {
    Heap& h = heap();
    for (;;) {
        ZOL_HVID id = h.next++;
        if (h.next == 0) h.next = 1;
        if (id != 0 && !h.vars.count(id)) return id;
    }
}

ZOL_HEAPVPTR insert(std::unique_ptr<ZOL_HEAP_VAR> hv) {
    hv->hash_id = next_id();
    ZOL_HEAPVPTR raw = hv.get();
    heap().vars[raw->hash_id] = std::move(hv);
    return raw;
}

}  // namespace

// Registers a structure definition as a class. A definition that already has a class returns it
// unchanged, and the supers argument is then ignored.
Class* make_class(ZOL_SREF sdef, const std::vector<std::string>& supers) {
    if (!sdef || !is_struct_def(sdef)) raise(kMsgClass, {"not a structure definition"});
    if (!sdef->id) raise(kMsgClass, {"an anonymous structure cannot be a class"});
    if (sdef->object) return sdef->object;
    // Superclasses are resolved before anything is registered, so an undefined one leaves no
    // half-made class behind.
    std::vector<Class*> sup;
    for (const std::string& s : supers) {
        Class* c = find_class(s);
        if (!c) raise(kMsgClass, {"superclass " + upper(s) + " is undefined"});
        sup.push_back(c);
    }
    auto c = std::make_unique<Class>();
    c->name = sdef->id;
    c->display = sdef->id->name;
    c->sdef = sdef;
    c->supers = std::move(sup);
    Class* raw = c.get();
    classes().classes[sdef->id->name] = std::move(c);
    sdef->object = raw;
    return raw;
}

// Builds the structure from inherited tags followed by own tags; an already loaded class is
// returned as it is. A tag shared by several supers is taken from the first: A with X, Y and B
// with Y, Z give X, Y, Z with Y from A. An own tag repeating an inherited or earlier name is an
// error.
Class* define_class(std::string_view name, const std::vector<TagSpec>& own_tags, const std::vector<std::string>& supers) {
    std::string uname = upper(name);
    if (Class* c = find_class_loaded(uname)) return c;
    std::vector<TagSpec> tags;
    std::set<std::string> have;
    for (const std::string& s : supers) {
        Class* c = find_class(s);
        if (!c) raise(kMsgClass, {"superclass " + upper(s) + " is undefined"});
        for (int i = 0; i < c->sdef->ntags; ++i) {
            const ZOL_TAG_DEF& t = c->sdef->tags[i];
            if (!have.insert(t.id->name).second) continue;
            TagSpec ts;
            ts.name = t.id->name;
            ts.type = t.type;
            ts.sdef = t.sdef;
            for (int d = 0; d < t.n_dim; ++d) ts.dims.push_back(t.dim[d]);
            tags.push_back(std::move(ts));
        }
    }
    for (const TagSpec& t : own_tags) {
        if (!have.insert(upper(t.name)).second) raise(kMsgClass, {"tag " + upper(t.name) + " is defined twice"});
        tags.push_back(t);
    }
    if (tags.empty()) {
        // A class without data still needs an element.
        TagSpec pad;
        pad.name = uname + "_DUMMY";
        pad.type = ZOL_TYP_BYTE;
        tags.push_back(pad);
    }
    ZOL_SREF sdef = define_struct(uname, tags);
    Class* c = make_class(sdef, supers);
    // make_class used the upper-case name; this restores the caller's spelling for display.
    c->display = std::string(name);
    return c;
}

Class* find_class_loaded(std::string_view name) {
    auto it = classes().classes.find(upper(name));
    return it == classes().classes.end() ? nullptr : it->second.get();
}

// May load the class's module. The second lookup checks just the registry, so a module that does
// not define the class yields null instead of another load attempt.
Class* find_class(std::string_view name) {
    if (Class* c = find_class_loaded(name)) return c;
    if (Module* m = module_for(upper(name), 'C')) {
        ensure_loaded(m);
        return find_class_loaded(name);
    }
    return nullptr;
}

// True for the class itself or any direct or indirect superclass, ignoring case.
bool class_isa(const Class* cls, std::string_view name) {
    if (!cls) return false;
    if (iequals(cls->name->name, name)) return true;
    for (const Class* s : cls->supers)
        if (class_isa(s, name)) return true;
    return false;
}

bool class_native(const Class* cls) {
    if (!cls) return false;
    if (cls->native) return true;
    for (const Class* s : cls->supers)
        if (class_native(s)) return true;
    return false;
}

// The seen set keeps a shared superclass from appearing twice. If D has supers B and C, which both
// have super A, the result is D, B, A, C.
std::vector<Class*> class_chain(Class* cls) {
    std::vector<Class*> out;
    std::set<Class*> seen;
    // Depth-first, left to right: a class before its supers.
    std::function<void(Class*)> walk = [&](Class* c) {
        if (!c || !seen.insert(c).second) return;
        out.push_back(c);
        for (Class* s : c->supers) walk(s);
    };
    walk(cls);
    return out;
}

ZOL_HEAPVPTR heap_new_pointer(const ZOL_VARIABLE* value) {
    auto hv = std::make_unique<ZOL_HEAP_VAR>();
    *hv = ZOL_HEAP_VAR{};
    if (value) copy_value(hv->var, *value);
    // The flags may have come along with the source value, but a heap variable is neither a
    // temporary nor a constant.
    hv->var.flags &= ~(ZOL_V_TEMP | ZOL_V_CONST);
    return insert(std::move(hv));
}

ZOL_HEAPVPTR heap_new_pointer_move(ZOL_VARIABLE& value) {
    auto hv = std::make_unique<ZOL_HEAP_VAR>();
    *hv = ZOL_HEAP_VAR{};
    move_value(hv->var, value);
    hv->var.flags &= ~(ZOL_V_TEMP | ZOL_V_CONST);
    return insert(std::move(hv));
}

// An object is a one-element structure array of the class's definition, which is the form
// heap_is_object recognises.
ZOL_HEAPVPTR heap_new_object(Class* cls) {
    if (!cls) raise(kMsgClass, {"no class"});
    auto hv = std::make_unique<ZOL_HEAP_VAR>();
    *hv = ZOL_HEAP_VAR{};
    ZOL_MEMINT one = 1;
    make_array(hv->var, ZOL_TYP_STRUCT, 1, &one, cls->sdef);
    return insert(std::move(hv));
}

ZOL_HEAPVPTR heap_find(ZOL_HVID id) {
    auto it = heap().vars.find(id);
    return it == heap().vars.end() ? nullptr : it->second.get();
}

bool heap_is_object(const ZOL_HEAP_VAR* hv) {
    return hv && is_struct(hv->var) && hv->var.value.s.sdef && hv->var.value.s.sdef->object;
}

Class* heap_class(const ZOL_HEAP_VAR* hv) { return heap_is_object(hv) ? hv->var.value.s.sdef->object : nullptr; }

// The entry leaves vars before its value is released, so a lookup during the release no longer
// finds it. Unknown ids are ignored.
void heap_delete(ZOL_HVID id) {
    auto it = heap().vars.find(id);
    if (it == heap().vars.end()) return;
    std::unique_ptr<ZOL_HEAP_VAR> hv = std::move(it->second);
    heap().vars.erase(it);
    if (heap().pins.count(id)) {
        heap().retired[id] = std::move(hv);
        return;
    }
    release_value(hv->var);
}

void heap_pin(ZOL_HVID id) { ++heap().pins[id]; }

void heap_unpin(ZOL_HVID id) {
    Heap& h = heap();
    auto it = h.pins.find(id);
    // The count drops inside this test, and any pins left over end the call here.
    if (it == h.pins.end() || --it->second) return;
    h.pins.erase(it);
    auto r = h.retired.find(id);
    if (r == h.retired.end()) return;
    std::unique_ptr<ZOL_HEAP_VAR> hv = std::move(r->second);
    h.retired.erase(r);
    release_value(hv->var);
}

// Ids that were deleted while pinned are left out.
std::vector<ZOL_HVID> heap_pinned() {
    std::vector<ZOL_HVID> out;
    for (auto& [id, n] : heap().pins)
        if (heap().vars.count(id)) out.push_back(id);
    return out;
}

std::vector<ZOL_HEAPVPTR> heap_list() {
    std::vector<ZOL_HEAPVPTR> out;
    for (auto& [id, hv] : heap().vars) out.push_back(hv.get());
    return out;
}

ZOL_MEMINT heap_count() { return ZOL_MEMINT(heap().vars.size()); }

// Pinned variables move to retired, so this empties vars without releasing their values.
void heap_clear() {
    while (!heap().vars.empty()) heap_delete(heap().vars.begin()->first);
}

// Id 7 gives "<PtrHeapVar7>", or "<ObjHeapVar7(Foo)>" for an object of class Foo. Longer names are
// cut to fit the buffer.
std::string heap_name(const ZOL_HEAP_VAR* hv) {
    char buf[257];
    if (Class* c = heap_class(hv))
        std::snprintf(buf, sizeof buf, "<ObjHeapVar%u(%s)>", unsigned(hv->hash_id), c->display.c_str());
    else
        std::snprintf(buf, sizeof buf, "<PtrHeapVar%u>", unsigned(hv->hash_id));
    return buf;
}

}  // namespace zol
