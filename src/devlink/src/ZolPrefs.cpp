// Identifier lists, recall history and preferences of a process.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZolProcess.h"

// Fetches identifier lists, recall commands and preferences from the interpreter over the bridge.
// Lists are copied text by text into storage the process object owns, and such a result is good at
// most until the next fetch of the same kind; a single recall line is handed on as the bridge's
// own pointer. Preferences are read and written by running statements of the language, and a read
// passes each value through one temporary system variable. The cookie must have been checked with
// NeedCookie before any of this reaches the bridge. The order of the names below is the order of
// the entries GetZOLPreferences returns.
const char* const szPrefNames[MAX_ZOL_PREFS] = {
    "ZOL_PATH",           "ZOL_CPU_TPOOL_MAX_ELTS", "ZOL_CPU_TPOOL_MIN_ELTS",
    "ZOL_CPU_TPOOL_NTHREADS", "ZOL_CPU_VECTOR_ENABLE", "ZOL_DATAFILE_USER_COMMENTS",
    "ZOL_DEVICE",         "ZOL_DLM_PATH",           "ZOL_EXCEPT",
    "ZOL_GR_TILECACHESIZE", "ZOL_GR_TTCACHESIZE",   "ZOL_HELP_PATH",
    "ZOL_MAKE_DLL_COMPILE_DIRECTORY", "ZOL_MSG_PREFIX", "ZOL_PATH_CACHE_DISABLE",
    "ZOL_PROMPT",         "ZOL_QUIET",              "ZOL_RBUF_PERSIST",
    "ZOL_RBUF_SIZE",      "ZOL_START_DIR",          "ZOL_STARTUP",
    "ZOL_TMPDIR",         "ZOL_GR_X_HEIGHT",        "ZOL_GR_X_QSCREEN",
    "ZOL_GR_X_RENDERER",  "ZOL_GR_X_RETAIN",        "ZOL_GR_X_WIDTH",
};

namespace {
const char kSzChromoAlloc[] = "Failed to allocate memory when fetching chromo IDs";
const char kSzHistoryAlloc[] = "Failed to allocate memory when fetching recall commands history";
const char kSzTempPref[] = "!ZOLDT_TempPrefValue";
constexpr size_t kMaxPrefStatement = 10240;

// A copy of the bridge's texts; null entries become empty texts. Null when an
// allocation failed (nothing is left allocated then).
char** CopyTexts(char** src, int n) {
    // At least one slot is allocated, so an empty list still gives a non-null block and null can
    // only mean that memory ran out.
    char** out = static_cast<char**>(calloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(char*)));
    if (!out) return nullptr;
    for (int i = 0; i < n; ++i) {
        out[i] = strdup(src && src[i] ? src[i] : "");
        if (!out[i]) {
            // Only the slots before i hold texts here; slot i is the one that failed.
            for (int j = 0; j < i; ++j) free(out[j]);
            free(out);
            return nullptr;
        }
    }
    return out;
}

// The list of the record for selector k.
void ListOf(ZOL_DML_CHROMO_IDS& c, int k, int*& pn, char***& ppp) {
    // The selectors 0 to 5 are also the values passed to the bridge as its list type, so both must
    // keep the same order. The default case stands for 5, as the caller lets no other number
    // through.
    switch (k) {
        case 0: pn = &c.nReservedWords; ppp = &c.ppReservedWords; break;
        case 1: pn = &c.nUserUncompiled; ppp = &c.ppUserUncompiled; break;
        case 2: pn = &c.nUserProc; ppp = &c.ppUserProc; break;
        case 3: pn = &c.nUserFunc; ppp = &c.ppUserFunc; break;
        case 4: pn = &c.nSystemProc; ppp = &c.ppSystemProc; break;
        default: pn = &c.nSystemFunc; ppp = &c.ppSystemFunc; break;
    }
}

bool KnownPrefName(const std::string& name) {
    // Every slot up to MAX_ZOL_PREFS must have a name: a slot without one would be null and break
    // this comparison.
    for (const char* n : szPrefNames)
        if (name == n) return true;
    return false;
}

// The value as a quoted literal of the language: quotes doubled.
std::string Quoted(const char* value) {
    std::string out = "'";
    for (const char* p = value; *p; ++p) {
        out += *p;
        // For example, it's becomes 'it''s', so a quote in the value cannot end the literal early.
        if (*p == '\'') out += '\'';
    }
    out += '\'';
    return out;
}
}  // namespace

ZOL_DML_CHROMO_IDS* CZolDirect::GetChromoIdentifiers(ZOL_DML_CHROMOIDS_T typeID) {
    if (!NeedCookie()) return nullptr;
    // Frees the lists of the previous call, so pointers a client kept from that record are dead
    // from here on.
    ResetChromoIds();
    int first = static_cast<int>(typeID), last = first;
    if (typeID == DML_CHROMOIDS_ALL) {
        first = 0;
        // An unknown selector is not treated as an error: the caller gets the record with all
        // lists empty.
        last = 5;
    } else if (first < 0 || first > 5) {
        return &m_chromoIds;
    }
    for (int k = first; k <= last; ++k) {
        int n = 0;
        char** ids = m_pIZOL->GetChromoIDs(m_procid.bmlcookie, static_cast<ZOL_BML_CHROMOIDS_TYPE>(k), &n);
        // The bridge signals failure by a negative count. Lists already copied in this call are
        // dropped too, so a caller gets a complete record or null.
        if (n < 0) {
            m_iret = -1;
            Validate_iret();
            ResetChromoIds();
            return nullptr;
        }
        if (n == 0 && first == last) break;
        int* pn;
        char*** ppp;
        ListOf(m_chromoIds, k, pn, ppp);
        // An empty list keeps the null pointer and zero count left by the reset, which is why
        // clients must go by the count.
        if (n == 0) continue;
        char** copy = CopyTexts(ids, n);
        if (!copy) {
            ResetChromoIds();
            SetError(-1, kSzChromoAlloc);
            return nullptr;
        }
        *ppp = copy;
        *pn = n;
    }
    return &m_chromoIds;
}

char** CZolDirect::GetRecallHistory(int timestamp, int* nCmds) {
    if (!NeedCookie()) return nullptr;
    ResetRbufHistory();
    int n = 0;
    char** hist = m_pIZOL->GetRecallHistory(m_procid.bmlcookie, timestamp, &n);
    // The count is passed on before it is checked, so a caller sees the negative number of a
    // failed call along with the null result.
    if (nCmds) *nCmds = n;
    if (n < 0) {
        m_iret = -1;
        Validate_iret();
        ResetRbufHistory();
        return nullptr;
    }
    char** copy = CopyTexts(hist, n);
    if (!copy) {
        SetError(-1, kSzHistoryAlloc);
        return nullptr;
    }
    // With no commands the result is a non-null block without texts; the object owns it and
    // ResetRbufHistory frees it.
    m_pprbuf_history = copy;
    m_nrbuf = n;
    return m_pprbuf_history;
}

char* CZolDirect::GetRecallBuffer(int back, int timestamp) {
    if (!NeedCookie()) return nullptr;
    // Unlike the history list, this line is not copied or kept in the object, so the caller must
    // neither free it nor count on this class to preserve it.
    char* line = m_pIZOL->GetRecallBuffer(m_procid.bmlcookie, back, timestamp);
    if (!line) {
        m_iret = -1;
        Validate_iret();
    }
    return line;
}

int CZolDirect::ClearRecallHistory() {
    if (!NeedCookie()) return -1;
    m_iret = m_pIZOL->ClearRecallHistory(m_procid.bmlcookie);
    return m_iret;
}

int CZolDirect::RunPrefStatement(const char* stmt) {
    // The cookie is not checked here; callers do that first. The result only goes to m_iret, and
    // the caller decides whether it becomes an error.
    m_iret = m_pIZOL->SilentExecuteString(m_procid.bmlcookie, stmt, nullptr);
    return m_iret;
}

char** CZolDirect::GetZOLPreferences(int* nPrefs) {
    if (!NeedCookie()) return nullptr;
    // The result area belongs to the object and is cleared on each call, so a preference that
    // cannot be read leaves an empty text, and an earlier result is overwritten.
    memset(m_szPrefPath, 0, sizeof m_szPrefPath);
    memset(m_szPrefVals, 0, sizeof m_szPrefVals);
    m_pPrefs[0] = m_szPrefPath;
    for (int i = 1; i < MAX_ZOL_PREFS; ++i) m_pPrefs[i] = m_szPrefVals[i - 1];

    // The variable named here and in the loop's statement must be the one in kSzTempPref, through
    // which the value is read back.
    RunPrefStatement("DEFSYSV, '!ZOLDT_TempPrefValue', ''");
    char stmt[256];
    for (int i = 0; i < MAX_ZOL_PREFS; ++i) {
        snprintf(stmt, sizeof stmt, "!ZOLDT_TempPrefValue = strtrim(pref_get('%s'),1)", szPrefNames[i]);
        // After a failed statement the variable may still hold the previous preference's value, so
        // it must not be read.
        if (RunPrefStatement(stmt) != 0) continue;
        ZOL_VPTR v = m_pIZOL->GetZolVariable(m_procid.bmlcookie, kSzTempPref);
        if (!v || v->type != ZOL_TYP_STRING || (v->flags & ZOL_V_ARR)) continue;
        const char* text = v->value.str.slen >= 1 && v->value.str.s ? v->value.str.s : "";
        const size_t cap = i == INDEX_ZOL_PREF_PATH ? MAX_ZOL_PREF_PATH_SIZE : MAX_ZOL_PREF_SIZE;
        // One byte of the buffer stays zero beyond the terminator.
        snprintf(m_pPrefs[i], cap - 1, "%s %s", szPrefNames[i], text);
    }
    if (nPrefs) *nPrefs = MAX_ZOL_PREFS;
    return m_pPrefs;
}

char** CZolDirect::GetDefaultZOLPreferences(int* nPrefs) { return GetZOLPreferences(nPrefs); }

// Each entry is "NAME value". The caller's texts are read, never written;
// every entry is tried and the first failure is the one reported.
int CZolDirect::SetZOLPreferences(int nPrefs, char** zolPrefs) {
    ResetInternalErrorState();
    if (!zolPrefs || nPrefs < 1) return -1;
    if (!NeedCookie()) return -1;
    int firstErr = 0;
    char firstText[MAX_ERR_SIZE] = "";
    // Keeps the first failure apart from the error state, which later entries may overwrite. The
    // code must not be 0, since 0 means that nothing has failed yet.
    auto fail = [&](int code, const char* text) {
        if (firstErr != 0) return;
        firstErr = code;
        DmlCopyErr(firstText, text);
    };
    for (int i = 0; i < nPrefs; ++i) {
        const char* entry = zolPrefs[i];
        if (!entry || !*entry) continue;
        // Only the first blank separates, so a value may contain blanks or be empty. An entry
        // without a blank is skipped without an error.
        const char* blank = strchr(entry, ' ');
        if (!blank) continue;
        std::string name(entry, blank - entry);
        const char* value = blank + 1;
        if (!KnownPrefName(name)) {
            fail(-1, ("Unknown preference name: " + name).c_str());
            continue;
        }
        if (strpbrk(value, "\r\n")) {
            fail(-1, ("Preference value contains a line break: " + name).c_str());
            continue;
        }
        // The entry "ZOL_PROMPT it's" becomes: pref_set, 'ZOL_PROMPT', 'it''s', /commit. The name
        // needs no quoting because it has matched the list.
        std::string stmt = "pref_set, '" + name + "', " + Quoted(value) + ", /commit";
        // The limit applies to the whole statement after quoting, so quotes in the value count
        // twice; 10238 characters still pass.
        if (stmt.size() > kMaxPrefStatement - 2) {
            fail(-1, ("Preference value too long: " + name).c_str());
            continue;
        }
        if (RunPrefStatement(stmt.c_str()) != 0) {
            // Validate_iret never leaves m_errno at 0 after a nonzero result, so this failure is
            // sure to be recorded.
            Validate_iret();
            fail(m_errno, m_szErr);
        }
    }
    if (firstErr != 0) {
        SetError(firstErr, firstText);
        m_iret = firstErr;
    } else {
        ResetInternalErrorState();
        m_iret = 0;
    }
    return firstErr;
}
