/*
 * Turns an initialisation block into a table of numbered controls and a few fixed-size texts, and
 * writes the bridge's debug lines to descriptor 1. Initialize takes the option bits in a fixed
 * order, because the context step at the end depends on whether an earlier step has already
 * settled the server directory. A refused option leaves its text for GetErr and ends the call with
 * 0. The saved command line is a heap list owned by the control block, so Clone duplicates it
 * string by string. Debug text is split into lines by DebugOutput, prefixed, and written out in
 * full by write_stdout.
 */
#include "BmlControl.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/ebutil.h"

// size counts the terminator: with size 4, "abcdef" becomes "abc". strnlen reads no more than
// size-1 characters, so a long source is cut without being scanned to its end.
void StrCopyN(char* dst, const char* src, size_t size) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Returns 1 for equal and 0 otherwise, the reverse of strcmp. A null or empty text matches
// nothing, not even another empty one.
int StrCmp(const char* a, const char* b, int bCaseInsensitive) {
    if (!a || !b || !*a || !*b) return 0;
    size_t la = strlen(a);
    if (la != strlen(b)) return 0;
    for (size_t i = 0; i < la; ++i) {
        // toupper is undefined for negative values, which a plain char above 127 may be, hence the
        // unsigned form.
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (bCaseInsensitive) {
            ca = static_cast<unsigned char>(toupper(ca));
            cb = static_cast<unsigned char>(toupper(cb));
        }
        if (ca != cb) return 0;
    }
    return 1;
}

void StrToUpper(char* s) {
    if (!s) return;
    for (; *s; ++s) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}

void StrToLower(char* s) {
    if (!s) return;
    for (; *s; ++s) *s = static_cast<char>(tolower(static_cast<unsigned char>(*s)));
}

// m_argv has to be null before Reset runs, because Reset frees whatever list it finds there.
CBmlControl::CBmlControl() : m_bInitialized(0), m_context(0), m_argc(0), m_argv(nullptr) { Reset(); }

CBmlControl::~CBmlControl() { ReleaseCommandLineArgs(this); }

void CBmlControl::Reset() {
    memset(m_control, 0, sizeof m_control);
    m_szErr[0] = m_szStdoutFile[0] = m_szOPSExeDir[0] = m_szZOLClientDir[0] = '\0';
    ReleaseCommandLineArgs(this);
    m_bInitialized = 0;
}

// An id outside the table is ignored without a report.
void CBmlControl::SetDataInt(int id, int v) {
    if (!Valid(id)) return;
    m_control[id].isset = 1;
    m_control[id].data = v;
}

void CBmlControl::SetDataPVoid(int id, void* p) {
    if (!Valid(id)) return;
    m_control[id].isset = 1;
    m_control[id].data = reinterpret_cast<intptr_t>(p);
}

// Returns 0 so that a caller can store the text and fail in one return statement.
int CBmlControl::Refuse(const char* text) {
    StrCopyN(m_szErr, text, sizeof m_szErr);
    return 0;
}

namespace {
// First blank-separated word of the width request: 1 for 32 bits, 2 for 64, else 0.
int ArchFromText(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    // For " -64 x" the blank is skipped, n is 3 and the word "-64" selects 64 bits.
    size_t n = strcspn(text, " \t");
    std::string_view w(text, n);
    if (w == "32" || w == "-32" || w == "/32") return ZOL_BML_OPS_ARCH_BITS_32;
    if (w == "64" || w == "-64" || w == "/64") return ZOL_BML_OPS_ARCH_BITS_64;
    return 0;
}
}  // namespace

// A null block is accepted and sets at most the debug control, which comes from the environment.
// m_bInitialized is set only on the paths that return 1.
int CBmlControl::Initialize(const BML_INIT_DATA* p) {
    int dbg = ZOL_EBUTIL_GetEnvBridgeDebug();
    if (dbg == 1 || dbg == 2) SetDataInt(BML_CTRL_DEBUG, dbg);
    if (!p) {
        m_bInitialized = 1;
        return 1;
    }
    const int opt = p->options;
    if (opt & BML_INIT_OPT_CAPTURE) {
        int mode = p->capture.std_out;
        if (mode == BML_INIT_CAPTURE_STDOUT_FILE) {
            if (!p->capture.file_name || !*p->capture.file_name)
                return Refuse("Filename to capture stdout is NULL.");
            StrCopyN(m_szStdoutFile, p->capture.file_name, sizeof m_szStdoutFile);
        } else if (mode != BML_INIT_CAPTURE_STDOUT_DONT && mode != BML_INIT_CAPTURE_STDOUT_DO) {
            return Refuse("Unsupported capture stdout value.");
        }
        SetDataInt(BML_CTRL_CAPTURE, mode);
    }
    if (opt & BML_INIT_OPT_ZOLCLIENT_DIR) {
        if (!p->zolclient_dir || !*p->zolclient_dir)
            return Refuse("The specified ZOL client directory is NULL.");
        StrCopyN(m_szZOLClientDir, p->zolclient_dir, sizeof m_szZOLClientDir);
        SetDataInt(BML_CTRL_CLIENT_DIR, 1);
    }
    if (opt & BML_INIT_OPT_OPSEXE_DIR) {
        if (!p->opsexe_dir || !*p->opsexe_dir) return Refuse("The specified OPS server directory is NULL.");
        StrCopyN(m_szOPSExeDir, p->opsexe_dir, sizeof m_szOPSExeDir);
        SetDataInt(BML_CTRL_OPSEXE_DIR, 1);
    } else if ((opt & BML_INIT_OPT_OPS_ARCH) && p->ops_arch && *static_cast<const char*>(p->ops_arch)) {
        int width = ArchFromText(static_cast<const char*>(p->ops_arch));
        // An unrecognised width such as "128" is no error; the directory stays unset and the
        // context step below may still choose one.
        if (width) {
            if (!ZOL_EBUTIL_GetOPXBinDir(width, m_szOPSExeDir, sizeof m_szOPSExeDir))
                return Refuse("Could not located ZOL bin directory for requested architecture.");
            SetDataInt(BML_CTRL_OPSEXE_DIR, 1);
        }
    }
    if (opt & BML_INIT_OPT_ZOLINITDATA) SetDataInt(BML_CTRL_ZOLINITDATA, p->zolInitData);
    if (opt & BML_INIT_OPT_ARGS) {
        if (p->zol_argc < 1 || !p->zol_argv) return Refuse("Invalid or NULL command line arguments.");
        if (!SaveCommandLineArgs(this, p->zol_argc, p->zol_argv))
            return Refuse("Internal memory error when attemping to store command line arguments.");
        SetDataInt(BML_CTRL_ARGS, 1);
    }
    if (opt & BML_INIT_OPT_CONTEXT) {
        switch (p->context) {
            case BML_INIT_CTX_NULL:
                return Refuse("Control not set.");
            // Returns at once, so this context skips the server directory search below.
            case BML_INIT_CTX_FERRULE:
                SetDataInt(BML_CTRL_LOCK_EXECUTE, 1);
                SetDataInt(BML_CTRL_LOCK_ENABLE_SYSRTN, 1);
                // Stored as set with value 0, so IsControlDisabled answers yes; an untouched
                // control would be neither enabled nor disabled.
                SetDataInt(BML_CTRL_LOCK_EXIT, 0);
                SetDataInt(BML_CTRL_INOUT_CHECK, 1);
                SetDataInt(BML_CTRL_VAR_EXCHANGE, 1);
                m_context = BML_INIT_CTX_FERRULE;
                m_bInitialized = 1;
                return 1;
            case BML_INIT_CTX_OPSDLM:
                SetDataInt(BML_CTRL_VAR_EXCHANGE, 0);
                break;
            case BML_INIT_CTX_DML:
                SetDataInt(BML_CTRL_EXECMODE, 1);
                break;
            // BML_INIT_CTX_HOLM has no case of its own and is refused here too.
            default:
                return Refuse("Unsupported control context.");
        }
        // An explicit directory or a resolved width wins. Otherwise the default lookup is tried,
        // then the client directory. If both fail, the control stays unset, the path is empty and
        // Initialize still succeeds.
        if (!IsControlSet(BML_CTRL_OPSEXE_DIR)) {
            if (ZOL_EBUTIL_GetOPXBinDir(ZOL_BML_OPS_ARCH_BITS_DEFAULT, m_szOPSExeDir, sizeof m_szOPSExeDir)) {
                SetDataInt(BML_CTRL_OPSEXE_DIR, 1);
            } else if ((opt & BML_INIT_OPT_ZOLCLIENT_DIR) && m_szZOLClientDir[0]) {
                StrCopyN(m_szOPSExeDir, m_szZOLClientDir, sizeof m_szOPSExeDir);
                SetDataInt(BML_CTRL_OPSEXE_DIR, 1);
            } else {
                m_szOPSExeDir[0] = '\0';
            }
        }
        m_context = p->context;
    }
    m_bInitialized = 1;
    return 1;
}

int CBmlControl::SaveCommandLineArgs(CBmlControl* blk, int argc, char** argv) {
    if (!blk || argc < 1 || !argv) return 0;
    // Two extra slots: one for the leading "zol" and one for the null that ends the list. Null
    // entries of argv are skipped, so argc 3 with one null gives "zol" plus two texts and m_argc
    // 3.
    char** list = static_cast<char**>(calloc(static_cast<size_t>(argc) + 2, sizeof(char*)));
    if (!list) return 0;
    int n = 0;
    list[n] = strdup("zol");
    if (!list[n]) {
        free(list);
        return 0;
    }
    ++n;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        list[n] = strdup(argv[i]);
        if (!list[n]) {
            for (int k = 0; k < n; ++k) free(list[k]);
            free(list);
            return 0;
        }
        ++n;
    }
    // The old list goes only once the new one is complete, so a failed allocation leaves the
    // block's earlier arguments intact.
    ReleaseCommandLineArgs(blk);
    blk->m_argv = list;
    blk->m_argc = n;
    return 1;
}

void CBmlControl::ReleaseCommandLineArgs(CBmlControl* blk) {
    if (!blk || !blk->m_argv) return;
    // Stops at the null entry that calloc left after the last text, not at m_argc.
    for (int i = 0; blk->m_argv[i]; ++i) free(blk->m_argv[i]);
    free(blk->m_argv);
    blk->m_argv = nullptr;
    blk->m_argc = 0;
}

// Both blocks own separate argument lists afterwards. Pointers stored through SetDataPVoid are
// copied as plain values, so what they point to is shared.
void CBmlControl::Clone(CBmlControl* dst) const {
    if (!dst || dst == this) return;
    dst->m_bInitialized = m_bInitialized;
    dst->m_context = m_context;
    memcpy(dst->m_control, m_control, sizeof m_control);
    memcpy(dst->m_szErr, m_szErr, sizeof m_szErr);
    memcpy(dst->m_szStdoutFile, m_szStdoutFile, sizeof m_szStdoutFile);
    memcpy(dst->m_szOPSExeDir, m_szOPSExeDir, sizeof m_szOPSExeDir);
    memcpy(dst->m_szZOLClientDir, m_szZOLClientDir, sizeof m_szZOLClientDir);
    ReleaseCommandLineArgs(dst);
    if (m_argv && m_argc > 0) {
        // m_argc already includes the leading "zol", so one extra slot for the closing null is
        // enough.
        char** list = static_cast<char**>(calloc(static_cast<size_t>(m_argc) + 1, sizeof(char*)));
        if (!list) {
            // The table was copied above with the arguments marked as set; the mark is cleared
            // because this copy has no list.
            dst->m_control[BML_CTRL_ARGS].isset = 0;
            return;
        }
        for (int i = 0; i < m_argc; ++i) {
            list[i] = strdup(m_argv[i]);
            if (!list[i]) {
                for (int k = 0; k < i; ++k) free(list[k]);
                free(list);
                dst->m_control[BML_CTRL_ARGS].isset = 0;
                return;
            }
        }
        dst->m_argv = list;
        dst->m_argc = m_argc;
    }
}

void write_stdout(const char* text) {
    if (!text) return;
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(1, text, left);
        if (n < 0) {
            // Interrupted writes are repeated; on a full non-blocking descriptor this loops until
            // there is room. Other errors drop the rest of the text.
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (n == 0) continue;
        // write may take only part of the text, so continue behind what was accepted.
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void write_line_with_prefix(const char* prefix, const char* line) {
    if (!line || !*line) return;
    std::string out;
    if (prefix) out += prefix;
    out += line;
    out += "\r\n";
    write_stdout(out.c_str());
}

int DebugOutputPrefixParm(const char* prefixFmt, const char* arg, const char* text) {
    if (!prefixFmt || !arg || !text) return 0;
    char prefix[256];
    std::string fmt(prefixFmt);
    // The format carries exactly one %s; anything else is taken literally.
    size_t pos = fmt.find("%s");
    // "[%s] " with "abc" gives "[abc] ". Building it by hand keeps other percent signs from being
    // read as conversions.
    std::string p = pos == std::string::npos ? fmt : fmt.substr(0, pos) + arg + fmt.substr(pos + 2);
    StrCopyN(prefix, p.c_str(), sizeof prefix);
    DebugOutput(prefix, text);
    return 1;
}

void DebugOutput(const char* prefix, const char* text) {
    if (!text) return;
    const char* s = text;
    while (*s) {
        // Runs of CR and LF count as one break, so "a\r\n\r\nb" prints two lines and no blank one.
        size_t n = strcspn(s, "\r\n");
        if (n > 0) write_line_with_prefix(prefix, std::string(s, n).c_str());
        s += n;
        s += strspn(s, "\r\n");
    }
}
