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
// Nesting depth: 1 for a structure without structure tags.
int struct_depth(ZOL_SREF sdef);

}  // namespace zol
