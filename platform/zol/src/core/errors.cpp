/*
 * Turns message codes into Error values, keeps the last error state and carries errors across
 * native frames. format_message fills a row of a message block; raise records the result and
 * throws it, while report_error records and prints it. Around native code, jump_site sets a
 * longjmp target: an error is stashed as an exception_ptr, the jump unwinds the native frames, and
 * rethrow_pending or report_stashed takes it up on the other side. The jump target, routine name
 * and pending error are unlocked globals, so nested sites must restore what they found.
 */
#include "errors.hpp"

#include "ident.hpp"
#include "output.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <cstring>
#include <new>
#include <stdexcept>
#include <map>
#include <memory>


namespace zol {

namespace {

// A row's index is the negated message code, so code -4 selects row 4, ZOL_M_UNDEFVAR; a new row
// must keep this order. With fewer rows than kMsgCount the rest would have null formats, and
// define_block would refuse the whole block.
const ZOL_MSG_DEF kCoreRows[kMsgCount] = {
    {"ZOL_M_SUCCESS", "%s"},
    {"ZOL_M_GENERIC", "%s"},
    {"ZOL_M_NOMEM", "Unable to allocate memory: %s."},
    {"ZOL_M_SYSERR", "%s"},
    {"ZOL_M_UNDEFVAR", "Variable is undefined: %s."},
    {"ZOL_M_NOTSCALAR", "Expression must be a scalar in this context: %s."},
    {"ZOL_M_REQSTR", "String expression required in this context: %s."},
    {"ZOL_M_REQOBJREF", "Object reference required in this context: %s."},
    {"ZOL_M_NOTNAMEDVAR", "Expression must be named variable in this context: %s."},
    {"ZOL_M_CONVERT", "Type conversion error: Unable to convert given STRING to %s."},
    {"ZOL_M_BADTYPE", "Illegal type: %s."},
    {"ZOL_M_BADARG", "%N%s"},
    {"ZOL_M_KEYWORD_BAD", "Keyword %s not allowed in call to: %s."},
    {"ZOL_M_KEYWORD_AMBIG", "Ambiguous keyword abbreviation: %s."},
    {"ZOL_M_ARGCOUNT", "Incorrect number of arguments."},
    {"ZOL_M_UNDEFPROC", "Attempt to call undefined procedure: '%s'."},
    {"ZOL_M_UNDEFFUNC", "Attempt to call undefined function: '%s'."},
    {"ZOL_M_MODULE", "Unable to load module %s: %s"},
    {"ZOL_M_TAGUNDEF", "Tag name %s is undefined for structure %s."},
    {"ZOL_M_STRUCTDEF", "Structure definition error: %s"},
    {"ZOL_M_CLASS", "Class error: %s"},
    {"ZOL_M_HEAPINVALID", "Invalid pointer or object reference: %s."},
    {"ZOL_M_FILEOPEN", "Error opening file: %s: %s."},
    {"ZOL_M_FILE", "File error: %s: %s."},
    {"ZOL_M_NOLANGUAGE", "The language is not available: %s."},
    {"ZOL_M_NATIVEJUMP", "%s: native code jumped out without a message."},
    {"ZOL_M_INTERRUPTED", "Execution interrupted."},
    {"ZOL_M_NOTINITIALIZED", "The interpreter is not initialized."},
    {"ZOL_M_SUBSCRIPT", "Subscript out of range: %s."},
    {"ZOL_M_DIMS", "Array dimensions must be greater than 0: %s."},
    {"ZOL_M_READONLY", "Attempt to store into a read-only variable: %s."},
};

struct ErrorGlobals {
    // Keyed by upper-case name. A redefinition refills the same MsgBlock, so pointers handed out
    // earlier stay valid.
    std::map<std::string, std::unique_ptr<MsgBlock>> blocks;
    ZOL_SYS_ERROR_STATE state{};
    ZOL_SYS_ERROR_STATE_EX state_ex{};
    MsgBlock* core = nullptr;
    // The state is a plain C structure, so its strings must be released by hand.
    ~ErrorGlobals() { clear_error_state(state); }
};

ErrorGlobals& G() {
    static ErrorGlobals g;
    return g;
}

// The jump machinery is plain data: it is touched across longjmp.
jmp_buf* g_jump = nullptr;
// Only the pointer is kept, so the text must outlive its use here; %N in a format reads it.
const char* g_routine = nullptr;
std::exception_ptr* g_pending = nullptr;  // allocated on first use, freed when taken

// Each %s takes the next text, or nothing once they run out, and surplus texts are dropped. %N
// becomes the routine prefix, %% a percent sign, and other sequences are copied as they stand. In
// routine FOO, "%N%s" with "statement is NULL" gives "FOO: statement is NULL"; with no routine set
// the prefix vanishes.
std::string apply_format(const std::string& fmt, const std::vector<std::string>& texts) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.size()) {
            char d = fmt[i + 1];
            if (d == 's') {
                if (next < texts.size()) out += texts[next];
                ++next;
                ++i;
                continue;
            }
            if (d == 'N') {
                if (g_routine && *g_routine) {
                    out += g_routine;
                    out += ": ";
                }
                ++i;
                continue;
            }
            if (d == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

// Returns null for an empty name, no rows or a missing format. All formats are checked before the
// registry is touched, so a refused redefinition leaves the old block whole. A missing row name is
// stored as an empty one.
MsgBlock* define_block(std::string_view name, int n, const ZOL_MSG_DEF* defs) {
    if (name.empty() || n <= 0 || !defs) return nullptr;
    for (int i = 0; i < n; ++i)
        if (!defs[i].format) return nullptr;
    auto& slot = G().blocks[upper(name)];
    if (!slot) slot = std::make_unique<MsgBlock>();
    slot->name = upper(name);
    slot->rows.clear();
    for (int i = 0; i < n; ++i) slot->rows.emplace_back(defs[i].name ? defs[i].name : "", defs[i].format);
    return slot.get();
}

MsgBlock* core_block() {
    auto& g = G();
    if (!g.core) g.core = define_block("ZOL_MBLK_CORE", kMsgCount, kCoreRows);
    return g.core;
}

MsgBlock* find_block(std::string_view name) {
    auto it = G().blocks.find(upper(name));
    return it == G().blocks.end() ? nullptr : it->second.get();
}

Error format_message(MsgBlock* block, int code, const std::vector<std::string>& texts) {
    Error e;
    e.code = code;
    if (!block) block = core_block();
    e.block = block->name;
    // This notice has no row in the table, so it must be caught before the lookup.
    if (block == core_block() && code == kMsgStopped) {
        e.name = "ZOL_M_STOPPED";
        e.text = apply_format("Execution halted at: %s", texts);
        return e;
    }
    // Widened before negating, so the lowest int does not overflow. A positive code gives a
    // negative row and ends up as unknown.
    long row = -long(code);
    if (row < 0 || row >= long(block->rows.size())) {
        // An unknown code still reports its texts rather than losing them.
        e.name = "ZOL_M_UNKNOWN";
        std::string joined;
        for (auto& t : texts) joined += t;
        // Code 7 in ZOL_MBLK_CORE with text "x" reads "Message 7 of ZOL_MBLK_CORE: x", after the
        // routine prefix if there is one.
        e.text = apply_format("%N", {}) + "Message " + std::to_string(code) + " of " + block->name +
                 (joined.empty() ? "" : ": " + joined);
        return e;
    }
    e.name = block->rows[size_t(row)].first;
    e.text = apply_format(block->rows[size_t(row)].second, texts);
    return e;
}

void clear_error_state(ZOL_SYS_ERROR_STATE& st) {
    str_free(st.name);
    str_free(st.block);
    str_free(st.sys_code_type);
    str_free(st.msg);
    str_free(st.sys_msg);
    st.code = 0;
    st.sys_code[0] = st.sys_code[1] = 0;
}

void set_error_state(ZOL_SYS_ERROR_STATE& st, const Error& e) {
    str_store(st.name, e.name);
    str_store(st.block, e.block);
    st.code = e.code;
    st.sys_code[0] = e.sys_code;
    st.sys_code[1] = 0;
    // The word "errno" is what error_from_state looks for to get type 1 back; other types are
    // stored as an empty string and return as 0.
    str_store(st.sys_code_type, e.sys_code_type == 1 ? "errno" : "");
    str_store(st.msg, e.text.substr(0, ZOL_ERRSTATE_TEXT_MAX));
    str_store(st.sys_msg, e.sys_msg.substr(0, ZOL_ERRSTATE_TEXT_MAX));
}

// The reverse of set_error_state, except that texts cut at ZOL_ERRSTATE_TEXT_MAX stay cut and the
// shown mark is not restored.
Error error_from_state(const ZOL_SYS_ERROR_STATE& st) {
    Error e;
    e.code = st.code;
    e.name = std::string(str_view(st.name));
    e.block = std::string(str_view(st.block));
    e.text = std::string(str_view(st.msg));
    e.sys_code = st.sys_code[0];
    e.sys_code_type = str_view(st.sys_code_type) == "errno" ? 1 : 0;
    e.sys_msg = std::string(str_view(st.sys_msg));
    return e;
}

namespace {
void (*g_state_changed)() = nullptr;

// Tells the language that the error state changed (it mirrors it in
// !ERROR_STATE); never raises, and a change made while it runs is not
// reported again.
void state_changed() noexcept {
    static bool busy = false;
    if (!g_state_changed || busy) return;
    busy = true;
    // An exception leaving this noexcept function would end the process.
    try {
        g_state_changed();
    } catch (...) {
    }
    busy = false;
}
}  // namespace

// There is one listener; a new one replaces the old, and null turns the notice off.
void on_error_state_change(void (*fn)()) { g_state_changed = fn; }

void set_error_state(const Error& e) {
    set_error_state(G().state, e);
    state_changed();
}
ZOL_SYS_ERROR_STATE& sys_error_state() { return G().state; }
ZOL_SYS_ERROR_STATE_EX& sys_error_state_ex() { return G().state_ex; }

void reset_error_state() {
    clear_error_state(G().state);
    G().state_ex = ZOL_SYS_ERROR_STATE_EX{};
    state_changed();
}

// The state is recorded before the throw, so it is already current for whoever catches the error,
// even if nobody reports it.
void raise(Error e) {
    set_error_state(e);
    throw e;
}

void raise(int core_code, const std::vector<std::string>& texts) {
    raise(format_message(core_block(), core_code, texts));
}

void report_error(const Error& e) {
    set_error_state(e);
    // Set on reporting, not on raising: an error that is caught and handled leaves it alone.
    G().state_ex.failed = 1;
    // An error already shown still updates the state but is not printed twice.
    if (e.shown) return;
    std::string line = "% " + e.text;
    if (!e.sys_msg.empty()) line += "\n% " + e.sys_msg;
    tout_line(line, true);
}

void report_info(const std::string& text, bool quiet_attr) {
    if (quiet_attr && quiet()) return;
    tout_line("% " + text, false);
}

const char* current_routine() { return g_routine; }
void set_current_routine(const char* name) { g_routine = name; }

jmp_buf* current_jump() { return g_jump; }
void set_current_jump(jmp_buf* env) { g_jump = env; }
bool have_jump() { return g_jump != nullptr; }

// Meant for a catch block, since elsewhere there is no current exception to keep. A stashed
// exception not yet taken is replaced.
void stash_current() {
    if (!g_pending) g_pending = new std::exception_ptr;
    *g_pending = std::current_exception();
}

void stash(const Error& e) {
    if (!g_pending) g_pending = new std::exception_ptr;
    *g_pending = std::make_exception_ptr(e);
}

// Empties the slot as it hands the exception over, so each one is dealt with once; null means
// nothing was pending.
std::exception_ptr take_stashed() {
    if (!g_pending) return nullptr;
    std::exception_ptr ex = std::move(*g_pending);
    delete g_pending;
    g_pending = nullptr;
    return ex;
}

// Needs an active jump_site, as g_jump is not checked. The jump runs no destructors, so frames it
// crosses must not hold objects that need them.
void jump_stashed() { longjmp(*g_jump, 1); }

// The site holds no object with a destructor: native code may longjmp here.
__attribute__((noinline)) bool jump_site(void (*fn)(void*), void* ctx, const char* routine) {
    jmp_buf env;
    // The outer site's target and routine name are put back on all three ways out, which is what
    // lets sites nest. Volatile keeps both readable after the longjmp.
    jmp_buf* volatile saved = g_jump;
    const char* volatile saved_routine = g_routine;
    if (setjmp(env) == 0) {
        g_jump = &env;
        g_routine = routine;
        try {
            fn(ctx);
        } catch (...) {
            // A C++ exception leaving native code (or a core one raised in a
            // core callback) ends the call like an error.
            stash_current();
            g_jump = saved;
            g_routine = saved_routine;
            return false;
        }
        g_jump = saved;
        g_routine = saved_routine;
        return true;
    }
    // Reached by longjmp. Whoever jumped may have stashed an error or nothing at all;
    // rethrow_pending tells the two apart.
    g_jump = saved;
    g_routine = saved_routine;
    return false;
}

// Does not return: it ends in a throw on every path. A jump with nothing stashed becomes
// kMsgNativeJump under the given name.
void rethrow_pending(const char* routine) {
    std::exception_ptr ex = take_stashed();
    std::string who = routine ? routine : "native code";
    if (!ex) raise(kMsgNativeJump, {who});
    // Core errors and the language's own unwinding pass unchanged; foreign
    // exceptions become errors.
    try {
        std::rethrow_exception(ex);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler has to come first.
        raise(kMsgNoMem, {who});
    } catch (const std::exception& e) {
        raise(kMsgGeneric, {who + ": " + e.what()});
    }
}

// The counterpart of rethrow_pending for callers that cannot take an exception: whatever was
// stashed ends as a report, and an empty slot does nothing.
void report_stashed() {
    std::exception_ptr ex = take_stashed();
    if (!ex) return;
    try {
        std::rethrow_exception(ex);
    } catch (const Error& e) {
        report_error(e);
    } catch (const std::bad_alloc&) {
        report_error(format_message(core_block(), kMsgNoMem, {"C API call"}));
    } catch (const std::exception& e) {
        report_error(format_message(core_block(), kMsgGeneric, {e.what()}));
    } catch (...) {
        report_error(format_message(core_block(), kMsgGeneric, {"unexpected unwinding in a C API call"}));
    }
}

}  // namespace zol
