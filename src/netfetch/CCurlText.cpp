// URL building and parsing, and the small text helpers of the engine.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "netfetch/CCurl.h"

namespace {

// Null and empty count alike as not set, so raw property pointers can be passed in.
bool IsSet(const char* s) { return s && *s; }

[[noreturn]] void TooLong() { throw CCurlException("Error: Request url is too long"); }

// Returns the length without the terminating zero. A text that does not fit throws instead of
// being cut, since a shortened URL would ask for something else: with size 1024 the longest
// accepted text has 1023 characters.
int CopyOut(const std::string& s, char* buf, int size) {
    if (!buf || size <= 0 || s.size() >= static_cast<size_t>(size)) TooLong();
    memcpy(buf, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

// Port 80 is the preset for every scheme and is left out, so the scheme's own default applies.
// Host h with port 80 stays h even under https, while port 8080 gives h:8080.
std::string UrlBase(const char* scheme, const char* host, const char* port) {
    std::string base = std::string(scheme) + "://" + host;
    if (IsSet(port) && strcasecmp(port, "80") != 0) base += std::string(":") + port;
    return base;
}

}  // namespace

// Strict form: scheme, host, path and query must all be set. With path p, prefix a=1, query b=2
// and suffix c=3 the text after the host is /p?a=1&b=2&c=3.
int CCurl::CurlBuildUrlRq(char* buf, int size) {
    if (!IsSet(m_pszScheme))
        throw CCurlException("Error: Request can not be processed until the Scheme property has been set.");
    if (!IsSet(m_pszHost))
        throw CCurlException("Error: Request can not be processed until the Host property has been set.");
    if (!IsSet(m_pszPath))
        throw CCurlException("Error: Request can not be processed until the Path property has been set.");
    if (!IsSet(m_pszQuery))
        throw CCurlException("Error: Request can not be processed until the Query property has been set.");
    std::string url = UrlBase(m_pszScheme, m_pszHost, m_pszPort) + "/" + m_pszPath;
    if (url.size() > 1023) TooLong();
    url += "?";
    if (IsSet(m_pszQueryPrefix)) url += std::string(m_pszQueryPrefix) + "&";
    url += m_pszQuery;
    if (IsSet(m_pszQuerySuffix)) url += std::string("&") + m_pszQuerySuffix;
    return CopyOut(url, buf, size);
}

// Lenient form: only scheme and host are required, and an unset path or query drops out together
// with its separator. The query prefix and suffix take no part.
int CCurl::CurlBuildUrlRqSimple(char* buf, int size) {
    if (!IsSet(m_pszScheme))
        throw CCurlException("Error: Request can not be processed until the Scheme property has been set.");
    if (!IsSet(m_pszHost))
        throw CCurlException("Error: Request can not be processed until the Host property has been set.");
    std::string url = UrlBase(m_pszScheme, m_pszHost, m_pszPort);
    if (url.size() > 1023) TooLong();
    if (IsSet(m_pszPath)) url += std::string("/") + m_pszPath;
    if (url.size() > 1023) TooLong();
    if (IsSet(m_pszQuery)) url += std::string("?") + m_pszQuery;
    return CopyOut(url, buf, size);
}

// User information can only stand before the first "/", "?" or "#".
static const char* SkipUserInfo(const char* authority) {
    // An @ further on belongs to the path or query, so the search stops at the first delimiter:
    // u:p@h/x@y is searched as u:p@h, and h/x@y is returned.
    size_t authLen = strcspn(authority, "/?#");
    const char* at = static_cast<const char*>(memchr(authority, '@', authLen));
    return at ? at + 1 : authority;
}

// Scheme, host and port of both parse forms; path and query are the callers'.
void CCurl::CurlParseUrlCommon(const char* url, bool full) {
    const size_t maxPart = full ? 2047 : 1023;
    // Null becomes an empty text, which has no colon and ends in the exception below, so the
    // callers may search url again without a null test.
    if (!url) url = "";
    const char* colon = strchr(url, ':');
    if (!colon)
        throw CCurlException("Error: url does not contain a : cannot locate scheme in url (typically http:)");
    std::string scheme(url, colon - url);
    if (scheme.size() > maxPart) throw CCurlException("Error: url scheme is too long");
    CurlSetScheme(scheme.c_str());
    // colon[2] is read only when colon[1] is a slash, so the test cannot run past the terminating
    // zero. Passing it also makes colon + 3 valid here and in both callers.
    if (colon[1] != '/' || colon[2] != '/')
        throw CCurlException("Error: url does not contain a // cannot locate a host in url");
    const char* hostStart = SkipUserInfo(colon + 3);
    const char* slash = strchr(hostStart, '/');
    if (full && !slash) throw CCurlException("Error: url does not contain a / cannot locate a host in url");
    std::string hostPart = slash ? std::string(hostStart, slash - hostStart) : std::string(hostStart);
    if (hostPart.size() > 255) throw CCurlException("Error: url host part is longer than 255 characters");
    CurlSetHost(hostPart.c_str());
    CurlSetPort("80");
    // A bracketed IPv6 address carries colons of its own.
    size_t searchFrom = 0;
    if (!hostPart.empty() && hostPart[0] == '[') {
        size_t close = hostPart.find(']');
        if (close != std::string::npos) searchFrom = close;
    }
    // For [::1]:8080 the search starts at the bracket at index 4 and finds the colon at 5, giving
    // host [::1] and port 8080.
    size_t pc = hostPart.find(':', searchFrom);
    if (pc != std::string::npos) {
        CurlSetHost(hostPart.substr(0, pc).c_str());
        CurlSetPort(hostPart.substr(pc + 1).c_str());
    }
    // Parts of an earlier URL are cleared, so a URL without path or query does not inherit them.
    // The callers must therefore set theirs after this call.
    CurlSetPath("");
    CurlSetQuery("");
    CurlSetQueryPrefix("");
    CurlSetQuerySuffix("");
}

void CCurl::CurlParseURLSimple(const char* url) {
    CurlParseUrlCommon(url, false);
    const char* slash = strchr(SkipUserInfo(strchr(url, ':') + 3), '/');
    if (!slash) return;
    const char* q = strchr(slash + 1, '?');
    std::string path = q ? std::string(slash + 1, q - slash - 1) : std::string(slash + 1);
    if (path.size() > 1023) throw CCurlException("Error: url path is too long");
    CurlSetPath(path.c_str());
    if (q && q[1]) {
        if (strlen(q + 1) > 1023) throw CCurlException("Error: url query is too long");
        CurlSetQuery(q + 1);
    }
}

void CCurl::CurlParseURL(const char* url) {
    CurlParseUrlCommon(url, true);
    // The full form has already refused a URL without a slash after the host, so slash is not null
    // here.
    const char* slash = strchr(SkipUserInfo(strchr(url, ':') + 3), '/');
    const char* q = strchr(slash, '?');
    if (!q) throw CCurlException("Error: url does not contain a ? cannot locate a path in url");
    std::string path(slash + 1, q - slash - 1);
    if (path.size() > 2047) throw CCurlException("Error: url path is too long");
    CurlSetPath(path.c_str());
}

// Returns the index just after a match, or 0 for none or for an empty pattern. The length comes
// from end, so data needs no terminating zero.
int CCurl::CurlFindStringEndIdx(int end, const char* data, const char* pattern, int start) {
    if (!data || !pattern || !*pattern) return 0;
    int plen = static_cast<int>(strlen(pattern));
    int k = 0;
    for (int i = start < 0 ? 0 : start; i < end; ++i) {
        char c = data[i], p = pattern[k];
        // p - 32 is the ASCII capital of a lower-case letter, so a pattern must be in lower case
        // to match both: ok is found in xOK with end 3, and the result is 3.
        if (c == p || c == p - 32) {
            if (++k == plen) return i + 1;
        } else {
            k = 0;
        }
    }
    return 0;
}

// Judges by the last character only, and a name of one character counts as none: out/a.dat gives
// 1, out/ gives 0.
int CCurl::CurlContainsFilename(const char* name) {
    if (!name) return 0;
    size_t len = strlen(name);
    if (len <= 1) return 0;
    char last = name[len - 1];
    return (last == '\\' || last == '/' || last == ':') ? 0 : 1;
}

void CCurl::CurlReplaceInvalidFilenameChars(char* name) {
    if (!name) return;
    for (; *name; ++name)
        if (*name == ';' || *name == ':') *name = '_';
}

// Edits in place, so size must be the whole capacity of text, all of which is cleared before the
// result is written back. A result longer than size - 1 characters is cut.
void CCurl::CurlEscapeSpaces(char* text, int size) {
    if (!text || !*text || !strchr(text, ' ') || size <= 0) return;
    std::string work;
    for (const char* p = text; *p && work.size() < 4095; ++p) {
        if (*p == ' ')
            work += "%20";
        else
            work += *p;
    }
    if (work.size() > 4095) work.resize(4095);
    int limit = size < 4095 ? size : 4095;
    memset(text, 0, size);
    snprintf(text, limit, "%s", work.c_str());
}

void CCurl::CurlRemoveTrailingLfCrSpacesCommas(char* buf, int len) {
    if (!buf) return;
    for (int i = len - 1; i >= 0; --i) {
        char c = buf[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == ',')
            buf[i] = 0;
        else
            break;
    }
}

// The last character is not counted, so a text of three spaces gives 2.
int CCurl::CurlCountLeadingSpaces(const char* text) {
    if (!text || !*text) return 0;
    int len = static_cast<int>(strlen(text));
    int n = 0;
    while (n < len - 1 && text[n] == ' ') ++n;
    return n;
}

void CCurl::CurlFtpGetReponseCode(const char* line, int len) {
    if (!line || len <= 2) {
        m_iResponseCode = 0;
        return;
    }
    char code[4] = {line[0], line[1], line[2], 0};
    m_iResponseCode = atoi(code);
    // Clearing first keeps the tail of a longer earlier reply from showing behind a shorter one.
    memset(m_szFtpRsp, 0, sizeof m_szFtpRsp);
    int n = len < 127 ? len : 127;
    memcpy(m_szFtpRsp, line, n);
}

void CCurl::CurlMaskUrlUserInfo(const char* text, char* out, size_t size) {
    if (!out || size == 0) return;
    std::string s = text ? text : "";
    size_t from = 0;
    for (;;) {
        size_t sep = s.find("://", from);
        if (sep == std::string::npos) break;
        size_t start = sep + 3;
        size_t authEnd = s.find_first_of("/?# \t\r\n", start);
        if (authEnd == std::string::npos) authEnd = s.size();
        // Taking the last @ of the authority masks a password that itself contains an @ as a
        // whole. A user name without a colon is left as it is.
        size_t at = s.rfind('@', authEnd);
        if (at != std::string::npos && at >= start) {
            size_t colon = s.find(':', start);
            if (colon != std::string::npos && colon < at) {
                s.replace(colon + 1, at - colon - 1, "****");
                // The replacement has shifted the text, so the old end no longer holds; the search
                // goes on behind the colon, the four stars and the @.
                authEnd = colon + 1 + 4 + 1;
            }
        }
        from = authEnd;
    }
    snprintf(out, size, "%s", s.c_str());
}
