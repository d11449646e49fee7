// Little-endian wire bytes, to compare with what the server writes.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace proxrun_wire {

using Bytes = std::vector<uint8_t>;

inline Bytes U8(uint8_t v) { return {v}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes Str(const std::string& s) {
    const uint32_t n = uint32_t(s.size());
    Bytes b(4 + s.size());
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(n >> (8 * i));
    for (size_t i = 0; i < s.size(); ++i) b[4 + i] = uint8_t(s[i]);
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// The trailer that ends a response, with its error code.
inline Bytes Trailer(uint32_t code = 0) { return Cat({U32(code), U8(0), U32(0)}); }

}  // namespace proxrun_wire
