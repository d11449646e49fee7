// Expressions, subscripts, structure fields and assignment.
#include <cstring>
#include <memory>
#include <vector>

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

// Turns a heap id into its variable. Id 0, an id no longer on the heap and an id of the other kind
// (object against pointer) raise the same error, so callers get a usable variable or an exception.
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
    // heap_value has already raised for an invalid id, so the second lookup finds the entry.
    Class* cls = heap_class(heap_find(id));
    if (!class_native(cls)) return v;
    const Frame* f = interp().top;
    if (f && f->routine) {
        const std::string& name = f->routine->name;
        // Methods are named CLASS::METHOD, and the part before "::" is tested against the object's
        // class chain. For an object of class B that inherits A, code in both B::X and A::Y
        // passes, while a plain routine has no "::" and is refused.
        size_t sep = name.find("::");
        if (sep != std::string::npos && class_isa(cls, std::string_view(name).substr(0, sep))) return v;
    }
    raise(kMsgGeneric, {"The instance data of an object of class " + std::string(cls->name->name) +
                        " can only be used by the methods of its class: " + what + "."});
}

// Element k of an index array of an integer type.
inline int64_t index_at(const void* p, int type, ZOL_MEMINT k) {
    // LONG64 is the default case. A ULONG64 value too large for int64_t turns negative here, so
    // the range checks reject it.
    switch (type) {
        case ZOL_TYP_BYTE: return static_cast<const uint8_t*>(p)[k];
        case ZOL_TYP_INT: return static_cast<const int16_t*>(p)[k];
        case ZOL_TYP_UINT: return static_cast<const uint16_t*>(p)[k];
        case ZOL_TYP_LONG: return static_cast<const int32_t*>(p)[k];
        case ZOL_TYP_ULONG: return static_cast<const uint32_t*>(p)[k];
        case ZOL_TYP_ULONG64: return static_cast<int64_t>(static_cast<const uint64_t*>(p)[k]);
        default: return static_cast<const int64_t*>(p)[k];
    }
}

// The first value seeds both ends, so n must be at least 1. The type is fixed by the template,
// which keeps the switch in index_range out of the loop.
template <class T>
void index_range_of(const void* p, ZOL_MEMINT n, int64_t& lo, int64_t& hi) {
    const T* v = static_cast<const T*>(p);
    int64_t a = static_cast<int64_t>(v[0]), b = a;
    for (ZOL_MEMINT k = 1; k < n; ++k) {
        int64_t x = static_cast<int64_t>(v[k]);
        a = x < a ? x : a;
        b = x > b ? x : b;
    }
    lo = a;
    hi = b;
}

// Smallest and largest of n (at least one) index values.
void index_range(const void* p, int type, ZOL_MEMINT n, int64_t& lo, int64_t& hi) {
    switch (type) {
        case ZOL_TYP_BYTE: return index_range_of<uint8_t>(p, n, lo, hi);
        case ZOL_TYP_INT: return index_range_of<int16_t>(p, n, lo, hi);
        case ZOL_TYP_UINT: return index_range_of<uint16_t>(p, n, lo, hi);
        case ZOL_TYP_LONG: return index_range_of<int32_t>(p, n, lo, hi);
        case ZOL_TYP_ULONG: return index_range_of<uint32_t>(p, n, lo, hi);
        case ZOL_TYP_ULONG64: return index_range_of<uint64_t>(p, n, lo, hi);
        default: return index_range_of<int64_t>(p, n, lo, hi);
    }
}

// One evaluated subscript. An index array of integers is read where it
// lies (others are converted to LONG64 first); keep holds what list
// points into.
struct SubVal {
    Sub::Kind kind = Sub::Index;
    // For a single index, lo is the index. For a range, lo and hi are both inclusive and step may
    // be negative.
    int64_t lo = 0, hi = 0, step = 1;
    // Set for a range without an upper end. The end becomes n - 1 in apply, where the size of the
    // dimension is known.
    bool hi_end = false;
    bool is_list = false;
    bool borrowed = false;  // list lies in a variable's data
    const void* list = nullptr;
    int list_type = ZOL_TYP_LONG64;
    ZOL_MEMINT n_list = 0;
    std::shared_ptr<void> keep;
    int64_t at(ZOL_MEMINT k) const { return index_at(list, list_type, k); }
};

// The index array copied out of the variable it lies in.
void own_list(SubVal& s) {
    // The order matters: at() reads through list and list_type, so both are replaced after the
    // loop, and keep last, because dropping the old holder may release the data being read.
    auto v = std::make_shared<std::vector<int64_t>>(s.n_list);
    for (ZOL_MEMINT k = 0; k < s.n_list; ++k) (*v)[k] = s.at(k);
    s.list = v->data();
    s.list_type = ZOL_TYP_LONG64;
    s.keep = v;
    s.borrowed = false;
}

// Both ranges are half open, so blocks that merely touch do not overlap. A null lo means there is
// no data to compare with.
bool overlaps(const void* p, ZOL_MEMINT bytes, const UCHAR* lo, const UCHAR* hi) {
    auto a = reinterpret_cast<uintptr_t>(p);
    return lo && a < reinterpret_cast<uintptr_t>(hi) && reinterpret_cast<uintptr_t>(lo) < a + uintptr_t(bytes);
}

// One run of a view: n steps of stride bytes, or the index values idx (of
// the integer type itype) times stride. dim is the dimension of the view
// it belongs to.
struct Axis {
    // Several axes may share one dim, when the elements of a dimension do not lie in a single even
    // run.
    ZOL_MEMINT n;
    int64_t stride;
    const void* idx;
    int itype;
    int dim;
    // With stride 8 and index values 2, 0, 1 the offsets are 16, 0 and 8 bytes; without idx they
    // would be 0, 8 and 16.
    int64_t at(ZOL_MEMINT k) const { return stride * (idx ? index_at(idx, itype, k) : k); }
};

// Selected elements, addressed where they lie: base plus one offset per
// axis, the first axis varying fastest (no axis has length 1). dims is the
// shape a further subscript or the result sees; empty = scalar.
struct View {
    // A view owns no elements: it is valid as long as the variable it was made from keeps its
    // data. A 3 x 2 LONG array is seen as the axes (3 steps of 4 bytes) and (2 steps of 12 bytes)
    // with dims 3, 2.
    int type = 0;
    ZOL_SREF sdef = nullptr;
    ZOL_MEMINT elt = 0;
    UCHAR* base = nullptr;
    std::vector<Axis> axes;
    std::vector<ZOL_MEMINT> dims;
    // Holders of index arrays and offset tables that the axes point into; a view derived from this
    // one has to take them over.
    std::vector<std::shared_ptr<void>> keep;
    const UCHAR* root_lo = nullptr;  // the data of the variable the elements lie in
    const UCHAR* root_hi = nullptr;
    // The product over the axes, so a view without axes has one element.
    ZOL_MEMINT count() const {
        ZOL_MEMINT n = 1;
        for (auto& a : axes) n *= a.n;
        return n;
    }
};

// Every element of a value, in order.
View whole(ZOL_VARIABLE& v) {
    View w;
    w.type = v.type;
    if (is_struct(v)) w.sdef = v.value.s.sdef;
    w.base = static_cast<UCHAR*>(data_of(v));
    ZOL_MEMINT n = n_elements(v);
    if (is_array(v)) {
        ZOL_ARRAY* a = array_of(v);
        w.elt = a->elt_len;
        w.dims.assign(a->dim, a->dim + a->n_dim);
    } else {
        w.elt = type_size(v.type);
    }
    int64_t st = w.elt;
    for (size_t d = 0; d < w.dims.size(); ++d) {
        // A dimension of length 1 gets no axis but stays in dims. For a 3 x 1 x 2 LONG array the
        // axes are 3 steps of 4 bytes in dimension 0 and 2 steps of 12 bytes in dimension 2.
        if (w.dims[d] > 1) w.axes.push_back({w.dims[d], st, nullptr, 0, static_cast<int>(d)});
        st *= w.dims[d];
    }
    w.root_lo = w.base;
    w.root_hi = w.base + n * w.elt;
    return w;
}

// The inner loop of walk for an axis of index values. With the index type as a template parameter,
// the switch on it runs once per pass and not once per element.
template <class T, class F>
void walk_indices(UCHAR* outer, const Axis& a, F& f) {
    const T* idx = static_cast<const T*>(a.idx);
    for (ZOL_MEMINT k = 0; k < a.n; ++k) f(outer + a.stride * static_cast<int64_t>(idx[k]));
}

// Calls f with the address of every element of v, in order.
template <class F>
void walk(const View& v, F&& f) {
    size_t na = v.axes.size();
    if (na == 0) {
        f(v.base);
        return;
    }
    const Axis& a0 = v.axes[0];
    std::vector<ZOL_MEMINT> pos(na, 0);
    // Adds up the offsets of all axes but the first, which the inner loops cover.
    auto outer_at = [&] {
        UCHAR* o = v.base;
        for (size_t j = 1; j < na; ++j) o += v.axes[j].at(pos[j]);
        return o;
    };
    UCHAR* outer = outer_at();
    for (;;) {
        if (!a0.idx) {
            for (ZOL_MEMINT k = 0; k < a0.n; ++k) f(outer + a0.stride * k);
        } else {
            switch (a0.itype) {
                case ZOL_TYP_BYTE: walk_indices<uint8_t>(outer, a0, f); break;
                case ZOL_TYP_INT: walk_indices<int16_t>(outer, a0, f); break;
                case ZOL_TYP_UINT: walk_indices<uint16_t>(outer, a0, f); break;
                case ZOL_TYP_LONG: walk_indices<int32_t>(outer, a0, f); break;
                case ZOL_TYP_ULONG: walk_indices<uint32_t>(outer, a0, f); break;
                case ZOL_TYP_ULONG64: walk_indices<uint64_t>(outer, a0, f); break;
                default: walk_indices<int64_t>(outer, a0, f); break;
            }
        }
        // Counts like an odometer: the second axis advances first, and one that wraps to 0 carries
        // into the next. When all have wrapped, or there is just one axis, d reaches na and the
        // walk is done.
        size_t d = 1;
        for (; d < na; ++d) {
            if (++pos[d] < v.axes[d].n) break;
            pos[d] = 0;
        }
        if (d == na) return;
        outer = outer_at();
    }
}

// Offset of position pos of a dimension made of the axes g.
int64_t offset_in(const std::vector<Axis>& g, ZOL_MEMINT pos) {
    // Splits pos into one digit per axis, the first axis being the lowest digit. With axes of 3
    // steps of 4 bytes and 2 steps of 12 bytes, position 4 gives 4 % 3 = 1 and 4 / 3 = 1, so 4 +
    // 12 = 16 bytes. Without axes the offset is 0.
    int64_t o = 0;
    for (auto& a : g) {
        o += a.at(pos % a.n);
        pos /= a.n;
    }
    return o;
}

// The view's elements picked by subscripts: one subscript on a
// multi-dimensional view counts the elements in order; dimensions beyond
// the view's have size 1. what names the base in errors.
template <class What>
View apply(const View& b, const std::vector<SubVal>& subs, What what) {
    // Works through the subscripts in order. A single position moves out.base, while several
    // positions add an axis, so no element is touched or copied here. Dimensions beyond the last
    // subscript stay at position 0, since none of their axes are taken over.
    std::vector<ZOL_MEMINT> dims = b.dims;
    bool flat = subs.size() == 1 && dims.size() > 1;
    if (flat) dims = {b.count()};  // one subscript: the elements in order
    if (dims.empty()) dims = {1};   // a scalar is a one-element array here
    View out;
    out.type = b.type;
    out.sdef = b.sdef;
    out.elt = b.elt;
    out.base = b.base;
    out.keep = b.keep;
    out.root_lo = b.root_lo;
    out.root_hi = b.root_hi;
    bool any_range = false;
    ZOL_MEMINT total = 1;
    std::vector<Axis> g;
    for (size_t d = 0; d < subs.size(); ++d) {
        // A subscript beyond the view's dimensions meets size 1, so index 0 is the one it can use.
        ZOL_MEMINT n = d < dims.size() ? dims[d] : 1;
        const SubVal& s = subs[d];
        auto check = [&](int64_t i) {
            if (i < 0 || i >= n)
                raise(kMsgSubscript, {what() + " index " + std::to_string(i) + " in dimension " + std::to_string(d + 1) +
                                      " of size " + std::to_string(n)});
        };
        // The axes of this dimension, runs that continue each other merged.
        g.clear();
        if (d < dims.size())
            for (const Axis& a : b.axes)
                if (flat || a.dim == static_cast<int>(d)) {
                    // For a whole 3 x 2 LONG array under one subscript, the axes 3 steps of 4 and
                    // 2 steps of 12 bytes join, since 12 = 4 * 3, into 6 steps of 4. That makes
                    // the dimension plain and saves an offset table.
                    if (!g.empty() && !g.back().idx && !a.idx && a.stride == g.back().stride * g.back().n)
                        g.back().n *= a.n;
                    else
                        g.push_back(a);
                }
        // One evenly spaced run: a position becomes an address by a single multiplication.
        bool plain = g.size() == 1 && !g[0].idx;
        int dim = static_cast<int>(d);
        // Byte offsets of the positions picked, for dimensions of several runs.
        auto offsets = [&](ZOL_MEMINT count, auto pos) {
            auto offs = std::make_shared<std::vector<int64_t>>(count);
            for (ZOL_MEMINT k = 0; k < count; ++k) (*offs)[k] = offset_in(g, pos(k));
            // The table already holds bytes, hence the stride of 1. It is pushed to keep because
            // the axis stores a bare pointer into it.
            out.axes.push_back({count, 1, offs->data(), ZOL_TYP_LONG64, dim});
            out.keep.push_back(offs);
        };
        ZOL_MEMINT picked;
        if (s.is_list) {
            int64_t lo, hi;
            index_range(s.list, s.list_type, s.n_list, lo, hi);
            // The least and greatest values settle the usual case without a branch per element;
            // the slower loop runs when an error is certain.
            if (lo < 0 || hi >= n)  // the first one out of range is named
                for (ZOL_MEMINT k = 0; k < s.n_list; ++k) check(s.at(k));
            any_range = true;
            picked = s.n_list;
            // A single pick moves the base instead of adding an axis, because no axis may have
            // length 1. any_range is already set, so the result remains a one-element array and
            // not a scalar.
            if (picked == 1) {
                out.base += offset_in(g, s.at(0));
            } else if (g.empty()) {
                // No axis means the dimension has size 1, so each index in the list has passed the
                // check as 0: the same element is repeated with stride 0.
                out.axes.push_back({picked, 0, nullptr, 0, dim});
            } else if (plain) {
                // The index array itself serves as the axis, without a copy, so its holder has to
                // travel with the view.
                out.axes.push_back({picked, g[0].stride, s.list, s.list_type, dim});
                out.keep.push_back(s.keep);
            } else {
                offsets(picked, [&s](ZOL_MEMINT k) { return s.at(k); });
            }
        } else if (s.kind == Sub::Index) {
            check(s.lo);
            picked = 1;
            out.base += offset_in(g, s.lo);
        } else if (s.kind == Sub::All) {
            any_range = true;
            picked = n;
            for (Axis a : g) {
                // Relabelled because the axes may come from several dimensions of b when one
                // subscript covers them all.
                a.dim = dim;
                out.axes.push_back(a);
            }
        } else {
            int64_t lo = s.lo, hi = s.hi_end ? n - 1 : s.hi, step = s.step;
            if (step == 0) raise(kMsgSubscript, {what() + ": range step of 0"});
            check(lo);
            check(hi);
            if ((step > 0 && lo > hi) || (step < 0 && lo < hi))
                raise(kMsgSubscript, {what() + ": range " + std::to_string(lo) + ":" + std::to_string(hi) + " is empty"});
            // Computed unsigned, so that neither the difference nor the negation of the smallest
            // step can overflow. For 5:0:-2 the span is 5 and by is 2, so 5 / 2 + 1 = 3 positions
            // are picked: 5, 3 and 1.
            uint64_t span = step > 0 ? uint64_t(hi) - uint64_t(lo) : uint64_t(lo) - uint64_t(hi);
            uint64_t by = step > 0 ? uint64_t(step) : 0 - uint64_t(step);
            picked = static_cast<ZOL_MEMINT>(span / by + 1);
            any_range = true;
            if (picked == 1) {
                out.base += offset_in(g, lo);
            } else if (plain) {
                // picked > 1: |step| < n, so the stride stays inside the data
                out.base += g[0].stride * lo;
                // On a LONG vector of 10 elements, 1:7:3 picks 6 / 3 + 1 = 3 elements: the base
                // moves by 4 bytes and the stride becomes 12, which reaches elements 1, 4 and 7.
                out.axes.push_back({picked, g[0].stride * step, nullptr, 0, dim});
            } else {
                offsets(picked, [lo, step](ZOL_MEMINT k) { return lo + k * step; });
            }
        }
        // Index lists may repeat elements, so the result can be larger than the source and its
        // size has to be checked.
        if (__builtin_mul_overflow(total, picked, &total)) raise(kMsgNoMem, {"array too large"});
        out.dims.push_back(picked);
    }
    // Single indices leave dimensions of 1; trailing ones are dropped
    // (a[1,*] of a 3 x 2 array is 1 x 2, a[*,1] has 3 elements).
    if (!any_range)
        out.dims.clear();
    else
        while (out.dims.size() > 1 && out.dims.back() == 1) out.dims.pop_back();
    if (out.dims.size() > ZOL_MAX_ARRAY_DIM) out.dims.resize(ZOL_MAX_ARRAY_DIM);
    return out;
}

// The tag t of every element of b: the tag's own dimensions, then one of
// b's elements when there are several.
View field_view(const View& b, const ZOL_TAG_DEF& t) {
    // For 5 structures with a tag of 3 floats the result is 3 x 5: the tag's axis varies fastest
    // and the structures follow. The root range stays that of the whole variable, so overlap tests
    // still see all of its data.
    View out;
    out.type = t.type;
    out.sdef = t.sdef;
    out.elt = t.elt_len;
    out.base = b.base + t.offset;
    out.keep = b.keep;
    out.root_lo = b.root_lo;
    out.root_hi = b.root_hi;
    int64_t st = t.elt_len;
    for (int d = 0; d < t.n_dim; ++d) {
        if (t.dim[d] > 1) out.axes.push_back({t.dim[d], st, nullptr, 0, d});
        st *= t.dim[d];
    }
    out.dims.assign(t.dim, t.dim + t.n_dim);
    ZOL_MEMINT nb = b.count();
    // However many dimensions b has, its elements form one dimension behind the tag's own; their
    // axes share that number.
    if (nb > 1) {
        for (Axis a : b.axes) {
            a.dim = t.n_dim;
            out.axes.push_back(a);
        }
        out.dims.push_back(nb);
    }
    return out;
}

// Types whose bytes can be copied as they are. Strings and structures go through copy_elements and
// free_elements instead.
bool plain_type(int type) { return type != ZOL_TYP_STRING && type != ZOL_TYP_STRUCT; }

// With the size known at compile time the memcpy can become a plain load and store. out must have
// room for v.count() elements.
template <size_t N>
void copy_out(const View& v, UCHAR* out) {
    walk(v, [&](const UCHAR* a) {
        std::memcpy(out, a, N);
        out += N;
    });
}

// A scalar copy of the element of type (not a structure) at p.
Val scalar_at(int type, const UCHAR* p) {
    Val r = Val::temp();
    if (type == ZOL_TYP_STRING) {
        set_string(*r, str_view(*reinterpret_cast<const ZOL_STRING*>(p)));
    } else {
        // Cleared first and then filled with just the bytes of the type, so the unused rest of the
        // union is defined. memcpy also places no demand on the alignment of p.
        ZOL_ALLTYPES x{};
        std::memcpy(&x, p, type_size(type));
        set_scalar(*r, type, x);
    }
    return r;
}

// A new value holding copies of the view's elements; dims empty = scalar.
Val gather(const View& v, const std::vector<ZOL_MEMINT>& dims) {
    // The product of dims must equal v.count(), because the array is sized by dims and filled by
    // the walk. A structure is kept in an array even when it is single, so empty dims give an
    // array of one there.
    if (dims.empty() && v.type != ZOL_TYP_STRUCT) return scalar_at(v.type, v.base);
    Val r = Val::temp();
    ZOL_MEMINT one = 1;
    UCHAR* out = dims.empty() ? make_array(*r, v.type, 1, &one, v.sdef)
                              : make_array(*r, v.type, static_cast<int>(dims.size()), dims.data(), v.sdef);
    if (plain_type(v.type)) {
        switch (v.elt) {
            case 1: copy_out<1>(v, out); return r;
            case 2: copy_out<2>(v, out); return r;
            case 4: copy_out<4>(v, out); return r;
            case 8: copy_out<8>(v, out); return r;
            case 16: copy_out<16>(v, out); return r;
            // An element size without its own case falls through to the general copy below.
            default: break;
        }
    }
    walk(v, [&](const UCHAR* a) {
        copy_elements(v.type, v.sdef, out, a, 1);
        out += v.elt;
    });
    return r;
}

// A single structure is held as a one-element array, so it cannot be told apart from an array of
// one structure.
bool is_scalar_struct(const ZOL_VARIABLE& v) {
    ZOL_ARRAY* a = array_of(v);
    return a && a->n_dim == 1 && a->dim[0] == 1;
}

// Stores value into the view's elements (a scalar value fills all).
template <class What>
void store_elements(const View& v, const ZOL_VARIABLE& value, What what) {
    // Checks run first, then conversion, then the count, and the elements are written last, so an
    // error raised by these checks leaves the target as it was.
    if (!is_defined(value)) raise(kMsgUndefVar, {"<expression>"});
    int type = v.type;
    ZOL_SREF sdef = v.sdef;
    ZOL_VPTR src = const_cast<ZOL_VPTR>(&value);
    ZOL_VPTR conv = src;
    if (type == ZOL_TYP_STRUCT) {
        if (!is_struct(value) || !struct_same_layout(value.value.s.sdef, sdef))
            raise(kMsgGeneric, {"Conflicting structures in assignment to " + what() + "."});
    } else {
        if (is_struct(value)) raise(kMsgBadType, {"STRUCT in assignment to " + what()});
        conv = convert(src, type);
    }
    // convert returns its argument when no conversion is needed, and that one still belongs to the
    // caller. A new temporary is freed on each way out, including the errors below.
    struct Free {
        ZOL_VPTR v, src;
        ~Free() {
            if (v != src) free_temp(v);
        }
    } guard{conv, src};
    ZOL_MEMINT n = n_elements(*conv);
    const UCHAR* d = static_cast<const UCHAR*>(data_of(*conv));
    ZOL_MEMINT elt = type == ZOL_TYP_STRUCT ? sdef->length : type_size(type);
    ZOL_MEMINT count = v.count();
    // One value fills all elements; otherwise the counts must match. Shapes are not compared, so 6
    // values fit a 3 x 2 selection.
    if (n != 1 && n != count)
        raise(kMsgGeneric, {"Array dimensions do not match in assignment to " + what() + ": " + std::to_string(n) +
                            " values for " + std::to_string(count) + " elements."});
    // Values lying in the data stored into are copied first: the store may
    // overwrite what it has still to read (a[[2,1,0]] = a).
    Val copy;
    if (n > 1 && overlaps(d, n * elt, v.root_lo, v.root_hi)) {
        copy = Val::temp();
        copy_value(*copy, *conv);
        d = static_cast<const UCHAR*>(data_of(*copy));
    }
    bool plain = plain_type(type);
    ZOL_MEMINT i = 0;
    walk(v, [&](UCHAR* a) {
        const UCHAR* s = d + (n == 1 ? 0 : i * elt);
        ++i;
        // An element stored onto itself is skipped. For a string or a structure, freeing the old
        // contents would destroy the source before it is copied.
        if (s == a) return;
        if (plain) {
            std::memcpy(a, s, size_t(elt));
        } else {
            // The old string or structure contents are released before the copy takes their place.
            free_elements(type, sdef, a, 1);
            copy_elements(type, sdef, a, s, 1);
        }
    });
}

}  // namespace

// Equal lists of tags share one definition: the key joins the name, type, nested definition and
// dimensions of each tag. Nested structures are compared by address. The map is allocated once and
// not destroyed, so definitions stay usable during program exit.
ZOL_SREF anon_struct(const std::vector<TagSpec>& tags) {
    static auto* cache = new std::map<std::string, ZOL_SREF>();
    std::string key;
    for (auto& t : tags) {
        key += upper_str(t.name) + ":" + std::to_string(t.type) + ":" + std::to_string(reinterpret_cast<uintptr_t>(t.sdef));
        for (auto d : t.dims) key += "," + std::to_string(d);
        key += ";";
    }
    // Creates an empty entry for a new key. If define_struct raises, the entry stays null and the
    // next call tries again.
    ZOL_SREF& s = (*cache)[key];
    if (!s) s = define_struct("", tags);
    return s;
}

// ---------------------------------------------------------------- variables
ZOL_VPTR Frame::new_own() {
    // The fixed block is used up first. Later variables go to a deque, where adding at the end
    // leaves the addresses of existing elements valid; the frame's slots hold such addresses.
    if (own_used < own_size) return &own_block[own_used++];
    if (!own_extra) own_extra = std::make_unique<std::deque<ZOL_VARIABLE>>();
    own_extra->emplace_back();
    std::memset(&own_extra->back(), 0, sizeof(ZOL_VARIABLE));
    return &own_extra->back();
}

// Tells a variable stored in the frame itself from one its slots merely point at, by address
// alone.
bool Frame::owns(const ZOL_VARIABLE* v) const {
    if (own_size && v >= &own_block[0] && v < &own_block[0] + own_size) return true;
    if (own_extra)
        for (auto& o : *own_extra)
            if (&o == v) return true;
    return false;
}

ZOL_VPTR Interp::bind_var(Frame& f, int slot) {
    // The routine's list of locals may have grown since the frame was made, so the slots are
    // brought up to its present length. New ones are null until they are bound.
    if (slot >= static_cast<int>(f.slots.size())) f.slots.resize(f.routine->locals.size(), nullptr);
    // Main-level variables live in a table shared by name and outlast the frame; a routine's
    // variables get storage in the frame.
    if (f.main) {
        f.slots[slot] = main_vars().find_or_create(f.routine->locals[slot]);
    } else {
        f.slots[slot] = f.new_own();
    }
    return f.slots[slot];
}

// Slots are handed out in order of first appearance and names are just appended, so numbers
// already stored in expressions stay right. Names are compared exactly.
int Interp::resolve_name(Routine& r, const std::string& name) {
    for (size_t i = 0; i < r.locals.size(); ++i)
        if (r.locals[i] == name) return static_cast<int>(i);
    r.locals.push_back(name);
    return static_cast<int>(r.locals.size() - 1);
}

ZOL_VPTR Interp::lookup_var(Frame& f, const std::string& name, bool create) {
    for (size_t i = 0; i < f.routine->locals.size(); ++i)
        if (f.routine->locals[i] == name) return var(f, static_cast<int>(i));
    // Without create an unknown name leaves the routine's locals unchanged.
    if (!create) return nullptr;
    return var(f, resolve_name(*f.routine, name));
}

// Gives each variable in the tree its slot, which eval and place_of use without looking at names
// again. The parts of a subscript are optional and are tested before they are followed.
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

// Returns null just when the name is missing and must_exist is false.
ZOL_VPTR Interp::sysvar(const std::string& name, bool must_exist) {
    ZOL_VPTR v = sys_vars().find(name);
    if (!v && must_exist) raise(kMsgGeneric, {"Attempt to reference undefined system variable: " + name + "."});
    return v;
}

// ---------------------------------------------------------------- places
namespace {

// Where an assignment stores: a whole variable, or selected elements.
struct Place {
    // Either var is set, for a whole variable, or view describes the elements; expand turns the
    // first form into the second.
    ZOL_VPTR var = nullptr;
    bool sysvar = false;
    View view;
    Val hold;  // pins the heap variable the place lies in
};

// Builds the name shown in error messages without evaluating anything, so a subscript is
// shortened: a[3].b reads a[...].b.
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

// Whether evaluating e may run routines (which may change any variable).
bool runs_code(const Expr& e) {
    // A structure literal counts as well, since evaluating one can go through class_for.
    if (e.kind == EK::Call || e.kind == EK::Method || e.kind == EK::StructLit) return true;
    for (auto& k : e.kids)
        if (runs_code(*k)) return true;
    for (auto& a : e.args)
        if (a.value && runs_code(*a.value)) return true;
    for (auto& s : e.subs)
        for (const ExprP* x : {&s.lo, &s.hi, &s.step})
            if (*x && runs_code(**x)) return true;
    return false;
}

// Looks at the subscripts alone: eval_subscript has evaluated the base by the time it asks.
bool subs_run_code(const Expr& e) {
    for (auto& s : e.subs)
        for (const ExprP* x : {&s.lo, &s.hi, &s.step})
            if (*x && runs_code(**x)) return true;
    return false;
}

// What a target's subscripts, pointers and tag indices evaluated to, in
// order. When they may run code, they are all evaluated first (collect;
// index arrays copied out of variables) and the place is found from them
// after (replay): the code may replace any data on the way.
struct TargetValues {
    struct Item {
        std::vector<SubVal> subs;
        ZOL_VPTR heap = nullptr;  // a pointer's heap variable, pinned by hold
        Val hold;
        int64_t tag = 0;
    };
    std::vector<Item> items;
    // Position of the replay, which must be set back to 0 before each one.
    size_t next = 0;
    // keep makes borrowed index arrays be copied out, collect evaluates without looking at the
    // base's data, and replay reads the recorded items instead of evaluating.
    bool keep = false, collect = false, replay = false;
    const Expr* pre_for = nullptr;  // the subscript whose first index is pre
    Val pre;
    // Items are matched by order alone, so place_of has to call this at the same nodes in the same
    // order in both passes. The reference returned is good until the next item is added.
    Item& add() {
        if (replay) return items[next++];
        items.emplace_back();
        return items.back();
    }
};

SubVal index_sub(Val x, bool keep) {
    SubVal v;
    if (is_scalar(*x)) {
        v.lo = to_int64(*x);
        return v;
    }
    // An integer array keeps its type and may stay where it lies; other types, such as DOUBLE,
    // become a LONG64 temporary.
    Val c = type_is_integer(x->type) ? std::move(x) : converted(std::move(x), ZOL_TYP_LONG64);
    v.is_list = true;
    v.list = data_of(*c);
    v.list_type = c->type;
    v.n_list = n_elements(*c);
    // Noted before c is moved away. Just a borrowed list can be changed by later code or by the
    // store itself, so just that one may need own_list.
    v.borrowed = !c.owned();
    v.keep = std::make_shared<Val>(std::move(c));
    if (keep && v.borrowed) own_list(v);
    return v;
}

// Evaluates from left to right, and within a range lower end, upper end, step. pre supplies a
// first index the caller has already evaluated, so that its side effects do not happen twice.
std::vector<SubVal> eval_subs(Interp& in, const Expr& e, bool keep, Val* pre = nullptr) {
    std::vector<SubVal> subs;
    subs.reserve(e.subs.size());
    for (auto& s : e.subs) {
        SubVal v;
        if (s.kind == Sub::Index) {
            if (pre && subs.empty())
                v = index_sub(std::move(*pre), keep);
            else
                v = index_sub(in.eval(*s.lo), keep);
        } else if (s.kind == Sub::Range) {
            v.lo = to_int64(*in.eval(*s.lo));
            if (s.hi)
                v.hi = to_int64(*in.eval(*s.hi));
            else
                v.hi_end = true;
            if (s.step) v.step = to_int64(*in.eval(*s.step));
        }
        // Set last, because index_sub returns a fresh SubVal of kind Index.
        v.kind = s.kind;
        subs.push_back(std::move(v));
    }
    return subs;
}

}  // namespace

// The elements of a place (a whole variable is taken as a view of all).
static void expand(Place& p, const Expr& at) {
    if (!p.var) return;
    ZOL_VARIABLE& v = *p.var;
    if (!is_defined(v)) raise(kMsgUndefVar, {expr_text(at)});
    // An object reference leads to the object's instance data. This comes before the read-only
    // test, so a read-only reference does not protect the data it refers to; the second call tests
    // the flag of the data itself.
    if (v.type == ZOL_TYP_OBJREF && is_scalar(v)) {
        // Instance data of an object (self.tag).
        ZOL_HVID id = v.value.hvid;
        p.var = instance_data(id, expr_text(at));
        p.hold = Val::borrow_heap(p.var, id);
        expand(p, at);
        return;
    }
    if ((v.flags & ZOL_V_CONST)) raise(kMsgReadOnly, {expr_text(at)});
    p.view = whole(v);
    p.var = nullptr;
}

// Works from the innermost base outwards: each level gets the place of its base and narrows it. tv
// decides whether subscripts, pointers and tag indices are evaluated on the spot, merely recorded,
// or taken from an earlier recording.
static Place place_of(Interp& in, const Expr& e, TargetValues& tv) {
    Place p;
    switch (e.kind) {
        case EK::Var: p.var = in.var(*in.top, e.slot); return p;
        case EK::SysVar:
            p.var = in.sysvar(e.name, true);
            p.sysvar = true;
            return p;
        case EK::Deref: {
            TargetValues::Item& it = tv.add();
            if (tv.replay) {
                // The heap variable found first, even if freed meanwhile.
                p.var = it.heap;
                // The pin moves to the first place replayed; a later replay finds the pointer but
                // no pin. That first place therefore has to live until the last use.
                p.hold = std::move(it.hold);
                return p;
            }
            Val ptr = in.eval(*e.kids[0]);
            if (ptr->type != ZOL_TYP_PTR || !is_scalar(*ptr))
                raise(kMsgGeneric, {"Pointer type required in this context: " + expr_text(*e.kids[0]) + "."});
            ZOL_HVID id = ptr->value.hvid;
            p.var = heap_value(id, ZOL_TYP_PTR);
            p.hold = Val::borrow_heap(p.var, id);
            // While collecting, the pin goes into the item, so the heap variable outlasts code run
            // by subscripts further out.
            if (tv.collect) {
                it.heap = p.var;
                it.hold = std::move(p.hold);
            }
            return p;
        }
        case EK::Subscript: {
            Place b = place_of(in, *e.kids[0], tv);
            // While collecting, the base is not expanded: its data may still be replaced by code
            // that a later subscript runs.
            if (!tv.collect) expand(b, *e.kids[0]);
            size_t at = tv.replay ? tv.next : tv.items.size();
            TargetValues::Item& it = tv.add();
            if (!tv.replay) it.subs = eval_subs(in, e, tv.keep, &e == tv.pre_for ? &tv.pre : nullptr);
            if (tv.collect) return p;
            std::vector<SubVal>& subs = tv.items[at].subs;
            // An index array lying in the data stored into is copied (a[a] = x).
            for (auto& s : subs)
                if (s.borrowed && overlaps(s.list, s.n_list * type_size(s.list_type), b.view.root_lo, b.view.root_hi))
                    own_list(s);
            p.view = apply(b.view, subs, [&] { return expr_text(*e.kids[0]); });
            p.hold = std::move(b.hold);
            return p;
        }
        case EK::Field:
        case EK::FieldIdx: {
            Place b = place_of(in, *e.kids[0], tv);
            if (tv.collect) {
                // The base has been handled first, so its items precede this one, as they do on
                // replay.
                if (e.kind == EK::FieldIdx) tv.add().tag = to_int64(*in.eval(*e.kids[1]));
                return p;
            }
            expand(b, *e.kids[0]);
            if (b.view.type != ZOL_TYP_STRUCT)
                raise(kMsgGeneric, {"Expression must be a structure in this context: " + expr_text(*e.kids[0]) + "."});
            ZOL_SREF sdef = b.view.sdef;
            int ti;
            if (e.kind == EK::Field) {
                ti = tag_index(sdef, e.name);
                if (ti < 0) raise(kMsgTagUndef, {e.name, sdef->id ? sdef->id->name : "<Anonymous>"});
            } else {
                TargetValues::Item& it = tv.add();
                if (!tv.replay) it.tag = to_int64(*in.eval(*e.kids[1]));
                ti = static_cast<int>(it.tag);
                if (ti < 0 || ti >= sdef->ntags) raise(kMsgSubscript, {"tag index " + std::to_string(ti)});
            }
            p.view = field_view(b.view, sdef->tags[ti]);
            p.hold = std::move(b.hold);
            return p;
        }
        default: raise(kMsgGeneric, {"Expression cannot be assigned to."});
    }
}

// The place a target names.
static Place target_place(Interp& in, const Expr& target, TargetValues& tv) {
    // Without calls one pass is enough. For a[f()] = 1, where f replaces a, the first pass runs f
    // and the second looks at a as f left it.
    if (!runs_code(target)) return place_of(in, target, tv);
    tv.keep = tv.collect = true;
    place_of(in, target, tv);
    tv.collect = false;
    tv.replay = true;
    tv.next = 0;
    return place_of(in, target, tv);
}

// a[i] or m[i, j] = number, the indices literals or variables: the element
// is addressed at once. False leaves the store (and its errors) to the
// general path; nothing has been evaluated then.
static bool store_number(Interp& in, const Expr& target, const ZOL_VARIABLE& value) {
    if (target.kids[0]->kind != EK::Var || !type_is_numeric(value.type) || target.subs.size() > ZOL_MAX_ARRAY_DIM)
        return false;
    // All conditions are tested before the one write at the end, so returning false leaves the
    // target untouched.
    ZOL_VPTR v = in.var(*in.top, target.kids[0]->slot);
    if (!is_array(*v) || !type_is_numeric(v->type) || (v->flags & ZOL_V_CONST)) return false;
    const ZOL_ARRAY* a = array_of(*v);
    bool flat = target.subs.size() == 1;
    ZOL_MEMINT off = 0, stride = 1;
    for (size_t d = 0; d < target.subs.size(); ++d) {
        const Sub& s = target.subs[d];
        if (s.kind != Sub::Index) return false;
        // Receives the value when the index is a literal; a variable is read where it lies.
        ZOL_VARIABLE tmp;
        const ZOL_VARIABLE* x = in.peek_scalar(*s.lo, tmp);
        if (!x || !type_is_numeric(x->type)) return false;
        int64_t i = to_int64(*x);
        // One subscript runs over all elements, and a subscript beyond the array's dimensions has
        // size 1.
        ZOL_MEMINT n = flat ? a->n_elts : d < static_cast<size_t>(a->n_dim) ? a->dim[d] : 1;
        if (i < 0 || i >= n) return false;
        // In a 3 x 2 array, m[1,1] gives 1 and then 1 + 1 * 3 = 4, the fifth element.
        off += i * stride;
        stride *= n;
    }
    convert_elements(value.type, data_of(value), v->type, a->data + off * a->elt_len, 1);
    return true;
}

// a[i] = array: the array stored from element i of the base on.
static void store_run(Place& b, const Expr& base, const Expr& target, int64_t i, const ZOL_VARIABLE& value) {
    expand(b, base);
    int64_t n = n_elements(value), size = b.view.count();
    // Written as size - n so that i + n cannot overflow. With 10 elements, 3 values fit from index
    // 7 but not from index 8.
    if (i < 0 || n > size || i > size - n)
        raise(kMsgSubscript, {expr_text(base) + ": " + std::to_string(n) + " elements from index " +
                              std::to_string(i) + " do not fit in " + std::to_string(size)});
    std::vector<SubVal> run(1);
    run[0].kind = Sub::Range;
    run[0].lo = i;
    // The upper end of a range is inclusive.
    run[0].hi = i + n - 1;
    store_elements(apply(b.view, run, [&] { return expr_text(base); }), value, [&] { return expr_text(target); });
}

// Tries the cheap cases first: a whole variable, then one numeric element, then the general store
// through a Place. An owned value is moved into a whole variable, a borrowed one copied.
void Interp::assign(const Expr& target, Val value) {
    if (!is_defined(*value)) raise(kMsgUndefVar, {"<expression>"});
    if (target.kind == EK::Var && !target.paren) {
        ZOL_VPTR dst = var(*top, target.slot);
        // A variable assigned to itself is left alone.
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
        TargetValues tv;
        Place p = place_of(*this, target, tv);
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
        // Called after the store, so the new value is in place by then.
        if (p.sysvar) sysvar_changed(target.name);
        return;
    }
    if (target.kind == EK::Subscript && plain_number(*value) && store_number(*this, target, *value)) return;
    // A borrowed value survives code run by the target's subscripts.
    if (!value.owned() && runs_code(target)) value = std::move(value).owned_copy();
    TargetValues tv;
    // For example a[2] = [7,8,9] sets elements 2, 3 and 4. The index has to be evaluated to tell
    // this from an index array, and it is evaluated before the base is located.
    if (target.kind == EK::Subscript && target.subs.size() == 1 && target.subs[0].kind == Sub::Index &&
        is_array(*value) && n_elements(*value) > 1) {
        // a[i] = array stores the array from element i on.
        Val iv = eval(*target.subs[0].lo);
        if (is_scalar(*iv)) {
            int64_t i = to_int64(*iv);
            const Expr& base = *target.kids[0];
            TargetValues btv;
            Place b = target_place(*this, base, btv);
            store_run(b, base, target, i, *value);
            return;
        }
        // An index array: evaluated once, used by the general store.
        tv.pre_for = &target;
        tv.pre = std::move(iv);
    }
    Place p = target_place(*this, target, tv);
    store_elements(p.view, *value, [&] { return expr_text(target); });
}

// target op= value. Subscripts, pointers and tag indices that run code
// are evaluated once for the read and the store.
void Interp::assign_op(const Expr& target, Op op, Val value) {
    // Falls into three cases: a pointer found through code, a target that is harmless to evaluate
    // twice, and an element whose subscripts run code. The last is recorded once and then replayed
    // for the read and for the store.
    bool element = target.kind == EK::Subscript || target.kind == EK::Field || target.kind == EK::FieldIdx;
    if (target.kind == EK::Deref && runs_code(target)) {
        // *p[f()] += x: the pointer is found once.
        Val cur = deref(target, true);
        Val v = binary_op(op, *cur, *value);
        if (!is_defined(*v)) raise(kMsgUndefVar, {"<expression>"});
        ZOL_VPTR dst = cur.get();
        if (dst == v.get()) return;
        if (dst->flags & ZOL_V_CONST) raise(kMsgReadOnly, {expr_text(target)});
        if (v.owned())
            move_value(*dst, *v);
        else
            copy_value(*dst, *v);
        return;
    }
    // No code runs in such a target, so reading it and then assigning to it does not repeat any
    // side effect.
    if (!element || !runs_code(target)) {
        Val cur = eval(target);
        assign(target, binary_op(op, *cur, *value));
        return;
    }
    if (!value.owned()) value = std::move(value).owned_copy();
    TargetValues tv;
    tv.keep = tv.collect = true;
    place_of(*this, target, tv);
    tv.collect = false;
    tv.replay = true;
    tv.next = 0;
    // place_of records the base before the subscript, so the last item belongs to the target's own
    // subscript when one_index is set.
    const TargetValues::Item& last = tv.items.back();
    bool one_index = target.kind == EK::Subscript && target.subs.size() == 1 && target.subs[0].kind == Sub::Index;
    Place b;  // holds the pinned heap variables until the store
    if (one_index && !last.subs[0].is_list) {
        // One index out of range is reported as a read reports it.
        const Expr& base = *target.kids[0];
        b = place_of(*this, base, tv);
        expand(b, base);
        int64_t i = last.subs[0].lo, n = b.view.count();
        if (b.view.type != ZOL_TYP_STRUCT && (i < 0 || i >= n))
            raise(kMsgSubscript, {expr_text(base) + " index " + std::to_string(i) + " of " + std::to_string(n) + " elements"});
        // Back to the first item, since the lookup of the base has consumed part of the recording.
        tv.next = 0;
    }
    Place p = place_of(*this, target, tv);
    std::vector<ZOL_MEMINT> dims = p.view.dims;
    if (one_index && dims.empty() && last.subs[0].is_list) dims = {p.view.count()};
    Val v = binary_op(op, *gather(p.view, dims), *value);
    if (!is_defined(*v)) raise(kMsgUndefVar, {"<expression>"});
    tv.next = 0;
    // An array result goes into consecutive elements, as in a plain assignment: with a[2] equal to
    // 10, adding [1,2,3] to it stores 11, 12 and 13 in elements 2, 3 and 4.
    if (one_index && !last.subs[0].is_list && is_array(*v) && n_elements(*v) > 1) {
        const Expr& base = *target.kids[0];
        Place c = place_of(*this, base, tv);
        store_run(c, base, target, last.subs[0].lo, *v);
        return;
    }
    Place q = place_of(*this, target, tv);
    store_elements(q.view, *v, [&] { return expr_text(target); });
}

// ---------------------------------------------------------------- expressions
Val converted(Val v, int type) {
    // A value that already has the type is passed through with its ownership unchanged; otherwise
    // the result is an owned temporary.
    if (v->type == type) return v;
    ZOL_VPTR c = convert(v.get(), type);
    if (c == v.get()) return v;
    return Val::own(c);
}

// For a structure the view of the whole array is moved to the element and stripped of its axes.
// gather then copies that one structure into an array of one.
Val element_copy(const ZOL_VARIABLE& v, ZOL_MEMINT index) {
    if (index < 0 || index >= n_elements(v)) raise(kMsgSubscript, {std::to_string(index)});
    if (!is_struct(v)) return scalar_at(v.type, static_cast<const UCHAR*>(data_of(v)) + index * type_size(v.type));
    View w = whole(const_cast<ZOL_VARIABLE&>(v));
    w.base += index * w.elt;
    w.axes.clear();
    return gather(w, {});
}

static Val eval_array_lit(Interp& in, const Expr& e) {
    std::vector<Val> vals;
    vals.reserve(e.kids.size());
    // When each element is itself an array literal, the parts are stacked along a new last
    // dimension: [[1,2,3],[4,5,6]] is 3 x 2. Otherwise all are joined into one vector, so [a, 5]
    // with 3 elements in a has 4.
    bool nested = true;
    for (auto& k : e.kids) {
        vals.push_back(in.eval(*k));
        if (!is_defined(*vals.back())) raise(kMsgUndefVar, {expr_text(*k)});
        if (k->kind != EK::ArrayLit) nested = false;
    }
    // Needs at least one element. The first value starts the search for a common type, and it
    // decides whether this is an array of structures.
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
        // One string turns the whole array into strings; numbers are promoted pair by pair.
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
        // Tested before the new dimension is added, so the parts may have one dimension less than
        // the limit.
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
        // at counts elements, so the byte offset is at * elt. Each part lands behind the one
        // before it.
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
    // Just a name: the structure must exist or be made available through class_for, after which
    // the name is looked up once more.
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
            // A single structure gets no dimensions, although it is stored as an array of one.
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
            // An existing definition wins over the tags written here: it sets their order and
            // types, and the values are converted to it when stored. Tags it has and the literal
            // omits are allowed.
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
    // Tags the literal does not mention keep what make_array put there.
    UCHAR* data = make_array(*r, ZOL_TYP_STRUCT, 1, &one, sdef);
    for (size_t i = 0; i < e.tags.size(); ++i) {
        int ti = tag_index(sdef, e.tags[i]);
        // Describes the one new structure by hand. Type and size stay unset because field_view
        // does not read them.
        View one;
        one.base = data;
        one.root_lo = data;
        one.root_hi = data + sdef->length;
        View tag = field_view(one, sdef->tags[ti]);
        // Converts each value to the type of its tag; a single value given for an array tag fills
        // it.
        store_elements(tag, *vals[i], [&] { return e.tags[i]; });
    }
    return r;
}

// The tag's own dimensions come first, then the elements of sv. ti must be a valid tag index and
// is not checked.
Val tag_value(const ZOL_VARIABLE& sv, int ti) {
    View t = field_view(whole(const_cast<ZOL_VARIABLE&>(sv)), sv.value.s.sdef->tags[ti]);
    return gather(t, t.dims);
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
        // Evaluated after the base, from left to right as written.
        ti = static_cast<int>(to_int64(*in.eval(*e.kids[1])));
        if (ti < 0 || ti >= sdef->ntags) raise(kMsgSubscript, {"tag index " + std::to_string(ti)});
    }
    View t = field_view(whole(*sv), sdef->tags[ti]);
    return gather(t, t.dims);
}

static Val eval_subscript(Interp& in, const Expr& e) {
    Val base = in.eval(*e.kids[0]);
    auto what = [&] { return expr_text(*e.kids[0]); };
    if (!is_defined(*base)) raise(kMsgUndefVar, {what()});
    // Code run by the subscripts may change the base: it is looked at after them.
    bool keep = subs_run_code(e);
    std::vector<SubVal> subs;
    // The common a[i], done without building a view. Structures are left to the general path,
    // which copies them through their definition.
    if (e.subs.size() == 1 && e.subs[0].kind == Sub::Index && base->type != ZOL_TYP_STRUCT) {
        // One scalar index into a plain array.
        Val x = in.eval(*e.subs[0].lo);
        // (the index may have made the base a structure)
        if (is_scalar(*x) && base->type != ZOL_TYP_STRUCT) {
            int64_t i = to_int64(*x);
            if (!is_defined(*base)) raise(kMsgUndefVar, {what()});
            ZOL_MEMINT n = n_elements(*base);
            if (i < 0 || i >= n) raise(kMsgSubscript, {what() + " index " + std::to_string(i) + " of " + std::to_string(n) + " elements"});
            return scalar_at(base->type, static_cast<const UCHAR*>(data_of(*base)) + i * type_size(base->type));
        }
        // The index has been evaluated already and turned out to be an array, so its value is
        // passed on rather than evaluated again.
        subs.push_back(index_sub(std::move(x), keep));
        subs.back().kind = Sub::Index;
    } else {
        subs = eval_subs(in, e, keep);
    }
    if (!is_defined(*base)) raise(kMsgUndefVar, {what()});
    View v = apply(whole(*base), subs, what);
    std::vector<ZOL_MEMINT> dims = v.dims;
    if (dims.empty() && subs.size() == 1 && subs[0].is_list) dims = {v.count()};
    return gather(v, dims);
}

// Gives access to a scalar without making a Val: the variable itself, or tmp filled from a
// literal, so tmp must outlive the result. Null means that nothing was evaluated and the caller
// has to use eval; an undefined variable ends there too, and eval raises the error.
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

// The pointer expression is evaluated once. The result refers to the heap variable itself, not to
// a copy, which is what lets assign_op store through it.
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
    // Kinds ordered after SysVar in EK get the stack check before they recurse, so the place of a
    // kind in that enumeration decides whether it is checked.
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
        // Borrowed, not copied, so a later change to the system variable shows through this value.
        case EK::SysVar: return Val::borrow(sysvar(e.name, true));
        case EK::Unary: {
            Val a = eval(*e.kids[0]);
            return unary_op(e.op, *a);
        }
        case EK::Binary: {
            if (e.op == Op::LAnd || e.op == Op::LOr) {
                // The right operand is evaluated just when the left one does not settle the
                // result, so its side effects and errors may not happen. The result is a byte, 0
                // or 1.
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
        // One of the two branches is evaluated, the other not at all.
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
