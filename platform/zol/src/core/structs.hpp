// Structure definitions: named (registered by case-insensitive name) and
// anonymous, nested, with array tags. Elements are laid out naturally
// aligned: each tag at a multiple of its alignment (8 for strings, pointers
// in them, 64-bit and double types and nested structures with such tags),
// the element length rounded up to the largest alignment.
#pragma once

#include <zol/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zol {

struct TagSpec {
    std::string name;  // any case; stored upper case
    int type = 0;      // ZOL_TYP_*
    ZOL_SREF sdef = nullptr;  // nested definition when type is STRUCT
    std::vector<ZOL_MEMINT> dims;  // empty for a scalar tag
};

// Defines a structure. A named definition that exists already is returned
// when its tags match, else Error kMsgStructDef. An empty name makes an
// anonymous definition.
ZOL_SREF define_struct(std::string_view name, const std::vector<TagSpec>& tags);
ZOL_SREF find_struct(std::string_view name);
// Tags of a C tag table (ends at a NULL name).
std::vector<TagSpec> tags_from_table(const ZOL_STRUCT_TAG_DEF* tags);
int struct_alignment(ZOL_SREF sdef);
// Index of a tag (case-insensitive) or -1.
int tag_index(ZOL_SREF sdef, std::string_view tag);
// True when a and b have the same layout (same tag names, types, dims).
bool struct_same_layout(ZOL_SREF a, ZOL_SREF b);
// Every definition (named and anonymous) made so far; anonymous ones live
// until the core is destroyed.
std::vector<ZOL_SREF> all_structs();
// Finds the definition whose name identifier is id (ZOL_ObjInsertDef).
ZOL_SREF struct_by_ident(const ZOL_IDENT* id);
bool is_struct_def(const void* p);
// What an element holds somewhere, however deeply nested: strings (which
// copying and freeing must visit) and heap references (which HEAP_GC must
// visit). True for a definition the core did not make.
bool struct_has_strings(ZOL_SREF sdef);
bool struct_has_refs(ZOL_SREF sdef);
// Offsets of the strings in one element, or null when there are too many
// to list (then the element must be walked).
const std::vector<ZOL_MEMINT>* struct_string_offsets(ZOL_SREF sdef);

// Calls leaf(tag, offset) for each tag of n elements of sdef (offsets from
// the first element's start), entering a nested structure tag instead where
// enter(its sdef) holds. The walk keeps a list of its own: a structure may
// be nested deeper than the stack allows recursion.
template <class Enter, class Leaf>
void walk_struct_tags(ZOL_SREF sdef, ZOL_MEMINT n, Enter enter, Leaf leaf) {
    struct Level {
        ZOL_SREF sdef;
        ZOL_MEMINT base, n, i;
        int t;
    };
    std::vector<Level> open{{sdef, 0, n, 0, 0}};
    while (!open.empty()) {
        Level& l = open.back();
        if (l.i >= l.n) {
            open.pop_back();
            continue;
        }
        if (l.t >= l.sdef->ntags) {
            ++l.i;
            l.t = 0;
            continue;
        }
        const ZOL_TAG_DEF& tag = l.sdef->tags[l.t++];
        const ZOL_MEMINT at = l.base + l.i * l.sdef->length + tag.offset;
        if (tag.type == ZOL_TYP_STRUCT && tag.sdef && enter(tag.sdef))
            open.push_back({tag.sdef, at, tag.n_elts, 0, 0});  // l is not used after this
        else
            leaf(tag, at);
    }
}

}  // namespace zol
