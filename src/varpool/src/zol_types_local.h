// Minimal stand-in for the core's value types until its headers are available.
#pragma once
#include <cstddef>
#include <cstdint>

// Lays out the values the codec and its tests exchange: the type code in ZOL_VARIABLE decides
// which member of the ZOL_ALLTYPES union is live, and an array is reached through a descriptor
// pointer instead of being held inline.
typedef unsigned char UCHAR;
typedef ptrdiff_t ZOL_MEMINT;
struct ZOL_STRING {
    int32_t slen;
    short stype;
    char *s;
};
struct ZOL_COMPLEX { float r, i; };
struct ZOL_DCOMPLEX { double r, i; };
struct ZOL_ARRAY {
    ZOL_MEMINT elt_len;
    ZOL_MEMINT arr_len;
    ZOL_MEMINT n_elts;
    UCHAR *data;
    UCHAR n_dim;
    UCHAR flags;
    short file_unit;
    ZOL_MEMINT dim[8];
    void (*free_cb)(UCHAR *);
    ZOL_MEMINT offset;
};
// Must stay 16 bytes: memvar.h asserts it, since the segment header stores one value.
union ZOL_ALLTYPES {
    UCHAR c;
    short i;
    int32_t l;
    float f;
    double d;
    ZOL_COMPLEX cmp;
    ZOL_DCOMPLEX dcmp;
    ZOL_STRING str;
    ZOL_ARRAY *arr;
    unsigned short ui;
    uint32_t ul;
    int64_t l64;
    uint64_t ul64;
    uint32_t hvid;
};
struct ZOL_VARIABLE {
    UCHAR type;
    UCHAR flags;
    UCHAR flags2;
    UCHAR pad[5];
    ZOL_ALLTYPES value;
};
typedef ZOL_VARIABLE *ZOL_VPTR;
