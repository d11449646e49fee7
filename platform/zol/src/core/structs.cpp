/*
 * Builds structure definitions from lists of tags, lays them out in memory and keeps them in one
 * registry for the life of the process. tags_from_table turns a C table into TagSpec entries, and
 * define_struct checks these, assigns offsets and registers the result. Each definition points
 * back to its Holder, which carries facts worked out once, such as alignment and where the strings
 * lie. The query functions read those facts, so copying and freeing code need not inspect nested
 * tags each time.
 */
#include "structs.hpp"

#include "errors.hpp"
#include "ident.hpp"
#include "value.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace zol {

namespace {

// def.tags points into the tags vector and def.core at the Holder itself, so a Holder must stay at
// one address and its tags must not change after registration.
struct Holder {
    ZOL_StructDefn def{};
    std::vector<ZOL_TAG_DEF> tags;
    int align = 1;
    bool strings = false, refs = false;
    // Offsets of every string in an element, when there are few: copying
    // and freeing then need not walk the nesting.
    std::vector<ZOL_MEMINT> string_offsets;
    // When true, an empty list means that the element holds no strings. When false, the list is
    // empty because it was given up, and the tags must be walked.
    bool offsets_known = true;
};

constexpr size_t kMaxStringOffsets = 64;

// all owns the Holders and the other members only point to them. Anonymous definitions appear in
// all and known but not in the two name indexes.
struct StructRegistry {
    std::vector<std::unique_ptr<Holder>> all;
    std::map<std::string, Holder*> named;
    std::map<const ZOL_IDENT*, Holder*> by_ident;
    std::set<const void*> known;
};

StructRegistry& reg() {
    static StructRegistry& r = *new StructRegistry;  // never destroyed: variables freed at exit still read their definitions
    return r;
}

Holder* holder_of(ZOL_SREF s) { return s ? static_cast<Holder*>(s->core) : nullptr; }

int type_alignment(int type, ZOL_SREF sdef) {
    switch (type) {
        case ZOL_TYP_STRUCT: return struct_alignment(sdef);
        case ZOL_TYP_STRING: return alignof(ZOL_STRING);
        case ZOL_TYP_COMPLEX: return alignof(ZOL_COMPLEX);
        case ZOL_TYP_DCOMPLEX: return alignof(ZOL_DCOMPLEX);
        // Other types align to their own size, for example 2 for INT and 8 for DOUBLE. UNDEF would
        // give 0, by which align_up would divide, so define_struct rejects it first.
        default: return type_size(type);
    }
}

// Rounds v up to a multiple of a: 5 with alignment 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8.
ZOL_MEMINT align_up(ZOL_MEMINT v, ZOL_MEMINT a) { return (v + a - 1) / a * a; }

}  // namespace

int struct_alignment(ZOL_SREF sdef) {
    Holder* h = holder_of(sdef);
    return h ? h->align : 8;
}

// p is compared by address and never read, so it may be an arbitrary value from a tag table.
bool is_struct_def(const void* p) { return p && reg().known.count(p) != 0; }

std::vector<TagSpec> tags_from_table(const ZOL_STRUCT_TAG_DEF* tags) {
    std::vector<TagSpec> out;
    if (!tags) return out;
    for (const ZOL_STRUCT_TAG_DEF* t = tags; t->name; ++t) {
        TagSpec s;
        s.name = t->name;
        // The type field holds either a small type code or the address of a definition; values up
        // to ZOL_MAX_TYPE are taken as codes. A bare STRUCT code passes here with no definition
        // and is refused by define_struct.
        auto code = reinterpret_cast<uintptr_t>(t->type);
        if (code <= ZOL_MAX_TYPE) {
            s.type = int(code);
        } else if (is_struct_def(t->type)) {
            s.type = ZOL_TYP_STRUCT;
            s.sdef = static_cast<ZOL_SREF>(t->type);
        } else {
            raise(kMsgStructDef, {"tag " + s.name + " has an unknown type"});
        }
        if (t->dims) {
            // dims[0] is the number of dimensions and the extents follow it: {2, 3, 4} describes a
            // 3 by 4 array.
            ZOL_MEMINT n = t->dims[0];
            if (n < 1 || n > ZOL_MAX_ARRAY_DIM) raise(kMsgStructDef, {"tag " + s.name + " has a bad dimension count"});
            for (ZOL_MEMINT i = 1; i <= n; ++i) s.dims.push_back(t->dims[i]);
        }
        out.push_back(std::move(s));
    }
    return out;
}

ZOL_SREF define_struct(std::string_view name, const std::vector<TagSpec>& tags) {
    if (tags.empty()) raise(kMsgStructDef, {"a structure needs at least one tag"});
    // Everything is built in a Holder that is not yet registered, so an error raised on the way
    // frees it and leaves the registry as it was.
    auto h = std::make_unique<Holder>();
    std::set<std::string> seen;
    ZOL_MEMINT cur = 0;
    int max_align = 1;
    for (const TagSpec& t : tags) {
        std::string tname = upper(t.name);
        if (tname.empty()) raise(kMsgStructDef, {"empty tag name"});
        // Names are compared in upper case, so "a" and "A" in one structure are duplicates.
        if (!seen.insert(tname).second) raise(kMsgStructDef, {"duplicate tag " + tname});
        if (!type_valid(t.type) || t.type == ZOL_TYP_UNDEF) raise(kMsgStructDef, {"tag " + tname + " has no type"});
        if (t.type == ZOL_TYP_STRUCT && !is_struct_def(t.sdef))
            raise(kMsgStructDef, {"tag " + tname + " needs a structure definition"});
        if (t.dims.size() > ZOL_MAX_ARRAY_DIM) raise(kMsgStructDef, {"tag " + tname + " has too many dimensions"});
        ZOL_TAG_DEF td{};
        td.id = intern(tname);
        td.type = UCHAR(t.type);
        td.sdef = t.type == ZOL_TYP_STRUCT ? t.sdef : nullptr;
        td.n_dim = UCHAR(t.dims.size());
        ZOL_MEMINT n = 1;
        for (int i = 0; i < ZOL_MAX_ARRAY_DIM; ++i) {
            // Dimensions past the given ones are stored as 1, so a scalar tag comes out with one
            // element.
            ZOL_MEMINT d = i < int(t.dims.size()) ? t.dims[size_t(i)] : 1;
            if (d <= 0) raise(kMsgStructDef, {"tag " + tname + " has a dimension below 1"});
            td.dim[i] = d;
            // The limit is tested by division before multiplying, so n itself cannot overflow.
            if (n > kMaxBytes / d) raise(kMsgStructDef, {"tag " + tname + " is too large"});
            n *= d;
        }
        td.n_elts = n;
        td.elt_len = t.type == ZOL_TYP_STRUCT ? t.sdef->length : type_size(t.type);
        if (t.type == ZOL_TYP_STRING) h->strings = true;
        if (t.type == ZOL_TYP_PTR || t.type == ZOL_TYP_OBJREF) h->refs = true;
        if (t.type == ZOL_TYP_STRUCT) {
            h->strings |= struct_has_strings(t.sdef);
            h->refs |= struct_has_refs(t.sdef);
        }
        int a = type_alignment(t.type, td.sdef);
        max_align = std::max(max_align, a);
        // A BYTE followed by a LONG shows the padding: the BYTE ends at 1, and the LONG, aligned
        // to 4, starts at 4 and ends at 8.
        td.offset = align_up(cur, a);
        if (h->offsets_known && (t.type == ZOL_TYP_STRING || (t.type == ZOL_TYP_STRUCT && struct_has_strings(t.sdef)))) {
            const std::vector<ZOL_MEMINT>* inner = t.type == ZOL_TYP_STRUCT ? struct_string_offsets(t.sdef) : nullptr;
            // per is the number of strings in one element of the tag. A nested definition without
            // a list counts as one more than the limit, which ends the listing here too. It cannot
            // be 0, since only tags that contain strings get this far.
            size_t per = t.type == ZOL_TYP_STRING ? 1 : inner ? inner->size() : kMaxStringOffsets + 1;
            // With 60 offsets already listed and 2 strings per element, (64 - 60) / 2 = 2 more
            // elements fit and a third gives up the whole list.
            if (per > kMaxStringOffsets || size_t(n) > (kMaxStringOffsets - h->string_offsets.size()) / per) {
                h->offsets_known = false;
                h->string_offsets.clear();
            } else {
                for (ZOL_MEMINT k = 0; k < n; ++k) {
                    ZOL_MEMINT at = td.offset + k * td.elt_len;
                    if (inner)
                        for (ZOL_MEMINT o : *inner) h->string_offsets.push_back(at + o);
                    else
                        h->string_offsets.push_back(at);
                }
            }
        }
        cur = td.offset + td.elt_len * n;
        if (cur > kMaxBytes) raise(kMsgStructDef, {"structure is too large"});
        h->tags.push_back(td);
    }
    std::string uname = upper(name);
    auto& r = reg();
    if (!uname.empty()) {
        auto it = r.named.find(uname);
        if (it != r.named.end()) {
            // A matching redefinition returns the pointer already handed out and drops the new
            // Holder. A different one is an error, because variables may already use the old
            // layout.
            Holder* old = it->second;
            bool same = old->tags.size() == h->tags.size();
            for (size_t i = 0; same && i < h->tags.size(); ++i) {
                const ZOL_TAG_DEF &a = old->tags[i], &b = h->tags[i];
                same = a.id == b.id && a.type == b.type && a.n_elts == b.n_elts && a.n_dim == b.n_dim &&
                       (a.type != ZOL_TYP_STRUCT || struct_same_layout(a.sdef, b.sdef));
            }
            if (!same) raise(kMsgStructDef, {"conflicting definition of " + uname});
            return &old->def;
        }
    }
    h->align = max_align;
    h->def.id = uname.empty() ? nullptr : intern(uname);
    h->def.object = nullptr;
    // Rounding the length keeps the next element of an array aligned: a DOUBLE followed by a BYTE
    // ends at 9 and gets length 16.
    h->def.length = align_up(cur, max_align);
    h->def.ntags = int(h->tags.size());
    // This pointer is taken after the last push_back, which could have moved the tags. Moving the
    // unique_ptr into the registry later does not move the Holder.
    h->def.tags = h->tags.data();
    h->def.core = h.get();
    Holder* raw = h.get();
    r.all.push_back(std::move(h));
    r.known.insert(&raw->def);
    if (!uname.empty()) {
        r.named[uname] = raw;
        r.by_ident[raw->def.id] = raw;
    }
    return &raw->def;
}

ZOL_SREF find_struct(std::string_view name) {
    auto it = reg().named.find(upper(name));
    return it == reg().named.end() ? nullptr : &it->second->def;
}

ZOL_SREF struct_by_ident(const ZOL_IDENT* id) {
    auto it = reg().by_ident.find(id);
    return it == reg().by_ident.end() ? nullptr : &it->second->def;
}

int tag_index(ZOL_SREF sdef, std::string_view tag) {
    if (!sdef) return -1;
    // Names are interned, so comparing addresses is enough.
    ZOL_IDENT* id = intern(tag);
    for (int i = 0; i < sdef->ntags; ++i)
        if (sdef->tags[i].id == id) return i;
    return -1;
}

bool struct_has_strings(ZOL_SREF sdef) {
    Holder* h = holder_of(sdef);
    // Without a Holder the answer is true, so that callers look through the tags instead of
    // skipping strings.
    return !h || h->strings;
}

bool struct_has_refs(ZOL_SREF sdef) {
    Holder* h = holder_of(sdef);
    return !h || h->refs;
}

const std::vector<ZOL_MEMINT>* struct_string_offsets(ZOL_SREF sdef) {
    Holder* h = holder_of(sdef);
    return h && h->offsets_known ? &h->string_offsets : nullptr;
}

bool struct_same_layout(ZOL_SREF a, ZOL_SREF b) {
    // Pairs still to compare, walked without recursion: nesting may be deep.
    std::vector<std::pair<ZOL_SREF, ZOL_SREF>> work{{a, b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        // The same definition on both sides needs no comparison, and two null pointers also count
        // as equal.
        if (x == y) continue;
        if (!x || !y || x->ntags != y->ntags || x->length != y->length) return false;
        for (int i = 0; i < x->ntags; ++i) {
            const ZOL_TAG_DEF &s = x->tags[i], &t = y->tags[i];
            if (s.id != t.id || s.type != t.type || s.n_elts != t.n_elts || s.offset != t.offset) return false;
            // Nested definitions are queued rather than compared at once, and the result is true
            // only when the queue runs empty without a mismatch.
            if (s.type == ZOL_TYP_STRUCT) work.emplace_back(s.sdef, t.sdef);
        }
    }
    return true;
}

std::vector<ZOL_SREF> all_structs() {
    std::vector<ZOL_SREF> out;
    for (auto& h : reg().all) out.push_back(&h->def);
    return out;
}

}  // namespace zol
