// Buffered reads of the response descriptor.
#pragma once

#include "state.h"

namespace zolops {

int64_t NowMs();

class Reader {
public:
    Reader(ZOL_OPS_STATE_S* s, ZOL_OPS_ERRSTATE* err) : s_(s), err_(err) {}
    bool Bytes(void* dst, size_t n);
    bool Skip(size_t n);
    bool U8(uint8_t* v);
    bool U32(uint32_t* v);
    bool I32(int* v) {
        uint32_t u;
        if (!U32(&u)) return false;
        *v = static_cast<int>(u);
        return true;
    }
    bool U64(uint64_t* v);
    // Into a fixed field: cut to size - 1 characters, the rest is consumed.
    bool Str(char* buf, size_t size);
    bool Str(std::string* out);
    ZOL_OPS_ERRSTATE* Err() { return err_; }
    // Records a failure that leaves the stream out of step.
    bool Fail(ZOL_OPS_ERR_T code) {
        SetErr(err_, code);
        broken_ = true;
        return false;
    }
    bool Broken() const { return broken_; }

private:
    bool Fill();
    ZOL_OPS_STATE_S* s_;
    ZOL_OPS_ERRSTATE* err_;
    bool broken_ = false;
};

// Decodes the body (and trailer) of `code` into *body. Returns false on a
// channel failure (*broken set) or a trailer reporting failure (then *body is
// filled and the stream stays usable).
bool DecodeBody(ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body, ZOL_OPS_ERRSTATE* err,
                bool* broken = nullptr);
bool IsKnownResponse(uint32_t code);

}  // namespace zolops
