/*
 * Collects the errors raised inside library calls, with separate state for each half, and decides
 * when they reach the printer or end the process. Entering a level pushes a routine's name; raise
 * and terminal format a text and pass it to raise_text, which keeps the gravest error of the call.
 * Terminal and immediate types are delivered on the spot, the others when the outermost level is
 * left, so each enter needs its leave. Terminal errors then unwind as Terminated. A callback scope
 * switches to another chain of levels, so calls made by user code leave the suspended call's
 * record alone.
 */
#include "errors.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "options.hpp"

namespace numlib {

namespace {

// Type 0 means that no error is held. Both texts are copies, because the level names and the
// format buffer are reused.
struct Held {
    int type = 0;
    int64_t code = 0;
    std::string routine;
    std::string text;
};

// Entered levels. A name keeps its buffer when its level is left, so entering
// allocates only when the stack grows deeper than it has been.
struct LevelStack {
    // Slots from `depth` up are left-over buffers; only the first `depth` names are entered
    // levels.
    std::vector<std::string> names;
    std::size_t depth = 0;
    bool empty() const { return depth == 0; }
    std::size_t size() const { return depth; }
    const std::string &back() const { return names[depth - 1]; }
    void push(const char *name) {
        if (depth == names.size()) names.emplace_back();
        names[depth++].assign(name);
    }
    void pop() { --depth; }
    void clear() { depth = 0; }
};

// Indexed by error type, with slot 0 unused. Printing and stopping are separate switches: a type
// may end the process without a line being printed.
struct HalfState {
    // Printed: 3 to 7; stopping: 4 and 5.
    bool print[8] = {false, false, false, true, true, true, true, true};
    bool stop[8] = {false, false, false, false, true, true, false, false};
    numlib_error_printer printer = nullptr;
};

// The levels and held error of a half within one call chain: the outermost
// call, and one more chain for each callback scope open inside it.
struct Run {
    LevelStack levels;
    Held held;
};
struct Chain {
    Run half[2];
};

HalfState g_half[2];
StopCheck g_stop_check = nullptr;
bool g_stop_requested = false;

// The outermost chain, and those of the open scopes kept for reuse so a
// callback allocates nothing.
Chain g_outermost;
Chain *g_chain = &g_outermost;
// Held by pointer, since g_chain must stay valid when the vector grows.
std::vector<std::unique_ptr<Chain>> g_scope_chains;
std::size_t g_open_scopes = 0;

HalfState &state(Half h) { return g_half[static_cast<int>(h)]; }
Run &run(Half h) { return g_chain->half[static_cast<int>(h)]; }

const char *half_prefix(Half h) { return h == Half::Math ? "math" : "stat"; }

// Terminal > fatal (4, 7) > warning (3, 6) > alert > note.
int severity(int type) {
    // Types 6 and 7 rank as 3 and 4, so the type numbers themselves cannot be compared. Rank 0 for
    // "none held" lets the first error in.
    static const int rank[8] = {0, 1, 2, 3, 4, 5, 3, 4};
    return type >= 1 && type <= 7 ? rank[type] : 0;
}

const char *type_word(int type) {
    static const char *const words[8] = {"error",   "note",           "alert",   "warning",
                                         "fatal error", "terminal error", "warning", "fatal error"};
    return type >= 1 && type <= 7 ? words[type] : words[0];
}

void own_printer(Half h, int type, int64_t code, const char *routine, const char *text) {
    const char *name = numlib_error_name(static_cast<int>(h), code);
    std::fprintf(stderr, "numlib (%s): %s %s (%lld) in %s: %s\n", half_prefix(h), type_word(type),
                 *name ? name : "<unnamed>", static_cast<long long>(code), *routine ? routine : "?", text);
}

void deliver(Half h, int type, int64_t code, const char *routine, const char *text) {
    HalfState &s = state(h);
    if (s.print[type]) {
        if (s.printer)
            s.printer(type, code, routine, text);
        else
            own_printer(h, type, code, routine, text);
    }
    // exit does not unwind the calls in progress: no level is left and no Terminated is thrown
    // after it.
    if (s.stop[type]) {
        std::fflush(nullptr);
        std::exit(1);
    }
}


// Formats into a buffer reused from call to call.
const char *vformat(const char *fmt, va_list ap) {
    if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
        const char *text = va_arg(ap, const char *);
        return text ? text : "";
    }
    static std::string buf(256, '\0');
    // The first pass uses up the copy, which leaves `ap` unread for a second one.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(buf.data(), buf.size() + 1, fmt, copy);
    va_end(copy);
    if (n < 0) return "";
    // A text of 300 characters grows the buffer to 300 and is formatted again; one of exactly 256
    // fits, as the string's terminator has its own place.
    if (static_cast<std::size_t>(n) > buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        std::vsnprintf(buf.data(), buf.size() + 1, fmt, ap);
    }
    return buf.c_str();
}

void raise_text(Half h, int type, int64_t code, const char *text) {
    std::string bad;
    // A type of 9 becomes a terminal error that quotes the original text, which also keeps the
    // index into print and stop below 8.
    if (type < 1 || type > 7) {
        bad = "Error type " + std::to_string(type) + " is outside 1 to 7: " + text;
        text = bad.c_str();
        type = NUMLIB_TERMINAL;
        code = by_half(h, NUMLIB_MATH_BAD_ERROR_TYPE, NUMLIB_STAT_BAD_ERROR_TYPE);
    }
    Run &s = run(h);
    const char *routine = s.levels.empty() ? "" : s.levels.back().c_str();
    // Outside any call the error is a call of its own, delivered at once.
    const bool outside = s.levels.empty();
    // At equal rank the later error wins: a held type 6 gives way to a 3 but not to a 2.
    if (outside || severity(type) >= severity(s.held.type)) {
        s.held.type = type;
        s.held.code = code;
        s.held.routine.assign(routine);
        s.held.text.assign(text);
    }
    if (outside || type >= NUMLIB_TERMINAL) {
        // The printer is user code: it may enter the library again.
        const std::string r(routine), t(text);
        deliver(h, type, code, r.c_str(), t.c_str());
    }
    if (type == NUMLIB_TERMINAL) throw Terminated{};
}

void clear_held(Held &held) {
    held.type = 0;
    held.code = 0;
    held.routine.clear();
    held.text.clear();
}

void enter(Half h, const char *name) {
    Run &s = run(h);
    // A finished call's record is dropped as the next one starts, so its type can still be queried
    // in between.
    if (s.levels.empty()) {
        clear_held(s.held);
        // A request nobody took (made outside any entry) ends no later call.
        if (run(Half::Math).levels.empty() && run(Half::Stat).levels.empty()) g_stop_requested = false;
    }
    s.levels.push(name ? name : "");
}

void leave(Half h) {
    Run &s = run(h);
    if (s.levels.empty()) return;
    s.levels.pop();
    if (s.levels.empty() && s.held.type >= 1 && s.held.type <= 4) {
        // The texts are not needed after delivery; the printer (user code)
        // may start another call, which clears the held record.
        Held e;
        e.type = s.held.type;
        e.code = s.held.code;
        // The swap empties the texts but leaves type and code in place for later queries.
        e.routine.swap(s.held.routine);
        e.text.swap(s.held.text);
        deliver(h, e.type, e.code, e.routine.c_str(), e.text.c_str());
        // Keep the buffers for the next call.
        if (s.held.routine.empty()) s.held.routine.swap(e.routine);
        if (s.held.text.empty()) s.held.text.swap(e.text);
    }
}

Half half_of(int half) { return half == NUMLIB_HALF_STAT ? Half::Stat : Half::Math; }

}  // namespace

void raise(Half half, int type, int64_t code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char *text = vformat(fmt, ap);
    // Closed before raise_text, which may throw; `text` does not depend on the list.
    va_end(ap);
    raise_text(half, type, code, text);
}

void terminal(Half half, int64_t code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char *text = vformat(fmt, ap);
    va_end(ap);
    raise_text(half, NUMLIB_TERMINAL, code, text);
    throw Terminated{};  // not reached
}

// Sees only the current chain, so inside a callback scope the suspended call's error does not
// show.
int held_type(Half half) { return run(half).held.type; }

int depth(Half half) { return static_cast<int>(run(half).levels.size()); }

bool failed(Half half) {
    int t = held_type(half);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

int32_t int32_arg(Half half, int64_t value, const char *what) {
    if (value < INT32_MIN || value > INT32_MAX)
        terminal(half, by_half(half, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, NUMLIB_STAT_INTEGER_OUT_OF_RANGE),
                 "%s: the integer %lld lies outside the 32-bit range.", what, static_cast<long long>(value));
    return static_cast<int32_t>(value);
}

Level::Level(Half half, const char *name) : half_(half), entered_(true) {
    try {
        enter(half, name);
    } catch (...) {
        // No memory for the level: the body runs without one, its errors
        // are delivered as they are raised.
        entered_ = false;
    }
}

Level::~Level() {
    // Runs during unwinding too, so a terminal error still takes its level off the stack. Without
    // the test, a level that was never entered would pop its caller's.
    if (entered_) leave(half_);
}

// Rethrows to find the exception's type, with bad_alloc first because it derives from
// std::exception. raise_text throws Terminated after delivering, and the outer handler absorbs it,
// as noexcept requires.
void report_escaped(Half half, std::exception_ptr e) noexcept {
    try {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc &) {
            raise_text(half, NUMLIB_TERMINAL, by_half(half, NUMLIB_MATH_OUT_OF_MEMORY, NUMLIB_STAT_OUT_OF_MEMORY),
                       "Not enough memory.");
        } catch (const std::exception &x) {
            raise_text(half, NUMLIB_TERMINAL,
                       by_half(half, NUMLIB_MATH_MAJOR_VIOLATION, NUMLIB_STAT_MAJOR_VIOLATION),
                       (std::string("Internal error: ") + x.what()).c_str());
        } catch (...) {
            raise_text(half, NUMLIB_TERMINAL,
                       by_half(half, NUMLIB_MATH_MAJOR_VIOLATION, NUMLIB_STAT_MAJOR_VIOLATION),
                       "Internal error.");
        }
    } catch (...) {
        // Terminated from the report itself.
    }
}

CallbackScope::CallbackScope() {
    // One chain per nesting depth, made on first use. This line alone may throw, before any state
    // has changed.
    if (g_scope_chains.size() <= g_open_scopes) g_scope_chains.push_back(std::make_unique<Chain>());
    // Closed scopes leave their chains cleared: the next one starts afresh.
    g_chain = g_scope_chains[g_open_scopes++].get();
    // A pending stop request is set aside so that it does not end calls the callback makes; the
    // destructor merges it with one made inside.
    stop_ = g_stop_requested;
    g_stop_requested = false;
}

// Scopes must close in the reverse order of opening, as the count alone picks the chain to return
// to.
CallbackScope::~CallbackScope() {
    for (Run &r : g_chain->half) {
        r.levels.clear();
        if (r.held.type) clear_held(r.held);
    }
    --g_open_scopes;
    g_chain = g_open_scopes ? g_scope_chains[g_open_scopes - 1].get() : &g_outermost;
    g_stop_requested = g_stop_requested || stop_;
}

void set_stop_check(StopCheck check) { g_stop_check = check; }

// Leaves the flag set when it throws; stopped() clears it at the outermost entry.
void check_stop() {
    if (g_stop_requested || (g_stop_check && g_stop_check())) throw StopRequested{};
}

// In a nested entry the request stays pending for the outer one. At depth 1 the held error is
// dropped too, so leaving the level delivers nothing.
void stopped(Half half) noexcept {
    if (depth(half) > 1) return;
    g_stop_requested = false;
    clear_held(run(half).held);
}

namespace {

void error_options(Half h, int64_t first, va_list ap) {
    const bool math = h == Half::Math;
    const int64_t opt_print = math ? NUMLIB_OPT_MATH_PRINT : NUMLIB_OPT_STAT_PRINT;
    const int64_t opt_stop = math ? NUMLIB_OPT_MATH_STOP : NUMLIB_OPT_STAT_STOP;
    const int64_t opt_printer = math ? NUMLIB_OPT_MATH_PRINTER : NUMLIB_OPT_STAT_PRINTER;
    const char *entry = math ? "imsl_error_options" : "imsls_error_options";
    run_entry_void(h, entry, [&] {
        const OptionRule accepted[] = {{opt_print, "ii"}, {opt_stop, "ii"}, {opt_printer, "p"}};
        OptionList list;
        list.read(h, entry, 0, first, ap, accepted);
        // Check the whole list before changing anything.
        for (const Option &o : list)
            if (o.code != opt_printer && (o.v[0].i < 1 || o.v[0].i > 7))
                terminal(h, by_half(h, NUMLIB_MATH_BAD_ERROR_TYPE, NUMLIB_STAT_BAD_ERROR_TYPE),
                         "%s: the error type %lld is outside 1 to 7.", entry, static_cast<long long>(o.v[0].i));
        HalfState &s = state(h);
        // Applied in list order, so a later setting for the same type wins. A null printer brings
        // own_printer back.
        for (const Option &o : list) {
            if (o.code == opt_printer)
                s.printer = reinterpret_cast<numlib_error_printer>(o.v[0].p);
            else if (o.code == opt_print)
                s.print[o.v[0].i] = o.v[1].i != 0;
            else
                s.stop[o.v[0].i] = o.v[1].i != 0;
        }
    });
}

}  // namespace

}  // namespace numlib

using numlib::Half;

extern "C" {

void imsl_error_options(int64_t code, ...) {
    va_list ap;
    va_start(ap, code);
    numlib::error_options(Half::Math, code, ap);
    va_end(ap);
}

void imsls_error_options(int64_t code, ...) {
    va_list ap;
    va_start(ap, code);
    numlib::error_options(Half::Stat, code, ap);
    va_end(ap);
}

int imsl_n1rty(int level) { return level == 1 ? numlib::held_type(Half::Math) : 0; }
int imsls_n1rty(int level) { return level == 1 ? numlib::held_type(Half::Stat) : 0; }

void numlib_level_enter(int half, const char *name) {
    try {
        numlib::enter(numlib::half_of(half), name);
    } catch (...) {
        // No memory for the level: not entered.
    }
}

void numlib_level_leave(int half, const char *) { numlib::leave(numlib::half_of(half)); }

// Takes effect at the next check_stop. An enter made while no level is open in either half
// discards it.
void numlib_request_stop(void) { numlib::g_stop_requested = true; }

void numlib_error_query(int half, numlib_error_settings *out) {
    if (!out) return;
    const numlib::HalfState &s = numlib::state(numlib::half_of(half));
    for (int t = 0; t < 8; ++t) {
        out->print[t] = t >= 1 && s.print[t];
        out->stop[t] = t >= 1 && s.stop[t];
    }
    out->printer = s.printer;
}

const char *numlib_error_name(int half, int64_t code) {
    struct Row {
        int half;
        int64_t code;
        const char *name;
    };
    static const Row rows[] = {
#include "numlib_names.inc"
    };
    const int h = half == NUMLIB_HALF_STAT ? 1 : 0;
    // The rows must be sorted by half and then by code for this binary search; the name plays no
    // part in the order.
    auto it = std::lower_bound(std::begin(rows), std::end(rows), Row{h, code, nullptr}, [](const Row &a, const Row &b) {
        return a.half != b.half ? a.half < b.half : a.code < b.code;
    });
    // lower_bound stops at the first row not below the key, which may be another code, hence the
    // comparison. An unknown code gives "", never null, and own_printer relies on that.
    return it != std::end(rows) && it->half == h && it->code == code ? it->name : "";
}

}  // extern "C"
