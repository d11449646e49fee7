// Request processing on the shared easy handle and the libcurl callbacks.
#include <fcntl.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "netfetch/CCurl.h"

namespace {

// Null and empty mean "not set" alike throughout the checks below.
bool IsSet(const char* s) { return s && *s; }

// Large response buffers are filled front to back at once: huge pages spare
// most of the page faults.
void AdviseLarge(char* p, long long size) {
    // Only whole 2 MiB pages inside the buffer are advised, so neighbouring memory is not touched.
    // A buffer of 8 MiB at address 3 MiB ends at 11 MiB and gets the range from 4 to 10 MiB.
    // Smaller buffers are left alone, and a failure of madvise is ignored because it is only a
    // hint.
    constexpr uintptr_t kHuge = 2u << 20;
    if (size < static_cast<long long>(4 * kHuge)) return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size)) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

#ifndef MADV_POPULATE_WRITE
// For system headers that lack the name. A kernel that does not know the value returns an error,
// and the helper thread then stops.
#define MADV_POPULATE_WRITE 23
#endif

// Below this a buffer's pages are left to the writer.
constexpr long long kPrefaultMin = 64LL << 20;
// The stop flag is read between steps, so this bounds how long CurlStopPrefault may have to wait.
constexpr size_t kPrefaultStep = 8u << 20;

// Largest declared body length that sizes the response buffer up front.
constexpr curl_off_t kMaxPreallocation = 4LL << 30;

// Request types carry their scheme as a bit, so these tests hold for every operation of that
// scheme.
bool IsHttp(int type) { return (type & SCHEME_HTTP) != 0; }
bool IsFtp(int type) { return (type & SCHEME_FTP) != 0; }

CurlInterruptPoll g_pfnInterruptPoll = nullptr;

// Output files are created with an explicit mode and closed on exec. Their
// name was removed just before: a link that appears there meanwhile is not
// followed.
FILE* OpenOutput(const char* name) {
    if (!IsSet(name)) return nullptr;
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    FILE* fp = fdopen(fd, "w+b");
    // fdopen takes over the descriptor only when it succeeds.
    if (!fp) close(fd);
    return fp;
}

// True when the link name points into a proc file system (/dev/stdout
// points to /proc/self/fd/1).
bool LinksIntoProc(const char* name) {
    char target[4096];
    ssize_t n = readlink(name, target, sizeof target - 1);
    if (n <= 0) return false;
    // readlink does not terminate the text; one byte was kept free for that.
    target[n] = 0;
    std::string dir = target;
    // A relative target counts from the directory of the link: "out/a" pointing to "../b" becomes
    // "out/../b".
    if (dir[0] != '/') {
        const char* slash = strrchr(name, '/');
        dir = (slash ? std::string(name, slash - name + 1) : std::string("./")) + dir;
    }
    // The directory is examined, not the target, since following /proc/self/fd/1 would lead to
    // whatever is open there. A slash is present in both cases above, so rfind finds one.
    dir.erase(dir.rfind('/') + 1);
    struct statfs fs;
    return statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// An existing answer file must be a regular file or a link, which is
// replaced: a device, FIFO, socket or directory is never removed, nor a link
// standing for one or for a descriptor of a process (/dev/stdout), which
// would break it for everyone using it.
bool NotRegularAnswer(const char* name) {
    // lstat looks at the link itself. A name that does not exist is acceptable, since there is
    // nothing to destroy.
    struct stat st;
    if (!IsSet(name) || lstat(name, &st) != 0 || S_ISREG(st.st_mode)) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    struct stat target;
    // stat follows the whole chain of links. A link whose target is missing may be replaced unless
    // it leads into proc.
    return (stat(name, &target) == 0 && !S_ISREG(target.st_mode)) || LinksIntoProc(name);
}

// True when name, links followed, is the file open as fd.
bool IsOpenFile(const char* name, int fd) {
    // Device and inode together identify a file, so another path or a hard link to it is
    // recognised too.
    struct stat a, b;
    return IsSet(name) && fd >= 0 && stat(name, &a) == 0 && fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The value of every Authorization, Proxy-Authorization or PASS line is left out.
void MaskCredentials(std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        size_t valueStart = std::string::npos;
        // Taken anew for each line, because replace may move the text.
        const char* line = text.c_str() + pos;
        size_t len = eol - pos;
        if (len >= 14 && strncasecmp(line, "Authorization:", 14) == 0)
            valueStart = pos + 14;
        else if (len >= 20 && strncasecmp(line, "Proxy-Authorization:", 20) == 0)
            valueStart = pos + 20;
        else if (len >= 4 && strncasecmp(line, "PASS", 4) == 0 &&
                 (len == 4 || line[4] == ' ' || line[4] == '\r'))
            valueStart = pos + 4;
        if (valueStart != std::string::npos) {
            size_t valueEnd = eol;
            // The carriage return is kept outside the masked value, so the line keeps its ending.
            if (valueEnd > valueStart && text[valueEnd - 1] == '\r') --valueEnd;
            if (valueEnd > valueStart) {
                text.replace(valueStart, valueEnd - valueStart, " ****");
                // The mask is five characters long, so the line end moves. In "PASS abc\r\n" the
                // value runs from 4 to 8 and the line feed is at 9; afterwards it is at 4 + 5 + 1
                // = 10.
                eol = valueStart + 5 + (eol - valueEnd);
            }
        }
        pos = eol + 1;
    }
}

// No exception may cross libcurl's C frames: a failure inside a callback is
// reported and turned into the callback's abort value.
template <class R, class F>
R Guarded(CCurl* self, R failValue, F&& body) {
    // failValue must be the value by which the particular libcurl callback signals failure. The
    // user's callback may throw as well, so reporting has its own try block and a second failure
    // is dropped.
    const char* text = nullptr;
    try {
        return body();
    } catch (const CCurlException& e) {
        text = e.ErrMsg();
        try {
            self->CurlIssueCallback(text, nullptr);
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
        try {
            self->CurlIssueCallback("Error: failed to allocate memory", nullptr);
        } catch (const std::exception&) {
        }
    }
    return failValue;
}

}  // namespace

// The kernel clears every fresh page of a response buffer as it is first
// written, which costs as much as the transfer itself. A second thread has
// the pages made ready ahead of the body (MADV_POPULATE_WRITE never changes
// their content), so the clearing runs beside the transfer, not after it.
struct CCurl::Prefault {
    // The thread reads this flag through a pointer to the structure, so the structure may be
    // deleted only after the join.
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Returns once the thread has ended, so that the buffer can be freed or handed over afterwards.
// Without a thread it does nothing, which lets several clean-up paths call it.
void CCurl::CurlStopPrefault() {
    if (!m_pPrefault) return;
    m_pPrefault->stop = true;
    if (m_pPrefault->thread.joinable()) m_pPrefault->thread.join();
    delete m_pPrefault;
    m_pPrefault = nullptr;
}


// Does nothing unless both the function and its name string are set. User information in URLs is
// masked before the text leaves the object. A return of 0 asks for cancellation, for plain
// messages as well as progress reports; the request is stopped later, by the progress callback.
void CCurl::CurlIssueCallback(const char* text, xProgressValues* progress) {
    if (!m_pfnCallback || !m_pszCallback) return;
    char masked[2048];
    CurlMaskUrlUserInfo(text, masked, sizeof masked);
    if (m_pfnCallback(m_pszCallback, m_ulCallbackData, masked, progress) == 0) m_bCancel = 1;
}

// Does not return. The checks in CurlProcessRequest rely on that and carry on without an else.
void CCurl::CurlFail(const char* text) {
    CurlIssueCallback(text, nullptr);
    throw CCurlException(text);
}

// FTP uploads, listings and commands share the last name. The pointer still belongs to the object,
// may be null, and becomes invalid when CurlBuildFileName extends the name.
char* CCurl::CurlRequestRspFileName() const {
    switch (m_iRequestType) {
        case RQ_HTTP_GET:
            return m_pszFileNameHttpGetRsp;
        case RQ_HTTP_PUT:
        case RQ_HTTP_POST:
            return m_pszFileNameHttpPutPostRsp;
        case RQ_FTP_GET:
            return m_pszFileNameFtpGetRsp;
        default:
            return m_pszFileNameFtpRsp;
    }
}

// Checks the arguments, clears the old response, sets up the shared handle, runs the transfer and
// then judges the outcome. Failure is reported to the callback and thrown, while a normal return
// means success. The exception is an FTP command: if the server or the transfer fails, it returns
// normally and m_iResponseCode tells the result.
void CCurl::CurlProcessRequest(const char* url, int type) {
    m_iRequestType = type;
    if (!url) CurlFail("Error: Url request ptr is null.");
    if (!*url) CurlFail("Error: Url request is empty.");
    // The URL is copied into a buffer of 4096 bytes below, null included.
    if (strlen(url) >= 4096) CurlFail("Error: Unable to handle to request because it is too long");
    if (m_bToBuf && type != RQ_HTTP_GET && type != RQ_FTP_GET && type != RQ_FTP_DIR && type != RQ_FTP_CMD)
        CurlFail(
            "Error: Writing to a buffer is only supported for Http Get and Ftp Get and FTP Dir operations.");
    if (type == RQ_HTTP_GET && !m_bToBuf && !IsSet(m_pszFileNameHttpGetRsp))
        CurlFail("Error: Http Filename for Get Response is not set.");
    if (type == RQ_HTTP_PUT && !IsSet(m_pszFileNameHttpPutPostRsp))
        CurlFail("Error: Http Filename for Put Response is not set.");
    if (type == RQ_HTTP_POST && !IsSet(m_pszFileNameHttpPutPostRsp))
        CurlFail("Error: Http Filename for Put Post Response is not set.");
    if (type == RQ_FTP_GET && !m_bToBuf && !IsSet(m_pszFileNameFtpGetRsp))
        CurlFail("Error: Ftp Filename for Get Response is not set.");
    if ((type == RQ_FTP_PUT || type == RQ_FTP_CMD) && !IsSet(m_pszFileNameFtpRsp))
        CurlFail("Error: Ftp Filename for Put/Cmd Response is not set.");
    if (strpbrk(url, "\r\n")) CurlFail("Error: Url request must not contain a carriage return or line feed.");
    // FTP paths are percent-decoded before they go into commands, so an encoded line break would
    // end one command and start another. strcasestr also catches "%0D" and "%0A".
    if (IsFtp(type) && (strcasestr(url, "%0d") || strcasestr(url, "%0a")))
        CurlFail("Error: Ftp path must not contain an encoded carriage return or line feed.");
    if (m_iSslVersion == 2 || m_iSslVersion == 3)
        CurlFail("Error: SSL versions 2 and 3 are insecure and not supported. Use SSL Version 0 or 1.");
    if (IsSet(m_pszSslCAInfo) && m_pszSslCAInfo[0] != '/') {
        char msg[1024];
        snprintf(msg, sizeof msg, "Error: The SSL certificate file must be given as an absolute path: %.900s",
                 m_pszSslCAInfo);
        CurlFail(msg);
    }

    // The answer of a command request is never written to its file, and an
    // FTP upload gets one only from an HTTP proxy. A GET name that may still
    // gain its content type's extension is checked when the body arrives,
    // under the name it then has.
    const bool answered = !m_bToBuf && type != RQ_FTP_CMD && (type != RQ_FTP_PUT || IsSet(m_pszProxy));
    // Null when this request writes no answer file; the tests for special files and for the file
    // to send then both say no.
    const char* answer = answered ? CurlRequestRspFileName() : nullptr;
    if (NotRegularAnswer(answer) && !(type == RQ_HTTP_GET && m_iExtVers == 0)) {
        char msg[1024];
        snprintf(msg, sizeof msg, "Error: The response file exists and is not a regular file: %.900s", answer);
        CurlFail(msg);
    }
    // A bad proxy port matters only when a proxy is in use, so it is not an error without one.
    if (IsSet(m_pszProxy) && CurlProxyPortValue() == 0) {
        char msg[1024];
        snprintf(msg, sizeof msg, "Error: CurlSetProxyPort failed to convert port value from string to integer:  %.900s",
                 m_pszProxyPort ? m_pszProxyPort : "");
        CurlFail(msg);
    }

    char work[4096];
    snprintf(work, sizeof work, "%s", url);
    if (IsHttp(type)) {
        size_t spaces = 0;
        // Each blank grows to three characters when escaped. A URL of 4000 characters with 47
        // blanks needs 4094 and passes; with 48 it needs 4096 and is refused.
        for (const char* p = work; *p; ++p) spaces += (*p == ' ');
        // Escaping must not cut the URL short.
        if (strlen(work) + 2 * spaces > 4094)
            CurlFail("Error: Unable to handle to request because it is too long");
        CurlEscapeSpaces(work, sizeof work);
    }

    // Comes after the argument checks, so a request refused by them leaves the previous response
    // readable.
    CurlResponseReset();
    CURL* h = g_pHCurl;
    if (!h) {
        m_iResponseCode = CURLE_FAILED_INIT;
        CurlFail("Error: libcurl could not be initialised, Curl Error Code = 2.");
    }
    // Drops the options of the previous request, which may have come from another object, but
    // keeps open connections for reuse.
    curl_easy_reset(h);

    // Every option is checked: a value libcurl refuses would otherwise leave
    // its default in force (another port, no time-out).
    auto setopt = [&](CURLoption opt, auto value, const char* name) {
        CURLcode rc = curl_easy_setopt(h, opt, value);
        if (rc == CURLE_OK) return;
        // CurlFail leaves the function by exception and would skip the close at the end, so the
        // upload file is closed here.
        if (m_fpSend) {
            fclose(m_fpSend);
            m_fpSend = nullptr;
        }
        char msg[512];
        snprintf(msg, sizeof msg, "Error: libcurl refused the option %s of this request: %s", name,
                 curl_easy_strerror(rc));
        CurlFail(msg);
    };
// The option's own name goes into the message as text. curl_easy_setopt takes variable arguments
// and cannot convert them, so number options must be passed as long, hence the L suffixes and
// casts.
#define NF_SETOPT(opt, value) setopt(opt, value, #opt)
    NF_SETOPT(CURLOPT_ERRORBUFFER, m_szCurlErr);
    // An HTTP error status must not end the transfer: the body of the error page is wanted for the
    // message built afterwards.
    NF_SETOPT(CURLOPT_FAILONERROR, 0L);
    NF_SETOPT(CURLOPT_AUTOREFERER, 1L);
    NF_SETOPT(CURLOPT_FOLLOWLOCATION, 1L);
    NF_SETOPT(CURLOPT_MAXREDIRS, 20L);
    // Whatever the server answers, a redirect may lead only to HTTP or HTTPS, not to files or
    // other protocols.
    NF_SETOPT(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    NF_SETOPT(CURLOPT_PROTOCOLS_STR, IsHttp(type) ? "http,https" : "ftp,ftps");
    // libcurl wants 2 for checking the host name, so the flag value 1 is translated.
    NF_SETOPT(CURLOPT_SSL_VERIFYHOST, m_iSslVerifyHost ? 2L : 0L);
    NF_SETOPT(CURLOPT_SSL_VERIFYPEER, static_cast<long>(m_iSslVerifyPeer));
    NF_SETOPT(CURLOPT_SSLVERSION, static_cast<long>(m_iSslVersion));
    if (IsFtp(type)) {
        NF_SETOPT(CURLOPT_TRANSFERTEXT, static_cast<long>(m_iFtpAscii));
        // Either the ftps scheme or the explicit setting demands TLS for control and data
        // connections; libcurl then fails if the server does not offer it.
        if ((m_pszScheme && strcasecmp(m_pszScheme, "ftps") == 0) || m_iFtpExplicitSSL)
            NF_SETOPT(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (m_pszUsrPwd) NF_SETOPT(CURLOPT_USERPWD, m_pszUsrPwd);
        NF_SETOPT(CURLOPT_FTP_USE_EPSV, 0L);
        // Mode 1 has the server connect back to this machine's default address; a null pointer
        // selects passive mode.
        NF_SETOPT(CURLOPT_FTPPORT, m_iFtpConnMode == 1 ? "-" : static_cast<const char*>(nullptr));
        if (type == RQ_FTP_PUT) NF_SETOPT(CURLOPT_FTP_CREATE_MISSING_DIRS, 1L);
        if (type == RQ_FTP_DIR) NF_SETOPT(CURLOPT_DIRLISTONLY, static_cast<long>(m_iFtpDirListType));
        // A command request transfers no file or listing, only the commands given to
        // CURLOPT_QUOTE.
        if (type == RQ_FTP_CMD) NF_SETOPT(CURLOPT_NOBODY, 1L);
    }
    NF_SETOPT(CURLOPT_URL, work);
    if (IsSet(m_pszSslCAInfo)) NF_SETOPT(CURLOPT_CAINFO, m_pszSslCAInfo);
    NF_SETOPT(CURLOPT_HEADERFUNCTION, CurlHttpWriteHeaderCallback);
    NF_SETOPT(CURLOPT_HEADERDATA, static_cast<void*>(this));
    NF_SETOPT(CURLOPT_XFERINFOFUNCTION, CurlHttpProgressCallback);
    NF_SETOPT(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    // Turns the progress callback on, which libcurl leaves off by default. Cancellation and the
    // interrupt poll depend on it.
    NF_SETOPT(CURLOPT_NOPROGRESS, 0L);
    // Keeps libcurl from using signals for its time-outs, which is required in programs with
    // several threads.
    NF_SETOPT(CURLOPT_NOSIGNAL, 1L);
    // Large reads: a big body reaches the write callback in few calls.
    NF_SETOPT(CURLOPT_BUFFERSIZE, 512L * 1024);
    // Limits the whole request, not a period of silence, so a slow but steady transfer can run
    // into it.
    NF_SETOPT(CURLOPT_TIMEOUT, static_cast<long>(m_iRxTxTo));
    NF_SETOPT(CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_iConnectTo));
    if (m_iVerbose) {
        NF_SETOPT(CURLOPT_VERBOSE, 1L);
        NF_SETOPT(CURLOPT_DEBUGFUNCTION, CurlHttpDebugCallback);
        NF_SETOPT(CURLOPT_DEBUGDATA, static_cast<void*>(this));
    }
    NF_SETOPT(CURLOPT_PROXY, "");
    if (IsSet(m_pszProxy)) {
        NF_SETOPT(CURLOPT_PROXY, m_pszProxy);
        NF_SETOPT(CURLOPT_PROXYPORT, CurlProxyPortValue());
        // An HTTP proxy answers FTP requests itself and drops quote commands:
        // commands go through a tunnel to the FTP server.
        if (type == RQ_FTP_CMD) {
            NF_SETOPT(CURLOPT_HTTPPROXYTUNNEL, 1L);
            NF_SETOPT(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        }
    }
    NF_SETOPT(CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    if (m_iEncode == 1)
        NF_SETOPT(CURLOPT_ACCEPT_ENCODING, "deflate");
    else if (m_iEncode == 2)
        NF_SETOPT(CURLOPT_ACCEPT_ENCODING, "gzip");
    else if (m_iEncode == 3)
        NF_SETOPT(CURLOPT_ACCEPT_ENCODING, "");
    // Indexed by the values CurlSetAuthent and CurlSetProxyAuthent accept. With both bits set
    // libcurl chooses from what the server offers, which can cost an extra round trip.
    static const long kAuth[4] = {CURLAUTH_NONE, CURLAUTH_BASIC, CURLAUTH_DIGEST,
                                  CURLAUTH_BASIC | CURLAUTH_DIGEST};
    if (IsHttp(type) && m_pszUsrPwd && m_iAuthent != 0) {
        NF_SETOPT(CURLOPT_HTTPAUTH, kAuth[m_iAuthent & 3]);
        NF_SETOPT(CURLOPT_USERPWD, m_pszUsrPwd);
    }
    // Proxy credentials go to the proxy whatever the scheme: an FTP request
    // through an HTTP proxy is an HTTP request to it.
    if (m_pszProxyUsrPwd && m_iProxyAuthent != 0) {
        NF_SETOPT(CURLOPT_PROXYAUTH, kAuth[m_iProxyAuthent & 3]);
        NF_SETOPT(CURLOPT_PROXYUSERPWD, m_pszProxyUsrPwd);
    }
    // The list of the previous request. curl_easy_reset above has already removed the handle's
    // pointer to it, so it can go.
    if (m_pSlist) {
        curl_slist_free_all(m_pSlist);
        m_pSlist = nullptr;
    }
    for (xNodeStr_t* n = m_pHeaderHead; n; n = n->next) {
        if (!n->text) continue;
        // On failure the list built so far stays valid in m_pSlist, and CurlCleanup or the next
        // request frees it.
        curl_slist* next = curl_slist_append(m_pSlist, n->text);
        if (!next) CurlFail("Error: failed to allocate memory");
        m_pSlist = next;
    }
    if (m_pSlist) {
        // The same stored lines are HTTP headers for one scheme and FTP commands for the other.
        // FTP transfers and listings ignore them.
        if (type == RQ_HTTP_GET || type == RQ_HTTP_PUT || type == RQ_HTTP_POST)
            NF_SETOPT(CURLOPT_HTTPHEADER, m_pSlist);
        else if (type == RQ_FTP_CMD)
            NF_SETOPT(CURLOPT_QUOTE, m_pSlist);
    }
    NF_SETOPT(CURLOPT_WRITEFUNCTION, CurlWriteDataCallback);
    NF_SETOPT(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (type == RQ_HTTP_GET) NF_SETOPT(CURLOPT_HTTPGET, 1L);
    if (type == RQ_HTTP_PUT || type == RQ_HTTP_POST || type == RQ_FTP_PUT) {
        m_llBytesToSend = 0;
        m_llBytesSent = 0;
        if (IsSet(m_pszFileToSend)) {
            // Opened without waiting (a FIFO would block here) and refused
            // unless it is a regular file: a directory or device announces a
            // size it never delivers, and both ends would wait for TIMEOUT.
            int fd = open(m_pszFileToSend, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // From here on the stream owns the descriptor, so fclose is enough on the error paths
            // below.
            m_fpSend = fd >= 0 ? fdopen(fd, "rb") : nullptr;
            if (!m_fpSend) {
                if (fd >= 0) close(fd);
                char msg[1024];
                snprintf(
                    msg, sizeof msg,
                    "Error: The file to send (http put/post) to the remote server failed to open: %.511s",
                    m_pszFileToSend);
                CurlFail(msg);
            }
            struct stat st;
            if (fstat(fd, &st) != 0) {
                fclose(m_fpSend);
                m_fpSend = nullptr;
                char msg[1024];
                snprintf(msg, sizeof msg,
                         "Error: Failed to get file stats on file to send (http put/post) to the remote "
                         "server: %.511s",
                         m_pszFileToSend);
                CurlFail(msg);
            }
            if (!S_ISREG(st.st_mode)) {
                fclose(m_fpSend);
                m_fpSend = nullptr;
                char msg[1024];
                snprintf(msg, sizeof msg,
                         "Error: The file to send (http put/post) to the remote server is not a regular file: %.511s",
                         m_pszFileToSend);
                CurlFail(msg);
            }
            // The answer would replace the file being sent.
            if (!m_bFromBuf && IsOpenFile(answer, fd)) {
                fclose(m_fpSend);
                m_fpSend = nullptr;
                char msg[1024];
                snprintf(msg, sizeof msg, "Error: The response file is the file to send: %.900s", answer);
                CurlFail(msg);
            }
            // The non-blocking flag was only needed for the open; reading goes back to the normal
            // mode.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            m_llBytesToSend = st.st_size;
        }
        // The buffer takes precedence over a file opened above, and the read callback makes the
        // same choice.
        if (m_bFromBuf) m_llBytesToSend = m_llFromBufLen;
        NF_SETOPT(CURLOPT_READFUNCTION, CurlHttpPutPostPushCallback);
        NF_SETOPT(CURLOPT_READDATA, static_cast<void*>(this));
        // Authentication and redirects may need the body again.
        NF_SETOPT(CURLOPT_SEEKFUNCTION, CurlHttpPutPostSeekCallback);
        NF_SETOPT(CURLOPT_SEEKDATA, static_cast<void*>(this));
    }
    if (type == RQ_HTTP_POST) {
        NF_SETOPT(CURLOPT_POST, 1L);
        // Announces the length in advance. The body itself comes from the read callback, as no
        // post fields are set.
        NF_SETOPT(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_llBytesToSend));
    }
    if (type == RQ_HTTP_PUT || type == RQ_FTP_PUT) {
        NF_SETOPT(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m_llBytesToSend));
        // Makes libcurl send a PUT over HTTP and store the file over FTP.
        NF_SETOPT(CURLOPT_UPLOAD, 1L);
    }
#undef NF_SETOPT

    // Blocks until the transfer is over; the callbacks below run inside this call.
    CURLcode res = curl_easy_perform(h);
    // The thread must be gone before the buffer is released or taken by the caller.
    CurlStopPrefault();

    // Header lines and FTP commands serve one transfer. A request refused before this point leaves
    // them in place.
    CurlResetHeaders();
    bool wrote = m_bRspFileOpened != 0;
    if (m_fpRsp) {
        // fclose writes out what is still buffered, so a full disk may show only here. An earlier
        // transfer error is kept, as it is the cause.
        if (fclose(m_fpRsp) != 0 && res == CURLE_OK) {
            // Data still buffered could not be written: the file is incomplete.
            snprintf(m_szMsg, sizeof m_szMsg, "Error: Failed to write the data into file, (%.900s)",
                     CurlRequestRspFileName() ? CurlRequestRspFileName() : "");
            CurlIssueCallback(m_szMsg, nullptr);
            snprintf(m_szCurlErr, sizeof m_szCurlErr, "%s", strerror(errno));
            res = CURLE_WRITE_ERROR;
        }
        m_fpRsp = nullptr;
    }
    // Null names tell the caller that there is no answer file. The unlink steps further down then
    // find no name either.
    if (!wrote) {
        CurlCleanUpCharArray(&m_pszFileNameHttpGetRsp);
        CurlCleanUpCharArray(&m_pszFileNameHttpPutPostRsp);
        CurlCleanUpCharArray(&m_pszFileNameFtpGetRsp);
        CurlCleanUpCharArray(&m_pszFileNameFtpRsp);
    }
    if (m_fpSend) {
        fclose(m_fpSend);
        m_fpSend = nullptr;
    }

    if (res == CURLE_OK && IsHttp(type)) {
        // Without a body the write callback has not examined the header, so it is parsed here.
        if (!m_bRspHdrParsed && m_szRspHdr[0]) CurlHttpParseRspHdr(m_szRspHdr);
        // The status comes from libcurl, whatever form the status line had.
        long code = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
            m_iResponseCode = static_cast<int>(code);
        // Must come before the buffer is released, because the error text is looked up in the
        // body. It leaves the message in m_szMsg for the exception below.
        CurlHttpExamineHeaderMsg();
        // Redirects have been followed by now, so a remaining 3xx status such as 304 also counts
        // as a failure.
        if (m_iResponseCode < 200 || m_iResponseCode > 299) {
            CurlReleaseToBuf();
            const char* first = type == RQ_HTTP_GET   ? "Error: Http Get Request Failed. Error = "
                                : type == RQ_HTTP_PUT ? "Error: Http Put Request Failed. Error = "
                                                      : "Error: Http Post Request Failed. Error = ";
            if (wrote) {
                const char* fmt =
                    type == RQ_HTTP_GET   ? "http: Error: Http Get Request Failed. see file: (%.900s)"
                    : type == RQ_HTTP_PUT ? "http: Error: Http Put Request Failed. see file: (%.900s)"
                                          : "http: Error: Http Post Request Failed. see file: (%.900s)";
                const char* name =
                    type == RQ_HTTP_GET ? m_pszFileNameHttpGetRsp : m_pszFileNameHttpPutPostRsp;
                // The error page stays on disk, and its name is kept so that
                // CurlHttpGetHtmlErrorMsg can read it later.
                CurlStringHandler(&m_pszResponseFilename, name);
                char see[1024];
                snprintf(see, sizeof see, fmt, name ? name : "");
                CurlIssueCallback(see, nullptr);
            }
            throw CCurlException(first, m_szMsg);
        }
        return;
    }
    if (res == CURLE_OK && m_bFtpViaHttp) {
        // An HTTP proxy answered the FTP request: its status is judged as an
        // HTTP server's, and a refusal keeps nothing of its answer.
        if (!m_bRspHdrParsed && m_szRspHdr[0]) CurlHttpParseRspHdr(m_szRspHdr);
        long code = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
            m_iResponseCode = static_cast<int>(code);
        if (m_iResponseCode >= 200 && m_iResponseCode <= 299) return;
        // Reads the answer for its message, so it has to run before the buffer and the file are
        // discarded.
        CurlHttpExamineHeaderMsg();
        CurlReleaseToBuf();
        if (wrote) {
            char* name = CurlRequestRspFileName();
            if (IsSet(name)) unlink(name);
            CurlCleanUpCharArray(&m_pszFileNameHttpGetRsp);
            CurlCleanUpCharArray(&m_pszFileNameHttpPutPostRsp);
            CurlCleanUpCharArray(&m_pszFileNameFtpGetRsp);
            CurlCleanUpCharArray(&m_pszFileNameFtpRsp);
        }
        if (type == RQ_FTP_CMD) return;
        const char* first = type == RQ_FTP_GET   ? "Error: Ftp Get Request Failed. Error = "
                            : type == RQ_FTP_PUT ? "Error: Ftp Put Request Failed. Error = "
                                                 : "Error: Ftp Dir Request Failed. Error = ";
        throw CCurlException(first, m_szMsg);
    }
    // An FTP request answered by the FTP server itself ends here when it succeeds.
    if (res == CURLE_OK) return;

    CurlReleaseToBuf();
    // After a failed transfer this is a libcurl error code and not a server status, for example 28
    // for a time-out.
    m_iResponseCode = static_cast<int>(res);
    // m_szMsg still holds the refusal, so it is thrown as it is and not announced a second time.
    if (m_bRspFileRefused) throw CCurlException(m_szMsg);  // reported when it was refused
    // A failed read and a cancellation both end with this libcurl code; m_bSendShort tells them
    // apart, so this test has to come first.
    if (res == CURLE_ABORTED_BY_CALLBACK && m_bSendShort) {
        // The body announced was not sent whole: the peer must not take a
        // part for the file.
        char text[1024];
        snprintf(text, sizeof text,
                 "Error: The file to send (http put/post) to the remote server %s during the upload: %.511s",
                 m_bSendShort == 2 ? "could not be read" : "became shorter", m_pszFileToSend ? m_pszFileToSend : "");
        CurlIssueCallback(text, nullptr);
        char* name = CurlRequestRspFileName();
        if (IsSet(name)) unlink(name);
        throw CCurlException(text);
    }
    if (res == CURLE_ABORTED_BY_CALLBACK) {
        CurlIssueCallback("Cancel Request Detected...Operation Cancelled.", nullptr);
        throw CCurlException("Cancel request detected...Operation canceled.");
    }
    // Commands do not throw for transfer errors: the caller looks at m_iResponseCode.
    if (type == RQ_FTP_CMD) return;
    // libcurl does not fill the error buffer for every failure, so the general text of the code
    // stands in.
    if (!m_szCurlErr[0]) snprintf(m_szCurlErr, sizeof m_szCurlErr, "%s", curl_easy_strerror(res));
    const char* fmt;
    switch (type) {
        case RQ_HTTP_GET:
            fmt = "Error: Http Get Request Failed. Error = %s, Curl Error Code = %d.";
            break;
        case RQ_HTTP_PUT:
            fmt = "Error: Http Put Request Failed. Error = %s, Curl Error Code = %d.";
            break;
        case RQ_HTTP_POST:
            fmt = "Error: Http Post Request Failed. Error = %s, Curl Error Code = %d.";
            break;
        case RQ_FTP_GET:
            fmt = "Error: Ftp Get Request Failed. Error = %s, Curl Error Code = %d. Last Ftp Response = %s";
            break;
        case RQ_FTP_PUT:
            fmt = "Error: Ftp Put Request Failed. Error = %s, Curl Error Code = %d. Last Ftp Response = %s";
            break;
        default:
            fmt = "Error: Ftp Dir Request Failed. Error = %s, Curl Error Code = %d. Last Ftp Response = %s";
            break;
    }
    char text[512];
    // The HTTP formats use two of the three arguments; printf functions ignore the surplus one.
    snprintf(text, sizeof text, fmt, m_szCurlErr, static_cast<int>(res), m_szFtpRsp);
    CurlIssueCallback(text, nullptr);
    char* name = CurlRequestRspFileName();
    if (IsSet(name)) unlink(name);
    throw CCurlException(text);
}

// Collects the header block in m_szRspHdr line by line, for HTTP and FTP alike. Returning n
// accepts the line, and any other value makes libcurl stop the transfer.
size_t CCurl::CurlHttpWriteHeaderCallback(char* data, size_t size, size_t count, void* obj) {
    CCurl* self = static_cast<CCurl*>(obj);
    return Guarded<size_t>(self, 0, [&]() -> size_t {
        size_t n = size * count;
        // The data is not null-terminated, so the length is tested before the comparison.
        bool statusLine = n >= 5 && strncmp(data, "HTTP/", 5) == 0;
        // An HTTP proxy answers an FTP request with HTTP header blocks.
        bool http = IsHttp(self->m_iRequestType) || self->m_bFtpViaHttp || statusLine;
        // A new header block (redirect, interim reply) starts with a status line;
        // trailer lines after a chunked body do not. Only the last block and its
        // body count, and the upload under way goes on.
        if (http && self->m_bRspHdrComplete && statusLine) {
            self->m_bRspHdrComplete = 0;
            // A body written for the earlier block, such as the page of a redirect, is closed and
            // removed, so that it does not mix with the final one.
            if (self->m_fpRsp) {
                fclose(self->m_fpRsp);
                self->m_fpRsp = nullptr;
                char* name = self->CurlRequestRspFileName();
                if (IsSet(name)) unlink(name);
            }
            // CurlResponseReset clears this pointer, but the upload still needs its file.
            FILE* send = self->m_fpSend;
            self->CurlResponseReset();
            self->m_fpSend = send;
        }
        // Set after the reset above, which clears the flag.
        if (http && IsFtp(self->m_iRequestType)) self->m_bFtpViaHttp = 1;
        if (self->m_bCancel) return n;
        size_t stored = n;
        // At most 4095 bytes are kept, which leaves the last place for the null. With 4090 stored,
        // a line of 20 bytes adds 5. The line still counts as accepted, so a long header does not
        // stop the transfer.
        if (static_cast<size_t>(self->m_iRspHdrLen) + n > 4095) {
            self->CurlIssueCallback("http: Response Header truncated.", nullptr);
            stored = self->m_iRspHdrLen < 4095 ? 4095 - self->m_iRspHdrLen : 0;
        }
        memcpy(self->m_szRspHdr + self->m_iRspHdrLen, data, stored);
        self->m_iRspHdrLen += static_cast<int>(stored);
        if (http) {
            // Tested on the line itself, because after truncation the stored text may lack its
            // end.
            bool blankLine = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
            if (blankLine || CurlFindStringEndIdx(4096, self->m_szRspHdr, "\r\n\r\n", 0) > 0)
                self->m_bRspHdrComplete = 1;
        } else {
            self->CurlFtpGetReponseCode(data, static_cast<int>(n));
            // A server that answers 500 to the request for TLS does not support it, so the
            // transfer is stopped instead of going on without encryption.
            if (self->m_iResponseCode == 500 && self->m_iFtpExplicitSSL &&
                CurlFindStringEndIdx(static_cast<int>(strlen(self->m_szFtpRsp)), self->m_szFtpRsp, "auth",
                                     0) > 0) {
                self->CurlIssueCallback("ftp: Aborting because ssl is not supported by ftp server.", nullptr);
                return n + 1;
            }
        }
        return n;
    });
}

// Sends the body to the file or into the buffer. A return value other than n ends the transfer
// with an error.
size_t CCurl::CurlWriteDataCallback(char* data, size_t size, size_t count, void* obj) {
    CCurl* self = static_cast<CCurl*>(obj);
    return Guarded<size_t>(self, 0, [&]() -> size_t {
        size_t n = size * count;
        // After a cancellation the data is dropped but accepted; the progress callback is what
        // ends the request.
        if (self->m_bCancel) return n;
        // The first body data opens the file or creates the buffer. The header block is complete
        // by then, so its content type and length can be used.
        if (!self->m_fpRsp && !self->m_pToBuf) self->CurlExamineHeader();
        if (!self->m_bToBuf) {
            if (!self->m_fpRsp) return 0;
            size_t written = fwrite(data, 1, n, self->m_fpRsp);
            if (written < n) {
                char* name = self->CurlRequestRspFileName();
                snprintf(self->m_szMsg, sizeof self->m_szMsg,
                         "Error: Failed to write the data into file, (%.900s)", name ? name : "");
                self->CurlIssueCallback(self->m_szMsg, nullptr);
            }
            return written;
        }
        if (!self->m_pToBuf) return 0;
        // Includes the null after the body. With a buffer of 16384, 16000 bytes stored and 1000
        // arriving, 17001 are needed and the size doubles to 32768.
        long long need = self->m_llToBufLen + static_cast<long long>(n) + 1;
        if (need > self->m_llToBufSize) {
            // Geometric growth keeps large downloads linear.
            long long cap = self->m_llToBufSize * 2;
            if (cap < need) cap = need;
            char* grown = new (std::nothrow) char[cap];
            if (!grown) {
                snprintf(self->m_szMsg, sizeof self->m_szMsg, "Error: failed to allocate memory");
                self->CurlIssueCallback(self->m_szMsg, nullptr);
                return 0;
            }
            AdviseLarge(grown, cap);
            memcpy(grown, self->m_pToBuf, self->m_llToBufLen);
            delete[] self->m_pToBuf;
            self->m_pToBuf = grown;
            self->m_llToBufSize = cap;
        }
        memcpy(self->m_pToBuf + self->m_llToBufLen, data, n);
        self->m_llToBufLen += static_cast<long long>(n);
        // Lets the body be read as text; the null is not counted in m_llToBufLen.
        self->m_pToBuf[self->m_llToBufLen] = 0;
        return n;
    });
}

// Parses the header and prepares the place for the body. It returns nothing: on failure m_fpRsp or
// m_pToBuf stays null, and the write callback then ends the transfer by returning 0.
void CCurl::CurlExamineHeader() {
    if ((IsHttp(m_iRequestType) || m_bFtpViaHttp) && !m_bRspHdrParsed) {
        CurlHttpParseRspHdr(m_szRspHdr);
        m_bRspHdrParsed = 1;
    }
    if (!m_bToBuf) {
        char* name = nullptr;
        switch (m_iRequestType) {
            case RQ_HTTP_GET:
                // May replace the name by a longer one, so the name is read only afterwards.
                if (m_iExtVers == 0) CurlBuildFileName(&m_pszFileNameHttpGetRsp);
                name = m_pszFileNameHttpGetRsp;
                break;
            case RQ_HTTP_PUT:
            case RQ_HTTP_POST:
                name = m_pszFileNameHttpPutPostRsp;
                break;
            case RQ_FTP_GET:
                name = m_pszFileNameFtpGetRsp;
                break;
            default:
                name = m_pszFileNameFtpRsp;
                break;
        }
        // Checked again here: the name may have gained its extension, or the
        // file been replaced, since the request began.
        bool special = NotRegularAnswer(name);
        if (special || (m_fpSend && IsOpenFile(name, fileno(m_fpSend)))) {
            snprintf(m_szMsg, sizeof m_szMsg,
                     special ? "Error: The response file exists and is not a regular file: %.900s"
                             : "Error: The response file is the file to send: %.900s",
                     name);
            // Lets CurlProcessRequest throw this message in place of a general write error.
            m_bRspFileRefused = 1;
            CurlIssueCallback(m_szMsg, nullptr);
            return;
        }
        // Removing the old entry first means a link is replaced, not written through, and other
        // hard links to the old file keep their content.
        if (IsSet(name)) unlink(name);
        m_fpRsp = OpenOutput(name);
        if (!m_fpRsp) {
            snprintf(m_szMsg, sizeof m_szMsg, "Error: file open failed. file: (%.900s)", name ? name : "");
            CurlIssueCallback(m_szMsg, nullptr);
            return;
        }
        // CurlProcessRequest reads this as "an answer was written" and keeps the file names.
        m_bRspFileOpened = 1;
        return;
    }
    // A declared length sizes the buffer at once, so a large body is not
    // copied while it grows; a length that cannot be had falls back to growth.
    long long size = 16384;
    // Stays -1 when the server gives no length. A length of 100000 gives a buffer of 100001; up to
    // 16383 bytes fit the basic size with their null. From 4 GiB on the declared length is not
    // believed, and the buffer grows with what arrives.
    curl_off_t declared = -1;
    if (g_pHCurl && curl_easy_getinfo(g_pHCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= size && declared < kMaxPreallocation)
        size = static_cast<long long>(declared) + 1;
    m_pToBuf = new (std::nothrow) char[size];
    if (!m_pToBuf && size > 16384) {
        size = 16384;
        m_pToBuf = new (std::nothrow) char[size];
    }
    if (!m_pToBuf) return;
    // Given before the first write, since the advice works best on pages not yet in use.
    AdviseLarge(m_pToBuf, size);
    m_pToBuf[0] = 0;
    m_llToBufSize = size;
    m_llToBufLen = 0;
    if (size < kPrefaultMin) return;
    auto* job = new (std::nothrow) Prefault;
    if (!job) return;
    try {
        // The start and the size are copied into the thread, so it does not read members of the
        // object while the transfer changes them.
        job->thread = std::thread([job, begin = m_pToBuf, size] {
            const uintptr_t page = 4096;
            uintptr_t at = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
            // Rounded inwards, start up and end down, so only pages lying wholly inside the buffer
            // are touched.
            const uintptr_t end = (reinterpret_cast<uintptr_t>(begin) + static_cast<uintptr_t>(size)) & ~(page - 1);
            // Relaxed order is enough: the flag carries no other data, and the join does the
            // synchronising.
            while (at < end && !job->stop.load(std::memory_order_relaxed)) {
                const size_t len = std::min<uintptr_t>(kPrefaultStep, end - at);
                // A failure, for instance on a kernel without this advice, only ends the help; the
                // pages are then made ready as the body is written.
                if (madvise(reinterpret_cast<void*>(at), len, MADV_POPULATE_WRITE) != 0) break;
                at += len;
            }
        });
    } catch (...) {
        // If no thread can be started the transfer simply goes on without one.
        delete job;
        return;
    }
    // Stored only once the thread runs, so CurlStopPrefault does not meet a half-made job.
    m_pPrefault = job;
}

// The content-type word becomes part of a file name: a server must not be
// able to put a path separator or control characters into it.
static bool IsPlainWord(const char* w) {
    if (!w || !*w) return false;
    for (; *w; ++w) {
        // isalnum is undefined for negative values, which a plain char may have.
        unsigned char c = static_cast<unsigned char>(*w);
        if (!isalnum(c) && c != '.' && c != '-' && c != '+' && c != '_') return false;
    }
    return true;
}

// Adds the content type as an extension unless the name already ends in it, in any case of
// letters: "out" and "out." become "out.html" for html, while "out.HTML" stays. A missing or
// unsuitable content type leaves the name as it is.
void CCurl::CurlBuildFileName(char** name) {
    if (!name) return;
    if (*name && IsPlainWord(m_pszRspParsedContentType)) {
        const char* dot = strrchr(*name, '.');
        if (!(dot && strcasecmp(dot + 1, m_pszRspParsedContentType) == 0)) {
            size_t len = strlen(*name);
            // Built in a separate string, because CurlStringHandler frees the old name before it
            // copies.
            std::string n = *name;
            if (len > 0 && (*name)[len - 1] != '.') n += ".";
            n += m_pszRspParsedContentType;
            if (n.size() > 1023) n.resize(1023);
            CurlStringHandler(name, n.c_str());
        }
    }
    // A node of that name is kept: the caller refuses it.
    if (IsSet(*name) && !NotRegularAnswer(*name)) unlink(*name);
}

// Copies the text from start to the end of the line, at most 255 characters, and returns its
// length: 9 for "text/html". An empty value or a missing line end returns 0 and leaves dst as it
// was.
int CCurl::CurlGetRspValue(const char* hdr, int start, char** dst) {
    int i = start;
    while (i < 4095 && hdr[i] && hdr[i] != '\r' && hdr[i] != '\n') ++i;
    if (i >= 4095 || (hdr[i] != '\r' && hdr[i] != '\n') || i == start) return 0;
    int len = i - start;
    if (len > 255) len = 255;
    std::string v(hdr + start, len);
    CurlStringHandler(dst, v.c_str());
    return len;
}

// Takes status, reason, transfer encoding and content type from the collected block. A block that
// does not begin with HTTP is reported and changes none of them.
void CCurl::CurlHttpParseRspHdr(const char* hdr) {
    if (strncmp(hdr, "HTTP", 4) != 0) {
        snprintf(m_szMsg, sizeof m_szMsg, "Error: response invalid. response does not begin with HTTP.");
        CurlIssueCallback(m_szMsg, nullptr);
        return;
    }
    // "HTTP/1.1 404 Not Found", "HTTP/2 200 ", "HTTP/1.1 200": the code follows
    // the first blank, the reason phrase (if any) the code.
    int i = 4;
    while (i < 4095 && hdr[i] && hdr[i] != ' ' && hdr[i] != '\r' && hdr[i] != '\n') ++i;
    while (i < 4095 && hdr[i] == ' ') ++i;
    // In "HTTP/1.1 404 Not Found" the code starts at 9 and ends before 12, and the reason is read
    // from 13. At most three digits are taken; with no digits the code becomes 0.
    int codeStart = i;
    while (i < 4095 && hdr[i] >= '0' && hdr[i] <= '9' && i - codeStart < 3) ++i;
    m_iResponseCode = atoi(std::string(hdr + codeStart, i - codeStart).c_str());
    if (hdr[i] == ' ') ++i;
    CurlGetRspValue(hdr, i, &m_pszRspStatusText);
    int te = CurlFindStringEndIdx(4096, hdr, "transfer-encoding: ", 0);
    if (te > 0) {
        char* value = nullptr;
        CurlGetRspValue(hdr, te, &value);
        // The progress callback uses this to leave out the expected total, which a chunked body
        // does not announce.
        m_bChunked = value && strcasecmp(value, "chunked") == 0;
        CurlCleanUpCharArray(&value);
    }
    int end = CurlFindStringEndIdx(4096, hdr, "\r\n\r\n", 0);
    // Happens for a truncated header, for example. Status and reason are already set, but the
    // content type stays unknown.
    if (end <= 0) {
        snprintf(m_szMsg, sizeof m_szMsg, "Error: response invalid. could not find end of response header.");
        CurlIssueCallback(m_szMsg, nullptr);
        return;
    }
    m_iRspHdrLen = end;
    int ct = CurlFindStringEndIdx(4096, hdr, "content-type: ", 0);
    if (ct > 0 && CurlGetRspValue(hdr, ct, &m_pszRspHdrContentType) > 0) CurlHttpParseContentType();
}

// Reduces the type to the word used as a file extension: "text/html; charset=utf-8" gives "html",
// and "application/x-gzip" gives "gzip" because a leading "x-" is skipped. The word is cut to 15
// characters.
void CCurl::CurlHttpParseContentType() {
    if (!IsSet(m_pszRspHdrContentType)) return;
    const char* v = m_pszRspHdrContentType;
    int len = static_cast<int>(strlen(v));
    int s = CurlFindStringEndIdx(len, v, "/", 0);
    if (s <= 0) return;
    int sx = CurlFindStringEndIdx(len, v, "/x-", 0);
    if (sx > s) s = sx;
    const char* semi = strchr(v + s, ';');
    const char* blank = strchr(v + s, ' ');
    int e = semi ? static_cast<int>(semi - v) : blank ? static_cast<int>(blank - v) : len;
    if (e - s <= 0) return;
    int n = e - s > 15 ? 15 : e - s;
    CurlSetRspParsedContentType(std::string(v + s, n).c_str());
}

// The HTML error text of a response lies in its body: the response buffer, or
// the first part of the response file.
void CCurl::CurlHttpBodyHtml(char* dst, int len) {
    if (m_pToBuf && m_llToBufLen > 0) {
        CurlHttpParseError(m_pToBuf, m_llToBufLen, dst, len);
        return;
    }
    const char* name = m_pszResponseFilename;
    // While a request is being judged, the saved name is not set yet and the request's own file is
    // used. CurlProcessRequest has closed that file before, so its content is complete on disk.
    if (!IsSet(name) && m_bRspFileOpened) name = CurlRequestRspFileName();
    std::string head;
    if (IsSet(name)) {
        FILE* fp = fopen(name, "rbe");
        if (fp) {
            head.resize(65536);
            // Shrinks the string to what was really read, as shorter files are the usual case.
            head.resize(fread(head.data(), 1, head.size(), fp));
            fclose(fp);
        }
    }
    CurlHttpParseError(head.data(), static_cast<long long>(head.size()), dst, len);
}

// Searches at most the first 65536 bytes. The buffer is cleared first and one byte is kept free,
// so the result is terminated even when cut. Without both tags, or without a body, a fixed text is
// returned.
void CCurl::CurlHttpParseError(const char* src, long long srcLen, char* dst, int len) {
    if (!dst || len <= 0) return;
    memset(dst, 0, len);
    int end = srcLen > 65536 ? 65536 : static_cast<int>(srcLen);
    int a = src ? CurlFindStringEndIdx(end, src, "<html>", 0) : 0;
    int b = a > 0 ? CurlFindStringEndIdx(end, src, "</html>", a) : 0;
    if (a > 0 && b > 0 && b - a > 0) {
        int n = b - a;
        if (n > len - 1) n = len - 1;
        memcpy(dst, src + a, n);
    } else {
        snprintf(dst, len, "No HTML found");
    }
}

// Builds the message for a status outside 200 to 299 in m_szMsg and reports it. For a success it
// leaves m_szMsg unchanged.
void CCurl::CurlHttpExamineHeaderMsg() {
    int c = m_iResponseCode;
    if (c >= 200 && c <= 299) return;
    const char* cls = c >= 100 && c <= 199   ? "http: Informational Status."
                      : c >= 300 && c <= 399 ? "http: Redirection Status."
                      : c >= 400 && c <= 499 ? "http: Client Error."
                      : c >= 500 && c <= 599 ? "http: Server Error."
                                             : "http: Unknown Status.";
    char html[512];
    CurlHttpBodyHtml(html, sizeof html);
    snprintf(m_szMsg, sizeof m_szMsg, "%s Remote Host(%s), Http ErrCode(%d), Http Err(%s) Http ErrMsg(%s)",
             cls, m_pszHost ? m_pszHost : "", c, m_pszRspStatusText ? m_pszRspStatusText : "", html);
    CurlIssueCallback(m_szMsg, nullptr);
}

// Gives the caller the same details after a failed request. The response buffer has been released
// by then, so the page text comes from the saved file, if there is one.
void CCurl::CurlHttpGetHtmlErrorMsg(char* buf, int len) {
    if (!buf || len <= 0) return;
    memset(buf, 0, len);
    char html[512];
    CurlHttpBodyHtml(html, sizeof html);
    snprintf(
        buf, len,
        "Error: Http Get did not succeed. Remote Host(%s), Http ErrCode(%d), Http Err(%s) Http ErrMsg(%s)",
        m_pszHost ? m_pszHost : "", m_iResponseCode, m_pszRspStatusText ? m_pszRspStatusText : "", html);
}

// libcurl calls this regularly, also while no data flows, which makes it the place where a
// cancellation takes effect. A result other than 0 ends the transfer.
int CCurl::CurlHttpProgressCallback(void* obj, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                    curl_off_t ulnow) {
    CCurl* self = static_cast<CCurl*>(obj);
    return Guarded<int>(self, 1, [&]() -> int {
        if (self->m_pfnCallback && self->m_pszCallback) {
            double dt = static_cast<double>(dltotal), dn = static_cast<double>(dlnow);
            double ut = static_cast<double>(ultotal), un = static_cast<double>(ulnow);
            char text[256];
            switch (self->m_iRequestType) {
                case RQ_HTTP_GET:
                    if (self->m_bChunked)
                        snprintf(text, sizeof text, "Http: get: received (%.0f)", dn);
                    else
                        snprintf(text, sizeof text, "Http: get: received (%.0f), total expected (%.0f)", dn,
                                 dt);
                    break;
                case RQ_HTTP_PUT:
                    // Both counts are 0 until the upload starts, and a neutral text is shown for
                    // that time.
                    if (un != 0 || ut != 0)
                        snprintf(text, sizeof text, "Http: put: sent (%.0f), total to send (%.0f)", un, ut);
                    else
                        snprintf(text, sizeof text, "Http: put: sending file data...");
                    break;
                case RQ_HTTP_POST:
                    if (un != 0 || ut != 0)
                        snprintf(text, sizeof text, "Http: post: sent (%.0f), total to send (%.0f)", un, ut);
                    else
                        snprintf(text, sizeof text, "Http: post: sending data...");
                    break;
                case RQ_FTP_GET:
                    snprintf(text, sizeof text, "Ftp: get: received (%.0f), total expected (%.0f)", dn, dt);
                    break;
                case RQ_FTP_PUT:
                    if (un != 0 || ut != 0)
                        snprintf(text, sizeof text, "Ftp: put: sent (%.0f), total to send (%.0f)", un, ut);
                    else
                        snprintf(text, sizeof text, "Ftp: put: sending file data...");
                    break;
                case RQ_FTP_DIR:
                    snprintf(text, sizeof text, "Ftp: dir: receiving directory data...");
                    break;
                case RQ_FTP_CMD:
                    snprintf(text, sizeof text, "Ftp: cmd: processing...");
                    break;
                default:
                    snprintf(text, sizeof text, "unknown call to CurlHttpProgressCallback");
                    break;
            }
            xProgressValues pv{1, dt, dn, ut, un};
            // The user's answer to this report may set m_bCancel, which is tested right below.
            self->CurlIssueCallback(text, &pv);
        }
        // Asked even when no callback is set, and no longer once the request is already cancelled.
        if (!self->m_bCancel && g_pfnInterruptPoll && g_pfnInterruptPoll()) self->m_bCancel = 1;
        if (self->m_bCancel) {
            if (self->m_fpRsp) {
                fclose(self->m_fpRsp);
                self->m_fpRsp = nullptr;
                self->m_bRspFileOpened = 0;
            }
            return 1;
        }
        return 0;
    });
}

// Supplies the next part of the upload from the buffer or the file. Returning 0 means the body is
// complete.
size_t CCurl::CurlHttpPutPostPushCallback(char* buffer, size_t size, size_t count, void* obj) {
    CCurl* self = static_cast<CCurl*>(obj);
    return Guarded<size_t>(self, static_cast<size_t>(CURL_READFUNC_ABORT), [&]() -> size_t {
        if (self->m_llBytesSent >= self->m_llBytesToSend) return 0;
        if (self->m_bCancel) {
            if (self->m_fpSend) {
                fclose(self->m_fpSend);
                self->m_fpSend = nullptr;
            }
            return CURL_READFUNC_ABORT;
        }
        long long left = self->m_llBytesToSend - self->m_llBytesSent;
        size_t want = size * count;
        // Not more than the announced size is sent, even if the file has grown: with 90 of 100
        // bytes sent, only 10 are read.
        if (static_cast<long long>(want) > left) want = static_cast<size_t>(left);
        size_t got = 0;
        if (self->m_bFromBuf) {
            if (!self->m_pFromBuf) return CURL_READFUNC_ABORT;
            memcpy(buffer, self->m_pFromBuf + self->m_llBytesSent, want);
            got = want;
        } else {
            if (!self->m_fpSend) return CURL_READFUNC_ABORT;
            got = fread(buffer, 1, want, self->m_fpSend);
            if (got == 0 && want > 0) {
                // Bytes announced are missing: the file shrank or cannot be read.
                self->m_bSendShort = ferror(self->m_fpSend) ? 2 : 1;
                return CURL_READFUNC_ABORT;
            }
        }
        self->m_llBytesSent += static_cast<long long>(got);
        return got;
    });
}

// Moves the upload back when libcurl has to send the body again. CANTSEEK lets libcurl look for
// another way, while FAIL ends the request.
int CCurl::CurlHttpPutPostSeekCallback(void* obj, curl_off_t offset, int origin) {
    CCurl* self = static_cast<CCurl*>(obj);
    if (origin != SEEK_SET || offset < 0 || offset > self->m_llBytesToSend) return CURL_SEEKFUNC_CANTSEEK;
    if (!self->m_bFromBuf) {
        if (!self->m_fpSend || fseeko(self->m_fpSend, static_cast<off_t>(offset), SEEK_SET) != 0)
            return CURL_SEEKFUNC_FAIL;
    }
    // The read callback uses this count both as position in the buffer and to work out what is
    // left, so it must follow the seek.
    self->m_llBytesSent = offset;
    return CURL_SEEKFUNC_OK;
}

int CCurl::CurlHttpDebugCallback(CURL*, curl_infotype kind, char* data, size_t size, void* obj) {
    CCurl* self = static_cast<CCurl*>(obj);
    return Guarded<int>(self, 0, [&]() -> int {
        const char* label;
        switch (kind) {
            case CURLINFO_TEXT:
                label = "Info:      ";
                break;
            case CURLINFO_HEADER_IN:
                label = "Header In: ";
                break;
            case CURLINFO_HEADER_OUT:
                label = "Header Out:";
                break;
            // Body and TLS data are not logged.
            default:
                return 0;
        }
        bool truncated = size >= 512;
        // The data has a length and no null, so it is copied by length. Longer blocks keep their
        // first 511 bytes.
        std::string text(data, truncated ? 511 : size);
        // Outgoing headers hold the credentials. They are masked after the cut, so a value cut in
        // the middle is covered as well.
        if (kind == CURLINFO_HEADER_OUT) MaskCredentials(text);
        std::string buf = text;
        CurlRemoveTrailingLfCrSpacesCommas(buf.data(), static_cast<int>(buf.size()));
        char msg[1024];
        if (truncated)
            snprintf(msg, sizeof msg, "Verbose: %s  %s..., message was truncated.", label, buf.c_str());
        else
            snprintf(msg, sizeof msg, "Verbose: %s  %s", label, buf.c_str());
        self->CurlIssueCallback(msg, nullptr);
        return 0;
    });
}

// One poll function serves all objects. Null turns polling off.
void CCurl::CurlSetInterruptPoll(CurlInterruptPoll fn) { g_pfnInterruptPoll = fn; }
