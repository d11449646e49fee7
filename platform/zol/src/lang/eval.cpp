// Expressions, subscripts, structure fields and assignment.
#include <cstring>

#include "convert.hpp"
#include "core.hpp"
#include "heap.hpp"
#include "interp.h"
#include "ops.h"
#include "stack.h"
#include "structs.hpp"
#include "vartable.hpp"

namespace zol::lang {

namespace {

ZOL_VARIABLE* heap_value(ZOL_HVID id, int want_type) {
    ZOL_HEAPVPTR hv = id ? heap_find(id) : nullptr;
    if (!hv || heap_is_object(hv) != (want_type == ZOL_TYP_OBJREF))
        raise(kMsgHeapInvalid, {want_type == ZOL_TYP_OBJREF ? "<ObjHeapVar" + std::to_string(id) + ">"
                                                            : "<PtrHeapVar" + std::to_string(id) + ">"});
    return &hv->var;
}

// Instance data of an object as o.tag. The instance data of a module's class
// (or of a class inheriting one) holds native state: only the methods of the
// object's class chain may read or write it.
ZOL_VARIABLE* instance_data(ZOL_HVID id, const std::string& what) {
    ZOL_VARIABLE* v = heap_value(id, ZOL_TYP_OBJREF);
    Class* cls = heap_class(heap_find(id));
    if (!class_native(cls)) return v;
    const Frame* f = interp().top;
    if (f && f->routine) {
        const std::string& name = f->routine->name;
        size_t sep = name.find("::");
        if (sep != std::string::npos && class_isa(cls, std::string_view(name).substr(0, sep))) return v;
    }
    raise(kMsgGeneric, {"The instance data of an object of class " + std::string(cls->name->name) +
                        " can only be used by the methods of its class: " + what + "."});
}

// One evaluated subscript.
struct SubVal {
    Sub::Kind kind = Sub::Index;
    int64_t lo = 0, hi = 0, step = 1;
    bool hi_end = false;
    std::vector<int64_t> list;  // index array
    bool is_list = false;
};

struct Selection {
    std::vector<ZOL_MEMINT> idx;   // linear element indices
    std::vector<ZOL_MEMINT> dims;  // shape of the result; empty = scalar
};

Selection select(const std::vector<SubVal>& subs, int n_dim, const ZOL_MEMINT* dims_in, const std::string& what) {
    ZOL_MEMINT total = 1;
    for (int i = 0; i < n_dim; ++i) total *= dims_in[i];
    std::vector<ZOL_MEMINT> dims(dims_in, dims_in + n_dim);
    if (subs.size() == 1 && n_dim > 1) dims = {total};  // one subscript: the elements in order
    if (dims.empty()) dims = {1};                        // a scalar is a one-element array here
    Selection out;
    std::vector<std::vector<ZOL_MEMINT>> lists;
    bool any_range = false;
    for (size_t d = 0; d < subs.size(); ++d) {
        ZOL_MEMINT n = d < dims.size() ? dims[d] : 1;
        const SubVal& s = subs[d];
        std::vector<ZOL_MEMINT> l;
        auto check = [&](int64_t i) {
            if (i < 0 || i >= n)
                raise(kMsgSubscript, {what + " index " + std::to_string(i) + " in dimension " + std::to_string(d + 1) +
                                      " of size " + std::to_string(n)});
            return static_cast<ZOL_MEMINT>(i);
        };
        if (s.is_list) {
            for (int64_t i : s.list) l.push_back(check(i));
            any_range = true;
            out.dims.push_back(static_cast<ZOL_MEMINT>(l.size()));
        } else if (s.kind == Sub::Index) {
            l.push_back(check(s.lo));
            out.dims.push_back(1);
        } else if (s.kind == Sub::All) {
            for (ZOL_MEMINT i = 0; i < n; ++i) l.push_back(i);
            any_range = true;
            out.dims.push_back(n);
        } else {
            int64_t lo = s.lo, hi = s.hi_end ? n - 1 : s.hi;
            if (s.step == 0) raise(kMsgSubscript, {what + ": range step of 0"});
            check(lo);
            check(hi);
            if ((s.step > 0 && lo > hi) || (s.step < 0 && lo < hi))
                raise(kMsgSubscript, {what + ": range " + std::to_string(lo) + ":" + std::to_string(hi) + " is empty"});
            for (int64_t i = lo; s.step > 0 ? i <= hi : i >= hi;) {
                l.push_back(static_cast<ZOL_MEMINT>(i));
                if (__builtin_add_overflow(i, s.step, &i)) break;
            }
            any_range = true;
            out.dims.push_back(static_cast<ZOL_MEMINT>(l.size()));
        }
        lists.push_back(std::move(l));
    }
    // Single indices leave dimensions of 1; trailing ones are dropped
    // (a[1,*] of a 3 x 2 array is 1 x 2, a[*,1] has 3 elements).
    if (!any_range)
        out.dims.clear();
    else
        while (out.dims.size() > 1 && out.dims.back() == 1) out.dims.pop_back();
    // Strides of the dimensions addressed.
    std::vector<ZOL_MEMINT> stride(lists.size(), 0);
    ZOL_MEMINT st = 1;
    for (size_t d = 0; d < lists.size(); ++d) {
        stride[d] = st;
        st *= d < dims.size() ? dims[d] : 1;
    }
    ZOL_MEMINT count = 1;
    for (auto& l : lists) count *= static_cast<ZOL_MEMINT>(l.size());
    out.idx.reserve(count);
    std::vector<size_t> pos(lists.size(), 0);
    for (ZOL_MEMINT k = 0; k < count; ++k) {
        ZOL_MEMINT lin = 0;
        for (size_t d = 0; d < lists.size(); ++d) lin += lists[d][pos[d]] * stride[d];
        out.idx.push_back(lin);
        for (size_t d = 0; d < lists.size(); ++d) {
            if (++pos[d] < lists[d].size()) break;
            pos[d] = 0;
        }
    }
    if (out.dims.size() > ZOL_MAX_ARRAY_DIM) out.dims.resize(ZOL_MAX_ARRAY_DIM);
    return out;
}

// Elements of a value: type, structure, element size, data, shape.
struct Elems {
    int type;
    ZOL_SREF sdef = nullptr;
    ZOL_MEMINT elt;
    UCHAR* data;
    ZOL_MEMINT n;
    int n_dim;
    ZOL_MEMINT dims[ZOL_MAX_ARRAY_DIM];
};

Elems elems_of(ZOL_VARIABLE& v) {
    Elems e{};
    e.type = v.type;
    if (is_struct(v)) e.sdef = v.value.s.sdef;
    e.data = static_cast<UCHAR*>(data_of(v));
    e.n = n_elements(v);
    if (is_array(v)) {
        ZOL_ARRAY* a = array_of(v);
        e.elt = a->elt_len;
        e.n_dim = a->n_dim;
        for (int i = 0; i < a->n_dim; ++i) e.dims[i] = a->dim[i];
    } else {
        e.elt = type_size(v.type);
        e.n_dim = 0;
    }
    return e;
}

// A new value holding copies of elements at addrs; dims empty = scalar.
Val gather(int type, ZOL_SREF sdef, ZOL_MEMINT elt, const std::vector<UCHAR*>& addrs,
           const std::vector<ZOL_MEMINT>& dims) {
    Val r = Val::temp();
    if (dims.empty() && type != ZOL_TYP_STRUCT) {
        if (type == ZOL_TYP_STRING) {
            set_string(*r, str_view(*reinterpret_cast<ZOL_STRING*>(addrs[0])));
        } else {
            ZOL_ALLTYPES v{};
            std::memcpy(&v, addrs[0], type_size(type));
            set_scalar(*r, type, v);
        }
        return r;
    }
    ZOL_MEMINT one = 1;
    UCHAR* out = dims.empty() ? make_array(*r, type, 1, &one, sdef)
                              : make_array(*r, type, static_cast<int>(dims.size()), dims.data(), sdef);
    for (size_t i = 0; i < addrs.size(); ++i) copy_elements(type, sdef, out + i * elt, addrs[i], 1);
    return r;
}

bool is_scalar_struct(const ZOL_VARIABLE& v) {
    ZOL_ARRAY* a = array_of(v);
    return a && a->n_dim == 1 && a->dim[0] == 1;
}

// Stores value into n elements of type at addrs (scalar value fills all).
void store_elements(int type, ZOL_SREF sdef, const std::vector<UCHAR*>& addrs, const ZOL_VARIABLE& value,
                    const std::string& what) {
    if (!is_defined(value)) raise(kMsgUndefVar, {"<expression>"});
    ZOL_VPTR src = const_cast<ZOL_VPTR>(&value);
    ZOL_VPTR conv = src;
    if (type == ZOL_TYP_STRUCT) {
        if (!is_struct(value) || !struct_same_layout(value.value.s.sdef, sdef))
            raise(kMsgGeneric, {"Conflicting structures in assignment to " + what + "."});
    } else {
        if (is_struct(value)) raise(kMsgBadType, {"STRUCT in assignment to " + what});
        conv = convert(src, type);
    }
    struct Free {
        ZOL_VPTR v, src;
        ~Free() {
            if (v != src) free_temp(v);
        }
    } guard{conv, src};
    ZOL_MEMINT n = n_elements(*conv);
    const UCHAR* d = static_cast<const UCHAR*>(data_of(*conv));
    ZOL_MEMINT elt = type == ZOL_TYP_STRUCT ? sdef->length : type_size(type);
    if (n != 1 && n != static_cast<ZOL_MEMINT>(addrs.size()))
        raise(kMsgGeneric, {"Array dimensions do not match in assignment to " + what + ": " + std::to_string(n) +
                            " values for " + std::to_string(addrs.size()) + " elements."});
    for (size_t i = 0; i < addrs.size(); ++i) {
        const UCHAR* s = d + (n == 1 ? 0 : i * elt);
        if (s == addrs[i]) continue;
        free_elements(type, sdef, addrs[i], 1);
        copy_elements(type, sdef, addrs[i], s, 1);
    }
}

}  // namespace

ZOL_SREF anon_struct(const std::vector<TagSpec>& tags) {
    static auto* cache = new std::map<std::string, ZOL_SREF>();
    std::string key;
    for (auto& t : tags) {
        key += upper_str(t.name) + ":" + std::to_string(t.type) + ":" + std::to_string(reinterpret_cast<uintptr_t>(t.sdef));
        for (auto d : t.dims) key += "," + std::to_string(d);
        key += ";";
    }
    ZOL_SREF& s = (*cache)[key];
    if (!s) s = define_struct("", tags);
    return s;
}

// ---------------------------------------------------------------- variables
ZOL_VPTR Frame::new_own() {
    if (own_used < own_size) return &own_block[own_used++];
    if (!own_extra) own_extra = std::make_unique<std::deque<ZOL_VARIABLE>>();
    own_extra->emplace_back();
    std::memset(&own_extra->back(), 0, sizeof(ZOL_VARIABLE));
    return &own_extra->back();
}

bool Frame::owns(const ZOL_VARIABLE* v) const {
    if (own_size && v >= &own_block[0] && v < &own_block[0] + own_size) return true;
    if (own_extra)
        for (auto& o : *own_extra)
            if (&o == v) return true;
    return false;
}

ZOL_VPTR Interp::bind_var(Frame& f, int slot) {
    if (slot >= static_cast<int>(f.slots.size())) f.slots.resize(f.routine->locals.size(), nullptr);
    if (f.main) {
        f.slots[slot] = main_vars().find_or_create(f.routine->locals[slot]);
    } else {
        f.slots[slot] = f.new_own();
    }
    return f.slots[slot];
}

int Interp::resolve_name(Routine& r, const std::string& name) {
    for (size_t i = 0; i < r.locals.size(); ++i)
        if (r.locals[i] == name) return static_cast<int>(i);
    r.locals.push_back(name);
    return static_cast<int>(r.locals.size() - 1);
}

ZOL_VPTR Interp::lookup_var(Frame& f, const std::string& name, bool create) {
    for (size_t i = 0; i < f.routine->locals.size(); ++i)
        if (f.routine->locals[i] == name) return var(f, static_cast<int>(i));
    if (!create) return nullptr;
    return var(f, resolve_name(*f.routine, name));
}

void Interp::resolve(Routine& scope, Expr& e) {
    if (e.kind == EK::Var) e.slot = resolve_name(scope, e.name);
    for (auto& k : e.kids) resolve(scope, *k);
    for (auto& a : e.args)
        if (a.value) resolve(scope, *a.value);
    for (auto& s : e.subs) {
        if (s.lo) resolve(scope, *s.lo);
        if (s.hi) resolve(scope, *s.hi);
        if (s.step) resolve(scope, *s.step);
    }
}

void Interp::resolve(Routine& scope, Block& b) {
    for (auto& s : b) {
        for (ExprP* e : {&s->target, &s->value, &s->cond, &s->from, &s->to, &s->step, &s->index})
            if (*e) resolve(scope, **e);
        for (auto& a : s->args)
            if (a.value) resolve(scope, *a.value);
        resolve(scope, s->body);
        resolve(scope, s->else_body);
        for (auto& arm : s->arms) {
            resolve(scope, *arm.label);
            resolve(scope, arm.body);
        }
        if (s->kind == SK::Common)
            for (auto& w : s->words) resolve_name(scope, w);
    }
}

ZOL_VPTR Interp::sysvar(const std::string& name, bool must_exist) {
    ZOL_VPTR v = sys_vars().find(name);
    if (!v && must_exist) raise(kMsgGeneric, {"Attempt to reference undefined system variable: " + name + "."});
    return v;
}

// ---------------------------------------------------------------- places
namespace {

// Where an assignment stores: a whole variable, or selected elements.
struct Place {
    ZOL_VPTR var = nullptr;
    bool sysvar = false;
    int type = 0;
    ZOL_SREF sdef = nullptr;
    ZOL_MEMINT elt = 0;
    std::vector<UCHAR*> addrs;
    std::vector<ZOL_MEMINT> dims;
    Val hold;  // pins the heap variable the place lies in
};

std::string expr_text(const Expr& e) {
    switch (e.kind) {
        case EK::Var:
        case EK::SysVar: return e.name;
        case EK::Field: return expr_text(*e.kids[0]) + "." + e.name;
        case EK::Subscript: return expr_text(*e.kids[0]) + "[...]";
        case EK::Deref: return "*" + expr_text(*e.kids[0]);
        default: return "<expression>";
    }
}

}  // namespace

// Elements of a place as addresses (whole variables are expanded).
static void expand(Place& p, const std::string& what) {
    if (!p.var) return;
    ZOL_VARIABLE& v = *p.var;
    if (!is_defined(v)) raise(kMsgUndefVar, {what});
    if (v.type == ZOL_TYP_OBJREF && is_scalar(v)) {
        // Instance data of an object (self.tag).
        ZOL_HVID id = v.value.hvid;
        p.var = instance_data(id, what);
        p.hold = Val::borrow_heap(p.var, id);
        expand(p, what);
        return;
    }
    if ((v.flags & ZOL_V_CONST)) raise(kMsgReadOnly, {what});
    Elems e = elems_of(v);
    p.type = e.type;
    p.sdef = e.sdef;
    p.elt = e.elt;
    p.addrs.resize(e.n);
    for (ZOL_MEMINT i = 0; i < e.n; ++i) p.addrs[i] = e.data + i * e.elt;
    p.dims.assign(e.dims, e.dims + e.n_dim);
    p.var = nullptr;
}

static std::vector<SubVal> eval_subs(Interp& in, const Expr& e) {
    std::vector<SubVal> subs;
    for (auto& s : e.subs) {
        SubVal v;
        v.kind = s.kind;
        if (s.kind == Sub::Index) {
            Val x = in.eval(*s.lo);
            if (!is_scalar(*x)) {
                Val c = converted(std::move(x), ZOL_TYP_LONG64);
                ZOL_MEMINT n = n_elements(*c);
                auto* d = static_cast<int64_t*>(data_of(*c));
                v.list.assign(d, d + n);
                v.is_list = true;
            } else {
                v.lo = to_int64(*x);
            }
        } else if (s.kind == Sub::Range) {
            v.lo = to_int64(*in.eval(*s.lo));
            if (s.hi)
                v.hi = to_int64(*in.eval(*s.hi));
            else
                v.hi_end = true;
            if (s.step) v.step = to_int64(*in.eval(*s.step));
        }
        subs.push_back(std::move(v));
    }
    return subs;
}

static Place place_of(Interp& in, const Expr& e) {
    Place p;
    switch (e.kind) {
        case EK::Var: p.var = in.var(*in.top, e.slot); return p;
        case EK::SysVar:
            p.var = in.sysvar(e.name, true);
            p.sysvar = true;
            return p;
        case EK::Deref: {
            Val ptr = in.eval(*e.kids[0]);
            if (ptr->type != ZOL_TYP_PTR || !is_scalar(*ptr))
                raise(kMsgGeneric, {"Pointer type required in this context: " + expr_text(*e.kids[0]) + "."});
            p.var = heap_value(ptr->value.hvid, ZOL_TYP_PTR);
            p.hold = Val::borrow_heap(p.var, ptr->value.hvid);
            return p;
        }
        case EK::Subscript: {
            Place b = place_of(in, *e.kids[0]);
            std::string what = expr_text(*e.kids[0]);
            expand(b, what);
            std::vector<SubVal> subs = eval_subs(in, e);
            Selection sel = select(subs, static_cast<int>(b.dims.size()), b.dims.data(), what);
            p.hold = std::move(b.hold);
            p.type = b.type;
            p.sdef = b.sdef;
            p.elt = b.elt;
            p.dims = sel.dims;
            p.addrs.reserve(sel.idx.size());
            for (ZOL_MEMINT i : sel.idx) p.addrs.push_back(b.addrs[i]);
            return p;
        }
        case EK::Field:
        case EK::FieldIdx: {
            Place b = place_of(in, *e.kids[0]);
            std::string what = expr_text(*e.kids[0]);
            expand(b, what);
            if (b.type != ZOL_TYP_STRUCT) raise(kMsgGeneric, {"Expression must be a structure in this context: " + what + "."});
            int ti;
            if (e.kind == EK::Field) {
                ti = tag_index(b.sdef, e.name);
                if (ti < 0) raise(kMsgTagUndef, {e.name, b.sdef->id ? b.sdef->id->name : "<Anonymous>"});
            } else {
                ti = static_cast<int>(to_int64(*in.eval(*e.kids[1])));
                if (ti < 0 || ti >= b.sdef->ntags) raise(kMsgSubscript, {"tag index " + std::to_string(ti)});
            }
            const ZOL_TAG_DEF& t = b.sdef->tags[ti];
            p.hold = std::move(b.hold);
            p.type = t.type;
            p.sdef = t.sdef;
            p.elt = t.elt_len;
            for (UCHAR* a : b.addrs)
                for (ZOL_MEMINT k = 0; k < t.n_elts; ++k) p.addrs.push_back(a + t.offset + k * t.elt_len);
            p.dims.assign(t.dim, t.dim + t.n_dim);
            if (b.addrs.size() > 1 || !b.dims.empty()) {
                if (b.addrs.size() > 1) p.dims.push_back(static_cast<ZOL_MEMINT>(b.addrs.size()));
            }
            return p;
        }
        default: raise(kMsgGeneric, {"Expression cannot be assigned to."});
    }
}

void Interp::assign(const Expr& target, Val value) {
    if (!is_defined(*value)) raise(kMsgUndefVar, {"<expression>"});
    if (target.kind == EK::Var && !target.paren) {
        ZOL_VPTR dst = var(*top, target.slot);
        if (dst == value.get()) return;
        if (plain_number(*dst) && plain_number(*value)) {
            // Nothing to free or to take over: the number is copied.
            copy_number(*dst, *value);
            return;
        }
        if (dst->flags & ZOL_V_CONST) raise(kMsgReadOnly, {target.name});
        if (value.owned())
            move_value(*dst, *value);
        else
            copy_value(*dst, *value);
        return;
    }
    if (target.kind == EK::Var || target.kind == EK::SysVar || target.kind == EK::Deref) {
        Place p = place_of(*this, target);
        ZOL_VPTR dst = p.var;
        if (dst == value.get()) return;
        if (dst->flags & ZOL_V_CONST) raise(kMsgReadOnly, {expr_text(target)});
        if (p.sysvar) {
            // A system variable keeps its type.
            if (is_struct(*dst) != is_struct(*value) ||
                (is_struct(*dst) && !struct_same_layout(dst->value.s.sdef, value->value.s.sdef)))
                raise(kMsgGeneric, {"Conflicting data structures: " + target.name + "."});
            if (!is_struct(*dst) && value->type != dst->type) value = converted(std::move(value), dst->type);
        }
        if (value.owned())
            move_value(*dst, *value);
        else
            copy_value(*dst, *value);
        if (p.sysvar) sysvar_changed(target.name);
        return;
    }
    if (target.kind == EK::Subscript && target.subs.size() == 1 && target.subs[0].kind == Sub::Index &&
        is_array(*value) && n_elements(*value) > 1) {
        // a[i] = array stores the array from element i on.
        Val iv = eval(*target.subs[0].lo);
        if (is_scalar(*iv)) {
            int64_t i = to_int64(*iv);
            Place b = place_of(*this, *target.kids[0]);
            std::string what = expr_text(*target.kids[0]);
            expand(b, what);
            int64_t n = n_elements(*value);
            if (i < 0 || i + n > static_cast<int64_t>(b.addrs.size()))
                raise(kMsgSubscript, {what + ": " + std::to_string(n) + " elements from index " + std::to_string(i) +
                                      " do not fit in " + std::to_string(b.addrs.size())});
            std::vector<UCHAR*> addrs(b.addrs.begin() + i, b.addrs.begin() + i + n);
            store_elements(b.type, b.sdef, addrs, *value, expr_text(target));
            return;
        }
    }
    Place p = place_of(*this, target);
    store_elements(p.type, p.sdef, p.addrs, *value, expr_text(target));
}

// ---------------------------------------------------------------- expressions
Val converted(Val v, int type) {
    if (v->type == type) return v;
    ZOL_VPTR c = convert(v.get(), type);
    if (c == v.get()) return v;
    return Val::own(c);
}

Val element_copy(const ZOL_VARIABLE& v, ZOL_MEMINT index) {
    Elems e = elems_of(const_cast<ZOL_VARIABLE&>(v));
    if (index < 0 || index >= e.n) raise(kMsgSubscript, {std::to_string(index)});
    return gather(e.type, e.sdef, e.elt, {e.data + index * e.elt}, {});
}

static Val eval_array_lit(Interp& in, const Expr& e) {
    std::vector<Val> vals;
    vals.reserve(e.kids.size());
    bool nested = true;
    for (auto& k : e.kids) {
        vals.push_back(in.eval(*k));
        if (!is_defined(*vals.back())) raise(kMsgUndefVar, {expr_text(*k)});
        if (k->kind != EK::ArrayLit) nested = false;
    }
    int type = vals[0]->type;
    ZOL_SREF sdef = is_struct(*vals[0]) ? vals[0]->value.s.sdef : nullptr;
    for (auto& v : vals) {
        if (is_struct(*v) != (sdef != nullptr)) raise(kMsgGeneric, {"Structures and other values cannot be mixed in an array."});
        if (sdef) {
            if (!struct_same_layout(sdef, v->value.s.sdef)) raise(kMsgGeneric, {"Conflicting structures in an array."});
            continue;
        }
        if ((type == ZOL_TYP_PTR || type == ZOL_TYP_OBJREF || v->type == ZOL_TYP_PTR || v->type == ZOL_TYP_OBJREF) &&
            v->type != type)
            raise(kMsgGeneric, {"Pointers and object references cannot be mixed with other types in an array."});
        if (v->type == ZOL_TYP_STRING || type == ZOL_TYP_STRING)
            type = ZOL_TYP_STRING;
        else
            type = promote(type, v->type);
    }
    std::vector<ZOL_MEMINT> dims;
    ZOL_MEMINT total = 0;
    if (nested) {
        ZOL_ARRAY* a0 = array_of(*vals[0]);
        for (auto& v : vals) {
            ZOL_ARRAY* a = array_of(*v);
            bool same = a && a0 && a->n_dim == a0->n_dim;
            for (int i = 0; same && i < a->n_dim; ++i) same = a->dim[i] == a0->dim[i];
            if (!same) raise(kMsgGeneric, {"Unable to concatenate arrays of different shapes."});
        }
        dims.assign(a0->dim, a0->dim + a0->n_dim);
        if (dims.size() >= ZOL_MAX_ARRAY_DIM) raise(kMsgGeneric, {"Arrays have at most 8 dimensions."});
        dims.push_back(static_cast<ZOL_MEMINT>(vals.size()));
        total = a0->n_elts * static_cast<ZOL_MEMINT>(vals.size());
    } else {
        for (auto& v : vals) total += n_elements(*v);
        dims = {total};
    }
    Val r = Val::temp();
    UCHAR* out = make_array(*r, type, static_cast<int>(dims.size()), dims.data(), sdef);
    ZOL_MEMINT elt = sdef ? sdef->length : type_size(type);
    ZOL_MEMINT at = 0;
    for (auto& v : vals) {
        Val c = sdef ? std::move(v) : converted(std::move(v), type);
        ZOL_MEMINT n = n_elements(*c);
        copy_elements(type, sdef, out + at * elt, data_of(*c), n);
        at += n;
    }
    return r;
}

static Val eval_struct_lit(Interp& in, const Expr& e) {
    std::vector<Val> vals;
    for (auto& k : e.kids) {
        vals.push_back(in.eval(*k));
        if (!is_defined(*vals.back())) raise(kMsgUndefVar, {expr_text(*k)});
    }
    ZOL_SREF sdef = nullptr;
    if (!e.name.empty() && e.tags.empty() && e.inherits.empty()) {
        sdef = find_struct(e.name);
        if (!sdef) {
            ZOL_CLASS* c = in.class_for(e.name);
            sdef = c ? c->sdef : find_struct(e.name);
        }
        if (!sdef) raise(kMsgStructDef, {"structure " + e.name + " is not defined."});
    } else if (e.cache && e.cache_kind == 1 && e.name.empty()) {
        sdef = static_cast<ZOL_SREF>(const_cast<void*>(e.cache));
    }
    std::vector<TagSpec> specs;
    for (size_t i = 0; i < e.tags.size(); ++i) {
        TagSpec s;
        s.name = e.tags[i];
        const ZOL_VARIABLE& v = *vals[i];
        s.type = v.type;
        if (is_struct(v)) {
            s.type = ZOL_TYP_STRUCT;
            s.sdef = v.value.s.sdef;
            if (!is_scalar_struct(v)) {
                ZOL_ARRAY* a = array_of(v);
                s.dims.assign(a->dim, a->dim + a->n_dim);
            }
        } else if (is_array(v)) {
            ZOL_ARRAY* a = array_of(v);
            s.dims.assign(a->dim, a->dim + a->n_dim);
        }
        specs.push_back(std::move(s));
    }
    if (sdef && e.name.empty()) {
        // The cached anonymous layout still fits when every tag matches.
        bool fits = sdef->ntags == static_cast<int>(specs.size());
        for (int i = 0; fits && i < sdef->ntags; ++i) {
            const ZOL_TAG_DEF& t = sdef->tags[i];
            fits = t.type == specs[i].type && t.sdef == specs[i].sdef && t.n_dim == static_cast<int>(specs[i].dims.size());
            for (int d = 0; fits && d < t.n_dim; ++d) fits = t.dim[d] == specs[i].dims[d];
        }
        if (!fits) sdef = nullptr;
    }
    if (!sdef && !e.inherits.empty()) {
        // A class: the parents' tags come first (the core lays them out).
        for (auto& parent : e.inherits)
            if (!in.class_for(parent)) raise(kMsgStructDef, {"inherited structure " + parent + " is not defined."});
        if (e.name.empty()) raise(kMsgStructDef, {"INHERITS needs a named structure."});
        sdef = define_class(e.name, specs, e.inherits)->sdef;
        for (auto& s : specs)
            if (tag_index(sdef, s.name) < 0)
                raise(kMsgStructDef, {"tag " + s.name + " is not part of structure " + e.name + "."});
    }
    if (!sdef) {
        if (!e.name.empty()) {
            ZOL_SREF existing = find_struct(e.name);
            sdef = existing ? existing : define_struct(e.name, specs);
            if (existing) {
                // An existing definition: the tags given must be among its tags.
                for (auto& s : specs)
                    if (tag_index(existing, s.name) < 0)
                        raise(kMsgStructDef, {"tag " + s.name + " is not part of structure " + e.name + "."});
            }
        } else {
            sdef = anon_struct(specs);
            e.cache = sdef;
            e.cache_kind = 1;
        }
    }
    Val r = Val::temp();
    ZOL_MEMINT one = 1;
    UCHAR* data = make_array(*r, ZOL_TYP_STRUCT, 1, &one, sdef);
    for (size_t i = 0; i < e.tags.size(); ++i) {
        int ti = tag_index(sdef, e.tags[i]);
        const ZOL_TAG_DEF& t = sdef->tags[ti];
        std::vector<UCHAR*> addrs;
        for (ZOL_MEMINT k = 0; k < t.n_elts; ++k) addrs.push_back(data + t.offset + k * t.elt_len);
        store_elements(t.type, t.sdef, addrs, *vals[i], e.tags[i]);
    }
    return r;
}

Val tag_value(const ZOL_VARIABLE& sv, int ti) {
    ZOL_SREF sdef = sv.value.s.sdef;
    const ZOL_TAG_DEF& t = sdef->tags[ti];
    Elems el = elems_of(const_cast<ZOL_VARIABLE&>(sv));
    std::vector<UCHAR*> addrs;
    for (ZOL_MEMINT i = 0; i < el.n; ++i)
        for (ZOL_MEMINT k = 0; k < t.n_elts; ++k) addrs.push_back(el.data + i * el.elt + t.offset + k * t.elt_len);
    std::vector<ZOL_MEMINT> dims(t.dim, t.dim + t.n_dim);
    if (el.n > 1) dims.push_back(el.n);
    return gather(t.type, t.sdef, t.elt_len, addrs, dims);
}

static Val eval_field(Interp& in, const Expr& e) {
    Val base = in.eval(*e.kids[0]);
    ZOL_VARIABLE* sv = base.get();
    Val hold;
    if (sv->type == ZOL_TYP_OBJREF && is_scalar(*sv)) {
        ZOL_HVID id = sv->value.hvid;
        sv = instance_data(id, expr_text(*e.kids[0]));
        hold = Val::borrow_heap(sv, id);  // the tag index below may run code
    }
    if (!is_struct(*sv)) raise(kMsgGeneric, {"Expression must be a structure in this context: " + expr_text(*e.kids[0]) + "."});
    ZOL_SREF sdef = sv->value.s.sdef;
    int ti;
    if (e.kind == EK::Field) {
        ti = tag_index(sdef, e.name);
        if (ti < 0) raise(kMsgTagUndef, {e.name, sdef->id ? sdef->id->name : "<Anonymous>"});
    } else {
        ti = static_cast<int>(to_int64(*in.eval(*e.kids[1])));
        if (ti < 0 || ti >= sdef->ntags) raise(kMsgSubscript, {"tag index " + std::to_string(ti)});
    }
    const ZOL_TAG_DEF& t = sdef->tags[ti];
    Elems el = elems_of(*sv);
    std::vector<UCHAR*> addrs;
    addrs.reserve(el.n * t.n_elts);
    for (ZOL_MEMINT i = 0; i < el.n; ++i)
        for (ZOL_MEMINT k = 0; k < t.n_elts; ++k) addrs.push_back(el.data + i * el.elt + t.offset + k * t.elt_len);
    std::vector<ZOL_MEMINT> dims(t.dim, t.dim + t.n_dim);
    if (el.n > 1) dims.push_back(el.n);
    return gather(t.type, t.sdef, t.elt_len, addrs, dims);
}

static Val eval_subscript(Interp& in, const Expr& e) {
    Val base = in.eval(*e.kids[0]);
    std::string what = expr_text(*e.kids[0]);
    if (!is_defined(*base)) raise(kMsgUndefVar, {what});
    Elems el = elems_of(*base);
    // Fast path: one scalar index into a plain array.
    if (e.subs.size() == 1 && e.subs[0].kind == Sub::Index && el.type != ZOL_TYP_STRUCT) {
        Val x = in.eval(*e.subs[0].lo);
        if (is_scalar(*x)) {
            int64_t i = to_int64(*x);
            if (i < 0 || i >= el.n)
                raise(kMsgSubscript, {what + " index " + std::to_string(i) + " of " + std::to_string(el.n) + " elements"});
            return gather(el.type, nullptr, el.elt, {el.data + i * el.elt}, {});
        }
    }
    std::vector<SubVal> subs = eval_subs(in, e);
    Selection sel = select(subs, el.n_dim, el.dims, what);
    std::vector<UCHAR*> addrs;
    addrs.reserve(sel.idx.size());
    for (ZOL_MEMINT i : sel.idx) addrs.push_back(el.data + i * el.elt);
    if (sel.dims.empty() && subs.size() == 1 && subs[0].is_list) sel.dims = {static_cast<ZOL_MEMINT>(addrs.size())};
    return gather(el.type, el.sdef, el.elt, addrs, sel.dims);
}

const ZOL_VARIABLE* Interp::peek_scalar(const Expr& e, ZOL_VARIABLE& tmp) {
    switch (e.kind) {
        case EK::Var: {
            ZOL_VPTR v = var(*top, e.slot);
            return is_defined(*v) && !(v->flags & ZOL_V_NOT_SCALAR) ? v : nullptr;
        }
        case EK::Int:
            tmp = ZOL_VARIABLE{};
            tmp.type = e.itype;
            tmp.value.ul64 = e.ival;
            return &tmp;
        case EK::Real:
            tmp = ZOL_VARIABLE{};
            tmp.type = e.itype;
            if (e.itype == ZOL_TYP_FLOAT)
                tmp.value.f = static_cast<float>(e.dval);
            else
                tmp.value.d = e.dval;
            return &tmp;
        default: return nullptr;
    }
}

Val Interp::deref(const Expr& e, bool must_be_defined) {
    Val p = eval(*e.kids[0]);
    if (p->type != ZOL_TYP_PTR || !is_scalar(*p))
        raise(kMsgGeneric, {"Pointer type required in this context: " + expr_text(*e.kids[0]) + "."});
    ZOL_VARIABLE* v = heap_value(p->value.hvid, ZOL_TYP_PTR);
    if (must_be_defined && !is_defined(*v)) raise(kMsgUndefVar, {"<PtrHeapVar" + std::to_string(p->value.hvid) + ">"});
    // Pinned: code run before the value is used may free the heap variable.
    return Val::borrow_heap(v, p->value.hvid);
}

Val Interp::eval(const Expr& e) {
    if (e.kind > EK::SysVar && stack_exhausted()) too_deep();
    switch (e.kind) {
        case EK::Int: {
            ZOL_ALLTYPES v{};
            v.ul64 = e.ival;  // little-endian: the low bytes are the narrower types
            return make_scalar(e.itype, v);
        }
        case EK::Real: {
            ZOL_ALLTYPES v{};
            if (e.itype == ZOL_TYP_FLOAT)
                v.f = static_cast<float>(e.dval);
            else
                v.d = e.dval;
            return make_scalar(e.itype, v);
        }
        case EK::Str: return make_string(e.name);
        case EK::Var: {
            ZOL_VPTR v = var(*top, e.slot);
            if (!is_defined(*v)) raise(kMsgUndefVar, {e.name});
            return Val::borrow(v);
        }
        case EK::SysVar: return Val::borrow(sysvar(e.name, true));
        case EK::Unary: {
            Val a = eval(*e.kids[0]);
            return unary_op(e.op, *a);
        }
        case EK::Binary: {
            if (e.op == Op::LAnd || e.op == Op::LOr) {
                bool a = truth(*eval(*e.kids[0]), op_name(e.op));
                if (e.op == Op::LAnd && !a) return make_byte(0);
                if (e.op == Op::LOr && a) return make_byte(1);
                return make_byte(truth(*eval(*e.kids[1]), op_name(e.op)) ? 1 : 0);
            }
            // Literals and scalar variables are read in place (a variable is
            // borrowed either way); anything else is evaluated.
            ZOL_VARIABLE ta, tb;
            const ZOL_VARIABLE* pa = peek_scalar(*e.kids[0], ta);
            Val a = pa ? Val() : eval(*e.kids[0]);
            const ZOL_VARIABLE* pb = peek_scalar(*e.kids[1], tb);
            Val b = pb ? Val() : eval(*e.kids[1]);
            return binary_op(e.op, pa ? *pa : *a, pb ? *pb : *b);
        }
        case EK::Cond: return truth(*eval(*e.kids[0]), "?:") ? eval(*e.kids[1]) : eval(*e.kids[2]);
        case EK::ArrayLit: return eval_array_lit(*this, e);
        case EK::StructLit: return eval_struct_lit(*this, e);
        case EK::Subscript: return eval_subscript(*this, e);
        case EK::Field:
        case EK::FieldIdx: return eval_field(*this, e);
        case EK::Deref: return deref(e, true);
        case EK::Call: return call_function(e);
        case EK::Method: return call_method_expr(e);
    }
    raise(kMsgGeneric, {"Unknown expression."});
}

}  // namespace zol::lang
