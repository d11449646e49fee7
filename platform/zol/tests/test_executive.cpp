// The executive driven as a host drives it: every user-interface callback
// registered, command lines served from a script, each callback recorded in
// order with its data and the answer given.
#include "fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace zoltest;
namespace fs = std::filesystem;

namespace {

// Plays the host of the interactive executive. Scripted command lines go in through the
// line-reading callback, and the other callbacks write what they are told, and what they answer,
// as text into an event list that tests compare. Callbacks are plain functions, so they reach the
// running test through the global H, which SetUp points at the fixture's Harness before
// registering them and TearDown clears after unregistering them. The fixture's run loads a script,
// starts ZOL_Executive and returns the events; functions attached to script lines inspect the
// interpreter when their line is asked for.
struct Harness {
    std::vector<std::string> events;
    // Script of command lines; an action runs while the line is asked for
    // (the host inspecting the interpreter at a stop).
    struct Line {
        // Both a std::string and a literal convert directly. With the string form alone, a bare
        // literal in a table would need two user-defined conversions in a row, which C++ does not
        // chain.
        Line(std::string t, std::function<void()> f = nullptr) : text(std::move(t)), at_request(std::move(f)) {}
        Line(const char* t, std::function<void()> f = nullptr) : text(t), at_request(std::move(f)) {}
        std::string text;
        std::function<void()> at_request;
    };
    std::deque<Line> lines;
    std::deque<std::string> inputs;  // answers to input and program lines
    std::string dir;
    // cb_kbrd hands out the low byte of kbrd_answer: 0x141 & 0xFF is 0x41, the letter A.
    int exit_answer = 1, reset_answer = 1, kbrd_answer = 0x141;
    std::deque<int> more_answers;
    // Applies to one command line: cb_rline marks that line as not to be recalled and clears this
    // again.
    bool keep_next_out = false;

    std::string rel(std::string s) const {
        // Swaps the temporary directory for $D so expected events can be written as constants. The
        // test for an empty dir matters, because an empty string is found at position 0 again and
        // again and the loop would not end.
        for (size_t p; !dir.empty() && (p = s.find(dir)) != std::string::npos;) s.replace(p, dir.size(), "$D");
        return s;
    }
    void add(const std::string& e) { events.push_back(rel(e)); }
};

// Null outside a running test, so the callbacks may be called only between SetUp and TearDown.
Harness* H = nullptr;

std::string str_of(ZOL_STRING* s) { return s && s->s ? std::string(s->s, size_t(s->slen)) : std::string(); }
std::string text_of(const char* s) { return s ? s : "(null)"; }

int cb_rline(int, int) {
    ZOL_RLINE_STATE* st = ZOL_RlineGetState();
    std::string prompt(st->prompt ? st->prompt : "", size_t(st->prompt_len));
    std::string text;
    if (st->request & ZOL_RLINE_CMD) {
        // Returning 0 says the host has no more lines. At the prompt that ends the executive; at a
        // stop it ends the stopped statement.
        if (H->lines.empty()) return 0;
        Harness::Line l = H->lines.front();
        // Taken off the queue before its action runs, so a line requested from within the action
        // would be the following one.
        H->lines.pop_front();
        // The action runs before the line is handed over. A function attached to ".cont" therefore
        // sees the stop that line is about to leave, not what comes after it.
        if (l.at_request) l.at_request();
        text = l.text;
        if (H->keep_next_out) {
            st->first_flags |= ZOL_RLINE_NORECALL1 | ZOL_RLINE_NORECALL2;
            H->keep_next_out = false;
        }
    } else {
        // Input for READ and lines of a routine being typed share one queue of answers. The
        // request is recorded even when there is no answer left.
        H->add(std::string(st->request & ZOL_RLINE_PROG ? "prog_line" : "input_line") + "(" + prompt + ")");
        if (H->inputs.empty()) return 0;
        text = H->inputs.front();
        H->inputs.pop_front();
    }
    ZOL_StrBase_strlcpy(st->buf, text.c_str(), size_t(st->capacity + 1));
    // Measured after the copy, so the length is right even if the text was cut to the buffer.
    st->len = int(std::strlen(st->buf));
    return 1;
}
int cb_exit_confirm() {
    H->add("exit_confirm->" + std::to_string(H->exit_answer));
    return H->exit_answer;
}
void cb_exit_done() { H->add("exit_done"); }
void cb_prompt(ZOL_STRING* p) { H->add("prompt(" + str_of(p) + ")"); }
void cb_kbrd(int wait, int, char* out) {
    H->add("kbrd(" + std::to_string(wait) + ")");
    out[0] = char(H->kbrd_answer & 0xFF);
    out[1] = 0;
}
void cb_new_routine(ZOL_IDENT* name, int is_sys, int is_fcn) {
    H->add("new_routine(" + std::string(name->name) + "," + std::to_string(is_sys) + "," + std::to_string(is_fcn) + ")");
}
void cb_death(int just_cleanup) { H->add("death_hint(" + std::to_string(just_cleanup) + ")"); }
int cb_reset_confirm() {
    H->add("reset_confirm->" + std::to_string(H->reset_answer));
    return H->reset_answer;
}
void cb_reset_done() { H->add("reset_done"); }
void cb_modal(const char* title, const char* text, int info, int will_exit) {
    H->add("modal(" + text_of(title) + "," + text_of(text) + "," + std::to_string(info) + "," + std::to_string(will_exit) + ")");
}
void cb_notify(ZOL_HVID id, const char* d, const char* v) {
    H->add("notify(" + std::to_string(id) + "," + text_of(d) + "," + text_of(v) + ")");
}
int cb_more() {
    // Without a scripted answer the reply is 1.
    int a = H->more_answers.empty() ? 1 : H->more_answers.front();
    if (!H->more_answers.empty()) H->more_answers.pop_front();
    H->add("more->" + std::to_string(a));
    return a;
}
void cb_widget() { H->add("widget_events"); }
void cb_show_bp(const char* file, int line, int state) {
    std::string e = "show_bp(" + text_of(file) + ":" + std::to_string(line) + "," + std::to_string(state);
    ZOL_BREAKPOINT_INFO rec{};
    // State 2 reports a breakpoint that was cleared, so there is no record left to describe. In
    // other states the options are read back from the core, which also shows that the record
    // exists by the time the callback runs.
    if (state != 2 && ZOL_DebugGetBreakpointInfo(file, line, &rec))
        e += ",once=" + std::to_string(rec.break_once) + ",after=" + std::to_string(rec.break_after) +
             ",cond=" + text_of(rec.condition);
    H->add(e + ")");
}
void cb_moved(const char* file, int a, int b) {
    H->add("bp_moved(" + text_of(file) + "," + std::to_string(a) + "," + std::to_string(b) + ")");
}
void cb_debug_send(const char* file, int line, const char* module) {
    H->add("debug_send(" + text_of(file) + "," + std::to_string(line) + "," + text_of(module) + "," +
           std::to_string(ZOL_SysvErrorCodeValue()) + ")");
}
void cb_compile_err(const char* file, int line, int col, int start) {
    H->add("compile_err(" + text_of(file) + "," + std::to_string(line) + "," + std::to_string(col) + "," +
           std::to_string(start) + ")");
}
void cb_open_file(const char* file, int compiled) {
    H->add("open_file(" + text_of(file) + "," + std::to_string(compiled) + ")");
}
void cb_compiler_open(const char* file) { H->add("compiler_open(" + text_of(file) + ")"); }
void cb_path(ZOL_STRING* p) { H->add("path(" + str_of(p) + ")"); }
void cb_help(const char* topic) { H->add("help(" + text_of(topic) + ")"); }
void cb_cwd(ZOL_STRING* d) { H->add("cwd(" + str_of(d) + ")"); }
void cb_delvar(const char* name) { H->add("delvar(" + text_of(name) + ")"); }
// Registered so that the slot is filled, but it adds no event; expected lists need not mention it.
void cb_runtime_error() {}

// Registers or clears the whole set. A callback added here needs the null branch too, or it would
// stay registered after H is cleared.
void register_all(bool on) {
    ZOL_UicbRegRlineFromKbrd(on ? cb_rline : nullptr);
    ZOL_UicbRegRuntimeError(on ? cb_runtime_error : nullptr);
    ZOL_UicbRegExitConfirm(on ? cb_exit_confirm : nullptr);
    ZOL_UicbRegExitDone(on ? cb_exit_done : nullptr);
    ZOL_UicbRegPromptChange(on ? cb_prompt : nullptr);
    ZOL_UicbRegGetKbrd(on ? cb_kbrd : nullptr);
    ZOL_UicbRegNewZOLRoutine(on ? cb_new_routine : nullptr);
    ZOL_UicbRegDeathHint(on ? cb_death : nullptr);
    ZOL_UicbRegResetSessionDialog(on ? cb_reset_confirm : nullptr);
    ZOL_UicbRegResetSessionDone(on ? cb_reset_done : nullptr);
    ZOL_UicbRegModalMsg(on ? cb_modal : nullptr);
    ZOL_UicbRegBMLNotify(on ? cb_notify : nullptr);
    ZOL_UicbRegToutMoreQuery(on ? cb_more : nullptr);
    ZOL_UicbRegWidgetProcEvCBIssued(on ? cb_widget : nullptr);
    ZOL_UicbRegShowBreakpoint(on ? cb_show_bp : nullptr);
    ZOL_UicbRegBreakpointMoved(on ? cb_moved : nullptr);
    ZOL_UicbRegDebugSend(on ? cb_debug_send : nullptr);
    ZOL_UicbRegShowCompileErr(on ? cb_compile_err : nullptr);
    ZOL_UicbRegOpenFile(on ? cb_open_file : nullptr);
    ZOL_UicbRegCompilerOpenFile(on ? cb_compiler_open : nullptr);
    ZOL_UicbRegPathChange(on ? cb_path : nullptr);
    ZOL_UicbRegHelpTopic(on ? cb_help : nullptr);
    ZOL_UicbRegWorkingDirChange(on ? cb_cwd : nullptr);
    ZOL_UicbRegDelvar(on ? cb_delvar : nullptr);
}

const char* kSources[][2] = {
    {"sub.pro",
     "pro sub, a, b\n"
     "  x = a + 1\n"
     "  y = x * 2\n"
     "\n"
     "  b = y\n"
     "end\n"},
    {"caller.pro",
     "pro caller\n"
     "  v = 1\n"
     "  sub, v, w\n"
     "  print, 'w=', w\n"
     "end\n"},
    {"loop.pro",
     "pro loop, n\n"
     "  total = 0\n"
     "  for i = 1, n do begin\n"
     "    total = total + i\n"
     "  endfor\n"
     "  print, 'total=', total\n"
     "end\n"},
    {"bad.pro",
     "pro bad\n"
     "  x = (1 +\n"
     "end\n"},
    {"boom.pro",
     "pro boom\n"
     "  z = missing_var + 1\n"
     "end\n"},
    {"cbf.pro",
     "function cbf, a, b\n"
     "  r = a + b\n"
     "  return, r\n"
     "end\n"},
    {"shared.pro",
     "pro shared, p\n"
     "  common blk, cv\n"
     "  cv = p\n"
     "  q = 7\n"
     "end\n"},
    {"batch.txt",
     "bx = 41\n"
     "bx = bx + 1\n"},
};

class ExecutiveTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        char tmpl[] = "/tmp/zol_exec_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Resolves symbolic links, for instance where /tmp is one. Paths reported by the core are
        // compared with this spelling, and rel replaces it literally.
        h.dir = fs::weakly_canonical(tmpl).string();
        for (auto& s : kSources) std::ofstream(h.dir + "/" + s[0]) << s[1];
        // Set before the callbacks are registered, so this change raises no path event.
        ASSERT_EQ(ZOL_ExecuteStr(("!PATH = '" + h.dir + "'").c_str()), 0);
        // Has to come before register_all, since a callback may fire from then on and uses H.
        H = &h;
        register_all(true);
        ZOL_DebugClearAllBreakpoints();
        ZOL_RbufClear();
        // Clearing breakpoints can raise events of its own; a test starts with an empty list.
        h.events.clear();
    }
    void TearDown() override {
        // Unregistered before H becomes null, and before the base class takes the core down, so no
        // callback runs without a harness.
        register_all(false);
        ZOL_DebugClearAllBreakpoints();
        // Page size is state of the core, not of the test; a size left set would make later output
        // stop and ask.
        ZOL_FileTermSetSize(0, 0);
        H = nullptr;
        CoreTest::TearDown();
        fs::remove_all(h.dir);
    }

    // Runs the interactive executive over the script; events other than
    // those ignored are returned.
    std::vector<std::string> run(std::vector<Harness::Line> script) {
        h.lines.assign(script.begin(), script.end());
        h.events.clear();
        ZOL_Executive(1, 0, nullptr);
        // Lines left over mean the executive ended early, which would otherwise look like missing
        // events.
        EXPECT_TRUE(h.lines.empty()) << "lines left: " << h.lines.size();
        return h.events;
    }

    // Innermost frames at a stop as "ROUTINE:line".
    static std::string stack() {
        std::string s;
        // Walks from the innermost frame to its callers, so the text begins with the stopped
        // routine and ends with $MAIN$. A stop in sub called from the prompt reads "SUB:3
        // $MAIN$:1".
        for (ZOL_FRAME* f = ZOL_DebugGetStack(); f; f = f->caller) {
            ZOL_STRING* file = nullptr;
            int line = 0;
            ZOL_DebugSourceFilePrint(f, 0, 0, &file, &line);
            s += std::string(s.empty() ? "" : " ") + f->routine->name->name + ":" + std::to_string(line);
        }
        return s;
    }

    // Local symbols of the innermost frame: NAME[attrs]=value text.
    static std::string locals() {
        ZOL_FRAME* f = ZOL_DebugGetStack();
        std::string s;
        if (!f) return s;
        for (int i = 0; i < f->routine->n_symbols; ++i) {
            ZOL_SYMBOL& sym = f->routine->symbols[i];
            ZOL_VPTR v = ZOL_VarInfoVptrFromSymbol(&sym, f);
            std::string attrs;
            // A parameter is a symbol whose slot lies below the parameter count. Common variables
            // are ruled out first, because their slot is not compared with the routine's own.
            if (!sym.common && sym.slot < f->routine->n_params) attrs += "p";
            if (sym.common) attrs += std::string("c:") + sym.common->name;
            if (v && (v->flags & ZOL_V_CONST)) attrs += "r";
            std::string val = "?";
            if (v) {
                // The value text is taken from the captured output, which this clears. Output
                // printed before the stop is gone after a call to locals().
                captured().clear();
                ZOL_HelpItem(0, 0, v, nullptr, 0);
                val = captured();
                while (!val.empty() && val.back() == '\n') val.pop_back();
            }
            s += std::string(s.empty() ? "" : "; ") + sym.name->name + "[" + attrs + "]=" + val;
        }
        return s;
    }

    Harness h;
};

using Events = std::vector<std::string>;

TEST_F(ExecutiveTest, BreakpointStopsARoutineAndTheStackIsReadableAtTheStop) {
    std::string at_stop, vars;
    int depth = 0;
    // The failing print is there to leave an error behind. It raises no debug_send, since it fails
    // at the prompt and not in a routine, and the later stop must still report code 0.
    Events ev = run({{".compile sub"},
                     {"breakpoint, '" + h.dir + "/sub.pro', 3"},
                     {"print, undefined_before_the_stop"},
                     {"sub, 1, r"},
                     {".cont",
                      [&] {
                          at_stop = stack();
                          vars = locals();
                          depth = ZOL_DebugGetStackDepth(0);
                      }},
                     {"print, 'r=', r"}});
    EXPECT_EQ(ev, (Events{"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)",
                          "show_bp($D/sub.pro:3,5,once=0,after=0,cond=(null))", "debug_send($D/sub.pro,3,SUB,0)"}));
    EXPECT_EQ(at_stop, "SUB:3 $MAIN$:1");
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(vars, "A[p]=LONG =            1; B[p]=UNDEFINED = <Undefined>; X[]=LONG =            2; Y[]=UNDEFINED = <Undefined>");
    EXPECT_NE(captured().find("r=           4"), std::string::npos) << captured();
    EXPECT_EQ(ZOL_DebugGetStackDepth(0), 1);
}

TEST_F(ExecutiveTest, AValueSetFromTextAtAStopIsWhatTheRoutineContinuesWith) {
    int bad = -1, good = -1;
    std::string out_at_stop;
    run({{".compile sub"},
         {"breakpoint, '" + h.dir + "/sub.pro', 3"},
         {"sub, 1, r"},
         {".cont", [&] {
              ZOL_FRAME* f = ZOL_DebugGetStack();
              for (int i = 0; i < f->routine->n_symbols; ++i) {
                  if (std::string(f->routine->symbols[i].name->name) != "X") continue;
                  ZOL_VPTR x = ZOL_VarInfoVptrFromSymbol(&f->routine->symbols[i], f);
                  ASSERT_TRUE(ZOL_TypeIDEUserEditFunc(x->type));
                  captured().clear();
                  // Text that is not a number is refused by the return value alone: nothing may be
                  // printed. The valid text after it has blanks on both sides, which are accepted.
                  bad = ZOL_ConvertFromIDEString("forty", 0, x->type, &x->value);
                  out_at_stop = captured();
                  good = ZOL_ConvertFromIDEString(" 20 ", 0, x->type, &x->value);
              }
          }},
         {"print, 'r=', r"}});
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(out_at_stop, "");
    EXPECT_EQ(good, 1);
    EXPECT_NE(captured().find("r=          40"), std::string::npos) << captured();
}

TEST_F(ExecutiveTest, StepCommandsResumeAndStopAgain) {
    struct Row {
        const char* name;
        int bp_line;
        const char* file;
        std::vector<std::string> cmds;  // commands given at successive stops
        Events stops;                   // "ROUTINE:line" of each stop
        const char* statement = "caller";
        const char* output = "w=           4";
    } rows[] = {
        {"step", 2, "sub.pro", {".step", ".step", ".cont"}, {"SUB:2", "SUB:3", "SUB:5"}},
        {"step n", 2, "sub.pro", {".step 2", ".cont"}, {"SUB:2", "SUB:5"}},
        {"step into a call", 3, "caller.pro", {".step", ".cont"}, {"CALLER:3", "SUB:2"}},
        {"step over a call", 3, "caller.pro", {".stepover", ".cont"}, {"CALLER:3", "CALLER:4"}},
        {"out of a call", 3, "caller.pro", {".step", ".out", ".cont"}, {"CALLER:3", "SUB:2", "CALLER:4"}},
        {"step through a loop", 4, "loop.pro", {".step", ".step", ".cont"},
         {"LOOP:4", "LOOP:4", "LOOP:6"}, "loop, 2", "total=           3"},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZOL_DebugClearAllBreakpoints();
        std::vector<Harness::Line> script = {{".compile sub caller loop"},
                                             {"breakpoint, '" + h.dir + "/" + r.file + "', " + std::to_string(r.bp_line)},
                                             {r.statement}};
        Events stops;
        // The position is noted when the command is requested, that is, before it takes effect.
        // The part up to the first blank is the innermost frame.
        for (auto& c : r.cmds) script.push_back({c, [&] { stops.push_back(stack().substr(0, stack().find(' '))); }});
        captured().clear();
        run(script);
        EXPECT_EQ(stops, r.stops);
        // Stepping must not change the result: the statement still runs to its end and prints the
        // usual value.
        EXPECT_NE(captured().find(r.output), std::string::npos) << captured();
    }
}

// Routine frames are reused by call depth: a routine entered right after
// another at the same depth, on the same line number, is a new line all the
// same, so its breakpoint fires and a step stops there.
TEST_F(ExecutiveTest, ARoutineAfterAnotherAtTheSameDepthStopsOnTheSameLineNumber) {
    const char* files[][2] = {{"first.pro", "pro first\n  a = 1\n  a = 2\nend\n"},
                              {"second.pro", "pro second\n  ; nothing yet\n  b = 3\n  b = 4\nend\n"},
                              {"both.pro", "pro both\n  first & second\nend\n"}};
    for (auto& f : files) std::ofstream(h.dir + "/" + f[0]) << f[1];
    ZOL_DebugClearAllBreakpoints();
    Events stops;
    run({{".compile first second both"},
         {"breakpoint, '" + h.dir + "/second.pro', 3"},
         {"both"},
         {".cont", [&] { stops.push_back(stack().substr(0, stack().find(' '))); }}});
    EXPECT_EQ(stops, (Events{"SECOND:3"}));
    ZOL_DebugClearAllBreakpoints();
    stops.clear();
    // The earlier breakpoint in second was cleared above, so the stop at SECOND:3 can come only
    // from the step.
    run({{"breakpoint, '" + h.dir + "/first.pro', 3"},
         {"both"},
         {".step", [&] { stops.push_back(stack().substr(0, stack().find(' '))); }},
         {".cont", [&] { stops.push_back(stack().substr(0, stack().find(' '))); }}});
    EXPECT_EQ(stops, (Events{"FIRST:3", "SECOND:3"}));
    ZOL_DebugClearAllBreakpoints();
}

TEST_F(ExecutiveTest, ConditionalOnceAndAfterCountBreakpoints) {
    struct Row {
        const char* name;
        std::string options;
        std::vector<std::string> i_at_stops;
        bool cleared_after_firing;
    } rows[] = {
        {"plain", "", {"1", "2", "3", "4"}, false},
        {"condition", ", condition='i eq 3'", {"3"}, false},
        {"once", ", /once", {"1"}, true},
        {"after", ", after=2", {"3", "4"}, false},
        {"after with condition", ", after=1, condition='i ge 2'", {"3", "4"}, false},
        {"disabled", ", /disable", {}, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        ZOL_DebugClearAllBreakpoints();
        std::vector<std::string> seen;
        auto at = [&] {
            ZOL_FRAME* f = ZOL_DebugGetStack();
            for (int k = 0; k < f->routine->n_symbols; ++k)
                if (std::string(f->routine->symbols[k].name->name) == "I")
                    seen.push_back(std::to_string(ZOL_VarInfoVptrFromSymbol(&f->routine->symbols[k], f)->value.l));
        };
        std::vector<Harness::Line> script = {{".compile loop"},
                                             {"breakpoint, '" + h.dir + "/loop.pro', 4" + r.options},
                                             {"loop, 4"}};
        // One ".cont" per expected stop. An extra stop would find the script used up and end the
        // statement, so the total checked below would be missing.
        for (size_t k = 0; k < r.i_at_stops.size(); ++k) script.push_back({".cont", at});
        Events ev = run(script);
        EXPECT_EQ(seen, r.i_at_stops);
        // State 2 is the notice that a breakpoint was cleared, which the /once row must raise by
        // itself after firing.
        bool cleared = std::find(ev.begin(), ev.end(), "show_bp($D/loop.pro:4,2)") != ev.end();
        EXPECT_EQ(cleared, r.cleared_after_firing);
        EXPECT_NE(captured().find("total=          10"), std::string::npos);
    }
}

TEST_F(ExecutiveTest, BreakpointOnALineWithoutAStatementMoves) {
    Events ev = run({{".compile sub"}, {"breakpoint, '" + h.dir + "/sub.pro', 4, /disable"}});
    EXPECT_EQ(ev, (Events{"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)", "bp_moved($D/sub.pro,4,5)",
                          "show_bp($D/sub.pro:5,9,once=0,after=0,cond=(null))"}));
    ZOL_BREAKPOINT_INFO rec{};
    int index = 0;
    // index is the cursor of the walk: the first call returns the record and moves it on, and the
    // second, with the same variable, finds no more.
    ASSERT_EQ(ZOL_DebugGetBreakpoints(&index, (h.dir + "/sub.pro").c_str(), &rec), 1);
    EXPECT_EQ(rec.line, 5);
    EXPECT_EQ(rec.enabled, 0);
    EXPECT_EQ(ZOL_DebugGetBreakpoints(&index, (h.dir + "/sub.pro").c_str(), &rec), 0);
    // Set before the file is compiled: it moves when the code appears.
    ZOL_DebugClearAllBreakpoints();
    ASSERT_EQ(ZOL_DebugSetBreakpoint((h.dir + "/caller.pro").c_str(), 1, 0, 0, nullptr, 1, 0), 1);
    h.events.clear();
    ASSERT_EQ(ZOL_ExecuteStr(".compile caller"), 0);
    EXPECT_EQ(h.events, (Events{"compiler_open($D/caller.pro)", "new_routine(CALLER,0,0)", "bp_moved($D/caller.pro,1,2)"}));
}

TEST_F(ExecutiveTest, RecompilingDropsBreakpointsUnlessKeptOnRecompile) {
    ASSERT_EQ(ZOL_ExecuteStr(".compile sub"), 0);
    ZOL_DebugSetBreakpoint((h.dir + "/sub.pro").c_str(), 2, 0, 0, nullptr, 1, 0);
    ZOL_DebugSetBreakpoint((h.dir + "/sub.pro").c_str(), 3, 0, 0, nullptr, 1, 1);
    h.events.clear();
    ASSERT_EQ(ZOL_ExecuteStr(".compile sub"), 0);
    EXPECT_EQ(h.events, (Events{"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)", "show_bp($D/sub.pro:2,2)"}));
    ZOL_BREAKPOINT_INFO rec{};
    EXPECT_EQ(ZOL_DebugGetBreakpointInfo((h.dir + "/sub.pro").c_str(), 3, &rec), 1);
    EXPECT_EQ(rec.on_recompile, 1);
    // After a session reset the next compile is a first one: breakpoints stay.
    ZOL_DebugSetBreakpoint((h.dir + "/sub.pro").c_str(), 2, 0, 0, nullptr, 1, 0);
    ASSERT_EQ(ZOL_ExecuteStr(".reset_session"), 0);
    h.events.clear();
    ASSERT_EQ(ZOL_ExecuteStr(".compile sub"), 0);
    EXPECT_EQ(h.events, (Events{"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)"}));
    EXPECT_EQ(ZOL_DebugGetBreakpointInfo((h.dir + "/sub.pro").c_str(), 2, &rec), 1);
}

TEST_F(ExecutiveTest, NestedStopsAndRetallFromAStop) {
    std::vector<std::string> stacks;
    // Five lines carry this, so the stack is noted before each of them runs. The second call
    // starts from the stopped frame of the first, giving two SUB frames, and ".cont" finishes only
    // the inner one.
    auto snap = [&] { stacks.push_back(stack()); };
    Events ev = run({{".compile sub"},
                     {"breakpoint, '" + h.dir + "/sub.pro', 3"},
                     {"sub, 1, r"},
                     {"sub, 5, q", snap},
                     {".cont", snap},
                     {"print, 'q=', q", snap},
                     {"retall", snap},
                     {"print, 'depth', 1", snap}});
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "debug_send($D/sub.pro,3,SUB,0)"), 2);
    EXPECT_EQ(stacks, (std::vector<std::string>{"SUB:3 $MAIN$:1", "SUB:3 SUB:3 $MAIN$:1", "SUB:3 $MAIN$:1",
                                                "SUB:3 $MAIN$:1", "$MAIN$:0"}));
    // The inner call had a = 5, so q is (5 + 1) * 2 = 12.
    EXPECT_NE(captured().find("q=          12"), std::string::npos) << captured();
    // RETALL ended the first call: r was never assigned.
    EXPECT_EQ(ZOL_ExecuteStr("print, n_elements(r)"), 0);
    EXPECT_NE(captured().find("           0"), std::string::npos);
}

TEST_F(ExecutiveTest, HostRunningRetallAtAStopUnwindsOnceItReturns) {
    std::string after_retall;
    int rc = -1;
    run({{".compile sub"},
         {"breakpoint, '" + h.dir + "/sub.pro', 3"},
         {"sub, 1, r"},
         {"print, 'at main', n_elements(r)", [&] {
              // As the server does for its reset-error command.
              EXPECT_EQ(ZOL_ExecuteStr("xs = 9"), 0);  // runs in the stopped frame
              rc = ZOL_ExecuteStr("RETALL");
          }},
         {"print, 'next'", [&] { after_retall = stack(); }}});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(after_retall, "$MAIN$:0");
    // The line handed over with the request still runs, but at the main level, where r has no
    // value because SUB did not finish.
    EXPECT_NE(captured().find("at main           0"), std::string::npos) << captured();
    EXPECT_NE(captured().find("next"), std::string::npos);
    // XS was created in the stopped frame and went away with it, so the main level does not know
    // it.
    EXPECT_EQ(ZOL_GetVarAddr1(const_cast<char*>("XS"), 0), nullptr);
}

TEST_F(ExecutiveTest, AStopTheHostLeavesUnansweredEndsTheStatementOnce) {
    // The host gives no further line at the stop inside a nested call.
    Events ev = run({{".compile sub caller"}, {"breakpoint, '" + h.dir + "/sub.pro', 3"}, {"caller"}});
    // Two routines are active, yet the stop is announced once. Unwinding through CALLER must not
    // look like a second stop.
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.rfind("debug_send", 0) == 0; }),
              1)
        << ::testing::PrintToString(ev);
    EXPECT_NE(captured().find("Execution halted at: SUB  line 3"), std::string::npos) << captured();
    EXPECT_EQ(ZOL_DebugGetStackDepth(0), 1);
}

TEST_F(ExecutiveTest, ExitAtAStopEndsTheExecutive) {
    h.exit_answer = 1;
    Events ev = run({{".compile sub"}, {"breakpoint, '" + h.dir + "/sub.pro', 3"}, {"sub, 1, r"}, {"exit"}});
    // The last two events are compared alone, since compiling and stopping raised others before
    // them.
    EXPECT_EQ(std::vector<std::string>(ev.end() - 2, ev.end()), (Events{"exit_confirm->1", "exit_done"}));
    EXPECT_EQ(ZOL_DebugGetStackDepth(0), 1);
}

TEST_F(ExecutiveTest, StopInARoutineCalledFromNativeCodeUnwindsOnRetall) {
    std::string at;
    Events ev = run({{".compile cbf"},
                     {"breakpoint, '" + h.dir + "/cbf.pro', 2"},
                     {"x = tm_callback('cbf', 2)"},
                     {"retall", [&] { at = stack(); }},
                     {"print, 'alive'"}});
    // TM_CALLBACK is native and has no frame of its own in the list: CBF appears directly under
    // $MAIN$.
    EXPECT_EQ(at, "CBF:2 $MAIN$:1");
    EXPECT_NE(captured().find("alive"), std::string::npos);
    EXPECT_EQ(ZOL_DebugGetStackDepth(0), 1);
    // The native caller released its temporaries on the way out.
    ZOL_DebugClearAllBreakpoints();
    // A second call must work after the first was left by a jump, so the interpreter's state was
    // restored. CBF is already compiled and no breakpoint is set now.
    EXPECT_EQ(ZOL_ExecuteStr("y = tm_callback('cbf', 2)"), 0);
}

TEST_F(ExecutiveTest, ARuntimeErrorInARoutineStopsThereWithItsCode) {
    std::string at;
    // boom was not compiled beforehand; it is found on the path, which accounts for the two events
    // ahead of the stop.
    Events ev = run({{"boom"}, {"retall", [&] { at = stack(); }}, {"print, 'next'"}});
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], "compiler_open($D/boom.pro)");
    EXPECT_EQ(ev[2], "debug_send($D/boom.pro,2,BOOM,-4)");
    EXPECT_EQ(at, "BOOM:2 $MAIN$:1");
    EXPECT_NE(captured().find("Variable is undefined: MISSING_VAR"), std::string::npos);
    EXPECT_NE(captured().find("next"), std::string::npos);
    // Under CATCH, EXECUTE or a host's ZOL_ExecuteStr the error is handled
    // and nothing stops.
    h.events.clear();
    // Three ways to handle the error, tried with the callbacks registered and a host ready to
    // serve a stop. EXECUTE turns the failure into 0, and ZOL_ExecuteStr returns the code -4 to
    // the host.
    run({{"pro guarded & catch, e & if e ne 0 then begin & print, 'caught' & return & endif & boom & end"},
         {"guarded"},
         {"ok = execute('boom') & print, 'execute gave', ok"},
         {"print, 'host'", [] { EXPECT_EQ(ZOL_ExecuteStr("boom"), -4); }}});
    EXPECT_NE(captured().find("execute gave           0"), std::string::npos) << captured();
    EXPECT_EQ(std::count_if(h.events.begin(), h.events.end(),
                            [](const std::string& e) { return e.rfind("debug_send", 0) == 0; }),
              0)
        << ::testing::PrintToString(h.events) << captured();
}

TEST_F(ExecutiveTest, StopStatementStopsAndContinues) {
    std::string at;
    Events ev = run({{"pro halting & a = 1 & stop, 'a is', a & print, 'went on' & end"},
                     {"halting"},
                     {".cont", [&] { at = stack(); }}});
    // The routine was typed at the prompt, so the stop has no file name and the event shows
    // (null).
    EXPECT_EQ(ev, (Events{"new_routine(HALTING,0,0)", "debug_send((null),1,HALTING,0)"}));
    EXPECT_EQ(at, "HALTING:1 $MAIN$:1");
    EXPECT_NE(captured().find("Stop encountered: HALTING"), std::string::npos);
    EXPECT_NE(captured().find("went on"), std::string::npos);
    // Without a host to serve it, STOP ends the statement.
    captured().clear();
    // The script is used up, so cb_rline answers the request with 0. The statement ends quietly
    // with status 0, though the print after STOP does not run.
    EXPECT_EQ(ZOL_ExecuteStr("halting"), 0);
    EXPECT_EQ(captured().find("went on"), std::string::npos);
}

TEST_F(ExecutiveTest, CompileErrorRaisesTwoCallbacksAroundTheMessage) {
    Events ev = run({{".compile bad"}});
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], "compiler_open($D/bad.pro)");
    // The line in bad.pro is 10 characters long, so column 11 is just past its end, where the
    // expression breaks off. The last number is 1 before the message and 0 after it. No
    // new_routine event comes, as nothing was compiled.
    EXPECT_EQ(ev[1], "compile_err($D/bad.pro,2,11,1)");
    EXPECT_EQ(ev[2], "compile_err($D/bad.pro,2,11,0)");
    EXPECT_NE(captured().find("Syntax error"), std::string::npos);
}

// Each row: lines given at the prompt, the answers the host gives, and the
// callbacks raised in order with their data and answers.
TEST_F(ExecutiveTest, EveryNoticeHasALanguageTrigger) {
    struct Row {
        const char* name;
        std::vector<Harness::Line> lines;
        Events expected;
        std::deque<std::string> inputs = {};
        int exit_answer = 1, reset_answer = 1, term_lines = 0;
        std::deque<int> more = {};
        const char* output = nullptr;  // text the output must hold
    };
    std::string D = h.dir;
    // Rows run in order in one session, so a row may find what an earlier one compiled. That is
    // why the open file row resets first: the last number of open_file is 0 while sub is not
    // compiled and 1 afterwards.
    Row rows[] = {
        {"20 exit refused", {"exit", "print, 'still here'"}, {"exit_confirm->0"}, {}, 0, 1, 0, {}, "still here"},
        {"20/21 exit confirmed", {"exit"}, {"exit_confirm->1", "exit_done"}},
        {"22 input line", {"read, name, prompt='Name? ' & n = 0L & read, n & print, name, n"},
         {"input_line(Name? )", "input_line(: )"}, {"Ada", "42"}, 1, 1, 0, {}, "Ada          42"},
        {"23 program lines", {"pro typed", "typed"},
         {"prog_line(- )", "prog_line(- )", "prog_line(- )", "prog_line(- )", "new_routine(TYPED,0,0)"},
         {"  if 1 then begin", "    print, 'in typed'", "  end", "end"}, 1, 1, 0, {}, "in typed"},
        {"24 prompt", {"!prompt = 'X> '", "!prompt = 'ZOL> '"}, {"prompt(X> )", "prompt(ZOL> )"}},
        {"25 keyboard", {"k = get_kbrd(1) & print, 'key=', k"}, {"kbrd(1)"}, {}, 1, 1, 0, {}, "key=A"},
        {"26/39 compiling", {".compile sub"}, {"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)"}},
        {"28/29 reset", {".reset_session"}, {"reset_confirm->1", "reset_done"}},
        {"28 reset refused", {"keep = 5", ".reset_session", "print, keep"}, {"reset_confirm->0"}, {}, 1, 0, 0, {},
         "           5"},
        {"30 modal message", {"r = dialog_message('hi', title='T', /information)"}, {"modal(T,hi,1,0)"}},
        {"31 host notification", {"bridge_notify, 'SetCurrentCursor', 'ARROW'"}, {"notify(0,SetCurrentCursor,ARROW)"}},
        {"32 more output", {"more, sindgen(8)"}, {"more->2", "more->0"}, {}, 1, 1, 4, {2, 0}},
        {"33 widget events", {"widget_process_events"}, {"widget_events"}},
        {"34/35 breakpoint set and moved", {".compile sub", "breakpoint, '" + D + "/sub.pro', 4, /once"},
         {"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)", "bp_moved($D/sub.pro,4,5)",
          "show_bp($D/sub.pro:5,5,once=1,after=0,cond=(null))"}},
        {"34 breakpoint cleared", {".compile sub", "breakpoint, '" + D + "/sub.pro', 3, after=2, condition='a gt 0'",
                                   "breakpoint, '" + D + "/sub.pro', 3, /clear"},
         {"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)",
          "show_bp($D/sub.pro:3,5,once=0,after=2,cond=a gt 0)", "show_bp($D/sub.pro:3,2)"}},
        {"36 debug send", {".compile sub", "breakpoint, '" + D + "/sub.pro', 2, /disable",
                           "breakpoint, '" + D + "/sub.pro', 5", "sub, 1, r", ".cont"},
         {"compiler_open($D/sub.pro)", "new_routine(SUB,0,0)", "show_bp($D/sub.pro:2,9,once=0,after=0,cond=(null))",
          "show_bp($D/sub.pro:5,5,once=0,after=0,cond=(null))", "debug_send($D/sub.pro,5,SUB,0)"}},
        {"37 compile error", {".compile bad"},
         {"compiler_open($D/bad.pro)", "compile_err($D/bad.pro,2,11,1)", "compile_err($D/bad.pro,2,11,0)"}},
        {"38 open file", {".reset_session", ".edit sub", ".compile sub", ".edit 'sub.pro'"},
         {"reset_confirm->1", "reset_done", "open_file($D/sub.pro,0)", "compiler_open($D/sub.pro)", "new_routine(SUB,0,0)", "open_file($D/sub.pro,1)"}},
        {"40 path", {"!path = '" + D + "'"}, {"path($D)"}},
        {"41 help topic", {"online_help, 'print'", "online_help"}, {"help(print)", "help((null))"}},
        {"42 working directory", {"cd, '" + D + "'"}, {"cwd($D)"}},
        {"43 deleted variable", {"zz = 1 & delvar, zz"}, {"delvar(ZZ)"}},
    };
    // The working directory row moves the whole process into the temporary directory, which
    // TearDown deletes. The old one is restored after the loop.
    std::string cwd = fs::current_path().string();
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Breakpoints, answers and page size are set anew for each row, so a row does not depend
        // on leftovers of the one before.
        ZOL_DebugClearAllBreakpoints();
        h.inputs = r.inputs;
        h.exit_answer = r.exit_answer;
        h.reset_answer = r.reset_answer;
        h.more_answers = r.more;
        ZOL_FileTermSetSize(r.term_lines, 80);
        captured().clear();
        EXPECT_EQ(run(r.lines), r.expected);
        if (r.output) {
            EXPECT_NE(captured().find(r.output), std::string::npos) << captured();
        }
    }
    fs::current_path(cwd);
    // Paging: a page of three lines, one more line, then quit.
    ZOL_FileTermSetSize(4, 80);
    h.more_answers = {2, 0};
    captured().clear();
    run({{"more, sindgen(8)"}});
    // sindgen(8) counts from 0 to 7. The first page shows 0, 1 and 2, the answer 2 adds the line
    // with 3, and the answer 0 stops before 4.
    EXPECT_NE(captured().find("3\n"), std::string::npos);
    EXPECT_EQ(captured().find("4\n"), std::string::npos) << captured();
}

TEST_F(ExecutiveTest, ExitEndsTheExecutiveAndAFreshStartWorks) {
    h.exit_answer = 1;
    Events ev = run({{"a = 1"}, {"exit"}});
    EXPECT_EQ(ev, (Events{"exit_confirm->1", "exit_done"}));
    h.events.clear();
    ZOL_Cleanup(0);
    // The number is 1 when only the interpreter is cleaned up, that is after ZOL_Cleanup(0), and 0
    // after ZOL_Cleanup(1).
    EXPECT_EQ(h.events, (Events{"death_hint(1)"}));
    ZOL_INIT_DATA init{ZOL_INIT_QUIET, 0, nullptr, nullptr};
    ASSERT_NE(ZOL_Initialize(&init), 0);
    // The callbacks still serve the script after the restart, but variables are gone: a, set
    // before the exit, now has 0 elements.
    ev = run({{"b = 2"}, {"print, 'b=', b, n_elements(a)"}});
    EXPECT_NE(captured().find("b=           2           0"), std::string::npos) << captured();
    // Before an abort the hint says the process goes; a second cleanup does nothing.
    h.events.clear();
    ZOL_Cleanup(1);
    ZOL_Cleanup(1);
    EXPECT_EQ(h.events, (Events{"death_hint(0)"}));
    ASSERT_NE(ZOL_Initialize(&init), 0);
}

TEST_F(ExecutiveTest, InterruptDuringALongLoopEndsOnlyThatStatement) {
    std::atomic<bool> stop{false};
    std::thread t([&] {
        // The delay gives the endless loop time to start, so that the interrupt arrives while it
        // runs. If it were not noticed, run would not return.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ZOL_BailOut(1);
    });
    run({{"i = 0L & while 1 do i = i + 1"}, {"print, 'after', i gt 0"}});
    // Joined before t goes out of scope; destroying a thread that is still joinable ends the
    // program.
    t.join();
    EXPECT_NE(captured().find("Execution interrupted"), std::string::npos);
    EXPECT_NE(captured().find("after   1"), std::string::npos) << captured();
}

TEST_F(ExecutiveTest, RecallHistoryKeepsLinesWithTimeStampsAcrossAReset) {
    run({{"a = 1"}, {"b = 2"}, {".reset_session"}, {"c = 3"}});
    // The next line is marked as not to be recalled, so it must be missing from the list read back
    // below.
    h.keep_next_out = true;
    run({{"hidden = 1"}});
    std::vector<std::string> back;
    while (ZOL_STRING* e = ZOL_RbufRecall(-1)) back.push_back(str_of(e));
    EXPECT_EQ(back, (std::vector<std::string>{"c = 3", ".reset_session", "b = 2", "a = 1"}));
    EXPECT_EQ(ZOL_RbufRecall(-1), nullptr);
    // Forward again from before the oldest, with time stamps shown.
    ZOL_STRING* first = ZOL_RbufRecall(1);
    ASSERT_NE(first, nullptr);
    std::string stamped = ZOL_Rbuf_Unhide_Timestamp(first);
    // Only the start is compared, up to the century, because the rest is the time of the run.
    // Hiding the stamp must bring back the bare line.
    EXPECT_EQ(stamped.rfind("a = 1 ; 20", 0), 0u) << stamped;
    EXPECT_EQ(std::string(ZOL_Rbuf_Hide_Timestamp(first)), "a = 1");
    ZOL_RBUF_STATE saved = *ZOL_RbufGetState();
    // The position counts back from the newest line: the oldest of four is 4, and 0 stands after
    // the newest, from where nothing lies further forward.
    EXPECT_EQ(saved.position, 4);
    ZOL_RbufReset();
    EXPECT_EQ(ZOL_RbufGetState()->position, 0);
    EXPECT_EQ(ZOL_RbufRecall(1), nullptr);
    ASSERT_NE(ZOL_RbufGetCurrentTimestamp(), nullptr);
    EXPECT_EQ(std::strlen(ZOL_RbufGetCurrentTimestamp()), 19u);
    ZOL_RbufClear();
    EXPECT_EQ(ZOL_RbufRecall(-1), nullptr);
}

TEST_F(ExecutiveTest, BatchModeRunsTheFileAndItsClosingLines) {
    std::string file = h.dir + "/batch.txt";
    // The first entry names the file to run and the others are statements given after it. The
    // count passed to ZOL_Executive leaves out the closing null.
    char* lines[] = {file.data(), const_cast<char*>("WIDGET_PROCESS_EVENTS, /WHILE_MANAGED"), const_cast<char*>("EXIT"),
                     nullptr};
    h.exit_answer = 1;
    ZOL_Executive(2, 3, lines);
    EXPECT_EQ(h.events, (Events{"widget_events", "exit_confirm->1", "exit_done"}));
    // batch.txt sets bx to 41 and adds 1.
    EXPECT_EQ(ZOL_GetVarAddr1(const_cast<char*>("BX"), 0)->value.l, 42);
    // A file named without its directory is found on the path.
    char* by_name[] = {const_cast<char*>("batch.txt"), const_cast<char*>("print, 'bx=', bx"), nullptr};
    // Reset so that the 42 printed below can come only from the second run of the file.
    ASSERT_EQ(ZOL_ExecuteStr("bx = 0"), 0);
    ZOL_Executive(2, 2, by_name);
    EXPECT_NE(captured().find("bx=          42"), std::string::npos) << captured();
    h.events.clear();
    EXPECT_EQ(ZOL_Executive(2, 0, nullptr), 0);
    EXPECT_TRUE(h.events.empty());
}

TEST_F(ExecutiveTest, IdentifierListsCoverEveryKind) {
    ASSERT_EQ(ZOL_ExecuteStr(".compile sub cbf"), 0);
    auto names = [](int kind) {
        std::vector<std::string> out;
        // The function captures nothing, so it converts to the plain pointer the query takes; the
        // vector travels through the void pointer.
        ZOL_ChromaIDQueryNames(kind, &out, [](void* p, int len, const char* n) {
            static_cast<std::vector<std::string>*>(p)->emplace_back(n, size_t(len));
            return 1;
        });
        EXPECT_EQ(int(out.size()), ZOL_ChromaIDQueryNum(kind));
        return out;
    };
    auto has = [](const std::vector<std::string>& v, const char* n) { return std::find(v.begin(), v.end(), n) != v.end(); };
    EXPECT_TRUE(has(names(0), "BEGIN"));
    // Kind 1 holds routines found on the path but not compiled. SUB was compiled above and has
    // moved to kind 2, while LOOP is still here.
    auto uncompiled = names(1);
    EXPECT_TRUE(has(uncompiled, "LOOP"));
    EXPECT_FALSE(has(uncompiled, "SUB"));
    EXPECT_TRUE(has(names(2), "SUB"));
    EXPECT_TRUE(has(names(3), "CBF"));
    EXPECT_TRUE(has(names(4), "PRINT"));
    EXPECT_TRUE(has(names(5), "TM_CALLBACK") || has(names(5), "TM_ADD"));
    EXPECT_TRUE(has(names(5), "N_ELEMENTS"));
    // Procedures and functions of the system are separate lists, so a name from one must not turn
    // up in the other.
    EXPECT_FALSE(has(names(4), "N_ELEMENTS"));
}

TEST_F(ExecutiveTest, CommonBlockAndReadOnlyAttributesOfLocals) {
    std::string vars;
    run({{".compile shared"},
         {"breakpoint, '" + h.dir + "/shared.pro', 4"},
         {"shared, 3"},
         {".cont", [&] { vars = locals(); }}});
    EXPECT_EQ(vars, "P[p]=LONG =            3; CV[c:BLK]=LONG =            3; Q[]=UNDEFINED = <Undefined>");
}

TEST_F(ExecutiveTest, WithoutCallbacksQuestionsTakeTheirDefaults) {
    // Taken away for the rest of the test; the calls below show what happens when a question has
    // nobody to ask. TearDown clears them again, which does no harm.
    register_all(false);
    ASSERT_EQ(ZOL_ExecuteStr(".compile sub"), 0);
    ASSERT_EQ(ZOL_DebugSetBreakpoint((h.dir + "/sub.pro").c_str(), 3, 0, 0, nullptr, 1, 0), 1);
    // A stop nobody can serve ends the statement as a stop (-913).
    EXPECT_EQ(ZOL_ExecuteStr("sub, 1, r"), -913);
    EXPECT_EQ(ZOL_DebugGetStackDepth(0), 1);
    ZOL_DebugClearAllBreakpoints();
    EXPECT_NE(ZOL_ExecuteStr("read, s"), 0);
    EXPECT_EQ(ZOL_ExecuteStr("k = get_kbrd(0) & if k ne '' then message, 'key'"), 0);
    EXPECT_EQ(ZOL_ExecuteStr("r = dialog_message('plain')"), 0);
    EXPECT_EQ(ZOL_ExecuteStr("more, ['a', 'b', 'c']"), 0);
    EXPECT_EQ(ZOL_ExecuteStr("x = 1"), 0);
    EXPECT_EQ(ZOL_ExecuteStr(".reset_session"), 0);
    // With no dialog to ask, the reset goes ahead and X is gone.
    EXPECT_EQ(ZOL_GetVarAddr1(const_cast<char*>("X"), 0), nullptr);
    // The executive without a line reader returns at once.
    EXPECT_EQ(ZOL_Executive(1, 0, nullptr), 0);
    int exit_flag = 0;
    // EXIT is reported to the caller through the flag, and the process goes on.
    EXPECT_EQ(ZOL_ExecuteStr2("exit", &exit_flag), 0);
    EXPECT_EQ(exit_flag, 1);
}

TEST_F(ExecutiveTest, FullFilePathNeverWritesPastItsBuffer) {
    // The result takes 1025 bytes, 1024 characters and a terminator. The 16 bytes behind it keep
    // their Z unless something writes too far.
    char out[1025 + 16];
    std::memset(out, 'Z', sizeof out);
    std::string longname(3000, 'n');
    EXPECT_EQ(ZOL_GetFullFilePath(longname.c_str(), out, ".pro", 1), 0);
    for (size_t i = 1025; i < sizeof out; ++i) ASSERT_EQ(out[i], 'Z');
    EXPECT_EQ(out[0], '\0');
    // Just fitting: 1024 characters.
    std::string fits = "/" + std::string(1019, 'f');
    EXPECT_EQ(ZOL_GetFullFilePath(fits.c_str(), out, ".pro", 1), 1);
    EXPECT_EQ(std::strlen(out), 1024u);
    for (size_t i = 1025; i < sizeof out; ++i) ASSERT_EQ(out[i], 'Z');
    ASSERT_EQ(ZOL_GetFullFilePath((h.dir + "/sub").c_str(), out, ".pro", 1), 1);
    EXPECT_EQ(std::string(out), h.dir + "/sub.pro");
}

}  // namespace

namespace {

std::vector<std::string> g_pieces;
void record_piece(int flags, char* text, int len) {
    // The flags are kept as a number in front of the text. An absent text is recorded as empty,
    // which occurs when a line end is sent alone.
    g_pieces.push_back(std::to_string(flags) + ":" + std::string(text ? text : "", size_t(len)));
}

TEST_F(ExecutiveTest, OutputFlagsReachThePushedFunction) {
    // More than 1, because the function that fills captured() is already on the stack beneath this
    // one.
    ASSERT_GT(ZOL_ToutPush(record_piece), 1);
    struct Row {
        int flags;
        const char* text;
        int len;
        const char* delivered;  // nullptr: nothing delivered
    } rows[] = {
        {0, "plain", 5, "0:plain"},
        {ZOL_TOUT_ERROR, "bad", 3, "1:bad"},
        {ZOL_TOUT_NEWLINE, "line", 4, "4:line"},
        {ZOL_TOUT_NEWLINE | ZOL_TOUT_ERROR, "e", 1, "5:e"},
        {ZOL_TOUT_NEWLINE, nullptr, 0, "4:"},  // only the end of the line
        {ZOL_TOUT_FLUSH, nullptr, 0, nullptr},  // a flush is never an empty piece
        {0, "", 0, nullptr},
        {0, "abc", 2, "0:ab"},
    };
    for (auto& r : rows) {
        g_pieces.clear();
        // The flags arrive as they were sent: a newline is not added to the text but left to the
        // receiver, so "line" comes as 4:line. In the last row the length 2 decides and "abc" is
        // cut to "ab".
        ZOL_Tout(r.flags, r.text, r.len);
        if (r.delivered)
            EXPECT_EQ(g_pieces, std::vector<std::string>{r.delivered}) << r.flags;
        else
            EXPECT_TRUE(g_pieces.empty()) << r.flags;
    }
    // The language's output goes the same way; popping gives the outer function back.
    g_pieces.clear();
    ASSERT_EQ(ZOL_ExecuteStr("print, 'hi' & message, 'oops', /continue"), 0);
    // Only the first piece is compared. PRINT hands over its line as one piece with the newline
    // flag set.
    EXPECT_EQ(g_pieces.front(), "4:hi");
    EXPECT_EQ(ZOL_ToutPop(), &record_piece);
    captured().clear();
    ZOL_Tout(ZOL_TOUT_NEWLINE, "outer", 5);
    EXPECT_EQ(captured(), "outer\n");
}

}  // namespace

namespace {

TEST_F(ExecutiveTest, HeapSystemVariablesAndArrayElementsAtAStop) {
    std::vector<ZOL_HVID> ids;
    ZOL_MEMINT heap_num = -1;
    int sysv_found = 0, sysv_count = 0, sysv_num = -1;
    std::vector<ZOL_MEMINT> idx;
    int n_idx = 0;
    run({{"p1 = ptr_new(1) & p2 = ptr_new('two')"},
         {".compile shared"},
         {"breakpoint, '" + h.dir + "/shared.pro', 4"},
         {"shared, ptr_new(3)"},
         {".cont", [&] {
              // Callbacks without captures, as the core takes plain pointers; the results go
              // through the void pointer. Returning 1 keeps the walk going.
              ZOL_HeapVarOrderedTraverse(
                  [](ZOL_HEAPVPTR hv, void* p) {
                      static_cast<std::vector<ZOL_HVID>*>(p)->push_back(hv->hash_id);
                      return 1;
                  },
                  &ids);
              heap_num = ZOL_HeapVarNum();
              sysv_num = ZOL_SysvarTraverseNum();
              ZOL_SysvarTraverse(
                  [](ZOL_IDENT*, ZOL_VPTR v, void* addr, void* p) {
                      if (v && addr) ++*static_cast<int*>(p);
                      return 1;
                  },
                  &sysv_count);
              ZOL_VPTR prompt = ZOL_SysvarLookup(ZOL_IdentHash(const_cast<char*>("!prompt"), 0, 1, 2, 0));
              sysv_found = prompt && prompt->type == ZOL_TYP_STRING;
          }}});
    // Three heap variables are alive at the stop: p1, p2 and the one passed to shared. They must
    // come in rising order of their identifiers.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ZOL_MEMINT(ids.size()), heap_num);
    EXPECT_EQ(sysv_count, sysv_num);
    EXPECT_EQ(sysv_found, 1);
    ASSERT_EQ(ZOL_ExecuteStr("a23 = lindgen(2, 3)"), 0);
    idx.assign(8, -1);
    // The first dimension runs fastest: in a 2 by 3 array, offset 5 is 1 + 2 * 2, hence indexes 1
    // and 2. Offset 6 is one past the last element and gives 0.
    EXPECT_EQ(ZOL_VarArrayIndicesFrom1D(ZOL_GetVarAddr1("A23", 0), 5, &n_idx, idx.data()), 2);
    EXPECT_EQ(n_idx, 2);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(ZOL_VarArrayIndicesFrom1D(ZOL_GetVarAddr1("A23", 0), 6, &n_idx, idx.data()), 0);
}

}  // namespace
