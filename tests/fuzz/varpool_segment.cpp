// The varpool segment reader on segments of any content: the header and
// every string descriptor must be checked against the mapped size. A
// value read back is written to a fresh segment of the same size and read
// again; when that write succeeds both reads must agree.
#include "memvar.h"

#include "fuzz_common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads every byte the variable refers to, so a pointer past the segment
// shows up under the address sanitizer.
uint64_t Touch(const ZOL_VARIABLE *v)
{
    uint64_t sum = v->type;
    if (!(v->flags & 0x04)) {
        if (v->type == 7 && v->value.str.s)
            for (int i = 0; i < v->value.str.slen; ++i)
                sum += static_cast<unsigned char>(v->value.str.s[i]);
        return sum;
    }
    const ZOL_ARRAY *a = v->value.arr;
    if (!a || !a->data)
        return sum;
    if (v->type == 7) {
        const auto *s = reinterpret_cast<const ZOL_STRING *>(a->data);
        for (ZOL_MEMINT i = 0; i < a->n_elts; ++i)
            for (int k = 0; k < s[i].slen && s[i].s; ++k)
                sum += static_cast<unsigned char>(s[i].s[k]);
    } else {
        const auto *p = reinterpret_cast<const unsigned char *>(a->data);
        for (ZOL_MEMINT i = 0; i < a->arr_len; ++i)
            sum += p[i];
    }
    return sum;
}

// The same value: type, shape and content.
bool Same(const ZOL_VARIABLE *a, const ZOL_VARIABLE *b)
{
    if (a->type != b->type || (a->flags & 0x04) != (b->flags & 0x04))
        return false;
    if (!(a->flags & 0x04)) {
        if (a->type != 7)
            return std::memcmp(&a->value, &b->value, sizeof a->value) == 0;
        return a->value.str.slen == b->value.str.slen &&
               (a->value.str.slen == 0 ||
                std::memcmp(a->value.str.s, b->value.str.s, size_t(a->value.str.slen)) == 0);
    }
    const ZOL_ARRAY *x = a->value.arr, *y = b->value.arr;
    if (x->n_dim != y->n_dim || x->n_elts != y->n_elts)
        return false;
    for (int i = 0; i < x->n_dim; ++i)
        if (x->dim[i] != y->dim[i])
            return false;
    if (a->type != 7) {
        const size_t n = size_t(x->n_elts) * size_t(x->elt_len);
        return x->elt_len == y->elt_len && (n == 0 || std::memcmp(x->data, y->data, n) == 0);
    }
    const auto *s = reinterpret_cast<const ZOL_STRING *>(x->data);
    const auto *t = reinterpret_cast<const ZOL_STRING *>(y->data);
    for (ZOL_MEMINT i = 0; i < x->n_elts; ++i) {
        int ls = s[i].s ? s[i].slen : 0, lt = t[i].s ? t[i].slen : 0;
        if (ls != lt || (ls && std::memcmp(s[i].s, t[i].s, size_t(ls)) != 0))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The segment is exactly as large as the input: the reader may not look
    // one byte further.
    auto *seg = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(seg, data, size);
    uint64_t sink = 0;
    {
        CMemVar codec;
        if (codec.Initialize(seg, size)) {
            sink += codec.IsHidden() + codec.IsLockProtect();
            if (const char *lock = codec.GetLockName())
                sink += std::strlen(lock);
            for (int verbose = 0; verbose < 2; ++verbose)
                if (const char *info = codec.Info(verbose))
                    sink += std::strlen(info);
            ZOL_GMEM_ERROR_STATE err;
            if (ZOL_VARIABLE *v = codec.ReadVar(1, &err))
                sink += Touch(v);
            if (ZOL_VARIABLE *v = codec.ReadVar(0, &err)) {
                sink += Touch(v);
                std::vector<unsigned char> again(size, 0);
                CMemVar copy;
                if (err.status == 0 && copy.Initialize(again.data(), again.size()) &&
                    copy.WriteVar(v, 0, 0, nullptr) == 0) {
                    ZOL_VARIABLE *w = copy.ReadVar(0, &err);
                    if (!w || !Same(v, w))
                        std::abort();
                }
            }
        }
    }
    std::free(seg);
    fuzz::Keep(sink);
    return 0;
}
