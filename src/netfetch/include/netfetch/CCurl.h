// Transfer engine of the URL and OGC modules: one CCurl per language-level
// transfer object, all objects of a module sharing the easy handle g_pHCurl.
// Built as a static library that each module links in with hidden symbols,
// so every module owns its own g_pHCurl.
#pragma once

#include <curl/curl.h>

#include <cstdio>

extern CURL* g_pHCurl;

// Request type codes; bit 64 marks the HTTP family, bit 128 the FTP family.
constexpr int SCHEME_HTTP = 64;
constexpr int SCHEME_FTP = 128;
constexpr int RQ_HTTP_GET = 65;
constexpr int RQ_HTTP_PUT = 66;
constexpr int RQ_HTTP_POST = 67;
constexpr int RQ_FTP_GET = 129;
constexpr int RQ_FTP_PUT = 130;
constexpr int RQ_FTP_DIR = 131;
constexpr int RQ_FTP_CMD = 132;

class CCurlException {
public:
    explicit CCurlException(const char* text);
    CCurlException(const char* text, const char* text2);
    const char* ErrMsg() const { return m_szErrMsg; }

    char m_szErrMsg[1024];
};

struct xNodeStr_t {
    char* text;  // owned, null for an empty line
    xNodeStr_t* next;
};

struct xProgressValues {
    int valid;
    double dltotal;
    double dlnow;
    double ultotal;
    double ulnow;
};

// Status callback: (routine name, callback data, status text, progress or null).
// A result of 0 asks for cancellation.
typedef int (*CurlStatusCallback)(const char* name, unsigned long data, const char* text,
                                  xProgressValues* progress);

// Interrupt poll: nonzero when the user asked to stop what runs (the module
// registers the interpreter's flag). A transfer under way is then cancelled.
typedef int (*CurlInterruptPoll)(void);

class CCurl {
public:
    CCurl();
    virtual ~CCurl();
    CCurl(const CCurl&) = delete;
    CCurl& operator=(const CCurl&) = delete;

    // libcurl start-up and shut-down of the module
    static int CurlStartup();
    static void CurlShutdown();
    // Polled by the progress callback (at least once a second while a
    // transfer runs, stalled or not); null polls nothing.
    static void CurlSetInterruptPoll(CurlInterruptPoll fn);

    void CurlCleanup();
    void CurlCloseConnections();
    void CurlResponseReset();

    // owned strings
    void CurlCleanUpCharArray(char** p);
    void CurlStringHandler(char** p, const char* text);
    void CurlCreateUsrPwd(char** p, const char* user, const char* passwd);

    // header lines (HTTP request headers, FTP quote commands)
    void CurlAddHeader(const char* line);
    int CurlGetHeaderCount();
    xNodeStr_t* CurlGetHeaderNode(int n);
    void CurlResetHeaders();
    static void CurlCleanUpStrNodes(xNodeStr_t** head);
    static int CurlGetStrNodeCount(xNodeStr_t* head);
    static xNodeStr_t* CurlGetStrNode(xNodeStr_t* head, int n);

    // getters
    unsigned long CurlGetCallbackData() const { return m_ulCallbackData; }
    char* CurlGetCallback() const { return m_pszCallback; }
    char* CurlGetScheme() const { return m_pszScheme; }
    char* CurlGetHost() const { return m_pszHost; }
    char* CurlGetPort() const { return m_pszPort; }
    char* CurlGetPath() const { return m_pszPath; }
    char* CurlGetQueryPrefix() const { return m_pszQueryPrefix; }
    char* CurlGetQuerySuffix() const { return m_pszQuerySuffix; }
    int CurlGetRxTxTo() const { return m_iRxTxTo; }
    int CurlGetConnectTo() const { return m_iConnectTo; }
    char* CurlGetProxy() const { return m_pszProxy; }
    char* CurlGetProxyPort() const { return m_pszProxyPort; }
    int CurlGetVerbose() const { return m_iVerbose; }
    char* CurlGetRspHdr() { return m_szRspHdr; }
    char* CurlGetUser() const { return m_pszUser; }
    int CurlGetAuthent() const { return m_iAuthent; }
    char* CurlGetProxyUser() const { return m_pszProxyUser; }
    int CurlGetProxyAuthent() const { return m_iProxyAuthent; }
    int CurlGetEncode() const { return m_iEncode; }
    char* CurlGetSslCAInfo() const { return m_pszSslCAInfo; }
    int CurlGetSslVerifyPeer() const { return m_iSslVerifyPeer; }
    int CurlGetSslVerifyHost() const { return m_iSslVerifyHost; }
    char* CurlGetFileNameHttpGetRsp() const { return m_pszFileNameHttpGetRsp; }
    char* CurlGetFileNameHttpPutPostRsp() const { return m_pszFileNameHttpPutPostRsp; }
    char* CurlGetFileNameFtpGetRsp() const { return m_pszFileNameFtpGetRsp; }
    char* CurlGetFileNameFtpRsp() const { return m_pszFileNameFtpRsp; }
    int CurlGetResponseCode() const { return m_iResponseCode; }
    char* CurlGetResponseFilename() const { return m_pszResponseFilename; }
    char* CurlGetToBuf() const { return m_pToBuf; }
    long long CurlGetToBufLen() const { return m_llToBufLen; }
    int CurlGetSslVersion() const { return m_iSslVersion; }
    int CurlGetFtpConnMode() const { return m_iFtpConnMode; }
    char* CurlGetRspContentType() const { return m_pszRspParsedContentType; }

    // setters of texts
    void CurlSetScheme(const char* t) { CurlStringHandler(&m_pszScheme, t); }
    void CurlSetHost(const char* t) { CurlStringHandler(&m_pszHost, t); }
    void CurlSetProxy(const char* t) { CurlStringHandler(&m_pszProxy, t); }
    void CurlSetPath(const char* t) { CurlStringHandler(&m_pszPath, t); }
    void CurlSetQueryPrefix(const char* t) { CurlStringHandler(&m_pszQueryPrefix, t); }
    void CurlSetQuery(const char* t) { CurlStringHandler(&m_pszQuery, t); }
    void CurlSetQuerySuffix(const char* t) { CurlStringHandler(&m_pszQuerySuffix, t); }
    void CurlSetFileNameHttpGetRsp(const char* t) { CurlStringHandler(&m_pszFileNameHttpGetRsp, t); }
    void CurlSetFileNameHttpPutPostRsp(const char* t) { CurlStringHandler(&m_pszFileNameHttpPutPostRsp, t); }
    void CurlSetFileNameFtpGetRsp(const char* t) { CurlStringHandler(&m_pszFileNameFtpGetRsp, t); }
    void CurlSetFileNameFtpRsp(const char* t) { CurlStringHandler(&m_pszFileNameFtpRsp, t); }
    void CurlSetFileToSend(const char* t) { CurlStringHandler(&m_pszFileToSend, t); }
    void CurlSetCallback(const char* t) { CurlStringHandler(&m_pszCallback, t); }
    void CurlSetSslCAInfo(const char* t) { CurlStringHandler(&m_pszSslCAInfo, t); }
    void CurlSetRspParsedContentType(const char* t) { CurlStringHandler(&m_pszRspParsedContentType, t); }
    void CurlSetUser(const char* t);
    void CurlSetPasswd(const char* t);
    void CurlSetProxyUser(const char* t);
    void CurlSetProxyPasswd(const char* t);

    // setters with validation (throw CCurlException)
    void CurlSetPort(const char* t);
    void CurlSetProxyPort(const char* t);
    long CurlProxyPortValue() const;
    void CurlSetAuthent(int v);
    void CurlSetProxyAuthent(int v);
    void CurlSetEncode(int v);
    void CurlSetSslVersion(int v);
    void CurlSetFtpDirListType(int v);
    void CurlSetFtpAscii(int v);
    void CurlSetExtVers(int v);

    // setters that clamp or fold
    // Time-outs above what libcurl takes (its milliseconds must fit an int)
    // become that limit: libcurl would refuse them and wait for ever.
    static constexpr int kMaxTimeout = 2147483;
    void CurlSetRxTxTo(int v) { m_iRxTxTo = v < 1 ? 1 : v > kMaxTimeout ? kMaxTimeout : v; }
    void CurlSetConnectTo(int v) { m_iConnectTo = v < 1 ? 1 : v > kMaxTimeout ? kMaxTimeout : v; }
    void CurlSetVerbose(int v) { m_iVerbose = v > 1 ? 1 : v; }
    void CurlSetFtpConnMode(int v) { m_iFtpConnMode = v ? 1 : 0; }
    void CurlSetSslVerifyPeer(int v) { m_iSslVerifyPeer = v ? 1 : 0; }
    void CurlSetSslVerifyHost(int v) { m_iSslVerifyHost = v ? 1 : 0; }
    void CurlSetFtpExplicitSSL(int v) { m_iFtpExplicitSSL = v ? 1 : 0; }
    void CurlSetToBuf(int v) { m_bToBuf = v ? 1 : 0; }
    void CurlSetCallbackData(unsigned long v) { m_ulCallbackData = v; }
    void CurlSetCallbackFunc(CurlStatusCallback fn) { m_pfnCallback = fn; }

    // buffers
    void CurlSetFromBufPtr(int flag, char* data, long long len);
    void CurlReleaseToBuf();
    // Hands the response buffer (new[]) to the caller, who frees it with
    // delete[], when little of it is unused; null otherwise (the buffer stays).
    char* CurlTakeToBuf();

    // URL building and parsing, text helpers
    int CurlBuildUrlRq(char* buf, int size);
    int CurlBuildUrlRqSimple(char* buf, int size);
    void CurlParseURL(const char* url);
    void CurlParseURLSimple(const char* url);
    static int CurlFindStringEndIdx(int end, const char* data, const char* pattern, int start);
    static int CurlContainsFilename(const char* name);
    static void CurlReplaceInvalidFilenameChars(char* name);
    static void CurlEscapeSpaces(char* text, int size);
    static void CurlRemoveTrailingLfCrSpacesCommas(char* buf, int len);
    static int CurlCountLeadingSpaces(const char* text);
    void CurlFtpGetReponseCode(const char* line, int len);
    // Copies text into out with the password of every URL user information
    // replaced by "****"; status reports go through it.
    static void CurlMaskUrlUserInfo(const char* text, char* out, size_t size);

    // request processing
    void CurlProcessRequest(const char* url, int type);
    void CurlIssueCallback(const char* text, xProgressValues* progress);
    virtual void CurlHttpParseContentType();
    void CurlHttpGetHtmlErrorMsg(char* buf, int len);

    // libcurl callbacks; the data pointer is the object
    static size_t CurlHttpWriteHeaderCallback(char* data, size_t size, size_t count, void* obj);
    static size_t CurlWriteDataCallback(char* data, size_t size, size_t count, void* obj);
    static size_t CurlHttpPutPostPushCallback(char* buffer, size_t size, size_t count, void* obj);
    static int CurlHttpPutPostSeekCallback(void* obj, curl_off_t offset, int origin);
    static int CurlHttpProgressCallback(void* obj, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                        curl_off_t ulnow);
    static int CurlHttpDebugCallback(CURL* handle, curl_infotype kind, char* data, size_t size, void* obj);

protected:
    void CurlExamineHeader();
    void CurlHttpParseRspHdr(const char* hdr);
    void CurlHttpExamineHeaderMsg();
    void CurlHttpParseError(const char* src, long long srcLen, char* dst, int len);
    int CurlGetRspValue(const char* hdr, int start, char** dst);
    void CurlBuildFileName(char** name);

    [[noreturn]] void CurlFail(const char* text);
    char* CurlRequestRspFileName() const;
    void CurlHttpBodyHtml(char* dst, int len);
    void CurlParseUrlCommon(const char* url, bool full);

    CurlStatusCallback m_pfnCallback;
    char* m_pszCallback;
    unsigned long m_ulCallbackData;
    xNodeStr_t* m_pHeaderHead;
    xNodeStr_t* m_pHeaderTail;
    curl_slist* m_pSlist;
    char* m_pszScheme;
    char* m_pszHost;
    char* m_pszPort;
    char* m_pszPath;
    char* m_pszQueryPrefix;
    char* m_pszQuery;
    char* m_pszQuerySuffix;
    char* m_pszProxy;
    char* m_pszProxyPort;
    char* m_pszUser;
    char* m_pszPasswd;
    char* m_pszUsrPwd;
    int m_iAuthent;
    char* m_pszProxyUser;
    char* m_pszProxyPasswd;
    char* m_pszProxyUsrPwd;
    char* m_pszFileToSend;
    int m_iProxyAuthent;
    int m_iEncode;
    int m_iFtpDirListType;
    int m_iFtpAscii;
    char* m_pszSslCAInfo;
    int m_iSslVerifyPeer;
    int m_iSslVerifyHost;
    int m_iFtpExplicitSSL;
    int m_iSslVersion;
    int m_iExtVers;
    int m_iFtpConnMode;
    char* m_pszFileNameHttpGetRsp;
    char* m_pszFileNameHttpPutPostRsp;
    char* m_pszFileNameFtpGetRsp;
    char* m_pszFileNameFtpRsp;
    char* m_pszRspStatusText;
    char* m_pszRspHdrContentType;
    char* m_pszRspParsedContentType;
    char m_szRspHdr[4096];
    char* m_pszResponseFilename;
    char m_szFtpRsp[128];
    int m_iResponseCode;
    int m_iRspHdrLen;
    int m_bChunked;
    int m_bRspHdrComplete;
    int m_iConnectTo;
    int m_iRxTxTo;
    int m_iRequestType;
    char m_szCurlErr[CURL_ERROR_SIZE + 1];
    char m_szMsg[1024];
    FILE* m_fpRsp;
    FILE* m_fpSend;
    long long m_llBytesToSend;
    long long m_llBytesSent;
    int m_iVerbose;
    int m_bCancel;
    int m_bSendShort;    // the file to send ended early or could not be read
    int m_bToBuf;
    long long m_llToBufLen;
    long long m_llToBufSize;
    char* m_pToBuf;
    // Faults a large response buffer in ahead of the body on a thread of its
    // own; stopped before the buffer is freed or the request returns.
    struct Prefault;
    Prefault* m_pPrefault = nullptr;
    void CurlStopPrefault();
    int m_bFromBuf;
    long long m_llFromBufLen;
    char* m_pFromBuf;

    // response bookkeeping
    int m_bRspFileOpened;  // an output file was opened for the current response
    int m_bRspHdrParsed;   // the header was parsed at the first body bytes
    int m_bFtpViaHttp;     // an FTP request answered by an HTTP proxy
    int m_bRspFileRefused; // the response file was refused when the body began
};
