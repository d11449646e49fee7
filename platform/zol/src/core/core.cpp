/*
 * Starts, resets and ends the core, and offers these steps and statement execution as C entry
 * points. One function-local CoreState holds the flags, the exit handlers, the thread stack and
 * the attached language, so initialize must run before run_line accepts a statement. Both
 * session_reset and cleanup destroy objects first, while the heap, language and variables their
 * CLEANUP may use still exist, and only then empty those. Host and module callbacks run through
 * jump_site, so a longjmp or an exception from them comes back as a plain false.
 */
#include "core.hpp"

#include "debug.hpp"

#include "api_guard.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "language.hpp"
#include "modules.hpp"
#include "output.hpp"
#include "routines.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace zol {

namespace {

struct CoreState {
    bool initialized = false;
    ZOL_ULONG options = 0;
    // In order of registration and without duplicates; run_exit_handlers walks it backwards.
    std::vector<void (*)()> exit_handlers;
    std::string root;
    // Used as a stack: the token a host gets is the depth after its push.
    std::vector<std::thread::id> main_threads;
    Language* language = nullptr;
};

CoreState& S() {
    static CoreState s;
    return s;
}

std::atomic<bool> g_interrupt{false};

// Runs one callback and lets none of its failures reach the caller, so a loop over several
// callbacks goes on. An Error is reported; an unwinding of another type is dropped. The function
// pointer itself travels as the context because jump_site passes a single void*.
void call_native_void(void (*fn)(), const char* what) {
    if (!jump_site([](void* p) { reinterpret_cast<void (*)()>(p)(); }, reinterpret_cast<void*>(fn), what)) {
        try {
            rethrow_pending(what);
        } catch (const Error& e) {
            report_error(e);
        } catch (...) {
        }
    }
}

}  // namespace

void set_language(Language* lang) { S().language = lang; }
Language* language() { return S().language; }

bool initialized() { return S().initialized; }
ZOL_ULONG init_options() { return S().options; }

// The environment is read on each call, so a changed ZOL_DIR takes effect at once; an empty value
// counts as unset. The path derived from the library is worked out once and kept.
const std::string& install_root() {
    std::string& root = S().root;
    if (const char* env = std::getenv("ZOL_DIR"); env && *env) {
        root = env;
        return root;
    }
    if (root.empty()) {
        // <root>/bin/bin.linux.x86_64/libzol.so
        Dl_info info{};
        // dladdr finds the shared object that holds this very function. If it fails, root stays
        // empty and the next call tries again.
        if (dladdr(reinterpret_cast<void*>(&install_root), &info) && info.dli_fname) {
            std::filesystem::path p = std::filesystem::absolute(info.dli_fname);
            root = p.parent_path().parent_path().parent_path().string();
        }
    }
    return root;
}

// A null init keeps the earlier options. The one-time part runs on a fresh core and again after
// cleanup, which resets the flag. When the language refuses, the core still counts as initialized,
// so a repeated call only retries the language.
bool initialize(const ZOL_INIT_DATA* init) {
    CoreState& s = S();
    if (init) s.options = init->options;
    if (!s.initialized) {
        core_block();
        define_core_sysvars();
        scan_modules();
        s.initialized = true;
    }
    // A request left over from before must not stop the first statement of the new session.
    clear_interrupt();
    if (s.language && !s.language->initialize(init)) return false;
    return true;
}

// An unknown identifier is ignored, and a heap variable that is no object skips CLEANUP and is
// just deleted. The final delete goes by identifier because CLEANUP can free the variable itself,
// which would leave hv dangling.
void destroy_object(ZOL_HVID id) {
    ZOL_HEAPVPTR hv = heap_find(id);
    if (!hv) return;
    if (heap_is_object(hv)) {
        // The object reference handed to CLEANUP.
        ZOL_VARIABLE self{};
        self.type = ZOL_TYP_OBJREF;
        self.value.hvid = id;
        ZOL_VPTR argv[1] = {&self};
        try {
            if (Language* l = language()) {
                l->call_method(hv, "CLEANUP", false, 1, argv, nullptr);
            } else if (const SysRoutine* r = find_method(heap_class(hv), "CLEANUP", false)) {
                call_routine(*r, 1, argv, nullptr);
            }
        } catch (const Error& e) {
            report_error(e);
        }
    }
    heap_delete(id);
}

// Each object's CLEANUP may free other heap variables (its own data, other
// objects): objects are taken by identifier and looked up again each time.
static void destroy_all_objects() {
    std::vector<ZOL_HVID> ids;
    for (ZOL_HEAPVPTR hv : heap_list())
        if (heap_is_object(hv)) ids.push_back(hv->hash_id);
    for (ZOL_HVID id : ids) {
        ZOL_HEAPVPTR hv = heap_find(id);
        if (hv && heap_is_object(hv)) destroy_object(id);
    }
}

void session_reset(bool full) {
    // Class hooks see each object before anything is torn down.
    std::vector<ZOL_HVID> ids;
    for (ZOL_HEAPVPTR hv : heap_list()) ids.push_back(hv->hash_id);
    for (ZOL_HVID id : ids) {
        ZOL_HEAPVPTR hv = heap_find(id);
        if (!hv) continue;
        Class* cls = heap_class(hv);
        if (!cls) continue;
        // Each class in the chain that has a hook gets the same object, and a hook that fails with
        // an Error is reported without holding back the next one.
        for (Class* c : class_chain(cls)) {
            if (!c->reset_hook) continue;
            struct Ctx {
                ZOL_OBJ_RESET_FUNC fn;
                ZOL_HEAPVPTR obj;
            } ctx{c->reset_hook, hv};
            if (!jump_site([](void* p) { static_cast<Ctx*>(p)->fn(static_cast<Ctx*>(p)->obj); }, &ctx,
                           "session reset hook")) {
                try {
                    rethrow_pending("session reset hook");
                } catch (const Error& e) {
                    report_error(e);
                }
            }
        }
    }
    destroy_all_objects();
    heap_clear();
    if (Language* l = language()) l->reset_session(full);
    debug_session_reset();
    main_vars().clear();
    reset_modules();
    if (full) {
        forget_failed_modules();
        scan_modules();
    }
    // Comes after the steps that may report errors, since each report fills the error state again.
    reset_error_state();
    if (auto cb = callbacks().reset_session_done) call_native_void(cb, "reset session done");
}

// Does nothing on a core that is not initialized, so a second call in a row is harmless.
void cleanup(int abort_flag) {
    CoreState& s = S();
    if (!s.initialized) return;
    // The environment learns first that the interpreter goes away: only its
    // session (0) or the whole process after an abort (1).
    if (auto cb = callbacks().death_hint) {
        struct Ctx {
            ZOL_UICB_DEATH_HINT cb;
            // The callback's sense is the reverse of abort_flag: 0 is passed on as 1, anything
            // else as 0.
            int just_cleanup;
        } ctx{cb, abort_flag ? 0 : 1};
        // A failed hint is dropped unreported. take_stashed must still empty the pending slot, or
        // a later jump without a message would be blamed on this old exception.
        if (!jump_site([](void* p) { static_cast<Ctx*>(p)->cb(static_cast<Ctx*>(p)->just_cleanup); }, &ctx,
                       "death hint"))
            take_stashed();
    }
    // Objects first: their CLEANUP may be language code.
    destroy_all_objects();
    if (s.language) s.language->cleanup(abort_flag);
    // Handlers run after the language has cleaned up but while heap and main-level variables still
    // exist.
    run_exit_handlers();
    heap_clear();
    main_vars().clear();
    for (const Error& e : close_all_units()) report_error(e);
    reset_error_state();
    s.initialized = false;
}

void request_interrupt() { g_interrupt.store(true); }
bool interrupt_requested() { return g_interrupt.load(std::memory_order_relaxed); }
void clear_interrupt() { g_interrupt.store(false); }

// A function registered twice keeps its first place and runs once per pass.
void add_exit_handler(void (*fn)()) {
    for (auto h : S().exit_handlers)
        if (h == fn) return;
    S().exit_handlers.push_back(fn);
}

void run_exit_handlers() {
    // Works on a copy, so a handler that registers another cannot invalidate the iterators.
    // Handlers A, B, C run as C, B, A, and the list is kept for a cleanup after the next start.
    auto handlers = S().exit_handlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) call_native_void(*it, "exit handler");
}

std::vector<std::thread::id>& main_threads() { return S().main_threads; }

}  // namespace zol

using namespace zol;

namespace zol {
bool keep_host_unwind(std::exception_ptr ex);  // executive.cpp
}

namespace {

// Refusals and errors are reported here and their code returned, so no Error from the statement
// reaches the C caller. The exit flag is zeroed first and is therefore defined even when the
// statement is refused.
int run_line(const char* text, int* exit_flag) {
    if (exit_flag) *exit_flag = 0;
    if (!text) {
        Error e = format_message(core_block(), kMsgBadArg, {"statement is NULL"});
        report_error(e);
        return e.code;
    }
    if (!initialized()) {
        Error e = format_message(core_block(), kMsgNotInitialized, {});
        report_error(e);
        return e.code;
    }
    Language* l = language();
    if (!l) {
        Error e = format_message(core_block(), kMsgNoLanguage, {text});
        report_error(e);
        return e.code;
    }
    // A statement run from inside a native routine: its errors come back as
    // the result, and nothing jumps over the language's frames.
    jmp_buf* entry_env = current_jump();
    set_current_jump(nullptr);
    int rc;
    try {
        ErrorsHandled handled;  // the caller gets the error code
        rc = l->execute_line(text, exit_flag);
    } catch (const Error& e) {
        report_error(e);
        rc = e.code;
    } catch (...) {
        // RETALL or EXIT run by a host answering a line request during a
        // stop: the executive carries it out once the host has returned.
        if (keep_host_unwind(std::current_exception())) {
            rc = 0;
        } else {
            Error e = format_message(core_block(), kMsgGeneric, {"statement ended by an unexpected exception"});
            report_error(e);
            rc = e.code;
        }
    }
    // The catches above turn exceptions into rc so that control gets here; otherwise the native
    // routine outside would lose its jump target.
    set_current_jump(entry_env);
    return rc;
}

}  // namespace

extern "C" {

ZOL_API int ZOL_Initialize(ZOL_INIT_DATA* init) {
    return api_call(0, [&] { return initialize(init) ? 1 : 0; });
}

ZOL_API int ZOL_Cleanup(int abort_flag) {
    api_call_void([&] { cleanup(abort_flag); });
    return 1;
}

ZOL_API int ZOL_ExecuteStr(const char* text) { return run_line(text, nullptr); }
ZOL_API int ZOL_ExecuteStr2(const char* text, int* exit_flag) { return run_line(text, exit_flag); }

ZOL_API void ZOL_BailOut(int flag) {
    if (flag) request_interrupt();
}

// Without raise_now this only polls and leaves the request standing. With it the flag is cleared
// before the raise, so one request gives one error.
ZOL_API int ZOL_InterruptCheck(int raise_now) {
    if (!interrupt_requested()) return 0;
    if (raise_now)
        api_call_void([] {
            clear_interrupt();
            raise(kMsgInterrupted);
        });
    return 1;
}

ZOL_API int ZOL_ResetSessionCore(int full) {
    return api_call(0, [&] {
        session_reset(full != 0);
        return 1;
    });
}

ZOL_API void ZOL_ExitRegister(void (*handler)(void)) {
    if (handler) api_call_void([&] { add_exit_handler(handler); });
}

ZOL_API void* ZOL_ThreadAssertMain(void* token) {
    return api_call<void*>(nullptr, [&]() -> void* {
        // Hosts hand the interpreter between their own threads: the calls may
        // come from several threads at once.
        static std::mutex mtx;
        std::lock_guard<std::mutex> lock(mtx);
        auto& stack = main_threads();
        if (!token) {
            stack.push_back(std::this_thread::get_id());
            // The first push returns 1, the second 2, so a token is never null.
            return reinterpret_cast<void*>(uintptr_t(stack.size()));
        }
        // The caller passes the token's address: restore the thread before it.
        auto n = reinterpret_cast<uintptr_t>(*static_cast<void**>(token));
        // Token 2 cuts the stack back to one entry, which also drops later pushes not yet undone.
        // A number outside the stack changes nothing.
        if (n >= 1 && n <= stack.size()) stack.resize(n - 1);
        return nullptr;
    });
}

// Returns null on success, else a text in a static buffer that the next rejection overwrites. The
// first argument that is not an option becomes the batch file but also stays in argv. A rejection
// leaves argv and argc as they were.
ZOL_API char* ZOL_CmdLineProcess(int* argc, char** argv, ZOL_ULONG* extra_flags, void* unused, char** batch_file) {
    (void)unused;
    static char rejected[256];
    if (batch_file) *batch_file = nullptr;
    if (!argc || !argv || *argc < 1) return nullptr;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (!a) break;
        if (std::string_view(a) == "-quiet") {
            if (extra_flags) *extra_flags |= ZOL_INIT_QUIET;
        } else if (a[0] == '-') {
            std::snprintf(rejected, sizeof rejected, "Unknown option: %s", a);
            return rejected;
        } else if (batch_file && !*batch_file) {
            *batch_file = argv[i];
        }
    }
    // Drop the program name.
    for (int i = 1; i <= *argc; ++i) argv[i - 1] = argv[i];
    --*argc;
    return nullptr;
}

}  // extern "C"
