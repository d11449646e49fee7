// FTP and explicit FTPS requests against a real vsftpd started on loopback.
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
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 5 + i / 11) % 26);
    return s;
}

class Ftp : public ::testing::Test {
protected:
    void Start(bool ssl) {
        if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root for its chroot";
        ASSERT_TRUE(ftp.Start(ssl)) << ReadFile(ftp.Dir().File("stdout.log"));
        rec.Attach(c);
        WriteFile(ftp.PubDir() + "/hello.txt", "hello ftp\n");
        WriteFile(ftp.PubDir() + "/second.txt", "2\n");
        ftp.Own(ftp.PubDir() + "/hello.txt");
        ftp.Own(ftp.PubDir() + "/second.txt");
    }
    void SetUp() override { Start(false); }
    std::string Body() const { return std::string(c.CurlGetToBuf(), c.CurlGetToBufLen()); }

    nftest::VsftpdServer ftp;
    nftest::TempDir work;
    CCurl c;
    Recorder rec;
};

TEST_F(Ftp, ListingInActiveAndPassiveMode) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        c.CurlSetFtpConnMode(mode);
        c.CurlSetToBuf(1);
        c.CurlSetFtpDirListType(0);
        c.CurlProcessRequest(ftp.Url("/pub/").c_str(), RQ_FTP_DIR);
        std::string full = Body();
        EXPECT_NE(full.find("hello.txt"), std::string::npos) << full;
        EXPECT_NE(full.find("-rw-r--r--"), std::string::npos) << full;
        EXPECT_TRUE(rec.Has("Ftp: dir: receiving directory data..."));
        c.CurlSetFtpDirListType(1);
        c.CurlProcessRequest(ftp.Url("/pub/").c_str(), RQ_FTP_DIR);
        std::string names = Body();
        EXPECT_TRUE(names == "hello.txt\nsecond.txt\n" || names == "second.txt\nhello.txt\n") << names;
        EXPECT_EQ(names.find("-rw"), std::string::npos) << names;
        EXPECT_EQ(c.CurlGetResponseCode(), 226);
    }
    EXPECT_TRUE(rec.Has("Verbose") == false);
}

TEST_F(Ftp, GetIntoFileAndBuffer) {
    const std::string data = Pattern(1500000);
    WriteFile(ftp.PubDir() + "/big.bin", data);
    c.CurlSetFileNameFtpGetRsp(work.File("got.bin").c_str());
    c.CurlProcessRequest(ftp.Url("/pub/big.bin").c_str(), RQ_FTP_GET);
    EXPECT_TRUE(ReadFile(work.File("got.bin")) == data);
    EXPECT_TRUE(rec.Has("Ftp: get: received (1500000), total expected (1500000)")) << rec.All();

    c.CurlSetFtpConnMode(0);
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(ftp.Url("/pub/hello.txt").c_str(), RQ_FTP_GET);
    EXPECT_EQ(Body(), "hello ftp\n");
    EXPECT_NE(std::string(c.CurlGetRspHdr()).find("226 Transfer complete."), std::string::npos)
        << c.CurlGetRspHdr();
}

TEST_F(Ftp, MissingFileFailsWithLastReply) {
    c.CurlSetFileNameFtpGetRsp(work.File("none.bin").c_str());
    std::string err = Thrown([&] { c.CurlProcessRequest(ftp.Url("/pub/none.bin").c_str(), RQ_FTP_GET); });
    EXPECT_EQ(err.rfind("Error: Ftp Get Request Failed. Error = ", 0), 0u) << err;
    EXPECT_NE(err.find("Curl Error Code = 78. Last Ftp Response = 550"), std::string::npos) << err;
    EXPECT_EQ(c.CurlGetResponseCode(), 78);
    EXPECT_FALSE(FileExists(work.File("none.bin")));
    EXPECT_TRUE(rec.Has("Error: Ftp Get Request Failed."));
}

TEST_F(Ftp, PutCreatesMissingDirectories) {
    const std::string data = Pattern(700000);
    WriteFile(work.File("up.bin"), data);
    c.CurlSetFileToSend(work.File("up.bin").c_str());
    c.CurlSetFileNameFtpRsp(work.File("FtpRsp.dat").c_str());
    c.CurlProcessRequest(ftp.Url("/pub/new/deeper/up.bin").c_str(), RQ_FTP_PUT);
    EXPECT_TRUE(ReadFile(ftp.PubDir() + "/new/deeper/up.bin") == data);
    EXPECT_TRUE(rec.Has("Ftp: put: sent (700000), total to send (700000)")) << rec.All();

    std::string mem = "buffer upload\n";
    c.CurlSetFileToSend("");
    c.CurlSetFromBufPtr(1, mem.data(), static_cast<long long>(mem.size()));
    c.CurlSetFtpConnMode(0);
    c.CurlSetFileNameFtpRsp(work.File("FtpRsp.dat").c_str());
    c.CurlProcessRequest(ftp.Url("/pub/mem.txt").c_str(), RQ_FTP_PUT);
    EXPECT_EQ(ReadFile(ftp.PubDir() + "/mem.txt"), mem);
}

TEST_F(Ftp, CommandsMakeRenameDeleteAndRemove) {
    auto run = [&](std::initializer_list<const char*> cmds) {
        c.CurlSetFileNameFtpRsp(work.File("FtpCmdRsp.dat").c_str());
        for (const char* cmd : cmds) c.CurlAddHeader(cmd);
        c.CurlProcessRequest(ftp.Url("/").c_str(), RQ_FTP_CMD);
        EXPECT_EQ(c.CurlGetHeaderCount(), 0);
        return std::string(c.CurlGetRspHdr());
    };
    std::string replies = run({"cwd /pub", "MKD made"});
    EXPECT_NE(replies.find("257"), std::string::npos) << replies;
    EXPECT_TRUE(FileExists(ftp.PubDir() + "/made"));

    run({"cwd /pub", "RNFR hello.txt", "RNTO renamed.txt"});
    EXPECT_FALSE(FileExists(ftp.PubDir() + "/hello.txt"));
    EXPECT_EQ(ReadFile(ftp.PubDir() + "/renamed.txt"), "hello ftp\n");

    run({"cwd /pub", "DELE renamed.txt", "RMD made"});
    EXPECT_FALSE(FileExists(ftp.PubDir() + "/renamed.txt"));
    EXPECT_FALSE(FileExists(ftp.PubDir() + "/made"));
    EXPECT_TRUE(rec.Has("Ftp: cmd: processing..."));

    // a failing command returns normally with libcurl's code
    replies = run({"cwd /pub", "DELE not-there.txt"});
    EXPECT_EQ(c.CurlGetResponseCode(), 21);
    EXPECT_NE(replies.find("550"), std::string::npos) << replies;
}

TEST_F(Ftp, PasswordIsLeftOutOfVerboseOutput) {
    c.CurlSetUser("anonymous");
    c.CurlSetPasswd("s3cretpw");
    c.CurlSetVerbose(1);
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(ftp.Url("/pub/").c_str(), RQ_FTP_DIR);
    EXPECT_TRUE(rec.Has("Verbose: Header Out:  USER anonymous")) << rec.All();
    EXPECT_TRUE(rec.Has("Verbose: Header Out:  PASS ****")) << rec.All();
    EXPECT_FALSE(rec.Has("s3cretpw")) << rec.All();
}

TEST_F(Ftp, ProgressCallbackCancelsDownload) {
    WriteFile(ftp.PubDir() + "/big.bin", Pattern(40 * 1024 * 1024));
    c.CurlSetFileNameFtpGetRsp(work.File("big.bin").c_str());
    rec.decide = [](const char*, xProgressValues* p) { return p && p->dlnow > 0 ? 0 : 1; };
    std::string err = Thrown([&] { c.CurlProcessRequest(ftp.Url("/pub/big.bin").c_str(), RQ_FTP_GET); });
    EXPECT_EQ(err, "Cancel request detected...Operation canceled..");
    EXPECT_EQ(c.CurlGetResponseCode(), 42);
    EXPECT_EQ(c.CurlGetFileNameFtpGetRsp(), nullptr);
}

class Ftps : public Ftp {
protected:
    void SetUp() override { Start(true); }
};

TEST_F(Ftps, ExplicitTlsListGetAndPut) {
    c.CurlSetFtpExplicitSSL(1);
    c.CurlSetSslCAInfo(ftp.CaFile().c_str());
    c.CurlSetFtpConnMode(0);
    c.CurlSetToBuf(1);
    c.CurlSetVerbose(1);
    c.CurlProcessRequest(ftp.Url("/pub/").c_str(), RQ_FTP_DIR);
    EXPECT_NE(Body().find("hello.txt"), std::string::npos);
    EXPECT_TRUE(rec.Has("Verbose: Header Out:  AUTH ")) << rec.All();
    EXPECT_TRUE(rec.Has("SSL certificate verify ok")) << rec.All();
    c.CurlSetVerbose(0);
    c.CurlProcessRequest(ftp.Url("/pub/hello.txt").c_str(), RQ_FTP_GET);
    EXPECT_EQ(Body(), "hello ftp\n");

    c.CurlSetToBuf(0);
    std::string mem = "over tls\n";
    c.CurlSetFromBufPtr(1, mem.data(), static_cast<long long>(mem.size()));
    c.CurlSetFileNameFtpRsp(work.File("FtpRsp.dat").c_str());
    c.CurlProcessRequest(ftp.Url("/pub/tls.txt").c_str(), RQ_FTP_PUT);
    EXPECT_EQ(ReadFile(ftp.PubDir() + "/tls.txt"), mem);

    // the server's certificate is checked against the CA given
    c.CurlCloseConnections();
    c.CurlSetSslCAInfo("");
    c.CurlSetToBuf(1);
    std::string err = Thrown([&] { c.CurlProcessRequest(ftp.Url("/pub/").c_str(), RQ_FTP_DIR); });
    EXPECT_NE(err.find("Curl Error Code = 60."), std::string::npos) << err;
}

}  // namespace
