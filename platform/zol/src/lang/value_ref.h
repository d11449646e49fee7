// Values in flight inside the evaluator: a named variable borrowed, or a
// temporary owned and freed when the holder goes.
#pragma once

#include <zol/types.h>

#include <string_view>
#include <utility>

#include "value.hpp"

namespace zol::lang {

// The evaluator's own temporaries: flagged ZOL_V_TEMP like the core's and
// freeable with free_temp, but kept out of the core's registry of native
// temporaries and recycled, since every intermediate value is one.
ZOL_VPTR pool_temp();
void pool_free(ZOL_VPTR v);

class Val {
public:
    Val() = default;
    static Val borrow(ZOL_VPTR v) { return Val(v, false); }
    // A heap variable's value, borrowed: the heap variable is pinned until
    // the holder goes, so freeing it meanwhile leaves the value readable.
    static Val borrow_heap(ZOL_VPTR v, ZOL_HVID id);
    static Val own(ZOL_VPTR v) { return Val(v, true); }
    static Val temp() {
        Val t(pool_temp(), true);
        t.pooled_ = true;
        return t;
    }
    Val(Val&& o) noexcept : v_(o.v_), owned_(o.owned_), pooled_(o.pooled_), pin_(o.pin_) {
        o.v_ = nullptr;
        o.pin_ = 0;
    }
    Val& operator=(Val&& o) noexcept {
        if (this != &o) {
            reset();
            v_ = o.v_;
            owned_ = o.owned_;
            pooled_ = o.pooled_;
            pin_ = o.pin_;
            o.v_ = nullptr;
            o.pin_ = 0;
        }
        return *this;
    }
    Val(const Val&) = delete;
    Val& operator=(const Val&) = delete;
    ~Val() { reset(); }

    ZOL_VPTR get() const { return v_; }
    ZOL_VARIABLE& operator*() const { return *v_; }
    ZOL_VARIABLE* operator->() const { return v_; }
    bool owned() const { return owned_; }
    explicit operator bool() const { return v_ != nullptr; }
    // Gives up ownership; the caller frees a temporary.
    ZOL_VPTR release() {
        ZOL_VPTR v = v_;
        v_ = nullptr;
        return v;
    }
    void reset() {
        if (v_ && owned_) drop();
        if (pin_) unpin();
        v_ = nullptr;
    }
    // The heap variable this value pins (0: none).
    ZOL_HVID pinned() const { return pin_; }
    // The heap variable this value pins (0: none); the caller takes over the pin.
    ZOL_HVID take_pin() {
        ZOL_HVID id = pin_;
        pin_ = 0;
        return id;
    }
    // An owned value: the temporary itself, or a copy of the borrowed variable.
    Val owned_copy() && {
        if (owned_) return std::move(*this);
        Val t = temp();
        copy_value(*t, *v_);
        return t;
    }

private:
    Val(ZOL_VPTR v, bool owned) : v_(v), owned_(owned) {}
    // Out of line: reset stays small enough to inline everywhere.
    void drop();
    void unpin();
    ZOL_VPTR v_ = nullptr;
    bool owned_ = false;
    bool pooled_ = false;
    ZOL_HVID pin_ = 0;
};

// A scalar number or an undefined variable: no string, array or memory of
// its own and no flag but the temporary mark, so it moves by plain copy.
inline bool plain_number(const ZOL_VARIABLE& v) {
    return v.type != ZOL_TYP_STRING && v.held_type == 0 && (v.flags & ~ZOL_V_TEMP) == 0;
}

// Copies a plain number. Only the bytes its type uses are read: a value
// just stored in 8-byte parts and read back as 16 bytes stalls the processor.
inline void copy_number(ZOL_VARIABLE& dst, const ZOL_VARIABLE& src) {
    dst.type = src.type;
    if (src.type == ZOL_TYP_DCOMPLEX) {
        dst.value = src.value;
    } else {
        dst.value = ZOL_ALLTYPES{};
        dst.value.ul64 = src.value.ul64;
    }
}

// Scalar temporaries.
Val make_scalar(int type, const ZOL_ALLTYPES& value);
Val make_long(int32_t v);
Val make_long64(int64_t v);
Val make_byte(uint8_t v);
Val make_double(double v);
Val make_string(std::string_view s);

}  // namespace zol::lang
