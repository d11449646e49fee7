// Preferences: PREF_GET and PREF_SET over a fixed set of names, kept in a
// per-user file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "core.hpp"
#include "format.h"
#include "interp.h"
#include "ops.h"
#include "vartable.hpp"

namespace zol::lang {

namespace {

// Holds user preferences as text in two maps: committed values that differ from the defaults,
// which mirror the preference file, and pending ones that were set but not committed. Both
// built-ins first call load(), which reads the file once per state. PREF_SET fills the pending map
// and, with /COMMIT, merges it into the committed one, writes the file through save() and then
// hands the values to apply() for the live system variables. PREF_GET answers from the committed
// map or the default, so a pending value does not show.
struct Pref {
    const char* name;
    // A function, not a string, so a default built on install_root() is worked out at each use
    // instead of while the table is initialised.
    std::string (*fallback)();
};

std::string root_sub(const char* sub) { return install_root() + sub; }

const Pref kPrefs[] = {
    {"ZOL_PATH", [] { return std::string(".:") + root_sub("/lib/zol"); }},
    {"ZOL_CPU_TPOOL_MAX_ELTS", [] { return std::string("0"); }},
    {"ZOL_CPU_TPOOL_MIN_ELTS", [] { return std::string("100000"); }},
    {"ZOL_CPU_TPOOL_NTHREADS", [] { return std::string("0"); }},
    {"ZOL_CPU_VECTOR_ENABLE", [] { return std::string("0"); }},
    {"ZOL_DATAFILE_USER_COMMENTS", [] { return std::string(""); }},
    {"ZOL_DEVICE", [] { return std::string("NULL"); }},
    {"ZOL_DLM_PATH", [] { return root_sub("/modules"); }},
    {"ZOL_EXCEPT", [] { return std::string("1"); }},
    {"ZOL_GR_TILECACHESIZE", [] { return std::string("0"); }},
    {"ZOL_GR_TTCACHESIZE", [] { return std::string("256"); }},
    {"ZOL_HELP_PATH", [] { return root_sub("/help"); }},
    {"ZOL_MAKE_DLL_COMPILE_DIRECTORY", [] { return std::string(""); }},
    {"ZOL_MSG_PREFIX", [] { return std::string("% "); }},
    {"ZOL_PATH_CACHE_DISABLE", [] { return std::string("0"); }},
    {"ZOL_PROMPT", [] { return std::string("ZOL> "); }},
    {"ZOL_QUIET", [] { return std::string("0"); }},
    {"ZOL_RBUF_PERSIST", [] { return std::string("1"); }},
    {"ZOL_RBUF_SIZE", [] { return std::string("500"); }},
    {"ZOL_START_DIR", [] { return std::string(""); }},
    {"ZOL_STARTUP", [] { return std::string(""); }},
    {"ZOL_TMPDIR", [] { return std::string("/tmp"); }},
    {"ZOL_GR_X_HEIGHT", [] { return std::string("512"); }},
    {"ZOL_GR_X_QSCREEN", [] { return std::string("1"); }},
    {"ZOL_GR_X_RENDERER", [] { return std::string("0"); }},
    {"ZOL_GR_X_RETAIN", [] { return std::string("2"); }},
    {"ZOL_GR_X_WIDTH", [] { return std::string("640"); }},
};

struct PrefState {
    bool loaded = false;
    std::map<std::string, std::string> committed;  // values differing from the defaults
    std::map<std::string, std::string> pending;    // set, not yet committed
};

PrefState& state() {
    static PrefState s;
    return s;
}

// The preference file: $ZOL_APP_USER_DIR/prefs, else ~/.zol/prefs.
std::string pref_file() {
    const char* base = std::getenv("ZOL_APP_USER_DIR");
    std::string dir;
    if (base && *base) {
        dir = base;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return "";
        dir = std::string(home) + "/.zol";
    }
    return dir + "/prefs";
}

const Pref* find_pref(const std::string& name) {
    for (const Pref& p : kPrefs)
        if (name == p.name) return &p;
    return nullptr;
}

void load() {
    PrefState& s = state();
    if (s.loaded) return;
    // Set before reading, so a missing or unreadable file counts as no preferences and is not
    // tried again until reload_prefs().
    s.loaded = true;
    std::ifstream f(pref_file());
    std::string line;
    while (std::getline(f, line)) {
        // Split at the first '=', so a value may hold more of them: ZOL_PROMPT=a=b gives the value
        // a=b.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        // A name outside kPrefs is dropped, and as save() writes the file from this map, its line
        // is gone after the next commit.
        if (find_pref(name)) s.committed[name] = line.substr(eq + 1);
    }
}

// Written whole to a file of its own in the same folder (created exclusively,
// so a link planted there is never followed), synced, then renamed over the
// preference file: a reader sees the old file or the new one, never a part.
void save() {
    std::string path = pref_file();
    if (path.empty()) raise(kMsgGeneric, {"PREF_SET: no home directory for the preference file."});
    std::string dir = path.substr(0, path.rfind('/'));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) raise(kMsgFile, {dir, std::strerror(errno)});
    std::string text;
    for (auto& [n, v] : state().committed) {
        // A value cannot hold a line break: it would end the entry.
        if (v.find('\n') != std::string::npos) raise(kMsgGeneric, {"PREF_SET: a value cannot contain a line break."});
        text += n + '=' + v + '\n';
    }
    std::string tmp = dir + "/.prefs.XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) raise(kMsgFile, {dir, std::strerror(errno)});
    bool ok = true;
    // write may take just part of the text, so the loop goes on from done; an interrupted call is
    // repeated, and a return of 0 ends it as a failure.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left of && so that it runs even after a failed write or sync.
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        // Saved before unlink, which may change errno.
        int err = errno;
        ::unlink(tmp.c_str());
        raise(kMsgFile, {path, std::strerror(err ? err : EIO)});
    }
}

std::string current(const Pref& p) {
    auto it = state().committed.find(p.name);
    return it != state().committed.end() ? it->second : p.fallback();
}

// A committed preference that has a live counterpart takes effect now.
void apply(Interp& in, const std::string& name, const std::string& value) {
    const char* sv = name == "ZOL_PROMPT" ? "!PROMPT" : name == "ZOL_PATH" ? "!PATH" : name == "ZOL_QUIET" ? "!QUIET" : nullptr;
    if (!sv) return;
    ZOL_VPTR v = sys_vars().find(sv);
    if (!v) return;
    Val text = make_string(value);
    // The text takes the type the variable already has, so "1" becomes a number where !QUIET holds
    // one.
    Val conv = converted(std::move(text), v->type);
    copy_value(*v, *conv);
    in.sysvar_changed(sv);
}

Val b_pref_get(CallCtx& c) {
    load();
    std::string name = upper_str(arg_string(c.arg(0), "PREF_GET"));
    const Pref* p = find_pref(name);
    if (!p) raise(kMsgGeneric, {"PREF_GET: unknown preference: " + name + "."});
    if (c.set("DEFAULT")) return make_string(p->fallback());
    return make_string(current(*p));
}

Val b_pref_set(CallCtx& c) {
    load();
    PrefState& s = state();
    for (size_t i = 0; i < c.argc(); ++i) {
        std::string name = upper_str(arg_string(c.arg(i), "PREF_SET"));
        const Pref* p = find_pref(name);
        if (!p) raise(kMsgGeneric, {"PREF_SET: unknown preference: " + name + "."});
        // With /DEFAULT every argument is a name; without it names and values alternate, and ++i
        // below steps over the value.
        if (c.set("DEFAULT")) {
            s.pending[name] = p->fallback();
            continue;
        }
        if (i + 1 >= c.argc()) raise(kMsgGeneric, {"PREF_SET: preference " + name + " has no value."});
        const ZOL_VARIABLE& v = c.arg(++i);
        std::string text = v.type == ZOL_TYP_STRING ? arg_string(v, "PREF_SET") : format_value(v);
        if (v.type != ZOL_TYP_STRING) {
            // Formatted numbers may be padded on the left: "        1024" is kept as "1024".
            size_t b = text.find_first_not_of(' ');
            text = b == std::string::npos ? "" : text.substr(b);
        }
        s.pending[name] = text;
    }
    if (c.set("COMMIT")) {
        auto pending = std::move(s.pending);
        s.pending.clear();
        for (auto& [n, v] : pending) {
            // A value equal to the default removes the entry, so the file lists differences.
            // find_pref cannot return null here, since names were looked up before they entered
            // the map.
            if (v == find_pref(n)->fallback())
                s.committed.erase(n);
            else
                s.committed[n] = v;
        }
        // Written before apply, so a failed save raises an error while the system variables still
        // have their old values.
        save();
        for (auto& [n, v] : pending) apply(c.in, n, v);
    }
    return Val();
}

}  // namespace

// Pending values are dropped as well; the next built-in call reads the file again.
void reload_prefs() { state() = PrefState(); }

static const bool registered = [] {
    register_builtins({
        {"PREF_GET", true, 1, 1, {"DEFAULT"}, b_pref_get},
        {"PREF_SET", false, 1, 1000, {"COMMIT", "DEFAULT"}, b_pref_set},
    });
    return true;
}();

}  // namespace zol::lang
