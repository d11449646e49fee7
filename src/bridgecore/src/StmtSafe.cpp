/*
 * Scans names character by character and accepts one only when the scan ends at the terminator, so
 * trailing text makes it fail. The identifier scan underlies the variable and method checks;
 * quoting stands apart and builds a literal.
 */
#include "StmtSafe.h"

#include <string.h>

namespace {
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '_' || c == '$'; }

// Length of the identifier at s, or 0.
size_t IdentLen(const char* s) {
    // A digit or '$' may follow but not lead: "A$1" gives 3, "1A" gives 0.
    if (!(IsAlpha(*s) || *s == '_')) return 0;
    size_t n = 1;
    while (IsIdentChar(s[n])) ++n;
    return n;
}
}  // namespace

bool BmlIsIdentifier(const char* s) {
    if (!s) return false;
    size_t n = IdentLen(s);
    return n > 0 && s[n] == '\0';
}

bool BmlIsVarName(const char* s, const char** pStart) {
    if (!s) return false;
    while (*s == ' ' || *s == '\t') ++s;
    if (pStart) *pStart = s;
    return BmlIsIdentifier(*s == '!' ? s + 1 : s);
}

bool BmlIsMethodName(const char* s) {
    if (!s) return false;
    size_t n = IdentLen(s);
    if (n == 0) return false;
    if (s[n] == '\0') return true;
    if (s[n] != ':' || s[n + 1] != ':') return false;
    // The rest must be one plain identifier, so "A::B" passes and "A::B::C" fails.
    return BmlIsIdentifier(s + n + 2);
}

bool BmlIsProcName(const char* s) {
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (!IsIdentChar(*s)) return false;
    return true;
}

bool BmlQuoteText(const char* s, std::string& out) {
    // Cleared first, so a refused text leaves out empty.
    out.clear();
    if (!s) s = "";
    if (strpbrk(s, "\r\n")) return false;
    out += '\'';
    for (; *s; ++s) {
        // it's becomes 'it''s'.
        if (*s == '\'') out += '\'';
        out += *s;
    }
    out += '\'';
    return true;
}
