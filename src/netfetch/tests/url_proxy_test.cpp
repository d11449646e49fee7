// The URL object through squid on loopback, in front of vsftpd and nginx:
// FTP answered by the proxy is judged by the proxy's HTTP status, proxy
// credentials apply to FTP as to HTTP, FTP commands reach the server, and
// proxy ports libcurl would refuse are refused here first.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "url_fixture.h"

using nftest::Outcome;
using nftest::ReadFile;
using nftest::UrlLang;
using nftest::WriteFile;

namespace {

// Names in a directory, "." and ".." left out.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

class UrlProxy : public UrlLang {
protected:
    static void SetUpTestSuite() {
        UrlLang::SetUpTestSuite();
        s_web = new nftest::NginxServer;
        s_squid = new nftest::SquidServer;
        s_authSquid = new nftest::SquidServer;
        ASSERT_TRUE(s_web->Start()) << s_web->Log();
        ASSERT_TRUE(s_squid->Start()) << s_squid->Log();
        ASSERT_TRUE(s_authSquid->Start("dave", "proxypass")) << s_authSquid->Log();
        if (geteuid() == 0) {
            s_ftp = new nftest::VsftpdServer;
            ASSERT_TRUE(s_ftp->Start(false)) << ReadFile(s_ftp->Dir().File("stdout.log"));
            WriteFile(s_ftp->PubDir() + "/hello.txt", "hello ftp\n");
            s_ftp->Own(s_ftp->PubDir() + "/hello.txt");
        }
    }
    static void TearDownTestSuite() {
        delete s_ftp;
        delete s_authSquid;
        delete s_squid;
        delete s_web;
        s_ftp = nullptr;
        s_authSquid = s_squid = nullptr;
        s_web = nullptr;
        UrlLang::TearDownTestSuite();
    }
    void NeedFtp() {
        if (!s_ftp) GTEST_SKIP() << "vsftpd needs root for its chroot";
    }
    // A new object o through the proxy on port, with further keywords.
    void Through(int port, const std::string& more = "") {
        Ok("o = obj_new('ZOLnetURL', proxy_hostname='127.0.0.1', proxy_port='" + std::to_string(port) + "'" + more +
           ")");
    }
    static std::string Ftp(const std::string& path) { return Q(s_ftp->Url(path)); }
    std::string Code() { return Ok("o->getproperty, response_code=c & print, c"); }

    static nftest::NginxServer* s_web;
    static nftest::SquidServer* s_squid;
    static nftest::SquidServer* s_authSquid;
    static nftest::VsftpdServer* s_ftp;
};

nftest::NginxServer* UrlProxy::s_web = nullptr;
nftest::SquidServer* UrlProxy::s_squid = nullptr;
nftest::SquidServer* UrlProxy::s_authSquid = nullptr;
nftest::VsftpdServer* UrlProxy::s_ftp = nullptr;

TEST_F(UrlProxy, FtpAnswerOfTheProxyIsJudgedByItsStatus) {
    NeedFtp();
    Through(s_squid->Port());
    EXPECT_EQ(Ok("print, o->get(url=" + Ftp("/pub/hello.txt") + ")"), "zol.dat\n");
    EXPECT_EQ(ReadFile(Cwd("zol.dat")), "hello ftp\n");
    EXPECT_EQ(Code(), "         200\n");
    EXPECT_EQ(Ok("b = o->get(url=" + Ftp("/pub/hello.txt") + ", /buffer) & print, string(b)"), "hello ftp\n\n");
    ASSERT_EQ(remove(Cwd("zol.dat").c_str()), 0);

    struct Case {
        std::string stmt;
        const char* var;  // stays undefined
        std::string text;
        const char* code;
    };
    const std::string get = "Error: Ftp Get Request Failed. Error =  http: Client Error.";
    const std::string dir = "Error: Ftp Dir Request Failed. Error =  http: Client Error.";
    const std::string put = "Error: Ftp Put Request Failed. Error =  http: Server Error.";
    WriteFile(Cwd("up.txt"), "sent\n");
    const Case cases[] = {
        {"b1 = o->get(url=" + Ftp("/pub/missing.txt") + ", /buffer)", "b1", get, "404"},
        {"b2 = o->get(url=" + Ftp("/pub/missing.txt") + ", /string_array)", "b2", get, "404"},
        {"f1 = o->get(url=" + Ftp("/pub/missing.txt") + ")", "f1", get, "404"},
        {"f2 = o->get(url=" + Ftp("/pub/missing.txt") + ", filename='got.txt')", "f2", get, "404"},
        {"l1 = o->getftpdirlist(url=" + Ftp("/nodir/") + ")", "l1", dir, "404"},
        {"l2 = o->getftpdirlist(url=" + Ftp("/nodir") + ", /short)", "l2", dir, "404"},
        // the FTP root is not writable: the proxy answers 502
        {"r1 = o->put('up.txt', url=" + Ftp("/refused.txt") + ")", "r1", put, "502"},
        {"r2 = o->put('abc', /buffer, url=" + Ftp("/refused.txt") + ")", "r2", put, "502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stmt);
        Fails(c.stmt, c.text);
        EXPECT_EQ(Ok(std::string("print, n_elements(") + c.var + ")"), "           0\n");
        EXPECT_EQ(Code(), std::string("         ") + c.code + "\n");
        // nothing of the proxy's page is kept
        EXPECT_EQ(Entries(work.Path()), std::vector<std::string>{"up.txt"});
    }
    // an accepted upload: the proxy's page is the answer
    EXPECT_EQ(Ok("print, o->put('up.txt', url=" + Ftp("/pub/up.txt") + ")"), "PutRsp.dat\n");
    EXPECT_EQ(ReadFile(s_ftp->PubDir() + "/up.txt"), "sent\n");
    EXPECT_EQ(Code(), "         201\n");
}

TEST_F(UrlProxy, ProxyCredentialsApplyToFtpAsToHttp) {
    NeedFtp();
    const std::string get = "b = o->get(url=" + Ftp("/pub/hello.txt") + ", /buffer) & print, string(b)";
    const std::string refused = "Http ErrCode(407)";
    struct Case {
        std::string keywords;
        bool passes;
    };
    const Case cases[] = {
        {"", false},
        {", proxy_username='dave', proxy_password='wrong'", false},
        {", proxy_username='dave', proxy_password='proxypass'", true},
        {", proxy_username='dave', proxy_password='proxypass', proxy_authentication=1", true},
        // settings apply too: none sends nothing, digest alone is not offered
        {", proxy_username='dave', proxy_password='proxypass', proxy_authentication=0", false},
        {", proxy_username='dave', proxy_password='proxypass', proxy_authentication=2", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keywords);
        Through(s_authSquid->Port(), c.keywords);
        const std::string put = "r = o->put('sent', /buffer, url=" + Ftp("/pub/put" + std::to_string(++n)) + ")";
        if (c.passes) {
            EXPECT_EQ(Ok(get), "hello ftp\n\n");
            // an upload, which the proxy may ask to send again with credentials
            Ok(put);
            EXPECT_EQ(ReadFile(s_ftp->PubDir() + "/put" + std::to_string(n)), "sent\n");
            EXPECT_EQ(Ok("print, o->get(url=" + Q(s_web->Url("/index.html")) + ", /string_array)"),
                      "<html><body>hello</body></html>\n");
            EXPECT_EQ(Ok("l = o->getftpdirlist(url=" + Ftp("/pub/") + ") & if n_elements(l) gt 0 then print, 'listed'"),
                      "listed\n");
        } else {
            Fails(get, refused);
            EXPECT_EQ(Code(), "         407\n");
            Fails(put, refused);
            EXPECT_FALSE(nftest::FileExists(s_ftp->PubDir() + "/put" + std::to_string(n)));
            Fails("f = o->get(url=" + Ftp("/pub/hello.txt") + ")", refused);
            EXPECT_FALSE(nftest::FileExists(Cwd("zol.dat")));
        }
        Ok("obj_destroy, o");
    }
}

TEST_F(UrlProxy, FtpCommandsReachTheServerThroughTheProxy) {
    NeedFtp();
    struct Case {
        int port;
        std::string keywords;
        const char* dir;
    };
    const Case cases[] = {
        {s_squid->Port(), "", "made"},
        {s_authSquid->Port(), ", proxy_username='dave', proxy_password='proxypass'", "authmade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        Through(c.port, c.keywords);
        std::string reply = Ok("print, o->ftpcommand('MKD " + std::string(c.dir) + "', url=" + Ftp("/pub") + ")");
        EXPECT_NE(reply.find("257"), std::string::npos) << reply;
        struct stat st;
        EXPECT_EQ(stat((s_ftp->PubDir() + "/" + c.dir).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

// A direct FTP upload writes no answer: the file to send may bear the
// answer file's name, and that name may be a FIFO. Through the proxy the
// answer would replace them.
TEST_F(UrlProxy, FtpUploadChecksItsAnswerFileOnlyThroughTheProxy) {
    NeedFtp();
    const std::string data(100000, 'd');
    WriteFile(Cwd("PutRsp.dat"), data);
    ASSERT_EQ(mkfifo(Cwd("fifo").c_str(), 0644), 0);
    struct Case {
        std::string args, remote, refusal;
    };
    const Case cases[] = {
        {"'PutRsp.dat'", "same.dat", "Error: The response file is the file to send: PutRsp.dat"},
        {"'PutRsp.dat', filename='fifo'", "fifo.dat", "Error: The response file exists and is not a regular file: fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Ok("o = obj_new('ZOLnetURL')");
        Ok("r = o->put(" + c.args + ", url=" + Ftp("/pub/" + c.remote) + ")");
        EXPECT_EQ(ReadFile(s_ftp->PubDir() + "/" + c.remote), data);
        ASSERT_EQ(remove((s_ftp->PubDir() + "/" + c.remote).c_str()), 0);
        Through(s_squid->Port());
        Fails("r = o->put(" + c.args + ", url=" + Ftp("/pub/" + c.remote) + ")", c.refusal);
        EXPECT_FALSE(nftest::FileExists(s_ftp->PubDir() + "/" + c.remote));
        EXPECT_EQ(ReadFile(Cwd("PutRsp.dat")), data);
        struct stat st;
        ASSERT_EQ(lstat(Cwd("fifo").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

TEST_F(UrlProxy, ProxyPortOutsideTheRangeIsRefusedBeforeAnyConnection) {
    Through(s_squid->Port());
    const std::string page = "print, o->get(url=" + Q(s_web->Url("/index.html")) + ", /string_array)";
    EXPECT_EQ(Ok(page), "<html><body>hello</body></html>\n");
    for (const char* port : {"99999", "65536", "4294967297", "0", "-1", "x1"}) {
        SCOPED_TRACE(port);
        const std::string text =
            std::string("Error: CurlSetProxyPort failed to convert port value from string to integer:  ") + port + ".";
        Fails(std::string("o->setproperty, proxy_port='") + port + "'", text);
        // the text stays stored: the request is refused, not sent to libcurl's default port
        Fails(page, text);
        Ok("o->setproperty, proxy_port='" + std::to_string(s_squid->Port()) + "'");
    }
    Ok("o->setproperty, proxy_port='65535'");
    Ok("o->setproperty, proxy_port='" + std::to_string(s_squid->Port()) + "'");
    // time-outs beyond what libcurl takes count as its limit
    EXPECT_EQ(Ok("o->setproperty, timeout=3000000, connect_timeout=2147484 & "
                 "o->getproperty, timeout=t, connect_timeout=c & print, t, c"),
              "     2147483     2147483\n");
    EXPECT_EQ(Ok(page), "<html><body>hello</body></html>\n");
}

}  // namespace
