// C entry points: interpreter memory, node pools and scratch memory.
#include "api_guard.hpp"
#include "errors.hpp"
#include "value.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// A pool of equal-sized records cut from malloc blocks. Freed records return to the list, while
// blocks are released only with the whole pool. size is at least that of a pointer, because a free
// record stores its link inside itself.
struct _zol_link_node_pool {
    ZOL_MEMINT size = 0;
    int per_block = 0;
    std::vector<void*> blocks;
    void* free_list = nullptr;  // records linked through their first word
};

using namespace zol;

namespace {

void* alloc_or_report(ZOL_MEMINT n, const char* err_str, int action, ZOL_SYS_ERROR_STATE* errstate) {
    // A size out of range never reaches malloc, so errno is set here for the message below. Zero
    // bytes are allocated as one, which leaves null to mean failure only.
    if (n < 0 || n > kMaxBytes) {
        errno = ENOMEM;
    } else if (void* p = std::malloc(n > 0 ? size_t(n) : 1)) {
        return p;
    }
    // Saved at once, since building the message may change errno.
    int err = errno;
    Error e = format_message(core_block(), kMsgNoMem, {err_str && *err_str ? err_str : "memory block"});
    e.sys_code_type = 1;
    e.sys_code = err;
    e.sys_msg = std::strerror(err);
    // The caller's error state is filled before the raise below, which does not return.
    if (errstate) set_error_state(*errstate, e);
    if ((action & ZOL_MSG_ACTION_MASK) == ZOL_MSG_LONGJMP) raise(e);
    if (action && (action & ZOL_MSG_ACTION_MASK) != ZOL_MSG_SUPPRESS) report_error(e);
    return nullptr;
}

}  // namespace

extern "C" {

ZOL_API void* ZOL_MemAlloc(ZOL_MEMINT n, const char* err_str, int action) {
    return api_call<void*>(nullptr, [&] { return alloc_or_report(n, err_str, action, nullptr); });
}

ZOL_API void ZOL_MemFree(void* p, const char*, int) { std::free(p); }

ZOL_API void* ZOL_MemAllocQuiet(ZOL_MEMINT n) {
    if (n < 0 || n > kMaxBytes) return nullptr;
    return std::malloc(n > 0 ? size_t(n) : 1);
}

ZOL_API void ZOL_MemFreeQuiet(void* p) { std::free(p); }

ZOL_API void* ZOL_MemAllocPermErrstate(ZOL_MEMINT n, const char* err_str, int action, ZOL_SYS_ERROR_STATE* errstate) {
    return api_call<void*>(nullptr, [&] { return alloc_or_report(n, err_str, action, errstate); });
}

ZOL_API void* ZOL_LinkNodeAlloc(ZOL_LINK_NODE_POOL* pool, int per_block, ZOL_MEMINT size, const char* desc, int action,
                                ZOL_SYS_ERROR_STATE* errstate) {
    return api_call<void*>(nullptr, [&]() -> void* {
        // The first call fixes the record size and the block count of the pool; later calls may
        // ask for smaller records but not larger ones.
        if (!pool || size <= 0 || per_block <= 0) raise(kMsgBadArg, {"bad node pool arguments"});
        if (!*pool) {
            *pool = new _zol_link_node_pool;
            (*pool)->size = size < ZOL_MEMINT(sizeof(void*)) ? ZOL_MEMINT(sizeof(void*)) : size;
            (*pool)->per_block = per_block;
        }
        _zol_link_node_pool* p = *pool;
        if (size > p->size) raise(kMsgBadArg, {"node larger than the pool's nodes"});
        if (!p->free_list) {
            auto* block = static_cast<char*>(alloc_or_report(p->size * p->per_block, desc, action, errstate));
            if (!block) return nullptr;
            p->blocks.push_back(block);
            // Linking from the last record to the first makes a new block hand out its records in
            // address order: with per_block 3 the list runs 0, 1, 2.
            for (int i = p->per_block - 1; i >= 0; --i) {
                void* rec = block + i * p->size;
                *static_cast<void**>(rec) = p->free_list;
                p->free_list = rec;
            }
        }
        void* rec = p->free_list;
        p->free_list = *static_cast<void**>(rec);
        // Clears the link word as well as whatever an earlier user left in a recycled record.
        std::memset(rec, 0, size_t(p->size));
        return rec;
    });
}

ZOL_API void ZOL_LinkNodeFree(ZOL_LINK_NODE_POOL* pool, void* rec, ZOL_MEMINT) {
    if (!pool || !*pool || !rec) return;
    *static_cast<void**>(rec) = (*pool)->free_list;
    (*pool)->free_list = rec;
}

ZOL_API void ZOL_LinkNodePoolFree(ZOL_LINK_NODE_POOL* pool) {
    if (!pool || !*pool) return;
    // Records still in use go with their blocks, so no pointer to one may be used after this.
    for (void* b : (*pool)->blocks) std::free(b);
    delete *pool;
    *pool = nullptr;
}

ZOL_API void* ZOL_GetScratch(ZOL_VPTR* holder, ZOL_MEMINT n, ZOL_MEMINT elt_size) {
    if (holder) *holder = nullptr;
    return api_call<void*>(nullptr, [&]() -> void* {
        if (!holder) raise(kMsgBadArg, {"scratch holder address is NULL"});
        // Dividing the limit avoids overflow in n * elt_size, and the test for elt_size > 0 keeps
        // the division from being by zero.
        if (n < 0 || elt_size < 0 || (elt_size > 0 && n > kMaxBytes / elt_size)) raise(kMsgNoMem, {"scratch"});
        ZOL_MEMINT bytes = n * elt_size;
        if (bytes < 1) bytes = 1;
        ZOL_VPTR t = new_temp();
        void* d;
        try {
            d = make_array(*t, ZOL_TYP_BYTE, 1, &bytes);
        } catch (...) {
            // The holder is not set yet, so the temporary has to be freed here or it would be
            // lost.
            free_temp(t);
            throw;
        }
        *holder = t;
        return d;
    });
}

}  // extern "C"
