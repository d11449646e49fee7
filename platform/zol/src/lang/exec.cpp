// Statements, running text and files, session life, and the seam the core
// calls through.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert.hpp"
#include "core.hpp"
#include "debug.hpp"
#include "heap.hpp"
#include "ident.hpp"
#include "interp.h"
#include "language.hpp"
#include "ops.h"
#include "output.hpp"
#include "parser.h"
#include "stack.h"
#include "structs.hpp"
#include "vartable.hpp"

namespace zol::lang {

// Parses and runs program text and carries the core's calls into the interpreter. Text becomes a
// Program: its routines are installed in tables, its main statements are resolved to slots of the
// current frame, and exec_block walks them, handing most to exec, which comes back to exec_block
// for nested bodies. BREAK, CONTINUE and RETURN travel outward as Flow values, while errors,
// RETALL and exit travel as exceptions that a CATCH or execute_line stops. One process-wide Interp
// holds the shared state, chiefly the running frame in top, the handler stack, the common blocks
// and the routine tables. init has to run before a line does, and shutdown marks the state stale
// so that the next init resets it.
Interp& interp() {
    static Interp* in = new Interp();  // lives for the process: modules may call in at exit
    return *in;
}

Interp::Interp() = default;
Interp::~Interp() = default;

[[noreturn]] void fail(const std::string& text) { raise(kMsgGeneric, {text}); }

std::string upper_str(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for negative values, which bytes
    // above 127 become where char is signed.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------- statements
void Interp::poll_slow() {
    poll_count_ = 0;
    if (interrupt_requested()) {
        // The request is cleared before raising, so one interrupt raises one error. exec_block
        // refuses to hand this error to a CATCH, so a program cannot swallow it.
        clear_interrupt();
        raise(kMsgInterrupted);
    }
}

// Runs the block from index from and passes the first flow other than Normal to the caller. The
// start index exists for CATCH, which runs the rest of its own block through a nested call and can
// repeat that call after an error.
Interp::Flow Interp::exec_block(const Block& b, size_t from) {
    for (size_t i = from; i < b.size(); ++i) {
        const Stmt& s = *b[i];
        if (s.kind == SK::Catch && !s.cancel) {
            // The handler covers the rest of this block and everything it calls.
            ZOL_VPTR ev = var(*top, s.target->slot);
            ZOL_ALLTYPES z{};
            // The variable starts at 0, so the statements after CATCH can tell the first pass from
            // a pass made after an error, when it is nonzero.
            set_scalar(*ev, ZOL_TYP_LONG, z);
            top->stmt = &s;
            size_t start = i + 1;
            handlers.push_back({top, false});
            // Trims the handler stack on the way out, by return or by exception. With two handlers
            // already present, the push makes three and n is 2, so this handler and whatever was
            // pushed above it are dropped.
            struct Pop {
                std::vector<Handler>& h;
                size_t n;
                ~Pop() { h.resize(n); }
            } pop{handlers, handlers.size() - 1};
            // Kept as an index, not a reference: nested CATCH statements push to the same vector
            // and may move its storage.
            size_t mine = handlers.size() - 1;
            // Each caught error starts the rest of the block again with the handler still in
            // place, so a second error in the handling code is caught here too. The loop ends by
            // the return or by a rethrow.
            for (;;) {
                Frame* here = top;
                try {
                    // Through exec_block: a later CATCH in the block sets up
                    // a handler of its own.
                    return exec_block(b, start);
                } catch (Error& e) {
                    if (e.code == kMsgInterrupted || handlers[mine].cancelled) throw;
                    // The error may come from routines called below this block. The frame has to
                    // be put back before var uses top, or the error code would go to a variable of
                    // a frame that has ended.
                    top = here;
                    handlers.resize(mine + 1);  // handlers of the unwound frames are gone
                    error_trace.clear();
                    // Copies the error into !ERROR_STATE before the program's handling code runs
                    // and can read it.
                    mirror_error_state();
                    // The address is fetched again, because the statements just run may have
                    // emptied the cached slot, as reset and delete_main_var do for main-level
                    // variables.
                    ZOL_VPTR ev2 = var(*top, s.target->slot);
                    ZOL_ALLTYPES c{};
                    // A code of 0 is turned into -1, since 0 in the variable means that no error
                    // has happened.
                    c.l = e.code ? e.code : -1;
                    set_scalar(*ev2, ZOL_TYP_LONG, c);
                    start = i + 1;
                }
            }
        }
        Flow f = exec(s);
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

// Folds a body's flow into what a loop needs. BREAK gives stop with Normal, so only the innermost
// loop ends; RETURN gives stop with Return, which the loop hands on; CONTINUE looks like a normal
// end of the body, so the loop goes on to its next pass.
static Interp::Flow loop_body(Interp& in, const Block& body, bool& stop) {
    Interp::Flow f = in.exec_block(body);
    stop = false;
    if (f == Interp::Flow::Break) {
        stop = true;
        return Interp::Flow::Normal;
    }
    if (f == Interp::Flow::Return) {
        stop = true;
        return f;
    }
    return Interp::Flow::Normal;
}

// Integer scalars read and written without the general conversion.
static bool int_of(const ZOL_VARIABLE& v, int64_t& out) {
    // Returns false for arrays, strings, floats and also ULONG64, whose upper half does not fit an
    // int64_t. Callers then fall back to to_int64.
    if (v.flags & ZOL_V_NOT_SCALAR) return false;
    switch (v.type) {
        case ZOL_TYP_BYTE: out = v.value.c; return true;
        case ZOL_TYP_INT: out = v.value.i; return true;
        case ZOL_TYP_UINT: out = v.value.ui; return true;
        case ZOL_TYP_LONG: out = v.value.l; return true;
        case ZOL_TYP_ULONG: out = v.value.ul; return true;
        case ZOL_TYP_LONG64: out = v.value.l64; return true;
        default: return false;
    }
}

// Stores x as an integer scalar of type; false when it does not fit.
static bool put_int(ZOL_VARIABLE& v, int type, int64_t x) {
    // The range is checked before v is touched, so a refused value leaves the variable as it was.
    // For a BYTE, 255 is stored and 256 is refused.
    bool fits;
    switch (type) {
        case ZOL_TYP_BYTE: fits = x >= 0 && x <= 255; break;
        case ZOL_TYP_INT: fits = x >= INT16_MIN && x <= INT16_MAX; break;
        case ZOL_TYP_UINT: fits = x >= 0 && x <= UINT16_MAX; break;
        case ZOL_TYP_LONG: fits = x >= INT32_MIN && x <= INT32_MAX; break;
        case ZOL_TYP_ULONG: fits = x >= 0 && x <= static_cast<int64_t>(UINT32_MAX); break;
        case ZOL_TYP_LONG64: fits = true; break;
        case ZOL_TYP_ULONG64: fits = x >= 0; break;
        default: fits = false;
    }
    if (!fits) return false;
    // Strings and non-scalars own storage that overwriting the value field would lose, so it is
    // released first.
    if ((v.flags & ZOL_V_NOT_SCALAR) || v.type == ZOL_TYP_STRING) release_value(v);
    // Stored field by field in place: a value assembled on the stack and
    // copied whole would be read back wider than it was written.
    v.type = static_cast<UCHAR>(type);
    v.value = ZOL_ALLTYPES{};
    switch (type) {
        case ZOL_TYP_BYTE: v.value.c = static_cast<UCHAR>(x); break;
        case ZOL_TYP_INT: v.value.i = static_cast<ZOL_INT>(x); break;
        case ZOL_TYP_UINT: v.value.ui = static_cast<ZOL_UINT>(x); break;
        case ZOL_TYP_LONG: v.value.l = static_cast<ZOL_LONG>(x); break;
        case ZOL_TYP_ULONG: v.value.ul = static_cast<ZOL_ULONG>(x); break;
        case ZOL_TYP_LONG64: v.value.l64 = x; break;
        default: v.value.ul64 = static_cast<ZOL_ULONG64>(x); break;
    }
    return true;
}

// Start, limit and step are evaluated once, before the first pass, and the limit and step are
// converted to the start value's type. Changes the body makes to variables used in those
// expressions do not alter the loop, but changes to the counter itself do, since it is read again
// on each pass.
static Interp::Flow exec_for(Interp& in, const Stmt& s) {
    Val from = in.eval(*s.from);
    Val to = converted(std::move(in.eval(*s.to)).owned_copy(), from->type);
    Val step = s.step ? converted(std::move(in.eval(*s.step)).owned_copy(), from->type) : Val();
    if (!is_scalar(*from) || !is_scalar(*to)) raise(kMsgNotScalar, {"FOR"});
    // Read here because from is moved into the counter a few lines below.
    int type = from->type;
    ZOL_VPTR v = in.var(*in.top, s.target->slot);
    bool integer = type_is_integer(type);
    if (!integer && type != ZOL_TYP_FLOAT && type != ZOL_TYP_DOUBLE) raise(kMsgBadType, {"FOR loop over " + std::string(type_name(type))});
    in.assign(*s.target, std::move(from).owned_copy());
    bool stop = false;
    if (integer) {
        int64_t lim = to_int64(*to);
        int64_t st = step ? to_int64(*step) : 1;
        // A zero step would never bring the counter closer to the limit, so it is refused before
        // the first pass.
        if (st == 0) raise(kMsgGeneric, {"FOR loop step is 0."});
        for (;;) {
            // The counter is looked up again on each pass: the body may have assigned to it or
            // caused its cached address to be dropped.
            v = in.var(*in.top, s.target->slot);
            int64_t cur;
            // The body may have given the counter another type, which int_of may not read; the
            // general conversion covers that case.
            if (!int_of(*v, cur)) cur = to_int64(*v);
            // Tested before the body, so FOR i=5,1 runs no pass with the default step, while a
            // step of -1 runs five, from 5 down to 1.
            if (st > 0 ? cur > lim : cur < lim) break;
            in.poll();
            Interp::Flow f = loop_body(in, s.body, stop);
            if (stop) return f;
            v = in.var(*in.top, s.target->slot);
            // The body can leave the counter undefined, and then there is no value to add the step
            // to.
            if (!is_defined(*v)) raise(kMsgUndefVar, {s.target->name});
            if (!int_of(*v, cur)) cur = to_int64(*v);
            // Added as unsigned because signed overflow is undefined in C++. A wrapped sum shows
            // up as having moved the wrong way: the largest int64_t plus 1 comes out negative,
            // below cur.
            uint64_t next = static_cast<uint64_t>(cur) + static_cast<uint64_t>(st);
            // Stop rather than wrap past the type's edge.
            if (st > 0 ? static_cast<int64_t>(next) < cur : static_cast<int64_t>(next) > cur) break;
            // Stores the result in the loop's own type, even if the body changed it. A BYTE
            // counter with limit 255 ends here: after the pass for 255 the next value, 256, does
            // not fit, so the loop stops with the counter still at 255. A loop from 0 to 2 ends by
            // the test above with the counter at 3.
            if (!put_int(*v, type, static_cast<int64_t>(next))) break;
        }
    } else {
        double lim = to_double(*to);
        double st = step ? to_double(*step) : 1.0;
        if (st == 0) raise(kMsgGeneric, {"FOR loop step is 0."});
        for (;;) {
            v = in.var(*in.top, s.target->slot);
            double cur = to_double(*v);
            if (st > 0 ? cur > lim : cur < lim) break;
            in.poll();
            Interp::Flow f = loop_body(in, s.body, stop);
            if (stop) return f;
            v = in.var(*in.top, s.target->slot);
            if (!is_defined(*v)) raise(kMsgUndefVar, {s.target->name});
            ZOL_ALLTYPES nv{};
            // The sum is made in double and narrowed to the loop's type on each pass, so rounding
            // builds up from pass to pass and the last pass may fall on either side of the limit.
            if (type == ZOL_TYP_FLOAT)
                nv.f = static_cast<float>(to_double(*v) + st);
            else
                nv.d = to_double(*v) + st;
            set_scalar(*v, type, nv);
        }
    }
    return Interp::Flow::Normal;
}

// Runs CASE and SWITCH. Labels are compared in order until one matches. For value 2 and labels 1,
// 2, 3, CASE runs only the second arm; SWITCH runs the second and third, then the ELSE body,
// unless a BREAK ends it.
static Interp::Flow exec_case(Interp& in, const Stmt& s) {
    // The value is copied so that evaluating a label or running an arm cannot change what later
    // labels are compared with.
    Val v = std::move(in.eval(*s.value)).owned_copy();
    bool matched = false;
    for (auto& arm : s.arms) {
        // Once an arm has matched, the labels of later SWITCH arms are not evaluated at all.
        if (!matched) {
            Val l = in.eval(*arm.label);
            Val eq = binary_op(Op::Eq, *v, *l);
            matched = truth(*eq, s.kind == SK::Case ? "CASE" : "SWITCH");
            if (!matched) continue;
        }
        Interp::Flow f = in.exec_block(arm.body);
        if (f == Interp::Flow::Break) return Interp::Flow::Normal;
        // CONTINUE and RETURN are not for this statement and go out to the enclosing loop or
        // routine.
        if (f != Interp::Flow::Normal) return f;
        if (s.kind == SK::Case) return Interp::Flow::Normal;
    }
    if (s.has_else) {
        Interp::Flow f = in.exec_block(s.else_body);
        if (f == Interp::Flow::Break) return Interp::Flow::Normal;
        return f;
    }
    // Reached with no match and no ELSE body: an error for CASE, while SWITCH simply does nothing.
    if (!matched && s.kind == SK::Case) fail("CASE statement found no matches.");
    return Interp::Flow::Normal;
}

void exec_command(Interp& in, const Stmt& s);
std::vector<Error> close_all_units();

void Interp::too_deep() {
    raise(kMsgGeneric, {"Recursion too deep in " + (top && top->routine ? top->routine->name : std::string("$MAIN$")) + "."});
}

Interp::Flow Interp::exec(const Stmt& s) {
    // where_frame reads this statement to give an error's line and file, so it is set before
    // anything below can raise.
    top->stmt = &s;
    poll();
    // Checked for each statement, so runaway recursion turns into an ordinary error that a CATCH
    // can handle instead of overrunning the native stack.
    if (stack_exhausted()) too_deep();
    if (stmt_hook) stmt_hook(*this, s);
    switch (s.kind) {
        case SK::Empty: return Flow::Normal;
        case SK::Assign: {
            if (s.target->kind == EK::Var) {
                // Scalar arithmetic stored straight into its variable.
                const Expr* rhs = s.value.get();
                // Scratch room for peek_scalar. A null result from it means the operand does not
                // suit the direct path.
                ZOL_VARIABLE ta, tb;
                const ZOL_VARIABLE* a = nullptr;
                const ZOL_VARIABLE* b = nullptr;
                Op op = s.op;
                // For x += 3 the operands are x and 3 with the statement's operator; for x = y + 1
                // they are y and 1 with the operator of the expression.
                if (s.has_op) {
                    a = peek_scalar(*s.target, ta);
                    b = a ? peek_scalar(*rhs, tb) : nullptr;
                } else if (rhs->kind == EK::Binary) {
                    op = rhs->op;
                    a = peek_scalar(*rhs->kids[0], ta);
                    b = a ? peek_scalar(*rhs->kids[1], tb) : nullptr;
                }
                // When this fails the whole right-hand side is evaluated from the start below, so
                // the attempt must leave no effect behind.
                if (a && b && binary_into(op, *a, *b, *var(*top, s.target->slot))) return Flow::Normal;
            }
            Val v = eval(*s.value);
            if (s.has_op)
                assign_op(*s.target, s.op, std::move(v));
            else
                assign(*s.target, std::move(v));
            return Flow::Normal;
        }
        case SK::ProcCall: call_procedure(s); return Flow::Normal;
        case SK::MethodCall: call_method_stmt(s); return Flow::Normal;
        case SK::If:
            if (truth(*eval(*s.cond), "IF")) return exec_block(s.body);
            return s.has_else ? exec_block(s.else_body) : Flow::Normal;
        case SK::For: return exec_for(*this, s);
        case SK::Foreach: {
            // The loop walks its own copy, so the body may change or reassign the array; the
            // number of passes is fixed by n, and an empty value gives none.
            Val arr = std::move(eval(*s.value)).owned_copy();
            if (!is_defined(*arr)) raise(kMsgUndefVar, {"FOREACH"});
            ZOL_MEMINT n = n_elements(*arr);
            bool stop = false;
            for (ZOL_MEMINT i = 0; i < n; ++i) {
                poll();
                assign(*s.target, element_copy(*arr, i));
                if (s.index) assign(*s.index, make_long64(i));
                Flow f = loop_body(*this, s.body, stop);
                if (stop) return f;
            }
            return Flow::Normal;
        }
        case SK::While: {
            bool stop = false;
            while (truth(*eval(*s.cond), "WHILE")) {
                poll();
                Flow f = loop_body(*this, s.body, stop);
                if (stop) return f;
            }
            return Flow::Normal;
        }
        case SK::Repeat: {
            // The body runs at least once. CONTINUE arrives as Normal from loop_body and so still
            // reaches the UNTIL test.
            bool stop = false;
            do {
                poll();
                Flow f = loop_body(*this, s.body, stop);
                if (stop) return f;
            } while (!truth(*eval(*s.cond), "UNTIL"));
            return Flow::Normal;
        }
        case SK::Case:
        case SK::Switch: return exec_case(*this, s);
        case SK::Break: return Flow::Break;
        case SK::Continue: return Flow::Continue;
        case SK::Return:
            if (s.value) {
                if (top->main || !top->routine->is_function) fail("RETURN with a value outside a function.");
                ret = eval(*s.value);
                // A borrowed result may refer to a variable of the frame that is about to end, so
                // it is copied before the frame goes.
                if (!ret.owned()) ret = std::move(ret).owned_copy();
            } else {
                // Drops any earlier result, so a RETURN without a value does not pass on an old
                // one.
                ret.reset();
            }
            if (top->main) throw RetallUnwind{};  // RETURN at the main level ends the program
            return Flow::Return;
        case SK::Block: return exec_block(s.body);
        case SK::Common: {
            // The first declaration fixes the block's size; later ones bind by position and may
            // name fewer variables but not more. After COMMON blk,a,b,c, a routine with COMMON
            // blk,x,y sees a as x and b as y.
            auto it = commons.find(s.name);
            if (it == commons.end()) {
                CommonBlock& cb = commons[s.name];
                cb.names = s.words;
                for (size_t i = 0; i < s.words.size(); ++i) {
                    cb.vars.emplace_back();
                    // Zeroed by hand, so no leftover bytes are taken for a type, a flag or a
                    // pointer.
                    std::memset(&cb.vars.back(), 0, sizeof(ZOL_VARIABLE));
                }
                it = commons.find(s.name);
            }
            CommonBlock& cb = it->second;
            if (s.words.size() > cb.names.size())
                fail("Common block " + s.name + " has " + std::to_string(cb.names.size()) + " variables, not " +
                     std::to_string(s.words.size()) + ".");
            for (size_t i = 0; i < s.words.size(); ++i) {
                int slot = resolve_name(*top->routine, s.words[i]);
                // resolve_name can add a local to the routine after this frame was made, so the
                // frame's slots grow to match before the new index is used.
                if (slot >= static_cast<int>(top->slots.size())) top->slots.resize(top->routine->locals.size(), nullptr);
                // The frame points straight at the block's storage. The variables must therefore
                // stay where they are while a frame uses them, which is why reset keeps the blocks
                // when routines are running.
                top->slots[slot] = &cb.vars[i];
            }
            return Flow::Normal;
        }
        case SK::Catch:
            if (!s.cancel) {
                // A handler set up where nothing follows it covers nothing,
                // but its variable is still set.
                ZOL_ALLTYPES z{};
                set_scalar(*var(*top, s.target->slot), ZOL_TYP_LONG, z);
                return Flow::Normal;
            }
            // /CANCEL: the frame's innermost handler stops catching.
            for (size_t k = handlers.size(); k-- > 0;)
                if (handlers[k].frame == top) {
                    // Marked, not removed: the exec_block that pushed the handler still refers to
                    // it by index and takes it off the stack itself.
                    handlers[k].cancelled = true;
                    break;
                }
            return Flow::Normal;
        case SK::Exec: exec_command(*this, s); return Flow::Normal;
        case SK::RunBatch: {
            std::string path = find_on_path(s.name);
            if (path.empty()) path = find_on_path(s.name + ".pro");
            if (path.empty()) raise(kMsgFileOpen, {s.name, "not found"});
            std::ifstream f(path);
            // Each line is parsed and run on its own in the current frame. An error in one line
            // leaves this loop, so the lines after it are not run.
            std::string line;
            while (std::getline(f, line)) run_text(line, true);
            return Flow::Normal;
        }
    }
    return Flow::Normal;
}

// ---------------------------------------------------------------- text and files
void exec_command(Interp& in, const Stmt& s) {
    static const char* const names[] = {"COMPILE", "RUN",      "RESET_SESSION", "FULL_RESET_SESSION", "CONT",
                                        "STEP",    "STEPOVER", "OUT",           "EDIT"};
    // A command may be shortened to a prefix that fits one name. RES gives RESET_SESSION, R is
    // ambiguous between RUN and RESET_SESSION, and STEP is taken as itself although STEPOVER also
    // begins with it, because an exact match ends the search.
    std::string cmd;
    for (const char* n : names) {
        std::string full = n;
        if (full == s.name) {
            cmd = full;
            break;
        }
        if (full.compare(0, s.name.size(), s.name) == 0) {
            if (!cmd.empty()) fail("Ambiguous executive command: ." + s.name + ".");
            cmd = full;
        }
    }
    if (cmd.empty()) fail("Unknown executive command: ." + s.name + ".");
    if (!in.top->main) fail("Executive commands run only at the main level: ." + cmd + ".");
    auto locate = [&](const std::string& w) {
        std::string p = in.find_on_path(w);
        // The suffix is tried only when the plain name is not found and does not already end in
        // .pro. The length test comes first because size() - 4 would wrap for shorter names.
        if (p.empty() && (w.size() < 4 || w.compare(w.size() - 4, 4, ".pro") != 0)) p = in.find_on_path(w + ".pro");
        if (p.empty()) raise(kMsgFileOpen, {w, "not found on the path"});
        return p;
    };
    if (cmd == "COMPILE") {
        if (s.words.empty()) fail(".COMPILE needs a file name.");
        for (auto& w : s.words) in.compile_file(locate(w));
    } else if (cmd == "RUN") {
        if (s.words.size() != 1) fail(".RUN needs one file name.");
        auto prog = in.compile_file(locate(s.words[0]));
        // compile_file installs the routines but leaves the main statements unresolved; they need
        // slots in the current frame's routine before they can run.
        in.resolve(*in.top->routine, prog->main);
        in.run_block_holding(prog);
    } else if (cmd == "EDIT") {
        edit_files(s.words);
    } else if (cmd == "RESET_SESSION" || cmd == "FULL_RESET_SESSION") {
        // A registered dialog can refuse the reset, in which case units, routines and variables
        // stay as they are.
        if (callbacks().reset_session_dialog && !callbacks().reset_session_dialog()) return;
        for (const Error& e : close_all_units()) report_error(e);  // the reset goes on
        session_reset(cmd == "FULL_RESET_SESSION");
    } else {
        fail("." + cmd + ": execution is not stopped; there is nothing to continue.");
    }
}

// Gives the routine's names their slots and puts it in its table, replacing one of the same name.
// Slots go to positional parameters, then keyword variables, then names first met in the body.
void Interp::install_routine(const RoutineP& r) {
    // Parameters take the first slots, in order.
    for (auto& p : r->params) resolve_name(*r, p);
    for (auto& k : r->kwparams) resolve_name(*r, k.var);
    resolve(*r, r->body);
    // Functions and procedures have separate tables, so one name can serve for both.
    auto& table = r->is_function ? funcs : procs;
    auto it = table.find(r->name);
    if (it != table.end()) retired.push_back(it->second);  // may still be running
    table[r->name] = r;
    if (callbacks().new_routine) callbacks().new_routine(intern(r->name), 0, r->is_function);
}

void Interp::run_block_holding(const std::shared_ptr<Program>& prog) {
    // top->stmt points into the program being run. At the main level the frame outlives that
    // program, so the pointer is cleared on the way out, whether by return or exception.
    struct Clear {
        Frame* f;
        ~Clear() {
            if (f) f->stmt = nullptr;  // the statements go with the program
        }
    } clear{top->main ? top : nullptr};
    try {
        exec_block(prog->main);
    } catch (Error&) {
        // The place is recorded here because top->stmt is still set: the guard above clears it
        // only after this handler has been left. Statements without a file, such as typed lines,
        // add no entry.
        if (top->main && top->stmt && top->stmt->loc.file) error_trace.push_back(where_frame(*top));
        throw;
    }
}

void Interp::run_text(const std::string& text, bool) {
    auto prog = std::make_shared<Program>(parse(text));
    // Routines are installed before the main statements run, so the text can call what it defines.
    // A syntax error is thrown by parse above, before anything is installed.
    for (auto& r : prog->routines) install_routine(r);
    if (!prog->routines.empty()) ++generation;
    resolve(*top->routine, prog->main);
    run_block_holding(prog);
}

std::string Interp::find_on_path(const std::string& file) const {
    struct stat st;
    // A name with a slash is tested as given and never searched for on the path.
    if (file.find('/') != std::string::npos) return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? file : "";
    std::string path = ".";
    // If !PATH is missing or is not a string, only the current directory is searched.
    if (ZOL_VPTR p = sys_vars().find("!PATH"); p && p->type == ZOL_TYP_STRING) path = std::string(str_view(p->value.str));
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        if (dir[0] == '+') dir = dir.substr(1);
        std::string full = dir + "/" + file;
        // The first regular file wins, in path order; a directory of the same name is passed over.
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
    }
    return "";
}

// The file's full path: one name however !PATH or the working directory spell it.
static std::string full_path(const std::string& file) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
    // If the path cannot be worked out, the name is used as given, so a file still has an entry to
    // compare.
    return ec ? file : p.string();
}

// Parses a file and installs its routines, but leaves its main statements to the caller. A syntax
// error is thrown before any table is touched, so the routines known so far stay in use.
std::shared_ptr<Program> Interp::compile_file(const std::string& path) {
    std::ifstream f(path);
    if (!f) raise(kMsgFileOpen, {path, std::strerror(errno)});
    if (callbacks().compiler_open_file) callbacks().compiler_open_file(path.c_str());
    std::stringstream buf;
    buf << f.rdbuf();
    std::string src = buf.str();
    auto file = std::make_shared<const std::string>(path);
    std::shared_ptr<Program> prog;
    try {
        prog = std::make_shared<Program>(parse(src, file));
    } catch (const SyntaxError& e) {
        // The compiler's message goes out between the two compile-error
        // notices; whoever reports the error later does not print it again.
        if (callbacks().show_compile_err) callbacks().show_compile_err(path.c_str(), e.line, e.col, 1);
        Error err;
        err.code = kMsgGeneric;
        err.text = "Syntax error: " + e.bare + " in " + path + " at line " + std::to_string(e.line) + ", column " +
                   std::to_string(e.col) + ".";
        report_error(err);
        // Set only after report_error has printed the message, so the mark travels with the thrown
        // copy.
        err.shown = true;
        if (callbacks().show_compile_err) callbacks().show_compile_err(path.c_str(), e.line, e.col, 0);
        throw err;
    }
    // Each routine keeps its own text for ROUTINE_INFO and the debugger.
    std::vector<std::string> lines;
    {
        std::stringstream ls(src);
        std::string l;
        while (std::getline(ls, l)) lines.push_back(l);
    }
    for (auto& r : prog->routines) {
        for (int l = r->loc.line; l <= r->end_line && l - 1 < static_cast<int>(lines.size()); ++l)
            r->source += lines[l - 1] + "\n";
        install_routine(r);
    }
    ++generation;
    // Noted only after success, so a file that failed to parse can be tried again by autocompile
    // once it has been corrected.
    compiled_files.insert(full_path(path));
    missing_methods.clear();
    debug_file_compiled(path);
    return prog;
}

// Looks for a file that may define name and compiles it. MYOBJ::DRAW is sought as myobj__draw.pro,
// then as myobj__define.pro.
bool Interp::autocompile(const std::string& name) {
    std::string file = name;
    for (auto& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t p;
    while ((p = file.find("::")) != std::string::npos) file.replace(p, 2, "__");
    std::string path = find_on_path(file + ".pro");
    if (path.empty() && (p = file.find("__")) != std::string::npos) {
        // Methods live with their class's definition.
        path = find_on_path(file.substr(0, p) + "__define.pro");
    }
    // A file already compiled in this session is not compiled again just because a name is still
    // unknown; compile_file itself has no such limit.
    if (path.empty() || compiled_files.count(full_path(path))) return false;
    compile_file(path);
    // Compiling the file does not prove that it defines the name, so the tables decide.
    return procs.count(name) || funcs.count(name);
}

// ---------------------------------------------------------------- reporting
std::string Interp::where_frame(const Frame& f) const {
    std::string s = f.main ? "$MAIN$" : f.routine->name;
    if (f.stmt && f.stmt->loc.file) s += "  line " + std::to_string(f.stmt->loc.line) + "  " + *f.stmt->loc.file;
    return s;
}

void Interp::report(const Error& e) {
    report_error(e);
    if (!error_trace.empty()) {
        tout_line("% Error occurred at: " + error_trace[0], true);
        // A runaway recursion would print hundreds of identical frames.
        const size_t shown = 20;
        for (size_t i = 1; i < error_trace.size() && i < shown; ++i) tout_line("%                    " + error_trace[i], true);
        if (error_trace.size() > shown)
            tout_line("%                    ... " + std::to_string(error_trace.size() - shown) + " more frames", true);
    }
    mirror_error_state();
}

// Copies the core's error state into the !ERROR_STATE structure, so programs read the same values.
// Fields are found by tag name, and a missing tag is skipped. It runs directly from the error
// paths and, between init and shutdown, as the core's change callback.
void Interp::mirror_error_state() {
    if (ZOL_VPTR es = sys_vars().find("!ERROR_STATE"); es && is_struct(*es)) {
        ZOL_SYS_ERROR_STATE& st = sys_error_state();
        auto put = [&](const char* tag, const std::string& text) {
            int ti = tag_index(es->value.s.sdef, tag);
            if (ti < 0) return;
            // The tag's offset from the start of the structure's data gives the address of the
            // string field.
            auto* s = reinterpret_cast<ZOL_STRING*>(static_cast<UCHAR*>(data_of(*es)) + es->value.s.sdef->tags[ti].offset);
            str_store(*s, text);
        };
        put("NAME", std::string(str_view(st.name)));
        put("BLOCK", std::string(str_view(st.block)));
        put("MSG", std::string(str_view(st.msg)));
        put("SYS_MSG", std::string(str_view(st.sys_msg)));
        int ti = tag_index(es->value.s.sdef, "CODE");
        if (ti >= 0)
            std::memcpy(static_cast<UCHAR*>(data_of(*es)) + es->value.s.sdef->tags[ti].offset, &st.code, sizeof(int32_t));
    }
}

// Runs one line and turns its outcome into a code: 0 for success, including RETALL and exit, and
// nonzero for an error, which has been reported by then. Lines can nest, since a native routine
// may run one while its own statement is in progress.
int Interp::execute_line(const std::string& line, int* exit_flag) {
    if (!top) init();
    // Outermost: no statement is running (a native routine may run lines
    // while its own statement is in progress).
    bool outer = top->main && depth == 0 && line_depth == 0;
    // Counts nested lines and undoes the count on any exit. It is made after outer is worked out,
    // since its own increment would make that test false.
    struct Depth {
        int& d;
        explicit Depth(int& x) : d(x) { ++d; }
        ~Depth() { --d; }
    } line_guard(line_depth);
    if (outer) {
        error_trace.clear();
        // An interrupt asked for while nothing ran belongs to no statement.
        clear_interrupt();
    }
    Frame* here = top;
    try {
        run_text(line, true);
        return 0;
    } catch (const SyntaxError& e) {
        Error err;
        err.code = kMsgGeneric;
        err.text = "Syntax error: " + e.bare + " at column " + std::to_string(e.col) + ".";
        // A syntax error comes as its own exception type, so the error state is set by hand,
        // before report copies it to !ERROR_STATE.
        set_error_state(err);
        report(err);
        return err.code;
    } catch (Error& e) {
        // The error may have come up through called routines, so the frame that was running before
        // the line is made current again.
        top = here;
        report(e);
        error_trace.clear();
        return e.code ? e.code : -1;
    } catch (RetallUnwind&) {
        // RETALL must end every running routine, so a nested line passes it on until the outermost
        // line stops it. Exit below does the same, and only the outermost line sets exit_flag.
        if (!outer) throw;
        top = here;
        return 0;
    } catch (ExitUnwind&) {
        if (!outer) throw;
        top = here;
        if (exit_flag) *exit_flag = 1;
        return 0;
    }
}

// ---------------------------------------------------------------- session
void define_language_sysvars();

// Prepares the interpreter and may be called again after shutdown. The main frame is made once and
// reused; a stale state, left by shutdown, is reset first so that the routines of the earlier
// session go away.
void Interp::init() {
    if (stale) {
        reset(true);
        stale = false;
    }
    if (!main) {
        main_routine = std::make_shared<Routine>();
        main_routine->name = "$MAIN$";
        main = std::make_unique<Frame>();
        main->routine = main_routine.get();
        main->main = true;
        main->depth = 1;
    }
    top = main.get();
    // The evaluator's temporaries handed to native code come back to its pool.
    set_foreign_temp_release(pool_free);
    define_language_sysvars();
    on_error_state_change([] { interp().mirror_error_state(); });
    initialized = true;
}

// Empties the routine tables, common variables, heap and last result.
void Interp::reset(bool full) {
    (void)full;
    // A reset may come while routines run (native code under a statement):
    // what they still use is retired, not freed.
    bool busy = depth > 0;
    if (busy) {
        for (auto& [n, r] : procs) retired.push_back(r);
        for (auto& [n, r] : funcs) retired.push_back(r);
    } else {
        // Replaced routines are let go only when nothing runs, since a running frame may still use
        // one.
        retired.clear();
    }
    procs.clear();
    funcs.clear();
    compiled_files.clear();
    missing_methods.clear();
    for (auto& [name, cb] : commons)
        for (auto& v : cb.vars) release_value(v);
    // The values have been released either way, but running frames may hold pointers to these
    // variables, so the storage itself stays until a reset with nothing running.
    if (!busy) commons.clear();
    lang_heap.clear();
    ret.reset();
    ++generation;
    // Main-level variables are cleared by the core; names keep their slots
    // (statements being run hold them) and are looked up again.
    if (main) std::fill(main->slots.begin(), main->slots.end(), nullptr);
    // While routines run, top must go on naming the running frame; it goes back to main only when
    // idle.
    if (!busy) top = main.get();
}

void Interp::delete_main_var(const std::string& name) {
    main_vars().remove(name);
    // Cached addresses of main-level variables are looked up again.
    if (main) std::fill(main->slots.begin(), main->slots.end(), nullptr);
}

void Interp::shutdown() {
    // Compiled routines stay until the next start: the core destroys the
    // remaining objects after this, and their CLEANUP methods still run.
    // A file whose last data could not be written fails the exit status.
    for (const Error& e : close_all_units()) {
        report(e);
        // Keeps a nonzero status that was already set, so a late write failure does not hide it.
        if (!exit_status) exit_status = 1;
    }
    // So does standard output or error that could not be written (said on
    // standard error when that still works).
    flush_std();
    std::string stream;
    int err = 0;
    if (std_failure(stream, err)) {
        report(format_message(core_block(), kMsgFile, {stream, std::strerror(err)}));
        // A second flush, to push out the message just reported, which may itself be buffered.
        flush_std();
        if (!exit_status) exit_status = 1;
    }
    // Unhooked so that later changes of the core's error state are no longer mirrored into
    // !ERROR_STATE.
    on_error_state_change(nullptr);
    initialized = false;
    stale = true;
}

// ---------------------------------------------------------------- the seam
namespace {

// Adapts the core's Language interface to the one Interp. The calls that run code first make sure
// init has run, since the core may call in before any line was executed. Results go back as values
// the caller owns, or null for a procedure.
class TheLanguage : public Language {
public:
    bool initialize(const ZOL_INIT_DATA*) override {
        interp().init();
        return true;
    }
    void cleanup(int) override { interp().shutdown(); }
    int execute_line(std::string_view line, int* exit_flag) override {
        return interp().execute_line(std::string(line), exit_flag);
    }
    int executive(int mode, int argc, char** argv) override;
    bool routine_line_ends(std::string_view line, int& depth) override {
        // The qualified name is needed: without it the call would find this member function and
        // recurse.
        return zol::lang::routine_line_ends(std::string(line), depth);
    }
    bool call_known(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv, ZOL_VPTR* result) override {
        Interp& in = interp();
        if (!in.top) in.init();
        // The path is searched last, by call_routine, after system routines.
        return in.call_known(name, function, argc, argv, result);
    }
    ZOL_VPTR call_routine(const ZOL_IDENT* name, bool function, int argc, ZOL_VPTR* argv, KeywordList* kw) override {
        Interp& in = interp();
        if (!in.top) in.init();
        std::vector<Val> args;
        // Temporaries are wrapped as owned and then turned back into borrowed references by
        // release, so destroying args does not free what the caller still holds.
        for (int i = 0; i < argc; ++i) args.push_back(is_temp(argv[i]) ? Val::own(argv[i]) : Val::borrow(argv[i]));
        // Temporaries stay the caller's: hand out borrowed references only.
        for (auto& a : args)
            if (a.owned()) a = Val::borrow(a.release());
        std::vector<std::pair<std::string, Val>> kws;
        if (kw)
            for (auto& k : kw->items) kws.emplace_back(k.name, Val::borrow(k.var));
        Val r = in.call_by_name(name->name, function, std::move(args), std::move(kws), nullptr);
        if (!function) return nullptr;
        // An owned result is handed over as it is. A borrowed one may belong to a variable, so the
        // caller gets a copy in a new temporary.
        if (r.owned()) return r.release();
        ZOL_VPTR t = new_temp();
        copy_value(*t, *r);
        return t;
    }
    ZOL_VPTR call_method(ZOL_HEAPVPTR obj, std::string_view method, bool function, int argc, ZOL_VPTR* argv,
                         KeywordList* kw) override {
        Interp& in = interp();
        if (!in.top) in.init();
        std::string m = upper_str(std::string(method));
        // CLEANUP is optional: a class without one gets a null result here and the call is not
        // attempted.
        if (m == "CLEANUP" && !in.has_method(heap_class(obj), m, function)) return nullptr;
        std::vector<Val> args;
        // Starts at 1, leaving argv[0] out of the arguments; the object is passed to the call by
        // its heap id.
        for (int i = 1; i < argc; ++i) args.push_back(Val::borrow(argv[i]));
        std::vector<std::pair<std::string, Val>> kws;
        if (kw)
            for (auto& k : kw->items) kws.emplace_back(k.name, Val::borrow(k.var));
        Val r = in.call_method_by_name(obj->hash_id, std::string(method), function, std::move(args), std::move(kws), nullptr);
        if (!function) return nullptr;
        if (r.owned()) return r.release();
        ZOL_VPTR t = new_temp();
        copy_value(*t, *r);
        return t;
    }
    void reset_session(bool full) override { interp().reset(full); }
};

// Mode 2 runs the arguments as a batch and any other mode reads lines interactively. Both stop
// once a line sets exit_flag and return the code of the last line run; an error alone does not end
// either one.
int TheLanguage::executive(int mode, int argc, char** argv) {
    Interp& in = interp();
    if (!in.top) in.init();
    int rc = 0;
    int exit_flag = 0;
    if (mode == 2) {
        // Batch: each argument is a file of statements or a statement.
        for (int i = 0; i < argc && !exit_flag; ++i) {
            std::string a = argv[i];
            std::string path = in.find_on_path(a);
            // An argument counts as a file only if it is found and holds no space or comma. An
            // argument such as print,3 is therefore run as a statement even if a file had that
            // name.
            if (!path.empty() && a.find(' ') == std::string::npos && a.find(',') == std::string::npos) {
                std::ifstream f(path);
                std::string line;
                while (!exit_flag && std::getline(f, line)) rc = in.execute_line(line, &exit_flag);
            } else {
                rc = in.execute_line(a, &exit_flag);
            }
        }
        return rc;
    }
    // Interactive: lines come from the registered line reader.
    ZOL_RLINE_STATE* st = ZOL_RlineGetState();
    while (!exit_flag) {
        if (!callbacks().rline_from_kbrd || !st) break;
        st->request = ZOL_RLINE_CMD;
        st->len = 0;
        // Static because the reader's state keeps a bare pointer to these characters, which have
        // to outlive this pass of the loop. !PROMPT is read again before each line, so a change
        // shows at the next prompt.
        static std::string prompt_text;
        ZOL_VPTR p = sys_vars().find("!PROMPT");
        prompt_text = p && p->type == ZOL_TYP_STRING ? std::string(str_view(p->value.str)) : "ZOL> ";
        st->prompt = prompt_text.data();
        st->prompt_len = static_cast<int>(prompt_text.size());
        int got = callbacks().rline_from_kbrd(1, 1);
        // Any result other than 1 ends the interactive loop.
        if (got != 1) break;
        int n = st->len < 0 ? 0 : st->len > st->capacity ? st->capacity : st->len;  // never past the buffer
        std::string line(st->buf, n);
        rc = in.execute_line(line, &exit_flag);
    }
    return rc;
}

TheLanguage& the_language() {
    // Built on first use, so the object exists when the registrar asks for it during static
    // initialization.
    static TheLanguage lang;
    return lang;
}

// Its constructor hands the language to the core when this library's static objects are set up,
// without an explicit call.
struct Registrar {
    Registrar() { set_language(&the_language()); }
} registrar;

}  // namespace

}  // namespace zol::lang

// Exported with C linkage under a plain name. shutdown can still raise the status from 0 to 1, so
// the final value is known only after it has run.
extern "C" __attribute__((visibility("default"))) int ZOL_ExitStatus(void) { return zol::lang::interp().exit_status; }
