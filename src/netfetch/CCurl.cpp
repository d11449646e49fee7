// Engine state: construction, libcurl start-up, clean-up, properties.
#include "netfetch/CCurl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// The one easy handle of the module, used by every CCurl object. CurlCloseConnections replaces it,
// so a copy of the pointer must not be kept across that call. libcurl does not allow two threads
// to use one handle at the same time.
CURL* g_pHCurl = nullptr;

// The full stop is added here, so callers pass text without one. Longer text is cut to the size of
// the member.
CCurlException::CCurlException(const char* text) {
    snprintf(m_szErrMsg, sizeof m_szErrMsg, "%s.", text ? text : "");
}

CCurlException::CCurlException(const char* text, const char* text2) {
    snprintf(m_szErrMsg, sizeof m_szErrMsg, "%s %s.", text ? text : "", text2 ? text2 : "");
}

int CCurl::CurlStartup() {
    if (g_pHCurl) return 1;  // a live handle is kept rather than leaked
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) return 0;
    g_pHCurl = curl_easy_init();
    if (!g_pHCurl) {
        // Balances the successful global start-up, so a later call can begin again from nothing.
        curl_global_cleanup();
        return 0;
    }
    return 1;
}

void CCurl::CurlShutdown() {
    if (!g_pHCurl) return;
    curl_easy_cleanup(g_pHCurl);
    curl_global_cleanup();
    // A null handle is what CurlStartup takes as the sign to build a new one.
    g_pHCurl = nullptr;
}

CCurl::CCurl()
    : m_pfnCallback(nullptr),
      m_pszCallback(nullptr),
      m_ulCallbackData(0),
      m_pHeaderHead(nullptr),
      m_pHeaderTail(nullptr),
      m_pSlist(nullptr),
      m_pszScheme(nullptr),
      m_pszHost(nullptr),
      m_pszPort(nullptr),
      m_pszPath(nullptr),
      m_pszQueryPrefix(nullptr),
      m_pszQuery(nullptr),
      m_pszQuerySuffix(nullptr),
      m_pszProxy(nullptr),
      m_pszProxyPort(nullptr),
      m_pszUser(nullptr),
      m_pszPasswd(nullptr),
      m_pszUsrPwd(nullptr),
      m_iAuthent(3),
      m_pszProxyUser(nullptr),
      m_pszProxyPasswd(nullptr),
      m_pszProxyUsrPwd(nullptr),
      m_pszFileToSend(nullptr),
      m_iProxyAuthent(3),
      m_iEncode(0),
      m_iFtpDirListType(0),
      m_iFtpAscii(0),
      m_pszSslCAInfo(nullptr),
      m_iSslVerifyPeer(1),
      m_iSslVerifyHost(1),
      m_iFtpExplicitSSL(0),
      m_iSslVersion(0),
      m_iExtVers(0),
      m_iFtpConnMode(1),
      m_pszFileNameHttpGetRsp(nullptr),
      m_pszFileNameHttpPutPostRsp(nullptr),
      m_pszFileNameFtpGetRsp(nullptr),
      m_pszFileNameFtpRsp(nullptr),
      m_pszRspStatusText(nullptr),
      m_pszRspHdrContentType(nullptr),
      m_pszRspParsedContentType(nullptr),
      m_szRspHdr{},
      m_pszResponseFilename(nullptr),
      m_szFtpRsp{},
      m_iResponseCode(0),
      m_iRspHdrLen(0),
      m_bChunked(0),
      m_bRspHdrComplete(0),
      m_iConnectTo(180),
      m_iRxTxTo(1800),
      m_iRequestType(0),
      m_szCurlErr{},
      m_szMsg{},
      m_fpRsp(nullptr),
      m_fpSend(nullptr),
      m_llBytesToSend(0),
      m_llBytesSent(0),
      m_iVerbose(0),
      m_bCancel(0),
      m_bSendShort(0),
      m_bToBuf(0),
      m_llToBufLen(0),
      m_llToBufSize(0),
      m_pToBuf(nullptr),
      m_bFromBuf(0),
      m_llFromBufLen(0),
      m_pFromBuf(nullptr),
      m_bRspFileOpened(0),
      m_bRspHdrParsed(0),
      m_bFtpViaHttp(0),
      m_bRspFileRefused(0) {
    // A failed start-up is not reported here; CurlProcessRequest finds the null handle and fails
    // then. The defaults below are set through the setters, which free the old value first, so the
    // pointers must already be null.
    if (!g_pHCurl) CurlStartup();
    CurlSetScheme("http");
    CurlSetPort("80");
    CurlSetProxyPort("80");
}

// The helper thread must have ended before its buffer is freed. CurlCleanup leaves the header list
// alone, hence the separate reset. Closing the connections affects the other objects too, as they
// share the handle.
CCurl::~CCurl() {
    CurlStopPrefault();
    CurlCleanup();
    CurlCloseConnections();
    CurlResetHeaders();
}

// Returns the object to empty strings and no response, but keeps its number settings and header
// lines. Scheme and ports become null and do not go back to their defaults, so a request through a
// proxy needs CurlSetProxyPort again.
void CCurl::CurlCleanup() {
    if (g_pHCurl) {
        // The shared handle must keep no pointer into this object.
        curl_easy_setopt(g_pHCurl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_HEADERFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_XFERINFOFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_DEBUGFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_DEBUGDATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_WRITEFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_SEEKFUNCTION, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_SEEKDATA, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(g_pHCurl, CURLOPT_QUOTE, nullptr);
    }
    // libcurl keeps only a pointer to the list, so it is freed after the handle has let go of it
    // above.
    if (m_pSlist) {
        curl_slist_free_all(m_pSlist);
        m_pSlist = nullptr;
    }
    // Strings the object owns, all from new[]. A new owned string member needs an entry here, or
    // it leaks with the object. The borrowed m_pFromBuf must stay out.
    char** texts[] = {&m_pszScheme,
                      &m_pszHost,
                      &m_pszPort,
                      &m_pszPath,
                      &m_pszQueryPrefix,
                      &m_pszQuery,
                      &m_pszQuerySuffix,
                      &m_pszProxy,
                      &m_pszProxyPort,
                      &m_pszUser,
                      &m_pszPasswd,
                      &m_pszUsrPwd,
                      &m_pszProxyUser,
                      &m_pszProxyPasswd,
                      &m_pszProxyUsrPwd,
                      &m_pszSslCAInfo,
                      &m_pszFileNameHttpGetRsp,
                      &m_pszFileNameHttpPutPostRsp,
                      &m_pszFileNameFtpGetRsp,
                      &m_pszFileNameFtpRsp,
                      &m_pszFileToSend,
                      &m_pszCallback,
                      &m_pToBuf};
    for (char** p : texts) CurlCleanUpCharArray(p);
    CurlResponseReset();
}

void CCurl::CurlCloseConnections() {
    // Lowering the connection cache limit does not close idle connections in
    // current libcurl; a fresh easy handle does, for every object of the module.
    if (!g_pHCurl) return;
    // Every option set on the old handle is lost with it, which does no harm because each request
    // sets its own.
    curl_easy_cleanup(g_pHCurl);
    g_pHCurl = curl_easy_init();
    if (g_pHCurl) curl_easy_setopt(g_pHCurl, CURLOPT_MAXCONNECTS, 5L);
}

// Forgets the previous response. It also runs in the middle of a transfer, when a new header block
// replaces an earlier one.
void CCurl::CurlResponseReset() {
    CurlCleanUpCharArray(&m_pszRspStatusText);
    CurlCleanUpCharArray(&m_pszRspHdrContentType);
    CurlCleanUpCharArray(&m_pszRspParsedContentType);
    CurlCleanUpCharArray(&m_pszResponseFilename);
    m_iResponseCode = 0;
    m_iRspHdrLen = 0;
    m_bChunked = 0;
    m_bRspHdrComplete = 0;
    memset(m_szRspHdr, 0, sizeof m_szRspHdr);
    memset(m_szFtpRsp, 0, sizeof m_szFtpRsp);
    // Both streams are only forgotten, not closed. A caller that still has one open must close it
    // or keep its pointer, as the header callback does for the upload.
    m_fpRsp = nullptr;
    m_fpSend = nullptr;
    m_szCurlErr[0] = 0;
    m_szMsg[0] = 0;
    m_bCancel = 0;
    m_bSendShort = 0;
    m_llToBufSize = 0;
    m_llToBufLen = 0;
    // The thread works on the pages of m_pToBuf, so it is joined before the buffer is freed.
    CurlStopPrefault();
    CurlCleanUpCharArray(&m_pToBuf);
    m_bRspFileOpened = 0;
    m_bRspHdrParsed = 0;
    m_bFtpViaHttp = 0;
    m_bRspFileRefused = 0;
}

// Takes only memory from new[]. Setting the pointer to null makes a repeated call harmless.
void CCurl::CurlCleanUpCharArray(char** p) {
    if (p && *p) {
        delete[] * p;
        *p = nullptr;
    }
}

// Replaces an owned string by a copy. Null and empty text both end as a null pointer. The old
// string is freed first, so text must not point into it.
void CCurl::CurlStringHandler(char** p, const char* text) {
    CurlCleanUpCharArray(p);
    if (!text || !*text) return;
    size_t len = strlen(text);
    char* copy = new (std::nothrow) char[len + 1];
    if (!copy) throw CCurlException("Error: failed to allocate memory");
    memcpy(copy, text, len + 1);
    *p = copy;
}

// Joins the pair as "user:password". One missing half is left empty, so a user without a password
// gives "user:"; with both missing the result is null, and CurlProcessRequest then sends no
// credentials.
void CCurl::CurlCreateUsrPwd(char** p, const char* user, const char* passwd) {
    CurlCleanUpCharArray(p);
    bool hasUser = user && *user;
    bool hasPwd = passwd && *passwd;
    if (!hasUser && !hasPwd) return;
    size_t lu = hasUser ? strlen(user) : 0, lp = hasPwd ? strlen(passwd) : 0;
    // Two bytes more than the texts, for the colon and the null: "user" and "pw" need 4 + 2 + 2 =
    // 8.
    char* s = new (std::nothrow) char[lu + lp + 2];
    if (!s) throw CCurlException("Error: failed to allocate memory");
    memcpy(s, hasUser ? user : "", lu);
    s[lu] = ':';
    memcpy(s + lu + 1, hasPwd ? passwd : "", lp);
    s[lu + 1 + lp] = 0;
    *p = s;
}

// The joined string is rebuilt by either setter, so user and password can be set in any order.
void CCurl::CurlSetUser(const char* t) {
    CurlStringHandler(&m_pszUser, t);
    CurlCreateUsrPwd(&m_pszUsrPwd, m_pszUser, m_pszPasswd);
}

void CCurl::CurlSetPasswd(const char* t) {
    CurlStringHandler(&m_pszPasswd, t);
    CurlCreateUsrPwd(&m_pszUsrPwd, m_pszUser, m_pszPasswd);
}

void CCurl::CurlSetProxyUser(const char* t) {
    CurlStringHandler(&m_pszProxyUser, t);
    CurlCreateUsrPwd(&m_pszProxyUsrPwd, m_pszProxyUser, m_pszProxyPasswd);
}

void CCurl::CurlSetProxyPasswd(const char* t) {
    CurlStringHandler(&m_pszProxyPasswd, t);
    CurlCreateUsrPwd(&m_pszProxyUsrPwd, m_pszProxyUser, m_pszProxyPasswd);
}

void CCurl::CurlSetPort(const char* t) {
    if (!t || !*t)
        throw CCurlException("Error: CurlSetPort failed. Port Number can not be set to a null string.");
    CurlStringHandler(&m_pszPort, t);
    if (atoi(m_pszPort) <= 0)
        throw CCurlException("Error: CurlSetPort failed to convert port value from string to integer: ",
                             m_pszPort);
}

// The text is stored before it is tested, so a refused value stays in the member.
// CurlProcessRequest tests it again when a proxy is set.
void CCurl::CurlSetProxyPort(const char* t) {
    CurlStringHandler(&m_pszProxyPort, t);
    if (CurlProxyPortValue() == 0)
        throw CCurlException("Error: CurlSetProxyPort failed to convert port value from string to integer: ",
                             m_pszProxyPort ? m_pszProxyPort : "");
}

// The proxy port as libcurl takes it, 0 when the text gives none in 1..65535
// (libcurl would refuse it and keep its default port).
long CCurl::CurlProxyPortValue() const {
    if (!m_pszProxyPort) return 0;
    // strtol reports an overflow only through errno, which it does not clear itself. "8080" gives
    // 8080, "70000" and "abc" give 0.
    errno = 0;
    long v = strtol(m_pszProxyPort, nullptr, 10);
    return errno == 0 && v >= 1 && v <= 65535 ? v : 0;
}

// Both bounds are allowed values. The setters call it before they assign, so a refused value
// leaves the old one in force.
static void CheckRange(int v, int lo, int hi, const char* msg) {
    if (v < lo || v > hi) throw CCurlException(msg);
}

// The value is an index into the table in CurlProcessRequest: 0 none, 1 basic, 2 digest, 3 either
// of them.
void CCurl::CurlSetAuthent(int v) {
    CheckRange(v, 0, 3, "Error: Failed to set Authentictation. Value is not valid.");
    m_iAuthent = v;
}

void CCurl::CurlSetProxyAuthent(int v) {
    CheckRange(v, 0, 3, "Error: Failed to set ProxyAuthentictation. Value is not valid.");
    m_iProxyAuthent = v;
}

void CCurl::CurlSetEncode(int v) {
    CheckRange(v, 0, 3, "Error: Failed to set Encode. Value is not valid.");
    m_iEncode = v;
}

// 2 and 3 pass here, but CurlProcessRequest refuses to run with them.
void CCurl::CurlSetSslVersion(int v) {
    CheckRange(v, 0, 3, "Error: Failed to set SSL Version. Value is not valid.");
    m_iSslVersion = v;
}

void CCurl::CurlSetFtpDirListType(int v) {
    CheckRange(v, 0, 1, "Error: Failed to set FtpDirListType. Value is not valid.");
    m_iFtpDirListType = v;
}

void CCurl::CurlSetFtpAscii(int v) {
    CheckRange(v, 0, 1, "Error: Failed to set FtpAscii. Value is not valid.");
    m_iFtpAscii = v;
}

// 0 lets an HTTP GET add the content type to its file name as an extension; 1 keeps the name as
// given.
void CCurl::CurlSetExtVers(int v) {
    CheckRange(v, 0, 1, "Error: Failed to set filename extension version. Value is not valid.");
    m_iExtVers = v;
}

// The data is borrowed, not copied: it must live until the request has ended. When the flag is
// set, len decides how much is sent, even if a file to send is named as well.
void CCurl::CurlSetFromBufPtr(int flag, char* data, long long len) {
    m_bFromBuf = flag ? 1 : 0;
    m_pFromBuf = data;
    m_llFromBufLen = len;
}

void CCurl::CurlReleaseToBuf() {
    CurlStopPrefault();
    CurlCleanUpCharArray(&m_pToBuf);
}

// Hands the buffer over without a copy; the caller then owns it and frees it with delete[]. Null
// means the object still holds the buffer. For a body of 1 MiB up to 131072 + 65536 = 196608
// unused bytes are accepted.
char* CCurl::CurlTakeToBuf() {
    // A buffer sized for a longer body than arrived is not worth keeping.
    if (!m_pToBuf || m_llToBufSize - m_llToBufLen > m_llToBufLen / 8 + (64 << 10)) return nullptr;
    CurlStopPrefault();
    char* p = m_pToBuf;
    m_pToBuf = nullptr;
    m_llToBufSize = 0;
    m_llToBufLen = 0;
    return p;
}

// ---- header-line list ----

void CCurl::CurlAddHeader(const char* line) {
    // A line break would smuggle further header lines or FTP commands.
    if (line && strpbrk(line, "\r\n"))
        throw CCurlException(
            "Error: Header line or Ftp command must not contain a carriage return or line feed");
    // A null or empty line still gets a node. It counts in CurlGetHeaderCount, and
    // CurlProcessRequest skips it.
    xNodeStr_t* node = new xNodeStr_t{nullptr, nullptr};
    if (line && *line) {
        size_t len = strlen(line);
        node->text = new char[len + 1];
        memcpy(node->text, line, len + 1);
    }
    // The tail is followed only while there is a head, so the two must be reset together.
    if (!m_pHeaderHead)
        m_pHeaderHead = node;
    else
        m_pHeaderTail->next = node;
    m_pHeaderTail = node;
}

int CCurl::CurlGetHeaderCount() { return CurlGetStrNodeCount(m_pHeaderHead); }

// Counts from 0. A negative number gives the first node, one past the end gives null.
xNodeStr_t* CCurl::CurlGetHeaderNode(int n) { return CurlGetStrNode(m_pHeaderHead, n < 0 ? 0 : n); }

void CCurl::CurlResetHeaders() {
    CurlCleanUpStrNodes(&m_pHeaderHead);
    m_pHeaderTail = nullptr;
}

void CCurl::CurlCleanUpStrNodes(xNodeStr_t** head) {
    if (!head) return;
    xNodeStr_t* n = *head;
    while (n) {
        // Read before the node is deleted, as the link lies inside it.
        xNodeStr_t* next = n->next;
        delete[] n->text;
        delete n;
        n = next;
    }
    *head = nullptr;
}

int CCurl::CurlGetStrNodeCount(xNodeStr_t* head) {
    int c = 0;
    for (; head; head = head->next) ++c;
    return c;
}

xNodeStr_t* CCurl::CurlGetStrNode(xNodeStr_t* head, int n) {
    for (int i = 0; head && i < n; ++i) head = head->next;
    return head;
}
