// The language's side of the debugger (frames, locals, conditions,
// statement lines, names) and the built-ins that talk to the environment:
// READ, GET_KBRD, DIALOG_MESSAGE, MORE, BREAKPOINT, ONLINE_HELP,
// BRIDGE_NOTIFY.
#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <unordered_map>

#include "debug.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "interp.h"
#include "ops.h"
#include "output.hpp"
#include "parser.h"
#include "value.hpp"
#include "vartable.hpp"

namespace zol::lang {

std::vector<std::string> builtin_names(bool function);

// Declared ahead of its definition because Target::armed, further down, takes its address.
void debug_hook(Interp& in, const Stmt& s);

namespace {

// Source file names as the core keeps them (absolute, canonical); looked up
// for every statement of a file, so kept.
const std::string& canonical_path(const std::string& file) {
    // Keyed by the spelling passed in, so two spellings of one file get two entries with the same
    // canonical text. Callers hold the returned reference: unordered_map keeps references to its
    // elements valid when it rehashes, and nothing is erased here.
    static std::unordered_map<std::string, std::string> cache;
    auto it = cache.find(file);
    if (it != cache.end()) return it->second;
    std::error_code ec;
    // The error_code overloads report failure through ec instead of throwing, and weakly_canonical
    // accepts a path whose last parts do not exist. On failure the name is kept as it was given.
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
    return cache.emplace(file, ec ? file : p.string()).first->second;
}

// Statements where the debugger stopped: while a stop's command loop runs,
// the frame's own statement pointer follows the lines typed there.
struct Held {
    Frame* frame;
    const Stmt* stmt;
};
// Used as a stack: the two hooks and stop_statement push an entry before they call into the
// debugger core, and a guard object pops it on return or on an exception. Pushes and pops must
// stay paired, since stmt_of trusts what it finds here.
std::vector<Held> g_held;

// Searched from the newest entry back, so that when one frame is held twice by nested stops, the
// latest stop decides. A frame that is not held reports its own running statement.
const Stmt* stmt_of(const Frame& f) {
    for (auto it = g_held.rbegin(); it != g_held.rend(); ++it)
        if (it->frame == &f) return it->stmt;
    return f.stmt;
}

void collect_lines(const Block& b, const std::string& file, std::set<int>& lines);

// A statement counts when its own location lies in the wanted file, which must already be in
// canonical form. Nested blocks are visited whether or not the statement itself counted. Empty
// statements add no line, so a breakpoint is not moved onto one.
void collect_stmt(const Stmt& s, const std::string& file, std::set<int>& lines) {
    if (s.loc.file && s.kind != SK::Empty && canonical_path(*s.loc.file) == file) lines.insert(s.loc.line);
    collect_lines(s.body, file, lines);
    collect_lines(s.else_body, file, lines);
    for (auto& arm : s.arms) collect_lines(arm.body, file, lines);
}

void collect_lines(const Block& b, const std::string& file, std::set<int>& lines) {
    for (auto& s : b) collect_stmt(*s, file, lines);
}

class Target : public DebugTarget {
public:
    // Walks from the innermost frame outwards through the caller links, so element 0 is the
    // running routine. The main frame gets the name $MAIN$ and no symbol list.
    std::vector<DebugFrame> frames() override {
        Interp& in = interp();
        std::vector<DebugFrame> out;
        for (Frame* f = in.top; f; f = f->caller) {
            DebugFrame d;
            d.id = f;
            d.entry = f->entry;
            d.code = f->routine;
            d.routine = f->main ? "$MAIN$" : f->routine->name;
            // Asks stmt_of rather than reading f->stmt, so a stopped frame shows the statement it
            // stopped at and not a line typed since. Without a statement the line is 0 and the
            // file falls back to the routine's own.
            const Stmt* s = stmt_of(*f);
            if (s && s->loc.file) d.file = canonical_path(*s->loc.file);
            else if (!f->main && f->routine->loc.file) d.file = canonical_path(*f->routine->loc.file);
            d.line = s ? s->loc.line : 0;
            d.level = f->depth;
            if (!f->main) {
                Routine& r = *f->routine;
                d.n_params = static_cast<int>(r.params.size() + r.kwparams.size());
                // The position in symbols equals the slot number that frame_var expects, so no
                // local may be left out here. slots can be shorter than locals, because names
                // resolved later are appended to the routine; those have no variable yet.
                for (size_t i = 0; i < r.locals.size(); ++i) {
                    DebugSymbol sym{r.locals[i], ""};
                    ZOL_VPTR v = i < f->slots.size() ? f->slots[i] : nullptr;
                    // Membership in a common block is recognised by address: a local belongs to a
                    // block when its slot points at one of the block's own variables.
                    if (v)
                        for (auto& [name, cb] : in.commons)
                            for (auto& cv : cb.vars)
                                if (&cv == v) sym.common = name;
                    d.symbols.push_back(sym);
                }
            }
            out.push_back(std::move(d));
        }
        return out;
    }

    int depth() override {
        Interp& in = interp();
        return in.top ? in.top->depth : 0;
    }

    // The frame id is compared with the live frames before anything is read through it, so an id
    // kept from a frame that has since returned yields nullptr. The main frame and slots out of
    // range yield nullptr too.
    ZOL_VPTR frame_var(const void* frame, int slot) override {
        Interp& in = interp();
        for (Frame* f = in.top; f; f = f->caller) {
            if (f != frame) continue;
            if (slot < 0 || f->main || slot >= static_cast<int>(f->routine->locals.size())) return nullptr;
            return in.var(*f, slot);
        }
        return nullptr;
    }

    bool condition(const std::string& text) override {
        Interp& in = interp();
        // The parser takes statements, so the condition is wrapped into an assignment: "i gt 3" is
        // parsed as "ZOL$BREAK$COND = (i gt 3)". The assignment is not executed; just its right
        // side is evaluated below.
        Program p = parse("ZOL$BREAK$COND = (" + text + ")");
        if (p.main.size() != 1 || p.main[0]->kind != SK::Assign || !p.main[0]->value)
            raise(kMsgGeneric, {"Breakpoint condition is not an expression: " + text});
        Expr& e = *p.main[0]->value;
        // Names are resolved in the routine on top of the stack, so in.top must be set. A name the
        // routine does not know is appended to its locals.
        in.resolve(*in.top->routine, e);
        Val v = in.eval(e);
        return truth(*v, "breakpoint condition");
    }

    int statement_line(const std::string& file, int line) override {
        Interp& in = interp();
        std::set<int> lines;
        bool any = false;
        for (auto* table : {&in.procs, &in.funcs})
            for (auto& [name, r] : *table) {
                if (!r->loc.file || canonical_path(*r->loc.file) != file) continue;
                any = true;
                collect_lines(r->body, file, lines);
            }
        if (!any) return 0;
        auto it = lines.lower_bound(line);
        return it == lines.end() ? -1 : *it;
    }

    std::vector<std::string> names(int kind) override {
        Interp& in = interp();
        std::vector<std::string> out;
        switch (kind) {
            case 0: return reserved_words();
            case 1: {
                // Routine files on the path that are not compiled yet.
                std::string path = ".";
                if (ZOL_VPTR p = sys_vars().find("!PATH"); p && p->type == ZOL_TYP_STRING)
                    path = std::string(str_view(p->value.str));
                // A set, so a routine found in several directories is listed once and the names
                // come out sorted.
                std::set<std::string> seen;
                std::stringstream ss(path);
                std::string dir;
                while (std::getline(ss, dir, ':')) {
                    // A leading '+' is cut off before the directory is opened. Empty entries and
                    // directories that cannot be opened are skipped without an error.
                    if (!dir.empty() && dir[0] == '+') dir.erase(0, 1);
                    if (dir.empty()) continue;
                    DIR* d = ::opendir(dir.c_str());
                    if (!d) continue;
                    while (dirent* de = ::readdir(d)) {
                        std::string n = de->d_name;
                        // At least five characters means at least one before ".pro". The extension
                        // is matched in lower case, while the name is turned to upper case for the
                        // lookup in the routine tables.
                        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".pro") != 0) continue;
                        std::string name = upper_str(n.substr(0, n.size() - 4));
                        if (name.find("__") != std::string::npos) continue;
                        if (in.procs.count(name) || in.funcs.count(name)) continue;
                        seen.insert(name);
                    }
                    ::closedir(d);
                }
                return {seen.begin(), seen.end()};
            }
            case 2:
                for (auto& [name, r] : in.procs) out.push_back(name);
                return out;
            case 3:
                for (auto& [name, r] : in.funcs) out.push_back(name);
                return out;
            case 4: return builtin_names(false);
            case 5: return builtin_names(true);
            default: return out;
        }
    }

    void armed(bool on) override;
};

Target g_target;

// Runs during static initialisation. g_target stands above it in the same file and is therefore
// constructed first.
struct Registrar {
    Registrar() { set_debug_target(&g_target); }
} registrar;

}  // namespace

namespace {
// Arming sets the interpreter's statement hook and disarming clears it, so debug_hook is reached
// through that pointer just while the debugger is armed.
void Target::armed(bool on) { interp().stmt_hook = on ? debug_hook : nullptr; }
}  // namespace

void debug_hook(Interp& in, const Stmt& s) {
    Frame* f = in.top;
    g_held.push_back({f, &s});
    // Runs on normal return and on an exception alike. Besides dropping the held entry it puts
    // back the statement pointer and the top frame, which the command loop may have moved.
    struct Pop {
        Interp& in;
        Frame* f;
        const Stmt& s;
        ~Pop() {
            g_held.pop_back();
            f->stmt = &s;  // lines typed at the stop ran in this frame
            in.top = f;
        }
    } pop{in, f, s};
    // Static, so that the choice of name below can refer to an existing string instead of building
    // one for every statement.
    static const std::string kMain = "$MAIN$";
    debug_statement(f, f->entry, &s, f->depth, s.loc.file.get(), s.loc.line, f->main ? kMain : f->routine->name);
}

void debug_error_hook(Interp& in, Frame& f, Error& e) {
    // Interrupts and a stop nobody served end the statement without stopping.
    if (e.code == kMsgInterrupted || e.code == kMsgStopped || !debug_stops_on_error()) return;
    // A CATCH handler still active on the stack takes the error.
    for (auto& hd : in.handlers)
        if (!hd.cancelled) return;
    // Reported here, where it happened; the stop then ends the statement.
    in.report(e);
    in.error_trace.clear();
    // Read before the push, so a statement already held for this frame is carried over to the new
    // entry.
    const Stmt* s = stmt_of(f);
    g_held.push_back({&f, s});
    struct Pop {
        Frame& f;
        const Stmt* s;
        ~Pop() {
            g_held.pop_back();
            f.stmt = s;  // lines typed at the stop ran in this frame
        }
    } pop{f, s};
    std::string routine = f.main ? "$MAIN$" : f.routine->name;
    debug_error_stop(s && s->loc.file ? s->loc.file.get() : nullptr, s ? s->loc.line : 0, routine, e.code);
    // Thrown once the stop's command loop has returned. The guard above restores the frame's
    // statement while this unwinds.
    throw RetallUnwind{};
}

// STOP in frame f: a stop at that statement when the host serves one.
bool stop_statement(Interp& in, Frame& f) {
    (void)in;
    const Stmt* s = stmt_of(f);
    g_held.push_back({&f, s});
    struct Pop {
        Frame& f;
        const Stmt* s;
        ~Pop() {
            g_held.pop_back();
            f.stmt = s;
        }
    } pop{f, s};
    std::string routine = f.main ? "$MAIN$" : f.routine->name;
    return debug_stop_statement(s && s->loc.file ? s->loc.file.get() : nullptr, s ? s->loc.line : 0, routine);
}

// ---------------------------------------------------------------- built-ins
namespace {

// An owned value gives its contents away; a borrowed one still belongs to a variable and has to be
// copied.
void store_out(ZOL_VPTR dst, Val v) {
    if (v.owned())
        move_value(*dst, *v);
    else
        copy_value(*dst, *v);
}

// READ, v1, ... [, PROMPT=text]: one input line per variable.
Val b_read(CallCtx& c) {
    std::string prompt = ": ";
    if (ZOL_VPTR p = c.kw("PROMPT")) prompt = arg_string(*p, "PROMPT");
    for (size_t i = 0; i < c.argc(); ++i) {
        // The line is stored into the caller's variable, so an expression without a name is
        // refused. Variables filled before a failure keep their new values.
        if (!c.named[i]) raise(kMsgNotNamedVar, {"READ"});
        std::string line;
        if (!request_line(ZOL_RLINE_INPUT, prompt, line)) raise(kMsgGeneric, {"READ: no input available."});
        ZOL_VPTR v = c.args[i].get();
        // A defined scalar that is not a string keeps its type: a LONG variable that reads "42"
        // ends as LONG 42. An undefined variable, a string or an array is replaced by the text.
        if (is_defined(*v) && is_scalar(*v) && v->type != ZOL_TYP_STRING) {
            Val text = make_string(line);
            store_out(v, converted(std::move(text), v->type));
        } else {
            store_out(v, make_string(line));
        }
    }
    return Val();
}

// GET_KBRD([wait]): one key as a one-character text ("" when none).
Val b_get_kbrd(CallCtx& c) {
    // Without an argument the call waits; GET_KBRD(0) passes 0 to the callback.
    int wait = c.argc() ? (truth(c.arg(0), "GET_KBRD") ? 1 : 0) : 1;
    char buf[8] = {};
    if (auto cb = callbacks().get_kbrd) {
        // The lambda passed to jump_site captures nothing, so the callback, its arguments and the
        // buffer travel through this struct. The other built-ins here that call the environment
        // use the same pattern.
        struct Ctx {
            ZOL_UICB_GET_KBRD cb;
            int wait;
            char* buf;
        } ctx{cb, wait, buf};
        if (!jump_site([](void* p) {
                auto* x = static_cast<Ctx*>(p);
                x->cb(x->wait, 0, x->buf);
            }, &ctx, "GET_KBRD"))
            rethrow_pending("GET_KBRD");
    }
    // Cuts whatever was stored to one character. The buffer starts zeroed, so without a callback
    // the result is the empty text.
    buf[1] = '\0';
    return make_string(buf);
}

// DIALOG_MESSAGE(text [, TITLE=t] [, /INFORMATION] [, /EXIT]): shows a
// modal message and returns 'OK'.
Val b_dialog_message(CallCtx& c) {
    std::string text;
    ZOL_VARIABLE& a = c.arg(0);
    if (is_array(a) && a.type == ZOL_TYP_STRING) {
        ZOL_ARRAY* arr = array_of(a);
        auto* s = static_cast<ZOL_STRING*>(static_cast<void*>(arr->data));
        // The separator goes before each element but the first, so ['a','b'] becomes "a", a
        // newline and "b", with none at the end.
        for (ZOL_MEMINT i = 0; i < arr->n_elts; ++i) text += (i ? "\n" : "") + std::string(str_view(s[i]));
    } else {
        text = arg_string(a, "DIALOG_MESSAGE");
    }
    std::string title = "ZOL";
    if (ZOL_VPTR t = c.kw("TITLE")) title = arg_string(*t, "TITLE");
    int info = c.set("INFORMATION") ? 1 : 0;
    int will_exit = c.set("EXIT") ? 1 : 0;
    if (auto cb = callbacks().modal_msg) {
        struct Ctx {
            ZOL_UICB_MODAL_MSG cb;
            const char *title, *text;
            int info, will_exit;
        } ctx{cb, title.c_str(), text.c_str(), info, will_exit};
        if (!jump_site([](void* p) {
                auto* x = static_cast<Ctx*>(p);
                x->cb(x->title, x->text, x->info, x->will_exit);
            }, &ctx, "DIALOG_MESSAGE"))
            rethrow_pending("DIALOG_MESSAGE");
    } else {
        // Without a dialog callback the message goes to the normal output, with the title in
        // front.
        tout_line("% " + title + ": " + text);
    }
    return make_string("OK");
}

// MORE, texts: prints the lines, a page at a time when the terminal size is
// known, asking the environment before each further page (0 quit, 1 next
// page, 2 next line).
Val b_more(CallCtx& c) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < c.argc(); ++i) {
        ZOL_VARIABLE& a = c.arg(i);
        if (is_array(a) && a.type == ZOL_TYP_STRING) {
            ZOL_ARRAY* arr = array_of(a);
            auto* s = static_cast<ZOL_STRING*>(static_cast<void*>(arr->data));
            for (ZOL_MEMINT k = 0; k < arr->n_elts; ++k) lines.emplace_back(str_view(s[k]));
        } else {
            lines.push_back(format_value(a));
        }
    }
    // One line less than the terminal shows: 24 lines give pages of 23. A height of 0 or 1 turns
    // paging off.
    int page = term_lines() > 1 ? term_lines() - 1 : 0;
    int left = page;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Asked just when another line is waiting, so a text of exactly one page ends without a
        // question. Without a callback the answer stays 1 and printing goes on.
        if (page && left == 0) {
            int answer = 1;
            if (auto cb = callbacks().tout_more_query) {
                struct Ctx {
                    ZOL_UICB_TOUT_MORE_QUERY cb;
                    int r;
                } ctx{cb, 1};
                if (!jump_site([](void* p) {
                        auto* x = static_cast<Ctx*>(p);
                        x->r = x->cb();
                    }, &ctx, "MORE"))
                    rethrow_pending("MORE");
                answer = ctx.r;
            }
            if (answer == 0) break;
            // Answer 2 allows a single line before the next question; other answers except 0 allow
            // a full page.
            left = answer == 2 ? 1 : page;
        }
        tout_line(lines[i]);
        if (page) --left;
    }
    return Val();
}

// BREAKPOINT, file, line [, /CLEAR] [, /DISABLE] [, /ONCE] [, AFTER=n]
// [, CONDITION=text] [, /ON_RECOMPILE]
Val b_breakpoint(CallCtx& c) {
    std::string file = arg_string(c.arg(0), "BREAKPOINT");
    int line = static_cast<int>(arg_int(c.arg(1), "BREAKPOINT"));
    // /CLEAR is handled first and returns, so the remaining keywords have no effect with it.
    // Clearing a breakpoint that does not exist is an error.
    if (c.set("CLEAR")) {
        if (!debug_clear_breakpoint(file, line)) raise(kMsgGeneric, {"BREAKPOINT: no breakpoint at " + file + " line " + std::to_string(line) + "."});
        return Val();
    }
    int after = 0;
    if (ZOL_VPTR a = c.kw("AFTER")) after = static_cast<int>(arg_int(*a, "AFTER"));
    std::string cond;
    if (ZOL_VPTR k = c.kw("CONDITION")) cond = arg_string(*k, "CONDITION");
    if (!debug_set_breakpoint(file, line, c.set("ONCE"), after, cond, !c.set("DISABLE"), c.set("ON_RECOMPILE")))
        raise(kMsgGeneric, {"BREAKPOINT: cannot set a breakpoint at " + file + " line " + std::to_string(line) + "."});
    return Val();
}

// ONLINE_HELP [, topic]: asks the environment to show help.
Val b_online_help(CallCtx& c) {
    std::string topic;
    bool has = c.argc() > 0;
    if (has) topic = arg_string(c.arg(0), "ONLINE_HELP");
    if (auto cb = callbacks().help_topic) {
        struct Ctx {
            ZOL_UICB_HELP_TOPIC cb;
            const char* t;
        } ctx{cb, has ? topic.c_str() : nullptr};
        // The callback gets a null pointer when no topic was given, which differs from an empty
        // topic.
        if (!jump_site([](void* p) {
                auto* x = static_cast<Ctx*>(p);
                x->cb(x->t);
            }, &ctx, "ONLINE_HELP"))
            rethrow_pending("ONLINE_HELP");
    }
    return Val();
}

// BRIDGE_NOTIFY, name [, value] [, SOURCE=obj]: a notification to the host
// that embeds the interpreter (e.g. 'SetCurrentCursor').
Val b_bridge_notify(CallCtx& c) {
    std::string desc = arg_string(c.arg(0), "BRIDGE_NOTIFY");
    std::string value = c.argc() > 1 ? arg_string(c.arg(1), "BRIDGE_NOTIFY") : std::string();
    // The source is the SOURCE keyword, as an object reference or an integer id, else the object
    // whose method is running, else 0.
    ZOL_HVID hvid = 0;
    if (ZOL_VPTR s = c.kw("SOURCE")) {
        if (s->type == ZOL_TYP_OBJREF && is_scalar(*s))
            hvid = s->value.hvid;
        else
            hvid = static_cast<ZOL_HVID>(arg_int(*s, "SOURCE"));
    } else if (c.frame.self) {
        hvid = c.frame.self;
    }
    if (auto cb = callbacks().bml_notify) {
        struct Ctx {
            ZOL_UICB_BML_NOTIFY cb;
            ZOL_HVID id;
            const char *d, *v;
        } ctx{cb, hvid, desc.c_str(), value.c_str()};
        if (!jump_site([](void* p) {
                auto* x = static_cast<Ctx*>(p);
                x->cb(x->id, x->d, x->v);
            }, &ctx, "BRIDGE_NOTIFY"))
            rethrow_pending("BRIDGE_NOTIFY");
    }
    return Val();
}

}  // namespace

// Runs during static initialisation. Each entry gives the name, whether it is a function, the
// least and greatest argument count, the accepted keywords and the handler. The handlers rely on
// the least count: BREAKPOINT reads arguments 0 and 1 without checking that they exist.
static const bool registered = [] {
    register_builtins({
        {"READ", false, 1, 100, {"PROMPT", "FORMAT"}, b_read},
        {"GET_KBRD", true, 0, 1, {}, b_get_kbrd},
        {"DIALOG_MESSAGE", true, 1, 1, {"TITLE", "INFORMATION", "EXIT", "ERROR", "QUESTION"}, b_dialog_message},
        {"MORE", false, 1, 100, {}, b_more},
        {"BREAKPOINT", false, 2, 2, {"CLEAR", "DISABLE", "ONCE", "AFTER", "CONDITION", "ON_RECOMPILE"}, b_breakpoint},
        {"ONLINE_HELP", false, 0, 1, {}, b_online_help},
        {"BRIDGE_NOTIFY", false, 1, 2, {"SOURCE"}, b_bridge_notify},
    });
    return true;
}();

}  // namespace zol::lang
