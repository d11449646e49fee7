// Inspection entry points answered from the core's own tables: one-line
// value descriptions and the system variables.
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

// One line describing a variable or a datum: "<TYPE> = value" (arrays show
// their dimensions).
ZOL_API void ZOL_HelpItem(int, int, ZOL_VPTR var, void* addr, int) {
    api_call_void([&] {
        std::string line;
        // A null variable prints nothing, not even the flush.
        if (!var) return;
        if (!is_defined(*var)) {
            line = "UNDEFINED = <Undefined>";
        } else if (addr && !is_struct(*var)) {
            // addr points at a single datum of the variable's type, so one element of an array can
            // be described. Without it an array shows only its dimensions: 3 and 4 give Array[3,
            // 4] after the type name.
            line = std::string(type_name(var->type)) + " = " + format_element(var->type, addr);
        } else if (is_array(*var)) {
            ZOL_ARRAY* a = array_of(*var);
            line = std::string(type_name(var->type)) + " = Array[";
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
            struct Ctx {
                ZOL_SYSVAR_TRAVERSE_CB cb;
                ZOL_IDENT* id;
                ZOL_VPTR v;
                void* data;
                int r;
            } ctx{cb, id, v, data, 0};
            // The lambda captures nothing, so it can be passed as a plain function pointer; all
            // that the callback needs, and its result, travel through ctx. When jump_site returns
            // false, ctx.r holds no answer, so the pending error is raised before it is read.
            if (!jump_site([](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->r = c->cb(c->id, c->v, data_of(*c->v), c->data);
                }, &ctx, "system variable traverse"))
                rethrow_pending("system variable traverse");
            // A zero from the callback ends the walk and becomes the result; 1 means that the walk
            // reached the end, also for an empty table.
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

}  // extern "C"
