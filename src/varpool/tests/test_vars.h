// Variables built by hand for the codec tests, and a canonical text of a variable
// that the independent peer script prints too.
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "varpool/gmem.h"

// Owns the storage behind a variable. v and arr hold raw pointers into the other members, so a
// TestVar must stay where it was built; the builders hand it out by unique_ptr, which can move
// without moving the object.
struct TestVar {
    ZOL_VARIABLE v{};
    ZOL_ARRAY arr{};
    std::vector<unsigned char> data;
    std::vector<ZOL_STRING> strs;
    std::vector<std::string> texts;
};
using TestVarPtr = std::unique_ptr<TestVar>;

// The value's bytes are copied to the start of the union and the rest stays zero. Nothing checks
// that T has the size that type implies.
template <typename T>
inline TestVarPtr MakeScalar(int type, T value) {
    auto t = std::make_unique<TestVar>();
    t->v.type = static_cast<decltype(t->v.type)>(type);
    std::memcpy(&t->v.value, &value, sizeof value);
    return t;
}

inline TestVarPtr MakeString(const std::string &s) {
    auto t = std::make_unique<TestVar>();
    t->texts = {s};
    t->v.type = 7;
    t->v.value.str.slen = static_cast<int32_t>(s.size());
    // An empty text becomes a null pointer with length 0. Otherwise the pointer leads into the
    // copy in texts, not into the caller's string.
    t->v.value.str.s = s.empty() ? nullptr : t->texts[0].data();
    return t;
}

// Makes v an array over arr and derives the totals: dimensions {2, 3} with 4-byte elements give
// n_elts 6 and arr_len 24. There must be no more dimensions than arr.dim has room for.
inline void SetDims(TestVar &t, const std::vector<int64_t> &dims, int64_t eltLen) {
    t.arr.n_dim = static_cast<decltype(t.arr.n_dim)>(dims.size());
    int64_t n = 1;
    for (size_t i = 0; i < dims.size(); ++i) {
        t.arr.dim[i] = dims[i];
        n *= dims[i];
    }
    t.arr.n_elts = n;
    t.arr.elt_len = eltLen;
    t.arr.arr_len = n * eltLen;
    t.v.flags = 0x04 | 0x10;
    t.v.value.arr = &t.arr;
}

// Array of a numeric type; bytes holds n_elts elements.
inline TestVarPtr MakeArray(int type, const std::vector<int64_t> &dims, const std::vector<unsigned char> &bytes,
                            int64_t eltLen) {
    auto t = std::make_unique<TestVar>();
    t->v.type = static_cast<decltype(t->v.type)>(type);
    SetDims(*t, dims, eltLen);
    t->data = bytes;
    t->arr.data = reinterpret_cast<decltype(t->arr.data)>(t->data.data());
    return t;
}

template <typename T>
inline TestVarPtr MakeTypedArray(int type, const std::vector<int64_t> &dims, const std::vector<T> &values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    int64_t n = 1;
    for (int64_t d : dims) n *= d;
    // The element size comes from the data, so pairs work: four floats over dimension {2} give 16
    // / 2 = 8 bytes. A zero dimension would divide by zero.
    return MakeArray(type, dims, bytes, static_cast<int64_t>(bytes.size()) / n);
}

inline TestVarPtr MakeStringArray(const std::vector<int64_t> &dims, const std::vector<std::string> &texts) {
    auto t = std::make_unique<TestVar>();
    t->v.type = 7;
    t->texts = texts;
    t->strs.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        t->strs[i].slen = static_cast<int32_t>(texts[i].size());
        // Points into t->texts, which is filled before this loop and must not be resized
        // afterwards.
        t->strs[i].s = texts[i].empty() ? nullptr : t->texts[i].data();
    }
    SetDims(*t, dims, sizeof(ZOL_STRING));
    t->arr.data = reinterpret_cast<decltype(t->arr.data)>(t->strs.data());
    return t;
}

inline std::string Hex(const void *p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(p)[i]);
        out += b;
    }
    return out;
}

inline size_t ScalarSize(int type) {
    switch (type) {
    case 1: return 1;
    case 2: case 12: return 2;
    case 3: case 4: case 11: case 13: return 4;
    case 5: case 6: case 14: case 15: return 8;
    case 9: return 16;
    // Strings and unsupported types have no fixed size here; Canonical then prints an empty value
    // for an unsupported scalar.
    default: return 0;
    }
}

// Gives type, dimensions and value bytes in hex, in memory order. On a little-endian machine an
// int16 scalar of -2 reads "T=2 D=- V=feff", and the array {-1, 2} reads "T=2 D=2 V=ffff,0200".
// The interop tests compare this text with the peer's output, so a change of format has to be made
// in both.
inline std::string Canonical(const ZOL_VARIABLE *v) {
    if (!v) return "<null>";
    std::string out = "T=" + std::to_string(v->type) + " D=";
    if (v->type == 0) return out + "- V=";
    const bool isArray = (v->flags & 0x04) && v->value.arr;
    if (!isArray) {
        if (v->type == 7) return out + "- V=" + Hex(v->value.str.s, static_cast<size_t>(v->value.str.slen));
        return out + "- V=" + Hex(&v->value, ScalarSize(v->type));
    }
    const ZOL_ARRAY *a = v->value.arr;
    for (int i = 0; i < a->n_dim; ++i) out += (i ? "," : "") + std::to_string(a->dim[i]);
    out += " V=";
    for (int64_t i = 0; i < a->n_elts; ++i) {
        if (i) out += ",";
        if (v->type == 7) {
            const ZOL_STRING &s = reinterpret_cast<const ZOL_STRING *>(a->data)[i];
            out += Hex(s.s, static_cast<size_t>(s.slen));
        } else {
            out += Hex(a->data + i * a->elt_len, static_cast<size_t>(a->elt_len));
        }
    }
    return out;
}
