// HTTP and HTTPS requests against a real nginx started on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "netfetch/CCurl.h"
#include "recorder.h"
#include "servers.h"
#include "thrown.h"

using nftest::FileExists;
using nftest::ReadFile;
using nftest::Recorder;
using nftest::Thrown;
using nftest::WriteFile;

namespace {

std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

class Http : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nginx.Start()) << nginx.Log();
        rec.Attach(c);
    }
    std::string Out(const std::string& name) const { return work.File(name); }
    std::string Body(long long n = -1) const {
        return std::string(c.CurlGetToBuf(), n < 0 ? c.CurlGetToBufLen() : n);
    }

    nftest::NginxServer nginx;
    nftest::TempDir work;
    CCurl c;
    Recorder rec;
};

TEST_F(Http, GetIntoFileKeepsOrExtendsTheName) {
    c.CurlSetExtVers(1);
    c.CurlSetFileNameHttpGetRsp(Out("page.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_STREQ(c.CurlGetRspContentType(), "html");
    EXPECT_STREQ(c.CurlGetFileNameHttpGetRsp(), Out("page.dat").c_str());
    EXPECT_EQ(ReadFile(Out("page.dat")), "<html><body>hello</body></html>\n");
    EXPECT_EQ(strncmp(c.CurlGetRspHdr(), "HTTP/1.1 200 OK\r\n", 17), 0);

    // extension mode 0: the content type becomes the extension, unless it is one already
    c.CurlSetExtVers(0);
    c.CurlSetFileNameHttpGetRsp(Out("page.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_STREQ(c.CurlGetFileNameHttpGetRsp(), Out("page.dat.html").c_str());
    EXPECT_TRUE(FileExists(Out("page.dat.html")));
    c.CurlSetFileNameHttpGetRsp(Out("same.html").c_str());
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_STREQ(c.CurlGetFileNameHttpGetRsp(), Out("same.html").c_str());
}

TEST_F(Http, GetIntoBufferGrowsAndTerminates) {
    const std::string data = Pattern(3 * 1024 * 1024 + 17);
    WriteFile(nginx.Root() + "/big.bin", data);
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(nginx.Url("/big.bin").c_str(), RQ_HTTP_GET);
    ASSERT_EQ(c.CurlGetToBufLen(), static_cast<long long>(data.size()));
    EXPECT_TRUE(Body() == data);
    EXPECT_EQ(c.CurlGetToBuf()[data.size()], 0);
    // progress texts carry the figures
    EXPECT_TRUE(rec.Has("Http: get: received (" + std::to_string(data.size()) + "), total expected (" +
                        std::to_string(data.size()) + ")"))
        << rec.All();
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_EQ(rec.progress.back().valid, 1);
    EXPECT_EQ(rec.progress.back().dlnow, static_cast<double>(data.size()));
    c.CurlReleaseToBuf();
    EXPECT_EQ(c.CurlGetToBuf(), nullptr);
}

// A body large enough to have its buffer faulted in ahead of it by a second
// thread arrives byte for byte; the next request on the object starts clean.
TEST_F(Http, LargeGetIntoBufferIsExact) {
    const std::string data = Pattern(70 * 1024 * 1024 + 5);
    WriteFile(nginx.Root() + "/large.bin", data);
    c.CurlSetToBuf(1);
    for (int round = 0; round < 2; ++round) {
        c.CurlProcessRequest(nginx.Url("/large.bin").c_str(), RQ_HTTP_GET);
        ASSERT_EQ(c.CurlGetToBufLen(), static_cast<long long>(data.size()));
        EXPECT_TRUE(memcmp(c.CurlGetToBuf(), data.data(), data.size()) == 0);
        EXPECT_EQ(c.CurlGetToBuf()[data.size()], 0);
    }
    c.CurlReleaseToBuf();
}

TEST_F(Http, NotFoundKeepsHtmlBodyInFileAndReportsInOrder) {
    c.CurlSetExtVers(1);
    c.CurlSetHost("127.0.0.1");
    c.CurlSetFileNameHttpGetRsp(Out("missing.dat").c_str());
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/nothere.html").c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(
        err.rfind("Error: Http Get Request Failed. Error =  http: Client Error. Remote Host(127.0.0.1), "
                  "Http ErrCode(404), Http Err(Not Found) Http ErrMsg(",
                  0),
        0u)
        << err;
    EXPECT_NE(err.find("<head><title>404 Not Found</title></head>"), std::string::npos) << err;
    EXPECT_EQ(c.CurlGetResponseCode(), 404);
    EXPECT_STREQ(c.CurlGetResponseFilename(), Out("missing.dat").c_str());
    EXPECT_NE(ReadFile(Out("missing.dat")).find("404 Not Found"), std::string::npos);
    int statusAt = -1, seeAt = -1;
    for (size_t i = 0; i < rec.texts.size(); ++i) {
        if (rec.texts[i].rfind("http: Client Error.", 0) == 0) statusAt = static_cast<int>(i);
        if (rec.texts[i] == "http: Error: Http Get Request Failed. see file: (" + Out("missing.dat") + ")")
            seeAt = static_cast<int>(i);
    }
    EXPECT_GE(statusAt, 0) << rec.All();
    EXPECT_GT(seeAt, statusAt) << rec.All();

    char html[512];
    c.CurlHttpGetHtmlErrorMsg(html, sizeof html);
    EXPECT_NE(
        std::string(html).find("Http ErrCode(404), Http Err(Not Found) Http ErrMsg(\r\n<head><title>404"),
        std::string::npos)
        << html;
}

TEST_F(Http, NotFoundIntoBufferTakesHtmlFromBody) {
    c.CurlSetToBuf(1);
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/nothere").c_str(), RQ_HTTP_GET); });
    EXPECT_NE(err.find("Http ErrMsg(\r\n<head><title>404 Not Found</title></head>"), std::string::npos)
        << err;
    EXPECT_NE(err.find("</html>"), std::string::npos) << err;
    EXPECT_EQ(c.CurlGetToBuf(), nullptr);  // released after a failure
    EXPECT_EQ(c.CurlGetResponseFilename(), nullptr);
}

TEST_F(Http, RedirectsKeepOnlyTheLastAnswer) {
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(nginx.Url("/redirect2").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_EQ(Body(), "<html><body>hello</body></html>\n");
    std::string hdr = c.CurlGetRspHdr();
    EXPECT_EQ(hdr.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << hdr;
    EXPECT_EQ(hdr.find("301"), std::string::npos) << hdr;
    EXPECT_EQ(hdr.find("Location"), std::string::npos) << hdr;
}

TEST_F(Http, RedirectsAreLimitedAndStayOnHttp) {
    c.CurlSetToBuf(1);
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/loop").c_str(), RQ_HTTP_GET); });
    EXPECT_NE(err.find("Curl Error Code = 47."), std::string::npos) << err;
    EXPECT_EQ(c.CurlGetResponseCode(), 47);
    err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/toftp").c_str(), RQ_HTTP_GET); });
    EXPECT_NE(err.find("Curl Error Code = 1."), std::string::npos) << err;
}

TEST_F(Http, GzipIsAskedForAndDecoded) {
    const std::string text = Pattern(200000);
    WriteFile(nginx.Root() + "/text.txt", text);
    c.CurlSetToBuf(1);
    c.CurlSetEncode(2);
    c.CurlProcessRequest(nginx.Url("/text.txt").c_str(), RQ_HTTP_GET);
    EXPECT_TRUE(Body() == text);
    EXPECT_NE(std::string(c.CurlGetRspHdr()).find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_TRUE(c.CurlGetResponseCode() == 200);
    c.CurlSetEncode(0);
    c.CurlProcessRequest(nginx.Url("/text.txt").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(std::string(c.CurlGetRspHdr()).find("Content-Encoding"), std::string::npos);
    EXPECT_TRUE(Body() == text);
}

TEST_F(Http, BasicAuthenticationAndMaskedVerboseOutput) {
    c.CurlSetToBuf(1);
    const std::string url = nginx.Url("/private/secret.txt");
    std::string err = Thrown([&] { c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(c.CurlGetResponseCode(), 401) << err;

    c.CurlSetUser("alice");
    c.CurlSetPasswd("wonderland");
    c.CurlSetVerbose(1);
    for (int auth : {3, 1}) {
        c.CurlSetAuthent(auth);
        rec.texts.clear();
        c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET);
        EXPECT_EQ(Body(), "top secret\n");
        EXPECT_TRUE(rec.Has("Verbose: Header Out:  GET /private/secret.txt")) << rec.All();
        EXPECT_TRUE(rec.Has("Authorization: ****")) << rec.All();
        // neither the password nor its base64 form ("alice:wonderland") shows
        EXPECT_FALSE(rec.Has("wonderland")) << rec.All();
        EXPECT_FALSE(rec.Has("YWxpY2U6d29uZGVybGFuZA")) << rec.All();
    }
    c.CurlSetAuthent(0);  // no credentials go out
    Thrown([&] { c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(c.CurlGetResponseCode(), 401);
}

TEST_F(Http, PutThroughDavFromFileAndBuffer) {
    const std::string data = Pattern(300000);
    WriteFile(Out("upload.bin"), data);
    c.CurlSetFileToSend(Out("upload.bin").c_str());
    c.CurlSetFileNameHttpPutPostRsp(Out("PutRsp.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/dav/sub/up.bin").c_str(), RQ_HTTP_PUT);
    EXPECT_EQ(c.CurlGetResponseCode(), 201);
    EXPECT_TRUE(ReadFile(nginx.Root() + "/dav/sub/up.bin") == data);
    EXPECT_TRUE(rec.Has("Http: put: sent (300000), total to send (300000)")) << rec.All();

    std::string small = "from memory\n";
    c.CurlSetFileToSend("");
    c.CurlSetFromBufPtr(1, small.data(), static_cast<long long>(small.size()));
    c.CurlSetFileNameHttpPutPostRsp(Out("PutRsp.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/dav/mem.txt").c_str(), RQ_HTTP_PUT);
    EXPECT_EQ(ReadFile(nginx.Root() + "/dav/mem.txt"), small);
    // the upload buffer wins over a file to send
    c.CurlSetFileToSend(Out("upload.bin").c_str());
    c.CurlSetFileNameHttpPutPostRsp(Out("PutRsp.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/dav/mem2.txt").c_str(), RQ_HTTP_PUT);
    EXPECT_EQ(ReadFile(nginx.Root() + "/dav/mem2.txt"), small);
}

TEST_F(Http, RedirectedPutSendsTheBodyAgain) {
    const std::string data = Pattern(300000);
    WriteFile(Out("body.bin"), data);
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile);
        std::string mem = data;
        if (fromFile)
            c.CurlSetFileToSend(Out("body.bin").c_str());
        else
            c.CurlSetFromBufPtr(1, mem.data(), static_cast<long long>(mem.size()));
        c.CurlSetFileNameHttpPutPostRsp(Out("PutRsp.dat").c_str());
        unlink((nginx.Root() + "/dav/redirected.bin").c_str());
        c.CurlAddHeader("Expect:");  // the body goes out before the redirect arrives
        c.CurlProcessRequest(nginx.Url("/put307").c_str(), RQ_HTTP_PUT);
        EXPECT_EQ(c.CurlGetResponseCode(), 201);
        EXPECT_TRUE(ReadFile(nginx.Root() + "/dav/redirected.bin") == data);
    }
}

TEST_F(Http, PostSendsTheBodyAndWritesTheAnswer) {
    std::string form = "a=1&b=two";
    c.CurlSetFromBufPtr(1, form.data(), static_cast<long long>(form.size()));
    c.CurlSetFileNameHttpPutPostRsp(Out("PostRsp.dat").c_str());
    c.CurlProcessRequest(nginx.Url("/post").c_str(), RQ_HTTP_POST);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_EQ(ReadFile(Out("PostRsp.dat")), "POST a=1&b=two");
    EXPECT_STREQ(c.CurlGetFileNameHttpPutPostRsp(), Out("PostRsp.dat").c_str());

    // a POST that fails keeps its answer and says where
    c.CurlSetFileNameHttpPutPostRsp(Out("PostRsp.dat").c_str());
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_POST); });
    EXPECT_EQ(err.rfind("Error: Http Post Request Failed. Error =  http: Client Error.", 0), 0u) << err;
    EXPECT_TRUE(rec.Has("http: Error: Http Post Request Failed. see file: (" + Out("PostRsp.dat") + ")"))
        << rec.All();
    EXPECT_STREQ(c.CurlGetResponseFilename(), Out("PostRsp.dat").c_str());
    EXPECT_NE(ReadFile(Out("PostRsp.dat")).find("405 Not Allowed"), std::string::npos);
}

TEST_F(Http, HttpsWithTestCaOverHttp2) {
    c.CurlSetToBuf(1);
    c.CurlSetSslCAInfo(nginx.CaFile().c_str());
    c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_EQ(std::string(c.CurlGetRspHdr()).rfind("HTTP/2 200", 0), 0u) << c.CurlGetRspHdr();
    EXPECT_EQ(Body(), "<html><body>hello</body></html>\n");
    EXPECT_STREQ(c.CurlGetRspContentType(), "html");

    // HTTP/2 error answer: status from libcurl, no reason phrase
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.HttpsUrl("/none").c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(c.CurlGetResponseCode(), 404);
    EXPECT_NE(err.find("Http ErrCode(404), Http Err() Http ErrMsg(\r\n<head>"), std::string::npos) << err;

    c.CurlSetSslVersion(1);
    c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
}

TEST_F(Http, HttpsRefusesUnknownCaAndUnsafeSettings) {
    c.CurlSetToBuf(1);
    std::string err =
        Thrown([&] { c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET); });
    EXPECT_NE(err.find("Curl Error Code = 60."), std::string::npos) << err;

    c.CurlSetSslCAInfo("ca.crt");
    err = Thrown([&] { c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(err, "Error: The SSL certificate file must be given as an absolute path: ca.crt.");
    EXPECT_TRUE(rec.Has("Error: The SSL certificate file must be given as an absolute path: ca.crt"));

    c.CurlSetSslCAInfo(nginx.CaFile().c_str());
    for (int v : {2, 3}) {
        c.CurlSetSslVersion(v);
        EXPECT_EQ(c.CurlGetSslVersion(), v);
        err = Thrown([&] { c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET); });
        EXPECT_EQ(err,
                  "Error: SSL versions 2 and 3 are insecure and not supported. Use SSL Version 0 or 1..");
    }
    // without verification the unknown CA is accepted
    c.CurlSetSslVersion(0);
    c.CurlSetSslCAInfo("");
    c.CurlSetSslVerifyPeer(0);
    c.CurlSetSslVerifyHost(0);
    c.CurlProcessRequest(nginx.HttpsUrl("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
}

TEST_F(Http, ProgressCallbackCancelsDownload) {
    WriteFile(nginx.Root() + "/big.bin", Pattern(64 * 1024 * 1024));
    c.CurlSetExtVers(1);
    c.CurlSetFileNameHttpGetRsp(Out("big.dat").c_str());
    rec.decide = [](const char*, xProgressValues* p) { return p && p->dlnow > 0 ? 0 : 1; };
    std::string err = Thrown([&] { c.CurlProcessRequest(nginx.Url("/big.bin").c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(err, "Cancel request detected...Operation canceled..");
    EXPECT_TRUE(rec.Has("Cancel Request Detected...Operation Cancelled."));
    EXPECT_EQ(c.CurlGetResponseCode(), 42);
    EXPECT_EQ(c.CurlGetFileNameHttpGetRsp(), nullptr);
    EXPECT_TRUE(FileExists(Out("big.dat")));  // the partial file stays
    EXPECT_LT(ReadFile(Out("big.dat")).size(), 64u * 1024 * 1024);

    // the cancel affects that request only
    rec.decide = nullptr;
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
}

TEST_F(Http, ProgressCallbackCancelsUpload) {
    std::string data = Pattern(32 * 1024 * 1024);
    c.CurlSetFromBufPtr(1, data.data(), static_cast<long long>(data.size()));
    c.CurlSetFileNameHttpPutPostRsp(Out("PutRsp.dat").c_str());
    rec.decide = [](const char*, xProgressValues* p) { return p && p->ulnow > 0 ? 0 : 1; };
    std::string err =
        Thrown([&] { c.CurlProcessRequest(nginx.Url("/dav/cancel.bin").c_str(), RQ_HTTP_PUT); });
    EXPECT_EQ(err, "Cancel request detected...Operation canceled..");
    EXPECT_EQ(c.CurlGetResponseCode(), 42);
}

TEST_F(Http, HeaderLinesGoWithOneRequestOnly) {
    c.CurlSetToBuf(1);
    c.CurlSetVerbose(1);
    c.CurlAddHeader("X-Probe: one");
    c.CurlAddHeader("");
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_TRUE(rec.Has("X-Probe: one")) << rec.All();
    EXPECT_EQ(c.CurlGetHeaderCount(), 0);
    rec.texts.clear();
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_FALSE(rec.Has("X-Probe")) << rec.All();

    // a verbose report keeps at most 511 bytes and says it was cut
    c.CurlAddHeader(("X-Long: " + std::string(700, 'L')).c_str());
    rec.texts.clear();
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    EXPECT_TRUE(rec.Has("LLLL..., message was truncated.")) << rec.All();
}

TEST_F(Http, SpacesInUrlAreEscaped) {
    WriteFile(nginx.Root() + "/a b.txt", "spaced\n");
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(nginx.Url("/a b.txt").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(Body(), "spaced\n");
}

TEST_F(Http, UserInfoInUrlIsMaskedInReports) {
    c.CurlSetToBuf(1);
    c.CurlSetVerbose(1);
    std::string url =
        "http://alice:wonderland@127.0.0.1:" + std::to_string(nginx.HttpPort()) + "/private/secret.txt";
    c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET);
    EXPECT_EQ(Body(), "top secret\n");
    EXPECT_FALSE(rec.Has("wonderland")) << rec.All();
}

TEST_F(Http, RequestChecksComeFirst) {
    struct Case {
        std::function<void(CCurl&)> prepare;
        const char* url;
        int type;
        const char* error;
    };
    std::string longUrl = "http://h/" + std::string(4100, 'a');
    const Case cases[] = {
        {nullptr, nullptr, RQ_HTTP_GET, "Error: Url request ptr is null.."},
        {nullptr, "", RQ_HTTP_GET, "Error: Url request is empty.."},
        {nullptr, longUrl.c_str(), RQ_HTTP_GET, "Error: Unable to handle to request because it is too long."},
        {[](CCurl& k) { k.CurlSetToBuf(1); }, "http://h/", RQ_HTTP_PUT,
         "Error: Writing to a buffer is only supported for Http Get and Ftp Get and FTP Dir operations.."},
        {nullptr, "http://h/", RQ_HTTP_GET, "Error: Http Filename for Get Response is not set.."},
        {nullptr, "http://h/", RQ_HTTP_PUT, "Error: Http Filename for Put Response is not set.."},
        {nullptr, "http://h/", RQ_HTTP_POST, "Error: Http Filename for Put Post Response is not set.."},
        {nullptr, "ftp://h/", RQ_FTP_GET, "Error: Ftp Filename for Get Response is not set.."},
        {nullptr, "ftp://h/", RQ_FTP_PUT, "Error: Ftp Filename for Put/Cmd Response is not set.."},
        {nullptr, "ftp://h/", RQ_FTP_CMD, "Error: Ftp Filename for Put/Cmd Response is not set.."},
        {[](CCurl& k) { k.CurlSetToBuf(1); }, "http://h/a\r\nX: y", RQ_HTTP_GET,
         "Error: Url request must not contain a carriage return or line feed.."},
        {[](CCurl& k) { k.CurlSetToBuf(1); }, "ftp://h/a%0d%0aDELE%20x", RQ_FTP_DIR,
         "Error: Ftp path must not contain an encoded carriage return or line feed.."},
        {[](CCurl& k) {
             k.CurlSetFileNameHttpPutPostRsp("/tmp/x");
             k.CurlSetFileToSend("/nonexistent/file");
         },
         "http://127.0.0.1:1/", RQ_HTTP_PUT,
         "Error: The file to send (http put/post) to the remote server failed to open: /nonexistent/file."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.error);
        CCurl e;
        Recorder r;
        r.Attach(e);
        if (k.prepare) k.prepare(e);
        EXPECT_EQ(Thrown([&] { e.CurlProcessRequest(k.url, k.type); }), k.error);
        ASSERT_FALSE(r.texts.empty());
        EXPECT_EQ(r.texts.back() + ".", k.error);
    }
}

TEST_F(Http, ConnectionRefusedIsALibcurlFailure) {
    c.CurlSetExtVers(1);
    c.CurlSetFileNameHttpGetRsp(Out("x.dat").c_str());
    std::string err = Thrown([&] { c.CurlProcessRequest("http://127.0.0.1:1/x", RQ_HTTP_GET); });
    EXPECT_EQ(err.rfind("Error: Http Get Request Failed. Error = ", 0), 0u) << err;
    EXPECT_NE(err.find("Curl Error Code = 7."), std::string::npos) << err;
    EXPECT_EQ(c.CurlGetResponseCode(), 7);
    EXPECT_FALSE(FileExists(Out("x.dat")));
}

TEST_F(Http, DestroyingAnObjectClosesEveryCachedConnection) {
    CCurl* other = new CCurl;
    c.CurlSetToBuf(1);
    long fresh = -1;
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    curl_easy_getinfo(g_pHCurl, CURLINFO_NUM_CONNECTS, &fresh);
    EXPECT_EQ(fresh, 0);  // the cached connection was reused
    delete other;
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    curl_easy_getinfo(g_pHCurl, CURLINFO_NUM_CONNECTS, &fresh);
    EXPECT_EQ(fresh, 1);
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    c.CurlCloseConnections();
    c.CurlProcessRequest(nginx.Url("/index.html").c_str(), RQ_HTTP_GET);
    curl_easy_getinfo(g_pHCurl, CURLINFO_NUM_CONNECTS, &fresh);
    EXPECT_EQ(fresh, 1);
}

}  // namespace
