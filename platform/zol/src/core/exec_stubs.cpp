// C entry points of the executive and debugger that need the language's
// frames, line reader and recall buffer. Until those exist they answer
// "nothing there". System variables and routine names are answered here from
// the core's own tables.
#include <zol/zol.h>

#include "api_guard.hpp"
#include "convert.hpp"
#include "ident.hpp"
#include "output.hpp"
#include "routines.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <string>

using namespace zol;

extern "C" {

ZOL_API ZOL_RLINE_STATE* ZOL_RlineGetState(void) {
    static char buf[4097];
    // The capacity is one less than the array size, so a full line of 4096 characters still leaves
    // a byte for the terminating NUL. Both objects are static, so the pointer handed out stays
    // valid between calls.
    static ZOL_RLINE_STATE st{0, {0, 0, 0}, 0, nullptr, 0, buf, 4096, 0};
    return &st;
}
ZOL_API ZOL_STRING* ZOL_RbufRecall(int) { return nullptr; }
ZOL_API void ZOL_RbufReset(void) {}
ZOL_API ZOL_RBUF_STATE* ZOL_RbufGetState(void) {
    static ZOL_RBUF_STATE st{};
    return &st;
}
ZOL_API void ZOL_RbufClear(void) {}
ZOL_API char* ZOL_RbufGetCurrentTimestamp(void) {
    // The return type is a writable char*, so this is an array rather than a string literal.
    // Callers get an empty string, not null, with room for the terminator only.
    static char empty[1] = {0};
    return empty;
}
// There is no separate stamped text here, so hiding and unhiding both give back the entry's own
// string, or null for a null entry.
ZOL_API char* ZOL_Rbuf_Unhide_Timestamp(ZOL_STRING* entry) { return entry ? entry->s : nullptr; }
ZOL_API char* ZOL_Rbuf_Hide_Timestamp(ZOL_STRING* entry) { return entry ? entry->s : nullptr; }

ZOL_API ZOL_FRAME* ZOL_DebugGetStack(void) { return nullptr; }
ZOL_API int ZOL_DebugGetStackDepth(int) { return 0; }
ZOL_API ZOL_FRAME* ZOL_DebugGetStackMain(void) { return nullptr; }
ZOL_API int ZOL_DebugSourceFilePrint(ZOL_FRAME*, int, int, ZOL_STRING** file, int* line) {
    // Each output pointer is optional. Those given are cleared, so a caller that ignores the 0
    // result does not read a stale file or line.
    if (file) *file = nullptr;
    if (line) *line = 0;
    return 0;
}
ZOL_API int ZOL_DebugSetBreakpoint(const char*, int, int, int, const char*, int, int) { return 0; }
ZOL_API int ZOL_DebugClearBreakpoint(const char*, int) { return 0; }
ZOL_API void ZOL_DebugClearAllBreakpoints(void) {}
ZOL_API int ZOL_DebugGetBreakpoints(int*, const char*, ZOL_BREAKPOINT_INFO*) { return 0; }
ZOL_API int ZOL_DebugGetBreakpointInfo(const char*, int, ZOL_BREAKPOINT_INFO*) { return 0; }
ZOL_API ZOL_VPTR ZOL_VarInfoVptrFromSymbol(ZOL_SYMBOL*, ZOL_FRAME*) { return nullptr; }

ZOL_API int ZOL_UicbXGetConnectFD(void) { return -1; }
ZOL_API int ZOL_UicbXSelect(int, int) { return 0; }
ZOL_API void ZOL_UicbXSetTimer(int) {}

// One line describing a variable or a datum: "<TYPE> = value" (arrays show
// their dimensions).
ZOL_API void ZOL_HelpItem(int, int, ZOL_VPTR var, void* addr, int) {
    api_call_void([&] {
        std::string line;
        if (!var) return;
        // This test comes before the other branches because they read a type and value that an
        // undefined variable does not have.
        if (!is_defined(*var)) {
            line = "UNDEFINED = <Undefined>";
        } else if (addr && !is_struct(*var)) {
            // A datum address wins over the variable's own contents: the type comes from var and
            // the value from addr. An array variable passed with an address therefore shows one
            // element, not its dimensions.
            line = std::string(type_name(var->type)) + " = " + format_element(var->type, addr);
        } else if (is_array(*var)) {
            ZOL_ARRAY* a = array_of(*var);
            line = std::string(type_name(var->type)) + " = Array[";
            // The separator goes before each dimension except the first, so dimensions 3 and 4
            // give "Array[3, 4]".
            for (int i = 0; i < a->n_dim; ++i) line += (i ? ", " : "") + std::to_string(a->dim[i]);
            line += "]";
        } else {
            line = std::string(type_name(var->type)) + " = " + format_element(var->type, &var->value);
        }
        tout(0, line);
        tout(ZOL_TOUT_FLUSH, "");
    });
}

ZOL_API int ZOL_SysvarTraverse(ZOL_SYSVAR_TRAVERSE_CB cb, void* data) {
    if (!cb) return 0;
    return api_call(0, [&] {
        for (auto& [id, v] : sys_vars().entries()) {
            // jump_site takes a plain function pointer, so the lambda cannot capture; its
            // arguments and result travel through this struct. It holds only pointers and an int,
            // so a longjmp skips no destructor.
            struct Ctx {
                ZOL_SYSVAR_TRAVERSE_CB cb;
                ZOL_IDENT* id;
                ZOL_VPTR v;
                void* data;
                int r;
            } ctx{cb, id, v, data, 0};
            // The callback is native code and may leave by longjmp. In that case jump_site returns
            // false, r is not read, and the stashed error continues as an exception.
            if (!jump_site([](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->r = c->cb(c->id, c->v, data_of(*c->v), c->data);
                }, &ctx, "system variable traverse"))
                rethrow_pending("system variable traverse");
            // A callback result of 0 ends the walk early and becomes the caller's result; 1 means
            // every entry was visited, which includes an empty table.
            if (!ctx.r) return 0;
        }
        return 1;
    });
}

ZOL_API int ZOL_SysvarTraverseNum(void) { return int(sys_vars().size()); }

ZOL_API ZOL_VPTR ZOL_SysvarLookup(ZOL_IDENT* name) {
    if (!name || !name->name) return nullptr;
    return api_call<ZOL_VPTR>(nullptr, [&] { return sys_vars().find(name->name); });
}

// Kinds: 0 reserved words, 1 user uncompiled, 2 user procedures, 3 user
// functions, 4 system procedures, 5 system functions.
ZOL_API int ZOL_ChromaIDQueryNum(int kind) {
    return api_call(0, [&] {
        if (kind == 4) return int(all_routines(false).size());
        if (kind == 5) return int(all_routines(true).size());
        return 0;
    });
}

ZOL_API int ZOL_ChromaIDQueryNames(int kind, void* errstate, int (*cb)(void* errstate, int len, const char* name)) {
    // A null callback or a kind without names counts as a finished walk and returns 1. Kind 2, for
    // example, has a count of 0 and never reaches the callback.
    if (!cb || (kind != 4 && kind != 5)) return 1;
    return api_call(0, [&] {
        // Only kinds 4 and 5 get this far, so a false comparison means system procedures.
        for (const SysRoutine* r : all_routines(kind == 5)) {
            struct Ctx {
                int (*cb)(void*, int, const char*);
                void* errstate;
                const SysRoutine* r;
                int result;
            } ctx{cb, errstate, r, 0};
            if (!jump_site([](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->result = c->cb(c->errstate, c->r->name->len, c->r->name->name);
                }, &ctx, "name query"))
                rethrow_pending("name query");
            if (!ctx.result) return 0;
        }
        return 1;
    });
}

}  // extern "C"
