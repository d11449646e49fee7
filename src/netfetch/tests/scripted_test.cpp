// Replies real servers will not give, from the scripted loopback server:
// interim 100 Continue, slow trickle, overlong header, status line without
// reason phrase, an FTP server that refuses AUTH.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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

// Repeatable test bytes. The i / 7 term keeps the data from repeating every 256 bytes: byte 0 is
// 0, but byte 256 is 36, so a block that is lost, doubled or swapped shows up in the digest.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
    return s;
}

// SHA-256 through the openssl program, to compare with the server's digest.
std::string Sha256(const nftest::TempDir& dir, const std::string& data) {
    WriteFile(dir.File("digest.in"), data);
    nftest::RunShell("openssl dgst -sha256 -r '" + dir.File("digest.in") + "' > '" + dir.File("digest.out") +
                     "'");
    // With -r openssl prints the digest first and the file name after it; SHA-256 takes 64 hex
    // digits.
    return ReadFile(dir.File("digest.out")).substr(0, 64);
}

// The iterator holds a descriptor of its own while it counts, so the result is good for comparing
// two calls, not as an exact number.
int OpenFds() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
    return n;
}

class Scripted : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a server that is not
        // there.
        ASSERT_TRUE(srv.Start()) << ReadFile(srv.Dir().File("script.log"));
        rec.Attach(c);
    }
    // The explicit length keeps zero bytes in the body. Call it only when the request has left a
    // buffer, since CurlGetToBuf is null after a cancelled one.
    std::string Body() const { return std::string(c.CurlGetToBuf(), c.CurlGetToBufLen()); }

    nftest::ScriptServer srv;
    nftest::TempDir work;
    CCurl c;
    Recorder rec;
};

TEST_F(Scripted, UploadGoesOnAfter100Continue) {
    const std::string data = Pattern(2 * 1024 * 1024 + 3);
    // The server answers an upload with the size and digest of what it received, so comparing this
    // one string checks the whole transfer.
    const std::string expected = std::to_string(data.size()) + " " + Sha256(work, data);
    WriteFile(work.File("send.bin"), data);
    // Taken before the first request, so the baseline holds no client connection. That is why the
    // loop closes the connections before it counts again; a kept one would look like a leaked
    // file.
    const int fds = OpenFds();
    for (int type : {RQ_HTTP_PUT, RQ_HTTP_POST}) {
        SCOPED_TRACE(type);
        c.CurlSetFileToSend(work.File("send.bin").c_str());
        c.CurlSetFileNameHttpPutPostRsp(work.File("rsp.dat").c_str());
        c.CurlAddHeader("Expect: 100-continue");
        c.CurlProcessRequest(srv.Url("/continue").c_str(), type);
        EXPECT_EQ(c.CurlGetResponseCode(), 201);
        EXPECT_EQ(ReadFile(work.File("rsp.dat")), expected);
        // only the final header block is kept
        EXPECT_EQ(std::string(c.CurlGetRspHdr()).rfind("HTTP/1.1 201 Created\r\n", 0), 0u)
            << c.CurlGetRspHdr();
        // the upload file was closed, not forgotten with the interim block
        c.CurlCloseConnections();
        EXPECT_EQ(OpenFds(), fds);
    }
    // from memory as well
    std::string mem = Pattern(5000);
    // The loop left send.bin set as the upload source, so it is cleared before the buffer takes
    // its place.
    c.CurlSetFileToSend("");
    c.CurlSetFromBufPtr(1, mem.data(), static_cast<long long>(mem.size()));
    c.CurlSetFileNameHttpPutPostRsp(work.File("rsp.dat").c_str());
    c.CurlAddHeader("Expect: 100-continue");
    c.CurlProcessRequest(srv.Url("/continue").c_str(), RQ_HTTP_PUT);
    EXPECT_EQ(ReadFile(work.File("rsp.dat")), std::to_string(mem.size()) + " " + Sha256(work, mem));
}

TEST_F(Scripted, CallbackCancelsASlowTransfer) {
    c.CurlSetToBuf(1);
    // Reports without progress values pass a null pointer and must let the transfer continue. The
    // first report with at least 3 bytes received cancels it, long before the 100000 the server
    // announces.
    rec.decide = [](const char*, xProgressValues* p) { return p && p->dlnow >= 3 ? 0 : 1; };
    auto t0 = std::chrono::steady_clock::now();
    std::string err = Thrown([&] { c.CurlProcessRequest(srv.Url("/trickle").c_str(), RQ_HTTP_GET); });
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(err, "Cancel request detected...Operation canceled..");
    EXPECT_LT(secs, 5.0);
    // When a transfer fails, the response code holds libcurl's error instead of an HTTP status; 42
    // is CURLE_ABORTED_BY_CALLBACK.
    EXPECT_EQ(c.CurlGetResponseCode(), 42);
    EXPECT_EQ(c.CurlGetToBuf(), nullptr);
    EXPECT_TRUE(rec.Has("Http: get: received (3), total expected (100000)")) << rec.All();
}

TEST_F(Scripted, TransferTimeOutEndsTheRequest) {
    c.CurlSetExtVers(1);
    c.CurlSetFileNameHttpGetRsp(work.File("slow.dat").c_str());
    // A limit of 1 has to end the trickle well within the 4 seconds checked below, which leave
    // room for a busy machine.
    c.CurlSetRxTxTo(1);
    auto t0 = std::chrono::steady_clock::now();
    std::string err = Thrown([&] { c.CurlProcessRequest(srv.Url("/trickle").c_str(), RQ_HTTP_GET); });
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // libcurl goes on with the elapsed time and byte counts, which differ from run to run, so the
    // start of the text and the error code are compared and the rest is left open.
    EXPECT_EQ(err.rfind("Error: Http Get Request Failed. Error = Operation timed out", 0), 0u) << err;
    EXPECT_NE(err.find("Curl Error Code = 28."), std::string::npos) << err;
    EXPECT_LT(secs, 4.0);
    EXPECT_EQ(c.CurlGetResponseCode(), 28);
    EXPECT_FALSE(FileExists(work.File("slow.dat")));  // the partial answer is removed
}

TEST_F(Scripted, OverlongHeaderIsCutAndReported) {
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(srv.Url("/longheader").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_EQ(Body(), "ok");
    // The kept header stops at 4095 characters, while the body above still arrives whole.
    EXPECT_EQ(strlen(c.CurlGetRspHdr()), 4095u);
    EXPECT_EQ(
        std::string(c.CurlGetRspHdr()).rfind("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Pad-000: ", 0),
        0u);
    // one report for every line that no longer fits
    std::vector<size_t> lines = {17, 26};
    // Line lengths as the server sends them, each with its CR LF: 17 for the status line, 26 for
    // the content type, then 100 padding lines of 63, one field of 19 and the empty line of 2.
    for (int i = 0; i < 100; ++i) lines.push_back(63);
    lines.push_back(19);
    lines.push_back(2);
    size_t total = 0;
    int over = 0;
    for (size_t n : lines) {
        // The total keeps growing after the limit, so short lines at the end count too. 17 + 26 +
        // 64 * 63 = 4075 still fits and the 65th padding line reaches 4138, so 36 padding lines
        // and the last two are over: 38 reports.
        if (total + n > 4095) ++over;
        total += n;
    }
    EXPECT_EQ(rec.Count("http: Response Header truncated."), over);
    // The empty line that ends a header is among those cut off, hence this second report.
    EXPECT_TRUE(rec.Has("Error: response invalid. could not find end of response header."));
}

TEST_F(Scripted, StatusLineWithoutReasonPhrase) {
    c.CurlSetToBuf(1);
    c.CurlProcessRequest(srv.Url("/noreason").c_str(), RQ_HTTP_GET);
    EXPECT_EQ(c.CurlGetResponseCode(), 200);
    EXPECT_EQ(Body(), "ok");
    EXPECT_STREQ(c.CurlGetRspContentType(), "plain");

    c.CurlSetHost("127.0.0.1");
    std::string err = Thrown([&] { c.CurlProcessRequest(srv.Url("/noreason404").c_str(), RQ_HTTP_GET); });
    EXPECT_EQ(c.CurlGetResponseCode(), 404);
    // Http Err() is empty because the status line has no reason phrase, and the quoted page starts
    // at its body tag.
    EXPECT_EQ(err,
              "Error: Http Get Request Failed. Error =  http: Client Error. Remote Host(127.0.0.1), Http "
              "ErrCode(404), Http Err() Http ErrMsg(<body>gone</body></html>).");
}

TEST(ScriptedFtp, ExplicitSslRefusedByServerAborts) {
    nftest::ScriptServer srv;
    ASSERT_TRUE(srv.Start(true));
    CCurl c;
    Recorder rec;
    rec.Attach(c);
    c.CurlSetFtpExplicitSSL(1);
    c.CurlSetToBuf(1);
    // Url() builds http addresses, so the ftp one is put together from the port.
    std::string url = "ftp://127.0.0.1:" + std::to_string(srv.Port()) + "/";
    std::string err = Thrown([&] { c.CurlProcessRequest(url.c_str(), RQ_FTP_DIR); });
    // The request asked for SSL, so a refused AUTH has to end it instead of letting it go on in
    // plain text. The reason arrives through the callback, the server's own reply through the
    // exception.
    EXPECT_TRUE(rec.Has("ftp: Aborting because ssl is not supported by ftp server.")) << rec.All();
    EXPECT_EQ(err.rfind("Error: Ftp Dir Request Failed. Error = ", 0), 0u) << err;
    EXPECT_NE(err.find("Last Ftp Response = 500 AUTH not understood"), std::string::npos) << err;
}

}  // namespace
