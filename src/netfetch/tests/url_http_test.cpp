// HTTP and HTTPS through the URL object from language code, against nginx,
// apache2 (digest authentication) and tinyproxy on loopback.
#include <string>

#include "url_fixture.h"

using nftest::FileExists;
using nftest::Outcome;
using nftest::ReadFile;
using nftest::UrlLang;
using nftest::WriteFile;

namespace {

class UrlHttp : public UrlLang {
protected:
    void SetUp() override {
        UrlLang::SetUp();
        ASSERT_TRUE(nginx.Start()) << nginx.Log();
        port = std::to_string(nginx.HttpPort());
    }
    // A new object named o pointing at one of nginx's paths.
    void At(const std::string& path, const std::string& more = "") {
        Ok("o = obj_new('ZOLnetURL', url_hostname='127.0.0.1', url_port='" + port + "', url_path=" + Q(path) +
           more + ")");
    }
    std::string Url(const std::string& path) { return Q(nginx.Url(path)); }

    nftest::NginxServer nginx;
    std::string port;
};

TEST_F(UrlHttp, GetIntoTheDefaultFileOrANamedOne) {
    At("index.html");
    EXPECT_EQ(Ok("print, o->get()"), "zol.dat\n");
    EXPECT_EQ(ReadFile(Cwd("zol.dat")), "<html><body>hello</body></html>\n");
    EXPECT_EQ(Ok("print, o->get(filename='')"), "zol.dat\n");
    EXPECT_EQ(Ok("print, o->get(filename='page.htm')"), "page.htm\n");
    EXPECT_EQ(ReadFile(Cwd("page.htm")), "<html><body>hello</body></html>\n");
    Fails("x = o->get(filename='dir/')",
          "ZOLNETURL::GET:  Error: Filename does not appear to end with a valid filename.");
    // a name that does not fit is refused, never cut to another file's name
    Fails("x = o->get(filename=string(replicate(120b, 1024)))", "ZOLNETURL::GET:  Error: Filename is too long.");
    EXPECT_FALSE(FileExists(Cwd(std::string(1023, 'x'))));
    Fails("x = o->get(filename=5)", "String expression required");
    Fails("x = o->get(buffer=[1,2])", "must be a scalar");
    Fails("x = o->get(url='')", "ZOLNETURL::GET:  Error: Passed in URL is empty.");
}

TEST_F(UrlHttp, GetIntoMemoryAsBytesOrLines) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    WriteFile(nginx.Root() + "/all.bin", bytes);
    At("all.bin");
    EXPECT_EQ(Ok("b = o->get(/buffer) & print, size(b, /type), n_elements(b), total(b eq bindgen(256))"),
              "           1         256          256\n");
    struct Case {
        const char* body;
        const char* lines;
    } cases[] = {
        {"a\r\nb\r\n", "2:<a>,<b>"},
        {"a\n\nb", "3:<a>,<>,<b>"},
        {"x\ny", "2:<x>,<y>"},
        {"one", "1:<one>"},
        {"p\rq\r", "2:<p>,<q>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        WriteFile(nginx.Root() + "/lines.bin", c.body);
        EXPECT_EQ(Ok("s = o->get(url=" + Url("/lines.bin") +
                      ", /string_array) & print, strtrim(n_elements(s), 2) + ':' + strjoin('<' + s + '>', ',')"),
                  std::string(c.lines) + "\n");
    }
    // an empty resource: no file, no buffer
    WriteFile(nginx.Root() + "/empty.bin", "");
    Fails("x = o->get(url=" + Url("/empty.bin") + ")",
          "ZOLNETURL::GET:  CCurlException:  Error: http request failed to get a file..");
    Fails("x = o->get(url=" + Url("/empty.bin") + ", /buffer)",
          "ZOLNETURL::GET:  CCurlException:  Error: http request failed to get data. Response buffer is empty..");
    Fails("x = o->get(url=" + Url("/empty.bin") + ", /string_array)", "Response buffer is empty..");
}

TEST_F(UrlHttp, NotFoundKeepsTheAnswerAndItsCode) {
    At("missing.html", ", callback_function='cb'");
    Outcome r = Exec("x = o->get()");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("ZOLNETURL::GET:  CCurlException:  Error: Http Get Request Failed. Error =  http: Client "
                         "Error. Remote Host(127.0.0.1), Http ErrCode(404), Http Err(Not Found)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("CB|Sending Http Get Request: http://127.0.0.1:" + port + "/missing.html|0,0,0,0,0"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(Ok("o->getproperty, response_code=c, response_filename=f & print, c, ' ', f"),
              "         404 zol.dat\n");
    EXPECT_NE(ReadFile(Cwd("zol.dat")).find("404 Not Found"), std::string::npos);
}

TEST_F(UrlHttp, GzipEncodingIsAskedForAndUndone) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    WriteFile(nginx.Root() + "/text.txt", text);
    At("text.txt", ", encode=2");
    Ok("x = o->get() & o->getproperty, response_header=h, content_type=ct");
    EXPECT_EQ(ReadFile(Cwd("zol.dat")), text);
    EXPECT_NE(Ok("print, h").find("Content-Encoding: gzip"), std::string::npos);
    EXPECT_EQ(Ok("print, ct"), "plain\n");
}

TEST_F(UrlHttp, BasicAuthenticationAndCredentialsInTheUrl) {
    At("private/secret.txt", ", url_username='alice', url_password='wonderland', callback_function='cb'");
    Ok("x = o->get(filename='s1.txt')");
    EXPECT_EQ(ReadFile(Cwd("s1.txt")), "top secret\n");
    // without credentials: refused by the server
    Ok("o->setproperty, url_password=''");
    Fails("x = o->get(filename='s2.txt')", "Http ErrCode(401)");
    // credentials in a URL keyword: they reach the server, never the callback
    std::string url = "http://alice:wonderland@127.0.0.1:" + port + "/private/secret.txt";
    Outcome r = Exec("x = o->get(url=" + Q(url) + ", filename='s3.txt')");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFile(Cwd("s3.txt")), "top secret\n");
    EXPECT_EQ(r.out.find("wonderland"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CB|Sending Http Get Request: http://alice:****@127.0.0.1:" + port), std::string::npos)
        << r.out;
    // the properties still show what was set, not the URL's parts
    EXPECT_EQ(Ok("o->getproperty, url_hostname=h, url_path=p, url_username=u & print, h, ' ', p, ' ', u"),
              "127.0.0.1 private/secret.txt alice\n");
    // the URL keyword's credentials do not stay with the object
    Fails("x = o->get(filename='s4.txt')", "Http ErrCode(401)");
}

TEST_F(UrlHttp, DigestAuthenticationAgainstApache) {
    nftest::ApacheServer apache;
    ASSERT_TRUE(apache.Start()) << apache.Log();
    // credentials come from the properties (a URL keyword would carry its own)
    std::string apachePort = apache.Url("").substr(std::string("http://127.0.0.1:").size());
    Ok("o = obj_new('ZOLnetURL', url_hostname='127.0.0.1', url_port='" + apachePort +
       "', url_path='digest/note.txt', url_username='carol', url_password='rainbow', authentication=2)");
    Ok("x = o->get(filename='d.txt')");
    EXPECT_EQ(ReadFile(Cwd("d.txt")), "digest protected\n");
    // basic only: apache asks for digest, the request fails
    Ok("o->setproperty, authentication=1");
    Fails("x = o->get(filename='d2.txt')", "Http ErrCode(401)");
}

TEST_F(UrlHttp, ThroughTinyproxyWithProxyAuthentication) {
    nftest::TinyproxyServer proxy;
    ASSERT_TRUE(proxy.Start()) << proxy.Log();
    std::string proxyProps = ", proxy_hostname='127.0.0.1', proxy_port='" + std::to_string(proxy.Port()) + "'";
    At("index.html", proxyProps + ", proxy_username='dave', proxy_password='proxypass', proxy_authentication=1");
    EXPECT_EQ(Ok("print, o->get(filename='viaproxy.html')"), "viaproxy.html\n");
    EXPECT_EQ(ReadFile(Cwd("viaproxy.html")), "<html><body>hello</body></html>\n");
    Ok("o->setproperty, proxy_password='wrong'");
    Fails("x = o->get(filename='refused.html')", "The administrator of this proxy has not configured it");
}

TEST_F(UrlHttp, HttpsWithTheTestAuthorityOrTheDefaultBundle) {
    std::string url = Q(nginx.HttpsUrl("/index.html"));
    Ok("o = obj_new('ZOLnetURL', ssl_certificate_file=" + Q(nginx.CaFile()) + ")");
    EXPECT_EQ(Ok("print, o->get(url=" + url + ", /string_array)"), "<html><body>hello</body></html>\n");
    // the system's authorities do not know the test CA: verification fails
    Ok("o2 = obj_new('ZOLnetURL')");
    Fails("x = o2->get(url=" + url + ")", "Curl Error Code = 60.");
    // a relative CA file is refused by the engine
    Ok("o2->setproperty, ssl_certificate_file='ca.crt'");
    Fails("x = o2->get(url=" + url + ")", "Error: The SSL certificate file must be given as an absolute path");
}

TEST_F(UrlHttp, RedirectsAreLimitedAndStayOnHttp) {
    At("redirect2");
    EXPECT_EQ(Ok("print, o->get(/string_array)"), "<html><body>hello</body></html>\n");
    Fails("x = o->get(url=" + Url("/loop") + ")", "Curl Error Code = 47.");
    Fails("x = o->get(url=" + Url("/toftp") + ")", "Curl Error Code = 1.");
}

TEST_F(UrlHttp, PutFilesAndBuffersThroughDav) {
    WriteFile(Cwd("up.txt"), "uploaded file\n");
    At("dav/up.txt");
    EXPECT_EQ(Ok("print, '[' + o->put('up.txt') + ']'"), "[]\n");
    EXPECT_EQ(ReadFile(nginx.Root() + "/dav/up.txt"), "uploaded file\n");
    struct Case {
        const char* data;
        std::string stored;
    } cases[] = {
        {"'one line'", "one line\n"},
        {"''", "\n"},
        {"['a','b','c']", "a\nb\nc\n"},
        {"['a','','c']", "a\n\nc\n"},
        {"[1L, 2L, 258L, -1L]", std::string("\x01\0\0\0\x02\0\0\0\x02\x01\0\0\xff\xff\xff\xff", 16)},
        {"5us", std::string("\x05\0", 2)},
        {"1.5d", std::string("\0\0\0\0\0\0\xf8\x3f", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        Ok("x = o->put(" + std::string(c.data) + ", /buffer, url=" + Url("/dav/buf.bin") + ")");
        EXPECT_EQ(ReadFile(nginx.Root() + "/dav/buf.bin"), c.stored);
    }
    const char* refused = "Error: Passed in data buffer is not a supported data type or is empty.";
    Fails("x = o->put(['', 'b'], /buffer)", refused);
    Fails("x = o->put(complex(1, 2), /buffer)", refused);
    Fails("x = o->put([complex(1, 2)], /buffer)", "ZOLNETURL::PUT:  Error: Data type not supported.");
    Fails("x = o->put('')", "ZOLNETURL::PUT:  Error: Passed in Filename arguement is empty.");
    Fails("x = o->put(5)", "String expression required");
    Fails("x = o->put(string(replicate(120b, 1024)))", "ZOLNETURL::PUT:  Error: Filename is too long.");
    Fails("x = o->put('up.txt', filename=string(replicate(120b, 1024)))", "Error: Filename is too long.");
    Fails("x = o->put('up.txt', filename='d/')",
          "Error: Response_Filename does not appear to end with a valid filename.");
    Fails("x = o->put('/nonexistent/file')", "failed to open: /nonexistent/file");
}

TEST_F(UrlHttp, AfterASessionResetNewObjectsTransfer) {
    At("index.html", ", callback_data=1");
    Ok("x = o->get()");
    Ok(".RESET_SESSION");
    DefineCallbacks();
    At("index.html", ", callback_function='cb'");
    Outcome r = Exec("print, o->get(filename='after.html')");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("CB|Http Get completed."), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Cwd("after.html")), "<html><body>hello</body></html>\n");
}

TEST_F(UrlHttp, PostLandsItsAnswerInTheResponseFile) {
    At("post", ", callback_function='cb'");
    Outcome r = Exec("print, o->put(byte('a=1&b=two'), /buffer, /post)");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("PutRsp.dat\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(Cwd("PutRsp.dat")), "POST a=1&b=two");
    for (const char* text : {"CB|Sending Http Post Request. URL used: http://127.0.0.1:",
                             "CB|Pushing data buffer to Http server.|0,0,0,0,0",
                             "CB|A response to the Http Post request was written to:PutRsp.dat",
                             "CB|Http Post completed."})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

}  // namespace
