// Response header parsing: status line forms, reason phrase, chunked flag,
// content type and the response file name it gives.
#include <gtest/gtest.h>

#include <string>

#include "netfetch/CCurl.h"
#include "recorder.h"
#include "servers.h"

namespace {

class Probe : public CCurl {
public:
    void Parse(const std::string& hdr) {
        CurlResponseReset();
        snprintf(m_szRspHdr, sizeof m_szRspHdr, "%s", hdr.c_str());
        CurlHttpParseRspHdr(m_szRspHdr);
    }
    void BuildName(const char* name) {
        CurlSetFileNameHttpGetRsp(name);
        CurlBuildFileName(&m_pszFileNameHttpGetRsp);
    }
    const char* StatusText() const { return m_pszRspStatusText; }
    int Chunked() const { return m_bChunked; }
    int HdrLen() const { return m_iRspHdrLen; }
};

const char* Or(const char* s) { return s ? s : "<none>"; }

TEST(HeaderParse, StatusLinesAndValues) {
    struct Case {
        const char* hdr;
        int code;
        const char* reason;
        int chunked;
        const char* type;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n", 200, "OK", 0, "html"},
        {"HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\ncontent-type: image/png\r\n\r\n", 404,
         "Not Found", 1, "png"},
        {"HTTP/2 200 \r\ncontent-type: application/x-netcdf\r\n\r\n", 200, nullptr, 0, "netcdf"},
        {"HTTP/1.1 200\r\nContent-Type: image/x-portable-graymap\r\n\r\n", 200, nullptr, 0,
         "portable-grayma"},
        {"HTTP/1.0 503 Service Unavailable\r\nTRANSFER-ENCODING: Chunked\r\n\r\n", 503, "Service Unavailable",
         1, nullptr},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain charset\r\n\r\n", 200, "OK", 0, "plain"},
        {"HTTP/1.1 200 OK\r\nContent-Type: nonsense\r\n\r\n", 200, "OK", 0, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hdr);
        Probe p;
        p.Parse(k.hdr);
        EXPECT_EQ(p.CurlGetResponseCode(), k.code);
        EXPECT_STREQ(Or(p.StatusText()), Or(k.reason));
        EXPECT_EQ(p.Chunked(), k.chunked);
        EXPECT_STREQ(Or(p.CurlGetRspContentType()), Or(k.type));
        EXPECT_EQ(p.HdrLen(), static_cast<int>(std::string(k.hdr).size()));
    }
}

TEST(HeaderParse, InvalidHeadersAreReported) {
    Probe p;
    nftest::Recorder rec;
    rec.Attach(p);
    p.Parse("ICY 200 OK\r\n\r\n");
    EXPECT_TRUE(rec.Has("Error: response invalid. response does not begin with HTTP."));
    p.Parse("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
    EXPECT_TRUE(rec.Has("Error: response invalid. could not find end of response header."));
    EXPECT_EQ(p.CurlGetResponseCode(), 200);
    EXPECT_EQ(p.CurlGetRspContentType(), nullptr);
}

TEST(HeaderParse, ContentTypeBecomesTheFileExtension) {
    nftest::TempDir dir;
    struct Case {
        const char* type;
        const char* name;
        const char* result;
    };
    const Case cases[] = {
        {"image/x-portable-graymap", "out.dat", "out.dat.portable-grayma"},
        {"image/png", "out.png", "out.png"},
        {"image/png", "out.PNG", "out.PNG"},
        {"image/png", "out.", "out.png"},
        {"text/html", "page", "page.html"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Probe p;
        p.Parse(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + k.type + "\r\n\r\n");
        std::string result = dir.File(k.result);
        nftest::WriteFile(result, "old");
        p.BuildName(dir.File(k.name).c_str());
        EXPECT_EQ(std::string(p.CurlGetFileNameHttpGetRsp()), result);
        EXPECT_FALSE(nftest::FileExists(result));  // the old file of that name is removed
    }
}

}  // namespace
