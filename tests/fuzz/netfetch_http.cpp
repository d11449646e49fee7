// The URL engine's parsing of what it is given and what comes back: URLs in
// both parse forms and the URLs built from their parts, the masking of user
// information and of credentials in the verbose trace, response header lines
// as libcurl hands them over (status line, fields, blocks of redirects), FTP
// reply lines, and the body's HTML error text, all through the engine's own
// callbacks.
#include "netfetch/CCurl.h"

#include "fuzz_common.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// The engine with its protected parsers reachable.
class Engine : public CCurl {
public:
    void Prepare(int type)
    {
        m_iRequestType = type;
        m_bToBuf = 1;
    }
    void ParseHeader() { CurlExamineHeader(); }
    void HeaderMessage() { CurlHttpExamineHeaderMsg(); }
    uint64_t Parsed() const
    {
        uint64_t sum = unsigned(m_iResponseCode) + unsigned(m_bChunked) + unsigned(m_iRspHdrLen);
        for (const char *p : std::initializer_list<const char *>{m_pszRspStatusText, m_pszRspHdrContentType,
                                                                 m_pszRspParsedContentType, m_szFtpRsp})
            if (p)
                sum += strlen(p);
        return sum + strlen(m_szMsg);
    }
};

int Status(const char *, unsigned long, const char *text, xProgressValues *) { return text ? 1 : 0; }

uint64_t PartCount(const CCurl &c)
{
    uint64_t sum = 0;
    for (const char *p : std::initializer_list<const char *>{c.CurlGetScheme(), c.CurlGetHost(), c.CurlGetPort(), c.CurlGetPath(), c.CurlGetQueryPrefix(),
                          c.CurlGetQuerySuffix()})
        if (p)
            sum += strlen(p);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint64_t sum = 0;
    Engine e;
    e.CurlSetCallback("fuzz");
    e.CurlSetCallbackFunc(Status);

    // URLs: both parse forms, then the URLs built back from the parts.
    const std::string url = in.ConsumeRandomLengthString(4096);
    char built[2048];
    char masked[512];
    CCurl::CurlMaskUrlUserInfo(url.c_str(), masked, sizeof masked);
    sum += strlen(masked);
    for (int full = 0; full < 2; ++full) {
        try {
            if (full)
                e.CurlParseURL(url.c_str());
            else
                e.CurlParseURLSimple(url.c_str());
            sum += PartCount(e);
            e.CurlSetQuery(in.ConsumeRandomLengthString(64).c_str());
            sum += unsigned(full ? e.CurlBuildUrlRq(built, sizeof built) : e.CurlBuildUrlRqSimple(built, sizeof built));
        } catch (const CCurlException &x) {
            sum += strlen(x.ErrMsg());
        }
    }
    try {
        e.CurlSetPort(in.ConsumeRandomLengthString(16).c_str());
    } catch (const CCurlException &x) {
        sum += strlen(x.ErrMsg());
    }
    char spaced[512];
    std::string sp = in.ConsumeRandomLengthString(sizeof spaced - 1);
    memcpy(spaced, sp.c_str(), sp.size() + 1);
    CCurl::CurlEscapeSpaces(spaced, sizeof spaced);
    sum += strlen(spaced);

    // A response: header lines through the header callback, then the body.
    static const int types[] = {RQ_HTTP_GET, RQ_HTTP_PUT, RQ_HTTP_POST, RQ_FTP_GET, RQ_FTP_DIR, RQ_FTP_CMD};
    e.Prepare(types[in.ConsumeIntegralInRange<size_t>(0, sizeof types / sizeof types[0] - 1)]);
    const int lines = in.ConsumeIntegralInRange<int>(0, 64);
    for (int i = 0; i < lines && in.remaining_bytes() > 0; ++i) {
        std::string line = in.ConsumeRandomLengthString(1024);
        // The verbose trace shows each line, request lines with credentials masked.
        CCurl::CurlHttpDebugCallback(nullptr, (i & 1) ? CURLINFO_HEADER_OUT : CURLINFO_HEADER_IN, line.data(),
                                     line.size(), &e);
        sum += CCurl::CurlHttpWriteHeaderCallback(line.data(), 1, line.size(), &e);
    }
    std::string body = in.ConsumeRemainingBytesAsString();
    // libcurl hands the body over in pieces.
    for (size_t at = 0; at < body.size(); at += 700)
        sum += CCurl::CurlWriteDataCallback(body.data() + at, 1, std::min<size_t>(700, body.size() - at), &e);
    if (body.empty())
        e.ParseHeader();
    e.HeaderMessage();
    char html[600];
    e.CurlHttpGetHtmlErrorMsg(html, sizeof html);
    sum += strlen(html) + e.Parsed();
    fuzz::Keep(sum);
    return 0;
}
