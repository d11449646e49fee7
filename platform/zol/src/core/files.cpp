// C entry points: installation paths, the per-user application directory,
// file services and interpreter file units.
#include <zol/zol.h>

#include "api_guard.hpp"
#include "core.hpp"
#include "errors.hpp"
#include "value.hpp"
#include "vartable.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

using namespace zol;
namespace fs = std::filesystem;

namespace {

// The terminating NUL counts towards this size, so the longest path that fits is 1024 characters.
constexpr size_t kPathMax = 1025;  // callers pass buffers of this size

// One open interpreter file unit. The name is the path after ~ expansion, and mode holds the
// caller's full value, not just the bits that chose the open flags.
struct Unit {
    std::string name;
    int mode = 0;
    FILE* f = nullptr;
    // ZOL_FileStat hands out a pointer to this member, so it lives until the unit is closed and is
    // rewritten by the next query of the same unit.
    ZOL_FILE_STAT stat{};
};

// Keyed by unit number. A key being present is what marks a unit as taken, so closing must erase
// the entry and not just close the stream.
std::map<int, std::unique_ptr<Unit>>& units() {
    static std::map<int, std::unique_ptr<Unit>> u;
    return u;
}

// Bounds for units picked automatically; a caller naming its own unit may use 1 to 128.
constexpr int kFirstFreeUnit = 100;
constexpr int kLastUnit = 128;

// An empty HOME counts as unset and falls through to the password database.
std::string home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Expands a leading ~ or ~user. For "~guest/x" the slash is at 6, so user is "guest" and rest is
// "/x"; for "~/x" user is empty and home_dir() is used. An unknown user leaves the name unchanged.
std::string expand_user(const std::string& name) {
    if (name.empty() || name[0] != '~') return name;
    size_t slash = name.find('/');
    std::string user = name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : name.substr(slash);
    if (user.empty()) return home_dir() + rest;
    if (passwd* pw = getpwnam(user.c_str()); pw && pw->pw_dir) return std::string(pw->pw_dir) + rest;
    return name;
}

void copy_out(char* buf, const std::string& s) {
    if (buf) ZOL_StrBase_strlcpy(buf, s.c_str(), kPathMax);
}

// Names of the per-user directories come from module code; keep them to one
// plain path component each.
bool plain_component(const std::string& s) {
    // ".." or a slash would let the joined path leave its parent directory, and an absolute name
    // would replace the left side of fs::path's / operator altogether.
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

std::string app_user_base() {
    if (const char* d = std::getenv("ZOL_APP_USER_DIR"); d && *d) return d;
    return home_dir() + "/.zol";
}

// t[0] and t[2] become directory names, t[4] is the README body, and the other four strings just
// fill its heading line. The result is a new temporary holding the directory path.
ZOL_VPTR app_user_dir(int argc, ZOL_VPTR argv[]) {
    if (argc != 7 || !argv) raise(kMsgArgCount);
    std::string t[7];
    for (int i = 0; i < 7; ++i) {
        if (!argv[i]) raise(kMsgBadArg, {"argument is NULL"});
        t[i] = std::string(string_of(*argv[i]));
    }
    const std::string &author = t[0], &app = t[2], &readme = t[4];
    if (!plain_component(author) || !plain_component(app))
        raise(kMsgBadArg, {"application directory names must be single path components"});
    fs::path dir = fs::path(app_user_base()) / author / app;
    std::error_code ec;
    // mkdir creates one level at a time, so the parents come first. The base's own parent has to
    // exist already.
    for (const fs::path& p : {fs::path(app_user_base()), fs::path(app_user_base()) / author, dir}) {
        if (fs::is_directory(p, ec)) continue;
        // EEXIST is accepted because another process may create the directory between the check
        // and this call.
        if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
            int err = errno;
            raise(kMsgFile, {p.string(), std::strerror(err)});
        }
    }
    fs::path readme_path = dir / "README.txt";
    if (!fs::exists(readme_path, ec)) {
        // O_EXCL keeps a README that appeared since the check from being overwritten. Failure to
        // create it is ignored, and the directory path is still returned.
        int fd = ::open(readme_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::string text = "Directory of " + t[1] + " / " + t[3] + ", revision " + t[5] + " (readme " + t[6] +
                               ")\n" + readme;
            ssize_t w = ::write(fd, text.data(), text.size());
            (void)w;
            ::close(fd);
        }
    }
    ZOL_VPTR r = new_temp();
    // The temporary has no other owner yet, so it must be freed here if storing the string throws.
    try {
        set_string(*r, dir.string());
    } catch (...) {
        free_temp(r);
        throw;
    }
    return r;
}

// Opens a file, records it in units() and returns its unit number; failures are raised.
// ZOL_FILE_UNIT_NONE asks for the lowest free unit from 100 to 128, so with 100 and 102 open it
// yields 101.
int open_unit(int unit, const char* name, int mode) {
    if (!name || !*name) raise(kMsgFileOpen, {"", "no file name"});
    if (unit == ZOL_FILE_UNIT_NONE) {
        for (int u = kFirstFreeUnit; u <= kLastUnit; ++u)
            if (!units().count(u)) {
                unit = u;
                break;
            }
        if (unit == ZOL_FILE_UNIT_NONE) raise(kMsgFileOpen, {name, "all file units are in use"});
    } else if (unit < 1 || unit > kLastUnit) {
        raise(kMsgFileOpen, {name, "unit " + std::to_string(unit) + " is out of range"});
    } else if (units().count(unit)) {
        raise(kMsgFileOpen, {name, "unit " + std::to_string(unit) + " is already open"});
    }
    std::string path = expand_user(name);
    int flags = O_CLOEXEC;
    const char* fmode = "rb";
    // Creation and truncation are decided by the open flags, since fdopen does neither. That lets
    // update mode create a missing file yet keep existing contents. The fdopen mode must agree
    // with the access flags.
    switch (mode & 0x7) {
        case ZOL_FILE_READ: flags |= O_RDONLY; break;
        case ZOL_FILE_WRITE: flags |= O_WRONLY | O_CREAT | O_TRUNC; fmode = "wb"; break;
        case ZOL_FILE_UPDATE: flags |= O_RDWR | O_CREAT; fmode = "r+b"; break;
        case ZOL_FILE_APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; fmode = "ab"; break;
        default: raise(kMsgFileOpen, {path, "bad open mode"});
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        int err = errno;
        Error e = format_message(core_block(), kMsgFileOpen, {path, std::strerror(err)});
        e.sys_code_type = 1;
        e.sys_code = err;
        e.sys_msg = std::strerror(err);
        raise(e);
    }
    FILE* f = ::fdopen(fd, fmode);
    // A failed fdopen does not take over the descriptor, so it still has to be closed here.
    if (!f) {
        ::close(fd);
        raise(kMsgFileOpen, {path, "fdopen failed"});
    }
    // Registered after the stream exists, so a failed open leaves the unit number free.
    auto u = std::make_unique<Unit>();
    u->name = path;
    u->mode = mode;
    u->f = f;
    units()[unit] = std::move(u);
    return unit;
}

void fill_user_info(ZOL_USER_INFO* info);

}  // namespace

namespace zol {
// Closes the remaining streams even after one fails, and returns the failures instead of raising
// them. fclose flushes buffered output, so an error here can mean that written data was lost.
std::vector<Error> close_all_units() {
    std::vector<Error> failed;
    for (auto& [n, u] : units())
        if (u->f && std::fclose(u->f) != 0) failed.push_back(format_message(core_block(), kMsgFile, {u->name, std::strerror(errno)}));
    units().clear();
    return failed;
}
}  // namespace zol

extern "C" {

// Returns a pointer into the !DIR variable itself, not a copy. The core system variables are
// defined first if the lookup comes before they exist.
ZOL_API ZOL_STRING* ZOL_SysvDirFunc(void) {
    return api_call<ZOL_STRING*>(nullptr, [] {
        ZOL_VPTR dir = sys_vars().find("!DIR");
        if (!dir) {
            define_core_sysvars();
            dir = sys_vars().find("!DIR");
        }
        return &dir->value.str;
    });
}

// Joins root, subdirectories and file with single separators. Root "/opt/zol", subdirectory "lib",
// file "a" and ext ".x" give "/opt/zol/lib/a.x". The extension is appended as given, so it must
// bring its own dot, and the separator flag matters just when no file is named.
ZOL_API char* ZOL_FilePathFromRoot(int flags, char* buf, const char* root, const char* file, const char* ext,
                                   int n_subdir, const char** subdir) {
    return api_call<char*>(nullptr, [&]() -> char* {
        if (!buf) raise(kMsgBadArg, {"path buffer is NULL"});
        std::string p = (root && *root) ? root : install_root();
        auto add = [&](const char* part) {
            if (!part || !*part) return;
            if (!p.empty() && p.back() != '/') p += '/';
            p += part;
        };
        for (int i = 0; subdir && i < n_subdir; ++i) add(subdir[i]);
        if (file && *file) {
            add(file);
            if (ext && *ext) p += ext;
        } else if ((flags & ZOL_FILEPATH_TERM_SEP) && (p.empty() || p.back() != '/')) {
            p += '/';
        }
        copy_out(buf, p);
        return buf;
    });
}

ZOL_API char* ZOL_FilePathFromDistBin(int flags, char* buf, const char* name, int) {
    return api_call<char*>(nullptr, [&]() -> char* {
        if (!buf) raise(kMsgBadArg, {"path buffer is NULL"});
        std::string base = install_root() + "/bin/";
        std::string n = name ? name : "";
        std::string p = base + "bin.linux.x86_64";
        // Configuration directories (e.g. "norlun") live beside, in bin.linux.x86.
        std::error_code ec;
        // The x86 directory is chosen if the name is missing from x86_64 and present there. A name
        // found in neither stays under x86_64.
        if (!n.empty() && !fs::exists(p + "/" + n, ec) && fs::exists(base + "bin.linux.x86/" + n, ec))
            p = base + "bin.linux.x86";
        if (!n.empty()) p += "/" + n;
        if ((flags & ZOL_FILEPATH_TERM_SEP) && p.back() != '/') p += '/';
        copy_out(buf, p);
        return buf;
    });
}

ZOL_API ZOL_VPTR ZOL_AppUserDir(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argk;
    return api_call<ZOL_VPTR>(nullptr, [&] { return app_user_dir(argc, argv); });
}

// The returned text belongs to the calling thread and is replaced by its next call, so a caller
// that keeps it must copy it.
ZOL_API const char* ZOL_FileUserExpandPath(const char* name) {
    static thread_local std::string result;
    return api_call<const char*>("", [&] {
        result = expand_user(name ? name : "");
        return result.c_str();
    });
}

ZOL_API int ZOL_FileOpExists(const char* path) {
    return api_call(0, [&] {
        // stat follows symbolic links, so a dangling link counts as missing, while a directory
        // counts as existing.
        struct stat st;
        return path && *path && ::stat(expand_user(path).c_str(), &st) == 0 ? 1 : 0;
    });
}

ZOL_API int ZOL_FileCopy(const char* src, const char* dst, int overwrite) {
    try {
        if (!src || !dst || !*src || !*dst) raise(kMsgFile, {"FILE_COPY", "source and destination are required"});
        std::error_code ec;
        auto opt = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
        if (!overwrite && fs::exists(dst, ec)) raise(kMsgFile, {dst, "destination exists"});
        // copy_file can return false without setting an error code, hence the fallback text.
        if (!fs::copy_file(expand_user(src), expand_user(dst), opt, ec) || ec)
            raise(kMsgFile, {src, ec ? ec.message() : "copy failed"});
        return 1;
    } catch (const Error& e) {
        report_error(e);
        return 0;
    } catch (...) {
        return 0;
    }
}

ZOL_API int ZOL_FileChmod(const char* path, int mode) {
    return api_call(0, [&] { return path && ::chmod(expand_user(path).c_str(), mode_t(mode)) == 0 ? 1 : 0; });
}

// Splits at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it to an empty string. Input
// with no '=' or an empty name returns 0.
ZOL_API int ZOL_SetEnv(const char* name_eq_value) {
    return api_call(0, [&] {
        if (!name_eq_value) return 0;
        const char* eq = std::strchr(name_eq_value, '=');
        if (!eq || eq == name_eq_value) return 0;
        std::string name(name_eq_value, size_t(eq - name_eq_value));
        return ::setenv(name.c_str(), eq + 1, 1) == 0 ? 1 : 0;
    });
}

ZOL_API int ZOL_GetFullFilePath(const char* name, char* out, const char* default_ext, int flags) {
    (void)flags;
    if (!out) return 0;
    // Cleared before any check, so the failure returns below leave an empty string.
    out[0] = '\0';
    if (!name || !*name) return 0;
    return api_call(0, [&] {
        std::string p = expand_user(name);
        fs::path fp(p);
        // Only the last path component is examined: "run.d/a" gets the default extension, "a.b"
        // does not.
        if (default_ext && *default_ext && !fp.has_extension()) p += default_ext;
        std::error_code ec;
        fs::path abs = fs::absolute(p, ec);
        if (ec) return 0;
        // A path cut to fit could name another file: too long is a failure.
        std::string full = abs.lexically_normal().string();
        if (full.size() >= kPathMax) return 0;
        copy_out(out, full);
        return 1;
    });
}

// ZOL_MSG_LONGJMP leaves errors to api_call. Other actions end them here with ZOL_FILE_UNIT_NONE,
// reporting an Error first unless the action is ZOL_MSG_SUPPRESS.
ZOL_API int ZOL_FileOpenUnitBasic(int unit, const char* name, int mode, int msg_action) {
    if (msg_action == ZOL_MSG_LONGJMP)
        return api_call(ZOL_FILE_UNIT_NONE, [&] { return open_unit(unit, name, mode); });
    try {
        return open_unit(unit, name, mode);
    } catch (const Error& e) {
        if (msg_action != ZOL_MSG_SUPPRESS) report_error(e);
        return ZOL_FILE_UNIT_NONE;
    } catch (...) {
        return ZOL_FILE_UNIT_NONE;
    }
}

ZOL_API ZOL_FILE_STAT* ZOL_FileStat(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return nullptr;
    Unit& u = *it->second;
    u.stat.name = u.name.c_str();
    u.stat.unit = unit;
    u.stat.mode = u.mode;
    u.stat.fptr = u.f;
    struct stat st;
    // The size comes from the descriptor, so output still in the stream's buffer is not counted.
    u.stat.size = (u.f && ::fstat(fileno(u.f), &st) == 0) ? st.st_size : 0;
    return &u.stat;
}

ZOL_API int ZOL_FileSeekUnit(int unit, ZOL_LONG64 offset) {
    auto it = units().find(unit);
    if (it == units().end() || !it->second->f || offset < 0) return 0;
    return ::fseeko(it->second->f, off_t(offset), SEEK_SET) == 0;
}

// The entry goes even when fclose fails, because the stream may not be used afterwards; the return
// value carries the failure.
ZOL_API int ZOL_FileCloseUnit(int unit) {
    auto it = units().find(unit);
    if (it == units().end()) return 0;
    int r = it->second->f ? std::fclose(it->second->f) : 0;
    units().erase(it);
    return r == 0;
}

ZOL_API void ZOL_GetUserInfo(ZOL_USER_INFO* info) {
    if (!info) return;
    api_call_void([&] { fill_user_info(info); });
}

}  // extern "C"

namespace {
void fill_user_info(ZOL_USER_INFO* info) {
    // Zeroing first leaves the login name empty if the password lookup finds nothing.
    std::memset(info, 0, sizeof *info);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) ZOL_StrBase_strlcpy(info->logname, pw->pw_name, sizeof info->logname);
    ZOL_StrBase_strlcpy(info->homedir, home_dir().c_str(), sizeof info->homedir);
    std::snprintf(info->pid, sizeof info->pid, "%ld", long(getpid()));
    // Passing one byte less preserves the zero from memset as terminator, since a truncated host
    // name need not be terminated.
    if (gethostname(info->host, sizeof info->host - 1) != 0) info->host[0] = '\0';
    if (!getcwd(info->wd, sizeof info->wd)) info->wd[0] = '\0';
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(info->date, sizeof info->date, "%a %b %d %H:%M:%S %Y", &tm);
}
}  // namespace
