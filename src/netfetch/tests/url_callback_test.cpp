// The status function bridge: arguments, cancellation, errors and RETALL in
// the middle of a transfer, re-entry from the callback, passwords.
#include <dirent.h>

#include <string>

#include "url_fixture.h"

using nftest::FileExists;
using nftest::Outcome;
using nftest::UrlLang;
using nftest::WriteFile;

namespace {

int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class UrlCallback : public UrlLang {
protected:
    void SetUp() override {
        UrlLang::SetUp();
        ASSERT_TRUE(nginx.Start()) << nginx.Log();
    }
    std::string Url(const std::string& path) { return Q(nginx.Url(path)); }
    // A file of n MiB in nginx's root.
    void Big(const std::string& name, int mib) {
        std::string block(1 << 20, 'z');
        std::string data;
        data.reserve(static_cast<size_t>(mib) << 20);
        for (int i = 0; i < mib; ++i) data += block;
        WriteFile(nginx.Root() + "/" + name, data);
    }
    nftest::NginxServer nginx;
};

TEST_F(UrlCallback, TwoOrThreeArgumentsAndZerosForTextReports) {
    Ok("o = obj_new('ZOLnetURL', callback_function='cb')");
    Outcome r = Exec("x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_EQ(r.rc, 0) << r.err;
    // announcements carry five zeros; engine progress reports have valid=1
    EXPECT_NE(r.out.find("CB|Sending Http Get Request: " + nginx.Url("/index.html") + "|0,0,0,0,0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CB|Http: get: received (32), total expected (32)|1,32,32,0,0\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("CB|Http Get response written to: zol.dat|0,0,0,0,0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CB|Http Get completed.|0,0,0,0,0\n"), std::string::npos) << r.out;
    // with data: a copy of it as the third argument
    Ok("o->setproperty, callback_data=[7,8]");
    r = Exec("x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_NE(r.out.find("CB|Http Get completed.|0,0,0,0,0|7,8\n"), std::string::npos) << r.out;
    // the function cannot change the object's data through its argument
    Ok("function cbmod, t, p, d\n  d[0] = 99\n  return, 1\nend");
    Ok("o->setproperty, callback_function='cbmod' & x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_EQ(Ok("o->getproperty, callback_data=d & print, d"), "           7           8\n");
}

TEST_F(UrlCallback, ZeroCancelsOnlyInsideTheTransfer) {
    Ok("o = obj_new('ZOLnetURL', callback_function='stop')");
    Outcome r = Exec("x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_NE(r.rc, 0);
    // the announcement's 0 is ignored: the request went out, and the first
    // report of the transfer cancelled it
    EXPECT_NE(r.out.find("STOP|Sending Http Get Request: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("STOP|Cancel Request Detected...Operation Cancelled."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("ZOLNETURL::GET:  CCurlException:  Cancel request detected...Operation canceled.."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Ok("o->getproperty, response_code=c & print, c"), "          42\n");
    EXPECT_FALSE(FileExists(Cwd("zol.dat")));
}

// An error raised by the function, or a RETALL, in the middle of a large GET:
// the GET ends with that error (not the cancel text), the transfer is wound
// up by the engine (no descriptor left open), and both the same and another
// object transfer again.
TEST_F(UrlCallback, ErrorOrRetallInTheFunctionEndTheTransferCleanly) {
    Big("big.bin", 100);
    Ok("o = obj_new('ZOLnetURL') & o2 = obj_new('ZOLnetURL')");
    // the connection cache holds one connection after a first transfer
    Ok("x = o->get(url=" + Url("/index.html") + ", /buffer)");
    int fds = OpenDescriptors();
    for (const char* fn : {"fail", "quit"}) {
        SCOPED_TRACE(fn);
        Ok("common cbcount, n & n = 0");
        Ok(std::string("o->setproperty, callback_function='") + fn + "'");
        Outcome r = Exec("x = o->get(url=" + Url("/big.bin") + ", filename='big.dat') & print, 'not reached'");
        // RETALL is no error: the statement just ends
        if (std::string(fn) == "fail") {
            EXPECT_NE(r.rc, 0);
        }
        EXPECT_EQ(r.out.find("not reached"), std::string::npos);
        EXPECT_EQ(r.err.find("Cancel"), std::string::npos) << r.err;
        if (std::string(fn) == "fail") {
            EXPECT_NE(r.err.find("callback gave up"), std::string::npos) << r.err;
        }
        // the function ran no more after unwinding
        EXPECT_EQ(Ok("common cbcount, n & print, n"), "           3\n");
        EXPECT_LE(OpenDescriptors(), fds);
        Ok("o->setproperty, callback_function=''");
        EXPECT_EQ(Ok("print, o->get(url=" + Url("/index.html") + ", /string_array)"),
                  "<html><body>hello</body></html>\n");
        EXPECT_EQ(Ok("print, o2->get(url=" + Url("/index.html") + ", /string_array)"),
                  "<html><body>hello</body></html>\n");
    }
}

TEST_F(UrlCallback, UnknownFunctionSendsNoRequest) {
    Ok("o = obj_new('ZOLnetURL', callback_function='no_such_function')");
    Outcome r = Exec("x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("NO_SUCH_FUNCTION"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(Cwd("zol.dat")));
    EXPECT_EQ(Ok("o->getproperty, response_code=c & print, c"), "           0\n");
    // a result FIX cannot convert is an error of the function as well
    Ok("function badresult, t, p\n  return, 'not a number'\nend");
    Ok("o->setproperty, callback_function='badresult'");
    r = Exec("x = o->get(url=" + Url("/index.html") + ")");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("Type conversion error"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(Cwd("zol.dat")));
}

// The function calls methods of the object under way (and of another URL
// object): transfers and CLOSECONNECTIONS are refused, OBJ_DESTROY defers the
// engine's deletion until the transfer has unwound.
TEST_F(UrlCallback, MethodsCalledFromTheFunctionCannotDisturbTheTransfer) {
    Big("mid.bin", 8);
    Ok("function reenter, t, p\n"
       "  common reent, obj, other, what, seen\n"
       "  if p[0] eq 0 || seen then return, 1\n"
       "  seen = 1\n"
       "  catch, err\n"
       "  if err ne 0 then begin\n"
       "    catch, /cancel\n"
       "    print, 'REFUSED|' + !error_state.msg\n"
       "    return, 1\n"
       "  endif\n"
       "  case what of\n"
       "    'get': x = obj->get(url='http://127.0.0.1:1/x')\n"
       "    'other': x = other->get(url='http://127.0.0.1:1/x')\n"
       "    'close': obj->closeconnections\n"
       "    'destroy': obj_destroy, obj\n"
       "  endcase\n"
       "  print, 'DONE|' + what\n"
       "  return, 1\n"
       "end");
    const char* busy =
        "Error: Another request is in progress; this method cannot be called from the callback function.";
    for (const char* what : {"get", "other", "close"}) {
        SCOPED_TRACE(what);
        Ok(std::string("common reent, obj, other, what, seen & seen = 0 & what = '") + what +
           "' & obj = obj_new('ZOLnetURL', callback_function='reenter') & other = obj_new('ZOLnetURL')");
        Outcome r = Exec("common reent, obj, other, what, seen & x = obj->get(url=" + Url("/mid.bin") + ")");
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("REFUSED|") + (std::string(what) == "close" ? "ZOLNETURL::CLOSECONNECTIONS"
                                                                                      : "ZOLNETURL::GET") +
                             ":  " + busy),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(nftest::ReadFile(Cwd("zol.dat")).size(), 8u << 20);
        Ok("common reent, obj, other, what, seen & obj_destroy, obj, other");
    }
    // OBJ_DESTROY of the object under way: the transfer completes on the
    // engine kept alive, then the engine goes
    Ok("common reent, obj, other, what, seen & seen = 0 & what = 'destroy' & "
       "obj = obj_new('ZOLnetURL', callback_function='reenter')");
    Outcome r = Exec("common reent, obj, other, what, seen & x = obj->get(url=" + Url("/mid.bin") +
                     ", filename='gone.dat') & print, 'RESULT|' + x");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("DONE|destroy"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("RESULT|gone.dat"), std::string::npos) << r.out;
    EXPECT_EQ(Ok("common reent, obj, other, what, seen & print, obj_valid(obj)"), "   0\n");
    // the module goes on
    EXPECT_EQ(Ok("o = obj_new('ZOLnetURL') & print, o->get(url=" + Url("/index.html") + ", /string_array)"),
              "<html><body>hello</body></html>\n");
}

TEST_F(UrlCallback, PasswordsNeverReachTheFunction) {
    Ok("o = obj_new('ZOLnetURL', callback_function='cb', verbose=1, url_username='alice', "
       "url_password='wonderland')");
    std::string port = std::to_string(nginx.HttpPort());
    Outcome r = Exec("x = o->get(url='http://alice:wonderland@127.0.0.1:" + port + "/private/secret.txt') & " +
                     "o->setproperty, url_hostname='127.0.0.1', url_port='" + port +
                     "', url_path='private/secret.txt' & x = o->get(filename='again.txt')");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out.find("wonderland"), std::string::npos) << r.out;
    EXPECT_GT(Count(r.out, "alice:****@"), 0u) << r.out;
    EXPECT_NE(r.out.find("Authorization: ****"), std::string::npos) << r.out;
}

}  // namespace
