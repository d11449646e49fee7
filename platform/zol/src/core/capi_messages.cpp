// C entry points: routine registration, messages, error state, jump
// environments and calls from native code into the language.
#include "api_guard.hpp"
#include "errors.hpp"
#include "ident.hpp"
#include "language.hpp"
#include "routines.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <cfenv>
#include <cstdarg>
#include <cstring>

using namespace zol;

namespace {

// Tells how many string arguments a message takes, by counting the %s in its format. Codes run
// downward from zero, so -3 selects row 3 of the block. A positive code or one past the last row
// has an empty format and takes no texts, except kMsgStopped, which then counts as a single %s.
int count_texts(MsgBlock* block, int code) {
    if (!block) block = core_block();
    long row = -long(code);
    const std::string fmt = (row >= 0 && row < long(block->rows.size())) ? block->rows[size_t(row)].second
                            : code == kMsgStopped                        ? std::string("%s")
                                                                         : std::string();
    int n = 0;
    // The character after a percent sign is skipped with it, so "%%s: %s" counts 1, not 2. Testing
    // i + 1 keeps an empty format from wrapping around and leaves a lone final percent sign
    // uncounted.
    for (size_t i = 0; i + 1 < fmt.size(); ++i)
        if (fmt[i] == '%') {
            if (fmt[i + 1] == 's') ++n;
            ++i;
        }
    return n;
}

// Copies n strings out of the argument list, with NULL read as empty text. The list carries no
// count of its own, so a caller must pass at least as many strings as the format has %s.
std::vector<std::string> read_texts(int n, va_list ap) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) {
        const char* t = va_arg(ap, const char*);
        texts.emplace_back(t ? t : "");
    }
    return texts;
}

// Applies an action to a formatted message. Returns true when the caller
// must jump (the error is stashed); never throws.
bool deliver(const Error& e, int action, ZOL_SYS_ERROR_STATE* errstate) noexcept {
    try {
        // The low 16 bits choose the action and the bits above are attributes: 0x10002 is
        // ZOL_MSG_LONGJMP with ZOL_MSG_ATTR_NOPRINT.
        int act = action & ZOL_MSG_ACTION_MASK;
        bool quiet_attr = (action & ZOL_MSG_ATTR_QUIET) != 0;
        bool noprint = (action & ZOL_MSG_ATTR_NOPRINT) != 0;
        switch (act) {
            case ZOL_MSG_LONGJMP:
            case ZOL_MSG_IO_LONGJMP:
                if (errstate) set_error_state(*errstate, e);
                set_error_state(e);
                // The jump itself is left to the entry point, which still has to end its argument
                // list and must not jump across the C++ objects in these frames.
                if (have_jump()) {
                    stash(e);
                    return true;
                }
                // No routine is running: a host called us directly.
                if (!noprint) report_error(e);
                return false;
            // Informational messages leave both error states as they were.
            case ZOL_MSG_INFO:
                if (!noprint) report_info(e.text, quiet_attr);
                return false;
            // Only one state is filled: the caller's record if there is one, otherwise the
            // session's.
            case ZOL_MSG_SUPPRESS:
                if (errstate)
                    set_error_state(*errstate, e);
                else
                    set_error_state(e);
                return false;
            // ZOL_MSG_RET and unlisted action codes come here, so an unknown action reports and
            // returns.
            default:
                if (errstate) set_error_state(*errstate, e);
                if (noprint)
                    set_error_state(e);
                else
                    report_error(e);
                return false;
        }
    } catch (...) {
        return false;
    }
}

// Holds the strings and the Error in its own frame, so they are destroyed before the entry point
// jumps. The result is deliver's: true means the caller must call jump_stashed after va_end.
bool prepare(MsgBlock* block, int code, int action, int sys_type, int sys_code, ZOL_SYS_ERROR_STATE* errstate,
             va_list ap) noexcept {
    try {
        std::vector<std::string> texts = read_texts(count_texts(block, code), ap);
        Error e = format_message(block, code, texts);
        // A system code is attached only for type 1 with a nonzero value, which is then read as an
        // errno number.
        if (sys_type == 1 && sys_code != 0) {
            e.sys_code_type = 1;
            e.sys_code = sys_code;
            e.sys_msg = std::strerror(sys_code);
        }
        return deliver(e, action, errstate);
    } catch (...) {
        return false;
    }
}

// Finds a name by comparing addresses with the main-level variables, so an undefined main variable
// still shows its name. Other variables are shown by type, with " Array" added for arrays.
std::string describe(ZOL_VPTR var) {
    if (!var) return "<NULL>";
    for (auto& [name, v] : main_vars().entries())
        if (v == var) return name->name;
    if (!is_defined(*var)) return "<UNDEFINED>";
    std::string d = std::string("<") + type_name(var->type);
    if (is_array(*var)) d += " Array";
    return d + ">";
}

bool prepare_ve(int code, ZOL_VPTR var, int action) noexcept {
    try {
        return deliver(format_message(core_block(), code, {describe(var)}), action, nullptr);
    } catch (...) {
        return false;
    }
}

// Runs the call described by rec and leaves a function's value in rec->result. Failures leave as
// C++ exceptions, so it may only be called where they are caught.
void interp_call(ZOL_INTERP_CALL* rec) {
    if (!rec || !rec->routine) raise(kMsgBadArg, {"call record without a routine"});
    auto* id = static_cast<ZOL_IDENT*>(rec->routine);
    bool fn = rec->is_function != 0;
    int argc = rec->argc;
    if (argc > 0 && !rec->argv) raise(kMsgBadArg, {"call record without arguments"});
    // Positions are reported from 1: a NULL argv[0] is "argument 1".
    for (int i = 0; i < argc; ++i)
        if (!rec->argv[i]) raise(kMsgBadArg, {"argument " + std::to_string(i + 1) + " is NULL"});
    // Cleared so that a value left from an earlier use of the record cannot pass the check for a
    // missing function result below.
    rec->result = nullptr;
    // The language's own order: compiled user routine, built-in, system
    // routine, then a file on the routine search path.
    Language* lang = language();
    // The empty branch is intended: call_known has already made the call and stored the result.
    if (lang && lang->call_known(id, fn, argc, rec->argv, &rec->result)) {
    } else if (const SysRoutine* r = find_routine(id->name, fn)) {
        rec->result = call_routine(*r, argc, rec->argv, nullptr);
    } else if (lang) {
        rec->result = lang->call_routine(id, fn, argc, rec->argv, nullptr);
    } else {
        raise(fn ? kMsgUndefFunc : kMsgUndefProc, {id->name});
    }
    if (fn && !rec->result) raise(kMsgGeneric, {std::string(id->name) + ": function returned no value."});
}

}  // namespace

extern "C" {

// The routines are registered under the module being loaded at the time of the call. An error
// jumps if there is an environment and otherwise gives 0.
ZOL_API int ZOL_SysRtnAdd(ZOL_SYSFUN_DEF2* defs, int is_function, int count) {
    return api_call(0, [&] { return add_routines(defs, is_function != 0, count, loading_module()) ? 1 : 0; });
}

ZOL_API ZOL_MSG_BLOCK ZOL_MessageDefineBlock(const char* name, int n, ZOL_MSG_DEF* defs) {
    return api_call<ZOL_MSG_BLOCK>(nullptr, [&] { return define_block(name ? name : "", n, defs); });
}

ZOL_API void ZOL_Message(int code, int action, ...) {
    va_list ap;
    va_start(ap, action);
    // The jump waits until va_end has run, since jump_stashed does not come back here.
    bool jump = prepare(core_block(), code, action, 0, 0, nullptr, ap);
    va_end(ap);
    if (jump) jump_stashed();
}

ZOL_API void ZOL_MessageFromBlock(ZOL_MSG_BLOCK block, int code, int action, ...) {
    va_list ap;
    va_start(ap, action);
    bool jump = prepare(block, code, action, 0, 0, nullptr, ap);
    va_end(ap);
    if (jump) jump_stashed();
}

ZOL_API void ZOL_MessageSyscode2FromBlock(ZOL_MSG_BLOCK block, int code, int sys_code_type, int sys_code, int action,
                                          ZOL_SYS_ERROR_STATE* errstate, ...) {
    va_list ap;
    va_start(ap, errstate);
    bool jump = prepare(block, code, action, sys_code_type, sys_code, errstate, ap);
    va_end(ap);
    if (jump) jump_stashed();
}

ZOL_API void ZOL_MessageThrowErrstate(int action, ZOL_SYS_ERROR_STATE* errstate) {
    bool jump = false;
    if (errstate) {
        try {
            // Rebuilds the error from a saved record and delivers it like a new one. A NULL record
            // does nothing.
            jump = deliver(error_from_state(*errstate), action, nullptr);
        } catch (...) {
        }
    }
    if (jump) jump_stashed();
}

// Each generated entry point holds just a pointer and an int, so jumping out of it skips no
// destructors.
#define ZOL_VE(fname, code)                         \
    ZOL_API void fname(ZOL_VPTR var, int action) {  \
        if (prepare_ve(code, var, action)) jump_stashed(); \
    }
ZOL_VE(ZOL_MessageVE_UNDEFVAR, kMsgUndefVar)
ZOL_VE(ZOL_MessageVE_NOTSCALAR, kMsgNotScalar)
ZOL_VE(ZOL_MessageVE_REQSTR, kMsgReqStr)
ZOL_VE(ZOL_MessageVE_REQOBJREF, kMsgReqObjRef)
ZOL_VE(ZOL_MessageVE_NOTNAMEDVAR, kMsgNotNamedVar)
#undef ZOL_VE

ZOL_API jmp_buf* ZOL_MessageGJE(void) { return current_jump(); }
// The environment must belong to a function that is still running, as setjmp requires. NULL means
// there is none, and errors are then reported instead of jumped.
ZOL_API void ZOL_MessageSJE(jmp_buf* env) { set_current_jump(env); }

// This is the address of the live session state, not a copy, so later messages change what the
// caller sees.
ZOL_API ZOL_SYS_ERROR_STATE* ZOL_SysvErrorStateAddr(void) { return &sys_error_state(); }
ZOL_API ZOL_SYS_ERROR_STATE_EX* ZOL_SysvErrorStateExAddr(void) { return &sys_error_state_ex(); }
ZOL_API int ZOL_SysvErrorCodeValue(void) { return sys_error_state().code; }
ZOL_API void ZOL_MessageResetSysvErrorState(void) {
    api_call_void([] { reset_error_state(); });
}
ZOL_API void ZOL_ExceptClearFPE(int) { std::feclearexcept(FE_ALL_EXCEPT); }
ZOL_API void ZOL_MessageErrstateClear(ZOL_SYS_ERROR_STATE* errstate) {
    if (errstate) clear_error_state(*errstate);
}

// A positive len is an upper limit: "ABC" with 2 gives AB, with 10 gives ABC. Zero or less takes
// the whole string. NULL and empty names give NULL.
ZOL_API ZOL_IDENT* ZOL_IdentHash(const char* name, int len, int upcase, int action, int flags) {
    (void)upcase;
    (void)action;
    (void)flags;
    return api_call<ZOL_IDENT*>(nullptr, [&]() -> ZOL_IDENT* {
        if (!name) return nullptr;
        std::string_view n = len > 0 ? std::string_view(name, strnlen(name, size_t(len))) : std::string_view(name);
        if (n.empty()) return nullptr;
        return intern(n);
    });
}

ZOL_API int ZOL_InterpCallFromSysproc(ZOL_INTERP_CALL* rec) {
    jmp_buf* entry_env = current_jump();
    // While core frames run there is no jump environment: nothing may jump
    // over them. Native routines they call install their own.
    set_current_jump(nullptr);
    bool failed = false;
    try {
        interp_call(rec);
    } catch (...) {
        // The exception is only kept here; jumping must wait until the handler has ended and the
        // caller's environment is back.
        stash_current();
        failed = true;
    }
    // Back to the environment the native caller had installed.
    set_current_jump(entry_env);
    // This test has to follow the restore above. With the environment still NULL, have_jump would
    // find none and the error would be reported instead of reaching the native caller.
    if (!failed) return 1;
    if (have_jump()) jump_stashed();
    report_stashed();
    return 0;
}

}  // extern "C"
