// The executive: the command loop over the host's line reader, the recall
// buffer, the debugger (breakpoints, steps, stops with a nested command loop
// at the stopped frame) and the inspection entry points.
#include <sys/stat.h>

#include <zol/zol.h>

#include "api_guard.hpp"
#include "core.hpp"
#include "debug.hpp"
#include "errors.hpp"
#include "ident.hpp"
#include "language.hpp"
#include "modules.hpp"
#include "output.hpp"
#include "routines.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zol {

bool g_debug_armed = false;
int g_errors_handled = 0;

namespace {

// ------------------------------------------------------------ line reader
constexpr int kLineCapacity = 4096;

struct LineReader {
    char buf[kLineCapacity + 1] = {};
    std::string prompt;
    ZOL_RLINE_STATE st{};
    LineReader() {
        st.buf = buf;
        st.capacity = kLineCapacity;
    }
};

LineReader& reader() {
    static LineReader r;
    return r;
}

// ------------------------------------------------------------ recall buffer
struct RecallEntry {
    std::string bare, stamped, stamp;
    ZOL_STRING str{};
    void show(const std::string& s) {
        str.slen = static_cast<ZOL_STRING_SLEN_T>(s.size());
        str.stype = 0;
        str.s = const_cast<char*>(s.c_str());
    }
};

struct Recall {
    std::deque<std::unique_ptr<RecallEntry>> entries;  // oldest first
    ZOL_RBUF_STATE st{};     // position: 0 = past the newest, n = the n-th newest, size+1 = before the oldest
    std::string current_stamp;
    size_t limit = 500;
};

Recall& recall() {
    static Recall r;
    return r;
}

std::string now_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
    return b;
}

void recall_add(const std::string& line) {
    Recall& r = recall();
    auto e = std::make_unique<RecallEntry>();
    e->bare = line;
    e->stamp = now_stamp();
    // The time stamp rides along as a comment, so a recalled line still runs.
    e->stamped = line + " ; " + e->stamp;
    e->show(e->bare);
    r.current_stamp = e->stamp;
    r.entries.push_back(std::move(e));
    while (r.entries.size() > r.limit) r.entries.pop_front();
    r.st.position = 0;
    r.st.current = nullptr;
}

ZOL_STRING* recall_step(int direction) {
    Recall& r = recall();
    int n = static_cast<int>(r.entries.size());
    int& pos = r.st.position;
    if (direction < 0) {
        if (pos >= n) {
            pos = n + 1;
            r.st.current = nullptr;
            return nullptr;
        }
        ++pos;
    } else {
        if (pos <= 1) {
            pos = 0;
            r.st.current = nullptr;
            return nullptr;
        }
        --pos;
    }
    RecallEntry& e = *r.entries[size_t(n - pos)];
    r.st.current = &e.str;
    return &e.str;
}

RecallEntry* entry_of(ZOL_STRING* s) {
    if (!s) return nullptr;
    for (auto& e : recall().entries)
        if (&e->str == s) return e.get();
    return nullptr;
}

// ------------------------------------------------------------ terminal
int g_term_lines = 0, g_term_columns = 0;

// ------------------------------------------------------------ debugger state
struct Breakpoint {
    bool once = false, enabled = true, on_recompile = false;
    int after = 0, hits = 0;
    std::string cond;
};

enum class StepMode { None, Step, Over, Out };

struct Track {
    const void* frame = nullptr;
    uint64_t entry = 0;
    const void* first_key = nullptr;
    int line = -1;
};

struct Debugger {
    DebugTarget* target = nullptr;
    std::map<std::pair<std::string, int>, Breakpoint> bps;
    std::vector<bool> bp_lines;  // lines that hold a breakpoint in some file
    const std::string* last_raw = nullptr;
    const std::string* last_canon = nullptr;
    std::set<std::string> compiled_files;
    StepMode mode = StepMode::None;
    int step_count = 0, step_depth = 0;
    int stops = 0;            // nested stops running
    bool in_condition = false;
    int executive_depth = 0;  // interactive executives running
    std::vector<Track> tracks;  // per frame level
    std::unordered_map<std::string, const std::string*> canon;
    std::unordered_set<std::string> interned;
    std::set<std::pair<const std::string*, int>> bp_at;  // (interned file, line) of each breakpoint
    std::exception_ptr pending_unwind;  // RETALL/EXIT run by the host inside a line request
    std::string carried;                // the line that came with it, run at the main level
    int line_requests = 0;
};

Debugger& D() {
    static Debugger d;
    return d;
}

const std::string& canonical(const std::string& file);

// Also keeps the lines that hold breakpoints, so most statements are
// passed over without looking at their file.
void rearm() {
    Debugger& d = D();
    bool was = g_debug_armed;
    g_debug_armed = !d.bps.empty() || d.mode != StepMode::None;
    if (was != g_debug_armed && d.target) d.target->armed(g_debug_armed);
    d.bp_lines.clear();
    d.bp_at.clear();
    for (auto& [k, bp] : d.bps) {
        d.bp_at.insert(std::make_pair(&canonical(k.first), k.second));
        if (k.second >= static_cast<int>(d.bp_lines.size())) d.bp_lines.resize(size_t(k.second) + 1, false);
        d.bp_lines[size_t(k.second)] = true;
    }
}

// Canonical absolute file names, interned: equal names have one address.
const std::string& canonical(const std::string& file) {
    auto& c = D().canon;
    auto it = c.find(file);
    if (it != c.end()) return *it->second;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
    const std::string& r = *D().interned.insert(ec ? file : p.string()).first;
    c.emplace(file, &r);
    return r;
}

// The source name of running code: its text lives as long as its routine,
// and only compiling makes new ones, so the last one is kept by address
// until the next compile.
const std::string& canonical_of_running(const std::string* file) {
    Debugger& d = D();
    if (file != d.last_raw) {
        d.last_canon = &canonical(*file);
        d.last_raw = file;
    }
    return *d.last_canon;
}

// Native callbacks are entered through a jump site.
template <class F>
void call_host(F&& f, const char* what) {
    struct Ctx {
        F* f;
    } ctx{&f};
    if (!jump_site([](void* p) { (*static_cast<Ctx*>(p)->f)(); }, &ctx, what)) rethrow_pending(what);
}

void show_breakpoint(const std::string& file, int line, int state) {
    if (auto cb = callbacks().show_breakpoint) call_host([&] { cb(file.c_str(), line, state); }, "show breakpoint");
}

std::string where_text(const std::string& routine, int line, const std::string* file) {
    std::string s = routine + "  line " + std::to_string(line);
    if (file && !file->empty()) s += "  " + *file;
    return s;
}

// ------------------------------------------------------------ statements
std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
    return std::string(s.substr(a, b - a));
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Executive commands the executive runs itself: the stepping commands (only
// while stopped) and .EDIT.
struct Command {
    std::string name;  // "" when the line is no such command
    std::vector<std::string> words;
};

Command parse_command(const std::string& line) {
    Command c;
    std::string t = trim(line);
    if (t.size() < 2 || t[0] != '.' || !std::isalpha(static_cast<unsigned char>(t[1]))) return c;
    size_t i = 1;
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_')) ++i;
    std::string word = upper(t.substr(1, i - 1));
    static const char* const mine[] = {"CONT", "STEP", "STEPOVER", "OUT", "EDIT"};
    static const char* const all[] = {"COMPILE", "RUN", "RESET_SESSION", "FULL_RESET_SESSION",
                                      "CONT",    "STEP", "STEPOVER",     "OUT", "EDIT"};
    std::string match;
    int n = 0;
    for (const char* a : all) {
        std::string full = a;
        if (full == word) {
            match = full;
            n = 1;
            break;
        }
        if (full.compare(0, word.size(), word) == 0) {
            match = full;
            ++n;
        }
    }
    if (n != 1) return c;
    bool is_mine = false;
    for (const char* m : mine) is_mine |= match == m;
    if (!is_mine) return c;
    c.name = match;
    std::string rest = t.substr(i);
    std::string cur;
    bool quoted = false;
    char q = 0;
    for (size_t k = 0; k < rest.size(); ++k) {
        char ch = rest[k];
        if (quoted) {
            if (ch == q && k + 1 < rest.size() && rest[k + 1] == q) {
                cur += q;  // a doubled quote stands for the quote itself
                ++k;
            } else if (ch == q) {
                quoted = false;
            } else {
                cur += ch;
            }
        } else if (ch == '\'' || ch == '"') {
            quoted = true;
            q = ch;
        } else if (ch == ' ' || ch == '\t' || ch == ',') {
            if (!cur.empty()) c.words.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) c.words.push_back(cur);
    return c;
}

// Runs one line at the current level; errors are the language's to report.
int run_language_line(const std::string& line, int* exit_flag) {
    Language* l = language();
    if (!l) raise(kMsgNoLanguage, {line});
    return l->execute_line(line, exit_flag);
}

// A file as given, else in a directory of !PATH; "" when there is none.
std::string find_on_path(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return name;
    if (name.empty() || name.find('/') != std::string::npos) return "";
    ZOL_VPTR p = sys_vars().find("!PATH");
    if (!p || p->type != ZOL_TYP_STRING) return "";
    std::string dirs(str_view(p->value.str));
    size_t a = 0;
    while (a <= dirs.size()) {
        size_t b = dirs.find(':', a);
        if (b == std::string::npos) b = dirs.size();
        std::string d = dirs.substr(a, b - a);
        if (!d.empty() && d[0] == '+') d.erase(0, 1);
        std::string full = d + "/" + name;
        if (!d.empty() && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
        a = b + 1;
    }
    return "";
}

// .EDIT file: asks the environment to open a source file.
int command_edit(const Command& c) {
    try {
        edit_files(c.words);
    } catch (const Error& e) {
        report_error(e);
        return e.code;
    }
    return 0;
}

// A PRO or FUNCTION line typed at the prompt starts a routine: the rest of
// it comes as program lines up to its END.
bool starts_routine(const std::string& line) {
    if (line.find('\n') != std::string::npos) return false;  // a host sent the whole routine
    std::string t = upper(trim(line));
    for (const char* kw : {"PRO", "FUNCTION"}) {
        size_t n = std::strlen(kw);
        if (t.compare(0, n, kw) == 0 && t.size() > n && (t[n] == ' ' || t[n] == '\t')) return true;
    }
    return false;
}

// Collects the lines of a routine whose first line is text from next(line),
// up to its END by the language's block rules (a routine written on one line,
// "pro p & ... & end", is complete already); false when they ran out first.
template <class Next>
bool collect_routine(std::string& text, Next next) {
    int depth = 0;
    if (language()->routine_line_ends(text, depth)) return true;
    std::string more;
    for (;;) {
        if (!next(more)) return false;
        text += "\n" + more;
        if (language()->routine_line_ends(more, depth)) return true;
    }
}

std::string prompt_text() {
    if (ZOL_VPTR p = sys_vars().find("!PROMPT"); p && p->type == ZOL_TYP_STRING) return std::string(str_view(p->value.str));
    return "ZOL> ";
}

// One command line from the host (recorded in the recall buffer unless the
// host marked it).
bool command_line(std::string& line) {
    if (!request_line(ZOL_RLINE_CMD, prompt_text(), line)) return false;
    ZOL_RLINE_STATE& st = reader().st;
    bool keep_out = st.first_flags & (ZOL_RLINE_NORECALL1 | ZOL_RLINE_NORECALL2);
    st.first_flags &= static_cast<UCHAR>(~(ZOL_RLINE_NORECALL1 | ZOL_RLINE_NORECALL2));
    if (keep_out) return true;
    if (!trim(line).empty())
        recall_add(line);
    else
        recall().current_stamp = now_stamp();  // the time of this statement, recorded or not
    return true;
}

// Rethrows RETALL or EXIT that the host ran through ZOL_ExecuteStr while it
// was answering a line request.
void take_pending_unwind() {
    if (D().pending_unwind) {
        std::exception_ptr ex = D().pending_unwind;
        D().pending_unwind = nullptr;
        std::rethrow_exception(ex);
    }
}

// Runs one line given at the prompt (a routine typed at the prompt asks for
// its remaining lines as program lines).
int executive_line(const std::string& line, int* exit_flag) {
    if (Command c = parse_command(line); c.name == "EDIT") return command_edit(c);
    if (starts_routine(line)) {
        std::string text = line;
        if (!collect_routine(text, [](std::string& l) { return request_line(ZOL_RLINE_PROG, "- ", l); })) {
            Error e = format_message(core_block(), kMsgGeneric, {"Routine definition abandoned: no END."});
            report_error(e);
            return e.code;
        }
        return run_language_line(text, exit_flag);
    }
    return run_language_line(line, exit_flag);
}

// Runs a file of statements line by line (batch mode); a routine in it is
// taken up to its END.
int run_batch_file(const std::string& path, int* exit_flag) {
    std::ifstream f(path);
    std::string line;
    int rc = 0;
    while (!*exit_flag && std::getline(f, line)) {
        if (starts_routine(line)) {
            std::string text = line;
            collect_routine(text, [&](std::string& l) { return static_cast<bool>(std::getline(f, l)); });
            line = text;
        }
        rc = run_language_line(line, exit_flag);
    }
    return rc;
}

int executive(int mode, int argc, char** argv) {
    if (!initialized()) raise(kMsgNotInitialized);
    if (!language()) raise(kMsgNoLanguage, {"the executive"});
    int exit_flag = 0;
    int rc = 0;
    if (mode != 1) {
        // Batch: each argument is a file of statements or a statement.
        for (int i = 0; i < argc && argv && argv[i] && !exit_flag; ++i) {
            std::string a = argv[i];
            std::string t = trim(a);
            if (t.size() > 1 && t[0] == '@') t.erase(0, 1);
            // Statements hold blanks or commas; a plain word may name a file.
            std::string file = t.find_first_of(" \t,") == std::string::npos ? find_on_path(t) : std::string();
            if (!file.empty())
                rc = run_batch_file(file, &exit_flag);
            else
                rc = run_language_line(a, &exit_flag);
        }
        return rc;
    }
    struct Depth {
        Depth() { ++D().executive_depth; }
        ~Depth() { --D().executive_depth; }
    } depth;
    std::string line;
    while (!exit_flag) {
        D().mode = StepMode::None;
        rearm();
        if (!D().carried.empty()) {
            line.swap(D().carried);
            D().carried.clear();
        } else if (!command_line(line)) {
            break;
        }
        rc = executive_line(line, &exit_flag);
    }
    return rc;
}

// ------------------------------------------------------------ stops
struct StopScope {
    StopScope() { ++D().stops; }
    ~StopScope() { --D().stops; }
};

// A stop: tell the environment, then serve command lines at the stopped
// frame until one resumes.
void stop_here(const char* what, const std::string* file, int line, const std::string& routine) {
    StopScope scope;
    std::string where = where_text(routine, line, file);
    tout_line(std::string("% ") + what + where);
    if (auto cb = callbacks().debug_send) {
        const char* f = (file && !file->empty()) ? file->c_str() : nullptr;
        call_host([&] { cb(f, line, routine.c_str()); }, "debug send");
    }
    std::string text;
    for (;;) {
        // A step left pending by a line typed here ends with that line.
        D().mode = StepMode::None;
        rearm();
        if (!command_line(text)) {
            // Nobody reads commands: the statement ends here, as a stop.
            raise(kMsgStopped, {where});
        }
        if (D().pending_unwind) D().carried = text;
        take_pending_unwind();
        Command c = parse_command(text);
        if (c.name == "CONT") return;
        if (c.name == "STEP" || c.name == "STEPOVER") {
            int n = 1;
            if (!c.words.empty()) n = std::max(1, std::atoi(c.words[0].c_str()));
            D().mode = c.name == "STEP" ? StepMode::Step : StepMode::Over;
            D().step_count = n;
            return;
        }
        if (c.name == "OUT") {
            D().mode = StepMode::Out;
            return;
        }
        int exit_flag = 0;
        executive_line(text, &exit_flag);
    }
}

}  // namespace

void edit_files(const std::vector<std::string>& names) {
    if (names.empty()) raise(kMsgGeneric, {".EDIT needs a file name."});
    for (const std::string& w : names) {
        std::string name = w;
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 && name.find('.') == std::string::npos) name += ".pro";
        if (std::string p = find_on_path(name); !p.empty()) name = p;
        std::string path = canonical(name);
        // Compiled: some routine of the file is compiled now.
        bool compiled = D().target && D().target->statement_line(path, 1) != 0;
        if (auto cb = callbacks().open_file) call_host([&] { cb(path.c_str(), compiled ? 1 : 0); }, "open file");
    }
}

void set_debug_target(DebugTarget* t) { D().target = t; }
DebugTarget* debug_target() { return D().target; }
int debug_stop_depth() { return D().stops; }
int term_lines() { return g_term_lines; }
int term_columns() { return g_term_columns; }

bool request_line(ZOL_ULONG request, std::string_view prompt, std::string& line) {
    ZOL_UICB_RLINE_FROM_KBRD cb = callbacks().rline_from_kbrd;
    if (!cb) return false;
    LineReader& r = reader();
    for (;;) {
        r.prompt.assign(prompt);
        r.st.request = request;
        r.st.prompt = const_cast<char*>(r.prompt.c_str());
        r.st.prompt_len = static_cast<int>(r.prompt.size());
        r.st.buf = r.buf;
        r.st.capacity = kLineCapacity;
        r.st.len = 0;
        r.buf[0] = '\0';
        bool command = request == ZOL_RLINE_CMD;
        int got = 0;
        ++D().line_requests;
        struct Dec {
            ~Dec() { --D().line_requests; }
        } dec;
        call_host([&] { got = cb(command ? 0 : 1, command ? 1 : 0); }, "line reader");
        if (got == 2) {
            // Window events are pending: serve them and ask again.
            if (auto ev = callbacks().widget_proc_ev) call_host([&] { ev(); }, "widget events");
            continue;
        }
        if (got != 1) return false;
        int len = std::clamp(r.st.len, 0, kLineCapacity);
        r.buf[kLineCapacity] = '\0';
        line.assign(r.buf, size_t(len));
        if (size_t z = line.find('\0'); z != std::string::npos) line.resize(z);
        return true;
    }
}

// Called by run_line (ZOL_ExecuteStr) for an unwinding that left the
// language: inside a host's line request it is kept for the executive.
bool keep_host_unwind(std::exception_ptr ex) {
    if (D().line_requests == 0 || D().stops == 0) return false;
    D().pending_unwind = ex;
    return true;
}

void debug_statement(const void* frame, uint64_t entry, const void* key, int depth, const std::string* file,
                     int line, const std::string& routine) {
    Debugger& d = D();
    if (d.in_condition || depth < 1) return;
    if (d.tracks.size() <= size_t(depth)) d.tracks.resize(size_t(depth) + 1);
    Track& t = d.tracks[size_t(depth)];
    bool new_line;
    if (t.frame != frame || t.entry != entry) {
        t = Track{frame, entry, key, line};
        new_line = true;
    } else if (t.line != line) {
        t.line = line;
        t.first_key = key;
        new_line = true;
    } else {
        new_line = key == t.first_key;  // a loop came back to the line
    }
    if (!new_line) return;
    const char* why = nullptr;
    switch (d.mode) {
        case StepMode::Step:
            if (--d.step_count <= 0) why = "Stepped to: ";
            break;
        case StepMode::Over:
            if (depth <= d.step_depth && --d.step_count <= 0) why = "Stepped to: ";
            break;
        case StepMode::Out:
            if (depth < d.step_depth) why = "Stepped to: ";
            break;
        case StepMode::None: break;
    }
    if (!why && file && line >= 0 && size_t(line) < d.bp_lines.size() && d.bp_lines[size_t(line)]) {
        const std::string& f = canonical_of_running(file);
        auto it = d.bp_at.count(std::make_pair(&f, line)) ? d.bps.find({f, line}) : d.bps.end();
        if (it != d.bps.end() && it->second.enabled) {
            Breakpoint& bp = it->second;
            // The after-count counts the passes whose condition holds.
            bool fire = true;
            if (!bp.cond.empty() && d.target) {
                d.in_condition = true;
                try {
                    fire = d.target->condition(bp.cond);
                } catch (const Error& e) {
                    report_error(e);
                    fire = true;  // a broken condition stops, so the user sees it
                } catch (...) {
                    d.in_condition = false;
                    throw;
                }
                d.in_condition = false;
            }
            if (fire) fire = ++bp.hits > bp.after;
            if (fire) {
                why = "Breakpoint at: ";
                if (bp.once) {
                    d.bps.erase(it);
                    show_breakpoint(f, line, 2);
                }
            }
        }
    }
    if (!why) return;
    d.mode = StepMode::None;
    rearm();
    // Not an error stop: the environment reads the error code with the
    // notice, so an earlier statement's error must not show here.
    reset_error_state();
    std::string shown = file ? canonical(*file) : std::string();
    stop_here(why, file ? &shown : nullptr, line, routine);
    d.step_depth = depth;
    rearm();
}

bool debug_can_stop() { return D().executive_depth > 0 && callbacks().rline_from_kbrd; }

bool debug_stops_on_error() { return debug_can_stop() && g_errors_handled == 0; }

void debug_error_stop(const std::string* file, int line, const std::string& routine, int code) {
    (void)code;
    if (!debug_stops_on_error()) return;
    std::string shown = file ? canonical(*file) : std::string();
    stop_here("Stopped by an error in: ", file ? &shown : nullptr, line, routine);
}

bool debug_stop_statement(const std::string* file, int line, const std::string& routine) {
    if (!debug_can_stop()) return false;
    reset_error_state();
    std::string shown = file ? canonical(*file) : std::string();
    stop_here("Stop encountered: ", file ? &shown : nullptr, line, routine);
    return true;
}

void debug_session_reset() { D().compiled_files.clear(); }

void debug_file_compiled(const std::string& path) {
    Debugger& d = D();
    d.last_raw = nullptr;
    std::string f = canonical(path);
    bool again = !d.compiled_files.insert(f).second;
    std::vector<std::pair<std::pair<std::string, int>, Breakpoint>> keep;
    for (auto it = d.bps.begin(); it != d.bps.end();) {
        if (it->first.first != f) {
            ++it;
            continue;
        }
        int line = it->first.second;
        if (again && !it->second.on_recompile) {
            it = d.bps.erase(it);
            show_breakpoint(f, line, 2);
            continue;
        }
        keep.push_back(*it);
        it = d.bps.erase(it);
    }
    // Breakpoints set before the code existed move to statement lines now.
    for (auto& [k, bp] : keep) {
        int line = k.second;
        int at = d.target ? d.target->statement_line(f, line) : 0;
        if (at > 0 && at != line) {
            d.bps[{f, at}] = bp;
            if (auto cb = callbacks().breakpoint_moved) call_host([&] { cb(f.c_str(), line, at); }, "breakpoint moved");
        } else {
            d.bps[k] = bp;
        }
    }
    rearm();
}

bool debug_set_breakpoint(const std::string& file, int line, bool once, int after, const std::string& cond,
                          bool enabled, bool on_recompile) {
    if (file.empty() || line < 1) return false;
    Debugger& d = D();
    std::string f = canonical(file);
    int at = d.target ? d.target->statement_line(f, line) : 0;
    if (at <= 0) at = line;  // not compiled yet (or nothing follows): kept where asked
    Breakpoint bp;
    bp.once = once;
    bp.after = std::max(0, after);
    bp.cond = cond;
    bp.enabled = enabled;
    bp.on_recompile = on_recompile;
    d.bps[{f, at}] = bp;
    rearm();
    if (at != line)
        if (auto cb = callbacks().breakpoint_moved) call_host([&] { cb(f.c_str(), line, at); }, "breakpoint moved");
    show_breakpoint(f, at, enabled ? 5 : 9);
    return true;
}

bool debug_clear_breakpoint(const std::string& file, int line) {
    std::string f = canonical(file);
    bool found = D().bps.erase({f, line}) != 0;
    rearm();
    if (found) show_breakpoint(f, line, 2);
    return found;
}

}  // namespace zol

// ------------------------------------------------------------ C entry points
using namespace zol;

namespace {

// Frames handed out by ZOL_DebugGetStack stay valid until the stack changes
// shape; routine records live as long as the process.
struct RoutineStore {
    ZOL_ROUTINE_INFO info{};
    std::vector<ZOL_SYMBOL> symbols;
    std::string file;
};

struct StackView {
    std::vector<ZOL_FRAME> frames;        // innermost first
    std::vector<std::pair<const void*, uint64_t>> ids;
    std::vector<std::unique_ptr<ZOL_FRAME[]>> old;  // earlier shapes, kept for callers mid-walk
    std::map<const void*, std::unique_ptr<RoutineStore>> routines;
    std::unique_ptr<ZOL_FRAME[]> cur;
    size_t n = 0;
};

StackView& view() {
    static StackView v;
    return v;
}

ZOL_ROUTINE_INFO* routine_record(const DebugFrame& f, bool main_level) {
    auto& slot = view().routines[main_level ? nullptr : f.code];
    if (!slot) slot = std::make_unique<RoutineStore>();
    RoutineStore& r = *slot;
    r.info.name = intern(f.routine);
    r.symbols.clear();
    if (main_level) {
        int i = 0;
        for (auto& [id, v] : main_vars().entries()) r.symbols.push_back(ZOL_SYMBOL{id, nullptr, i++, 0});
        r.info.n_params = 0;
    } else {
        for (size_t i = 0; i < f.symbols.size(); ++i)
            r.symbols.push_back(ZOL_SYMBOL{intern(f.symbols[i].name),
                                           f.symbols[i].common.empty() ? nullptr : intern(f.symbols[i].common),
                                           static_cast<int>(i), 0});
        r.info.n_params = f.n_params;
    }
    r.info.n_symbols = static_cast<int>(r.symbols.size());
    r.info.symbols = r.symbols.empty() ? nullptr : r.symbols.data();
    r.file = f.file;
    r.info.file.slen = static_cast<ZOL_STRING_SLEN_T>(r.file.size());
    r.info.file.stype = 0;
    r.info.file.s = r.file.empty() ? nullptr : const_cast<char*>(r.file.c_str());
    return &r.info;
}

// Rebuilds the frames; the previous array stays alive when the shape changed.
void refresh_stack() {
    StackView& v = view();
    DebugTarget* t = debug_target();
    std::vector<DebugFrame> fs = t ? t->frames() : std::vector<DebugFrame>{};
    std::vector<std::pair<const void*, uint64_t>> ids;
    for (auto& f : fs) ids.emplace_back(f.id, f.entry);
    if (ids != v.ids || !v.cur) {
        if (v.cur) v.old.push_back(std::move(v.cur));
        if (v.old.size() > 4) v.old.erase(v.old.begin());
        v.cur = std::make_unique<ZOL_FRAME[]>(fs.size() + 1);
        v.ids = ids;
    }
    v.n = fs.size();
    for (size_t i = 0; i < fs.size(); ++i) {
        ZOL_FRAME& z = v.cur[i];
        bool main_level = i + 1 == fs.size();
        z.caller = main_level ? nullptr : &v.cur[i + 1];
        z.routine = routine_record(fs[i], main_level);
        z.line = fs[i].line;
        z.level = fs[i].level;
        z.core = const_cast<void*>(fs[i].id);
    }
}

std::string c_text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// Used by ZOL_ExecuteStr (core.cpp).
namespace zol {
bool keep_host_unwind(std::exception_ptr ex);
}

extern "C" {

ZOL_API int ZOL_Executive(int mode, int argc, char** argv) {
    return api_call(0, [&] { return executive(mode, argc, argv); });
}

ZOL_API int ZOL_GetInterpreterState(void) { return language() ? 1 : 0; }

ZOL_API void ZOL_FileTermSetSize(int lines, int columns) {
    g_term_lines = std::max(0, lines);
    g_term_columns = std::max(0, columns);
}

ZOL_API ZOL_RLINE_STATE* ZOL_RlineGetState(void) { return &reader().st; }

ZOL_API ZOL_STRING* ZOL_RbufRecall(int direction) {
    return api_call<ZOL_STRING*>(nullptr, [&] { return recall_step(direction < 0 ? -1 : 1); });
}
ZOL_API void ZOL_RbufReset(void) {
    recall().st.position = 0;
    recall().st.current = nullptr;
}
ZOL_API ZOL_RBUF_STATE* ZOL_RbufGetState(void) { return &recall().st; }
ZOL_API void ZOL_RbufClear(void) {
    recall().entries.clear();
    recall().st = ZOL_RBUF_STATE{};
    recall().current_stamp.clear();
}
ZOL_API char* ZOL_RbufGetCurrentTimestamp(void) {
    std::string& s = recall().current_stamp;
    return s.empty() ? nullptr : s.data();
}
ZOL_API char* ZOL_Rbuf_Unhide_Timestamp(ZOL_STRING* entry) {
    RecallEntry* e = entry_of(entry);
    if (!e) return entry ? entry->s : nullptr;
    e->show(e->stamped);
    return e->str.s;
}
ZOL_API char* ZOL_Rbuf_Hide_Timestamp(ZOL_STRING* entry) {
    RecallEntry* e = entry_of(entry);
    if (!e) return entry ? entry->s : nullptr;
    e->show(e->bare);
    return e->str.s;
}

ZOL_API ZOL_FRAME* ZOL_DebugGetStack(void) {
    return api_call<ZOL_FRAME*>(nullptr, [] {
        refresh_stack();
        return view().n ? &view().cur[0] : nullptr;
    });
}
ZOL_API int ZOL_DebugGetStackDepth(int) {
    return api_call(0, [] {
        DebugTarget* t = debug_target();
        return t ? t->depth() : 0;
    });
}
ZOL_API ZOL_FRAME* ZOL_DebugGetStackMain(void) {
    return api_call<ZOL_FRAME*>(nullptr, [] {
        refresh_stack();
        return view().n ? &view().cur[view().n - 1] : nullptr;
    });
}
ZOL_API int ZOL_DebugSourceFilePrint(ZOL_FRAME* frame, int, int, ZOL_STRING** file, int* line) {
    if (file) *file = frame && frame->routine ? &frame->routine->file : nullptr;
    if (line) *line = frame ? frame->line : 0;
    return frame ? 1 : 0;
}

ZOL_API int ZOL_DebugSetBreakpoint(const char* file, int line, int once, int after, const char* cond, int enabled,
                                   int on_recompile) {
    return api_call(0, [&] {
        return debug_set_breakpoint(c_text(file), line, once != 0, after, c_text(cond), enabled != 0,
                                    on_recompile != 0)
                   ? 1
                   : 0;
    });
}
ZOL_API int ZOL_DebugClearBreakpoint(const char* file, int line) {
    if (!file) return 0;
    return api_call(0, [&] { return debug_clear_breakpoint(file, line) ? 1 : 0; });
}
ZOL_API void ZOL_DebugClearAllBreakpoints(void) {
    api_call_void([] {
        auto all = D().bps;
        for (auto& [k, bp] : all) debug_clear_breakpoint(k.first, k.second);
    });
}

namespace {
void fill_bp(const std::pair<std::string, int>& k, const Breakpoint& bp, ZOL_BREAKPOINT_INFO* rec) {
    if (!rec) return;
    std::memset(rec, 0, sizeof *rec);
    rec->break_once = bp.once;
    rec->on_recompile = bp.on_recompile;
    rec->enabled = bp.enabled;
    rec->break_after = bp.after;
    rec->condition = bp.cond.empty() ? nullptr : const_cast<char*>(bp.cond.c_str());
    rec->line = k.second;
}
}  // namespace

// The index-th breakpoint of file (all files when file is NULL or empty);
// the index moves on to the next one.
ZOL_API int ZOL_DebugGetBreakpoints(int* index, const char* file, ZOL_BREAKPOINT_INFO* rec) {
    return api_call(0, [&] {
        int want = index ? std::max(0, *index) : 0;
        std::string f = (file && *file) ? canonical(file) : std::string();
        int i = 0;
        for (auto& [k, bp] : D().bps) {
            if (!f.empty() && k.first != f) continue;
            if (i++ < want) continue;
            fill_bp(k, bp, rec);
            if (index) *index = want + 1;
            return 1;
        }
        return 0;
    });
}
ZOL_API int ZOL_DebugGetBreakpointInfo(const char* file, int line, ZOL_BREAKPOINT_INFO* rec) {
    if (!file) return 0;
    return api_call(0, [&] {
        auto k = std::make_pair(canonical(file), line);
        auto it = D().bps.find(k);
        if (it == D().bps.end()) return 0;
        fill_bp(k, it->second, rec);
        return 1;
    });
}

ZOL_API ZOL_VPTR ZOL_VarInfoVptrFromSymbol(ZOL_SYMBOL* symbol, ZOL_FRAME* frame) {
    if (!symbol || !frame) return nullptr;
    return api_call<ZOL_VPTR>(nullptr, [&]() -> ZOL_VPTR {
        if (!frame->caller) return symbol->name ? main_vars().find(symbol->name->name) : nullptr;
        DebugTarget* t = debug_target();
        return t ? t->frame_var(frame->core, symbol->slot) : nullptr;
    });
}

// There is no window system: no connection, and input is always "ready".
ZOL_API int ZOL_UicbXGetConnectFD(void) { return -1; }
ZOL_API int ZOL_UicbXSelect(int, int) { return 1; }
ZOL_API void ZOL_UicbXSetTimer(int) {}

}  // extern "C"

namespace {

// Kinds: 0 reserved words, 1 user routines on the path not compiled, 2 user
// procedures, 3 user functions, 4 system procedures, 5 system functions.
std::vector<std::string> id_names(int kind) {
    std::set<std::string> out;
    if (DebugTarget* t = debug_target(); t && kind >= 0 && kind <= 5)
        for (auto& n : t->names(kind)) out.insert(n);
    if (kind == 4 || kind == 5) {
        for (const SysRoutine* r : all_routines(kind == 5)) out.insert(r->name->name);
        // Routines of modules not loaded yet are system routines too.
        for (Module* m : all_modules())
            if (!m->failed)
                for (const std::string& n : kind == 5 ? m->functions : m->procedures) out.insert(n);
    }
    return {out.begin(), out.end()};
}

}  // namespace

extern "C" {

ZOL_API int ZOL_ChromaIDQueryNum(int kind) {
    return api_call(0, [&] { return static_cast<int>(id_names(kind).size()); });
}

ZOL_API int ZOL_ChromaIDQueryNames(int kind, void* errstate, int (*cb)(void* errstate, int len, const char* name)) {
    if (!cb) return 1;
    return api_call(0, [&] {
        for (const std::string& n : id_names(kind)) {
            struct Ctx {
                int (*cb)(void*, int, const char*);
                void* errstate;
                const std::string* n;
                int result;
            } ctx{cb, errstate, &n, 0};
            if (!jump_site([](void* p) {
                    auto* c = static_cast<Ctx*>(p);
                    c->result = c->cb(c->errstate, static_cast<int>(c->n->size()), c->n->c_str());
                }, &ctx, "name query"))
                rethrow_pending("name query");
            if (!ctx.result) return 0;
        }
        return 1;
    });
}

}  // extern "C"
