/*
 * Routes printed text to the output function on top of a stack or, when the stack is empty, to the
 * C streams, and holds the table of user-interface callbacks. The tout calls all end in put_piece,
 * which picks the target under a recursive lock. Direct stream writes are reported to note_std,
 * which keeps the first failure for std_failure to tell; flush_std adds a last check of the
 * streams written here. The exported functions at the end are thin entries to the stack, to tout
 * and to the callback table.
 */
#include "output.hpp"

#include "api_guard.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zol {

namespace {

// The mutex is recursive because output functions run with it held and may print, push or pop on
// the same thread.
struct OutputState {
    std::vector<ZOL_TOUT_OUTF> stack;
    std::recursive_mutex mu;
    KeptText piece;  // under mu: the output function's copy of a piece
};

OutputState& out() {
    static OutputState s;
    return s;
}

// The first failed write to standard output or error.
struct StdFailure {
    std::mutex mu;
    // Once this is set, out and err keep their values: note_std does not overwrite the first
    // failure.
    bool failed = false;
    bool out = true;
    int err = 0;
    bool wrote_out = false, wrote_err = false;  // the core wrote to the stream itself
};

StdFailure& std_fail() {
    static StdFailure f;
    return f;
}

// Records a write to f (ok: every byte went out).
void note_std(FILE* f, bool ok) {
    // errno is read before anything else, as taking the lock could change it.
    int err = errno;
    StdFailure& s = std_fail();
    std::lock_guard<std::mutex> lock(s.mu);
    (f == stdout ? s.wrote_out : s.wrote_err) = true;
    // The stream was marked as written even if the write failed, so flush_std still visits it.
    if (ok || s.failed) return;
    s.failed = true;
    s.out = f == stdout;
    // A failure that left errno at 0 is stored as EIO, so err is nonzero whenever failed is set.
    s.err = err ? err : EIO;
}

// Output functions are native code: enter them through a jump site. Each
// gets a terminated piece of its own to read or change. Called with o.mu
// held.
void deliver(ZOL_TOUT_OUTF fn, int flags, char* text, size_t len) {
    // A lambda without captures converts to a plain function pointer, so the arguments travel
    // through the void pointer given to jump_site.
    struct Ctx {
        ZOL_TOUT_OUTF fn;
        int flags;
        char* text;
        int len;
    } ctx{fn, flags, text, int(len)};
    if (!jump_site([](void* p) {
            auto* c = static_cast<Ctx*>(p);
            c->fn(c->flags, c->text, c->len);
        }, &ctx, "output function"))
        take_stashed();  // an output function cannot fail the caller
}

// lent: the text itself, terminated and the function's to change, or null
// when the function gets a copy.
void put_piece(int flags, std::string_view text, char* lent) {
    OutputState& o = out();
    std::lock_guard<std::recursive_mutex> lock(o.mu);
    // The pointer is copied out of the stack, so a function that pops itself while it runs does
    // not disturb this call.
    ZOL_TOUT_OUTF fn = o.stack.empty() ? nullptr : o.stack.back();
    // Empty text with the newline flag gets past this test, and an output function is then called
    // with length 0.
    if (text.empty() && !(flags & ZOL_TOUT_NEWLINE)) {
        // Nothing to show: a flush request, never an empty piece.
        if (!fn) {
            FILE* f = (flags & ZOL_TOUT_ERROR) ? stderr : stdout;
            note_std(f, std::fflush(f) == 0);
        }
        return;
    }
    if (fn) {
        if (lent) {
            deliver(fn, flags, lent, text.size());
            return;
        }
        KeptTextLease lease(o.piece);
        std::string& piece = lease.str();
        piece.assign(text);
        deliver(fn, flags, piece.data(), piece.size());
        return;
    }
    FILE* f = (flags & ZOL_TOUT_ERROR) ? stderr : stdout;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fputc stands before && ok, so the newline goes out even after a short fwrite, while ok stays
    // false. A newline also forces the flush below: tout_line("ab") writes two bytes, then the
    // newline, then flushes.
    if (flags & ZOL_TOUT_NEWLINE) ok = std::fputc('\n', f) != EOF && ok;
    if (flags & (ZOL_TOUT_FLUSH | ZOL_TOUT_NEWLINE)) ok = std::fflush(f) == 0 && ok;
    note_std(f, ok);
}

}  // namespace

void flush_std() {
    bool out, err;
    {
        // The flags are copied and the lock is dropped before note_std runs, since note_std takes
        // this same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(std_fail().mu);
        out = std_fail().wrote_out;
        err = std_fail().wrote_err;
    }
    // Streams a host writes itself (through an output function) are its own.
    if (out) note_std(stdout, std::fflush(stdout) == 0 && !std::ferror(stdout));
    // ferror also catches an error left by an earlier write when the flush itself succeeds.
    if (err) note_std(stderr, std::fflush(stderr) == 0 && !std::ferror(stderr));
}

bool std_failure(std::string& stream, int& err) {
    StdFailure& s = std_fail();
    std::lock_guard<std::mutex> lock(s.mu);
    // With no failure recorded, stream and err are left untouched.
    if (!s.failed) return false;
    stream = s.out ? "standard output" : "standard error";
    err = s.err;
    return true;
}

void tout(int flags, std::string_view text) { put_piece(flags, text, nullptr); }

void tout_lent(int flags, char* text, size_t len) { put_piece(flags, std::string_view(text, len), text); }

void tout_line(std::string_view text, bool error) {
    tout(ZOL_TOUT_NEWLINE | (error ? ZOL_TOUT_ERROR : 0), text);
}

long tout_push(ZOL_TOUT_OUTF fn) {
    std::lock_guard<std::recursive_mutex> lock(out().mu);
    out().stack.push_back(fn);
    // The result is the new depth, so the first push returns 1.
    return long(out().stack.size());
}

ZOL_TOUT_OUTF tout_pop() {
    std::lock_guard<std::recursive_mutex> lock(out().mu);
    if (out().stack.empty()) return nullptr;
    ZOL_TOUT_OUTF fn = out().stack.back();
    out().stack.pop_back();
    return fn;
}

Callbacks& callbacks() {
    static Callbacks c;
    return c;
}

}  // namespace zol

using namespace zol;

extern "C" {

ZOL_API long ZOL_ToutPush(ZOL_TOUT_OUTF fn) {
    // A null function is refused with 0, which cannot be mistaken for a depth.
    if (!fn) return 0;
    return api_call(0L, [&] { return tout_push(fn); });
}
ZOL_API ZOL_TOUT_OUTF ZOL_ToutPop(void) {
    return api_call<ZOL_TOUT_OUTF>(nullptr, [] { return tout_pop(); });
}
ZOL_API void ZOL_Tout(int flags, const char* text, int len) {
    api_call_void([&] {
        // Null text or a length of 0 or less becomes an empty view, which put_piece takes as a
        // flush request unless the newline flag is set.
        std::string_view t = (text && len > 0) ? std::string_view(text, size_t(len)) : std::string_view();
        tout(flags, t);
    });
}

// Each use defines one exported setter that overwrites a single field; passing null puts the field
// back to its initial state.
#define ZOL_UICB_REG(fname, field, type) \
    ZOL_API void fname(type fn) { callbacks().field = fn; }
ZOL_UICB_REG(ZOL_UicbRegRlineFromKbrd, rline_from_kbrd, ZOL_UICB_RLINE_FROM_KBRD)
ZOL_UICB_REG(ZOL_UicbRegRuntimeError, runtime_error, ZOL_UICB_RUNTIME_ERROR)
ZOL_UICB_REG(ZOL_UicbRegExitConfirm, exit_confirm, ZOL_UICB_EXIT_CONFIRM)
ZOL_UICB_REG(ZOL_UicbRegExitDone, exit_done, ZOL_UICB_EXIT_DONE)
ZOL_UICB_REG(ZOL_UicbRegPromptChange, prompt_change, ZOL_UICB_PROMPT_CHANGE)
ZOL_UICB_REG(ZOL_UicbRegGetKbrd, get_kbrd, ZOL_UICB_GET_KBRD)
ZOL_UICB_REG(ZOL_UicbRegNewZOLRoutine, new_routine, ZOL_UICB_NEW_ROUTINE)
ZOL_UICB_REG(ZOL_UicbRegDeathHint, death_hint, ZOL_UICB_DEATH_HINT)
ZOL_UICB_REG(ZOL_UicbRegResetSessionDialog, reset_session_dialog, ZOL_UICB_RESET_SESSION_DIALOG)
ZOL_UICB_REG(ZOL_UicbRegResetSessionDone, reset_session_done, ZOL_UICB_RESET_SESSION_DONE)
ZOL_UICB_REG(ZOL_UicbRegModalMsg, modal_msg, ZOL_UICB_MODAL_MSG)
ZOL_UICB_REG(ZOL_UicbRegBMLNotify, bml_notify, ZOL_UICB_BML_NOTIFY)
ZOL_UICB_REG(ZOL_UicbRegToutMoreQuery, tout_more_query, ZOL_UICB_TOUT_MORE_QUERY)
ZOL_UICB_REG(ZOL_UicbRegWidgetProcEvCBIssued, widget_proc_ev, ZOL_UICB_WIDGET_PROC_EV)
ZOL_UICB_REG(ZOL_UicbRegShowBreakpoint, show_breakpoint, ZOL_UICB_SHOW_BREAKPOINT)
ZOL_UICB_REG(ZOL_UicbRegBreakpointMoved, breakpoint_moved, ZOL_UICB_BREAKPOINT_MOVED)
ZOL_UICB_REG(ZOL_UicbRegDebugSend, debug_send, ZOL_UICB_DEBUG_SEND)
ZOL_UICB_REG(ZOL_UicbRegShowCompileErr, show_compile_err, ZOL_UICB_SHOW_COMPILE_ERR)
ZOL_UICB_REG(ZOL_UicbRegOpenFile, open_file, ZOL_UICB_OPEN_FILE)
ZOL_UICB_REG(ZOL_UicbRegCompilerOpenFile, compiler_open_file, ZOL_UICB_COMPILER_OPEN_FILE)
ZOL_UICB_REG(ZOL_UicbRegPathChange, path_change, ZOL_UICB_PATH_CHANGE)
ZOL_UICB_REG(ZOL_UicbRegHelpTopic, help_topic, ZOL_UICB_HELP_TOPIC)
ZOL_UICB_REG(ZOL_UicbRegWorkingDirChange, working_dir_change, ZOL_UICB_WORKING_DIR_CHANGE)
ZOL_UICB_REG(ZOL_UicbRegDelvar, delvar, ZOL_UICB_DELVAR)
#undef ZOL_UICB_REG

}  // extern "C"
