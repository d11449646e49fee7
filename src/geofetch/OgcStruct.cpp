// Run-time structure definitions and the filling of their elements.
#include "OgcStruct.h"

#include <cstdio>

// The tag name points into names[row], so the names array must live until the structure has been
// made.
void _ZOL_OgcAddStrucTag(int row, const char* name, ZOL_STRING* names, ZOL_STRUCT_TAG_DEF* tag, void* type,
                         ZOL_MEMINT* dims, UCHAR flags) {
    ZOL_StrStore(&names[row], name);
    tag->name = names[row].s;
    tag->dims = dims;
    tag->type = type;
    tag->flags = flags;
}

// Builds an anonymous structure definition from n tag descriptions. Names, rows and dimensions sit
// in temporaries that are freed only after ZOL_MakeStruct has read them.
ZOL_SREF _ZOL_OgcDefineStruct(const OgcTag* tags, int n) {
    ZOL_VPTR nameVar = nullptr;
    auto* names = reinterpret_cast<ZOL_STRING*>(ZOL_MakeTempVector(ZOL_TYP_STRING, n, 0, &nameVar));
    ZOL_VPTR rowHolder = nullptr, dimHolder = nullptr;
    auto* rows = static_cast<ZOL_STRUCT_TAG_DEF*>(ZOL_GetScratch(&rowHolder, n + 1, sizeof(ZOL_STRUCT_TAG_DEF)));
    auto* dims = static_cast<ZOL_MEMINT*>(ZOL_GetScratch(&dimHolder, 2 * n, sizeof(ZOL_MEMINT)));
    for (int i = 0; i < n; ++i) {
        ZOL_MEMINT* d = nullptr;
        if (tags[i].len > 0) {
            // Each tag owns two entries, the number of dimensions and the length: tag 3 with
            // length 5 uses dims[6] = 1 and dims[7] = 5. A length of 0 leaves d null, which makes
            // the tag a scalar.
            d = dims + 2 * i;
            d[0] = 1;
            d[1] = tags[i].len;
        }
        void* type = tags[i].sub ? static_cast<void*>(tags[i].sub) : reinterpret_cast<void*>(ZOL_TYP_STRING);
        _ZOL_OgcAddStrucTag(i, tags[i].name, names, &rows[i], type, d, 0);
    }
    // The row with the null name marks the end of the list, hence n + 1 rows.
    rows[n] = ZOL_STRUCT_TAG_DEF{nullptr, nullptr, nullptr, 0};
    ZOL_SREF def = ZOL_MakeStruct(nullptr, rows);
    ZOL_Deltmp(nameVar);
    ZOL_Deltmp(rowHolder);
    ZOL_Deltmp(dimHolder);
    return def;
}

// Null text is stored as an empty string.
void _ZOL_OgcSetTagDataStr(int tag, char* elt, ZOL_TAG_DEF* tags, const char* text) {
    ZOL_StrStore(reinterpret_cast<ZOL_STRING*>(elt + tags[tag].offset), text ? text : "");
}

// k must be below the tag's element count; it is not checked here.
void _ZOL_OgcSetTagDataStrArray(int tag, ZOL_MEMINT k, char* elt, ZOL_TAG_DEF* tags, const char* text) {
    ZOL_StrStore(reinterpret_cast<ZOL_STRING*>(elt + tags[tag].offset) + k, text ? text : "");
}

void _ZOL_OgcSetTagDataInt(int tag, char* elt, ZOL_TAG_DEF* tags, ZOL_LONG value) {
    *reinterpret_cast<ZOL_LONG*>(elt + tags[tag].offset) = value;
}

// The count is stored as text, so the tag must be a string. 32 bytes hold the longest value, 20
// characters with its sign.
void _ZOL_OgcSetTagDataCount(int tag, char* elt, ZOL_TAG_DEF* tags, long long n) {
    char text[32];
    snprintf(text, sizeof text, "%lld", n);
    _ZOL_OgcSetTagDataStr(tag, elt, tags, text);
}

// Copies node texts until the list or the tag's room ends: five nodes into three elements store
// the first three. Elements beyond a short list are left untouched.
void _ZOL_OgcSetTagDataList(int tag, char* elt, ZOL_SREF def, const xNodeStr_t* head) {
    const ZOL_TAG_DEF& t = def->tags[tag];
    ZOL_MEMINT room = t.n_dim ? t.n_elts : 1;
    ZOL_MEMINT k = 0;
    for (const xNodeStr_t* n = head; n && k < room; n = n->next, ++k)
        _ZOL_OgcSetTagDataStrArray(tag, k, elt, def->tags, n->text);
}

// An empty list counts as 0.
int _ZOL_OgcNodeCount(const xNodeStr_t* head) {
    int n = 0;
    for (; head; head = head->next) ++n;
    return n;
}
