// Byte layout of the channel and the small helpers both ends share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "zolops/zol_ops.h"

namespace zolops {

void SetErr(ZOL_OPS_ERRSTATE* err, ZOL_OPS_ERR_T code);
void SetSysErr(ZOL_OPS_ERRSTATE* err, ZOL_OPS_ERR_T code, int errnum);
void ClearErr(ZOL_OPS_ERRSTATE* err);

// Longest string the reader accepts at all; anything longer is a broken stream.
constexpr uint32_t kMaxWireString = 16u << 20;

// Builds one message so that it goes out in a single write.
class Writer {
public:
    void U8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    void Str(std::string_view s) {
        U32(static_cast<uint32_t>(s.size()));
        buf_.append(s.data(), s.size());
    }
    const std::string& Bytes() const { return buf_; }

private:
    std::string buf_;
};

inline uint32_t GetU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

// Writes all n bytes, repeating after interruptions and short writes. When
// guard_sigpipe is set, SIGPIPE is held off for this thread so that a vanished
// peer turns into EPIPE instead of ending the calling process.
bool WriteAll(int fd, const void* data, size_t n, bool guard_sigpipe, ZOL_OPS_ERRSTATE* err);
// Reads exactly n bytes (blocking); end of file is ZOL_OPS_ERR_EOF.
bool ReadAll(int fd, void* data, size_t n, ZOL_OPS_ERRSTATE* err);

}  // namespace zolops
