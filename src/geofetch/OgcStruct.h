// Anonymous structures defined at run time for the methods' results, and the
// filling of their elements in place (tag offsets and element lengths come
// from the core's definitions).
#pragma once

#include <zol/zol.h>

#include "netfetch/CCurl.h"

// One tag: a text (sub null) or a nested structure; a scalar when len is 0,
// else a one-dimensional array of len elements.
struct OgcTag {
    const char* name;
    ZOL_SREF sub;
    ZOL_MEMINT len;
};

// Fills a tag row, keeping its name in names[row] until the definition is made.
void _ZOL_OgcAddStrucTag(int row, const char* name, ZOL_STRING* names, ZOL_STRUCT_TAG_DEF* tag, void* type,
                         ZOL_MEMINT* dims, UCHAR flags);
// Defines the anonymous structure of n tags.
ZOL_SREF _ZOL_OgcDefineStruct(const OgcTag* tags, int n);

// A structure of scalar text tags.
template <size_t N>
ZOL_SREF _ZOL_OgcDefinePlain(const char* const (&names)[N]) {
    OgcTag tags[N];
    for (size_t i = 0; i < N; ++i) tags[i] = OgcTag{names[i], nullptr, 0};
    return _ZOL_OgcDefineStruct(tags, static_cast<int>(N));
}

// Element k (from 0) of a nested-structure tag of an element.
inline char* _ZOL_OgcTagElt(int tag, ZOL_MEMINT k, char* elt, ZOL_SREF def) {
    const ZOL_TAG_DEF& t = def->tags[tag];
    return elt + t.offset + k * (t.sdef ? t.sdef->length : 0);
}

void _ZOL_OgcSetTagDataStr(int tag, char* elt, ZOL_TAG_DEF* tags, const char* text);
void _ZOL_OgcSetTagDataStrArray(int tag, ZOL_MEMINT k, char* elt, ZOL_TAG_DEF* tags, const char* text);
void _ZOL_OgcSetTagDataInt(int tag, char* elt, ZOL_TAG_DEF* tags, ZOL_LONG value);
// A count as decimal text.
void _ZOL_OgcSetTagDataCount(int tag, char* elt, ZOL_TAG_DEF* tags, long long n);
// The texts of a list, in order, into a text tag of len elements (a scalar
// tag takes the first); one walk along the list.
void _ZOL_OgcSetTagDataList(int tag, char* elt, ZOL_SREF def, const xNodeStr_t* head);
// Number of nodes of a text list.
int _ZOL_OgcNodeCount(const xNodeStr_t* head);

// The WCS and WMS methods build their structures with the same family.
inline constexpr auto& _ZOL_OgcWcsAddStrucTag = _ZOL_OgcAddStrucTag;
inline constexpr auto& _ZOL_OgcWcsSetTagDataStr = _ZOL_OgcSetTagDataStr;
inline constexpr auto& _ZOL_OgcWcsSetTagDataStrArray = _ZOL_OgcSetTagDataStrArray;
inline constexpr auto& _ZOL_OgcWcsSetTagDataInt = _ZOL_OgcSetTagDataInt;
inline constexpr auto& _ZOL_OgcWmsAddStrucTag = _ZOL_OgcAddStrucTag;
inline constexpr auto& _ZOL_OgcWmsSetTagDataStr = _ZOL_OgcSetTagDataStr;
inline constexpr auto& _ZOL_OgcWmsSetTagDataStrArray = _ZOL_OgcSetTagDataStrArray;
inline constexpr auto& _ZOL_OgcWmsSetTagDataInt = _ZOL_OgcSetTagDataInt;

// The texts of records, member by member in tag order, into the elements of
// a nested-structure tag: at most count records along next, at most the
// tag's length (1 for a scalar tag).
template <class R, size_t N>
void _ZOL_OgcFillRecords(int tag, char* elt, ZOL_SREF def, const R* rec, int count, char* R::*const (&members)[N]) {
    const ZOL_TAG_DEF& t = def->tags[tag];
    ZOL_MEMINT room = t.n_dim ? t.n_elts : 1;
    for (ZOL_MEMINT k = 0; rec && k < count && k < room; ++k, rec = rec->next) {
        char* e = _ZOL_OgcTagElt(tag, k, elt, def);
        for (size_t m = 0; m < N; ++m) _ZOL_OgcSetTagDataStr(static_cast<int>(m), e, t.sdef->tags, rec->*members[m]);
    }
}

// One record (no chain) into element 0 of a nested-structure tag.
template <class R, size_t N>
void _ZOL_OgcFillRecord(int tag, char* elt, ZOL_SREF def, const R* rec, char* R::*const (&members)[N]) {
    if (!rec) return;
    const ZOL_TAG_DEF& t = def->tags[tag];
    char* e = _ZOL_OgcTagElt(tag, 0, elt, def);
    for (size_t m = 0; m < N; ++m) _ZOL_OgcSetTagDataStr(static_cast<int>(m), e, t.sdef->tags, rec->*members[m]);
}
