// Minimal stand-in for the core's value types until its headers are available.
#pragma once
#include <cstdint>

typedef unsigned char UCHAR;
struct ZOL_STRING {
    int32_t slen;
    int16_t stype;
    char *s;
};
struct ZOL_COMPLEX { float r, i; };
struct ZOL_DCOMPLEX { double r, i; };
struct ZOL_ARRAY {
    int64_t elt_len;
    int64_t arr_len;
    int64_t n_elts;
    UCHAR *data;
    int32_t n_dim;
    int64_t dim[8];
};
union ZOL_ALLTYPES {
    UCHAR c;
    int16_t i;
    int32_t l;
    float f;
    double d;
    ZOL_COMPLEX cmp;
    ZOL_DCOMPLEX dcmp;
    ZOL_STRING str;
    ZOL_ARRAY *arr;
    uint16_t ui;
    uint32_t ul;
    int64_t l64;
    uint64_t ul64;
    uint32_t hvid;
};
struct ZOL_VARIABLE {
    UCHAR type;
    UCHAR flags;
    ZOL_ALLTYPES value;
};
typedef ZOL_VARIABLE *ZOL_VPTR;
