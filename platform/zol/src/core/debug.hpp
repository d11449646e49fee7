// The executive's view of the running language: frames, locals, conditions,
// statement lines and routine names for the debugger and the name queries,
// and the hooks the evaluator calls while the debugger is armed.
#pragma once

#include <zol/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zol {

struct DebugSymbol {
    std::string name;    // upper case
    std::string common;  // common block, "" when none
};

// One frame of the call stack.
struct DebugFrame {
    const void* id = nullptr;       // the language's frame
    uint64_t entry = 0;             // the call in that frame (frames are reused)
    const void* code = nullptr;     // the routine's compiled code (changes when it is recompiled)
    std::string routine;            // "$MAIN$" at the main level
    std::string file;               // "" when the code is not from a file
    int line = 0;
    int level = 1;                  // 1 = main level
    int n_params = 0;
    std::vector<DebugSymbol> symbols;  // in the routine's order, parameters first
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;
    // Innermost frame first; the last one is the main level.
    virtual std::vector<DebugFrame> frames() = 0;
    // Number of frames (the main level counts as one).
    virtual int depth() = 0;
    // Variable of symbol `slot` of a frame (null when the frame is gone).
    virtual ZOL_VPTR frame_var(const void* frame, int slot) = 0;
    // Evaluates a breakpoint condition in the innermost frame; throws Error.
    virtual bool condition(const std::string& text) = 0;
    // The first line >= line holding a statement in the compiled code of
    // file: 0 when nothing of that file is compiled, -1 when no statement
    // follows.
    virtual int statement_line(const std::string& file, int line) = 0;
    // Names for the identifier queries: 0 reserved words, 1 routine files on
    // the path not compiled yet, 2 user procedures, 3 user functions, 4 the
    // language's system procedures, 5 its system functions.
    virtual std::vector<std::string> names(int kind) = 0;
    // The debugger needs (on) or no longer needs (off) a call of
    // debug_statement before each statement.
    virtual void armed(bool on) = 0;
};

void set_debug_target(DebugTarget* t);
DebugTarget* debug_target();

// True while breakpoints exist or a step is pending; the evaluator calls
// debug_statement before each statement only then (DebugTarget::armed says
// when it changes).
extern bool g_debug_armed;
inline bool debug_armed() { return g_debug_armed; }

// A statement is about to run. key identifies the statement, depth is the
// frame's level (1 main). May run a nested command loop (a stop) and may
// throw the language's unwinding.
void debug_statement(const void* frame, uint64_t entry, const void* key, int depth, const std::string* file,
                     int line, const std::string& routine);
// Held while something will take an error leaving a routine (a CATCH
// handler, EXECUTE, a host's ZOL_ExecuteStr): such errors do not stop.
extern int g_errors_handled;
struct ErrorsHandled {
    ErrorsHandled() { ++g_errors_handled; }
    ~ErrorsHandled() { --g_errors_handled; }
    ErrorsHandled(const ErrorsHandled&) = delete;
    ErrorsHandled& operator=(const ErrorsHandled&) = delete;
};

// True when an error leaving a routine stops there: an interactive
// executive is running and the host reads lines.
bool debug_stops_on_error();
// An error is leaving a routine frame while no handler catches it: a stop
// at that frame (the caller reported the error first).
void debug_error_stop(const std::string* file, int line, const std::string& routine, int code);
// True when a host can serve a stop: an interactive executive runs and a
// line reader is registered.
bool debug_can_stop();
// A STOP statement: a stop when the host can serve one (as for errors);
// false when it cannot, and the caller ends the statement instead.
bool debug_stop_statement(const std::string* file, int line, const std::string& routine);
// A file was compiled: breakpoints without on-recompile are dropped.
void debug_file_compiled(const std::string& path);
// A session reset dropped every compiled routine: the next compile of a
// file is a first one again.
void debug_session_reset();
// Number of nested stops now running.
int debug_stop_depth();

// Sets a breakpoint as ZOL_DebugSetBreakpoint does (raising its notices).
bool debug_set_breakpoint(const std::string& file, int line, bool once, int after, const std::string& cond,
                          bool enabled, bool on_recompile);
bool debug_clear_breakpoint(const std::string& file, int line);

// Asks the host for one line through the line-reader callback with request
// flags (ZOL_RLINE_*) and a prompt. False when no line came (no callback,
// or the callback gave none).
bool request_line(ZOL_ULONG request, std::string_view prompt, std::string& line);

// Terminal size (ZOL_FileTermSetSize); 0 when not set.
int term_lines();
int term_columns();

}  // namespace zol
