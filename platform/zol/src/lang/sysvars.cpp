// System variables the language defines, and what changing some of them does.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core.hpp"
#include "modules.hpp"
#include "interp.h"
#include "output.hpp"
#include "structs.hpp"
#include "vartable.hpp"

namespace zol::lang {

namespace {

// Creates the system variables of the language and reacts when some of them change.
// define_language_sysvars() skips a variable that already exists, so calling it again keeps
// current values. Interp::sysvar_changed() reads the new value from the variable itself, so the
// assignment has to come first; it then updates the module path, raises the generation counter or
// calls the host's callback, depending on the name.
void define_string(const char* name, const std::string& value) {
    if (sys_vars().find(name)) return;
    set_string(*sys_vars().find_or_create(name), value);
}

// A variable that is already there keeps its value and its flags, whatever read_only says.
void define_scalar(const char* name, int type, ZOL_ALLTYPES v, bool read_only) {
    if (sys_vars().find(name)) return;
    ZOL_VPTR var = sys_vars().find_or_create(name);
    set_scalar(*var, type, v);
    if (read_only) var->flags |= ZOL_V_CONST;
}

}  // namespace

void define_language_sysvars() {
    // The routine search path: $ZOL_PATH, else the current directory and the
    // installation's library of routines.
    const char* env = std::getenv("ZOL_PATH");
    // An unset ZOL_PATH selects the default; one that is set but empty gives an empty !PATH.
    define_string("!PATH", env ? env : ".:" + install_root() + "/lib/zol");
    define_string("!PROMPT", "ZOL> ");
    std::string mp;
    // Joins the folders with ':' between them: /a and /b give /a:/b, and no folder gives an empty
    // string.
    for (auto& d : module_path()) mp += (mp.empty() ? "" : ":") + d;
    define_string("!MODULE_PATH", mp);
    ZOL_ALLTYPES v{};
    v.f = static_cast<float>(M_PI);
    define_scalar("!PI", ZOL_TYP_FLOAT, v, true);
    v = {};
    v.d = M_PI;
    define_scalar("!DPI", ZOL_TYP_DOUBLE, v, true);
    if (!sys_vars().find("!VALUES")) {
        std::vector<TagSpec> tags = {{"F_INFINITY", ZOL_TYP_FLOAT, nullptr, {}},
                                     {"F_NAN", ZOL_TYP_FLOAT, nullptr, {}},
                                     {"D_INFINITY", ZOL_TYP_DOUBLE, nullptr, {}},
                                     {"D_NAN", ZOL_TYP_DOUBLE, nullptr, {}}};
        ZOL_SREF sdef = define_struct("", tags);
        ZOL_MEMINT one = 1;
        ZOL_VPTR v = sys_vars().find_or_create("!VALUES");
        UCHAR* d = make_array(*v, ZOL_TYP_STRUCT, 1, &one, sdef);
        float fi = INFINITY, fn = NAN;
        double di = INFINITY, dn = NAN;
        // The offsets come from the structure's definition, as alignment may leave a gap before
        // the double members; the indexes follow the order of the tags above.
        std::memcpy(d + sdef->tags[0].offset, &fi, sizeof fi);
        std::memcpy(d + sdef->tags[1].offset, &fn, sizeof fn);
        std::memcpy(d + sdef->tags[2].offset, &di, sizeof di);
        std::memcpy(d + sdef->tags[3].offset, &dn, sizeof dn);
        v->flags |= ZOL_V_CONST;
    }
    if (!sys_vars().find("!ERROR_STATE")) {
        std::vector<TagSpec> tags = {{"NAME", ZOL_TYP_STRING, nullptr, {}},
                                     {"BLOCK", ZOL_TYP_STRING, nullptr, {}},
                                     {"CODE", ZOL_TYP_LONG, nullptr, {}},
                                     {"MSG", ZOL_TYP_STRING, nullptr, {}},
                                     {"SYS_MSG", ZOL_TYP_STRING, nullptr, {}}};
        ZOL_SREF sdef = define_struct("", tags);
        ZOL_MEMINT one = 1;
        make_array(*sys_vars().find_or_create("!ERROR_STATE"), ZOL_TYP_STRUCT, 1, &one, sdef);
    }
}

void Interp::sysvar_changed(const std::string& name) {
    ZOL_VPTR v = sys_vars().find(name);
    // The branches below read value.str, which holds text only in a string scalar.
    if (!v || v->type != ZOL_TYP_STRING || !is_scalar(*v)) return;
    if (name == "!PATH") {
        ++generation;  // routines not found before may be found now
        if (callbacks().path_change) callbacks().path_change(&v->value.str);
    } else if (name == "!MODULE_PATH") {
        // Modules are looked for there from the next unknown name on.
        set_module_path(std::string(str_view(v->value.str)));
        // Raised after the new path is set, so a name looked up again is searched for there.
        ++generation;
    } else if (name == "!PROMPT") {
        if (callbacks().prompt_change) callbacks().prompt_change(&v->value.str);
    }
}

}  // namespace zol::lang
