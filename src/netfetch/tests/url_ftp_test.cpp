// FTP and explicit FTPS through the URL object from language code, against
// vsftpd on loopback (anonymous user, writable /pub).
#include <sys/stat.h>

#include <string>

#include "url_fixture.h"

using nftest::FileExists;
using nftest::Outcome;
using nftest::ReadFile;
using nftest::UrlLang;
using nftest::WriteFile;

namespace {

class UrlFtp : public UrlLang {
protected:
    void Start(bool ssl) {
        if (geteuid() != 0) GTEST_SKIP() << "vsftpd needs root for its chroot";
        ASSERT_TRUE(ftp.Start(ssl)) << ReadFile(ftp.Dir().File("stdout.log"));
        WriteFile(ftp.PubDir() + "/hello.txt", "hello ftp\n");
        WriteFile(ftp.PubDir() + "/second.txt", "2\n");
        ftp.Own(ftp.PubDir() + "/hello.txt");
        ftp.Own(ftp.PubDir() + "/second.txt");
        port = std::to_string(ftp.Port());
    }
    void SetUp() override {
        UrlLang::SetUp();
        Start(false);
    }
    // A new object o on the FTP server's path.
    void At(const std::string& path, const std::string& more = "") {
        Ok("o = obj_new('ZOLnetURL', url_scheme='ftp', url_hostname='127.0.0.1', url_port='" + port +
           "', url_path=" + Q(path) + more + ")");
    }
    std::string Url(const std::string& path) { return Q(ftp.Url(path)); }
    bool IsDir(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    nftest::VsftpdServer ftp;
    std::string port;
};

TEST_F(UrlFtp, GetAndListInActiveAndPassiveMode) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        At("pub/hello.txt", ", ftp_connection_mode=" + std::to_string(mode) + ", callback_function='cb'");
        Outcome r = Exec("print, o->get()");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find("CB|Sending Ftp Get Request: ftp://127.0.0.1:" + port + "/pub/hello.txt|0,0,0,0,0"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("CB|Ftp Get completed."), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile(Cwd("zol.dat")), "hello ftp\n");
        Ok("o->setproperty, callback_function=''");
        EXPECT_EQ(Ok("b = o->get(/buffer) & print, string(b)"), "hello ftp\n\n");
        // listings: full, names only, from a URL without the final "/"
        std::string full = Ok("o->setproperty, url_path='pub' & l = o->getftpdirlist() & print, strjoin(l, '|')");
        EXPECT_NE(full.find("-rw-r--r--"), std::string::npos) << full;
        EXPECT_NE(full.find("hello.txt"), std::string::npos) << full;
        EXPECT_EQ(Ok("l = o->getftpdirlist(/short) & print, strjoin(l[sort(l)], ',')"), "hello.txt,second.txt\n");
        EXPECT_EQ(Ok("l = o->getftpdirlist(/short, url=" + Url("/pub") + ") & print, n_elements(l)"),
                  "           2\n");
        // an empty directory gives an empty string
        mkdir((ftp.PubDir() + "/empty").c_str(), 0755);
        EXPECT_EQ(Ok("l = o->getftpdirlist(/short, url=" + Url("/pub/empty/") + ") & print, '[' + l + ']'"), "[]\n");
        rmdir((ftp.PubDir() + "/empty").c_str());
    }
    Fails("l = o->getftpdirlist(url='http://127.0.0.1:1/')",
          "ZOLNETURL::GETFTPDIRLIST:  CCurlException:  Error: Scheme must be FTP or FTPS when calling the Directory "
          "method..");
    Fails("x = o->get(url=" + Url("/pub/missing.txt") + ")", "Error: Ftp Get Request Failed.");
    // a listing URL that does not fit with its "/" is refused, not cut
    Fails("l = o->getftpdirlist(url='ftp://127.0.0.1:" + port + "/' + string(replicate(97b, 1000)))",
          "ZOLNETURL::GETFTPDIRLIST:  Error: Unable to handle to request because it is too long");
}

TEST_F(UrlFtp, PutCreatesDirectoriesAndSendsBuffers) {
    WriteFile(Cwd("up.txt"), "sent by put\n");
    At("pub/new/deeper/up.txt", ", callback_function='cb'");
    Outcome r = Exec("x = o->put('up.txt')");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ReadFile(ftp.PubDir() + "/new/deeper/up.txt"), "sent by put\n");
    EXPECT_NE(r.out.find("CB|Pushing file to Ftp server: up.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CB|Ftp Put completed."), std::string::npos) << r.out;
    Ok("x = o->put(['x','y'], /buffer, url=" + Url("/pub/buf.txt") + ")");
    EXPECT_EQ(ReadFile(ftp.PubDir() + "/buf.txt"), "x\ny\n");
}

TEST_F(UrlFtp, CommandsAsScalarAndArray) {
    At("pub");
    std::string reply = Ok("print, o->ftpcommand('MKD made')");
    EXPECT_NE(reply.find("257"), std::string::npos) << reply;
    EXPECT_TRUE(IsDir(ftp.PubDir() + "/made"));
    WriteFile(ftp.PubDir() + "/old.txt", "x");
    ftp.Own(ftp.PubDir() + "/old.txt");
    Ok("x = o->ftpcommand(['CWD made', 'MKD inner', 'CWD /pub', 'RNFR old.txt', 'RNTO new.txt'])");
    EXPECT_TRUE(IsDir(ftp.PubDir() + "/made/inner"));
    EXPECT_TRUE(FileExists(ftp.PubDir() + "/new.txt"));
    EXPECT_FALSE(FileExists(ftp.PubDir() + "/old.txt"));
    // without a path: "cwd /" first, so the command works from the root
    Ok("o->setproperty, url_path='' & x = o->ftpcommand('dele pub/new.txt')");
    EXPECT_FALSE(FileExists(ftp.PubDir() + "/new.txt"));
    // through a URL keyword naming the directory
    Ok("x = o->ftpcommand(['RMD inner'], url=" + Url("/pub/made") + ")");
    EXPECT_FALSE(IsDir(ftp.PubDir() + "/made/inner"));
    Ok("x = o->ftpcommand('RMD made', url=" + Url("/pub") + ")");
    EXPECT_FALSE(IsDir(ftp.PubDir() + "/made"));

    Fails("x = o->ftpcommand('LIST')", "ZOLNETURL::FTPCOMMAND:  Error: Passed in Ftp Command is not supported.");
    Fails("x = o->ftpcommand(['MKD a', 'cd'])", "Error: Passed in Ftp Command arguement is not valid.");
    Fails("x = o->ftpcommand(['MKD a', ''])", "Error: Passed in Ftp Command array contains an empty string.");
    Fails("x = o->ftpcommand('')", "Error: Passed in Ftp Command arguement is empty.");
    Fails("x = o->ftpcommand(5)", "String expression required");
    Fails("x = o->ftpcommand('DELE x' + string([13b,10b]) + 'RMD pub')",
          "Error: Header line or Ftp command must not contain a carriage return or line feed.");
    // a directory command that does not fit is refused, not cut
    Fails("x = o->ftpcommand('MKD a', url='ftp://127.0.0.1:" + port + "/' + string(replicate(97b, 1020)))",
          "Error: Unable to handle to request because it is too long");
    Fails("x = o->ftpcommand('MKD a', url='http://127.0.0.1:1/')", "Error: Scheme must be FTP or FTPS..");
    // none of the refused calls left a command waiting: this one makes only b
    Ok("o->setproperty, url_path='pub' & x = o->ftpcommand('MKD b')");
    EXPECT_TRUE(IsDir(ftp.PubDir() + "/b"));
    EXPECT_FALSE(IsDir(ftp.PubDir() + "/a"));
    EXPECT_FALSE(IsDir(ftp.PubDir() + "/x"));
}

class UrlFtps : public UrlFtp {
protected:
    void SetUp() override {
        UrlLang::SetUp();
        Start(true);
    }
};

// Passive mode: the data connection of active mode is not set up over TLS.
TEST_F(UrlFtps, ExplicitSslGetAndList) {
    At("pub/hello.txt", ", ftp_connection_mode=0, timeout=60, ssl_certificate_file=" + Q(ftp.CaFile()));
    EXPECT_EQ(Ok("b = o->get(/ftp_explicit_ssl, /buffer) & print, string(b)"), "hello ftp\n\n");
    EXPECT_EQ(Ok("l = o->getftpdirlist(/short, /ftp_explicit_ssl, url=" + Url("/pub/") +
                 ") & print, strjoin(l[sort(l)], ',')"),
              "hello.txt,second.txt\n");
    Ok("x = o->ftpcommand('MKD secure', /ftp_explicit_ssl, url=" + Url("/pub") + ")");
    EXPECT_TRUE(IsDir(ftp.PubDir() + "/secure"));
    // the system's authorities do not know the test CA
    Ok("o2 = obj_new('ZOLnetURL', ftp_connection_mode=0, timeout=60) & o2->closeconnections");
    Fails("b = o2->get(/ftp_explicit_ssl, /buffer, url=" + Url("/pub/hello.txt") + ")", "Ftp Get Request Failed");
}

}  // namespace
